/*
 * Manages the emitters of each system and the particle arrays they own, and creates the particles
 * in them. A slot is existing, draining after its destruction, or free for reuse, and its array
 * outlives a change between these states. A burst goes through ParticleEmitter_Emit, which settles
 * a whole count, makes room, draws points in the region and initialises a record for each; direct
 * creation skips the region and uses the first enabled emitter. The random draws come in a fixed
 * order, so adding, dropping or swapping one changes the results of those after it.
 */
#include "Files/Particle/Particle_Emitter.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/NumberCast.h"
#include "Files/Base/Random.h"
#include "Files/Particle/Particle_System.h"
#include "Platform/MemoryManager.h"

namespace {

// Emitters with exists set; one that is draining no longer counts.
int32_t s_liveEmitters = 0;

constexpr float kSixth = 0.16666667f;
constexpr float kDensity = 3e-5f; // particles per square pixel and unit of number

// The gaussian loop's x in [-3, 3).
float GaussianDraw() {
    // Rejection sampling: an evenly drawn x is kept with probability exp(-x * x / 2), which is 1
    // at x = 0 and about 0.14 at x = 2. The number of draws therefore varies from call to call.
    for (;;) {
        const float x = (float(Random_Real(1.0)) - 0.5f) * 6.0f;
        if (Random_Real(1.0) < std::exp(-0.5f * x * x)) return x;
    }
}

// Makes room for want records, the new ones zero-filled. False, nothing changed, when want passes
// INT32_MAX or the memory manager refuses.
bool Grow(ParticleEmitter* e, int64_t want) {
    if (want <= e->capacity) return true;
    if (want > INT32_MAX) return false;
    void* block = QX_REALLOC(e->particles, uint64_t(want) * sizeof(Particle));
    if (block == nullptr) return false;
    e->particles = static_cast<Particle*>(block);
    // Starts at the old capacity, so it has to run before capacity is raised.
    memset(e->particles + e->capacity, 0, size_t(want - e->capacity) * sizeof(Particle));
    e->capacity = int32_t(want);
    return true;
}

void FreeParticles(ParticleEmitter* e) {
    QX_FREE(e->particles);
    e->particles = nullptr;
    e->capacity = 0;
    e->count = 0;
}

// Every field but the particles and the existence flags back to its default.
void ResetFields(ParticleEmitter* e) {
    // fresh only borrows the array pointer, so a destructor that freed the particles would break
    // this copy. The name is not carried over and must be freed before it is overwritten.
    ParticleEmitter fresh;
    fresh.capacity = e->capacity;
    fresh.particles = e->particles;
    fresh.count = e->count;
    fresh.exists = e->exists;
    fresh.draining = e->draining;
    QX_FREE(e->name);
    *e = fresh;
}

// The emitter of a slot whatever its state, null outside the system's emitters.
ParticleEmitter* Slot(int32_t system, int32_t emitter) {
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr || emitter < 0 || size_t(emitter) >= s->emitters.size()) return nullptr;
    return s->emitters[size_t(emitter)];
}

// Tests a point of the unit square, which the caller stretches to the region. The point (0.9, 0.9)
// gives 0.32 for the ellipse and 0.8 for the diamond, so both turn it down.
bool InShape(int32_t shape, float u, float v) {
    switch (shape) {
    case ParticleShape_Ellipse:
        return (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) <= 0.25f;
    case ParticleShape_Diamond:
        return std::fabs(u - 0.5f) + std::fabs(v - 0.5f) <= 0.5f;
    default:
        return true;
    }
}

// The unit coordinates of one particle in the region. A line draws both coordinates like a rectangle
// and then keeps the first for both, so that it draws as many numbers.
void DrawPoint(int32_t shape, int32_t distribution, float* u, float* v) {
    do {
        // One axis, picked by r1, is drawn evenly and the other towards its ends, so particles
        // gather along all four edges; weighting both axes would gather them in the corners.
        if (distribution == ParticleDistribution_InverseGaussian && shape != ParticleShape_Line) {
            const float a = Particle_RandomInRange(ParticleDistribution_InverseGaussian, 0.0f, 1.0f);
            const float b = Particle_RandomInRange(ParticleDistribution_InverseGaussian, 0.0f, 1.0f);
            const float r1 = float(Random_Real(1.0));
            const float r2 = float(Random_Real(1.0));
            *u = r1 < 0.5f ? r2 : a;
            *v = r1 < 0.5f ? b : r2;
        } else {
            *u = Particle_RandomInRange(distribution, 0.0f, 1.0f);
            *v = Particle_RandomInRange(distribution, 0.0f, 1.0f);
        }
    } while (!InShape(shape, *u, *v));
    if (shape == ParticleShape_Line) *v = *u;
}

// The whole number of particles an emission of number makes, drawing what the rules draw; -1 for
// none.
int64_t ParticlesToEmit(float number) {
    if (number < 0.0f) {
        // One in n. Under one (-1 < number < 0) n is 0, for which no draw is made: a particle every
        // time.
        const double n = std::fmin(-double(number), double(INT32_MAX));
        // A number of -5 passes one time in five, and then makes a single particle.
        if (Random_Int(int32_t(n)) != 0) return -1;
        number = 1.0f;
    }
    // NaN and counts no array can hold make nothing.
    if (!(number < 2147483648.0f)) return -1;
    // The fraction is the chance of one more: 2.3 makes 2 particles, and a third in about 30 of
    // 100 calls.
    int64_t whole = int64_t(number);
    const float fraction = number - float(whole);
    if (fraction > 0.0f && Random_Real(1.0) <= fraction) ++whole;
    return whole;
}

// Rolls one time left from its range and unit.
double Roll(double min, double max, int32_t unit) {
    // The bounds may come in either order, and a NaN bound gives way to the other one. Equal
    // bounds return at once without a draw. With unit 1, the range 10 to 20 gives 10 +
    // Random_Int(10), a whole number of steps; other units give a fraction too.
    const double lo = std::fmin(min, max);
    const double range = std::fmax(min, max) - lo;
    if (!(range > 0.0)) return lo;
    if (unit == 1) {
        // Under one whole step there is nothing to draw: the time left is the smaller bound.
        const int32_t steps = Double_TruncToInt32(std::fmin(range, double(INT32_MAX)));
        return lo + double(Random_Int(steps));
    }
    return lo + Random_Real(range);
}

} // namespace

ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter) {
    ParticleEmitter* e = Slot(system, emitter);
    return e != nullptr && e->exists ? e : nullptr;
}

int32_t ParticleEmitter_Create(int32_t system) {
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return -1;
    // Takes the first slot that neither exists nor drains, as a draining one still holds
    // particles. Slots are never removed here, so the indices handed out stay valid.
    size_t slot = 0;
    while (slot < s->emitters.size() && (s->emitters[slot]->exists || s->emitters[slot]->draining)) ++slot;
    if (slot == s->emitters.size()) s->emitters.push_back(new ParticleEmitter);
    ParticleEmitter* e = s->emitters[slot];
    // The flags are set before ResetFields, which carries them over together with the array, so a
    // reused slot keeps its capacity.
    e->exists = true;
    e->draining = false;
    ResetFields(e);
    ++s_liveEmitters;
    return int32_t(slot);
}

void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr) return;
    // The particles are left alone and the slot is held back by draining. A second call finds no
    // existing emitter, so the live count drops just once.
    e->exists = false;
    e->draining = true;
    --s_liveEmitters;
}

void ParticleEmitter_DestroyAll(int32_t system) {
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    for (int32_t i = int32_t(s->emitters.size()) - 1; i >= 0; --i) ParticleEmitter_Destroy(system, i);
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) {
    return ParticleEmitter_Get(system, emitter) != nullptr;
}

void ParticleEmitter_Clear(int32_t system, int32_t emitter) {
    // Resets the settings and keeps the particles, the opposite of ParticleSystem_ClearParticles.
    if (ParticleEmitter* e = ParticleEmitter_Get(system, emitter)) ResetFields(e);
}

void ParticleEmitter_Enable(int32_t system, int32_t emitter, bool enabled) {
    if (ParticleEmitter* e = ParticleEmitter_Get(system, emitter)) e->enabled = enabled;
}

void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool relative) {
    if (ParticleEmitter* e = ParticleEmitter_Get(system, emitter)) e->relative = relative;
}

void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin,
                               float ymax, int32_t shape, int32_t distribution) {
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr) return;
    e->xmin = xmin;
    e->xmax = xmax;
    e->ymin = ymin;
    e->ymax = ymax;
    e->shape = shape;
    e->distribution = distribution;
}

void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, float number) {
    if (!ParticleSystem_Exists(system)) {
        g_MainConsole->Output("part_emitter_stream :: particle system does not exist!");
        return;
    }
    // Looks up the bare slot, so a destroyed emitter takes the stream as well. The type is stored
    // untested; ParticleEmitter_Emit tests it.
    ParticleEmitter* e = Slot(system, emitter);
    if (e == nullptr) {
        g_MainConsole->Output("part_emitter_stream :: specified emitter does not exist");
        return;
    }
    e->type = type;
    e->number = number;
}

void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number) {
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr || !e->enabled) return;
    // Uses the emitter's region but the caller's type and number, leaving the stream as it is.
    // ParticleEmitter_Emit does not look at enabled, hence the test above.
    ParticleEmitter_Emit(system, emitter, e->shape, e->distribution, type, e->xmin, e->ymin,
                         e->xmax - e->xmin, e->ymax - e->ymin, number);
}

void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, double min, double max, int32_t unit) {
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr) return;
    e->delay_min = min;
    e->delay_max = max;
    e->delay_unit = unit;
    // Rolled at once, so the new range replaces a delay already running.
    ParticleRange_Roll(e);
}

void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, double min, double max, int32_t unit) {
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr) return;
    e->interval_min = min;
    e->interval_max = max;
    e->interval_unit = unit;
    ParticleRange_RollInterval(e);
}

void ParticleRange_Roll(ParticleEmitter* e) {
    if (e != nullptr) e->delay_left = Roll(e->delay_min, e->delay_max, e->delay_unit);
}

void ParticleRange_RollInterval(ParticleEmitter* e) {
    if (e != nullptr) e->interval_left = Roll(e->interval_min, e->interval_max, e->interval_unit);
}

float Particle_RandomInRange(int32_t distribution, float min, float max) {
    const float range = max - min;
    if (!(range > 0.0f)) return min;
    switch (distribution) {
    case ParticleDistribution_Gaussian:
        // Maps x from [-3, 3) onto the range with the peak in the middle: for 10 to 20, x = 0
        // gives 10 + 10 x 3 / 6 = 15.
        return min + range * (GaussianDraw() + 3.0f) * kSixth;
    case ParticleDistribution_InverseGaussian: {
        const float x = GaussianDraw();
        // Moves the negative half up by 6, which splits the peak between the two ends: x = 0.1
        // lands near min and x = -0.1, as 5.9, near max.
        return min + range * (x < 0.0f ? x + 6.0f : x) * kSixth;
    }
    default:
        return min + float(Random_Real(1.0)) * range;
    }
}

void ParticleEmitter_Emit(int32_t system, int32_t emitter, int32_t shape, int32_t distribution, int32_t type,
                          float x, float y, float w, float h, float number) {
    const ParticleSystem* s = ParticleSystem_Get(system);
    ParticleEmitter* e = Slot(system, emitter);
    if (e == nullptr || !ParticleType_Exists(type)) return;
    // The number becomes a density: a 200 x 100 region with number 50 makes 20000 x 50 x 0.00003 =
    // 30 particles.
    if (e->relative) number = w * h * number * kDensity;
    const int64_t whole = ParticlesToEmit(number);
    if (whole <= 0) return;
    // Room for the whole emission is made before the first particle, with 100 spare records so
    // that small emissions do not reallocate each time. A refusal here creates nothing.
    if (e->capacity <= e->count + whole && !Grow(e, e->count + whole + 100)) return;

    // A point is base + u x across + v x down. In global space the corner takes the system's
    // position and the full matrix, while the two edges, being directions, take no translation.
    // For a corner (10, 20) and size 100 x 50 in local space, u = v = 0.5 gives (60, 45).
    float base[2] = {x, y};
    float across[2] = {w, 0.0f};
    float down[2] = {0.0f, h};
    if (s->global_space) {
        const float* m = s->matrix;
        const float gx = x + s->x;
        const float gy = y + s->y;
        base[0] = gx * m[0] + gy * m[4] + m[12];
        base[1] = gx * m[1] + gy * m[5] + m[13];
        across[0] = w * m[0];
        across[1] = w * m[1];
        down[0] = h * m[4];
        down[1] = h * m[5];
    }
    for (int64_t k = 0; k < whole; ++k) {
        float u = 0.0f;
        float v = 0.0f;
        DrawPoint(shape, distribution, &u, &v);
        if (e->count + 1 >= e->capacity && !Grow(e, int64_t(e->count) + 101)) return;
        // Fetched anew each round and after Grow, which may have moved the array.
        Particle* p = &e->particles[e->count];
        Particle_Init(system, type, p, base[0] + u * across[0] + v * down[0],
                      base[1] + u * across[1] + v * down[1]);
        ++e->count;
    }
}

namespace {

// The first emitter of the system that exists and is enabled, else a new one; -1 without a system.
int32_t EnabledEmitter(int32_t system) {
    const ParticleSystem* s = ParticleSystem_Get(system);
    for (size_t i = 0; i < s->emitters.size(); ++i) {
        if (s->emitters[i]->exists && s->emitters[i]->enabled) return int32_t(i);
    }
    return ParticleEmitter_Create(system);
}

// number particles at one point; with a colour, each takes it as its one colour.
void CreateAt(int32_t system, int32_t type, const int32_t* colour, int32_t number, float x, float y) {
    if (!ParticleSystem_Exists(system)) {
        g_MainConsole->Output("part_particles_create :: particle system does not exist!");
        return;
    }
    if (!ParticleType_Exists(type)) {
        g_MainConsole->Output("part_particles_create :: particle type does not exist!");
        return;
    }
    if (number <= 0) return;
    // The existence test above has to come first, since EnabledEmitter reads the system without a
    // null test. When no emitter is enabled a new one is made, so a slot is found.
    ParticleEmitter* e = Slot(system, EnabledEmitter(system));
    if (e->capacity <= e->count + int64_t(number) && !Grow(e, int64_t(e->count) + number + 100)) return;
    for (int32_t k = 0; k < number; ++k) {
        Particle* p = &e->particles[e->count];
        Particle_Init(system, type, p, x, y);
        // Comes after Particle_Init so that the caller's colour has the last word; mode, parameter
        // and current colour are set together to agree.
        if (colour != nullptr) {
            p->colour_mode = ParticleColour_One;
            p->colour_params[0] = *colour;
            p->colour = *colour;
        }
        ++e->count;
    }
}

} // namespace

void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t number, float x, float y) {
    CreateAt(system, type, nullptr, number, x, y);
}

void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, int32_t colour, int32_t number,
                                          float x, float y) {
    // The address is used only during the call; CreateAt copies the value into each particle.
    CreateAt(system, type, &colour, number, x, y);
}

void ParticleSystem_ClearParticles(int32_t system) {
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    // Covers destroyed emitters too, as their slots are still in the list.
    for (ParticleEmitter* e : s->emitters) FreeParticles(e);
}

int32_t ParticleSystem_CountParticles(int32_t system) {
    const ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return 0;
    // Summed in 64 bits, since several full emitters together can pass INT32_MAX; the result is
    // capped there.
    int64_t total = 0;
    for (const ParticleEmitter* e : s->emitters) total += e->count;
    return int32_t(std::fmin(double(total), double(INT32_MAX)));
}

bool ParticleEmitter_Reserve(ParticleEmitter* e, int64_t want) {
    // Reserves exactly want, without the spare records that emission adds, and never shrinks.
    return Grow(e, want);
}

void ParticleEmitter_Free(ParticleEmitter* e) {
    if (e == nullptr) return;
    // A destroyed emitter already left the count in ParticleEmitter_Destroy. The system's list
    // still holds the pointer afterwards, so the caller has to drop it.
    if (e->exists) --s_liveEmitters;
    FreeParticles(e);
    QX_FREE(e->name);
    delete e;
}

int32_t ParticleEmitters_CountLive() {
    return s_liveEmitters;
}
