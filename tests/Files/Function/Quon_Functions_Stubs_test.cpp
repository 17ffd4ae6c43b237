// The other targets' builtins that this runner answers with a fixed value, and the registration
// details around them: their tables, where the runs land in the Quon family, what a call does (nothing
// but the answer), the builtins that share one routine under several names, and the placeholders of
// subsystems that have not arrived.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Function/Quon_Functions_Stubs.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace quon_functions_stubs_test {

// The whole builtin table as the runner registers it, from empty.
void RegisterAll() {
    // The tests compare complete name lists and entry counts, so nothing from an earlier
    // registration may remain when the families register again.
    Function_FreeAll();
    InitMVLFunctions();
}

// Every registered entry of that name, in table order.
std::vector<const BuiltinFunctionEntry*> EntriesNamed(const char* name) {
    // The pointers refer to slots inside the table's own array, so they hold only until the table
    // is next freed or rebuilt. Use them within the test that fetched them.
    std::vector<const BuiltinFunctionEntry*> found;
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        if (std::strcmp(g_BuiltinFunctionTable.m_entries[i].m_name, name) == 0)
            found.push_back(&g_BuiltinFunctionTable.m_entries[i]);
    return found;
}

// Gives the first entry of that name. A missing name records a test failure and yields null, so
// callers assert on the pointer before reading through it.
const BuiltinFunctionEntry* Entry(const char* name) {
    const std::vector<const BuiltinFunctionEntry*> found = EntriesNamed(name);
    // A non-fatal check, because gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_FALSE(found.empty()) << name << " is not registered";
    return found.empty() ? nullptr : found.front();
}

// The names registered with that routine, in table order.
std::vector<std::string> NamesBoundTo(BuiltinFunction function) {
    // Matching is by routine address, not by name. A name registered twice with the routine is
    // listed twice, which is what lets the result equal a stub table that repeats a name.
    std::vector<std::string> names;
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        if (g_BuiltinFunctionTable.m_entries[i].m_function == function)
            names.push_back(g_BuiltinFunctionTable.m_entries[i].m_name);
    return names;
}

// Keeps the row order and any repeats, so the list can be compared directly with what NamesBoundTo
// returns.
std::vector<std::string> Names(std::span<const BuiltinRow> rows) {
    std::vector<std::string> names;
    for (const BuiltinRow& row : rows) names.push_back(row.name);
    return names;
}

// Twenty arguments of every kind a script can pass.
std::vector<RValue> TwentyArguments() {
    std::vector<RValue> args;
    // Five rounds of four kinds make the twenty. The numbers run -2.5, -1.5, -0.5, 0.5, 1.5, so
    // negative and fractional values are both covered.
    for (int32_t i = 0; i < 5; ++i) {
        args.push_back(Real(i - 2.5));
        args.push_back(Str("text"));
        args.push_back(Undefined());
        args.push_back(Ref(REFTYPE_DS_MAP, 99));
    }
    return args;
}

// What one call of an entry did: its answer as text ("n:<number>", "s:<text>" or the kind), whether it
// raised an error, printed anything or started an asynchronous request.
struct CallEffects {
    // The prefix keeps kinds apart: the number 0 reads "n:0", the text "0" reads "s:0" and an
    // empty string reads "s:".
    std::string answer;
    bool raised = false;
    std::string printed;
    bool requested = false;
};

// Runs the entry's routine directly and gathers its side effects by comparing state before and
// after. The entry's declared argument count is not passed on, so a test can give any number of
// arguments. The entry must not be null.
CallEffects CallEntry(const BuiltinFunctionEntry* entry, std::vector<RValue> args) {
    CallEffects effects;
    // Both request markers are read before the call. Afterwards a moved id counter or a different
    // list head counts as a started request.
    const int32_t nextRequest = g_AsyncRequestId;
    const HTTP_REQ_CONTEXT* requests = HttpRequestList;
    // Both captures have to be in place before the call, since output can go to the consoles or to
    // stdout. Their texts are joined below, so an empty string means neither received anything.
    RecordingConsoles consoles;
    CaptureStdout stdoutText;
    RValue result;
    {
        // The inner block limits error suppression and the current builtin's name to the call
        // itself. Converting the answer to text happens after both have ended.
        ScopedSuppressErrors errors;
        CurrentBuiltinScope named(entry);
        result = CallBuiltin(entry->m_function, std::move(args));
        // Has to be read here, while the suppressing object still exists.
        effects.raised = errors.Raised();
    }
    if (RValue_Kind(&result) == VALUE_REAL) {
        // The cast drops the decimals that std::to_string would print for a double, so -1.0
        // becomes "n:-1".
        effects.answer = "n:" + std::to_string(int(result.val));
        RValue_Destroy(&result);
    } else if (RValue_Kind(&result) == VALUE_STRING) {
        effects.answer = "s:" + TakeText(result);
    } else {
        effects.answer = TakeText(result);
    }
    effects.printed = consoles.Text() + stdoutText.Finish();
    effects.requested = g_AsyncRequestId != nextRequest || HttpRequestList != requests;
    return effects;
}

// Rebuilds the full table before each test, so no test depends on entries or pointers left by
// another.
class QuonStubsTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterAll(); }
};

TEST_F(QuonStubsTest, TheTablesHoldEachNameOnceButTheOneListedTwice) {
    // The three sizes add up to 53 + 1 + 402 = 456 rows. One name takes two of them, which leaves
    // the 455 distinct names expected below.
    EXPECT_EQ(std::size(kStubsAnsweringZero), 53u);
    EXPECT_EQ(std::size(kStubsAnsweringEmptyString), 1u);
    EXPECT_EQ(std::size(kStubsAnsweringMinusOne), 402u);
    // One tally spans all three tables, so a name placed in two different tables shows up as a
    // repeat just like one listed twice in the same table.
    std::map<std::string, int> seen;
    for (std::span<const BuiltinRow> table : {std::span<const BuiltinRow>(kStubsAnsweringZero),
                                              std::span<const BuiltinRow>(kStubsAnsweringEmptyString),
                                              std::span<const BuiltinRow>(kStubsAnsweringMinusOne)}) {
        for (const BuiltinRow& row : table) {
            ++seen[row.name];
            // Both bounds are inclusive, and -1 is an accepted count, as kes_file_sync has.
            EXPECT_GE(row.argCount, -1) << row.name;
            EXPECT_LE(row.argCount, 8) << row.name;
        }
    }
    EXPECT_EQ(seen.size(), 455u);
    for (const auto& [name, count] : seen)
        EXPECT_EQ(count, name == "psn_account_id_for_pad" ? 2 : 1) << name;
}

// The registration hands the tables out run by run: each stub's names appear in the table in the
// tables' order, and no stub name is bound to anything else (the platform's own Windows stubs, which
// print a line, are other names).
TEST_F(QuonStubsTest, EachStubsNamesAreRegisteredInTheirTablesOrderAndOnlyAsStubs) {
    // The Resource family's room background colour (both spellings), registered earlier, shares the zero
    // stub.
    std::vector<std::string> zero = {"room_set_background_color", "room_set_background_colour"};
    const std::vector<std::string> stubs = Names(kStubsAnsweringZero);
    // The two room names come first because they register earlier. With the 53 rows of the table,
    // the expected list has 55 names.
    zero.insert(zero.end(), stubs.begin(), stubs.end());
    // Comparing whole lists catches a missing, extra, repeated or reordered name. A new builtin
    // bound to one of these routines therefore has to be added to its table or to the expected
    // list.
    EXPECT_EQ(NamesBoundTo(F_StubZero), zero);
    EXPECT_EQ(NamesBoundTo(F_StubEmptyString), Names(kStubsAnsweringEmptyString));
    EXPECT_EQ(NamesBoundTo(F_StubMinusOne), Names(kStubsAnsweringMinusOne));
    for (std::span<const BuiltinRow> table : {std::span<const BuiltinRow>(kStubsAnsweringZero),
                                              std::span<const BuiltinRow>(kStubsAnsweringEmptyString),
                                              std::span<const BuiltinRow>(kStubsAnsweringMinusOne)}) {
        for (const BuiltinRow& row : table) {
            // Goes through all entries of the name, not just the first, so a second registration
            // under a stub's name with some other routine fails here.
            for (const BuiltinFunctionEntry* entry : EntriesNamed(row.name)) {
                // Any of the three stubs passes at this point. That a name has the stub of its own
                // table follows from the list comparisons above.
                EXPECT_TRUE(entry->m_function == F_StubZero || entry->m_function == F_StubEmptyString ||
                            entry->m_function == F_StubMinusOne)
                    << row.name;
                // For the repeated name, both rows are checked against both entries, so the two
                // rows have to declare the same count.
                EXPECT_EQ(entry->m_argCount, row.argCount) << row.name;
            }
        }
    }
}

TEST_F(QuonStubsTest, EveryStubOnlyAnswersWhateverItIsGiven) {
    const struct {
        std::span<const BuiltinRow> rows;
        const char* answer;
    } tables[] = {{kStubsAnsweringZero, "n:0"}, {kStubsAnsweringEmptyString, "s:"}, {kStubsAnsweringMinusOne, "n:-1"}};
    for (const auto& table : tables) {
        for (const BuiltinRow& row : table.rows) {
            for (const BuiltinFunctionEntry* entry : EntriesNamed(row.name)) {
                // With the counts held between -1 and 8, no arguments and twenty lie at or beyond
                // both ends of what a stub declares. The answer has to be the same either way.
                for (bool many : {false, true}) {
                    // The arguments are built anew for each call because CallEntry takes them
                    // over.
                    const CallEffects effects = CallEntry(entry, many ? TwentyArguments() : std::vector<RValue>{});
                    EXPECT_EQ(effects.answer, table.answer) << row.name << (many ? " with 20 arguments" : "");
                    EXPECT_FALSE(effects.raised) << row.name;
                    EXPECT_EQ(effects.printed, "") << row.name;
                    EXPECT_FALSE(effects.requested) << row.name;
                }
            }
        }
    }
}

TEST_F(QuonStubsTest, NamedAnswersAndCounts) {
    // A sample of names with their answers written out, so moving a row to a table with a
    // different answer fails here even though the table-driven tests would still agree with
    // themselves.
    const struct {
        const char* name;
        const char* answer;
        int32_t argCount;
    } cases[] = {
        {"xboxone_get_user_count", "n:-1", 0},
        {"achievement_login_status", "n:0", 0},
        {"extension_stubfunc_string", "s:", 0},
        {"extension_stubfunc_real", "n:0", 0},
        {"switch_accounts_select_account", "n:-1", -1},
        {"ps5_gamepad_set_trigger_effect_weapon", "n:-1", 5},
        {"kes_file_sync", "n:0", -1},
        {"switch_mask_profanity", "n:-1", 1},
    };
    for (const auto& c : cases) {
        const BuiltinFunctionEntry* entry = Entry(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_argCount, c.argCount) << c.name;
        // The same two arguments go to all the cases, whether they declare 0, 1, 5 or -1, so the
        // answer is shown not to depend on the declared count.
        std::vector<RValue> args;
        args.push_back(Str("any"));
        args.push_back(Real(7));
        EXPECT_EQ(CallEntry(entry, std::move(args)).answer, c.answer) << c.name;
    }
}

TEST_F(QuonStubsTest, TheNameListedTwiceHasTwoEntriesThatAnswerAlike) {
    const std::vector<const BuiltinFunctionEntry*> entries = EntriesNamed("psn_account_id_for_pad");
    // Fatal on purpose: the lines below index entries 0 and 1.
    ASSERT_EQ(entries.size(), 2u);
    // Different addresses mean two separate slots in the table, not one slot found twice.
    EXPECT_NE(entries[0], entries[1]);
    for (const BuiltinFunctionEntry* entry : entries) {
        EXPECT_EQ(entry->m_argCount, 1);
        std::vector<RValue> args;
        args.push_back(Real(0));
        EXPECT_EQ(CallEntry(entry, std::move(args)).answer, "n:-1");
    }
    // A lookup by name finds the first.
    int32_t id = -1;
    // The id is used as an index into the table, so the test must stop if the lookup fails and
    // leaves it at -1.
    ASSERT_TRUE(Code_Function_Find("psn_account_id_for_pad", &id));
    EXPECT_EQ(&g_BuiltinFunctionTable.m_entries[id], entries[0]);
}

TEST_F(QuonStubsTest, ArgumentCountsOfTheFamiliesNeighbours) {
    // Only the declared counts are compared; none of these builtins is called.
    const struct {
        const char* name;
        int32_t argCount;
    } cases[] = {{"extension_get_option_value", 2}, {"call_cancel", 1}, {"call_later", -1},
                 {"device_mouse_check_button", 2},  {"device_mouse_y", 1}, {"debug_input_playback", 1},
                 {"video_open", 1},                 {"gif_open", -1},      {"flexpanel_create_node", -1}};
    for (const auto& c : cases) {
        const BuiltinFunctionEntry* entry = Entry(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_argCount, c.argCount) << c.name;
    }
}

// Names that are the same builtin share one routine; a neighbour that is another builtin does not.
TEST_F(QuonStubsTest, NamesOfOneBuiltinShareItsRoutine) {
    // Each group pairs the names that must share a routine with one that must not. The outsider
    // matters: without it, the test would also pass if all these names were bound to a single
    // routine.
    const struct {
        std::vector<const char*> names;
        const char* other;
    } groups[] = {
        {{"display_set_gui_maximise", "display_set_gui_maximize"}, "display_set_gui_size"},
        {{"device_is_keypad_open", "Quon_IsKeypadOpen"}, "device_get_tilt_x"},
        {{"variable_instance_exists", "variable_struct_exists", "struct_exists"}, "struct_exists_from_hash"},
        {{"variable_instance_get", "variable_struct_get", "struct_get"}, "struct_get_from_hash"},
        {{"variable_instance_set", "variable_struct_set", "struct_set"}, "variable_struct_set_pre"},
        {{"variable_instance_names_count", "variable_struct_names_count", "struct_names_count"},
         "variable_global_get"},
        {{"variable_instance_get_names", "variable_struct_get_names", "struct_get_names"}, "struct_foreach"},
        {{"variable_struct_remove", "struct_remove"}, "struct_remove_from_hash"},
    };
    for (const auto& group : groups) {
        // The first name of the group is the reference, and the others are compared with its
        // routine.
        const BuiltinFunctionEntry* first = Entry(group.names.front());
        const BuiltinFunctionEntry* other = Entry(group.other);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(other, nullptr);
        for (const char* name : group.names) {
            const BuiltinFunctionEntry* entry = Entry(name);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->m_function, first->m_function) << name;
        }
        EXPECT_NE(other->m_function, first->m_function) << group.other;
    }
}

} // namespace quon_functions_stubs_test
