// The input state beside the per-frame hand-over: the pointer's position and lock, the key map, the
// clears of one key or button, faked typing, the virtual keys and their save section, the options
// file's input settings and the debug key.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/IBuffer.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Support/IniFile.h"
#include "Platform/PlatformServices.h"
#include "support/MemoryBuffer.h"
#include "support/RecordingConsoles.h"

namespace io_input_state_test {

namespace {

// Google Test cases that feed the input code as the window would, then call IO_Update, which turns
// the pending input into the state the queries read. Most tests follow that path of events, one
// update, then checks; a few write the current state or the virtual key table directly. The input
// state, pointer, touch points and key table are globals, so the fixture empties them around each
// test. Small helpers place virtual keys, set touches and turn the key table into save bytes and
// back.
constexpr int32_t kA = 65, kB = 66;

// Besides the keyboard and mouse devices, this sets back the globals that tests write directly. A
// pointer position, lock or touch point left over from one test would change the deltas and key
// states of the next.
void ResetInput() {
    IO_ResetKeyboard();
    g_IOPendingMouse = {};
    IO_ResetMouseDevices();
    IO_ClearCurrentInput();
    g_MousePosX = g_MousePosY = 0;
    g_MouseLockState = {};
    memset(g_IOTouchPoints, 0, sizeof g_IOTouchPoints);
}

class InputStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetInput();
        VirtualKey_InitAll();
        // The update comes last, so a test begins after a frame that took over empty input with
        // the pointer at (0, 0). The lock test counts its first motion from there.
        IO_Update();
    }
    // Google Test runs this even when an ASSERT ends a test early, so the overlay mask and the
    // client size that single tests change are put back here and not in the tests.
    void TearDown() override {
        VirtualKey_FreeAll();
        DebugOverlay_WindowMask = 0;
        Window_SetClientSize(0, 0);
        ResetInput();
        IO_Update();
    }
};

// A pass's input start leaves it a whole table of free virtual keys; the shutdown frees it.
TEST_F(InputStateTest, InputStartMakesTheVirtualKeysAndShutdownFreesThem) {
    char* savedFile = g_pInputFileName;
    g_pInputFileName = nullptr;
    // SetUp has already made a table. Freeing it first means the count checked below can only come
    // from IO_Init.
    VirtualKey_FreeAll();
    IO_Init();
    EXPECT_EQ(VirtualKey_GetCount(), kVirtualKeyCapacity);
    EXPECT_NE(VirtualKey_FindFree(), nullptr);
    // TearDown will call VirtualKey_FreeAll again after this shutdown, so freeing has to work with
    // no table present.
    IO_Shutdown();
    EXPECT_EQ(VirtualKey_GetCount(), 0);
    EXPECT_EQ(VirtualKey_FindFree(), nullptr);
    g_pInputFileName = savedFile;
}

TEST_F(InputStateTest, ThePointerReachesTheDevicesWindowAndRoomPositionWithTheFrame) {
    g_MousePosX = 100;
    g_MousePosY = 50;
    EXPECT_EQ(IO_GetMouseWindowX(0), 0) << "window events touch only the pending copy";
    IO_Update();
    EXPECT_EQ(IO_GetMouseWindowX(0), 100);
    EXPECT_EQ(IO_GetMouseWindowY(0), 50);
    EXPECT_EQ(IO_GetRawMouseX(), 100);
    EXPECT_EQ(IO_GetRawMouseY(), 50);
    // No room and no letterbox: the room point is the window point.
    EXPECT_EQ(GR_Window_MouseRoomX(0), 100);
    EXPECT_EQ(GR_Window_MouseRoomY(0), 50);
    // Devices 1 and 9 are valid but get nothing from the window, while -1 and 10 lie just outside
    // the range. Both kinds read 0.
    for (int32_t device : {-1, 1, 9, 10}) {
        EXPECT_EQ(GR_Window_MouseRoomX(device), 0) << device;
        EXPECT_EQ(IO_GetMouseWindowY(device), 0) << device;
    }
}

TEST_F(InputStateTest, ALockedPointerMovesFromTheCentreAfterOneStillFrame) {
    // A client area of 200 by 100 puts the centre at (100, 50), which the locked steps below are
    // measured from.
    Window_SetClientSize(200, 100);
    // The steps build on each other, so their order matters. Unlocked, the delta is the distance
    // from the last position: (35, 10) after (30, 20) gives (5, -10). Locked, it is the distance
    // from the centre: (130, 70) gives (30, 20). The frame of a switch reports 0, because the two
    // reference points don't match. The second lock call must not cause another still frame, so
    // (101, 50) gives (1, 0).
    struct Step {
        const char* what;
        void (*change)();
        int32_t x, y;
        int32_t deltaX, deltaY;
    } steps[] = {
        {"unlocked: from the last position", [] {}, 30, 20, 30, 20},
        {"unlocked again", [] {}, 35, 10, 5, -10},
        {"the switch on reports no motion", [] { IO_SetMouseLocked(true); }, 130, 70, 0, 0},
        {"locked: raw minus the centre", [] {}, 130, 70, 30, 20},
        {"locked, left of the centre", [] {}, 90, 40, -10, -10},
        {"locking twice arms nothing", [] { IO_SetMouseLocked(true); }, 101, 50, 1, 0},
        {"the switch off reports no motion", [] { IO_SetMouseLocked(false); }, 120, 60, 0, 0},
        {"unlocked: from the last position", [] {}, 125, 58, 5, -2},
    };
    for (const Step& s : steps) {
        // The lock changes before the update, so the switch and the new position fall in the same
        // frame.
        s.change();
        g_MousePosX = s.x;
        g_MousePosY = s.y;
        IO_Update();
        EXPECT_EQ(g_MouseLockState.deltaX, s.deltaX) << s.what;
        EXPECT_EQ(g_MouseLockState.deltaY, s.deltaY) << s.what;
    }
}

TEST_F(InputStateTest, AKeyMapSendsOneKeyToAnotherUntilItIsReset) {
    IO_SetKeyMap(kA, kB);
    IO_SetKeyMap(-1, kA);  // ignored
    IO_SetKeyMap(256, kA); // ignored
    EXPECT_EQ(IO_MapKey(kA), kB);
    // A code outside the table comes back unchanged.
    EXPECT_EQ(IO_MapKey(256), 256);
    IO_OnKeyDown('a', 38);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(kB));
    EXPECT_TRUE(IO_KeyPressed(kB));
    EXPECT_FALSE(IO_KeyDown(kA));
    EXPECT_EQ(IO_GetLastKey(), kB);
    // The map is applied when the event arrives, not at the update. The key has to go up while A
    // still maps to B; with the map reset first, the release would go to A and B would stay held.
    IO_OnKeyUp('a', 38);
    IO_ResetKeyMap();
    IO_Update();
    EXPECT_TRUE(IO_KeyReleased(kB));
    IO_OnKeyDown('a', 38);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(kA));
    EXPECT_FALSE(IO_KeyDown(kB));
}

TEST_F(InputStateTest, ClearingAKeyForgetsItInBothCopies) {
    IO_KeyDownCode(kA);
    IO_KeyDownCode(kB);
    IO_Update();
    IO_ClearKey(kA);
    // -1 and 256 are the nearest codes outside the table. Clearing them must leave B held.
    IO_ClearKey(-1);
    IO_ClearKey(256);
    EXPECT_FALSE(IO_KeyDown(kA));
    EXPECT_FALSE(IO_KeyPressed(kA));
    EXPECT_TRUE(IO_KeyDown(kB));
    // The pending copy forgot it too: the next frame does not bring it back.
    IO_Update();
    EXPECT_FALSE(IO_KeyDown(kA));
    EXPECT_TRUE(IO_KeyDown(kB));
}

TEST_F(InputStateTest, ClearingAButtonForgetsThisFrameAndDeviceZerosPendingCopy) {
    IO_OnMouseButtonDown(1);
    IO_OnMouseButtonDown(2);
    IO_Update();
    // Window events feed device 0 only, so device 3 is set directly in the current state, after
    // the update. Arrays count from 0, so index 0 is button 1.
    g_IOMouseDevices[3].down[0] = g_IOMouseDevices[3].pressed[0] = 1;
    IO_ClearMouseButton(1, 0);
    IO_ClearMouseButton(1, 3);
    IO_ClearMouseButton(0, 0);  // ignored
    IO_ClearMouseButton(6, 0);  // ignored
    IO_ClearMouseButton(2, 10); // ignored
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_FALSE(IO_MouseButtonPressed(1, 0));
    EXPECT_TRUE(IO_MouseButtonDown(2, 0));
    EXPECT_FALSE(IO_MouseButtonDown(1, 3));
    EXPECT_FALSE(IO_MouseButtonPressed(1, 3));
    IO_Update();
    EXPECT_FALSE(IO_MouseButtonDown(1, 0)) << "the pending copy forgot it";
    EXPECT_TRUE(IO_MouseButtonDown(2, 0));
}

TEST_F(InputStateTest, ButtonQueriesTakeButtonsOneToFiveOfDevicesZeroToNine) {
    IO_OnMouseButtonDown(3);
    IO_Update();
    // Index 4 is button 5. The -1 row below shows that these queries give -1 no special meaning:
    // it reads false even while button 3 is held.
    g_IOMouseDevices[9].released[4] = 1;
    struct Case {
        bool (*query)(int32_t, int32_t);
        int32_t button, device;
        bool expected;
    } cases[] = {
        {IO_MouseButtonDown, 3, 0, true},      {IO_MouseButtonPressed, 3, 0, true},
        {IO_MouseButtonReleased, 3, 0, false}, {IO_MouseButtonDown, 1, 0, false},
        {IO_MouseButtonDown, -1, 0, false},    {IO_MouseButtonDown, 0, 0, false},
        {IO_MouseButtonDown, 6, 0, false},     {IO_MouseButtonDown, 3, 10, false},
        {IO_MouseButtonDown, 3, -1, false},    {IO_MouseButtonReleased, 5, 9, true},
        {IO_MouseButtonReleased, 5, 8, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.query(c.button, c.device), c.expected) << c.button << "/" << c.device;
}

TEST_F(InputStateTest, FakedTypingAppendsAndBackSpaceTakesOneCodePoint) {
    IO_OnTextInput('a', 38, "a");
    IO_OnTextInput(0xE9, 0, "\xC3\xA9"); // é, two bytes
    IO_Update();
    ASSERT_STREQ(IO_GetKeyboardString(), "a\xC3\xA9");
    IO_InsertChar('x', 'x');
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "a\xC3\xA9x");
    EXPECT_EQ(IO_GetLastChar(), uint32_t('x'));
    // Two BackSpaces take the x and then both bytes of é, leaving "a". Removal by bytes would
    // leave a broken half character behind.
    IO_InsertChar(8, 8);
    IO_InsertChar(8, 8);
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    IO_InsertChar(8, 8);
    IO_InsertChar(8, 8); // nothing left to take
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InputStateTest, TypedCharactersReachTheOverlayOnlyWhileItIsOpen) {
    // ImGui::GetIO needs a context, so the overlay is set up before the queue is fetched.
    DebugOverlay_ImGuiInit();
    ImVector<ImWchar>& queued = ImGui::GetIO().InputQueueCharacters;
    queued.resize(0);
    IO_OnTextInput('a', 38, "a");
    EXPECT_EQ(queued.Size, 0);
    DebugOverlay_WindowMask |= kDebugOverlayOpen;
    IO_OnTextInput('b', 56, "b");
    IO_OnTextInput(0xFF08, 22, ""); // BackSpace types nothing
    IO_InsertChar('c', 'c');        // faked typing is the game's alone
    // An ASSERT, since the next line reads element 0 and must not run on an empty queue.
    ASSERT_EQ(queued.Size, 1);
    EXPECT_EQ(queued[0], ImWchar('b'));
    queued.resize(0);
    // Open, but with nothing of the overlay under the pointer or focused, the game keeps its input.
    EXPECT_FALSE(DebugOverlay_WantsKeyboard());
    EXPECT_FALSE(DebugOverlay_WantsMouse());
}

// A key in use at (x, y, w, h) in GUI units driving code (or button when code is 0).
VirtualKey* AddKey(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h, int32_t code, int32_t button) {
    VirtualKey* key = &VirtualKey_GetTable()[slot];
    key->flags = VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE;
    key->x = x;
    key->y = y;
    key->width = w;
    key->height = h;
    // The right and bottom edges are stored, not worked out on use, so they must be set along with
    // the position and size. A key at (10, 10) of 40 by 40 ends at (50, 50).
    key->right = x + w;
    key->bottom = y + h;
    key->keyCode = code;
    key->mouseButton = button;
    return key;
}

void Touch(int32_t i, int32_t x, int32_t y) {
    // A state of -1 counts as a touch for one update, which then leaves the state at 0 or above. A
    // finger that stays down therefore has to be set again before each frame.
    g_IOTouchPoints[i] = {-1, x, y, {0, 0}};
}

TEST_F(InputStateTest, ATouchedVirtualKeyHoldsItsKeyOrButtonUntilNoLongerTouched) {
    // The slots written below must exist, so the test stops here if the table is missing.
    ASSERT_EQ(VirtualKey_GetCount(), kVirtualKeyCapacity);
    AddKey(0, 10, 10, 40, 40, kA, 0);
    AddKey(1, 100, 10, 40, 40, 0, 2);
    AddKey(kVirtualKeyTouchableSlots, 10, 10, 40, 40, kB, 0); // covers key 0, but is never touched
    AddKey(kVirtualKeyCapacity - 1, 10, 10, 40, 40, 0, 3);

    // The points probe the edges. Key 1 spans x from 100 to 140: 100 and 139 are inside, 140 is
    // not, and likewise 50 misses key 0. The second frame touches key 1 with another touch point,
    // and the button stays held without a new press, so the hold belongs to the key and not to the
    // finger.
    struct Frame {
        const char* what;
        void (*touch)();
        bool keyDown, keyPressed, keyReleased;
        bool buttonDown, buttonPressed, buttonReleased;
    } frames[] = {
        {"both touched", [] { Touch(0, 20, 20), Touch(5, 139, 49); }, true, true, false, true, true, false},
        {"both still touched", [] { Touch(0, 10, 10), Touch(1, 100, 10); }, true, false, false, true, false, false},
        {"both let go", [] {}, false, false, true, false, false, true},
        {"touches beside the keys", [] { Touch(0, 50, 20), Touch(1, 140, 20); }, false, false, false, false, false,
         false},
    };
    for (const Frame& f : frames) {
        f.touch();
        IO_Update();
        EXPECT_EQ(IO_KeyDown(kA), f.keyDown) << f.what;
        EXPECT_EQ(IO_KeyPressed(kA), f.keyPressed) << f.what;
        EXPECT_EQ(IO_KeyReleased(kA), f.keyReleased) << f.what;
        EXPECT_EQ(IO_MouseButtonDown(2, 0), f.buttonDown) << f.what;
        EXPECT_EQ(IO_MouseButtonPressed(2, 0), f.buttonPressed) << f.what;
        EXPECT_EQ(IO_MouseButtonReleased(2, 0), f.buttonReleased) << f.what;
        // The keys for B and button 3 cover the touched spot too, but sit in slots beyond the
        // touchable ones.
        EXPECT_FALSE(IO_KeyDown(kB)) << f.what;
        EXPECT_FALSE(IO_MouseButtonDown(3, 0)) << f.what;
        for (const IOTouchPoint& t : g_IOTouchPoints) EXPECT_GE(t.state, 0) << f.what;
    }
}

TEST_F(InputStateTest, FreeSlotsDeletionAndClearingAll) {
    // The search gives the lowest free slot: 0, then 1 once 0 is in use, then 0 again after its
    // deletion.
    EXPECT_EQ(VirtualKey_FindFree(), &VirtualKey_GetTable()[0]);
    AddKey(0, 0, 0, 1, 1, kA, 0);
    EXPECT_EQ(VirtualKey_FindFree(), &VirtualKey_GetTable()[1]);
    EXPECT_EQ(VirtualKey_GetTable()[5].slot, 5);
    // Both indexes lie just outside the table and must change nothing, which the flags of slot 0
    // confirm.
    VirtualKey_Delete(-1);
    VirtualKey_Delete(kVirtualKeyCapacity);
    EXPECT_EQ(VirtualKey_GetTable()[0].flags, VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE);
    VirtualKey_Delete(0);
    EXPECT_EQ(VirtualKey_FindFree(), &VirtualKey_GetTable()[0]);
    for (int32_t i = 0; i < kVirtualKeyCapacity; ++i) AddKey(i, 0, 0, 1, 1, kA, 0);
    EXPECT_EQ(VirtualKey_FindFree(), nullptr);
    VirtualKey_ClearAll();
    for (int32_t i = 0; i < kVirtualKeyCapacity; ++i) EXPECT_EQ(VirtualKey_GetTable()[i].flags, 0) << i;
}

// Returns the whole key table as its save bytes, which also serves the tests as a snapshot for
// comparing the table before and after a call.
std::vector<uint8_t> SavedKeys() {
    TestMemoryBuffer buffer(64, BUFFER_GROW, 1);
    IO_SaveVirtualKeys(&buffer);
    return buffer.Bytes();
}

bool LoadKeys(const std::vector<uint8_t>& bytes) {
    // The unique_ptr owns the buffer that FromBytes returns. Load and check each read from a
    // buffer of their own, so neither starts where the other stopped.
    std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(bytes));
    return IO_LoadVirtualKeys(buffer.get());
}

bool CheckKeys(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(bytes));
    return IO_CheckVirtualKeys(buffer.get());
}

// Overwrites four bytes in place, so the vector must already hold at least at + 4 bytes.
void PutInt(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    memcpy(bytes.data() + at, &value, 4);
}

TEST_F(InputStateTest, TheSaveSectionRoundTripsAndABadOneLeavesTheKeysAsTheyWere) {
    AddKey(0, 1, 2, 3, 4, kA, 0);
    AddKey(7, 10, 20, 30, 40, 0, 5);
    const std::vector<uint8_t> saved = SavedKeys();
    // Four bytes of version, four of count, then 44 for each slot. Free slots are written too:
    // only two keys are in use here, yet the size covers the full capacity.
    ASSERT_EQ(saved.size(), size_t(8 + kVirtualKeyCapacity * 44));
    int32_t version = 0;
    memcpy(&version, saved.data(), 4);
    EXPECT_EQ(version, 854);

    // The table is emptied first, so the match below can only come from the load.
    VirtualKey_ClearAll();
    ASSERT_TRUE(LoadKeys(saved));
    EXPECT_EQ(SavedKeys(), saved);
    EXPECT_EQ(VirtualKey_GetTable()[7].mouseButton, 5);
    EXPECT_EQ(VirtualKey_GetTable()[7].bottom, 60);

    // The version is at offset 0 and the count at offset 4. Cutting the section to 6 bytes ends it
    // in the middle of the count.
    struct Bad {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
    } bad[] = {
        {"another version", [](std::vector<uint8_t>& b) { PutInt(b, 0, 853); }},
        {"a count above the table", [](std::vector<uint8_t>& b) { PutInt(b, 4, kVirtualKeyCapacity + 1); }},
        {"a negative count", [](std::vector<uint8_t>& b) { PutInt(b, 4, -1); }},
        {"fewer bytes than the count needs", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
        {"no count", [](std::vector<uint8_t>& b) { b.resize(6); }},
        {"nothing", [](std::vector<uint8_t>& b) { b.clear(); }},
    };
    // An extra key makes the table differ from the saved section, so a load that wrote some slots
    // before failing would show up in the comparison.
    AddKey(3, 5, 5, 5, 5, kB, 0);
    const std::vector<uint8_t> before = SavedKeys();
    for (const Bad& b : bad) {
        // Each case spoils a fresh copy, so one fault can't hide another.
        std::vector<uint8_t> bytes = saved;
        b.spoil(bytes);
        EXPECT_FALSE(CheckKeys(bytes)) << b.what;
        EXPECT_FALSE(LoadKeys(bytes)) << b.what;
        EXPECT_EQ(SavedKeys(), before) << b.what;
    }
    // The check of a sound section takes nothing.
    EXPECT_TRUE(CheckKeys(saved));
    EXPECT_EQ(SavedKeys(), before);
    // Without a key table the load cannot take the section, and the check says so beforehand.
    VirtualKey_FreeAll();
    EXPECT_FALSE(LoadKeys(saved));
    EXPECT_FALSE(CheckKeys(saved));
    VirtualKey_InitAll();
}

TEST_F(InputStateTest, TheOptionsFileSaysWhetherATapClicks) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"[IPAD_OPTIONS]\nCLICK_ON_TAP=1\n", true},
        {"[IPAD_OPTIONS]\nCLICK_ON_TAP=0\n", false},
        {"[OTHER]\nCLICK_ON_TAP=1\n", false},
    };
    for (const Case& c : cases) {
        IniFile ini;
        ini.LoadFromString(c.text);
        // The flag starts at the opposite of the expected value, so a load that leaves it alone
        // fails. The third row therefore shows that a missing entry turns the setting off and
        // doesn't keep the old value.
        g_IOClickOnTap = !c.expected;
        IO_LoadIniOptions(&ini);
        EXPECT_EQ(g_IOClickOnTap, c.expected) << c.text;
    }
    g_IOClickOnTap = true;
    // Null options also turn the setting off.
    IO_LoadIniOptions(nullptr);
    EXPECT_FALSE(g_IOClickOnTap);
}

TEST_F(InputStateTest, TheDebugKeySwitchesCodeExecutionAndSaysSo) {
    const bool saved = g_bCodeExecution;
    // The starting value is fixed because each call flips the flag, and the expected text depends
    // on which way the first flip goes.
    g_bCodeExecution = true;
    RecordingConsoles consoles;
    Input_HandleDebugKeys();
    EXPECT_FALSE(g_bCodeExecution);
    Input_HandleDebugKeys();
    EXPECT_TRUE(g_bCodeExecution);
    EXPECT_EQ(consoles.Text(), "VM DISABLED\nVM ENABLED\n");
    g_bCodeExecution = saved;
}

} // namespace

} // namespace io_input_state_test
