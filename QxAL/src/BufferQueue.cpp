// The chunk queue of one stream.
#include "QxAL/src/BufferQueue.h"

#include <algorithm>
#include <unordered_set>

// A new queue starts with no references: whoever takes it must call AddRef before the decoder asks
// for chunks, since TakeFree gives nothing below two.
BufferQueue::BufferQueue(BufferQueuePool* owner) : m_owner(owner) {
    m_block = static_cast<uint8_t*>(QxAL_Alloc(kBlockBytes));
    QxALMutex_Create(&m_lock);
    int ids[2] = {0, 0};
    QxOpenAL::alGenBuffers(2, ids);
    QxAL_CheckALError("Generating buffers", "/QxAL/src/BufferQueue.cpp", "BufferQueue", 15);
    // The chunks split the block in halves, bytes 0 to 16,383 and 16,384 to 32,767, and keep their
    // audio buffer for the queue's whole life, which is what lets ReturnById find a chunk by its
    // buffer id.
    m_chunks[0].Init(m_block, kChunkBytes, ids[0]);
    m_chunks[1].Init(m_block + kChunkBytes, kChunkBytes, ids[1]);
    m_free.push_back(&m_chunks[0]);
    m_free.push_back(&m_chunks[1]);
}

BufferQueue::~BufferQueue() {
    int ids[2] = {m_chunks[0].BufferId(), m_chunks[1].BufferId()};
    QxOpenAL::alDeleteBuffers(2, ids);
    QxAL_CheckALError("Deleting buffers", "/QxAL/src/BufferQueue.cpp", "~BufferQueue", 47);
    QxAL_Free(m_block);
    QxALMutex_Destroy(&m_lock);
}

StreamChunk* BufferQueue::TakeFree() {
    QxALLockGuard hold(m_lock);
    // With a count of 1 the decoder is the only holder left, so null also tells it to stop, not
    // just that both chunks are busy.
    if (m_references.load() < 2 || m_free.empty()) return nullptr;
    StreamChunk* chunk = m_free.front();
    m_free.pop_front();
    return chunk;
}

void BufferQueue::PushFilled(StreamChunk* chunk, bool last) {
    QxALLockGuard hold(m_lock);
    if (last) m_ended = true;
    if (m_references.load() > 1) {
        m_filled.push_back(chunk);
    } else {
        // Nobody is left to play this chunk, so it goes straight back instead of waiting in the
        // filled FIFO.
        chunk->Reset();
        m_free.push_back(chunk);
    }
}

void BufferQueue::MarkEnded() {
    QxALLockGuard hold(m_lock);
    m_ended = true;
}

void BufferQueue::ClearEnded() {
    QxALLockGuard hold(m_lock);
    m_ended = false;
}

bool BufferQueue::MoreToCome() {
    QxALLockGuard hold(m_lock);
    // Filled chunks count even after the end mark, so the last ones are still played out. Without
    // any, the answer depends on the mark and on a second holder being there.
    return !m_filled.empty() || (!m_ended && m_references.load() > 1);
}

void BufferQueue::ReturnFree(StreamChunk* chunk) {
    // The chunk is in neither FIFO while the caller holds it, so it can be reset before the lock
    // is taken.
    chunk->Reset();
    QxALLockGuard hold(m_lock);
    m_free.push_back(chunk);
}

StreamChunk* BufferQueue::TakeFilled() {
    QxALLockGuard hold(m_lock);
    if (m_filled.empty()) return nullptr;
    StreamChunk* chunk = m_filled.front();
    m_filled.pop_front();
    return chunk;
}

void BufferQueue::ReturnById(int bufferId) {
    QxALLockGuard hold(m_lock);
    for (StreamChunk& chunk : m_chunks) {
        if (chunk.BufferId() != bufferId) continue;
        chunk.Reset();
        m_free.push_back(&chunk);
        return;
    }
}

void BufferQueue::DropFilled() {
    QxALLockGuard hold(m_lock);
    while (!m_filled.empty()) {
        StreamChunk* chunk = m_filled.front();
        m_filled.pop_front();
        chunk->Reset();
        m_free.push_back(chunk);
    }
}

void BufferQueue::Reset() {
    QxALLockGuard hold(m_lock);
    m_free.clear();
    m_filled.clear();
    m_ended = false;
    // Both chunks are freed whichever FIFO they were in, and even if one was still in somebody's
    // hands. That is right only when no holder is left, as when Return calls this.
    for (StreamChunk& chunk : m_chunks) {
        chunk.Reset();
        m_free.push_back(&chunk);
    }
    m_references.store(0);
}

int64_t BufferQueue::Release() {
    // fetch_sub gives the count before the subtraction, so going from 1 to 0 is seen by exactly
    // one caller. Once Return has run, another stream may already own the queue, so only the local
    // count is used afterwards.
    int64_t left = m_references.fetch_sub(1) - 1;
    if (left == 0 && m_owner != nullptr) m_owner->Return(this);
    return left;
}

void BufferQueue::NameBuffers(const char* name) {
    if (name == nullptr) return;
    for (StreamChunk& chunk : m_chunks) QxOpenAL::SetBufferName(chunk.BufferId(), name);
}

// ---- BufferQueuePool ----------------------------------------------------------------------------

BufferQueuePool::BufferQueuePool(int queues) {
    QxALMutex_Create(&m_lock);
    // A negative count would become a huge size_t and ask for an absurd reservation.
    m_queues.reserve(static_cast<size_t>(std::max(queues, 0)));
    for (int i = 0; i < queues; ++i) {
        auto* queue = new BufferQueue(this);
        m_queues.push_back(queue);
        m_free.push_back(queue);
    }
}

BufferQueuePool::~BufferQueuePool() {
    for (BufferQueue* queue : m_queues) delete queue;
    QxALMutex_Destroy(&m_lock);
}

BufferQueue* BufferQueuePool::Take() {
    QxALLockGuard hold(m_lock);
    if (!m_free.empty()) {
        BufferQueue* queue = m_free.front();
        m_free.pop_front();
        return queue;
    }
    // The new queue joins the list of all queues but not the free FIFO, because the caller holds
    // it. It reaches the FIFO for the first time through Return.
    auto* queue = new BufferQueue(this);
    m_queues.push_back(queue);
    return queue;
}

void BufferQueuePool::Return(BufferQueue* queue) {
    // The reset comes before the queue enters the free FIFO, so that another thread cannot take it
    // with old chunks or an end mark still in it.
    queue->Reset();
    QxALLockGuard hold(m_lock);
    m_free.push_back(queue);
}

void BufferQueuePool::Resize(int n) {
    QxALLockGuard hold(m_lock);
    const size_t wanted = static_cast<size_t>(std::max(n, 0));
    // Only a queue in the free FIFO is known to be unheld: one taken by a task or held by a source
    // must outlive the resize, or its holder would use freed memory.
    std::unordered_set<BufferQueue*> free(m_free.begin(), m_free.end());
    m_free.clear();
    while (m_queues.size() < wanted) {
        auto* queue = new BufferQueue(this);
        m_queues.push_back(queue);
        free.insert(queue);
    }
    // Walking from the back means an erase shifts only entries already looked at. With five
    // queues, n = 3 and the last one in use, entries 3 and 2 go and entries 0, 1 and 4 stay.
    for (size_t i = m_queues.size(); i > 0 && m_queues.size() > wanted; --i) {
        BufferQueue* queue = m_queues[i - 1];
        if (free.count(queue) == 0) continue;
        free.erase(queue);
        delete queue;
        m_queues.erase(m_queues.begin() + static_cast<ptrdiff_t>(i - 1));
    }
    // The FIFO was cleared above, so it is built again here from the queues that were free and
    // survived, plus the new ones.
    for (BufferQueue* queue : m_queues) {
        if (free.count(queue) != 0) m_free.push_back(queue);
    }
}

int BufferQueuePool::QueueCount() {
    QxALLockGuard hold(m_lock);
    return static_cast<int>(m_queues.size());
}

int BufferQueuePool::FreeCount() {
    QxALLockGuard hold(m_lock);
    return static_cast<int>(m_free.size());
}
