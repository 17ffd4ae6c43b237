// What the drawing below the shaders asks of the game's shaders, installed at start-up
// (Run_InstallHooks) and again by tests that replaced entries.
#include "Files/Shader/Shader_Asset.h"

#include <cstring>

#include "Files/Animation/SkeletonDraw.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Shader/Shader_Select.h"

// The entries read the selection globals and the shader table when they are called, not now, so
// this can run before a shader has been chosen.
void Shader_InstallDrawingCalls() {
    g_SkeletonShaderCalls = {
        []() -> const ShaderAsset* { return g_PendingShader; },
        [](const ShaderAsset* asset, const char* name) { return Shader_GetUniformIndex(asset, name); }};
    FontShaderCalls font = {};
    // Unlike Shader_Set, this applies even when the asset is already active: the batch is flushed
    // and the matrices go up again.
    font.select = [](ShaderAsset* asset) {
        Shader_SetPending(asset);
        Shader_ApplyPending();
    };
    font.setUniform = [](const char*, int32_t index, int32_t count, const float* values) {
        Shader_SetUniformF(index, count, values);
    };
    font.find = [](const char* name) { return Shader_Find(name); };
    // An index alone may point at a slot that now holds a different shader, so the name has to
    // match too; otherwise null.
    font.getNamed = [](int32_t index, const char* name) -> ShaderAsset* {
        ShaderAsset* asset = Shader_Get(index);
        if (asset == nullptr || asset->name == nullptr || std::strcmp(asset->name, name) != 0) return nullptr;
        return asset;
    };
    font.userShaderSet = [] { return g_PendingShader != nullptr; };
    font.uniformIndex = &Shader_GetUniformIndex;
    // Reads through asset unchecked, so the caller must pass a real shader, not null.
    font.baseTextureStage = [](const ShaderAsset* asset) { return asset->baseTextureStage; };
    Font_InstallShaderCalls(font);
}
