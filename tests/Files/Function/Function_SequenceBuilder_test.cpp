// The sequence builder builtins over the sequences of an assembled game (one without instance tracks,
// one whose instance tracks use objects 3 and 5, and one that nests itself) and over sequences,
// tracks, keyframes and key data the builtins make, with collections between the calls where the
// sequence table's ownership matters.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Files/Value/Array.h"
#include "Files/Value/GC.h"
#include "Files/Function/Function_SequenceBuilder.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "support/AliveWatch.h"
#include "support/BuiltinCall.h"
#include "support/ScriptErrors.h"
#include "support/SequenceCollectorFixture.h"
#include "support/SequenceTablesFixture.h"
#include "support/StructProperties.h"
#include "support/ValueMakers.h"

namespace function_sequence_builder_test {

namespace {

// Calls the sequence builder builtins and checks their results, their error texts and what they
// leave in the shared sequence state. The first fixture loads the game assembled from this text,
// and its tests reach the three sequences through Sequence_Get. CallCatching hands back a result
// together with an optional script error, so one table of cases can mix accepted and refused
// calls. The second fixture has the collector on and builds sequences from nothing, using
// AliveWatch to see which objects survive a collection. The track id counter, the path depth and
// the sequence count show whether a failed call left something behind.
const char* const kGame = R"(
.project "sequences"
.object obj_0
.object obj_1
.object obj_2
.object obj_3
.object obj_4
.object obj_5
.sequence seq_plain length=30
.track GraphicTrack picture
.key 0 1
.keychannel 0 0
.trackend
.sequence seq_objects length=30
.track InstanceTrack five
.key 0 1
.keychannel 0 5
.trackend
.track InstanceTrack three
.key 0 1
.keychannel 0 3
.trackend
.sequence seq_loop length=30
.track InstanceTrack three
.key 0 1
.keychannel 0 3
.trackend
.track SequenceTrack itself
.key 0 1
.keychannel 0 2
.trackend
)";

// The indices follow the order of the .sequence blocks in the text. The last track of seq_loop has
// 2 in its key channel, which is kLoop itself, and that makes the endless nesting. Reordering the
// blocks would change both.
constexpr int32_t kPlain = 0, kObjects = 1, kLoop = 2;

// The object references of an array result as "ref <type word> <index>" texts; the result is released.
std::vector<std::string> RefsOf(RValue result) {
    std::vector<std::string> refs;
    // A result that is no array has a negative length. The marker keeps it from passing for an
    // empty list, which is a valid answer for a sequence without instance tracks.
    if (RValue_ArrayLength(&result) < 0) refs.push_back("<not an array>");
    for (int32_t i = 0; i < RValue_ArrayLength(&result); ++i) {
        const RValue* item = Array_GetElement(result.pArray, i);
        // The reference type is part of the text, so an index of the wrong kind does not match,
        // and a plain number shows up as "<other>".
        refs.push_back(RValue_Kind(item) == VALUE_REF ? "ref " + std::to_string(RValue_RefType(item)) + " " +
                                                            std::to_string(RValue_RefIndex(item))
                                                      : "<other>");
    }
    RValue_Destroy(&result);
    return refs;
}

// Builds the same text as RefsOf does for an object reference, so expected and actual lists
// compare as strings.
std::string ObjectRef(int32_t index) {
    return "ref " + std::to_string(REFTYPE_OBJECT) + " " + std::to_string(index);
}

// The game's sequences are loaded into the table; instance tracks make no object instances here (the
// hooks that would are the runner's, left out).
class SequenceBuilderTest : public SequenceTablesFixture {
protected:
    void SetUp() override {
        SequenceTablesFixture::SetUp();
        // The hooks are saved and cleared before the game is loaded, so that loading already runs
        // without them. TearDown puts them back after the tables are emptied.
        m_savedCalls = g_SequenceCalls;
        g_SequenceCalls = SequenceCalls{};
        // A fatal failure inside the helper would end just the helper; the macro ends SetUp too,
        // before the lookups below.
        ASSERT_NO_FATAL_FAILURE(LoadAssembled(kGame));
        for (int32_t i : {kPlain, kObjects, kLoop}) ASSERT_NE(Sequence_Get(i), nullptr) << i;
    }
    void TearDown() override {
        // The tables are emptied without the hooks, as they were filled.
        Sequence_Shutdown();
        g_SequenceCalls = m_savedCalls;
        SequenceTablesFixture::TearDown();
    }
    SequenceCalls m_savedCalls{};
};

TEST_F(SequenceBuilderTest, GetResolvesNamesHandlesIndicesAndStructsToOneStruct) {
    // The accepted forms are compared with this pointer, so each must give the struct held in the
    // table and not an equal copy.
    CSequence* objects = Sequence_Get(kObjects);
    struct Case {
        const char* what;
        std::vector<RValue> args;
        CSequence* sequence;
        const char* error; // a part of the message
    };
    // Index 9 is reported against a maximum of 4 although three sequences are loaded, so the
    // number in that message is not the count of sequences. The track struct shows that being a
    // struct is not enough: its kind is checked as well.
    const Case cases[] = {
        {"a name", {Str("seq_objects")}, objects, nullptr},
        {"a handle", {Ref(REFTYPE_SEQUENCE, kObjects)}, objects, nullptr},
        {"an index", {Real(kObjects)}, objects, nullptr},
        {"the struct", {ObjectOf(objects)}, objects, nullptr},
        {"no such name", {Str("seq_none")}, nullptr, "sequence_get() - specified sequence not valid"},
        {"a struct of another kind",
         {ObjectOf(objects->m_pFirstTrack)},
         nullptr,
         "sequence_get() - specified sequence not valid"},
        {"an index past the table",
         {Real(9)},
         nullptr,
         "argument 1 invalid reference to (sequence) - requested 9 max is 4"},
        {"no argument", {}, nullptr, "sequence_get() - requires a sequence ID"},
    };
    for (const Case& c : cases) {
        CaughtCall o = CallCatching(F_SequenceGet, c.args);
        if (c.error != nullptr) {
            // The next line reads the message, so a missing error has to stop the test here.
            ASSERT_TRUE(o.error.has_value()) << c.what;
            // Just a part of the message is looked for, so text around it does not matter.
            EXPECT_NE(o.error->find(c.error), std::string::npos) << c.what << ": " << *o.error;
            continue;
        }
        EXPECT_EQ(o.error, std::nullopt) << c.what;
        EXPECT_EQ(SequenceProperty_Object(&o.result), c.sequence) << c.what;
    }
}

TEST_F(SequenceBuilderTest, ExistsTakesIdsAndStructsButNoNames) {
    struct Case {
        const char* what;
        std::vector<RValue> args;
        const char* result;
    };
    // The doubtful forms are chosen so that a careless conversion would find a sequence: "1" would
    // be index 1, and the curve handle has index 0, which is seq_plain. Both must give 0 without
    // an error.
    const Case cases[] = {
        {"an index", {Real(kLoop)}, "1"},
        {"a handle", {Ref(REFTYPE_SEQUENCE, kPlain)}, "1"},
        {"the struct", {ObjectOf(Sequence_Get(kObjects))}, "1"},
        {"an index past the table", {Real(40)}, "0"},
        {"a name", {Str("seq_plain")}, "0"},
        {"a name that reads as an index", {Str("1")}, "0"},
        {"a handle of another kind, quietly", {Ref(REFTYPE_ANIMCURVE, 0)}, "0"},
        {"a track struct", {ObjectOf(Sequence_Get(kPlain)->m_pFirstTrack)}, "0"},
    };
    for (const Case& c : cases) {
        CaughtCall o = CallCatching(F_SequenceExists, c.args);
        EXPECT_EQ(o.error, std::nullopt) << c.what;
        EXPECT_EQ(DescribeResult(o.result), c.result) << c.what;
    }
    // Quiet answers are for values that name no sequence; a wrong number of arguments still raises
    // an error.
    EXPECT_EQ(CallCatching(F_SequenceExists, {Real(0), Real(1)}).error,
              "sequence_exists() - requires a sequence ID or struct");
}

TEST_F(SequenceBuilderTest, ASequenceOfTheGameDataCannotBeDestroyed) {
    struct Case {
        const char* what;
        std::vector<RValue> args;
        const char* error;
    };
    // An unknown name gets the lookup's message and not the one about the IDE, so the sequence is
    // resolved before its origin is checked. Two arguments are refused for their count, although
    // index 0 alone would name a sequence.
    const Case cases[] = {
        {"by name", {Str("seq_plain")}, "sequence_destroy() - can't delete a sequence created in the IDE"},
        {"by struct",
         {ObjectOf(Sequence_Get(kObjects))},
         "sequence_destroy() - can't delete a sequence created in the IDE"},
        {"no such name", {Str("seq_none")}, "sequence_destroy() - specified sequence not valid"},
        {"two arguments", {Real(0), Real(0)}, "sequence_destroy() - requires a sequence ID or object"},
    };
    for (const Case& c : cases) EXPECT_EQ(CallCatching(F_SequenceDestroy, c.args).error, c.error) << c.what;
    // The count and the lookup together show that the refused calls took nothing out of the table.
    EXPECT_EQ(g_SequenceManager.m_sequenceCount, 3);
    EXPECT_NE(Sequence_Get(kPlain), nullptr);
}

TEST_F(SequenceBuilderTest, GetObjectsListsTheObjectsOfTheInstanceTracks) {
    // A sequence without instance tracks gives an empty array, not -1.
    EXPECT_EQ(RefsOf(CallCatching(F_SequenceGetObjects, {Str("seq_plain")}).result),
              std::vector<std::string>{});
    // The track using object 5 comes first in seq_objects, yet 3 is expected before 5, so the
    // result does not follow the order of the tracks.
    EXPECT_EQ(RefsOf(CallCatching(F_SequenceGetObjects, {Real(kObjects)}).result),
              (std::vector<std::string>{ObjectRef(3), ObjectRef(5)}));
    // The nested walk stops at the nesting limit with its error; the stack is balanced again.
    EXPECT_EQ(CallCatching(F_SequenceGetObjects, {Real(kLoop)}).error, "Sequence nesting too deep");
    // The error leaves the walk while sequences are still on the path. If they stayed there, the
    // next walk would start part of the way to the nesting limit.
    EXPECT_EQ(SequencePath_Depth(), 0);
    // A struct that is no sequence is answered with -1 and no error, unlike in sequence_get, which
    // raises one for it.
    const CaughtCall other =
        CallCatching(F_SequenceGetObjects, {ObjectOf(Sequence_Get(kObjects)->m_pFirstTrack)});
    EXPECT_EQ(other.error, std::nullopt);
    EXPECT_EQ(DescribeResult(other.result), "-1");
    EXPECT_EQ(CallCatching(F_SequenceGetObjects, {}).error,
              "sequence_get_objects() - wrong number of arguments");
}

TEST_F(SequenceBuilderTest, OverridingAnObjectGivesItsKeysTheInstance) {
    CSequenceInstance* instance = SequenceInstance_Create();
    // The instance finds the sequence to walk through this index, so it is set before the override
    // is called.
    instance->m_sequenceIndex = kObjects;
    // The sequence itself is passed where an instance of it is needed, so the struct's kind has to
    // be checked, not just that it is a struct.
    EXPECT_EQ(CallCatching(F_SequenceInstanceOverrideObject,
                           {ObjectOf(Sequence_Get(kObjects)), Real(3), Real(100500)})
                  .error,
              "sequence_instance_override_object() - specified sequence instance is not valid");
    EXPECT_EQ(CallCatching(F_SequenceInstanceOverrideObject, {ObjectOf(instance), Real(3)}).error,
              "sequence_instance_override_object() - wrong number of arguments");

    // The number 100500 serves as a recognisable instance id; what is checked is that it arrives
    // in the map beside the right key.
    const CaughtCall o = CallCatching(F_SequenceInstanceOverrideObject,
                                      {ObjectOf(instance), Ref(REFTYPE_OBJECT, 3), Real(100500)});
    EXPECT_EQ(o.error, std::nullopt);
    EXPECT_EQ(DescribeResult(o.result), "-1");
    std::vector<std::pair<int32_t, int32_t>> entries; // (key's object, instance id)
    KeyListHashMap<SequenceInstanceEntry>* map = instance->m_pInstanceMap;
    // The map is a hash table, so entries may sit in slots with gaps between them. The loop runs
    // over the capacity, not the count, and skips free slots.
    for (int32_t i = 0; i < map->m_capacity; ++i)
        if (map->Occupied(i))
            entries.push_back({map->At(i).value.key->m_objectIndex, map->At(i).value.instanceId});
    // The sequence has a key for object 5 too. One entry means that the walk filled in the
    // overridden object alone and made nothing for the other.
    EXPECT_EQ(entries, (std::vector<std::pair<int32_t, int32_t>>{{3, 100500}}));
    EXPECT_EQ(SequencePath_Depth(), 0);

    // An object the accessor refuses (errors let pass) is no request for a plain build.
    CSequenceInstance* fresh = SequenceInstance_Create();
    // A second instance is used because the first already has an entry, which would hide whether
    // this call added one.
    fresh->m_sequenceIndex = kObjects;
    {
        ScopedSuppressErrors suppressed;
        // The game has objects 0 to 5, so 60 is refused. With errors suppressed the builtin runs
        // on after the refusal, and it must then stop and not walk the sequence as if no override
        // had been asked for.
        CallBuiltin(F_SequenceInstanceOverrideObject, {ObjectOf(fresh), Real(60), Real(100500)});
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(fresh->m_pInstanceMap->m_count, 0);
}

TEST_F(SequenceBuilderTest, AnOverrideThatFailsLeavesTheEvaluationStackBalanced) {
    CSequenceInstance* instance = SequenceInstance_Create();
    // This sequence also has a key for object 3, so the walk has a real match as well as the
    // nesting that makes it fail.
    instance->m_sequenceIndex = kLoop;
    EXPECT_EQ(
        CallCatching(F_SequenceInstanceOverrideObject, {ObjectOf(instance), Real(3), Real(100500)}).error,
        "Sequence nesting too deep");
    EXPECT_EQ(SequencePath_Depth(), 0);
}

TEST_F(SequenceBuilderTest, TrackTypesMakeTheirClassesAndRefuseTheRest) {
    struct Case {
        int32_t type;
        const char* className; // null: refused
    };
    // Types 3, 4, 8 and 19 have classes of their own and the other accepted ones share
    // SequenceTrack. The refused numbers lie both inside the range, such as 12, 15 and 16, and
    // just outside it, so a plain range check would not pass.
    const Case cases[] = {
        {1, "SequenceTrack"},
        {2, "SequenceTrack"},
        {3, "SequenceRealTrack"},
        {4, "SequenceColourTrack"},
        {5, "SequenceTrack"},
        {6, "SequenceTrack"},
        {7, "SequenceTrack"},
        {8, "SequenceClipMaskTrack"},
        {9, "SequenceTrack"},
        {10, "SequenceTrack"},
        {11, "SequenceTrack"},
        {13, "SequenceTrack"},
        {14, "SequenceTrack"},
        {17, "SequenceTrack"},
        {18, "SequenceTrack"},
        {19, "SequenceAudioEffectTrack"},
        {0, nullptr},
        {12, nullptr},
        {15, nullptr},
        {16, nullptr},
        {20, nullptr},
        {-1, nullptr},
    };
    for (const Case& c : cases) {
        // The counter is read again in each round, since tracks made in earlier rounds may have
        // moved it. For a refused type it must stay put, which means the type is checked before a
        // track is constructed.
        const int32_t nextId = g_SequenceTrackIdCounter;
        CaughtCall o = CallCatching(F_SequenceTrackNew, {Real(c.type)});
        if (c.className == nullptr) {
            EXPECT_EQ(o.error, "Unsupported track type") << c.type;
            EXPECT_EQ(g_SequenceTrackIdCounter, nextId) << "nothing was made for " << c.type;
            continue;
        }
        EXPECT_EQ(o.error, std::nullopt) << c.type;
        auto* track = static_cast<CSequenceBaseTrack*>(SequenceProperty_Object(&o.result));
        // The track's fields are read next, so a result without an object ends the test here.
        ASSERT_NE(track, nullptr) << c.type;
        EXPECT_EQ(track->m_objectKind, OBJECT_KIND_SEQUENCE_TRACK);
        EXPECT_EQ(track->m_type, c.type);
        EXPECT_STREQ(track->m_pClassName, c.className) << c.type;
    }
    // The clip-mask track's own set-up gives it its mask and subject members (-1 while it has none).
    CaughtCall clip = CallCatching(F_SequenceTrackNew, {Real(8)});
    QxObjectBase* clipTrack = SequenceProperty_Object(&clip.result);
    EXPECT_EQ(DescribeResult(StructRead(clipTrack, "mask")), "-1");
    EXPECT_EQ(DescribeResult(StructRead(clipTrack, "subject")), "-1");
    EXPECT_EQ(CallCatching(F_SequenceTrackNew, {}).error, "sequencetrack_new() - requires a type parameter");
}

TEST_F(SequenceBuilderTest, KeyTypesMakeKeyframesAndKeyDataOfOneClass) {
    const int32_t accepted[] = {1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 18};
    for (int32_t type : accepted) {
        CaughtCall keyframe = CallCatching(F_SequenceKeyframeNew, {Real(type)});
        // Both builtins get the same number, so the pair made here must fit together.
        CaughtCall data = CallCatching(F_SequenceKeyframeDataNew, {Real(type)});
        EXPECT_EQ(keyframe.error, std::nullopt) << type;
        EXPECT_EQ(data.error, std::nullopt) << type;
        auto* key = static_cast<CKeyframeBase*>(SequenceProperty_Object(&keyframe.result));
        QxObjectBase* made = SequenceProperty_Object(&data.result);
        ASSERT_NE(key, nullptr) << type;
        ASSERT_NE(made, nullptr) << type;
        EXPECT_STREQ(key->m_pClassName, "SequenceKeyframe");
        EXPECT_EQ(key->m_objectKind, OBJECT_KIND_KEYFRAME);
        EXPECT_EQ(made->m_objectKind, OBJECT_KIND_KEY_DATA);
        // The keyframe takes exactly the data of its own type.
        EXPECT_TRUE(key->TakesKeyData(made)) << type;
        // With 13 accepted types, each keyframe is offered the data of the 12 others and must
        // refuse it. A check of the object kind alone would let them through, as they are all key
        // data.
        for (int32_t other : accepted) {
            if (other == type) continue;
            CTrackKeyBase* foreign = TrackKey_Create(other);
            EXPECT_FALSE(key->TakesKeyData(foreign)) << type << " took " << other;
            // This key came straight from the factory and was not given to a script value or a
            // keyframe, so the test deletes it itself.
            delete foreign;
        }
    }
    CaughtCall moment = CallCatching(F_SequenceKeyframeDataNew, {Real(16)});
    EXPECT_STREQ(SequenceProperty_Object(&moment.result)->m_pClassName, "SequenceKeyframeData");
    // Track types and key types are different sets: 8 to 11 and 19 make tracks but no keyframes,
    // while 15 and 16 make keyframes but no tracks. A check shared by both would be wrong for one
    // of them.
    for (int32_t refused : {0, 8, 9, 10, 11, 12, 19, -1, 100}) {
        EXPECT_EQ(CallCatching(F_SequenceKeyframeNew, {Real(refused)}).error, "Unsupported keyframe type")
            << refused;
        EXPECT_EQ(CallCatching(F_SequenceKeyframeDataNew, {Real(refused)}).error, "Unsupported keyframe type")
            << refused;
    }
    EXPECT_EQ(CallCatching(F_SequenceKeyframeNew, {}).error,
              "sequencekeyframe_new() - requires a type parameter");
    // Two arguments are refused like none, even though the first is a valid type.
    EXPECT_EQ(CallCatching(F_SequenceKeyframeDataNew, {Real(1), Real(1)}).error,
              "sequencekeyframedata_new() - requires a type parameter");
}

// Errors the user lets pass: the builtin gives -1 and reads none of the arguments it was not given
// (no arguments at all: any read would find nothing there), and makes nothing.
TEST_F(SequenceBuilderTest, ASuppressedCountErrorReadsNoArgumentAndMakesNothing) {
    const struct {
        const char* name;
        BuiltinFunction f;
    } builtins[] = {
        {"sequence_destroy", F_SequenceDestroy},
        {"sequence_get", F_SequenceGet},
        {"sequence_exists", F_SequenceExists},
        {"sequence_track_new", F_SequenceTrackNew},
        {"sequence_keyframe_new", F_SequenceKeyframeNew},
        {"sequence_keyframedata_new", F_SequenceKeyframeDataNew},
        {"sequence_get_objects", F_SequenceGetObjects},
        {"sequence_instance_override_object", F_SequenceInstanceOverrideObject},
    };
    const int32_t nextId = g_SequenceTrackIdCounter;
    for (const auto& b : builtins) {
        const SuppressedCall call = CallSuppressedWithNoArguments(b.f);
        // The result -1 alone proves little, as some of these builtins also return it without an
        // error, so the error must have been raised too.
        EXPECT_TRUE(call.raised) << b.name;
        EXPECT_EQ(call.result, "-1") << b.name;
    }
    // An unchanged counter and the three loaded sequences show that no track was made and that the
    // table has neither gained nor lost an entry.
    EXPECT_EQ(g_SequenceTrackIdCounter, nextId);
    EXPECT_EQ(g_SequenceManager.m_sequenceCount, 3);
}

// ---- Sequences the builtins make, with the collector on ----

class SequenceBuilderCollectorTest : public SequenceCollectorFixture {};

TEST_F(SequenceBuilderCollectorTest, ACreatedSequenceLivesInTheTableUntilDestroyed) {
    RValue made = CallBuiltin(F_SequenceCreate, {});
    auto* sequence = static_cast<CSequence*>(SequenceProperty_Object(&made));
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->m_objectKind, OBJECT_KIND_SEQUENCE);
    // This flag is what sets the sequence apart from those of the game data, and it is why
    // destroying it below is allowed.
    EXPECT_FALSE(sequence->m_createdInIDE);
    // The watch is set up before the first collection so that it can report later whether the
    // object is gone, without the test reading a dead pointer.
    AliveWatch alive(sequence);
    GC_CollectAll();
    ASSERT_TRUE(alive.Alive()) << "the table holds it";
    EXPECT_EQ(TakeReal(CallBuiltin(F_SequenceExists, {ObjectOf(sequence)})), 1.0);
    // The index stored in the struct must lead back to the same struct, so the handle form and the
    // struct form agree.
    RValue got = CallBuiltin(F_SequenceGet, {Real(sequence->m_index)});
    EXPECT_EQ(SequenceProperty_Object(&got), sequence);

    // The result is -1 on success as well, so whether it worked is judged by the sequence_exists
    // call that follows.
    EXPECT_EQ(TakeReal(CallBuiltin(F_SequenceDestroy, {ObjectOf(sequence)})), -1.0);
    // The struct is passed once more before the next collection, because after that one the
    // pointer is dead.
    EXPECT_EQ(TakeReal(CallBuiltin(F_SequenceExists, {ObjectOf(sequence)})), 0.0);
    GC_CollectAll();
    EXPECT_FALSE(alive.Alive());
}

// A sequence assembled from made parts through the struct members: what the sequence's tracks hold
// lives as long as the sequence.
TEST_F(SequenceBuilderCollectorTest, PartsLinkedThroughTheMembersLiveWithTheirSequence) {
    // The local values do not keep their objects alive: at the end the parts die while these are
    // still in scope. So no collection may be asked for until the parts are linked.
    RValue sequence = CallBuiltin(F_SequenceCreate, {});
    RValue track = CallBuiltin(F_SequenceTrackNew, {Real(TRACK_INSTANCE)});
    RValue keyframe = CallBuiltin(F_SequenceKeyframeNew, {Real(KEY_INSTANCE)});
    RValue data = CallBuiltin(F_SequenceKeyframeDataNew, {Real(KEY_INSTANCE)});
    StructWrite(SequenceProperty_Object(&data), "channel", Real(0));
    StructWrite(SequenceProperty_Object(&data), "objectIndex", Real(4));
    // Linking goes from the inside out: data into keyframe, keyframe into track, track into
    // sequence. After the last step the table reaches every part through the sequence.
    StructWriteOwned(SequenceProperty_Object(&keyframe), "channels", ArrayOfValues({data}));
    StructWriteOwned(SequenceProperty_Object(&track), "keyframes", ArrayOfValues({keyframe}));
    StructWriteOwned(SequenceProperty_Object(&sequence), "tracks", ArrayOfValues({track}));
    // The key data is the far end of the chain, so its survival shows that the collector went
    // through the track and the keyframe to reach it.
    AliveWatch trackAlive(SequenceProperty_Object(&track)), dataAlive(SequenceProperty_Object(&data));
    GC_CollectAll();
    ASSERT_TRUE(trackAlive.Alive());
    ASSERT_TRUE(dataAlive.Alive());
    QxObjectBase* linked = SequenceProperty_Object(&track);
    RValue tracks = StructRead(SequenceProperty_Object(&sequence), "tracks");
    ASSERT_EQ(RValue_ArrayLength(&tracks), 1);
    // The member must give back the very track that was written, not a copy; a copy could leave
    // the watched one to be collected.
    EXPECT_EQ(SequenceProperty_Object(Array_GetElement(tracks.pArray, 0)), linked);
    RValue_Destroy(&tracks);

    // Nothing else holds the parts, so destroying the sequence is enough for the next collection
    // to take the whole chain.
    CallBuiltin(F_SequenceDestroy, {sequence});
    GC_CollectAll();
    EXPECT_FALSE(trackAlive.Alive());
    EXPECT_FALSE(dataAlive.Alive());
}

} // namespace

} // namespace function_sequence_builder_test
