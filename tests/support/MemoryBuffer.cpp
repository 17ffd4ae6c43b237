/*
 * Builds test buffers from bytes and copies their used part back out.
 */
#include "support/MemoryBuffer.h"

#include <cstring>

// A negative size becomes 0.
TestMemoryBuffer::TestMemoryBuffer(int32_t size, int32_t type, int32_t alignment)
    : IBuffer(size > 0 ? size : 0, type, alignment) {}

TestMemoryBuffer* TestMemoryBuffer::FromBytes(const std::vector<uint8_t>& bytes, int32_t alignment) {
    auto* buffer = new TestMemoryBuffer(int32_t(bytes.size()), BUFFER_FIXED, alignment);
    if (!bytes.empty()) std::memcpy(buffer->m_pData, bytes.data(), bytes.size());
    // Bytes() copies up to m_usedSize, so it has to be set along with the data.
    buffer->m_usedSize = int32_t(bytes.size());
    return buffer;
}

std::vector<uint8_t> TestMemoryBuffer::Bytes() const {
    if (m_pData == nullptr) return {};
    return std::vector<uint8_t>(m_pData, m_pData + m_usedSize);
}
