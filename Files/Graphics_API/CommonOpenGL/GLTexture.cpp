#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Platform/MemoryManager.h"

TextureStageState g_TextureStages;

namespace {

GLTexture* s_textures = nullptr; // every record, newest first

constexpr int32_t kBytesPerPixel[17] = {1, 1, 1, 1, 1, 1, 4, 1, 4, 2, 4, 2, 1, 2, 8, 16, 4};

bool IsPow2(int32_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

void MarkCurrentStageDisturbed() {
    int s = g_TextureStages.current;
    if (s >= 0 && s < kTextureStages) g_TextureStages.disturbed[s] = true;
}

// Binding -1 is a mistake of the caller; it is reported with the call site and not sent.
void BindFramebuffer(int32_t name, const char* file, int line) {
    if (name == -1) {
        g_MainConsole->Output("File: %s\n, Line: %d\n\n", file, line);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(name));
}
#define QX_BIND_FRAMEBUFFER(name) BindFramebuffer((name), __FILE__, __LINE__)

GLuint GenAndBindTexture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    MarkCurrentStageDisturbed();
    return name;
}

// Builds and uploads each mip level of w x h RGBA8 pixels, halving until both sides are 1.
void UploadSoftwareMips(GLTexture* t, const uint8_t* pixels, int32_t w, int32_t h) {
    const uint8_t* src = pixels;
    uint8_t* owned = nullptr;
    int level = 0;
    while (w > 1 || h > 1) {
        int32_t nw = w > 1 ? w / 2 : 1;
        int32_t nh = h > 1 ? h / 2 : 1;
        uint8_t* dst = static_cast<uint8_t*>(QX_MALLOC(static_cast<size_t>(nw) * nh * 4));
        for (int32_t y = 0; y < nh; ++y) {
            for (int32_t x = 0; x < nw; ++x) {
                int32_t sx = w > 1 ? x * 2 : x;
                int32_t sy = h > 1 ? y * 2 : y;
                const uint8_t* a = src + (static_cast<size_t>(sy) * w + sx) * 4;
                const uint8_t* b = w > 1 ? a + 4 : a;
                const uint8_t* c = h > 1 ? a + static_cast<size_t>(w) * 4 : a;
                const uint8_t* d = h > 1 ? b + static_cast<size_t>(w) * 4 : b;
                uint8_t* o = dst + (static_cast<size_t>(y) * nw + x) * 4;
                int count = (w > 1 ? 2 : 1) * (h > 1 ? 2 : 1);
                for (int ch = 0; ch < 4; ++ch) {
                    int sum =
                        count == 4 ? a[ch] + b[ch] + c[ch] + d[ch] : (w > 1 ? a[ch] + b[ch] : a[ch] + c[ch]);
                    o[ch] = static_cast<uint8_t>(sum / count);
                }
            }
        }
        ++level;
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, dst);
        if (owned != nullptr) QX_FREE(owned);
        owned = dst;
        src = dst;
        w = nw;
        h = nh;
    }
    if (owned != nullptr) QX_FREE(owned);
    t->flags |= GLTEX_HAS_MIPS;
}

bool WantsMips(const GLTexture* t, int32_t mipMode) {
    return mipMode == 1 || (mipMode == 2 && (t->flags & GLTEX_MIPS_WANTED) != 0);
}

void ForgetOnStages(const GLTexture* t) {
    for (int s = 0; s < kTextureStages; ++s) {
        if (g_TextureStages.texture[s] == t) {
            g_TextureStages.texture[s] = nullptr;
            g_TextureStages.disturbed[s] = true;
        }
    }
    g_TextureStages.disturbed[0] = true;
}

void DeleteGLObjects(GLTexture* t) {
    if (t->texture != -1) {
        GLuint name = static_cast<GLuint>(t->texture);
        glDeleteTextures(1, &name);
        t->texture = -1;
    }
    if (t->framebuffer != -1) {
        GLuint name = static_cast<GLuint>(t->framebuffer);
        glDeleteFramebuffers(1, &name);
        t->framebuffer = -1;
    }
    if (t->depthBuffer != -1) {
        GLuint name = static_cast<GLuint>(t->depthBuffer);
        glDeleteRenderbuffers(1, &name);
        t->depthBuffer = -1;
    }
    if (t->stencilBuffer != -1) {
        GLuint name = static_cast<GLuint>(t->stencilBuffer);
        glDeleteRenderbuffers(1, &name);
        t->stencilBuffer = -1;
    }
}

void Unlink(GLTexture* t) {
    for (GLTexture** p = &s_textures; *p != nullptr; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            return;
        }
    }
}

} // namespace

int32_t GLTexture_BytesPerPixel(int32_t format) {
    return format >= 0 && format <= 16 ? kBytesPerPixel[format] : 1;
}

bool GLTexture_GetFormatTriple(int32_t format, int32_t* internalFormat, int32_t* glFormat, int32_t* type) {
    const GLCapabilities& c = g_GLCapabilities;
    int32_t i = 0, f = 0, ty = 0;
    constexpr int32_t kHalfFloatOES = 0x8D61;
    switch (format) {
    case 6:
        i = GL_RGBA8;
        f = GL_RGBA;
        ty = GL_UNSIGNED_BYTE;
        break;
    case 9:
        if (!(c.halfFloat4 && c.halfFloat12)) return false;
        i = c.sizedHalfFormats ? GL_R16F : GL_RED;
        f = GL_RED;
        ty = c.sizedHalfFormats ? GL_HALF_FLOAT : kHalfFloatOES;
        break;
    case 10:
        if (!(c.float4 && c.float12)) return false;
        i = c.sizedFloatFormats ? GL_R32F : GL_RED;
        f = GL_RED;
        ty = GL_FLOAT;
        break;
    case 11:
        i = GL_RGBA4;
        f = GL_RGBA;
        ty = GL_UNSIGNED_SHORT_4_4_4_4;
        break;
    case 12:
        if (!c.norm8x12) return false;
        i = c.sizedNorm8Formats ? GL_R8 : GL_RED;
        f = GL_RED;
        ty = GL_UNSIGNED_BYTE;
        break;
    case 13:
        if (!c.norm8x12) return false;
        i = c.sizedNorm8Formats ? GL_RG8 : GL_RG;
        f = GL_RG;
        ty = GL_UNSIGNED_BYTE;
        break;
    case 14:
        if (!c.halfFloat4) return false;
        i = c.sizedHalfFormats ? GL_RGBA16F : GL_RGBA;
        f = GL_RGBA;
        ty = c.sizedHalfFormats ? GL_HALF_FLOAT : kHalfFloatOES;
        break;
    case 15:
        if (!c.float4) return false;
        i = c.sizedFloatFormats ? GL_RGBA32F : GL_RGBA;
        f = GL_RGBA;
        ty = GL_FLOAT;
        break;
    default:
        if (format <= 15) return false;
        i = GL_RGBA8;
        f = GL_RGBA;
        ty = GL_UNSIGNED_BYTE;
        break;
    }
    *internalFormat = i;
    *glFormat = f;
    *type = ty;
    return true;
}

int32_t GLTexture_GetMaxSize() {
    return g_GLCapabilities.maxTextureSize;
}

void GLTexture_SelectStage(int stage) {
    if (stage == g_TextureStages.current) return;
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + stage));
    g_TextureStages.current = stage;
}

GLTexture* Graphics::AllocTexture(int32_t width, int32_t height, int32_t levels, uint32_t flags,
                                  int32_t format) {
    if ((flags & GLALLOC_DEPTH) != 0 && (flags & GLALLOC_RECORD_ONLY) == 0) return nullptr;
    if (width < 0 || height < 0) return nullptr;
    GLTexture* t = new GLTexture();
    t->format = format;
    t->next = s_textures;
    s_textures = t;
    if (width == 0 || height == 0) return t;

    if (!g_GLCapabilities.npot) {
        if (width > g_GLCapabilities.maxTextureSize) width = g_GLCapabilities.maxTextureSize;
        if (height > g_GLCapabilities.maxTextureSize) height = g_GLCapabilities.maxTextureSize;
    }
    t->width = width;
    t->height = height;
    t->levels = levels;
    GLTexture_BindCurrent();
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    bool hasTriple = GLTexture_GetFormatTriple(format, &internalFormat, &glFormat, &type);

    if ((flags & GLALLOC_RECORD_ONLY) != 0) return t;

    if ((flags & GLALLOC_COLOUR_TARGET) != 0) {
        // A render target that GL refuses (no format, or a size beyond the driver's limit) is no
        // texture at all: the caller learns it from the null result.
        while (glGetError() != GL_NO_ERROR) {
        }
        // Sizes beyond the driver's limit are refused here: not every driver survives being asked.
        int32_t maxSize = g_GLCapabilities.maxTextureSize;
        if (!hasTriple || width > maxSize || height > maxSize) {
            GLTexture_Free(t);
            return nullptr;
        }
        t->texture = static_cast<int32_t>(GenAndBindTexture());
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, glFormat, type, nullptr);
        if (glGetError() != GL_NO_ERROR) {
            GLTexture_Free(t);
            return nullptr;
        }
        if (!IsPow2(width) || !IsPow2(height)) t->flags |= GLTEX_NOT_POW2;
        CreateTexture(t, width, height);
        return t;
    }

    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * GLTexture_BytesPerPixel(format);
    t->pixels = static_cast<uint8_t*>(QX_MALLOC(bytes));
    return t;
}

void CreateTexture(GLTexture* t, int32_t width, int32_t height) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t->texture));
    MarkCurrentStageDisturbed();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    t->framebuffer = static_cast<int32_t>(fb);
    QX_BIND_FRAMEBUFFER(t->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           static_cast<GLuint>(t->texture), 0);
    glViewport(0, 0, width, height);
    glScissor(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    const GLTargetState& target = g_GLTarget;
    Graphics::SetViewport(target.viewport[0], target.viewport[1], target.viewport[2], target.viewport[3]);
    Graphics::SetScissor(target.scissor[0], target.scissor[1], target.scissor[2], target.scissor[3]);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        g_MainConsole->Output("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", status, status);
    }
    QX_BIND_FRAMEBUFFER(target.framebuffer);
}

bool Graphics::CopySurface(GLTexture* t, int32_t w, int32_t h, const void* pixels, uint32_t byteCount,
                           int32_t format) {
    if (t == nullptr || t->width == 0 || t->height == 0 || w <= 0 || h <= 0) return true;
    if (format != t->format) {
        g_MainConsole->Output(
            "Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    int32_t rows = h < t->height ? h : t->height;
    int32_t cols = w < t->width ? w : t->width;
    size_t b = static_cast<size_t>(GLTexture_BytesPerPixel(format));
    if (pixels == nullptr || byteCount < static_cast<size_t>(w) * rows * b) {
        g_MainConsole->Output(
            "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    if (t->pixels == nullptr) {
        t->pixels = static_cast<uint8_t*>(QX_MALLOC(static_cast<size_t>(t->width) * t->height * b));
    }
    if (rows < t->height || cols < t->width) {
        std::memset(t->pixels, 0, static_cast<size_t>(t->width) * t->height * b);
    }
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(t->pixels + static_cast<size_t>(y) * t->width * b, src + static_cast<size_t>(y) * w * b,
                    static_cast<size_t>(cols) * b);
    }
    if (t->texture == -1) GLTexture_Upload(t, false, 0);
    return true;
}

void GLTexture_Upload(GLTexture* t, bool bindWhiteFirst, int32_t mipMode) {
    if (bindWhiteFirst) GLTexture_BindCurrent();
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    if (!GLTexture_GetFormatTriple(t->format, &internalFormat, &glFormat, &type)) return;
    bool mips = WantsMips(t, mipMode);

    t->texture = static_cast<int32_t>(GenAndBindTexture());
    if (t->pixels != nullptr) {
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, t->width, t->height, 0, glFormat, type, t->pixels);
        if (t->format == GLFORMAT_RGBA8) {
            t->flags |= GLTEX_RGBA8_UPLOAD;
            if (mips) UploadSoftwareMips(t, t->pixels, t->width, t->height);
        }
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, t->width, t->height, 0, glFormat, type, nullptr);
        CreateTexture(t, t->width, t->height);
    }
    t->flags |= GLTEX_GPU_PRESENT;
    if (!IsPow2(t->width) || !IsPow2(t->height)) t->flags |= GLTEX_NOT_POW2;
    t->forceReapply = 1;
    t->appliedSamplerSerial = -1;
}

void GLTexture_ReleaseGPU(GLTexture* t) {
    if (t == nullptr) return;
    t->flags &= ~(GLTEX_GPU_PRESENT | GLTEX_HAS_MIPS);
    if (t->texture != -1) ForgetOnStages(t);
    DeleteGLObjects(t);
    t->forceReapply = 1;
    t->appliedSamplerSerial = -1;
}

void GLTexture_Free(GLTexture* t) {
    if (t == nullptr) return;
    // No restore may bind a freed texture.
    g_RenderStateManager.ForgetTexture(t);
    ForgetOnStages(t);
    t->flags &= ~GLTEX_GPU_PRESENT;
    DeleteGLObjects(t);
    if (t->pixels != nullptr) QX_FREE(t->pixels);
    t->pixels = nullptr;
    if (g_GraphicsDevice.whiteTexture == t) g_GraphicsDevice.whiteTexture = nullptr;
    if (g_GraphicsDevice.screenTexture == t) g_GraphicsDevice.screenTexture = nullptr;
    Unlink(t);
    delete t;
}

void Graphics::SetTexture(int stage, GLTexture* t) {
    // Every request is recorded, so a saved level restores what was asked for.
    g_RenderStateManager.SetTextureRecord(stage, t);
    if (stage < 0 || stage >= kTextureStages) return;
    GLTexture* white = g_GraphicsDevice.whiteTexture;
    GLTexture* want = t != nullptr ? t : white;
    if (want != nullptr && g_TextureStages.texture[stage] == want && want->texture != -1 &&
        !g_TextureStages.disturbed[stage]) {
        return;
    }
    if (!g_GraphicsDevice.deviceReady || want == nullptr) return;
    GLTexture_SelectStage(stage);
    // Mip-mode changes re-upload with the render-state manager; here a texture is uploaded once.
    if (want->texture == -1) {
        GLTexture_ReleaseGPU(want);
        GLTexture_Upload(want, want != white, 0);
    }
    ++DebugOverlay_TextureSwaps;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(want->texture));
    g_TextureStages.texture[stage] = want;
    g_TextureStages.disturbed[stage] = false;
    GLTexture_ApplySampler();
}

void GLTexture_BindCurrent() {
    int stage = g_TextureStages.current;
    if (stage >= 0 && stage < kTextureStages) Graphics::SetTexture(stage, nullptr);
}

void GLTexture_CreateWhite() {
    if (g_GraphicsDevice.whiteTexture != nullptr) return;
    GLTexture* t = Graphics::AllocTexture(16, 16, 1, 0, GLFORMAT_RGBA8);
    uint8_t white[16 * 16 * 4];
    std::memset(white, 0xFF, sizeof white);
    g_GraphicsDevice.whiteTexture = t;
    Graphics::CopySurface(t, 16, 16, white, sizeof white, GLFORMAT_RGBA8);
}
