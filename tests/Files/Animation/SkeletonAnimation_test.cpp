// Instances' skeletons: tracks and mixing, posing from frames (forwards, wrapping, backwards), the
// events that reach Other 59 through event_data, copies, skins, custom attachments, bones and slots.
// The sprite plays at 100 frames a second, so a one-second animation is 100 frames.
#include "Files/Animation/SkeletonAnimation.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Instance/CollectorFixture.h"
#include "Files/Animation/SkeletonSkin.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Sprite/SkeletonText.h"
#include "Files/Code/CCode.h"
#include "Files/Value/Error.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Timing.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"

namespace skeleton_animation_test {

namespace {

// The numbers here feed expectations throughout the tests. walk comes first, so it is the default
// animation. Its first step key overrides only the int (7 instead of 3) and takes 1.5 and "left"
// from the event's definition. run has a timeline but no event keys, and still has no timelines at
// all. helmet exists in knight alone, while default and red both have a head.
const char* const kJson = R"({
"bones":[{"name":"root"},{"name":"arm","parent":"root","length":5,"x":10,"y":2,"rotation":30,"scaleX":2,"scaleY":0.5}],
"slots":[{"name":"body","bone":"arm","attachment":"body"},{"name":"head","bone":"root","attachment":"head"},
         {"name":"tint","bone":"root","color":"ff000080"}],
"skins":[{"name":"default","attachments":{"body":{"body":{"width":2,"height":2}},"head":{"head":{"width":2,"height":2}}}},
         {"name":"red","attachments":{"head":{"head":{"width":2,"height":2}}}},
         {"name":"knight","attachments":{"head":{"helmet":{"width":2,"height":2}}}}],
"events":{"step":{"int":3,"float":1.5,"string":"left"},"hop":{}},
"animations":{
 "walk":{"bones":{"arm":{"rotate":[{"value":0},{"time":1,"value":90}]}},
         "events":[{"time":0.5,"name":"step","int":7},{"time":0.75,"name":"hop"},{"time":0.9,"name":"step"}]},
 "run":{"bones":{"arm":{"rotate":[{"value":0},{"time":1,"value":-90}]}}},
 "still":{}
}})";
// The region names must match the attachment names in the JSON, since the skins' attachments find
// their image by name.
const char* const kAtlas =
    "p.png\nsize: 4, 4\nbody\n\tbounds: 0, 0, 2, 2\nhead\n\tbounds: 2, 0, 2, 2\nhelmet\n\tbounds: 0, 2, 2, 2\n";

// Skeleton data read as the game data's block reads it (one page without an entry: no files).
SkeletonSpriteData* MakeData() {
    // Mutable copies, because the scrambling works in place on the buffer and the constants must
    // stay as they are for the next call.
    std::string json = kJson, atlas = kAtlas;
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
    // The loader takes both texts as one block, the JSON first and the atlas directly behind it,
    // and tells them apart by the two sizes passed along.
    const std::string texts = json + atlas;
    const uint32_t page[3] = {4, 4, 0};
    auto* d = new SkeletonSpriteData();
    CSprite noFrames;
    // The text block, the page record and the frameless sprite are all locals, so whatever the
    // data needs from them later has to be copied during this call.
    SkeletonSprite_LoadFromRecordPages(d, reinterpret_cast<const uint8_t*>(texts.data()), uint32_t(json.size()),
                                       uint32_t(atlas.size()), 1, reinterpret_cast<const uint8_t*>(page), &noFrames);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a pointer.
    EXPECT_TRUE(SkeletonSprite_IsValid(d)) << g_SkeletonLastError;
    return d;
}

// Returns the index rather than the pointer, and the tests look the sprite up again with
// Sprite_Get. The skeleton data is handed to the sprite here, and no test that uses this helper
// deletes it itself.
int32_t AddSkeletonSprite() {
    const int32_t index = Sprite_AddEmpty();
    CSprite* s = Sprite_Get(index);
    s->m_kind = SPRITE_KIND_SKELETON;
    s->m_frameCount = SPRITE_SKELETON_FRAMES;
    // This rate turns frames into seconds when posing: frame 60 is 0.6 s, which lies past walk's
    // key at 0.5 s and before the one at 0.75 s.
    s->m_playbackSpeed = 100.0f;
    s->m_playbackSpeedType = PLAYBACK_SPEED_PER_SECOND;
    s->m_pSkeleton = MakeData();
    return index;
}

// What the Other 59 body saw.
struct Seen {
    // The values are copied out while the event runs, because the map is gone once it returns. The
    // index is kept so that a test can check exactly that.
    int32_t map;
    std::string name, string;
    double track, integer, floatValue;
    const CInstance* self;
};
// The event bodies are plain functions without captures, so what they record and how they behave
// goes through globals. SetUp resets them before each test.
std::vector<Seen> g_seen;
int32_t g_updates = 0;
bool g_replaceEventData = false; // the body destroys event_data and makes a map of its own
bool g_raiseInEvent = false;      // the body raises a script error
// Index of the map that the body made itself, or -1 for none. TearDown destroys it when a test
// leaves one behind.
int32_t g_scriptMap = -1;

// Records first and misbehaves afterwards, so g_seen has an entry even when the body then raises
// an error or destroys the map.
void OnAnimationEvent(CInstance* self, CInstance*) {
    const int32_t m = g_EventDataMap;
    g_seen.push_back({m, DsMapText(m, "name"), DsMapText(m, "string"), DsMapReal(m, "track"),
                      DsMapReal(m, "integer"), DsMapReal(m, "float"), self});
    if (g_raiseInEvent) QxError("event failed");
    if (g_replaceEventData) {
        // Destroying before creating frees the slot, so that the new map can get the same index as
        // the event's own map.
        DsMap_Destroy(m);
        g_scriptMap = DsMap_CreateFromPairs(1, "mine", 1.0, nullptr);
    }
}
void OnAnimationUpdate(CInstance*, CInstance*) {
    ++g_updates;
}
// Goes through void (*)() as a neutral function type, which avoids the compiler warning about
// casting between unlike function types.
ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

// Gives each test one instance with a skeleton sprite and both animation events attached. m_a is
// the skeleton state that belongs to m_self, so it is released through the instance and must not
// be used after TearDown.
class SkeletonAnimationTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_seen.clear();
        g_updates = 0;
        g_replaceEventData = false;
        g_raiseInEvent = false;
        g_scriptMap = -1;
        // The table is a member of the fixture and is registered by pointer with its length, so
        // TearDown unregisters it before the fixture goes. The first argument of each CCode below
        // is the row it runs: 0 for Other 59, 1 for Other 58.
        Code_SetCompiledFunctions(m_table, 2);
        m_events[0] = new CCode(0, 0);
        m_events[1] = new CCode(1, 0);
        m_object = m_world.AddObject(0, "obj_skel");
        m_object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_ANIMATION_EVENT, m_events[0]);
        m_object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_ANIMATION_UPDATE, m_events[1]);
        m_self = m_world.AddInstance(m_object, 100001, INSTANCE_FLAG_CREATED);
        // Deliberately unlike the sprite's rate of 100, so that a result shows which rate was
        // used: half a second is 15 frames at game speed but 50 at the sprite's.
        GameSpeed_SetFPS(30.0);
        m_sprite = AddSkeletonSprite();
        // The sprite has to be set before GetSkeleton, which needs it to give the instance a
        // skeleton state.
        m_self->m_spriteIndex = m_sprite;
        m_a = m_self->GetSkeleton();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_a
        // without checking it.
        ASSERT_NE(m_a, nullptr);
    }
    void TearDown() override {
        if (g_scriptMap >= 0) DsMap_Destroy(g_scriptMap);
        // One test leaves this pointing at an instance of m_world, which goes away with the
        // fixture.
        g_SkeletonCurrentInstance = nullptr;
        GameSpeed_SetFPS(0.0);
        // The state refers to the skeleton data of the sprite, so it goes before the sprites do.
        // The pointer is cleared because the instance lives on until m_world is destroyed.
        Skeleton_Free(m_self->m_pSkeleton);
        m_self->m_pSkeleton = nullptr;
        Sprite_FreeAll();
        delete m_events[0];
        delete m_events[1];
        Code_SetCompiledFunctions(nullptr, 0);
        ErrorStateFixture::TearDown();
    }
    const CSprite* Sprite() const { return Sprite_Get(m_sprite); }
    // Poses once at frame 0 at the origin, so that only what a test changes counts as a change.
    void Settle() { SkeletonAnimation_ApplyPose(m_a, nullptr, Sprite(), 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f); }
    // Passes no instance, so neither animation event runs, and keeps position, scale and angle as
    // Settle left them. The result then depends on the frame alone.
    bool Pose(float frame) {
        return SkeletonAnimation_ApplyPose(m_a, nullptr, Sprite(), frame, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    // The current entry is null for a track without an animation, so tests call this only for
    // tracks they know are playing.
    SkTrackEntry* Entry(int32_t track) const { return SkAnimationState_getCurrent(m_a->state, track); }

    // The order matters: the rows are addressed by the indices given to the CCode objects in
    // SetUp.
    const CompiledFunctionRecord m_table[2] = {{"mvl_Object_obj_skel_Other_59", Body(OnAnimationEvent), nullptr},
                                               {"mvl_Object_obj_skel_Other_58", Body(OnAnimationUpdate), nullptr}};
    InstanceWorld m_world;
    CCode* m_events[2] = {};
    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
    int32_t m_sprite = -1;
    SkeletonAnimation* m_a = nullptr;
};

// Also covers tracks that play nothing: an empty track and a negative one give an empty name, and
// an empty one gives a duration of 0. The 100 frames are one second at the sprite's 100 frames a
// second.
TEST_F(SkeletonAnimationTest, ANewStatePlaysTheFirstAnimationInTheDefaultSkin) {
    EXPECT_EQ(SkeletonAnimation_GetTrackAnimationName(m_a, 0), "walk");
    EXPECT_EQ(SkeletonAnimation_GetSkinName(m_a), "default");
    EXPECT_TRUE(SkeletonAnimation_IsTrackLooping(m_a, 0));
    EXPECT_FLOAT_EQ(SkeletonAnimation_GetDurationFrames(m_a, Sprite(), 0), 100.0f);
    EXPECT_FLOAT_EQ(Skeleton_DurationFrames(m_a), 100.0f);
    // The instance sees the animation's frames as its images.
    EXPECT_FLOAT_EQ(m_self->GetImageNumber(), 100.0f);
    EXPECT_EQ(SkeletonAnimation_GetTrackAnimationName(m_a, 1), "");
    EXPECT_EQ(SkeletonAnimation_GetTrackAnimationName(m_a, -1), "");
    EXPECT_FLOAT_EQ(SkeletonAnimation_GetDurationFrames(m_a, Sprite(), 3), 0.0f);
}

TEST_F(SkeletonAnimationTest, SettingAnAnimationWithoutAMixRestartsTheFrameAndWithAMixKeepsIt) {
    Settle();
    // Frame and dirty are set by hand to values that a restart would change, so that both a
    // restart and its absence are visible.
    m_a->frame = 40.0f;
    m_a->dirty = false;
    // The result tells whether a mix applies. Without one the frame goes from 40 to 0 and the
    // state is marked dirty for the next pose.
    EXPECT_FALSE(SkeletonAnimation_SetAnimation(m_a, "run", true, m_self));
    EXPECT_EQ(m_a->frame, 0.0f);
    EXPECT_TRUE(m_a->dirty);
    EXPECT_EQ(m_a->currentAnimation, SkSkeletonData_findAnimation(m_a->data, "run"));
    // A mix has a direction. run is playing now, so the pair that counts for the next change is
    // run to walk.
    EXPECT_FLOAT_EQ(SkeletonAnimation_SetMix(m_a, "run", "walk", 0.3f), 0.3f);
    m_a->frame = 40.0f;
    m_a->dirty = false;
    EXPECT_TRUE(SkeletonAnimation_SetAnimation(m_a, "walk", true, m_self));
    EXPECT_EQ(m_a->frame, 40.0f);
    EXPECT_FALSE(m_a->dirty);
    EXPECT_FLOAT_EQ(Entry(0)->mixDuration, 0.3f);
    // Unknown names and other tracks give false; track 0 without a name takes the first animation.
    EXPECT_FALSE(SkeletonAnimation_SetAnimation(m_a, "fly", true, m_self));
    EXPECT_FALSE(SkeletonAnimation_SetTrackAnimation(m_a, "run", 1, false, m_self));
    EXPECT_EQ(SkeletonAnimation_GetTrackAnimationName(m_a, 1), "run");
    // A null instance is accepted too; the instance matters only for the paused case tested below.
    EXPECT_FALSE(SkeletonAnimation_SetTrackAnimation(m_a, nullptr, 0, true, nullptr));
    EXPECT_EQ(SkeletonAnimation_GetTrackAnimationName(m_a, 0), "walk");
}

// Track 1 serves as the probe. Setting an animation replaces the entry on track 0, whose time then
// starts afresh, while the entry on track 1 stays and shows how far the whole state was advanced.
TEST_F(SkeletonAnimationTest, APausedInstanceAdvancesTheStateAThousandthOfASecondOnAZeroMix) {
    for (const float speed : {0.0f, 1.0f}) {
        SCOPED_TRACE(speed);
        SkeletonAnimation_SetTrackAnimation(m_a, "still", 1, true, nullptr);
        const float before = Entry(1)->trackTime;
        m_self->m_imageSpeed = speed;
        SkeletonAnimation_SetAnimation(m_a, "run", true, m_self);
        EXPECT_FLOAT_EQ(Entry(1)->trackTime - before, speed == 0.0f ? 0.001f : 0.0f);
        // Puts walk back for the next round. Without an instance there is no image speed to look
        // at.
        SkeletonAnimation_SetAnimation(m_a, "walk", true, nullptr);
    }
}

TEST_F(SkeletonAnimationTest, PosingStepsForwardsWrapsAndPlaysBackwards) {
    // A one-shot animation on track 1 beside the looping one on track 0.
    SkeletonAnimation_SetTrackAnimation(m_a, "run", 1, false, nullptr);
    // stored and direction are the state before the pose, and frame is the one asked for. The time
    // changes are listed per track because a looping and a one-shot track differ when time would
    // fall below zero.
    struct Case {
        const char* what;
        float stored;
        int32_t direction;
        float frame;
        float storedAfter;
        int32_t directionAfter;
        float dt0, dt1;         // each track's time change in seconds
        float start0, start1; // the tracks' times before
    };
    // Duration 100, so 105 is stored as 5. After a forward step, 5 to -5 is read as going on to
    // 95: 90 frames, 0.9 s. Otherwise it is 0.1 s backwards: from 0.05 s the looping track wraps
    // to 0.95 s (a change of 0.9) and the one-shot stops at 0 (a change of -0.05). The new
    // direction is the sign of the raw step, or 0 for the step of 50, so a second backwards step
    // in a row plays backwards.
    const Case cases[] = {
        {"forwards past the end", 95, 1, 105, 5, 1, 0.1f, 0.1f, 0.5f, 0.5f},
        {"a wrap backwards read as forwards", 5, 1, -5, 95, -1, 0.9f, 0.9f, 0.5f, 0.5f},
        {"backwards from a jump: a looping track wraps, a one-shot one stops", 5, 0, -5, 95, -1, 0.9f, -0.05f,
         0.05f, 0.05f},
        {"backwards after a backward step", 5, -1, -5, 95, -1, 0.9f, -0.05f, 0.05f, 0.05f},
        {"plain backwards", 50, 0, 40, 40, -1, -0.1f, -0.1f, 0.5f, 0.5f},
        {"backwards after a forward step is a wrap forwards", 50, 1, 40, 40, -1, 0.9f, 0.9f, 0.5f, 0.5f},
        {"half the duration is a jump", 10, 1, 60, 60, 0, 0.5f, 0.5f, 0.2f, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Brings the skeleton back to the origin first, then the state is overwritten, so that
        // each case starts from its own values and not from the previous one.
        Settle();
        m_a->frame = c.stored;
        m_a->direction = c.direction;
        m_a->dirty = false;
        // Track times are set apart from the stored frame: posing moves them by a difference and
        // does not derive them from the frame.
        Entry(0)->trackTime = c.start0;
        Entry(1)->trackTime = c.start1;
        EXPECT_TRUE(Pose(c.frame));
        EXPECT_NEAR(Entry(0)->trackTime - c.start0, c.dt0, 1e-4);
        EXPECT_NEAR(Entry(1)->trackTime - c.start1, c.dt1, 1e-4);
        EXPECT_FLOAT_EQ(m_a->frame, c.storedAfter);
        EXPECT_EQ(m_a->direction, c.directionAfter);
        EXPECT_FALSE(m_a->dirty);
        // The same pose again (at the stored frame) changes nothing.
        const float time = Entry(0)->trackTime;
        // A false result means that nothing was changed, and the track time must be exactly the
        // same, not merely close.
        EXPECT_FALSE(Pose(m_a->frame));
        EXPECT_EQ(Entry(0)->trackTime, time);
    }
}

// The result of ApplyPose tells whether anything differed from the last pose. A changed angle
// counts as a difference and is stored, yet the root bone's world position stays where it was,
// because the angle is not applied to the bones.
TEST_F(SkeletonAnimationTest, PosingTakesPositionScaleAndAngleAndTurnsOnlyTheBounds) {
    Settle();
    EXPECT_TRUE(SkeletonAnimation_ApplyPose(m_a, nullptr, Sprite(), 0.0f, 30.0f, 40.0f, 2.0f, 3.0f, 0.0f));
    EXPECT_EQ(m_a->skeleton->x, 30.0f);
    EXPECT_EQ(m_a->skeleton->scaleY, 3.0f);
    const float worldX = m_a->skeleton->root->worldX;
    EXPECT_TRUE(SkeletonAnimation_ApplyPose(m_a, nullptr, Sprite(), 0.0f, 30.0f, 40.0f, 2.0f, 3.0f, 90.0f));
    EXPECT_EQ(m_a->skeleton->root->worldX, worldX);
    EXPECT_EQ(m_a->angle, 90.0f);
    // A NaN angle always differs.
    EXPECT_TRUE(SkeletonAnimation_ApplyPose(m_a, nullptr, Sprite(), 0.0f, 30.0f, 40.0f, 2.0f, 3.0f, NAN));
    // The same NaN twice still counts as a change, since NaN compares unequal even to itself.
    EXPECT_TRUE(SkeletonAnimation_ApplyPose(m_a, nullptr, Sprite(), 0.0f, 30.0f, 40.0f, 2.0f, 3.0f, NAN));
    // With an instance the Animation Update event runs even when nothing changed.
    EXPECT_TRUE(SkeletonAnimation_ApplyPose(m_a, m_self, nullptr, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f));
    // Nothing differs from the call before, hence false, but the update event has run for both
    // calls that passed an instance.
    EXPECT_FALSE(SkeletonAnimation_ApplyPose(m_a, m_self, nullptr, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f));
    EXPECT_EQ(g_updates, 2);
}

// Moving the image index to 60 takes the track to 0.6 s, past the step key at 0.5 s and no other,
// so exactly one event is expected.
TEST_F(SkeletonAnimationTest, AnEventKeyRunsOther59WithEventDataThenTheMapGoes) {
    // A known value beforehand, so that the check further down proves the old value was put back.
    g_EventDataMap = -1;
    m_self->m_imageIndex = 60.0f;
    SkeletonAnimation_SyncFromInstance(m_a, m_self);
    ASSERT_EQ(g_seen.size(), 1u);
    const Seen& s = g_seen[0];
    EXPECT_EQ(s.self, m_self);
    EXPECT_EQ(s.name, "step");
    EXPECT_EQ(s.track, 0.0);
    // The key's own 7 wins over the 3 in the event's definition, while the float and the string
    // come from the definition because the key has none.
    EXPECT_EQ(s.integer, 7.0);
    EXPECT_EQ(s.floatValue, 1.5);
    EXPECT_EQ(s.string, "left");
    EXPECT_GE(s.map, 0);
    // The index was valid during the event, and looking it up now finds nothing: the map was
    // destroyed after the body returned.
    EXPECT_EQ(DsMap_Get(s.map), nullptr);
    EXPECT_EQ(g_EventDataMap, -1);
    EXPECT_EQ(g_SkeletonCurrentInstance, nullptr);
    // A key with no values of its own or of its data: zeros and the empty text.
    m_self->m_imageIndex = 80.0f;
    SkeletonAnimation_SyncFromInstance(m_a, m_self);
    // From 0.6 s to 0.8 s passes hop at 0.75 s but not the second step at 0.9 s, so one more event
    // is added.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].name, "hop");
    EXPECT_EQ(g_seen[1].string, "");
    EXPECT_EQ(g_seen[1].integer, 0.0);
}

TEST_F(SkeletonAnimationTest, WithoutACurrentInstanceNoEventRunsAndEventDataStays) {
    // Stands for a map that something else has put in event_data. Posing past an event key without
    // an instance must neither replace nor destroy it.
    const int32_t untouched = DsMap_CreateFromPairs(0);
    g_EventDataMap = untouched;
    Settle();
    Pose(60.0f);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(g_EventDataMap, untouched);
    EXPECT_NE(DsMap_Get(untouched), nullptr);
    // Cleared before the map is destroyed, so that the global does not keep the index of a dead
    // map.
    g_EventDataMap = -1;
    DsMap_Destroy(untouched);
}

// The index alone cannot tell the event's map from the script's, because both have the same one.
// The cleanup after the event has to notice that the slot now holds another map.
TEST_F(SkeletonAnimationTest, AMapTheScriptMadeInTheEventDataSlotSurvivesTheEvent) {
    g_replaceEventData = true;
    m_self->m_imageIndex = 60.0f;
    SkeletonAnimation_SyncFromInstance(m_a, m_self);
    ASSERT_EQ(g_seen.size(), 1u);
    // A precondition of the test: if the new map had landed in another slot, its survival would
    // prove nothing.
    ASSERT_EQ(g_scriptMap, g_seen[0].map) << "the script's map took the event map's slot";
    EXPECT_NE(DsMap_Get(g_scriptMap), nullptr);
    EXPECT_EQ(DsMapReal(g_scriptMap, "mine"), 1.0);
}

TEST_F(SkeletonAnimationTest, AnErrorInTheEventUnwindsWithTheMapGoneAndTheGlobalsBack) {
    LoadedGame(true);
    g_raiseInEvent = true;
    // A second instance acts as the one already current, so the test can tell restoring the
    // previous value from simply setting null.
    CInstance* outer = m_world.AddInstance(m_object, 100002, INSTANCE_FLAG_CREATED);
    g_SkeletonCurrentInstance = outer;
    g_EventDataMap = -1;
    m_self->m_imageIndex = 60.0f;
    const std::optional<std::string> error = CaptureScriptError([&] { SkeletonAnimation_SyncFromInstance(m_a, m_self); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("event failed"), std::string::npos) << *error;
    // The body records before it raises, so the entry is there and shows that the event ran for
    // m_self and not for the outer instance.
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].self, m_self);
    EXPECT_EQ(DsMap_Get(g_seen[0].map), nullptr);
    EXPECT_EQ(g_EventDataMap, -1);
    EXPECT_EQ(g_SkeletonCurrentInstance, outer);
}

// Game speed is used here, not the sprite's rate: at 30 frames a second the step keys at 0.5 s and
// 0.9 s give 15 and 27. The hop key is left out because its name differs.
TEST_F(SkeletonAnimationTest, EventFramesAreKeyTimesAtGameSpeedOrAWarning) {
    EXPECT_EQ(SkeletonAnimation_GetEventFrames(m_a, "walk", "step"), (std::vector<float>{15.0f, 27.0f}));
    const struct {
        const char* animation;
        const char* event;
        const char* warning;
    } cases[] = {
        {"fly", "step", "WARNING: Could not find animation \"fly\"\n"},
        {"still", "step", "WARNING: Animation \"still\" has no timelines\n"},
        {"run", "step", "WARNING: Could not find any events in animation \"run\"\n"},
        {"walk", "jump", "WARNING: Could not find event with name \"jump\" in animation \"walk\"\n"},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, so that the text compared holds that case's warning alone.
        RecordingSlot console(g_MainConsole);
        EXPECT_TRUE(SkeletonAnimation_GetEventFrames(m_a, c.animation, c.event).empty());
        EXPECT_EQ(console.Text(), c.warning);
    }
    // Walk's one second is 30 frames at game speed, while the duration is given in seconds.
    EXPECT_FLOAT_EQ(SkeletonAnimation_GetAnimationFrames(m_a, "walk"), 30.0f);
    EXPECT_FLOAT_EQ(SkeletonAnimation_GetAnimationDuration(m_a, "run"), 1.0f);
}

TEST_F(SkeletonAnimationTest, TrackFramesAndFinishing) {
    // 45 frames at 30 a second are 1.5 s. The animation lasts 1 s, so the time wraps to 0.5 s,
    // which reads back as frame 15.
    SkeletonAnimation_SetTrackFrame(m_a, 0, 45.0f);
    EXPECT_FLOAT_EQ(Entry(0)->trackTime, 1.5f - 1.0f);
    EXPECT_FLOAT_EQ(SkeletonAnimation_GetTrackFrame(m_a, 0), 15.0f);
    EXPECT_TRUE(m_a->dirty);
    SkeletonAnimation_SetTrackAnimation(m_a, "run", 2, false, nullptr);
    EXPECT_FALSE(SkeletonAnimation_IsTrackFinished(m_a, 2));
    // Exactly at the end already counts as finished for a one-shot animation. The looping one on
    // track 0 is not finished.
    Entry(2)->trackTime = 1.0f;
    EXPECT_TRUE(SkeletonAnimation_IsTrackFinished(m_a, 2));
    EXPECT_FALSE(SkeletonAnimation_IsTrackFinished(m_a, 0));
    SkeletonAnimation_ClearTrack(m_a, 2, false, 0.0f);
    EXPECT_EQ(SkeletonAnimation_GetTrackAnimationName(m_a, 2), "");
    // No animation was set on this track; clearing it must simply do nothing.
    SkeletonAnimation_ClearTrack(m_a, 9, true, 0.0f);
}

// Gives the source something of every kind that a copy has to carry over, then checks which parts
// are shared and which are duplicated.
TEST_F(SkeletonAnimationTest, ACopyKeepsTracksSkinAttachmentsMixesAndPose) {
    // The copy is posed without its sprite, at the game speed: the same rate as the sprite's here.
    GameSpeed_SetFPS(100.0);
    CSkeletonSkin* skin = SkeletonAnimation_CreateSkin(m_a, "mine", {"knight"});
    SkeletonAnimation_SetSkinObject(m_a, skin);
    SkeletonAnimation_SetTrackAnimation(m_a, "run", 1, true, nullptr);
    SkeletonAnimation_SetMix(m_a, "walk", "run", 0.25f);
    const float colour[4] = {1, 1, 1, 1};
    SkeletonAnimation_CreateCustomAttachment(m_a, "patch", "page", 3, 2, 2, 0, 0, 0.5f, 0.5f, 1, 2, 1, 1, 0, colour,
                                             false);
    // Puts the custom attachment in a slot, so that the copy must also redirect the slot to its
    // own duplicate.
    SkeletonAnimation_SetAttachment(m_a, "head", "patch", true);
    SkeletonAnimation_ApplyPose(m_a, nullptr, Sprite(), 30.0f, 5.0f, 6.0f, 1.0f, 1.0f, 20.0f);
    SkeletonAnimation copy;
    SkeletonAnimation_CopyFrom(&copy, m_a);
    EXPECT_EQ(SkeletonAnimation_GetTrackAnimationName(&copy, 0), "walk");
    EXPECT_EQ(SkeletonAnimation_GetTrackAnimationName(&copy, 1), "run");
    EXPECT_EQ(copy.heldSkin, skin);
    // The skin object is shared rather than duplicated, and each of the two states counts as one
    // holder.
    EXPECT_EQ(skin->m_holdCount, 2);
    EXPECT_EQ(SkeletonAnimation_GetSkinName(&copy), "mine");
    ASSERT_EQ(copy.customCount, 1);
    // Custom attachments are duplicated, so freeing or replacing one in either state leaves the
    // other's alone.
    EXPECT_NE(copy.customAttachments[0], m_a->customAttachments[0]);
    EXPECT_EQ(SkeletonSprite_GetAtlasPageTexture(nullptr, 0), -1);
    EXPECT_EQ(SkeletonPage_TextureIndex(copy.customAtlases[0]->pages), 3);
    EXPECT_EQ(SkeletonAnimation_GetSlotAttachment(&copy, "head"), "patch");
    // The slot must point at the copy's own attachment. If it still pointed at the source's, it
    // would dangle once the source destroyed its attachment.
    EXPECT_EQ(&copy.customAttachments[0]->super, SkSkeleton_findSlot(copy.skeleton, "head")->attachment);
    const SkAnimation* walk = SkSkeletonData_findAnimation(m_a->data, "walk");
    const SkAnimation* run = SkSkeletonData_findAnimation(m_a->data, "run");
    EXPECT_FLOAT_EQ(SkAnimationStateData_getMix(copy.stateData, walk, run), 0.25f);
    EXPECT_EQ(copy.frame, 30.0f);
    EXPECT_EQ(copy.skeleton->x, 5.0f);
    EXPECT_EQ(copy.angle, 20.0f);
    // The copy starts without a previous direction, so a backwards step from here would not be
    // read as a wrap.
    EXPECT_EQ(copy.direction, 0);
    EXPECT_FALSE(copy.dirty);
    // The copy is a local, so this releases what it holds and not the struct itself. Its hold on
    // the skin goes with it, leaving the source's.
    SkeletonAnimation_Free(&copy);
    EXPECT_EQ(skin->m_holdCount, 1);
}

TEST_F(SkeletonAnimationTest, SkinsByNameByObjectAndMadeFromOthers) {
    SkeletonAnimation_SetSkinByName(m_a, "knight");
    EXPECT_EQ(SkeletonAnimation_GetSkinName(m_a), "knight");
    // Setting the skin by name sets the setup pose: the head slot's setup "head" is not in knight's.
    EXPECT_EQ(SkeletonAnimation_GetSlotAttachment(m_a, "head"), "head");
    // Changes something the skin does not contain, so the next call can show that the setup pose
    // is set again: the alpha returns to the setup colour's 0x80, which is 128/255.
    SkeletonAnimation_SetSlotAlpha(m_a, "tint", 0.25f);
    SkeletonAnimation_SetSkinByName(m_a, nullptr);
    EXPECT_EQ(SkeletonAnimation_GetSkinName(m_a), "default");
    EXPECT_FLOAT_EQ(SkeletonAnimation_GetSlotAlpha(m_a, "tint"), 128.0f / 255.0f);
    RecordingSlot console(g_MainConsole);
    // An unknown name is reported and skipped, and the skin is still made from the others.
    CSkeletonSkin* skin = SkeletonAnimation_CreateSkin(m_a, "mix", {"red", "ghost", "knight"});
    EXPECT_EQ(console.Text(), "Skin ghost not found in skeleton\n");
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->m_objectKind, OBJECT_KIND_SKELETON_SKIN);
    // Creating a skin does not hold it; only setting it on a state does.
    EXPECT_EQ(skin->m_holdCount, 0);
    const int32_t head = SkSkeletonData_findSlotIndex(m_a->data, "head");
    EXPECT_NE(SkSkin_getAttachment(skin->m_pSkin, head, "helmet"), nullptr);
    SkeletonAnimation_SetSkinObject(m_a, skin);
    EXPECT_EQ(skin->m_holdCount, 1);
    // Setting the skin that is already held must not count twice, or a single release would leave
    // it held for good.
    SkeletonAnimation_SetSkinObject(m_a, skin);
    EXPECT_EQ(skin->m_holdCount, 1);
    // Setting a skin by name drops the hold on the object, so the test has to free the skin itself
    // at the end.
    SkeletonAnimation_SetSkinByName(m_a, "red");
    EXPECT_EQ(skin->m_holdCount, 0);
    EXPECT_EQ(m_a->heldSkin, nullptr);
    skin->Free(false);
}

TEST_F(SkeletonAnimationTest, AttachmentsComeFromTheSkinOtherSkinsAndCustomOnes) {
    // The names are gathered over all skins, and head is listed once although both default and red
    // have it.
    const std::vector<std::string> names = SkeletonSprite_GetSlotAttachmentNames(
        static_cast<SkeletonSpriteData*>(Sprite_Get(m_sprite)->m_pSkeleton), "head");
    EXPECT_EQ(names, (std::vector<std::string>{"head", "helmet"}));
    SkeletonAnimation_SetAttachment(m_a, "head", "helmet", false); // from another skin
    EXPECT_EQ(SkeletonAnimation_GetSlotAttachment(m_a, "head"), "helmet");
    SkeletonAnimation_SetAttachment(m_a, "head", nullptr, false);
    EXPECT_EQ(SkeletonAnimation_GetSlotAttachment(m_a, "head"), "");
    SkeletonAnimation_SetAttachment(m_a, "head", "helmet", true); // custom only: none of that name
    EXPECT_EQ(SkeletonAnimation_GetSlotAttachment(m_a, "head"), "");
    // Without the custom restriction the search covers all skins, but it stays within the slot:
    // helmet belongs to head and is not found for body.
    EXPECT_STREQ(SkeletonAnimation_FindAttachment(m_a, "head", "helmet", false), "helmet");
    EXPECT_EQ(SkeletonAnimation_FindAttachment(m_a, "body", "helmet", false), nullptr);
    EXPECT_EQ(SkeletonAnimation_FindAttachment(m_a, "head", "helmet", true), nullptr);
    RecordingSlot console(g_MainConsole);
    SkSkin* skin = m_a->skeleton->skin;
    // The skin is taken away directly to reach the case without one, and put back right after so
    // that the state is whole for TearDown.
    m_a->skeleton->skin = nullptr;
    SkeletonAnimation_SetAttachment(m_a, "head", "head", false);
    m_a->skeleton->skin = skin;
    // A null state is reported on the console, with its own message, rather than dereferenced.
    SkeletonAnimation_SetAttachment(nullptr, "head", "head", false);
    EXPECT_EQ(console.Text(),
              "Skeleton instance has no skin set so cannot set attachment \"head\" on slot \"head\"\n"
              "Skeleton instance invalid - attempting to set attachment \"head\" on slot \"head\"\n");
}

TEST_F(SkeletonAnimationTest, ASecondCustomAttachmentOfANameIsAnErrorUnlessItReplaces) {
    const float white[4] = {1, 1, 1, 1};
    SkeletonAnimation_CreateCustomAttachment(m_a, "patch", "page", 2, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, false);
    SkeletonAnimation_SetAttachment(m_a, "head", "patch", true);
    // Used in two slots, because replacing the attachment has to update every slot that shows it.
    SkeletonAnimation_SetAttachment(m_a, "body", "patch", true);
    // Kept for comparing addresses only. Once the attachment is replaced this pointer must not be
    // read. That the new address differs relies on the new attachment being allocated while the
    // old one still exists.
    const SkAttachment* old = SkSkeleton_findSlot(m_a->skeleton, "head")->attachment;
    const std::optional<std::string> error = CaptureScriptError([&] {
        SkeletonAnimation_CreateCustomAttachment(m_a, "patch", "page", 2, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, white,
                                                 false);
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Custom attachment with name 'patch' already exists"), std::string::npos) << *error;
    // The refused call leaves the existing attachment as it was and adds nothing.
    EXPECT_EQ(m_a->customCount, 1);
    const float red[4] = {1, 0, 0, 1};
    SkeletonAnimation_CreateCustomAttachment(m_a, "patch", "page", 5, 4, 4, 0, 0, 1, 1, 3, 0, 1, 1, 0, red, true);
    ASSERT_EQ(m_a->customCount, 1);
    const SkAttachment* now = SkSkeleton_findSlot(m_a->skeleton, "head")->attachment;
    EXPECT_NE(now, old);
    EXPECT_EQ(now, &m_a->customAttachments[0]->super);
    EXPECT_EQ(SkSkeleton_findSlot(m_a->skeleton, "body")->attachment, now);
    EXPECT_EQ(m_a->customAttachments[0]->colour.g, 0.0f);
    EXPECT_EQ(SkeletonPage_TextureIndex(m_a->customAtlases[0]->pages), 5);
    // Borrowed marks a texture that the page uses without owning it, so destroying the attachment
    // must leave the texture in place.
    EXPECT_TRUE(static_cast<const SkeletonPageTexture*>(m_a->customAtlases[0]->pages->rendererObject)->borrowed);
    // Destroying also empties the slots that showed the attachment. The result tells whether the
    // name was found, so a second call gives false.
    EXPECT_TRUE(SkeletonAnimation_DestroyCustomAttachment(m_a, "patch"));
    EXPECT_FALSE(SkeletonAnimation_DestroyCustomAttachment(m_a, "patch"));
    EXPECT_EQ(SkSkeleton_findSlot(m_a->skeleton, "head")->attachment, nullptr);
    EXPECT_EQ(m_a->customCount, 0);
}

TEST_F(SkeletonAnimationTest, AttachmentsFromSpritesWarnWhenCroppedAndRefuseSpritesWithoutFrames) {
    // Entries: x y w h xoffset yoffset cropw croph origw origh texture.
    const int16_t whole[11] = {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 2};
    // Three of the four original columns are kept, starting at offset 1, which is what makes it
    // count as cropped.
    const int16_t cropped[11] = {0, 0, 3, 4, 1, 0, 3, 4, 4, 4, 2};
    uint8_t* frames[2] = {reinterpret_cast<uint8_t*>(const_cast<int16_t*>(whole)),
                          reinterpret_cast<uint8_t*>(const_cast<int16_t*>(cropped))};
    const int32_t index = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(index);
    // The sprite only borrows these local arrays, so the pointer has to be taken away again before
    // the function returns and TearDown frees the sprites.
    sprite->m_ppFrames = frames;
    sprite->m_frameCount = 2;
    RecordingSlot console(g_MainConsole);
    // Frame 2 of a sprite with 2 frames wraps to frame 0, the uncropped one, so no warning
    // appears. The low byte of the colour is red, so 0x0000FF gives r = 1 and b = 0.
    SkeletonAnimation_CreateAttachmentFromSprite(m_a, "a", sprite, 2, 0x0000FF, false, 10, 0, 1, 1, 0, 0.5f);
    EXPECT_EQ(console.Text(), "");
    SkeletonAnimation_CreateAttachmentFromSprite(m_a, "b", sprite, 1, 0xFFFFFF, false, 10, 0, 1, 1, 0, 1);
    EXPECT_NE(console.Text().find("is cropped, sprites used by Spine must be uncropped"), std::string::npos);
    ASSERT_EQ(m_a->customCount, 2);
    EXPECT_EQ(m_a->customAttachments[0]->colour.r, 1.0f);
    EXPECT_EQ(m_a->customAttachments[0]->colour.b, 0.0f);
    EXPECT_EQ(m_a->customAttachments[0]->colour.a, 0.5f);
    // The requested 10 less the offset of 1 gives 9. The cropped frame brings a warning but the
    // attachment is still made.
    EXPECT_EQ(m_a->customAttachments[1]->x, 9.0f); // less the crop offset
    sprite->m_ppFrames = nullptr;
    sprite->m_frameCount = 0;
    // Drops the earlier warning, so that the next check sees only what the refusal writes.
    console.Clear();
    SkeletonAnimation_CreateAttachmentFromSprite(m_a, "c", sprite, 0, 0, false, 0, 0, 1, 1, 0, 1);
    EXPECT_NE(console.Text().find("is not valid for use as an attachment"), std::string::npos);
    EXPECT_EQ(m_a->customCount, 2);
}

TEST_F(SkeletonAnimationTest, BoneDataAndState) {
    // The map starts with an unrelated entry. The size of exactly 7 afterwards shows that it is
    // cleared before it is filled.
    const int32_t map = DsMap_CreateFromPairs(1, "stale", 1.0, nullptr);
    ASSERT_TRUE(SkeletonAnimation_GetBoneData(m_a, "arm", map));
    EXPECT_EQ(DsMap_Get(map)->Size(), 7);
    EXPECT_EQ(DsMapReal(map, "length"), 5.0);
    EXPECT_EQ(DsMapReal(map, "angle"), 30.0);
    EXPECT_EQ(DsMapReal(map, "xscale"), 2.0);
    EXPECT_EQ(DsMapText(map, "parent"), "root");
    ASSERT_TRUE(SkeletonAnimation_GetBoneData(m_a, "root", map));
    // The root has no parent, which reads as an empty text and also shows that "root" from the
    // previous fill is gone.
    EXPECT_EQ(DsMapText(map, "parent"), "");
    EXPECT_FALSE(SkeletonAnimation_GetBoneData(m_a, "tail", map));
    // An index far beyond the maps in use stands for a map that does not exist, which gives false
    // just as an unknown bone does.
    EXPECT_FALSE(SkeletonAnimation_GetBoneData(m_a, "arm", map + 1000));

    SkeletonAnimation_ApplyPose(m_a, m_self, nullptr, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    SkBone* arm = SkSkeleton_findBone(m_a->skeleton, "arm");
    // Only x and y: the local position.
    DsMap_Clear(map);
    DsMap_AddReal(map, "x", 4.0);
    DsMap_AddReal(map, "y", -3.0);
    ASSERT_TRUE(SkeletonAnimation_SetBoneState(m_a, m_self, "arm", map));
    EXPECT_EQ(arm->x, 4.0f);
    EXPECT_EQ(arm->y, -3.0f);
    // A world position away from the bone's: derived through the parent, x and y ignored.
    SkSkeleton_updateWorldTransform(m_a->skeleton);
    // The world position is read only after the update above, since setting x and y changed just
    // the local position.
    const float worldX = arm->worldX, worldY = arm->worldY;
    // The map still holds x = 4 and y = -3 from before. With the root at the origin, unscaled and
    // unturned, the new world position puts the local x near 9 instead. worldY is not in the map
    // and must stay as it is.
    DsMap_AddReal(map, "worldX", double(worldX) + 5.0);
    ASSERT_TRUE(SkeletonAnimation_SetBoneState(m_a, m_self, "arm", map));
    EXPECT_NE(arm->x, 4.0f);
    SkSkeleton_updateWorldTransform(m_a->skeleton);
    EXPECT_NEAR(arm->worldX, worldX + 5.0f, 1e-3);
    EXPECT_NEAR(arm->worldY, worldY, 1e-3);
    // Within 0.01 of where it is: x and y are taken again.
    DsMap_Clear(map);
    // A script that reads a state, edits x and y and writes it back also sends the world position.
    // A difference of 0.005 is taken as unmoved, so x and y win.
    DsMap_AddReal(map, "worldX", double(arm->worldX) + 0.005);
    DsMap_AddReal(map, "x", 1.0);
    DsMap_AddReal(map, "y", 2.0);
    ASSERT_TRUE(SkeletonAnimation_SetBoneState(m_a, m_self, "arm", map));
    EXPECT_EQ(arm->x, 1.0f);
    EXPECT_EQ(arm->y, 2.0f);
    SkSkeleton_updateWorldTransform(m_a->skeleton);
    const int32_t state = DsMap_CreateFromPairs(0);
    ASSERT_TRUE(SkeletonAnimation_GetBoneState(m_a, m_self, "arm", state));
    EXPECT_NEAR(DsMapReal(state, "worldX"), arm->worldX, 1e-4);
    EXPECT_EQ(DsMapText(state, "parent"), "root");
    EXPECT_EQ(DsMapReal(state, "xscale"), 2.0);
    DsMap_Destroy(state);
    DsMap_Destroy(map);
}

TEST_F(SkeletonAnimationTest, SlotColoursAndAlpha) {
    // 4294967295 is 0xFFFFFFFF, opaque white. An unknown slot gives the same value and an alpha of
    // 1, so these alone do not show that a slot exists.
    EXPECT_EQ(SkeletonAnimation_GetSlotColour(m_a, "body"), 4294967295u);
    EXPECT_EQ(SkeletonAnimation_GetSlotColour(m_a, "nothing"), 4294967295u);
    EXPECT_EQ(SkeletonAnimation_GetSlotAlpha(m_a, "nothing"), 1.0f);
    SkeletonAnimation_SetSlotColour(m_a, "body", 0x336699);
    // The colour is read with its top byte at 0xFF whatever the slot's alpha. Setting the alpha to
    // 0.5 below leaves this value unchanged, and the alpha has to be read on its own.
    EXPECT_EQ(SkeletonAnimation_GetSlotColour(m_a, "body"), 0xFF336699u);
    SkeletonAnimation_SetSlotAlpha(m_a, "body", 0.5f);
    EXPECT_EQ(SkeletonAnimation_GetSlotColour(m_a, "body"), 0xFF336699u);
    EXPECT_EQ(SkeletonAnimation_GetSlotAlpha(m_a, "body"), 0.5f);
    // The tint slot's setup colour: red, half alpha.
    EXPECT_EQ(SkeletonAnimation_GetSlotColour(m_a, "tint"), 0xFF0000FFu);
    // An unknown slot is ignored, without an error.
    SkeletonAnimation_SetSlotColour(m_a, "nothing", 0);
    const int32_t list = DsList_Create();
    // Empties the slot so that the list has to show its text for a missing attachment.
    SkeletonAnimation_SetAttachment(m_a, "body", nullptr, false);
    SkeletonAnimation_ListSlotData(m_a, list);
    ASSERT_EQ(DsList_Find(list)->count, 3);
    // The list holds one map index per slot, stored as a number, in the order of the slots in the
    // skeleton data. Item 0 is therefore body on the arm bone.
    const int32_t first = int32_t(DsList_Find(list)->GetItem(0)->val);
    EXPECT_EQ(DsMapText(first, "attachment"), "(none)");
    EXPECT_EQ(DsMapText(first, "bone"), "arm");
    // The maps belong to the caller and are destroyed one by one before the list, which holds the
    // only record of their indices.
    for (int32_t i = 0; i < 3; ++i) DsMap_Destroy(int32_t(DsList_Find(list)->GetItem(i)->val));
    DsList_Destroy(list);
}

// The skin object and the collector.
class SkeletonSkinCollectorTest : public collector_test::CollectorTest {};

// The state here is a plain local that no instance owns, so the hold by the state is what must
// keep the skin alive through a full collection.
TEST_F(SkeletonSkinCollectorTest, AHeldSkinIsARootAndGoesOnceNothingHoldsIt) {
    SkeletonSpriteData* d = MakeData();
    SkeletonAnimation a;
    SkeletonAnimation_Init(&a, d);
    CSkeletonSkin* skin = SkeletonAnimation_CreateSkin(&a, "mine", {"red"});
    // The watch is set up while the skin exists and is asked instead of the skin, whose pointer is
    // dead after the second collection.
    AliveWatch watch(skin);
    SkeletonAnimation_SetSkinObject(&a, skin);
    GC_CollectAll();
    EXPECT_TRUE(watch.Alive());
    EXPECT_EQ(SkeletonAnimation_GetSkinName(&a), "mine");
    // Setting a skin by name releases the object, and the next collection then takes it.
    SkeletonAnimation_SetSkinByName(&a, "default");
    GC_CollectAll();
    EXPECT_FALSE(watch.Alive());
    // The state goes before the data it was set up with. SkeletonSprite_Free releases what the
    // data holds, and the struct itself from MakeData is deleted separately.
    SkeletonAnimation_Free(&a);
    SkeletonSprite_Free(d);
    delete d;
}

} // namespace

} // namespace skeleton_animation_test
