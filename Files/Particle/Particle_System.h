// Particle systems: the table of systems (a system's index is its slot; freed slots are reused first),
// the system record, the placement of a system on the current room's layers through a particle-system
// element, what room changes do to systems, and the freeing of everything at shutdown. A system holds
// emitters (Particle_Emitter.h), the emitters hold the particles.
//
// Every operation that takes a system index does nothing (false, -1, 0) for an index outside the
// table, negative ones included, or an empty slot. Elements are named by id and looked up in the
// current room each time, so an element a script removed, or a layer it deleted, is simply not found.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Particle/Particle_Tables.h"

struct CLayerParticleElement;
struct ParticleEmitter;

struct ParticleSystem {
    int32_t asset = -1;                     // the particle-system asset it was made from, -1 for none
    std::vector<ParticleEmitter*> emitters; // owned; an emitter's index is its slot
    bool oldtonew = true;                   // draw order: oldest particles first
    float depth = 0.0f;                     // used when the system is placed by depth
    float x = 0.0f, y = 0.0f;               // added to every particle when drawn
    bool automatic_update = true;
    bool automatic_draw = true;
    int32_t colour = 0xFFFFFF;
    float alpha = 1.0f;
    float angle = 0.0f;
    bool global_space = false; // particles are made in world space through matrix
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // rows of four
    int32_t element = -1;             // its element's id in the current room, -1 for none
    bool destroy_at_room_end = false; // not persistent
};

// ---- The table ----

// A new system on the layer of that id, or (-1) on a dynamic layer at depth 0 of the current room,
// made when missing. A layer id is looked up in the room layer operations act on: -1 when there is
// none or it has no such layer; a layer of another room puts the element into the current room at
// depth 0 instead. Its index, or -1.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent);
// A new system shown by the element (null: none yet), linked both ways; with a layer id other than -1
// its depth is that of the element's layer. Its index.
int32_t ParticleSystem_CreateForElement(int32_t layerId, bool persistent, CLayerParticleElement* element);
// Resets the system, removes its element from the current room (an emptied dynamic layer goes too)
// and empties its slot.
void ParticleSystem_Destroy(int32_t index);
// Frees every emitter with its particles and restores every field but the element and the room-end
// flag. With replace (how scripts clear a system) a system whose element is not on a layer of depth 0
// gets a new element on a dynamic layer at depth 0 of the current room.
void ParticleSystem_Reset(int32_t index, bool replace);
ParticleSystem* ParticleSystem_Get(int32_t index);
// The number of existing systems; *last receives the highest index holding one (-1 when none) and
// *slots the slot count (either may be null).
int32_t ParticleSystems_CountLive(int32_t* last, int32_t* slots);
// Destroys every system and frees the table.
void ParticleSystems_DestroyAll();
// Shutdown: every system with its emitters and particles, every particle type, and the tables.
void ParticleSystems_FreeAll();

// ---- Setters ----

void ParticleSystem_SetDrawOrder(int32_t index, bool oldtonew);
void ParticleSystem_SetColour(int32_t index, int32_t colour, float alpha);
void ParticleSystem_SetPosition(int32_t index, float x, float y);
void ParticleSystem_SetAngle(int32_t index, float angle);
void ParticleSystem_SetAutomaticUpdate(int32_t index, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t index, bool on);
void ParticleSystem_SetGlobalSpace(int32_t index, bool on);
// Copies the 16 floats (rows of four); null is ignored.
void ParticleSystem_SetMatrix(int32_t index, const float* matrix);

// ---- Layers ----

// Stores the depth and lists the system once on the depth-change list, which the runner's removal
// pass works off through ParticleSystem_RecreateLayerElement.
void ParticleSystem_SetDepth(int32_t index, float depth);
// A new element for the system on a dynamic layer of the current room at its depth (truncated),
// replacing the old one.
void ParticleSystem_RecreateLayerElement(int32_t index);
// The id of the layer holding the system's element in the current room, -1 when none.
int32_t ParticleSystem_GetLayer(int32_t index);
// Moves the system to the layer of that id: a new element on it when the room layer operations act on
// is the current room and holds it (the depth follows the layer's), else on a dynamic layer of the
// current room at the system's depth.
void ParticleSystem_SetLayer(int32_t index, int32_t layerId);
