// Buffer sounds over host memory and play queues on the library's test device: durations and names,
// the slices refused, the samples read in place, and the events a queue reports as its slices end.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/QxAL_Audio.h"
#include "support/QxALLibrary.h"

// Found by the test's printing, which looks beside the event's own (global) type.
std::ostream& operator<<(std::ostream& out, const QxALQueueEvent& event) {
    // The cast to int prints shutdown as a number even if the field is a byte-sized type, which a
    // stream would print as a character.
    return out << "{queue " << event.queueId << ", buffer " << event.bufferId << ", shutdown "
               << int(event.shutdown) << "}";
}

namespace buffer_sounds_test {

// Fixture for the tests below, which all need a running library and an empty event list. Its
// value-returning helpers check with EXPECT, since gtest's ASSERT macros only compile in functions
// returning void. A failed call therefore shows up as a failure plus the helper's -1.
class BufferSoundsTest : public QxALLibraryTest {
protected:
    // The order matters: the base fixture is set up first, then the library starts, and only then
    // can the event list be drained.
    void SetUp() override {
        QxALLibraryTest::SetUp();
        StartLibrary();
        // Events a test before left behind are no concern of this one.
        Events();
    }
    // Drains the library's event list: it asks for the count, sizes the array to match, then takes
    // that many. Taken events are gone from the library, so two calls in a row never return the
    // same event.
    std::vector<QxALQueueEvent> Events() {
        int32_t count = 0;
        EXPECT_EQ(QxAL_QueueEventsGetCount(&count), QxAL_Success);
        std::vector<QxALQueueEvent> events(static_cast<size_t>(count));
        // Starts at -1 so that a call which leaves it untouched fails the comparison, even when
        // count is 0.
        int32_t written = -1;
        EXPECT_EQ(QxAL_QueueEventsTake(events.data(), count, &written), QxAL_Success);
        EXPECT_EQ(written, count);
        return events;
    }
    // Renders blocks with a tick after each until the queue has reported count events (or 200 blocks).
    std::vector<QxALQueueEvent> PlayUntilEvents(size_t count) {
        // Whole batches are appended, so the result can hold more than count events. The limit of
        // 200 blocks is 102,400 frames, a little over two seconds at 48,000 Hz. On reaching it the
        // list comes back short and the caller's comparison fails instead of the test hanging.
        std::vector<QxALQueueEvent> events;
        for (int block = 0; block < 200 && events.size() < count; ++block) {
            Render(512);
            QxAL_Tick();
            for (const QxALQueueEvent& event : Events()) events.push_back(event);
        }
        return events;
    }
    // Type 2 with layout 0 takes two bytes a frame, which matches the int16_t blocks that Slice
    // passes.
    int32_t Queue(bool report) {
        int32_t queue = -1;
        EXPECT_EQ(QxAL_QueueCreate(2, 48000, 0, report, &queue), QxAL_Success);
        return queue;
    }
    // Offset and bytes count bytes, not samples: 4800 bytes are 2400 samples. The block must
    // outlive the queue's use of it, since slices are read in place.
    int32_t Slice(int32_t queue, const std::vector<int16_t>& block, int32_t hostId, int64_t offset,
                  int64_t bytes) {
        int32_t instance = -1;
        EXPECT_EQ(QxAL_QueueBuffer(queue, block.data(), hostId, offset, bytes, &instance), QxAL_Success)
            << QxAL_GetLastError();
        return instance;
    }
    // A queue is played by giving its id where a sound's id would go. A failed ASSERT here leaves
    // only this helper, so the calling test carries on.
    void PlayQueue(int32_t queue) {
        SoundPlayRequest request;
        request.sound = queue;
        int32_t id = -1;
        ASSERT_EQ(QxAL_AudioPlay(&request, &id), QxAL_Success);
        ASSERT_GE(id, 0);
    }
};

TEST_F(BufferSoundsTest, TheDurationFollowsTheFormatAndTheNameCarriesTheId) {
    const std::vector<uint8_t> block(176400, 0x80);
    struct Case {
        int32_t type, layout;
        float seconds;
        int32_t channels;
    };
    // Duration is bytes / (rate x bytes per frame). Type 2 with layout 1 has 4 bytes a frame, so
    // 176400 / (44100 x 4) = 1 second. Type 1 with layout 0 has one byte a frame and lasts 4.
    // Layout 2 is expected to count as a single channel, like layout 0.
    const Case cases[] = {{2, 1, 1.0f, 2}, {1, 0, 4.0f, 1}, {2, 0, 2.0f, 1}, {1, 2, 4.0f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.layout));
        int32_t id = -1;
        ASSERT_EQ(QxAL_BufferSoundCreate(block.data(), 7, c.type, 44100, 0, 176400, c.layout, &id),
                  QxAL_Success);
        // Every pass frees its sound before the next one creates, so the id stays the same through
        // the loop.
        EXPECT_EQ(id, 100000) << "a freed entry is taken again";
        float seconds = 0.0f;
        EXPECT_EQ(QxAL_AudioGetDuration(id, &seconds), QxAL_Success);
        EXPECT_FLOAT_EQ(seconds, c.seconds);
        EXPECT_EQ(Audio_FindAsset(id)->info.channels, c.channels);
        EXPECT_EQ(Audio_FindAsset(id)->name, "buffer sound: 100000");
        int32_t host = -1;
        EXPECT_EQ(QxAL_BufferSoundFree(id, &host), QxAL_Success);
        // The host's own id, 7, comes back on freeing, which tells the host which block it may let
        // go.
        EXPECT_EQ(host, 7);
    }
}

TEST_F(BufferSoundsTest, SlicesThatCannotBeReadNeverReachTheCoreAndLeaveNoRecord) {
    std::vector<uint8_t> block(64, 0);
    struct Case {
        const char* what;
        const void* data;
        int32_t type, rate;
        int64_t offset, length;
        const char* error;
    };
    const char* kNoData = "Failed to buffer the given data\n";
    // Each row breaks one rule and keeps the other arguments usable, except that an empty or
    // oversized length is itself the broken rule. Three bytes is half a frame too many for
    // two-byte frames. The INT_MAX row widens to 64 bits before adding, as the sum would overflow
    // an int.
    const Case cases[] = {
        {"empty", block.data(), 2, 48000, 0, 0, kNoData},
        {"negative length", block.data(), 2, 48000, 0, -2, kNoData},
        {"negative offset", block.data(), 2, 48000, -2, 2, kNoData},
        {"past the core's int", block.data(), 2, 48000, 0, int64_t(INT_MAX) + 1, kNoData},
        {"half a frame", block.data(), 2, 48000, 0, 3, kNoData},
        {"no such sample type", block.data(), 3, 48000, 0, 6, kNoData},
        {"no rate", block.data(), 2, 0, 0, 2, kNoData},
        {"no memory", nullptr, 2, 48000, 0, 2, kNoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An unlikely value, so the check below shows that a refused call leaves the output alone.
        int32_t id = -5;
        EXPECT_EQ(QxAL_BufferSoundCreate(c.data, 1, c.type, c.rate, c.offset, c.length, 0, &id),
                  QxAL_Failure);
        EXPECT_STREQ(QxAL_GetLastError(), c.error);
        EXPECT_EQ(id, -5);
        EXPECT_EQ(Audio_FindAsset(100000), nullptr);
    }
    EXPECT_EQ(QxAL_BufferSoundCreate(block.data(), 1, 2, 48000, 0, 2, 0, nullptr), QxAL_InvalidParameter);
    // One frame at the block's very end still loads.
    int32_t id = -1;
    // The call is never told the block's size, so staying inside it is up to the caller: 62 + 2 =
    // 64 is the last frame that fits.
    ASSERT_EQ(QxAL_BufferSoundCreate(block.data(), 1, 2, 48000, 62, 2, 0, &id), QxAL_Success);
    // Getting the first id also shows that none of the eight refusals used up an entry.
    EXPECT_EQ(id, 100000);

    int32_t host = -1;
    EXPECT_EQ(QxAL_BufferSoundFree(id, nullptr), QxAL_InvalidParameter);
    // One below the first buffer sound id, one past the only live entry, the first queue id, and a
    // negative number.
    for (int32_t wrong : {99999, 100001, 200000, -1}) {
        EXPECT_EQ(QxAL_BufferSoundFree(wrong, &host), QxAL_InvalidIndex) << wrong;
        EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing buffer sound\n");
    }
    EXPECT_EQ(QxAL_BufferSoundFree(id, &host), QxAL_Success);
    EXPECT_EQ(QxAL_BufferSoundFree(id, &host), QxAL_InvalidIndex) << "an emptied entry";
}

TEST_F(BufferSoundsTest, TheSamplesAreReadFromTheHostBlockWhileTheSoundPlays) {
    std::vector<int16_t> block(4800, 0);
    int32_t id = -1;
    ASSERT_EQ(QxAL_BufferSoundCreate(block.data(), 1, 2, 48000, 0, int64_t(block.size() * 2), 0, &id),
              QxAL_Success);
    // Written after creation: a sound that copied the block would play silence.
    const std::vector<int16_t> tone = SineSamples(1000.0, 48000, 4800, 16000.0);
    // Copied into the existing storage on purpose. Moving tone into block would replace the
    // storage, and the sound would still point at the old address.
    std::copy(tone.begin(), tone.end(), block.begin());
    const int32_t instance = Play(id);
    ASSERT_GE(instance, 0);
    Render(256);
    const std::vector<float> out = Render(1024);
    double peak = 0.0;
    for (float sample : out) peak = std::max(peak, double(std::fabs(sample)));
    // The tone peaks at 16000 / 32768, about 0.49 of full scale, so 0.2 leaves room for gain and
    // panning while still ruling out silence.
    EXPECT_GT(peak, 0.2);
    int32_t host = -1;
    EXPECT_EQ(QxAL_BufferSoundFree(id, &host), QxAL_Success);
    // Starts true, so the check below fails if the call does not write it.
    bool exists = true;
    EXPECT_EQ(QxAL_AudioExists(instance, &exists), QxAL_Success);
    EXPECT_FALSE(exists) << "freeing the sound stops its voice";
}

TEST_F(BufferSoundsTest, AReportingQueueReportsEachSliceInTheOrderItEnds) {
    // 7200 samples make three slices of 2400 samples, or 4800 bytes, each; the byte offsets below
    // are therefore 0, 4800 and 9600.
    const std::vector<int16_t> block = SineSamples(1000.0, 48000, 3 * 2400);
    const int32_t queue = Queue(true);
    EXPECT_EQ(queue, 200000);
    const int32_t first = Slice(queue, block, 11, 0, 4800);
    EXPECT_GE(first, 400001);
    EXPECT_EQ(Slice(queue, block, 12, 4800, 4800), first) << "the queue keeps its voice";
    EXPECT_EQ(Slice(queue, block, 13, 9600, 4800), first);
    int32_t queued = -1;
    EXPECT_EQ(QxAL_QueueGetNumBuffers(queue, &queued), QxAL_Success);
    EXPECT_EQ(queued, 3);
    // This tick comes before the queue is played, so an event here would mean slices are reported
    // on queueing and not on ending.
    QxAL_Tick();
    EXPECT_TRUE(Events().empty()) << "nothing has played yet";
    PlayQueue(queue);
    // The slices total 7200 frames, so about 15 blocks of 512 are enough to play them out.
    const std::vector<QxALQueueEvent> events = PlayUntilEvents(3);
    // The last field is 0 for a slice that played to its end; a slice given back because its queue
    // was freed carries 1.
    EXPECT_EQ(events, (std::vector<QxALQueueEvent>{{queue, 11, 0}, {queue, 12, 0}, {queue, 13, 0}}));
    // The table keeps its three entries and only empties them, so ids that follow from a position
    // stay valid for later reuse.
    EXPECT_EQ(Audio_Table(AudioTable_BufferSounds), (std::vector<AudioAsset*>{nullptr, nullptr, nullptr}))
        << "every played slice's buffer sound is freed";
    EXPECT_EQ(QxAL_QueueFree(queue), QxAL_Success);
    EXPECT_TRUE(Events().empty());
}

TEST_F(BufferSoundsTest, QueuedSlicesFollowEachOtherWithoutASilentFrame) {
    // One continuous tone in three slices: a sample lost or a silence put in between them shows.
    const std::vector<int16_t> block = SineSamples(1000.0, 48000, 3 * 1000, 12000.0);
    const int32_t queue = Queue(true);
    for (int32_t slice = 0; slice < 3; ++slice) Slice(queue, block, slice, int64_t(slice) * 2000, 2000);
    PlayQueue(queue);
    std::vector<float> left;
    // 8 x 512 = 4096 frames, more than the 3000 queued, so the end of the last slice is inside the
    // capture.
    for (int i = 0; i < 8; ++i) {
        const std::vector<float> out = Render(512);
        // Output is interleaved stereo; a step of two keeps the left channel.
        for (size_t f = 0; f < out.size(); f += 2) left.push_back(out[f]);
        QxAL_Tick();
    }
    // A first equal to left.size() means that no audible sample has been found yet.
    size_t first = left.size(), last = 0, longestSilence = 0, silence = 0;
    for (size_t f = 0; f < left.size(); ++f) {
        if (std::fabs(left[f]) < 1e-4f) {
            ++silence;
            continue;
        }
        // A silent run is counted only once sound follows it. Silence before the first audible
        // sample and after the last one is thus left out of the longest gap.
        if (first == left.size())
            first = f;
        else
            longestSilence = std::max(longestSilence, silence);
        silence = 0;
        last = f;
    }
    // The tolerance covers samples at the very ends that lie on a zero crossing and so count as
    // silent.
    EXPECT_NEAR(double(last + 1 - first), 3000.0, 2.0) << "all three slices, one after the other";
    EXPECT_LE(longestSilence, 1u) << "only a zero crossing is that quiet";
    // The loop ticks but never takes events, so all three are still waiting here.
    EXPECT_EQ(Events().size(), 3u);
    EXPECT_EQ(QxAL_QueueFree(queue), QxAL_Success);
}

TEST_F(BufferSoundsTest, FreeingAQueueHandsBackTheSliceItStillHeldAsShutdown) {
    const std::vector<int16_t> block = SineSamples(1000.0, 48000, 48000);
    const int32_t queue = Queue(true);
    // 960 bytes are 480 frames, which end inside the first 512-frame block. The second slice is
    // 24,000 frames, half a second, so it is still being played when the first is reported.
    Slice(queue, block, 21, 0, 960);
    Slice(queue, block, 22, 960, 48000);
    PlayQueue(queue);
    const std::vector<QxALQueueEvent> played = PlayUntilEvents(1);
    EXPECT_EQ(played, (std::vector<QxALQueueEvent>{{queue, 21, 0}}));
    // The host cannot take back a slice the queue still holds: the core would read it after it goes.
    int32_t host = -1;
    // 100001 is the buffer sound made for the second slice, the one still on the queue.
    EXPECT_EQ(QxAL_BufferSoundFree(100001, &host), QxAL_InvalidOperation);
    EXPECT_STREQ(QxAL_GetLastError(), "Buffer sound is still queued on an audio queue\n");
    EXPECT_NE(Audio_FindAsset(100001), nullptr);
    EXPECT_EQ(QxAL_QueueFree(queue), QxAL_Success);
    // Freeing the queue itself produces this event, with no tick in between, and its shutdown
    // field is 1.
    EXPECT_EQ(Events(), (std::vector<QxALQueueEvent>{{queue, 22, 1}}));
    EXPECT_EQ(QxAL_QueueFree(queue), QxAL_InvalidIndex);
    EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing audio queue\n");
    EXPECT_EQ(Audio_FindAsset(100000), nullptr);
    EXPECT_EQ(Audio_FindAsset(100001), nullptr);
}

TEST_F(BufferSoundsTest, AQueueWithoutReportsStillFreesItsPlayedSlices) {
    const std::vector<int16_t> block = SineSamples(1000.0, 48000, 2400);
    const int32_t queue = Queue(false);
    Slice(queue, block, 31, 0, 2400);
    Slice(queue, block, 32, 2400, 2400);
    PlayQueue(queue);
    // With no events to wait for, the loop runs a fixed length: 20 x 512 = 10,240 frames against
    // 2400 queued. The ticks matter as much as the rendering, as the library does its clean-up
    // there in the other queue tests too.
    for (int i = 0; i < 20; ++i) {
        Render(512);
        QxAL_Tick();
    }
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Audio_FindAsset(100000), nullptr);
    EXPECT_EQ(Audio_FindAsset(100001), nullptr);
    EXPECT_EQ(QxAL_QueueFree(queue), QxAL_Success);
}

TEST_F(BufferSoundsTest, QueueCallsRefuseWhatTheyCannotUse) {
    const std::vector<int16_t> block(16, 0);
    const int32_t queue = Queue(true);
    int32_t instance = -1;
    // Three bytes is not a whole number of two-byte frames. The queue reports its own text here,
    // not the one QxAL_BufferSoundCreate gives for the same slice.
    EXPECT_EQ(QxAL_QueueBuffer(queue, block.data(), 1, 0, 3, &instance), QxAL_Failure);
    EXPECT_STREQ(QxAL_GetLastError(), "Failed to create a buffer sound from a given buffer\n");
    EXPECT_EQ(Audio_FindAsset(100000), nullptr) << "the refused slice left no record";
    EXPECT_EQ(QxAL_QueueBuffer(queue, block.data(), 1, 0, 2, nullptr), QxAL_InvalidParameter);
    // One below the first queue id, one past the only live queue, and a number well outside.
    for (int32_t wrong : {199999, 200001, 300000}) {
        EXPECT_EQ(QxAL_QueueBuffer(wrong, block.data(), 1, 0, 2, &instance), QxAL_InvalidIndex) << wrong;
        EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing audio queue\n");
        EXPECT_EQ(QxAL_QueueFree(wrong), QxAL_InvalidIndex) << wrong;
    }
    int32_t count = 0;
    EXPECT_EQ(QxAL_QueueGetNumBuffers(200001, &count), QxAL_InvalidIndex);
    EXPECT_EQ(QxAL_QueueGetNumBuffers(queue, nullptr), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_QueueGetNumBuffers(queue, &count), QxAL_Success);
    EXPECT_EQ(count, 0) << "no voice yet";
    EXPECT_EQ(QxAL_QueueCreate(2, 48000, 0, true, nullptr), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_QueueEventsGetCount(nullptr), QxAL_InvalidParameter);
    int32_t written = 0;
    EXPECT_EQ(QxAL_QueueEventsTake(nullptr, 1, &written), QxAL_InvalidParameter);
    // The written pointer is required even when no events are asked for.
    EXPECT_EQ(QxAL_QueueEventsTake(nullptr, 0, nullptr), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_QueueFree(queue), QxAL_Success);
}

} // namespace buffer_sounds_test
