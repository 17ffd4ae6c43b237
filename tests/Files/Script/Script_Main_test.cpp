// The script table: loading the scripts chunk of assembled games, lookups by name, id, code and
// function, preparation with the global initialisation code, and the execution entry.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/StackTrace.h"
#include "Files/Code/VM.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "support/CaptureStdout.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"
#include "support/ValueFactory.h"

namespace {

// What the recording builtin saw, call by call.
struct Call {
    // Holds the first argument when it is a real; a call with no arguments, or whose first
    // argument has another kind, is recorded as -1.
    double argument;
    CInstance* self;
    CInstance* other;
    const BuiltinFunctionEntry* builtin;
    const char* traceName;
    int32_t currentArgc;
    // Kept only to compare addresses. The tests never read through it, since the arguments may be
    // gone by the time they look.
    RValue* currentArgs;
};
// A global because the callbacks below are plain functions with no place to carry a fixture. SetUp
// empties it, so the indices into it count calls within one test.
std::vector<Call> g_calls;
// Takes its snapshot while the call is still in progress, which is the only time the current
// builtin, the stack-trace head and the current arguments can be seen. Without a head the trace
// name is null.
void Record(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const StackTraceRecord* head = StackTrace_Head();
    g_calls.push_back({argc > 0 && args[0].kind == VALUE_REAL ? args[0].val : -1, self, other,
                       g_CurrentBuiltin, head != nullptr ? head->name : nullptr, VM_CurrentArgCount(),
                       VM_CurrentArgs()});
    // The result encodes the argument count: a call with one argument gives 101, so a test can
    // tell from the result alone that this ran and how it was called.
    RValue_SetReal(&result, 100 + double(argc));
}

// Marks the game as ending without stopping the bytecode that called it. PendingRoom stays set
// afterwards, so a test that runs global code must put it back to ROOM_PENDING_NONE first.
void EndGame(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    PendingRoom = ROOM_PENDING_GAME_END;
    RValue_SetUndefined(&result);
}

void Raise(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("raised by a script's builtin");
}

// Stands in for a script compiled to native code. Unlike a builtin it receives an array of
// pointers to values, and it reads the first one as a real without checking its kind, so callers
// here must pass a real first. It returns the same result reference it was given.
RValue& Compiled(CInstance* self, CInstance* other, RValue& result, int32_t argc, RValue** args) {
    g_calls.push_back(
        {argc > 0 ? args[0]->val : -1, self, other, nullptr, nullptr, VM_CurrentArgCount(), VM_CurrentArgs()});
    RValue_SetReal(&result, 7);
    return result;
}

// Gives each test an empty script table, an empty call log and its own global object. The script
// table, the global object pointer and the call log are process-wide, so SetUp and TearDown have
// to reset or restore them; the image and the global object are members and outlive TearDown.
class ScriptTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The builtin's table index is kept as decimal text so that it can be spliced into the
        // assembler source as the operand of call.i.
        m_record = std::to_string(vmprog::Builtin("script_test_record", Record));
        m_endGame = std::to_string(vmprog::Builtin("script_test_end_game", EndGame));
        m_raise = std::to_string(vmprog::Builtin("script_test_raise", Raise));
        g_calls.clear();
        // Scripts left over from elsewhere would shift the indices and ids that the tests expect.
        Script_Free();
        m_savedGlobal = g_GlobalObject;
        g_GlobalObject = m_global.Get();
    }
    void TearDown() override {
        // The scripts go first, while the image they were loaded from and the test's global object
        // still exist.
        Script_Free();
        g_GlobalObject = m_savedGlobal;
        ErrorStateFixture::TearDown();
    }

    // Takes the offset of a chunk's data and reads the size from the four bytes just before it.
    // The copy avoids reading an integer through a pointer that may not be aligned.
    uint32_t ChunkSize(uint32_t data) const {
        uint32_t n;
        memcpy(&n, &m_image.game[data - 4], 4);
        return n;
    }
    // Assembles and loads the image; then the scripts and global-initialisation chunks.
    bool Load(const std::string& source) {
        std::string error;
        EXPECT_TRUE(m_image.Load(source, &error)) << error;
        const uint32_t scpt = m_image.Chunk("SCPT");
        const uint32_t glob = m_image.Chunk("GLOB");
        // The order matters for the error cases: when the scripts chunk is refused, the second
        // loader is not called, so the error text is that of the scripts chunk. When only the
        // global list is refused, the scripts are already in the table.
        const bool ok = SCPT_Load(GameData_ImageBase() + scpt, ChunkSize(scpt)) &&
                        GameData_LoadGlobalScripts(glob, ChunkSize(glob));
        m_error = ok ? "" : GameData_GetError();
        return ok;
    }

    std::string m_record, m_endGame, m_raise, m_error;
    TestGameImage m_image;
    TestObject m_global;
    QxObjectBase* m_savedGlobal = nullptr;
};

// Codes 0..3 and the scripts over them; script 2's entry is emptied (offset 0).
const char* const kFourScripts = ".code a\n ret.v\n.code b\n ret.v\n.code c\n ret.v\n.code d\n ret.v\n"
                                 ".script mvl_Script_foo a\n.script foo b\n.script gone c\n"
                                 ".script mvl_Script_foo d\n.patch chunk.SCPT+12 0\n";

// The patch in the source writes at chunk offset 12: a 4-byte count, then 4 bytes per script, so
// the entry of script 2 lies at 4 + 2 * 4 = 12. The emptied entry still counts, which keeps script
// 3 at index 3.
TEST_F(ScriptTest, TheChunkLoadsIntoTheTableWithEmptyEntries) {
    ASSERT_TRUE(Load(kFourScripts)) << m_error;
    EXPECT_EQ(Script_Count(), 4);
    EXPECT_EQ(Script_Get(2), nullptr);
    EXPECT_FALSE(Script_Exists(2));
    // Both number forms name the same entry: 100002 is the id base 100000 plus index 2, so it is
    // as absent as plain 2.
    EXPECT_FALSE(Script_Exists(100002));
    EXPECT_STREQ(Script_GetName(2), "<undefined>");
    EXPECT_TRUE(Script_Exists(100003));
    EXPECT_TRUE(Script_Exists(0));
    EXPECT_FALSE(Script_Exists(4));
    EXPECT_FALSE(Script_Exists(-1));
    EXPECT_STREQ(Script_GetName(100003), "foo") << "the id form and the prefix dropped";
    EXPECT_STREQ(Script_GetName(3), "foo");
    EXPECT_STREQ(Script_GetName(1), "foo");
    EXPECT_EQ(Script_Get(3)->m_codeIndex, 3);
    EXPECT_EQ(Script_Get(3)->GetCode(), nullptr) << "bound only by Script_Prepare";
    // The 7 put in beforehand shows that ids are appended to the list, not written over it. The
    // emptied script is listed too, as 100002.
    std::vector<int32_t> ids = {7};
    Script_ListIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{7, 100000, 100001, 100002, 100003}));
}

TEST_F(ScriptTest, FindTakesThePrefixedAndThePlainNameTheLaterWinning) {
    struct Case {
        const char* scripts;
        int32_t find;     // Script_Find("foo")
        int32_t index;    // Script_FindIndex("foo")
        int32_t prefixed; // Script_FindIndex("mvl_Script_foo")
    };
    // Script_Find answers with an id and accepts either spelling, while Script_FindIndex wants the
    // exact stored name. In the first row the prefixed name is script 0 and the plain one script
    // 1, so the find gives 100001, the later of the two. In the third row both are prefixed, so
    // the exact search for the plain name gives -1. The last row has names that merely contain the
    // wanted one.
    for (const Case& c : {Case{".script mvl_Script_foo a\n.script foo a\n.script bar a\n", 100001, 1, 0},
                          Case{".script foo a\n.script mvl_Script_foo a\n", 100001, 0, 1},
                          Case{".script mvl_Script_foo a\n.script mvl_Script_foo a\n", 100001, -1, 1},
                          Case{".script foo a\n.script foo a\n", 100001, 1, -1},
                          Case{".script mvl_Script_foobar a\n.script xfoo a\n", -1, -1, -1}}) {
        // Without this the scripts of the previous row would remain and move the expected indices.
        Script_Free();
        ASSERT_TRUE(Load(std::string(".code a\n ret.v\n") + c.scripts)) << m_error;
        EXPECT_EQ(Script_Find("foo"), c.find) << c.scripts;
        EXPECT_EQ(Script_FindIndex("foo"), c.index) << c.scripts;
        EXPECT_EQ(Script_FindIndex("mvl_Script_foo"), c.prefixed) << c.scripts;
    }
    EXPECT_EQ(Script_Find(nullptr), -1);
}

TEST_F(ScriptTest, FindNeverMatchesThroughACutName) {
    // The prefixed form of the wanted name passes 1,023 characters; cut there it would be the name of
    // the other script.
    const std::string stem(1012, 'a');
    // The prefix has 11 characters, so with the 1,012 of the stem the first script's name is
    // exactly 1,023 long. Asking for the stem plus "x" makes a prefixed name of 1,024, which
    // differs from that script only in its last character.
    ASSERT_TRUE(
        Load(".code a\n ret.v\n.script mvl_Script_" + stem + " a\n.script mvl_Script_" + stem + "xy a\n"))
        << m_error;
    EXPECT_EQ(Script_Find((stem + "x").c_str()), -1);
    EXPECT_EQ(Script_Find(stem.c_str()), 100000);
    EXPECT_EQ(Script_Find((stem + "xy").c_str()), 100001);
}

TEST_F(ScriptTest, BadChunksAreLoadErrorsAndLoadNothing) {
    struct Case {
        const char* patch;
        const char* message;
    };
    // Each row damages one number in an otherwise valid image. Only codes 0 and 1 exist, so 4 and
    // 9 are out of range, and 0x10000000 replaces a list's count with one far larger than the
    // chunk can hold.
    for (const Case& c :
         {Case{".patch chunk.SCPT+4 0x7FFFFFF0\n", "lies outside the game data"},
          Case{".patch script.first 0x7FFFFFF0\n", "lies outside the game data"},
          Case{".patch script.first+4 4\n", "names code 4, which does not exist"},
          Case{".patch chunk.SCPT 0x10000000\n", "script list lies outside its chunk"},
          Case{".patch chunk.GLOB+4 9\n", "names code 9, which does not exist"},
          Case{".patch chunk.GLOB 0x10000000\n", "global-initialisation list lies outside"}}) {
        Script_Free();
        EXPECT_FALSE(Load(std::string(".code a\n ret.v\n.code b\n ret.v\n.script first a\n.script second b\n"
                                      ".glob a\n") +
                          c.patch))
            << c.patch;
        EXPECT_NE(m_error.find(c.message), std::string::npos) << c.patch << ": " << m_error;
        // The count is checked only for damage to the scripts. In the rows that damage the global
        // list the scripts have loaded before the error is found.
        if (std::string(c.patch).find("SCPT") != std::string::npos ||
            std::string(c.patch).find("script.") != std::string::npos) {
            EXPECT_EQ(Script_Count(), 0) << c.patch;
        }
    }
    EXPECT_FALSE(SCPT_Load(nullptr, 4));
    // The memory is readable, but it is not part of the loaded game image, and that alone is
    // enough for a refusal.
    uint8_t outside[16] = {};
    EXPECT_FALSE(SCPT_Load(outside, sizeof outside));
}

// The scripts name their codes in crossed order, script 0 using code 1 and script 1 using code 0,
// so binding by table position instead of by the stored code index would show.
TEST_F(ScriptTest, PrepareBindsEveryScriptAndRunsTheGlobalCodeUntilTheGameEnds) {
    ASSERT_TRUE(Load(".code s0\n ret.v\n.code s1\n ret.v\n"
                     ".code g1\n push.e 1\n conv.i.v\n call.i " +
                     m_record + " 1\n ret.v\n.code g2\n push.e 2\n conv.i.v\n call.i " + m_record +
                     " 1\n call.i " + m_endGame + " 0\n ret.v\n.code g3\n push.e 3\n conv.i.v\n call.i " +
                     m_record +
                     " 1\n ret.v\n"
                     ".script one s1\n.script zero s0\n.glob g1\n.glob g2\n.glob g3\n"))
        << m_error;
    PendingRoom = ROOM_PENDING_NONE;
    ASSERT_TRUE(Script_Prepare());
    ASSERT_NE(Script_Get(0)->GetCode(), nullptr);
    EXPECT_EQ(Script_Get(0)->GetCode()->m_index, 1);
    EXPECT_EQ(Script_Get(1)->GetCode()->m_index, 0);
    ASSERT_EQ(g_calls.size(), 2u) << "g3 does not run once the game ends";
    for (size_t i = 0; i < 2; ++i) {
        // The arguments 1 and 2 are the numbers pushed by g1 and g2, which proves the order of the
        // runs as well as their count.
        EXPECT_EQ(g_calls[i].argument, double(i + 1));
        EXPECT_EQ(reinterpret_cast<QxObjectBase*>(g_calls[i].self), m_global.Get());
        EXPECT_EQ(reinterpret_cast<QxObjectBase*>(g_calls[i].other), m_global.Get());
    }
    // Three global codes are listed but the count is 2, matching those that ran before the game
    // ended.
    EXPECT_EQ(Script_GlobalCodeCount(), 2);
    CaptureStdout out;
    Script_Free();
    EXPECT_EQ(out.Finish(), "Script_Free called with 2 and global 2\n");
    EXPECT_EQ(Script_GlobalCodeCount(), 0);
}

TEST_F(ScriptTest, AScriptThatCannotBeBoundIsACompilationError) {
    ASSERT_TRUE(Load(".code a\n ret.v\n.script fine a\n")) << m_error;
    auto* broken = new CScript("broken");
    // Only code 0 exists in this image, so index 5 can't be bound. The script is added by hand
    // because the chunk loader refuses such an index itself.
    broken->m_codeIndex = 5;
    Script_Add(broken);
    std::optional<std::string> error = CaptureScriptError([] { Script_Prepare(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("COMPILATION ERROR in Script: broken\nno code 5"), std::string::npos) << *error;

    // Shown instead of thrown (before the variable tables exist): false.
    LoadedGame(false);
    // The broken script is still in the table after the first failure, so preparing again meets
    // the same error, this time reported through the return value.
    EXPECT_FALSE(Script_Prepare());
    EXPECT_NE(LastErrorText().find("COMPILATION ERROR in Script: broken"), std::string::npos);
}

TEST_F(ScriptTest, InitAndFreeReportAndEmptyTheTable) {
    {
        CaptureStdout out;
        Script_Init();
        EXPECT_EQ(out.Finish(), "") << "no table yet";
    }
    ASSERT_TRUE(Load(kFourScripts)) << m_error;
    {
        CaptureStdout out;
        Script_Init();
        EXPECT_EQ(out.Finish(), "Script_Init called with Script_Main_number 4\n");
    }
    EXPECT_EQ(Script_Count(), 0);
    ASSERT_TRUE(Load(kFourScripts)) << m_error;
    CaptureStdout out;
    // The message is that of Script_Free, with global 0 because Script_Prepare was not called in
    // this test.
    Script_Shutdown();
    EXPECT_EQ(out.Finish(), "Script_Free called with 4 and global 0\n");
    EXPECT_EQ(Script_Count(), 0);
    EXPECT_EQ(Script_Get(0), nullptr);
}

TEST_F(ScriptTest, LookupsByCodeAndFunctionAnswerThroughTheirCaches) {
    ASSERT_TRUE(Load(".code a\n ret.v\n.code b\n ret.v\n.script first a\n.script second b\n")) << m_error;
    // Needed before the lookups: until a script is prepared its GetCode() is null, and the test
    // changes the index of that code below.
    ASSERT_TRUE(Script_Prepare());
    CScript* second = Script_Get(1);
    EXPECT_EQ(Script_FindByCodeIndex(1), second);
    EXPECT_EQ(Script_FindByCodeIndex(7), nullptr);
    // The answers stay those of the first lookups, a miss included.
    second->GetCode()->m_index = 7;
    EXPECT_EQ(Script_FindByCodeIndex(1), second);
    EXPECT_EQ(Script_FindByCodeIndex(7), nullptr);

    CompiledFunctionRecord record = {"mvl_Script_compiled", Compiled, nullptr};
    // Asked before any script has the function, so that the miss is what gets remembered.
    EXPECT_EQ(Script_FindByFunction(Compiled), nullptr);
    Script_Get(0)->m_pCompiledFunction = &record;
    EXPECT_EQ(Script_FindByFunction(Compiled), nullptr) << "the miss is cached";

    // A freed table leaves nothing behind in the caches.
    Script_Free();
    // Code 1 was found earlier in this test. A cache that survived the free would hand back a
    // pointer to a script no longer in the table.
    EXPECT_EQ(Script_FindByCodeIndex(1), nullptr);
    auto* again = new CScript("again");
    again->m_pCompiledFunction = &record;
    Script_Add(again);
    EXPECT_EQ(Script_FindByFunction(Compiled), again);
}

TEST_F(ScriptTest, ExecuteRunsScriptsAndBuiltinsWithTheirArguments) {
    ASSERT_TRUE(Load(".code run args=2\n push.e 5\n conv.i.v\n call.i " + m_record +
                     " 1\n ret.v\n.code empty\n" + ".code raises\n call.i " + m_raise +
                     " 0\n ret.v\n"
                     ".script run run\n.script empty empty\n.script raises raises\n"))
        << m_error;
    ASSERT_TRUE(Script_Prepare());
    RValue savedArgs[1];
    // Installs a known argument base and a count of 1 as the caller's state, so that each run
    // below can be checked for putting exactly these back.
    VMArgumentsScope outside(savedArgs, 1);

    RValue result;
    // A value no callback here produces, so any write by a failed call would be noticed.
    RValue_SetReal(&result, -3);
    EXPECT_FALSE(Script_Execute(100077, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_FALSE(Script_Execute(-1, nullptr, nullptr, 0, &result, nullptr));
    // The count is one past the last valid builtin index, the nearest number that must be refused.
    EXPECT_FALSE(Script_Execute(g_BuiltinFunctionTable.m_count, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_EQ(result.val, -3) << "left untouched";

    // A script: its arguments are current while it runs and released afterwards.
    RValue args[2];
    QxCreateString(&args[0], "argument");
    RValue_SetReal(&args[1], 2);
    RefString* text = args[0].pRefString;
    // The extra reference keeps the string alive after the script releases its argument. The count
    // goes from 2 back to 1, which can then be checked, and the last reference is given up by
    // hand.
    text->m_refCount.fetch_add(1);
    EXPECT_TRUE(Script_Execute(100000, nullptr, nullptr, 2, &result, args));
    // The script returns what the recording builtin gave it for its single argument, 100 + 1.
    EXPECT_EQ(result.val, 101);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].currentArgc, 2) << "the script's own argument count";
    EXPECT_EQ(args[0].kind, VALUE_UNDEFINED);
    EXPECT_EQ(args[1].kind, VALUE_UNDEFINED);
    EXPECT_EQ(text->m_refCount.load(), 1);
    RefString_Release(text);
    EXPECT_EQ(VM_CurrentArgs(), savedArgs);
    EXPECT_EQ(VM_CurrentArgCount(), 1);

    // No bytecode: true, nothing run.
    EXPECT_TRUE(Script_Execute(100001, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_EQ(result.val, 101);

    // A builtin by index: the current builtin and a stack-trace record while it runs.
    StackTraceRecord* head = nullptr;
    StackTraceRecord** savedHead = g_ppStackTraceHead;
    // Points the stack-trace head at a local variable for this one call, so the record can be seen
    // to come and go. It must be restored before the variable goes out of scope.
    g_ppStackTraceHead = &head;
    const int32_t record = std::stoi(m_record);
    RValue one;
    RValue_SetReal(&one, 4);
    EXPECT_TRUE(Script_Execute(record, nullptr, nullptr, 1, &result, &one));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].builtin, &g_BuiltinFunctionTable.m_entries[record]);
    EXPECT_STREQ(g_calls[1].traceName, "script_test_record");
    EXPECT_EQ(g_calls[1].argument, 4);
    // A builtin works on the caller's own array, and its argument is not released: the same value
    // is passed on to the compiled script further down.
    EXPECT_EQ(g_calls[1].currentArgs, &one);
    EXPECT_EQ(g_CurrentBuiltin, nullptr);
    EXPECT_EQ(head, nullptr);
    g_ppStackTraceHead = savedHead;

    // An error inside: the argument base and count come back all the same, and the arguments are
    // released as after a return.
    RValue thrown[2];
    QxCreateString(&thrown[0], "thrown away");
    RValue_SetReal(&thrown[1], 3);
    text = thrown[0].pRefString;
    text->m_refCount.fetch_add(1);
    EXPECT_EQ(CaptureScriptError([&] { Script_Execute(100002, nullptr, nullptr, 2, &result, thrown); }),
              std::optional<std::string>("raised by a script's builtin"));
    EXPECT_EQ(VM_CurrentArgs(), savedArgs);
    EXPECT_EQ(VM_CurrentArgCount(), 1);
    EXPECT_EQ(thrown[0].kind, VALUE_UNDEFINED);
    EXPECT_EQ(thrown[1].kind, VALUE_UNDEFINED);
    EXPECT_EQ(text->m_refCount.load(), 1);
    RefString_Release(text);

    // A compiled script: called with pointers to the arguments; the record form takes the values.
    auto* compiled = new CScript("compiled");
    CompiledFunctionRecord function = {"mvl_Script_compiled", Compiled, nullptr};
    compiled->m_pCompiledFunction = &function;
    // Script_Add gives the table index; adding the base turns it into the id form, as a small
    // number would be taken for a builtin.
    const int32_t id = SCRIPT_ID_BASE + Script_Add(compiled);
    ScriptArgs values = {1, &one};
    EXPECT_TRUE(Script_ExecuteWithArgs(id, nullptr, nullptr, 1, &result, &values));
    EXPECT_EQ(result.val, 7);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[2].argument, 4);
    EXPECT_EQ(one.kind, VALUE_REAL) << "left to the caller";
    // With no arguments the record may be null; the callback then does not touch its argument
    // array.
    EXPECT_TRUE(Script_ExecuteWithArgs(id, nullptr, nullptr, 0, &result, nullptr));
}

} // namespace
