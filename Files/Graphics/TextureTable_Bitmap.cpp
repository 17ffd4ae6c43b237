#include "Files/Graphics/TextureTable.h"

#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

int32_t GR_Texture_CreateFromBitmap32(const CBitmap32* bitmap) {
    if (bitmap == nullptr || !bitmap->valid || bitmap->pixels == nullptr) return -1;
    // A bitmap word is 0xAARRGGBB; textures of format 6 take R, G, B, A bytes, so the red and
    // blue bytes swap on the way.
    const uint64_t count = uint64_t(bitmap->width) * uint64_t(bitmap->height);
    uint8_t* rgba = static_cast<uint8_t*>(QX_MALLOC(count * 4));
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t p = bitmap->pixels[i];
        rgba[4 * i] = uint8_t(p >> 16);
        rgba[4 * i + 1] = uint8_t(p >> 8);
        rgba[4 * i + 2] = uint8_t(p);
        rgba[4 * i + 3] = uint8_t(p >> 24);
    }
    const int32_t index =
        GR_Texture_CreateFromPixels(bitmap->width, bitmap->height, rgba, uint32_t(count * 4), 6, 0);
    QX_FREE(rgba);
    return index;
}

int32_t GR_Texture_CreateFromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth) {
    if (bitmap == nullptr) return -1;
    CBitmap32 converted;
    converted.InitFromBitmapFlags(bitmap, removeBackground, smooth);
    return GR_Texture_CreateFromBitmap32(&converted);
}
