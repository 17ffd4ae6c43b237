/*
 * Drives the source half of the QxOpenAL library through its public AL-style calls and compares
 * the resulting state with expected values, mostly in tables of cases. No mixer thread appears
 * here: a test advances a source itself by calling the fixture's Mix, so a play request stays
 * pending until that call. The tests share the fixture's m_context and look straight into it and
 * its source records for what the getters don't show, such as the active set, the finished list
 * and target gains. Errors travel through a latch that alGetError reads and clears, so each check
 * covers the calls since the previous read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "QxAL/src/BufferQueue.h"
#include "support/QxALHost.h"

using namespace QxOpenAL;

namespace {

// Adds a ready-made data buffer, a hand-driven mixer step and two views of the context's
// bookkeeping to the host fixture. The helpers take source ids and resolve them through Source(id)
// on each call.
class QxOpenALSourceTest : public QxALHostTest {
protected:
    // A buffer of 100 mono 8-bit frames at 100 Hz: one second.
    int DataBuffer() {
        int id = GenBuffers(1)[0];
        alBufferData(id, AL_FORMAT_MONO8, m_samples.data(), 100, 100);
        // The read also clears the latch, so an error left by an earlier call shows up here and
        // not at the caller's next check.
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        return id;
    }
    // The mixer's per-block step for one source, under the context lock as the mixer holds it.
    void Mix(int id) {
        QxALLockGuard hold(m_context->lock);
        // Carries a waiting source that has data over to its pending state. Without data the
        // source stays SOURCE_WAITING, as the {Play, Mix} row of the state table shows.
        BufferNewData(m_context, Source(id));
    }
    bool Active(int id) { return m_context->active.count(Source(id)) == 1; }
    // Counts the entries instead of testing for presence, so a source reported twice for one stop
    // would be noticed.
    int Finished(int id) {
        return static_cast<int>(std::count(m_context->finished.begin(), m_context->finished.end(), id));
    }

    // 128 is the zero level of unsigned 8-bit samples, so the buffers hold silence. DataBuffer
    // uploads the first 100 of the 400 bytes.
    std::vector<uint8_t> m_samples = std::vector<uint8_t>(400, 128);
};

enum class Op { SetBuffer, Queue, Play, Pause, Stop, FadeStop, Restart, Mix };

// Supplies the words for the trace that tells which row of the state table failed.
const char* OpName(Op op) {
    switch (op) {
    case Op::SetBuffer:
        return "buffer";
    case Op::Queue:
        return "queue";
    case Op::Play:
        return "play";
    case Op::Pause:
        return "pause";
    case Op::Stop:
        return "stop";
    case Op::FadeStop:
        return "fade-stop";
    case Op::Restart:
        return "restart";
    case Op::Mix:
        return "mix";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch,
    // compilers can still warn when a new Op has no name.
    return "?";
}

// One row of the state table: the operations run in order on a fresh source, and the other fields
// are what must hold after the last of them.
struct StateCase {
    std::vector<Op> ops;
    int state;
    // The state to enter once data arrives. In the table it is nonzero exactly in the
    // SOURCE_WAITING rows and 0 in the others.
    int pending;
    // Whether the source is in the context's active set. In the table that holds for AL_PLAYING
    // and SOURCE_STOPPING; a fading source still has to be mixed.
    bool active;
    int finished; // times the id reached the finished list
};

} // namespace

TEST_F(QxOpenALSourceTest, TheSourceStateMachine) {
    using enum Op;
    // Play and Pause on a waiting source only change the pending state, and Mix applies it once
    // there is data: {Play, Pause, Queue, Mix} goes from waiting with AL_PLAYING pending, to
    // waiting with AL_PAUSED pending, to AL_PAUSED. Restart keeps the current aim as the pending
    // state, even AL_INITIAL for a source that was never played. Stopping a source that never
    // started leaves it AL_INITIAL and unreported, and a second Stop adds no second finished
    // entry.
    const StateCase cases[] = {
        {{Play}, SOURCE_WAITING, AL_PLAYING, false, 0},
        {{Play, Mix}, SOURCE_WAITING, AL_PLAYING, false, 0}, // no data: not mixed meanwhile
        {{Play, Queue, Mix}, AL_PLAYING, 0, true, 0},        // waits until a buffer is queued
        {{SetBuffer, Play}, SOURCE_WAITING, AL_PLAYING, false, 0},
        {{SetBuffer, Play, Mix}, AL_PLAYING, 0, true, 0},
        {{Play, Pause}, SOURCE_WAITING, AL_PAUSED, false, 0},
        {{Play, Pause, Queue, Mix}, AL_PAUSED, 0, false, 0},
        {{Play, Pause, Play, Queue, Mix}, AL_PLAYING, 0, true, 0}, // the second play starts it on data
        {{SetBuffer, Play, Mix, Pause}, AL_PAUSED, 0, false, 0},
        {{SetBuffer, Play, Mix, Pause, Play}, AL_PLAYING, 0, true, 0},
        {{SetBuffer, Play, Mix, Play}, AL_PLAYING, 0, true, 0},
        {{SetBuffer, Play, Mix, FadeStop}, SOURCE_STOPPING, 0, true, 0},
        {{SetBuffer, Play, Mix, FadeStop, Play}, SOURCE_STOPPING, 0, true, 0},
        {{SetBuffer, Play, Mix, FadeStop, Stop}, AL_STOPPED, 0, false, 1},
        {{SetBuffer, Play, Mix, Stop}, AL_STOPPED, 0, false, 1},
        {{SetBuffer, Play, Mix, Pause, Stop}, AL_STOPPED, 0, false, 1},
        {{Play, Stop}, AL_STOPPED, 0, false, 1},
        {{Play, FadeStop}, AL_STOPPED, 0, false, 1},
        {{SetBuffer, Play, Mix, Pause, FadeStop}, AL_STOPPED, 0, false, 1},
        {{Stop}, AL_INITIAL, 0, false, 0},
        {{FadeStop}, AL_INITIAL, 0, false, 0},
        {{Pause}, AL_INITIAL, 0, false, 0},
        {{SetBuffer, Play, Mix, Stop, Stop}, AL_STOPPED, 0, false, 1},
        {{SetBuffer, Play, Mix, Stop, SetBuffer, Play}, SOURCE_WAITING, AL_PLAYING, false, 1},
        {{SetBuffer, Play, Mix, Restart}, SOURCE_WAITING, AL_PLAYING, false, 0},
        {{SetBuffer, Play, Mix, Pause, Restart}, SOURCE_WAITING, AL_PAUSED, false, 0},
        {{Play, Pause, Restart}, SOURCE_WAITING, AL_PAUSED, false, 0},
        {{Restart}, SOURCE_WAITING, AL_INITIAL, false, 0},
    };
    for (const StateCase& c : cases) {
        // Built before the operations run, so that a failure inside DataBuffer is also reported
        // with the row's whole sequence.
        std::string trace;
        for (Op op : c.ops) trace += std::string(OpName(op)) + " ";
        SCOPED_TRACE(trace);
        // A new source per row keeps the rows apart, although they share one context: Finished
        // counts only entries with this id.
        int id = GenSources(1)[0];
        for (Op op : c.ops) {
            // SourceStopFaded needs somewhere to write its answer and refuses a null pointer. The
            // value is not checked here; the fade test covers it.
            bool stopped = false;
            int buffer = 0;
            switch (op) {
            case SetBuffer:
                alSourcei(id, AL_BUFFER, DataBuffer());
                break;
            case Queue:
                buffer = DataBuffer();
                alSourceQueueBuffers(id, 1, &buffer);
                break;
            case Play:
                alSourcePlay(id);
                break;
            case Pause:
                alSourcePause(id);
                break;
            case Stop:
                alSourceStop(id);
                break;
            case FadeStop:
                SourceStopFaded(id, &stopped);
                break;
            case Restart:
                SourceRestartStream(id);
                break;
            case Mix:
                // The using-enum declaration puts Op::Mix in front of the fixture's method of the
                // same name, so the call has to go through this.
                this->Mix(id);
                break;
            }
        }
        // Also covers the operations that have no effect, such as Pause on an initial source: they
        // must be ignored without raising an error.
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        EXPECT_EQ(SourceInt(id, AL_SOURCE_STATE), c.state);
        EXPECT_EQ(SourceInt(id, SOURCE_PENDING_STATE), c.pending);
        EXPECT_EQ(Active(id), c.active);
        EXPECT_EQ(Finished(id), c.finished);
        // Stopping detaches the data, which is why the row that plays again after Stop has to set
        // a buffer first.
        if (c.state == AL_STOPPED) {
            EXPECT_EQ(SourceInt(id, AL_BUFFER), 0) << "a stopped source has lost its buffer";
            EXPECT_EQ(SourceInt(id, AL_SOURCE_TYPE), AL_UNDETERMINED);
        }
    }
}

TEST_F(QxOpenALSourceTest, PlayTakesTheContextsMaskAndTickAsItsStartReference) {
    int id = GenSources(1)[0];
    // Mask and tick are set before the play call because alSourcePlay copies the context's values
    // into the source at that moment.
    SetPlayListenerMask(6);
    SetTickTime(123456789);
    alSourcei(id, AL_BUFFER, DataBuffer());
    alSourcePlay(id);
    EXPECT_EQ(Source(id)->listenerMask, 6u);
    EXPECT_EQ(Source(id)->startTime, 123456789);
    // Checked without a Mix in between: the play call itself raises the flag while the source is
    // still waiting.
    EXPECT_TRUE(Source(id)->restart);
    // Replaces the mask taken at play time and doesn't merge with it: 6 combined with 8 would read
    // 14, not 8.
    SetSourceListenerMask(id, 8);
    EXPECT_EQ(Source(id)->listenerMask, 8u);
}

TEST_F(QxOpenALSourceTest, ABufferCannotBeSetOnASourceThatIsPlayingOrWaiting) {
    int id = GenSources(1)[0];
    int first = DataBuffer();
    int second = DataBuffer();
    alSourcei(id, AL_BUFFER, first);
    // No Mix follows yet, so the first refusal below is for a waiting source. The Mix after it
    // starts the source, and the second refusal is for a playing one.
    alSourcePlay(id);
    alSourcei(id, AL_BUFFER, second);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    Mix(id);
    alSourcei(id, AL_BUFFER, second);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // Both refused calls must have left the first buffer attached.
    EXPECT_EQ(Source(id)->currentBuffer, Buffer(first));

    // Stopped: a buffer id sets it, 0 or an unknown id clears it without an error.
    alSourceStop(id);
    alSourcei(id, AL_BUFFER, second);
    EXPECT_EQ(Source(id)->currentBuffer, Buffer(second));
    // The second buffer is attached at this point, so reading 0 afterwards proves that the unknown
    // id cleared it and was not merely ignored.
    alSourcei(id, AL_BUFFER, 9999);
    EXPECT_EQ(SourceInt(id, AL_BUFFER), 0);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(QxOpenALSourceTest, AFadeOutKeepsItsTargetAndAPlayingSourceAtGainZeroStopsAtOnce) {
    std::vector<int> ids = GenSources(2);
    for (int id : ids) {
        alSourcei(id, AL_BUFFER, DataBuffer());
        alSourcePlay(id);
        Mix(id);
    }
    // Starts as the opposite of the expected answer, so the check fails if the call doesn't write
    // to it. The second half does the same with false.
    bool stopped = true;
    SourceStopFaded(ids[0], &stopped);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(SourceInt(ids[0], AL_SOURCE_STATE), SOURCE_STOPPING);
    // A fade is a target gain of 0 in the SOURCE_STOPPING state. The new gain is accepted without
    // an error but must not replace that target, or the source would never fade to silence.
    alSourcef(ids[0], AL_GAIN, 0.8f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(Source(ids[0])->targetGain, 0.0f) << "a gain during the fade undid it";

    // The mixer has brought the second source's gain to 0 (its first render after the gain change).
    alSourcef(ids[1], AL_GAIN, 0.0f);
    // Setting the target to 0 is not enough for an immediate stop here; the current gain has to
    // have arrived there too. Nothing renders in this test, so the field is written by hand.
    Source(ids[1])->currentGain = Source(ids[1])->targetGain;
    stopped = false;
    SourceStopFaded(ids[1], &stopped);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(SourceInt(ids[1], AL_SOURCE_STATE), AL_STOPPED);

    // The batch form: a byte per source that stopped or began fading; others keep theirs.
    std::vector<int> more = GenSources(4);
    alSourcei(more[0], AL_BUFFER, DataBuffer()); // playing at gain 1: fades
    alSourcePlay(more[0]);
    Mix(more[0]);
    alSourcePlay(more[1]); // waiting: stops at once
    alSourcePlay(more[2]);
    alSourceStop(more[2]); // stopped: untouched
    // 9 is neither of the two answers, so a byte that still holds 9 was not written.
    uint8_t bytes[5] = {9, 9, 9, 9, 9};
    const int batch[5] = {more[0], more[1], more[2], more[3], 4242};
    SourceStopFadedv(5, batch, bytes);
    // In order: more[0] plays and starts fading, 0; more[1] was waiting and stops at once, 1;
    // more[2] is already stopped, more[3] was never played and 4242 doesn't exist, so these three
    // keep their 9.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{0, 1, 9, 9, 9}));

    SourceStopFaded(ids[0], nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    SourceStopFadedv(1, batch, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

namespace {

// The entry point a row goes through. The same parameter can be valid through one and refused with
// AL_INVALID_ENUM through another.
enum class Via { SetI, SetF, Set3F, GetI, GetF };

// One call on a fresh source and the error it must leave, AL_NO_ERROR for an accepted one.
struct ParamCase {
    int parameter;
    Via via;
    // A double so that one column serves both integer and float setters; it is cast to the type
    // the call takes. Getter rows don't use it.
    double value;
    int expectedError;
};

} // namespace

TEST_F(QxOpenALSourceTest, EveryParameterKeepsItsRuleAndItsSettersAndGetters) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using enum Via;
    // A parameter that doesn't fit the entry point gives AL_INVALID_ENUM, and a value out of range
    // gives AL_INVALID_VALUE. Limits are inclusive: a cone angle of 0 or 360 passes, 360.5 and -1
    // don't. NaN has rows of its own because comparisons such as v < 0 and v > 360 are both false
    // for it, so a check written that way would let it through. Infinity is accepted for the
    // rolloff factor.
    const ParamCase cases[] = {
        {AL_SOURCE_RELATIVE, SetI, 1, AL_NO_ERROR},
        {AL_SOURCE_RELATIVE, SetI, 2, AL_INVALID_VALUE},
        {AL_SOURCE_RELATIVE, SetF, 1, AL_INVALID_ENUM},
        {AL_CONE_INNER_ANGLE, SetF, 360, AL_NO_ERROR},
        {AL_CONE_INNER_ANGLE, SetF, 0, AL_NO_ERROR},
        {AL_CONE_INNER_ANGLE, SetF, 360.5, AL_INVALID_VALUE},
        {AL_CONE_INNER_ANGLE, SetF, -1, AL_INVALID_VALUE},
        {AL_CONE_INNER_ANGLE, SetF, nan, AL_INVALID_VALUE},
        {AL_CONE_OUTER_ANGLE, SetF, 90, AL_NO_ERROR},
        {AL_CONE_OUTER_ANGLE, SetF, nan, AL_INVALID_VALUE},
        {AL_CONE_OUTER_ANGLE, SetI, 90, AL_INVALID_ENUM},
        {AL_PITCH, SetF, 0, AL_NO_ERROR},
        {AL_PITCH, SetF, 2.5, AL_NO_ERROR},
        {AL_PITCH, SetF, -0.01, AL_INVALID_VALUE},
        {AL_PITCH, SetF, nan, AL_INVALID_VALUE},
        {AL_PITCH, GetI, 0, AL_INVALID_ENUM},
        {AL_POSITION, Set3F, 1, AL_NO_ERROR},
        {AL_POSITION, GetF, 0, AL_INVALID_ENUM},
        {AL_POSITION, SetF, 1, AL_INVALID_ENUM},
        {AL_DIRECTION, Set3F, 1, AL_NO_ERROR},
        {AL_VELOCITY, Set3F, 1, AL_NO_ERROR},
        {AL_GAIN, Set3F, 1, AL_INVALID_ENUM},
        {AL_LOOPING, SetI, 1, AL_NO_ERROR},
        {AL_LOOPING, SetI, -1, AL_INVALID_VALUE},
        {AL_LOOPING, SetF, 1, AL_INVALID_ENUM},
        {AL_GAIN, SetF, 0, AL_NO_ERROR},
        {AL_GAIN, SetF, 4, AL_NO_ERROR},
        {AL_GAIN, SetF, -1, AL_INVALID_VALUE},
        {AL_GAIN, SetF, nan, AL_INVALID_VALUE},
        {AL_GAIN, SetI, 1, AL_INVALID_ENUM},
        {AL_GAIN, GetI, 0, AL_INVALID_ENUM},
        {AL_MIN_GAIN, SetF, 1, AL_NO_ERROR},
        {AL_MIN_GAIN, SetF, 1.01, AL_INVALID_VALUE},
        {AL_MAX_GAIN, SetF, 0, AL_NO_ERROR},
        {AL_MAX_GAIN, SetF, nan, AL_INVALID_VALUE},
        {AL_SOURCE_STATE, SetI, AL_PLAYING, AL_INVALID_ENUM},
        {AL_SOURCE_STATE, GetF, 0, AL_INVALID_ENUM},
        {AL_BUFFERS_QUEUED, SetI, 1, AL_INVALID_ENUM},
        {AL_BUFFERS_PROCESSED, GetI, 0, AL_NO_ERROR},
        {SOURCE_LOOP_START_SEC, SetF, 1, AL_INVALID_ENUM},
        {SOURCE_LOOP_END_SEC, GetF, 0, AL_INVALID_ENUM},
        {SOURCE_PENDING_STATE, SetI, 0, AL_INVALID_ENUM},
        {AL_REFERENCE_DISTANCE, SetF, 0, AL_NO_ERROR},
        {AL_REFERENCE_DISTANCE, SetF, -2, AL_INVALID_VALUE},
        {AL_ROLLOFF_FACTOR, SetF, inf, AL_NO_ERROR},
        {AL_ROLLOFF_FACTOR, SetF, nan, AL_INVALID_VALUE},
        {AL_CONE_OUTER_GAIN, SetF, 0.5, AL_NO_ERROR},
        {AL_CONE_OUTER_GAIN, SetF, 2, AL_INVALID_VALUE},
        {AL_CONE_OUTER_GAIN, GetI, 0, AL_INVALID_ENUM},
        {AL_MAX_DISTANCE, SetF, 1000, AL_NO_ERROR},
        {AL_MAX_DISTANCE, SetF, -1, AL_INVALID_VALUE},
        {AL_SEC_OFFSET, SetF, -1, AL_INVALID_VALUE},
        {AL_SEC_OFFSET, SetF, nan, AL_INVALID_VALUE},
        {AL_SAMPLE_OFFSET, SetF, -0.5, AL_INVALID_VALUE},
        {AL_BYTE_OFFSET, SetF, 4, AL_NO_ERROR},
        {AL_BYTE_OFFSET, SetF, -4, AL_INVALID_VALUE},
        {AL_SOURCE_TYPE, SetI, AL_STREAMING, AL_NO_ERROR},
        {AL_SOURCE_TYPE, SetI, AL_STATIC, AL_NO_ERROR},
        {AL_SOURCE_TYPE, SetI, 0x1031, AL_INVALID_VALUE},
        {AL_SOURCE_TYPE, SetF, AL_STATIC, AL_INVALID_ENUM},
        {SOURCE_BUS, SetI, 0, AL_INVALID_ENUM},
        {SOURCE_BUFFER_QUEUE, GetI, 0, AL_INVALID_ENUM},
        {SOURCE_SYNC_MASTER, SetI, 4242, AL_INVALID_VALUE},
        {SOURCE_BUFFER_NOTIFY, SetI, 1, AL_NO_ERROR},
        {SOURCE_BUFFER_NOTIFY, SetI, 3, AL_INVALID_VALUE},
        {SOURCE_BUFFER_NOTIFY, GetI, 0, AL_NO_ERROR},
        {SOURCE_DOPPLER_FACTOR, SetF, 1, AL_NO_ERROR},
        {SOURCE_DOPPLER_FACTOR, SetF, 1.5, AL_INVALID_VALUE},
        {SOURCE_DOPPLER_FACTOR, GetI, 0, AL_NO_ERROR},
        {AL_DISTANCE_MODEL, SetI, 12345, AL_NO_ERROR},
        {AL_DISTANCE_MODEL, SetF, 0, AL_INVALID_ENUM},
        {SOURCE_DIRECT, SetI, 7, AL_NO_ERROR},
        {SOURCE_DIRECT, GetI, 0, AL_INVALID_ENUM},
        {0x7777, SetI, 0, AL_INVALID_ENUM},
        {0x7777, SetF, 0, AL_INVALID_ENUM},
        {0x7777, Set3F, 0, AL_INVALID_ENUM},
        {0x7777, GetI, 0, AL_INVALID_ENUM},
        {0x7777, GetF, 0, AL_INVALID_ENUM},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "parameter 0x" << std::hex << c.parameter << std::dec << " via "
                                          << static_cast<int>(c.via) << " value " << c.value);
        int id = GenSources(1)[0];
        // A copy, not a pointer, so that it keeps the values from before the call for the
        // comparison after a refusal.
        const ALsource before = *Source(id);
        // Neither out value may change when a getter refuses, so both start at a number the checks
        // can recognise.
        int intOut = -5;
        float floatOut = -5.0f;
        auto f = static_cast<float>(c.value);
        switch (c.via) {
        case Via::SetI:
            // Converting NaN, infinity or a number beyond the int range to int is undefined, so
            // SetI rows must hold finite values that fit.
            alSourcei(id, c.parameter, static_cast<int>(c.value));
            break;
        case Via::SetF:
            alSourcef(id, c.parameter, f);
            break;
        case Via::Set3F:
            alSource3f(id, c.parameter, f, f, f);
            break;
        case Via::GetI:
            alGetSourcei(id, c.parameter, &intOut);
            break;
        case Via::GetF:
            alGetSourcef(id, c.parameter, &floatOut);
            break;
        }
        EXPECT_EQ(alGetError(), c.expectedError);
        if (c.expectedError != AL_NO_ERROR) {
            // Refused: the source is as it was (the fields the table sets).
            const ALsource& after = *Source(id);
            // Compares 44 bytes, the 11 floats that start at pitch, and so depends on these fields
            // lying next to each other in ALsource. Moving or inserting a field there changes what
            // is covered.
            EXPECT_EQ(memcmp(&before.pitch, &after.pitch, sizeof(float) * 11), 0);
            EXPECT_EQ(before.looping, after.looping);
            EXPECT_EQ(before.relative, after.relative);
            EXPECT_EQ(before.sourceType, after.sourceType);
            EXPECT_EQ(before.bufferNotify, after.bufferNotify);
            EXPECT_EQ(before.syncMaster, after.syncMaster);
            EXPECT_EQ(intOut, -5);
            EXPECT_EQ(floatOut, -5.0f);
        } else if (c.via == Via::SetF && c.parameter != AL_GAIN && c.parameter != AL_BYTE_OFFSET) {
            // Compared with f, the float that was passed, and not with the table's double, so the
            // match can be exact.
            EXPECT_EQ(SourceFloat(id, c.parameter), f) << "read back";
        } else if (c.via == Via::SetI && c.parameter != SOURCE_DIRECT) {
            // SOURCE_DIRECT is left out because it can be set but not read: its GetI row expects
            // AL_INVALID_ENUM.
            EXPECT_EQ(SourceInt(id, c.parameter), static_cast<int>(c.value)) << "read back";
        }
    }
}

TEST_F(QxOpenALSourceTest, OffsetsBeyondTheDataEndAtTheFrameCountAndFloatsReadAsIntsStayInRange) {
    int id = GenSources(1)[0];
    alSourcef(id, AL_SEC_OFFSET, 0.5f);
    // The parameter table has no accepted seconds or sample offset, so this test covers what those
    // setters store.
    EXPECT_EQ(Source(id)->readPosition, 0u) << "no current buffer: nothing changes";
    alSourcei(id, AL_BUFFER, DataBuffer()); // 100 frames at 100 Hz
    struct Case {
        int parameter;
        float value;
        uint32_t position;
    };
    // Seconds are multiplied by the rate of 100 Hz and cut to whole frames: 0.5 gives 50, and
    // 0.999 gives 99.9 and so 99. Anything past the data, infinity included, ends at 100, one past
    // the last frame. The last row follows a position of 100, so it shows that an offset of 0
    // really rewinds.
    const Case cases[] = {
        {AL_SEC_OFFSET, 0.5f, 50},      {AL_SEC_OFFSET, 0.999f, 99},   {AL_SEC_OFFSET, 1e30f, 100},
        {AL_SEC_OFFSET, 2.0f, 100},     {AL_SAMPLE_OFFSET, 42.9f, 42}, {AL_SAMPLE_OFFSET, 1e30f, 100},
        {AL_SEC_OFFSET, INFINITY, 100}, {AL_SAMPLE_OFFSET, 0.0f, 0},
    };
    for (const Case& c : cases) {
        alSourcef(id, c.parameter, c.value);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        EXPECT_EQ(Source(id)->readPosition, c.position) << std::hex << c.parameter << " " << c.value;
    }
    // The position is stored although the getter reports 0 until the source plays; after Mix the
    // same 30 becomes visible.
    alSourcef(id, AL_SAMPLE_OFFSET, 30.0f);
    EXPECT_EQ(SourceInt(id, AL_SAMPLE_OFFSET), 0) << "not playing: no offset";
    alSourcePlay(id);
    Mix(id);
    EXPECT_EQ(SourceInt(id, AL_SAMPLE_OFFSET), 30);
    // Frame 30 at 100 Hz is 0.3 s. The integer getter on the next line drops the fraction and
    // gives 0.
    EXPECT_FLOAT_EQ(SourceFloat(id, AL_SEC_OFFSET), 0.3f);
    EXPECT_EQ(SourceInt(id, AL_SEC_OFFSET), 0);
    EXPECT_EQ(SourceInt(id, AL_BYTE_OFFSET), 0);

    EXPECT_EQ(SourceInt(id, AL_MAX_DISTANCE), INT_MAX) << "3.4e38 held to the int range";
    alSourcef(id, AL_REFERENCE_DISTANCE, 7.9f);
    // Reading a float parameter as an int cuts it, 7.9 to 7, and doesn't round.
    EXPECT_EQ(SourceInt(id, AL_REFERENCE_DISTANCE), 7);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(QxOpenALSourceTest, MissingIdsNullOutsAndCallsWithoutAContext) {
    int id = GenSources(1)[0];
    int out = -1;
    float fout = -1.0f;
    // Setters and the state calls ignore a missing id.
    alSourcei(4242, AL_LOOPING, 1);
    // On an existing source a gain of -1 is refused with AL_INVALID_VALUE. No error here means the
    // id is looked up before the value is judged, and the loop point call with parameter 0x7777
    // shows the same for the parameter.
    alSourcef(4242, AL_GAIN, -1.0f);
    alSource3f(4242, AL_POSITION, 1, 2, 3);
    alSourcePlay(4242);
    SetSourceLoopPoint(4242, 0x7777, 1.0);
    alSourceQueueBuffers(4242, 1, &id);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Getters, pointers and the restart name it.
    struct Named {
        const char* what;
        // A plain function pointer: the lambdas in the table capture nothing, so the out variables
        // are handed in as arguments.
        void (*call)(int id, int* out, float* fout);
        int error;
    };
    const Named named[] = {
        {"get-i", [](int i, int* o, float*) { alGetSourcei(i, AL_LOOPING, o); }, AL_INVALID_NAME},
        {"get-f", [](int i, int*, float* o) { alGetSourcef(i, AL_GAIN, o); }, AL_INVALID_NAME},
        {"pointer", [](int i, int*, float*) { SetSourcePointer(i, SOURCE_BUS, nullptr); }, AL_INVALID_NAME},
        {"restart", [](int i, int*, float*) { SourceRestartStream(i); }, AL_INVALID_NAME},
    };
    for (const Named& n : named) {
        n.call(4242, &out, &fout);
        EXPECT_EQ(alGetError(), n.error) << n.what;
    }
    alGetSourcei(id, AL_LOOPING, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetSourcef(4242, AL_GAIN, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "the out pointer is checked first";
    // The id exists this time, so the error is about the parameter: AL_GAIN is neither a pointer
    // parameter nor, in the call after it, a loop point.
    SetSourcePointer(id, AL_GAIN, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    SetSourceLoopPoint(id, AL_GAIN, 1.0);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alGenSources(-1, &out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourcePlayv(2, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);

    // With no current context each call returns without effect. Several of these would latch an
    // error otherwise, such as the negative gain and the null out pointer, and alGenSources leaves
    // the -3 in place.
    MakeContextCurrent(nullptr);
    alSourcef(id, AL_GAIN, -1.0f);
    alGetSourcei(id, AL_LOOPING, nullptr);
    alSourcePlay(id);
    alDistanceModel(77);
    int ids[1] = {-3};
    alGenSources(1, ids);
    EXPECT_EQ(ids[0], -3);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // The source is inspected through the context again; AL_INITIAL then proves that the play call
    // in between never reached it.
    MakeContextCurrent(m_context);
    EXPECT_EQ(SourceInt(id, AL_SOURCE_STATE), AL_INITIAL);
}

TEST_F(QxOpenALSourceTest, TheErrorLatchIsReadOnceWhileTheContextKeepsItsCode) {
    int id = GenSources(1)[0];
    alSourcef(id, AL_GAIN, -1.0f);
    alSourcei(id, 0x7777, 0); // a later error overwrites the earlier one
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // alGetError clears only the latch. The context's own errorCode still holds the last error
    // after two reads.
    EXPECT_EQ(m_context->errorCode, AL_INVALID_ENUM);

    struct Name {
        int code;
        const char* name;
    };
    // The codes 0xA001 to 0xA005 have names; 0xA006, just past them, and -1 take the fallback.
    const Name names[] = {{0, "No error"},           {0xA001, "Invalid name"},      {0xA002, "Invalid enum"},
                          {0xA003, "Invalid value"}, {0xA004, "Invalid operation"}, {0xA005, "Out of memory"},
                          {0xA006, "Unknown error"}, {-1, "Unknown error"}};
    for (const Name& n : names) EXPECT_STREQ(GetErrorName(n.code), n.name) << n.code;

    for (int model : {0, AL_INVERSE_DISTANCE, 0xD005, LAST_DISTANCE_MODEL}) {
        alDistanceModel(model);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        EXPECT_EQ(m_context->distanceModel, model);
    }
    // Relies on the loop above ending with LAST_DISTANCE_MODEL: a refused model must leave that
    // one in force.
    for (int model : {1, 0xD000, 0xD009, -1}) {
        alDistanceModel(model);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << model;
        EXPECT_EQ(m_context->distanceModel, LAST_DISTANCE_MODEL);
    }
}

TEST_F(QxOpenALSourceTest, DeletedSourcesComeBackWithTheirIdsAndSettings) {
    std::vector<int> ids = GenSources(128);
    // Each source gets its own pitch, from 1.0 to 2.984375. Multiples of 1/64 are exact in a
    // float, so the values can be compared for equality later.
    for (int i = 0; i < 128; ++i) alSourcef(ids[i], AL_PITCH, 1.0f + static_cast<float>(i) / 64.0f);
    alDeleteSources(128, ids.data());
    EXPECT_TRUE(m_context->sources.empty());
    // If this write reached the deleted record, the source would return with pitch 9 instead of
    // 1.046875.
    alSourcef(ids[3], AL_PITCH, 9.0f); // deleted: missing, ignored
    std::vector<int> again = GenSources(128);
    // Reused ids may come back in any order, so they are sorted before the comparison with the
    // first batch, which was handed out in ascending order.
    std::vector<int> sortedAgain = again;
    std::sort(sortedAgain.begin(), sortedAgain.end());
    EXPECT_EQ(sortedAgain, ids);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(SourceFloat(ids[i], AL_PITCH), 1.0f + static_cast<float>(i) / 64.0f);
    // All 128 deleted records are in use again, so nothing is left to reuse.
    EXPECT_EQ(GenSources(1)[0], 129) << "a new record takes the next id";
}

TEST_F(QxOpenALSourceTest, TheSyncMasterReadsAsItsIdOrMinusOne) {
    std::vector<int> ids = GenSources(2);
    EXPECT_EQ(SourceInt(ids[1], SOURCE_SYNC_MASTER), -1);
    alSourcei(ids[1], SOURCE_SYNC_MASTER, ids[0]);
    EXPECT_EQ(SourceInt(ids[1], SOURCE_SYNC_MASTER), ids[0]);
    // The link is kept on both sides, as the follower's master and in the master's followers set,
    // and clearing it must undo both.
    EXPECT_EQ(Source(ids[0])->followers.count(Source(ids[1])), 1u);
    alSourcei(ids[1], SOURCE_SYNC_MASTER, ids[1]); // its own master: none
    EXPECT_EQ(SourceInt(ids[1], SOURCE_SYNC_MASTER), -1);
    EXPECT_TRUE(Source(ids[0])->followers.empty());
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(QxOpenALSourceTest, ASyncGroupStartsWholeAndAFollowerStoppedBeforeItStartedNoLongerHoldsItBack) {
    std::vector<int> ids = GenSources(3);
    const int master = ids[0], a = ids[1], b = ids[2];
    for (int follower : {a, b}) alSourcei(follower, SOURCE_SYNC_MASTER, master);
    // All three are asked to play before any has data, so the whole group is waiting.
    alSourcePlayv(3, ids.data());
    int masterData = DataBuffer();
    alSourceQueueBuffers(master, 1, &masterData);
    Mix(master);
    EXPECT_EQ(SourceInt(master, AL_SOURCE_STATE), SOURCE_WAITING) << "a master starts only with its group";

    // Follower a fails to decode and is stopped before the group started; b's data then arrives.
    alSourceStop(a);
    // The stop took a out of the group, which now consists of the master and b, with only b's data
    // still to come.
    EXPECT_EQ(SourceInt(a, SOURCE_SYNC_MASTER), -1);
    int bData = DataBuffer();
    alSourceQueueBuffers(b, 1, &bData);
    // Mixing b alone is enough: the step that finds the last member ready starts the master as
    // well, with no further Mix for it.
    Mix(b);
    EXPECT_EQ(SourceInt(master, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(SourceInt(b, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_TRUE(Active(master));
    EXPECT_TRUE(Active(b));
    EXPECT_EQ(SourceInt(a, AL_SOURCE_STATE), AL_STOPPED);

    // Stopping the master frees its followers.
    alSourceStop(master);
    EXPECT_EQ(SourceInt(b, SOURCE_SYNC_MASTER), -1);
    EXPECT_TRUE(Source(master)->followers.empty());
}

TEST_F(QxOpenALSourceTest, ProcessedBuffersLeaveInOrderAndAreNotifiedWhenAsked) {
    int id = GenSources(1)[0];
    std::vector<int> buffers = {DataBuffer(), DataBuffer(), DataBuffer()};
    alSourcei(id, AL_SOURCE_TYPE, AL_STREAMING);
    alSourcei(id, SOURCE_BUFFER_NOTIFY, 1);
    alSourceQueueBuffers(id, 3, buffers.data());
    EXPECT_EQ(SourceInt(id, AL_BUFFERS_QUEUED), 3);
    // Queueing on a source without a buffer makes the head of the queue the current buffer.
    EXPECT_EQ(Source(id)->currentBuffer, Buffer(buffers[0]));
    {
        QxALLockGuard hold(m_context->lock);
        // The mixer moved past the first two buffers.
        Source(id)->currentBuffer = Buffer(buffers[2]);
        // Must agree with the current buffer set above: two buffers lie before buffers[2].
        // UnqueueProcessed takes that many off the head and brings the count back to 0.
        Source(id)->processedCount = 2;
        UnqueueProcessed(m_context, Source(id));
    }
    EXPECT_EQ(SourceInt(id, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(SourceInt(id, AL_BUFFERS_PROCESSED), 0);
    EXPECT_EQ(Source(id)->queueHead, Buffer(buffers[2]));
    std::map<int, std::deque<int>> notified;
    TakeBufferNotifications(&notified);
    EXPECT_EQ(notified, (std::map<int, std::deque<int>>{{id, {buffers[0], buffers[1]}}}));
    // The map still holds the first result, so finding it empty shows that the call replaces the
    // contents and that each notification is delivered once.
    TakeBufferNotifications(&notified);
    EXPECT_TRUE(notified.empty());

    // A buffer sits in one queue only; a free one is still taken.
    int other = GenSources(1)[0];
    int fresh = DataBuffer();
    // buffers[2] is still queued on the first source. Its refusal latches the error, but the loop
    // goes on to the next id, so fresh is queued.
    const int twice[] = {buffers[2], fresh};
    alSourceQueueBuffers(other, 2, twice);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    EXPECT_EQ(SourceInt(other, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(Source(other)->queueHead, Buffer(fresh));
    EXPECT_EQ(Source(id)->queueTail, Buffer(buffers[2]));
}

TEST_F(QxOpenALSourceTest, AStreamPlaysItsChunksGivesThemBackAndLetsGoOfItsQueueWhenStopped) {
    auto* queue = new BufferQueue;
    // A new queue starts without references: this makes one, and attaching it to the source makes
    // two.
    queue->AddRef(); // the decoder's reference
    int id = GenSources(1)[0];
    alSourcei(id, AL_SOURCE_TYPE, AL_STREAMING);
    SetSourcePointer(id, SOURCE_BUFFER_QUEUE, queue);
    EXPECT_EQ(queue->RefCount(), 2);
    alSourcePlay(id);

    // The decoder fills the first chunk: 10 stereo 16-bit frames at 1000 Hz, from stream frame 500 on.
    StreamChunk* chunk = queue->TakeFree();
    ASSERT_NE(chunk, nullptr);
    // 1000 Hz with 2 channels of 2 bytes is 4 bytes per frame, so the 40 bytes advanced below are
    // 10 frames.
    chunk->SetFormat(1000, 2, 2);
    // Maps a frame inside the chunk to a frame of the stream; the mapping holds until the next
    // entry, here at frame 6.
    chunk->AddPosition(0, 500);
    chunk->AddPosition(6, 2000); // a loop jump inside the chunk
    chunk->Advance(40);
    queue->PushFilled(chunk);
    // Takes the filled chunk from the queue into the source and, as playing was already pending,
    // starts it.
    Mix(id);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_TRUE(QxALRecordingHost::TakeLines().empty());
    EXPECT_EQ(SourceInt(id, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(SourceInt(id, AL_BUFFERS_QUEUED), 1);

    // Frame 4 falls under the first entry: 500 + 4 - 0 = 504 frames, or 0.504 s.
    Source(id)->readPosition = 4;
    EXPECT_FLOAT_EQ(SourceFloat(id, AL_SEC_OFFSET), (500.0f + 4.0f - 0.0f) / 1000.0f);
    // Frame 8 lies past the jump at 6, so the second entry counts: 2000 + 8 - 6 = 2002 frames, or
    // 2.002 s.
    Source(id)->readPosition = 8;
    EXPECT_FLOAT_EQ(SourceFloat(id, AL_SEC_OFFSET), (2000.0f + 8.0f - 6.0f) / 1000.0f);

    // A jump drops what was decoded and waits for new data.
    SourceRestartStream(id);
    EXPECT_EQ(SourceInt(id, AL_SOURCE_STATE), SOURCE_WAITING);
    EXPECT_EQ(SourceInt(id, AL_BUFFERS_QUEUED), 0);
    EXPECT_EQ(chunk->Used(), 0u) << "the chunk went back to the decoder";
    EXPECT_EQ(Source(id)->readPosition, 0u);

    alSourceStop(id);
    EXPECT_EQ(queue->RefCount(), 1) << "the source let go";
    // The decoder still holds its reference, and a null chunk is how it learns that nobody plays
    // the stream any more.
    EXPECT_EQ(queue->TakeFree(), nullptr) << "and decoding stops";
    // Release returns the references left and doesn't free the queue, so whoever drops the last
    // one deletes it.
    EXPECT_EQ(queue->Release(), 0);
    delete queue;
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(QxOpenALSourceTest, SettingAnotherChunkQueueReleasesTheOneTheSourceHeld) {
    auto* first = new BufferQueue;
    auto* second = new BufferQueue;
    first->AddRef(); // the decoders' references
    second->AddRef();
    int id = GenSources(1)[0];
    SetSourcePointer(id, SOURCE_BUFFER_QUEUE, first);
    // Setting the queue already held must neither add a reference nor drop one: the count stays at
    // the decoder's and the source's.
    SetSourcePointer(id, SOURCE_BUFFER_QUEUE, first);
    EXPECT_EQ(first->RefCount(), 2) << "the same queue again is held once";

    SetSourcePointer(id, SOURCE_BUFFER_QUEUE, second);
    EXPECT_EQ(first->RefCount(), 1) << "the earlier queue was released";
    EXPECT_EQ(second->RefCount(), 2);

    // Null detaches the queue and gives its reference back without an error, leaving only the
    // decoder's.
    SetSourcePointer(id, SOURCE_BUFFER_QUEUE, nullptr);
    EXPECT_EQ(second->RefCount(), 1);
    EXPECT_EQ(Source(id)->bufferQueue, nullptr);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(first->Release(), 0);
    EXPECT_EQ(second->Release(), 0);
    delete first;
    delete second;
}
