// GL texture records and the texture stages.
//
// This holds what the device, the screen texture and sampler application need: records with CPU
// pixels or a colour render target, upload of CPU pixels (with software mipmaps), the white
// texture, binding to a stage with the per-stage cache, and release. Encoded image data, depth
// attachments and the re-upload on mip-mode changes come with the texture loader.
#pragma once

#include <cstdint>

// Texture flags.
enum : uint32_t {
    GLTEX_KEEP_FULL_SIZE = 0x02,
    GLTEX_NOT_POW2 = 0x04,
    GLTEX_MIPS_WANTED = 0x10,
    GLTEX_HAS_MIPS = 0x20,
    GLTEX_RGBA8_UPLOAD = 0x40,
    GLTEX_GPU_PRESENT = 0x80,
    GLTEX_RESIDENT = 0x100,
    GLTEX_HAS_DEPTH = 0x200,
    GLTEX_SOURCE_MIPS = 0x400,
};

// Allocation flags of Graphics::AllocTexture.
enum : uint32_t {
    GLALLOC_COLOUR_TARGET = 0x02,
    GLALLOC_DEPTH = 0x04,
    GLALLOC_RECORD_ONLY = 0x80,
};

// Format kind of 8-bit RGBA.
constexpr int32_t GLFORMAT_RGBA8 = 6;

struct GLTexture {
    int32_t format = GLFORMAT_RGBA8;
    int32_t width = 0;
    int32_t height = 0;
    int32_t levels = 1;
    int32_t pageIndex = -1;
    int32_t unused = 1;
    uint32_t flags = 0;
    int32_t texture = -1;     // GL texture name
    int32_t framebuffer = -1; // GL framebuffer name
    int32_t depthBuffer = -1; // renderbuffer names
    int32_t stencilBuffer = -1;
    // Sampler values last applied to this texture.
    int32_t appliedMagFilter = -1;
    int32_t appliedMinFilter = -1;
    int32_t appliedMipFilter = -1;
    int32_t appliedWrapU = -1;
    int32_t appliedWrapV = -1;
    float appliedMinLod = -1.0f;
    float appliedMaxLod = -1.0f;
    float appliedLodBias = -1.0f;
    int32_t appliedAnisotropy = -1;
    uint8_t forceReapply = 1;
    int32_t appliedSamplerSerial = -1;
    uint8_t* pixels = nullptr; // CPU pixels, owned (memory manager)
    GLTexture* next = nullptr;
};

// Texture stages 0..7 (stage 8 exists only as sampler storage).
constexpr int kTextureStages = 8;

struct TextureStageState {
    GLTexture* texture[kTextureStages] = {}; // null before anything was bound
    bool disturbed[kTextureStages] = {};     // something else bound a texture on the stage
    int32_t current = 0;                     // the stage glActiveTexture selected
};

extern TextureStageState g_TextureStages;

// Bytes per pixel of a format kind.
int32_t GLTexture_BytesPerPixel(int32_t format);
// GL internal format, format and type of a kind; false when the kind has none.
bool GLTexture_GetFormatTriple(int32_t format, int32_t* internalFormat, int32_t* glFormat, int32_t* type);
// The largest texture side (the capability).
int32_t GLTexture_GetMaxSize();

namespace Graphics {
// A new record of w x h. GLALLOC_RECORD_ONLY: the record alone; GLALLOC_COLOUR_TARGET: a GL
// texture with a framebuffer; neither: a CPU pixel buffer. Null for GLALLOC_DEPTH, which
// needs the render-target code.
GLTexture* AllocTexture(int32_t width, int32_t height, int32_t levels, uint32_t flags, int32_t format);
// Copies w x h pixels of the given kind into t's CPU buffer (zeroing what they do not cover) and
// uploads t when it has no GL texture yet. False, with a message, on a kind mismatch or short data.
bool CopySurface(GLTexture* t, int32_t width, int32_t height, const void* pixels, uint32_t byteCount,
                 int32_t format);
// Binds t (the white texture for null) on stage s, skipping the work when it is already recorded
// there, and applies the stage's sampler values. Stages above 7 are ignored.
void SetTexture(int stage, GLTexture* t);
} // namespace Graphics

// Creates t's GL storage from its CPU pixels (a render target when it has none). mipMode 1, or 2
// with GLTEX_MIPS_WANTED, builds mipmaps for RGBA8. bindWhiteFirst makes the white texture current
// on the current stage first.
void GLTexture_Upload(GLTexture* t, bool bindWhiteFirst, int32_t mipMode);
// Drops t's GPU side (texture, framebuffer, renderbuffers); the record and its pixels stay.
void GLTexture_ReleaseGPU(GLTexture* t);
// Releases everything of t and deletes the record.
void GLTexture_Free(GLTexture* t);
// Makes the white texture current on the current stage.
void GLTexture_BindCurrent();
// Creates the 16 x 16 opaque white texture (once) and keeps it in the device state.
void GLTexture_CreateWhite();
// Gives a colour texture its framebuffer (cleared to transparent black).
void CreateTexture(GLTexture* t, int32_t width, int32_t height);
// Selects stage s with glActiveTexture when it is not the current one.
void GLTexture_SelectStage(int stage);
