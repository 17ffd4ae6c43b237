#include "Files/Shader/Shader_Select.h"

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"

int32_t g_CurrentShader = -1;

bool Shader_Set(int32_t shaderIndex) {
    // No game shader table exists yet: there is no program an index could select.
    (void)shaderIndex;
    return false;
}

void Shader_Reset() {
    if (g_GraphicsDevice.deviceReady) Graphics::FlushBatch();
    g_CurrentShader = -1;
    ShaderManager_SetPending(-1);
}
