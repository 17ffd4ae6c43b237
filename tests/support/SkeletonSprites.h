// Skeleton sprites made in memory for drawing, collision and builtin tests: a JSON text and a one-page
// atlas text read as the game data's skeleton block reads them, the page being a bare texture record
// (nothing reaches OpenGL) of the given size. The sprite owns the skeleton data; Sprite_FreeAll or
// Sprite_ResetTable release it, and the scope frees the texture table.
#pragma once

#include <cstdint>
#include <string>

class CSprite;
struct GLTexture;
struct SkeletonSpriteData;

class SkeletonSpriteScope {
public:
    SkeletonSpriteScope();
    ~SkeletonSpriteScope();
    SkeletonSpriteScope(const SkeletonSpriteScope&) = delete;
    SkeletonSpriteScope& operator=(const SkeletonSpriteScope&) = delete;

    // A new skeleton sprite (index) whose one atlas page is `page` pixels square; the test fails when
    // the texts do not read. Its frames play at the game speed.
    int32_t Add(const std::string& json, const std::string& atlas, int32_t page = 16);
    // A bitmap sprite (kind 0) named name whose one frame is the whole page (after a first Add).
    int32_t AddBitmap(const char* name);
    static SkeletonSpriteData* Data(int32_t sprite);
    // The native texture of the pages made so far (all share one).
    GLTexture* Texture() const { return m_native; }

private:
    GLTexture* m_native = nullptr;
    int32_t m_texture = -1;
    uint8_t m_tpe[22] = {};
};
