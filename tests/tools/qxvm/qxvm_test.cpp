/*
 * Checks how qxvm loads, binds, lists and runs a game, using small games written as assembly text.
 * The path is the same in most tests: qxgame::Assemble turns the text into a game image and a
 * debug image, qxvm::Load binds names to ids in the code words, and the test then reads
 * qxvm::Loaded or calls Run, List or Main. Function tables, options and the exit code are shared
 * by the whole process, so the fixtures set them up before a test and put them back after it.
 * Builtins must be registered before a load, because that is when calls are bound. Games that run
 * report through g_recorded, which holds the numbers their code passed to the record builtin.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_List.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RunnerState.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/Error.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Exception.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Instance/VMInternal_Functions.h"
#include "Files/Script/Script_Main.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData.h"
#include "Files/Variable/Variable_Global.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/CaptureStdout.h"
#include "Platform/PlatformPaths.h"
#include "support/FunctionTables.h"
#include "support/DeathTestSharing.h"
#include "support/TempDir.h"

namespace {

// Does nothing: the games that call it are loaded for their words and never run.
void Builtin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// Two codes (one running the other's bytecode from a label), globals, a script, the global
// initialisation list, a code text and a line table. The words are loaded, bound and listed, never
// run: they take values the stack does not hold, so the tests that load them switch the load-time
// stack check off.
const char* const kGame = R"(
.project "round trip"
.option 21 29
.var score global
.var lives global
.code main locals=2 args=1
.text "score = 1;\nshow(\"tab\there\");"
.line 0
    push.i.e 1
    conv.i.v
    pop.v.v global.$score$
.line 11
again:
    push.v global.$score$:8
    push.s "tab\there \"quoted\" \\ end"
    call.i show 1
    popz.v
    pushref.i helper
    popz.v
    push.g.v $lives$
    call.i show 1
    bt again
    push.v global.$score$
    ret.v
.code helper args=1 flags=2
    push.l.v $tmp$
    call.i show 1
    exit.i
.code inner shares=main start=again locals=1
.script helper helper
.glob main
.glob inner
)";

// Gives each test empty function tables with two known builtins and one script, and undoes what a
// load leaves behind in the process.
class QxVmTest : public ::testing::Test {
protected:
    // Builtins are numbered in the order they are added, after the tables are emptied: first gets
    // 0 and show gets 1, the number the tests expect in the operand of a call to show.
    void SetUp() override {
        Function_FreeAll();
        TestFunctionTables_Clear();
        Function_Add("first", Builtin, 0, false);
        Function_Add("show", Builtin, 1, false);
        TestScripts_Add("helper");
    }
    // A loaded game's options are written to globals, and several tests switch the stack check
    // off. Without this reset, the next test in the process would start with those settings.
    void TearDown() override {
        qxvm::Unload();
        Code_SetLoadStackCheck(true);
        Function_FreeAll();
        TestFunctionTables_Clear();
        g_OptionEveryErrorFatal = false;
        ArrayCopyOnWrite = true;
        StrictNumberParse = true;
    }
    // Assembles and loads; the images live in the fixture.
    bool Load(const std::string& source, std::string* error) {
        // A source that does not assemble is a mistake in the test and is reported here; only the
        // loader's error goes back to the caller, since many tests expect one.
        std::string assembly;
        EXPECT_TRUE(qxgame::Assemble(source, &image_, &assembly)) << assembly;
        // A source without debug data gives an empty debug image, passed as null with size 0.
        return qxvm::Load(image_.game.data(), uint32_t(image_.game.size()),
                          image_.debug.empty() ? nullptr : image_.debug.data(), uint32_t(image_.debug.size()),
                          error);
    }
    // ASSERT_TRUE in a helper leaves only the helper, so after a failed load the calling test
    // still runs on.
    void MustLoad(const std::string& source) {
        std::string error;
        ASSERT_TRUE(Load(source, &error)) << error;
    }
    // Copies the words, so the result outlives Unload. m_size counts bytes, hence the division by
    // 4. For an entry that shares another's bytecode this is the whole shared buffer, not just the
    // part from its start.
    static std::vector<uint32_t> Words(const CCode* code) {
        return std::vector<uint32_t>(code->m_pVM->m_pCode, code->m_pVM->m_pCode + code->m_pVM->m_size / 4);
    }
    qxgame::Image image_;
};

// Loads kGame and compares single words. Ids are given from 100000 upwards, here to score, lives
// and then tmp, which no .var declares and which helper alone uses.
TEST_F(QxVmTest, EveryChainedOperandGetsItsId) {
    Code_SetLoadStackCheck(false);
    MustLoad(kGame);
    const qxvm::Game& game = qxvm::Loaded();
    ASSERT_EQ(game.codes.size(), 3u);
    const int32_t score = Code_Variable_Find("score"), lives = Code_Variable_Find("lives"),
                  tmp = Code_Variable_Find("tmp");
    EXPECT_EQ(score, 100000);
    EXPECT_EQ(lives, 100001);
    EXPECT_EQ(tmp, 100002);

    // An instruction with an operand takes two words, the others one. So push.i.e is word 0,
    // conv.i.v word 1, and pop.v.v words 2 and 3, with its variable in word 3. That operand
    // becomes 0xA00186A0: the flags 0xA0000000 with 100000, which is 0x186A0.
    const std::vector<uint32_t> main = Words(game.codes[0]);
    EXPECT_EQ(main[3], 0xA0000000u | uint32_t(score)); // pop.v.v global.$score$
    EXPECT_EQ(main[5], 0x80000000u | uint32_t(score)); // flags 8 kept
    EXPECT_EQ(main[6], 0xC0060000u);
    EXPECT_EQ(GameData_GetString(int32_t(main[7])), std::string("tab\there \"quoted\" \\ end"));
    EXPECT_EQ(main[9], 1u);                             // call.i show: builtin 1
    EXPECT_EQ(main[12], uint32_t(100000 | 0x05000000)); // pushref.i helper: script 0
    EXPECT_EQ(main[15], 0xA0000000u | uint32_t(lives)); // push.g.v
    EXPECT_EQ(main[17], 1u);
    EXPECT_EQ(main[20], 0xA0000000u | uint32_t(score));
    const std::vector<uint32_t> helper = Words(game.codes[1]);
    EXPECT_EQ(helper[1], 0xA0000000u | uint32_t(tmp));
    EXPECT_EQ(helper[3], 1u);

    // The sharing entry runs main's words from the label, and the buffers share their tables.
    const CCode* inner = game.codes[2];
    EXPECT_EQ(inner->m_pVM->m_pCode, game.codes[0]->m_pVM->m_pCode);
    // In bytes: four words stand before the label again, one each for push.i.e and conv.i.v and
    // two for pop.v.v.
    EXPECT_EQ(inner->m_offset, 16);
    EXPECT_EQ(inner->m_pVM->m_pHandlers, game.codes[0]->m_pVM->m_pHandlers);
    for (const CCode* code : game.codes) EXPECT_NE(code->m_pVM->m_pHandlers, nullptr);

    EXPECT_STREQ(game.projectName, "round trip");
    ASSERT_EQ(game.scripts.size(), 1u);
    EXPECT_STREQ(game.scripts[0].name, "helper");
    // Scripts and global initialisation entries name their code by its position: main is 0, helper
    // 1 and inner 2.
    EXPECT_EQ(game.scripts[0].codeId, 1);
    EXPECT_EQ(game.globs, (std::vector<int32_t>{0, 2}));
    EXPECT_STREQ(game.codes[0]->m_pText, "score = 1;\nshow(\"tab\there\");");
    ASSERT_NE(game.codes[0]->m_pVMDebugInfo, nullptr);
    EXPECT_EQ(game.codes[0]->m_pVMDebugInfo->m_size, 16);
    EXPECT_TRUE(g_OptionEveryErrorFatal);
    EXPECT_TRUE(ArrayCopyOnWrite);
    EXPECT_TRUE(StrictNumberParse); // bit 31 clear
}

// The patches turn the chain round. The variable's first reference becomes the instruction at byte
// 8, whose operand at byte 12 is 0xAFFFFFF8. Its low 28 bits read as a signed number are -8, which
// leads back to the instruction at byte 0.
TEST_F(QxVmTest, BindingKeepsBits27To31OfBackwardReferences) {
    Code_SetLoadStackCheck(false);
    // One variable referenced twice, chained from the later instruction back to the earlier one: the
    // distance is negative, so bit 27 is set, and it stays set once the id is written.
    MustLoad(R"(
.code c
    push.v $v$
    push.v $v$
.patch var.v+16 bytecode.c+8
.patch bytecode.c+12 0xAFFFFFF8
.patch bytecode.c+4 0x50000000
)");
    const std::vector<uint32_t> words = Words(qxvm::Loaded().codes[0]);
    const uint32_t id = uint32_t(Code_Variable_Find("v"));
    // The id replaces only the bits below 27. Of 0xAFFFFFF8 the top five bits remain, 0xA8000000,
    // although bit 27 was part of the distance; 0x50000000 keeps its own top bits in the same way.
    EXPECT_EQ(words[3], 0xA8000000u | id);
    EXPECT_EQ(words[1], 0x50000000u | id);
}

// Makes a round trip: load, list, assemble the listing, load again and compare. An instruction
// whose listed form loses a flag or an operand shows up as a word that differs.
TEST_F(QxVmTest, TheListingShowsBoundNamesAndAssemblesToTheSameCodeWords) {
    Code_SetLoadStackCheck(false);
    MustLoad(kGame);
    // Words returns copies, which is what lets them be compared after the first game is unloaded.
    std::vector<std::vector<uint32_t>> loaded;
    for (const CCode* code : qxvm::Loaded().codes) loaded.push_back(Words(code));
    CaptureStdout out;
    qxvm::List();
    const std::string listing = out.Finish();
    EXPECT_NE(listing.find("call.i    show\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("pop.v.v   $score$\n"), std::string::npos);
    // The listing has to escape quotes, tabs and backslashes again, or the assembler would read
    // another string from it.
    EXPECT_NE(listing.find("push.s    \"tab\\there \\\"quoted\\\" \\\\ end\"\n"), std::string::npos);
    EXPECT_NE(listing.find(".code \"inner\" shares=\"main\" start=16"), std::string::npos);

    // The first game has to go before the second load. The listing is then loaded without a debug
    // image, which the code words do not need.
    qxvm::Unload();
    qxgame::Image relisted;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(listing, &relisted, &error)) << error;
    ASSERT_TRUE(qxvm::Load(relisted.game.data(), uint32_t(relisted.game.size()), nullptr, 0, &error))
        << error;
    // An assertion, because the loop below indexes both lists by the same number.
    ASSERT_EQ(qxvm::Loaded().codes.size(), loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(Words(qxvm::Loaded().codes[i]), loaded[i]) << i;
    EXPECT_EQ(qxvm::Loaded().globs, (std::vector<int32_t>{0, 2}));
}

TEST_F(QxVmTest, TheCommandLineLoadsListsAndReportsLoadErrorsWithStatusOne) {
    Code_SetLoadStackCheck(false);
    TempDir dir;
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(kGame, &image, &error)) << error;
    const std::string path = dir.Path() + "/game.unx";
    ASSERT_TRUE(qxgame::WriteFile(path, image.game, &error));
    ASSERT_TRUE(qxgame::WriteFile(qxgame::DebugFileName(path), image.debug, &error));
    // args is taken by value, so the strings, and the character buffers argv points into, live
    // until Main has returned.
    auto run = [](std::vector<std::string> args, std::string* output) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        CaptureStdout out;
        const int status = qxvm::Main(int(argv.size()), argv.data());
        *output = out.Finish();
        return status;
    };
    std::string output;
    EXPECT_EQ(run({"qxvm", "--list", path}, &output), 0);
    EXPECT_NE(output.find(".glob \"inner\""), std::string::npos);
    // Without a game to load the status is 2, for wrong usage; a file that cannot be loaded gives
    // 1.
    EXPECT_EQ(run({"qxvm"}, &output), 2);
    EXPECT_EQ(run({"qxvm", dir.Path() + "/missing.unx"}, &output), 1);

    // Cuts the file but leaves the length in its FORM header as it was. That length does not count
    // the 8 bytes of the header itself: a file of 100 bytes cut to 97 is reported with size 97 and
    // szFORM 92, which is 97 + 3 - 8.
    image.game.resize(image.game.size() - 3);
    ASSERT_TRUE(qxgame::WriteFile(path, image.game, &error));
    EXPECT_EQ(run({"qxvm", path}, &output), 1);
    EXPECT_EQ(output, "Error attempting to load wad file with unexpected size " +
                          std::to_string(image.game.size()) + " szFORM " +
                          std::to_string(image.game.size() + 3 - 8) + "\n");
}

// What the running game's builtins saw.
std::vector<double> g_recorded;
// Kept for comparison only. The objects are freed when the run ends, so these pointers must not be
// followed afterwards.
std::vector<QxObjectBase*> g_recordedSelves;
// Notes the first argument, or -1 when there is none or it is not a real number, so that a wrong
// call shows up in the list and does not vanish. The result is set because the calling code pops
// one.
void Record(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    g_recorded.push_back(argc > 0 && args[0].kind == VALUE_REAL ? args[0].val : -1);
    g_recordedSelves.push_back(reinterpret_cast<QxObjectBase*>(self));
    RValue_SetUndefined(&result);
}
// Stands for a game that chooses its exit status, which Main then returns.
void SetStatus(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_ExitCode = argc > 0 ? int32_t(args[0].val) : 0;
    RValue_SetUndefined(&result);
}
// Raises an error in the middle of global initialisation and sets no result, to reach the
// top-level guard.
void Fail(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("failed in global initialisation");
}

// Three global-initialisation codes, each calling a builtin with a number.
std::string RunnableGame(const char* second) {
    // Only the builtin called by g2 changes. With record the list becomes 1, 2, 3; with set_status
    // the 2 becomes the exit status and the list is 1, 3.
    return std::string(".code g1\n push.i.e 1\n conv.i.v\n call.i record 1\n popz.v\n exit.i\n"
                       ".code g2\n push.i.e 2\n conv.i.v\n call.i ") +
           second +
           " 1\n popz.v\n exit.i\n"
           ".code g3\n push.i.e 3\n conv.i.v\n call.i record 1\n popz.v\n exit.i\n"
           ".script helper g1\n.glob g1\n.glob g2\n.glob g3\n";
}

// Adds the builtins that let a running game report back, and starts each test with empty records
// and an exit code of 0.
class QxVmRunTest : public QxVmTest {
protected:
    void SetUp() override {
        // The base set-up comes first: it empties the function table and would remove builtins
        // added before it.
        QxVmTest::SetUp();
        Function_Add("record", Record, 1, false);
        Function_Add("set_status", SetStatus, 1, false);
        Function_Add("fail", Fail, 1, false);
        g_recorded.clear();
        g_recordedSelves.clear();
        g_ExitCode = 0;
    }
    void TearDown() override {
        g_ExitCode = 0;
        QxVmTest::TearDown();
    }
};

// The collector reads its clock only while it collects. Shutdown forgets the global object before its
// own collections (and resets the collection counter), so a read while the global object still lives
// is the frame's collection.
int32_t g_clockReadsWithGlobalObject = 0;
// Stands in for the collector's clock. The time it gives never moves; only the number of calls
// matters.
int64_t CountingClock() {
    if (g_GlobalObject != nullptr) ++g_clockReadsWithGlobalObject;
    return 0;
}

TEST_F(QxVmRunTest, TheGlobalInitialisationCodeRunsWithTheGlobalObjectAndEndsTheFrame) {
    MustLoad(RunnableGame("record"));
    g_clockReadsWithGlobalObject = 0;
    // The clock is a process-wide setting, so it is put in for this one run and taken out before
    // the checks, which may leave the test early.
    GC_SetClock(CountingClock);
    CaptureStdout out;
    EXPECT_EQ(qxvm::Run(), 0);
    GC_SetClock(nullptr);
    out.Finish();
    EXPECT_EQ(g_recorded, (std::vector<double>{1, 2, 3}));
    ASSERT_EQ(g_recordedSelves.size(), 3u);
    EXPECT_NE(g_recordedSelves[0], nullptr) << "self is the global object";
    // The first and third codes must see the same self, so the global object is not made anew for
    // each code.
    EXPECT_EQ(g_recordedSelves[0], g_recordedSelves[2]);
    EXPECT_GT(g_clockReadsWithGlobalObject, 0) << "the frame's collection ran";
    EXPECT_EQ(g_GlobalObject, nullptr) << "every object is freed afterwards";
    EXPECT_EQ(Script_GlobalCodeCount(), 3);
}

// The variable chunk's counts size tables: they may announce more variables than the chunk has
// records (an instance count of 0 stands for 2), up to a ceiling no game reaches. Each such game loads,
// its global object is sized by the counts, and its code runs.
TEST_F(QxVmRunTest, VariableCountsAboveTheRecordsLoadAndRun) {
    const struct {
        const char* counts;
        uint32_t slots;  // the global object's slots: max(global count, instance count)
        int32_t globals; // the global variable count
    } cases[] = {
        {"0 0 0", 2, 0},
        {"0 2 0", 2, 0},
        {"3 2 5", 3, 3},
        {"1048576 1048576 1048576", 1048576, 1048576},
    };
    // A row such as "3 2 5" gives three slots, the larger of 3 and 2; the 5 has no part in it. "0
    // 0 0" gives two, because the instance count is taken as 2. The last row sits exactly on the
    // limit of 1048576, and the malformed images include 1048577, the first count refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counts);
        // All rows run inside one test, so SetUp does not clear the list between them.
        g_recorded.clear();
        MustLoad(std::string(".var speed self\n.varcounts ") + c.counts +
                 "\n.code g1\n push.i.e 7\n conv.i.v\n pop.v.v self.$speed$\n push.v self.$speed$\n"
                 " call.i record 1\n popz.v\n exit.i\n.glob g1\n");
        // The global object exists as soon as the load is done, before any code runs. It is
        // checked first because the next line reads through it.
        ASSERT_NE(g_GlobalObject, nullptr);
        EXPECT_EQ(g_GlobalObject->m_numSlots, c.slots);
        EXPECT_EQ(g_GlobalVariableCount, c.globals);
        CaptureStdout out;
        EXPECT_EQ(qxvm::Run(), 0);
        out.Finish();
        EXPECT_EQ(g_recorded, std::vector<double>{7});
        qxvm::Unload();
    }
}

// Runs the whole program through Main, once in this process for a status the game sets and once in
// a child for an error that ends the process.
TEST_F(QxVmRunTest, TheCommandLineExitsWithTheGamesStatus) {
    SharedTempDir dir{"QX_QXVM_STATUS_DIR"}; // shared with the death tests' children
    std::string error;
    auto write = [&](const std::string& source) {
        qxgame::Image image;
        EXPECT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        const std::string path = dir.Path() + "/game.unx";
        EXPECT_TRUE(qxgame::WriteFile(path, image.game, &error));
        return path;
    };
    const std::string path = write(RunnableGame("set_status"));
    // Main takes writable character pointers, so the arguments are arrays or string buffers and
    // not literals.
    char program[] = "qxvm";
    std::string pathText = path;
    char* argv[] = {program, pathText.data()};
    {
        // The gamepad family reads its mapping file beside the program, whose first lookup prints it.
        CaptureStdout quiet;
        Platform_GetProgramDirectory();
    }
    CaptureStdout out;
    EXPECT_EQ(qxvm::Main(2, argv), 2) << "the status the game set";
    // The output is compared as a whole, so one extra line, such as that of the directory lookup
    // above, would fail it. The global count of 3 is the number of .glob entries.
    EXPECT_EQ(out.Finish(),
              "Script_Init called with Script_Main_number 1\nScript_Free called with 1 and global 3\n");
    EXPECT_EQ(g_recorded, (std::vector<double>{1, 3}));

    // A script exception that nothing catches: the top-level guard reports it and ends the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string failing = write(RunnableGame("fail"));
    std::string failingText = failing;
    char* failingArgv[] = {program, failingText.data()};
    const std::string rule(92, '#');
    // EXPECT_EXIT matches only what the child writes to stderr, so stdout is joined to it before
    // Main runs. The (.|\n)* parts let the report have several lines between its two rules.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            qxvm::Main(2, failingArgv);
        },
        testing::ExitedWithCode(1), rule + "\n(.|\n)*failed in global initialisation(.|\n)*" + rule);
}

// A thrown value that no try catches leaves the run through the top-level guard: status 1 with the
// handler-less report, or the status the game's unhandled-exception script returns.
TEST_F(QxVmRunTest, AnUncaughtThrowEndsTheRunUnlessTheGamesHandlerDecides) {
    SharedTempDir dir{"QX_QXVM_THROW_DIR"}; // shared with the death tests' children
    auto write = [&](const std::string& name, const std::string& source) {
        qxgame::Image image;
        std::string error;
        EXPECT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        const std::string path = dir.Path() + "/" + name;
        EXPECT_TRUE(qxgame::WriteFile(path, image.game, &error)) << error;
        return path;
    };
    // Throws the number 5. Both games share this piece, so they differ only in whether a handler
    // was set first.
    const std::string throwFive = " push.i.e 5\n conv.i.v\n call.i @@throw@@ 1\n popz.v\n exit.i\n";
    std::string plain = write("plain.unx", ".code g1\n" + throwFive + ".glob g1\n");
    // 100000 is the id of script 0, the handler, and is passed to exception_unhandled_handler
    // before the throw. The handler returns 0, and that is the status expected from the child; the
    // plain game ends with 1.
    std::string handled = write("handled.unx", ".code handler\n push.i.e 0\n conv.i.v\n ret.v\n"
                                               ".code g1\n push.i 100000\n conv.i.v\n"
                                               " call.i exception_unhandled_handler 1\n popz.v\n" +
                                                   throwFive + ".script handler handler\n.glob g1\n");
    char program[] = "qxvm";
    // Runs only in the death test's child, so the two builtins are added there and not in the
    // parent. If Main returns, exit turns its value into the status EXPECT_EXIT checks; without it
    // the child would go on past the statement.
    auto run = [&](std::string& path) {
        Function_Add("@@throw@@", F_JSThrow, 1, false);
        Function_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1, false);
        char* argv[] = {program, path.data()};
        dup2(STDERR_FILENO, STDOUT_FILENO);
        exit(qxvm::Main(2, argv));
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run(plain), testing::ExitedWithCode(1), "Unable to find a handler for exception 5");
    EXPECT_EXIT(run(handled), testing::ExitedWithCode(0), "");
}

// $PRINT is called by name from assembled code and prints its text as it stands, never as a format.
TEST_F(QxVmRunTest, PrintCalledByNameWritesItsTextAsItStands) {
    // Must come before the load: a call to a name that is not yet registered is a load error.
    VMInternal_Functions_Register();
    MustLoad(".code g1\n push.s \"%s%n 100%\"\n conv.s.v\n call.i $PRINT 1\n popz.v\n exit.i\n.glob g1\n");
    CaptureStdout out;
    EXPECT_EQ(qxvm::Run(), 0);
    // Read as a format, the text would lose its %s and %n, so finding them unchanged shows that it
    // was printed as data.
    EXPECT_NE(out.Finish().find("%s%n 100%"), std::string::npos);
}

// $PRINT takes one value and reads it without counting: called with none it prints undefined, never
// the value waiting on the stack under the call.
TEST_F(QxVmRunTest, ABuiltinCalledWithFewerValuesThanItTakesReadsUndefinedForTheMissingOnes) {
    VMInternal_Functions_Register();
    MustLoad(".code g1\n push.s \"waiting\"\n conv.s.v\n call.i $PRINT 0\n popz.v\n call.i $PRINT 1\n"
             " popz.v\n exit.i\n.glob g1\n");
    CaptureStdout out;
    EXPECT_EQ(qxvm::Run(), 0);
    // The first call is given no values and prints "undefined"; "waiting" stays on the stack and
    // is printed by the second call, which takes one. Had the first call read the stack, "waiting"
    // would have come first.
    const std::string printed = out.Finish();
    EXPECT_NE(printed.find("undefinedwaiting"), std::string::npos) << printed;
}

// Each case damages one thing in a valid game, or writes one faulty instruction, and expects an
// error that names it. The load has to fail as a whole, leaving no codes behind.
TEST_F(QxVmTest, MalformedImagesGiveALoadErrorNamingTheFault) {
    Code_SetLoadStackCheck(false);
    struct Case {
        const char* what;
        std::string source;
        // A part of the message is enough, so most cases need not repeat offsets that depend on
        // the layout of the image.
        const char* fault;
    };
    const std::string game = kGame;
    // A .patch line overwrites one word of the assembled image. For example, bytecode.main+12 is
    // the operand of the first reference to score: a distance of 0 there keeps the walk on the
    // spot, so it runs longer than its chain, while 0x100000 takes it out of the code.
    // bytecode.main+32 is the call in word 8, which a variable chain may not reach.
    const std::vector<Case> cases = {
        {"FORM size", game + ".patch 4 12", "Error attempting to load wad file with unexpected size"},
        {"a chunk past the end", game + ".patch chunk.FUNC-4 0x10000", "FUNC chunk at"},
        {"an unknown chunk", game + ".chunk ABCD 1", "unknown Chunk ABCD:1145258561\n"},
        {"no header", game + ".omit GEN8", "the game data has no header chunk"},
        {"an old header", game + ".patch chunk.GEN8 0x0E00", "VARI chunk: reference 0 of"},
        {"a project name outside", game + ".patch chunk.GEN8+40 0x7FFFFFFF", "project name at 2147483647"},
        {"instructions past the code's length", ".code c\n push.i.e 1\n .word 0xC0000000 0\n",
         "instruction c0000000 at 4 runs past the end of the code (12 bytes)"},
        {"an operand past the end", ".code c\n push.i.e 1\n .word 0xC0020000\n",
         "instruction c0020000 at 4 runs past"},
        {"a length that cuts an operand", ".code c\n call.i show 1\n .length 4\n",
         "FUNC chunk: reference 0 of show"},
        {"a looping variable chain", game + ".patch bytecode.main+12 0xA0000000",
         "VARI chunk: the walk of score runs longer than its chain"},
        {"a variable chain leaving the code", game + ".patch bytecode.main+12 0xA0100000",
         "VARI chunk: reference 1 of score at"},
        {"a variable chain onto a call", game + ".patch var.score+16 bytecode.main+32",
         "VARI chunk: reference 0 of score at"},
        {"a global count above the limit", game + ".patch chunk.VARI 0x40000000",
         "VARI chunk at 680: variable counts 1073741824, 1 and 0 exceed the limit of 1048576\n"},
        {"an instance count above the limit", game + ".patch chunk.VARI+4 0x7FFFFFFF",
         "variable counts 2, 2147483647 and 0 exceed the limit of 1048576\n"},
        {"a third count just above the limit", game + ".patch chunk.VARI+8 1048577",
         "variable counts 2, 1 and 1048577 exceed the limit of 1048576\n"},
        {"a variable name outside", game + ".patch var.lives 0x7FFFFFF0", "VARI chunk at"},
        {"a looping function chain", game + ".patch bytecode.main+36 0",
         "FUNC chunk: the walk of show runs longer than its chain"},
        {"a function chain leaving the code", game + ".patch bytecode.main+36 0x400000",
         "FUNC chunk: reference 1 of show at"},
        {"a function chain onto a push", game + ".patch func.show+8 bytecode.main+4",
         "is not the operand of a call or a script reference"},
        {"a function list past its chunk", game + ".patch chunk.FUNC 100", "FUNC chunk at"},
        {"an unknown function", ".code c\n call.i nosuchthing 0\n",
         "Error on load\nUnable to find function nosuchthing\n"},
        {"a string beyond the table", ".code c\n push.s 99\n", "string 99 at 0 is beyond the string count"},
        {"a builtin beyond the table", ".code c\n call.i 5000 0\n",
         "call at 0 of builtin 5000 is beyond the builtin count"},
        {"a script beyond the table", ".code c\n call.i 100001 0\n", "script 1 is beyond the script count 0"},
        {"a branch outside the code", ".code c\n b 64\n", "branch at 0 to 64"},
        {"a start inside an operand", game + ".patch entry.inner+16 12",
         "start offset 12 is not an instruction"},
        {"a script naming no code", game + ".patch script.helper+4 9", "script helper names code 9"},
        {"a glob entry naming no code", game + ".patch chunk.GLOB+8 3", "entry 1 names code 3"},
        {"a line table outside the debug file", game + ".patchdebug record.main 0x100000", "line table 0 at"},
        {"a code text outside the debug file", game + ".patchdebug chunk.SCPT+4 0x100000", "code text 0 at"},
        {"a code record outside", game + ".patch chunk.CODE+8 0x7FFFFFF0", "code record 1 at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // The error is new for each case, so a message left from the case before cannot satisfy
        // the search.
        EXPECT_FALSE(Load(c.source, &error));
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        // A refused image must leave nothing loaded, neither in qxvm nor in the game data tables;
        // the next case loads without an Unload in between.
        EXPECT_TRUE(qxvm::Loaded().codes.empty());
        EXPECT_EQ(GameData_CodeCount(), 0);
    }
}

// Flips, truncations and truncations with a repaired FORM size: every damaged image either loads or
// gives a load error; none reads outside its image (the sanitizer build checks that).
TEST_F(QxVmTest, SeededRandomCorruptionNeverReadsOutsideTheImage) {
    qxgame::Image pristine;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(kGame, &pristine, &error)) << error;
    int loaded = 0, refused = 0;
    // Every seed starts its own generator, so the image behind a reported seed can be made again
    // without running the seeds before it.
    for (uint32_t seed = 1; seed <= 5000; ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> game = pristine.game, debug = pristine.debug;
        // About one image in four has its debug part damaged and its game part left whole.
        std::vector<uint8_t>& target = (random() % 4 == 0) ? debug : game;
        switch (random() % 3) {
        case 0: {
            // One to four single-bit flips. Two may hit the same bit and cancel out, which leaves
            // an image that loads.
            const int flips = 1 + int(random() % 4);
            for (int i = 0; i < flips; ++i) target[random() % target.size()] ^= uint8_t(1u << (random() % 8));
            break;
        }
        case 1:
            // The new size runs from 0 to one less than the old, so the image always gets shorter
            // and may become empty.
            target.resize(random() % target.size());
            break;
        default: {
            // Keeps at least the 8 header bytes, so the length at byte 4 can be written. An image
            // cut to 60 bytes gets the length 52. With the size put right, the loader gets past
            // its size check and on to the chunks that were cut.
            target.resize(8 + random() % (target.size() - 8));
            const uint32_t form = uint32_t(target.size() - 8);
            memcpy(&target[4], &form, 4);
            break;
        }
        }
        // Each image in a block of its own size, so that any read past it is caught.
        std::vector<uint8_t> exactGame(game), exactDebug(debug);
        // Resizing a vector downwards keeps its old memory, so a read past the end of the cut one
        // could go unnoticed; the copies are allocated for their own size.
        const bool ok =
            qxvm::Load(exactGame.data(), uint32_t(exactGame.size()),
                       exactDebug.empty() ? nullptr : exactDebug.data(), uint32_t(exactDebug.size()), &error);
        if (ok) {
            ++loaded;
            // The lister reads what loaded.
            char line[512];
            // VM_ListInstruction returns the bytes it has read, which moves the position on to the
            // next instruction until the end of the code.
            for (const CCode* code : qxvm::Loaded().codes)
                for (int32_t at = 0; at < code->m_pVM->m_size;)
                    at += VM_ListInstruction(code->m_pVM->m_pCode, at, code->m_pVM->m_size, line,
                                             int32_t(sizeof line));
        } else {
            ++refused;
            // A refusal has to come with a message in one of the loader's two forms; an empty or
            // leftover text of another kind fails.
            EXPECT_TRUE(error.rfind("Error", 0) == 0 || error.rfind("unknown Chunk", 0) == 0)
                << "seed " << seed << ": " << error;
        }
        qxvm::Unload();
    }
    // Both results must occur. If every image were refused, the code behind the first checks would
    // never be tried, and if none were, the damage would be missing its target.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

} // namespace

namespace {

// Fills each {key} of the text with its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    // The search starts again from the beginning after each replacement, so a value must not
    // contain its own key in braces, or the loop would not end. The 2 added to the length is for
    // the braces.
    for (const auto& [key, value] : values)
        for (size_t at = text.find("{" + key + "}"); at != std::string::npos; at = text.find("{" + key + "}"))
            text.replace(at, key.size() + 2, value);
    return text;
}

// A program whose variables and functions are named at {total}, {label}, {print}, {show} and {ref}.
const char* const kTwinProgram = R"(
.var total global
.var label global
.code show
    push.v global.{label}
    call.i {print} 1
    popz.v
    push.v global.{total}
    call.i {print} 1
    popz.v
    exit.i
.code init
    push.s "total "
    conv.s.v
    pop.v.v global.{label}
    push.i.e 20
    conv.i.v
    pop.v.v global.{total}
    push.v global.{total}
    push.i.e 22
    conv.i.v
    add.v.v
    pop.v.v global.{total}
    call.i {show} 0
    popz.v
    pushref.i {ref}
    popz.v
    call.i {show} 0
    popz.v
    exit.i
.script show show
.glob init
)";

} // namespace

// The program with its names left to the loader (chained references) and the same program with the
// ids the loader gave those names written in (pre-bound) print the same text.
TEST_F(QxVmRunTest, AChainedProgramPrintsWhatItsPreBoundTwinPrints) {
    VMInternal_Functions_Register();
    MustLoad(Fill(kTwinProgram, {{"total", "$total$"},
                                 {"label", "$label$"},
                                 {"print", "$PRINT"},
                                 {"show", "show"},
                                 {"ref", "show"}}));
    // The ids have to be read while the first game is loaded, since they are what the second text
    // is built from.
    const int32_t total = Code_Variable_Find("total"), label = Code_Variable_Find("label");
    int32_t print = -1, show = -1;
    ASSERT_TRUE(Code_Function_Find("$PRINT", &print));
    // Scripts are looked up by the same function as builtins, so one call gives the number that
    // can stand in for the name, whichever it is.
    ASSERT_TRUE(Code_Function_Find("show", &show));
    CaptureStdout chainedOut;
    EXPECT_EQ(qxvm::Run(), 0);
    const std::string chained = chainedOut.Finish();
    qxvm::Unload();

    // The form $#100000$ writes a variable's id straight into the operand, so no chain is left for
    // the loader to follow. A call takes the plain id, but pushref also needs the script type
    // bits, hence the OR for ref alone.
    MustLoad(Fill(kTwinProgram, {{"total", "$#" + std::to_string(total) + "$"},
                                 {"label", "$#" + std::to_string(label) + "$"},
                                 {"print", std::to_string(print)},
                                 {"show", std::to_string(show)},
                                 {"ref", std::to_string(uint32_t(show) | VM_PUSHREF_SCRIPT_TYPE)}}));
    CaptureStdout preBoundOut;
    EXPECT_EQ(qxvm::Run(), 0);
    const std::string preBound = preBoundOut.Finish();
    // init stores 20, adds 22 and calls show twice, and $PRINT adds no newline, so the text and
    // the number appear two times in a row. This check keeps two empty outputs from passing as
    // equal.
    EXPECT_NE(chained.find("total 42total 42"), std::string::npos) << chained;
    EXPECT_EQ(chained, preBound);
}

// The demo names its variables and functions only through chained records; loaded through the
// passes, its global-initialisation code runs at preparation and shows the greeting.
TEST_F(QxVmRunTest, TheDemoIsLinkedThroughItsChainsAndShowsItsGreetingAtPreparation) {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    // Must stop the test here: building a std::string from a null pointer is undefined.
    ASSERT_NE(tests, nullptr);
    std::vector<uint8_t> source;
    std::string error;
    ASSERT_TRUE(qxgame::ReadFile(std::string(tests) + "/../demo/game.qxs", &source, &error)) << error;
    // The demo file is assembly text, so its bytes go through the same assembler and loader as the
    // games written in this file.
    MustLoad(std::string(source.begin(), source.end()));
    CaptureStdout out;
    EXPECT_EQ(qxvm::Run(), 0);
    EXPECT_NE(out.Finish().find("Hello from the Mavrel demo\n"), std::string::npos);
}

namespace {

// A one-room game whose placed instance records 1 in Create, 2 in each Step, 5 in Room End and 6 in
// Game End.
const char* const kRoomGame = R"(
.code Create
 push.i.e 1
 conv.i.v
 call.i record 1
 popz.v
 exit.i
.code Step
 push.i.e 2
 conv.i.v
 call.i record 1
 popz.v
 exit.i
.code RoomEnd
 push.i.e 5
 conv.i.v
 call.i record 1
 popz.v
 exit.i
.code GameEnd
 push.i.e 6
 conv.i.v
 call.i record 1
 popz.v
 exit.i
.object obj_counter
.event 0 0 Create
.event 3 0 Step
.event 7 5 RoomEnd
.event 7 3 GameEnd
.room rm_only
.instance 0 0 0 100001
.rooms 0
)";

// Runs the room game through Main with different frame counts and reads the order of its events
// from g_recorded.
TEST_F(QxVmRunTest, FramesStartTheFirstRoomAndStepItWithoutDrawing) {
    TempDir dir;
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(kRoomGame, &image, &error)) << error;
    const std::string path = dir.Path() + "/room.unx";
    ASSERT_TRUE(qxgame::WriteFile(path, image.game, &error));
    const struct {
        const char* frames;
        std::vector<double> recorded;
    } cases[] = {
        {"3", {1, 2, 2, 2, 5, 6}},
        {"0", {1, 5, 6}},
    };
    // With 3 frames the list is Create, three Steps, Room End and Game End: 1, 2, 2, 2, 5, 6. With
    // 0 the room still starts and ends but is never stepped, which leaves 1, 5, 6.
    for (const auto& c : cases) {
        g_recorded.clear();
        std::vector<std::string> args = {"qxvm", "--frames", c.frames, path};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        CaptureStdout out;
        EXPECT_EQ(qxvm::Main(int(argv.size()), argv.data()), 0) << c.frames;
        const std::string printed = out.Finish();
        EXPECT_NE(printed.find("About to startroom\n"), std::string::npos) << printed;
        EXPECT_EQ(g_recorded, c.recorded) << c.frames;
    }
    // Without --frames no room starts.
    g_recorded.clear();
    std::vector<std::string> args = {"qxvm", path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CaptureStdout out;
    EXPECT_EQ(qxvm::Main(int(argv.size()), argv.data()), 0);
    out.Finish();
    // Loading and global initialisation alone must not create the placed instance, so not even its
    // Create event is recorded.
    EXPECT_TRUE(g_recorded.empty());
    char bad[] = "x";
    // A frame count that is not a number is wrong usage, so the status is 2 and the usage line is
    // all that is printed, although the game file itself is valid.
    std::vector<std::string> badArgs = {"qxvm", "--frames", bad, path};
    // The old pointers belong to the strings in args, so the list is emptied and filled again from
    // badArgs.
    argv.clear();
    for (std::string& a : badArgs) argv.push_back(a.data());
    CaptureStdout usage;
    EXPECT_EQ(qxvm::Main(int(argv.size()), argv.data()), 2);
    EXPECT_EQ(usage.Finish(), "usage: qxvm [--list] [--frames N] [--debugger PORT] game.unx\n");
}

} // namespace
