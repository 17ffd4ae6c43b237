/*
 * Keeps one pointer per runner-owned slot, null until set, and copies the three out as collector
 * roots while a room is current, with the layer script instance, if there is one, replacing the
 * helper slot's entry.
 */
#include "Files/Room/Room_CollectorRoots.h"

#include "Files/Room/Room.h"

namespace {
QxObjectBase* s_runnerInstances[ROOM_RUNNER_INSTANCE_COUNT] = {nullptr, nullptr, nullptr};
}

void Room_SetRunnerInstance(int32_t kind, QxObjectBase* instance) {
    if (kind < 0 || kind >= ROOM_RUNNER_INSTANCE_COUNT) return;
    s_runnerInstances[kind] = instance;
}

bool Room_GetCollectorRoots(QxObjectBase* instances[3]) {
    static_assert(ROOM_RUNNER_INSTANCE_COUNT == 3, "the collector takes three room roots");
    if (CurrentRoom == nullptr) return false;
    for (int32_t i = 0; i < ROOM_RUNNER_INSTANCE_COUNT; ++i) instances[i] = s_runnerInstances[i];
    if (g_LayerScriptInstance != nullptr) instances[ROOM_RUNNER_LAYER_HELPER] = g_LayerScriptInstance;
    return true;
}
