// Particle types and the live particle record: the table of types (a type's index is its slot; freed
// slots are reused first), the type record with its defaults and setters, and the two routines every
// particle source shares: Particle_Init starts a particle from a type, Particle_UpdateColour gives it
// the colour for its age.
//
// Every operation that takes a type index does nothing (false, 0) for an index outside the table,
// negative ones included, or an empty slot. No setter checks its values: ranges may run backwards,
// and counts and types are stored as given. The random draws come from the runner's generator in a
// fixed order, so a seeded generator repeats a particle exactly. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Particle/Particle_Tables.h"

// Colour modes of a type and of a particle.
enum ParticleColourMode : int32_t {
    ParticleColour_One = 0,   // c1 all its life
    ParticleColour_Two = 1,   // c1 blending to c2 over its life
    ParticleColour_Three = 2, // c1 to c2 over the first half, c2 to c3 over the second
    ParticleColour_RGB = 3,   // each channel drawn once at birth from its range
    ParticleColour_HSV = 4,   // hue, saturation and value drawn once at birth
    ParticleColour_Mix = 5,   // a random mix of c1 and c2 drawn once at birth
};

struct ParticleType {
    int32_t sprite;
    int32_t frame;
    bool animate;
    bool stretch;
    bool random;
    int32_t shape;
    float size_xmin, size_xmax, size_ymin, size_ymax;
    float size_xincr, size_yincr;
    float size_xwiggle, size_ywiggle;
    float xscale, yscale;
    int32_t life_min, life_max;
    int32_t death_type, death_number;
    int32_t step_type, step_number;
    float speed_min, speed_max, speed_incr, speed_wiggle;
    float dir_min, dir_max, dir_incr, dir_wiggle;
    float grav_amount, grav_dir;
    float ang_min, ang_max, ang_incr, ang_wiggle;
    bool ang_relative;
    int32_t colour_mode;
    int32_t colour_params[6];
    float alpha1, alpha2, alpha3;
    bool additive;
};

// One live particle: plain data, copied when the live ones are compacted. Only meaningful while its
// index is below its emitter's count.
struct Particle {
    bool alive;
    int32_t type;
    int32_t age;
    int32_t life;
    float x, y;
    float xprevious, yprevious;
    float speed, direction;
    float angle;
    int32_t colour_mode;
    int32_t colour_params[6];
    int32_t colour;
    float alpha;
    float xsize, ysize;
    int32_t subimage;
    float image;
    int32_t seed; // 0..99,999: the phase of every wiggle
};

// ---- The table ----

// The index of a new type with the defaults: the first empty slot, else one appended.
int32_t ParticleType_Create();
// Frees the type and empties its slot.
void ParticleType_Destroy(int32_t index);
// Restores the defaults of every field but colour parameters 4 to 6 and the additive flag.
void ParticleType_Clear(int32_t index);
bool ParticleType_Exists(int32_t index);
// The type of a slot, null for an index outside the table or an empty slot.
ParticleType* ParticleType_Get(int32_t index);
// The number of existing types; *last receives the highest index holding one (-1 when none) and
// *slots the slot count (either may be null).
int32_t ParticleTypes_CountLive(int32_t* last, int32_t* slots);
// Frees every type and empties the table, then destroys every particle system (runner start); the
// new run may report the spawn limit again.
void ParticleTypes_Reset();
// Frees every type and the table itself, with the asset tables and the effects that name types,
// leaving the systems alone (shutdown, which frees them first).
void ParticleTypes_FreeAll();

// ---- Setters ----

void ParticleType_SetShape(int32_t index, int32_t shape); // and no sprite
void ParticleType_SetSprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSubimage(int32_t index, int32_t subimage);
// Both axes alike.
void ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeX(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeY(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetScale(int32_t index, float xscale, float yscale);
void ParticleType_SetLife(int32_t index, int32_t min, int32_t max);
void ParticleType_SetStep(int32_t index, int32_t number, int32_t type);
void ParticleType_SetDeath(int32_t index, int32_t number, int32_t type);
void ParticleType_SetSpeed(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetDirection(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetOrientation(int32_t index, float min, float max, float incr, float wiggle,
                                 bool relative);
void ParticleType_SetGravity(int32_t index, float amount, float direction);
void ParticleType_SetColour1(int32_t index, int32_t c1);
void ParticleType_SetColour2(int32_t index, int32_t c1, int32_t c2);
void ParticleType_SetColour3(int32_t index, int32_t c1, int32_t c2, int32_t c3);
// Channel ranges: red min, red max, green min, green max, blue min, blue max.
void ParticleType_SetColourRGB(int32_t index, const int32_t ranges[6]);
// Hue min, hue max, saturation min, saturation max, value min, value max (0..255 each).
void ParticleType_SetColourHSV(int32_t index, const int32_t ranges[6]);
void ParticleType_SetColourMix(int32_t index, int32_t c1, int32_t c2);
void ParticleType_SetAlpha1(int32_t index, float a);
// alpha1 = a1, alpha2 halfway, alpha3 = a2.
void ParticleType_SetAlpha2(int32_t index, float a1, float a2);
void ParticleType_SetAlpha3(int32_t index, float a1, float a2, float a3);
void ParticleType_SetBlend(int32_t index, bool additive);

// ---- Particles ----

// The triangle wave of every particle wiggle: -1 to 1 and back as u goes from 0 to 4.
inline float Particle_Wiggle(float u) {
    return (u > 2.0f ? 4.0f - u : u) - 1.0f;
}

// Starts the particle at (x, y) from the type: speed, direction, angle and life drawn from their
// ranges, the colour for age 0, alpha1, both sizes from one draw, the start subimage (drawn from
// 0..9,999 when the type's random is set), the direction turned by the rotation of the system's matrix
// when the system works in global space, and the wiggle seed. Nothing for a type that does not exist;
// a system that does not exist works in local space.
void Particle_Init(int32_t system, int32_t type, Particle* particle, float x, float y);
// Sets the particle's colour for its age: modes 0 to 2 follow their colours over life, modes 3 to 5
// draw at birth (age 0 or no life) and keep that colour afterwards; another mode changes nothing.
void Particle_UpdateColour(Particle* particle);
