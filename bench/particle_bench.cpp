// One particle step of a system beside a hand-written loop doing the motion and appearance stages over
// a flat array of the same records, with plain, gravity-pulled and wiggling particles. A third
// benchmark runs a streaming emitter whose particles die as fast as they are made and counts the
// memory manager's block allocations over 100 steady-state steps ("allocations", expected 0). The draw
// of 100,000 shape particles into the batch (its draws going nowhere) runs beside a hand-written loop
// writing the same six vertices per particle into a preallocated buffer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Particle/Particle_Update.h"
#include "Platform/MemoryManager.h"

namespace {

// Times the particle system's update and draw, each beside a loop that does the work on copied
// records. The setup builds a system with one particle type from a fixed random seed, so the
// engine run and its peer start from the same particles. A peer copies the records and the type
// out by value and resets the originals before its timing starts. The type table, the random
// state, the batch's calls and the memory manager's allocator are shared across the process, so
// each benchmark resets or restores what it uses, and the order of setup and teardown matters.
enum Variant : int32_t { kPlain = 0, kGravity = 1, kWiggles = 2 };

// A system of count particles of one type that never dies.
int32_t MakeSystem(int32_t count, int32_t variant) {
    // Emptying the type table first makes the new type number 0, the number the peer loops pass to
    // ParticleType_Get.
    ParticleTypes_Reset();
    Random_SetSeed(1);
    const int32_t type = ParticleType_Create();
    // The long life keeps the count constant, so the per-item figures hold. It also keeps the
    // alpha fade at its very start: after a million steps 2 * age / life is about 0.002, and alpha
    // is still about 0.999.
    ParticleType_SetLife(type, 1 << 30, 1 << 30);
    ParticleType_SetSpeed(type, 1, 2, 0.001f, variant == kWiggles ? 0.5f : 0.0f);
    ParticleType_SetDirection(type, 0, 360, 0.1f, variant == kWiggles ? 10.0f : 0.0f);
    ParticleType_SetSize(type, 1, 2, 0.0001f, 0);
    ParticleType_SetAlpha3(type, 1, 0.5f, 0);
    // Direction 270 pulls down the screen, where y grows: -0.05 * sin(270) adds 0.05 to the
    // vertical speed at each step. The other variants set no gravity.
    if (variant == kGravity) ParticleType_SetGravity(type, 0.05f, 270);
    const int32_t system = ParticleSystem_CreateForElement(-1, true, nullptr);
    ParticleSystem_CreateParticles(system, type, count, 100, 100);
    return system;
}

// The iterations step one system onward without rebuilding it, which keeps the setup out of the
// timing.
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
    // The records and the type are copied by value, so the reset below cannot pull them away from
    // the loop.
    std::vector<Particle> particles(e->particles, e->particles + e->count);
    const ParticleType t = *ParticleType_Get(0);
    ParticleTypes_Reset();
    constexpr float kRad = 3.1415927f / 180.0f;
    for (auto _ : state) {
        for (Particle& p : particles) {
            ++p.age;
            p.xprevious = p.x;
            p.yprevious = p.y;
            // Clamped at zero so that a negative increment cannot turn the particle round.
            p.speed = std::fmax(0.0f, p.speed + t.speed_incr);
            p.direction += t.dir_incr;
            p.angle += t.ang_incr;
            if (t.grav_amount != 0.0f) {
                const float vx =
                    p.speed * std::cos(p.direction * kRad) + t.grav_amount * std::cos(t.grav_dir * kRad);
                const float vy =
                    -t.grav_amount * std::sin(t.grav_dir * kRad) - p.speed * std::sin(p.direction * kRad);
                // Turns the velocity back into a direction counted anticlockwise in degrees, with
                // y pointing down. Straight down (vx 0, vy 1) gives a = 90 and direction 270;
                // straight up gives a = -90 and direction 90. The floor step then keeps the result
                // in 0 to 360, folding 360 itself to 0.
                const float a = std::atan2(vy, vx) / kRad;
                p.direction = a > 0.0f ? 360.0f - a : -a;
                p.direction -= 360.0f * std::floor(p.direction / 360.0f);
                p.speed = std::sqrt(vx * vx + vy * vy);
            }
            // Triangle waves from -1 to 1, over 24 steps for direction and 20 for speed, shifted
            // by the seed so that particles do not sway in unison. A remainder of 0 gives ud = 0
            // and wd = -1, 12 gives 2 and 1, and 18 gives 3 and 0.
            const float ud = float((p.age + 3 * int64_t(p.seed)) % 24) / 6.0f;
            const float us = float((p.age + 4 * int64_t(p.seed)) % 20) / 5.0f;
            const float wd = (ud > 2.0f ? 4.0f - ud : ud) - 1.0f;
            const float ws = (us > 2.0f ? 4.0f - us : us) - 1.0f;
            // The wiggle goes into d and s only. Stored back into the particle, it would add up
            // from step to step.
            const float d = (p.direction + wd * t.dir_wiggle) * kRad;
            const float s = p.speed + ws * t.speed_wiggle;
            p.x += std::cos(d) * s;
            p.y -= std::sin(d) * s;
            p.xsize = std::fmax(0.0f, p.xsize + t.size_xincr);
            p.ysize = std::fmax(0.0f, p.ysize + t.size_yincr);
            p.colour = p.colour_params[0];
            // u runs from 0 to 2 over a life, blending alpha1 to alpha2 in the first half and
            // alpha2 to alpha3 in the second. With 1, 0.5 and 0, u = 0.5 gives 0.75 and u = 1.5
            // gives 0.25.
            const float u = 2.0f * float(p.age) / float(p.life);
            p.alpha = u < 1.0f ? (1.0f - u) * t.alpha1 + u * t.alpha2
                               : (2.0f - u) * t.alpha2 + (u - 1.0f) * t.alpha3;
        }
        benchmark::DoNotOptimize(particles.data());
        // Makes the compiler treat the records as read, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Nine runs; the first argument is the count, range(0), and the second the variant, range(1).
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
    // 60 steps outlast the 50-step life, so deaths balance births before the counting allocator
    // goes in and growth during warm-up is not counted.
    for (int32_t k = 0; k < 60; ++k) ParticleSystem_Update(system);
    MemoryManager::SetSystemAllocator(CountingAlloc, free);
    s_blocks = 0;
    const uint64_t bytesBefore = MemoryManager::GetStats().totalBytes64;
    for (int32_t k = 0; k < 100; ++k) ParticleSystem_Update(system);
    // Read before the timed loop, whose number of iterations varies and would make the count vary
    // too.
    state.counters["allocations"] = double(s_blocks);
    state.counters["bytes"] = double(MemoryManager::GetStats().totalBytes64 - bytesBefore);
    for (auto _ : state) ParticleSystem_Update(system);
    MemoryManager::SetSystemAllocator(nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * ParticleSystem_CountParticles(system));
    ParticleTypes_Reset();
}
BENCHMARK(BM_ParticleSystem_Update_SteadyStream)->Unit(benchmark::kMicrosecond);

// ---- Drawing ----

constexpr int32_t kDrawCount = 100000;

void NullDraw(int32_t, int32_t, int32_t, const void*, int32_t) {}

// 100,000 live particles of a disk shape spread over a 1000 x 1000 area, some turned.
int32_t MakeDrawSystem() {
    ParticleTypes_Reset();
    Random_SetSeed(1);
    const int32_t type = ParticleType_Create();
    ParticleType_SetShape(type, 1);
    ParticleType_SetLife(type, 1 << 30, 1 << 30);
    ParticleType_SetSize(type, 0.1f, 0.5f, 0, 0);
    ParticleType_SetColour1(type, 0x40C0FF);
    ParticleType_SetAlpha1(type, 0.75f);
    const int32_t system = ParticleSystem_CreateForElement(-1, true, nullptr);
    const int32_t emitter = ParticleEmitter_Create(system);
    ParticleEmitter_SetRegion(system, emitter, 0, 1000, 0, 1000, ParticleShape_Rectangle,
                              ParticleDistribution_Linear);
    ParticleEmitter_Burst(system, emitter, type, float(kDrawCount));
    return system;
}

void StartDrawing() {
    GR_Texture_ClearTable();
    GR_Draw_ResetState();
    BuiltinImage_InitTable(g_BuiltinImageTable, g_BuiltinImageTableSize);
    ParticleShapes_CreateTextures();
    // Only the draw call is replaced by a stub, so vertex building and flushing are still timed.
    g_BatchCalls = BatchCalls{NullDraw};
}

void StopDrawing() {
    // Flushed while NullDraw is still in place; after the reset, leftover vertices would go out
    // through other calls.
    Graphics::FlushBatch();
    Batch_ResetCalls();
    ParticleShapes_FreeTextures();
    GR_Texture_FreeAll();
    ParticleTypes_Reset();
}

void BM_ParticleSystem_Draw(benchmark::State& state) {
    StartDrawing();
    const int32_t system = MakeDrawSystem();
    for (auto _ : state) {
        ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
        // Empties the batch on each pass, so vertices do not pile up from one iteration to the
        // next.
        Graphics::FlushBatch();
    }
    state.SetItemsProcessed(state.iterations() * ParticleSystem_CountParticles(system));
    StopDrawing();
}
BENCHMARK(BM_ParticleSystem_Draw)->Unit(benchmark::kMicrosecond);

// 24 bytes, so a particle's six vertices take 144.
struct HandVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The peer: the same quads (whole-pixel centre, size and scale, the colour with its alpha byte) written
// straight into a buffer made once, the type's fields at hand.
void BM_HandLoop_ShapeVertices(benchmark::State& state) {
    StartDrawing();
    const int32_t system = MakeDrawSystem();
    const ParticleEmitter* e = ParticleSystem_Get(system)->emitters[0];
    std::vector<Particle> particles(e->particles, e->particles + e->count);
    const ParticleType t = *ParticleType_Get(0);
    StopDrawing();
    std::vector<HandVertex> out(particles.size() * 6);
    for (auto _ : state) {
        HandVertex* v = out.data();
        for (const Particle& p : particles) {
            // Half extents: with a scale of 1, a size of 0.5 reaches 16 pixels either side of the
            // centre.
            const float xs = (p.xsize) * t.xscale * 32.0f, ys = (p.ysize) * t.yscale * 32.0f;
            const float ix = std::trunc(p.x), iy = std::trunc(p.y);
            const float a = p.alpha * 255.0f;
            // Alpha goes into the top byte, capped at 255 so it fits: 0.75 gives 191.25, cut to
            // 191.
            const uint32_t c = uint32_t(a >= 255.0f ? 255.0f : a) << 24 | uint32_t(p.colour & 0xFFFFFF);
            const float l = ix - xs, r = ix + xs, top = iy - ys, b = iy + ys;
            // Two triangles that share the diagonal from top left to bottom right, so those two
            // corners are written twice.
            v[0] = {0, 0, c, l, top, 0};
            v[1] = {1, 0, c, r, top, 0};
            v[2] = {1, 1, c, r, b, 0};
            v[3] = {1, 1, c, r, b, 0};
            v[4] = {0, 1, c, l, b, 0};
            v[5] = {0, 0, c, l, top, 0};
            v += 6;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(particles.size()));
}
BENCHMARK(BM_HandLoop_ShapeVertices)->Unit(benchmark::kMicrosecond);

} // namespace
