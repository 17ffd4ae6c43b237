// Layer filters beside the bare surface round trip they are built on, in the same run, on a real GL
// context (support/GLWindowBench.h) whose batch draws nothing (a null draw seam: quads are batched
// and flushed, no primitive reaches GL).
//
// BM_SingleLayerFilter_BesideRoundTrip: frames of 100 single-layer filters drawn onto a 256 x 256
// surface target, each a FilterHost's layer_begin and layer_end (a pooled temporary surface made the
// target and cleared, the render state and matrices saved and put back, the filter shader with its
// built-in uniforms, the temporary surface drawn back), the pool swept at each frame's end. Its peer
// does the bare round trip per filter: GR_Surface_SetTarget, GR_Draw_ClearAlpha,
// GR_Surface_ResetTarget, one GR_Surface_DrawExt and a flush. Reported in nanoseconds per filter
// (the medians over five rounds) and the median ratio. Target: within 1.5x. The counter
// "surfaces_made_after_first_frame" must be 0: the pool reuses its surfaces frame after frame.
//
// Needs an X display (run it under xvfb-run); without one the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/GameImage.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/FilterHost.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Shader/Shader_Select.h"
#include "qxgame/QxGame.h"
#include "support/GLWindowBench.h"

namespace {

constexpr int kFilters = 100;
constexpr int kFrames = 50;
constexpr int kRounds = 5;

const char kShaderSource[] =
    R"(.shader fx_bench_shader attributes=in_Position:in_Colour:in_TextureCoord )"
    R"(vs="#version 120\nattribute vec3 in_Position; attribute vec4 in_Colour; attribute vec2 in_TextureCoord;)"
    R"( uniform mat4 mv_Matrices[5]; varying vec2 v_uv;)"
    R"( void main() { v_uv = in_TextureCoord; gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); }" )"
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; uniform vec2 mv_pSurfaceTexelSize; varying vec2 v_uv;)"
    R"( void main() { vec4 c = texture2D(mv_BaseTexture, v_uv + mv_pSurfaceTexelSize * 0.5);)"
    R"( gl_FragColor = vec4(vec3(c.a) - c.rgb, c.a); }")"
    "\n";

void NullDraw(int32_t, int32_t, int32_t, const void*, int32_t) {}

void InNormalDraw(int32_t* object, int32_t* type, int32_t* subtype) {
    *object = -1;
    *type = 8;
    *subtype = 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Run> double NsPer(Run run, int64_t units) {
    const auto start = std::chrono::steady_clock::now();
    run();
    glFinish();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / double(units);
}

// The filter shader loaded on the started device; false (the benchmark skipped) when it cannot be.
bool LoadShader(benchmark::State& state, qxgame::Image* image) {
    std::string error;
    if (!qxgame::Assemble(kShaderSource, image, &error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    std::vector<uint8_t>& game = image->game;
    GameData_SetImage(game.data(), uint32_t(game.size()));
    for (size_t at = 8; at + 8 <= game.size();) {
        uint32_t size;
        std::memcpy(&size, &game[at + 4], 4);
        if (std::memcmp(&game[at], "SHDR", 4) == 0 && SHDR_Load(uint32_t(at + 8), size)) break;
        at += 8 + size;
    }
    if (Shader_Get(0) == nullptr || Shader_Get(0)->programId == -1) {
        state.SkipWithError("the filter shader did not load");
        return false;
    }
    return true;
}

void BM_SingleLayerFilter_BesideRoundTrip(benchmark::State& state) {
    glbench::Window window;
    if (!glbench::Start(state, window)) return;
    qxgame::Image image;
    if (!LoadShader(state, &image)) {
        for (auto _ : state) {
        }
        glbench::Stop();
        return;
    }
    const RoomDrawCalls savedCalls = g_RoomDrawCalls;
    g_RoomDrawCalls.getEventContext = InNormalDraw;
    g_BatchCalls = BatchCalls{NullDraw};
    {
        const int32_t canvas = GR_Surface_Create(glbench::kSide, glbench::kSide, -1, 6);
        GR_Surface_SetTarget(0, canvas, -1);
        EffectInstance* effect = g_EffectsManager.CreateEffect("fx_bench");
        auto* host = static_cast<FilterHost*>(effect->m_pImpl);
        host->AddInt("mvAffectsSingleLayerOnly", 1, 7);
        const int32_t side = glbench::kSide;
        const int32_t bare = GR_Surface_Create(side, side, -1, 6);

        auto filters = [&] {
            for (int f = 0; f < kFrames; ++f) {
                for (int i = 0; i < kFilters; ++i) {
                    host->LayerBegin();
                    host->LayerEnd();
                }
                g_EffectsManager.SweepTempSurfaces();
                ++g_EffectsManager.m_frameCounter;
            }
        };
        auto roundTrips = [&] {
            for (int f = 0; f < kFrames; ++f) {
                for (int i = 0; i < kFilters; ++i) {
                    GR_Surface_SetTarget(0, bare, -1);
                    GR_Draw_ClearAlpha(0, 0.0);
                    GR_Surface_ResetTarget();
                    GR_Surface_DrawExt(bare, 0xFFFFFF, -1.0f, -1.0f, 2.0f / float(side), 2.0f / float(side),
                                       0.0f, 1.0f);
                    Graphics::FlushBatch();
                }
            }
        };
        // The first frame fills the pool; after it no surface is made.
        filters();
        roundTrips();
        const int32_t slotsAfterFirst = GR_Surface_CountSlots();
        std::vector<double> peers, contenders, ratios;
        for (auto _ : state) {
            for (int r = 0; r < kRounds; ++r) {
                const double p = NsPer(roundTrips, int64_t(kFrames) * kFilters);
                const double c = NsPer(filters, int64_t(kFrames) * kFilters);
                peers.push_back(p);
                contenders.push_back(c);
                ratios.push_back(c / p);
            }
        }
        state.counters["round_trip_ns"] = Median(peers);
        state.counters["filter_ns"] = Median(contenders);
        state.counters["ratio"] = Median(ratios);
        state.counters["surfaces_made_after_first_frame"] = GR_Surface_CountSlots() - slotsAfterFirst;

        host->Free(false);
        effect->Free(false);
        g_EffectsManager.FreeTempSurfaces();
        GR_Surface_ResetTarget();
        GR_Surface_FreeAll();
    }
    Batch_ResetCalls();
    g_RoomDrawCalls = savedCalls;
    Shader_FreeTable();
    EffectDefinitions_Clear();
    GameData_SetImage(nullptr, 0);
    glbench::Stop();
}
BENCHMARK(BM_SingleLayerFilter_BesideRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
