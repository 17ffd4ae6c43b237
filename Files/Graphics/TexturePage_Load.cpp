/*
 * Reads the two texture chunks of the game data and ties their records to slots of the texture
 * table. TPAG_Load keeps where the texture-page entries lie; TXTR_Load makes a slot per page,
 * notes slot and image position in s_pages, and rewrites the page numbers inside the entries as
 * slot numbers. TPAG_Load therefore has to run first for its entries to be rewritten. Later
 * lookups go from page number to slot or image bytes through s_pages, until TexturePage_Forget
 * empties it.
 */
#include "Files/Graphics/TexturePage_Load.h"

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Runner/GameData.h"

namespace {

uint32_t s_texturePageEntries = 0; // data offset of the TPAG list, 0 when none
int32_t s_texturePageEntryCount = 0;
// Per page: its slot and where its image lies in the game data (offset 0: an external page).
struct PageRecord {
    int32_t slot;
    uint32_t data;
    uint32_t size;
};
std::vector<PageRecord> s_pages;

// The chunk's u32 list: its count and entries must lie inside the chunk.
bool CheckedList(const char* tag, uint32_t data, uint32_t size, uint32_t* count) {
    const GameDataReader r = GameData_Reader();
    // The counts are later used as int32_t, so a larger one is refused here.
    if (!r.List(data, size, count) || *count > INT32_MAX) {
        GameData_SetError("Error on load\n%s chunk at %u: its list lies outside the chunk\n", tag, data);
        return false;
    }
    return true;
}

} // namespace

void TexturePage_Forget() {
    s_texturePageEntries = 0;
    s_texturePageEntryCount = 0;
    // Swapping with an empty temporary gives the memory back too, which clear() need not do.
    std::vector<PageRecord>().swap(s_pages);
    EmbeddedImage_Forget();
    TextureGroup_Free();
}

bool TPAG_Load(uint32_t dataOffset, uint32_t dataSize) {
    uint32_t count = 0;
    if (!CheckedList("TPAG", dataOffset, dataSize, &count)) return false;
    const GameDataReader r = GameData_Reader();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        // Offsets start after the 4-byte count: entry 2 is read at dataOffset + 12. The sum is
        // made in 64 bits so that it cannot wrap, and the read lies in the list CheckedList has
        // already checked.
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &entry);
        if (!r.Contains(entry, 22)) {
            GameData_SetError("Error on load\nTPAG chunk at %u: entry %u at %u lies outside the game data\n",
                              dataOffset, i, entry);
            return false;
        }
    }
    // Stored after the whole list has passed, so a bad chunk leaves the earlier values in place.
    s_texturePageEntries = dataOffset;
    s_texturePageEntryCount = int32_t(count);
    return true;
}

int32_t GameData_TexturePageEntryCount() {
    return s_texturePageEntryCount;
}

uint8_t* GameData_GetTexturePageEntry(int32_t index) {
    // The unsigned compare also refuses negative indexes: -1 becomes 4294967295.
    if (uint32_t(index) >= uint32_t(s_texturePageEntryCount)) return nullptr;
    uint32_t entry = 0;
    GameData_Reader().U32(uint64_t(s_texturePageEntries) + 4 + 4 * uint64_t(index), &entry);
    return GameData_ImageBase() + entry;
}

bool TXTR_Load(uint32_t dataOffset, uint32_t dataSize) {
    uint32_t count = 0;
    if (!CheckedList("TXTR", dataOffset, dataSize, &count)) return false;
    const GameDataReader r = GameData_Reader();
    // Every page record and its image data are checked before any slot is made.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0, dataSizeField = 0, data = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        // Data offset 0 marks an external page, which has no image range to check.
        if (!r.Contains(record, 28) || !r.U32(uint64_t(record) + 8, &dataSizeField) ||
            !r.U32(uint64_t(record) + 24, &data) || (data != 0 && !r.Contains(data, dataSizeField))) {
            GameData_SetError(
                "Error on load\nTXTR chunk at %u: page %u at %u or its image lies outside the game "
                "data\n",
                dataOffset, i, record);
            return false;
        }
    }
    s_pages.assign(count, PageRecord{-1, 0, 0});
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0, flags = 0, levels = 0, size = 0, width = 0, height = 0, group = 0, data = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        r.U32(record, &flags);
        r.U32(uint64_t(record) + 4, &levels);
        r.U32(uint64_t(record) + 8, &size);
        r.U32(uint64_t(record) + 12, &width);
        r.U32(uint64_t(record) + 16, &height);
        r.U32(uint64_t(record) + 20, &group);
        r.U32(uint64_t(record) + 24, &data);
        const int32_t slot =
            GR_Texture_AddFromData(data != 0 ? GameData_ImageBase() + data : nullptr, size, (flags & 1) != 0);
        s_pages[i] = PageRecord{slot, data, data != 0 ? size : 0};
        TextureEntry* entry = GR_Texture_GetEntry(slot);
        // From here the slot counts as a page of the game data: GR_Texture_Free keeps it, and
        // TexturePage_MakeResident can load it again.
        entry->pageIndex = int32_t(i);
        entry->indexInGroup = group;
        entry->mipCount = levels;
        entry->scalable = uint8_t(flags & 1);
        if (entry->native == nullptr || entry->native->width <= 0 || entry->native->height <= 0) {
            // No image to read a size from: the record's size stands until the page is loaded.
            entry->width = entry->textureWidth = int16_t(width & 0xFFFF);
            entry->height = entry->textureHeight = int16_t(height & 0xFFFF);
            // A zero side gets reciprocal 0 instead of a division by zero.
            entry->invTextureWidth = entry->width != 0 ? 1.0f / float(entry->width) : 0.0f;
            entry->invTextureHeight = entry->height != 0 ? 1.0f / float(entry->height) : 0.0f;
        }
        // An external page has no native texture yet; TexturePage_MakeResident sets the flag from
        // mipCount later.
        if (entry->native != nullptr && levels != 0) entry->native->flags |= GLTEX_MIPS_WANTED;
    }
    // The texture-page entries now name slots instead of pages.
    for (int32_t e = 0; e < s_texturePageEntryCount; ++e) {
        // The entries are changed inside the loaded image, so this must run once per image: a
        // second pass would take slot numbers for page numbers. With page 3 in slot 7, an entry
        // naming 3 names 7 afterwards.
        uint8_t* entry = GameData_GetTexturePageEntry(e);
        int16_t texture = 0;
        memcpy(&texture, entry + 20, 2);
        if (texture >= 0 && uint32_t(texture) < count) {
            const int16_t slot = int16_t(s_pages[size_t(texture)].slot & 0xFFFF);
            memcpy(entry + 20, &slot, 2);
        } else {
            g_MainConsole->Output("what!!!!\n");
        }
    }
    // The groups read so far name pages; from now on they name slots.
    GR_TextureGroup_RemapTextureIds();
    TextureGroup_AssignTextures();
    return true;
}

int32_t GameData_TexturePageCount() {
    return int32_t(s_pages.size());
}

int32_t GameData_GetTextureSlot(int32_t page) {
    return uint32_t(page) < s_pages.size() ? s_pages[size_t(page)].slot : -1;
}

bool GameData_GetTexturePageImage(int32_t page, const uint8_t** data, uint32_t* size) {
    // On false, data and size are left untouched.
    if (uint32_t(page) >= s_pages.size() || s_pages[size_t(page)].data == 0) return false;
    *data = GameData_ImageBase() + s_pages[size_t(page)].data;
    *size = s_pages[size_t(page)].size;
    return true;
}
