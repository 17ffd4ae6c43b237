/*
 * Builds the table of tile sets from the BGND records, with a parallel array of name copies, and
 * answers lookups by index or by name. Name searches go through one shared AssetNameIndex, which
 * reads the table through callbacks; loading and freeing therefore end by invalidating it.
 * BGND_Load fills the table first, and Tileset_InitTextures gives each background its texture in a
 * later step. Background_FreeAll tears down while textures are still live, Background_Shutdown
 * after they have been released.
 */
#include "Files/Background/Background_Main.h"

#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Runner/GameData.h"
#include "Files/Support/AssetNameIndex.h"
#include "Files/Value/Code_String.h"

BackgroundTable g_Backgrounds = {0, nullptr};

namespace {

// The names BGND_Load copied, parallel to the table it made (s_nameCount entries).
char** s_names = nullptr;
int32_t s_nameCount = 0;

// Entries are null for empty slots and for records without a name, so QxFree is handed nulls here.
// Resetting the count with the pointer makes a second call do nothing but free a null array.
void FreeNames() {
    for (int32_t i = 0; i < s_nameCount; ++i) QxFree(s_names[i]);
    QxFree(s_names);
    s_names = nullptr;
    s_nameCount = 0;
}

// The name of slot index when the names belong to the table in use, else null.
const char* NameAt(int32_t index) {
    // Differing counts mean the names were copied for another table: with 3 names and a table of
    // 5, every index reads as nameless.
    if (s_names == nullptr || s_nameCount != g_Backgrounds.count || index < 0 || index >= s_nameCount)
        return nullptr;
    return s_names[index];
}

int32_t TableCount() {
    return g_Backgrounds.count;
}
const char* LiveNameAt(int32_t index) {
    return Background_Exists(index) ? NameAt(index) : nullptr;
}
AssetNameIndex& NameIndex() {
    // Allocated on first use and never deleted, so no static destructor runs for it at exit;
    // Background_Shutdown calls Release on it instead.
    static AssetNameIndex* index = new AssetNameIndex(TableCount, LiveNameAt);
    return *index;
}

} // namespace

CBackground* Background_Get(int32_t index) {
    if (index < 0 || index >= g_Backgrounds.count || g_Backgrounds.items == nullptr) return nullptr;
    return g_Backgrounds.items[index];
}

bool Background_Exists(int32_t index) {
    return Background_Get(index) != nullptr;
}

int32_t Background_Count() {
    return g_Backgrounds.count;
}

const char* Background_GetName(int32_t index) {
    if (!Background_Exists(index)) return "<undefined>";
    // The pointer refers to the loader's own copy and dangles once the table is reloaded, freed or
    // shut down.
    const char* name = NameAt(index);
    return name != nullptr ? name : "<undefined>";
}

int32_t Background_FindByName(const char* name) {
    return NameIndex().Find(name);
}

int32_t Background_FindByName(const char* name, uint32_t hash) {
    return NameIndex().Find(name, hash);
}

void Background_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    NameIndex().ForEachName(visit, context);
}

void Background_GetIds(std::vector<int32_t>* ids) {
    if (ids == nullptr) return;
    for (int32_t i = 0; i < g_Backgrounds.count; ++i)
        if (Background_Exists(i)) ids->push_back(i);
}

void Background_FreeAll() {
    for (int32_t i = 0; i < g_Backgrounds.count; ++i) CBackground::Delete(g_Backgrounds.items[i]);
    QxFree(g_Backgrounds.items);
    g_Backgrounds = {0, nullptr};
    FreeNames();
    // Comes last, when table and names are already empty, so the index cannot keep pointers to
    // freed names.
    NameIndex().Invalidate();
}

void Background_Shutdown() {
    FreeNames();
    for (int32_t i = 0; i < g_Backgrounds.count; ++i) {
        CBackground* background = g_Backgrounds.items[i];
        if (background == nullptr) continue;
        // The texture table's shutdown already released the texture; its slot may be reused by the
        // next pass's table, so the background must not free it again.
        background->m_texture = -1;
        CBackground::Delete(background);
    }
    QxFree(g_Backgrounds.items);
    g_Backgrounds = {0, nullptr};
    NameIndex().Release();
}

bool BGND_Load() {
    Background_FreeAll();
    uint32_t list = 0;
    int32_t count = 0;
    // A missing or empty list counts as success, leaving the table as Background_FreeAll emptied
    // it.
    if (!GameData_GetAssetList("BGND", &list, &count) || count <= 0) return true;
    const GameDataReader image = GameData_Reader();
    auto** items = static_cast<CBackground**>(QxAlloc(uint64_t(count) * sizeof(CBackground*)));
    auto** names = static_cast<char**>(QxAlloc(uint64_t(count) * sizeof(char*)));
    // Every slot is null before the table is published, so a failure halfway leaves
    // Background_FreeAll only nulls and finished backgrounds to walk.
    for (int32_t i = 0; i < count; ++i) {
        items[i] = nullptr;
        names[i] = nullptr;
    }
    g_Backgrounds = {count, items};
    s_names = names;
    s_nameCount = count;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        // The offsets follow the 4-byte count: with the list at 1000, slot 2 is read at 1000 + 4 +
        // 8 = 1012. The sum is 64-bit so that it cannot wrap.
        image.U32(uint64_t(list) + 4 + 4 * uint64_t(i), &offset);
        if (offset == 0) continue;
        auto* background = new CBackground();
        if (!background->LoadFromRecord(image, offset)) {
            // Not in the table yet, so Background_FreeAll would miss it and it is deleted here.
            // The name failure below needs no such delete, because the slot is filled by then.
            delete background;
            Background_FreeAll();
            return false;
        }
        items[i] = background;
        // The record's first word points at its name; the record was read, so the word is there.
        uint32_t nameOffset = 0;
        image.U32(offset, &nameOffset);
        if (nameOffset == 0) continue;
        const char* name = image.String(nameOffset);
        if (name == nullptr) {
            GameData_SetError("Error on load\nBGND record at %u: its name at %u lies outside the game data\n",
                              offset, nameOffset);
            Background_FreeAll();
            return false;
        }
        names[i] = QxStrDup(name);
    }
    NameIndex().Invalidate();
    return true;
}

void Tileset_InitTextures() {
    for (int32_t i = 0; i < g_Backgrounds.count; ++i) {
        CBackground* background = g_Backgrounds.items[i];
        if (background == nullptr) continue;
        // The texture has to come first, since the entry made next describes the bitmap's place on
        // it.
        background->CreateTexture();
        background->MakeTexturePageEntry();
    }
}
