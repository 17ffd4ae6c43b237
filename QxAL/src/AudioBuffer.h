// The mixer's sample blocks: a two-dimensional array of floats from the host allocator, used as
// interleaved audio with width = channels and height = frames, sample (c, f) at c + f x width.
//
// Ownership: the buffer owns its data and frees it through the host free. Threads: a buffer belongs
// to whoever runs the block (the mixing thread for bus and mixer buffers, an effect for its scratch).
#pragma once

#include <cstdint>

class AudioBuffer {
public:
    AudioBuffer() = default;
    virtual ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Each dimension below 1 is taken as 1. The allocation is replaced only when a dimension grows
    // past it (the capacity then becomes exactly (width, height)); it never shrinks. The dimensions in
    // use become (width, height) and width x height samples are set to 0. When the host cannot give
    // the memory the buffer is left empty: dimensions 0, reads 0, writes ignored.
    virtual void Resize(int32_t width, int32_t height);

    float* GetData() { return m_data; }
    const float* GetData() const { return m_data; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    int32_t GetCapacityWidth() const { return m_capacityWidth; }
    int32_t GetCapacityHeight() const { return m_capacityHeight; }

    // Outside 0 <= x < width, 0 <= y < height: Get gives 0 and Set changes nothing.
    float Get(int32_t x, int32_t y) const;
    void Set(int32_t x, int32_t y, float value);

private:
    float* m_data = nullptr;
    int32_t m_capacityWidth = 0;
    int32_t m_capacityHeight = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
};
