// Streamed sounds played through the library while their decode workers are held back: a source that
// has outrun its decoder waits in silence without ending, a stream that has ended stops at the end of
// its last chunk, and a looping stream never ends. Blocks are rendered by the test, so the workers'
// pause decides exactly what the mixer has.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/BufferQueue.h"
#include "QxAL/src/DecodeTask.h"
#include "QxAL/src/QxAL_Audio.h"
#include "support/OggVorbisFixtures.h"
#include "support/QxALLibrary.h"

using namespace QxOpenAL;

namespace streamed_playback_test {

// Frames of 16-bit mono in one chunk of a stream's queue.
constexpr uint32_t kChunkFrames = BufferQueue::kChunkBytes / 2;

class StreamedPlaybackTest : public QxALLibraryTest {
protected:
    void TearDown() override {
        // The workers must run again before the library stops them.
        if (AudioEngine_GetDecoder() != nullptr && AudioEngine_GetDecoder()->IsPaused())
            AudioEngine_GetDecoder()->Resume();
        QxALLibraryTest::TearDown();
    }
    // A mono 1 kHz tone at 48 kHz of the given frames, as a streamed asset; its decoded frame count
    // goes to frames.
    int32_t OggTone(int64_t length, int64_t* frames) {
        OggSine sine;
        sine.rate = 48000;
        sine.channels = 1;
        sine.frames = length;
        sine.frequency = 1000.0;
        const std::vector<uint8_t> ogg = EncodeOggSine(sine);
        *frames = int64_t(ReferenceDecode(ogg).size());
        return AddAsset("snd_stream", 102, ogg, float(length) / 48000.0f);
    }
    BufferQueue* QueueOf(int source) {
        ALCcontext_struct* context = GetCurrentContext();
        QxALLockGuard hold(context->lock);
        auto found = context->sourceById.find(source);
        return found == context->sourceById.end() ? nullptr : found->second->bufferQueue;
    }
    // Ticks with the workers running until, with them paused, the source's queue satisfies ready; the
    // workers stay paused then. False after a minute.
    bool PauseWhen(int source, const std::function<bool(BufferQueue*)>& ready) {
        DecodeTaskManager* decoder = AudioEngine_GetDecoder();
        for (int i = 0; i < 60000; ++i) {
            EXPECT_EQ(QxAL_Tick(), QxAL_Success);
            decoder->Pause();
            BufferQueue* queue = QueueOf(source);
            if (queue != nullptr && ready(queue)) return true;
            decoder->Resume();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Renders a block, counting the frames of channel 0 that sound, and ticks, collecting end records.
    std::vector<float> Step(uint32_t frames) {
        std::vector<float> block = Render(frames);
        for (size_t i = 0; i < block.size(); i += 2) m_sounding += block[i] != 0.0f ? 1 : 0;
        EXPECT_EQ(QxAL_Tick(), QxAL_Success);
        for (const SoundEndRecord& record : PopEndRecords()) m_records.push_back(record);
        return block;
    }
    static bool Silent(const std::vector<float>& block) {
        for (float sample : block)
            if (sample != 0.0f) return false;
        return true;
    }

    int64_t m_sounding = 0;
    std::vector<SoundEndRecord> m_records;
};

TEST_F(StreamedPlaybackTest, AStreamThatOutrunsItsDecoderWaitsSilentlyInPlaceThenPlaysToItsRealEnd) {
    int64_t frames = 0;
    const int32_t ogg = OggTone(48000, &frames);
    ASSERT_GT(frames, int64_t(4 * kChunkFrames));
    StartLibrary();
    const int32_t id = Play(ogg);
    ASSERT_GE(id, 400001);
    const int source = VoiceOf(id)->source;
    // Both chunks decoded and handed over, then nothing more while the workers are paused.
    ASSERT_TRUE(PauseWhen(source, [](BufferQueue* queue) {
        return queue->Chunk(0).Used() == BufferQueue::kChunkBytes &&
               queue->Chunk(1).Used() == BufferQueue::kChunkBytes;
    }));

    EXPECT_FALSE(Silent(Step(kChunkFrames)));
    EXPECT_FALSE(Silent(Step(kChunkFrames)));
    EXPECT_NEAR(double(m_sounding), double(2 * kChunkFrames), 16.0);
    const float place = SourceFloat(source, AL_SEC_OFFSET);
    EXPECT_NEAR(place, float(2 * kChunkFrames) / 48000.0f, 1e-4f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Silent(Step(kChunkFrames))) << "block " << i << " of the dry queue";
        EXPECT_EQ(SourceState(source), AL_PLAYING);
        EXPECT_FLOAT_EQ(SourceFloat(source, AL_SEC_OFFSET), place) << "the source keeps its place";
    }
    EXPECT_TRUE(m_records.empty()) << "a stream that has not ended reports no end";

    AudioEngine_GetDecoder()->Resume();
    for (int i = 0; i < 60000 && m_records.empty(); ++i) {
        if (Silent(Step(480))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(m_records, (std::vector<SoundEndRecord>{{id, ogg, false}}));
    // Every decoded frame was heard (a sample of the tone may happen to be exactly 0).
    EXPECT_NEAR(double(m_sounding), double(frames), 16.0);
    EXPECT_EQ(SourceState(source), AL_STOPPED);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Silent(Step(480)));
    EXPECT_EQ(m_records.size(), 1u) << "one end record only";
}

TEST_F(StreamedPlaybackTest, AStreamThatHasEndedStopsAtTheEndOfItsLastChunkWithoutItsDecoder) {
    int64_t frames = 0;
    const int32_t ogg = OggTone(6000, &frames);
    ASSERT_LT(frames, int64_t(kChunkFrames));
    StartLibrary();
    const int32_t id = Play(ogg);
    ASSERT_GE(id, 400001);
    const int source = VoiceOf(id)->source;
    // The whole sound in the first chunk: the decoder has seen the stream's end with it.
    ASSERT_TRUE(PauseWhen(
        source, [&](BufferQueue* queue) { return queue->Chunk(0).Used() == uint32_t(frames) * 2; }));

    Step(4096);
    EXPECT_EQ(SourceState(source), AL_PLAYING);
    EXPECT_TRUE(m_records.empty());
    Step(4096);
    EXPECT_EQ(SourceState(source), AL_STOPPED) << "stopped with the decoder still paused";
    EXPECT_EQ(m_records, (std::vector<SoundEndRecord>{{id, ogg, false}}));
    EXPECT_NEAR(double(m_sounding), double(frames), 16.0);
}

TEST_F(StreamedPlaybackTest, ALoopingStreamNeverEndsWhateverItsDecoderDoes) {
    int64_t frames = 0;
    const int32_t ogg = OggTone(6000, &frames);
    StartLibrary();
    const int32_t id = Play(ogg, 0.0, true);
    ASSERT_GE(id, 400001);
    const int source = VoiceOf(id)->source;
    ASSERT_TRUE(PauseWhen(source, [](BufferQueue* queue) { return queue->Chunk(1).Used() > 0; }));
    // Dry with the workers paused: still no end.
    for (int i = 0; i < 4; ++i) Step(kChunkFrames);
    EXPECT_EQ(SourceState(source), AL_PLAYING);
    AudioEngine_GetDecoder()->Resume();
    // Several times round the loop.
    for (int i = 0; i < 60000 && m_sounding < 5 * frames; ++i) {
        if (Silent(Step(480))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(m_records.empty()) << "after " << m_sounding << " frames";
        ASSERT_EQ(SourceState(source), AL_PLAYING);
    }
    EXPECT_GE(m_sounding, 5 * frames);
}

} // namespace streamed_playback_test
