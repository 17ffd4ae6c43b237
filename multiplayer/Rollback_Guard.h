// The rollback session's restriction on creating managed instances: while the counter is above 0
// (draw and destroy events before the rollback start event) a managed instance may not be made, and
// the reason says why. Main thread only.
#pragma once

#include <cstdint>

// Above 0 while managed instances may not be made; 0 at start.
extern int32_t g_RollbackCreationRestriction;
// Why, appended to the refusal ("No error" at start).
const char* Rollback_GetRestrictionReason();
// Sets the counter and the reason (a literal; null puts back "No error").
void Rollback_SetRestriction(int32_t counter, const char* reason);
