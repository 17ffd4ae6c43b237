// The script properties of "Sequence" and "SequenceInstance" structs, driven as a script's member
// access drives them: through the property objects of the class prototypes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Value/Array.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/SequenceTracks.h"
#include "support/SequenceCollectorFixture.h"
#include "support/StructProperties.h"
#include "support/ValueMakers.h"

namespace sequence_properties_test {

class SequencePropertiesTest : public SequenceCollectorFixture {};

// The kind must be exactly VALUE_REAL, so this also checks that flags and enumerations come back
// to scripts as reals. A mismatch is reported with the member's name but does not stop the test.
// Members of another kind, such as traits, are read with StructRead instead.
double ReadReal(QxObjectBase* object, const char* name) {
    RValue v = StructRead(object, name);
    EXPECT_EQ(RValue_Kind(&v), VALUE_REAL) << name;
    const double d = v.val;
    RValue_Destroy(&v);
    return d;
}

// Elements are taken as objects without a look at their kind, so use this only for members that
// list structs. The pointers are returned after the array is released; they serve to compare
// identity and keep nothing alive.
std::vector<QxObjectBase*> ReadObjects(QxObjectBase* object, const char* name) {
    RValue v = StructRead(object, name);
    std::vector<QxObjectBase*> out;
    for (int32_t i = 0; i < RValue_ArrayLength(&v); ++i) out.push_back(Array_GetElementRef(&v, i)->pObj);
    RValue_Destroy(&v);
    return out;
}

// Walks the links of the sequence itself. Comparing this with what the property returns tells a
// fault in the list from one in the getter.
std::vector<QxObjectBase*> TrackList(const CSequence* sequence) {
    std::vector<QxObjectBase*> out;
    for (CSequenceBaseTrack* t = sequence->m_pFirstTrack; t != nullptr; t = t->m_pNext) out.push_back(t);
    return out;
}

RValue ArrayOf(const std::vector<QxObjectBase*>& objects) {
    std::vector<RValue> items;
    for (QxObjectBase* o : objects) items.push_back(ObjectOf(o));
    return ArrayOfValues(items);
}

// The value is made undefined first, so that the array maker is handed a defined value to replace.
RValue EmptyArray() {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_MakeArrayOfReals(&v, 0, nullptr);
    return v;
}

// Writes the value and gives the script error it raised, if any; the value is released.
std::optional<std::string> Write(QxObjectBase* object, const char* name, RValue value,
                                 int32_t index = ARRAY_INDEX_NONE) {
    // No error does not mean that the value was taken: several setters ignore a bad value or only
    // print a warning. Callers therefore read the member back after a write.
    std::optional<std::string> error = CaptureScriptError([&] { StructWrite(object, name, value, index); });
    // This runs after a script error too, because the capture returns normally. A caller hands its
    // value over and must neither release it nor write it a second time.
    RValue_Destroy(&value);
    return error;
}

// The refusals every key-list write shares (an item that is no keyframe, a keyframe of another data
// class, an element write, a value that is no array); none changes the keys that `reader` shows
// under the member.
void ExpectKeyListRefusals(QxObjectBase* owner, const char* member, QxObjectBase* key,
                           QxObjectBase* foreignKey, QxObjectBase* reader) {
    // The keys are looked up through a separate reader because a linked track writes into the
    // store of another track; for the other callers, owner and reader are the same object.
    const std::vector<QxObjectBase*> before = ReadObjects(reader, member);
    const std::string invalid = "Invalid value found in keyframe array passed to keyframes property";
    // The first row puts a valid key ahead of the number, so a setter that stored items while
    // still checking them would be caught by the comparison below. The last row expects no error
    // at all: a value that is no array is ignored.
    struct Refused {
        const char* what;
        RValue value;
        int32_t index;
        std::optional<std::string> error;
    } refused[] = {
        {"an item that is no keyframe", ArrayOfValues({ObjectOf(key), Real(5)}), ARRAY_INDEX_NONE, invalid},
        {"a keyframe of another data class", ArrayOfValues({ObjectOf(foreignKey)}), ARRAY_INDEX_NONE,
         invalid},
        {"one element", ObjectOf(key), 0,
         "Can't currently set an individual element of the keyframes property"},
        {"a number", Real(1), ARRAY_INDEX_NONE, std::nullopt},
    };
    for (Refused& r : refused) {
        EXPECT_EQ(Write(owner, member, r.value, r.index), r.error) << r.what;
        EXPECT_EQ(ReadObjects(reader, member), before) << r.what;
    }
}

// Compares the tables row by row, so a member that was moved, renamed or added fails here. A row
// without a setter is what makes a member read-only to scripts.
TEST(SequencePropertyRowsTest, TheClassesListTheirMembersInOrderWithTheReadOnlyRows) {
    struct Expected {
        const char* name;
        bool writable;
    };
    const std::vector<Expected> sequence = {
        {"name", true},
        {"loopmode", true},
        {"playbackSpeed", true},
        {"playbackSpeedType", true},
        {"length", true},
        {"xorigin", true},
        {"yorigin", true},
        {"volume", true},
        {"messageEventKeyframes", true},
        {"momentKeyframes", true},
        {"tracks", true},
    };
    const std::vector<Expected> instance = {
        {"sequence", true},   {"headPosition", true}, {"headDirection", true}, {"speedScale", true},
        {"volume", true},     {"paused", false},      {"finished", false},     {"activeTracks", false},
        {"elementID", false}, {"async_load", false},  {"event_data", false},
    };
    // The expected list is held by reference, so the two vectors above must outlive the array of
    // classes.
    struct Class {
        const char* what;
        const QxStructPropertyRow* (*rows)(int32_t*);
        const std::vector<Expected>& expected;
    } classes[] = {{"Sequence", SequenceProperties_SequenceRows, sequence},
                   {"SequenceInstance", SequenceProperties_InstanceRows, instance}};
    for (const Class& c : classes) {
        int32_t count = 0;
        const QxStructPropertyRow* rows = c.rows(&count);
        // The counts must match before the loop, which uses the row number as an index into the
        // expected list.
        ASSERT_EQ(size_t(count), c.expected.size()) << c.what;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_STREQ(rows[i].name, c.expected[size_t(i)].name) << c.what << " row " << i;
            EXPECT_NE(rows[i].getter, nullptr) << rows[i].name;
            EXPECT_EQ(rows[i].setter != nullptr, c.expected[size_t(i)].writable) << rows[i].name;
        }
    }
}

// Each case writes a start value, then the tested one, and reads the result. Values outside an
// enumeration are refused with a warning and leave the old value, while length and volume are
// raised to 0 without a message. Text is converted, so "12.5" becomes 12.5, and a volume that is
// not a number becomes 0.
TEST_F(SequencePropertiesTest, ScalarMembersConvertClampAndWarn) {
    struct Case {
        const char* member;
        double before;
        // A function rather than a value, because Write releases what it is given; the value is
        // made just when its case runs.
        RValue (*value)();
        double after;
        const char* console;
    } cases[] = {
        {"loopmode", 1, [] { return Real(3); }, 1,
         "Trying to set loopmode property of sequence to out-of-bounds value 3.000000\n"},
        {"loopmode", 0, [] { return Real(2); }, 2, ""},
        {"playbackSpeedType", 0, [] { return Real(-1); }, 0,
         "Trying to set playbackSpeedType property of sequence to out-of-bounds value -1.000000\n"},
        {"playbackSpeedType", 0, [] { return Real(1); }, 1, ""},
        {"length", 10, [] { return Real(-5); }, 0, ""},
        {"length", 10, [] { return Str("12.5"); }, 12.5, ""},
        {"volume", 1, [] { return Real(-1); }, 0, ""},
        {"volume", 1, [] { return Real(std::numeric_limits<double>::quiet_NaN()); }, 0, ""},
        {"xorigin", 0, [] { return Real(-7.25); }, -7.25, ""},
        {"playbackSpeed", 30, [] { return Real(-2); }, -2, ""},
    };
    for (const Case& c : cases) {
        CSequence* sequence = Sequence_Add();
        StructWrite(sequence, c.member, Real(c.before));
        // Recording starts only after the start value is in place, so the text compared below
        // comes from the tested write alone.
        RecordingConsoles consoles;
        // Even the out-of-range cases expect no script error: for these members the complaint goes
        // to the console and the script carries on.
        EXPECT_EQ(Write(sequence, c.member, c.value()), std::nullopt) << c.member;
        EXPECT_EQ(ReadReal(sequence, c.member), c.after) << c.member << " " << c.before;
        EXPECT_EQ(consoles.Text(), c.console) << c.member;
    }
    CSequence* sequence = Sequence_Add();
    // A number is accepted as a name and turned into its text, so the sequence is called "12" and
    // the getter gives back a string.
    EXPECT_EQ(Write(sequence, "name", Real(12)), std::nullopt);
    EXPECT_STREQ(sequence->m_pName, "12");
    RValue name = StructRead(sequence, "name");
    EXPECT_STREQ(RValue_StringText(&name), "12");
    RValue_Destroy(&name);
    // An element index on a plain member is an error for reads and writes alike; the write must
    // fail before it touches the playback mode.
    EXPECT_EQ(CaptureScriptError([&] { StructRead(sequence, "length", 0); }),
              "trying to index a property which is not an array");
    EXPECT_EQ(Write(sequence, "loopmode", Real(1), 0), "trying to index a property which is not an array");
    EXPECT_EQ(sequence->m_playbackMode, SEQUENCE_PLAYBACK_ONE_SHOT);
}

// The setter takes the array from front to back and puts each track at the head of the list, so
// {a, b, c} is read back as {c, b, a}. Sub-tracks of a track, tested further down, keep the order
// of their array.
TEST_F(SequencePropertiesTest, TracksAreWrittenWholeAndReadBackInListOrder) {
    CSequence* sequence = Sequence_Add();
    // The index is checked against the current number of tracks, so even index 0 fails while the
    // list is empty.
    EXPECT_EQ(CaptureScriptError([&] { StructRead(sequence, "tracks", 0); }),
              "trying to access index 0 from an array with 0 elements");
    QxObjectBase* a = SequenceTrack_Create(TRACK_GROUP);
    QxObjectBase* b = SequenceTrack_Create(TRACK_GRAPHIC);
    QxObjectBase* c = SequenceTrack_Create(TRACK_AUDIO);
    EXPECT_EQ(Write(sequence, "tracks", ArrayOf({a, b, c})), std::nullopt);
    const std::vector<QxObjectBase*> reversed = {c, b, a};
    EXPECT_EQ(ReadObjects(sequence, "tracks"), reversed);
    EXPECT_EQ(TrackList(sequence), reversed);
    // The index counts in list order, not in the order written: element 2 is a, which came first
    // in the array.
    RValue one = StructRead(sequence, "tracks", 2);
    EXPECT_EQ(one.pObj, a);
    // A fresh array on every read: changing it changes nothing.
    RValue read = StructRead(sequence, "tracks");
    RValue five = Real(5);
    // Overwrites element 0 of the array that was read with a number. The walk below must still
    // find c in that place.
    RValue_SetIndexed(&read, &five, nullptr, 0);
    RValue_Destroy(&read);
    EXPECT_EQ(TrackList(sequence), reversed);

    // The value is built by a function that gets track a, which is already in this sequence's
    // list. That alone is no reason to refuse it, so the repeated track fails at entry 1 and not
    // at entry 0.
    struct Refused {
        const char* what;
        RValue (*value)(QxObjectBase* track);
        int32_t index;
        std::optional<std::string> error;
    } refused[] = {
        {"a number", [](QxObjectBase*) { return Real(3); }, ARRAY_INDEX_NONE, std::nullopt},
        {"an item that is no track",
         [](QxObjectBase* t) {
             return ArrayOfValues({ObjectOf(t), Real(5)});
         },
         ARRAY_INDEX_NONE, "Entry 1 in array passed to tracks property is not a track"},
        {"a struct of another kind", [](QxObjectBase*) { return ArrayOfValues({ObjectOf(Sequence_Add())}); },
         ARRAY_INDEX_NONE, "Entry 0 in array passed to tracks property is not a track"},
        {"one element", [](QxObjectBase* t) { return ObjectOf(t); }, 0,
         "Can't currently set an individual element of the tracks property"},
        {"a repeated track",
         [](QxObjectBase* t) {
             return ArrayOfValues({ObjectOf(t), ObjectOf(t)});
         },
         ARRAY_INDEX_NONE, "Entry 1 in array passed to tracks property is already in a track list"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(Write(sequence, "tracks", r.value(a), r.index), r.error) << r.what;
        // The whole array is checked before the list is changed. In the row with a track followed
        // by a number, a setter that worked item by item would already have lost b and c.
        EXPECT_EQ(TrackList(sequence), reversed) << r.what;
    }

    // Tracks of this list may be written again in another order; a track of another sequence's list,
    // or a sub-track, must leave its list first.
    EXPECT_EQ(Write(sequence, "tracks", ArrayOf({c, a})), std::nullopt);
    // The array {c, a} is again stored head first, giving a, c. Leaving b out takes it off the
    // list, which is what allows the other sequence to take it below.
    EXPECT_EQ(TrackList(sequence), (std::vector<QxObjectBase*>{a, c}));
    CSequence* other = Sequence_Add();
    EXPECT_EQ(Write(other, "tracks", ArrayOf({b})), std::nullopt) << "b was let go by the rewrite";
    auto* parent = static_cast<CSequenceBaseTrack*>(SequenceTrack_Create(TRACK_GROUP));
    auto* sub = SequenceTrack_Create(TRACK_GRAPHIC);
    // This gives sub a place under a parent, so it counts as taken even though no sequence lists
    // it.
    parent->InsertSubTrack(sub);
    // The casts give both entries of the braced list one type, which the loop needs to deduce it.
    for (QxObjectBase* taken : {static_cast<QxObjectBase*>(b), static_cast<QxObjectBase*>(sub)}) {
        EXPECT_EQ(Write(sequence, "tracks", ArrayOf({a, taken})),
                  "Entry 1 in array passed to tracks property is already in a track list");
        EXPECT_EQ(TrackList(sequence), (std::vector<QxObjectBase*>{a, c}));
    }
    EXPECT_EQ(TrackList(other), (std::vector<QxObjectBase*>{b}));

    // An empty array clears the list, and both ends must be reset: a last pointer left behind
    // would still lead to a track that is no longer listed.
    EXPECT_EQ(Write(sequence, "tracks", EmptyArray()), std::nullopt);
    EXPECT_EQ(sequence->m_pFirstTrack, nullptr);
    EXPECT_EQ(sequence->m_pLastTrack, nullptr);
}

// The keys go into the store in the order of the array, without sorting by frame, so late at frame
// 9 stays ahead of early at frame 2. The old keys are replaced as a whole.
TEST_F(SequencePropertiesTest, KeyframeStoresAreReadAsArraysAndReplacedWhole) {
    CSequence* sequence = Sequence_Add();
    auto* early = new Keyframe<CMomentEventKey*>();
    early->m_frame = 2;
    auto* late = new Keyframe<CMomentEventKey*>();
    late->m_frame = 9;
    // Out of frame order is taken as given.
    EXPECT_EQ(Write(sequence, "momentKeyframes", ArrayOf({late, early})), std::nullopt);
    ASSERT_EQ(sequence->m_pMomentStore->m_keyCount, 2);
    // The capacity matches the array length exactly: a whole write sizes the store for its two
    // keys and leaves no spare room.
    EXPECT_EQ(sequence->m_pMomentStore->m_keyCapacity, 2);
    EXPECT_EQ(ReadObjects(sequence, "momentKeyframes"), (std::vector<QxObjectBase*>{late, early}));
    // Both keys lie far before frames 50 to 60, so the search has to end with -1 in a store that
    // is not in frame order as well.
    EXPECT_EQ(KeyframeStore_FindKeyAt(sequence->m_pMomentStore, 50.0f, 60.0f), -1);

    // The foreign key is also a Keyframe struct and differs only in the data class it is made for,
    // so the setter has to check more than that the item is a keyframe.
    ExpectKeyListRefusals(sequence, "momentKeyframes", early, new Keyframe<CMessageEventKey*>(), sequence);
    // Unlike tracks, this member cannot be read by element: the error is the one for a member that
    // is no array, even though the store holds keys.
    EXPECT_EQ(CaptureScriptError([&] { StructRead(sequence, "momentKeyframes", 0); }),
              "trying to index a property which is not an array");

    EXPECT_EQ(Write(sequence, "momentKeyframes", EmptyArray()), std::nullopt);
    EXPECT_EQ(sequence->m_pMomentStore->m_keyCount, 0);

    // A sequence without a message store.
    CKeyFrameStore<CMessageEventKey*>* store = sequence->m_pMessageStore;
    // With the store taken away, reading gives the number -1 in place of an array, while writing
    // raises an error, since there is nothing to put keys into.
    sequence->m_pMessageStore = nullptr;
    EXPECT_EQ(ReadReal(sequence, "messageEventKeyframes"), -1.0);
    EXPECT_EQ(Write(sequence, "messageEventKeyframes", EmptyArray()), "Sequence data is corrupted");
    // The store goes back so that the sequence is whole again when it is torn down.
    sequence->m_pMessageStore = store;
}

// The head is kept within 0 and the sequence's length, here 60, and a head that is not a number
// becomes 0. The direction is reduced to its sign, with 0 counted as backwards: 0.5 gives 1, while
// 0 and -4 give -1. Volume stops at 0, but the speed scale may be negative.
TEST_F(SequencePropertiesTest, InstanceHeadDirectionAndVolume) {
    CSequence* sequence = Sequence_Add();
    sequence->m_length = 60;
    CSequenceInstance* instance = SequenceInstance_Create();
    // The instance knows its sequence only by table index; the upper limit for the head is looked
    // up through it.
    instance->m_sequenceIndex = sequence->m_index;
    struct Case {
        const char* member;
        double value;
        double after;
    } cases[] = {
        {"headPosition", 1000, 60},
        {"headPosition", -3, 0},
        {"headPosition", std::numeric_limits<double>::quiet_NaN(), 0},
        {"headPosition", 12.5, 12.5},
        {"headDirection", -4, -1},
        {"headDirection", 0, -1},
        {"headDirection", 0.5, 1},
        {"volume", -1, 0},
        {"speedScale", -2, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(instance, c.member, Real(c.value)), std::nullopt) << c.member;
        EXPECT_EQ(ReadReal(instance, c.member), c.after) << c.member << " " << c.value;
    }
    // Writing the head moves the previous position along with it, and to the limited value: 3
    // becomes 60, not 1000 and not the old head.
    instance->m_previousHeadPosition = 3;
    EXPECT_EQ(Write(instance, "headPosition", Real(1000)), std::nullopt);
    EXPECT_EQ(instance->m_previousHeadPosition, 60.0f);
    // Without a sequence there is no end to hold the head to.
    instance->m_sequenceIndex = -1;
    EXPECT_EQ(Write(instance, "headPosition", Real(1000)), std::nullopt);
    EXPECT_EQ(instance->m_headPosition, 1000.0f);

    // The setter is missing for this member, so the write ends in the general error for read-only
    // members and the flag keeps its value.
    EXPECT_EQ(Write(instance, "paused", Real(1)), "Unable to set property");
    EXPECT_EQ(instance->m_paused, false);
    // Set on the instance directly, because scripts can read this member but not write it.
    instance->m_finished = true;
    EXPECT_EQ(ReadReal(instance, "finished"), 1.0);
    EXPECT_EQ(ReadObjects(instance, "activeTracks"), std::vector<QxObjectBase*>{});
}

// The cases run one after the other on the same instance. The index stays 0 through the four
// refusals, becomes 1 with the struct and returns to 0 with the plain number, so the expected
// indices hold only in this order.
TEST_F(SequencePropertiesTest, InstanceSequenceTakesTableSequencesOnly) {
    CSequence* first = Sequence_Add();
    CSequence* second = Sequence_Add();
    CSequenceInstance* instance = SequenceInstance_Create();
    instance->m_sequenceIndex = first->m_index;
    struct Case {
        const char* what;
        RValue (*value)(CSequence* second);
        int32_t index;
        std::string console;
    } cases[] = {
        {"a missing index", [](CSequence*) { return Real(99999); }, 0,
         "sequence property - specified sequence does not exist\n"},
        {"a negative index", [](CSequence*) { return Real(-1); }, 0,
         "sequence property - specified sequence does not exist\n"},
        {"a struct of another kind", [](CSequence*) { return ObjectOf(SequenceInstance_Create()); }, 0,
         "sequence property - specified object is not a sequence\n"},
        {"a sequence outside the table", [](CSequence*) { return ObjectOf(new CSequence()); }, 0,
         "sequence property - specified sequence does not exist\n"},
        {"a sequence struct", [](CSequence* s) { return ObjectOf(s); }, 1, "setting sequence ID 1!!!\n"},
        {"an index", [](CSequence*) { return Real(0); }, 0, "setting sequence ID 0!!!\n"},
    };
    // The rows and messages have the indices 0 and 1 written into them, so the table must be empty
    // when the test starts.
    ASSERT_EQ(second->m_index, 1);
    for (const Case& c : cases) {
        RecordingConsoles consoles;
        // Refused values are reported on the console only, so a script that passes a wrong
        // sequence goes on with the old one still set.
        EXPECT_EQ(Write(instance, "sequence", c.value(second)), std::nullopt) << c.what;
        EXPECT_EQ(instance->m_sequenceIndex, c.index) << c.what;
        EXPECT_EQ(consoles.Text(), c.console) << c.what;
    }
    // With a sequence in the table the getter gives its struct. For index 7, where there is none,
    // it falls back to the bare number.
    RValue read = StructRead(instance, "sequence");
    EXPECT_EQ(read.pObj, first);
    instance->m_sequenceIndex = 7;
    EXPECT_EQ(ReadReal(instance, "sequence"), 7.0);
}

// Both members show global map numbers, so they do not depend on the instance they are read from.
// Without a map they read -1.
TEST_F(SequencePropertiesTest, EventMapsReadAsPlainNumbers) {
    CSequenceInstance* instance = SequenceInstance_Create();
    EXPECT_EQ(ReadReal(instance, "async_load"), -1.0);
    EXPECT_EQ(ReadReal(instance, "event_data"), -1.0);
    // The two globals are shared by the whole test program; they are saved here and put back so
    // that later tests do not see 4 and 6.
    const int32_t savedAsync = g_AsyncLoadMap, savedEvent = g_EventDataMap;
    g_AsyncLoadMap = 4;
    g_EventDataMap = 6;
    EXPECT_EQ(ReadReal(instance, "async_load"), 4.0);
    EXPECT_EQ(ReadReal(instance, "event_data"), 6.0);
    g_AsyncLoadMap = savedAsync;
    g_EventDataMap = savedEvent;
    // Without a current room no element plays the instance.
    EXPECT_EQ(ReadReal(instance, "elementID"), -1.0);
}

// Gives the names in table order. With writableOnly set, rows without a setter are left out, so
// one helper serves both to compare the whole table and to find its read-only members.
std::vector<std::string> RowNames(const QxStructPropertyRow* rows, int32_t count, bool writableOnly = false) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i)
        if (!writableOnly || rows[i].setter != nullptr) names.push_back(rows[i].name);
    return names;
}

// All track types share the same ten members in the same order, and a type's own members follow
// them; the extra ones are all writable. The names of struct and prototype are checked on a real
// track of the type.
TEST(SequencePropertyRowsTest, TrackAndKeyframeClassesListTheirMembersInOrder) {
    const std::vector<std::string> ten = {"type",    "name",    "subType", "traits",      "tracks",
                                          "visible", "enabled", "linked",  "linkedTrack", "keyframes"};
    const std::vector<std::string> tenWritable = {"name",    "traits",  "tracks",
                                                  "visible", "enabled", "keyframes"};
    struct Case {
        int32_t type;
        std::vector<std::string> extra;
        const char* structName;
        // These are compared as they stand. The colour track's prototype name lacks the word Track
        // that the others have, so it cannot be built from the struct name.
        const char* prototypeName;
    } cases[] = {
        {TRACK_GRAPHIC, {}, "SequenceTrack", "SequenceTrackPrototype"},
        {TRACK_GROUP, {}, "SequenceTrack", "SequenceTrackPrototype"},
        {TRACK_CLIP_MASK, {"mask", "subject"}, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype"},
        {TRACK_REAL, {"interpolation"}, "SequenceRealTrack", "SequenceRealTrackPrototype"},
        {TRACK_COLOUR, {"interpolation"}, "SequenceColourTrack", "SequenceColourPrototype"},
        {TRACK_AUDIO_EFFECT,
         {"interpolation"},
         "SequenceAudioEffectTrack",
         "SequenceAudioEffectTrackPrototype"},
    };
    for (const Case& c : cases) {
        int32_t count = 0;
        const QxStructPropertyRow* rows = SequenceProperties_TrackRows(c.type, &count);
        std::vector<std::string> expected = ten, writable = tenWritable;
        // Extra members go to both lists: a mask, subject or interpolation row that lost its
        // setter would pass the first comparison and fail the second.
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        writable.insert(writable.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(RowNames(rows, count), expected) << c.type;
        EXPECT_EQ(RowNames(rows, count, true), writable) << c.type;
        CSequenceBaseTrack* track = SequenceTrack_Create(c.type);
        EXPECT_STREQ(track->m_pClassName, c.structName);
        EXPECT_STREQ(track->m_pPrototype->m_pClassName, c.prototypeName);
    }
    int32_t count = 0;
    const QxStructPropertyRow* rows = SequenceProperties_KeyframeRows(&count);
    // Only the writable members are compared here; a read-only row in the keyframe table would not
    // be noticed.
    EXPECT_EQ(RowNames(rows, count, true),
              (std::vector<std::string>{"frame", "length", "stretch", "disabled", "channels"}));
    auto* key = new Keyframe<CGraphicTrackKey*>();
    auto* other = new Keyframe<CAudioTrackKey*>();
    // Keyframes of different data classes share one prototype. It cannot tell a graphic key from
    // an audio key, which is why the keyframe setters check the data class separately.
    EXPECT_EQ(key->m_pPrototype, other->m_pPrototype);
    EXPECT_STREQ(key->m_pPrototype->m_pClassName, "SequenceKeyframePrototype");
}

// Writing the name also sets the sub-type, which scripts cannot write themselves. The lookup
// ignores case, and a name that stands for no parameter, such as "sprite" or the number 5, gives
// 0.
TEST_F(SequencePropertiesTest, TrackNamesTagsTraitsAndInterpolation) {
    CSequenceBaseTrack* track = SequenceTrack_Create(TRACK_REAL);
    struct Name {
        RValue (*value)();
        uint32_t subType;
    } names[] = {
        {[] { return Str("IMAGE_ANGLE"); }, 8},          {[] { return Str("sprite"); }, 0},
        {[] { return Str("Frame_Size"); }, 20},          {[] { return Str("textEffect_shadowColour"); }, 33},
        {[] { return Str("audioeffect_tremolo"); }, 45}, {[] { return Real(5); }, 0},
    };
    for (const Name& n : names) {
        EXPECT_EQ(Write(track, "name", n.value()), std::nullopt);
        EXPECT_EQ(ReadReal(track, "subType"), double(n.subType)) << track->m_pName;
    }
    EXPECT_EQ(Write(track, "subType", Real(3)), "Unable to set property");

    // The traits are stored as whole bits, so 6.7 is cut to 6 and comes back as an int32. ReadReal
    // would report that kind as a failure.
    StructWrite(track, "traits", Real(6.7));
    RValue traits = StructRead(track, "traits");
    EXPECT_EQ(RValue_Kind(&traits), VALUE_INT32);
    EXPECT_EQ(traits.v32, 6);

    EXPECT_EQ(ReadReal(track, "visible"), 1.0);
    // Visibility is kept as a tag that is present only when the track is hidden. Setting true on a
    // visible track has nothing to remove and must not create a tag container either.
    StructWrite(track, "visible", Real(1));
    EXPECT_EQ(track->m_pTags, nullptr) << "true on a visible track changes nothing";
    StructWrite(track, "visible", Bool(false));
    // The second false finds the track already hidden. Two equal tags would need two removals, so
    // the count has to stay at 1.
    StructWrite(track, "visible", Bool(false));
    ASSERT_NE(track->m_pTags, nullptr);
    EXPECT_EQ(track->m_pTags->Count(), 1);
    EXPECT_FALSE(SequenceTrack_IsVisible(track));
    EXPECT_TRUE(SequenceTrack_IsEnabled(track));
    StructWrite(track, "enabled", Real(0));
    EXPECT_FALSE(SequenceTrack_IsEnabled(track));
    EXPECT_EQ(ReadReal(track, "enabled"), 0.0);
    // By now there are two tags, one for hidden and one for disabled. Showing the track removes
    // only its own, which leaves a count of 1 and the track still disabled.
    StructWrite(track, "visible", Real(1));
    EXPECT_EQ(track->m_pTags->Count(), 1);
    EXPECT_TRUE(SequenceTrack_IsVisible(track));

    RecordingConsoles consoles;
    StructWrite(track, "interpolation", Real(1));
    // The value 2 is outside the range, so the earlier 1 stays. The console text holds just this
    // one warning, which shows that the first write was accepted quietly.
    StructWrite(track, "interpolation", Real(2));
    EXPECT_EQ(ReadReal(track, "interpolation"), 1.0);
    EXPECT_EQ(consoles.Text(),
              "Trying to set interpolation property of track to out-of-bounds value 2.000000\n");
}

// A linked track has no keys of its own to show: reads, counts and writes through it all reach the
// store of the track it is linked to.
TEST_F(SequencePropertiesTest, TrackKeyframesFollowLinksAndRefuseBadItems) {
    auto* holder = static_cast<CSequenceGraphicTrack*>(SequenceTrack_Create(TRACK_GRAPHIC));
    auto* linked = static_cast<CSequenceGraphicTrack*>(SequenceTrack_Create(TRACK_GRAPHIC));
    ASSERT_TRUE(
        AddChannelKeyframe(holder->Keys(), 0.0f, std::vector<CGraphicTrackKey*>{new CGraphicTrackKey()}));
    // The link names the other track by its id rather than by pointer, so linkedTrack has to look
    // the track up to return the struct.
    linked->AddTag(new TagLink(holder->m_id));
    EXPECT_EQ(ReadReal(linked, "linked"), 1.0);
    RValue other = StructRead(linked, "linkedTrack");
    EXPECT_EQ(other.pObj, holder);
    EXPECT_EQ(SequenceTrack_GetKeyframeStore(linked), holder->m_pKeyframes);
    EXPECT_EQ(SequenceTrack_GetKeyframeCount(linked), 1);
    QxObjectBase* first = holder->Keys()->m_ppKeys[0];
    EXPECT_EQ(ReadObjects(linked, "keyframes"), std::vector<QxObjectBase*>{first});
    RValue one = StructRead(linked, "keyframes", 0);
    EXPECT_EQ(one.pObj, first);

    auto* late = new Keyframe<CGraphicTrackKey*>();
    late->m_frame = 8;
    // The writes go through the linked track while the keys are watched on the holder, so a
    // refused write that still changed the shared store would be seen.
    ExpectKeyListRefusals(linked, "keyframes", late, new Keyframe<CAudioTrackKey*>(), holder);
    // The key at frame 8 is given ahead of the one at frame 0, and the holder must show them in
    // just that order: the link passes the array on without sorting.
    EXPECT_EQ(Write(linked, "keyframes", ArrayOf({late, first})), std::nullopt);
    EXPECT_EQ(ReadObjects(holder, "keyframes"), (std::vector<QxObjectBase*>{late, first}));
    // The store's own member reaches the same keys.
    EXPECT_EQ(ReadObjects(holder->m_pKeyframes, "keyframes"), (std::vector<QxObjectBase*>{late, first}));
    EXPECT_EQ(Write(holder->m_pKeyframes, "keyframes", ArrayOf({first})), std::nullopt);
    EXPECT_EQ(holder->Keys()->m_keyCount, 1);
    // Moving a key leaves the store's order as it is.
    StructWrite(late, "frame", Real(-3));
    EXPECT_EQ(Write(holder->m_pKeyframes, "keyframes", ArrayOf({first, late})), std::nullopt);
    StructWrite(first, "frame", Real(20));
    EXPECT_EQ(ReadObjects(holder, "keyframes"), (std::vector<QxObjectBase*>{first, late}));
    EXPECT_EQ(ReadReal(late, "frame"), -3.0);

    // A group track has no keyframe store. Reading gives -1 instead of an array, the count is 0,
    // and writing is an error even for an empty array.
    CSequenceBaseTrack* group = SequenceTrack_Create(TRACK_GROUP);
    EXPECT_EQ(ReadReal(group, "keyframes"), -1.0);
    EXPECT_EQ(SequenceTrack_GetKeyframeCount(group), 0);
    EXPECT_EQ(Write(group, "keyframes", EmptyArray()), "Track data is corrupted");
}

// Here the array order is the list order, {a, b, c} in both, unlike the tracks of a sequence,
// which are read back reversed. The setter also keeps the parent pointers up to date.
TEST_F(SequencePropertiesTest, SubTracksKeepArrayOrderAndNeverLoop) {
    CSequenceBaseTrack* group = SequenceTrack_Create(TRACK_GROUP);
    CSequenceBaseTrack* a = SequenceTrack_Create(TRACK_GRAPHIC);
    CSequenceBaseTrack* b = SequenceTrack_Create(TRACK_GROUP);
    CSequenceBaseTrack* c = SequenceTrack_Create(TRACK_AUDIO);
    EXPECT_EQ(Write(group, "tracks", ArrayOf({a, b, c})), std::nullopt);
    const std::vector<QxObjectBase*> order = {a, b, c};
    EXPECT_EQ(ReadObjects(group, "tracks"), order);
    EXPECT_EQ(b->m_pParent, group);
    CSequenceBaseTrack* inner = SequenceTrack_Create(TRACK_GRAPHIC);
    // Builds the tree group, b, inner, which gives the refusals below an ancestor and a track that
    // belongs to another list.
    EXPECT_EQ(Write(b, "tracks", ArrayOf({inner})), std::nullopt);
    // The owner may differ from row to row. Writing group under b would close a circle, because b
    // is itself under group, and a walk down the sub-tracks would then never end.
    struct Refused {
        const char* what;
        CSequenceBaseTrack* owner;
        std::vector<QxObjectBase*> tracks;
        std::string error;
    } refused[] = {
        {"the owner itself",
         group,
         {a, group},
         "Entry 1 in array passed to tracks property would make the track its own sub-track"},
        {"an ancestor",
         b,
         {group},
         "Entry 0 in array passed to tracks property would make the track its own sub-track"},
        {"a sub-track of another track",
         group,
         {a, inner},
         "Entry 1 in array passed to tracks property is already in a track list"},
        {"a repeat", group, {c, c}, "Entry 1 in array passed to tracks property is already in a track list"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(Write(r.owner, "tracks", ArrayOf(r.tracks)), r.error) << r.what;
        // Both levels are compared after each refusal: a setter that unlinked tracks before it
        // finished checking would change the list of group or lose inner from b.
        EXPECT_EQ(ReadObjects(group, "tracks"), order) << r.what;
        EXPECT_EQ(ReadObjects(b, "tracks"), std::vector<QxObjectBase*>{inner}) << r.what;
    }
    // A reorder of the list's own tracks; the track left out is free again.
    EXPECT_EQ(Write(group, "tracks", ArrayOf({c, a})), std::nullopt);
    EXPECT_EQ(ReadObjects(group, "tracks"), (std::vector<QxObjectBase*>{c, a}));
    // Being left out clears the parent of b, not just its place in the list. The next line depends
    // on this, because a track that still had a parent would be refused under a.
    EXPECT_EQ(b->m_pParent, nullptr);
    EXPECT_EQ(Write(a, "tracks", ArrayOf({b})), std::nullopt);
}

// The mask and the subject are ordinary sub-tracks of the clip track, told apart by their track
// type. The getters find them by that type and give -1 when there is none.
TEST_F(SequencePropertiesTest, ClipMaskTakesTracksOfItsTwoKinds) {
    CSequenceBaseTrack* clip = SequenceTrack_Create(TRACK_CLIP_MASK);
    CSequenceBaseTrack* mask = SequenceTrack_Create(TRACK_CLIP_MASK_MASK);
    CSequenceBaseTrack* subject = SequenceTrack_Create(TRACK_CLIP_MASK_SUBJECT);
    EXPECT_EQ(ReadReal(clip, "mask"), -1.0);
    // The type decides, not just being a track: a subject is refused as a mask, and so is the clip
    // track itself, which would otherwise become its own sub-track.
    EXPECT_EQ(Write(clip, "mask", ObjectOf(subject)), "Attempting to set mask track to an invalid value");
    EXPECT_EQ(Write(clip, "subject", Real(3)), "Attempting to set subject track to an invalid value");
    EXPECT_EQ(Write(clip, "mask", ObjectOf(clip)), "Attempting to set mask track to an invalid value");
    // None of the three refused writes may have attached anything.
    EXPECT_EQ(clip->m_pFirstSubTrack, nullptr);
    EXPECT_EQ(Write(clip, "mask", ObjectOf(mask)), std::nullopt);
    EXPECT_EQ(Write(clip, "subject", ObjectOf(subject)), std::nullopt);
    RValue m = StructRead(clip, "mask");
    RValue s = StructRead(clip, "subject");
    EXPECT_EQ(m.pObj, mask);
    EXPECT_EQ(s.pObj, subject);
    CSequenceBaseTrack* replacement = SequenceTrack_Create(TRACK_CLIP_MASK_MASK);
    EXPECT_EQ(Write(clip, "mask", ObjectOf(replacement)), std::nullopt);
    // The new mask takes the place of the old one, which leaves the list. It is added at the end,
    // so the subject now comes first.
    EXPECT_EQ(ReadObjects(clip, "tracks"), (std::vector<QxObjectBase*>{subject, replacement}));
}

// A keyframe keeps its data by channel number, so the order of the array is lost: data for
// channels 3 and 0 is read back as 0, 3.
TEST_F(SequencePropertiesTest, KeyframeChannelsAreSortedAndReplacedWhole) {
    auto* key = new Keyframe<CGraphicTrackKey*>();
    auto* three = new CGraphicTrackKey();
    three->m_channel = 3;
    auto* zero = new CGraphicTrackKey();
    zero->m_channel = 0;
    EXPECT_EQ(Write(key, "channels", ArrayOf({three, zero})), std::nullopt);
    EXPECT_EQ(ReadObjects(key, "channels"), (std::vector<QxObjectBase*>{zero, three}));
    // The index is the position among the sorted channels, not the channel number. Element 1 is
    // the data of channel 3, and index 2 is already past the end.
    RValue second = StructRead(key, "channels", 1);
    EXPECT_EQ(second.pObj, three);
    EXPECT_EQ(CaptureScriptError([&] { StructRead(key, "channels", 2); }),
              "trying to access index 2 from an array with 2 elements");

    auto* again = new CGraphicTrackKey();
    again->m_channel = 3;
    // Two items for the same channel leave only the later one, without an error. Channel 0 from
    // the write before is gone too, since the map is replaced as a whole.
    EXPECT_EQ(Write(key, "channels", ArrayOf({three, again})), std::nullopt);
    EXPECT_EQ(ReadObjects(key, "channels"), std::vector<QxObjectBase*>{again});

    auto* audio = new CAudioTrackKey();
    struct Refused {
        const char* what;
        RValue value;
        int32_t index;
        std::string error;
    } refused[] = {
        {"a number", ArrayOfValues({ObjectOf(zero), Real(5)}), ARRAY_INDEX_NONE,
         "Entry 1 in array passed to channels property is not an keyframe channel"},
        {"data of another key class", ArrayOfValues({ObjectOf(audio)}), ARRAY_INDEX_NONE,
         "Entry 0 in array passed to channels property is not an keyframe channel"},
        {"one element", ObjectOf(zero), 0,
         "Can't currently set an individual element of the channels property"},
    };
    // In the first row the item for channel 0 is valid and comes before the number. Finding only
    // the data of channel 3 afterwards shows that nothing was stored before the check failed.
    for (Refused& r : refused) {
        EXPECT_EQ(Write(key, "channels", r.value, r.index), r.error) << r.what;
        EXPECT_EQ(ReadObjects(key, "channels"), std::vector<QxObjectBase*>{again}) << r.what;
    }
    EXPECT_EQ(Write(key, "channels", EmptyArray()), std::nullopt);
    EXPECT_EQ(key->m_pChannelMap->Count(), 0);

    StructWrite(key, "stretch", Real(1));
    StructWrite(key, "length", Real(2.5));
    EXPECT_TRUE(key->m_stretch);
    EXPECT_EQ(ReadReal(key, "length"), 2.5);
    EXPECT_EQ(ReadReal(key, "disabled"), 0.0);
}

// Takes the elements as reals without checking their kind, so it fits only members whose arrays
// hold numbers, such as the matrix and the colours.
std::vector<double> ReadReals(QxObjectBase* object, const char* name) {
    RValue v = StructRead(object, name);
    std::vector<double> out;
    for (int32_t i = 0; i < RValue_ArrayLength(&v); ++i) out.push_back(Array_GetElementRef(&v, i)->val);
    RValue_Destroy(&v);
    return out;
}

// Both spellings of a colour member are rows of their own and so both count in the order. They
// must share getter and setter, or a value written under one spelling could behave differently
// under the other.
TEST(SequencePropertyRowsTest, EvaluationNodesListTheirMembersInOrderWithPairsSharingAnAccessor) {
    const std::vector<std::string> names = {"posx",
                                            "posy",
                                            "rotation",
                                            "scalex",
                                            "scaley",
                                            "xorigin",
                                            "yorigin",
                                            "gain",
                                            "pitch",
                                            "falloffRef",
                                            "falloffMax",
                                            "falloffFactor",
                                            "imageindex",
                                            "imagespeed",
                                            "matrix",
                                            "colormultiply",
                                            "colourmultiply",
                                            "coloradd",
                                            "colouradd",
                                            "spriteIndex",
                                            "emitterIndex",
                                            "soundIndex",
                                            "instanceID",
                                            "particleSystemID",
                                            "sequenceID",
                                            "sequence",
                                            "frameSizeX",
                                            "frameSizeY",
                                            "characterSpacing",
                                            "lineSpacing",
                                            "paragraphSpacing",
                                            "thickness",
                                            "coreColor",
                                            "coreColour",
                                            "glowStart",
                                            "glowEnd",
                                            "glowColor",
                                            "glowColour",
                                            "outlineDist",
                                            "outlineColor",
                                            "outlineColour",
                                            "shadowSoftness",
                                            "shadowOffsetX",
                                            "shadowOffsetY",
                                            "shadowColor",
                                            "shadowColour",
                                            "effectsEnabled",
                                            "glowEnabled",
                                            "outlineEnabled",
                                            "dropShadowEnabled",
                                            "track",
                                            "parent",
                                            "activeTracks"};
    const std::vector<std::string> readOnly = {"spriteIndex",      "emitterIndex", "soundIndex", "instanceID",
                                               "particleSystemID", "sequenceID",   "sequence",   "track",
                                               "parent",           "activeTracks"};
    int32_t count = 0;
    const QxStructPropertyRow* rows = TrackEvalNode_PropertyRows(&count);
    // The test stops here if a name is missing. The lookup below gives an empty row for an unknown
    // name, and two empty rows would compare as equal.
    ASSERT_EQ(RowNames(rows, count), names);
    std::vector<std::string> seenReadOnly;
    for (int32_t i = 0; i < count; ++i)
        if (rows[i].setter == nullptr) seenReadOnly.push_back(rows[i].name);
    EXPECT_EQ(seenReadOnly, readOnly);
    const std::pair<const char*, const char*> pairs[] = {
        {"colormultiply", "colourmultiply"}, {"coloradd", "colouradd"},
        {"coreColor", "coreColour"},         {"glowColor", "glowColour"},
        {"outlineColor", "outlineColour"},   {"shadowColor", "shadowColour"}};
    auto row = [&](const std::string& name) {
        for (int32_t i = 0; i < count; ++i)
            if (name == rows[i].name) return rows[i];
        return QxStructPropertyRow{nullptr, nullptr, nullptr};
    };
    for (const auto& [a, b] : pairs) {
        EXPECT_EQ(row(a).getter, row(b).getter) << a;
        EXPECT_EQ(row(a).setter, row(b).setter) << a;
    }
}

// Start values are those that change nothing where such a value exists: scale, gain and colour
// factor 1, position and added colour 0. Members that refer to something, and the frame size,
// begin at -1.
TEST_F(SequencePropertiesTest, ANewNodeHoldsItsStartValues) {
    auto* node = new TrackEvalNode();
    EXPECT_STREQ(node->m_pClassName, "SequenceEvalNode");
    struct Start {
        const char* member;
        double value;
    } starts[] = {{"posx", 0},           {"scalex", 1},     {"gain", 1},         {"falloffRef", 100},
                  {"falloffMax", 10000}, {"imagespeed", 1}, {"spriteIndex", -1}, {"sequence", -1},
                  {"frameSizeX", -1},    {"thickness", 0},  {"track", -1},       {"parent", -1}};
    for (const Start& s : starts) EXPECT_EQ(ReadReal(node, s.member), s.value) << s.member;
    EXPECT_EQ(ReadReals(node, "colormultiply"), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(ReadReals(node, "coloradd"), (std::vector<double>{0, 0, 0, 0}));
    // The matrix is all zeros, not the identity, until a transform member is written.
    EXPECT_EQ(ReadReals(node, "matrix"), std::vector<double>(16, 0.0));
    // The instance is a typed reference and not a real: the low 32 bits hold the id, here -4, and
    // the high 32 bits say what kind of thing it refers to.
    RValue id = StructRead(node, "instanceID");
    EXPECT_EQ(RValue_Kind(&id), VALUE_REF);
    EXPECT_EQ(int32_t(id.v64 & 0xFFFFFFFF), -4);
    EXPECT_EQ(int32_t(id.v64 >> 32), REFTYPE_INSTANCE);
    EXPECT_EQ(ReadObjects(node, "activeTracks"), std::vector<QxObjectBase*>{});
}

// The matrix follows the transform members. A scalex of 2 shows at index 0, the untouched scaley
// at 5, and posx at 12; the position stays 10 and is not multiplied by the scale.
TEST_F(SequencePropertiesTest, TransformWritesRebuildTheMatrix) {
    auto* node = new TrackEvalNode();
    StructWrite(node, "scalex", Real(2));
    StructWrite(node, "posx", Real(10));
    std::vector<double> m = ReadReals(node, "matrix");
    ASSERT_EQ(m.size(), 16u);
    EXPECT_EQ(m[0], 2.0);
    EXPECT_EQ(m[5], 1.0);
    EXPECT_EQ(m[12], 10.0);
    // Only these two bits are masked out and compared, so other override bits may be set without
    // failing the test.
    EXPECT_EQ(node->m_overrideFlags & ((uint64_t(1) << 14) | (uint64_t(1) << 15)),
              (uint64_t(1) << 14) | (uint64_t(1) << 15));

    auto* origin = new TrackEvalNode();
    // The origin is taken away from the position, so an xorigin of 4 on a node at 0 moves the
    // matrix by -4. It is noted in the local flags, unlike the scale and position above.
    StructWrite(origin, "xorigin", Real(4));
    EXPECT_EQ(ReadReals(origin, "matrix")[12], -4.0);
    EXPECT_EQ(origin->m_localFlags & EVAL_LOCAL_XORIGIN, EVAL_LOCAL_XORIGIN);

    // An array must have sixteen values. With fifteen nothing is copied, and the -4 at index 12
    // survives.
    EXPECT_EQ(Write(origin, "matrix", ArrayOfValues(std::vector<RValue>(15, Real(1)))),
              "Invalid array passed to matrix property");
    EXPECT_EQ(ReadReals(origin, "matrix")[12], -4.0);
    EXPECT_EQ(CaptureScriptError([&] { StructRead(origin, "matrix", 16); }),
              "trying to access index 16 from an array with 16 elements");
    // The message for a write begins with a capital letter and the one for a read does not;
    // scripts see these texts, so both are compared exactly.
    EXPECT_EQ(Write(origin, "matrix", Real(7), 16),
              "Trying to access index 16 from an array with 16 elements");
    // A single element can be replaced on its own, and a full array replaces all sixteen,
    // including values that came from the transform members.
    EXPECT_EQ(Write(origin, "matrix", Real(7), 3), std::nullopt);
    RValue three = StructRead(origin, "matrix", 3);
    EXPECT_EQ(three.val, 7.0);
    EXPECT_EQ(Write(origin, "matrix", ArrayOfValues(std::vector<RValue>(16, Real(0.5)))), std::nullopt);
    EXPECT_EQ(ReadReals(origin, "matrix"), std::vector<double>(16, 0.5));
}

// A packed colour is read from its highest byte down, with alpha first: 0x40FF0000 gives 64/255,
// 1, 0, 0. The node stores alpha last, so script element 0 is member 3 and script element 1 is
// member 0.
TEST_F(SequencePropertiesTest, NodeColoursInScriptOrder) {
    auto* node = new TrackEvalNode();
    StructWrite(node, "colormultiply", Real(double(0x40FF0000)));
    // An alpha byte of 128 or more lies above the int32 range as a real: its bits still count.
    auto* opaque = new TrackEvalNode();
    StructWrite(opaque, "coloradd", Real(double(0xFF0000FFu)));
    EXPECT_EQ(ReadReals(opaque, "coloradd"), (std::vector<double>{1, 0, 0, 1}));
    // The expected alpha is divided as a float and then widened, since the node stores floats. The
    // same division done in double would differ in the last digits and fail.
    EXPECT_EQ(ReadReals(node, "colourmultiply"), (std::vector<double>{double(64.0f / 255.0f), 1, 0, 0}));
    EXPECT_EQ(node->m_colourMultiply[3], 64.0f / 255.0f);
    EXPECT_EQ(node->m_colourMultiply[0], 1.0f);
    EXPECT_EQ(Write(node, "colouradd", ArrayOfValues({Real(0.5), Real(0.25), Real(0), Real(1)})),
              std::nullopt);
    EXPECT_EQ(ReadReals(node, "coloradd"), (std::vector<double>{0.5, 0.25, 0, 1}));
    // An array needs all four parts; two values are refused rather than filled up.
    EXPECT_EQ(Write(node, "coloradd", ArrayOfValues({Real(1), Real(1)})),
              "Invalid array passed to colorAdd property");
    EXPECT_EQ(Write(node, "colormultiply", Real(1), 4),
              "Trying to access index 4 from an array with 4 elements");
    // Writing one element uses the script order as well, so index 2 must come back at index 2
    // although the node stores that part elsewhere.
    EXPECT_EQ(Write(node, "colormultiply", Real(0.5), 2), std::nullopt);
    RValue green = StructRead(node, "colormultiply", 2);
    EXPECT_EQ(green.val, 0.5);
}

// The type of the node's track decides whether text members work. On other nodes writes are
// dropped without an error, and reads give fixed values: 0 for effects and colours, -1 for the
// line spacing.
TEST_F(SequencePropertiesTest, TextValuesBelongToTextNodesOnly) {
    auto* graphic = new TrackEvalNode();
    graphic->m_pTrack = SequenceTrack_Create(TRACK_GRAPHIC);
    graphic->m_spriteIndex = 3;
    EXPECT_EQ(ReadReal(graphic, "spriteIndex"), 3.0);
    EXPECT_EQ(Write(graphic, "coreColour", Real(double(0xFF112233))), std::nullopt);
    EXPECT_EQ(ReadReals(graphic, "coreColor"), (std::vector<double>{0, 0, 0, 0}));
    // The effect data itself still has its start colour. The zeros read above come from the
    // getter, which does not look at the effect on a node without a text track.
    EXPECT_EQ(graphic->m_pTextEffect->coreColour, 0xFFFFFFFFu);
    EXPECT_EQ(Write(graphic, "glowEnd", Real(5)), std::nullopt);
    EXPECT_EQ(ReadReal(graphic, "glowEnd"), 0.0);
    EXPECT_EQ(Write(graphic, "lineSpacing", Real(5)), std::nullopt);
    EXPECT_EQ(ReadReal(graphic, "lineSpacing"), -1.0);

    auto* text = new TrackEvalNode();
    // With a text track in place the same members take effect, and the spacing also sets an
    // override bit. The graphic node above differs only in its track type.
    text->m_pTrack = SequenceTrack_Create(TRACK_TEXT);
    StructWrite(text, "glowEnd", Real(5));
    EXPECT_EQ(ReadReal(text, "glowEnd"), 5.0);
    EXPECT_EQ(ReadReal(text, "glowStart"), 0.0);
    StructWrite(text, "lineSpacing", Real(6));
    EXPECT_EQ(ReadReal(text, "lineSpacing"), 6.0);
    EXPECT_NE(text->m_overrideFlags & (uint64_t(1) << 22), 0u);
    // The packed value is split for the effect: alpha 0x80 goes to a float of its own, and the
    // three colour bytes are stored in reverse, so 0x112233 becomes 0x332211 with a zero top byte.
    StructWrite(text, "outlineColor", Real(double(0x80112233)));
    EXPECT_EQ(text->m_pTextEffect->outlineColour, 0x00332211u);
    EXPECT_EQ(text->m_pTextEffect->outlineAlpha, float(0x80) / 255.0f);
    // The array is alpha, then the three colour parts. The last, 0.5, gives 127.5 and is cut to
    // 0x7F in the highest colour byte; the 1 gives 0xFF in the lowest, so the result is 0x7F00FF.
    // The alpha of 0.5 is kept as a float and reads back exactly.
    EXPECT_EQ(Write(text, "shadowColour", ArrayOfValues({Real(0.5), Real(1), Real(0), Real(0.5)})),
              std::nullopt);
    EXPECT_EQ(text->m_pTextEffect->shadowColour, 0x7F00FFu);
    EXPECT_EQ(ReadReals(text, "shadowColor")[0], 0.5);
    // Element 2 clears only the second lowest byte of the packed colour; the other three bytes,
    // including the top one, stay 0xFF.
    EXPECT_EQ(Write(text, "glowColour", Real(0), 2), std::nullopt);
    EXPECT_EQ(text->m_pTextEffect->glowColour, 0xFFFF00FFu);
    EXPECT_EQ(Write(text, "glowColour", Real(0), 5),
              "Trying to access index 5 from an array with 4 elements");
    // Thickness is a plain number, so even index 0 is refused, whereas the colour members accept
    // indices up to 3.
    EXPECT_EQ(CaptureScriptError([&] { StructRead(text, "thickness", 0); }),
              "trying to index a property which is not an array");
    // A bool is accepted here, but the flag comes back as the real 1.
    StructWrite(text, "glowEnabled", Bool(true));
    EXPECT_EQ(ReadReal(text, "glowEnabled"), 1.0);
}

} // namespace sequence_properties_test
