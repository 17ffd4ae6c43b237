// Giving pooled objects back while the main thread has time to spare.
#pragma once

#include <cstdint>

// Deletes pooled objects from the per-kind free lists, list after list, until the budget
// (microseconds) is used: the clock is read only after every eighth object, so trimming stops within
// eight objects of running out of time; the rest of an interrupted list stays pooled. Returns the
// budget left, not below 0. Main thread, collector thread idle.
int64_t ObjectPool_Trim(int64_t budgetMicros);
