// Sequence events and messages on their own: the collection of crossed message and moment keys into
// the manager's queues, their dispatch (maps in event_data, the broadcast hook with one event serial a
// text, moments with the sequence instance as self), the running of one instance's event functions,
// what the collector keeps alive while keys wait in a queue, and a raising function on the way out;
// and the room's sequence update, which collects what each element's head crossed and dispatches it.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "support/AsyncMapReads.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/SequenceTracks.h"

namespace sequence_events_test {

namespace {

// What the functions and the broadcast hook saw, in order.
struct Seen {
    // Which recorder wrote the entry: "broadcast" for the hook, "call" for a method. A "call"
    // entry fills in just this and self, so its map and serial stay at -1.
    std::string what;
    QxObjectBase* self = nullptr;
    int32_t map = -1;
    std::string message, type;
    // NaN equals no number, so an expected element id can never match an entry that read no map.
    double element = NAN;
    int64_t serial = -1;
};
// Shared by the recorders and the tests. SetUp empties it, and a test that loops over cases
// empties it again for each case, so that sizes count one case alone.
std::vector<Seen> g_seen;
bool g_broadcastRaises = false;

RValue& RecordCall(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    g_seen.push_back({"call", reinterpret_cast<QxObjectBase*>(self)});
    return result;
}
RValue& RaiseInCall(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    QxError("moment failed");
    return result;
}

// Stands in g_SequenceCalls.broadcastMessage during these tests. It reads the map while the
// message is being delivered, because the dispatch removes the map afterwards; the texts and the
// number are copied out, and the map's id is kept so that a test can check later that it names
// nothing.
void RecordBroadcast(int64_t serial) {
    Seen s{"broadcast"};
    s.serial = serial;
    s.map = g_EventDataMap;
    if (CDS_Map* map = DsMap_Get(g_EventDataMap)) {
        s.message = AsyncMapText(map, "message");
        s.type = AsyncMapText(map, "event_type");
        s.element = AsyncMapNumber(map, "element_id");
    }
    // The entry is stored before the raise, so a test with a raising listener can still look up
    // the map that was in event_data at that moment.
    g_seen.push_back(s);
    if (g_broadcastRaises) QxError("listener failed");
}

// A method value of a native routine, bound to `bound` when given.
QxObjectBase* NativeMethod(ScriptFunction routine, QxObjectBase* bound = nullptr) {
    // The bare object is returned, not the value around it. The callers here store it with
    // AddObject at once, in a moment key or in the sequence, and from then on it is held through
    // that owner.
    RValue method;
    RValue_SetUndefined(&method);
    Method_FromScriptFunction(&method, routine, bound);
    return method.pObj;
}

constexpr int32_t kMemberFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

// A keyframe of length 0 (as the game data makes message and moment keys) holding one key on channel 0.
template <class K> Keyframe<K*>* AddKey(CKeyFrameStore<K*>* store, float frame, K* key) {
    // The key's own channel and its place in the map must agree, so both are 0.
    KeyChannelMap<K*>* map = KeyChannelMap_Create<K*>();
    key->m_channel = 0;
    map->Insert(0, key);
    EXPECT_TRUE(KeyframeStore_AddKeyframe(store, false, false, map, frame, 0.0f));
    // Adding reports only whether it worked, so the keyframe is found again by a search whose
    // range starts and ends at its own frame.
    return store->m_ppKeys[KeyframeStore_FindKeyAt(store, frame, frame)];
}

// A moment whose "event" holds the method (none: the -1 it is made with).
Keyframe<CMomentEventKey*>* AddMoment(CSequence* sequence, float frame, QxObjectBase* method) {
    auto* key = new CMomentEventKey();
    if (method != nullptr) key->AddObject("event", method, kMemberFlags);
    return AddKey(sequence->m_pMomentStore, frame, key);
}

// Lists the frames in queue order, so one comparison checks what was collected, how often, and in
// which order. The message queue and the sprite message queue share this entry type, so it serves
// both.
std::vector<float> QueuedFrames(const SequenceQueue<SequenceMessageEntry>& queue) {
    std::vector<float> frames;
    for (int32_t i = 0; i < queue.count; ++i) frames.push_back(queue.items[i].keyframe->m_frame);
    return frames;
}

class SequenceEventsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        CollectorGame_ForgetLeftovers();
        GC_SetEnabled(true);
        CollectorGame_Load(16, false);
        Sequence_Shutdown();
        // The whole table of calls is saved before the broadcast hook is replaced, and TearDown
        // puts it back; saving after the replacement would leave the recorder installed for later
        // tests.
        m_savedCalls = g_SequenceCalls;
        g_SequenceCalls.broadcastMessage = &RecordBroadcast;
        g_seen.clear();
        g_broadcastRaises = false;
    }
    void TearDown() override {
        g_SequenceCalls = m_savedCalls;
        // A failed ASSERT can leave a test with keys still queued. The entries hold pointers to
        // keyframes and instances, so the queues are emptied before the sequences and the
        // collector are shut down.
        SpriteMessages_ClearPending();
        Sequence_ClearMessageQueues();
        Sequence_Shutdown();
        CollectorGame_Shutdown();
        ErrorStateFixture::TearDown();
    }

    // A table sequence of the mode and length, and an instance playing it.
    CSequenceInstance* Playing(int32_t mode, float length) {
        // m_sequence names the newest sequence: a second call replaces it, while an instance made
        // earlier keeps its own sequence through the index stored in it.
        m_sequence = Sequence_Add();
        m_sequence->m_playbackMode = mode;
        m_sequence->m_length = length;
        CSequenceInstance* instance = SequenceInstance_Create();
        instance->m_sequenceIndex = m_sequence->m_index;
        return instance;
    }

    CSequence* m_sequence = nullptr;
    SequenceCalls m_savedCalls{};
};

// ---- Collection ----

TEST_F(SequenceEventsTest, MessagesTheHeadCrossedJoinTheQueueOnceInTravelOrder) {
    struct Case {
        const char* what;
        int32_t mode;
        // The travel direction is the sign of direction times speedScale, not of to minus from: 1
        // and -1 together mean backwards, and the heads 10.0 to 9.5 alone do not.
        float from, to, direction, speedScale;
        bool wrapped;
        // The frames the queue must hold, in travel order; an empty list means that nothing may be
        // queued.
        std::vector<float> expected;
    };
    // Each case plays over keys at 0.25, 10 and 11.75 in a length of 12. Going from 11.9 back to
    // 0.5 passes 11.75 and then 10, but stops short of 0.25. Going back from 10.0 to 9.5 includes
    // the key the head starts on. The wrapped step runs from 11.5 to the end and from the start to
    // 0.5, which gives 11.75 before 0.25.
    const std::vector<Case> cases = {
        {"a step over a key", SEQUENCE_PLAYBACK_ONE_SHOT, 9.5f, 10.5f, 1.0f, 1.0f, false, {10.0f}},
        {"a step short of a key", SEQUENCE_PLAYBACK_ONE_SHOT, 10.5f, 11.0f, 1.0f, 1.0f, false, {}},
        {"backwards over two keys",
         SEQUENCE_PLAYBACK_ONE_SHOT,
         11.9f,
         0.5f,
         -1.0f,
         1.0f,
         false,
         {11.75f, 10.0f}},
        {"a negative speed scale turns the way back",
         SEQUENCE_PLAYBACK_ONE_SHOT,
         10.0f,
         9.5f,
         1.0f,
         -1.0f,
         false,
         {10.0f}},
        {"forwards, a head leaving a key's frame backwards is not on it",
         SEQUENCE_PLAYBACK_ONE_SHOT,
         10.0f,
         9.5f,
         1.0f,
         1.0f,
         false,
         {}},
        {"a wrapped loop crosses the end, then the start",
         SEQUENCE_PLAYBACK_LOOP,
         11.5f,
         0.5f,
         1.0f,
         1.0f,
         true,
         {11.75f, 0.25f}},
    };
    for (const Case& c : cases) {
        // Drops the sequence and the instance of the previous case, so each case collects from a
        // store of its own three keys.
        Sequence_Shutdown();
        CSequenceInstance* instance = Playing(c.mode, 12.0f);
        for (float frame : {0.25f, 10.0f, 11.75f}) AddMessageKey(m_sequence, frame, {"m"});
        // No update runs here: the members an update would leave behind are set by hand, so the
        // case tests the collection alone.
        instance->m_previousHeadPosition = c.from;
        instance->m_headPosition = c.to;
        instance->m_headDirection = c.direction;
        instance->m_speedScale = c.speedScale;
        instance->m_wrapped = c.wrapped;
        Sequence_ClearMessageQueues();
        SequenceInstance_CollectMessages(instance, m_sequence, 7, 60.0);
        EXPECT_EQ(QueuedFrames(g_SequenceManager.m_messages), c.expected) << c.what;
        for (int32_t i = 0; i < g_SequenceManager.m_messages.count; ++i)
            EXPECT_EQ(g_SequenceManager.m_messages.items[i].id, 7) << c.what;
    }
}

TEST_F(SequenceEventsTest, MomentsAndSpriteMessagesGoToTheirOwnQueues) {
    CSequenceInstance* instance = Playing(SEQUENCE_PLAYBACK_ONE_SHOT, 60.0f);
    AddMessageKey(m_sequence, 10.0f, {"m"});
    AddMoment(m_sequence, 10.0f, nullptr);
    instance->m_previousHeadPosition = 9.5f;
    instance->m_headPosition = 10.5f;
    SequenceInstance_CollectMoments(instance, m_sequence, 60.0);
    ASSERT_EQ(g_SequenceManager.m_moments.count, 1);
    EXPECT_EQ(g_SequenceManager.m_moments.items[0].instance, instance);
    EXPECT_EQ(g_SequenceManager.m_moments.items[0].keyframe->m_frame, 10.0f);
    // The message key at the same frame was crossed too, but collecting moments leaves it alone;
    // the two kinds are collected by separate calls.
    EXPECT_EQ(g_SequenceManager.m_messages.count, 0);

    // A sprite has no sequence instance to read, so the heads, the direction and the speed scale
    // come in as arguments. The 42 is carried into the entry as its id.
    Sprite_CollectBroadcastMessages(m_sequence, 42, 60.0, 0.0f, 1.0f, 9.5f, 10.5f);
    ASSERT_EQ(QueuedFrames(g_SequenceManager.m_spriteMessages), std::vector<float>{10.0f});
    EXPECT_EQ(g_SequenceManager.m_spriteMessages.items[0].id, 42);
    // A sprite without a sequence, or a sequence without message keys, queues nothing.
    Sprite_CollectBroadcastMessages(nullptr, 1, 60.0, 0.0f, 1.0f, 9.5f, 10.5f);
    // The range from 0 to 60 covers the whole length, so the lack of message keys is the only
    // reason nothing is queued.
    CSequence* silent = Sequence_Add();
    silent->m_length = 60.0f;
    Sprite_CollectBroadcastMessages(silent, 1, 60.0, 0.0f, 1.0f, 0.0f, 60.0f);
    // Still the one entry from the first sprite collection above.
    EXPECT_EQ(g_SequenceManager.m_spriteMessages.count, 1);
    SpriteMessages_ClearPending();
    EXPECT_EQ(g_SequenceManager.m_spriteMessages.count, 0);
}

// ---- Dispatch ----

TEST_F(SequenceEventsTest, EachTextOfEachMessageGetsAMapOfItsOwnAndASerialOfItsOwn) {
    // The first instance goes from 9.5 to 11.5 and crosses the keys at 10 and 11, which is three
    // texts. The second stops at 10.5 and crosses only the key at 10, which is two. Both play the
    // same sequence, so the element id is what tells their messages apart.
    CSequenceInstance* first = Playing(SEQUENCE_PLAYBACK_ONE_SHOT, 60.0f);
    AddMessageKey(m_sequence, 10.0f, {"one", "two"});
    AddMessageKey(m_sequence, 11.0f, {"three"});
    first->m_previousHeadPosition = 9.5f;
    first->m_headPosition = 11.5f;
    CSequenceInstance* second = SequenceInstance_Create();
    second->m_sequenceIndex = m_sequence->m_index;
    second->m_previousHeadPosition = 9.5f;
    second->m_headPosition = 10.5f;
    // Two elements in one step: all of the first element's messages come before the second's.
    SequenceInstance_CollectMessages(first, m_sequence, 5, 60.0);
    SequenceInstance_CollectMessages(second, m_sequence, 6, 60.0);
    // One dispatch empties the queue filled by both collections.
    Sequence_DispatchMessages();

    struct Expected {
        const char* message;
        double element;
    };
    // Five deliveries from three queued keyframes, because a key with two texts is delivered as
    // two messages.
    const std::vector<Expected> expected = {{"one", 5}, {"two", 5}, {"three", 5}, {"one", 6}, {"two", 6}};
    ASSERT_EQ(g_seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Seen& s = g_seen[i];
        EXPECT_EQ(s.message, expected[i].message) << i;
        EXPECT_EQ(s.element, expected[i].element) << i;
        EXPECT_EQ(s.type, "sequence event") << i;
        EXPECT_NE(s.map, -1) << i;
        // The map is gone once its text is delivered.
        EXPECT_EQ(DsMap_Get(s.map), nullptr) << i;
        // Strictly greater, not just different: each text has to count as a new event, later than
        // the one before it.
        if (i > 0) {
            EXPECT_GT(s.serial, g_seen[i - 1].serial) << i;
        }
    }
    // -1 means that event_data names no map, which is its state outside a dispatch.
    EXPECT_EQ(g_EventDataMap, -1);
    EXPECT_EQ(g_SequenceManager.m_messages.count, 0);
}

TEST_F(SequenceEventsTest, SpriteMessagesSayTheyComeFromASprite) {
    // Only the sequence is needed; the instance made with it takes no part, as the sprite
    // collection is given its heads directly.
    Playing(SEQUENCE_PLAYBACK_LOOP, 20.0f);
    AddMessageKey(m_sequence, 3.0f, {"frame"});
    Sprite_CollectBroadcastMessages(m_sequence, 9, 30.0, 1.0f, 1.0f, 2.5f, 3.5f);
    SpriteMessages_DispatchPending();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].type, "sprite event");
    EXPECT_EQ(g_seen[0].message, "frame");
    // The id passed to the collection arrives as element_id, under the same name that a sequence
    // element's message uses.
    EXPECT_EQ(g_seen[0].element, 9.0);
    EXPECT_EQ(g_EventDataMap, -1);
}

TEST_F(SequenceEventsTest, AMomentCallsItsMethodOnceWithTheSequenceInstanceAsSelf) {
    CSequenceInstance* instance = Playing(SEQUENCE_PLAYBACK_ONE_SHOT, 60.0f);
    // Bound to another struct: the dispatch makes the sequence instance self all the same.
    AddMoment(m_sequence, 10.0f, NativeMethod(&RecordCall, m_sequence));
    AddMoment(m_sequence, 10.25f, nullptr); // no method: passed over
    instance->m_previousHeadPosition = 9.5f;
    // Both moments, at 10 and 10.25, lie between 9.5 and 10.5, and both are queued. The missing
    // method is noticed at the dispatch, not at the collection, hence two entries but one call.
    instance->m_headPosition = 10.5f;
    SequenceInstance_CollectMoments(instance, m_sequence, 60.0);
    ASSERT_EQ(g_SequenceManager.m_moments.count, 2);
    Sequence_DispatchMoments();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].self, instance);
    EXPECT_EQ(g_SequenceManager.m_moments.count, 0);
}

TEST_F(SequenceEventsTest, ARaisingListenerOrMomentLeavesNoMapNoEventDataAndNoQueueBehind) {
    CSequenceInstance* instance = Playing(SEQUENCE_PLAYBACK_ONE_SHOT, 60.0f);
    AddMessageKey(m_sequence, 10.0f, {"one", "two"});
    AddMoment(m_sequence, 10.0f, NativeMethod(&RaiseInCall));
    instance->m_previousHeadPosition = 9.5f;
    instance->m_headPosition = 10.5f;
    g_broadcastRaises = true;

    SequenceInstance_CollectMessages(instance, m_sequence, 1, 60.0);
    // When nothing is raised, value_or gives an empty text, which differs from the expected one,
    // so a dispatch that swallows the error fails here.
    EXPECT_EQ(CaptureScriptError([] { Sequence_DispatchMessages(); }).value_or(""), "listener failed");
    Sprite_CollectBroadcastMessages(m_sequence, 2, 60.0, 0.0f, 1.0f, 9.5f, 10.5f);
    EXPECT_EQ(CaptureScriptError([] { SpriteMessages_DispatchPending(); }).value_or(""), "listener failed");
    // The moment is collected after the two message dispatches have raised, which also shows that
    // an earlier error does not stop later collection.
    SequenceInstance_CollectMoments(instance, m_sequence, 60.0);
    EXPECT_EQ(CaptureScriptError([] { Sequence_DispatchMoments(); }).value_or(""), "moment failed");

    // The first text raised each time: its map is gone, event_data is back, and nothing is queued to
    // be delivered again.
    ASSERT_EQ(g_seen.size(), 2u);
    // The recorded ids are looked up again: a map left behind by the raise would still be found.
    for (const Seen& s : g_seen) EXPECT_EQ(DsMap_Get(s.map), nullptr);
    EXPECT_EQ(g_EventDataMap, -1);
    EXPECT_EQ(g_SequenceManager.m_messages.count, 0);
    EXPECT_EQ(g_SequenceManager.m_spriteMessages.count, 0);
    EXPECT_EQ(g_SequenceManager.m_moments.count, 0);
}

// ---- The collector ----

TEST_F(SequenceEventsTest, QueuedKeysAndInstancesOutliveTheirOwnersUntilTheDispatch) {
    CSequenceInstance* instance = Playing(SEQUENCE_PLAYBACK_ONE_SHOT, 60.0f);
    AddMessageKey(m_sequence, 10.0f, {"kept"});
    // The method is held by nothing but the key's "event" member, so it survives the collection
    // below only if the queue keeps the keyframe, its key and the key's members alive.
    AddMoment(m_sequence, 10.0f, NativeMethod(&RecordCall));
    instance->m_previousHeadPosition = 9.5f;
    instance->m_headPosition = 10.5f;
    SequenceInstance_CollectMessages(instance, m_sequence, 3, 60.0);
    SequenceInstance_CollectMoments(instance, m_sequence, 60.0);
    Sprite_CollectBroadcastMessages(m_sequence, 4, 60.0, 0.0f, 1.0f, 9.5f, 10.5f);
    // A script empties the stores and the instance's element goes; only the queues still name them.
    m_sequence->m_pMessageStore->ReplaceKeys(nullptr, 0);
    m_sequence->m_pMomentStore->ReplaceKeys(nullptr, 0);
    SequenceInstance_Destroy(instance);
    // Runs between collecting and dispatching, the one span in which the queues are the only
    // holders. Anything they failed to keep would be freed here and then used by the dispatches
    // below.
    GC_CollectAll();

    Sequence_DispatchMessages();
    SpriteMessages_DispatchPending();
    Sequence_DispatchMoments();
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].message, "kept");
    EXPECT_EQ(g_seen[1].message, "kept");
    // The destroyed instance is still passed as self, so the moment queue has to keep the instance
    // as well as the keyframe.
    EXPECT_EQ(g_seen[2].self, instance);
    SpriteMessages_ClearPending();
    // Collects once more with the queues drained, when nothing holds the keys and the instance any
    // longer.
    GC_CollectAll();
}

// ---- Through the room's update ----

// A room (current while the world lives) holding one sequence element playing the sequence.
CLayerSequenceElement* PlaceElement(InstanceWorld* world, CSequence* sequence) {
    CRoom* room = &world->m_room;
    CLayer* layer = Layer_Create(room, 0, "seq", LayerKind_Room);
    if (layer == nullptr) return nullptr;
    CLayerSequenceElement* element = Layer_AllocSequenceElement();
    Layer_AddElement(room, layer, element, false);
    room->AddSequenceElement(element->m_id);
    // Set before SequenceElement_CreateInstance, which is given only the room and the element and
    // so has to learn from the element what to play.
    element->m_sequenceIndex = sequence->m_index;
    return SequenceElement_CreateInstance(room, element) >= 0 ? element : nullptr;
}

TEST_F(SequenceEventsTest, TheRoomsUpdateDeliversWhatTheHeadCrossedOnceMessagesBeforeMoments) {
    InstanceWorld world;
    // Called for the sequence; its instance is not the one the room plays. PlaceElement gives the
    // element an instance of its own, which is fetched below through m_instanceIndex.
    Playing(SEQUENCE_PLAYBACK_ONE_SHOT, 60.0f);
    m_sequence->m_playbackSpeed = 1.0f;
    // Speed counted per game frame makes one update move the head by exactly 1, whatever the
    // game's frame rate.
    m_sequence->m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME;
    AddMessageKey(m_sequence, 10.0f, {"half"});
    AddMoment(m_sequence, 10.0f, NativeMethod(&RecordCall));
    CLayerSequenceElement* element = PlaceElement(&world, m_sequence);
    ASSERT_NE(element, nullptr);
    CSequenceInstance* instance = SequenceInstance_Get(element->m_instanceIndex);
    ASSERT_NE(instance, nullptr);
    instance->m_headPosition = 9.5f;

    Sequence_UpdateRoom(&g_SequenceManager, &world.m_room); // 9.5 to 10.5
    EXPECT_FLOAT_EQ(instance->m_headPosition, 10.5f);
    // The room's update both collects and dispatches, so there is no dispatch call here; the
    // message was recorded before the moment although both keys are at frame 10.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].what, "broadcast");
    EXPECT_EQ(g_seen[0].message, "half");
    EXPECT_EQ(g_seen[0].type, "sequence event");
    EXPECT_EQ(g_seen[0].element, double(element->m_id));
    EXPECT_EQ(g_seen[1].what, "call");
    EXPECT_EQ(g_seen[1].self, instance);
    EXPECT_EQ(g_SequenceManager.m_messages.count, 0);
    EXPECT_EQ(g_SequenceManager.m_moments.count, 0);
    EXPECT_EQ(g_EventDataMap, -1);

    Sequence_UpdateRoom(&g_SequenceManager, &world.m_room); // 10.5 to 11.5: nothing more
    EXPECT_EQ(g_seen.size(), 2u);
    // The drawing's update of a changed element moves no head and sends nothing.
    element->m_changed = SEQUENCE_ELEMENT_CHANGED_POSITION;
    Sequence_UpdateElement(&g_SequenceManager, element, true);
    // The counts are checked because anything this call collected would otherwise wait in the
    // queues for a later dispatch.
    EXPECT_EQ(g_SequenceManager.m_messages.count + g_SequenceManager.m_moments.count, 0);
}

TEST_F(SequenceEventsTest, AOneShotDeliversTheKeysOfItsLastFrameInTheStepItEnds) {
    // Four frames a step over a length of 10: heads 4, 8, then 10, where it ends.
    const struct {
        const char* what;
        float frame;
    } cases[] = {{"inside the last step", 9.5f}, {"at the length", 10.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstanceWorld world;
        // The second case starts without the sequence of the first, and g_seen is emptied so that
        // the counts below begin at 0.
        Sequence_Shutdown();
        g_seen.clear();
        Playing(SEQUENCE_PLAYBACK_ONE_SHOT, 10.0f);
        m_sequence->m_playbackSpeed = 4.0f;
        m_sequence->m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME;
        AddMessageKey(m_sequence, c.frame, {"last"});
        AddMoment(m_sequence, c.frame, NativeMethod(&RecordCall));
        CLayerSequenceElement* element = PlaceElement(&world, m_sequence);
        ASSERT_NE(element, nullptr);
        CSequenceInstance* instance = SequenceInstance_Get(element->m_instanceIndex);
        std::vector<size_t> seenAfter;
        // One step more than the sequence needs to end, to show that a finished one-shot does not
        // deliver its last keys again.
        for (int32_t step = 0; step < 4; ++step) {
            Sequence_UpdateRoom(&g_SequenceManager, &world.m_room);
            seenAfter.push_back(g_seen.size());
        }
        // Heads 4 and 8 cross nothing. The third step would reach 12 but ends at 10, crossing 9.5
        // or 10.0, and delivers the message and the moment, hence 2. The fourth step adds nothing.
        EXPECT_EQ(seenAfter, (std::vector<size_t>{0, 0, 2, 2}));
        EXPECT_TRUE(instance->m_finished);
        // Compared exactly: the head is put on the length itself, not left past it.
        EXPECT_EQ(instance->m_headPosition, 10.0f);
        ASSERT_EQ(g_seen.size(), 2u);
        EXPECT_EQ(g_seen[0].message, "last");
        EXPECT_EQ(g_seen[1].self, instance);
    }
}

// ---- One instance's events ----

TEST_F(SequenceEventsTest, AnInstanceRunsTheFunctionOfEachEventItHasAPausedOneToo) {
    CSequenceInstance* instance = Playing(SEQUENCE_PLAYBACK_ONE_SHOT, 60.0f);
    // SequenceInstance_RunEvent does not look at the pause. Step functions of a paused instance
    // are held back by whoever calls it in a frame, so a direct call still runs them.
    instance->m_paused = true;
    for (const char* member :
         {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
          "event_step_end", "event_async_system", "event_broadcast_message"})
        m_sequence->AddObject(member, NativeMethod(&RecordCall), kMemberFlags);
    struct Case {
        int32_t type, subtype;
        bool runs;
    };
    // Step subtypes 0, 1 and 2 each find a function and 3 finds none. The two EVENT_TYPE_OTHER
    // rows run nothing even though event_async_system and event_broadcast_message hold methods:
    // those two are not reached through this call.
    const std::vector<Case> cases = {
        {EVENT_TYPE_CREATE, 0, true}, {EVENT_TYPE_DESTROY, 0, true}, {EVENT_TYPE_CLEAN_UP, 0, true},
        {EVENT_TYPE_STEP, 0, true},   {EVENT_TYPE_STEP, 1, true},    {EVENT_TYPE_STEP, 2, true},
        {EVENT_TYPE_STEP, 3, false},  {EVENT_TYPE_OTHER, 75, false}, {EVENT_TYPE_OTHER, 76, false},
        {EVENT_TYPE_ALARM, 0, false},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        SequenceInstance_RunEvent(instance, c.type, c.subtype);
        // An ASSERT, because the self check below reads the first entry and must not run on an
        // empty list.
        ASSERT_EQ(g_seen.size(), c.runs ? 1u : 0u) << c.type << "/" << c.subtype;
        if (c.runs) {
            EXPECT_EQ(g_seen[0].self, instance) << c.type << "/" << c.subtype;
        }
    }
    // A member that holds no method is passed over.
    m_sequence->AddReal("event_destroy", -1.0, kMemberFlags);
    g_seen.clear();
    SequenceInstance_RunEvent(instance, EVENT_TYPE_DESTROY, 0);
    EXPECT_TRUE(g_seen.empty());
}

} // namespace

} // namespace sequence_events_test
