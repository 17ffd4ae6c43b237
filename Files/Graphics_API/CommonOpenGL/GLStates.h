// The render and sampler values that Graphics::ApplyRenderState and Graphics::ApplySamplerState
// keep: what was last sent to OpenGL, and the values the default shaders emulate (alpha test, fog,
// lighting). Main thread only.
#pragma once

#include <cstdint>

// Render-state indices handled here (the render-state manager's numbering).
enum RenderStateIndex : int32_t {
    RS_DEPTH_TEST = 1,
    RS_DEPTH_WRITE = 4,
    RS_ALPHA_TEST = 5,
    RS_SRC_BLEND = 6,
    RS_DEST_BLEND = 7,
    RS_CULL_MODE = 8,
    RS_DEPTH_FUNC = 9,
    RS_ALPHA_REF = 10,
    RS_BLEND_ENABLE = 12,
    RS_FOG_ENABLE = 13,
    RS_FOG_COLOUR = 15,
    RS_FOG_START = 17,
    RS_FOG_END = 18,
    RS_LIGHTING = 21,
    RS_COLOUR_WRITE = 24,
    RS_STENCIL_ENABLE = 25,
    RS_STENCIL_FAIL = 26,
    RS_STENCIL_DEPTH_FAIL = 27,
    RS_STENCIL_PASS = 28,
    RS_STENCIL_FUNC = 29,
    RS_STENCIL_REF = 30,
    RS_STENCIL_READ_MASK = 31,
    RS_STENCIL_WRITE_MASK = 32,
    RS_SRC_BLEND_ALPHA = 34,
    RS_DEST_BLEND_ALPHA = 35,
    RS_BLEND_OP = 36,
    RS_BLEND_OP_ALPHA = 37,
    RS_COUNT = 38,
};

// Sampler-state indices.
enum SamplerStateIndex : int32_t {
    SS_MAG_FILTER = 0,
    SS_MIN_FILTER = 1,
    SS_WRAP_U = 2,
    SS_WRAP_V = 3,
    SS_MIP_FILTER = 4,
    SS_MIN_LOD = 5,
    SS_MAX_LOD = 6,
    SS_LOD_BIAS = 7,
    SS_MAX_ANISOTROPY = 8,
    SS_MIP_MODE = 9,
    SS_COUNT = 10,
};

// Stages that have sampler values (texture stages 0..7 and one more).
constexpr int kSamplerStages = 9;

struct GLRenderValues {
    bool depthTest = false;
    bool alphaTest = false;
    bool fog = false;
    bool lighting = false;
    int32_t alphaRef = 0;
    float fogColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float fogStart = 0.0f;
    float fogEnd = 0.0f;
    // GL enumerants last sent.
    uint32_t srcBlend = 0x0001;      // GL_ONE
    uint32_t destBlend = 0x0000;     // GL_ZERO
    uint32_t srcBlendAlpha = 0x0001; // GL_ONE
    uint32_t destBlendAlpha = 0x0000;
    uint32_t blendOp = 0x8006; // GL_FUNC_ADD
    uint32_t blendOpAlpha = 0x8006;
    uint32_t colourWriteMask = 15;
    uint32_t stencilFunc = 0x0207; // GL_ALWAYS
    uint32_t stencilRef = 0;
    uint32_t stencilReadMask = 0xFFFFFFFF;
    uint32_t stencilFail = 0x1E00; // GL_KEEP
    uint32_t stencilDepthFail = 0x1E00;
    uint32_t stencilPass = 0x1E00;
    uint32_t cullMode = 0;
};

struct GLSamplerValues {
    uint32_t magFilter = 0;
    uint32_t minFilter = 0;
    uint32_t wrapU = 0;
    uint32_t wrapV = 0;
    uint32_t mipFilter = 0;
    float minLod = -1000.0f;
    float maxLod = 1000.0f;
    float lodBias = 0.0f;
    int32_t maxAnisotropy = 1;
};

extern GLRenderValues g_GLRenderValues;
extern GLSamplerValues g_GLSamplerValues[kSamplerStages];
// Incremented by every sampler change; a texture that recorded the current serial needs no work.
extern int32_t g_GLSamplerSerial;

// The mapping tables (value of a state -> GL enumerant).
uint32_t GLMap_BlendFactor(uint32_t value);
uint32_t GLMap_BlendFactorAlpha(uint32_t value);
uint32_t GLMap_BlendEquation(uint32_t value);
uint32_t GLMap_CompareFunc(uint32_t value);
uint32_t GLMap_StencilOp(uint32_t value);
// Minification filter with mipmaps from the mip filter (0..2) and the minification filter (0..2).
uint32_t GLMap_MipMinFilter(uint32_t mipFilter, uint32_t minFilter);

// Applies the current stage's sampler values to the texture bound there (the white texture when
// none), skipping what the texture already has.
void GLTexture_ApplySampler();
