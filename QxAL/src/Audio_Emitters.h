// The emitter table inside the library: emitter records by index, reused after a free and destroyed
// only by the library's shutdown. The host's operations on it are in QxAL_Audio.h.
//
// Threads: the game thread's alone.
#pragma once

#include <cstdint>

struct AudioEmitter;

// The active emitter of the index, or null (a negative index, one past the table, a freed emitter).
AudioEmitter* Audio_GetEmitter(int32_t index);
// Every live voice's source takes its emitter's position and velocity (once per library tick).
void Audio_UpdateEmitterSources();
// Destroys every record and empties the table; the voices must have left their emitters already.
void Audio_FreeEmitters();
