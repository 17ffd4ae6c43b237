// The runner's own dialogs on a private Xvfb with the "9x15" core font: their layout and colours as
// xwd captures them, the wrapping of labels, text fields and the keys they take, the results the
// buttons and the window manager's close give, modal and non-modal calls, and the dialogs disabled
// for want of a font.
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Value/RunnerState.h"
#include "Linux/X11Dialog.h"
#include "Linux/X11Events.h"
#include "X11WindowFixture.h"
#include "support/BackgroundShell.h"
#include "support/Watchdog.h"
#include "support/XwdReader.h"
// After the test headers: Xlib's macros collide with names inside them.
#include <X11/keysym.h>

namespace {

std::vector<int32_t> s_answers;

void Record(int32_t result) {
    s_answers.push_back(result);
}

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;

// A window of the game's size (640 x 480) with its dialog, the game marked running (the modal pump
// runs only then) and the answers forgotten.
class X11DialogTest : public X11WindowTest {
protected:
    void SetUp() override {
        X11WindowTest::SetUp();
        // No audio library runs in this process: the frames a shown dialog keeps going skip their
        // audio steps instead of warning on each.
        m_audioDisabled = g_bAudioDisabled;
        g_bAudioDisabled = true;
        if (!Ready()) return;
        m_running = GameRunning;
        OpenWindow();
    }
    void TearDown() override {
        GameRunning = m_running;
        g_bAudioDisabled = m_audioDisabled;
        X11WindowTest::TearDown();
    }

    void OpenWindow() {
        Create(640, 480, 0, "Dialog Game");
        GameRunning = true;
        s_answers.clear();
        ASSERT_NE(g_X11.dialog, nullptr);
        ASSERT_FALSE(g_X11.dialog->disabled) << "no core font: is xfonts-base installed?\n" << m_log;
    }

    X11Dialog& D() { return *g_X11.dialog; }
    std::string Id() const { return WindowId(g_X11.dialogWindow); }

    bool Viewable() {
        XWindowAttributes a = {};
        return XGetWindowAttributes(g_X11.display, g_X11.dialogWindow, &a) != 0 && a.map_state == IsViewable;
    }

    // Takes the window's events as the main loop does, with a step of a shown dialog, until done
    // (bounded: false when it never came).
    bool PumpUntil(const std::function<bool()>& done) {
        for (int round = 0; round < 500; ++round) {
            XSync(g_X11.display, False);
            X11Events_DrainQueue();
            if (X11Dialog_Active()) X11Dialog_Step(&D());
            if (done()) return true;
            pollfd p{ConnectionNumber(g_X11.display), POLLIN, 0};
            poll(&p, 1, 10);
        }
        return false;
    }

    // After a show that is not modal: the window is mapped and its first exposure drawn.
    void Settle() {
        ASSERT_TRUE(PumpUntil([&] { return Viewable(); }));
        PumpUntil([] { return true; });
    }

    // Runs xdotool with args (pointer positions relative to the dialog window) and takes the events.
    void Xdo(const std::string& args, const std::function<bool()>& done = [] { return true; }) {
        Run("xdotool " + args);
        EXPECT_TRUE(PumpUntil(done)) << args;
    }
    void Click(int x, int y) {
        Xdo("mousemove --window " + Id() + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    // The dialog window as the screen shows it.
    std::string Capture() {
        XSync(g_X11.display, False);
        const std::string path = m_game.File("dialog.xwd");
        Run("xwd -silent -id " + Id() + " -out " + path);
        return ReadWholeFile(path);
    }
    static uint32_t Rgb(const std::string& xwd, int x, int y) {
        const std::vector<uint32_t> p = XwdPixel(xwd, x, y);
        return p.size() == 3 ? (p[0] << 16 | p[1] << 8 | p[2]) : 0xFFFFFFFFu;
    }
    // Whether any pixel of the rectangle [x0, x1) x [y0, y1) is black.
    static bool AnyBlack(const std::string& xwd, int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (Rgb(xwd, x, y) == kBlack) return true;
        return false;
    }

    // A key as the server would send it to the dialog window, handed to the dialog.
    void Key(KeySym sym, unsigned int state = 0) {
        XEvent e = {};
        e.xkey.type = KeyPress;
        e.xkey.display = g_X11.display;
        e.xkey.window = g_X11.dialogWindow;
        e.xkey.keycode = XKeysymToKeycode(g_X11.display, sym);
        e.xkey.state = state;
        X11Dialog_HandleEvent(&D(), &e);
    }

    // Answers a modal dialog from outside: once the window is viewable, clicks (x, y) of it; when the
    // test is stuck regardless, the window manager's close ends the dialog.
    std::string ClickWhenShown(int x, int y) const { return ClickWhenViewableScript(g_X11.dialogWindow, x, y); }
    std::function<void()> CloseDialogRescue() const {
        const std::string command = CloseTool() + " -id " + Id() + " >/dev/null 2>&1";
        return [command] {
            if (std::system(command.c_str()) != 0) std::fputs("rescue close failed\n", stderr);
        };
    }

    bool m_running = false;
    bool m_audioDisabled = false;
};

// ---- metrics and painting ----

TEST_F(X11DialogTest, TheMessageBoxsSizeColoursAndText) {
    X11Dialog_Message("Colours", "Hello", Record, false);
    Settle();
    const std::string hints = Run("xprop -id " + Id() + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 480 by 240"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 480 by 240"), std::string::npos) << hints;
    EXPECT_NE(Run("xprop -id " + Id() + " WM_NAME").find("\"Colours\""), std::string::npos);
    EXPECT_EQ(D().ascent + D().descent, 15); // the 9x15 font

    const std::string xwd = Capture();
    EXPECT_EQ(Rgb(xwd, 5, 5), 0xE0E0E0u);
    EXPECT_EQ(Rgb(xwd, 195, 195), 0xC0C0C0u); // OK's face: its top-left corner is (190, 190)
    // "Hello" at (20, 40): on its baseline's line from x 20, nothing to its left or far right.
    EXPECT_TRUE(AnyBlack(xwd, 20, 28, 65, 44));
    EXPECT_FALSE(AnyBlack(xwd, 0, 20, 20, 60));
    EXPECT_FALSE(AnyBlack(xwd, 70, 20, 470, 60));
    EXPECT_TRUE(s_answers.empty());
}

// Pressing paints the button in the pressed colour; dragging off it gives the press up, so releasing
// elsewhere closes nothing; a whole click on it answers.
TEST_F(X11DialogTest, APressDraggedOffTheButtonClosesNothing) {
    X11Dialog_Message("Press", "Press and drag", Record, false);
    Settle();
    const X11DialogControl& ok = D().controls[1];
    Xdo("mousemove --window " + Id() + " 240 210 mousedown 1", [&] { return ok.pressed; });
    EXPECT_EQ(Rgb(Capture(), 195, 195), 0xDD4814u);
    Xdo("mousemove --window " + Id() + " 40 100", [&] { return !ok.pressed; });
    Xdo("mouseup 1");
    EXPECT_TRUE(X11Dialog_Active());
    EXPECT_TRUE(s_answers.empty());
    EXPECT_EQ(Rgb(Capture(), 195, 195), 0xC0C0C0u);
    Click(240, 210);
    EXPECT_FALSE(X11Dialog_Active());
    EXPECT_EQ(s_answers, std::vector<int32_t>{1});
    EXPECT_FALSE(Viewable());
}

TEST_F(X11DialogTest, ALongMessageWrapsOntoTheNextLine) {
    // 27 + 1 + 30 characters: the cut falls after the space at 28, within the first 48.
    X11Dialog_Message("Wrap", "aaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", Record, false);
    Settle();
    const std::string xwd = Capture();
    EXPECT_TRUE(AnyBlack(xwd, 20, 28, 20 + 27 * 9, 44));           // the first line
    EXPECT_FALSE(AnyBlack(xwd, 20 + 28 * 9, 28, 470, 43));         // nothing after its space
    EXPECT_TRUE(AnyBlack(xwd, 20, 44, 20 + 30 * 9, 59));           // the second, one line lower
    EXPECT_FALSE(AnyBlack(xwd, 20 + 31 * 9, 44, 470, 59));
}

// Lines of a label in a 480-wide dialog: 48 characters from x 20, (480 - 40) / 9 = 48 when centred.
TEST(X11DialogLayout, LabelsWrapAtBreaksAndBreakPoints) {
    using L = std::vector<X11DialogLine>;
    const std::string a48(48, 'a');
    const std::string noBreak(100, 'x');
    struct Case {
        const char* what;
        std::string text;
        int32_t x;
        bool centred;
        L lines;
    };
    const Case cases[] = {
        {"fits on one line", "Hello", 20, false, {{20, 0, 0, 5}}},
        {"exactly 48 fits", a48, 20, false, {{20, 0, 0, 48}}},
        {"cut after the last space", std::string(40, 'a') + " bbbb cccccccc", 20, false,
         {{20, 0, 0, 46}, {20, 1, 46, 8}}},
        {"a comma and a full stop stay on their line", std::string(30, 'a') + "," + std::string(10, 'b') + "." +
                                                           std::string(20, 'c'),
         20, false, {{20, 0, 0, 42}, {20, 1, 42, 20}}},
        {"no break point: cut at 48", noBreak, 20, false, {{20, 0, 0, 48}, {20, 1, 48, 48}, {20, 2, 96, 4}}},
        {"CR and LF end a line, consecutive breaks are skipped", "one\r\n\r\ntwo\nthree", 20, false,
         {{20, 0, 0, 3}, {20, 1, 7, 3}, {20, 2, 11, 5}}},
        {"a leading break puts the first line one lower", "\r\nreport", 20, false, {{20, 1, 2, 6}}},
        {"a label further right has fewer characters", std::string(60, 'x'), 200, false,
         {{200, 0, 0, 28}, {200, 1, 28, 28}, {200, 2, 56, 4}}},
        {"a short centred line sits around the middle", "YES?", 240, true, {{222, 0, 0, 4}}},
        {"wrapped centred lines are centred each", std::string(50, 'q') + " end", 240, true,
         {{24, 0, 0, 48}, {213, 1, 48, 6}}},
        {"empty", "", 20, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const L got = X11Dialog_LayoutLabel(c.text.c_str(), c.x, 480, c.centred, int32_t(c.text.size()) * 9);
        ASSERT_EQ(got.size(), c.lines.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.lines[i].x) << i;
            EXPECT_EQ(got[i].line, c.lines[i].line) << i;
            EXPECT_EQ(got[i].start, c.lines[i].start) << i;
            EXPECT_EQ(got[i].length, c.lines[i].length) << i;
        }
    }
    EXPECT_TRUE(X11Dialog_LayoutLabel(nullptr, 20, 480, false, 0).empty());
    // A dialog too narrow for one character still moves on by one each line.
    const L narrow = X11Dialog_LayoutLabel("abc", 20, 30, false, 27);
    ASSERT_EQ(narrow.size(), 3u);
    EXPECT_EQ(narrow[2].start, 2);
}

// ---- text input ----

// A 60-character text in a 440-wide field shows its last 48 characters ((440 - 8) / 9), with the
// caret after the last visible one.
TEST_F(X11DialogTest, ALongTextShowsItsEndWithTheCaretAfterIt) {
    // Twelve marks that only a field scrolled to 0 would show, then blanks.
    char buffer[kX11DialogTextCapacity + 1] = {};
    std::memset(buffer, '#', 12);
    std::memset(buffer + 12, ' ', 48);
    X11Dialog_InputString("Input", "Name?", buffer, sizeof buffer, Record, false);
    Settle();
    ASSERT_NE(D().focused, nullptr);
    EXPECT_EQ(D().focused->scroll, 12);
    EXPECT_EQ(D().cursor, 60);
    D().hasFocus = true;
    D().caretVisible = false;
    D().blink = 1;
    X11Dialog_Step(&D());
    ASSERT_TRUE(D().caretVisible);
    const std::string xwd = Capture();
    const int caretX = 20 + 48 * 9 + 4, fieldY = 84;
    EXPECT_EQ(Rgb(xwd, caretX, fieldY + 4), kBlack);
    EXPECT_EQ(Rgb(xwd, caretX, fieldY + 26), kBlack);
    EXPECT_FALSE(AnyBlack(xwd, 22, fieldY + 2, caretX, fieldY + 28)); // no '#' shown
    EXPECT_EQ(Rgb(xwd, 15, 15), 0xE0E0E0u);
    // Hidden again, the caret is erased in white.
    D().blink = 1;
    X11Dialog_Step(&D());
    EXPECT_EQ(Rgb(Capture(), caretX, fieldY + 4), kWhite);
}

// The keys a field takes, each row from the text given, through the handler the window's events
// reach.
TEST_F(X11DialogTest, TheKeysAFieldTakes) {
    struct Case {
        const char* what;
        std::string start;
        size_t capacity;
        std::vector<KeySym> keys;
        unsigned int state;
        std::string after;
    };
    const std::string full(kX11DialogMaxTextLength, 'z');
    const Case cases[] = {
        {"letters, then BackSpace", "", 64, {XK_a, XK_b, XK_c, XK_BackSpace}, 0, "ab"},
        {"Delete removes the last too", "xy", 64, {XK_Delete}, 0, "x"},
        {"BackSpace on nothing", "", 64, {XK_BackSpace}, 0, ""},
        {"keypad digits with Num Lock", "", 64, {XK_KP_1, XK_KP_7}, Mod2Mask, "17"},
        {"punctuation and space", "", 64, {XK_space, XK_period, XK_asciitilde}, ShiftMask, " >~"},
        {"keys that type nothing", "q", 64, {XK_F1, XK_Left, XK_Shift_L, XK_Return}, 0, "q"},
        {"1,022 characters take no more", full, 2048, {XK_a}, 0, full},
        {"1,021 take one more", full.substr(1), 2048, {XK_a}, 0, full.substr(1) + "a"},
        {"a full buffer takes no more", "abcd", 5, {XK_e}, 0, "abcd"},
        {"the last byte is kept for the terminator", "abc", 5, {XK_d, XK_e}, 0, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buffer(c.capacity, '\0');
        std::memcpy(buffer.data(), c.start.data(), c.start.size());
        X11Dialog_InputString("Keys", "Type", buffer.data(), buffer.size(), Record, false);
        for (KeySym k : c.keys) Key(k, c.state);
        EXPECT_EQ(std::string(buffer.data()), c.after);
        EXPECT_EQ(D().cursor, int32_t(c.after.size()));
        EXPECT_EQ(D().focused->scroll, c.after.size() > 48 ? int32_t(c.after.size()) - 48 : 0);
    }
}

// Typing through the server reaches the field that has the focus.
TEST_F(X11DialogTest, TypedKeysReachTheFocusedField) {
    char buffer[kX11DialogTextCapacity] = {};
    X11Dialog_InputString("Typing", "Type here", buffer, sizeof buffer, Record, false);
    Settle();
    ASSERT_TRUE(PumpUntil([&] { return D().hasFocus; }));
    Xdo("type abc", [&] { return std::strcmp(buffer, "abc") == 0; });
    Xdo("key BackSpace", [&] { return std::strcmp(buffer, "ab") == 0; });
    EXPECT_STREQ(buffer, "ab");
    Click(120, 200); // OK
    EXPECT_EQ(s_answers, std::vector<int32_t>{1});
    EXPECT_STREQ(buffer, "ab");
}

// The password is drawn as one asterisk per character: its field looks exactly like a plain field
// holding as many asterisks. It is never printed.
TEST_F(X11DialogTest, ThePasswordIsDrawnAsAsterisks) {
    char user[kX11DialogTextCapacity] = "******";
    char password[kX11DialogTextCapacity] = "secret";
    CaptureStdout output;
    X11Dialog_ShowLogin(user, sizeof user, password, sizeof password, Record);
    Settle();
    D().hasFocus = false;
    X11Dialog_Step(&D()); // no caret in the way
    const std::string xwd = Capture();
    EXPECT_TRUE(AnyBlack(xwd, 114, 82, 114 + 6 * 9, 108));
    int differing = 0;
    for (int y = 2; y < 29; ++y)
        for (int x = 2; x < 348; ++x) differing += Rgb(xwd, 110 + x, 40 + y) != Rgb(xwd, 110 + x, 80 + y);
    EXPECT_EQ(differing, 0);
    Click(360, 200); // Cancel
    EXPECT_EQ(s_answers, std::vector<int32_t>{0});
    EXPECT_EQ(output.Finish().find("secret"), std::string::npos);
    EXPECT_STREQ(password, "secret");
}

// Clicking the password field moves the focus there: its highlight, the caret at its end, and the
// keys; the user field loses its highlight.
TEST_F(X11DialogTest, ClickingThePasswordFieldMovesTheFocus) {
    char user[kX11DialogTextCapacity] = "me";
    char password[kX11DialogTextCapacity] = "pw";
    X11Dialog_ShowLogin(user, sizeof user, password, sizeof password, Record);
    Settle();
    X11DialogControl* userField = &D().controls[2];
    X11DialogControl* passwordField = &D().controls[3];
    ASSERT_EQ(D().focused, userField);
    Click(200, 95);
    EXPECT_EQ(D().focused, passwordField);
    EXPECT_TRUE(passwordField->highlighted);
    EXPECT_FALSE(userField->highlighted);
    EXPECT_EQ(D().cursor, 2);
    const std::string xwd = Capture();
    EXPECT_EQ(Rgb(xwd, 110, 95), 0x000080u);
    EXPECT_EQ(Rgb(xwd, 110, 55), kBlack);
    Key(XK_x);
    EXPECT_STREQ(password, "pwx");
    EXPECT_STREQ(user, "me");
}

// ---- results ----

TEST_F(X11DialogTest, EachButtonAndTheWindowManagersCloseGiveTheirResult) {
    static char user[kX11DialogTextCapacity];
    static char password[kX11DialogTextCapacity];
    static char text[kX11DialogTextCapacity];
    struct Case {
        const char* what;
        std::function<void()> show;
        int x, y; // -1: closed by the window manager
        int32_t result;
    };
    const Case cases[] = {
        {"message OK", [] { X11Dialog_Message("R", "m", Record, false); }, 240, 210, 1},
        {"question YES", [] { X11Dialog_Question("R", "q?", Record, false); }, 120, 200, 1},
        {"question NO", [] { X11Dialog_Question("R", "q?", Record, false); }, 360, 200, 0},
        {"input OK", [] { X11Dialog_InputString("R", "p", text, sizeof text, Record, false); }, 120, 200, 1},
        {"input Cancel", [] { X11Dialog_InputString("R", "p", text, sizeof text, Record, false); }, 360, 200, 0},
        {"login OK", [] { X11Dialog_ShowLogin(user, sizeof user, password, sizeof password, Record); }, 120, 200, 1},
        {"login Cancel", [] { X11Dialog_ShowLogin(user, sizeof user, password, sizeof password, Record); }, 360, 200,
         0},
        {"message closed", [] { X11Dialog_Message("R", "m", Record, false); }, -1, -1, 0},
        {"question closed", [] { X11Dialog_Question("R", "q?", Record, false); }, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_answers.clear();
        c.show();
        Settle();
        CaptureStdout output;
        if (c.x >= 0) {
            Click(c.x, c.y);
        } else {
            EXPECT_EQ(Run(CloseTool() + " -id " + Id()), "");
            PumpUntil([] { return !X11Dialog_Active(); });
        }
        EXPECT_EQ(output.Finish(), c.x >= 0 ? "" : "Dialog Window closed\n");
        EXPECT_FALSE(X11Dialog_Active());
        EXPECT_EQ(s_answers, std::vector<int32_t>{c.result});
    }
}

// A modal call returns once the dialog hides; the login dialog returns at once and answers later.
TEST_F(X11DialogTest, AModalCallReturnsWhenTheDialogHides) {
    {
        Watchdog guard(60000, CloseDialogRescue());
        BackgroundShell click(ClickWhenShown(240, 210));
        X11Dialog_Message("Modal", "Wait for me", Record, true);
        EXPECT_EQ(click.Wait(), 0);
        EXPECT_FALSE(guard.Fired());
    }
    EXPECT_EQ(s_answers, std::vector<int32_t>{1});
    EXPECT_FALSE(X11Dialog_Active());

    {
        // ShowMessage's dialog is the modal message box, titled with the window's caption.
        GR_Window_SetCaption("Caption Title");
        Watchdog guard(60000, CloseDialogRescue());
        BackgroundShell click(ClickWhenShown(240, 210));
        ShowMessage("From ShowMessage");
        EXPECT_EQ(click.Wait(), 0);
        EXPECT_FALSE(X11Dialog_Active());
        EXPECT_NE(Run("xprop -id " + Id() + " WM_NAME").find("\"Caption Title\""), std::string::npos);
    }

    s_answers.clear();
    char user[kX11DialogTextCapacity] = {};
    char password[kX11DialogTextCapacity] = {};
    X11Dialog_ShowLogin(user, sizeof user, password, sizeof password, Record);
    EXPECT_TRUE(X11Dialog_Active());
    EXPECT_TRUE(s_answers.empty());
    Settle();
    Click(120, 200);
    EXPECT_EQ(s_answers, std::vector<int32_t>{1});
}

// Before the game runs (a start-up failure) the pump cannot wait: a modal message returns at once,
// stays up for the main loop to answer, and its text goes to the main console as well.
TEST_F(X11DialogTest, AModalMessageBeforeTheGameRunsIsAlsoPrinted) {
    GameRunning = false;
    CaptureStdout output;
    X11Dialog_Message("Start-up", "Failed to compile the scripts.", Record, true);
    X11Dialog_Question("Start-up", "Go on?", Record, true);
    EXPECT_EQ(output.Finish(), "Start-up: Failed to compile the scripts.\nStart-up: Go on?\n");
    EXPECT_TRUE(X11Dialog_Active());
    EXPECT_TRUE(s_answers.empty());
    GameRunning = true;
    Settle();
    Click(120, 200); // YES
    EXPECT_EQ(s_answers, std::vector<int32_t>{1});
    // A message shown without waiting prints nothing.
    CaptureStdout quiet;
    X11Dialog_Message("Later", "Not modal", Record, false);
    EXPECT_EQ(quiet.Finish(), "");
}

// The error dialog is 800 x 640, so it gets a screen that holds it.
class X11ErrorDialogTest : public X11DialogTest {
protected:
    void SetUp() override {
        X11DialogTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        {
            CaptureStdout quiet;
            X11_DestroyWindow();
        }
        m_big = std::make_unique<XvfbServer>("1024x800x24");
        ASSERT_TRUE(m_big->Running()) << m_big->Problem();
        OpenWindow();
    }
    void TearDown() override {
        {
            CaptureStdout quiet;
            X11_DestroyWindow();
        }
        m_big.reset();
        X11DialogTest::TearDown();
    }

    // Shows the error dialog with a helper that answers it by clicking (x, y), or by the window
    // manager's close for x < 0; what was printed meanwhile.
    std::string AnswerError(bool ignoreAllowed, int x, int y) {
        Watchdog guard(60000, CloseDialogRescue());
        std::string script = x >= 0 ? ClickWhenShown(x, y)
                                    : "i=0; until xwininfo -id " + Id() +
                                          " 2>/dev/null | grep -q IsViewable; do i=$((i+1)); [ $i -gt 600 ] && exit "
                                          "3; sleep 0.05; done; " +
                                          CloseTool() + " -id " + Id();
        BackgroundShell answer(script);
        CaptureStdout output;
        X11Dialog_ShowError("\r\nThe report\r\nat line 2", Record, ignoreAllowed);
        EXPECT_EQ(answer.Wait(), 0);
        EXPECT_FALSE(guard.Fired());
        return output.Finish();
    }

    std::unique_ptr<XvfbServer> m_big;
};

TEST_F(X11ErrorDialogTest, AbortIgnoreAndTheCloseGiveTheirResults) {
    struct Case {
        const char* what;
        bool ignoreAllowed;
        int x, y;
        int32_t result;
        const char* printed;
    };
    const Case cases[] = {
        {"Abort", true, 80, 610, 1, ""},
        {"Ignore", true, 200, 610, 0, ""},
        {"Abort when ignoring is not allowed", false, 80, 610, 1, ""},
        {"the window manager's close", true, -1, -1, 0, "Dialog Window closed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_answers.clear();
        EXPECT_EQ(AnswerError(c.ignoreAllowed, c.x, c.y), c.printed);
        EXPECT_EQ(s_answers, std::vector<int32_t>{c.result});
        EXPECT_EQ(D().width, 800);
        EXPECT_EQ(D().height, 640);
        EXPECT_NE(Run("xprop -id " + Id() + " WM_NAME").find("\"Code Error...\""), std::string::npos);
        // The report, Abort, and Ignore only when allowed.
        ASSERT_EQ(D().controlCount, c.ignoreAllowed ? 3 : 2);
        EXPECT_EQ(D().controls[1].caption, "Abort");
        EXPECT_EQ(D().controls[1].x, 30);
        EXPECT_EQ(D().controls[1].y, 590);
        if (c.ignoreAllowed) {
            EXPECT_EQ(D().controls[2].caption, "Ignore");
        }
    }
    // Where Ignore would be, a dialog without it closes nothing; it waits for Abort.
    s_answers.clear();
    Watchdog guard(60000, CloseDialogRescue());
    BackgroundShell answer(ClickWhenShown(200, 610) + " && xdotool mousemove --window " + Id() +
                           " 80 610 click 1");
    X11Dialog_ShowError("x", Record, false);
    EXPECT_EQ(answer.Wait(), 0);
    EXPECT_EQ(s_answers, std::vector<int32_t>{1});
}

// ---- the dialogs disabled for want of a font ----

// With no font every call answers at once after printing its title and text (the login dialog its
// title only); the error dialog does not answer, which its caller takes as Abort.
TEST_F(X11DialogTest, WithoutAFontEveryCallPrintsAndAnswersAtOnce) {
    static const char* const kNoFont[] = {"-no-such-foundry-no-such-font-*"};
    {
        CaptureStdout output;
        X11Dialog_Init(&D(), g_X11.display, g_X11.dialogWindow, 480, 240, kNoFont, 1);
        EXPECT_EQ(output.Finish(), "Failed to load debug font: dialogs disabled\n");
    }
    ASSERT_TRUE(D().disabled);
    static char text[kX11DialogTextCapacity] = "typed";
    static char user[kX11DialogTextCapacity] = "someone";
    static char password[kX11DialogTextCapacity] = "hunter2";
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* printed;
        std::vector<int32_t> answers;
    };
    const Case cases[] = {
        {"message", [] { X11Dialog_Message("Title", "Text", Record, false); }, "Title: Text\n", {1}},
        {"modal message", [] { X11Dialog_Message("Title", "Text", Record, true); }, "Title: Text\n", {1}},
        {"null title and text", [] { X11Dialog_Message(nullptr, nullptr, Record, true); }, ": \n", {1}},
        {"question", [] { X11Dialog_Question("Q", "Sure?", Record, true); }, "Q: Sure?\n", {0}},
        {"input", [] { X11Dialog_InputString("I", "Name?", text, sizeof text, Record, false); }, "I: Name?\n", {0}},
        {"login", [] { X11Dialog_ShowLogin(user, sizeof user, password, sizeof password, Record); }, "Login: \n",
         {0}},
        {"error", [] { X11Dialog_ShowError("Report", Record, true); }, "Code Error...: Report\n", {}},
        {"ShowMessage", [] { ShowMessage("Shown"); }, "Dialog Game: Shown\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_answers.clear();
        CaptureStdout output;
        c.call();
        EXPECT_EQ(output.Finish(), c.printed);
        EXPECT_EQ(s_answers, c.answers);
        EXPECT_FALSE(Viewable());
    }
    EXPECT_STREQ(text, "typed");
    EXPECT_STREQ(password, "hunter2");
}

// Buffers that cannot be edited are refused with the negative answer; nothing is shown.
TEST_F(X11DialogTest, BuffersThatCannotBeEditedAreRefused) {
    char buffer[8] = "ok";
    X11Dialog_InputString("T", "P", nullptr, 100, Record, false);
    X11Dialog_InputString("T", "P", buffer, 0, Record, false);
    X11Dialog_ShowLogin(nullptr, 10, buffer, sizeof buffer, Record);
    X11Dialog_ShowLogin(buffer, sizeof buffer, buffer, 0, Record);
    EXPECT_EQ(s_answers, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_FALSE(X11Dialog_Active());
    // The smallest usable buffer still works: it holds only the terminator.
    char one[1] = {'x'};
    X11Dialog_InputString("T", "P", one, sizeof one, Record, false);
    EXPECT_TRUE(X11Dialog_Active());
    EXPECT_EQ(one[0], '\0'); // no terminator inside the capacity: cut to fit rather than read past
    Key(XK_a);
    EXPECT_EQ(one[0], '\0');
}

} // namespace
