/*
 * Records the vertices of one free-form primitive in a fixed static array and hands them to the
 * vertex batch in a single copy at the end. Begin resets the record and settles the texture, the
 * vertex calls go through AddPrimitiveVertex, and the end call cuts the record to whole primitives
 * before asking the batch for room. The record is shared state, so one primitive is open at a time
 * and a new begin drops the last one. The pixel functions are independent of it: one reads a
 * back-buffer pixel, the other turns raw pixel bytes into a script value.
 */
#include "Files/Graphics/GR_Primitive.h"

#include <cstring>

#include "Files/Code/IBuffer.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

struct PrimitiveTexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// GR_Draw_PrimitiveEnd copies the array straight into batch memory with a stride of 24, so padding
// or a new field here would shift every vertex after the first.
static_assert(sizeof(PrimitiveTexturedVertex) == 24);

PrimitiveTexturedVertex s_vertices[kPrimitiveMaxVertices];
int32_t s_primitiveCount = 0;
int32_t s_kind = 0;
int32_t s_texture = -1;
// The page rectangle of a texture-page entry (copied at begin, so the entry need not outlive it).
bool s_hasEntry = false;
float s_entryX = 0, s_entryY = 0, s_entryW = 0, s_entryH = 0;
float s_pageW = 1, s_pageH = 1;

// With an entry, u and v run 0..1 across its rectangle and become page coordinates: an entry at x
// 100, 50 wide, on a page 200 wide turns u 0.5 into (50 * 0.5 + 100) / 200 = 0.625. The depth
// stored is the one current at this call, not at the end of the primitive.
void AddPrimitiveVertex(uint32_t colour, float x, float y, float u, float v) {
    if (s_primitiveCount >= kPrimitiveMaxVertices) return;
    if (s_hasEntry) {
        u = (s_entryW * u + s_entryX) / s_pageW;
        v = (s_entryH * v + s_entryY) / s_pageH;
    }
    s_vertices[s_primitiveCount++] = PrimitiveTexturedVertex{u, v, colour, x, y, g_DrawDepth};
}

// The vertices of the whole primitives among count of kind; 0 when there is none.
int32_t WholeVertices(int32_t kind, int32_t count) {
    // The integer divisions drop leftovers: 5 vertices give 4 for a line list and 3 for a triangle
    // list. Strips and fans use every vertex once they reach their minimum.
    switch (kind) {
    case PRIM_POINTLIST: return count;
    case PRIM_LINELIST: return count / 2 * 2;
    case PRIM_LINESTRIP: return count >= 2 ? count : 0;
    case PRIM_TRIANGLELIST: return count / 3 * 3;
    case PRIM_TRIANGLESTRIP:
    case PRIM_TRIANGLEFAN: return count >= 3 ? count : 0;
    default: return 0;
    }
}

} // namespace

void GR_Draw_PrimitiveBegin(int32_t kind, int64_t texture) {
    s_primitiveCount = 0;
    s_kind = kind;
    s_texture = -1;
    s_hasEntry = false;
    if (texture == -1) return;
    // The range test comes before the cast, so a large address cannot be cut to 32 bits and pass
    // for a table index.
    if (texture >= 0 && texture <= INT32_MAX && GR_Texture_GetEntry(static_cast<int32_t>(texture)) != nullptr) {
        s_texture = static_cast<int32_t>(texture);
        return;
    }
    // Only an entry the texture table knows is read; any other number is refused, never followed.
    if (const uint8_t* entry = GR_Texture_FindPageEntry(texture)) {
        const TexturePageEntryFields f = GR_Texture_ReadPageEntry(entry);
        const TextureEntry* page = GR_Texture_GetEntry(f.texture);
        s_texture = f.texture;
        s_hasEntry = true;
        s_entryX = f.x;
        s_entryY = f.y;
        s_entryW = f.w;
        s_entryH = f.h;
        // A page that is missing or has no size divides by 1, which keeps AddPrimitiveVertex from
        // dividing by zero.
        s_pageW = page != nullptr && page->width > 0 ? static_cast<float>(page->width) : 1.0f;
        s_pageH = page != nullptr && page->height > 0 ? static_cast<float>(page->height) : 1.0f;
        return;
    }
    // Nothing of this primitive draws, even when the error is shown rather than thrown.
    s_kind = 0;
    // WholeVertices returns 0 for kind 0, so later vertex calls still count but the end call hands
    // nothing over.
    QxError_NoArgs("Illegal texture supplied.");
}

void GR_Draw_Vertex(float x, float y) {
    AddPrimitiveVertex(g_DrawColour, x, y, 0.0f, 0.0f);
}

void GR_Draw_VertexColour(uint32_t colour, float x, float y, double alpha) {
    AddPrimitiveVertex(GR_ColourWithAlpha(colour, GR_AlphaToByte(alpha)), x, y, 0.0f, 0.0f);
}

void GR_Draw_VertexTexture(float x, float y, float u, float v) {
    AddPrimitiveVertex(g_DrawColour, x, y, u, v);
}

void GR_Draw_VertexTextureColour(uint32_t colour, float x, float y, float u, float v, double alpha) {
    AddPrimitiveVertex(GR_ColourWithAlpha(colour, GR_AlphaToByte(alpha)), x, y, u, v);
}

void GR_Draw_PrimitiveEnd() {
    const int32_t n = WholeVertices(s_kind, s_primitiveCount);
    if (n <= 0) return;
    // Untextured primitives draw with the white pixel, as the shapes do, so they can share a batch.
    GLTexture* native = g_WhitePixelGLTexture;
    if (s_texture != -1) {
        const TextureEntry* slot = GR_Texture_GetEntry(s_texture);
        // A texture freed since the begin, or a page not loaded, draws nothing.
        if (slot == nullptr || slot->native == nullptr) return;
        native = slot->native;
    }
    // Room for exactly n vertices is requested under this kind and texture; on a null answer the
    // copy is skipped and the primitive is dropped.
    void* out = Graphics::AllocVertices(s_kind, native, 24, n);
    if (out != nullptr)
        std::memcpy(out, s_vertices, sizeof(PrimitiveTexturedVertex) * static_cast<size_t>(n));
}

int32_t GR_Draw_PrimitiveCount() {
    return s_primitiveCount;
}

bool GR_Draw_GetPixel(int32_t x, int32_t y, uint32_t* colour) {
    *colour = 0;
    if (x < 0 || y < 0 || x >= g_DeviceWidth || y >= g_DeviceHeight) return false;
    int32_t kind = 0;
    uint8_t* pixels = Graphics::ReadBackBufferRect(x, y, 1, 1, &kind);
    if (pixels == nullptr) return false;
    bool ok = kind == 6;
    if (ok) *colour = uint32_t(pixels[0]) | uint32_t(pixels[1]) << 8 | uint32_t(pixels[2]) << 16 | uint32_t(pixels[3]) << 24;
    // The read-back block has to be released even when its format is refused, so the outcome waits
    // in ok instead of returning early.
    QX_FREE(pixels);
    return ok;
}

namespace {

// Half_ToFloat yields the bits of a single-precision number, not the number itself, hence the
// second memcpy. Copying also allows pixel data at an unaligned address.
double HalfChannel(const uint8_t* bytes, int32_t i) {
    uint16_t half;
    memcpy(&half, bytes + 2 * i, sizeof half);
    const uint32_t bits = Half_ToFloat(half);
    float f;
    memcpy(&f, &bits, sizeof f);
    return double(f);
}

double FloatChannel(const uint8_t* bytes, int32_t i) {
    float f;
    memcpy(&f, bytes + 4 * i, sizeof f);
    return double(f);
}

// A nibble 0..15 on the byte scale, as single precision and truncated.
uint32_t NibbleToByte(uint32_t nibble) {
    const float scaled = float(nibble) / 15.0f * 255.0f;
    return scaled >= 255.0f ? 255u : uint32_t(scaled);
}

} // namespace

int32_t GR_PixelToRValue(RValue* result, const void* pixel, int32_t format) {
    // The 0 is stored before the null and format checks, so each failing path already leaves a
    // valid number.
    RValue_Free(result);
    RValue_SetReal(result, 0.0);
    const uint8_t* bytes = static_cast<const uint8_t*>(pixel);
    if (bytes == nullptr) return -1;
    switch (format) {
    case 6: {
        uint32_t word;
        memcpy(&word, bytes, sizeof word);
        RValue_SetReal(result, double(word));
        return 1;
    }
    case 11: {
        uint16_t w;
        memcpy(&w, bytes, sizeof w);
        // The source word holds alpha in its top nibble, then red, green and blue, while the
        // result wants red lowest: 0xF00F (alpha 15, blue 15) becomes 0xFFFF0000.
        const uint32_t word = NibbleToByte((w >> 8) & 15u) | NibbleToByte((w >> 4) & 15u) << 8 |
                              NibbleToByte(w & 15u) << 16 | NibbleToByte((w >> 12) & 15u) << 24;
        RValue_SetReal(result, double(word));
        return 1;
    }
    case 12:
        RValue_SetReal(result, double(bytes[0]));
        return 1;
    case 13:
        RValue_SetReal(result, double(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8));
        return 1;
    case 9:
    case 10:
    case 14:
    case 15: {
        const bool half = format == 9 || format == 14;
        const int32_t channels = format == 9 || format == 10 ? 1 : 4;
        double values[4] = {0.0, 0.0, 0.0, 0.0};
        // Single-channel formats read one value only, so nothing past the end of the pixel is
        // touched; the other three stay 0.
        for (int32_t i = 0; i < channels; ++i)
            values[i] = half ? HalfChannel(bytes, i) : FloatChannel(bytes, i);
        RValue_MakeArrayOfReals(result, 4, values);
        return 1;
    }
    default:
        return -1;
    }
}
