// What the drawing code below the shaders asks of them, installed once at start-up (Run_InstallHooks)
// and again by tests that replaced entries.
#pragma once

// Fills the skeletons' tint calls (g_SkeletonShaderCalls) with the pending game shader and its
// uniform lookup.
void Shader_InstallDrawingCalls();
