// The motion-planning builtins (mp_*): linear and potential steps and paths, and the grids. Each
// reads and checks its arguments in the order registered; the path-building ones first need the path
// to exist ("Trying to assign to a non-existing path.", then no result). The steps and paths move
// self, which must be an instance ("<builtin> :: function cannot be called from outside the scope of
// an instance"); they call the planners (Files/Run/Run_Planners.h), the mp_grid_* builtins the grid
// workers (Files/Motion/MotionGrid.h). mp_grid_create refuses counts or cell sizes below 1 and more
// than 2^28 cells with "mp_grid_create :: invalid grid size", answering -1.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

struct MotionPlanningBuiltin {
    const char* name;
    int32_t argCount; // as registered
    BuiltinFunction function;
};

// The 21 builtins in their registration order, mp_linear_step first, mp_grid_to_ds_grid last.
constexpr int32_t kMotionPlanningBuiltinCount = 21;
const MotionPlanningBuiltin* MotionPlanning_Builtins();
