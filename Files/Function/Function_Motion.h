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
