// The collision pass of the step: every instance queued for Collision events searches its collision
// tree with its box; the hits between objects joined by a Collision event become pairs; each pair is
// tested precisely, solid instances are put back where they were, and the Collision event runs on both
// instances. Main thread only.
#pragma once

#include <cstdint>

class CInstance;

// The number of the current collision pass; it grows by one at the end of every pass's search.
extern int32_t g_CollisionPass;

// The pass (the frame's collision phase).
void Collision_ProcessEvents();
// The tree-search callback of the pass: found against the querying instance (context). Records the
// pair {querying, found} when either object has a Collision event with the other's object, unless found
// is the querying instance itself, is inactive, or searched in this pass already. Always true.
bool Collision_PairCallback(CInstance* found, void* querying);
// The pairs the current pass recorded, in the order found (for the debug overlay and tests).
int32_t Collision_PairCount();
