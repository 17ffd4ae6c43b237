// Turning render and sampler states into OpenGL calls, and the per-texture sampler record that
// lets a bind skip every glTexParameter call when nothing changed.
#include <algorithm>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"

GLRenderValues g_GLRenderValues;
// One record per stage, holding the states' own values; they become GL constants only when
// GLTexture_ApplySampler sends them.
GLSamplerValues g_GLSamplerValues[kSamplerStages];
// One counter serves all stages. Each texture remembers the count it was last brought up to date
// with, so a change at any stage makes every texture compare its values again.
int32_t g_GLSamplerSerial = 0;

namespace {

// Indexed by the blend state's value: 5 and 6, the manager's defaults, give source alpha and one
// minus source alpha.
constexpr uint32_t kBlendFactors[18] = {
    GL_ZERO,                // unused value 0
    GL_ZERO,                // 1
    GL_ONE,                 // 2
    GL_SRC_COLOR,           // 3
    GL_ONE_MINUS_SRC_COLOR, // 4
    GL_SRC_ALPHA,           // 5
    GL_ONE_MINUS_SRC_ALPHA, // 6
    GL_DST_ALPHA,           // 7
    GL_ONE_MINUS_DST_ALPHA, // 8
    GL_DST_COLOR,           // 9
    GL_ONE_MINUS_DST_COLOR, // 10
    GL_SRC_ALPHA_SATURATE,  // 11
    GL_ZERO,
    GL_ZERO,
    GL_ZERO,
    GL_ZERO,
    GL_ZERO,
    GL_ZERO, // 12..17
};

// Colour factors replaced by their alpha counterparts.
constexpr uint32_t kBlendFactorsAlpha[18] = {
    GL_ZERO,
    GL_ZERO,
    GL_ONE,
    GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA,
    GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA,
    GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA,
    GL_SRC_ALPHA_SATURATE,
    GL_ZERO,
    GL_ZERO,
    GL_ZERO,
    GL_ZERO,
    GL_ZERO,
    GL_ZERO,
};

// Value 1 is the reversed subtraction (destination minus source) and value 2 the plain one, so the
// order here matters.
constexpr uint32_t kBlendEquations[5] = {GL_FUNC_ADD, GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_SUBTRACT, GL_MIN,
                                         GL_MAX};

// The saturating GL operations serve both the saturating and the wrapping kinds.
constexpr uint32_t kStencilOps[9] = {GL_KEEP, GL_KEEP,   GL_ZERO, GL_REPLACE, GL_INCR,
                                     GL_DECR, GL_INVERT, GL_INCR, GL_DECR};

// Float states travel as raw bits in a 32-bit word: 0x3F800000 comes back as 1.0 and 0x41800000 as
// 16.0. Copying the bytes avoids the undefined behaviour of reading through a cast pointer.
float BitsToFloat(uint32_t v) {
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// GL takes all four factors in one call, so a change to one sends the other three again from the
// record.
void SendBlendFunc() {
    const GLRenderValues& r = g_GLRenderValues;
    glBlendFuncSeparate(r.srcBlend, r.destBlend, r.srcBlendAlpha, r.destBlendAlpha);
}

void SendStencilOp() {
    const GLRenderValues& r = g_GLRenderValues;
    glStencilOp(r.stencilFail, r.stencilDepthFail, r.stencilPass);
}

// Function, reference and mask also share one GL call, which is why each is recorded before
// sending.
void SendStencilFunc() {
    const GLRenderValues& r = g_GLRenderValues;
    glStencilFunc(r.stencilFunc, static_cast<GLint>(r.stencilRef), r.stencilReadMask);
}

void SetEnabled(GLenum cap, bool on) {
    if (on) {
        glEnable(cap);
    } else {
        glDisable(cap);
    }
}

} // namespace

// Values past the table give GL_ZERO, the same as its unused entries.
uint32_t GLMap_BlendFactor(uint32_t value) {
    return value < 18 ? kBlendFactors[value] : GL_ZERO;
}

// Value 3 gives source alpha here where GLMap_BlendFactor gives source colour; 9 likewise gives
// destination alpha.
uint32_t GLMap_BlendFactorAlpha(uint32_t value) {
    return value < 18 ? kBlendFactorsAlpha[value] : GL_ZERO;
}

uint32_t GLMap_BlendEquation(uint32_t value) {
    return value <= 4 ? kBlendEquations[value] : GL_FUNC_ADD;
}

// GL numbers its comparisons consecutively from GL_NEVER (0x0200), so value 4 gives 0x0200 - 1 + 4
// = 0x0203, GL_LEQUAL. Value 8, 0 and anything larger give GL_ALWAYS.
uint32_t GLMap_CompareFunc(uint32_t value) {
    return value >= 1 && value <= 7 ? GL_NEVER - 1 + value : GL_ALWAYS;
}

// Values 4 and 7 both give GL_INCR, 5 and 8 both GL_DECR; anything outside 1 to 8 keeps the
// stencil value.
uint32_t GLMap_StencilOp(uint32_t value) {
    return value >= 1 && value <= 8 ? kStencilOps[value] : GL_KEEP;
}

// The mip filter picks between the nearest level and a blend of two, the min filter does the same
// for texels within a level. Any non-zero value counts as linear, so 1 and 1 give
// GL_LINEAR_MIPMAP_LINEAR.
uint32_t GLMap_MipMinFilter(uint32_t mipFilter, uint32_t minFilter) {
    if (mipFilter == 0) return minFilter == 0 ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
    return minFilter == 0 ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
}

// Does not flush the batch itself. Values that share a GL call with others, or that only shaders
// use, are kept in g_GLRenderValues; the rest go straight to GL.
void Graphics::ApplyRenderState(int state, uint32_t v) {
    GLRenderValues& r = g_GLRenderValues;
    switch (state) {
    case RS_DEPTH_TEST:
        r.depthTest = v != 0;
        SetEnabled(GL_DEPTH_TEST, r.depthTest);
        break;
    case RS_DEPTH_WRITE:
        // The depth mask also governs glClear: with writes off, a depth clear has no effect.
        glDepthMask(v != 0 ? GL_TRUE : GL_FALSE);
        break;
    case RS_ALPHA_TEST:
        r.alphaTest = v != 0;
        break;
    case RS_SRC_BLEND:
        r.srcBlend = GLMap_BlendFactor(v);
        SendBlendFunc();
        break;
    case RS_DEST_BLEND:
        r.destBlend = GLMap_BlendFactor(v);
        SendBlendFunc();
        break;
    case RS_CULL_MODE: {
        // The untranslated value is kept so that a projection change can run this case again.
        r.cullMode = v;
        if (v == 1 || v == 2) {
            // The back buffer is drawn with y flipped, which turns the winding around.
            bool backBuffer = GLFramebuffer_GetOrientation() == 1;
            // Value 1 gives counter-clockwise front faces on the back buffer and clockwise ones on
            // a render target; value 2 gives the opposite in both cases.
            bool ccw = (v == 1) == backBuffer;
            glEnable(GL_CULL_FACE);
            glFrontFace(ccw ? GL_CCW : GL_CW);
        } else {
            glDisable(GL_CULL_FACE);
        }
        break;
    }
    case RS_DEPTH_FUNC:
        glDepthFunc(GLMap_CompareFunc(v));
        break;
    case RS_ALPHA_REF:
        r.alphaRef = static_cast<int32_t>(v);
        break;
    case RS_BLEND_ENABLE:
        SetEnabled(GL_BLEND, v != 0);
        break;
    case RS_FOG_ENABLE:
        r.fog = v != 0;
        break;
    case RS_FOG_COLOUR:
        // Red sits in the lowest byte: 0x000080FF becomes red 1.0, green about 0.502 and blue 0.
        // The top byte is ignored and alpha is fixed at 1.
        r.fogColour[0] = static_cast<float>(v & 0xFF) * (1.0f / 255.0f);
        r.fogColour[1] = static_cast<float>((v >> 8) & 0xFF) * (1.0f / 255.0f);
        r.fogColour[2] = static_cast<float>((v >> 16) & 0xFF) * (1.0f / 255.0f);
        r.fogColour[3] = 1.0f;
        break;
    case RS_FOG_START:
        r.fogStart = BitsToFloat(v);
        break;
    case RS_FOG_END:
        r.fogEnd = BitsToFloat(v);
        break;
    case RS_LIGHTING:
        r.lighting = v != 0;
        break;
    case RS_COLOUR_WRITE:
        r.colourWriteMask = v;
        // Bits 0 to 3 are red, green, blue and alpha: 15 writes everything, 7 leaves alpha
        // untouched. Colour clears obey this mask too.
        glColorMask((v & 1) != 0, (v & 2) != 0, (v & 4) != 0, (v & 8) != 0);
        break;
    case RS_STENCIL_ENABLE:
        SetEnabled(GL_STENCIL_TEST, v != 0);
        break;
    case RS_STENCIL_FAIL:
        r.stencilFail = GLMap_StencilOp(v);
        SendStencilOp();
        break;
    case RS_STENCIL_DEPTH_FAIL:
        r.stencilDepthFail = GLMap_StencilOp(v);
        SendStencilOp();
        break;
    case RS_STENCIL_PASS:
        r.stencilPass = GLMap_StencilOp(v);
        SendStencilOp();
        break;
    case RS_STENCIL_FUNC:
        r.stencilFunc = GLMap_CompareFunc(v);
        SendStencilFunc();
        break;
    case RS_STENCIL_REF:
        r.stencilRef = v;
        SendStencilFunc();
        break;
    case RS_STENCIL_READ_MASK:
        r.stencilReadMask = v;
        SendStencilFunc();
        break;
    case RS_STENCIL_WRITE_MASK:
        // Limits stencil clears as well as stencil operations.
        glStencilMask(v);
        break;
    case RS_SRC_BLEND_ALPHA:
        r.srcBlendAlpha = GLMap_BlendFactorAlpha(v);
        SendBlendFunc();
        break;
    case RS_DEST_BLEND_ALPHA:
        r.destBlendAlpha = GLMap_BlendFactorAlpha(v);
        SendBlendFunc();
        break;
    case RS_BLEND_OP:
        // Both equations go out in one call, so the alpha equation is sent again unchanged.
        r.blendOp = GLMap_BlendEquation(v);
        glBlendEquationSeparate(r.blendOp, r.blendOpAlpha);
        break;
    case RS_BLEND_OP_ALPHA:
        r.blendOpAlpha = GLMap_BlendEquation(v);
        glBlendEquationSeparate(r.blendOp, r.blendOpAlpha);
        break;
    // Forcing all states sends the reserved numbers too, so those without a case must pass without
    // effect.
    default:
        break;
    }
}

// Records the value, moves the serial on and, if the stage has a texture, sends the change at
// once. Other textures catch up the next time GLTexture_ApplySampler runs for them.
void Graphics::ApplySamplerState(int stage, int state, uint32_t v) {
    if (stage < 0 || stage >= kSamplerStages) return;
    GLSamplerValues& s = g_GLSamplerValues[stage];
    switch (state) {
    case SS_MAG_FILTER:
        s.magFilter = v;
        break;
    case SS_MIN_FILTER:
        s.minFilter = v;
        break;
    case SS_WRAP_U:
        s.wrapU = v;
        break;
    case SS_WRAP_V:
        s.wrapV = v;
        break;
    case SS_MIP_FILTER:
        s.mipFilter = v;
        break;
    case SS_MIN_LOD:
        s.minLod = BitsToFloat(v);
        break;
    case SS_MAX_LOD:
        s.maxLod = BitsToFloat(v);
        break;
    case SS_LOD_BIAS:
        s.lodBias = BitsToFloat(v);
        break;
    case SS_MAX_ANISOTROPY:
        s.maxAnisotropy = static_cast<int32_t>(v);
        break;
    default:
        break; // the mip mode is kept by the render-state manager
    }
    // -1 marks a texture that never had sampler values, so the serial skips it when it wraps.
    g_GLSamplerSerial = static_cast<int32_t>(static_cast<uint32_t>(g_GLSamplerSerial) + 1u);
    // The addition above is unsigned because signed overflow is undefined.
    if (g_GLSamplerSerial == -1) g_GLSamplerSerial = 0;
    // Selecting the stage comes first because GLTexture_ApplySampler works on the current stage
    // and GL changes the texture bound to the active unit.
    GLTexture_SelectStage(stage);
    if (stage < kTextureStages && g_TextureStages.texture[stage] != nullptr) GLTexture_ApplySampler();
}

// Brings the current stage's texture, or the white one in its place, in line with that stage's
// values. The texture must already be bound, as glTexParameter acts on the binding. Only
// parameters that differ from the texture's own record are sent.
void GLTexture_ApplySampler() {
    int stage = g_TextureStages.current;
    if (stage < 0 || stage >= kTextureStages) return;
    GLTexture* x = g_TextureStages.texture[stage];
    if (x == nullptr) x = g_GraphicsDevice.whiteTexture;
    if (x == nullptr || x->appliedSamplerSerial == g_GLSamplerSerial) return;
    const GLSamplerValues& s = g_GLSamplerValues[stage];
    const GLCapabilities& caps = g_GLCapabilities;
    // A texture marked this way gets its parameters sent even where the record matches.
    bool force = x->forceReapply != 0;

    int32_t mag = s.magFilter == 1 ? GL_LINEAR : GL_NEAREST;
    if (force || x->appliedMagFilter != mag) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
        x->appliedMagFilter = mag;
    }

    // A texture without its mip levels is incomplete under a mipmap filter and would not sample
    // properly, so it takes the plain filters further down.
    bool mipmapped = (x->flags & GLTEX_HAS_MIPS) != 0 && x != g_GraphicsDevice.whiteTexture;
    if (mipmapped) {
        int32_t min = static_cast<int32_t>(GLMap_MipMinFilter(s.mipFilter, s.minFilter));
        if (force || x->appliedMinFilter != min) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
            x->appliedMinFilter = min;
        }
        x->appliedMipFilter = static_cast<int32_t>(s.mipFilter);
        // The capability checks keep parameters the driver does not know from raising GL errors.
        if (caps.lodBias && (force || x->appliedLodBias != s.lodBias)) {
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, s.lodBias);
            x->appliedLodBias = s.lodBias;
        }
        if (caps.anisotropy) {
            // Only mip filter 2 uses anisotropy: a request of 16 on a driver limited to 8 sends 8,
            // while mip filter 1 sends 1, which turns it off.
            int32_t aniso = s.mipFilter == 2 ? std::min(s.maxAnisotropy, caps.maxAnisotropy) : 1;
            if (force || x->appliedAnisotropy != aniso) {
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(aniso));
                x->appliedAnisotropy = aniso;
            }
        }
        if (caps.minMaxLod) {
            if (force || x->appliedMinLod != s.minLod) {
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, s.minLod);
                x->appliedMinLod = s.minLod;
            }
            if (force || x->appliedMaxLod != s.maxLod) {
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, s.maxLod);
                x->appliedMaxLod = s.maxLod;
            }
        }
    } else {
        int32_t min = s.minFilter == 1 ? GL_LINEAR : GL_NEAREST;
        if (force || x->appliedMinFilter != min) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
            x->appliedMinFilter = min;
        }
    }

    // Only 1 clamps to the edge; any other value repeats the texture.
    int32_t wrapS = s.wrapU == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    if (force || x->appliedWrapU != wrapS) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
        x->appliedWrapU = wrapS;
    }
    int32_t wrapT = s.wrapV == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    if (force || x->appliedWrapV != wrapT) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
        x->appliedWrapV = wrapT;
    }
    // Both marks are updated last, once every parameter has been dealt with, so the next call can
    // return early until a sampler value changes.
    x->forceReapply = 0;
    x->appliedSamplerSerial = g_GLSamplerSerial;
}
