// The event handling on the real game window, with other X clients as child processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Run/Run_Game.h"
#include "Linux/X11Clipboard.h"
#include "Linux/X11Events.h"
#include "Platform/PlatformServices.h"
#include "X11WindowFixture.h"

// Xlib headers come after the test framework's, whose names they would shadow.
#include <X11/extensions/Xrandr.h>

extern char** environ;

namespace {

// Runs argv as a child and pumps the game window's events on this thread until it ends, so the
// child can talk to the window; returns the child's standard output and sets *status.
std::string RunWhilePumping(const std::vector<std::string>& args, int* status) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (rc != 0) {
        close(out[0]);
        *status = -1;
        return text;
    }
    bool open = true;
    // Bounded: a child that never ends is killed after about 20 s of pumping.
    for (int round = 0; round < 2000 && open; ++round) {
        X11Events_DrainQueue();
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) {
                text.append(buf, size_t(n));
            } else {
                open = false;
            }
        }
    }
    if (open) kill(pid, SIGKILL);
    close(out[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return text;
}

} // namespace

class X11WindowEventsTest : public X11WindowTest {
protected:
    void SetUp() override {
        X11WindowTest::SetUp();
        IO_ResetKeyboard();
    }
    void TearDown() override {
        GameRunning = false;
        IO_ResetKeyboard();
        X11WindowTest::TearDown();
    }

    // Sends the game window a key event through the server, as the keyboard would deliver it.
    static void SendKey(int type, KeySym keysym, unsigned int state, Time time) {
        XEvent e = {};
        e.xkey.type = type;
        e.xkey.display = g_X11.display;
        e.xkey.window = g_X11.window;
        e.xkey.root = DefaultRootWindow(g_X11.display);
        e.xkey.time = time;
        e.xkey.state = state;
        e.xkey.keycode = XKeysymToKeycode(g_X11.display, keysym);
        e.xkey.same_screen = True;
        XSendEvent(g_X11.display, g_X11.window, False, NoEventMask, &e);
    }
    static void Drain() {
        XSync(g_X11.display, False);
        X11Events_DrainQueue();
    }
    // Sends the game window (or, with a window given, an event naming that window) a pointer event
    // through the server.
    static void SendPointer(int type, int x, int y, unsigned int button = 0, Window window = 0) {
        XEvent e = {};
        e.type = type;
        e.xany.display = g_X11.display;
        e.xany.window = window != 0 ? window : g_X11.window;
        e.xmotion.root = DefaultRootWindow(g_X11.display);
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.same_screen = True;
        if (type != MotionNotify) e.xbutton.button = button;
        XSendEvent(g_X11.display, g_X11.window, False, NoEventMask, &e);
    }
    // Where the server has the pointer, in the game window's pixels.
    static std::pair<int, int> PointerAt() {
        Window root, child;
        int rootX = 0, rootY = 0, x = -1, y = -1;
        unsigned int mask = 0;
        XQueryPointer(g_X11.display, g_X11.window, &root, &child, &rootX, &rootY, &x, &y, &mask);
        return {x, y};
    }
    static std::u32string Typed() {
        const IOPendingKeyboard& k = g_IOPendingKeyboard;
        return std::u32string(reinterpret_cast<const char32_t*>(k.text), size_t(k.textLength));
    }
};

TEST_F(X11WindowEventsTest, AKeyPressGivesTheKeyThenItsTextExceptWithControlOrAlt) {
    Create(64, 64, 0, "Keys");
    const IOPendingKeyboard& k = g_IOPendingKeyboard;
    SendKey(KeyPress, XK_a, 0, 10);
    SendKey(KeyPress, XK_b, ShiftMask, 11);
    SendKey(KeyPress, XK_c, ControlMask, 12);
    SendKey(KeyPress, XK_d, Mod1Mask, 13);
    Drain();
    for (int code : {'A', 'B', 'C', 'D'}) {
        EXPECT_EQ(k.down[code], 1) << char(code);
        EXPECT_EQ(k.pressed[code], 1) << char(code);
    }
    EXPECT_EQ(Typed(), U"aB");
    EXPECT_EQ(k.lastChar, 'B');
    EXPECT_EQ(k.lastKey, 'D');

    SendKey(KeyRelease, XK_d, Mod1Mask, 20);
    Drain();
    EXPECT_EQ(k.down[int('D')], 0);
    EXPECT_EQ(k.released[int('D')], 1);
}

TEST_F(X11WindowEventsTest, AnAutoRepeatedReleaseAndPressAreDroppedTogether) {
    Create(64, 64, 0, "Repeat");
    const IOPendingKeyboard& k = g_IOPendingKeyboard;
    SendKey(KeyPress, XK_x, 0, 100);
    SendKey(KeyRelease, XK_x, 0, 150); // the repeat pair: same time, same key
    SendKey(KeyPress, XK_x, 0, 150);
    SendKey(KeyRelease, XK_y, 0, 160); // a release of another key at another time is kept
    SendKey(KeyPress, XK_x, 0, 170);
    Drain();
    EXPECT_EQ(k.down[int('X')], 1);
    EXPECT_EQ(k.released[int('X')], 0);
    EXPECT_EQ(k.released[int('Y')], 1);
    EXPECT_EQ(Typed(), U"xx");

    SendKey(KeyRelease, XK_x, 0, 200);
    Drain();
    EXPECT_EQ(k.down[int('X')], 0);
    EXPECT_EQ(k.released[int('X')], 1);
}

TEST_F(X11WindowEventsTest, F11TogglesFullScreenOnlyWhenTheGameAllowsIt) {
    for (uint32_t flags : {0u, uint32_t(GAMEINFO_F11_FULLSCREEN)}) {
        Create(64, 64, flags, "F11");
        const bool allowed = flags != 0;
        CaptureStdout quiet;
        SendKey(KeyPress, XK_F11, 0, 10);
        Drain();
        EXPECT_EQ(GR_Window_GetFullscreen(), allowed) << flags;
        EXPECT_EQ(g_IOPendingKeyboard.down[128], 1) << flags; // the key reaches input either way
        SendKey(KeyRelease, XK_F11, 0, 20);
        SendKey(KeyPress, XK_F11, 0, 30);
        Drain();
        EXPECT_FALSE(GR_Window_GetFullscreen()) << flags;
        quiet.Finish();
        X11WindowTest::TearDown();
        X11WindowTest::SetUp();
    }
}

TEST_F(X11WindowEventsTest, TheHelpersCloseRequestStopsTheGame) {
    Create(64, 64, 0, "Close Me");
    GameRunning = true;
    int status = -1;
    RunWhilePumping({X11WindowTest::CloseTool(), "No Such Window"}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(GameRunning);

    CaptureStdout capture;
    RunWhilePumping({X11WindowTest::CloseTool(), "Close Me"}, &status);
    XSync(g_X11.display, False);
    X11Events_DrainQueue();
    EXPECT_EQ(status, 0);
    EXPECT_NE(capture.Finish().find("Window closed\n"), std::string::npos);
    EXPECT_FALSE(GameRunning);
}

TEST_F(X11WindowEventsTest, ANewWindowSizeIsPrinted) {
    Create(64, 64, 0, "Resize Me");
    {
        CaptureStdout quiet;
        XSync(g_X11.display, False);
        X11Events_DrainQueue();
    }
    XResizeWindow(g_X11.display, g_X11.window, 300, 200);
    XSync(g_X11.display, False);
    CaptureStdout capture;
    X11Events_DrainQueue();
    EXPECT_NE(capture.Finish().find("Window Size w=300 h=200\n"), std::string::npos);
    EXPECT_EQ(Window_GetClientWidth(), 300);
    EXPECT_EQ(Window_GetClientHeight(), 200);
}

TEST_F(X11WindowEventsTest, ClipboardTextReachesAnotherClient) {
    Create(64, 64, 0, "Clipboard Game");
    Clipboard_SetText("hi");
    int status = -1;
    std::string text = RunWhilePumping({"xclip", "-o", "-selection", "clipboard"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "hi");

    CaptureStdout capture;
    RunWhilePumping({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, &status);
    EXPECT_NE(capture.Finish().find("Unsupported clipboard format image/png requested\n"), std::string::npos);
    EXPECT_NE(status, 0);
}

TEST_F(X11WindowEventsTest, AScreenChangeOnTheWindowsRootMeasuresTheDisplayAgain) {
    Create(64, 64, 0, "Screens");
    if (g_X11.randrEventBase < 0) GTEST_SKIP() << "no XRandR";
    XEvent e = {};
    auto* change = reinterpret_cast<XRRScreenChangeNotifyEvent*>(&e);
    change->type = g_X11.randrEventBase + RRScreenChangeNotify;
    change->display = g_X11.display;
    change->root = g_X11.window; // not the window's root: ignored
    g_WindowControl.displayWidth = 1;
    {
        CaptureStdout capture;
        X11Events_Dispatch(&e);
        EXPECT_EQ(capture.Finish(), "");
    }
    change->root = g_X11.root;
    CaptureStdout capture;
    X11Events_Dispatch(&e);
    std::string out = capture.Finish();
    EXPECT_NE(out.find("ScreenChangeNotifyEvent received\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Display mode: 640x480@"), std::string::npos) << out;
    EXPECT_EQ(g_WindowControl.displayWidth, 640);
}

// A window that another screen's root took over: the display mode is measured again once the batch
// of events is done.
TEST_F(X11WindowEventsTest, AMoveToAnotherRootWindowMeasuresTheDisplayAfterTheBatch) {
    Create(64, 64, 0, "Roots");
    {
        CaptureStdout quiet;
        XSync(g_X11.display, False);
        X11Events_DrainQueue();
    }
    // Pretend the window was on another root before: a window of our own stands in for it.
    Window formerRoot = XCreateSimpleWindow(g_X11.display, g_X11.root, 0, 0, 8, 8, 0, 0, 0);
    X11EventWindow w = X11Events_GetWindow();
    w.rootWindow = formerRoot;
    X11Events_SetWindow(&w);
    g_WindowControl.displayWidth = 1;
    XResizeWindow(g_X11.display, g_X11.window, 80, 70);
    XSync(g_X11.display, False);
    CaptureStdout capture;
    X11Events_DrainQueue();
    std::string out = capture.Finish();
    const std::string moved =
        "Root window changed (" + std::to_string(formerRoot) + " -> " + std::to_string(g_X11.root) + ")\n";
    EXPECT_NE(out.find(moved), std::string::npos) << out;
    EXPECT_GT(out.find("Display mode: 640x480@"), out.find(moved)) << out;
    EXPECT_EQ(X11Events_GetWindow().rootWindow, g_X11.root);
    XDestroyWindow(g_X11.display, formerRoot);
}

// Pointer events reach device 0 with the next frame; those naming another window do not.
TEST_F(X11WindowEventsTest, PointerEventsReachTheMousePositionAndButtonsWithTheNextFrame) {
    Create(320, 240, 0, "Pointer");
    g_IOPendingMouse = {};
    SendPointer(MotionNotify, 100, 50);
    Drain();
    EXPECT_EQ(g_MousePosX, 100);
    IO_Update();
    // No room: the room point is the window point.
    EXPECT_EQ(GR_Window_MouseRoomX(0), 100);
    EXPECT_EQ(GR_Window_MouseRoomY(0), 50);
    EXPECT_EQ(GR_Window_MouseRoomX(10), 0);

    SendPointer(ButtonPress, 20, 30, Button1);
    SendPointer(MotionNotify, 7, 8, 0, DefaultRootWindow(g_X11.display)); // another window's
    SendPointer(ButtonPress, 9, 9, Button3, DefaultRootWindow(g_X11.display));
    Drain();
    IO_Update();
    EXPECT_EQ(IO_GetMouseWindowX(0), 20);
    EXPECT_EQ(IO_GetMouseWindowY(0), 30);
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
    EXPECT_FALSE(IO_MouseButtonDown(2, 0));

    SendPointer(ButtonRelease, 21, 31, Button1);
    Drain();
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    g_IOPendingMouse = {};
    g_MousePosX = g_MousePosY = 0;
    IO_Update();
}

// A tap, press and release back to back with no frame between them, shows pressed and released in
// the next frame and is not held; a key and a button held across the frame stay held.
TEST_F(X11WindowEventsTest, ATapBetweenTwoFramesIsPressedAndReleasedInTheNextFrame) {
    Create(320, 240, 0, "Taps");
    g_IOPendingMouse = {};
    IO_Update();
    SendKey(KeyPress, XK_F1, 0, 40);
    SendKey(KeyRelease, XK_F1, 0, 40);
    SendPointer(ButtonPress, 30, 30, Button1);
    SendPointer(ButtonRelease, 30, 30, Button1);
    SendKey(KeyPress, XK_Right, 0, 41); // held across the frame
    SendPointer(ButtonPress, 30, 30, Button3);
    Drain();
    IO_Update();
    constexpr int32_t kF1 = 112, kRight = 39;
    EXPECT_TRUE(IO_KeyPressed(kF1));
    EXPECT_TRUE(IO_KeyReleased(kF1));
    EXPECT_FALSE(IO_KeyDown(kF1));
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_TRUE(IO_KeyPressed(kRight));
    EXPECT_TRUE(IO_KeyDown(kRight));
    EXPECT_TRUE(IO_MouseButtonDown(2, 0));

    // The frame after: the taps are gone, the held key and button still held, not pressed again.
    IO_Update();
    EXPECT_FALSE(IO_KeyPressed(kF1));
    EXPECT_FALSE(IO_KeyReleased(kF1));
    EXPECT_FALSE(IO_MouseButtonPressed(1, 0));
    EXPECT_FALSE(IO_MouseButtonReleased(1, 0));
    EXPECT_TRUE(IO_KeyDown(kRight));
    EXPECT_FALSE(IO_KeyPressed(kRight));
    EXPECT_TRUE(IO_MouseButtonDown(2, 0));
    EXPECT_FALSE(IO_MouseButtonPressed(2, 0));

    IO_ResetKeyboard();
    g_IOPendingMouse = {};
    g_MousePosX = g_MousePosY = 0;
    IO_Update();
}

// While locked the pointer is put back at the window's centre each frame and the motion is measured
// from there, after one frame without motion.
TEST_F(X11WindowEventsTest, ALockedPointerIsPutBackAtTheCentre) {
    Create(320, 240, 0, "Lock");
    XMapRaised(g_X11.display, g_X11.window);
    XSync(g_X11.display, False);
    const int cx = Window_GetClientWidth() / 2, cy = Window_GetClientHeight() / 2;
    ASSERT_GT(cx, 0);
    const bool hadFocus = g_bWindowHasFocus;
    g_bWindowHasFocus = true;
    g_MouseLockState = {};
    IO_SetMouseLocked(true);
    SendPointer(MotionNotify, 10, 10);
    Drain();
    IO_Update();

    EXPECT_EQ(g_MouseLockState.deltaX, 0);
    EXPECT_EQ(g_MouseLockState.deltaY, 0);
    XSync(g_X11.display, False);
    EXPECT_EQ(PointerAt(), std::make_pair(cx, cy));

    SendPointer(MotionNotify, cx + 7, cy - 3);
    Drain();
    IO_Update();
    EXPECT_EQ(g_MouseLockState.deltaX, 7);
    EXPECT_EQ(g_MouseLockState.deltaY, -3);
    XSync(g_X11.display, False);
    EXPECT_EQ(PointerAt(), std::make_pair(cx, cy));

    g_bWindowHasFocus = hadFocus;
    g_MouseLockState = {};
    g_MousePosX = g_MousePosY = 0;
    IO_Update();
}

// A locked pointer moved by another client (as a mouse moves it) twenty times: every move reaches the
// deltas, also one that reaches the server after the frame's events were drained but before the frame
// put the pointer back, and two moves in one frame add up. Unlocked, the motion is again the move
// from the last frame's position.
TEST_F(X11WindowEventsTest, EveryMoveOfALockedPointerReachesTheDeltas) {
    Create(320, 240, 0, "Mouse Look");
    XMapRaised(g_X11.display, g_X11.window);
    XSync(g_X11.display, False);
    Display* mouse = XOpenDisplay(DisplayString(g_X11.display));
    ASSERT_NE(mouse, nullptr);
    const int cx = Window_GetClientWidth() / 2, cy = Window_GetClientHeight() / 2;
    ASSERT_GT(cx, 64);
    const bool hadFocus = g_bWindowHasFocus;
    g_bWindowHasFocus = true;
    g_MouseLockState = {};
    // The pointer to (x, y) of the game window, processed by the server when this returns.
    auto moveTo = [&](int x, int y) {
        XWarpPointer(mouse, None, g_X11.window, 0, 0, 0, 0, x, y);
        XSync(mouse, False);
    };
    auto frame = [] {
        XSync(g_X11.display, False);
        X11Events_DrainQueue();
        IO_Update();
        return std::make_pair(g_MouseLockState.deltaX, g_MouseLockState.deltaY);
    };
    moveTo(cx, cy);
    frame();
    IO_SetMouseLocked(true);
    EXPECT_EQ(frame(), std::make_pair(0, 0)) << "the frame after the switch";
    frame();

    enum When { BeforeTheDrain, AfterTheDrain, TwoMoves };
    for (int i = 0; i < 20; ++i) {
        const int dx = (i % 2 == 0 ? 1 : -1) * (4 + 3 * i), dy = 10 - i;
        const When when = When(i % 3);
        std::pair<int, int> seen;
        if (when == AfterTheDrain) {
            XSync(g_X11.display, False);
            X11Events_DrainQueue();
            moveTo(cx + dx, cy + dy);
            IO_Update();
            seen = {g_MouseLockState.deltaX, g_MouseLockState.deltaY};
        } else {
            if (when == TwoMoves) moveTo(cx + dx / 2, cy - 7);
            moveTo(cx + dx, cy + dy);
            seen = frame();
        }
        // A move the frame could not see yet shows in the next one; none shows twice.
        const std::pair<int, int> next = frame();
        EXPECT_EQ(std::make_pair(seen.first + next.first, seen.second + next.second), std::make_pair(dx, dy))
            << "move " << i << " seen " << seen.first << "," << seen.second << " then " << next.first << ","
            << next.second;
        if (when != AfterTheDrain) EXPECT_EQ(next, std::make_pair(0, 0)) << "move " << i;
        XSync(g_X11.display, False);
        EXPECT_EQ(PointerAt(), std::make_pair(cx, cy)) << "move " << i;
    }

    IO_SetMouseLocked(false);
    moveTo(40, 50);
    EXPECT_EQ(frame(), std::make_pair(0, 0)) << "the frame after the switch";
    moveTo(70, 45);
    EXPECT_EQ(frame(), std::make_pair(30, -5)) << "unlocked: from the last frame's position";
    EXPECT_EQ(frame(), std::make_pair(0, 0));
    EXPECT_EQ(PointerAt(), std::make_pair(70, 45)) << "an unlocked pointer stays where it was put";

    XCloseDisplay(mouse);
    g_bWindowHasFocus = hadFocus;
    g_MouseLockState = {};
    g_MousePosX = g_MousePosY = 0;
    IO_Update();
}
