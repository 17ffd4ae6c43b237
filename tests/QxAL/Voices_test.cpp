// The library's voices: start-up and shutdown, instance ids, voice allocation and stealing, play
// queues' one voice, stops, pauses and queries by id, the voice limit, and end-of-playback records,
// on a device that mixes only when the test renders.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/QxAL_Audio.h"
#include "QxAL/src/SoundEndRegistry.h"
#include "support/OggVorbisFixtures.h"
#include "support/QxALAssets.h"
#include "support/QxALLibrary.h"
#include "support/QxALLockPause.h"

using namespace QxOpenAL;

namespace voices_test {

// Exercises plays, stops and queries of single voices through the public calls, then checks the
// voices and sources behind them. Starting the library is left to the tests, because several of
// them register assets first or look at the state before the start. Sources change only when a
// test renders, and releases of finished voices and their end records follow with the tick.
class VoicesTest : public QxALLibraryTest {
protected:
    // A second of a 440 Hz tone at 48 kHz.
    int32_t ToneAsset(const char* name = "snd_tone") {
        // The name is a parameter so that a test can have two assets that differ in nothing else.
        return AddWavAsset(name, SineSamples(440.0, 48000, 48000), 48000);
    }
    // Ticks (with the decode workers running on their own) until the condition holds; false after a
    // minute of waiting.
    bool TickUntil(const std::function<bool()>& condition) {
        // The tick's result is checked in each round without ending the wait, and the condition is
        // evaluated after the tick so that it sees the tick's work.
        for (int i = 0; i < 60000; ++i) {
            EXPECT_EQ(QxAL_Tick(), QxAL_Success);
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // A group of its own with one plain asset bound to the block's first entry; the asset's index.
    int32_t AddGroupWithAsset(const char* name, std::vector<uint8_t>& block, int32_t* group) {
        // The checks are EXPECT and not ASSERT because an ASSERT cannot be used in a function that
        // returns a value. If creating the asset fails, the result is normally still -1, which
        // callers test for.
        EXPECT_EQ(QxAL_GroupCreate(name, group), QxAL_Success);
        QxALAssetDesc desc{"snd_sfx", nullptr, 0, 1.0f, *group, 0, 1.0f};
        int32_t asset = -1;
        EXPECT_EQ(QxAL_AudioCreate(&desc, &asset), QxAL_Success);
        const uint32_t offset = AudoEntryOffset(block, 0);
        // The size handed over is what remains of the block after the entry's offset. This only
        // binds the data; the group still has to be loaded, and since the library later hands back
        // the block's address, the caller must keep the vector alive and unchanged in size.
        EXPECT_EQ(QxAL_AudioSetData(*group, 0, block.data() + offset, block.size() - offset), QxAL_Success);
        return asset;
    }
    // Reads the recorded lines without taking them, so a later TakeLines still returns them. The
    // text must match in full, line break included.
    bool Logged(const std::string& text) {
        for (const QxALLogLine& line : QxALRecordingHost::Lines())
            if (line.text == text) return true;
        return false;
    }
};

TEST_F(VoicesTest, InitPreparesGroupZeroQueuesItsLoadedEventAndSetsUpTheListenerAndSources) {
    const int32_t tone = ToneAsset();
    // An asset registered before the start has no buffer yet. The start has to make one for it, as
    // the check after StartLibrary shows.
    EXPECT_EQ(Audio_FindAsset(tone)->coreBuffer, 0);
    StartLibrary();
    EXPECT_GT(Audio_FindAsset(tone)->coreBuffer, 0);
    int32_t group = -1;
    // Exactly one event is expected: group zero's own, and then nothing more.
    EXPECT_EQ(QxAL_GroupPopLoadedEvent(&group), QxAL_Success);
    EXPECT_EQ(group, 0);
    EXPECT_EQ(QxAL_GroupPopLoadedEvent(&group), QxAL_NoMoreData);
    EXPECT_EQ(SourceTable().size(), 128u);
    EXPECT_EQ(AudioEngine_GetNumVoices(), 128);
    ALCcontext_struct* context = GetCurrentContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->distanceModel, AL_INVERSE_DISTANCE);
    QxAL_Tick(); // the listener reaches the context with the tick
    EXPECT_EQ(std::vector<float>(context->listenerAt, context->listenerAt + 3),
              (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(std::vector<float>(context->listenerUp, context->listenerUp + 3),
              (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(Audio_FirstTickTime(), QxALTestClock::Now());
    // A second start on a running library adds nothing.
    EXPECT_EQ(QxAL_Init(), QxAL_Success);
    EXPECT_EQ(SourceTable().size(), 128u);
    EXPECT_EQ(QxAL_GroupPopLoadedEvent(&group), QxAL_NoMoreData);
}

TEST_F(VoicesTest, InitWithoutTheHostTablesIsRefusedAndAPlayOnAStoppedLibraryGivesNoInstance) {
    const int32_t tone = ToneAsset();
    SoundPlayRequest request;
    request.sound = tone;
    // The 5 is a marker: finding -1 afterwards proves that the call wrote to the output even
    // though there was nothing to play on.
    int32_t id = 5;
    EXPECT_EQ(QxAL_AudioPlay(&request, &id), QxAL_Success);
    EXPECT_EQ(id, -1) << "no library, no voice";
    EXPECT_EQ(QxAL_Tick(), QxAL_Success);
    // Without the host functions the start has to fail before it creates a context. They are
    // installed again at the end, since the rest of the fixture and later tests need them.
    QxAL_ClearHostFunctions();
    EXPECT_EQ(QxAL_Init(), QxAL_NotInitialised);
    EXPECT_STREQ(QxAL_GetLastError(), "The host functions must be set before the library starts\n");
    EXPECT_EQ(GetCurrentContext(), nullptr);
    QxALRecordingHost::Install();
}

TEST_F(VoicesTest, InstanceIdsStartAt400001AndKeepCountingAcrossQuitAndInit) {
    // A process of its own, so that no earlier test has taken ids from the counter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, and its exit code carries the verdict: 0 only if the
    // three ids are 400001, 400002 and 400003. Quitting removes the groups, so the default group
    // is created again and the fixture's index goes back to 0 before the second asset is added.
    // The third id shows that the counter is not reset.
    EXPECT_EXIT(
        {
            const int32_t tone = ToneAsset();
            StartLibrary();
            const int32_t first = Play(tone);
            const int32_t second = Play(tone);
            QxAL_Quit();
            int32_t group = -1;
            ASSERT_EQ(QxAL_GroupCreate("audiogroup_default", &group), QxAL_Success);
            m_nextIndexInGroup = 0;
            const int32_t again = ToneAsset();
            m_started = false;
            StartLibrary();
            const int32_t third = Play(again);
            QxAL_Quit();
            std::exit(first == 400001 && second == 400002 && third == 400003 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(VoicesTest, NullRequestOrOutGivesThreeAndFailedPlaysGiveZeroWithMinusOne) {
    const int32_t tone = ToneAsset();
    // This group is created but not loaded, which makes a play of its asset fail for that reason
    // alone.
    int32_t group = -1;
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_music", &group), QxAL_Success);
    QxALAssetDesc desc{"snd_music", nullptr, 0, 1.0f, group, 0, 1.0f};
    int32_t unloaded = -1;
    ASSERT_EQ(QxAL_AudioCreate(&desc, &unloaded), QxAL_Success);
    StartLibrary();

    SoundPlayRequest request;
    request.sound = tone;
    int32_t id = 5;
    EXPECT_EQ(QxAL_AudioPlay(nullptr, &id), QxAL_InvalidParameter);
    EXPECT_STREQ(QxAL_GetLastError(), "A given parameter was nullptr\n");
    EXPECT_EQ(QxAL_AudioPlay(&request, nullptr), QxAL_InvalidParameter);

    struct Case {
        const char* what;
        int32_t sound;
        int32_t kind;
        std::vector<QxALLogLine> lines;
    };
    // An id that fits no asset is passed over without a log line, whereas an unloaded group and a
    // missing emitter are logged. The 1 in the group's message is its id, the next one after group
    // zero.
    const Case cases[] = {
        {"unknown asset", 4242, 0, {}},
        {"negative id", -3, 0, {}},
        {"group not loaded", unloaded, 0, {{2, "Error: Audio group for snd_music (1) is not loaded\n"}}},
        {"emitter without a record", tone, 2, {{2, "Error: No emitter found for index 3\n"}}},
    };
    for (const Case& c : cases) {
        request.Init();
        request.sound = c.sound;
        request.kind = c.kind;
        request.emitter = 3;
        id = 5;
        // A failed play is still a successful call: the result is QxAL_Success and only the id of
        // -1 tells that no sound was started.
        EXPECT_EQ(QxAL_AudioPlay(&request, &id), QxAL_Success) << c.what;
        EXPECT_EQ(id, -1) << c.what;
        // Taking the lines also clears them for the next case.
        EXPECT_EQ(QxALRecordingHost::TakeLines(), c.lines) << c.what;
    }
    // The failures were found before a voice was claimed, so the list of voices has not grown at
    // all.
    EXPECT_TRUE(Audio_Voices().empty());
}

TEST_F(VoicesTest, AFullPoolRefusesAnEqualPriorityAndGivesAHigherOneTheFirstVoiceAtOnce) {
    const int32_t tone = ToneAsset();
    StartLibrary();
    std::vector<int32_t> ids;
    // The sounds loop, so none can end and free its voice. This fills the 128 voices of a fresh
    // start, with ids that follow one another without gaps.
    for (int i = 0; i < 128; ++i) ids.push_back(Play(tone, 5.0, true));
    ASSERT_EQ(ids.back(), ids.front() + 127);
    EXPECT_EQ(Audio_Voices().size(), 128u);

    EXPECT_EQ(Play(tone, 5.0), -1);
    // Priority 6 beats the 5 of the others. All 128 are equal, so the first one, at source 0, is
    // taken.
    const int32_t higher = Play(tone, 6.0);
    ASSERT_GT(higher, ids.back());
    AudioNoise* taken = VoiceOf(higher);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->sourceIndex, 0);
    EXPECT_EQ(taken->source, SourceTable()[0]);
    // The stolen source does not fade first: it already waits to start the new sound, which the
    // next render would do.
    EXPECT_EQ(SourceState(taken->source), SOURCE_WAITING);
    bool exists = true;
    EXPECT_EQ(QxAL_AudioExists(ids[0], &exists), QxAL_Success);
    EXPECT_FALSE(exists);
    QxAL_Tick();
    // The sound that lost its voice counts as stopped, and its record comes with the next tick.
    EXPECT_EQ(PopEndRecords(), (std::vector<SoundEndRecord>{{ids[0], tone, true}}));
}

TEST_F(VoicesTest, AFadingVoiceIsTakenFirstAndABufferedSoundNeverTakesAStreamedOne) {
    const int32_t tone = ToneAsset();
    OggSine sine;
    sine.rate = 48000;
    sine.frames = 48000;
    const int32_t ogg = AddAsset("snd_ogg", 102, EncodeOggSine(sine), 1.0f);
    StartLibrary();
    // Four voices are enough to follow each choice by hand. The change logs a line, which is taken
    // away here.
    ASSERT_EQ(QxAL_EngineSetNumVoices(4), QxAL_Success);
    QxALRecordingHost::TakeLines();
    // After these plays sources 0 and 1 hold streamed sounds at priority 1, and sources 2 and 3
    // hold buffered ones at 5. The checks below rely on this order.
    const int32_t streamedLow = Play(ogg, 1.0, true);
    const int32_t streamedToo = Play(ogg, 1.0, true);
    const int32_t bufferedA = Play(tone, 5.0, true);
    const int32_t bufferedB = Play(tone, 5.0, true);
    for (int32_t id : {streamedLow, streamedToo, bufferedA, bufferedB}) ASSERT_GE(id, 400001);

    // Both streamed voices have the lowest priority, but a buffered sound may not take them.
    const int32_t buffered = Play(tone, 6.0);
    // Sources 0 and 1 have the lower priority but are passed over, so the choice falls on the
    // first buffered voice at 5. The priorities are now 1, 1, 6 and 5.
    EXPECT_EQ(VoiceOf(buffered)->sourceIndex, 2);
    EXPECT_EQ(Play(tone, 5.0), -1) << "an equal priority never takes a voice";
    // A streamed sound may take any voice: the lowest, the first of equals.
    const int32_t streamed = Play(ogg, 6.0);
    EXPECT_EQ(VoiceOf(streamed)->sourceIndex, 0);

    // Once playing, the buffered sound fades when stopped and is then the first voice to go.
    Render(64);
    ASSERT_EQ(SourceState(VoiceOf(bufferedB)->source), AL_PLAYING);
    EXPECT_EQ(QxAL_AudioStop(bufferedB), QxAL_Success);
    ASSERT_TRUE(VoiceOf(bufferedB)->stopping);
    // The stop lowers the priority to the smallest float, so that even a sound at -100 ranks above
    // the fading voice and takes source 3.
    EXPECT_EQ(VoiceOf(bufferedB)->priority, std::numeric_limits<float>::lowest());
    const int32_t lowest = Play(tone, -100.0);
    EXPECT_EQ(VoiceOf(lowest)->sourceIndex, 3);
}

TEST_F(VoicesTest, APlayQueueHasOneVoiceAndNeedsQueuedBuffers) {
    StartLibrary();
    // A play queue's record as its own creation would register it.
    auto& queues = Audio_Table(AudioTable_Queues);
    queues.push_back(new AudioAsset);
    const int32_t queue = kAudioQueueBase + int32_t(queues.size() - 1);

    EXPECT_EQ(Play(queue), -1);
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{2, "Error: Audio queue has no queued buffers\n"}}));
    // The refused play has nevertheless given the queue its voice, though not in use. The test
    // needs that voice's source in order to queue a buffer on it.
    ASSERT_EQ(Audio_Voices().size(), 1u);
    AudioNoise* voice = Audio_Voices()[0];
    EXPECT_FALSE(voice->inUse);

    std::vector<int16_t> samples = SineSamples(440.0, 48000, 4800);
    int buffer = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes: 4800 samples of 16 bits make 9600.
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), int(samples.size() * 2), 48000);
    alSourceQueueBuffers(voice->source, 1, &buffer);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    const int32_t id = Play(queue);
    ASSERT_GE(id, 400001);
    EXPECT_EQ(VoiceOf(id), voice) << "the queue keeps its voice";
    EXPECT_FALSE(voice->loop);

    // Nothing is rendered here, so the first play is still waiting to start, and after that it is
    // paused. In both states it counts as the queue's one instance and a second play is refused.
    for (const char* state : {"pending", "paused"}) {
        if (std::string(state) == "paused") {
            EXPECT_EQ(QxAL_AudioPause(id), QxAL_Success);
        }
        EXPECT_EQ(Play(queue), -1) << state;
        EXPECT_EQ(QxALRecordingHost::TakeLines(),
                  (std::vector<QxALLogLine>{{2, "Error: Can only play one instance of each audio queue\n"}}))
            << state;
    }
    // A queue's plays make no end records.
    QxAL_AudioStopAll(true);
    QxAL_Tick();
    EXPECT_TRUE(PopEndRecords().empty());
    alDeleteBuffers(1, &buffer);
}

TEST_F(VoicesTest, IdsThatMapToNothingAreRefusedAsTheOperationSays) {
    const int32_t tone = ToneAsset();
    StartLibrary();
    // Two kinds of id are compared: one whose sound is fading and one that was not given out.
    // Although the fading voice still exists, both must get the same answers.
    const int32_t fading = Play(tone);
    Render(64);
    ASSERT_EQ(QxAL_AudioStop(fading), QxAL_Success);
    ASSERT_TRUE(VoiceOf(fading)->stopping);
    QxALRecordingHost::TakeLines();

    const std::string noInstance = "Index did not map to an existing sound instance\n";
    struct Case {
        const char* what;
        std::function<QxALResult(int32_t)> call;
        QxALResult expected;
    };
    bool flag = true;
    int32_t out = 0;
    // Stop, is playing and exists accept an id without an instance, as there is a sensible answer
    // or nothing to do. The others need a live instance and report its absence.
    const Case cases[] = {
        {"stop", [](int32_t id) { return QxAL_AudioStop(id); }, QxAL_Success},
        {"pause", [](int32_t id) { return QxAL_AudioPause(id); }, QxAL_InvalidInstance},
        {"resume", [](int32_t id) { return QxAL_AudioResume(id); }, QxAL_InvalidInstance},
        {"is paused", [&](int32_t id) { return QxAL_AudioIsPaused(id, &flag); }, QxAL_InvalidInstance},
        {"is playing", [&](int32_t id) { return QxAL_AudioIsPlaying(id, &flag); }, QxAL_Success},
        {"exists", [&](int32_t id) { return QxAL_AudioExists(id, &flag); }, QxAL_Success},
        {"asset of voice", [&](int32_t id) { return QxAL_AudioGetIdFromVoice(id, &out); },
         QxAL_InvalidInstance},
    };
    for (int32_t id : {fading, 999999}) {
        for (const Case& c : cases) {
            // The marker in the error text shows whether a call has touched it. The flag starts as
            // true, so a false found afterwards was written by the call.
            QxAL_SetError(QxAL_Success, "-");
            flag = true;
            EXPECT_EQ(c.call(id), c.expected) << c.what << " " << id;
            if (c.expected == QxAL_InvalidInstance) {
                EXPECT_EQ(QxAL_GetLastError(), noInstance) << c.what;
            } else {
                EXPECT_STREQ(QxAL_GetLastError(), "-") << c.what;
                if (std::string(c.what) != "stop") {
                    EXPECT_FALSE(flag) << c.what;
                }
            }
        }
    }
    // Fourteen calls, half of them with the fading id, have left the voice and its source as they
    // were; a pause or resume that got through would have changed the source's state.
    EXPECT_TRUE(VoiceOf(fading)->stopping) << "nothing reached the fading voice";
    EXPECT_EQ(SourceState(VoiceOf(fading)->source), SOURCE_STOPPING);
}

TEST_F(VoicesTest, PausesResumesAndQueriesFollowTheSourceStates) {
    const int32_t tone = ToneAsset();
    const int32_t other = ToneAsset("snd_other");
    StartLibrary();
    const int32_t id = Play(tone);
    const int32_t second = Play(other);
    bool flag = false;
    int32_t asset = -1;
    EXPECT_EQ(QxAL_AudioGetIdFromVoice(id, &asset), QxAL_Success);
    EXPECT_EQ(asset, tone);

    // The two flags are independent: a paused sound still counts as playing.
    struct Step {
        const char* what;
        std::function<void()> action;
        bool playing, paused;
    };
    // The steps build on one another, so their order matters. The first three run before anything
    // is rendered, when the source is still waiting to start, and the later ones act on a source
    // that has started.
    const Step steps[] = {
        {"pending start", [] {}, true, false},
        {"paused while pending", [&] { QxAL_AudioPause(id); }, true, true},
        {"resumed while pending", [&] { QxAL_AudioResume(id); }, true, false},
        {"playing", [&] { Render(64); }, true, false},
        {"paused by asset", [&] { QxAL_AudioPause(tone); }, true, true},
        {"resumed by asset", [&] { QxAL_AudioResume(tone); }, true, false},
        {"all paused", [&] { QxAL_AudioPauseAll(); }, true, true},
        {"all resumed", [&] { QxAL_AudioResumeAll(); }, true, false},
    };
    for (const Step& step : steps) {
        step.action();
        // The same questions are asked with the instance's id and with the asset's. With only one
        // instance of this asset, both must give the same answers.
        for (int32_t which : {id, tone}) {
            EXPECT_EQ(QxAL_AudioIsPlaying(which, &flag), QxAL_Success);
            EXPECT_EQ(flag, step.playing) << step.what << " " << which;
            EXPECT_EQ(QxAL_AudioIsPaused(which, &flag), QxAL_Success);
            EXPECT_EQ(flag, step.paused) << step.what << " " << which;
        }
    }
    EXPECT_EQ(QxAL_AudioIsPaused(second, &flag), QxAL_Success);
    EXPECT_FALSE(flag) << "pausing one asset left the other";
    EXPECT_EQ(QxAL_AudioExists(tone, &flag), QxAL_Success);
    EXPECT_TRUE(flag);
    // 399999 lies just below the first instance id, 400001, and is no asset here. The call still
    // succeeds and answers false.
    EXPECT_EQ(QxAL_AudioExists(400000 - 1, &flag), QxAL_Success);
    EXPECT_FALSE(flag);
    EXPECT_EQ(QxAL_AudioIsPlaying(id, nullptr), QxAL_InvalidParameter);
}

TEST_F(VoicesTest, NameGroupAndDurationOfAnInstanceAreThoseOfItsLiveVoicesAsset) {
    const int32_t shortTone = AddWavAsset("snd_short", SineSamples(440.0, 48000, 480), 48000);
    std::vector<uint8_t> block = AudoBlock({WavImage16(1, 48000, SineSamples(440.0, 48000, 48000))});
    int32_t group = -1;
    const int32_t sfx = AddGroupWithAsset("audiogroup_sfx", block, &group);
    ASSERT_GE(sfx, 0);
    StartLibrary();
    ASSERT_EQ(QxAL_GroupLoad(group, block.data()), QxAL_Success);
    // Loading is finished by work outside this thread, so the test ticks until the group reports
    // it. A play before that would be refused.
    ASSERT_TRUE(TickUntil([&] { return Audio_Groups().IsGroupLoaded(group); }));
    const int32_t shortPlay = Play(shortTone);
    const int32_t sfxPlay = Play(sfx);
    Render(64);

    // Gathers what the three getters say about one id, so that an expectation can be written as a
    // single value.
    struct Answer {
        QxALResult result;
        std::string name; // "(null)" for a null name
        int32_t group;
        float seconds;
        std::string error;
    };
    auto ask = [](int32_t id) {
        // The starting values are markers that no real answer uses. If a getter leaves its output
        // alone, the marker is still there when the answers are compared.
        Answer answer{QxAL_Success, "-", -7, -7.0f, "-"};
        const char* name = "-";
        QxAL_SetError(QxAL_Success, "-");
        const QxALResult results[] = {QxAL_AudioGetName(id, &name), QxAL_AudioGetGroupId(id, &answer.group),
                                      QxAL_AudioGetDuration(id, &answer.seconds)};
        // Keeps a failure if any getter reports one, so one that succeeds cannot hide another's
        // error.
        for (QxALResult r : results)
            if (r != QxAL_Success) answer.result = r;
        answer.name = name != nullptr ? name : "(null)";
        answer.error = QxAL_GetLastError();
        return answer;
    };
    auto expect = [&](const char* what, int32_t id, const Answer& want) {
        const Answer got = ask(id);
        EXPECT_EQ(got.result, want.result) << what;
        EXPECT_EQ(got.name, want.name) << what;
        EXPECT_EQ(got.group, want.group) << what;
        EXPECT_EQ(got.seconds, want.seconds) << what;
        EXPECT_EQ(got.error, want.error) << what;
    };
    const std::string noInstance = "Index did not map to an existing sound instance\n";
    // For an id without a live instance the markers must survive: the getters report the error and
    // leave their outputs untouched.
    const Answer none{QxAL_InvalidInstance, "-", -7, -7.0f, noInstance};

    // Playing instances answer for their assets, exactly as the asset ids do.
    expect("short playing", shortPlay, {QxAL_Success, "snd_short", 0, 0.01f, "-"});
    expect("sfx playing", sfxPlay, {QxAL_Success, "snd_sfx", group, 1.0f, "-"});
    expect("short asset", shortTone, {QxAL_Success, "snd_short", 0, 0.01f, "-"});
    expect("sfx asset", sfx, {QxAL_Success, "snd_sfx", group, 1.0f, "-"});

    // The short sound runs out; the sfx fades out after a stop: neither instance answers any more.
    for (int i = 0; i < 8 && VoiceOf(shortPlay)->inUse; ++i) {
        Render(256);
        QxAL_Tick();
    }
    ASSERT_FALSE(VoiceOf(shortPlay)->inUse);
    expect("short ended", shortPlay, none);
    ASSERT_EQ(QxAL_AudioStop(sfxPlay), QxAL_Success);
    // The voice is still in use while it fades, but its instance no longer answers.
    expect("sfx fading", sfxPlay, none);
    expect("never played", 499999, none);
    expect("short asset after its play", shortTone, {QxAL_Success, "snd_short", 0, 0.01f, "-"});

    // A live voice whose asset entry is empty: the group and duration say so, the name is none.
    const int32_t again = Play(shortTone);
    // Points the live voice at an index without an asset, a state the public calls used here do
    // not produce. The name becomes null while the group and duration keep their markers, and the
    // right index is restored below.
    VoiceOf(again)->assetId = 77;
    expect("asset gone", again,
           {QxAL_Failure, "(null)", -7, -7.0f, "Sound instance did not map to a valid audio asset\n"});
    VoiceOf(again)->assetId = shortTone;
}

TEST_F(VoicesTest, TheVoiceLimitChangesOnlyWhenItDiffersAndFlushesTheOpenRecordsAsStopped) {
    const int32_t tone = ToneAsset();
    StartLibrary();
    const int32_t a = Play(tone, 0.0, true);
    const int32_t b = Play(tone, 0.0, true);
    // 128 is the current count, so the call must do nothing: no log line, and both voices are
    // kept.
    EXPECT_EQ(QxAL_EngineSetNumVoices(128), QxAL_Success);
    EXPECT_TRUE(QxALRecordingHost::TakeLines().empty());
    EXPECT_EQ(Audio_Voices().size(), 2u);

    EXPECT_EQ(QxAL_EngineSetNumVoices(40), QxAL_Success);
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{4, "Setting audio channel count to 40\n"}}));
    // No tick has run since the change, so the call itself has to close the open records. They
    // come in the order of the plays, marked as stopped.
    EXPECT_EQ(PopEndRecords(), (std::vector<SoundEndRecord>{{a, tone, true}, {b, tone, true}}));
    EXPECT_TRUE(Audio_Voices().empty());
    EXPECT_EQ(SourceTable().size(), 40u);
    EXPECT_EQ(AudioEngine_Get()->bufferQueues->QueueCount(), 32);
    std::vector<int32_t> ids;
    // One play more than there are voices: the first 40 take consecutive ids, and the 41st has
    // only equal priority and gets -1.
    for (int i = 0; i < 41; ++i) ids.push_back(Play(tone, 1.0, true));
    EXPECT_EQ(ids[39], ids[0] + 39);
    EXPECT_EQ(ids[40], -1) << "40 voices at priority 1 hold";

    // A negative count is treated as zero. The 40 looping sounds end with a record each, and
    // without voices not even priority 100 can be played.
    EXPECT_EQ(QxAL_EngineSetNumVoices(-5), QxAL_Success);
    EXPECT_EQ(AudioEngine_GetNumVoices(), 0);
    EXPECT_TRUE(SourceTable().empty());
    EXPECT_EQ(PopEndRecords().size(), 40u);
    EXPECT_EQ(Play(tone, 100.0), -1);
    // Zero is already the count, so this adds no line, and the single line expected below comes
    // from the call with -5.
    EXPECT_EQ(QxAL_EngineSetNumVoices(0), QxAL_Success);
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{4, "Setting audio channel count to 0\n"}}));
}

TEST_F(VoicesTest, EndRecordsComeOncePerPlayInTheOrderTheSoundsFinish) {
    // The longer sound is played first but ends last. In blocks of 256 frames, 480 samples run out
    // during the second block and 960 during the fourth, so the records come in the reverse order
    // of the plays.
    const int32_t longer = AddWavAsset("snd_long", SineSamples(440.0, 48000, 960), 48000);
    const int32_t shorter = AddWavAsset("snd_short", SineSamples(440.0, 48000, 480), 48000);
    const int32_t stopped = ToneAsset();
    StartLibrary();
    const int32_t first = Play(longer);
    const int32_t second = Play(shorter);
    const int32_t third = Play(stopped);
    std::vector<SoundEndRecord> records;
    for (int block = 0; block < 8; ++block) {
        Render(256);
        QxAL_Tick();
        for (const SoundEndRecord& r : PopEndRecords()) records.push_back(r);
    }
    EXPECT_EQ(records, (std::vector<SoundEndRecord>{{second, shorter, false}, {first, longer, false}}));
    bool exists = true;
    // The id is no longer known, although VoiceOf still finds the voice by it, now out of use.
    EXPECT_EQ(QxAL_AudioExists(first, &exists), QxAL_Success);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(VoiceOf(first)->inUse) << "the tick released the voice of a sound that ran out";

    // A stop fades the sound out, then its voice is free again.
    EXPECT_EQ(QxAL_AudioStop(third), QxAL_Success);
    EXPECT_TRUE(VoiceOf(third)->stopping);
    // The records are collected on from before, so the total of three at the end also shows that
    // no play was reported twice.
    for (int block = 0; block < 8 && VoiceOf(third)->inUse; ++block) {
        Render(256);
        QxAL_Tick();
        for (const SoundEndRecord& r : PopEndRecords()) records.push_back(r);
    }
    EXPECT_FALSE(VoiceOf(third)->inUse);
    EXPECT_EQ(records.back(), (SoundEndRecord{third, stopped, true}));
    EXPECT_EQ(records.size(), 3u);
    SoundEndRecord none{};
    EXPECT_EQ(QxAL_PopEndOfPlaybackEvent(&none), QxAL_NoMoreData);
    EXPECT_EQ(QxAL_PopEndOfPlaybackEvent(nullptr), QxAL_InvalidParameter);
}

TEST_F(VoicesTest, AStreamedSoundThatIsNotOggFailsInTheTickAndReportsAsStopped) {
    const int32_t broken = AddAsset("snd_broken", 102, std::vector<uint8_t>(4096, 0x5A), 1.0f);
    StartLibrary();
    const int32_t id = Play(broken);
    // The play itself succeeds, because the data is not examined until it is decoded. The failure
    // shows only later, in the ticks.
    ASSERT_GE(id, 400001);
    ASSERT_TRUE(TickUntil([&] { return !VoiceOf(id)->inUse; }));
    EXPECT_TRUE(Logged("Error: Bitstream/page/packet is not Vorbis data.\n"));
    EXPECT_EQ(SourceState(VoiceOf(id)->source), AL_STOPPED);
    QxAL_Tick();
    // The sound did not run out by itself, so its record says stopped.
    EXPECT_EQ(PopEndRecords(), (std::vector<SoundEndRecord>{{id, broken, true}}));
}

TEST_F(VoicesTest, WhileSuspendedTheTickDoesNothingAndTheDecodeWorkersWait) {
    const int32_t tone = AddWavAsset("snd_short", SineSamples(440.0, 48000, 480), 48000);
    StartLibrary();
    const int32_t id = Play(tone);
    EXPECT_EQ(QxAL_Suspend(), QxAL_Success);
    EXPECT_TRUE(AudioEngine_GetDecoder()->IsPaused());
    // The device still mixes when asked, and 1024 frames are more than the sound's 480. It runs
    // out during the suspension, but nobody takes note until the tick works again.
    Render(1024);
    QxAL_Tick();
    EXPECT_TRUE(PopEndRecords().empty());
    EXPECT_TRUE(VoiceOf(id)->inUse) << "no release while suspended";
    EXPECT_EQ(QxAL_Unsuspend(), QxAL_Success);
    EXPECT_FALSE(AudioEngine_GetDecoder()->IsPaused());
    // One tick is enough to catch up: it releases the voice and makes the record, which says that
    // the sound ended by itself.
    QxAL_Tick();
    EXPECT_EQ(PopEndRecords(), (std::vector<SoundEndRecord>{{id, tone, false}}));
    EXPECT_FALSE(VoiceOf(id)->inUse);
}

TEST_F(VoicesTest, GroupStopAllFadesItsVoicesAndUnloadingWaitsUntilTheyEnd) {
    const int32_t tone = ToneAsset();
    std::vector<uint8_t> block = AudoBlock({WavImage16(1, 48000, SineSamples(440.0, 48000, 48000))});
    int32_t group = -1;
    const int32_t sfx = AddGroupWithAsset("audiogroup_sfx", block, &group);
    ASSERT_GE(sfx, 0);
    StartLibrary();
    ASSERT_EQ(QxAL_GroupLoad(group, block.data()), QxAL_Success);
    ASSERT_TRUE(TickUntil([&] { return Audio_Groups().IsGroupLoaded(group); }));
    // Both sounds loop, so a voice that ends here does so only because it was stopped.
    const int32_t inGroup = Play(sfx, 0.0, true);
    const int32_t outside = Play(tone, 0.0, true);
    Render(64);
    // Unloading stops the voices of this group alone. The render before it has started them, so
    // they fade, and the group is not idle until they are done.
    EXPECT_EQ(QxAL_GroupUnload(group), QxAL_Success);
    EXPECT_TRUE(VoiceOf(inGroup)->stopping);
    EXPECT_FALSE(VoiceOf(outside)->stopping);
    EXPECT_FALSE(Audio_GroupIsIdle(group));
    QxAL_Tick();
    void* released = nullptr;
    EXPECT_EQ(QxAL_GroupPopReleasedData(&released), QxAL_NoMoreData) << "a voice still fades";
    for (int i = 0; i < 8 && VoiceOf(inGroup)->inUse; ++i) {
        Render(256);
        QxAL_Tick();
    }
    EXPECT_TRUE(Audio_GroupIsIdle(group));
    QxAL_Tick();
    EXPECT_EQ(QxAL_GroupPopReleasedData(&released), QxAL_Success);
    // The pointer handed back is the one given to the load, so the host can tell which block it
    // may free.
    EXPECT_EQ(released, block.data());
}

TEST_F(VoicesTest, FreeingAnAssetOrStreamStopsItsVoicesFirst) {
    const int32_t tone = ToneAsset();
    StartLibrary();
    const int32_t id = Play(tone, 0.0, true);
    Render(64);
    EXPECT_EQ(QxAL_AudioFree(tone), QxAL_Success);
    // Unlike a normal stop there is no fade, although the sound was already playing. A fading
    // voice would go on reading samples that the call frees.
    EXPECT_FALSE(VoiceOf(id)->inUse);
    EXPECT_EQ(SourceState(VoiceOf(id)->source), AL_STOPPED);
    QxAL_Tick();
    EXPECT_EQ(PopEndRecords(), (std::vector<SoundEndRecord>{{id, tone, true}}));
    Render(64); // nothing reads the freed samples
}

TEST_F(VoicesTest, QuitStopsAndJoinsEverythingAndTheLibraryStartsAgainCleanly) {
    const int32_t tone = ToneAsset();
    OggSine sine;
    sine.frames = 44100 * 3;
    const int32_t ogg = AddAsset("snd_ogg", 102, EncodeOggSine(sine), 3.0f);
    std::vector<uint8_t> block = AudoBlock({WavImage16(1, 48000, SineSamples(440.0, 48000, 48000))});
    int32_t group = -1;
    const int32_t sfx = AddGroupWithAsset("audiogroup_sfx", block, &group);
    ASSERT_GE(sfx, 0);
    StartLibrary();
    // The quit has to find work in every corner: three streams being decoded, a buffered sound, a
    // group that was just told to load, and a gain change on an asset.
    for (int i = 0; i < 3; ++i) ASSERT_GE(Play(ogg), 400001);
    ASSERT_GE(Play(tone), 400001);
    ASSERT_EQ(QxAL_GroupLoad(group, block.data()), QxAL_Success);
    QxAL_AudioSetGain(tone, 1000.0, 0.5f);

    EXPECT_EQ(QxAL_Quit(), QxAL_Success);
    EXPECT_EQ(AudioEngine_Get(), nullptr);
    EXPECT_EQ(GetCurrentContext(), nullptr);
    EXPECT_TRUE(Audio_Voices().empty());
    EXPECT_EQ(Audio_Groups().GetGroupCount(), 0);
    // The host counts the memory it has given out, so zero means that the library has returned
    // every block.
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0);
    EXPECT_EQ(QxAL_Quit(), QxAL_Success) << "a second quit does nothing harmful";
    // Empties the list of returned group blocks, so that the new run does not begin with leftovers
    // of the old one.
    while (Audio_Groups().PopFreeBlock() != nullptr) {
    }

    // The quit has removed the groups, group zero among them. It must exist again before an asset
    // can be added to it, and the index within it starts from 0.
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_default", &group), QxAL_Success);
    m_nextIndexInGroup = 0;
    const int32_t again = ToneAsset();
    StartLibrary();
    const int32_t id = Play(again);
    EXPECT_GE(id, 400001);
    // 48000 frames are the whole second of the tone, so the sound ends by itself and one tick
    // reports it.
    Render(48000);
    QxAL_Tick();
    EXPECT_EQ(PopEndRecords(), (std::vector<SoundEndRecord>{{id, again, false}}));
}

// A group loader makes its buffers in the current context under the context's lock. Here it is held
// just before it takes that lock (the pointer to the context already read) while the game thread
// quits: the quit must end the loader before the context and its lock go, or the loader would wait
// on a lock that no longer exists.
TEST_F(VoicesTest, QuitEndsAGroupLoaderBeforeTheContextItWritesToGoes) {
    std::vector<uint8_t> block = AudoBlock({WavImage16(1, 48000, SineSamples(440.0, 48000, 4800))});
    int32_t group = -1;
    ASSERT_GE(AddGroupWithAsset("audiogroup_sfx", block, &group), 0);
    QxALLockPause::Scope pause;
    StartLibrary();
    // The pause can be armed only now, since the context and its lock exist only after the start,
    // and it must be armed before the load so that the loader cannot slip past.
    QxALLockPause::Arm(GetCurrentContext()->lock);
    ASSERT_EQ(QxAL_GroupLoad(group, block.data()), QxAL_Success);
    // Without this wait the quit might run before the loader has reached the lock, and the test
    // would pass without trying the case it is for.
    ASSERT_TRUE(QxALLockPause::WaitUntilHeld()) << "the loader never reached the context's lock";

    EXPECT_EQ(QxAL_Quit(), QxAL_Success);
    EXPECT_FALSE(QxALLockPause::DestroyedUnderHeldThread())
        << "the context's lock was destroyed while the group loader waited to take it";
    EXPECT_EQ(Audio_Groups().GetGroupCount(), 0);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0);
    EXPECT_EQ(QxALRecordingHost::LiveMutexes(), 0);
    // The load was cut short, but the block still comes back to the host, which owns it and has to
    // know that the loader is done with it.
    EXPECT_EQ(Audio_Groups().PopFreeBlock(), block.data()) << "the loading group's block goes back";
}

} // namespace voices_test
