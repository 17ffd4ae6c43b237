// Particle emitters and emission: an emitter belongs to one system and holds the particles it made.
// It emits particles of one type over a region (rectangle, ellipse, diamond or line) with a linear,
// gaussian or inverse gaussian spread, as a stream or in bursts. An emitter's index is its slot in its
// system; slots are never emptied, and a new emitter takes the first slot whose emitter neither exists
// nor still drains its particles. A handle names no system, so every operation takes the system too.
//
// Every operation does nothing (false, -1, 0) when the system does not exist, the emitter index is
// outside the system's emitters (negative ones included) or, unless said otherwise, the emitter does
// not exist. Particles live in one plain array per emitter that grows to count + n + 100 records;
// records above the count are kept and reused, so a warm emitter allocates nothing per particle. A
// growth past INT32_MAX records, or one the memory manager refuses, adds no particle. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Particle/Particle_Type.h"

enum ParticleRegionShape : int32_t {
    ParticleShape_Rectangle = 0,
    ParticleShape_Ellipse = 1,
    ParticleShape_Diamond = 2,
    ParticleShape_Line = 3,
};

enum ParticleDistribution : int32_t {
    ParticleDistribution_Linear = 0,
    ParticleDistribution_Gaussian = 1,
    ParticleDistribution_InverseGaussian = 2,
};

struct ParticleEmitter {
    int32_t capacity = 0;          // records in particles
    Particle* particles = nullptr; // owned; below count live, above it spare records
    int32_t count = 0;
    bool exists = true;
    bool draining = false; // destroyed, still updating its particles until none is left
    char* name = nullptr;  // owned: the asset emitter it was copied from
    bool enabled = true;
    int32_t mode = -1; // 0 stream, 1 burst, -1 set by script (a stream)
    float number = 0.0f;
    bool relative = false; // number is a density per area of the region
    double delay_min = 0, delay_max = 0, delay_left = 0;
    int32_t delay_unit = 1; // 0 seconds, 1 steps
    double interval_min = 0, interval_max = 0, interval_left = 0;
    int32_t interval_unit = 1;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = ParticleDistribution_Linear;
    int32_t shape = ParticleShape_Rectangle;
    int32_t type = 0;
};

// The emitter of a slot that exists, null otherwise.
ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter);
// The index of a new emitter with the defaults, -1 when the system does not exist.
int32_t ParticleEmitter_Create(int32_t system);
// Stops the emitter: it no longer exists, and drains its particles.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
// Every emitter of the system, from the last to the first.
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
// Every field but the particles back to its default; the name goes.
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_Enable(int32_t system, int32_t emitter, bool enabled);
void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool relative);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin,
                               float ymax, int32_t shape, int32_t distribution);
// Sets type and number whether or not the emitter exists; a system that does not exist or an index
// outside its emitters is reported on the main console.
void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, float number);
// Emits number particles of the type over the region now, when the emitter exists and is enabled.
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number);
// Store the range and unit (0 seconds, 1 steps) and roll the time left at once.
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, double min, double max, int32_t unit);
void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, double min, double max, int32_t unit);
// Roll delay_left (interval_left) from its range and unit: the smaller bound plus a whole number of
// steps below the range's width, or a real amount of seconds below it; an empty range, or a range
// under one step, gives the smaller bound without drawing.
void ParticleRange_Roll(ParticleEmitter* emitter);
void ParticleRange_RollInterval(ParticleEmitter* emitter);
// A value in [min, max) with the distribution's spread; an empty or backward range gives min without
// drawing.
float Particle_RandomInRange(int32_t distribution, float min, float max);
// The emission: number particles (a density when the emitter is relative; -n one in n; a fraction one
// more with that probability) of the type placed over the region (x, y, w, h) with the shape and
// distribution, in the system's world frame when it works in global space. Nothing for a type, system
// or emitter slot that does not exist.
void ParticleEmitter_Emit(int32_t system, int32_t emitter, int32_t shape, int32_t distribution, int32_t type,
                          float x, float y, float w, float h, float number);
// number particles of the type at one point, in the first enabled emitter of the system (a new one
// when there is none); the colour variant gives each the one colour. A missing system or type is
// reported on the main console.
void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t number, float x, float y);
void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, int32_t colour, int32_t number,
                                          float x, float y);
// Frees every emitter's particles; the emitters stay.
void ParticleSystem_ClearParticles(int32_t system);
// Live particles over all emitters, draining ones included.
int32_t ParticleSystem_CountParticles(int32_t system);
// Makes room for want records (the new ones zero-filled). False, nothing changed, past INT32_MAX
// records or when the memory manager refuses.
bool ParticleEmitter_Reserve(ParticleEmitter* emitter, int64_t want);
// Frees the emitter with its particles and name, lowering the live count when it still existed.
void ParticleEmitter_Free(ParticleEmitter* emitter);
// Emitters that exist, over all systems.
int32_t ParticleEmitters_CountLive();
