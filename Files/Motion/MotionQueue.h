// The queue of cell numbers that every route search shares: a ring buffer whose capacity is a power
// of two, 4,096 entries at first and doubled whenever a push finds it full (the entries move over in
// order to the front of the new buffer). It is kept for the whole process, so a search allocates
// nothing once the queue has grown to its size. Main thread only.
#pragma once

#include <cstdint>

class MotionQueue {
public:
    static constexpr int32_t kFirstCapacity = 4096;

    MotionQueue() = default;
    ~MotionQueue();
    MotionQueue(const MotionQueue&) = delete;
    MotionQueue& operator=(const MotionQueue&) = delete;

    // Empties the queue (the buffer stays).
    void Clear() {
        m_head = m_tail = 0;
        m_count = 0;
    }
    bool Empty() const { return m_count == 0; }
    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }

    void Push(int32_t value) {
        if (m_count == m_capacity) Grow();
        m_pEntries[m_tail] = value;
        m_tail = (m_tail + 1) & (m_capacity - 1);
        ++m_count;
    }
    // The oldest entry; the queue must not be empty.
    int32_t Pop() {
        const int32_t value = m_pEntries[m_head];
        m_head = (m_head + 1) & (m_capacity - 1);
        --m_count;
        return value;
    }

private:
    void Grow();

    int32_t* m_pEntries = nullptr; // m_capacity entries, owned
    int32_t m_capacity = 0;
    int32_t m_head = 0;
    int32_t m_tail = 0;
    int32_t m_count = 0;
};

// The one queue of the route searches.
MotionQueue& Motion_SearchQueue();
