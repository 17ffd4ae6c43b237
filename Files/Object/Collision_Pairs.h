// The objects that take part in Collision events, marked when the game starts. Main thread only.
#pragma once

// For every object in index order and every Collision entry of its event map (own, inherited or
// expanded): the object, and the object the entry names when it exists, get flag 0x8 (their
// instances are then queued for Collision events). Run by ObjectLists_Init.
void Collision_CreatePairs();
// Forgets what Collision_CreatePairs collected (the flags stay). Run by ObjectLists_Free.
void Collision_FreePairs();
