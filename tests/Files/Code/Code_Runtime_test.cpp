/*
 * Exercises the runtime helpers under compiled scripts: string records and text building, the
 * pointer set, asset name lookup, static structs of scripts, and new objects. Much of this works
 * on process-wide state, namely the function and script tables, g_LibraryCalls and the static
 * struct cache. The fixtures therefore empty or restore that state around each test, and the
 * indices expected in the tests rely on it. String tests follow reference counts through each
 * step, since sharing and release are what they check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "support/FunctionTables.h"
#include "support/GameImage.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace code_runtime_test {

TEST(RuntimeStringTest, DuplicatesAndBoundedLengths) {
    EXPECT_EQ(QxStrDup(nullptr), nullptr);
    char source[] = "copy me";
    char* copy = QxStrDup(source);
    EXPECT_NE(copy, source);
    EXPECT_STREQ(copy, "copy me");
    // The duplicate belongs to the caller and goes back through the runtime's own free function.
    QxFree_2(copy);

    // The first half holds a NUL at index 3, the second half none. The length is whichever comes
    // first, the NUL or n: 8 gives 3, but 2 gives 2.
    const char buffer[8] = {'a', 'b', 'c', '\0', 'x', 'y', 'z', 'w'};
    struct Case {
        int32_t n;
        int32_t expected;
    };
    for (const Case& c : {Case{8, 3}, Case{3, 3}, Case{2, 2}, Case{0, 0}})
        EXPECT_EQ(QxStrNLen(buffer, c.n), c.expected);
    EXPECT_EQ(QxStrNLen(buffer + 4, 4), 4); // no NUL in reach
}

TEST(RuntimeStringTest, JoiningALiteralGivesAnOwnedStringAndReleasesTheOldRecord) {
    static const char kLiteral[] = "lit";
    RValue joined;
    RValue_SetStringConst(&joined, kLiteral);
    ASSERT_TRUE(joined.pRefString->IsLiteral());
    RValue keep;
    // Assigning works on an existing value, so the target is given a valid kind first.
    RValue_SetUndefined(&keep);
    RValue_Assign(&keep, &joined); // a second holder of the literal record
    RefString* literal = joined.pRefString;
    RValue tail = Str("eral");
    // The literal record has a second holder, so its text must stay as it is. The join builds a
    // new record of 3 + 4 = 7 characters and moves only this value over to it.
    RefString_Concat(&joined, &tail);
    EXPECT_STREQ(RValue_StringText(&joined), "literal");
    EXPECT_FALSE(joined.pRefString->IsLiteral());
    EXPECT_EQ(joined.pRefString->m_length, 7);
    EXPECT_EQ(literal->m_refCount.load(), 1); // the join dropped its reference
    RValue_Destroy(&joined);
    RValue_Destroy(&keep);
    RValue_Destroy(&tail);
}

TEST(RuntimeStringTest, CopyHeaderSharesTheRecordAndReleasesTheOldValue) {
    RValue stored = Str("caption");
    RValue old = Str("old");
    RValue value;
    RValue_SetUndefined(&value);
    // The old record now has two holders, so the count of 1 checked below proves that the header
    // copy released it.
    RValue_Assign(&value, &old);
    RValue_SetStringCopyHeader(&value, stored.pRefString);
    EXPECT_EQ(value.pRefString, stored.pRefString);
    EXPECT_EQ(stored.pRefString->m_refCount.load(), 2);
    EXPECT_EQ(old.pRefString->m_refCount.load(), 1);
    EXPECT_EQ(value.flags, 0);
    // A null record still releases what was held, and the value stays a string that reads as empty
    // text instead of becoming undefined.
    RValue_SetStringCopyHeader(&value, nullptr);
    EXPECT_EQ(RValue_Kind(&value), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&value), "");
    EXPECT_EQ(stored.pRefString->m_refCount.load(), 1);
    for (RValue* v : {&stored, &old, &value}) RValue_Destroy(v);
}

TEST(RuntimeStringTest, AppendingNumbersGrowsTheTextBuffer) {
    StringBuilder b;
    StringBuilder_AppendInt(&b, 0);
    EXPECT_EQ(b.m_capacity, 3);
    EXPECT_STREQ(b.Text(), "0");
    StringBuilder_AppendInt(&b, -42);
    StringBuilder_AppendInt(&b, 2147483647);
    // The smallest int32 has no positive counterpart in 32 bits, so formatting it by simply
    // negating would overflow.
    StringBuilder_AppendInt(&b, int32_t(0x80000000u));
    // The four numbers take 1 + 3 + 10 + 11 = 25 characters, far beyond the first capacity of 3,
    // so the buffer has to grow while keeping the earlier text.
    EXPECT_STREQ(b.Text(), "0-422147483647-2147483648");
    EXPECT_EQ(b.m_length, int32_t(strlen(b.Text())));
    // The capacity must exceed the length to leave room for the terminating NUL.
    EXPECT_GT(b.m_capacity, b.m_length);
}

struct Node {
    // The alignment makes the low six bits of every node address zero and places neighbours in the
    // vector 64 bytes apart.
    alignas(64) char bytes[64];
};

// The callback receives only the two entry pointers and no context, so it records what it sees in
// a global.
std::set<Node*> s_seenByCallback;
void NoteMoved(Node** key, Node** value) {
    // In a set the element is its own key, so both pointers must lead to the same node.
    EXPECT_EQ(*key, *value);
    s_seenByCallback.insert(*key);
}

TEST(PointerSetTest, RehashShrinksToWhatTheCountNeeds) {
    struct Case {
        int32_t elements;
        int32_t expectedCapacity;
    };
    // The capacity does not go below 16, even for an empty set. Nineteen elements fit into 32
    // slots, while 20 already keep the set at 64.
    for (const Case& c : {Case{10, 16}, Case{38, 64}, Case{0, 16}, Case{20, 64}, Case{19, 32}}) {
        SCOPED_TRACE(c.elements);
        // The vector gets its full size at once, because the set stores node addresses and a
        // reallocation would leave them dangling.
        std::vector<Node> nodes(size_t(c.elements));
        PtrSet<Node> set(64);
        set.SetEntryCallback(NoteMoved);
        for (Node& n : nodes) PtrSet_Insert(&set, &n);
        // Cleared after the inserts so that only calls made by the rehash are counted.
        s_seenByCallback.clear();
        PtrSet_Rehash(&set);
        EXPECT_EQ(set.Capacity(), c.expectedCapacity);
        EXPECT_EQ(set.Count(), c.elements);
        for (Node& n : nodes) EXPECT_TRUE(PtrSet_Contains(&set, &n));
        // The callback is checked only where the table shrinks; at an unchanged capacity the test
        // leaves open whether it runs.
        if (c.expectedCapacity < 64) {
            EXPECT_EQ(s_seenByCallback.size(), size_t(c.elements));
        }
    }
}

// Only registered under names; nothing here calls it.
void AssetBuiltin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

class AssetNameTest : public ::testing::Test {
protected:
    // The table is emptied before the test as well, since the expected indices count from the
    // first function added.
    void SetUp() override { Function_FreeAll(); }
    void TearDown() override { Function_FreeAll(); }
};

TEST_F(AssetNameTest, NamesResolveToAssetReferencesOrMinusOne) {
    // Takes index 0, so the index 1 expected for the second function cannot be confused with a
    // default of zero.
    Function_Add("first_builtin", AssetBuiltin, 0, false);
    Function_Add("asset_probe", AssetBuiltin, 1, false);
    RValue v = Str("previous");
    // A failed lookup still writes its result: the string is replaced by the real -1.
    EXPECT_FALSE(AssetRef_FromName("no_such_asset", &v));
    EXPECT_EQ(RValue_Kind(&v), VALUE_REAL);
    EXPECT_EQ(v.val, -1.0);

    ASSERT_TRUE(AssetRef_FromName("asset_probe", &v));
    EXPECT_EQ(RValue_Kind(&v), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&v), REFTYPE_SCRIPT);
    EXPECT_EQ(RValue_RefIndex(&v), 1);
    EXPECT_STREQ(Asset_GetName(1, ASSET_SCRIPT), "asset_probe");
    EXPECT_EQ(Asset_GetName(2, ASSET_SCRIPT), nullptr);
    // The index alone is not enough: 1 is a known script here, but the same number asked for as a
    // sprite has no name.
    EXPECT_EQ(Asset_GetName(1, ASSET_SPRITE), nullptr);
    int32_t kind = 99;
    EXPECT_EQ(Asset_FindByName("missing", &kind), -1);
    EXPECT_EQ(kind, 99); // untouched when nothing matches
}

std::string Text(const RValue& v) {
    ToTextBuffer buffer(64);
    buffer.Append(&v);
    // The std::string copies the text before the buffer is destroyed.
    return buffer.m_start;
}

// The value runtime reaches the asset tables and the library's start-up step only through
// g_LibraryCalls; without them no name is an asset, no asset has a name and start-up does nothing.
class LibraryCallsTest : public ::testing::Test {
protected:
    // The table is global, so each test puts back what it found.
    void SetUp() override { m_saved = g_LibraryCalls; }
    void TearDown() override { g_LibraryCalls = m_saved; }

private:
    LibraryCalls m_saved{};
};

TEST_F(LibraryCallsTest, WithoutTheLibraryNoNameIsAnAsset) {
    g_LibraryCalls = {};
    RValue v = Str("previous");
    EXPECT_FALSE(AssetRef_FromName("spr_player", &v));
    EXPECT_EQ(RValue_Kind(&v), VALUE_REAL);
    EXPECT_EQ(v.val, -1.0);
    RValue ref;
    RValue_SetRef(&ref, REFTYPE_SCRIPT, 1);
    // With no name available, the text falls back to the index.
    EXPECT_EQ(Text(ref), "ref script 1");
    // The start-up entry is null here, so getting past this call is the check.
    Runner_InitStubs();
}

TEST_F(LibraryCallsTest, AssetNamesAndTheStartUpStepGoThroughTheTable) {
    static int s_inits = 0;
    // The static keeps its value when the test is repeated in one process, so it is reset on each
    // run.
    s_inits = 0;
    // The entries are, in order, name to index and kind, index and kind to name, and the start-up
    // step.
    g_LibraryCalls = {[](const char* name, int32_t* kind) {
                          *kind = ASSET_SPRITE;
                          // The kind is written even when the name is unknown, so the caller must
                          // go by the index; -1 means not found.
                          return strcmp(name, "spr_player") == 0 ? 4 : -1;
                      },
                      [](int32_t index, int32_t kind) -> const char* {
                          return index == 4 && kind == ASSET_SPRITE ? "spr_player" : nullptr;
                      },
                      [] { ++s_inits; }};
    RValue v;
    RValue_SetUndefined(&v);
    ASSERT_TRUE(AssetRef_FromName("spr_player", &v));
    EXPECT_EQ(RValue_RefType(&v), REFTYPE_SPRITE);
    EXPECT_EQ(RValue_RefIndex(&v), 4);
    EXPECT_EQ(Text(v), "ref sprite spr_player");
    EXPECT_FALSE(AssetRef_FromName("spr_enemy", &v));
    Runner_InitStubs();
    EXPECT_EQ(s_inits, 1);
}

// Only the addresses of these three functions matter. The fixture ties the first two to scripts
// through its records, while the third belongs to no script.
RValue& CompiledA(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    return result;
}
RValue& CompiledB(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    return result;
}
RValue& Unlisted(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    return result;
}

// Scripts backed by compiled functions (the table owns them), and a clean static-struct cache.
class ScriptServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Script_Free();
        // Drops cached static structs, which would otherwise answer for new scripts that reuse the
        // same indices.
        Code_ShutdownHook();
        m_constructor = new CScript("Maker");
        // The constructor mark shares the field with the code index, so it is combined with the 3
        // by OR.
        m_constructor->m_codeIndex = 3 | SCRIPT_CODE_CONSTRUCTOR;
        // The script points at a record inside the fixture. TearDown frees the scripts before the
        // fixture's members go, so the pointer does not outlive its target.
        m_constructor->m_pCompiledFunction = &m_recordA;
        m_plain = new CScript("Plain");
        m_plain->m_pCompiledFunction = &m_recordB;
        m_constructorIndex = Script_Add(m_constructor);
        m_plainIndex = Script_Add(m_plain);
    }
    void TearDown() override {
        Script_Free();
        Code_ShutdownHook();
        CodeTable_Free();
    }

    CompiledFunctionRecord m_recordA = {"mvl_Script_Maker", CompiledA, nullptr};
    CompiledFunctionRecord m_recordB = {"mvl_Script_Plain", CompiledB, nullptr};
    CScript* m_constructor = nullptr;
    CScript* m_plain = nullptr;
    int32_t m_constructorIndex = -1;
    int32_t m_plainIndex = -1;
};

const char* const kTwoCodes = R"(
.code first
    push.i.e 1
    popz.i
.code second
    push.i.e 2
    popz.i
)";

TEST_F(ScriptServicesTest, StaticStructsAreMadeOnceAndCachedUntilShutdown) {
    // Script functions are numbered from 100000 here, so a plain 5 names none and yields null.
    EXPECT_EQ(Script_GetStaticStruct(5), nullptr);
    QxObjectBase* first = Script_GetStaticStruct(100000 + m_plainIndex);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->m_pClassName, "Plain");
    EXPECT_EQ(m_plain->m_pStaticStruct, first);
    EXPECT_EQ(Script_GetStaticStruct(100000 + m_plainIndex), first);

    // An index without a script: the live code unit of that index supplies its method prototype.
    TestGameImage image;
    std::string error;
    ASSERT_TRUE(image.Load(kTwoCodes, &error)) << error;
    auto code = std::make_unique<CCode>(1, 0);
    const int32_t index = 1 + 100; // beyond the two scripts' indices
    // The unit is given index 101, which the script table does not reach, so the id 100101 can
    // only be answered by the live code unit.
    code->m_index = index;
    QxObjectBase* fromCode = Script_GetStaticStruct(100000 + index);
    EXPECT_EQ(fromCode, code->GetMethodPrototype());
    EXPECT_EQ(Script_GetStaticStruct(100000 + index), fromCode);
    EXPECT_EQ(Script_GetStaticStruct(100000 + index + 1), nullptr);

    // Shutdown forgets the cache: after a restart the script table is asked again.
    Code_ShutdownHook();
    // With the script's own pointer cleared, a stale cache entry would leave it null; the check
    // below sees it filled again, so the script was really asked.
    m_plain->m_pStaticStruct = nullptr;
    QxObjectBase* again = Script_GetStaticStruct(100000 + m_plainIndex);
    EXPECT_EQ(m_plain->m_pStaticStruct, again);
    EXPECT_STREQ(again->m_pClassName, "Plain");
    code.reset();
}

TEST_F(ScriptServicesTest, MethodsOfCompiledFunctionsCarryTheirScriptsStaticStruct) {
    TestObject self;
    RValue method;
    // Only the function pointer is given; the script behind it is found through its compiled
    // record and supplies the constructor flag and static struct.
    Method_FromScriptFunction(&method, CompiledA, self.Get());
    ASSERT_EQ(RValue_Kind(&method), VALUE_OBJECT);
    auto* function = static_cast<CScriptRef*>(method.pObj);
    EXPECT_EQ(function->m_objectKind, OBJECT_KIND_METHOD);
    EXPECT_EQ(function->m_pNativeObjectFunction, CompiledA);
    EXPECT_EQ(function->m_boundSelf.kind, VALUE_OBJECT);
    EXPECT_EQ(function->m_boundSelf.pObj, self.Get());
    EXPECT_NE(function->m_flags & OBJECT_FLAG_CONSTRUCTOR, 0u);
    ASSERT_NE(function->m_pConstructedPrototype, nullptr);
    EXPECT_STREQ(function->m_pConstructedPrototype->m_pClassName, "Maker");

    RValue second;
    Method_FromScriptFunction(&second, CompiledA, nullptr);
    auto* other = static_cast<CScriptRef*>(second.pObj);
    // Methods made from one function share the script's static struct, while the bound self
    // belongs to each method and is undefined when none is given.
    EXPECT_EQ(other->m_pConstructedPrototype, function->m_pConstructedPrototype);
    EXPECT_EQ(other->m_boundSelf.kind, VALUE_UNDEFINED);

    RValue plain;
    Method_FromScriptFunction(&plain, CompiledB, nullptr);
    EXPECT_EQ(plain.pObj->m_flags & OBJECT_FLAG_CONSTRUCTOR, 0u);

    RValue loose;
    // A function without a script still becomes a method with its native pointer, only without a
    // prototype for constructed objects.
    Method_FromScriptFunction(&loose, Unlisted, nullptr);
    EXPECT_EQ(static_cast<CScriptRef*>(loose.pObj)->m_pConstructedPrototype, nullptr);
    EXPECT_EQ(static_cast<CScriptRef*>(loose.pObj)->m_pNativeObjectFunction, Unlisted);
    for (RValue* v : {&method, &second, &plain, &loose}) QxObjectBase::FreeToPool(v->pObj, false);
}

TEST(ObjectValueTest, NewObjectsAndFunctionObjectsAreRegistered) {
    RValue object;
    RValue_NewObject(&object);
    ASSERT_EQ(object.kind, VALUE_OBJECT);
    EXPECT_EQ(object.pObj->m_objectKind, OBJECT_KIND_PLAIN);
    EXPECT_EQ(object.pObj->m_defaultSlotKind, VALUE_UNSET);
    // The object knows its own slot in the global table, and that slot must point back at it.
    EXPECT_EQ(g_ObjectTable.m_pObjects[object.pObj->m_tableIndex], object.pObj);

    RValue function;
    RValue_NewScriptRef(&function);
    ASSERT_EQ(function.kind, VALUE_OBJECT);
    EXPECT_EQ(function.pObj->m_objectKind, OBJECT_KIND_METHOD);
    EXPECT_EQ(g_ObjectTable.m_pObjects[function.pObj->m_tableIndex], function.pObj);
    ASSERT_NE(function.pObj->m_pPrototype, nullptr);
    EXPECT_STREQ(function.pObj->m_pPrototype->m_pClassName, "[[Method]]");
    // Structs and methods share the value kind, so the name has to come from the object kind.
    EXPECT_STREQ(RValue_KindName(&function), "method");
    QxObjectBase::FreeToPool(object.pObj, false);
    QxObjectBase::FreeToPool(function.pObj, false);
}

} // namespace code_runtime_test
