// The bit stream of an input message: bit k of the stream is bit k mod 8 of byte k div 8, each value
// written and read least significant bit first, at most 8 bits at a time.
//
// The writer only ever writes what this library encodes, so its bounds are the library's own
// invariants (ROLLBACK_ASSERT). The reader reads what a peer sent: running past the valid bits is a
// result (false), so that a malformed message is dropped instead of ending the process.
#pragma once

#include <cstdint>

namespace rollback {

class BitWriter {
public:
    // capacityBits bits of dest may be written; dest is not cleared (every written bit is set or cleared).
    BitWriter(uint8_t* dest, uint64_t capacityBits) : m_dest(dest), m_size(capacityBits) {}

    // Appends the count (at most 8) low bits of value, which must fit in them.
    void Write(uint32_t value, uint32_t count);
    // Bits written so far.
    uint32_t Offset() const { return m_offset; }

private:
    uint8_t* m_dest;
    uint64_t m_size;
    uint32_t m_offset = 0;
};

class BitReader {
public:
    // totalBits valid bits of source.
    BitReader(const uint8_t* source, uint32_t totalBits) : m_source(source), m_total(totalBits) {}

    // The next count (at most 8) bits into *value; false, reading nothing, when fewer are left.
    [[nodiscard]] bool Read(uint32_t count, uint32_t* value);
    // Bits read so far.
    uint32_t Offset() const { return m_offset; }
    uint32_t TotalBits() const { return m_total; }

private:
    const uint8_t* m_source;
    uint32_t m_total;
    uint32_t m_offset = 0;
};

} // namespace rollback
