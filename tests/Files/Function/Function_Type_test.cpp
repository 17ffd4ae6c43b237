// The type builtins: kind tests, conversions, handle_parse and Handle_IsValid; the method builtins
// (method, method_get_index, method_get_self, method_call); typeof, instanceof and is_instanceof;
// the weak references. Each is called by name from the registered table, the way scripts reach it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Type.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/CWeakRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"
#include "support/ValueMakers.h"

namespace function_type_test {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The registered entry of that name, registering the Math family when it is absent.
const BuiltinFunctionEntry* Entry(const char* name) {
    // The first pass looks the name up as the table stands. When it finds nothing, the Math family
    // is registered and the second pass searches again, so a test need not register Math itself.
    // The scan runs from index 0 and stops at the first match, so a name held twice gives its
    // earlier entry.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i) {
            const BuiltinFunctionEntry* e = &g_BuiltinFunctionTable.m_entries[i];
            if (std::strcmp(e->m_name, name) == 0) return e;
        }
        Function_Math_Register();
    }
    return nullptr;
}

int32_t IndexOf(const char* name) {
    // The distance from the start of the table is the number that stands for the builtin as a
    // function value: tests pass it to method and is_callable. The name has to be registered,
    // because the subtraction only means something for an entry inside the table.
    return int32_t(Entry(name) - g_BuiltinFunctionTable.m_entries);
}

// Calls the builtin by name as the virtual machine does (the entry named as the running builtin, a
// short call padded to the registered count). String arguments are released afterwards, also when
// the call raises; the result is the caller's.
RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
    const BuiltinFunctionEntry* entry = Entry(name);
    // An EXPECT and not an ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns an RValue. The null test further down ends the call instead.
    EXPECT_NE(entry, nullptr) << name;
    RValue result;
    // The result starts as undefined, so a builtin that returns without writing it reads as
    // "undefined". Several tests depend on this to see that nothing was produced.
    RValue_SetUndefined(&result);
    // Declared before the early return, so the strings are released on that path too. It refers to
    // the by-value parameter, which outlives it. Arrays and objects are left alone here because
    // the collector releases them.
    struct Release {
        std::vector<RValue>& args;
        ~Release() {
            for (RValue& a : args)
                if (RValue_Kind(&a) == VALUE_STRING) RValue_Destroy(&a);
        }
    } release{args};
    if (entry == nullptr) return result;
    const int32_t argc = int32_t(args.size());
    // Only the array is padded. The builtin still receives the real argc, which is how it can tell
    // an argument that was left out from one given as undefined.
    BuiltinArgs padded(entry->m_argCount, argc, args.data());
    CurrentBuiltinScope current(entry);
    entry->m_function(result, self, self, argc, padded.Get());
    return result;
}

// Gives the message of the error the call raised, or nullopt when it raised none. The result is
// destroyed inside the lambda, and that line is reached only when the call returned normally.
std::optional<std::string> ErrorOf(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
    return CaptureScriptError([&] {
        RValue r = Call(name, std::move(args), self);
        RValue_Destroy(&r);
    });
}

// "bool:1", "real:31", "undefined", "ref:<type>:<index>", "string:<text>", "int64:<n>", ...
std::string Describe(const RValue& v) {
    switch (RValue_Kind(&v)) {
    case VALUE_BOOL: return "bool:" + std::to_string(int(v.val));
    // std::to_string writes six decimals, so 31 becomes "real:31.000000". The expected texts in
    // the tests are written to that form.
    case VALUE_REAL: return "real:" + std::to_string(v.val);
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_INT64: return "int64:" + std::to_string(v.v64);
    case VALUE_REF: return "ref:" + std::to_string(RValue_RefType(&v)) + ":" + std::to_string(RValue_RefIndex(&v));
    // A string value may carry no text at all. It is shown as empty, since building a std::string
    // from a null pointer is undefined behaviour.
    case VALUE_STRING: return std::string("string:") + (RValue_StringText(&v) ? RValue_StringText(&v) : "");
    case VALUE_PTR: return "ptr:" + std::to_string(reinterpret_cast<intptr_t>(v.ptr));
    case VALUE_OBJECT: return "object";
    // Prints the raw kind word and not what RValue_Kind makes of it, so extra bits in the word
    // show up in a failure message.
    default: return "kind:" + std::to_string(v.kind);
    }
}

std::string Result(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
    RValue r = Call(name, std::move(args), self);
    // The description is taken before the result is destroyed, because for a string it reads the
    // text the result still holds.
    std::string d = Describe(r);
    RValue_Destroy(&r);
    return d;
}

// Has to stay in step with the VALUE_REF case of Describe, since the tests compare the two texts.
std::string RefText(int32_t type, int32_t index) {
    return "ref:" + std::to_string(type) + ":" + std::to_string(index);
}

// Wraps the pointer without taking ownership. The same helper serves structs and instances, both
// of which are passed as a QxObjectBase.
RValue ObjectValue(QxObjectBase* o) {
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Nothing here roots the new struct. A test that runs a collection and still needs it has to root
// it or make it reachable, and the weak reference tests use the opposite case to let a target die.
QxObjectBase* NewStruct() {
    RValue made = ObjectValue(QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    QxStruct_Init(&made);
    return made.pObj;
}

// An array value of the values (each assigned, so strings are shared), released by the collector.
RValue ArrayOf(const std::vector<RValue>& values) {
    RValue a;
    a.pArray = Array_Create();
    a.flags = 0;
    a.kind = VALUE_ARRAY;
    for (size_t i = 0; i < values.size(); ++i) RValue_SetIndexed(&a, &values[i], nullptr, int32_t(i));
    return a;
}

// A builtin that records the arguments it is called with, as numbers.
std::vector<std::vector<double>> g_calls;
void Record(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    std::vector<double> got;
    // An argument of another kind is recorded as NaN. NaN equals nothing, itself included, so
    // comparing that call with an expected list fails and cannot pass by accident.
    for (int32_t i = 0; i < argc; ++i) got.push_back(RValue_Kind(&args[i]) == VALUE_REAL ? args[i].val : kNaN);
    g_calls.push_back(got);
    // Returning the argument count lets a test check it through the value method_call hands back,
    // apart from what g_calls holds.
    RValue_SetReal(&result, double(argc));
}
void Raise(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("callee raised");
}
// A routine no table entry has.
void Unregistered(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// Puts each test on an empty script table, no buffers and an enabled collector, so that ids can be
// predicted: the first script a test adds has index 0 and id 100000.
class TypeBuiltins : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        LoadedGame(true);
        CollectorGame_ForgetLeftovers();
        GC_SetEnabled(true);
        CollectorGame_Load(16, false);
        Script_Free();
        // The handle tests count buffer slots: a table another test grew would make slot 0 valid.
        Buffer_FreeAll();
        g_calls.clear();
        m_lastId = Room_GetLastInstanceId();
    }
    // The base class goes last, the reverse of SetUp, where it goes first. The scripts are freed
    // while the collector game is still loaded.
    void TearDown() override {
        Room_SetLastInstanceId(m_lastId);
        Script_Free();
        g_calls.clear();
        CollectorGame_Shutdown();
        ErrorStateFixture::TearDown();
    }
    // A script with code (it returns 0), appended to the script table; its id (100000 + index).
    static int32_t AddScript(const char* name) {
        return FUNCTION_ID_SCRIPT_BASE +
               vmprog::AddScript(name, vmprog::MakeCode({vmprog::PushE(0), vmprog::kConvIV, vmprog::kRetV}));
    }
    // A struct as a constructor makes it: its prototype is the constructor's static struct.
    static QxObjectBase* Constructed(int32_t scriptId) {
        // Only the prototype link is set and no constructor code runs. That link is what
        // instanceof and is_instanceof are tested against, so it is enough to make the struct
        // count as one made by the script.
        QxObjectBase* object = NewStruct();
        object->m_pPrototype = Script_GetStaticStruct(scriptId);
        return object;
    }
    // An undefined self asks for an unbound method. The function may be the number of a builtin, a
    // script id or an existing function object. The kind check is an EXPECT, so a test goes on
    // after a failure here.
    RValue Method(RValue self, RValue function) {
        RValue m = Call("method", {self, function});
        EXPECT_EQ(RValue_Kind(&m), VALUE_OBJECT);
        return m;
    }
    // The last instance id as it was before the test. Some tests move it to set the range of valid
    // instance handles, and TearDown puts it back so that later tests do not see the change.
    int32_t m_lastId = 0;
};

// ---- kind tests ----

TEST_F(TypeBuiltins, KindTestsLookAtTheKindWord) {
    QxObjectBase* structure = NewStruct();
    InstanceWorld world;
    CInstance* instance = world.AddInstance(world.AddObject(0, "obj_kind"), 100001);
    // One method over a builtin serves both the is_struct and the is_method rows, where it answers
    // true to each. The bare index of the same builtin is a plain number and is no method.
    RValue method = Method(Undefined(), Real(IndexOf("abs")));
    struct Row {
        const char* builtin;
        RValue value;
        bool expected;
    } rows[] = {
        {"is_real", Real(1), true},
        {"is_real", Int32(1), false},
        {"is_real", OfKind(VALUE_REAL | 0x10000000, 0), false}, // a marked kind word is not a plain number
        {"is_numeric", Bool(true), true},
        {"is_numeric", Ref(REFTYPE_DS_MAP, 0), true},
        {"is_numeric", Int64(5), true},
        {"is_numeric", Int32(5), true},
        {"is_numeric", OfKind(VALUE_REAL | 0x10000000, 0), true},
        {"is_numeric", Undefined(), false},
        {"is_numeric", OfKind(VALUE_PTR, 0), false},
        {"is_bool", Bool(false), true},
        {"is_bool", Real(0), false},
        {"is_string", Str("x"), true},
        {"is_string", Real(0), false},
        {"is_array", ArrayOf({}), true},
        {"is_array", Undefined(), false},
        {"is_undefined", Undefined(), true},
        {"is_undefined", OfKind(VALUE_NULL), false},
        {"is_int32", Int32(3), true},
        {"is_int32", Int64(3), false},
        {"is_int64", Int64(3), true},
        {"is_int64", Int32(3), false},
        {"is_ptr", OfKind(VALUE_PTR, 8), true},
        {"is_ptr", Real(8), false},
        {"is_struct", ObjectValue(structure), true},
        {"is_struct", method, true},
        {"is_struct", ObjectValue(instance), false},
        {"is_struct", OfKind(VALUE_OBJECT, 0), false},
        {"is_method", method, true},
        {"is_method", ObjectValue(structure), false},
        {"is_method", ArrayOf({}), false},
        {"is_method", Real(IndexOf("abs")), false},
        {"is_handle", Ref(REFTYPE_SPRITE, 1), true},
        {"is_handle", Real(1), false},
    };
    for (Row& row : rows) {
        // Made anew for each row, so that Raised speaks of that row alone. The kind tests have to
        // answer for odd values, such as a null object or a marked kind word, without raising
        // anything.
        ScopedSuppressErrors quiet;
        EXPECT_EQ(Result(row.builtin, {row.value}), row.expected ? "bool:1" : "bool:0")
            << row.builtin << " of " << Describe(row.value);
        EXPECT_FALSE(quiet.Raised()) << row.builtin << " of " << Describe(row.value);
    }
}

TEST_F(TypeBuiltins, NaNAndInfinityTests) {
    struct Row {
        const char* builtin;
        RValue value;
        // A number and not a bool, because is_infinity tells the sign: negative infinity gives -1,
        // positive gives 1 and everything else 0, while the result still has the bool kind.
        double expected;
    } rows[] = {
        {"is_nan", Str("12"), 0},
        {"is_nan", Str("abc"), 1},
        {"is_nan", Str(nullptr), 1},
        {"is_nan", ArrayOf({Real(1)}), 1},
        {"is_nan", Undefined(), 1},
        {"is_nan", ObjectValue(NewStruct()), 1},
        {"is_nan", Bool(false), 0},
        {"is_nan", Real(kNaN), 1},
        {"is_nan", Real(1.5), 0},
        {"is_nan", OfKind(VALUE_PTR, 8), 0}, // not readable as a real: the quiet read gives 0
        {"is_infinity", Real(-kInf), -1},
        {"is_infinity", Real(kInf), 1},
        {"is_infinity", Real(1e308), 0},
        {"is_infinity", Str("abc"), 0},
        {"is_infinity", Undefined(), 0},
    };
    for (Row& row : rows) {
        RValue r = Call(row.builtin, {row.value});
        EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL) << row.builtin << " of " << Describe(row.value);
        // Compares the stored number itself. A check for true or false alone would let 1 pass
        // where -1 is expected.
        EXPECT_EQ(r.val, row.expected) << row.builtin << " of " << Describe(row.value);
        RValue_Destroy(&r);
    }
}

// The quiet reads leave the suppression state and the raised flag as they found them, on or off.
TEST_F(TypeBuiltins, TheQuietReadsPutTheErrorStateBack) {
    // Both starting states are needed. A quiet read that simply switched suppression off when it
    // was done would pass the round that starts with false and fail the one that starts with true.
    for (bool suppressed : {false, true}) {
        g_ErrorsSuppressed = suppressed;
        g_ErrorRaised = false;
        for (const char* builtin : {"is_nan", "is_infinity"}) {
            // A pointer cannot be read as a real, so this value takes the quiet read through its
            // failing path, the one where the error state could be left changed.
            RValue r = Call(builtin, {OfKind(VALUE_PTR, 8)});
            RValue_Destroy(&r);
            EXPECT_EQ(g_ErrorsSuppressed, suppressed) << builtin;
            EXPECT_FALSE(g_ErrorRaised) << builtin;
        }
        RValue pointer = OfKind(VALUE_PTR, 8);
        EXPECT_EQ(Direct_real_quiet(&pointer), 0.0);
        EXPECT_EQ(g_ErrorsSuppressed, suppressed);
        EXPECT_FALSE(g_ErrorRaised);
    }
    // The last round leaves suppression on, so it is switched off again before the test ends.
    g_ErrorsSuppressed = false;
}

TEST_F(TypeBuiltins, IsCallableNamesBuiltinsAndExistingScripts) {
    const int32_t script = AddScript("callable_script");
    EXPECT_EQ(Result("is_callable", {Real(IndexOf("abs"))}), "bool:1");
    EXPECT_EQ(Result("is_callable", {Real(script)}), "bool:1");
    // The script table is full up to Script_Count() - 1, so this id is the first one past the end.
    // The next check does the same for the builtin table with m_count.
    EXPECT_EQ(Result("is_callable", {Real(FUNCTION_ID_SCRIPT_BASE + Script_Count())}), "bool:0");
    EXPECT_EQ(Result("is_callable", {Real(g_BuiltinFunctionTable.m_count)}), "bool:0");
    EXPECT_EQ(Result("is_callable", {Ref(REFTYPE_SCRIPT, script)}), "bool:1");
    EXPECT_EQ(Result("is_callable", {Str("abs")}), "bool:0");
}

// ---- conversions ----

TEST_F(TypeBuiltins, ConversionsGiveTheRuntimesResults) {
    // The values are chosen at the edges of each conversion. int64 drops the fraction toward zero,
    // so -3.7 gives -3 and not -4. For bool, 0.6 is true and 0.4 false, although neither is zero.
    // The text "0x1F" is read as hexadecimal, 1 * 16 + 15 = 31.
    struct Row {
        const char* builtin;
        RValue value;
        std::string expected;
    } rows[] = {
        {"real", Str("0x1F"), "real:31.000000"},
        {"real", Real(2.5), "real:2.500000"},
        {"real", Int64(7), "real:7.000000"},
        {"real", Bool(true), "real:1.000000"},
        {"bool", Real(0.6), "bool:1"},
        {"bool", Real(0.4), "bool:0"},
        {"bool", Str("true"), "bool:1"},
        {"int64", Real(-3.7), "int64:-3"},
        {"int64", Str("123"), "int64:123"},
        {"ptr", Real(16), "ptr:16"},
    };
    for (Row& row : rows)
        EXPECT_EQ(Result(row.builtin, {row.value}), row.expected) << row.builtin << " of " << Describe(row.value);
}

TEST_F(TypeBuiltins, ConversionsRaiseTheRuntimesMessages) {
    EXPECT_EQ(ErrorOf("real", {Str("abc")}), "unable to convert string \"abc\" to number");
    EXPECT_EQ(ErrorOf("real", {OfKind(VALUE_UNSET)}), "REAL argument is unset");
    EXPECT_EQ(ErrorOf("bool", {OfKind(VALUE_UNSET)}), "bool argument is unset");
    EXPECT_EQ(ErrorOf("int64", {OfKind(VALUE_UNSET)}), "I64 argument is unset");
    EXPECT_EQ(ErrorOf("ptr", {OfKind(VALUE_UNSET)}), "PTR argument is unset");
    // The counterpart of the lines above: text that does read as a number raises nothing, so the
    // messages come from the bad values and not from the way the builtin is called.
    EXPECT_EQ(ErrorOf("real", {Str("2")}), std::nullopt);
}

// ---- handle_parse ----

TEST_F(TypeBuiltins, HandleParseReadsHandlesBackAndChecksTheirObjects) {
    // Maps 0 to 3 exist, map 2 has been destroyed (whatever maps another test left go first, so that
    // these get the first ids).
    Ds_DestroyAll();
    for (int i = 0; i < 4; ++i) DsMap_CreateFromPairs(0);
    // Leaves a hole below the highest id. Map 2 then tests an id that was once in use, while map 4
    // in the rows tests one that lies past the end.
    DsMap_Destroy(2);
    // Destroys the maps when the test is left, on whatever path, so that the ids of a later test
    // are not shifted by them.
    struct Destroy {
        ~Destroy() { Ds_DestroyAll(); }
    } destroy;
    // Sets the upper end of the instance ids that count: 100005 is kept and 100006 is refused.
    // This test creates no instance with id 100005, so the answer rests on the range and not on
    // finding one.
    Room_SetLastInstanceId(100005);
    // The name of a builtin of another family (registered here when this program has no such family);
    // a name gives its first entry.
    vmprog::Builtin("show_debug_message", Record);
    // Looked up after the registration above, because before it the name might not be in the
    // table. IndexOf gives the first entry of the name, as handle_parse is expected to.
    const int32_t showIndex = IndexOf("show_debug_message");
    // Two kinds of failure are kept apart. Text that does not have the form of a handle, or names
    // an unknown type, gives undefined. A well-formed handle whose object is missing keeps its
    // type and gets index -1, or -4 for an instance. 4294967299 is 2^32 + 3, so cutting it to 32
    // bits would wrongly name the existing map 3.
    struct Row {
        const char* text;
        std::string expected;
    } rows[] = {
        {"ref ds_map 3", RefText(REFTYPE_DS_MAP, 3)},
        {"ref ds_map 2", RefText(REFTYPE_DS_MAP, -1)},
        {"ref ds_map 4", RefText(REFTYPE_DS_MAP, -1)},
        {"ref ds_map -3", RefText(REFTYPE_DS_MAP, -1)},
        {"ref ds_map 99999999999", RefText(REFTYPE_DS_MAP, -1)},
        {"ref ds_map 4294967299", RefText(REFTYPE_DS_MAP, -1)}, // would wrap to 3
        {"ref ds_map +1", RefText(REFTYPE_DS_MAP, 1)},
        {"ref ds_map 1 trailing words", RefText(REFTYPE_DS_MAP, 1)},
        {"ref ds_list 0", RefText(REFTYPE_DS_LIST, -1)},
        {"ref instance 100005", RefText(REFTYPE_INSTANCE, 100005)},
        {"ref instance 100006", RefText(REFTYPE_INSTANCE, -4)},
        {"ref instance 12", RefText(REFTYPE_INSTANCE, -4)},
        {"ref instance -4", RefText(REFTYPE_INSTANCE, -4)},
        {"ref script show_debug_message", RefText(REFTYPE_SCRIPT, showIndex)},
        {"ref script abs", RefText(REFTYPE_SCRIPT, IndexOf("abs"))},
        {"ref script no_such_builtin", RefText(REFTYPE_SCRIPT, -1)},
        {"ref sprite abs", RefText(REFTYPE_SPRITE, -1)}, // a name of another asset kind
        {"ref buffer -7", RefText(REFTYPE_BUFFER, -1)},
        {"ref buffer 0", RefText(REFTYPE_BUFFER, -1)},
        {"ref time_source -5", RefText(REFTYPE_TIME_SOURCE, -1)},
        {"ref flexpanel 3", RefText(REFTYPE_FLEXPANEL, 3)}, // no owner claims it
        {"sprite 3", "undefined"},
        {"ref nosuchtype 1", "undefined"},
        {"ref sprite", "undefined"},
        {"ref", "undefined"},
        {"ref ", "undefined"},
        {"ref ds_map", "undefined"},
        {"", "undefined"},
        {"REF ds_map 3", "undefined"},
    };
    for (const Row& row : rows) EXPECT_EQ(Result("handle_parse", {Str(row.text)}), row.expected) << row.text;
    // Not a string: its text form is read, which is no handle.
    EXPECT_EQ(Result("handle_parse", {Real(3)}), "undefined");
}

// Text that ends where a blank or a word is still expected is read up to its end and no further (each
// string record holds exactly its text, so AddressSanitizer sees a read past it).
TEST_F(TypeBuiltins, HandleParseStopsAtTheEndOfTheText) {
    // A map left by a test that ran before would make "ds_map 0" name something.
    Ds_DestroyAll();
    // One blank decides between two answers. "ref ds_map" has no index part and gives undefined,
    // while "ref ds_map " has an empty one that is read as 0 and then fails the check for a live
    // map. The long instance number is 10^21, more than 64 bits can hold, and has to end as -4 and
    // not wrap into the valid range.
    struct Row {
        const char* text;
        std::string expected;
    } rows[] = {
        {"ref", "undefined"},
        {"ref ", "undefined"},
        {"ref d", "undefined"},
        {"ref ds_map", "undefined"},
        {"ref ds_map ", RefText(REFTYPE_DS_MAP, -1)}, // index 0, and no map 0 exists here
        {"ref ds_map 0", RefText(REFTYPE_DS_MAP, -1)},
        {"ref instance 1000000000000000000000", RefText(REFTYPE_INSTANCE, -4)},
        {"ref script ", RefText(REFTYPE_SCRIPT, -1)}, // an empty asset name names nothing
    };
    for (const Row& row : rows) EXPECT_EQ(Result("handle_parse", {Str(row.text)}), row.expected) << row.text;
}

TEST_F(TypeBuiltins, HandleValidityAsksEachOwner) {
    // Together with the base of 100000 this makes the valid instance ids 100000 to 100010, both
    // ends included. The rows try 99999 and 100011, the nearest values outside.
    Room_SetLastInstanceId(100010);
    // The rows need map 0 to be the only map: one left by a test that ran before would take index 0
    // and push this one to 1.
    Ds_DestroyAll();
    DsMap_CreateFromPairs(0);
    struct Destroy {
        ~Destroy() { Ds_DestroyAll(); }
    } destroy;
    // Types whose owner keeps a table are valid only for an index in use there, so most rows ask
    // for index 0 of an empty table. -4 is valid for an instance without naming one. The
    // flexpanel, particle emitter and 0x10000001 rows are accepted as they stand, while 0x2000040
    // is refused.
    struct Row {
        int32_t type;
        int32_t index;
        bool valid;
    } rows[] = {
        {REFTYPE_INSTANCE, -4, true},
        {REFTYPE_INSTANCE, 99999, false},
        {REFTYPE_INSTANCE, 100000, true},
        {REFTYPE_INSTANCE, 100010, true},
        {REFTYPE_INSTANCE, 100011, false},
        {REFTYPE_DS_MAP, 0, true},
        {REFTYPE_DS_MAP, 1, false},
        {REFTYPE_DS_MAP, -1, false},
        {REFTYPE_DS_GRID, 0, false},
        {REFTYPE_DS_QUEUE, 0, false},
        {REFTYPE_DS_STACK, 0, false},
        {REFTYPE_DS_PRIORITY, 0, false},
        {0x2000040, 0, false},
        {REFTYPE_SCRIPT, IndexOf("abs"), true},
        {REFTYPE_SCRIPT, -1, false},
        {REFTYPE_SPRITE, 0, false},
        {REFTYPE_BUFFER, 0, false},
        {REFTYPE_BUFFER, -7, false},
        {REFTYPE_VERTEX_BUFFER, 0, false},
        {REFTYPE_VERTEX_FORMAT, 0, false},
        // Debug references are never removed: the first place past the table's count is the one free.
        {REFTYPE_SURFACE, 0, false},
        {REFTYPE_DBGREF, DbgRef_Count(), false},
        {REFTYPE_DBGREF, -1, false},
        {REFTYPE_PARTICLE_TYPE, 0, false},
        {REFTYPE_PARTICLE_SYSTEM_INSTANCE, 0, false},
        {REFTYPE_TIME_SOURCE, 4096, false},
        {REFTYPE_TIME_SOURCE, -1, false},
        {REFTYPE_FLEXPANEL, 0, true},
        {REFTYPE_PARTICLE_EMITTER, 5, true},
        {0x10000001, 5, true},
    };
    // std::hex stays in force on the stream, so std::dec is set again before the index is written.
    for (const Row& row : rows)
        EXPECT_EQ(Handle_IsValid(row.type, row.index), row.valid) << std::hex << row.type << std::dec << " " << row.index;
}

// ---- direct forms ----

TEST_F(TypeBuiltins, DirectFormsGiveTheBuiltinsAnswers) {
    RValue abc = Str("abc");
    RValue twelve = Str("12");
    EXPECT_TRUE(Direct_is_nan(&abc));
    EXPECT_FALSE(Direct_is_nan(&twelve));
    EXPECT_EQ(Direct_real_quiet(&twelve), 12.0);
    RValue real = Real(2.5);
    // The text is a new allocation that belongs to the caller and is freed with QX_FREE. A real
    // with a fraction is written with two decimals, so 2.5 becomes "2.50".
    char* text = Direct_string_new(&real);
    EXPECT_STREQ(text, "2.50");
    QX_FREE(text);
    // A string argument is copied too. Freeing this text does not touch the string held by abc,
    // which is destroyed on its own below.
    char* same = Direct_string_new(&abc);
    EXPECT_STREQ(same, "abc");
    QX_FREE(same);
    // These strings never pass through Call, which would have released them, so the test has to
    // destroy them itself.
    RValue_Destroy(&abc);
    RValue_Destroy(&twelve);
}

// ---- method ----

TEST_F(TypeBuiltins, UnboundMethodsOfOneIndexAreOneObjectAndBoundOnesAreNew) {
    const int32_t script = AddScript("cached_script");
    // The same rules are checked for a builtin and for a script, since the two are named by
    // different ranges of numbers.
    for (int32_t index : {IndexOf("abs"), script}) {
        RValue first = Method(Undefined(), Real(index));
        RValue second = Method(Undefined(), Real(index));
        EXPECT_EQ(first.pObj, second.pObj) << index;
        QxObjectBase* self = NewStruct();
        // A bound method carries its own self, so it cannot share the object kept for the unbound
        // form. Two bindings of the same self and index are separate objects as well.
        RValue boundA = Method(ObjectValue(self), Real(index));
        RValue boundB = Method(ObjectValue(self), Real(index));
        EXPECT_NE(boundA.pObj, boundB.pObj) << index;
        EXPECT_NE(boundA.pObj, first.pObj) << index;
        EXPECT_EQ(static_cast<CScriptRef*>(boundA.pObj)->m_boundSelf.pObj, self);
    }
    // The cached one outlives a full collection: it is a root.
    RValue kept = Method(Undefined(), Real(script));
    GC_Collect(4);
    RValue again = Method(Undefined(), Real(script));
    EXPECT_EQ(kept.pObj, again.pObj);
    // Equal pointers alone could come from memory that was freed and used again. Asking is_method
    // shows that the object is still a working function object after the collection.
    EXPECT_EQ(Result("is_method", {again}), "bool:1");
}

TEST_F(TypeBuiltins, MethodOfAMethodMakesANewOneForItsScript) {
    const int32_t script = AddScript("remade_script");
    RValue unbound = Method(Undefined(), Real(script));
    QxObjectBase* self = NewStruct();
    RValue bound = Method(ObjectValue(self), unbound);
    EXPECT_NE(bound.pObj, unbound.pObj);
    auto* made = static_cast<CScriptRef*>(bound.pObj);
    // The script id is an offset into the script table: taking away FUNCTION_ID_SCRIPT_BASE gives
    // the index Script_Get expects.
    EXPECT_EQ(made->m_pScript, Script_Get(script - FUNCTION_ID_SCRIPT_BASE));
    EXPECT_STREQ(made->m_pClassName, "method");
    EXPECT_EQ(made->m_boundSelf.pObj, self);
    EXPECT_EQ(made->m_pConstructedPrototype, Script_GetStaticStruct(script));
    // A builtin's function object has no script: it is given back as it is.
    RValue builtin = Method(Undefined(), Real(IndexOf("abs")));
    RValue same = Method(ObjectValue(self), builtin);
    EXPECT_EQ(same.pObj, builtin.pObj);
    // The self passed in the call above has no effect on a builtin's function object. It stays
    // unbound, as it has to, because the same object is handed out to everyone who asks for that
    // builtin without a self.
    EXPECT_EQ(static_cast<CScriptRef*>(builtin.pObj)->m_boundSelf.kind, VALUE_UNDEFINED);
}

TEST_F(TypeBuiltins, MethodSelvesAndIndicesThatNameNothing) {
    const int32_t script = AddScript("self_script");
    // -16, the statics' scope: unbound.
    RValue statics = Method(Real(-16), Real(script));
    EXPECT_EQ(static_cast<CScriptRef*>(statics.pObj)->m_boundSelf.kind, VALUE_UNDEFINED);
    EXPECT_EQ(ErrorOf("method", {Real(123), Real(script)}), "Unable to find instance for id 123");
    // Numbers naming neither a builtin nor a script leave undefined and raise nothing.
    for (double index : {double(0x1000000 | 0xFFFFF), double(FUNCTION_ID_SCRIPT_BASE + 999), -1.0, -2.0}) {
        // Each index is called twice. The first call shows that nothing is raised but throws the
        // result away, and the second looks at the result.
        EXPECT_EQ(ErrorOf("method", {Undefined(), Real(index)}), std::nullopt) << index;
        EXPECT_EQ(Result("method", {Undefined(), Real(index)}), "undefined") << index;
    }
    // An object that is not a function leaves the result as it was.
    EXPECT_EQ(Result("method", {Undefined(), ObjectValue(NewStruct())}), "undefined");
}

TEST_F(TypeBuiltins, MethodBindsAnInstanceFoundById) {
    InstanceWorld world;
    CInstance* instance = world.AddInstance(world.AddObject(0, "obj_bound"), 100003);
    RValue m = Method(Real(100003), Real(IndexOf("abs")));
    EXPECT_EQ(static_cast<CScriptRef*>(m.pObj)->m_boundSelf.pObj, instance);
    // The method holds the instance by pointer, yet method_get_self answers with a reference made
    // of the instance type and its id. A bound struct is given back as the object itself, as
    // MethodGetIndexAndSelf checks.
    EXPECT_EQ(Result("method_get_self", {m}), RefText(REFTYPE_INSTANCE, 100003));
}

TEST_F(TypeBuiltins, MethodGetIndexAndSelf) {
    // A table holding the Math family once: builtin 5 is the only entry with its routine.
    Function_FreeAll();
    Function_Math_Register();
    AddScript("s0");
    AddScript("s1");
    AddScript("s2");
    const int32_t three = AddScript("s3");
    // The ids written as 100003 below rest on this, so the test stops here if the script table did
    // not start out empty.
    ASSERT_EQ(three, FUNCTION_ID_SCRIPT_BASE + 3);
    EXPECT_EQ(Result("method_get_index", {Method(Undefined(), Real(5))}), RefText(REFTYPE_SCRIPT, 5));
    EXPECT_EQ(Result("method_get_index", {Method(Undefined(), Real(three))}), RefText(REFTYPE_SCRIPT, 100003));
    EXPECT_EQ(Method_ResolveIndex(Method(Undefined(), Real(three)).pObj), 100003);
    // A function object of a routine no builtin has: -1.
    RValue stray;
    RValue_NewScriptRef(&stray);
    // method_get_index finds a builtin by its routine. This object gets a routine that is in no
    // table entry and has no script to fall back on, so the search ends with -1.
    static_cast<CScriptRef*>(stray.pObj)->m_pNativeFunction = Unregistered;
    EXPECT_EQ(Result("method_get_index", {stray}), RefText(REFTYPE_SCRIPT, -1));
    EXPECT_EQ(Result("method_get_index", {Real(5)}), "undefined");
    EXPECT_EQ(Result("method_get_index", {ObjectValue(NewStruct())}), "undefined");

    QxObjectBase* self = NewStruct();
    // Uses Call and not Result, since Describe says only "object" and the check needs to know
    // which object it is.
    RValue bound = Call("method_get_self", {Method(ObjectValue(self), Real(three))});
    EXPECT_EQ(bound.kind, VALUE_OBJECT);
    EXPECT_EQ(bound.pObj, self);
    EXPECT_EQ(Result("method_get_self", {Method(Undefined(), Real(three))}), "undefined");
    EXPECT_EQ(Result("method_get_self", {Real(3)}), "undefined");
}

// ---- method_call ----

TEST_F(TypeBuiltins, MethodCallPassesTheChosenElements) {
    const int32_t record = vmprog::Builtin("type_test_record", Record);
    RValue m = Method(Undefined(), Real(record));
    // The extra arguments are an offset and a count. A negative offset counts from the end: -1 in
    // an array of 3 starts at index 2, and a count of -2 walks backward from there, giving 3 and
    // 2. An offset of -10 would be index -7 and is held at 0. A walk that reaches either end stops
    // there, so offset 0 with count -5 gives the first element only.
    struct Row {
        std::vector<RValue> extra;
        std::vector<double> expected;
    } rows[] = {
        {{Real(-1), Real(-2)}, {3, 2}},
        {{Real(1)}, {2, 3}},
        {{Real(0), Real(-5)}, {1}},
        {{}, {1, 2, 3}},
        {{Real(3), Real(-1)}, {3}}, // at the end, backward: starts at the last element
        {{Real(7), Real(-2)}, {3, 2}},
        {{Real(3)}, {}},
        {{Real(-10), Real(2)}, {1, 2}},
        {{Real(1), Real(0)}, {}},
    };
    for (Row& row : rows) {
        g_calls.clear();
        std::vector<RValue> args = {m, ArrayOf({Real(1), Real(2), Real(3)})};
        // Offset and count are appended only when the row has them. With none the call has two
        // arguments, and the whole array is passed in order.
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        EXPECT_EQ(Result("method_call", args), "real:" + std::to_string(double(row.expected.size())));
        // Stops the test when the callee was not called exactly once, because the next line reads
        // g_calls[0].
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0], row.expected);
    }
    // An empty array walked backward calls with nothing.
    g_calls.clear();
    // A backward walk normally starts no later than the last element. An empty array has none, so
    // the clamping must not end up at index -1. The callee is still called, with no arguments.
    EXPECT_EQ(Result("method_call", {m, ArrayOf({}), Real(0), Real(-3)}), "real:0.000000");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(g_calls[0].empty());
    // Only a method: no arguments.
    g_calls.clear();
    EXPECT_EQ(Result("method_call", {m}), "real:0.000000");
}

TEST_F(TypeBuiltins, MethodCallRefusesBadArgumentsAndUnwindsThroughARaisingCallee) {
    EXPECT_EQ(ErrorOf("method_call", {}), "method_call : wrong number of arguments");
    const int32_t record = vmprog::Builtin("type_test_record", Record);
    RValue m = Method(Undefined(), Real(record));
    g_calls.clear();
    EXPECT_EQ(ErrorOf("method_call", {m, Real(5)}), "method_call : argument 1 must be an array");
    EXPECT_TRUE(g_calls.empty()) << "stops after its message";
    {
        // With errors suppressed, raising the message does not leave the builtin. It has to return
        // by itself after the message, and the result stays at the undefined that Call put there.
        ScopedSuppressErrors quiet;
        EXPECT_EQ(Result("method_call", {m, Real(5)}), "undefined");
        EXPECT_TRUE(g_calls.empty()) << "stops after its message also when it is ignored";
    }

    // The callee's error unwinds through the call; the copies of the elements are released.
    RValue text = Str("shared text");
    RValue array = ArrayOf({text, Real(1)});
    // Counted after the array was built, so the number includes the share held by the array. Any
    // copy made for the call has to be gone again for the two counts to match.
    const int32_t before = text.pRefString->m_refCount.load();
    RValue raising = Method(Undefined(), Real(vmprog::Builtin("type_test_raise", Raise)));
    EXPECT_EQ(ErrorOf("method_call", {raising, array}), "callee raised");
    EXPECT_EQ(text.pRefString->m_refCount.load(), before);
    // Gives up the test's own share. Call releases only strings passed directly as arguments, and
    // this one was passed inside an array.
    RValue_Destroy(&text);
}

// ---- typeof, instanceof, is_instanceof ----

TEST_F(TypeBuiltins, TypeofNamesTheKind) {
    // A method is also a struct to is_struct, but typeof gives it the narrower name, so the
    // function test has to come before the struct test. Only a real is called "number"; bool,
    // int32 and int64 each have a name of their own.
    struct Row {
        RValue value;
        const char* expected;
    } rows[] = {
        {Method(Undefined(), Real(IndexOf("abs"))), "method"},
        {ObjectValue(NewStruct()), "struct"},
        {Int64(1), "int64"},
        {Ref(REFTYPE_DS_MAP, 1), "ref"},
        {Real(1), "number"},
        {Str("s"), "string"},
        {ArrayOf({}), "array"},
        {Undefined(), "undefined"},
        {Bool(true), "bool"},
        {Int32(1), "int32"},
        {OfKind(VALUE_NULL), "null"},
        {OfKind(VALUE_PTR), "ptr"},
    };
    for (Row& row : rows) EXPECT_EQ(Result("typeof", {row.value}), std::string("string:") + row.expected);
    EXPECT_EQ(ErrorOf("typeof", {OfKind(VALUE_UNSET)}), "typeof : argument is unset");
}

TEST_F(TypeBuiltins, InstanceofNamesTheClass) {
    // Three names for the prefix rule. "mvl_Script_" is cut from the front, so the first becomes
    // "Point". "Vector" has no prefix, and "mvl_Script" lacks the closing underscore, so both are
    // given whole.
    const int32_t prefixed = AddScript("mvl_Script_Point");
    const int32_t plain = AddScript("Vector");
    const int32_t bare = AddScript("mvl_Script");
    InstanceWorld world;
    CInstance* instance = world.AddInstance(world.AddObject(0, "obj_named"), 100002);
    RValue weak = Call("weak_ref_create", {ObjectValue(NewStruct())});
    // The class name comes from the constructor only for a struct that has one; a plain struct
    // answers "struct". An instance answers "instance" whatever its object is called, here
    // obj_named. A value that is no object, or an object value with a null pointer, gives
    // undefined and raises nothing.
    struct Row {
        RValue value;
        std::string expected;
    } rows[] = {
        {ObjectValue(Constructed(prefixed)), "string:Point"},
        {ObjectValue(Constructed(plain)), "string:Vector"},
        {ObjectValue(Constructed(bare)), "string:mvl_Script"},
        {ObjectValue(NewStruct()), "string:struct"},
        {ObjectValue(instance), "string:instance"},
        {Method(Undefined(), Real(IndexOf("abs"))), "string:function"},
        {weak, "string:weakref"},
        {Real(3), "undefined"},
        {OfKind(VALUE_OBJECT, 0), "undefined"},
    };
    for (Row& row : rows) EXPECT_EQ(Result("instanceof", {row.value}), row.expected) << Describe(row.value);
    EXPECT_EQ(ErrorOf("instanceof", {Real(1), Real(2)}), "too many arguments to instanceof");
}

TEST_F(TypeBuiltins, IsInstanceofWalksThePrototypeChain) {
    const int32_t point = AddScript("Point");
    const int32_t derived = AddScript("Derived");
    // Makes Derived inherit from Point: a struct made by Derived leads to Derived's static struct
    // and from there to Point's. The walk goes one way only, so a Point is not an instance of
    // Derived.
    Script_GetStaticStruct(derived)->m_pPrototype = Script_GetStaticStruct(point);
    const int32_t other = AddScript("Other");
    InstanceWorld world;
    // The object shares its name with the script Point, and this is the only link the test sets up
    // between them. The instance was not made by that constructor, yet it counts as a Point and
    // not as an Other.
    CInstance* instance = world.AddInstance(world.AddObject(0, "Point"), 100002);
    RValue pointMethod = Method(Undefined(), Real(point));
    struct Row {
        RValue value;
        RValue constructor;
        bool expected;
    } rows[] = {
        {ObjectValue(Constructed(point)), Real(point), true},
        {ObjectValue(Constructed(point)), pointMethod, true},
        {ObjectValue(Constructed(derived)), Real(point), true},
        {ObjectValue(Constructed(derived)), Real(derived), true},
        {ObjectValue(Constructed(point)), Real(derived), false},
        {ObjectValue(Constructed(point)), Real(other), false},
        {ObjectValue(instance), Real(point), true},
        {ObjectValue(instance), Real(other), false},
        {Real(point), Real(point), false},
        {ObjectValue(Constructed(point)), Real(0x1000000 | 0xFFFFF), false},
        {ObjectValue(Constructed(point)), ObjectValue(NewStruct()), false},
    };
    for (Row& row : rows)
        EXPECT_EQ(Result("is_instanceof", {row.value, row.constructor}), row.expected ? "bool:1" : "bool:0")
            << Describe(row.value) << " " << Describe(row.constructor);
}

// ---- weak references ----

TEST_F(TypeBuiltins, AWeakReferenceDiesWithItsTarget) {
    QxObjectBase* live = NewStruct();
    // Only this target is rooted. The other struct is held by nothing but its weak reference,
    // which must not keep it alive through the collection.
    GC_AddRoot(live);
    RValue toLive = Call("weak_ref_create", {ObjectValue(live)});
    RValue toDead = Call("weak_ref_create", {ObjectValue(NewStruct())});
    ASSERT_EQ(toLive.kind, VALUE_OBJECT);
    // The weak references are rooted as well, so that they outlive the collection and can still be
    // asked about their targets.
    GC_AddRoot(toLive.pObj);
    GC_AddRoot(toDead.pObj);
    EXPECT_STREQ(toLive.pObj->m_pClassName, "WeakRef");
    EXPECT_EQ(Result("weak_ref_alive", {toDead}), "bool:1");
    GC_Collect(4);
    EXPECT_EQ(Result("weak_ref_alive", {toDead}), "bool:0");
    EXPECT_EQ(Result("weak_ref_alive", {toLive}), "bool:1");
    // A value that is no weak reference gives undefined, which keeps it apart from the false of a
    // dead target.
    EXPECT_EQ(Result("weak_ref_alive", {Real(5)}), "undefined");

    // After the array come an offset and a count. With live, dead, dead and offset 1 the live one
    // is skipped and the answer is false. The 5 in the third place is not reached with count 2. A
    // window with nothing in it gives undefined. Offset 1 plus count 2147483647 is more than an
    // int32 holds, and must still stop at the end of the array.
    struct Row {
        std::vector<RValue> args;
        std::string expected;
    } rows[] = {
        {{ArrayOf({toDead, toLive})}, "bool:1"},
        {{ArrayOf({toDead})}, "bool:0"},
        {{ArrayOf({toLive, Real(5)})}, "undefined"},
        {{ArrayOf({toLive, toDead, toDead}), Real(5)}, "undefined"},
        {{ArrayOf({toLive, toDead, toDead}), Real(1)}, "bool:0"},
        {{ArrayOf({toDead, toLive, Real(5)}), Real(0), Real(2)}, "bool:1"},
        {{ArrayOf({toLive, toDead}), Real(-1), Real(2)}, "bool:1"},
        {{ArrayOf({toLive, toDead}), Real(0), Real(0)}, "undefined"},
        {{ArrayOf({toLive, toDead}), Real(1), Real(2147483647)}, "bool:0"},
        {{ArrayOf({toLive, toDead}), Real(-2147483647 - 1.0), Real(-2147483647 - 1.0)}, "undefined"},
        {{ArrayOf({})}, "undefined"},
    };
    for (Row& row : rows) EXPECT_EQ(Result("weak_ref_any_alive", row.args), row.expected);
}

TEST_F(TypeBuiltins, WeakReferenceMessages) {
    EXPECT_EQ(ErrorOf("weak_ref_create", {}), "incorrect number of arguments to weak_ref_create");
    // No instance has the id 123, so the number names no target and is refused in the same way as
    // a wrong kind of argument would be.
    EXPECT_EQ(ErrorOf("weak_ref_create", {Real(123)}), "invalid argument passed to weak_ref_create");
    EXPECT_EQ(ErrorOf("weak_ref_alive", {Real(1), Real(2)}), "incorrect number of arguments to weak_ref_alive");
    EXPECT_EQ(ErrorOf("weak_ref_any_alive", {}), "incorrect number of arguments to weak_ref_any_alive");
    EXPECT_EQ(ErrorOf("weak_ref_any_alive", {Real(5)}), "first argument to weak_ref_any_alive is not an array");
    // An instance found by id.
    InstanceWorld world;
    CInstance* instance = world.AddInstance(world.AddObject(0, "obj_weak"), 100004);
    RValue weak = Call("weak_ref_create", {Real(100004)});
    ASSERT_EQ(weak.kind, VALUE_OBJECT);
    // The number was resolved when the reference was made: it holds the instance itself and not
    // its id.
    EXPECT_EQ(static_cast<CWeakRef*>(weak.pObj)->m_pTarget, instance);
}

} // namespace

} // namespace function_type_test
