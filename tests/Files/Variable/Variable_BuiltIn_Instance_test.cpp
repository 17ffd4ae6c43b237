/*
 * Checks the instance part of the builtin variable table by writing and reading rows by name, then
 * comparing the results with the instance's fields, its flag bits and the global collision and
 * depth queues. InstanceRowsTest works on the self instance of its base fixture and adds a way to
 * make sprites. PhysicsRowsTest builds on it with a fake body and a physics world, which a test
 * attaches separately so that the absence of either can be checked. Tests often write one row and
 * read another, since many rows are views of the same state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Files/Object/Object.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "tests/Files/Variable/BuiltinRowsFixture.h"
#include "support/PhysicsFakes.h"
#include "support/ValueFactory.h"

namespace {

class InstanceRowsTest : public BuiltinRowsTest {
protected:
    // Returns the index, as the sprite rows work with indices and not pointers. The box edges are
    // inclusive, so a width of 16 gives a right edge of 15.
    int32_t AddSprite(int32_t width, int32_t height, int32_t xOrigin, int32_t yOrigin, int32_t frames) {
        const int32_t added = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(added);
        sprite->m_width = width;
        sprite->m_height = height;
        sprite->m_xOrigin = xOrigin;
        sprite->m_yOrigin = yOrigin;
        sprite->m_frameCount = frames;
        // The whole image is its box.
        sprite->m_bboxRight = float(width - 1);
        sprite->m_bboxBottom = float(height - 1);
        return added;
    }
};

// Pins the numbering: adding, removing or moving a row shifts the indices behind it, and the
// spread of samples shows roughly where a shift begins.
TEST_F(InstanceRowsTest, RowsTakeTheIndicesFromZeroInTheirOrder) {
    const struct {
        const char* name;
        int32_t index;
    } cases[] = {{"x", 0},
                 {"alarm", 16},
                 {"depth", 21},
                 {"sprite_index", 26},
                 {"path_index", 41},
                 {"async_load", 53},
                 {"phy_rotation", 55},
                 {"phy_mass", 68},
                 {"layer", 86},
                 {"drawn_by_sequence", 90}};
    for (const auto& c : cases) EXPECT_EQ(Variable_BuiltIn_Find(c.name), c.index) << c.name;
    EXPECT_EQ(g_InstanceBuiltinVariableCount, 91);
    int32_t settable = 0;
    // Summing the flags catches a row whose write permission changed while its index stayed the
    // same.
    for (int32_t i = 0; i < g_InstanceBuiltinVariableCount; ++i) settable += g_BuiltinVariables[i].m_settable;
    EXPECT_EQ(settable, 54);
}

TEST_F(InstanceRowsTest, ReadOnlyRowsRefuseWritesAndKeepTheirValue) {
    // Assigned on the field because the managed row itself refuses writes; the later read of 1
    // shows that the refused 7 changed nothing.
    m_self->m_instanceFlags = INSTANCE_FLAG_MANAGED;
    for (const char* name :
         {"id", "object_index", "managed", "bbox_left", "image_number", "phy_mass", "phy_speed",
          "in_collision_tree", "async_load", "on_ui_layer", "sequence_instance"}) {
        EXPECT_FALSE(Set(name, 7.0)) << name;
    }
    EXPECT_EQ(GetReal("managed"), 1.0);
    RValue id = Get("id");
    EXPECT_EQ(id.kind, VALUE_REF);
    EXPECT_EQ(RValue_RefType(&id), REFTYPE_INSTANCE);
    EXPECT_EQ(RValue_RefIndex(&id), 100001);
}

// The box comes from the position, origin, scale and inclusive sprite box. With width 16 and
// origin 4, x = 100 gives left 100 - 4 = 96 and right 96 + 15 + 1 = 112. A read after a move must
// give the new box without waiting for the collision refresh.
TEST_F(InstanceRowsTest, BoundingBoxFollowsAMoveAtOnce) {
    m_self->SetSpriteIndex(AddSprite(16, 8, 4, 2, 1));
    ASSERT_TRUE(Set("x", 100.0));
    ASSERT_TRUE(Set("y", 50.0));
    EXPECT_EQ(GetReal("bbox_left"), 96.0);
    EXPECT_EQ(GetReal("bbox_right"), 112.0);
    EXPECT_EQ(GetReal("bbox_top"), 48.0);
    EXPECT_EQ(GetReal("bbox_bottom"), 56.0);
    m_self->m_instanceFlags |= INSTANCE_FLAG_SOLID; // it belongs in the collision tree
    ASSERT_TRUE(Set("x", 10.0));
    EXPECT_EQ(GetReal("bbox_left"), 6.0);
    EXPECT_EQ(g_CollisionDirtyList.count, 1); // queued for the collision refresh once
    // Scaling works about the origin, so both edges move: left is 10 - 4 x 2 = 2 and right is 10 +
    // (16 - 4) x 2 = 34.
    ASSERT_TRUE(Set("image_xscale", 2.0));
    EXPECT_EQ(GetReal("bbox_left"), 2.0);
    EXPECT_EQ(GetReal("bbox_right"), 34.0);
}

// Alarms are whole numbers cut towards zero, so 2.9 is stored as 2 and -2.9 as -2. Element 12,
// element -1 and a read with no element all land on alarm 0, which holds 30; alarm 3 was not
// written and reads -1.
TEST_F(InstanceRowsTest, AlarmElementsOutsideTheTwelveSelectAlarmZero) {
    ASSERT_TRUE(Set("alarm", 30.0, 0));
    ASSERT_TRUE(Set("alarm", 2.9, 5));
    ASSERT_TRUE(Set("alarm", -2.9, 11));
    const struct {
        int32_t index;
        double value;
    } reads[] = {{0, 30}, {5, 2}, {11, -2}, {12, 30}, {-1, 30}, {ARRAY_INDEX_NONE, 30}, {3, -1}};
    for (const auto& r : reads) EXPECT_EQ(GetReal("alarm", r.index), r.value) << r.index;
    ASSERT_TRUE(Set("alarm", 7.0, 40)); // writes alarm 0
    EXPECT_EQ(m_self->GetAlarm(0), 7);
}

// The row is a view of image_speed and image_index: it reads the index while the speed is zero and
// -1 otherwise. Writing 3 stops the animation at frame 3 and clears the wrapped frame count;
// writing -1 sets the speed to 1 and leaves the index at 3.
TEST_F(InstanceRowsTest, ImageSingleStopsOrRestartsTheAnimation) {
    m_self->SetSpriteIndex(AddSprite(8, 8, 0, 0, 6));
    m_self->m_wrappedFrames = 0.5f;
    EXPECT_EQ(GetReal("image_single"), -1.0); // animating
    ASSERT_TRUE(Set("image_single", 3.0));
    EXPECT_EQ(GetReal("image_speed"), 0.0);
    EXPECT_EQ(GetReal("image_index"), 3.0);
    EXPECT_EQ(m_self->m_wrappedFrames, 0.0f);
    EXPECT_EQ(GetReal("image_single"), 3.0);
    ASSERT_TRUE(Set("image_single", -1.0));
    EXPECT_EQ(GetReal("image_speed"), 1.0);
    EXPECT_EQ(GetReal("image_index"), 3.0);
    // NaN is not equal to zero, so it counts as animating.
    m_self->m_imageSpeed = NAN;
    EXPECT_EQ(GetReal("image_single"), -1.0);
    EXPECT_EQ(GetReal("image_number"), 6.0);
}

// The flag needs full alpha, white blend and no rotation together, so a setter has to weigh the
// whole set and not just the value it stores.
TEST_F(InstanceRowsTest, PlainDrawFlagFollowsAlphaBlendScaleAndAngle) {
    auto plain = [&] { return (m_self->m_instanceFlags & INSTANCE_FLAG_PLAIN_DRAW) != 0; };
    ASSERT_TRUE(Set("image_alpha", 0.5));
    EXPECT_FALSE(plain());
    ASSERT_TRUE(Set("image_alpha", 1.0));
    EXPECT_TRUE(plain());
    ASSERT_TRUE(Set("image_blend", double(0xFF0000)));
    EXPECT_FALSE(plain());
    EXPECT_EQ(GetReal("image_blend"), double(0xFF0000));
    ASSERT_TRUE(Set("image_blend", double(0xFFFFFF)));
    EXPECT_TRUE(plain());
    ASSERT_TRUE(Set("image_angle", 10.0));
    EXPECT_FALSE(plain());
    ASSERT_TRUE(Set("image_alpha", 1.0));
    EXPECT_FALSE(plain()); // the angle still turns it
}

// Writing the depth the instance already has queues nothing. Of the two real changes, the second
// finds the instance queued and must not add it again, yet the row reads the latest depth at once.
TEST_F(InstanceRowsTest, DepthChangesQueueTheInstanceOnce) {
    m_self->m_depth = 10.0f;
    ASSERT_TRUE(Set("depth", 10.0));
    EXPECT_EQ(g_DepthChangeList.m_count, 0);
    ASSERT_TRUE(Set("depth", -5.0));
    ASSERT_TRUE(Set("depth", 20.0));
    EXPECT_EQ(g_DepthChangeList.m_count, 1);
    EXPECT_EQ(GetReal("depth"), 20.0);
}

// Path and timeline state lives in a block that the first write creates, here path_speed; reads
// must leave the pointer null. There are two sets of defaults, so path_scale goes from 1 to 0 and
// timeline_position from -1 to 0 once the block exists.
TEST_F(InstanceRowsTest, PathAndTimelineReadTheirDefaultsUntilTheBlockExists) {
    EXPECT_EQ(GetReal("path_scale"), 1.0);
    EXPECT_EQ(GetReal("timeline_position"), -1.0);
    EXPECT_EQ(GetReal("timeline_index"), -1.0);
    RValue path = Get("path_index");
    EXPECT_EQ(path.kind, VALUE_REF);
    EXPECT_EQ(RValue_RefType(&path), REFTYPE_PATH);
    EXPECT_EQ(RValue_RefIndex(&path), -1);
    EXPECT_EQ(m_self->m_pPathTimeline, nullptr);

    ASSERT_TRUE(Set("path_speed", 4.0));
    EXPECT_EQ(GetReal("path_scale"), 0.0); // the block's own default
    EXPECT_EQ(GetReal("path_speed"), 4.0);
    EXPECT_EQ(GetReal("timeline_speed"), 1.0);
    EXPECT_EQ(GetReal("timeline_position"), 0.0);
    // Both path positions are clamped to the range 0 to 1.
    ASSERT_TRUE(Set("path_position", 1.5));
    EXPECT_EQ(GetReal("path_position"), 1.0);
    ASSERT_TRUE(Set("path_positionprevious", -0.5));
    EXPECT_EQ(GetReal("path_positionprevious"), 0.0);
    ASSERT_TRUE(Set("timeline_index", 2.5)); // ties to even
    EXPECT_EQ(GetReal("timeline_index"), 2.0);
    // The same rounding that took 2.5 down to 2 takes 3.5 up to 4, the nearest even number.
    ASSERT_TRUE(Set("path_endaction", 3.5));
    EXPECT_EQ(GetReal("path_endaction"), 4.0);
}

TEST_F(InstanceRowsTest, MotionComponentsAndPolarFormStayInStep) {
    ASSERT_TRUE(Set("hspeed", 3.0));
    ASSERT_TRUE(Set("vspeed", -4.0));
    EXPECT_DOUBLE_EQ(GetReal("speed"), 5.0);
    EXPECT_NEAR(GetReal("direction"), 53.130102, 1e-4);
    // Angles wrap into one turn: 450 - 360 = 90, and further down -90 + 360 = 270. Turning keeps
    // the length of 5, which at 90 degrees lies wholly in vspeed as -5.
    ASSERT_TRUE(Set("direction", 450.0));
    EXPECT_EQ(GetReal("direction"), 90.0);
    EXPECT_NEAR(GetReal("hspeed"), 0.0, 1e-5);
    EXPECT_NEAR(GetReal("vspeed"), -5.0, 1e-5);
    ASSERT_TRUE(Set("speed", 2.0));
    EXPECT_NEAR(GetReal("vspeed"), -2.0, 1e-5);
    ASSERT_TRUE(Set("direction", -90.0));
    EXPECT_EQ(GetReal("direction"), 270.0);
}

TEST_F(InstanceRowsTest, NumberSettersConvertStringsAndRaiseTheConversionError) {
    ASSERT_TRUE(Set("friction", Str("0.25")));
    EXPECT_EQ(GetReal("friction"), 0.25);
    // Text that is not a number raises an error quoting it, and the setter must give up before it
    // stores anything.
    auto error = SetError("gravity", Str("heavy"));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("heavy"), std::string::npos) << *error;
    EXPECT_EQ(GetReal("gravity"), 0.0); // nothing stored
}

// Setting solid marks the box dirty and queues the instance. Clearing it takes the instance out of
// the tree and the queue, unless the object's flag still holds it there.
TEST_F(InstanceRowsTest, SolidLeavesTheCollisionTreeUnlessSomethingKeepsIt) {
    ASSERT_TRUE(Set("solid", 1.0));
    EXPECT_EQ(m_self->m_instanceFlags & (INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY),
              INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY);
    EXPECT_EQ(g_CollisionDirtyList.count, 1);
    m_self->m_instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
    m_object->m_flags = 0x20; // the object keeps its instances in the tree
    ASSERT_TRUE(Set("solid", 0.4));
    EXPECT_EQ(GetReal("solid"), 0.0);
    EXPECT_EQ(GetReal("in_collision_tree"), 1.0);
    m_object->m_flags = 0;
    // solid is already 0, but the write must still do the removal, because the object's flag no
    // longer keeps the instance in the tree.
    ASSERT_TRUE(Set("solid", 0.0));
    EXPECT_EQ(GetReal("in_collision_tree"), 0.0);
    EXPECT_EQ(g_CollisionDirtyList.count, 0);
}

// Size and offset are the sprite's values times the instance scale, sign included: width 20 x 2 =
// 40, height 10 x -1 = -10 and y offset 3 x -1 = -3.
TEST_F(InstanceRowsTest, SpriteRowsScaleAndReadZeroWithoutASprite) {
    EXPECT_EQ(GetReal("sprite_width"), 0.0);
    int32_t sprite = AddSprite(20, 10, 5, 3, 4);
    RValue ref;
    RValue_SetRef(&ref, REFTYPE_SPRITE, sprite);
    ASSERT_TRUE(Set("sprite_index", ref));
    m_self->SetImageXScale(2.0f);
    m_self->SetImageYScale(-1.0f);
    EXPECT_EQ(GetReal("sprite_width"), 40.0);
    EXPECT_EQ(GetReal("sprite_height"), -10.0);
    EXPECT_EQ(GetReal("sprite_xoffset"), 10.0);
    EXPECT_EQ(GetReal("sprite_yoffset"), -3.0);
    RValue index = Get("sprite_index");
    EXPECT_EQ(RValue_RefType(&index), REFTYPE_SPRITE);
    EXPECT_EQ(RValue_RefIndex(&index), sprite);
    // A bare number is accepted here as well as a sprite reference.
    ASSERT_TRUE(Set("mask_index", double(sprite)));
    EXPECT_EQ(RValue_RefIndex(&(index = Get("mask_index"))), sprite);
}

// The rows differ in what counts as on: -1 turns persistent on but timeline_running off. Whatever
// value set the bit, the row reads back 1.
TEST_F(InstanceRowsTest, FlagRowsTable) {
    const struct {
        const char* name;
        uint32_t bit;
        double on;
    } rows[] = {{"visible", INSTANCE_FLAG_VISIBLE, 0.6},
                {"persistent", INSTANCE_FLAG_PERSISTENT, -1.0},
                {"timeline_running", INSTANCE_FLAG_TIMELINE_RUNNING, 1.0},
                {"timeline_loop", INSTANCE_FLAG_TIMELINE_LOOP, 2.0},
                {"drawn_by_sequence", INSTANCE_FLAG_DRAWN_BY_SEQUENCE, 1.0}};
    for (const auto& r : rows) {
        ASSERT_TRUE(Set(r.name, r.on)) << r.name;
        EXPECT_NE(m_self->m_instanceFlags & r.bit, 0u) << r.name;
        EXPECT_EQ(GetReal(r.name), 1.0) << r.name;
        ASSERT_TRUE(Set(r.name, 0.0)) << r.name;
        EXPECT_EQ(m_self->m_instanceFlags & r.bit, 0u) << r.name;
    }
    // The time-line switches need a positive integer: -1 clears.
    ASSERT_TRUE(Set("timeline_running", -1.0));
    EXPECT_EQ(GetReal("timeline_running"), 0.0);
}

// An instance is on a layer through an element in that layer's list, so a change of layer must
// remove the old element as well as add the new one. The row takes a layer reference or a plain
// layer id.
TEST_F(InstanceRowsTest, LayerRowsFollowTheRoomsLayers) {
    CRoom& room = m_world->m_room;
    CLayer* world = Layer_Create(&room, 0, nullptr, LayerKind_Room);
    CLayer* ui = Layer_Create(&room, 0, nullptr, LayerKind_UIView);
    RValue none = Get("layer");
    EXPECT_EQ(RValue_RefType(&none), REFTYPE_LAYER);
    EXPECT_EQ(RValue_RefIndex(&none), -1);

    RValue ref;
    RValue_SetRef(&ref, REFTYPE_LAYER, world->m_id);
    ASSERT_TRUE(Set("layer", ref));
    RValue on = Get("layer");
    EXPECT_EQ(RValue_RefIndex(&on), world->m_id);
    EXPECT_EQ(world->m_elementCount, 1);
    EXPECT_EQ(GetReal("on_ui_layer"), 0.0);
    ASSERT_TRUE(Set("layer", double(ui->m_id)));
    EXPECT_EQ(world->m_elementCount, 0);
    // Must hold before the next line, which follows the first element's pointer.
    ASSERT_EQ(ui->m_elementCount, 1);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(ui->m_pElementFirst)->m_pInstance, m_self);
    EXPECT_EQ(GetReal("on_ui_layer"), 1.0);
    // A dynamic layer is not reported by the layer row, which reads -1, although on_ui_layer still
    // reads 1.
    ui->m_dynamic = true;
    EXPECT_EQ(RValue_RefIndex(&(on = Get("layer"))), -1);
    ui->m_kind = LayerKind_UIGui;
    EXPECT_EQ(GetReal("on_ui_layer"), 1.0);
}

TEST_F(InstanceRowsTest, EventMapsAndSequenceInstance) {
    RValue async = Get("async_load");
    EXPECT_EQ(RValue_RefType(&async), REFTYPE_DS_MAP);
    EXPECT_EQ(RValue_RefIndex(&async), -1);
    EXPECT_EQ(Get("sequence_instance").kind, VALUE_UNDEFINED);
    TestObject sequence;
    m_self->m_pSequenceInstance = sequence.Get();
    RValue held = Get("sequence_instance");
    EXPECT_EQ(held.kind, VALUE_OBJECT);
    EXPECT_EQ(held.pObj, sequence.Get());
    // The local sequence object is destroyed when this test ends, before the fixture's TearDown,
    // so the instance must not keep a pointer to it.
    m_self->m_pSequenceInstance = nullptr;
    EXPECT_EQ(GetReal("webgl_enabled"), 1.0);
    EXPECT_EQ(GetReal("display_aa"), 0.0);
}

// A struct can be self too, and its memory is not laid out as a CInstance. The rows must tell the
// two apart before touching a field: x reads undefined, and the write returns false.
TEST_F(InstanceRowsTest, RowsOnAnObjectThatIsNoInstanceNeitherReadNorWriteItsFields) {
    TestObject plain;
    auto* object = reinterpret_cast<CInstance*>(plain.Get()); // how a struct arrives as self
    EXPECT_EQ(Get("x", ARRAY_INDEX_NONE, object).kind, VALUE_UNDEFINED);
    RValue v = Real(3.0);
    EXPECT_FALSE(Variable_BuiltIn_Set(object, Index("x"), ARRAY_INDEX_NONE, &v));
    plain.Get()->m_pClassName = "Object";
    EXPECT_EQ(GetReal("id", ARRAY_INDEX_NONE, object), -1.0);
}

// The body starts detached. A test calls GiveBody and GiveWorld only for the parts it needs, and
// so can check what happens when one is missing.
class PhysicsRowsTest : public InstanceRowsTest {
protected:
    void SetUp() override {
        InstanceRowsTest::SetUp();
        m_body = new FakeBody();
    }
    void TearDown() override {
        // After GiveBody the physics object holds the body, so only an unattached one is deleted
        // here. The check reads m_self and therefore comes before the base TearDown.
        if (m_self->m_pPhysicsObject == nullptr) delete m_body;
        InstanceRowsTest::TearDown();
    }
    void GiveBody() { m_self->m_pPhysicsObject = new PhysicsObject(m_body); }
    // The scale is physics units per room unit: at 0.5, a body at 4 reads as room position 8.
    void GiveWorld(float scale) { m_world->m_room.m_pPhysicsWorld = new PhysicsWorld(0, scale); }

    FakeBody* m_body = nullptr;
};

const char kBodyMessage[] =
    "Can not set the physics property for object \"obj_player\", as physics have not been "
    "enabled for this object.";
const char kWorldMessage[] = "Can not set any physics properties as physics has not been in this room.";

TEST_F(PhysicsRowsTest, WithoutABodyRowsReadUndefinedAndSettersReportIt) {
    // With a world present, the missing body is the only thing left to report.
    GiveWorld(0.1f);
    for (const char* name :
         {"phy_mass", "phy_rotation", "phy_sleeping", "phy_position_x", "phy_speed", "phy_com_y"})
        EXPECT_EQ(Get(name).kind, VALUE_UNDEFINED) << name;
    // This row is read-only, so the write is refused without reaching the body check that the next
    // rows report.
    EXPECT_FALSE(Set("phy_mass", 3.0));
    EXPECT_EQ(SetError("phy_rotation", Real(45.0)), kBodyMessage);
    EXPECT_EQ(SetError("phy_position_x", Real(45.0)), kBodyMessage);
    ScopedSuppressErrors quiet;
    EXPECT_FALSE(Set("phy_bullet", 1.0));
    EXPECT_TRUE(quiet.Raised());
}

// Positions convert through the world's scale, so a body alone is not enough for them, while mass
// needs no conversion.
TEST_F(PhysicsRowsTest, PositionRowsNeedARoomWithAWorld) {
    GiveBody();
    EXPECT_EQ(SetError("phy_position_x", Real(10.0)), kWorldMessage);
    EXPECT_EQ(Get("phy_position_x").kind, VALUE_UNDEFINED);
    EXPECT_EQ(Get("phy_collision_points").kind, VALUE_UNDEFINED);
    EXPECT_EQ(GetReal("phy_mass"), 0.0); // the body alone is enough here
    // Having no room differs from having a room without a world: the write reports success and
    // leaves the body alone, where the other case raises an error.
    CurrentRoom = nullptr;
    EXPECT_TRUE(Set("phy_position_x", 10.0)); // nothing to do without a room
    EXPECT_EQ(m_body->position.x, 0.0f);
    EXPECT_EQ(Get("phy_position_x").kind, VALUE_UNDEFINED);
}

// Lengths are divided by the scale, and the phy_speed rows also by the frames per second. A body
// velocity of 30 gives 30 / 0.5 / 30 = 2 per frame, while phy_linear_velocity_y stays per second:
// -60 / 0.5 = -120. Angles turn from radians into degrees.
TEST_F(PhysicsRowsTest, ValuesConvertThroughTheScaleAndTheGameSpeed) {
    GiveBody();
    GiveWorld(0.5f);
    GameSpeed_SetFPS(30.0);
    m_body->position = {4.0f, 2.0f};
    m_body->velocity = {30.0f, -60.0f};
    m_body->angle = 3.1415927f / 2;
    EXPECT_NEAR(GetReal("phy_rotation"), 90.0, 1e-4);
    EXPECT_EQ(GetReal("phy_position_x"), 8.0);
    EXPECT_EQ(GetReal("phy_linear_velocity_y"), -120.0);
    EXPECT_EQ(GetReal("phy_speed_x"), 2.0);
    EXPECT_EQ(GetReal("phy_speed_y"), -4.0);
    EXPECT_NEAR(GetReal("phy_speed"), std::sqrt(20.0), 1e-5);

    m_body->flags = PHYSICS_BODY_ACTIVE; // asleep
    ASSERT_TRUE(Set("phy_speed_x", 1.0));
    EXPECT_EQ(m_body->velocity.x, 15.0f); // 1 x 0.5 x 30
    EXPECT_EQ(m_body->velocity.y, -60.0f);
    EXPECT_NE(m_body->flags & PHYSICS_BODY_AWAKE, 0u);
    // One coordinate is written as 10 x 0.5 = 5 and the other must be carried over; likewise, a
    // new rotation must not move the body.
    ASSERT_TRUE(Set("phy_position_y", 10.0));
    EXPECT_EQ(m_body->position.x, 4.0f);
    EXPECT_EQ(m_body->position.y, 5.0f);
    ASSERT_TRUE(Set("phy_rotation", 180.0));
    EXPECT_NEAR(m_body->angle, 3.1415927f, 1e-6);
    EXPECT_EQ(m_body->position.y, 5.0f);
}

// The switches go on above one half, so 0.6 sets the bullet flag. Comparing the whole flag word
// also shows that no other bit was left behind.
TEST_F(PhysicsRowsTest, BodyValuesAndFlags) {
    GiveBody();
    m_body->mass = 2.0f;
    m_body->inertia = 1.5f;
    m_body->localCentre = {1.0f, 2.0f};
    EXPECT_EQ(GetReal("phy_mass"), 2.0);
    EXPECT_EQ(GetReal("phy_inertia"), 11.5); // 2 x (1 + 4) + 1.5: about the origin
    EXPECT_EQ(GetReal("phy_dynamic"), 1.0);
    EXPECT_EQ(GetReal("phy_kinematic"), 0.0);
    EXPECT_EQ(GetReal("phy_sleeping"), 1.0);
    ASSERT_TRUE(Set("phy_bullet", 0.6));
    ASSERT_TRUE(Set("phy_fixed_rotation", 1.0));
    ASSERT_TRUE(Set("phy_active", 0.5)); // not above one half: off
    EXPECT_EQ(m_body->flags, PHYSICS_BODY_BULLET | PHYSICS_BODY_FIXED_ROTATION);
    EXPECT_EQ(GetReal("phy_bullet"), 1.0);
    EXPECT_EQ(GetReal("phy_active"), 0.0);
    ASSERT_TRUE(Set("phy_linear_damping", 0.25));
    EXPECT_EQ(GetReal("phy_linear_damping"), 0.25);
    ASSERT_TRUE(Set("phy_angular_velocity", 0.0)); // even a zero velocity wakes the body
    EXPECT_NE(m_body->flags & PHYSICS_BODY_AWAKE, 0u);
}

// The contact rows while a contact is current are held by the physics tests (the world raises the
// events they are read in); here: none is current between frames, and negative elements are refused.
TEST_F(PhysicsRowsTest, ContactRowsOutsideACollisionHaveNoValueAndRefuseNegativeElements) {
    GiveWorld(1.0f);
    EXPECT_EQ(GetReal("phy_collision_points"), 0.0);
    RValue out;
    // The getter reports success for a missing point but writes nothing, so a caller must
    // initialise the output itself.
    EXPECT_TRUE(Variable_BuiltIn_Get(m_self, Index("phy_collision_x"), 0, &out));
    EXPECT_EQ(out.kind, VALUE_UNSET); // no such point: left as it was
    const char* rows[] = {"phy_collision_x", "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y"};
    for (const char* name : rows) {
        // A negative element is an error even when there is no contact, and the message carries
        // both the row's name and the element.
        auto error = CaptureScriptError([&] { Variable_BuiltIn_Get(m_self, Index(name), -3, &out); });
        EXPECT_EQ(error, std::string("Invalid index passed to ") + name + " -3");
    }
}

// With both missing, the world is the one reported; the body message appears only once a world
// exists.
TEST_F(PhysicsRowsTest, CheckSettableReportsTheWorldBeforeTheBody) {
    EXPECT_EQ(CaptureScriptError([&] { Physics_CheckSettable(m_self, true, true); }), kWorldMessage);
    GiveWorld(1.0f);
    EXPECT_EQ(CaptureScriptError([&] { Physics_CheckSettable(m_self, true, true); }), kBodyMessage);
    GiveBody();
    EXPECT_TRUE(Physics_CheckSettable(m_self, true, true));
}

} // namespace
