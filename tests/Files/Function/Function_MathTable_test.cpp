// The Math family's registration as a whole: its size, the routines two names share, the counts
// code sees, and a script that calls one builtin of each group by name through the virtual machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_Math.h"
#include "../Code/VMOpsFixture.h"
#include "support/ValueMakers.h"

namespace {

// The entry of that name from first on, null when none.
const BuiltinFunctionEntry* EntryFrom(int32_t first, const char* name) {
    // Passing the table size from before a registration limits the search to the new entries;
    // passing 0 searches the whole table and gives the earliest one.
    for (int32_t i = first; i < g_BuiltinFunctionTable.m_count; ++i) {
        const BuiltinFunctionEntry* e = &g_BuiltinFunctionTable.m_entries[i];
        if (std::strcmp(e->m_name, name) == 0) return e;
    }
    return nullptr;
}

TEST(MathTable, RegistersItsWholeTableWithSharedRoutines) {
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Math_Register();
    // Names that share a routine still count as one entry each, so adding or removing a single
    // name in the family changes this number.
    EXPECT_EQ(g_BuiltinFunctionTable.m_count - first, 178);
    // Each pair is two names for one routine, so a script gets the same behaviour from either.
    const std::pair<const char*, const char*> shared[] = {
        {"array_length", "array_length_1d"},
        {"randomize", "randomise"},
        {"dot_product_normalised", "dot_product_normalized"},
        {"dot_product_3d_normalised", "dot_product_3d_normalized"},
    };
    for (const auto& [a, b] : shared) {
        // Both lookups must succeed before the comparison below dereferences them.
        ASSERT_NE(EntryFrom(first, a), nullptr) << a;
        ASSERT_NE(EntryFrom(first, b), nullptr) << b;
        EXPECT_EQ(EntryFrom(first, a)->m_function, EntryFrom(first, b)->m_function) << a << " and " << b;
    }
    // Every other entry has a routine of its own.
    for (int32_t i = first; i < g_BuiltinFunctionTable.m_count; ++i) {
        // The entry counts itself too, so an unshared routine gives 1 and a pair of names gives 2.
        // Counting starts at first because an earlier registration of the family would add its own
        // copies.
        int32_t sharers = 0;
        for (int32_t k = first; k < g_BuiltinFunctionTable.m_count; ++k)
            if (g_BuiltinFunctionTable.m_entries[k].m_function == g_BuiltinFunctionTable.m_entries[i].m_function)
                ++sharers;
        EXPECT_LE(sharers, 2) << g_BuiltinFunctionTable.m_entries[i].m_name;
        EXPECT_NE(g_BuiltinFunctionTable.m_entries[i].m_function, nullptr);
    }
}

TEST(MathTable, AngleDifferenceReportsOneArgumentAndTakesTwo) {
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Math_Register();
    const BuiltinFunctionEntry* entry = EntryFrom(first, "angle_difference");
    ASSERT_NE(entry, nullptr);
    // The table index comes from subtracting the table's start from the entry pointer. Code that
    // asks sees 1, although the call below passes two arguments.
    EXPECT_EQ(Function_GetArgCount(int32_t(entry - g_BuiltinFunctionTable.m_entries)), 1);
    RValue args[2] = {Real(10), Real(350)};
    RValue result;
    RValue_SetUndefined(&result);
    // Names this entry as the running builtin while its routine is called directly, without the
    // virtual machine.
    CurrentBuiltinScope current(entry);
    entry->m_function(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(result.kind, VALUE_REAL);
    // 10 - 350 is -340, and adding one full turn brings it to 20.
    EXPECT_EQ(result.val, 20.0);
}

// A native function object is found by its routine, searching the table from its end (a family
// registered twice in one program has the routine twice).
int32_t LastWithRoutineOf(int32_t index) {
    // For a valid index the loop meets at least that entry itself, so it finds a result before
    // running out.
    for (int32_t i = g_BuiltinFunctionTable.m_count - 1; i >= 0; --i)
        if (g_BuiltinFunctionTable.m_entries[i].m_function == g_BuiltinFunctionTable.m_entries[index].m_function)
            return i;
    return -1;
}

std::vector<std::string> g_seen;
// Records the kind along with the value, so that a bool 1 and a real 1 give different texts.
// std::to_string writes six decimals, which is why 3 appears as "real 3.000000".
void Seen(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    std::string text = "none";
    if (argc > 0) {
        const RValue& v = args[0];
        switch (RValue_Kind(&v)) {
        case VALUE_REAL: text = "real " + std::to_string(v.val); break;
        case VALUE_BOOL: text = "bool " + std::to_string(int(v.val)); break;
        case VALUE_STRING: text = std::string("string ") + RValue_StringText(&v); break;
        case VALUE_REF:
            text = "ref " + std::to_string(RValue_RefType(&v)) + " " + std::to_string(RValue_RefIndex(&v));
            break;
        default: text = std::string("kind ") + RValue_KindName(&v); break;
        }
    }
    g_seen.push_back(text);
    RValue_SetUndefined(&result);
}

class MathTableScript : public vmops::VMOpsFixture {
protected:
    void SetUp() override {
        VMOpsFixture::SetUp();
        LoadedGame(true);
        // Registers the family only when this name is absent from the whole table, so repeated
        // tests do not keep adding copies.
        if (EntryFrom(0, "weak_ref_any_alive") == nullptr) Function_Math_Register();
        vmprog::Builtin("math_table_seen", Seen, 1);
        g_seen.clear();
    }
    void TearDown() override {
        g_seen.clear();
        VMOpsFixture::TearDown();
    }
    // Pushes the operands (last first), calls the builtin by name and hands its result to Seen.
    std::string CallAndSee(const char* builtin, const std::vector<std::string>& operands) const {
        std::string code;
        // Counting down with k-- > 0 works for an unsigned index: four operands visit 3, 2, 1, 0,
        // and an empty list visits nothing.
        for (size_t k = operands.size(); k-- > 0;) code += Operand(operands[k]);
        // The operand count becomes the argument count of the call, so the list passed in decides
        // how many values the builtin receives.
        code += " call.i " + std::string(builtin) + " " + std::to_string(operands.size()) + "\n";
        return code + " call.i math_table_seen 1\n popz.v\n";
    }
};

TEST_F(MathTableScript, AScriptCallsOneBuiltinOfEachGroupByName) {
    // This is the first abs in the table, while method_get_index reports the last entry with the
    // same routine. The expected text therefore goes through LastWithRoutineOf instead of using
    // this index as it is.
    const int32_t abs = int32_t(EntryFrom(0, "abs") - g_BuiltinFunctionTable.m_entries);
    std::string body = ".code each_group\n";
    body += CallAndSee("is_real", {"v:1.5"});
    // method_get_index(method(undefined, abs))
    body += Operand("v:" + std::to_string(abs)) + Operand("m:undefined") + " call.i method 2\n" +
            " call.i method_get_index 1\n call.i math_table_seen 1\n popz.v\n";
    body += CallAndSee("array_length", {"m:list:1,2,3"});
    body += CallAndSee("abs", {"v:-2"});
    body += CallAndSee("string_length", {"vs:hello"});
    // A 3-4-5 triangle, so the distance is exactly 5.
    body += CallAndSee("point_distance", {"v:0", "v:0", "v:3", "v:4"});
    body += CallAndSee("typeof", {"v:1"});
    body += CallAndSee("array_contains", {"m:list:1,2,3", "v:2"});
    body += CallAndSee("string_concat", {"vs:a", "vs:b"});
    body += " exit.i\n";
    Load(body);
    RValue r = Execute(0);
    RValue_Destroy(&r);
    const std::vector<std::string> expected = {
        "bool 1",
        "ref " + std::to_string(REFTYPE_SCRIPT) + " " + std::to_string(LastWithRoutineOf(abs)),
        "real 3.000000",
        "real 2.000000",
        "real 5.000000",
        "real 5.000000",
        "string number",
        "bool 1",
        "string ab",
    };
    // One comparison of the whole list checks the kinds, the values and the order of the calls.
    // The two entries "real 5.000000" are the length of "hello" and the distance.
    EXPECT_EQ(g_seen, expected);
}

} // namespace
