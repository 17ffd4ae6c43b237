// The script-driven input recorder: what a recording holds, the refusals, loading a recording and
// replaying it frame by frame through the per-frame update, and the end of a replay.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Random.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/IO/IO_State.h"
#include "Files/IO/InputRecorder.h"
#include "Files/IO/InputRecorder_Functions.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Value/Code_String.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/TempHome.h"
#include "support/ValueMakers.h"

namespace input_recorder_test {

namespace {

// Bytes before the first frame: 19 words of 4 bytes up to offset 76, then the words at 76, 80 and
// 84 counted in, and one zero byte at 88. The first frame therefore starts at offset 89.
constexpr int32_t kHeader = 89;
// A keyboard frame without typed text: four leading words (16 bytes) and 3,084 bytes for the key
// flags, at three words a key. Each typed character adds 4 bytes between the two parts.
constexpr int32_t kKeyboardFrame = 3100;

// Clears the pending, device and current state together, because input left in one stage would
// reach the next at the following IO_Update. The live mouse position is kept apart from these and
// needs its own reset.
void ResetInput() {
    IO_ResetKeyboard();
    g_IOPendingMouse = {};
    IO_ResetMouseDevices();
    IO_ClearCurrentInput();
    g_IOState = {};
    g_MousePosX = g_MousePosY = 0;
}

// Puts the word together from its lowest byte up, so the bytes 0x61 0x51 0 0 give 20833. The step
// through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher bits. The
// four bytes must lie within the string.
int32_t WordAt(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return int32_t(value);
}

// The inverse of WordAt, overwriting four bytes in place. Shifting the unsigned value makes
// negative counts such as INT32_MIN come out as their plain bit pattern.
void PutWord(std::string& bytes, size_t offset, int32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = char(uint32_t(value) >> (8 * i));
}

// The inflated block belongs to the caller, so it is copied and then released with QxFree. A null
// result becomes an empty string, which the size checks in the tests then report.
std::string Inflate(const std::string& packed) {
    int32_t length = 0;
    uint8_t* data = Buffer_Inflate(reinterpret_cast<const uint8_t*>(packed.data()), int32_t(packed.size()),
                                   kBufferMaxSize, &length);
    std::string out(reinterpret_cast<const char*>(data), data != nullptr ? size_t(length) : 0);
    QxFree(data);
    return out;
}

// Packs through the buffer code's own Compress, so an edited recording differs from a saved one
// only in the bytes the test changed.
std::string Deflate(const std::string& bytes) {
    IBuffer buffer(int32_t(bytes.size()), BUFFER_GROW, 1);
    buffer.WriteRaw(BUFFER_U8, bytes.data(), int32_t(bytes.size()));
    int32_t length = 0;
    uint8_t* data = buffer.Compress(0, -1, &length);
    std::string out(reinterpret_cast<const char*>(data), data != nullptr ? size_t(length) : 0);
    QxFree(data);
    return out;
}

struct SeenEvent {
    int32_t subtype;
    std::string type;
};
std::vector<SeenEvent> s_events;

// Stands in for the engine's event call. The type is copied out of g_AsyncLoadMap while the event
// is being raised, so the tests can read it afterwards.
void RecordEvent(int64_t, int32_t, int32_t subtype) {
    s_events.push_back({subtype, DsMapText(g_AsyncLoadMap, "type")});
}

class InputRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The project name and game directory are set around forgetting the cached paths, so the
        // lookups below are made afresh for this test's temporary home.
        Game_SetProjectName("Recorder");
        Platform_ForgetPaths();
        m_bundle = m_home.File("bundle/");
        Platform_SetGameDirectory(m_bundle.c_str());
        {
            CaptureStdout quiet; // the first path lookups print where they point
            m_save = Platform_GetSaveDirectory();
            // The result is not needed; the call makes this first lookup happen inside the quiet
            // scope and not in the middle of a test.
            Platform_GetProgramDirectory();
        }
        g_InputRecorder.Reset();
        ResetInput();
        // The first hand-over of a process seeds the pending state and would wipe input already
        // queued. Running one frame here, with the recorder idle, gets that done before the test
        // starts.
        IO_Update();
        s_events.clear();
        m_savedEventCalls = g_IOEventCalls;
        g_IOEventCalls.raiseEventInPass = &RecordEvent;
        g_AsyncCalls.sequenceRoomEvent = nullptr;
    }
    void TearDown() override {
        // The order matters: the recorder is reset first, then posted events are delivered while
        // RecordEvent is still installed, and only then are the saved calls put back.
        g_InputRecorder.Reset();
        Http_ProcessCompleted(); // deliver (and free) what a test left posted
        g_IOEventCalls = m_savedEventCalls;
        AsyncCalls_Reset();
        ResetInput();
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }

    std::string SaveFile(const char* name) const { return ReadWholeFile(m_save + name); }
    void WriteSaveFile(const char* name, const std::string& bytes) const {
        // A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed
        // but runs on.
        ASSERT_TRUE(LoadSave_WriteSaveFile(name, bytes.data(), int32_t(bytes.size())));
    }
    // Records frames (each preceded by its input) with the flags and saves them as name; the inflated
    // recording.
    std::string Record(int32_t flags, const std::vector<void (*)()>& frames, const char* name = "r.qxr") {
        g_InputRecorder.StartRecording(flags);
        // Each IO_Update records one frame, so the input has to be queued before it. The inputs
        // are plain function pointers, so lambdas passed in cannot capture anything.
        for (auto input : frames) {
            input();
            IO_Update();
        }
        // A successful save also ends the recording and gives up its buffer, which is why Record
        // can be called again and again within one test.
        g_InputRecorder.SaveRecording(name);
        return Inflate(SaveFile(name));
    }

    TempHome m_home;
    std::string m_bundle, m_save;
    IOEventCalls m_savedEventCalls{};
};

void NoInput() {}

} // namespace

TEST_F(InputRecorderTest, TheHeaderHoldsTheRandomStateFrameCountAndFlags) {
    Random_SetSeed(1234);
    // One draw moves the generator on from its freshly seeded state, so the header is compared
    // with a state in use and not merely with what the seed gives.
    Random_Next32();
    RandomState state{};
    Random_SaveState(&state);
    const std::string data = Record(1, {NoInput, NoInput});
    // 89 header bytes and two frames of 84 bytes make 257.
    ASSERT_EQ(data.size(), 257u);
    EXPECT_EQ(WordAt(data, 0), 20833);
    EXPECT_EQ(WordAt(data, 4), state.seed);
    EXPECT_EQ(WordAt(data, 8), state.index);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(uint32_t(WordAt(data, 12 + 4 * i)), state.words[i]) << i;
    EXPECT_EQ(WordAt(data, 76), 0);
    EXPECT_EQ(WordAt(data, 80), 2);
    EXPECT_EQ(WordAt(data, 84), 1);
    EXPECT_EQ(data[88], '\0');
    EXPECT_FALSE(g_InputRecorder.IsRecording());
    EXPECT_EQ(g_InputRecorder.RecordBufferId(), -1);
}

TEST_F(InputRecorderTest, EachFlagRecordsItsPartOfAFrame) {
    struct Case {
        int32_t flags;
        size_t frameBytes;
    };
    const Case cases[] = {{0, 0}, {1, 84}, {2, 840}, {3, 840}, {4, 3100}, {5, 3184}, {6, 3940}};
    // Flag 1 records one mouse device in 84 bytes, flag 2 all ten in 840, and flag 4 the keyboard.
    // Flag 2 takes in what flag 1 records, so 3 gives 840 and not 924, while the keyboard part
    // adds on: 5 gives 84 + 3100 = 3184. With no flags the frames take no bytes but are still
    // counted.
    for (const Case& c : cases) {
        const std::string data = Record(c.flags, {NoInput, NoInput, NoInput});
        EXPECT_EQ(data.size(), kHeader + 3 * c.frameBytes) << "flags " << c.flags;
        EXPECT_EQ(WordAt(data, 80), 3) << "flags " << c.flags;
    }
}

TEST_F(InputRecorderTest, AKeyboardFrameHoldsKeysThenTheirFlagsInOrder) {
    const std::string data = Record(4, {[] {
                                            IO_KeyDownCode(65);
                                            IO_InsertChar(0, 'a');
                                            IO_InsertChar(0, 'b');
                                            IO_InsertChar(0, 'c');
                                        },
                                        [] { IO_InsertChar(8, 0); }});
    // The first frame carries three characters and so 12 extra bytes; the second only takes one
    // off and carries none: 89 + 3112 + 3100 = 6301.
    ASSERT_EQ(data.size(), size_t(kHeader + kKeyboardFrame + 12 + kKeyboardFrame));
    EXPECT_EQ(WordAt(data, kHeader + 0), 65);  // last key
    EXPECT_EQ(WordAt(data, kHeader + 4), 65);  // current key
    EXPECT_EQ(WordAt(data, kHeader + 8), 'c'); // last character
    EXPECT_EQ(WordAt(data, kHeader + 12), 3);
    EXPECT_EQ(WordAt(data, kHeader + 16), 'a');
    EXPECT_EQ(WordAt(data, kHeader + 20), 'b');
    EXPECT_EQ(WordAt(data, kHeader + 24), 'c');
    // The flags follow the four leading words and the three characters: 16 + 12 = 28. Key 65 then
    // lies 65 * 12 = 780 bytes further on.
    const size_t keys = kHeader + 28;
    EXPECT_EQ(WordAt(data, keys + 65 * 12 + 0), 1); // held
    EXPECT_EQ(WordAt(data, keys + 65 * 12 + 4), 0); // not released
    EXPECT_EQ(WordAt(data, keys + 65 * 12 + 8), 1); // pressed
    EXPECT_EQ(WordAt(data, keys + 66 * 12 + 0), 0);
    // The second frame's flags start at byte 16, because a negative count has no code points after
    // it.
    const size_t second = kHeader + kKeyboardFrame + 12;
    EXPECT_EQ(WordAt(data, second + 12), -1);          // one character taken off, no code point
    EXPECT_EQ(WordAt(data, second + 16 + 65 * 12), 1); // still held
    EXPECT_EQ(WordAt(data, second + 16 + 65 * 12 + 8), 0);
}

TEST_F(InputRecorderTest, RefusalsPrintTheirLineAndChangeNothing) {
    // Record also leaves its own file under the default name r.qxr, so both files that the cases
    // play exist after this line.
    WriteSaveFile("other.qxr", Deflate(Record(1, {NoInput})));
    struct Case {
        const char* what;
        void (*setup)();
        void (*act)();
        const char* line;
    };
    // Through the builtin, which checks before it loads anything.
    static const auto playback = [] {
        CallRegistered(InputRecorder_Functions_Register, "debug_input_playback", "debug_input_playback",
                       {Str("r.qxr")});
    };
    const Case cases[] = {
        {"record while recording", [] { g_InputRecorder.StartRecording(1); },
         [] { g_InputRecorder.StartRecording(1); }, "Input already recording, can't record\n"},
        {"record while playing", [] { g_InputRecorder.StartPlayback("r.qxr"); },
         [] { g_InputRecorder.StartRecording(1); }, "Input already playing back, can't record\n"},
        {"playback while recording", [] { g_InputRecorder.StartRecording(1); }, playback,
         "Input already recording, can't playback\n"},
        {"playback while playing", [] { g_InputRecorder.StartPlayback("other.qxr"); }, playback,
         "Input already playing back\n"},
        {"save with nothing recorded", [] {}, [] { g_InputRecorder.SaveRecording("x.qxr"); },
         "Unable to find RecordBuffer, can't save recording\n"},
        {"record with an unsaved buffer",
         [] {
             // The refused save ends the recording but keeps its buffer. That state is neither
             // recording nor empty, and the next start is refused with a line of its own.
             g_InputRecorder.StartRecording(1);
             CaptureStdout quiet;
             g_InputRecorder.SaveRecording("../x");
         },
         [] { g_InputRecorder.StartRecording(1); }, "Record buffer already set, can't record\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CaptureStdout quiet;
            c.setup();
        }
        const int32_t record = g_InputRecorder.RecordBufferId(), play = g_InputRecorder.PlayBufferId();
        const bool recording = g_InputRecorder.IsRecording(), playing = g_InputRecorder.IsPlaying();
        RandomState before{}, after{};
        // The random state is watched as well, because a playback that did start would replace it
        // with the recorded one.
        Random_SaveState(&before);
        {
            RecordingSlot console(g_MainConsole);
            c.act();
            EXPECT_EQ(console.Text(), c.line);
        }
        Random_SaveState(&after);
        EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
        EXPECT_EQ(g_InputRecorder.RecordBufferId(), record);
        EXPECT_EQ(g_InputRecorder.PlayBufferId(), play);
        EXPECT_EQ(g_InputRecorder.IsRecording(), recording);
        EXPECT_EQ(g_InputRecorder.IsPlaying(), playing);
        // Every case needs an idle recorder without buffers, or the state left by the one before
        // would pick which refusal is printed.
        g_InputRecorder.Reset();
    }
}

// A recording whose buffer a script freed says so each frame, and its save finds nothing to save.
TEST_F(InputRecorderTest, AFreedRecordBufferIsReported) {
    g_InputRecorder.StartRecording(1);
    Buffer_Free(g_InputRecorder.RecordBufferId());
    RecordingSlot console(g_MainConsole);
    // Two updates give two lines: the report is repeated for each frame and does not end the
    // recording.
    IO_Update();
    IO_Update();
    g_InputRecorder.SaveRecording("gone.qxr");
    EXPECT_EQ(console.Text(), "Unable to find RecordBuffer, can't record frame\n"
                              "Unable to find RecordBuffer, can't record frame\n"
                              "Unable to find RecordBuffer, can't save recording\n");
    // Although nothing could be saved, the save lets go of the dead id, so a later recording is
    // not refused because of it.
    EXPECT_EQ(g_InputRecorder.RecordBufferId(), -1);
}

// A save that the sandbox refuses keeps the recording, which a later save still writes whole.
TEST_F(InputRecorderTest, AFailedSaveKeepsTheRecording) {
    g_InputRecorder.StartRecording(1);
    IO_Update();
    {
        RecordingSlot console(g_MainConsole);
        g_InputRecorder.SaveRecording("../x");
        EXPECT_EQ(console.Text(), "Unable to save input recording ../x\n");
    }
    // Here -1 stands for no buffer, so an id of 0 or more shows that the recording is still there
    // after the refused save.
    EXPECT_GE(g_InputRecorder.RecordBufferId(), 0);
    g_InputRecorder.SaveRecording("kept.qxr");
    const std::string data = Inflate(SaveFile("kept.qxr"));
    EXPECT_EQ(data.size(), size_t(kHeader + 84));
    EXPECT_EQ(WordAt(data, 80), 1);
    EXPECT_EQ(g_InputRecorder.RecordBufferId(), -1);
}

TEST_F(InputRecorderTest, LoadingAFileThatIsNotAWholeRecordingChangesNothing) {
    std::string good = Record(1, {NoInput, NoInput});
    std::string older = good;
    PutWord(older, 0, 20832);
    WriteSaveFile("old.qxr", Deflate(older));
    // Fifty bytes end inside the 89-byte header, so this file inflates well but holds no complete
    // header.
    WriteSaveFile("short.qxr", Deflate(good.substr(0, 50)));
    WriteSaveFile("plain.qxr", "not a zlib stream");
    struct Case {
        const char* name;
        const char* line; // the start of what is printed
    };
    const Case cases[] = {
        {"nothere.qxr", "Unable to load file unable to playback input nothere.qxr\n"},
        {"../x", "Unable to load file unable to playback input ../x\n"},
        {"old.qxr", "Version mismatch in input playback 20832 to 20833 \n"},
        {"short.qxr", "Unable to load file unable to playback input short.qxr\n"},
        {"plain.qxr", "inflate failed with error:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh seed for each case sets a known state, so a load that restored the file's random
        // state before checking the file would show up in the comparison below.
        Random_SetSeed(42);
        RandomState before{}, after{};
        Random_SaveState(&before);
        // Counting the live buffers shows that a load given up halfway does not leave its buffer
        // behind.
        const int32_t live = Buffer_CountLive(nullptr, nullptr);
        {
            RecordingSlot console(g_MainConsole);
            g_InputRecorder.StartPlayback(c.name);
            // rfind with position 0 tests whether the text starts with the line; the inflate error
            // goes on with details that the case leaves open.
            EXPECT_EQ(console.Text().rfind(c.line, 0), 0u) << console.Text();
        }
        Random_SaveState(&after);
        EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
        EXPECT_FALSE(g_InputRecorder.IsPlaying());
        EXPECT_EQ(g_InputRecorder.PlayBufferId(), -1);
        EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), live);
    }
}

// Playback restores the random state recording began with, replays device 0 frame by frame over live
// input, then ends with its line, frees its buffer and posts its Async System event.
TEST_F(InputRecorderTest, AMouseReplayRepeatsTheRunAndEnds) {
    Random_SetSeed(99);
    g_InputRecorder.StartRecording(1);
    // Drawn after the recording has started, so it is the first number that follows the state
    // stored in the header. The replay has to yield the same number again.
    const uint32_t firstDraw = Random_Next32();
    g_MousePosX = 10;
    g_MousePosY = 20;
    IO_OnMouseButtonDown(1);
    IO_Update();
    g_MousePosX = 30;
    g_MousePosY = 40;
    IO_OnMouseButtonUp(1);
    IO_OnMouseButtonDown(4); // the wheel turning up
    IO_Update();
    g_InputRecorder.SaveRecording("mouse.qxr");
    ResetInput();
    IO_Update();

    // Moves the generator elsewhere, so the match with firstDraw below can only come from the
    // state that StartPlayback restores.
    Random_SetSeed(5);
    {
        RecordingSlot console(g_MainConsole);
        g_InputRecorder.StartPlayback("mouse.qxr");
        EXPECT_EQ(console.Text(), "Found input playback of 2 frames \n");
    }
    EXPECT_EQ(Random_Next32(), firstDraw);
    // Kept now because PlayBufferId turns to -1 when the replay ends, and the buffer itself still
    // has to be looked up then.
    const int32_t playBuffer = g_InputRecorder.PlayBufferId();
    g_MousePosX = g_MousePosY = 500; // live input the replay overrides
    struct Frame {
        int32_t x, y;
        bool held, pressed, released, wheelUp;
    };
    const Frame frames[] = {{10, 20, true, true, false, false}, {30, 40, false, false, true, true}};
    for (const Frame& f : frames) {
        IO_Update();
        EXPECT_EQ(IO_GetMouseWindowX(0), f.x);
        EXPECT_EQ(IO_GetMouseWindowY(0), f.y);
        EXPECT_EQ(IO_MouseButtonDown(1, 0), f.held);
        EXPECT_EQ(IO_MouseButtonPressed(1, 0), f.pressed);
        EXPECT_EQ(IO_MouseButtonReleased(1, 0), f.released);
        EXPECT_EQ(IO_MouseWheelUp(0), f.wheelUp);
        // Button 1 remains the last button in the second frame too, since turning the wheel
        // through button 4 does not count as a button press.
        EXPECT_EQ(IO_GetLastButton(0), 1);
    }
    {
        RecordingSlot console(g_MainConsole);
        // Both frames are used up, so this third update finds the end. It prints the data length,
        // 89 + 2 * 84 = 257, and already takes live input again, as the position of 500 shows.
        IO_Update();
        EXPECT_EQ(console.Text(), "Ending playback as we have reached the end of the buffer 257\n");
    }
    EXPECT_FALSE(g_InputRecorder.IsPlaying());
    EXPECT_EQ(g_InputRecorder.PlayBufferId(), -1);
    EXPECT_EQ(Buffer_Get(playBuffer), nullptr);
    EXPECT_EQ(IO_GetMouseWindowX(0), 500); // live again
    // Ending the replay only posts the event; it is raised when Http_ProcessCompleted runs.
    EXPECT_TRUE(s_events.empty());
    Http_ProcessCompleted();
    ASSERT_EQ(s_events.size(), 1u);
    EXPECT_EQ(s_events[0].subtype, ASYNC_EVENT_SYSTEM);
    EXPECT_EQ(s_events[0].type, "ReplayPlaybackStopped");
}

// The keyboard replays as recorded, typed text included, each frame's text as it was typed.
TEST_F(InputRecorderTest, AKeyboardReplayGivesTheRecordedKeysAndText) {
    Record(4,
           {[] {
                IO_KeyDownCode(65);
                IO_InsertChar(0, 'a');
                IO_InsertChar(0, 'b');
                IO_InsertChar(0, 'c');
            },
            [] { IO_InsertChar(8, 0); },
            [] {
                IO_KeyUpCode(65);
                IO_InsertChar(0, 'd');
            }},
           "keys.qxr");
    ResetInput();
    IO_Update();
    {
        CaptureStdout quiet;
        g_InputRecorder.StartPlayback("keys.qxr");
    }
    struct Frame {
        const char* text;
        bool held, pressed, released;
    };
    const Frame frames[] = {
        {"abc", true, true, false}, {"ab", true, false, false}, {"abd", false, false, true}};
    // The recorded frames hold changes to the text: three characters, one taken off, one added.
    // The replay has to apply them in order, from "abc" to "ab" to "abd", whereas the key flags
    // are given anew in each frame.
    for (const Frame& f : frames) {
        IO_Update();
        EXPECT_STREQ(IO_GetKeyboardString(), f.text);
        EXPECT_EQ(IO_KeyDown(65), f.held);
        EXPECT_EQ(IO_KeyPressed(65), f.pressed);
        EXPECT_EQ(IO_KeyReleased(65), f.released);
        EXPECT_EQ(IO_GetLastKey(), 65);
    }
}

// Data that ends inside a frame, or a frame whose typed text runs past the data, ends the replay at
// the last whole frame.
TEST_F(InputRecorderTest, AReplayEndsAtTheLastWholeFrame) {
    const std::string data = Record(4, {[] { IO_InsertChar(0, 'x'); }, NoInput});
    // Offset of the second frame: 89 + 3100 + 4 for the single x gives 3193. The word 12 bytes
    // into it is that frame's text count.
    const size_t first = kHeader + kKeyboardFrame + 4;
    std::string cut = data.substr(0, first + 100);
    // The header goes on promising two frames, so the replay has to notice from the length of the
    // data that the second one is incomplete.
    PutWord(cut, 80, 2);
    std::string overlong = data;
    // At 4 bytes each, this many code points would need more bytes than 32 bits can count, so the
    // check against the remaining data must not wrap.
    PutWord(overlong, first + 12, 0x7FFFFFFF);
    std::string erasing = data;
    // The most negative count has no positive counterpart in 32 bits, so it cannot simply be
    // negated. The frame itself is whole, so it plays and erases the one x there is.
    PutWord(erasing, first + 12, INT32_MIN);
    WriteSaveFile("cut.qxr", Deflate(cut));
    WriteSaveFile("overlong.qxr", Deflate(overlong));
    WriteSaveFile("erasing.qxr", Deflate(erasing));
    struct Case {
        const char* name;
        int32_t frames; // replayed before the end
        const char* text;
        size_t length;
    };
    const Case cases[] = {
        {"cut.qxr", 1, "x", cut.size()},
        {"overlong.qxr", 1, "x", overlong.size()},
        {"erasing.qxr", 2, "", erasing.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetInput();
        IO_Update();
        {
            CaptureStdout quiet;
            g_InputRecorder.StartPlayback(c.name);
        }
        for (int32_t i = 0; i < c.frames; ++i) IO_Update();
        // Having used the last whole frame does not end the replay; only the next update does.
        EXPECT_TRUE(g_InputRecorder.IsPlaying());
        EXPECT_STREQ(IO_GetKeyboardString(), c.text);
        RecordingSlot console(g_MainConsole);
        IO_Update();
        // The number printed is the length of all the inflated data, not the place where reading
        // stopped: 3293 for cut.qxr, although its last whole frame ends at 3193.
        EXPECT_EQ(console.Text(), "Ending playback as we have reached the end of the buffer " +
                                      std::to_string(c.length) + "\n");
        EXPECT_FALSE(g_InputRecorder.IsPlaying());
    }
}

TEST_F(InputRecorderTest, TheBuiltinsRecordSaveAndPlay) {
    const auto call = [](const char* name, RValue arg) {
        return CallRegistered(InputRecorder_Functions_Register, "debug_input_record", name, {arg});
    };
    call("debug_input_record", Real(1));
    // One update between starting and saving gives a single frame, hence 89 + 84 bytes.
    IO_Update();
    call("debug_input_save", Str("r.qxr"));
    EXPECT_EQ(Inflate(SaveFile("r.qxr")).size(), size_t(kHeader + 84));
    EXPECT_EQ(g_InputRecorder.RecordBufferId(), -1);
    call("debug_input_record", Real(1)); // starts afresh
    EXPECT_TRUE(g_InputRecorder.IsRecording());
    {
        RecordingSlot console(g_MainConsole);
        call("debug_input_playback", Str("r.qxr"));
        EXPECT_EQ(console.Text(), "Input already recording, can't playback\n");
    }
    g_InputRecorder.Reset();
    {
        RecordingSlot console(g_MainConsole);
        call("debug_input_playback", Str("r.qxr"));
        // The recording begun afterwards was dropped without a save, so the file still holds the
        // one frame saved first.
        EXPECT_EQ(console.Text(), "Found input playback of 1 frames \n");
    }
    EXPECT_TRUE(g_InputRecorder.IsPlaying());
}

// The game's end leaves the recorder idle with its buffers gone.
TEST_F(InputRecorderTest, ResetFreesBothBuffers) {
    WriteSaveFile("p.qxr", Deflate(Record(1, {NoInput})));
    {
        CaptureStdout quiet;
        g_InputRecorder.StartPlayback("p.qxr");
    }
    // The ids are read before each reset, which sets them to -1, so that the buffers can be looked
    // up by id afterwards.
    const int32_t play = g_InputRecorder.PlayBufferId();
    InputRecorder_Reset();
    // Recording is refused during playback, so the two buffers cannot be tested together; the
    // first reset has to come before this start.
    g_InputRecorder.StartRecording(2);
    const int32_t record = g_InputRecorder.RecordBufferId();
    InputRecorder_Reset();
    EXPECT_EQ(Buffer_Get(play), nullptr);
    EXPECT_EQ(Buffer_Get(record), nullptr);
    EXPECT_FALSE(g_InputRecorder.IsRecording());
    EXPECT_FALSE(g_InputRecorder.IsPlaying());
    EXPECT_EQ(g_InputRecorder.RecordBufferId(), -1);
    EXPECT_EQ(g_InputRecorder.PlayBufferId(), -1);
}

} // namespace input_recorder_test
