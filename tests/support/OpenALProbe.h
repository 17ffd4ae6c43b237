// Direct calls into OpenAL for the output-device tests, kept in their own file so that OpenAL's AL_
// macros never meet the audio library's names. Acts on OpenAL's current context, which the library's
// OpenAL device makes when it opens.
#pragma once

// Generates n sources outside the library (so that the library's own request exceeds the limit a
// test configured); returns the OpenAL error code of the call (0 when it succeeded).
int OpenALProbe_GenSources(int n);
