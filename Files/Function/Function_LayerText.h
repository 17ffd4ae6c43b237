// The text-element builtins of the layer family (layer_text_*): creating, finding and destroying the
// text elements of a room's layers, and setting and reading their fields. Each acts on the layer
// builtins' target room (Layer_GetTargetRoom) and finds its element by id there; a missing room or
// element, or an element of another kind, leaves the builtin's preset result without an error. Wrong
// argument counts and the missing layer of layer_text_create raise script errors. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

#define LAYER_TEXT_BUILTIN(Name)                                                                             \
    void Name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
LAYER_TEXT_BUILTIN(F_LayerTextGetId);
LAYER_TEXT_BUILTIN(F_LayerTextExists);
LAYER_TEXT_BUILTIN(F_LayerTextCreate);
LAYER_TEXT_BUILTIN(F_LayerTextDestroy);
LAYER_TEXT_BUILTIN(F_LayerTextX);
LAYER_TEXT_BUILTIN(F_LayerTextY);
LAYER_TEXT_BUILTIN(F_LayerTextAngle);
LAYER_TEXT_BUILTIN(F_LayerTextXscale);
LAYER_TEXT_BUILTIN(F_LayerTextYscale);
LAYER_TEXT_BUILTIN(F_LayerTextBlend);
LAYER_TEXT_BUILTIN(F_LayerTextAlpha);
LAYER_TEXT_BUILTIN(F_LayerTextFont);
LAYER_TEXT_BUILTIN(F_LayerTextXorigin);
LAYER_TEXT_BUILTIN(F_LayerTextYorigin);
LAYER_TEXT_BUILTIN(F_LayerTextText);
LAYER_TEXT_BUILTIN(F_LayerTextHalign);
LAYER_TEXT_BUILTIN(F_LayerTextValign);
LAYER_TEXT_BUILTIN(F_LayerTextCharspacing);
LAYER_TEXT_BUILTIN(F_LayerTextLinespacing);
LAYER_TEXT_BUILTIN(F_LayerTextFramew);
LAYER_TEXT_BUILTIN(F_LayerTextFrameh);
LAYER_TEXT_BUILTIN(F_LayerTextWrap);
LAYER_TEXT_BUILTIN(F_LayerTextGetX);
LAYER_TEXT_BUILTIN(F_LayerTextGetY);
LAYER_TEXT_BUILTIN(F_LayerTextGetXscale);
LAYER_TEXT_BUILTIN(F_LayerTextGetYscale);
LAYER_TEXT_BUILTIN(F_LayerTextGetAngle);
LAYER_TEXT_BUILTIN(F_LayerTextGetBlend);
LAYER_TEXT_BUILTIN(F_LayerTextGetAlpha);
LAYER_TEXT_BUILTIN(F_LayerTextGetFont);
LAYER_TEXT_BUILTIN(F_LayerTextGetXorigin);
LAYER_TEXT_BUILTIN(F_LayerTextGetYorigin);
LAYER_TEXT_BUILTIN(F_LayerTextGetText);
LAYER_TEXT_BUILTIN(F_LayerTextGetHalign);
LAYER_TEXT_BUILTIN(F_LayerTextGetValign);
LAYER_TEXT_BUILTIN(F_LayerTextGetCharspacing);
LAYER_TEXT_BUILTIN(F_LayerTextGetLinespacing);
LAYER_TEXT_BUILTIN(F_LayerTextGetFramew);
LAYER_TEXT_BUILTIN(F_LayerTextGetFrameh);
LAYER_TEXT_BUILTIN(F_LayerTextGetWrap);
#undef LAYER_TEXT_BUILTIN
