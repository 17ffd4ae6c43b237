// The motion builtins that need no run command: wrapping, motion, distances, paths, and the
// motion-planning builtins from script arguments to their workers.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Files/Function/Function_Motion.h"
#include "Files/Function/Function_Motion_Planning.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Path/Path.h"
#include "Files/Run/Run_Planners.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/BuiltinCall.h"
#include "support/CommandWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// A 640 x 480 room and self, an instance with a 10 x 10 box from its position.
class MotionTest : public CommandWorldTest {
protected:
    // The base SetUp runs first because it prepares the world that the room size and the instance
    // are then written into.
    void SetUp() override {
        CommandWorldTest::SetUp();
        m_world.m_room.m_width = 640;
        m_world.m_room.m_height = 480;
        m_self = Add(100001, 0, 0);
    }
    // Paths live in a pool shared by the whole process, so they are freed after each test.
    // PathStartChecksThePathAndPathEndStops relies on this when it expects an empty pool.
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
    // Wrapping adds or subtracts the room size plus twice the margin, and only once the position
    // lies strictly past the margin. With width 640 and margin 10, x = -11 becomes -11 + 640 + 20
    // = 649, while x = -10 sits on the limit and stays. Likewise 640 stays at margin 0 but 641
    // becomes 1. An axis whose flag is false keeps its value even when outside.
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
    // Direction is normalised into the 0 to 360 range, so -90 becomes 270. Y grows downwards,
    // which makes 270 point down the screen and vspeed positive. The exact comparison of hspeed
    // with 0 means that no rounding residue of the cosine may be left in it.
    Call(F_MotionSet, {Real(-90), Real(4)}, m_self);
    EXPECT_EQ(m_self->m_direction, 270.0f);
    EXPECT_EQ(m_self->m_speed, 4.0f);
    EXPECT_EQ(m_self->m_hspeed, 0.0f);
    EXPECT_EQ(m_self->m_vspeed, 4.0f);
    // The new motion is added as a vector: (0, 4) plus (3, 0) gives (3, 4), whose length is the
    // speed 5.
    Call(F_MotionAdd, {Real(0), Real(3)}, m_self);
    EXPECT_EQ(m_self->m_hspeed, 3.0f);
    EXPECT_EQ(m_self->m_vspeed, 4.0f);
    EXPECT_EQ(m_self->m_speed, 5.0f);
}

TEST_F(MotionTest, DistanceToPointMeasuresToTheBox) {
    m_self->SetPosition(100, 100); // box [100, 110] x [100, 110]
    // The distance is taken per axis to the nearest box edge and then combined. (113, 114) is 3
    // and 4 away from the corner (110, 110), which gives 5. Points inside the box or on its edge
    // give 0.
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
    // This box starts at x = 10, where self's box ends, so it would give distance 0 if deactivated
    // instances counted. The 5 expected below comes from the gaps 3 and 4 of instance 100003.
    CInstance* gone = Add(100004, 10, 0, wall);
    gone->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_DOUBLE_EQ(Call(F_DistanceToObject, {Real(3)}, m_self), 5.0);
    // An instance id restricts the search to that one instance, so the nearer 100003 is ignored.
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
        // The result is destroyed inside the lambda because it exists only when the builtin
        // returns without raising an error.
        const auto message = CaptureScriptError([&] { RValue r = CallBuiltin(c.f, c.args, nullptr); RValue_Destroy(&r); });
        // An ASSERT is needed here, since the lines below dereference the message.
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
    // The failed start left no path running, so an index is set by hand to give path_end something
    // to reset. No path 2 exists, and ending must work regardless.
    m_self->PathTimeline()->pathIndex = 2;
    Call(F_PathEnd, {}, m_self);
    EXPECT_EQ(m_self->PathTimeline()->pathIndex, -1);
}

// The motion-planning builtin of that name.
BuiltinFunction Planning(const std::string& name) {
    const MotionPlanningBuiltin* table = MotionPlanning_Builtins();
    for (int32_t i = 0; i < kMotionPlanningBuiltinCount; ++i)
        if (name == table[i].name) return table[i].function;
    // ADD_FAILURE records the error and carries on, which is allowed in a function that returns a
    // value, whereas FAIL is not.
    ADD_FAILURE() << name;
    return nullptr;
}

// Adds grid cleanup and calls by builtin name to the motion fixture. Builtins are looked up in the
// table, so the tests also cover the table's names and entries.
class PlanningTest : public MotionTest {
protected:
    void TearDown() override {
        MPGrid_FreeAll();
        MotionTest::TearDown();
    }
    // A null self is replaced by m_self, so this helper cannot run a builtin outside an instance.
    // The tests that need that use CallBuiltin directly.
    double Plan(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        return Call(Planning(name), std::move(args), self == nullptr ? m_self : self);
    }
};

TEST_F(PlanningTest, PathBuildersNeedAnExistingPathAndWriteNoResultWithoutOne) {
    const int32_t path = Path_Add();
    const MotionPlanningBuiltin* table = MotionPlanning_Builtins();
    // Walking the table means that a builtin added later with "path" in its name is tested here
    // without further work.
    for (int32_t i = 0; i < kMotionPlanningBuiltinCount; ++i) {
        const std::string name = table[i].name;
        if (name.find("path") == std::string::npos) continue;
        std::vector<RValue> args(size_t(table[i].argCount), Real(1));
        // mp_grid_path takes the grid first and the path second; the others take the path first.
        // Only one path was added, so path + 1 names none. The grid argument stays 1 although this
        // test creates no grid, and the path error is still the one expected.
        args[name == "mp_grid_path" ? 1 : 0] = Real(path + 1);
        // 42 is a marker that no builtin here would produce by chance. The function is called
        // directly on this variable so that an untouched result can be seen.
        RValue result = Real(42);
        const auto missing = CaptureScriptError(
            [&] { table[i].function(result, m_self, nullptr, int32_t(args.size()), args.data()); });
        EXPECT_EQ(missing, std::string("Trying to assign to a non-existing path.")) << name;
        EXPECT_EQ(result.val, 42.0) << name << ": no result is written";
    }
}

TEST_F(PlanningTest, GridCreateRefusesCountsAndCellSizesBelowOneAndTooManyCells) {
    // The large cases test the total, not the single counts: 16385 x 16384 is 268451840 cells.
    // 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits, so the product has to be judged
    // without that overflow. A cell width of 0.5 is refused as below one.
    struct Case {
        double h, v, w, hh;
        bool valid;
    } cases[] = {
        {1, 1, 1, 1, true},          {3, 2, 32, 16, true},        {0, 3, 8, 8, false},
        {3, -1, 8, 8, false},        {3, 3, 0, 8, false},         {3, 3, 8, 0, false},
        {16385, 16384, 1, 1, false}, {65536, 65536, 1, 1, false}, {3, 3, 0.5, 8, false},
    };
    for (const Case& c : cases) {
        RValue result = Real(42);
        const auto message = CaptureScriptError([&] {
            std::vector<RValue> args = {Real(0), Real(0), Real(c.h), Real(c.v), Real(c.w), Real(c.hh)};
            Planning("mp_grid_create")(result, m_self, nullptr, int32_t(args.size()), args.data());
        });
        if (c.valid) {
            EXPECT_EQ(message, std::nullopt) << c.h << " x " << c.v;
            EXPECT_GE(result.val, 0.0);
            EXPECT_NE(MPGrid_Get(int32_t(result.val)), nullptr);
        } else {
            EXPECT_EQ(message, std::string("mp_grid_create :: invalid grid size")) << c.h << " x " << c.v;
            // Unlike the path builders, a refused creation does write a result, replacing the
            // marker 42 with -1.
            EXPECT_EQ(result.val, -1.0);
        }
    }
}

TEST_F(PlanningTest, AGridRouteFromScriptArgumentsFillsThePathAndNotFiniteOnesAnswerFalse) {
    const double grid = Plan("mp_grid_create", {Real(0), Real(0), Real(3), Real(3), Real(32), Real(32)});
    // With 32-pixel cells, this rectangle blocks column 1 in rows 0 and 1, leaving row 2 as the
    // only way across. A blocked cell reads -1 and a free one 0.
    Plan("mp_grid_add_rectangle", {Real(grid), Real(32), Real(0), Real(63), Real(63)});
    const int32_t path = Path_Add();
    EXPECT_EQ(Plan("mp_grid_get_cell", {Real(grid), Real(1), Real(0)}), -1.0);
    EXPECT_EQ(Plan("mp_grid_get_cell", {Real(grid), Real(1), Real(2)}), 0.0);
    EXPECT_EQ(Plan("mp_grid_path", {Real(grid), Ref(REFTYPE_PATH, path), Real(16), Real(16), Real(80),
                                    Real(16), Bool(false)}),
              1.0);
    // Without diagonals the route goes down column 0, across row 2 and up column 2: (0,0), (0,1),
    // (0,2), (1,2), (2,2), (2,1), (2,0). That is seven points, the last at index 6 in the goal
    // cell.
    EXPECT_EQ(Path_Get(path)->GetNumber(), 7);
    const PathPoint last = Path_Get(path)->GetPoint(6);
    EXPECT_EQ(last.x, 80.0f);
    EXPECT_EQ(last.y, 16.0f);
    const double nan = std::nan("");
    EXPECT_EQ(Plan("mp_grid_path", {Real(grid), Ref(REFTYPE_PATH, path), Real(nan), Real(16), Real(80),
                                    Real(16), Bool(true)}),
              0.0);
    // A rectangle with a NaN corner must clear nothing, so the cell is still blocked afterwards.
    // The clear_cell call that follows shows that the same cell can be freed with valid arguments.
    Plan("mp_grid_clear_rectangle", {Real(grid), Real(nan), Real(0), Real(100), Real(100)});
    EXPECT_EQ(Plan("mp_grid_get_cell", {Real(grid), Real(1), Real(0)}), -1.0);
    Plan("mp_grid_clear_cell", {Real(grid), Real(1), Real(0)});
    EXPECT_EQ(Plan("mp_grid_get_cell", {Real(grid), Real(1), Real(0)}), 0.0);
    Plan("mp_grid_destroy", {Real(grid)});
    EXPECT_EQ(MPGrid_Get(int32_t(grid)), nullptr);
}

TEST_F(PlanningTest, AddInstancesSkipsDeletedDeactivatedAndDeferredInstances) {
    CObject* object = Object(0);
    // The x positions are 32 apart, so each instance stands alone in the column matching its index
    // in the table, and only the one without flags may block its cell.
    struct Case {
        float x;
        uint32_t flags;
        double cell;
    } cases[] = {{0, 0, -1},
                 {32, INSTANCE_FLAG_DELETED, 0},
                 {64, INSTANCE_FLAG_DEACTIVATED, 0},
                 {96, INSTANCE_FLAG_DEFERRED_DESTROY, 0}};
    // Ids start at 100002 because SetUp has already given 100001 to self.
    int32_t id = 100002;
    for (const Case& c : cases) Make(object, id++, c.x, 0, c.flags);
    const double grid = Plan("mp_grid_create", {Real(0), Real(0), Real(4), Real(1), Real(32), Real(32)});
    Plan("mp_grid_add_instances", {Real(grid), Real(0), Bool(false)});
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Plan("mp_grid_get_cell", {Real(grid), Real(i), Real(0)}), cases[i].cell) << cases[i].flags;
}

TEST_F(PlanningTest, TheGridGoesToADsGridGivenAsSecondArgument) {
    const double grid = Plan("mp_grid_create", {Real(0), Real(0), Real(2), Real(1), Real(8), Real(8)});
    Plan("mp_grid_add_cell", {Real(grid), Real(1), Real(0)});
    RValue handle;
    const int32_t ds = DsGrid_Create(&handle, 2, 1);
    Plan("mp_grid_to_ds_grid", {Real(grid), Ref(REFTYPE_DS_GRID, ds)});
    int32_t used = 0;
    // Column 1 of the single row is cells[1], so the blocked mark -1 must arrive there unchanged.
    EXPECT_EQ(DsGrid_GetPool(&used)[ds]->cells[1].val, -1.0);
    // Leaving out the destination must raise the error instead of reading an argument that was not
    // passed.
    EXPECT_EQ(CaptureScriptError([&] { Plan("mp_grid_to_ds_grid", {Real(grid)}); }),
              std::string("Invalid source or destination grid"));
    // The TearDown functions above free motion-planning grids and paths, so the ds grid is
    // destroyed by hand.
    DsGrid_Destroy(ds);
}

TEST_F(PlanningTest, StepsMoveSelfAndRefuseAnythingButAnInstance) {
    m_self->SetPosition(100, 100);
    // A step of 4 from 100 reaches 104, short of 110, so the answer is 0 for not yet arrived.
    EXPECT_EQ(Plan("mp_linear_step", {Real(110), Real(100), Real(4), Bool(false)}), 0.0);
    EXPECT_EQ(m_self->m_x, 104.0f);
    // Only 2 remain, less than the step of 4, so self lands exactly on 106 instead of
    // overshooting, and the answer is 1.
    EXPECT_EQ(Plan("mp_linear_step_object", {Real(106), Real(100), Real(4), Real(0)}), 1.0);
    EXPECT_EQ(m_self->m_x, 106.0f);
    const int32_t path = Path_Add();
    EXPECT_EQ(Plan("mp_potential_path",
                   {Ref(REFTYPE_PATH, path), Real(120), Real(100), Real(4), Real(2), Bool(true)}),
              1.0);
    // Building the path only plans the way to 120; self must be back at its starting position
    // afterwards.
    EXPECT_EQ(m_self->m_x, 106.0f);
    EXPECT_GE(Path_Get(path)->GetNumber(), 3);
    for (const char* name : {"mp_linear_step", "mp_potential_step_object"}) {
        const auto message = CaptureScriptError([&] {
            RValue r = CallBuiltin(Planning(name), {Real(1), Real(2), Real(3), Real(0)}, nullptr);
            RValue_Destroy(&r);
        });
        EXPECT_EQ(message,
                  std::string(name) + " :: function cannot be called from outside the scope of an instance");
    }
}

TEST_F(PlanningTest, PotentialSettingsTakeRotationStepLookAheadAndTheFlag) {
    // The settings are global and would carry over into later tests, so they are saved here and
    // restored before any check runs. The script passes the flag last, while MP_PotentialSettings
    // takes it first.
    const PotentialSettings saved = MP_GetPotentialSettings();
    Plan("mp_potential_settings", {Real(45), Real(5), Real(0), Bool(false)});
    const PotentialSettings now = MP_GetPotentialSettings();
    MP_PotentialSettings(saved.rotateOnSpot, saved.maxRotation, saved.rotationStep, saved.lookAhead);
    EXPECT_EQ(now.maxRotation, 45.0f);
    EXPECT_EQ(now.rotationStep, 5.0f);
    // The look-ahead was passed as 0 and is raised to 1.
    EXPECT_EQ(now.lookAhead, 1.0f);
    EXPECT_FALSE(now.rotateOnSpot);
}

} // namespace
