// The kinds of buffer scripts create. Standard buffers (fixed, grow, wrap, vbuffer) use every
// operation of IBuffer as it is; fast buffers read and write single bytes only, without padding,
// wrapping or growth, and give reals back.
#pragma once

#include <cstdint>

#include "Files/Code/IBuffer.h"

class Buffer_Standard : public IBuffer {
public:
    Buffer_Standard(int32_t size, int32_t type, int32_t alignment) : IBuffer(size, type, alignment) {}
    // Over an existing block (freed on destruction only when owns is set).
    Buffer_Standard(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns)
        : IBuffer(memory, size, type, alignment, owns) {}
    ~Buffer_Standard() override = default;
};

class Buffer_Fast : public IBuffer {
public:
    Buffer_Fast(int32_t size, int32_t alignment) : IBuffer(size, BUFFER_FAST, alignment) {}
    ~Buffer_Fast() override = default;

    // u8 only (BUFFER_BAD_TYPE otherwise); BUFFER_FULL at the end.
    int32_t Write(int32_t dataType, const RValue* value) override;
    // u8 only, as a real; BUFFER_FULL at the end (out then the number 0).
    int32_t Read(int32_t dataType, RValue* out) override;
    // u8 only: out is the number 0, then the byte as a real when the offset is inside.
    void Peek(int32_t offset, int32_t dataType, RValue* out) override;
    void Poke(int32_t offset, int32_t dataType, const RValue* value) override;
};

// A new buffer of the type (Buffer_Fast for BUFFER_FAST, Buffer_Standard for the others), or null for
// an unknown type or a size that is negative or does not fit with its alignment in an int32 block.
IBuffer* Buffer_New(int32_t size, int32_t type, int32_t alignment);
