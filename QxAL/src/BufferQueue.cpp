// The chunk queue of one stream.
#include "QxAL/src/BufferQueue.h"

BufferQueue::BufferQueue() {
    m_block = static_cast<uint8_t*>(QxAL_Alloc(kBlockBytes));
    QxALMutex_Create(&m_lock);
    int ids[2] = {0, 0};
    QxOpenAL::alGenBuffers(2, ids);
    QxAL_CheckALError("Generating buffers", "/QxAL/src/BufferQueue.cpp", "BufferQueue", 15);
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
    if (m_references.load() < 2 || m_free.empty()) return nullptr;
    StreamChunk* chunk = m_free.front();
    m_free.pop_front();
    return chunk;
}

void BufferQueue::PushFilled(StreamChunk* chunk) {
    QxALLockGuard hold(m_lock);
    if (m_references.load() > 1) {
        m_filled.push_back(chunk);
    } else {
        chunk->Reset();
        m_free.push_back(chunk);
    }
}

void BufferQueue::ReturnFree(StreamChunk* chunk) {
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
    for (StreamChunk& chunk : m_chunks) {
        chunk.Reset();
        m_free.push_back(&chunk);
    }
    m_references.store(0);
}
