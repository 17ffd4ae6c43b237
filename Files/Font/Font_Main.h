// Fonts and the font table. A font (`CFontMV`) is a table of glyph records sorted by character code,
// the image the glyphs are cut from, and the metrics text drawing needs. Fonts come from the game
// data's "FONT" chunk (glyphs on a texture page, records used in place inside the file image), from
// sprites whose frames are the glyphs (sprite fonts), from font files loaded while the game runs, and
// one built-in default font the runner carries itself.
//
// Every font but the built-in one lives in the font table under its index (the value behind a font
// reference). Deleted slots stay empty and indices are never reused; only Font_FreeAll (game end) or a
// new FONT chunk empties the table. The built-in font is not in the table: it is built on first use
// (Font_GetBuiltin) and freed by Font_FreeBuiltin at text shutdown.
//
// Lookups outside the table give null, false, -1 or "<undefined>" without a message: the builtins
// report their own errors. Main thread only.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

// Glyph records are used in place inside the little-endian file image.
static_assert(std::endian::native == std::endian::little, "glyph records are read in place");

// Texture page size (pixels) for fonts loaded at run time; 1,024 until a script changes it.
extern int32_t g_FontTexturePageSize;
// Whether fonts added from files render anti-aliased (font_add_enable_aa); on at start.
extern bool g_FontAddEnableAA;

struct GlyphCache;
struct GlyphCacheSlot;
class QxObjectBase;
struct RValue;

// A kerning pair: when the glyph holding it is drawn right after character `other`, the pen moves by
// `amount` (times the drawing's x scale) first.
#pragma pack(push, 1)
struct FontKerning {
    int16_t other;
    int16_t amount;
};
// A glyph record, laid out as in the FONT chunk (byte-aligned, so a record at any offset of the file
// image is read in place); `kerningCount` pairs sorted by `other` follow it directly.
struct FontGlyph {
    uint16_t code;   // character code
    int16_t x, y;    // top-left of the box in the glyph image (relative to the page entry's source)
    int16_t w;       // box width; in a sprite font the sprite frame index of the glyph
    int16_t h;       // box height
    int16_t shift;   // advance of the pen after the glyph
    int16_t offset;  // horizontal offset of the box from the pen
    int16_t yoffset; // vertical offset of the box from the line top
    int16_t kerningCount;

    const FontKerning* Kerning() const { return reinterpret_cast<const FontKerning*>(this + 1); }
    // The amount of the pair for `other` (binary search), 0 when the glyph has none.
    int32_t KerningAmount(int32_t other) const;
};
#pragma pack(pop)
static_assert(sizeof(FontGlyph) == 18 && sizeof(FontKerning) == 4, "the glyph record's file layout");

// Font effects (signed-distance-field fonts draw them through their shaders); every font carries one,
// sequence text tracks carry their own. Colours have red in the low byte.
struct FontEffects {
    uint8_t effectsEnabled = 0;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1.0f;
    uint8_t glowEnable = 0;
    float glowStart = 0.0f;
    float glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f;
    uint8_t outlineEnable = 0;
    float outlineDistance = 1.0f;
    uint32_t outlineColour = 0xFF000000u; // a font reset makes it 0xFFFFFFFF
    float outlineAlpha = 1.0f;
    uint8_t dropShadowEnable = 0;
    float dropShadowSoftness = 0.0f;
    float dropShadowOffsetX = 0.0f;
    float dropShadowOffsetY = 0.0f;
    uint32_t dropShadowColour = 0xFF000000u;
    float dropShadowAlpha = 1.0f;
};

// The signed-distance-field spread new fonts take (8 until the font library reports its own).
extern int32_t g_FontSDFSpread;

class CFontMV {
public:
    // An empty font with the defaults below, then reset (valid).
    CFontMV();
    // A sprite font: glyphs are the frames of `sprite`, one per code point of the UTF-8 `map` (a
    // space is appended when the map has none); advances are each frame's box width + separation
    // (proportional) or the sprite width + separation. Not valid when the sprite does not exist or
    // has no frames.
    CFontMV(int32_t sprite, const char* map, bool proportional, int32_t separation);
    virtual ~CFontMV();
    CFontMV(const CFontMV&) = delete;
    CFontMV& operator=(const CFontMV&) = delete;

    // Frees what the font owns (name, file data, owned glyph records, glyph list, cache slots, own
    // texture) and puts the settings back: scales 1, size 12, ascender offsets 0, not bold or italic,
    // first 32, last 128, valid, no sprite, line height 0, no own texture, outline colour white.
    void Reset();

    // The glyph of `code` (binary search; codes above 0xFFFF never match); a miss retries once with
    // U+25AF. `cache` makes a file font's glyph resident first. Null when neither exists.
    const FontGlyph* GetGlyph(int32_t code, bool cache);
    // GetGlyph in two steps, for a caller that must know before caching: the index GetGlyph would
    // take (-1 for none), whether drawing it first places it in the cache (which may flush the
    // batch and reuse a cell drawn this frame), and the glyph at an index, made resident when asked.
    int32_t GlyphIndex(int32_t code) const;
    bool WouldCache(int32_t index) const;
    const FontGlyph* ResolveGlyph(int32_t index, bool cache);
    // GetGlyph(code, true) for up to `count` codes from `codes`, stopping at a 0 code or before the
    // first glyph that would have to be placed in the cache; each glyph (null: none) goes to out. The
    // number of codes done (0 when the first code's glyph must be placed: GetGlyph does that one).
    int32_t ResolveResident(const uint32_t* codes, int32_t count, const FontGlyph** out);
    // `shift` of the glyph of `code` (without caching), 0 when there is none.
    int32_t GetAdvance(int32_t code);
    // The glyph image: the page entry's address when there is one, else `ownTexture` (-1: none).
    int64_t GetTexture() const;

    const char* GetFontName() const { return name != nullptr ? name : ""; }
    float GetSize() const { return size; }
    bool IsBold() const { return bold != 0; }
    bool IsItalic() const { return italic != 0; }
    int32_t GetFirst() const { return first; }
    int32_t GetLast() const { return last; }
    bool IsSDF() const { return sdfEnabled != 0; }
    int32_t GetSDFSpread() const { return sdfSpread; }
    bool IsFreeTypeFont() const { return cacheSlots != nullptr; }
    bool IsSpriteFont() const { return spriteIndex >= 0; }
    // Releases `ownTexture` and sets it to -1.
    void FreeTexture();

    // ---- Fonts from files (Font_FreeType.cpp).
    // Puts the defaults back, then loads the file through LoadFreeType; `valid` is cleared on failure.
    void CreateFromFile(const char* file, bool isBold, bool isItalic, int32_t firstCode, int32_t lastCode,
                        float pointSize);
    // Reads the file whole (save area, else bundle), opens its face at the font's size, builds one glyph
    // record per charmap code up to 0xFFFF (a space first) with kerning inside first..last, and makes
    // the glyph cache. False, with the console line of the failing step, freeing the face and the bytes.
    bool LoadFreeType(const char* file);
    // The same from the file's bytes (a memory-manager block of `bytes` bytes the font takes, freed on
    // failure); `file` names the font in its messages.
    bool LoadFreeTypeBytes(uint8_t* data, int32_t bytes, const char* file);
    // A file font only: switches SDF glyphs on or off (the cache rebuilds when that changes).
    void EnableSDF(bool on);
    // A file font only: the spread its SDF glyphs are made with (an SDF cache rebuilds on a change).
    void SetSDFSpread(int32_t spread);
    // The font's effects from a struct's keys (FontEffects_Read).
    void EnableEffects(QxObjectBase* object);
    // The font's effects as a new struct (FontEffects_MakeStruct).
    void MakeEffectsStruct(RValue* result) const;

    // ---- Measuring and drawing one line of code points (zero-terminated, 32-bit), Font_Draw.cpp.
    int32_t GetTextWidth(const uint32_t* text, float spacing);
    float GetRunWidth(const uint32_t* text, int32_t count, float spacing);
    int32_t GetTextHeight(const uint32_t* text) const;
    void Draw(const uint32_t* text, uint32_t colour, float x, float y, float alpha);
    void DrawLayoutLine(const uint32_t* text, uint32_t colour, const FontEffects* fx, bool drop, float x,
                        float y, float alpha, float spacing, float gap);
    void DrawTransformed(const uint32_t* text, uint32_t colour, float x, float y, float xscale, float yscale,
                         float angle, float alpha);
    void DrawColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                    float y, float alpha);
    void DrawTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                               float x, float y, float xscale, float yscale, float angle, float alpha);

    // ---- Fields (declaration order as the font record has them).
    char* name = nullptr;                  // family name (QxStrDup copy, owned)
    const uint8_t* pageEntry = nullptr;    // 22-byte texture-page entry of the glyph image, or null
    const FontGlyph** glyphs = nullptr;    // glyphCount records sorted by code (the array is owned)
    uint8_t* fileData = nullptr;           // the font file while its face is open (owned)
    GlyphCache* glyphCache = nullptr;      // file fonts only (owned)
    GlyphCacheSlot** cacheSlots = nullptr; // glyphCount slots; non-null exactly for file fonts
    uint32_t fileSize = 0;
    float size = 12.0f;
    int32_t ascenderOffset = 0;
    int32_t ascender = 0;
    int32_t sdfSpread = 8;
    FontEffects effects;
    int32_t charset = 0;
    int32_t antialias = 0;
    int32_t first = 32;
    int32_t last = 128;
    int32_t spriteIndex = -1;
    int32_t imageWidth = 0, imageHeight = 0;
    int32_t lineHeight = 0;
    int32_t ownTexture = -1;
    int32_t glyphCount = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    uint8_t bold = 0, italic = 0;
    uint8_t valid = 1;
    uint8_t sdfEnabled = 0;
    // Glyph records the font built itself (sprite, built-in and file fonts); `glyphs` points into it.
    // Empty for FONT fonts, whose records stay in the file image.
    std::vector<uint8_t> glyphStorage;
    // File fonts: the position in `glyphs` of each code below 256 (-1: none), so drawing the common
    // characters needs no search. Empty for other fonts.
    std::vector<int32_t> lowCodeIndex;
    // Texture the font made for its glyph image (the built-in font), freed with the font; -1 none.
    int32_t imageTexture = -1;
    // The page entry the font made for that texture (registered while the font lives).
    uint8_t* ownPageEntry = nullptr;

private:
    void SetDefaults();
    void BuildFromSprite(int32_t sprite, const char* map, bool proportional, int32_t separation);
};

// ---- The FONT chunk (registered with the game data loader). Builds a font for every non-empty slot,
// reading the record layout of the game data's header version; false, with GameData_SetError naming
// the chunk and offset, when an offset, a count, a glyph record or its kerning pairs lie outside the
// image (the fonts read before stay). The table holds exactly the chunk's slots afterwards.
bool FONT_Load(uint32_t dataOffset, uint32_t dataSize);

// ---- The font table.
int32_t Font_Count();
bool Font_Exists(int32_t index);
CFontMV* Font_Get(int32_t index);
// The table name, or "<undefined>" when the slot holds no font.
const char* Font_GetName(int32_t index);
// The first existing font whose table name equals `name` (case-sensitive), else -1.
int32_t Font_FindIndex(const char* name);
// The same, for a caller that already holds the name's `HashCString`.
int32_t Font_FindIndex(const char* name, uint32_t hash);
// Hands visit(context, name) every name the lookup above can answer to (for the asset search's
// directory of every table's names).
void Font_ForEachName(void (*visit)(void* context, const char* name), void* context);
// Appends every existing index, ascending.
void Font_ListIds(std::vector<int32_t>* list);
int32_t Font_CountLive();
// Appends a built font: named "__newfont" + its index; an invalid font is destroyed and gives -1.
// The table takes ownership either way.
int32_t Font_AddFont(CFontMV* font);
// Sprite fonts: the map of Font_AddSprite is first, first + 1, ... one code per sprite frame.
int32_t Font_AddSprite(int32_t sprite, int32_t firstCode, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation);
// False when `font` is outside the table or the new font is not valid (the old one then stays);
// else the slot's font is replaced, its table name kept.
bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t firstCode, bool proportional,
                        int32_t separation);
bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* map, bool proportional,
                           int32_t separation);
// False when the slot is outside the table or empty; else destroys the font and empties the slot.
bool Font_Delete(int32_t index);
// Destroys every font and empties the table (count and capacity 0).
void Font_EmptyTable();
// Game end: releases every font's own texture, then starts the font library again (Font_InitFreeType),
// which empties the table.
void Font_FreeAll();

// ---- The built-in default font: built on first use (null only when its texture cannot be made).
CFontMV* Font_GetBuiltin();
// The built-in font if it has been built, else null (never builds).
CFontMV* Font_PeekBuiltin();
// Destroys the built-in font; the next Font_GetBuiltin builds it again.
void Font_FreeBuiltin();
