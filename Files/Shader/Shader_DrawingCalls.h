// What the drawing code below the shaders asks of them, installed once at start-up (Run_InstallHooks)
// and again by tests that replaced entries.
#pragma once

// Fills the skeletons' tint calls (g_SkeletonShaderCalls) with the pending game shader and its
// uniform lookup, and installs the SDF fonts' shader calls (Font_InstallShaderCalls): the table's
// lookups, the pending shader, the switch (pending, then applied) and the uniform setter.
void Shader_InstallDrawingCalls();
