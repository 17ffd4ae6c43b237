/*
 * Drives the skeleton runtime through its C interface and compares bones, slots, draw order and
 * listener calls with worked values. Posed builds a skeleton and an animation state over the
 * fixture's data. The first tests pose the skeleton directly at a given time; the later ones put
 * animations on tracks, advance them with update and write the result to the skeleton with apply,
 * so a bone is read only after an apply. Listener calls are recorded through a file-level pointer
 * that Listening sets for its own lifetime.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SkeletonRuntime/SkeletonRuntime.h"
#include "support/SkeletonFixture.h"

namespace {

// The fixture's skeleton with an animation state on it.
struct Posed {
    // Declared first and so destroyed last: the skeleton and state data made from f.data are
    // disposed in the destructor body before the fixture goes.
    SkeletonFixture f;
    SkSkeleton* skeleton = nullptr;
    SkAnimationStateData* stateData = nullptr;
    SkAnimationState* state = nullptr;
    Posed() {
        // Without data the pointers stay null, which is why each test using Posed asserts p.state
        // before anything else.
        if (f.data == nullptr) return;
        skeleton = SkSkeleton_create(f.data);
        stateData = SkAnimationStateData_create(f.data);
        state = SkAnimationState_create(stateData);
    }
    ~Posed() {
        // Disposal runs in reverse order of creation, so the state goes before the state data it
        // was created from.
        SkAnimationState_dispose(state);
        SkAnimationStateData_dispose(stateData);
        SkSkeleton_dispose(skeleton);
    }
    const SkAnimation* Animation(const char* name) const {
        return SkSkeletonData_findAnimation(f.data, name);
    }
    SkBone* Bone(const char* name) const { return SkSkeleton_findBone(skeleton, name); }
    SkSlot* Slot(const char* name) const { return SkSkeleton_findSlot(skeleton, name); }
    // Mixes from the setup pose at full strength, so one test can pose several times in a row
    // without an earlier pose showing through in what the animation keys.
    void Pose(const char* animation, float time) {
        SkAnimation_apply(Animation(animation), skeleton, -1, time, false, nullptr, 1, SK_MIX_SETUP);
    }
};

// The walk's rotate curve, (0, 0) to (1, 30) through (0.2, 25) and (0.7, 30), solved in doubles.
double WalkRotateReference(double time) {
    // One coordinate of a cubic Bezier curve with control values a to d at parameter t; it serves
    // for both time and value.
    auto cubic = [](double a, double b, double c, double d, double t) {
        const double u = 1 - t;
        return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
    };
    // The curve gives time as a function of its parameter, so the parameter for a time is found by
    // bisection. The control times 0, 0.2, 0.7 and 1 rise, so there is just one solution between 0
    // and 1, and 200 halvings go well past the precision of a double.
    double low = 0, high = 1;
    for (int i = 0; i < 200; ++i) {
        const double mid = (low + high) / 2;
        (cubic(0, 0.2, 0.7, 1, mid) < time ? low : high) = mid;
    }
    // The same parameter put into the value curve gives the degrees. At time 0 low never moves and
    // the result is 0; at time 1 it climbs to the end and gives 30.
    return cubic(0, 25, 30, 30, low);
}

TEST(SkeletonAnimation, BezierRotateMatchesTheReferenceCurve) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    for (const float time : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
        p.Pose("walk", time);
        // Rotate keys are offsets from the setup pose, where the arm stands at 90, so walk takes
        // it from 90 to 120.
        EXPECT_NEAR(p.Bone("arm")->rotation, 90 + WalkRotateReference(time), 1e-3) << time;
    }
    // The reference is not the straight line: the curve matters.
    EXPECT_GT(std::fabs(WalkRotateReference(0.25) - 7.5), 5);
}

TEST(SkeletonAnimation, SteppedKeyHoldsUntilTheNextKey) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    struct Case {
        float time, x, y;
    };
    // 0.49 and 0.5 sit on either side of the second key. Interpolation would already be close to
    // 24 at 0.49; a stepped key still gives 20, and held values can be compared exactly.
    for (const Case c : {Case{0, 20, 0}, Case{0.49f, 20, 0}, Case{0.5f, 24, 2}, Case{0.9f, 24, 2}}) {
        p.Pose("walk", c.time);
        EXPECT_EQ(p.Bone("hand")->x, c.x) << c.time;
        EXPECT_EQ(p.Bone("hand")->y, c.y) << c.time;
    }
}

TEST(SkeletonAnimation, AttachmentKeySwitchesTheSlot) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    const int32_t body = SkSkeletonData_findSlotIndex(p.f.data, "body");
    p.Pose("walk", 0.59f);
    // Compares pointers: the slot must show the very attachment the default skin holds for this
    // slot index and name.
    EXPECT_EQ(p.Slot("body")->attachment, SkSkin_getAttachment(p.f.data->defaultSkin, body, "body"));
    p.Pose("walk", 0.6f);
    EXPECT_EQ(p.Slot("body")->attachment, SkSkin_getAttachment(p.f.data->defaultSkin, body, "fist"));
}

TEST(SkeletonAnimation, ColourAndDarkColourFollowTheirTimelines) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    p.Pose("walk", 0.25f);
    const SkColour& body = p.Slot("body")->colour;
    EXPECT_NEAR(body.r, 0.75f, 1e-5);
    EXPECT_NEAR(body.g, 0.75f, 1e-5);
    EXPECT_NEAR(body.a, 0.75f, 1e-5);
    p.Pose("walk", 0.5f);
    const SkSlot* cloak = p.Slot("cloak");
    // Halfway between 1 and 128/255, which is about 0.751.
    EXPECT_NEAR(cloak->colour.r, (1 + 128.0f / 255.0f) / 2, 1e-5);
    EXPECT_NEAR(cloak->colour.a, 1, 1e-5);
    EXPECT_NEAR(cloak->darkColour->r, 0.5f, 1e-5);
    EXPECT_NEAR(cloak->darkColour->b, 0.5f, 1e-5);
}

TEST(SkeletonAnimation, DrawOrderScaleAndShearKeys) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    p.Pose("walk", 0.95f);
    const char* order[] = {"mask", "hitbox", "body", "cloak"};
    for (int32_t i = 0; i < 4; ++i) EXPECT_STREQ(p.skeleton->drawOrder[i]->data->name, order[i]) << i;
    // Going back in time must bring the earlier order back. Had the order from 0.95 s stayed,
    // "hitbox" would be in this place.
    p.Pose("walk", 0.5f);
    EXPECT_STREQ(p.skeleton->drawOrder[1]->data->name, "body");
    p.Pose("run", 0.25f);
    // Scale keys multiply the setup scale: 2 * 1.25 at 0.25 s.
    EXPECT_NEAR(p.Bone("hand")->scaleX, 2.5f, 1e-5);
    EXPECT_NEAR(p.Bone("hand")->scaleY, 0.5f, 1e-5);
    EXPECT_NEAR(p.Bone("hand")->shearX, 5, 1e-5);
}

// Holds copies of the strings, so a record stays readable after the track entry it came from is
// disposed.
struct Heard {
    SkEventType type;
    std::string animation;
    std::string event;
    int32_t intValue;
    std::string text;
};
// Listen receives no user pointer, so it finds its destination here. Only one Listening can record
// at a time.
std::vector<Heard>* g_heard = nullptr;

void Listen(SkAnimationState*, SkEventType type, SkTrackEntry* entry, SkEvent* event) {
    Heard h{type, entry->animation->name, "", 0, ""};
    // The event is null for the other listener types, which leaves the name, number and text at
    // their blank defaults.
    if (event != nullptr) {
        h.event = event->data->name;
        h.intValue = event->intValue;
        // Building a std::string from a null pointer is undefined, so an absent string is stored
        // as an empty one.
        h.text = event->stringValue != nullptr ? event->stringValue : "";
    }
    g_heard->push_back(h);
}

// Must be declared after the Posed whose state it watches, so that it is destroyed first: it then
// unhooks from a live state, and nothing told while that state is disposed reaches the vector. It
// must not be copied or moved either, since g_heard points at its member.
struct Listening {
    std::vector<Heard> heard;
    SkAnimationState* state;
    explicit Listening(SkAnimationState* s) : state(s) {
        g_heard = &heard;
        state->listener = Listen;
    }
    ~Listening() {
        state->listener = nullptr;
        g_heard = nullptr;
    }
    std::vector<Heard> Events() const {
        std::vector<Heard> events;
        for (const Heard& h : heard) {
            if (h.type == 5) events.push_back(h);
        }
        return events;
    }
};

TEST(SkeletonAnimation, EventKeyFiresOncePerCrossingAsListenerType5) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    Listening listening(p.state);
    SkAnimationState_setAnimationByName(p.state, 0, "walk", true);
    SkAnimationState_apply(p.state, p.skeleton);
    // 0 to 1.6 s of a 1 s loop crosses the key at 0.5 s twice (0.5 s and 1.5 s).
    for (int32_t i = 0; i < 16; ++i) {
        SkAnimationState_update(p.state, 0.1f);
        SkAnimationState_apply(p.state, p.skeleton);
    }
    const std::vector<Heard> events = listening.Events();
    ASSERT_EQ(events.size(), 2u);
    for (const Heard& h : events) {
        EXPECT_EQ(h.event, "step");
        EXPECT_EQ(h.intValue, 3);
        EXPECT_EQ(h.text, "left");
        EXPECT_EQ(h.animation, "walk");
    }
    // Neither applying again nor an update that crosses no key tells anything.
    const size_t before = listening.heard.size();
    // The clock stands still for this apply, and the next update only goes from 1.6 to 1.7 s.
    // Neither the key nor the end of a loop lies in between, so the count of all listener calls
    // stays the same.
    SkAnimationState_apply(p.state, p.skeleton);
    SkAnimationState_update(p.state, 0.1f);
    SkAnimationState_apply(p.state, p.skeleton);
    EXPECT_EQ(listening.Events().size(), 2u);
    EXPECT_EQ(listening.heard.size(), before);
    // One update across the whole loop and more still tells each crossing.
    SkAnimationState_update(p.state, 2.0f);
    SkAnimationState_apply(p.state, p.skeleton);
    // From 1.7 to 3.7 s the key is passed at 2.5 and 3.5 s, two more on top of the first two.
    EXPECT_EQ(listening.Events().size(), 4u);
}

TEST(SkeletonAnimation, ListenerHearsStartInterruptEndCompleteAndDisposeInOrder) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    Listening listening(p.state);
    SkAnimationState_setAnimationByName(p.state, 0, "run", false);
    SkAnimationState_update(p.state, 0.6f);
    SkAnimationState_setAnimationByName(p.state, 0, "walk", true);
    SkAnimationState_clearTrack(p.state, 0);
    std::vector<std::pair<int, std::string>> got;
    for (const Heard& h : listening.heard) got.emplace_back(h.type, h.animation);
    // Types 0 to 4 are start, interrupt, end, complete and dispose. The update to 0.6 s takes run,
    // which does not loop, past its end, hence 3 before the interrupt. Replacing run tells its end
    // and disposal before walk's start, while clearing the track tells no interrupt for walk.
    const std::vector<std::pair<int, std::string>> want = {{0, "run"}, {3, "run"},  {1, "run"},  {2, "run"},
                                                           {4, "run"}, {0, "walk"}, {2, "walk"}, {4, "walk"}};
    EXPECT_EQ(got, want);
}

TEST(SkeletonAnimation, MixingMovesHalfwayAtHalfTheMixAndDropsTheEntryMixedFromAfterIt) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    p.stateData->defaultMix = 0.05f;
    ASSERT_TRUE(SkAnimationStateData_setMixByName(p.stateData, "walk", "run", 0.2f));
    // There is no animation called "fly", so the call fails and adds nothing: the count below
    // stays at 1.
    EXPECT_FALSE(SkAnimationStateData_setMixByName(p.stateData, "walk", "fly", 0.2f));
    EXPECT_FLOAT_EQ(SkAnimationStateData_getMix(p.stateData, p.Animation("walk"), p.Animation("run")), 0.2f);
    // A mix has a direction. Only walk to run was set, so the way back falls to the default of
    // 0.05.
    EXPECT_FLOAT_EQ(SkAnimationStateData_getMix(p.stateData, p.Animation("run"), p.Animation("walk")), 0.05f);
    ASSERT_EQ(p.stateData->mixesCount, 1);
    EXPECT_EQ(p.stateData->mixes[0].from, p.Animation("walk"));

    SkAnimationState_setAnimationByName(p.state, 0, "walk", true);
    SkAnimationState_update(p.state, 0.3f);
    SkAnimationState_apply(p.state, p.skeleton);
    SkTrackEntry* run = SkAnimationState_setAnimationByName(p.state, 0, "run", true);
    ASSERT_NE(run->mixingFrom, nullptr);
    EXPECT_EQ(run->mixDuration, 0.2f);
    SkAnimationState_update(p.state, 0.1f);
    SkAnimationState_apply(p.state, p.skeleton);
    // The entry mixed from keeps running during the mix: walk had reached 0.3 s and gains another
    // 0.1, so its pose is taken at 0.4 s.
    const double walkPose = 90 + WalkRotateReference(0.4), runPose = 90 - 60;
    EXPECT_NEAR(p.Bone("arm")->rotation, (walkPose + runPose) / 2, 1e-3);
    // The hand's scale, keyed by run alone, is halfway from the setup pose to run's.
    EXPECT_NEAR(p.Bone("hand")->scaleX, (2 + 2 * 1.1) / 2, 1e-4);
    EXPECT_NE(run->mixingFrom, nullptr);
    SkAnimationState_update(p.state, 0.1f);
    // The second 0.1 s completes the 0.2 s mix, and it is update that lets go of walk, before the
    // next apply.
    EXPECT_EQ(run->mixingFrom, nullptr);
    SkAnimationState_apply(p.state, p.skeleton);
    EXPECT_NEAR(p.Bone("arm")->rotation, runPose, 1e-4);
    EXPECT_EQ(SkAnimationState_getCurrent(p.state, 0), run);
    EXPECT_EQ(run->trackIndex, 0);
    EXPECT_NEAR(run->trackTime, 0.2f, 1e-6);
}

TEST(SkeletonAnimation, EmptyAnimationFadesThePoseOutAndClearTrackEmptiesIt) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    SkAnimationState_setAnimationByName(p.state, 0, "run", true);
    SkAnimationState_apply(p.state, p.skeleton);
    EXPECT_NEAR(p.Bone("arm")->rotation, 30, 1e-4);
    // The empty animation keys nothing, so mixing to it leads back to the setup pose: the arm goes
    // from run's 30 through 60 at half the mix to 90.
    SkTrackEntry* empty = SkAnimationState_setEmptyAnimation(p.state, 0, 0.5f);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->animation, SkAnimation_empty());
    EXPECT_EQ(empty->mixDuration, 0.5f);
    SkAnimationState_update(p.state, 0.25f);
    SkAnimationState_apply(p.state, p.skeleton);
    EXPECT_NEAR(p.Bone("arm")->rotation, 60, 1e-3);
    SkAnimationState_update(p.state, 0.25f);
    SkAnimationState_apply(p.state, p.skeleton);
    EXPECT_EQ(empty->mixingFrom, nullptr);
    EXPECT_NEAR(p.Bone("arm")->rotation, 90, 1e-4);
    EXPECT_NEAR(p.Bone("hand")->scaleX, 2, 1e-4);
    SkAnimationState_clearTrack(p.state, 0);
    // The empty entry stays current after its mix is over; only clearing the track makes this
    // null.
    EXPECT_EQ(SkAnimationState_getCurrent(p.state, 0), nullptr);
    EXPECT_EQ(SkAnimationState_getCurrent(p.state, 7), nullptr);
    EXPECT_EQ(SkAnimationState_getCurrent(p.state, -1), nullptr);
    SkAnimationState_clearTrack(p.state, 9); // out of range: nothing
}

TEST(SkeletonAnimation, UpperTrackPosesOverTheLowerOneAndTimeScalesApply) {
    Posed p;
    ASSERT_NE(p.state, nullptr);
    SkAnimationState_setAnimationByName(p.state, 0, "walk", true);
    SkTrackEntry* upper = SkAnimationState_setAnimationByName(p.state, 2, "run", true);
    // Using track 2 first grows the list to three tracks and leaves track 1 as a gap that reads as
    // null.
    EXPECT_EQ(p.state->tracksCount, 3);
    EXPECT_EQ(SkAnimationState_getCurrent(p.state, 1), nullptr);
    upper->timeScale = 2;
    p.state->timeScale = 0.5f;
    SkAnimationState_update(p.state, 0.2f);
    SkAnimationState_apply(p.state, p.skeleton);
    // Both scales multiply the step: 0.2 * 0.5 * 2 = 0.2 s here, while the lower track, with no
    // scale of its own, gets 0.2 * 0.5 = 0.1 s.
    EXPECT_NEAR(upper->trackTime, 0.2f, 1e-6);
    EXPECT_NEAR(SkAnimationState_getCurrent(p.state, 0)->trackTime, 0.1f, 1e-6);
    // run keys the arm, so it wins; walk's stepped hand translate stays.
    EXPECT_NEAR(p.Bone("arm")->rotation, 30, 1e-4);
    EXPECT_EQ(p.Bone("hand")->x, 20.0f);
    // Run's shear grows by 20 degrees a second, so 0.2 s gives 4, in line with the 5 expected at
    // 0.25 s above.
    EXPECT_NEAR(p.Bone("hand")->shearX, 4, 1e-4);
}

} // namespace

namespace {

// A bare counter replaces the recorder here, since only the number of calls matters.
int g_told = 0;
void CountEvents(SkAnimationState*, SkEventType type, SkTrackEntry*, SkEvent*) {
    if (type == SK_EVENT_EVENT) ++g_told;
}

TEST(SkeletonAnimation, AKeyInATinyLoopIsToldABoundedNumberOfTimesAndAWildRotationStillMixes) {
    // The only key in "tiny" is at 1e-30 s, so its loop is that short and one second holds about
    // 1e30 passes. Telling each would never finish.
    const std::string text = R"({"bones": [{"name": "root"}], "events": {"e": {}},
        "animations": {"tiny": {"events": [{"time": 1e-30, "name": "e"}]},
                       "turn": {"bones": {"root": {"rotate": [{"value": 45}]}}}}})";
    SkSkeletonJson* json = SkSkeletonJson_create(nullptr);
    SkSkeletonData* data = SkSkeletonJson_readSkeletonData(json, text.data(), static_cast<int32_t>(text.size()));
    ASSERT_NE(data, nullptr) << json->error;
    SkSkeleton* skeleton = SkSkeleton_create(data);
    SkAnimationStateData* stateData = SkAnimationStateData_create(data);
    SkAnimationState* state = SkAnimationState_create(stateData);
    state->listener = CountEvents;
    g_told = 0;
    SkAnimationState_setAnimationByName(state, 0, "tiny", true);
    SkAnimationState_update(state, 1);
    SkAnimationState_apply(state, skeleton);
    // The number of tellings from a single update and apply stops at 64, however many loops went
    // by.
    EXPECT_EQ(g_told, 64);
    // A rotation set from outside to something no key could hold mixes without misbehaving.
    SkAnimationState_setAnimationByName(state, 1, "turn", true);
    // Close to the largest float: doubling it gives infinity, and infinity minus infinity is NaN,
    // which the check below would catch.
    skeleton->bones[0]->rotation = 3e38f;
    SkAnimationState_apply(state, skeleton);
    EXPECT_FALSE(std::isnan(skeleton->bones[0]->rotation));
    SkAnimationState_dispose(state);
    SkAnimationStateData_dispose(stateData);
    SkSkeleton_dispose(skeleton);
    // Goes after the skeleton, state and state data, which were all created from it directly or
    // through one another.
    SkSkeletonData_dispose(data);
    SkSkeletonJson_dispose(json);
}

} // namespace
