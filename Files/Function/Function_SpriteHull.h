// sprite_get_convex_hull: the convex polygon around the opaque pixels of a bitmap sprite's first
// frame, optionally reduced to a number of corners; and ref_create, which makes debug references
// (Files/Debug/DbgRef.h) to a variable of an instance or struct or to a part of what another debug
// reference names. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Value/RValue.h"

class CBitmap32;
class CInstance;

struct HullPoint {
    float x;
    float y;
    float angle; // only while sorting
};

// The hull of the opaque pixels (alpha byte not 0) of bitmap inside the box (inclusive pixel
// coordinates), clipped to the bitmap first so that a box larger than the bitmap reads nothing outside
// it. The first point is the rightmost opaque pixel of the lowest row that has one; points on a
// straight line between two hull points are dropped. With maxPoints above 0 the hull is then reduced
// to that many points by merging the shortest edge at its midpoint, one edge at a time. Empty when no
// pixel is opaque.
std::vector<HullPoint> SpriteHull_Compute(const CBitmap32& bitmap, float left, float top, float right,
                                          float bottom, int32_t maxPoints);

// sprite [, max points]: x0, y0, x1, y1, ... of frame 0's hull inside the sprite's bounding box; an
// empty array without a sprite, a frame bitmap or an opaque pixel. Any other argument count raises
// "sprite_get_convex_hull takes 1 or 2 parameters, called with %d\n".
void F_SpriteGetConvexHull(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// target, name or id [, index]: a new debug reference (type dbgref). A reference of a type other than
// instance, object or dbgref as target raises "argument 0 invalid handle, expecting dbgref got %s";
// a target naming no struct or live instance raises "Unable to create a ref".
void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers ref_create in its place.
void Function_SpriteHull_RegisterReferences();
