// Commands that scripts give the runner, carried out at the end of the frame.
#pragma once

#include <cstdint>

// Asks for a change to the room at the end of the frame. A room index that names no room ends the game
// ("Unexisting room number: %d"); while the game is ending the change is refused ("Unable to change
// room when exiting the game"). The transition kind is accepted and has no effect: room transitions
// are not drawn.
void Command_RoomGoto(int32_t room, int32_t transitionKind);
