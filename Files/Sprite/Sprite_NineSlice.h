// Nine-slice settings of a bitmap sprite: four border widths cutting each frame into a 3 x 3 grid, an
// enabled switch and a tile mode per edge and for the centre. A script-visible struct of class
// "NineSlice" (object kind 20, six native properties) that the sprite keeps alive through its proxy
// while the collector runs.
//
// Drawing at a size other than the sprite's own keeps the corners at their natural size and fills the
// edges and the centre by their tile modes: stretched (all five modes 0: 54 vertices straight into the
// batch, nothing cached), or repeated, mirrored, drawn once or hidden (the triangles built once per
// target size, sprite and frame, then only moved on each draw). Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/QxObjectBase.h"

class CSprite;
struct GameDataReader;

constexpr int32_t OBJECT_KIND_NINESLICE = 20;
// Bytes of the settings block in a sprite record.
constexpr uint32_t kNineSliceBlockSize = 40;

// Tile modes; any other value draws as NINESLICE_SINGLE.
constexpr int32_t NINESLICE_STRETCH = 0;
constexpr int32_t NINESLICE_REPEAT = 1;
constexpr int32_t NINESLICE_MIRROR = 2;
constexpr int32_t NINESLICE_SINGLE = 3;
constexpr int32_t NINESLICE_HIDE = 4;

// Most copies one tiled cell lays down; a tiling past it (a huge target over a tiny cell) lays none.
constexpr int64_t kNineSliceMaxCopies = int64_t(1) << 16;

class CNineSliceData : public QxObjectBase {
public:
    // Registered in the object table (with the allocation generation while the collector is on), made
    // a "NineSlice" struct whose prototype holds the six properties.
    CNineSliceData();
    ~CNineSliceData() override;
    // Never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    // Draws frame of the sprite cut into its nine cells at the target size (negative: mirrored), at
    // (x, y) (the pivot when originApplied, else the top-left corner), turned by angle degrees. False
    // when nothing was drawn: no bitmap sprite with frames, an unresolved texture or a size that is not
    // finite.
    bool Draw(CSprite* sprite, int32_t frame, uint32_t colour, bool originApplied, float x, float y,
              float targetWidth, float targetHeight, float angle, float alpha);

    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
    bool m_enabled = false;
    int32_t m_tileMode[5] = {0, 0, 0, 0, 0}; // left, top, right, bottom edges, centre
    bool m_dirty = true;                     // the cached geometry must be rebuilt

    // The cached triangles (tiled draws): the key they were built for, and per vertex six floats laid
    // out as the batch's vertex: u, v, 0 (the colour's place), x, y relative to the pivot (mirroring
    // applied), 0 (the depth's place), so that a draw only adds the pivot and the depth and ors in the
    // colour.
    float m_cacheWidth = 0.0f;
    float m_cacheHeight = 0.0f;
    int32_t m_cacheSprite = 0;
    int32_t m_cacheFrame = 0;
    bool m_cacheOriginApplied = false;
    int32_t m_vertexCapacity = 0;
    int32_t m_vertexCount = 0;
    float* m_pVertices = nullptr;

private:
    void FreeCache();
};

// The block at offset `block` of the image, in new settings (dirty, values unchecked); null when the
// block does not lie inside the image.
CNineSliceData* NineSlice_ReadBlock(const GameDataReader& reader, uint64_t block);
