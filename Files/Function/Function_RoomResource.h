// The room resource builtins: scripts inspect and edit the rooms of the room table, the definitions
// a running room is copied from. room_get_info describes a whole room as a struct (properties, views,
// layers with their elements and tile cells, placed instances); the others set a room's size,
// persistence, view ports, view flag and view cameras, and add, duplicate and assign rooms and their
// placed instances. A room argument is a reference or an index, bounded by the table's slot count
// except in room_exists (quiet) and room_get_name (unbounded); an empty slot counts as missing, and
// only views 0..7 exist. Registered by the Resource family; main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

void F_RoomExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomGetName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (room, [views], [instances], [layers], [elements], [tile cells]): each flag true when absent. Lists
// without entries are the real 0; a tile map without cells (width or height 0) gives an empty array.
// A missing room: no result.
void F_RoomGetInfo(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetWidth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetHeight(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetPersistent(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (room, view, visible, x, y, w, h): the view's port and visibility.
void F_RoomSetViewport(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// [visible, x, y, w, h]; five zeros for a missing room or view.
void F_RoomGetViewport(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetViewEnabled(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A room reference to a new empty room.
void F_RoomAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A room reference to the copy (to -1 for a missing room, nothing added). The copy's view cameras
// outlive the ends of the rooms that run from it.
void F_RoomDuplicate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Raises "Error assigning a room." unless both rooms exist.
void F_RoomAssign(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (room, x, y, object): an instance reference to the new placed instance's id (to -1 for a missing
// room); x and y are truncated.
void F_RoomInstanceAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomInstanceClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The view's camera id; -1 for a missing room or view.
void F_RoomGetCamera(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetCamera(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
