/*
 * Keeps a zeroed block of floats whose memory is reused as long as both dimensions fit its
 * capacity, with bounds-checked access to single samples.
 */
#include "QxAL/src/AudioBuffer.h"

#include <algorithm>
#include <cstring>

#include "QxAL/src/QxALInternal.h"

AudioBuffer::~AudioBuffer() {
    QxAL_Free(m_data);
}

void AudioBuffer::Resize(int32_t width, int32_t height) {
    width = std::max(width, int32_t{1});
    height = std::max(height, int32_t{1});
    const size_t samples = size_t(width) * size_t(height);
    // Both dimensions must fit on their own: capacity (8, 1024) takes (2, 512) as it is, but (2,
    // 2048) gets a new block.
    if (m_data == nullptr || m_capacityWidth < width || m_capacityHeight < height) {
        QxAL_Free(m_data);
        m_data = static_cast<float*>(QxAL_Alloc(samples * sizeof(float)));
        if (m_data == nullptr) {
            m_capacityWidth = m_capacityHeight = m_width = m_height = 0;
            return;
        }
        m_capacityWidth = width;
        m_capacityHeight = height;
    }
    m_width = width;
    m_height = height;
    std::memset(m_data, 0, samples * sizeof(float));
}

float AudioBuffer::Get(int32_t x, int32_t y) const {
    if (x < 0 || x >= m_width || y < 0 || y >= m_height) return 0.0f;
    // Rows are packed by the width in use, not the capacity.
    return m_data[size_t(x) + size_t(y) * size_t(m_width)];
}

void AudioBuffer::Set(int32_t x, int32_t y, float value) {
    if (x < 0 || x >= m_width || y < 0 || y >= m_height) return;
    m_data[size_t(x) + size_t(y) * size_t(m_width)] = value;
}
