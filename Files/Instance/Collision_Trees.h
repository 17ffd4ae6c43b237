// The collision trees: one R-tree of instance boxes per collision class, kept current lazily. An
// instance that moves or changes its mask is queued on g_CollisionDirtyList (MarkCollisionDirty); the
// queue is drained before any tree is searched (Collision_RefreshDirty), so moving twice in a step
// costs one tree update. Only instances that can matter are in the trees: their object allows
// collisions (0x10) and the instance is solid, its object has Collision events (0x8) or was asked for
// by a collision function (0x20), or a query over all instances ran (g_CollisionTreeHoldsAll); while
// a rollback session runs, managed instances stay out.
//
// Classes: 2 for an instance on a GUI layer (0x4000000), 1 on a UI layer (0x2000000), else 0;
// instances of different classes never find each other. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Instance/RTree.h"

class CInstance;
class QxObjectBase;

using CollisionTree = RTree<CInstance*, float, float, 6, 2>;
constexpr int32_t COLLISION_CLASS_COUNT = 3;
constexpr int32_t COLLISION_TREE_CHUNK_NODES = 1024;

// The trees by class; null until first used (Collision_GetTree) or after Collision_FreeTrees.
extern CollisionTree* g_CollisionTrees[COLLISION_CLASS_COUNT];
// Instances with any of these flags are left out by the rebuild and the queries that honour it
// (COLLISION_SKIP_MASK_INITIAL, plus 0x200000 while managed instances are skipped).
extern uint32_t g_CollisionSkipMask;

// The tree of the class (0 to 2), made on first use.
CollisionTree* Collision_GetTree(int32_t collisionClass);
// The class of an instance from its layer flags.
int32_t Collision_InstanceClass(const CInstance* instance);
// The class of self when it is an instance; else that of the running script's self when that is an
// instance; else 0.
int32_t Collision_ClassOf(QxObjectBase* self);
// The instance's box with min <= max on both axes, as the trees store it.
CollisionTree::Rect Collision_NormalisedBox(const CInstance* instance);

// Recomputes the box (which enters or moves the tree entry) and, when the object has Collision
// events, queues the instance for the next collision pass. For room start, instance creation and the
// saved-game loader.
void Collision_QueueForEvents(CInstance* instance);
// Every instance on g_CollisionDirtyList without an inactive flag gets its box recomputed; the list
// ends empty. Every search starts with it. An instance whose box is recomputed while its tree is being
// searched is queued again, so the next refresh puts it right.
void Collision_RefreshDirty();
// Replaces the three trees by empty ones and, with a current room, enters every active instance
// again (each is marked out of date and queued; those without a skip flag whose object allows
// collisions get their box recomputed now). With clearQueried, every object forgets that a collision
// function asked for it first. Deactivated instances lose their tree flag.
void Collision_RebuildTrees(bool clearQueried = true);
// Empty trees and empty lists: at room end and game end.
void Collision_ResetTrees();
// Destroys the trees (they are made again on first use). For the bulk removal of destroyed
// instances, which rebuilds afterwards.
void Collision_FreeTrees();
// True between a free and the next rebuild.
bool Collision_TreesFreed();
// The search-abort test that queries pass to their searches: never.
bool Collision_SearchCancelled();
// How many times the trees were freed and rebuilt in this process (figures for the debug overlay).
int64_t Collision_FreeCount();
int64_t Collision_RebuildCount();
