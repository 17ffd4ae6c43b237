// The byte ring between a capture device's thread, which writes what the sound card recorded, and the
// reader that takes it out. It carries 16-bit samples: every transfer is rounded down to whole
// samples, so that a ring filled to the brim never holds half a sample and every later read stays
// aligned. At least one byte always stays free, as full and empty must differ.
//
// Threads: one writer and one reader. Each transfer takes the lock once to size itself and once to
// copy; between the two the other side can only make more room or more data.
#pragma once

#include <cstdint>

#include "QxAL/src/QxALInternal.h"

class CaptureRingBuffer {
public:
    static constexpr uint32_t kSampleBytes = 2;

    // The data comes from the host allocator; when it gives none the ring has no capacity and every
    // transfer moves nothing (Valid says so).
    explicit CaptureRingBuffer(uint64_t capacity);
    ~CaptureRingBuffer();
    CaptureRingBuffer(const CaptureRingBuffer&) = delete;
    CaptureRingBuffer& operator=(const CaptureRingBuffer&) = delete;

    bool Valid() const { return m_data != nullptr; }
    // Copies the whole samples of count bytes that fit; the rest is dropped. The bytes written.
    uint32_t Write(const void* source, uint32_t count);
    // Copies the whole samples of at most count bytes that are there; the rest of the destination is
    // left as it was. The bytes read.
    uint32_t Read(void* destination, uint32_t count);
    uint32_t Readable();
    uint32_t Writable();

    uint64_t Capacity() const { return m_capacity; }
    uint32_t ReadIndex();
    uint32_t WriteIndex();

private:
    uint32_t ReadableLocked() const;
    uint32_t WritableLocked() const;

    QxALMutex m_lock = nullptr;
    uint8_t* m_data = nullptr;
    uint64_t m_capacity = 0;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
};
