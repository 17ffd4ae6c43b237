// One particle step of a system beside a hand-written loop doing the motion and appearance stages over
// a flat array of the same records, with plain, gravity-pulled and wiggling particles. A third
// benchmark runs a streaming emitter whose particles die as fast as they are made and counts the
// memory manager's block allocations over 100 steady-state steps ("allocations", expected 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Particle/Particle_Update.h"
#include "Platform/MemoryManager.h"

namespace {

enum Variant : int32_t { kPlain = 0, kGravity = 1, kWiggles = 2 };

// A system of count particles of one type that never dies.
int32_t MakeSystem(int32_t count, int32_t variant) {
    ParticleTypes_Reset();
    Random_SetSeed(1);
    const int32_t type = ParticleType_Create();
    ParticleType_SetLife(type, 1 << 30, 1 << 30);
    ParticleType_SetSpeed(type, 1, 2, 0.001f, variant == kWiggles ? 0.5f : 0.0f);
    ParticleType_SetDirection(type, 0, 360, 0.1f, variant == kWiggles ? 10.0f : 0.0f);
    ParticleType_SetSize(type, 1, 2, 0.0001f, 0);
    ParticleType_SetAlpha3(type, 1, 0.5f, 0);
    if (variant == kGravity) ParticleType_SetGravity(type, 0.05f, 270);
    const int32_t system = ParticleSystem_CreateForElement(-1, true, nullptr);
    ParticleSystem_CreateParticles(system, type, count, 100, 100);
    return system;
}

void BM_ParticleSystem_Update(benchmark::State& state) {
    const auto count = int32_t(state.range(0));
    const int32_t system = MakeSystem(count, int32_t(state.range(1)));
    for (auto _ : state) ParticleSystem_Update(system);
    state.SetItemsProcessed(state.iterations() * count);
    ParticleTypes_Reset();
}

// The peer: stages 2 and 3 written out over a flat copy of the records, the type's fields at hand.
void BM_HandLoop_MoveAndLook(benchmark::State& state) {
    const auto count = int32_t(state.range(0));
    const int32_t system = MakeSystem(count, int32_t(state.range(1)));
    const ParticleEmitter* e = ParticleSystem_Get(system)->emitters[0];
    std::vector<Particle> particles(e->particles, e->particles + e->count);
    const ParticleType t = *ParticleType_Get(0);
    ParticleTypes_Reset();
    constexpr float kRad = 3.1415927f / 180.0f;
    for (auto _ : state) {
        for (Particle& p : particles) {
            ++p.age;
            p.xprevious = p.x;
            p.yprevious = p.y;
            p.speed = std::fmax(0.0f, p.speed + t.speed_incr);
            p.direction += t.dir_incr;
            p.angle += t.ang_incr;
            if (t.grav_amount != 0.0f) {
                const float vx =
                    p.speed * std::cos(p.direction * kRad) + t.grav_amount * std::cos(t.grav_dir * kRad);
                const float vy =
                    -t.grav_amount * std::sin(t.grav_dir * kRad) - p.speed * std::sin(p.direction * kRad);
                const float a = std::atan2(vy, vx) / kRad;
                p.direction = a > 0.0f ? 360.0f - a : -a;
                p.direction -= 360.0f * std::floor(p.direction / 360.0f);
                p.speed = std::sqrt(vx * vx + vy * vy);
            }
            const float ud = float((p.age + 3 * int64_t(p.seed)) % 24) / 6.0f;
            const float us = float((p.age + 4 * int64_t(p.seed)) % 20) / 5.0f;
            const float wd = (ud > 2.0f ? 4.0f - ud : ud) - 1.0f;
            const float ws = (us > 2.0f ? 4.0f - us : us) - 1.0f;
            const float d = (p.direction + wd * t.dir_wiggle) * kRad;
            const float s = p.speed + ws * t.speed_wiggle;
            p.x += std::cos(d) * s;
            p.y -= std::sin(d) * s;
            p.xsize = std::fmax(0.0f, p.xsize + t.size_xincr);
            p.ysize = std::fmax(0.0f, p.ysize + t.size_yincr);
            p.colour = p.colour_params[0];
            const float u = 2.0f * float(p.age) / float(p.life);
            p.alpha = u < 1.0f ? (1.0f - u) * t.alpha1 + u * t.alpha2
                               : (2.0f - u) * t.alpha2 + (u - 1.0f) * t.alpha3;
        }
        benchmark::DoNotOptimize(particles.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (const int64_t count : {10000, 100000, 500000})
        for (const int64_t variant : {kPlain, kGravity, kWiggles}) b->Args({count, variant});
}
BENCHMARK(BM_ParticleSystem_Update)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandLoop_MoveAndLook)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

int64_t s_blocks = 0;
void* CountingAlloc(size_t size, bool clear) {
    ++s_blocks;
    return clear ? calloc(1, size) : malloc(size);
}

// A stream of 200 particles a step living 50 steps: about 10,000 live particles, as many dying as are
// made once warm.
void BM_ParticleSystem_Update_SteadyStream(benchmark::State& state) {
    ParticleTypes_Reset();
    Random_SetSeed(1);
    const int32_t type = ParticleType_Create();
    ParticleType_SetLife(type, 50, 50);
    ParticleType_SetSpeed(type, 1, 2, 0, 0);
    const int32_t system = ParticleSystem_CreateForElement(-1, true, nullptr);
    const int32_t emitter = ParticleEmitter_Create(system);
    ParticleEmitter_SetRegion(system, emitter, 0, 100, 0, 100, ParticleShape_Ellipse,
                              ParticleDistribution_Linear);
    ParticleEmitter_SetStream(system, emitter, type, 200);
    for (int32_t k = 0; k < 60; ++k) ParticleSystem_Update(system);
    MemoryManager::SetSystemAllocator(CountingAlloc, free);
    s_blocks = 0;
    const uint64_t bytesBefore = MemoryManager::GetStats().totalBytes64;
    for (int32_t k = 0; k < 100; ++k) ParticleSystem_Update(system);
    state.counters["allocations"] = double(s_blocks);
    state.counters["bytes"] = double(MemoryManager::GetStats().totalBytes64 - bytesBefore);
    for (auto _ : state) ParticleSystem_Update(system);
    MemoryManager::SetSystemAllocator(nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * ParticleSystem_CountParticles(system));
    ParticleTypes_Reset();
}
BENCHMARK(BM_ParticleSystem_Update_SteadyStream)->Unit(benchmark::kMicrosecond);

} // namespace
