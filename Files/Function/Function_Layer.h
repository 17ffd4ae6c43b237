// The layer builtin family: the builtins that work on layers as a whole (finding, creating and
// destroying layers, their depth, visibility, offsets, speeds, scripts and shader, the instances on
// them, listing layers and elements, moving elements, the target room and the forced draw depth),
// registered together with the element, tile-map, tile, sequence-element and text-element builtins
// and the tile-set queries of the same family.
//
// Every layer builtin acts on Layer_GetTargetRoom and reads its layer argument with
// Layer_FromArgument (Files/Room/Room_LayerOps.h). Each sets its default result, then checks its
// argument count (a script error with its own text; when the error is ignored it returns with the
// default), then finds its room and layer; a missing layer leaves the default and, for some, writes
// a line on the main console. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// The family's size: the builtins whose subsystem has not arrived yet hold their places, raising
// "<name> :: not available yet" until their owners replace them, so no index ever moves.
constexpr int32_t kLayerBuiltinCount = 226;

// Registers the family's 226 builtins in their fixed order.
void Function_Layer_Register();

#define LAYER_BUILTIN(Name)                                                                                  \
    void Name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
LAYER_BUILTIN(F_LayerGetId);
LAYER_BUILTIN(F_LayerGetIdAtDepth);
LAYER_BUILTIN(F_LayerGetDepth);
LAYER_BUILTIN(F_LayerCreate);
LAYER_BUILTIN(F_LayerDestroy);
LAYER_BUILTIN(F_LayerDestroyInstances);
LAYER_BUILTIN(F_LayerAddInstance);
LAYER_BUILTIN(F_LayerHasInstance);
LAYER_BUILTIN(F_LayerSetVisible);
LAYER_BUILTIN(F_LayerGetVisible);
LAYER_BUILTIN(F_LayerExists);
LAYER_BUILTIN(F_LayerX);
LAYER_BUILTIN(F_LayerY);
LAYER_BUILTIN(F_LayerGetX);
LAYER_BUILTIN(F_LayerGetY);
LAYER_BUILTIN(F_LayerHSpeed);
LAYER_BUILTIN(F_LayerVSpeed);
LAYER_BUILTIN(F_LayerGetHSpeed);
LAYER_BUILTIN(F_LayerGetVSpeed);
LAYER_BUILTIN(F_LayerGetFlexpanelNode);
LAYER_BUILTIN(F_LayerScriptBegin);
LAYER_BUILTIN(F_LayerScriptEnd);
LAYER_BUILTIN(F_LayerShader);
LAYER_BUILTIN(F_LayerGetScriptBegin);
LAYER_BUILTIN(F_LayerGetScriptEnd);
LAYER_BUILTIN(F_LayerGetShader);
LAYER_BUILTIN(F_LayerSetTargetRoom);
LAYER_BUILTIN(F_LayerGetTargetRoom);
LAYER_BUILTIN(F_LayerResetTargetRoom);
LAYER_BUILTIN(F_LayerGetAll);
LAYER_BUILTIN(F_LayerGetAllElements);
LAYER_BUILTIN(F_LayerGetName);
LAYER_BUILTIN(F_LayerDepth);
LAYER_BUILTIN(F_LayerGetElementLayer);
LAYER_BUILTIN(F_LayerGetElementType);
LAYER_BUILTIN(F_LayerElementMove);
LAYER_BUILTIN(F_LayerForceDrawDepth);
LAYER_BUILTIN(F_LayerIsDrawDepthForced);
LAYER_BUILTIN(F_LayerGetForcedDepth);
LAYER_BUILTIN(F_LayerGetType);
LAYER_BUILTIN(F_InstanceActivateLayer);
LAYER_BUILTIN(F_InstanceDeactivateLayer);
#undef LAYER_BUILTIN
