#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QxAL/src/DecodeTask.h"
#include "support/DecodeStreams.h"
#include "support/OggVorbisFixtures.h"
#include "support/QxALHost.h"
#include "support/TempDir.h"

using namespace QxOpenAL;

namespace {

class DecodeWorkersMtTest : public QxALHostTest {
protected:
    void TearDown() override {
        m_manager.reset();
        for (ALsource* source : m_context->sources)
            SetSourcePointer(source->id, SOURCE_BUFFER_QUEUE, nullptr);
        m_pool.reset();
        QxALHostTest::TearDown();
    }
    static const std::vector<uint8_t>& OneSecond() {
        static const std::vector<uint8_t> data = EncodeOggSine({});
        return data;
    }
    void Start(int queues) {
        m_pool = std::make_unique<BufferQueuePool>(queues);
        m_manager = std::make_unique<DecodeTaskManager>(1);
    }
    int StreamingSource() {
        int source = GenSources(1)[0];
        alSourcei(source, AL_SOURCE_TYPE, AL_STREAMING);
        return source;
    }
    DecodeTask* MemoryTask(int soundId, const std::vector<uint8_t>& data, int source) {
        DecodeVoiceSettings voice{source, soundId, false, 0.0, 0.0, 0.0};
        DecodeSoundSource sound;
        sound.data = data.data();
        sound.size = static_cast<int64_t>(data.size());
        return DecodeTask::Create(*m_pool, voice, sound);
    }
    static void Wait() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    // The finished tasks the workers hand over, collected until count have come (or a generous bound
    // of attempts ran out, which fails the test).
    std::vector<DecodeTask*> CollectUntil(size_t count) {
        std::vector<DecodeTask*> finished;
        for (int attempt = 0; attempt < 100000 && finished.size() < count; ++attempt) {
            m_manager->CollectFinished(&finished);
            if (finished.size() < count) Wait();
        }
        EXPECT_EQ(finished.size(), count);
        return finished;
    }

    std::unique_ptr<BufferQueuePool> m_pool;
    std::unique_ptr<DecodeTaskManager> m_manager;
};

} // namespace

TEST_F(DecodeWorkersMtTest, ATaskOnTheWorkersPlaysTheWholeSoundAndFinishesWhenClosed) {
    Start(4);
    int source = StreamingSource();
    DecodeTask* task = MemoryTask(400011, OneSecond(), source);
    BufferQueue* queue = task->GetQueue();
    ASSERT_TRUE(m_manager->Submit(task));

    EXPECT_EQ(DrainStream(queue, 44100, Wait), ReferenceDecode(OneSecond()));
    m_manager->PostMessage(400011, DecodeCommand_Close, 1);
    std::vector<DecodeTask*> finished = CollectUntil(1);
    ASSERT_EQ(finished, std::vector<DecodeTask*>{task});
    EXPECT_EQ(task->GetState(), DecodeTask_Finished);
    delete task;
    EXPECT_EQ(m_pool->FreeCount(), 3) << "the source still holds its queue";
    SetSourcePointer(source, SOURCE_BUFFER_QUEUE, nullptr);
    EXPECT_EQ(m_pool->FreeCount(), 4);
    EXPECT_TRUE(QxALRecordingHost::TakeLines().empty());
}

TEST_F(DecodeWorkersMtTest, ACorruptStreamFailsWithTheDecodersTextAndItsWorkerGoesOnWithTheOthers) {
    Start(4);
    std::vector<uint8_t> truncated(OneSecond().begin(), OneSecond().begin() + 3000);
    std::vector<uint8_t> garbage(2048, 0x41);
    int goodSource = StreamingSource();
    DecodeTask* bad = MemoryTask(400021, garbage, StreamingSource());
    DecodeTask* cut = MemoryTask(400022, truncated, StreamingSource());
    DecodeTask* good = MemoryTask(400023, OneSecond(), goodSource);
    // All on one worker, the failing ones first.
    m_manager->Worker(2)->AddIncoming(bad);
    m_manager->Worker(2)->AddIncoming(cut);
    m_manager->Worker(2)->AddIncoming(good);

    EXPECT_EQ(DrainStream(good->GetQueue(), 44100, Wait), ReferenceDecode(OneSecond()));
    std::vector<DecodeTask*> finished = CollectUntil(2);
    ASSERT_EQ(finished, (std::vector<DecodeTask*>{bad, cut}));
    for (DecodeTask* task : finished) {
        EXPECT_EQ(task->GetState(), DecodeTask_Failed);
        EXPECT_FALSE(task->GetError().empty());
        delete task;
    }
}

TEST_F(DecodeWorkersMtTest, PauseReturnsOnlyWithAllFourWorkersWaitingAndResumeLetsThemGoOn) {
    Start(2);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        m_manager->Pause();
        EXPECT_EQ(m_manager->PauseAcknowledgements(), 4);
        // Every worker waits at its pause point under the manager's lock: a task submitted now is not
        // touched until the workers resume.
        int source = StreamingSource();
        DecodeTask* task = MemoryTask(400031 + round, OneSecond(), source);
        ASSERT_TRUE(m_manager->Submit(task));
        m_manager->PostMessage(400031 + round, DecodeCommand_Close, 1);
        m_manager->StepInline(); // the library's sub-tick leaves threaded workers to themselves
        EXPECT_EQ(task->GetState(), DecodeTask_Created);
        m_manager->Resume();
        std::vector<DecodeTask*> finished = CollectUntil(1);
        ASSERT_EQ(finished, std::vector<DecodeTask*>{task});
        delete task;
        SetSourcePointer(source, SOURCE_BUFFER_QUEUE, nullptr);
    }
    // Workers stopped while paused end, and new ones start unpaused once resumed.
    m_manager->Pause();
    m_manager->StopWorkers();
    m_manager->StartWorkers();
    m_manager->Resume();
    EXPECT_EQ(m_manager->WorkerCount(), 4);
}

// End to end inside the library: a file made by an independent encoder, streamed from disk through the
// host file table by a task on the workers, seeking first and then looping by commands, gives exactly
// the frames of a direct decode with the same seeks.
TEST_F(DecodeWorkersMtTest, AFileStreamSeekedAndLoopedByCommandsGivesTheFramesOfADirectDecode) {
    Start(2);
    TempDir dir;
    const std::string path = dir.File("music.ogg");
    ASSERT_TRUE(SoxWriteOggSine(path, 44100, 1.5, 330.0));
    std::string file = ReadWholeFile(path);
    std::vector<uint8_t> bytes(file.begin(), file.end());

    int source = StreamingSource();
    DecodeVoiceSettings voice{source, 400041, false, 0.0, 0.0, 0.0};
    DecodeSoundSource sound;
    sound.fromFile = true;
    sound.path = path.c_str();
    DecodeTask* task = DecodeTask::Create(*m_pool, voice, sound);
    // Paused, so that the commands reach the task before its first step decodes anything.
    m_manager->Pause();
    ASSERT_TRUE(m_manager->Submit(task));
    m_manager->PostMessage(400041, DecodeCommand::Seconds(DecodeCommand_Seek, 0.5));
    m_manager->PostMessage(400041, DecodeCommand::Seconds(DecodeCommand_LoopStart, 0.25));
    m_manager->PostMessage(400041, DecodeCommand::Seconds(DecodeCommand_LoopEnd, 1.0));
    m_manager->PostMessage(400041, DecodeCommand_Loop, 1);
    m_manager->Resume();

    const int64_t start = 22050, loopStart = 11025, loopEnd = 44100, frames = 150000;
    std::vector<ReferenceSeek> seeks{{0, start}};
    for (int64_t at = loopEnd - start; at < frames; at += loopEnd - loopStart)
        seeks.push_back({at, loopStart});
    PositionMap marks;
    std::vector<int16_t> played = DrainStream(task->GetQueue(), frames, Wait, &marks);
    played.resize(static_cast<size_t>(frames) * 2);
    EXPECT_EQ(played, ReferenceDecode(bytes, frames, seeks));

    // Every mark names the stream frame that the seeks put at that point of what was played.
    auto streamFrameAt = [&](int64_t f) {
        if (f < loopEnd - start) return start + f;
        return loopStart + (f - (loopEnd - start)) % (loopEnd - loopStart);
    };
    ASSERT_FALSE(marks.empty());
    for (const auto& [playedFrame, streamFrame] : marks) {
        if (playedFrame >= frames) continue;
        EXPECT_EQ(streamFrame, streamFrameAt(playedFrame)) << "at played frame " << playedFrame;
    }

    m_manager->PostMessage(400041, DecodeCommand_Close, 1);
    std::vector<DecodeTask*> finished = CollectUntil(1);
    for (DecodeTask* t : finished) delete t;
}
