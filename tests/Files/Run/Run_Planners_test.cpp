// The linear and potential planners: single steps with their directions and answers, the turning
// search of the potential step, and the routes written into paths with the instance put back.
#include "Files/Run/Run_Planners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Files/Path/Path.h"
#include "support/CommandWorld.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each test gets one non-solid instance, self, at (100, 100), and builds the obstacles it needs
// around it. The potential settings belong to the runner and not to a test, so SetUp reads them
// before it puts its own in, and TearDown hands them back; a test may change them freely in
// between.
class PlannerTest : public CommandWorldTest {
protected:
    void SetUp() override {
        CommandWorldTest::SetUp();
        m_saved = MP_GetPotentialSettings();
        // Turning on the spot is allowed, a step may turn at most 30 degrees, directions are tried
        // 10 degrees apart, and the point tested lies three steps ahead. The numbers the potential
        // tests expect follow from these four values.
        MP_PotentialSettings(true, 30, 10, 3);
        m_object = Object(0);
        m_self = Make(m_object, 100001, 100, 100);
    }
    void TearDown() override {
        MP_PotentialSettings(m_saved.rotateOnSpot, m_saved.maxRotation, m_saved.rotationStep,
                             m_saved.lookAhead);
        CommandWorldTest::TearDown();
    }
    // Walls are instances of self's own object, so they have the same box. Two such boxes overlap
    // when their positions are less than 10 apart on both axes, which is how the blocked points
    // below can be worked out.
    CInstance* Wall(float x, float y) { return Make(m_object, m_nextId++, x, y, INSTANCE_FLAG_SOLID); }
    // Solid walls all round self's 10 x 10 box, a wall's width away.
    void Enclose() {
        for (float d = -20; d <= 20; d += 10) {
            Wall(m_self->m_x + d, m_self->m_y - 20);
            Wall(m_self->m_x + d, m_self->m_y + 20);
            // The two rows placed above already hold the corners, so the side columns leave them
            // out: 10 walls in the rows and 6 in the columns, 16 in all with no two in one place.
            if (d != -20 && d != 20) {
                Wall(m_self->m_x - 20, m_self->m_y + d);
                Wall(m_self->m_x + 20, m_self->m_y + d);
            }
        }
    }

    PotentialSettings m_saved;
    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
    // Self has 100001, so walls count on from the next id. A test that makes an instance with a
    // written id must not also build walls that would reach that id.
    int32_t m_nextId = 100002;
};

TEST_F(PlannerTest, ALinearStepArrivesWithinOneStepAndOtherwiseMovesAStepTowardsTheGoal) {
    // Directions are in degrees and grow anticlockwise while y grows downwards, so above is 90 and
    // below is 270. In the last row the goal is 6 right and 8 down, 10 away; a step of 5 covers
    // half of it, to (103, 104), and the direction is 360 - 53.13 = 306.87.
    struct Case {
        float xGoal, yGoal, step;
        bool answer;
        float x, y, direction;
    } cases[] = {
        {103, 100, 5, true, 103, 100, 0},    // 3 away: onto the goal
        {110, 100, 4, false, 104, 100, 0},   // 10 to the right: 4 of them
        {100, 110, 4, false, 100, 104, 270}, // straight below
        {100, 90, 4, false, 100, 96, 90},    // straight above
        {90, 100, 4, false, 96, 100, 180},
        {106, 108, 5, false, 103, 104, 360.0f - std::atan2(8.0f, 6.0f) * 180.0f / 3.1415927f},
    };
    for (const Case& c : cases) {
        m_self->SetPosition(100, 100);
        // None of the expected directions is 45, so a step that failed to set the direction would
        // show.
        m_self->SetDirection(45);
        EXPECT_EQ(MP_LinearStep(m_self, -3, false, c.xGoal, c.yGoal, c.step), c.answer)
            << c.xGoal << ", " << c.yGoal;
        EXPECT_FLOAT_EQ(m_self->m_x, c.x) << c.xGoal << ", " << c.yGoal;
        EXPECT_FLOAT_EQ(m_self->m_y, c.y) << c.xGoal << ", " << c.yGoal;
        EXPECT_NEAR(m_self->m_direction, c.direction, 1e-3) << c.xGoal << ", " << c.yGoal;
    }
}

TEST_F(PlannerTest, ALinearStepOntoASolidStaysAndStillAnswersWhetherTheGoalWasInReach) {
    Wall(103, 100);
    m_self->SetDirection(45);
    // The goal is 3 away and the step is 5, so the answer is true although the wall there keeps
    // self from moving. The answer speaks of reach, not of arrival.
    EXPECT_TRUE(MP_LinearStep(m_self, -3, false, 103, 100, 5));
    EXPECT_EQ(m_self->m_x, 100.0f);
    EXPECT_EQ(m_self->m_direction, 45.0f);
    // The goal is 30 away, out of reach of a step of 4, and the step's end at 104 still overlaps
    // the wall at 103: no move, and false.
    EXPECT_FALSE(MP_LinearStep(m_self, -3, false, 130, 100, 4));
    EXPECT_EQ(m_self->m_x, 100.0f);
    // Standing on the goal already.
    EXPECT_TRUE(MP_LinearStep(m_self, -3, false, 100, 100, 5));
}

TEST_F(PlannerTest, TheObstaclesAreSolidsAllInstancesOrOneObject) {
    CObject* other = Object(1);
    Make(other, 100002, 104, 100); // not solid
    // -3 without check-all sees solids only; with it, every instance; an object, only its own.
    struct Case {
        // The step ends at (104, 100), right on the instance of object 1. In the last row object 0
        // is named, whose one instance is self, and the step still goes through: an instance is
        // not its own obstacle.
        int32_t object;
        bool checkAll;
        bool moves;
    } cases[] = {{-3, false, true}, {-3, true, false}, {1, false, false}, {1, true, false}, {0, true, true}};
    for (const Case& c : cases) {
        // A row that moved self would otherwise let the next one start from 104.
        m_self->SetPosition(100, 100);
        MP_LinearStep(m_self, c.object, c.checkAll, 110, 100, 4);
        EXPECT_EQ(m_self->m_x != 100.0f, c.moves) << c.object << " " << c.checkAll;
    }
}

TEST_F(PlannerTest, GoalsAndStepsThatAreNotFiniteAnswerFalseAndMoveNothing) {
    for (float bad : {kNaN, kInf, -kInf}) {
        m_self->SetPosition(100, 100);
        EXPECT_FALSE(MP_LinearStep(m_self, -3, false, bad, 100, 4));
        EXPECT_FALSE(MP_LinearStep(m_self, -3, false, 100, bad, 4));
        EXPECT_FALSE(MP_PotentialStep(m_self, -3, false, bad, 100, 4));
        EXPECT_FALSE(MP_PotentialStep(m_self, -3, false, 110, 100, kNaN));
        EXPECT_FALSE(MP_LinearStep(m_self, -3, false, 110, 100, kNaN));
        // The path is new in each round and must still be empty after the three calls, so the
        // refusal comes before the starting point is recorded.
        CPath path;
        EXPECT_FALSE(MP_LinearPath(m_self, &path, -3, false, 100, bad, 4));
        EXPECT_FALSE(MP_PotentialPath(m_self, &path, -3, false, bad, 100, 4, 2));
        EXPECT_FALSE(MP_PotentialPath(m_self, &path, -3, false, 110, 100, 4, kNaN));
        EXPECT_EQ(path.GetNumber(), 0);
        EXPECT_EQ(m_self->m_x, 100.0f);
        EXPECT_EQ(m_self->m_y, 100.0f);
    }
    // A look-ahead that overflows to infinity leaves every direction blocked rather than testing there.
    MP_PotentialSettings(false, 360, 10, 3e38f);
    EXPECT_FALSE(MP_PotentialStep(m_self, -3, false, 200, 100, 4));
    EXPECT_EQ(m_self->m_x, 100.0f);
}

TEST_F(PlannerTest, PotentialSettingsAreRaisedToOne) {
    MP_PotentialSettings(false, 0, 0, 0);
    EXPECT_EQ(MP_GetPotentialSettings().maxRotation, 1.0f);
    EXPECT_EQ(MP_GetPotentialSettings().rotationStep, 1.0f);
    EXPECT_EQ(MP_GetPotentialSettings().lookAhead, 1.0f);
    EXPECT_FALSE(MP_GetPotentialSettings().rotateOnSpot);
    // A NaN is raised to 1 just like a value that is too small, while 2.5 is kept as it is: the
    // limit is a lower bound and does not round.
    MP_PotentialSettings(true, kNaN, 2.5f, -4);
    EXPECT_EQ(MP_GetPotentialSettings().maxRotation, 1.0f);
    EXPECT_EQ(MP_GetPotentialSettings().rotationStep, 2.5f);
    EXPECT_EQ(MP_GetPotentialSettings().lookAhead, 1.0f);
    EXPECT_TRUE(MP_GetPotentialSettings().rotateOnSpot);
}

TEST_F(PlannerTest, APotentialStepTurnsNoFurtherThanTheMaximumRotation) {
    // Facing 0 with the goal straight above: 90, 80, 100, ... 40, 140 turn too far; 30 is the first
    // within 30 degrees.
    m_self->SetDirection(0);
    EXPECT_FALSE(MP_PotentialStep(m_self, -3, false, 100, 0, 4));
    EXPECT_NEAR(m_self->m_direction, 30.0f, 1e-4);
    // 30 degrees with a step of 4 gives 3.46 to the right and 2 upwards; the sine is subtracted
    // because y grows downwards.
    EXPECT_NEAR(m_self->m_x, 100.0f + 4.0f * std::cos(30.0f * 3.1415927f / 180.0f), 1e-4);
    EXPECT_NEAR(m_self->m_y, 100.0f - 4.0f * std::sin(30.0f * 3.1415927f / 180.0f), 1e-4);
    // Facing the goal: straight on.
    m_self->SetPosition(100, 100);
    // The step before moved and turned self, so both are set again.
    m_self->SetDirection(90);
    EXPECT_FALSE(MP_PotentialStep(m_self, -3, false, 100, 0, 4));
    EXPECT_FLOAT_EQ(m_self->m_y, 96.0f);
    // The cosine of 90 degrees is not exactly zero in floating point, so x is compared with a
    // tolerance.
    EXPECT_NEAR(m_self->m_x, 100.0f, 1e-4);
}

TEST_F(PlannerTest, APotentialStepLooksAheadAndTurnsAsideFromAWallInTheWay) {
    // A wall below the way three steps ahead: straight on and 10 degrees to either side meet it at the
    // look-ahead point although the step point itself is free; 20 degrees upwards clears it.
    Wall(120, 106);
    // The look-ahead point is 12 away. Straight on it is (112, 100), 8 and 6 from the wall, which
    // overlaps; 10 degrees up gives (111.8, 97.9), still 8.1 below its top; 20 degrees up gives
    // (111.3, 95.9), 10.1 apart and free.
    m_self->SetDirection(0);
    EXPECT_FALSE(MP_PotentialStep(m_self, -3, false, 300, 100, 4));
    EXPECT_NEAR(m_self->m_direction, 20.0f, 1e-4);
    EXPECT_NEAR(m_self->m_y, 100.0f - 4.0f * std::sin(20.0f * 3.1415927f / 180.0f), 1e-4);
    // With a look-ahead of one step, straight on is free.
    MP_PotentialSettings(true, 30, 10, 1);
    // Now the point tested is the step's own end, (104, 100), which is 16 short of the wall.
    m_self->SetPosition(100, 100);
    m_self->SetDirection(0);
    EXPECT_FALSE(MP_PotentialStep(m_self, -3, false, 300, 100, 4));
    EXPECT_EQ(m_self->m_direction, 0.0f);
    EXPECT_FLOAT_EQ(m_self->m_x, 104.0f);
}

TEST_F(PlannerTest, APotentialStepWithEveryWayBlockedTurnsOnTheSpotOnlyWhenAsked) {
    Enclose();
    m_self->SetDirection(10);
    EXPECT_FALSE(MP_PotentialStep(m_self, -3, false, 300, 100, 8));
    EXPECT_EQ(m_self->m_x, 100.0f);
    EXPECT_EQ(m_self->m_y, 100.0f);
    // Self turns by the full 30 degrees, from 10 to 40, while its position stays.
    EXPECT_FLOAT_EQ(m_self->m_direction, 40.0f);
    MP_PotentialSettings(false, 30, 10, 3);
    EXPECT_FALSE(MP_PotentialStep(m_self, -3, false, 300, 100, 8));
    // The 40 is left from the first call: without turning on the spot a blocked step changes
    // neither position nor direction.
    EXPECT_FLOAT_EQ(m_self->m_direction, 40.0f);
}

TEST_F(PlannerTest, APotentialStepWithinReachArrivesOrAnswersTrueWhereItStands) {
    EXPECT_TRUE(MP_PotentialStep(m_self, -3, false, 100, 103, 5));
    EXPECT_EQ(m_self->m_y, 103.0f);
    EXPECT_EQ(m_self->m_direction, 270.0f);
    Wall(100, 106);
    // From (100, 103) the goal is 3 away, within the step of 5, so the answer is true even though
    // the wall on it leaves self at 103.
    EXPECT_TRUE(MP_PotentialStep(m_self, -3, false, 100, 106, 5));
    EXPECT_EQ(m_self->m_y, 103.0f);
}

TEST_F(PlannerTest, ALinearPathRecordsEachStepAndPutsTheInstanceBack) {
    // Walking to the right would leave the direction at 0, so 123 at the end shows that it was put
    // back.
    m_self->SetDirection(123);
    CPath path;
    // A kind other than 0 beforehand shows that building the route resets it.
    path.SetKind(1);
    ASSERT_TRUE(MP_LinearPath(m_self, &path, -3, false, 110, 100, 4));
    // The way is 10 long: two steps of 4, then the last 2 land on the goal itself and not past it.
    const float want[][2] = {{100, 100}, {104, 100}, {108, 100}, {110, 100}};
    ASSERT_EQ(path.GetNumber(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(path.GetPoint(i).x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(path.GetPoint(i).y, want[i][1]) << i;
        EXPECT_EQ(path.GetPoint(i).speed, 100.0f) << i;
    }
    EXPECT_EQ(path.GetKind(), 0);
    EXPECT_FALSE(path.GetClosed());
    EXPECT_EQ(m_self->m_x, 100.0f);
    EXPECT_EQ(m_self->m_direction, 123.0f);
}

TEST_F(PlannerTest, ALinearPathBlockedOnTheWayFailsWithTheWaySoFar) {
    Wall(120, 100);
    CPath path;
    EXPECT_FALSE(MP_LinearPath(m_self, &path, -3, false, 140, 100, 4));
    EXPECT_GE(path.GetNumber(), 2);
    // The steps reach 104 and 108; the next, at 112, would be 8 from the wall at 120 and is
    // blocked.
    EXPECT_LT(path.GetPoint(path.GetNumber() - 1).x, 111.0f);
    EXPECT_EQ(m_self->m_x, 100.0f);
}

TEST_F(PlannerTest, RoutesWithoutAPathOrWithAStepOfZeroOrASmallFactorAnswerFalseAndLeaveThePath) {
    CPath path;
    // This point must survive all six calls, which shows that arguments are checked before the
    // path is cleared.
    path.AddPoint(1, 2, 50);
    EXPECT_FALSE(MP_LinearPath(m_self, &path, -3, false, 110, 100, 0));
    EXPECT_FALSE(MP_LinearPath(m_self, &path, -3, false, 110, 100, -1));
    EXPECT_FALSE(MP_LinearPath(m_self, nullptr, -3, false, 110, 100, 4));
    EXPECT_FALSE(MP_PotentialPath(m_self, &path, -3, false, 110, 100, 0, 2));
    EXPECT_FALSE(MP_PotentialPath(m_self, &path, -3, false, 110, 100, 4, 0.99f));
    EXPECT_FALSE(MP_PotentialPath(m_self, nullptr, -3, false, 110, 100, 4, 2));
    ASSERT_EQ(path.GetNumber(), 1);
    EXPECT_EQ(path.GetPoint(0).speed, 50.0f);
}

TEST_F(PlannerTest, APotentialPathReachesAnOpenGoalAndPutsTheInstanceBack) {
    m_self->SetDirection(0);
    CPath path;
    // The straight way is 40 long, so a factor of 4 allows a route of up to 160, plenty for the
    // bend of an instance that starts out facing right.
    ASSERT_TRUE(MP_PotentialPath(m_self, &path, -3, false, 100, 60, 4, 4));
    EXPECT_EQ(path.GetPoint(0).x, 100.0f);
    EXPECT_EQ(path.GetPoint(0).y, 100.0f);
    EXPECT_EQ(path.GetPoint(path.GetNumber() - 1).x, 100.0f);
    EXPECT_EQ(path.GetPoint(path.GetNumber() - 1).y, 60.0f);
    EXPECT_EQ(m_self->m_x, 100.0f);
    EXPECT_EQ(m_self->m_y, 100.0f);
    EXPECT_EQ(m_self->m_direction, 0.0f);
}

TEST_F(PlannerTest, APotentialPathFailsAtThe101stStepWithoutProgress) {
    Enclose();
    m_self->SetDirection(0);
    CPath path;
    // A factor of 1000 keeps the length limit out of play, so the count of steps without progress
    // is what ends the route.
    EXPECT_FALSE(MP_PotentialPath(m_self, &path, -3, false, 300, 100, 8, 1000));
    // The start, then one point per step: 101 steps that added no length.
    EXPECT_EQ(path.GetNumber(), 102);
    EXPECT_EQ(path.GetLength(), 0.0f);
    EXPECT_EQ(m_self->m_x, 100.0f);
    EXPECT_EQ(m_self->m_direction, 0.0f);
}

TEST_F(PlannerTest, APotentialPathFailsOnceItIsLongerThanTheFactorAllows) {
    // A long wall across the way: going round it is longer than 1.1 times the straight distance.
    for (float y = 20; y <= 180; y += 10) Wall(130, y);
    CPath path;
    EXPECT_FALSE(MP_PotentialPath(m_self, &path, -3, false, 180, 100, 4, 1.1f));
    // The straight distance is 80 and the limit 88. The route fails after the step that passes the
    // limit, so it can exceed 88 by one step of 4 at most.
    EXPECT_GT(path.GetLength(), 80.0f * 1.1f);
    EXPECT_LT(path.GetLength(), 80.0f * 1.1f + 4.01f);
    EXPECT_EQ(m_self->m_x, 100.0f);
    EXPECT_EQ(m_self->m_y, 100.0f);
}

} // namespace
