// The script properties of "Sequence" and "SequenceInstance" structs, driven as a script's member
// access drives them: through the property objects of the class prototypes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/SequenceCollectorFixture.h"
#include "support/StructProperties.h"
#include "support/ValueMakers.h"

namespace sequence_properties_test {

class SequencePropertiesTest : public SequenceCollectorFixture {};

double ReadReal(QxObjectBase* object, const char* name) {
    RValue v = StructRead(object, name);
    EXPECT_EQ(RValue_Kind(&v), VALUE_REAL) << name;
    const double d = v.val;
    RValue_Destroy(&v);
    return d;
}

std::vector<QxObjectBase*> ReadObjects(QxObjectBase* object, const char* name) {
    RValue v = StructRead(object, name);
    std::vector<QxObjectBase*> out;
    for (int32_t i = 0; i < RValue_ArrayLength(&v); ++i) out.push_back(Array_GetElementRef(&v, i)->pObj);
    RValue_Destroy(&v);
    return out;
}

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

RValue EmptyArray() {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_MakeArrayOfReals(&v, 0, nullptr);
    return v;
}

// Writes the value and gives the script error it raised, if any; the value is released.
std::optional<std::string> Write(QxObjectBase* object, const char* name, RValue value,
                                 int32_t index = ARRAY_INDEX_NONE) {
    std::optional<std::string> error = CaptureScriptError([&] { StructWrite(object, name, value, index); });
    RValue_Destroy(&value);
    return error;
}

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
    struct Class {
        const char* what;
        const QxStructPropertyRow* (*rows)(int32_t*);
        const std::vector<Expected>& expected;
    } classes[] = {{"Sequence", SequenceProperties_SequenceRows, sequence},
                   {"SequenceInstance", SequenceProperties_InstanceRows, instance}};
    for (const Class& c : classes) {
        int32_t count = 0;
        const QxStructPropertyRow* rows = c.rows(&count);
        ASSERT_EQ(size_t(count), c.expected.size()) << c.what;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_STREQ(rows[i].name, c.expected[size_t(i)].name) << c.what << " row " << i;
            EXPECT_NE(rows[i].getter, nullptr) << rows[i].name;
            EXPECT_EQ(rows[i].setter != nullptr, c.expected[size_t(i)].writable) << rows[i].name;
        }
    }
}

TEST_F(SequencePropertiesTest, ScalarMembersConvertClampAndWarn) {
    struct Case {
        const char* member;
        double before;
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
        RecordingConsoles consoles;
        EXPECT_EQ(Write(sequence, c.member, c.value()), std::nullopt) << c.member;
        EXPECT_EQ(ReadReal(sequence, c.member), c.after) << c.member << " " << c.before;
        EXPECT_EQ(consoles.Text(), c.console) << c.member;
    }
    CSequence* sequence = Sequence_Add();
    EXPECT_EQ(Write(sequence, "name", Real(12)), std::nullopt);
    EXPECT_STREQ(sequence->m_pName, "12");
    RValue name = StructRead(sequence, "name");
    EXPECT_STREQ(RValue_StringText(&name), "12");
    RValue_Destroy(&name);
    EXPECT_EQ(CaptureScriptError([&] { StructRead(sequence, "length", 0); }),
              "trying to index a property which is not an array");
    EXPECT_EQ(Write(sequence, "loopmode", Real(1), 0), "trying to index a property which is not an array");
    EXPECT_EQ(sequence->m_playbackMode, SEQUENCE_PLAYBACK_ONE_SHOT);
}

TEST_F(SequencePropertiesTest, TracksAreWrittenWholeAndReadBackInListOrder) {
    CSequence* sequence = Sequence_Add();
    EXPECT_EQ(CaptureScriptError([&] { StructRead(sequence, "tracks", 0); }),
              "trying to access index 0 from an array with 0 elements");
    QxObjectBase* a = SequenceTrack_Create(TRACK_GROUP);
    QxObjectBase* b = SequenceTrack_Create(TRACK_GRAPHIC);
    QxObjectBase* c = SequenceTrack_Create(TRACK_AUDIO);
    EXPECT_EQ(Write(sequence, "tracks", ArrayOf({a, b, c})), std::nullopt);
    const std::vector<QxObjectBase*> reversed = {c, b, a};
    EXPECT_EQ(ReadObjects(sequence, "tracks"), reversed);
    EXPECT_EQ(TrackList(sequence), reversed);
    RValue one = StructRead(sequence, "tracks", 2);
    EXPECT_EQ(one.pObj, a);
    // A fresh array on every read: changing it changes nothing.
    RValue read = StructRead(sequence, "tracks");
    RValue five = Real(5);
    RValue_SetIndexed(&read, &five, nullptr, 0);
    RValue_Destroy(&read);
    EXPECT_EQ(TrackList(sequence), reversed);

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
        EXPECT_EQ(TrackList(sequence), reversed) << r.what;
    }

    // Tracks of this list may be written again in another order; a track of another sequence's list,
    // or a sub-track, must leave its list first.
    EXPECT_EQ(Write(sequence, "tracks", ArrayOf({c, a})), std::nullopt);
    EXPECT_EQ(TrackList(sequence), (std::vector<QxObjectBase*>{a, c}));
    CSequence* other = Sequence_Add();
    EXPECT_EQ(Write(other, "tracks", ArrayOf({b})), std::nullopt) << "b was let go by the rewrite";
    auto* parent = static_cast<CSequenceBaseTrack*>(SequenceTrack_Create(TRACK_GROUP));
    auto* sub = SequenceTrack_Create(TRACK_GRAPHIC);
    parent->InsertSubTrack(sub);
    for (QxObjectBase* taken : {static_cast<QxObjectBase*>(b), static_cast<QxObjectBase*>(sub)}) {
        EXPECT_EQ(Write(sequence, "tracks", ArrayOf({a, taken})),
                  "Entry 1 in array passed to tracks property is already in a track list");
        EXPECT_EQ(TrackList(sequence), (std::vector<QxObjectBase*>{a, c}));
    }
    EXPECT_EQ(TrackList(other), (std::vector<QxObjectBase*>{b}));

    EXPECT_EQ(Write(sequence, "tracks", EmptyArray()), std::nullopt);
    EXPECT_EQ(sequence->m_pFirstTrack, nullptr);
    EXPECT_EQ(sequence->m_pLastTrack, nullptr);
}

TEST_F(SequencePropertiesTest, KeyframeStoresAreReadAsArraysAndReplacedWhole) {
    CSequence* sequence = Sequence_Add();
    auto* early = new Keyframe<CMomentEventKey*>();
    early->m_frame = 2;
    auto* late = new Keyframe<CMomentEventKey*>();
    late->m_frame = 9;
    // Out of frame order is taken as given.
    EXPECT_EQ(Write(sequence, "momentKeyframes", ArrayOf({late, early})), std::nullopt);
    ASSERT_EQ(sequence->m_pMomentStore->m_keyCount, 2);
    EXPECT_EQ(sequence->m_pMomentStore->m_keyCapacity, 2);
    EXPECT_EQ(ReadObjects(sequence, "momentKeyframes"), (std::vector<QxObjectBase*>{late, early}));
    EXPECT_EQ(KeyframeStore_FindKeyAt(sequence->m_pMomentStore, 50.0f, 60.0f), -1);

    struct Refused {
        const char* what;
        RValue value;
        int32_t index;
        std::optional<std::string> error;
    } refused[] = {
        {"an item that is no keyframe", ArrayOfValues({ObjectOf(early), Real(5)}), ARRAY_INDEX_NONE,
         "Invalid value found in keyframe array passed to keyframes property"},
        {"a keyframe of another data class", ArrayOfValues({ObjectOf(new Keyframe<CMessageEventKey*>())}),
         ARRAY_INDEX_NONE, "Invalid value found in keyframe array passed to keyframes property"},
        {"one element", ObjectOf(early), 0,
         "Can't currently set an individual element of the keyframes property"},
        {"a number", Real(1), ARRAY_INDEX_NONE, std::nullopt},
    };
    for (Refused& r : refused) {
        EXPECT_EQ(Write(sequence, "momentKeyframes", r.value, r.index), r.error) << r.what;
        EXPECT_EQ(ReadObjects(sequence, "momentKeyframes"), (std::vector<QxObjectBase*>{late, early}))
            << r.what;
    }
    EXPECT_EQ(CaptureScriptError([&] { StructRead(sequence, "momentKeyframes", 0); }),
              "trying to index a property which is not an array");

    EXPECT_EQ(Write(sequence, "momentKeyframes", EmptyArray()), std::nullopt);
    EXPECT_EQ(sequence->m_pMomentStore->m_keyCount, 0);

    // A sequence without a message store.
    CKeyFrameStore<CMessageEventKey*>* store = sequence->m_pMessageStore;
    sequence->m_pMessageStore = nullptr;
    EXPECT_EQ(ReadReal(sequence, "messageEventKeyframes"), -1.0);
    EXPECT_EQ(Write(sequence, "messageEventKeyframes", EmptyArray()), "Sequence data is corrupted");
    sequence->m_pMessageStore = store;
}

TEST_F(SequencePropertiesTest, InstanceHeadDirectionAndVolume) {
    CSequence* sequence = Sequence_Add();
    sequence->m_length = 60;
    CSequenceInstance* instance = SequenceInstance_Create();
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
    instance->m_previousHeadPosition = 3;
    EXPECT_EQ(Write(instance, "headPosition", Real(1000)), std::nullopt);
    EXPECT_EQ(instance->m_previousHeadPosition, 60.0f);
    // Without a sequence there is no end to hold the head to.
    instance->m_sequenceIndex = -1;
    EXPECT_EQ(Write(instance, "headPosition", Real(1000)), std::nullopt);
    EXPECT_EQ(instance->m_headPosition, 1000.0f);

    EXPECT_EQ(Write(instance, "paused", Real(1)), "Unable to set property");
    EXPECT_EQ(instance->m_paused, false);
    instance->m_finished = true;
    EXPECT_EQ(ReadReal(instance, "finished"), 1.0);
    EXPECT_EQ(ReadObjects(instance, "activeTracks"), std::vector<QxObjectBase*>{});
}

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
    ASSERT_EQ(second->m_index, 1);
    for (const Case& c : cases) {
        RecordingConsoles consoles;
        EXPECT_EQ(Write(instance, "sequence", c.value(second)), std::nullopt) << c.what;
        EXPECT_EQ(instance->m_sequenceIndex, c.index) << c.what;
        EXPECT_EQ(consoles.Text(), c.console) << c.what;
    }
    RValue read = StructRead(instance, "sequence");
    EXPECT_EQ(read.pObj, first);
    instance->m_sequenceIndex = 7;
    EXPECT_EQ(ReadReal(instance, "sequence"), 7.0);
}

TEST_F(SequencePropertiesTest, EventMapsReadAsPlainNumbers) {
    CSequenceInstance* instance = SequenceInstance_Create();
    EXPECT_EQ(ReadReal(instance, "async_load"), -1.0);
    EXPECT_EQ(ReadReal(instance, "event_data"), -1.0);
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

} // namespace sequence_properties_test
