/*
 * Lets game code find, create, change and destroy room layers, and put instances and other
 * elements on them. Most routines write a default result, check the argument count, resolve
 * argument 0 to a layer of the target room, and then act on it through the layer operations of
 * Files/Room. The target room is shared state: one builtin sets it, another resets it, and the
 * lookups ask for it again on each call. Layers of the two UI kinds take a different path for
 * offsets and visibility, through the UI layer that owns them. The table at the end also registers
 * the background, sprite, tile-map, sequence and text builtins, and its order fixes the builtin
 * indices.
 */
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_LayerElements.h"
#include "Files/Function/Function_Tilemap.h"
#include "Files/Function/Function_TextureInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Function/Function_LayerText.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Lists.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformWindow.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"

namespace {

// Instance ids start here; layer_has_instance reads smaller values as object indices.
constexpr int32_t kFirstInstanceId = 100000;
// layer_force_draw_depth keeps the depth inside the drawable range.
constexpr int32_t kForcedDepthLimit = 16000;
// The marks an instance carries while a layer holds it. They are cleared together when an instance
// names a layer that no longer exists, so none is left behind.
constexpr uint32_t kLayerInstanceFlags =
    INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_GUI_LAYER;

// Frees the old value first, because a routine may write its result twice: the default from Start,
// then the real answer.
void LayerSetReal(RValue& result, double value) {
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

// Frees the old value as LayerSetReal does. The index -1 is used throughout as the reference to
// nothing.
void SetRef(RValue& result, int32_t refType, int32_t index) {
    RValue_Free(&result);
    RValue_SetRef(&result, refType, index);
}

// The default result, then the exact argument count: false (reported with the message) when it
// differs.
bool Start(RValue& result, double defaultResult, int32_t argc, int32_t count, const char* message) {
    // The default goes in before the count is checked, so the result is defined even when the call
    // is refused. A layer_x call with one argument reports the message, yields -1 and changes
    // nothing.
    LayerSetReal(result, defaultResult);
    if (argc == count) return true;
    QxError("%s", message);
    return false;
}

// The layer of argument 0 in the target room; null when there is none (silently).
CLayer* LayerArgument(RValue* args) {
    // The room is looked up afresh here, so a change of target room takes effect with the very
    // next builtin.
    return Layer_FromArgument(Layer_GetTargetRoom(), args, 0);
}

// The same, writing the line on the main console when the layer is not found.
CLayer* LayerArgumentOrSay(RValue* args, const char* missing) {
    CLayer* layer = LayerArgument(args);
    if (layer == nullptr) g_MainConsole->Output("%s", missing);
    return layer;
}

// Makes result a new, empty array owned by the current scope; AppendRef adds a reference to it.
void NewArray(RValue& result) {
    Array_SetReals(&result, nullptr, 0);
}

void AppendRef(RValue& array, int32_t refType, int32_t index) {
    RValue ref;
    RValue_SetRef(&ref, refType, index);
    // The current length is the index of the new element, so it lands at the end: an array of two
    // gets its third element at index 2. The value passed in must already be an array, so NewArray
    // has to come first.
    Array_SetElement(&array, &ref, nullptr, Array_GetLength(array.pArray));
}

bool IsUIKind(const CLayer* layer) {
    return layer->m_kind == LayerKind_UIView || layer->m_kind == LayerKind_UIGui;
}

// The cast is valid only after the kind test. Null has two meanings: the element is not an
// instance element, or it is one whose instance has not been bound yet, as happens for rooms that
// are not running. Callers have to skip null or handle it.
CInstance* BoundInstance(const CLayerElement* e) {
    return e->m_type == LayerElementKind_Instance ? static_cast<const CLayerInstanceElement*>(e)->m_pInstance
                                                  : nullptr;
}

// An instance of that id that the game can still reach: id 0 or more, in the instance map.
CInstance* LiveInstance(int32_t id) {
    return id >= 0 ? InstanceIdMap_Find(id) : nullptr;
}

// The area a UI layer is laid out in: the GUI area for a GUI layer, else the first view's size.
tagQxRECT LayoutArea(const CLayer* layer) {
    // The GUI area arrives as four floats, which fill the rectangle's fields in the same order.
    if (layer->m_kind == LayerKind_UIGui) {
        float area[4];
        Display_GetGUIArea(area);
        return tagQxRECT{area[0], area[1], area[2], area[3]};
    }
    return UILayer_GetFirstViewSize();
}

// A setter of one float of the layer; UI-kind layers hand their offsets to the UI layer that owns
// them (nothing when none does).
void SetOffset(RValue& result, int32_t argc, RValue* args, const char* message, float CLayer::*field,
               void (UILayer::*uiSetter)(float)) {
    // The member pointers choose what is set, so one body serves both offsets and both speeds. The
    // result stays -1 even when the value was stored, so it does not tell success from failure.
    if (!Start(result, -1.0, argc, 2, message)) return;
    CLayer* layer = LayerArgument(args);
    if (layer == nullptr) return;
    const float value = QxGetFloat(args, 1);
    // A null uiSetter marks a value that the UI layer does not take over, such as a speed, which
    // is then written to the layer even for a UI kind. With a setter, the value goes to the owning
    // UI layer and this routine leaves the layer's own field alone.
    if (uiSetter != nullptr && IsUIKind(layer)) {
        if (UILayer* ui = UILayer_FindByRoomLayer(layer)) (ui->*uiSetter)(value);
        return;
    }
    layer->*field = value;
}

void GetOffset(RValue& result, int32_t argc, RValue* args, const char* message, float CLayer::*field,
               float (UILayer::*uiGetter)() const) {
    // The mirror of SetOffset, with 0 as the default. A layer that is not found reads as 0, the
    // same as a layer standing at offset 0; layer_exists tells the two apart.
    if (!Start(result, 0.0, argc, 1, message)) return;
    const CLayer* layer = LayerArgument(args);
    if (layer == nullptr) return;
    // A UI-kind layer must be read from where SetOffset wrote. Its own field may differ from the
    // UI layer's value, so it is not used as a fallback: without an owner the result stays 0.
    if (uiGetter != nullptr && IsUIKind(layer)) {
        if (const UILayer* ui = UILayer_FindByRoomLayer(layer))
            LayerSetReal(result, double((ui->*uiGetter)()));
        return;
    }
    LayerSetReal(result, double(layer->*field));
}

void SetScript(RValue& result, int32_t argc, RValue* args, const char* message, bool begin) {
    if (!Start(result, -1.0, argc, 2, message)) return;
    CLayer* layer = LayerArgument(args);
    if (layer == nullptr) return;
    const RValue* value = &args[1];
    // The argument is handed over as it came, whatever its kind; its kind is examined only
    // afterwards, to decide whether the script instance is needed.
    if (begin) {
        layer->SetBeginScript(value);
    } else {
        layer->SetEndScript(value);
    }
    // A script to run needs the instance layer scripts run as.
    const int32_t kind = RValue_Kind(value);
    const bool method = kind == VALUE_OBJECT;
    // An index of 0 or more names a script, and a negative one names none. Passing -1 therefore
    // stores the value but asks for no instance, while script 12 does ask for it. The kind is
    // tested before QxGetReal, so a string or an undefined value is never read as a number here.
    const bool script = kind == VALUE_REF ? RValue_RefIndex(value) >= 0
                                          : (kind == VALUE_REAL || kind == VALUE_INT32 ||
                                             kind == VALUE_INT64 || kind == VALUE_BOOL) &&
                                                QxGetReal(value, 0) >= 0.0;
    // Called for its effect, and its return value is not used: the instance is there before the
    // layer's script first runs.
    if (method || script) Layer_GetScriptInstance();
}

void GetScript(RValue& result, int32_t argc, RValue* args, const char* message, RValue CLayer::*slot) {
    // The default is a script reference to nothing, set before the count check so that a refused
    // call returns it too.
    SetRef(result, REFTYPE_SCRIPT, -1);
    if (argc != 1) {
        QxError("%s", message);
        return;
    }
    const CLayer* layer = LayerArgument(args);
    // Copies the slot as it stands, so a method set on the layer comes back as a method and a
    // plain number as a number.
    if (layer != nullptr) RValue_Assign(&result, &(layer->*slot));
}

// The three element builtins' shared start: the element of argument 0 in the target room (its layer
// in *layer), or null with the builtin's console line.
CLayerElement* ElementArgument(RValue* args, const char* name, CLayer** layer) {
    // Elements are looked up by id in the target room, not in the room being played. Callers get
    // null for a missing room and for an unknown id alike; the console line tells the two apart.
    const int32_t id = QxGetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) {
        g_MainConsole->Output("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElement* element = Layer_FindElementByID(room, id, layer);
    if (element == nullptr) g_MainConsole->Output("%s() - can't find specified element\n", name);
    return element;
}

void ActivateLayer(RValue& result, int32_t argc, RValue* args, const char* message, bool activate) {
    // The result is 0 in each case, and a layer that is not found is passed over without a console
    // line.
    if (!Start(result, 0.0, argc, 1, message)) return;
    CLayer* layer = LayerArgument(args);
    if (layer == nullptr) return;
    if (activate) {
        Layer_ActivateInstances(layer);
    } else {
        Layer_DeactivateInstances(layer);
    }
}

} // namespace

// ---- Finding layers ----

void F_LayerGetId(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The room is tested before the argument count, so without a target room even a wrong count
    // goes unreported and the result is the reference to nothing.
    SetRef(result, REFTYPE_LAYER, -1);
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    if (argc != 1) {
        QxError("layer_get_id() - takes a single argument");
        return;
    }
    // This lookup is by name alone: a number is not taken as a layer id and quietly gives the
    // reference -1.
    if (RValue_Kind(&args[0]) != VALUE_STRING) return;
    if (const CLayer* layer = Layer_FindByName(room, QxGetString(args, 0)))
        SetRef(result, REFTYPE_LAYER, layer->m_id);
}

void F_LayerGetIdAtDepth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) {
        QxError("layer_get_id_at_depth() - takes a single argument");
        return;
    }
    // From here the result is an array. The count check above comes first and returns without
    // writing a result.
    NewArray(result);
    const int32_t depth = QxGetInt32(args, 0);
    if (CRoom* room = Layer_GetTargetRoom()) {
        for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
            if (!layer->m_dynamic && layer->m_depth == depth) AppendRef(result, REFTYPE_LAYER, layer->m_id);
    }
    // The array is never empty: when no layer matches, it holds the single reference -1, so
    // callers should test the first element and not the length. Dynamic layers do not count as
    // matches. With a dynamic and an ordinary layer both at depth 100, asking for 100 gives an
    // array of one.
    if (Array_GetLength(result.pArray) == 0) AppendRef(result, REFTYPE_LAYER, -1);
}

void F_LayerGetDepth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The default -1 is also a possible depth, so a missing layer and a layer at depth -1 give the
    // same number; the console line marks the missing one.
    if (!Start(result, -1.0, argc, 1, "layer_get_depth() - wrong number of arguments")) return;
    if (const CLayer* layer =
            LayerArgumentOrSay(args, "layer_get_depth() - layer not found in current room\n"))
        LayerSetReal(result, double(layer->m_depth));
}

void F_LayerExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, 0.0, argc, 1, "layer_exists() - wrong number of arguments")) return;
    // Uses the silent lookup, since a missing layer is an ordinary answer here and not worth a
    // console line.
    if (LayerArgument(args) != nullptr) LayerSetReal(result, 1.0);
}

void F_LayerGetType(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerSetReal(result, -1.0);
    // Too few arguments give -1 with no error, and extra ones are ignored, unlike the exact count
    // most layer builtins ask for.
    if (argc < 1) return;
    if (const CLayer* layer = LayerArgument(args)) LayerSetReal(result, double(layer->m_kind));
}

void F_LayerGetName(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    const CLayer* layer = LayerArgument(args);
    if (layer == nullptr) return;
    // A layer without a name gives an empty string, while a layer that is not found leaves the
    // real -1, so the kind of the result tells them apart.
    QxSetString(&result, layer->m_pName != nullptr ? layer->m_pName : "");
}

void F_LayerGetAll(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    // Without a target room the result stays the real -1. With one it is an array, which is empty
    // when the room has no layers apart from dynamic ones.
    if (!Start(result, -1.0, argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    NewArray(result);
    for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
        if (!layer->m_dynamic) AppendRef(result, REFTYPE_LAYER, layer->m_id);
}

void F_LayerGetAllElements(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    CLayer* layer = Layer_FromArgument(room, args, 0);
    if (layer == nullptr) {
        g_MainConsole->Output("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    // The ids are collected as reals, so game code gets plain numbers here and not references as
    // in layer_get_all. A double holds each 32-bit id exactly.
    std::vector<double> ids;
    // The count only sizes the buffer. It is kept from going below 0 because a negative number
    // cast to size_t would ask for an enormous reservation.
    ids.reserve(size_t(std::max(layer->m_elementCount, 0)));
    for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
        if (const CInstance* instance = BoundInstance(e)) {
            // Instances already deleted or in the middle of being destroyed are left out, although
            // their elements are still linked. An instance element with no bound instance never
            // gets to this test and is listed.
            if ((instance->m_instanceFlags & (INSTANCE_FLAG_DELETED | INSTANCE_FLAG_BEING_DESTROYED)) != 0)
                continue;
        }
        // The tile map is decoded before its id is handed out, so that game code which goes on to
        // use the id finds the tiles in place.
        if (e->m_type == LayerElementKind_Tilemap)
            Tilemap_EnsureDecoded(static_cast<CLayerTilemapElement*>(e));
        ids.push_back(double(e->m_id));
    }
    Array_SetReals(&result, ids.data(), int32_t(ids.size()));
}

// ---- Creating and destroying ----

void F_LayerCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetRef(result, REFTYPE_LAYER, -1);
    if (argc < 1) {
        QxError("layer_create() - must have at least 1 argument");
        return;
    }
    // Read before the room is looked up, so the depth argument is checked even when there is no
    // room for the layer to join.
    const int32_t depth = QxGetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) {
        // Outside any room the layer joins nothing: it only takes its id.
        SetRef(result, REFTYPE_LAYER, Layer_TakeNextId());
        return;
    }
    if (argc >= 2) {
        const char* name = QxGetString(args, 1);
        // Inserted as a room layer first; only then does its name make it a UI layer.
        CLayer* layer = Layer_Create(room, depth, name, LayerKind_Room);
        // The longer text has to be tested first, because "gui_gui_layer" contains "gui_layer" and
        // would otherwise be taken for the view kind. The match may stand anywhere in the name:
        // "my_gui_layer_2" makes a view layer.
        if (std::strstr(name, "gui_gui_layer") != nullptr) {
            layer->m_kind = LayerKind_UIGui;
        } else if (std::strstr(name, "gui_layer") != nullptr) {
            layer->m_kind = LayerKind_UIView;
        }
        SetRef(result, REFTYPE_LAYER, layer->m_id);
        return;
    }
    // The generated name is built from the id, which exists only once the layer does, so the layer
    // is created without a name and named afterwards.
    CLayer* layer = Layer_Create(room, depth, nullptr, LayerKind_Room);
    // "_layer_" and at most eight hexadecimal digits: 15 characters.
    char name[16];
    // The id is written in hexadecimal: layer 26 becomes "_layer_1a". The cast to unsigned matches
    // %x and keeps the text within eight digits.
    std::snprintf(name, sizeof name, "%s_%x", "_layer", uint32_t(layer->m_id));
    Layer_SetName(layer, name);
    SetRef(result, REFTYPE_LAYER, layer->m_id);
}

void F_LayerDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 1, "layer_destroy() - wrong number of arguments")) return;
    // Works through the id in the target room. The result stays -1 whether or not a layer was
    // deleted.
    if (const CLayer* layer = LayerArgumentOrSay(args, "layer_destroy() - layer not found in current room\n"))
        Layer_Delete(Layer_GetTargetRoom(), layer->m_id);
}

void F_LayerDestroyInstances(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    CLayer* layer = Layer_FromArgument(room, args, 0);
    if (layer == nullptr) {
        g_MainConsole->Output("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // The ids first: a Destroy event may change the list while it is being emptied, so each element
    // is looked up again and visited once.
    const int32_t layerId = layer->m_id;
    // Only instance elements are gathered, so backgrounds, tile maps and the like stay on the
    // layer. The list is fixed before the first removal, so an instance that a Destroy event adds
    // to the layer is not removed by this call.
    std::vector<int32_t> ids;
    for (const CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext)
        if (e->m_type == LayerElementKind_Instance) ids.push_back(e->m_id);
    for (int32_t id : ids) {
        // The layer is found again by id on each turn, since the pointer from the start may no
        // longer be valid after a Destroy event has run.
        CLayer* holder = Layer_FindByID(room, layerId);
        if (holder == nullptr) return; // a Destroy event deleted the layer
        // An element that an earlier Destroy event already removed is not found, and is skipped.
        if (CLayerElement* e = Layer_FindElementOnLayerByID(holder, id))
            Layer_RemoveElement(room, holder, e, true);
    }
}

// ---- Instances ----

void F_LayerAddInstance(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 2, "layer_add_instance() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = Layer_FromArgument(room, args, 0);
    if (layer == nullptr) {
        QxError("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = QxGetInt32(args, 1);
    // Live instances belong to the room being played, so only there can the instance itself be
    // moved. For another room the code below records just its id.
    if (room == CurrentRoom) {
        CInstance* instance = LiveInstance(id);
        if (instance == nullptr) {
            QxError("layer_add_instance() - could not find specified instance");
            return;
        }
        // The instance has to leave its old layer first, or two layers would hold it. This also
        // runs when old and new layer are the same: the instance is taken off and added again.
        if ((instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0) {
            if (CLayer* current = Layer_FindByID(room, instance->m_layerId)) {
                room->RemoveInstanceFromLayer(current, instance);
            } else {
                // The instance names a layer the room does not have, so there is no list to take
                // it from. Its layer id and flags are reset by hand, so that it reaches
                // Layer_AddInstance as an instance on no layer.
                instance->m_layerId = -1;
                instance->m_instanceFlags &= ~kLayerInstanceFlags;
            }
        }
        Layer_AddInstance(room, layer, instance, 0);
        return;
    }
    // Another room: the element waits for the instance, and is bound when that room starts.
    if (CLayerInstanceElement* const* held = room->m_pInstanceElementMap->Find(id)) {
        // The id may already be waiting on another layer of that room. That older entry is removed
        // first, so the instance is not bound to two layers when the room starts.
        CLayer* holder = (*held)->m_pLayer;
        // The holder counts only when its id leads back to this same layer in the target room.
        if (holder != nullptr && Layer_FindByID(room, holder->m_id) == holder)
            room->RemoveInstanceIDFromLayer(holder, id);
    }
    CLayerInstanceElement* element = Layer_AllocInstanceElement();
    // The element carries the instance id and no instance. Both ids are set before linking, so the
    // element is complete when it joins the layer.
    element->m_instanceId = id;
    element->m_id = g_LayerNextElementID++;
    Layer_LinkElement(room, layer, element, false);
}

void F_LayerHasInstance(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Free(&result);
    // This builtin answers with a value of the bool kind, where its neighbours use the reals 1 and
    // 0. False is set first and stands for each early return.
    RValue_SetBool(&result, false);
    if (argc != 2) {
        QxError("layer_has_instance() - wrong number of arguments");
        return;
    }
    const CLayer* layer =
        LayerArgumentOrSay(args, "layer_has_instance() - could not find specified layer in current room\n");
    if (layer == nullptr) return;
    const int32_t value = QxGetInt32(args, 1);
    // The size of the number decides its meaning: 100005 is looked up as an instance id, while 12
    // is compared with object indices.
    if (value >= kFirstInstanceId) {
        const CInstance* instance = LiveInstance(value);
        if (instance == nullptr) {
            g_MainConsole->Output("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // The flag is tested along with the id, because m_layerId is meaningful only while the
        // instance is marked as being on a layer.
        RValue_SetBool(&result, (instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0 &&
                                    instance->m_layerId == layer->m_id);
        return;
    }
    // Walks the layer until one instance matches. Elements that are not instances, and those still
    // waiting for theirs, do not count.
    for (const CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
        const CInstance* instance = BoundInstance(e);
        if (instance == nullptr) continue;
        const CObject* object = Object_Get(instance->m_objectIndex);
        // A child object matches its ancestors: if object 7 descends from object 3, asking for 3
        // finds an instance of 7. The direct comparison comes first and works even when the object
        // itself cannot be found.
        if (instance->m_objectIndex == value || (object != nullptr && object->IsDescendantOf(value))) {
            RValue_SetBool(&result, true);
            return;
        }
    }
}

void F_InstanceActivateLayer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ActivateLayer(result, argc, args, "instance_activate_layer() - wrong number of arguments", true);
}

void F_InstanceDeactivateLayer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ActivateLayer(result, argc, args, "instance_deactivate_layer() - wrong number of arguments", false);
}

// ---- Visibility, offsets, speeds ----

void F_LayerSetVisible(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 2, "layer_set_visible() - wrong number of arguments")) return;
    CLayer* layer =
        LayerArgumentOrSay(args, "layer_set_visible() - could not find specified layer in current room\n");
    if (layer == nullptr) return;
    const bool visible = QxGetBool(args, 1);
    // An ordinary layer just gets its flag changed; its instances stay active while it is hidden.
    // The UI kinds below activate and deactivate theirs as well.
    if (!IsUIKind(layer)) {
        layer->m_visible = visible;
        return;
    }
    // A UI-kind layer shows and hides with the UI layer that owns it; one that none owns stays as it is.
    UILayer* ui = UILayer_FindByRoomLayer(layer);
    if (ui == nullptr) return;
    layer->m_visible = visible;
    if (visible) {
        // The layout is updated before the instances are activated, so they return to a current
        // layout. Hiding needs no layout and only deactivates them.
        ui->UpdateLayout(LayoutArea(layer),
                         layer->m_kind == LayerKind_UIGui ? LayerKind_UIGui : LayerKind_UIView);
        Layer_ActivateInstances(layer);
    } else {
        Layer_DeactivateInstances(layer);
    }
}

void F_LayerGetVisible(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, 0.0, argc, 1, "layer_get_visible() - wrong number of arguments")) return;
    // Reads the layer's own flag for the UI kinds too, since layer_set_visible keeps it in step
    // for an owned layer. A missing layer gives 0, like a hidden one, but with a console line.
    if (const CLayer* layer = LayerArgumentOrSay(
            args, "layer_get_visible() - could not find specified layer in current room\n"))
        LayerSetReal(result, layer->m_visible ? 1.0 : 0.0);
}

void F_LayerX(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetOffset(result, argc, args, "layer_x() - wrong number of arguments", &CLayer::m_xoffset,
              &UILayer::SetX);
}

void F_LayerY(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetOffset(result, argc, args, "layer_y() - wrong number of arguments", &CLayer::m_yoffset,
              &UILayer::SetY);
}

void F_LayerGetX(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetOffset(result, argc, args, "layer_get_x() - wrong number of arguments", &CLayer::m_xoffset,
              &UILayer::GetX);
}

void F_LayerGetY(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetOffset(result, argc, args, "layer_get_y() - wrong number of arguments", &CLayer::m_yoffset,
              &UILayer::GetY);
}

void F_LayerHSpeed(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The null setter keeps the speed on the layer itself, whatever its kind.
    SetOffset(result, argc, args, "layer_hspeed() - wrong number of arguments", &CLayer::m_hspeed, nullptr);
}

void F_LayerVSpeed(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetOffset(result, argc, args, "layer_vspeed() - wrong number of arguments", &CLayer::m_vspeed, nullptr);
}

void F_LayerGetHSpeed(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The null getter matches layer_hspeed: the speed is read from the layer's own field, for the
    // UI kinds too.
    GetOffset(result, argc, args, "layer_get_hspeed() - wrong number of arguments", &CLayer::m_hspeed,
              nullptr);
}

void F_LayerGetVSpeed(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetOffset(result, argc, args, "layer_get_vspeed() - wrong number of arguments", &CLayer::m_vspeed,
              nullptr);
}

void F_LayerGetFlexpanelNode(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    // The count error, once ignored, does not stop it: it goes on with the name it was given.
    if (argc != 1) QxError("layer_get_flexpanel_node() - wrong number of arguments");
    // The layer is looked up by name only, so a number or a reference gives undefined. Testing
    // argc first keeps args[0] from being read when no argument was passed.
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) return;
    const UILayer* ui = UILayer_FindByName(QxGetString(args, 0));
    // A UI layer that is missing and one without a root node both end as null here, and the result
    // stays undefined.
    const YGNodeRef root = ui != nullptr ? ui->GetRootNode() : nullptr;
    if (root != nullptr) SetRef(result, REFTYPE_FLEXPANEL, FlexPanel_GetNodeId(root));
}

// ---- Scripts and shader ----

void F_LayerScriptBegin(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetScript(result, argc, args, "layer_script_begin() - wrong number of arguments", true);
}

void F_LayerScriptEnd(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetScript(result, argc, args, "layer_script_end() - wrong number of arguments", false);
}

void F_LayerShader(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 2, "layer_shader() - wrong number of arguments")) return;
    // The index is stored as given, and layer_get_shader returns it as a shader reference. The
    // result stays -1 in either case.
    if (CLayer* layer = LayerArgument(args)) layer->m_shaderID = QxGetInt32(args, 1);
}

void F_LayerGetScriptBegin(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetScript(result, argc, args, "layer_get_script_begin() - wrong number of arguments",
              &CLayer::m_beginScript);
}

void F_LayerGetScriptEnd(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetScript(result, argc, args, "layer_get_script_end() - wrong number of arguments", &CLayer::m_endScript);
}

void F_LayerGetShader(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The reference -1 stands for a refused call and for a missing layer, and it is also what a
    // layer whose m_shaderID is -1 returns.
    SetRef(result, REFTYPE_SHADER, -1);
    if (argc != 1) {
        QxError("layer_get_shader() - wrong number of arguments");
        return;
    }
    if (const CLayer* layer = LayerArgument(args)) SetRef(result, REFTYPE_SHADER, layer->m_shaderID);
}

// ---- The target room ----

void F_LayerSetTargetRoom(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Any number is kept as it is: the room lookups check it each time it is used.
    if (argc >= 1) g_LayerTargetRoom = QxGetInt32(args, 0);
}

void F_LayerGetTargetRoom(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Reports the stored number itself, which need not name an existing room; after a reset it is
    // -1.
    LayerSetReal(result, double(g_LayerTargetRoom));
}

void F_LayerResetTargetRoom(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    g_LayerTargetRoom = -1;
}

// ---- Draw order ----

void F_LayerDepth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 2, "layer_depth() - wrong number of parameters")) return;
    CLayer* layer = LayerArgumentOrSay(args, "layer_depth() - can't find specified layer\n");
    if (layer == nullptr) return;
    const int32_t depth = QxGetInt32(args, 1);
    // With an unchanged depth nothing at all is done, so an instance on this layer whose own depth
    // was changed separately keeps that depth.
    if (depth == layer->m_depth) return;
    Layer_SetDepth(Layer_GetTargetRoom(), layer, depth, false);
    // The instances go with their layer; the depth pass after the step then finds them in place.
    for (const CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
        CInstance* instance = BoundInstance(e);
        if (instance == nullptr) continue;
        // Setting the depth alone is not enough: the instance is also put on the change list,
        // which the later depth pass works through. Elements without a bound instance have no
        // depth of their own to update.
        instance->m_depth = float(depth);
        DepthChangeList_Add(instance);
    }
}

void F_LayerForceDrawDepth(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 2) {
        QxError("layer_force_draw_depth() - takes two parameters");
        return;
    }
    g_RoomDraw.forceDepth = QxGetBool(args, 0);
    // The depth is clamped, so 20000 becomes 16000 and -20000 becomes -16000. It is stored even
    // when forcing is switched off, and layer_get_forced_depth then still reports it.
    g_RoomDraw.forcedDepth = float(std::clamp(QxGetInt32(args, 1), -kForcedDepthLimit, kForcedDepthLimit));
}

void F_LayerIsDrawDepthForced(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    LayerSetReal(result, g_RoomDraw.forceDepth ? 1.0 : 0.0);
}

void F_LayerGetForcedDepth(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    LayerSetReal(result, double(g_RoomDraw.forcedDepth));
}

// ---- Elements ----

void F_LayerGetElementLayer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
    CLayer* layer = nullptr;
    const CLayerElement* element = ElementArgument(args, "layer_get_element_layer", &layer);
    if (element == nullptr) return;
    // An element can be found and still have no layer set, so this is checked before its id is
    // read. The result is the layer's id as a real, not a layer reference.
    if (element->m_pLayer == nullptr) {
        g_MainConsole->Output("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    LayerSetReal(result, double(element->m_pLayer->m_id));
}

void F_LayerGetElementType(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 1, "layer_get_element_type() - takes a single parameter")) return;
    CLayer* layer = nullptr;
    // The result is the number of the element's LayerElementKind, with -1 for a missing room or
    // element.
    if (const CLayerElement* element = ElementArgument(args, "layer_get_element_type", &layer))
        LayerSetReal(result, double(element->m_type));
}

void F_LayerElementMove(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Start(result, -1.0, argc, 2, "layer_element_move() - takes two parameters")) return;
    CLayer* layer = nullptr;
    CLayerElement* element = ElementArgument(args, "layer_element_move", &layer);
    if (element == nullptr) return;
    // Both the element and the target layer are looked up in the target room, so this moves
    // elements between layers of one room and not from room to room. If either is missing, nothing
    // is moved.
    CRoom* room = Layer_GetTargetRoom();
    CLayer* target = Layer_FromArgument(room, args, 1);
    if (target == nullptr) {
        g_MainConsole->Output("layer_element_move() - can't find target layer\n");
        return;
    }
    Layer_MoveElement(room, element, target);
}

// ---- Registration ----

namespace {

// One row of the registration table: the name game code uses, the argument count given to
// Function_Add, and the routine. The routine does its own count check, which may ask for a
// different number, as tilemap_set_width does.
struct LayerRow {
    const char* name;
    int32_t argCount;
    BuiltinFunction function; // null: its subsystem has not arrived (F_NotAvailableYet)
};

// In registration order. The rows without a routine belong to the background, sprite, tile-map,
// tile, sequence and text elements and to the tile-set queries.
constexpr LayerRow kLayerBuiltins[kLayerBuiltinCount] = {
    {"layer_get_id", 1, F_LayerGetId},
    {"layer_get_id_at_depth", 1, F_LayerGetIdAtDepth},
    {"layer_get_depth", 1, F_LayerGetDepth},
    {"layer_create", 2, F_LayerCreate},
    {"layer_destroy", 1, F_LayerDestroy},
    {"layer_destroy_instances", 1, F_LayerDestroyInstances},
    {"layer_add_instance", 2, F_LayerAddInstance},
    {"layer_has_instance", 2, F_LayerHasInstance},
    {"layer_set_visible", 2, F_LayerSetVisible},
    {"layer_get_visible", 1, F_LayerGetVisible},
    {"layer_exists", 1, F_LayerExists},
    {"layer_x", 2, F_LayerX},
    {"layer_y", 2, F_LayerY},
    {"layer_get_x", 1, F_LayerGetX},
    {"layer_get_y", 1, F_LayerGetY},
    {"layer_hspeed", 2, F_LayerHSpeed},
    {"layer_vspeed", 2, F_LayerVSpeed},
    {"layer_get_hspeed", 1, F_LayerGetHSpeed},
    {"layer_get_vspeed", 1, F_LayerGetVSpeed},
    {"layer_get_flexpanel_node", 1, F_LayerGetFlexpanelNode},
    {"layer_script_begin", 2, F_LayerScriptBegin},
    {"layer_script_end", 2, F_LayerScriptEnd},
    {"layer_shader", 2, F_LayerShader},
    {"layer_get_script_begin", 1, F_LayerGetScriptBegin},
    {"layer_get_script_end", 1, F_LayerGetScriptEnd},
    {"layer_get_shader", 1, F_LayerGetShader},
    {"layer_set_target_room", 1, F_LayerSetTargetRoom},
    {"layer_get_target_room", 0, F_LayerGetTargetRoom},
    {"layer_reset_target_room", 0, F_LayerResetTargetRoom},
    {"layer_get_all", 0, F_LayerGetAll},
    {"layer_get_all_elements", 1, F_LayerGetAllElements},
    {"layer_get_name", 1, F_LayerGetName},
    {"layer_depth", 2, F_LayerDepth},
    {"layer_get_element_layer", 1, F_LayerGetElementLayer},
    {"layer_get_element_type", 1, F_LayerGetElementType},
    {"layer_element_move", 2, F_LayerElementMove},
    {"layer_force_draw_depth", 2, F_LayerForceDrawDepth},
    {"layer_is_draw_depth_forced", 0, F_LayerIsDrawDepthForced},
    {"layer_get_forced_depth", 0, F_LayerGetForcedDepth},
    {"layer_get_type", 1, F_LayerGetType},
    {"layer_background_get_id", 1, F_LayerBackgroundGetId},
    {"layer_background_exists", 2, F_LayerBackgroundExists},
    {"layer_background_create", 2, F_LayerBackgroundCreate},
    {"layer_background_destroy", 1, F_LayerBackgroundDestroy},
    {"layer_background_visible", 2, F_LayerBackgroundVisible},
    {"layer_background_htiled", 2, F_LayerBackgroundHTiled},
    {"layer_background_vtiled", 2, F_LayerBackgroundVTiled},
    {"layer_background_xscale", 2, F_LayerBackgroundXScale},
    {"layer_background_yscale", 2, F_LayerBackgroundYScale},
    {"layer_background_stretch", 2, F_LayerBackgroundStretch},
    {"layer_background_blend", 2, F_LayerBackgroundBlend},
    {"layer_background_alpha", 2, F_LayerBackgroundAlpha},
    {"layer_background_index", 2, F_LayerBackgroundIndex},
    {"layer_background_speed", 2, F_LayerBackgroundSpeed},
    {"layer_background_sprite", 2, F_LayerBackgroundSprite}, // one builtin with layer_background_change
    {"layer_background_change", 2, F_LayerBackgroundSprite},
    {"layer_background_get_visible", 1, F_LayerBackgroundGetVisible},
    {"layer_background_get_sprite", 1, F_LayerBackgroundGetSprite},
    {"layer_background_get_htiled", 1, F_LayerBackgroundGetHTiled},
    {"layer_background_get_vtiled", 1, F_LayerBackgroundGetVTiled},
    {"layer_background_get_xscale", 1, F_LayerBackgroundGetXScale},
    {"layer_background_get_yscale", 1, F_LayerBackgroundGetYScale},
    {"layer_background_get_stretch", 1, F_LayerBackgroundGetStretch},
    {"layer_background_get_blend", 1, F_LayerBackgroundGetBlend},
    {"layer_background_get_alpha", 1, F_LayerBackgroundGetAlpha},
    {"layer_background_get_index", 1, F_LayerBackgroundGetIndex},
    {"layer_background_get_speed", 1, F_LayerBackgroundGetSpeed},
    {"layer_sprite_get_id", 2, F_LayerSpriteGetId},
    {"layer_sprite_exists", 2, F_LayerSpriteExists},
    {"layer_sprite_create", 4, F_LayerSpriteCreate},
    {"layer_sprite_destroy", 1, F_LayerSpriteDestroy},
    {"layer_sprite_change", 2, F_LayerSpriteChange},
    {"layer_sprite_index", 2, F_LayerSpriteIndex},
    {"layer_sprite_speed", 2, F_LayerSpriteSpeed},
    {"layer_sprite_xscale", 2, F_LayerSpriteXScale},
    {"layer_sprite_yscale", 2, F_LayerSpriteYScale},
    {"layer_sprite_angle", 2, F_LayerSpriteAngle},
    {"layer_sprite_blend", 2, F_LayerSpriteBlend},
    {"layer_sprite_alpha", 2, F_LayerSpriteAlpha},
    {"layer_sprite_x", 2, F_LayerSpriteX},
    {"layer_sprite_y", 2, F_LayerSpriteY},
    {"layer_sprite_get_sprite", 1, F_LayerSpriteGetSprite},
    {"layer_sprite_get_index", 1, F_LayerSpriteGetIndex},
    {"layer_sprite_get_speed", 1, F_LayerSpriteGetSpeed},
    {"layer_sprite_get_xscale", 1, F_LayerSpriteGetXScale},
    {"layer_sprite_get_yscale", 1, F_LayerSpriteGetYScale},
    {"layer_sprite_get_angle", 1, F_LayerSpriteGetAngle},
    {"layer_sprite_get_blend", 1, F_LayerSpriteGetBlend},
    {"layer_sprite_get_alpha", 1, F_LayerSpriteGetAlpha},
    {"layer_sprite_get_x", 1, F_LayerSpriteGetX},
    {"layer_sprite_get_y", 1, F_LayerSpriteGetY},
    {"instance_activate_layer", 1, F_InstanceActivateLayer},
    {"instance_deactivate_layer", 1, F_InstanceDeactivateLayer},
    {"layer_tilemap_get_id", 1, F_LayerTilemapGetId},
    {"layer_tilemap_exists", 2, F_LayerTilemapExists},
    {"layer_tilemap_create", 6, F_LayerTilemapCreate},
    {"layer_tilemap_destroy", 1, F_LayerTilemapDestroy},
    {"tilemap_tileset", 2, F_TilemapTileset},
    {"tilemap_x", 2, F_TilemapX},
    {"tilemap_y", 2, F_TilemapY},
    {"tilemap_set", 4, F_TilemapSet},
    {"tilemap_set_at_pixel", 4, F_TilemapSetAtPixel},
    {"tileset_get_texture", 1, F_TilesetGetTexture},
    {"tileset_get_uvs", 1, F_TilesetGetUvs},
    {"tileset_get_name", 1, F_TilesetGetName},
    {"tileset_get_info", 1, F_TilesetGetInfo},
    {"tilemap_get_tileset", 1, F_TilemapGetTileset},
    {"tilemap_get_tile_width", 1, F_TilemapGetTileWidth},
    {"tilemap_get_tile_height", 1, F_TilemapGetTileHeight},
    {"tilemap_get_width", 1, F_TilemapGetWidth},
    {"tilemap_get_height", 1, F_TilemapGetHeight},
    {"tilemap_set_width", 1, F_TilemapSetWidth}, // registered with 1; the builtin itself asks for 2
    {"tilemap_set_height", 1, F_TilemapSetHeight},
    {"tilemap_get_x", 1, F_TilemapGetX},
    {"tilemap_get_y", 1, F_TilemapGetY},
    {"tilemap_get", 3, F_TilemapGet},
    {"tilemap_get_at_pixel", 3, F_TilemapGetAtPixel},
    {"tilemap_get_cell_x_at_pixel", 3, F_TilemapGetCellXAtPixel},
    {"tilemap_get_cell_y_at_pixel", 3, F_TilemapGetCellYAtPixel},
    {"tilemap_clear", 2, F_TilemapClear},
    {"draw_tilemap", 3, F_DrawTilemap},
    {"draw_tile", 5, F_DrawTile},
    {"tilemap_set_global_mask", 1, F_TilemapSetGlobalMask},
    {"tilemap_get_global_mask", 0, F_TilemapGetGlobalMask},
    {"tilemap_set_mask", 2, F_TilemapSetMask},
    {"tilemap_get_mask", 1, F_TilemapGetMask},
    {"tilemap_get_frame", 1, F_TilemapGetFrame},
    {"tile_set_empty", 1, F_TileSetEmpty},
    {"tile_set_index", 2, F_TileSetIndex},
    {"tile_set_flip", 2, F_TileSetFlip},
    {"tile_set_mirror", 2, F_TileSetMirror},
    {"tile_set_rotate", 2, F_TileSetRotate},
    {"tile_get_empty", 1, F_TileGetEmpty},
    {"tile_get_index", 1, F_TileGetIndex},
    {"tile_get_flip", 1, F_TileGetFlip},
    {"tile_get_mirror", 1, F_TileGetMirror},
    {"tile_get_rotate", 1, F_TileGetRotate},
    {"layer_tile_exists", 2, F_LayerTileExists},
    {"layer_tile_create", 8, F_LayerTileCreate},
    {"layer_tile_destroy", 1, F_LayerTileDestroy},
    {"layer_tile_change", 2, F_LayerTileChange},
    {"layer_tile_xscale", 2, F_LayerTileXScale},
    {"layer_tile_yscale", 2, F_LayerTileYScale},
    {"layer_tile_blend", 2, F_LayerTileBlend},
    {"layer_tile_alpha", 2, F_LayerTileAlpha},
    {"layer_tile_x", 2, F_LayerTileX},
    {"layer_tile_y", 2, F_LayerTileY},
    {"layer_tile_region", 5, F_LayerTileRegion},
    {"layer_tile_visible", 2, F_LayerTileVisible},
    {"layer_tile_get_sprite", 1, F_LayerTileGetSprite},
    {"layer_tile_get_xscale", 1, F_LayerTileGetXScale},
    {"layer_tile_get_yscale", 1, F_LayerTileGetYScale},
    {"layer_tile_get_blend", 1, F_LayerTileGetBlend},
    {"layer_tile_get_alpha", 1, F_LayerTileGetAlpha},
    {"layer_tile_get_x", 1, F_LayerTileGetX},
    {"layer_tile_get_y", 1, F_LayerTileGetY},
    {"layer_tile_get_region", 1, F_LayerTileGetRegion},
    {"layer_tile_get_visible", 1, F_LayerTileGetVisible},
    {"layer_instance_get_instance", 1, F_LayerInstanceGetInstance},
    {"layer_sequence_create", 4, F_LayerSequenceCreate},
    {"layer_sequence_destroy", 1, F_LayerSequenceDestroy},
    {"layer_sequence_exists", 2, F_LayerSequenceExists},
    {"layer_sequence_x", 2, F_LayerSequenceX},
    {"layer_sequence_y", 2, F_LayerSequenceY},
    {"layer_sequence_angle", 2, F_LayerSequenceAngle},
    {"layer_sequence_xscale", 2, F_LayerSequenceXScale},
    {"layer_sequence_yscale", 2, F_LayerSequenceYScale},
    {"layer_sequence_headpos", 2, F_LayerSequenceHeadPos},
    {"layer_sequence_headdir", 2, F_LayerSequenceHeadDir},
    {"layer_sequence_pause", 1, F_LayerSequencePause},
    {"layer_sequence_play", 1, F_LayerSequencePlay},
    {"layer_sequence_speedscale", 2, F_LayerSequenceSpeedScale},
    {"layer_sequence_get_x", 1, F_LayerSequenceGetX},
    {"layer_sequence_get_y", 1, F_LayerSequenceGetY},
    {"layer_sequence_get_angle", 1, F_LayerSequenceGetAngle},
    {"layer_sequence_get_xscale", 1, F_LayerSequenceGetXScale},
    {"layer_sequence_get_yscale", 1, F_LayerSequenceGetYScale},
    {"layer_sequence_get_headpos", 1, F_LayerSequenceGetHeadPos},
    {"layer_sequence_get_headdir", 1, F_LayerSequenceGetHeadDir},
    {"layer_sequence_get_sequence", 1, F_LayerSequenceGetSequence},
    {"layer_sequence_get_instance", 1, F_LayerSequenceGetInstance},
    {"layer_sequence_is_paused", 1, F_LayerSequenceIsPaused},
    {"layer_sequence_is_finished", 1, F_LayerSequenceIsFinished},
    {"layer_sequence_get_speedscale", 1, F_LayerSequenceGetSpeedScale},
    {"layer_sequence_get_length", 1, F_LayerSequenceGetLength},
    {"sequence_instance_exists", 1, F_SequenceInstanceExists},
    {"layer_text_get_id", 2, F_LayerTextGetId},
    {"layer_text_exists", 2, F_LayerTextExists},
    {"layer_text_create", 5, F_LayerTextCreate},
    {"layer_text_destroy", 1, F_LayerTextDestroy},
    {"layer_text_x", 2, F_LayerTextX},
    {"layer_text_y", 2, F_LayerTextY},
    {"layer_text_angle", 2, F_LayerTextAngle},
    {"layer_text_xscale", 2, F_LayerTextXscale},
    {"layer_text_yscale", 2, F_LayerTextYscale},
    {"layer_text_blend", 2, F_LayerTextBlend},
    {"layer_text_alpha", 2, F_LayerTextAlpha},
    {"layer_text_font", 2, F_LayerTextFont},
    {"layer_text_xorigin", 2, F_LayerTextXorigin},
    {"layer_text_yorigin", 2, F_LayerTextYorigin},
    {"layer_text_text", 2, F_LayerTextText},
    {"layer_text_halign", 2, F_LayerTextHalign},
    {"layer_text_valign", 2, F_LayerTextValign},
    {"layer_text_charspacing", 2, F_LayerTextCharspacing},
    {"layer_text_linespacing", 2, F_LayerTextLinespacing},
    {"layer_text_framew", 2, F_LayerTextFramew},
    {"layer_text_frameh", 2, F_LayerTextFrameh},
    {"layer_text_wrap", 2, F_LayerTextWrap},
    {"layer_text_get_x", 1, F_LayerTextGetX},
    {"layer_text_get_y", 1, F_LayerTextGetY},
    {"layer_text_get_xscale", 1, F_LayerTextGetXscale},
    {"layer_text_get_yscale", 1, F_LayerTextGetYscale},
    {"layer_text_get_angle", 1, F_LayerTextGetAngle},
    {"layer_text_get_blend", 1, F_LayerTextGetBlend},
    {"layer_text_get_alpha", 1, F_LayerTextGetAlpha},
    {"layer_text_get_font", 1, F_LayerTextGetFont},
    {"layer_text_get_xorigin", 1, F_LayerTextGetXorigin},
    {"layer_text_get_yorigin", 1, F_LayerTextGetYorigin},
    {"layer_text_get_text", 1, F_LayerTextGetText},
    {"layer_text_get_halign", 1, F_LayerTextGetHalign},
    {"layer_text_get_valign", 1, F_LayerTextGetValign},
    {"layer_text_get_charspacing", 1, F_LayerTextGetCharspacing},
    {"layer_text_get_linespacing", 1, F_LayerTextGetLinespacing},
    {"layer_text_get_framew", 1, F_LayerTextGetFramew},
    {"layer_text_get_frameh", 1, F_LayerTextGetFrameh},
    {"layer_text_get_wrap", 1, F_LayerTextGetWrap},
};

// The array's size is fixed, so an extra row fails to compile on its own, but a missing one would
// just leave an empty row at the end. Checking the last name turns that case into a compile error
// too. Whoever appends a row has to raise kLayerBuiltinCount and change the name here.
static_assert(std::string_view(kLayerBuiltins[kLayerBuiltinCount - 1].name) == "layer_text_get_wrap",
              "the table holds every row");

} // namespace

void Function_Layer_Register() {
    // Registers the rows in table order, so inserting or moving a row changes the index of those
    // after it. A row without a routine gets a placeholder and is not skipped, since skipping it
    // would shift each later builtin by one.
    for (const LayerRow& row : kLayerBuiltins)
        Function_Add(row.name, row.function != nullptr ? row.function : F_NotAvailableYet, row.argCount,
                     true);
}
