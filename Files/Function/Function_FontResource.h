// The font resource builtins: scripts query fonts (existence, asset and face names, size, style and
// character range), switch antialiasing for fonts loaded from files, add fonts from font files and
// from sprites (one frame per character), replace a font by one built from a sprite, and delete fonts.
//
// A font argument is a font reference or an index: font_exists takes it quietly, font_get_name
// unbounded, the rest bounded by the font count (an index outside the table raises the invalid
// reference error; an empty slot inside it counts as a missing font). Sprite arguments are plain
// integers. Registered by the Resource family; main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

void F_FontExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// "<undefined>" when missing.
void F_FontGetName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The face name; "" when missing.
void F_FontGetFontName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// 0 when missing.
void F_FontGetSize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontGetBold(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontGetItalic(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// -1 when missing.
void F_FontGetFirst(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontGetLast(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The switch fonts loaded from files read when they are made (on at start): level 3 on, 0 off.
void F_FontAddEnableAA(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontAddGetEnableAA(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (file name, size, bold, italic, first, last): a font reference to the new font, -1 when the file is
// missing or no font (nothing stays in the table).
void F_FontAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (sprite, first character or character map, proportional, separation): a font reference; a missing
// sprite raises "Trying to create font from non-existing sprite." and gives no result.
void F_FontAddSprite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontAddSpriteExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (font, sprite, first character or character map, proportional, separation): 1 when replaced, else
// 0. A missing font raises "Trying to replace non-existing font." (an empty slot inside the table is
// then filled); a missing sprite raises "Trying to replace font from non-existing sprite." and gives 0.
void F_FontReplaceSprite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontReplaceSpriteExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// 1 or 0; a missing font raises "Trying to delete non-existing font." and gives 0.
void F_FontDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
