// Precise sprite-against-sprite collision, the test the collision pass runs for every pair of
// instances whose boxes overlap.
//
// Each benchmark walks the same 10,000 pairs of 64 x 64 masked sprites (a solid disc of radius 28 in
// the middle of each frame, origin at the centre), placed so that their boxes overlap, in three
// placements: unrotated at scale 1, scaled (scales 0.5..2, some mirrored), and rotated (any angle,
// scales 0.75..1.5). Counters: us_per_pair is microseconds per pair (an inverted rate, which the
// library prints with an "s" suffix); hits the pairs that collide, the same for every peer.
//
// BM_CollideSprite_*: CSprite::CollideSprite. BM_BruteForce_*: the reference the tests compare it
// with, over the same masks held as a plain bit grid: every pixel centre of the region mapped into
// both sprites, no shortcuts. BM_BruteForceFirstHit_*: the same walk stopping at the first hit, the
// fairer peer for a test that answers yes early.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Files/Sprite/Sprite_Collision.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Value/RValue_Arith.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kSide = 64;
constexpr int kPairs = 10000;
constexpr int kRadius = 28;

bool Solid(int x, int y) {
    const int dx = x - kSide / 2, dy = y - kSide / 2;
    return dx * dx + dy * dy <= kRadius * kRadius;
}

struct Placed {
    float x, y, xs, ys, angle;
    SpriteRect ib;
};
struct Pair {
    Placed a, b;
};

// The sprite and its grid, made once.
struct Fixture {
    CSprite sprite;
    std::vector<uint8_t> grid; // 1 solid, kSide x kSide

    Fixture() {
        sprite.m_width = sprite.m_height = kSide;
        sprite.m_xOrigin = sprite.m_yOrigin = kSide / 2;
        sprite.m_frameCount = 1;
        sprite.m_bboxLeft = sprite.m_bboxTop = 0;
        sprite.m_bboxRight = sprite.m_bboxBottom = float(kSide - 1);
        const int stride = kSide / 8;
        sprite.m_pMasks = static_cast<SpriteMask*>(QX_CALLOC(sizeof(SpriteMask)));
        sprite.m_maskCount = 1;
        sprite.m_pMasks[0].byteSize = stride * kSide;
        sprite.m_pMasks[0].bytes = static_cast<uint8_t*>(QX_CALLOC(size_t(stride) * kSide));
        grid.assign(size_t(kSide) * kSide, 0);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (Solid(x, y)) {
                    sprite.m_pMasks[0].bytes[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
                    grid[size_t(y) * kSide + x] = 1;
                }
        sprite.m_maskBox = {0, 0, float(kSide - 1), float(kSide - 1)};
        sprite.m_masksValid = true;
    }
};

Fixture& TheFixture() {
    static Fixture* f = new Fixture();
    return *f;
}

// The room box of a placed frame: its corners mapped out, widened to whole pixels.
SpriteRect PlacedBox(float x, float y, float xs, float ys, float angle) {
    const float a = angle * 3.1415927f / 180.0f;
    const float sn = std::sin(a), cs = std::cos(a);
    float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
    for (int corner = 0; corner < 4; ++corner) {
        const float dx = float((corner & 1) * kSide - kSide / 2) * xs;
        const float dy = float((corner >> 1) * kSide - kSide / 2) * ys;
        const float rx = x + cs * dx + sn * dy, ry = y - sn * dx + cs * dy;
        l = std::min(l, rx);
        r = std::max(r, rx);
        t = std::min(t, ry);
        b = std::max(b, ry);
    }
    return {std::floor(l), std::floor(t), std::ceil(r), std::ceil(b)};
}

enum class Kind { Unrotated, Scaled, Rotated };

std::vector<Pair> MakePairs(Kind kind) {
    std::mt19937 rng(51u + uint32_t(kind));
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<Pair> pairs;
    pairs.reserve(kPairs);
    while (int(pairs.size()) < kPairs) {
        Pair p{};
        Placed* both[2] = {&p.a, &p.b};
        for (Placed* q : both) {
            q->xs = q->ys = 1.0f;
            q->angle = 0.0f;
            if (kind == Kind::Scaled) {
                q->xs = uniform(0.5f, 2.0f) * (uniform(0, 1) < 0.25f ? -1.0f : 1.0f);
                q->ys = uniform(0.5f, 2.0f);
            } else if (kind == Kind::Rotated) {
                q->xs = uniform(0.75f, 1.5f);
                q->ys = uniform(0.75f, 1.5f);
                q->angle = uniform(0.0f, 360.0f);
            }
        }
        p.a.x = 200.0f + uniform(-0.5f, 0.5f);
        p.a.y = 200.0f + uniform(-0.5f, 0.5f);
        p.b.x = p.a.x + uniform(-70.0f, 70.0f);
        p.b.y = p.a.y + uniform(-70.0f, 70.0f);
        if (kind == Kind::Unrotated) {
            p.a.x = std::round(p.a.x);
            p.a.y = std::round(p.a.y);
            p.b.x = std::round(p.b.x);
            p.b.y = std::round(p.b.y);
        }
        for (Placed* q : both) q->ib = PlacedBox(q->x, q->y, q->xs, q->ys, q->angle);
        // Only pairs whose boxes overlap reach a precise test.
        if (p.a.ib.left >= p.b.ib.right || p.b.ib.left >= p.a.ib.right || p.a.ib.top >= p.b.ib.bottom ||
            p.b.ib.top >= p.a.ib.bottom)
            continue;
        pairs.push_back(p);
    }
    return pairs;
}

const std::vector<Pair>& Pairs(Kind kind) {
    static std::vector<Pair>* cache[3] = {};
    auto& slot = cache[int(kind)];
    if (slot == nullptr) slot = new std::vector<Pair>(MakePairs(kind));
    return *slot;
}

// The reference: every pixel centre of the region, mapped into both sprites.
bool GridSolid(const std::vector<uint8_t>& grid, const Placed& p, float px, float py) {
    const float dx = px - p.x, dy = py - p.y;
    float lx, ly;
    if (std::fabs(double(p.angle)) <= g_MathEpsilon) {
        lx = float(kSide / 2) + dx / p.xs;
        ly = float(kSide / 2) + dy / p.ys;
    } else {
        const float a = p.angle * -3.1415927f / 180.0f;
        const float sn = std::sin(a), cs = std::cos(a);
        lx = float(kSide / 2) + (sn * dy + cs * dx) / p.xs;
        ly = float(kSide / 2) + (cs * dy - sn * dx) / p.ys;
    }
    if (!(lx >= 0.0f && lx < float(kSide) && ly >= 0.0f && ly < float(kSide))) return false;
    return grid[size_t(int(ly)) * kSide + size_t(int(lx))] != 0;
}

bool Reference(const std::vector<uint8_t>& grid, const Pair& p, bool firstHit) {
    const float left = std::max(p.a.ib.left, p.b.ib.left), right = std::min(p.a.ib.right, p.b.ib.right);
    const float top = std::max(p.a.ib.top, p.b.ib.top), bottom = std::min(p.a.ib.bottom, p.b.ib.bottom);
    bool hit = false;
    for (float px = std::floor(left) + 0.5f; px < std::ceil(right); px += 1.0f)
        for (float py = std::floor(top) + 0.5f; py < std::ceil(bottom); py += 1.0f) {
            const bool a = GridSolid(grid, p.a, px, py);
            if (a && GridSolid(grid, p.b, px, py)) {
                hit = true;
                if (firstHit) return true;
            }
        }
    return hit;
}

void Report(benchmark::State& state, int hits) {
    state.counters["hits"] = hits;
    state.counters["us_per_pair"] =
        benchmark::Counter(double(kPairs) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void RunCollide(benchmark::State& state, Kind kind) {
    const std::vector<Pair>& pairs = Pairs(kind);
    CSprite* s = &TheFixture().sprite;
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Pair& p : pairs)
            hits += s->CollideSprite(0, p.a.ib, s, 0, p.b.ib, p.a.x, p.a.y, p.a.xs, p.a.ys, p.a.angle, p.b.x, p.b.y,
                                     p.b.xs, p.b.ys, p.b.angle)
                        ? 1
                        : 0;
        benchmark::DoNotOptimize(hits);
    }
    Report(state, hits);
}

void RunReference(benchmark::State& state, Kind kind, bool firstHit) {
    const std::vector<Pair>& pairs = Pairs(kind);
    const std::vector<uint8_t>& grid = TheFixture().grid;
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Pair& p : pairs) hits += Reference(grid, p, firstHit) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    Report(state, hits);
}

void BM_CollideSprite_Unrotated(benchmark::State& state) {
    RunCollide(state, Kind::Unrotated);
}
void BM_CollideSprite_Scaled(benchmark::State& state) {
    RunCollide(state, Kind::Scaled);
}
void BM_CollideSprite_Rotated(benchmark::State& state) {
    RunCollide(state, Kind::Rotated);
}
void BM_BruteForce_Unrotated(benchmark::State& state) {
    RunReference(state, Kind::Unrotated, false);
}
void BM_BruteForce_Scaled(benchmark::State& state) {
    RunReference(state, Kind::Scaled, false);
}
void BM_BruteForce_Rotated(benchmark::State& state) {
    RunReference(state, Kind::Rotated, false);
}
void BM_BruteForceFirstHit_Unrotated(benchmark::State& state) {
    RunReference(state, Kind::Unrotated, true);
}
void BM_BruteForceFirstHit_Scaled(benchmark::State& state) {
    RunReference(state, Kind::Scaled, true);
}
void BM_BruteForceFirstHit_Rotated(benchmark::State& state) {
    RunReference(state, Kind::Rotated, true);
}

BENCHMARK(BM_CollideSprite_Unrotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForce_Unrotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForceFirstHit_Unrotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollideSprite_Scaled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForce_Scaled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForceFirstHit_Scaled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollideSprite_Rotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForce_Rotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForceFirstHit_Rotated)->Unit(benchmark::kMillisecond);

} // namespace
