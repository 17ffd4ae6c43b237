/*
 * Defines ParticleEffects_Clear with an empty body, so calling it changes nothing.
 */
#include "Files/Particle/Particle_Tables.h"

void ParticleEffects_Clear() {}
