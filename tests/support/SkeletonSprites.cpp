/*
 * Builds skeleton and bitmap sprites straight in the sprite table. The first Add makes one native
 * texture and a 22-byte page entry that later sprites share; each Add then scrambles its two texts
 * and passes them to the record loader. The frames point into the scope object, so the scope must
 * outlive any use of its sprites.
 */
#include "support/SkeletonSprites.h"

#include <gtest/gtest.h>

#include "Files/Animation/SkeletonDraw.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Sprite/SkeletonText.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

SkeletonSpriteScope::SkeletonSpriteScope() {
    GR_Texture_ClearTable();
    SkeletonDraw_Reset();
}

SkeletonSpriteScope::~SkeletonSpriteScope() {
    // Sprites go before the textures, since their frames point at an entry that names one.
    Sprite_ResetTable();
    GR_Texture_FreeAll();
    SkeletonDraw_Reset();
}

int32_t SkeletonSpriteScope::Add(const std::string& json, const std::string& atlas, int32_t page) {
    // Only the first call builds the texture and the entry. A later call with another page size
    // changes its own record but not these, so keep to one size per scope.
    if (m_native == nullptr) {
        m_native = new GLTexture();
        m_texture = GR_Texture_WrapNative(m_native, page, page);
        const int16_t f[11] = {0,
                               0,
                               int16_t(page),
                               int16_t(page),
                               0,
                               0,
                               int16_t(page),
                               int16_t(page),
                               int16_t(page),
                               int16_t(page),
                               int16_t(m_texture)};
        for (int i = 0; i < 11; ++i) {
            // Low byte first whatever the host's byte order: a page of 16 is stored as 0x10, 0x00.
            m_tpe[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            m_tpe[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
    }
    const int32_t index = Sprite_AddEmpty();
    CSprite* s = Sprite_Get(index);
    s->m_kind = SPRITE_KIND_SKELETON;
    s->m_frameCount = 1;
    // The sprite owns this array of one pointer, but not the entry it points at, which is a member
    // of the scope.
    s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
    s->m_ownsFrameArray = true;
    s->m_ppFrames[0] = m_tpe;
    s->m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME;
    // Copies, because the scrambling works in place and the caller's texts are const.
    std::string j = json, a = atlas;
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(j.data()), j.size());
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(a.data()), a.size());
    const std::string texts = j + a;
    const uint32_t record[3] = {uint32_t(page), uint32_t(page), 0};
    auto* d = new SkeletonSpriteData();
    SkeletonSprite_LoadFromRecordPages(d, reinterpret_cast<const uint8_t*>(texts.data()), uint32_t(j.size()),
                                       uint32_t(a.size()), 1, reinterpret_cast<const uint8_t*>(record), s);
    // A failed expectation does not stop the function: the sprite still gets the data and the
    // index is returned.
    EXPECT_TRUE(SkeletonSprite_IsValid(d)) << g_SkeletonLastError;
    s->m_pSkeleton = d;
    s->m_frameCount = SPRITE_SKELETON_FRAMES;
    return index;
}

int32_t SkeletonSpriteScope::AddBitmap(const char* name) {
    const int32_t index = Sprite_AddEmpty();
    CSprite* s = Sprite_Get(index);
    s->m_pName = name;
    s->m_kind = SPRITE_KIND_BITMAP;
    s->m_width = s->m_height = 16;
    s->m_frameCount = 1;
    s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
    s->m_ownsFrameArray = true;
    // Until a first Add has filled it, this entry is all zeros.
    s->m_ppFrames[0] = m_tpe;
    return index;
}

SkeletonSpriteData* SkeletonSpriteScope::Data(int32_t sprite) {
    const CSprite* s = Sprite_Get(sprite);
    return s != nullptr ? static_cast<SkeletonSpriteData*>(s->m_pSkeleton) : nullptr;
}
