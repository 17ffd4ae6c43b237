// Hand-built sprites for the mask and collision tests: frame bitmaps from pixel lists, generated masks
// from bytes, and full masks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/MemoryManager.h"

// A bitmap of w x h pixels, all 0 (transparent) unless given.
inline CBitmap32* MakeBitmap(int32_t w, int32_t h, const std::vector<uint32_t>& pixels = {}) {
    auto* b = new CBitmap32();
    b->InitSolid(w, h, 0);
    std::memset(b->pixels, 0, size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < pixels.size() && i < size_t(w) * size_t(h); ++i) b->pixels[i] = pixels[i];
    return b;
}

// Sets pixel (x, y) of the bitmap.
inline void Put(CBitmap32* b, int32_t x, int32_t y, uint32_t value) {
    b->pixels[size_t(y) * size_t(b->width) + size_t(x)] = value;
}

// The sprite becomes a run-time bitmap sprite of w x h with the frames' bitmaps (owned).
inline void GiveBitmaps(CSprite* s, int32_t w, int32_t h, const std::vector<CBitmap32*>& frames) {
    s->m_width = w;
    s->m_height = h;
    s->m_frameCount = int32_t(frames.size());
    s->m_bitmapCount = int32_t(frames.size());
    s->m_ppBitmaps = static_cast<CBitmap32**>(QX_CALLOC(frames.size() * sizeof(CBitmap32*) + 1));
    for (size_t i = 0; i < frames.size(); ++i) s->m_ppBitmaps[i] = frames[i];
}

inline void SetBox(CSprite* s, float l, float t, float r, float b) {
    s->m_bboxLeft = l;
    s->m_bboxTop = t;
    s->m_bboxRight = r;
    s->m_bboxBottom = b;
}

// Generated masks with these bytes, built for the sprite's current box.
inline void GiveMasks(CSprite* s, const std::vector<std::vector<uint8_t>>& masks) {
    s->FreeGeneratedMasks();
    s->m_pMasks = static_cast<SpriteMask*>(QX_CALLOC(masks.size() * sizeof(SpriteMask)));
    s->m_maskCount = int32_t(masks.size());
    for (size_t i = 0; i < masks.size(); ++i) {
        s->m_pMasks[i].byteSize = int32_t(masks[i].size());
        s->m_pMasks[i].bytes = static_cast<uint8_t*>(QX_MALLOC(masks[i].size() + 1));
        std::memcpy(s->m_pMasks[i].bytes, masks[i].data(), masks[i].size());
    }
    s->m_maskBox = {s->m_bboxLeft, s->m_bboxTop, s->m_bboxRight, s->m_bboxBottom};
    s->m_masksValid = true;
}

// The byte count of a mask of the sprite's box.
inline size_t MaskBytes(const CSprite* s) {
    SpriteMaskLayout layout{};
    if (!Sprite_MaskLayout({s->m_bboxLeft, s->m_bboxTop, s->m_bboxRight, s->m_bboxBottom}, &layout)) return 0;
    return size_t(layout.bytes);
}

// A w x h sprite of `frames` frames, box (0, 0, w - 1, h - 1), origin (ox, oy), precise, with one
// mask per frame whose bits come from solid(x, y) (null: no masks at all).
template <typename Solid>
void MakeMaskedSprite(CSprite* s, int32_t w, int32_t h, int32_t ox, int32_t oy, Solid solid, int32_t frames = 1) {
    s->m_width = w;
    s->m_height = h;
    s->m_xOrigin = ox;
    s->m_yOrigin = oy;
    s->m_frameCount = frames;
    s->m_maskKind = SPRITE_MASK_PRECISE;
    SetBox(s, 0.0f, 0.0f, float(w - 1), float(h - 1));
    const int32_t stride = (w + 7) / 8;
    std::vector<uint8_t> bytes(size_t(stride) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (solid(x, y)) bytes[size_t(y) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    GiveMasks(s, std::vector<std::vector<uint8_t>>(size_t(frames), bytes));
}

inline void MakeFullSprite(CSprite* s, int32_t w, int32_t h, int32_t ox = 0, int32_t oy = 0) {
    MakeMaskedSprite(s, w, h, ox, oy, [](int32_t, int32_t) { return true; });
}

// The same sprite without masks: its box alone decides.
inline void MakeBoxSprite(CSprite* s, int32_t w, int32_t h, int32_t ox = 0, int32_t oy = 0) {
    s->m_width = w;
    s->m_height = h;
    s->m_xOrigin = ox;
    s->m_yOrigin = oy;
    s->m_frameCount = 1;
    SetBox(s, 0.0f, 0.0f, float(w - 1), float(h - 1));
}
