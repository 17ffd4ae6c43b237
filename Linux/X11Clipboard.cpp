/*
 * Keeps a local copy of the clipboard text and exchanges it with other programs through X
 * selections. Setting text stores it and claims the selection; requests from other programs are
 * then answered from the copy. Reading returns the copy without asking the server: fresh text
 * arrives later, when the reply to Clipboard_RequestText reaches Clipboard_OnSelectionNotify. A
 * change of owner reported by XFixes drops the copy and asks again.
 */
#include "Linux/X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <string>

#include "Files/Base/Console.h"
#include "Files/Value/Code_String.h"
#include "Linux/X11Events.h"

namespace {

// Owned here and released with QxFree; null means no text is known.
char* s_text = nullptr;
// True while the server names the game's window as selection owner, as far as the events seen so
// far tell.
bool s_owner = false;

// Takes ownership of the argument. Pointers handed out earlier by Clipboard_GetText end here.
void ReplaceText(char* copy) {
    QxFree(s_text);
    s_text = copy;
}

Atom Intern(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(const unsigned char* bytes, unsigned long count) {
    std::string out;
    out.reserve(count);
    for (unsigned long i = 0; i < count; ++i) {
        unsigned char c = bytes[i];
        if (c < 0x80) {
            out += char(c);
        } else {
            // Codes from 0x80 up take two bytes: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
            // 0x29).
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

const char* Clipboard_GetText() {
    return s_text;
}

void Clipboard_SetText(const char* text) {
    // The copy is made before the old text is freed, so text may be the pointer that
    // Clipboard_GetText returned.
    ReplaceText(QxStrDup(text));
    Platform_ClipboardTakeOwnership();
}

void Platform_ClipboardTakeOwnership() {
    const X11EventWindow& w = X11Events_GetWindow();
    if (w.display == nullptr || w.clipboard == None) return;
    XSetSelectionOwner(w.display, w.clipboard, w.window, CurrentTime);
    // Asking the server back, as selection owners should, also means the claim has taken effect
    // when this returns: a program that pastes before the next event pump finds the game's text.
    s_owner = XGetSelectionOwner(w.display, w.clipboard) == w.window;
}

bool Clipboard_IsOwner() {
    return s_owner;
}

void Clipboard_RequestText() {
    const X11EventWindow& w = X11Events_GetWindow();
    if (w.display == nullptr || w.clipboard == None || w.clipboardProperty == None) return;
    // Only asks: the owner writes its text to clipboardProperty on the game's window, and a
    // SelectionNotify event announces it.
    XConvertSelection(w.display, w.clipboard, Intern(w.display, "UTF8_STRING"), w.clipboardProperty, w.window,
                      CurrentTime);
}

void Clipboard_Reset() {
    // Makes no X call, so it needs no open display; the server is not told that the selection is
    // given up.
    ReplaceText(nullptr);
    s_owner = false;
}

void Clipboard_OnSelectionRequest(XEvent* event) {
    const X11EventWindow& w = X11Events_GetWindow();
    if (w.display == nullptr) return;
    const XSelectionRequestEvent& request = event->xselectionrequest;
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = w.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // A reply without a property means refusal. It stays so unless a branch below delivers data,
    // and it is sent either way because the requestor waits for an answer.
    reply.xselection.property = None;

    if (s_owner && request.selection == w.clipboard && request.property != None) {
        Atom targets = Intern(w.display, "TARGETS");
        Atom utf8 = Intern(w.display, "UTF8_STRING");
        if (request.target == targets) {
            // Xlib takes 32-bit property items as an array of long, which is the size of an Atom,
            // so the array can be passed as it is.
            Atom offered[2] = {targets, utf8};
            XChangeProperty(w.display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            reply.xselection.property = request.property;
        } else if (request.target == utf8) {
            // Owning the selection without a text is answered with zero bytes rather than a
            // refusal.
            const char* text = s_text != nullptr ? s_text : "";
            XChangeProperty(w.display, request.requestor, request.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text),
                            int(std::char_traits<char>::length(text)));
            reply.xselection.property = request.property;
        } else {
            char* name = XGetAtomName(w.display, request.target);
            g_MainConsole->Output("Unsupported clipboard format %s requested\n", name != nullptr ? name : "");
            if (name != nullptr) XFree(name);
        }
    }
    // With an empty event mask the event goes to the client that created the requestor window.
    XSendEvent(w.display, request.requestor, True, NoEventMask, &reply);
}

void Clipboard_OnSelectionNotify(XEvent* event) {
    const X11EventWindow& w = X11Events_GetWindow();
    const XSelectionEvent& selection = event->xselection;
    // No property means the owner could not supply the text in the format asked for; the current
    // copy stays.
    if (w.display == nullptr || selection.property == None) return;

    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, hence the division by 4. The delete flag removes the
    // property only when everything was read.
    if (XGetWindowProperty(w.display, w.window, selection.property, 0, kClipboardReceiveMax / 4, True,
                           AnyPropertyType, &type, &format, &count, &remaining, &data) != Success) {
        return;
    }
    // The INCR type announces a transfer in pieces, which is not taken up; the copy stays as it
    // was.
    if (type == Intern(w.display, "INCR")) {
        g_MainConsole->Output("Data too large and INCR mechanism not implemented\n");
    } else if (format == 8 && remaining == 0 && data != nullptr) {
        if (type == Intern(w.display, "UTF8_STRING")) {
            // The bytes are bounded by count, and the copy ends at the first zero byte if the data
            // holds one.
            ReplaceText(QxStrDup(std::string(reinterpret_cast<const char*>(data), count).c_str()));
        } else if (type == XA_STRING) {
            ReplaceText(QxStrDup(Latin1ToUtf8(data, count).c_str()));
        }
    }
    if (data != nullptr) XFree(data);
    // A text too long to take whole stays on the property: remove it.
    XDeleteProperty(w.display, w.window, selection.property);
}

void Clipboard_OnSelectionClear() {
    // Another program has claimed the selection. The text stays readable until a new one replaces
    // it or an owner change drops it.
    s_owner = false;
}

void Clipboard_OnOwnerChange(XEvent* event) {
    const X11EventWindow& w = X11Events_GetWindow();
    const auto* change = reinterpret_cast<const XFixesSelectionNotifyEvent*>(event);
    // While the game is the owner its own text is current, and following the notice of its own
    // claim would throw that text away.
    if (w.clipboard == None || change->selection != w.clipboard || s_owner) return;
    // Dropped before asking, so that if the new owner offers no text the game reads none instead
    // of the previous owner's.
    ReplaceText(nullptr);
    Clipboard_RequestText();
}
