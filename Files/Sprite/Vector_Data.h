// The vector sprites' data: shapes that arrive already triangulated, bitmap items, gradient ramps and
// the frame timeline of kind-1 sprites, as the block reader (Vector_Read.cpp) builds them from a
// sprite record's vector block or a ".qxs" file, and as drawing (Vector_Draw.cpp, Vector_Shape.cpp)
// reads them.
//
// Everything here is owned by the sprite: the dictionary and timeline of a kind-1 sprite
// (m_pVectorItems, m_pVectorTimeline) or the shape of a kind-3 one (m_pVectorShape), freed with the
// sprite together with the textures the loader made for bitmaps and ramps (Vector_Free). Every vertex
// index of a shape is below its vertex count: the reader refuses a block that breaks that, so drawing
// never checks again. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSprite;
struct GLTexture;

// Twips to pixels.
constexpr float kVectorTwip = 0.05f;
// Vertex indices are 16 bits: the most vertices one part draws.
constexpr int32_t kVectorMaxPartVertices = 65536;

// Item types of the dictionary.
constexpr int32_t VECTOR_ITEM_SHAPE = 1;
constexpr int32_t VECTOR_ITEM_BITMAP = 2;

// Fill style kinds.
constexpr int32_t VECTOR_FILL_SOLID = 1;
constexpr int32_t VECTOR_FILL_GRADIENT = 2;
constexpr int32_t VECTOR_FILL_BITMAP = 3;

// Gradient kinds.
constexpr int32_t VECTOR_GRADIENT_LINEAR = 0;
constexpr int32_t VECTOR_GRADIENT_RADIAL = 1;

struct VectorGradientStop {
    int32_t ratio;   // 0..255
    uint32_t colour; // 0xAABBGGRR
};

struct VectorFillStyle {
    int32_t kind = 0; // VECTOR_FILL_*; any other kind fills nothing
    uint32_t colour = 0;
    // Gradients.
    int32_t gradientKind = 0;
    int32_t pageEntry = -1; // index into the sprite's frames, -1 none
    std::vector<VectorGradientStop> stops;
    int32_t rampTexture = -1; // made at load for kind-1 sprites; -1 none
    // Bitmaps.
    int32_t bitmapFillKind = 0; // 0 and 2 repeat, 1 and 3 clip
    int32_t bitmapId = 0;
    int32_t bitmapItem = -1; // the dictionary index of the bitmap, -1 when no item has the id
    // Gradient or bitmap space to shape space, 4 x 4 row-vector.
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct VectorPart {
    uint32_t kept = 0;
    int32_t fillStyle = -1; // index into the subshape's fill styles, -1 none
    int32_t lineStyle = -1;
    std::vector<float> fillVertices;   // x, y pairs
    std::vector<uint32_t> fillColours; // per-vertex colours (gradients), may be empty
    std::vector<uint16_t> pairs;       // index pairs, kept and not drawn
    std::vector<uint16_t> fillTriangles;
    std::vector<float> lineVertices;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillFringeEdges; // pairs of fill-vertex indices
    std::vector<float> fillFringeOffsets;  // dx, dy per fill vertex
    std::vector<uint16_t> lineFringeEdges; // pairs of line-vertex indices
    std::vector<float> lineFringeOffsets;
};

struct VectorSubshape {
    std::vector<VectorFillStyle> fillStyles;
    std::vector<uint32_t> lineColours; // one per line style
    std::vector<VectorPart> parts;
};

struct VectorShape {
    int32_t bounds[4] = {0, 0, 0, 0}; // as stored, not read by drawing
    std::vector<VectorSubshape> subshapes;
    int32_t frameEntries = 0; // kind 3: entries of the sprite's frames array that fills may name
};

struct VectorBitmap {
    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pageEntry = -1; // index into the sprite's frames (version 8 and above), -1 none
    int32_t texture = -1;   // a texture of its own, -1 none
};

struct VectorItem {
    int32_t type = 0; // VECTOR_ITEM_*; anything else is an empty item
    int32_t id = 0;
    VectorShape shape;
    VectorBitmap bitmap;
};

struct VectorItems {
    std::vector<VectorItem> items;
    int32_t version = 4;
    int32_t frameEntries = 0; // entries of the sprite's frames array that fills and bitmaps may name
};

struct VectorObject {
    int32_t present = 0; // 0: skipped
    int32_t item = 0;    // index into the dictionary
    int32_t depth = 0;
    int32_t clipDepth = 0;                      // > 0: a mask for the objects after it up to that depth
    int32_t multiply[4] = {256, 256, 256, 256}; // R, G, B, A, 256 identity
    int32_t add[4] = {0, 0, 0, 0};
    int32_t fringeAdd[4] = {0, 0, 0, 0};                                 // (0, add G, add B, add A)
    float bounds[4] = {0, 0, 0, 0};                                      // pixels: xmin, xmax, ymin, ymax
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // twips
};

struct VectorFrame {
    float bounds[4] = {0, 0, 0, 0}; // pixels: xmin, xmax, ymin, ymax
    std::vector<VectorObject> objects;
};

struct VectorTimeline {
    uint32_t kept = 0;
    int32_t frameCount = 0;
    float bounds[4] = {0, 0, 0, 0}; // pixels: xmin, xmax, ymin, ymax
    std::vector<VectorFrame> frames;
};

// Where a block lies: the whole input (a file image) and the block's first byte in it; offsets in
// errors are offsets in the input.
struct VectorInput {
    const uint8_t* base = nullptr;
    uint64_t size = 0;
    uint64_t start = 0;
};

// Reads a kind-1 (swf) or kind-3 block into the sprite, setting its frame count, size, box and radius
// from the origin (pixels), and builds the textures of its bitmaps and ramps and its collision masks.
// The frames array read before the block (its texture-page entries) is lengthened with empty entries
// to the new frame count when the timeline has more frames than the list, so that every frame index
// below the frame count stays inside it.
// False with *error naming what was wrong and its offset when a count, an index or a blob does not fit
// what the block holds; the sprite then keeps no vector data.
bool Vector_ReadBlock(CSprite* sprite, const VectorInput& in, bool swf, float xorig, float yorig,
                      std::string* error);
// Frees the sprite's vector data and the textures made for it; null pointers afterwards.
void Vector_Free(CSprite* sprite);
// The box (left, top, right, bottom) of a kind-1 frame (wrapped into the timeline) or the kind-3
// shape, in pixels; zeros without vector data.
void Vector_FrameBox(const CSprite* sprite, int32_t frame, float* left, float* top, float* right,
                     float* bottom);

// ---- Gradients (Vector_Bitmap.cpp).
// The colour at ratio (clamped to 0..255): the first stop's before it, the last stop's at or after
// it, else the blend of the two stops around it in 8-bit steps. 0 without stops.
uint32_t Gradient_ColourAt(const std::vector<VectorGradientStop>& stops, int32_t ratio);
// The ramp texture of a gradient fill: 256 x 1 (linear) or 64 x 64 (radial) RGBA pixels into
// *pixels, with the side in *width and *height; false for other kinds.
bool Gradient_BuildRamp(const VectorFillStyle& fill, std::vector<uint32_t>* pixels, int32_t* width,
                        int32_t* height);
// The ramp as a texture of its own; -1 for other kinds or when no texture can be made.
int32_t Gradient_CreateTexture(const VectorFillStyle& fill);

// A bitmap item's blobs (version below 8) decoded to RGBA pixels: formats 0-4 through the image
// decoders (format 0 with the block's JPEG tables before blob 1, format 2 with its alpha inflated
// from blob 2), 5 and 8 palettes (blob 1 one byte per pixel, rows padded to 4; blob 3 the palette),
// 6, 7 and 9 raw pixels. The pixels (width x height words, red in the low byte) go to *pixels.
struct VectorBlobs {
    const uint8_t* tables = nullptr;
    uint64_t tablesSize = 0;
    const uint8_t* blob[3] = {nullptr, nullptr, nullptr};
    uint64_t blobSize[3] = {0, 0, 0};
};
enum class VectorBitmapResult {
    Decoded,
    NoImage, // a format above 9, or data the decoder cannot read: the item gets no texture
    Refused, // a side outside 1..kImageMaxSide for the formats that store it, a palette or raw blob
             // shorter than its image, or a palette index past the palette: the block is refused
};
VectorBitmapResult SWF_DecodeBitmap(const VectorBlobs& blobs, int32_t format, int32_t width, int32_t height,
                                    std::vector<uint32_t>* pixels, int32_t* outWidth, int32_t* outHeight,
                                    const char** why);

// ---- The four process-wide anti-aliasing settings (off, level 1 at start; levels clamped to 0..1).
void Vector_SetSWFAntiAlias(bool on);
bool Vector_GetSWFAntiAlias();
void Vector_SetSVGAntiAlias(bool on);
bool Vector_GetSVGAntiAlias();
void Vector_SetSWFAntiAliasLevel(float level);
float Vector_GetSWFAntiAliasLevel();
void Vector_SetSVGAntiAliasLevel(float level);
float Vector_GetSVGAntiAliasLevel();
