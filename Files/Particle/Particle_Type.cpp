/*
 * Keeps the table of particle types, lets setters change their fields, and gives a new particle
 * its starting values from a type. Particle_Init rolls speed, direction, angle, life and size from
 * the type's ranges, then copies the colour mode and parameters into the particle.
 * Particle_UpdateColour works from that copy alone, so it needs no type lookup and a later colour
 * setter does not alter the copies. Particles refer to their type by index, and a destroyed type
 * leaves an empty slot that the next created type may take.
 */
#include "Files/Particle/Particle_Type.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Colour.h"
#include "Files/Base/NumberCast.h"
#include "Files/Base/Random.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Tables.h"
#include "Files/Particle/Particle_Update.h"

namespace {

std::vector<ParticleType*> s_types;

void SetDefaults(ParticleType* t) {
    // Sets every field not named below to zero, among them speed, gravity amount and the step and
    // death numbers. This needs ParticleType to stay a plain struct; a member such as a string or
    // vector would be corrupted.
    memset(t, 0, sizeof *t);
    // -1 stands for no sprite, the same value ParticleType_SetShape stores.
    t->sprite = -1;
    t->animate = true;
    t->size_xmin = t->size_xmax = t->size_ymin = t->size_ymax = 1.0f;
    t->xscale = t->yscale = 1.0f;
    t->life_min = t->life_max = 100;
    t->grav_dir = 270.0f;
    // Only the first three parameters become white; the last three stay zero here, and
    // ParticleType_Clear puts their old values back.
    t->colour_params[0] = t->colour_params[1] = t->colour_params[2] = 0xFFFFFF;
    t->alpha1 = t->alpha2 = t->alpha3 = 1.0f;
}

// min + (max - min) x a draw in [0, 1); an empty or backward range gives min without drawing.
float FromRange(float min, float max) {
    const float d = max - min;
    // Returning without a draw leaves the random sequence untouched, so fixed values cost no
    // random numbers.
    if (d <= 0.0f) return min;
    // For a range of 2 to 6 and a draw of 0.25 this gives 2 + 4 x 0.25 = 3.
    return min + d * float(Random_Real(1.0));
}

// One channel of the birth draws: the bounds read as unsigned, the result truncated to an integer.
int64_t DrawChannel(int32_t lo, int32_t hi) {
    // Read as unsigned, -1 becomes 4294967295, which is why the result is 64 bits wide.
    const double low = double(uint32_t(lo));
    const double range = double(uint32_t(hi)) - low;
    if (range <= 0.0) return int64_t(low);
    // The upper bound itself is not reached: for 10 to 20 a draw of 0.55 gives 15.5, cut to 15,
    // and the highest result is 19.
    return int64_t(low + range * Random_Real(1.0));
}

} // namespace

int32_t ParticleType_Count() {
    return int32_t(s_types.size());
}

ParticleType* ParticleType_Get(int32_t index) {
    if (index < 0 || index >= ParticleType_Count()) return nullptr;
    return s_types[size_t(index)];
}

bool ParticleType_Exists(int32_t index) {
    return ParticleType_Get(index) != nullptr;
}

int32_t ParticleType_Create() {
    auto* type = new ParticleType;
    SetDefaults(type);
    for (size_t i = 0; i < s_types.size(); ++i) {
        // The lowest empty slot is reused before the table grows, so an index kept from a
        // destroyed type can come to name a new one.
        if (s_types[i] != nullptr) continue;
        s_types[i] = type;
        return int32_t(i);
    }
    s_types.push_back(type);
    return int32_t(s_types.size() - 1);
}

void ParticleType_Destroy(int32_t index) {
    ParticleType* type = ParticleType_Get(index);
    if (type == nullptr) return;
    delete type;
    // The slot stays so that other indices keep their meaning; until it is reused, looking up this
    // index gives null.
    s_types[size_t(index)] = nullptr;
}

void ParticleType_Clear(int32_t index) {
    ParticleType* type = ParticleType_Get(index);
    if (type == nullptr) return;
    // A copy by value, because SetDefaults overwrites the record in place.
    const ParticleType kept = *type;
    SetDefaults(type);
    // The last three colour parameters and the blend flag outlive a clear. After ranges {0, 255,
    // 100, 200, 50, 60} the first three become white while 200, 50 and 60 remain.
    for (int32_t k = 3; k < 6; ++k) type->colour_params[k] = kept.colour_params[k];
    type->additive = kept.additive;
}

int32_t ParticleTypes_CountLive(int32_t* last, int32_t* slots) {
    int32_t count = 0;
    int32_t top = -1;
    for (int32_t i = 0; i < ParticleType_Count(); ++i) {
        if (s_types[size_t(i)] == nullptr) continue;
        ++count;
        top = i;
    }
    if (last != nullptr) *last = top;
    if (slots != nullptr) *slots = ParticleType_Count();
    return count;
}

void ParticleTypes_FreeAll() {
    // Empty slots need no test, as deleting null does nothing.
    for (ParticleType* type : s_types) delete type;
    std::vector<ParticleType*>().swap(s_types);
    // The asset templates and the effects name types of this table.
    ParticleAssets_FreeAll();
    ParticleEffects_Forget();
}

void ParticleTypes_Reset() {
    ParticleTypes_FreeAll();
    // Destroys systems the ordinary way, removing their elements from the current room, whereas
    // ParticleSystems_FreeAll leaves the elements alone.
    ParticleSystems_DestroyAll();
    ParticleUpdate_ResetRun();
}

// ---- Setters ----

#define WITH_TYPE(index)                                                                                     \
    ParticleType* t = ParticleType_Get(index);                                                               \
    if (t == nullptr) return

void ParticleType_SetShape(int32_t index, int32_t shape) {
    // The macro expands to a declaration and a return, so it has to open the body of a function
    // returning void, and the lines after it can use t.
    WITH_TYPE(index);
    t->shape = shape;
    // Choosing a shape drops the sprite; ParticleType_SetSprite leaves the shape as it was.
    t->sprite = -1;
}

void ParticleType_SetSprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random) {
    WITH_TYPE(index);
    t->sprite = sprite;
    t->animate = animate;
    t->stretch = stretch;
    t->random = random;
}

void ParticleType_SetSubimage(int32_t index, int32_t subimage) {
    WITH_TYPE(index);
    // Used as the starting subimage only while random is off; otherwise Particle_Init draws one.
    t->frame = subimage;
}

void ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle) {
    ParticleType_SetSizeX(index, min, max, incr, wiggle);
    ParticleType_SetSizeY(index, min, max, incr, wiggle);
}

void ParticleType_SetSizeX(int32_t index, float min, float max, float incr, float wiggle) {
    WITH_TYPE(index);
    t->size_xmin = min;
    t->size_xmax = max;
    t->size_xincr = incr;
    t->size_xwiggle = wiggle;
}

void ParticleType_SetSizeY(int32_t index, float min, float max, float incr, float wiggle) {
    WITH_TYPE(index);
    t->size_ymin = min;
    t->size_ymax = max;
    t->size_yincr = incr;
    t->size_ywiggle = wiggle;
}

void ParticleType_SetScale(int32_t index, float xscale, float yscale) {
    WITH_TYPE(index);
    t->xscale = xscale;
    t->yscale = yscale;
}

void ParticleType_SetLife(int32_t index, int32_t min, int32_t max) {
    WITH_TYPE(index);
    // The order is not checked: with 100 and 50 the range is backward and every new particle gets
    // a life of 100.
    t->life_min = min;
    t->life_max = max;
}

void ParticleType_SetStep(int32_t index, int32_t number, int32_t type) {
    WITH_TYPE(index);
    t->step_number = number;
    t->step_type = type;
}

void ParticleType_SetDeath(int32_t index, int32_t number, int32_t type) {
    WITH_TYPE(index);
    t->death_number = number;
    t->death_type = type;
}

void ParticleType_SetSpeed(int32_t index, float min, float max, float incr, float wiggle) {
    WITH_TYPE(index);
    t->speed_min = min;
    t->speed_max = max;
    t->speed_incr = incr;
    t->speed_wiggle = wiggle;
}

void ParticleType_SetDirection(int32_t index, float min, float max, float incr, float wiggle) {
    WITH_TYPE(index);
    t->dir_min = min;
    t->dir_max = max;
    t->dir_incr = incr;
    t->dir_wiggle = wiggle;
}

void ParticleType_SetOrientation(int32_t index, float min, float max, float incr, float wiggle,
                                 bool relative) {
    WITH_TYPE(index);
    t->ang_min = min;
    t->ang_max = max;
    t->ang_incr = incr;
    t->ang_wiggle = wiggle;
    t->ang_relative = relative;
}

void ParticleType_SetGravity(int32_t index, float amount, float direction) {
    WITH_TYPE(index);
    t->grav_amount = amount;
    t->grav_dir = direction;
}

void ParticleType_SetColour1(int32_t index, int32_t c1) {
    WITH_TYPE(index);
    t->colour_mode = ParticleColour_One;
    t->colour_params[0] = c1;
}

void ParticleType_SetColour2(int32_t index, int32_t c1, int32_t c2) {
    WITH_TYPE(index);
    t->colour_mode = ParticleColour_Two;
    t->colour_params[0] = c1;
    t->colour_params[1] = c2;
}

void ParticleType_SetColour3(int32_t index, int32_t c1, int32_t c2, int32_t c3) {
    WITH_TYPE(index);
    t->colour_mode = ParticleColour_Three;
    t->colour_params[0] = c1;
    t->colour_params[1] = c2;
    t->colour_params[2] = c3;
}

void ParticleType_SetColourRGB(int32_t index, const int32_t ranges[6]) {
    WITH_TYPE(index);
    t->colour_mode = ParticleColour_RGB;
    // The values are pairs of lower and upper bound, for red, green and blue in turn.
    for (int32_t k = 0; k < 6; ++k) t->colour_params[k] = ranges[k];
}

void ParticleType_SetColourHSV(int32_t index, const int32_t ranges[6]) {
    WITH_TYPE(index);
    t->colour_mode = ParticleColour_HSV;
    // Pairs again, for hue, saturation and value in turn.
    for (int32_t k = 0; k < 6; ++k) t->colour_params[k] = ranges[k];
}

void ParticleType_SetColourMix(int32_t index, int32_t c1, int32_t c2) {
    WITH_TYPE(index);
    // The two colours are blended once at birth by a random amount, and ageing does not change the
    // result.
    t->colour_mode = ParticleColour_Mix;
    t->colour_params[0] = c1;
    t->colour_params[1] = c2;
}

void ParticleType_SetAlpha1(int32_t index, float a) {
    ParticleType_SetAlpha3(index, a, a, a);
}

void ParticleType_SetAlpha2(int32_t index, float a1, float a2) {
    // The middle value is the mean of the ends: 1 and 0 give 1, 0.5 and 0.
    ParticleType_SetAlpha3(index, a1, (a1 + a2) * 0.5f, a2);
}

void ParticleType_SetAlpha3(int32_t index, float a1, float a2, float a3) {
    WITH_TYPE(index);
    t->alpha1 = a1;
    t->alpha2 = a2;
    t->alpha3 = a3;
}

void ParticleType_SetBlend(int32_t index, bool additive) {
    WITH_TYPE(index);
    t->additive = additive;
}

#undef WITH_TYPE

// ---- Particles ----

void Particle_Init(int32_t system, int32_t type, Particle* p, float x, float y) {
    const ParticleType* t = ParticleType_Get(type);
    // Leaves before anything is written, so the record keeps its old contents when the type does
    // not exist.
    if (t == nullptr || p == nullptr) return;
    p->alive = true;
    p->type = type;
    // The previous position starts equal to the current one, so a reused record does not carry
    // over where its last particle was.
    p->x = p->xprevious = x;
    p->y = p->yprevious = y;
    p->speed = FromRange(t->speed_min, t->speed_max);
    p->direction = FromRange(t->dir_min, t->dir_max);
    p->angle = FromRange(t->ang_min, t->ang_max);
    // A life of INT32_MAX rounds up in single precision; it stays the longest life there is.
    const double life = double(FromRange(float(t->life_min), float(t->life_max)));
    p->life = life >= 2147483647.0 ? INT32_MAX : Double_TruncToInt32(life);
    // Must be zero before Particle_UpdateColour runs, since that is what selects the birth
    // colours; a reused record still holds an old age.
    p->age = 0;
    p->colour_mode = t->colour_mode;
    for (int32_t k = 0; k < 6; ++k) p->colour_params[k] = t->colour_params[k];
    Particle_UpdateColour(p);
    p->alpha = t->alpha1;
    // One draw serves both axes, so they grow together: x from 1 to 3 and y from 2 to 6 with a
    // draw of 0.5 give 2 and 4. Unlike FromRange it always draws, and a backward range is
    // interpolated too.
    const float h = float(Random_Real(1.0));
    p->xsize = t->size_xmin + (t->size_xmax - t->size_xmin) * h;
    p->ysize = t->size_ymin + (t->size_ymax - t->size_ymin) * h;
    // The random start is drawn without regard to the sprite's frame count, so it can lie beyond
    // the last frame.
    p->subimage = t->random ? int32_t(Random_Int(10000)) : t->frame;
    p->image = float(p->subimage);
    // Adds the matrix's rotation about z, converted from radians to degrees; matrix[4] = 1 with
    // matrix[0] = 0 adds 90. The sum is not wrapped, so 350 becomes 440. A system that does not
    // exist only skips this turn.
    if (const ParticleSystem* s = ParticleSystem_Get(system); s != nullptr && s->global_space)
        p->direction += float(std::atan2(s->matrix[4], s->matrix[0]) * 57.295776);
    p->seed = int32_t(Random_Int(100000));
}

void Particle_UpdateColour(Particle* p) {
    const int32_t* c = p->colour_params;
    // Takes the birth path, which also keeps a life of zero out of the divisions below. The random
    // modes draw only here, so calling this again at age 0 rolls a new colour.
    if (p->age <= 0 || p->life <= 0) {
        switch (p->colour_mode) {
        case ParticleColour_One:
        case ParticleColour_Two:
        case ParticleColour_Three:
            p->colour = c[0];
            break;
        case ParticleColour_RGB: {
            // The mask keeps each channel to one byte, so a large bound cannot spill into its
            // neighbour.
            const int64_t red = DrawChannel(c[0], c[1]) & 0xFF;
            const int64_t green = DrawChannel(c[2], c[3]) & 0xFF;
            const int64_t blue = DrawChannel(c[4], c[5]) & 0xFF;
            // Red sits in the lowest byte: red 255, green 128 and blue 0 give 0x0080FF.
            p->colour = int32_t(red | green << 8 | blue << 16);
            break;
        }
        case ParticleColour_HSV: {
            const int64_t hue = DrawChannel(c[0], c[1]);
            const int64_t saturation = DrawChannel(c[2], c[3]);
            const int64_t value = DrawChannel(c[4], c[5]);
            p->colour = Colour_FromHSV(Colour_MakeHSV(float(hue), float(saturation), float(value)));
            break;
        }
        case ParticleColour_Mix:
            p->colour = Colour_Merge(c[0], c[1], float(Random_Real(1.0)));
            break;
        default:
            break;
        }
        return;
    }
    // Converted to float so that the divisions below keep their fraction.
    const float age = float(p->age);
    const float life = float(p->life);
    switch (p->colour_mode) {
    case ParticleColour_One:
        p->colour = c[0];
        break;
    case ParticleColour_Two:
        // At age 25 of 100 the amount is 0.25; the cap holds it at 1 for a particle older than its
        // life.
        p->colour = Colour_Merge(c[0], c[1], std::fmin(1.0f, age / life));
        break;
    case ParticleColour_Three: {
        // Runs from 0 to 2, one unit per pair of colours. At age 75 of 100 it is 1.5, so the
        // second and third colours are merged by 0.5; at exactly half the life the second pair
        // starts with an amount of 0.
        const float t = std::fmin(2.0f, 2.0f * age / life);
        p->colour = t < 1.0f ? Colour_Merge(c[0], c[1], t) : Colour_Merge(c[1], c[2], t - 1.0f);
        break;
    }
    default:
        break; // the birth draws stay
    }
}
