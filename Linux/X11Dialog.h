// The runner's own dialogs (Platform/PlatformDialogs.h), drawn with plain Xlib calls in a second
// top-level window that the window creation makes hidden (480 x 240, transient for the game window),
// and the dialog object that owns that window.
//
// The object holds up to ten controls (buttons, single-line text fields, labels) drawn with the core
// font "9x15" (else "fixed"); every character is taken as 9 pixels wide. A show function replaces the
// controls, maps the window and, when modal, runs the modal pump (Platform_PumpWindowEvents) until
// the dialog hides. The main loop and the pump hand every event of the dialog window to
// X11Dialog_HandleEvent and run X11Dialog_Step while the dialog is shown. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/PlatformDialogs.h"

// Xlib's types, declared as Xlib declares them, so that this header does not bring Xlib's macros.
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;
typedef struct _XGC* GC;

constexpr int32_t kX11DialogMaxControls = 10;
constexpr int32_t kX11DialogCharWidth = 9;
// The most characters a field holds, whatever its buffer's capacity.
constexpr int32_t kX11DialogMaxTextLength = 1022;
constexpr int32_t kX11DialogButtonWidth = 100;
constexpr int32_t kX11DialogButtonHeight = 40;
constexpr int32_t kX11DialogFieldHeight = 30;

// Colours (24-bit RGB, used as pixel values of the true-colour window).
constexpr unsigned long kX11DialogBackground = 0xE0E0E0;
constexpr unsigned long kX11DialogButtonFace = 0xC0C0C0;
constexpr unsigned long kX11DialogButtonPressed = 0xDD4814;
constexpr unsigned long kX11DialogHighlightBorder = 0x000040;
constexpr unsigned long kX11DialogFocusBorder = 0x000080;

enum X11DialogControlKind : int32_t { kX11DialogButton = 0, kX11DialogTextField = 1, kX11DialogLabel = 2 };

struct X11DialogControl {
    int32_t x = 0, y = 0, w = 0, h = 0; // a label's y is its first line's baseline, h the font ascent
    int32_t kind = kX11DialogButton;
    int32_t result = 0; // what a button hands to the close callback
    // A button's caption or a label's text, owned; a text field edits the caller's buffer instead.
    std::string caption;
    char* buffer = nullptr; // a text field's buffer (the caller's; never copied)
    size_t capacity = 0;    // its size in bytes, terminator included
    int32_t scroll = 0;     // a field's first visible character
    bool highlighted = false;
    bool pressed = false;
    bool dirty = false;
    bool centred = false;
    bool masked = false;
};

struct X11Dialog {
    Display* display = nullptr; // null: no window yet, or the dialogs are disabled (no font)
    unsigned long window = 0;   // the dialog window (an X Window id)
    GC gc = nullptr;
    void* font = nullptr; // the loaded XFontStruct
    int32_t ascent = 0;
    int32_t descent = 0;
    X11DialogControl controls[kX11DialogMaxControls];
    int32_t controlCount = 0;
    X11DialogCallback callback = nullptr;
    X11DialogControl* focused = nullptr; // the text field that takes the keys
    int32_t cursor = 0;                  // the caret's character position in it (its text length)
    bool caretVisible = false;
    int32_t blink = 0;
    bool hasFocus = false;
    bool shown = false;
    bool disabled = false; // no usable font: calls print and answer at once
    int32_t width = 0;
    int32_t height = 0;
};

// The fonts tried in order.
extern const char* const kX11DialogFonts[];
constexpr size_t kX11DialogFontCount = 2;

// Takes the window: fixed size hints of width x height, the first font of fonts that loads, the
// background colour, a graphics context, the window cleared. When no font loads it prints "Failed to
// load debug font: dialogs disabled\n" once and the dialogs stay disabled for the window's life.
void X11Dialog_Init(X11Dialog* dialog, Display* display, unsigned long window, int32_t width, int32_t height,
                    const char* const* fonts = kX11DialogFonts, size_t fontCount = kX11DialogFontCount);
// Frees the graphics context and the font (before the display closes); the window stays.
void X11Dialog_Release(X11Dialog* dialog);
// ShowMessage's dialog (installed while the window's dialog object exists): the modal message box
// with the window's caption as title and the text, returning when it closes.
void X11Dialog_ShowMessage(const char* text);
// Every event of the dialog window.
void X11Dialog_HandleEvent(X11Dialog* dialog, XEvent* event);
// The caret's blink and the redraw of changed controls; each pass of the main loop and of the modal
// pump while the dialog is shown.
void X11Dialog_Step(X11Dialog* dialog);
// True while the window's dialog is shown.
bool X11Dialog_Active();

// Building blocks of the show functions.
// Empties the dialog; a new size becomes the window's size and its fixed size hints.
void X11Dialog_Reset(X11Dialog* dialog, int32_t width, int32_t height);
// A 100 x 40 button centred on (x, y).
void X11Dialog_AddButton(X11Dialog* dialog, const char* caption, int32_t x, int32_t y, int32_t result);
// A field of width w and height 30 at (x, y) on buffer; the first field added takes the focus.
void X11Dialog_AddTextField(X11Dialog* dialog, char* buffer, size_t capacity, int32_t x, int32_t y, int32_t w,
                            bool masked);
void X11Dialog_AddLabel(X11Dialog* dialog, const char* text, int32_t x, int32_t y, bool centred);
// Titles and maps the window; when modal, pumps events until it hides.
void X11Dialog_Show(X11Dialog* dialog, const char* title, X11DialogCallback callback, bool modal);
// Unmaps the window, then calls back with result.
void X11Dialog_Hide(X11Dialog* dialog, int32_t result);

// One drawn line of a label: at (x, baseline of the label + line x line height), length characters
// from start.
struct X11DialogLine {
    int32_t x;
    int32_t line;
    int32_t start;
    int32_t length;
};
// How a label is cut into lines in a dialog of the given width (its x for a label that is not
// centred; textWidth the whole text's pixel width). Line breaks always end a line; a line with none
// is cut after its last space, comma or full stop, else after the full width. Empty lines are not
// listed but still take their place.
std::vector<X11DialogLine> X11Dialog_LayoutLabel(const char* text, int32_t x, int32_t dialogWidth, bool centred,
                                                 int32_t textWidth);
