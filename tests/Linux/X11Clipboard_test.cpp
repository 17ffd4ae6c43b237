/*
 * Exercises the runner's clipboard as both owner and reader of the CLIPBOARD selection, against a
 * second X connection that plays another program. Text set through the clipboard calls is
 * requested by that second client; in the other direction, text reaches the runner as a property
 * on its window plus a SelectionNotify. There is no event loop: each test takes an event from the
 * queue, or builds one by hand, and passes it to X11Events_Dispatch, so nothing is served until
 * the test says so. The dispatcher's window and the kept text are process-wide state, so the
 * fixtures register the window first and clear both afterwards. The last fixture works without a
 * display and feeds in owner-change reports directly.
 */
#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

// Xlib's macros (None among them) clash with names inside gtest, so Xlib comes after it.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "Linux/X11Clipboard.h"
#include "Linux/X11Events.h"
#include "support/CaptureStdout.h"
#include "support/XvfbFixture.h"

namespace {

// Waits (at most a few seconds, so a lost event fails instead of hanging) for an event of the type.
bool WaitForEvent(Display* display, int type, XEvent* out) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Takes only an event of this type off the queue; others stay there in order for a later
        // wait. When nothing matches, Xlib also flushes the output buffer, so requests still
        // pending on this connection go out.
        if (XCheckTypedEvent(display, type, out)) return true;
        pollfd p = {ConnectionNumber(display), POLLIN, 0};
        // The short timeout brings the loop back to its deadline check even when the connection
        // stays silent.
        poll(&p, 1, 50);
    }
    return false;
}

// A window property as read back. A property that does not exist gives type None, format 0 and no
// bytes, which the tests use to see that one was deleted.
struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
    unsigned long items = 0;
};

// Reads without deleting, so looking at a property does not change what a later check sees. The
// length limit counts 32-bit units, so up to 4 MiB comes back; anything beyond that is cut off
// without a report.
Property ReadProperty(Display* display, Window window, Atom property) {
    Property p;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &p.type, &p.format,
                       &p.items, &remaining, &data);
    if (data != nullptr) {
        // Xlib returns format 32 items as longs, whatever the size of a long: where it has 8
        // bytes, two atoms take 16 bytes here, not 8. Formats 8 and 16 are packed at 1 and 2 bytes
        // per item.
        size_t size = p.format == 32 ? p.items * sizeof(long) : p.items * size_t(p.format / 8);
        p.bytes.assign(data, data + size);
        XFree(data);
    }
    return p;
}

// Two connections to one server: m_ours with m_window is the runner's side, m_other with
// m_requestor the other program's. Atoms belong to the server, so one interned on either
// connection is valid on both.
class ClipboardTest : public XvfbFixture {
protected:
    void SetUp() override {
        XvfbFixture::SetUp();
        // The displays stay null in this case, which is why TearDown checks each before closing
        // it.
        if (!Ready()) return;
        m_ours = XOpenDisplay(nullptr);
        m_other = XOpenDisplay(nullptr);
        ASSERT_NE(m_ours, nullptr);
        ASSERT_NE(m_other, nullptr);
        m_window = XCreateSimpleWindow(m_ours, DefaultRootWindow(m_ours), 0, 0, 10, 10, 0, 0, 0);
        m_requestor = XCreateSimpleWindow(m_other, DefaultRootWindow(m_other), 0, 0, 10, 10, 0, 0, 0);
        X11EventWindow w = {};
        w.display = m_ours;
        w.window = m_window;
        w.rootWindow = DefaultRootWindow(m_ours);
        w.clipboard = XInternAtom(m_ours, "CLIPBOARD", False);
        w.clipboardProperty = XInternAtom(m_ours, "MV_CLIPBOARD_TARGET", False);
        // No event type equals -1 plus an XFixes offset of 0, so no event here is taken for an
        // owner-change report.
        w.xfixesEventBase = -1;
        X11Events_SetWindow(&w);
        Clipboard_Reset();
        m_clipboard = w.clipboard;
        m_utf8 = XInternAtom(m_other, "UTF8_STRING", False);
        m_result = XInternAtom(m_other, "RESULT", False);
        // Each window must exist on the server before the other connection names it in a request.
        XSync(m_ours, False);
        XSync(m_other, False);
    }
    void TearDown() override {
        // The dispatcher was given m_ours, so the clipboard and the window are let go before that
        // display is closed.
        Clipboard_Reset();
        X11Events_SetWindow(nullptr);
        if (m_other != nullptr) XCloseDisplay(m_other);
        if (m_ours != nullptr) XCloseDisplay(m_ours);
    }

    // The other client asks for target; the runner serves the request. Returns the reply and what
    // was printed while serving.
    XSelectionEvent Ask(Atom target, std::string* printed = nullptr) {
        XSync(m_ours, False); // the runner's ownership reaches the server first
        XConvertSelection(m_other, m_clipboard, target, m_result, m_requestor, CurrentTime);
        XFlush(m_other);
        XEvent request;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(WaitForEvent(m_ours, SelectionRequest, &request));
        // Capturing starts only after the request has arrived, so the text returned is what
        // serving it printed.
        CaptureStdout capture;
        X11Events_Dispatch(&request);
        XFlush(m_ours);
        if (printed != nullptr) *printed = capture.Finish();
        // Zeroed, so a reply that never comes reads as property None, the same as a refusal; the
        // EXPECT below tells the two apart.
        XEvent reply = {};
        EXPECT_TRUE(WaitForEvent(m_other, SelectionNotify, &reply));
        return reply.xselection;
    }

    // A conversion result arriving on the runner's window.
    void Deliver(Atom type, int format, const std::string& bytes) {
        Atom property = X11Events_GetWindow().clipboardProperty;
        XChangeProperty(m_ours, m_window, property, type, format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
        // Built here and dispatched directly, without a trip through the server. The property has
        // to be written first, since the handler looks for the data as soon as it gets the event.
        XEvent e = {};
        e.type = SelectionNotify;
        e.xselection.requestor = m_window;
        e.xselection.selection = m_clipboard;
        e.xselection.target = type;
        e.xselection.property = property;
        X11Events_Dispatch(&e);
    }

    // Gives null a printable form, so a missing text can be compared and shown like any other.
    std::string Text() { return Clipboard_GetText() != nullptr ? Clipboard_GetText() : "<none>"; }

    Display* m_ours = nullptr;
    Display* m_other = nullptr;
    Window m_window = 0;
    Window m_requestor = 0;
    Atom m_clipboard = None;
    Atom m_utf8 = None;
    Atom m_result = None;
};

} // namespace

TEST_F(ClipboardTest, SetTextTakesOwnershipAndServesTheTextAsUtf8) {
    Clipboard_SetText("h\xc3\xa9llo");
    XSync(m_ours, False);
    EXPECT_TRUE(Clipboard_IsOwner());
    // Asked over the other connection, so the answer is the server's and not the runner's own
    // belief.
    EXPECT_EQ(XGetSelectionOwner(m_other, m_clipboard), m_window);

    XSelectionEvent reply = Ask(m_utf8);
    EXPECT_EQ(reply.property, m_result);
    EXPECT_EQ(reply.target, m_utf8);
    Property p = ReadProperty(m_other, m_requestor, m_result);
    EXPECT_EQ(p.type, m_utf8);
    EXPECT_EQ(p.format, 8);
    EXPECT_EQ(std::string(p.bytes.begin(), p.bytes.end()), "h\xc3\xa9llo");
}

// Another program may ask for the text at once (a paste right after a copy): the claim must have
// reached the server when the call returns, not wait for the game's next event pump.
TEST_F(ClipboardTest, OwnershipReachesTheServerBeforeSetTextReturns) {
    Clipboard_SetText("now");
    EXPECT_EQ(XGetSelectionOwner(m_other, m_clipboard), m_window);
}

TEST_F(ClipboardTest, TargetsListsTargetsAndUtf8AsAtoms) {
    Clipboard_SetText("x");
    Atom targets = XInternAtom(m_other, "TARGETS", False);
    XSelectionEvent reply = Ask(targets);
    EXPECT_EQ(reply.property, m_result);
    Property p = ReadProperty(m_other, m_requestor, m_result);
    EXPECT_EQ(p.type, XA_ATOM);
    EXPECT_EQ(p.format, 32);
    // Must stop the test on failure: the two reads below would otherwise run past the bytes.
    ASSERT_EQ(p.items, 2u);
    const long* atoms = reinterpret_cast<const long*>(p.bytes.data());
    EXPECT_EQ(Atom(atoms[0]), targets);
    EXPECT_EQ(Atom(atoms[1]), m_utf8);
}

TEST_F(ClipboardTest, OtherTargetsAreRefused) {
    Clipboard_SetText("x");
    std::string printed;
    XSelectionEvent reply = Ask(XInternAtom(m_other, "image/png", False), &printed);
    // A reply whose property is None is how a selection owner says it refuses; the requestor still
    // gets an answer and does not wait in vain.
    EXPECT_EQ(reply.property, None);
    EXPECT_EQ(printed, "Unsupported clipboard format image/png requested\n");
}

TEST_F(ClipboardTest, AfterLosingTheSelectionRequestsAreRefused) {
    Clipboard_SetText("mine");
    XSync(m_ours, False);
    XSetSelectionOwner(m_other, m_clipboard, m_requestor, CurrentTime);
    XSync(m_other, False);
    XEvent clear;
    ASSERT_TRUE(WaitForEvent(m_ours, SelectionClear, &clear));
    // The server has already moved the ownership, but the runner gives up its own claim only when
    // it handles this event.
    X11Events_Dispatch(&clear);
    EXPECT_FALSE(Clipboard_IsOwner());

    // A request that still reaches the runner gets no data.
    XEvent request = {};
    // Built by hand because the server now sends CLIPBOARD requests to the new owner. It stands
    // for one that was already on its way when the ownership changed.
    request.type = SelectionRequest;
    request.xselectionrequest.owner = m_window;
    request.xselectionrequest.requestor = m_requestor;
    request.xselectionrequest.selection = m_clipboard;
    request.xselectionrequest.target = m_utf8;
    request.xselectionrequest.property = m_result;
    X11Events_Dispatch(&request);
    XFlush(m_ours);
    XEvent reply;
    ASSERT_TRUE(WaitForEvent(m_other, SelectionNotify, &reply));
    EXPECT_EQ(reply.xselection.property, None);
}

TEST_F(ClipboardTest, ARequestWithoutPropertyIsRefused) {
    // The runner owns the selection and the target is one it serves, so the missing property is
    // the only ground left for refusing.
    Clipboard_SetText("x");
    XEvent request = {};
    request.type = SelectionRequest;
    request.xselectionrequest.requestor = m_requestor;
    request.xselectionrequest.selection = m_clipboard;
    request.xselectionrequest.target = m_utf8;
    request.xselectionrequest.property = None;
    X11Events_Dispatch(&request);
    XFlush(m_ours);
    XEvent reply;
    ASSERT_TRUE(WaitForEvent(m_other, SelectionNotify, &reply));
    EXPECT_EQ(reply.xselection.property, None);
}

// Latin-1 text is converted on arrival: each 0xE9 byte becomes the pair C3 A9, so three bytes are
// kept as five. Unsuitable types, and text one byte over kClipboardReceiveMax, leave no text
// behind.
TEST_F(ClipboardTest, ReceivedTextIsKeptByItsType) {
    Atom incr = XInternAtom(m_ours, "INCR", False);
    struct Case {
        const char* what;
        Atom type;
        int format;
        std::string bytes;
        std::string text;
        std::string printed;
    } cases[] = {
        {"utf-8", m_utf8, 8, "d\xc3\xa9j\xc3\xa0", "d\xc3\xa9j\xc3\xa0", ""},
        {"latin-1", XA_STRING, 8, "\xe9t\xe9", "\xc3\xa9t\xc3\xa9", ""},
        {"incr", incr, 32, std::string(sizeof(long), '\0'), "<none>",
         "Data too large and INCR mechanism not implemented\n"},
        {"other type", XA_INTEGER, 8, "1234", "<none>", ""},
        {"too long", m_utf8, 8, std::string(kClipboardReceiveMax + 1, 'a'), "<none>", ""},
    };
    for (const Case& c : cases) {
        // Without this a rejected row would still show the text of the row before it.
        Clipboard_Reset();
        CaptureStdout capture;
        Deliver(c.type, c.format, c.bytes);
        EXPECT_EQ(capture.Finish(), c.printed) << c.what;
        EXPECT_EQ(Text(), c.text) << c.what;
        // The property is consumed whatever it held.
        Property left = ReadProperty(m_ours, m_window, X11Events_GetWindow().clipboardProperty);
        EXPECT_EQ(left.type, None) << c.what;
    }
}

TEST_F(ClipboardTest, AnotherOwnersTextArrivesThroughARequest) {
    // The other client owns CLIPBOARD and serves it.
    XSetSelectionOwner(m_other, m_clipboard, m_requestor, CurrentTime);
    // The ownership must be in place before the runner's request, which travels on another
    // connection with no order between the two.
    XSync(m_other, False);
    Clipboard_RequestText();
    XFlush(m_ours);
    XEvent request;
    ASSERT_TRUE(WaitForEvent(m_other, SelectionRequest, &request));
    const XSelectionRequestEvent& r = request.xselectionrequest;
    ASSERT_EQ(r.requestor, m_window);
    ASSERT_EQ(r.target, m_utf8);
    const char text[] = "from elsewhere";
    // The data goes in before the notification that announces it. The length leaves out the
    // terminator: 14 characters.
    XChangeProperty(m_other, r.requestor, r.property, m_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), int(sizeof text - 1));
    XEvent notify = {};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = r.requestor;
    notify.xselection.selection = r.selection;
    notify.xselection.target = r.target;
    notify.xselection.property = r.property;
    notify.xselection.time = r.time;
    // With an empty event mask the event goes to the client that created the window, so the runner
    // gets it without having selected anything.
    XSendEvent(m_other, r.requestor, False, NoEventMask, &notify);
    XFlush(m_other);

    XEvent arrived;
    ASSERT_TRUE(WaitForEvent(m_ours, SelectionNotify, &arrived));
    X11Events_Dispatch(&arrived);
    EXPECT_EQ(Text(), "from elsewhere");
}

TEST_F(ClipboardTest, ANoneNotificationChangesNothing) {
    Clipboard_SetText("kept");
    XEvent e = {};
    e.type = SelectionNotify;
    e.xselection.requestor = m_window;
    // None means the owner could not supply the text, so there is nothing to replace the kept one
    // with.
    e.xselection.property = None;
    X11Events_Dispatch(&e);
    EXPECT_EQ(Text(), "kept");
}

// The owner-change report needs no server to be handled.
class ClipboardOwnerChangeTest : public ::testing::Test {
protected:
    static constexpr int kXFixesBase = 87;
    static constexpr Atom kClipboard = 250;
    void SetUp() override {
        X11EventWindow w = {};
        w.window = 0x500001;
        w.clipboard = kClipboard;
        w.clipboardProperty = 251;
        w.xfixesEventBase = kXFixesBase;
        X11Events_SetWindow(&w);
        Clipboard_Reset();
    }
    void TearDown() override {
        Clipboard_Reset();
        X11Events_SetWindow(nullptr);
    }
    // Lays the XFixes event over an XEvent, which Xlib pads to leave room for extension events.
    // Extension event types are offsets from a base given at run time, so the type must be built
    // from the same base that SetUp registered.
    static void OwnerChanged(Atom selection) {
        XEvent e = {};
        auto* change = reinterpret_cast<XFixesSelectionNotifyEvent*>(&e);
        change->type = kXFixesBase + XFixesSelectionNotify;
        change->selection = selection;
        X11Events_Dispatch(&e);
    }
};

TEST_F(ClipboardOwnerChangeTest, ANewOwnerMakesTheKeptTextStale) {
    Clipboard_SetText("old"); // no display: kept, but not owned
    ASSERT_FALSE(Clipboard_IsOwner());
    // 251 is not the registered selection 250, so the report must leave the text alone; the same
    // report for 250 then drops it.
    OwnerChanged(kClipboard + 1); // another selection
    EXPECT_STREQ(Clipboard_GetText(), "old");
    OwnerChanged(kClipboard);
    EXPECT_EQ(Clipboard_GetText(), nullptr);
}
