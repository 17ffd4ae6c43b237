// The "FONT" chunk: u32 n, n record offsets (0: empty slot). A record holds the table name, the family
// name, size, flags, range, the texture-page entry of the glyph image, the scales and, from header
// version 17 on, the ascender offsets, the distance-field spread and the line height; then the glyph
// list. Glyph records are used in place inside the image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/GameImage.h"
#include "Files/Font/Font_Internal.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Value/Code_String.h"

namespace {

// Turns the game data's font records into CFontMV objects and puts them in the font table.
// FONT_Load checks the chunk's list, sizes the table, then hands each non-zero offset to a
// FontReader, which fills one font from the fixed words, the optional longer part and the glyph
// list. Offsets are checked against the image before the bytes behind them are used, and the first
// failure sets the load error and stops the load. Glyph records stay in the image, so it must
// outlive the fonts.
constexpr uint32_t kFontPageEntryBytes = 22;
// Header versions above this carry the longer record.
constexpr int32_t kShortRecordLastVersion = 16;

// Holds a reference to the GameDataReader, which must therefore outlive it. One object serves the
// whole chunk, with m_record changing at each Read.
class FontReader {
public:
    explicit FontReader(const GameDataReader& r) : m_r(r) {}

    // Returns false so that a check can end in "|| Fail(...)" and pass the failure up in one
    // expression.
    bool Fail(const char* what, uint64_t at) const {
        GameData_SetError("Error on load\nFONT record at %u: %s at %llu lies outside the game data\n",
                          m_record, what, static_cast<unsigned long long>(at));
        return false;
    }
    bool U32(uint64_t at, uint32_t* out, const char* what) const {
        return m_r.U32(at, out) || Fail(what, at);
    }
    // Offset 0 stands for an empty string and succeeds; a non-zero offset for which the reader
    // gives null is an error.
    bool Text(uint32_t offset, const char** out, const char* what) const {
        *out = "";
        if (offset == 0) return true;
        *out = m_r.String(offset);
        return *out != nullptr || Fail(what, offset);
    }

    // Reads the record at `record` into font; its table name into *tableName.
    bool Read(uint32_t record, CFontMV* font, const char** tableName) {
        // Set before the first check, so that an error message names this record and not the
        // previous one.
        m_record = record;
        uint32_t w[10];
        for (uint32_t i = 0; i < 10; ++i) {
            // The sum is made in 64 bits, so a record offset close to 4 GiB cannot wrap round to
            // the start of the image.
            if (!U32(uint64_t(record) + 4 * i, &w[i], "the record")) return false;
        }
        const char* family = nullptr;
        if (!Text(w[0], tableName, "the table name") || !Text(w[1], &family, "the family name")) return false;
        // The font needs its own copy because Reset releases name with QxFree. The table name
        // stays a pointer into the image until Font_TableStore copies it.
        font->name = QxStrDup(family);
        const bool longRecord = g_GameHeader.version > kShortRecordLastVersion;
        if (longRecord) {
            float size;
            memcpy(&size, &w[2], 4);
            // The longer record stores the size as float bits, and a negative size is taken by its
            // magnitude: -12.0 gives 12.0. The short record stores a plain integer.
            font->size = std::fabs(size);
        } else {
            font->size = float(int32_t(w[2]));
        }
        font->bold = w[3] != 0 ? 1 : 0;
        font->italic = w[4] != 0 ? 1 : 0;
        // One word packs three settings: 0x02010020 gives first 32, charset 1 and antialias 1. The
        // top byte holds antialias plus one, so 0 there keeps the constructor's value, as a zero
        // charset byte does.
        font->first = int32_t(w[5] & 0xFFFF);
        if (((w[5] >> 16) & 0xFF) != 0) font->charset = int32_t((w[5] >> 16) & 0xFF);
        if ((w[5] >> 24) != 0) font->antialias = int32_t(w[5] >> 24) - 1;
        font->last = int32_t(w[6]);
        if (w[7] != 0) {
            if (!m_r.Contains(w[7], kFontPageEntryBytes))
                return Fail("the glyph image's texture-page entry", w[7]);
            font->pageEntry = m_r.base + w[7];
            const TexturePageEntryFields e = GR_Texture_ReadPageEntry(font->pageEntry);
            font->imageWidth = e.w;
            font->imageHeight = e.h;
        }
        memcpy(&font->scaleX, &w[8], 4);
        memcpy(&font->scaleY, &w[9], 4);

        // The ten words above take 40 bytes; the longer record adds four more, which moves the
        // glyph list to record + 56.
        uint64_t list = uint64_t(record) + 40;
        int32_t lineHeight = 0;
        if (longRecord) {
            uint32_t v[4];
            for (uint32_t i = 0; i < 4; ++i) {
                if (!U32(list + 4 * i, &v[i], "the record")) return false;
            }
            font->ascenderOffset = int32_t(v[0]);
            font->ascender = int32_t(v[1]);
            font->sdfSpread = int32_t(v[2]);
            // Only a positive spread makes this a distance-field font; with the short record
            // sdfEnabled stays 0 from the constructor.
            font->sdfEnabled = int32_t(v[2]) > 0 ? 1 : 0;
            lineHeight = int32_t(v[3]);
            list += 16;
        }
        return Glyphs(list, font, lineHeight);
    }

private:
    // The glyph list at `list`: u32 count, then the offsets of the glyph records.
    bool Glyphs(uint64_t list, CFontMV* font, int32_t lineHeight) {
        uint32_t count = 0;
        if (!U32(list, &count, "the glyph count")) return false;
        // The first test keeps the count within int32_t for glyphCount; the second covers the
        // whole offset list, which is why the loop ignores the result of U32.
        if (count > INT32_MAX / 4 || !m_r.Contains(list + 4, uint64_t(count) * 4))
            return Fail("the glyph list", list);
        font->glyphs = count > 0 ? new const FontGlyph*[count] : nullptr;
        font->glyphCount = 0;
        int32_t tallest = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t at = 0;
            m_r.U32(list + 4 + 4 * uint64_t(i), &at);
            if (!m_r.Contains(at, sizeof(FontGlyph))) return Fail("a glyph record", at);
            const auto* g = reinterpret_cast<const FontGlyph*>(m_r.base + at);
            // The record itself was checked just above, so kerningCount can be read. A negative
            // count must be refused first, since it would turn into a huge unsigned length.
            if (g->kerningCount < 0 || !m_r.Contains(uint64_t(at) + sizeof(FontGlyph),
                                                     uint64_t(g->kerningCount) * sizeof(FontKerning)))
                return Fail("a glyph's kerning pairs", at);
            // glyphCount grows only after a record has passed, so the array's counted part never
            // holds an unchecked pointer.
            font->glyphs[font->glyphCount++] = g;
            tallest = std::max(tallest, int32_t(g->h));
        }
        // A stored height of 0, or a short record, falls back to the tallest glyph box: heights 9,
        // 14 and 11 give 14.
        font->lineHeight = lineHeight != 0 ? lineHeight : tallest;
        return true;
    }

    const GameDataReader& m_r;
    uint32_t m_record = 0;
};

} // namespace

bool FONT_Load(uint32_t dataOffset, uint32_t dataSize) {
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!r.List(dataOffset, dataSize, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nFONT chunk at %u: its list of records lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    // Runs only once the list has been accepted, so a bad list leaves the existing table as it
    // was.
    Font_TableSetSize(int32_t(count));
    FontReader reader(r);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        // The slot stays empty but keeps its index, so later fonts still match the references to
        // them.
        if (record == 0) continue;
        auto* font = new CFontMV();
        const char* tableName = "";
        if (!reader.Read(record, font, &tableName)) {
            // Until Font_TableStore takes it, the font belongs to this loop; its destructor also
            // frees a half-filled glyph array.
            delete font;
            return false;
        }
        Font_TableStore(int32_t(i), font, tableName);
    }
    return true;
}
