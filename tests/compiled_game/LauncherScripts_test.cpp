// The launcher's compiled scripts run against its loaded game data, with the recording library as
// the process extension: the version text and its global method, the process scripts' command lines,
// stream numbers and calls, and the errors they raise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Exception.h"
#include "Files/Code/StackTrace.h"
#include "Files/Code/VM_Call.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Variable/Variable_Global.h"
#include "LauncherGame.h"
#include "compiled_game/LauncherScripts.h"
#include "compiled_game/LinkTables.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace launcher_scripts_test {

// Calls the compiled scripts directly through their common signature and checks three things: the
// returned value, the calls the recording library logged, and the variables left on the global
// object. That object is passed as self and other, so what a script stores on self can be read
// back with Global. Many scripts depend on fd_enable, so a test sets it first through
// EnableStreams, which also empties the log. Results and arguments sit in holders that release
// them even when a script raises an error.
typedef RValue& (*Script)(CInstance*, CInstance*, RValue&, int32_t, RValue**);

// A script's result, released when the holder goes.
struct Result {
    RValue v;
    // Gives the value a defined kind before the script writes it, so the destructor has something
    // valid to release when the script raises first.
    Result() { RValue_SetUndefined(&v); }
    ~Result() { RValue_Destroy(&v); }
    // Returns a marker instead of null for a value that is not a string, so a comparison fails
    // with readable text.
    std::string Text() const {
        return RValue_Kind(&v) == VALUE_STRING && RValue_StringText(&v) != nullptr ? RValue_StringText(&v)
                                                                                   : "<not a string>";
    }
};

// Argument values that hold their own references.
struct Args {
    std::vector<RValue> values;
    // Points into values, so values must not grow once these are taken: a reallocation would leave
    // every pointer dangling.
    std::vector<RValue*> pointers;
    // Takes over the references of the listed values; callers pass fresh ones such as Text("p")
    // and do not release them.
    explicit Args(std::initializer_list<RValue> list) : values(list) {
        for (RValue& v : values) pointers.push_back(&v);
    }
    ~Args() {
        for (RValue& v : values) RValue_Destroy(&v);
    }
    int32_t Count() const { return int32_t(values.size()); }
    RValue** Data() { return pointers.data(); }
};

// The caller owns the string returned and normally hands it straight to an Args.
RValue Text(const char* text) {
    RValue v;
    QxCreateString(&v, text);
    return v;
}

class LauncherScriptsTest : public LauncherGameTest {
protected:
    void SetUp() override {
        LauncherGameTest::SetUp();
        // Runs for every test, so each starts with fd_enable unset and no streams registered.
        LoadAndPrepare();
    }
    // Runs a script with self and other the global object.
    void Run(Script script, Args& args, Result* result) {
        script(GlobalSelf(), GlobalSelf(), result->v, args.Count(), args.Data());
    }
    // Returns the message raised, or "<no error>" when the script finishes, so an expected error
    // that never comes shows up as a text mismatch.
    std::string RunForError(Script script, Args& args) {
        Result result;
        std::optional<std::string> error = CaptureScriptError([&] { Run(script, args, &result); });
        EXPECT_EQ(StackTrace_Head(), nullptr) << "the chain is empty again after the error";
        return error.value_or("<no error>");
    }
    void EnableStreams(bool enable) {
        Args args{Bool(enable)};
        Result result;
        Run(mvl_Script_file_text_enable_stddesc, args, &result);
        // Clears the log after the switch, so a test's expected log holds only the calls made from
        // here on.
        RecorderReset();
    }
    RValue* Global(LauncherVar var) { return g_GlobalObject->GetVariableRef(g_LauncherVars[var].id); }
};

TEST_F(LauncherScriptsTest, VersionTextsFromMajorMinorPatchNumbers) {
    // Digits are read in pairs after the point: 1.0203 has minor 02 and patch 03, and 1.001 has
    // patch 10, not 1. Two rows are easy to break: 1.0299 shows minor 03 beside patch 99, as 2.99
    // rounded up would, and the whole number 2 gets no patch part at all.
    const struct {
        double version;
        const char* text;
    } cases[] = {{1.01, "1.01.00"}, {1.0203, "1.02.03"}, {1.0215, "1.02.15"}, {1.0299, "1.03.99"},
                 {2, "2.00"},       {1.5, "1.50.00"},    {1.001, "1.00.10"},  {1.0009, "1.00.09"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Args args{Real(c.version)};
        Result result;
        Run(mvl_Script_scr_str_version, args, &result);
        EXPECT_EQ(result.Text(), c.text);
        EXPECT_EQ(StackTrace_Head(), nullptr);
    }
}

TEST_F(LauncherScriptsTest, AVersionWithoutArgumentRaisesTheMultiplyTypeError) {
    Args none{};
    // rfind with position 0 is a prefix test; the operand description after "lhs=" is left
    // uncompared.
    EXPECT_EQ(RunForError(mvl_Script_scr_str_version, none).rfind("invalid type for *= lhs=", 0), 0u);
}

TEST_F(LauncherScriptsTest, TheGlobalScriptPublishesTheVersionAsAMethodOfTheGlobalObject) {
    // No script is run here first: the method must already be in the variable once SetUp has
    // prepared the game.
    RValue* method = Global(LV_scr_str_version);
    ASSERT_EQ(RValue_Kind(method), VALUE_OBJECT);
    Args args{Real(1.0203)};
    Result result;
    // Self and other are null, so this also shows that the method needs neither.
    Code_CallMethodValue(nullptr, nullptr, &result.v, 1, method, args.Data());
    EXPECT_EQ(result.Text(), "1.02.03");
}

TEST_F(LauncherScriptsTest, ExecuteShellQuotesTheProgramAndAppendsTheArgument) {
    EnableStreams(true);
    Args args{Text("a\\b\"c\""), Text("")};
    Result result;
    Run(mvl_Script_execute_shell, args, &result);
    // The program a\b"c" becomes "a\\b\"c\"" in quotes: the backslash is doubled and each quote
    // gets one backslash. Escaping quotes first and backslashes second would double the added ones
    // too. The empty argument still leaves the separating space at the end.
    EXPECT_EQ(RecorderLog(), "ProcessExecuteAsync|\"a\\\\b\\\"c\\\"\" \n");
    EXPECT_EQ(RValue_ToReal(&result.v), 7.0);
}

TEST_F(LauncherScriptsTest, ExecuteShellReleasesTheStreamsOnlyWhileTheyAreDisabled) {
    const struct {
        bool enabled;
        const char* log;
    } cases[] = {
        {false, "ProcessExecuteAsync|\"open\" x\nFreeExecutedProcessStandardInput|7\n"
                "FreeExecutedProcessStandardOutput|7\n"},
        {true, "ProcessExecuteAsync|\"open\" x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enabled);
        EnableStreams(c.enabled);
        Args args{Text("open"), Text("x")};
        Result result;
        Run(mvl_Script_execute_shell, args, &result);
        // Both release calls must carry 7, the id the process start returned, and must come after
        // it.
        EXPECT_EQ(RecorderLog(), c.log);
        EXPECT_EQ(RValue_ToReal(&result.v), 7.0);
        // The arguments and the id stay as variables of self.
        EXPECT_EQ(RValue_ToReal(Global(LV_pid)), 7.0);
        // The variable keeps the quoted form that went into the command line, not the text passed
        // in.
        EXPECT_STREQ(RValue_StringText(Global(LV_prog)), "\"open\"");
        EXPECT_STREQ(RValue_StringText(Global(LV_arg)), "x");
    }
}

TEST_F(LauncherScriptsTest, OpenScriptsNumberTheStreamsFromZeroOnlyWhileEnabled) {
    const struct {
        Script open;
        LauncherVar counter, table;
    } scripts[] = {{mvl_Script_file_text_open_read_stdout, LV_fd_stdout, LV_pid_stdout},
                   {mvl_Script_file_text_open_write_stdin, LV_fd_stdin, LV_pid_stdin}};
    for (const auto& s : scripts) {
        SCOPED_TRACE(g_LauncherVars[s.table].name);
        Args none{};
        Result ignored;
        // Needed in each round, since the round before leaves the streams enabled; it puts
        // fd_enable back to a disabled state.
        Run(mvl_Script_libxprocess_init, none, &ignored);
        EXPECT_EQ(RValue_Kind(Global(LV_fd_enable)), VALUE_BOOL);
        // Disabled: -1 and nothing registered.
        Args first{Real(31)};
        Result disabled;
        Run(s.open, first, &disabled);
        EXPECT_EQ(RValue_ToReal(&disabled.v), -1.0);
        EXPECT_EQ(RValue_ToReal(Global(s.counter)), -1.0);
        EXPECT_NE(RValue_Kind(Global(s.table)), VALUE_ARRAY);

        EnableStreams(true);
        const double pids[] = {31, 45};
        for (int32_t i = 0; i < 2; ++i) {
            Args args{Real(pids[i])};
            Result result;
            Run(s.open, args, &result);
            // The script returns the process id, not the stream number. The number is the counter,
            // which is also the table index: opening 31 gives counter 0 and slot 0, then 45 gives
            // counter 1 and slot 1, with 31 still in place.
            EXPECT_EQ(RValue_ToReal(&result.v), pids[i]);
            EXPECT_EQ(RValue_ToReal(Global(s.counter)), double(i));
            ASSERT_EQ(RValue_ArrayLength(Global(s.table)), i + 1);
            EXPECT_EQ(RValue_ToReal(Array_GetElementRef(Global(s.table), i)), pids[i]);
        }
    }
}

TEST_F(LauncherScriptsTest, ExecuteShellSimpleFillsTheMissingArgumentsWithTheirDefaults) {
    // The log's second field is the argument and the third the action, so a single "f" must show
    // an empty field followed by "open".
    const struct {
        std::vector<const char*> args;
        const char* log;
    } cases[] = {
        {{"f"}, "execute_shell_simple_raw|f||open|5\n"},
        {{"f", "a"}, "execute_shell_simple_raw|f|a|open|5\n"},
        {{"f", "a", "edit"}, "execute_shell_simple_raw|f|a|edit|5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        RecorderReset();
        Args args{};
        for (const char* a : c.args) args.values.push_back(Text(a));
        // Taken in a second loop, after the last push_back, because growing the vector may move
        // its elements.
        for (RValue& v : args.values) args.pointers.push_back(&v);
        Result result;
        Run(mvl_Script_execute_shell_simple, args, &result);
        EXPECT_EQ(RecorderLog(), c.log);
        EXPECT_EQ(RValue_ToReal(&result.v), 3.0);
    }
}

TEST_F(LauncherScriptsTest, ExecuteProgramAsksTheStatusOnceUnlessItWaits) {
    // argc 4 passes an extra argument, which is ignored; argc 2 leaves wait undefined.
    const struct {
        // The count given to the script, not the number of values built: with 2, the true passed
        // as wait lies beyond the count and must not be seen.
        int32_t argc;
        bool wait;
        double finished;
        int32_t waitKind;
    } cases[] = {{4, false, 0, VALUE_BOOL}, {2, true, 0, VALUE_UNDEFINED}, {3, true, 1, VALUE_BOOL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argc);
        EnableStreams(true);
        // Set before the call because the waiting case needs a finished status at its first query
        // to log just one. The other two rows report 0 and must still return after that single
        // query.
        RecorderSetFinished(c.finished);
        Args args{Text("p"), Text("a"), Bool(c.wait), Text("extra")};
        Result result;
        // Called without Run, which would pass the holder's full count of 4 in every row.
        mvl_Script_execute_program(GlobalSelf(), GlobalSelf(), result.v, c.argc, args.Data());
        EXPECT_EQ(RecorderLog(), "ProcessExecuteAsync|\"p\" a\nCompletionStatusFromExecutedProcess|7\n");
        EXPECT_EQ(RValue_ToReal(&result.v), 7.0);
        EXPECT_EQ(RValue_Kind(Global(LV_wait)), c.waitKind);
    }
}

TEST_F(LauncherScriptsTest, StreamScriptsPassTheirArgumentsThrough) {
    const struct {
        Script script;
        // Owned by this table and released by hand after the loop; an Args built from them would
        // release the same references a second time.
        std::vector<RValue> args;
        const char* log;
        const char* text; // the text result, or null for the number 1
    } cases[] = {
        {mvl_Script_file_text_write_string_stdin,
         {Real(9), Text("hi")},
         "ExecutedProcessWriteToStandardInput|9|hi\n",
         nullptr},
        {mvl_Script_file_text_read_string_stdout,
         {Real(9)},
         "ExecutedProcessReadFromStandardOutput|9\n",
         "out"},
        {mvl_Script_file_text_close_stdin, {Real(9)}, "FreeExecutedProcessStandardInput|9\n", nullptr},
        {mvl_Script_file_text_close_stdout,
         {Real(9), Real(10)},
         "FreeExecutedProcessStandardOutput|9\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        RecorderReset();
        std::vector<RValue> values = c.args; // borrowed: the table releases them at the end
        std::vector<RValue*> pointers;
        for (RValue& v : values) pointers.push_back(&v);
        Result result;
        // The count comes from the row, so the close of stdout receives a second value, 10, that
        // must not appear in its log.
        c.script(GlobalSelf(), GlobalSelf(), result.v, int32_t(pointers.size()), pointers.data());
        EXPECT_EQ(RecorderLog(), c.log);
        if (c.text != nullptr) {
            EXPECT_EQ(result.Text(), c.text);
        } else {
            EXPECT_EQ(RValue_ToReal(&result.v), 1.0);
        }
    }
    // Destroying the copy v releases the reference the table's element holds, so the table's
    // strings must not be used afterwards.
    for (const auto& c : cases)
        for (RValue v : c.args) RValue_Destroy(&v);
}

TEST_F(LauncherScriptsTest, BadValuesRaiseTheirErrorsAndLeaveTheChainEmpty) {
    // fd_enable is unset until libxprocess_init or file_text_enable_stddesc runs.
    Args shell{Text("p"), Text("a")};
    // This check and the next must come before EnableStreams, which sets fd_enable and would make
    // their error impossible.
    EXPECT_EQ(RunForError(mvl_Script_execute_shell, shell), "bool argument is unset");
    Args open{Real(3)};
    EXPECT_EQ(RunForError(mvl_Script_file_text_open_read_stdout, open), "bool argument is unset");
    EnableStreams(true);
    Args numberArg{Text("p"), Real(5)};
    EXPECT_EQ(RunForError(mvl_Script_execute_shell, numberArg), "unable to add a number to string");
    // The log was emptied by EnableStreams, so this covers the number case: the failed join must
    // come before any process is started.
    EXPECT_EQ(RecorderLog(), "") << "nothing started";
}

TEST_F(LauncherScriptsTest, AnErrorThreeCallsDeepListsTheCompiledFunctionsInnermostFirst) {
    EnableStreams(true);
    std::vector<std::string> stack;
    try {
        StackTraceLink outer("mvl_Object_obj_launcher_Step_0", 61);
        // The number 1 as argument fails only in execute_shell, which execute_program calls, and
        // that gives the trace its two script entries.
        Args args{Text("p"), Real(1), Bool(false)};
        Result result;
        Run(mvl_Script_execute_program, args, &result);
    } catch (const QxMVLException& e) {
        const RValue* trace = e.m_value.pObj->FindVariable("stacktrace");
        ASSERT_NE(trace, nullptr);
        ASSERT_EQ(RValue_Kind(trace), VALUE_ARRAY);
        for (int32_t i = 0; i < Array_GetLength(trace->pArray); ++i)
            stack.push_back(RValue_StringText(Array_GetElement(trace->pArray, i)));
    }
    // Also fails when nothing was raised, since stack is filled only in the handler and would
    // still be empty.
    EXPECT_EQ(stack, (std::vector<std::string>{"mvl_Script_execute_shell (line 9)",
                                               "mvl_Script_execute_program (line 2)",
                                               "mvl_Object_obj_launcher_Step_0 (line 61)"}));
    EXPECT_EQ(StackTrace_Head(), nullptr);
}

} // namespace launcher_scripts_test
