// The drawers of the layer elements and of tile maps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Matrix.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_DrawText.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Value/Error.h"

namespace {

// The shared starting point of the builders below, and all three matrices of a whole-target fill,
// whose vertices are given in clip space already.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Row-vector matrices: a point is transformed as p x M, the translation in elements 12 to 14.
void BuildTranslation(float* m, float x, float y, float z) {
    // The copy overwrites all 16 elements, so a scratch matrix still holding an earlier product
    // can be passed in.
    std::memcpy(m, kIdentity, sizeof kIdentity);
    m[12] = x;
    m[13] = y;
    m[14] = z;
}
void BuildScale(float* m, float x, float y, float z) {
    std::memcpy(m, kIdentity, sizeof kIdentity);
    m[0] = x;
    m[5] = y;
    m[10] = z;
}

int32_t ToInt(double v) {
    return Room_ClampToInt(v);
}

// The whole frame of an image index: truncated, 0 when not finite.
float WholeFrame(float index) {
    // Truncation goes towards zero, so 2.9 gives frame 2 and -0.5 gives frame 0.
    return std::isfinite(index) ? std::trunc(index) : 0.0f;
}

// Whether an extent (x .. x + w, y .. y + h; w and h may be negative) meets the draw rectangle.
bool ExtentVisible(const float* rect, float x, float y, float w, float h) {
    // A negative extent runs back from its start, so the ends are sorted first: x = 100 with w =
    // -32 covers 68 to 100. The comparisons are inclusive, and an extent that only touches an edge
    // of the rectangle counts as visible.
    const float x1 = x, x2 = x + w, y1 = y, y2 = y + h;
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2);
    const float minY = std::min(y1, y2), maxY = std::max(y1, y2);
    return maxX >= rect[0] && maxY >= rect[1] && minX <= rect[2] && minY <= rect[3];
}

// The three matrices and one pushed render-state level, back on every way out.
class FillStateGuard {
public:
    // The matrices are copied into the guard itself, so guards can nest. The push made here must
    // be matched by exactly one pop, which is why the class cannot be copied.
    FillStateGuard() {
        Graphics::GetMatrix(MATRIX_WORLD, m_world);
        Graphics::GetMatrix(MATRIX_VIEW, m_view);
        Graphics::GetMatrix(MATRIX_PROJECTION, m_projection);
        g_RenderStateManager.PushState();
    }
    ~FillStateGuard() {
        // The flush comes first so that vertices still queued are drawn with the matrices and
        // render states they were written for, not with the caller's restored ones.
        Graphics::FlushBatch();
        Graphics::SetMatrices(m_world, m_view, m_projection);
        g_RenderStateManager.PopState(false);
    }
    FillStateGuard(const FillStateGuard&) = delete;
    FillStateGuard& operator=(const FillStateGuard&) = delete;

private:
    float m_world[16], m_view[16], m_projection[16];
};

// A colour fill of the whole target: one strip in clip space under identity matrices, without depth
// test or culling.
void FillTarget(uint32_t colour, float alpha) {
    // Declared before anything is changed, so the early return below also restores the matrices
    // and the render states.
    FillStateGuard guard;
    // Under identity matrices the corners at -1 and 1 reach the edges of clip space, whatever
    // camera is in use.
    Graphics::SetMatrices(kIdentity, kIdentity, kIdentity);
    g_RenderStateManager.SetRenderState(8, 0);
    g_RenderStateManager.SetRenderState(13, 0);
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    // The stride of 16 is passed to the batch as a plain number, so a change to Vertex has to
    // change that number too.
    static_assert(sizeof(Vertex) == 16, "position-and-colour vertices are 16 bytes");
    // The colour keeps its low 24 bits and alpha goes into the top byte: 0x0000FF with an alpha
    // byte of 255 gives 0xFF0000FF.
    const uint32_t word = (colour & 0xFFFFFFu) | uint32_t(GR_AlphaToByte(double(alpha))) << 24;
    auto* v = static_cast<Vertex*>(Graphics::AllocVertices(PRIM_TRIANGLESTRIP, nullptr, 16, 4));
    if (v == nullptr) return;
    // Strip order: left bottom, left top, right bottom, right top. The second triangle reuses the
    // middle two vertices, so swapping the order would leave part of the target unfilled.
    v[0] = {-1.0f, -1.0f, 1.0f, word};
    v[1] = {-1.0f, 1.0f, 1.0f, word};
    v[2] = {1.0f, -1.0f, 1.0f, word};
    v[3] = {1.0f, 1.0f, 1.0f, word};
}

// The sprite's origin at (0, 0) for a background draw, back afterwards.
class OriginGuard {
public:
    // The sprite object itself is changed, so whatever reads its origin while the guard lives sees
    // 0. The old origin is saved in the initialisers, before the body clears it, and the sprite
    // must outlive the guard.
    explicit OriginGuard(CSprite* sprite) : m_sprite(sprite), m_x(sprite->m_xOrigin), m_y(sprite->m_yOrigin) {
        sprite->m_xOrigin = sprite->m_yOrigin = 0;
    }
    ~OriginGuard() {
        m_sprite->m_xOrigin = m_x;
        m_sprite->m_yOrigin = m_y;
    }
    OriginGuard(const OriginGuard&) = delete;
    OriginGuard& operator=(const OriginGuard&) = delete;

private:
    CSprite* m_sprite;
    int32_t m_x, m_y;
};

// The current drawing instance for the length of a Draw event.
class DrawingInstanceScope {
public:
    // The previous instance is kept rather than cleared, so a Draw event run inside another one
    // hands back to the outer instance when it ends.
    explicit DrawingInstanceScope(CInstance* instance) : m_previous(g_SkeletonCurrentInstance) {
        g_SkeletonCurrentInstance = instance;
    }
    ~DrawingInstanceScope() { g_SkeletonCurrentInstance = m_previous; }
    DrawingInstanceScope(const DrawingInstanceScope&) = delete;
    DrawingInstanceScope& operator=(const DrawingInstanceScope&) = delete;

private:
    CInstance* m_previous;
};

} // namespace

int32_t Room_ClampToInt(double v) {
    // NaN is the one value that does not equal itself. It has to be caught here because both range
    // tests below are false for it.
    if (!(v == v)) return 0;
    // The limits are tested before the cast, since converting a double outside the int32 range is
    // undefined behaviour in C++.
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

// ---- Backgrounds, instances, tiles, sprites, particle systems ----

void Layer_DrawBackground(const float* rect, CLayer* layer, CLayerElement* element) {
    // The cast is unchecked: the caller must have tested the element's kind, as Layer_DrawElement
    // does.
    const BackgroundLayerData* b = static_cast<CLayerBackgroundElement*>(element)->m_pBackground;
    if (b == nullptr || !b->visible) return;
    CSprite* sprite = Sprite_Get(b->spriteIndex);
    // Without a sprite the background is a plain colour. The fill ignores the draw rectangle, the
    // layer offsets and the scale, and covers the whole target.
    if (sprite == nullptr) {
        FillTarget(uint32_t(b->blend), b->alpha);
        return;
    }
    float xscale = b->xscale, yscale = b->yscale;
    // Stretching replaces the background's own scale with room size over sprite size: a sprite 64
    // wide in a room 1280 wide is drawn at 20. A sprite without width or height keeps the stored
    // scale, which avoids a division by zero.
    if (b->stretch && CurrentRoom != nullptr && sprite->m_width > 0 && sprite->m_height > 0) {
        xscale = float(CurrentRoom->m_width) / float(sprite->m_width);
        yscale = float(CurrentRoom->m_height) / float(sprite->m_height);
    }
    // Returns only while errors are suppressed; the background is drawn then all the same.
    if (sprite->m_pNineSlice != nullptr && sprite->m_pNineSlice->m_enabled)
        QxError_NoArgs("Background can't draw sprites that have nine-slice drawing enabled\n");
    // With the origin at 0 the layer offset alone places the pattern, whatever origin the sprite
    // was given.
    OriginGuard origin(sprite);
    // DrawTiled takes its area as left, top, width and height, so the right and bottom edges are
    // turned into sizes here.
    sprite->DrawTiled(b->htiled, b->vtiled, uint32_t(b->blend) & 0xFFFFFFu, WholeFrame(b->imageIndex),
                      layer->m_xoffset, layer->m_yoffset, xscale, yscale, rect[0], rect[1], rect[2] - rect[0],
                      rect[3] - rect[1], b->alpha);
}

bool Layer_InstanceDrawable(const CInstance* instance) {
    // One masked comparison tests two things: the visible bit is set and no bit of the inactive
    // mask is. The sequence test needs both of its flags, so an instance with just one of them is
    // still drawn here.
    const uint32_t flags = instance->m_instanceFlags;
    constexpr uint32_t kSequenceDrawn = INSTANCE_FLAG_SEQUENCE_CONTROLLED | INSTANCE_FLAG_DRAWN_BY_SEQUENCE;
    return (flags & (INSTANCE_INACTIVE_MASK | INSTANCE_FLAG_VISIBLE)) == INSTANCE_FLAG_VISIBLE &&
           (flags & kSequenceDrawn) != kSequenceDrawn;
}

void Layer_DrawInstance(CInstance* instance) {
    if (instance == nullptr || !Layer_InstanceDrawable(instance)) return;
    Layer_DrawInstanceContent(instance);
}

void Layer_DrawInstanceContent(CInstance* instance) {
    const CObject* object = Object_Get(instance->m_objectIndex);
    // A Draw event replaces the default drawing: the sprite is not drawn after it, even if the
    // event draws nothing or no event hook is installed.
    if (object != nullptr && object->HasEvent(EVENT_TYPE_DRAW, DRAW_EVENT_DRAW)) {
        DrawingInstanceScope current(instance);
        if (g_RoomCalls.performEvent != nullptr) g_RoomCalls.performEvent(instance, EVENT_TYPE_DRAW, DRAW_EVENT_DRAW);
        return;
    }
    CSprite* sprite = Sprite_Get(instance->m_spriteIndex);
    if (sprite == nullptr) return;
    if ((instance->m_instanceFlags & INSTANCE_FLAG_PLAIN_DRAW) != 0) {
        sprite->DrawInstanceSimple(instance);
    } else {
        sprite->DrawInstance(instance);
    }
}

void Layer_DrawTileList(const float* rect, CLayer* layer, CLayerElement* element) {
    auto* list = static_cast<CLayerTileBatchElement*>(element);
    for (const TileBatchChunk* chunk = list->m_pChunkFirst; chunk != nullptr; chunk = chunk->next) {
        // The stored count is held to 0 to 32, so a count outside that range cannot take the loop
        // past the 32nd entry.
        const int32_t used = std::clamp(chunk->used, 0, 32);
        for (int32_t i = 0; i < used; ++i) {
            const TileBatchChunk::Entry& t = chunk->entries[i];
            if (!t.visible) continue;
            CSprite* sprite = Sprite_Get(t.spriteIndex);
            if (sprite == nullptr ||
                !ExtentVisible(rect, t.x, t.y, float(t.width) * t.xscale, float(t.height) * t.yscale))
                continue;
            // The part is taken from image 0. Only the low 24 bits of the colour are passed, since
            // alpha goes in as its own argument.
            sprite->DrawPart(t.colour & 0xFFFFFFu, 0.0f, float(t.sourceX), float(t.sourceY), float(t.width),
                             float(t.height), t.x + layer->m_xoffset, t.y + layer->m_yoffset, t.xscale, t.yscale,
                             t.alpha);
        }
    }
}

void Layer_DrawSprite(const float* /*rect*/, CLayer* layer, CLayerElement* element) {
    auto* e = static_cast<CLayerSpriteElement*>(element);
    CSprite* sprite = Sprite_Get(e->m_spriteIndex);
    if (sprite == nullptr) return;
    const float x = e->m_x + layer->m_xoffset, y = e->m_y + layer->m_yoffset;
    const uint32_t colour = e->m_blend & 0xFFFFFFu;
    // Tiling along either axis selects the tiled drawer, which works inside the element's own
    // tiled area. The angle is not passed to it, so rotation affects untiled sprites only.
    if (!e->m_htiled && !e->m_vtiled) {
        sprite->Draw(colour, e->m_imageIndex, x, y, e->m_xscale, e->m_yscale, e->m_angle, e->m_alpha);
    } else {
        sprite->DrawTiled(e->m_htiled, e->m_vtiled, colour, e->m_imageIndex, x, y, e->m_xscale, e->m_yscale,
                          e->m_tiledArea[0], e->m_tiledArea[1], e->m_tiledArea[2], e->m_tiledArea[3], e->m_alpha);
    }
}

void Layer_DrawParticleSystem(CLayerElement* element) {
    auto* e = static_cast<CLayerParticleElement*>(element);
    const RoomDrawCalls& calls = g_RoomDrawCalls;
    float px = 0.0f, py = 0.0f, angle = 0.0f;
    // Both hooks are needed, and they are tested before the call. The info call fills in the
    // position and angle that the matrix below is built from.
    if (calls.particleSystemInfo == nullptr || calls.particleSystemDraw == nullptr ||
        !calls.particleSystemInfo(e->m_systemId, &px, &py, &angle))
        return;
    // translate(-P) x scale x rotate-z x translate(P + element position), on top of nothing else.
    float a[16], b[16], m[16];
    // Scale and rotation turn about the system's own position P. With P = (100, 50), element
    // position (10, 0), scale 2 and no rotation, the point (110, 50) becomes (10, 0), then (20,
    // 0), and ends at (130, 50).
    BuildTranslation(a, -px, -py, 0.0f);
    BuildScale(b, e->m_xscale, e->m_yscale, 1.0f);
    // The three arrays take turns as scratch, and no product is written over one of its own
    // operands. Keep that when adding a step. With row vectors the leftmost factor applies first.
    Matrix_Multiply(m, a, b);
    Matrix_BuildRotationZ(b, e->m_angle + angle);
    Matrix_Multiply(a, m, b);
    BuildTranslation(b, px + e->m_x, py + e->m_y, 0.0f);
    Matrix_Multiply(m, a, b);
    float saved[16];
    Graphics::GetMatrix(MATRIX_WORLD, saved);
    // Restores the world matrix even when the particle draw is left by an exception. It holds only
    // a pointer, so the saved matrix must be declared before it and outlive it.
    struct Restore {
        const float* world;
        ~Restore() { Graphics::SetMatrix(MATRIX_WORLD, world); }
    } restore{saved};
    Graphics::SetMatrix(MATRIX_WORLD, m);
    calls.particleSystemDraw(e->m_systemId, m, e->m_blend & 0xFFFFFFu, e->m_alpha);
}

void Layer_DrawTile(const float* rect, CLayer* layer, CLayerElement* element) {
    auto* t = static_cast<CLayerTileElement*>(element);
    if (!t->m_visible) return;
    CSprite* sprite = Sprite_Get(t->m_spriteIndex);
    if (sprite == nullptr ||
        !ExtentVisible(rect, t->m_x, t->m_y, float(t->m_width) * t->m_xscale, float(t->m_height) * t->m_yscale))
        return;
    sprite->DrawPart(t->m_blend & 0xFFFFFFu, 0.0f, float(t->m_left), float(t->m_top), float(t->m_width),
                     float(t->m_height), t->m_x + layer->m_xoffset, t->m_y + layer->m_yoffset, t->m_xscale,
                     t->m_yscale, t->m_alpha);
}

bool Layer_DrawElement(const float* rect, CLayer* layer, CLayerElement* element) {
    switch (element->m_type) {
    case LayerElementKind_Background: Layer_DrawBackground(rect, layer, element); break;
    case LayerElementKind_Instance: {
        CInstance* instance = static_cast<CLayerInstanceElement*>(element)->m_pInstance;
        // Tested ahead of the drawing because Layer_DrawInstance would merely skip the instance,
        // and the caller has to learn of it. A null or invisible instance also draws nothing but
        // returns true, so the walk goes on.
        if (instance != nullptr && (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) return false;
        Layer_DrawInstance(instance);
        break;
    }
    case LayerElementKind_TileBatch: Layer_DrawTileList(rect, layer, element); break;
    case LayerElementKind_Sprite: Layer_DrawSprite(rect, layer, element); break;
    case LayerElementKind_Tilemap: {
        auto* map = static_cast<CLayerTilemapElement*>(element);
        Tilemap_Draw(rect, map, map->m_x + layer->m_xoffset, map->m_y + layer->m_yoffset, GR_GetDepth());
        break;
    }
    case LayerElementKind_ParticleSystem: Layer_DrawParticleSystem(element); break;
    case LayerElementKind_Tile: Layer_DrawTile(rect, layer, element); break;
    case LayerElementKind_Text: Layer_DrawText(rect, layer, element); break;
    case LayerElementKind_Sequence:
        if (g_RoomDrawCalls.sequenceElement != nullptr) g_RoomDrawCalls.sequenceElement(rect, layer, element);
        break;
    // A kind not listed here draws nothing and still returns true, so it does not end the layer's
    // walk.
    default:
        break;
    }
    return true;
}

// ---- Tile sets and tile maps ----

TilesetDrawInfo Tileset_GetDrawInfo(CBackground* tileset) {
    TilesetDrawInfo info;
    // The result starts as invalid and each early return hands it back so. Refusing tile sizes of
    // 0 or less here also protects Tilemap_Draw, which divides by them.
    if (tileset == nullptr || tileset->m_tileWidth <= 0 || tileset->m_tileHeight <= 0) return info;
    uint8_t* entry = nullptr;
    int32_t texture = -1;
    tileset->GetTexture(&entry, &texture);
    const float tw = float(tileset->m_tileWidth), th = float(tileset->m_tileHeight);
    const float bx = float(tileset->m_borderX), by = float(tileset->m_borderY);
    // Without a page entry the image is a texture of its own, so coordinates are pixels over the
    // image size: a 32-pixel tile in a 512-pixel image has a uSize of 0.0625.
    if (entry == nullptr) {
        if (texture < 0 || tileset->GetWidth() <= 0 || tileset->GetHeight() <= 0 ||
            !GR_Texture_EnsureLoaded(texture, false, false, true, true))
            return info;
        const float w = float(tileset->GetWidth()), h = float(tileset->GetHeight());
        info.texture = GR_Texture_GetNative(texture);
        info.uSize = tw / w;
        info.vSize = th / h;
        info.uBorder = bx / w;
        info.vBorder = by / h;
        info.fast = true;
    } else {
        const TexturePageEntryFields f = GR_Texture_ReadPageEntry(entry);
        if (!GR_Texture_EnsureLoaded(f.texture, false, false, true, true)) return info;
        const TextureEntry* page = GR_Texture_GetEntry(f.texture);
        // The crop sizes are divisors just below, so an entry with an empty crop ends as invalid.
        if (page == nullptr || f.cropWidth <= 0 || f.cropHeight <= 0) return info;
        // The source rectangle over the target size is the page's own scale of the image.
        info.sx = float(f.w) / float(f.cropWidth);
        info.sy = float(f.h) / float(f.cropHeight);
        info.texture = GR_Texture_GetNative(f.texture);
        // Untrimmed means the crop sits at offset 0 and is as large as the original. Otherwise the
        // result is still valid but not fast, and tiles are drawn through DrawTilePart.
        const bool untrimmed = f.xOffset == 0 && f.yOffset == 0 && f.cropWidth == f.originalWidth &&
                               f.cropHeight == f.originalHeight;
        if (untrimmed) {
            const float texelW = page->invTextureWidth, texelH = page->invTextureHeight;
            info.uSize = tw * texelW * info.sx;
            info.vSize = th * texelH * info.sy;
            info.uBorder = float(f.x) * texelW + bx * texelW * info.sx;
            info.vBorder = float(f.y) * texelH + by * texelH * info.sy;
            info.fast = true;
        }
    }
    info.uStep = 2.0f * info.uBorder + info.uSize;
    info.vStep = 2.0f * info.vBorder + info.vSize;
    info.valid = true;
    return info;
}

int32_t Tile_Resolve(const CBackground* tileset, uint32_t word, int32_t frame) {
    // Index 0 is the empty cell, whatever mirror, flip or rotate bits the word carries.
    const int32_t index = int32_t(word & kTileIndexMask);
    if (index == 0) return 0;
    // The table answers 0 for an index or frame outside it: a cell a script wrote draws nothing then.
    const int32_t drawn = tileset->TileAt(index, frame);
    // Negative answers are folded into 0, so callers have a single value to test for.
    return drawn > 0 ? drawn : 0;
}

namespace {

// The field order and the 24-byte size are the layout the batch reads. The stride is repeated as a
// plain 24 where vertices are reserved.
struct TileVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(TileVertex) == 24, "the batch reads 24-byte textured vertices");

// One cell's two triangles: top-left, top-right, bottom-left, bottom-left, top-right, bottom-right.
void WriteTile(TileVertex* v, const TilesetDrawInfo& info, int32_t columns, int32_t tile, uint32_t word, float x,
               float y, float w, float h, float z, const uint32_t* c) {
    // The tile comes from the tile set's table, while the word supplies only the orientation bits.
    // Tile 37 in a set of 16 columns is column 5, row 2. Columns must be above 0, which both
    // callers check.
    const int32_t col = tile % columns, row = tile / columns;
    float uA = float(col) * info.uStep + info.uBorder, uB = uA + info.uSize;
    float vA = float(row) * info.vStep + info.vBorder, vB = vA + info.vSize;
    // Mirror and flip swap the coordinates before the corners are assigned, so the rotation below
    // acts on the tile already mirrored and flipped. DrawTilePart must keep the same order for
    // both paths to agree.
    if ((word & kTileMirror) != 0) std::swap(uA, uB);
    if ((word & kTileFlip) != 0) std::swap(vA, vB);
    float tl[2] = {uA, vA}, tr[2] = {uB, vA}, bl[2] = {uA, vB}, br[2] = {uB, vB};
    // A quarter turn clockwise: the cell's top-left corner shows the tile's bottom-left, and its
    // top-right shows the tile's top-left. The cell keeps its width and height, so a tile that is
    // not square is stretched to fit.
    if ((word & kTileRotate) != 0) {
        tl[0] = uA, tl[1] = vB;
        tr[0] = uA, tr[1] = vA;
        bl[0] = uB, bl[1] = vB;
        br[0] = uB, br[1] = vA;
    }
    // c: top-left, top-right, bottom-right, bottom-left.
    v[0] = {tl[0], tl[1], c[0], x, y, z};
    v[1] = {tr[0], tr[1], c[1], x + w, y, z};
    // The colours run clockwise but the vertices run row by row, hence c[3] for the bottom-left
    // corner and c[2] for the bottom-right.
    v[2] = {bl[0], bl[1], c[3], x, y + h, z};
    v[3] = v[2];
    v[4] = v[1];
    v[5] = {br[0], br[1], c[2], x + w, y + h, z};
}

// The slow path's draw of one tile as a part of the tile set's image.
void DrawTilePart(CBackground* tileset, const TilesetDrawInfo& info, int32_t tile, uint32_t word, float x, float y,
                  const uint32_t* c, float alpha) {
    const int32_t columns = tileset->m_columns;
    const float tw = float(tileset->m_tileWidth), th = float(tileset->m_tileHeight);
    // Each tile has a border on both sides. Tile 37 in 16 columns, with 32-pixel tiles and a
    // border of 2, starts at 5 x 36 + 2 = 182 across and 2 x 36 + 2 = 74 down.
    const float left = float(tile % columns) * (tw + 2.0f * float(tileset->m_borderX)) + float(tileset->m_borderX);
    const float top = float(tile / columns) * (th + 2.0f * float(tileset->m_borderY)) + float(tileset->m_borderY);
    const float mirror = (word & kTileMirror) != 0 ? -1.0f : 1.0f;
    const float flip = (word & kTileFlip) != 0 ? -1.0f : 1.0f;
    const bool rotate = (word & kTileRotate) != 0;
    // A negative scale draws back from the position, so a mirrored tile is moved right by its
    // width to land in its cell: (1 + 1) x 32 / 2 = 32. Unmirrored, the shift is 0.
    const float unrotatedOx = (1.0f - mirror) * tw / 2.0f;
    // Turned by -90 degrees, the tile's height runs to the left of the position, so an unflipped
    // tile moves right by th and a flipped one not at all. The mirror shift then applies
    // downwards, because the tile's width now runs down.
    const float ox = rotate ? (flip + 1.0f) * th / 2.0f : unrotatedOx;
    const float oy = rotate ? unrotatedOx : (1.0f - flip) * th / 2.0f;
    tileset->DrawPart(left, top, tw, th, x + ox, y + oy, mirror / info.sx, flip / info.sy, rotate ? -90.0f : 0.0f,
                      c[0], c[1], c[2], c[3], alpha);
}

// The slow path draws through the sprite-part drawer, which takes the current depth: the depth the
// caller asked for is made current for the draw (as the fast path writes it into its vertices), and
// the previous one comes back afterwards.
class DrawDepthScope {
public:
    // The old depth is read in the initialiser, before the body sets the new one.
    explicit DrawDepthScope(float depth) : m_saved(GR_GetDepth()) { GR_SetDepth(depth); }
    ~DrawDepthScope() { GR_SetDepth(m_saved); }
    DrawDepthScope(const DrawDepthScope&) = delete;
    DrawDepthScope& operator=(const DrawDepthScope&) = delete;

private:
    float m_saved;
};

} // namespace

int64_t Tilemap_Draw(const float* rect, CLayerTilemapElement* map, float x, float y, float depth) {
    CBackground* tileset = Background_Get(map->m_tilesetIndex);
    if (tileset == nullptr || map->m_pCells == nullptr || map->m_width <= 0 || map->m_height <= 0 ||
        tileset->m_columns <= 0 || !std::isfinite(x) || !std::isfinite(y))
        return 0;
    const TilesetDrawInfo info = Tileset_GetDrawInfo(tileset);
    if (!info.valid) return 0;
    // A bit must be set in both masks to count. A cleared bit is removed from the whole word,
    // index and orientation bits alike.
    const uint32_t mask = map->m_tileMask & g_TilemapGlobalMask;
    const int32_t frame = ToInt(WholeFrame(map->m_animationFrame));
    const int32_t tw = tileset->m_tileWidth, th = tileset->m_tileHeight;
    // The fast path places its cells from this truncated origin, so a map at 10.7 starts at 10.
    // The slow path uses x and y as given.
    const int32_t x0 = ToInt(x), y0 = ToInt(y);
    int32_t firstCol = 0, lastCol = map->m_width, firstRow = 0, lastRow = map->m_height;
    if (info.fast && g_SpriteCullEnabled) {
        // The last column is exclusive. With an origin of 0, 32-pixel tiles and a rectangle from
        // 100 to 420, the range is 3 to 14, so columns 3 to 13 are drawn. The arithmetic is in
        // double and clamped, so extreme positions cannot overflow.
        firstCol = std::max(0, ToInt((double(rect[0]) - x0) / tw));
        lastCol = std::min(map->m_width, ToInt((double(rect[2]) - x0 + tw) / tw));
        firstRow = std::max(0, ToInt((double(rect[1]) - y0) / th));
        lastRow = std::min(map->m_height, ToInt((double(rect[3]) - y0 + th) / th));
    }
    // A map wholly outside the rectangle ends here, before colours are fetched or vertices
    // reserved.
    if (firstCol >= lastCol || firstRow >= lastRow) return 0;
    int64_t visited = 0;
    if (!info.fast) {
        const uint32_t* white = GR_Draw_CornerColours(0xFFFFFFFFu, 1.0);
        // The four values are copied out of the returned pointer, so the loop does not depend on
        // that storage staying unchanged between draws. They are asked for in opaque white, not in
        // the current draw colour.
        const uint32_t c[4] = {white[0], white[1], white[2], white[3]};
        DrawDepthScope atDepth(depth);
        for (int32_t row = 0; row < map->m_height; ++row) {
            // Empty cells count as visited too, so the result measures the walk and not the tiles
            // drawn.
            for (int32_t col = 0; col < map->m_width; ++col, ++visited) {
                const uint32_t word = map->m_pCells[int64_t(row) * map->m_width + col] & mask;
                const int32_t tile = Tile_Resolve(tileset, word, frame);
                if (tile == 0) continue;
                DrawTilePart(tileset, info, tile, word, float(col) * float(tw) + x, float(row) * float(th) + y, c,
                             1.0f);
            }
        }
        return visited;
    }
    const uint32_t* corners = GR_Draw_CornerColours(0xFFFFFFFFu, 1.0);
    const uint32_t c[4] = {corners[0], corners[1], corners[2], corners[3]};
    auto* native = static_cast<GLTexture*>(info.texture);
    // A tile takes 6 vertices, so a batch limit of 6000 would allow 1000 tiles in one reservation.
    const int64_t perReservation = Graphics::MaxBatchVertices() / 6;
    const int64_t columns = int64_t(lastCol) - firstCol;
    // Counts the cells not yet finished, the current one included. It goes down in the loop
    // header, so cells skipped by continue are counted off as well.
    int64_t cellsLeft = (int64_t(lastRow) - firstRow) * columns;
    TileVertex* out = nullptr;
    int64_t room = 0;
    for (int32_t row = firstRow; row < lastRow; ++row) {
        const uint32_t* cells = map->m_pCells + int64_t(row) * map->m_width;
        const float cy = float(y0 + int64_t(row) * th);
        for (int32_t col = firstCol; col < lastCol; ++col, ++visited, --cellsLeft) {
            const uint32_t word = cells[col] & mask;
            const int32_t tile = Tile_Resolve(tileset, word, frame);
            if (tile == 0) continue;
            // Vertices are reserved only when a tile needs them, so a range of empty cells
            // reserves none. The size is an upper bound, as later cells may be empty, and it is at
            // least one cell while the batch holds 6 vertices.
            if (room == 0) {
                room = std::min(perReservation, cellsLeft);
                out = static_cast<TileVertex*>(
                    Graphics::AllocVertices(PRIM_TRIANGLELIST, native, 24, int32_t(room * 6)));
                // No vertices were obtained, so there are none to give back, although room is
                // already set. The current cell is not in the count.
                if (out == nullptr) return visited;
            }
            WriteTile(out, info, tileset->m_columns, tile, word, float(x0 + int64_t(col) * tw), cy, float(tw),
                      float(th), depth, c);
            out += 6;
            --room;
        }
    }
    // The unwritten tail must be given back, or the batch would hold vertices that were never
    // filled in: 1000 tiles reserved and 400 written returns 3600. Only the last reservation can
    // have a tail, since a new one is made when room reaches 0.
    if (room > 0) Graphics::ReleaseVertices(int32_t(room * 6));
    return visited;
}

void Tile_Draw(int32_t tilesetIndex, uint32_t tile, float frame, float x, float y, float depth) {
    CBackground* tileset = Background_Get(tilesetIndex);
    // The animation length is the divisor of the modulo below, so a length of 0 has to be refused
    // first.
    if (tileset == nullptr || tileset->m_columns <= 0 || tileset->m_tileAnimationLength <= 0 || !std::isfinite(x) ||
        !std::isfinite(y))
        return;
    const TilesetDrawInfo info = Tileset_GetDrawInfo(tileset);
    if (!info.valid) return;
    const int32_t frames = tileset->m_tileAnimationLength;
    // The remainder of a negative number is negative in C++, so one length is added back: with 4
    // frames, 9 gives 1 and -1 gives 3.
    int32_t f = ToInt(WholeFrame(frame)) % frames;
    if (f < 0) f += frames;
    // Only the global mask applies, since a single tile belongs to no map.
    const uint32_t word = tile & g_TilemapGlobalMask;
    const int32_t drawn = Tile_Resolve(tileset, word, f);
    // Tested before any vertices are reserved, so an empty tile leaves the batch untouched.
    if (drawn == 0) return;
    const uint32_t* corners = GR_Draw_CornerColours(g_DrawColour, GR_Draw_GetAlpha());
    const uint32_t c[4] = {corners[0], corners[1], corners[2], corners[3]};
    if (!info.fast) {
        DrawDepthScope atDepth(depth);
        DrawTilePart(tileset, info, drawn, word, x, y, c, float(GR_Draw_GetAlpha()));
        return;
    }
    auto* v = static_cast<TileVertex*>(
        Graphics::AllocVertices(PRIM_TRIANGLELIST, static_cast<GLTexture*>(info.texture), 24, 6));
    if (v == nullptr) return;
    // The position goes in untruncated, unlike the cells of a map on the fast path, so a single
    // tile can lie between whole pixels.
    WriteTile(v, info, tileset->m_columns, drawn, word, x, y, float(tileset->m_tileWidth),
              float(tileset->m_tileHeight), depth, c);
}
