// The runner's handling of X11 events: the dispatch of each event the main loop takes from the
// queue, the modal event pump that the splash and the dialogs run, and the state those events
// write (pointer position, focus). All of it runs on the main thread, which owns the X connection.
#pragma once

#include <cstdint>

// The Xlib types used here, declared as Xlib declares them, so that including this header does not
// bring Xlib's macros (None, Bool, Status, ...) into every file that reads the event state.
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

// What the window code tells the event handling about the window it made. A null display means
// there is no window: nothing is asked of the X server and nothing is swapped.
struct X11EventWindow {
    Display* display;
    // X resource ids (Window and Atom are unsigned long in Xlib); 0 is None.
    unsigned long window;            // the game window, also the GLX drawable
    unsigned long rootWindow;        // root of the game window's screen
    unsigned long wmDeleteWindow;    // "WM_DELETE_WINDOW", the window manager's close request
    unsigned long clipboard;         // "CLIPBOARD", None when the server has none
    unsigned long clipboardProperty; // "MV_CLIPBOARD_TARGET", where converted selections arrive
    int xfixesEventBase;             // -1 without XFixes
    bool doubleBuffered;             // the GLX visual is double-buffered: swap after each frame
    unsigned long dialogWindow = 0;  // the modal dialogs' window: its events go to the dialog
    int randrEventBase = -1;         // -1 without XRandR
};

// Takes a copy of the window's description (the window code calls this once the window exists);
// null forgets the window (when it is destroyed).
void X11Events_SetWindow(const X11EventWindow* window);
// The window in use (every member 0 / None, event base -1, while there is none).
const X11EventWindow& X11Events_GetWindow();

// True while the splash runs, so the modal pump keeps going before the game runs.
extern bool g_bSplashActive;
// True between FocusIn and FocusOut of the game window.
extern bool g_bWindowHasFocus;
// Set when the input focus went to another window: the pause request, which the next frame's
// pause-event update (OS_UpdatePauseEvent) takes with Platform_TakeFocusLost.
extern bool g_bFocusLost;
// The pointer position over the game window (g_MousePosX, g_MousePosY) is input's pending position
// of device 0, written by pointer events. While the mouse is locked it is the centre the pointer was
// last put back at (Platform_WarpPointer) plus the motion the events since then report, so motion
// that crosses a put-back is neither lost nor counted twice.
#include "Files/IO/IO_Main.h"

// The button number input uses for an X button: 1 -> 1, 2 -> 3 (middle), 3 -> 2 (right), 4 and 5
// (the wheel), 8 and 9 (side buttons) as they are; 0 for every other button, which is ignored
// (6 and 7 are the horizontal wheel).
int32_t X11_MapMouseButton(unsigned int xButton);

// Handles one event taken from the queue. The last exposure of a batch (count 0) runs one extra pass
// of frame pacing (a frame) and presents it.
void X11Events_Dispatch(XEvent* event);
// Takes every pending event from the queue and dispatches it; when one of them moved the window to
// another root window, the display mode is measured again afterwards.
void X11Events_DrainQueue();
// Presents the finished frame: swaps the game window's buffers when its visual is double-buffered.
void X11Events_SwapBuffers();

// The modal event pump of the splash and the dialogs. Each pass drains the queue, handing the dialog
// window's events to the dialog and answering only the close request ("Window closed\n", the game
// stops) and exposure (the pointer position is refreshed), steps a shown dialog and swaps the
// buffers; while a dialog is shown it then waits on the connection for at most a frame (16 ms). It
// runs until the dialog hides: false at once when neither the game nor the splash runs; true when it
// stopped because no dialog is active (after one pass when none was) or a fatal error is ending the
// game.
bool Platform_PumpWindowEvents();
