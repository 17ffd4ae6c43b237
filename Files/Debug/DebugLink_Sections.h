// The debugger link's own sections of the game state message, and the texts they carry: the console
// output captured for the debugger and the pending message of a stop.
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread; the captured
// output takes console lines from any thread.
#pragma once

#include <cstdint>

class IBuffer;

// Capacity of the captured console output; text that would bring it above this many characters is
// dropped whole.
constexpr int kDebugOutputCapacity = 32766;

// Appends console output for the debugger (null ignored).
void Debug_CaptureConsoleText(const char* text);
// The captured output as a debugger string ("" when none), then forgets it.
void Debug_WriteOutputText(IBuffer* buffer);
// Replaces the pending message (a copy; null clears it).
void Debug_SetPendingMessage(const char* text);
// The pending message as a debugger string ("" when none), then clears it.
void Debug_WritePendingMessage(IBuffer* buffer);
// With include: the live textures' indices (u32 count, s32 each: the table's slots in use), then the
// surfaces (u32 count, pairs of s32: the surface id and its colour texture's index). Without include
// nothing.
void Debug_WriteTextureList(IBuffer* buffer, bool include);
// Bytes the captured console output holds allocated (0 while unallocated).
int64_t Debug_OutputBufferBytes();
// Forgets the captured output and the pending message.
void Debug_ResetSections();
