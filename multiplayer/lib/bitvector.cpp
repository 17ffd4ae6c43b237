/*
 * Packs small values into bytes and takes them out again at a running bit offset. The stream
 * carries no field widths, so a reader must ask for the same counts in the same order as the
 * writer used.
 */
#include "multiplayer/lib/bitvector.h"

#include "multiplayer/lib/log.h"

namespace rollback {

void BitWriter::Write(uint32_t value, uint32_t count) {
    ROLLBACK_ASSERT(count <= 8);
    ROLLBACK_ASSERT(value < (1u << count));
    ROLLBACK_ASSERT(uint64_t(m_offset) + count <= m_size);
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t at = m_offset + i;
        const uint8_t mask = uint8_t(1u << (at % 8));
        if ((value >> i) & 1u) {
            m_dest[at / 8] |= mask;
        } else {
            m_dest[at / 8] &= uint8_t(~mask);
        }
    }
    m_offset += count;
}

bool BitReader::Read(uint32_t count, uint32_t* value) {
    ROLLBACK_ASSERT(count <= 8);
    // Tested for the whole field before a bit is taken, in 64 bits so the sum cannot wrap.
    if (uint64_t(m_offset) + count > m_total) return false;
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t at = m_offset + i;
        if ((m_source[at / 8] >> (at % 8)) & 1u) result |= 1u << i;
    }
    m_offset += count;
    *value = result;
    return true;
}

} // namespace rollback
