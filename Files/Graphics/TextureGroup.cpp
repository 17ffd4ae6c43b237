/*
 * Turns the group chunk of the game data into the table g_TextureGroups and answers questions
 * about it. TGIN_Load checks and builds the whole table before publishing it, so a failed load
 * leaves it empty. Its texture lists start as page numbers; GR_TextureGroup_RemapTextureIds turns
 * them into texture slots once pages are known, and only then can TextureGroup_AssignTextures
 * write group numbers into the texture entries. TextureGroup_RefreshStatus later derives the
 * loaded, fetched and failed flags from those entries, and TextureGroup_GetStatus reads the flags.
 */
#include "Files/Graphics/TextureGroup.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "Files/Code/GameImage.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Platform/MemoryManager.h"

TextureGroupTable g_TextureGroups;

namespace {

// Compared without its terminator, so the six characters are a prefix: "__Qx__" and "__Qx__2" both
// count, "__qx__" does not.
constexpr char kDefaultGroupPrefix[] = "__Qx__";

bool s_ownTable = false; // the table was made by TGIN_Load
bool s_remapped = false; // its texture lists name slots

bool IsDefaultName(const char* name) {
    return name != nullptr && strncmp(name, kDefaultGroupPrefix, sizeof kDefaultGroupPrefix - 1) == 0;
}

// Also clears a half-built table: groups not filled yet still have a null texture list and are
// passed over.
void FreeGroups(TextureGroup* groups, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (groups[i].textures != nullptr) QX_FREE(groups[i].textures);
    QX_FREE(groups);
}

// A checked list at offset: its count and entries lie inside the image.
bool ReadList(const GameDataReader& r, uint32_t offset, uint32_t* count) {
    // The count is later kept in an int32_t, so larger values are refused here.
    if (!r.U32(offset, count) || *count > INT32_MAX) return false;
    // The sums are done in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and
    // pass the check.
    return r.Contains(uint64_t(offset) + 4, uint64_t(*count) * 4);
}

// A text at offset, null for offset 0; false when it does not lie whole inside the image.
bool ReadText(const GameDataReader& r, uint32_t offset, const char** out) {
    *out = nullptr;
    // Offset 0 succeeds with a null text, so a caller that needs the text must test for null as
    // well.
    if (offset == 0) return true;
    *out = r.String(offset);
    return *out != nullptr;
}

} // namespace

// Copies the four bytes because a list inside the image may start at any address. The index is not
// checked; it must lie below the list's count.
int32_t TextureGroup_ListEntry(const int32_t* list, int32_t i) {
    int32_t v = 0;
    memcpy(&v, reinterpret_cast<const uint8_t*>(list) + 4 * size_t(i), 4);
    return v;
}

void TextureGroup_Free() {
    // Only the table and its texture lists are freed. Names and the other lists point into the
    // game data and do not belong to the table.
    if (s_ownTable && g_TextureGroups.items != nullptr) FreeGroups(g_TextureGroups.items, g_TextureGroups.count);
    g_TextureGroups = TextureGroupTable();
    s_ownTable = false;
    s_remapped = false;
}

bool TGIN_Load(uint32_t dataOffset, uint32_t dataSize) {
    TextureGroup_Free();
    const GameDataReader r = GameData_Reader();
    uint32_t version = 0;
    // The size test also keeps dataSize - 4 below from wrapping round to a huge length.
    if (dataSize < 4 || !r.U32(dataOffset, &version)) {
        GameData_SetError("Error on load\nTGIN chunk at %u: its version lies outside the chunk\n", dataOffset);
        return false;
    }
    if (version > 1) return true; // a layout this runner does not read: no groups
    uint32_t count = 0;
    if (!r.List(uint64_t(dataOffset) + 4, dataSize - 4, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nTGIN chunk at %u: its list of groups lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    // One spare element keeps the size above 0 when the chunk has no groups.
    TextureGroup* groups = static_cast<TextureGroup*>(QX_MALLOC(sizeof(TextureGroup) * (uint64_t(count) + 1)));
    // All groups are constructed before any is read, because a fault in group i makes FreeGroups
    // walk the whole array.
    for (uint32_t i = 0; i < count; ++i) new (&groups[i]) TextureGroup();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        uint32_t w[8] = {};
        // Skips the version and the count, 8 bytes: the record offset of group 2 is read at
        // dataOffset + 16.
        r.U32(uint64_t(dataOffset) + 8 + 4 * uint64_t(i), &record);
        bool ok = r.Contains(record, 32);
        for (int k = 0; ok && k < 8; ++k) r.U32(uint64_t(record) + 4 * uint64_t(k), &w[k]);
        TextureGroup& g = groups[i];
        uint32_t lists[4] = {};
        // The name is required, while directory and extension may be absent with offset 0.
        ok = ok && ReadText(r, w[0], &g.name) && g.name != nullptr && ReadText(r, w[1], &g.directory) &&
             ReadText(r, w[2], &g.extension);
        for (int k = 0; ok && k < 4; ++k) ok = ReadList(r, w[4 + k], &lists[k]);
        if (!ok) {
            GameData_SetError("Error on load\nTGIN chunk at %u: group %u at %u or its texts or lists lie outside "
                              "the game data\n",
                              dataOffset, i, record);
            FreeGroups(groups, int32_t(count));
            return false;
        }
        g.loadType = int32_t(w[3]);
        // Pages inside the game file count as loaded from the start; a dynamic group begins
        // unloaded.
        g.loaded = g.loadType == 0;
        g.textureCount = int32_t(lists[0]);
        g.spriteCount = int32_t(lists[1]);
        g.fontCount = int32_t(lists[2]);
        g.tilesetCount = int32_t(lists[3]);
        // Copied because the remap rewrites these entries in place. The three lists below are only
        // read, so they stay pointers into the image, 4 bytes past their count.
        g.textures = static_cast<int32_t*>(QX_MALLOC(4 * (uint64_t(lists[0]) + 1)));
        if (lists[0] != 0) memcpy(g.textures, GameData_ImageBase() + w[4] + 4, 4 * size_t(lists[0]));
        g.sprites = reinterpret_cast<const int32_t*>(GameData_ImageBase() + w[5] + 4);
        g.fonts = reinterpret_cast<const int32_t*>(GameData_ImageBase() + w[6] + 4);
        g.tilesets = reinterpret_cast<const int32_t*>(GameData_ImageBase() + w[7] + 4);
    }
    g_TextureGroups.items = groups;
    g_TextureGroups.count = int32_t(count);
    s_ownTable = true;
    // Pages read before the groups (chunk order is the file's): they learn their groups now.
    if (GameData_TexturePageCount() > 0) {
        // The remap must come first, since the assignment looks entries up by texture slot.
        GR_TextureGroup_RemapTextureIds();
        TextureGroup_AssignTextures();
    }
    return true;
}

void GR_TextureGroup_RemapTextureIds() {
    // A second run would take slots for page numbers and map them again. TextureGroup_Free clears
    // the flag for the next table.
    if (s_remapped) return;
    s_remapped = true;
    const int32_t pages = GameData_TexturePageCount();
    for (int32_t g = 0; g < g_TextureGroups.count; ++g) {
        TextureGroup& group = g_TextureGroups.items[g];
        for (int32_t i = 0; i < group.textureCount; ++i) {
            const int32_t page = group.textures[i];
            // Numbers outside the page range stay as they are: with 3 pages, an entry of 5 is left
            // at 5.
            if (page >= 0 && page < pages) group.textures[i] = GameData_GetTextureSlot(page);
        }
    }
}

void TextureGroup_AssignTextures() {
    for (int32_t g = 0; g < g_TextureGroups.count; ++g) {
        const TextureGroup& group = g_TextureGroups.items[g];
        const bool isDefault = IsDefaultName(group.name);
        for (int32_t i = 0; i < group.textureCount; ++i) {
            TextureEntry* e = GR_Texture_GetEntry(group.textures[i]);
            if (e == nullptr) continue;
            // When two groups list the same slot, the later group's index stays in the entry,
            // whereas TextureGroup_FindByTexture returns the first group.
            e->groupIndex = g;
            if (isDefault) e->inDefaultGroup = 1;
        }
    }
}

// The pointer leads into the table itself and ends with TextureGroup_Free or the next TGIN_Load.
TextureGroup* TextureGroup_Get(int32_t index) {
    if (index < 0 || index >= g_TextureGroups.count || g_TextureGroups.items == nullptr) return nullptr;
    return &g_TextureGroups.items[index];
}

TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index) {
    if (name == nullptr) return nullptr;
    for (int32_t g = 0; g < g_TextureGroups.count; ++g) {
        TextureGroup& group = g_TextureGroups.items[g];
        if (group.name != nullptr && strcasecmp(group.name, name) == 0) {
            // Written only on a match, so callers set their own starting value.
            if (index != nullptr) *index = g;
            return &group;
        }
    }
    return nullptr;
}

bool TextureGroup_Lists(const TextureGroup& group, int32_t texture) {
    for (int32_t i = 0; i < group.textureCount; ++i)
        if (group.textures[i] == texture) return true;
    return false;
}

TextureGroup* TextureGroup_FindByTexture(int32_t texture) {
    for (int32_t g = 0; g < g_TextureGroups.count; ++g) {
        TextureGroup& group = g_TextureGroups.items[g];
        for (int32_t i = 0; i < group.textureCount; ++i)
            if (group.textures[i] == texture) return &group;
    }
    return nullptr;
}

void TextureGroup_RefreshStatus(int32_t index) {
    TextureGroup* group = TextureGroup_Get(index);
    if (group == nullptr) return;
    // Starts from the best case and takes flags away page by page; an empty group therefore ends
    // loaded and fetched.
    group->loaded = true;
    group->fetched = true;
    group->failed = false;
    for (int32_t i = 0; i < group->textureCount; ++i) {
        const TextureEntry* e = GR_Texture_GetEntry(group->textures[i]);
        if (e == nullptr) {
            // Nothing can ever make this entry resident; a load waiting for the group must end.
            group->loaded = group->fetched = false;
            group->failed = true;
            return;
        }
        if (e->loadFailed != 0) group->failed = true;
        // A borrowed texture does not count as the page's own. The walk ends here, so failures of
        // later pages are not gathered.
        if (e->native == nullptr || e->borrowed != 0) {
            group->loaded = group->fetched = false;
            return;
        }
        // A texture of -1 is resident but not uploaded: the group can stay loaded without being
        // fetched.
        if (e->native->texture == -1) group->fetched = false;
    }
}

int32_t TextureGroup_GetStatus(int32_t index) {
    const TextureGroup* group = TextureGroup_Get(index);
    if (group == nullptr) return -1;
    // Tested before the manager, so a fetched group reports 3 even without one.
    if (group->fetched) return 3;
    if (g_pTextureLoadManager == nullptr) return -1;
    if (group->loaded) return 2;
    return g_pTextureLoadManager->GroupRequestPending(index) ? 1 : 0;
}

bool TextureGroup_IsDefaultName(const char* name) {
    return IsDefaultName(name);
}
