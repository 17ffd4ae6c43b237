// The built-in image table: checked once when installed, then read without further checks.
#include "Files/Font/BuiltinImage.h"

#include <algorithm>
#include <cstring>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"

namespace {

struct BuiltinImages {
    const uint8_t* table = nullptr;
    int32_t count = 0;
    uint32_t end = 0; // one past the furthest image byte, from the table start
};
BuiltinImages s_images;

uint32_t Word(const uint8_t* table, uint32_t at) {
    uint32_t v;
    memcpy(&v, table + at, 4);
    return v;
}

} // namespace

bool BuiltinImage_InitTable(const uint8_t* table, uint32_t size) {
    s_images = BuiltinImages();
    GLTexture_SetBuiltinImageBlock(nullptr, 0);
    if (table == nullptr || size < 4) return false;
    const uint32_t count = Word(table, 0);
    if (count > (size - 4) / 8) return false;
    uint64_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t bytes = Word(table, 4 + 8 * i), offset = Word(table, 8 + 8 * i);
        if (uint64_t(offset) + bytes > size) return false;
        end = std::max<uint64_t>(end, uint64_t(offset) + bytes);
    }
    s_images.table = table;
    s_images.count = int32_t(count);
    s_images.end = uint32_t(end);
    // The images' own extent: their offsets put them after the pair list, so the summed sizes alone
    // would leave the end of the last image outside.
    GLTexture_SetBuiltinImageBlock(table, s_images.end);
    return true;
}

int32_t BuiltinImage_Count() {
    return s_images.count;
}

const uint8_t* BuiltinImage_GetData(int32_t n) {
    if (n < 0 || n >= s_images.count) return nullptr;
    return s_images.table + Word(s_images.table, 8 + 8 * uint32_t(n));
}

uint32_t BuiltinImage_GetSize(int32_t n) {
    if (n < 0 || n >= s_images.count) return 0;
    return Word(s_images.table, 4 + 8 * uint32_t(n));
}

int32_t BuiltinImage_CreateTexture(int32_t n) {
    const uint8_t* data = BuiltinImage_GetData(n);
    if (data == nullptr) return -1;
    // The texture keeps pointing into the table, which the texture's release leaves alone.
    return GR_Texture_CreateFromImageData(data, BuiltinImage_GetSize(n));
}

bool BuiltinImage_Contains(const void* p) {
    return GLTexture_InBuiltinImageBlock(p);
}
