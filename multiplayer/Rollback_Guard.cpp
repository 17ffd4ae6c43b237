/*
 * Keeps one counter and its explanation; the reason's pointer is stored without copying, so the
 * text must stay alive.
 */
#include "multiplayer/Rollback_Guard.h"

int32_t g_RollbackCreationRestriction = 0;

namespace {
const char* s_reason = "No error";
} // namespace

const char* Rollback_GetRestrictionReason() {
    return s_reason;
}

void Rollback_SetRestriction(int32_t counter, const char* reason) {
    g_RollbackCreationRestriction = counter;
    s_reason = reason != nullptr ? reason : "No error";
}
