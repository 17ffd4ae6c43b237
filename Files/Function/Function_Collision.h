// The collision builtins: which instances or tile maps meet a point, rectangle, circle, ellipse or
// line, answering with the first hit or with the number of hits written into a ds_list.
#pragma once

#include <cstdint>

class CDS_List;

// Appends the hits a query gathered (instances as ptr values, tile maps as their handles) to the
// ds_list: instances as instance handles (a null instance as the id -1), tile-map handles as they
// are. With ordered, nearest first by the squared distance from (refX, refY) to the instance's
// position or the tile map's position (0 for a null instance or a handle that no longer names a
// tile map of the target room); equal distances keep no particular order.
void Collision_ListToDsList(const CDS_List* hits, CDS_List* dsList, bool ordered, float refX, float refY);

class CInstance;
struct RValue;

// The ten collision builtins. The target (an object, an instance, -3 for all, a tile map, or an array
// of these) is walked in order: array elements that are tile-map handles get the tile-map test, any
// other element goes to the instance worker as an int32; a handle of another type than tile map,
// object or instance raises the builtin's handle error and is then used as a number. notme counts
// only when self is an instance.
// Single forms: the first hit ends the walk; an instance answers as its instance handle, a tile map
// as the handle passed; nothing met gives the instance handle -4.
// List forms: the ds_list is looked up first (a missing one ends the builtin without a result); the
// hits of every element are appended (Collision_ListToDsList) and their number is the result.
// Reference points for ordering: the point; the rectangle's or box's centre; the circle's centre;
// the line's first end.
void F_CollisionPoint(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CollisionPointList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CollisionRectangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CollisionRectangleList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CollisionCircle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CollisionCircleList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CollisionEllipse(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CollisionEllipseList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CollisionLine(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CollisionLineList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// What self placed at (x, y) meets of the target: an array element by element (a tile-map handle
// through Tilemap_InstancePlace with prec on, answering with the element; anything else as an int32
// through Command_InstancePlace, answering with the instance's handle), a tile-map handle, or any
// other value as an int32 (a handle of another type than tile map, object or instance first raises
// "Collision test being called with handle that isn't a tilemap, instance or object %d\n"). The
// first answer as a 64-bit handle value (index low, type high), -1 when nothing is met or self is no
// instance ("current self is not an instance").
int64_t Collision_PlaceTarget(CInstance* self, const RValue* target, float x, float y);

// Gives the instance builtins (instance_position, instance_place, position_meeting and their list
// forms) their tile-map tests: Tilemap_PointPlace, and Tilemap_InstancePlace with prec on.
void Collision_InstallTilemapCalls();
