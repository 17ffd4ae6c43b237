// The script, timeline and object resource builtins through the Resource family's table: indirect
// calls of builtins, scripts and methods with their arguments, the constructor permission around
// them, timelines and objects loaded from an assembled game's TMLN and OBJT chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/JS_Function.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Object/Object_Table.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Global.h"
#include "support/BuiltinCall.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/FunctionTables.h"
#include "support/GameImage.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_script_resource_test {

// What the last recorded call received: its arguments as reals (NaN for other kinds) and the
// constructor permission while it ran.
struct Seen {
    std::vector<double> args;
    // The tests set the permission to 0 or 2 and expect 1 inside a call, so -99 cannot be mistaken
    // for a recorded value.
    int32_t permission = -99;
    int32_t calls = 0;
    // Only the pointer is kept, so it must refer to text that outlives the call, such as a literal
    // or a name in the builtin table.
    const char* by = "";
};
// The script and builtin bodies have fixed signatures with no room for a test's own data, so they
// report through this global. Tests assign a fresh Seen before a call whose count they check.
Seen g_seen;

void Note(const char* by, int32_t argc, const RValue* const* args) {
    g_seen.by = by;
    g_seen.args.clear();
    // NaN never equals anything, itself included, so an argument of the wrong kind makes the
    // comparison of the argument lists fail.
    for (int32_t i = 0; i < argc; ++i)
        g_seen.args.push_back((args[i]->kind & KIND_MASK) == VALUE_REAL ? args[i]->val : NAN);
    // The permission has to be read during the call, since it is back at its earlier value by the
    // time the test can look.
    g_seen.permission = g_JSConstructorCounter;
    ++g_seen.calls;
}

RValue& ScriptBody(CInstance*, CInstance*, RValue& result, int32_t argc, RValue** args) {
    Note("script", argc, args);
    // The 33 here and the 44 from BuiltinBody let a test tell from the result alone which of the
    // two bodies ran.
    RValue_SetReal(&result, 33);
    return result;
}

void BuiltinBody(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    std::vector<const RValue*> pointers;
    // A builtin gets its arguments as one run of values, a script as an array of pointers.
    // Pointers to the values are collected so that Note can serve both.
    for (int32_t i = 0; i < argc; ++i) pointers.push_back(&args[i]);
    Note(Function_GetName(g_CurrentBuiltin), argc, pointers.data());
    RValue_SetReal(&result, 44);
}

// The record ties ScriptBody to the name of script 3. Methods made by the fixture carry the same
// function, which is how their name can be traced to that script.
const CompiledFunctionRecord kScriptRecord{"mvl_Script_third", ScriptBody, nullptr};

// Scripts 0 to 3 named "mvl_Script_first" ... (script 3 runs ScriptBody), builtin 3 swapped for
// BuiltinBody, and a collector for the method values and arrays.
class ScriptCallTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        LoadedGame(true);
        CollectorGame_ForgetLeftovers();
        CollectorGame_Load(16, false);
        // The tables are emptied first so that the scripts added below get the indices the tests
        // count on.
        TestFunctionTables_Clear();
        // These three take indices 0 to 2, which leaves 3 for the script with a compiled function.
        // The assertion on Script_Add holds the tests to that number.
        for (const char* name : {"mvl_Script_first", "mvl_Script_second", "mvl_Script_other"})
            TestScripts_Add(name);
        auto* third = new CScript("mvl_Script_third");
        third->m_pCompiledFunction = &kScriptRecord;
        ASSERT_EQ(Script_Add(third), 3);
        // Registration is skipped when the family is already in the table. The check after it
        // makes sure that entry 3 exists before it is replaced.
        if (RegisteredBuiltin("script_execute") == nullptr) Function_Resource_Register();
        ASSERT_GT(g_BuiltinFunctionTable.m_count, 3);
        m_saved = g_BuiltinFunctionTable.m_entries[3].m_function;
        g_BuiltinFunctionTable.m_entries[3].m_function = BuiltinBody;
        g_seen = Seen{};
        g_JSConstructorCounter = 0;
    }
    void TearDown() override {
        // The real function goes back into entry 3 before the tables are cleared, while the entry
        // is still where SetUp found it.
        g_BuiltinFunctionTable.m_entries[3].m_function = m_saved;
        g_JSConstructorCounter = 0;
        TestFunctionTables_Clear();
        CollectorGame_Shutdown();
        ErrorStateFixture::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Resource_Register, "script_execute", name, std::move(args));
    }
    // Gives the error text, or an empty string when the call raised nothing, so comparing with an
    // expected message also fails if the builtin wrongly went through.
    static std::string ErrorOf(const char* name, std::vector<RValue> args) {
        return CaptureScriptError([&] {
                   RValue r = Call(name, args);
                   RValue_Destroy(&r);
               })
            .value_or("");
    }
    // An array of those reals, held by the global object so that the collector keeps it.
    RValue Array(const std::vector<double>& values) {
        RValue v;
        v.pArray = Array_Create();
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        // With no values the loop does not run and the array keeps length 0, a case the
        // script_execute_ext tests use.
        for (size_t i = 0; i < values.size(); ++i) {
            RValue element = Real(values[i]);
            Array_SetElement(&v, &element, nullptr, int32_t(i));
        }
        // The counter makes each name new, as in "array0" and then "array1". Reusing a name would
        // replace the earlier value and take away the reference that keeps it from being
        // collected.
        g_GlobalObject->AddRValue(("array" + std::to_string(m_made++)).c_str(), &v, 0);
        return v;
    }
    // A method running script 3's compiled function, held by the global object.
    RValue Method() {
        RValue v;
        RValue_NewScriptRef(&v);
        // The method gets its function directly and no script index, so a builtin asked for its
        // name has to work back from the function pointer.
        static_cast<CScriptRef*>(v.pObj)->m_pNativeObjectFunction = ScriptBody;
        g_GlobalObject->AddRValue(("method" + std::to_string(m_made++)).c_str(), &v, 0);
        return v;
    }

    BuiltinFunction m_saved = nullptr;
    int m_made = 0;
};

TEST_F(ScriptCallTest, ExistsTakesAnIndexOrAnIdentifier) {
    // There are four scripts, so 3 and 100003 both mean the last one, while 4 and 100004 are one
    // past it. The path reference also has index 3, which shows that the reference type is checked
    // and not just the number.
    const struct {
        RValue arg;
        double want;
    } cases[] = {
        {Real(3), 1},      {Real(100003), 1}, {Ref(REFTYPE_SCRIPT, 100001), 1}, {Real(4), 0},
        {Real(100004), 0}, {Real(-1), 0},     {Ref(REFTYPE_PATH, 3), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TakeReal(Call("script_exists", {c.arg})), c.want) << c.arg.val;
}

TEST_F(ScriptCallTest, NamesCoverScriptsBuiltinsAndTheGapBetween) {
    // Here a number below 100000 means a builtin: 0 is the first entry, and 100001 is script 1,
    // answered without its "mvl_Script_" prefix. From the builtin count up to 99999 the answer is
    // "<unknown>", while a negative number or a script past the end gives undefined.
    const struct {
        RValue arg;
        std::string want;
    } cases[] = {
        {Real(100001), "second"},
        {Ref(REFTYPE_SCRIPT, 100003), "third"},
        {Real(100009), "<undefined>"},
        {Real(0), g_BuiltinFunctionTable.m_entries[0].m_name},
        {Real(g_BuiltinFunctionTable.m_count), "<unknown>"},
        {Real(99999), "<unknown>"},
        {Real(-1), "<undefined>"},
    };
    for (const auto& c : cases) EXPECT_EQ(TakeText(Call("script_get_name", {c.arg})), c.want) << c.arg.val;
}

TEST_F(ScriptCallTest, AMethodsNameIsFoundOnceAndKept) {
    RValue method = Method();
    EXPECT_EQ(TakeText(Call("script_get_name", {method})), "third");
    auto* function = static_cast<CScriptRef*>(method.pObj);
    // The first query must have stored the name on the method, otherwise the second query below
    // would have nothing to fall back on.
    ASSERT_NE(function->m_pCachedName, nullptr);
    // The kept name answers even when the function can no longer be traced to its script.
    function->m_pNativeObjectFunction = nullptr;
    EXPECT_EQ(TakeText(Call("script_get_name", {method})), "third");

    // This method loses its function before its name is ever asked for, so unlike the one above it
    // has no kept name to answer with.
    RValue bare = Method();
    static_cast<CScriptRef*>(bare.pObj)->m_pNativeObjectFunction = nullptr;
    RValue r = Call("script_get_name", {bare});
    EXPECT_EQ(r.kind & KIND_MASK, VALUE_UNDEFINED) << "a method without a compiled function has no name here";
}

TEST_F(ScriptCallTest, ExecuteCallsTheBuiltinOrScriptWithTheArgumentsAfterTheFirst) {
    // The first argument picks what to call and is not passed on: 3, 7, 8 runs builtin 3 with 7
    // and 8. An empty "by" means that the caller's name is not compared in the loop, and the
    // builtin's name is checked after it.
    const struct {
        std::vector<RValue> args;
        const char* by;
        std::vector<double> passed;
        double result;
    } cases[] = {
        {{Real(3), Real(7), Real(8)}, "", {7, 8}, 44},
        {{Real(100003), Real(7)}, "script", {7}, 33},
        {{Ref(REFTYPE_SCRIPT, 100003)}, "script", {}, 33},
    };
    for (const auto& c : cases) {
        g_seen = Seen{};
        EXPECT_EQ(TakeReal(Call("script_execute", c.args)), c.result) << c.args[0].val;
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.args, c.passed);
        EXPECT_EQ(g_seen.permission, 1) << "constructors may run inside the call";
        EXPECT_EQ(g_JSConstructorCounter, 0) << "and not after it";
        if (*c.by != 0) {
            EXPECT_STREQ(g_seen.by, c.by);
        }
    }
    // Builtin 3 runs as the running builtin, so its errors name it.
    g_seen = Seen{};
    TakeReal(Call("script_execute", {Real(3)}));
    EXPECT_STREQ(g_seen.by, g_BuiltinFunctionTable.m_entries[3].m_name);
    g_seen = Seen{};
    EXPECT_EQ(TakeReal(Call("script_execute", {Method(), Real(5)})), 33);
    EXPECT_EQ(g_seen.args, std::vector<double>{5}) << "a method runs its script";
}

TEST_F(ScriptCallTest, AMissingScriptIsReportedAndThePermissionComesBack) {
    // The ids sit around the edges of both ranges: one past the last script, negative numbers, the
    // largest 32-bit integer, 200003, which would be script 100003, and the first number after the
    // builtins.
    for (double id :
         {100004.0, -1.0, -100000.0, 2147483647.0, 200003.0, double(g_BuiltinFunctionTable.m_count)}) {
        g_JSConstructorCounter = 0;
        EXPECT_EQ(ErrorOf("script_execute", {Real(id), Real(1)}), "Trying to execute non-existing script.")
            << id;
        EXPECT_EQ(g_JSConstructorCounter, 0) << id << ": the permission is restored when the error unwinds";
        EXPECT_EQ(g_seen.calls, 0) << id;
    }
    // Starting from 2 shows that the earlier value is put back. With a start of 0, a plain reset
    // to zero would look the same.
    g_JSConstructorCounter = 2;
    EXPECT_EQ(ErrorOf("script_execute_ext", {Real(100004), Array({1})}),
              "Trying to execute non-existing script.");
    EXPECT_EQ(g_JSConstructorCounter, 2);
}

TEST_F(ScriptCallTest, ExecuteExtPassesTheChosenRangeOfTheArray) {
    const RValue abc = Array({1, 2, 3});
    // The third argument is the offset and the fourth the count. Offset 1 with count 1 passes only
    // the 2, count 99 is cut to the two elements left, and a negative count passes none. Offset 3
    // equals the length and is still accepted, giving an empty range.
    const struct {
        std::vector<RValue> args;
        std::vector<double> passed;
    } cases[] = {
        {{Real(100003), abc, Real(1), Real(1)}, {2}},
        {{Real(100003), abc}, {1, 2, 3}},
        {{Real(100003), abc, Real(3)}, {}},
        {{Real(100003), abc, Real(1), Real(99)}, {2, 3}},
        {{Real(100003), abc, Real(0), Real(-2)}, {}},
        {{Real(100003)}, {}},
        {{Real(3), abc, Real(2)}, {3}},
        {{Real(100003), Array({})}, {}},
    };
    for (const auto& c : cases) {
        g_seen = Seen{};
        RValue r = Call("script_execute_ext", c.args);
        RValue_Destroy(&r);
        // The callee runs once even when the range is empty or no array is given. An empty
        // argument list alone could also mean that nothing was called.
        EXPECT_EQ(g_seen.calls, 1) << c.args.size();
        EXPECT_EQ(g_seen.args, c.passed) << c.args.size();
        EXPECT_EQ(g_JSConstructorCounter, 0);
    }
    EXPECT_EQ(abc.pArray->m_length, 3) << "the array is only read";
}

TEST_F(ScriptCallTest, ExecuteExtRefusesABadOffsetOrANonArrayBeforeCalling) {
    // The offset may equal the length, so one element allows 0..1. A value that is not an array
    // counts as length 0 when the offset is checked, and that check comes first: offset 1 fails as
    // outside 0..0, while offset 0 passes and the type error follows.
    const struct {
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {{Real(100003), Array({1}), Real(2)}, "array base offset 2 is out of range 0..1"},
        {{Real(100003), Array({1}), Real(-1)}, "array base offset -1 is out of range 0..1"},
        {{Real(100003), Real(5)}, "script_execute_ext : argument 2 is not an array"},
        {{Real(100003), Real(5), Real(1)}, "array base offset 1 is out of range 0..0"},
        {{Real(100003), Real(5), Real(0)}, "script_execute_ext : argument 2 is not an array"},
    };
    for (const auto& c : cases) {
        g_seen = Seen{};
        EXPECT_EQ(ErrorOf("script_execute_ext", c.args), c.error);
        // The refusal has to come before the callee is entered, so the recorder must still show no
        // call.
        EXPECT_EQ(g_seen.calls, 0);
        EXPECT_EQ(g_JSConstructorCounter, 0);
    }
}

// Timelines and objects loaded from an assembled game: timeline 0 has moments at 5, 20 and 60,
// timeline 1 none; object 0 is solid and persistent with parent 1, object 1 has no parent, object 2
// has parent 0, object 3 none.
class TimelineObjectTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        std::string error;
        // Timelines and objects are numbered in the order they appear here, so child is 0, root 1,
        // leaf 2 and other 3. The child names its parent by number before that parent is declared.
        ASSERT_TRUE(m_image.Load(".code c\nexit.i\n"
                                 ".timeline steps\n.moment 5 c\n.moment 20 c\n.moment 60 c\n.timeline empty\n"
                                 ".object child parent=1 sprite=4 solid persistent\n.object root\n"
                                 ".object leaf parent=0\n.object other\n",
                                 &error))
            << error;
        const uint32_t timelines = m_image.Chunk("TMLN"), objects = m_image.Chunk("OBJT");
        ASSERT_TRUE(TMLN_Load(timelines, ChunkSize(timelines))) << GameData_GetError();
        // The object table has to exist before OBJT_Load fills it.
        Object_InitTable();
        ASSERT_TRUE(OBJT_Load(objects, ChunkSize(objects))) << GameData_GetError();
    }
    void TearDown() override {
        // The image is a member of the fixture and is destroyed after TearDown, so its bytes are
        // still there while both tables are shut down.
        TimeLine_Shutdown();
        Object_Shutdown();
        ErrorStateFixture::TearDown();
    }
    uint32_t ChunkSize(uint32_t base) const {
        uint32_t size = 0;
        // A chunk's size is stored in the four bytes just before its data, hence base - 4. Copying
        // the bytes avoids reading an integer from an address that may not be aligned.
        memcpy(&size, m_image.game.data() + base - 4, 4);
        return size;
    }
    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Resource_Register, "script_execute", name, std::move(args));
    }
    static std::string ErrorOf(const char* name, std::vector<RValue> args) {
        return CaptureScriptError([&] {
                   RValue r = Call(name, args);
                   RValue_Destroy(&r);
               })
            .value_or("");
    }
    // "kind:index" of a reference result, "-" for any other.
    static std::string RefOf(RValue r) {
        // A reference with index -1 still prints as "kind:-1", so a reference to nothing can be
        // told from a result that is no reference at all.
        if ((r.kind & KIND_MASK) != VALUE_REF) return "-";
        return std::to_string(RValue_RefType(&r)) + ":" + std::to_string(RValue_RefIndex(&r));
    }
    static std::string RefText(int32_t type, int32_t index) {
        return std::to_string(type) + ":" + std::to_string(index);
    }
    TestGameImage m_image;
};

TEST_F(TimelineObjectTest, TimelineQueriesAnswerForFullEmptyAndMissingTimelines) {
    const struct {
        const char* name;
        double timeline;
        double want;
    } cases[] = {
        {"timeline_max_moment", 0, 60}, {"timeline_max_moment", 1, 0}, {"timeline_size", 0, 3},
        {"timeline_size", 1, 0},        {"timeline_exists", 1, 1},     {"timeline_exists", 7, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TakeReal(Call(c.name, {Real(c.timeline)})), c.want) << c.name;
    // Timeline 1 existed with no moments and answered 0 above. Once deleted, it answers -1 to the
    // same queries, so callers can tell empty from missing.
    ASSERT_TRUE(TimeLine_Delete(1));
    EXPECT_EQ(TakeReal(Call("timeline_max_moment", {Real(1)})), -1);
    EXPECT_EQ(TakeReal(Call("timeline_size", {Ref(REFTYPE_TIMELINE, 1)})), -1);
    EXPECT_EQ(TakeText(Call("timeline_get_name", {Real(0)})), "steps");
    EXPECT_EQ(TakeText(Call("timeline_get_name", {Real(1)})), "<undefined>");
}

TEST_F(TimelineObjectTest, AddingAScriptTwiceAtOneTimeKeepsOneMomentWithTheSecond) {
    // Timeline 0 already has a moment at 20 from the game, so both calls replace its action and
    // the count stays at 3.
    RValue r = Call("timeline_moment_add_script", {Real(0), Real(20), Real(100001)});
    RValue_Destroy(&r);
    r = Call("timeline_moment_add_script", {Real(0), Real(20), Real(100002)});
    RValue_Destroy(&r);
    // Timeline 1 starts empty. Two adds at 8 leave one moment, and the later add at 3 must go in
    // front of it, giving times 3 and 8 with script 100002 at index 1.
    r = Call("timeline_moment_add_script", {Real(1), Real(8), Real(100001)});
    RValue_Destroy(&r);
    r = Call("timeline_moment_add_script", {Real(1), Real(8), Real(100002)});
    RValue_Destroy(&r);
    r = Call("timeline_moment_add_script", {Real(1), Real(3), Real(100003)});
    RValue_Destroy(&r);
    const CTimeLine* steps = TimeLine_Get(0);
    ASSERT_EQ(steps->GetMomentCount(), 3);
    EXPECT_EQ(steps->GetMomentEvent(steps->FindMoment(20)), TimeLine_ScriptAction(100002));
    const CTimeLine* empty = TimeLine_Get(1);
    ASSERT_EQ(empty->GetMomentCount(), 2);
    EXPECT_EQ(empty->GetMomentTime(0), 3) << "in time order";
    EXPECT_EQ(empty->GetMomentEvent(1), TimeLine_ScriptAction(100002));
}

TEST_F(TimelineObjectTest, ClearingAndDeletingTimelines) {
    const CTimeLine* steps = TimeLine_Get(0);
    // The actions are read out before anything is cleared, because clearing shifts what each index
    // holds.
    const uintptr_t at20 = steps->GetMomentEvent(1), at60 = steps->GetMomentEvent(2);
    ASSERT_NE(at20, 0u);
    RValue r = Call("timeline_moment_clear", {Real(0), Real(21)});
    RValue_Destroy(&r);
    EXPECT_EQ(steps->GetMomentEvent(1), at20) << "no moment at 21";
    r = Call("timeline_moment_clear", {Real(0), Real(20)});
    RValue_Destroy(&r);
    // Clearing the moment at 20 keeps the count at 3, and index 1 then holds the action that was
    // at index 2.
    ASSERT_EQ(steps->GetMomentCount(), 3);
    EXPECT_EQ(steps->GetMomentEvent(1), at60) << "the later actions move down";
    r = Call("timeline_clear", {Real(0)});
    RValue_Destroy(&r);
    EXPECT_EQ(TimeLine_Get(0)->GetMomentCount(), 0);

    // Indices 0 and 1 are taken, so the new timeline gets 2, and its default name ends in that
    // number.
    RValue added = Call("timeline_add", {});
    EXPECT_EQ(RefOf(added), RefText(REFTYPE_TIMELINE, 2));
    EXPECT_STREQ(TimeLine_GetName(2), "__newtimeline2");
    EXPECT_EQ(TakeReal(Call("timeline_delete", {Real(2)})), 1);
    EXPECT_FALSE(TimeLine_Exists(2));
    EXPECT_EQ(ErrorOf("timeline_delete", {Real(2)}), "Trying to delete non-existing timeline.");
    // With errors suppressed the refused call returns, so its result can be checked too: 0,
    // against 1 for the delete that worked.
    ScopedSuppressErrors suppressed;
    EXPECT_EQ(TakeReal(Call("timeline_delete", {Real(2)})), 0);
}

TEST_F(TimelineObjectTest, ObjectQueriesGiveReferencesAndFlags) {
    // The image gives object 0 a sprite but no mask, and object 1 no parent. What is not set comes
    // back as a reference of the right type with index -1.
    const struct {
        const char* name;
        double object;
        std::string want;
    } refs[] = {
        {"object_get_parent", 1, RefText(REFTYPE_OBJECT, -1)},
        {"object_get_parent", 0, RefText(REFTYPE_OBJECT, 1)},
        {"object_get_sprite", 0, RefText(REFTYPE_SPRITE, 4)},
        {"object_get_mask", 0, RefText(REFTYPE_SPRITE, -1)},
    };
    for (const auto& c : refs)
        EXPECT_EQ(RefOf(Call(c.name, {Real(c.object)})), c.want) << c.name << " " << c.object;
    // The parents run from 2 to 0 to 1, so 1 is an ancestor of 2 through object 0. The relation
    // goes one way only, and an object is not its own ancestor.
    const struct {
        const char* name;
        std::vector<RValue> args;
        double want;
    } reals[] = {
        {"object_get_solid", {Real(0)}, 1},
        {"object_get_solid", {Real(1)}, 0},
        {"object_get_persistent", {Real(0)}, 1},
        {"object_get_visible", {Real(1)}, 1},
        {"object_get_physics", {Real(0)}, 0},
        {"object_is_ancestor", {Real(0), Real(1)}, 1},
        {"object_is_ancestor", {Real(0), Real(0)}, 0},
        {"object_is_ancestor", {Real(1), Real(0)}, 0},
        {"object_is_ancestor", {Real(2), Real(1)}, 1},
        {"object_is_ancestor", {Real(1), Real(2)}, 0},
    };
    for (const auto& c : reals)
        EXPECT_EQ(TakeReal(Call(c.name, c.args)), c.want) << c.name << " " << c.args[0].val;
    RValue exists = Call("object_exists", {Real(1)});
    // The kind is checked apart from the value, because a real 1 would pass the value check just
    // as well as a true.
    EXPECT_EQ(exists.kind & KIND_MASK, VALUE_BOOL);
    EXPECT_EQ(exists.val, 1.0);
    exists = Call("object_exists", {Real(40)});
    EXPECT_EQ(exists.kind & KIND_MASK, VALUE_BOOL);
    EXPECT_EQ(exists.val, 0.0);
    EXPECT_EQ(TakeText(Call("object_get_name", {Ref(REFTYPE_OBJECT, 2)})), "leaf");
    EXPECT_EQ(TakeText(Call("object_get_name", {Real(7)})), "<undefined>");
}

TEST_F(TimelineObjectTest, AParentChainThatLoopsEnds) {
    // The loader refuses such a chain; one made after loading must still not hang the search.
    Object_Get(1)->m_parentIndex = 2;
    // The parents now run 0, 1, 2 and back to 0. Object 3 is not among them, so the search has to
    // stop by itself and answer 0. Object 2 is reached from 0 in two steps and is still found.
    EXPECT_EQ(TakeReal(Call("object_is_ancestor", {Real(0), Real(3)})), 0);
    EXPECT_EQ(TakeReal(Call("object_is_ancestor", {Real(0), Real(2)})), 1);
}

TEST_F(TimelineObjectTest, SettersChangeOnlyTheirOwnBit) {
    const uint32_t before = Object_Get(0)->m_flags;
    RValue r = Call("object_set_visible", {Real(0), Real(0)});
    RValue_Destroy(&r);
    // The whole flag word is compared, so a change to any bit other than the visible one would
    // fail here.
    EXPECT_EQ(Object_Get(0)->m_flags, before & ~COBJECT_FLAG_VISIBLE);
    r = Call("object_set_solid", {Real(1), Bool(true)});
    RValue_Destroy(&r);
    EXPECT_EQ(TakeReal(Call("object_get_solid", {Real(1)})), 1);
    // Setting solid on object 1 must leave the visible bit that it had from the start.
    EXPECT_EQ(TakeReal(Call("object_get_visible", {Real(1)})), 1);
    // The sprite is given as a reference and the mask as a plain number, so both accepted forms
    // are covered.
    r = Call("object_set_sprite", {Real(1), Ref(REFTYPE_SPRITE, 9)});
    RValue_Destroy(&r);
    r = Call("object_set_mask", {Real(1), Real(2)});
    RValue_Destroy(&r);
    EXPECT_EQ(Object_Get(1)->m_spriteIndex, 9);
    EXPECT_EQ(Object_Get(1)->m_maskIndex, 2);
}

TEST_F(TimelineObjectTest, RefusedArgumentsLeaveTheDefaults) {
    ScopedSuppressErrors suppressed;
    // Index 99 is outside the table, and the answer is the same -1 reference that an object
    // without a parent gives.
    EXPECT_EQ(RefOf(Call("object_get_parent", {Real(99)})), RefText(REFTYPE_OBJECT, -1));
    EXPECT_EQ(TakeReal(Call("object_is_ancestor", {Real(1), Real(99)})), 0)
        << "a refused ancestor is not the missing parent of a parentless object";
    EXPECT_EQ(TakeReal(Call("object_get_solid", {Real(-1)})), 0);
    EXPECT_EQ(TakeReal(Call("timeline_size", {Real(9)})), -1);
    // One suppressor covers all the calls above, so this shows that at least one of them raised an
    // error. The returned defaults are what each call is checked by.
    EXPECT_TRUE(suppressed.Raised());
}

} // namespace function_script_resource_test
