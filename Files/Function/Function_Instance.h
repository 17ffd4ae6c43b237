// The instance builtins: finding, counting, creating, copying, changing, destroying, deactivating and
// activating instances, and the queries at a point or a place. Each reads its arguments, turns them
// into a target (-1 self, -2 other, -3 all, -4 noone, an object index, an instance id; an instance or
// object reference gives its index) and calls the run commands (Files/Run/Run_Commands.h). Instance
// results are instance references, noone the reference with index -4. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class QxObjectBase;
struct RValue;

// What the place and position builtins test against a tile map reference. The tile-map collision code
// installs them; while a test is null a tile map is never hit.
struct InstanceTilemapCalls {
    // Whether a tile covers the point.
    bool (*pointPlace)(int32_t tilemap, float x, float y);
    // Whether self's mask, standing at (x, y), meets a tile.
    bool (*instancePlace)(int32_t tilemap, CInstance* self, float x, float y);
};
extern InstanceTilemapCalls g_InstanceTilemapCalls;

// Every live instance of the target (the instance iterator) is destroyed through Instance_Destroy, with
// or without its Destroy event, forced or not (the rollback and layer code force).
void Instance_DestroyTarget(CInstance* self, CInstance* other, int32_t target, bool runDestroyEvent, bool force);

// The activation caches: the live instances of the room (and those being activated), and the
// deactivated ones. Each is rebuilt when its change notice is set or when a callback is given, which is
// called on each instance before it is added.
using InstanceCacheCallback = void (*)(CInstance* instance, void* context);
const std::vector<CInstance*>& Instance_ActiveCache(InstanceCacheCallback callback, void* context);
const std::vector<CInstance*>& Instance_InactiveCache(InstanceCacheCallback callback, void* context);

// The entries compiled game code calls with its own arguments, registered nowhere: instance_destroy
// (no argument: self with its Destroy event; one: the target; two: the target and whether the event
// runs) and instance_change, each as the builtin does it.
void Direct_instance_destroy(CInstance* self, CInstance* other, int32_t argc, RValue* const* args);
void Direct_instance_change(CInstance* self, int32_t objectIndex, bool performEvents);
// Whether an instance of the target (-1 self and -2 other by their ids) has a mask containing the point
// (precise test, self included), found in the caller's collision tree or by a walk, as the target's
// search mode chooses.
bool Instance_PointMeeting(CInstance* self, CInstance* other, int32_t target, float x, float y);
// Sets self's sprite to the first argument, refusing a sprite that does not exist (registered by no
// family).
void F_InstanceSetSpriteChecked(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers the instance builtins (the instance group of the Game family, in its order).
void Function_Instance_Register();

void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstancePosition(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstancePositionList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceNearest(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceFurthest(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstancePlace(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstancePlaceList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceCreateDepth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceCreateLayer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceChange(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PositionEmpty(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PositionMeeting(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PositionDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PositionChange(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceIdGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceDeactivateAll(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceDeactivateObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceDeactivateRegion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceActivateAll(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceActivateObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_InstanceActivateRegion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
