// A game shader asset as the program layer reads it: the GLSL sources it compiles, the slot that
// receives the compiler's or linker's message, the fragment-failed flag, the vertex attribute names
// and the linked program. The shader table and its chunk loader fill these records. Main thread
// only.
#pragma once

#include <cstdint>

struct ShaderAsset {
    const char* vertexSource = nullptr;   // GLSL; not owned
    const char* fragmentSource = nullptr; // GLSL; not owned
    // The driver's message after a failed build (memory manager, owned by the asset); null while
    // the shader is good.
    char* errorText = nullptr;
    uint8_t fragmentFailed = 0; // 1 when the fragment stage failed to compile
    int32_t attributeCount = 0;
    const char* const* attributeNames = nullptr; // attributeCount names in record order; not owned
    int32_t programId = -1;                      // -1 until linked or after a failure
};

// Compiles and links the asset's sources (with its attribute names) and stores the program id, -1
// on failure, when the message is in errorText (an earlier message is freed first). True when it
// linked.
bool Shader_Load(ShaderAsset* asset);
// The index in the asset program's uniform table of the uniform called name, or -1 (no program,
// or a name the program does not use).
int32_t Shader_GetUniformIndex(const ShaderAsset* asset, const char* name);
// The texture stage of the asset program's 2D sampler called name, or -1.
int32_t Shader_GetSamplerIndex(const ShaderAsset* asset, const char* name);
