// Fonts loaded from TrueType/OpenType files while the game runs, their glyph cache, signed-distance-
// field (SDF) rendering, and the SDF shaders that draw SDF fonts with their effects.
//
// A file font keeps its file bytes and its open face for its whole life. Its glyph records are built
// when it loads; their pixels are rendered only when a glyph is first drawn, into the font's glyph
// cache: one RGBA texture cut into equal cells that are reused oldest-assigned first. A glyph record
// of such a font is resident when its x and y are not both -1; (x, y) is then its cell's top-left in
// the cache texture.
//
// Loading errors print their console line and leave the font not valid (it never enters the table);
// glyphs that do not fit the cache print theirs and stay not resident (drawn as nothing, tried again
// on their next use). Main thread only.
#pragma once

#include <cstdint>

class CFontMV;
class QxObjectBase;
struct FontEffects;
struct FontGlyph;
struct GLTexture;
struct FT_FaceRec_;
struct RValue;
struct ShaderAsset;

// One cell of the cache texture.
struct GlyphCacheSlot {
    GlyphCacheSlot* next = nullptr;
    GlyphCacheSlot* previous = nullptr;
    FontGlyph* glyph = nullptr; // the glyph held, null while empty
    int32_t x = 0, y = 0;       // top-left of the cell in the texture
    uint32_t lastUsed = 0;      // frame number of its last use
};

// The cache of one file font. It owns its slots and closes its face when destroyed; the texture is the
// font's `ownTexture`, released with the font.
struct GlyphCache {
    GlyphCacheSlot* head = nullptr;  // most recently assigned
    GlyphCacheSlot* tail = nullptr;  // the next one to reuse
    GlyphCacheSlot* slots = nullptr; // slotCount cells in layout order (owned); the list links them
    GLTexture* native = nullptr;     // its CPU pixels are written directly
    FT_FaceRec_* face = nullptr;
    int32_t texture = -1;
    int32_t slotCount = 0;
    int32_t cellWidth = -1, cellHeight = -1; // largest rendered glyph so far
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t paddingX = 2, paddingY = 2;
    uint8_t sdf = 0;
    int32_t spread = 8;

    GlyphCache() = default;
    ~GlyphCache();
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;

    // A side x side texture of white pixels with alpha 0, the face and the spread; no cell size, no
    // slots. False, raising "Couldn't initialise glyph cache due to missing texture", when the texture
    // cannot be made (the cache then has none).
    bool Init(int32_t side, FT_FaceRec_* fontFace, int32_t sdfSpread);
    // Flushes the batch, makes every held glyph not resident and lays the slots out again for the
    // current cell size (none while it is unknown). The pixels stay.
    void Rebuild();
    // Renders the glyph into the tail slot (growing the cells first when it does not fit them) and
    // returns that slot; null when the cache has no slot or the cell does not fit the texture. A slot
    // last used in frame `frame` is flushed out of the batch before it is overwritten.
    GlyphCacheSlot* CacheGlyph(FontGlyph* glyph, uint32_t frame, bool antialias);
};

// The side of a new font's cache texture: `pageSide` (at most 4,096) halved while side x side / cell
// area is more than 4 x (codeCount + 1), the cell being (maxAdvance + 4) x (lineHeight + 4) pixels;
// codeCount is every code of the charmap.
int32_t Font_CacheTextureSide(int32_t pageSide, int32_t codeCount, int32_t maxAdvance, int32_t lineHeight);

// Starts (or starts again) the font library and takes its SDF spread as g_FontSDFSpread, then destroys
// every font and empties the table. Failures print "Error while initialising FreeType %d\n" or
// "Couldn't get SDF spread value from FreeType %d\n".
void Font_InitFreeType();

// Sets the font library's SDF spread; false when the library refuses it (the spread then stays).
bool Font_SetLibrarySpread(int32_t spread);

// font_add: a font from the file (the save area first, else the bundle) appended as "__newfont<i>";
// its index, or -1 when it could not be loaded. `first` is clamped to >= 0, `last` to <= 255.
int32_t Font_Add(const char* fileName, bool bold, bool italic, int32_t first, int32_t last, float size);

// ---- SDF shaders.

// Looks "__qx_sdf_shader", "__qx_sdf_effect_shader" and "__qx_sdf_blur_shader" up in the game's shader
// table (after the shaders loaded); the missing ones are simply not used.
void Font_CreateSDFShaders();
// What the SDF switch needs of the game's shaders, which live above the fonts: the three SDF shaders
// found by name, whether the game set a shader of its own, an asset's uniform indices and base-texture
// stage, and where shader changes and uniform values go (the renderer's shader selection, null asking
// for the default programs, and uniform setter, which a test replaces with a recording). Installed by
// Shader_InstallDrawingCalls through Font_InstallShaderCalls. With a null entry the fonts do as a
// runner without game shaders: SDF fonts draw without their shaders.
struct FontShaderCalls {
    void (*select)(ShaderAsset* asset);
    void (*setUniform)(const char* name, int32_t index, int32_t count, const float* values);
    // The index of the first shader called name, -1 when none.
    int32_t (*find)(const char* name);
    // The shader at index while it is still called name (a table read again since may hold another
    // game's shader there), else null.
    ShaderAsset* (*getNamed)(int32_t index, const char* name);
    // Whether the game set a shader of its own for drawing.
    bool (*userShaderSet)();
    int32_t (*uniformIndex)(const ShaderAsset* asset, const char* name);
    // The texture stage of the asset's base texture, -1 without one.
    int32_t (*baseTextureStage)(const ShaderAsset* asset);
};
extern FontShaderCalls g_FontShaderCalls;
// The runtime's calls: they become the table and what Font_ResetShaderCalls puts back.
void Font_InstallShaderCalls(const FontShaderCalls& calls);
// Puts the installed calls back (after a test replaced entries).
void Font_ResetShaderCalls();

// True when no user shader is set, the font draws SDF glyphs, and the effects (fx, else the font's own)
// are enabled with a drop shadow.
bool Font_NeedsShadowPass(const CFontMV* font, const FontEffects* fx);
// Before one pass of an SDF font: sets the font library's spread to the font's (a refusal prints
// "Could not set spread value of %d for SDF rendering of font %s\n"), and, without a user shader,
// makes the plain, effect or (shadow pass) blur shader current with its uniforms and linear filtering
// on the base-texture stage. Nothing when the font has no texture.
void Font_SetSDFShader(CFontMV* font, bool shadowPass, const FontEffects* fx);
// After the pass: the saved filtering and the default programs come back. Nothing when no SDF shader
// is active.
void Font_ResetSDFShader();
// The SDF shader in use: -1 none, 0 plain, 1 effects, 2 blur.
int32_t Font_ActiveSDFShader();

// ---- Effects records and structs.

// Reads every key of the record that the struct holds (a colour from its "...Color" spelling when
// the "...Colour" one is absent), clamped to its range; missing keys keep their values.
void FontEffects_Read(FontEffects* fx, QxObjectBase* object);
// Makes result a new struct of the 18 keys in record order (flags as booleans, colours as their
// unsigned value, the rest as reals).
void FontEffects_MakeStruct(const FontEffects& fx, RValue* result);
