// The dialog object: its controls, their painting, the events of the dialog window and the caret.
#include "Linux/X11Dialog.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Linux/X11Events.h"

// Draws and runs one dialog window with Xlib: a caller loads the font and graphics context with
// Init, empties the dialog with Reset, adds controls, then calls Show. Window events change
// control state and mark controls dirty; the repeated Step paints the dirty ones and blinks the
// caret, while an Expose repaints everything. A button release or a close request ends in Hide,
// which passes the result to the stored callback. The painters share one graphics context and
// leave its foreground black, and the focus is a pointer into the dialog's own control array, so a
// copied X11Dialog would point into the old one.
const char* const kX11DialogFonts[kX11DialogFontCount] = {"9x15", "fixed"};

namespace {

// Counted in calls of X11Dialog_Step, not in time, so the blink rate follows how often the loop
// runs.
constexpr int32_t kBlinkFrames = 15;
// The most asterisks a masked field draws.
constexpr int32_t kMaxMaskDrawn = 511;

XFontStruct* FontOf(const X11Dialog* dialog) {
    return static_cast<XFontStruct*>(dialog->font);
}

int32_t LineHeight(const X11Dialog* dialog) {
    return dialog->ascent + dialog->descent;
}

// Gives 0 without a font, so callers need no check of their own. XTextWidth takes an int count,
// hence the clamp.
int32_t TextWidth(const X11Dialog* dialog, const char* text, size_t length) {
    if (FontOf(dialog) == nullptr || length == 0) return 0;
    return XTextWidth(FontOf(dialog), text, static_cast<int>(std::min<size_t>(length, 0x7FFFFFFF)));
}

// Equal minimum and maximum sizes tell the window manager that the window cannot be resized. If
// the hints cannot be allocated, the window merely goes without them.
void SetFixedSize(X11Dialog* dialog, int32_t w, int32_t h) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = w;
    hints->min_height = hints->max_height = h;
    XSetWMNormalHints(dialog->display, dialog->window, hints);
    XFree(hints);
}

// Characters a field shows at once.
int32_t VisibleChars(const X11DialogControl& field) {
    // The 8 pixels are the 4-pixel margins left and right of the text: a field 440 wide shows (440
    // - 8) / 9 = 48 characters. A field narrower than its margins shows none.
    return std::max(0, (field.w - 8) / kX11DialogCharWidth);
}

// The length is measured afresh from the caller's buffer on each call, and the capacity bounds the
// scan if the terminator is missing.
int32_t FieldLength(const X11DialogControl& field) {
    return static_cast<int32_t>(strnlen(field.buffer, field.capacity));
}

// The scroll that keeps the end of the field's text (where the caret is) in view.
int32_t ScrollFor(const X11DialogControl& field, int32_t cursor) {
    // With 48 visible characters, a cursor at 48 gives scroll 0 and one at 50 gives scroll 2,
    // which hides the first two characters.
    const int32_t visible = VisibleChars(field);
    return cursor > visible ? cursor - visible : 0;
}

// The right and bottom edges count as inside because XDrawRectangle puts the border on x + w and y
// + h.
bool Contains(const X11DialogControl& c, int32_t x, int32_t y) {
    return x >= c.x && x <= c.x + c.w && y >= c.y && y <= c.y + c.h;
}

// Where controls overlap, the one added first wins. Labels can be returned too, so callers check
// the kind.
X11DialogControl* ControlAt(X11Dialog* dialog, int32_t x, int32_t y) {
    for (int32_t i = 0; i < dialog->controlCount; ++i)
        if (Contains(dialog->controls[i], x, y)) return &dialog->controls[i];
    return nullptr;
}

void PaintButton(X11Dialog* dialog, const X11DialogControl& c) {
    Display* d = dialog->display;
    XSetForeground(d, dialog->gc, c.pressed ? kX11DialogButtonPressed : kX11DialogButtonFace);
    XFillRectangle(d, dialog->window, dialog->gc, c.x, c.y, unsigned(c.w), unsigned(c.h));
    XSetForeground(d, dialog->gc, c.highlighted ? kX11DialogHighlightBorder : BlackPixel(d, DefaultScreen(d)));
    XDrawRectangle(d, dialog->window, dialog->gc, c.x, c.y, unsigned(c.w), unsigned(c.h));
    // Back to black for the caption, and for PaintLabel, which sets no colour itself.
    XSetForeground(d, dialog->gc, BlackPixel(d, DefaultScreen(d)));
    const int32_t width = TextWidth(dialog, c.caption.data(), c.caption.size());
    // The y given to XDrawString is the baseline: with height 40 and an ascent of 12 it lies 26
    // below the top, so the text spans 14 to 26, centred on 20.
    XDrawString(d, dialog->window, dialog->gc, c.x + (c.w - width) / 2, c.y + (c.h + dialog->ascent) / 2,
                c.caption.data(), static_cast<int>(c.caption.size()));
}

void PaintTextField(X11Dialog* dialog, const X11DialogControl& c) {
    Display* d = dialog->display;
    XSetForeground(d, dialog->gc, WhitePixel(d, DefaultScreen(d)));
    XFillRectangle(d, dialog->window, dialog->gc, c.x, c.y, unsigned(c.w), unsigned(c.h));
    XSetForeground(d, dialog->gc, c.highlighted ? kX11DialogFocusBorder : BlackPixel(d, DefaultScreen(d)));
    XDrawRectangle(d, dialog->window, dialog->gc, c.x, c.y, unsigned(c.w), unsigned(c.h));
    XSetForeground(d, dialog->gc, BlackPixel(d, DefaultScreen(d)));
    const int32_t length = FieldLength(c);
    // The buffer belongs to the caller and may have become shorter since scroll was set; the clamp
    // keeps the start within the text and n from going negative.
    const int32_t scroll = std::min(c.scroll, length);
    const int32_t n = std::min(length - scroll, VisibleChars(c));
    if (n <= 0) return;
    const int32_t baseline = c.y + (c.h + dialog->ascent) / 2;
    if (c.masked) {
        // The password itself is never handed to the server, only its length.
        char stars[kMaxMaskDrawn];
        const int32_t shown = std::min(n, kMaxMaskDrawn);
        std::memset(stars, '*', size_t(shown));
        XDrawString(d, dialog->window, dialog->gc, c.x + 4, baseline, stars, shown);
    } else {
        XDrawString(d, dialog->window, dialog->gc, c.x + 4, baseline, c.buffer + scroll, n);
    }
}

// Lines are laid out again on each paint, and only the glyphs are drawn, with no background behind
// them. The colour is whatever the graphics context holds, which the other painters leave black.
void PaintLabel(X11Dialog* dialog, const X11DialogControl& c) {
    const int32_t textWidth = TextWidth(dialog, c.caption.data(), c.caption.size());
    for (const X11DialogLine& line : X11Dialog_LayoutLabel(c.caption.c_str(), c.x, dialog->width, c.centred, textWidth))
        XDrawString(dialog->display, dialog->window, dialog->gc, line.x, c.y + line.line * LineHeight(dialog),
                    c.caption.data() + line.start, line.length);
}

void Paint(X11Dialog* dialog, X11DialogControl& c) {
    switch (c.kind) {
    case kX11DialogButton:
        PaintButton(dialog, c);
        break;
    case kX11DialogTextField:
        PaintTextField(dialog, c);
        break;
    default:
        PaintLabel(dialog, c);
        break;
    }
    c.dirty = false;
}

// Hiding the caret means drawing the same line in white, the field's face colour, so it must
// happen while focused, cursor and scroll still have the values it was drawn with. For a field at
// x 20 with cursor 50 and scroll 2, the line is at 20 + 48 * 9 + 4 = 456.
void DrawCaret(X11Dialog* dialog, bool visible) {
    const X11DialogControl* field = dialog->focused;
    if (field == nullptr) return;
    Display* d = dialog->display;
    const int32_t x = field->x + (dialog->cursor - field->scroll) * kX11DialogCharWidth + 4;
    XSetForeground(d, dialog->gc, visible ? BlackPixel(d, DefaultScreen(d)) : WhitePixel(d, DefaultScreen(d)));
    XDrawLine(d, dialog->window, dialog->gc, x, field->y + 2, x, field->y + 27);
    XSetForeground(d, dialog->gc, BlackPixel(d, DefaultScreen(d)));
}

// Clearing the window wipes the controls as well, so they are painted regardless of their dirty
// flags, and the caret goes on last, over its field.
void RedrawAll(X11Dialog* dialog) {
    XClearWindow(dialog->display, dialog->window);
    for (int32_t i = 0; i < dialog->controlCount; ++i) Paint(dialog, dialog->controls[i]);
    if (dialog->caretVisible) DrawCaret(dialog, true);
}

void FocusField(X11Dialog* dialog, X11DialogControl* field) {
    if (dialog->focused != nullptr) {
        dialog->focused->highlighted = false;
        dialog->focused->dirty = true;
    }
    // The old caret is erased before focused changes, because DrawCaret takes its position from
    // the focused field.
    if (dialog->caretVisible) DrawCaret(dialog, false);
    dialog->caretVisible = false;
    dialog->focused = field;
    field->highlighted = true;
    field->dirty = true;
    // There is no caret movement inside the text: the cursor is always put at the end, where
    // typing and deleting take place.
    dialog->cursor = FieldLength(*field);
    field->scroll = ScrollFor(*field, dialog->cursor);
}

void OnKey(X11Dialog* dialog, XKeyEvent* key) {
    X11DialogControl* field = dialog->focused;
    if (field == nullptr) return;
    char text[11] = {};
    KeySym keysym = NoSymbol;
    const int n = XLookupString(key, text, 10, &keysym, nullptr);
    int32_t length = FieldLength(*field);
    // The first range is keypad keysyms, the second printable ASCII. A keysym in range may still
    // yield no characters, so n is checked as well.
    const bool typed = (keysym >= 0xFF80 && keysym <= 0xFFB9) || (keysym >= 0x20 && keysym <= 0x7E);
    if (typed && n > 0) {
        // Within 1,022 characters and within the caller's buffer, terminator included.
        const int64_t after = int64_t(length) + n;
        // The input is taken whole or not at all. With a capacity of 8, a seventh character fits
        // (7 < 8) and an eighth is refused, which leaves room for the terminator.
        if (after <= kX11DialogMaxTextLength && after < int64_t(field->capacity)) {
            std::memcpy(field->buffer + length, text, size_t(n));
            field->buffer[after] = '\0';
            length = int32_t(after);
        }
    } else if ((keysym == XK_BackSpace || keysym == XK_Delete) && length > 0) {
        field->buffer[--length] = '\0';
    }
    // Erased at the old position first; once cursor and scroll change, that position is lost.
    if (dialog->caretVisible) DrawCaret(dialog, false);
    dialog->cursor = length;
    field->scroll = ScrollFor(*field, dialog->cursor);
    field->dirty = true;
    if (dialog->caretVisible) DrawCaret(dialog, true);
}

void OnButtonPress(X11Dialog* dialog, int32_t x, int32_t y) {
    X11DialogControl* hit = ControlAt(dialog, x, y);
    if (hit == nullptr) return;
    if (hit->kind == kX11DialogTextField) {
        // A click on the field that already has the focus changes nothing, so its caret keeps
        // blinking undisturbed.
        if (hit != dialog->focused) FocusField(dialog, hit);
    } else if (hit->kind == kX11DialogButton) {
        hit->pressed = true;
        hit->dirty = true;
    }
}

void OnButtonRelease(X11Dialog* dialog, int32_t x, int32_t y) {
    X11DialogControl* hit = ControlAt(dialog, x, y);
    // Only a button that is still pressed counts: a release without its press, or after OnMotion
    // gave the press up, is ignored.
    if (hit == nullptr || hit->kind != kX11DialogButton || !hit->pressed) return;
    hit->pressed = false;
    hit->dirty = true;
    // This comes last because the callback run by Hide may rebuild the dialog, after which hit
    // could refer to a different control.
    X11Dialog_Hide(dialog, hit->result);
}

void OnMotion(X11Dialog* dialog, int32_t x, int32_t y) {
    for (int32_t i = 0; i < dialog->controlCount; ++i) {
        X11DialogControl& c = dialog->controls[i];
        if (c.kind != kX11DialogButton) continue;
        const bool inside = Contains(c, x, y);
        if (inside != c.highlighted) {
            c.highlighted = inside;
            c.dirty = true;
        }
        // A press dragged off a button is given up, so releasing elsewhere chooses nothing.
        if (!inside && c.pressed) {
            c.pressed = false;
            c.dirty = true;
        }
    }
}

void OnFocus(X11Dialog* dialog, bool in) {
    dialog->hasFocus = in;
    if (dialog->focused != nullptr && dialog->focused->highlighted != in) {
        dialog->focused->highlighted = in;
        dialog->focused->dirty = true;
    }
    // Stepping at once shows the new border and removes the caret on focus loss without waiting
    // for the next pass of the loop.
    X11Dialog_Step(dialog);
}

// Returns null when the array is full, and the Add functions then drop the control. The slot is
// set back to defaults because X11Dialog_Reset only zeroes the count and leaves old contents
// behind.
X11DialogControl* NewControl(X11Dialog* dialog, int32_t kind) {
    if (dialog->controlCount >= kX11DialogMaxControls) return nullptr;
    X11DialogControl* c = &dialog->controls[dialog->controlCount++];
    *c = X11DialogControl();
    c->kind = kind;
    return c;
}

} // namespace

void X11Dialog_Init(X11Dialog* dialog, Display* display, unsigned long window, int32_t width, int32_t height,
                    const char* const* fonts, size_t fontCount) {
    // Resources of an earlier window are freed before the object is overwritten, since the
    // assignment would lose their pointers. The earlier display must therefore still be open.
    X11Dialog_Release(dialog);
    *dialog = X11Dialog();
    dialog->display = display;
    dialog->window = window;
    dialog->width = width;
    dialog->height = height;
    if (display == nullptr) return;
    SetFixedSize(dialog, width, height);
    XFontStruct* font = nullptr;
    for (size_t i = 0; i < fontCount && font == nullptr; ++i) font = XLoadQueryFont(display, fonts[i]);
    if (font == nullptr) {
        g_MainConsole->Output("Failed to load debug font: dialogs disabled\n");
        // With a null display, HandleEvent and Step return at once and a later Release frees
        // nothing.
        dialog->display = nullptr;
        dialog->disabled = true;
        return;
    }
    dialog->font = font;
    dialog->ascent = font->ascent;
    dialog->descent = font->descent;
    // XClearWindow fills with this background; setting it alone does not repaint, hence the clear
    // at the end.
    XSetWindowBackground(display, window, kX11DialogBackground);
    XGCValues values = {};
    values.font = font->fid;
    values.foreground = BlackPixel(display, DefaultScreen(display));
    values.fill_style = FillSolid;
    dialog->gc = XCreateGC(display, window, GCFont | GCForeground | GCFillStyle, &values);
    XClearWindow(display, window);
}

// Clearing the pointers lets a second call find nothing to free. Display and window are kept.
void X11Dialog_Release(X11Dialog* dialog) {
    if (dialog->display != nullptr) {
        if (dialog->gc != nullptr) XFreeGC(dialog->display, dialog->gc);
        if (FontOf(dialog) != nullptr) XFreeFont(dialog->display, FontOf(dialog));
    }
    dialog->gc = nullptr;
    dialog->font = nullptr;
    dialog->focused = nullptr;
    dialog->controlCount = 0;
    dialog->shown = false;
}

// Needs a live display when the size changes. The same size returns early, without sending new
// hints or a resize.
void X11Dialog_Reset(X11Dialog* dialog, int32_t width, int32_t height) {
    dialog->controlCount = 0;
    dialog->cursor = 0;
    dialog->focused = nullptr;
    dialog->caretVisible = false;
    if (width == dialog->width && height == dialog->height) return;
    dialog->width = width;
    dialog->height = height;
    SetFixedSize(dialog, width, height);
    XResizeWindow(dialog->display, dialog->window, unsigned(width), unsigned(height));
}

void X11Dialog_AddButton(X11Dialog* dialog, const char* caption, int32_t x, int32_t y, int32_t result) {
    X11DialogControl* c = NewControl(dialog, kX11DialogButton);
    if (c == nullptr) return;
    // Converts the centre to the top left corner: a centre of (240, 210) gives (190, 190).
    c->x = x - kX11DialogButtonWidth / 2;
    c->y = y - kX11DialogButtonHeight / 2;
    c->w = kX11DialogButtonWidth;
    c->h = kX11DialogButtonHeight;
    c->caption = caption != nullptr ? caption : "";
    c->result = result;
}

void X11Dialog_AddTextField(X11Dialog* dialog, char* buffer, size_t capacity, int32_t x, int32_t y, int32_t w,
                            bool masked) {
    // Checked before NewControl so that an unusable buffer does not take up a slot. The buffer
    // must stay valid for as long as the dialog uses the field.
    if (buffer == nullptr || capacity == 0) return;
    X11DialogControl* c = NewControl(dialog, kX11DialogTextField);
    if (c == nullptr) return;
    // A buffer without a terminator inside its capacity is cut to fit rather than read past.
    if (strnlen(buffer, capacity) == capacity) buffer[capacity - 1] = '\0';
    c->x = x;
    c->y = y;
    c->w = w;
    c->h = kX11DialogFieldHeight;
    c->buffer = buffer;
    c->capacity = capacity;
    c->masked = masked;
    // Later fields keep scroll 0 until a click passes them the focus through FocusField.
    if (dialog->focused == nullptr) {
        dialog->focused = c;
        c->highlighted = true;
        dialog->cursor = FieldLength(*c);
        c->scroll = ScrollFor(*c, dialog->cursor);
    }
}

void X11Dialog_AddLabel(X11Dialog* dialog, const char* text, int32_t x, int32_t y, bool centred) {
    X11DialogControl* c = NewControl(dialog, kX11DialogLabel);
    if (c == nullptr) return;
    c->caption = text != nullptr ? text : "";
    c->x = x;
    c->y = y;
    c->w = TextWidth(dialog, c->caption.data(), c->caption.size());
    c->h = dialog->ascent;
    c->centred = centred;
}

// The callback and the shown flag are set before the pump runs, because a modal dialog can be
// hidden, and its callback called, inside that pump.
void X11Dialog_Show(X11Dialog* dialog, const char* title, X11DialogCallback callback, bool modal) {
    dialog->callback = callback;
    dialog->shown = true;
    for (int32_t i = 0; i < dialog->controlCount; ++i) dialog->controls[i].dirty = true;
    char* name = const_cast<char*>(title != nullptr ? title : "");
    XTextProperty property = {};
    // Nonzero means success here; the property's value is then allocated by Xlib and must be
    // freed.
    if (XStringListToTextProperty(&name, 1, &property) != 0) {
        XSetWMName(dialog->display, dialog->window, &property);
        XFree(property.value);
    }
    XMapRaised(dialog->display, dialog->window);
    XFlush(dialog->display);
    if (modal) Platform_PumpWindowEvents();
}

// The callback runs last, with shown already false, so it can set up and show another dialog
// without this function undoing it.
void X11Dialog_Hide(X11Dialog* dialog, int32_t result) {
    dialog->shown = false;
    XUnmapWindow(dialog->display, dialog->window);
    XFlush(dialog->display);
    if (dialog->callback != nullptr) dialog->callback(result);
}

void X11Dialog_HandleEvent(X11Dialog* dialog, XEvent* event) {
    if (dialog->display == nullptr) return;
    switch (event->type) {
    case KeyPress:
        OnKey(dialog, &event->xkey);
        break;
    case ButtonPress:
        OnButtonPress(dialog, event->xbutton.x, event->xbutton.y);
        break;
    case ButtonRelease:
        OnButtonRelease(dialog, event->xbutton.x, event->xbutton.y);
        break;
    case MotionNotify:
        OnMotion(dialog, event->xmotion.x, event->xmotion.y);
        break;
    case FocusIn:
        OnFocus(dialog, true);
        break;
    case FocusOut:
        OnFocus(dialog, false);
        break;
    case Expose:
        // An exposure can arrive as a series of events; count is 0 on the last, so the full redraw
        // happens once.
        if (event->xexpose.count == 0) RedrawAll(dialog);
        break;
    case MapNotify:
        // Done on MapNotify rather than in Show, because the server rejects focus for a window
        // that is not yet viewable.
        XSetInputFocus(dialog->display, dialog->window, RevertToParent, CurrentTime);
        break;
    case ClientMessage:
        // The atom is tested for 0 first, so that a missing atom does not match a message whose
        // data is 0.
        if (X11Events_GetWindow().wmDeleteWindow != 0 &&
            static_cast<unsigned long>(event->xclient.data.l[0]) == X11Events_GetWindow().wmDeleteWindow) {
            g_MainConsole->Output("Dialog Window closed\n");
            X11Dialog_Hide(dialog, 0);
        }
        break;
    default:
        break;
    }
}

void X11Dialog_Step(X11Dialog* dialog) {
    if (dialog->display == nullptr || !dialog->shown) return;
    const bool wasVisible = dialog->caretVisible;
    if (!dialog->hasFocus) {
        dialog->caretVisible = false;
    } else if (dialog->focused != nullptr) {
        // The countdown starts at 0, so the first focused step toggles the caret at once; from 15
        // it then takes 15 steps to the next toggle.
        if (dialog->blink-- <= 1) {
            dialog->blink = kBlinkFrames;
            dialog->caretVisible = !dialog->caretVisible;
        }
    }
    // The field is painted before the caret so that its white face does not cover the caret again.
    for (int32_t i = 0; i < dialog->controlCount; ++i)
        if (dialog->controls[i].dirty) Paint(dialog, dialog->controls[i]);
    // A visible caret is redrawn on each step, as painting may have covered it; a hidden one is
    // erased only on the step where it disappears.
    if (dialog->focused != nullptr && (dialog->caretVisible != wasVisible || dialog->caretVisible))
        DrawCaret(dialog, dialog->caretVisible);
    XFlush(dialog->display);
}

std::vector<X11DialogLine> X11Dialog_LayoutLabel(const char* text, int32_t x, int32_t dialogWidth, bool centred,
                                                 int32_t textWidth) {
    std::vector<X11DialogLine> lines;
    if (text == nullptr) return lines;
    const int32_t length = static_cast<int32_t>(strnlen(text, 0x7FFFFFFF));
    if (length == 0) return lines;
    // Every step takes at least one character, however narrow the dialog.
    const int32_t perLine = std::max(1, (centred ? dialogWidth - 40 : dialogWidth - x - 20) / kX11DialogCharWidth);
    const auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    const bool hasBreak = std::any_of(text, text + length, isBreak);
    if (length <= perLine && !hasBreak) {
        // Uses the measured width: a text of 180 pixels in a 480 dialog starts at 240 - 90 = 150.
        // A wide text starts no further left than 20.
        const int32_t first = centred ? std::max(20, dialogWidth / 2 - textWidth / 2) : x;
        lines.push_back({first, 0, 0, length});
        return lines;
    }
    // Cut lines are centred by character count instead: 30 characters in a 480 dialog start at
    // (480 - 270) / 2 = 105.
    const auto lineX = [&](int32_t n) {
        return centred ? static_cast<int32_t>((dialogWidth - n * kX11DialogCharWidth) * 0.5) : x;
    };
    int32_t at = 0;
    int32_t line = 0;
    while (at < length) {
        const int32_t take = std::min(perLine, length - at);
        int32_t n = take;
        int32_t next = at + take;
        const char* brk = std::find_if(text + at, text + at + take, isBreak);
        if (brk != text + at + take) {
            n = int32_t(brk - (text + at));
            // The run of break characters is skipped together, so a CR LF pair ends one line, not
            // two. It also moves at forward when the break is the very first character.
            next = at + n;
            while (next < length && isBreak(text[next])) ++next;
        } else if (at + take < length) {
            // The separator stays on the line it ends: in a 48-character piece whose last space is
            // at index 40, n becomes 41 and the next line starts after the space. Without a
            // separator n stays at the full piece.
            for (int32_t i = take - 1; i >= 0; --i) {
                const char c = text[at + i];
                if (c == ' ' || c == ',' || c == '.') {
                    n = i + 1;
                    break;
                }
            }
            next = at + n;
        }
        // A piece that begins with a break has n = 0 and is not listed, but the line number still
        // advances.
        if (n > 0) lines.push_back({lineX(n), line, at, n});
        ++line;
        at = next;
    }
    return lines;
}
