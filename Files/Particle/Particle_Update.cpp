#include "Files/Particle/Particle_Update.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Base/NumberCast.h"
#include "Files/Base/Random.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Error.h"
#include "Platform/Timing.h"

ParticleUpdateCalls g_ParticleUpdateCalls = {};

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = kPi / 180.0f;
constexpr float kRadToDeg = 180.0f / kPi;

bool s_spawnLimitReported = false;

// One ageing pass over one emitter. Its destructor compacts the emitter, so that a script error
// unwinding out of the pass leaves only whole live particles behind.
class LifePass {
public:
    LifePass(int32_t system, ParticleEmitter* emitter) : m_system(system), m_emitter(emitter) {}
    ~LifePass() { Compact(); }
    LifePass(const LifePass&) = delete;
    LifePass& operator=(const LifePass&) = delete;

    void Run() {
        int32_t lastType = -1;
        const ParticleType* t = nullptr;
        for (int32_t i = 0; i < m_emitter->count; ++i) {
            Particle* p = &m_emitter->particles[i];
            ++p->age;
            // Types cannot come or go during the pass (the error unwinds out of it), so a looked-up
            // type stays valid while the next particles share it.
            if (p->type != lastType || t == nullptr) {
                lastType = p->type;
                t = ParticleType_Get(lastType);
            }
            if (p->age >= p->life) {
                p->alive = false;
                m_died = true;
                if (t != nullptr) Spawn(t->death_number, t->death_type, false, i);
            } else if (t != nullptr) {
                Spawn(t->step_number, t->step_type, t->step_type == p->type, i);
            }
        }
    }

private:
    // Spawns at particle i's place by the number rule (negative: one in -number); a due spawn of the
    // particle's own type (selfSpawn) is refused with the script error.
    void Spawn(int32_t number, int32_t type, bool selfSpawn, int32_t i) {
        int64_t n = number;
        if (number < 0) n = Double_TruncToInt64(Random_Real(1.0) * -double(number)) == 0 ? 1 : 0;
        if (n <= 0) return;
        if (selfSpawn) {
            QxError_NoArgs("Error: a particle cannot spawn another of the same type");
            return;
        }
        if (!ParticleType_Exists(type)) return;
        if (m_spawned + n > kParticleSpawnBudget) {
            n = kParticleSpawnBudget - m_spawned;
            if (!s_spawnLimitReported) {
                s_spawnLimitReported = true;
                g_MainConsole->Output("%s", kParticleSpawnLimitMessage);
            }
            if (n <= 0) return;
        }
        const int64_t count = m_emitter->count;
        // Spawns come a few at a time, up to the budget in one pass: growing by half the count keeps
        // that linear, where a fixed margin copied the whole array every hundred spawns. The margin
        // stops at the largest array; a need beyond it is refused as before.
        const int64_t want = count + n + std::max<int64_t>(100, count / 2);
        if (count + n >= m_emitter->capacity &&
            !ParticleEmitter_Reserve(m_emitter, std::max(count + n + 1, std::min<int64_t>(want, INT32_MAX))))
            return;
        // The array may have moved: the place is read after growing.
        const float x = m_emitter->particles[i].x;
        const float y = m_emitter->particles[i].y;
        for (int64_t k = 0; k < n; ++k) {
            Particle_Init(m_system, type, &m_emitter->particles[m_emitter->count], x, y);
            ++m_emitter->count;
        }
        m_spawned += n;
    }

    void Compact() {
        if (!m_died) return;
        Particle* particles = m_emitter->particles;
        int32_t live = 0;
        for (int32_t i = 0; i < m_emitter->count; ++i) {
            if (!particles[i].alive) continue;
            if (live != i) particles[live] = particles[i];
            ++live;
        }
        m_emitter->count = live;
    }

    int32_t m_system;
    ParticleEmitter* m_emitter;
    int64_t m_spawned = 0;
    bool m_died = false;
};

void Move(Particle* p, const ParticleType* t) {
    p->xprevious = p->x;
    p->yprevious = p->y;
    p->speed = std::fmax(0.0f, p->speed + t->speed_incr);
    p->direction += t->dir_incr;
    p->angle += t->ang_incr;
    if (t->grav_amount != 0.0f) {
        const float d = p->direction * kDegToRad;
        const float g = t->grav_dir * kDegToRad;
        const float vx = p->speed * std::cos(d) + t->grav_amount * std::cos(g);
        const float vy = -t->grav_amount * std::sin(g) - p->speed * std::sin(d);
        if (vx == 0.0f) {
            p->direction = vy > 0.0f ? 270.0f : 90.0f;
        } else {
            const float a = std::atan2(vy, vx) * kRadToDeg;
            p->direction = a > 0.0f ? 360.0f - a : -a;
        }
        // A non-finite direction truncates to the runtime's integer fallback rather than overflowing.
        p->direction -= 360.0f * float(Double_TruncToInt32(std::floor(double(p->direction) / 360.0)));
        p->speed = std::sqrt(vx * vx + vy * vy);
    }
    const int64_t age = p->age;
    const float wd = Particle_Wiggle(float((age + 3 * int64_t(p->seed)) % 24) / 6.0f);
    const float ws = Particle_Wiggle(float((age + 4 * int64_t(p->seed)) % 20) / 5.0f);
    const float dir = (p->direction + wd * t->dir_wiggle) * kDegToRad;
    const float speed = p->speed + ws * t->speed_wiggle;
    p->x += std::cos(dir) * speed;
    p->y -= std::sin(dir) * speed;
}

void UpdateSubimage(Particle* p, const ParticleType* t, const CSprite* sprite) {
    if (sprite == nullptr || sprite->m_frameCount < 1) return;
    if (!t->animate) {
        p->image = float(p->subimage);
    } else if (t->stretch) {
        const float n = sprite->m_pSequence != nullptr && g_ParticleUpdateCalls.sequenceLength != nullptr
                            ? g_ParticleUpdateCalls.sequenceLength(sprite->m_pSequence)
                            : float(sprite->m_frameCount);
        p->image = float(p->subimage) + float(p->age) * n / float(p->life);
    } else {
        const float r = sprite->m_pSequence != nullptr ? float(GameSpeed_GetFPS()) : 1.0f;
        if (r > 0.0f) p->image += 1.0f / r;
    }
}

void UpdateLook(Particle* p, const ParticleType* t, const CSprite* sprite) {
    p->xsize = std::fmax(0.0f, p->xsize + t->size_xincr);
    p->ysize = std::fmax(0.0f, p->ysize + t->size_yincr);
    Particle_UpdateColour(p);
    if (p->life > 0) {
        const float u = 2.0f * float(p->age) / float(p->life);
        p->alpha = u < 1.0f ? (1.0f - u) * t->alpha1 + u * t->alpha2
                            : (2.0f - u) * t->alpha2 + (u - 1.0f) * t->alpha3;
    } else {
        p->alpha = t->alpha2;
    }
    UpdateSubimage(p, t, sprite);
}

// The time one step advances a timer of that unit by: 1 for steps, else the frame's seconds.
double StepTime(int32_t unit) {
    if (unit == 1) return 1.0;
    const int64_t micros =
        g_ParticleUpdateCalls.frameMicros != nullptr ? g_ParticleUpdateCalls.frameMicros() : 0;
    return double(float(double(micros) * 0.000001));
}

void EmitNow(int32_t system, int32_t index, const ParticleEmitter* e) {
    if (!e->exists || !e->enabled) return;
    ParticleEmitter_Emit(system, index, e->shape, e->distribution, e->type, e->xmin, e->ymin,
                         e->xmax - e->xmin, e->ymax - e->ymin, e->number);
}

void RunTimers(int32_t system, int32_t index, ParticleEmitter* e) {
    if (e->delay_left > 0.0) {
        e->delay_left -= StepTime(e->delay_unit);
        if (e->delay_left <= 0.0) EmitNow(system, index, e);
        return;
    }
    if (e->mode != 1) {
        e->interval_left -= StepTime(e->interval_unit);
        if (e->interval_left <= 0.0) {
            EmitNow(system, index, e);
            ParticleRange_RollInterval(e);
        }
    }
    if (e->count == 0) e->draining = false;
}

void UpdateEmitter(int32_t system, int32_t index, ParticleEmitter* e) {
    {
        LifePass pass(system, e);
        pass.Run();
    }
    // Motion and look touch only the particle itself, so both stages run in one pass; particles of
    // one type usually sit together, so the type is looked up again only when it changes.
    int32_t lastType = -1;
    const ParticleType* t = nullptr;
    const CSprite* sprite = nullptr;
    for (int32_t i = 0; i < e->count; ++i) {
        Particle* p = &e->particles[i];
        if (p->type != lastType || t == nullptr) {
            lastType = p->type;
            t = ParticleType_Get(lastType);
            sprite = t != nullptr ? Sprite_Get(t->sprite) : nullptr;
        }
        if (t == nullptr) continue;
        Move(p, t);
        UpdateLook(p, t, sprite);
    }
    RunTimers(system, index, e);
}

} // namespace

void ParticleSystem_Update(int32_t index) {
    for (size_t k = 0;; ++k) {
        // Emitters may be added while the system updates (an error handler's script, say).
        const ParticleSystem* s = ParticleSystem_Get(index);
        if (s == nullptr || k >= s->emitters.size()) return;
        ParticleEmitter* e = s->emitters[k];
        if (!e->enabled || !(e->exists || e->draining)) continue;
        UpdateEmitter(index, int32_t(k), e);
    }
}

void ParticleSystem_UpdateAll() {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_PARTICLES_UPDATE_ALL);
    for (int32_t i = 0; i < ParticleSystem_Count(); ++i) {
        const ParticleSystem* s = ParticleSystem_Get(i);
        if (s != nullptr && s->automatic_update) ParticleSystem_Update(i);
    }
}

void ParticleUpdate_ResetRun() {
    s_spawnLimitReported = false;
}
