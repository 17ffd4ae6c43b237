// The texture slots: one per page of the texture-page chunk, with the page's size (and reciprocals),
// group and level count, plus the textures made at run time from pixels. A page whose image is in the
// game data has its size read from the encoded image; a page without one (loaded later) is a
// placeholder marked not loaded, sized from its record. The GL textures of the pages are made by the
// texture loader; a run-time texture owns its GL texture record (`native`).
// Main thread only.
#pragma once

#include <cstdint>

struct GLTexture;

struct TextureSlot {
    bool inUse = true;
    bool hasTexture = false; // the encoded image was read
    bool loaded = false;
    bool marked = false;           // flag 0x10: the texture keeps a level count
    uint32_t flags = 0;            // bit 0 of the page record
    const uint8_t* data = nullptr; // encoded image in the game data, null when none
    uint32_t dataSize = 0;
    int32_t width = 1;
    int32_t height = 1;
    float texelWidth = 1.0f; // 1 / width
    float texelHeight = 1.0f;
    int32_t page = -1;
    uint32_t group = 0;
    uint32_t levels = 0;
    GLTexture* native = nullptr; // owned unless borrowed
    bool borrowed = false;
};

// Makes a slot for an encoded image (null data: a 1 x 1 placeholder, not loaded) and returns its
// number.
int32_t GR_Texture_AddFromData(const uint8_t* data, uint32_t size, uint32_t flags);
// A run-time texture of width x height from byteSize bytes of pixels of the format kind (6: RGBA8,
// red in the lowest byte); its slot number, or -1 when the renderer cannot make it. The first free
// slot is reused.
int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, uint32_t byteSize,
                                    int32_t format, uint32_t flags);
// A slot for a GL texture record made elsewhere (width x height), which the slot then owns; its
// number.
int32_t GR_Texture_WrapNative(GLTexture* native, int32_t width, int32_t height);
// The slot, null outside the table (in use or not).
TextureSlot* GR_Texture_GetSlot(int32_t index);
// The slot of a texture that is in use, null for any other index.
TextureSlot* GR_Texture_Get(int32_t index);
int32_t GR_Texture_SlotCount();
// Releases the texture's GL texture (unless borrowed); a run-time texture also gives up its slot,
// a page of the game data keeps it. Nothing for an index that names no texture.
void GR_Texture_Free(int32_t index);
// Releases every texture and forgets every slot (game end).
void GR_Texture_FreeAll();
// Releases the game data's pages and frees their slots, keeping run-time textures (made at start-up
// before the pages load, such as the renderer's white pixel) where they are; the game data's tables
// are emptied this way before a load and when the loaded game is freed.
void GR_Texture_FreePages();
// Forgets every slot without touching GL textures (renderer start-up, before any page is loaded).
void GR_Texture_ClearTable();

// The one check every reader of a "texture index or texture-page entry" value goes through: the
// entry when value is the address of a texture-page entry the table knows (a loaded one of the game
// data, or one registered at run time by its owner), else null. A script's number is never taken for
// an address otherwise.
const uint8_t* GR_Texture_FindPageEntry(int64_t value);
// Run-time entries (22 bytes, laid out as the game data's) their owners make known, and forget again
// before freeing them.
void GR_Texture_RegisterPageEntry(const uint8_t* entry);
void GR_Texture_UnregisterPageEntry(const uint8_t* entry);
// The fields of an entry the drawing code reads (little-endian 16-bit values).
struct TexturePageEntryFields {
    int16_t x, y, w, h;
    int16_t xOffset, yOffset, cropWidth, cropHeight;
    int16_t originalWidth, originalHeight, texture;
};
TexturePageEntryFields GR_Texture_ReadPageEntry(const uint8_t* entry);

// A texture of page `page` gained (unpacked) or lost (flushed) its GPU side. Texture groups and the
// texture debug messages arrive with the texture loader; until then these keep nothing.
void GR_Texture_RefreshGroupStatus(int32_t page);
void GR_Texture_LogUnpacked(int32_t page);
void GR_Texture_LogFlushed(int32_t page);
