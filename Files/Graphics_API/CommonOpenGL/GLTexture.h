// GL texture records and the texture stages.
//
// A record holds any of: encoded image data (decoded on first use), CPU pixels, a GL texture, and
// for render targets a framebuffer with depth and stencil attachments. GL storage is made lazily
// when the texture is first bound, and made again when the mip-map use of its stage changes.
// Encoded headers are checked against the data's length before any field is read. Main thread
// only: load threads may produce encoded data, but every GL call happens here.
#pragma once

#include <cstddef>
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

// Format kinds of 8-bit RGBA and of 16-bit RGBA (4 bits a channel).
constexpr int32_t GLFORMAT_RGBA8 = 6;
constexpr int32_t GLFORMAT_RGBA4 = 11;

// What a texture reports about itself when it is made: size, bits per pixel, format kind.
struct GLTextureInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t format = 0;
};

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
    // Encoded image data: owned (memory manager) unless it lies inside the game data image.
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    GLTexture* next = nullptr;

    // Creates t's GL storage: from the given RGBA8 pixels (w x h) when there are any, else from
    // the CPU pixels, else from the encoded data, else as a render target. mipMode 1, or 2 with
    // GLTEX_MIPS_WANTED, builds mipmaps for RGBA8. bindWhiteFirst makes the white texture current
    // on the current stage first. False, with a message, when the data could not be uploaded; the
    // record then has no GL texture and the next bind tries again.
    static bool Upload(GLTexture* t, bool bindWhiteFirst, int32_t mipMode, const uint8_t* rgba = nullptr,
                       int32_t width = 0, int32_t height = 0);
    // Width, height, level count and kind of the encoded data without decoding; a header that is
    // short or unknown leaves the record as it is.
    static void ReadImageInfo(GLTexture* t);
    // Drops t's GPU side (texture, framebuffer, renderbuffers); the record, its pixels and its
    // encoded data stay.
    static void ReleaseGPU(GLTexture* t);
    // Releases everything of t (forgetting it wherever it is recorded) and deletes the record.
    static void Free(GLTexture* t);
};

// Texture stages 0..7 (stage 8 exists only as sampler storage).
constexpr int kTextureStages = 8;

struct TextureStageState {
    GLTexture* texture[kTextureStages] = {}; // null before anything was bound
    bool disturbed[kTextureStages] = {};     // something else bound a texture on the stage
    int32_t current = 0;                     // the stage glActiveTexture selected
};

extern TextureStageState g_TextureStages;

// True when stage 0..7 already shows want (a texture, or the white one standing in for none): it is
// bound there with its GL texture and nothing else was bound over it, so binding it again changes
// nothing.
inline bool GLTexture_StageShows(int stage, const GLTexture* want) {
    return want != nullptr && g_TextureStages.texture[stage] == want && want->texture != -1 &&
           !g_TextureStages.disturbed[stage];
}

// Bytes per pixel of a format kind.
int32_t GLTexture_BytesPerPixel(int32_t format);
// GL internal format, format and type of a kind; false when the kind has none.
bool GLTexture_GetFormatTriple(int32_t format, int32_t* internalFormat, int32_t* glFormat, int32_t* type);
// The largest texture side (the capability).
int32_t GLTexture_GetMaxSize();

namespace Graphics {
// A new record of w x h (0 x 0 when a side is 0; null when a side is negative). Sides above the
// driver's limit are clamped to it, except for colour targets, which are refused (null).
// GLALLOC_RECORD_ONLY: the record alone; GLALLOC_DEPTH: depth (and stencil) attachments;
// GLALLOC_COLOUR_TARGET: a GL texture with a framebuffer (see CreateTexture); none of these: cleared
// CPU pixels.
GLTexture* AllocTexture(int32_t width, int32_t height, int32_t levels, uint32_t flags, int32_t format);
// A record for encoded image data (size bytes, ownership passes to the record unless the data
// lies inside the game data image); decoding and upload wait for the first bind. info receives
// the size read from the header, 32 bits for kind 6 else 16, and the kind.
GLTexture* CreateTextureFromImageData(const uint8_t* data, size_t size, GLTextureInfo* info, int32_t format,
                                      bool keepFullSize);
// A record of w x h filled with byteCount bytes of pixels (unless flags has GLALLOC_RECORD_ONLY);
// info receives the (clamped) size, bits per pixel and kind. Null as AllocTexture.
GLTexture* CreateTextureFromPixels(const void* pixels, uint32_t byteCount, int32_t width, int32_t height,
                                   GLTextureInfo* info, int32_t format, uint32_t flags);
// Copies w x h pixels of the given kind into t's CPU buffer (zeroing what they do not cover) and
// uploads t when it has no GL texture yet. False, with a message, on a kind mismatch or short data.
bool CopySurface(GLTexture* t, int32_t width, int32_t height, const void* pixels, uint32_t byteCount,
                 int32_t format);
// Binds t (the white texture for null) on stage s, skipping the work when it is already recorded
// there, and applies the stage's sampler values. Stages above 7 are ignored.
void SetTexture(int stage, GLTexture* t);
// Upload t again when sampler 0's applied mip-map use calls for it (or it has no GL texture);
// the second form uploads the given RGBA8 pixels.
void PrepareTexture(GLTexture* t);
void PrepareTextureWithPixels(GLTexture* t, const uint8_t* rgba, int32_t width, int32_t height);
} // namespace Graphics

// True when a texture bound under mip-map use mipMode must be uploaded again first.
bool GLTexture_NeedsUpload(const GLTexture* t, uint32_t mipMode);
// Re-uploads the rectangle (clamped to the texture) of t's CPU pixels. False without t or its
// pixels; true, doing nothing, without a GL texture or for an empty rectangle.
bool GLTexture_UpdateRegion(GLTexture* t, int32_t x, int32_t y, int32_t w, int32_t h);
// Gives rec a GL texture from decoded PNG rows (colour type 2: RGB, else RGBA; stride bytes a
// row), with its levels halved down while both sides are at least 4.
void GLTexture_CreateFromPNGRows(GLTexture* rec, int32_t colourType, int32_t width, int32_t height,
                                 int32_t stride, int32_t bitDepth, const uint8_t* pixels);
// Makes the white texture current on the current stage.
void GLTexture_BindCurrent();
// Creates the 16 x 16 opaque white texture (once) and keeps it in the device state.
void GLTexture_CreateWhite();
// Gives a colour texture its framebuffer, with a packed depth/stencil renderbuffer (as depthBuffer)
// unless the driver leaves the framebuffer incomplete with it (cleared to transparent black).
void CreateTexture(GLTexture* t, int32_t width, int32_t height);
// Selects stage s with glActiveTexture when it is not the current one.
void GLTexture_SelectStage(int stage);
// Releases the GPU side of every texture record (records, pixels and encoded data stay, so each is
// uploaded again when next bound); without force, records marked GLTEX_RESIDENT keep theirs.
void GLTexture_ReleaseAllGPU(bool force);
// The block of the runner's built-in images (installed by BuiltinImage_InitTable, null and 0 forget
// it): texture data inside it belongs to the block, so a texture's release never frees it.
void GLTexture_SetBuiltinImageBlock(const void* start, uint32_t size);
// True when p lies inside that block.
bool GLTexture_InBuiltinImageBlock(const void* p);
