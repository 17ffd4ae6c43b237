/*
 * Checks how global variables are stored, read, saved and looked up. Globals live as slots in the
 * variable map of one global object and are reached by numeric ids. The fixture installs that
 * object, so setting or reading an id acts on it. The save tests turn globals and marks into
 * bytes, change or damage them and load them back; comparing two such snapshots shows whether
 * anything changed. The last tests cover a table that remembers slot pointers by id, which has to
 * be dropped when the object's map gives up its slots.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/JS_Function.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Code/VM_Current.h"
#include "Files/Run/Run_SaveGlobals.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_MachineCalls.h"
#include "support/BuiltinVariableRows.h"
#include "support/CaptureStdout.h"
#include "support/MemoryBuffer.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian pieces of a hand-made save section.
void PutInt(Bytes& b, int32_t v) {
    // Lowest byte first. The cast to unsigned keeps the shift well defined for negative numbers:
    // 10000 gives 0x10, 0x27, 0, 0 and -1 gives four bytes of 0xFF.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
// Writes 12 bytes: the kind, then the eight bytes of the double's bit pattern. memcpy gets at that
// pattern without an invalid pointer cast.
void PutReal(Bytes& b, double d) {
    PutInt(b, VALUE_REAL);
    uint64_t bits;
    memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(bits >> (8 * i)));
}
// An unset value is its kind alone, 4 bytes with nothing after it.
void PutUnset(Bytes& b) {
    PutInt(b, VALUE_UNSET);
}

// Does nothing, because the tests only compare its address with the one a function value holds.
void BuiltinForGlobals(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// Registered with two arguments and reading both without counting them: the kinds it found.
std::vector<int32_t> g_pairKinds;
// Ignoring the count is deliberate: if a caller passes one value without padding, args[1] reads
// past it. The mask drops flag bits, so the kinds compare as plain numbers.
void ReadPair(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    g_pairKinds = {args[0].kind & KIND_MASK, args[1].kind & KIND_MASK};
}

// Gives each test three named globals and an empty global object. The global pointers only borrow
// m_global, so TearDown clears them while the object is still alive; as a member it is destroyed
// after TearDown has run.
class GlobalVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestBuiltinRows_Register();
        Code_Variable_Init(0, 0, 0);
        // The names must be added after Code_Variable_Init. The ids they get are what the tests
        // pass around; the names themselves appear nowhere in the save.
        m_score = Code_Variable_FindOrAdd("score_total");
        m_name = Code_Variable_FindOrAdd("player_name");
        m_list = Code_Variable_FindOrAdd("inventory");
        Variable_Global_Init();
        g_GlobalObject = m_global.Get();
        g_GlobalScopeObject = m_global.Get();
        // A save opens with this number, and a load refuses a section that has another one. It
        // stays 3 even when a test adds more names, so those don't change the format.
        g_GlobalVariableCount = 3;
    }
    void TearDown() override {
        g_GlobalObject = nullptr;
        g_GlobalScopeObject = nullptr;
        g_GlobalVariableCount = 0;
        GlobalVars_Free();
        Function_FreeAll();
    }

    // Looks straight into the object's map, past the code under test. The result is null for a
    // global that hasn't been made yet.
    RValue* Slot(int32_t id) { return m_global.Get()->FindSlot(id); }
    void Set(int32_t id, double value) {
        RValue v = Real(value);
        Variable_Global_Set(id, ARRAY_INDEX_NONE, &v);
    }
    void SetString(int32_t id, const char* text) {
        RValue v;
        QxCreateString(&v, text);
        Variable_Global_Set(id, ARRAY_INDEX_NONE, &v);
        // Gives up only the local hold on the string. The stored global stays readable, as it
        // keeps its own.
        RValue_Free(&v);
    }
    // Every global and mark as the bytes of a save.
    static Bytes Snapshot() {
        // Starts empty and grows as needed, so the bytes are exactly what GlobalVars_Save wrote,
        // and two equal snapshots mean equal saved state.
        TestMemoryBuffer buffer(0, BUFFER_GROW, 1);
        GlobalVars_Save(&buffer);
        return buffer.Bytes();
    }
    static bool Load(const Bytes& bytes) {
        std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(bytes));
        return GlobalVars_Load(buffer.get());
    }
    // GlobalVars_Check; where it left the position, and whether it saw another format.
    static bool Check(const Bytes& bytes, int32_t* position, bool* formatChanged = nullptr) {
        std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(bytes));
        const bool ok = GlobalVars_Check(buffer.get(), formatChanged);
        // The position is read after the check, to show how far into the section it went.
        if (position != nullptr) *position = buffer->Position();
        return ok;
    }

    TestObject m_global;
    int32_t m_score = -1;
    int32_t m_name = -1;
    int32_t m_list = -1;
};

TEST_F(GlobalVariablesTest, ANewGlobalIsEnumerableConfigurableAndWritable) {
    Set(m_score, 1.0);
    ASSERT_NE(Slot(m_score), nullptr);
    EXPECT_EQ(Slot(m_score)->flags, 7);
    // Drops two of the three flags by hand. The next store must change the value only, which shows
    // that the default of 7 is for new slots and isn't put back on old ones.
    Slot(m_score)->flags = 1;
    Set(m_score, 2.0);
    EXPECT_EQ(Slot(m_score)->flags, 1);
    EXPECT_EQ(Slot(m_score)->val, 2.0);
    // An element store makes an array of a new global, with the same flags.
    RValue v = Real(9.0);
    // Storing at index 2 of a global that doesn't exist yet makes an array of length 3, reaching
    // up to that index.
    Variable_Global_Set(m_list, 2, &v);
    ASSERT_EQ(Slot(m_list)->kind, VALUE_ARRAY);
    EXPECT_EQ(Slot(m_list)->pArray->m_length, 3);
    EXPECT_EQ(Slot(m_list)->flags, 7);
    // Assignment follows the same rule.
    Variable_Global_Assign(m_name, ARRAY_INDEX_NONE, &v);
    EXPECT_EQ(Slot(m_name)->flags, 7);
    EXPECT_EQ(Slot(m_name)->val, 9.0);
    Slot(m_name)->flags = 4;
    v = Real(10.0);
    Variable_Global_Assign(m_name, ARRAY_INDEX_NONE, &v);
    EXPECT_EQ(Slot(m_name)->flags, 4);
    EXPECT_EQ(Slot(m_name)->val, 10.0);
}

TEST_F(GlobalVariablesTest, OnlyConfigurableGlobalsCanBeUnset) {
    Set(m_score, 1.0);
    // Leaves out just the configurable flag, so the refusal can't be due to the other two.
    Slot(m_score)->flags = RVALUE_FLAG_WRITABLE | RVALUE_FLAG_ENUMERABLE;
    EXPECT_FALSE(Variable_Global_Unset(m_score, ARRAY_INDEX_NONE));
    EXPECT_EQ(Slot(m_score)->val, 1.0);
    Slot(m_score)->flags = 7;
    EXPECT_TRUE(Variable_Global_Unset(m_score, ARRAY_INDEX_NONE));
    EXPECT_EQ(Slot(m_score)->kind, VALUE_UNSET);
    EXPECT_TRUE(Variable_Global_Unset(m_score, ARRAY_INDEX_NONE)); // nobody holds it now
    // m_name was never set, so there is no slot to clear, and that counts as success as well.
    EXPECT_TRUE(Variable_Global_Unset(m_name, ARRAY_INDEX_NONE));
}

TEST_F(GlobalVariablesTest, ReadsCreateTheSlotAndLeaveItUnset) {
    RValue out = Real(3.0);
    // The read returns true although the global has no value; the result goes from 3.0 to unset,
    // so a caller has to look at the kind to notice.
    EXPECT_TRUE(Variable_GlobalGetOrCreate(m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.kind, VALUE_UNSET);
    ASSERT_NE(Slot(m_score), nullptr);
    Set(m_score, 4.0);
    ASSERT_TRUE(Variable_GlobalGetOrCreate(m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, 4.0);
    // With makeArray a global that is not an array becomes an empty one.
    RValue element;
    RValue_SetUndefined(&element);
    ASSERT_TRUE(Variable_GlobalGetOrCreate(m_score, 1, &element, true, true));
    ASSERT_EQ(Slot(m_score)->kind, VALUE_ARRAY);
    // Turning the number into an array leaves the slot's flags at 0, unlike an element store into
    // a new global, which gives 7.
    EXPECT_EQ(Slot(m_score)->flags, 0);
    RValue_Free(&element);
    // Without a global object there is nowhere to make the slot, so here the read does fail.
    g_GlobalObject = nullptr;
    EXPECT_FALSE(Variable_GlobalGetOrCreate(m_score, ARRAY_INDEX_NONE, &out, false, false));
}

TEST_F(GlobalVariablesTest, AnUnassignedGlobalNamedLikeABuiltinReadsAsThatFunction) {
    // The builtin and the global share nothing but the name. The read has to find the function by
    // that name when the slot is unset, and it hands back a method object wrapping the native
    // function.
    Function_Add("game_restart_now", BuiltinForGlobals, 0, false);
    int32_t id = Code_Variable_FindOrAdd("game_restart_now");
    RValue out;
    RValue_SetUndefined(&out);
    ASSERT_TRUE(Variable_GlobalGetOrCreate(id, ARRAY_INDEX_NONE, &out, false, false));
    ASSERT_EQ(out.kind, VALUE_OBJECT);
    ASSERT_EQ(out.pObj->m_objectKind, OBJECT_KIND_METHOD);
    EXPECT_EQ(static_cast<CScriptRef*>(out.pObj)->m_pNativeFunction, &BuiltinForGlobals);
    // Once assigned, the global is its value.
    Set(id, 1.0);
    ASSERT_TRUE(Variable_GlobalGetOrCreate(id, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.kind, VALUE_REAL);
}

// The variable code learns the builtins' names from the machine above it, through the table the
// machine installs (put back whatever happens).
struct MachineCallsRestore {
    // Copied when the guard is made and put back by the destructor, so a failed ASSERT that leaves
    // the test early still restores the table.
    VariableMachineCalls saved = g_VariableMachineCalls;
    ~MachineCallsRestore() { g_VariableMachineCalls = saved; }
};

TEST_F(GlobalVariablesTest, TheFunctionAGlobalReadsAsComesFromTheMachinesInstalledCalls) {
    MachineCallsRestore restore;
    Function_Add("game_restart_now", BuiltinForGlobals, 0, false);
    int32_t id = Code_Variable_FindOrAdd("game_restart_now");
    RValue out;
    RValue_SetUndefined(&out);
    // Nothing installed: no builtin has a name, the unassigned global stays unset.
    g_VariableMachineCalls = {};
    Variable_GlobalGetOrCreate(id, ARRAY_INDEX_NONE, &out, false, false);
    EXPECT_EQ(out.kind, VALUE_UNSET);
    // The same id now reads as the function. The empty read before left nothing behind that would
    // stop the later lookup.
    VariableMachineCalls_Install();
    EXPECT_EQ(g_VariableMachineCalls.builtinAsFunction, &VM_BuiltinAsFunction);
    EXPECT_EQ(g_VariableMachineCalls.currentSelf, &VM_GetCurrentSelf);
    EXPECT_EQ(g_VariableMachineCalls.currentMethodPrototype, &VM_GetCurrentMethodPrototype);
    ASSERT_TRUE(Variable_GlobalGetOrCreate(id, ARRAY_INDEX_NONE, &out, false, false));
    ASSERT_EQ(out.kind, VALUE_OBJECT);
    EXPECT_EQ(static_cast<CScriptRef*>(out.pObj)->m_pNativeFunction, &BuiltinForGlobals);
}

// The function a global reads as knows its builtin's count: a call passing fewer values pads them.
TEST_F(GlobalVariablesTest, TheFunctionAGlobalReadsAsPadsAShortCallToItsBuiltinsCount) {
    Function_Add("pair_reader", ReadPair, 2, false);
    RValue out;
    RValue_SetUndefined(&out);
    ASSERT_TRUE(Variable_GlobalGetOrCreate(Code_Variable_FindOrAdd("pair_reader"), ARRAY_INDEX_NONE, &out,
                                           false, false));
    ASSERT_EQ(out.kind, VALUE_OBJECT);
    // One value in a block of exactly its size.
    std::unique_ptr<RValue> one(new RValue);
    RValue_SetReal(one.get(), 1);
    RValue* args[1] = {one.get()};
    RValue result;
    RValue_SetUndefined(&result);
    g_pairKinds.clear();
    // One value goes to a builtin registered with two. ReadPair reads both, so the second has to
    // come as undefined from a padded copy, not from the memory behind the single value.
    Method_Call(nullptr, nullptr, &result, &out, 1, args);
    EXPECT_EQ(g_pairKinds, (std::vector<int32_t>{VALUE_REAL, VALUE_UNDEFINED}));
}

TEST_F(GlobalVariablesTest, ASaveRightAfterStartHoldsTheWholeClearMarkArea) {
    std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(Snapshot()));
    RValue field;
    // Reads the section in the order it is written: the global count, one value for each of them,
    // the mark count, the marks, the entry count and then the entries.
    ASSERT_EQ(buffer->Read(BUFFER_S32, &field), BUFFER_OK);
    EXPECT_EQ(field.v32, 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(buffer->Read(BUFFER_S32, &field), BUFFER_OK);
        EXPECT_EQ(field.v32, VALUE_UNSET);
    }
    ASSERT_EQ(buffer->Read(BUFFER_S32, &field), BUFFER_OK);
    EXPECT_EQ(field.v32, 10000);
    int nonZero = 0;
    for (int i = 0; i < 10000; ++i) {
        // Each mark takes four bytes in the save although it is a single byte in memory.
        ASSERT_EQ(buffer->Read(BUFFER_S32, &field), BUFFER_OK);
        nonZero += field.v32 != 0;
    }
    EXPECT_EQ(nonZero, 0);
    ASSERT_EQ(buffer->Read(BUFFER_S32, &field), BUFFER_OK);
    EXPECT_EQ(field.v32, 0); // no globals yet
    // Ending exactly at the size shows that nothing follows the entry count when there are no
    // entries.
    EXPECT_EQ(buffer->Position(), buffer->Size());
    // Saving must not create slots as a side effect. The map may be missing altogether, which
    // counts as 0 variables.
    EXPECT_EQ(m_global.Get()->m_pVariables == nullptr ? 0 : m_global.Get()->m_pVariables->Count(), 0);
}

TEST_F(GlobalVariablesTest, LoadingASaveRestoresTheGlobals) {
    Set(m_score, 1250.5);
    SetString(m_name, "Ada");
    RValue big;
    // 2 to the power of 50 doesn't fit 32 bits, so a load that cut the number short would be
    // noticed.
    RValue_SetInt64(&big, int64_t(1) << 50);
    int32_t bigId = Code_Variable_FindOrAdd("big_number");
    Variable_Global_Set(bigId, ARRAY_INDEX_NONE, &big);
    RValue one = Real(1.0), two = Real(2.0);
    Variable_Global_Set(m_list, 0, &one);
    RValue inner;
    RValue_SetUndefined(&inner);
    // Storing at index 1 of an undefined value makes a two-element array whose first element was
    // never given. It becomes element 1 of the inventory, so the save has to hold an array within
    // an array.
    RValue_SetIndexed(&inner, &two, nullptr, 1);
    Variable_Global_Set(m_list, 1, &inner);
    RValue_Free(&inner);
    Variable_Global_Mark(100001);
    Slot(m_score)->flags = 5;
    Bytes saved = Snapshot();

    // Overwrites all four globals with other values and swaps the mark from 100001 to 100002. The
    // load must therefore bring back the old mark and also clear the newer one.
    Set(m_score, -1.0);
    SetString(m_name, "Bob");
    Set(bigId, 0.0);
    Set(m_list, 0.0);
    Variable_Global_FreeMarks();
    Variable_Global_Init();
    Variable_Global_Mark(100002);

    ASSERT_TRUE(Load(saved));
    EXPECT_EQ(Slot(m_score)->val, 1250.5);
    EXPECT_EQ(Slot(m_score)->flags, 5); // a set slot keeps its flags
    EXPECT_STREQ(RValue_StringText(Slot(m_name)), "Ada");
    EXPECT_EQ(Slot(bigId)->kind, VALUE_INT64);
    EXPECT_EQ(Slot(bigId)->v64, int64_t(1) << 50);
    const RValue* list = Slot(m_list);
    ASSERT_EQ(list->kind, VALUE_ARRAY);
    ASSERT_EQ(list->pArray->m_length, 2);
    EXPECT_EQ(list->pArray->m_pItems[0].val, 1.0);
    ASSERT_EQ(list->pArray->m_pItems[1].kind, VALUE_ARRAY);
    ASSERT_EQ(list->pArray->m_pItems[1].pArray->m_length, 2);
    EXPECT_EQ(list->pArray->m_pItems[1].pArray->m_pItems[1].val, 2.0);
    EXPECT_TRUE(Variable_Global_IsMarked(100001));
    EXPECT_FALSE(Variable_Global_IsMarked(100002));
    EXPECT_EQ(g_GlobalMarksSize, 10000);
    // Saving again gives the same bytes, so the load lost nothing that a save records.
    EXPECT_EQ(Snapshot(), saved);
}

// Another count, or a section cut inside its count (which then reads -3, as any failed buffer read).
TEST_F(GlobalVariablesTest, ASaveOfAnotherGlobalCountIsRefusedWhole) {
    Set(m_score, 7.0);
    // Raising the count for one snapshot makes a section that is sound in itself but belongs to a
    // program with four globals.
    g_GlobalVariableCount = 4;
    Bytes other = Snapshot();
    g_GlobalVariableCount = 3;
    Set(m_score, 8.0);
    Bytes before = Snapshot();
    std::vector<std::pair<std::string, Bytes>> cases = {{"one global more", other}};
    // The count takes four bytes, so cuts at 0 to 3 leave it incomplete. These are treated as
    // another format, not as damage.
    for (size_t n = 0; n < 4; ++n)
        cases.emplace_back("cut at " + std::to_string(n), Bytes(before.begin(), before.begin() + long(n)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const Bytes& bytes = c.second;
        bool formatChanged = false;
        EXPECT_FALSE(Check(bytes, nullptr, &formatChanged));
        EXPECT_TRUE(formatChanged);
        EXPECT_EQ(CaptureScriptError([&] { Load(bytes); }), "Save game format has changed");
        {
            // With errors suppressed Load comes back to the caller, so its false result can be
            // seen; the capture above only looks at the message.
            ScopedSuppressErrors suppressed;
            EXPECT_FALSE(Load(bytes));
        }
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(Slot(m_score)->val, 8.0);
    }
    // Preset to true, so the check has to write false for a matching section.
    bool formatChanged = true;
    EXPECT_TRUE(Check(before, nullptr, &formatChanged));
    EXPECT_FALSE(formatChanged);
}

TEST_F(GlobalVariablesTest, AnotherVariableCountIsReportedAndLoadingGoesOn) {
    Set(m_score, 7.0);
    Bytes saved = Snapshot();
    Set(m_score, 1.0);
    Set(m_name, 2.0); // one more variable than the save knows
    // The same words as the script error for a wrong global count, but here they are only printed
    // and the load succeeds. The save has one entry and the object now two variables, so m_name,
    // which the save doesn't know, keeps 2.0.
    CaptureStdout capture;
    bool loaded = Load(saved);
    EXPECT_EQ(capture.Finish(), "Save game format has changed\n");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(Slot(m_score)->val, 7.0);
    EXPECT_EQ(Slot(m_name)->val, 2.0);
}

TEST_F(GlobalVariablesTest, APointerInASaveNeverBecomesAPointer) {
    Bytes section;
    PutInt(section, 3);
    for (int i = 0; i < 3; ++i) PutUnset(section);
    PutInt(section, 0);
    PutInt(section, 1);
    PutInt(section, m_score);
    // An entry is an id, a kind and the value. The eight bytes after the kind are read, so the
    // section stays in step, but the global ends up undefined instead of holding an address taken
    // from the bytes.
    PutInt(section, VALUE_PTR);
    for (int i = 0; i < 8; ++i) section.push_back(0x41);
    ASSERT_TRUE(Load(section));
    EXPECT_EQ(Slot(m_score)->kind, VALUE_UNDEFINED);
    EXPECT_EQ(g_GlobalMarksSize, 0); // the save's empty mark area
}

// Save data is outside input: every damaged section fails whole, with nothing changed.
TEST_F(GlobalVariablesTest, DamagedSectionsChangeNothing) {
    Variable_Global_FreeMarks();
    // Marking with no area makes one of 1000 bytes. Its size differs from the 2 marks of the valid
    // section, so a load that replaced the marks before failing would show in the snapshot.
    Variable_Global_Mark(100000);
    Set(m_score, 3.0);
    SetString(m_name, "kept");
    Bytes before = Snapshot();

    // A valid section: 3 unset slots, marks {1, 0}, one entry.
    auto section = [&](int32_t marks, int32_t entries, const Bytes& entryBytes) {
        Bytes b;
        PutInt(b, 3);
        for (int i = 0; i < 3; ++i) PutUnset(b);
        PutInt(b, marks);
        // Writes two marks at most, whatever count was claimed. That lets a case announce 1000 or
        // 0x7FFFFFFF marks without the bytes to match.
        for (int32_t i = 0; i < marks && i < 2; ++i) PutInt(b, i == 0 ? 1 : 0);
        PutInt(b, entries);
        b.insert(b.end(), entryBytes.begin(), entryBytes.end());
        return b;
    };
    auto entry = [](int32_t id, const Bytes& value) {
        Bytes b;
        PutInt(b, id);
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    Bytes real;
    PutReal(real, 42.0);
    // This section has 48 bytes: 4 for the count, 12 for the unset slots, 4 and 8 for the marks, 4
    // for the entry count, 4 for the id and 12 for the real. Every cut from 4 to 47 is tried
    // below.
    Bytes valid = section(2, 1, entry(m_score, real));

    Bytes deep;
    // Each level is an array of one element, 8 bytes of kind and count, with a complete real at
    // the bottom. Only the depth is wrong, and it has to be refused before recursion runs out of
    // stack.
    for (int i = 0; i < 100000; ++i) {
        PutInt(deep, VALUE_ARRAY);
        PutInt(deep, 1);
    }
    PutReal(deep, 1.0);
    Bytes hugeArray;
    PutInt(hugeArray, VALUE_ARRAY);
    // Claims the largest count with no elements behind it, so the count must be held against the
    // remaining bytes before it is used as a size.
    PutInt(hugeArray, 0x7FFFFFFF);
    Bytes negativeArray;
    PutInt(negativeArray, VALUE_ARRAY);
    PutInt(negativeArray, -5);

    struct Case {
        std::string what;
        Bytes bytes;
    };
    // Each case breaks one thing in an otherwise valid section. Among the ids, 5000 is neither a
    // built-in row nor in the script range, while 100500 is in that range but no name was ever
    // given it.
    std::vector<Case> cases = {
        {"negative mark count", section(-1, 1, entry(m_score, real))},
        {"huge mark count", section(0x7FFFFFFF, 1, entry(m_score, real))},
        {"mark count beyond the bytes", section(1000, 1, entry(m_score, real))},
        {"negative entry count", section(2, -1, entry(m_score, real))},
        {"huge entry count", section(2, 0x7FFFFFFF, entry(m_score, real))},
        {"entry count beyond the bytes", section(2, 2, entry(m_score, real))},
        {"id 99999", section(2, 1, entry(99999, real))},
        {"id -1", section(2, 1, entry(-1, real))},
        {"id in no range", section(2, 1, entry(5000, real))},
        {"id never named", section(2, 1, entry(100500, real))},
        {"array nested 100000 deep", section(2, 1, entry(m_score, deep))},
        {"huge array count", section(2, 1, entry(m_score, hugeArray))},
        {"negative array count", section(2, 1, entry(m_score, negativeArray))},
        {"bad kind", section(2, 1, entry(m_score, Bytes{16, 0, 0, 0}))},
    };
    // Cut short anywhere after the global count (a cut inside it is another format, above).
    for (size_t n = 4; n < valid.size(); ++n)
        cases.push_back({"cut at " + std::to_string(n), Bytes(valid.begin(), valid.begin() + long(n))});

    for (const Case& c : cases) {
        // The check a staged game load makes first refuses it alike, silently.
        bool checked = true, formatChanged = true;
        // No error may be raised here: the check reports through its result alone, and
        // formatChanged has to turn false, since damage is not a change of format.
        EXPECT_EQ(CaptureScriptError([&] { checked = Check(c.bytes, nullptr, &formatChanged); }),
                  std::nullopt)
            << c.what;
        EXPECT_FALSE(checked) << c.what;
        EXPECT_FALSE(formatChanged) << c.what;
        auto error = CaptureScriptError([&] { Load(c.bytes); });
        EXPECT_EQ(error, "Save game data is damaged") << c.what;
        // An assertion, because once one case has altered the state, comparing the later ones with
        // the same snapshot would mean nothing.
        ASSERT_EQ(Snapshot(), before) << c.what;
    }
    // The valid one passes the check, which reads all of it and changes nothing, and then loads.
    int32_t checkedTo = -1;
    ASSERT_TRUE(Check(valid, &checkedTo));
    EXPECT_EQ(checkedTo, int32_t(valid.size()));
    ASSERT_EQ(Snapshot(), before);
    ASSERT_TRUE(Load(valid));
    EXPECT_EQ(Slot(m_score)->val, 42.0);
    // The two marks of the section replace the area of 1000, and the first of them is the mark of
    // id 100000.
    EXPECT_EQ(g_GlobalMarksSize, 2);
    EXPECT_TRUE(Variable_Global_IsMarked(100000));
}

TEST_F(GlobalVariablesTest, AGlobalNamedLikeABuiltinVariableSurvivesASave) {
    // The id is the built-in's table index, far below the script range that starts at 100000. A
    // load must accept it, although it refuses other low ids such as 5000.
    int32_t y = Variable_BuiltIn_Find("y");
    Set(y, 6.0);
    Bytes saved = Snapshot();
    Set(y, 0.0);
    ASSERT_TRUE(Load(saved));
    EXPECT_EQ(Slot(y)->val, 6.0);
}

} // namespace

namespace {

// A road by which slots leave an object's variable map.
struct SlotRelease {
    const char* name;
    // Takes both objects so that all the roads share one signature; the ones that only free
    // variables ignore the second.
    void (*apply)(QxObjectBase* global, QxObjectBase* other);
};

const SlotRelease kSlotReleases[] = {
    {"variables freed", [](QxObjectBase* global, QxObjectBase*) { global->FreeVariables(false, nullptr); }},
    {"variables freed, small map kept",
     [](QxObjectBase* global, QxObjectBase*) { global->FreeVariables(true, nullptr); }},
    {"variables replaced by a copy",
     [](QxObjectBase* global, QxObjectBase* other) { global->CopyVariables(other, false); }},
    {"variables merged from another object",
     [](QxObjectBase* global, QxObjectBase* other) { global->CopyVariables(other, true); }},
};

} // namespace

TEST_F(GlobalVariablesTest, TheGlobalSlotTableGivesEachIdOnePlaceAndRemembersOnlyFoundMapSlots) {
    // The index is a place in the table, not the id itself. Asking for it needs no existing
    // global, and asking again gives the same place.
    const int32_t score = Variable_GlobalSlotIndex(m_score);
    const int32_t name = Variable_GlobalSlotIndex(m_name);
    EXPECT_GE(score, 0);
    EXPECT_NE(score, name);
    EXPECT_EQ(Variable_GlobalSlotIndex(m_score), score);
    // A global not made yet: nothing found, nothing remembered.
    EXPECT_EQ(Variable_GlobalSlotAt(score, m_score), nullptr);
    // A miss isn't stored, so once the global is made the next lookup can find it.
    EXPECT_EQ(g_GlobalSlots.slots[score], nullptr);
    Set(m_score, 5);
    RValue* slot = Variable_GlobalSlotAt(score, m_score);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, Slot(m_score));
    EXPECT_EQ(g_GlobalSlots.slots[score], slot);
    EXPECT_EQ(g_GlobalSlots.owner, m_global.Get());
    // Places for many more ids grow the table; the places given before and what they remember stay.
    for (int32_t k = 0; k < 300; ++k)
        Variable_GlobalSlotIndex(Code_Variable_FindOrAdd(("slot_table_" + std::to_string(k)).c_str()));
    EXPECT_GE(g_GlobalSlots.count, 300);
    EXPECT_EQ(Variable_GlobalSlotIndex(m_score), score);
    // Growing the table must carry the remembered pointers over to the same places.
    EXPECT_EQ(Variable_GlobalSlotAt(score, m_score), slot);
    // The map grown many times over moves its entries, not its slots.
    for (int32_t k = 0; k < 300; ++k)
        Set(Code_Variable_FindOrAdd(("slot_table_" + std::to_string(k)).c_str()), k);
    // The remembered pointer stays valid only because a growing map leaves its slots where they
    // are. If slots moved, the table would have to be dropped on growth too.
    EXPECT_EQ(Slot(m_score), slot);
    EXPECT_EQ(Variable_GlobalSlotAt(score, m_score)->val, 5.0);
    // Without a global object there is no slot, whatever the table holds.
    g_GlobalObject = nullptr;
    EXPECT_EQ(Variable_GlobalSlotAt(score, m_score), nullptr);
    g_GlobalObject = m_global.Get();
    EXPECT_EQ(Variable_GlobalSlotAt(score, m_score), Slot(m_score));
}

TEST_F(GlobalVariablesTest, EveryRoadThatTakesSlotsOutOfTheGlobalObjectsMapDropsTheTable) {
    TestObject other;
    const int32_t score = Variable_GlobalSlotIndex(m_score);
    for (const SlotRelease& road : kSlotReleases) {
        SCOPED_TRACE(road.name);
        // Both objects start empty for each road, as the one before may have left variables in
        // them. The 9 in the other object gives the copying roads something to bring in, and the 5
        // gives the table a slot to remember.
        m_global.Get()->FreeVariables(false, nullptr);
        other.Get()->FreeVariables(false, nullptr);
        RValue_SetReal(other.Get()->GetOrCreateSlot(m_score), 9);
        Set(m_score, 5);
        ASSERT_EQ(Variable_GlobalSlotAt(score, m_score), Slot(m_score));
        road.apply(m_global.Get(), other.Get());
        // A cleared owner marks everything remembered as stale. The table isn't refilled here; the
        // next lookup does that.
        EXPECT_EQ(g_GlobalSlots.owner, nullptr);
        // The next lookup finds the slot the map holds now.
        EXPECT_EQ(Variable_GlobalSlotAt(score, m_score), Slot(m_score));
        // After a copy or merge the map has a slot again, so the owner must be the global object.
        // After a plain free there is none, and nothing is asked of the owner.
        EXPECT_EQ(g_GlobalSlots.owner, Slot(m_score) != nullptr ? m_global.Get() : g_GlobalSlots.owner);
        // Another object's release leaves the table alone.
        if (Slot(m_score) == nullptr) continue;
        other.Get()->FreeVariables(false, nullptr);
        EXPECT_EQ(g_GlobalSlots.owner, m_global.Get());
        EXPECT_EQ(g_GlobalSlots.slots[score], Slot(m_score));
    }
    other.Get()->FreeVariables(false, nullptr);
}

TEST_F(GlobalVariablesTest, AGlobalObjectsEndOrReplacementDropsItsSlots) {
    const int32_t score = Variable_GlobalSlotIndex(m_score);
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "returned to its pool" : "deleted");
        // Made by hand instead of through TestObject, because the test itself has to end the
        // object in both ways.
        QxObjectBase* global = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        g_GlobalObject = global;
        Set(m_score, 3);
        ASSERT_NE(Variable_GlobalSlotAt(score, m_score), nullptr);
        EXPECT_EQ(g_GlobalSlots.owner, global);
        if (pooled)
            QxObjectBase::FreeToPool(global, false);
        else
            delete global;
        // If the owner stayed set, a later object placed at the same address would pass for the
        // old one and be given its freed slots.
        EXPECT_EQ(g_GlobalSlots.owner, nullptr);
    }
    // A different global object: its own slot, never the one remembered for the first.
    g_GlobalObject = m_global.Get();
    Set(m_score, 1);
    RValue* first = Variable_GlobalSlotAt(score, m_score);
    TestObject replacement;
    g_GlobalObject = replacement.Get();
    // The table still remembers a slot for this id, but it belongs to the first object. The
    // replacement has no such variable yet, so the answer has to be null.
    EXPECT_EQ(Variable_GlobalSlotAt(score, m_score), nullptr);
    RValue_SetReal(replacement.Get()->GetOrCreateSlot(m_score), 2);
    RValue* second = Variable_GlobalSlotAt(score, m_score);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->val, 2.0);
    g_GlobalObject = m_global.Get();
    // Switching back finds the original slot again, since the first object's map was not touched
    // in between.
    EXPECT_EQ(Variable_GlobalSlotAt(score, m_score), first);
    replacement.Get()->FreeVariables(false, nullptr);
}
