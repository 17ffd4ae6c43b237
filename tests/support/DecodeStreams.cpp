/*
 * Plays the consumer of a chunk queue until enough frames have come out. Each round either takes a
 * filled chunk, copies its samples and returns the buffer, or runs the step so that the producer
 * can fill one.
 */
#include "support/DecodeStreams.h"

#include <gtest/gtest.h>

std::vector<int16_t> DrainStream(BufferQueue* queue, int64_t frames, const std::function<void()>& step,
                                 QxOpenAL::PositionMap* marks) {
    std::vector<int16_t> samples;
    int64_t played = 0;
    int idle = 0;
    while (played < frames) {
        StreamChunk* chunk = queue->TakeFilled();
        if (chunk == nullptr) {
            // The count is not reset when a chunk arrives, so the limit covers the whole call.
            if (++idle > 200000) {
                ADD_FAILURE() << "no more data after " << played << " frames";
                break;
            }
            step();
            continue;
        }
        const int channels = QxOpenAL::FormatChannels(chunk->Format());
        EXPECT_GT(channels, 0);
        // Going on would divide by zero in the frame count below.
        if (channels <= 0) break;
        if (marks != nullptr) {
            for (const auto& [bufferFrame, streamFrame] : chunk->PositionMap()) {
                // Shifts the chunk's own frame numbers: after 1000 played frames, entry {20, 500}
                // becomes {1020, 500}.
                marks->emplace_back(played + bufferFrame, streamFrame);
            }
        }
        const auto* words = reinterpret_cast<const int16_t*>(chunk->Data());
        samples.insert(samples.end(), words, words + chunk->Used() / 2);
        // Two bytes per sample: 4096 bytes of stereo are 1024 frames. Chunks are taken whole, so
        // the result can hold more than was asked for.
        played += chunk->Used() / (2 * channels);
        queue->ReturnById(chunk->BufferId());
    }
    return samples;
}
