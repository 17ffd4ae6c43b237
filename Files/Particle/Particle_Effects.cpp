/*
 * Turns an effect request into particles by setting up a particle type for the kind and size asked
 * for and then spawning up to 250 particles of it. ParticleEffects_Create ensures the two reserved
 * systems and the shared types, packs the call's figures into an Effect and passes that to one
 * function per family of kinds. Speeds and lifetimes go through the Effect's time factor, so an
 * effect looks alike at other frame rates. The types are made once and kept until
 * ParticleEffects_Forget, while the reserved systems are looked up again on each call.
 */
#include "Files/Particle/Particle_Effects.h"

#include <cmath>

#include "Files/Base/Random.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Tables.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Platform/Timing.h"

namespace {

int32_t s_below = -1;
int32_t s_above = -1;
bool s_typesMade = false;
int32_t s_effectTypes[kParticleEffectTypeCount];

// Type slots: one per kind and size, the explosion's second type beside its first, one each for the
// firework, rain and snow; the last two are spare.
constexpr int32_t kExplosionFirst = 0;
constexpr int32_t kExplosionSecond = 3;
// First slot of each kind, in ParticleEffectKind order. Small, medium and large follow one
// another, so a large spark uses 22 + 2 = 24.
constexpr int32_t kPerSizeSlot[12] = {kExplosionFirst, 6, 9, 12, 13, 16, 19, 22, 25, 28, 31, 32};
constexpr bool kOneTypeForAllSizes[12] = {false, false, false, true,  false, false,
                                          false, false, false, false, true,  true};

int32_t TypeFor(int32_t kind, int32_t size) {
    return s_effectTypes[kPerSizeSlot[kind] + (kOneTypeForAllSizes[kind] ? 0 : size)];
}

// A system destroyed since the last call is replaced here. The depth is set on a new system only,
// so a later change to it lasts.
int32_t SystemOrMake(int32_t* system, float depth) {
    if (!ParticleSystem_Exists(*system)) {
        *system = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(*system, depth);
    }
    return *system;
}

// The figures of one effect call: f, and the size as 0, 1 or 2.
struct Effect {
    int32_t system;
    int32_t size;
    double f;
    int32_t colour;
    float x, y;

    // Scaled multiplies by f and Life divides by it, so distances stay the same: at f = 0.5 a
    // speed of 4 over 20 steps becomes 2 over 40, 80 pixels both times.
    float Scaled(double v) const { return float(v * f); }
    int32_t Life(double steps) const { return int32_t(std::lrint(steps / f)); }
    // The value of the call's size from a small / medium / large triple.
    template <typename T> T Pick(T small, T medium, T large) const {
        return size == 0 ? small : size == 2 ? large : medium;
    }
    // Takes the number before the colour, the reverse of the function it calls.
    void Make(int32_t type, int32_t number, int32_t c, float px, float py) const {
        ParticleSystem_CreateParticlesColour(system, type, c, number, px, py);
    }
};

void EffectSize(int32_t t, float min, float max, float incr) {
    ParticleType_SetSize(t, min, max, incr, 0.0f);
}

void FullTurn(int32_t t) {
    ParticleType_SetOrientation(t, 0.0f, 360.0f, 0.0f, 0.0f, false);
}

void Lives(const Effect& e, int32_t t, double min, double max) {
    ParticleType_SetLife(t, e.Life(min), e.Life(max));
}

// Works with two types at once: 20 coloured particles fly out, while a single one in colour 0
// grows twice as fast and lives as long as the longest-lived of them can.
void Explosion(const Effect& e) {
    const int32_t first = TypeFor(ParticleEffect_Explosion, e.size);
    const int32_t second = s_effectTypes[kExplosionSecond + e.size];
    const float size = e.Pick(0.1f, 0.3f, 0.4f);
    ParticleType_SetShape(first, 10);
    EffectSize(first, size, size, e.Scaled(e.Pick(0.05, 0.1, 0.2)));
    FullTurn(first);
    ParticleType_SetDirection(first, 0.0f, 360.0f, 0.0f, 0.0f);
    const float speed = e.Scaled(e.Pick(2.0, 4.0, 7.0));
    ParticleType_SetSpeed(first, speed, speed, e.Scaled(e.Pick(-0.1, -0.18, -0.2)), 0.0f);
    ParticleType_SetAlpha2(first, 0.6f, 0.0f);
    Lives(e, first, e.Pick(10.0, 12.0, 15.0), e.Pick(15.0, 17.0, 20.0));
    ParticleType_SetShape(second, 10);
    EffectSize(second, size, size, e.Scaled(e.Pick(0.1, 0.2, 0.4)));
    FullTurn(second);
    ParticleType_SetAlpha2(second, 0.8f, 0.0f);
    const double life = e.Pick(15.0, 17.0, 20.0);
    Lives(e, second, life, life);
    e.Make(first, 20, e.colour, e.x, e.y);
    e.Make(second, 1, 0, e.x, e.y);
}

// The image grows from size 0 while it fades. The final size does not depend on f: a large ring
// ends at 20 x 0.4 = 8, and at f = 0.5 at 40 x 0.2 = 8.
void Ring(const Effect& e, int32_t kind) {
    const int32_t t = TypeFor(kind, e.size);
    ParticleType_SetShape(t, 6);
    ParticleType_SetAlpha2(t, 1.0f, 0.0f);
    const double incr = kind == ParticleEffect_Ring ? e.Pick(0.15, 0.25, 0.4) : e.Pick(0.2, 0.35, 0.6);
    EffectSize(t, 0.0f, 0.0f, e.Scaled(incr));
    Lives(e, t, e.Pick(10.0, 13.0, 18.0), e.Pick(12.0, 15.0, 20.0));
    // Ring and ellipse have separate type slots, so this flattening never reaches a ring.
    if (kind == ParticleEffect_Ellipse) ParticleType_SetScale(t, 1.0f, 0.5f);
    e.Make(t, 1, e.colour, e.x, e.y);
}

void Firework(const Effect& e) {
    const int32_t t = TypeFor(ParticleEffect_Firework, e.size);
    ParticleType_SetShape(t, 8);
    EffectSize(t, 0.1f, 0.2f, 0.0f);
    ParticleType_SetSpeed(t, e.Scaled(0.5), e.Scaled(e.Pick(3.0, 6.0, 8.0)), 0.0f, 0.0f);
    ParticleType_SetDirection(t, 0.0f, 360.0f, 0.0f, 0.0f);
    ParticleType_SetAlpha2(t, 1.0f, 0.4f);
    Lives(e, t, e.Pick(15.0, 20.0, 30.0), e.Pick(25.0, 30.0, 40.0));
    ParticleType_SetGravity(t, e.Scaled(e.Pick(0.1, 0.15, 0.17)), 270.0f);
    e.Make(t, e.Pick(75, 150, 250), e.colour, e.x, e.y);
}

void Smoke(const Effect& e, int32_t kind) {
    const int32_t t = TypeFor(kind, e.size);
    ParticleType_SetShape(t, 10);
    EffectSize(t, e.Pick(0.2f, 0.4f, 0.4f), e.Pick(0.4f, 0.7f, 1.0f), e.Scaled(-0.01));
    ParticleType_SetAlpha2(t, 0.4f, 0.0f);
    const double life = e.Pick(25.0, 30.0, 50.0);
    Lives(e, t, life, life);
    if (kind == ParticleEffect_SmokeUp) {
        ParticleType_SetSpeed(t, e.Scaled(e.Pick(3.0, 5.0, 6.0)), e.Scaled(e.Pick(4.0, 6.0, 7.0)), 0.0f,
                              0.0f);
        ParticleType_SetDirection(t, 90.0f, 90.0f, 0.0f, 0.0f);
    }
    const int32_t r = e.Pick(5, 15, 30);
    const int32_t count = e.Pick(6, 11, 16);
    // Each puff is made by its own call because it has its own place; with r = 15 both offsets
    // start at -15 and move in whole pixels.
    for (int32_t k = 0; k < count; ++k) {
        const float px = e.x - float(r) + float(Random_Int(2 * r));
        const float py = e.y - float(r) + float(Random_Int(2 * r));
        e.Make(t, 1, e.colour, px, py);
    }
}

void Star(const Effect& e, int32_t kind) {
    const int32_t t = TypeFor(kind, e.size);
    ParticleType_SetShape(t, kind == ParticleEffect_Star ? 4 : kind == ParticleEffect_Spark ? 9 : 8);
    const float smallMax = kind == ParticleEffect_Star ? 0.3f : 0.4f;
    // The shrinking is matched to the life set below, so that the image reaches size 0 as it dies:
    // medium 0.75 - 25 x 0.03 = 0, large 1.2 - 30 x 0.04 = 0. Change one figure and the other has
    // to follow.
    EffectSize(t, e.Pick(0.4f, 0.75f, 1.2f), e.Pick(smallMax, 0.75f, 1.2f),
               e.Scaled(e.Pick(-0.02, -0.03, -0.04)));
    FullTurn(t);
    const double life = e.Pick(20.0, 25.0, 30.0);
    Lives(e, t, life, life);
    e.Make(t, 1, e.colour, e.x, e.y);
}

void Cloud(const Effect& e) {
    const int32_t t = TypeFor(ParticleEffect_Cloud, e.size);
    ParticleType_SetShape(t, 10);
    // The shape is a 64 x 64 image, so a large cloud is 512 pixels wide and, with the scale below,
    // 256 high.
    const float size = e.Pick(2.0f, 4.0f, 8.0f);
    EffectSize(t, size, size, 0.0f);
    ParticleType_SetScale(t, 1.0f, 0.5f);
    ParticleType_SetAlpha3(t, 0.0f, 0.3f, 0.0f);
    Lives(e, t, 100.0, 100.0);
    e.Make(t, 1, e.colour, e.x, e.y);
}

// Rain and snow fall over the whole current room from just above it, one particle at a time.
void Weather(const Effect& e, int32_t kind) {
    const CRoom* room = CurrentRoom;
    if (room == nullptr) return;
    const int32_t t = TypeFor(kind, e.size);
    const double height = double(room->m_height);
    double xshift = 0.0;
    int32_t count = 0;
    if (kind == ParticleEffect_Rain) {
        ParticleType_SetShape(t, 3);
        EffectSize(t, 0.2f, 0.3f, 0.0f);
        ParticleType_SetOrientation(t, 0.0f, 0.0f, 0.0f, 0.0f, true);
        ParticleType_SetSpeed(t, e.Scaled(7.0), e.Scaled(7.0), 0.0f, 0.0f);
        ParticleType_SetDirection(t, 260.0f, 260.0f, 0.0f, 0.0f);
        ParticleType_SetAlpha1(t, 0.4f);
        // Life times speed must carry a drop through the room: 0.2 x 7 is 1.4 room heights,
        // whatever f is, which leaves a reserve for the slant and the start above the room.
        Lives(e, t, height * 0.2, height * 0.2);
        count = e.Pick(2, 5, 9);
    } else {
        ParticleType_SetShape(t, 13);
        EffectSize(t, 0.1f, 0.25f, 0.0f);
        ParticleType_SetAlpha1(t, 0.6f);
        FullTurn(t);
        ParticleType_SetSpeed(t, e.Scaled(2.5), e.Scaled(3.0), 0.0f, 0.0f);
        ParticleType_SetDirection(t, 240.0f, 300.0f, 0.0f, 20.0f);
        // Even the slowest flake at the widest slant falls 0.5 x 2.5 x sin 60 = 1.08 room heights.
        Lives(e, t, height * 0.5, height * 0.5);
        count = e.Pick(1, 3, 7);
        xshift = 60.0;
    }
    for (int32_t k = 0; k < count; ++k) {
        // In a room 1000 wide rain starts at 0 to 1200, the extra on the right making up for its
        // drift to the left; snow drifts both ways and starts at -60 to 1140.
        const double px = double(room->m_width) * Random_Real(1.0) * 1.2 - xshift;
        const double py = Random_Real(20.0) - 30.0;
        e.Make(t, 1, e.colour, float(px), float(py));
    }
}

int32_t MeasuredFps() {
    return g_ParticleUpdateCalls.measuredFps != nullptr ? g_ParticleUpdateCalls.measuredFps() : 0;
}

} // namespace

// Speed 60 measured at 55 gives 30 / 60 = 0.5; measured at 40 the ratio is 1.5, so the result is
// 30 / 40 = 0.75. The factor is above 0 and at most 1, so Effect::Life can divide by it. A missing
// rate hook reports 0 and gives 1.
double ParticleEffects_TimeFactor(int32_t speed, int32_t measured) {
    if (speed < 31 || measured < 31) return 1.0;
    return double(speed) / double(measured) < 1.2 ? 30.0 / double(speed) : 30.0 / double(measured);
}

void ParticleEffects_Ensure() {
    SystemOrMake(&s_below, kParticleEffectBelowDepth);
    SystemOrMake(&s_above, kParticleEffectAboveDepth);
    // Nothing but ParticleEffects_Forget lowers this flag, so it has to be called when the types
    // are freed, or old indices stay in use.
    if (s_typesMade) return;
    for (int32_t& type : s_effectTypes) type = ParticleType_Create();
    s_typesMade = true;
}

void ParticleEffects_Create(int32_t system, int32_t kind, int32_t size, int32_t colour, float x, float y) {
    // Runs before the kind is tested, so even an unknown kind makes the systems and types.
    ParticleEffects_Ensure();
    if (kind < 0 || kind > ParticleEffect_Snow) return;
    // fmin caps a huge speed and turns NaN into INT32_MAX; converting either directly would be
    // undefined.
    const int32_t speed = int32_t(std::fmin(std::trunc(GameSpeed_GetFPS()), double(INT32_MAX)));
    // The size is brought to 0, 1 or 2 here because TypeFor adds it to a slot number: a raw 5
    // would pick another kind's type.
    const Effect e{system,
                   size == 0 ? 0 : size == 2 ? 2 : 1,
                   ParticleEffects_TimeFactor(speed, MeasuredFps()),
                   colour,
                   x,
                   y};
    switch (kind) {
    case ParticleEffect_Explosion:
        Explosion(e);
        break;
    case ParticleEffect_Ring:
    case ParticleEffect_Ellipse:
        Ring(e, kind);
        break;
    case ParticleEffect_Firework:
        Firework(e);
        break;
    case ParticleEffect_Smoke:
    case ParticleEffect_SmokeUp:
        Smoke(e, kind);
        break;
    case ParticleEffect_Star:
    case ParticleEffect_Spark:
    case ParticleEffect_Flare:
        Star(e, kind);
        break;
    case ParticleEffect_Cloud:
        Cloud(e);
        break;
    default:
        Weather(e, kind);
        break;
    }
}

int32_t ParticleEffects_BelowSystem() {
    return s_below;
}

int32_t ParticleEffects_AboveSystem() {
    return s_above;
}

int32_t ParticleEffects_LayerSystem(CLayer* layer) {
    if (layer == nullptr) return -1;
    // A system of the layer's can have gone with a room end while a persistent room kept the layer;
    // its slot may hold another system by now, so it counts only while it still lies on this layer.
    if (ParticleSystem_Exists(layer->m_effectSystem) &&
        ParticleSystem_GetLayer(layer->m_effectSystem) == layer->m_id)
        return layer->m_effectSystem;
    layer->m_effectSystem = ParticleSystem_Create(layer->m_id, false);
    return layer->m_effectSystem;
}

int32_t ParticleEffects_Type(int32_t slot) {
    if (!s_typesMade || slot < 0 || slot >= kParticleEffectTypeCount) return -1;
    return s_effectTypes[slot];
}

// Drops the particles only; the systems, their depths and the types stay for the next effect.
void ParticleEffects_Clear() {
    ParticleSystem_ClearParticles(s_below);
    ParticleSystem_ClearParticles(s_above);
}

// The old indices remain in the table, but ParticleEffects_Type answers -1 while the flag is down
// and the next ParticleEffects_Ensure overwrites them.
void ParticleEffects_Forget() {
    s_below = -1;
    s_above = -1;
    s_typesMade = false;
}
