// The motion-planning builtins (mp_*): linear and potential steps and paths, and the grids. Each
// reads and checks its arguments in the order registered; the path-building ones first need the path
// to exist ("Trying to assign to a non-existing path.", then no result). The planners and grids
// behind them are not built yet: every call that gets past its checks raises
// "<builtin> :: <worker> not available yet" (MP_LinearStep, MP_LinearPath, MP_PotentialStep,
// MP_PotentialPath, MP_PotentialSettings, MPGrid_*), never a silent success.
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
