#include "Files/Instance/Collision_Trees.h"

namespace {
bool s_freed = false;
int64_t s_frees = 0;
int64_t s_rebuilds = 0;
} // namespace

void Collision_FreeTrees() {
    s_freed = true;
    ++s_frees;
}

void Collision_RebuildTrees() {
    s_freed = false;
    ++s_rebuilds;
}

bool Collision_TreesFreed() {
    return s_freed;
}

int64_t Collision_FreeCount() {
    return s_frees;
}

int64_t Collision_RebuildCount() {
    return s_rebuilds;
}
