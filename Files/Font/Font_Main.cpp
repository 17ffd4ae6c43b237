// The font record: defaults, reset, glyph lookup and sprite fonts.
#include "Files/Font/Font_Main.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/UTF8.h"
#include "Files/Value/Code_String.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Sprite/Sprite_Main.h"

// Builds, resets and frees font objects and finds their glyphs by character code. A lookup first
// turns the code into a position in the sorted glyph list, then turns that position into a record,
// which for a file font may first be placed in its glyph cache. The same position indexes glyphs
// and cacheSlots, so the two arrays must stay in step. Construction runs SetDefaults and then
// Reset, and a sprite font is built on top of that clean state.
int32_t g_FontTexturePageSize = 1024;
bool g_FontAddEnableAA = true;
int32_t g_FontSDFSpread = 8;

namespace {

// The glyph shown for characters a font lacks, when the font has it.
constexpr int32_t kMissingGlyph = 0x25AF;

// The position of the glyph of `code` in the sorted list, -1 when there is none.
int32_t FindGlyph(const FontGlyph* const* glyphs, int32_t count, int32_t code) {
    // Record codes are 16 bits wide, so a code outside that range cannot match. With a count of 0,
    // hi starts at -1 and the search ends at once.
    if (glyphs == nullptr || code < 0 || code > 0xFFFF) return -1;
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t c = glyphs[mid]->code;
        if (c == code) return mid;
        if (c < code)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// A file font's glyph with pixels that its cache has not placed yet (x = y = -1).
inline bool Unplaced(const FontGlyph* g) {
    // The size test matters: a glyph without pixels, such as a space, never counts as waiting for
    // the cache and so does not stop ResolveResident.
    return g->w > 0 && g->h > 0 && g->x == -1 && g->y == -1;
}

// Marks the glyph's cache slot used in this frame, unless the slot now holds another glyph.
inline void TouchSlot(GlyphCacheSlot* slot, const FontGlyph* g) {
    if (slot != nullptr && slot->glyph == g) slot->lastUsed = g_BatchFrameNumber;
}

// Truncation toward zero that never converts a value outside int32 (or NaN).
int32_t TruncateToInt(double v) {
    // NaN is the only value that differs from itself. It has to go first, because it would pass
    // both range tests below and reach the cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return int32_t(-2147483647 - 1);
    return int32_t(v);
}

// Pins oversized values instead of letting them wrap: 40000 becomes 32767, where a bare cast would
// give -25536.
int16_t ClampToInt16(int32_t v) {
    return int16_t(std::clamp(v, -32768, 32767));
}

} // namespace

// Relies on the pairs being sorted by other. A glyph with no pairs starts with hi at -1 and gives
// 0.
int32_t FontGlyph::KerningAmount(int32_t other) const {
    const FontKerning* pairs = Kerning();
    int32_t lo = 0, hi = int32_t(kerningCount) - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t code = pairs[mid].other;
        if (code == other) return pairs[mid].amount;
        if (code < other)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

CFontMV::CFontMV() {
    // The order matters: Reset comes second so that its white outline colour replaces the one
    // FontEffects starts with. Reset also frees pointers, which is harmless here because the field
    // initialisers made them null.
    SetDefaults();
    Reset();
}

CFontMV::CFontMV(int32_t sprite, const char* map, bool proportional, int32_t separation) {
    SetDefaults();
    Reset();
    // When the sprite cannot be used, this only clears valid; the object still exists and must be
    // destroyed as usual.
    BuildFromSprite(sprite, map, proportional, separation);
}

CFontMV::~CFontMV() {
    Reset();
}

// Sets the fields Reset leaves alone, such as charset, antialias and the distance-field settings.
// It frees nothing, so Reset has to follow when the font already holds data.
void CFontMV::SetDefaults() {
    effects = FontEffects();
    sdfSpread = g_FontSDFSpread;
    sdfEnabled = 0;
    charset = 0;
    antialias = 0;
    imageWidth = imageHeight = 0;
    glyphCount = 0;
}

void CFontMV::Reset() {
    // The face reads the file bytes: it closes first.
    delete glyphCache;
    glyphCache = nullptr;
    QxFree(name);
    name = nullptr;
    QxFree(fileData);
    fileData = nullptr;
    fileSize = 0;
    // Frees only the array of pointers; the records belong to glyphStorage or to the game's image.
    delete[] glyphs;
    glyphs = nullptr;
    glyphCount = 0;
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(glyphStorage);
    std::vector<int32_t>().swap(lowCodeIndex);
    delete[] cacheSlots;
    cacheSlots = nullptr;
    FreeTexture();
    if (ownPageEntry != nullptr) {
        // The entry is registered by its address, so it is unregistered before that memory is
        // freed.
        GR_Texture_UnregisterPageEntry(ownPageEntry);
        delete[] ownPageEntry;
        ownPageEntry = nullptr;
    }
    pageEntry = nullptr;
    if (imageTexture >= 0) GR_Texture_Free(imageTexture);
    imageTexture = -1;
    scaleX = scaleY = 1.0f;
    size = 12.0f;
    ascenderOffset = ascender = 0;
    bold = italic = 0;
    first = 32;
    last = 128;
    valid = 1;
    spriteIndex = -1;
    lineHeight = 0;
    ownTexture = -1;
    effects.outlineColour = 0xFFFFFFFFu;
}

const FontGlyph* CFontMV::GetGlyph(int32_t code, bool cache) {
    const int32_t i = GlyphIndex(code);
    return i < 0 ? nullptr : ResolveGlyph(i, cache);
}

int32_t CFontMV::GlyphIndex(int32_t code) const {
    // When the direct table covers the code, its -1 is final and leads straight to the
    // placeholder. With a table of 256 entries, code 65 is read directly and code 300 is searched
    // for; an empty table sends every code to the search.
    const int32_t i = code >= 0 && code < int32_t(lowCodeIndex.size()) ? lowCodeIndex[size_t(code)]
                                                                       : FindGlyph(glyphs, glyphCount, code);
    return i >= 0 ? i : FindGlyph(glyphs, glyphCount, kMissingGlyph);
}

// Does not check index, so a -1 from GlyphIndex must be handled by the caller first.
bool CFontMV::WouldCache(int32_t index) const {
    return glyphCache != nullptr && cacheSlots != nullptr && Unplaced(glyphs[index]);
}

const FontGlyph* CFontMV::ResolveGlyph(int32_t index, bool cache) {
    // Without caching, a file font's record may come back still unplaced, with x and y at -1; that
    // is enough for measuring but not for drawing.
    if (!cache || glyphCache == nullptr || cacheSlots == nullptr) return glyphs[index];
    // A file font's records are its own (glyphStorage), so the cache may place them.
    auto* g = const_cast<FontGlyph*>(glyphs[index]);
    if (Unplaced(g)) cacheSlots[index] = glyphCache->CacheGlyph(g, g_BatchFrameNumber, antialias != 0);
    TouchSlot(cacheSlots[index], g);
    return g;
}

// Never places a glyph itself, so a caller can take a whole run without the batch being flushed
// midway. If the third of three glyphs is unplaced, it returns 2 and leaves out[2] unwritten.
int32_t CFontMV::ResolveResident(const uint32_t* codes, int32_t count, const FontGlyph** out) {
    const bool cached = glyphCache != nullptr && cacheSlots != nullptr;
    const uint32_t low = uint32_t(lowCodeIndex.size());
    int32_t k = 0;
    for (; k < count && codes[k] != 0; ++k) {
        // The table of low codes first, as GlyphIndex reads it; a code it has no glyph for falls back.
        const uint32_t code = codes[k];
        // The comparison is unsigned, so a code of 0x80000000 or more cannot become a negative
        // index; GlyphIndex then gives the placeholder or -1.
        const int32_t direct = code < low ? lowCodeIndex[code] : -1;
        const int32_t i = direct >= 0 ? direct : GlyphIndex(int32_t(code));
        const FontGlyph* g = i >= 0 ? glyphs[i] : nullptr;
        if (g != nullptr && cached) {
            if (Unplaced(g)) break;
            TouchSlot(cacheSlots[i], g);
        }
        out[k] = g;
    }
    return k;
}

int32_t CFontMV::GetAdvance(int32_t code) {
    // Passes false so that measuring text never places glyphs or evicts others from the cache.
    const FontGlyph* g = GetGlyph(code, false);
    return g != nullptr ? g->shift : 0;
}

int64_t CFontMV::GetTexture() const {
    if (pageEntry != nullptr) return int64_t(reinterpret_cast<intptr_t>(pageEntry));
    return ownTexture;
}

void CFontMV::FreeTexture() {
    if (ownTexture >= 0) GR_Texture_Free(ownTexture);
    // The -1 makes a second call do nothing, which Reset depends on when the texture was released
    // earlier.
    ownTexture = -1;
}

void CFontMV::BuildFromSprite(int32_t spriteIndexIn, const char* map, bool proportional, int32_t separation) {
    const CSprite* sprite = Sprite_Get(spriteIndexIn);
    // A vector sprite is judged by its frame count alone; other kinds also need a frame array with
    // a first entry.
    const bool vector = sprite != nullptr &&
                        (sprite->m_kind == SPRITE_KIND_VECTOR || sprite->m_kind == SPRITE_KIND_VECTOR_SHAPE);
    const bool hasFrames =
        sprite != nullptr && (vector ? sprite->m_frameCount > 0
                                     : sprite->m_ppFrames != nullptr && sprite->m_frameCount > 0 &&
                                           sprite->m_ppFrames[0] != nullptr);
    if (!hasFrames) {
        valid = 0;
        return;
    }
    name = QxStrDup(Sprite_GetName(spriteIndexIn));
    spriteIndex = spriteIndexIn;

    std::vector<int32_t> codes;
    bool mapHasSpace = false;
    for (const char* p = map != nullptr ? map : ""; *p != '\0';) {
        const uint32_t cp = Utf8_DecodeChar(&p);
        if (cp == 0) break;
        if (cp == 32) mapHasSpace = true;
        codes.push_back(int32_t(cp));
    }
    // Characters and frames pair up until either runs out: the map "ABCD" on a sprite with 3
    // frames loses its D.
    int32_t count = std::min(int32_t(codes.size()), sprite->m_frameCount);
    codes.resize(size_t(count));
    if (!mapHasSpace) {
        codes.push_back(32);
        ++count;
    }

    // Codes above 0xFFFF have no glyph record; their frames stay unused.
    glyphStorage.assign(size_t(count) * sizeof(FontGlyph), 0);
    auto* records = reinterpret_cast<FontGlyph*>(glyphStorage.data());
    int32_t widestNonSpace = -999;
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Only kept is held back, not i, so later characters keep their own frames: if the second
        // of three codes is too large, the third becomes records[1] but still uses frame 2.
        if (codes[size_t(i)] > 0xFFFF) continue;
        FontGlyph& g = records[kept++];
        g.code = uint16_t(codes[size_t(i)]);
        g.w = ClampToInt16(i);
        g.h = ClampToInt16(sprite->m_height);
        // The full sprite area is the fallback for a null frame or a position past the last frame.
        float left = 0.0f, top = 0.0f, right = float(sprite->m_width), bottom = float(sprite->m_height);
        if (i < sprite->m_frameCount) {
            if (vector) {
                sprite->GetFrameBox(i, &left, &top, &right, &bottom);
            } else if (sprite->m_ppFrames[i] != nullptr) {
                const TexturePageEntryFields e = GR_Texture_ReadPageEntry(sprite->m_ppFrames[i]);
                left = float(e.xOffset);
                top = float(e.yOffset);
                right = float(e.xOffset + e.cropWidth);
                bottom = float(e.yOffset + e.cropHeight);
            }
        }
        if (proportional) {
            // With left 3, right 13 and separation 2, the pen advances 12 and the box is shifted
            // by -3, which removes the empty margin on the left.
            g.shift = ClampToInt16(TruncateToInt(double(right) - double(left) + separation));
            g.offset = ClampToInt16(TruncateToInt(-double(left)));
        } else {
            g.shift = ClampToInt16(TruncateToInt(double(sprite->m_width) + separation));
            g.offset = 0;
        }
        if (g.code != 32) widestNonSpace = std::max(widestNonSpace, int32_t(g.shift));
        lineHeight = std::max(lineHeight, int32_t(g.h));
    }
    // Gives the appended space the widest advance of the others: 8 and 11 give 11. This must come
    // before the sort, while the space is still the last record.
    if (!mapHasSpace) records[kept - 1].shift = ClampToInt16(widestNonSpace);
    count = kept;

    // Lookups need ascending codes. The sort moves the records themselves, so pointers to them are
    // taken only afterwards, and glyphStorage must not be resized from then on.
    std::stable_sort(records, records + count,
                     [](const FontGlyph& a, const FontGlyph& b) { return a.code < b.code; });
    glyphs = new const FontGlyph*[size_t(count)];
    for (int32_t i = 0; i < count; ++i) glyphs[i] = &records[i];
    glyphCount = count;
    first = records[0].code;
    // Derived from the number of glyphs and not from the highest code: a space, A and B give first
    // 32 and last 35.
    last = first + count;
}
