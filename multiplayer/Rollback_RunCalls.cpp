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
