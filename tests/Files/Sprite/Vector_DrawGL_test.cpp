// Vector sprites drawn on a real GL context (Xvfb, llvmpipe with an 8-bit stencil): clip layers through
// the stencil, gradient and bitmap fills read back as pixels, and what the shape emitter hands the
// batch (kept by the vertex-keeping seam) for the fringe, the vertex layouts, oversized parts and the
// frame a draw picks. Shapes are written in twips for kind-1 sprites (20 to a pixel) and in pixels
// for kind-3 ones; the 64 x 64 target shows the room 1:1.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Vector_Data.h"
#include "Platform/MemoryManager.h"
#include "support/BatchVertices.h"
#include "support/GLReadback.h"
#include "support/RecordingConsoles.h"
#include "support/VectorBlockWriter.h"

namespace vector_draw_gl_test {

namespace {

constexpr int kSide = 64;
constexpr float kTwips = 20.0f;
constexpr uint32_t kBlack = 0xFF000000u, kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;
// A full channel through the solid-fill transform: (255 x 255 >> 8) x multiply >> 8, which is 254 for
// the timeline's identity multiply of 256 and 253 for the single shape's 255.
constexpr uint32_t kSvgGreen = 0x00FD00u;

// Colours within `within` per channel (the solid-fill transform darkens full channels by one or two;
// a filtered texel takes a little of its neighbours).
bool Near(uint32_t a, uint32_t b, int within = 3) {
    for (int k = 0; k < 4; ++k)
        if (std::abs(int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF)) > within) return false;
    return true;
}
std::string Hex(uint32_t c) {
    char text[12];
    snprintf(text, sizeof text, "%08X", c);
    return text;
}

// A shape item filling the rectangle (pixels, written in twips) with one colour.
VWItem RectItem(int32_t id, uint32_t colour, float l, float t, float r, float b) {
    VWItem item;
    item.type = 1;
    item.id = id;
    item.shape.subshapes.push_back(
        VectorBlock_Solid(colour, {VectorBlock_Rectangle(l * kTwips, t * kTwips, r * kTwips, b * kTwips)}));
    return item;
}

VWObject Placed(int32_t item, int32_t depth, int32_t clipDepth = 0) {
    VWObject o;
    o.item = item;
    o.depth = depth;
    o.clipDepth = clipDepth;
    return o;
}

// One frame of these objects over the whole target.
VWSwf OneFrame(std::vector<VWItem> items, std::vector<VWObject> objects) {
    VWSwf swf;
    swf.items = std::move(items);
    swf.bounds[1] = swf.bounds[3] = kSide * kTwips;
    VWFrame f;
    f.objects = std::move(objects);
    swf.frames.push_back(f);
    return swf;
}

class VectorDrawGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        // The sprites' first frame: a 2 x 2 white page whose entry sits at (1, 1).
        const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        m_texture = GR_Texture_CreateFromPixels(2, 2, white, sizeof white, 6, 0);
        ASSERT_GE(m_texture, 0);
        const int16_t f[11] = {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, int16_t(m_texture)};
        for (int i = 0; i < 11; ++i) {
            m_tpe[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            m_tpe[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
        g_DrawDepth = 0.0f;
        Graphics::Clear(kBlack, 0, CLEAR_COLOUR | CLEAR_STENCIL, 1.0f);
    }
    void TearDown() override {
        m_keep.reset();
        m_sprite.reset();
        Vector_SetSWFAntiAlias(false);
        Vector_SetSVGAntiAlias(false);
        Vector_SetSWFAntiAliasLevel(1.0f);
        Vector_SetSVGAntiAliasLevel(1.0f);
        if (m_gl && m_gl->Current()) {
            ShaderManager_SetPending(-1);
            Graphics::FlushBatch();
            Batch_Reset();
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }
    // A sprite of the block, with the white page as its first frame unless withFrame is false.
    CSprite* Load(const std::string& block, bool swf, bool withFrame = true) {
        m_block = block;
        m_sprite = std::make_unique<CSprite>();
        m_sprite->m_kind = swf ? SPRITE_KIND_VECTOR : SPRITE_KIND_VECTOR_SHAPE;
        if (withFrame) {
            m_sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
            m_sprite->m_ownsFrameArray = true;
            m_sprite->m_ppFrames[0] = m_tpe;
            m_sprite->m_frameCount = 1;
        }
        VectorInput in;
        in.base = reinterpret_cast<const uint8_t*>(m_block.data());
        in.size = m_block.size();
        std::string error;
        EXPECT_TRUE(Vector_ReadBlock(m_sprite.get(), in, swf, 0, 0, &error)) << error;
        return m_sprite.get();
    }
    static uint32_t At(const std::vector<uint32_t>& p, int x, int y) {
        return p[size_t(y) * kSide + size_t(x)];
    }
    // Starts keeping the vertices the batch flushes (nothing reaches GL then).
    void Keep() {
        Graphics::FlushBatch();
        m_keep = std::make_unique<KeepBatchVertices>();
    }

    int32_t m_texture = -1;
    uint8_t m_tpe[22] = {};
    std::string m_block;
    std::unique_ptr<CSprite> m_sprite;
    std::unique_ptr<KeepBatchVertices> m_keep;
};

// A mask of clip depth 5 at depth 2 over the left half: the bands at depths 3 and 5 show only there,
// the band at depth 6 everywhere; the mask itself writes no colour, and the stencil and every saved
// state are as before afterwards.
TEST_F(VectorDrawGLTest, AMaskClipsTheDepthsUpToItsClipDepthAndLeavesStencilAndStatesAsTheyWere) {
    CSprite* s = Load(VectorBlock_WriteSWF(
                          OneFrame({RectItem(1, 0xFFFFFFFFu, 0, 0, 32, 64), RectItem(2, kRed, 0, 0, 64, 20),
                                    RectItem(3, kGreen, 0, 22, 64, 42), RectItem(4, kBlue, 0, 44, 64, 64)},
                                   {Placed(0, 2, 5), Placed(1, 3), Placed(2, 5), Placed(3, 6)})),
                      true);
    RenderStateManager& rs = g_RenderStateManager;
    const struct {
        int state;
        uint32_t value;
    } before[] = {{RS_STENCIL_REF, 9},  {RS_STENCIL_ENABLE, 0}, {RS_STENCIL_FUNC, 6},
                  {RS_STENCIL_PASS, 2}, {RS_COLOUR_WRITE, 15},  {RS_DEPTH_WRITE, 1}};
    for (const auto& b : before) rs.SetRenderState(b.state, b.value);
    rs.SetSamplerState(0, SS_WRAP_U, 1);
    rs.SetSamplerState(0, SS_WRAP_V, 0);
    s->DrawSWFFrame(0, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
    const std::vector<uint32_t> p = GL_ReadOpaquePixels(kSide, kSide);
    const struct {
        int x, y;
        uint32_t colour;
    } probes[] = {{5, 10, kRed},  {40, 10, kBlack}, {5, 30, kGreen}, {40, 30, kBlack},
                  {5, 50, kBlue}, {40, 50, kBlue},  {60, 54, kBlue}, {5, 21, kBlack}};
    for (const auto& probe : probes)
        EXPECT_TRUE(Near(At(p, probe.x, probe.y), probe.colour))
            << probe.x << "," << probe.y << ": " << Hex(At(p, probe.x, probe.y));
    for (const auto& b : before) EXPECT_EQ(rs.GetRenderState(b.state), b.value) << "state " << b.state;
    EXPECT_EQ(rs.GetSamplerState(0, SS_WRAP_U), 1u);
    EXPECT_EQ(rs.GetSamplerState(0, SS_WRAP_V), 0u);
    std::vector<uint8_t> stencil(size_t(kSide) * kSide, 0xEE);
    glReadPixels(0, 0, kSide, kSide, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
    EXPECT_EQ(std::count(stencil.begin(), stencil.end(), 0), kSide * kSide);
}

// Two nested masks: what lies under both draws where the stencil holds 2, their overlap.
TEST_F(VectorDrawGLTest, NestedMasksDrawWhereBothCover) {
    CSprite* s =
        Load(VectorBlock_WriteSWF(OneFrame({RectItem(1, kRed, 0, 0, 40, 64), RectItem(2, kRed, 24, 0, 64, 64),
                                            RectItem(3, kGreen, 0, 0, 64, 64)},
                                           {Placed(0, 1, 10), Placed(1, 2, 10), Placed(2, 3)})),
             true);
    s->DrawSWFFrame(0, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
    const std::vector<uint32_t> p = GL_ReadOpaquePixels(kSide, kSide);
    for (int x : {2, 20, 23, 24, 30, 39, 40, 50, 63}) {
        const bool inside = x >= 24 && x < 40;
        EXPECT_TRUE(Near(At(p, x, 32), inside ? kGreen : kBlack)) << x << ": " << Hex(At(p, x, 32));
    }
}

// A linear ramp from red to blue across the target, and a 2 x 2 palette bitmap clipped over it.
TEST_F(VectorDrawGLTest, GradientAndBitmapFillsSampleTheirTextures) {
    VWItem ramp = RectItem(1, 0, 0, 0, 64, 32);
    VWFill& g = ramp.shape.subshapes[0].fills[0];
    g.kind = 2;
    g.gradientKind = 0;
    g.stops = {{0, kRed}, {255, kBlue}};
    // Shape x (twips) 0..1280 to gradient space -16384..16384.
    g.matrix[0] = 32768.0f / (kSide * kTwips);
    g.matrix[2] = -16384.0f;
    VWItem bitmap;
    bitmap.type = 2;
    bitmap.id = 7;
    bitmap.bitmap.format = 5;
    bitmap.bitmap.width = 2;
    bitmap.bitmap.height = 2;
    bitmap.bitmap.blob[0] = std::string("\x00\x01\x00\x00\x02\x03\x00\x00", 8);
    bitmap.bitmap.blob[2] =
        std::string("\xFF\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 16);
    VWItem picture = RectItem(3, 0, 0, 32, 64, 64);
    VWFill& bf = picture.shape.subshapes[0].fills[0];
    bf.kind = 3;
    bf.bitmapFillKind = 1;
    bf.bitmapId = 7;
    // Shape twips to bitmap pixels: 64 x 32 pixels from y 32 onto the bitmap's 2 x 2.
    bf.matrix[0] = 2.0f / (kSide * kTwips);
    bf.matrix[4] = 2.0f / (32 * kTwips);
    bf.matrix[5] = -2.0f;
    VWSwf swf = OneFrame({ramp, bitmap, picture}, {Placed(0, 1), Placed(2, 2)});
    swf.version = 7;
    CSprite* s = Load(VectorBlock_WriteSWF(swf), true);
    s->DrawSWFFrame(0, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
    const std::vector<uint32_t> p = GL_ReadOpaquePixels(kSide, kSide);
    auto channel = [](uint32_t c, int k) { return int((c >> (8 * k)) & 0xFF); };
    EXPECT_GT(channel(At(p, 2, 10), 0), 230);
    EXPECT_LT(channel(At(p, 2, 10), 2), 25);
    EXPECT_LT(channel(At(p, 61, 10), 0), 25);
    EXPECT_GT(channel(At(p, 61, 10), 2), 230);
    EXPECT_NEAR(channel(At(p, 32, 10), 0), 128, 20);
    EXPECT_NEAR(channel(At(p, 32, 10), 2), 128, 20);
    const struct {
        int x, y;
        uint32_t colour;
    } quads[] = {{16, 40, kRed}, {48, 40, kGreen}, {16, 56, kBlue}, {48, 56, 0xFFFFFFFFu}};
    for (const auto& q : quads)
        EXPECT_TRUE(Near(At(p, q.x, q.y), q.colour, 12)) << q.x << "," << q.y << ": " << Hex(At(p, q.x, q.y));
}

// Frame -1 of ten is frame 9; each frame's object adds its own red.
TEST_F(VectorDrawGLTest, AFrameIndexIsWrappedIntoTheTimeline) {
    VWSwf swf = OneFrame({RectItem(1, 0xFFFFFFFFu, 0, 0, 8, 8)}, {});
    swf.frames.resize(10);
    for (int i = 0; i < 10; ++i) {
        VWObject o = Placed(0, 1);
        o.multiply[0] = 0;
        o.add[0] = 10 * i;
        swf.frames[size_t(i)].objects = {o};
    }
    CSprite* s = Load(VectorBlock_WriteSWF(swf), true);
    Keep();
    for (int32_t frame : {-1, 3, 13}) {
        s->DrawSWFFrame(frame, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
        Graphics::FlushBatch();
        ASSERT_EQ(KeptBatchVertices16().size(), 6u) << frame;
        EXPECT_EQ(KeptBatchVertices16()[0].colour & 0xFF, uint32_t(10 * (((frame % 10) + 10) % 10))) << frame;
        KeptBatchVertices16().clear();
    }
}

// Objects naming no item of the dictionary, or a bitmap, draw nothing; the others still draw.
TEST_F(VectorDrawGLTest, ObjectsOutsideTheDictionaryDrawNothing) {
    VWItem bitmap;
    bitmap.type = 2;
    bitmap.id = 2;
    bitmap.bitmap.pageEntry = 0;
    CSprite* s =
        Load(VectorBlock_WriteSWF(OneFrame({RectItem(1, kRed, 0, 0, 8, 8), bitmap},
                                           {Placed(5, 1), Placed(-1, 2), Placed(1, 3), Placed(0, 4)})),
             true);
    Keep();
    s->DrawSWFFrame(0, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
    Graphics::FlushBatch();
    EXPECT_EQ(KeptBatchVertices16().size(), 6u);
    EXPECT_TRUE(KeptBatchVertices().empty());
}

// Off: the triangle alone. On at level 1: each edge adds two triangles whose outer vertices lie one
// pixel out (along the offsets), transparent, at any scale.
TEST_F(VectorDrawGLTest, TheFringeIsOnePixelWideAtAnyScale) {
    VWSvg svg;
    svg.shape.bounds[1] = svg.shape.bounds[3] = 10;
    svg.shape.subshapes.push_back(VectorBlock_Solid(kGreen, {VectorBlock_Triangle(0, 0, 10, 0, 0, 10)}));
    CSprite* s = Load(VectorBlock_WriteSVG(svg), false);
    Keep();
    s->DrawSVG(0xFFFFFF, 0, 0, 4, 4, 1, 1, 0, 1);
    Graphics::FlushBatch();
    EXPECT_EQ(KeptBatchVertices16().size(), 3u);
    Vector_SetSVGAntiAlias(true);
    for (float scale : {1.0f, 4.0f}) {
        SCOPED_TRACE(scale);
        KeptBatchVertices16().clear();
        s->DrawSVG(0xFFFFFF, 0, 0, 4, 4, scale, scale, 30, 1);
        Graphics::FlushBatch();
        const std::vector<BatchVertex16>& v = KeptBatchVertices16();
        ASSERT_EQ(v.size(), 3u * 6u + 3u);
        for (size_t e = 0; e < 3; ++e) {
            const BatchVertex16* q = &v[6 * e];
            // inner a, inner b, outer a, outer a, inner b, outer b
            for (const auto& [inner, outer] : {std::pair{0, 2}, std::pair{1, 5}}) {
                const float d = std::hypot(q[outer].x - q[inner].x, q[outer].y - q[inner].y);
                EXPECT_NEAR(d, 1.0f, 0.1f) << "edge " << e;
                EXPECT_EQ(q[inner].colour >> 24, 253u);
                EXPECT_EQ(q[outer].colour >> 24, 0u);
                EXPECT_EQ(q[outer].colour & 0xFFFFFF, q[inner].colour & 0xFFFFFF);
            }
        }
    }
}

TEST(VectorAntiAliasTest, LevelsAreClampedToZeroAndOne) {
    const struct {
        float set, stored;
    } cases[] = {{3.0f, 1.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {NAN, 0.0f}};
    for (const auto& c : cases) {
        Vector_SetSWFAntiAliasLevel(c.set);
        Vector_SetSVGAntiAliasLevel(c.set);
        EXPECT_EQ(Vector_GetSWFAntiAliasLevel(), c.stored) << c.set;
        EXPECT_EQ(Vector_GetSVGAntiAliasLevel(), c.stored) << c.set;
    }
    Vector_SetSWFAntiAliasLevel(1.0f);
    Vector_SetSVGAntiAliasLevel(1.0f);
}

// A part of 65,537 fill vertices is reported at every draw and draws neither fill nor line; the part
// after it still draws.
TEST_F(VectorDrawGLTest, APartWithTooManyVerticesIsReportedAndSkippedWhole) {
    VWPart big;
    big.fillStyle = 0;
    big.lineStyle = 0;
    big.fillVertices.assign(size_t(65537) * 2, 1.0f);
    big.fillTriangles = {0, 1, 65536};
    big.lineVertices = {0, 0, 1, 0, 0, 1};
    big.lineTriangles = {0, 1, 2};
    VWSvg svg;
    svg.shape.subshapes.push_back(VectorBlock_Solid(kGreen, {big, VectorBlock_Triangle(0, 0, 10, 0, 0, 10)}));
    svg.shape.subshapes[0].lines = {kRed};
    CSprite* s = Load(VectorBlock_WriteSVG(svg), false);
    Keep();
    RecordingSlot main(g_MainConsole);
    for (int draw = 1; draw <= 2; ++draw) {
        KeptBatchVertices16().clear();
        s->DrawSVG(0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
        Graphics::FlushBatch();
        EXPECT_EQ(main.Count("SWF/Vector subshape has too many verts!!\n"), size_t(draw));
        ASSERT_EQ(KeptBatchVertices16().size(), 3u);
        for (const BatchVertex16& v : KeptBatchVertices16())
            EXPECT_EQ(v.colour & 0xFFFFFF, kSvgGreen) << "green only";
    }
}

// Without a user shader a solid fill is untextured 16-byte vertices; with one, 24-byte vertices at
// one texel: the first frame's page corner, or the white texture's first texel without frames.
TEST_F(VectorDrawGLTest, AUserShaderMakesSolidFillsSampleOneTexel) {
    VWSvg svg;
    svg.shape.subshapes.push_back(VectorBlock_Solid(kGreen, {VectorBlock_Triangle(0, 0, 10, 0, 0, 10)}));
    const std::string block = VectorBlock_WriteSVG(svg);
    const char vertex[] = "#version 120\nattribute vec3 in_Position;\nattribute vec4 in_Colour;\n"
                          "attribute vec2 in_TextureCoord;\nvarying vec4 c;\nvoid main() { c = in_Colour;"
                          " gl_Position = vec4(in_Position, 1.0) + vec4(in_TextureCoord, 0.0, 0.0); }\n";
    const char fragment[] = "#version 120\nvarying vec4 c;\nvoid main() { gl_FragColor = c; }\n";
    const int32_t program = ShaderManager_CreateProgram(vertex, fragment, nullptr, nullptr, 0, nullptr);
    ASSERT_GE(program, 0);
    const struct {
        bool shader, frames;
        size_t untextured, textured;
        float u, v;
    } cases[] = {{false, true, 3, 0, 0, 0},
                 {false, false, 3, 0, 0, 0},
                 {true, true, 0, 3, 0.5f, 0.5f},
                 {true, false, 0, 3, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shader ? "shader" : "no shader") +
                     (c.frames ? ", frames" : ", no frames"));
        m_keep.reset();
        CSprite* s = Load(block, false, c.frames);
        ShaderManager_SetPending(c.shader ? program : -1);
        Keep();
        s->DrawSVG(0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
        Graphics::FlushBatch();
        EXPECT_EQ(KeptBatchVertices16().size(), c.untextured);
        ASSERT_EQ(KeptBatchVertices().size(), c.textured);
        for (const BatchVertex& v : KeptBatchVertices()) {
            EXPECT_EQ(v.u, c.u);
            EXPECT_EQ(v.v, c.v);
            EXPECT_EQ(v.colour & 0xFFFFFF, kSvgGreen);
        }
    }
}

} // namespace

} // namespace vector_draw_gl_test
