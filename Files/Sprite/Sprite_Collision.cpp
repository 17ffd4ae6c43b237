/*
 * Tells whether placed sprites, points, rectangles, ellipses, lines and tile cells meet on a solid
 * pixel, by sampling room points. A typical test rejects unusable numbers, takes a SpriteMaskView,
 * cuts the sprite's room box (ib) down to the part shared with the other shape, maps each sample
 * back into the mask through Placement, and returns true at the first solid one. Tile tests map
 * the same sample a second time, through TileMap, into the tileset image. The room boxes come from
 * the caller and must enclose the placed sprite, since points outside them are not visited. Some
 * tests sample pixel centres and others integer points, so two tests that look alike can differ
 * along an edge. Working state lives on the stack, and nothing is kept between calls.
 */
#include "Files/Sprite/Sprite_Collision.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/ProfilerMarks.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Value/RValue_Arith.h"

namespace {

// The fixed rotation threshold of the point, integer rectangle and ellipse tests.
constexpr float kFixedAngleEpsilon = 0.0001f;
// Rows whose local y is worked out once per test rather than once per column.
constexpr int64_t kRowCacheSize = 512;

bool Finite(float v) {
    return std::isfinite(v);
}
// Room offsets are divided by the scale, so zero cannot be mapped back. Negative scales pass and
// mirror the sprite.
bool UsableScale(float s) {
    return s != 0.0f && std::isfinite(s);
}
bool FiniteRect(const SpriteRect& r) {
    return Finite(r.left) && Finite(r.top) && Finite(r.right) && Finite(r.bottom);
}
// Looks at the raw angle in degrees, so a full turn of 360 still takes the rotated path. NaN would
// compare as not rotated, which is why callers reject non-finite angles first.
bool RotatedByEpsilon(float angle) {
    return std::fabs(double(angle)) > g_MathEpsilon;
}
bool ScaledByEpsilon(float s) {
    return double(s) < 1.0 - g_MathEpsilon || double(s) > 1.0 + g_MathEpsilon;
}
// floor for single sample points, saturating.
int32_t FloorToInt(float v) {
    // Floor and truncation part ways below zero: -0.3 becomes -1 here, where truncation would give
    // 0 and pull a point outside the sprite onto its first column.
    return Sprite_ToInt(std::floor(v));
}

// A frame placed on an instance.
struct Placement {
    // Room position, scales and the sprite's origin. A room point equal to (x, y) lands on (ox,
    // oy) in the sprite, whatever the scale or angle.
    float x, y, xs, ys, ox, oy;
    float s = 0.0f, c = 1.0f;

    Placement(const CSprite* sprite, float px, float py, float sx, float sy, float angle)
        : x(px), y(py), xs(sx), ys(sy), ox(float(sprite->m_xOrigin)), oy(float(sprite->m_yOrigin)) {
        // Degrees to radians with the sign turned, because the mapping runs from the room back to
        // the sprite. With angle 90, s is -1 and c about 0, so a point 5 above the position (dy =
        // -5) maps to lx = ox + 5: the sprite's right side points up in the room.
        const float a = angle * -3.1415927f / 180.0f;
        s = std::sin(a);
        c = std::cos(a);
    }
    // Dividing by 1 changes nothing, so the common unscaled case skips the division.
    float LocalX(float px) const { return ox + (xs == 1.0f ? px - x : (px - x) / xs); }
    // Holds for unrotated sprites alone, where each axis depends on one room coordinate and can be
    // worked out once per row or column. With y = 100, ys = 2 and oy = 8, the room point 110.5
    // gives 8 + 10.5 / 2 = 13.25.
    float LocalY(float py) const { return oy + (ys == 1.0f ? py - y : (py - y) / ys); }
    // Undoes the turn first and the scale second, since the scales belong to the sprite's own
    // axes. Dividing before turning would stretch along the room's axes and skew a sprite with
    // unequal scales.
    void Rotated(float dx, float dy, float* lx, float* ly) const {
        *lx = ox + (s * dy + c * dx) / xs;
        *ly = oy + (c * dy - s * dx) / ys;
    }
    void Map(float px, float py, float* lx, float* ly) const { Rotated(px - x, py - y, lx, ly); }
};

// The half-open range of pixel-centre indices i (centre i + 0.5) from floor(lo) + 0.5 while below
// ceil(hi): [first, end).
struct CentreRange {
    // Both ends round outwards: 2.7 to 5.2 gives first 2 and end 6, the centres 2.5, 3.5, 4.5 and
    // 5.5. Centres at the rim can therefore lie outside the real bounds, and the per-sample tests
    // have to turn them away. 64-bit indices keep end - first from overflowing.
    int64_t first, end;
    CentreRange(float lo, float hi) : first(Sprite_Floor(lo)), end(Sprite_Ceil(hi)) {}
    bool Empty() const { return first >= end; }
};

// Per-sprite column state of the unrotated walk: whether the column lies in [left, right + 1), and,
// with a mask, the byte and bit of the column in every row (solid false when int(lx) falls outside
// the box, so no row of it can be solid).
struct Column {
    bool inRange;
    bool solid;
    uint8_t bit;
    int32_t byte;
    int32_t dx; // the bit's column in the mask
};
// Finds a column once so that the row loop needs just a byte and a bit test. With the box starting
// at 0 and lx = 9.6, the pixel is 9, dx is 9, byte is 1 and bit is 0x40, because the leftmost
// pixel sits in the top bit of its byte.
Column ColumnOf(const SpriteMaskView& m, float lx) {
    Column c{};
    c.inRange = lx >= m.left && lx < m.right1;
    // Without a mask the range test is the whole answer. byte and bit stay zero and mean nothing
    // then, so SolidAt must look at m.bits before using them.
    if (!c.inRange || m.bits == nullptr) {
        c.solid = c.inRange;
        return c;
    }
    const int32_t ix = Sprite_ToInt(lx);
    const float f = float(ix);
    // The truncated pixel is tested again because the box can have fractional edges: with left =
    // 2.5, lx = 2.7 is in range, yet its pixel 2 lies before the box.
    if (!(f >= m.left && f <= m.right)) return c;
    const int32_t dx = Sprite_ToInt(f - m.left);
    // The box and the mask width are separate values, so the index is checked against the mask
    // before it turns into a byte offset.
    if (dx < 0 || dx >= m.widthBits) return c;
    c.solid = true;
    c.dx = dx;
    c.byte = dx >> 3;
    c.bit = uint8_t(0x80 >> (dx & 7));
    return c;
}

// The mask row a local y falls on for the unrotated walk: -1 outside [top, bottom + 1) or (with a
// mask) when int(ly) is outside the box; without a mask 0 for every row inside.
int32_t RowOf(const SpriteMaskView& m, float ly) {
    // Same two-step test as ColumnOf, for y: the half-open range on the float first, then the
    // truncated pixel against the box.
    if (!(ly >= m.top && ly < m.bottom1)) return -1;
    // Row 0 is just a mark for "inside" here; SolidAt does not index with it when there are no
    // bits.
    if (m.bits == nullptr) return 0;
    const float f = float(Sprite_ToInt(ly));
    if (!(f >= m.top && f <= m.bottom)) return -1;
    const int32_t dy = Sprite_ToInt(f - m.top);
    return dy >= 0 && dy < m.rows ? dy : -1;
}

// The float form of the solid test for the unrotated walk, from a column and a row.
inline bool SolidAt(const SpriteMaskView& m, const Column& c, int32_t row) {
    // A row of -1 has to stop here, as it would otherwise address bytes in front of the mask.
    if (!c.solid || row < 0) return false;
    return m.bits == nullptr || (m.bits[int64_t(row) * m.stride + c.byte] & c.bit) != 0;
}

// Mask rows of each room row for one unrotated sprite, worked out at their first use and kept when
// the region is short enough.
class RowCache {
public:
    // Keeps references to the mask view and the placement, so both must outlive the cache. The
    // fill touches the entries in use and leaves the rest of the array unset; a region longer than
    // kRowCacheSize skips the array and works out each row on request.
    RowCache(const SpriteMaskView& m, const Placement& p, int64_t first, int64_t end)
        : m_mask(m), m_place(p), m_first(first), m_cached(end - first <= kRowCacheSize) {
        if (m_cached) std::fill(m_rows, m_rows + (end - first), kUnknown);
    }
    // row must lie in the [first, end) given to the constructor, because it indexes the array
    // without a check.
    int32_t At(int64_t row) const {
        if (!m_cached) return RowOf(m_mask, m_place.LocalY(float(row) + 0.5f));
        int32_t& r = m_rows[row - m_first];
        if (r == kUnknown) r = RowOf(m_mask, m_place.LocalY(float(row) + 0.5f));
        return r;
    }

private:
    // Differs from the -1 that RowOf returns, so a row known to miss the sprite is remembered too
    // and not worked out again.
    static constexpr int32_t kUnknown = INT32_MIN;
    const SpriteMaskView& m_mask;
    const Placement& m_place;
    int64_t m_first;
    bool m_cached;
    // Mutable because At fills it from a const method. A cache therefore belongs to one test on
    // one thread.
    mutable int32_t m_rows[kRowCacheSize];
};

// n (1..64) bits of a mask row from bit `start`, the first in the top bit of the result. Reads only
// the bytes that hold those bits.
uint64_t RowBits(const uint8_t* row, int64_t start, int32_t n) {
    // Example: start = 13 and n = 64 begin in byte 1 with shift 5 and span (5 + 64 + 7) >> 3 = 9
    // bytes. Eight fill the word, the left shift drops the 5 unwanted bits, and the ninth byte
    // supplies the 5 bits now empty at the bottom.
    const uint8_t* p = row + (start >> 3);
    const int32_t shift = int32_t(start & 7);
    const int32_t bytes = (shift + n + 7) >> 3;
    uint64_t v = 0;
    for (int32_t i = 0; i < bytes && i < 8; ++i) v |= uint64_t(p[i]) << (56 - 8 * i);
    v <<= shift;
    // Nine bytes occur just when shift + n is at least 65, so shift is 1 to 7 here and the right
    // shift stays within 1 to 7 as well.
    if (bytes > 8) v |= uint64_t(p[8]) >> (8 - shift);
    // Clears the bits after the n wanted ones, which may belong to pixels beyond the run. For n =
    // 3 the mask keeps the top three bits. n = 64 is separate because shifting a 64-bit value by
    // 64 is undefined.
    return n == 64 ? v : v & ~(~uint64_t(0) >> n);
}

// Two unrotated masked sprites over a region of at most kRowCacheSize columns. The columns where
// both can be solid fall into runs in which both sprites' mask columns advance by one per room
// column (all of them at scale 1); each run is compared a row at a time, 64 bits at once. Visits the
// same pixels as the pixel walk, in another order, so the answer is the same.
bool CollideUnrotatedMasks(const SpriteMaskView& ma, const Placement& pa, const SpriteMaskView& mb,
                           const Placement& pb, const CentreRange& cols, const RowCache& rowsA, const RowCache& rowsB,
                           int64_t rowFirst, int64_t rowEnd) {
    // Must not exceed kRowCacheSize, the size of the two column arrays below; CollideSprite checks
    // it before calling.
    const int64_t width = cols.end - cols.first;
    // Columns are worked out as the walk reaches them, so an early hit pays for few.
    Column colsA[kRowCacheSize], colsB[kRowCacheSize];
    // Columns 0 to known - 1 are filled in. An entry at or past known is uninitialised, so
    // reach(k) has to come before any read of column k.
    int64_t known = 0;
    auto reach = [&](int64_t k) {
        for (; known <= k; ++known) {
            const float px = float(cols.first + known) + 0.5f;
            colsA[known] = ColumnOf(ma, pa.LocalX(px));
            // B's column matters just where A's is solid. Otherwise an empty Column, whose solid
            // is false, is stored so that the entry can still be read.
            colsB[known] = colsA[known].solid ? ColumnOf(mb, pb.LocalX(px)) : Column{};
        }
    };
    int64_t i = 0;
    while (i < width) {
        reach(i);
        if (!colsA[i].solid || !colsB[i].solid) {
            ++i;
            continue;
        }
        // Grows the run while both masks move on by exactly one column. With A at scale 2 (dx 0,
        // 0, 1, 1) and B at scale 1, the runs are column 0 alone, then columns 1 and 2, then one
        // starting at 3. A mirrored sprite's dx falls, so its runs are one column long. The comma
        // in the condition makes reach(j) fill the entry before it is read.
        int64_t j = i + 1;
        while (j < width && (reach(j), colsA[j].solid) && colsB[j].solid && colsA[j].dx == colsA[j - 1].dx + 1 &&
               colsB[j].dx == colsB[j - 1].dx + 1)
            ++j;
        const int64_t n = j - i;
        // Enlarged sprites show one mask column over several room columns: a column that reads the
        // same mask columns as the one before it answers the same in every row.
        if (n == 1 && i > 0 && colsA[i - 1].solid && colsB[i - 1].solid && colsA[i - 1].dx == colsA[i].dx &&
            colsB[i - 1].dx == colsB[i].dx) {
            // The column before was compared over the whole row range without a hit, or the
            // function would have returned, so skipping its twin loses nothing.
            i = j;
            continue;
        }
        // The row caches serve each run in turn, so the mapping of a room row is paid for at its
        // first use and later runs just look it up.
        for (int64_t row = rowFirst; row < rowEnd; ++row) {
            const int32_t ra = rowsA.At(row);
            if (ra < 0) continue;
            const int32_t rb = rowsB.At(row);
            if (rb < 0) continue;
            const uint8_t* bitsA = ma.bits + int64_t(ra) * ma.stride;
            const uint8_t* bitsB = mb.bits + int64_t(rb) * mb.stride;
            if (n == 1) {
                if ((bitsA[colsA[i].byte] & colsA[i].bit) != 0 && (bitsB[colsB[i].byte] & colsB[i].bit) != 0)
                    return true;
                continue;
            }
            // A run of 150 columns is compared as 64, 64 and 22 bits. Adding off to both starting
            // columns is valid because neither mask skips or repeats a column within a run.
            for (int64_t off = 0; off < n; off += 64) {
                const int32_t k = int32_t(std::min<int64_t>(64, n - off));
                // Both words put room column i + off in the top bit, so a bit left after the AND
                // is one room pixel solid in both sprites.
                if ((RowBits(bitsA, colsA[i].dx + off, k) & RowBits(bitsB, colsB[i].dx + off, k)) != 0) return true;
            }
        }
        i = j;
    }
    return false;
}

// Solid test of a placed sprite at a room point for the walks that map every point.
bool SolidMapped(const SpriteMaskView& m, const Placement& p, float px, float py) {
    float lx, ly;
    p.Map(px, py, &lx, &ly);
    return m.SolidAt(lx, ly);
}

// The quad's bounding box.
SpriteRect QuadBox(const SpritePoint* q) {
    // Takes the extremes of the four corners, so a quad listed in another order or mirrored still
    // gives left <= right and top <= bottom.
    SpriteRect r{q[0].x, q[0].y, q[0].x, q[0].y};
    for (int i = 1; i < 4; ++i) {
        r.left = std::min(r.left, q[i].x);
        r.right = std::max(r.right, q[i].x);
        r.top = std::min(r.top, q[i].y);
        r.bottom = std::max(r.bottom, q[i].y);
    }
    return r;
}

bool FiniteQuad(const SpritePoint* q) {
    for (int i = 0; i < 4; ++i)
        if (!Finite(q[i].x) || !Finite(q[i].y)) return false;
    return true;
}

// The affine map from room points into a tile's image, and the tile's region there.
struct TileMap {
    // The first corner in the room and its point in the image: the anchor from which Map measures.
    float q0x, q0y, t0u, t0v;
    // Change of image position per room pixel. For a cell 32 to 48 wide that shows u 16 to 32,
    // dudx is 1, so room x = 40.5 gives u = 16 + 8.5 = 24.5. A mirrored tile gives -1, and a tile
    // turned by a quarter has its values in dudy and dvdx instead.
    float dudx, dudy, dvdx, dvdy;
    float uMin, uMax, vMin, vMax;
    SpriteMaskView mask;

    // False for a degenerate cell (no width or height) or non-finite corners.
    bool Init(const SpritePoint* q, const SpritePoint* t, const uint8_t* tileMask, const CSprite* tileset) {
        // Corner 1 must differ from corner 0 along x and corner 3 from corner 0 along y, as these
        // two edges give the divisors. The members are unset until Init returns true.
        if (q == nullptr || t == nullptr || !FiniteQuad(q) || !FiniteQuad(t)) return false;
        const float w = q[1].x - q[0].x, h = q[3].y - q[0].y;
        // The difference of two finite floats can still overflow to infinity, so the results are
        // checked as well as the corners.
        if (w == 0.0f || h == 0.0f || !Finite(w) || !Finite(h)) return false;
        q0x = q[0].x;
        q0y = q[0].y;
        t0u = t[0].x;
        t0v = t[0].y;
        dudx = (t[1].x - t[0].x) / w;
        dudy = (t[3].x - t[0].x) / h;
        dvdx = (t[1].y - t[0].y) / w;
        dvdy = (t[3].y - t[0].y) / h;
        // Corners 0 and 2 lie opposite each other, so three corners already span the image region,
        // also when the tile is mirrored or turned.
        uMin = std::min({t[0].x, t[1].x, t[2].x});
        uMax = std::max({t[0].x, t[1].x, t[2].x});
        vMin = std::min({t[0].y, t[1].y, t[2].y});
        vMax = std::max({t[0].y, t[1].y, t[2].y});
        mask = SpriteMaskView{};
        if (tileMask != nullptr && tileset != nullptr) mask = SpriteMaskView::Of(tileset, tileMask);
        // Follows the tile mask alone. A null mask makes the whole cell solid, while a mask whose
        // view ends up without bits is solid nowhere; Solid and the line sampler rely on telling
        // these two apart.
        hasMask = tileMask != nullptr;
        return true;
    }
    void Map(float x, float y, float* u, float* v) const {
        *u = t0u + (x - q0x) * dudx + (y - q0y) * dudy;
        *v = t0v + (x - q0x) * dvdx + (y - q0y) * dvdy;
    }
    // Inside [min, max) of the region and, with a mask, its bit at (int(u), int(v)) set within the
    // tileset's box.
    bool Solid(float u, float v) const {
        if (!(u >= uMin && u < uMax && v >= vMin && v < vMax)) return false;
        if (!hasMask) return true;
        return mask.bits != nullptr && mask.SolidPixel(Sprite_ToInt(u), Sprite_ToInt(v));
    }
    bool hasMask = false;
};

} // namespace

// ---- Sprite against sprite ----

bool CSprite::CollideSprite(int32_t frameA, const SpriteRect& ibA, CSprite* b, int32_t frameB, const SpriteRect& ibB,
                            float xA, float yA, float xsA, float ysA, float angleA, float xB, float yB, float xsB,
                            float ysB, float angleB) const {
    // Zero or non-finite scales, positions, angles and boxes end the test here, before they reach
    // a division or the bounds of a loop.
    if (b == nullptr || !UsableScale(xsA) || !UsableScale(ysA) || !UsableScale(xsB) || !UsableScale(ysB))
        return false;
    if (!Finite(xA) || !Finite(yA) || !Finite(xB) || !Finite(yB) || !Finite(angleA) || !Finite(angleB) ||
        !FiniteRect(ibA) || !FiniteRect(ibB))
        return false;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_PRECISE_COLLISION);
    const SpriteMaskView ma = SpriteMaskView::Of(this, frameA);
    const SpriteMaskView mb = SpriteMaskView::Of(b, frameB);
    // The overlap of the two room boxes: A from 10 to 30 and B from 24.5 to 50 leave columns 24 to
    // 29.
    const CentreRange cols(std::max(ibA.left, ibB.left), std::min(ibA.right, ibB.right));
    const CentreRange rows(std::max(ibA.top, ibB.top), std::min(ibA.bottom, ibB.bottom));
    if (cols.Empty() || rows.Empty()) return false;
    // An angle within the epsilon is replaced by exactly 0 below. That lets the walk treat x and y
    // separately and reuse a column for its rows.
    const bool rotA = RotatedByEpsilon(angleA), rotB = RotatedByEpsilon(angleB);
    const Placement pa(this, xA, yA, xsA, ysA, rotA ? angleA : 0.0f);
    const Placement pb(b, xB, yB, xsB, ysB, rotB ? angleB : 0.0f);

    if (!rotA && !rotB) {
        const RowCache rowsA(ma, pa, rows.first, rows.end), rowsB(mb, pb, rows.first, rows.end);
        // The bit comparison needs bits on both sides and a region that fits its arrays. The walk
        // below covers the rest: sprites without a mask, which count as solid across their box,
        // and wider regions.
        if (ma.bits != nullptr && mb.bits != nullptr && cols.end - cols.first <= kRowCacheSize)
            return CollideUnrotatedMasks(ma, pa, mb, pb, cols, rowsA, rowsB, rows.first, rows.end);
        for (int64_t col = cols.first; col < cols.end; ++col) {
            const float px = float(col) + 0.5f;
            const Column ca = ColumnOf(ma, pa.LocalX(px));
            if (!ca.solid) continue;
            const Column cb = ColumnOf(mb, pb.LocalX(px));
            if (!cb.solid) continue;
            for (int64_t row = rows.first; row < rows.end; ++row)
                if (SolidAt(ma, ca, rowsA.At(row)) && SolidAt(mb, cb, rowsB.At(row))) return true;
        }
        return false;
    }
    // At least one is rotated: the rotated one maps every point; an unrotated one still checks its
    // column first.
    for (int64_t col = cols.first; col < cols.end; ++col) {
        const float px = float(col) + 0.5f;
        Column ca{}, cb{};
        // The assignment inside the condition fills ca for an unrotated sprite. For a rotated one
        // it stays empty and is not read, since SolidMapped takes over below.
        if (!rotA && !(ca = ColumnOf(ma, pa.LocalX(px))).solid) continue;
        if (!rotB && !(cb = ColumnOf(mb, pb.LocalX(px))).solid) continue;
        for (int64_t row = rows.first; row < rows.end; ++row) {
            const float py = float(row) + 0.5f;
            // B is mapped just for points where A is solid, which saves the second mapping over
            // A's empty pixels.
            const bool a = rotA ? SolidMapped(ma, pa, px, py) : SolidAt(ma, ca, RowOf(ma, pa.LocalY(py)));
            if (!a) continue;
            const bool hit = rotB ? SolidMapped(mb, pb, px, py) : SolidAt(mb, cb, RowOf(mb, pb.LocalY(py)));
            if (hit) return true;
        }
    }
    return false;
}

bool CSprite::CollideSpriteRounded(int32_t frameA, const SpriteRect& ibA, CSprite* b, int32_t frameB,
                                   const SpriteRect& ibB, float xA, float yA, float xsA, float ysA, float angleA,
                                   float xB, float yB, float xsB, float ysB, float angleB) const {
    if (b == nullptr || m_frameCount <= 0 || b->m_frameCount <= 0) return false;
    if (!UsableScale(xsA) || !UsableScale(ysA) || !UsableScale(xsB) || !UsableScale(ysB)) return false;
    if (!Finite(xA) || !Finite(yA) || !Finite(xB) || !Finite(yB) || !Finite(angleA) || !Finite(angleB) ||
        !FiniteRect(ibA) || !FiniteRect(ibB))
        return false;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_PRECISE_COLLISION);
    const SpriteMaskView ma = SpriteMaskView::Of(this, frameA);
    const SpriteMaskView mb = SpriteMaskView::Of(b, frameB);
    // Integer points with both ends included, unlike the half-open centres of CollideSprite: a
    // shared box from 10 to 20 tests 11 columns. The 64-bit counters can step past INT32_MAX
    // without overflowing.
    const int64_t x0 = Sprite_ToInt(std::max(ibA.left, ibB.left)), x1 = Sprite_ToInt(std::min(ibA.right, ibB.right));
    const int64_t y0 = Sprite_ToInt(std::max(ibA.top, ibB.top)), y1 = Sprite_ToInt(std::min(ibA.bottom, ibB.bottom));
    if (x0 > x1 || y0 > y1) return false;
    // Picks one of three walks: whole-pixel offsets, scaling with independent axes, or the full
    // rotated mapping, which divides by the scales too.
    const bool scaled = ScaledByEpsilon(xsA) || ScaledByEpsilon(ysA) || ScaledByEpsilon(xsB) || ScaledByEpsilon(ysB);
    const bool rotated = RotatedByEpsilon(angleA) || RotatedByEpsilon(angleB);

    // A sprite without a mask is solid everywhere in the region.
    auto solid = [](const SpriteMaskView& m, int64_t lx, int64_t ly) {
        // Sums of a coordinate and an offset may pass the 32-bit range. Clamping keeps them far
        // outside the mask, where a plain cast could wrap them back into it.
        return m.bits == nullptr || m.SolidPixel(int32_t(std::clamp<int64_t>(lx, INT32_MIN, INT32_MAX)),
                                                 int32_t(std::clamp<int64_t>(ly, INT32_MIN, INT32_MAX)));
    };
    if (!scaled && !rotated) {
        // Folds origin and rounded position into one offset: origin 8 at x = 100.4 gives 8 - 100 =
        // -92, so room column 95 reads mask column 3. The clamp comes first because lrint has no
        // defined result for values outside long, which is 32 bits wide on some platforms.
        const int64_t offAx = int64_t(m_xOrigin) - int64_t(std::lrint(std::clamp(xA, -2.0e9f, 2.0e9f)));
        const int64_t offAy = int64_t(m_yOrigin) - int64_t(std::lrint(std::clamp(yA, -2.0e9f, 2.0e9f)));
        const int64_t offBx = int64_t(b->m_xOrigin) - int64_t(std::lrint(std::clamp(xB, -2.0e9f, 2.0e9f)));
        const int64_t offBy = int64_t(b->m_yOrigin) - int64_t(std::lrint(std::clamp(yB, -2.0e9f, 2.0e9f)));
        for (int64_t X = x0; X <= x1; ++X)
            for (int64_t Y = y0; Y <= y1; ++Y)
                if (solid(ma, X + offAx, Y + offAy) && solid(mb, X + offBx, Y + offBy)) return true;
        return false;
    }
    // A negative scale moves the position one pixel back.
    const float axA = xsA < 0.0f ? xA - 1.0f : xA, ayA = ysA < 0.0f ? yA - 1.0f : yA;
    // With xB = 100, scale -1 and origin 0 the position becomes 99, so room column 99 reads mask
    // column 0 and column 98 reads column 1. Without the step back, the mirrored image would sit
    // one pixel too far right.
    const float axB = xsB < 0.0f ? xB - 1.0f : xB, ayB = ysB < 0.0f ? yB - 1.0f : yB;
    const Placement pa(this, axA, ayA, xsA, ysA, angleA), pb(b, axB, ayB, xsB, ysB, angleB);
    if (!rotated) {
        for (int64_t X = x0; X <= x1; ++X) {
            const int32_t lxA = Sprite_ToInt(pa.LocalX(float(X))), lxB = Sprite_ToInt(pb.LocalX(float(X)));
            for (int64_t Y = y0; Y <= y1; ++Y)
                if (solid(ma, lxA, Sprite_ToInt(pa.LocalY(float(Y)))) &&
                    solid(mb, lxB, Sprite_ToInt(pb.LocalY(float(Y)))))
                    return true;
        }
        return false;
    }
    // The box around a turned sprite has corners the sprite does not cover, so each point must
    // also fall inside the frame. The test runs on floats before the conversion, so -0.5 is
    // rejected and not truncated to column 0.
    auto inFrame = [](const CSprite* s, const SpriteMaskView& m, float lx, float ly) {
        if (!(lx >= 0.0f && lx < float(s->m_width) && ly >= 0.0f && ly < float(s->m_height))) return false;
        return m.bits == nullptr || m.SolidPixel(Sprite_ToInt(lx), Sprite_ToInt(ly));
    };
    for (int64_t X = x0; X <= x1; ++X)
        for (int64_t Y = y0; Y <= y1; ++Y) {
            float lx, ly;
            pa.Map(float(X), float(Y), &lx, &ly);
            if (!inFrame(this, ma, lx, ly)) continue;
            pb.Map(float(X), float(Y), &lx, &ly);
            if (inFrame(b, mb, lx, ly)) return true;
        }
    return false;
}

// ---- Points ----

bool CSprite::PointInMask(int32_t frame, int32_t x, int32_t y, float xs, float ys, float angle, float px,
                          float py) const {
    if (m_frameCount <= 0 || !UsableScale(xs) || !UsableScale(ys) || !Finite(px) || !Finite(py) || !Finite(angle))
        return false;
    const SpriteMaskView m = SpriteMaskView::Of(this, frame);
    // Uses the fixed threshold and not g_MathEpsilon, so changing that global does not move the
    // boundary between the two mappings here.
    const bool rotated = std::fabs(angle) >= kFixedAngleEpsilon;
    const Placement p(this, float(x), float(y), xs, ys, rotated ? angle : 0.0f);
    float lx, ly;
    if (rotated) {
        p.Map(px, py, &lx, &ly);
    } else {
        lx = p.LocalX(px);
        ly = p.LocalY(py);
    }
    // px and py are taken as given, with no half-pixel shift, so a caller that means the centre of
    // a pixel has to add 0.5 itself.
    return m.SolidPixel(FloorToInt(lx), FloorToInt(ly));
}

bool CSprite::PointInMaskPixel(int32_t frame, int32_t x, int32_t y, int32_t px, int32_t py, float xs, float ys,
                               float angle) const {
    if (m_frameCount <= 0 || !UsableScale(xs) || !UsableScale(ys) || !Finite(angle)) return false;
    const SpriteMaskView m = SpriteMaskView::Of(this, frame);
    const bool rotated = std::fabs(angle) >= kFixedAngleEpsilon;
    const Placement p(this, 0.0f, 0.0f, xs, ys, rotated ? angle : 0.0f);
    // Subtracts as integers before going to float, which keeps pixels apart at large coordinates:
    // 20000001 and 20000000 become the same float, but here their difference gives 1.5. The
    // placement above sits at (0, 0) because these offsets are already relative to the instance.
    const float dx = float(int64_t(px) - x) + 0.5f, dy = float(int64_t(py) - y) + 0.5f;
    float lx, ly;
    if (rotated) {
        p.Rotated(dx, dy, &lx, &ly);
    } else {
        lx = p.ox + dx / xs;
        ly = p.oy + dy / ys;
    }
    return m.SolidPixel(FloorToInt(lx), FloorToInt(ly));
}

bool CSprite::CollidePoint(int32_t px, int32_t py, const uint8_t* mask) const {
    // px and py are already mask coordinates, so there is no placement to undo. A null mask counts
    // as solid everywhere.
    if (mask == nullptr) return true;
    return SpriteMaskView::Of(this, mask).SolidPixel(px, py);
}

// ---- Rectangles and ellipses ----

bool CSprite::RectInMask(int32_t frame, const SpriteRect& ib, const SpriteRect& rect, float x, float y, float xs,
                         float ys, float angle) const {
    if (m_frameCount <= 0) return false;
    if (!UsableScale(xs) || !UsableScale(ys) || !Finite(x) || !Finite(y) || !Finite(angle) || !FiniteRect(ib) ||
        !FiniteRect(rect))
        return false;
    const SpriteMaskView m = SpriteMaskView::Of(this, frame);
    // Answered before rect is compared with ib, so for a sprite without a mask, true says nothing
    // about the two overlapping; the caller must know that already. The pixel, ellipse and line
    // tests below do the same.
    if (m.bits == nullptr) return true;
    const CentreRange cols(std::max(ib.left, rect.left), std::min(ib.right, rect.right));
    const CentreRange rows(std::max(ib.top, rect.top), std::min(ib.bottom, rect.bottom));
    if (cols.Empty() || rows.Empty()) return false;
    const bool rotated = RotatedByEpsilon(angle);
    const Placement p(this, x, y, xs, ys, rotated ? angle : 0.0f);
    for (int64_t col = cols.first; col < cols.end; ++col) {
        const float px = float(col) + 0.5f;
        // Drops rim centres that the outward rounding let in: with rect.left = 10.7 the range
        // starts at centre 10.5, which is not inside the rectangle.
        if (!(px >= rect.left && px <= rect.right)) continue;
        Column c{};
        if (!rotated && !(c = ColumnOf(m, p.LocalX(px))).solid) continue;
        for (int64_t row = rows.first; row < rows.end; ++row) {
            const float py = float(row) + 0.5f;
            if (!(py >= rect.top && py <= rect.bottom)) continue;
            if (rotated ? SolidMapped(m, p, px, py) : SolidAt(m, c, RowOf(m, p.LocalY(py)))) return true;
        }
    }
    return false;
}

namespace {

// The integer-point mapping of the integer rectangle and ellipse tests: the exact path at scale
// exactly 1 and no turn, else half-pixel offsets through the rotated formula and floor.
struct PixelMapping {
    const CSprite* sprite;
    Placement p;
    bool exact;
    int32_t x, y;

    // Moving the position back by half a pixel equals sampling at X + 0.5, so callers can pass
    // integer points and still read pixel centres.
    PixelMapping(const CSprite* s, int32_t px, int32_t py, float xs, float ys, float angle, bool roundHalf)
        : sprite(s), p(s, float(px) - 0.5f, float(py) - 0.5f, xs, ys, angle), x(px), y(py) {
        exact = xs == 1.0f && ys == 1.0f && std::fabs(angle) < kFixedAngleEpsilon;
        // Affects the exact path alone: true adds a half in float and converts, false stays in
        // integers. For X = 95, x = 100 and origin 8, the first gives 3.5 and then 3, the second
        // gives 3 directly.
        half = roundHalf;
    }
    // The local integer point of the room point (X, Y).
    void Local(int64_t X, int64_t Y, int32_t* lx, int32_t* ly) const {
        if (exact) {
            if (half) {
                *lx = Sprite_ToInt(float(X - x) + 0.5f + p.ox);
                *ly = Sprite_ToInt(float(Y - y) + 0.5f + p.oy);
            } else {
                *lx = int32_t(std::clamp<int64_t>(X + int64_t(sprite->m_xOrigin) - x, INT32_MIN, INT32_MAX));
                *ly = int32_t(std::clamp<int64_t>(Y + int64_t(sprite->m_yOrigin) - y, INT32_MIN, INT32_MAX));
            }
            return;
        }
        // At scale 2 with x = 100 and origin 8, X = 110 gives 8 + (110 - 99.5) / 2 = 13.25, which
        // is pixel 13.
        float fx, fy;
        p.Map(float(X), float(Y), &fx, &fy);
        *lx = FloorToInt(fx);
        *ly = FloorToInt(fy);
    }
    bool half;
};

} // namespace

bool CSprite::RectInMaskPixel(int32_t frame, const SpriteRect& ib, int32_t x, int32_t y, const SpriteRect& rect,
                              float xs, float ys, float angle) const {
    if (m_frameCount <= 0) return false;
    if (!UsableScale(xs) || !UsableScale(ys) || !Finite(angle) || !FiniteRect(ib) || !FiniteRect(rect)) return false;
    const SpriteMaskView m = SpriteMaskView::Of(this, frame);
    if (m.bits == nullptr) return true;
    // Both ends are included. Boxes that do not meet give x0 > x1 or y0 > y1, the loops do not
    // run, and the answer is false.
    const int64_t x0 = Sprite_ToInt(std::max(ib.left, rect.left)), x1 = Sprite_ToInt(std::min(ib.right, rect.right));
    const int64_t y0 = Sprite_ToInt(std::max(ib.top, rect.top)), y1 = Sprite_ToInt(std::min(ib.bottom, rect.bottom));
    const PixelMapping map(this, x, y, xs, ys, angle, true);
    for (int64_t X = x0; X <= x1; ++X)
        for (int64_t Y = y0; Y <= y1; ++Y) {
            int32_t lx, ly;
            map.Local(X, Y, &lx, &ly);
            if (m.SolidPixel(lx, ly)) return true;
        }
    return false;
}

bool CSprite::EllipseInMask(int32_t frame, const SpriteRect& ib, int32_t x, int32_t y, const SpriteRect& ellipse,
                            float xs, float ys, float angle) const {
    if (m_frameCount <= 0) return false;
    if (!UsableScale(xs) || !UsableScale(ys) || !Finite(angle) || !FiniteRect(ib) || !FiniteRect(ellipse))
        return false;
    const SpriteMaskView m = SpriteMaskView::Of(this, frame);
    if (m.bits == nullptr) return true;
    const float cx = (ellipse.left + ellipse.right) / 2.0f, cy = (ellipse.top + ellipse.bottom) / 2.0f;
    const float rx = (ellipse.right - ellipse.left) / 2.0f, ry = (ellipse.bottom - ellipse.top) / 2.0f;
    // A flat or inverted ellipse has no inside, and the radii are divisors below.
    if (!(rx > 0.0f && ry > 0.0f)) return false;
    const int64_t x0 = Sprite_ToInt(std::max(ib.left, ellipse.left));
    const int64_t x1 = Sprite_ToInt(std::min(ib.right, ellipse.right));
    const int64_t y0 = Sprite_ToInt(std::max(ib.top, ellipse.top));
    const int64_t y1 = Sprite_ToInt(std::min(ib.bottom, ellipse.bottom));
    const PixelMapping map(this, x, y, xs, ys, angle, false);
    for (int64_t X = x0; X <= x1; ++X) {
        const float nx = (float(X) - cx) / rx;
        for (int64_t Y = y0; Y <= y1; ++Y) {
            const float ny = (float(Y) - cy) / ry;
            // Keeps points inside or on the ellipse. For bounds 0 to 10 by 0 to 4 the centre is
            // (5, 2) and the radii 5 and 2: (9, 2) gives 0.64 and stays, (9, 4) gives 1.64 and is
            // skipped before the costlier mapping.
            if (nx * nx + ny * ny > 1.0f) continue;
            int32_t lx, ly;
            map.Local(X, Y, &lx, &ly);
            if (m.SolidPixel(lx, ly)) return true;
        }
    }
    return false;
}

// ---- Lines ----

namespace {

// The number of samples v = start, start + 1, ... while v <= end (0 when end < start).
int64_t StepCount(float start, float end) {
    // From 10 to 12.5 there are three samples: 10, 11 and 12. The negated comparison also returns
    // 0 when a bound is NaN.
    if (!(end >= start)) return 0;
    return int64_t(double(end) - double(start)) + 1;
}

// The other coordinate of the line through (a0, b0), (a1, b1) at a along its major axis.
float Interpolate(float a, float a0, float b0, float a1, float b1) {
    // Reached with a line such as (0, 0) to (0, 0.5): both lengths truncate to 0, x is chosen as
    // the major axis, and its two ends are equal. Without this the division would be by zero.
    if (a1 == a0) return b0;
    return b0 + (a - a0) * (b1 - b0) / (a1 - a0);
}

} // namespace

bool CSprite::LineInMask(int32_t frame, const SpriteRect& ib, float x, float y, float xs, float ys, float angle,
                         float x1, float y1, float x2, float y2) const {
    if (m_frameCount <= 0) return false;
    if (!UsableScale(xs) || !UsableScale(ys) || !Finite(x) || !Finite(y) || !Finite(angle) || !FiniteRect(ib) ||
        !Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2))
        return false;
    const SpriteMaskView m = SpriteMaskView::Of(this, frame);
    if (m.bits == nullptr) return true;
    // A line of no length has no direction to step in, so it becomes a point test, which takes the
    // instance position as integers.
    if (x1 == x2 && y1 == y2) return PointInMask(frame, Sprite_ToInt(x), Sprite_ToInt(y), xs, ys, angle, x1, y1);
    const Placement p(this, x, y, xs, ys, angle);
    // Stepping along the longer axis keeps neighbouring samples about a pixel apart or less on the
    // other one; stepping along the shorter would leave gaps. Equal lengths step along x. The
    // 64-bit abs can take INT32_MIN.
    const bool alongY = std::abs(int64_t(Sprite_ToInt(x2 - x1))) < std::abs(int64_t(Sprite_ToInt(y2 - y1)));
    // (a, b): the major axis and the other one.
    float a0 = alongY ? y1 : x1, b0 = alongY ? x1 : y1, a1 = alongY ? y2 : x2, b1 = alongY ? x2 : y2;
    // Both coordinates of the ends are swapped together. Swapping the major one alone would give
    // the line of opposite slope.
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    // Cuts the line to the sprite's box on the major axis alone; samples off the box on the other
    // axis are left for the mask to refuse. Interpolate still gets the full ends, so the cut does
    // not change the slope.
    const float start = std::max(alongY ? ib.top : ib.left, a0);
    const float end = std::min(alongY ? ib.bottom : ib.right, a1);
    const int64_t n = StepCount(start, end);
    for (int64_t k = 0; k < n; ++k) {
        // Steps start from the clipped end, which may be fractional: a line from (10.25, 4) to
        // (14.25, 6) inside the box is sampled at x = 10.25, 11.25 and on to 14.25, with y = 5 at
        // 12.25.
        const float a = start + float(k);
        const float b = Interpolate(a, a0, b0, a1, b1);
        float lx, ly;
        p.Map(alongY ? b : a, alongY ? a : b, &lx, &ly);
        if (m.SolidPixel(FloorToInt(lx), FloorToInt(ly))) return true;
    }
    return false;
}

bool CSprite::LineInMaskPixel(int32_t frame, const SpriteRect& ib, int32_t x, int32_t y, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2, float xs, float ys, float angle) const {
    if (m_frameCount <= 0) return false;
    if (!UsableScale(xs) || !UsableScale(ys) || !Finite(angle) || !FiniteRect(ib)) return false;
    const SpriteMaskView m = SpriteMaskView::Of(this, frame);
    if (m.bits == nullptr) return true;
    if (x1 == x2 || y1 == y2)
        return RectInMaskPixel(frame, ib, x, y,
                               {float(x1), float(std::min(y1, y2)), float(x2), float(std::max(y1, y2))}, xs, ys,
                               angle);
    const Placement p(this, float(x) - 0.5f, float(y) - 0.5f, xs, ys, angle);
    const bool alongY = std::abs(int64_t(x2) - x1) < std::abs(int64_t(y2) - y1);
    float a0 = float(alongY ? y1 : x1), b0 = float(alongY ? x1 : y1);
    float a1 = float(alongY ? y2 : x2), b1 = float(alongY ? x2 : y2);
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    // Samples fall on whole coordinates here, with the last included, where LineInMask starts from
    // a fractional end.
    const int64_t first = Sprite_ToInt(std::max(alongY ? ib.top : ib.left, a0));
    const int64_t last = Sprite_ToInt(std::min(alongY ? ib.bottom : ib.right, a1));
    for (int64_t k = first; k <= last; ++k) {
        const float a = float(k);
        const float b = Interpolate(a, a0, b0, a1, b1);
        float lx, ly;
        p.Map(alongY ? b : a, alongY ? a : b, &lx, &ly);
        if (m.SolidPixel(FloorToInt(lx), FloorToInt(ly))) return true;
    }
    return false;
}

// ---- Tile maps ----

bool Tilemap_CollideInstanceMask(const CSprite* sprite, int32_t frame, const SpriteRect& ib, const SpritePoint* quad,
                                 const SpritePoint* image, const uint8_t* tileMask, float x, float y, float xs,
                                 float ys, float angle, const CSprite* tileset) {
    if (sprite == nullptr || !UsableScale(xs) || !UsableScale(ys) || !Finite(x) || !Finite(y) || !Finite(angle) ||
        !FiniteRect(ib))
        return false;
    TileMap tile;
    // False for a cell without an area, so such a cell does not collide.
    if (!tile.Init(quad, image, tileMask, tileset)) return false;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_PRECISE_COLLISION);
    const SpriteMaskView m = SpriteMaskView::Of(sprite, frame);
    float left = m.left, top = m.top, right1 = m.right1, bottom1 = m.bottom1;
    // A precise mask is held to the sprite's image as well as its box: with right1 = 70 and a
    // width of 64, columns from 64 on do not count.
    if (sprite->m_maskKind == SPRITE_MASK_PRECISE) {
        left = std::max(0.0f, left);
        top = std::max(0.0f, top);
        right1 = std::min(float(sprite->m_width), right1);
        bottom1 = std::min(float(sprite->m_height), bottom1);
    }
    const SpriteRect q = QuadBox(quad);
    const CentreRange cols(std::max(ib.left, q.left), std::min(ib.right, q.right));
    const CentreRange rows(std::max(ib.top, q.top), std::min(ib.bottom, q.bottom));
    if (cols.Empty() || rows.Empty()) return false;
    const bool rotated = RotatedByEpsilon(angle);
    const Placement p(sprite, x, y, xs, ys, rotated ? angle : 0.0f);
    auto instanceSolid = [&](float lx, float ly) {
        if (!(lx >= left && lx < right1 && ly >= top && ly < bottom1)) return false;
        return m.bits == nullptr || m.SolidPixel(Sprite_ToInt(lx), Sprite_ToInt(ly));
    };
    for (int64_t col = cols.first; col < cols.end; ++col) {
        const float px = float(col) + 0.5f;
        float lx = 0.0f;
        if (!rotated) {
            lx = p.LocalX(px);
            // Unrotated, lx is the same down the whole column, so one test can spare all its rows.
            if (!(lx >= left && lx < right1)) continue;
        }
        for (int64_t row = rows.first; row < rows.end; ++row) {
            const float py = float(row) + 0.5f;
            float ly;
            // A rotated sprite gets a new lx for each row; an unrotated one keeps the value worked
            // out for the column.
            if (rotated) p.Map(px, py, &lx, &ly);
            else ly = p.LocalY(py);
            if (!instanceSolid(lx, ly)) continue;
            // A tile without a mask fills its cell, and this sample already lies in the range
            // shared with the cell's box, so the image position is not needed.
            if (!tile.hasMask) return true;
            float u, v;
            tile.Map(px, py, &u, &v);
            if (tile.Solid(u, v)) return true;
        }
    }
    return false;
}

// Here the sprite is the tileset: its box and layout describe tileMask, and no instance is
// involved. x1 and y1 must be the smaller corner, because the ranges are built from them as left
// and top.
bool CSprite::CollideRectangle(const uint8_t* tileMask, const SpritePoint* quad, const SpritePoint* image, float x1,
                               float y1, float x2, float y2) const {
    if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2)) return false;
    TileMap tile;
    if (!tile.Init(quad, image, tileMask, this)) return false;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_PRECISE_COLLISION);
    const SpriteRect q = QuadBox(quad);
    const CentreRange cols(std::max(x1, q.left), std::min(x2, q.right));
    const CentreRange rows(std::max(y1, q.top), std::min(y2, q.bottom));
    for (int64_t col = cols.first; col < cols.end; ++col)
        for (int64_t row = rows.first; row < rows.end; ++row) {
            float u, v;
            tile.Map(float(col) + 0.5f, float(row) + 0.5f, &u, &v);
            if (tile.Solid(u, v)) return true;
        }
    return false;
}

bool Tilemap_EllipseHitsCell(const SpritePoint* quad, const SpriteRect& ellipse) {
    if (quad == nullptr || !FiniteQuad(quad) || !FiniteRect(ellipse)) return false;
    if (quad[1].x == quad[0].x || quad[3].y == quad[0].y) return false;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_PRECISE_COLLISION);
    const float cx = (ellipse.left + ellipse.right) / 2.0f, cy = (ellipse.top + ellipse.bottom) / 2.0f;
    const float rx = (ellipse.right - ellipse.left) / 2.0f, ry = (ellipse.bottom - ellipse.top) / 2.0f;
    if (!(rx > 0.0f && ry > 0.0f)) return false;
    const SpriteRect q = QuadBox(quad);
    // Rounds outwards and includes both ends, so a shared span of 2.3 to 5.6 tries 2 to 6. The
    // points are integers and not centres, unlike the masked version below.
    const int64_t x0 = Sprite_Floor(std::max(q.left, ellipse.left)), x1 = Sprite_Ceil(std::min(q.right, ellipse.right));
    const int64_t y0 = Sprite_Floor(std::max(q.top, ellipse.top)), y1 = Sprite_Ceil(std::min(q.bottom, ellipse.bottom));
    for (int64_t X = x0; X <= x1; ++X) {
        const float nx = (float(X) - cx) / rx;
        for (int64_t Y = y0; Y <= y1; ++Y) {
            const float ny = (float(Y) - cy) / ry;
            if (nx * nx + ny * ny <= 1.0f) return true;
        }
    }
    return false;
}

bool Tilemap_EllipseHitsCellMask(const uint8_t* tileMask, const SpritePoint* quad, const SpritePoint* image,
                                 const SpriteRect& ellipse, const CSprite* tileset) {
    if (!FiniteRect(ellipse)) return false;
    TileMap tile;
    if (!tile.Init(quad, image, tileMask, tileset)) return false;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_PRECISE_COLLISION);
    const float cx = (ellipse.left + ellipse.right) / 2.0f, cy = (ellipse.top + ellipse.bottom) / 2.0f;
    const float rx = (ellipse.right - ellipse.left) / 2.0f, ry = (ellipse.bottom - ellipse.top) / 2.0f;
    if (!(rx > 0.0f && ry > 0.0f)) return false;
    const SpriteRect q = QuadBox(quad);
    // Centres from floor(max) + 0.5 while <= ceil(min).
    const int64_t x0 = Sprite_Floor(std::max(q.left, ellipse.left)), x1 = Sprite_Ceil(std::min(q.right, ellipse.right));
    const int64_t y0 = Sprite_Floor(std::max(q.top, ellipse.top)), y1 = Sprite_Ceil(std::min(q.bottom, ellipse.bottom));
    for (int64_t col = x0; col < x1; ++col) {
        const float px = float(col) + 0.5f;
        const float nx = (px - cx) / rx;
        for (int64_t row = y0; row < y1; ++row) {
            const float py = float(row) + 0.5f;
            const float ny = (py - cy) / ry;
            // Ellipse and tile are tested at the same centre; the cheaper ellipse test goes first
            // and spares the mapping into the image.
            if (nx * nx + ny * ny > 1.0f) continue;
            float u, v;
            tile.Map(px, py, &u, &v);
            if (tile.Solid(u, v)) return true;
        }
    }
    return false;
}

namespace {

// Unit steps along the line's major axis over the cell's bounds; sample(x, y) decides each.
template <typename Sample>
bool StepLine(const SpritePoint* quad, float x1, float y1, float x2, float y2, Sample sample) {
    // Reads the bounds straight from the corners, so the quad must run left to right from corner 0
    // to 1 and top to bottom from 0 to 2. QuadBox, used by the area tests, has no such need.
    const float left = quad[0].x, right = quad[1].x, top = quad[0].y, bottom = quad[2].y;
    const bool alongY = std::abs(int64_t(Sprite_ToInt(x2 - x1))) < std::abs(int64_t(Sprite_ToInt(y2 - y1)));
    float a0 = alongY ? y1 : x1, b0 = alongY ? x1 : y1, a1 = alongY ? y2 : x2, b1 = alongY ? x2 : y2;
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    // For a cell 32 to 48 wide and a line from (20, 0) to (40, 10), x runs from 32 to 40, nine
    // samples, with y = 6 at the first. The other axis is not limited here, so sample has to check
    // it.
    const int64_t first = Sprite_ToInt(std::max(alongY ? top : left, a0));
    const int64_t last = Sprite_ToInt(std::min(alongY ? bottom : right, a1));
    for (int64_t k = first; k <= last; ++k) {
        const float a = float(k);
        const float b = Interpolate(a, a0, b0, a1, b1);
        if (sample(alongY ? b : a, alongY ? a : b, alongY)) return true;
    }
    return false;
}

} // namespace

bool Tilemap_LineHitsRect(const SpritePoint* quad, float x1, float y1, float x2, float y2) {
    if (quad == nullptr || !FiniteQuad(quad) || !Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2)) return false;
    if (quad[1].x == quad[0].x || quad[3].y == quad[0].y) return false;
    const float left = quad[0].x, right = quad[1].x, top = quad[0].y, bottom = quad[2].y;
    // The far edges are left out for a single point, so a point on the border of two adjoining
    // cells belongs to one of them. The line test below includes both edges.
    if (x1 == x2 && y1 == y2) return x1 >= left && x1 < right && y1 >= top && y1 < bottom;
    return StepLine(quad, x1, y1, x2, y2, [&](float x, float y, bool alongY) {
        // StepLine has already held the major axis to the cell, which leaves the other coordinate
        // to test; alongY tells which one that is.
        return alongY ? (x >= left && x <= right) : (y >= top && y <= bottom);
    });
}

bool Tilemap_LineHitsCellMasks(const uint8_t* tileMask, const SpritePoint* quad, const SpritePoint* image, float x1,
                               float y1, float x2, float y2, const CSprite* tileset) {
    if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2)) return false;
    TileMap tile;
    if (!tile.Init(quad, image, tileMask, tileset)) return false;
    // A sample on the far edge reads the last texel rather than the one beyond.
    const int32_t uLast = Sprite_ToInt(tile.uMax), vLast = Sprite_ToInt(tile.vMax);
    auto sample = [&](float x, float y, bool) {
        float u, v;
        tile.Map(x, y, &u, &v);
        // Includes the far edge, unlike TileMap::Solid, because samples at whole coordinates can
        // land exactly on it. That is why the texel is adjusted below.
        if (!(u >= tile.uMin && u <= tile.uMax && v >= tile.vMin && v <= tile.vMax)) return false;
        if (!tile.hasMask) return true;
        int32_t iu = Sprite_ToInt(u), iv = Sprite_ToInt(v);
        // For a region of u from 16 to 32, a sample at u = 32 reads column 31; column 32 would
        // belong to the next tile in the image.
        if (iu == uLast) iu = Sprite_ToInt(tile.uMax - 1.0f);
        if (iv == vLast) iv = Sprite_ToInt(tile.vMax - 1.0f);
        return tile.mask.bits != nullptr && tile.mask.SolidPixel(iu, iv);
    };
    // A line of no length goes straight to the sampler, which finds out for itself whether the
    // point lies in the tile.
    if (x1 == x2 && y1 == y2) return sample(x1, y1, false);
    return StepLine(quad, x1, y1, x2, y2, sample);
}
