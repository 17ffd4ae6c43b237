#include "Files/Particle/Particle_Tables.h"

int32_t ParticleType_Count() {
    return 0;
}

int32_t ParticleSystem_Count() {
    return 0;
}
