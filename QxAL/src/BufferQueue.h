// The chunk queue of one playing stream: two 16 KiB StreamChunks over one 32,768-byte block from the
// host allocator circulate between the stream's decoder, which fills free chunks, and the stream's
// source, which plays filled chunks through their audio buffers and hands them back by buffer id.
//
// Queues come from a BufferQueuePool, which makes 64 at start so that starting a stream allocates
// nothing in the usual case, and take themselves back to it when their last reference goes. A queue
// made without a pool belongs to its creator, who deletes it once Release reports that no reference
// is left.
//
// Threads: the FIFOs are guarded by the queue's host mutex; the reference count is atomic, since the
// source side (under the context lock) and the decoder change it from different threads. Construction
// and destruction make and delete the chunks' two audio buffers in the current context.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "QxAL/src/QxALInternal.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

class BufferQueuePool;

class BufferQueue {
public:
    static constexpr uint32_t kBlockBytes = 32768;
    static constexpr uint32_t kChunkBytes = kBlockBytes / 2;

    // Allocates the block, makes the lock and two audio buffers, and puts both chunks on the free FIFO.
    explicit BufferQueue(BufferQueuePool* owner = nullptr);
    // Deletes the two audio buffers, frees the block and the lock.
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    // Decoder side. TakeFree hands out a free chunk only while both the decoder and a source hold the
    // queue (a count below 2 means the source let go, and decoding stops); null otherwise.
    StreamChunk* TakeFree();
    // Appends to the filled FIFO while the source holds the queue; otherwise the chunk is reset and free.
    // last marks the stream's end with the chunk, in the same step, so that the source never sees the
    // FIFO empty without the mark while the final chunk is on its way.
    void PushFilled(StreamChunk* chunk, bool last = false);
    // The stream has ended (its last chunk, if it had data, went in with PushFilled), failed or closed:
    // nothing more will come.
    void MarkEnded();
    // The stream decodes again (a seek, or a loop that takes it back before its end).
    void ClearEnded();
    void ReturnFree(StreamChunk* chunk);

    // Source side. The oldest filled chunk, or null.
    StreamChunk* TakeFilled();
    // The first chunk (in chunk order) of that audio buffer is reset and free again; other ids: nothing.
    void ReturnById(int bufferId);
    // Every filled chunk, in order, is reset and free again.
    void DropFilled();
    // Whether the source may still get chunks: some are filled, or the stream has not ended and a
    // decoder still holds the queue beside the source. A source whose queue runs dry while this holds
    // has only outrun its decoder.
    bool MoreToCome();

    void AddRef() { m_references.fetch_add(1); }
    // Returns the count left; at 0 the queue is unused and goes back to its pool (a queue without a
    // pool is left to its creator).
    int64_t Release();
    int64_t RefCount() const { return m_references.load(); }

    // Empties both FIFOs, resets both chunks and frees them in chunk order, clears the end mark; the
    // count becomes 0.
    void Reset();
    // Both chunks' audio buffers take the sound's name (null: left as they are).
    void NameBuffers(const char* name);

    const StreamChunk& Chunk(int index) const { return m_chunks[index]; }

private:
    BufferQueuePool* m_owner = nullptr;
    uint8_t* m_block = nullptr;
    StreamChunk m_chunks[2];
    std::deque<StreamChunk*> m_free;
    std::deque<StreamChunk*> m_filled;
    bool m_ended = false; // under the lock
    QxALMutex m_lock = nullptr;
    std::atomic<int64_t> m_references{0};
};

// The queues of all streams. Take hands out a free queue, or a new one when all are in use (the pool
// then grows past its size); Return resets a queue whose last reference went and frees it again.
//
// Threads: the free FIFO and the list of queues are guarded by the pool's host mutex; Take and Return
// come from the game thread, the decode workers and the mixing thread alike. Resize is the game
// thread's, between stopping and starting the decode workers, so that no task takes or returns a
// queue meanwhile. Construction, Resize and destruction make and delete audio buffers in the current
// context.
class BufferQueuePool {
public:
    static constexpr int kInitialQueues = 64;

    explicit BufferQueuePool(int queues = kInitialQueues);
    // Deletes every queue: nothing may hold one any more.
    ~BufferQueuePool();
    BufferQueuePool(const BufferQueuePool&) = delete;
    BufferQueuePool& operator=(const BufferQueuePool&) = delete;

    BufferQueue* Take();
    void Return(BufferQueue* queue);
    // Makes or deletes free queues until there are n; a queue in use is never deleted, so the pool
    // keeps it (and stays above n) until it comes back. The free FIFO then holds the free queues in
    // list order. n below 0 is 0.
    void Resize(int n);

    int QueueCount();
    int FreeCount();

private:
    QxALMutex m_lock = nullptr;
    std::vector<BufferQueue*> m_queues;
    std::deque<BufferQueue*> m_free;
};
