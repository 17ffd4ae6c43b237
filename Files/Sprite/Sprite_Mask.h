// Collision masks: one bit per pixel of a sprite's bounding box, shared by every precise collision
// test.
//
// Layout, for the box (left, top, right, bottom): rows of stride = (int(right - left + 1) + 7) / 8
// bytes, int(bottom - top + 1) rows, row 0 the box's top row. Pixel (x, y) of the frame is bit
// 7 - ((x - left) mod 8) of byte (x - left) / 8 + (y - top) x stride (x - left and y - top taken as
// int): bit 7 is the leftmost pixel of its byte, a set bit is solid, and the padding bits after
// `right` are never read. A box with right < left or bottom < top, a non-finite edge, or a mask of
// more than 64 MiB has no layout: such a sprite gets no generated mask and its box alone decides.
//
// Masks come from the game data (stored, laid out for the record's box and used only while the box
// is still that one), or are generated at run time from frame pixels, from a shape, or from
// run-length streams. A null mask means the whole box is solid. Main thread only (reading frame
// pixels back needs the GL context).
#pragma once

#include <cmath>
#include <cstdint>

#include "Files/Sprite/Sprite_Main.h"

// The kinds SetCollisionMask takes (the mask kinds of a sprite are the SPRITE_MASK_* values).
constexpr int32_t SPRITE_COLLISION_PRECISE = 0;
constexpr int32_t SPRITE_COLLISION_RECTANGLE = 1;
constexpr int32_t SPRITE_COLLISION_ELLIPSE = 2;
constexpr int32_t SPRITE_COLLISION_DIAMOND = 3;
constexpr int32_t SPRITE_COLLISION_SKELETON = 4;

// Box modes.
constexpr int32_t SPRITE_BBOX_AUTOMATIC = 0;
constexpr int32_t SPRITE_BBOX_FULL_IMAGE = 1;
constexpr int32_t SPRITE_BBOX_MANUAL = 2;

// The largest mask one box may have.
constexpr int64_t kSpriteMaskMaxBytes = int64_t(64) << 20;

struct SpriteMaskLayout {
    int32_t stride; // bytes per row
    int32_t rows;
    int64_t bytes;
};

// The layout of a mask for the box; false when the box has none (see above).
bool Sprite_MaskLayout(const SpriteRect& box, SpriteMaskLayout* out);

// Float to int without undefined behaviour: NaN gives 0, values beyond the int range saturate.
// Finite values inside the range truncate as a plain conversion does.
inline int32_t Sprite_ToInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}
// floor(v) as int(v + 32768) - 32768, exact above -32768; clamped to the int range first.
inline int32_t Sprite_Floor(float v) {
    const int64_t t = int64_t(Sprite_ToInt(v + 32768.0f)) - 32768;
    return t < INT32_MIN ? INT32_MIN : int32_t(t);
}
// ceil(v) as 32768 - int(32768 - v), exact above -32768; clamped to the int range first.
inline int32_t Sprite_Ceil(float v) {
    const int64_t t = 32768 - int64_t(Sprite_ToInt(32768.0f - v));
    return t > INT32_MAX ? INT32_MAX : int32_t(t);
}

// A frame's mask as the collision tests read it: the bits (null: the whole box is solid) and the box
// they cover.
struct SpriteMaskView {
    const uint8_t* bits;
    float left, top, right, bottom;
    float right1, bottom1; // right + 1, bottom + 1
    int32_t stride;
    int32_t widthBits; // stride x 8
    int32_t rows;

    // The mask of the sprite's frame; a frame without a mask (or a sprite whose box has no layout)
    // gives a view without bits.
    static SpriteMaskView Of(const CSprite* sprite, int32_t frame) {
        return Of(sprite, sprite->GetFrameMask(frame));
    }
    static SpriteMaskView Of(const CSprite* sprite, const uint8_t* bits) {
        SpriteMaskView v{};
        v.left = sprite->m_bboxLeft;
        v.top = sprite->m_bboxTop;
        v.right = sprite->m_bboxRight;
        v.bottom = sprite->m_bboxBottom;
        v.right1 = v.right + 1.0f;
        v.bottom1 = v.bottom + 1.0f;
        SpriteMaskLayout layout;
        if (bits != nullptr && Sprite_MaskLayout({v.left, v.top, v.right, v.bottom}, &layout)) {
            v.bits = bits;
            v.stride = layout.stride;
            v.widthBits = layout.stride * 8;
            v.rows = layout.rows;
        }
        return v;
    }

    // The bit of the integer pixel (ix, iy), which the caller has found inside the box.
    bool Bit(int32_t ix, int32_t iy) const {
        const int32_t dx = Sprite_ToInt(float(ix) - left);
        const int32_t dy = Sprite_ToInt(float(iy) - top);
        // The box test keeps these in range; rounding of huge boxes must not read past the mask.
        if (dx < 0 || dy < 0 || dx >= widthBits || dy >= rows) return false;
        return (bits[(dx >> 3) + int64_t(dy) * stride] & (0x80 >> (dx & 7))) != 0;
    }
    // Inside the box (integer pixel) and, with bits, its bit set.
    bool SolidPixel(int32_t ix, int32_t iy) const {
        const float fx = float(ix), fy = float(iy);
        if (!(fx >= left && fx <= right && fy >= top && fy <= bottom)) return false;
        return bits == nullptr || Bit(ix, iy);
    }
    // The float form: left <= lx < right + 1 and top <= ly < bottom + 1, and with bits the bit at
    // (int(lx), int(ly)) set.
    bool SolidAt(float lx, float ly) const {
        if (!(lx >= left && lx < right1 && ly >= top && ly < bottom1)) return false;
        if (bits == nullptr) return true;
        return SolidPixel(Sprite_ToInt(lx), Sprite_ToInt(ly));
    }
};
