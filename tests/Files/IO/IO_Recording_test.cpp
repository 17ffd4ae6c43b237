// The raw recording file of -record and -playback: what one record holds, where its fields lie, and
// what the per-frame update makes of a file being written or played.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/IO/IO_Recording.h"
#include "Files/IO/IO_State.h"
#include "Files/Option/CommandLineOptions.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"

namespace io_recording_test {

namespace {

void ResetInput() {
    IO_ResetKeyboard();
    g_IOPendingMouse = {};
    IO_ResetMouseDevices();
    IO_ClearCurrentInput();
    g_IOState = {};
}

uint32_t WordAt(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}

// A state in which every recorded field holds a value of its own.
void FillState() {
    IOKeyboardState& keys = g_IOState.keys;
    keys.lastChar = 0x20AC;
    const uint32_t text[] = {'a', 0xE9, 0x1F600, 'z'};
    for (size_t i = 0; i < 4; ++i) keys.text[i] = text[i];
    keys.text[4] = 0;
    g_IOPendingKeyboard.textLength = 4;
    keys.lastKey = 65;
    keys.currentKey = 66;
    for (int32_t k = 0; k < kKeyCodeCount; ++k) {
        keys.down[k] = uint8_t(k % 3 == 0);
        keys.released[k] = uint8_t(k % 5 == 0);
        keys.pressed[k] = uint8_t(k % 7 == 0);
    }
    for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
        g_IOState.mice[d].lastButton = 1 + d % 5;
        g_IOState.mice[d].currentButton = 5 - d % 5;
        g_IOState.mice[d].wheelUp = uint8_t(d % 2);
        g_IOState.mice[d].wheelDown = uint8_t(1 - d % 2);
        for (int32_t b = 0; b < kMouseButtonCount; ++b) {
            g_IOMouseDevices[d].down[b] = uint8_t((d + b) % 2);
            g_IOMouseDevices[d].released[b] = uint8_t((d + b) % 3 == 0);
            g_IOMouseDevices[d].pressed[b] = uint8_t((d * b) % 4 == 1);
        }
    }
    g_IOState.rawX = -321;
    g_IOState.rawY = 654321;
}

// The recorded fields of this frame's state (positions and wheel amounts are not recorded).
std::string RecordedFields() {
    std::string out;
    auto add = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    const IOKeyboardState& keys = g_IOState.keys;
    add(&keys.lastChar, 4);
    add(keys.text, sizeof keys.text);
    add(&keys.lastKey, 4);
    add(&keys.currentKey, 4);
    add(keys.down, sizeof keys.down);
    add(keys.released, sizeof keys.released);
    add(keys.pressed, sizeof keys.pressed);
    for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
        add(&g_IOState.mice[d].lastButton, 4);
        add(&g_IOState.mice[d].currentButton, 4);
        add(&g_IOState.mice[d].wheelUp, 1);
        add(&g_IOState.mice[d].wheelDown, 1);
        add(g_IOMouseDevices[d].down, kMouseButtonCount);
        add(g_IOMouseDevices[d].released, kMouseButtonCount);
        add(g_IOMouseDevices[d].pressed, kMouseButtonCount);
    }
    add(&g_IOState.rawX, 4);
    add(&g_IOState.rawY, 4);
    return out;
}

class RawRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedRecord = g_bInputRecord;
        m_savedPlayback = g_bInputPlayback;
        m_savedName = g_pInputFileName;
        ResetInput();
        // The first hand-over of a process seeds the pending state; done here, it cannot wipe a test's
        // pending input.
        IO_SampleLive();
    }
    void TearDown() override {
        IO_CloseRawRecordingFile();
        g_bInputRecord = m_savedRecord;
        g_bInputPlayback = m_savedPlayback;
        g_pInputFileName = m_savedName;
        ResetInput();
    }
    // Opens path as IO_Init does for -record (record) or -playback.
    void Open(const std::string& path, bool record) {
        m_name.assign(path.begin(), path.end());
        m_name.push_back('\0');
        g_pInputFileName = m_name.data();
        g_bInputRecord = record;
        g_bInputPlayback = !record;
        IO_Init();
        ASSERT_NE(IO_GetRawRecordingFile(), nullptr) << path;
    }

    TempDir m_dir;
    std::vector<char> m_name;
    bool m_savedRecord = false, m_savedPlayback = false;
    char* m_savedName = nullptr;
};

} // namespace

TEST_F(RawRecordingTest, ARecordHoldsEveryFieldAtItsOffsetAndReadsBackWhole) {
    const std::string path = m_dir.File("raw.bin");
    Open(path, true);
    FillState();
    const std::string written = RecordedFields();
    IO_WriteRecordedFrame();
    IO_CloseRawRecordingFile();

    const std::string bytes = ReadWholeFile(path);
    ASSERT_EQ(bytes.size(), size_t(kRawRecordSize));
    struct Field {
        size_t offset;
        uint32_t value;
    };
    const Field fields[] = {
        {0, 0x20AC},
        {4, 'a'},
        {8, 0xE9},
        {12, 0x1F600},
        {20, 0},
        {4104, 65},
        {4108, 66},
        {4880, 1},
        {4884, 2},
        {4920, 5},
        {5130, 0},
        {5134, 0},
        {5138, uint32_t(-321)},
        {5142, 654321},
    };
    for (const Field& f : fields) EXPECT_EQ(WordAt(bytes, f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(bytes[4112 + 3], 1); // key 3 held
    EXPECT_EQ(bytes[4368 + 5], 1); // key 5 released
    EXPECT_EQ(bytes[4624 + 7], 1); // key 7 pressed
    EXPECT_EQ(bytes[4624 + 8], 0);
    EXPECT_EQ(bytes[4960 + 5 * 1 + 0], 1); // device 1 button 1 held
    EXPECT_EQ(bytes[5010 + 5 * 3 + 0], 1); // device 3 button 1 released
    EXPECT_EQ(bytes[5060 + 5 * 1 + 1], 1); // device 1 button 2 pressed
    EXPECT_EQ(bytes[5110 + 1], 1);         // device 1 wheel up
    EXPECT_EQ(bytes[5120 + 0], 1);         // device 0 wheel down

    ResetInput();
    Open(path, false);
    IO_ReadRecordedFrame();
    EXPECT_EQ(RecordedFields(), written);
    EXPECT_EQ(g_IOPendingKeyboard.textLength, 4);
    EXPECT_STREQ(IO_GetKeyboardString(), "a\xC3\xA9\xF0\x9F\x98\x80z");
}

// -record appends one record each frame, each written through before the next frame.
TEST_F(RawRecordingTest, RecordingAppendsOneRecordAFrame) {
    const std::string path = m_dir.File("frames.bin");
    Open(path, true);
    for (int32_t frame = 1; frame <= 3; ++frame) {
        g_MousePosY = 100 + frame;
        IO_Update();
        const std::string bytes = ReadWholeFile(path);
        ASSERT_EQ(bytes.size(), size_t(frame) * kRawRecordSize);
        EXPECT_EQ(WordAt(bytes, size_t(frame - 1) * kRawRecordSize + 5142), uint32_t(100 + frame));
    }
    g_MousePosY = 0;
}

// While a file plays, window events change nothing; once it ends held keys stay and edges clear.
TEST_F(RawRecordingTest, PlaybackReplacesLiveInputAndHoldsTheLastStateAtTheEnd) {
    const std::string path = m_dir.File("play.bin");
    Open(path, true);
    IO_KeyDownCode(65);
    IO_Update();
    IO_CloseRawRecordingFile();
    ResetInput();

    Open(path, false);
    IO_KeyDownCode(66); // live input that the playback must ignore
    const bool expected[][3] = {
        // A down, A pressed, B down
        {true, true, false},  // the recorded frame
        {true, false, false}, // past the end: held, no edge
        {true, false, false},
    };
    for (const auto& frame : expected) {
        IO_Update();
        EXPECT_EQ(IO_KeyDown(65), frame[0]);
        EXPECT_EQ(IO_KeyPressed(65), frame[1]);
        EXPECT_EQ(IO_KeyDown(66), frame[2]);
    }
}

// A record whose text has no 0 is cut at 1,024 code points; a short last record is the end.
TEST_F(RawRecordingTest, HostileRecordsAreCutAndShortRecordsAreNotRead) {
    std::string record(kRawRecordSize, '\0');
    for (int32_t i = 0; i <= kTypedTextCapacity; ++i) record[size_t(4 + 4 * i)] = 'x';
    record[4104] = 65; // last key
    std::string shortRecord(kRawRecordSize - 1, '\0');
    shortRecord[4104] = 66;
    const std::string path = m_dir.File("hostile.bin");
    WriteWholeFile(path, record + shortRecord);
    Open(path, false);
    IO_Update();
    EXPECT_EQ(g_IOState.keys.text[kTypedTextCapacity], 0u);
    EXPECT_EQ(g_IOPendingKeyboard.textLength, kTypedTextCapacity);
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(size_t(kTypedTextCapacity), 'x'));
    IO_Update();
    EXPECT_EQ(IO_GetLastKey(), 65);
}

// A write that fails mid-record says so once, keeps the records before it whole and stops.
TEST_F(RawRecordingTest, AFailedWriteStopsTheRecordingWithItsWholeRecords) {
    const std::string path = m_dir.File("limited.bin");
    Open(path, true);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 2 * kRawRecordSize + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RecordingSlot console(g_MainConsole);
    for (int32_t frame = 0; frame < 4; ++frame) IO_Update();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(console.Text(), "Unable to write input recording " + path + "\n");
    EXPECT_EQ(IO_GetRawRecordingFile(), nullptr);
    EXPECT_EQ(ReadWholeFile(path).size(), size_t(2 * kRawRecordSize));
}

} // namespace io_recording_test
