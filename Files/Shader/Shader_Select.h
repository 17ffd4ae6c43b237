// The game shader that drawing uses: shader_set makes a game shader's program the pending one (it
// becomes current at the next batch flush), shader_reset goes back to the default programs. The
// game's shaders are not read from the game data yet, so no index names one. Main thread only.
#pragma once

#include <cstdint>

// The index of the game shader last set, -1 for the default programs.
extern int32_t g_CurrentShader;
// False, nothing changed, when the index names no game shader; otherwise the batch is flushed and
// that shader's program becomes pending.
bool Shader_Set(int32_t shaderIndex);
// The batch is flushed and the default programs become pending again.
void Shader_Reset();
