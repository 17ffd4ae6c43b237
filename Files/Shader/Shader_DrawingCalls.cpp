#include "Files/Shader/Shader_DrawingCalls.h"

#include "Files/Animation/SkeletonDraw.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Shader/Shader_Select.h"

void Shader_InstallDrawingCalls() {
    g_SkeletonShaderCalls = {[]() -> const ShaderAsset* { return g_PendingShader; },
                             [](const ShaderAsset* asset, const char* name) {
                                 return Shader_GetUniformIndex(asset, name);
                             }};
}
