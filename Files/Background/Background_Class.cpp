/*
 * Holds a background image with its optional tile table and draws parts of it. The image comes
 * either from a record in the game data, whose page entry and tile table are used in place, or
 * from a bitmap, which CreateTexture uploads and MakeTexturePageEntry then describes. m_ownsEntry
 * tells the two kinds of entry apart, so that only an allocated one is freed. The game data must
 * outlive a background loaded from it.
 */
#include "Files/Background/Background_Class.h"

#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Platform/TBitmap.h"

namespace {

// Copies bytes so that the address needn't be aligned; just the low 16 bits of value are kept.
void PutI16(uint8_t* at, int32_t value) {
    const int16_t v = int16_t(value);
    std::memcpy(at, &v, 2);
}

int16_t GetI16(const uint8_t* at) {
    int16_t v = 0;
    std::memcpy(&v, at, 2);
    return v;
}

} // namespace

CBackground::~CBackground() {
    Release();
}

// Leaves the object empty and may be called repeatedly: each pointer, the flag and the texture
// index are reset once dealt with.
void CBackground::Release() {
    delete m_pBitmap;
    m_pBitmap = nullptr;
    if (m_ownsEntry) QxFree(m_pEntry);
    m_pEntry = nullptr;
    m_ownsEntry = false;
    FreeTexture();
}

// Loads the record at recordOffset, dropping what was held before. Every read is bounds-checked;
// on failure the error is set and no entry or tile table stays attached.
bool CBackground::LoadFromRecord(const GameDataReader& image, uint32_t recordOffset) {
    Release();
    m_tileWidth = m_tileHeight = m_borderX = m_borderY = m_columns = 0;
    m_tileAnimationLength = m_tileCount = 0;
    m_unnamed = -1;
    m_tileAnimationFrameTime = 0;
    m_pTiles = nullptr;
    m_width = m_height = 0;

    // Widened to 64 bits so that adding field offsets to a large record offset can't wrap round.
    const uint64_t at = recordOffset;
    int32_t flags[3] = {0, 0, 0};
    uint32_t entry = 0;
    int32_t version = 0;
    if (!image.I32(at + 4, &flags[0]) || !image.I32(at + 8, &flags[1]) || !image.I32(at + 12, &flags[2]) ||
        !image.U32(at + 16, &entry) || !image.I32(at + 20, &version)) {
        GameData_SetError("Error on load\nBGND record at %u lies outside the game data\n", recordOffset);
        return false;
    }
    if (entry != 0) {
        if (!image.Contains(entry, kTexturePageEntrySize)) {
            GameData_SetError("Error on load\nBGND record at %u: its texture-page entry at %u lies outside the game data\n",
                              recordOffset, entry);
            return false;
        }
        m_pEntry = const_cast<uint8_t*>(image.base) + entry;
        // Bytes 16 and 18 are the ninth and tenth 16-bit fields, the same places where
        // MakeTexturePageEntry writes the width and height.
        m_width = GetI16(m_pEntry + 16);
        m_height = GetI16(m_pEntry + 18);
    }
    m_removeBackground = flags[0] != 0;
    m_smooth = flags[1] != 0;
    m_preload = flags[2] != 0;
    // Records below version 2 end here, and the tile fields keep the defaults set above.
    if (version < 2) return true;

    int32_t fields[8] = {};
    uint64_t frameTime = 0;
    for (int32_t i = 0; i < 8; ++i) {
        if (!image.I32(at + 24 + 4 * uint64_t(i), &fields[i])) {
            GameData_SetError("Error on load\nBGND record at %u: its tile fields lie outside the game data\n", recordOffset);
            m_pEntry = nullptr;
            return false;
        }
    }
    if (!image.U64(at + 56, &frameTime)) {
        GameData_SetError("Error on load\nBGND record at %u: its tile fields lie outside the game data\n", recordOffset);
        m_pEntry = nullptr;
        return false;
    }
    const int32_t framesPerTile = fields[5], tileCount = fields[6];
    // Negative counts become 0 before the unsigned conversion, which would otherwise make them
    // huge; the test below still rejects them. 100 tiles of 2 frames need 200 entries, or 800
    // bytes.
    const uint64_t entries = uint64_t(framesPerTile < 0 ? 0 : framesPerTile) * uint64_t(tileCount < 0 ? 0 : tileCount);
    if (framesPerTile < 0 || tileCount < 0 || !image.Contains(at + 64, entries * 4)) {
        GameData_SetError("Error on load\nBGND record at %u: its tile table (%d tiles of %d frames) lies outside the game data\n",
                          recordOffset, tileCount, framesPerTile);
        m_pEntry = nullptr;
        return false;
    }
    // Assigned only after the whole table is known to fit, so TileAt can rely on the two counts as
    // its limits.
    m_tileWidth = fields[0];
    m_tileHeight = fields[1];
    m_borderX = fields[2];
    m_borderY = fields[3];
    m_columns = fields[4];
    m_tileAnimationLength = framesPerTile;
    m_tileCount = tileCount;
    m_unnamed = fields[7];
    m_tileAnimationFrameTime = int64_t(frameTime);
    m_pTiles = reinterpret_cast<const int32_t*>(image.base + at + 64);
    return true;
}

// Frames of one tile lie together: with 2 frames per tile, tile 3 frame 1 is entry 1 + 3 * 2 = 7,
// at byte 28. Out-of-range requests give 0.
int32_t CBackground::TileAt(int32_t tile, int32_t frame) const {
    if (m_pTiles == nullptr || tile < 0 || tile >= m_tileCount || frame < 0 || frame >= m_tileAnimationLength) return 0;
    int32_t value = 0;
    // The table may lie unaligned in the image.
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(m_pTiles) + 4 * (int64_t(frame) + int64_t(tile) * m_tileAnimationLength),
                4);
    return value;
}

void CBackground::FreeTexture() {
    if (m_texture >= 0) GR_Texture_Free(m_texture);
    m_texture = -1;
}

void CBackground::CreateTexture() {
    FreeTexture();
    if (m_pBitmap == nullptr) return;
    m_texture = GR_Texture_CreateFromBitmap32(m_pBitmap);
    if (m_preload && m_texture >= 0) GR_Texture_Preload(m_texture);
}

// An entry from the game data is kept, while an owned one is rebuilt. Call it after CreateTexture,
// because the texture index is copied into the entry.
void CBackground::MakeTexturePageEntry() {
    if (m_pEntry != nullptr && !m_ownsEntry) return;
    if (m_ownsEntry) QxFree(m_pEntry);
    m_pEntry = nullptr;
    m_ownsEntry = false;
    // A background with neither an entry nor a bitmap gets none, and draws nothing.
    if (m_pBitmap == nullptr) return;
    const int32_t w = m_pBitmap->GetWidth(), h = m_pBitmap->GetHeight();
    auto* entry = static_cast<uint8_t*>(QxAlloc(kTexturePageEntrySize));
    const int32_t fields[11] = {0, 0, w, h, 0, 0, w, h, w, h, m_texture};
    for (int32_t i = 0; i < 11; ++i) PutI16(entry + 2 * i, fields[i]);
    m_pEntry = entry;
    m_ownsEntry = true;
    m_width = w;
    m_height = h;
}

// Gives one source, not both: with an entry the texture is -1, because the entry itself names its
// texture.
void CBackground::GetTexture(uint8_t** entry, int32_t* texture) const {
    *entry = m_pEntry;
    *texture = m_pEntry != nullptr ? -1 : m_texture;
}

// Takes the angle in degrees and passes radians on, so 90 becomes about 1.571. The entry is
// preferred over the bare texture; with neither, nothing is drawn and the result is false.
bool CBackground::DrawPart(float left, float top, float width, float height, float x, float y, float xscale,
                           float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    const float radians = angle * 3.1415927f / 180.0f;
    if (m_pEntry != nullptr)
        return GR_TPE_DrawGeneral(m_pEntry, c1, c2, c3, c4, left, top, width, height, x, y, xscale, yscale, radians,
                                  alpha);
    if (m_texture >= 0)
        return GR_Texture_DrawGeneral(m_texture, c1, c2, c3, c4, left, top, width, height, x, y, xscale, yscale,
                                      radians, alpha);
    return false;
}

void CBackground::Delete(CBackground* background) {
    delete background;
}
