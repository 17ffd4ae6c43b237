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

    // ---- the rollback frame ----
    // Installs the frame hook in place of the ordinary frame; deferredDestroy also marks the session
    // active, so that destroyed managed instances wait for a synchronised frame.
    void (*installFrameHook)(void (*hook)(void* context), bool deferredDestroy);
    void (*framePrologue)();     // frame time and render states
    void (*inputAndPause)();     // the input update and the pause event
    void (*stepFrame)();         // the whole step of the frame
    void (*drawFrame)();         // the draw
    void (*frameEpilogue)();     // the collection (none while a room change is pending)
    bool (*processRoomChange)(); // applies a pending room change; true: the game is to end
    int32_t (*pendingRoom)();    // the requested room change, -1 when none
    void (*cancelRoomChange)();
    // Runs the event on every active instance of the room that has one.
    void (*performEventOnAll)(int32_t type, int32_t subtype);
    double (*gameSpeedFps)(); // frames per second the game runs at
};
extern RollbackRunCalls g_RollbackRunCalls;

// The calls above, each skipped when its entry is null.
void RollbackRun_SetFrame(int64_t frame);
int64_t RollbackRun_GetFrame();
void RollbackRun_SwitchRoom(int32_t index);
void RollbackRun_RemoveFrameHook();

// The frame entries above; each does nothing (or answers none, -1, 0 frames per second) when null.
void RollbackRun_InstallFrameHook(void (*hook)(void* context), bool deferredDestroy);
void RollbackRun_FramePrologue();
void RollbackRun_InputAndPause();
void RollbackRun_StepFrame();
void RollbackRun_DrawFrame();
void RollbackRun_FrameEpilogue();
bool RollbackRun_ProcessRoomChange();
int32_t RollbackRun_PendingRoom();
void RollbackRun_CancelRoomChange();
void RollbackRun_PerformEventOnAll(int32_t type, int32_t subtype);
double RollbackRun_GameSpeedFps();
void RollbackRun_SetSyncedFrame(int64_t frame);
void RollbackRun_SetManagedCollisionSkip(bool on);
