/*
 * Forwards each call from the rollback glue to the frame loop through one table of function
 * pointers, so the glue needs no direct link to the loop. Every wrapper tests its own entry at
 * each call, which lets a partly filled table work: commands without an entry do nothing, and
 * queries return a neutral answer.
 */
#include "multiplayer/Rollback_RunCalls.h"

RollbackRunCalls g_RollbackRunCalls = {};

void RollbackRun_SetFrame(int64_t frame) {
    if (g_RollbackRunCalls.setRollbackFrame != nullptr) g_RollbackRunCalls.setRollbackFrame(frame);
}

int64_t RollbackRun_GetFrame() {
    return g_RollbackRunCalls.rollbackFrame != nullptr ? g_RollbackRunCalls.rollbackFrame() : 0;
}

void RollbackRun_SwitchRoom(int32_t index) {
    if (g_RollbackRunCalls.switchRoom != nullptr) g_RollbackRunCalls.switchRoom(index);
}

void RollbackRun_RemoveFrameHook() {
    if (g_RollbackRunCalls.removeFrameHook != nullptr) g_RollbackRunCalls.removeFrameHook();
}

// The hook is passed on and not remembered here, so a call made while the entry is null is lost,
// not repeated once the table is filled.
void RollbackRun_InstallFrameHook(void (*hook)(void* context), bool deferredDestroy) {
    if (g_RollbackRunCalls.installFrameHook != nullptr)
        g_RollbackRunCalls.installFrameHook(hook, deferredDestroy);
}

void RollbackRun_FramePrologue() {
    if (g_RollbackRunCalls.framePrologue != nullptr) g_RollbackRunCalls.framePrologue();
}

void RollbackRun_InputAndPause() {
    if (g_RollbackRunCalls.inputAndPause != nullptr) g_RollbackRunCalls.inputAndPause();
}

void RollbackRun_StepFrame() {
    if (g_RollbackRunCalls.stepFrame != nullptr) g_RollbackRunCalls.stepFrame();
}

void RollbackRun_DrawFrame() {
    if (g_RollbackRunCalls.drawFrame != nullptr) g_RollbackRunCalls.drawFrame();
}

void RollbackRun_FrameEpilogue() {
    if (g_RollbackRunCalls.frameEpilogue != nullptr) g_RollbackRunCalls.frameEpilogue();
}

bool RollbackRun_ProcessRoomChange() {
    // A null entry answers false, which callers read as "the game goes on".
    return g_RollbackRunCalls.processRoomChange != nullptr && g_RollbackRunCalls.processRoomChange();
}

int32_t RollbackRun_PendingRoom() {
    // The fallback is -1 because 0 could be taken for a room index.
    return g_RollbackRunCalls.pendingRoom != nullptr ? g_RollbackRunCalls.pendingRoom() : -1;
}

void RollbackRun_CancelRoomChange() {
    if (g_RollbackRunCalls.cancelRoomChange != nullptr) g_RollbackRunCalls.cancelRoomChange();
}

void RollbackRun_PerformEventOnAll(int32_t type, int32_t subtype) {
    if (g_RollbackRunCalls.performEventOnAll != nullptr) g_RollbackRunCalls.performEventOnAll(type, subtype);
}

double RollbackRun_GameSpeedFps() {
    // Without an entry the speed is 0.0, so a caller must check it before dividing by it to get a
    // frame time.
    return g_RollbackRunCalls.gameSpeedFps != nullptr ? g_RollbackRunCalls.gameSpeedFps() : 0.0;
}

void RollbackRun_SetSyncedFrame(int64_t frame) {
    if (g_RollbackRunCalls.setSyncedFrame != nullptr) g_RollbackRunCalls.setSyncedFrame(frame);
}

void RollbackRun_SetManagedCollisionSkip(bool on) {
    if (g_RollbackRunCalls.setManagedCollisionSkip != nullptr) g_RollbackRunCalls.setManagedCollisionSkip(on);
}
