// An in-memory buffer for tests of code that reads and writes buffers: the runtime's own buffer
// operations over an owned block (fixed, grow, wrap or vbuffer behaviour, any power-of-two alignment),
// with helpers to build one from bytes and to look at the used bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/IBuffer.h"

class TestMemoryBuffer : public IBuffer {
public:
    // alignment is rounded up to a power of two (1 to 1024).
    TestMemoryBuffer(int32_t size, int32_t type, int32_t alignment);
    // A fixed buffer holding exactly these bytes (used size = their count), position 0.
    static TestMemoryBuffer* FromBytes(const std::vector<uint8_t>& bytes, int32_t alignment = 1);

    // The used bytes.
    std::vector<uint8_t> Bytes() const;
};
