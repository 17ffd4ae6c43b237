// The game's shapes and free-form primitives as the vertices they hand to the batch, read back from
// the draws they make.
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics/GR_Primitive.h"
#include "GLDrawCapture.h"
#include "GraphicsFixture.h"
#include "support/ScriptErrors.h"

namespace {

// The 16-byte vertex of untextured shapes: three floats, then the colour. The order must match the
// bytes captured from the buffer.
struct Plain {
    float x, y, z;
    uint32_t colour;
};
// The 24-byte vertex: texture coordinates, colour, then position. Colour and position lie at other
// offsets than in Plain, so reading a draw with the wrong struct gives garbage, not an error.
struct Textured {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// x, y and colour of every vertex of a draw, whichever layout it has.
struct Point {
    float x, y;
    uint32_t colour;
    // Stay 0 for draws in the 16-byte layout, which carries no texture coordinates.
    float u, v;
};
// The stride alone picks the struct, and whatever is not 16 is read as Textured, so a new layout
// needs a branch of its own. Indices start at d.first because a draw need not begin at the start
// of its buffer.
std::vector<Point> PointsOf(const CapturedDraw& d) {
    std::vector<Point> out;
    for (int i = d.first; i < d.first + d.count; ++i) {
        if (d.stride == 16) {
            Plain p = d.Vertex<Plain>(i);
            out.push_back({p.x, p.y, p.colour, 0.0f, 0.0f});
        } else {
            Textured t = d.Vertex<Textured>(i);
            out.push_back({t.x, t.y, t.colour, t.u, t.v});
        }
    }
    return out;
}

struct Box {
    float left, top, right, bottom;
};
Box BoxOf(const CapturedDraw& d) {
    // Starts inside out so that the first point sets all four sides. A draw without vertices
    // returns this inverted box.
    Box b{1e30f, 1e30f, -1e30f, -1e30f};
    for (const Point& p : PointsOf(d)) {
        b.left = std::min(b.left, p.x);
        b.top = std::min(b.top, p.y);
        b.right = std::max(b.right, p.x);
        b.bottom = std::max(b.bottom, p.y);
    }
    return b;
}

} // namespace

// Draws to the screen texture of a 16 x 16 device and inspects the captured draw calls. Tests call
// a shape function, flush, then look at Draws(), clearing the list between cases.
class DrawTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartDevice(16, 16));
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
        // The framebuffer was bound straight through GL, so the renderer's own record of its
        // target has to be brought in line by hand. Orientation -1 is the value for drawing into a
        // surface.
        g_GLTarget.width = g_GLTarget.height = 16;
        g_GLTarget.orientation = -1;
        g_DeviceWidth = g_DeviceHeight = 16;
        Graphics::SetViewport(0, 0, 16, 16);
        // Anything still batched from start-up is sent now, before the list is cleared. Otherwise
        // it would be counted as the test's first draw.
        Graphics::FlushBatch();
        GR_Draw_ResetState();
        Draws().clear();
    }
    void TearDown() override {
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        Draws().clear();
        GraphicsTest::TearDown();
    }

    static std::vector<CapturedDraw>& Draws() { return CapturedDraws(); }
    // Flushes and returns what was drawn.
    static const std::vector<CapturedDraw>& Flushed() {
        // Shapes wait in the batch until it is flushed, so the list would lack them without this.
        // The returned reference is to the live list: a CapturedDraw taken from it dies at the
        // next clear().
        Graphics::FlushBatch();
        return Draws();
    }
};

TEST_F(DrawTest, RectanglesCoverTheirPixels) {
    // Corners name pixels, so the far edge must go past pixel 9: 9 + 1 + 0.01 = 10.01.
    GR_Draw_Rectangle(false, 0, 0, 9, 9);
    ASSERT_EQ(Flushed().size(), 1u);
    const CapturedDraw& fill = Draws()[0];
    EXPECT_EQ(fill.mode, static_cast<GLenum>(GL_TRIANGLES));
    EXPECT_EQ(fill.count, 6);
    EXPECT_EQ(fill.stride, 24);
    Box b = BoxOf(fill);
    EXPECT_EQ(b.left, 0.0f);
    EXPECT_EQ(b.top, 0.0f);
    EXPECT_FLOAT_EQ(b.right, 10.01f);
    EXPECT_FLOAT_EQ(b.bottom, 10.01f);
    for (const Point& p : PointsOf(fill)) EXPECT_EQ(p.colour, 0xFF000000u);

    Draws().clear();
    GR_Draw_SetColour(0x00FF00);
    // The corners come in reverse and are sorted, so the outline still starts at the top left. It
    // goes through pixel coordinates nudged by 0.01, returns to its first point, and is followed
    // by a second draw with one point for each corner.
    GR_Draw_Rectangle(true, 9, 9, 0, 0);
    ASSERT_EQ(Flushed().size(), 2u);
    const CapturedDraw& strip = Draws()[0];
    EXPECT_EQ(strip.mode, static_cast<GLenum>(GL_LINE_STRIP));
    ASSERT_EQ(strip.count, 5);
    std::vector<Point> s = PointsOf(strip);
    EXPECT_FLOAT_EQ(s[0].x, 0.01f);
    EXPECT_FLOAT_EQ(s[0].y, 0.01f);
    EXPECT_FLOAT_EQ(s[2].x, 9.01f);
    EXPECT_FLOAT_EQ(s[2].y, 9.01f);
    EXPECT_EQ(s[4].x, s[0].x);
    EXPECT_EQ(s[0].colour, 0xFF00FF00u);
    EXPECT_EQ(Draws()[1].mode, static_cast<GLenum>(GL_POINTS));
    EXPECT_EQ(Draws()[1].count, 4);
}

TEST_F(DrawTest, HealthBarsShrinkAlongTheirDirectionInTheMergedColour) {
    const uint32_t low = 0x0000FF, middle = 0x00FFFF, high = 0x00FF00;
    // Traces of the box: 75 percent of a width of 100 ends at 75 + 1.01 = 76.01. Direction 1 keeps
    // the right side fixed, so its left edge is 100 - 75 = 25. Direction 2 works on the height: 25
    // percent of 10 is 2.5, which ends at 3.5, as a fractional edge gets the 1 but not the extra
    // 0.01. An amount of 150 is held at the full bar.
    const struct {
        int32_t direction;
        double amount;
        Box box;
        // The colour runs from low at 0 through middle at 50 to high at 100. 75 is thus halfway
        // from middle to high, and 25 halfway from low to middle.
        uint32_t colour;
    } cases[] = {
        {0, 75.0, {0.0f, 0.0f, 76.01f, 11.01f}, GR_MergeColour(middle, high, 0.5)},
        {1, 75.0, {25.0f, 0.0f, 101.01f, 11.01f}, GR_MergeColour(middle, high, 0.5)},
        {2, 25.0, {0.0f, 0.0f, 101.01f, 3.5f}, GR_MergeColour(low, middle, 0.5)},
        {3, 150.0, {0.0f, 0.0f, 101.01f, 11.01f}, high},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        Draws().clear();
        // Back and outline are both off, so the one draw is the bar itself.
        GR_Draw_Healthbar(0x404040, low, middle, high, c.direction, false, 0, 0, 100, 10, c.amount, false);
        ASSERT_EQ(Flushed().size(), 1u);
        Box b = BoxOf(Draws()[0]);
        EXPECT_FLOAT_EQ(b.left, c.box.left);
        EXPECT_FLOAT_EQ(b.top, c.box.top);
        EXPECT_FLOAT_EQ(b.right, c.box.right);
        EXPECT_FLOAT_EQ(b.bottom, c.box.bottom);
        EXPECT_EQ(PointsOf(Draws()[0])[0].colour, 0xFF000000u | c.colour);
    }
    // Nothing but the back for an empty or unreadable amount.
    for (double amount : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
        Draws().clear();
        // Back and outline are on here, and a bar would add draws to the three expected. NaN
        // compares false with everything, so it needs handling that a plain range check may not
        // give.
        GR_Draw_Healthbar(0x404040, low, middle, high, 0, true, 0, 0, 100, 10, amount, true);
        ASSERT_EQ(Flushed().size(), 3u) << amount; // back, its outline strip and corner points
        EXPECT_EQ(PointsOf(Draws()[0])[0].colour, 0xFF404040u);
    }
}

TEST_F(DrawTest, RoundShapesFollowTheCirclePrecision) {
    for (int32_t asked : {3, 30, 100}) {
        GR_Draw_SetCirclePrecision(asked);
        // The expected counts use the stored precision, not the one asked for, because the setter
        // may adjust the request.
        const int32_t n = g_CirclePrecision;
        SCOPED_TRACE(n);
        Draws().clear();
        GR_Draw_Ellipse(false, 0, 0, 10, 6);
        GR_Draw_Ellipse(true, 0, 0, 10, 6);
        GR_Draw_RoundRect(true, 0, 0, 10, 6, 4, 4);
        GR_Draw_RoundRect(false, 0, 0, 10, 6, 4, 4);
        // The two line strips in the middle stay separate draws. With n = 32 the filled ellipse
        // has 96 vertices and its outline 33, one more to close it. The rounded rectangle has four
        // more points round its edge, giving 37 for the outline and 108 for the fill.
        ASSERT_EQ(Flushed().size(), 4u);
        EXPECT_EQ(Draws()[0].count, 3 * n);
        EXPECT_EQ(Draws()[0].stride, 16);
        EXPECT_EQ(Draws()[1].count, n + 1);
        EXPECT_EQ(Draws()[2].count, n + 5);
        EXPECT_EQ(Draws()[2].mode, static_cast<GLenum>(GL_LINE_STRIP));
        EXPECT_EQ(Draws()[3].count, 3 * (n + 4));
        Box e = BoxOf(Draws()[0]);
        // Ellipses fill the given box exactly, without the 1.01 that filled rectangles add.
        EXPECT_NEAR(e.left, 0.0f, 1e-4f);
        EXPECT_NEAR(e.right, 10.0f, 1e-4f);
        EXPECT_NEAR(e.bottom, 6.0f, 1e-4f);
        // The rounded rectangle stays inside its sorted, nudged corners.
        Box r = BoxOf(Draws()[2]);
        EXPECT_GE(r.left, -1e-4f);
        EXPECT_LE(r.right, 10.01f + 1e-4f);
    }
}

TEST_F(DrawTest, LinesWithoutLengthDrawNothing) {
    // With equal ends there is no direction to widen the line or turn the arrow head along, so
    // nothing may reach the batch.
    GR_Draw_LineWidthColour(0xFF, 0xFF00, 5, 5, 5, 5, 3);
    GR_Draw_LineWidth(5, 5, 5, 5, 3);
    GR_Draw_Arrow(2, 2, 2, 2, 4);
    EXPECT_TRUE(Flushed().empty());

    // Width 4 puts the sides 2 away from a centre line at y = 0.01, hence 2.01 and -1.99. The
    // first colour belongs to the start and the second to the end.
    GR_Draw_LineWidthColour(0xFF, 0xFF00, 0, 0, 10, 0, 4);
    ASSERT_EQ(Flushed().size(), 1u);
    std::vector<Point> v = PointsOf(Draws()[0]);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].y, 2.01f);  // A
    EXPECT_FLOAT_EQ(v[2].y, -1.99f); // C
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);
    EXPECT_EQ(v[1].colour, 0xFF00FF00u);
}

TEST_F(DrawTest, FreeFormPrimitivesSendOnlyWholePrimitives) {
    // A list is cut to whole primitives, so 7 vertices give two triangles and 6 drawn. Strips and
    // fans are dropped when too short for one primitive. Kind 9 is unknown and draws nothing. 1002
    // vertices run past the limit, and what is kept is cut to 333 triangles, 999 vertices.
    const struct {
        int32_t kind;
        int32_t vertices;
        int32_t drawn; // 0: no draw
    } cases[] = {
        {PRIM_TRIANGLELIST, 2, 0}, {PRIM_TRIANGLELIST, 7, 6}, {PRIM_LINELIST, 5, 4},   {PRIM_POINTLIST, 3, 3},
        {PRIM_LINESTRIP, 1, 0},    {PRIM_TRIANGLESTRIP, 5, 5}, {PRIM_TRIANGLEFAN, 2, 0}, {9, 6, 0},
        {PRIM_TRIANGLELIST, 1002, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " x " << c.vertices);
        Draws().clear();
        GR_Draw_PrimitiveBegin(c.kind, -1);
        // x carries the vertex's index, so the last x drawn shows that the cut took the tail and
        // kept the order.
        for (int32_t i = 0; i < c.vertices; ++i) GR_Draw_Vertex(static_cast<float>(i), 0.0f);
        EXPECT_EQ(GR_Draw_PrimitiveCount(), std::min(c.vertices, kPrimitiveMaxVertices));
        GR_Draw_PrimitiveEnd();
        Flushed();
        if (c.drawn == 0) {
            EXPECT_TRUE(Draws().empty());
            continue;
        }
        ASSERT_EQ(Draws().size(), 1u);
        EXPECT_EQ(Draws()[0].count, c.drawn);
        std::vector<Point> v = PointsOf(Draws()[0]);
        EXPECT_EQ(v.back().x, static_cast<float>(c.drawn - 1));
    }
}

TEST_F(DrawTest, FreeFormVerticesTakeTheirColourAlphaAndDepth) {
    GR_SetDepth(20000);
    EXPECT_EQ(g_DrawDepth, 16000.0f);
    GR_Draw_PrimitiveBegin(PRIM_POINTLIST, -1);
    // Alpha is cut, not rounded: 0.5 * 255 = 127.5 becomes 0x7F. The NaN on the next vertex
    // becomes alpha 0.
    GR_Draw_VertexColour(0x123456, 1, 2, 0.5);
    GR_Draw_VertexColour(0x123456, 1, 2, std::numeric_limits<double>::quiet_NaN());
    GR_Draw_VertexTextureColour(0xABCDEF, 3, 4, 0.25f, 0.75f, 1.0);
    GR_Draw_PrimitiveEnd();
    ASSERT_EQ(Flushed().size(), 1u);
    const CapturedDraw& d = Draws()[0];
    Textured t0 = d.Vertex<Textured>(0), t1 = d.Vertex<Textured>(1), t2 = d.Vertex<Textured>(2);
    EXPECT_EQ(t0.colour, 0x7F123456u);
    EXPECT_EQ(t1.colour, 0x00123456u);
    EXPECT_EQ(t2.colour, 0xFFABCDEFu);
    EXPECT_EQ(t0.z, 16000.0f);
    EXPECT_EQ(t2.u, 0.25f);
    EXPECT_EQ(t2.v, 0.75f);
}

TEST_F(DrawTest, APrimitiveTextureIsAnIndexOrAKnownPageEntry) {
    const uint32_t pixels[16] = {};
    const int32_t page = GR_Texture_CreateFromPixels(4, 4, pixels, sizeof pixels, 6, 0);
    ASSERT_GE(page, 0);
    GLTexture* native = GR_Texture_GetEntry(page)->native;

    // An index of the table.
    GR_Draw_PrimitiveBegin(PRIM_POINTLIST, page);
    GR_Draw_VertexTexture(0, 0, 0.5f, 0.5f);
    GR_Draw_PrimitiveEnd();
    ASSERT_EQ(Flushed().size(), 1u);
    EXPECT_EQ(Draws()[0].texture, native->texture);

    // An entry registered by its owner: (1, 2) 2 x 2 on the 4 x 4 page.
    uint8_t entry[22] = {};
    // The first four fields are position and size on the page, and the last is the page's index in
    // the texture table.
    const int16_t fields[11] = {1, 2, 2, 2, 0, 0, 2, 2, 2, 2, static_cast<int16_t>(page)};
    for (int i = 0; i < 11; ++i) {
        // Written byte by byte, low byte first, which fixes the layout of the entry whatever the
        // alignment of the array.
        entry[2 * i] = static_cast<uint8_t>(fields[i] & 0xFF);
        entry[2 * i + 1] = static_cast<uint8_t>((fields[i] >> 8) & 0xFF);
    }
    const int64_t address = static_cast<int64_t>(reinterpret_cast<intptr_t>(entry));
    // The address is accepted only while it is registered. The entry lives on this stack, so it is
    // unregistered again before the test ends.
    GR_Texture_RegisterPageEntry(entry);
    Draws().clear();
    GR_Draw_PrimitiveBegin(PRIM_POINTLIST, address);
    GR_Draw_VertexTexture(0, 0, 1.0f, 1.0f);
    GR_Draw_PrimitiveEnd();
    ASSERT_EQ(Flushed().size(), 1u);
    Textured t = Draws()[0].Vertex<Textured>(0);
    // Coordinates within the entry are mapped to the page: u = (1 + 1 * 2) / 4 and v = (2 + 1 * 2)
    // / 4.
    EXPECT_FLOAT_EQ(t.u, 3.0f / 4.0f);
    EXPECT_FLOAT_EQ(t.v, 4.0f / 4.0f);
    GR_Texture_UnregisterPageEntry(entry);

    // Neither: the same address once forgotten, a free slot, a number nobody handed out.
    const int64_t refused[] = {address, -2, page + 1, 0x4001, int64_t{1} << 40};
    for (int64_t value : refused) {
        Draws().clear();
        // After the refusal the vertex and the end still run, as a script that goes on would do.
        // They must neither draw nor fall back to an untextured primitive.
        std::optional<std::string> error = CaptureScriptError([&] { GR_Draw_PrimitiveBegin(PRIM_POINTLIST, value); });
        EXPECT_EQ(error, std::optional<std::string>("Illegal texture supplied.")) << value;
        GR_Draw_Vertex(0, 0);
        GR_Draw_PrimitiveEnd();
        EXPECT_TRUE(Flushed().empty()) << value;
    }

    // A texture freed between begin and end draws nothing.
    GR_Draw_PrimitiveBegin(PRIM_POINTLIST, page);
    GR_Draw_Vertex(0, 0);
    GR_Texture_Free(page);
    GR_Draw_PrimitiveEnd();
    EXPECT_TRUE(Flushed().empty());
}

TEST_F(DrawTest, GetPixelReadsTheTargetOrGivesZero) {
    GR_Draw_Clear(0xFF336699u);
    // Starts at 1 so that a 0 afterwards proves the function wrote it. Valid coordinates on this
    // target are 0 to 15, so 16 is the first one outside.
    uint32_t colour = 1;
    EXPECT_TRUE(GR_Draw_GetPixel(3, 4, &colour));
    EXPECT_EQ(colour, 0xFF336699u);
    const int32_t outside[][2] = {{-1, 0}, {0, -1}, {16, 0}, {0, 16}, {100000, 5}};
    for (const auto& p : outside) {
        colour = 1;
        EXPECT_FALSE(GR_Draw_GetPixel(p[0], p[1], &colour)) << p[0] << "," << p[1];
        EXPECT_EQ(colour, 0u);
    }
}

TEST_F(DrawTest, ClearsPassTheirFlagsAndValues) {
    const int32_t clears = g_Batch.clears;
    // The lowest byte of the colour is red, so p[0] is 0xFF. Alpha 0.5 is cut to 127.
    GR_Draw_ClearAlpha(0x0000FF, 0.5);
    uint8_t p[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[3], 127);
    // Colour left out: the pixel stays.
    GR_Draw_ClearExt(false, 0xFF00FF00u, true, true, 3, 1.0f);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0x00);
    EXPECT_EQ(g_Batch.clears, clears + 2);
    // No flag: nothing cleared, nothing counted.
    GR_Draw_ClearExt(false, 0, false, false, 0, 0.0f);
    EXPECT_EQ(g_Batch.clears, clears + 2);
}
