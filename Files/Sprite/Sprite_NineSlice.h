// Nine-slice settings of a bitmap sprite: four border widths cutting each frame into a 3 x 3 grid, an
// enabled switch and a tile mode per edge and for the centre. A script-visible collector object
// (kind 20) that the sprite keeps alive through its proxy while the collector runs.
//
// Only the record and its switch are here so far: the drawing entry point draws nothing yet. Main
// thread only.
#pragma once

#include <cstdint>

#include "Files/Instance/QxObjectBase.h"

class CSprite;
struct GameDataReader;

constexpr int32_t OBJECT_KIND_NINESLICE = 20;
// Bytes of the settings block in a sprite record.
constexpr uint32_t kNineSliceBlockSize = 40;

class CNineSliceData : public QxObjectBase {
public:
    // Registered in the object table (with the allocation generation while the collector is on).
    CNineSliceData();
    ~CNineSliceData() override = default;
    // Never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    // Draws frame of the sprite cut into its nine cells at the target size; false when nothing was
    // drawn. Nothing is drawn yet.
    bool Draw(CSprite* sprite, int32_t frame, uint32_t colour, bool originApplied, float x, float y,
              float targetWidth, float targetHeight, float angle, float alpha);

    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
    bool m_enabled = false;
    int32_t m_tileMode[5] = {0, 0, 0, 0, 0}; // left, top, right, bottom edges, centre
    bool m_dirty = true;                     // the cached geometry must be rebuilt
};

// The block at offset `block` of the image, in new settings (dirty, values unchecked); null when the
// block does not lie inside the image.
CNineSliceData* NineSlice_ReadBlock(const GameDataReader& reader, uint64_t block);
