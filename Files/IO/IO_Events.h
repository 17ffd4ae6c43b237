// The keyboard and mouse events that the step raises from this frame's input state (IO_Input.h), on
// every instance of the objects that have them. Each run takes one event pass number for all the
// events it raises: an instance made by one of them gets none of the later ones in that step, and
// instances flagged deleted, deactivated or waiting to be destroyed get none. Main thread only.
#pragma once

#include <cstdint>

// What the input events (and the Async events of asynchronous results) reach in the runtime above
// them: the event pass that raises one event (type, subtype) on every instance the pass numbered
// `pass` takes (Run_RaiseEventInPass). The runner installs it at start-up (IOEventCalls_InstallRuntime,
// Files/Run/Run_Hooks.h); while it is null no such event is raised, as in a runner without objects.
struct IOEventCalls {
    void (*raiseEventInPass)(int64_t pass, int32_t type, int32_t subtype);
};
extern IOEventCalls g_IOEventCalls;

// For key codes 8 to 255 in increasing order: Keyboard (type 5) while the key is held or went down,
// Key Press (9) when it went down, then Key Release (10) when it went up. Then Keyboard, Key Press
// and Key Release once each with subtype 1 ("any key") when some key 8 to 255 raised that kind of
// event (or the any-key flags say so), else with subtype 0 ("no key"). Codes 0 to 7 raise nothing,
// even when held. A script exception travels on to the caller.
void IO_RunKeyboardEvents();

// The global mouse events of device 0 (type 6), whichever instance the pointer is over: for the
// left, right and middle buttons in this order the press events (53, 54, 55), then the button events
// of the buttons held or pressed (50, 51, 52), then the release events (56, 57, 58); then wheel up
// (60) and wheel down (61). The side buttons raise nothing. The events of the instance under the
// pointer, mouse enter and leave, and gestures are not raised yet: they need the instances' point
// test. A script exception travels on to the caller.
void IO_RunMouseEvents();
