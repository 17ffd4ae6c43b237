/*
 * Common steps of the element builtins: store a result, check the argument count, then resolve a
 * layer or an element in the target room and act on it. Once the count is right a failed lookup is
 * silent, except in LayerElement_CreateLayer, which raises an error. Nothing is remembered between
 * calls, so each one asks for the target room afresh.
 */
#include "Files/Function/Function_LayerElements.h"

#include "Files/Code/Code_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

void LayerElement_SetReal(RValue& result, double value) {
    // Builtins call this twice, for the default and then for the real result, so the old value is
    // released first.
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

bool LayerElement_CountIs(int32_t argc, int32_t count, const char* name) {
    if (argc == count) return true;
    QxError("%s() - wrong number of arguments", name);
    return false;
}

CLayerElement* LayerElement_Argument(const RValue* args, int32_t kind) {
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return nullptr;
    CLayerElement* e = Layer_FindElementByID(room, QxGetInt32(args, 0), nullptr);
    // The kind test is what lets callers cast the result to that kind's own type.
    return e != nullptr && e->m_type == kind ? e : nullptr;
}

int32_t LayerElement_NamedIdOfKind(CLayer* layer, const char* name, int32_t kind) {
    if (layer == nullptr || name == nullptr) return -1;
    const CLayerElement* e = Layer_FindElementByNameOnLayer(layer, name);
    return e != nullptr && e->m_type == kind ? e->m_id : -1;
}

int32_t LayerElement_Add(CRoom* room, CLayer* layer, CLayerElement* element) {
    return Layer_AddElement(room, layer, element, room == CurrentRoom);
}

void LayerElement_Exists(RValue& result, int32_t argc, const RValue* args, const char* name, int32_t kind) {
    LayerElement_SetReal(result, 0.0);
    if (!LayerElement_CountIs(argc, 2, name)) return;
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) return;
    // Searches this layer only; the same id on another layer gives 0.
    const CLayerElement* e = Layer_FindElementOnLayerByID(layer, QxGetInt32(args, 1));
    if (e != nullptr && e->m_type == kind) LayerElement_SetReal(result, 1.0);
}

void LayerElement_Destroy(RValue& result, int32_t argc, const RValue* args, const char* name) {
    // Stays -1 after a successful removal too.
    LayerElement_SetReal(result, -1.0);
    if (!LayerElement_CountIs(argc, 1, name)) return;
    const int32_t id = QxGetInt32(args, 0);
    if (CRoom* room = Layer_GetTargetRoom()) Layer_RemoveElementByID(room, id, true, false);
}

// The room is written even when null is returned, so callers test the layer.
CLayer* LayerElement_CreateLayer(const RValue* args, const char* missing, CRoom** room) {
    *room = Layer_GetTargetRoom();
    CLayer* layer = Layer_FromArgument(*room, args, 0);
    if (*room == nullptr || layer == nullptr) {
        QxError("%s", missing);
        return nullptr;
    }
    return layer;
}
