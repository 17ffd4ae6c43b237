// The step's motion phase: every active instance of the current room moves by its speed, after
// friction, gravity and its path have had their say. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/ProfilerMarks.h"

// One motion step over the current room's active list, in list order, passing over instances that
// are deleted, deactivated or waiting to be destroyed: friction and gravity, one step along the path
// (an instance that reaches a path end gets End Of Path, unless it was made during this phase), then
// the move by (hspeed, vspeed). An instance made earlier in the step (in a Step event, say) is moved
// in the same frame. A room with a physics world is left to the world: PhysicsWorld::Update with the
// game speed truncated as room speed and anyInstanceOnPath, nothing else moves, and the answer is true, so
// that the step skips its own collision events. False otherwise, and without a current room. A script
// exception from End Of Path travels on to the caller.
bool Run_MoveInstances(bool anyInstanceOnPath);
