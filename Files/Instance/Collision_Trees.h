// The collision trees as the rooms use them when many instances leave at once: the trees are freed
// first and rebuilt once at the end, so that the removals do not update them one by one. The trees'
// own structure and queries come with the collision system; here are the two calls and their counts.
// Main thread only.
#pragma once

#include <cstdint>

// Frees the trees: until the rebuild, taking an instance out of a tree does nothing.
void Collision_FreeTrees();
// Builds the trees again (every live instance is refreshed on its next collision check).
void Collision_RebuildTrees();
// True between a free and the rebuild.
bool Collision_TreesFreed();
// How many times the trees were freed and rebuilt in this process (figures for the debug overlay).
int64_t Collision_FreeCount();
int64_t Collision_RebuildCount();
