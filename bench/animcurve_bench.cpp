// Evaluating an animation-curve channel: ten million evaluations of a 16-point Catmull-Rom channel at
// random positions, beside a hand-written binary search and lerp over the same cached points in a
// plain array (the peer: what a channel's evaluation cannot beat), and one cache rebuild after a point
// changed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Files/Sequence/AnimCurve.h"

namespace {

constexpr int kEvaluations = 10000000;

CAnimCurveChannel* SixteenPointChannel() {
    auto* channel = new CAnimCurveChannel();
    CCurvePoint* points[16];
    for (int i = 0; i < 16; ++i) {
        points[i] = new CCurvePoint();
        points[i]->m_posx = float(i) / 15.0f;
        points[i]->m_value = float((i * 7) % 5);
    }
    channel->SetPoints(points, 16);
    channel->SetType(ANIMCURVE_CATMULL_ROM);
    return channel;
}

std::vector<float> Positions() {
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> position(0.0f, 1.0f);
    std::vector<float> out(4096);
    for (float& x : out) x = position(random);
    return out;
}

void BM_AnimCurve_Evaluate(benchmark::State& state) {
    CAnimCurveChannel* channel = SixteenPointChannel();
    const std::vector<float> positions = Positions();
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < kEvaluations; ++i) sum += channel->Evaluate(positions[size_t(i) & 4095]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvaluations);
}
BENCHMARK(BM_AnimCurve_Evaluate)->Unit(benchmark::kMillisecond);

// The peer: the same polyline copied into a plain array, searched and interpolated by hand.
void BM_AnimCurve_PlainArrayLerp(benchmark::State& state) {
    CAnimCurveChannel* channel = SixteenPointChannel();
    int32_t count = 0;
    const CurveCachePoint* cached = channel->GetCachedPoints(&count);
    const std::vector<CurveCachePoint> points(cached, cached + count);
    const std::vector<float> positions = Positions();
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < kEvaluations; ++i) {
            const float x = positions[size_t(i) & 4095];
            int32_t lo = 0, hi = count - 1;
            while (hi - lo > 1) {
                const int32_t mid = (lo + hi) / 2;
                if (points[size_t(mid)].x > x) {
                    hi = mid;
                } else {
                    lo = mid;
                }
            }
            const CurveCachePoint& a = points[size_t(lo)];
            const CurveCachePoint& b = points[size_t(lo) + 1];
            sum += a.x == b.x ? a.y : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvaluations);
}
BENCHMARK(BM_AnimCurve_PlainArrayLerp)->Unit(benchmark::kMillisecond);

// One rebuild of the 16-point channel's 241-point cache, as the first evaluation after a point's
// value changed makes it.
void BM_AnimCurve_RebuildAfterPointChange(benchmark::State& state) {
    CAnimCurveChannel* channel = SixteenPointChannel();
    channel->Evaluate(0.5f);
    float value = 0.0f;
    for (auto _ : state) {
        channel->m_pPoints[3]->m_value = value;
        channel->m_pPoints[3]->MarkChanged();
        value += 1.0f;
        benchmark::DoNotOptimize(channel->Evaluate(0.5f));
    }
}
BENCHMARK(BM_AnimCurve_RebuildAfterPointChange)->Unit(benchmark::kMicrosecond);

} // namespace
