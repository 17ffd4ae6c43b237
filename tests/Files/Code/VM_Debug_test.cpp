// The debugger's byte layouts of values, variable blocks, instances, the global state, the call stack
// and the game state, compared byte for byte with what they should be.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/DebugLink_GameState.h"
#include "Files/Debug/DebugLink_Sections.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "support/ErrorStateFixture.h"
#include "support/MemoryBuffer.h"
#include "support/VMPrograms.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"
#include "tests/Files/Code/DebugBytes.h"

namespace vm_debug_test {

using namespace vmprog;

namespace {

std::vector<uint8_t> Written(const std::function<void(IBuffer*)>& write) {
    // The buffer starts with 16 bytes and grows, and an alignment of 1 keeps padding out of the
    // layouts compared below.
    TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
    write(&buffer);
    return buffer.Bytes();
}

// The kind word written for an unset value. It also follows 0xFFFFFFFF where a reference to self
// or other is null.
constexpr uint32_t kUnset = 0xFFFFFF;

class VMDebugTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // With a limit of 0 no variable id counts as known, so the writers send names. Tests that
        // want bare ids raise it themselves.
        g_VMDebugKnownIdLimit = 0;
        // Tests point these globals at objects on their own stack, so the old values have to come
        // back before the next test runs.
        m_savedGlobal = g_GlobalObject;
        m_savedRoom = CurrentRoom;
        // Captured output and a pending message live outside the fixture. Without the reset, text
        // from an earlier test would turn up in the next game state.
        Debug_ResetSections();
    }
    void TearDown() override {
        g_VMDebugKnownIdLimit = 0;
        g_GlobalObject = m_savedGlobal;
        CurrentRoom = m_savedRoom;
        Debug_ResetSections();
        ErrorStateFixture::TearDown();
    }
    QxObjectBase* m_savedGlobal = nullptr;
    CRoom* m_savedRoom = nullptr;
};

} // namespace

TEST_F(VMDebugTest, ValueEncodingByKind) {
    TestObject plain;
    TestObject method(OBJECT_KIND_METHOD);
    TestArray array;
    RValue text, noText;
    QxCreateString(&text, "hi");
    // A string record without text still sends a text, "<null>". Its length of 7 counts the
    // terminator, as the 3 of "hi" does.
    QxCreateString(&noText, nullptr);
    RValue real = OfKind(VALUE_REAL);
    real.val = 1.5;
    RValue boolean = OfKind(VALUE_BOOL);
    boolean.val = 1.0;
    RValue int32 = OfKind(VALUE_INT32);
    int32.v32 = -4;
    // The top bit is set besides the kind. The writer has to choose the payload by the kind below
    // that bit, a double here, and yet send the whole word 0x80000000.
    RValue marked = OfKind(int32_t(0x80000000u) | VALUE_REAL);
    marked.val = 2.0;
    int x = 0;

    // Three rules stand out in the table. An int32 is widened to a double, while int64 and ref
    // keep their 64 bits. An object sends its address and then its object kind as a double, 3.0
    // for a method and 0.0 for null. Kinds without a payload, such as undefined, send the kind
    // word alone.
    struct Case {
        const char* what;
        RValue value;
        DebugBytes expected;
    } cases[] = {
        {"real", real, DebugBytes().U32(0).F64(1.5)},
        {"bool", boolean, DebugBytes().U32(13).F64(1.0)},
        {"string", text, DebugBytes().U32(1).U32(3).Str("hi")},
        {"string without text", noText, DebugBytes().U32(1).U32(7).Str("<null>")},
        {"array", array.Value(), DebugBytes().U32(2).Ptr(array.Get())},
        {"ptr", OfKind(VALUE_PTR, int64_t(reinterpret_cast<uintptr_t>(&x))), DebugBytes().U32(3).Ptr(&x)},
        {"int64", OfKind(VALUE_INT64, -2), DebugBytes().U32(10).U64(0xFFFFFFFFFFFFFFFEull)},
        {"ref", OfKind(VALUE_REF, 0x0200000100000003ll), DebugBytes().U32(15).U64(0x0200000100000003ull)},
        {"object", plain.Value(), DebugBytes().U32(6).Ptr(plain.Get()).F64(0.0)},
        {"method object", method.Value(), DebugBytes().U32(6).Ptr(method.Get()).F64(3.0)},
        {"null object", OfKind(VALUE_OBJECT), DebugBytes().U32(6).U64(0).F64(0.0)},
        {"int32", int32, DebugBytes().U32(7).F64(-4.0)},
        {"undefined", OfKind(VALUE_UNDEFINED), DebugBytes().U32(5)},
        {"vec3", OfKind(VALUE_VEC3), DebugBytes().U32(4)},
        {"null", OfKind(VALUE_NULL), DebugBytes().U32(12)},
        {"iterator", OfKind(VALUE_ITERATOR), DebugBytes().U32(14)},
        {"kind 16", OfKind(16), DebugBytes().U32(16)},
        {"unset", OfKind(VALUE_UNSET), DebugBytes().U32(kUnset)},
        {"the whole kind word", marked, DebugBytes().U32(0x80000000u).F64(2.0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteValue(&c.value, b); }), c.expected.Get()) << c.what;
    RValue_Destroy(&text);
    RValue_Destroy(&noText);
}

TEST_F(VMDebugTest, InstanceReferences) {
    CInstance* instance = new CInstance(0, 0, 100123, 4, false);
    TestObject plain;
    // An instance is sent as its id alone. Anything else starts with 0xFFFFFFFF and continues as
    // an encoded value, so the reader can tell from the first word which form follows.
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteInstanceRef(instance, b); }),
              DebugBytes().U32(100123).Get());
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteInstanceRef(plain.Get(), b); }),
              DebugBytes().U32(0xFFFFFFFFu).U32(6).Ptr(plain.Get()).F64(0.0).Get());
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteInstanceRef(nullptr, b); }),
              DebugBytes().U32(0xFFFFFFFFu).U32(kUnset).Get());
    delete instance;
}

// A count written afterwards lands on its placeholder even when the buffer pads typed writes.
TEST_F(VMDebugTest, CountsArePatchedInPlace) {
    // With an alignment of 8 the four-byte writes land at 0, 8, 16 and 24, which makes 28 bytes.
    // The placeholder is therefore at 8, not right behind the first word at 4.
    TestMemoryBuffer buffer(16, BUFFER_GROW, 8);
    VMDebug_WriteU32(&buffer, 0xAAAAAAAAu);
    VMDebugCount count(&buffer);
    VMDebug_WriteU32(&buffer, 0xBBBBBBBBu);
    // Patching must go back to the placeholder's own offset and then return to the end. Otherwise
    // the next write would overwrite 0xBBBBBBBB.
    count.Patch(9);
    VMDebug_WriteU32(&buffer, 0xCCCCCCCCu);
    const std::vector<uint8_t> bytes = buffer.Bytes();
    ASSERT_EQ(bytes.size(), 28u);
    uint32_t at8, at16, at24;
    memcpy(&at8, &bytes[8], 4);
    memcpy(&at16, &bytes[16], 4);
    memcpy(&at24, &bytes[24], 4);
    EXPECT_EQ(at8, 9u);
    EXPECT_EQ(at16, 0xBBBBBBBBu);
    EXPECT_EQ(at24, 0xCCCCCCCCu) << "writing goes on at the end";
}

namespace {

// Called by the writer to get the property's value, so the expected 42.0 can only have come
// through this call and not from a stored slot.
RValue& AnswerGetter(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_SetReal(&result, 42.0);
    return result;
}

} // namespace

// Own variables first, then each prototype's; method objects and the instances' shared prototype give
// nothing; property objects report their getter's value; unset slots are skipped.
TEST_F(VMDebugTest, StructVariablesWalkThePrototypeChain) {
    TestObject object, method, proto, withProperty, instanceProto;
    // Both objects are made like the plain ones, without a kind of their own, so it is the class
    // name that makes the walk pass over their members.
    method.Get()->m_pClassName = "[[Method]]";
    instanceProto.Get()->m_pClassName = "[[Instance]]";
    // The chain is object, method, proto, withProperty, instanceProto. A skipped object does not
    // end the walk: proto is reached only through the method object.
    object.Get()->m_pPrototype = method.Get();
    method.Get()->m_pPrototype = proto.Get();
    proto.Get()->m_pPrototype = withProperty.Get();
    withProperty.Get()->m_pPrototype = instanceProto.Get();

    object.Get()->AddReal("dbg_own", 1.0, 7);
    // The slot exists but holds no value, so it must be left out of the count as well as out of
    // the entries.
    object.Get()->GetOrCreateSlotByName("dbg_unset")->kind = VALUE_UNSET;
    method.Get()->AddReal("dbg_in_method", 2.0, 7);
    proto.Get()->AddString("dbg_inherited", "three", 7);
    withProperty.Get()->AddProperty("dbg_property", false, AnswerGetter, nullptr, 7);
    instanceProto.Get()->AddReal("dbg_instance", 4.0, 7);

    DebugBytes expected;
    // Six members were added along the chain and three are written: the unset one, the method
    // object's and the instance prototype's are missing. No entry says which object it came from.
    expected.U32(3)
        .Text("dbg_own")
        .U32(0)
        .F64(1.0)
        .Text("dbg_inherited")
        .U32(1)
        .Text("three")
        .Text("dbg_property")
        .U32(0)
        .F64(42.0);
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteObjectVariables(b, object.Get(), true); }),
              expected.Get());
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteObjectVariables(b, object.Get(), false); }),
              DebugBytes().U32(0).Get());

    // An undefined member is written as it is stored.
    TestObject lone;
    // Undefined is a value and is listed with its kind word 5. Only unset, which stands for no
    // value, is skipped.
    const RValue undefinedValue = OfKind(VALUE_UNDEFINED);
    lone.Get()->AddRValue("dbg_undefined", &undefinedValue, 7);
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteObjectVariables(b, lone.Get(), true); }),
              DebugBytes().U32(1).Text("dbg_undefined").U32(5).Get());

    // A chain that loops ends all the same.
    proto.Get()->m_pPrototype = object.Get();
    EXPECT_FALSE(Written([&](IBuffer* b) { VMDebug_WriteObjectVariables(b, object.Get(), true); }).empty());
    proto.Get()->m_pPrototype = nullptr;
}

// Before the debugger has the game data every id goes with its name; afterwards known ids go alone.
TEST_F(VMDebugTest, VariableNamesDependOnWhatTheDebuggerKnows) {
    CInstance* instance = new CInstance(0, 0, 100001, 0, false);
    const int32_t id = Code_Variable_FindOrAdd("dbg_hp");
    instance->SetRealById(id, 5.0, 7);
    // The variable is set first so that its slot exists, and then the slot is marked unset. It
    // must not show up in the counts of 1 below.
    instance->SetRealById(Code_Variable_FindOrAdd("dbg_never_set"), 0.0, 7);
    instance->FindVariable("dbg_never_set")->kind = VALUE_UNSET;

    // An id of -1 says that a name follows.
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteInstanceVariables(b, instance, true); }),
              DebugBytes().U32(1).S32(-1).Text("dbg_hp").U32(0).F64(5.0).Get());
    // The limit is exclusive: ids below it are known. One above this id is the smallest limit that
    // lets it go without its name.
    g_VMDebugKnownIdLimit = id + 1;
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteInstanceVariables(b, instance, true); }),
              DebugBytes().U32(1).S32(id).U32(0).F64(5.0).Get());
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteInstanceVariables(b, instance, false); }),
              DebugBytes().U32(0).Get());
    delete instance;
}

TEST_F(VMDebugTest, LocalsListEverySlotWithItsIndex) {
    QxObjectBase* locals = Code_CreateLocals(2);
    RValue_SetReal(&locals->m_pSlots[0], 8.0);
    // Slot 1 was never given a value and is still listed, with its index and the unset kind.
    // Object variables leave such slots out, but here the count is the number of slots.
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteLocals(b, locals, true); }),
              DebugBytes().U32(2).S32(0).U32(0).F64(8.0).S32(1).U32(kUnset).Get());
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteLocals(b, locals, false); }), DebugBytes().U32(0).Get());
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteLocals(b, nullptr, true); }), DebugBytes().U32(0).Get());
    Code_FreeLocals(locals);
}

TEST_F(VMDebugTest, GlobalsSkipUnsetNullAndMethodValuesAndBuiltinIds) {
    TestObject global, method(OBJECT_KIND_METHOD), container(OBJECT_KIND_CONTAINER);
    g_GlobalObject = global.Get();
    const int32_t id = Code_Variable_FindOrAdd("dbg_global_score");
    global.Get()->SetRealById(id, 12.0, 7);
    global.Get()->SetRealById(Code_Variable_FindOrAdd("dbg_global_unset"), 0, 7);
    global.Get()->FindVariable("dbg_global_unset")->kind = VALUE_UNSET;
    global.Get()->SetObjectById(Code_Variable_FindOrAdd("dbg_global_method"), method.Get(), 7);
    // An object of the container kind is left out like the method, although the method is the one
    // the test is named for: the expected count is 1.
    global.Get()->SetObjectById(Code_Variable_FindOrAdd("dbg_global_container"), container.Get(), 7);
    global.Get()->SetObjectById(Code_Variable_FindOrAdd("dbg_global_null"), nullptr, 7);
    // Such a low id belongs to the builtin variables. The ids given to names start at 100000,
    // which is why the known form below can subtract that number.
    global.Get()->SetRealById(5, 1.0, 7); // a builtin id

    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGlobalVariables(b, true); }),
              DebugBytes().U32(1).S32(-1).Text("dbg_global_score").U32(0).F64(12.0).Get());
    // A known global goes out with 100000 taken off its id, so 100007 would be sent as 7. Instance
    // variables keep their id whole.
    g_VMDebugKnownIdLimit = id + 1;
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGlobalVariables(b, true); }),
              DebugBytes().U32(1).S32(id - 100000).U32(0).F64(12.0).Get());
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGlobalVariables(b, false); }),
              DebugBytes().U32(0).Get());
    g_GlobalObject = nullptr;
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGlobalVariables(b, true); }), DebugBytes().U32(0).Get());
}

TEST_F(VMDebugTest, InstanceListAndPoolSizes) {
    CRoom room;
    CInstance* a = new CInstance(0, 0, 100010, 3, false);
    CInstance* b = new CInstance(0, 0, 100011, 5, false);
    room.AddInstance(a);
    room.AddInstance(b);
    CurrentRoom = &room;
    // Each entry is the instance's id and then its object index.
    EXPECT_EQ(Written([&](IBuffer* buf) { VMDebug_WriteInstanceList(buf, true); }),
              DebugBytes().U32(2).U32(100010).U32(3).U32(100011).U32(5).Get());
    EXPECT_EQ(Written([&](IBuffer* buf) { VMDebug_WriteInstanceList(buf, false); }),
              DebugBytes().U32(0).Get());
    CurrentRoom = nullptr;
    EXPECT_EQ(Written([&](IBuffer* buf) { VMDebug_WriteInstanceList(buf, true); }),
              DebugBytes().U32(0).Get());
    // The instances are taken out before they are deleted, so the room never lists a deleted one.
    room.RemoveInstance(a, false, false, true);
    room.RemoveInstance(b, false, false, true);
    delete a;
    delete b;

    // Containers of each kind in different numbers, so that the order of the six counts shows.
    std::vector<int32_t> lists, stacks, maps, queues, priorities, grids;
    for (int i = 0; i < 1; ++i) lists.push_back(DsList_Create());
    for (int i = 0; i < 2; ++i) stacks.push_back(DsStack_Create());
    for (int i = 0; i < 3; ++i) maps.push_back(DsMap_CreateFromPairs(0));
    for (int i = 0; i < 4; ++i) queues.push_back(DsQueue_Create());
    for (int i = 0; i < 5; ++i) priorities.push_back(DsPriority_Create());
    for (int i = 0; i < 6; ++i) {
        RValue handle;
        grids.push_back(DsGrid_Create(&handle, 1, 1));
    }
    // The sizes are read after the containers are created and before they are destroyed, as the
    // writer sees them. Tests run earlier may have enlarged the pools, so below only a lower bound
    // is checked for each.
    int32_t used[6];
    DsList_GetPool(&used[0]);
    DsStack_GetPool(&used[1]);
    DsMap_GetPool(&used[2]);
    DsQueue_GetPool(&used[3]);
    DsPriority_GetPool(&used[4]);
    DsGrid_GetPool(&used[5]);
    DebugBytes expected;
    for (int32_t n : used) expected.U32(uint32_t(n));
    EXPECT_EQ(Written([&](IBuffer* buf) { VMDebug_WriteDsPoolSizes(buf); }), expected.Get());
    for (int32_t i = 0; i < 6; ++i) EXPECT_GE(used[i], i + 1);
    for (int32_t i : lists) DsList_Destroy(i);
    for (int32_t i : stacks) DsStack_Destroy(i);
    for (int32_t i : maps) DsMap_Destroy(i);
    for (int32_t i : queues) DsQueue_Destroy(i);
    for (int32_t i : priorities) DsPriority_Destroy(i);
    for (int32_t i : grids) DsGrid_Destroy(i);
}

namespace {

// Builtin rows for the instance record: a few fields report numbers, one reports a text, one
// raises an error; every other field is absent and takes its default.
bool GetX(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, 12.5);
    return true;
}
// The index counts from 0, so the twelve alarms report 10, 20 and so on up to 120. An alarm read
// twice or out of order would show.
bool GetAlarm(CInstance*, int32_t index, RValue* out) {
    RValue_SetReal(out, (index + 1) * 10.0);
    return true;
}
bool GetImageNumber(CInstance*, int32_t, RValue* out) {
    // A fraction on purpose: the record holds a whole number here, and 3.7 must arrive as 3, cut
    // off and not rounded.
    RValue_SetReal(out, 3.7);
    return true;
}
bool GetMaskIndex(CInstance*, int32_t, RValue* out) {
    // A negative number of another kind than the reals above: the record must convert it and keep
    // its sign.
    RValue_SetInt32(out, -2);
    return true;
}
bool GetLayer(CInstance*, int32_t, RValue* out) {
    QxCreateString(out, "Instances");
    return true;
}
bool GetDepthRaising(CInstance*, int32_t, RValue* out) {
    // Both ways of failing at once: an error is raised and false is returned. The record must take
    // the field's default and carry on with the fields after it.
    QxError("depth :: cannot be read");
    RValue_SetReal(out, 0.0);
    return false;
}

// The first 79 fields take four bytes each, whether they are integers or floats, so field n starts
// at byte (n - 1) * 4. The layer and the sequence after them are encoded values and vary in
// length.
DebugBytes ExpectedRecord(uint32_t id, uint32_t objectIndex) {
    DebugBytes b;
    b.U32(id).U32(objectIndex);
    b.F32(12.5).F32(0);                                           // x, y
    for (int i = 0; i < 9; ++i) b.F32(0);                         // direction .. yprevious
    // The 3 at the end is the 3.7 of GetImageNumber. The other fields of this row have no getter
    // and show their defaults.
    b.U32(0xFFFFFFFFu).F32(1).F32(0).U32(0xFFFFFF).F32(0).U32(3); // sprite_index .. image_number
    b.F32(1).F32(1).F32(1);                                       // image_speed, scales
    for (int i = 0; i < 12; ++i) b.U32(uint32_t((i + 1) * 10));   // alarms
    b.U32(0xFFFFFFFFu).F32(0).F32(0).U32(0).F32(1).F32(0).F32(0); // path fields
    b.F32(0).F32(0).U32(0).F32(0).U32(1).S32(-2).U32(0);          // xstart .. solid (depth raised)
    for (int i = 0; i < 8; ++i) b.F32(0);                         // bbox and sprite sizes
    for (int i = 0; i < 18; ++i) b.U32(0);                        // no physics body
    b.U32(0xFFFFFFFFu).U32(0).F32(-1).F32(-1).U32(0);             // timeline
    b.U32(1).Text("Instances");                                   // layer
    b.U32(kUnset);                                                // sequence_instance: no row
    return b;
}

class InstanceRecordTest : public VMDebugTest {
protected:
    void SetUp() override {
        VMDebugTest::SetUp();
        // Emptying the table first leaves just the six rows added here, so the remaining fields
        // have no getter and must take their defaults.
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_Add("x", GetX, nullptr, false);
        Variable_BuiltIn_Add("alarm", GetAlarm, nullptr, false);
        Variable_BuiltIn_Add("image_number", GetImageNumber, nullptr, false);
        Variable_BuiltIn_Add("mask_index", GetMaskIndex, nullptr, false);
        Variable_BuiltIn_Add("layer", GetLayer, nullptr, false);
        Variable_BuiltIn_Add("depth", GetDepthRaising, nullptr, false);
        LoadedGame(true);
    }
    void TearDown() override {
        // The table is shared with other tests, which must not find these getters in it.
        Variable_BuiltIn_Clear();
        VMDebugTest::TearDown();
    }
};

} // namespace

TEST_F(InstanceRecordTest, FieldsInOrderWithDefaultsAndTheVariableBlock) {
    CInstance* instance = new CInstance(0, 0, 100042, 7, false);
    instance->SetRealById(Code_Variable_FindOrAdd("dbg_lives"), 3.0, 7);
    DebugBytes expected = ExpectedRecord(100042, 7);
    // The instance's own variables follow the fixed record: a count, then -1 and the name, since
    // no id is known yet.
    expected.U32(1).S32(-1).Text("dbg_lives").U32(0).F64(3.0);
    // The raising getter only sets the error flag: nothing unwinds while the record is written.
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteInstance(b, instance); }), expected.Get());
    EXPECT_TRUE(g_ErrorRaised);
    // Suppression is switched on only while the record is written. If it stayed on, later errors
    // in the running code would no longer unwind.
    EXPECT_FALSE(g_ErrorsSuppressed) << "restored afterwards";
    delete instance;
}

namespace {

// The tail of every game state: globals block, output text, pool sizes, instance list, draw state,
// texture list, pending message, for flags 0.
DebugBytes ExpectedTail(const std::string& output = "", const std::string& pending = "") {
    // The first zero is the empty globals block. The pool sizes are read when this is called, so
    // build the expectation while the same containers exist as when the state is written.
    DebugBytes b;
    b.U32(0).Text(output);
    int32_t used[6];
    DsList_GetPool(&used[0]);
    DsStack_GetPool(&used[1]);
    DsMap_GetPool(&used[2]);
    DsQueue_GetPool(&used[3]);
    DsPriority_GetPool(&used[4]);
    DsGrid_GetPool(&used[5]);
    for (int32_t n : used) b.U32(uint32_t(n));
    // An empty instance list, then the closing zero of the draw state, then the message. With
    // flags 0 the texture list takes no bytes at all, not even a count.
    b.U32(0).U32(0).Text(pending);
    return b;
}

} // namespace

TEST_F(VMDebugTest, GameStateWithoutRunningBytecode) {
    CurrentRoom = nullptr;
    Debug_CaptureConsoleText("hello ");
    Debug_CaptureConsoleText("debugger");
    Debug_SetPendingMessage("stopped");
    DebugBytes expected;
    // With no bytecode running, the eight bytes of the code address are all ones, and the program
    // counter, self, other and locals are left out: the common tail follows at once.
    expected.U64(0xFFFFFFFFFFFFFFFFull).Append(ExpectedTail("hello debugger", "stopped"));
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGameState(b, 0); }), expected.Get());
    // Both texts are sent once.
    DebugBytes again;
    again.U64(0xFFFFFFFFFFFFFFFFull).Append(ExpectedTail());
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGameState(b, 0); }), again.Get());
    // The texture list appears only when asked for (both counts 0: the runner keeps none).
    const std::vector<uint8_t> withTextures =
        Written([&](IBuffer* b) { VMDebug_WriteGameState(b, VMDEBUG_TEXTURES); });
    // The two counts of four bytes are the 8 bytes added.
    EXPECT_EQ(withTextures.size(), again.Get().size() + 8);
}

TEST(DebugOutputText, TextThatWouldOverflowIsDroppedWhole) {
    Debug_ResetSections();
    // Two characters of room are left. "xyz" needs three and is dropped without leaving "xy"
    // behind, so the shorter "yz" still fits. The terminator is not counted against the capacity.
    const std::string big(kDebugOutputCapacity - 2, 'a');
    Debug_CaptureConsoleText(big.c_str());
    Debug_CaptureConsoleText("xyz"); // would pass the capacity: dropped
    Debug_CaptureConsoleText("yz");  // fits exactly
    TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
    Debug_WriteOutputText(&buffer);
    EXPECT_EQ(buffer.Bytes(), DebugBytes().Text(big + "yz").Get());
    Debug_ResetSections();
}

namespace {

// Dumps what the debugger would be sent while a builtin runs inside bytecode.
std::vector<uint8_t> g_dump;
// A builtin gets nothing but its arguments, so the test hands over the flags through this global.
// Set it before Run.
uint32_t g_dumpFlags = 0;
void DumpCallStack(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The dump has to be taken here, inside the call: the stack being described is that of the
    // execution in progress, and it is gone once Run returns.
    g_dump = Written([](IBuffer* b) { VMDebug_WriteCallStack(b, g_CurrentVMExec, true); });
    RValue_SetReal(&result, 0.0);
}
void DumpGameState(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_dump = Written([](IBuffer* b) { VMDebug_WriteGameState(b, g_dumpFlags); });
    RValue_SetReal(&result, 0.0);
}

class VMDebugRunTest : public VMDebugTest {
protected:
    void SetUp() override {
        VMDebugTest::SetUp();
        // Scripts are registered globally. Freeing them before and after each test keeps one
        // test's scripts out of the next.
        Script_Free();
        g_dump.clear();
    }
    void TearDown() override {
        Script_Free();
        // The codes live until here because the tests compare addresses in the dump with m_pCode
        // after the run has ended.
        for (CCode* c : m_codes) delete c;
        VMDebugTest::TearDown();
    }
    // Takes ownership of the code, so each code may be passed only once: TearDown would delete it
    // twice. Self is passed as other too, which is why both references in the dumps are the same.
    RValue Run(CCode* code, CInstance* self = nullptr) {
        m_codes.push_back(code);
        RValue result;
        RValue_SetUndefined(&result);
        VM::Exec(code, self, self, &result, nullptr, 0, nullptr);
        return result;
    }
    std::vector<CCode*> m_codes;
};

} // namespace

// A script called with one argument calls the dumping builtin: the current arguments are the
// script's, and the one saved frame is the caller's call site.
TEST_F(VMDebugRunTest, TheCallStackHoldsTheCurrentArgumentsAndTheSavedFrames) {
    const int32_t dump = Builtin("test_dump_callstack", DumpCallStack);
    const int32_t s = AddScript("dbg_callee", MakeCode({CallI(0), uint32_t(dump), kRetV}, 1));
    // The call takes the words at bytes 8 and 12, so the caller goes on at 16, the position
    // expected in its saved frame. Functions numbered from 100000 are scripts; lower numbers, such
    // as `dump`, are builtins.
    CCode* top = MakeCode({PushE(7), kConvIV, CallI(1), uint32_t(100000 + s), kRetV});
    Run(top);
    DebugBytes expected;
    expected.U32(1).U32(0).F64(7.0);           // the current arguments
    expected.U32(1);                           // one frame
    expected.Ptr(top->m_pVM->m_pCode).U32(16); // the caller's code, after its call
    expected.U32(0xFFFFFFFFu).U32(kUnset);     // self
    expected.U32(0xFFFFFFFFu).U32(kUnset);     // other
    expected.U32(0).U32(0);                    // no arguments, no locals
    EXPECT_EQ(g_dump, expected.Get());

    // Without an execution the block is the single word 0xFFFFFFFF, which the reader can tell from
    // an argument count of 0.
    EXPECT_EQ(Written([](IBuffer* b) { VMDebug_WriteCallStack(b, nullptr, false); }),
              DebugBytes().U32(0xFFFFFFFFu).Get());
}

// Inside running bytecode the game state starts with the execution: code, program counter, self and
// other, locals, self's record when asked, the call stack when asked.
TEST_F(VMDebugRunTest, GameStateOfTheRunningExecution) {
    Variable_BuiltIn_Clear();
    const int32_t dump = Builtin("test_dump_gamestate", DumpGameState);
    CInstance* self = new CInstance(0, 0, 100077, 2, false);
    CCode* code = MakeCode({CallI(0), uint32_t(dump), kRetV});
    g_dumpFlags = 0;
    Run(code, self);
    DebugBytes expected;
    // The code address takes bytes 0 to 7, the program counter is at 8, self at 12, other at 16
    // and the number of locals at 20. The word at 24 says whether self's record follows, and
    // 0xFFFFFFFF stands for the call stack that was not asked for.
    expected.Ptr(code->m_pVM->m_pCode).U32(8).U32(100077).U32(100077).U32(0).U32(0).U32(0xFFFFFFFFu);
    expected.Append(ExpectedTail());
    EXPECT_EQ(g_dump, expected.Get());

    // Asking for self's record and the call stack adds both.
    g_dumpFlags = VMDEBUG_SELF_INSTANCE | VMDEBUG_CALL_STACK;
    // A new code with the same words, because Run already owns the first one.
    Run(MakeCode({CallI(0), uint32_t(dump), kRetV}), self);
    std::vector<uint8_t> without = expected.Get();
    EXPECT_GT(g_dump.size(), without.size() + 8);
    uint32_t hasRecord;
    // The flag keeps its place at byte 24, as the fields before it have the same sizes in both
    // dumps.
    memcpy(&hasRecord, &g_dump[24], 4);
    EXPECT_EQ(hasRecord, 1u);
    delete self;
}

namespace {

// Runs another code unit as a nested execution, the way builtins that call back into scripts do.
CCode* g_nestedCode = nullptr;
void RunNested(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // A second VM::Exec starts while the first is still inside this builtin, so two executions are
    // stacked. Self and other are null here.
    VM::Exec(g_nestedCode, nullptr, nullptr, &result, nullptr, 0, nullptr);
}

// The u32 at a byte offset of the dump.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    // A dump that is too short reads as 0, so a check against another number fails instead of
    // reading past the end.
    if (at + 4 <= bytes.size()) memcpy(&v, &bytes[at], 4);
    return v;
}

} // namespace

// The enclosing execution of a nested one is written as a frame of its own, after the nested
// execution's frames, and then its own saved frames.
TEST_F(VMDebugRunTest, NestedExecutionsAreWalkedOutwards) {
    const int32_t dump = Builtin("test_dump_callstack", DumpCallStack);
    const int32_t nest = Builtin("test_run_nested", RunNested);
    g_nestedCode = MakeCode({CallI(0), uint32_t(dump), kRetV});
    // This code does not go through Run, so it is added by hand for TearDown to delete.
    m_codes.push_back(g_nestedCode);
    // outer top -> script with one argument -> builtin running the nested code -> dump.
    const int32_t s = AddScript("dbg_outer_script", MakeCode({CallI(0), uint32_t(nest), kRetV}, 1));
    CCode* top = MakeCode({PushE(3), kConvIV, CallI(1), uint32_t(100000 + s), kRetV});
    Run(top);
    // Fetched for its code address: the script's code is the one in which the enclosing execution
    // is stopped.
    CCode* script = Script_Get(s)->m_pCode;

    DebugBytes expected;
    expected.U32(0);                             // the nested code has no arguments
    expected.U32(2);                             // two frames
    // The script has read the two words of its call to the nesting builtin, so it stands at byte
    // 8. Its caller, `top`, stands at 16, after a push, a conversion and the two words of its own
    // call.
    expected.Ptr(script->m_pVM->m_pCode).U32(8); // the enclosing execution, in the script
    expected.U32(0xFFFFFFFFu).U32(kUnset);       // self
    expected.U32(0xFFFFFFFFu).U32(kUnset);       // other
    expected.U32(1).U32(0).F64(3.0);             // the script's argument
    expected.U32(0);                             // no locals
    expected.Ptr(top->m_pVM->m_pCode).U32(16);   // the enclosing execution's saved frame
    expected.U32(0xFFFFFFFFu).U32(kUnset);
    expected.U32(0xFFFFFFFFu).U32(kUnset);
    expected.U32(0).U32(0);
    EXPECT_EQ(g_dump, expected.Get());
}

// Deep recursion: one execution contributes at most 100 frames.
TEST_F(VMDebugRunTest, AtMostAHundredFramesPerExecution) {
    const int32_t dump = Builtin("test_dump_callstack", DumpCallStack);
    constexpr int32_t kDepth = 120;
    // The chain is built from its inner end: the first script calls the dumping builtin, and each
    // later one calls the script made before it. They share a name, so the index is what links
    // them.
    int32_t next = -1;
    for (int32_t i = 0; i < kDepth; ++i) {
        const uint32_t callee = next < 0 ? uint32_t(dump) : uint32_t(100000 + next);
        next = AddScript("dbg_chain", MakeCode({CallI(0), callee, kRetV}));
    }
    // The outermost code and 119 of the scripts are waiting in a call when the dump is taken. That
    // makes 120 saved frames, 20 more than are written.
    Run(MakeCode({CallI(0), uint32_t(100000 + next), kRetV}));
    ASSERT_GT(g_dump.size(), 8u);
    EXPECT_EQ(U32At(g_dump, 0), 0u) << "no current arguments";
    EXPECT_EQ(U32At(g_dump, 4), uint32_t(VMDEBUG_MAX_FRAMES));
    // Each frame: code address, pc, two null references, no arguments, no locals.
    EXPECT_EQ(g_dump.size(), 8u + size_t(VMDEBUG_MAX_FRAMES) * (8 + 4 + 8 + 8 + 4 + 4));
}

// Getters that raise while the game state is written only set the error flag.
TEST_F(VMDebugRunTest, GameStateKeepsErrorsSuppressed) {
    LoadedGame(true);
    Variable_BuiltIn_Clear();
    // The raising getter is the only row, so reading self's record is certain to run into it.
    Variable_BuiltIn_Add("depth", GetDepthRaising, nullptr, false);
    const int32_t dump = Builtin("test_dump_gamestate", DumpGameState);
    CInstance* self = new CInstance(0, 0, 100078, 2, false);
    g_dumpFlags = VMDEBUG_SELF_INSTANCE;
    g_ErrorRaised = false;
    Run(MakeCode({CallI(0), uint32_t(dump), kRetV}), self);
    EXPECT_FALSE(g_dump.empty());
    // The flag at byte 24 shows that the record was written, and with it that the raising getter
    // had its chance to run.
    EXPECT_EQ(U32At(g_dump, 24), 1u) << "self's record follows";
    EXPECT_FALSE(g_ErrorsSuppressed);
    Variable_BuiltIn_Clear();
    delete self;
}

namespace {

// Writes just its own four words. The zero that ends the block has to come from
// VMDebug_WriteDrawState, so a missing or doubled one would show.
void FakeDrawState(IBuffer* buffer) {
    VMDebug_WriteU32(buffer, 40);
    VMDebug_WriteU32(buffer, 0xAABBCCDDu);
    VMDebug_WriteU32(buffer, 0x80FF0000u);
    VMDebug_WriteU32(buffer, 0x80);
}

} // namespace

// The draw state comes from the graphics backend's writer when asked for and installed; the closing
// zero is always there.
TEST_F(VMDebugTest, DrawStateBlock) {
    const std::vector<uint8_t> closing = DebugBytes().U32(0).Get();
    EXPECT_EQ(Written([](IBuffer* b) { VMDebug_WriteDrawState(b, true); }), closing) << "no writer installed";
    VMDebug_SetDrawStateWriter(FakeDrawState);
    EXPECT_EQ(Written([](IBuffer* b) { VMDebug_WriteDrawState(b, true); }),
              DebugBytes().U32(40).U32(0xAABBCCDDu).U32(0x80FF0000u).U32(0x80).U32(0).Get());
    EXPECT_EQ(Written([](IBuffer* b) { VMDebug_WriteDrawState(b, false); }), closing);
    // The writer is a global setting. Left installed, it would add these four words wherever a
    // later test asks for the draw state.
    VMDebug_SetDrawStateWriter(nullptr);
}

// The globals message: global variables (flag 8), pool sizes, instance list (flag 1).
TEST_F(VMDebugTest, GlobalsByFlags) {
    TestObject global;
    g_GlobalObject = global.Get();
    global.Get()->SetRealById(Code_Variable_FindOrAdd("dbg_flagged_global"), 1.0, 7);
    CRoom room;
    CInstance* a = new CInstance(0, 0, 100020, 9, false);
    room.AddInstance(a);
    CurrentRoom = &room;
    int32_t used[6];
    DsList_GetPool(&used[0]);
    DsStack_GetPool(&used[1]);
    DsMap_GetPool(&used[2]);
    DsQueue_GetPool(&used[3]);
    DsPriority_GetPool(&used[4]);
    DsGrid_GetPool(&used[5]);
    DebugBytes pools;
    for (int32_t n : used) pools.U32(uint32_t(n));
    const DebugBytes globals = DebugBytes().U32(1).S32(-1).Text("dbg_flagged_global").U32(0).F64(1.0);
    const DebugBytes instances = DebugBytes().U32(1).U32(100020).U32(9);
    // A section that is not asked for still leaves its zero count, so the reader finds the pool
    // sizes without knowing the flags. The sizes themselves are sent in each of the four cases.
    struct Case {
        uint32_t flags;
        DebugBytes expected;
    } cases[] = {
        {0, DebugBytes().U32(0).Append(pools).U32(0)},
        {VMDEBUG_GLOBALS, DebugBytes().Append(globals).Append(pools).U32(0)},
        {VMDEBUG_INSTANCE_LIST, DebugBytes().U32(0).Append(pools).Append(instances)},
        {VMDEBUG_GLOBALS | VMDEBUG_INSTANCE_LIST,
         DebugBytes().Append(globals).Append(pools).Append(instances)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGlobals(b, c.flags); }), c.expected.Get())
            << c.flags;
    room.RemoveInstance(a, false, false, true);
    delete a;
}

namespace {

// A body reporting fixed figures.
class FixedBody : public PhysicsBody {
public:
    // Neither awake nor fixed rotation is reported, so the record must show the body as sleeping
    // and its rotation as not fixed.
    uint32_t GetFlags() const override { return PHYSICS_BODY_ACTIVE | PHYSICS_BODY_BULLET; }
    int32_t GetType() const override { return PHYSICS_BODY_KINEMATIC; }
    // Not found in the expected bytes: the position fields are read through the instance's
    // variables, which have no row here, and come out as 0.
    PhysicsVec2 GetPosition() const override { return {1.0f, 2.0f}; }
    // In radians, while the record holds degrees: 0.5 becomes about 28.65. The angular velocity of
    // 2 is converted in the same way, to about 114.59.
    float GetAngle() const override { return 0.5f; }
    PhysicsVec2 GetLinearVelocity() const override { return {0.0f, 0.0f}; }
    float GetAngularVelocity() const override { return 2.0f; }
    float GetMass() const override { return 4.0f; }
    // Given about the centre of mass, whereas the record wants it about the body's origin. The
    // mass and the local centre below supply the difference.
    float GetInertiaAboutCentre() const override { return 3.0f; }
    PhysicsVec2 GetLocalCentre() const override { return {0.5f, 1.0f}; }
    PhysicsVec2 GetWorldCentre() const override { return {0.0f, 0.0f}; }
    float GetLinearDamping() const override { return 0.0f; }
    float GetAngularDamping() const override { return 0.0f; }
    // The setters do nothing, because writing the record only reads from the body.
    void SetLinearDamping(float) override {}
    void SetAngularDamping(float) override {}
    void SetTransform(PhysicsVec2, float) override {}
    void SetLinearVelocity(PhysicsVec2) override {}
    void SetAngularVelocity(float) override {}
    void SetAwake(bool) override {}
    void SetBullet(bool) override {}
    void SetFixedRotation(bool) override {}
    void SetActive(bool) override {}
    void SetType(int32_t) override {}
};

bool GetSpeedX(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, 2.5);
    return true;
}
bool GetComY(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, -1.25);
    return true;
}

} // namespace

// An instance with a body writes fields 57 to 74 from it, and the reported ones through its variables.
TEST_F(InstanceRecordTest, PhysicsFieldsComeFromTheBody) {
    // These rows join the six from SetUp. The two values differ from what FixedBody reports for
    // its velocity and centre, so the bytes show which source a field was taken from.
    Variable_BuiltIn_Add("phy_speed_x", GetSpeedX, nullptr, false);
    Variable_BuiltIn_Add("phy_com_y", GetComY, nullptr, false);
    CInstance* instance = new CInstance(0, 0, 100043, 7, false);
    instance->m_pPhysicsObject = new PhysicsObject(new FixedBody());
    const std::vector<uint8_t> bytes = Written([&](IBuffer* b) { VMDebug_WriteInstance(b, instance); });
    // Fields 1 to 56 take 56 x 4 bytes.
    ASSERT_GE(bytes.size(), size_t(74 * 4));
    // Field 57 starts at byte 56 * 4 = 224, and field 74 ends just before byte 296.
    const std::vector<uint8_t> physics(bytes.begin() + 56 * 4, bytes.begin() + 74 * 4);
    DebugBytes expected;
    // The comparison is byte for byte, so the factor has to be computed in float with this same
    // constant. A more exact pi could change the last bit.
    expected.U32(1).U32(0).F32(2.0f * (180.0f / 3.1415927f));    // active, fixed rotation, angular velocity
    expected.F32(0).F32(0).F32(2.5f).F32(0).F32(0).F32(0);       // velocities, speeds, positions
    expected.F32(0.5f * (180.0f / 3.1415927f)).U32(1);           // rotation, bullet
    // The x coordinate has no row and is 0, although the body reports a local centre of 0.5. The y
    // coordinate comes from GetComY.
    expected.F32(0).F32(-1.25f);                                 // centre of mass
    expected.U32(0).U32(1);                                      // dynamic, kinematic
    // The inertia is moved from the centre of mass to the origin by adding the mass times the
    // squared distance: 0.5 * 0.5 + 1 * 1 = 1.25, times 4 is 5, and with the 3 about the centre
    // that makes 8.
    expected.F32(3.0f + 4.0f * (0.25f + 1.0f)).F32(4.0f).U32(1); // inertia, mass, sleeping
    EXPECT_EQ(physics, expected.Get());
    delete instance;
}

} // namespace vm_debug_test
