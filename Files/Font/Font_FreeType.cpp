// Fonts from TrueType/OpenType files: the font library, loading a file into glyph records, and the glyph
// cache that renders glyphs on first use.
#include "Files/Font/Font_FreeType.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/IO/LoadSave.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"

namespace {

// Shared by all faces opened here. It is null before the first start and after a failed one, which
// lets Library() try again on the next call.
FT_Library s_library = nullptr;

// The largest side a cache texture starts from, whatever the page size a script set: the halving
// below only ever makes it smaller, and a larger one would cost gigabytes before any glyph is drawn.
constexpr int32_t kLargestCacheSide = 4096;
// Texture format index of 32-bit RGBA pixels.
constexpr int32_t kRGBA = 6;
// The colour stays white where alpha is 0, so filtering across a glyph's edge fades its alpha
// without darkening its colour.
constexpr uint32_t kClearPixel = 0x00FFFFFFu; // white, alpha 0

// Starts the library on first use, so a font can load even if Font_InitFreeType has not run.
// Callers must handle null.
FT_Library Library() {
    if (s_library == nullptr && FT_Init_FreeType(&s_library) != 0) s_library = nullptr;
    return s_library;
}

// Glyph records hold 16-bit fields. An oversized value sticks at the limit instead of wrapping to
// the other sign: 40000 becomes 32767.
int16_t ClampShort(int64_t v) {
    return int16_t(std::clamp<int64_t>(v, -32768, 32767));
}

// A 26.6 value rounded up to whole pixels.
int64_t CeilPixels(int64_t v) {
    // Adding 63 before the shift rounds towards positive infinity: 64 gives 1, 65 gives 2 and -65
    // gives -1.
    return (v + 63) >> 6;
}

int32_t ClampInt(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX));
}

// One glyph record with its kerning pairs while the font is being built.
struct BuiltGlyph {
    FontGlyph record{};
    std::vector<FontKerning> kerning;
};

// The caller owns the returned buffer, and null means that neither place has the file.
// LoadFreeTypeBytes takes the buffer over and releases it with QxFree when loading fails.
uint8_t* ReadFontFile(const char* file, int32_t* size) {
    if (file == nullptr) return nullptr;
    if (LoadSave_SaveFileExists(file)) return LoadSave_ReadSaveFile(file, size);
    if (LoadSave_BundleFileExists(file)) return LoadSave_ReadBundleFile(file, size);
    return nullptr;
}

// The charmap's codes in its order, with their glyph indices; `all` counts the codes above 0xFFFF too.
struct CharCodes {
    // Parallel to `indices`: entry i of both describes the same character, so they must grow
    // together.
    std::vector<uint32_t> codes;
    std::vector<FT_UInt> indices;
    int64_t all = 0;
};
// Walks the face's current charmap, so the Unicode charmap has to be selected first. FreeType ends
// the walk by setting the glyph index to 0.
CharCodes ReadCharmap(FT_Face face) {
    CharCodes out;
    FT_UInt index = 0;
    FT_ULong code = FT_Get_First_Char(face, &index);
    while (index != 0) {
        ++out.all;
        // A glyph record stores its code in 16 bits, so higher codes get no record. They still
        // count in `all`, which sizes the cache texture.
        if (code <= 0xFFFF) {
            out.codes.push_back(uint32_t(code));
            out.indices.push_back(index);
        }
        const FT_ULong next = FT_Get_Next_Char(face, code, &index);
        // The walk only ever moves up; a charmap that says otherwise ends here.
        if (index != 0 && next <= code) break;
        code = next;
    }
    return out;
}

// The metrics of a glyph as loaded (not rendered): not resident until drawn.
FontGlyph LoadedRecord(FT_Face face, uint32_t code, FT_UInt index) {
    FontGlyph g{};
    g.code = uint16_t(code);
    // Marks the glyph as not resident, so it has no cell until CacheGlyph gives it one.
    g.x = g.y = -1;
    // A glyph that fails to load still yields a record with its code, which keeps one record per
    // charmap code.
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return g;
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    g.w = ClampShort(CeilPixels(m.width));
    // The height runs from the top of the line, not from the top of the glyph. With ascender 1280,
    // bearing 960 and height 960 (20, 15 and 15 pixels) the sum is 1343, and 1343 / 64 gives 20: 5
    // blank rows and 15 of glyph.
    g.h = ClampShort(
        (int64_t(m.height) + int64_t(face->size->metrics.ascender) + 63 - int64_t(m.horiBearingY)) / 64);
    g.shift = ClampShort(CeilPixels(m.horiAdvance));
    g.offset = ClampShort(CeilPixels(m.horiBearingX));
    return g;
}

// Pairs {o, amount} for drawing c after o, for every other code o inside first..last.
std::vector<FontKerning> KerningOf(FT_Face face, const CharCodes& cm, size_t c, int32_t first, int32_t last) {
    std::vector<FontKerning> pairs;
    const int64_t code = cm.codes[c];
    // Characters outside the range get no pairs, which keeps the pair search from running over the
    // whole charmap for each glyph.
    if (!FT_HAS_KERNING(face) || code < first || code > last) return pairs;
    for (size_t o = 0; o < cm.codes.size(); ++o) {
        const int64_t other = cm.codes[o];
        if (o == c || other < first || other > last) continue;
        FT_Vector delta{0, 0};
        // FreeType takes the left glyph first. Here o is on the left and c on the right, so a pair
        // is stored with the later character of the two.
        if (FT_Get_Kerning(face, cm.indices[o], cm.indices[c], FT_KERNING_DEFAULT, &delta) != 0 ||
            delta.x == 0)
            continue;
        pairs.push_back(FontKerning{int16_t(other), ClampShort(CeilPixels(delta.x))});
    }
    std::sort(pairs.begin(), pairs.end(),
              [](const FontKerning& a, const FontKerning& b) { return a.other < b.other; });
    return pairs;
}

// Writes 8-bit coverage `a` as white with that alpha.
inline uint32_t WhiteWithAlpha(uint32_t a) {
    // The coverage must be within 0 to 255, as it is shifted into the top byte: 128 gives
    // 0x80FFFFFF.
    return kClearPixel | (a << 24);
}

// Copies `cols` pixels of one bitmap row as white with their coverage as alpha; modes that give no
// coverage copy nothing. The mode is decided once per row, so the common 8-bit case is a plain loop.
void CopyRow(const FT_Bitmap& b, const uint8_t* row, uint32_t* dst, int64_t cols) {
    switch (b.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_LCD:
    case FT_PIXEL_MODE_LCD_V:
        for (int64_t c = 0; c < cols; ++c) dst[c] = WhiteWithAlpha(row[c]);
        break;
    case FT_PIXEL_MODE_MONO:
        // One bit per pixel, leftmost in the high bit. Column 10 reads byte 1 and shifts it right
        // by 5.
        for (int64_t c = 0; c < cols; ++c)
            dst[c] = WhiteWithAlpha((row[c >> 3] >> (7 - (c & 7))) & 1 ? 255u : 0u);
        break;
    case FT_PIXEL_MODE_GRAY2:
        for (int64_t c = 0; c < cols; ++c)
            dst[c] = WhiteWithAlpha(((row[c >> 2] >> (6 - 2 * (c & 3))) & 3u) * 63u);
        break;
    case FT_PIXEL_MODE_GRAY4:
        for (int64_t c = 0; c < cols; ++c)
            dst[c] = WhiteWithAlpha(((row[c >> 1] >> (4 - 4 * (c & 1))) & 15u) * 7u);
        break;
    default:
        break;
    }
}

const uint8_t* BitmapRow(const FT_Bitmap& b, uint32_t row) {
    // A negative pitch means the rows are stored bottom first.
    if (b.pitch >= 0) return b.buffer + size_t(row) * size_t(b.pitch);
    // Row 0 is then the last one stored: with 10 rows and a pitch of -16 it starts at byte 144.
    return b.buffer + size_t(b.rows - 1 - row) * size_t(-int64_t(b.pitch));
}

} // namespace

// ---- The library ----

void Font_InitFreeType() {
    // Faces belong to the library: every font goes before it does.
    Font_EmptyTable();
    if (s_library != nullptr) FT_Done_FreeType(s_library);
    s_library = nullptr;
    const FT_Error error = FT_Init_FreeType(&s_library);
    if (error != 0) {
        s_library = nullptr;
        g_MainConsole->Output("Error while initialising FreeType %d\n", error);
        return;
    }
    FT_Int spread = 0;
    // "bsdf" is the FreeType module that makes distance fields from finished bitmaps, which is how
    // CacheGlyph renders them. If the query fails, g_FontSDFSpread keeps its value.
    const FT_Error got = FT_Property_Get(s_library, "bsdf", "spread", &spread);
    if (got != 0)
        g_MainConsole->Output("Couldn't get SDF spread value from FreeType %d\n", got);
    else
        g_FontSDFSpread = spread;
}

// g_FontSDFSpread changes after the library has accepted the value, so the two stay in step.
// Glyphs already in a cache keep the spread they were rendered with.
bool Font_SetLibrarySpread(int32_t spread) {
    FT_Library library = Library();
    FT_Int value = spread;
    if (library == nullptr || FT_Property_Set(library, "bsdf", "spread", &value) != 0) return false;
    g_FontSDFSpread = spread;
    return true;
}

int32_t Font_CacheTextureSide(int32_t pageSide, int32_t codeCount, int32_t maxAdvance, int32_t lineHeight) {
    int64_t side = std::clamp(pageSide, 1, kLargestCacheSide);
    // Negative inputs count as 0, so the cell area is at least 16 and the division below never
    // meets zero.
    const int64_t area = (int64_t(std::max(maxAdvance, 0)) + 4) * (int64_t(std::max(lineHeight, 0)) + 4);
    // For 95 codes, advance 20 and line height 28 the area is 24 x 32 = 768 and the limit 384. A
    // side of 2048 gives 5461 and 1024 gives 1365, both too many; 512 gives 341 and is kept.
    const int64_t limit = 4 * (int64_t(std::max(codeCount, 0)) + 1);
    while (side > 1 && side * side / area > limit) side /= 2;
    return int32_t(side);
}

// CreateFromFile reports failure through the font's `valid` field and returns nothing, so the font
// is passed to Font_AddFont either way and that call's answer is the result.
int32_t Font_Add(const char* fileName, bool bold, bool italic, int32_t first, int32_t last, float size) {
    auto* font = new CFontMV();
    font->CreateFromFile(fileName, bold, italic, first, last, size);
    return Font_AddFont(font);
}

// ---- Loading ----

void CFontMV::CreateFromFile(const char* file, bool isBold, bool isItalic, int32_t firstCode,
                             int32_t lastCode, float pointSize) {
    SetDefaults();
    Reset();
    name = QxStrDup(file != nullptr ? file : "");
    size = pointSize;
    bold = isBold ? 1 : 0;
    italic = isItalic ? 1 : 0;
    // This range limits which characters get kerning pairs, not which glyphs are loaded. It must
    // be set before LoadFreeType, which reads it.
    first = std::max(firstCode, 0);
    last = std::min(lastCode, 255);
    charset = 0;
    antialias = g_FontAddEnableAA ? 3 : 0;
    if (!LoadFreeType(file)) valid = 0;
}

bool CFontMV::LoadFreeType(const char* file) {
    int32_t bytes = 0;
    uint8_t* data = ReadFontFile(file, &bytes);
    if (data == nullptr) {
        g_MainConsole->Output("FreeType :: unable to find font file %s\n", file != nullptr ? file : "");
        return false;
    }
    return LoadFreeTypeBytes(data, bytes, file != nullptr ? file : "");
}

// Takes ownership of `data`. It opens and sizes the face, builds the glyph records in a temporary
// list, packs them into one block and finally hands the face to a new glyph cache.
bool CFontMV::LoadFreeTypeBytes(uint8_t* data, int32_t bytes, const char* file) {
    fileData = data;
    fileSize = uint32_t(std::max(bytes, 0));
    FT_Face face = nullptr;
    // Whatever fails from here frees the face and the bytes: the font never enters the table.
    auto fail = [&]() {
        if (face != nullptr) FT_Done_Face(face);
        QxFree(fileData);
        fileData = nullptr;
        fileSize = 0;
        return false;
    };
    FT_Library library = Library();
    // FreeType reads the face from this memory without copying it, so fileData must stay in place
    // until the face is closed.
    FT_Error error = library == nullptr ? FT_Err_Invalid_Library_Handle
                                        : FT_New_Memory_Face(library, fileData, FT_Long(fileSize), 0, &face);
    if (error != 0) {
        face = nullptr;
        g_MainConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n",
                              unsigned(error), error, file);
        return fail();
    }
    // 26.6 points; a size no number of points can stand for asks for the smallest.
    double height = double(size) * 64.0;
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
    // negative sizes.
    if (!(height > 0.0)) height = 0.0;
    // At 96 dots per inch, 12 points are 768 in 26.6 units and come out as 16 pixels. The upper
    // cap keeps the conversion within a 32-bit FT_F26Dot6.
    error = FT_Set_Char_Size(face, 0, FT_F26Dot6(std::min(height, 2147483647.0)), 96, 96);
    if (error != 0) {
        g_MainConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n",
                              unsigned(error), error);
        return fail();
    }
    // Both the charmap walk below and the later FT_Get_Char_Index calls use the selected charmap,
    // so this has to come before them.
    error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (error != 0) {
        g_MainConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                              unsigned(error), error);
        return fail();
    }

    const CharCodes cm = ReadCharmap(face);
    std::vector<BuiltGlyph> built(cm.codes.size() + 1);
    // The space comes first, whether or not the charmap has one.
    built[0].record.code = 32;
    // The space gets just its advance. Unlike LoadedRecord, this writes no -1 position.
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        built[0].record.shift = ClampShort(CeilPixels(face->glyph->metrics.horiAdvance));
    for (size_t i = 0; i < cm.codes.size(); ++i) {
        built[i + 1].record = LoadedRecord(face, cm.codes[i], cm.indices[i]);
        built[i + 1].kerning = KerningOf(face, cm, i, first, last);
    }
    // Stability matters when the charmap has its own code 32: the space added above stays in front
    // of it.
    std::stable_sort(built.begin(), built.end(),
                     [](const BuiltGlyph& a, const BuiltGlyph& b) { return a.record.code < b.record.code; });

    size_t total = 0;
    // Each record is followed directly by its kerning pairs. The full size is computed first
    // because `glyphs` points into this block, which must not be reallocated afterwards.
    for (const BuiltGlyph& b : built) total += sizeof(FontGlyph) + b.kerning.size() * sizeof(FontKerning);
    glyphStorage.assign(total, 0);
    glyphs = new const FontGlyph*[built.size()];
    // The trailing parentheses zero the array, so each glyph starts without a cache slot.
    cacheSlots = new GlyphCacheSlot*[built.size()]();
    uint8_t* at = glyphStorage.data();
    for (size_t i = 0; i < built.size(); ++i) {
        FontGlyph g = built[i].record;
        // With the range clamped to 0..255 by CreateFromFile and a character never paired with
        // itself, there are at most 255 pairs, which fits 16 bits.
        g.kerningCount = int16_t(built[i].kerning.size());
        std::memcpy(at, &g, sizeof g);
        if (!built[i].kerning.empty())
            std::memcpy(at + sizeof g, built[i].kerning.data(),
                        built[i].kerning.size() * sizeof(FontKerning));
        glyphs[i] = reinterpret_cast<const FontGlyph*>(at);
        at += sizeof g + built[i].kerning.size() * sizeof(FontKerning);
    }
    glyphCount = int32_t(built.size());
    lowCodeIndex.assign(256, -1);
    // Walking downwards lets the first record of a duplicated code win, so code 32 finds the added
    // space. Codes without a glyph stay at -1.
    for (int32_t i = glyphCount - 1; i >= 0; --i) {
        if (glyphs[i]->code < 256) lowCodeIndex[glyphs[i]->code] = i;
    }

    const FT_Size_Metrics& metrics = face->size->metrics;
    lineHeight = ClampShort(CeilPixels(metrics.height));
    // No glyph has been rendered yet, so the cell is estimated from the face's largest advance and
    // its line height. The real cells grow later in CacheGlyph.
    const int32_t side =
        Font_CacheTextureSide(g_FontTexturePageSize, int32_t(std::min<int64_t>(cm.all, INT32_MAX - 1)),
                              ClampShort(CeilPixels(metrics.max_advance)), lineHeight);
    glyphCache = new GlyphCache();
    // From here the cache owns the face and closes it. Init stores the face before the steps that
    // can fail, so this holds even when it returns false.
    glyphCache->Init(side, face, sdfSpread);
    ownTexture = glyphCache->texture;
    return true;
}

// ---- The glyph cache ----

GlyphCache::~GlyphCache() {
    delete[] slots;
    // The face belongs to the library and reads the font's file bytes, so both must still exist at
    // this point.
    if (face != nullptr) FT_Done_Face(face);
}

bool GlyphCache::Init(int32_t side, FT_FaceRec_* fontFace, int32_t sdfSpread) {
    face = fontFace;
    spread = sdfSpread;
    // -1 is below any bitmap size, so the first rendered glyph always sets the cell size and
    // triggers a rebuild.
    cellWidth = cellHeight = -1;
    std::vector<uint32_t> pixels(size_t(side) * size_t(side), kClearPixel);
    texture = GR_Texture_CreateFromPixels(side, side, pixels.data(), uint32_t(pixels.size() * 4), kRGBA, 0);
    const TextureEntry* entry = GR_Texture_GetEntry(texture);
    native = entry != nullptr ? entry->native : nullptr;
    // CacheGlyph writes straight into the texture's CPU pixels, so a texture without them is as
    // useless here as none at all.
    if (native == nullptr || native->pixels == nullptr) {
        if (texture >= 0) GR_Texture_Free(texture);
        texture = -1;
        native = nullptr;
        QxError("Couldn't initialise glyph cache due to missing texture");
        return false;
    }
    textureWidth = native->width;
    textureHeight = native->height;
    return true;
}

void GlyphCache::Rebuild() {
    // Quads waiting in the batch still refer to the old cells, so they are drawn before those
    // cells are given away.
    Graphics::FlushBatch();
    for (GlyphCacheSlot* s = head; s != nullptr; s = s->next) {
        if (s->glyph != nullptr) s->glyph->x = s->glyph->y = -1;
    }
    // Slot pointers returned by earlier CacheGlyph calls are invalid after this.
    delete[] slots;
    slots = nullptr;
    head = tail = nullptr;
    slotCount = 0;
    // If just empty bitmaps have been seen, a cell side can be 0. No slots are made then, and
    // CacheGlyph returns null until a larger glyph arrives.
    if (cellWidth <= 0 || cellHeight <= 0) return;
    // Each cell carries 2 pixels of padding on every side. A 1024 x 1024 texture with 20 x 28
    // cells holds 42 across and 32 down, 1344 slots.
    const int64_t across = textureWidth / (int64_t(cellWidth) + 4),
                  down = textureHeight / (int64_t(cellHeight) + 4);
    // A cell too large for the texture still gets one slot, so CacheGlyph reaches its bounds check
    // and reports the problem.
    slotCount = int32_t(std::max<int64_t>(across * down, 1));
    slots = new GlyphCacheSlot[size_t(slotCount)];
    int64_t x = 2, y = 2;
    for (int32_t i = 0; i < slotCount; ++i) {
        GlyphCacheSlot& s = slots[i];
        s.x = int32_t(x);
        s.y = int32_t(y);
        // Slots are linked in layout order, so the tail is the last cell, and the first glyph
        // cached after a rebuild goes there.
        s.previous = tail;
        if (tail != nullptr) tail->next = &s;
        if (head == nullptr) head = &s;
        tail = &s;
        x += int64_t(cellWidth) + 4;
        // Wraps after exactly `across` cells. In the example above, the 42nd cell starts at 986;
        // the next would start at 1010, past the limit of 1002.
        if (x > int64_t(textureWidth) - (int64_t(cellWidth) + 2)) {
            x = 2;
            y += int64_t(cellHeight) + 4;
        }
    }
}

GlyphCacheSlot* GlyphCache::CacheGlyph(FontGlyph* glyph, uint32_t frame, bool antialias) {
    if (face == nullptr || native == nullptr) return nullptr;
    FT_Face f = face;
    bool rendered = false;
    // If loading or rendering fails, the glyph still takes a slot and ends up resident with clear
    // pixels, so it is not rendered again at each use.
    if (FT_Load_Glyph(f, FT_Get_Char_Index(f, glyph->code), FT_LOAD_DEFAULT) == 0) {
        rendered = FT_Render_Glyph(f->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
        // The distance field is made from the bitmap the first call has just rendered, so the
        // order of the two calls matters.
        if (rendered && sdf) rendered = FT_Render_Glyph(f->glyph, FT_RENDER_MODE_SDF) == 0;
    }
    const FT_GlyphSlot gs = f->glyph;
    // Rows between the top of the line and the top of the glyph. Ascender 1280 and bearing 960
    // give 5; a glyph rising above the ascender gives a negative value.
    const int64_t top = CeilPixels(int64_t(f->size->metrics.ascender) - int64_t(gs->metrics.horiBearingY));
    if (rendered) {
        const int64_t needW = gs->bitmap.width, needH = std::max<int64_t>(0, top) + gs->bitmap.rows;
        // Cells grow and never shrink. Growing either side drops all cached glyphs, as every cell
        // moves.
        if (needW > cellWidth || needH > cellHeight) {
            cellWidth = std::max(cellWidth, ClampInt(needW));
            cellHeight = std::max(cellHeight, ClampInt(needH));
            Rebuild();
        }
    }
    if (tail == nullptr) return nullptr;

    // The tail is the slot assigned longest ago. It moves to the head here, while later drawing
    // from a slot does not change the order in this function.
    GlyphCacheSlot* s = tail;
    if (s != head) {
        tail = s->previous;
        tail->next = nullptr;
        s->previous = nullptr;
        s->next = head;
        head->previous = s;
        head = s;
    }
    if (s->glyph != nullptr) {
        // Quads of this frame may still read the cell from the batch.
        if (s->lastUsed == frame) Graphics::FlushBatch();
        s->glyph->x = s->glyph->y = -1;
        s->glyph = nullptr;
    }

    const int64_t left = int64_t(s->x) - paddingX, above = int64_t(s->y) - paddingY;
    const int64_t right = left + cellWidth + 2 * paddingX, bottom = above + cellHeight + 2 * paddingY;
    // The pixel writes below have no bounds checks of their own. On this path the slot has already
    // been emptied and moved to the head, and the new glyph gets no position.
    if (left < 0 || above < 0 || right > textureWidth || bottom > textureHeight) {
        g_MainConsole->Output("ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph "
                              "bounds are %d,%d to %d,%d\n",
                              textureWidth, textureHeight, int32_t(left), int32_t(above), int32_t(right),
                              int32_t(bottom));
        return nullptr;
    }
    s->glyph = glyph;
    glyph->x = int16_t(s->x);
    glyph->y = int16_t(s->y);

    auto* pixels = reinterpret_cast<uint32_t*>(native->pixels);
    const size_t stride = size_t(native->width);
    // The first row is filled, the others copied from it (copies run wide where a fill loop does not).
    uint32_t* firstRow = pixels + size_t(above) * stride + size_t(left);
    const size_t rowBytes = size_t(right - left) * sizeof(uint32_t);
    // The padding is cleared together with the cell, so neither the previous glyph nor a neighbour
    // shows through when the texture is filtered.
    std::fill_n(firstRow, size_t(right - left), kClearPixel);
    for (int64_t row = above + 1; row < bottom; ++row)
        std::memcpy(pixels + size_t(row) * stride + size_t(left), firstRow, rowBytes);
    if (rendered) {
        const FT_Bitmap& b = gs->bitmap;
        // The record's loaded metrics are replaced by those of the real bitmap, which can differ
        // in size, as with a distance field that extends past the outline.
        glyph->w = ClampShort(b.width);
        glyph->shift = ClampShort(CeilPixels(gs->metrics.horiAdvance));
        glyph->offset = ClampShort(CeilPixels(gs->metrics.horiBearingX));
        int64_t t = top;
        // A glyph above the line's top starts at the first row of its cell and keeps the
        // difference in yoffset: a top of -3 gives yoffset -3 and no blank rows.
        if (t < 0) {
            glyph->yoffset = ClampShort(t);
            t = 0;
        }
        // Includes the blank rows above the glyph, matching the height LoadedRecord computes.
        glyph->h = ClampShort(int64_t(b.rows) + t);
        // A bitmap larger than its cell is cut at the cell.
        const int64_t rows = std::min<int64_t>(b.rows, int64_t(cellHeight) - t);
        const int64_t cols = std::min<int64_t>(b.width, cellWidth);
        for (int64_t r = 0; r < rows; ++r) {
            const uint8_t* src = BitmapRow(b, uint32_t(r));
            CopyRow(b, src, pixels + size_t(s->y + t + r) * stride + size_t(s->x), cols);
        }
    }
    // The CPU pixels are complete by now, so just this cell with its padding is sent to the
    // texture.
    GLTexture_UpdateRegion(native, int32_t(left), int32_t(above), int32_t(right - left),
                           int32_t(bottom - above));
    return s;
}

// ---- SDF switching ----

void CFontMV::EnableSDF(bool on) {
    if (!IsFreeTypeFont()) return;
    sdfEnabled = on ? 1 : 0;
    // Coverage and distance-field pixels cannot share a cache, so a real change drops all cached
    // glyphs and they are rendered anew when next needed.
    if (glyphCache != nullptr && glyphCache->sdf != sdfEnabled) {
        glyphCache->sdf = sdfEnabled;
        glyphCache->Rebuild();
    }
}

// Records the spread for this font and its cache. The library keeps rendering with its own value
// until Font_SetLibrarySpread is called.
void CFontMV::SetSDFSpread(int32_t spread) {
    if (!IsFreeTypeFont()) return;
    sdfSpread = spread;
    if (glyphCache != nullptr && glyphCache->spread != spread) {
        glyphCache->spread = spread;
        // Plain coverage bitmaps do not depend on the spread, so they stay cached while SDF is
        // off.
        if (glyphCache->sdf) glyphCache->Rebuild();
    }
}
