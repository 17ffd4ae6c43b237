#include "Files/Room/Room_LayerOps.h"

#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Code/Code_String.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"

int32_t g_LayerLastID = 0;
int32_t g_LayerMaxLoadedID = 0;
int32_t g_LayerNextElementID = 0;

namespace {

bool IsUIKind(const CLayer* layer) {
    return layer->m_kind == LayerKind_UIView || layer->m_kind == LayerKind_UIGui;
}

void LinkLayerBefore(CRoom* room, CLayer* layer, CLayer* before) {
    layer->m_pNext = before;
    layer->m_pPrev = before != nullptr ? before->m_pPrev : room->m_pLayerLast;
    if (layer->m_pPrev != nullptr) {
        layer->m_pPrev->m_pNext = layer;
    } else {
        room->m_pLayerFirst = layer;
    }
    if (before != nullptr) {
        before->m_pPrev = layer;
    } else {
        room->m_pLayerLast = layer;
    }
}

void LinkElementAfter(CLayer* layer, CLayerElement* element, CLayerElement* after) {
    element->m_pPrev = after;
    element->m_pNext = after != nullptr ? after->m_pNext : layer->m_pElementFirst;
    if (element->m_pNext != nullptr) {
        element->m_pNext->m_pPrev = element;
    } else {
        layer->m_pElementLast = element;
    }
    if (after != nullptr) {
        after->m_pNext = element;
    } else {
        layer->m_pElementFirst = element;
    }
}

void UnlinkElement(CLayer* layer, CLayerElement* element) {
    if (element->m_pPrev != nullptr) {
        element->m_pPrev->m_pNext = element->m_pNext;
    } else {
        layer->m_pElementFirst = element->m_pNext;
    }
    if (element->m_pNext != nullptr) {
        element->m_pNext->m_pPrev = element->m_pPrev;
    } else {
        layer->m_pElementLast = element->m_pPrev;
    }
    element->m_pNext = element->m_pPrev = nullptr;
    --layer->m_elementCount;
}

// An instance element whose instance is bound and deactivated.
bool IsInactiveInstance(const CLayerElement* e) {
    if (e->m_type != LayerElementKind_Instance) return false;
    const CInstance* i = static_cast<const CLayerInstanceElement*>(e)->m_pInstance;
    return i != nullptr && (i->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0;
}

CLayerInstanceElement* InstanceElementOf(CRoom* room, const CInstance* instance) {
    if (room == nullptr || room->m_pInstanceElementMap == nullptr) return nullptr;
    CLayerInstanceElement** found = room->m_pInstanceElementMap->Find(instance->m_id);
    return found != nullptr ? *found : nullptr;
}

} // namespace

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name, int32_t kind) {
    if (room == nullptr) return nullptr;
    CLayer* layer = Layer_AllocLayer();
    const int32_t id = (g_LayerLastID > g_LayerMaxLoadedID ? g_LayerLastID : g_LayerMaxLoadedID) + 1;
    g_LayerLastID = id;
    layer->m_id = id;
    layer->m_depth = depth;
    layer->m_kind = kind;
    layer->m_pName = name != nullptr ? QxStrDup(name) : nullptr;
    Layer_InsertByDepth(room, layer);
    return layer;
}

void Layer_InsertByDepth(CRoom* room, CLayer* layer) {
    if (room == nullptr || layer == nullptr) return;
    CLayer* before = room->m_pLayerFirst;
    if (IsUIKind(layer)) {
        while (before != nullptr && IsUIKind(before) && before->m_depth <= layer->m_depth) before = before->m_pNext;
    } else {
        while (before != nullptr && (IsUIKind(before) || before->m_depth <= layer->m_depth)) before = before->m_pNext;
    }
    LinkLayerBefore(room, layer, before);
    ++room->m_layerCount;
    room->m_pLayerMap->Insert(layer->m_id, layer);
}

CLayer* Layer_FindByID(CRoom* room, int32_t id) {
    if (room == nullptr || room->m_pLayerMap == nullptr) return nullptr;
    CLayer** found = room->m_pLayerMap->Find(id);
    return found != nullptr ? *found : nullptr;
}

CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
    if (room == nullptr) return nullptr;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) {
        if (layer->m_depth == depth && (!dynamicOnly || layer->m_dynamic)) return layer;
    }
    return nullptr;
}

void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd) {
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    if (atEnd) {
        LinkElementAfter(layer, element, layer->m_pElementLast);
    } else if (IsUIKind(layer)) {
        CLayerElement* after = nullptr;
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr && e->m_order >= element->m_order; e = e->m_pNext)
            after = e;
        LinkElementAfter(layer, element, after);
    } else if (element->m_type == LayerElementKind_Instance) {
        LinkElementAfter(layer, element, nullptr);
    } else {
        CLayerElement* after = nullptr;
        for (CLayerElement* e = layer->m_pElementFirst;
             e != nullptr && e->m_type == LayerElementKind_Instance && !IsInactiveInstance(e); e = e->m_pNext)
            after = e;
        LinkElementAfter(layer, element, after);
    }
    element->m_pLayer = layer;
    ++layer->m_elementCount;
    room->m_pElementMap->Insert(element->m_id, element);
    if (element->m_type == LayerElementKind_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        room->m_pInstanceElementMap->Insert(ie->m_instanceId, ie);
    }
}

int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    if (room == nullptr || layer == nullptr || element == nullptr) return -1;
    element->m_id = g_LayerNextElementID++;
    Layer_LinkElement(room, layer, element, false);
    return element->m_id;
}

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance, int32_t) {
    if (room == nullptr || layer == nullptr || instance == nullptr) return;
    if (CLayerInstanceElement* existing = InstanceElementOf(room, instance)) {
        if (existing->m_pInstance != nullptr || existing->m_pLayer != layer) {
            g_MainConsole->Output("Attempting to add instance %d multiple times to a layer\n", instance->m_id);
            return;
        }
        // A placed instance's element read with the room waits for its instance: it is bound now.
        existing->m_pInstance = instance;
        existing->m_initialised = true;
        instance->m_layerId = layer->m_id;
        instance->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
        return;
    }
    CLayerInstanceElement* e = Layer_AllocInstanceElement();
    e->m_instanceId = instance->m_id;
    e->m_pInstance = instance;
    e->m_initialised = true;
    Layer_AddElement(room, layer, e);
    instance->m_layerId = layer->m_id;
    instance->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
}

void Layer_RemoveInstance(CRoom* room, CInstance* instance) {
    if (instance == nullptr) return;
    CLayerInstanceElement* e = InstanceElementOf(room, instance);
    if (e != nullptr) {
        room->m_pInstanceElementMap->Remove(instance->m_id);
        room->m_pElementMap->Remove(e->m_id);
        if (room->m_pLastElement == e) room->m_pLastElement = nullptr;
        if (e->m_pLayer != nullptr) UnlinkElement(e->m_pLayer, e);
        Layer_FreeElement(e);
    }
    instance->m_layerId = -1;
    instance->m_instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
}

void Layer_AssignInstance(CRoom* room, CInstance* instance) {
    if (room == nullptr || instance == nullptr) return;
    CLayer* layer = Layer_FindByID(room, instance->m_layerId);
    const int32_t depth = int32_t(std::lrint(instance->m_depth));
    if (layer == nullptr) layer = Layer_FindAtDepth(room, depth, true);
    if (layer == nullptr) {
        layer = Layer_Create(room, depth, nullptr, LayerKind_Room);
        layer->m_dynamic = true;
    }
    Layer_AddInstance(room, layer, instance, 0);
}

void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance, bool active) {
    CLayerInstanceElement* e = instance != nullptr ? InstanceElementOf(room, instance) : nullptr;
    if (e == nullptr || e->m_pLayer == nullptr || IsUIKind(e->m_pLayer)) return;
    CLayer* layer = e->m_pLayer;
    UnlinkElement(layer, e);
    LinkElementAfter(layer, e, active ? nullptr : layer->m_pElementLast);
    ++layer->m_elementCount;
}

void CRoom::ClearLayers() {
    while (m_pLayerFirst != nullptr) {
        CLayer* layer = m_pLayerFirst;
        m_pLayerFirst = layer->m_pNext;
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
            if (e->m_type != LayerElementKind_Instance) continue;
            // The live instance of that id, if any (the element's pointer may have outlived it).
            CInstance* instance = InstanceIdMap_Find(static_cast<CLayerInstanceElement*>(e)->m_instanceId);
            if (instance == nullptr || instance->m_layerId != layer->m_id) continue;
            instance->m_layerId = -1;
            instance->m_instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
        }
        Layer_FreeLayer(layer);
    }
    m_pLayerLast = nullptr;
    m_layerCount = 0;
    m_pLastElement = nullptr;
    m_pLayerMap->Clear();
    m_pElementMap->Clear();
    m_pInstanceElementMap->Clear();
}
