// Variables by name and by hash: the global forms, the instance, struct and plain struct families,
// the hash forms, struct_foreach, the statics pair, the target rule and the compiled-code target
// entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_Misc_Variable.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueGraph.h"
#include "support/ValueMakers.h"

namespace function_misc_variable_test {

namespace {

// Finds the table row of a builtin by its script name, or gives null when registration does not
// bring it either.
const BuiltinFunctionEntry* Entry(const char* name) {
    auto find = [name]() -> const BuiltinFunctionEntry* {
        for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
            if (std::strcmp(g_BuiltinFunctionTable.m_entries[i].m_name, name) == 0)
                return &g_BuiltinFunctionTable.m_entries[i];
        return nullptr;
    };
    // The routines are registered when the name is missing, so a test does not depend on another
    // having filled the table, and a filled table is not registered again.
    if (find() == nullptr) Function_Variable_Register();
    return find();
}

// Wraps the pointer without taking a reference. The object has to be kept alive elsewhere, by the
// fixture's m_graphs or an InstanceWorld, for as long as the value is used.
RValue ObjectValue(QxObjectBase* object) {
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Calls the builtin registered under the name, as the virtual machine does (the current builtin named).
RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
    const BuiltinFunctionEntry* entry = Entry(name);
    EXPECT_NE(entry, nullptr) << name;
    // The scope has to cover the call, since it is what names the current builtin while the
    // routine runs. The arguments are handed over: string arguments are released by the call, so
    // each call needs strings of its own.
    CurrentBuiltinScope scope(entry);
    return CallBuiltin(entry->m_function, std::move(args), self);
}

// Calls it for its effect; the result is dropped.
void Do(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
    RValue result = Call(name, std::move(args), self);
    RValue_Destroy(&result);
}

// Consumes the value. The kind is checked as well, so a builtin that answers the number 1 where a
// bool is due fails the test.
bool TakeBool(RValue result) {
    EXPECT_EQ(RValue_Kind(&result), VALUE_BOOL);
    const bool b = result.val != 0.0;
    RValue_Destroy(&result);
    return b;
}

// Consumes the value. Only the kind undefined counts; an unset value gives false.
bool IsUndefined(RValue result) {
    const bool undefined = RValue_Kind(&result) == VALUE_UNDEFINED;
    RValue_Destroy(&result);
    return undefined;
}

// Member names come in the order of the map, which depends on their ids, so lists are compared
// sorted.
std::vector<std::string> Sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Every test gets the runner's builtin variable rows and a global object of its own; what it builds is
// freed afterwards.
class VariableBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        Variable_BuiltIn_Init();
        GameGlobals_Init();
        // Saved before the replacement below, since tests write through g_GlobalObject and
        // CurrentRoomIndex, and both must be back for whatever runs next.
        m_savedGlobal = g_GlobalObject;
        m_savedRoom = CurrentRoomIndex;
        g_GlobalObject = NewStruct();
    }
    void TearDown() override {
        // Put back before FreeAll, which frees the struct that stood in as the global object;
        // otherwise g_GlobalObject would point at freed memory.
        g_GlobalObject = m_savedGlobal;
        CurrentRoomIndex = m_savedRoom;
        m_graphs.FreeAll();
        GlobalVars_Free();
        // Run again because tests change game state through builtin setters, for example score.
        GameGlobals_Init();
        ErrorStateFixture::TearDown();
    }

    // A struct of its own, without the shared Object prototype, whose members other suites' name
    // tables may have left under ids that now mean other names.
    QxObjectBase* NewStruct() {
        RValue v;
        RValue_NewObject(&v);
        v.pObj->m_pClassName = "Object";
        // From here on the graph owns the struct and frees it in TearDown, so tests must not free
        // it themselves.
        m_graphs.KeepObject(v.pObj);
        return v.pObj;
    }
    // The number of set members of the object's own map.
    static int32_t MemberCount(QxObjectBase* object) {
        // Prototypes are not followed. An object without a map has 0 members, and entries that are
        // present but unset are left out, so this can be lower than the map's own Count.
        int32_t n = 0;
        if (object->m_pVariables != nullptr)
            object->m_pVariables->ForEach([&n](VariableMap::Entry& e) {
                if (RValue_Kind(e.value) != VALUE_UNSET) ++n;
            });
        return n;
    }
    // Reads through the builtin and not the slot, so it also proves that the member can be reached
    // by name.
    double GetReal(QxObjectBase* object, const char* name) {
        return TakeReal(Call("struct_get", {ObjectValue(object), Str(name)}));
    }

    ValueGraphs m_graphs;

private:
    QxObjectBase* m_savedGlobal = nullptr;
    int32_t m_savedRoom = -1;
};

// ---- globals ----

TEST_F(VariableBuiltinsTest, GlobalsReadBuiltinsAndVariablesAndIgnoreInstanceBuiltins) {
    // x belongs to instances, so asked for as a global it is undefined even though the name is
    // known.
    EXPECT_TRUE(IsUndefined(Call("variable_global_get", {Str("x")})));
    CurrentRoomIndex = 4;
    RValue room = Call("variable_global_get", {Str("room")});
    // The room comes back as a reference with a type and an index, not as a plain number, so both
    // parts are checked.
    EXPECT_EQ(RValue_Kind(&room), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&room), REFTYPE_ROOM);
    EXPECT_EQ(RValue_RefIndex(&room), 4);
    EXPECT_TRUE(TakeBool(Call("variable_global_exists", {Str("room")})));

    // An instance builtin is no global: the write is dropped and nothing is stored.
    Do("variable_global_set", {Str("x"), Real(1)});
    EXPECT_EQ(MemberCount(g_GlobalObject), 0);
    EXPECT_FALSE(TakeBool(Call("variable_global_exists", {Str("x")})));

    // A global builtin goes through its setter and reads back through its getter.
    Do("variable_global_set", {Str("score"), Real(3)});
    EXPECT_EQ(TakeReal(Call("variable_global_get", {Str("score")})), 3.0);
    // The value landed in the game state itself, which shows that the setter ran and no member
    // called score stood in for it.
    EXPECT_EQ(g_GameState.score, 3);

    // Anything else is a variable of the global object, made when new.
    Do("variable_global_set", {Str("var_test_global_points"), Real(7)});
    const int32_t id = Code_Variable_Lookup("var_test_global_points");
    // Ordinary names get ids from VARIABLE_ID_BASE up. The assertion stops the test before the id
    // is used to find a slot.
    ASSERT_GE(id, VARIABLE_ID_BASE);
    const RValue* slot = g_GlobalObject->FindSlot(id);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->val, 7.0);
    EXPECT_EQ(TakeReal(Call("variable_global_get", {Str("var_test_global_points")})), 7.0);
    EXPECT_TRUE(TakeBool(Call("variable_global_exists", {Str("var_test_global_points")})));
}

TEST_F(VariableBuiltinsTest, ExistenceAddsNoNameWhileTheHashDoes) {
    // A name no earlier run of this test (--gtest_repeat) has hashed: hashing adds it for good.
    static int run = 0;
    // The first run uses the ending 0, the next one 1 and so on. The string outlives the calls
    // below, which use its text through name.
    const std::string fresh = "var_test_never_used_anywhere_" + std::to_string(run++);
    const char* name = fresh.c_str();
    EXPECT_FALSE(TakeBool(Call("variable_global_exists", {Str(name)})));
    EXPECT_TRUE(IsUndefined(Call("variable_global_get", {Str(name)})));
    // Both the question and the read above looked the name up without adding it, so asking about
    // arbitrary names does not fill the name table.
    EXPECT_EQ(Code_Variable_Lookup(name), -1);
    // The hash is the variable id itself, which is why the lookup afterwards gives the same number
    // and a second call repeats it.
    const double hash = TakeReal(Call("variable_get_hash", {Str(name)}));
    EXPECT_GE(hash, double(VARIABLE_ID_BASE));
    EXPECT_EQ(Code_Variable_Lookup(name), int32_t(hash));
    EXPECT_EQ(TakeReal(Call("variable_get_hash", {Str(name)})), hash);
    // An internal name gets -1, and a builtin variable gives its builtin id in place of a new one.
    EXPECT_EQ(TakeReal(Call("variable_get_hash", {Str("@@Dispose@@")})), -1.0);
    EXPECT_EQ(TakeReal(Call("variable_get_hash", {Str("x")})), double(Variable_BuiltIn_Find("x")));
}

// ---- writing ----

// Both ways of writing (a struct's own slot, and the global object through the variable access) give
// the same answers.
TEST_F(VariableBuiltinsTest, SetPostAnswersTheOldValueAndSetPreTheNewOne) {
    QxObjectBase* s = NewStruct();
    // The struct is passed as an object and the global object as the number TARGET_GLOBAL, so each
    // goes its own way to the member.
    const RValue targets[] = {ObjectValue(s), Real(TARGET_GLOBAL)};
    for (const RValue& target : targets) {
        QxObjectBase* object = RValue_Kind(&target) == VALUE_OBJECT ? s : g_GlobalObject;
        SCOPED_TRACE(object == s ? "struct" : "global");
        // The member does not exist yet, so its old value is undefined, while the 1 is stored and
        // comes back as the old value of the next call.
        EXPECT_TRUE(IsUndefined(Call("variable_struct_set_post", {target, Str("var_test_pp"), Real(1)})));
        EXPECT_EQ(TakeReal(Call("variable_struct_set_post", {target, Str("var_test_pp"), Real(2)})), 1.0);
        EXPECT_EQ(GetReal(object, "var_test_pp"), 2.0);
        EXPECT_EQ(TakeReal(Call("variable_struct_set_pre", {target, Str("var_test_pp"), Real(5)})), 5.0);
        EXPECT_EQ(TakeText(Call("variable_struct_set_pre", {target, Str("var_test_pp_new"), Str("hi")})), "hi");
        // The old text is replaced by a number in the same call that returns it, so it has to
        // survive the write.
        EXPECT_EQ(TakeText(Call("variable_struct_set_post", {target, Str("var_test_pp_new"), Real(0)})), "hi");
        EXPECT_EQ(GetReal(object, "var_test_pp"), 5.0);
        // var_test_pp and var_test_pp_new; the repeated writes changed members and added none.
        EXPECT_EQ(MemberCount(object), 2);
    }
}

TEST_F(VariableBuiltinsTest, EmptyAndInternalNamesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* builtin;
        const char* name;
        const char* message;
    };
    // The expected texts follow the routine and not the name called: struct_set and
    // variable_instance_set report variable_struct_set, and variable_struct_set_pre gives the
    // empty-name text without a prefix.
    const Case cases[] = {
        {"struct_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_instance_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set_post", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set_pre", "", "illegal to use empty names"},
        {"struct_set", "@@x", "illegal to use internal names (names that start with @@)"},
        {"variable_struct_set_pre", "@@x", "illegal to use internal names (names that start with @@)"},
        {"variable_struct_set_post", "@@Dispose@@", "illegal to use internal names (names that start with @@)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.builtin) + " '" + c.name + "'");
        // A new struct for each case, so a member left by one case cannot hide or cause a failure
        // in the next.
        QxObjectBase* s = NewStruct();
        EXPECT_EQ(CaptureScriptError([&] {
                      Do(c.builtin, {ObjectValue(s), Str(c.name), Real(1)});
                  }),
                  std::optional<std::string>(c.message));
        EXPECT_EQ(MemberCount(s), 0);
        // Nor when the error is ignored.
        ScopedSuppressErrors suppressed;
        // With errors suppressed the call returns normally, so the count below shows that the
        // refusal itself skips the write and does not rely on the error ending the script.
        Do(c.builtin, {ObjectValue(s), Str(c.name), Real(1)});
        EXPECT_TRUE(suppressed.Raised());
        EXPECT_EQ(MemberCount(s), 0);
    }
}

TEST_F(VariableBuiltinsTest, ANegativeHashWritesNothing) {
    QxObjectBase* s = NewStruct();
    Do("struct_set_from_hash", {ObjectValue(s), Real(-1), Real(5)});
    // The map may not exist at all after a refused write. When it does, its raw Count is compared,
    // so even an unset entry left behind would fail.
    EXPECT_EQ(s->m_pVariables != nullptr ? s->m_pVariables->Count() : 0, 0);
    EXPECT_TRUE(IsUndefined(Call("struct_get_from_hash", {ObjectValue(s), Real(-1)})));
    EXPECT_FALSE(TakeBool(Call("struct_exists_from_hash", {ObjectValue(s), Real(-1)})));

    // A hash that variable_get_hash gave reads and writes the named member.
    const double hash = TakeReal(Call("variable_get_hash", {Str("var_test_hashed")}));
    Do("struct_set_from_hash", {ObjectValue(s), Real(hash), Real(9)});
    EXPECT_EQ(GetReal(s, "var_test_hashed"), 9.0);
    EXPECT_EQ(TakeReal(Call("struct_get_from_hash", {ObjectValue(s), Real(hash)})), 9.0);
    EXPECT_TRUE(TakeBool(Call("struct_exists_from_hash", {ObjectValue(s), Real(hash)})));
    // Removing by -1 must leave the member stored above alone.
    Do("struct_remove_from_hash", {ObjectValue(s), Real(-1)});
    EXPECT_EQ(MemberCount(s), 1);
}

// ---- listing ----

TEST_F(VariableBuiltinsTest, NamesAndCountsOfStructsAndOfMissingTargets) {
    QxObjectBase* s = NewStruct();
    EXPECT_EQ(TakeTexts(Call("struct_get_names", {ObjectValue(s)})), std::vector<std::string>{});
    EXPECT_EQ(TakeReal(Call("struct_names_count", {ObjectValue(s)})), 0.0);

    // Started for the numeric targets below, which are looked up among its objects and instances;
    // none has been added.
    InstanceWorld world;
    // An object index naming no object, an instance id naming no instance: no target at all.
    for (double missing : {37.0, 123456.0}) {
        // A missing target gives an empty list but a count of -1, which tells it apart from the
        // empty struct above with its count of 0.
        EXPECT_EQ(TakeTexts(Call("variable_instance_get_names", {Real(missing)})), std::vector<std::string>{});
        EXPECT_EQ(TakeReal(Call("variable_instance_names_count", {Real(missing)})), -1.0);
        EXPECT_TRUE(IsUndefined(Call("variable_instance_get", {Real(missing), Str("x")})));
        EXPECT_FALSE(TakeBool(Call("variable_instance_exists", {Real(missing), Str("x")})));
    }

    for (const char* name : {"var_test_alpha", "var_test_beta"}) {
        Do("struct_set", {ObjectValue(s), Str(name), Real(1)});
    }
    // An id no name stands for is counted but never listed.
    Do("struct_set_from_hash", {ObjectValue(s), Real(7654321), Real(2)});
    EXPECT_EQ(Sorted(TakeTexts(Call("variable_struct_get_names", {ObjectValue(s)}))),
              (std::vector<std::string>{"var_test_alpha", "var_test_beta"}));
    // Alpha, beta and the member under 7654321, which has no name. The count can therefore be
    // larger than the list of names.
    EXPECT_EQ(TakeReal(Call("variable_struct_names_count", {ObjectValue(s)})), 3.0);
}

// ---- existence ----

TEST_F(VariableBuiltinsTest, ExistenceWalksPrototypesAndLiveInstances) {
    QxObjectBase* base = NewStruct();
    QxObjectBase* s = NewStruct();
    // s holds nothing of its own, so a true answer for the inherited member has to come from base.
    s->m_pPrototype = base;
    Do("struct_set", {ObjectValue(base), Str("var_test_inherited"), Real(1)});
    EXPECT_TRUE(TakeBool(Call("struct_exists", {ObjectValue(s), Str("var_test_inherited")})));
    EXPECT_FALSE(TakeBool(Call("struct_exists", {ObjectValue(s), Str("var_test_no_such_member")})));
    EXPECT_FALSE(TakeBool(Call("struct_exists", {ObjectValue(s), Str("var_test_never_named_anywhere")})));
    // The failed question above did not add the name.
    EXPECT_EQ(Code_Variable_Lookup("var_test_never_named_anywhere"), -1);

    InstanceWorld world;
    CObject* object = world.AddObject(0, "obj_holder");
    CInstance* plain = world.AddInstance(object, 100001);
    CInstance* asleep = world.AddInstance(object, 100002, INSTANCE_FLAG_DEACTIVATED);
    // The id is made here so the instances can be written directly; ARRAY_INDEX_NONE means the
    // whole variable and not one element of an array.
    const int32_t id = Code_Variable_FindOrAdd("var_test_hp");
    RValue hp = Real(10);
    asleep->SetVariable(id, ARRAY_INDEX_NONE, &hp);
    // Only a deactivated instance holds it: that does not count.
    EXPECT_FALSE(TakeBool(Call("variable_instance_exists", {Real(0), Str("var_test_hp")})));
    // Passed as an object, the deactivated instance is asked directly, without the search through
    // live instances that object index 0 starts.
    EXPECT_TRUE(TakeBool(Call("variable_instance_exists", {ObjectValue(asleep), Str("var_test_hp")})));
    plain->SetVariable(id, ARRAY_INDEX_NONE, &hp);
    EXPECT_TRUE(TakeBool(Call("variable_instance_exists", {Real(0), Str("var_test_hp")})));
    // The forms by hash take an instance id as target too, although they are named after structs.
    EXPECT_TRUE(TakeBool(Call("struct_exists_from_hash", {Real(100001), Real(id)})));
    EXPECT_EQ(TakeReal(Call("variable_instance_get", {Real(0), Str("var_test_hp")})), 10.0);
    // Instance builtins read through their getters.
    EXPECT_TRUE(TakeBool(Call("variable_instance_exists", {Real(100001), Str("x")})));
}

// ---- removal ----

TEST_F(VariableBuiltinsTest, RemovalKeepsEveryOtherMemberReachable) {
    QxObjectBase* s = NewStruct();
    std::vector<std::string> names;
    for (int32_t i = 0; i < 60; ++i) names.push_back("var_test_member_" + std::to_string(i));
    for (size_t i = 0; i < names.size(); ++i) {
        Do("struct_set", {ObjectValue(s), Str(names[i].c_str()), Real(double(i))});
    }
    // Every third member goes, 20 of the 60. i runs 0, 3, 6, so the even ones use struct_remove
    // and the odd ones variable_struct_remove, and both names get exercised.
    for (size_t i = 0; i < names.size(); i += 3) {
        Do(i % 2 ? "variable_struct_remove" : "struct_remove", {ObjectValue(s), Str(names[i].c_str())});
    }
    // Absent members and unknown names change nothing.
    for (const char* absent : {"var_test_member_0", "var_test_unknown_for_remove"}) {
        Do("struct_remove", {ObjectValue(s), Str(absent)});
    }
    EXPECT_EQ(TakeReal(Call("struct_names_count", {ObjectValue(s)})), 40.0);
    // The map's own count drops as well, so removed members leave the map and are not merely
    // marked unset.
    EXPECT_EQ(s->m_pVariables->Count(), 40);
    // Each survivor is looked up by name, since a removal moves other entries of the map and a
    // wrong move would leave one present but out of reach.
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const bool removed = i % 3 == 0;
        EXPECT_EQ(TakeBool(Call("struct_exists", {ObjectValue(s), Str(names[i].c_str())})), !removed);
        if (!removed) {
            EXPECT_EQ(GetReal(s, names[i].c_str()), double(i));
        }
    }
}

// ---- member reads that remember where they found a member ----

// A struct read by name the way a method call reads it, after every kind of change to its members:
// the read that may answer from where it last found the member must give what the lookup from the
// name gives (JS_GetProperty, which remembers nothing).
class RememberedMemberTest : public VariableBuiltinsTest {
public:
    // The default member hooks, as JS_NewObject installs them.
    static void InstallHooks(QxObjectBase* s) {
        s->m_getOwnProperty = JS_DefaultGetOwnProperty;
        s->m_deleteProperty = JS_DefaultDelete;
        s->m_defineOwnProperty = JS_DefaultDefineOwnProperty;
    }
    // A struct with them, freed with the test's graphs.
    QxObjectBase* NewHookedStruct() {
        QxObjectBase* s = NewStruct();
        InstallHooks(s);
        return s;
    }
    // The member through the read that remembers, twice (the second may answer from the first's
    // find), checked against the lookup from the name; the value is the number read (NaN when unset).
    static double ReadBothWays(QxObjectBase* object, const char* name) {
        // The reference answer, taken once before the reads that may use a remembered place. Kind
        // and value of each read are compared with it.
        RValue general;
        JS_GetProperty(object, &general, name);
        double answers[2];
        for (double& answer : answers) {
            RValue read;
            // Given a defined kind before the call, so the kind compared below is not leftover
            // memory.
            RValue_SetUndefined(&read);
            Struct_GetPropertyFromChain(object, &read, name);
            EXPECT_EQ(RValue_Kind(&read), RValue_Kind(&general)) << name;
            answer = RValue_Kind(&read) == VALUE_REAL ? read.val : std::nan("");
            if (RValue_Kind(&general) == VALUE_REAL) EXPECT_EQ(read.val, general.val) << name;
            RValue_Destroy(&read);
        }
        // NaN is not equal to itself, so two unset answers need the separate check.
        EXPECT_TRUE(answers[0] == answers[1] || (std::isnan(answers[0]) && std::isnan(answers[1])));
        return answers[1];
    }
};

TEST_F(RememberedMemberTest, AReadGivesTheLookupsAnswerAfterEveryKindOfMemberChange) {
    // The name's text lives at one address for the whole test, as a code's constant does.
    static const char kName[] = "remembered_member_read";
    static const char kOther[] = "remembered_member_other";
    struct Case {
        const char* change;
        // Makes the change to s (its prototype p, a fresh struct q at hand); returns the object read.
        QxObjectBase* (*apply)(RememberedMemberTest& t, QxObjectBase* s, QxObjectBase* p, QxObjectBase* q);
        double expected; // NaN: unset
    };
    const double unset = std::nan("");
    const Case cases[] = {
        {"assigned a new value",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase*) {
             // Overwrites the member already there: the place stays good but the value remembered
             // with it must not, so 2 is read and not 1.
             RValue v = Real(2);
             Struct_SetProperty(s, &v, kName, false);
             return s;
         },
         2},
        {"set by struct_set",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase*) {
             Do("struct_set", {ObjectValue(s), Str(kName), Real(3)});
             return s;
         },
         3},
        {"set by variable_struct_set",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase*) {
             Do("variable_struct_set", {ObjectValue(s), Str(kName), Real(4)});
             return s;
         },
         4},
        {"deleted: the prototype's member shows",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase*) {
             RValue out;
             // The own member hides the one in p. Once it is gone the read has to go on to the
             // prototype and find 9.
             JS_DefaultDelete(s, &out, kName, false);
             return s;
         },
         9},
        {"deleted and set again",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase*) {
             RValue out;
             // The member is gone and made anew, so a place or an absence remembered from before
             // must not answer in place of the 5.
             JS_DefaultDelete(s, &out, kName, false);
             RValue v = Real(5);
             Struct_SetProperty(s, &v, kName, false);
             return s;
         },
         5},
        {"removed by struct_remove",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase*) {
             // The same outcome as the hook's delete, reached through the builtin, which is a
             // separate way to remove a member.
             Do("struct_remove", {ObjectValue(s), Str(kName)});
             return s;
         },
         9},
        {"removed by variable_struct_remove, then set again",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase*) {
             Do("variable_struct_remove", {ObjectValue(s), Str(kName)});
             Do("variable_struct_set", {ObjectValue(s), Str(kName), Real(6)});
             return s;
         },
         6},
        {"removed, then its prototype replaced",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase* q) {
             Do("struct_remove", {ObjectValue(s), Str(kName)});
             // q takes the place of p, so the read has to give q's 11 and not the 9 that p still
             // holds.
             q->AddReal(kName, 11.0, PROPERTY_DEFAULT);
             s->m_pPrototype = q;
             return s;
         },
         11},
        {"removed, prototype without it",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase* q) {
             Do("struct_remove", {ObjectValue(s), Str(kName)});
             // Neither s nor its new prototype has the member now; p still does but is no longer
             // on the chain.
             s->m_pPrototype = q;
             return s;
         },
         unset},
        {"its members replaced by another struct's",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase* q) {
             q->AddReal(kName, 12.0, PROPERTY_DEFAULT);
             // s now holds what q holds under the name, so 12 replaces the 1 read before.
             s->CopyVariables(q, false);
             return s;
         },
         12},
        {"its members freed, the map kept and filled again",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase*) {
             s->FreeVariables(true, nullptr);
             // The name returns to the same map after all its entries were freed, so the map alone
             // does not tell whether a remembered place still holds.
             s->AddReal(kName, 13.0, PROPERTY_DEFAULT);
             return s;
         },
         13},
        {"another member added until the map grows",
         [](RememberedMemberTest&, QxObjectBase* s, QxObjectBase*, QxObjectBase*) {
             // The member itself is untouched and must still read 1, but growing the map moves the
             // entries, so its former place is no longer good.
             for (int32_t i = 0; i < 40; ++i) {
                 const std::string name = "remembered_member_fill_" + std::to_string(i);
                 s->AddReal(name.c_str(), double(i), PROPERTY_DEFAULT);
             }
             return s;
         },
         1},
        {"the same name read from another object",
         [](RememberedMemberTest&, QxObjectBase*, QxObjectBase*, QxObjectBase* q) {
             // Same name, different object: the place found in s must not answer for q.
             q->AddReal(kName, 14.0, PROPERTY_DEFAULT);
             return q;
         },
         14},
        {"the object freed and a new one made in its place",
         [](RememberedMemberTest& t, QxObjectBase*, QxObjectBase*, QxObjectBase*) {
             // Not handed to m_graphs, since this case frees it itself below and the graph would
             // free it a second time.
             RValue v;
             RValue_NewObject(&v);
             QxObjectBase* gone = v.pObj;
             InstallHooks(gone);
             gone->AddReal(kName, 20.0, PROPERTY_DEFAULT);
             // This read makes the place in the old object the remembered one, just before that
             // object is freed.
             EXPECT_EQ(ReadBothWays(gone, kName), 20.0);
             QxObjectBase::FreeToPool(gone, false);
             // The new struct may be given the memory just freed. kOther goes in first, so the
             // members are not laid out as they were in the old object, and 20 or 15 would show a
             // stale place.
             QxObjectBase* fresh = t.NewHookedStruct();
             fresh->AddReal(kOther, 15.0, PROPERTY_DEFAULT);
             fresh->AddReal(kName, 16.0, PROPERTY_DEFAULT);
             return fresh;
         },
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Each case starts alike: s has its own 1, its prototype p has 9, and q is empty and
        // linked to nothing.
        QxObjectBase* p = NewHookedStruct();
        p->AddReal(kName, 9.0, PROPERTY_DEFAULT);
        QxObjectBase* s = NewHookedStruct();
        s->m_pPrototype = p;
        s->AddReal(kName, 1.0, PROPERTY_DEFAULT);
        QxObjectBase* q = NewHookedStruct();
        // Reading before the change is what gives the reader something to remember; without it the
        // cases would test a first lookup.
        ASSERT_EQ(ReadBothWays(s, kName), 1.0);
        QxObjectBase* read = c.apply(*this, s, p, q);
        const double got = ReadBothWays(read, kName);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, c.expected);
    }
}

TEST_F(RememberedMemberTest, ANameWhoseTextChangesAtTheSameAddressIsLookedUpAgain) {
    QxObjectBase* s = NewHookedStruct();
    s->AddReal("remembered_text_one", 1.0, PROPERTY_DEFAULT);
    s->AddReal("remembered_text_two", 2.0, PROPERTY_DEFAULT);
    // A writable array, so its text can change while the address passed to the reader stays the
    // same.
    char name[32] = "remembered_text_one";
    EXPECT_EQ(ReadBothWays(s, name), 1.0);
    std::strcpy(name, "remembered_text_two");
    // Trusting the address alone would give 1 again here.
    EXPECT_EQ(ReadBothWays(s, name), 2.0);
    // A shorter text at the address: compared no further than it goes.
    std::strcpy(name, "remembered");
    // The struct has no member of this name, though it is the beginning of both others, so a match
    // on the first characters must not count.
    EXPECT_TRUE(std::isnan(ReadBothWays(s, name)));
}

// A name compiled into the program (its text read-only) is trusted by its address; the same text in
// a buffer beside it is still compared. Read in turn, each gives the lookup's answer, and a change of
// the buffer's text leaves the constant name's reads alone.
TEST_F(RememberedMemberTest, AConstantNameAndTheSameTextInABufferReadAlike) {
    static const char kConstant[] = "remembered_fixed_one";
    QxObjectBase* s = NewHookedStruct();
    s->AddReal("remembered_fixed_one", 1.0, PROPERTY_DEFAULT);
    s->AddReal("remembered_fixed_two", 2.0, PROPERTY_DEFAULT);
    char buffer[32] = "remembered_fixed_one";
    struct Step {
        const char* text; // what the buffer holds for this step
        double constant;  // the constant name's read
        double buffered;  // the buffer's read (NaN: no such member)
    };
    // The buffer starts with the constant's text, changes to another member, then to a beginning
    // of both names, then back. The constant name's answer stays 1 throughout.
    const Step steps[] = {
        {"remembered_fixed_one", 1.0, 1.0},
        {"remembered_fixed_two", 1.0, 2.0},
        {"remembered_fixed", 1.0, std::nan("")},
        {"remembered_fixed_one", 1.0, 1.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        std::strcpy(buffer, step.text);
        // The two names are read in turn, twice, so that each read comes after one made with the
        // other address.
        for (int32_t round = 0; round < 2; ++round) {
            EXPECT_EQ(ReadBothWays(s, kConstant), step.constant);
            const double buffered = ReadBothWays(s, buffer);
            if (std::isnan(step.buffered))
                EXPECT_TRUE(std::isnan(buffered));
            else
                EXPECT_EQ(buffered, step.buffered);
        }
    }
    // The member behind the constant name changes: its read follows.
    s->AddReal("remembered_fixed_one", 3.0, PROPERTY_DEFAULT);
    EXPECT_EQ(ReadBothWays(s, kConstant), 3.0);
}

// ---- struct_foreach ----

struct ForeachLog {
    RValue target;
    std::vector<std::string> seen;
    // Kept between calls, so the additions happen in the first call and later calls find nothing
    // left to add.
    int32_t added = 0;
    bool removeVisited = false;
    int32_t addOnFirst = 0;
};
// The callback's signature has no room for data of the test's own, so the log is reached through
// this pointer. Run sets it for the length of one walk; at other times it is null.
ForeachLog* g_ForeachLog = nullptr;

void ForeachCallback(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ASSERT_EQ(argc, 2);
    ForeachLog& log = *g_ForeachLog;
    // Copied out before the removal below, because the name is still needed after other builtins
    // have run.
    const std::string name = RValue_StringText(&args[0]);
    log.seen.push_back(name + "=" + std::to_string(int(args[1].val)));
    if (log.removeVisited) {
        Do("struct_remove", {log.target, Str(name.c_str())});
    }
    // With addOnFirst at 40 the first call adds var_test_added_0 to var_test_added_39 with the
    // values 100 to 139.
    for (; log.added < log.addOnFirst; ++log.added) {
        const std::string added = "var_test_added_" + std::to_string(log.added);
        Do("struct_set", {log.target, Str(added.c_str()), Real(100 + log.added)});
    }
}

class StructForeachTest : public VariableBuiltinsTest {
protected:
    QxObjectBase* Filled(int32_t count) {
        QxObjectBase* s = NewStruct();
        for (int32_t i = 0; i < count; ++i) {
            const std::string name = "var_test_each_" + std::to_string(i);
            // Member i holds the value i, so an entry in the log such as var_test_each_3=3 shows
            // that name and value were paired correctly.
            Do("struct_set", {ObjectValue(s), Str(name.c_str()), Real(i)});
        }
        return s;
    }
    void Run(QxObjectBase* s, ForeachLog& log) {
        log.target = ObjectValue(s);
        // Set before the call and cleared after it, since log belongs to the caller and ends with
        // the test.
        g_ForeachLog = &log;
        CScriptRef* callback = JS_NewNativeFunction(ForeachCallback, 2, false);
        m_graphs.KeepObject(callback);
        Do("struct_foreach", {ObjectValue(s), ObjectValue(callback)});
        g_ForeachLog = nullptr;
    }
};

// A removal shifts later entries back into slots the walk has passed; where they sit depends on the
// names' ids, so several sizes are walked.
TEST_F(StructForeachTest, ACallbackRemovingWhatItVisitsStillSeesEveryOtherMemberOnce) {
    for (int32_t count : {24, 40, 64, 100}) {
        SCOPED_TRACE(count);
        QxObjectBase* s = Filled(count);
        ForeachLog log;
        log.removeVisited = true;
        Run(s, log);
        std::vector<std::string> expected;
        for (int32_t i = 0; i < count; ++i)
            expected.push_back("var_test_each_" + std::to_string(i) + "=" + std::to_string(i));
        // The log is compared whole: a member missed or visited twice makes the two lists differ.
        EXPECT_EQ(Sorted(log.seen), Sorted(expected));
        EXPECT_EQ(MemberCount(s), 0);
    }
}

// Members added during the walk grow the map under it; the walk reads the new map.
TEST_F(StructForeachTest, ACallbackGrowingTheMapIsWalkedSafely) {
    QxObjectBase* s = Filled(4);
    // Taken before the walk, so the check below proves that the map really grew under it; without
    // growth this test would show nothing.
    const int32_t before = s->m_pVariables->Capacity();
    ForeachLog log;
    log.addOnFirst = 40;
    Run(s, log);
    EXPECT_GT(s->m_pVariables->Capacity(), before);
    // The 4 members there at the start and the 40 added.
    EXPECT_EQ(MemberCount(s), 44);
    // Whatever was seen was a member with its value; members moved by the growth may be seen again
    // or missed, by where they land.
    const std::vector<std::string>& seen = log.seen;
    // An upper bound of 88 entries, which holds even if every member were seen twice, and shows
    // that the walk does not go round again and again.
    EXPECT_LE(seen.size(), 2u * 44u);
    for (const std::string& entry : seen) {
        // The names contain no equals sign, so the first one separates name and value.
        const std::string name = entry.substr(0, entry.find('='));
        EXPECT_EQ(std::to_string(int(GetReal(s, name.c_str()))), entry.substr(entry.find('=') + 1)) << entry;
    }
    // The members are added from inside the callback, so at least one visit must have taken place.
    EXPECT_GE(seen.size(), 1u);
}

TEST_F(StructForeachTest, OnlyAStructIsWalked) {
    CScriptRef* callback = JS_NewNativeFunction(ForeachCallback, 2, false);
    m_graphs.KeepObject(callback);
    // Neither value is an object. g_ForeachLog is null here, so the error has to come before the
    // callback is called even once.
    for (RValue notStruct : {Real(3), Undefined()}) {
        EXPECT_EQ(CaptureScriptError([&] {
                      Do("struct_foreach", {notStruct, ObjectValue(callback)});
                  }),
                  std::optional<std::string>("struct_foreach :: argument 0 should be of type struct"));
    }
}

// ---- statics ----

TEST_F(VariableBuiltinsTest, StaticGetGivesPrototypesAndStaticStructs) {
    QxObjectBase* base = NewStruct();
    QxObjectBase* s = NewStruct();
    s->m_pPrototype = base;
    // For a plain struct the answer is its prototype, by pointer and not as a copy.
    RValue got = Call("static_get", {ObjectValue(s)});
    EXPECT_EQ(RValue_Kind(&got), VALUE_OBJECT);
    EXPECT_EQ(got.pObj, base);

    RValue methodValue;
    RValue_NewScriptRef(&methodValue);
    auto* method = static_cast<CScriptRef*>(methodValue.pObj);
    m_graphs.KeepObject(method);
    QxObjectBase* statics = NewStruct();
    method->m_pClassName = "method";
    // A method answers with this struct instead of its prototype; the class name is set too, as
    // this object was made by hand.
    method->m_pConstructedPrototype = statics;
    got = Call("static_get", {methodValue});
    EXPECT_EQ(got.pObj, statics);

    for (double index : {0.0, 5.0, 99999.0}) EXPECT_TRUE(IsUndefined(Call("static_get", {Real(index)})));
}

TEST_F(VariableBuiltinsTest, StaticSetRefusesLoopsAndNonStructs) {
    QxObjectBase* a = NewStruct();
    QxObjectBase* b = NewStruct();
    QxObjectBase* original = a->m_pPrototype;
    const std::string loop = "static_set :: infinite loop detected, unable to set";
    // The shortest loop: a struct as its own prototype.
    EXPECT_EQ(CaptureScriptError([&] { Do("static_set", {ObjectValue(a), ObjectValue(a)}); }),
              std::optional<std::string>(loop));
    b->m_pPrototype = a;
    // b already leads to a, so setting b as a's prototype would make the chain a, b, a and every
    // walk along it endless.
    EXPECT_EQ(CaptureScriptError([&] { Do("static_set", {ObjectValue(a), ObjectValue(b)}); }),
              std::optional<std::string>(loop));
    // Neither refusal has touched the prototype a started with.
    EXPECT_EQ(a->m_pPrototype, original);

    EXPECT_EQ(CaptureScriptError([&] { Do("static_set", {Real(3), ObjectValue(b)}); }),
              std::optional<std::string>("static_set argument 1 incorrect type (number) needs to be a struct"));
    InstanceWorld world;
    // An instance is an object as well but not a struct, so checking for the object kind alone
    // would let it through.
    CInstance* instance = world.AddInstance(world.AddObject(0, "obj_static"), 100001);
    const std::optional<std::string> refused =
        CaptureScriptError([&] { Do("static_set", {ObjectValue(instance), ObjectValue(b)}); });
    ASSERT_TRUE(refused.has_value());
    // The start and the end of the message are checked separately, which leaves open the name it
    // gives for the type.
    EXPECT_EQ(refused->rfind("static_set argument 1 incorrect type (", 0), 0u) << *refused;
    EXPECT_NE(refused->find("needs to be a struct"), std::string::npos) << *refused;

    QxObjectBase* c = NewStruct();
    Do("struct_set", {ObjectValue(b), Str("var_test_static_member"), Real(1)});
    // The chain becomes c, b, a. It has no loop, so it is accepted, and the member stored in b is
    // then found through c.
    Do("static_set", {ObjectValue(c), ObjectValue(b)});
    EXPECT_EQ(c->m_pPrototype, b);
    EXPECT_TRUE(TakeBool(Call("struct_exists", {ObjectValue(c), Str("var_test_static_member")})));
}

// ---- names remembered between calls ----

// A name string used again finds its member again; once the name tables change, the same string is
// looked up afresh (here "x" stops being a builtin variable when the builtin table is emptied).
TEST_F(VariableBuiltinsTest, RememberedNamesFollowTheNameTables) {
    QxObjectBase* s = NewStruct();
    RValue x = Str("x");
    RValue constant;
    // Two separate values with the same constant text, so that a member set through one can be
    // read through the other.
    RValue_SetStringConst(&constant, "var_test_constant_name");
    RValue sameConstant;
    RValue_SetStringConst(&sameConstant, "var_test_constant_name");
    std::vector<RValue*> held{&x, &constant, &sameConstant};
    // Drops the strings when the test ends, also when it ends early. The values stay valid for all
    // calls because each call gets a copy from lend.
    struct Release {
        std::vector<RValue*>& values;
        ~Release() {
            for (RValue* v : values) RValue_Destroy(v);
        }
    } release{held};
    auto lend = [](const RValue& v) {
        // A copy with its own reference: the call releases string arguments.
        RValue copy;
        RValue_SetUndefined(&copy);
        RValue_Assign(&copy, &v);
        return copy;
    };

    Do("struct_set", {ObjectValue(s), lend(x), Real(5)});
    EXPECT_EQ(TakeReal(Call("struct_get", {ObjectValue(s), lend(x)})), 5.0);
    // Set as a struct member, x is still stored under its builtin id, with no effect on any
    // instance variable.
    EXPECT_NE(s->FindSlot(Variable_BuiltIn_Find("x")), nullptr);
    Do("struct_set", {ObjectValue(s), lend(constant), Real(6)});
    EXPECT_EQ(TakeReal(Call("struct_get", {ObjectValue(s), lend(sameConstant)})), 6.0);
    EXPECT_EQ(TakeReal(Call("struct_get", {ObjectValue(s), lend(constant)})), 6.0);

    // From here x has no builtin id. The 5 still sits in the struct under the old one, so a
    // remembered id would wrongly find it.
    Variable_BuiltIn_Clear();
    EXPECT_TRUE(IsUndefined(Call("struct_get", {ObjectValue(s), lend(x)})));
    EXPECT_FALSE(TakeBool(Call("struct_exists", {ObjectValue(s), lend(x)})));
    // x is now added as an ordinary name, and the 8 goes under that new id, as the slot check
    // below shows.
    Do("struct_set", {ObjectValue(s), lend(x), Real(8)});
    EXPECT_EQ(TakeReal(Call("struct_get", {ObjectValue(s), lend(x)})), 8.0);
    EXPECT_EQ(s->FindSlot(Code_Variable_Lookup("x"))->val, 8.0);
    // The constant's id did not come from the builtin table, so its member is still found.
    EXPECT_EQ(TakeReal(Call("struct_get", {ObjectValue(s), lend(constant)})), 6.0);
}

// ---- targets and registration ----

TEST_F(VariableBuiltinsTest, TheCompiledCodeTargetEntry) {
    InstanceWorld world;
    CObject* holder = world.AddObject(0, "obj_first");
    world.AddObject(1, "obj_empty");
    CInstance* first = world.AddInstance(holder, 100001);
    // Passed below as self, with first as other, so TARGET_SELF and object index 0, which gives
    // the first instance, have different answers.
    CInstance* second = world.AddInstance(holder, 100002);
    struct Case {
        int32_t target;
        CInstance* expected;
    };
    // 0 and 1 are object indices, the latter without instances, and 55 names no object. 100002 is
    // an instance id and 100009 an unused one. TARGET_ALL stands for no single instance, so it
    // gives null.
    const Case cases[] = {
        {TARGET_SELF, second}, {TARGET_OTHER, first}, {0, first},       {1, nullptr},
        {55, nullptr},         {100002, second},      {100009, nullptr}, {TARGET_ALL, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(Instance_ResolveTarget(c.target, second, first), c.expected) << c.target;
}

TEST(VariableRegistration, TheNamesOfAFamilyShareOneRoutine) {
    // The first name of each family is the reference the others are compared with. No fixture is
    // needed, as Entry registers the routines when they are missing.
    const std::vector<std::vector<const char*>> families = {
        {"variable_instance_exists", "variable_struct_exists", "struct_exists"},
        {"variable_instance_get", "variable_struct_get", "struct_get"},
        {"variable_instance_set", "variable_struct_set", "struct_set"},
        {"variable_instance_names_count", "variable_struct_names_count", "struct_names_count"},
        {"variable_instance_get_names", "variable_struct_get_names", "struct_get_names"},
        {"variable_struct_remove", "struct_remove"},
    };
    std::vector<BuiltinFunction> routines;
    for (const auto& family : families) {
        SCOPED_TRACE(family.front());
        for (const char* name : family) EXPECT_EQ(Entry(name)->m_function, Entry(family.front())->m_function) << name;
        routines.push_back(Entry(family.front())->m_function);
    }
    // Sorting brings equal routines side by side, so adjacent_find reaching the end proves that
    // the six families use six different routines.
    std::sort(routines.begin(), routines.end());
    EXPECT_EQ(std::adjacent_find(routines.begin(), routines.end()), routines.end());
}

} // namespace

} // namespace function_misc_variable_test
