// The physics builtins that look into the current room's world: ray casts against chosen instances'
// bodies and debug drawing of the whole world or of self's body. Registered by
// Function_Physics_Register at their places in the family's order.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

namespace function_physics_inspect {

// physics_raycast(x1, y1, x2, y2, targets[, all hits[, max fraction]]): the hits as structs
// ("normalX", "normalY", "hitpointX", "hitpointY", "fraction", "instance"), appended to the result
// (made an array first); no hit writes no result.
void F_Raycast(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// physics_world_draw_debug(flags)
void F_WorldDrawDebug(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// physics_draw_debug(): self's body, nothing without one.
void F_DrawDebug(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

} // namespace function_physics_inspect
