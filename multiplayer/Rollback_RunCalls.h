// What the rollback glue needs of the frame loop and the run commands above it: the session's frame
// numbers, the room switch a loaded state may ask for, the managed-instance collision skip, and taking
// the rollback frame out again when a game is left. Run_InstallHooks fills it; a null entry means that
// part is not installed, and the glue goes on without it (no frame stored, frame 0, no room switch).
#pragma once

#include <cstdint>

struct RollbackRunCalls {
    void (*setRollbackFrame)(int64_t frame); // the frame the session is running
    int64_t (*rollbackFrame)();
    void (*setSyncedFrame)(int64_t frame); // the last frame every player agreed on
    // Ends the current room and starts the room of that index ("Room switch from %s to %s").
    void (*switchRoom)(int32_t index);
    // Managed instances leave the collision trees while a session runs (true) and come back (false).
    void (*setManagedCollisionSkip)(bool on);
    // Removes the rollback frame hook and clears the deferred-destroy flag of managed instances.
    void (*removeFrameHook)();
};
extern RollbackRunCalls g_RollbackRunCalls;

// The calls above, each skipped when its entry is null.
void RollbackRun_SetFrame(int64_t frame);
int64_t RollbackRun_GetFrame();
void RollbackRun_SwitchRoom(int32_t index);
void RollbackRun_RemoveFrameHook();
