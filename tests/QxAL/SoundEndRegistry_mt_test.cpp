#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "QxAL/src/SoundEndRegistry.h"
#include "support/QxALHost.h"

using namespace QxOpenAL;

namespace {

using SoundEndRegistryMtTest = QxALHostTest;

} // namespace

// A thread standing for the output device ends playing sources and hands the finished list to the
// registry under the context lock, while the game thread plays, stops and publishes.
TEST_F(SoundEndRegistryMtTest, EveryPlayYieldsExactlyOneRecordWhileTheDeviceEndsSoundsAtTheSameTime) {
    constexpr int kVoices = 8;
    constexpr int kPlays = 10000;
    std::vector<int> table = GenSources(kVoices);
    SoundEndRegistry registry(&table);
    std::vector<uint8_t> samples(64);
    int buffer = GenBuffers(1)[0];
    alBufferData(buffer, AL_FORMAT_MONO8, samples.data(), 64, 64);

    std::atomic<bool> done{false};
    std::thread device([&] {
        unsigned round = 0;
        while (!done.load()) {
            QxALLockGuard hold(m_context->lock);
            for (ALsource* source : m_context->sources) {
                if (source->state != AL_INITIAL && source->state != AL_STOPPED)
                    BufferNewData(m_context, source);
                // Every other round the data of the playing sources runs out.
                if (source->state == AL_PLAYING && (++round & 1) == 0) StopSource(m_context, source);
            }
            registry.AddFinishedSources(&m_context->finished);
        }
    });

    std::vector<int> seen(kPlays, 0);
    std::vector<std::vector<int>> orderPerVoice(kVoices);
    auto drain = [&] {
        SoundEndRecord record;
        while (registry.PopFinished(&record)) {
            ASSERT_GE(record.soundId, 0);
            ASSERT_LT(record.soundId, kPlays);
            ++seen[record.soundId];
            orderPerVoice[record.assetId].push_back(record.soundId);
        }
    };
    for (int play = 0; play < kPlays; ++play) {
        int voice = play % kVoices;
        int id = table[voice];
        int state = 0;
        alGetSourcei(id, AL_SOURCE_STATE, &state);
        if (state != AL_INITIAL && state != AL_STOPPED) {
            // The game stops the voice's sound before it plays the next one on it, as a voice steal does.
            registry.MarkStopped(voice);
            alSourceStop(id);
        }
        alSourcei(id, AL_BUFFER, buffer);
        alSourcePlay(id);
        registry.AddPlayRecord(voice, play, voice);
        if (play % 16 == 15) {
            registry.PublishFinished();
            drain();
        }
    }
    for (int voice = 0; voice < kVoices; ++voice) {
        registry.MarkStopped(voice);
        alSourceStop(table[voice]);
    }
    done = true;
    device.join();
    {
        QxALLockGuard hold(m_context->lock);
        registry.AddFinishedSources(&m_context->finished);
    }
    registry.PublishFinished();
    drain();
    EXPECT_EQ(alGetError(), AL_NO_ERROR);

    int missing = 0, repeated = 0;
    for (int count : seen) {
        missing += count == 0;
        repeated += count > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(repeated, 0);
    for (int voice = 0; voice < kVoices; ++voice) {
        EXPECT_TRUE(std::is_sorted(orderPerVoice[voice].begin(), orderPerVoice[voice].end()))
            << "voice " << voice << " reported out of play order";
    }
}
