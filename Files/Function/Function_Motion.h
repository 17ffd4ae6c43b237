// The motion builtins of the calling instance (self): wrapping, direction and speed, distances and
// paths. Each needs self to be an instance; otherwise it raises an error and does nothing more
// (path_start and path_end with their own scope messages, the others with
// "<builtin>() must be called in an instance context").
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// hor, vert, margin: with the current room's width w, when hor is true and x < -margin x becomes
// x + w + 2 margin, then when x > w + margin x becomes x - w - 2 margin; vert likewise for y with the
// height. Changes go through SetPosition; nothing without a room.
void F_MoveWrap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// direction, speed: SetDirection, then SetSpeed.
void F_MotionSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// direction, speed: AddMotion.
void F_MotionAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// x, y: the distance from the point to self's bounding box (0 inside), the box brought up to date.
void F_DistanceToPoint(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// obj: the smallest box-to-box distance between self and the target's instances (deleted,
// deactivated and waiting ones skipped; self itself counts as 1000000); 1000000 when there is none.
void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// path, speed, endaction, absolute: outside an instance "path_start :: function cannot be called from
// outside the scope of an instance"; the path is a bounded path reference (its error, nothing more);
// StartPath with scale 1, orientation 0 and relative = not absolute.
void F_PathStart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Outside an instance "path_end :: function cannot be called from outside the scope of an instance";
// StartPath with path -1, speed 0.
void F_PathEnd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- Place tests and moves through the run commands (Function_Motion_Place.cpp) ----

// hsnap, vsnap: up to 100 random free positions tried (Command_PlaceFree) inside the room, the mask's
// box kept inside when self has a sprite or mask; a snap above 0 rounds that axis down to a multiple
// of it. Signed arithmetic: an origin left of or above the box gives a negative lower bound, and a
// span of 0 keeps the axis at its lower bound. Nothing without a room, and nothing after 100 misses.
void F_MoveRandom(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// x, y: Command_PlaceFree.
void F_PlaceFree(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// x, y [, obj]: with exactly 3 arguments nothing of the target met (Collision_PlaceTarget, tile maps
// included); otherwise Command_PlaceEmpty against all instances.
void F_PlaceEmpty(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// x, y, obj: a real obj of -1 (-2) becomes self's (other's) id, written back; 1 when
// Collision_PlaceTarget meets something.
void F_PlaceMeeting(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// hsnap, vsnap: 0 when a snap above 0 leaves x (or y) 0.001 or more off its nearest multiple (ties to
// even), else 1 (double precision).
void F_PlaceSnapped(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MoveSnap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MoveTowardsPoint(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MoveContactSolid(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MoveContactAll(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MoveOutsideSolid(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MoveOutsideAll(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MoveBounceSolid(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MoveBounceAll(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// dx, dy, obj [, iterations = 4, slide x = 0, slide y = 0, max x move = -1, max y move = -1]: moves
// self up to (dx, dy) in steps, sliding round what it meets (45 degrees and further each try, or
// along the slide vector), never further than a max move >= 0 from the start. The result is an array
// of the distinct handles met, in the order first met; empty when self starts inside the target, the
// move is below the runtime's epsilon, iterations <= 0, or obj is -4. Self that is no instance:
// "Error:: move_and_collide::current self is not an instance" and no result.
void F_MoveAndCollide(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
