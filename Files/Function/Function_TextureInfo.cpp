/*
 * Tells scripts where sprites, fonts and tilesets lie on their texture pages, builds the info
 * structs for them, and changes font SDF, effect and texture settings. A builtin resolves its
 * argument to an object or null, then reads the page entry, from which SetUvs, GlyphPlace and the
 * info builders take their numbers. Texture results are either a page entry's address or a plain
 * index, and the builtins that take a texture accept both. Structs are filled from the inside out:
 * a nested value is built locally, added to its parent, and its local reference is then ended.
 */
#include "Files/Function/Function_TextureInfo.h"

#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Base/Console.h"
#include "Files/Base/NumberCast.h"
#include "Files/Base/UTF8.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_SpriteHull.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Instance/Instance.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"

namespace {

// The uv values used when no page entry can be read: left, top, right and bottom spanning the
// whole page, no offset, and crop ratios of 1. F_FontGetUvs takes only the first four.
constexpr double kWholePage[8] = {0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0};
// Both limits are themselves allowed: F_FontSDFSpread accepts 2 and 32 and turns down 1 and 33.
constexpr int32_t kSpreadMin = 2;
constexpr int32_t kSpreadMax = 32;

// The old value is freed first, because overwriting ptr and kind would lose whatever reference it
// held. The cast is needed only because the value's field is not const.
void SetPointer(RValue& result, const void* pointer) {
    RValue_Free(&result);
    result.ptr = const_cast<void*>(pointer);
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// self can be null or an object of another kind, such as a struct. Only the base class's kind
// field is read until the object is known to be an instance.
CInstance* TextureInfoSelfInstance(CInstance* self) {
    const QxObjectBase* object = self;
    return object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// Null when the index names no sprite; each caller decides whether that is an error or a quiet
// return.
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

// Checks that there is a frame table but not that frame is inside it. Callers must pass 0 to
// m_frameCount - 1, which they get from WrapFrame or from a loop over the count.
const uint8_t* FrameEntry(const CSprite* sprite, int32_t frame) {
    if (sprite->m_ppFrames == nullptr || sprite->m_frameCount <= 0) return nullptr;
    return sprite->m_ppFrames[frame];
}

// subimg as the uv and texture forms take it: negative from an instance is its frame, rounded down.
int32_t ReadFrame(const RValue* args, CInstance* self) {
    int32_t frame = QxGetInt32(args, 1);
    CInstance* instance = TextureInfoSelfInstance(self);
    // floor matters for negative image indices: 2.7 gives 2 either way, but -0.5 gives -1, where
    // plain truncation would give 0. Outside an instance a negative subimg is returned unchanged.
    if (frame < 0 && instance != nullptr) frame = Double_TruncToInt32(std::floor(instance->GetImageIndex()));
    return frame;
}

// Brings any frame number into 0 to count - 1. With count 4, frame 9 gives 1; frame -1 has the C++
// remainder -1 and becomes 3, the last frame. The first test also keeps a count of 0 out of the
// division.
int32_t WrapFrame(int32_t frame, int32_t count) {
    if (count <= 0) return 0;
    int32_t wrapped = frame % count;
    return wrapped < 0 ? wrapped + count : wrapped;
}

// Gives the script eight numbers in every case: the entry's own, or the whole page when there is
// no entry or its texture has no known size.
void SetUvs(RValue& result, const uint8_t* entry) {
    double uvs[8];
    if (entry == nullptr || !TextureInfo_EntryUvs(entry, uvs))
        return RValue_MakeArrayOfReals(&result, 8, kWholePage);
    RValue_MakeArrayOfReals(&result, 8, uvs);
}

} // namespace

// Fills left, top, right, bottom, the x and y offsets in pixels, and the two crop ratios. For an
// entry at 256,128 sized 128 by 64 on a 1024 by 512 texture, the edges are 0.25, 0.25, 0.375 and
// 0.375. On false nothing has been written to out, so callers must use a fallback.
bool TextureInfo_EntryUvs(const uint8_t* entry, double out[8]) {
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(entry);
    const TextureEntry* texture = GR_Texture_GetEntry(f.texture);
    if (texture == nullptr || texture->textureWidth <= 0 || texture->textureHeight <= 0) return false;
    // The edges are computed in single precision and widened afterwards, so scripts see values
    // with float rounding. The test above keeps zero sizes out of these divisions.
    const float invW = 1.0f / float(texture->textureWidth), invH = 1.0f / float(texture->textureHeight);
    out[0] = double(float(f.x) * invW);
    out[1] = double(float(f.y) * invH);
    out[2] = double(float(f.x + f.w) * invW);
    out[3] = double(float(f.y + f.h) * invH);
    out[4] = double(f.xOffset);
    out[5] = double(f.yOffset);
    // A crop of 48 in an original width of 64 gives 0.75. An original size of 0 gives 0 instead of
    // a division by zero.
    out[6] = f.originalWidth != 0 ? double(f.cropWidth) / f.originalWidth : 0.0;
    out[7] = f.originalHeight != 0 ? double(f.cropHeight) / f.originalHeight : 0.0;
    return true;
}

// Vector and skeleton sprites are turned away before a frame is looked up, so GetTPE is asked only
// about the remaining kinds. An error leaves the preset -1 as the result.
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
    // With a frame table the value is an address and goes out as a pointer. Without one it is a
    // texture index, and -1 stands for no texture; both go out as plain numbers.
    if (sprite->m_ppFrames != nullptr && texture != -1)
        return SetPointer(result, reinterpret_cast<void*>(texture));
    RValue_SetReal(&result, double(texture));
}

void F_SpriteGetUvs(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const CSprite* sprite = ReadSprite(a);
    // Read before the sprite is tested, so a subimg of the wrong kind is reported even when the
    // sprite does not exist.
    const int32_t frame = ReadFrame(a, self);
    if (sprite == nullptr) return QxError("Trying to get texture from non-existing sprite.");
    // Accepts bitmap sprites only, so skeleton sprites end here too.
    if (sprite->m_kind != SPRITE_KIND_BITMAP)
        return QxError("sprite_get_uvs: not supported for vector sprites");
    SetUvs(result, FrameEntry(sprite, WrapFrame(frame, sprite->m_frameCount)));
}

void F_FontGetTexture(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, -1.0);
    const CFontMV* font = ReadFont(padded.Get());
    if (font == nullptr) return QxError("trying to get texture from non-existing font");
    // The page entry is preferred; a font without one reports its texture as a number.
    // F_FontGetInfo makes the same choice but gives the index in both cases.
    if (font->pageEntry != nullptr) return SetPointer(result, font->pageEntry);
    RValue_SetReal(&result, double(font->GetTexture()));
}

// The four-value form of the uvs. The whole-page values are set first, so they are the answer for
// a font without a page entry and for one whose texture has no known size.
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
    // Glyph positions are relative to the font's area on the page. A glyph at x 10 in a font whose
    // entry starts at x 300 lies at 310; a font without an entry has its glyph positions used as
    // they are.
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
    // No glyph for the code means no error and no struct: the result stays as the caller preset
    // it.
    if (glyph == nullptr) return;
    double x = 0.0, y = 0.0;
    GlyphPlace(font, glyph, &x, &y);
    // Freed before the struct is built, as NewStruct puts a new object in the same value.
    RValue_Free(&result);
    NewStruct(&result);
    AddNumber(&result, "x", x);
    AddNumber(&result, "y", y);
}

namespace {

// A font builtin of the SDF family: the font, or null after "<name>() - font not found".
CFontMV* SDFFont(const char* name, const RValue* args) {
    // The error has been raised by the time null comes back, so callers only have to return. name
    // puts the builtin's own name in the message.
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
    // Checked after both arguments are read, so a missing font or a bad flag is reported ahead of
    // this.
    if (!font->IsFreeTypeFont())
        return QxError("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for "
                       "freetype fonts added using font_add()");
    font->EnableSDF(on);
}

// Unlike the setter it asks nothing about the font's type, so any existing font gives an answer.
// After the error for a missing font the result is 0.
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
    // An out-of-range spread is only a console line and the font keeps its old value, whereas a
    // font of the wrong type is a script error.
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
    // The font is read as a plain integer here and checked with Font_Exists alone, not through
    // ReadFont and its reference check.
    const int32_t index = QxGetInt32(a, 0);
    CFontMV* font = Font_Exists(index) ? Font_Get(index) : nullptr;
    if (font == nullptr) return QxError("font_enable_effects() - font not found");
    // The switch is stored before the optional parameters are looked at, so it takes effect even
    // when no struct is given.
    font->effects.effectsEnabled = QxGetBool(a, 1) ? 1 : 0;
    // The third argument lies beyond the two that padded was asked for, so it is taken from args,
    // and only after argc shows that it is there. A value that is not a struct is ignored.
    if (argc > 2 && RValue_Kind(&args[2]) == VALUE_OBJECT) {
        QxObjectBase* params = QxGetStruct(args, 2);
        if (params != nullptr) font->EnableEffects(params);
    }
}

void F_TextureGetWidth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    // QxGetPtrOrInt takes both forms that the texture getters return, so a script can pass their
    // result straight in.
    RValue_SetReal(&result, double(GR_Texture_GetWidth(int64_t(QxGetPtrOrInt(padded.Get(), 0)))));
}

void F_TextureGetHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, double(GR_Texture_GetHeight(int64_t(QxGetPtrOrInt(padded.Get(), 0)))));
}

void F_TexturePreload(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const int32_t index = GR_Texture_IndexOfValue(int64_t(QxGetPtrOrInt(padded.Get(), 0)));
    // A value that matches no texture gives a negative index and the call quietly does nothing.
    if (index >= 0) GR_Texture_Preload(index);
}

void F_TextureSetPriority(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const int32_t index = GR_Texture_IndexOfValue(int64_t(QxGetPtrOrInt(padded.Get(), 0)));
    // Read even when the texture is unknown, so a bad priority is still reported as an argument
    // error.
    const int32_t priority = QxGetInt32(padded.Get(), 1);
    if (index >= 0) GR_Texture_SetPriority(index, priority);
}

namespace {

void AddBool(RValue* target, const char* name, bool value) {
    target->pObj->AddBool(name, value, PROPERTY_DEFAULT);
}

// A null text becomes an empty string, so the member exists and is a string in either case.
void AddText(RValue* target, const char* name, const char* text) {
    target->pObj->AddString(name, text != nullptr ? text : "", PROPERTY_DEFAULT);
}

// Hands the member the value's reference and ends the local one.
void AddValue(RValue* target, const char* name, RValue* value) {
    target->pObj->AddRValue(name, value, PROPERTY_DEFAULT);
    RValue_Destroy(value);
}

// Writes the name with an undefined value instead of leaving it out, so a script can read the
// member without first testing that it exists. Undefined holds no reference, so there is nothing
// to end afterwards.
void AddUndefined(RValue* target, const char* name) {
    RValue nothing;
    RValue_SetUndefined(&nothing);
    target->pObj->AddRValue(name, &nothing, PROPERTY_DEFAULT);
}

// One glyph of font_get_info: a sprite font's glyph names only its frame.
void AddGlyph(RValue* glyphs, const CFontMV* font, const FontGlyph* glyph) {
    // The member's name is the character itself in UTF-8: code 233 becomes the two bytes C3 A9.
    // UTF-8 needs at most four bytes, and the zeroed buffer of eight leaves a terminator after
    // them.
    char name[8] = {};
    char* out = name;
    Utf8_EncodeChar(&out, glyph->code);
    RValue info;
    NewStruct(&info);
    if (font->IsSpriteFont()) {
        // For a sprite font the frame is kept in w, so that field is written under "char", and
        // none of the page measurements follow.
        AddNumber(&info, "char", glyph->w);
        return AddValue(glyphs, name, &info);
    }
    double x = 0.0, y = 0.0;
    GlyphPlace(font, glyph, &x, &y);
    AddNumber(&info, "char", glyph->code);
    AddNumber(&info, "x", x);
    AddNumber(&info, "y", y);
    AddNumber(&info, "w", glyph->w);
    AddNumber(&info, "h", glyph->h);
    AddNumber(&info, "shift", glyph->shift);
    AddNumber(&info, "offset", glyph->offset);
    AddNumber(&info, "yoffset", glyph->yoffset);
    // Kerning is one flat array of alternating character and amount: the pairs 65 with -1 and 86
    // with -2 become 65, -1, 86, -2. A glyph without pairs gets no "kerning" member at all.
    if (glyph->kerningCount > 0) {
        std::vector<double> pairs;
        for (int32_t k = 0; k < glyph->kerningCount; ++k) {
            pairs.push_back(glyph->Kerning()[k].other);
            pairs.push_back(glyph->Kerning()[k].amount);
        }
        RValue kerning;
        // Made a valid empty value first, because the array call that follows replaces whatever
        // the value holds.
        RValue_SetUndefined(&kerning);
        RValue_MakeArrayOfReals(&kerning, int32_t(pairs.size()), pairs.data());
        AddValue(&info, "kerning", &kerning);
    }
    AddValue(glyphs, name, &info);
}

} // namespace

void F_FontGetInfo(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const CFontMV* font = ReadFont(padded.Get());
    // A missing font is not an error here: the result is left as the caller preset it.
    if (font == nullptr) return;
    RValue_Free(&result);
    NewStruct(&result);
    AddNumber(&result, "ascenderOffset", font->ascenderOffset);
    AddNumber(&result, "ascender", font->ascender);
    AddNumber(&result, "size", font->GetSize());
    RValue sprite;
    // The member is a sprite reference for every font; one that is not made from a sprite carries
    // index -1.
    RValue_SetRef(&sprite, REFTYPE_SPRITE, font->IsSpriteFont() ? font->spriteIndex : -1);
    AddValue(&result, "spriteIndex", &sprite);
    // The index comes from the page entry when the font has one, otherwise from the texture the
    // font holds itself.
    const int32_t texture =
        font->pageEntry != nullptr ? GR_Texture_ReadPageEntry(font->pageEntry).texture : font->ownTexture;
    AddNumber(&result, "texture", texture);
    AddText(&result, "name", font->GetFontName());
    AddBool(&result, "bold", font->IsBold());
    AddBool(&result, "italic", font->IsItalic());
    AddBool(&result, "freetype", font->IsFreeTypeFont());
    AddNumber(&result, "sdfSpread", font->GetSDFSpread());
    AddBool(&result, "sdfEnabled", font->IsSDF());
    AddBool(&result, "effectsEnabled", font->effects.effectsEnabled != 0);
    RValue effects;
    // Set first so that the member has a defined value whatever MakeEffectsStruct does with it.
    RValue_SetUndefined(&effects);
    font->MakeEffectsStruct(&effects);
    AddValue(&result, "effectParams", &effects);
    RValue glyphs;
    NewStruct(&glyphs);
    // Empty slots in the glyph table are skipped, so the struct has names only for glyphs that are
    // there.
    for (int32_t i = 0; i < font->glyphCount; ++i)
        if (font->glyphs[i] != nullptr) AddGlyph(&glyphs, font, font->glyphs[i]);
    AddValue(&result, "glyphs", &glyphs);
}

namespace {

// The fields of each frame's entry, for a bitmap sprite.
void AddFrames(RValue* info, const CSprite* sprite, int32_t count) {
    RValue frames;
    RValue_SetUndefined(&frames);
    RValue_MakeArrayOfReals(&frames, 0, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* entry = FrameEntry(sprite, i);
        // A frame without an entry still gets a struct, filled from default fields, so that
        // position i in the array stays frame i.
        const TexturePageEntryFields f =
            entry != nullptr ? GR_Texture_ReadPageEntry(entry) : TexturePageEntryFields{};
        RValue frame;
        NewStruct(&frame);
        // The names and values are listed side by side so that one loop writes them all. A new
        // field needs only a row here, as long as its value fits int16_t without narrowing.
        const std::pair<const char*, int16_t> fields[] = {
            {"x", f.x},
            {"y", f.y},
            {"w", f.w},
            {"h", f.h},
            {"x_offset", f.xOffset},
            {"y_offset", f.yOffset},
            {"crop_width", f.cropWidth},
            {"crop_height", f.cropHeight},
            {"original_width", f.originalWidth},
            {"original_height", f.originalHeight},
            {"texture", f.texture},
        };
        for (const auto& [name, value] : fields) AddNumber(&frame, name, value);
        RValue_ArrayPush(&frames, &frame);
        RValue_Destroy(&frame);
    }
    AddValue(info, "frames", &frames);
}

// The sequence's frames track as {frame, duration, image_index} structs; undefined without one.
void AddFrameInfo(RValue* info, const CSequence* sequence) {
    const CSequenceSpriteFramesTrack* track = Sequence_GetSpriteFramesTrack(sequence);
    if (track == nullptr) return AddUndefined(info, "frame_info");
    RValue keys;
    RValue_SetUndefined(&keys);
    // A track without keyframes gives this empty array, while a sequence without the track gives
    // undefined; scripts can tell the two apart.
    RValue_MakeArrayOfReals(&keys, 0, nullptr);
    for (int32_t i = 0; i < track->GetKeyframeCount(); ++i) {
        const Keyframe<CSpriteFramesTrackKey*>* key = track->GetKey(i);
        RValue item;
        NewStruct(&item);
        AddNumber(&item, "frame", key->m_frame);
        AddNumber(&item, "duration", key->m_length);
        AddNumber(&item, "image_index", SpriteFramesKey_ImageIndex(key));
        RValue_ArrayPush(&keys, &item);
        RValue_Destroy(&item);
    }
    AddValue(info, "frame_info", &keys);
}

} // namespace

void F_SpriteGetInfo(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const CSprite* sprite = ReadSprite(padded.Get());
    // As in F_FontGetInfo, an unknown sprite raises no error and leaves the result alone.
    if (sprite == nullptr) return;
    RValue_Free(&result);
    NewStruct(&result);
    AddNumber(&result, "width", sprite->m_width);
    AddNumber(&result, "height", sprite->m_height);
    AddNumber(&result, "xoffset", sprite->m_xOrigin);
    AddNumber(&result, "yoffset", sprite->m_yOrigin);
    AddBool(&result, "transparent", sprite->m_transparent);
    AddBool(&result, "smooth", sprite->m_smooth);
    AddBool(&result, "preload", sprite->m_preload);
    AddNumber(&result, "type", sprite->m_kind);
    AddNumber(&result, "bbox_left", sprite->m_bboxLeft);
    AddNumber(&result, "bbox_top", sprite->m_bboxTop);
    AddNumber(&result, "bbox_right", sprite->m_bboxRight);
    AddNumber(&result, "bbox_bottom", sprite->m_bboxBottom);
    AddText(&result, "name", sprite->m_pName);
    const bool bitmap = sprite->m_kind == SPRITE_KIND_BITMAP;
    // A bitmap sprite whose first frame has no entry reports 0 subimages, and AddFrames then gets
    // 0 and makes an empty list. Other kinds report their stored count untested.
    const int32_t frames = bitmap && FrameEntry(sprite, 0) == nullptr ? 0 : sprite->m_frameCount;
    AddNumber(&result, "num_subimages", frames);
    AddNumber(&result, "frame_speed", sprite->GetPlaybackSpeed());
    AddNumber(&result, "frame_type", sprite->GetPlaybackSpeedType());
    // One mask kind feeds two flags: a precise mask sets use_mask, a rotated rectangle sets
    // rotated_bounds, and for other kinds both are false.
    AddBool(&result, "use_mask", sprite->m_maskKind == SPRITE_MASK_PRECISE);
    AddBool(&result, "rotated_bounds", sprite->m_maskKind == SPRITE_MASK_ROTATED_RECTANGLE);
    // The stored count stands in when the sprite has 0 masks at present, so the number can be
    // above 0 even then.
    AddNumber(&result, "num_masks",
              sprite->m_maskCount != 0 ? sprite->m_maskCount : sprite->m_storedMaskCount);
    // Sprites of other kinds get no "frames" member at all, unlike "nineslice" and "frame_info",
    // which are present as undefined when there is nothing to show.
    if (bitmap) AddFrames(&result, sprite, frames);
    if (sprite->m_pNineSlice != nullptr) {
        result.pObj->AddObject("nineslice", sprite->m_pNineSlice, PROPERTY_DEFAULT);
    } else {
        AddUndefined(&result, "nineslice");
    }
    // The sequence's message track is not read from the game data, so a sprite has no messages.
    AddUndefined(&result, "messages");
    if (sprite->m_pSequence != nullptr) {
        AddFrameInfo(&result, sprite->m_pSequence);
    } else {
        AddUndefined(&result, "frame_info");
    }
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
    // GetTexture fills in the entry, the index or neither. An entry goes out as a pointer;
    // otherwise the number is given, which is still -1 if nothing was set.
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
    // Only the entry is used. A tileset that has just a texture index, or nothing, gets the
    // whole-page values from SetUvs.
    SetUvs(result, entry);
}

void F_TilesetGetName(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    QxCreateString(&result, Background_GetName(QxGetInt32(padded.Get(), 0)));
}

namespace tileset_info {

// The tile's animation row up to its first 0 entry; empty when the row starts with 0 or shows only
// the tile itself (such tiles get no key).
std::vector<double> AnimatedFrames(const CBackground& tileset, int32_t tile) {
    // With tile 5, the row 5, 6, 7, 0 gives 5, 6, 7, and the row 5, 5, 5 gives an empty list
    // because nothing changes on screen.
    std::vector<double> frames;
    // Stays true until some other tile is shown. A row that starts with 0 leaves the loop with it
    // still true, and clearing the empty list then changes nothing.
    bool onlyItself = true;
    for (int32_t f = 0; f < tileset.m_tileAnimationLength; ++f) {
        const int32_t shown = tileset.TileAt(tile, f);
        if (shown == 0) break;
        onlyItself = onlyItself && shown == tile;
        frames.push_back(double(shown));
    }
    if (onlyItself) frames.clear();
    return frames;
}

// Adds the value to the struct and then ends the local reference, so the caller must not use value
// afterwards.
void AddMember(RValue* target, const char* name, RValue* value) {
    target->pObj->AddRValue(name, value, PROPERTY_DEFAULT);
    RValue_Free(value);
}

} // namespace tileset_info

void F_TilesetGetInfo(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const CBackground* tileset = Background_Get(QxGetInt32(padded.Get(), 0));
    // An unknown tileset leaves the result untouched and raises no error.
    if (tileset == nullptr) return;
    RValue_Free(&result);
    NewStruct(&result);
    AddNumber(&result, "width", tileset->GetWidth());
    AddNumber(&result, "height", tileset->GetHeight());
    // The page entry's texture wins; the tileset's own index is used only when there is no entry.
    const int32_t texture = tileset->m_pEntry != nullptr ? GR_Texture_ReadPageEntry(tileset->m_pEntry).texture
                                                         : tileset->m_texture;
    AddNumber(&result, "texture", texture);
    AddNumber(&result, "tile_width", tileset->m_tileWidth);
    AddNumber(&result, "tile_height", tileset->m_tileHeight);
    AddNumber(&result, "tile_horizontal_separator", tileset->m_borderX);
    AddNumber(&result, "tile_vertical_separator", tileset->m_borderY);
    AddNumber(&result, "tile_columns", tileset->m_columns);
    AddNumber(&result, "tile_count", tileset->m_tileCount);
    AddNumber(&result, "frame_count", tileset->m_tileAnimationLength);
    // The stored frame time is divided by 1000 to give milliseconds, so 100000 becomes 100.
    // Dividing as double keeps fractions: 16667 gives 16.667.
    AddNumber(&result, "frame_length_ms", double(tileset->m_tileAnimationFrameTime) / 1000.0);
    RValue frames;
    NewStruct(&frames);
    // Each animated tile becomes a member named by its decimal index, such as "12", holding its
    // frame list. Still tiles are skipped, so a script has to test for the name before reading it.
    for (int32_t tile = 0; tile < tileset->m_tileCount; ++tile) {
        const std::vector<double> row = tileset_info::AnimatedFrames(*tileset, tile);
        if (row.empty()) continue;
        RValue list;
        RValue_SetUndefined(&list);
        RValue_MakeArrayOfReals(&list, int32_t(row.size()), row.data());
        tileset_info::AddMember(&frames, std::to_string(tile).c_str(), &list);
    }
    tileset_info::AddMember(&result, "frames", &frames);
}

namespace {

// Ties each script name and its declared argument count to the function that serves it. The hull
// builtin is defined elsewhere but takes its place in this group.
constexpr BuiltinRoutineRow kTextureInfoRows[] = {
    {{"sprite_get_uvs", 2}, F_SpriteGetUvs},
    {{"font_get_uvs", 2}, F_FontGetUvs},
    {{"font_get_info", 1}, F_FontGetInfo},
    {{"font_cache_glyph", 2}, F_FontCacheGlyph},
    {{"sprite_get_texture", 2}, F_SpriteGetTexture},
    {{"sprite_get_info", 1}, F_SpriteGetInfo},
    {{"sprite_get_convex_hull", -1}, F_SpriteGetConvexHull},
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
// Stops the build when a row is added or dropped without this number being changed too, so the
// size of the group cannot shift by accident.
static_assert(std::size(kTextureInfoRows) == 17, "the group holds 17 places");

} // namespace

// Hands the whole table over in one call, so a builtin added to the table needs no further
// registration step here.
void Function_TextureInfo_Register() {
    Function_AddRoutineRows(kTextureInfoRows);
}
