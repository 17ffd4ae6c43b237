// The per-step evaluation of sequence elements: the head's advance by speed and speed type, the end
// of a one-shot, a paused element that a script moved, nodes taken by position when a track is
// disabled, nested keys active by whole frames, instance tracks showing the active key's instance
// placed by the world matrix, the room's update over its listed elements, and the messages of a sprite
// shown by a graphic key, each passed once.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Timing.h"
#include "support/InstanceWorld.h"
#include "support/SequenceTracks.h"

namespace sequence_evaluate_test {

// Steps sequence elements by hand and checks what an update does to the playback head, the
// evaluation nodes, the instances made for instance tracks and the queue of sprite messages.
// MakeSequence and Play tie a sequence, an instance and the fixture's m_element together, and Step
// then runs one update on that element. Instances come from a replacement callback that reaches
// the test's world through file-level state, so SetUp must set that state before a step and
// TearDown clears it. Two tests enter elsewhere, one at the track list and one at the room.
constexpr uint64_t kPlacementChanged =
    SEQUENCE_ELEMENT_CHANGED_POSITION | SEQUENCE_ELEMENT_CHANGED_ANGLE | SEQUENCE_ELEMENT_CHANGED_SCALE;

// The callback is a plain function and cannot carry the fixture, so it finds the world here. The
// pointer is borrowed and holds only between SetUp and TearDown.
InstanceWorld* s_world = nullptr;
// Counts up with each instance made, so no two instances made in one test share an id.
int32_t s_nextId = 0;

// The fake instance maker: an instance of the object in the test's world.
int32_t MakeInstance(int32_t objectIndex, int32_t /*layerId*/, CSequenceInstance* /*owner*/) {
    CInstance* made = s_world->AddInstance(Object_Get(objectIndex), s_nextId++);
    // The caller gets an id, not a pointer, and -1 when no instance could be made.
    return made != nullptr ? made->m_id : -1;
}

class SequenceEvaluateTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sequence_Shutdown();
        // The call table and the game speed are global, so both are saved here and put back in
        // TearDown for the tests that follow.
        m_savedCalls = g_SequenceCalls;
        m_savedFps = GameSpeed_GetFPS();
        // At 60 game frames a second, a speed of 60 per second is one frame a step and 30 is half
        // a frame.
        GameSpeed_SetFPS(60.0);
        s_world = &m_world;
        s_nextId = 100000;
        g_SequenceCalls = {&MakeInstance, nullptr};
        m_world.AddObject(1, "obj_a");
        m_world.AddObject(2, "obj_b");
        m_element.m_type = LayerElementKind_Sequence;
        m_element.m_id = 7;
    }
    void TearDown() override {
        // Sprites go first because a sprite may point to a sequence, as in the graphic key test.
        Sprite_FreeAll();
        Sequence_Shutdown();
        g_SequenceCalls = m_savedCalls;
        GameSpeed_SetFPS(m_savedFps);
        s_world = nullptr;
    }

    static CSequence* MakeSequence(float length, int32_t mode, float speed, int32_t speedType) {
        CSequence* sequence = Sequence_Add();
        sequence->m_length = length;
        sequence->m_playbackMode = mode;
        sequence->m_playbackSpeed = speed;
        sequence->m_playbackSpeedType = speedType;
        return sequence;
    }
    // An instance playing the sequence, shown by the fixture's element.
    CSequenceInstance* Play(CSequence* sequence) {
        CSequenceInstance* instance = SequenceInstance_Create();
        // The instance starts at head 0 unless the test moves it. Each Play leaves the element on
        // the newest instance, so loops over cases can share the one element.
        instance->m_sequenceIndex = sequence->m_index;
        m_element.m_instanceIndex = instance->m_index;
        return instance;
    }
    void Step() { Sequence_UpdateElement(&g_SequenceManager, &m_element, false); }

    // An instance track keying each object over [frame, frame + length).
    struct InstanceKeySpec {
        // The span is half open: with frame 10 and length 10 the key holds from 10 up to but not
        // including 20.
        float frame, length;
        int32_t object;
    };
    static CSequenceInstanceTrack* InstanceTrack(const std::vector<InstanceKeySpec>& keys) {
        auto* track = static_cast<CSequenceInstanceTrack*>(SequenceTrack_Create(TRACK_INSTANCE));
        for (const InstanceKeySpec& k : keys) {
            // Each keyframe gets a channel map of its own with one key on channel 0.
            KeyChannelMap<CInstanceTrackKey*>* map = KeyChannelMap_Create<CInstanceTrackKey*>();
            CInstanceTrackKey* key = InstanceKey(k.object);
            key->m_channel = 0;
            map->Insert(0, key);
            EXPECT_TRUE(KeyframeStore_AddKeyframe(track->Keys(), false, false, map, k.frame, k.length));
        }
        return track;
    }
    // The live instance of the object the sequence made, null when none.
    CInstance* InstanceOf(CSequenceInstance* instance, int32_t object) {
        // Goes through the hash map's slots directly, skipping the empty ones. The map must exist
        // already, so a test calls this only after a step.
        KeyListHashMap<SequenceInstanceEntry>* map = instance->m_pInstanceMap;
        for (int32_t i = 0; i < map->m_capacity; ++i) {
            if (!map->Occupied(i)) continue;
            // An entry holds just an id, whose instance may be gone by now; such an entry is
            // passed over.
            CInstance* made = SequenceInstance_LiveObjectInstance(map->At(i).value.instanceId);
            if (made != nullptr && made->m_objectIndex == object) return made;
        }
        return nullptr;
    }

    InstanceWorld m_world;
    CLayerSequenceElement m_element;
    SequenceCalls m_savedCalls{};
    double m_savedFps = 0.0;
};

// The head expected after one step, starting from 0 at 60 game frames a second.
struct AdvanceCase {
    int32_t speedType;
    float speed;
    float expectedHead;
};

TEST_F(SequenceEvaluateTest, TheHeadAdvancesBySpeedPerSecondOrPerFrame) {
    const std::vector<AdvanceCase> cases = {
        {PLAYBACK_SPEED_PER_SECOND, 30.0f, 0.5f},
        {PLAYBACK_SPEED_PER_GAME_FRAME, 30.0f, 30.0f},
        {PLAYBACK_SPEED_PER_SECOND, -60.0f, 0.0f}, // backwards from 0: a one-shot stops there
    };
    for (const AdvanceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.speedType << " speed " << c.speed);
        // A length of 1000 keeps the forward cases far from the end: the fastest stands at 60
        // after two steps.
        CSequenceInstance* instance =
            Play(MakeSequence(1000.0f, SEQUENCE_PLAYBACK_ONE_SHOT, c.speed, c.speedType));
        Step();
        EXPECT_FLOAT_EQ(instance->m_headPosition, c.expectedHead);
        EXPECT_EQ(instance->m_previousHeadPosition, 0.0f);
        Step();
        // The second step adds the same amount again: 30 per second gives 0.5 and then 1.0. The
        // backward case stays at 0.
        EXPECT_FLOAT_EQ(instance->m_headPosition, 2.0f * c.expectedHead);
    }
}

TEST_F(SequenceEvaluateTest, AOneShotEndsExactlyAtItsLengthAndLetsItsInstancesGo) {
    CSequence* sequence =
        MakeSequence(10.0f, SEQUENCE_PLAYBACK_ONE_SHOT, 4.0f, PLAYBACK_SPEED_PER_GAME_FRAME);
    // The key runs to 11, past the sequence's length of 10, so it still covers the head at the
    // end. The instance is let go because the one-shot finishes, not because its key ends.
    sequence->InsertTrack(InstanceTrack({{0.0f, 11.0f, 1}}));
    CSequenceInstance* instance = Play(sequence);
    Step();
    CInstance* box = InstanceOf(instance, 1);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->m_instanceFlags & INSTANCE_FLAG_IN_SEQUENCE, 0u);
    // The head goes 4, 8 and then 12, which is cut to 10; after this second step it has not
    // finished yet.
    Step();
    EXPECT_FALSE(instance->m_finished);
    Step();
    EXPECT_EQ(instance->m_headPosition, 10.0f);
    EXPECT_TRUE(instance->m_finished);
    // The instance itself lives on, which is why the pointer can still be read; only its marks and
    // its link to the sequence are taken away.
    EXPECT_EQ(box->m_instanceFlags & INSTANCE_FLAG_IN_SEQUENCE, 0u);
    EXPECT_EQ(box->m_pSequenceInstance, nullptr);
    Step();
    EXPECT_EQ(instance->m_headPosition, 10.0f);
    EXPECT_EQ(box->m_instanceFlags & INSTANCE_FLAG_IN_SEQUENCE, 0u) << "a finished instance is not evaluated";
}

TEST_F(SequenceEvaluateTest, APausedElementThatMovedIsEvaluatedOnceAtTheSameHead) {
    CSequence* sequence = MakeSequence(100.0f, SEQUENCE_PLAYBACK_LOOP, 60.0f, PLAYBACK_SPEED_PER_SECOND);
    sequence->InsertTrack(InstanceTrack({{0.0f, 100.0f, 1}}));
    CSequenceInstance* instance = Play(sequence);
    Step();
    CInstance* box = InstanceOf(instance, 1);
    ASSERT_NE(box, nullptr);
    SequenceInstance_Pause(instance);
    const float head = instance->m_headPosition;
    m_element.m_x = 50.0f;
    // The flag tells the update that the placement has changed. Without it a paused element is
    // left as it is, as the move to 80 below shows.
    m_element.m_changed = SEQUENCE_ELEMENT_CHANGED_POSITION;
    Step();
    EXPECT_EQ(instance->m_headPosition, head);
    EXPECT_EQ(box->m_x, 50.0f);
    EXPECT_NE(box->m_instanceFlags & INSTANCE_FLAG_IN_SEQUENCE, 0u) << "marked again by its key";
    // The update clears the flags it has acted on, so one move is applied once.
    EXPECT_EQ(m_element.m_changed, 0u);
    // This move sets no flag, so neither the step nor the drawing update after it carries the
    // instance along.
    m_element.m_x = 80.0f;
    Step();
    Sequence_UpdateElement(&g_SequenceManager, &m_element, true);
    EXPECT_EQ(instance->m_headPosition, head);
    EXPECT_EQ(box->m_x, 50.0f) << "frozen";
}

TEST_F(SequenceEvaluateTest, ADisabledTrackGivesItsNodeToTheNextSibling) {
    CSequence* sequence = MakeSequence(100.0f, SEQUENCE_PLAYBACK_LOOP, 30.0f, PLAYBACK_SPEED_PER_SECOND);
    CSequenceBaseTrack* second = SequenceTrack_Create(TRACK_GROUP);
    CSequenceBaseTrack* first = SequenceTrack_Create(TRACK_GROUP);
    // InsertTrack puts a track at the front, so the one inserted last is the first that the walk
    // meets.
    sequence->InsertTrack(second);
    sequence->InsertTrack(first);
    CSequenceInstance* instance = Play(sequence);
    Step();
    TrackEvalNode* root = instance->m_pEvalRoot;
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->m_pNext, nullptr);
    EXPECT_EQ(root->m_pTrack, first);
    EXPECT_EQ(root->m_pNext->m_pTrack, second);
    // Nodes belong to a place in the list and not to a track. The second node is remembered to see
    // whether it survives having no track to serve.
    TrackEvalNode* spare = root->m_pNext;
    // A track with this tag is passed over without using up a node, so its sibling moves to the
    // root node.
    first->AddTag(new TagDisable());
    Step();
    EXPECT_EQ(instance->m_pEvalRoot, root);
    EXPECT_EQ(root->m_pTrack, second);
    EXPECT_EQ(root->m_pNext, spare) << "kept, not made again";
}

TEST_F(SequenceEvaluateTest, ANestedKeyIsActiveWhileTheWholeFrameIsInsideItsSpan) {
    CSequence* nested = MakeSequence(5.0f, SEQUENCE_PLAYBACK_LOOP, 30.0f, PLAYBACK_SPEED_PER_SECOND);
    CSequence* outer = MakeSequence(100.0f, SEQUENCE_PLAYBACK_ONE_SHOT, 30.0f, PLAYBACK_SPEED_PER_SECOND);
    auto* track = static_cast<CSequenceSequenceTrack*>(SequenceTrack_Create(TRACK_SEQUENCE));
    KeyChannelMap<CSequenceTrackKey*>* map = KeyChannelMap_Create<CSequenceTrackKey*>();
    CSequenceTrackKey* key = SequenceKey(nested->m_index);
    key->m_channel = 0;
    map->Insert(0, key);
    // The nested sequence is keyed over frames 10 to 20, the end not included.
    ASSERT_TRUE(KeyframeStore_AddKeyframe(track->Keys(), false, false, map, 10.0f, 10.0f));
    outer->InsertTrack(track);
    CSequenceInstance* instance = Play(outer);
    const struct {
        float head;
        // Both ends are tried from each side: 9.9 must not count as 10, 19.9 must not count as 20,
        // and 20 itself is already outside.
        bool active;
    } cases[] = {{9.9f, false}, {10.5f, true}, {19.9f, true}, {20.0f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The track list is evaluated directly at a chosen head, so no speed, wrap or pause has a
        // part in the result. The nodes are kept from one case to the next, so the last case also
        // shows an active node being cleared.
        Sequence_EvaluateTrackList(&g_SequenceManager, nullptr, outer, instance, &instance->m_pEvalRoot,
                                   instance, c.head, c.head, 1.0f, identity, nullptr, outer->m_pFirstTrack,
                                   false);
        ASSERT_NE(instance->m_pEvalRoot, nullptr);
        // An inactive node must drop both the index and the pointer, or the nested sequence would
        // go on being played.
        EXPECT_EQ(instance->m_pEvalRoot->m_sequenceID, c.active ? nested->m_index : -1);
        EXPECT_EQ(instance->m_pEvalRoot->m_pSequence, c.active ? nested : nullptr);
        // Going into a nested sequence adds to a shared path, and each entry must be taken off
        // again before the call returns.
        EXPECT_EQ(SequencePath_Depth(), 0);
    }
}

TEST_F(SequenceEvaluateTest, AnInstanceTrackShowsTheActiveKeysInstanceAndHidesTheOther) {
    // A speed of 0 keeps the head where the test puts it, so each step evaluates exactly that
    // place.
    CSequence* sequence = MakeSequence(20.0f, SEQUENCE_PLAYBACK_ONE_SHOT, 0.0f, PLAYBACK_SPEED_PER_SECOND);
    // The keys touch at frame 10 without overlapping, so one object is active at a time.
    sequence->InsertTrack(InstanceTrack({{0.0f, 10.0f, 1}, {10.0f, 10.0f, 2}}));
    CSequenceInstance* instance = Play(sequence);
    const struct {
        float head;
        int32_t shown, hidden;
    } cases[] = {{5.0f, 1, 2}, {15.0f, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head);
        instance->m_headPosition = c.head;
        Step();
        CInstance* shown = InstanceOf(instance, c.shown);
        CInstance* hidden = InstanceOf(instance, c.hidden);
        ASSERT_NE(shown, nullptr);
        // The instance for the other key exists already at the first step: instances are made for
        // the keys of the track, not when the head reaches them.
        ASSERT_NE(hidden, nullptr);
        EXPECT_NE(shown->m_instanceFlags & INSTANCE_FLAG_VISIBLE, 0u);
        EXPECT_EQ(hidden->m_instanceFlags & INSTANCE_FLAG_VISIBLE, 0u);
        EXPECT_EQ(instance->m_pEvalRoot->m_instanceID, shown->m_id);
        // Hiding does not release: the instance that is not shown still belongs to the sequence
        // and carries the same two marks.
        for (CInstance* made : {shown, hidden}) {
            EXPECT_EQ(made->m_instanceFlags & (INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_CONTROLLED),
                      INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_CONTROLLED);
            EXPECT_EQ(made->m_pSequenceInstance, instance);
        }
    }
}

// The first row is the element's placement and the second is what the instance must take from the
// world matrix.
struct PlacementCase {
    float x, y, angle, xscale, yscale;
    float expectedX, expectedY, expectedAngle, expectedXScale, expectedYScale;
};

TEST_F(SequenceEvaluateTest, InstancesFollowTheWorldMatrixMirroredOrNot) {
    // A mirrored matrix can be read in two ways, since half a turn with both scales negated gives
    // the same picture: angle 30 with scale (1, -1) equals angle -150 with scale (-1, 1). The
    // expected values fix which reading is chosen.
    const std::vector<PlacementCase> cases = {
        {100, 50, 0, 1, 1, 100, 50, 0, 1, 1}, {10, 20, 90, 2, 3, 10, 20, 90, 2, 3},
        {0, 0, 0, 1, -1, 0, 0, 0, 1, -1},     // mirrored at the node's own rotation: y flips
        {0, 0, 30, 1, -1, 0, 0, -150, -1, 1}, // mirrored at another angle: x flips, turned half way
        {0, 0, 0, -1, 1, 0, 0, 0, -1, 1},     // (the angle compared modulo 360)
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " angle " << c.angle << " scale " << c.xscale
                                        << "," << c.yscale);
        CSequence* sequence = MakeSequence(20.0f, SEQUENCE_PLAYBACK_LOOP, 0.0f, PLAYBACK_SPEED_PER_SECOND);
        sequence->InsertTrack(InstanceTrack({{0.0f, 20.0f, 1}}));
        CSequenceInstance* instance = Play(sequence);
        m_element.m_x = c.x;
        m_element.m_y = c.y;
        m_element.m_angle = c.angle;
        m_element.m_xscale = c.xscale;
        m_element.m_yscale = c.yscale;
        // All three flags are set so that the new position, angle and scale are taken up together.
        m_element.m_changed = kPlacementChanged;
        Step();
        CInstance* box = InstanceOf(instance, 1);
        ASSERT_NE(box, nullptr);
        EXPECT_NEAR(box->m_x, c.expectedX, 1e-3);
        EXPECT_NEAR(box->m_y, c.expectedY, 1e-3);
        // std::remainder brings the difference to the nearest multiple of 360, so 210 and -150,
        // which differ by 360, count as the same angle.
        EXPECT_NEAR(std::remainder(box->m_imageAngle - c.expectedAngle, 360.0f), 0.0f, 1e-3);
        EXPECT_NEAR(box->m_imageXScale, c.expectedXScale, 1e-5);
        EXPECT_NEAR(box->m_imageYScale, c.expectedYScale, 1e-5);
    }
}

TEST_F(SequenceEvaluateTest, TheRoomUpdatesEachListedSequenceElementAndSkipsStaleIds) {
    CRoom* room = &m_world.m_room;
    CLayer* layer = Layer_Create(room, 0, "seq", LayerKind_Room);
    ASSERT_NE(layer, nullptr);
    CLayerSequenceElement* element = Layer_AllocSequenceElement();
    Layer_AddElement(room, layer, element, false);
    // This id belongs to no element. It is listed first, so an update that stopped at it would
    // never reach the real element.
    room->AddSequenceElement(999999);
    room->AddSequenceElement(element->m_id);
    CSequence* sequence = MakeSequence(100.0f, SEQUENCE_PLAYBACK_LOOP, 30.0f, PLAYBACK_SPEED_PER_SECOND);
    element->m_sequenceIndex = sequence->m_index;
    // Fills in the element's instance index, which the next line relies on; a negative result
    // means that no instance was made.
    ASSERT_GE(SequenceElement_CreateInstance(room, element), 0);
    CSequenceInstance* instance = SequenceInstance_Get(element->m_instanceIndex);
    Sequence_UpdateRoom(&g_SequenceManager, room);
    // A null room does nothing, so the head below has moved by a single step of 0.5.
    Sequence_UpdateRoom(&g_SequenceManager, nullptr);
    EXPECT_FLOAT_EQ(instance->m_headPosition, 0.5f);
    EXPECT_TRUE(instance->m_instancesBuilt);
}

TEST_F(SequenceEvaluateTest, AGraphicKeysSpriteQueuesEachMessageItsOwnTimePassesOnce) {
    // The outer head moves half a frame a step from 20.2 over a key at [20, 60) showing a sprite whose
    // own sequence (4 frames, factor 1) has a message at 1: the sprite's time runs 0.2, 0.7, ... 8.2.
    struct Case {
        const char* what;
        int32_t mode;
        std::vector<int32_t> steps; // the steps (from 1) that queue the message
    };
    // After step n the sprite's time is 0.2 + 0.5n: step 2 goes from 0.7 to 1.2 and passes 1, step
    // 10 goes from 4.7 to 5.2 and passes 5, and step 14 goes from 6.7 to 7.2 and passes 7. In
    // ping-pong the time 7 is frame 1 again on the way back, as there and back takes 8.
    const std::vector<Case> cases = {
        {"loop: at 1 and again at 5", SEQUENCE_PLAYBACK_LOOP, {2, 10}},
        {"ping-pong: forwards at 1, backwards at 7", SEQUENCE_PLAYBACK_PING_PONG, {2, 14}},
        {"one-shot: once, then held at its end", SEQUENCE_PLAYBACK_ONE_SHOT, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without sprites or sequences, cleared in the same order as in TearDown.
        Sprite_FreeAll();
        Sequence_Shutdown();
        // A speed of 60 per second is one frame per game frame, which gives the factor of 1. The
        // sprite's time is then the outer head less the key's start: 20.7 gives 0.7.
        CSequence* own = MakeSequence(4.0f, c.mode, 60.0f, PLAYBACK_SPEED_PER_SECOND);
        std::vector<SpriteFrameKeySpec> frames;
        for (int32_t i = 0; i < 4; ++i) frames.push_back({float(i), 1.0f, false, i});
        own->InsertTrack(MakeSpriteFramesTrack(frames));
        ASSERT_TRUE(AddMessageKey(own, 1.0f, {"sprite"}));
        const int32_t spriteIndex = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(spriteIndex);
        ASSERT_NE(sprite, nullptr);
        // The frame count matches the four frame keys of the sprite's own sequence.
        sprite->m_frameCount = 4;
        sprite->m_pSequence = own;

        auto* graphic = static_cast<CSequenceGraphicTrack*>(SequenceTrack_Create(TRACK_GRAPHIC));
        KeyChannelMap<CGraphicTrackKey*>* map = KeyChannelMap_Create<CGraphicTrackKey*>();
        auto* key = new CGraphicTrackKey();
        key->m_channel = 0;
        key->m_spriteIndex = spriteIndex;
        map->Insert(0, key);
        // The key lasts until 60 and the head gets no further than 28.2 in 16 steps, so it stays
        // active throughout.
        ASSERT_TRUE(KeyframeStore_AddKeyframe(graphic->Keys(), false, false, map, 20.0f, 40.0f));
        CSequence* outer =
            MakeSequence(100.0f, SEQUENCE_PLAYBACK_ONE_SHOT, 0.5f, PLAYBACK_SPEED_PER_GAME_FRAME);
        outer->InsertTrack(graphic);
        CSequenceInstance* instance = Play(outer);
        instance->m_headPosition = 20.2f;

        std::vector<int32_t> queuedAt;
        for (int32_t step = 1; step <= 16; ++step) {
            // The queue is emptied before each step, so what is found afterwards was queued by
            // that step alone.
            SpriteMessages_ClearPending();
            Step();
            const SequenceQueue<SequenceMessageEntry>& queue = g_SequenceManager.m_spriteMessages;
            for (int32_t i = 0; i < queue.count; ++i) {
                queuedAt.push_back(step);
                // The entry points to the message's keyframe, which is the same one at frame 1
                // whichever way the sprite is playing.
                EXPECT_EQ(queue.items[i].keyframe->m_frame, 1.0f);
                EXPECT_EQ(queue.items[i].id, instance->m_index) << "named by the sequence instance";
            }
        }
        EXPECT_EQ(queuedAt, c.steps);
        // The drawing of the element moves no head, and so passes nothing.
        SpriteMessages_ClearPending();
        // The flag gives the drawing update a change to act on, so the empty queue is not just the
        // result of having nothing to do.
        m_element.m_changed = SEQUENCE_ELEMENT_CHANGED_POSITION;
        Sequence_UpdateElement(&g_SequenceManager, &m_element, true);
        EXPECT_EQ(g_SequenceManager.m_spriteMessages.count, 0);
    }
    // Queued entries point into keyframes of the sequences, so the queue is emptied before
    // TearDown destroys those.
    SpriteMessages_ClearPending();
}

TEST_F(SequenceEvaluateTest, ADestroyedSequenceStopsTheUpdateAndALengthOfZeroLeavesTheHead) {
    // A loop would normally bring the head back by its length; a remainder by 0 would turn the
    // head into NaN, so the wrap has to be left out.
    CSequence* sequence = MakeSequence(0.0f, SEQUENCE_PLAYBACK_LOOP, 60.0f, PLAYBACK_SPEED_PER_SECOND);
    CSequenceInstance* instance = Play(sequence);
    Step();
    EXPECT_FLOAT_EQ(instance->m_headPosition, 1.0f) << "never wrapped by a length of 0";
    EXPECT_FALSE(std::isnan(instance->m_headPosition));
    // The instance still names the index of the destroyed sequence, and the update must notice
    // that the lookup finds nothing before it moves the head.
    Sequence_Destroy(sequence);
    m_element.m_changed = SEQUENCE_ELEMENT_CHANGED_POSITION;
    Step();
    EXPECT_FLOAT_EQ(instance->m_headPosition, 1.0f);
    // The update returns before the flags are cleared, unlike the paused case, where the change is
    // taken up.
    EXPECT_EQ(m_element.m_changed, SEQUENCE_ELEMENT_CHANGED_POSITION) << "left for a sequence that is gone";
}

} // namespace sequence_evaluate_test
