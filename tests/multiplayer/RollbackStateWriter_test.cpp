// The bytes of the rollback saved state: an instance record item by item, the variable block, the
// value encodings of every kind, sharing and cycles in the object graph, references into the
// instance-id list, methods and animation curves.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Files/Value/Code_String.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Sequence/AnimCurve.h"
#include "Platform/MemoryManager.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"
#include "RollbackStateFixture.h"

namespace rollback_state_writer_test {

using rollback_state_fixture::Bytes;

using RollbackWriterTest = rollback_state_fixture::RollbackStateTest;

// Every field of the record has its own value, so an item out of place shows.
TEST_F(RollbackWriterTest, AnInstanceRecordIsItsSixtyTwoItemsInOrder) {
    CInstance* in = m_world.AddInstance(m_object, 100005);
    in->m_instanceFlags = INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_ON_LAYER |
                          INSTANCE_FLAG_IN_COLLISION_TREE | INSTANCE_FLAG_MANAGED;
    in->m_spriteIndex = 3;
    in->m_sequenceTime = 1.5f;
    in->m_sequenceTimePrevious = 1.25f;
    in->m_animationSpeedFactor = -1.0f;
    in->m_imageIndex = 2.0f;
    in->m_imageSpeed = 0.5f;
    in->m_imageXScale = 2.5f;
    in->m_imageYScale = 3.5f;
    in->m_imageAngle = 45.0f;
    in->m_imageAlpha = 0.75f;
    in->m_imageBlend = 0x123456;
    in->m_maskIndex = 6;
    in->m_depth = -10.0f;
    in->m_x = 11.0f;
    in->m_y = 12.0f;
    in->m_xstart = 13.0f;
    in->m_ystart = 14.0f;
    in->m_xprevious = 15.0f;
    in->m_yprevious = 16.0f;
    in->m_direction = 17.0f;
    in->m_speed = 18.0f;
    in->m_friction = 19.0f;
    in->m_gravityDirection = 20.0f;
    in->m_gravity = 21.0f;
    in->m_hspeed = 22.0f;
    in->m_vspeed = 23.0f;
    in->m_bboxLeft = 1.0f;
    in->m_bboxTop = 2.0f;
    in->m_bboxRight = 3.0f;
    in->m_bboxBottom = 4.0f;
    for (int32_t i = 0; i < INSTANCE_ALARM_COUNT; ++i) in->m_alarms[i] = 100 + i;
    CInstancePathTimeline* p = in->PathTimeline();
    *p = {7, 0.25f, 0.125f, 2.0f, 1.5f, 90.0f, 3, 40.0f, 50.0f, 8, 4.0f, 5.0f, 0.5f};
    in->m_mouseOverState = 0x21;
    in->m_frameCountSeen = 9.0f;
    // Three set variables given out of id order and one unset one.
    const char* names[] = {"rbw_gamma", "rbw_alpha", "rbw_beta"};
    for (const char* name : names) Id(name);
    Set(in, "rbw_beta", Str("text"));
    Set(in, "rbw_gamma", Int32(-7));
    Set(in, "rbw_alpha", Real(0.5));
    Set(in, "rbw_unset", OfKind(VALUE_UNSET));
    std::vector<std::pair<int32_t, Bytes>> entries;
    entries.push_back({Id("rbw_gamma"), Bytes().Str("rbw_gamma").U32(VALUE_INT32).S32(-7)});
    entries.push_back({Id("rbw_alpha"), Bytes().Str("rbw_alpha").U32(VALUE_REAL).F64(0.5)});
    entries.push_back({Id("rbw_beta"), Bytes().Str("rbw_beta").U32(VALUE_STRING).Str("text")});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    Bytes expected;
    expected.U32(INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_MANAGED).S32(4).S32(3);
    for (float f : {1.5f, 1.25f, -1.0f, 2.0f, 0.5f, 2.5f, 3.5f, 45.0f, 0.75f}) expected.F32(f);
    expected.U32(0x123456).S32(6);
    for (float f :
         {-10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 17.0f, 18.0f, 19.0f, 20.0f, 21.0f, 22.0f, 23.0f})
        expected.F32(f);
    expected.F32(1.0f).F32(3.0f).F32(2.0f).F32(4.0f); // left, right, top, bottom
    expected.S32(1);
    for (int32_t i = 0; i < INSTANCE_ALARM_COUNT; ++i) expected.S32(100 + i);
    expected.S32(1).S32(7).F32(0.25f).F32(0.125f).F32(2.0f).F32(1.5f).F32(90.0f).S32(3).F32(40.0f).F32(50.0f);
    expected.S32(8).F32(4.0f).F32(5.0f).F32(0.5f);
    expected.S16(0x21).F32(9.0f).S32(3);
    for (const auto& entry : entries) expected.Append(entry.second.Get());

    IBuffer* buffer = NewBuffer();
    CInstance* captured[] = {in};
    RollbackStateWriter writer(captured, 1);
    EXPECT_TRUE(writer.WriteInstance(buffer, in));
    EXPECT_EQ(Used(buffer), expected.Get());
    in->m_instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
}

TEST_F(RollbackWriterTest, AnInstanceWithoutAPathBlockWritesZeroAndNoneOfItsItems) {
    CInstance* in = m_world.AddInstance(m_object, 100006);
    in->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    ASSERT_EQ(in->m_pPathTimeline, nullptr);
    IBuffer* buffer = NewBuffer();
    RollbackStateWriter writer(&in, 1);
    writer.WriteInstance(buffer, in);
    const std::vector<uint8_t> bytes = Used(buffer);
    // Items 1 to 45 take 4 bytes each; item 46 is the block's flag, then s16, f32 and the count.
    const size_t flagAt = 45 * 4;
    ASSERT_EQ(bytes.size(), flagAt + 4 + 2 + 4 + 4);
    EXPECT_EQ(Bytes().S32(0).S16(in->m_mouseOverState).F32(in->m_frameCountSeen).S32(0).Get(),
              std::vector<uint8_t>(bytes.begin() + flagAt, bytes.end()));
}

TEST_F(RollbackWriterTest, PlainValuesWriteTheirKindWordAndPayload) {
    struct Case {
        const char* what;
        RValue value;
        Bytes bytes;
    };
    const Case cases[] = {
        {"number", Real(2.5), Bytes().U32(VALUE_REAL).F64(2.5)},
        {"bool", Bool(true), Bytes().U32(VALUE_BOOL).F64(1.0)},
        {"int32", Int32(-3), Bytes().U32(VALUE_INT32).S32(-3)},
        {"int64", Int64(-2), Bytes().U32(VALUE_INT64).U64(~uint64_t(1))},
        {"ptr", OfKind(VALUE_PTR, 0x1122334455667788), Bytes().U32(VALUE_PTR).U64(0x1122334455667788)},
        {"undefined", Undefined(), Bytes().U32(VALUE_UNDEFINED)},
        {"null", OfKind(VALUE_NULL), Bytes().U32(VALUE_NULL)},
        {"upper bits kept", OfKind(0x01000007, 9), Bytes().U32(0x01000007).S32(9)},
        {"no object", ObjectOf(nullptr), Bytes().U32(VALUE_OBJECT).S32(1)},
        {"no array", OfKind(VALUE_ARRAY), Bytes().U32(VALUE_ARRAY).U8(REFERENCE_NONE).S32(0)},
        // A lone value's reference keeps its raw index.
        {"lone reference", Ref(REFTYPE_INSTANCE, 100321), Bytes().U32(VALUE_REF).S32(100321)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoneBytes(c.value), c.bytes.Get());
    }
    RValue text = Str("héllo");
    EXPECT_EQ(LoneBytes(text), Bytes().U32(VALUE_STRING).Str("héllo").Get());
    RValue_Free(&text);
}

// Numbers and bools under short names, and runs of them in arrays, are copied in whole; every other
// entry and item, and a buffer without room for the whole copy, take the item-by-item writes. Each
// case is one variable of a struct, written into a grow buffer and into a fixed buffer of exactly
// the bytes it needs: both give the same bytes.
TEST_F(RollbackWriterTest, NumberEntriesAndNumberRunsWriteTheSameBytesWhicheverRoadTheyTake) {
    const uint64_t bits = 0x4004000000000000; // 2.5
    struct Case {
        const char* what;
        const char* name;
        std::vector<RValue> items; // one item: the variable's value; more or none: an array of them
        bool array;
        int32_t kindWord; // when not -1: the variable's kind word set as it is
        Bytes entry;      // the value's bytes after the name
    };
    const Case cases[] = {
        {"number", "rbw_n", {Real(2.5)}, false, -1, Bytes().U32(VALUE_REAL).F64(2.5)},
        {"bool", "rbw_b", {Bool(true)}, false, -1, Bytes().U32(VALUE_BOOL).F64(1.0)},
        {"name of 15 bytes", "rbw_fifteen_byt", {Real(-1)}, false, -1, Bytes().U32(VALUE_REAL).F64(-1)},
        {"name of 16 bytes", "rbw_sixteen_byte", {Real(3)}, false, -1, Bytes().U32(VALUE_REAL).F64(3)},
        {"kind word with upper bits",
         "rbw_k",
         {Real(2.5)},
         false,
         0x01000000,
         Bytes().U32(0x01000000).U64(bits)},
        {"string", "rbw_s", {Str("abc")}, false, -1, Bytes().U32(VALUE_STRING).Str("abc")},
        {"int32", "rbw_i", {Int32(-7)}, false, -1, Bytes().U32(VALUE_INT32).S32(-7)},
        {"empty array", "rbw_a0", {}, true, -1, Bytes().U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(1).S32(0)},
        {"array of numbers and bools",
         "rbw_a1",
         {Real(1), Bool(false), Real(4)},
         true,
         -1,
         Bytes()
             .U32(VALUE_ARRAY)
             .U8(REFERENCE_FIRST)
             .S32(1)
             .S32(3)
             .U32(VALUE_REAL)
             .F64(1)
             .U32(VALUE_BOOL)
             .F64(0)
             .U32(VALUE_REAL)
             .F64(4)},
        {"a run of numbers ended by a string",
         "rbw_a2",
         {Real(1), Str("x"), Real(4)},
         true,
         -1,
         Bytes()
             .U32(VALUE_ARRAY)
             .U8(REFERENCE_FIRST)
             .S32(1)
             .S32(3)
             .U32(VALUE_REAL)
             .F64(1)
             .U32(VALUE_STRING)
             .Str("x")
             .U32(VALUE_REAL)
             .F64(4)},
        {"an array opening with a string",
         "rbw_a3",
         {Str("y"), Real(2)},
         true,
         -1,
         Bytes()
             .U32(VALUE_ARRAY)
             .U8(REFERENCE_FIRST)
             .S32(1)
             .S32(2)
             .U32(VALUE_STRING)
             .Str("y")
             .U32(VALUE_REAL)
             .F64(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxObjectBase* holder = Struct();
        Set(holder, c.name, c.array ? ArrayOf(c.items) : c.items[0]);
        if (c.kindWord != -1) const_cast<RValue*>(Get(holder, c.name))->kind = c.kindWord;
        Bytes expected;
        expected.U32(VALUE_OBJECT)
            .S32(0)
            .S32(OBJECT_KIND_PLAIN)
            .U8(REFERENCE_FIRST)
            .S32(0)
            .S32(1)
            .Str(c.name);
        expected.Append(c.entry.Get());
        const RValue value = ObjectOf(holder);
        EXPECT_EQ(LoneBytes(value), expected.Get());
        const int32_t fixed = Buffer_Create(int32_t(expected.Get().size()), BUFFER_FIXED, 1);
        m_buffers.push_back(fixed);
        RollbackStateWriter writer;
        EXPECT_TRUE(writer.WriteValue(Buffer_Get(fixed), nullptr, &value));
        EXPECT_EQ(Used(Buffer_Get(fixed)), expected.Get());
        // A buffer with room for every array as numbers copies a run in the pass that finds its end.
        const int32_t roomy = Buffer_Create(4096, BUFFER_GROW, 1);
        m_buffers.push_back(roomy);
        RollbackStateWriter roomyWriter;
        EXPECT_TRUE(roomyWriter.WriteValue(Buffer_Get(roomy), nullptr, &value));
        EXPECT_EQ(Used(Buffer_Get(roomy)), expected.Get());
        EXPECT_EQ(Buffer_Get(roomy)->Size(), 4096);
    }
}

// A struct's entries go out in ascending id order whether its map's cells hold them in that order
// (walked as they lie) or not (gathered and put in order): two ids whose cells wrap round the end of
// the map lie in the opposite order there. Unset variables are left out either way.
TEST_F(RollbackWriterTest, EntriesGoInIdOrderWhateverOrderTheMapsCellsHoldThemIn) {
    // Names made one after another have ids one after another; the hash of an id is id + 1, so an id
    // with id + 2 a multiple of 64 sits in the last cell of any map of up to 64 cells, and the next
    // id in the first.
    std::vector<std::string> names;
    const auto made = [&names] {
        names.push_back("rbw_cell_" + std::to_string(names.size()));
        return Id(names.back().c_str());
    };
    for (int32_t id = made(); names.size() < 4 || (id + 2) % 64 != 0;) id = made();
    made();
    const size_t last = names.size() - 1; // the first cell; the one before it the last cell
    for (size_t i = last - 3; i < last; ++i) ASSERT_EQ(Id(names[i + 1].c_str()), Id(names[i].c_str()) + 1);
    struct Case {
        const char* what;
        std::vector<size_t> set;   // indices into names, set to their index
        std::vector<size_t> unset; // of those, the ones then unset
    };
    const Case cases[] = {
        {"cells in id order", {last - 3, last - 2, last - 1}, {}},
        {"cells wrapping round", {last - 2, last - 1, last}, {}},
        {"an unset variable between set ones", {last - 3, last - 2, last - 1}, {last - 2}},
        {"an unset variable out of order", {last - 1, last}, {last}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxObjectBase* holder = Struct();
        for (size_t i : c.set) Set(holder, names[i].c_str(), Real(double(i)));
        for (size_t i : c.unset) const_cast<RValue*>(Get(holder, names[i].c_str()))->kind = VALUE_UNSET;
        std::vector<size_t> kept;
        for (size_t i : c.set)
            if (std::find(c.unset.begin(), c.unset.end(), i) == c.unset.end()) kept.push_back(i);
        Bytes expected;
        expected.U32(VALUE_OBJECT)
            .S32(0)
            .S32(OBJECT_KIND_PLAIN)
            .U8(REFERENCE_FIRST)
            .S32(0)
            .S32(int32_t(kept.size()));
        for (size_t i : kept) expected.Str(names[i]).U32(VALUE_REAL).F64(double(i));
        EXPECT_EQ(LoneBytes(ObjectOf(holder)), expected.Get());
    }
}

// Two structs with the same variable inside a third: the first struct's entry is where the writer
// meets the name, the second's where it knows it and copies entries in whole where there is room.
// Each holder is written into a grow buffer that starts small (and grows on the way), one of exactly the
// size (no room to spare) and one with room for everything: the bytes are the same on every road.
TEST_F(RollbackWriterTest, EntriesOfEveryKindWriteTheSameBytesWhetherCopiedInWholeOrThroughTheBuffer) {
    const std::string longText(40, 'q');
    QxObjectBase* shared = Struct();
    const RValue sharedArray = ArrayOf({Real(5)});
    struct Case {
        const char* what;
        const char* name;
        std::function<RValue()> make; // the variable's value, made once for each struct
        int32_t kindWord;             // when not -1: the stored value's kind word set to it
        Bytes first, second;          // the value's bytes in the first struct (id 1) and the second
        int32_t secondId;             // the second struct's: after what the first numbered
    };
    const auto item = [](Bytes b, double v) { return b.U32(VALUE_REAL).F64(v); };
    const Case cases[] = {
        {"number", "rbw_e_num", [] { return Real(2.5); }, -1, Bytes().U32(VALUE_REAL).F64(2.5),
         Bytes().U32(VALUE_REAL).F64(2.5), 2},
        {"string", "rbw_e_str", [] { return Str("abc"); }, -1, Bytes().U32(VALUE_STRING).Str("abc"),
         Bytes().U32(VALUE_STRING).Str("abc"), 2},
        {"string of 40 bytes", "rbw_e_long", [&] { return Str(longText.c_str()); }, -1,
         Bytes().U32(VALUE_STRING).Str(longText), Bytes().U32(VALUE_STRING).Str(longText), 2},
        {"string without a text", "rbw_e_notext", [] { return Real(0); }, VALUE_STRING,
         Bytes().U32(VALUE_STRING).Str("\x04"), Bytes().U32(VALUE_STRING).Str("\x04"), 2},
        {"name of 16 bytes", "rbw_e_sixteen_ch", [] { return Str("x"); }, -1,
         Bytes().U32(VALUE_STRING).Str("x"), Bytes().U32(VALUE_STRING).Str("x"), 2},
        {"struct both hold", "rbw_e_shared", [&] { return ObjectOf(shared); }, -1,
         Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST).S32(2).S32(0),
         Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_BACK).S32(2), 3},
        {"object value without an object", "rbw_e_nullobj", [] { return Real(0); }, VALUE_OBJECT,
         Bytes().U32(VALUE_OBJECT).S32(1), Bytes().U32(VALUE_OBJECT).S32(1), 2},
        {"array of its own", "rbw_e_own",
         [] {
             return ArrayOf({Real(1), Bool(true)});
         },
         -1,
         Bytes()
             .U32(VALUE_ARRAY)
             .U8(REFERENCE_FIRST)
             .S32(2)
             .S32(2)
             .U32(VALUE_REAL)
             .F64(1)
             .U32(VALUE_BOOL)
             .F64(1),
         Bytes()
             .U32(VALUE_ARRAY)
             .U8(REFERENCE_FIRST)
             .S32(4)
             .S32(2)
             .U32(VALUE_REAL)
             .F64(1)
             .U32(VALUE_BOOL)
             .F64(1),
         3},
        {"array both hold", "rbw_e_sharr", [&] { return sharedArray; }, -1,
         item(Bytes().U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(2).S32(1), 5),
         Bytes().U32(VALUE_ARRAY).U8(REFERENCE_BACK).S32(2), 3},
        {"array with a string among its numbers", "rbw_e_mixed",
         [] {
             return ArrayOf({Real(1), Str("x"), Real(3)});
         },
         -1,
         item(item(Bytes().U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(2).S32(3), 1).U32(VALUE_STRING).Str("x"),
              3),
         item(item(Bytes().U32(VALUE_ARRAY).U8(REFERENCE_FIRST).S32(4).S32(3), 1).U32(VALUE_STRING).Str("x"),
              3),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxObjectBase* outer = Struct();
        QxObjectBase* inner[2] = {Struct(), Struct()};
        for (QxObjectBase* holder : inner) {
            Set(holder, c.name, c.make());
            if (c.kindWord != -1) const_cast<RValue*>(Get(holder, c.name))->kind = c.kindWord;
        }
        Set(outer, "rbw_e_first", ObjectOf(inner[0]));
        Set(outer, "rbw_e_second", ObjectOf(inner[1]));
        ASSERT_LT(Id("rbw_e_first"), Id("rbw_e_second"));
        Bytes expected;
        expected.U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST).S32(0).S32(2);
        expected.Str("rbw_e_first")
            .U32(VALUE_OBJECT)
            .S32(0)
            .S32(OBJECT_KIND_PLAIN)
            .U8(REFERENCE_FIRST)
            .S32(1)
            .S32(1);
        expected.Str(c.name).Append(c.first.Get());
        expected.Str("rbw_e_second").U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST);
        expected.S32(c.secondId).S32(1).Str(c.name).Append(c.second.Get());
        const RValue value = ObjectOf(outer);
        EXPECT_EQ(LoneBytes(value), expected.Get());
        for (const int32_t size : {int32_t(expected.Get().size()), 4096}) {
            const int32_t index = Buffer_Create(size, BUFFER_FIXED, 1);
            m_buffers.push_back(index);
            RollbackStateWriter writer;
            EXPECT_TRUE(writer.WriteValue(Buffer_Get(index), nullptr, &value));
            EXPECT_EQ(Used(Buffer_Get(index)), expected.Get()) << size << " bytes";
        }
        // The malformed values go back to numbers before the structs are let go.
        if (c.kindWord != -1)
            for (QxObjectBase* holder : inner) const_cast<RValue*>(Get(holder, c.name))->kind = VALUE_REAL;
    }
}

// Two instances with the same variable, written by one writer: the second meets a name the writer
// knows. A struct the first numbered is the object the writer met last, and the second refers back
// to it; an object value without an object, before the writer met any struct, is written as such.
TEST_F(RollbackWriterTest, ASecondInstanceRefersBackToTheStructTheFirstNumbered) {
    QxObjectBase* shared = Struct();
    struct Case {
        const char* what;
        const char* name;
        RValue value;
        int32_t kindWord; // when not -1: the stored value's kind word set to it
        Bytes first, second;
    };
    const Case cases[] = {
        {"a struct both hold", "rbw_i_shared", ObjectOf(shared), -1,
         Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST).S32(0).S32(0),
         Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_BACK).S32(0)},
        {"an object value without an object", "rbw_i_null", Real(0), VALUE_OBJECT,
         Bytes().U32(VALUE_OBJECT).S32(1), Bytes().U32(VALUE_OBJECT).S32(1)},
    };
    // Items 1 to 45 take 4 bytes each; then the path block's flag, s16 and f32: the variables follow.
    constexpr size_t kVariablesAt = 45 * 4 + 4 + 2 + 4;
    int32_t id = 100020;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CInstance* in[2] = {m_world.AddInstance(m_object, id), m_world.AddInstance(m_object, id + 1)};
        id += 2;
        for (CInstance* instance : in) {
            instance->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
            Set(instance, c.name, c.value);
            if (c.kindWord != -1) const_cast<RValue*>(Get(instance, c.name))->kind = c.kindWord;
        }
        for (const int32_t size : {16, 4096}) {
            RollbackStateWriter writer(in, 2);
            const Bytes* expected[2] = {&c.first, &c.second};
            for (int32_t i = 0; i < 2; ++i) {
                const int32_t index = Buffer_Create(size, BUFFER_GROW, 1);
                m_buffers.push_back(index);
                writer.WriteInstance(Buffer_Get(index), in[i]);
                const std::vector<uint8_t> bytes = Used(Buffer_Get(index));
                ASSERT_GE(bytes.size(), kVariablesAt);
                EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kVariablesAt, bytes.end()),
                          Bytes().S32(1).Str(c.name).Append(expected[i]->Get()).Get())
                    << "instance " << i << ", buffer of " << size << " bytes";
            }
        }
        if (c.kindWord != -1)
            for (CInstance* instance : in) const_cast<RValue*>(Get(instance, c.name))->kind = VALUE_REAL;
    }
}

// Cells that wrap round, where the first cell walked holds a struct: the order is found broken before
// that struct is numbered, and the entries are gathered and put in order, the struct numbered once.
TEST_F(RollbackWriterTest, AStructInACellWalkedBeforeTheOrderBreaksIsNumberedOnce) {
    std::vector<std::string> names;
    const auto made = [&names] {
        names.push_back("rbw_wrap_" + std::to_string(names.size()));
        return Id(names.back().c_str());
    };
    for (int32_t id = made(); names.size() < 3 || (id + 2) % 64 != 0;) id = made();
    made();
    const size_t last = names.size() - 1; // the first cell; the two before it the last cells
    QxObjectBase* shared = Struct();
    QxObjectBase* outer = Struct();
    QxObjectBase* inner[2] = {Struct(), Struct()};
    for (QxObjectBase* holder : inner) {
        Set(holder, names[last - 2].c_str(), Str("s"));
        Set(holder, names[last - 1].c_str(), Real(7));
        Set(holder, names[last].c_str(), ObjectOf(shared));
    }
    Set(outer, "rbw_wrap_first", ObjectOf(inner[0]));
    Set(outer, "rbw_wrap_second", ObjectOf(inner[1]));
    ASSERT_LT(Id("rbw_wrap_first"), Id("rbw_wrap_second"));
    Bytes expected;
    expected.U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST).S32(0).S32(2);
    // The first holder is 1 and numbers the shared struct 2; the second holder is 3.
    const struct {
        const char* name;
        int32_t id;
        Bytes shared;
    } holders[] = {{"rbw_wrap_first", 1, Bytes().U8(REFERENCE_FIRST).S32(2).S32(0)},
                   {"rbw_wrap_second", 3, Bytes().U8(REFERENCE_BACK).S32(2)}};
    for (const auto& holder : holders) {
        expected.Str(holder.name).U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST);
        expected.S32(holder.id).S32(3);
        expected.Str(names[last - 2]).U32(VALUE_STRING).Str("s");
        expected.Str(names[last - 1]).U32(VALUE_REAL).F64(7);
        expected.Str(names[last]).U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).Append(holder.shared.Get());
    }
    EXPECT_EQ(LoneBytes(ObjectOf(outer)), expected.Get());
    const int32_t roomy = Buffer_Create(4096, BUFFER_GROW, 1);
    m_buffers.push_back(roomy);
    RollbackStateWriter writer;
    const RValue value = ObjectOf(outer);
    EXPECT_TRUE(writer.WriteValue(Buffer_Get(roomy), nullptr, &value));
    EXPECT_EQ(Used(Buffer_Get(roomy)), expected.Get());
}

// A string record whose length runs past a NUL inside its text (as a string made from bytes can):
// the text ends at that NUL.
RValue StrWithNulInside(const char* bytes, int32_t length) {
    char* text = static_cast<char*>(QX_MALLOC(uint64_t(length) + 1));
    memcpy(text, bytes, size_t(length));
    text[length] = 0;
    RValue v;
    RValue_SetUndefined(&v);
    QxSetStringOwned(&v, text, length);
    return v;
}

// Instances written one after another by one writer. The first is written as its map's cells are
// walked, and the cells it holds become the plan for those after it: each instance whose map has
// the same cells is written by the plan, whatever its values are; one with another variable in
// place of a planned one, or with one variable fewer, is written by its own cells, and after two
// such instances in a row the plan is made again from the next one walked. Each instance's variable
// block is spelled out: a plan that wrote another instance's names, kept an unset value, missed an
// entry or took a string record's length past a NUL inside its text would show.
TEST_F(RollbackWriterTest, InstancesWithTheCellsOfAnInstanceBeforeAreWrittenByItsPlan) {
    for (const char* name : {"rbw_p_a", "rbw_p_b", "rbw_p_c", "rbw_p_d", "rbw_p_x"}) Id(name);
    QxObjectBase* shared = Struct();
    const std::string longText(30, 'w');
    const std::string fifteen(15, 'f');
    // One instance's variables: each name with its value, its stored kind word when not -1, and
    // its bytes, made when the block is spelled out (taking the next reference id where it numbers).
    struct Variable {
        const char* name;
        std::function<RValue()> make;
        int32_t kindWord;
        std::function<Bytes(int32_t& next)> bytes;
    };
    const auto number = [](const char* name, double v) {
        return Variable{name, [v] { return Real(v); }, -1,
                        [v](int32_t&) { return Bytes().U32(VALUE_REAL).F64(v); }};
    };
    const auto text = [](const char* name, std::string stored, std::string written) {
        return Variable{name, [stored] { return StrWithNulInside(stored.data(), int32_t(stored.size())); },
                        -1, [written](int32_t&) { return Bytes().U32(VALUE_STRING).Str(written); }};
    };
    const auto sharedStruct = [shared](const char* name) {
        return Variable{name, [shared] { return ObjectOf(shared); }, -1,
                        [](int32_t& next) {
                            // The first meeting numbers it; every later one refers back to it (id 0).
                            const bool first = next == 0;
                            Bytes b = Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN);
                            if (!first) return b.U8(REFERENCE_BACK).S32(0);
                            ++next;
                            return b.U8(REFERENCE_FIRST).S32(0).S32(0);
                        }};
    };
    const auto ownArray = [](const char* name, double v) {
        return Variable{name,
                        [v] {
                            return ArrayOf({Real(v), Str("i")});
                        },
                        -1,
                        [v](int32_t& next) {
                            return Bytes()
                                .U32(VALUE_ARRAY)
                                .U8(REFERENCE_FIRST)
                                .S32(next++)
                                .S32(2)
                                .U32(VALUE_REAL)
                                .F64(v)
                                .U32(VALUE_STRING)
                                .Str("i");
                        }};
    };
    const auto ownStruct = [](const char* name) {
        return Variable{name, [] { return ObjectOf(Struct()); }, -1,
                        [](int32_t& next) {
                            return Bytes()
                                .U32(VALUE_OBJECT)
                                .S32(0)
                                .S32(OBJECT_KIND_PLAIN)
                                .U8(REFERENCE_FIRST)
                                .S32(next++)
                                .S32(0);
                        }};
    };
    const auto unset = [](const char* name) {
        return Variable{name, [] { return Real(0); }, VALUE_UNSET, [](int32_t&) { return Bytes(); }};
    };
    const auto withKind = [](const char* name, int32_t kindWord, Bytes bytes) {
        return Variable{name, [] { return Real(0); }, kindWord, [bytes](int32_t&) { return bytes; }};
    };
    const std::vector<std::vector<Variable>> instances = {
        // The first: walked, and its cells planned.
        {number("rbw_p_a", 1), text("rbw_p_b", "abc", "abc"), sharedStruct("rbw_p_c"),
         ownArray("rbw_p_d", 2)},
        // Written by the plan: strings whose records hold a NUL inside, and none.
        {text("rbw_p_a", "", ""), text("rbw_p_b", std::string("ab\0cdefgh", 9), "ab"),
         sharedStruct("rbw_p_c"), text("rbw_p_d", std::string("abcdefgh\0", 9), "abcdefgh")},
        {withKind("rbw_p_a", VALUE_BOOL, Bytes().U32(VALUE_BOOL).F64(0)), text("rbw_p_b", fifteen, fifteen),
         unset("rbw_p_c"), text("rbw_p_d", longText, longText)},
        {withKind("rbw_p_a", VALUE_STRING, Bytes().U32(VALUE_STRING).Str("\x04")), ownStruct("rbw_p_b"),
         number("rbw_p_c", 3), text("rbw_p_d", std::string("\0", 1), "")},
        // Another variable where the plan has one: written by its own cells (a miss).
        {number("rbw_p_a", 4), number("rbw_p_b", 5), number("rbw_p_d", 6), number("rbw_p_x", 7)},
        // One variable fewer (a second miss): its own cells, and the plan is made from it.
        {number("rbw_p_a", 8), ownArray("rbw_p_b", 9), sharedStruct("rbw_p_d")},
        // The new plan.
        {text("rbw_p_a", "12345", "12345"), number("rbw_p_b", 10), number("rbw_p_d", 11)},
        // Back to the first cells: a miss.
        {number("rbw_p_a", 12), number("rbw_p_b", 13), number("rbw_p_c", 14), number("rbw_p_d", 15)},
    };
    // Items 1 to 45 take 4 bytes each; then the path block's flag, s16 and f32: the variables follow.
    constexpr size_t kVariablesAt = 45 * 4 + 4 + 2 + 4;
    std::vector<CInstance*> made;
    for (const auto& variables : instances) {
        CInstance* in = m_world.AddInstance(m_object, 100060 + int32_t(made.size()));
        in->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        for (const Variable& v : variables) {
            Set(in, v.name, v.make());
            if (v.kindWord != -1) const_cast<RValue*>(Get(in, v.name))->kind = v.kindWord;
        }
        made.push_back(in);
    }
    // A buffer that grows on the way (entries past its room go through the buffer) and one with room.
    for (const int32_t size : {16, 4096}) {
        SCOPED_TRACE(size);
        RollbackStateWriter writer(made.data(), int32_t(made.size()));
        int32_t next = 0;
        for (size_t i = 0; i < made.size(); ++i) {
            Bytes expected;
            int32_t count = 0;
            Bytes entries;
            for (const Variable& v : instances[i]) {
                if (v.kindWord == VALUE_UNSET) continue;
                ++count;
                entries.Str(v.name).Append(v.bytes(next).Get());
            }
            expected.S32(count).Append(entries.Get());
            const int32_t index = Buffer_Create(size, BUFFER_GROW, 1);
            m_buffers.push_back(index);
            writer.WriteInstance(Buffer_Get(index), made[i]);
            const std::vector<uint8_t> bytes = Used(Buffer_Get(index));
            ASSERT_GE(bytes.size(), kVariablesAt);
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(kVariablesAt), bytes.end()),
                      expected.Get())
                << "instance " << i;
        }
    }
    // The malformed values go back to numbers before the instances are let go.
    for (size_t i = 0; i < made.size(); ++i)
        for (const Variable& v : instances[i])
            if (v.kindWord != -1) const_cast<RValue*>(Get(made[i], v.name))->kind = VALUE_REAL;
}

TEST_F(RollbackWriterTest, KindsWithoutAnEncodingRaiseAfterTheirKindWord) {
    struct Case {
        int32_t kind;
        const char* message;
    };
    const Case cases[] = {
        {VALUE_VEC3, "Can't serialize RValue with kind=4 (vec3)."},
        {VALUE_VEC4, "Can't serialize RValue with kind=8 (vec4)."},
        {VALUE_VEC44, "Can't serialize RValue with kind=9 (vec44)."},
        {VALUE_ITERATOR, "Can't serialize RValue with kind=14 (iterator)."},
        {16, "Can't serialize RValue with kind=16 (unknown)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        IBuffer* buffer = NewBuffer();
        RollbackStateWriter writer;
        const RValue value = OfKind(c.kind);
        EXPECT_EQ(CaptureScriptError([&] { writer.WriteValue(buffer, nullptr, &value); }),
                  std::optional<std::string>(c.message));
        EXPECT_EQ(Used(buffer), Bytes().U32(uint32_t(c.kind)).Get());
    }
    // Inside a variable block writing goes on, and the entry is counted.
    QxObjectBase* holder = Struct();
    Set(holder, "rbw_vector", OfKind(VALUE_VEC3));
    Set(holder, "rbw_after", Real(1));
    IBuffer* buffer = NewBuffer();
    RollbackStateWriter writer;
    const RValue value = ObjectOf(holder);
    {
        ScopedSuppressErrors suppressed;
        EXPECT_FALSE(writer.WriteValue(buffer, nullptr, &value));
        EXPECT_TRUE(suppressed.Raised());
    }
    std::vector<uint8_t> bytes = Used(buffer);
    const size_t countAt = 4 + 4 + 4 + 1 + 4;
    ASSERT_GE(bytes.size(), countAt + 4);
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + countAt, 4);
    EXPECT_EQ(count, 2);
}

TEST_F(RollbackWriterTest, AStructHeldTwiceIsWrittenOnceThenByItsId) {
    QxObjectBase* shared = Struct();
    Set(shared, "rbw_hp", Real(3));
    QxObjectBase* holder = Struct();
    Set(holder, "rbw_first", ObjectOf(shared));
    Set(holder, "rbw_second", ObjectOf(shared));
    std::vector<std::pair<int32_t, Bytes>> entries;
    entries.push_back({Id("rbw_first"), Bytes().Str("rbw_first")});
    entries.push_back({Id("rbw_second"), Bytes().Str("rbw_second")});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Bytes expected;
    expected.U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_PLAIN).U8(REFERENCE_FIRST).S32(0).S32(2);
    expected.Append(entries[0].second.Get())
        .U32(VALUE_OBJECT)
        .S32(0)
        .S32(OBJECT_KIND_PLAIN)
        .U8(REFERENCE_FIRST)
        .S32(1)
        .S32(1)
        .Str("rbw_hp")
        .U32(VALUE_REAL)
        .F64(3);
    expected.Append(entries[1].second.Get())
        .U32(VALUE_OBJECT)
        .S32(0)
        .S32(OBJECT_KIND_PLAIN)
        .U8(REFERENCE_BACK)
        .S32(1);
    EXPECT_EQ(LoneBytes(ObjectOf(holder)), expected.Get());
}

TEST_F(RollbackWriterTest, AStructHoldingItselfEndsInABackReference) {
    QxObjectBase* loop = Struct();
    Set(loop, "rbw_me", ObjectOf(loop));
    const Bytes expected = Bytes()
                               .U32(VALUE_OBJECT)
                               .S32(0)
                               .S32(OBJECT_KIND_PLAIN)
                               .U8(REFERENCE_FIRST)
                               .S32(0)
                               .S32(1)
                               .Str("rbw_me")
                               .U32(VALUE_OBJECT)
                               .S32(0)
                               .S32(OBJECT_KIND_PLAIN)
                               .U8(REFERENCE_BACK)
                               .S32(0);
    EXPECT_EQ(LoneBytes(ObjectOf(loop)), expected.Get());
}

TEST_F(RollbackWriterTest, ArraysAreNumberedByTheirHolderAndSharedRecordsWrittenOnce) {
    RValue inner = ArrayOf({Real(1)});
    RValue outer = ArrayOf({inner, inner});
    const Bytes expected = Bytes()
                               .U32(VALUE_ARRAY)
                               .U8(REFERENCE_FIRST)
                               .S32(0)
                               .S32(2)
                               .U32(VALUE_ARRAY)
                               .U8(REFERENCE_FIRST)
                               .S32(1)
                               .S32(1)
                               .U32(VALUE_REAL)
                               .F64(1)
                               .U32(VALUE_ARRAY)
                               .U8(REFERENCE_BACK)
                               .S32(1);
    EXPECT_EQ(LoneBytes(outer), expected.Get());
}

TEST_F(RollbackWriterTest, InstancesInValuesAreNamedByIdOrByTheirListPosition) {
    CInstance* first = m_world.AddInstance(m_object, 100010);
    CInstance* second = m_world.AddInstance(m_other, 100011);
    CInstance* outside = m_world.AddInstance(m_other, 100012);
    CInstance* captured[] = {first, second};
    RollbackStateWriter writer(captured, 2);
    struct Case {
        const char* what;
        QxObjectBase* self;
        RValue value;
        Bytes bytes;
    };
    const Case cases[] = {
        {"the record's own instance", first, ObjectOf(first),
         Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_INSTANCE).S32(-1).S32(4)},
        {"another instance", first, ObjectOf(second),
         Bytes().U32(VALUE_OBJECT).S32(0).S32(OBJECT_KIND_INSTANCE).S32(100011).S32(5)},
        {"a reference to a captured instance", first, Ref(REFTYPE_INSTANCE, 100011),
         Bytes().U32(VALUE_REF).S32(1)},
        {"a reference to an uncaptured one", first, Ref(REFTYPE_INSTANCE, 100012),
         Bytes().U32(VALUE_UNDEFINED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IBuffer* buffer = NewBuffer();
        EXPECT_TRUE(writer.WriteValue(buffer, c.self, &c.value));
        EXPECT_EQ(Used(buffer), c.bytes.Get());
    }
    IBuffer* list = NewBuffer();
    RollbackStateWriter::WriteInstanceIdList(list, captured, 2);
    EXPECT_EQ(Used(list), Bytes().S32(2).S32(100010).S32(100011).Get());
    (void)outside;
}

TEST_F(RollbackWriterTest, AMethodWritesItsFunctionIndexAndItsSelfWhenSet) {
    QxObjectBase* holder = Struct();
    RValue builtin = Method(m_builtin, holder);
    RValue script = Method(ROLLBACK_SCRIPT_FUNCTION_BASE + m_script, nullptr);
    RValue unsetSelf = Method(m_builtin, holder);
    static_cast<CScriptRef*>(unsetSelf.pObj)->m_boundSelf.kind = VALUE_UNSET;
    struct Case {
        const char* what;
        RValue value;
        Bytes body;
        bool builtinLength; // a builtin's function object has its own "length" member
    };
    const Case cases[] = {
        {"builtin bound to a struct", builtin,
         Bytes()
             .S32(m_builtin)
             .S32(1)
             .U32(VALUE_OBJECT)
             .S32(0)
             .S32(OBJECT_KIND_PLAIN)
             .U8(REFERENCE_FIRST)
             .S32(1)
             .S32(0),
         true},
        {"script, unbound", script,
         Bytes().S32(ROLLBACK_SCRIPT_FUNCTION_BASE + m_script).S32(1).U32(VALUE_UNDEFINED), false},
        {"no saved self", unsetSelf, Bytes().S32(m_builtin).S32(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes expected;
        expected.U32(VALUE_OBJECT)
            .S32(0)
            .S32(OBJECT_KIND_METHOD)
            .U8(REFERENCE_FIRST)
            .S32(0)
            .Append(c.body.Get());
        if (c.builtinLength)
            expected.S32(1).Str("length").U32(VALUE_REAL).F64(0);
        else
            expected.S32(0);
        EXPECT_EQ(LoneBytes(c.value), expected.Get());
    }
}

TEST_F(RollbackWriterTest, ACurveWritesItsNameChannelsAndPointsOfSixFloats) {
    CAnimCurve* curve = AnimCurve_Create();
    curve->m_pName = QxStrDup("curve_jump");
    curve->m_createdInIDE = true;
    auto* channel = new CAnimCurveChannel();
    channel->m_pName = QxStrDup("y");
    channel->SetType(ANIMCURVE_CATMULL_ROM);
    channel->SetIterations(8);
    auto* point = new CCurvePoint();
    point->m_posx = 0.5f;
    point->m_value = 2.0f;
    point->m_inHandleX = -0.1f;
    point->m_inHandleY = 0.2f;
    point->m_outHandleX = 0.3f;
    point->m_outHandleY = -0.4f;
    channel->SetPoints(&point, 1);
    curve->SetChannels(&channel, 1);
    const Bytes expected = Bytes()
                               .U32(VALUE_OBJECT)
                               .S32(0)
                               .S32(OBJECT_KIND_ANIMCURVE)
                               .U8(REFERENCE_FIRST)
                               .S32(0)
                               .Str("curve_jump")
                               .S32(1)
                               .S32(1)
                               .Str("y")
                               .S32(ANIMCURVE_CATMULL_ROM)
                               .S32(8)
                               .S32(1)
                               .F32(0.5f)
                               .F32(2.0f)
                               .F32(-0.1f)
                               .F32(0.2f)
                               .F32(0.3f)
                               .F32(-0.4f)
                               .S32(0);
    EXPECT_EQ(LoneBytes(ObjectOf(curve)), expected.Get());
}

} // namespace rollback_state_writer_test
