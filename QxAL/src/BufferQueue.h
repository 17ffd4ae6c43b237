// The chunk queue of one playing stream: two 16 KiB StreamChunks over one 32,768-byte block from the
// host allocator circulate between the stream's decoder, which fills free chunks, and the stream's
// source, which plays filled chunks through their audio buffers and hands them back by buffer id.
//
// This is the queue itself and the calls both sides make; the pool that hands queues out and takes
// them back, the decode tasks and their workers come with the decoding work. Until then the creator of
// a queue deletes it once Release reports that no reference is left.
//
// Threads: the FIFOs are guarded by the queue's host mutex; the reference count is atomic, since the
// source side (under the context lock) and the decoder change it from different threads. Construction
// and destruction make and delete the chunks' two audio buffers in the current context.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "QxAL/src/QxALInternal.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

class BufferQueue {
public:
    static constexpr uint32_t kBlockBytes = 32768;
    static constexpr uint32_t kChunkBytes = kBlockBytes / 2;

    // Allocates the block, makes the lock and two audio buffers, and puts both chunks on the free FIFO.
    BufferQueue();
    // Deletes the two audio buffers, frees the block and the lock.
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    // Decoder side. TakeFree hands out a free chunk only while both the decoder and a source hold the
    // queue (a count below 2 means the source let go, and decoding stops); null otherwise.
    StreamChunk* TakeFree();
    // Appends to the filled FIFO while the source holds the queue; otherwise the chunk is reset and free.
    void PushFilled(StreamChunk* chunk);
    void ReturnFree(StreamChunk* chunk);

    // Source side. The oldest filled chunk, or null.
    StreamChunk* TakeFilled();
    // The first chunk (in chunk order) of that audio buffer is reset and free again; other ids: nothing.
    void ReturnById(int bufferId);
    // Every filled chunk, in order, is reset and free again.
    void DropFilled();

    void AddRef() { m_references.fetch_add(1); }
    // Returns the count left; at 0 the queue is unused and its owner takes it back.
    int64_t Release() { return m_references.fetch_sub(1) - 1; }
    int64_t RefCount() const { return m_references.load(); }

    // Empties both FIFOs, resets both chunks and frees them in chunk order; the count becomes 0.
    void Reset();

    const StreamChunk& Chunk(int index) const { return m_chunks[index]; }

private:
    uint8_t* m_block = nullptr;
    StreamChunk m_chunks[2];
    std::deque<StreamChunk*> m_free;
    std::deque<StreamChunk*> m_filled;
    QxALMutex m_lock = nullptr;
    std::atomic<int64_t> m_references{0};
};
