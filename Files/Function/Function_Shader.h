// The shader builtins: selecting a game shader, its uniforms (by the index shader_get_uniform gives)
// and samplers, and the textures bound on the texture stages. Uniform setters first flush the batch
// and apply a pending shader, so a value reaches the program the next draw uses; an index of another
// program, or -1, sets nothing.
#pragma once

// Registers the 18 shader and texture-stage builtins in their fixed order (a builtin's index is its
// place).
void Function_Shader_Register();
