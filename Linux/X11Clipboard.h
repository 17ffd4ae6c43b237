// The X11 CLIPBOARD selection: the text this runner offers to other programs while it owns the
// selection, and the text it last received from the selection's owner. Main thread only.
#pragma once

typedef union _XEvent XEvent;

// The largest text taken from another program's selection, in bytes; a longer one is not taken.
constexpr long kClipboardReceiveMax = 1 << 20;

// The clipboard text: what was set here or last received; null when there is none.
const char* Clipboard_GetText();
// Keeps a copy of text (null forgets it) as the clipboard text and makes the game window the
// owner of CLIPBOARD (the worker of clipboard_set_text).
void Clipboard_SetText(const char* text);
// Makes the game window the owner of CLIPBOARD; nothing without a window or the atom.
void Platform_ClipboardTakeOwnership();
// True while the game window owns CLIPBOARD.
bool Clipboard_IsOwner();
// Asks the server to convert CLIPBOARD to UTF-8 text into the transfer property of the game
// window; the text arrives as a SelectionNotify. Nothing unless both clipboard atoms exist.
void Clipboard_RequestText();
// Forgets the clipboard text and ownership (a new window starts without them).
void Clipboard_Reset();

// Another client asks for the selection: answers TARGETS (TARGETS and UTF8_STRING) and
// UTF8_STRING (the text) while this window owns CLIPBOARD and a property was named; anything else
// is refused ("Unsupported clipboard format %s requested\n" for an unknown target).
void Clipboard_OnSelectionRequest(XEvent* event);
// A conversion asked for by Clipboard_RequestText arrived: UTF8_STRING is taken as it is, STRING
// (Latin-1) converted to UTF-8; an INCR transfer prints "Data too large and INCR mechanism not
// implemented\n"; other types and texts over kClipboardReceiveMax bytes are dropped.
void Clipboard_OnSelectionNotify(XEvent* event);
// Another client took CLIPBOARD.
void Clipboard_OnSelectionClear();
// The XFixes report that CLIPBOARD changed owner: unless this window owns it, the kept text is
// stale, so it is forgotten and the new owner's text requested.
void Clipboard_OnOwnerChange(XEvent* event);
