#include "Files/Motion/MotionQueue.h"

#include <cstring>

#include "Platform/MemoryManager.h"

MotionQueue::~MotionQueue() {
    QX_FREE(m_pEntries);
}

void MotionQueue::Grow() {
    const int32_t capacity = m_capacity == 0 ? kFirstCapacity : m_capacity * 2;
    auto* entries = static_cast<int32_t*>(QX_MALLOC(uint64_t(capacity) * sizeof(int32_t)));
    // The entries from the head to the end of the old buffer, then those that wrapped to its front.
    const int32_t first = m_count < m_capacity - m_head ? m_count : m_capacity - m_head;
    if (first > 0) memcpy(entries, m_pEntries + m_head, size_t(first) * sizeof(int32_t));
    if (m_count > first) memcpy(entries + first, m_pEntries, size_t(m_count - first) * sizeof(int32_t));
    QX_FREE(m_pEntries);
    m_pEntries = entries;
    m_capacity = capacity;
    m_head = 0;
    m_tail = m_count & (capacity - 1);
}

MotionQueue& Motion_SearchQueue() {
    static MotionQueue queue;
    return queue;
}
