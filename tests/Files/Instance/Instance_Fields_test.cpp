// The instance setters: the two forms of the velocity kept consistent, the unchanged-value rule, what
// marks an instance moved, the image fields with their sprite, skeleton and plain-drawing rules, and
// the alarms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Platform/Timing.h"
#include "support/ErrorStateFixture.h"
#include "support/ScriptErrors.h"

namespace instance_fields_test {

namespace {

// Sprites the table answers for: 3 has 3 frames, 4 has 6, 7 and 8 are skeleton sprites.
bool ShapeOf(int32_t index, InstanceSpriteShape* out) {
    // The last two values are a playback speed and whether it counts per game frame. Sprite 8 has
    // 12 and false, so its animation plays at 12 frames a second whatever the game speed. An index
    // outside the switch, such as 9, returns false and leaves out unwritten; the tests use 9 for
    // "no sprite".
    switch (index) {
    case 3: *out = {8, 8, 0, 0, 3, 1.0f, true}; return true;
    case 4: *out = {8, 8, 0, 0, 6, 1.0f, true}; return true;
    case 7: *out = {8, 8, 0, 0, 1, 1.0f, true}; return true;
    case 8: *out = {8, 8, 0, 0, 1, 12.0f, false}; return true;
    default: return false;
    }
}

// A stand-in skeleton runtime: states are numbered records; what it was asked is kept.
struct FakeSkeleton {
    // Multiplied by the time-scaling call below, so a test can see that the animation's position
    // moved along with the image index.
    float time = 0.0f;
};
// Addresses of states already deleted: compare them, but don't read through them.
std::vector<FakeSkeleton*> g_freed;
float g_durationFrames = 0.0f;  // the animation's length in frames
float g_durationSeconds = -1.0f; // below 0: no animation on track 0
std::vector<float> g_timeScales;

// Filled by position, so the entries must keep the order of SkeletonCalls' members. The third is
// null, and a test that would reach it has to supply one first. CSkeletonInstance is never looked
// into here: the pointers are FakeSkeleton pointers cast there and back.
const SkeletonCalls kFakeSkeletons = {
    [](int32_t sprite) { return sprite == 7 || sprite == 8; },
    [](int32_t) { return reinterpret_cast<CSkeletonInstance*>(new FakeSkeleton()); },
    nullptr,
    [](CSkeletonInstance* s) {
        // Noted before the delete, while the pointer is still valid to copy.
        g_freed.push_back(reinterpret_cast<FakeSkeleton*>(s));
        delete reinterpret_cast<FakeSkeleton*>(s);
    },
    [](const CSkeletonInstance*) { return g_durationFrames; },
    [](CSkeletonInstance* s, float factor) {
        g_timeScales.push_back(factor);
        reinterpret_cast<FakeSkeleton*>(s)->time *= factor;
    },
    [](int32_t, float* seconds) {
        *seconds = g_durationSeconds;
        // A negative length is still written to seconds, but the false result tells the caller
        // that there is no animation.
        return g_durationSeconds >= 0.0f;
    },
};

// Gives each test one instance without lists to join, and replaces the global call tables that the
// setters ask about sprites and skeletons. The tables are process-wide, so they are saved first
// and put back at the end.
class InstanceFieldsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_savedCalls = g_InstanceCalls;
        m_savedSkeletons = g_SkeletonCalls;
        // Emptied before one entry is filled, so no call left by other code can answer during
        // these tests.
        g_InstanceCalls = {};
        g_InstanceCalls.spriteShape = &ShapeOf;
        g_SkeletonCalls = kFakeSkeletons;
        g_freed.clear();
        g_timeScales.clear();
        g_durationFrames = 0.0f;
        g_durationSeconds = -1.0f;
        m_self = new CInstance(0.0f, 0.0f, 100001, 0, false);
        // Solid: it belongs in the collision tree, so every move queues it.
        m_self->m_instanceFlags |= INSTANCE_FLAG_SOLID;
        // Construction and the flag change may leave marks; the tests need to start from an
        // unmoved instance.
        Unmark();
    }
    void TearDown() override {
        // Deleted while the fake tables are still in place: the instance may hold a FakeSkeleton,
        // which only the fake free call knows how to delete.
        delete m_self;
        Collision_ResetTrees();
        g_InstanceCalls = m_savedCalls;
        g_SkeletonCalls = m_savedSkeletons;
        // The image count test sets 30, which would otherwise carry over into later tests.
        GameSpeed_SetFPS(0.0);
        ErrorStateFixture::TearDown();
    }
    void Unmark() {
        // Both marks are cleared together. Clearing the flag alone would leave the instance
        // queued, and Moved() would then report that the two disagree.
        m_self->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        Collision_ResetTrees();
    }
    // Marked moved: the box is out of date and the instance waits for a collision-tree refresh.
    bool Moved() const {
        const bool stale = (m_self->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0;
        EXPECT_EQ(stale, m_self->IsCollisionDirty()) << "the two marks go together";
        return stale;
    }

    CInstance* m_self = nullptr;
    InstanceCalls m_savedCalls{};
    SkeletonCalls m_savedSkeletons{};
};

// y grows downwards while angles run anticlockwise, so direction 90 at speed 5 gives a vspeed of
// -5. Likewise hspeed 3 with vspeed 4 points down and right: the speed is 5 and the direction 360
// - 53.13, about 306.87.
TEST_F(InstanceFieldsTest, SpeedDirectionAndComponentsFollowEachOther) {
    struct Case {
        const char* what;
        std::function<void(CInstance*)> write;
        float hspeed, vspeed, speed, direction;
    } cases[] = {
        {"speed 5 at 90 is exactly up", [](CInstance* i) { i->SetDirection(90.0f); i->SetSpeed(5.0f); }, 0, -5, 5, 90},
        {"speed 5 at 180", [](CInstance* i) { i->SetSpeed(5.0f); i->SetDirection(180.0f); }, -5, 0, 5, 180},
        {"components 3 and 4", [](CInstance* i) { i->SetHSpeed(3.0f); i->SetVSpeed(4.0f); }, 3, 4, 5, 306.869904f},
        {"0 and 0 in turn keep the direction",
         [](CInstance* i) {
             // (3, -3) points to 45 degrees. Clearing hspeed leaves (0, -3), which is 90, and
             // clearing vspeed leaves no motion to take an angle from, so 90 stays.
             i->SetHSpeed(3.0f);
             i->SetVSpeed(-3.0f);
             i->SetHSpeed(0.0f);
             i->SetVSpeed(0.0f);
         },
         0, 0, 0, 90},
        {"direction -90 stores 270", [](CInstance* i) { i->SetDirection(-90.0f); }, 0, 0, 0, 270},
        {"direction 720 stores 0", [](CInstance* i) { i->SetDirection(720.0f); }, 0, 0, 0, 0},
        {"direction -450.5", [](CInstance* i) { i->SetDirection(-450.5f); }, 0, 0, 0, 269.5f},
        {"a negative speed runs backwards",
         [](CInstance* i) { i->SetDirection(0.0f); i->SetSpeed(-2.0f); }, -2, 0, -2, 0},
        {"motion added to rest", [](CInstance* i) { i->AddMotion(90.0f, 2.0f); }, 0, -2, 2, 90},
        {"motion added twice",
         [](CInstance* i) {
             // The first push gives (0, -4) and the second adds (3, 0). The sum (3, -4) has length
             // 5 and an angle of 53.13 degrees.
             i->AddMotion(90.0f, 4.0f);
             i->AddMotion(0.0f, 3.0f);
         },
         3, -4, 5, 53.130102f},
    };
    for (const Case& c : cases) {
        // A fresh instance for each case, since the setters work from the speed and direction
        // already stored.
        CInstance instance(0.0f, 0.0f, 100002, 0, false);
        c.write(&instance);
        // Components set from speed and direction are snapped and exact; added motion keeps the
        // cosine's residue.
        const double tolerance = std::string(c.what).rfind("motion", 0) == 0 ? 1e-5 : 0.0;
        EXPECT_NEAR(instance.m_hspeed, c.hspeed, tolerance) << c.what;
        EXPECT_NEAR(instance.m_vspeed, c.vspeed, tolerance) << c.what;
        EXPECT_NEAR(instance.m_speed, c.speed, 1e-5) << c.what;
        EXPECT_NEAR(instance.m_direction, c.direction, 1e-3) << c.what;
        // The instance is on the stack; it must leave the collision structures before it goes out
        // of scope, or they could keep a pointer to it.
        instance.RemoveFromCollisionTree();
    }
}

TEST_F(InstanceFieldsTest, AnUnchangedValueDoesNothingAndNaNAlwaysCountsAsAChange) {
    struct Case {
        const char* what;
        void (*set)(CInstance*, float);
        // False for image_angle, where NaN raises a script error, and for mask_index, where the
        // lambda casts to int32_t and a NaN has no defined result.
        bool takesNaN;
    } cases[] = {
        {"hspeed", [](CInstance* i, float v) { i->SetHSpeed(v); }, true},
        {"vspeed", [](CInstance* i, float v) { i->SetVSpeed(v); }, true},
        {"speed", [](CInstance* i, float v) { i->SetSpeed(v); }, true},
        {"image_xscale", [](CInstance* i, float v) { i->SetImageXScale(v); }, true},
        {"image_yscale", [](CInstance* i, float v) { i->SetImageYScale(v); }, true},
        {"image_angle", [](CInstance* i, float v) { i->SetImageAngle(v); }, false},
        {"mask_index", [](CInstance* i, float v) { i->SetMaskIndex(int32_t(v)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(m_self, 2.0f);
        EXPECT_TRUE(Moved());
        Unmark();
        c.set(m_self, 2.0f);
        EXPECT_FALSE(Moved()) << "the same value again";
        c.set(m_self, 3.0f);
        EXPECT_TRUE(Moved());
        if (!c.takesNaN) continue;
        // The second round writes NaN over a stored NaN. NaN compares unequal even to itself, so
        // that write counts as a change too.
        for (int round = 0; round < 2; ++round) {
            Unmark();
            c.set(m_self, NAN);
            EXPECT_TRUE(Moved()) << "NaN, round " << round;
        }
        // The cases share m_self, and the speed setters compute from one another's values, so a
        // plain number replaces the NaN.
        c.set(m_self, 1.0f);
    }
}

TEST_F(InstanceFieldsTest, APositionMarksTheInstanceMovedOnlyWhenItChangesOrASkeletonIsThere) {
    m_self->SetPosition(0.0f, 0.0f);
    EXPECT_FALSE(Moved());
    m_self->SetPosition(0.0f, 1.0f);
    EXPECT_TRUE(Moved());
    Unmark();
    m_self->SetSpriteIndex(7); // a skeleton sprite: the instance gets a skeleton state
    ASSERT_NE(m_self->m_pSkeleton, nullptr);
    // The sprite change marks the instance itself; without this the next check would pass for the
    // wrong reason.
    Unmark();
    m_self->SetPosition(0.0f, 1.0f);
    EXPECT_TRUE(Moved()) << "a skeleton follows every position write";
}

TEST_F(InstanceFieldsTest, ANaNImageAngleIsAnErrorAndIsStoredWhenTheErrorReturns) {
    EXPECT_EQ(CaptureScriptError([&] { m_self->SetImageAngle(NAN); }), "Attempting to set image angle to NaN");
    // With errors suppressed the error call returns to the setter, which then goes on to store the
    // NaN and mark the instance.
    ScopedSuppressErrors suppressed;
    m_self->SetImageAngle(NAN);
    EXPECT_TRUE(suppressed.Raised());
    EXPECT_TRUE(std::isnan(m_self->m_imageAngle));
    EXPECT_TRUE(Moved());
}

TEST_F(InstanceFieldsTest, AlarmsOutsideTheTwelveReadMinusOneAndIgnoreWrites) {
    // Sixteen writes, of which indices 0 to 11 are kept: alarm 0 reads 40 and alarm 11 reads 51,
    // while -2, -1, 12 and 13 read -1.
    for (int32_t i = -2; i <= 13; ++i) m_self->SetAlarm(i, 40 + i);
    for (int32_t i = -2; i <= 13; ++i) EXPECT_EQ(m_self->GetAlarm(i), i >= 0 && i <= 11 ? 40 + i : -1) << i;
    EXPECT_EQ(m_self->GetAlarm(INT32_MIN), -1);
    EXPECT_EQ(m_self->GetAlarm(INT32_MAX), -1);
}

// The stored values are compared, not the picture they give: an angle of 360 looks like 0 but
// still clears the flag. Alpha and blend are written straight to their fields here, so those cases
// call UpdatePlainDraw themselves, whereas the scale and angle setters refresh the flag on their
// own.
TEST_F(InstanceFieldsTest, ThePlainDrawingFlagIsSetExactlyForTheUntransformedDefaults) {
    struct Case {
        const char* what;
        void (*set)(CInstance*);
        bool plain;
    } cases[] = {
        {"defaults", [](CInstance*) {}, true},
        {"x scale 2", [](CInstance* i) { i->SetImageXScale(2.0f); }, false},
        {"y scale -1", [](CInstance* i) { i->SetImageYScale(-1.0f); }, false},
        {"angle 360", [](CInstance* i) { i->SetImageAngle(360.0f); }, false},
        {"alpha 0.5", [](CInstance* i) { i->m_imageAlpha = 0.5f; i->UpdatePlainDraw(); }, false},
        {"blend red", [](CInstance* i) { i->m_imageBlend = 0xFF; i->UpdatePlainDraw(); }, false},
        {"angle back to 0", [](CInstance* i) { i->SetImageAngle(30.0f); i->SetImageAngle(0.0f); }, true},
        {"scale back to 1", [](CInstance* i) { i->SetImageXScale(3.0f); i->SetImageXScale(1.0f); }, true},
    };
    for (const Case& c : cases) {
        CInstance instance(0.0f, 0.0f, 100002, 0, false);
        // Works the flag out once beforehand, as the "defaults" case calls no setter that would do
        // it.
        instance.UpdatePlainDraw();
        c.set(&instance);
        EXPECT_EQ((instance.m_instanceFlags & INSTANCE_FLAG_PLAIN_DRAW) != 0, c.plain) << c.what;
        instance.RemoveFromCollisionTree();
    }
}

// The index goes back to 0 when it is at or above the new frame count: with 3 frames, 3.0 is reset
// and 2.9 stays. A missing sprite counts as 0 frames, so 1.5 is reset but -1.5 is not. NaN fails
// the comparison and stays.
TEST_F(InstanceFieldsTest, ASpriteChangeResetsAnImageIndexPastTheNewFramesAndFreesTheSkeleton) {
    struct Case {
        const char* what;
        int32_t sprite;
        float index, indexAfter;
    } cases[] = {
        {"3 frames while at 3.5", 3, 3.5f, 0},
        {"3 frames while at 2.9", 3, 2.9f, 2.9f},
        {"3 frames while at 3", 3, 3.0f, 0},
        {"6 frames while at 5.5", 4, 5.5f, 5.5f},
        {"6 frames while at 6.25", 4, 6.25f, 0},
        {"no sprite while at 1.5", 9, 1.5f, 0},
        {"no sprite while at -1.5", 9, -1.5f, -1.5f},
        {"3 frames while at NaN", 3, NAN, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to a skeleton sprite, so that each case has a state to free and the change that
        // follows is a real one.
        m_self->SetSpriteIndex(7);
        FakeSkeleton* skeleton = reinterpret_cast<FakeSkeleton*>(m_self->m_pSkeleton);
        ASSERT_NE(skeleton, nullptr);
        m_self->m_imageIndex = c.index;
        // Values that differ from the 0 and -1 expected below, so the reset can be seen.
        m_self->m_wrappedFrames = 4.0f;
        m_self->m_frameCountSeen = 9.0f;
        // Drops what earlier changes freed, leaving the one release this case is about.
        g_freed.clear();
        Unmark();
        m_self->SetSpriteIndex(c.sprite);
        EXPECT_EQ(g_freed, std::vector<FakeSkeleton*>{skeleton});
        EXPECT_EQ(m_self->m_pSkeleton, nullptr);
        // NaN never equals NaN, so EXPECT_EQ can't check that case.
        if (std::isnan(c.indexAfter))
            EXPECT_TRUE(std::isnan(m_self->m_imageIndex));
        else
            EXPECT_EQ(m_self->m_imageIndex, c.indexAfter);
        EXPECT_EQ(m_self->m_wrappedFrames, 0.0f);
        EXPECT_EQ(m_self->m_frameCountSeen, -1.0f);
        EXPECT_TRUE(Moved());
    }
}

TEST_F(InstanceFieldsTest, TheCurrentSpriteAgainChangesNothing) {
    m_self->SetSpriteIndex(3);
    // Past the end of the 3 frames: a change that really ran would set it to 0, so 7.5 surviving
    // shows that the setter returned early.
    m_self->m_imageIndex = 7.5f;
    m_self->m_wrappedFrames = 3.0f;
    Unmark();
    m_self->SetSpriteIndex(3);
    EXPECT_EQ(m_self->m_imageIndex, 7.5f);
    EXPECT_EQ(m_self->m_wrappedFrames, 3.0f);
    EXPECT_FALSE(Moved());
}

TEST_F(InstanceFieldsTest, ImageIndexIsRescaledWhenTheSkeletonAnimationChangesLength) {
    m_self->SetSpriteIndex(7);
    auto* skeleton = reinterpret_cast<FakeSkeleton*>(m_self->m_pSkeleton);
    ASSERT_NE(skeleton, nullptr);
    skeleton->time = 0.5f;
    m_self->m_imageIndex = 3.0f;
    g_durationFrames = 10.0f;
    EXPECT_EQ(m_self->GetImageIndex(), 3.0f) << "the first length seen is only noted";
    EXPECT_EQ(m_self->m_frameCountSeen, 10.0f);
    // Reading the index does the rescaling. The length goes from 10 to 20, a factor of 2, so the
    // index goes from 3 to 6 and the skeleton's time from 0.5 to 1.0.
    g_durationFrames = 20.0f;
    EXPECT_EQ(m_self->GetImageIndex(), 6.0f);
    EXPECT_EQ(skeleton->time, 1.0f);
    EXPECT_EQ(g_timeScales, std::vector<float>{2.0f});
    EXPECT_EQ(m_self->GetImageIndex(), 6.0f) << "the same length again changes nothing";
    g_durationFrames = 0.0f;
    EXPECT_EQ(m_self->GetImageIndex(), 6.0f) << "no length: nothing to scale by";
    EXPECT_EQ(m_self->m_frameCountSeen, 20.0f);
}

// For a skeleton sprite the count is seconds times frames per second. Sprite 7 runs at 1 frame per
// game frame, so 2 x 30 x 1 = 60; sprite 8 runs at 12 a second, so 2 x 12 = 24. Sprite 4 has no
// skeleton and gives its own 6 frames, ignoring the length.
TEST_F(InstanceFieldsTest, TheImageCountOfASkeletonSpriteIsItsAnimationInFrames) {
    GameSpeed_SetFPS(30.0);
    struct Case {
        const char* what;
        int32_t sprite;
        float seconds; // below 0: no animation
        float images;
    } cases[] = {
        {"frames per game frame: the game speed", 7, 2.0f, 60.0f},
        {"frames per second: the sprite's speed", 8, 2.0f, 24.0f},
        {"no animation", 7, -1.0f, 0.0f},
        {"a plain sprite", 4, 2.0f, 6.0f},
        {"no sprite", 9, 2.0f, 0.0f},
    };
    for (const Case& c : cases) {
        g_durationSeconds = c.seconds;
        m_self->SetSpriteIndex(c.sprite);
        EXPECT_FLOAT_EQ(m_self->GetImageNumber(), c.images) << c.what;
    }
}

} // namespace

} // namespace instance_fields_test
