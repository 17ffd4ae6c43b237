// The "3D" builtin family: the gpu builtins, which give scripts the render and sampler states of the
// render state manager, the drawing depth, sprite culling and the scissor (Function_3D_Gpu.cpp);
// the matrix builtins with their 51-entry matrix stack; and the light builtins over the script light
// table (GLLights.h). Setters only change requested state, which the batch applies at its next
// flush. The matrix stack, the light table, the ambient colour and the lighting switch live for the
// process: a game restart keeps them. Main thread only, except that gpu_get_state and gpu_set_state
// hold "DsMutex" while they touch their map.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// Registers the 127 builtins in the family's order and sets the matrix stack's base to identity.
void Function_3D_Register();

// One registration of the family: name, routine and registered argument count (-1: any).
struct Function3DEntry {
    const char* name;
    BuiltinFunction function;
    int32_t argCount;
};
// The gpu builtins in their registration order (they sit between the matrix stack and the lights).
const Function3DEntry* Function_3D_GpuEntries(int32_t* count);
