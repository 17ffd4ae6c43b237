/*
 * Keeps the renderer's texture records in one linked list, turns their sources (encoded data, a
 * CPU pixel copy or pixels from the caller) into GL textures, and binds them to texture stages. A
 * record made from encoded data only has its header read; decoding waits until SetTexture or a
 * Prepare call finds an upload is needed and runs ReleaseGPU, then Upload. ReleaseGPU keeps the
 * sources so a texture can be rebuilt, while Free ends the record. g_TextureStages mirrors GL's
 * bindings, so code that binds directly must mark the stage disturbed. The white texture stands in
 * for null and for failed uploads.
 */
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/GameImage.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/ByteOrder.h"

// Mirrors GL's own state: the record each texture unit shows, the active unit, and a disturbed
// mark for units whose real binding may differ from the mirror. It has to change together with
// each glActiveTexture and glBindTexture call, or SetTexture would judge by a stale picture.
TextureStageState g_TextureStages;

namespace {

GLTexture* s_textures = nullptr; // every record, newest first

// Indexed by format kind, so the valid indices are 0 to 16. The sizes have to agree with the GL
// format and type that GLTexture_GetFormatTriple gives for the same kind, because buffers are
// allocated with one and read by GL with the other. Kind 15, for example, is four 4-byte floats,
// 16 bytes.
constexpr int32_t kBytesPerPixel[17] = {1, 1, 1, 1, 1, 1, 4, 1, 4, 2, 4, 2, 1, 2, 8, 16, 4};

// A power of two has a single bit set, so v & (v - 1) clears it to zero: 8 & 7 is 0, while 12 & 11
// is 8. Zero and negative sizes answer false.
bool IsPow2(int32_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

// Called after a direct glBindTexture, which changes the active unit without touching the record
// stored for it. The mark is cleared again when SetTexture binds a record on that stage.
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
// A macro rather than a plain call so that __FILE__ and __LINE__ name the place that asked for the
// bind, not the helper itself.
#define QX_BIND_FRAMEBUFFER(name) BindFramebuffer((name), __FILE__, __LINE__)

// The new name stays bound to the active unit, so the glTexImage2D and glTexParameteri calls that
// follow in the callers act on it. The caller owns the name and must store it in a record, from
// which DeleteGLObjects later frees it.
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
    // Each side halves on its own, rounding down and stopping at 1, so 5 x 3 gives 2 x 1 and then
    // 1 x 1. The last column or row of an odd side does not enter the average. A 1 x 1 image makes
    // no further level.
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
                // Along a side of 1 there is no neighbour, so the pointers above collapse onto
                // each other and only two texels are averaged. For a 4 x 1 source, values 10 and
                // 21 give 31 / 2 = 15; the division rounds down.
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
        // The buffer of the level before can go only now, because it was the source this level was
        // averaged from. glTexImage2D has already copied the pixels it was given, so the new
        // buffer is needed just as the next source.
        if (owned != nullptr) QX_FREE(owned);
        owned = dst;
        src = dst;
        w = nw;
        h = nh;
    }
    if (owned != nullptr) QX_FREE(owned);
    // Set even when the image was 1 x 1 and no level was added, so that GLTexture_NeedsUpload does
    // not ask for the same mips again on the next bind.
    t->flags |= GLTEX_HAS_MIPS;
}

// Mode 1 asks for mips on every texture, mode 2 only on those flagged GLTEX_MIPS_WANTED, and other
// values on none. GLTexture_NeedsUpload reads the modes the same way; the two must stay in step,
// or a texture would be uploaded again at each bind.
bool WantsMips(const GLTexture* t, int32_t mipMode) {
    return mipMode == 1 || (mipMode == 2 && (t->flags & GLTEX_MIPS_WANTED) != 0);
}

// Must run before a record is deleted or loses its GL name, so that no stage keeps a pointer to it
// or passes for showing it. Stage 0 is marked disturbed even when it held another texture, which
// costs at most one extra bind.
void ForgetOnStages(const GLTexture* t) {
    for (int s = 0; s < kTextureStages; ++s) {
        if (g_TextureStages.texture[s] == t) {
            g_TextureStages.texture[s] = nullptr;
            g_TextureStages.disturbed[s] = true;
        }
    }
    g_TextureStages.disturbed[0] = true;
}

// Frees whatever GL objects the record has and sets each name back to -1, the value for no object.
// A second call therefore does nothing, and the -1 texture is what makes GLTexture_NeedsUpload ask
// for a new upload.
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

// Walks the links themselves rather than the records, so removing the head needs no special case:
// p then points at s_textures. A record that is not in the list leaves it unchanged.
void Unlink(GLTexture* t) {
    for (GLTexture** p = &s_textures; *p != nullptr; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            return;
        }
    }
}

} // namespace

// The range test keeps the table index within its 17 entries; a kind outside them counts as 1
// byte.
int32_t GLTexture_BytesPerPixel(int32_t format) {
    return format >= 0 && format <= 16 ? kBytesPerPixel[format] : 1;
}

// Picks the internal format, pixel format and component type that glTexImage2D needs for a format
// kind. The outputs are written only on success, so on false the caller's values stay as they
// were. Kinds that need a driver capability answer false when it is absent.
bool GLTexture_GetFormatTriple(int32_t format, int32_t* internalFormat, int32_t* glFormat, int32_t* type) {
    const GLCapabilities& c = g_GLCapabilities;
    int32_t i = 0, f = 0, ty = 0;
    // OpenGL ES 2 names the half-float type through an extension whose value differs from
    // GL_HALF_FLOAT in later versions. It goes with the unsized internal formats, since ES 2 wants
    // the internal format to equal the pixel format.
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
        // Reached by the kinds without a case: those up to 15 have no GL format and fail, while 16
        // and above are treated as RGBA8.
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

// Skips glActiveTexture when the stage is already active. The stage is not range-checked here;
// SetTexture does that before calling.
void GLTexture_SelectStage(int stage) {
    if (stage == g_TextureStages.current) return;
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + stage));
    g_TextureStages.current = stage;
}

// Makes a record and, depending on the flags, its storage. Record-only stops after the size and
// format; depth makes a depth texture or renderbuffers; a colour target makes an empty GL texture
// with a framebuffer; with none of these the record gets a zeroed CPU buffer and no GL texture
// yet. Null comes back for a negative side or a colour target GL refuses. The record joins the
// list first, so the failure paths can hand it to GLTexture::Free.
GLTexture* Graphics::AllocTexture(int32_t width, int32_t height, int32_t levels, uint32_t flags,
                                  int32_t format) {
    if (width < 0 || height < 0) return nullptr;
    GLTexture* t = new GLTexture();
    t->format = format;
    t->next = s_textures;
    s_textures = t;
    // An empty size still yields a record, without storage. Encoded data or pixels from the caller
    // can give it a size later.
    if (width == 0 || height == 0) return t;

    // Every context has non-power-of-two textures, so the limit is what bounds a side. Colour
    // targets beyond it are refused below (not every driver survives being asked).
    int32_t maxSize = g_GLCapabilities.maxTextureSize;
    // The record-only and depth flags win over the colour-target flag, in the same order as the
    // branches below. Only sizes that are not colour targets are clamped: with a limit of 4096, a
    // 5000 x 100 texture becomes 4096 x 100.
    bool colourTarget =
        (flags & (GLALLOC_RECORD_ONLY | GLALLOC_DEPTH)) == 0 && (flags & GLALLOC_COLOUR_TARGET) != 0;
    if (!colourTarget) {
        if (width > maxSize) width = maxSize;
        if (height > maxSize) height = maxSize;
    }
    t->width = width;
    t->height = height;
    t->levels = levels;
    GLTexture_BindCurrent();
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    bool hasTriple = GLTexture_GetFormatTriple(format, &internalFormat, &glFormat, &type);

    if ((flags & GLALLOC_RECORD_ONLY) != 0) return t;

    if ((flags & GLALLOC_DEPTH) != 0) {
        t->flags |= GLTEX_HAS_DEPTH;
        const GLCapabilities& caps = g_GLCapabilities;
        // A depth texture is preferred, packed with stencil when the driver has that. Without
        // either capability the depth goes into a renderbuffer and t->texture stays -1. The null
        // pixel pointer reserves storage with undefined contents.
        if (caps.depthTexture || caps.packedDepthStencil) {
            t->texture = static_cast<int32_t>(GenAndBindTexture());
            if (caps.packedDepthStencil) {
                glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                             GL_UNSIGNED_INT_24_8, nullptr);
            } else {
                glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT,
                             GL_UNSIGNED_INT, nullptr);
            }
            glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
        } else {
            GLuint rb = 0;
            glGenRenderbuffers(1, &rb);
            glBindRenderbuffer(GL_RENDERBUFFER, rb);
            glRenderbufferStorage(GL_RENDERBUFFER, caps.depth24 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16,
                                  width, height);
            t->depthBuffer = static_cast<int32_t>(rb);
        }
        // Packed storage already holds the stencil, so a separate stencil renderbuffer is made
        // only when the depth is not packed and the driver offers one.
        if (!caps.packedDepthStencil && caps.separateStencil8) {
            GLuint rb = 0;
            glGenRenderbuffers(1, &rb);
            glBindRenderbuffer(GL_RENDERBUFFER, rb);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, width, height);
            t->stencilBuffer = static_cast<int32_t>(rb);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        return t;
    }

    if ((flags & GLALLOC_COLOUR_TARGET) != 0) {
        // A render target that GL refuses (no format, or a size beyond the driver's limit) is no
        // texture at all: the caller learns it from the null result.
        while (glGetError() != GL_NO_ERROR) {
        }
        if (!hasTriple || width > maxSize || height > maxSize) {
            GLTexture::Free(t);
            return nullptr;
        }
        t->texture = static_cast<int32_t>(GenAndBindTexture());
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, glFormat, type, nullptr);
        if (glGetError() != GL_NO_ERROR) {
            GLTexture::Free(t);
            return nullptr;
        }
        if (!IsPow2(width) || !IsPow2(height)) t->flags |= GLTEX_NOT_POW2;
        // Adds the framebuffer and clears the target, so it starts as transparent black rather
        // than with undefined contents.
        CreateTexture(t, width, height);
        return t;
    }

    // Cleared: an upload before anything was copied in must not send whatever the heap held.
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * GLTexture_BytesPerPixel(format);
    t->pixels = static_cast<uint8_t*>(QX_MALLOC(bytes));
    std::memset(t->pixels, 0, bytes);
    return t;
}

namespace {
// A render target draws like the window: with depth and a stencil, without which text frames,
// sequence clip masks and vector clip layers drawn into a surface (the application surface above
// all) would not clip. The packed buffer is kept as the target's depth renderbuffer, so it goes
// with the target's GPU side and is made again, at the new size, with the framebuffer. A driver
// whose framebuffer is incomplete with it gets the target without one, logged once a device.
void AttachDepthStencil(GLTexture* t, int32_t width, int32_t height) {
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Attaches to the framebuffer bound at this moment, so the caller must have bound the target's
    // framebuffer and attached its colour first; the completeness check would otherwise judge
    // something else.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        t->depthBuffer = static_cast<int32_t>(rb);
        return;
    }
    // Detached before it is deleted. depthBuffer stays -1, so DeleteGLObjects does not delete the
    // name a second time.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glDeleteRenderbuffers(1, &rb);
    if (!g_GraphicsDevice.targetDepthStencilRefused) {
        g_GraphicsDevice.targetDepthStencilRefused = true;
        g_MainConsole->Output("No depth/stencil buffer on surfaces: text frames and masks do not clip there\n");
    }
}
} // namespace

// Turns an existing GL texture with storage into a render target: sets linear filtering and edge
// clamping, makes a framebuffer with the texture as colour 0, adds depth and stencil, and clears
// it all. Viewport, scissor and framebuffer binding are then put back from g_GLTarget, so it can
// run while another target is in use. t->texture must be a real GL name on entry.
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
    AttachDepthStencil(t, width, height);
    glViewport(0, 0, width, height);
    glScissor(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    // glClear obeys the scissor test, so a rectangle left from earlier drawing would leave part of
    // the new target uncleared. The test is switched on again because the renderer runs with it
    // enabled.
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
    // Goes last, since the completeness check above looks at the bound framebuffer. From here
    // drawing goes to the target that was current before the call.
    QX_BIND_FRAMEBUFFER(target.framebuffer);
}

// Copies the top-left part of the caller's pixels that fits into the record's CPU buffer and
// uploads it if the record has no GL texture yet. With one already there, only the CPU copy
// changes; GLTexture_UpdateRegion can send it. An empty source or destination counts as success,
// while a format mismatch or too few bytes is logged and gives false.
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
    // Source rows are w pixels apart even when fewer columns are copied, so the need is counted
    // with w but only the rows used. For a 100 x 80 RGBA8 source into a 64 x 64 texture that is
    // 100 * 64 * 4 = 25600 bytes.
    if (pixels == nullptr || byteCount < static_cast<size_t>(w) * rows * b) {
        g_MainConsole->Output(
            "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    if (t->pixels == nullptr) {
        t->pixels = static_cast<uint8_t*>(QX_MALLOC(static_cast<size_t>(t->width) * t->height * b));
    }
    // A smaller source leaves a border that the row copies never reach. Clearing the whole buffer
    // first makes that border zero instead of old or uninitialised bytes.
    if (rows < t->height || cols < t->width) {
        std::memset(t->pixels, 0, static_cast<size_t>(t->width) * t->height * b);
    }
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(t->pixels + static_cast<size_t>(y) * t->width * b, src + static_cast<size_t>(y) * w * b,
                    static_cast<size_t>(cols) * b);
    }
    if (t->texture == -1) GLTexture::Upload(t, false, 0);
    return true;
}

namespace {

constexpr uint32_t kMagicRaw = 0x20574152;    // "RAW "
constexpr uint32_t kMagicGif = 0x38464947;    // "GIF8"
constexpr uint32_t kMagicPng = 0x474E5089;    // 0x89 "PNG"
constexpr uint32_t kMagicQoifA = 0x716F6966;  // "fioq"
constexpr uint32_t kMagicQoifB = 0x716F7A32;  // "2zoq"
constexpr uint32_t kMagicScaled = 0x5CA1AB13; // measured, never uploaded
constexpr uint32_t kMagicDds = 0x20534444;    // "DDS "
constexpr uint32_t kMagicPvr = 0x21525650;    // "PVR!" at byte 44
constexpr uint32_t kFourCCDx10 = 0x30315844;  // "DX10"
constexpr uint32_t kFourCCDxt1 = 0x31545844;  // "DXT1"
constexpr uint32_t kFourCCDxt3 = 0x33545844;  // "DXT3"
constexpr uint32_t kFourCCDxt5 = 0x35545844;  // "DXT5"
constexpr size_t kDdsHeader = 128;
constexpr size_t kDdsHeaderDx10 = 148;
// A "RAW " side above this is refused: no texture is that large, and the byte count stays far
// from overflowing.
constexpr uint32_t kRawSideLimit = 1u << 16;

enum class Source { Unknown, Raw, Gif, Png, Qoif, Jpeg, Scaled, Dds, Pvr };

// What the encoded data is, by its first bytes (and the PVR tag at byte 44).
Source Classify(const uint8_t* d, size_t n, uint32_t* magic) {
    *magic = 0;
    // Builds the value lowest byte first, whatever the byte order of the machine, which is why the
    // constants read backwards: the characters R, A, W, space become 0x20574152. With fewer than
    // four bytes the value is partial and serves only the log line.
    for (size_t i = 0; i < 4 && i < n; ++i) *magic |= static_cast<uint32_t>(d[i]) << (8 * i);
    if (n >= 4) {
        switch (*magic) {
        case kMagicRaw:
            return Source::Raw;
        case kMagicGif:
            return Source::Gif;
        case kMagicPng:
            return Source::Png;
        case kMagicQoifA:
        case kMagicQoifB:
            return Source::Qoif;
        case kMagicScaled:
            return Source::Scaled;
        case kMagicDds:
            return Source::Dds;
        default:
            break;
        }
        // JPEG data is told by its first three bytes FF D8 FF; the fourth varies, so it is masked
        // off.
        if ((*magic & 0xFFFFFF) == 0xFFD8FF) return Source::Jpeg;
    }
    if (n >= 48 && ReadLE32(d + 44) == kMagicPvr) return Source::Pvr;
    return Source::Unknown;
}

const char* SourceName(Source s) {
    switch (s) {
    case Source::Raw:
        return "RAW";
    case Source::Scaled:
        return "scaled";
    case Source::Dds:
        return "DDS";
    case Source::Pvr:
        return "PVR";
    default:
        return "image";
    }
}

// The bytes a header says the data holds at least (64-bit); 0 when the header cannot be trusted
// at all (a "RAW " side beyond any texture).
uint64_t HeaderNeeds(Source s, const uint8_t* d, size_t n) {
    switch (s) {
    case Source::Raw: {
        if (n < 16) return 16;
        uint32_t w = ReadLE32(d + 4), h = ReadLE32(d + 8);
        if (w > kRawSideLimit || h > kRawSideLimit) return 0;
        // The field at byte 12 selects the pixel size: 1 means 2 bytes (RGBA4), any other value 4
        // bytes (RGBA8). A 64 x 32 image thus needs 16 + 64 * 32 * 2 = 4112 bytes or 16 + 64 * 32
        // * 4 = 8208.
        uint64_t bpp = ReadLE32(d + 12) == 1 ? 2 : 4;
        return 16 + uint64_t{w} * h * bpp;
    }
    case Source::Scaled:
        return 13;
    case Source::Pvr:
        return 48;
    case Source::Dds:
        // The extended header is longer, and DdsFormat reads a field at byte 128. Demanding 148
        // bytes here keeps that read inside the data.
        if (n >= kDdsHeader && ReadLE32(d + 84) == kFourCCDx10) return kDdsHeaderDx10;
        return kDdsHeader;
    case Source::Gif:
        return 10;
    default:
        return 4;
    }
}

// True when the data holds what its header claims; otherwise one line says why.
bool HeaderFits(Source s, const uint8_t* d, size_t n) {
    uint64_t needs = HeaderNeeds(s, d, n);
    if (needs != 0 && n >= needs) return true;
    // Zero is returned only for RAW data of at least 16 bytes, so the two size fields read for the
    // message exist.
    if (needs == 0) {
        g_MainConsole->Output("FAILED: RAW texture data claims an impossible size %ux%u\n", ReadLE32(d + 4),
                              ReadLE32(d + 8));
        return false;
    }
    g_MainConsole->Output(
        "FAILED: %s texture data is shorter than its header says (%llu bytes, needs %llu)\n", SourceName(s),
        static_cast<unsigned long long>(n), static_cast<unsigned long long>(needs));
    return false;
}

// The GLTEX_RGBA8_UPLOAD flag records that this GL texture came from RGBA8 pixels, which is the
// case where mips can be built. GLTexture_NeedsUpload relies on it when mips are wanted but
// absent.
void UploadRGBA8(GLTexture* t, const uint8_t* pixels, int32_t w, int32_t h, bool mips) {
    t->texture = static_cast<int32_t>(GenAndBindTexture());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    t->flags |= GLTEX_RGBA8_UPLOAD;
    if (mips) UploadSoftwareMips(t, pixels, w, h);
}

bool LoadTextureFromPNG(GLTexture* t, bool mips) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = DecodePNG(t->data, t->dataSize, &w, &h, (t->flags & GLTEX_KEEP_FULL_SIZE) == 0);
    if (pixels == nullptr || w <= 0 || h <= 0) {
        // The decoded pixels belong to the PNG decoder, so they are released through
        // FreeDecodedPNG on both paths, never with QX_FREE. On success that has to wait until
        // UploadRGBA8 has handed them to GL.
        FreeDecodedPNG();
        g_MainConsole->Output("LoadTextureFromPNG :: a PNG error occured");
        return false;
    }
    GLTexture_BindCurrent();
    t->width = w;
    t->height = h;
    UploadRGBA8(t, pixels, w, h, mips);
    FreeDecodedPNG();
    t->format = GLFORMAT_RGBA8;
    return true;
}

// Decodes t's data with decode (RGBA pixels freed with QX_FREE) and uploads the pixels; the
// failure line names the loader.
bool LoadTextureFromDecoder(GLTexture* t, bool mips, uint8_t* (*decode)(const GLTexture*, int32_t*, int32_t*),
                            const char* failure) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = decode(t, &w, &h);
    // Nothing in the record has changed yet when decoding fails: the size and format stay, and the
    // texture stays without a GL name, so SetTexture shows white in its place.
    if (pixels == nullptr || w <= 0 || h <= 0) {
        if (pixels != nullptr) QX_FREE(pixels);
        g_MainConsole->Output("%s", failure);
        return false;
    }
    GLTexture_BindCurrent();
    t->width = w;
    t->height = h;
    UploadRGBA8(t, pixels, w, h, mips);
    QX_FREE(pixels);
    t->format = GLFORMAT_RGBA8;
    return true;
}

bool LoadTextureFromQOIF(GLTexture* t, bool mips) {
    return LoadTextureFromDecoder(
        t, mips, [](const GLTexture* r, int32_t* w, int32_t* h) { return DecodeQOIF(r->data, r->dataSize, w, h, false); },
        "LoadTextureFromQOIF :: a QOIF error occured");
}
bool LoadTextureFromGIF(GLTexture* t, bool mips) {
    return LoadTextureFromDecoder(
        t, mips,
        [](const GLTexture* r, int32_t* w, int32_t* h) { return ReadGIF(r->data, r->dataSize, w, h, false, true); },
        "LoadTextureFromGIF :: a GIF error occured");
}
bool LoadTextureFromJPEG(GLTexture* t, bool mips) {
    return LoadTextureFromDecoder(
        t, mips, [](const GLTexture* r, int32_t* w, int32_t* h) { return DecodeJPEG(r->data, r->dataSize, w, h, false); },
        "LoadTextureFromJPEG :: a JPEG error occured");
}

// Compressed format and block size of DDS data; false when the context cannot take it.
bool DdsFormat(const uint8_t* d, uint32_t* glFormat, uint32_t* blockBytes, size_t* payload) {
    uint32_t fourCC = ReadLE32(d + 84);
    *payload = kDdsHeader;
    const GLCapabilities& caps = g_GLCapabilities;
    switch (fourCC) {
    case kFourCCDxt1:
        *glFormat = 0x83F1; // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
        *blockBytes = 8;
        return caps.s3tc;
    case kFourCCDxt3:
        *glFormat = 0x83F2;
        *blockBytes = 16;
        return caps.s3tc;
    case kFourCCDxt5:
        *glFormat = 0x83F3;
        *blockBytes = 16;
        return caps.s3tc;
    case kFourCCDx10: {
        *payload = kDdsHeaderDx10;
        uint32_t dxgi = ReadLE32(d + 128);
        // Values other than these two are refused, so the extended header serves only BC7 data.
        if (dxgi != 98 && dxgi != 99) return false; // BC7 (UNORM, sRGB)
        *glFormat = dxgi == 98 ? 0x8E8C : 0x8E8D;   // GL_COMPRESSED_RGBA_BPTC_UNORM / SRGB_ALPHA
        *blockBytes = 16;
        return caps.bptc;
    }
    default:
        return false;
    }
}

// Uploads each of the record's levels from the payload, every level's size checked against the
// data before it is sent.
bool LoadTextureFromDDS(GLTexture* t) {
    uint32_t glFormat = 0, blockBytes = 0;
    size_t offset = 0;
    const char* failure = "LoadTextureFromDDS: error occurred reading from DDS data";
    if (!DdsFormat(t->data, &glFormat, &blockBytes, &offset)) {
        g_MainConsole->Output("%s", failure);
        return false;
    }
    int32_t levels = t->levels > 0 ? t->levels : 1;
    int32_t w = t->width, h = t->height;
    uint64_t total = offset;
    for (int32_t level = 0; level < levels; ++level) {
        // Compressed data comes in 4 x 4 blocks, and a partly covered block counts in full. A 256
        // x 128 DXT1 level has 64 * 32 blocks of 8 bytes, 16384 bytes; a 5 x 5 level has 2 * 2
        // blocks. The sum is kept in 64 bits.
        total += uint64_t((w + 3) / 4) * uint64_t((h + 3) / 4) * blockBytes;
        w = w > 1 ? (w + 1) / 2 : 1;
        h = h > 1 ? (h + 1) / 2 : 1;
    }
    if (total > t->dataSize || t->width <= 0 || t->height <= 0) {
        g_MainConsole->Output("%s", failure);
        return false;
    }
    t->texture = static_cast<int32_t>(GenAndBindTexture());
    w = t->width;
    h = t->height;
    for (int32_t level = 0; level < levels; ++level) {
        size_t bytes = size_t((w + 3) / 4) * size_t((h + 3) / 4) * blockBytes;
        glCompressedTexImage2D(GL_TEXTURE_2D, level, glFormat, w, h, 0, static_cast<GLsizei>(bytes),
                               t->data + offset);
        offset += bytes;
        w = w > 1 ? (w + 1) / 2 : 1;
        h = h > 1 ? (h + 1) / 2 : 1;
    }
    // GL expects a mip chain down to 1 x 1 unless told where it ends. Naming the last level
    // supplied keeps a texture with a shorter chain, or a single level, complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    return true;
}

// Creates t's GL storage from its encoded data. False when nothing could be uploaded.
bool UploadEncoded(GLTexture* t, bool mips) {
    uint32_t magic = 0;
    Source s = Classify(t->data, t->dataSize, &magic);
    if (s == Source::Unknown) {
        g_MainConsole->Output("FAILED: Unknown texture format. %08x\n", magic);
        return false;
    }
    if (!HeaderFits(s, t->data, t->dataSize)) return false;
    const uint8_t* d = t->data;
    switch (s) {
    case Source::Raw: {
        int32_t w = static_cast<int32_t>(ReadLE32(d + 4));
        int32_t h = static_cast<int32_t>(ReadLE32(d + 8));
        t->width = w;
        t->height = h;
        // RGBA4 pixels go to GL as they are, without mips, because the software mip builder works
        // on 8-bit channels. Either way the pixels start right after the 16-byte header.
        if (ReadLE32(d + 12) == 1) {
            t->format = GLFORMAT_RGBA4;
            t->texture = static_cast<int32_t>(GenAndBindTexture());
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA4, w, h, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, d + 16);
        } else {
            t->format = GLFORMAT_RGBA8;
            UploadRGBA8(t, d + 16, w, h, mips);
        }
        return true;
    }
    case Source::Gif:
        return LoadTextureFromGIF(t, mips);
    case Source::Png:
        return LoadTextureFromPNG(t, mips);
    case Source::Qoif:
        return LoadTextureFromQOIF(t, mips);
    case Source::Jpeg:
        return LoadTextureFromJPEG(t, mips);
    case Source::Scaled:
        // Succeeds without making a GL texture, so t->texture stays -1 and SetTexture falls back
        // to the white texture for such a record.
        return true;
    case Source::Dds:
        return LoadTextureFromDDS(t);
    case Source::Pvr:
        t->width = static_cast<int32_t>(ReadLE32(d + 8));
        t->height = static_cast<int32_t>(ReadLE32(d + 4));
        t->format = GLFORMAT_RGBA8;
        t->texture = static_cast<int32_t>(GenAndBindTexture());
        return true;
    default:
        return false;
    }
}

// The texture gained its GPU side: counted once, and its page told.
void CountUnpacked(GLTexture* t) {
    if ((t->flags & GLTEX_GPU_PRESENT) != 0) return;
    t->flags |= GLTEX_GPU_PRESENT;
    if (g_DeviceResourceCalls.textureUnpacked != nullptr) g_DeviceResourceCalls.textureUnpacked(t);
}

void CountFlushed(GLTexture* t) {
    if ((t->flags & GLTEX_GPU_PRESENT) == 0) return;
    t->flags &= ~GLTEX_GPU_PRESENT;
    if (g_DeviceResourceCalls.textureFlushed != nullptr) g_DeviceResourceCalls.textureFlushed(t);
}

// Averages 2 x 2 texels of n channels (2 along a side of 1) into the next smaller level.
void HalveLevel(const uint8_t* src, int32_t w, int32_t h, size_t srcStride, int channels, uint8_t* dst) {
    int32_t nw = w > 1 ? w / 2 : 1;
    int32_t nh = h > 1 ? h / 2 : 1;
    for (int32_t y = 0; y < nh; ++y) {
        for (int32_t x = 0; x < nw; ++x) {
            // Rows are stepped by srcStride rather than by width, since the first source may have
            // padding at the end of its rows. The output is packed tightly, so its stride is the
            // new width times the channels.
            const uint8_t* a =
                src + static_cast<size_t>(y * 2) * srcStride + static_cast<size_t>(x * 2) * channels;
            const uint8_t* b = w > 1 ? a + channels : a;
            const uint8_t* c = h > 1 ? a + srcStride : a;
            const uint8_t* e = h > 1 ? b + srcStride : b;
            for (int ch = 0; ch < channels; ++ch) {
                dst[(static_cast<size_t>(y) * nw + x) * channels + ch] =
                    static_cast<uint8_t>((a[ch] + b[ch] + c[ch] + e[ch]) / 4);
            }
        }
    }
}

} // namespace

// Says whether the GL texture is absent or its mips do not match the mode. Mode 0 wants none, mode
// 1 wants them on RGBA8 uploads, and mode 2 follows GLTEX_MIPS_WANTED but accepts levels that came
// with the source. Without GLTEX_RGBA8_UPLOAD, which AllocTexture does not set on a colour target,
// missing mips never force an upload, so a surface's drawn contents are not thrown away for them.
bool GLTexture_NeedsUpload(const GLTexture* t, uint32_t mipMode) {
    uint32_t f = t->flags;
    if (t->texture == -1) return true;
    switch (mipMode) {
    case 0:
        return (f & GLTEX_HAS_MIPS) != 0;
    case 1:
        return (f & (GLTEX_HAS_MIPS | GLTEX_RGBA8_UPLOAD)) == GLTEX_RGBA8_UPLOAD;
    case 2:
        // Wanted but absent counts only where an upload can make them (RGBA8).
        return (f & (GLTEX_MIPS_WANTED | GLTEX_HAS_MIPS | GLTEX_RGBA8_UPLOAD)) ==
                   (GLTEX_MIPS_WANTED | GLTEX_RGBA8_UPLOAD) ||
               (f & (GLTEX_SOURCE_MIPS | GLTEX_MIPS_WANTED | GLTEX_HAS_MIPS)) == GLTEX_HAS_MIPS;
    default:
        return false;
    }
}

// Makes the GL texture from the first source present: the caller's RGBA pixels, then encoded data,
// then the CPU buffer. With none of them the record is taken for a render target and gets empty
// storage and a cleared framebuffer. An existing GL name is not deleted here, so a caller
// replacing a texture runs ReleaseGPU first. On false the record is not counted as present on the
// GPU.
bool GLTexture::Upload(GLTexture* t, bool bindWhiteFirst, int32_t mipMode, const uint8_t* rgba, int32_t width,
                       int32_t height) {
    if (t == nullptr) return false;
    if (bindWhiteFirst) GLTexture_BindCurrent();
    bool mips = WantsMips(t, mipMode);

    if (rgba != nullptr) {
        if (width <= 0 || height <= 0) return false;
        t->width = width;
        t->height = height;
        t->format = GLFORMAT_RGBA8;
        UploadRGBA8(t, rgba, width, height, mips);
    } else if (t->data == nullptr) {
        int32_t internalFormat = 0, glFormat = 0, type = 0;
        if (!GLTexture_GetFormatTriple(t->format, &internalFormat, &glFormat, &type)) return false;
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
    } else if (!UploadEncoded(t, mips)) {
        return false;
    }
    CountUnpacked(t);
    if (!IsPow2(t->width) || !IsPow2(t->height)) t->flags |= GLTEX_NOT_POW2;
    // A new GL texture starts with GL's default filter and wrap settings, so whatever was
    // remembered as applied to the old one no longer holds.
    t->forceReapply = 1;
    t->appliedSamplerSerial = -1;
    return true;
}

// Fills in size and format from the header alone, without decoding or touching GL, so sizes are
// known before the first upload. Unknown or too short data leaves the record as it was, and unlike
// HeaderFits it logs nothing.
void GLTexture::ReadImageInfo(GLTexture* t) {
    if (t == nullptr || t->data == nullptr) return;
    const uint8_t* d = t->data;
    size_t n = t->dataSize;
    uint32_t magic = 0;
    Source s = Classify(d, n, &magic);
    if (s == Source::Unknown || n < HeaderNeeds(s, d, n) || HeaderNeeds(s, d, n) == 0) return;
    switch (s) {
    case Source::Raw:
        t->width = static_cast<int32_t>(ReadLE32(d + 4));
        t->height = static_cast<int32_t>(ReadLE32(d + 8));
        t->format = ReadLE32(d + 12) == 1 ? GLFORMAT_RGBA4 : GLFORMAT_RGBA8;
        break;
    case Source::Png: {
        int32_t w = 0, h = 0;
        if (PNG_ReadSize(d, n, &w, &h)) {
            t->width = w;
            t->height = h;
        }
        t->format = GLFORMAT_RGBA8;
        break;
    }
    case Source::Gif:
        // The GIF size is two 16-bit fields, low byte first: bytes 0x40 0x01 give 64 + 256 = 320.
        t->width = d[6] | d[7] << 8;
        t->height = d[8] | d[9] << 8;
        t->format = GLFORMAT_RGBA8;
        break;
    case Source::Qoif: {
        int32_t w = 0, h = 0;
        if (QOIF_ReadHeader(d, n, &w, &h)) {
            t->width = w;
            t->height = h;
        }
        t->format = GLFORMAT_RGBA8;
        break;
    }
    case Source::Jpeg: {
        int32_t w = 0, h = 0;
        if (JPEG_ReadHeader(d, n, &w, &h)) {
            t->width = w;
            t->height = h;
        }
        t->format = GLFORMAT_RGBA8;
        break;
    }
    case Source::Dds: {
        // Masking the top bit keeps a damaged header from producing a negative size after the
        // cast.
        t->height = static_cast<int32_t>(ReadLE32(d + 12) & 0x7FFFFFFF);
        t->width = static_cast<int32_t>(ReadLE32(d + 16) & 0x7FFFFFFF);
        uint32_t levels = ReadLE32(d + 28);
        // No texture has more than 32 levels; a larger count is the header's fault.
        t->levels = levels == 0 ? 1 : static_cast<int32_t>(levels > 32 ? 32 : levels);
        // Marks the levels as coming from the data, so that mip mode 2 does not take them for
        // unwanted ones and upload the texture again.
        if (t->levels > 1) t->flags |= GLTEX_SOURCE_MIPS;
        t->format = GLFORMAT_RGBA8;
        break;
    }
    case Source::Scaled:
        // Width and height are 24-bit values, low byte first, at bytes 7 to 9 and 10 to 12. Byte
        // 12 is the last one read, hence the 13 bytes HeaderNeeds asks for.
        t->width = static_cast<int32_t>(d[7] | d[8] << 8 | d[9] << 16);
        t->height = static_cast<int32_t>(d[12] * 65536 + (d[10] | d[11] << 8));
        t->format = GLFORMAT_RGBA8;
        break;
    case Source::Pvr:
        t->width = static_cast<int32_t>(ReadLE32(d + 8) & 0x7FFFFFFF);
        t->height = static_cast<int32_t>(ReadLE32(d + 4) & 0x7FFFFFFF);
        t->format = GLFORMAT_RGBA8;
        break;
    default:
        break;
    }
}

GLTexture* Graphics::CreateTextureFromImageData(const uint8_t* data, size_t size, GLTextureInfo* info,
                                                int32_t format, bool keepFullSize) {
    GLTexture* t = new GLTexture();
    t->format = format;
    // Only the pointer is kept: the data must stay in place while the record lives, because each
    // upload decodes from it again. GLTexture::Free releases it with QX_FREE unless it lies in the
    // game data or the built-in image block, so other data must come from the memory manager.
    t->data = data;
    t->dataSize = data != nullptr ? size : 0;
    if (!keepFullSize) t->flags |= GLTEX_KEEP_FULL_SIZE;
    t->next = s_textures;
    s_textures = t;
    GLTexture::ReadImageInfo(t);
    if (info != nullptr) {
        info->width = t->width;
        info->height = t->height;
        info->bitsPerPixel = t->format == GLFORMAT_RGBA8 ? 32 : 16;
        info->format = t->format;
    }
    return t;
}

GLTexture* Graphics::CreateTextureFromPixels(const void* pixels, uint32_t byteCount, int32_t width,
                                             int32_t height, GLTextureInfo* info, int32_t format,
                                             uint32_t flags) {
    GLTexture* t = AllocTexture(width, height, 0, flags, format);
    if (t == nullptr) return nullptr;
    if (info != nullptr) {
        // The size reported is that of the record, which may be smaller than asked because
        // AllocTexture clamps it to the driver's limit. CopySurface still gets the full source
        // size, so it steps through the source rows correctly and cuts off the excess.
        info->width = t->width;
        info->height = t->height;
        info->bitsPerPixel = format > 16 ? 8 : 8 * GLTexture_BytesPerPixel(format);
        info->format = format;
    }
    if ((flags & GLALLOC_RECORD_ONLY) == 0) CopySurface(t, width, height, pixels, byteCount, format);
    return t;
}

// Drops the GL objects but keeps the record, its encoded data and its CPU pixels, from which the
// next upload rebuilds it. A record with neither, such as a surface, loses its contents and comes
// back cleared.
void GLTexture::ReleaseGPU(GLTexture* t) {
    if (t == nullptr) return;
    CountFlushed(t);
    // Cleared along with the texture the mips belonged to. If it stayed set, mip mode 0 would find
    // unwanted mips on every later bind and upload the texture again each time.
    t->flags &= ~GLTEX_HAS_MIPS;
    // Runs before the GL name is deleted, because GL may give the same number to a later texture
    // and a stage still naming this record would then be misleading.
    if (t->texture != -1) ForgetOnStages(t);
    DeleteGLObjects(t);
    t->forceReapply = 1;
    t->appliedSamplerSerial = -1;
}

void GLTexture::Free(GLTexture* t) {
    if (t == nullptr) return;
    // Vertices waiting to draw with t draw now; the batch never keeps a freed texture.
    if (g_Batch.texture == t) {
        if (g_Batch.type != -1) Graphics::FlushBatch();
        g_Batch.texture = nullptr;
    }
    // No restore may bind a freed texture.
    g_RenderStateManager.ForgetTexture(t);
    ForgetOnStages(t);
    CountFlushed(t);
    DeleteGLObjects(t);
    // Data inside the game data image or the built-in images belongs to them.
    if (t->data != nullptr && !GameData_Contains(t->data) && !GLTexture_InBuiltinImageBlock(t->data))
        QX_FREE(const_cast<uint8_t*>(t->data));
    t->data = nullptr;
    if (t->pixels != nullptr) QX_FREE(t->pixels);
    t->pixels = nullptr;
    // The device's own pointers to this record are cleared too, so nothing there refers to it once
    // it is deleted. GLTexture_CreateWhite can then make a new white texture, as it only acts on a
    // null pointer.
    if (g_GraphicsDevice.whiteTexture == t) g_GraphicsDevice.whiteTexture = nullptr;
    if (g_GraphicsDevice.screenTexture == t) g_GraphicsDevice.screenTexture = nullptr;
    Unlink(t);
    delete t;
}

namespace {

// True when t is the pushed target's surface (its framebuffer, or attached as colour 1 to 3).
bool IsBoundAsTarget(const GLTexture* t) {
    const GLTargetStack& targets = g_GLTargetStack;
    if (t->framebuffer == -1 || targets.top < 0 || targets.top >= kTargetStackSize) return false;
    const GLTargetEntry& top = targets.entries[targets.top];
    if (top.framebuffer == t->framebuffer) return true;
    for (int i = 1; i < 4; ++i) {
        if (t->texture != -1 && top.colour[i] == t->texture) return true;
    }
    return false;
}

} // namespace

// Binds a texture to a stage, uploading it first if needed; null asks for the white texture. The
// steps run from cheap to costly: record the request, stop if the stage already shows it, then
// select the stage, refuse a bound target, refresh the GL side and bind. When a request is
// refused, the previous binding stays.
void Graphics::SetTexture(int stage, GLTexture* t) {
    // Every request is recorded, so a saved level restores what was asked for.
    g_RenderStateManager.SetTextureRecord(stage, t);
    if (stage < 0 || stage >= kTextureStages) return;
    GLTexture* white = g_GraphicsDevice.whiteTexture;
    GLTexture* want = t != nullptr ? t : white;
    if (GLTexture_StageShows(stage, want)) return;
    // Before the device is ready only the request is recorded, and no GL call is made.
    if (!g_GraphicsDevice.deviceReady || want == nullptr) return;
    GLTexture_SelectStage(stage);
    if (IsBoundAsTarget(want)) {
        g_MainConsole->Output("Trying to set texture that is also bound as surface2 - bailing...%p\n",
                              static_cast<void*>(want));
        return;
    }
    uint32_t mipMode = g_RenderStateManager.GetAppliedSamplerState(stage, 9);
    // The old GL side is released first, as Upload makes a new name and would leave the old one
    // without an owner. White is uploaded without binding white first: that would come back into
    // this function for the same texture, which still has no GL side.
    if (GLTexture_NeedsUpload(want, mipMode)) {
        GLTexture::ReleaseGPU(want);
        GLTexture::Upload(want, want != white, static_cast<int32_t>(mipMode));
        // The white texture made current for the upload was recorded on this stage.
        g_RenderStateManager.SetTextureRecord(stage, t);
    }
    // Data that could not be uploaded (a failed decode, data never uploaded) shows as white; the
    // next bind tries again.
    if (want->texture == -1) {
        want = white;
        if (want == nullptr) return;
        if (want->texture == -1) GLTexture::Upload(want, false, 0);
    }
    ++DebugOverlay_TextureSwaps;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(want->texture));
    g_TextureStages.texture[stage] = want;
    g_TextureStages.disturbed[stage] = false;
    // Comes after the bind because glTexParameteri acts on the texture bound to the active unit.
    GLTexture_ApplySampler();
}

// Uploads ahead of drawing, judging mips by the sampler state of stage 0. Upload makes white
// current first, so this leaves stage 0's mip mode as the only setting taken from the stages.
void Graphics::PrepareTexture(GLTexture* t) {
    if (t == nullptr) return;
    uint32_t mipMode = g_RenderStateManager.GetAppliedSamplerState(0, 9);
    if (!GLTexture_NeedsUpload(t, mipMode)) return;
    GLTexture::ReleaseGPU(t);
    GLTexture::Upload(t, true, static_cast<int32_t>(mipMode));
}

// The pixels are used only when the texture needs an upload; if its GL side is already right they
// are ignored. This lets an image decoded elsewhere skip the decoding that Upload would otherwise
// do.
void Graphics::PrepareTextureWithPixels(GLTexture* t, const uint8_t* rgba, int32_t width, int32_t height) {
    if (t == nullptr) return;
    uint32_t mipMode = g_RenderStateManager.GetAppliedSamplerState(0, 9);
    if (!GLTexture_NeedsUpload(t, mipMode)) return;
    GLTexture::ReleaseGPU(t);
    GLTexture::Upload(t, true, static_cast<int32_t>(mipMode), rgba, width, height);
}

// Sends a changed rectangle of the CPU pixels to the existing GL texture. Without a GL texture it
// reports success, because the next upload sends the whole buffer anyway. An area wholly outside
// is also a success; false means no CPU pixels or a format GL cannot take.
bool GLTexture_UpdateRegion(GLTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (t == nullptr || t->pixels == nullptr) return false;
    if (t->texture == -1) return true;
    // Clips in 64 bits so that x + w cannot overflow. With x = -3 and w = 10 on a wide enough
    // texture, x0 is 0 and x1 is 7, so 7 columns are sent.
    int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int64_t x1 = std::min<int64_t>(int64_t{x} + w, t->width),
            y1 = std::min<int64_t>(int64_t{y} + h, t->height);
    if (x1 <= x0 || y1 <= y0) return true;
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    if (!GLTexture_GetFormatTriple(t->format, &internalFormat, &glFormat, &type)) return false;
    size_t b = static_cast<size_t>(GLTexture_BytesPerPixel(t->format));
    size_t rowBytes = static_cast<size_t>(x1 - x0) * b;
    size_t rows = static_cast<size_t>(y1 - y0);
    uint8_t* copy = static_cast<uint8_t*>(QX_MALLOC(rowBytes * rows));
    for (size_t r = 0; r < rows; ++r) {
        // Rows of the rectangle lie a whole texture width apart in the CPU buffer. Copying them
        // together gives GL a packed block, without changing its row length setting.
        std::memcpy(copy + r * rowBytes,
                    t->pixels + (static_cast<size_t>(y0) + r) * t->width * b + static_cast<size_t>(x0) * b,
                    rowBytes);
    }
    GLTexture_BindCurrent();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t->texture));
    MarkCurrentStageDisturbed();
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x0), static_cast<GLint>(y0),
                    static_cast<GLsizei>(x1 - x0), static_cast<GLsizei>(rows), glFormat, type, copy);
    QX_FREE(copy);
    return true;
}

void GLTexture_CreateFromPNGRows(GLTexture* rec, int32_t colourType, int32_t width, int32_t height,
                                 int32_t stride, int32_t bitDepth, const uint8_t* pixels) {
    if (rec == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
    int channels = colourType == 2 ? 3 : 4;
    // A stride shorter than one row of pixels would make reads run from one row into the next and
    // past the end of the last, so it is refused before any GL object is made.
    if (stride < width * channels) return;
    GLuint name = GenAndBindTexture();
    g_MainConsole->Output("width=%d, height=%d, stride=%d bit_depth=%d, color_type=%d", width, height, stride,
                          bitDepth, colourType);
    GLenum format = channels == 3 ? GL_RGB : GL_RGBA;
    // GL counts the row length in pixels, not bytes: a stride of 32 with 4 channels gives 8. It
    // goes back to 0 after the upload, because the setting applies to all later uploads and the
    // mip levels below are packed tightly.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / channels);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE,
                 pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const uint8_t* src = pixels;
    size_t srcStride = static_cast<size_t>(stride);
    uint8_t* owned = nullptr;
    int32_t w = width, h = height, level = 0;
    // Stops once a side is below 4, so no level has a side under 2. A 16 x 8 image gets 8 x 4 and
    // 4 x 2, ending at level 2, which is the number named as the last level afterwards.
    while (w >= 4 && h >= 4) {
        int32_t nw = w / 2, nh = h / 2;
        uint8_t* next = static_cast<uint8_t*>(QX_MALLOC(static_cast<size_t>(nw) * nh * channels));
        HalveLevel(src, w, h, srcStride, channels, next);
        ++level;
        glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format), nw, nh, 0, format, GL_UNSIGNED_BYTE,
                     next);
        if (owned != nullptr) QX_FREE(owned);
        owned = next;
        src = next;
        srcStride = static_cast<size_t>(nw) * channels;
        w = nw;
        h = nh;
    }
    if (owned != nullptr) QX_FREE(owned);
    // The chain stops above 1 x 1: the texture stays complete only with its last level named.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);
    rec->texture = static_cast<int32_t>(name);
    // A size already known from the header is kept; only a record without one takes the size of
    // the decoded rows.
    if (rec->width == 0 || rec->height == 0) {
        rec->width = width;
        rec->height = height;
    }
}

// Puts the white texture on the active stage, through SetTexture so that the mirror and the
// recorded state stay right. SetTexture itself records the request again after an upload, because
// this call overwrites it with null.
void GLTexture_BindCurrent() {
    int stage = g_TextureStages.current;
    if (stage >= 0 && stage < kTextureStages) Graphics::SetTexture(stage, nullptr);
}

void GLTexture_CreateWhite() {
    if (g_GraphicsDevice.whiteTexture != nullptr) return;
    GLTexture* t = Graphics::AllocTexture(16, 16, 1, 0, GLFORMAT_RGBA8);
    uint8_t white[16 * 16 * 4];
    std::memset(white, 0xFF, sizeof white);
    // Stored before the pixels are copied, so the device already knows its white texture while
    // CopySurface uploads it. That upload does not ask for white to be bound first, so it does not
    // depend on itself.
    g_GraphicsDevice.whiteTexture = t;
    Graphics::CopySurface(t, 16, 16, white, sizeof white, GLFORMAT_RGBA8);
}

// Records stay in the list, so walking by next works while their GL sides go. Those flagged
// GLTEX_RESIDENT are passed over unless force is set.
void GLTexture_ReleaseAllGPU(bool force) {
    for (GLTexture* t = s_textures; t != nullptr; t = t->next) {
        if (force || (t->flags & GLTEX_RESIDENT) == 0) GLTexture::ReleaseGPU(t);
    }
}

#undef QX_BIND_FRAMEBUFFER

namespace {

// Set once by GLTexture_SetBuiltinImageBlock and not owned here. The range tells GLTexture::Free
// which image data it must leave alone, so it has to be set before such a record is freed.
const uint8_t* s_builtinBlock = nullptr;
uint32_t s_builtinBlockSize = 0;

} // namespace

void GLTexture_SetBuiltinImageBlock(const void* start, uint32_t size) {
    s_builtinBlock = static_cast<const uint8_t*>(start);
    s_builtinBlockSize = start != nullptr ? size : 0;
}

bool GLTexture_InBuiltinImageBlock(const void* p) {
    if (s_builtinBlock == nullptr || p == nullptr) return false;
    const auto at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(s_builtinBlock);
    // Compares the distance from the start instead of computing an end address, which could wrap
    // around. The end is exclusive: for a block of 16 bytes, offset 15 is inside and 16 is not. A
    // size of 0 contains nothing.
    return at >= start && at - start < s_builtinBlockSize;
}
