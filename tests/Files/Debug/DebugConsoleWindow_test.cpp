// The overlay's console window driven headless through the input layer: typed characters, Tab, the
// arrows, Enter and Escape reach ImGui as a player's would; what ran is read from the consoles and
// the window's own line and history.
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Debug/DebugControl.h"
#include "Files/Debug/DebugLog.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Resource.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformBuiltins.h"
#include "Platform/PlatformServices.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/RecordingConsoles.h"

#include <imgui_internal.h>

namespace debug_console_window_test {

namespace {

// Plays a user at the console window: a key or character is put into the input state, frames are
// run so that ImGui sees it, and the result is read from the window's fields or the recorded
// console output. SetUp opens the log window with an empty, focused line, and TearDown closes it
// and puts the saved mask back. The window outlives a single test and its history is not cleared,
// so tests must not assume that it starts empty. Input has no effect until a frame has run.
constexpr int32_t kTab = 9, kEnter = 13, kEscape = 27, kUp = 38, kDown = 40;

// A body for builtins that exist only so that their names can be offered for completion.
void Nothing(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

class ConsoleWindowTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        RegisteredEntry("script_execute", Function_Resource_Register);
        RegisteredEntry("show_debug_message", Function_Debug_Register);
        // Names for completion: the "dr" ones that start with the word, one that only holds it.
        RegisteredEntry("drzz_console_b", [] {
            // Added ahead of the name ending in aa, out of alphabetical order, so the completion
            // test would notice an alphabetical sort.
            Function_Add("drzz_console_b", Nothing, 0, true);
            Function_Add("drzz_console_aa", Nothing, 0, true);
            Function_Add("xdrzz_console", Nothing, 0, true);
            // Holds the searched word too, so only its leading @ can be the reason it is missing
            // from the candidates.
            Function_Add("@@drzz_hidden", Nothing, 0, true);
        });
        m_window = DebugOverlay_WindowMask;
        // A fixed step of 16,667 microseconds, about a sixtieth of a second, keeps ImGui's timing
        // independent of how fast the test runs.
        g_DebugOverlayCalls.deltaMicros = [] { return int64_t(16667); };
        Window_SetClientSize(1280, 720);
        ReleaseKeys();
        // Both bits are needed: one opens the overlay, the other shows the log window in it.
        DebugOverlay_WindowMask = kDebugOverlayOpen | kDebugWindowLog;
        Frame();
        Frame();
        EmptyLine();
    }
    // Whatever is in the line, ImGui's copy included, is gone, and the line has the keyboard focus
    // as when the window opens.
    static void EmptyLine() {
        // An active text field edits ImGui's own copy and writes it back to the buffer, so it has
        // to be deactivated before the buffer is emptied or the old text could return.
        ImGui::ClearActiveID();
        Log().m_input[0] = '\0';
        Log().m_popupOpen = false;
        Log().m_lastWordLength = -1;
        // Typed characters only reach a field that has the focus, so the request is followed by
        // two frames before any test types.
        Log().m_reclaimFocus = true;
        Frame();
        Frame();
    }
    void TearDown() override {
        ReleaseKeys();
        // One frame is drawn with the keys up and the log window off while the client size is
        // still valid, so the next test does not inherit a held key.
        DebugOverlay_WindowMask = kDebugOverlayOpen;
        Frame();
        Window_SetClientSize(0, 0);
        g_DebugOverlayCalls.deltaMicros = nullptr;
        DebugOverlay_WindowMask = m_window;
        ErrorStateFixture::TearDown();
    }
    // Finds the window by its bit in the overlay's linked list. The cast relies on that bit
    // belonging to an MVLogWindow alone; with no match there is no reference to return, hence the
    // abort.
    static MVLogWindow& Log() {
        for (MVDebugWindowBase* w = DebugOverlay_FirstWindow(); w != nullptr; w = w->m_next)
            if (w->m_bit == kDebugWindowLog) return *static_cast<MVLogWindow*>(w);
        ADD_FAILURE() << "no log window";
        std::abort();
    }
    // The two calls form one frame and must stay paired: the first begins it, the second draws it.
    // Input state has to be set before the call to be seen in that frame.
    static void Frame() {
        DebugOverlay_Init();
        DebugOverlay_DrawMenuBar();
    }
    static void ReleaseKeys() {
        for (int32_t k = 0; k < 256; ++k) IO_ClearKey(k);
        // Outside the client area, so the pointer hovers nothing.
        g_IOMouseDevices[0].windowX = g_IOMouseDevices[0].windowY = -50;
        g_IOMouseDevices[0].down[0] = 0;
    }
    static void Type(const char* text) {
        for (const char* p = text; *p != '\0'; ++p) {
            // Each character gets a frame of its own and is added between the two halves, after
            // the frame has begun and before the input line is drawn. The text goes in byte by
            // byte, which suits the plain ASCII used here.
            DebugOverlay_Init();
            DebugOverlay_AddInputCharacter(uint8_t(*p));
            DebugOverlay_DrawMenuBar();
        }
        Frame();
    }
    // One press: down for a frame, then up for two.
    static void Press(int32_t code) {
        IO_SetCurrentKeyState(code, true, true, false);
        Frame();
        IO_ClearKey(code);
        Frame();
        Frame();
    }
    // Reads the window's buffer, not the copy ImGui edits while the field is active.
    static std::string Line() { return Log().m_input; }

private:
    uint32_t m_window = 0;
};

} // namespace

TEST_F(ConsoleWindowTest, AnEnteredLineIsEchoedRunAndKept) {
    RecordingConsoles consoles;
    Type("show_debug_message \"hi there\"");
    Press(kEnter);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the echo comes first, then the command's output, and further text may follow.
    EXPECT_EQ(consoles.Text().rfind(">show_debug_message \"hi there\"\nhi there\n", 0), 0u)
        << consoles.Text();
    EXPECT_EQ(Line(), "");
    ASSERT_NE(Log().m_historyNewest, nullptr);
    EXPECT_EQ(Log().m_historyNewest->m_label, "show_debug_message \"hi there\"");

    // A blank line runs nothing and is not kept.
    LogText* newest = Log().m_historyNewest;
    consoles.Clear();
    Type("   ");
    Press(kEnter);
    EXPECT_EQ(consoles.Text(), "");
    // Comparing the entry's address and not its label would also catch a new entry with the same
    // text.
    EXPECT_EQ(Log().m_historyNewest, newest);
}

TEST_F(ConsoleWindowTest, TheArrowsWalkTheHistory) {
    // Entries from earlier tests may still be there, so the empty case is checked only when the
    // history really is empty.
    if (Log().m_historyNewest == nullptr) {
        Press(kUp);
        EXPECT_EQ(Line(), "") << "an empty history changes nothing";
    }
    RecordingConsoles consoles;
    for (const char* line : {"one_console_line", "two_console_line", "three_console_line"}) {
        Type(line);
        Press(kEnter);
    }
    // Looked up and not taken to be the first line typed here, since an earlier test may have left
    // older entries.
    LogText* oldest = Log().m_historyOldest;
    ASSERT_NE(oldest, nullptr);
    Press(kUp);
    EXPECT_EQ(Line(), "three_console_line");
    Press(kUp);
    EXPECT_EQ(Line(), "two_console_line");
    Press(kDown);
    EXPECT_EQ(Line(), "three_console_line");
    Press(kDown);
    EXPECT_EQ(Line(), oldest->m_label) << "down from the newest shows the oldest";
}

TEST_F(ConsoleWindowTest, TabCompletesTheFirstWordFromThePopup) {
    Type("d");
    Press(kTab);
    EXPECT_FALSE(Log().m_popupOpen) << "one letter opens nothing";
    // Continues the word already in the line, which makes it "drzz".
    Type("rzz");
    Press(kTab);
    ASSERT_TRUE(Log().m_popupOpen);
    const std::vector<const char*>& c = Log().m_candidates;
    // A lower bound, because other builtins whose names hold the word may be listed as well; the
    // last place is therefore read with back().
    ASSERT_GE(c.size(), 3u);
    EXPECT_STREQ(c[0], "drzz_console_b");
    EXPECT_STREQ(c[1], "drzz_console_aa");
    EXPECT_STREQ(c.back(), "xdrzz_console") << "a name that only holds the word comes last";
    EXPECT_TRUE(std::none_of(c.begin(), c.end(), [](const char* n) { return n[0] == '@'; }));
    // With the popup open, Enter takes the first candidate into the line.
    Press(kEnter);
    EXPECT_FALSE(Log().m_popupOpen);
    EXPECT_EQ(Line(), "drzz_console_b");

    // Escape closes the popup and clears the line.
    EmptyLine();
    Type("drzz_c");
    Press(kTab);
    ASSERT_TRUE(Log().m_popupOpen);
    Press(kEscape);
    EXPECT_FALSE(Log().m_popupOpen);
    EXPECT_EQ(Line(), "");
}

TEST_F(ConsoleWindowTest, ClearAndCopyWorkOnTheLogText) {
    DebugLog_Clear();
    DebugOverlay_LogHook("copied line\n");
    Frame();
    ImGuiWindow* console = ImGui::FindWindowByName("console");
    ASSERT_NE(console, nullptr);
    // The buttons follow the input line on its row: the pointer walks right along the row until it
    // is over the wanted one.
    const float y = Log().m_popupY - ImGui::GetFrameHeight() * 0.5f;
    // Steps right three pixels at a time, from just past the popup's right edge to the window's,
    // and stops with the pointer resting on the button, which is where click then presses. The
    // label is hashed within the console window, so an equally named item elsewhere does not
    // match.
    auto place = [&](const char* label) {
        const ImGuiID id = console->GetID(label);
        for (float x = Log().m_popupX + Log().m_popupWidth + 60; x < console->Pos.x + console->Size.x;
             x += 3) {
            g_IOMouseDevices[0].windowX = int32_t(x);
            g_IOMouseDevices[0].windowY = int32_t(y);
            Frame();
            Frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) return true;
        }
        return false;
    };
    // ImGui buttons act on release, so the press and the release each need a frame, with the
    // pointer kept still in between.
    auto click = [] {
        g_IOMouseDevices[0].down[0] = 1;
        Frame();
        g_IOMouseDevices[0].down[0] = 0;
        Frame();
    };
    ASSERT_TRUE(place("Copy"));
    click();
    RValue text;
    RValue_SetUndefined(&text);
    F_ClipboardGetText(text, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(TakeText(text), "copied line\n") << "the log text, not ImGui's capture of the window";

    // Must come after the copy, which needs the text still in the log.
    ASSERT_TRUE(place("Clear"));
    click();
    EXPECT_EQ(DebugLog_Text(), "");
}

} // namespace debug_console_window_test
