/*
 * Decides which pixels of a sprite collide, through a bounding box and optional one-bit masks, and
 * reads frame pixels back from texture pages when either needs them. The box comes first:
 * Sprite_MaskLayout derives a mask's size from it, AllocateMasks records it beside the masks, and
 * GetFrameMask hands out a mask only while the current box still equals the one it was made for.
 * Code that moves the box must therefore build masks afterwards, not before. Masks are filled from
 * frame pixels, an inscribed shape or run-length streams. Pixels come from the sprite's own frame
 * bitmaps where it has them, otherwise from temporary copies made by GenerateBitmapDataForFrame.
 */
#include "Files/Sprite/Sprite_Mask.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Option/GameOptions.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

namespace {

// All the generated masks of a sprite together may not exceed this.
constexpr int64_t kAllMasksMaxBytes = int64_t(256) << 20;

// The comparison is exact, with no tolerance, and a NaN edge never matches, so masks recorded for
// such a box are not handed out.
bool SameBox(const SpriteRect& a, const SpriteRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

SpriteRect BoxOf(const CSprite* s) {
    return {s->m_bboxLeft, s->m_bboxTop, s->m_bboxRight, s->m_bboxBottom};
}

// Changes only the four edges. Generated masks keep the box they were built for, so a caller that
// wants masks for the new box has to rebuild them.
void SetBox(CSprite* s, float left, float top, float right, float bottom) {
    s->m_bboxLeft = left;
    s->m_bboxTop = top;
    s->m_bboxRight = right;
    s->m_bboxBottom = bottom;
}

// The non-negative remainder of frame by count (count > 0).
int32_t WrapIndex(int32_t frame, int32_t count) {
    // C++ remainders take the sign of the dividend: with 4 frames, -1 % 4 is -1 and becomes 3,
    // while 5 gives 1.
    int32_t i = frame % count;
    return i < 0 ? i + count : i;
}

// Frame bitmaps made for one operation, deleted however it ends (errors unwind).
class TempBitmaps {
public:
    explicit TempBitmaps(int32_t count) : m_count(count) {
        // The array starts zeroed, so slots that were not filled, or whose frame could not be
        // read, stay null and the destructor's delete passes over them.
        m_items = count > 0 ? static_cast<CBitmap32**>(QX_CALLOC(uint64_t(count) * sizeof(CBitmap32*))) : nullptr;
    }
    ~TempBitmaps() {
        for (int32_t i = 0; i < m_count; ++i) delete m_items[i];
        QX_FREE(m_items);
    }
    // A copy would delete the same bitmaps twice.
    TempBitmaps(const TempBitmaps&) = delete;
    TempBitmaps& operator=(const TempBitmaps&) = delete;
    CBitmap32** Items() { return m_items; }

private:
    int32_t m_count;
    CBitmap32** m_items;
};

// Writes a little-endian 16-bit field of a texture-page entry.
void PutField(uint8_t* entry, int index, int32_t value) {
    // index counts 16-bit fields, not bytes: field 4 occupies bytes 8 and 9. Only the low 16 bits
    // are kept, so -1 is stored as FF FF.
    const uint16_t v = uint16_t(int16_t(value));
    entry[2 * index] = uint8_t(v & 0xFF);
    entry[2 * index + 1] = uint8_t(v >> 8);
}

// The pixel of a frame bitmap the mask builders read: index (top + row) x the sprite's width + x,
// 0 outside the bitmap's pixels.
uint32_t PixelAt(const CBitmap32* bitmap, int64_t index) {
    // The bounds test covers the whole pixel array and not one row, so an x past the right edge
    // reads from the row below as long as the index stays inside.
    if (bitmap == nullptr || !bitmap->valid || bitmap->pixels == nullptr || index < 0) return 0;
    const int64_t count = int64_t(bitmap->width) * int64_t(bitmap->height);
    return index < count ? bitmap->pixels[index] : 0;
}

} // namespace

// Edges are inclusive, hence the + 1: a box from 0 to 9 across and 0 to 3 down is 10 pixels by 4
// rows, which gives a stride of 2 bytes and 8 bytes in all. On false the output is left unwritten.
bool Sprite_MaskLayout(const SpriteRect& box, SpriteMaskLayout* out) {
    const float w = box.right - box.left + 1.0f;
    const float h = box.bottom - box.top + 1.0f;
    // Also refuses NaN and infinite edges (their differences are not finite).
    if (!(box.right >= box.left && box.bottom >= box.top) || !std::isfinite(w) || !std::isfinite(h)) return false;
    // 2147483520 is the largest float below 2^31, so the conversions that follow stay in range and
    // rows fits an int32_t.
    if (!(w < 2147483520.0f && h < 2147483520.0f)) return false;
    const int64_t width = int64_t(w), rows = int64_t(h);
    if (width <= 0 || rows <= 0) return false;
    // Each row starts on a fresh byte, so up to 7 padding bits end it. The product with rows is
    // formed in 64 bits, before the limit is checked.
    const int64_t stride = (width + 7) / 8;
    const int64_t bytes = stride * rows;
    if (bytes > kSpriteMaskMaxBytes) return false;
    out->stride = int32_t(stride);
    out->rows = int32_t(rows);
    out->bytes = bytes;
    return true;
}

// ---- Finding a frame's mask ----

const uint8_t* CSprite::GetFrameMask(int32_t frame) const {
    // Tries the generated masks, then the stored ones, and gives null when neither fits the
    // current box. The pointer leads into memory the sprite or the file image holds, so it must
    // not be kept across a call that frees or rebuilds masks.
    const SpriteRect box = BoxOf(this);
    SpriteMaskLayout layout;
    if (!Sprite_MaskLayout(box, &layout)) return nullptr;
    if (m_masksValid && m_maskCount > 0 && m_pMasks != nullptr) {
        // Generated masks win; ones built for another box (or another size) are not read.
        const int32_t i = m_maskPerFrame ? WrapIndex(frame, m_maskCount) : 0;
        const SpriteMask& mask = m_pMasks[i];
        // A mismatch ends the search here without falling back to the stored masks. Size and box
        // are both checked because callers index the bytes with the current box's layout.
        if (mask.bytes == nullptr || int64_t(mask.byteSize) != layout.bytes || !SameBox(m_maskBox, box))
            return nullptr;
        return mask.bytes;
    }
    // Stored masks are laid out for the record's box: after the box changed they do not fit.
    if (m_storedMaskCount > 0 && m_pStoredMasks != nullptr && SameBox(m_storedMaskBox, box)) {
        const int32_t i = m_maskPerFrame ? WrapIndex(frame, m_storedMaskCount) : 0;
        // The stored masks lie back to back, each of the same size. With 8-byte masks and 4 of
        // them, frame 6 wraps to 2 and starts at byte 16.
        return m_pStoredMasks + layout.bytes * int64_t(i);
    }
    return nullptr;
}

void CSprite::FreeGeneratedMasks() {
    for (int32_t i = 0; i < m_maskCount; ++i) QX_FREE(m_pMasks[i].bytes);
    QX_FREE(m_pMasks);
    m_pMasks = nullptr;
    m_maskCount = 0;
    // With the flag down GetFrameMask considers the stored masks again, so freeing generated masks
    // can bring those of the game data back into use.
    m_masksValid = false;
}

// ---- Building masks ----

void CSprite::BuildMaskFrame(int32_t kind, uint32_t tolerance, const CBitmap32* bitmap, const uint8_t* orMask,
                             SpriteMask* mask) const {
    // Works from the current box and returns without touching the mask when its size does not fit
    // that box. Otherwise the bytes are cleared first, so the shapes below only ever have to set
    // bits.
    SpriteMaskLayout layout;
    if (!Sprite_MaskLayout(BoxOf(this), &layout) || mask->bytes == nullptr || int64_t(mask->byteSize) != layout.bytes)
        return;
    uint8_t* bytes = mask->bytes;
    memset(bytes, 0, size_t(layout.bytes));
    if (kind == SPRITE_COLLISION_PRECISE) {
        // Mask bit 0 of a row is the box's left edge, while pixels are indexed over the whole
        // frame, so the box's corner is added to both coordinates.
        const int64_t left = Sprite_ToInt(m_bboxLeft), top = Sprite_ToInt(m_bboxTop);
        for (int32_t row = 0; row < layout.rows; ++row) {
            const int64_t rowStart = (top + row) * int64_t(m_width);
            uint8_t* out = bytes + int64_t(row) * layout.stride;
            for (int32_t b = 0; b < layout.stride; ++b) {
                uint8_t v = 0;
                for (int32_t bit = 0; bit < 8; ++bit) {
                    // Whole bytes are filled, so the padding bits take pixels from beyond the
                    // box's right edge too; the width of the box, not the stride, tells which bits
                    // belong to it.
                    const int64_t x = left + 8 * int64_t(b) + bit;
                    // The alpha is compared in place, in bits 24..31. With a tolerance of
                    // 0x00FFFFFF even alpha 1, which is 0x01000000, sets the bit. The high bit of
                    // a byte is its leftmost pixel.
                    if ((PixelAt(bitmap, rowStart + x) & 0xFF000000u) > tolerance) v |= uint8_t(0x80 >> bit);
                }
                out[b] = v;
            }
        }
    } else if (kind == SPRITE_COLLISION_ELLIPSE || kind == SPRITE_COLLISION_DIAMOND) {
        const float cx = (m_bboxLeft + m_bboxRight) / 2.0f, cy = (m_bboxTop + m_bboxBottom) / 2.0f;
        // The extra half pixel carries the radius to the outer side of the edge pixels. For a box
        // from 0 to 9 both ways the centre is 4.5 and the radius 5: pixel (0, 4) gives 0.81 + 0.01
        // and lies in the ellipse, while corner (0, 0) gives 1.62 and does not.
        const float rx = cx - m_bboxLeft + 0.5f, ry = cy - m_bboxTop + 0.5f;
        if (rx > 0.0f && ry > 0.0f) {
            const int64_t x0 = Sprite_ToInt(m_bboxLeft), x1 = Sprite_ToInt(m_bboxRight);
            const int64_t y0 = Sprite_ToInt(m_bboxTop), y1 = Sprite_ToInt(m_bboxBottom);
            const int64_t widthBits = int64_t(layout.stride) * 8;
            for (int64_t y = y0; y <= y1; ++y) {
                // Box edges may be fractional, so the row and column relative to the box are
                // worked out again and checked against the mask before a bit is written.
                const int64_t dy = Sprite_ToInt(float(y) - m_bboxTop);
                if (dy < 0 || dy >= layout.rows) continue;
                const float ny = (float(y) - cy) / ry;
                for (int64_t x = x0; x <= x1; ++x) {
                    const float nx = (float(x) - cx) / rx;
                    const bool inside = kind == SPRITE_COLLISION_ELLIPSE ? nx * nx + ny * ny < 1.0f
                                                                         : std::fabs(nx) + std::fabs(ny) < 1.0f;
                    if (!inside) continue;
                    const int64_t dx = Sprite_ToInt(float(x) - m_bboxLeft);
                    if (dx < 0 || dx >= widthBits) continue;
                    // With a stride of 2, column 10 of row 3 is byte 1 + 6 = 7 and bit 0x20.
                    bytes[(dx >> 3) + dy * layout.stride] |= uint8_t(0x80 >> (dx & 7));
                }
            }
        }
    }
    // Applies to each kind, also one that only cleared the mask. orMask must hold as many bytes as
    // the current layout.
    if (orMask != nullptr)
        for (int64_t i = 0; i < layout.bytes; ++i) bytes[i] |= orMask[i];
}

namespace {

// count cleared masks of the sprite's current box (masks valid); false, with none, when the box has
// no layout or they would be too large together.
bool AllocateMasks(CSprite* s, int32_t count) {
    // Replaces m_pMasks without freeing what it held, so callers run FreeGeneratedMasks first, and
    // the box must already have its final value.
    SpriteMaskLayout layout;
    if (count <= 0 || !Sprite_MaskLayout(BoxOf(s), &layout)) return false;
    // A 1024 x 1024 box needs 131072 bytes per mask, so 2048 frames reach the limit exactly and
    // are accepted, and 2049 are refused.
    if (layout.bytes * int64_t(count) > kAllMasksMaxBytes) return false;
    s->m_pMasks = static_cast<SpriteMask*>(QX_CALLOC(uint64_t(count) * sizeof(SpriteMask)));
    s->m_maskCount = count;
    for (int32_t i = 0; i < count; ++i) {
        s->m_pMasks[i].byteSize = int32_t(layout.bytes);
        s->m_pMasks[i].bytes = static_cast<uint8_t*>(QX_CALLOC(uint64_t(layout.bytes)));
    }
    // GetFrameMask compares this copy with the box of the moment; without it, masks would go on
    // being read after the box moved.
    s->m_maskBox = BoxOf(s);
    s->m_masksValid = true;
    return true;
}

} // namespace

// The old masks go first, whatever follows, so a sprite that no longer qualifies for precise masks
// is left with none generated. Pixels come from the sprite's own bitmaps when its frames are its
// own, otherwise from the texture pages, and the latter only when stored masks exist and no longer
// fit.
void CSprite::BuildMasks() {
    FreeGeneratedMasks();
    if (m_maskKind != SPRITE_MASK_PRECISE || !m_transparent || m_frameCount <= 0 || m_kind != SPRITE_KIND_BITMAP)
        return;
    if (m_bitmapCount > 0 && (m_ppFrames == nullptr || m_ownsFrames)) {
        if (!AllocateMasks(this, m_frameCount)) return;
        for (int32_t i = 0; i < m_frameCount; ++i) {
            // A frame without a bitmap gets a mask with no bits set, so the number of masks still
            // equals the number of frames.
            const CBitmap32* bitmap = i < m_bitmapCount ? m_ppBitmaps[i] : nullptr;
            BuildMaskFrame(SPRITE_COLLISION_PRECISE, 0x00FFFFFFu, bitmap, nullptr, &m_pMasks[i]);
        }
        return;
    }
    // A game-data sprite keeps its stored masks while its box is the record's. Once the box changed
    // they no longer fit: masks come from the frames' pixels read back from their pages, and when
    // any frame cannot be read the box alone decides.
    if (m_storedMaskCount <= 0 || m_pStoredMasks == nullptr || m_ppFrames == nullptr ||
        SameBox(m_storedMaskBox, BoxOf(this)))
        return;
    // All frames are read before any mask is allocated. If one fails, the sprite is left without
    // generated masks instead of with some of them blank, and the temporaries are deleted on
    // return.
    TempBitmaps temp(m_frameCount);
    for (int32_t i = 0; i < m_frameCount; ++i) {
        temp.Items()[i] = GenerateBitmapDataForFrame(i);
        if (temp.Items()[i] == nullptr) return;
    }
    if (!AllocateMasks(this, m_frameCount)) return;
    for (int32_t i = 0; i < m_frameCount; ++i)
        BuildMaskFrame(SPRITE_COLLISION_PRECISE, 0x00FFFFFFu, temp.Items()[i], nullptr, &m_pMasks[i]);
}

// Decodes one run-length stream per mask into masks of the current box, which must be set
// beforehand. Existing generated masks are dropped even when nothing replaces them.
void CSprite::BuildMasksFromRuns(const uint8_t* const* streams, const uint32_t* lengths, int32_t count) {
    FreeGeneratedMasks();
    if (count <= 0 || streams == nullptr || m_maskKind != SPRITE_MASK_PRECISE) return;
    if (!AllocateMasks(this, count)) return;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* stream = streams[i];
        // A null stream, or a missing lengths array, leaves a mask with every bit clear.
        if (stream == nullptr) continue;
        const uint32_t length = lengths != nullptr ? lengths[i] : 0;
        uint8_t* bytes = m_pMasks[i].bytes;
        const int64_t totalBits = int64_t(m_pMasks[i].byteSize) * 8;
        int64_t bit = 0;
        // Each run byte is ((byte & 0x7F) + 1) copies of the bit (byte >> 7), in mask order, padding
        // included; a stream that ends early leaves the rest clear.
        for (uint32_t k = 0; k < length && bit < totalBits; ++k) {
            const uint8_t run = stream[k];
            // The run is cut at the end of the mask, so a stream that is too long cannot write
            // past it. As an example, 82 04 (hex) is 3 set bits and then 5 clear ones, which makes
            // the first mask byte E0.
            const int64_t n = std::min<int64_t>((run & 0x7F) + 1, totalBits - bit);
            if ((run & 0x80) != 0)
                for (int64_t j = 0; j < n; ++j) bytes[(bit + j) >> 3] |= uint8_t(0x80 >> ((bit + j) & 7));
            bit += n;
        }
    }
}

// Works in a fixed order: drop the old masks, gather frame pixels, set the box, then build masks
// sized by that box. For a game-data sprite it stops after the first step, with box and mode
// unchanged.
void CSprite::SetCollisionMask(bool separateMasks, int32_t bboxMode, const SpriteRect& rect, int32_t collisionKind,
                               uint32_t tolerance) {
    if (m_kind != SPRITE_KIND_BITMAP) return;
    FreeGeneratedMasks();
    // A game-data sprite's frames lie in the file image and cannot be cropped or rebuilt here.
    if (m_ppFrames != nullptr && !m_ownsFrames) return;

    const bool ownBitmaps = m_bitmapCount > 0;
    const int32_t frames = std::max(m_frameCount, 0);
    // Bitmaps the sprite owns are used directly and must not be deleted here, so the temporary
    // holder is then empty.
    TempBitmaps temp(ownBitmaps ? 0 : frames);
    CBitmap32** bitmaps = m_ppBitmaps;
    int32_t bitmapCount = m_bitmapCount;
    if (!ownBitmaps) {
        bitmaps = temp.Items();
        bitmapCount = 0;
        // Reading textures back is skipped when neither an automatic box nor a shaped mask asks
        // for it. Frames that cannot be read stay null; the box loop passes over them and a
        // precise mask for them has no bits.
        if (bboxMode == SPRITE_BBOX_AUTOMATIC || collisionKind != SPRITE_COLLISION_RECTANGLE) {
            bitmapCount = frames;
            for (int32_t i = 0; i < frames; ++i) bitmaps[i] = GenerateBitmapDataForFrame(i);
        }
    }

    m_bboxMode = bboxMode;
    if (bboxMode == SPRITE_BBOX_MANUAL) {
        // The ellipse and the diamond keep the box as given, even outside the image, since their
        // shape follows from the box and not from pixels. For other kinds the edges are held to
        // the image: with a width of 64 a right edge of 100 becomes 63.
        if (collisionKind == SPRITE_COLLISION_ELLIPSE || collisionKind == SPRITE_COLLISION_DIAMOND) {
            SetBox(this, rect.left, rect.top, rect.right, rect.bottom);
        } else {
            // Negative and NaN edges become 0.
            const float maxX = float(m_width - 1), maxY = float(m_height - 1);
            auto clamp = [](float v, float hi) { return v > 0.0f ? std::min(v, hi) : 0.0f; };
            SetBox(this, clamp(rect.left, maxX), clamp(rect.top, maxY), clamp(rect.right, maxX),
                   clamp(rect.bottom, maxY));
        }
    } else if (bboxMode == SPRITE_BBOX_FULL_IMAGE) {
        SetBox(this, 0.0f, 0.0f, float(m_width - 1), float(m_height - 1));
    } else if (bboxMode == SPRITE_BBOX_AUTOMATIC) {
        // The bounds start inverted so that the first qualifying pixel sets all four. The box is
        // the union over the frames, not one box per frame.
        float left = FLT_MAX, top = FLT_MAX, right = -FLT_MAX, bottom = -FLT_MAX;
        // Frame records are rewritten only when the sprite owns both its bitmaps and its records;
        // pixels read back from a page serve the box alone.
        const bool crop = ownBitmaps && m_ownsFrames && m_ppFrames != nullptr;
        for (int32_t f = 0; f < std::min(frames, bitmapCount); ++f) {
            const CBitmap32* b = bitmaps[f];
            if (b == nullptr || !b->valid || b->pixels == nullptr) continue;
            int32_t vx0 = b->width, vy0 = b->height, vx1 = -1, vy1 = -1;
            for (int32_t y = 0; y < b->height; ++y) {
                const uint32_t* row = b->pixels + int64_t(y) * b->width;
                for (int32_t x = 0; x < b->width; ++x) {
                    const uint32_t alpha = row[x] & 0xFF000000u;
                    if (alpha == 0) continue;
                    vx0 = std::min(vx0, x);
                    vy0 = std::min(vy0, y);
                    vx1 = std::max(vx1, x);
                    vy1 = std::max(vy1, y);
                    // Two extents are gathered: pixels of any nonzero alpha count as visible,
                    // while only those above tolerance widen the collision box. A tolerance of
                    // 0x7F000000 lets alpha 0x80 and up through.
                    if (alpha > tolerance) {
                        left = std::min(left, float(x));
                        top = std::min(top, float(y));
                        right = std::max(right, float(x));
                        bottom = std::max(bottom, float(y));
                    }
                }
            }
            if (!crop || f >= m_ownedFrameCount || m_ppFrames[f] == nullptr) continue;
            // The frame's record shrinks to its visible pixels.
            uint8_t* entry = m_ppFrames[f];
            if (vx1 < 0) {
                PutField(entry, 4, 0);
                PutField(entry, 5, 0);
                PutField(entry, 6, 1);
                PutField(entry, 7, 1);
                continue;
            }
            const TexturePageEntryFields e = GR_Texture_ReadPageEntry(entry);
            PutField(entry, 0, e.x + vx0);
            PutField(entry, 1, e.y + vy0);
            PutField(entry, 2, vx1 - vx0 + 1);
            PutField(entry, 3, vy1 - vy0 + 1);
            PutField(entry, 4, vx0);
            PutField(entry, 5, vy0);
            PutField(entry, 6, vx1 - vx0 + 1);
            PutField(entry, 7, vy1 - vy0 + 1);
        }
        // Still inverted means no pixel passed. The box of zeros is not empty, as its edges are
        // inclusive: it covers the one pixel at (0, 0).
        if (right < left) SetBox(this, 0.0f, 0.0f, 0.0f, 0.0f);
        else SetBox(this, left, top, right, bottom);
    }

    // Allocation reads the box just set, so this has to come last. When it is refused the sprite
    // has no generated masks.
    if (collisionKind != SPRITE_COLLISION_RECTANGLE && AllocateMasks(this, frames)) {
        for (int32_t i = 0; i < frames; ++i) {
            const CBitmap32* b = i < bitmapCount ? bitmaps[i] : nullptr;
            const uint8_t* orMask = !separateMasks && i > 0 ? m_pMasks[0].bytes : nullptr;
            BuildMaskFrame(collisionKind, tolerance, b, orMask, &m_pMasks[i]);
        }
    }
}

// Takes effect in manual mode only; in the other modes the box is derived and the call is ignored.
void CSprite::SetBBox(const SpriteRect& rect) {
    if (m_bboxMode != SPRITE_BBOX_MANUAL) return;
    // A NaN compares unequal, so it counts as a change.
    const bool changed = !(rect.left == m_bboxLeft && rect.top == m_bboxTop && rect.right == m_bboxRight &&
                           rect.bottom == m_bboxBottom);
    SetBox(this, rect.left, rect.top, rect.right, rect.bottom);
    // Rebuilding can mean reading every frame back from its texture, so setting the same box again
    // keeps the masks. The new box has to be in place before BuildMasks runs.
    if (changed) BuildMasks();
}

// Unknown modes and the current mode are ignored. Switching to manual keeps the box as it stands,
// since ComputeBoundingBox leaves manual boxes alone.
void CSprite::SetBBoxMode(int32_t mode) {
    if (mode < SPRITE_BBOX_AUTOMATIC || mode > SPRITE_BBOX_MANUAL || mode == m_bboxMode) return;
    m_bboxMode = mode;
    ComputeBoundingBox();
    // Masks made for another box would be read with the new box's layout: they are made again (or,
    // when that cannot be done, the box decides; GetFrameMask never hands out a mask that does not
    // fit).
    if (m_maskKind != SPRITE_MASK_PRECISE) return;
    const bool generatedStale = m_masksValid && m_maskCount > 0 && !SameBox(m_maskBox, BoxOf(this));
    const bool storedStale =
        !m_masksValid && m_storedMaskCount > 0 && m_pStoredMasks != nullptr && !SameBox(m_storedMaskBox, BoxOf(this));
    if (generatedStale || storedStale) BuildMasks();
}

// ---- Boxes ----

void CSprite::ComputeBoundingBox() {
    // The radius is refreshed in every mode, before the early returns. After that the first case
    // that applies sets the box: manual keeps it, full image or a sprite that is not transparent
    // takes the whole frame, and the rest is measured from shapes or pixels. Masks are not rebuilt
    // here; the caller sees to that.
    ComputeRadius();
    if (m_bboxMode == SPRITE_BBOX_MANUAL) return;
    if (m_bboxMode == SPRITE_BBOX_FULL_IMAGE || !m_transparent) {
        // A skeleton whose pose yields no bounds keeps its box.
        if (m_kind == SPRITE_KIND_SKELETON) return;
        SetBox(this, 0.0f, 0.0f, float(m_width - 1), float(m_height - 1));
        return;
    }
    if (m_frameCount == 0) {
        SetBox(this, 0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    if (m_kind == SPRITE_KIND_VECTOR_SHAPE || m_kind == SPRITE_KIND_VECTOR) {
        float l = 0.0f, t = 0.0f, r = 0.0f, b = 0.0f;
        g_SpriteKindCalls.vectorFrameBox(this, m_kind == SPRITE_KIND_VECTOR ? -1 : 0, &l, &t, &r, &b);
        SetBox(this, l, t, r, b);
        return;
    }
    if (m_bboxMode != SPRITE_BBOX_AUTOMATIC) return;
    // Temporary bitmaps are needed only for a bitmap sprite that holds none of its own.
    TempBitmaps temp(m_bitmapCount == 0 && m_kind == SPRITE_KIND_BITMAP ? m_frameCount : 0);
    CBitmap32** bitmaps = m_ppBitmaps;
    int32_t count = m_bitmapCount;
    if (m_bitmapCount == 0 && m_kind == SPRITE_KIND_BITMAP) {
        bitmaps = temp.Items();
        count = 0;
        while (count < m_frameCount) {
            bitmaps[count] = GenerateBitmapDataForFrame(count);
            // Reading stops at the first frame that fails, and the box is taken from the frames
            // before it: if frame 2 of 5 cannot be read, frames 0 and 1 decide. If frame 0 fails
            // the box stays as it was.
            if (bitmaps[count] == nullptr) break;
            ++count;
        }
    }
    if (count == 0) return;
    // These starting values are the far corner for left and top and the near corner for right and
    // bottom, so each frame can only widen the union.
    float left = float(m_width - 1), top = float(m_height - 1), right = 0.0f, bottom = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        if (bitmaps[i] == nullptr) continue;
        float l, t, r, b;
        bitmaps[i]->GetBoundingBox(&l, &t, &r, &b);
        left = std::min(left, l);
        top = std::min(top, t);
        right = std::max(right, r);
        bottom = std::max(bottom, b);
    }
    SetBox(this, left, top, right, bottom);
}

bool CSprite::GetSkeletonSize(int32_t* width, int32_t* height) const {
    // Skeleton data is not read yet, so no pose yields bounds.
    (void)width;
    (void)height;
    return false;
}

// Gives the box relative to the sprite's origin, scaled but not rotated, with right and bottom
// exclusive. The work is done with absolute scales and mirrored at the end, as the nine-slice
// mapping needs positive sizes.
SpriteRect CSprite::GetScaledBBox(float xscale, float yscale) const {
    float l = m_bboxLeft, t = m_bboxTop, r = m_bboxRight + 1.0f, b = m_bboxBottom + 1.0f;
    const float ax = std::fabs(xscale), ay = std::fabs(yscale);
    const CNineSliceData* ns = m_pNineSlice;
    if (ns == nullptr || !ns->m_enabled) {
        l = (l - float(m_xOrigin)) * ax;
        r = (r - float(m_xOrigin)) * ax;
        t = (t - float(m_yOrigin)) * ay;
        b = (b - float(m_yOrigin)) * ay;
    } else {
        const float e = g_GameOptions.wholePixels ? 1.0f : 0.0f;
        const float width = float(m_width), height = float(m_height);
        if (l == 0.0f && t == 0.0f && Sprite_ToInt(r) == Sprite_ToInt(width - 1.0f + e) &&
            Sprite_ToInt(b) == Sprite_ToInt(height - 1.0f + e)) {
            l = t = 0.0f;
            r = r * ax;
            b = b * ay;
        } else {
            // The borders keep their size, the centre stretches over what is left.
            auto map = [](float v, float size, float stretched, float lo, float hi) {
                // Take a 30 pixel width with borders of 10 stretched to 60: the centre becomes 40,
                // so 5 stays 5, 15 maps to 5 / 10 * 40 + 10 = 30, and 25 maps to 5 + 40 + 10 = 55.
                const float lead = std::min(lo, stretched);
                const float centre = lo + hi <= stretched ? stretched - (lo + hi) : 0.0f;
                float out;
                // The division in the last case is reached only when v lies strictly between the
                // borders, so its divisor is positive even for borders that meet.
                if (v <= lo) out = v;
                else if (v >= size - hi) out = (v - (size - hi)) + centre + lead;
                else out = ((v - lo) / (size - lo - hi)) * centre + lead;
                // When the borders alone exceed the target the centre is 0 and the far edge would
                // overshoot: stretched to 15 in the same example, 30 maps to 20 and is cut to 15.
                return std::min(out, stretched);
            };
            const float W = width * ax, H = height * ay;
            const float L = float(ns->m_left), T = float(ns->m_top), R = float(ns->m_right), B = float(ns->m_bottom);
            l = map(l, width, W, L, R);
            r = map(r, width, W, L, R);
            t = map(t, height, H, T, B);
            b = map(b, height, H, T, B);
        }
        // The origin is scaled plainly and does not go through the border mapping.
        l -= float(m_xOrigin) * ax;
        r -= float(m_xOrigin) * ax;
        t -= float(m_yOrigin) * ay;
        b -= float(m_yOrigin) * ay;
    }
    // Mirroring swaps the edges, which the min and max below put in order again. Without
    // nine-slice, a box from 0 to 15 with origin 4 and xscale -2 runs from -8 to 24, is mirrored
    // to 8 and -24, and comes back as -24 to 8.
    if (xscale < 0.0f) {
        l = -l;
        r = -r;
    }
    if (yscale < 0.0f) {
        t = -t;
        b = -b;
    }
    return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// ---- Frame pixels ----

CBitmap32* CSprite::GenerateBitmapDataForFrame(int32_t frame) const {
    // Rebuilds one frame at its untrimmed size from its page entry: the page rectangle is read
    // back and placed at the entry's offset in a clear bitmap. The caller owns the result and must
    // delete it; null means the frame could not be had.
    if (frame < 0 || frame >= m_frameCount || m_kind != SPRITE_KIND_BITMAP || m_ppFrames == nullptr) return nullptr;
    if (frame >= m_ownedFrameCount && m_ownsFrames) return nullptr;
    const uint8_t* record = m_ppFrames[frame];
    if (record == nullptr) return nullptr;
    const TexturePageEntryFields e = GR_Texture_ReadPageEntry(record);
    TextureEntry* entry = GR_Texture_Get(e.texture, false, true, true, false);
    if (entry == nullptr || entry->borrowed || entry->native == nullptr) return nullptr;
    GLTexture* native = entry->native;
    // The conversion below takes four bytes per pixel in R, G, B, A order, so any other format is
    // refused, before anything has been allocated.
    if (native->format != GLFORMAT_RGBA8) {
        QxError("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                GR_Surface_FormatName(native->format), GR_Surface_FormatName(GLFORMAT_RGBA8));
        return nullptr;
    }
    const int32_t srcW = e.w, srcH = e.h, tw = e.cropWidth, th = e.cropHeight;
    if (srcW <= 0 || srcH <= 0 || tw <= 0 || th <= 0) return nullptr;
    uint8_t* rgba = Graphics::ReadTextureRect(native, e.x, e.y, srcW, srcH);
    if (rgba == nullptr) return nullptr;

    // The ratio of the frame part's size to the size its pixels have on the page; both are 1 when
    // the page holds it unscaled.
    const float sx = float(tw) / float(srcW), sy = float(th) / float(srcH);
    // Never smaller than the part to be placed, which the offset clamping below relies on.
    const int32_t W = std::max(Sprite_ToInt(float(e.originalWidth) * sx), tw);
    const int32_t H = std::max(Sprite_ToInt(float(e.originalHeight) * sy), th);
    auto* bitmap = new CBitmap32();
    bitmap->InitSolid(W, H, 0);
    // The writes below index by W and H, so a bitmap that came out with another size must not be
    // used. Both buffers are released on this path.
    if (!bitmap->valid || bitmap->width != W || bitmap->height != H) {
        QX_FREE(rgba);
        delete bitmap;
        return nullptr;
    }
    // Pixels outside the stored part must have alpha 0, or they would count as solid in boxes and
    // masks.
    memset(bitmap->pixels, 0, size_t(int64_t(W) * H) * sizeof(uint32_t));
    int32_t ox = Sprite_ToInt(float(e.xOffset) * sx), oy = Sprite_ToInt(float(e.yOffset) * sy);
    // An offset that would push the part over the right or bottom edge is pulled back, and a
    // negative one becomes 0, so that every write lands inside the bitmap.
    if (int64_t(ox) + tw > W) ox = W - tw;
    if (int64_t(oy) + th > H) oy = H - th;
    ox = std::max(ox, 0);
    oy = std::max(oy, 0);
    // Texture bytes are R, G, B, A; a bitmap word is 0xAARRGGBB.
    auto word = [rgba, srcW](int32_t c, int32_t r) {
        const uint8_t* p = rgba + (int64_t(r) * srcW + c) * 4;
        return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    };
    // Unscaled parts are copied pixel for pixel. In a 64 pixel wide frame with offset (10, 20),
    // the part's first pixel goes to index 20 * 64 + 10 = 1290.
    if (srcW == tw && srcH == th) {
        for (int32_t r = 0; r < th; ++r)
            for (int32_t c = 0; c < tw; ++c) bitmap->pixels[int64_t(oy + r) * W + ox + c] = word(c, r);
    } else {
        // Nearest sampling of a page scaled when the game was built.
        const float stepX = sx > 0.0f ? 1.0f / sx : 1.0f, stepY = sy > 0.0f ? 1.0f / sy : 1.0f;
        const float startX = float(e.xOffset) * sx, startY = float(e.yOffset) * sy;
        float fy = startY - std::floor(startY);
        for (int32_t r = 0; r < th; ++r, fy += stepY) {
            // Starting at a fraction and adding steps can run past the last source row, so the
            // index is held to it; columns are treated the same way.
            const int32_t row = std::min(Sprite_ToInt(fy), srcH - 1);
            float fx = startX - std::floor(startX);
            for (int32_t c = 0; c < tw; ++c, fx += stepX) {
                const int32_t col = std::min(Sprite_ToInt(fx), srcW - 1);
                bitmap->pixels[int64_t(oy + r) * W + ox + c] = word(col, row);
            }
        }
    }
    QX_FREE(rgba);
    return bitmap;
}

// Replaces the sprite's bitmaps with fresh copies read from its texture pages. The old ones are
// gone even when this fails, and a sprite without frames succeeds with no bitmaps.
bool CSprite::GenerateFrameBitmaps() {
    if (m_kind != SPRITE_KIND_BITMAP) return false;
    for (int32_t i = 0; i < m_bitmapCount; ++i) delete m_ppBitmaps[i];
    QX_FREE(m_ppBitmaps);
    m_ppBitmaps = nullptr;
    m_bitmapCount = 0;
    if (m_frameCount <= 0) return true;
    m_ppBitmaps = static_cast<CBitmap32**>(QX_CALLOC(uint64_t(m_frameCount) * sizeof(CBitmap32*)));
    for (int32_t i = 0; i < m_frameCount; ++i) {
        CBitmap32* bitmap = GenerateBitmapDataForFrame(i);
        if (bitmap == nullptr) return false;
        m_ppBitmaps[i] = bitmap;
        // The count grows with each stored bitmap, so when a later frame fails it covers exactly
        // the bitmaps held and they can still be freed.
        m_bitmapCount = i + 1;
    }
    return true;
}
