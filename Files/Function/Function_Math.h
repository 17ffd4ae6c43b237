// State of the maths builtins shared with the runtime.
#pragma once

// Tolerance of the runtime's numeric comparisons; math_set_epsilon changes it.
extern double g_MathEpsilon;
