/*
 * Checks how script structs find, define, assign, delete and print their members by calling the
 * object routines directly. Most tests use the Struct wrapper and set m_pPrototype by hand where
 * they need a longer chain, so a lookup starts at the object and goes on to the prototype. Native
 * getters, setters and hooks defined here record what they were called with in namespace-level
 * variables, which have to be reset before a test counts calls. String tests follow m_refCount to
 * tell a bitwise copy from one that holds its own reference. What is made outside a wrapper is
 * given back by the test itself, objects with FreeToPool and string references with
 * RValue_Destroy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace js_object_test {

namespace {

// Changes only its by-value parameter. A property carries its attributes in the flags of the
// value, so this builds, for example, the number 1 with no attributes as WithFlags(Real(1), 0).
RValue WithFlags(RValue v, int32_t flags) {
    v.flags = flags;
    return v;
}

// A struct as scripts make them: JS_NewObject, freed the collector's way at the end.
class Struct {
public:
    // JS_NewObject has the form of a native routine: result first, then self, other, argument
    // count and arguments. A plain struct needs none of the last four, hence the nulls and the 0.
    Struct() {
        RValue_SetUndefined(&m_value);
        JS_NewObject(m_value, nullptr, nullptr, 0, nullptr);
    }
    // Frees the object whoever still points to it, so values copied from Value() must not be used
    // afterwards. Locals are destroyed in reverse order: with "Struct base, derived" the derived
    // object goes first and its prototype outlives it.
    ~Struct() { QxObjectBase::FreeToPool(m_value.pObj, false); }
    // Copying is ruled out because two wrappers around one object would free it twice.
    Struct(const Struct&) = delete;
    Struct& operator=(const Struct&) = delete;
    QxObjectBase* Get() { return m_value.pObj; }
    RValue Value() { return m_value; }

private:
    RValue m_value;
};

// A std::string must not be built from a null pointer, so a value without text becomes "<null>",
// which makes a comparison fail with a readable message.
std::string Text(const RValue& v) {
    const char* t = RValue_StringText(&v);
    return t != nullptr ? t : "<null>";
}

TEST(ObjectModelTest, NewStructsInheritFromTheSharedObjectPrototype) {
    Struct a, b;
    QxObjectBase* prototype = a.Get()->m_pPrototype;
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(b.Get()->m_pPrototype, prototype); // made once
    EXPECT_EQ(JS_GetObjectPrototype(), prototype);
    EXPECT_STREQ(a.Get()->m_pClassName, "Object");
    EXPECT_TRUE(a.Get()->IsExtensible());
    // The hooks are set on the struct itself, so resolving one for a fresh struct need not go up
    // the chain. The hook test further down clears one to force that search.
    EXPECT_EQ(a.Get()->m_getOwnProperty, JS_DefaultGetOwnProperty);
    EXPECT_EQ(a.Get()->m_deleteProperty, JS_DefaultDelete);
    EXPECT_EQ(a.Get()->m_defineOwnProperty, JS_DefaultDefineOwnProperty);

    EXPECT_STREQ(prototype->m_pClassName, "Object");
    EXPECT_EQ(prototype->m_objectKind, OBJECT_KIND_PROTOTYPE);
    // The shared prototype has no prototype of its own: every chain that reaches it ends here.
    EXPECT_EQ(prototype->m_pPrototype, nullptr);
    RValue* toString = prototype->FindVariable("toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->flags, PROPERTY_INTERNAL);
    ASSERT_EQ(toString->kind, VALUE_OBJECT);
    auto* function = static_cast<CScriptRef*>(toString->pObj);
    EXPECT_STREQ(function->m_pClassName, "Function");
    // This is the routine that StructText calls directly below; scripts reach it through this
    // inherited member.
    EXPECT_EQ(function->m_pNativeFunction, JS_StructToString);
    EXPECT_EQ(function->m_pHasInstance, JS_FunctionHasInstance);
    EXPECT_EQ(function->m_pConstruct, nullptr);
    RValue* length = function->FindVariable("length");
    ASSERT_NE(length, nullptr);
    // The length comes from the count given when the function is made, here 0, and carries no
    // attributes at all.
    EXPECT_EQ(length->val, 0.0);
    EXPECT_EQ(length->flags, 0);
}

void Routine(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 1.0);
}

// The second argument of JS_NewNativeFunction becomes the "length" member, and the third decides
// whether m_pConstruct is set to JS_NewObject or stays null.
TEST(ObjectModelTest, NativeFunctionsHaveTheMethodPrototypeAndTheirLength) {
    CScriptRef* plain = JS_NewNativeFunction(Routine, 2, false);
    CScriptRef* constructible = JS_NewNativeFunction(Routine, 0, true);
    EXPECT_EQ(plain->m_objectKind, OBJECT_KIND_METHOD);
    EXPECT_EQ(plain->m_pNativeFunction, Routine);
    EXPECT_EQ(plain->m_pConstruct, nullptr);
    EXPECT_EQ(constructible->m_pConstruct, JS_NewObject);
    EXPECT_EQ(plain->FindVariable("length")->val, 2.0);
    QxObjectBase* methods = ScriptMethod_GetPrototype();
    EXPECT_EQ(plain->m_pPrototype, methods);
    EXPECT_STREQ(methods->m_pClassName, "[[Method]]");
    EXPECT_EQ(methods->m_objectKind, OBJECT_KIND_PROTOTYPE);
    // The prototype's own "toString" is itself a function object inheriting from it.
    RValue* toString = methods->FindVariable("toString");
    // Checked with ASSERT because the next lines dereference it; an EXPECT would go on and crash
    // on null.
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->pObj->m_pPrototype, methods);
    RValue found;
    JS_GetProperty(plain, &found, "toString");
    EXPECT_EQ(found.pObj, toString->pObj); // reached through the function's prototype
    // No wrapper owns these two functions, so they are freed by hand. The shared method prototype
    // is left alone.
    QxObjectBase::FreeToPool(plain, false);
    QxObjectBase::FreeToPool(constructible, false);
}

// Two outcomes must stay apart: VALUE_UNSET means that no member was found, VALUE_UNDEFINED that
// one was found and holds undefined. "jsShared" is on both objects, so reading 3 and not 1 shows
// that the own member wins.
TEST(ObjectModelTest, MembersAreReadOwnFirstThenAlongThePrototypeChain) {
    Struct base, derived;
    derived.Get()->m_pPrototype = base.Get();
    base.Get()->AddReal("jsShared", 1.0, PROPERTY_DEFAULT);
    base.Get()->AddReal("jsOnlyBase", 2.0, PROPERTY_DEFAULT);
    derived.Get()->AddReal("jsShared", 3.0, PROPERTY_DEFAULT);
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    derived.Get()->AddRValue("jsUndefined", &undefinedValue, PROPERTY_DEFAULT);

    RValue out;
    JS_GetProperty(derived.Get(), &out, "jsShared");
    EXPECT_EQ(out.val, 3.0);
    JS_GetProperty(derived.Get(), &out, "jsOnlyBase");
    EXPECT_EQ(out.val, 2.0);
    JS_GetProperty(derived.Get(), &out, "jsNowhere");
    EXPECT_EQ(out.kind, VALUE_UNSET);
    JS_GetProperty(derived.Get(), &out, "jsUndefined");
    EXPECT_EQ(out.kind, VALUE_UNDEFINED); // found, with the value undefined
    EXPECT_TRUE(JS_HasProperty(derived.Get(), "jsOnlyBase"));
    EXPECT_FALSE(JS_HasProperty(derived.Get(), "jsNowhere"));
    // Unlike JS_GetProperty above, the own lookup does not go up the chain, so a member that only
    // the base has comes back unset.
    JS_GetOwnProperty(derived.Get(), &out, "jsOnlyBase");
    EXPECT_EQ(out.kind, VALUE_UNSET);

    // The own-member hook copies bit for bit: no reference is taken.
    RValue text = Str("held");
    derived.Get()->AddRValue("jsText", &text, 5);
    JS_DefaultGetOwnProperty(derived.Get(), &out, "jsText");
    EXPECT_EQ(out.pRefString, text.pRefString);
    EXPECT_EQ(out.flags, 5);
    // One reference is held by text and one by the member. The copy in out shares the same string
    // but is not counted.
    EXPECT_EQ(text.pRefString->m_refCount.load(), 2);
    // Drops only the reference of text, leaving the member's. Destroying out as well would take
    // away a reference it never had.
    RValue_Destroy(&text);
}

// JS_DefaultDefineOwnProperty answers 1 when the definition holds, 0 when it is refused and 2 when
// it is refused with the throw flag set. The code alone reports the refusal in these cases, so no
// error is captured.
TEST(ObjectModelTest, DefiningMembersFollowsTheirAttributes) {
    Struct s;
    QxObjectBase* o = s.Get();
    // One call and its outcome. For "jsFixed", made with value 1 and no attributes, defining 1
    // again gives 1, defining 2 gives 0 or 2 depending on throwFlag, and the member still holds 1
    // after each row.
    struct Step {
        const char* what;
        const char* name;
        RValue property;
        bool throwFlag;
        int32_t expected;
        double valueAfter;
    };
    // Each row runs on the state the previous rows left.
    Step steps[] = {
        {"new member", "jsFixed", WithFlags(Real(1), 0), false, 1, 1},
        {"same value and flags", "jsFixed", WithFlags(Real(1), 0), false, 1, 1},
        {"other number on a fixed member", "jsFixed", WithFlags(Real(2), 0), false, 0, 1},
        {"refused with the throw flag", "jsFixed", WithFlags(Real(2), 0), true, 2, 1},
        {"making it configurable", "jsFixed", WithFlags(Real(1), PROPERTY_CONFIGURABLE), false, 0, 1},
        {"writable member", "jsOpen", WithFlags(Real(5), PROPERTY_DEFAULT), false, 1, 5},
        {"rewriting a writable member", "jsOpen", WithFlags(Real(6), PROPERTY_DEFAULT), false, 1, 6},
    };
    for (Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The order of the rows matters: "jsFixed" and "jsOpen" are created by their first rows
        // and only then redefined. The trace names the row, since failures in a loop share one
        // line number.
        EXPECT_EQ(JS_DefaultDefineOwnProperty(o, step.name, &step.property, step.throwFlag), step.expected);
        EXPECT_EQ(o->FindVariable(step.name)->val, step.valueAfter);
    }
    // A member holding undefined is replaced as if absent, even on a sealed object.
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    // Added without attributes, which would pin any other value. It can be replaced at the end of
    // the test only because undefined counts as no member.
    o->AddRValue("jsHole", &undefinedValue, 0);
    // Without this flag IsExtensible no longer holds, so new members are refused while existing
    // ones can still be changed.
    o->m_flags &= ~OBJECT_FLAG_STRUCT;
    RValue seven = WithFlags(Real(7), PROPERTY_DEFAULT);
    // "jsHole" has an entry in the object, yet filling it counts as adding a member and is refused
    // like "jsBrandNew". The latter gives 2 and not 0 because its throw flag is set.
    EXPECT_EQ(JS_DefaultDefineOwnProperty(o, "jsHole", &seven, false), 0); // not extensible
    EXPECT_EQ(JS_DefaultDefineOwnProperty(o, "jsBrandNew", &seven, true), 2);
    EXPECT_EQ(JS_DefaultDefineOwnProperty(o, "jsOpen", &seven, false), 1); // existing members change
    EXPECT_EQ(o->FindVariable("jsOpen")->val, 7.0);
    // Makes the object extensible again; the same call on "jsHole" that gave 0 above now gives 1,
    // and the new attributes replace the empty ones.
    o->m_flags |= OBJECT_FLAG_STRUCT;
    EXPECT_EQ(JS_DefaultDefineOwnProperty(o, "jsHole", &seven, false), 1);
    EXPECT_EQ(o->FindVariable("jsHole")->val, 7.0);
    EXPECT_EQ(o->FindVariable("jsHole")->flags, PROPERTY_DEFAULT);
}

// The result of a delete is a boolean value: 1 when the member is gone or was never there, 0 when
// it has to stay. Whether it may go depends on the configurable attribute, not on the writable
// one.
TEST(ObjectModelTest, DeletingReleasesConfigurableMembersOnly) {
    Struct s;
    QxObjectBase* o = s.Get();
    RValue text = Str("gone");
    o->AddRValue("jsDeletable", &text, PROPERTY_DEFAULT);
    // Writable but not configurable: its value could be changed, but the member cannot be removed.
    o->AddReal("jsPinned", 1.0, PROPERTY_WRITABLE);
    RValue result;
    JS_DefaultDelete(o, &result, "jsDeletable", false);
    EXPECT_EQ(result.kind, VALUE_BOOL);
    EXPECT_EQ(result.val, 1.0);
    EXPECT_EQ(text.pRefString->m_refCount.load(), 1); // the member's reference was released
    // The entry stays in the map with its slot unset, so FindVariable still returns a pointer
    // while HasVariable says no. Code that uses FindVariable has to look at the kind as well.
    EXPECT_EQ(o->FindVariable("jsDeletable")->kind, VALUE_UNSET);
    EXPECT_FALSE(o->HasVariable("jsDeletable"));

    JS_DefaultDelete(o, &result, "jsPinned", false);
    EXPECT_EQ(result.val, 0.0);
    EXPECT_EQ(o->FindVariable("jsPinned")->val, 1.0);
    // The same refused delete becomes a script error once the throw flag is set. The member was
    // left as it was by the quiet attempt before.
    EXPECT_EQ(CaptureScriptError([&] { JS_DefaultDelete(o, &result, "jsPinned", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    // A name that was never there is no refusal, so even with the throw flag the result is 1 and
    // nothing is raised.
    JS_DefaultDelete(o, &result, "jsNeverThere", true);
    EXPECT_EQ(result.val, 1.0);
    RValue_Destroy(&text);
}

// The items live in a separate list in slot 1 of the arguments object, and the member name is read
// as an index into it. With three items the valid indices are 0 to 2, so "3" is just past the end
// and gives 0.
TEST(ObjectModelTest, DeletingAnArgumentsItemEmptiesItWithinRange) {
    TestObject arguments;
    arguments.Get()->m_pClassName = "Arguments";
    QxObjectBase* list = QxObjectBase_Alloc(3, VALUE_UNDEFINED, OBJECT_KIND_PLAIN, true);
    for (int32_t i = 0; i < 3; ++i) RValue_SetReal(&list->m_pSlots[i], i + 1);
    arguments.Get()->SetObjectById(1, list, 0);
    RValue result;
    JS_DefaultDelete(arguments.Get(), &result, "3", false);
    EXPECT_EQ(result.val, 0.0);
    JS_DefaultDelete(arguments.Get(), &result, "0", false);
    EXPECT_EQ(result.val, 1.0);
    // The item is overwritten with undefined and the others do not move up: index 1 still holds 2.
    EXPECT_EQ(list->m_pSlots[0].kind, VALUE_UNDEFINED);
    EXPECT_EQ(list->m_pSlots[1].val, 2.0);
    // The list was allocated by the test and is freed by the test.
    QxObjectBase::FreeToPool(list, false);
}

// JS_FunctionHasInstance answers 1 when the object in the function's slot 0 is on the value's
// prototype chain, 0 when it is not, and 2 when slot 0 holds no object to look for.
TEST(ObjectModelTest, HasInstanceWalksTheValuesPrototypeChain) {
    CScriptRef* function = JS_NewNativeFunction(Routine, 0, true);
    Struct instance, unrelated;
    RValue number = Real(1);
    // The function has no prototype object yet, but a number still gives 0 and not 2, because a
    // value that is no object is turned away first.
    EXPECT_EQ(JS_FunctionHasInstance(function, &number), 0); // before the prototype check
    RValue value = instance.Value();
    EXPECT_EQ(JS_FunctionHasInstance(function, &value), 2); // slot 0 holds no object
    // From here on the function looks for the shared object prototype. The instance was made by
    // JS_NewObject and inherits from it, so the same call that gave 2 now gives 1.
    function->SetObjectById(0, JS_GetObjectPrototype(), 0);
    EXPECT_EQ(JS_FunctionHasInstance(function, &value), 1);
    TestObject orphan;
    RValue orphanValue = orphan.Value();
    // A TestObject does not come from JS_NewObject, and its chain does not contain the shared
    // prototype.
    EXPECT_EQ(JS_FunctionHasInstance(function, &orphanValue), 0);
    QxObjectBase::FreeToPool(function, false);
}

// The text of the members in the order the struct's map keeps them.
std::string MapOrder(QxObjectBase* o, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text;
    // Runs over the whole capacity, not the count, because used entries lie scattered between
    // empty ones; a hash of 0 marks an empty entry.
    for (int32_t i = 0; i < o->m_pVariables->Capacity(); ++i) {
        const VariableMap::Entry& e = o->m_pVariables->Entries()[i];
        if (e.hash == 0) continue;
        for (const auto& [name, value] : members) {
            // Entries are keyed by name id, so each expected name is turned into its id to
            // compare. An entry whose name is not in the list adds nothing, which lets a test
            // leave out members that must not be printed.
            if (Code_Variable_Find(name.c_str()) != e.key) continue;
            text += (text.empty() ? "" : ", ") + name + " : " + value;
        }
    }
    // For txA = 1 and txB = 2 this is "txA : 1, txB : 2" or the reverse, whichever way the map
    // stores them. The tests therefore do not depend on how names hash.
    return text;
}

std::string StructText(QxObjectBase* o) {
    RValue result;
    RValue_SetUndefined(&result);
    // The routine takes the struct to print as its self argument, hence the cast from object to
    // instance pointer.
    JS_StructToString(result, reinterpret_cast<CInstance*>(o), nullptr, 0, nullptr);
    // The text is copied out before the result is destroyed, since the string it points to may go
    // with the last reference.
    std::string text = Text(result);
    RValue_Destroy(&result);
    return text;
}

TEST(StructTextTest, MembersAreWrittenInMapOrder) {
    Struct empty, s;
    // The two spaces are the one after the opening brace and the one before the closing brace,
    // with no member between them.
    EXPECT_EQ(StructText(empty.Get()), "{  }");
    s.Get()->AddReal("txA", 1.0, PROPERTY_DEFAULT);
    s.Get()->AddReal("txB", 2.0, PROPERTY_DEFAULT);
    EXPECT_EQ(StructText(s.Get()), "{ " + MapOrder(s.Get(), {{"txA", "1"}, {"txB", "2"}}) + " }");
}

// Strings are quoted inside a struct and undefined is written as a word. The struct also gets
// three entries that must not show up: the "@@hidden@@" member, the marker and an unset slot.
TEST(StructTextTest, ValuesAreWrittenAsNestedValues) {
    Struct s;
    RValue text = Str("quoted");
    s.Get()->AddRValue("txText", &text, PROPERTY_DEFAULT);
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    s.Get()->AddRValue("txNothing", &undefinedValue, PROPERTY_DEFAULT);
    s.Get()->AddReal("@@hidden@@", 9.0, 0);
    RValue_SetReal(s.Get()->GetOrCreateSlot(99999), 8.0);         // the static structs' marker member
    s.Get()->GetOrCreateSlot(Code_Variable_FindOrAdd("txUnset")); // unset: not a member
    EXPECT_EQ(StructText(s.Get()),
              "{ " + MapOrder(s.Get(), {{"txText", "\"quoted\""}, {"txNothing", "undefined"}}) + " }");
    RValue_Destroy(&text);
}

// The struct is its own member, so printing it by plain recursion would not end. The warning takes
// the place of the inner struct's text, quoted like a string value.
TEST(StructTextTest, AMemberLeadingBackToTheStructIsAWarning) {
    Struct s;
    s.Get()->AddObject("txSelf", s.Get(), PROPERTY_DEFAULT);
    EXPECT_EQ(StructText(s.Get()), "{ txSelf : \"Warning: recursive struct found\" }");
}

// Struct property getters have another form than the native functions above: the result is the
// third parameter and is also returned, and the arguments come as an array of pointers.
RValue& ReadNative(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_SetReal(&result, 42.0);
    return result;
}

// The getter lives on the prototype made by QxStruct_InitWithPrototype, and the text shows its
// result, 42, not the property object. Own members come first and the prototype's after them; with
// one of each the expected text needs no MapOrder.
TEST(StructTextTest, NativePropertiesOfPrototypesAreWrittenThroughTheirGetters) {
    Struct s;
    QxObjectBase* cell = nullptr;
    const QxStructPropertyRow rows[] = {{"txNative", ReadNative, nullptr}};
    QxStruct_InitWithPrototype(s.Get(), &cell, "Native", "[[Native]]", rows, 1);
    s.Get()->AddReal("txOwn", 1.0, PROPERTY_DEFAULT);
    EXPECT_EQ(StructText(s.Get()), "{ txOwn : 1, txNative : 42 }");
}

// QxStruct_Init gives objects the class name "Object" as JS_NewObject does, but their prototype is
// a separate shared one with the class name "___struct___". Code that compares prototypes must not
// mix up the two.
TEST(StructInitTest, PlainStructsShareTheStructPrototype) {
    TestObject a, b;
    RValue va = a.Value(), vb = b.Value();
    QxStruct_Init(&va);
    QxStruct_Init(&vb);
    QxObjectBase* prototype = a.Get()->m_pPrototype;
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(b.Get()->m_pPrototype, prototype);
    EXPECT_STREQ(a.Get()->m_pClassName, "Object");
    EXPECT_EQ(a.Get()->m_defineOwnProperty, JS_DefaultDefineOwnProperty);
    EXPECT_STREQ(prototype->m_pClassName, "___struct___");
    EXPECT_EQ(prototype->m_objectKind, OBJECT_KIND_PROTOTYPE);
    EXPECT_EQ(prototype->m_pPrototype, nullptr);
    EXPECT_EQ(prototype->m_getOwnProperty, JS_DefaultGetOwnProperty);
    RValue* toString = prototype->FindVariable("toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->flags, PROPERTY_INTERNAL);
    EXPECT_EQ(toString->pObj->m_objectKind, OBJECT_KIND_METHOD);
}

int32_t s_reads = 0;
QxObjectBase* s_readSelf = nullptr;
// Gives 5 for either property; the count and the recorded self show whether the getter ran and for
// which object.
RValue& CountedRead(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    ++s_reads;
    s_readSelf = reinterpret_cast<QxObjectBase*>(self);
    RValue_SetReal(&result, 5.0);
    return result;
}

// The cell is the caller's pointer to the class prototype. While it is null the first call makes
// the prototype and stores it there; later calls with the same cell only link the object to it.
TEST(StructInitTest, NativeClassesMakeTheirPrototypeOncePerCell) {
    TestObject first, second, loose;
    QxObjectBase* cell = nullptr;
    const QxStructPropertyRow rows[] = {{"ncWidth", CountedRead, nullptr},
                                        {"ncHeight", CountedRead, nullptr}};
    QxStruct_InitWithPrototype(first.Get(), &cell, "Box", "[[Box]]", rows, 2);
    ASSERT_NE(cell, nullptr);
    QxObjectBase* made = cell;
    QxStruct_InitWithPrototype(second.Get(), &cell, "Box", "[[Box]]", rows, 2);
    EXPECT_EQ(cell, made);
    EXPECT_EQ(first.Get()->m_pPrototype, cell);
    EXPECT_EQ(second.Get()->m_pPrototype, cell);
    EXPECT_STREQ(first.Get()->m_pClassName, "Box");
    EXPECT_STREQ(cell->m_pClassName, "[[Box]]");
    EXPECT_EQ(cell->m_objectKind, OBJECT_KIND_PROTOTYPE);
    // The class prototype itself inherits from the shared object prototype, so members such as
    // toString are still reached from a Box.
    EXPECT_EQ(cell->m_pPrototype, JS_GetObjectPrototype());
    // One member for each of the two rows. The second call added nothing.
    EXPECT_EQ(cell->m_pVariables->Count(), 2);
    for (const char* name : {"ncWidth", "ncHeight"}) {
        RValue* member = cell->FindVariable(name);
        ASSERT_NE(member, nullptr) << name;
        EXPECT_EQ(member->pObj->m_objectKind, OBJECT_KIND_PROPERTY);
        EXPECT_EQ(member->pObj->m_pSlots[0].ptr, nullptr); // unbound: the reader is self
    }
    // A member read on the object runs the getter with the object as self; on the prototype it
    // runs nothing.
    s_reads = 0;
    // Looks the member up by name id, finds it on the prototype and returns the getter's result,
    // not the property object.
    RValue* width = second.Get()->GetVariableRef(Code_Variable_FindOrAdd("ncWidth"));
    EXPECT_EQ(width->val, 5.0);
    EXPECT_EQ(s_readSelf, second.Get());
    cell->GetVariableRef(Code_Variable_FindOrAdd("ncWidth"));
    // Still 1 from the read on second: the read on the prototype itself did not call the getter.
    EXPECT_EQ(s_reads, 1);

    // Without a cell there is nowhere to keep a prototype, so none is made or linked. The class
    // name and the hooks are set all the same.
    QxStruct_InitWithPrototype(loose.Get(), nullptr, "Loose", "[[Loose]]", rows, 2);
    EXPECT_STREQ(loose.Get()->m_pClassName, "Loose");
    EXPECT_EQ(loose.Get()->m_pPrototype, nullptr);
    EXPECT_EQ(loose.Get()->m_getOwnProperty, JS_DefaultGetOwnProperty);
}

// ---------------------------------------------------------------------------------------------
// Accessors, assignment and hook resolution

// What the native getters and setters below saw.
struct AccessorCalls {
    int32_t gets = 0;
    int32_t sets = 0;
    QxObjectBase* self = nullptr;
    QxObjectBase* other = nullptr;
    // Starts at -1 so that a call with no arguments, which records 0, differs from no call at all.
    int32_t argc = -1;
    double value = 0;
};
AccessorCalls s_accessor;

void Getter(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue*) {
    ++s_accessor.gets;
    s_accessor.self = reinterpret_cast<QxObjectBase*>(self);
    s_accessor.other = reinterpret_cast<QxObjectBase*>(other);
    s_accessor.argc = argc;
    // Makes a new string for each call, so the caller gets a counted value that it has to release.
    QxCreateString(&result, "got");
}

void Setter(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    ++s_accessor.sets;
    s_accessor.self = reinterpret_cast<QxObjectBase*>(self);
    s_accessor.other = reinterpret_cast<QxObjectBase*>(other);
    s_accessor.argc = argc;
    // Falls back to -1 when the argument is missing or no real number, so a wrong call does not
    // read past the arguments or pass for a real value.
    s_accessor.value = argc > 0 && args[0].kind == VALUE_REAL ? args[0].val : -1;
    RValue_SetReal(&result, 99); // discarded
}

// An accessor object (kind 2) whose halves hold the functions (kind 11), a null half left unset.
class Accessor {
public:
    // Slot 0 is the getter and slot 1 the setter. Passing null for one of them gives a read-only
    // or write-only property.
    Accessor(BuiltinFunction getter, BuiltinFunction setter)
        : m_object(QxObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false)) {
        Half(0, getter);
        Half(1, setter);
    }
    ~Accessor() {
        // The functions are freed through m_functions, which keeps a pointer to each one made by
        // Half.
        for (CScriptRef* f : m_functions) QxObjectBase::FreeToPool(f, false);
        QxObjectBase::FreeToPool(m_object, false);
    }
    Accessor(const Accessor&) = delete;
    Accessor& operator=(const Accessor&) = delete;
    // The accessor property: an object value pointing to the accessor object.
    RValue Property(int32_t flags = PROPERTY_DEFAULT) {
        RValue v;
        v.pObj = m_object;
        v.flags = flags;
        v.kind = VALUE_OBJECT;
        return v;
    }

private:
    void Half(int32_t slot, BuiltinFunction routine) {
        // Leaves the slot unset, which is how a missing getter or setter is told from one that is
        // there.
        if (routine == nullptr) return;
        CScriptRef* f = JS_NewNativeFunction(routine, 0, false);
        m_functions.push_back(f);
        RValue* s = m_object->GetOrCreateSlot(slot);
        s->pObj = f;
        s->flags = 0;
        // Inside the accessor object the functions carry their own kind, VALUE_ACCESSOR, while the
        // property that points to the accessor object is an ordinary VALUE_OBJECT.
        s->kind = VALUE_ACCESSOR;
    }
    QxObjectBase* m_object;
    std::vector<CScriptRef*> m_functions;
};

class AssignmentTest : public ::testing::Test {
protected:
    // Clears the shared record before each test, so counts such as gets == 1 cover that test
    // alone. The chain becomes derived, then base, then the shared object prototype.
    void SetUp() override {
        s_accessor = AccessorCalls();
        m_derived.Get()->m_pPrototype = m_base.Get();
    }
    QxObjectBase* Base() { return m_base.Get(); }
    QxObjectBase* Derived() { return m_derived.Get(); }

    // Declared with the base first, so the derived object is destroyed before the prototype it
    // points to.
    Struct m_base, m_derived;
};

TEST_F(AssignmentTest, ReadsReplaceAccessorsByTheirGettersResult) {
    Accessor full(Getter, Setter), setterOnly(nullptr, Setter);
    RValue p = full.Property();
    Base()->AddRValue("asFull", &p, PROPERTY_DEFAULT);
    RValue q = setterOnly.Property();
    Base()->AddRValue("asNoGetter", &q, PROPERTY_DEFAULT);
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    Derived()->AddRValue("asUndefined", &undefinedValue, PROPERTY_DEFAULT);

    RValue out;
    // Struct_GetPropertyFromChain releases what out held before, so out needs a valid value before
    // the first read.
    RValue_SetUndefined(&out);
    Struct_GetPropertyFromChain(Derived(), &out, "asFull");
    EXPECT_EQ(Text(out), "got");
    EXPECT_EQ(s_accessor.self, Derived()) << "the getter's self is the object read, not the holder";
    EXPECT_EQ(s_accessor.other, Derived());
    EXPECT_EQ(s_accessor.argc, 0);

    // An accessor without a getter is found but has nothing to give, so the result is undefined
    // and not unset; only "asNowhere" gives unset.
    Struct_GetPropertyFromChain(Derived(), &out, "asNoGetter");
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);
    Struct_GetPropertyFromChain(Derived(), &out, "asUndefined");
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);
    Struct_GetPropertyFromChain(Derived(), &out, "asNowhere");
    EXPECT_EQ(out.kind, VALUE_UNSET);
    EXPECT_EQ(s_accessor.gets, 1);
}

TEST_F(AssignmentTest, ADataReadGivesTheReaderAReferenceOfItsOwn) {
    RValue text = Str("shared");
    Base()->AddRValue("asText", &text, PROPERTY_DEFAULT);
    RValue out;
    RValue_SetUndefined(&out);
    Struct_GetPropertyFromChain(Derived(), &out, "asText");
    EXPECT_EQ(out.pRefString, text.pRefString);
    EXPECT_EQ(text.pRefString->m_refCount.load(), 3); // ours, the member's, the reader's
    // The value out held before is released by the next read.
    Struct_GetPropertyFromChain(Derived(), &out, "asNowhere");
    EXPECT_EQ(out.kind, VALUE_UNSET);
    RValue_Destroy(&text);
    // Of the three references the reader's went with the second read and the test's with
    // RValue_Destroy, which leaves the member's.
    EXPECT_EQ(Base()->FindVariable("asText")->pRefString->m_refCount.load(), 1);
}

// A member read again and again into a value that holds an object (the method a call reads before
// each call) is read as the member holds it now: an object as it is, a string with a reference of the
// reader's own, an accessor through its getter, whatever an earlier read found in the same place.
TEST_F(AssignmentTest, AMemberReadAgainIntoAnObjectValueGivesWhatTheMemberHoldsNow) {
    Struct held;
    Accessor accessor(Getter, Setter);
    RValue object = held.Value();
    Derived()->AddRValue("asAgain", &object, PROPERTY_DEFAULT);
    RValue out;
    RValue_SetUndefined(&out);
    // The first round reads into an undefined value, the second into one that already holds the
    // object.
    for (int32_t round = 1; round <= 2; ++round) {
        Struct_GetPropertyFromChain(Derived(), &out, "asAgain");
        ASSERT_EQ(out.kind & KIND_MASK, VALUE_OBJECT) << round;
        EXPECT_EQ(out.pObj, held.Get()) << round;
    }
    RValue text = Str("again");
    // Adding under a name that exists replaces the member's value, so the next read has to give
    // the string although the last two gave an object.
    Derived()->AddRValue("asAgain", &text, PROPERTY_DEFAULT);
    Struct_GetPropertyFromChain(Derived(), &out, "asAgain");
    EXPECT_EQ(Text(out), "again");
    EXPECT_EQ(text.pRefString->m_refCount.load(), 3); // ours, the member's, the reader's
    Derived()->AddRValue("asAgain", &object, PROPERTY_DEFAULT);
    // Before this read the count is 2, as replacing the member has already dropped the member's
    // reference. Overwriting out drops the reader's, and only the test's is left.
    Struct_GetPropertyFromChain(Derived(), &out, "asAgain");
    EXPECT_EQ(out.pObj, held.Get());
    EXPECT_EQ(text.pRefString->m_refCount.load(), 1) << "the member's and the reader's released";
    RValue property = accessor.Property();
    Derived()->AddRValue("asAgain", &property, PROPERTY_DEFAULT);
    Struct_GetPropertyFromChain(Derived(), &out, "asAgain");
    EXPECT_EQ(Text(out), "got");
    EXPECT_EQ(s_accessor.gets, 1);
    EXPECT_EQ(s_accessor.self, Derived());
    RValue_Destroy(&out);
    RValue_Destroy(&text);
}

// A member read whose place was remembered is looked up again once the name tables change: the name
// may then stand for another member, and the read gives what that member holds.
TEST_F(AssignmentTest, AMemberReadAgainAfterTheNameTablesChangeFindsWhatTheNameNowStandsFor) {
    Struct first, second;
    RValue firstValue = first.Value(), secondValue = second.Value();
    Derived()->AddRValue("asNamed", &firstValue, PROPERTY_DEFAULT);
    Derived()->AddRValue("asRenamed", &secondValue, PROPERTY_DEFAULT);
    RValue out;
    RValue_SetUndefined(&out);
    // Read twice so that the place of the member can be remembered before the names change.
    for (int32_t round = 1; round <= 2; ++round) {
        Struct_GetPropertyFromChain(Derived(), &out, "asNamed");
        EXPECT_EQ(out.pObj, first.Get()) << round;
    }
    // Taken before the name is added, as the check below compares the epoch from before and after
    // that change.
    const uint64_t epoch = ObjectMembers_Epoch();
    // "asNamed" now stands for the id "asRenamed" has.
    VariableNames_AddGlobal("asNamed", Code_Variable_FindOrAdd("asRenamed"));
    EXPECT_NE(ObjectMembers_Epoch(), epoch) << "a change of the names moves the member epoch";
    Struct_GetPropertyFromChain(Derived(), &out, "asNamed");
    // Neither member was touched: the name now leads to the id of "asRenamed", whose member holds
    // the second struct.
    EXPECT_EQ(out.pObj, second.Get());
}

TEST_F(AssignmentTest, AssigningOverAnInheritedDataMemberCreatesAnOwnOne) {
    Base()->AddReal("asShared", 1.0, PROPERTY_DEFAULT);
    RValue v = Real(2);
    // The write goes to the object it was made on, not to where the member was found: the derived
    // object gets its own 2 with default attributes and the base keeps its 1.
    Struct_SetProperty(Derived(), &v, "asShared", false);
    ASSERT_NE(Derived()->FindVariable("asShared"), nullptr);
    EXPECT_EQ(Derived()->FindVariable("asShared")->val, 2.0);
    EXPECT_EQ(Derived()->FindVariable("asShared")->flags, PROPERTY_DEFAULT);
    EXPECT_EQ(Base()->FindVariable("asShared")->val, 1.0);

    // An own member keeps the attributes it has.
    Derived()->AddReal("asKept", 1.0, PROPERTY_WRITABLE | PROPERTY_ENUMERABLE);
    Struct_SetProperty(Derived(), &v, "asKept", true);
    EXPECT_EQ(Derived()->FindVariable("asKept")->val, 2.0);
    EXPECT_EQ(Derived()->FindVariable("asKept")->flags, PROPERTY_WRITABLE | PROPERTY_ENUMERABLE);
}

// An inherited accessor with a setter takes the assignment over. The setter runs once with the
// derived object as self and other and the value 5 as its one argument.
TEST_F(AssignmentTest, AssigningOverAnInheritedAccessorCallsItsSetterOnTheObject) {
    Accessor accessor(Getter, Setter);
    RValue p = accessor.Property();
    Base()->AddRValue("asProp", &p, PROPERTY_DEFAULT);
    RValue v = Real(5);
    EXPECT_TRUE(JS_CanPut(Derived(), "asProp"));
    Struct_SetProperty(Derived(), &v, "asProp", true);
    EXPECT_EQ(s_accessor.sets, 1);
    EXPECT_EQ(s_accessor.self, Derived());
    EXPECT_EQ(s_accessor.other, Derived());
    EXPECT_EQ(s_accessor.argc, 1);
    EXPECT_EQ(s_accessor.value, 5.0);
    // The own lookup is used because a read along the chain would find the base's accessor.
    RValue own;
    JS_GetOwnProperty(Derived(), &own, "asProp");
    EXPECT_EQ(own.kind, VALUE_UNSET) << "no own member is created";
}

TEST_F(AssignmentTest, RefusedAssignmentsLeaveTheMemberAndRaiseOnlyWithTheThrowFlag) {
    Accessor readOnly(Getter, nullptr);
    RValue p = readOnly.Property();
    Derived()->AddRValue("asReadOnly", &p, PROPERTY_DEFAULT);
    Base()->AddReal("asFixedBase", 1.0, PROPERTY_CONFIGURABLE);
    Derived()->AddReal("asFixed", 1.0, PROPERTY_ENUMERABLE);
    // JS_CanPut must foretell what Struct_SetProperty does, so each refused name is tried both
    // ways: quietly without the throw flag, and as a script error with it.
    struct Case {
        const char* name;
        bool canPut;
    } cases[] = {
        {"asReadOnly", false},  // own accessor without setter
        {"asFixed", false},     // own member, not writable
        {"asFixedBase", false}, // inherited member, not writable
        {"asFresh", true},
    };
    RValue v = Real(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JS_CanPut(Derived(), c.name), c.canPut);
        // "asFresh" is only asked about, not assigned.
        if (c.canPut) continue;
        Struct_SetProperty(Derived(), &v, c.name, false);
        EXPECT_EQ(CaptureScriptError([&] { Struct_SetProperty(Derived(), &v, c.name, true); }), "NoMessage");
    }
    EXPECT_EQ(Derived()->FindVariable("asFixed")->val, 1.0);
    EXPECT_EQ(Derived()->FindVariable("asReadOnly")->pObj, p.pObj);
    // An inherited member that is not writable also blocks the making of an own one, so the
    // derived object still has no entry of that name.
    EXPECT_EQ(Derived()->FindVariable("asFixedBase"), nullptr);
    EXPECT_EQ(s_accessor.sets, 0);
}

TEST_F(AssignmentTest, ANonExtensibleObjectTakesNoNewMember) {
    Derived()->AddReal("asThere", 1.0, PROPERTY_DEFAULT);
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    Derived()->AddRValue("asHole", &undefinedValue, PROPERTY_DEFAULT);
    // Takes away extensibility after both members are in place, since adding them is not what is
    // tested.
    Derived()->m_flags &= ~OBJECT_FLAG_STRUCT;
    RValue v = Real(3);
    Struct_SetProperty(Derived(), &v, "asThere", true);
    EXPECT_EQ(Derived()->FindVariable("asThere")->val, 3.0) << "an existing member still changes";
    EXPECT_FALSE(JS_CanPut(Derived(), "asHole")) << "a member holding undefined counts as absent";
    EXPECT_EQ(CaptureScriptError([&] { Struct_SetProperty(Derived(), &v, "asBrandNew", true); }),
              "NoMessage");
    Struct_SetProperty(Derived(), &v, "asBrandNew", false);
    // The quiet refusal must not leave a member behind either.
    EXPECT_FALSE(Derived()->HasVariable("asBrandNew"));
    Derived()->m_flags |= OBJECT_FLAG_STRUCT;
}

QxObjectBase* s_hookObject = nullptr;
int32_t s_hookCalls = 0;
// Records the call and then hands over to the default routine, so lookups through the hook still
// give real results.
void RecordingHook(QxObjectBase* object, RValue* out, const char* name) {
    ++s_hookCalls;
    s_hookObject = object;
    JS_DefaultGetOwnProperty(object, out, name);
}

TEST_F(AssignmentTest, HooksFoundOnAPrototypeAreCalledWithTheObjectItself) {
    // With its own hook gone, the object has to take the one it finds on its prototype.
    Derived()->m_getOwnProperty = nullptr;
    Base()->m_getOwnProperty = RecordingHook;
    Derived()->AddReal("asMine", 4.0, PROPERTY_DEFAULT);
    s_hookCalls = 0;
    RValue out;
    JS_GetOwnProperty(Derived(), &out, "asMine");
    // The hook comes from the base but is called with the derived object. Called with the base it
    // would miss "asMine", which only the derived object has.
    EXPECT_EQ(s_hookObject, Derived());
    EXPECT_EQ(out.val, 4.0);
    EXPECT_EQ(s_hookCalls, 1);
    EXPECT_EQ(JS_ResolveGetOwnProperty(Derived()), RecordingHook);
    // Without any hook in the chain nothing is found and the default define routine still works.
    Base()->m_getOwnProperty = nullptr;
    // Cuts the chain at the base, so that the search for a hook cannot go on to the shared object
    // prototype.
    Base()->m_pPrototype = nullptr;
    JS_GetOwnProperty(Derived(), &out, "asMine");
    // "asMine" is still in the object's map, but own lookups go through a hook and without one
    // they report nothing.
    EXPECT_EQ(out.kind, VALUE_UNSET);
    Base()->m_getOwnProperty = JS_DefaultGetOwnProperty;
}

TEST_F(AssignmentTest, RedefiningAccessorsFollowsTheAttributes) {
    Accessor first(Getter, Setter), second(Getter, nullptr);
    RValue data = WithFlags(Real(1), PROPERTY_DEFAULT);
    ASSERT_EQ(JS_DefaultDefineOwnProperty(Derived(), "asKind", &data, false), 1);
    // A configurable data member may become an accessor; it keeps enumerable and configurable only
    // where the member had them.
    Derived()->FindVariable("asKind")->flags = PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
    RValue accessor = first.Property(PROPERTY_DEFAULT);
    EXPECT_EQ(JS_DefaultDefineOwnProperty(Derived(), "asKind", &accessor, false), 1);
    EXPECT_EQ(Derived()->FindVariable("asKind")->pObj, accessor.pObj);
    // The property asked for the default attributes, but the member was not enumerable before and
    // does not become so.
    EXPECT_EQ(Derived()->FindVariable("asKind")->flags, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);

    RValue other = second.Property(PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    EXPECT_EQ(CaptureScriptError([&] { JS_DefaultDefineOwnProperty(Derived(), "asKind", &other, false); }),
              "these are both accessors i guess??");

    // A fixed data member never becomes an accessor.
    RValue fixed = WithFlags(Real(1), 0);
    ASSERT_EQ(JS_DefaultDefineOwnProperty(Derived(), "asPinned", &fixed, false), 1);
    RValue toAccessor = first.Property(0);
    // Without the configurable attribute the change of kind is refused, here with 2 because of the
    // throw flag, and the member stays the number it was.
    EXPECT_EQ(JS_DefaultDefineOwnProperty(Derived(), "asPinned", &toAccessor, true), 2);
    EXPECT_EQ(Derived()->FindVariable("asPinned")->kind, VALUE_REAL);
}

} // namespace

} // namespace js_object_test
