// The motion builtins that need no run command: wrapping, motion, distances, paths and the
// motion-planning builtins' checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Function/Function_Motion.h"
#include "Files/Function/Function_Motion_Planning.h"
#include "Files/Path/Path.h"
#include "support/BuiltinCall.h"
#include "support/CommandWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// A 640 x 480 room and self, an instance with a 10 x 10 box from its position.
class MotionTest : public CommandWorldTest {
protected:
    void SetUp() override {
        CommandWorldTest::SetUp();
        m_world.m_room.m_width = 640;
        m_world.m_room.m_height = 480;
        m_self = Add(100001, 0, 0);
    }
    void TearDown() override {
        Path_FreeAll();
        CommandWorldTest::TearDown();
    }
    CInstance* Add(int32_t id, float x, float y, CObject* object = nullptr) { return Make(object, id, x, y); }
    double Call(BuiltinFunction f, std::vector<RValue> args, CInstance* self) {
        return TakeReal(CallBuiltin(f, std::move(args), self));
    }

    CInstance* m_self = nullptr;
};

TEST_F(MotionTest, MoveWrapGoesRoundTheRoom) {
    const struct {
        float x, y;
        bool hor, vert;
        float margin, wantX, wantY;
    } cases[] = {
        {-1, 5, true, true, 0, 639, 5},
        {641, 5, true, true, 0, 1, 5},
        {640, 480, true, true, 0, 640, 480},
        {-1, -1, false, true, 0, -1, 479},
        {-1, -1, true, false, 0, 639, -1},
        {-11, 5, true, false, 10, 649, 5},
        {-10, 5, true, false, 10, -10, 5},
    };
    for (const auto& c : cases) {
        m_self->SetPosition(c.x, c.y);
        Call(F_MoveWrap, {Bool(c.hor), Bool(c.vert), Real(c.margin)}, m_self);
        EXPECT_EQ(m_self->m_x, c.wantX) << c.x << ", " << c.y;
        EXPECT_EQ(m_self->m_y, c.wantY) << c.x << ", " << c.y;
    }
}

TEST_F(MotionTest, MotionSetAndAddGoThroughTheSetters) {
    Call(F_MotionSet, {Real(-90), Real(4)}, m_self);
    EXPECT_EQ(m_self->m_direction, 270.0f);
    EXPECT_EQ(m_self->m_speed, 4.0f);
    EXPECT_EQ(m_self->m_hspeed, 0.0f);
    EXPECT_EQ(m_self->m_vspeed, 4.0f);
    Call(F_MotionAdd, {Real(0), Real(3)}, m_self);
    EXPECT_EQ(m_self->m_hspeed, 3.0f);
    EXPECT_EQ(m_self->m_vspeed, 4.0f);
    EXPECT_EQ(m_self->m_speed, 5.0f);
}

TEST_F(MotionTest, DistanceToPointMeasuresToTheBox) {
    m_self->SetPosition(100, 100); // box [100, 110] x [100, 110]
    const struct {
        float x, y;
        double want;
    } cases[] = {{105, 105, 0}, {110, 100, 0}, {90, 105, 10}, {113, 114, 5}, {100, 95, 5}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Call(F_DistanceToPoint, {Real(c.x), Real(c.y)}, m_self), c.want);
}

TEST_F(MotionTest, DistanceToObjectTakesTheNearestActiveInstance) {
    CObject* wall = Object(3);
    EXPECT_EQ(Call(F_DistanceToObject, {Real(3)}, m_self), 1000000.0) << "no instances";
    EXPECT_EQ(Call(F_DistanceToObject, {Real(100001)}, m_self), 1000000.0) << "self counts as far away";
    Add(100002, 40, 0, wall);  // box [40, 50]: 30 from [0, 10]
    Add(100003, 13, 14, wall); // gaps 3 and 4
    CInstance* gone = Add(100004, 10, 0, wall);
    gone->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_DOUBLE_EQ(Call(F_DistanceToObject, {Real(3)}, m_self), 5.0);
    EXPECT_DOUBLE_EQ(Call(F_DistanceToObject, {Real(100002)}, m_self), 30.0);
}

TEST_F(MotionTest, OutsideAnInstanceNothingMoves) {
    const struct {
        BuiltinFunction f;
        std::vector<RValue> args;
        const char* message; // null: the instance-context error, whatever name it carries
    } cases[] = {
        {F_PathStart, {Real(0), Real(1), Real(0), Bool(false)},
         "path_start :: function cannot be called from outside the scope of an instance"},
        {F_PathEnd, {}, "path_end :: function cannot be called from outside the scope of an instance"},
        {F_MoveWrap, {Bool(true), Bool(true), Real(0)}, nullptr},
        {F_MotionSet, {Real(0), Real(1)}, nullptr},
        {F_MotionAdd, {Real(0), Real(1)}, nullptr},
        {F_DistanceToPoint, {Real(0), Real(1)}, nullptr},
        {F_DistanceToObject, {Real(-3)}, nullptr},
    };
    for (const auto& c : cases) {
        const auto message = CaptureScriptError([&] { RValue r = CallBuiltin(c.f, c.args, nullptr); RValue_Destroy(&r); });
        ASSERT_TRUE(message.has_value());
        if (c.message != nullptr) EXPECT_EQ(*message, c.message);
        else EXPECT_NE(message->find("must be called in an instance context"), std::string::npos) << *message;
    }
}

TEST_F(MotionTest, PathStartChecksThePathAndPathEndStops) {
    const auto message = CaptureScriptError([&] {
        RValue r = CallBuiltin(F_PathStart, {Ref(REFTYPE_PATH, 5), Real(1), Real(0), Bool(false)}, m_self);
        RValue_Destroy(&r);
    });
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("invalid reference to (path) - requested 5 max is 0"), std::string::npos) << *message;
    m_self->PathTimeline()->pathIndex = 2;
    Call(F_PathEnd, {}, m_self);
    EXPECT_EQ(m_self->PathTimeline()->pathIndex, -1);
}

TEST_F(MotionTest, MotionPlanningChecksPathsThenNamesTheMissingWorker) {
    const int32_t path = Path_Add();
    const MotionPlanningBuiltin* table = MotionPlanning_Builtins();
    for (int32_t i = 0; i < kMotionPlanningBuiltinCount; ++i) {
        const std::string name = table[i].name;
        const bool buildsPath = name.find("path") != std::string::npos;
        const int32_t pathArg = name == "mp_grid_path" ? 1 : 0;
        std::vector<RValue> args(size_t(table[i].argCount + 1), Real(1));
        if (buildsPath) {
            args[size_t(pathArg)] = Real(path + 1);
            RValue result = Real(42);
            const auto missing = CaptureScriptError([&] { table[i].function(result, m_self, nullptr, int32_t(args.size()), args.data()); });
            EXPECT_EQ(missing, std::string("Trying to assign to a non-existing path.")) << name;
            EXPECT_EQ(result.val, 42.0) << name << ": no result is written";
            args[size_t(pathArg)] = Ref(REFTYPE_PATH, path);
        }
        const auto message = CaptureScriptError([&] { RValue r = CallBuiltin(table[i].function, args, m_self); RValue_Destroy(&r); });
        ASSERT_TRUE(message.has_value()) << name;
        EXPECT_EQ(message->rfind(name + " :: M", 0), 0u) << *message;
        EXPECT_NE(message->find(" not available yet"), std::string::npos) << *message;
    }
}

} // namespace
