// Reading a vector block: the swf layout (JPEG tables, a dictionary of shapes and bitmaps, a frame
// timeline, collision masks) and the svg layout (one shape, masks). The same reader takes the blocks
// of the game data and ".qxs" files from the save area, which may have been downloaded, so every count
// is checked against the bytes left (in 64 bits) before anything is allocated, and every vertex index,
// fringe edge, blob and palette entry against what it refers to: drawing then trusts the data.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Files/Graphics/TextureTable.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Vector_Data.h"
#include "Platform/MemoryManager.h"

namespace {

// A cursor over the input that cannot run off it. The first failure is kept (what and where) and
// every later read fails too.
class BlockCursor {
public:
    // The cursor keeps a reference to the input and the caller's error pointer, so both must
    // outlive it. The start offset is not tested here: Left() gives 0 for a start past the end,
    // which makes the first read fail.
    BlockCursor(const VectorInput& in, std::string* error) : m_in(in), m_pos(in.start), m_error(error) {}

    bool Failed() const { return m_failed; }
    uint64_t Pos() const { return m_pos; }
    // The comparison comes first because the subtraction is unsigned: a position past the size
    // would otherwise wrap round to a huge number of bytes left.
    uint64_t Left() const { return m_pos <= m_in.size ? m_in.size - m_pos : 0; }
    const uint8_t* Here() const { return m_in.base + m_pos; }

    bool Fail(const char* what) { return FailAt(what, m_pos); }
    // Takes its own offset so that a check made after a word was read can still report where that
    // word began. It returns false so that callers can write "return c.Fail(...)".
    bool FailAt(const char* what, uint64_t at) {
        if (!m_failed) {
            char text[256];
            snprintf(text, sizeof text, "%s at %llu", what, static_cast<unsigned long long>(at));
            *m_error = text;
        }
        m_failed = true;
        return false;
    }
    bool U32(uint32_t* out, const char* what) {
        if (m_failed) return false;
        if (Left() < 4) return Fail(what);
        // Copied with memcpy because the cursor may stand at any byte offset, where reading
        // through a uint32_t pointer would need alignment. The bytes are taken in the machine's
        // own order.
        memcpy(out, Here(), 4);
        m_pos += 4;
        return true;
    }
    bool I32(int32_t* out, const char* what) {
        uint32_t v = 0;
        if (!U32(&v, what)) return false;
        *out = int32_t(v);
        return true;
    }
    bool F32(float* out, const char* what) {
        uint32_t v = 0;
        if (!U32(&v, what)) return false;
        // Moves the bit pattern, not the value: the word 0x3F800000 becomes 1.0f. NaN and infinity
        // pass through, so code that uses these floats has to cope with them.
        memcpy(out, &v, 4);
        return true;
    }
    // A count of records of at least `bytes` bytes each that must fit in what is left.
    bool Count(uint32_t* out, uint64_t bytes, const char* what) {
        // Remembered before U32 moves on, so the error names the count word and not the data after
        // it. With 8-byte records, a count of 10 needs 80 bytes and is refused when 60 are left.
        const uint64_t at = m_pos;
        if (!U32(out, what)) return false;
        if (uint64_t(*out) * bytes > Left()) return FailAt(what, at);
        return true;
    }
    bool Skip(uint64_t bytes, const char* what) {
        if (m_failed) return false;
        // Compared with what is left, not added to the position first, so a very large size cannot
        // wrap the sum and slip through.
        if (bytes > Left()) return Fail(what);
        m_pos += bytes;
        return true;
    }
    // Six floats a, c, tx, b, d, ty into a 4 x 4 row-vector matrix (x' = a x + c y + tx).
    bool Matrix(float* m, const char* what) {
        // The file order is not the storage order: b and c change places on the way into the
        // array. With a = 2, d = 3, tx = 10, ty = 20 and b = c = 0, the point (1, 1) maps to (12,
        // 23).
        float a = 0, c = 0, tx = 0, b = 0, d = 0, ty = 0;
        if (!(F32(&a, what) && F32(&c, what) && F32(&tx, what) && F32(&b, what) && F32(&d, what) &&
              F32(&ty, what)))
            return false;
        const float out[16] = {a, b, 0, 0, c, d, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
        memcpy(m, out, sizeof out);
        return true;
    }
    bool Floats(std::vector<float>* out, uint32_t pairs, const char* what) {
        if (m_failed) return false;
        if (uint64_t(pairs) * 8 > Left()) return Fail(what);
        // The count is of x, y pairs, so 3 pairs make 6 floats and use 24 bytes. The size test
        // stands before the resize so that a false count cannot force a large allocation.
        out->resize(size_t(pairs) * 2);
        if (pairs != 0) memcpy(out->data(), Here(), size_t(pairs) * 8);
        m_pos += uint64_t(pairs) * 8;
        return true;
    }
    bool Words(std::vector<uint32_t>* out, uint32_t n, const char* what) {
        if (m_failed) return false;
        if (uint64_t(n) * 4 > Left()) return Fail(what);
        out->resize(n);
        // An empty vector may give a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (n != 0) memcpy(out->data(), Here(), size_t(n) * 4);
        m_pos += uint64_t(n) * 4;
        return true;
    }
    // n index words kept as their low 16 bits, each below limit.
    bool Indices(std::vector<uint16_t>* out, uint64_t n, uint64_t limit, const char* what) {
        if (m_failed) return false;
        if (n * 4 > Left()) return Fail(what);
        out->resize(size_t(n));
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t w = 0;
            memcpy(&w, Here() + 4 * i, 4);
            // The limit is tested on the cut value, since that is the one stored: the word
            // 0x00010005 counts as index 5. A limit of 65536 therefore accepts every word, and a
            // limit of 0 refuses any index.
            const uint16_t index = uint16_t(w & 0xFFFF);
            if (index >= limit) {
                char text[160];
                snprintf(text, sizeof text, "%s: index %u of %llu vertices", what, unsigned(index),
                         static_cast<unsigned long long>(limit));
                // The position moves only after the whole run has passed, so the offset of the bad
                // word is worked out from its place in the run.
                return FailAt(text, m_pos + 4 * i);
            }
            (*out)[size_t(i)] = index;
        }
        m_pos += n * 4;
        return true;
    }

private:
    const VectorInput& m_in;
    uint64_t m_pos;
    std::string* m_error;
    bool m_failed = false;
};

// Rounds up to the next multiple of 4: 5 becomes 8, 8 stays 8 and 0 stays 0. The argument is 64
// bits wide, so adding 3 to a 32-bit length taken from the file cannot wrap.
uint64_t Padded4(uint64_t n) {
    return (n + 3) & ~uint64_t(3);
}

// The kind word decides how many more words belong to the style. A kind that is none of the three
// tested takes nothing beyond its own word and is accepted, so the next style is read from
// directly after it.
bool ReadFillStyle(BlockCursor& c, VectorFillStyle* f, bool svg, int32_t version) {
    if (!c.I32(&f->kind, "a fill style")) return false;
    if (f->kind == VECTOR_FILL_SOLID) return c.U32(&f->colour, "a solid fill");
    if (f->kind == VECTOR_FILL_GRADIENT) {
        uint32_t skipped = 0, stops = 0;
        if (!c.I32(&f->gradientKind, "a gradient fill")) return false;
        // A swf block below version 8 has no such word. Reading it there would shift the matrix
        // and everything after it by four bytes.
        if ((svg || version >= 8) && !c.I32(&f->pageEntry, "a gradient fill")) return false;
        if (!c.Matrix(f->matrix, "a gradient fill")) return false;
        // Three words follow the matrix that are not kept; they still have to be consumed for the
        // stop count to be found in its place.
        for (int i = 0; i < 3; ++i)
            if (!c.U32(&skipped, "a gradient fill")) return false;
        if (!c.Count(&stops, 8, "a gradient's stops")) return false;
        f->stops.resize(stops);
        for (VectorGradientStop& s : f->stops) {
            // The results are not tested one by one because Count has already shown that 8 bytes
            // per stop are present. The clamp holds each ratio to 0..255, so 300 becomes 255 and
            // -1 becomes 0.
            c.I32(&s.ratio, "a gradient stop");
            c.U32(&s.colour, "a gradient stop");
            s.ratio = std::clamp(s.ratio, 0, 255);
        }
        return !c.Failed();
    }
    if (f->kind == VECTOR_FILL_BITMAP) {
        uint32_t skipped = 0;
        if (!(c.I32(&f->bitmapFillKind, "a bitmap fill") && c.I32(&f->bitmapId, "a bitmap fill") &&
              c.Matrix(f->matrix, "a bitmap fill")))
            return false;
        for (int i = 0; i < 3; ++i)
            if (!c.U32(&skipped, "a bitmap fill")) return false;
        return true;
    }
    return true;
}

// Reads the header counts first and then the arrays in their fixed file order. The layout grows
// with the version: 9 header words below version 5, 11 at version 5, and 13 from version 6 on and
// for svg.
bool ReadPart(BlockCursor& c, VectorPart* p, bool svg, int32_t version) {
    // kept, fill style, line style, nV, nC, nP, nT, nLV, nLT, then nA, nAO and nLA, nLAO when present.
    uint32_t h[9] = {};
    for (uint32_t& w : h)
        if (!c.U32(&w, "a part")) return false;
    uint32_t nA = 0, nAO = 0, nLA = 0, nLAO = 0;
    // For an older layout these counts stay 0, and the array reads below then take no bytes and
    // leave their vectors empty.
    if ((svg || version >= 5) && !(c.U32(&nA, "a part") && c.U32(&nAO, "a part"))) return false;
    if ((svg || version >= 6) && !(c.U32(&nLA, "a part") && c.U32(&nLAO, "a part"))) return false;
    p->kept = h[0];
    p->fillStyle = int32_t(h[1]);
    p->lineStyle = int32_t(h[2]);
    // The data's size from every count, in 64 bits, before anything is allocated.
    const uint64_t need = uint64_t(h[3]) * 8 + uint64_t(h[4]) * 4 + uint64_t(h[5]) * 8 + uint64_t(h[6]) * 12 +
                          uint64_t(h[7]) * 8 + uint64_t(h[8]) * 12 + uint64_t(nA) * 8 + uint64_t(nAO) * 8 +
                          uint64_t(nLA) * 8 + uint64_t(nLAO) * 8;
    // Once this total fits, the reads below cannot run short of data; what can still fail is an
    // index outside its limit.
    if (need > c.Left()) return c.Fail("a part's data");
    // The vertex counts are needed before the vertices are read, as limits for the index runs.
    // With 100 vertices and 40 fringe offsets, fringe edges may use indices 0 to 39; with no
    // offsets they may use 0 to 99.
    const uint64_t nV = h[3], nLV = h[7];
    // An outer fringe vertex takes the offset of the same index.
    const uint64_t fillFringeLimit = nAO != 0 ? std::min<uint64_t>(nV, nAO) : nV;
    const uint64_t lineFringeLimit = nLAO != 0 ? std::min<uint64_t>(nLV, nLAO) : nLV;
    std::vector<uint16_t> unused;
    // The order of this chain is the order of the data in the file, and the first failure stops
    // it. Moving one call would make every later array read the wrong bytes.
    return c.Floats(&p->fillVertices, h[3], "a part's fill vertices") &&
           c.Words(&p->fillColours, h[4], "a part's fill colours") &&
           c.Indices(&p->pairs, uint64_t(h[5]) * 2, 65536, "a part's index pairs") &&
           c.Indices(&p->fillTriangles, uint64_t(h[6]) * 3, nV, "a fill triangle") &&
           c.Floats(&p->lineVertices, h[7], "a part's line vertices") &&
           c.Indices(&p->lineTriangles, uint64_t(h[8]) * 3, nLV, "a line triangle") &&
           c.Indices(&p->fillFringeEdges, uint64_t(nA) * 2, fillFringeLimit, "a fill fringe edge") &&
           c.Floats(&p->fillFringeOffsets, nAO, "a part's fill fringe offsets") &&
           c.Indices(&p->lineFringeEdges, uint64_t(nLA) * 2, lineFringeLimit, "a line fringe edge") &&
           c.Floats(&p->lineFringeOffsets, nLAO, "a part's line fringe offsets");
}

// Shared by both layouts; the svg flag and the version are only passed down to the fill style and
// part readers, which decide from them which optional words exist.
bool ReadSubshapes(BlockCursor& c, VectorShape* shape, bool svg, int32_t version) {
    uint32_t n = 0;
    // A subshape is at least its three counts.
    if (!c.Count(&n, 12, "the subshape count")) return false;
    shape->subshapes.resize(n);
    for (VectorSubshape& s : shape->subshapes) {
        uint32_t fills = 0, lines = 0, parts = 0;
        if (!(c.U32(&fills, "a subshape") && c.U32(&lines, "a subshape") && c.U32(&parts, "a subshape")))
            return false;
        // Each fill style is at least its kind word, each line style one colour, each part 9 words.
        if (uint64_t(fills) * 4 + uint64_t(lines) * 4 + uint64_t(parts) * 36 > c.Left())
            return c.Fail("a subshape's styles and parts");
        // The test above uses the smallest possible record sizes, so it limits the allocation but
        // does not promise that the records fit. Each reader checks its own data again.
        s.fillStyles.resize(fills);
        for (VectorFillStyle& f : s.fillStyles)
            if (!ReadFillStyle(c, &f, svg, version)) return false;
        if (!c.Words(&s.lineColours, lines, "a subshape's line styles")) return false;
        s.parts.resize(parts);
        for (VectorPart& p : s.parts)
            if (!ReadPart(c, &p, svg, version)) return false;
    }
    return true;
}

// A bitmap item's pixels as a texture of its own; no texture when they do not decode. False, the
// block refused, when the blobs cannot hold the image their item describes.
bool MakeBitmapTexture(BlockCursor& c, VectorBitmap* b, const VectorBlobs& blobs) {
    // Decodes into local variables first, so the item keeps its stated width and height unless a
    // texture was really made. A result that is neither Refused nor Decoded, or a failed texture
    // creation, still lets the block load.
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    const char* why = nullptr;
    const VectorBitmapResult r =
        SWF_DecodeBitmap(blobs, b->format, b->width, b->height, &pixels, &w, &h, &why);
    // The cursor has not yet skipped the blobs, so the reported offset is where the first one
    // starts.
    if (r == VectorBitmapResult::Refused) return c.Fail(why);
    if (r != VectorBitmapResult::Decoded) return true;
    b->texture = GR_Texture_CreateFromPixels(w, h, pixels.data(), uint32_t(pixels.size() * 4), 6, 0);
    if (b->texture >= 0) {
        // The decoded image's size replaces the one in the block, so that the item agrees with its
        // texture.
        b->width = w;
        b->height = h;
    }
    return true;
}

// An item type other than shape or bitmap ends after its type and id. The tables argument is
// shared by all bitmaps of the block and is copied for each, never changed.
bool ReadItem(BlockCursor& c, VectorItem* item, int32_t version, const VectorBlobs& tables) {
    if (!(c.I32(&item->type, "an item") && c.I32(&item->id, "an item"))) return false;
    if (item->type == VECTOR_ITEM_SHAPE) {
        for (int32_t& b : item->shape.bounds)
            if (!c.I32(&b, "a shape's bounds")) return false;
        return ReadSubshapes(c, &item->shape, false, version);
    }
    if (item->type != VECTOR_ITEM_BITMAP) return true;
    VectorBitmap& b = item->bitmap;
    if (!(c.I32(&b.format, "a bitmap") && c.I32(&b.width, "a bitmap") && c.I32(&b.height, "a bitmap")))
        return false;
    // From version 8 a bitmap names a texture-page entry and carries no blobs, so no texture is
    // made for it here.
    if (version >= 8) return c.I32(&b.pageEntry, "a bitmap's texture-page entry");
    uint32_t len[3] = {};
    for (uint32_t& l : len)
        if (!c.U32(&l, "a bitmap's blob sizes")) return false;
    // Only the sum is padded; the three blobs lie end to end. Lengths 5, 3 and 2 put them at
    // offsets 0, 5 and 8 and take 12 bytes in all. Adding in 64 bits keeps three large lengths
    // from wrapping.
    const uint64_t total = uint64_t(len[0]) + len[1] + len[2];
    if (Padded4(total) > c.Left()) return c.Fail("a bitmap's blobs");
    VectorBlobs blobs = tables;
    uint64_t at = 0;
    for (int i = 0; i < 3; ++i) {
        blobs.blob[i] = c.Here() + at;
        blobs.blobSize[i] = len[i];
        at += len[i];
    }
    // Decoding must come before the skip, because the blobs are pointers into the input and not
    // copies, and the error offset is taken from the cursor.
    return MakeBitmapTexture(c, &b, blobs) && c.Skip(Padded4(total), "a bitmap's blobs");
}

// M masks of a word length and that many bytes (padded to 4), handed to the mask builder.
bool ReadMasks(BlockCursor& c, CSprite* sprite, uint32_t count) {
    // Each mask has at least its length word, which bounds the two vectors before they are
    // allocated.
    if (uint64_t(count) * 4 > c.Left()) return c.Fail("the collision masks");
    std::vector<const uint8_t*> streams(count);
    std::vector<uint32_t> lengths(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!c.U32(&lengths[i], "a collision mask")) return false;
        // The pointer is taken before the skip and the unpadded length is kept, so the builder
        // sees just the mask's own bytes. The streams point into the input, which must stay in
        // place until the builder returns.
        streams[i] = c.Here();
        if (!c.Skip(Padded4(lengths[i]), "a collision mask")) return false;
    }
    if (count != 0)
        sprite->BuildMasksFromRuns(streams.data(), lengths.data(),
                                   int32_t(std::min<uint32_t>(count, INT32_MAX)));
    return true;
}

// Converting NaN or an out-of-range float to an integer is undefined in C++, so those cases are
// answered first: NaN gives 0 and large values stop at the int32 limits. 2147483520 is the largest
// float below 2 to the 31st.
int32_t ToInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// The largest rounded-up distance from the origin to a corner of the bounds.
int32_t RadiusOf(const float* b, float xorig, float yorig) {
    // Measures all four corners, since the origin may lie anywhere, even outside the box. For
    // bounds 0..30 by 0..40, an origin at (0, 0) gives 50 and one at (15, 20) gives 25.
    int32_t radius = 0;
    for (float x : {b[0], b[1]})
        for (float y : {b[2], b[3]}) {
            const double dx = double(x) - xorig, dy = double(y) - yorig;
            const double r = std::ceil(std::sqrt(dx * dx + dy * dy));
            // A NaN distance fails the comparison and so gives INT32_MAX, as one too large for an
            // int32 does.
            const int32_t v = r < 2147483520.0 ? int32_t(r) : INT32_MAX;
            radius = std::max(radius, v);
        }
    return radius;
}

// The bounds come in the order left, right, top, bottom, not as two corner points. The origin
// affects only the radius.
void SetBounds(CSprite* s, const float* b, float xorig, float yorig) {
    s->m_bboxLeft = b[0];
    s->m_bboxRight = b[1];
    s->m_bboxTop = b[2];
    s->m_bboxBottom = b[3];
    s->m_radius = RadiusOf(b, xorig, yorig);
}

// Bitmap fills name bitmaps by id; the dictionary index is found once here.
void ResolveBitmapFills(VectorShape* shape, const std::vector<VectorItem>& items) {
    for (VectorSubshape& s : shape->subshapes)
        for (VectorFillStyle& f : s.fillStyles) {
            if (f.kind != VECTOR_FILL_BITMAP) continue;
            // Stays -1 when no bitmap has the id. When several bitmaps share one, the first in the
            // dictionary wins; shapes with the same id are passed over.
            f.bitmapItem = -1;
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].type == VECTOR_ITEM_BITMAP && items[i].id == f.bitmapId) {
                    f.bitmapItem = int32_t(i);
                    break;
                }
        }
}

// Runs after the stops are read, since each ramp is made from its fill style. The textures belong
// to the shape and are released by FreeTextures.
void MakeRamps(VectorShape* shape) {
    for (VectorSubshape& s : shape->subshapes)
        for (VectorFillStyle& f : s.fillStyles)
            if (f.kind == VECTOR_FILL_GRADIENT) f.rampTexture = Gradient_CreateTexture(f);
}

// Fills items and timeline, which the caller frees (with the textures made so far) on failure.
bool ReadSWF(BlockCursor& c, CSprite* sprite, float xorig, float yorig, VectorItems* items,
             VectorTimeline* timeline) {
    uint32_t word = 0;
    if (!c.U32(&word, "the vector block")) return false;
    // The top bit of the first word tells whether a version follows: 0x80000010 means 16 bytes of
    // tables and a version word next, while 0x00000010 means 16 bytes and version 4.
    uint64_t tablesLength = word;
    int32_t version = 4;
    if ((word & 0x80000000u) != 0) {
        tablesLength = word & 0x7FFFFFFFu;
        if (!c.I32(&version, "the vector block's version")) return false;
    }
    items->version = version;
    VectorBlobs tables;
    // Points into the input without copying. The skip below proves that the stated length is
    // really there before any item can use it.
    tables.tables = c.Here();
    tables.tablesSize = tablesLength;
    if (!c.Skip(Padded4(tablesLength), "the JPEG tables")) return false;
    uint32_t n = 0;
    // An item is at least its type and id.
    if (!c.Count(&n, 8, "the item count")) return false;
    items->items.resize(n);
    for (VectorItem& item : items->items)
        if (!ReadItem(c, &item, version, tables)) return false;
    // A second pass, because a shape may stand in the dictionary before the bitmap its fills name.
    for (VectorItem& item : items->items)
        if (item.type == VECTOR_ITEM_SHAPE) {
            ResolveBitmapFills(&item.shape, items->items);
            MakeRamps(&item.shape);
        }

    uint32_t frames = 0, masks = 0;
    int32_t width = 0, height = 0;
    // A frame is at least its object count and four bounds, 20 bytes. The mask count is read here
    // too, but the masks themselves lie after the last frame.
    if (!(c.U32(&timeline->kept, "the timeline") && c.Count(&frames, 20, "the frame count"))) return false;
    for (float& b : timeline->bounds)
        if (!c.F32(&b, "the timeline's bounds")) return false;
    if (!(c.U32(&masks, "the mask count") && c.I32(&width, "the timeline") && c.I32(&height, "the timeline")))
        return false;
    // Bounds are scaled once at load, while object matrices keep the file's units: drawing applies
    // the same factor through the frame matrix.
    for (float& b : timeline->bounds) b *= kVectorTwip;
    // The frame count was checked before the bounds and counts were read: check it again.
    if (uint64_t(frames) * 20 > c.Left()) return c.Fail("the frames");
    timeline->frameCount = int32_t(std::min<uint32_t>(frames, INT32_MAX));
    timeline->frames.resize(frames);
    for (VectorFrame& f : timeline->frames) {
        uint32_t objects = 0;
        if (!c.U32(&objects, "a frame")) return false;
        for (float& b : f.bounds)
            if (!c.F32(&b, "a frame's bounds")) return false;
        for (float& b : f.bounds) b *= kVectorTwip;
        // An object is always 100 bytes: four words, four multiply and four add terms, four
        // bounds, six matrix floats and three words that are dropped.
        if (uint64_t(objects) * 100 > c.Left()) return c.Fail("a frame's objects");
        f.objects.resize(objects);
        for (VectorObject& o : f.objects) {
            uint32_t skipped = 0;
            c.I32(&o.present, "an object");
            c.I32(&o.item, "an object");
            c.I32(&o.depth, "an object");
            c.I32(&o.clipDepth, "an object");
            for (int32_t& m : o.multiply) c.I32(&m, "an object");
            for (int32_t& a : o.add) c.I32(&a, "an object");
            for (float& b : o.bounds) c.F32(&b, "an object");
            c.Matrix(o.matrix, "an object");
            for (int i = 0; i < 3; ++i) c.U32(&skipped, "an object");
            // One test is enough for the whole object, as a failed cursor refuses all later reads.
            if (c.Failed()) return false;
            for (float& b : o.bounds) b *= kVectorTwip;
            // The fringe uses the object's add terms except the first, which is held at zero.
            o.fringeAdd[0] = 0;
            o.fringeAdd[1] = o.add[1];
            o.fringeAdd[2] = o.add[2];
            o.fringeAdd[3] = o.add[3];
        }
    }
    sprite->m_frameCount = timeline->frameCount;
    // Set before ReadMasks, since the mask builder is handed no size of its own. The stored width
    // and height count only when there are masks; otherwise the size comes from the timeline's
    // scaled right and bottom bounds.
    if (masks != 0) {
        sprite->m_width = width;
        sprite->m_height = height;
    } else {
        sprite->m_width = ToInt(timeline->bounds[1]);
        sprite->m_height = ToInt(timeline->bounds[3]);
    }
    SetBounds(sprite, timeline->bounds, xorig, yorig);
    return ReadMasks(c, sprite, masks);
}

bool ReadSVG(BlockCursor& c, CSprite* sprite, float xorig, float yorig, std::unique_ptr<VectorShape>* out) {
    auto shape = std::make_unique<VectorShape>();
    uint32_t skipped = 0, masks = 0;
    if (!c.U32(&skipped, "the vector shape block")) return false;
    for (int32_t& b : shape->bounds)
        if (!c.I32(&b, "the shape's bounds")) return false;
    // With the svg flag set, every optional word is expected, whatever version is passed.
    if (!ReadSubshapes(c, shape.get(), true, 8)) return false;
    // The svg layout has no bitmap items: its bitmap fills stay unresolved and draw nothing.
    ResolveBitmapFills(shape.get(), {});
    if (!c.U32(&masks, "the mask count")) return false;
    const float b[4] = {float(shape->bounds[0]), float(shape->bounds[1]), float(shape->bounds[2]),
                        float(shape->bounds[3])};
    sprite->m_frameCount = 1;
    // Subtracted in 64 bits because two int32 bounds can lie further apart than an int32 can hold.
    // When masks follow, their own size replaces this one below.
    sprite->m_width = int32_t(int64_t(shape->bounds[1]) - shape->bounds[0]);
    sprite->m_height = int32_t(int64_t(shape->bounds[3]) - shape->bounds[2]);
    SetBounds(sprite, b, xorig, yorig);
    if (masks != 0) {
        int32_t width = 0, height = 0;
        if (!(c.I32(&width, "the mask size") && c.I32(&height, "the mask size"))) return false;
        sprite->m_width = width;
        sprite->m_height = height;
        if (!ReadMasks(c, sprite, masks)) return false;
    }
    *out = std::move(shape);
    return true;
}

// A ramp of -1 means no texture. Writing -1 back after the free makes a second call harmless.
void FreeTextures(VectorShape* shape) {
    for (VectorSubshape& s : shape->subshapes)
        for (VectorFillStyle& f : s.fillStyles)
            if (f.rampTexture >= 0) {
                GR_Texture_Free(f.rampTexture);
                f.rampTexture = -1;
            }
}

// Takes ownership of the items and deletes them, so a caller holding them in a unique_ptr must
// release it first. Textures are handles that the destructors are not relied on to free.
void FreeItems(VectorItems* items) {
    for (VectorItem& item : items->items) {
        FreeTextures(&item.shape);
        if (item.bitmap.texture >= 0) GR_Texture_Free(item.bitmap.texture);
        item.bitmap.texture = -1;
    }
    delete items;
}

// Lengthens the frames array to the frame count with empty entries; the number of entries it has.
int32_t CoverFrames(CSprite* s, int32_t listed) {
    // A sprite without a frames array gets none and reports 0 entries. With 1 entry listed and 5
    // frames, a new array of 5 keeps the first and the result is 5; with 5 listed and 3 frames
    // nothing changes and the result is 5.
    if (s->m_ppFrames == nullptr) return 0;
    if (s->m_frameCount <= listed) return listed;
    auto** frames = static_cast<uint8_t**>(QX_CALLOC(uint64_t(s->m_frameCount) * sizeof(uint8_t*)));
    if (listed > 0) memcpy(frames, s->m_ppFrames, size_t(listed) * sizeof(uint8_t*));
    // An array shared with another sprite stays that sprite's.
    if (s->m_ownsFrameArray || s->m_ownsFrames) QX_FREE(s->m_ppFrames);
    s->m_ppFrames = frames;
    s->m_ownsFrameArray = true;
    return s->m_frameCount;
}

} // namespace

bool Vector_ReadBlock(CSprite* sprite, const VectorInput& in, bool swf, float xorig, float yorig,
                      std::string* error) {
    Vector_Free(sprite);
    // Must be taken before the readers run, because they overwrite m_frameCount with the new
    // block's count while the frames array still has its old length.
    const int32_t listed = sprite->m_ppFrames != nullptr ? std::max(sprite->m_frameCount, 0) : 0;
    BlockCursor c(in, error);
    bool ok = false;
    if (swf) {
        auto items = std::make_unique<VectorItems>();
        auto timeline = std::make_unique<VectorTimeline>();
        ok = ReadSWF(c, sprite, xorig, yorig, items.get(), timeline.get());
        // FreeItems also releases the textures made before the failure, which letting the
        // unique_ptr delete the items would not ask for. The timeline holds none and is left to
        // its unique_ptr.
        if (!ok) FreeItems(items.release());
        if (ok) {
            sprite->m_vectorItemCount = int32_t(std::min<size_t>(items->items.size(), INT32_MAX));
            // Runs only after a successful read, when m_frameCount is final. The draw code tests
            // this number before it looks at the first frame entry.
            items->frameEntries = CoverFrames(sprite, listed);
            sprite->m_pVectorItems = items.release();
            sprite->m_pVectorTimeline = timeline.release();
        }
    } else {
        std::unique_ptr<VectorShape> shape;
        ok = ReadSVG(c, sprite, xorig, yorig, &shape);
        if (ok) {
            shape->frameEntries = CoverFrames(sprite, listed);
            sprite->m_pVectorShape = shape.release();
        }
    }
    // Masks are built straight into the sprite during reading, so a failed load has to drop them
    // separately from the vector data.
    if (!ok) sprite->FreeGeneratedMasks();
    return ok;
}

// Can be called on a sprite with no vector data, and twice in a row, since the pointers are
// cleared at the end. Items and shapes go through the helpers because their textures must be freed
// before the objects that hold the handles.
void Vector_Free(CSprite* sprite) {
    if (sprite->m_pVectorItems != nullptr) FreeItems(static_cast<VectorItems*>(sprite->m_pVectorItems));
    delete static_cast<VectorTimeline*>(sprite->m_pVectorTimeline);
    if (auto* shape = static_cast<VectorShape*>(sprite->m_pVectorShape)) {
        FreeTextures(shape);
        delete shape;
    }
    sprite->m_pVectorItems = nullptr;
    sprite->m_pVectorTimeline = nullptr;
    sprite->m_pVectorShape = nullptr;
    sprite->m_vectorItemCount = 0;
}

void Vector_FrameBox(const CSprite* sprite, int32_t frame, float* left, float* top, float* right,
                     float* bottom) {
    *left = *top = *right = *bottom = 0.0f;
    // A shape has one box for every frame number, so the frame is ignored here. Its bounds are
    // used as read, without the twip scaling the timeline's boxes had at load.
    if (const auto* shape = static_cast<const VectorShape*>(sprite->m_pVectorShape)) {
        *left = float(shape->bounds[0]);
        *right = float(shape->bounds[1]);
        *top = float(shape->bounds[2]);
        *bottom = float(shape->bounds[3]);
        return;
    }
    const auto* timeline = static_cast<const VectorTimeline*>(sprite->m_pVectorTimeline);
    if (timeline == nullptr || timeline->frames.empty()) return;
    const int32_t n = int32_t(std::min<size_t>(timeline->frames.size(), INT32_MAX));
    // Wraps in both directions, as drawing does, because % keeps the sign of its left side: with 5
    // frames, -1 gives -1, then 4, and 7 gives 2.
    const int32_t f = ((frame % n) + n) % n;
    const float* b = timeline->frames[size_t(f)].bounds;
    *left = b[0];
    *right = b[1];
    *top = b[2];
    *bottom = b[3];
}
