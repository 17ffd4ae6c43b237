// One background of the background table: an image used as a tile set by tile maps and draw_tile,
// with the tile-set layout its BGND record gives it, its texture-page entry (in the game data, or its
// own) and the texture made from its bitmap when it has one. Main thread only.
#pragma once

#include <cstdint>

class CBitmap32;
struct GameDataReader;

// The size of a texture-page entry.
constexpr int32_t kTexturePageEntrySize = 22;

class CBackground {
public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    // Fills the background from its BGND record at recordOffset of the image: false (the error set
    // through GameData_SetError) when the record, its texture-page entry or its tile table lies outside
    // the image; then the background holds no tile data.
    bool LoadFromRecord(const GameDataReader& image, uint32_t recordOffset);
    // Frees the texture and makes it anew from the bitmap (-1 without one), loaded at once when preload
    // is set.
    void CreateTexture();
    // Gives the background a texture-page entry of its own covering its bitmap on its texture; an entry
    // from the game data stays. Without a bitmap nothing is made.
    void MakeTexturePageEntry();
    // The texture-page entry when there is one (is an entry set), else the texture index.
    void GetTexture(uint8_t** entry, int32_t* texture) const;
    // Draws a region of the image (angle in degrees) through the texture-page entry, else the texture;
    // nothing without either.
    bool DrawPart(float left, float top, float width, float height, float x, float y, float xscale, float yscale,
                  float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void FreeTexture();
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The tile drawn for animation frame `frame` of tile `tile` (0 = empty), 0 outside the table.
    int32_t TileAt(int32_t tile, int32_t frame) const;
    // The sprite whose image and collision masks the tiles are cut from: the record's int32 at 52,
    // -1 (none) by default. Tile-map collisions read their masks from it.
    int32_t TilesetSpriteIndex() const { return m_unnamed; }
    // Frees the bitmap, the entry when owned and the texture, then the background.
    static void Delete(CBackground* background);

    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_removeBackground = false;
    bool m_smooth = false;
    bool m_preload = false;
    int32_t m_texture = -1;
    CBitmap32* m_pBitmap = nullptr; // owned
    uint8_t* m_pEntry = nullptr;    // in the game data, or owned
    bool m_ownsEntry = false;
    int32_t m_tileWidth = 0;
    int32_t m_tileHeight = 0;
    int32_t m_borderX = 0;
    int32_t m_borderY = 0;
    int32_t m_columns = 0;
    int32_t m_tileAnimationLength = 0; // frames per tile
    int32_t m_tileCount = 0;
    int32_t m_unnamed = -1;
    int64_t m_tileAnimationFrameTime = 0; // microseconds per animation frame
    const int32_t* m_pTiles = nullptr;    // tile count x frames per tile entries in the game data

private:
    void Release();
};
