// An in-memory buffer for tests of code that reads and writes buffers: fixed or grow behaviour, any
// power-of-two alignment, typed writes and reads with alignment padding (all data types but the
// half-precision float), seeking. Bounds are kept as a fixed buffer keeps them, so truncated and
// hostile data read back as failed reads.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/IBuffer.h"

class TestMemoryBuffer : public IBuffer {
public:
    // alignment is rounded up to a power of two (1 to 1024); type BUFFER_FIXED, BUFFER_GROW or
    // BUFFER_VBUFFER (which behaves as fixed).
    TestMemoryBuffer(int32_t size, int32_t type, int32_t alignment);
    // A fixed buffer holding exactly these bytes (used size = their count), position 0.
    static TestMemoryBuffer* FromBytes(const std::vector<uint8_t>& bytes, int32_t alignment = 1);
    ~TestMemoryBuffer() override;

    int32_t Write(int32_t dataType, const RValue* value) override;
    int32_t Read(int32_t dataType, RValue* out) override;
    int32_t Seek(int32_t base, int32_t offset) override;

    // The used bytes.
    std::vector<uint8_t> Bytes() const;

private:
    void Resize(int32_t size);
    void Pad();
};
