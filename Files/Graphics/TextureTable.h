// The texture slots of the game's texture pages: one slot per page of the texture-page chunk, with
// the page's size (and reciprocals), group and level count. A page whose image is in the game data
// has its size read from the encoded image; a page without one (loaded later) is a placeholder marked
// not loaded, sized from its record. The GL textures themselves are made by the texture loader.
// Main thread only.
#pragma once

#include <cstdint>

struct TextureSlot {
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
};

// Makes a slot for an encoded image (null data: a 1 x 1 placeholder, not loaded) and returns its
// number.
int32_t GR_Texture_AddFromData(const uint8_t* data, uint32_t size, uint32_t flags);
// The slot, null outside the table.
TextureSlot* GR_Texture_GetSlot(int32_t index);
int32_t GR_Texture_SlotCount();
// Forgets every slot.
void GR_Texture_FreeAll();

// A texture of page `page` gained (unpacked) or lost (flushed) its GPU side. Texture groups and the
// texture debug messages arrive with the texture loader; until then these keep nothing.
void GR_Texture_RefreshGroupStatus(int32_t page);
void GR_Texture_LogUnpacked(int32_t page);
void GR_Texture_LogFlushed(int32_t page);
