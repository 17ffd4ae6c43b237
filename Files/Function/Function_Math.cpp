#include "Files/Function/Function_Math.h"

double g_MathEpsilon = 0.00001;
