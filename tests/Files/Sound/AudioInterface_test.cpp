// The audio interface: its guard, error check, refused results, the per-frame pump and its events,
// and streamed sounds' files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/DebugOverlayOptions.h"
#include "Files/Sound/AudioStructs.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "QxAL/src/QxALInternal.h"
#include "support/AudioInterfaceFixture.h"
#include "support/FileAreas.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"

namespace audio_interface_test {

using AudioGuardTest = AudioInterfaceTest;

// Disabled is a quieter state than not started: the wrappers return the same sort of refused
// values but print no warning.
TEST_F(AudioGuardTest, WithAudioDisabledNothingStartsNothingPrintsAndEveryWrapperIsRefused) {
    // Set before Audio_Init, which then returns with the state still uninitialised.
    g_bAudioDisabled = true;
    Audio_Init();
    EXPECT_EQ(Audio_GetState(), AUDIO_STATE_UNINITIALISED);
    SoundPlayRequest request;
    EXPECT_EQ(Audio_SoundPlay(request), -1);
    // Each getter has its own refused value: 1 for pitch and listener mask, -1 for duration and
    // lookups, a fixed text for names.
    EXPECT_EQ(Audio_SoundGetPitch(3), 1.0f);
    EXPECT_EQ(Audio_SoundGetDuration(3), -1.0f);
    EXPECT_EQ(Audio_EmitterGetListenerMask(0), 1);
    EXPECT_EQ(Audio_Find("snd"), -1);
    EXPECT_STREQ(Audio_SoundGetName(0), "<undefined>");
    EXPECT_EQ(Audio_BusCreate(), nullptr);
    EXPECT_EQ(Audio_EffectStructCreate(0, nullptr), nullptr);
    // Neither result could come from the real conversion: 12 dB is a gain of about 4, and a gain
    // of 1 is 0 dB.
    EXPECT_EQ(Audio_DbToLin(12.0), 0.0);
    EXPECT_TRUE(std::isinf(Audio_LinToDb(1.0)));
    EXPECT_FALSE(Audio_GroupLoad(1));
    Audio_Tick();
    Audio_Quit();
    EXPECT_EQ(m_console->Text(), "");
    // The status is posted even with audio disabled, so a script waiting for the event still gets
    // an answer.
    Audio_PostSystemStatus();
    const std::vector<RecordedAudioEvent> events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, ASYNC_EVENT_SYSTEM);
    const std::map<std::string, std::string> expected = {{"event_type", "audio_system_status"},
                                                         {"status", "unavailable"}};
    EXPECT_EQ(events[0].values, expected);
}

TEST_F(AudioGuardTest, BeforeStartAndAfterQuitTheWrapperNamesItselfButABusStaysSilentAfterQuit) {
    SoundPlayRequest request;
    // Fills the request with its defaults, after which a test sets just the fields it needs.
    request.Init();
    EXPECT_EQ(Audio_SoundPlay(request), -1);
    EXPECT_EQ(m_console->Text(), "Warning: Prevented call into an uninitialised qxal from Audio_SoundPlay\n");
    m_console->Clear();
    Start();
    AudioBusStruct* bus = Audio_BusCreate();
    ASSERT_NE(bus, nullptr);
    Audio_Quit();
    EXPECT_EQ(Audio_GetState(), AUDIO_STATE_QUIT);
    // The first quit is a regular call and prints nothing; the second finds the library gone and
    // warns.
    EXPECT_EQ(m_console->Text(), "");
    Audio_Quit();
    EXPECT_EQ(m_console->Text(), "Warning: Prevented call into an uninitialised qxal from Audio_Quit\n");
    m_console->Clear();
    // The bus was created while the library ran and outlives it, so destroying it late has to work
    // without a warning.
    Audio_BusDestroy(bus);
    EXPECT_EQ(m_console->Text(), "");
    Audio_PostSystemStatus();
    // The warning names Audio_EngineIsAvailable, the wrapper that the status post asks, and the
    // event is posted all the same.
    EXPECT_EQ(m_console->Text(),
              "Warning: Prevented call into an uninitialised qxal from Audio_EngineIsAvailable\n");
    const std::vector<RecordedAudioEvent> events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].values.at("status"), "unavailable");
}

TEST_F(AudioGuardTest, RunningTheStatusSaysAvailableAndTheMainBusIsKept) {
    Start();
    ASSERT_NE(Audio_GetMainBus(), nullptr);
    // The main bus is registered under id 0, and both ways of reaching it must give the same
    // struct.
    EXPECT_EQ(AudioBus_FindStruct(0), static_cast<AudioBusStruct*>(Audio_GetMainBus()));
    Audio_PostSystemStatus();
    const std::vector<RecordedAudioEvent> events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].values.at("status"), "available");
}

// One call of the error check. At most one of the two texts is set: a case prints, raises, or does
// neither.
struct CheckCase {
    int32_t code;
    bool throwOnError;
    const char* printed; // console text, "" for none
    const char* raised;  // the script error's message, null for none
};

TEST_F(AudioGuardTest, TheErrorCheckPrintsOrRaisesByCodeAndFlag) {
    const char* kText = "Index did not map to an existing thing\n";
    const std::string error = std::string("Error: ") + kText;
    // The table below keeps c_str() pointers into these two strings, so they have to outlive it.
    const std::string unknown = std::string("Error: ") + kAudioUnknownError;
    // Codes 0 and 8 are silent; 1, 3 and 6 print even with the flag on; 4, 5 and 7 raise with the
    // flag and print without it. The unknown code 99 also follows the flag, but with its own text.
    // Raised messages lack the "Error: " prefix.
    const CheckCase cases[] = {
        {0, true, "", nullptr},
        {8, true, "", nullptr},
        {1, true, error.c_str(), nullptr},
        {2, false, error.c_str(), nullptr},
        {3, true, error.c_str(), nullptr},
        {6, true, error.c_str(), nullptr},
        {4, true, "", kText},
        {5, true, "", kText},
        {7, true, "", kText},
        {4, false, error.c_str(), nullptr},
        {5, false, error.c_str(), nullptr},
        {7, false, error.c_str(), nullptr},
        {99, true, "", kAudioUnknownError},
        {99, false, unknown.c_str(), nullptr},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " flag " << c.throwOnError);
        // Sets the library's last error anew for each case, since that is the text the check
        // reports for the known codes.
        QxAL_SetError(QxAL_Failure, "%s", kText);
        Audio_SetThrowOnError(c.throwOnError);
        m_console->Clear();
        // No case uses -1 as its code, so a match below proves that the check returned its
        // argument.
        int32_t returned = -1;
        const std::optional<std::string> raised =
            CaptureScriptError([&] { returned = Audio_CheckError(c.code); });
        if (c.raised == nullptr) {
            EXPECT_FALSE(raised.has_value());
            EXPECT_EQ(returned, c.code);
        } else {
            // Ends the test here if nothing was raised, because the next line dereferences the
            // optional.
            ASSERT_TRUE(raised.has_value());
            EXPECT_EQ(*raised, c.raised);
        }
        EXPECT_EQ(m_console->Text(), c.printed);
    }
}

TEST_F(AudioGuardTest, RefusedResultsOfUnknownIdsAndANameThatIsNoSound) {
    AddSound("snd_one", 0, 0);
    Start();
    m_console->Clear();
    // With the library running, an unknown id gives the same values as a refused call, but here
    // the library's error is printed as well.
    EXPECT_EQ(Audio_SoundGetPitch(77777), 1.0f);
    EXPECT_EQ(Audio_SoundGetDuration(77777), -1.0f);
    EXPECT_EQ(Audio_EmitterGetListenerMask(55), 1);
    EXPECT_NE(m_console->Text(), ""); // the library's errors were reported
    m_console->Clear();
    // A name that is not found is an ordinary answer: -1, with nothing in the console, as the
    // check further down confirms.
    EXPECT_EQ(Audio_Find("not_a_sound"), -1);
    EXPECT_EQ(Audio_Find("snd_one"), 0);
    EXPECT_STREQ(Audio_SoundGetName(0), "snd_one");
    EXPECT_EQ(m_console->Text(), "");
    std::vector<int32_t> ids;
    Audio_SoundList(&ids);
    EXPECT_EQ(ids, std::vector<int32_t>{0});
}

TEST_F(AudioGuardTest, AnUnknownInstanceOnlyPrintsWhileAnUnknownEmitterRaisesWithTheFlag) {
    Start();
    Audio_SetThrowOnError(true);
    m_console->Clear();
    // The id lies in the range of instance handles but was not handed out. Even with the flag on,
    // this error is printed and not raised.
    EXPECT_FALSE(CaptureScriptError([] { EXPECT_FALSE(Audio_SoundIsPaused(400500)); }).has_value());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(m_console->Text().rfind("Error: ", 0), 0u);
    EXPECT_TRUE(CaptureScriptError([] { Audio_EmitterSetGain(42, 0.5f); }).has_value());
    Audio_SetThrowOnError(false);
    m_console->Clear();
    // The same call as above; with the flag off its error goes to the console.
    EXPECT_FALSE(CaptureScriptError([] { Audio_EmitterSetGain(42, 0.5f); }).has_value());
    EXPECT_EQ(m_console->Text(), "Error: Index did not map to an existing audio emitter\n");
}

TEST_F(AudioGuardTest, TheDebugModeOpensTheOverlaysAudioViewOrClosesIt) {
    Start();
    // The mask is a global, so its value is kept and put back at the end. The checks in between do
    // not leave the test when they fail, so the restore is reached.
    const uint32_t saved = DebugOverlay_WindowMask;
    Audio_EngineSetDebugMode(true);
    EXPECT_EQ(DebugOverlay_WindowMask, 0x40000010u);
    Audio_EngineSetDebugMode(false);
    EXPECT_EQ(DebugOverlay_WindowMask, 0u);
    DebugOverlay_WindowMask = saved;
}

TEST_F(AudioGuardTest, TheEmitterFiguresAndTheDebugRecordsComeFromTheLibrary) {
    Start();
    int32_t highest = 0, length = 0;
    EXPECT_EQ(Audio_EngineGetNumEmitters(&highest, &length), 0);
    // With no emitters there is no highest index, which is reported as -1.
    EXPECT_EQ(highest, -1);
    const int32_t a = Audio_EmitterCreate(), b = Audio_EmitterCreate();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    Audio_EmitterFree(a);
    // Freeing emitter 0 leaves a gap: one emitter is alive, the highest index is still 1, and the
    // length stays 2.
    EXPECT_EQ(Audio_EngineGetNumEmitters(&highest, &length), 1);
    EXPECT_EQ(highest, 1);
    EXPECT_EQ(length, 2);
    int32_t count = -1;
    QxALDebugVoiceInfo* records = Audio_EngineGetDebugInfo(&count);
    ASSERT_NE(records, nullptr);
    EXPECT_GT(count, 0);
    // The records are handed to the caller, who has to free them.
    QX_FREE(records);
}

TEST_F(AudioGuardTest, TheListenersDataAndInfoComeAsMaps) {
    // Before the start no map is made, and -1 stands in for its id.
    EXPECT_EQ(Audio_ListenerGetData(0), -1);
    Start();
    Audio_ListenerSetPosition(0, 1.0f, 2.0f, 3.0f);
    const int32_t data = Audio_ListenerGetData(0);
    ASSERT_GE(data, 0);
    struct Key {
        const char* name;
        double value;
    };
    // The position is what was just set; the velocity, look-at and up values are the listener's
    // defaults.
    for (const Key& k : {Key{"x", 1.0}, Key{"y", 2.0}, Key{"z", 3.0}, Key{"vx", 0.0}, Key{"lookat_z", 1.0},
                         Key{"up_y", 1.0}})
        EXPECT_EQ(DsMapReal(data, k.name), k.value) << k.name;
    const int32_t info = Audio_ListenerGetInfo(0);
    ASSERT_GE(info, 0);
    EXPECT_EQ(DsMapText(info, "name"), "default");
    EXPECT_EQ(DsMapReal(info, "mask"), 1.0);
    EXPECT_EQ(DsMapReal(info, "index"), 0.0);
    m_console->Clear();
    // An unknown listener gives -1 and an error in the console, and leaves no map to destroy.
    EXPECT_EQ(Audio_ListenerGetInfo(3), -1);
    EXPECT_EQ(m_console->Text(), "Error: Index did not map to an existing audio listener\n");
    // Both maps were created for the caller, so the test destroys them.
    DsMap_Destroy(data);
    DsMap_Destroy(info);
}

// ---- The tick ---------------------------------------------------------------------------------------

using AudioTickTest = AudioInterfaceTest;

TEST_F(AudioTickTest, TwoEndRecordsOfOneFrameBecomeTwoEventsInTheirOrder) {
    const int32_t asset = AddSound("snd_one", 0, 0);
    Start();
    SoundPlayRequest request;
    request.Init();
    request.sound = asset;
    const int32_t first = Audio_SoundPlay(request);
    const int32_t second = Audio_SoundPlay(request);
    ASSERT_GE(first, 400001);
    // Handles grow with each play, which lets the two instances be told apart below.
    ASSERT_GT(second, first);
    Audio_SoundStop(first);
    Audio_SoundStop(second);
    // One tick comes after both stops, so it finds two end records at once and must not merge them
    // or swap their order.
    Audio_Tick();
    std::vector<RecordedAudioEvent> events;
    for (const RecordedAudioEvent& e : Pump())
        if (e.subtype != ASYNC_EVENT_AUDIOGROUP_LOAD) events.push_back(e); // group 0's, loaded at the start
    ASSERT_EQ(events.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].subtype, ASYNC_EVENT_AUDIO_PLAYBACK_ENDED);
        // Event values are compared as text, and the whole map is compared, so an extra or missing
        // key fails too.
        const std::map<std::string, std::string> expected = {
            {"sound_id", std::to_string(i == 0 ? first : second)},
            {"asset_id", std::to_string(asset)},
            {"was_stopped", "1"}};
        EXPECT_EQ(events[i].values, expected);
    }
}

TEST_F(AudioTickTest, AQueueEventLowersItsBuffersCountAndSaysBelowZero) {
    Start();
    const int32_t buffer = Buffer_Create(4800, BUFFER_FIXED, 1);
    ASSERT_GE(buffer, 0);
    IBuffer* b = Buffer_Get(buffer);
    // Nothing was written through the buffer functions, so the used size is set by hand to cover
    // both slices queued below.
    b->m_usedSize = 4800;
    const int32_t queue = Audio_QueueCreate(4, 16000, 0, true);
    ASSERT_GE(queue, 200000);
    ASSERT_GE(Audio_QueueBuffer(queue, b->Data(), buffer, 0, 2400), 400001);
    // The slices cover bytes 0 to 2399 and 2400 to 4799, the whole buffer. Each one queued adds
    // one to the buffer's count.
    ASSERT_GE(Audio_QueueBuffer(queue, b->Data(), buffer, 2400, 2400), 400001);
    EXPECT_EQ(b->m_refCount, 2);
    b->m_refCount = 1; // as though one slice's count had been given back twice
    m_console->Clear();
    EXPECT_TRUE(Audio_QueueFree(queue));
    // Freeing the queue gives back both slices at once, without a tick: the count goes from 1 to 0
    // and then to -1. It is not held at zero, and the message appears just for the second step.
    EXPECT_EQ(b->m_refCount, -1);
    EXPECT_EQ(m_console->Text(), "Decrementing buffer ref count to less than zero\n");
    const std::vector<RecordedAudioEvent> events = Pump();
    ASSERT_EQ(events.size(), 2u);
    // Each slice reports its own event, and both carry the shutdown flag because they ended with
    // the queue.
    for (const RecordedAudioEvent& e : events) {
        EXPECT_EQ(e.subtype, ASYNC_EVENT_AUDIO_PLAYBACK);
        const std::map<std::string, std::string> expected = {{"queue_id", std::to_string(queue)},
                                                             {"buffer_id", std::to_string(buffer)},
                                                             {"queue_shutdown", "1"}};
        EXPECT_EQ(e.values, expected);
    }
    Buffer_Free(buffer);
}

TEST_F(AudioTickTest, WithoutTheLibraryRunningTheTickOnlyWarns) {
    Audio_Tick();
    EXPECT_EQ(m_console->Text(), "Warning: Prevented call into an uninitialised qxal from Audio_Tick\n");
    // The warning is the whole effect; no event is left waiting.
    EXPECT_TRUE(Pump().empty());
}

// ---- Streamed sounds -------------------------------------------------------------------------------

using AudioStreamTest = AudioInterfaceTest;

TEST_F(AudioStreamTest, AMissingFileRaisesOnEveryPlayAndAFoundOneIsCheckedOnce) {
    FileAreas areas;
    const std::string missing = areas.Bundle() + "music/missing.ogg";
    const std::string present = areas.Bundle() + "music/present.ogg";
    // The content is no valid stream on purpose: what is tested is whether the file exists.
    areas.PutBundle("music/present.ogg", "not really a stream");
    const int32_t gone = AddSound("snd_gone", 0, 0, missing.c_str(), 100);
    const int32_t there = AddSound("snd_there", 0, 1, present.c_str(), 100);
    Start();
    SoundPlayRequest request;
    request.Init();
    request.sound = gone;
    // Two attempts show that a failed search is not remembered: the second play looks again and
    // raises again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<std::string> raised = CaptureScriptError([&] { Audio_SoundPlay(request); });
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(*raised, "Failed to find streamed sound with path '" + missing + "'\n");
    }
    request.sound = there;
    EXPECT_FALSE(CaptureScriptError([&] { Audio_SoundPlay(request); }).has_value());
    // With the file removed, the second play would raise if it looked again. That it does not
    // shows that the successful check is remembered for the sound.
    std::remove(present.c_str());
    EXPECT_FALSE(CaptureScriptError([&] { Audio_SoundPlay(request); }).has_value());
    Audio_SoundStopAll(true);
}

} // namespace audio_interface_test
