// The debug signal's double buffer.
#include "QxAL/src/DebugSignal.h"

#include <algorithm>
#include <cstring>

DebugSignal::DebugSignal() {
    QxALMutex_Create(&m_lock);
}

DebugSignal::~DebugSignal() {
    QxALMutex_Destroy(&m_lock);
}

void DebugSignal::Write(const AudioBuffer& block) {
    // Only this thread changes the writer index, so it is read here without the lock.
    AudioBuffer& target = m_buffers[m_writer];
    target.Resize(block.GetWidth(), block.GetHeight());
    // The copy covers only the part that fits both buffers, in case the target did not take the
    // block's size.
    const size_t samples = size_t(std::min(target.GetWidth(), block.GetWidth())) *
                           size_t(std::min(target.GetHeight(), block.GetHeight()));
    if (samples > 0 && target.GetData() != nullptr && block.GetData() != nullptr) {
        std::memcpy(target.GetData(), block.GetData(), samples * sizeof(float));
    }
    QxALLockGuard hold(m_lock);
    // While a buffer is held the writer keeps refilling the other one: with writer 0 and reader 1,
    // each further block lands in buffer 0.
    if (m_reader == -1) m_writer ^= 1;
}

const AudioBuffer* DebugSignal::Acquire() {
    QxALLockGuard hold(m_lock);
    // Only Write moves the writer index, so acquiring again with no block in between gives the
    // same buffer.
    m_reader = m_writer ^ 1;
    return &m_buffers[m_reader];
}

void DebugSignal::Release() {
    QxALLockGuard hold(m_lock);
    m_reader = -1;
}

int DebugSignal::ReaderIndex() {
    QxALLockGuard hold(m_lock);
    return m_reader;
}

int DebugSignal::WriterIndex() {
    QxALLockGuard hold(m_lock);
    return m_writer;
}
