/*
 * Builds the table of languages and their texts from a chunk of the game data. A load first drops
 * the previous table, then checks that the counts fit the chunk, allocates the arrays and turns
 * each stored offset into a pointer. Only the pointer arrays are owned; the strings belong to the
 * image, which must outlive the table.
 */
#include "Files/Language/Language.h"

#include "Files/Code/GameImage.h"

LanguageTables g_Languages;

namespace {

// The string at offset (null for 0); false when it is not a terminated string in the image.
bool Text(const GameDataReader& r, uint64_t at, const char** out) {
    uint32_t offset = 0;
    if (!r.U32(at, &offset)) return false;
    *out = offset != 0 ? r.String(offset) : nullptr;
    return offset == 0 || *out != nullptr;
}

} // namespace

// Works on an empty or half-built table: the arrays start zeroed, so a language not reached yet
// has null texts, which delete[] accepts.
void Language_Free() {
    if (g_Languages.languages != nullptr) {
        for (int32_t i = 0; i < g_Languages.languageCount; ++i) delete[] g_Languages.languages[i].texts;
    }
    delete[] g_Languages.languages;
    delete[] g_Languages.keys;
    g_Languages = LanguageTables{};
}

bool LANG_Load(uint32_t dataOffset, uint32_t size) {
    Language_Free();
    const GameDataReader r = GameData_Reader();
    uint32_t l = 0, e = 0;
    // The size test comes first, so the counts at offsets 4 and 8 are read only from a chunk that
    // can hold them.
    if (size < 12 || !r.U32(uint64_t(dataOffset) + 4, &l) || !r.U32(uint64_t(dataOffset) + 8, &e)) {
        GameData_SetError("Error on load\nLANG chunk at %u: its counts lie beyond its %u bytes\n", dataOffset,
                          size);
        return false;
    }
    // Compared as signed numbers, so a count of 0x80000000 or more also loads nothing and still
    // succeeds.
    if (int32_t(l) <= 0 || int32_t(e) <= 0) return true;
    // Keys then L records of 8 + 4E bytes, all inside the chunk (64-bit arithmetic: no overflow).
    const uint64_t keys = uint64_t(dataOffset) + 12;
    const uint64_t record = 8 + 4 * uint64_t(e);
    // For 2 languages of 3 texts a record takes 8 + 12 = 20 bytes, and the chunk needs 12 + 12 + 2
    // * 20 = 64.
    const uint64_t need = 12 + 4 * uint64_t(e) + uint64_t(l) * record;
    if (need > size || !r.Contains(dataOffset, need)) {
        GameData_SetError(
            "Error on load\nLANG chunk at %u: %u languages of %u texts need %llu bytes, it has %u\n",
            dataOffset, l, e, static_cast<unsigned long long>(need), size);
        return false;
    }
    LanguageTables t;
    t.languageCount = int32_t(l);
    t.textCount = int32_t(e);
    t.keys = new const char*[e]();
    t.languages = new Language[l]();
    // The copy shares its arrays with t, so entries filled through t below also appear in
    // g_Languages.
    g_Languages = t; // owned from here, so a fault below frees what was built
    for (uint32_t k = 0; k < e; ++k) {
        if (!Text(r, keys + 4 * uint64_t(k), &t.keys[k])) {
            GameData_SetError(
                "Error on load\nLANG chunk at %u: key %u at %llu is not a string of the game data\n",
                dataOffset, k, static_cast<unsigned long long>(keys + 4 * uint64_t(k)));
            Language_Free();
            return false;
        }
    }
    for (uint32_t i = 0; i < l; ++i) {
        const uint64_t at = keys + 4 * uint64_t(e) + uint64_t(i) * record;
        Language& lang = t.languages[i];
        lang.texts = new const char*[e]();
        bool ok = Text(r, at, &lang.name) && Text(r, at + 4, &lang.region);
        for (uint32_t k = 0; ok && k < e; ++k) ok = Text(r, at + 8 + 4 * uint64_t(k), &lang.texts[k]);
        if (!ok) {
            GameData_SetError(
                "Error on load\nLANG chunk at %u: language %u at %llu names a string outside the game "
                "data\n",
                dataOffset, i, static_cast<unsigned long long>(at));
            Language_Free();
            return false;
        }
    }
    // Set only once everything has resolved; until then current is -1.
    g_Languages.current = 0;
    return true;
}
