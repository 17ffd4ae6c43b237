// The JSON builtins and conversions: special tokens, cycles, references, ds_map conversion with
// nesting marks, replacers and revivers, parse failures and hostile input, the text written straight
// from the values against json-c's, and the file family's fixed registration order.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_File.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Option/GameOptions.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Json.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/DsBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_json_test {

namespace {

// Walks the whole builtin table comparing names and returns a pointer to the entry inside the
// table, or null when the name is not registered. FileEntry uses that null to tell whether the
// file family still has to be registered.
const BuiltinFunctionEntry* FindEntry(const char* name) {
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        if (std::strcmp(g_BuiltinFunctionTable.m_entries[i].m_name, name) == 0)
            return &g_BuiltinFunctionTable.m_entries[i];
    return nullptr;
}

// Registers the file family on first use. "file_bin_open" is the probe because the family begins
// with it, so a table that already holds the family is left alone and later tests do not add its
// entries a second time.
const BuiltinFunctionEntry* FileEntry(const char* name) {
    if (FindEntry("file_bin_open") == nullptr) Function_File_Register();
    return FindEntry(name);
}

// Runs a builtin through its registered entry, as script code would reach it, instead of calling
// its C++ function directly. The name must belong to a registered builtin, because the entry is
// used without a null check.
RValue CallFile(const char* name, std::vector<RValue> args) {
    const BuiltinFunctionEntry* entry = FileEntry(name);
    // The scope has to stay alive across the call, so it is a named local and not a temporary.
    CurrentBuiltinScope named(entry);
    return CallBuiltin(entry->m_function, std::move(args));
}

// Each test starts with no data structure and the game options and JSON settings at their defaults,
// and frees the objects it made.
class JsonTest : public DsBuiltinsTest {
protected:
    // The two call tables are copied after the base SetUp, so TearDown brings back whatever the
    // base class left in them. Tests may then replace single hooks in the tables freely.
    void SetUp() override {
        DsBuiltinsTest::SetUp();
        m_library = g_LibraryCalls;
        m_json = g_JsonCalls;
        Json_RejectTrailing = true;
    }
    // Undoes SetUp in reverse. Hooks come back first, then kept values are released, and only then
    // the objects are freed, because a kept array may still hold structs that are listed in
    // m_made. The base class is torn down last.
    void TearDown() override {
        g_LibraryCalls = m_library;
        g_JsonCalls = m_json;
        Json_RejectTrailing = true;
        for (RValue& v : m_values) RValue_Destroy(&v);
        for (QxObjectBase* o : m_made) QxObjectBase::FreeToPool(o, false);
        DsBuiltinsTest::TearDown();
    }
    // Makes an empty struct and hands out its bare pointer. The fixture owns it through m_made, so
    // a test must not free it, even when it puts the struct inside another container.
    QxObjectBase* NewStruct() {
        RValue v;
        RValue_SetUndefined(&v);
        JS_NewObject(v, nullptr, nullptr, 0, nullptr);
        m_made.push_back(v.pObj);
        return v.pObj;
    }
    // Wraps a C++ routine as a script function value that can be passed as a reviver or replacer.
    // The function object joins m_made like a struct, so the returned value is valid only until
    // TearDown.
    RValue Function(BuiltinFunction routine) {
        CScriptRef* f = JS_NewNativeFunction(routine, 2, false);
        m_made.push_back(f);
        RValue v;
        v.pObj = f;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // The parsed value; a struct result is freed with the test.
    RValue Parse(std::vector<RValue> args) {
        RValue out = CallFile("json_parse", std::move(args));
        // Only a struct at the top is recorded. A top-level array, or a struct nested inside the
        // result, is left to the test that asked for it.
        if (RValue_Kind(&out) == VALUE_OBJECT && out.pObj != nullptr) m_made.push_back(out.pObj);
        return out;
    }
    std::string Stringify(std::vector<RValue> args) { return TakeText(CallFile("json_stringify", std::move(args))); }
    // The value, released with the test.
    RValue Keep(RValue v) {
        // The stored and the returned value share one payload, and TearDown releases it through
        // the stored one. A caller must therefore not destroy what Keep gives back.
        m_values.push_back(v);
        return v;
    }
    // Array_Create yields a bare array, so the pointer, flags and kind are filled in by hand to
    // make a value of it. Keep then ties its release to the test.
    RValue NewArray() {
        RValue v;
        v.pArray = Array_Create();
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        return Keep(v);
    }

    std::vector<QxObjectBase*> m_made;
    std::vector<RValue> m_values;

private:
    LibraryCalls m_library{};
    JsonCalls m_json{};
};

// Gives a struct pointer the form of an argument value without making anything. Ownership stays
// with whoever made the object, usually m_made, so the result is never destroyed.
RValue ObjectValue(QxObjectBase* o) {
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

int32_t NewMap() {
    return TakeHandle(CallDs("ds_map_create", {}), REFTYPE_DS_MAP);
}
int32_t NewList() {
    return TakeHandle(CallDs("ds_list_create", {}), REFTYPE_DS_LIST);
}
// Only the returned count matters to the tests; the two out parameters are required by the call
// and dropped.
int32_t LiveMaps() {
    int32_t maxIndex = 0, allocated = 0;
    return DsMap_Count(&maxIndex, &allocated);
}
int32_t LiveLists() {
    int32_t maxIndex = 0, allocated = 0;
    return DsList_Count(&maxIndex, &allocated);
}
// The stored value of a map entry (marks kept), or null.
const RValue* Stored(int32_t map, const char* key) {
    // The lookup needs a string value of its own, which is released again before returning. The
    // result points into the map's element, so it is usable only while the map and that entry
    // exist. The map handle itself must be live.
    RValue k = Str(key);
    DsMapElement* e = DsMap_Get(map)->Find(&k);
    RValue_Destroy(&k);
    return e != nullptr ? &e->value : nullptr;
}

// NaN compares unequal to everything, itself included, so a test that wants one exact NaN has to
// compare the bit pattern.
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

using JsonWriting = JsonTest;
using JsonReading = JsonTest;
using JsonMaps = JsonTest;
using JsonCallbacks = JsonTest;
using FileFamily = JsonTest;
using JsonWriterText = JsonTest;

// Whole reals keep a ".0" in the text, so 1 is written as 1.0.
TEST_F(JsonWriting, AStructIsAPlainObjectWithWholeNumbersAsDoubles) {
    QxObjectBase* s = NewStruct();
    s->AddReal("a", 1, PROPERTY_DEFAULT);
    s->AddString("b", "x", PROPERTY_DEFAULT);
    const std::string text = Stringify({ObjectValue(s)});
    // Members come out in the order of their variable slots, not in the order they were added, so
    // both orders are accepted.
    EXPECT_TRUE(text == "{\"a\":1.0,\"b\":\"x\"}" || text == "{\"b\":\"x\",\"a\":1.0}") << text;
}

// Int64 values strictly between the int32 limits are plain integers, the two limits themselves are
// written as reals with ".0", and everything beyond becomes a token with the bits in hex. So -1
// gives -1, 2147483647 gives 2147483647.0, and 2^40 + 1 gives @i64@10000000001$i64$. INT64_MIN
// shows that the hex is the two's complement pattern, without a sign.
TEST_F(JsonWriting, ValuesJsonCannotHoldTravelAsTokens) {
    struct Case {
        RValue value;
        const char* text;
    } cases[] = {
        {Real(NAN), "\"@@nan$$\""},
        {Real(HUGE_VAL), "\"@@infinity$$\""},
        {Real(-HUGE_VAL), "\"@@-infinity$$\""},
        {Real(1.5), "1.5"},
        {Int64((int64_t(1) << 40) + 1), "\"@i64@10000000001$i64$\""},
        {Int64(int64_t(-1)), "-1"},
        {Int64(2147483647), "2147483647.0"},
        {Int64(-2147483647 - 1), "-2147483648.0"},
        {Int64(int64_t(1) << 40), "\"@i64@10000000000$i64$\""},
        {Int64(INT64_MIN), "\"@i64@8000000000000000$i64$\""},
        {Int64(INT64_MAX), "\"@i64@7fffffffffffffff$i64$\""},
        {Int32(7), "7"},
        {Bool(true), "true"},
        {Undefined(), "null"},
        {OfKind(VALUE_PTR, 0), "null"},
        {OfKind(VALUE_NULL, 0), "null"},
        {Ref(REFTYPE_DS_MAP, 4), "\"@ref ds_map(4)\""},
        {Ref(REFTYPE_INSTANCE, 100001), "\"@ref instance(100001)\""},
        {Ref(REFTYPE_BUFFER, 2), "\"@ref buffer(2)\""},
    };
    // All kinds share one loop, so the kind's name is added to a failure to tell which row broke.
    for (Case& c : cases) EXPECT_EQ(Stringify({c.value}), c.text) << RValue_KindName(&c.value);
    EXPECT_EQ(Stringify({Str("a\"b")}), "\"a\\\"b\"");
}

TEST_F(JsonWriting, AnAssetReferenceCarriesItsName) {
    // The hook receives the reference type with its upper bits masked off, hence the comparison
    // with REFTYPE_SPRITE & 0xFFFFFF. It knows a single sprite, index 3.
    g_LibraryCalls.assetGetName = [](int32_t index, int32_t kind) -> const char* {
        return index == 3 && kind == (REFTYPE_SPRITE & 0xFFFFFF) ? "spr_a" : nullptr;
    };
    EXPECT_EQ(Stringify({Ref(REFTYPE_SPRITE, 3)}), "\"@ref sprite(spr_a)\"");
    EXPECT_EQ(Stringify({Ref(REFTYPE_SPRITE, 9)}), "\"@ref sprite(-1)\"");
}

// A container is cut to null only when it is already open on the way down from the root. The
// struct case holds itself as an object, the map case through a marked number.
TEST_F(JsonWriting, AContainerMetAgainOnItsPathIsNull) {
    QxObjectBase* loop = NewStruct();
    loop->AddObject("self", loop, PROPERTY_DEFAULT);
    EXPECT_EQ(Stringify({ObjectValue(loop)}), "{\"self\":null}");

    const int32_t map = NewMap();
    // A nested map is stored as a real holding its handle, with DsMark_Map set in the upper bits
    // of the kind. Without the mark the entry would be an ordinary number. Here the handle is the
    // map's own, which closes the cycle.
    RValue self;
    RValue_SetReal(&self, map);
    self.kind |= DsMark_Map;
    RValue key = Str("me");
    DsMap_Get(map)->Add(&key, &self);
    RValue_Destroy(&key);
    EXPECT_EQ(TakeText(CallFile("json_encode", {Ref(REFTYPE_DS_MAP, map)})), "{\"me\":null}");
    // A count of zero shows that each container entered during the writing was also left again.
    EXPECT_EQ(ToTextGuard_Count(), 0);
}

// The value is an honest chain of arrays without a cycle, so the test reaches the depth limit
// itself and not the check for repeated containers.
TEST_F(JsonWriting, TooDeepAValueIsAScriptErrorNotAStackOverflow) {
    RValue outer;
    RValue_SetUndefined(&outer);
    RValue* at = &outer;
    // The loop runs from 0 to JSON_WRITE_MAX_DEPTH + 5 inclusive, which makes JSON_WRITE_MAX_DEPTH
    // + 6 arrays, each inside the one before.
    for (int32_t i = 0; i <= JSON_WRITE_MAX_DEPTH + 5; ++i) {
        RValue inner;
        RValue_SetUndefined(&inner);
        at->pArray = Array_Create();
        at->flags = 0;
        at->kind = VALUE_ARRAY;
        Array_SetElement(at, &inner, nullptr, 0);
        // Moves to the slot just filled with undefined, so the next round turns that slot itself
        // into an array. Building in place avoids copying the chain at each level.
        at = Array_GetElement(at->pArray, 0);
    }
    EXPECT_EQ(CaptureScriptError([&] { TakeText(CallFile("json_stringify", {outer})); }),
              "JSON nesting too deep");
    // The error leaves from deep inside the writing, so this checks that the guards of all open
    // containers were given back on that way out too.
    EXPECT_EQ(ToTextGuard_Count(), 0);
}

// The number key 3 becomes the member name "3" without the ".0" that a value would get, and the
// marked number is followed to the list it names.
TEST_F(JsonWriting, EncodeFollowsMarksAndAMissingMapGivesTheEmptyText) {
    const int32_t map = NewMap();
    const int32_t list = NewList();
    CallDs("ds_list_add", {Ref(REFTYPE_DS_LIST, list), Real(1), Str("two")});
    RValue nested;
    RValue_SetReal(&nested, list);
    nested.kind |= DsMark_List;
    RValue three = Real(3);
    DsMap_Get(map)->Add(&three, &nested);
    EXPECT_EQ(TakeText(CallFile("json_encode", {Ref(REFTYPE_DS_MAP, map)})), "{\"3\":[1.0,\"two\"]}");
    // A plain real holding the handle is accepted as well as a typed reference and gives the same
    // text.
    EXPECT_EQ(TakeText(CallFile("json_encode", {Real(map)})), "{\"3\":[1.0,\"two\"]}");
    // A negative handle, the one just after the live map, and one far beyond it all name no map.
    // Each must give the empty text without raising an error.
    for (int32_t bad : {-1, map + 1, 500}) {
        std::optional<std::string> error;
        std::string text;
        error = CaptureScriptError([&] { text = TakeText(CallFile("json_encode", {Real(bad)})); });
        EXPECT_FALSE(error.has_value()) << bad;
        EXPECT_EQ(text, "") << bad;
    }
}

// Reads the tokens back that the writing tests produce. With the third argument true, a string
// that looks like a token stays a string.
TEST_F(JsonReading, TokensReadBackAndKeepStringsLeavesThemAlone) {
    RValue nan = Parse({Str("\"@@nan$$\"")});
    ASSERT_EQ(RValue_Kind(&nan), VALUE_REAL);
    // Checks for the one quiet NaN with a clear sign bit and no payload, since any NaN would pass
    // a test by kind alone.
    EXPECT_EQ(Bits(nan.val), 0x7FF8000000000000ull);
    EXPECT_EQ(TakeText(Parse({Str("\"@@nan$$\""), Undefined(), Bool(true)})), "@@nan$$");

    // A full round trip for an integer written as a token: the writer's own text goes back in and
    // must return as an int64, not as a real.
    RValue wide = Parse({Str(Stringify({Int64((int64_t(1) << 40) + 1)}).c_str())});
    ASSERT_EQ(RValue_Kind(&wide), VALUE_INT64);
    EXPECT_EQ(wide.v64, (int64_t(1) << 40) + 1);

    // Numbers without a token are read as reals, even 12. 18446744073709551616 is 2^64, one more
    // than an unsigned 64-bit integer holds, and -9223372036854775809 is one below the least int64
    // and rounds to -2^63. 1e400 is beyond a double and becomes infinity.
    struct Case {
        const char* text;
        double number;
    } numbers[] = {
        {"\"@@infinity$$\"", HUGE_VAL},
        {"\"@@-infinity$$\"", -HUGE_VAL},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775809", -9223372036854775808.0},
        {"1e400", HUGE_VAL},
        {"12", 12},
        {"0.25", 0.25},
    };
    for (const Case& c : numbers) {
        RValue v = Parse({Str(c.text)});
        EXPECT_EQ(RValue_Kind(&v), VALUE_REAL) << c.text;
        EXPECT_EQ(v.val, c.number) << c.text;
    }
    // Near misses of a token: no digits, no closing mark, an unknown name, and text before the
    // token. These stay ordinary strings. A reference token without its parentheses is treated
    // differently and reads as undefined.
    for (const char* plain : {"@i64@$i64$", "@i64@10000000001", "@other", "x@@nan$$", "@ref sprite"}) {
        const std::string quoted = std::string("\"") + plain + "\"";
        RValue v = Parse({Str(quoted.c_str())});
        if (std::strncmp(plain, "@ref", 4) == 0) {
            EXPECT_EQ(RValue_Kind(&v), VALUE_UNDEFINED) << plain;
        } else {
            EXPECT_EQ(TakeText(v), plain);
        }
    }
    RValue t = Parse({Str("true")});
    EXPECT_EQ(RValue_Kind(&t), VALUE_BOOL);
    // A boolean keeps its value in the real field, so true is 1.0 there.
    EXPECT_EQ(t.val, 1.0);
    RValue null = Parse({Str("null")});
    // JSON null and undefined are one and the same after parsing, matching the writer, which gives
    // null for undefined.
    EXPECT_EQ(RValue_Kind(&null), VALUE_UNDEFINED);
}

TEST_F(JsonReading, ObjectsAreStructsAndArraysKeepTheirOrder) {
    RValue s = Parse({Str("{\"a\": true, \"b\": [1, \"x\", {\"c\": null}]}")});
    ASSERT_EQ(RValue_Kind(&s), VALUE_OBJECT);
    // A parsed object gets the class name of an anonymous struct.
    EXPECT_STREQ(s.pObj->m_pClassName, "___struct___");
    RValue* a = s.pObj->FindVariable("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RValue_Kind(a), VALUE_BOOL);
    RValue* b = s.pObj->FindVariable("b");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(RValue_Kind(b), VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(b->pArray), 3);
    EXPECT_EQ(Array_GetElement(b->pArray, 0)->val, 1.0);
    EXPECT_STREQ(RValue_StringText(Array_GetElement(b->pArray, 1)), "x");
    RValue* inner = Array_GetElement(b->pArray, 2);
    ASSERT_EQ(RValue_Kind(inner), VALUE_OBJECT);
    // Parse recorded only the outer struct, so the one inside the array is added by hand to be
    // freed with the test.
    m_made.push_back(inner->pObj);
    // A null member is still a member: the variable must exist and hold undefined, which differs
    // from not being found.
    RValue* c = inner->pObj->FindVariable("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(RValue_Kind(c), VALUE_UNDEFINED);
}

TEST_F(JsonReading, ReferencesComeBackWhileTheirObjectsLive) {
    // The hook reports the kind of asset it found along with the index. The font case below
    // depends on that, since "spr_a" exists but is a sprite.
    g_LibraryCalls.assetFindByName = [](const char* name, int32_t* kind) -> int32_t {
        if (std::strcmp(name, "spr_a") != 0) return -1;
        *kind = REFTYPE_SPRITE & 0xFFFFFF;
        return 3;
    };
    g_LibraryCalls.assetGetName = [](int32_t index, int32_t kind) -> const char* {
        return index == 3 && kind == (REFTYPE_SPRITE & 0xFFFFFF) ? "spr_a" : nullptr;
    };
    // Sprite 3 counts as live by decree, because no real sprite is loaded. Other types go on to
    // JsonHandle_IsValid, so the map and buffer cases test the real check.
    g_JsonCalls.handleIsValid = [](int32_t type, int32_t index) {
        return type == REFTYPE_SPRITE ? index == 3 : JsonHandle_IsValid(type, index);
    };
    RValue sprite = Parse({Str("\"@ref sprite(spr_a)\"")});
    ASSERT_EQ(RValue_Kind(&sprite), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&sprite), REFTYPE_SPRITE);
    EXPECT_EQ(RValue_RefIndex(&sprite), 3);

    const int32_t map = NewMap();
    // The token is written while the map lives and parsed twice, once before and once after the
    // map is destroyed.
    const std::string token = Stringify({Ref(REFTYPE_DS_MAP, map)});
    RValue live = Parse({Str(token.c_str())});
    EXPECT_EQ(RValue_RefType(&live), REFTYPE_DS_MAP);
    EXPECT_EQ(RValue_RefIndex(&live), map);
    CallDs("ds_map_destroy", {Real(map)});
    // A reference whose target is gone keeps its type and loses its index. The index becomes -1,
    // except for an instance, where it is -4. The font row names an existing asset of the wrong
    // kind and is treated as gone.
    struct Case {
        const char* text;
        int32_t type;
        int32_t index;
    } gone[] = {
        {token.c_str(), REFTYPE_DS_MAP, -1},
        {"\"@ref instance(123456)\"", REFTYPE_INSTANCE, -4},
        {"\"@ref sprite(spr_b)\"", REFTYPE_SPRITE, -1},
        {"\"@ref font(spr_a)\"", REFTYPE_FONT, -1},
        {"\"@ref buffer(0)\"", REFTYPE_BUFFER, -1},
    };
    for (const Case& c : gone) {
        RValue v = Parse({Str(c.text)});
        ASSERT_EQ(RValue_Kind(&v), VALUE_REF) << c.text;
        EXPECT_EQ(RValue_RefType(&v), c.type) << c.text;
        EXPECT_EQ(RValue_RefIndex(&v), c.index) << c.text;
    }
    // With an unknown type name, or without the parentheses, there is no type to keep, so the
    // result is undefined and not an empty reference.
    for (const char* unknown : {"\"@ref nothing(1)\"", "\"@ref ds_map\""}) {
        RValue v = Parse({Str(unknown)});
        EXPECT_EQ(RValue_Kind(&v), VALUE_UNDEFINED) << unknown;
    }
}

// Parse failures are raised as script errors with the parser's description after a common prefix,
// while an argument that is not a string is refused under the builtin's name. Forty nested arrays
// are enough to pass the parser's depth limit.
TEST_F(JsonReading, BadTextRaisesItsDescription) {
    struct Case {
        RValue text;
        const char* error;
    } cases[] = {
        {Str("{} x"), "JSON parse error : extra characters at the end of JSON"},
        {Str("[1,"), "JSON parse error : unexpected end of data"},
        {Str("\"a\xff\""), "JSON parse error : invalid utf-8 string"},
        {Str((std::string(40, '[') + std::string(40, ']')).c_str()), "JSON parse error : nesting too deep"},
        {Real(3), "json_parse : expects a string argument"},
        {Undefined(), "json_parse : expects a string argument"},
    };
    for (Case& c : cases) EXPECT_EQ(CaptureScriptError([&] { Parse({c.text}); }), c.error) << c.error;
    EXPECT_EQ(CaptureScriptError([&] { CallFile("json_stringify", {}); }), "json_stringify expects a parameter");
    // White space after the value does not count as extra characters, so spaces and line ends are
    // accepted even with the strict setting.
    EXPECT_EQ(CaptureScriptError([&] { Parse({Str("{}  \n ")}); }), std::nullopt);
    // With the setting off, the same kind of text that failed above is accepted. The fixture sets
    // it back to true.
    Json_RejectTrailing = false;
    EXPECT_EQ(CaptureScriptError([&] { Parse({Str("{} x")}); }), std::nullopt);
}

// json_decode has to return a map whatever it is given, so anything other than an object goes
// under the single key "default".
TEST_F(JsonMaps, DecodeWrapsWhatIsNotAnObject) {
    const int32_t fromArray = TakeHandle(CallFile("json_decode", {Str("[1, 2]")}), REFTYPE_DS_MAP);
    const RValue* list = Stored(fromArray, "default");
    ASSERT_NE(list, nullptr);
    // The array became a ds_list whose handle is the entry's number. The mark ties it to the map
    // and is what lets later code follow it as a list.
    EXPECT_NE(list->kind & DsMark_List, 0);
    ASSERT_NE(DsList_Find(int32_t(list->val)), nullptr);
    EXPECT_EQ(DsList_Find(int32_t(list->val))->Size(), 2);

    // Text that cannot be parsed is kept as it came, quotes included, as the row with the \xff
    // byte shows, while a properly quoted string loses its quotes. Undefined and the empty text
    // both give 0. The number -1 is not an expected value: it marks the row where only the kind is
    // checked.
    struct Case {
        RValue arg;
        const char* text; // null: a number
        double number;
    } cases[] = {
        {Str("hello"), "hello", 0},
        {Str("\"quoted\""), "quoted", 0},
        {Str("\"a\xff\""), "\"a\xff\"", 0},
        {Str((std::string(40, '[') + std::string(40, ']')).c_str()), nullptr, -1},
        {Real(5), nullptr, 5},
        {Undefined(), nullptr, 0},
        {Str(""), nullptr, 0},
        {Str("7"), nullptr, 7},
        {Str("\"@i64@12\""), "@i64@12", 0},
        {Str("\"@i64@$i64$\""), "@i64@$i64$", 0},
    };
    for (Case& c : cases) {
        const int32_t map = TakeHandle(CallFile("json_decode", {c.arg}), REFTYPE_DS_MAP);
        ASSERT_GE(map, 0);
        const RValue* v = Stored(map, "default");
        ASSERT_NE(v, nullptr);
        if (c.text != nullptr) {
            ASSERT_EQ(RValue_Kind(v), VALUE_STRING);
            EXPECT_STREQ(RValue_StringText(v), c.text);
        } else if (c.number >= 0) {
            // Compares the whole kind field and not just its masked part, so a stray nesting mark
            // on a number would fail here.
            EXPECT_EQ(v->kind, VALUE_REAL);
            EXPECT_EQ(v->val, c.number);
        } else {
            EXPECT_EQ(RValue_Kind(v), VALUE_STRING) << "too deep text stays text";
        }
    }
}

// The text makes three maps (the outer one, "m" and the one holding "z") and two lists ("l" and
// the [1] inside it), which are the counts checked below.
TEST_F(JsonMaps, DecodedBooleansAreNumbersAndNestingDiesWithTheOuterMap) {
    const int32_t map = TakeHandle(
        CallFile("json_decode", {Str("{\"a\": true, \"m\": {\"l\": [[1], {\"z\": null}]}, \"w\": \"@i64@10000000001$i64$\"}")}),
        REFTYPE_DS_MAP);
    const RValue* a = Stored(map, "a");
    ASSERT_NE(a, nullptr);
    // A ds_map receives true as the real 1, whereas json_parse keeps it a boolean, as the end of
    // this test shows.
    EXPECT_EQ(a->kind, VALUE_REAL);
    EXPECT_EQ(a->val, 1.0);
    const RValue* w = Stored(map, "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, VALUE_INT64);
    const RValue* m = Stored(map, "m");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->kind & DsMark_Map, 0);
    // Children are built before the map that holds them, so a nested map gets the lower handle.
    EXPECT_LT(int32_t(m->val), map) << "nested maps take their slots first";
    EXPECT_EQ(LiveMaps(), 3);
    EXPECT_EQ(LiveLists(), 2);
    // Destroying the outer map follows the nesting marks down through map, list and inner list, so
    // one call must bring both counts to zero.
    CallDs("ds_map_destroy", {Real(map)});
    EXPECT_EQ(LiveMaps(), 0);
    EXPECT_EQ(LiveLists(), 0);

    RValue parsed = Parse({Str("{\"a\": true}")});
    ASSERT_EQ(RValue_Kind(&parsed), VALUE_OBJECT);
    EXPECT_EQ(RValue_Kind(parsed.pObj->FindVariable("a")), VALUE_BOOL);
}

// The second argument of DsMap_FromJsonText picks the target: -1 asks for a new map, and a live
// handle has the members added to that map.
TEST_F(JsonMaps, TextServicesMakeOnlyObjects) {
    for (const char* notObject : {"[1]", "5", "\"x\"", "{", ""}) {
        EXPECT_EQ(DsMap_FromJsonText(notObject, -1), -1) << notObject;
        // A refused text must leave no half-built map behind.
        EXPECT_EQ(LiveMaps(), 0) << notObject;
    }
    const int32_t map = DsMap_FromJsonText("{\"k\": 2, \"s\": \"v\"}", -1);
    ASSERT_GE(map, 0);
    // Filling an existing map also returns -1, so that result alone does not mean failure. The new
    // key "n" is added, while "k" stays 2 and does not become 9.
    EXPECT_EQ(DsMap_FromJsonText("{\"k\": 9, \"n\": 1}", map), -1);
    EXPECT_EQ(Stored(map, "k")->val, 2.0) << "a present key keeps its value";
    EXPECT_EQ(Stored(map, "n")->val, 1.0);
    // The text is passed by address because DsMap_ToJsonText replaces it. It starts as a heap
    // string, and a handle that names no map must leave it as it was.
    char* text = QxStrDup("old");
    DsMap_ToJsonText(map + 10, &text);
    EXPECT_STREQ(text, "old");
    DsMap_ToJsonText(map, &text);
    // Reading the text back checks its content without depending on the order in which the map
    // writes its members.
    RValue round = Parse({Str(text)});
    ASSERT_EQ(RValue_Kind(&round), VALUE_OBJECT);
    EXPECT_EQ(round.pObj->FindVariable("n")->val, 1.0);
    QxFree(text);
}

std::vector<std::string> g_keys;

// Records the key of each call in g_keys and hands the value back unchanged. A key that is not a
// string is logged as "?", so the expected lists also prove that array indices arrive as text.
void LogKeys(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_keys.push_back(argc > 0 && RValue_Kind(&args[0]) == VALUE_STRING ? RValue_StringText(&args[0]) : "?");
    RValue_Assign(&result, &args[1]);
}

// Doubles reals only. Containers must be returned as they are, or the walk would lose the
// structure it is working through.
void Doubling(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (RValue_Kind(&args[1]) == VALUE_REAL)
        RValue_SetReal(&result, args[1].val * 2);
    else
        RValue_Assign(&result, &args[1]);
}

// Writes each number as the JSON text of the number stringified on its own (a nested call).
void NestedStringify(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The root struct and other non-numbers pass through, so the nested call happens only for
    // numbers.
    if (RValue_Kind(&args[1]) != VALUE_REAL) {
        RValue_Assign(&result, &args[1]);
        return;
    }
    RValue inner = args[1];
    // One argument means the inner call has no replacer, so it does not come back here. For 2 it
    // returns the string 2.0, which the outer call then writes as a string in quotes.
    F_JsonStringify(result, nullptr, nullptr, 1, &inner);
}

// Raises only at a real. The struct around it passes first, so the error leaves while a container
// is open on the path.
void Raising(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (RValue_Kind(&args[1]) == VALUE_REAL) QxError("replacer failed");
    RValue_Assign(&result, &args[1]);
}

// A replacer that stringifies with a raising replacer of its own, inside a caught error.
void NestedRaising(RValue& result, CInstance*, CInstance*, int32_t, RValue* args);
// Native routines cannot capture anything, so the inner replacer and the observation made after it
// travel through globals.
RValue g_raising;
const RValue* g_seenAfterInner = nullptr;
void NestedRaising(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Remembers which replacer is current on entry, which is the outer call's own, to compare with
    // after the inner call.
    const RValue* mine = Json_CurrentReplacer;
    CaptureScriptError([&] {
        // The inner value is a bare number, so the raising replacer fails at once.
        // CaptureScriptError stops that error here and the outer call goes on.
        RValue inner[3] = {Real(1), Bool(false), g_raising};
        RValue ignored;
        RValue_SetUndefined(&ignored);
        RValueRelease release(&ignored);
        F_JsonStringify(ignored, nullptr, nullptr, 3, inner);
    });
    // Stays null when the current replacer is not the same pointer as on entry, which the test
    // then reports.
    g_seenAfterInner = Json_CurrentReplacer == mine ? mine : nullptr;
    RValue_Assign(&result, &args[1]);
}

// The reviver works from the leaves up: array elements from the last to the first, then the root
// under the empty key. For [1, 2, 3] that gives the keys 2, 1, 0 and "".
TEST_F(JsonCallbacks, TheReviverSeesChildrenFirstAndArraysFromTheEnd) {
    g_keys.clear();
    RValue revived = Parse({Str("[1, 2, 3]"), Function(LogKeys)});
    EXPECT_EQ(g_keys, (std::vector<std::string>{"2", "1", "0", ""}));
    ASSERT_EQ(RValue_Kind(&revived), VALUE_ARRAY);
    // Parse records only structs, so an array at the top is released here.
    RValue_Destroy(&revived);

    // Doubling leaves the containers alone, so each number is doubled once: b goes from 2 to 4,
    // and the 1 inside a becomes 2.
    RValue doubled = Parse({Str("{\"a\": [1], \"b\": 2}"), Function(Doubling)});
    ASSERT_EQ(RValue_Kind(&doubled), VALUE_OBJECT);
    EXPECT_EQ(doubled.pObj->FindVariable("b")->val, 4.0);
    EXPECT_EQ(Array_GetElement(doubled.pObj->FindVariable("a")->pArray, 0)->val, 2.0);
    EXPECT_EQ(Json_CurrentReviver, nullptr);
}

// The replacer is the third argument, after the flag for pretty output. It goes the opposite way
// to the reviver: first the root under the empty key, then the members.
TEST_F(JsonCallbacks, ReplacersSeeKeysAndMayThemselvesStringify) {
    QxObjectBase* s = NewStruct();
    s->AddReal("n", 2, PROPERTY_DEFAULT);
    g_keys.clear();
    EXPECT_EQ(Stringify({ObjectValue(s), Bool(false), Function(LogKeys)}), "{\"n\":2.0}");
    EXPECT_EQ(g_keys, (std::vector<std::string>{"", "n"}));
    EXPECT_EQ(Stringify({ObjectValue(s), Bool(false), Function(NestedStringify)}), "{\"n\":\"2.0\"}");
    // The pretty layout indents by two spaces and puts none after the colon.
    EXPECT_EQ(Stringify({ObjectValue(s), Bool(true), Function(Doubling)}), "{\n  \"n\":4.0\n}");
    EXPECT_EQ(Json_CurrentReplacer, nullptr);

    g_raising = Function(Raising);
    EXPECT_EQ(CaptureScriptError([&] { Stringify({ObjectValue(s), Bool(false), g_raising}); }), "replacer failed");
    // After an error the current replacer must be cleared just as after a normal end, or the next
    // writing would call a function that no longer belongs to it.
    EXPECT_EQ(Json_CurrentReplacer, nullptr);
    EXPECT_EQ(ToTextGuard_Count(), 0);

    g_seenAfterInner = nullptr;
    RValue outer = Function(NestedRaising);
    EXPECT_EQ(Stringify({ObjectValue(s), Bool(false), outer}), "{\"n\":2.0}");
    // The outer text being right is not enough, since its last number is already handled. The
    // pointer check shows that the inner call restored the outer replacer, and did not merely
    // clear it, when it failed.
    EXPECT_NE(g_seenAfterInner, nullptr) << "the outer replacer is current again after the inner call raised";
}

// A replacer current while json_encode runs (a replacer that encodes a map) never sees a nesting mark,
// and a marked number it hands back unchanged is still followed as the list it names.
std::vector<int32_t> g_kindsSeen;
// Stores the raw kind field, marks included. RValue_Kind would not show what this test is looking
// for.
void RecordKinds(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    g_kindsSeen.push_back(args[1].kind);
    RValue_Assign(&result, &args[1]);
}

TEST_F(JsonCallbacks, AReplacerSeesNoNestingMarks) {
    const int32_t map = NewMap();
    const int32_t list = NewList();
    CallDs("ds_list_add", {Ref(REFTYPE_DS_LIST, list), Real(4)});
    RValue nested;
    RValue_SetReal(&nested, list);
    nested.kind |= DsMark_List;
    RValue key = Str("l");
    DsMap_Get(map)->Add(&key, &nested);
    RValue_Destroy(&key);
    RValue replacer = Function(RecordKinds);
    g_kindsSeen.clear();
    JsonSettingsScope settings;
    // json_encode is called with the map alone, so the replacer is made current by hand. The
    // pointer refers to a local value and must not stay current once the test ends.
    Json_CurrentReplacer = &replacer;
    EXPECT_EQ(TakeText(CallFile("json_encode", {Ref(REFTYPE_DS_MAP, map)})), "{\"l\":[4.0]}");
    // Without this check the loop below would also pass when the replacer was never called.
    ASSERT_FALSE(g_kindsSeen.empty());
    // No bit outside KIND_MASK may reach the replacer, yet the list was still written in full, so
    // the mark has to be kept apart while the replacer runs.
    for (int32_t kind : g_kindsSeen) EXPECT_EQ(kind & ~KIND_MASK, 0);
}

// The text json_stringify and json_encode write straight from the values, in the three layouts: every
// kind, string escapes and bytes that are not UTF-8, reals on both sides of their short form, nesting
// marks, containers met again on their path, and map keys whose texts coincide. The expected texts are
// what the conversion through a json-c tree wrote for the same values.
constexpr int32_t kLayouts[3] = {JSON_C_TO_STRING_PLAIN, JSON_C_TO_STRING_SPACED, JSON_C_TO_STRING_PRETTY};

// The expected texts stand in the order of kLayouts, and ExpectTexts uses the same index for both.
// The value is only borrowed: strings and arrays in it have to be kept alive by the test.
struct Case {
    const char* label;
    RValue value;
    const char* texts[3]; // plain, spaced, pretty
};

// Builds a handle the way decoded maps and lists store their nested containers: a real with the
// index, and the mark added to its kind.
RValue Marked(int32_t index, int32_t mark) {
    RValue v;
    RValue_SetReal(&v, index);
    v.kind |= mark;
    return v;
}

// Goes past the builtins to the writer itself, which allows any json-c layout flags, the spaced
// ones included.
std::string Written(const RValue& value, int32_t flags) {
    JsonWriter writer(flags);
    writer.Value(nullptr, &value, 0);
    return writer.Text();
}

// json_stringify's text of the value, plain or pretty.
std::string Stringified(const RValue& value, bool pretty) {
    // Calls the C++ function directly, without the entry and scope that CallFile sets up. The
    // value is borrowed, and the result is consumed by TakeText.
    RValue args[2] = {value, Bool(pretty)};
    RValue result;
    RValue_SetUndefined(&result);
    F_JsonStringify(result, nullptr, nullptr, 2, args);
    return TakeText(result);
}

// json_encode's text of the map, plain or pretty.
std::string Encoded(int32_t map, bool pretty) {
    // The handle goes in as a typed reference, followed by the flag for pretty output.
    RValue args[2] = {Ref(REFTYPE_DS_MAP, map), Bool(pretty)};
    RValue result;
    RValue_SetUndefined(&result);
    F_JsonEncode(result, nullptr, nullptr, 2, args);
    return TakeText(result);
}

// Each case in each layout, through the writer and (plain and pretty) through json_stringify.
void ExpectTexts(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Written(c.value, kLayouts[i]), c.texts[i]) << c.label << " layout " << i;
        // The builtin is asked only for index 0 and 2, plain and pretty, because its flag has just
        // these two settings. The spaced texts are covered by the writer alone.
        EXPECT_EQ(Stringified(c.value, false), c.texts[0]) << c.label;
        EXPECT_EQ(Stringified(c.value, true), c.texts[2]) << c.label;
    }
}

// Reals follow "%.17g" with ".0" added to a whole number in short form. 1e16 has seventeen digits
// and is written out, while 1e17 turns to 1e+17. Below 10^-4 the exponent returns, so 0.0001 is
// short and 0.0000625 is 6.2500000000000001e-05. Two literals are rounded before they are written:
// 9007199254740993 becomes ...992, and 99999999999999999 becomes 10^17.
TEST_F(JsonWriterText, ScalarsInEveryLayout) {
    ExpectTexts({
        {"zero", Real(0.0), {"0.0", "0.0", "0.0"}},
        {"negative zero", Real(-0.0), {"-0.0", "-0.0", "-0.0"}},
        {"one", Real(1.0), {"1.0", "1.0", "1.0"}},
        {"minus one", Real(-1.0), {"-1.0", "-1.0", "-1.0"}},
        {"half step", Real(1.5), {"1.5", "1.5", "1.5"}},
        {"tenth", Real(0.1), {"0.10000000000000001", "0.10000000000000001", "0.10000000000000001"}},
        {"small", Real(1e-5), {"1.0000000000000001e-05", "1.0000000000000001e-05", "1.0000000000000001e-05"}},
        {"ten thousandth", Real(0.0001), {"0.0001", "0.0001", "0.0001"}},
        {"long fraction", Real(0.00015), {"0.00014999999999999999", "0.00014999999999999999", "0.00014999999999999999"}},
        {"eighth thousandth", Real(0.000125), {"0.000125", "0.000125", "0.000125"}},
        {"sixteenth", Real(0.0000625), {"6.2500000000000001e-05", "6.2500000000000001e-05", "6.2500000000000001e-05"}},
        {"ten to the 16", Real(1e16), {"10000000000000000.0", "10000000000000000.0", "10000000000000000.0"}},
        {"ten to the 17", Real(1e17), {"1e+17", "1e+17", "1e+17"}},
        {"eighteen digits", Real(123456789012345678.0), {"1.2345678901234568e+17", "1.2345678901234568e+17", "1.2345678901234568e+17"}},
        {"two to the 53", Real(9007199254740993.0), {"9007199254740992.0", "9007199254740992.0", "9007199254740992.0"}},
        {"third", Real(1.0 / 3), {"0.33333333333333331", "0.33333333333333331", "0.33333333333333331"}},
        {"least subnormal", Real(5e-324), {"4.9406564584124654e-324", "4.9406564584124654e-324", "4.9406564584124654e-324"}},
        {"greatest", Real(1.7976931348623157e308), {"1.7976931348623157e+308", "1.7976931348623157e+308", "1.7976931348623157e+308"}},
        {"quarter", Real(0.25), {"0.25", "0.25", "0.25"}},
        {"decimals", Real(1234.5678), {"1234.5678", "1234.5678", "1234.5678"}},
        {"negative small", Real(-2.5e-3), {"-0.0025000000000000001", "-0.0025000000000000001", "-0.0025000000000000001"}},
        {"ten to the 21", Real(1e21), {"1e+21", "1e+21", "1e+21"}},
        {"hundred", Real(100.0), {"100.0", "100.0", "100.0"}},
        {"below 10^17", Real(99999999999999999.0), {"1e+17", "1e+17", "1e+17"}},
        {"last half", Real(4503599627370495.5), {"4503599627370495.5", "4503599627370495.5", "4503599627370495.5"}},
        {"twentieth thousandth", Real(0.5e-4), {"5.0000000000000002e-05", "5.0000000000000002e-05", "5.0000000000000002e-05"}},
        {"epsilon", Real(2.220446049250313e-16), {"2.2204460492503131e-16", "2.2204460492503131e-16", "2.2204460492503131e-16"}},
        {"empty string", Keep(Str("")), {"\"\"", "\"\"", "\"\""}},
        {"plain string", Keep(Str("plain")), {"\"plain\"", "\"plain\"", "\"plain\""}},
        {"escapes", Keep(Str("a\"b\\c/d")), {"\"a\\\"b\\\\c\\/d\"", "\"a\\\"b\\\\c\\/d\"", "\"a\\\"b\\\\c\\/d\""}},
        {"controls", Keep(Str("\x01\x1f\x7f")), {"\"\\u0001\\u001f\x7f\"", "\"\\u0001\\u001f\x7f\"", "\"\\u0001\\u001f\x7f\""}},
        {"named controls", Keep(Str("\b\f\n\r\t")), {"\"\\b\\f\\n\\r\\t\"", "\"\\b\\f\\n\\r\\t\"", "\"\\b\\f\\n\\r\\t\""}},
        {"not UTF-8", Keep(Str("\xff\xfe bad")), {"\"\xff\xfe bad\"", "\"\xff\xfe bad\"", "\"\xff\xfe bad\""}},
        {"UTF-8", Keep(Str("\xc3\xa9t\xc3\xa9")), {"\"\xc3\xa9t\xc3\xa9\"", "\"\xc3\xa9t\xc3\xa9\"", "\"\xc3\xa9t\xc3\xa9\""}},
        {"slashes", Keep(Str("</script>")), {"\"<\\/script>\"", "\"<\\/script>\"", "\"<\\/script>\""}},
        {"int32 zero", Int32(0), {"0", "0", "0"}},
        {"int32 minus one", Int32(-1), {"-1", "-1", "-1"}},
        {"int32 max", Int32(2147483647), {"2147483647", "2147483647", "2147483647"}},
        {"int32 min", Int32(-2147483647 - 1), {"-2147483648", "-2147483648", "-2147483648"}},
        {"int64 zero", Int64(0), {"0", "0", "0"}},
        {"int64 small", Int64(-5), {"-5", "-5", "-5"}},
        {"int64 int32 max", Int64(2147483647), {"2147483647.0", "2147483647.0", "2147483647.0"}},
        {"int64 int32 min", Int64(-2147483648LL), {"-2147483648.0", "-2147483648.0", "-2147483648.0"}},
        {"int64 wide", Int64(2147483648LL), {"\"@i64@80000000$i64$\"", "\"@i64@80000000$i64$\"", "\"@i64@80000000$i64$\""}},
        {"int64 min", Int64(INT64_MIN), {"\"@i64@8000000000000000$i64$\"", "\"@i64@8000000000000000$i64$\"", "\"@i64@8000000000000000$i64$\""}},
        {"true", Bool(true), {"true", "true", "true"}},
        {"false", Bool(false), {"false", "false", "false"}},
        {"undefined", Undefined(), {"null", "null", "null"}},
        {"nan", Real(NAN), {"\"@@nan$$\"", "\"@@nan$$\"", "\"@@nan$$\""}},
        {"minus infinity", Real(-HUGE_VAL), {"\"@@-infinity$$\"", "\"@@-infinity$$\"", "\"@@-infinity$$\""}},
        {"reference", Ref(REFTYPE_DS_MAP, 4), {"\"@ref ds_map(4)\"", "\"@ref ds_map(4)\"", "\"@ref ds_map(4)\""}},
        {"pointer", OfKind(VALUE_PTR, 0x1234), {"\"0x1234\"", "\"0x1234\"", "\"0x1234\""}},
    });
}

// Structs of one member each: the order of several members follows their variable slots.
TEST_F(JsonWriterText, StructsArraysAndCyclesInEveryLayout) {
    // The structs and the array form a ring: outer holds the array under "list", the array holds
    // inner, and inner points back to outer under "up".
    QxObjectBase* empty = NewStruct();
    QxObjectBase* outer = NewStruct();
    QxObjectBase* keyed = NewStruct();
    keyed->AddString("b/\"", "x\ty", PROPERTY_DEFAULT);
    QxObjectBase* inner = NewStruct();
    inner->AddObject("up", outer, PROPERTY_DEFAULT);
    RValue array = NewArray();
    RValue e0 = Real(2.5), e2 = Str("q"), e3 = ObjectValue(keyed), e4 = NewArray(), e6 = ObjectValue(inner),
           e7 = ObjectValue(empty);
    Array_SetElement(&array, &e0, nullptr, 0);
    // Index 1 is skipped on purpose. The gap appears as 0.0 in the expected texts.
    Array_SetElement(&array, &e2, nullptr, 2);
    Array_SetElement(&array, &e3, nullptr, 3);
    Array_SetElement(&array, &e4, nullptr, 4);
    // The array is also its own element 5, a second cycle that is one step long.
    Array_SetElement(&array, &array, nullptr, 5);
    Array_SetElement(&array, &e6, nullptr, 6);
    Array_SetElement(&array, &e7, nullptr, 7);
    // Only the test's own hold on the string is given up. The array keeps the element, which still
    // appears as "q" in the texts below.
    RValue_Destroy(&e2);
    outer->AddRValue("list", &array, PROPERTY_DEFAULT);
    // Where the ring is cut depends on the root. Starting from outer, "up" leads back to an open
    // struct and is null. Starting from the array, outer is not open yet, so it is written and its
    // "list" is null instead. Empty containers still get the space or the line break of their
    // layout.
    ExpectTexts({
        {"empty struct", ObjectValue(empty), {"{}", "{ }", "{\n}"}},
        {"struct",
         ObjectValue(outer),
         {"{\"list\":[2.5,0.0,\"q\",{\"b\\/\\\"\":\"x\\ty\"},[],null,{\"up\":null},{}]}",
          "{ \"list\": [ 2.5, 0.0, \"q\", { \"b\\/\\\"\": \"x\\ty\" }, [ ], null, { \"up\": null }, { } ] }",
          "{\n  \"list\":[\n    2.5,\n    0.0,\n    \"q\",\n    {\n      \"b\\/\\\"\":\"x\\ty\"\n    },\n    [\n    ],\n    null,\n"
          "    {\n      \"up\":null\n    },\n    {\n    }\n  ]\n}"}},
        {"array",
         array,
         {"[2.5,0.0,\"q\",{\"b\\/\\\"\":\"x\\ty\"},[],null,{\"up\":{\"list\":null}},{}]",
          "[ 2.5, 0.0, \"q\", { \"b\\/\\\"\": \"x\\ty\" }, [ ], null, { \"up\": { \"list\": null } }, { } ]",
          "[\n  2.5,\n  0.0,\n  \"q\",\n  {\n    \"b\\/\\\"\":\"x\\ty\"\n  },\n  [\n  ],\n  null,\n  {\n    \"up\":{\n"
          "      \"list\":null\n    }\n  },\n  {\n  }\n]"}},
    });
    // The array holds itself: undone so that it can be released.
    RValue none = Undefined();
    Array_SetElement(&array, &none, nullptr, 5);
    EXPECT_EQ(ToTextGuard_Count(), 0);
}

// A number key and a string key of the same text are one member of a json-c object: the later value
// takes the earlier member's place, whether its text is longer or shorter, with members after it.
TEST_F(JsonWriterText, MapKeysOfOneTextShareTheFirstPlace) {
    const int32_t map = TakeHandle(CallDs("ds_map_create", {}), REFTYPE_DS_MAP);
    const int32_t list = TakeHandle(CallDs("ds_list_create", {}), REFTYPE_DS_LIST);
    CallDs("ds_list_add", {Ref(REFTYPE_DS_LIST, list), Real(1), Str("two")});
    // To the map, the number 1 and the string "1" are two separate keys. They coincide only as
    // member names in the text.
    RValue one = Real(1), oneText = Keep(Str("1")), two = Real(2), nested = Marked(list, DsMark_List);
    RValue b = Keep(Str("b")), a = Keep(Str("a"));
    // The entries go in as b, 1, a, "1". The last one overwrites the 2.0 of the member written
    // second, so the list under "a" has to stay intact after it.
    DsMap_Get(map)->Add(&b, &two);
    DsMap_Get(map)->Add(&one, &two);
    DsMap_Get(map)->Add(&a, &nested);
    DsMap_Get(map)->Add(&oneText, &oneText);
    // The map is wrapped as a marked number, so json_stringify follows nesting marks here just as
    // json_encode does.
    const Case longer = {"longer",
                         Marked(map, DsMark_Map),
                         {"{\"b\":2.0,\"1\":\"1\",\"a\":[1.0,\"two\"]}", "{ \"b\": 2.0, \"1\": \"1\", \"a\": [ 1.0, \"two\" ] }",
                          "{\n  \"b\":2.0,\n  \"1\":\"1\",\n  \"a\":[\n    1.0,\n    \"two\"\n  ]\n}"}};
    ExpectTexts({longer});
    EXPECT_EQ(Encoded(map, false), longer.texts[0]);
    EXPECT_EQ(Encoded(map, true), longer.texts[2]);
    char* saved = nullptr;
    DsMap_ToJsonText(map, &saved);
    // DsMap_ToJsonText uses the spaced layout, unlike the builtins.
    EXPECT_STREQ(saved, longer.texts[1]);
    QxFree(saved);

    // The shrinking case: member "2" is first written with a long string and then takes the value
    // 1.0, so "z" behind it must move up without leaving remains of the string.
    const int32_t other = TakeHandle(CallDs("ds_map_create", {}), REFTYPE_DS_MAP);
    RValue word = Keep(Str("a long text")), twoText = Keep(Str("2")), z = Keep(Str("z"));
    DsMap_Get(other)->Add(&two, &word);
    DsMap_Get(other)->Add(&z, &one);
    DsMap_Get(other)->Add(&twoText, &one);
    JsonWriter writer(JSON_C_TO_STRING_PLAIN);
    writer.Map(DsMap_Get(other), 0);
    EXPECT_EQ(writer.Text(), std::string("{\"2\":1.0,\"z\":1.0}"));
}

// Many numbers beside the strings of their digits, with values of many lengths: each key text's member
// stands where it first came, holding the last value, as in a json-c object filled in the map's order.
TEST_F(JsonWriterText, ManyKeysOfOneTextAgreeWithAJsonCObject) {
    const int32_t map = TakeHandle(CallDs("ds_map_create", {}), REFTYPE_DS_MAP);
    CDS_Map* m = DsMap_Get(map);
    // Each i adds a number key, and unless i is a multiple of 3 also a string key of the same
    // digits. One of the pair holds a short real and the other a string of 0 to 30 letters,
    // swapped between even and odd i, so replacements both grow and shrink. For i = 1 the values
    // are 1.0 and five letters.
    for (int32_t i = 0; i < 40; ++i) {
        RValue number = Real(i), digits = Keep(Str(std::to_string(i).c_str()));
        RValue shortValue = Real(i), longValue = Keep(Str(std::string(size_t(i % 7) * 5, 'v').c_str()));
        m->Add(&number, i % 2 ? &shortValue : &longValue);
        if (i % 3 != 0) m->Add(&digits, i % 2 ? &longValue : &shortValue);
    }
    // json-c serves as the model: adding a key that is already present replaces its value and
    // keeps its place.
    json_object* expected = json_object_new_object();
    // The model is filled in the order in which the map's own table is walked, because the first
    // appearance of a key text decides its place.
    m->table->ForEach([&](CDS_Map::Table::Node& node) {
        const RValue* key = &node.value->key;
        const std::string text = RValue_Kind(key) == VALUE_STRING ? RValue_StringText(key) : std::to_string(int32_t(key->val));
        // Each value is written by the writer and parsed by json-c, so only the placing and the
        // layout of members are under test here. The object takes ownership of the parsed value.
        json_object_object_add(expected, text.c_str(), json_tokener_parse(Written(node.value->value, 0).c_str()));
    });
    for (int32_t flags : kLayouts) {
        JsonWriter writer(flags);
        writer.Map(m, 0);
        EXPECT_EQ(writer.Text(), std::string(json_object_to_json_string_ext(expected, flags))) << flags;
    }
    // Dropping the only reference frees the object together with all the values given to it.
    json_object_put(expected);
}

// The text of a double json-c wrote for the tree.
std::string JsonCReal(double d) {
    json_object* json = json_object_new_double(d);
    // The text belongs to the json-c object, so it is copied before that object is released.
    std::string text = json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN);
    json_object_put(json);
    return text;
}

// Reals written without printf must read exactly as json-c's "%.17g": around the seventeen-digit
// limit, the turn to exponent notation below 10^-4, fractions of growing powers of two, and random bits.
TEST_F(JsonWriterText, RealsReadAsJsonCWritesThem) {
    std::vector<double> reals;
    // These edges are where the written form changes: the digit limit, the last integers held
    // exactly, and the start of the exponent form.
    for (double edge : {1e17, 1e16, 9007199254740992.0, 0.0001, 1.0, 0.5, 1e-300}) {
        double d = edge;
        // Steps four doubles down, so that the next loop covers nine neighbours: four below the
        // edge, the edge itself and four above.
        for (int32_t i = 0; i < 4; ++i) d = std::nextafter(d, 0.0);
        for (int32_t i = 0; i < 9; ++i, d = std::nextafter(d, HUGE_VAL)) reals.push_back(d);
    }
    // Dividing by powers of two is exact, so each step lengthens the decimal fraction in a known
    // way. 4503599627370497 is 2^52 + 1 and uses the full precision of a double.
    for (int32_t k = 1; k <= 60; ++k)
        for (double n : {1.0, 3.0, 7.0, 12345.0, 99999999.0, 4503599627370497.0}) reals.push_back(std::ldexp(n, -k));
    // Quarters from -500 to 500, whose fractions are short and end after two digits at most.
    for (int32_t i = -2000; i <= 2000; ++i) reals.push_back(i * 0.25);
    // The fixed seed gives the same numbers in each run, so a failure can be repeated.
    std::mt19937_64 random(93);
    for (int32_t i = 0; i < 20000; ++i) {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Random bits may form an infinity or a NaN, which this project writes as tokens and
        // json-c does not, so they are left out.
        if (std::isfinite(d)) reals.push_back(d);
        // The first kind of random value is mostly very large or very small. This one shifts by 0
        // to 63 bits and divides by up to 2^39, which gives ordinary magnitudes with fractions
        // that end.
        reals.push_back(double(int64_t(random() >> (i % 64))) / double(uint64_t(1) << (i % 40)));
    }
    int32_t wrong = 0;
    for (double d : reals) {
        const std::string written = Written(Real(d), JSON_C_TO_STRING_PLAIN);
        const std::string expected = JsonCReal(d);
        // The count goes up for each mismatch, but only the first ten are printed, so a broad
        // failure does not flood the log.
        if (written != expected && ++wrong <= 10) ADD_FAILURE() << written << " != " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

// Pins names, argument counts and order of the family together, so inserting, removing or moving a
// registration fails here. A count of -1 stands for a varying number, as with json_encode, which
// these tests call with one and with two arguments.
TEST_F(FileFamily, SeventyBuiltinsInTheirFixedOrder) {
    const struct {
        const char* name;
        int32_t args;
    } golden[] = {
        {"file_bin_open", 2}, {"file_bin_rewrite", 1}, {"file_bin_close", 1}, {"file_bin_position", 1},
        {"file_bin_size", 1}, {"file_bin_seek", 2}, {"file_bin_read_byte", 1}, {"file_bin_write_byte", 2},
        {"file_text_open_from_string", 1}, {"file_text_open_read", 1}, {"file_text_open_write", 1},
        {"file_text_open_append", 1}, {"file_text_close", 1}, {"file_text_read_string", 1},
        {"file_text_read_real", 1}, {"file_text_readln", 1}, {"file_text_eof", 1}, {"file_text_eoln", 1},
        {"file_text_write_string", 2}, {"file_text_write_real", 2}, {"file_text_writeln", 1},
        {"file_exists", 1}, {"file_delete", 1}, {"file_rename", 2}, {"file_copy", 2},
        {"directory_exists", 1}, {"directory_create", 1}, {"directory_destroy", 1},
        {"file_find_first", 2}, {"file_find_next", 0}, {"file_find_close", 0}, {"file_attributes", 2},
        {"filename_name", 1}, {"filename_path", 1}, {"filename_dir", 1}, {"filename_drive", 1},
        {"filename_ext", 1}, {"filename_change_ext", 2}, {"parameter_count", 0}, {"parameter_string", 1},
        {"environment_get_variable", 1}, {"ini_open_from_string", 1}, {"ini_open", 1}, {"ini_close", 0},
        {"ini_read_string", 3}, {"ini_read_real", 3}, {"ini_write_string", 3}, {"ini_write_real", 3},
        {"ini_key_exists", 2}, {"ini_section_exists", 1}, {"ini_key_delete", 2}, {"ini_section_delete", 1},
        {"http_post_string", 2}, {"http_get", 1}, {"http_get_file", 2}, {"http_request", 4},
        {"http_get_request_crossorigin", 0}, {"http_set_request_crossorigin", 1},
        {"http_get_connect_timeout", 0}, {"http_set_connect_timeout", 1}, {"json_encode", -1},
        {"json_decode", 1}, {"json_stringify", -1}, {"json_parse", 1}, {"zip_unzip", 2},
        {"zip_unzip_async", 2}, {"zip_create", -1}, {"zip_add_file", 3}, {"zip_save", 2}, {"load_csv", 1},
    };
    // Keeps the table in step with the literal bound of the loop below.
    static_assert(sizeof golden / sizeof golden[0] == 70);
    // The other entries are reached by counting on from this one, so the family must be registered
    // in one unbroken run that starts with "file_bin_open".
    const BuiltinFunctionEntry* first = FileEntry("file_bin_open");
    ASSERT_NE(first, nullptr);
    for (size_t i = 0; i < 70; ++i) {
        const BuiltinFunctionEntry& e = first[i];
        EXPECT_STREQ(e.m_name, golden[i].name) << i;
        EXPECT_EQ(e.m_argCount, golden[i].args) << golden[i].name;
    }
}

} // namespace

} // namespace function_json_test
