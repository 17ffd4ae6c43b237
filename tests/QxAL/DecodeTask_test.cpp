/*
 * Exercises decode tasks, the pooled buffer queues they fill and the manager that runs them, all
 * on the test's own thread: the managers are made with 0 and advance when StepInline is called, so
 * states can be checked between steps. A test takes a source, binds an encoded sound and a pooled
 * queue to it, submits the task, steps while DrainStream takes the chunks, then collects the
 * finished tasks and deletes them. The queue is the shared state: the task and the source hold one
 * reference each, and it returns to its pool when both are gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QxAL/src/DecodeTask.h"
#include "support/DecodeStreams.h"
#include "support/OggVorbisFixtures.h"
#include "support/QxALHost.h"

using namespace QxOpenAL;

namespace {

// The pool belongs to the fixture while managers are locals of the test body, so the managers,
// with tasks they still hold, are gone before TearDown touches the sources and the pool.
class DecodeTaskTest : public QxALHostTest {
protected:
    // The sources let go of their queues before the pool that owns the queues goes.
    void TearDown() override {
        for (ALsource* source : m_context->sources)
            SetSourcePointer(source->id, SOURCE_BUFFER_QUEUE, nullptr);
        // The chunks of the queues are AL buffers, so the pool is destroyed before the base
        // fixture's own teardown runs.
        m_pool.reset();
        QxALHostTest::TearDown();
    }
    // The reference is good until the next call or TearDown; a second call in one test would
    // destroy the first pool together with its queues.
    BufferQueuePool& MakePool(int queues) {
        m_pool = std::make_unique<BufferQueuePool>(queues);
        return *m_pool;
    }
    std::unique_ptr<BufferQueuePool> m_pool;
    int StreamingSource() {
        int source = GenSources(1)[0];
        alSourcei(source, AL_SOURCE_TYPE, AL_STREAMING);
        return source;
    }
    // Encoded on the first call and kept until the program ends. Tasks get a bare pointer into
    // these bytes, so the static storage spares the tests from tracking their lifetime.
    static const std::vector<uint8_t>& OneSecond() {
        static const std::vector<uint8_t> data = EncodeOggSine({});
        return data;
    }
    // Source 0 stands for a new streaming source; a test that later detaches the source passes its
    // own id. The task belongs to the caller until Submit accepts it, and the data, passed as
    // pointer and size, must stay in place while the task may read it.
    DecodeTask* MemoryTask(BufferQueuePool& pool, int soundId, const std::vector<uint8_t>& data,
                           int source = 0) {
        DecodeVoiceSettings voice;
        voice.source = source != 0 ? source : StreamingSource();
        voice.soundId = soundId;
        // With a start of 0 Create queues no seek, so decoding begins at the first frame.
        voice.startPosition = 0.0;
        DecodeSoundSource sound;
        sound.data = data.data();
        sound.size = static_cast<int64_t>(data.size());
        return DecodeTask::Create(pool, voice, sound);
    }
    // A second of tone on a streaming source of its own, its task submitted to the manager.
    struct SubmittedTask {
        // Callers unpack this struct with structured bindings, which go by declaration order:
        // source, task, queue.
        int source = 0;
        DecodeTask* task = nullptr;
        BufferQueue* queue = nullptr;
    };
    SubmittedTask SubmitOneSecond(BufferQueuePool& pool, DecodeTaskManager& manager, int soundId) {
        SubmittedTask submitted;
        submitted.source = StreamingSource();
        submitted.task = MemoryTask(pool, soundId, OneSecond(), submitted.source);
        // Read before Submit hands the task over. The pool owns the queue, so the pointer stays
        // usable after the task is deleted.
        submitted.queue = submitted.task->GetQueue();
        // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(manager.Submit(submitted.task));
        return submitted;
    }
};

} // namespace

TEST_F(DecodeTaskTest, PooledQueuesGoBackWhenTheirLastReferenceGoesAndThePoolGrowsWhenAllAreInUse) {
    BufferQueuePool& pool = MakePool(BufferQueuePool::kInitialQueues);
    // The literal pins the constant, so a changed default shows up here; the loop of 65 below also
    // relies on it.
    EXPECT_EQ(pool.QueueCount(), 64);
    EXPECT_EQ(pool.FreeCount(), 64);

    BufferQueue* queue = pool.Take();
    // Take hands out a queue with a count of 0. The two AddRef calls stand in for the decoder and
    // the source, and chunks move only while both are there.
    queue->AddRef();
    EXPECT_EQ(queue->TakeFree(), nullptr) << "count 1: no chunk though both are free";
    queue->AddRef();
    StreamChunk* chunk = queue->TakeFree();
    ASSERT_NE(chunk, nullptr);
    // Marks the chunk as used, so that the later check for 0 proves it was reset on its way back.
    chunk->Advance(64);
    EXPECT_EQ(queue->Release(), 1);
    queue->PushFilled(chunk);
    EXPECT_EQ(queue->TakeFilled(), nullptr) << "count 1: the pushed chunk went back to the free FIFO";
    EXPECT_EQ(chunk->Used(), 0u);
    EXPECT_EQ(pool.FreeCount(), 63);
    EXPECT_EQ(queue->Release(), 0);
    EXPECT_EQ(pool.FreeCount(), 64) << "the last release gave the queue back";

    // 64 streams take every queue; the 65th gets a new one, and all 65 come back.
    std::vector<BufferQueue*> taken;
    for (int i = 0; i < 65; ++i) {
        taken.push_back(pool.Take());
        taken.back()->AddRef();
    }
    EXPECT_EQ(pool.QueueCount(), 65);
    EXPECT_EQ(pool.FreeCount(), 0);
    // The pool keeps the queue it grew by, so the free count ends at 65 and not at 64.
    for (BufferQueue* q : taken) q->Release();
    EXPECT_EQ(pool.FreeCount(), 65);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(DecodeTaskTest, ResizingThePoolNeverDeletesAQueueThatIsHeld) {
    BufferQueuePool& pool = MakePool(4);
    BufferQueue* held = nullptr;
    for (int i = 0; i < 4; ++i) {
        // These queues have had no reference, so there is no last Release to bring them back;
        // Return does it directly.
        BufferQueue* q = pool.Take();
        if (i == 3)
            held = q; // the last in the list: the first a shrink would delete
        else
            pool.Return(q);
    }
    held->AddRef();
    held->AddRef();
    // Three of the four queues are free and are deleted; the held one alone already meets the size
    // of 1.
    pool.Resize(1);
    EXPECT_EQ(pool.QueueCount(), 1) << "the free queues went, the held one stays";
    EXPECT_EQ(pool.FreeCount(), 0);
    EXPECT_EQ(alIsBuffer(held->Chunk(0).BufferId()), 1) << "the held queue's buffers live";
    StreamChunk* chunk = held->TakeFree();
    EXPECT_NE(chunk, nullptr);
    held->ReturnFree(chunk);
    // Nothing is free, so Take adds a second queue. It gets no reference here and counts as out
    // for the rest of the test.
    EXPECT_NE(pool.Take(), held) << "a held queue is not handed out again";
    EXPECT_EQ(pool.QueueCount(), 2);
    // Growing from 2 to 3 adds one queue, and that is the one free queue.
    pool.Resize(3);
    EXPECT_EQ(pool.QueueCount(), 3);
    EXPECT_EQ(pool.FreeCount(), 1) << "the queue taken above and the held one are not free";
    held->Release();
    held->Release();
    EXPECT_EQ(pool.FreeCount(), 2);
    // A negative size acts like 0: both free queues are deleted, and 3 - 2 leaves the one that is
    // out.
    pool.Resize(-5);
    EXPECT_EQ(pool.QueueCount(), 1) << "the queue taken without a reference is still out";
}

TEST_F(DecodeTaskTest, CreateAttachesTheQueueAndQueuesLoopSettingsThenTheStartingSeek) {
    // A start of -1 falls back to the track position, the other starts are taken as they are, and
    // a seek is queued when the result is above 0. So -1 with a track position of 2.5 seeks to
    // 2.5, while -0.5 is no fallback and seeks nowhere.
    struct Case {
        const char* what;
        double startPosition;
        double trackPosition;
        bool seeks;
        double seekTo;
    };
    const Case cases[] = {
        {"start -1 with a track position", -1.0, 2.5, true, 2.5},
        {"an explicit start", 1.5, 2.5, true, 1.5},
        {"start 0", 0.0, 2.5, false, 0.0},
        {"start -1 without a track position", -1.0, 0.0, false, 0.0},
        {"start -0.5", -0.5, 2.5, false, 0.0},
    };
    BufferQueuePool& pool = MakePool(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int source = StreamingSource();
        // The last three numbers are the start position, the loop start and the loop end, as the
        // expected commands below show.
        DecodeVoiceSettings voice{source, 400007, true, c.startPosition, 0.25, 0.75};
        DecodeSoundSource sound;
        sound.data = OneSecond().data();
        sound.size = static_cast<int64_t>(OneSecond().size());
        sound.trackPosition = c.trackPosition;
        sound.name = "music";
        DecodeTask* task = DecodeTask::Create(pool, voice, sound);
        EXPECT_EQ(task->GetSoundId(), 400007);
        EXPECT_EQ(task->GetState(), DecodeTask_Created);
        BufferQueue* queue = task->GetQueue();
        EXPECT_EQ(queue->RefCount(), 2) << "the task's reference and the source's";
        EXPECT_EQ(Source(source)->bufferQueue, queue);
        // The second chunk is checked, which shows that naming does not stop at the first buffer.
        EXPECT_EQ(std::string(Buffer(queue->Chunk(1).BufferId())->name.data()), "music");

        // Comparing whole deques checks the order too: the loop range is set before the seek is
        // carried out.
        std::deque<DecodeCommand> expected = {{DecodeCommand_Loop, 1},
                                              DecodeCommand::Seconds(DecodeCommand_LoopStart, 0.25),
                                              DecodeCommand::Seconds(DecodeCommand_LoopEnd, 0.75)};
        if (c.seeks) expected.push_back(DecodeCommand::Seconds(DecodeCommand_Seek, c.seekTo));
        EXPECT_EQ(task->GetCommands(), expected);
        delete task;
        EXPECT_EQ(queue->RefCount(), 1);
        SetSourcePointer(source, SOURCE_BUFFER_QUEUE, nullptr); // the source lets go
        EXPECT_EQ(pool.FreeCount(), 2) << "both references gone: the queue is back";
    }
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(DecodeTaskTest, SubmitPicksTheLeastLoadedWorkerAndTheEarlierOneOnATie) {
    // The sources keep their references until TearDown, so queues are not reused between cases: 1
    // + 8 + 4 + 11 tasks and the final one make 25, and the pool grows past 16.
    BufferQueuePool& pool = MakePool(16);
    struct Case {
        std::vector<int> loads;
        int chosen;
    };
    // In the second case workers 1 and 2 tie at a load of 1 and the earlier wins; in the fourth, 1
    // and 3 tie at 2 and 1 is chosen.
    const Case cases[] = {{{0, 0, 0, 0}, 0}, {{2, 1, 1, 3}, 1}, {{1, 1, 1, 0}, 3}, {{3, 2, 3, 2}, 1}};
    int soundId = 1;
    for (const Case& c : cases) {
        DecodeTaskManager manager(0);
        ASSERT_EQ(manager.WorkerCount(), 4);
        for (int w = 0; w < 4; ++w) {
            for (int n = 0; n < c.loads[static_cast<size_t>(w)]; ++n) {
                // AddIncoming goes round Submit's choice, so the loads are exactly those of the
                // case.
                manager.Worker(w)->AddIncoming(MemoryTask(pool, soundId++, OneSecond()));
            }
        }
        ASSERT_TRUE(manager.Submit(MemoryTask(pool, soundId++, OneSecond())));
        for (int w = 0; w < 4; ++w) {
            size_t expected = static_cast<size_t>(c.loads[static_cast<size_t>(w)]) + (w == c.chosen ? 1 : 0);
            EXPECT_EQ(manager.Worker(w)->Load(), expected) << "worker " << w;
        }
    }
    // Without workers nothing takes the task: it stays the caller's.
    DecodeTaskManager manager(0);
    manager.StopWorkers();
    DecodeTask* task = MemoryTask(pool, 99, OneSecond());
    EXPECT_FALSE(manager.Submit(task));
    delete task;
}

TEST_F(DecodeTaskTest, MessagesReachTheTaskOfTheirSoundAndOthersAreReportedAndDropped) {
    BufferQueuePool& pool = MakePool(4);
    DecodeTaskManager manager(0);
    std::vector<uint8_t> garbage(512, 0x33);
    DecodeTask* playing = MemoryTask(pool, 400001, OneSecond());
    DecodeTask* failing = MemoryTask(pool, 400002, garbage);
    ASSERT_TRUE(manager.Submit(playing));
    ASSERT_TRUE(manager.Submit(failing));
    // The two tasks went to different workers, as the second found the first one loaded. A single
    // inline step runs both, opening one stream and failing on the other.
    manager.StepInline();
    EXPECT_EQ(playing->GetState(), DecodeTask_Decoding);
    EXPECT_EQ(failing->GetState(), DecodeTask_Failed);
    EXPECT_EQ(failing->GetError(), "Bitstream/page/packet is not Vorbis data.\n");

    // The failed task has not been collected, so its id is still known and gives a warning; 400009
    // was never submitted and gives an error.
    manager.PostMessage(400002, DecodeCommand_Loop, 1);
    manager.PostMessage(400009, DecodeCommand_Loop, 1);
    // TakeLines also empties the log, so the last check of this test sees only lines written after
    // this one.
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{
                  {QxALLog_Warning,
                   "Warning: Message for sound with id 400002 was rejected as it has finished and is "
                   "waiting to deinitialise\n"},
                  {QxALLog_Error, "Error: Could not find decoding task for sound with id 400009\n"}}));

    manager.PostMessage(400001, DecodeCommand::Seconds(DecodeCommand_LoopEnd, 0.5));
    manager.PostMessage(400001, DecodeCommand_Loop, 0x101); // only the low byte counts
    // PostMessage only queues the commands; the step applies them. A loop end of 0.5 s at 44100 Hz
    // is frame 22050.
    manager.StepInline();
    EXPECT_EQ(playing->GetStream()->GetLoopEnd(), 22050);
    EXPECT_TRUE(playing->GetStream()->GetLoop());

    std::vector<DecodeTask*> finished;
    // Failed tasks are handed over like finished ones, and the caller then owns them. The task
    // still decoding stays with the manager.
    manager.CollectFinished(&finished);
    EXPECT_EQ(finished, std::vector<DecodeTask*>{failing});
    for (DecodeTask* task : finished) delete task;
    EXPECT_TRUE(QxALRecordingHost::TakeLines().empty());
}

TEST_F(DecodeTaskTest, ATaskFillsChunksThatPlayTheWholeSoundThenClosesOnCommandAndGivesItsQueueBack) {
    BufferQueuePool& pool = MakePool(2);
    DecodeTaskManager manager(0);
    auto [source, task, queue] = SubmitOneSecond(pool, manager, 400003);

    // No thread decodes here, so the lambda is what makes progress; without it the queue would get
    // no chunks.
    std::vector<int16_t> played = DrainStream(queue, 44100, [&] { manager.StepInline(); });
    EXPECT_EQ(played, ReferenceDecode(OneSecond()));
    EXPECT_EQ(task->GetState(), DecodeTask_Decoding) << "an ended stream waits for its source to let go";

    manager.PostMessage(400003, DecodeCommand_Close, 1);
    manager.StepInline();
    EXPECT_EQ(task->GetState(), DecodeTask_Finished);
    std::vector<DecodeTask*> finished;
    manager.CollectFinished(&finished);
    ASSERT_EQ(finished, std::vector<DecodeTask*>{task});
    delete task;
    EXPECT_EQ(pool.FreeCount(), 1) << "the source still holds the queue";
    SetSourcePointer(source, SOURCE_BUFFER_QUEUE, nullptr); // the source lets go
    EXPECT_EQ(pool.FreeCount(), 2);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(DecodeTaskTest, ATaskWhoseSourceLetGoClosesItsStreamAndFinishes) {
    BufferQueuePool& pool = MakePool(1);
    DecodeTaskManager manager(0);
    int source = StreamingSource();
    DecodeTask* task = MemoryTask(pool, 400004, OneSecond(), source);
    ASSERT_TRUE(manager.Submit(task));
    manager.StepInline();
    EXPECT_EQ(task->GetState(), DecodeTask_Decoding);
    // This brings the count down to 1. The next step finds the task alone with its queue and ends
    // it, with no Close command posted.
    SetSourcePointer(source, SOURCE_BUFFER_QUEUE, nullptr); // the source lets go
    manager.StepInline();
    EXPECT_EQ(task->GetState(), DecodeTask_Finished);
    EXPECT_EQ(task->GetStream()->GetState(), Stream_Closed);
    std::vector<DecodeTask*> finished;
    manager.CollectFinished(&finished);
    for (DecodeTask* t : finished) delete t;
    EXPECT_EQ(pool.FreeCount(), 1);
}

TEST_F(DecodeTaskTest, TheQueueHasMoreToComeUntilTheStreamEndsAgainAfterASeekBackAndNotOnceClosed) {
    BufferQueuePool& pool = MakePool(1);
    DecodeTaskManager manager(0);
    auto [source, task, queue] = SubmitOneSecond(pool, manager, 400005);
    EXPECT_TRUE(queue->MoreToCome()) << "nothing decoded yet, but the decoder holds the queue";

    std::vector<int16_t> played = DrainStream(queue, 44100, [&] { manager.StepInline(); });
    ASSERT_EQ(played, ReferenceDecode(OneSecond()));
    // One step beyond the drain, so that the decoder has run again after the last chunk was taken.
    manager.StepInline();
    EXPECT_FALSE(queue->MoreToCome()) << "the stream ended and its last chunk was taken";

    manager.PostMessage(400005, DecodeCommand::Seconds(DecodeCommand_Seek, 0.5));
    manager.StepInline();
    EXPECT_TRUE(queue->MoreToCome()) << "the seek took the stream back before its end";
    // A seek to 0.5 s leaves 44100 - 22050 = 22050 frames to the end.
    played = DrainStream(queue, 22050, [&] { manager.StepInline(); });
    manager.StepInline();
    EXPECT_FALSE(queue->MoreToCome());

    manager.PostMessage(400005, DecodeCommand::Seconds(DecodeCommand_Seek, 0.0));
    manager.StepInline();
    ASSERT_TRUE(queue->MoreToCome());
    manager.PostMessage(400005, DecodeCommand_Close, 1);
    manager.StepInline();
    EXPECT_EQ(task->GetState(), DecodeTask_Finished);
    // Chunks filled by the step after the seek would still count as more to come; with them
    // dropped, the closed stream alone decides the answer.
    queue->DropFilled();
    EXPECT_FALSE(queue->MoreToCome()) << "a closed stream sends nothing more";
    std::vector<DecodeTask*> finished;
    manager.CollectFinished(&finished);
    for (DecodeTask* t : finished) delete t;
}

TEST_F(DecodeTaskTest, AQueueWhoseDecoderLetGoHasNothingMoreToComeAndAPooledQueueStartsWithoutAnEndMark) {
    BufferQueuePool& pool = MakePool(1);
    DecodeTaskManager manager(0);
    auto [source, task, queue] = SubmitOneSecond(pool, manager, 400006);
    manager.StepInline();
    ASSERT_TRUE(queue->MoreToCome());
    queue->DropFilled();
    EXPECT_TRUE(queue->MoreToCome()) << "the stream has not ended";
    // The workers stop, destroying the task mid-stream: only the source holds the queue.
    manager.StopWorkers();
    // The task pointer is dead from here on, but the queue lives in the pool and can still be
    // asked.
    EXPECT_EQ(queue->RefCount(), 1);
    EXPECT_FALSE(queue->MoreToCome());

    // Set by hand so that the queue goes back to the pool carrying a mark, which the next Take has
    // to clear.
    queue->MarkEnded();
    SetSourcePointer(source, SOURCE_BUFFER_QUEUE, nullptr); // the queue goes back to its pool
    ASSERT_EQ(pool.FreeCount(), 1);
    BufferQueue* again = pool.Take();
    ASSERT_EQ(again, queue);
    // Two references are needed, since with a count of 1 MoreToCome is false whatever the end mark
    // says.
    again->AddRef();
    again->AddRef();
    EXPECT_TRUE(again->MoreToCome()) << "a queue from the pool carries no end mark of its last stream";
    again->Release();
    EXPECT_EQ(again->Release(), 0);
    EXPECT_EQ(pool.FreeCount(), 1);
}
