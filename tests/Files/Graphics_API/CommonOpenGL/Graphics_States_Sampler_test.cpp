/*
 * Checks that sampler values reach GL textures correctly and with no more calls than needed. The
 * executable defines glTexParameteri and glTexParameterf itself, so the renderer's calls land in a
 * shared list before going on to the real library; tests clear that list just before the step they
 * measure. Other checks query the parameters of the texture bound on the active stage, which makes
 * the last stage selected part of each result. The fixture settles the state manager first, so
 * leftover pending states do not disturb the counts.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "GraphicsFixture.h"

namespace graphics_states_sampler_test {

// Counting seam: this executable's own definitions of the texture-parameter entry points take the
// renderer's calls, count them by parameter name and forward them to the GL library.
namespace {
// Shared by both wrappers and not cleared between tests, so a test that counts has to clear it
// first.
std::vector<GLenum> s_texParameterCalls;

template <typename Fn> Fn Next(const char* name) {
    // RTLD_NEXT searches the libraries after this executable. A plain lookup could find the
    // wrapper itself, which would then call itself without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
// C linkage gives this the exact symbol name the renderer's calls resolve to. The static pointer
// is looked up on the first call and reused from then on.
void glTexParameteri(GLenum target, GLenum pname, GLint param) {
    static auto real = Next<void (*)(GLenum, GLenum, GLint)>("glTexParameteri");
    s_texParameterCalls.push_back(pname);
    real(target, pname, param);
}
void glTexParameterf(GLenum target, GLenum pname, GLfloat param) {
    static auto real = Next<void (*)(GLenum, GLenum, GLfloat)>("glTexParameterf");
    s_texParameterCalls.push_back(pname);
    real(target, pname, param);
}
}

namespace {

uint32_t FloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

// Reads the texture bound to GL_TEXTURE_2D on the active unit, so the caller must have the wanted
// stage selected.
GLint TexParam(GLenum pname) {
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, pname, &v);
    return v;
}

GLfloat TexParamF(GLenum pname) {
    GLfloat v = 0;
    glGetTexParameterfv(GL_TEXTURE_2D, pname, &v);
    return v;
}

size_t Count(GLenum pname) {
    return static_cast<size_t>(std::count(s_texParameterCalls.begin(), s_texParameterCalls.end(), pname));
}

} // namespace

class GLSamplerTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
        // These tests drive the sampler values directly from the device's start values: the
        // manager's first apply (everything is pending after construction) is taken as done
        // without reaching the device, so only the mip-map use set below is ever sent.
        g_RenderStateCalls = {[](int, uint32_t) {}, [](int, int, uint32_t) {}};
        // Runs while the empty callbacks are installed, which clears the pending marks without a
        // GL call. The real callbacks go back in only afterwards; the other way round, all
        // defaults would be sent to the device.
        g_RenderStateManager.ApplyDirty();
        RenderStateManager_ResetCalls();
    }
    void TearDown() override {
        // Runs before the base teardown, while the device has not yet been through it. After a
        // skipped SetUp the list is empty and the loop does nothing.
        for (GLTexture* t : m_textures) GLTexture::Free(t);
        GraphicsTest::TearDown();
    }

    // An 8 x 8 RGBA8 texture with GL storage; with mips, its levels are built too.
    GLTexture* MakeTexture(bool mips) {
        // Binding keeps what the stage's mip-map use asks for: mipmaps under 1, none under 0.
        g_RenderStateManager.SetSamplerState(0, SS_MIP_MODE, mips ? 1 : 0);
        // The mip mode has to reach the device before the texture is uploaded and bound, or the
        // levels would be kept or dropped according to the previous setting.
        g_RenderStateManager.ApplyDirty();
        GLTexture* t = Graphics::AllocTexture(8, 8, 1, 0, GLFORMAT_RGBA8);
        // 8 x 8 pixels of 4 bytes make 256 bytes, the amount copied into the texture's own pixel
        // memory.
        std::vector<uint8_t> pixels(8 * 8 * 4, 0x80);
        std::memcpy(t->pixels, pixels.data(), pixels.size());
        GLTexture::Upload(t, true, mips ? 1 : 0);
        // The fixture frees the texture in TearDown, so tests must not free it themselves.
        m_textures.push_back(t);
        return t;
    }

    std::vector<GLTexture*> m_textures;
};

TEST_F(GLSamplerTest, SecondBindWithoutSamplerChangeSendsNoParameter) {
    GLTexture* a = MakeTexture(false);
    GLTexture* b = MakeTexture(false);
    // Creating the textures may already have set parameters, so counting starts here.
    s_texParameterCalls.clear();
    Graphics::SetTexture(0, a);
    EXPECT_EQ(s_texParameterCalls.size(), 4u); // first bind: magnification, minification, both wraps
    Graphics::SetTexture(0, b);
    // Drops the calls from binding b for the first time, leaving only the return to a to be
    // measured.
    s_texParameterCalls.clear();
    Graphics::SetTexture(0, a);
    // Texture a already holds the stage's current values from its first bind, so nothing is left
    // to send.
    EXPECT_TRUE(s_texParameterCalls.empty());
    EXPECT_EQ(TexParam(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(TexParam(GL_TEXTURE_WRAP_S), GL_REPEAT);

    // A change reaches the bound texture at once, and only the parameter that differs is sent.
    Graphics::ApplySamplerState(0, SS_MAG_FILTER, 1);
    EXPECT_EQ(s_texParameterCalls, std::vector<GLenum>{GL_TEXTURE_MAG_FILTER});
    EXPECT_EQ(TexParam(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    Graphics::ApplySamplerState(0, SS_WRAP_U, 1);
    Graphics::ApplySamplerState(0, SS_WRAP_V, 1);
    EXPECT_EQ(TexParam(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(TexParam(GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
}

TEST_F(GLSamplerTest, MipmappedTextureGetsCappedAnisotropyUnderMipFilterTwo) {
    if (!g_GLCapabilities.anisotropy) GTEST_SKIP() << "the driver has no anisotropic filtering";
    GLTexture* t = MakeTexture(true);
    // Without mip levels the anisotropy would not be sent at all, and the checks below would say
    // nothing about the cap.
    ASSERT_NE(t->flags & GLTEX_HAS_MIPS, 0u);
    Graphics::ApplySamplerState(0, SS_MAX_ANISOTROPY, 16);
    Graphics::ApplySamplerState(0, SS_MIP_FILTER, 2);
    Graphics::SetTexture(0, t);
    // The request is limited to what the driver offers: 16 on a driver with a maximum of 8 gives
    // 8.
    EXPECT_FLOAT_EQ(TexParamF(GL_TEXTURE_MAX_ANISOTROPY_EXT),
                    static_cast<float>(std::min(16, g_GLCapabilities.maxAnisotropy)));
    Graphics::ApplySamplerState(0, SS_MAX_ANISOTROPY, 1000);
    EXPECT_FLOAT_EQ(TexParamF(GL_TEXTURE_MAX_ANISOTROPY_EXT),
                    static_cast<float>(g_GLCapabilities.maxAnisotropy));
    // Any other mip filter gives 1.
    Graphics::ApplySamplerState(0, SS_MIP_FILTER, 1);
    EXPECT_FLOAT_EQ(TexParamF(GL_TEXTURE_MAX_ANISOTROPY_EXT), 1.0f);
}

TEST_F(GLSamplerTest, MipmappedTextureGetsMipFiltersAndLods) {
    GLTexture* t = MakeTexture(true);
    Graphics::SetTexture(0, t);
    struct Case {
        uint32_t mip;
        uint32_t min;
        GLenum expected;
    };
    // The mip value picks the filter between levels: 0 gives nearest, 1 and 2 give linear. The min
    // value picks the filter within a level in the same way, so {1, 0} gives
    // GL_NEAREST_MIPMAP_LINEAR.
    const Case cases[] = {{0, 0, GL_NEAREST_MIPMAP_NEAREST}, {0, 1, GL_LINEAR_MIPMAP_NEAREST},
                          {0, 2, GL_LINEAR_MIPMAP_NEAREST},  {1, 0, GL_NEAREST_MIPMAP_LINEAR},
                          {2, 1, GL_LINEAR_MIPMAP_LINEAR},   {2, 2, GL_LINEAR_MIPMAP_LINEAR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mip << "," << c.min);
        Graphics::ApplySamplerState(0, SS_MIP_FILTER, c.mip);
        Graphics::ApplySamplerState(0, SS_MIN_FILTER, c.min);
        // Read after both calls, since GL has one combined minification filter and the first call
        // alone can leave a mix with the previous case.
        EXPECT_EQ(TexParam(GL_TEXTURE_MIN_FILTER), static_cast<GLint>(c.expected));
    }
    Graphics::ApplySamplerState(0, SS_MIN_LOD, FloatBits(1.0f));
    Graphics::ApplySamplerState(0, SS_MAX_LOD, FloatBits(2.5f));
    Graphics::ApplySamplerState(0, SS_LOD_BIAS, FloatBits(-0.5f));
    EXPECT_FLOAT_EQ(TexParamF(GL_TEXTURE_MIN_LOD), 1.0f);
    EXPECT_FLOAT_EQ(TexParamF(GL_TEXTURE_MAX_LOD), 2.5f);
    EXPECT_FLOAT_EQ(TexParamF(GL_TEXTURE_LOD_BIAS), -0.5f);
}

TEST_F(GLSamplerTest, WithoutMipmapsThereIsNoAnisotropyCall) {
    GLTexture* t = MakeTexture(false);
    ASSERT_EQ(t->flags & GLTEX_HAS_MIPS, 0u);
    // The same kind of request that turns on anisotropy for a mipmapped texture, so its absence
    // below comes from the missing levels.
    Graphics::ApplySamplerState(0, SS_MIP_FILTER, 2);
    Graphics::ApplySamplerState(0, SS_MAX_ANISOTROPY, 16);
    Graphics::ApplySamplerState(0, SS_MIN_FILTER, 1);
    s_texParameterCalls.clear();
    Graphics::SetTexture(0, t);
    EXPECT_EQ(Count(GL_TEXTURE_MAX_ANISOTROPY_EXT), 0u);
    EXPECT_EQ(Count(GL_TEXTURE_LOD_BIAS), 0u);
    EXPECT_EQ(TexParam(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    // Without mip levels, min value 2 means GL_NEAREST, although the same value gives a linear
    // filter on a mipmapped texture.
    Graphics::ApplySamplerState(0, SS_MIN_FILTER, 2);
    EXPECT_EQ(TexParam(GL_TEXTURE_MIN_FILTER), GL_NEAREST);
}

TEST_F(GLSamplerTest, StagesAboveEightAreIgnored) {
    GLTexture* t = MakeTexture(false);
    Graphics::SetTexture(0, t);
    int32_t serial = g_GLSamplerSerial;
    s_texParameterCalls.clear();
    // Stages 0 to 8 have values; 9 is the first without, and -1 checks the lower bound. The
    // serial, the call list and the current stage must all stay as they were.
    for (int stage : {9, 100, -1}) Graphics::ApplySamplerState(stage, SS_MAG_FILTER, 1);
    EXPECT_EQ(g_GLSamplerSerial, serial);
    EXPECT_TRUE(s_texParameterCalls.empty());
    EXPECT_EQ(g_TextureStages.current, 0);

    // Stage 8 keeps its values, though no texture can be bound there.
    Graphics::ApplySamplerState(8, SS_WRAP_U, 1);
    EXPECT_EQ(g_GLSamplerValues[8].wrapU, 1u);
    // One accepted change raises the serial by exactly one, even on a stage that cannot show a
    // texture.
    EXPECT_EQ(g_GLSamplerSerial, serial + 1);
    EXPECT_TRUE(s_texParameterCalls.empty());
}

TEST_F(GLSamplerTest, EachStageKeepsItsOwnValues) {
    GLTexture* a = MakeTexture(false);
    GLTexture* b = MakeTexture(false);
    Graphics::ApplySamplerState(1, SS_MAG_FILTER, 1);
    Graphics::SetTexture(0, a);
    Graphics::SetTexture(1, b);
    // SetTexture leaves its stage active, so this reads b on stage 1, which uses the linear filter
    // set above.
    EXPECT_EQ(TexParam(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    GLTexture_SelectStage(0);
    EXPECT_EQ(TexParam(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
}

// A texture whose GL storage was rebuilt gets every value again.
TEST_F(GLSamplerTest, ReleasedTextureIsFullyReappliedOnItsNextBind) {
    GLTexture* t = MakeTexture(false);
    Graphics::SetTexture(0, t);
    GLTexture::ReleaseGPU(t);
    // Releasing sets the name to -1 and also empties the stage, so the next SetTexture cannot
    // mistake the texture for one already bound.
    EXPECT_EQ(t->texture, -1);
    EXPECT_EQ(g_TextureStages.texture[0], nullptr);
    s_texParameterCalls.clear();
    Graphics::SetTexture(0, t);
    EXPECT_NE(t->texture, -1);
    // The new GL texture starts with GL's own defaults, so all four parameters go out again
    // although the stage's values did not change.
    EXPECT_EQ(s_texParameterCalls.size(), 4u);
}

} // namespace graphics_states_sampler_test
