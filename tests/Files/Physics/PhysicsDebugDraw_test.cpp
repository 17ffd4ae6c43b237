// Debug drawing of physics worlds: the renderer's colour rule and what each of its operations hands
// the batch, the script's debug flags on the engine's draw (seen by a recording draw), and the two
// builtins, physics_world_draw_debug and physics_draw_debug with the marks of each joint kind.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Main.h"
#include "support/BatchVertices.h"
#include "support/PhysicsRoom.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace physics_debug_draw_test {

// Every colour comparison on these points masks the word to its low 24 bits, so the top byte is
// left out of the checks.
struct Point {
    float x, y;
    uint32_t colour;
};
// One flushed draw: its primitive type and vertices, whichever layout it used.
struct Drawn {
    int32_t type;
    std::vector<Point> points;
};

// Scale 0.5: a metre is 2 room units.
class PhysicsDebugDrawTest : public PhysicsRoomTest {
protected:
    // The recorder starts last here and is dropped first in TearDown, so both resets of the draw
    // state happen while nothing is being recorded. Gravity is zeroed on the fresh world, at the
    // scale the expected coordinates are worked out from.
    void SetUp() override {
        PhysicsRoomTest::SetUp();
        MakeWorld(60, 0.5f);
        World()->SetGravity(0, 0);
        GR_Draw_ResetState();
        m_keep.emplace();
    }
    void TearDown() override {
        m_keep.reset();
        GR_Draw_ResetState();
        PhysicsRoomTest::TearDown();
    }
    // Every draw flushed since the last call.
    std::vector<Drawn> Flushed() {
        // Vertices still waiting in the batch would be missing from the kept lists, so the batch
        // is flushed before they are read.
        Graphics::FlushBatch();
        std::vector<Drawn> out;
        // Draws of both layouts share one list, but their vertices are kept in a list per layout,
        // so each layout needs its own cursor. With a 16-byte draw of 3 vertices, a 24-byte draw
        // of 2 and another 16-byte draw, the last one starts at next16 = 3, whatever next24 has
        // reached.
        size_t next16 = 0, next24 = 0;
        for (const BatchDraw& d : KeptBatchDraws()) {
            Drawn drawn{d.type, {}};
            for (int32_t i = 0; i < d.count; ++i) {
                if (d.layout == 16) {
                    const BatchVertex16& v = KeptBatchVertices16()[next16++];
                    drawn.points.push_back({v.x, v.y, v.colour});
                } else {
                    const BatchVertex& v = KeptBatchVertices()[next24++];
                    drawn.points.push_back({v.x, v.y, v.colour});
                }
            }
            out.push_back(drawn);
        }
        // The three lists are emptied together because the cursors restart at 0 on the next call;
        // a leftover in one of them would pair draws with the wrong vertices.
        KeptBatchDraws().clear();
        KeptBatchVertices().clear();
        KeptBatchVertices16().clear();
        return out;
    }
    // The line segments drawn (line lists), in order.
    std::vector<std::pair<Point, Point>> Lines() {
        // Draws of other primitive types are dropped, and since Flushed has emptied the lists, a
        // second call cannot bring them back. A test that needs triangles or strips has to call
        // Flushed itself.
        std::vector<std::pair<Point, Point>> out;
        for (const Drawn& d : Flushed()) {
            if (d.type != PRIM_LINELIST) continue;
            // Two vertices make one segment. Testing i + 1 against the size copes with an empty
            // draw and skips an odd last vertex.
            for (size_t i = 0; i + 1 < d.points.size(); i += 2) out.push_back({d.points[i], d.points[i + 1]});
        }
        return out;
    }
    // Optional so that recording begins and ends inside SetUp and TearDown rather than with the
    // fixture object's own lifetime.
    std::optional<KeepBatchVertices> m_keep;
};

// Lines land 0.01 right and down of their coordinates, inside pixels.
void ExpectLine(const std::pair<Point, Point>& line, float x1, float y1, float x2, float y2) {
    // The ends are compared in order, so a line drawn from the other end fails. The tolerance of
    // 0.02 leaves room for the 0.01 shift.
    EXPECT_NEAR(line.first.x, x1, 0.02f);
    EXPECT_NEAR(line.first.y, y1, 0.02f);
    EXPECT_NEAR(line.second.x, x2, 0.02f);
    EXPECT_NEAR(line.second.y, y2, 0.02f);
}

TEST(PhysicsDebugColour, ChannelsTimes256TruncatedToTheirLowByteRedLowest) {
    struct Case {
        float r, g, b;
        uint32_t word;
    };
    // Worked through for (0.25, 0.5, 0.75): the products are 64, 128 and 192, or 0x40, 0x80 and
    // 0xC0, and with red in the lowest byte they pack to 0xC08040. In the last row 0.999 gives
    // 255.744, cut to 0xFF, while NaN and -1 both end as 0.
    const Case cases[] = {
        {1.0f, 0.0f, 0.0f, 0x000000u}, // 256 wraps to 0
        {0.9f, 0.0f, 0.0f, 0x0000E6u}, // 230.4
        {0.0f, 0.9f, 0.0f, 0x00E600u},
        {0.0f, 0.0f, 0.9f, 0xE60000u},
        {0.5f, 0.9f, 0.5f, 0x80E680u}, // the engine's static bodies
        {0.25f, 0.5f, 0.75f, 0xC08040u},
        {NAN, -1.0f, 0.999f, 0xFF0000u}, // nothing undefined from a value out of range
    };
    for (const Case& c : cases) EXPECT_EQ(Physics_DebugColour(c.r, c.g, c.b), c.word) << c.r << " " << c.g;
}

TEST(PhysicsDebugFlags, ScriptBitsMapOntoTheEnginesAndOthersAreIgnored) {
    // The script's numbers cannot be handed straight to the engine: script bit 4 asks for centres
    // of mass, but 4 is Box2D's bounding box bit. With every script bit set, just the five engine
    // bits come out, 1 + 2 + 4 + 8 + 16 = 0x1F.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {1, b2Draw::e_shapeBit},
        {2, b2Draw::e_jointBit},
        {4, b2Draw::e_centerOfMassBit},
        {8, b2Draw::e_aabbBit},
        {64, b2Draw::e_pairBit},
        {16 | 32 | 128 | 0x100, 0},
        {4 + 8, b2Draw::e_centerOfMassBit | b2Draw::e_aabbBit},
        {0xFFFFFFFFu, 0x1F},
    };
    for (const auto& [script, engine] : cases) EXPECT_EQ(Physics_MapDebugFlags(script), engine) << script;
}

TEST_F(PhysicsDebugDrawTest, TheRendererDrawsInRoomUnitsAndPutsTheDrawColourBack) {
    CPhysicsDebugRender render(World());
    // Alpha and colour are set to unusual values so that an operation that leaves its own colour
    // behind shows up. The word is read back rather than written out as 0x123456, so later
    // comparisons cover all 32 bits.
    GR_Draw_SetAlpha(0.5);
    GR_Draw_SetColour(0x123456);
    const uint32_t before = GR_Draw_GetColour();
    const b2Color green(0.0f, 0.9f, 0.0f);

    // A transform at (1, 2) m turned a quarter: x axis down the screen's y, y axis along -x.
    render.DrawTransform(b2Transform(b2Vec2(1.0f, 2.0f), b2Rot(float(M_PI) / 2.0f)));
    EXPECT_EQ(GR_Draw_GetColour(), before);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The origin (1, 2) m is (2, 4) in room units, and each axis is 0.4 m long, so 0.8 units.
    // After the quarter turn the x axis points along (0, 1) and ends at 4 + 0.8 = 4.8; the y axis
    // points along (-1, 0) and ends at 2 - 0.8 = 1.2.
    ExpectLine(lines[0], 2, 4, 2, 4.8f);
    ExpectLine(lines[1], 2, 4, 1.2f, 4);
    // The x axis is full red and the y axis full blue, 255 each. A channel of 1.0 passed through
    // Physics_DebugColour would have wrapped to 0 instead.
    EXPECT_EQ(lines[0].first.colour & 0xFFFFFFu, 255u);
    EXPECT_EQ(lines[1].first.colour & 0xFFFFFFu, 255u << 16);

    // A pentagon: three triangles fanned from vertex 0.
    const b2Vec2 pentagon[5] = {{0, 0}, {2, 0}, {3, 1}, {1, 3}, {-1, 1}};
    render.DrawSolidPolygon(pentagon, 5, green);
    EXPECT_EQ(GR_Draw_GetColour(), before);
    std::vector<Drawn> drawn = Flushed();
    // The whole polygon has to arrive as one draw: 5 corners give 5 - 2 = 3 triangles, hence 9
    // vertices.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].type, PRIM_TRIANGLELIST);
    ASSERT_EQ(drawn[0].points.size(), 9u);
    const int fan[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(drawn[0].points[i].x, 2 * pentagon[fan[i]].x, 0.02f) << i;
        EXPECT_NEAR(drawn[0].points[i].y, 2 * pentagon[fan[i]].y, 0.02f) << i;
        EXPECT_EQ(drawn[0].points[i].colour & 0xFFFFFFu, 0x00E600u) << i;
    }

    // The outline: one line per edge, the last back to the first.
    render.DrawPolygon(pentagon, 5, green);
    lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    // The closing edge runs from vertex 4, (-1, 1) m or (-2, 2) units, back to vertex 0.
    ExpectLine(lines[4], -2, 2, 0, 0);

    // A solid circle is filled triangles only: its axis is not drawn.
    render.DrawSolidCircle(b2Vec2(1, 1), 0.5f, b2Vec2(1, 0), green);
    EXPECT_EQ(GR_Draw_GetColour(), before);
    drawn = Flushed();
    // Without this, the loops below would pass on a circle that drew nothing.
    ASSERT_FALSE(drawn.empty());
    for (const Drawn& d : drawn) EXPECT_EQ(d.type, PRIM_TRIANGLELIST);
    // Centre (2, 2) room units, radius 1.
    for (const Drawn& d : drawn)
        for (const Point& p : d.points) EXPECT_LE(std::hypot(p.x - 2, p.y - 2), 1.0f + 0.02f);

    // Circle, segment and point are checked only for putting the colour back. The particles are
    // drawn after them, so their two outlines are the last two draws of the flush.
    render.DrawCircle(b2Vec2(1, 1), 0.5f, green);
    render.DrawSegment(b2Vec2(0, 0), b2Vec2(1, 0), green);
    render.DrawPoint(b2Vec2(1, 1), 4.0f, green);
    const ParticleColour colours[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const PhysicsVec2 centres[2] = {{0, 0}, {1, 1}};
    render.DrawParticles(centres, 0.1f, colours, 2);
    EXPECT_EQ(GR_Draw_GetColour(), before);
    drawn = Flushed();
    // The particles' outlines carry their own colours, alpha dropped.
    ASSERT_GE(drawn.size(), 2u);
    // Channels 1, 2, 3 pack with the first lowest: 3 << 16 | 2 << 8 | 1 = 0x030201. Each particle
    // gets a draw of its own, so the second one's colour is in the last draw.
    EXPECT_EQ(drawn[drawn.size() - 2].points[0].colour & 0xFFFFFFu, 0x030201u);
    EXPECT_EQ(drawn.back().points[0].colour & 0xFFFFFFu, 0x070605u);
}

// Records what the engine's debug draw hands it and the flags it held then.
class RecordingDraw final : public b2Draw {
public:
    void DrawPolygon(const b2Vec2*, int32, const b2Color&) override { ++shapes; }
    void DrawSolidPolygon(const b2Vec2*, int32, const b2Color&) override { ++shapes; }
    void DrawCircle(const b2Vec2&, float, const b2Color&) override { ++shapes; }
    void DrawSolidCircle(const b2Vec2&, float, const b2Vec2&, const b2Color&) override { ++shapes; }
    void DrawSegment(const b2Vec2&, const b2Vec2&, const b2Color&) override { ++segments; }
    // The flags are sampled here, during the draw, because they are back at zero by the time the
    // builtin returns. With no transform drawn, flagsSeen stays 0.
    void DrawTransform(const b2Transform&) override {
        ++transforms;
        flagsSeen = GetFlags();
    }
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}
    int shapes = 0, segments = 0, transforms = 0;
    uint32_t flagsSeen = 0;
};

TEST_F(PhysicsDebugDrawTest, CentresAndBoxesArriveWithoutShapesAndTheFlagsGoBackToZero) {
    ASSERT_EQ(Bind(Box(1, 1, 0), Add(10, 10)), 0);
    ASSERT_EQ(Bind(Box(1, 1, 1), Add(20, 10)), 0);
    RecordingDraw recording;
    PhysicsEngineWorld* engine = World()->m_pEngine;
    // The recorder stands in for the engine's own renderer during one call. It is a local that
    // dies before the world does, so the world must be pointed back at debugRender straight
    // afterwards.
    engine->debugDraw = &recording;
    Call("physics_world_draw_debug", {Real(4 + 8)});
    engine->debugDraw = &engine->debugRender;
    EXPECT_EQ(recording.flagsSeen, uint32_t(b2Draw::e_centerOfMassBit | b2Draw::e_aabbBit));
    // One transform per body, the static one included.
    EXPECT_EQ(recording.transforms, 2);
    EXPECT_GT(recording.shapes, 0) << "bounding boxes are polygons";
    // Had the shape bit slipped through, each box would also be drawn as a solid polygon and the
    // count would be 4.
    EXPECT_EQ(recording.shapes, 2) << "one box per body, no shapes";
    EXPECT_EQ(recording.GetFlags(), 0u);
    EXPECT_EQ(World()->DebugDrawFlags(), 0u);
}

TEST_F(PhysicsDebugDrawTest, WorldDebugDrawFillsAStaticBoxInTheStaticColour) {
    ASSERT_EQ(Bind(Box(1, 1, 0), Add(10, 10)), 0);
    // A script colour unlike the static green, so the test can tell both that the fill does not
    // use it and that it is still set afterwards.
    GR_Draw_SetColour(0x0000FF);
    Call("physics_world_draw_debug", {Real(1)});
    EXPECT_EQ(GR_Draw_GetColour() & 0xFFFFFFu, 0x0000FFu);
    EXPECT_EQ(World()->DebugDrawFlags(), 0u);
    bool filled = false;
    for (const Drawn& d : Flushed()) {
        if (d.type != PRIM_TRIANGLELIST) continue;
        // Shows that at least one triangle draw went through the checks; an empty flush would
        // otherwise pass.
        filled = true;
        for (const Point& p : d.points) {
            EXPECT_EQ(p.colour & 0xFFFFFFu, 0x80E680u);
            // A 2 m box about (10, 10) room units at 2 units a metre.
            EXPECT_NEAR(std::fabs(p.x - 10), 2.0f, 0.02f);
            EXPECT_NEAR(std::fabs(p.y - 10), 2.0f, 0.02f);
        }
    }
    EXPECT_TRUE(filled);
}

TEST_F(PhysicsDebugDrawTest, SelfsFixturesAreOutlinedButNotEdgesAndNothingWithoutABody) {
    CInstance* box = Add(10, 10);
    ASSERT_EQ(Bind(Box(1, 0.5f, 1), box), 0);
    Call("physics_draw_debug", {}, box);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u) << "a closed outline";
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(lines[i].second.x, lines[(i + 1) % 4].first.x, 1e-4f);
        EXPECT_NEAR(std::fabs(lines[i].first.x - 10), 2.0f, 0.02f);
        EXPECT_NEAR(std::fabs(lines[i].first.y - 10), 1.0f, 0.02f);
    }

    CInstance* ball = Add(20, 10);
    ASSERT_EQ(Bind(Circle(1, 1), ball), 0);
    Call("physics_draw_debug", {}, ball);
    std::vector<Drawn> drawn = Flushed();
    ASSERT_EQ(drawn.size(), 1u);
    // Unlike the box, a circle arrives as a single line strip. Its radius of 1 m is 2 room units.
    EXPECT_EQ(drawn[0].type, PRIM_LINESTRIP);
    for (const Point& p : drawn[0].points) EXPECT_NEAR(std::hypot(p.x - 20, p.y - 10), 2.0f, 0.03f);

    CInstance* edge = Add(30, 10);
    PhysicsFixture* f = PhysicsFixture_Create();
    ASSERT_TRUE(PhysicsFixture_SetEdgeShape(f, 0, 0, 1, 0));
    ASSERT_EQ(Bind(f, edge), 0);
    Call("physics_draw_debug", {}, edge);
    // The edge and the instance without a body share one flush, so a mark from either of them
    // fails the test.
    Call("physics_draw_debug", {}, Add(40, 10));
    EXPECT_TRUE(Flushed().empty());
}

TEST_F(PhysicsDebugDrawTest, EachJointKindAddsItsMark) {
    // Scale 0.5: anchors in room units are twice their metres.
    CInstance* ground = Add(10, 10);
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 0), ground), 0);
    CInstance* a = Add(30, 10);
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 1), a), 0);
    // Creates a joint between a and the ground, draws a's debug view and returns the lines left
    // once a's own outline is taken off. The joint is deleted after the draw, so the next kind's
    // mark stands alone.
    const auto marks = [&](const char* name, std::vector<double> rest) {
        std::vector<RValue> args = {Real(a->m_id), Real(ground->m_id)};
        for (double v : rest) args.push_back(Real(v));
        const double joint = CallReal(name, args);
        EXPECT_GT(joint, 0) << name;
        // Throws away anything already batched, so that Lines sees only what physics_draw_debug
        // adds.
        Flushed();
        Call("physics_draw_debug", {}, a);
        auto lines = Lines();
        Call("physics_joint_delete", {Real(joint)});
        // The box's own outline comes first.
        EXPECT_GE(lines.size(), 4u) << name;
        // EXPECT_GE does not stop the lambda, so the size is tested again before erasing; erasing
        // past the end would be undefined.
        if (lines.size() >= 4) lines.erase(lines.begin(), lines.begin() + 4);
        return lines;
    };
    auto lines = marks("physics_joint_revolute_create", {24, 12, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(lines.size(), 2u);
    // A diagonal cross reaching 2 units each way from the anchor (24, 12).
    ExpectLine(lines[0], 22, 10, 26, 14);
    ExpectLine(lines[1], 22, 14, 26, 10);

    lines = marks("physics_joint_distance_create", {30, 10, 10, 10, 0});
    ASSERT_EQ(lines.size(), 1u);
    ExpectLine(lines[0], 30, 10, 10, 10);

    lines = marks("physics_joint_prismatic_create", {26, 12, 1, 0, -10, 10, 0, 0, 0, 0, 0});
    ASSERT_EQ(lines.size(), 1u);
    // The line joins the anchor (26, 12) to a's position (30, 10). It does not follow the joint's
    // axis (1, 0), which would be level.
    ExpectLine(lines[0], 26, 12, 30, 10);

    // Ground anchors (30, 0) for a and (10, 0) for the ground body, both anchors at the origins.
    lines = marks("physics_joint_pulley_create", {30, 0, 10, 0, 0, 0, 0, 0, 1, 0});
    ASSERT_EQ(lines.size(), 2u);
    // One line goes up from a to its ground anchor and one joins the two ground anchors; the rope
    // on the ground body's side is not drawn, as self is a.
    ExpectLine(lines[0], 30, 10, 30, 0);
    ExpectLine(lines[1], 30, 0, 10, 0);
}

TEST_F(PhysicsDebugDrawTest, WithoutAWorldBothDrawsSaySo) {
    CInstance* self = Add(0, 0);
    // The pointer is cleared after the delete because the builtins, and whatever tears the room
    // down, would otherwise still find the freed world.
    delete m_world->m_room.m_pPhysicsWorld;
    m_world->m_room.m_pPhysicsWorld = nullptr;
    const std::string message = "The current room does not have a physics world representation";
    EXPECT_EQ(CaptureScriptError([&] { Call("physics_world_draw_debug", {Real(1)}); }), message);
    EXPECT_EQ(CaptureScriptError([&] { Call("physics_draw_debug", {}, self); }), message);
    EXPECT_TRUE(Flushed().empty());
}

} // namespace physics_debug_draw_test
