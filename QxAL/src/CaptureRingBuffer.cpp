/*
 * Passes recorded bytes from one writer to one reader through a block used in a circle, with a
 * read index and a write index that are equal when it is empty. Write and Read first size the
 * transfer, then copy it in up to two pieces around the end of the block and move only their own
 * index. Both indices stay below the capacity.
 */
#include "QxAL/src/CaptureRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t WholeSamples(uint32_t bytes) {
    return bytes - bytes % CaptureRingBuffer::kSampleBytes;
}

} // namespace

CaptureRingBuffer::CaptureRingBuffer(uint64_t capacity) {
    QxALMutex_Create(&m_lock);
    // The indices are 32-bit; a larger ring could not be walked.
    if (capacity > 0 && capacity <= UINT32_MAX) m_data = static_cast<uint8_t*>(QxAL_Alloc(size_t(capacity)));
    m_capacity = m_data != nullptr ? capacity : 0;
}

CaptureRingBuffer::~CaptureRingBuffer() {
    QxAL_Free(m_data);
    QxALMutex_Destroy(&m_lock);
}

uint32_t CaptureRingBuffer::ReadableLocked() const {
    if (m_capacity == 0) return 0;
    // Adding the capacity first keeps the difference from going below zero: with capacity 10,
    // write at 2 and read at 8, (10 + 2 - 8) % 10 gives 4 bytes.
    return uint32_t((m_capacity + m_write - m_read) % m_capacity);
}

uint32_t CaptureRingBuffer::WritableLocked() const {
    if (m_capacity == 0) return 0;
    return uint32_t(m_capacity - 1 - ReadableLocked());
}

uint32_t CaptureRingBuffer::Readable() {
    QxALLockGuard hold(m_lock);
    return ReadableLocked();
}

uint32_t CaptureRingBuffer::Writable() {
    QxALLockGuard hold(m_lock);
    return WritableLocked();
}

uint32_t CaptureRingBuffer::ReadIndex() {
    QxALLockGuard hold(m_lock);
    return m_read;
}

uint32_t CaptureRingBuffer::WriteIndex() {
    QxALLockGuard hold(m_lock);
    return m_write;
}

uint32_t CaptureRingBuffer::Write(const void* source, uint32_t count) {
    const uint32_t n = WholeSamples(std::min(Writable(), count));
    // Also covers a ring without a block, whose capacity of 0 must not reach the modulo below.
    if (n == 0) return 0;
    QxALLockGuard hold(m_lock);
    const auto* from = static_cast<const uint8_t*>(source);
    // The part up to the end of the block; the rest goes to its start. With capacity 10, write at
    // 8 and n = 4, two bytes go to 8 and 9, two to 0 and 1, and the index becomes 2.
    const uint32_t first = uint32_t(std::min<uint64_t>(n, m_capacity - m_write));
    std::memcpy(m_data + m_write, from, first);
    std::memcpy(m_data, from + first, n - first);
    m_write = uint32_t((uint64_t(m_write) + n) % m_capacity);
    return n;
}

uint32_t CaptureRingBuffer::Read(void* destination, uint32_t count) {
    const uint32_t n = WholeSamples(std::min(Readable(), count));
    if (n == 0) return 0;
    QxALLockGuard hold(m_lock);
    auto* to = static_cast<uint8_t*>(destination);
    const uint32_t first = uint32_t(std::min<uint64_t>(n, m_capacity - m_read));
    std::memcpy(to, m_data + m_read, first);
    std::memcpy(to + first, m_data, n - first);
    // The sum is made in 64 bits, since index plus count can pass 32 bits in a very large ring.
    m_read = uint32_t((uint64_t(m_read) + n) % m_capacity);
    return n;
}
