#include "Files/Shader/Shader_Asset.h"

#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"

bool Shader_Load(ShaderAsset* asset) {
    if (asset == nullptr) return false;
    asset->programId = ShaderManager_CreateProgram(asset->vertexSource, asset->fragmentSource, &asset->errorText,
                                                   &asset->fragmentFailed, asset->attributeCount,
                                                   asset->attributeNames);
    return asset->programId != -1;
}

int32_t Shader_GetUniformIndex(const ShaderAsset* asset, const char* name) {
    if (asset == nullptr || name == nullptr) return -1;
    const ShaderProgram* p = ShaderManager_GetProgram(asset->programId);
    if (p == nullptr || p->program == kNoGLObject) return -1;
    GLint location = glGetUniformLocation(p->program, name);
    if (location == -1) return -1;
    for (int32_t i = 0; i < p->uniformCount; ++i)
        if (p->uniformTable[i].location == location) return i;
    return -1;
}

int32_t Shader_GetSamplerIndex(const ShaderAsset* asset, const char* name) {
    if (asset == nullptr || name == nullptr) return -1;
    const ShaderProgram* p = ShaderManager_GetProgram(asset->programId);
    if (p == nullptr) return -1;
    for (int32_t i = 0; i < p->samplerCount; ++i)
        if (std::strcmp(p->samplers[i].name, name) == 0) return p->samplers[i].stage;
    return -1;
}
