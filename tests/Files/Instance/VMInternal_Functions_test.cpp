// The runtime's internal builtins called directly, as bytecode calls them: the registration block,
// typeof, object and array literals, instanceof, the output and failure builtins, the unhandled-
// exception handler and the runtime's ReferenceError.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/VMInternal_Functions.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Global.h"
#include "support/CaptureStdout.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace vminternal_functions_test {

namespace {

// A std::string must not be built from a null pointer, so a value without text becomes a visible
// marker that the comparisons can print.
std::string TextOf(const RValue& v) {
    const char* t = RValue_StringText(&v);
    return t != nullptr ? t : "<null>";
}

// Wraps the pointer without taking ownership: the object still belongs to whoever made it, here
// mostly m_made. A null pointer is allowed and gives an empty object value.
RValue ObjectValue(QxObjectBase* o) {
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Objects made here are freed at the end, as the collector would free them.
class InternalFunctionsTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (QxObjectBase* o : m_made) QxObjectBase::FreeToPool(o, false);
        Function_FreeAll();
    }
    // Registers an object to be freed in TearDown and hands it back. Call it once per object,
    // since a second entry for the same pointer would free it twice.
    QxObjectBase* Keep(QxObjectBase* o) {
        m_made.push_back(o);
        return o;
    }
    // With no arguments JS_NewObject makes an empty struct, which is kept for TearDown right away.
    QxObjectBase* NewStruct() {
        RValue v;
        RValue_SetUndefined(&v);
        JS_NewObject(v, nullptr, nullptr, 0, nullptr);
        return Keep(v.pObj);
    }
    std::vector<QxObjectBase*> m_made;
    // Calls the builtin as bytecode would; the arguments are released however the call ends.
    static RValue Call(BuiltinFunction f, std::vector<RValue> args) {
        // The release sits in a destructor so that it also runs when an exception leaves the
        // builtin, as the tests of raised errors need. Copying an RValue takes no reference, so a
        // string, array or other counted value passed in is used up by the call.
        struct Release {
            std::vector<RValue>& args;
            ~Release() {
                for (RValue& a : args) RValue_Destroy(&a);
            }
        } release{args};
        RValue result;
        RValue_SetUndefined(&result);
        // An empty list is passed as a null pointer, so a builtin called without arguments must
        // not read args. Self and other are null too; the tests that need them call the routine
        // directly.
        f(result, nullptr, nullptr, int32_t(args.size()), args.empty() ? nullptr : args.data());
        return result;
    }
};

TEST_F(InternalFunctionsTest, TheRegistrationBlockIsInItsFixedOrder) {
    struct Row {
        const char* name;
        int32_t count;
    };
    // Rows are compared by table position, so a builtin added, dropped or moved shows up as a
    // mismatch from that index on. A change to the block has to be made here and in both places
    // that say 28.
    const Row expected[] = {
        {"@@NewMVLObject@@", 0},
        {"@@NewMVLArray@@", 0},
        {"@@This@@", 0},
        {"@@Global@@", 0},
        {"@@try_hook@@", 2},
        {"@@try_unhook@@", 0},
        {"@@throw@@", 1},
        {"@@finish_catch@@", 0},
        {"@@finish_finally@@", 0},
        {"$PRINT", 1},
        {"$FAIL", 1},
        {"$ERROR", 1},
        {"ERROR", 1},
        {"testFailed", 1},
        {"@@typeof@@", 1},
        {"@@new@@", 1},
        {"@@delete@@", 1},
        {"exception_unhandled_handler", 1},
        {"@@instanceof@@", 2},
        {"@@Null@@", 0},
        {"@@NullObject@@", 0},
        {"@@Other@@", 0},
        {"@@GetInstance@@", 1},
        {"@@GlobalScope@@", 0},
        {"@@NewObject@@", 0},
        {"@@NewProperty@@", 0},
        {"@@CopyStatic@@", 1},
        {"@@SetStatic@@", 1},
    };
    // Emptying the table first makes the block start at index 0.
    Function_FreeAll();
    VMInternal_Functions_Register();
    // Stops here when the size differs, because the loop below would otherwise read past the
    // entries or past the expected rows.
    ASSERT_EQ(g_BuiltinFunctionTable.m_count, 28);
    for (int32_t i = 0; i < 28; ++i) {
        EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[i].m_name, expected[i].name) << i;
        EXPECT_EQ(g_BuiltinFunctionTable.m_entries[i].m_argCount, expected[i].count) << expected[i].name;
    }
}

TEST_F(InternalFunctionsTest, TypeofNamesEachKind) {
    RValue structValue = ObjectValue(NewStruct());
    // A function has the same value kind as a struct, VALUE_OBJECT, so typeof has to look at the
    // object itself to answer "function" instead of "object".
    RValue method;
    method.pObj = Keep(JS_NewNativeFunction(F_JSNull, 0, false));
    method.flags = 0;
    method.kind = VALUE_OBJECT;
    RValue array;
    // The row below holds a plain copy of this value, and Call releases that copy, so the array
    // must not be used after the loop.
    array.pArray = Array_Create();
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    RValue int64;
    RValue_SetInt64(&int64, -1);
    RValue boolean;
    RValue_SetBool(&boolean, true);
    struct Row {
        RValue value;
        const char* text;
    };
    // Object values with a null pointer and null itself both read as "object", unset reads like
    // undefined, and arrays and pointers have no name of their own.
    const std::vector<Row> rows = {
        {structValue, "object"},
        {method, "function"},
        {OfKind(VALUE_UNSET), "undefined"},
        {int64, "number"},
        {boolean, "boolean"},
        {array, "[[unknown]]"},
        {OfKind(VALUE_OBJECT), "object"},
        {OfKind(VALUE_NULL), "object"},
        {Real(2), "number"},
        {OfKind(VALUE_UNDEFINED), "undefined"},
        {OfKind(VALUE_PTR), "[[unknown]]"},
    };
    for (const Row& row : rows) {
        RValue result = Call(F_JSTypeof, {row.value});
        EXPECT_EQ(TextOf(result), row.text) << RValue_KindName(&row.value);
        RValue_Destroy(&result);
    }
    RValue text = Call(F_JSTypeof, {Str("s")});
    EXPECT_EQ(TextOf(text), "string");
    RValue_Destroy(&text);
}

TEST_F(InternalFunctionsTest, AnObjectLiteralKeepsTheLaterOfTwoPairsWithOneName) {
    // The arguments are name and value in turn. Here "a" is set to 1 and later to 3, so the object
    // ends up with a = 3 and b = 2.
    RValue object = Call(F_JSNewObject, {Str("a"), Real(1), Str("b"), Real(2), Str("a"), Real(3)});
    ASSERT_EQ(object.kind, VALUE_OBJECT);
    // The literal hands back a new object that nothing else frees, so it joins the list for
    // TearDown.
    Keep(object.pObj);
    RValue* a = object.pObj->FindVariable("a");
    RValue* b = object.pObj->FindVariable("b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->val, 3.0);
    EXPECT_EQ(b->val, 2.0);
    // Both members carry the same flags, so a name that was written twice does not end up with
    // different ones.
    EXPECT_EQ(a->flags, 7);
    EXPECT_EQ(b->flags, 7);
}

TEST_F(InternalFunctionsTest, AMalformedObjectLiteralIsAScriptError) {
    std::optional<std::string> odd = CaptureScriptError([] {
        // Three arguments leave "b" without a value.
        RValue r = Call(F_JSNewObject, {Str("a"), Real(1), Str("b")});
        RValue_Destroy(&r);
    });
    // Dereferencing an empty optional is undefined, so the test has to stop here if no error was
    // raised.
    ASSERT_TRUE(odd.has_value());
    // Searched for as a part of the message, so text around it does not matter.
    EXPECT_NE(odd->find("expected name and value pairs"), std::string::npos) << *odd;
    std::optional<std::string> name = CaptureScriptError([] {
        // The count is even, so the pairs are complete and the check of the names is reached. The
        // number in the message is the position of the offending name, here the first.
        RValue r = Call(F_JSNewObject, {Real(1), Real(2)});
        RValue_Destroy(&r);
    });
    ASSERT_TRUE(name.has_value());
    EXPECT_NE(name->find("expected a string as member name 0"), std::string::npos) << *name;
    std::optional<std::string> property = CaptureScriptError([] {
        RValue r = Call(F_JSNewProperty, {Real(1)});
        RValue_Destroy(&r);
    });
    ASSERT_TRUE(property.has_value());
    EXPECT_NE(property->find("expected a setter and a getter"), std::string::npos) << *property;
}

TEST_F(InternalFunctionsTest, AnArrayLiteralHoldsItsArgumentsInOrder) {
    // Without arguments the builtin receives a null pointer and still has to make a real array, of
    // length 0.
    RValue empty = Call(F_JSNewMVLArray, {});
    ASSERT_EQ(empty.kind, VALUE_ARRAY);
    EXPECT_EQ(Array_GetLength(empty.pArray), 0);
    RValue_Destroy(&empty);
    RValue three = Call(F_JSNewMVLArray, {Real(10), Str("x"), Real(30)});
    ASSERT_EQ(three.kind, VALUE_ARRAY);
    // The element reads below dereference what Array_GetElement returns, so the length has to be
    // settled first.
    ASSERT_EQ(Array_GetLength(three.pArray), 3);
    EXPECT_EQ(Array_GetElement(three.pArray, 0)->val, 10.0);
    EXPECT_EQ(TextOf(*Array_GetElement(three.pArray, 1)), "x");
    EXPECT_EQ(Array_GetElement(three.pArray, 2)->val, 30.0);
    RValue_Destroy(&three);
}

TEST_F(InternalFunctionsTest, PrintAndTheFailureBuiltinsTakeTheTextAsItStands) {
    CaptureStdout capture;
    // Used as a format string, this text would read arguments that were never passed, and %n would
    // write through one of them. The output has to match character for character.
    RValue r = Call(F_Print, {Str("100%s%n%d\n")});
    RValue_Destroy(&r);
    EXPECT_EQ(capture.Finish(), "100%s%n%d\n");
    std::optional<std::string> failed = CaptureScriptError([] {
        RValue f = Call(F_Fail, {Str("failed %s%n here")});
        RValue_Destroy(&f);
    });
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->find("failed %s%n here"), std::string::npos) << *failed;
}

// What the getter and setter of the property tests saw.
struct PropertyCalls {
    int32_t gets = 0;
    int32_t sets = 0;
    QxObjectBase* self = nullptr;
    double value = 0;
};
PropertyCalls s_calls;

// The struct that holds the property arrives as a CInstance pointer. It is cast back only to
// compare addresses and is never used as an instance.
void PropertyGetter(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    ++s_calls.gets;
    s_calls.self = reinterpret_cast<QxObjectBase*>(self);
    RValue_SetReal(&result, 42);
}

void PropertySetter(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ++s_calls.sets;
    s_calls.self = reinterpret_cast<QxObjectBase*>(self);
    // Stores -1 when no real number came in, so a missing or wrong argument cannot pass for the 5
    // the test writes.
    s_calls.value = argc > 0 && args[0].kind == VALUE_REAL ? args[0].val : -1;
    RValue_SetReal(&result, 99); // discarded
}

// The compiled form of { get speed, set speed } passes the setter first and the getter second; the
// accessor keeps the getter in slot 0 and the setter in slot 1, and a member holding it calls them.
TEST_F(InternalFunctionsTest, APropertyKeepsItsGetterAndSetterAndAMemberHoldingItCallsThem) {
    s_calls = PropertyCalls();
    QxObjectBase* getter = Keep(JS_NewNativeFunction(PropertyGetter, 0, false));
    QxObjectBase* setter = Keep(JS_NewNativeFunction(PropertySetter, 1, false));
    // The setter goes in first. Swapped arguments would still make an accessor, but reads would
    // then run the setter, which the slot checks below catch.
    RValue property = Call(F_JSNewProperty, {ObjectValue(setter), ObjectValue(getter)});
    ASSERT_EQ(property.kind, VALUE_OBJECT);
    ASSERT_NE(property.pObj, nullptr);
    Keep(property.pObj);
    EXPECT_EQ(property.pObj->m_objectKind, OBJECT_KIND_ACCESSOR);
    const RValue* get = property.pObj->FindSlot(0);
    const RValue* set = property.pObj->FindSlot(1);
    ASSERT_NE(get, nullptr);
    ASSERT_NE(set, nullptr);
    // The halves are passed as VALUE_OBJECT and kept as VALUE_ACCESSOR; the pointers stay the
    // same.
    EXPECT_EQ(get->kind, VALUE_ACCESSOR);
    EXPECT_EQ(get->pObj, getter);
    EXPECT_EQ(set->kind, VALUE_ACCESSOR);
    EXPECT_EQ(set->pObj, setter);

    QxObjectBase* holder = NewStruct();
    // The member holds the accessor itself. Adding it must not run the getter, since the count of
    // gets after one read has to be exactly 1.
    holder->AddRValue("speed", &property, 7);
    RValue read;
    RValue_SetUndefined(&read);
    Struct_GetPropertyFromChain(holder, &read, "speed");
    EXPECT_EQ(read.kind, VALUE_REAL);
    EXPECT_EQ(read.val, 42.0) << "a read runs the getter";
    EXPECT_EQ(s_calls.gets, 1);
    // The getter runs with the struct that owns the member as self, not with the accessor object.
    EXPECT_EQ(s_calls.self, holder);
    RValue five = Real(5);
    // The setter answers 99, yet the member must not take that value: the check at the end finds
    // the property still in place.
    Struct_SetProperty(holder, &five, "speed", false);
    EXPECT_EQ(s_calls.sets, 1);
    EXPECT_EQ(s_calls.value, 5.0) << "a write runs the setter with the value";
    EXPECT_EQ(s_calls.self, holder);
    const RValue* member = holder->FindVariable("speed");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->pObj, property.pObj) << "the member stays the property";
}

// Only an object value's object becomes a half: a number's bits or an array's record would otherwise
// be followed as an object by the collector and by every read and write of the member.
TEST_F(InternalFunctionsTest, APropertyOfValuesThatAreNoObjectsHoldsNoHalves) {
    s_calls = PropertyCalls();
    // Used in the first pair only, because Call releases its arguments and the array is gone after
    // that pass.
    RValue array;
    array.pArray = Array_Create();
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    for (auto& [setter, getter] : std::vector<std::pair<RValue, RValue>>{
             {Real(1.5), array}, {Str("f"), OfKind(VALUE_UNDEFINED)}, {OfKind(VALUE_NULL), Real(-2)}}) {
        RValue property = Call(F_JSNewProperty, {setter, getter});
        ASSERT_EQ(property.kind, VALUE_OBJECT);
        Keep(property.pObj);
        // Both slots exist with the accessor kind even when nothing usable was passed; their null
        // pointer is what marks a half as absent.
        for (int32_t half = 0; half < 2; ++half) {
            const RValue* slot = property.pObj->FindSlot(half);
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->kind, VALUE_ACCESSOR);
            EXPECT_EQ(slot->pObj, nullptr) << half;
        }
        QxObjectBase* holder = NewStruct();
        holder->AddRValue("speed", &property, 7);
        // Reading and writing through a member with empty halves has to be harmless. What the read
        // yields is not checked, only that it can be destroyed.
        RValue read;
        RValue_SetUndefined(&read);
        Struct_GetPropertyFromChain(holder, &read, "speed");
        RValue_Destroy(&read);
        RValue five = Real(5);
        Struct_SetProperty(holder, &five, "speed", false);
    }
    EXPECT_EQ(s_calls.gets + s_calls.sets, 0);
}

// @@GetInstance@@ answers the first instance a with-target selects, an empty object value when none.
TEST_F(InternalFunctionsTest, GetInstanceFindsTheFirstInstanceOfATarget) {
    // Objects 0 and 1 are parent and child with live instances, 2 has none, and 3 holds only a
    // deactivated and a deleted one. That gives each kind of target below something to find or to
    // miss.
    InstanceWorld world;
    CObject* parent = world.AddObject(0, "parent");
    CObject* child = world.AddObject(1, "child", parent);
    world.AddObject(2, "empty");
    CObject* sleeper = world.AddObject(3, "sleeper");
    CInstance* first = world.AddInstance(parent, 100001, INSTANCE_FLAG_CREATED);
    CInstance* second = world.AddInstance(parent, 100002, INSTANCE_FLAG_CREATED);
    CInstance* young = world.AddInstance(child, 100003, INSTANCE_FLAG_CREATED);
    world.AddInstance(sleeper, 100004, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_DEACTIVATED);
    // The instance is in the world under its id, so target 100005 has to be turned down because of
    // its flag.
    world.AddInstance(sleeper, 100005, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_DELETED);
    QxObjectBase* global = NewStruct();
    QxObjectBase* savedGlobal = g_GlobalObject;
    g_GlobalObject = global;
    auto AsObject = [](CInstance* i) { return static_cast<QxObjectBase*>(i); };
    QxObjectBase* self = AsObject(young);
    QxObjectBase* other = AsObject(second);
    struct Row {
        int32_t target;
        QxObjectBase* expected;
        const char* what;
    };
    const Row rows[] = {
        {100002, AsObject(second), "an instance id"},
        {100003, AsObject(young), "an instance id of a child"},
        {0, AsObject(first), "an object's first instance"},
        {1, AsObject(young), "a child object's instance"},
        {2, nullptr, "an object without instances"},
        {7, nullptr, "no object of that index"},
        {100099, nullptr, "no instance of that id"},
        {100005, nullptr, "a deleted instance"},
        {-1, self, "self"},
        {-2, other, "other"},
        {-3, AsObject(first), "all: the first active in the room"},
        {-4, nullptr, "noone"},
        {-5, global, "the global object"},
    };
    for (const Row& row : rows) {
        RValue result;
        // The result starts as a number, so a lookup that finds nothing still has to write an
        // object value with a null pointer.
        RValue_SetReal(&result, 3);
        RValue target = Real(row.target);
        // Called directly, with young as self and second as other, so that targets -1 and -2 have
        // distinct answers.
        F_JSGetInstance(result, young, second, 1, &target);
        EXPECT_EQ(result.kind, VALUE_OBJECT) << row.what;
        EXPECT_EQ(result.pObj, row.expected) << row.what;
    }
    // The rows use EXPECT, which carries on after a failure, so the saved pointer is put back
    // before the structs are freed in TearDown.
    g_GlobalObject = savedGlobal;
}

// The builtins behind self, other, global and null: each answers an object value (or null) without
// looking at its arguments; the result's old string is released.
TEST_F(InternalFunctionsTest, TheScopeAndNullBuiltinsAnswerTheirValues) {
    // Four separate structs, so that a builtin answering with the wrong scope returns a pointer
    // that differs from the expected one.
    QxObjectBase* self = NewStruct();
    QxObjectBase* other = NewStruct();
    QxObjectBase* global = NewStruct();
    QxObjectBase* scope = NewStruct();
    QxObjectBase* savedGlobal = g_GlobalObject;
    QxObjectBase* savedScope = g_GlobalScopeObject;
    g_GlobalObject = global;
    g_GlobalScopeObject = scope;
    struct Row {
        BuiltinFunction routine;
        int32_t kind;
        QxObjectBase* object;
        const char* what;
    };
    const Row rows[] = {
        {F_JSThis, VALUE_OBJECT, self, "@@This@@"},
        {F_JSOther, VALUE_OBJECT, other, "@@Other@@"},
        {F_JSGlobal, VALUE_OBJECT, global, "@@Global@@"},
        {F_JSGlobalScope, VALUE_OBJECT, scope, "@@GlobalScope@@"},
        {F_JSNullObject, VALUE_OBJECT, nullptr, "@@NullObject@@"},
        {F_JSNull, VALUE_NULL, nullptr, "@@Null@@"},
    };
    for (const Row& row : rows) {
        RValue result = Str("replaced");
        RefString* old = result.pRefString;
        // A second reference keeps the string alive after the routine drops the first, so its
        // count can still be read. It goes from 2 to 1, and the release below ends it.
        old->m_refCount.fetch_add(1);
        // No arguments and a null pointer: these routines must not read args.
        row.routine(result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), 0,
                    nullptr);
        EXPECT_EQ(result.kind, row.kind) << row.what;
        EXPECT_EQ(result.pObj, row.object) << row.what;
        EXPECT_EQ(old->m_refCount.load(), 1) << row.what << " released the result's string";
        RefString_Release(old);
    }
    g_GlobalObject = savedGlobal;
    g_GlobalScopeObject = savedScope;
    // An empty object value still counts as an object for typeof, although it points to nothing.
    RValue nullObject = Call(F_JSNullObject, {});
    RValue type = Call(F_JSTypeof, {nullObject});
    EXPECT_EQ(TextOf(type), "object");
    RValue_Destroy(&type);
}

// delete releases the temporary its caller pushed and touches nothing else.
TEST_F(InternalFunctionsTest, DeleteReleasesItsArgumentAndAnswersUndefined) {
    RValue text = Str("held");
    RefString* record = text.pRefString;
    record->m_refCount.fetch_add(1); // the caller's variable still holds it
    // A plain copy takes no reference, so it stands for the second one counted above. After the
    // call the count falls from 2 to 1 and text still owns the string.
    RValue argument = text;
    RValue result = Str("old result");
    F_JSDelete(result, nullptr, nullptr, 1, &argument);
    // The argument is cleared as well as released, so destroying it again later would not drop the
    // variable's reference.
    EXPECT_EQ(argument.kind, VALUE_UNDEFINED);
    EXPECT_EQ(argument.v64, 0);
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
    EXPECT_EQ(record->m_refCount.load(), 1) << "one reference, the argument's, released";
    RValue_Destroy(&text);
}

// The four failure builtins share one routine: each name raises its argument as it stands.
TEST_F(InternalFunctionsTest, EachFailureNameRaisesItsTextAsItStands) {
    // Starts from an empty table, so each name can only be found in the block registered here.
    Function_FreeAll();
    VMInternal_Functions_Register();
    for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"}) {
        // The routine is looked up by name in the table, so the test also covers which function
        // each name was registered with.
        BuiltinFunction routine = nullptr;
        for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
            if (strcmp(g_BuiltinFunctionTable.m_entries[i].m_name, name) == 0)
                routine = g_BuiltinFunctionTable.m_entries[i].m_function;
        ASSERT_NE(routine, nullptr) << name;
        std::optional<std::string> raised = CaptureScriptError([&] {
            RValue r = Call(routine, {Str("50% %s%n")});
            RValue_Destroy(&r);
        });
        // Compares the whole message, so a prefix, a suffix or an expanded % sequence would fail.
        EXPECT_EQ(raised, "50% %s%n") << name;
    }
}

} // namespace

} // namespace vminternal_functions_test
