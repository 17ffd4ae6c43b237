// The texture table: every page the runner draws from has a small integer index here. A page is an
// image of the game data (inside the file, or in a file of its own that is read when first needed)
// or a texture made at run time (from pixels, encoded data, a native texture, or as a render target).
//
// An entry, once made, is never freed before game end; a freed run-time texture only marks its slot
// free, and the next creation takes the lowest free slot. A page of the game data keeps its slot when
// its texture is released and loads again on demand.
//
// Lookups that load (GR_Texture_Get) fall back, while a page is not resident, to the default
// sprite's first frame and then to the embedded image named "...fallbacktexture...": the entry then
// *borrows* that texture (`borrowed` set) and keeps its own sizes, so the fallback is drawn over the
// missing page's coordinates. A borrowed texture is never released through the borrowing entry.
//
// Invalid indices give null, false, 1.0 (sizes) or no effect, without a message. Main thread only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

struct GLTexture;
class CBitmap32;
class IBitmap;

// One slot of the table.
struct TextureEntry {
    GLTexture* native = nullptr; // null while not resident; another entry's texture while `borrowed`
    int16_t width = 1;           // size of the page image
    int16_t height = 1;
    float invTextureWidth = 1.0f; // 1 / the native texture's size: page pixels to texture coordinates
    float invTextureHeight = 1.0f;
    int16_t textureWidth = 1; // size of the native texture (clamped to the largest texture side)
    int16_t textureHeight = 1;
    uint32_t mipCount = 0;     // levels made when the game was built (0: none)
    int32_t pageIndex = -1;    // the page's index in the game data; -1 for textures made at run time
    uint32_t indexInGroup = 0; // position inside its texture group (names the page's file)
    int32_t groupIndex = -1;   // its texture group, -1 none
    int32_t loadFailed = 0;    // -1 once reading or decoding the page's file failed
    uint8_t inUse = 0;
    uint8_t borrowed = 0;
    uint8_t inDefaultGroup = 0; // loads on demand even while automatic loading is off
    uint8_t scalable = 0;       // a page the texture scale option may halve when it is decoded
};

// The table: count entries (pointers, never null below count), memory-manager storage.
struct TextureTable {
    TextureEntry** entries = nullptr;
    int32_t count = 0;
};
extern TextureTable g_TextureTable;

// Bytes per pixel of a texture format index (0..16; above counts as 1, as does a negative index).
int32_t GR_Texture_FormatBytesPerPixel(int32_t format);

// ---- Creation: each takes GR_Texture_AllocSlot's slot and returns its index (-1 on failure).

// The lowest free slot, zeroed (groupIndex and pageIndex -1), or a new one at the end; its index.
int32_t GR_Texture_AllocSlot();
// A page from encoded image data (null: no texture, 1 x 1). The renderer keeps the data (inside the
// game data: the image owns it; otherwise the texture takes the memory-manager block). `scalable`
// lets the texture scale option halve it when it is decoded.
int32_t GR_Texture_AddFromData(const uint8_t* data, uint32_t size, bool scalable);
// Encoded image data the texture takes (memory-manager block, or data inside the game data); not
// scalable. -1 for null data.
int32_t GR_Texture_CreateFromImageData(const uint8_t* data, uint32_t size);
// width x height pixels of the format: raw when size is width x height x bytes per pixel, else the
// bytes are taken for an encoded image (copied). The entry's texture sizes are the native texture's
// (raw pixels: clamped to the largest texture side). -1 for a non-positive or over-large side
// (above 32767), null data, or when the renderer cannot make the texture.
int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* data, uint32_t size, int32_t format,
                                    uint32_t flags);
// A render target (colour targets: allocation flags 2 + optionBits x 8) or a plain texture; formats
// 7 and 8 get a depth attachment. -1 when the renderer refuses the size.
int32_t GR_Texture_CreateTarget(int32_t width, int32_t height, bool colourTarget, uint32_t optionBits,
                                int32_t format);
// White pixels whose alpha is the source byte (width x height bytes). -1, the slot released, when
// the pixels cannot be put into the texture.
int32_t GR_Texture_CreateFromAlpha8(int32_t width, int32_t height, const uint8_t* alpha);
// A slot for a native texture made elsewhere (the slot then owns it), of width x height.
int32_t GR_Texture_WrapNative(GLTexture* native, int32_t width, int32_t height);
// A page of the bitmap's pixels (format 6, its size); -1 for a null or invalid bitmap.
int32_t GR_Texture_CreateFromBitmap32(const CBitmap32* bitmap);
// A page of a TBitmap's pixels, converted as a CBitmap32 with the background and smoothing flags;
// -1 when the bitmap cannot be converted.
int32_t GR_Texture_CreateFromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth);

// ---- Lookup and loading.

// The entry of index when it is in use, else null; never loads.
TextureEntry* GR_Texture_GetEntry(int32_t index);
// True when the page is resident (a native texture of its own), or when returnUnready is set and the
// index names a slot in use. A page that is not resident is loaded now from its file (see
// TexturePage_External.h) unless automatic loading is off and the page is not in the default group
// and forceLoad is clear. False for an index that names no slot in use.
bool GR_Texture_EnsureLoaded(int32_t index, bool returnUnready, bool forceLoad, bool synchronous, bool groupAware);
// The entry after GR_Texture_EnsureLoaded; when that is false, the entry borrowing the fallback
// texture, or null when no fallback exists (callers skip the draw).
TextureEntry* GR_Texture_Get(int32_t index, bool returnUnready, bool forceLoad, bool synchronous, bool groupAware);
// The index a "texture index or texture-page entry" value names: an index below the count as it is
// (in use or not), the page of an entry GR_Texture_FindPageEntry knows, else -1 (so is -1 itself).
int32_t GR_Texture_IndexOfValue(int64_t value);
// The native texture GR_Texture_Get (index, 0, 0, 0, 1) gives; null without an entry or when it is
// borrowed.
GLTexture* GR_Texture_GetNative(int32_t index);
// The part of the native texture the image covers: width x invTextureWidth (height alike). 1.0 for
// -1, for an index below the count naming no slot in use, and for any other value that is not the
// address of a texture-page entry the table knows (GR_Texture_FindPageEntry); such an entry stands
// for its page.
float GR_Texture_GetWidth(int64_t texture);
float GR_Texture_GetHeight(int64_t texture);
// Loads the page and makes it ready for drawing (the renderer's preload does nothing here).
void GR_Texture_Preload(int32_t index);
// Looks the page up (loading it); the renderer keeps no priorities here.
void GR_Texture_SetPriority(int32_t index, int32_t priority);
// Binds the page's texture (the white texture when there is none) on the base-texture stage.
void GR_Texture_SetStageTexture(int32_t index);
// Copies byteSize bytes of pixels of the format into the page's own texture (width x height of the
// entry); nothing for a missing or borrowed texture. False when nothing was copied.
bool GR_Texture_CopyPixels(int32_t index, const void* pixels, uint32_t byteSize, int32_t format);
// Whether the renderer can make textures of the format.
bool GR_Surface_IsFormatSupported(int32_t format);

// ---- Release.

// Releases the native texture unless borrowed and clears it; a run-time texture (pageIndex -1) also
// frees its slot, a page of the game data keeps it. Nothing for an index that names no texture.
void GR_Texture_Free(int32_t index);
// Frees every texture, every entry and the table, and empties the surface table.
void GR_Texture_FreeAll();
// Game end: GR_Texture_FreeAll.
void GR_Texture_Shutdown();
// Releases the game data's pages and frees their slots, keeping run-time textures (made at start-up
// before the pages load, such as the renderer's white pixel) where they are; the game data's tables
// are emptied this way before a load and when the loaded game is freed.
void GR_Texture_FreePages();
// Frees every entry and the table without touching native textures (renderer start-up).
void GR_Texture_ClearTable();
// Releases the GPU objects of every native texture the renderer holds (records and pixels stay);
// without force, textures kept resident stay.
void GR_Texture_FlushAll(bool force);

// ---- What the table asks of the load manager and the sprites.

// The texture of the default sprite's first frame, -1 when there is none. Null (the start value):
// sprites carry no frames yet, and the first fallback choice is skipped. Tests install their own.
struct TextureFallbackCalls {
    int32_t (*defaultSpriteTexture)(int32_t sprite);
};
extern TextureFallbackCalls g_TextureFallbackCalls;

// ---- Texture-page entries: the 22-byte records that place an image on a page.

// The one check every reader of a "texture index or texture-page entry" value goes through: the
// entry when value is the address of a texture-page entry the table knows (a loaded one of the game
// data, or one registered at run time by its owner), else null. A script's number is never taken for
// an address otherwise.
const uint8_t* GR_Texture_FindPageEntry(int64_t value);
// Run-time entries (22 bytes, laid out as the game data's) their owners make known, and forget again
// before freeing them.
void GR_Texture_RegisterPageEntry(const uint8_t* entry);
void GR_Texture_UnregisterPageEntry(const uint8_t* entry);
// The fields of an entry (little-endian 16-bit values).
struct TexturePageEntryFields {
    int16_t x, y, w, h;
    int16_t xOffset, yOffset, cropWidth, cropHeight;
    int16_t originalWidth, originalHeight, texture;
};
static_assert(sizeof(TexturePageEntryFields) == 22, "the fields lie as the record's bytes do");
// Inline: every sprite and background draw reads its entry. On a little-endian machine the record's
// bytes are the fields as they are.
inline TexturePageEntryFields GR_Texture_ReadPageEntry(const uint8_t* entry) {
    TexturePageEntryFields f;
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(&f, entry, sizeof f);
    } else {
        int16_t v[11];
        for (int i = 0; i < 11; ++i) v[i] = int16_t(uint16_t(entry[2 * i] | entry[2 * i + 1] << 8));
        memcpy(&f, v, sizeof f);
    }
    return f;
}

// A texture of page `page` gained (unpacked) or lost (flushed) its GPU side: its group's status.
void GR_Texture_RefreshGroupStatus(int32_t page);
// The texture debug lines of a texture (its slot in pageIndex) that gained or lost its GPU side, on the
// main console while the texture debug level (g_TextureDebugMessages) is not 0: "Texture unpacked -
// Group: "<name>", Texture ID: <slot>, Width: <w>, Height <h>" ("Texture flushed - ..." alike) for a
// texture of a group, "Group: None" for one of no group only from level 2 on. Nothing for null or a
// texture without a slot (-1).
void GR_Texture_LogUnpacked(const GLTexture* t);
void GR_Texture_LogFlushed(const GLTexture* t);
