// Uncompressed sounds from WAV images in memory: the image's PCM samples become a core audio buffer
// in place, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>

// The name of a new core buffer (current context) over the image's "data" chunk, or 0 when the image
// is not a RIFF/WAVE image of 8- or 16-bit mono or stereo PCM whose chunks all lie inside it, or the
// core refuses the buffer. The buffer refers to the image's bytes, which must outlive it.
int Wav_CreateBufferFromImage(const void* image, size_t size);
