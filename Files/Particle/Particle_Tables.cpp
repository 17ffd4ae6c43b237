#include "Files/Particle/Particle_Tables.h"

int32_t ParticleType_Count() {
    return 0;
}

int32_t ParticleSystem_Count() {
    return 0;
}

bool ParticleSystem_Exists(int32_t index) {
    // A system is only ever made into a slot inside the bound; none is made yet.
    return index >= 0 && index < ParticleSystem_Count();
}

void ParticleSystems_OnRoomEnd() {}

void ParticleSystems_OnRoomStart() {}

void ParticleEffects_Clear() {}
