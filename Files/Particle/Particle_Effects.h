// Ready-made effects: twelve kinds (explosion, ring, ellipse, firework, smoke, rising smoke, star,
// spark, flare, cloud, rain, snow) in three sizes and one colour, made at once into one of two
// reserved systems below and above the instances, or into a layer's own effect system. Each call
// configures its kind's particle type anew (so particles still alive from an earlier call of that type
// change too) and creates a fixed number of particles. The figures are tuned for 30 steps per second
// and scaled by the time factor below.
//
// The reserved systems are persistent; the 35 effect types live like any other type. Both are
// forgotten when the particle types are freed (runner start and shutdown). Main thread only.
#pragma once

#include <cstdint>

class CLayer;

enum ParticleEffectKind : int32_t {
    ParticleEffect_Explosion = 0,
    ParticleEffect_Ring = 1,
    ParticleEffect_Ellipse = 2,
    ParticleEffect_Firework = 3,
    ParticleEffect_Smoke = 4,
    ParticleEffect_SmokeUp = 5,
    ParticleEffect_Star = 6,
    ParticleEffect_Spark = 7,
    ParticleEffect_Flare = 8,
    ParticleEffect_Cloud = 9,
    ParticleEffect_Rain = 10,
    ParticleEffect_Snow = 11,
};
constexpr int32_t kParticleEffectTypeCount = 35;
constexpr float kParticleEffectBelowDepth = 50.0f;
constexpr float kParticleEffectAboveDepth = -15000.0f;

// The time factor: 1 unless the game speed (truncated) and the measured rate are both 31 or more;
// then 30 / speed while speed / measured < 1.2, else 30 / measured.
double ParticleEffects_TimeFactor(int32_t speed, int32_t measured);
// Makes the below system, the above system and the effect types, each when missing. A new reserved
// system gets its depth at once and moves to its layer at the next removal pass.
void ParticleEffects_Ensure();
// Ensures the effects, then makes the effect of that kind and size (0 small, 2 large, any other value
// medium) in the colour in the system. A kind outside 0..11 does nothing; rain and snow ignore x and y
// and need a current room.
void ParticleEffects_Create(int32_t system, int32_t kind, int32_t size, int32_t colour, float x, float y);
// The reserved systems, -1 until made.
int32_t ParticleEffects_BelowSystem();
int32_t ParticleEffects_AboveSystem();
// The layer's effect system, made (not persistent) on the layer when it has none that still lies on
// it; -1 when none can be made.
int32_t ParticleEffects_LayerSystem(CLayer* layer);
// The index of effect type slot 0..34, -1 before the types are made.
int32_t ParticleEffects_Type(int32_t slot);
// Forgets the reserved systems and the types (already freed by their tables).
void ParticleEffects_Forget();
