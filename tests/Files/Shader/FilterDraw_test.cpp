// Filters drawing over a real GL context (Xvfb, llvmpipe): the pool of temporary surfaces, a single
// layer drawn through an inverting shader onto its target, the whole target inverted inside the
// scissor, nothing done while the window is the target or outside the normal Draw pass, and the
// built-in uniforms the shader receives.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/FilterHost.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Sprite/Sprite_Main.h"
#include "ShaderGame.h"
#include "support/ErrorStateFixture.h"
#include "support/GLReadback.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"

namespace {

constexpr int32_t kSide = 16;

// Inverts premultiplied colour: 1 - rgb where the source is opaque, nothing where it is empty. It also
// reads every built-in uniform so that none is optimised away.
const char kInvert[] =
    R"(.shader fx_invert_shader attributes=in_Position:in_Colour:in_TextureCoord )"
    R"(vs="#version 120\nattribute vec3 in_Position; attribute vec4 in_Colour; attribute vec2 in_TextureCoord;)"
    R"( uniform mat4 mv_Matrices[5]; varying vec2 v_uv;)"
    R"( void main() { v_uv = in_TextureCoord; gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); }" )"
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; uniform float mv_vTime; uniform float mv_pTime;)"
    R"( uniform vec2 mv_pSurfaceDimensions; uniform vec2 mv_pSurfaceTexelSize; uniform vec2 mv_pCamOffset;)"
    R"( uniform float mv_pPreMultiplyAlpha; uniform float amount; varying vec2 v_uv;)"
    R"( void main() { vec4 c = texture2D(mv_BaseTexture, v_uv);)"
    R"( float unused = (mv_vTime + mv_pTime + mv_pSurfaceDimensions.x + mv_pSurfaceTexelSize.x + mv_pCamOffset.x)"
    R"( + mv_pPreMultiplyAlpha + amount) * 0.0000001;)"
    R"( gl_FragColor = vec4(vec3(c.a) - c.rgb + unused, c.a); }")"
    "\n";

// Paints what its sampler "noise" shows, reading the sampler's size uniforms.
const char kNoise[] =
    R"(.shader fx_noise_shader attributes=in_Position:in_Colour:in_TextureCoord )"
    R"(vs="#version 120\nattribute vec3 in_Position; attribute vec4 in_Colour; attribute vec2 in_TextureCoord;)"
    R"( uniform mat4 mv_Matrices[5]; varying vec2 v_uv;)"
    R"( void main() { v_uv = in_TextureCoord; gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); }" )"
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; uniform sampler2D noise;)"
    R"( uniform vec2 noiseDimensions; uniform vec2 noiseTexelSize; varying vec2 v_uv;)"
    R"( void main() { float unused = (noiseDimensions.x + noiseTexelSize.x + texture2D(mv_BaseTexture, v_uv).r) * 0.0000001;)"
    R"( gl_FragColor = vec4(texture2D(noise, v_uv).rgb + unused, 1.0); }")"
    "\n";

const char kInvertDefinition[] = R"({"name": "fx_invert", "type": "filter", "parameters": [
    {"name": "amount", "type": "float", "elements": 1, "default": 3, "convertValueToTimeModulated": 2}]})";

int32_t s_eventType = 8, s_eventSubtype = 0;

void GetContext(int32_t* object, int32_t* type, int32_t* subtype) {
    *object = -1;
    *type = s_eventType;
    *subtype = s_eventSubtype;
}
void SetContext(int32_t, int32_t type, int32_t subtype) {
    s_eventType = type;
    s_eventSubtype = subtype;
}

constexpr uint32_t kRed = 0xFF0000FFu, kBlue = 0xFFFF0000u, kCyan = 0xFFFFFF00u, kYellow = 0xFF00FFFFu;

class FilterDrawTest : public shader_game::ShaderGameTest {
protected:
    void SetUp() override {
        ShaderGameTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        m_errors.emplace();
        m_saved = g_EffectsManager;
        g_EffectsManager = EffectsManager();
        m_savedCalls = g_RoomDrawCalls;
        g_RoomDrawCalls.getEventContext = GetContext;
        g_RoomDrawCalls.setEventContext = SetContext;
        s_eventType = 8;
        s_eventSubtype = 0;
        g_CameraManager.Clear();
        ASSERT_TRUE(StartWithShaders(std::string(kInvert) + kNoise));
        auto* definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
        EffectDefinition_ParseJson(definition, kInvertDefinition);
        EffectDefinitions_Insert("fx_invert", definition);
        m_effect = g_EffectsManager.CreateEffect("fx_invert");
        ASSERT_NE(m_effect, nullptr);
        m_host = static_cast<FilterHost*>(m_effect->m_pImpl);
    }
    void TearDown() override {
        if (m_errors) {
            if (m_host != nullptr) m_host->Free(false);
            if (m_effect != nullptr) m_effect->Free(false);
            g_EffectsManager.FreeTempSurfaces();
            GR_Surface_FreeAll();
            g_CameraManager.Clear();
            EffectDefinitions_Clear();
            g_RoomDrawCalls = m_savedCalls;
            g_EffectsManager = m_saved;
            Shader_SetPending(nullptr);
            m_errors.reset();
        }
        ShaderGameTest::TearDown();
    }

    void SingleLayer(bool on) { m_host->AddInt("mvAffectsSingleLayerOnly", on ? 1 : 0, 7); }
    // A kSide x kSide surface made the target and cleared to the colour.
    int32_t Canvas(uint32_t abgr) {
        const int32_t id = GR_Surface_Create(kSide, kSide, -1, 6);
        EXPECT_GE(id, 0);
        EXPECT_TRUE(GR_Surface_SetTarget(0, id, -1));
        GR_Draw_ClearAlpha(abgr & 0xFFFFFF, 1.0);
        return id;
    }
    // The surface's pixels as RGBA words (red in the low byte), alpha forced opaque.
    static std::vector<uint32_t> Pixels(int32_t id) {
        uint8_t* bytes = GR_Surface_ReadBack(id, false);
        std::vector<uint32_t> words(size_t(kSide) * kSide);
        if (bytes != nullptr) std::memcpy(words.data(), bytes, words.size() * 4);
        QX_FREE(bytes);
        for (uint32_t& w : words) w |= 0xFF000000u;
        return words;
    }
    static uint32_t At(const std::vector<uint32_t>& pixels, int32_t x, int32_t y) {
        return pixels[size_t(y) * kSide + size_t(x)];
    }
    // Red drawn over the left half of the current target.
    static void DrawRedLeftHalf() {
        GR_Draw_RectangleColour(0xFF, 0xFF, 0xFF, 0xFF, false, 0, 0, kSide / 2 - 1, kSide - 1);
        Graphics::FlushBatch();
    }
    std::vector<float> Uniform(const char* name, int32_t n, int32_t shader = 0) {
        const ShaderProgram* program = shader_game::ProgramOf(g_Shaders[shader]);
        std::vector<float> out(4, -99.0f);
        if (program == nullptr) return {};
        const GLint location = glGetUniformLocation(program->program, name);
        if (location < 0) return {};
        glGetUniformfv(program->program, location, out.data());
        out.resize(size_t(n));
        return out;
    }

    std::optional<ErrorStateBeside> m_errors;
    EffectsManager m_saved;
    RoomDrawCalls m_savedCalls;
    EffectInstance* m_effect = nullptr;
    FilterHost* m_host = nullptr;
};

} // namespace

TEST_F(FilterDrawTest, TemporarySurfacesArePooledBySizeAndFreedAfterTwoIdleFrames) {
    EffectsManager& m = g_EffectsManager;
    const int32_t a = m.AcquireTempSurface(8, 8);
    const int32_t b = m.AcquireTempSurface(8, 8);
    EXPECT_NE(a, b); // the first is still in use
    const int32_t other = m.AcquireTempSurface(4, 8);
    m.ReleaseTempSurface(a);
    EXPECT_EQ(m.AcquireTempSurface(8, 8), a); // released: the same comes back
    m.ReleaseTempSurface(a);
    m.ReleaseTempSurface(b);
    m.ReleaseTempSurface(other);
    {
        RecordingSlot console(g_MainConsole);
        m.ReleaseTempSurface(other);
        EXPECT_EQ(console.Text(),
                  "Trying to release temp surface " + std::to_string(other) + " which isn't in use\n");
    }
    // Released in frame F: kept through the sweeps of F and F + 1, freed by the third.
    for (int32_t sweep = 0; sweep < 2; ++sweep) {
        m.SweepTempSurfaces();
        ++m.m_frameCounter;
        EXPECT_TRUE(GR_Surface_Exists(a) && GR_Surface_Exists(b) && GR_Surface_Exists(other)) << sweep;
    }
    // One taken again survives; one destroyed elsewhere is skipped by acquire, then dropped.
    EXPECT_EQ(m.AcquireTempSurface(4, 8), other);
    GR_Surface_Free(b, false);
    const int32_t fresh = m.AcquireTempSurface(8, 8);
    EXPECT_EQ(fresh, a);
    const int32_t third = m.AcquireTempSurface(8, 8);
    EXPECT_NE(third, b);
    m.SweepTempSurfaces();
    EXPECT_EQ(m.m_tempSurfaceCount, 3); // b's entry is gone
    EXPECT_TRUE(GR_Surface_Exists(other));
    m.ReleaseTempSurface(other);
    m.ReleaseTempSurface(fresh);
    m.ReleaseTempSurface(third);
    for (int32_t sweep = 0; sweep < 3; ++sweep) {
        m.SweepTempSurfaces();
        ++m.m_frameCounter;
    }
    EXPECT_EQ(m.m_tempSurfaceCount, 0);
    EXPECT_FALSE(GR_Surface_Exists(other) || GR_Surface_Exists(fresh) || GR_Surface_Exists(third));
}

TEST_F(FilterDrawTest, ASingleLayerFilterChangesOnlyWhatTheLayerDrew) {
    SingleLayer(true);
    const int32_t canvas = Canvas(kBlue);
    m_host->LayerBegin();
    ASSERT_NE(m_host->m_tempSurface, -1);
    EXPECT_EQ(GR_Surface_GetTarget(), m_host->m_tempSurface);
    DrawRedLeftHalf();
    m_host->LayerEnd();
    EXPECT_EQ(m_host->m_tempSurface, -1);
    EXPECT_EQ(GR_Surface_GetTarget(), canvas);
    EXPECT_EQ(g_EffectsManager.m_pTempSurfaces[0]->inUse, false);

    const std::vector<uint32_t> pixels = Pixels(canvas);
    EXPECT_EQ(At(pixels, 2, 2), kCyan);
    EXPECT_EQ(At(pixels, 6, 13), kCyan);
    EXPECT_EQ(At(pixels, 10, 2), kBlue);
    EXPECT_EQ(At(pixels, 15, 15), kBlue);
    // The shader saw the layer surface's size and premultiplied alpha.
    EXPECT_EQ(Uniform("mv_pSurfaceDimensions", 2), (std::vector<float>{16, 16}));
    EXPECT_EQ(Uniform("mv_pSurfaceTexelSize", 2), (std::vector<float>{1.0f / 16, 1.0f / 16}));
    EXPECT_EQ(Uniform("mv_pPreMultiplyAlpha", 1), std::vector<float>{1});
    EXPECT_EQ(Uniform("mv_pCamOffset", 2), (std::vector<float>{0, 0}));
    // Before the second step the time is -0.000001 s, and the parameter 3 over 2 s ramps from it.
    EXPECT_EQ(Uniform("mv_vTime", 1), std::vector<float>{-0.000001f});
    EXPECT_NEAR(Uniform("amount", 1)[0], -0.0000015f, 1e-7);
    EXPECT_EQ(g_PendingShader, nullptr); // the shader asked for before comes back
    GR_Surface_ResetTarget();
}

// The single-layer flag is read at every layer_begin: switched between frames, and again after the
// variable name tables change (the flag's name id is remembered only under the tables it was found
// under). Either way layer_end leaves the render states as the layer found them.
TEST_F(FilterDrawTest, TheSingleLayerFlagIsReadEachFrameAndTheRenderStatesComeBack) {
    const int32_t canvas = Canvas(kBlue);
    std::vector<uint32_t> before(kRenderStateCount);
    for (int i = 0; i < kRenderStateCount; ++i) before[size_t(i)] = g_RenderStateManager.GetRenderState(i);
    struct Frame {
        bool single;
        bool namesChange;
    };
    for (const Frame f : {Frame{true, false}, Frame{false, false}, Frame{true, true}, Frame{false, true}}) {
        SCOPED_TRACE(testing::Message() << "single " << f.single << ", names change " << f.namesChange);
        SingleLayer(f.single);
        if (f.namesChange) ++g_VariableNamesSerial;
        m_host->LayerBegin();
        EXPECT_EQ(m_host->m_tempSurface != -1, f.single);
        m_host->LayerEnd();
        EXPECT_EQ(GR_Surface_GetTarget(), canvas);
        for (int i = 0; i < kRenderStateCount; ++i)
            EXPECT_EQ(g_RenderStateManager.GetRenderState(i), before[size_t(i)]) << "state " << i;
        g_EffectsManager.SweepTempSurfaces();
        ++g_EffectsManager.m_frameCounter;
    }
    GR_Surface_ResetTarget();
}

// The camera matrices a filter puts back are kept from frame to frame while the view stays where it
// was: a camera that moves between frames (and back) still moves the filtered layer with it.
TEST_F(FilterDrawTest, ASingleLayerFilterFollowsACameraThatMovesBetweenFrames) {
    SingleLayer(true);
    CCamera* camera = g_CameraManager.CreateCamera();
    g_CameraManager.SetActiveCamera(camera->GetID());
    // The view's left edge per frame; the red drawn at room x 0..7 shows at window x 0 .. 7 - left.
    for (int32_t left : {0, 0, 4, 4, 0, 6}) {
        SCOPED_TRACE(left);
        const int32_t canvas = Canvas(kBlue);
        CCamera::SetViewRect(camera, float(left), 0.0f, float(kSide), float(kSide), 0.0f);
        camera->ApplyMatrices();
        m_host->LayerBegin();
        DrawRedLeftHalf();
        m_host->LayerEnd();
        const std::vector<uint32_t> pixels = Pixels(canvas);
        for (int32_t x = 0; x < kSide; ++x) {
            if (x == 7 - left || x == 8 - left) continue; // the edge itself
            EXPECT_EQ(At(pixels, x, 8), x < 8 - left ? kCyan : kBlue) << "x " << x;
        }
        // The camera is left with the view being drawn.
        EXPECT_FLOAT_EQ(camera->GetInvViewProjMatrix()[12], float(left) + kSide / 2.0f);
        GR_Surface_ResetTarget();
        GR_Surface_Free(canvas, false);
        g_EffectsManager.SweepTempSurfaces();
        ++g_EffectsManager.m_frameCounter;
    }
    g_CameraManager.Clear();
}

TEST_F(FilterDrawTest, AWholeTargetFilterInvertsEverythingInsideTheScissor) {
    SingleLayer(false);
    m_host->Step(1000000);
    m_host->Step(1500000);
    InstanceWorld world;
    const int32_t canvas = Canvas(kBlue);
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->m_viewX = 12;
    camera->m_viewY = 34;
    g_CameraManager.SetActiveCamera(camera->GetID());
    m_host->LayerBegin(); // nothing to do for the whole target
    EXPECT_EQ(m_host->m_tempSurface, -1);
    DrawRedLeftHalf();
    // The view being drawn covers the top half of its port: only that half is filtered.
    world.m_room.m_viewsEnabled = true;
    RoomView& view = world.m_room.m_views[0];
    view.portX = 0;
    view.portY = 0;
    view.portWidth = kSide;
    view.portHeight = kSide / 2;
    const int32_t savedView = g_ViewCurrent;
    g_ViewCurrent = 0;
    m_host->LayerEnd();
    g_ViewCurrent = savedView;
    const std::vector<uint32_t> pixels = Pixels(canvas);
    EXPECT_EQ(At(pixels, 2, 2), kCyan);
    EXPECT_EQ(At(pixels, 12, 2), kYellow);
    EXPECT_EQ(At(pixels, 2, 12), kRed);
    EXPECT_EQ(At(pixels, 12, 12), kBlue);
    EXPECT_EQ(Uniform("mv_pPreMultiplyAlpha", 1), std::vector<float>{0});
    EXPECT_EQ(Uniform("mv_pCamOffset", 2), (std::vector<float>{12, 34}));
    EXPECT_EQ(Uniform("mv_pTime", 1), std::vector<float>{0.5f});
    EXPECT_NEAR(Uniform("amount", 1)[0], 0.75f, 1e-6); // 3 over 2 s at 0.5 s
    // The pooled surface went back to the pool.
    ASSERT_EQ(g_EffectsManager.m_tempSurfaceCount, 1);
    EXPECT_FALSE(g_EffectsManager.m_pTempSurfaces[0]->inUse);
    GR_Surface_ResetTarget();
    g_CameraManager.Clear();
}

TEST_F(FilterDrawTest, NothingHappensOnTheWindowOrOutsideTheNormalDraw) {
    // The window as target: the whole-target mode has no surface to read.
    SingleLayer(false);
    GR_Draw_ClearAlpha(0x0000FF, 1.0);
    m_host->LayerEnd();
    const std::vector<uint32_t> screen = GL_ReadOpaquePixels(kSide, kSide);
    EXPECT_EQ(screen[0], kRed);
    EXPECT_EQ(screen[size_t(kSide) * kSide - 1], kRed);
    EXPECT_EQ(g_EffectsManager.m_tempSurfaceCount, 0);

    // Draw Begin (type 8, subtype 72) and other events: neither method acts.
    SingleLayer(true);
    const int32_t canvas = Canvas(kBlue);
    for (const auto& event : {std::pair{8, 72}, std::pair{3, 0}}) {
        s_eventType = event.first;
        s_eventSubtype = event.second;
        m_host->LayerBegin();
        EXPECT_EQ(m_host->m_tempSurface, -1);
        DrawRedLeftHalf();
        m_host->LayerEnd();
    }
    EXPECT_EQ(At(Pixels(canvas), 2, 2), kRed);
    EXPECT_EQ(g_EffectsManager.m_tempSurfaceCount, 0);
    GR_Surface_ResetTarget();
}

namespace {

// A 16 x 16 texture-page entry over a whole texture (the page entry record's eleven int16 fields).
struct PageEntry {
    uint8_t bytes[22];
    explicit PageEntry(int16_t texture) {
        const int16_t f[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, texture};
        std::memcpy(bytes, f, sizeof bytes);
    }
};

// The draw seam passed through, noting the applied sampler states of one stage at each draw.
struct SamplerAtDraw {
    int32_t stage = -1;
    std::vector<std::vector<uint32_t>> states; // wrap u, wrap v, mag filter, min filter per draw
    void (*forward)(int32_t, int32_t, int32_t, const void*, int32_t) = nullptr;
} s_sampler;

void RecordSamplerStates(int32_t type, int32_t count, int32_t first, const void* data, int32_t layout) {
    const RenderStateManager& m = g_RenderStateManager;
    const int32_t t = s_sampler.stage;
    s_sampler.states.push_back({m.GetAppliedSamplerState(t, 2), m.GetAppliedSamplerState(t, 3),
                                m.GetAppliedSamplerState(t, 0), m.GetAppliedSamplerState(t, 1)});
    s_sampler.forward(type, count, first, data, layout);
}

} // namespace

TEST_F(FilterDrawTest, ABitmapSamplerBindsItsFirstFrameWithItsStatesAndOtherSpritesBindNothing) {
    // The definition is stored under another name than the type it names ("fx_noise"): its shader.
    const char* options[2] = {"repeat|filter", ""};
    for (int32_t k = 0; k < 2; ++k) {
        auto* definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
        EffectDefinition_ParseJson(definition,
                                   (std::string(R"({"name": "fx_noise", "type": "filter", "parameters": [)") +
                                    R"({"name": "noise", "type": "sampler", "elements": 1, "options": ")" +
                                    options[k] + "\"}]}")
                                       .c_str());
        EffectDefinitions_Insert(k == 0 ? "fx_noise" : "fx_noise_plain", definition);
    }
    std::vector<uint32_t> texels(16 * 16, 0xFF00FF00u); // green
    GLTextureInfo info;
    GLTexture* texture = Graphics::CreateTextureFromPixels(texels.data(), uint32_t(texels.size() * 4), 16, 16,
                                                           &info, GLFORMAT_RGBA8, 0);
    PageEntry entry(int16_t(GR_Texture_WrapNative(texture, 16, 16)));
    GR_Texture_RegisterPageEntry(entry.bytes);
    const int32_t bitmapIndex = Sprite_AddEmpty();
    CSprite* bitmap = Sprite_Get(bitmapIndex);
    bitmap->m_width = 16;
    bitmap->m_height = 8;
    bitmap->m_frameCount = 1;
    bitmap->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
    bitmap->m_ownsFrameArray = true;
    bitmap->m_ppFrames[0] = entry.bytes;
    const int32_t vectorIndex = Sprite_AddEmpty();
    Sprite_Get(vectorIndex)->m_kind = SPRITE_KIND_VECTOR;
    Sprite_Get(vectorIndex)->m_width = 32;

    auto run = [&](const char* type, int32_t sprite) {
        EffectInstance* effect = g_EffectsManager.CreateEffect(type);
        EXPECT_NE(effect, nullptr);
        if (effect == nullptr) return std::vector<uint32_t>();
        effect->m_pImpl->AddInt("noise", sprite, 7);
        const int32_t canvas = Canvas(kBlue);
        s_sampler = SamplerAtDraw();
        s_sampler.stage = static_cast<FilterHost*>(effect->m_pImpl)->m_pParamUniform[0];
        s_sampler.forward = g_BatchCalls.drawPrimitives;
        g_BatchCalls.drawPrimitives = RecordSamplerStates;
        static_cast<FilterHost*>(effect->m_pImpl)->LayerEnd();
        g_BatchCalls.drawPrimitives = s_sampler.forward;
        std::vector<uint32_t> pixels = Pixels(canvas);
        GR_Surface_ResetTarget();
        effect->m_pImpl->Free(false);
        effect->Free(false);
        return pixels;
    };
    // A vector sprite and a reference out of the table bind nothing and set no sizes.
    for (int32_t sprite : {vectorIndex, 999, -1}) {
        SCOPED_TRACE(sprite);
        const std::vector<uint32_t> pixels = run("fx_noise", sprite);
        ASSERT_FALSE(pixels.empty());
        EXPECT_NE(At(pixels, 4, 4), 0xFF00FF00u);
        EXPECT_EQ(Uniform("noiseDimensions", 2, 1), (std::vector<float>{0, 0}));
    }
    EXPECT_EQ(At(run("fx_noise", bitmapIndex), 4, 4), 0xFF00FF00u);
    EXPECT_EQ(Uniform("noiseDimensions", 2, 1), (std::vector<float>{16, 8}));
    EXPECT_EQ(Uniform("noiseTexelSize", 2, 1), (std::vector<float>{1.0f / 16, 1.0f / 8}));
    // The filter's quad (the first draw) samples with repeat addressing and linear filters.
    ASSERT_FALSE(s_sampler.states.empty());
    EXPECT_EQ(s_sampler.states[0], (std::vector<uint32_t>{0, 0, 1, 1}));
    EXPECT_EQ(At(run("fx_noise_plain", bitmapIndex), 4, 4), 0xFF00FF00u);
    ASSERT_FALSE(s_sampler.states.empty());
    EXPECT_EQ(s_sampler.states[0], (std::vector<uint32_t>{1, 1, 0, 0})); // clamp, point
    Sprite_ResetTable();
    GR_Texture_UnregisterPageEntry(entry.bytes);
}
