// The path resource builtins: scripts query and edit the path table's paths (settings, control
// points, whole-path moves) and add, duplicate, assign, append and delete paths. A path argument is a
// path reference or an index, bounded by the table's slot count except in path_exists (quiet) and
// path_get_name (unbounded); a slot without a path counts as missing. Queries give -1 for a missing
// path (path_get_closed 0), editors do nothing. Registered by the Resource family; main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

void F_PathExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetLength(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetKind(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetClosed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetPrecision(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetNumber(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A point index outside the control points gives 0.
void F_PathGetPointX(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetPointY(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetPointSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// At a fraction 0..1 of the length.
void F_PathGetX(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetY(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathSetKind(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathSetClosed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathSetPrecision(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A path reference to a new empty path.
void F_PathAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The copy's index as a real; a missing path raises "Trying to duplicate non-existing path." and gives 0.
void F_PathDuplicate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Raises "Error assigning a path." when the table refuses.
void F_PathAssign(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A missing destination raises "Appending to non-existing path.", else a missing source "Appending a
// non-existing path."; neither changes anything.
void F_PathAppend(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// 1 or 0; a missing path raises "Trying to delete non-existing path." and gives 0.
void F_PathDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathAddPoint(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathInsertPoint(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathChangePoint(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathDeletePoint(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathClearPoints(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathReverse(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathMirror(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathFlip(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathRotate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathRescale(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathShift(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
