// The move commands: snapping, heading for a point, contact, outside and bounce.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Object/Object.h"
#include "Files/Run/Run_Commands.h"
#include "support/CommandWorld.h"

namespace {

// Gives each test a non-solid instance standing at (50, 50), the self that the move commands act
// on. A test puts other instances around it, calls a command and reads back position, speed or
// direction. m_object has to be made first, since self and the walls are made from it.
class MoveTest : public CommandWorldTest {
protected:
    void SetUp() override {
        CommandWorldTest::SetUp();
        m_object = Object(0);
        m_self = Make(m_object, 100001, 50, 50);
    }
    CInstance* Wall(int32_t id, float x, float y) { return Make(m_object, id, x, y, INSTANCE_FLAG_SOLID); }

    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
};

TEST_F(MoveTest, SnapRoundsToTheGridWithTiesToEvenAndLeavesAnAxisWithoutOne) {
    struct Case {
        float x, y, hsnap, vsnap, wantX, wantY;
    };
    // In the second row 40 / 16 = 2.5 also rounds to the even 2, giving 32 where rounding halves
    // up would give 48. A snap of 0 or -4 leaves its axis alone: y stays 7, x stays 23.
    for (const Case& c : std::vector<Case>{{24, 7, 16, 0, 32, 7},   // 1.5 rounds to the even 2
                                           {8, 40, 16, 16, 0, 32},  // 0.5 rounds to the even 0
                                           {23, 13, -4, 10, 23, 10},
                                           {17, 17, 5, 5, 15, 15}}) {
        m_self->SetPosition(c.x, c.y);
        Command_MoveSnap(m_self, c.hsnap, c.vsnap);
        EXPECT_EQ(m_self->m_x, c.wantX) << c.x;
        EXPECT_EQ(m_self->m_y, c.wantY) << c.y;
    }
}

TEST_F(MoveTest, MoveTowardsPointSetsTheWayThereThenTheSpeed) {
    // y grows downwards, so the way from (50, 50) to (50, 10) has direction 90 and a negative
    // vertical speed.
    m_self->MoveTowardsPoint(50, 10, 4); // straight up
    EXPECT_FLOAT_EQ(m_self->m_direction, 90.0f);
    EXPECT_FLOAT_EQ(m_self->m_speed, 4.0f);
    EXPECT_NEAR(m_self->m_vspeed, -4.0f, 1e-5);
    EXPECT_NEAR(m_self->m_hspeed, 0.0f, 1e-5);
}

TEST_F(MoveTest, ContactStepsUpToTheSolidAndNotAtAllWhenTouching) {
    Wall(100002, 100, 50);
    Command_MoveContact(m_self, false, 0, 0);
    // Free here and blocked one pixel further on: the pair pins the stopping place without writing
    // out its coordinate.
    EXPECT_TRUE(Command_PlaceFree(m_self, m_self->m_x, m_self->m_y));
    EXPECT_FALSE(Command_PlaceFree(m_self, m_self->m_x + 1, m_self->m_y));
    EXPECT_GT(m_self->m_x, 85.0f);
    // Touching already (inside the wall): nothing moves.
    m_self->SetPosition(95, 50);
    Command_MoveContact(m_self, false, 0, 0);
    EXPECT_EQ(m_self->m_x, 95.0f);
    // With max 3 at most three steps.
    m_self->SetPosition(0, 50);
    Command_MoveContact(m_self, true, 0, 3);
    EXPECT_EQ(m_self->m_x, 3.0f);
}

TEST_F(MoveTest, ContactWithNoLimitGoesAThousandStepsInTheOpen) {
    // Direction 90 lowers y, and with a maximum of 0 the command stops after 1000 steps of one
    // pixel. The tolerance leaves room for rounding.
    Command_MoveContact(m_self, false, 90, 0);
    EXPECT_NEAR(m_self->m_y, 50.0f - 1000.0f, 0.01);
    EXPECT_NEAR(m_self->m_x, 50.0f, 0.01);
}

TEST_F(MoveTest, OutsideStopsAtTheFirstFreePlace) {
    Make(m_object, 100002, 55, 50); // not solid: move_outside_all sees it, move_outside_solid does not
    Command_MoveOutside(m_self, false, 180, 0);
    EXPECT_EQ(m_self->m_x, 50.0f);
    Command_MoveOutside(m_self, true, 180, 0);
    EXPECT_TRUE(Command_PlaceEmpty(m_self, -3, m_self->m_x, m_self->m_y)) << m_self->m_x;
    // One pixel back to the right self would still overlap, so the command did not run on past the
    // first empty place.
    EXPECT_FALSE(Command_PlaceEmpty(m_self, -3, m_self->m_x + 1, m_self->m_y));
}

// Three moves matter: to (55, 50), to (50, 55) and the diagonal to (55, 55). A wall at (62, 50)
// blocks the first, as self would reach 65, and the diagonal too, yet just the horizontal speed
// turns. A blocked diagonal reverses both speeds when the other two moves are free, as with the
// corner wall.
TEST_F(MoveTest, BounceReversesWhatRunsIntoSomething) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> walls;
        float wantH, wantV;
    };
    // Self stands at (50, 50), 10 x 10, moving (5, 5).
    const std::vector<Case> cases = {
        {"open", {}, 5, 5},
        {"wall right: h and d fail", {{62, 50}}, -5, 5},
        {"wall below: v and d fail", {{50, 62}}, 5, -5},
        {"corner only: d fails", {{62, 62}}, -5, -5},
        {"right and below: h and v fail", {{62, 50}, {50, 62}}, -5, -5},
    };
    int32_t id = 100100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CInstance*> walls;
        for (const auto& [x, y] : c.walls) walls.push_back(Wall(++id, x, y));
        m_self->SetHSpeed(5);
        m_self->SetVSpeed(5);
        Command_MoveBounce(m_self, false, false);
        EXPECT_NEAR(m_self->m_hspeed, c.wantH, 1e-4);
        EXPECT_NEAR(m_self->m_vspeed, c.wantV, 1e-4);
        // The walls are flagged, not removed: the next case counts on the queries passing over
        // deleted instances, and the ids keep rising so that none is used twice.
        for (CInstance* w : walls) w->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    }
}

TEST_F(MoveTest, AdvancedBounceTakesTheFirstFreeDirectionsEachWay) {
    m_self->SetDirection(0);
    m_self->SetSpeed(5);
    Command_MoveBounce(m_self, true, false);
    EXPECT_FLOAT_EQ(m_self->m_direction, 0.0f) << "nothing in the way: nothing changes";

    // A wall to the right: the probes fail down to -60 and up to 60 (e + g + 180 - a = 180).
    Wall(100002, 62, 50);
    // The direction is still 0 here, because the bounce in the open left it alone.
    Command_MoveBounce(m_self, true, false);
    EXPECT_NEAR(m_self->m_direction, 180.0f, 1e-3);

    // Standing inside a solid: back to the previous position first.
    m_self->m_xprevious = 20;
    m_self->m_yprevious = 50;
    m_self->SetPosition(60, 50);
    // The bounce before left 180, so the direction is set back to 0 for the result to show a turn.
    m_self->SetDirection(0);
    Command_MoveBounce(m_self, true, false);
    EXPECT_EQ(m_self->m_x, 20.0f);
    EXPECT_NEAR(m_self->m_direction, 180.0f, 1e-3) << "counted as collided even with free probes";
}

} // namespace
