/*
 * Checks how buffers take, describe and release sample data, and how stream chunks pass between a
 * decoder and a source. Data reaches a buffer through alBufferData, which keeps the caller's
 * pointer, or through a StreamChunk whose format, used bytes and position map go to
 * BufferDataFromChunk. Results are judged by the latched error, the fields of the buffer record
 * and the number of host blocks still live. Reading the error clears it, so a test reads it before
 * it provokes a different one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "QxAL/src/BufferQueue.h"
#include "support/QxALHost.h"

using namespace QxOpenAL;

namespace {

class QxOpenALBufferTest : public QxALHostTest {};

// One alBufferData call and its outcome; frames is compared only when no error is expected.
struct DataCase {
    const char* what;
    int format;
    int size;
    int expectedError;
    uint32_t frames;
};

} // namespace

TEST_F(QxOpenALBufferTest, BufferDataTakesWholeFramesOfAKnownFormatAndLeavesTheBufferAloneOtherwise) {
    // The frame count is size / (channels * bytes per sample): 8 bytes of STEREO16 are 8 / (2 * 2)
    // = 2 frames, and 24 bytes of STEREO_FLOAT32 are 24 / (2 * 4) = 3. Three bytes of MONO16 would
    // be a frame and a half, so they are refused.
    const DataCase cases[] = {
        {"3 bytes of MONO16", AL_FORMAT_MONO16, 3, AL_INVALID_VALUE, 0},
        {"unknown format", 0x1234, 8, AL_INVALID_ENUM, 0},
        {"a 5.1 format is stored by no call", AL_FORMAT_51CHN16, 12, AL_INVALID_ENUM, 0},
        {"size 0", AL_FORMAT_MONO8, 0, AL_INVALID_VALUE, 0},
        {"negative size", AL_FORMAT_MONO8, -4, AL_INVALID_VALUE, 0},
        {"8 bytes of STEREO16", AL_FORMAT_STEREO16, 8, AL_NO_ERROR, 2},
        {"1 byte of MONO8", AL_FORMAT_MONO8, 1, AL_NO_ERROR, 1},
        {"32 bytes of STEREO_DOUBLE", AL_FORMAT_STEREO_DOUBLE_EXT, 32, AL_NO_ERROR, 2},
        {"24 bytes of STEREO_FLOAT32", AL_FORMAT_STEREO_FLOAT32, 24, AL_NO_ERROR, 3},
        {"6 bytes of STEREO8", AL_FORMAT_STEREO8, 6, AL_NO_ERROR, 3},
    };
    std::vector<uint8_t> samples(64, 7);
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new buffer for each case, so that after a refusal the record can be compared with its
        // empty state.
        int id = GenBuffers(1)[0];
        alBufferData(id, c.format, samples.data(), c.size, 22050);
        EXPECT_EQ(alGetError(), c.expectedError);
        const ALbuffer* buffer = Buffer(id);
        if (c.expectedError != AL_NO_ERROR) {
            EXPECT_EQ(buffer->data, nullptr);
            EXPECT_EQ(buffer->size, 0);
            EXPECT_EQ(buffer->format, 0);
            EXPECT_EQ(buffer->frameCount, 0u);
            continue;
        }
        // The buffer points at the caller's samples instead of copying them, so the caller must
        // keep them alive while the buffer uses them.
        EXPECT_EQ(buffer->data, samples.data());
        EXPECT_EQ(buffer->size, c.size);
        EXPECT_EQ(buffer->frequency, 22050);
        EXPECT_EQ(buffer->frameCount, c.frames);
        // Accepted data sets the loop to span all frames, from 0 to the frame count.
        EXPECT_EQ(buffer->loopStart, 0u);
        EXPECT_EQ(buffer->loopEnd, c.frames);
    }
    // The id itself: zero or one that no buffer has.
    for (int id : {0, 9999}) {
        alBufferData(id, AL_FORMAT_MONO8, samples.data(), 4, 100);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << id;
    }
}

TEST_F(QxOpenALBufferTest, BufferQueriesGiveBitsChannelsFrequencyAndSizeAndRefuseWhatTheyCannotAnswer) {
    struct Case {
        int format;
        int size;
        int bits;
        int channels;
    };
    const Case cases[] = {
        {AL_FORMAT_STEREO_DOUBLE_EXT, 32, 64, 2},
        {AL_FORMAT_MONO8, 4, 8, 1},
        {AL_FORMAT_STEREO16, 8, 16, 2},
        {AL_FORMAT_MONO_FLOAT32, 8, 32, 1},
    };
    std::vector<uint8_t> samples(32);
    for (const Case& c : cases) {
        int id = GenBuffers(1)[0];
        alBufferData(id, c.format, samples.data(), c.size, 48000);
        // A query that wrote nothing would leave -1 behind and fail the comparison.
        int bits = -1, channels = -1, frequency = -1, size = -1;
        alGetBufferi(id, AL_BITS, &bits);
        alGetBufferi(id, AL_CHANNELS, &channels);
        alGetBufferi(id, AL_FREQUENCY, &frequency);
        alGetBufferi(id, AL_SIZE, &size);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        // Bits are counted per sample of one channel: a STEREO_DOUBLE sample is 8 bytes and so
        // gives 64, not 128.
        EXPECT_EQ(bits, c.bits) << std::hex << c.format;
        EXPECT_EQ(channels, c.channels) << std::hex << c.format;
        EXPECT_EQ(frequency, 48000);
        EXPECT_EQ(size, c.size);
    }
    int empty = GenBuffers(1)[0];
    int value = -1;
    alGetBufferi(empty, AL_BITS, &value);
    EXPECT_EQ(value, 0) << "a buffer without a format has no sample size";

    // Each refusal has its own error: a null result pointer is an invalid value, an unknown id an
    // invalid name, and a parameter that buffers do not answer an invalid enum.
    alGetBufferi(empty, AL_SIZE, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetBufferi(4242, AL_SIZE, &value);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alGetBufferi(empty, AL_GAIN, &value);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(alIsBuffer(empty), 1);
    EXPECT_EQ(alIsBuffer(0), 0);
    EXPECT_EQ(alIsBuffer(4242), 0);
}

TEST_F(QxOpenALBufferTest, FormatColumnsAndTheLookupByChannelsAndBytes) {
    struct Row {
        int format;
        int channels;
        int bytes;
    };
    const Row rows[] = {
        {AL_FORMAT_MONO8, 1, 1},
        {AL_FORMAT_MONO16, 1, 2},
        {AL_FORMAT_STEREO8, 2, 1},
        {AL_FORMAT_STEREO16, 2, 2},
        {AL_FORMAT_MONO_FLOAT32, 1, 4},
        {AL_FORMAT_STEREO_FLOAT32, 2, 4},
        {AL_FORMAT_MONO_DOUBLE_EXT, 1, 8},
        {AL_FORMAT_STEREO_DOUBLE_EXT, 2, 8},
        {AL_FORMAT_QUAD8_LOKI, 4, 1},
        {AL_FORMAT_QUAD16_LOKI, 4, 2},
        {AL_FORMAT_QUAD8, 4, 1},
        {AL_FORMAT_QUAD16, 4, 2},
        {AL_FORMAT_QUAD32, 4, 4},
        {AL_FORMAT_51CHN8, 6, 1},
        {AL_FORMAT_51CHN16, 6, 2},
        {AL_FORMAT_51CHN32, 6, 4},
        {AL_FORMAT_61CHN8, 7, 1},
        {AL_FORMAT_61CHN16, 7, 2},
        {AL_FORMAT_61CHN32, 7, 4},
        {AL_FORMAT_71CHN8, 8, 1},
        {AL_FORMAT_71CHN16, 8, 2},
        {AL_FORMAT_71CHN32, 8, 4},
        {0x1234, 0, 0},
        {-1, 0, 0},
    };
    // An unknown format yields 0 in both columns, whereas the reverse lookup reports a missing
    // pair as -1.
    for (const Row& row : rows) {
        EXPECT_EQ(FormatChannels(row.format), row.channels) << std::hex << row.format;
        EXPECT_EQ(FormatBytes(row.format), row.bytes) << std::hex << row.format;
        // Every pair the table holds maps back to a format with the same columns.
        if (row.channels != 0) {
            // The columns are compared, not the format, because a pair can belong to two formats:
            // AL_FORMAT_QUAD8_LOKI and AL_FORMAT_QUAD8 are both 4 channels of 1 byte, and the
            // lookup can return only one.
            int found = LookupFormat(row.channels, row.bytes);
            EXPECT_EQ(FormatChannels(found), row.channels);
            EXPECT_EQ(FormatBytes(found), row.bytes);
        }
    }
    // (2, 2) and (1, 1) hash alike and still differ.
    EXPECT_EQ(LookupFormat(2, 2), AL_FORMAT_STEREO16);
    EXPECT_EQ(LookupFormat(1, 1), AL_FORMAT_MONO8);
    EXPECT_EQ(LookupFormat(4, 1), AL_FORMAT_QUAD8);
    EXPECT_EQ(LookupFormat(2, 8), AL_FORMAT_STEREO_DOUBLE_EXT);
    // 8 channels and 8 bytes both occur in the table but not in one row, so a lookup must match
    // the two together.
    for (auto [channels, bytes] : {std::pair{3, 2}, {8, 8}, {2, 3}, {0, 0}, {-1, 2}}) {
        EXPECT_EQ(LookupFormat(channels, bytes), -1) << channels << " x " << bytes;
    }
}

TEST_F(QxOpenALBufferTest, LoopPointsInSecondsStayInsideTheDataAndTheStartBelowTheEnd) {
    struct Case {
        const char* what;
        uint32_t start, end; // before
        bool setsEnd;
        double seconds;
        uint32_t expectedStart, expectedEnd;
    };
    // 100 frames at 10 Hz: one second is 10 frames.
    const double huge = 1e30;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Seconds times the rate, with the fraction dropped, give the frame: 2.59 s is 25.9 and
    // becomes 25. The loop may not become empty, so with a start of 20 an end of 1 s, frame 10, is
    // raised to 21, and a start of 9 s against an end of 50 is lowered to 49. A stored end of 0
    // counts as the frame count when a start is set, and itself stays 0.
    const Case cases[] = {
        {"end 0 is the end of the data", 0, 40, true, 0.0, 0, 100},
        {"end 5 s", 0, 100, true, 5.0, 0, 50},
        {"end before the start becomes start + 1", 20, 100, true, 1.0, 20, 21},
        {"end 1e30 s is the frame count", 0, 50, true, huge, 0, 100},
        {"end of a truncated 2.59 s", 0, 100, true, 2.59, 0, 25},
        {"start 2 s", 0, 100, false, 2.0, 20, 100},
        {"start at the end becomes end - 1", 0, 50, false, 5.0, 49, 50},
        {"start past the end becomes end - 1", 0, 50, false, 9.0, 49, 50},
        {"start against an end of 0 uses the frame count", 0, 0, false, 9.95, 99, 0},
        {"start 1e30 s", 0, 100, false, huge, 99, 100},
        {"negative start is 0", 30, 100, false, -5.0, 0, 100},
        {"NaN start is 0", 30, 100, false, nan, 0, 100},
    };
    std::vector<uint8_t> samples(100);
    int id = GenBuffers(1)[0];
    alBufferData(id, AL_FORMAT_MONO8, samples.data(), 100, 10);
    ALbuffer* buffer = Buffer(id);
    for (const Case& c : cases) {
        // The fields are written directly because the setters would adjust them: an end of 0 set
        // in seconds would be stored as 100.
        buffer->loopStart = c.start;
        buffer->loopEnd = c.end;
        if (c.setsEnd) {
            SetLoopEndSeconds(buffer, c.seconds);
        } else {
            SetLoopStartSeconds(buffer, c.seconds);
        }
        EXPECT_EQ(buffer->loopStart, c.expectedStart) << c.what;
        EXPECT_EQ(buffer->loopEnd, c.expectedEnd) << c.what;
    }
    buffer->loopStart = 10;
    buffer->loopEnd = 35;
    EXPECT_EQ(LoopLength(buffer), 25u);
}

TEST_F(QxOpenALBufferTest, AChunkFormatWithoutARowIsLoggedAndStaysUnset) {
    uint8_t block[64];
    StreamChunk chunk;
    chunk.Init(block, sizeof(block), 5);
    EXPECT_EQ(chunk.Format(), -1);
    // No format has 3 channels of 3 bytes. The frequency is stored even so, and only the format
    // stays at -1.
    chunk.SetFormat(44100, 3, 3);
    EXPECT_EQ(chunk.Format(), -1);
    EXPECT_EQ(chunk.Frequency(), 44100);
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{QxALLog_Error, "Error: Failed to set buffer format\n"}}));
    chunk.SetFormat(22050, 2, 2);
    EXPECT_EQ(chunk.Format(), AL_FORMAT_STEREO16);
    EXPECT_TRUE(QxALRecordingHost::TakeLines().empty());

    // The free space and the write pointer both follow from the used count: 64 - 12 leaves 52
    // bytes, and writing goes on at offset 12.
    chunk.Advance(12);
    chunk.AddPosition(0, 500);
    EXPECT_EQ(chunk.Used(), 12u);
    EXPECT_EQ(chunk.Free(), 52u);
    EXPECT_EQ(chunk.WritePointer(), block + 12);
    chunk.Reset();
    EXPECT_EQ(chunk.Used(), 0u);
    EXPECT_TRUE(chunk.PositionMap().empty());
    EXPECT_EQ(chunk.Format(), AL_FORMAT_STEREO16) << "a reset keeps the format";
}

TEST_F(QxOpenALBufferTest, BufferDataFromChunkTakesWholeMonoOrStereoFramesAndThePositionMap) {
    int id = GenBuffers(1)[0];
    uint8_t block[64] = {};
    StreamChunk chunk;
    chunk.Init(block, sizeof(block), id);
    // Only counts bytes as used; what the block contains plays no part in these checks.
    chunk.Advance(8);
    BufferDataFromChunk(chunk);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM) << "format still -1";

    chunk.SetFormat(8000, 2, 2);
    // Drops the 8 used bytes but keeps the format just set, so the next refusal can only come from
    // the empty chunk.
    chunk.Reset();
    BufferDataFromChunk(chunk);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "nothing used";
    // A STEREO16 frame is 4 bytes, so 6 bytes end in mid-frame. The 10 added further down bring
    // the chunk to 16 bytes, which are 4 whole frames.
    chunk.Advance(6);
    BufferDataFromChunk(chunk);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "a frame and a half";
    EXPECT_EQ(Buffer(id)->data, nullptr);

    chunk.Advance(10);
    chunk.AddPosition(0, 1000);
    BufferDataFromChunk(chunk);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(Buffer(id)->frameCount, 4u);
    EXPECT_EQ(Buffer(id)->data, block);
    ASSERT_NE(Buffer(id)->positionMap, nullptr);
    EXPECT_EQ(Buffer(id)->positionMap->at(0).second, 1000);

    StreamChunk quad;
    // The id is the one that just worked and 16 bytes are two whole frames, which leaves the four
    // channels as the only reason to refuse.
    quad.Init(block, sizeof(block), id);
    quad.SetFormat(8000, 4, 2);
    quad.Advance(16);
    BufferDataFromChunk(quad);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM) << "four channels are stored by no chunk";

    StreamChunk orphan;
    orphan.Init(block, sizeof(block), 777);
    orphan.SetFormat(8000, 1, 2);
    orphan.Advance(4);
    BufferDataFromChunk(orphan);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "no buffer 777";
}

TEST_F(QxOpenALBufferTest, ABufferThatOwnsItsDataFreesItOnceThroughTheHostAndOneThatDoesNotLeavesIt) {
    std::vector<int> ids = GenBuffers(2);
    // Allocated through the recording host, so that its count of live blocks shows when the buffer
    // frees it.
    void* owned = QxALRecordingHost::Allocator().Allocate(16);
    std::vector<uint8_t> borrowed(16, 0x5A);
    alBufferData(ids[0], AL_FORMAT_STEREO16, owned, 16, 100);
    // Has to follow alBufferData, since new data at a different address clears the ownership
    // again.
    SetBufferOwnsData(ids[0]);
    alBufferData(ids[1], AL_FORMAT_STEREO16, borrowed.data(), 16, 100);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 1);

    // Deleting one id twice in the same call, and again later, frees once (ASan sees a second free).
    const int twice[] = {ids[0], ids[0]};
    alDeleteBuffers(2, twice);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0);
    // An id that is already gone is skipped without an error; one latched here would still be seen
    // by the check after the next delete.
    alDeleteBuffers(1, &ids[0]);
    EXPECT_EQ(alIsBuffer(ids[0]), 0);

    alDeleteBuffers(1, &ids[1]);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(borrowed, std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0);
}

TEST_F(QxOpenALBufferTest, NamesGenerationAndListsWithoutAContextOrWithBadCounts) {
    int id = GenBuffers(1)[0];
    SetBufferName(id, "snd_bell");
    EXPECT_STREQ(Buffer(id)->name.data(), "snd_bell");
    std::vector<int> more = GenBuffers(3);
    EXPECT_EQ(more, (std::vector<int>{id + 1, id + 2, id + 3})) << "consecutive ids";

    alGenBuffers(-1, more.data());
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGenBuffers(2, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alDeleteBuffers(1, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);

    // Without a current context nothing happens and nothing is latched.
    MakeContextCurrent(nullptr);
    // The -7 values show that the call without a context does not write to the list.
    int untouched[2] = {-7, -7};
    alGenBuffers(2, untouched);
    // With a current context, this call and the next would each latch an error.
    alBufferData(id, 0x1234, nullptr, 3, 1);
    alGetBufferi(id, AL_SIZE, nullptr);
    EXPECT_EQ(untouched[0], -7);
    EXPECT_EQ(alIsBuffer(id), 0);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    MakeContextCurrent(m_context);
    // One buffer plus three: the refused calls and those made without a context added none.
    EXPECT_EQ(m_context->buffers.size(), 4u);
    EXPECT_EQ(alIsBuffer(id), 1);
}

TEST_F(QxOpenALBufferTest, TheChunkQueueHandsChunksBetweenDecoderAndSourceOnlyWhileBothHoldIt) {
    // Made on the heap so that it can be deleted while the context is still current, which lets
    // the test look at what becomes of its buffers.
    auto* queue = new BufferQueue;
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 1) << "one 32,768-byte block";
    const StreamChunk& first = queue->Chunk(0);
    const StreamChunk& second = queue->Chunk(1);
    EXPECT_EQ(second.Data(), first.Data() + BufferQueue::kChunkBytes);
    EXPECT_EQ(first.Free(), BufferQueue::kChunkBytes);
    EXPECT_EQ(alIsBuffer(first.BufferId()), 1);
    EXPECT_EQ(alIsBuffer(second.BufferId()), 1);

    // The count tells how many sides hold the queue. Free chunks are handed out only at two, so a
    // decoder alone gets nothing to fill.
    queue->AddRef(); // the decoder
    EXPECT_EQ(queue->TakeFree(), nullptr) << "no source holds the queue yet";
    queue->AddRef(); // the source
    StreamChunk* a = queue->TakeFree();
    StreamChunk* b = queue->TakeFree();
    EXPECT_EQ(a, &first);
    EXPECT_EQ(b, &second);
    EXPECT_EQ(queue->TakeFree(), nullptr);
    a->Advance(100);
    b->Advance(200);
    queue->PushFilled(a);
    queue->PushFilled(b);

    // Filled chunks come out in the order they were pushed, which keeps the sound in sequence.
    EXPECT_EQ(queue->TakeFilled(), a);
    queue->ReturnById(a->BufferId());
    EXPECT_EQ(a->Used(), 0u) << "given back by its buffer id, reset";
    queue->ReturnById(12345); // no such chunk
    // Chunk b is still waiting to be played. Dropping it resets it and puts it on the free list
    // behind a, which is why a is taken first below.
    queue->DropFilled();
    EXPECT_EQ(queue->TakeFilled(), nullptr);
    EXPECT_EQ(b->Used(), 0u);
    EXPECT_EQ(queue->TakeFree(), a);
    EXPECT_EQ(queue->TakeFree(), b);

    // The source lets go: a chunk the decoder pushes goes back free instead of waiting to be played.
    EXPECT_EQ(queue->Release(), 1);
    a->Advance(10);
    queue->PushFilled(a);
    EXPECT_EQ(queue->TakeFilled(), nullptr);
    queue->ReturnFree(b);
    EXPECT_EQ(queue->Release(), 0);
    queue->Reset();
    EXPECT_EQ(queue->RefCount(), 0);

    // The id is copied out because first refers into the queue and is no longer valid after the
    // delete.
    int firstId = first.BufferId();
    delete queue;
    EXPECT_EQ(alIsBuffer(firstId), 0) << "the queue's buffers go with it";
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(QxOpenALBufferTest, ABufferASourceStillUsesIsNotDeletedAndTheWholeCallIsRefused) {
    struct UseCase {
        const char* what;
        // The two functions are a pair: use ties the buffer to the source, and letGo must undo
        // exactly that, or the final delete would be refused as well.
        void (*use)(int source, int buffer);
        void (*letGo)(int source);
    };
    const UseCase cases[] = {
        {"set as the source's buffer", [](int s, int b) { alSourcei(s, AL_BUFFER, b); },
         [](int s) { alSourcei(s, AL_BUFFER, 0); }},
        {"queued on the source", [](int s, int b) { alSourceQueueBuffers(s, 1, &b); },
         [](int s) { SourceRestartStream(s); }},
    };
    static int16_t samples[4] = {1, 2, 3, 4};
    for (const UseCase& c : cases) {
        SCOPED_TRACE(c.what);
        int source = GenSources(1)[0];
        // Only the first buffer is put to use; the second is there to show that one used id holds
        // back the whole list.
        std::vector<int> buffers = GenBuffers(2);
        alBufferData(buffers[0], AL_FORMAT_STEREO16, samples, sizeof samples, 22050);
        c.use(source, buffers[0]);
        ASSERT_EQ(alGetError(), AL_NO_ERROR);

        // The unused buffer must survive too, so all ids have to be checked before the first one
        // is deleted.
        alDeleteBuffers(2, buffers.data());
        EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
        EXPECT_EQ(alIsBuffer(buffers[0]), 1) << "the used buffer stays";
        EXPECT_EQ(alIsBuffer(buffers[1]), 1) << "and so does the unused one of the same call";
        EXPECT_EQ(Buffer(buffers[0])->data, samples);

        alDeleteBuffers(1, &buffers[1]);
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << "an unused buffer still goes";
        EXPECT_EQ(alIsBuffer(buffers[1]), 0);

        c.letGo(source);
        ASSERT_EQ(alGetError(), AL_NO_ERROR);
        alDeleteBuffers(1, &buffers[0]);
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << "once let go it is deleted";
        EXPECT_EQ(alIsBuffer(buffers[0]), 0);
        alDeleteSources(1, &source);
    }
}

TEST_F(QxOpenALBufferTest, NewDataFreesTheDataTheBufferOwnedButKeepsTheSameBlockHandedInAgain) {
    int id = GenBuffers(1)[0];
    void* owned = QxAL_Alloc(8);
    alBufferData(id, AL_FORMAT_MONO16, owned, 8, 22050);
    SetBufferOwnsData(id);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 1);

    // The address is the one the buffer already owns. Freeing the old data here would leave the
    // buffer pointing at freed memory, so the block and its ownership both stay.
    alBufferData(id, AL_FORMAT_MONO16, owned, 8, 44100);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 1) << "the same block is still the buffer's";
    EXPECT_TRUE(Buffer(id)->ownsData);

    int16_t mine[4] = {};
    // A different address makes the buffer free the block it owned and drop the ownership flag, so
    // from here on owned points at freed memory.
    alBufferData(id, AL_FORMAT_MONO16, mine, sizeof mine, 22050);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0) << "the owned block was freed through the host";
    EXPECT_FALSE(Buffer(id)->ownsData) << "the caller's block is not the buffer's to free";

    // The unknown format is refused before the buffer changes, so the stale address is not stored.
    alBufferData(id, 0x1234, owned, 8, 22050);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(Buffer(id)->data, mine) << "refused data changes nothing";
    // The data is now an array on the stack, which the delete must leave alone because the buffer
    // does not own it.
    alDeleteBuffers(1, &id);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}
