/*
 * Checks the single global audio engine and the parts it owns: the queue pool, the decode workers,
 * the sync groups and the debug signal. Tests change it through free functions and read the
 * outcome from its members or through accessors. Without an engine the accessors tried here answer
 * with null, zero, false or -1. Because the engine is global, the fixture destroys it after each
 * test, before the base fixture is torn down.
 */
#include <gtest/gtest.h>

#include <vector>

#include "QxAL/src/AudioEngine.h"
#include "support/QxALHost.h"

namespace {

class AudioEngineTest : public QxALHostTest {
protected:
    void TearDown() override {
        AudioEngine_Destroy();
        QxALHostTest::TearDown();
    }
};

// Values count up from first, so the last element tells which block was written: a 2 by 3 block
// from 10 ends in 15.
void FillBlock(AudioBuffer* block, int width, int height, float first) {
    block->Resize(width, height);
    for (int i = 0; i < width * height; ++i) block->GetData()[i] = first + static_cast<float>(i);
}

} // namespace

TEST_F(AudioEngineTest, CreatingTwiceGivesTheSameEngineUntouchedAndNothingAnswersWithoutOne) {
    EXPECT_EQ(AudioEngine_Get(), nullptr);
    EXPECT_EQ(AudioEngine_GetNumVoices(), 0);
    EXPECT_EQ(AudioEngine_AcquireBufferQueue(), nullptr);
    EXPECT_EQ(AudioEngine_CreateSyncGroup(false), -1);
    // The result is dereferenced unchecked: even with no engine the call must return a pointer to
    // an empty slot, not a null pointer.
    EXPECT_EQ(*AudioEngine_GetSyncGroupSlot(0), nullptr);
    EXPECT_EQ(AudioEngine_AcquireDebugSignal(), nullptr);
    EXPECT_FALSE(AudioEngine_IsSuspended());

    AudioEngine* engine = AudioEngine_Create();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(AudioEngine_GetNumVoices(), 128);
    EXPECT_EQ(engine->bufferQueues->QueueCount(), 64);
    EXPECT_EQ(engine->decoder->WorkerCount(), 4);
    EXPECT_FALSE(AudioEngine_IsSuspended());
    EXPECT_FALSE(AudioEngine_GetDebugMode());

    // These settings move away from the defaults, so a second create that reset anything would
    // show.
    AudioEngine_SetNumVoices(16);
    AudioEngine_SetDebugMode(true);
    EXPECT_EQ(AudioEngine_CreateSyncGroup(true), 0);
    EXPECT_EQ(AudioEngine_Create(), engine);
    EXPECT_EQ(AudioEngine_GetNumVoices(), 16);
    EXPECT_TRUE(AudioEngine_GetDebugMode());
    EXPECT_EQ(engine->syncGroups.size(), 1u);
    EXPECT_EQ(engine->bufferQueues->QueueCount(), 16);

    AudioEngine_Destroy();
    EXPECT_EQ(AudioEngine_Get(), nullptr);
    EXPECT_EQ(QxALRecordingHost::LiveMutexes(), 1) << "only the context's lock is left";
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0);
}

// Up to 32 voices there is one queue for each. Above that there are half as many as voices but no
// fewer than 32: 63 gives 32 and 256 gives 128. Zero or less gives none, though the voice count
// still reads back as it was set.
TEST_F(AudioEngineTest, TheVoiceCountSizesTheQueuePool) {
    struct Case {
        int32_t voices;
        int queues;
    };
    const Case cases[] = {{64, 32}, {128, 64}, {40, 32},   {16, 16}, {63, 32}, {33, 32},
                          {32, 32}, {65, 32},  {256, 128}, {1, 1},   {0, 0},   {-4, 0}};
    AudioEngine* engine = AudioEngine_Create();
    for (const Case& c : cases) {
        AudioEngine_SetNumVoices(c.voices);
        EXPECT_EQ(engine->bufferQueues->QueueCount(), c.queues) << c.voices;
        EXPECT_EQ(engine->bufferQueues->FreeCount(), c.queues) << c.voices;
        EXPECT_EQ(AudioEngine_GetNumVoices(), c.voices);
        EXPECT_EQ(engine->decoder->WorkerCount(), 4) << "the workers are back";
    }
    // Without any free queue a stream still gets one.
    BufferQueue* queue = AudioEngine_AcquireBufferQueue();
    ASSERT_NE(queue, nullptr);
    // Taking and dropping one reference sends the extra queue to the free list, which goes from 0
    // to 1.
    queue->AddRef();
    queue->Release();
    EXPECT_EQ(engine->bufferQueues->FreeCount(), 1);
}

TEST_F(AudioEngineTest, SyncGroupHandlesAreReusedAndInvalidOnesNameAnEmptySlot) {
    AudioEngine_Create();
    EXPECT_EQ(AudioEngine_CreateSyncGroup(false), 0);
    EXPECT_EQ(AudioEngine_CreateSyncGroup(true), 1);
    EXPECT_EQ(AudioEngine_CreateSyncGroup(false), 2);
    ASSERT_NE(*AudioEngine_GetSyncGroupSlot(1), nullptr);
    EXPECT_TRUE((*AudioEngine_GetSyncGroupSlot(1))->IsLooping());
    EXPECT_EQ((*AudioEngine_GetSyncGroupSlot(1))->GetState(), SyncGroup_Stopped);

    AudioEngine_FreeSyncGroup(1);
    EXPECT_EQ(*AudioEngine_GetSyncGroupSlot(1), nullptr);
    // The reused handle gets a fresh group: the freed one looped and this one does not.
    EXPECT_EQ(AudioEngine_CreateSyncGroup(false), 1);
    EXPECT_FALSE((*AudioEngine_GetSyncGroupSlot(1))->IsLooping());

    for (int32_t handle : {-1, 3, 1000, INT32_MIN}) {
        AudioEngine_FreeSyncGroup(handle);
        EXPECT_EQ(*AudioEngine_GetSyncGroupSlot(handle), nullptr) << handle;
    }
    AudioEngine_FreeSyncGroup(2);
    // The slot is already empty, so the second free must do nothing.
    AudioEngine_FreeSyncGroup(2);
    const std::vector<SyncGroup*>* groups = AudioEngine_GetSyncGroups();
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->size(), 3u) << "the table never shrinks";
    EXPECT_NE((*groups)[0], nullptr);
    EXPECT_NE((*groups)[1], nullptr);
    EXPECT_EQ((*groups)[2], nullptr);
    // Slot 2 is null at this point, and the update has to pass over it.
    AudioEngine_UpdateSyncGroups();
    EXPECT_EQ(AudioEngine_CreateSyncGroup(false), 2);
}

TEST_F(AudioEngineTest, TheDebugSignalGivesTheLastWholeBlockAndNeverSwapsWhileItIsHeld) {
    AudioEngine_Create();
    AudioBuffer block;
    FillBlock(&block, 2, 3, 10.0f);
    AudioEngine_WriteDebugSignal(block);

    const AudioBuffer* held = AudioEngine_AcquireDebugSignal();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(AudioEngine_AcquireDebugSignal(), held) << "acquired twice: the same buffer";
    ASSERT_EQ(held->GetWidth(), 2);
    ASSERT_EQ(held->GetHeight(), 3);
    EXPECT_EQ(held->Get(1, 2), 15.0f);

    // While it is held the writer keeps writing the other buffer, whatever its size.
    FillBlock(&block, 1, 4, 100.0f);
    AudioEngine_WriteDebugSignal(block);
    FillBlock(&block, 2, 2, 200.0f);
    AudioEngine_WriteDebugSignal(block);
    EXPECT_EQ(held->GetWidth(), 2);
    EXPECT_EQ(held->Get(1, 2), 15.0f) << "the held block is untouched";
    EXPECT_EQ(AudioEngine_AcquireDebugSignal(), held);

    // The signal was acquired three times by now, yet one release is enough for the next block to
    // swap in, so holding it is not counted.
    AudioEngine_ReleaseDebugSignal();
    FillBlock(&block, 2, 2, 300.0f);
    AudioEngine_WriteDebugSignal(block);
    const AudioBuffer* latest = AudioEngine_AcquireDebugSignal();
    EXPECT_NE(latest, held) << "released: the next block swapped";
    EXPECT_EQ(latest->Get(1, 1), 303.0f);
    AudioEngine_ReleaseDebugSignal();
}
