// The list and map builtins: results of each operation, the nesting marks, the _pre/_post forms,
// map-to-map errors, and keys or values copied into arrays.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Array.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/DsBuiltins.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_ds_list_map_test {

namespace {

using ListBuiltins = DsBuiltinsTest;
using MapBuiltins = DsBuiltinsTest;

// Wraps a pool index as a list reference, and the helper after it as a map reference. Some tests
// pass the bare number instead, as the builtins take both.
RValue L(int32_t index) {
    return Ref(REFTYPE_DS_LIST, index);
}
RValue M(int32_t index) {
    return Ref(REFTYPE_DS_MAP, index);
}
// Creates the structure through its builtin and returns only the index, which the tests pass to L
// or to the Find functions.
int32_t NewList() {
    return TakeHandle(CallDs("ds_list_create", {}), REFTYPE_DS_LIST);
}
int32_t NewMap() {
    return TakeHandle(CallDs("ds_map_create", {}), REFTYPE_DS_MAP);
}

// "undefined", "bool 1", "number 5", "string a", ... with any marks shown as " +list" / " +map"; the
// value is released.
std::string Describe(RValue v) {
    std::string text;
    // The switch works on the kind without its marks, so a marked number is still described as a
    // number.
    switch (RValue_Kind(&v)) {
    case VALUE_UNDEFINED:
        text = "undefined";
        break;
    case VALUE_BOOL:
        text = std::string("bool ") + (v.val != 0 ? "1" : "0");
        break;
    case VALUE_REAL: {
        char buffer[64];
        // %g drops trailing zeros, so 5.0 reads "number 5", and it keeps six significant digits,
        // which is enough for the small values used here.
        snprintf(buffer, sizeof buffer, "number %g", v.val);
        text = buffer;
        break;
    }
    case VALUE_STRING:
        // A string without text gives "string " with nothing after it, so a null pointer does not
        // reach std::string.
        text = std::string("string ") + (RValue_StringText(&v) != nullptr ? RValue_StringText(&v) : "");
        break;
    case VALUE_REF:
        text = "ref " + std::to_string(RValue_RefIndex(&v));
        break;
    default:
        text = RValue_KindName(&v);
    }
    // The marks are bits of the raw kind field, so they are tested there and not through
    // RValue_Kind.
    if ((v.kind & DsMark_List) != 0) text += " +list";
    if ((v.kind & DsMark_Map) != 0) text += " +map";
    // The release comes last, because the text above is read from memory the value may own.
    RValue_Destroy(&v);
    return text;
}

// The elements of an array value, each described; {"<no array>"} otherwise. The value is not released.
std::vector<std::string> Elements(const RValue& v) {
    // The placeholder keeps a value that is no array apart from an empty array, which gives an
    // empty vector.
    if (RValue_Kind(&v) != VALUE_ARRAY || v.pArray == nullptr) return {"<no array>"};
    std::vector<std::string> out;
    for (int32_t i = 0; i < v.pArray->m_length; ++i) {
        RValue copy = v.pArray->m_pItems[i];
        // The plain assignment only copies the fields. This call gives the copy a reference of its
        // own, which Describe then releases; without it, describing an element would drop the
        // reference the array holds.
        RValue_CopyPayload(&copy, &v.pArray->m_pItems[i]);
        out.push_back(Describe(copy));
    }
    return out;
}

// ---- lists ----

TEST_F(ListBuiltins, EditingFindingAndMeasuring) {
    const int32_t list = NewList();
    EXPECT_EQ(TakeReal(CallDs("ds_list_empty", {L(list)})), 1.0);
    // The list goes through these states: 3, "b", 1 after the add; 3, 2, "b", 1 after inserting 2
    // at position 1; 3, 2, "b", 4 after replacing position 3; and 2, "b", 4 after deleting
    // position 0.
    CallDs("ds_list_add", {L(list), Real(3), Str("b"), Real(1)});
    CallDs("ds_list_insert", {L(list), Real(1), Real(2)});
    CallDs("ds_list_replace", {L(list), Real(3), Real(4)});
    CallDs("ds_list_delete", {L(list), Real(0)});
    const std::vector<std::string> expected = {"number 2", "string b", "number 4"};
    EXPECT_EQ(TakeReal(CallDs("ds_list_size", {L(list)})), 3.0);
    EXPECT_EQ(TakeReal(CallDs("ds_list_empty", {L(list)})), 0.0);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(list), Real(i)})), expected[size_t(i)]);
    // Position 3 is one past the end and -1 one before the start. Reading either gives undefined
    // and raises nothing.
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(list), Real(3)})), "undefined");
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(list), Real(-1)})), "undefined");
    EXPECT_EQ(TakeReal(CallDs("ds_list_find_index", {L(list), Str("b")})), 1.0);
    // A value that is not found gives -1, which cannot be mistaken for a position.
    EXPECT_EQ(TakeReal(CallDs("ds_list_find_index", {L(list), Real(9)})), -1.0);

    const int32_t copy = NewList();
    CallDs("ds_list_copy", {L(copy), L(list)});
    // Removes the string from the copy, so the sorts below compare only the numbers 2 and 4.
    CallDs("ds_list_delete", {L(copy), Real(1)});
    // False sorts descending, so 4 comes first. The ascending sort below turns the order round and
    // brings 2 to the front.
    CallDs("ds_list_sort", {L(copy), Bool(false)});
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(copy), Real(0)})), "number 4");
    CallDs("ds_list_sort", {L(copy), Bool(true)});
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(copy), Real(0)})), "number 2");
    CallDs("ds_list_clear", {L(list)});
    EXPECT_EQ(TakeReal(CallDs("ds_list_size", {L(list)})), 0.0);
    // The copy had one of its three elements deleted and still holds two after the source is
    // cleared, so neither list follows the other.
    EXPECT_EQ(TakeReal(CallDs("ds_list_size", {L(copy)})), 2.0);
}

TEST_F(ListBuiltins, MarkingGivesThePlainElementAndMarksTheStoredOne) {
    const int32_t list = NewList();
    CallDs("ds_list_add", {L(list), Real(5)});
    // The call returns the element without the mark it has just set, and the find below hides the
    // mark as well.
    EXPECT_EQ(Describe(CallDs("ds_list_mark_as_map", {L(list), Real(0)})), "number 5");
    EXPECT_EQ(Describe(CallDs("ds_list_is_map", {L(list), Real(0)})), "bool 1");
    EXPECT_EQ(Describe(CallDs("ds_list_is_list", {L(list), Real(0)})), "bool 0");
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(list), Real(0)})), "number 5");
    // The mark can only be seen on the stored element itself, so this check goes past the builtins
    // and reads the kind of the list's own item.
    EXPECT_NE(DsList_Find(list)->GetItem(0)->kind & DsMark_Map, 0);

    // Beyond the end: -1, nothing marked, and the mark queries give undefined.
    EXPECT_EQ(Describe(CallDs("ds_list_mark_as_list", {L(list), Real(1)})), "number -1");
    EXPECT_EQ(Describe(CallDs("ds_list_mark_as_map", {L(list), Real(-1)})), "number -1");
    EXPECT_EQ(TakeReal(CallDs("ds_list_size", {L(list)})), 1.0);
    // Undefined, and not false, sets a missing element apart from one that is there but carries no
    // mark.
    EXPECT_EQ(Describe(CallDs("ds_list_is_list", {L(list), Real(1)})), "undefined");
    EXPECT_EQ(Describe(CallDs("ds_list_is_map", {L(list), Real(7)})), "undefined");
}

TEST_F(ListBuiltins, AMarkedElementOwnsTheStructureItNames) {
    const int32_t list = NewList();
    const int32_t inner = NewMap();
    // The map's index goes in as an ordinary number, which by itself ties nothing to the map. It
    // is the mark set next that makes the list its owner.
    CallDs("ds_list_add", {L(list), Real(inner)});
    CallDs("ds_list_mark_as_map", {L(list), Real(0)});
    CallDs("ds_list_destroy", {L(list)});
    // Destroying the list took the marked map with it, so the lookup by index finds nothing.
    EXPECT_EQ(DsMap_Get(inner), nullptr);
}

TEST_F(ListBuiltins, SetWithANegativePositionPrintsAndTheAccessorFormsRaise) {
    const int32_t list = NewList();
    CallDs("ds_list_add", {L(list), Real(1)});
    {
        RecordingSlot console(g_MainConsole);
        // The plain form reports on the console and lets the script go on, so no script error may
        // be captured here.
        EXPECT_EQ(CaptureScriptError([&] { CallDs("ds_list_set", {L(list), Real(-1), Real(9)}); }), std::nullopt);
        // The console line names the list by its index, while the error raised by the accessor
        // forms below does not.
        EXPECT_EQ(console.Text(), "LIST " + std::to_string(list) + " index is negative (-1)\n");
    }
    for (const char* name : {"ds_list_set_pre", "ds_list_set_post"})
        EXPECT_EQ(CaptureScriptError([&] { CallDs(name, {L(list), Real(-1), Real(9)}); }),
                  "DS_LIST index is negative (-1)\n")
            << name;
    // Three writes to position -1 were refused by now, and the list still holds its single 1.
    EXPECT_EQ(TakeReal(CallDs("ds_list_size", {L(list)})), 1.0);
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(list), Real(0)})), "number 1");
}

TEST_F(ListBuiltins, SetFormsGiveTheWrittenOrThePreviousValue) {
    const int32_t list = NewList();
    // The written slots start as 0, 0, 7, so the previous value returned for position 2 can be
    // told from the zeros beside it.
    CallDs("ds_list_add", {L(list), Real(0), Real(0), Real(7)});
    // The post form returns the 7 it replaced, and the find after it already sees the 8.
    EXPECT_EQ(Describe(CallDs("ds_list_set_post", {L(list), Real(2), Real(8)})), "number 7");
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(list), Real(2)})), "number 8");
    EXPECT_EQ(Describe(CallDs("ds_list_set_pre", {L(list), Real(1), Str("x")})), "string x");
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(list), Real(1)})), "string x");
    // Beyond the end the list grows with zeros; the previous value of a new slot is 0.
    EXPECT_EQ(Describe(CallDs("ds_list_set_post", {L(list), Real(5), Real(3)})), "number 0");
    // Position 6 equals the size at this point, since the write to position 5 grew the list from 3
    // to 6. Writing there adds exactly one element, for a size of 7.
    CallDs("ds_list_set", {L(list), Real(6), Real(4)});
    EXPECT_EQ(TakeReal(CallDs("ds_list_size", {L(list)})), 7.0);
    // Position 4 was skipped over by the write to position 5 and was filled with 0, not with
    // undefined.
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(list), Real(4)})), "number 0");
    // The previous value keeps its marks.
    CallDs("ds_list_mark_as_list", {L(list), Real(0)});
    // Unlike ds_list_find_value, which hides the mark, this form hands back the old element with
    // its mark still on.
    EXPECT_EQ(Describe(CallDs("ds_list_set_post", {L(list), Real(0), Real(1)})), "number 0 +list");
}

TEST_F(ListBuiltins, AHugePositionGetsTheListsErrorAndChangesNothing) {
    const int32_t list = NewList();
    CallDs("ds_list_add", {L(list), Real(1)});
    // 2147483647 is the largest 32-bit signed position. The list would need one element more than
    // that, a size that no longer fits the type, so an error must come before anything grows.
    EXPECT_NE(CaptureScriptError([&] { CallDs("ds_list_set", {L(list), Real(2147483647), Real(2)}); }),
              std::nullopt);
    EXPECT_EQ(TakeReal(CallDs("ds_list_size", {L(list)})), 1.0);
}

TEST_F(ListBuiltins, WriteAndReadRoundTrip) {
    const int32_t list = NewList();
    CallDs("ds_list_add", {L(list), Real(1.5), Str("two")});
    // One fractional number and one string, so the text has to carry both kinds.
    const std::string text = TakeText(CallDs("ds_list_write", {L(list)}));
    const int32_t copy = NewList();
    CallDs("ds_list_read", {L(copy), Str(text.c_str())});
    EXPECT_EQ(TakeReal(CallDs("ds_list_size", {L(copy)})), 2.0);
    EXPECT_EQ(Describe(CallDs("ds_list_find_value", {L(copy), Real(1)})), "string two");
}

// ---- maps ----

TEST_F(MapBuiltins, AddKeepsTheFirstValueAndReplaceTellsWhetherItReplaced) {
    const int32_t map = NewMap();
    EXPECT_EQ(TakeReal(CallDs("ds_map_add", {M(map), Str("k"), Real(1)})), 1.0);
    // The second add for a key returns 0 and leaves the first value in place, so the find below
    // still gives 1.
    EXPECT_EQ(TakeReal(CallDs("ds_map_add", {M(map), Str("k"), Real(2)})), 0.0);
    EXPECT_EQ(Describe(CallDs("ds_map_find_value", {M(map), Str("k")})), "number 1");
    // For a new key, replace stores the value and still returns 0. The result tells whether
    // something was replaced, not whether the call succeeded.
    EXPECT_EQ(TakeReal(CallDs("ds_map_replace", {M(map), Str("new"), Real(3)})), 0.0);
    EXPECT_EQ(TakeReal(CallDs("ds_map_replace", {M(map), Str("new"), Real(4)})), 1.0);
    EXPECT_EQ(Describe(CallDs("ds_map_find_value", {M(map), Str("new")})), "number 4");
    // Two keys after four calls, since the repeated "k" and "new" did not make second entries.
    EXPECT_EQ(TakeReal(CallDs("ds_map_size", {M(map)})), 2.0);
    EXPECT_EQ(TakeReal(CallDs("ds_map_exists", {M(map), Str("new")})), 1.0);
    CallDs("ds_map_delete", {M(map), Str("new")});
    EXPECT_EQ(TakeReal(CallDs("ds_map_exists", {M(map), Str("new")})), 0.0);
    EXPECT_EQ(Describe(CallDs("ds_map_find_value", {M(map), Str("new")})), "undefined");
}

TEST_F(MapBuiltins, SetFormsGiveTheWrittenOrThePreviousValue) {
    const int32_t map = NewMap();
    CallDs("ds_map_set", {M(map), Str("a"), Real(1)});
    EXPECT_EQ(Describe(CallDs("ds_map_set_post", {M(map), Str("a"), Real(2)})), "number 1");
    // For a key that was absent there is no previous value, and the post form gives the written 3.
    // The list's post form gives 0 for a new slot, so the two must not be assumed alike.
    EXPECT_EQ(Describe(CallDs("ds_map_set_post", {M(map), Str("b"), Real(3)})), "number 3");
    EXPECT_EQ(Describe(CallDs("ds_map_set_pre", {M(map), Str("a"), Str("z")})), "string z");
    // Reads the map again, as the results above only show what the calls returned and not what was
    // stored.
    EXPECT_EQ(Describe(CallDs("ds_map_find_value", {M(map), Str("a")})), "string z");
    EXPECT_EQ(Describe(CallDs("ds_map_find_value", {M(map), Str("b")})), "number 3");
}

TEST_F(MapBuiltins, MarkQueriesAreUndefinedForAnAbsentKey) {
    const int32_t map = NewMap();
    const int32_t list = NewList();
    // Stored through the nesting builtin, so the entry gets the list mark. The entry "n" below is
    // a plain number and answers false.
    CallDs("ds_map_add_list", {M(map), Str("l"), L(list)});
    CallDs("ds_map_add", {M(map), Str("n"), Real(1)});
    const struct {
        const char* builtin;
        const char* key;
        const char* expected;
    } cases[] = {
        {"ds_map_is_map", "absent", "undefined"}, {"ds_map_is_list", "absent", "undefined"},
        {"ds_map_is_list", "l", "bool 1"},        {"ds_map_is_map", "l", "bool 0"},
        {"ds_map_is_list", "n", "bool 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(CallDs(c.builtin, {M(map), Str(c.key)})), c.expected) << c.builtin << " " << c.key;
    // The index comes back as a reference without " +list", so a script gets an ordinary handle it
    // can pass on.
    EXPECT_EQ(Describe(CallDs("ds_map_find_value", {M(map), Str("l")})), "ref " + std::to_string(list))
        << "found without its mark";
}

TEST_F(MapBuiltins, NestedStructuresMustBeLiveAndNotTheMapItself) {
    const int32_t map = NewMap();
    const int32_t list = NewList();
    const int32_t other = NewMap();
    // Leaves list as an index that was valid once, which is what the cases for a dead list need.
    CallDs("ds_list_destroy", {L(list)});
    // The used counts are read after the setup is complete: listsUsed is part of an expected
    // message, and mapsUsed serves as the first index past the maps in use.
    int32_t listsUsed = 0;
    DsList_GetPool(&listsUsed);
    int32_t mapsUsed = 0;
    DsMap_GetPool(&mapsUsed);

    // The nested value is given as a bare number or as a reference, and the two are checked
    // differently. A dead list given as a number gets the short "Invalid list index" text; given
    // as a reference, it gets the argument error with the requested index and the maximum. The map
    // itself is refused in both forms.
    const struct {
        const char* builtin;
        RValue nested;
        std::string error;
    } cases[] = {
        {"ds_map_replace_map", Real(map), "Unable to use same map for replace"},
        {"ds_map_replace_map", M(map), "Unable to use same map for replace"},
        {"ds_map_replace_list", Real(list), "Invalid list index for value"},
        {"ds_map_replace_list", Real(-1), "Invalid list index for value"},
        {"ds_map_replace_map", Real(mapsUsed), "Invalid map index for value"},
        {"ds_map_add_list", L(list), "ds_map_add_list argument 3 invalid reference to (ds_list) - requested " +
                                         std::to_string(list) + " max is " + std::to_string(listsUsed)},
        {"ds_map_add_map", L(other), "ds_map_add_map argument 3 incorrect type (ds_list) expecting a ds_map"},
    };
    for (const auto& c : cases) {
        // The result starts at 99, so the "number 0" checked below must have been written by the
        // builtin before it raised.
        RValue result = Real(99);
        EXPECT_EQ(CaptureScriptError([&] { CallDsInto(&result, c.builtin, {M(map), Str("k"), c.nested}); }), c.error)
            << c.builtin;
        EXPECT_EQ(Describe(result), "number 0") << c.builtin;
    }
    // One check after the loop covers every case, since all of them used the same key of the same
    // map.
    EXPECT_EQ(TakeReal(CallDs("ds_map_size", {M(map)})), 0.0) << "nothing stored";
}

TEST_F(MapBuiltins, NestedStructuresAreStoredMarkedAndOwned) {
    const int32_t map = NewMap();
    const int32_t inner = NewMap();
    const int32_t list = NewList();
    const int32_t replacement = NewList();
    // The map goes in as a reference and the list below as a bare number. Both forms are accepted
    // and stored.
    EXPECT_EQ(TakeReal(CallDs("ds_map_add_map", {M(map), Str("m"), M(inner)})), 1.0);
    EXPECT_EQ(TakeReal(CallDs("ds_map_add_list", {M(map), Str("l"), Real(list)})), 1.0);
    // The key "l" is taken, so the add returns 0 and the replace after it returns 1, putting
    // replacement in the entry.
    EXPECT_EQ(TakeReal(CallDs("ds_map_add_list", {M(map), Str("l"), L(list)})), 0.0);
    EXPECT_EQ(TakeReal(CallDs("ds_map_replace_list", {M(map), Str("l"), L(replacement)})), 1.0);
    // "m2" is a new key, so the result is 0 although the map is stored. From here on, inner is
    // named by two entries, "m" and "m2".
    EXPECT_EQ(TakeReal(CallDs("ds_map_replace_map", {M(map), Str("m2"), Real(inner)})), 0.0);
    EXPECT_EQ(Describe(CallDs("ds_map_is_list", {M(map), Str("l")})), "bool 1");
    EXPECT_EQ(Describe(CallDs("ds_map_is_map", {M(map), Str("m2")})), "bool 1");

    RValue values = CallDs("ds_map_values_to_array", {M(map)});
    int32_t marked = 0;
    // Counts every element described with a mark of either sort. The entries "m", "l" and "m2"
    // make three.
    for (const std::string& e : Elements(values)) marked += e.find(" +") != std::string::npos ? 1 : 0;
    EXPECT_EQ(marked, 3) << "the values keep their marks";
    RValue_Destroy(&values);

    CallDs("ds_map_destroy", {M(map)});
    // The list checked is replacement, as it is the one the entry "l" held when the map was
    // destroyed.
    EXPECT_EQ(DsList_Find(replacement), nullptr);
    EXPECT_EQ(DsMap_Get(inner), nullptr);
}

// The keys in the map's iteration order, as the find builtins walk them.
std::vector<std::string> IterationOrder(int32_t map) {
    std::vector<std::string> keys;
    RValue key = CallDs("ds_map_find_first", {M(map)});
    // Undefined ends the walk, both for an empty map and after the last key. The map must not
    // change in between, as each step looks up the key before it.
    while (RValue_Kind(&key) != VALUE_UNDEFINED) {
        // Describe releases what it is given, so it gets a copy and key stays usable for the next
        // lookup.
        RValue copy = key;
        RValue_CopyPayload(&copy, &key);
        keys.push_back(Describe(copy));
        RValue argument = key; // the call releases a string argument: it gets a reference of its own
        RValue_CopyPayload(&argument, &key);
        RValue next = CallDs("ds_map_find_next", {M(map), argument});
        // The old key is only released once the call that needed it has returned. Then next takes
        // its place, and with it the duty to release it.
        RValue_Destroy(&key);
        key = next;
    }
    return keys;
}

TEST_F(MapBuiltins, FindWalksTheKeysBothWays) {
    const int32_t map = NewMap();
    EXPECT_EQ(Describe(CallDs("ds_map_find_first", {M(map)})), "undefined");
    EXPECT_EQ(Describe(CallDs("ds_map_find_last", {M(map)})), "undefined");
    for (const char* k : {"a", "b", "c"}) CallDs("ds_map_add", {M(map), Str(k), Real(0)});
    // The order is asked of the map and not assumed to be that of insertion, so the checks below
    // hold for whatever order it uses.
    const std::vector<std::string> order = IterationOrder(map);
    // Asserted and not just expected, because the lines below index up to order[2].
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(Describe(CallDs("ds_map_find_last", {M(map)})), order[2]);
    // substr(7) cuts the seven characters of "string " off the description, so "string a" becomes
    // the key "a" again.
    EXPECT_EQ(Describe(CallDs("ds_map_find_previous", {M(map), Str(order[2].substr(7).c_str())})), order[1]);
    EXPECT_EQ(Describe(CallDs("ds_map_find_previous", {M(map), Str(order[0].substr(7).c_str())})), "undefined");
    // A key that is not in the map has no neighbour, so it gives undefined like the end of the
    // walk.
    EXPECT_EQ(Describe(CallDs("ds_map_find_next", {M(map), Str("absent")})), "undefined");
}

TEST_F(MapBuiltins, KeysAreAppendedToAGivenArrayOrANewOne) {
    const int32_t map = NewMap();
    CallDs("ds_map_add", {M(map), Str("a"), Real(10)});
    CallDs("ds_map_add", {M(map), Str("b"), Real(20)});
    // The three numbers are what the given array holds beforehand. The keys must follow them in
    // iteration order, with the numbers left in place.
    std::vector<std::string> expected = {"number 1", "number 2", "number 3"};
    for (const std::string& k : IterationOrder(map)) expected.push_back(k);

    TestArray given;
    RValue array = given.Value();
    // Fills positions 0 to 2 with 1, 2 and 3, so an append that started at the wrong position
    // would show.
    for (int32_t i = 0; i < 3; ++i) {
        RValue n = Real(i + 1);
        Array_SetElement(&array, &n, nullptr, i);
    }
    std::vector<RValue> args = {M(map), array};
    RValue result;
    // The result needs a defined value first, since CallDsInto hands the builtin this variable to
    // write into.
    RValue_SetUndefined(&result);
    CallDsInto(&result, "ds_map_keys_to_array", args);
    EXPECT_EQ(Elements(result), expected);
    RValue_Destroy(&result);

    RValue fresh = CallDs("ds_map_keys_to_array", {M(map)});
    // Skipping the first three expected entries leaves just the keys, which is all a newly made
    // array may contain.
    EXPECT_EQ(Elements(fresh), std::vector<std::string>(expected.begin() + 3, expected.end()));
    RValue_Destroy(&fresh);
    RValue values = CallDs("ds_map_values_to_array", {M(map)});
    // Only the number of values is compared here, so the check does not depend on their order.
    EXPECT_EQ(Elements(values).size(), 2u);
    RValue_Destroy(&values);
}

TEST_F(MapBuiltins, AnEmptyMapLeavesAGivenArrayAsItWas) {
    const int32_t map = NewMap();
    TestArray given;
    RValue array = given.Value();
    RValue one = Real(1);
    Array_SetElement(&array, &one, nullptr, 0);
    RValue result = CallDs("ds_map_keys_to_array", {M(map), array});
    // With no keys to append, the array comes back with its one element, neither emptied nor
    // replaced.
    EXPECT_EQ(Elements(result), std::vector<std::string>{"number 1"});
    RValue_Destroy(&result);
    RValue empty = CallDs("ds_map_values_to_array", {M(map)});
    // An empty map gives an empty array and not undefined; for a value that is no array, Elements
    // would return its placeholder and the comparison would fail.
    EXPECT_EQ(Elements(empty), std::vector<std::string>{});
    RValue_Destroy(&empty);
}

TEST_F(MapBuiltins, ASecondArgumentThatIsNoArrayIsRefused) {
    const int32_t map = NewMap();
    CallDs("ds_map_add", {M(map), Str("a"), Real(1)});
    // An undefined that is passed explicitly is refused like any other wrong type. Only leaving
    // the argument out asks for a new array.
    const struct {
        RValue value;
        const char* error;
    } cases[] = {
        {Real(3), "expected array got number\n"},
        {Undefined(), "expected array got undefined\n"},
    };
    for (const auto& c : cases) {
        // Starts as 5, so the undefined checked below shows that the builtin overwrote the result
        // although it raised an error.
        RValue result = Real(5);
        EXPECT_EQ(CaptureScriptError([&] { CallDsInto(&result, "ds_map_keys_to_array", {M(map), c.value}); }),
                  c.error);
        EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    }
}

TEST_F(MapBuiltins, ValuesCopiedIntoTheArrayTheMapItselfHolds) {
    const int32_t map = NewMap();
    RValue array = CallDs("ds_map_keys_to_array", {M(map)}); // a new empty array, ours
    // The map now holds the same array that later serves as the target of the copy.
    CallDs("ds_map_add", {M(map), Str("self"), array});
    CallDs("ds_map_add", {M(map), Str("n"), Real(2)});
    // The array is both the target and one of the values appended to it, so the copy has to cope
    // with its target being reachable from the map it reads.
    RValue result = CallDs("ds_map_values_to_array", {M(map), array});
    // Two values were appended to an array that was empty: the array itself and the number 2.
    EXPECT_EQ(Elements(result).size(), 2u);
    RValue_Destroy(&result);
    // The entry in the map must still be an array after the copy that wrote into it.
    RValue stored = CallDs("ds_map_find_value", {M(map), Str("self")});
    EXPECT_EQ(RValue_Kind(&stored), VALUE_ARRAY);
    RValue_Destroy(&stored);
    RValue_Destroy(&array);
}

TEST_F(MapBuiltins, ReadReadsButIgnoresItsThirdArgument) {
    const int32_t map = NewMap();
    CallDs("ds_map_add", {M(map), Str("a"), Real(1)});
    const std::string text = TakeText(CallDs("ds_map_write", {M(map)}));
    const int32_t copy = NewMap();
    // The 7 has no influence on what is read: the entry comes back as it was written.
    CallDs("ds_map_read", {M(copy), Str(text.c_str()), Real(7)});
    EXPECT_EQ(Describe(CallDs("ds_map_find_value", {M(copy), Str("a")})), "number 1");
    // The third argument is still checked for its type, so a string in that place raises an error
    // although the value is not used.
    const std::optional<std::string> error =
        CaptureScriptError([&] { CallDs("ds_map_read", {M(copy), Str(text.c_str()), Str("x")}); });
    ASSERT_TRUE(error.has_value());
    // rfind with position 0 only matches at the start of the text, so this is a prefix test that
    // leaves the rest of the message open.
    EXPECT_EQ(error->rfind("ds_map_read argument 3 incorrect type (string)", 0), 0u) << *error;
}

TEST_F(MapBuiltins, CopyClearAndEmpty) {
    const int32_t map = NewMap();
    const int32_t copy = NewMap();
    // The key is a number here, so the copy is tried with something other than a string key.
    CallDs("ds_map_add", {M(map), Real(1), Str("one")});
    CallDs("ds_map_copy", {M(copy), M(map)});
    EXPECT_EQ(Describe(CallDs("ds_map_find_value", {M(copy), Real(1)})), "string one");
    CallDs("ds_map_clear", {M(map)});
    EXPECT_EQ(TakeReal(CallDs("ds_map_empty", {M(map)})), 1.0);
    // The copy was made before the clear and keeps its entry, so clearing one map does not reach
    // the other.
    EXPECT_EQ(TakeReal(CallDs("ds_map_empty", {M(copy)})), 0.0);
}

} // namespace

} // namespace function_ds_list_map_test
