// What the font files share among themselves: the loader's access to the table, and the passes of a
// text drawing.
#pragma once

#include <cstdint>

#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"

class CFontMV;

// Empties the table and gives it `count` empty slots (count and capacity both `count`).
void Font_TableSetSize(int32_t count);
// Puts font into slot index (destroying what it held) with a copy of name as its table name; the
// font is destroyed when index is outside the table.
void Font_TableStore(int32_t index, CFontMV* font, const char* name);

// The passes of one text drawing: when the font needs a shadow pass, pass(true, dx, dy) with the
// effects' drop-shadow offset first, then pass(false, 0, 0); an SDF font switches its shaders on before
// and off after each.

template <typename F> void Font_DrawPasses(CFontMV* font, const FontEffects* fx, F pass) {
    const FontEffects& e = fx != nullptr ? *fx : font->effects;
    const bool sdf = font->sdfEnabled != 0;
    if (Font_NeedsShadowPass(font, fx)) {
        if (sdf) Font_SetSDFShader(font, true, fx);
        pass(true, e.dropShadowOffsetX, e.dropShadowOffsetY);
        if (sdf) Font_ResetSDFShader();
    }
    if (sdf) Font_SetSDFShader(font, false, fx);
    pass(false, 0.0f, 0.0f);
    if (sdf) Font_ResetSDFShader();
}
