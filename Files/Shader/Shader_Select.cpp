#include "Files/Shader/Shader_Select.h"

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLLights.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Value/Error.h"

ShaderAsset* g_ActiveShader = nullptr;
ShaderAsset* g_PendingShader = nullptr;
bool g_ShaderChangePending = false;

void Shader_SetPending(ShaderAsset* asset) {
    if (asset == g_PendingShader) return;
    g_ShaderChangePending = asset != g_ActiveShader;
    g_PendingShader = asset;
}

bool Shader_Set(int32_t index) {
    if (index != -1 && (index < 0 || index >= g_ShaderCount)) {
        QxError("Illegal shader handle");
        return false;
    }
    Shader_SetPending(Shader_Get(index));
    if (g_ShaderChangePending) Shader_ApplyPending();
    return true;
}

void Shader_ApplyPending() {
    Graphics::FlushBatch();
    g_ShaderChangePending = false;
    g_ActiveShader = g_PendingShader;
    ShaderAsset* asset = g_ActiveShader;
    ShaderManager_SetPending(asset != nullptr ? asset->programId : -1);
    // The program is made current before anything is sent, so the uploads below reach it.
    ShaderManager_ApplyPending();
    if (asset == nullptr) {
        g_BaseTextureStage = 0;
        return;
    }
    g_BaseTextureStage = asset->baseTextureStage;
    Shader_SetUniformMatrixArray(asset->uniforms[SHADER_UNIFORM_MATRICES], MATRIX_COUNT,
                                 &g_GraphicsDevice.matrices[0][0]);
    // A shader that reads none of the light uniforms (most 2D ones, every filter that only samples
    // its surface) has nothing to receive: the lights are not gathered for it. With the program
    // just made current no flush is pending, so skipping the refused uploads changes nothing.
    const int32_t* u = asset->uniforms;
    if (u[SHADER_UNIFORM_AMBIENT_COLOUR] >= 0 || u[SHADER_UNIFORM_LIGHTS_DIRECTION] >= 0 ||
        u[SHADER_UNIFORM_LIGHTS_COLOUR] >= 0 || u[SHADER_UNIFORM_LIGHTS_POSRANGE] >= 0 ||
        u[SHADER_UNIFORM_LIGHTING_ENABLED] >= 0)
        Shader_UploadLights();
}

void Shader_Reset() {
    Graphics::FlushBatch();
    Shader_SetPending(nullptr);
    if (g_ShaderChangePending) Shader_ApplyPending();
}

void Shader_UploadLights() {
    const ShaderAsset* asset = g_ActiveShader;
    if (asset == nullptr) return;
    const LightTable& l = g_Lights;
    // Directional and point entries carry the same values: the shader tells them apart by the
    // fourth component (0 for a direction).
    float placed[kLightSlots][4];
    for (int32_t i = 0; i < kLightSlots; ++i) {
        for (int32_t c = 0; c < 3; ++c) placed[i][c] = l.position[i][c];
        placed[i][3] = l.position[i][3] * l.range[i];
    }
    float ambient[4];
    for (int32_t c = 0; c < 4; ++c) ambient[c] = float((g_LightAmbientWord >> (8 * c)) & 0xFF) / 255.0f;
    Shader_SetUniformFArray(asset->uniforms[SHADER_UNIFORM_AMBIENT_COLOUR], 4, ambient);
    Shader_SetUniformFArray(asset->uniforms[SHADER_UNIFORM_LIGHTS_DIRECTION], kLightSlots * 4, &placed[0][0]);
    Shader_SetUniformFArray(asset->uniforms[SHADER_UNIFORM_LIGHTS_COLOUR], kLightSlots * 4, &l.colour[0][0]);
    Shader_SetUniformFArray(asset->uniforms[SHADER_UNIFORM_LIGHTS_POSRANGE], kLightSlots * 4, &placed[0][0]);
    const double enabled = g_LightingSwitch ? 1.0 : 0.0;
    Shader_SetUniformI(asset->uniforms[SHADER_UNIFORM_LIGHTING_ENABLED], 1, &enabled);
}

void Shader_SetTextureStage(int32_t stage, int64_t value) {
    if (stage < 0 || stage >= kTextureStages) return;
    Graphics::FlushBatch();
    const int32_t index = GR_Texture_IndexOfValue(value);
    Graphics::SetTexture(stage, index >= 0 ? GR_Texture_GetNative(index) : nullptr);
}

void Shader_ForgetSelection() {
    g_ActiveShader = nullptr;
    g_PendingShader = nullptr;
    g_ShaderChangePending = false;
    ShaderManager_SetPending(-1);
    g_BaseTextureStage = 0;
}

void Shader_InstallSelectCalls() {
    g_ShaderSelectCalls = {[] { return g_PendingShader; },
                           [](ShaderAsset* shader) {
                               Shader_SetPending(shader);
                               if (g_ShaderChangePending) Shader_ApplyPending();
                           }};
}
