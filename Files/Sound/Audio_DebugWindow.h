// What the overlay's audio window needs of the audio interface beside the engine's debug queries
// (Audio_Interface.h): the library copies each mixed block for the window only while its debug
// flag is set, and the window may be opened from the overlay's menu or by -audiodebug, which do not
// go through the audio_debug builtin that sets it. Main thread only.
#pragma once

// Sets the library's debug flag so that the next mixed blocks are kept for Audio_EngineAcquireDebugSignal;
// the overlay's window mask is left alone. Silent and without effect while audio is switched off or
// the library is not running (the window's signal read then reports the latter itself).
void Audio_EngineWantDebugSignal();
