// Game shaders, each beside its peer in the same run, on a real GL context (support/GLWindowBench.h).
// Five rounds of the peer and then the contender back to back; reported as counters: the medians
// (nanoseconds per unit) and the median ratio (contender / peer).
//
// BM_UniformF_BuiltinBesideGlUniform4f: a shader_set_uniform_f call with four values, made through
// the builtin's registered entry as a script's call reaches it, on a vec4 uniform of the active game
// shader, beside glUniform4f on the same location. Target: within 1.5x.
//
// BM_SpriteDraws_ShaderSetEachBesidePlain: frames of 10,000 sprite draws through the active game
// shader (the batch flushed each frame), each draw after a shader_set builtin call naming that same
// shader, beside the same draws without the calls. Target: within 1.1x: setting the shader in use
// costs no flush. Every quad collapses to one point, so the submission is timed, not the fill.
//
// The shader comes from a SHDR chunk assembled with qxgame and loaded as the runner loads it. Needs an
// X display (run it under xvfb-run); without one the benchmarks are skipped with the reason.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/GameImage.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "qxgame/QxGame.h"
#include "support/GLWindowBench.h"

namespace {

constexpr int kSprites = 10000;
constexpr int kRounds = 5;

const char kShaderSource[] =
    R"(.shader shd_tint attributes=in_Position:in_Colour:in_TextureCoord )"
    R"(vs="#version 120\nattribute vec3 in_Position; attribute vec4 in_Colour; attribute vec2 in_TextureCoord;)"
    R"( uniform mat4 mv_Matrices[5]; varying vec4 v_colour; varying vec2 v_uv;)"
    R"( void main() { v_colour = in_Colour; v_uv = in_TextureCoord;)"
    R"( gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); }" )"
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; uniform vec4 u_tint; varying vec4 v_colour;)"
    R"( varying vec2 v_uv; void main() { gl_FragColor = u_tint * v_colour * texture2D(mv_BaseTexture, v_uv); }")"
    "\n";

// The game shader loaded on the started device and made active; false (the benchmark skipped) when
// it cannot be.
class GameShader {
public:
    bool Load(benchmark::State& state) {
        std::string error;
        if (!qxgame::Assemble(kShaderSource, &m_image, &error)) return Fail(state, error.c_str());
        std::vector<uint8_t>& game = m_image.game;
        GameData_SetImage(game.data(), uint32_t(game.size()));
        for (size_t at = 8; at + 8 <= game.size();) {
            uint32_t size;
            memcpy(&size, &game[at + 4], 4);
            if (memcmp(&game[at], "SHDR", 4) == 0 && SHDR_Load(uint32_t(at + 8), size)) break;
            at += 8 + size;
        }
        if (Shader_Get(0) == nullptr || Shader_Get(0)->programId == -1)
            return Fail(state, "the shader did not load");
        Shader_Set(0);
        return true;
    }
    ~GameShader() {
        Shader_FreeTable();
        GameData_SetImage(nullptr, 0);
    }

private:
    bool Fail(benchmark::State& state, const char* why) {
        state.SkipWithError(why);
        for (auto _ : state) {
        }
        return false;
    }
    qxgame::Image m_image;
};

BuiltinFunction Builtin(const char* name) {
    int32_t index = -1;
    if (!Code_Function_Find(name, &index)) {
        Function_Shader_Register();
        Code_Function_Find(name, &index);
    }
    return g_BuiltinFunctionTable.m_entries[index].m_function;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Nanoseconds per unit of work: run(n) done once to warm up, then timed.
template <class Run> double NsPer(Run run, int64_t units) {
    run();
    const auto start = std::chrono::steady_clock::now();
    run();
    glFinish();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / double(units);
}

// Rounds of the peer and then the contender, back to back; the medians and the median ratio.
template <class Peer, class Contender>
void Compare(benchmark::State& state, const char* peerName, const char* contenderName, Peer peer,
             Contender contender, int64_t units) {
    std::vector<double> peers, contenders, ratios;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            const double p = NsPer(peer, units), c = NsPer(contender, units);
            peers.push_back(p);
            contenders.push_back(c);
            ratios.push_back(c / p);
        }
    }
    state.counters[std::string(peerName) + "_ns"] = Median(peers);
    state.counters[std::string(contenderName) + "_ns"] = Median(contenders);
    state.counters["ratio"] = Median(ratios);
}

void BM_UniformF_BuiltinBesideGlUniform4f(benchmark::State& state) {
    glbench::Window window;
    if (!glbench::Start(state, window)) return;
    {
        GameShader shader;
        if (!shader.Load(state)) return;
        const BuiltinFunction setUniform = Builtin("shader_set_uniform_f");
        const int32_t index = Shader_GetUniformIndex(Shader_Get(0), "u_tint");
        const GLint location = glGetUniformLocation(ShaderManager_ActiveProgram()->program, "u_tint");
        RValue args[5];
        RValue_SetReal(&args[0], index);
        for (int k = 1; k < 5; ++k) RValue_SetReal(&args[k], 0.25 * k);
        constexpr int64_t kCalls = 2000000;
        Compare(
            state, "glUniform4f", "builtin",
            [&] {
                for (int64_t i = 0; i < kCalls; ++i) glUniform4f(location, 0.25f, 0.5f, 0.75f, float(i & 1));
            },
            [&] {
                RValue result;
                for (int64_t i = 0; i < kCalls; ++i) {
                    RValue_SetReal(&args[4], double(i & 1));
                    RValue_SetUndefined(&result);
                    setUniform(result, nullptr, nullptr, 5, args);
                }
            },
            kCalls);
    }
    glbench::Stop();
}
BENCHMARK(BM_UniformF_BuiltinBesideGlUniform4f)->Iterations(1)->Unit(benchmark::kMillisecond);

// A texture-page entry covering a whole 16 x 16 texture.
struct PageEntry {
    uint8_t bytes[22];
    explicit PageEntry(int16_t texture) {
        const int16_t f[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, texture};
        memcpy(bytes, f, sizeof bytes);
    }
};

void BM_SpriteDraws_ShaderSetEachBesidePlain(benchmark::State& state) {
    glbench::Window window;
    if (!glbench::Start(state, window)) return;
    {
        GameShader shader;
        if (!shader.Load(state)) return;
        glbench::SetPixels(glbench::Pixels::Collapsed);
        std::vector<uint32_t> texels(16 * 16, 0xFF40C0FFu);
        GLTextureInfo info;
        GLTexture* texture = Graphics::CreateTextureFromPixels(texels.data(), uint32_t(texels.size() * 4), 16,
                                                               16, &info, GLFORMAT_RGBA8, 0);
        PageEntry entry(int16_t(GR_Texture_WrapNative(texture, 16, 16)));
        CSprite* sprite = Sprite_Get(Sprite_AddEmpty());
        sprite->m_width = sprite->m_height = 16;
        sprite->m_frameCount = 1;
        sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        sprite->m_ownsFrameArray = true;
        sprite->m_ppFrames[0] = entry.bytes;
        sprite->ComputeRadius();
        const BuiltinFunction shaderSet = Builtin("shader_set");
        RValue index;
        RValue_SetReal(&index, 0);
        constexpr int kFrames = 20;
        auto frames = [&](bool setEach) {
            return [&, setEach] {
                RValue result;
                for (int f = 0; f < kFrames; ++f) {
                    for (int i = 0; i < kSprites; ++i) {
                        if (setEach) {
                            RValue_SetUndefined(&result);
                            shaderSet(result, nullptr, nullptr, 1, &index);
                        }
                        sprite->Draw(0xFFFFFF, 0.0f, float(i & 127), float((i >> 7) & 127), 1.0f, 1.0f, 0.0f,
                                     1.0f);
                    }
                    Graphics::FlushBatch();
                }
            };
        };
        Compare(state, "plain", "shader_set_each", frames(false), frames(true), int64_t(kFrames) * kSprites);
        Sprite_ResetTable();
        Batch_Reset();
        GR_Texture_ClearTable();
        GLTexture::Free(texture);
    }
    glbench::Stop();
}
BENCHMARK(BM_SpriteDraws_ShaderSetEachBesidePlain)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
