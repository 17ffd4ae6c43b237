/*
 * Keeps a room's layers and the elements on them in ordered linked lists, with id maps on the room
 * for direct lookup. An element gets an id, is linked into its place and entered in the maps, and
 * is initialised by kind, which for an instance element means binding it to a live instance. The
 * lists, the element counts, the maps, the room's last-found element and the instance's layer id
 * and flags all describe one state, so a change to one has to carry the others along. When a
 * room's layers are cleared, UI-kind layers can wait in a global queue until another room inserts
 * them or they are freed.
 */
#include "Files/Room/Room_LayerOps.h"

#include <cmath>
#include <strings.h>

#include "Files/Base/Console.h"
#include "Files/Code/GameImage.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Lists.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"

// The last layer id handed out. Layer_TakeNextId compares it with the highest loaded id, so
// run-time layers get ids above both.
int32_t g_LayerLastID = 0;
int32_t g_LayerMaxLoadedID = 0;
// One counter serves the elements of all rooms, so an element on a queued UI layer can enter
// another room's map under the id it already has.
int32_t g_LayerNextElementID = 0;
// A singly linked stack through m_pNext. Layers in it belong to no room and are in no map, but
// still own their elements.
CLayer* g_QueuedLayers = nullptr;
CInstance* g_LayerScriptInstance = nullptr;
// Hooks for particle systems and sequences. They start out null, so each one is tested before it
// is called.
LayerElementCalls g_LayerElementCalls = {};

namespace {

// The flags an instance carries for its layer. They are cleared together before new ones are set,
// so that an instance moved from a GUI layer to a room layer does not keep its UI flags.
constexpr uint32_t kLayerFlags = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_GUI_LAYER;

bool IsUIKind(const CLayer* layer) {
    return layer->m_kind == LayerKind_UIView || layer->m_kind == LayerKind_UIGui;
}

// Kinds run from 1 to the count inclusive, so 0 is not a valid kind.
bool ValidKind(int32_t kind) {
    return kind >= 1 && kind <= LAYER_ELEMENT_KIND_COUNT;
}

// Links the layer in front of before, or at the tail when before is null. It changes neither the
// layer count nor the map, which lets Layer_SetDepth move a layer without touching them.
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

// Like linking, this leaves the count and the map to the caller. The layer's own links are cleared
// last because both neighbours are patched through them.
void UnlinkLayer(CRoom* room, CLayer* layer) {
    if (layer->m_pPrev != nullptr) {
        layer->m_pPrev->m_pNext = layer->m_pNext;
    } else {
        room->m_pLayerFirst = layer->m_pNext;
    }
    if (layer->m_pNext != nullptr) {
        layer->m_pNext->m_pPrev = layer->m_pPrev;
    } else {
        room->m_pLayerLast = layer->m_pPrev;
    }
    layer->m_pNext = layer->m_pPrev = nullptr;
}

// A null after means the head of the list. The element count is not raised here although
// UnlinkElement lowers it, so a caller that unlinks and links again has to add one itself.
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

// The element must really be on this layer: its end pointers are patched when a neighbour is
// missing, and its count drops by one. The element's m_pLayer is left as it was.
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

// Null means either another kind of element or an instance element still waiting for its instance.
// The type is tested first because only an instance element may be cast.
CInstance* BoundInstance(const CLayerElement* e) {
    return e->m_type == LayerElementKind_Instance ? static_cast<const CLayerInstanceElement*>(e)->m_pInstance
                                                  : nullptr;
}

// An instance element whose instance is bound and deactivated.
bool IsInactiveInstance(const CLayerElement* e) {
    const CInstance* i = BoundInstance(e);
    return i != nullptr && (i->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0;
}

// The element's group on a room-kind layer when layers merge: 0 active instances (unbound ones too),
// 1 other elements, 2 instances on the room's deactivated list.
int32_t MergeGroup(const CLayerElement* e) {
    // This goes by the inactive-list flag, whereas IsInactiveInstance goes by the deactivated
    // flag, so the two can answer differently for the same instance.
    if (e->m_type != LayerElementKind_Instance) return 1;
    const CInstance* i = BoundInstance(e);
    return i != nullptr && (i->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST) != 0 ? 2 : 0;
}

// Looks up by instance id rather than through the instance's layer, so it also finds an element
// that has not been bound yet.
CLayerInstanceElement* InstanceElementOf(CRoom* room, const CInstance* instance) {
    if (room == nullptr || room->m_pInstanceElementMap == nullptr) return nullptr;
    CLayerInstanceElement** found = room->m_pInstanceElementMap->Find(instance->m_id);
    return found != nullptr ? *found : nullptr;
}

// Puts the element in its place on the layer (see the header's order) and counts it; no map changes.
void PlaceElement(CLayer* layer, CLayerElement* element, bool atEnd) {
    if (atEnd) {
        LinkElementAfter(layer, element, layer->m_pElementLast);
    } else if (IsUIKind(layer)) {
        // UI layers run from high m_order to low, and an equal order goes behind those already
        // there. With orders 5, 3, 3, 1 a new 3 is placed after the second 3.
        CLayerElement* after = nullptr;
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr && e->m_order >= element->m_order; e = e->m_pNext)
            after = e;
        LinkElementAfter(layer, element, after);
    } else if (element->m_type == LayerElementKind_Instance) {
        // A new instance goes to the head, so on a room-kind layer the latest one added comes
        // first.
        LinkElementAfter(layer, element, nullptr);
    } else {
        // Other elements go behind the leading run of instances that are not deactivated, in front
        // of whatever ends that run. Unbound instance elements count as part of the run.
        CLayerElement* after = nullptr;
        for (CLayerElement* e = layer->m_pElementFirst;
             e != nullptr && e->m_type == LayerElementKind_Instance && !IsInactiveInstance(e); e = e->m_pNext)
            after = e;
        LinkElementAfter(layer, element, after);
    }
    // The back pointer is set together with the count. Lookups, moves and removals rely on it to
    // find the list the element is in.
    element->m_pLayer = layer;
    ++layer->m_elementCount;
}

// The id and the flags change together, because OnLayer tests the flag and the code that follows
// then looks the layer up by id.
void SetInstanceLayer(CInstance* instance, const CLayer* layer) {
    instance->m_layerId = layer->m_id;
    instance->m_instanceFlags = (instance->m_instanceFlags & ~kLayerFlags) | Layer_InstanceFlagsFor(layer->m_kind);
}

// The layer's elements join target, each in its group; the emptied layer leaves the room.
void MergeInto(CRoom* room, CLayer* from, CLayer* target) {
    // The target's first deactivated instance: moved deactivated instances go right before it.
    CLayerElement* firstInactive = target->m_pElementFirst;
    while (firstInactive != nullptr && MergeGroup(firstInactive) != 2) firstInactive = firstInactive->m_pNext;
    CLayerElement* lastActive = nullptr; // moved active instances lead, in their order
    int32_t moved = 0;
    // One pass per group keeps each group's own order. With A, T, D on the target and a, t, d
    // moving in (active instance, other element, inactive instance), the passes give a A T D, then
    // a A t T D, then a A t T d D.
    for (int32_t group = 0; group < 3; ++group) {
        CLayerElement* anchor = nullptr;
        if (group == 1) {
            // This is searched after pass 0, so the run of active instances it skips includes the
            // ones just moved in.
            for (CLayerElement* e = target->m_pElementFirst; e != nullptr && MergeGroup(e) == 0; e = e->m_pNext)
                anchor = e;
        }
        for (CLayerElement *e = from->m_pElementFirst, *next; e != nullptr; e = next) {
            // Read before the element is relinked, since linking it into the target overwrites
            // m_pNext.
            next = e->m_pNext;
            if (MergeGroup(e) != group) continue;
            UnlinkElement(from, e);
            if (group == 0) {
                LinkElementAfter(target, e, lastActive);
                lastActive = e;
            } else if (group == 1) {
                LinkElementAfter(target, e, anchor);
                anchor = e;
            } else {
                // The predecessor is read anew for each element, so several moved ones line up in
                // their own order before the target's first. Without such an element on the target
                // they go to the tail.
                LinkElementAfter(target, e, firstInactive != nullptr ? firstInactive->m_pPrev : target->m_pElementLast);
            }
            e->m_pLayer = target;
            // Only the layer id has to change for the instance. The room's element maps stay valid
            // because they point to the elements, which are moved and not copied.
            if (CInstance* instance = BoundInstance(e)) instance->m_layerId = target->m_id;
            ++moved;
        }
    }
    // UnlinkElement has lowered the source's count, but linking does not raise the target's, so
    // the moved elements are added here in one go.
    target->m_elementCount += moved;
    from->m_pElementFirst = from->m_pElementLast = nullptr;
    from->m_elementCount = 0;
    UnlinkLayer(room, from);
    --room->m_layerCount;
    room->m_pLayerMap->Remove(from->m_id);
    Layer_FreeLayer(from);
}

// Undoes an element's first use, unlinks it and returns it to its pool; the maps are the caller's.
void DropElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    // The release comes first because it works on the element's own data and its layer's id, and
    // the element is gone after Layer_FreeElement.
    Layer_ReleaseElementData(room, element);
    UnlinkElement(layer, element);
    Layer_FreeElement(element);
}

// Takes every layer off the room: room-kind layers go back to the pool with their elements; UI-kind
// layers are queued for the next room when queueUI is set, freed otherwise.
void ReleaseLayers(CRoom* room, bool queueUI) {
    while (CLayer* layer = room->m_pLayerFirst) {
        UnlinkLayer(room, layer);
        --room->m_layerCount;
        if (queueUI && IsUIKind(layer)) {
            // The layer keeps its elements, still initialised, while it waits. Its m_pNext now
            // serves as the queue link.
            layer->m_pNext = g_QueuedLayers;
            g_QueuedLayers = layer;
            continue;
        }
        while (CLayerElement* e = layer->m_pElementFirst) DropElement(room, layer, e);
        Layer_FreeLayer(layer);
    }
    room->m_layerCount = 0;
    room->m_pLastElement = nullptr;
    // The maps are cleared as a whole instead of entry by entry, which also drops the entries of
    // queued layers. InsertQueuedLayers enters those again in the next room.
    if (room->m_pLayerMap != nullptr) room->m_pLayerMap->Clear();
    if (room->m_pElementMap != nullptr) room->m_pElementMap->Clear();
    if (room->m_pInstanceElementMap != nullptr) room->m_pInstanceElementMap->Clear();
}

// Clears a layer's deleting mark when its deletion unwinds before the layer is gone.
struct DeletingMark {
    CLayer* layer;
    ~DeletingMark() {
        if (layer != nullptr) layer->m_deleting = false;
    }
};

// Names compare without regard to case, and a null name matches nothing, not even another null.
bool SameName(const char* a, const char* b) {
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

} // namespace

// ---- Pools and ids ----

void Layer_SetMaxId(int32_t id) {
    g_LayerMaxLoadedID = id;
}

// ---- Layers ----

int32_t Layer_TakeNextId() {
    // One above the larger of the two: with 5 handed out last and 12 as the highest loaded id, the
    // result is 13, and 14 after that. A higher loaded id set later is taken into account on the
    // next call.
    g_LayerLastID = (g_LayerLastID > g_LayerMaxLoadedID ? g_LayerLastID : g_LayerMaxLoadedID) + 1;
    return g_LayerLastID;
}

// The name is copied, so the caller keeps its own string. The room's layer map must exist already,
// since inserting the layer writes to it unchecked.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name, int32_t kind) {
    if (room == nullptr) return nullptr;
    CLayer* layer = Layer_AllocLayer();
    layer->m_id = Layer_TakeNextId();
    layer->m_depth = depth;
    layer->m_kind = kind;
    layer->m_dynamic = false;
    layer->m_pName = name != nullptr ? QxStrDup(name) : nullptr;
    Layer_InsertByDepth(room, layer);
    return layer;
}

CLayer* Layer_CreateAtDepth(CRoom* room, int32_t depth) {
    CLayer* layer = Layer_Create(room, depth, nullptr, LayerKind_Room);
    // The dynamic mark lets the layer be found by a dynamic-only depth search, merged with another
    // dynamic layer and deleted once its last instance leaves.
    if (layer != nullptr) layer->m_dynamic = true;
    return layer;
}

// UI-kind layers come first in the list, then the others, each part by rising depth. A layer goes
// behind those of equal depth: a room layer of depth 10 joining depths 10 and 20 lands between
// them. The UI part is passed over whatever its depths are.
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

void Layer_Delete(CRoom* room, int32_t id) {
    CLayer* layer = Layer_FindByID(room, id);
    // Removing elements can destroy instances, and their events may ask for this same layer to be
    // deleted. The mark turns such a nested call away, so the layer is not freed under the loop
    // below.
    if (layer == nullptr || layer->m_deleting) return;
    layer->m_deleting = true;
    DeletingMark mark{layer};
    // The head is read afresh each time, because events run by a removal may have changed the list
    // and made a saved next pointer stale.
    while (CLayerElement* e = layer->m_pElementFirst) {
        Layer_RemoveElement(room, layer, e, true);
        if (layer->m_pElementFirst == e) break; // an element that cannot be removed stays
    }
    // Disarmed before the layer is freed, as the guard's destructor would otherwise write to it
    // afterwards.
    mark.layer = nullptr;
    UnlinkLayer(room, layer);
    --room->m_layerCount;
    room->m_pLayerMap->Remove(id);
    room->RemoveEffectLayer(id);
    Layer_FreeLayer(layer);
}

// Walks from the layer's present place in the direction of the change, so a small move touches few
// layers. When mergeDynamic is set and a dynamic layer of the new depth is met, this layer's
// elements join that one and this layer is freed, so the caller must not use its pointer
// afterwards.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool mergeDynamic) {
    if (room == nullptr || layer == nullptr || layer->m_depth == depth) return;
    const bool deeper = depth > layer->m_depth;
    const bool merge = mergeDynamic && layer->m_dynamic;
    layer->m_depth = depth;
    if (deeper) {
        CLayer* before = layer->m_pNext;
        for (; before != nullptr; before = before->m_pNext) {
            if (merge && before->m_dynamic && before->m_depth == depth) {
                MergeInto(room, layer, before);
                return;
            }
            if (before->m_depth > depth) break;
        }
        // No layer has to be passed, so the new depth alone is enough. Otherwise the layer ends up
        // behind those of equal depth.
        if (before == layer->m_pNext) return;
        UnlinkLayer(room, layer);
        LinkLayerBefore(room, layer, before);
        return;
    }
    CLayer* after = layer->m_pPrev;
    for (; after != nullptr; after = after->m_pPrev) {
        if (merge && after->m_dynamic && after->m_depth == depth) {
            MergeInto(room, layer, after);
            return;
        }
        // Going this way, layers of equal depth are passed too, so the moved layer ends up in
        // front of them. With depths 10, 20, 30, moving 30 to 20 gives 10, the moved layer, then
        // the old 20.
        if (after->m_depth < depth) break;
    }
    if (after == layer->m_pPrev) return;
    UnlinkLayer(room, layer);
    // The head is read after the unlinking, so it cannot be the moved layer itself.
    LinkLayerBefore(room, layer, after != nullptr ? after->m_pNext : room->m_pLayerFirst);
}

void Layer_SetDepthByID(CRoom* room, int32_t id, int32_t depth, bool mergeDynamic) {
    Layer_SetDepth(room, Layer_FindByID(room, id), depth, mergeDynamic);
}

CLayer* Layer_FindByID(CRoom* room, int32_t id) {
    if (room == nullptr || room->m_pLayerMap == nullptr) return nullptr;
    CLayer** found = room->m_pLayerMap->Find(id);
    return found != nullptr ? *found : nullptr;
}

CLayer* Layer_FindByName(CRoom* room, const char* name) {
    if (room == nullptr || name == nullptr) return nullptr;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) {
        if (SameName(layer->m_pName, name)) return layer;
    }
    return nullptr;
}

// With several layers at the same depth the first in list order is returned. With dynamicOnly set,
// layers made by Layer_Create are passed over.
CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
    if (room == nullptr) return nullptr;
    // The whole list is walked: UI-kind layers of any depth lead it, so an early stop would miss layers.
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) {
        if (layer->m_depth == depth && (!dynamicOnly || layer->m_dynamic)) return layer;
    }
    return nullptr;
}

// The -1 for a missing layer is also a possible depth, so a caller that must tell them apart has
// to look the layer up.
int32_t Layer_GetDepthByID(CRoom* room, int32_t id) {
    const CLayer* layer = Layer_FindByID(room, id);
    return layer != nullptr ? layer->m_depth : -1;
}

int32_t Layer_GetCount(CRoom* room) {
    return room != nullptr ? room->m_layerCount : 0;
}

// Counts from the head of the list, UI-kind layers included. An index past the end gives null.
CLayer* Layer_GetByIndex(CRoom* room, int32_t n) {
    if (room == nullptr || n < 0) return nullptr;
    CLayer* layer = room->m_pLayerFirst;
    for (; layer != nullptr && n > 0; --n) layer = layer->m_pNext;
    return layer;
}

void Layer_SetName(CLayer* layer, const char* name) {
    if (layer == nullptr) return;
    // Copied before the old name is freed, so passing the layer's own current name works.
    char* copy = name != nullptr ? QxStrDup(name) : nullptr;
    // A name that lies inside the loaded game data was not allocated on its own and must not be
    // freed.
    if (layer->m_pName != nullptr && !GameData_Contains(layer->m_pName)) QxFree(const_cast<char*>(layer->m_pName));
    layer->m_pName = copy;
}

// ---- Elements ----

bool Layer_IsUIKind(const CLayer* layer) {
    return layer != nullptr && IsUIKind(layer);
}

// The element's id, and for an instance element its instance id, must be set before this call, as
// they become the map keys. On a UI layer m_order is needed as well, because it decides the place.
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd) {
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    PlaceElement(layer, element, atEnd);
    room->m_pElementMap->Insert(element->m_id, element);
    if (element->m_type == LayerElementKind_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        room->m_pInstanceElementMap->Insert(ie->m_instanceId, ie);
    }
}

// Gives the element a fresh id, replacing whatever it held. Without initialise the element is
// linked but unused until Layer_InitElement runs on it, as CRoom::InitLayerElements does for the
// whole room.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise) {
    if (room == nullptr || layer == nullptr || element == nullptr) return -1;
    element->m_id = g_LayerNextElementID++;
    Layer_LinkElement(room, layer, element, false);
    if (initialise) Layer_InitElement(room, layer, element);
    return element->m_id;
}

int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool initialise,
                                bool dynamicOnly) {
    if (room == nullptr || element == nullptr) return -1;
    CLayer* layer = Layer_FindAtDepth(room, depth, dynamicOnly);
    if (layer == nullptr) {
        // A missing layer is created only in the dynamic-only case. Otherwise the element is not
        // added and, since nothing took it, stays with the caller.
        if (!dynamicOnly) return -1;
        layer = Layer_CreateAtDepth(room, depth);
    }
    return Layer_AddElement(room, layer, element, initialise);
}

void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance) {
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    if (!ValidKind(element->m_type)) {
        QxError("Trying to remove layer element of unknown type: %d\n", element->m_type);
        return;
    }
    // The element's own layer wins over the one passed in, since unlinking from the wrong list
    // would spoil its ends and its count.
    if (element->m_pLayer != nullptr) layer = element->m_pLayer;
    room->m_pElementMap->Remove(element->m_id);
    // The room's shortcut to the last element found must not outlive the element, or the next
    // lookup by id would read freed memory.
    if (room->m_pLastElement == element) room->m_pLastElement = nullptr;
    int32_t destroyId = -1;
    bool destroy = false;
    if (element->m_type == LayerElementKind_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        CLayerInstanceElement** mapped = room->m_pInstanceElementMap->Find(ie->m_instanceId);
        // The entry goes only if it still leads to this element. Another element may have been
        // entered for the same instance since, and that one must stay reachable.
        if (mapped != nullptr && *mapped == ie) room->m_pInstanceElementMap->Remove(ie->m_instanceId);
        // Kept in a local because DropElement returns the element to its pool before the instance
        // is destroyed.
        destroyId = ie->m_instanceId;
        destroy = destroyInstance && destroyId != -14;
    }
    DropElement(room, layer, element);
    // The instance goes last: its Destroy event finds the layer whole, without this element.
    if (destroy) {
        if (CInstance* instance = InstanceIdMap_Find(destroyId)) Instance_Destroy(instance, true, false);
    }
}

void Layer_RemoveElementByID(CRoom* room, int32_t id, bool deleteEmptyDynamic, bool destroyInstance) {
    CLayer* layer = nullptr;
    CLayerElement* element = Layer_FindElementByID(room, id, &layer);
    if (element == nullptr || layer == nullptr) return;
    // The id is saved because the layer itself may be freed while the element is removed.
    const int32_t layerId = layer->m_id;
    Layer_RemoveElement(room, layer, element, destroyInstance);
    if (!deleteEmptyDynamic) return;
    // Found again: the removal may have run events that changed the room's layers.
    CLayer* after = Layer_FindByID(room, layerId);
    if (after != nullptr && after->m_dynamic && after->m_elementCount == 0) Layer_Delete(room, layerId);
}

// Tries the last element found before the map, so repeated calls for one element skip the search.
// The layer output is null whenever nothing is found.
CLayerElement* Layer_FindElementByID(CRoom* room, int32_t id, CLayer** layer) {
    if (layer != nullptr) *layer = nullptr;
    if (room == nullptr || room->m_pElementMap == nullptr) return nullptr;
    CLayerElement* element = room->m_pLastElement;
    if (element == nullptr || element->m_id != id) {
        CLayerElement** found = room->m_pElementMap->Find(id);
        element = found != nullptr ? *found : nullptr;
        if (element != nullptr) room->m_pLastElement = element;
    }
    if (element != nullptr && layer != nullptr) *layer = element->m_pLayer;
    return element;
}

// Searches layer by layer from the head, so with duplicate names the one on the earliest layer
// wins.
CLayerElement* Layer_FindElementByName(CRoom* room, const char* name, CLayer** layer) {
    if (layer != nullptr) *layer = nullptr;
    if (room == nullptr) return nullptr;
    for (CLayer* l = room->m_pLayerFirst; l != nullptr; l = l->m_pNext) {
        if (CLayerElement* e = Layer_FindElementByNameOnLayer(l, name)) {
            if (layer != nullptr) *layer = l;
            return e;
        }
    }
    return nullptr;
}

CLayerElement* Layer_FindElementByNameOnLayer(CLayer* layer, const char* name) {
    if (layer == nullptr || name == nullptr) return nullptr;
    for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
        if (SameName(e->m_pName, name)) return e;
    }
    return nullptr;
}

CLayerElement* Layer_FindElementOnLayerByID(CLayer* layer, int32_t id) {
    if (layer == nullptr) return nullptr;
    for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
        if (e->m_id == id) return e;
    }
    return nullptr;
}

CLayerElement* Layer_FindLastElementOfKind(CLayer* layer, int32_t kind) {
    if (layer == nullptr) return nullptr;
    for (CLayerElement* e = layer->m_pElementLast; e != nullptr; e = e->m_pPrev) {
        if (e->m_type == kind) return e;
    }
    return nullptr;
}

void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target) {
    if (room == nullptr || element == nullptr || target == nullptr || element->m_pLayer == target) return;
    if (element->m_pLayer != nullptr) UnlinkElement(element->m_pLayer, element);
    CInstance* instance = BoundInstance(element);
    // This has to come before the repositioning below, which finds the layer through the
    // instance's layer id. The maps need no change, since neither the element nor its ids do.
    if (instance != nullptr) SetInstanceLayer(instance, target);
    PlaceElement(target, element, false);
    // PlaceElement puts an instance at the head of a room-kind layer. This sends a deactivated one
    // on to the tail, and does nothing on a UI layer, where m_order has settled the place.
    if (instance != nullptr) Layer_RepositionInstanceElement(room, instance);
}

// Does the kind's first-use work once, guarded by m_initialised. An element whose work fails stays
// unmarked, so a later call tries again.
void Layer_InitElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    if (room == nullptr || layer == nullptr || element == nullptr || element->m_initialised) return;
    switch (element->m_type) {
    case LayerElementKind_Instance:
        Layer_BindInstanceElement(room, layer, static_cast<CLayerInstanceElement*>(element));
        return; // initialised only when bound
    case LayerElementKind_TileBatch:
        Layer_BuildTileChunks(static_cast<CLayerTileBatchElement*>(element));
        break;
    case LayerElementKind_ParticleSystem: {
        auto* pe = static_cast<CLayerParticleElement*>(element);
        // A system is made only for an element that names an asset and does not have one yet.
        if (pe->m_assetIndex >= 0 && pe->m_systemId == -1 && g_LayerElementCalls.createParticleSystem != nullptr)
            pe->m_systemId = g_LayerElementCalls.createParticleSystem(room, pe);
        break;
    }
    case LayerElementKind_Sequence: {
        auto* se = static_cast<CLayerSequenceElement*>(element);
        const int32_t id = g_LayerElementCalls.createSequenceInstance != nullptr
                               ? g_LayerElementCalls.createSequenceInstance(room, se)
                               : -1;
        if (id < 0) {
            g_MainConsole->Output("Couldn't create new sequence instance for layer element\n");
            return;
        }
        // Registered with the room only once the sequence instance exists, so a failed creation
        // leaves nothing to undo.
        room->AddSequenceElement(se->m_id);
        se->m_instanceIndex = id;
        break;
    }
    default:
        break;
    }
    element->m_initialised = true;
}

// Undoes Layer_InitElement and clears the mark, so the element could be initialised again. It
// neither unlinks nor frees. The room may be null, as it is for queued layers, and then the room's
// sequence list is left alone.
void Layer_ReleaseElementData(CRoom* room, CLayerElement* element) {
    if (element == nullptr || !element->m_initialised) return;
    switch (element->m_type) {
    case LayerElementKind_Sequence: {
        auto* se = static_cast<CLayerSequenceElement*>(element);
        if (room != nullptr) room->RemoveSequenceElement(se->m_id);
        if (se->m_instanceIndex >= 0 && g_LayerElementCalls.destroySequenceInstance != nullptr)
            g_LayerElementCalls.destroySequenceInstance(se->m_instanceIndex);
        se->m_instanceIndex = -1;
        break;
    }
    case LayerElementKind_TileBatch:
        Layer_ReleaseTileChunks(static_cast<CLayerTileBatchElement*>(element));
        break;
    case LayerElementKind_Instance: {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        // Looked up by id: the element's pointer may have outlived its instance.
        CInstance* instance = InstanceIdMap_Find(ie->m_instanceId);
        // The instance may have moved to another layer and another element since. Its layer id
        // then differs, and its new binding must not be wiped.
        if (instance != nullptr && (ie->m_pLayer == nullptr || instance->m_layerId == ie->m_pLayer->m_id)) {
            instance->m_layerId = -1;
            instance->m_instanceFlags &= ~kLayerFlags;
        }
        ie->m_pInstance = nullptr;
        break;
    }
    default:
        break;
    }
    element->m_initialised = false;
}

// ---- Instances ----

uint32_t Layer_InstanceFlagsFor(int32_t kind) {
    switch (kind) {
    case LayerKind_Room: return INSTANCE_FLAG_ON_LAYER;
    case LayerKind_UIGui: return kLayerFlags;
    default: return INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER;
    }
}

namespace {

// The instance's depth as a layer depth: truncated; a depth no int32 holds counts as 0.
int32_t LayerDepthOf(const CInstance* instance) {
    const float d = instance->m_depth;
    // The bounds are tested before the cast, because converting a float outside the int32 range is
    // undefined. So 10.7 gives 10, -10.7 gives -10, and 3e9 gives 0, as does NaN, which fails the
    // comparison.
    return d > -2147483648.0f && d < 2147483648.0f ? int32_t(d) : 0;
}

bool OnLayer(const CInstance* instance) {
    return (instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0;
}

// Touches the instance alone. Its element stays on the layer until TakeOffLayer removes it.
void Unbind(CInstance* instance) {
    instance->m_layerId = -1;
    instance->m_instanceFlags &= ~kLayerFlags;
}

// Takes an instance element off its layer and the maps, back to its pool; a dynamic layer left empty
// is deleted.
void TakeOffLayer(CRoom* room, CLayer* layer, CLayerInstanceElement* e) {
    // The keys are read from the element, so the maps are cleaned before it is freed. The layer
    // may be freed too by the last step, so callers must not use it after this returns.
    room->m_pElementMap->Remove(e->m_id);
    room->m_pInstanceElementMap->Remove(e->m_instanceId);
    if (room->m_pLastElement == e) room->m_pLastElement = nullptr;
    UnlinkElement(layer, e);
    Layer_FreeElement(e);
    if (layer->m_dynamic && layer->m_elementCount == 0) Layer_Delete(room, layer->m_id);
}

} // namespace

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance, int32_t order) {
    if (room == nullptr || layer == nullptr || instance == nullptr || OnLayer(instance)) return;
    CLayerInstanceElement* e = InstanceElementOf(room, instance);
    // An element that is already bound means the instance has a place although its flag says
    // otherwise. It is reported and left alone rather than given a second element.
    if (e != nullptr && e->m_pInstance != nullptr) {
        g_MainConsole->Output("Attempting to add instance %d multiple times to a layer\n", instance->m_id);
        return;
    }
    const bool reused = e != nullptr && e->m_pLayer != nullptr;
    if (reused) {
        // A placed instance's element read with the room waits for its instance: it is bound where it is.
        layer = e->m_pLayer;
    } else {
        e = Layer_AllocInstanceElement();
        e->m_instanceId = instance->m_id;
        e->m_order = order;
        e->m_id = g_LayerNextElementID++;
    }
    e->m_pInstance = instance;
    e->m_initialised = true;
    // The flags are set before Layer_RepositionInstanceElement, which returns at once for an
    // instance that is not on a layer.
    SetInstanceLayer(instance, layer);
    // The instance takes the layer's depth, so one at 10.7 assigned to the layer of depth 10 ends
    // up at exactly 10.
    instance->m_depth = float(layer->m_depth);
    if (reused) {
        // A reused element is already linked and in the maps, so only its order may need mending:
        // a deactivated instance belongs at the tail.
        if ((instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) Layer_RepositionInstanceElement(room, instance);
    } else {
        Layer_LinkElement(room, layer, e, (instance->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST) != 0);
    }
}

void Layer_RemoveInstance(CRoom* room, CInstance* instance) {
    if (instance == nullptr || !OnLayer(instance)) return;
    CLayer* layer = Layer_FindByID(room, instance->m_layerId);
    if (layer != nullptr) {
        room->RemoveInstanceFromLayer(layer, instance);
    } else {
        // Its layer is not in this room, so there is no list to take it from and only the
        // instance's own fields are reset.
        Unbind(instance);
    }
}

// The element is found by instance id and must be on the layer given. On a mismatch nothing
// changes, so list and count stay in step. An instance that was the last element of a dynamic
// layer takes the layer with it.
void CRoom::RemoveInstanceFromLayer(CLayer* layer, CInstance* instance) {
    if (layer == nullptr || instance == nullptr || !OnLayer(instance)) return;
    CLayerInstanceElement* e = InstanceElementOf(this, instance);
    if (e == nullptr || e->m_pLayer == nullptr) return;
    if (e->m_pLayer != layer) {
        g_MainConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instance->m_id,
                              layer->m_id);
        return;
    }
    Unbind(instance);
    TakeOffLayer(this, layer, e);
}

// Works from the id alone, so the instance need not exist any more. No instance fields are reset
// here, unlike in RemoveInstanceFromLayer.
void CRoom::RemoveInstanceIDFromLayer(CLayer* layer, int32_t instanceId) {
    if (layer == nullptr || instanceId == -1) return;
    CLayerInstanceElement** found = m_pInstanceElementMap->Find(instanceId);
    CLayerInstanceElement* e = found != nullptr ? *found : nullptr;
    if (e == nullptr || e->m_pLayer == nullptr) return;
    if (e->m_pLayer != layer) {
        g_MainConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instanceId,
                              layer->m_id);
        return;
    }
    TakeOffLayer(this, layer, e);
}

void Layer_AssignInstance(CRoom* room, CInstance* instance) {
    if (room == nullptr || instance == nullptr || OnLayer(instance)) return;
    // A layer id already set on the instance decides. The depth is used only when there is none or
    // its layer is not in the room, and then just dynamic layers are considered.
    CLayer* layer = instance->m_layerId != -1 ? Layer_FindByID(room, instance->m_layerId) : nullptr;
    if (layer == nullptr) {
        const int32_t depth = LayerDepthOf(instance);
        layer = Layer_FindAtDepth(room, depth, true);
        if (layer == nullptr) layer = Layer_CreateAtDepth(room, depth);
    }
    Layer_AddInstance(room, layer, instance, 0);
}

void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance) {
    if (room == nullptr || instance == nullptr || !OnLayer(instance)) return;
    CLayer* layer = Layer_FindByID(room, instance->m_layerId);
    const int32_t depth = LayerDepthOf(instance);
    // Compared as whole numbers, so a move from 10.0 to 10.7 stays on the layer of depth 10.
    if (layer == nullptr || depth == layer->m_depth) return;
    const CLayerInstanceElement* e = InstanceElementOf(room, instance);
    // An instance alone on its dynamic layer going from 10 to 25 moves the layer, and keeps its
    // own exact depth. Going to 40 differs by 30, so it is taken off and assigned anew, which sets
    // its depth to the new layer's.
    if (std::fabs(instance->m_depth - float(layer->m_depth)) < 20.0f && layer->m_dynamic &&
        layer->m_elementCount == 1 && e != nullptr && layer->m_pElementFirst == e) {
        // The instance's own layer follows it (merging into a dynamic layer already at that depth).
        Layer_SetDepth(room, layer, depth, true);
        return;
    }
    room->RemoveInstanceFromLayer(layer, instance);
    // Must be -1 here, or Layer_AssignInstance would go by the old id instead of the depth.
    instance->m_layerId = -1;
    Layer_AssignInstance(room, instance);
}

// Active instances go to the head and deactivated ones to the tail. Layer_ActivateInstances and
// Layer_DeactivateInstances stop early on the strength of that order. UI-kind layers are left
// alone because m_order rules them.
void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance) {
    if (room == nullptr || instance == nullptr || !OnLayer(instance)) return;
    const CLayer* onLayer = Layer_FindByID(room, instance->m_layerId);
    CLayerInstanceElement* e = InstanceElementOf(room, instance);
    if (onLayer == nullptr || IsUIKind(onLayer) || e == nullptr || e->m_pLayer == nullptr) return;
    CLayer* layer = e->m_pLayer;
    UnlinkElement(layer, e);
    const bool deactivated = (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0;
    LinkElementAfter(layer, e, deactivated ? layer->m_pElementLast : nullptr);
    // Makes up for the one UnlinkElement took off, as the element never left the layer.
    ++layer->m_elementCount;
}

// Ties an element already linked on the layer to its live instance. Unlike Layer_AddInstance it
// leaves the instance's depth as it is.
void Layer_BindInstanceElement(CRoom* room, CLayer* layer, CLayerInstanceElement* element) {
    if (room == nullptr || layer == nullptr || element == nullptr || element->m_instanceId < 0) return;
    CInstance* instance = InstanceIdMap_Find(element->m_instanceId);
    // An instance that is gone leaves the element unbound.
    if (instance == nullptr || (instance->m_instanceFlags & INSTANCE_GONE_MASK) != 0) return;
    if (OnLayer(instance)) {
        // Bound elsewhere before: that element goes.
        if (CLayer* old = Layer_FindByID(room, instance->m_layerId)) {
            for (CLayerElement* e = old->m_pElementFirst; e != nullptr; e = e->m_pNext) {
                if (e == element || BoundInstance(e) != instance) continue;
                room->m_pElementMap->Remove(e->m_id);
                if (room->m_pLastElement == e) room->m_pLastElement = nullptr;
                UnlinkElement(old, e);
                Layer_FreeElement(e);
                // The loop must end here, since e has been freed and its next pointer can no
                // longer be read.
                break;
            }
        }
        // The map may still lead from this instance id to the element just freed, so the id is
        // entered again with this element.
        room->m_pInstanceElementMap->Insert(element->m_instanceId, element);
    }
    element->m_pInstance = instance;
    element->m_initialised = true;
    SetInstanceLayer(instance, layer);
}

int32_t Layer_FindInstanceLayerID(CRoom* room, int32_t instanceId) {
    if (room == nullptr || room->m_pInstanceElementMap == nullptr) return -1;
    CLayerInstanceElement** found = room->m_pInstanceElementMap->Find(instanceId);
    // An element that is on no layer counts the same as no element.
    return found != nullptr && (*found)->m_pLayer != nullptr ? (*found)->m_pLayer->m_id : -1;
}

void Layer_MoveDeactivatedToTail(CLayer* layer) {
    if (layer == nullptr) return;
    // From the head, each one appended in turn: they keep their order, so a kept room entered again
    // and again draws them as it did before.
    CLayerElement* e = layer->m_pElementFirst;
    // The count taken at the start limits the walk to the original elements, so those appended are
    // not met again. With A, d1, T, d2 the steps give A, T, d2, d1 and then A, T, d1, d2.
    for (int32_t n = layer->m_elementCount; n > 0 && e != nullptr; --n) {
        CLayerElement* next = e->m_pNext;
        if (IsInactiveInstance(e)) {
            UnlinkElement(layer, e);
            LinkElementAfter(layer, e, layer->m_pElementLast);
            ++layer->m_elementCount;
        }
        e = next;
    }
}

void Layer_RemoveUnboundInstanceElements(CRoom* room, CLayer* layer) {
    if (room == nullptr || layer == nullptr) return;
    const int32_t layerId = layer->m_id;
    for (CLayerElement *e = layer->m_pElementFirst, *next; e != nullptr; e = next) {
        next = e->m_pNext;
        if (e->m_type != LayerElementKind_Instance || static_cast<CLayerInstanceElement*>(e)->m_pInstance != nullptr)
            continue;
        // No instance is destroyed here, so no Destroy event runs and the saved next element stays
        // valid. A dynamic layer that becomes empty is deleted.
        Layer_RemoveElementByID(room, e->m_id, true, false);
        if (Layer_FindByID(room, layerId) != layer) return; // the emptied dynamic layer went
    }
}

// The order of the steps matters. Elements bind to their instances first, then instances still
// without a layer are assigned, and these may take up a waiting element. Only after that are the
// elements still unbound removed, and the deactivated ones are sorted to the tail last, when the
// lists are settled.
void CRoom::InitLayerElements() {
    for (CLayer* layer = m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) {
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) Layer_InitElement(this, layer, e);
    }
    // Active instances are assigned first, then inactive ones. Those bound in the step above
    // return at once.
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (CInstance* i = pass == 0 ? m_pActiveFirst : m_pInactiveFirst; i != nullptr; i = i->m_pRoomNext)
            Layer_AssignInstance(this, i);
    }
    for (CLayer *layer = m_pLayerFirst, *next; layer != nullptr; layer = next) {
        // Read beforehand because the call may delete this layer.
        next = layer->m_pNext;
        Layer_RemoveUnboundInstanceElements(this, layer);
    }
    for (CLayer* layer = m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) {
        if (!IsUIKind(layer)) Layer_MoveDeactivatedToTail(layer);
    }
}

// Goes backwards from the tail, where the deactivated instances of a room-kind layer are kept, and
// stops at the first active one. Elements without an instance are skipped and do not end the walk.
void Layer_ActivateInstances(CLayer* layer) {
    if (layer == nullptr) return;
    for (CLayerElement* e = layer->m_pElementLast; e != nullptr; e = e->m_pPrev) {
        CInstance* instance = BoundInstance(e);
        if (instance == nullptr) continue;
        if ((instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0) break;
        instance->SetDeactivated(false);
        InstanceList_Add(&g_PendingDeactivationInstances, instance);
    }
}

// The mirror of activation: from the head until the first instance already deactivated. With a, b,
// T, d, where d is deactivated, a and b are handled, T is skipped and d ends the walk.
void Layer_DeactivateInstances(CLayer* layer) {
    if (layer == nullptr) return;
    for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
        CInstance* instance = BoundInstance(e);
        if (instance == nullptr) continue;
        if ((instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) break;
        instance->SetDeactivated(true);
        InstanceList_Add(&g_PendingDeactivationInstances, instance);
    }
}

// Made on first use and shared by later calls until Layer_EndScriptInstance drops it, so callers
// should not keep the pointer past that.
CInstance* Layer_GetScriptInstance() {
    if (g_LayerScriptInstance == nullptr)
        g_LayerScriptInstance = new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false);
    return g_LayerScriptInstance;
}

void Layer_EndScriptInstance() {
    CInstance* helper = g_LayerScriptInstance;
    // Cleared in either case, so the next Layer_GetScriptInstance makes a new one instead of
    // returning one that is gone.
    g_LayerScriptInstance = nullptr;
    // While the collector runs it frees the instance once nothing roots it.
    if (!g_GCActive) delete helper;
}

// For queued layers that no room will take over. Their elements are still initialised, so each is
// released with a null room before it goes back to its pool.
void Layer_FreeQueuedLayers() {
    while (CLayer* layer = g_QueuedLayers) {
        g_QueuedLayers = layer->m_pNext;
        layer->m_pNext = nullptr;
        while (CLayerElement* e = layer->m_pElementFirst) DropElement(nullptr, layer, e);
        Layer_FreeLayer(layer);
    }
}

// ---- A room's layers through its life ----

void CRoom::ClearLayers() {
    ReleaseLayers(this, true);
}

void CRoom::FreeLayers() {
    ReleaseLayers(this, false);
}

// Moves the waiting UI layers into this room. Their elements are still linked and counted, so only
// the maps and the room's sequence list are filled in. Calling Layer_LinkElement instead would
// link and count them twice.
void CRoom::InsertQueuedLayers() {
    while (CLayer* layer = g_QueuedLayers) {
        g_QueuedLayers = layer->m_pNext;
        layer->m_pNext = layer->m_pPrev = nullptr;
        Layer_InsertByDepth(this, layer);
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
            m_pElementMap->Insert(e->m_id, e);
            if (e->m_type == LayerElementKind_Sequence) {
                AddSequenceElement(e->m_id);
            } else if (e->m_type == LayerElementKind_Instance) {
                auto* ie = static_cast<CLayerInstanceElement*>(e);
                m_pInstanceElementMap->Insert(ie->m_instanceId, ie);
            }
        }
    }
}

// Undoes the first use of elements on room-kind layers but leaves them linked, so
// InitLayerElements can start them again. UI-kind layers are passed over and keep their elements
// initialised.
void CRoom::EndLayerElements() {
    for (CLayer* layer = m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) {
        if (IsUIKind(layer)) continue;
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) Layer_ReleaseElementData(this, e);
    }
    Layer_EndScriptInstance();
}
