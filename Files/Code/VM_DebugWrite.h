// The typed fields of a debugger message, shared by the virtual machine's writers (VM_Debug.h) and the
// debugger link's own sections (Files/Debug).
//
// Every field goes through the buffer's typed write (after its alignment padding): u32 (5), s32 (6),
// f32 (8), f64 (9), string (11: the text and its NUL), u64 (12), little-endian.
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread.
#pragma once

#include <cstdint>

class IBuffer;

void VMDebug_WriteU32(IBuffer* buffer, uint32_t value);
void VMDebug_WriteS32(IBuffer* buffer, int32_t value);
void VMDebug_WriteF32(IBuffer* buffer, float value);
void VMDebug_WriteF64(IBuffer* buffer, double value);
void VMDebug_WriteU64(IBuffer* buffer, uint64_t value);
// A debugger string: u32 byte length + 1, then the text and its NUL; "<null>" for a null text.
void VMDebug_WriteText(IBuffer* buffer, const char* text);

// A u32 count written afterwards: the constructor writes the placeholder 0, Patch seeks back, writes
// the count and returns to the end.
class VMDebugCount {
public:
    explicit VMDebugCount(IBuffer* buffer);
    void Patch(uint32_t count);

private:
    IBuffer* m_buffer;
    int32_t m_position;
};
