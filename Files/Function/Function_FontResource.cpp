#include "Files/Function/Function_FontResource.h"

#include "Files/Code/Code_Main.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"

namespace font_resource {

// Font argument i bounded by the table's size, without a slot test: -1 after a refused check.
int32_t BoundedFont(const RValue* args, int32_t i) {
    // An index inside the table can still name an empty slot, so callers follow up with a null
    // test on Font_Get or with Font_Exists.
    return QxGetRefBounded(args, i, REFTYPE_FONT, Font_Count(), nullptr, false, false);
}

// A query of a bounded font whose result is `missing` when there is no font.
template <class Query> void FontQuery(RValue& result, const RValue* args, double missing, Query query) {
    // The query runs only on a font that was found, so the lambdas can take a reference and need
    // no null test. The cast to double lets them return whichever number type suits them.
    const CFontMV* font = Font_Get(BoundedFont(args, 0));
    RValue_SetReal(&result, font != nullptr ? double(query(*font)) : missing);
}

// An index of -1 from a failed add is wrapped like any other, so the script still gets a value of
// the font reference type.
void SetFontRef(RValue& result, int32_t index) {
    RValue_SetRef(&result, REFTYPE_FONT, index);
}

// The shared start of font_add_sprite and its map form: false, the error raised, without the sprite.
bool SpriteForFont(const RValue* args, int32_t i, int32_t* sprite) {
    *sprite = QxGetInt32(args, i);
    if (Sprite_Exists(*sprite)) return true;
    // The error call may return, so false tells the caller to stop; the caller then leaves without
    // writing a result.
    QxError("Trying to create font from non-existing sprite.");
    return false;
}

// The shared start of the two replacers: the font and sprite read and checked; false (result 0) when
// the sprite is missing.
bool ReplaceTargets(RValue& result, const RValue* args, int32_t* font, int32_t* sprite) {
    // Set before any check, so a caller that stops on false already has its 0 in place.
    RValue_SetReal(&result, 0.0);
    *font = BoundedFont(args, 0);
    *sprite = QxGetInt32(args, 1);
    // Should the report return, an empty slot inside the table is filled by the new font.
    if (!Font_Exists(*font)) QxError("Trying to replace non-existing font.");
    // Only the sprite decides the return value: a missing font is reported above, yet the
    // replacement goes on if the sprite exists.
    if (Sprite_Exists(*sprite)) return true;
    QxError("Trying to replace font from non-existing sprite.");
    return false;
}

} // namespace font_resource

void F_FontExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The last argument selects the quiet lookup, so a bad reference answers 0; F_FontGetName
    // passes false there.
    RValue_SetReal(&result, Font_Exists(QxGetRefIndex(args, 0, REFTYPE_FONT, true)) ? 1.0 : 0.0);
}

void F_FontGetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxCreateString(&result, Font_GetName(QxGetRefIndex(args, 0, REFTYPE_FONT, false)));
}

void F_FontGetFontName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFontMV* font = Font_Get(font_resource::BoundedFont(args, 0));
    // Tests the font itself because FontQuery can only deliver numbers.
    QxCreateString(&result, font != nullptr ? font->GetFontName() : "");
}

void F_FontGetSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The 0.0 is the answer for a missing font, the same number that the bold and italic queries
    // use for "no".
    font_resource::FontQuery(result, args, 0.0, [](const CFontMV& f) { return f.GetSize(); });
}

void F_FontGetBold(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    font_resource::FontQuery(result, args, 0.0, [](const CFontMV& f) { return f.IsBold() ? 1 : 0; });
}

void F_FontGetItalic(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    font_resource::FontQuery(result, args, 0.0, [](const CFontMV& f) { return f.IsItalic() ? 1 : 0; });
}

void F_FontGetFirst(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // A missing font gives -1 here and in F_FontGetLast, because 0 could be a real character code.
    font_resource::FontQuery(result, args, -1.0, [](const CFontMV& f) { return f.GetFirst(); });
}

void F_FontGetLast(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    font_resource::FontQuery(result, args, -1.0, [](const CFontMV& f) { return f.GetLast(); });
}

void F_FontAddEnableAA(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Has to be set before font_add to affect that font; no result is written.
    g_FontAddEnableAA = QxGetBool(args, 0);
}

void F_FontAddGetEnableAA(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, g_FontAddEnableAA ? 1.0 : 0.0);
}

void F_FontAdd(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = QxGetString(args, 0);
    const float size = QxGetFloat(args, 1);
    const bool bold = QxGetBool(args, 2), italic = QxGetBool(args, 3);
    const int32_t first = QxGetInt32(args, 4), last = QxGetInt32(args, 5);
    // The script gives the size second, while Font_Add takes it last; first and last are the ends
    // of the character range.
    font_resource::SetFontRef(result, Font_Add(name, bold, italic, first, last, size));
}

void F_FontAddSprite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t sprite = -1;
    // Stops before the other arguments are read, leaving the result as it came in.
    if (!font_resource::SpriteForFont(args, 0, &sprite)) return;
    const int32_t first = QxGetInt32(args, 1);
    const bool proportional = QxGetBool(args, 2);
    const int32_t separation = QxGetInt32(args, 3);
    font_resource::SetFontRef(result, Font_AddSprite(sprite, first, proportional, separation));
}

void F_FontAddSpriteExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t sprite = -1;
    if (!font_resource::SpriteForFont(args, 0, &sprite)) return;
    // The character map takes the place of the first character in F_FontAddSprite; the arguments
    // after it keep their positions.
    const char* map = QxGetString(args, 1);
    const bool proportional = QxGetBool(args, 2);
    const int32_t separation = QxGetInt32(args, 3);
    font_resource::SetFontRef(result, Font_AddSpriteExt(sprite, map, proportional, separation));
}

void F_FontReplaceSprite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t font = -1, sprite = -1;
    // Fills both indices and presets the result to 0. The font occupies argument 0 and the sprite
    // argument 1, so the remaining arguments sit one place later than in F_FontAddSprite.
    if (!font_resource::ReplaceTargets(result, args, &font, &sprite)) return;
    const int32_t first = QxGetInt32(args, 2);
    const bool proportional = QxGetBool(args, 3);
    const int32_t separation = QxGetInt32(args, 4);
    RValue_SetReal(&result, Font_ReplaceSprite(font, sprite, first, proportional, separation) ? 1.0 : 0.0);
}

void F_FontReplaceSpriteExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t font = -1, sprite = -1;
    if (!font_resource::ReplaceTargets(result, args, &font, &sprite)) return;
    const char* map = QxGetString(args, 2);
    const bool proportional = QxGetBool(args, 3);
    const int32_t separation = QxGetInt32(args, 4);
    // Overwrites the preset 0 with 1 only when the replacement succeeded.
    RValue_SetReal(&result, Font_ReplaceSpriteExt(font, sprite, map, proportional, separation) ? 1.0 : 0.0);
}

void F_FontDelete(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Preset so that the missing-font exit below still answers 0 if the error call returns.
    RValue_SetReal(&result, 0.0);
    const int32_t font = font_resource::BoundedFont(args, 0);
    if (!Font_Exists(font)) return QxError("Trying to delete non-existing font.");
    // Reached only for an existing font, so a 0 from here means that Font_Delete itself reported
    // failure.
    RValue_SetReal(&result, Font_Delete(font) ? 1.0 : 0.0);
}
