// The animation step: how far image_index moves for each kind of sprite, the single wrap with its
// Animation End, and sprites whose frames come from a sequence, whose head the step moves instead.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Code/CCode.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Run/Run_Animation.h"
#include "Files/Object/Object.h"
#include "Files/Run/Run_Event.h"
#include "Files/Script/Script_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Timing.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/SequenceTracks.h"

namespace {

// Steps one instance's animation by hand and checks where image_index and the sequence head end up
// and how often Animation End ran. A compiled event body reports its runs through the globals
// here, so the count has to be zeroed before the steps it is meant to measure. Most tests give the
// instance a sprite, set a start index and head, call Instance_AdvanceAnimation and compare. The
// others check the conversion from image index to head directly, or the messages a moving head
// leaves in the sequence manager's queue.
int32_t g_animationEnds = 0;
// SetUp clears the count but not this value, so it means something only once g_animationEnds has
// been checked.
float g_indexAtEnd = 0.0f; // image_index as the event saw it

// The event must run with the instance as both self and other. The index is copied during the
// event, because after the step nobody could tell whether the wrap came before or after the event
// ran.
void OnAnimationEnd(CInstance* self, CInstance* other) {
    EXPECT_EQ(self, other);
    ++g_animationEnds;
    g_indexAtEnd = self->m_imageIndex;
}

// The detour through void (*)() keeps GCC's -Wcast-function-type quiet, since that warning lets
// this type match any function type.
ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

// Holds one object with one instance whose Animation End runs OnAnimationEnd. Sprites are left to
// the tests, which add their own and point m_spriteIndex at them.
class AnimationTest : public ErrorStateFixture {
protected:
    // Builds from the bottom up, since later steps take what earlier ones made: the function
    // table, the code entry, the object that holds the code as its event, then the instance of
    // that object. The count passed with m_table must grow with the table.
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_animationEnds = 0;
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
        m_object = m_world.AddObject(0, "obj_anim");
        m_object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_ANIMATION_END, m_code);
        m_self = m_world.AddInstance(m_object, 100001, INSTANCE_FLAG_CREATED);
        GameSpeed_SetFPS(30.0);
    }
    // The fixture owns m_code and deletes it here. The function table is unregistered because
    // m_table is a member and dies with the fixture. The frame rate is global too, so it goes back
    // to 0.
    void TearDown() override {
        GameSpeed_SetFPS(0.0);
        Sprite_FreeAll();
        Collision_ResetTrees();
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
        ErrorStateFixture::TearDown();
    }
    // The sprite's own speed counts only without a sequence. The sequence tests give it 1 per game
    // frame, yet a sequence at 15 per second and 30 fps still moves by 0.5 a step.
    static int32_t AddSprite(int32_t frames, int32_t speedType, float speed, CSequence* sequence = nullptr) {
        const int32_t added = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(added);
        sprite->m_frameCount = frames;
        sprite->m_playbackSpeedType = speedType;
        sprite->m_playbackSpeed = speed;
        sprite->m_pSequence = sequence;
        return added;
    }
    // A sequence of `keys` one-frame keys showing images 0, 1, 2, ... (the sprite has as many frames).
    static CSequence* CountingSequence(int32_t keys, int32_t mode, int32_t speedType, float speed) {
        auto* sequence = new CSequence();
        sequence->m_length = float(keys);
        sequence->m_playbackMode = mode;
        sequence->m_playbackSpeedType = speedType;
        sequence->m_playbackSpeed = speed;
        auto* track = new CSequenceSpriteFramesTrack();
        // Key i covers [i, i + 1) and shows image i, so head and image index are the same number:
        // head 2.5 is image index 2.5. That is why the tables below can expect equal values for
        // both.
        for (int32_t i = 0; i < keys; ++i) AddSpriteFrameKey(track, {float(i), 1.0f, false, i});
        sequence->m_pFirstTrack = track;
        return sequence;
    }

    // A member rather than a local of SetUp, so that it lasts for as long as it is registered.
    const CompiledFunctionRecord m_table[1] = {
        {"mvl_Object_obj_anim_Other_7", Body(OnAnimationEnd), nullptr}};
    CCode* m_code = nullptr;
    InstanceWorld m_world;
    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
};

TEST_F(AnimationTest, PlainSpritesAdvanceByTheirPlaybackUnitsAndWrapOncePerStep) {
    constexpr int32_t kNoSprite = -1, kPerSecond = PLAYBACK_SPEED_PER_SECOND,
                      kPerFrame = PLAYBACK_SPEED_PER_GAME_FRAME;
    // One step moves the index by spriteSpeed * imageSpeed, divided by fps when the speed is per
    // second. 15 per second at 60 fps and image_speed 0.5 gives 0.125, so 1 becomes 1.125; 2 per
    // game frame at 0.75 gives 1.5 at whatever fps.
    struct Case {
        const char* what;
        int32_t frames; // kNoSprite: none
        int32_t speedType;
        float spriteSpeed;
        double fps;
        float imageSpeed, index;
        int32_t steps;
        float indexAfter;
        int32_t animationEnds;
        // Sum of the frames the wraps took off the index, negative when running backwards. Index
        // plus wrapped frames is the whole distance: two steps of 9 go 0, 9 - 4 = 5, 14 - 4 = 10,
        // with 8 wrapped, and 10 + 8 = 18.
        float wrappedFrames;
    } cases[] = {
        // Without a sprite the image count is 0, so every step with image_index >= 0 is a wrap.
        {"no sprite", kNoSprite, 0, 0, 30, 1, 0, 3, 3, 3, 0},
        {"backwards past the first frame", 4, kPerFrame, 1, 30, -1, 0, 1, 3, 1, -4},
        {"frames per second at 30 fps", 4, kPerSecond, 15, 30, 1, 0, 1, 0.5f, 0, 0},
        {"frames per second at 60 fps, half speed", 4, kPerSecond, 15, 60, 0.5f, 1, 1, 1.125f, 0, 0},
        {"frames per game frame times image_speed", 4, kPerFrame, 2, 30, 0.75f, 0, 1, 1.5f, 0, 0},
        {"one wrap per step however far", 4, kPerFrame, 1, 30, 9, 0, 1, 5, 1, 4},
        {"and again the next step", 4, kPerFrame, 1, 30, 9, 0, 2, 10, 2, 8},
        {"landing on the frame count wraps to 0", 4, kPerFrame, 1, 30, 1, 3, 1, 0, 1, 4},
        {"image_speed 0 stays", 4, kPerFrame, 1, 30, 0, 2, 5, 2, 0, 0},
    };
    for (const Case& c : cases) {
        Sprite_FreeAll();
        m_self->m_spriteIndex = c.frames == kNoSprite ? -1 : AddSprite(c.frames, c.speedType, c.spriteSpeed);
        GameSpeed_SetFPS(c.fps);
        m_self->m_imageSpeed = c.imageSpeed;
        m_self->m_imageIndex = c.index;
        // The wrapped frames add up from step to step, so a value left by the previous case would
        // shift this one's result.
        m_self->m_wrappedFrames = 0;
        g_animationEnds = 0;

        for (int32_t i = 0; i < c.steps; ++i) Instance_AdvanceAnimation(m_self);

        EXPECT_FLOAT_EQ(m_self->m_imageIndex, c.indexAfter) << c.what;
        EXPECT_EQ(g_animationEnds, c.animationEnds) << c.what;
        EXPECT_FLOAT_EQ(m_self->m_wrappedFrames, c.wrappedFrames) << c.what;
    }
}

TEST_F(AnimationTest, AnimationEndSeesTheWrappedIndex) {
    m_self->m_spriteIndex = AddSprite(4, PLAYBACK_SPEED_PER_GAME_FRAME, 1);
    // 3.5 + 1 = 4.5 passes the 4 frames and wraps to 0.5. The event has to see 0.5, not 4.5.
    m_self->m_imageIndex = 3.5f;
    Instance_AdvanceAnimation(m_self);
    EXPECT_EQ(g_animationEnds, 1);
    EXPECT_FLOAT_EQ(g_indexAtEnd, 0.5f);
}

TEST_F(AnimationTest, ASequenceDrivenSpriteMovesItsHeadAndShowsTheTracksImage) {
    // The end of the sequence is at 4. Backwards, 0.5 - 1 = -0.5 comes round to 3.5; a one shot at
    // 3 + 2 = 5 is held at 4; ping-pong from 3.5 reaches 4.5 and is reflected to 3.5. All three
    // count as one Animation End, as does the loop landing exactly on 4.
    struct Case {
        const char* what;
        int32_t mode, speedType;
        float speed;
        double fps;
        float imageSpeed, head;
        int32_t steps;
        float headAfter, indexAfter;
        int32_t animationEnds;
    } cases[] = {
        {"per game frame", SEQUENCE_PLAYBACK_LOOP, PLAYBACK_SPEED_PER_GAME_FRAME, 1, 30, 1, 0, 2, 2, 2, 0},
        {"per second", SEQUENCE_PLAYBACK_LOOP, PLAYBACK_SPEED_PER_SECOND, 15, 30, 1, 0, 1, 0.5f, 0.5f, 0},
        {"a loop wraps with Animation End", SEQUENCE_PLAYBACK_LOOP, PLAYBACK_SPEED_PER_GAME_FRAME, 1, 30, 1,
         3, 1, 0, 0, 1},
        {"backwards round the start", SEQUENCE_PLAYBACK_LOOP, PLAYBACK_SPEED_PER_GAME_FRAME, 1, 30, -1, 0.5f,
         1, 3.5f, 3.5f, 1},
        // No key holds the very end, so the track shows no image there.
        {"a one shot stops at its end", SEQUENCE_PLAYBACK_ONE_SHOT, PLAYBACK_SPEED_PER_GAME_FRAME, 1, 30, 2,
         3, 1, 4, -1, 1},
        {"ping-pong turns back", SEQUENCE_PLAYBACK_PING_PONG, PLAYBACK_SPEED_PER_GAME_FRAME, 1, 30, 1, 3.5f,
         1, 3.5f, 3.5f, 1},
    };
    for (const Case& c : cases) {
        Sprite_FreeAll();
        m_self->m_spriteIndex =
            AddSprite(4, PLAYBACK_SPEED_PER_GAME_FRAME, 1, CountingSequence(4, c.mode, c.speedType, c.speed));
        GameSpeed_SetFPS(c.fps);
        m_self->m_imageSpeed = c.imageSpeed;
        // Head and index must start out agreeing. If they differ, the step takes the index as a
        // script's write and moves the head there first, which is the subject of the next test.
        m_self->m_sequenceTime = c.head;
        m_self->m_imageIndex = c.head; // the image the head shows: no script moved it
        g_animationEnds = 0;

        for (int32_t i = 0; i < c.steps; ++i) Instance_AdvanceAnimation(m_self);

        EXPECT_FLOAT_EQ(m_self->m_sequenceTime, c.headAfter) << c.what;
        EXPECT_FLOAT_EQ(m_self->m_imageIndex, c.indexAfter) << c.what;
        EXPECT_EQ(g_animationEnds, c.animationEnds) << c.what;
    }
}

TEST_F(AnimationTest, AnImageIndexWrittenByAScriptMovesTheHeadBeforeTheStep) {
    m_self->m_spriteIndex =
        AddSprite(4, PLAYBACK_SPEED_PER_GAME_FRAME, 1,
                  CountingSequence(4, SEQUENCE_PLAYBACK_LOOP, PLAYBACK_SPEED_PER_GAME_FRAME, 1));
    m_self->m_sequenceTime = 0.0f;
    m_self->m_imageIndex = 2.0f; // image_index = 2 while the head shows image 0
    Instance_AdvanceAnimation(m_self);
    EXPECT_FLOAT_EQ(m_self->m_sequenceTime, 3.0f);
    // The previous time is 2, not 0: the head first jumps to the written image and only then
    // advances by 1, so the jump itself is not part of the step's move.
    EXPECT_FLOAT_EQ(m_self->m_sequenceTimePrevious, 2.0f);
    EXPECT_FLOAT_EQ(m_self->m_imageIndex, 3.0f);
    EXPECT_EQ(g_animationEnds, 0);
}

TEST_F(AnimationTest, SetSequenceTimeWithoutASequenceStoresTheHeadAndNothingElse) {
    m_self->m_spriteIndex = AddSprite(4, PLAYBACK_SPEED_PER_GAME_FRAME, 1);
    m_self->m_sequenceTime = 1.0f;
    m_self->m_imageIndex = 2.0f;
    // 7.5 lies beyond the sprite's 4 frames and is still stored as given, with no wrap or clamp.
    // The old head, 1, becomes the previous time.
    Instance_SetSequenceTime(m_self, false, 7.5f);
    EXPECT_EQ(m_self->m_sequenceTime, 7.5f);
    EXPECT_EQ(m_self->m_sequenceTimePrevious, 1.0f);
    EXPECT_EQ(m_self->m_imageIndex, 2.0f);
    EXPECT_EQ(g_animationEnds, 0);
}

TEST_F(AnimationTest, ImageIndexToSequenceTime) {
    // Four keys of two frames each (at 0, 2, 4, 6) showing images 0 to 3.
    auto* sequence = new CSequence();
    sequence->m_length = 8.0f;
    // Both sequences below get the same keys, so the different answers come from the sprite's
    // frame count alone.
    std::vector<SpriteFrameKeySpec> keys;
    for (int32_t i = 0; i < 4; ++i) keys.push_back({2.0f * float(i), 2.0f, false, i});
    sequence->m_pFirstTrack = MakeSpriteFramesTrack(keys);
    const int32_t withSequence = AddSprite(4, PLAYBACK_SPEED_PER_GAME_FRAME, 1, sequence);
    // The same keys on a sprite with no frames: no fraction of the image count to take.
    auto* empty = new CSequence();
    empty->m_length = 8.0f;
    empty->m_pFirstTrack = MakeSpriteFramesTrack(keys);
    const int32_t noFrames = AddSprite(0, PLAYBACK_SPEED_PER_GAME_FRAME, 1, empty);
    const int32_t plain = AddSprite(4, PLAYBACK_SPEED_PER_GAME_FRAME, 1);
    // This sequence has a sprite frames track but no key in it, so there is no key to place the
    // index on.
    const int32_t noKeys = AddSprite(4, PLAYBACK_SPEED_PER_GAME_FRAME, 1, [] {
        auto* s = new CSequence();
        s->m_pFirstTrack = new CSequenceSpriteFramesTrack();
        return s;
    }());

    // The whole part of the wrapped index picks a key and the fraction runs along its length: 1.5
    // is key 1, starting at 2, plus half of 2, so 3. An index just below 4 would round up to a
    // fifth key that does not exist, so it gets the start of the last one, 6. Where sequence, keys
    // or frames are missing, the index comes back unchanged.
    struct Case {
        const char* what;
        int32_t sprite;
        float index, time;
    } cases[] = {
        {"first image", withSequence, 0, 0},
        {"second image", withSequence, 1, 2},
        {"halfway through a key", withSequence, 1.5f, 3},
        {"past the end wraps", withSequence, 5, 2},
        {"negative wraps from the end", withSequence, -1, 6},
        {"within epsilon of the next key", withSequence, 1.999995f, 4},
        {"within epsilon of the end stays on the last key", withSequence, 3.999995f, 6},
        {"no sprite", -1, 2.5f, 2.5f},
        {"a sprite without a sequence", plain, 2.5f, 2.5f},
        {"a track without keys", noKeys, 2.5f, 2.5f},
        {"a sprite without frames", noFrames, 2.5f, 2.5f},
    };
    for (const Case& c : cases) {
        m_self->m_spriteIndex = c.sprite;
        EXPECT_FLOAT_EQ(Instance_ImageIndexToSequenceTime(m_self, c.index), c.time) << c.what;
    }
    // The loop leaves the sprite without frames selected, which hands an index back as it is.
    // Without this line the two checks below would pass without reaching the key search.
    m_self->m_spriteIndex = withSequence;
    EXPECT_TRUE(std::isnan(Instance_ImageIndexToSequenceTime(m_self, NAN)));
    EXPECT_TRUE(std::isinf(Instance_ImageIndexToSequenceTime(m_self, INFINITY)));
}

TEST_F(AnimationTest, SettingTheImageIndexOfASequenceSpriteMovesTheHeadToThatFrame) {
    // Keys of different lengths: image 0 over [0, 2), image 1 over [2, 3), image 2 over [3, 6).
    auto* sequence = new CSequence();
    sequence->m_length = 6.0f;
    const SpriteFrameKeySpec keys[] = {
        {0.0f, 2.0f, false, 0}, {2.0f, 1.0f, false, 1}, {3.0f, 3.0f, false, 2}};
    sequence->m_pFirstTrack = MakeSpriteFramesTrack(keys);
    const int32_t withSequence = AddSprite(3, PLAYBACK_SPEED_PER_GAME_FRAME, 1, sequence);
    const int32_t plain = AddSprite(3, PLAYBACK_SPEED_PER_GAME_FRAME, 1);
    // Uneven keys show that the fraction scales with the key's own length: 2.25 is 3 + 0.25 * 3 =
    // 3.75. 4.5 wraps to 1.5 and gives 2 + 0.5 * 1 = 2.5; -0.5 wraps to 2.5 and gives 3 + 1.5 =
    // 4.5.
    struct Case {
        int32_t sprite;
        float frame, head; // head: where the sequence time ends (it starts at 0.5)
    } cases[] = {
        {withSequence, 0.0f, 0.0f},  {withSequence, 1.5f, 2.5f},  {withSequence, 2.25f, 3.75f},
        {withSequence, 4.5f, 2.5f},  {withSequence, -0.5f, 4.5f}, {plain, 1.5f, 0.5f},
    };
    for (const Case& c : cases) {
        m_self->SetSpriteIndex(c.sprite);
        // Written after the sprite and before the frame, so that SetImageIndex is the call that
        // finds 0.5. The plain sprite must leave it there.
        m_self->m_sequenceTime = 0.5f;
        m_self->SetImageIndex(c.frame);
        // The index keeps the value as written, even 4.5 or -0.5; the wrap applies only to the
        // head.
        EXPECT_EQ(m_self->m_imageIndex, c.frame) << c.frame;
        EXPECT_FLOAT_EQ(m_self->m_sequenceTime, c.head) << c.frame;
    }
}

TEST_F(AnimationTest, AnInstanceOnALayerQueuesTheMessagesItsSequencesHeadPassesOnce) {
    // Heads 0.2, 0.7, 1.2, 1.7: the message at 1 is passed in the second step only, in every mode (a
    // ping-pong search takes a step shorter than the head's own move for a bounce).
    struct Case {
        const char* what;
        int32_t mode;
        bool onLayer;
        size_t expected;
    } cases[] = {
        {"loop", SEQUENCE_PLAYBACK_LOOP, true, 1},
        {"ping-pong", SEQUENCE_PLAYBACK_PING_PONG, true, 1},
        {"one shot", SEQUENCE_PLAYBACK_ONE_SHOT, true, 1},
        {"an instance on no layer element", SEQUENCE_PLAYBACK_LOOP, false, 0},
    };
    CLayerInstanceElement element;
    // Queued messages carry this element id and not the instance's own id, 100001.
    element.m_id = 55;
    for (const Case& c : cases) {
        Sprite_FreeAll();
        CSequence* sequence = CountingSequence(4, c.mode, PLAYBACK_SPEED_PER_SECOND, 15);
        AddMessageKey(sequence, 1.0f, {"passed"});
        m_self->m_spriteIndex = AddSprite(4, PLAYBACK_SPEED_PER_GAME_FRAME, 1, sequence);
        // The map leads from the instance's id to its layer element. In the last case the entry is
        // left out, and the head passes the message without queuing it.
        if (c.onLayer) m_world.m_room.m_pInstanceElementMap->Insert(m_self->m_id, &element);
        m_self->m_imageSpeed = 1.0f;
        m_self->m_sequenceTime = 0.2f;
        m_self->m_imageIndex = 0.2f; // the image the head shows: no script moved it
        // The queue belongs to the global sequence manager, so messages from an earlier case would
        // be counted again.
        SpriteMessages_ClearPending();
        for (int32_t i = 0; i < 3; ++i) Instance_AdvanceAnimation(m_self);
        const SequenceQueue<SequenceMessageEntry>& queued = g_SequenceManager.m_spriteMessages;
        EXPECT_EQ(size_t(queued.count), c.expected) << c.what;
        for (int32_t i = 0; i < queued.count; ++i) {
            EXPECT_EQ(queued.items[i].id, 55) << c.what;
            EXPECT_EQ(queued.items[i].keyframe->m_frame, 1.0f) << c.what;
        }
        // The element is a local of this test, so its entry must not stay in the map. The case
        // without a layer removes an id that was not inserted.
        m_world.m_room.m_pInstanceElementMap->Remove(m_self->m_id);
    }
    // A script that moves the head sends nothing.
    m_world.m_room.m_pInstanceElementMap->Insert(m_self->m_id, &element);
    SpriteMessages_ClearPending();
    m_self->m_sequenceTime = 0.2f;
    // The jump from 0.2 to 1.5 crosses the message at 1, on the looping sequence the last case
    // left on the sprite. Only the animation step reports messages, not a head that is set
    // directly.
    Instance_SetSequenceTime(m_self, true, 1.5f);
    EXPECT_EQ(g_SequenceManager.m_spriteMessages.count, 0);
    m_world.m_room.m_pInstanceElementMap->Remove(m_self->m_id);
    SpriteMessages_ClearPending();
}

} // namespace
