// The particle tables as the rest of the runner sees them: their sizes, which bound a particle type
// or particle system argument, whether a system exists, and the particle side of room changes. The
// tables themselves live in Particle_Type.h and Particle_System.h.
#pragma once

#include <cstdint>

// The number of particle type slots.
int32_t ParticleType_Count();
// The number of particle system slots.
int32_t ParticleSystem_Count();
// True when index names a slot that holds a particle system.
bool ParticleSystem_Exists(int32_t index);

// Room changes: at room end the systems that are not persistent are destroyed (a room's own element
// stays, showing nothing) and the others leave the room, remembering the name of their room layer;
// at room start each system without an element goes onto the layer of that name (made at its depth
// when missing), else onto a dynamic layer at its depth. ParticleEffects_Clear (Particle_Effects.cpp)
// empties the two reserved effect systems, which the runner does at every room start.
void ParticleSystems_OnRoomEnd();
void ParticleSystems_OnRoomStart();
void ParticleEffects_Clear();
