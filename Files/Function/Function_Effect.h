// Effect builtins and layer effects: effect objects (EffectInstance, object kind 22) made by type name,
// their parameters and single-layer flag read and written, and a room layer's effect attached, read
// back, cleared and switched on or off. Layers are found in the room the layer builtins act on
// (Layer_GetTargetRoom) by Layer_FromArgument; a layer that is not there makes the builtin do
// nothing more, without a message. Argument errors are raised through QxError; when one is ignored
// the builtin returns with its default result. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

#define EFFECT_BUILTIN(Name)                                                                                 \
    void Name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
EFFECT_BUILTIN(F_FxCreate);
EFFECT_BUILTIN(F_FxGetName);
EFFECT_BUILTIN(F_FxGetParameterNames);
EFFECT_BUILTIN(F_FxGetParameter);
EFFECT_BUILTIN(F_FxGetParameters);
EFFECT_BUILTIN(F_FxGetSingleLayer);
EFFECT_BUILTIN(F_FxSetParameter);
EFFECT_BUILTIN(F_FxSetParameters);
EFFECT_BUILTIN(F_FxSetSingleLayer);
EFFECT_BUILTIN(F_LayerSetFx);
EFFECT_BUILTIN(F_LayerGetFx);
EFFECT_BUILTIN(F_LayerClearFx);
EFFECT_BUILTIN(F_LayerEnableFx);
EFFECT_BUILTIN(F_LayerFxIsEnabled);
#undef EFFECT_BUILTIN
