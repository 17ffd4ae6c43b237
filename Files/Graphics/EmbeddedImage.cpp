/*
 * Turns the EMBI chunk into a table of images that can be searched by name. Loading empties the
 * old table, checks the chunk, fills a new array and last looks up the fallback image. Names and
 * entries are kept as pointers, so forgetting the table frees only the array.
 */
#include "Files/Graphics/EmbeddedImage.h"

#include <cstring>

#include "Files/Runner/GameData.h"
#include "Platform/MemoryManager.h"

EmbeddedImageTable g_EmbeddedImages;

namespace {

constexpr uint32_t kTexturePageEntrySize = 22;
int32_t s_fallback = -1; // index of the fallback image, -1 none

} // namespace

void EmbeddedImage_Forget() {
    if (g_EmbeddedImages.items != nullptr) QX_FREE(g_EmbeddedImages.items);
    g_EmbeddedImages = EmbeddedImageTable();
    s_fallback = -1;
}

bool EMBI_Load(uint32_t dataOffset, uint32_t dataSize) {
    EmbeddedImage_Forget();
    const GameDataReader r = GameData_Reader();
    uint32_t version = 0;
    if (dataSize < 4 || !r.U32(dataOffset, &version)) {
        GameData_SetError("Error on load\nEMBI chunk at %u: it holds no version\n", dataOffset);
        return false;
    }
    // Any other version counts as a successful load with an empty table and no fallback.
    if (version != 1) return true;
    uint32_t count = 0;
    // The size test comes first so that dataSize - 8 can't wrap. Three images need 24 bytes of
    // records, hence a chunk of at least 32.
    if (dataSize < 8 || !r.U32(uint64_t(dataOffset) + 4, &count) || uint64_t(count) * 8 > dataSize - 8 ||
        !r.Contains(uint64_t(dataOffset) + 8, uint64_t(count) * 8)) {
        GameData_SetError("Error on load\nEMBI chunk at %u: its list of images lies outside the chunk\n", dataOffset);
        return false;
    }
    // Every record is checked before anything is kept.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t name = 0, tpe = 0;
        // Record i is a name offset followed by an entry offset: for i = 2 they sit 24 and 28
        // bytes into the chunk. The range check above already covers both reads.
        r.U32(uint64_t(dataOffset) + 8 + 8 * uint64_t(i), &name);
        r.U32(uint64_t(dataOffset) + 12 + 8 * uint64_t(i), &tpe);
        // Offset 0 means absent and is accepted; it becomes a null pointer in the table.
        if ((name != 0 && r.String(name) == nullptr) || (tpe != 0 && !r.Contains(tpe, kTexturePageEntrySize))) {
            GameData_SetError("Error on load\nEMBI chunk at %u: image %u (name at %u, entry at %u) lies outside the "
                              "game data\n",
                              dataOffset, i, name, tpe);
            return false;
        }
    }
    if (count > 0) {
        g_EmbeddedImages.items = static_cast<EmbeddedImage*>(QX_MALLOC(sizeof(EmbeddedImage) * uint64_t(count)));
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t name = 0, tpe = 0;
            r.U32(uint64_t(dataOffset) + 8 + 8 * uint64_t(i), &name);
            r.U32(uint64_t(dataOffset) + 12 + 8 * uint64_t(i), &tpe);
            g_EmbeddedImages.items[i] = EmbeddedImage{name != 0 ? r.String(name) : nullptr,
                                                      tpe != 0 ? GameData_ImageBase() + tpe : nullptr};
        }
        // The cast can't overflow, as count * 8 fitted in a 32-bit chunk size.
        g_EmbeddedImages.count = int32_t(count);
    }
    // Needs the filled table, since it searches the names just stored.
    EmbeddedImage_FindFallbackTexture();
    return true;
}

namespace {
int32_t FindIndex(const char* pattern, bool substring) {
    if (pattern == nullptr) return -1;
    for (int32_t i = 0; i < g_EmbeddedImages.count; ++i) {
        const char* name = g_EmbeddedImages.items[i].name;
        if (name == nullptr) continue;
        // The first match in table order wins, so duplicates after it are not reached.
        if (substring ? std::strstr(name, pattern) != nullptr : std::strcmp(name, pattern) == 0) return i;
    }
    return -1;
}
} // namespace

// The result points into the table and dies with the next load or forget.
const EmbeddedImage* EmbeddedImage_Find(const char* pattern, bool substring) {
    const int32_t i = FindIndex(pattern, substring);
    return i >= 0 ? &g_EmbeddedImages.items[i] : nullptr;
}

void EmbeddedImage_FindFallbackTexture() {
    s_fallback = FindIndex("fallbacktexture", true);
}

const EmbeddedImage* EmbeddedImage_GetFallbackTexture() {
    return s_fallback >= 0 && s_fallback < g_EmbeddedImages.count ? &g_EmbeddedImages.items[s_fallback] : nullptr;
}
