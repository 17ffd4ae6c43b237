/*
 * Implements the byte-only fast buffer and the factory that picks the class for a buffer type.
 * Write and Read share one position and advance it by one byte per success, while Peek and Poke
 * take an explicit offset and leave it alone.
 */
#include "Files/Buffer/Buffer.h"

#include <algorithm>

#include "Files/Code/Code_Main.h"

int32_t Buffer_Fast::Write(int32_t dataType, const RValue* value) {
    if (dataType != BUFFER_U8) return BUFFER_BAD_TYPE;
    if (m_position >= m_size) return BUFFER_FULL;
    // The used size only rises: rewriting byte 2 of 10 used bytes leaves it at 10.
    m_usedSize = std::max(m_usedSize, m_position + 1);
    // Only the low eight bits are kept, so 300 is stored as 44.
    m_pData[m_position++] = uint8_t(QxGetInt32(value, 0));
    return BUFFER_OK;
}

int32_t Buffer_Fast::Read(int32_t dataType, RValue* out) {
    if (dataType != BUFFER_U8) return BUFFER_BAD_TYPE;
    RValue_SetReal(out, 0.0);
    if (m_position >= m_size) return BUFFER_FULL;
    RValue_SetReal(out, double(m_pData[m_position++]));
    return BUFFER_OK;
}

void Buffer_Fast::Peek(int32_t offset, int32_t dataType, RValue* out) {
    if (dataType != BUFFER_U8) return;
    RValue_SetReal(out, 0.0);
    if (offset >= 0 && offset < m_size) RValue_SetReal(out, double(m_pData[offset]));
}

void Buffer_Fast::Poke(int32_t offset, int32_t dataType, const RValue* value) {
    if (dataType != BUFFER_U8 || offset < 0 || offset >= m_size) return;
    // A poke at offset 9 of an unused buffer makes the used size 10, counting the skipped bytes.
    m_usedSize = std::max(m_usedSize, offset + 1);
    m_pData[offset] = uint8_t(QxGetInt32(value, 0));
}

IBuffer* Buffer_New(int32_t size, int32_t type, int32_t alignment) {
    if (type < BUFFER_FIXED || type > BUFFER_VBUFFER || !Buffer_SizeFits(size, alignment)) return nullptr;
    if (type == BUFFER_FAST) return new Buffer_Fast(size, alignment);
    return new Buffer_Standard(size, type, alignment);
}
