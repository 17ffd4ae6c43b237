/*
 * Checks how X11 events turn into game state: pointer position, pending mouse buttons, focus,
 * window size, visibility, the running flag and extra frames. The first fixture passes hand-built
 * XEvent values straight to the dispatcher with a window that has no display, so those cases need
 * no X server. The second opens a real display and window, because pointer and focus queries and
 * the event queue need a server. Results are read from globals and from captured standard output,
 * so both fixtures set the globals they depend on before a test and reset them afterwards.
 */
#include <cstring>
#include <string>

// Xlib's macros (None among them) clash with names inside gtest, so Xlib comes after it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "Files/Function/Quon_Functions.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_Game.h"
#include "Linux/X11Events.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"
#include "support/CaptureStdout.h"
#include "support/XvfbFixture.h"

namespace {

constexpr Window kGameWindow = 0x400001;
// With no server involved, this only has to differ from None and from the other atom used below,
// kDeleteAtom + 1.
constexpr Atom kDeleteAtom = 311;

// A synthetic window description: no display, so nothing is asked of a server.
X11EventWindow SyntheticWindow() {
    X11EventWindow w = {};
    w.window = kGameWindow;
    w.wmDeleteWindow = kDeleteAtom;
    // Event types are never negative, so no event built here has a type equal to this base.
    w.xfixesEventBase = -1;
    return w;
}

// Serves ButtonPress and ButtonRelease alike, since both use the xbutton member of the XEvent
// union. The type has to be passed in to tell them apart.
XEvent Button(int type, unsigned int button, int x, int y, Window window = kGameWindow) {
    XEvent e = {};
    e.type = type;
    e.xbutton.window = window;
    e.xbutton.button = button;
    e.xbutton.x = x;
    e.xbutton.y = y;
    return e;
}

XEvent Configure(Window window, int width, int height) {
    XEvent e = {};
    e.type = ConfigureNotify;
    e.xconfigure.window = window;
    e.xconfigure.width = width;
    e.xconfigure.height = height;
    return e;
}

XEvent Message(Atom first) {
    XEvent e = {};
    e.type = ClientMessage;
    e.xclient.window = kGameWindow;
    // Format 32 means the payload is read as longs, which is why the atom goes into data.l[0].
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(first);
    return e;
}

// count is the number of Expose events still to follow for the window, so 0 marks the last of a
// batch.
XEvent Exposure(Window window, int count) {
    XEvent e = {};
    e.type = Expose;
    e.xexpose.window = window;
    e.xexpose.count = count;
    return e;
}

// Counts the frames frame pacing runs while it lives, in place of the game's frame and its
// neighbours, with no wait; puts the pacing back afterwards.
class CountedFrames {
public:
    // The pacing state is copied in the initializer, before the body changes timingMethod. The
    // call table is replaced as a whole first and runFrame is set afterwards; the other order
    // would wipe the counter.
    CountedFrames() : m_saved(g_FramePacing) {
        s_frames = 0;
        g_FramePacingCalls = FramePacingCalls{};
        g_FramePacingCalls.runFrame = [] { ++s_frames; };
        g_FramePacing.timingMethod = TIMING_METHOD_NO_WAIT;
    }
    // Undoes both changes, the calls and the pacing state, even when a test leaves early on a
    // fatal assertion.
    ~CountedFrames() {
        FramePacing_ResetCalls();
        g_FramePacing = m_saved;
    }
    // A copy would restore the saved pacing a second time when it is destroyed, so copying is
    // barred.
    CountedFrames(const CountedFrames&) = delete;
    CountedFrames& operator=(const CountedFrames&) = delete;
    int Frames() const { return s_frames; }

private:
    // Static because the lambda captures nothing and so has no object to count in. Two live
    // instances would share this count, and constructing the second would set it back to 0.
    static inline int s_frames = 0;
    FramePacingState m_saved;
};

class X11EventsTest : public ::testing::Test {
protected:
    // Resetting on both sides keeps a test independent of what ran before it and leaves nothing
    // behind for later tests in the same program.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        X11EventWindow w = SyntheticWindow();
        X11Events_SetWindow(&w);
        g_IOPendingMouse = {};
        g_MousePosX = g_MousePosY = 0;
        g_bWindowHasFocus = g_bFocusLost = g_bSplashActive = false;
        GameRunning = false;
        // Starting from 0 by 0 makes the first configure event of a test a real size change.
        Window_SetClientSize(0, 0);
    }
    // Dispatches e and returns what was printed.
    static std::string Dispatch(XEvent e) {
        CaptureStdout capture;
        X11Events_Dispatch(&e);
        return capture.Finish();
    }
};

} // namespace

// Buttons 2 and 3 trade places, 1, 4, 5, 8 and 9 keep their numbers, and the rest of the table
// gives 0, which means no input button. The streamed xButton names the failing row.
TEST_F(X11EventsTest, MouseButtonsAreMappedForInputAndTheHorizontalWheelIsIgnored) {
    struct Case {
        unsigned int xButton;
        int32_t mapped;
    } cases[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4},  {5, 5}, {6, 0},
                 {7, 0}, {8, 8}, {9, 9}, {10, 0}, {0, 0}, {255, 0}};
    for (const Case& c : cases) EXPECT_EQ(X11_MapMouseButton(c.xButton), c.mapped) << c.xButton;
}

// down and released are indexed by the mapped button minus one: X button 2 maps to 3 and lands in
// down[2]. Releasing it must leave down[1], the button still held, untouched.
TEST_F(X11EventsTest, ButtonEventsReachInputAsMappedAndMoveThePointer) {
    EXPECT_EQ(Dispatch(Button(ButtonPress, 2, 10, 20)), "");
    EXPECT_EQ(g_IOPendingMouse.down[2], 1); // X's middle button is input's button 3
    EXPECT_EQ(g_IOPendingMouse.currentButton, 3);
    EXPECT_EQ(g_MousePosX, 10);
    EXPECT_EQ(g_MousePosY, 20);

    Dispatch(Button(ButtonPress, 3, 11, 21));
    EXPECT_EQ(g_IOPendingMouse.down[1], 1); // X's right button is input's button 2
    EXPECT_EQ(g_IOPendingMouse.currentButton, 2);

    Dispatch(Button(ButtonRelease, 2, 12, 22));
    EXPECT_EQ(g_IOPendingMouse.down[2], 0);
    EXPECT_EQ(g_IOPendingMouse.released[2], 1);
    EXPECT_EQ(g_IOPendingMouse.down[1], 1);
    EXPECT_EQ(g_MousePosX, 12);
}

TEST_F(X11EventsTest, IgnoredButtonsStillMoveThePointerButReachNoInput) {
    // The button number doubles as x, so each round expects a new position, and y goes from 5 to
    // 6, so the final 6 can only come from the release.
    for (unsigned int b : {6u, 7u, 10u, 12u}) {
        Dispatch(Button(ButtonPress, b, int(b), 5));
        Dispatch(Button(ButtonRelease, b, int(b), 6));
        EXPECT_EQ(g_MousePosX, int(b));
        EXPECT_EQ(g_MousePosY, 6);
    }
    IOPendingMouse zero = {};
    // Comparing the whole struct catches a write to any field, not just to the button arrays.
    EXPECT_EQ(std::memcmp(&g_IOPendingMouse, &zero, sizeof zero), 0);
}

TEST_F(X11EventsTest, MotionStoresThePosition) {
    XEvent e = {};
    e.type = MotionNotify;
    e.xmotion.window = kGameWindow;
    e.xmotion.x = 320;
    // A negative coordinate has to come through unchanged, not clamped to the window.
    e.xmotion.y = -4;
    EXPECT_EQ(Dispatch(e), "");
    EXPECT_EQ(g_MousePosX, 320);
    EXPECT_EQ(g_MousePosY, -4);
}

TEST_F(X11EventsTest, TheCloseRequestStopsTheGame) {
    GameRunning = true;
    // Atom 312 is sent while the game runs to show that a client message alone is not enough; only
    // 311, the window's own delete atom, stops it.
    EXPECT_EQ(Dispatch(Message(kDeleteAtom + 1)), "");
    EXPECT_TRUE(GameRunning);
    EXPECT_EQ(Dispatch(Message(kDeleteAtom)), "Window closed\n");
    EXPECT_FALSE(GameRunning);
}

TEST_F(X11EventsTest, EventsOfTheDialogWindowGoToTheDialogOnly) {
    constexpr Window kDialogWindow = 0x400007;
    X11EventWindow w = SyntheticWindow();
    w.dialogWindow = kDialogWindow;
    X11Events_SetWindow(&w);
    GameRunning = true;
    XEvent close = Message(kDeleteAtom);
    // The atom is the one that closes the game, so only the window field can steer this message
    // away from it. The last dispatch shows the game window still reacts while a dialog is set.
    close.xclient.window = kDialogWindow;
    EXPECT_EQ(Dispatch(close), "");
    EXPECT_TRUE(GameRunning);
    XEvent press = Button(ButtonPress, 1, 5, 6);
    press.xbutton.window = kDialogWindow;
    Dispatch(press);
    EXPECT_EQ(g_IOPendingMouse.down[0], 0);
    EXPECT_EQ(g_MousePosX, 0);
    EXPECT_EQ(Dispatch(Message(kDeleteAtom)), "Window closed\n");
    EXPECT_FALSE(GameRunning);
}

TEST_F(X11EventsTest, WithoutADeleteAtomNoMessageClosesTheWindow) {
    X11EventWindow w = SyntheticWindow();
    // None is 0, so the message's atom equals wmDeleteWindow here. A bare comparison of the two
    // would close the game; an unset atom must be ruled out first.
    w.wmDeleteWindow = None;
    X11Events_SetWindow(&w);
    GameRunning = true;
    EXPECT_EQ(Dispatch(Message(None)), "");
    EXPECT_TRUE(GameRunning);
}

TEST_F(X11EventsTest, FocusFollowsFocusInAndOut) {
    XEvent e = {};
    e.type = FocusIn;
    Dispatch(e);
    EXPECT_TRUE(g_bWindowHasFocus);
    e.type = FocusOut;
    Dispatch(e);
    EXPECT_FALSE(g_bWindowHasFocus);
}

TEST_F(X11EventsTest, TheGameWindowsNewSizeIsStoredAndPrinted) {
    EXPECT_EQ(Dispatch(Configure(kGameWindow, 800, 600)), "Window Size w=800 h=600\n");
    EXPECT_EQ(Window_GetClientWidth(), 800);
    EXPECT_EQ(Window_GetClientHeight(), 600);
    // Moving without resizing changes nothing.
    EXPECT_EQ(Dispatch(Configure(kGameWindow, 800, 600)), "");
    // Other windows' sizes are not the game's.
    EXPECT_EQ(Dispatch(Configure(kGameWindow + 1, 640, 480)), "");
    EXPECT_EQ(Window_GetClientWidth(), 800);
    // A change in one dimension is enough: only the width differs from the stored 800 by 600.
    EXPECT_EQ(Dispatch(Configure(kGameWindow, 801, 600)), "Window Size w=801 h=600\n");
}

TEST_F(X11EventsTest, ExposureWithMoreToComeDoesNothing) {
    CountedFrames frames;
    // A nonzero marker, so that a pointer refresh that wrote 0 would be noticed too.
    g_MousePosX = 7;
    EXPECT_EQ(Dispatch(Exposure(kGameWindow, 3)), "");
    EXPECT_EQ(g_MousePosX, 7);
    EXPECT_EQ(frames.Frames(), 0);
}

TEST_F(X11EventsTest, TheLastExposureOfABatchRunsOneExtraFrame) {
    CountedFrames frames;
    // Counts 2, 1 and 0 form one batch and yield one frame, not three. The further event with
    // count 0 is a batch of its own and brings the total to 2.
    for (int count : {2, 1, 0}) Dispatch(Exposure(kGameWindow, count));
    EXPECT_EQ(frames.Frames(), 1);
    Dispatch(Exposure(kGameWindow, 0));
    EXPECT_EQ(frames.Frames(), 2);
}

// The pump reports true if either the splash or the game is active. The flags are set one at a
// time to show that each suffices alone.
TEST_F(X11EventsTest, ThePumpStopsAtOnceWhenNothingRuns) {
    EXPECT_FALSE(Platform_PumpWindowEvents());
    g_bSplashActive = true;
    EXPECT_TRUE(Platform_PumpWindowEvents());
    g_bSplashActive = false;
    GameRunning = true;
    EXPECT_TRUE(Platform_PumpWindowEvents());
}

// The cases that need a server: the pointer query of exposure, the focus check, and the close
// request reaching the pump.
class X11EventsServerTest : public XvfbFixture {
protected:
    void SetUp() override {
        XvfbFixture::SetUp();
        // Returning here leaves m_display null, which TearDown checks before it touches the
        // window.
        if (!Ready()) return;
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        Window root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(m_display, m_window, ExposureMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        // Waits until the server has handled the mapping; X refuses to give input focus to a
        // window that is not viewable. False keeps events already received in the queue.
        XSync(m_display, False);
        X11EventWindow w = SyntheticWindow();
        w.display = m_display;
        w.window = m_window;
        w.rootWindow = root;
        w.wmDeleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        X11Events_SetWindow(&w);
        GameRunning = false;
        g_bFocusLost = false;
    }
    void TearDown() override {
        // Done while the display is still open, so the event code is not left holding a closed
        // connection.
        X11Events_SetWindow(nullptr);
        GameRunning = false;
        g_bFocusLost = false;
        if (m_display != nullptr) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }

    Display* m_display = nullptr;
    Window m_window = 0;
};

TEST_F(X11EventsServerTest, ExposureRefreshesThePointerOverTheWindow) {
    CountedFrames frames;
    // With None as the source window the move is unconditional, and 37, 41 are relative to
    // m_window, well inside its 200 by 100 area.
    XWarpPointer(m_display, None, m_window, 0, 0, 0, 0, 37, 41);
    XSync(m_display, False);
    XEvent e = {};
    e.type = Expose;
    e.xexpose.window = m_window;
    e.xexpose.count = 1;
    // The value -1 shows whether a query took place: it must survive count 1 and be replaced at
    // count 0.
    g_MousePosX = g_MousePosY = -1;
    X11Events_Dispatch(&e);
    EXPECT_EQ(g_MousePosX, -1);
    e.xexpose.count = 0;
    X11Events_Dispatch(&e);
    EXPECT_EQ(g_MousePosX, 37);
    EXPECT_EQ(g_MousePosY, 41);
}

TEST_F(X11EventsServerTest, LosingFocusToAnotherWindowIsRemembered) {
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    // The same FocusOut event is dispatched twice. Only the focus held by the server differs, so
    // the result must come from asking the server, not from the event. Each XSync makes sure the
    // focus change is in effect first.
    XEvent e = {};
    e.type = FocusOut;
    X11Events_Dispatch(&e);
    EXPECT_FALSE(g_bFocusLost);

    XSetInputFocus(m_display, PointerRoot, RevertToParent, CurrentTime);
    XSync(m_display, False);
    X11Events_Dispatch(&e);
    EXPECT_TRUE(g_bFocusLost);
}

TEST_F(X11EventsServerTest, TheFocusLossIsTakenOnce) {
    XSetInputFocus(m_display, PointerRoot, RevertToParent, CurrentTime);
    XSync(m_display, False);
    XEvent e = {};
    e.type = FocusOut;
    X11Events_Dispatch(&e);
    // Taking the flag returns it and clears it in one step, so a single loss cannot be acted on
    // twice.
    EXPECT_TRUE(Platform_TakeFocusLost());
    EXPECT_FALSE(g_bFocusLost);
    EXPECT_FALSE(Platform_TakeFocusLost());
}

TEST_F(X11EventsServerTest, LosingFocusToAnotherWindowPausesTheNextFrameOnly) {
    Frame_ResetCalls();
    XSetInputFocus(m_display, PointerRoot, RevertToParent, CurrentTime);
    XSync(m_display, False);
    XEvent e = {};
    e.type = FocusOut;
    X11Events_Dispatch(&e);
    // The frame's input phase takes the request.
    std::string printed;
    {
        CaptureStdout capture;
        Rollback_UpdateInputAndPause();
        printed = capture.Finish();
    }
    EXPECT_EQ(printed, "Pause event has been registered for this frame\n");
    EXPECT_TRUE(OS_IsPausedThisFrame());
    {
        CaptureStdout capture;
        // No focus event comes between the two calls. The first used up the request, so this one
        // finds none and lifts the pause.
        Rollback_UpdateInputAndPause();
        printed = capture.Finish();
    }
    EXPECT_EQ(printed, "Pause event has been unregistered\n");
    EXPECT_FALSE(OS_IsPausedThisFrame());
}

TEST_F(X11EventsServerTest, ThePumpAnswersTheCloseRequestAndDrainsTheQueue) {
    XEvent close = {};
    close.type = ClientMessage;
    close.xclient.window = m_window;
    close.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(X11Events_GetWindow().wmDeleteWindow);
    // With an empty event mask the server sends the event to the client that created the window,
    // which is this connection, so it arrives in the queue the pump reads.
    XSendEvent(m_display, m_window, False, NoEventMask, &close);
    XSync(m_display, False);

    // The game stopped while the pump ran: it reports that rather than the end of a dialog.
    GameRunning = true;
    CaptureStdout capture;
    EXPECT_FALSE(Platform_PumpWindowEvents());
    EXPECT_EQ(capture.Finish(), "Window closed\n");
    EXPECT_FALSE(GameRunning);
    // The queue must be empty even though the close request already ended the game during the
    // pump.
    EXPECT_EQ(XPending(m_display), 0);
}

// Unmapping hides the game window for input; input events naming another window change nothing.
TEST_F(X11EventsTest, MappingShowsTheWindowAndInputOfOtherWindowsIsIgnored) {
    EXPECT_TRUE(Platform_WindowVisible());
    XEvent unmap = {};
    unmap.type = UnmapNotify;
    unmap.xunmap.window = kGameWindow;
    Dispatch(unmap);
    EXPECT_FALSE(Platform_WindowVisible());
    XEvent map = {};
    map.type = MapNotify;
    map.xmap.window = kGameWindow;
    Dispatch(map);
    EXPECT_TRUE(Platform_WindowVisible());
    Dispatch(unmap);
    X11EventWindow w = SyntheticWindow();
    X11Events_SetWindow(&w); // a new window starts visible
    EXPECT_TRUE(Platform_WindowVisible());

    XEvent motion = {};
    motion.type = MotionNotify;
    motion.xmotion.window = kGameWindow + 1;
    motion.xmotion.x = 5;
    Dispatch(motion);
    Dispatch(Button(ButtonPress, 1, 6, 6, kGameWindow + 1));
    EXPECT_EQ(g_MousePosX, 0);
    EXPECT_EQ(g_IOPendingMouse.down[0], 0);
    // The same motion event, now naming the game window, does move the pointer, which shows that
    // the window alone caused it to be ignored before.
    motion.xmotion.window = kGameWindow;
    Dispatch(motion);
    EXPECT_EQ(g_MousePosX, 5);
}
