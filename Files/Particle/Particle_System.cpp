/*
 * Keeps a table of owned particle systems and ties each system to one element on a layer of the
 * current room. The tie runs both ways: the record stores the element's id and the element stores
 * the system's index, so code that moves a system removes the old element, makes a new one and
 * stores its id. An id of -1 marks a system that is not placed, which the room start looks for.
 * Room end takes persistent systems off the room and saves layer names by slot; room start uses
 * those names once and drops them.
 */
#include "Files/Particle/Particle_System.h"

#include <optional>
#include <string>

#include "Files/Base/NumberCast.h"
#include "Files/Instance/Instance_Lists.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_Tables.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"

namespace {

std::vector<ParticleSystem*> s_systems;
// One saved layer name (or none) per system slot, from room end to the next room start.
std::vector<std::optional<std::string>> s_roomChangeNames;

// The depth a system is placed at: its depth truncated (a depth no layer can have gives INT32_MIN).
int32_t LayerDepthOf(const ParticleSystem* s) {
    return Double_TruncToInt32(double(s->depth));
}

// An index of -1 is for an element that has to be placed before its system exists;
// ParticleSystem_CreateForElement fills in the real index afterwards.
CLayerParticleElement* NewElementFor(int32_t index) {
    CLayerParticleElement* e = Layer_AllocParticleElement();
    e->m_systemId = index;
    return e;
}

// Adds the element on a dynamic layer of the current room at that depth; its id, or -1 (the element
// back in its pool) when there is no current room.
int32_t PlaceAtDepth(CLayerParticleElement* e, int32_t depth) {
    const int32_t id = Layer_AddElementAtDepth(CurrentRoom, depth, e, false, true);
    // After a -1 the pointer is back in the pool, so a caller must not use it again;
    // ParticleSystem_Create sets its own copy to null for this reason.
    if (id == -1) Layer_FreeElement(e);
    return id;
}

// The system's element and its layer in the current room, or null (a removed element, a deleted
// layer, another kind under a reused id).
CLayerParticleElement* FindElement(const ParticleSystem* s, CLayer** layer) {
    *layer = nullptr;
    if (s->element == -1 || CurrentRoom == nullptr) return nullptr;
    CLayerElement* e = Layer_FindElementByID(CurrentRoom, s->element, layer);
    if (e == nullptr || e->m_type != LayerElementKind_ParticleSystem || *layer == nullptr) {
        *layer = nullptr;
        // Some callers test only the layer, so a failed lookup has to leave it null even when the
        // id was found on a layer but had the wrong kind.
        return nullptr;
    }
    return static_cast<CLayerParticleElement*>(e);
}

void RemoveElement(ParticleSystem* s) {
    if (s->element != -1 && CurrentRoom != nullptr)
        Layer_RemoveElementByID(CurrentRoom, s->element, true, false);
    // The id is forgotten even when there is no current room to remove it from, so a later
    // placement starts from -1.
    s->element = -1;
}

void FreeEmitters(ParticleSystem* s) {
    for (ParticleEmitter* e : s->emitters) ParticleEmitter_Free(e);
    // The swap releases the storage and leaves the list empty. ParticleSystem_Destroy comes
    // through here twice, in the reset and in FreeSlot, and the second pass must find nothing to
    // free.
    std::vector<ParticleEmitter*>().swap(s->emitters);
}

// Frees the record and empties its slot (the element already dealt with).
void FreeSlot(int32_t index) {
    // The slot must hold a system, since the pointer is used unchecked; callers test it first.
    ParticleSystem* s = s_systems[size_t(index)];
    FreeEmitters(s);
    delete s;
    // The slot is emptied, not erased, because erasing would shift the index of each later system.
    s_systems[size_t(index)] = nullptr;
}

} // namespace

int32_t ParticleSystem_Count() {
    // Counts slots, empty ones included, so it is a bound for indices and not the number of
    // systems.
    return int32_t(s_systems.size());
}

ParticleSystem* ParticleSystem_Get(int32_t index) {
    if (index < 0 || index >= ParticleSystem_Count()) return nullptr;
    return s_systems[size_t(index)];
}

bool ParticleSystem_Exists(int32_t index) {
    return ParticleSystem_Get(index) != nullptr;
}

int32_t ParticleSystem_Create(int32_t layerId, bool persistent) {
    CRoom* current = CurrentRoom;
    CLayerParticleElement* e = NewElementFor(-1);
    if (layerId == -1) {
        // A failed placement still makes a system, only without an element; the next room start
        // can place it.
        if (PlaceAtDepth(e, 0) == -1) e = nullptr;
        return ParticleSystem_CreateForElement(-1, persistent, e);
    }
    CRoom* target = Layer_GetTargetRoom();
    CLayer* layer = target != nullptr ? Layer_FindByID(target, layerId) : nullptr;
    if (layer == nullptr) {
        // The element was never put on a layer, so it goes straight back to the pool and no slot
        // is used.
        Layer_FreeElement(e);
        return -1;
    }
    if (target == current) {
        if (Layer_AddElement(current, layer, e) == -1) {
            Layer_FreeElement(e);
            return -1;
        }
    } else if (PlaceAtDepth(e, 0) == -1) {
        e = nullptr;
    }
    // The depth is read from the layer the element really sits on, not from layerId, so an element
    // redirected to the current room does not take the other room's depth.
    return ParticleSystem_CreateForElement(layerId, persistent, e);
}

int32_t ParticleSystem_CreateForElement(int32_t layerId, bool persistent, CLayerParticleElement* element) {
    int32_t index = 0;
    while (index < ParticleSystem_Count() && s_systems[size_t(index)] != nullptr) ++index;
    // With slots {A, empty, B} the scan stops at 1 and reuses it; with {A, B} it stops at 2, the
    // count, and the table grows by one.
    if (index == ParticleSystem_Count()) s_systems.push_back(nullptr);
    auto* s = new ParticleSystem;
    s_systems[size_t(index)] = s;
    if (element != nullptr) {
        element->m_systemId = index;
        // The id is copied here once, so the element must already be placed when it is passed in.
        s->element = element->m_id;
    }
    s->destroy_at_room_end = !persistent;
    if (layerId != -1 && element != nullptr && element->m_pLayer != nullptr)
        s->depth = float(element->m_pLayer->m_depth);
    return index;
}

void ParticleSystem_Reset(int32_t index, bool replace) {
    ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    // Must come before the record is overwritten: the assignment replaces the emitter list, and
    // the pointers in it would be lost.
    FreeEmitters(s);
    const int32_t element = s->element;
    const bool destroyAtRoomEnd = s->destroy_at_room_end;
    *s = ParticleSystem{};
    s->element = element;
    s->destroy_at_room_end = destroyAtRoomEnd;
    if (!replace) return;
    CLayer* layer = nullptr;
    FindElement(s, &layer);
    // An element already on a layer at depth 0, dynamic or not, stays where it is.
    if (layer != nullptr && layer->m_depth == 0) return;
    RemoveElement(s);
    s->element = PlaceAtDepth(NewElementFor(index), 0);
}

void ParticleSystem_Destroy(int32_t index) {
    ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    ParticleSystem_Reset(index, false);
    RemoveElement(s);
    FreeSlot(index);
}

int32_t ParticleSystems_CountLive(int32_t* last, int32_t* slots) {
    int32_t count = 0;
    int32_t top = -1;
    // With slots {A, empty, B, empty} this gives a count of 2, a last index of 2 and 4 slots.
    for (int32_t i = 0; i < ParticleSystem_Count(); ++i) {
        if (s_systems[size_t(i)] == nullptr) continue;
        ++count;
        top = i;
    }
    if (last != nullptr) *last = top;
    if (slots != nullptr) *slots = ParticleSystem_Count();
    return count;
}

void ParticleSystems_DestroyAll() {
    // Destroying empties slots without shrinking the table, so the loop bound holds still.
    for (int32_t i = 0; i < ParticleSystem_Count(); ++i) ParticleSystem_Destroy(i);
    std::vector<ParticleSystem*>().swap(s_systems);
    std::vector<std::optional<std::string>>().swap(s_roomChangeNames);
}

void ParticleSystems_FreeAll() {
    // The rooms are gone or going by now: the elements are left to them, not looked up.
    for (int32_t i = 0; i < ParticleSystem_Count(); ++i) {
        if (s_systems[size_t(i)] != nullptr) FreeSlot(i);
    }
    ParticleTypes_FreeAll();
    // All slots are empty by now, so this only releases the two tables and looks up no element.
    ParticleSystems_DestroyAll();
    ParticleShapes_FreeTextures();
}

// ---- Setters ----

void ParticleSystem_SetDrawOrder(int32_t index, bool oldtonew) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) s->oldtonew = oldtonew;
}

void ParticleSystem_SetColour(int32_t index, int32_t colour, float alpha) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) {
        s->colour = colour;
        s->alpha = alpha;
    }
}

void ParticleSystem_SetPosition(int32_t index, float x, float y) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) {
        s->x = x;
        s->y = y;
    }
}

void ParticleSystem_SetAngle(int32_t index, float angle) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) s->angle = angle;
}

void ParticleSystem_SetAutomaticUpdate(int32_t index, bool on) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) s->automatic_update = on;
}

void ParticleSystem_SetAutomaticDraw(int32_t index, bool on) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) s->automatic_draw = on;
}

// Particle_Init turns a newborn particle's direction by the matrix while this is on; switching it
// does not itself touch particles already made.
void ParticleSystem_SetGlobalSpace(int32_t index, bool on) {
    if (ParticleSystem* s = ParticleSystem_Get(index)) s->global_space = on;
}

void ParticleSystem_SetMatrix(int32_t index, const float* matrix) {
    ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr || matrix == nullptr) return;
    for (int32_t k = 0; k < 16; ++k) s->matrix[k] = matrix[k];
}

// ---- Layers ----

void ParticleSystem_SetDepth(int32_t index, float depth) {
    ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    // Stored before the list is searched, so a system that is already listed still gets the newest
    // depth: setting 10 and then 20 leaves one entry and a depth of 20.
    s->depth = depth;
    // The list does not deduplicate: the element moves once, to the depth last set.
    for (int32_t i = 0; i < g_ParticleLayerChanges.m_count; ++i) {
        if (g_ParticleLayerChanges.m_pItems[i] == index) return;
    }
    ParticleLayerChanges_Add(index);
}

void ParticleSystem_RecreateLayerElement(int32_t index) {
    ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    RemoveElement(s);
    s->element = PlaceAtDepth(NewElementFor(index), LayerDepthOf(s));
}

int32_t ParticleSystem_GetLayer(int32_t index) {
    ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return -1;
    CLayer* layer = nullptr;
    FindElement(s, &layer);
    return layer != nullptr ? layer->m_id : -1;
}

void ParticleSystem_SetLayer(int32_t index, int32_t layerId) {
    ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    // Leaves the element id at -1, which the last line of this method relies on to tell whether
    // the new element was placed.
    RemoveElement(s);
    CLayerParticleElement* e = NewElementFor(index);
    CRoom* target = Layer_GetTargetRoom();
    CLayer* layer = target != nullptr && target == CurrentRoom ? Layer_FindByID(target, layerId) : nullptr;
    if (layer != nullptr) {
        s->element = Layer_AddElement(CurrentRoom, layer, e);
        if (s->element != -1) s->depth = float(layer->m_depth);
    }
    // Reached when no layer was found and also when adding to it failed; the same element is used
    // for the second try.
    if (s->element == -1) s->element = PlaceAtDepth(e, LayerDepthOf(s));
}

// ---- Room changes ----

void ParticleSystems_OnRoomEnd() {
    // One entry per slot, so a name is found again by the system's index; an entry without a name
    // sends the system to its depth at room start.
    s_roomChangeNames.assign(size_t(ParticleSystem_Count()), std::nullopt);
    for (int32_t i = 0; i < ParticleSystem_Count(); ++i) {
        ParticleSystem* s = s_systems[size_t(i)];
        if (s == nullptr) continue;
        CLayer* layer = nullptr;
        CLayerParticleElement* e = FindElement(s, &layer);
        if (s->destroy_at_room_end) {
            // The room's own element stays in the room, showing nothing.
            if (e != nullptr && !layer->m_dynamic) {
                // Both directions of the link are cut before the destroy, which then sees an id of
                // -1 and leaves the element in the room.
                e->m_systemId = -1;
                s->element = -1;
            }
            ParticleSystem_Destroy(i);
            continue;
        }
        // A copy: the name goes with the room's layer.
        if (layer != nullptr && layer->m_pName != nullptr && !layer->m_dynamic)
            s_roomChangeNames[size_t(i)] = std::string(layer->m_pName);
        RemoveElement(s);
    }
}

void ParticleSystems_OnRoomStart() {
    CRoom* room = CurrentRoom;
    for (int32_t i = 0; i < ParticleSystem_Count(); ++i) {
        ParticleSystem* s = s_systems[size_t(i)];
        // A system that already has an element keeps it.
        if (s == nullptr || s->element != -1) continue;
        CLayer* layer = nullptr;
        // The size test covers slots added since the names were saved, and a start with no room
        // end before it, when the list is empty.
        if (size_t(i) < s_roomChangeNames.size() && s_roomChangeNames[size_t(i)].has_value()) {
            const char* name = s_roomChangeNames[size_t(i)]->c_str();
            layer = Layer_FindByName(room, name);
            if (layer == nullptr && room != nullptr)
                layer = Layer_Create(room, LayerDepthOf(s), name, LayerKind_Room);
        }
        CLayerParticleElement* e = NewElementFor(i);
        if (layer != nullptr) s->element = Layer_AddElement(room, layer, e);
        if (s->element == -1) s->element = PlaceAtDepth(e, LayerDepthOf(s));
    }
    // The names serve one room start only; without this a later start could use names from an
    // older room.
    std::vector<std::optional<std::string>>().swap(s_roomChangeNames);
}
