#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Method.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"

namespace {

RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

RValue String(const char* text) {
    RValue v;
    QxCreateString(&v, text);
    return v;
}

RValue WithFlags(RValue v, int32_t flags) {
    v.flags = flags;
    return v;
}

// A struct as scripts make them: JS_NewObject, freed the collector's way at the end.
class Struct {
public:
    Struct() {
        RValue_SetUndefined(&m_value);
        JS_NewObject(m_value, nullptr, nullptr, 0, nullptr);
    }
    ~Struct() { QxObjectBase::FreeToPool(m_value.pObj, false); }
    Struct(const Struct&) = delete;
    Struct& operator=(const Struct&) = delete;
    QxObjectBase* Get() { return m_value.pObj; }
    RValue Value() { return m_value; }

private:
    RValue m_value;
};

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
    EXPECT_EQ(a.Get()->m_getOwnProperty, JS_DefaultGetOwnProperty);
    EXPECT_EQ(a.Get()->m_deleteProperty, JS_DefaultDelete);
    EXPECT_EQ(a.Get()->m_defineOwnProperty, JS_DefaultDefineOwnProperty);

    EXPECT_STREQ(prototype->m_pClassName, "Object");
    EXPECT_EQ(prototype->m_objectKind, OBJECT_KIND_PROTOTYPE);
    EXPECT_EQ(prototype->m_pPrototype, nullptr);
    RValue* toString = prototype->FindVariable("toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->flags, PROPERTY_INTERNAL);
    ASSERT_EQ(toString->kind, VALUE_OBJECT);
    auto* function = static_cast<CScriptRef*>(toString->pObj);
    EXPECT_STREQ(function->m_pClassName, "Function");
    EXPECT_EQ(function->m_pNativeFunction, JS_StructToString);
    EXPECT_EQ(function->m_pHasInstance, JS_FunctionHasInstance);
    EXPECT_EQ(function->m_pConstruct, nullptr);
    RValue* length = function->FindVariable("length");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->val, 0.0);
    EXPECT_EQ(length->flags, 0);
}

void Routine(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 1.0);
}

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
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->pObj->m_pPrototype, methods);
    RValue found;
    JS_GetProperty(plain, &found, "toString");
    EXPECT_EQ(found.pObj, toString->pObj); // reached through the function's prototype
    QxObjectBase::FreeToPool(plain, false);
    QxObjectBase::FreeToPool(constructible, false);
}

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
    JS_GetOwnProperty(derived.Get(), &out, "jsOnlyBase");
    EXPECT_EQ(out.kind, VALUE_UNSET);

    // The own-member hook copies bit for bit: no reference is taken.
    RValue text = String("held");
    derived.Get()->AddRValue("jsText", &text, 5);
    JS_DefaultGetOwnProperty(derived.Get(), &out, "jsText");
    EXPECT_EQ(out.pRefString, text.pRefString);
    EXPECT_EQ(out.flags, 5);
    EXPECT_EQ(text.pRefString->m_refCount.load(), 2);
    RValue_Destroy(&text);
}

TEST(ObjectModelTest, DefiningMembersFollowsTheirAttributes) {
    Struct s;
    QxObjectBase* o = s.Get();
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
        EXPECT_EQ(JS_DefaultDefineOwnProperty(o, step.name, &step.property, step.throwFlag), step.expected);
        EXPECT_EQ(o->FindVariable(step.name)->val, step.valueAfter);
    }
    // A member holding undefined is replaced as if absent, even on a sealed object.
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    o->AddRValue("jsHole", &undefinedValue, 0);
    o->m_flags &= ~OBJECT_FLAG_STRUCT;
    RValue seven = WithFlags(Real(7), PROPERTY_DEFAULT);
    EXPECT_EQ(JS_DefaultDefineOwnProperty(o, "jsHole", &seven, false), 0); // not extensible
    EXPECT_EQ(JS_DefaultDefineOwnProperty(o, "jsBrandNew", &seven, true), 2);
    EXPECT_EQ(JS_DefaultDefineOwnProperty(o, "jsOpen", &seven, false), 1); // existing members change
    EXPECT_EQ(o->FindVariable("jsOpen")->val, 7.0);
    o->m_flags |= OBJECT_FLAG_STRUCT;
    EXPECT_EQ(JS_DefaultDefineOwnProperty(o, "jsHole", &seven, false), 1);
    EXPECT_EQ(o->FindVariable("jsHole")->val, 7.0);
    EXPECT_EQ(o->FindVariable("jsHole")->flags, PROPERTY_DEFAULT);
}

TEST(ObjectModelTest, DeletingReleasesConfigurableMembersOnly) {
    Struct s;
    QxObjectBase* o = s.Get();
    RValue text = String("gone");
    o->AddRValue("jsDeletable", &text, PROPERTY_DEFAULT);
    o->AddReal("jsPinned", 1.0, PROPERTY_WRITABLE);
    RValue result;
    JS_DefaultDelete(o, &result, "jsDeletable", false);
    EXPECT_EQ(result.kind, VALUE_BOOL);
    EXPECT_EQ(result.val, 1.0);
    EXPECT_EQ(text.pRefString->m_refCount.load(), 1); // the member's reference was released
    EXPECT_EQ(o->FindVariable("jsDeletable")->kind, VALUE_UNSET);
    EXPECT_FALSE(o->HasVariable("jsDeletable"));

    JS_DefaultDelete(o, &result, "jsPinned", false);
    EXPECT_EQ(result.val, 0.0);
    EXPECT_EQ(o->FindVariable("jsPinned")->val, 1.0);
    EXPECT_EQ(CaptureScriptError([&] { JS_DefaultDelete(o, &result, "jsPinned", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    JS_DefaultDelete(o, &result, "jsNeverThere", true);
    EXPECT_EQ(result.val, 1.0);
    RValue_Destroy(&text);
}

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
    EXPECT_EQ(list->m_pSlots[0].kind, VALUE_UNDEFINED);
    EXPECT_EQ(list->m_pSlots[1].val, 2.0);
    QxObjectBase::FreeToPool(list, false);
}

TEST(ObjectModelTest, HasInstanceWalksTheValuesPrototypeChain) {
    CScriptRef* function = JS_NewNativeFunction(Routine, 0, true);
    Struct instance, unrelated;
    RValue number = Real(1);
    EXPECT_EQ(JS_FunctionHasInstance(function, &number), 0); // before the prototype check
    RValue value = instance.Value();
    EXPECT_EQ(JS_FunctionHasInstance(function, &value), 2); // slot 0 holds no object
    function->SetObjectById(0, JS_GetObjectPrototype(), 0);
    EXPECT_EQ(JS_FunctionHasInstance(function, &value), 1);
    TestObject orphan;
    RValue orphanValue = orphan.Value();
    EXPECT_EQ(JS_FunctionHasInstance(function, &orphanValue), 0);
    QxObjectBase::FreeToPool(function, false);
}

// The text of the members in the order the struct's map keeps them.
std::string MapOrder(QxObjectBase* o, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text;
    for (int32_t i = 0; i < o->m_pVariables->Capacity(); ++i) {
        const VariableMap::Entry& e = o->m_pVariables->Entries()[i];
        if (e.hash == 0) continue;
        for (const auto& [name, value] : members) {
            if (Code_Variable_Find(name.c_str()) != e.key) continue;
            text += (text.empty() ? "" : ", ") + name + " : " + value;
        }
    }
    return text;
}

std::string StructText(QxObjectBase* o) {
    RValue result;
    RValue_SetUndefined(&result);
    JS_StructToString(result, reinterpret_cast<CInstance*>(o), nullptr, 0, nullptr);
    std::string text = Text(result);
    RValue_Destroy(&result);
    return text;
}

TEST(StructTextTest, MembersAreWrittenInMapOrder) {
    Struct empty, s;
    EXPECT_EQ(StructText(empty.Get()), "{  }");
    s.Get()->AddReal("txA", 1.0, PROPERTY_DEFAULT);
    s.Get()->AddReal("txB", 2.0, PROPERTY_DEFAULT);
    EXPECT_EQ(StructText(s.Get()), "{ " + MapOrder(s.Get(), {{"txA", "1"}, {"txB", "2"}}) + " }");
}

TEST(StructTextTest, ValuesAreWrittenAsNestedValues) {
    Struct s;
    RValue text = String("quoted");
    s.Get()->AddRValue("txText", &text, PROPERTY_DEFAULT);
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    s.Get()->AddRValue("txNothing", &undefinedValue, PROPERTY_DEFAULT);
    s.Get()->AddReal("@@hidden@@", 9.0, 0);
    s.Get()->GetOrCreateSlot(Code_Variable_FindOrAdd("txUnset")); // unset: not a member
    EXPECT_EQ(StructText(s.Get()),
              "{ " + MapOrder(s.Get(), {{"txText", "\"quoted\""}, {"txNothing", "undefined"}}) + " }");
    RValue_Destroy(&text);
}

TEST(StructTextTest, AMemberLeadingBackToTheStructIsAWarning) {
    Struct s;
    s.Get()->AddObject("txSelf", s.Get(), PROPERTY_DEFAULT);
    EXPECT_EQ(StructText(s.Get()), "{ txSelf : \"Warning: recursive struct found\" }");
}

RValue& ReadNative(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_SetReal(&result, 42.0);
    return result;
}

TEST(StructTextTest, NativePropertiesOfPrototypesAreWrittenThroughTheirGetters) {
    Struct s;
    QxObjectBase* cell = nullptr;
    const QxStructPropertyRow rows[] = {{"txNative", ReadNative, nullptr}};
    QxStruct_InitWithPrototype(s.Get(), &cell, "Native", "[[Native]]", rows, 1);
    s.Get()->AddReal("txOwn", 1.0, PROPERTY_DEFAULT);
    EXPECT_EQ(StructText(s.Get()), "{ txOwn : 1, txNative : 42 }");
}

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
RValue& CountedRead(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    ++s_reads;
    s_readSelf = reinterpret_cast<QxObjectBase*>(self);
    RValue_SetReal(&result, 5.0);
    return result;
}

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
    EXPECT_EQ(cell->m_pPrototype, JS_GetObjectPrototype());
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
    RValue* width = second.Get()->GetVariableRef(Code_Variable_FindOrAdd("ncWidth"));
    EXPECT_EQ(width->val, 5.0);
    EXPECT_EQ(s_readSelf, second.Get());
    cell->GetVariableRef(Code_Variable_FindOrAdd("ncWidth"));
    EXPECT_EQ(s_reads, 1);

    QxStruct_InitWithPrototype(loose.Get(), nullptr, "Loose", "[[Loose]]", rows, 2);
    EXPECT_STREQ(loose.Get()->m_pClassName, "Loose");
    EXPECT_EQ(loose.Get()->m_pPrototype, nullptr);
    EXPECT_EQ(loose.Get()->m_getOwnProperty, JS_DefaultGetOwnProperty);
}

} // namespace
