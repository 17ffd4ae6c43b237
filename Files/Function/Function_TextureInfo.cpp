#include "Files/Function/Function_TextureInfo.h"

#include <cmath>
#include <iterator>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Base/Console.h"
#include "Files/Base/NumberCast.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Error.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

constexpr double kWholePage[8] = {0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0};
constexpr int32_t kSpreadMin = 2;
constexpr int32_t kSpreadMax = 32;

void SetPointer(RValue& result, const void* pointer) {
    RValue_Free(&result);
    result.ptr = const_cast<void*>(pointer);
    result.flags = 0;
    result.kind = VALUE_PTR;
}

CInstance* SelfInstance(CInstance* self) {
    const QxObjectBase* object = self;
    return object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

CSprite* ReadSprite(const RValue* args) {
    const int32_t index = QxGetRefBounded(args, 0, REFTYPE_SPRITE, g_Sprites.count,
                                          reinterpret_cast<void* const*>(g_Sprites.items), false, false);
    return Sprite_Get(index);
}

// The font argument, checked against the count without a slot check, then for existence.
CFontMV* ReadFont(const RValue* args) {
    const int32_t index = QxGetRefBounded(args, 0, REFTYPE_FONT, Font_Count(), nullptr, false, false);
    return Font_Exists(index) ? Font_Get(index) : nullptr;
}

const uint8_t* FrameEntry(const CSprite* sprite, int32_t frame) {
    if (sprite->m_ppFrames == nullptr || sprite->m_frameCount <= 0) return nullptr;
    return sprite->m_ppFrames[frame];
}

// subimg as the uv and texture forms take it: negative from an instance is its frame, rounded down.
int32_t ReadFrame(const RValue* args, CInstance* self) {
    int32_t frame = QxGetInt32(args, 1);
    CInstance* instance = SelfInstance(self);
    if (frame < 0 && instance != nullptr) frame = Double_TruncToInt32(std::floor(instance->GetImageIndex()));
    return frame;
}

int32_t WrapFrame(int32_t frame, int32_t count) {
    if (count <= 0) return 0;
    int32_t wrapped = frame % count;
    return wrapped < 0 ? wrapped + count : wrapped;
}

void SetUvs(RValue& result, const uint8_t* entry) {
    double uvs[8];
    if (entry == nullptr || !TextureInfo_EntryUvs(entry, uvs))
        return RValue_MakeArrayOfReals(&result, 8, kWholePage);
    RValue_MakeArrayOfReals(&result, 8, uvs);
}

} // namespace

bool TextureInfo_EntryUvs(const uint8_t* entry, double out[8]) {
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(entry);
    const TextureEntry* texture = GR_Texture_GetEntry(f.texture);
    if (texture == nullptr || texture->textureWidth <= 0 || texture->textureHeight <= 0) return false;
    const float invW = 1.0f / float(texture->textureWidth), invH = 1.0f / float(texture->textureHeight);
    out[0] = double(float(f.x) * invW);
    out[1] = double(float(f.y) * invH);
    out[2] = double(float(f.x + f.w) * invW);
    out[3] = double(float(f.y + f.h) * invH);
    out[4] = double(f.xOffset);
    out[5] = double(f.yOffset);
    out[6] = f.originalWidth != 0 ? double(f.cropWidth) / f.originalWidth : 0.0;
    out[7] = f.originalHeight != 0 ? double(f.cropHeight) / f.originalHeight : 0.0;
    return true;
}

void F_SpriteGetTexture(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    RValue_SetReal(&result, -1.0);
    const CSprite* sprite = ReadSprite(a);
    if (sprite == nullptr) return QxError("Trying to get texture from non-existing sprite.");
    if (sprite->m_kind == SPRITE_KIND_VECTOR || sprite->m_kind == SPRITE_KIND_VECTOR_SHAPE)
        return QxError("sprite_get_texture: not supported for vector sprites");
    if (sprite->m_kind == SPRITE_KIND_SKELETON)
        return QxError("sprite_get_texture: not supported for skeleton based sprites");
    const int64_t texture = sprite->GetTPE(ReadFrame(a, self));
    if (sprite->m_ppFrames != nullptr && texture != -1)
        return SetPointer(result, reinterpret_cast<void*>(texture));
    RValue_SetReal(&result, double(texture));
}

void F_SpriteGetUvs(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const CSprite* sprite = ReadSprite(a);
    const int32_t frame = ReadFrame(a, self);
    if (sprite == nullptr) return QxError("Trying to get texture from non-existing sprite.");
    if (sprite->m_kind != SPRITE_KIND_BITMAP)
        return QxError("sprite_get_uvs: not supported for vector sprites");
    SetUvs(result, FrameEntry(sprite, WrapFrame(frame, sprite->m_frameCount)));
}

void F_FontGetTexture(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, -1.0);
    const CFontMV* font = ReadFont(padded.Get());
    if (font == nullptr) return QxError("trying to get texture from non-existing font");
    if (font->pageEntry != nullptr) return SetPointer(result, font->pageEntry);
    RValue_SetReal(&result, double(font->GetTexture()));
}

void F_FontGetUvs(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_MakeArrayOfReals(&result, 4, kWholePage);
    const CFontMV* font = ReadFont(padded.Get());
    if (font == nullptr) return QxError("trying to get texture from non-existing font");
    double uvs[8];
    if (font->pageEntry != nullptr && TextureInfo_EntryUvs(font->pageEntry, uvs))
        RValue_MakeArrayOfReals(&result, 4, uvs);
}

namespace {

// Where a glyph's box starts on the page: its own x and y plus the font entry's.
void GlyphPlace(const CFontMV* font, const FontGlyph* glyph, double* x, double* y) {
    const uint8_t* entry = font->pageEntry;
    const TexturePageEntryFields f =
        entry != nullptr ? GR_Texture_ReadPageEntry(entry) : TexturePageEntryFields{};
    *x = double(glyph->x) + (entry != nullptr ? f.x : 0);
    *y = double(glyph->y) + (entry != nullptr ? f.y : 0);
}

} // namespace

void F_FontCacheGlyph(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    CFontMV* font = ReadFont(a);
    const int32_t code = QxGetInt32(a, 1);
    if (font == nullptr) return QxError("trying to get texture from non-existing font");
    const FontGlyph* glyph = font->GetGlyph(code, true);
    if (glyph == nullptr) return;
    double x = 0.0, y = 0.0;
    GlyphPlace(font, glyph, &x, &y);
    RValue_Free(&result);
    NewStruct(&result);
    AddNumber(&result, "x", x);
    AddNumber(&result, "y", y);
}

namespace {

// A font builtin of the SDF family: the font, or null after "<name>() - font not found".
CFontMV* SDFFont(const char* name, const RValue* args) {
    CFontMV* font = ReadFont(args);
    if (font == nullptr) QxError("%s() - font not found", name);
    return font;
}

} // namespace

void F_FontEnableSDF(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    CFontMV* font = SDFFont("font_enable_sdf", padded.Get());
    if (font == nullptr) return;
    const bool on = QxGetBool(padded.Get(), 1);
    if (!font->IsFreeTypeFont())
        return QxError("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for "
                       "freetype fonts added using font_add()");
    font->EnableSDF(on);
}

void F_FontGetSDFEnabled(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, 0.0);
    const CFontMV* font = SDFFont("font_get_sdf_enabled", padded.Get());
    if (font != nullptr) RValue_SetReal(&result, font->IsSDF() ? 1.0 : 0.0);
}

void F_FontSDFSpread(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    CFontMV* font = SDFFont("font_sdf_spread", padded.Get());
    if (font == nullptr) return;
    const int32_t spread = QxGetInt32(padded.Get(), 1);
    if (!font->IsFreeTypeFont())
        return QxError(
            "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using "
            "font_add()");
    if (spread < kSpreadMin || spread > kSpreadMax) {
        g_MainConsole->Output(
            "font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
            spread, kSpreadMin, kSpreadMax);
        return;
    }
    font->SetSDFSpread(spread);
}

void F_FontGetSDFSpread(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, 0.0);
    const CFontMV* font = SDFFont("font_get_sdf_spread", padded.Get());
    if (font != nullptr) RValue_SetReal(&result, double(font->GetSDFSpread()));
}

void F_FontEnableEffects(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const int32_t index = QxGetInt32(a, 0);
    CFontMV* font = Font_Exists(index) ? Font_Get(index) : nullptr;
    if (font == nullptr) return QxError("font_enable_effects() - font not found");
    font->effects.effectsEnabled = QxGetBool(a, 1) ? 1 : 0;
    if (argc > 2 && RValue_Kind(&args[2]) == VALUE_OBJECT) {
        QxObjectBase* params = QxGetStruct(args, 2);
        if (params != nullptr) font->EnableEffects(params);
    }
}

void F_TextureGetWidth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, double(GR_Texture_GetWidth(int64_t(QxGetPtrOrInt(padded.Get(), 0)))));
}

void F_TextureGetHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, double(GR_Texture_GetHeight(int64_t(QxGetPtrOrInt(padded.Get(), 0)))));
}

void F_TexturePreload(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const int32_t index = GR_Texture_IndexOfValue(int64_t(QxGetPtrOrInt(padded.Get(), 0)));
    if (index >= 0) GR_Texture_Preload(index);
}

void F_TextureSetPriority(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const int32_t index = GR_Texture_IndexOfValue(int64_t(QxGetPtrOrInt(padded.Get(), 0)));
    const int32_t priority = QxGetInt32(padded.Get(), 1);
    if (index >= 0) GR_Texture_SetPriority(index, priority);
}

namespace {

CBackground* ReadTileset(const RValue* args) {
    return Background_Get(QxGetRefIndex(args, 0, REFTYPE_TILESET, false));
}

} // namespace

void F_TilesetGetTexture(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, -1.0);
    const CBackground* tileset = ReadTileset(padded.Get());
    if (tileset == nullptr) return QxError("Trying to get texture from non-existing tileset.");
    uint8_t* entry = nullptr;
    int32_t texture = -1;
    tileset->GetTexture(&entry, &texture);
    if (entry != nullptr) return SetPointer(result, entry);
    RValue_SetReal(&result, double(texture));
}

void F_TilesetGetUvs(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const CBackground* tileset = ReadTileset(padded.Get());
    if (tileset == nullptr) return QxError("Trying to get texture from non-existing tileset.");
    uint8_t* entry = nullptr;
    int32_t texture = -1;
    tileset->GetTexture(&entry, &texture);
    SetUvs(result, entry);
}

namespace {

constexpr BuiltinRoutineRow kTextureInfoRows[] = {
    {{"sprite_get_uvs", 2}, F_SpriteGetUvs},
    {{"font_get_uvs", 2}, F_FontGetUvs},
    {{"font_get_info", 1}, nullptr},
    {{"font_cache_glyph", 2}, F_FontCacheGlyph},
    {{"sprite_get_texture", 2}, F_SpriteGetTexture},
    {{"sprite_get_info", 1}, nullptr},
    // The convex hull builtin sits among these; it arrives with the debug references.
    {{"sprite_get_convex_hull", -1}, nullptr},
    {{"font_get_texture", 1}, F_FontGetTexture},
    {{"font_enable_sdf", 2}, F_FontEnableSDF},
    {{"font_get_sdf_enabled", 1}, F_FontGetSDFEnabled},
    {{"font_sdf_spread", 2}, F_FontSDFSpread},
    {{"font_get_sdf_spread", 1}, F_FontGetSDFSpread},
    {{"font_enable_effects", 2}, F_FontEnableEffects},
    {{"texture_get_width", 1}, F_TextureGetWidth},
    {{"texture_get_height", 1}, F_TextureGetHeight},
    {{"texture_preload", 1}, F_TexturePreload},
    {{"texture_set_priority", 2}, F_TextureSetPriority},
};
static_assert(std::size(kTextureInfoRows) == 17, "the group holds 17 places");

} // namespace

void Function_TextureInfo_Register() {
    Function_AddRoutineRows(kTextureInfoRows);
}
