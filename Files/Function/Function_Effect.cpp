/*
 * Script calls on effects and layer effects run here in one fixed pattern: write the result a
 * failed call should give, check the arguments, find the effect or layer, then hand the work to
 * that object. QxError can return to its caller, so a failed check leaves the function at once and
 * the result written first is what the script gets. The fx_ functions share CheckedEffect for
 * their first argument; the layer_ functions share EffectLayer. Attaching and clearing an effect
 * touch two places, the layer and its room's list of effect layers, which have to stay in step.
 */
#include "Files/Function/Function_Effect.h"

#include <cstdint>

#include "Files/Code/Code_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// The getter and the setter of the single-layer flag both use this one name, so they meet on the
// same effect variable.
constexpr const char* kSingleLayerVariable = "mvAffectsSingleLayerOnly";

// Turns the result into an object value by hand. What the result held is released first, because
// the pointer is then overwritten directly.
void SetEffectObjectResult(RValue& result, QxObjectBase* object) {
    RValue_Destroy(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The effect of argument 0 after the count and kind checks every effect builtin makes in that order;
// null after a raised error. countOk: the count test; the messages name the builtin.
EffectInstance* CheckedEffect(const RValue* args, bool countOk, const char* countMessage,
                              const char* kindMessage) {
    // The count comes first because args[0] may not exist when the script passed nothing.
    if (!countOk) {
        QxError("%s", countMessage);
        return nullptr;
    }
    if (!Effect_IsInstanceValue(&args[0])) {
        QxError("%s", kindMessage);
        return nullptr;
    }
    // The cast relies on the kind check above; an object of another kind must not get this far.
    return static_cast<EffectInstance*>(args[0].pObj);
}

// The layer of argument 0 in the room layer builtins act on, with that room; null when not there.
CLayer* EffectLayer(const RValue* args, CRoom** room) {
    *room = Layer_GetTargetRoom();
    // Layer_FromArgument is not called without a room. Callers test only the layer: when it is not
    // null, the room is not null either.
    return *room != nullptr ? Layer_FromArgument(*room, args, 0) : nullptr;
}

} // namespace

// The -1 remains when the count is wrong and also when CreateEffect gives null for the type name;
// the second case raises no message here.
void F_FxCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 1) {
        QxError("fx_create() - wrong number of arguments");
        return;
    }
    if (EffectInstance* effect = g_EffectsManager.CreateEffect(QxGetString(args, 0)))
        SetEffectObjectResult(result, effect);
}

void F_FxGetName(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const EffectInstance* effect = CheckedEffect(args, argc == 1, "fx_get_name() - wrong number of arguments",
                                                 "fx_get_name() - parameter should be an FX object");
    if (effect == nullptr) return;
    const EffectDefinition* definition = effect->m_pDefinition;
    // An effect without a definition or without a name gives an empty string, so -1 is left to
    // failed argument checks.
    QxCreateString(&result, definition != nullptr && definition->name != nullptr ? definition->name : "");
}

void F_FxGetParameterNames(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    EffectInstance* effect =
        CheckedEffect(args, argc == 1, "fx_get_parameter_names() - wrong number of arguments",
                      "fx_get_parameter_names() - parameter should be an FX object");
    // The result is passed on to be filled by the effect; with a failed check it keeps the -1.
    if (effect != nullptr) effect->GetParameterNames(&result);
}

void F_FxGetParameter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    EffectInstance* effect = CheckedEffect(args, argc == 2, "fx_get_parameter() - wrong number of arguments",
                                           "fx_get_parameter() - first parameter should be an FX object");
    if (effect == nullptr) return;
    // A null from GetParameter leaves the -1 in place, with no error raised here.
    if (const RValue* value = effect->GetParameter(QxGetString(args, 1))) RValue_Assign(&result, value);
}

void F_FxGetParameters(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    EffectInstance* effect = CheckedEffect(args, argc == 1, "fx_get_parameters() - wrong number of arguments",
                                           "fx_get_parameters() - parameter should be an FX object");
    if (effect == nullptr) return;
    if (QxObjectBase* parameters = effect->GetParameters()) SetEffectObjectResult(result, parameters);
}

void F_FxGetSingleLayer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Unlike its neighbours this one starts from 0, so a failed check reads as "not limited to one
    // layer".
    RValue_SetReal(&result, 0.0);
    EffectInstance* effect =
        CheckedEffect(args, argc == 1, "fx_get_single_layer() - wrong number of arguments",
                      "fx_get_single_layer() - parameter should be an FX object");
    if (effect == nullptr) return;
    const RValue* flag = effect->GetSingleLayer(kSingleLayerVariable);
    // A flag that is null also answers 0. The result is a real, 1.0 or 0.0, not a boolean value.
    if (flag != nullptr && QxGetBool(flag, 0)) RValue_SetReal(&result, 1.0);
}

// Needs the effect, a name and at least one value. The result is -1 after a successful set too, so
// a script cannot use it to tell success from failure.
void F_FxSetParameter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    EffectInstance* effect = CheckedEffect(args, argc > 2, "fx_set_parameter() - wrong number of arguments",
                                           "fx_set_parameter() - first parameter should be an FX object");
    if (effect == nullptr) return;
    const char* name = QxGetString(args, 1);
    if (argc == 3) {
        // A single value goes in as it is, not as an array of one element.
        effect->SetParameter(name, &args[2]);
        return;
    }
    // Several values make one array; the effect keeps its own copy.
    RValue values;
    // The value is put in a defined state before the release guard takes its address, so the guard
    // has something valid to release at any later exit.
    RValue_SetUndefined(&values);
    RValueRelease release(&values);
    // Zero elements and no data give an empty array for the pushes below to grow.
    RValue_MakeArrayOfReals(&values, 0, nullptr);
    // Starts at 2 to skip the effect and the name: with (effect, name, 0.5, 1, 0), argc is 5 and
    // the array gets 0.5, 1, 0 in that order.
    for (int32_t i = 2; i < argc; ++i) RValue_ArrayPush(&values, &args[i]);
    effect->SetParameter(name, &values);
}

void F_FxSetParameters(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    EffectInstance* effect = CheckedEffect(args, argc == 2, "fx_set_parameters() - wrong number of arguments",
                                           "fx_set_parameters() - first parameter should be an FX object");
    if (effect == nullptr) return;
    // The kind is tested before pObj is read, since the pointer means something only for an object
    // value. What the object contains is not examined here.
    if (RValue_Kind(&args[1]) != VALUE_OBJECT || args[1].pObj == nullptr) {
        QxError("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    effect->SetParameters(args[1].pObj);
}

void F_FxSetSingleLayer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    EffectInstance* effect =
        CheckedEffect(args, argc == 2, "fx_set_single_layer() - wrong number of arguments",
                      "fx_set_single_layer() - first parameter should be an FX object");
    if (effect == nullptr) return;
    // The boolean is reduced to one byte of 0 or 1, and its address is passed with an element
    // count of 1. It is a local, so the pointer holds good only during the call.
    const uint8_t flag = QxGetBool(args, 1) ? 1 : 0;
    effect->SetParameterData(kSingleLayerVariable, EffectParam_Bool, 1, &flag);
}

void F_LayerSetFx(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 2) {
        QxError("layer_set_fx() - wrong number of arguments");
        return;
    }
    // The effect is checked before the layer is looked up, so a wrong second argument raises its
    // error even when the layer is not there.
    if (!Effect_IsInstanceValue(&args[1])) {
        QxError("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    CRoom* room = nullptr;
    CLayer* layer = EffectLayer(args, &room);
    if (layer == nullptr) return;
    layer->SetEffect(&args[1]);
    // The layer's id is also entered in the same room the layer was found in; layer_clear_fx takes
    // both steps back.
    room->AddEffectLayer(layer->m_id);
}

void F_LayerGetFx(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 1) {
        QxError("layer_get_fx() - wrong number of arguments");
        return;
    }
    CRoom* room = nullptr;
    const CLayer* layer = EffectLayer(args, &room);
    // The slot can hold something other than an effect, such as the undefined value layer_clear_fx
    // writes; the script then gets -1.
    if (layer != nullptr && Effect_IsInstanceValue(&layer->m_effect))
        RValue_Assign(&result, &layer->m_effect);
}

void F_LayerClearFx(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 1) {
        QxError("layer_clear_fx() - wrong number of arguments");
        return;
    }
    CRoom* room = nullptr;
    CLayer* layer = EffectLayer(args, &room);
    if (layer == nullptr) return;
    RValue none;
    // Clearing is setting undefined. This goes through SetEffect, like attaching, and does not
    // write m_effect directly.
    RValue_SetUndefined(&none);
    layer->SetEffect(&none);
    room->RemoveEffectLayer(layer->m_id);
}

// Changes only the layer's switches. The attached effect is left alone, and the switch is set
// whether or not the layer has one.
void F_LayerEnableFx(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 2) {
        QxError("layer_enable_fx() - wrong number of arguments");
        return;
    }
    CRoom* room = nullptr;
    CLayer* layer = EffectLayer(args, &room);
    if (layer == nullptr) return;
    // Both flags: the effects step copies the requested one over the applied one each frame, so a
    // switch of the applied flag alone would be undone at the next step.
    const bool enabled = QxGetBool(args, 1);
    layer->m_effectEnabled = enabled;
    layer->m_effectToBeEnabled = enabled;
}

void F_LayerFxIsEnabled(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The default is 1, so a wrong count or a layer that is not there answers "enabled".
    RValue_SetReal(&result, 1.0);
    if (argc != 1) {
        QxError("layer_fx_is_enabled() - wrong number of arguments");
        return;
    }
    CRoom* room = nullptr;
    const CLayer* layer = EffectLayer(args, &room);
    // Reads the applied flag, not the requested one; after layer_enable_fx the two are equal.
    if (layer != nullptr) RValue_SetReal(&result, layer->m_effectEnabled ? 1.0 : 0.0);
}
