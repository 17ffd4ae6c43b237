/*
 * Tests points, rectangles, ellipses, lines and placed instances against the non-empty cells of a
 * tile map. A test opens its handle into a TileMapView, turns its shape into a range of cells, and
 * decides cell by cell, going down to the tile set sprite's mask where the test is precise. The
 * first hit ends the walk and adds the handle once to the list, if there is one. A map whose cells
 * are still encoded gives no hit, so it has to be decoded beforehand.
 */
#include "Files/Room/Room_TilemapCollision.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Files/Background/Background_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Sprite/Sprite_Collision.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// The cells from floor(lo) to floor(hi), in cell units, clamped to [0, count - 1]; false when none
// (also for NaN).
bool CellRange(float lo, float hi, int32_t count, int32_t* first, int32_t* last) {
    // With 10 cells, -0.5 to 2.3 floors to -1 and 2 and gives cells 0 to 2; 10.2 to 11 gives none.
    // The conversion to int32_t waits until both ends are clamped, so huge coordinates cannot
    // overflow it.
    double f = std::floor(double(lo)), l = std::floor(double(hi));
    // NaN has to leave here: it would pass the f > l test below and reach the integer conversions.
    if (std::isnan(f) || std::isnan(l)) return false;
    f = std::max(f, 0.0);
    l = std::min(l, double(count) - 1.0);
    if (f > l) return false;
    *first = int32_t(f);
    *last = int32_t(l);
    return true;
}

// One tile map ready to be tested: the element, its tile set and that set's sprite and first mask.
struct TileMapView {
    const RValue* handle = nullptr;
    CLayerTilemapElement* map = nullptr;
    CBackground* tileset = nullptr;
    CSprite* sprite = nullptr;
    const uint8_t* mask = nullptr;
    float ox = 0.0f, oy = 0.0f;
    int32_t tw = 0, th = 0, columns = 0;

    float Left(int32_t col) const { return ox + float(col) * float(tw); }
    float Top(int32_t row) const { return oy + float(row) * float(th); }
    float CellX(float x) const { return (x - ox) / float(tw); }
    float CellY(float y) const { return (y - oy) / float(th); }
    bool SpritePrecise() const { return sprite->m_maskKind == SPRITE_MASK_PRECISE; }

    // The resolved tile of the cell (0 empty) and its word.
    int32_t Tile(int32_t col, int32_t row, uint32_t* word) const {
        *word = map->m_pCells[int64_t(row) * map->m_width + col];
        return Tilemap_ResolveTile(map, tileset, *word);
    }
    // The corners run top left, top right, bottom right, bottom left. Tilemap_TileQuad uses the
    // same order, so corner i of the cell shows corner i of the image quad.
    void CellQuad(int32_t col, int32_t row, SpritePoint* q) const {
        const float l = Left(col), t = Top(row), r = l + float(tw), b = t + float(th);
        q[0] = {l, t};
        q[1] = {r, t};
        q[2] = {r, b};
        q[3] = {l, b};
    }
    void ImageQuad(int32_t tile, uint32_t word, SpritePoint* q) const { Tilemap_TileQuad(tile, word, tw, th, columns, q); }
    void Hit(CDS_List* list) const {
        if (list != nullptr) list->Add(handle);
    }
};

// Fills the view only on success. A handle that is no usable tile map fails silently, while a
// missing tile set raises an error naming the calling test.
bool OpenTileMap(const RValue* handle, const char* test, TileMapView* v) {
    CLayer* layer = nullptr;
    CLayerElement* element = Layer_FindElementByID(Layer_GetTargetRoom(), RValue_RefIndex(handle), &layer);
    if (element == nullptr || element->m_type != LayerElementKind_Tilemap || layer == nullptr) return false;
    auto* map = static_cast<CLayerTilemapElement*>(element);
    // Cells still in the game data are the room asset's run-length block, not cells.
    if (map->m_pCells == nullptr || GameData_Contains(map->m_pCells) || map->m_width <= 0 || map->m_height <= 0)
        return false;
    CBackground* tileset = Background_Get(map->m_tilesetIndex);
    if (tileset == nullptr) {
        QxError("%s() - could not find tileset for this map", test);
        return false;
    }
    CSprite* sprite = Sprite_Get(tileset->TilesetSpriteIndex());
    // The tile size must be positive before the view is used, because CellX, CellY and the column
    // count divide by it.
    if (sprite == nullptr || sprite->m_frameCount <= 0 || tileset->m_tileWidth <= 0 || tileset->m_tileHeight <= 0)
        return false;
    v->handle = handle;
    v->map = map;
    v->tileset = tileset;
    v->sprite = sprite;
    // Tiles are tested against the mask of frame 0; animation picks another tile of the sheet, not
    // another frame of the sprite.
    v->mask = sprite->GetFrameMask(0);
    v->ox = map->m_x + layer->m_xoffset;
    v->oy = map->m_y + layer->m_yoffset;
    v->tw = tileset->m_tileWidth;
    v->th = tileset->m_tileHeight;
    // Whole tiles across the sheet: 130 pixels with 16-pixel tiles give 8. It is 0 when a tile is
    // wider than the sheet, hence the std::max(columns, 1) where it divides.
    v->columns = sprite->m_width / v->tw;
    return true;
}

// The cells under the box (x1, y1)-(x2, y2), in any corner order; false when none.
struct CellBox {
    int32_t col0, col1, row0, row1;
};
bool CellsUnder(const TileMapView& v, float x1, float y1, float x2, float y2, CellBox* cells) {
    // The far edge counts: with 16-pixel tiles at origin 0, a box from 20 to 32 covers columns 1
    // and 2. When the columns give none, the rows are left unset, so the box may be used only
    // after true.
    return CellRange(v.CellX(std::min(x1, x2)), v.CellX(std::max(x1, x2)), v.map->m_width, &cells->col0, &cells->col1) &&
           CellRange(v.CellY(std::min(y1, y2)), v.CellY(std::max(y1, y2)), v.map->m_height, &cells->row0, &cells->row1);
}

// The rectangle and ellipse tests share the cell walk; hits(tile, word, col, row) decides a non-empty
// cell.
template <typename Hits>
bool WalkCells(const TileMapView& v, const CellBox& cells, Hits hits) {
    for (int32_t col = cells.col0; col <= cells.col1; ++col)
        for (int32_t row = cells.row0; row <= cells.row1; ++row) {
            uint32_t word = 0;
            const int32_t tile = v.Tile(col, row, &word);
            // Empty cells are dropped here, so hits can rely on a resolved tile that is not 0.
            if (tile != 0 && hits(tile, word, col, row)) return true;
        }
    return false;
}

// Puts the instance back where it stood, with the box it had, however the test ends.
class InstancePlacement {
public:
    explicit InstancePlacement(CInstance* instance)
        : m_instance(instance),
          m_x(instance->m_x),
          m_y(instance->m_y),
          m_box{instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom},
          m_dirty(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) {}
    ~InstancePlacement() {
        // The position goes back first, so the saved box and dirty bit, written after it, have the
        // last word over anything SetPosition does to them.
        m_instance->SetPosition(m_x, m_y);
        m_instance->m_bboxLeft = m_box.left;
        m_instance->m_bboxTop = m_box.top;
        m_instance->m_bboxRight = m_box.right;
        m_instance->m_bboxBottom = m_box.bottom;
        // Only the dirty bit is put back; other flags changed during the test keep their new
        // value.
        m_instance->m_instanceFlags = (m_instance->m_instanceFlags & ~INSTANCE_FLAG_BBOX_DIRTY) | m_dirty;
    }
    InstancePlacement(const InstancePlacement&) = delete;
    InstancePlacement& operator=(const InstancePlacement&) = delete;

private:
    CInstance* m_instance;
    float m_x, m_y;
    SpriteRect m_box;
    uint32_t m_dirty;
};

// floor(min(a max, b max) + 0.5) differs from floor(max(a min, b min) + 0.49999): the two spans share
// a pixel.
bool SpansShareAPixel(float aMin, float aMax, float bMin, float bMax) {
    // A box ending at 16.3 misses a cell spanning 16 to 32, as both sides floor to 16; one ending
    // at 16.6 gives 17 and 16 and hits. Spans lying well apart differ too, so this holds only for
    // cells already picked by CellsUnder.
    return std::floor(double(std::min(aMax, bMax)) + 0.5) != std::floor(double(std::max(aMin, bMin)) + 0.49999);
}

} // namespace

int32_t Tilemap_ResolveTile(const CLayerTilemapElement* map, const CBackground* tileset, uint32_t word) {
    // Both the map's own mask and the global one can clear index bits, and a word left with index
    // 0 counts as empty.
    const uint32_t masked = word & map->m_tileMask & g_TilemapGlobalMask;
    const int32_t index = int32_t(masked & kTileIndexMask);
    if (index == 0) return 0;
    // Cells are script-writable: an index past the tile set is an empty cell, not a read past the table.
    const int64_t frames = tileset->m_tileAnimationLength, tiles = tileset->m_tileCount;
    if (frames <= 0 || index >= tiles) return 0;
    const float frame = map->m_animationFrame;
    // The comparison also fails for NaN; beyond this range the cast to int32_t would be undefined.
    if (!(frame > -2147483648.0f && frame < 2147483648.0f)) return 0;
    // The table holds a run of frames per tile: with 4 frames, index 3 at frame 2 is entry 2 + 3 x
    // 4 = 14, read back as TileAt(3, 2). The check bounds the combined entry, not the frame by
    // itself.
    const int64_t entry = int64_t(int32_t(frame)) + int64_t(index) * frames;
    if (entry < 0 || entry >= tiles * frames) return 0;
    return tileset->TileAt(int32_t(entry / frames), int32_t(entry % frames));
}

void Tilemap_TileQuad(int32_t resolved, uint32_t word, int32_t tw, int32_t th, int32_t columns, SpritePoint* quad) {
    const int32_t perRow = std::max(columns, 1);
    // Tile 10 in a sheet of 8 per row with 16-pixel tiles is column 2 of row 1, so its corner lies
    // at (32, 16).
    const float l = float(resolved % perRow) * float(tw), t = float(resolved / perRow) * float(th);
    SpritePoint q[4] = {{l, t}, {l + float(tw), t}, {l + float(tw), t + float(th)}, {l, t + float(th)}};
    // Mirror swaps the left and right corners and flip the top and bottom ones. Both happen before
    // the rotation, and the order matters: a quarter turn and a single mirror do not commute.
    if ((word & kTileMirror) != 0) {
        std::swap(q[0], q[1]);
        std::swap(q[2], q[3]);
    }
    if ((word & kTileFlip) != 0) {
        std::swap(q[0], q[3]);
        std::swap(q[1], q[2]);
    }
    // Each rotation starts the corner order one further round the quad.
    static constexpr int32_t kOrder[4][4] = {{0, 1, 2, 3}, {3, 0, 1, 2}, {2, 3, 0, 1}, {1, 2, 3, 0}};
    // Bit 30 alone picks the second row, so the cell's top left shows the image's bottom left: a
    // quarter turn clockwise. Bit 31 takes part in the choice as well.
    const int32_t* order = kOrder[(word >> 30) & 3];
    for (int32_t i = 0; i < 4; ++i) quad[i] = q[order[i]];
}

// The unnamed bool is the precise flag the other tests take. It is ignored here: the sprite's mask
// kind alone decides whether the pixel is looked up.
bool Tilemap_PointPlace(const RValue* handle, CDS_List* list, bool, float x, float y) {
    TileMapView v;
    if (!OpenTileMap(handle, "Tilemap_PointPlace", &v)) return false;
    const float cx = v.CellX(x), cy = v.CellY(y);
    // Phrased so that NaN fails. As both values are now 0 or more and below the map size, the
    // plain casts below act as floor.
    if (!(cx >= 0.0f && cx < float(v.map->m_width) && cy >= 0.0f && cy < float(v.map->m_height))) return false;
    const int32_t col = int32_t(cx), row = int32_t(cy);
    uint32_t word = 0;
    const int32_t tile = v.Tile(col, row, &word);
    if (tile == 0) return false;
    if (v.SpritePrecise()) {
        SpritePoint t[4];
        v.ImageQuad(tile, word, t);
        const float fx = cx - float(col), fy = cy - float(row);
        // The quad's edges serve as axes: 0 to 1 is the cell's x direction, 0 to 3 its y
        // direction. For a 16-pixel tile at (32, 16), fx 0.25 and fy 0.5 give pixel (36, 24);
        // mirrored, corner 0 is at x 48 and the same point gives 44.
        const float ix = std::nearbyint(t[0].x + (t[1].x - t[0].x) * fx + (t[3].x - t[0].x) * fy);
        const float iy = std::nearbyint(t[0].y + (t[1].y - t[0].y) * fx + (t[3].y - t[0].y) * fy);
        // The tile's own rectangle of the image.
        const float left = float(tile % std::max(v.columns, 1)) * float(v.tw);
        const float top = float(tile / std::max(v.columns, 1)) * float(v.th);
        // Rounding can reach the next tile: fx 0.99 gives 32 + 15.84, rounded to 48, and the clamp
        // holds it at 47, the tile's last column.
        const int32_t px = int32_t(std::clamp(ix, left, left + float(v.tw - 1)));
        const int32_t py = int32_t(std::clamp(iy, top, top + float(v.th - 1)));
        if (!v.sprite->CollidePoint(px, py, v.mask)) return false;
    }
    v.Hit(list);
    return true;
}

bool Tilemap_CollisionRect(const RValue* handle, CDS_List* list, bool prec, float x1, float y1, float x2, float y2) {
    TileMapView v;
    if (!OpenTileMap(handle, "Tilemap_CollisionRect", &v)) return false;
    CellBox cells{};
    if (!CellsUnder(v, x1, y1, x2, y2, &cells)) return false;
    const float l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    const bool precise = prec && v.SpritePrecise();
    const bool hit = WalkCells(v, cells, [&](int32_t tile, uint32_t word, int32_t col, int32_t row) {
        // Without precision a non-empty cell in the range is enough, whatever its mask or
        // orientation.
        if (!precise) return true;
        const float cl = v.Left(col), ct = v.Top(row);
        // The range came from dividing by the tile size, while these edges come from multiplying,
        // so rounding can leave a listed cell just outside the box. The near edge counts and the
        // far edge does not.
        if (!(cl <= r && cl + float(v.tw) > l && ct <= b && ct + float(v.th) > t)) return false;
        SpritePoint q[4], image[4];
        v.CellQuad(col, row, q);
        v.ImageQuad(tile, word, image);
        return v.sprite->CollideRectangle(v.mask, q, image, l, t, r, b);
    });
    if (hit) v.Hit(list);
    return hit;
}

bool Tilemap_CollisionEllipse(const RValue* handle, CDS_List* list, bool prec, float x1, float y1, float x2,
                              float y2) {
    TileMapView v;
    if (!OpenTileMap(handle, "Tilemap_CollisionRect", &v)) return false;
    CellBox cells{};
    if (!CellsUnder(v, x1, y1, x2, y2, &cells)) return false;
    const SpriteRect box{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    const bool precise = prec && v.SpritePrecise();
    const bool hit = WalkCells(v, cells, [&](int32_t tile, uint32_t word, int32_t col, int32_t row) {
        SpritePoint q[4];
        v.CellQuad(col, row, q);
        // Even the imprecise test looks at the ellipse, since a cell under a corner of the box can
        // lie wholly outside the curve.
        if (!precise) return Tilemap_EllipseHitsCell(q, box);
        const float cl = v.Left(col), ct = v.Top(row);
        if (!(cl <= box.right && cl + float(v.tw) > box.left && ct <= box.bottom && ct + float(v.th) > box.top))
            return false;
        SpritePoint image[4];
        v.ImageQuad(tile, word, image);
        return Tilemap_EllipseHitsCellMask(v.mask, q, image, box, v.sprite);
    });
    if (hit) v.Hit(list);
    return hit;
}

bool Tilemap_CollisionLine(const RValue* handle, CDS_List* list, bool prec, float x1, float y1, float x2, float y2) {
    TileMapView v;
    if (!OpenTileMap(handle, "Tilemap_CollisionLine", &v)) return false;
    // The column walk needs x1 to be the smaller. Both coordinates are swapped together, so the
    // line itself stays the same.
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    CellBox cells{};
    if (!CellsUnder(v, x1, y1, x2, y2, &cells)) return false;
    const bool precise = prec && v.SpritePrecise();
    const bool vertical = x1 == x2;
    const float minY = std::min(y1, y2), maxY = std::max(y1, y2);
    // A vertical line makes the divisor 0, but the entry and exit heights are used only for lines
    // that are not vertical.
    auto yAt = [&](float x) { return y1 + (y2 - y1) * (x - x1) / (x2 - x1); };
    for (int32_t col = cells.col0; col <= cells.col1; ++col) {
        const float cl = v.Left(col), cr = cl + float(v.tw);
        const float entryX = std::max(cl, x1), exitX = std::min(cr, x2);
        // The part of the line inside this column: for (0, 0) to (64, 32) and 16-pixel tiles,
        // column 1 is entered at y 8 and left at y 16. At an end of the line the given y is taken
        // as it stands instead of being computed.
        const float entryY = cl <= x1 ? y1 : yAt(entryX);
        const float exitY = cr >= x2 ? y2 : yAt(exitX);
        for (int32_t row = cells.row0; row <= cells.row1; ++row) {
            uint32_t word = 0;
            const int32_t tile = v.Tile(col, row, &word);
            if (tile == 0) continue;
            SpritePoint q[4];
            v.CellQuad(col, row, q);
            bool hit = false;
            if (!precise) {
                hit = Tilemap_LineHitsRect(q, x1, y1, x2, y2);
            } else {
                const float ct = v.Top(row), cb = ct + float(v.th);
                if (cr <= x1 || cb <= minY || cl > x2 || ct > maxY) continue;
                // Skips a row when the line's part in this column lies wholly above or below it.
                // Without this, cells beside a slanted line, though inside its bounding box, would
                // go on to the mask test.
                if (!vertical && ((ct > entryY && ct > exitY) || (cb <= entryY && cb <= exitY))) continue;
                SpritePoint image[4];
                v.ImageQuad(tile, word, image);
                // A slanted line is handed over cut to this column, a vertical one whole.
                hit = vertical ? Tilemap_LineHitsCellMasks(v.mask, q, image, x1, y1, x2, y2, v.sprite)
                               : Tilemap_LineHitsCellMasks(v.mask, q, image, entryX, entryY, exitX, exitY, v.sprite);
            }
            if (hit) {
                v.Hit(list);
                return true;
            }
        }
    }
    return false;
}

bool Tilemap_InstancePlace(CInstance* instance, const RValue* handle, CDS_List* list, bool prec, float x, float y) {
    if (instance == nullptr) return false;
    // The tile map is checked before the instance moves: an error raised inside a script's try block
    // must not leave it displaced.
    TileMapView v;
    if (!OpenTileMap(handle, "Tilemap_InstancePlace", &v)) return false;
    // Called before the placement is saved, so any change it makes to the box belongs to the state
    // put back later.
    instance->PrepareMaskCollision(true);
    bool hit = false;
    {
        // Must be made before SetPosition, as it records the position and box to return to. Its
        // destructor also covers the early returns below.
        InstancePlacement placement(instance);
        instance->SetPosition(x, y);
        // The cell range and the tests below read the box fields directly, so they have to
        // describe the trial position first.
        instance->ComputeBoundingBox(false);
        const CSprite* mask = Sprite_Get(instance->MaskSpriteIndex());
        if (mask == nullptr || mask->m_frameCount <= 0) return false;
        const SpriteRect ib{instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom};
        CellBox cells{};
        if (!CellsUnder(v, ib.left, ib.top, ib.right, ib.bottom, &cells)) return false;
        // One precise mask on either side is enough to need the pixel test.
        const bool precise = prec && (v.SpritePrecise() || mask->m_maskKind == SPRITE_MASK_PRECISE);
        const float imageIndex = instance->m_imageIndex;
        // An image index that is NaN or does not fit int32_t counts as frame 0; other values lose
        // their fraction, so 2.7 is frame 2.
        const int32_t frame = imageIndex > -2147483648.0f && imageIndex < 2147483648.0f ? int32_t(imageIndex) : 0;
        hit = WalkCells(v, cells, [&](int32_t tile, uint32_t word, int32_t col, int32_t row) {
            const float cl = v.Left(col), ct = v.Top(row);
            if (!precise)
                return SpansShareAPixel(ib.left, ib.right, cl, cl + float(v.tw)) &&
                       SpansShareAPixel(ib.top, ib.bottom, ct, ct + float(v.th));
            SpritePoint q[4], image[4];
            v.CellQuad(col, row, q);
            v.ImageQuad(tile, word, image);
            // The instance is still displaced here, so m_x and m_y are the trial position and
            // agree with ib.
            return Tilemap_CollideInstanceMask(mask, frame, ib, q, image, v.mask, instance->m_x, instance->m_y,
                                               instance->m_imageXScale, instance->m_imageYScale,
                                               instance->m_imageAngle, v.sprite);
        });
    }
    // The block has closed, so the instance is back in place before the list is touched.
    if (hit) v.Hit(list);
    return hit;
}
