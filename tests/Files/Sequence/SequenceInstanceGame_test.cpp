// Sequence instances in a running game: a qxgame game whose driver instance runs each test's case from
// its Create event, with objects whose Create, Destroy and Clean Up events print. The cases build the
// instances behind instance tracks (plain, nested, overridden), pause and destroy sequence instances,
// list a sequence's objects and add a room's listed sequences. A last game runs 30 frames of a room
// that holds a sequence element and lists a sequence in its record.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"
#include "support/ScriptErrors.h"
#include "support/SequenceTracks.h"
#include "support/StructProperties.h"
#include "support/TextChecks.h"

namespace sequence_instance_game_test {

using gameasm::Call;
using gameasm::CallWith;
using gameasm::Code;
using gameasm::Discard;
using gameasm::Push;
using gameasm::Show;
using gameasm::Store;

// Runs sequence code inside a small assembled game, because building instances needs a current
// room, layers and objects with events. A test hands a lambda to RunCaseInGame, which stores it in
// g_case; the driver's Create event calls run_case, and that runs the lambda while the room is
// live. What the lambda learns is copied into locals of the test, since instances, elements and
// keys are gone when RunGame returns, and is checked afterwards along with the printed output. The
// last two tests assemble games of their own and call RunGame directly.
constexpr int32_t kDriverId = 100001;
// These numbers follow the order of the .object lines in Game(): the driver is 0, then a, b and c.
// Moving a line there changes what the tests build.
constexpr int32_t kObjA = 1, kObjB = 2, kObjC = 3;

// What an object's Create event saw of itself.
struct CreateMarks {
    int32_t object;
    uint32_t flags;
    QxObjectBase* owner;
};

// The case is a global because the functions a script calls have a fixed signature with no room
// for a context pointer.
std::function<void()> g_case;
bool g_caseRan = false;
std::vector<CreateMarks> g_marks;

void RunCase(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    // Set even when no case is stored, so it tells whether the driver's event reached this
    // function at all.
    g_caseRan = true;
    if (g_case) g_case();
}

// Runs within the Create event of the new instance, so it shows the flags and owner as they stood
// then, not as they were set later.
void RecordMarks(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    if (self != nullptr)
        g_marks.push_back({self->m_objectIndex, self->m_instanceFlags, self->m_pSequenceInstance});
}

// The sequence of table slot 0 as a struct value (undefined when there is none).
void FirstSequence(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    if (CSequence* sequence = Sequence_Get(0)) {
        // The value is filled in by hand as an object reference to the table's own sequence, so a
        // write through it changes the sequence itself.
        result.pObj = sequence;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    }
}

// The game's end lets the tables go, so that the final collection frees what the cases made.
void ShutDownSequences(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    Sequence_Shutdown();
}

// Builds the three event codes of one object. Create records the marks and then prints the name
// and the built-in in_sequence, so an instance made by a sequence prints "create a" and then 1.
std::string Printing(const char* name) {
    const std::string n(name);
    return Code(n + "Create", Discard(Call("record_marks")) + Show(Push("'create " + n)) +
                                  Show(Push("self.$in_sequence$"))) +
           Code(n + "Destroy", Show(Push("'destroy " + n))) +
           Code(n + "CleanUp", Show(Push("'cleanup " + n)));
}

// Event 0 0 is Create, 1 0 Destroy, 12 0 Clean Up and 7 3 the game's end. The room places the
// driver as instance 100001, which must match kDriverId, and gives the cases an empty layer "Seq"
// to build on.
std::string Game() {
    std::string game = ".lastid 100100\n" + Code("Drive", Discard(Call("run_case"))) +
                       Code("Shut", Discard(Call("shut_down_sequences"))) + Printing("a") + Printing("b") +
                       Printing("c");
    game += ".object obj_driver\n.event 0 0 Drive\n.event 7 3 Shut\n";
    for (const char* n : {"a", "b", "c"})
        game += std::string(".object obj_") + n + "\n.event 0 0 " + n + "Create\n.event 1 0 " + n +
                "Destroy\n.event 12 0 " + n + "CleanUp\n";
    game += ".room rm\n.instance 0 0 0 100001\n"
            ".layer Instances 1 2 100\n.layerelement instance 100001\n"
            ".layer Seq 2 3 200\n"
            ".rooms 0\n";
    return game;
}

// A new table sequence holding the track.
CSequence* SequenceWith(CSequenceBaseTrack* track) {
    CSequence* sequence = Sequence_Add();
    // A null track is allowed and gives a sequence with no tracks, for cases that need nothing but
    // a table index.
    if (track != nullptr) sequence->InsertTrack(track);
    return sequence;
}

// The outer list holds keyframes 10 frames apart, the inner lists the keys of one keyframe. {{1,
// 2}} is one keyframe at 0 with two keys, while {{2}, {2}} is two keyframes at 0 and 10 with one
// key each.
CSequenceInstanceTrack* InstanceTrack(const std::vector<std::vector<int32_t>>& keyframes) {
    auto* track = static_cast<CSequenceInstanceTrack*>(SequenceTrack_Create(TRACK_INSTANCE));
    float frame = 0.0f;
    for (const std::vector<int32_t>& objects : keyframes) {
        std::vector<CInstanceTrackKey*> keys;
        for (int32_t object : objects) keys.push_back(InstanceKey(object));
        AddChannelKeyframe(track->Keys(), frame, keys);
        frame += 10.0f;
    }
    return track;
}

// One keyframe per sequence index, at 0, 10 and so on. The indices must come from sequences
// already in the table.
CSequenceSequenceTrack* NestedTrack(const std::vector<int32_t>& sequences) {
    auto* track = static_cast<CSequenceSequenceTrack*>(SequenceTrack_Create(TRACK_SEQUENCE));
    float frame = 0.0f;
    for (int32_t index : sequences) {
        AddChannelKeyframe(track->Keys(), frame, {SequenceKey(index)});
        frame += 10.0f;
    }
    return track;
}

CLayer* SeqLayer() {
    return Layer_FindByName(CurrentRoom, "Seq");
}

// A sequence element for the sequence on the layer "Seq", set up as the room sets elements up: the
// sequence instance it made.
CSequenceInstance* ElementInstance(CSequence* sequence) {
    CLayerSequenceElement* element = Layer_AllocSequenceElement();
    element->m_sequenceIndex = sequence->m_index;
    element->m_headPosition = 3.0f;
    element->m_speedScale = 2.0f;
    // The fields are filled in before this call because passing true sets the element up at once,
    // and the sequence instance is made from them. With false, as in the elementID test, the
    // element keeps the instance index it was given.
    Layer_AddElement(CurrentRoom, SeqLayer(), element, true);
    return SequenceInstance_Get(element->m_instanceIndex);
}

// With the default match of -1 this is a plain build on the layer "Seq". With another match it is
// an override pass, which gets -1 for the layer: Build(instance, kObjA, kObjC) swaps object 1 for
// object 3 in the entries made before.
void Build(CSequenceInstance* instance, int32_t match = -1, int32_t replacement = -1) {
    CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
    // A sequence that has left the table gives a null first track, so the build can be tried on an
    // instance whose sequence was destroyed.
    SequenceInstance_BuildTrackInstances(instance, sequence != nullptr ? sequence->m_pFirstTrack : nullptr,
                                         match, replacement, match == -1 ? SeqLayer()->m_id : -1);
}

// Copies the occupied entries in slot order, which need not be the order of the tracks. The key
// pointers in the copies may be followed only while the case is running.
std::vector<SequenceInstanceEntry> Entries(CSequenceInstance* instance) {
    std::vector<SequenceInstanceEntry> entries;
    KeyListHashMap<SequenceInstanceEntry>* map = instance->m_pInstanceMap;
    for (int32_t i = 0; i < map->m_capacity; ++i)
        if (map->Occupied(i)) entries.push_back(map->At(i).value);
    return entries;
}

// The two flags are checked together after a build, but a pause clears one of them and keeps the
// other.
constexpr uint32_t kSequenceMarks = INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_CONTROLLED;

class SequenceInstanceGameTest : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        // Besides clearing leftovers, this makes table indices start from 0, which the test of a
        // room's listed sequences counts on.
        Sequence_Shutdown();
        g_case = nullptr;
        g_caseRan = false;
        g_marks.clear();
        // The assembled code calls these four functions by name, so they are registered before a
        // test runs its game.
        Function_Add("run_case", RunCase, 0, false);
        Function_Add("record_marks", RecordMarks, 0, false);
        Function_Add("shut_down_sequences", ShutDownSequences, 0, false);
        Function_Add("first_sequence", FirstSequence, 0, false);
    }
    void TearDown() override {
        // The stored lambda captures locals of the test body by reference, and those are gone by
        // now, so it is dropped before anything else runs.
        g_case = nullptr;
        AssembledGameFixture::TearDown();
        Sequence_Shutdown();
    }

    // Runs the case from the driver's Create event in the game's first room (no frames).
    void RunCaseInGame(const std::function<void()>& body) {
        g_case = body;
        EXPECT_EQ(RunGame(Game(), 0), 0) << m_output;
        // Without this check a game that never reached the driver's event could pass tests whose
        // starting values happen to look right.
        EXPECT_TRUE(g_caseRan) << m_output;
    }
};

TEST_F(SequenceInstanceGameTest, APlainBuildMakesOneMarkedInstancePerKeyOnTheElementsLayer) {
    struct Made {
        int32_t object;
        float x, y;
        int32_t layer;
        uint32_t marks;
        bool owned;
    };
    std::vector<Made> made;
    // The starting values are ones the checks reject, so a case that stops early shows up as a
    // failure.
    int32_t seqLayer = -2, entryCount = -1, depthAfter = -1;
    CSequenceInstance* playing = nullptr;
    RunCaseInGame([&] {
        CSequenceInstance* instance = ElementInstance(SequenceWith(InstanceTrack({{kObjA, kObjB}})));
        // An assert inside the lambda returns from the lambda alone; the rest of the test still
        // runs and fails on the starting values.
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->m_headPosition, 3.0f);
        EXPECT_EQ(instance->m_speedScale, 2.0f);
        playing = instance;
        seqLayer = SeqLayer()->m_id;
        Build(instance);
        // The walk pushes a path entry as it goes down and must pop it on the way up, so the depth
        // has to be back at 0.
        depthAfter = SequencePath_Depth();
        entryCount = instance->m_pInstanceMap->m_count;
        for (const SequenceInstanceEntry& e : Entries(instance)) {
            CInstance* target = InstanceIdMap_Find(e.instanceId);
            if (target == nullptr) continue;
            made.push_back({target->m_objectIndex, target->m_x, target->m_y, target->m_layerId,
                            target->m_instanceFlags & kSequenceMarks, e.owned});
            EXPECT_EQ(target->m_pSequenceInstance, instance);
            EXPECT_EQ(e.key->m_objectIndex, target->m_objectIndex);
        }
    });
    EXPECT_EQ(entryCount, 2);
    EXPECT_EQ(depthAfter, 0);
    ASSERT_EQ(made.size(), 2u);
    for (const Made& m : made) {
        // Either object is accepted because the entries come in slot order.
        EXPECT_TRUE(m.object == kObjA || m.object == kObjB) << m.object;
        EXPECT_EQ(m.x, 0.0f);
        EXPECT_EQ(m.y, 0.0f);
        EXPECT_EQ(m.layer, seqLayer);
        EXPECT_EQ(m.marks, kSequenceMarks);
        EXPECT_TRUE(m.owned);
    }
    // Each Create event already saw itself in the sequence, driven by it and owned by the instance.
    ASSERT_EQ(g_marks.size(), 2u);
    for (const CreateMarks& m : g_marks) {
        EXPECT_EQ(m.flags & kSequenceMarks, kSequenceMarks) << m.object;
        EXPECT_EQ(m.owner, playing) << m.object;
    }
    EXPECT_TRUE(InOrder(m_output, {"create ", "1\n", "create ", "1\n"})) << m_output;
    // The room's end releases the element: its instance leaves the table.
    EXPECT_EQ(g_SequenceManager.m_instanceCount, 0);
}

TEST_F(SequenceInstanceGameTest, ElementIDFindsThePlayingElementOnceThereIsOne) {
    std::vector<double> ids;
    int32_t elementId = -2, otherId = -2;
    RunCaseInGame([&] {
        CSequence* sequence = SequenceWith(nullptr);
        CSequenceInstance* loose = SequenceInstance_Create();
        loose->m_sequenceIndex = sequence->m_index;
        auto read = [&](CSequenceInstance* instance) {
            RValue v = StructRead(instance, "elementID");
            ids.push_back(v.val);
        };
        read(loose);
        // The repeated read shows that a miss is not remembered for good: the same instance must
        // still find its element once one is added below.
        read(loose);
        // Another instance's element on the same layer is passed over.
        CSequenceInstance* other = ElementInstance(sequence);
        CLayerSequenceElement* element = Layer_AllocSequenceElement();
        element->m_sequenceIndex = sequence->m_index;
        element->m_instanceIndex = loose->m_index;
        // Read before the second element is added, while the layer's first element is still the
        // one made for the other instance.
        otherId = SeqLayer()->m_pElementFirst->m_id;
        elementId = Layer_AddElement(CurrentRoom, SeqLayer(), element, false);
        read(loose);
        read(loose); // from the remembered id
        read(other);
    });
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids[0], -1.0);
    EXPECT_EQ(ids[1], -1.0);
    EXPECT_EQ(ids[2], double(elementId));
    EXPECT_EQ(ids[3], double(elementId));
    EXPECT_EQ(ids[4], double(otherId));
}

TEST_F(SequenceInstanceGameTest, TwoNestedKeysPlayingOneSequenceMakeSeparateInstances) {
    std::vector<SequenceInstanceEntry> entries;
    RunCaseInGame([&] {
        CSequence* inner = SequenceWith(InstanceTrack({{kObjA}}));
        CSequenceInstance* instance =
            ElementInstance(SequenceWith(NestedTrack({inner->m_index, inner->m_index})));
        Build(instance);
        entries = Entries(instance);
    });
    ASSERT_EQ(entries.size(), 2u);
    // Both entries hold the same key pointer, because the inner sequence exists once. What keeps
    // them apart is the path through the nested keys at frames 0 and 10. The pointers are compared
    // here, not followed.
    EXPECT_EQ(entries[0].key, entries[1].key);
    EXPECT_NE(entries[0].instanceId, entries[1].instanceId);
    EXPECT_EQ(CountOf(m_output, "create a\n"), 2u) << m_output;
}

TEST_F(SequenceInstanceGameTest, AKeyNamingAMissingObjectIsReportedAndGetsNoEntry) {
    std::optional<std::string> error;
    int32_t entries = -1, depth = -1;
    RunCaseInGame([&] {
        // The key of -1 names no object and is passed over quietly; 9 lies past the last object,
        // 3, and raises the error.
        CSequenceInstance* instance = ElementInstance(SequenceWith(InstanceTrack({{-1, 9}})));
        // The error is caught inside the case, so the driver's event carries on and the map and
        // path depth can still be read.
        error = CaptureScriptError([&] { Build(instance); });
        entries = instance->m_pInstanceMap->m_count;
        depth = SequencePath_Depth();
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Creating instance for non-existing object: 9"), std::string::npos) << *error;
    EXPECT_EQ(entries, 0);
    // The error passed through the walk: the path it had pushed is gone.
    EXPECT_EQ(depth, 0);
}

TEST_F(SequenceInstanceGameTest, OverridingAnObjectDestroysItsInstancesAndLeavesTheEntriesWaiting) {
    // The entries with the object of their key (the keys are gone with the game).
    std::vector<std::pair<int32_t, SequenceInstanceEntry>> entries;
    int32_t bId = -1;
    bool aGone = false, bAlive = false;
    RunCaseInGame([&] {
        CSequenceInstance* instance = ElementInstance(SequenceWith(InstanceTrack({{kObjA, kObjB}})));
        Build(instance);
        int32_t aId = -1;
        // Sorts the ids by the object of the key: the one made for object 1 goes to aId, the other
        // to bId.
        for (const SequenceInstanceEntry& e : Entries(instance))
            (e.key->m_objectIndex == kObjA ? aId : bId) = e.instanceId;
        Build(instance, kObjA, kObjC);
        // A destroyed instance may still be in the id map with its deleted flag set, so either
        // state counts as gone.
        aGone = InstanceIdMap_Find(aId) == nullptr ||
                (InstanceIdMap_Find(aId)->m_instanceFlags & INSTANCE_FLAG_DELETED) != 0;
        bAlive = InstanceIdMap_Find(bId) != nullptr;
        for (const SequenceInstanceEntry& e : Entries(instance)) entries.push_back({e.key->m_objectIndex, e});
    });
    EXPECT_TRUE(aGone);
    EXPECT_TRUE(bAlive);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& [object, e] : entries) {
        if (object == kObjA) {
            // The entry for object 1 now names object 3 but has no instance, and no Create event
            // of c is printed: the override records the replacement and leaves making it to later.
            EXPECT_EQ(e.overrideObject, kObjC);
            EXPECT_EQ(e.instanceId, -1);
            EXPECT_TRUE(e.owned);
        } else {
            EXPECT_EQ(e.overrideObject, -1);
            EXPECT_EQ(e.instanceId, bId);
        }
    }
    // A count of one shows that the override pass did not make b a second time.
    EXPECT_EQ(CountOf(m_output, "create b"), 1u) << m_output;
    EXPECT_TRUE(InOrder(m_output, {"create a", "destroy a", "cleanup a"})) << m_output;
    EXPECT_EQ(CountOf(m_output, "create c"), 0u) << m_output;
}

TEST_F(SequenceInstanceGameTest, AnExistingReplacementOutlivesTheSequenceInstanceWithItsMarksCleared) {
    std::vector<SequenceInstanceEntry> entries;
    bool driverAlive = false;
    uint32_t driverMarks = 1;
    QxObjectBase* driverOwner = nullptr;
    int32_t slotAfter = 0;
    RunCaseInGame([&] {
        CSequenceInstance* instance = ElementInstance(SequenceWith(InstanceTrack({{kObjA}})));
        Build(instance);
        // Here the replacement is the id of a live instance, not an object number. The match of -3
        // takes in the entry keyed with object 1, whose own instance is destroyed and replaced by
        // the driver.
        Build(instance, -3, kDriverId);
        entries = Entries(instance);
        // As the evaluation would mark it.
        CInstance* driver = InstanceIdMap_Find(kDriverId);
        driver->m_instanceFlags |= kSequenceMarks;
        driver->m_pSequenceInstance = instance;
        // The index is kept so that the slot can be looked up after the instance itself must no
        // longer be used.
        const int32_t index = instance->m_index;
        SequenceInstance_Destroy(instance);
        slotAfter = SequenceInstance_Get(index) != nullptr ? 1 : 0;
        driverAlive = (driver->m_instanceFlags & INSTANCE_FLAG_DELETED) == 0;
        driverMarks = driver->m_instanceFlags & kSequenceMarks;
        driverOwner = driver->m_pSequenceInstance;
    });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].instanceId, kDriverId);
    EXPECT_EQ(entries[0].overrideObject, -1);
    // This is why the driver survives: the sequence instance did not make it, so destroying the
    // sequence instance clears its marks and leaves it alive.
    EXPECT_FALSE(entries[0].owned);
    EXPECT_TRUE(driverAlive);
    EXPECT_EQ(driverMarks, 0u);
    EXPECT_EQ(driverOwner, nullptr);
    EXPECT_EQ(slotAfter, 0);
    EXPECT_TRUE(InOrder(m_output, {"create a", "destroy a", "cleanup a"})) << m_output;
}

TEST_F(SequenceInstanceGameTest, PausingDetachesTheInstancesOnceAndDestroyingReleasesThem) {
    uint32_t marksAfterPause = 1;
    bool controlledKept = false, pausedTwice = false;
    int32_t ownedLeft = -1;
    RunCaseInGame([&] {
        CSequenceInstance* instance = ElementInstance(SequenceWith(InstanceTrack({{kObjA}})));
        Build(instance);
        CInstance* a = InstanceIdMap_Find(Entries(instance)[0].instanceId);
        SequenceInstance_Pause(instance);
        SequenceInstance_Pause(instance);
        pausedTwice = instance->m_paused;
        // Pausing takes away the in-sequence flag and the owner but leaves the controlled flag
        // set.
        marksAfterPause = a->m_instanceFlags & INSTANCE_FLAG_IN_SEQUENCE;
        controlledKept = (a->m_instanceFlags & INSTANCE_FLAG_SEQUENCE_CONTROLLED) != 0 &&
                         a->m_pSequenceInstance == nullptr;
        SequenceInstance_Play(instance);
        // The pause cleared the link from the object instance back to its owner, yet it is still
        // destroyed here, so the release cannot depend on that link and has the map's entry to go
        // by.
        SequenceInstance_Destroy(instance);
        ownedLeft = (a->m_instanceFlags & INSTANCE_FLAG_DELETED) == 0 ? 1 : 0;
    });
    EXPECT_TRUE(pausedTwice);
    EXPECT_EQ(marksAfterPause, 0u);
    EXPECT_TRUE(controlledKept);
    EXPECT_EQ(ownedLeft, 0);
    EXPECT_TRUE(InOrder(m_output, {"create a", "destroy a", "cleanup a"})) << m_output;
}

TEST_F(SequenceInstanceGameTest, ADestroyedSequenceOrOneThatHoldsItselfBuildsNothing) {
    int32_t afterDestroy = -1, depth = -1, deepEntries = -1, suppressedDepth = -1;
    std::optional<std::string> deep;
    bool suppressedRaised = false;
    RunCaseInGame([&] {
        CSequence* gone = SequenceWith(InstanceTrack({{kObjA}}));
        CSequenceInstance* orphan = ElementInstance(gone);
        // Destroyed after the element got its instance, so the instance is left with an index that
        // no longer finds a sequence.
        Sequence_Destroy(gone);
        Build(orphan);
        afterDestroy = orphan->m_pInstanceMap->m_count;

        CSequence* loop = SequenceWith(InstanceTrack({{kObjB}}));
        // The nested track needs the sequence's own index, so it is added after the sequence is in
        // the table. It goes in front of the instance track, and the walk therefore meets the
        // endless nesting first.
        loop->InsertTrack(NestedTrack({loop->m_index}));
        CSequenceInstance* instance = ElementInstance(loop);
        deep = CaptureScriptError([&] { Build(instance); });
        depth = SequencePath_Depth();
        deepEntries = instance->m_pInstanceMap->m_count;
        {
            // The same nesting is met by the object listing, this time with errors suppressed. The
            // scope records that one was raised, and the path must be unwound in this mode as
            // well.
            ScopedSuppressErrors quiet;
            int32_t count = -1;
            int32_t* objects = Sequence_GetObjects(loop, &count);
            QX_FREE(objects);
            suppressedRaised = quiet.Raised();
        }
        suppressedDepth = SequencePath_Depth();
    });
    EXPECT_EQ(afterDestroy, 0);
    ASSERT_TRUE(deep.has_value());
    EXPECT_NE(deep->find("Sequence nesting too deep"), std::string::npos) << *deep;
    EXPECT_EQ(depth, 0);
    // The walk stopped on its way down: the instance track after the nested one was never reached.
    EXPECT_EQ(deepEntries, 0);
    EXPECT_TRUE(suppressedRaised);
    EXPECT_EQ(suppressedDepth, 0);
    EXPECT_EQ(CountOf(m_output, "create b"), 0u) << m_output;
}

TEST_F(SequenceInstanceGameTest, ObjectsAreListedOnceDepthFirstWithNestedSequences) {
    std::vector<int32_t> listed;
    int32_t emptyCount = -1;
    bool emptyNull = false;
    RunCaseInGame([&] {
        CSequence* inner = SequenceWith(InstanceTrack({{kObjC, -1, 9}}));
        auto* parent = InstanceTrack({{kObjB}});
        // A sub-track is walked after the keys of its parent, which puts object 1 right behind
        // object 2 in the result.
        parent->InsertSubTrack(InstanceTrack({{kObjA}}));
        CSequence* outer = SequenceWith(NestedTrack({inner->m_index}));
        outer->InsertTrack(parent); // in front: walked first
        // Inserted last, so it is walked first. The walk meets 2, 2, then 2 and 1 from the parent
        // and its sub-track, then 3 from the nested sequence; with repeats dropped that is 2, 1,
        // 3. The inner keys -1 and 9 add nothing.
        outer->InsertTrack(InstanceTrack({{kObjB}, {kObjB}}));
        int32_t count = 0;
        int32_t* objects = Sequence_GetObjects(outer, &count);
        listed.assign(objects, objects + count);
        // The list is allocated for the caller, who has to free it with QX_FREE. With no objects
        // the result is null and the count 0.
        QX_FREE(objects);
        int32_t* none = Sequence_GetObjects(SequenceWith(SequenceTrack_Create(TRACK_GROUP)), &emptyCount);
        emptyNull = none == nullptr;
    });
    EXPECT_EQ(listed, (std::vector<int32_t>{kObjB, kObjA, kObjC}));
    EXPECT_EQ(emptyCount, 0);
    EXPECT_TRUE(emptyNull);
}

TEST_F(SequenceInstanceGameTest, ARoomsListedSequencesBecomeUninitialisedElementsOfALayerOfTheirOwn) {
    // A room record's list reaches this through the call installed at start-up.
    EXPECT_EQ(g_LayerElementCalls.addRoomSequences, &Sequence_AddRoomElements);
    std::vector<int32_t> sequences;
    bool layerMade = false, raised = false;
    int32_t depth = -1;
    std::vector<bool> initialised;
    std::vector<int32_t> instanceIndices;
    RunCaseInGame([&] {
        CSequence* first = SequenceWith(nullptr);
        CSequence* kept = SequenceWith(nullptr);
        Sequence_Destroy(first);
        // In order: a negative index, the destroyed sequence 0, the live sequence 1, an unused
        // index and one far beyond the table. One element, for sequence 1, should come out of the
        // five.
        const int32_t list[] = {-1, first->m_index, kept->m_index, 7, 1 << 20};
        Sequence_AddRoomElements(CurrentRoom, list, 5);
        // An empty list and a null room must both pass without adding an element; a second one
        // would show in the lists checked below.
        Sequence_AddRoomElements(CurrentRoom, list, 0);
        Sequence_AddRoomElements(nullptr, list, 5);
        CLayer* layer = Layer_FindByName(CurrentRoom, "Sequence");
        layerMade = layer != nullptr;
        if (layer == nullptr) return;
        depth = layer->m_depth;
        // The highest loaded layer id has to cover the new layer, or a layer made later could be
        // given the same id.
        raised = g_LayerMaxLoadedID >= layer->m_id;
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
            auto* se = static_cast<CLayerSequenceElement*>(e);
            sequences.push_back(se->m_sequenceIndex);
            // No sequence instance exists yet. The index stays -1 and the element uninitialised
            // until the room sets its elements up.
            instanceIndices.push_back(se->m_instanceIndex);
            initialised.push_back(se->m_initialised);
        }
    });
    EXPECT_TRUE(layerMade);
    EXPECT_EQ(depth, 0);
    EXPECT_TRUE(raised);
    EXPECT_EQ(sequences, std::vector<int32_t>{1});
    EXPECT_EQ(instanceIndices, std::vector<int32_t>{-1});
    EXPECT_EQ(initialised, std::vector<bool>{false});
}

// The runner's own loading and frames: the room holds a sequence element and its record lists the
// sequence (and an index naming nothing); both get an instance at the room's start, and its end
// destroys them.
TEST_F(SequenceInstanceGameTest, ARoomWithSequencesRunsThirtyFramesAndEndsWithNoInstanceLeft) {
    int32_t playing = -1;
    // Called from the Step event, so the count is overwritten frame after frame and the value
    // checked is from the last step that ran.
    g_case = [&] { playing = g_SequenceManager.m_instanceCount; };
    const std::string game =
        Code("Look", Discard(Call("run_case"))) + Code("Shut", Discard(Call("shut_down_sequences"))) +
        ".object obj_looker\n.event 3 0 Look\n.event 7 3 Shut\n"
        ".sequence seq_room length=20 mode=1\n"
        ".room rm\n.instance 0 0 0 100001\n"
        ".layer Instances 1 2 100\n.layerelement instance 100001\n"
        ".layer Assets 2 3 200\n.layerelement sequence s_el 0 10 20 1 1 4294967295 1 0 0 0\n"
        ".roomsequences 0 5\n"
        ".rooms 0\n";
    EXPECT_EQ(RunGame(game, 30), 0) << m_output;
    // One instance comes from the layer's element and one from entry 0 of .roomsequences; entry 5
    // names no sequence and adds none.
    EXPECT_EQ(playing, 2) << m_output;
    EXPECT_EQ(CountOf(m_output, "Couldn't create new sequence instance"), 0u) << m_output;
    EXPECT_EQ(g_SequenceManager.m_instanceCount, 0);
}

// A script reads and writes the properties of a sequence from the game data: its playback mode, a
// length written and read back, and the sprite index of its first track's first key.
TEST_F(SequenceInstanceGameTest, AScriptReadsAndWritesALoadedSequencesProperties) {
    // The struct expression leaves the struct on the stack and the push reads the member from it,
    // so calls can be nested to follow tracks, keyframes and channels.
    auto member = [](const std::string& structExpression, const std::string& name) {
        return structExpression + " push.v stacktop.$" + name + "$\n";
    };
    auto item = [](const std::string& arrayExpression, int32_t index) {
        return CallWith("array_get", {arrayExpression, Push(std::to_string(index))});
    };
    const std::string seq = Push("global.$seq$");
    // For the write, 42 is pushed and converted first and the struct after it, since the pop
    // expects the struct on top of the value.
    const std::string body =
        Store(Call("first_sequence"), "global.$seq$") + Show(member(seq, "loopmode")) +
        " push.i 42\n conv.i.v\n" + seq + " pop.v.v stacktop.$length$\n" + Show(member(seq, "length")) +
        Show(member(item(member(item(member(item(member(seq, "tracks"), 0), "keyframes"), 0), "channels"), 0),
                    "spriteIndex"));
    const std::string game = Code("Drive", body) + Code("Shut", Discard(Call("shut_down_sequences"))) +
                             ".object obj_driver\n.event 0 0 Drive\n.event 7 3 Shut\n"
                             ".sequence seq_script length=60 mode=2\n"
                             ".track GraphicTrack graphic\n.key 0 1\n.keychannel 0 3\n.trackend\n"
                             ".room rm\n.instance 0 0 0 100001\n.rooms 0\n";
    EXPECT_EQ(RunGame(game, 0), 0) << m_output;
    // The 2 is the playback mode from the game data, 42 the length written over the loaded 60, and
    // 3 the sprite index from .keychannel. The newlines at both ends keep a longer number such as
    // 12 or 30 from matching.
    EXPECT_NE(m_output.find("\n2\n42\n3\n"), std::string::npos) << m_output;
}

} // namespace sequence_instance_game_test
