// The font table: two parallel arrays (fonts, owned table names) that grow by five slots; deleted
// slots stay empty so that an index never comes back for another font.
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/UTF8.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Internal.h"
#include "Files/Font/Font_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/AssetNameIndex.h"
#include "Files/Value/Code_String.h"

namespace {

// Owns the loaded fonts and their names and hands out the indices by which other code refers to
// them. Fonts enter through Font_TableStore, which fills slots made by Font_TableSetSize, or
// through Append, which adds a slot at the end; both take ownership even when they refuse the
// font. Deleting empties a slot without lowering count, so lookups must expect null entries. Name
// searches go through a separate index, which is invalidated whenever a slot changes.
struct FontTable {
    CFontMV** fonts = nullptr;
    char** names = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
FontTable s_table;

// Does not check the index, which must be below count. Null for an emptied slot hides it from the
// name index.
const char* LiveNameAt(int32_t index) {
    return s_table.fonts[index] != nullptr ? s_table.names[index] : nullptr;
}
AssetNameIndex& NameIndex() {
    // Built on first use and never deleted, so it stays usable during static destruction at exit.
    static AssetNameIndex* index = new AssetNameIndex(Font_Count, LiveNameAt);
    return *index;
}

void Grow(int32_t capacity) {
    // The trailing () zeroes the arrays, so slots past count start out null. Only pointers move,
    // so CFontMV addresses stay the same; capacity must be at least count.
    auto** fonts = new CFontMV*[size_t(capacity)]();
    auto** names = new char*[size_t(capacity)]();
    for (int32_t i = 0; i < s_table.count; ++i) {
        fonts[i] = s_table.fonts[i];
        names[i] = s_table.names[i];
    }
    delete[] s_table.fonts;
    delete[] s_table.names;
    s_table.fonts = fonts;
    s_table.names = names;
    s_table.capacity = capacity;
}

// A new last slot holding font, named "__newfont<index>"; an invalid font is destroyed instead.
int32_t Append(CFontMV* font) {
    if (font == nullptr) return -1;
    // The constructor cannot return failure, so a font that could not be built is recognised by
    // valid.
    if (font->valid == 0) {
        delete font;
        return -1;
    }
    // A table sized to 12 grows to 17 here, and the new font gets index 12.
    if (s_table.count == s_table.capacity) Grow(s_table.capacity + 5);
    const int32_t index = s_table.count++;
    char name[32];
    snprintf(name, sizeof name, "__newfont%d", index);
    s_table.fonts[index] = font;
    s_table.names[index] = QxStrDup(name);
    NameIndex().Invalidate();
    return index;
}

// A replacement for slot `index` keeping its name; an invalid font is destroyed, the old one stays.
bool Replace(int32_t index, CFontMV* font) {
    // The table takes the font on this path too, so the caller must not use it after a false
    // result. The font must not be null, since valid is read next.
    if (index < 0 || index >= s_table.count) {
        delete font;
        return false;
    }
    if (font->valid == 0) {
        delete font;
        return false;
    }
    delete s_table.fonts[index];
    s_table.fonts[index] = font;
    NameIndex().Invalidate();
    return true;
}

// The character map first, first + 1, ... with one code per frame of the sprite.
std::string SpriteMap(int32_t sprite, int32_t firstCode) {
    const CSprite* s = Sprite_Get(sprite);
    std::string map;
    if (s == nullptr) return map;
    // First code 65 with three frames gives "ABC". The count is capped at 65536 frames.
    for (int32_t i = 0; i < s->m_frameCount && i < 0x10000; ++i) {
        // 64-bit, so a first code near the int32 limit cannot overflow.
        const int64_t code = int64_t(firstCode) + i;
        // A code of 0 would end the C string early, and UTF-8 has no form above 0x10FFFF. A first
        // code of 0 or less therefore gives an empty map.
        if (code <= 0 || code > 0x10FFFF) break;
        char buffer[8];
        char* out = buffer;
        Utf8_EncodeChar(&out, uint32_t(code));
        map.append(buffer, size_t(out - buffer));
    }
    return map;
}

} // namespace

// Grow copies count entries, so the table must be emptied before it and count set after it. The
// new slots stay null until Font_TableStore fills them.
void Font_TableSetSize(int32_t count) {
    Font_EmptyTable();
    if (count <= 0) return;
    Grow(count);
    s_table.count = count;
}

// Frees what the slot held before. Unlike Append, it does not look at the font's valid flag.
void Font_TableStore(int32_t index, CFontMV* font, const char* name) {
    if (index < 0 || index >= s_table.count) {
        delete font;
        return;
    }
    delete s_table.fonts[index];
    QxFree(s_table.names[index]);
    s_table.fonts[index] = font;
    s_table.names[index] = QxStrDup(name);
    NameIndex().Invalidate();
}

// Includes emptied slots, so it is the bound for indices and not the number of fonts;
// Font_CountLive gives that.
int32_t Font_Count() {
    return s_table.count;
}

bool Font_Exists(int32_t index) {
    return index >= 0 && index < s_table.count && s_table.fonts[index] != nullptr;
}

CFontMV* Font_Get(int32_t index) {
    return Font_Exists(index) ? s_table.fonts[index] : nullptr;
}

const char* Font_GetName(int32_t index) {
    // The name is tested on its own because Replace can put a font into a deleted slot, whose name
    // is null.
    if (!Font_Exists(index) || s_table.names[index] == nullptr) return "<undefined>";
    return s_table.names[index];
}

int32_t Font_FindIndex(const char* name) {
    return NameIndex().Find(name);
}

int32_t Font_FindIndex(const char* name, uint32_t hash) {
    return NameIndex().Find(name, hash);
}

void Font_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    NameIndex().ForEachName(visit, context);
}

void Font_ListIds(std::vector<int32_t>* list) {
    for (int32_t i = 0; i < s_table.count; ++i) {
        if (s_table.fonts[i] != nullptr) list->push_back(i);
    }
}

int32_t Font_CountLive() {
    int32_t live = 0;
    for (int32_t i = 0; i < s_table.count; ++i) live += s_table.fonts[i] != nullptr ? 1 : 0;
    return live;
}

int32_t Font_AddFont(CFontMV* font) {
    return Append(font);
}

int32_t Font_AddSprite(int32_t sprite, int32_t firstCode, bool proportional, int32_t separation) {
    // The temporary map lives until the full call returns, so the pointer is good while the font
    // is being built.
    return Font_AddSpriteExt(sprite, SpriteMap(sprite, firstCode).c_str(), proportional, separation);
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation) {
    return Append(new CFontMV(sprite, map, proportional, separation));
}

bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t firstCode, bool proportional,
                        int32_t separation) {
    return Font_ReplaceSpriteExt(font, sprite, SpriteMap(sprite, firstCode).c_str(), proportional,
                                 separation);
}

bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* map, bool proportional,
                           int32_t separation) {
    // Replace checks the range as well, but testing here avoids building a font just to destroy
    // it.
    if (font < 0 || font >= s_table.count) return false;
    return Replace(font, new CFontMV(sprite, map, proportional, separation));
}

bool Font_Delete(int32_t index) {
    if (!Font_Exists(index)) return false;
    delete s_table.fonts[index];
    QxFree(s_table.names[index]);
    // Both pointers are cleared so that Font_EmptyTable does not free them again; count stays,
    // which keeps the index from being reused.
    s_table.fonts[index] = nullptr;
    s_table.names[index] = nullptr;
    NameIndex().Invalidate();
    return true;
}

void Font_EmptyTable() {
    for (int32_t i = 0; i < s_table.count; ++i) {
        delete s_table.fonts[i];
        QxFree(s_table.names[i]);
    }
    delete[] s_table.fonts;
    delete[] s_table.names;
    // Count returns to 0, so indices start over and those handed out earlier no longer refer to
    // the same fonts.
    s_table = FontTable();
    NameIndex().Release();
}

void Font_FreeAll() {
    for (int32_t i = 0; i < s_table.count; ++i) {
        // Textures go first, while the font objects still exist to release them.
        if (s_table.fonts[i] != nullptr) s_table.fonts[i]->FreeTexture();
    }
    // Starting the font library again empties the table.
    Font_InitFreeType();
}
