// The launcher's game data loaded with its link tables and its real process extension
// (libxprocess.so): the global scripts and the extension's initialiser run compiled, the global
// method gives version texts, and the process scripts start programs and read their output.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <thread>

#include "Files/Code/VM_Call.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/QxObjectBase.h"
#include "LauncherGame.h"
#include "LauncherUpdate.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherScripts.h"
#include "compiled_game/LinkTables.h"
#include "qxvm/QxVm.h"
#include "support/Environment.h"
#include "support/ValueMakers.h"

namespace launcher_end_to_end_test {

class LauncherEndToEndTest : public LauncherGameTest {
protected:
    void SetUp() override {
        LauncherGameTest::SetUp();
        // The launcher's own library in place of the recording one.
        std::filesystem::copy_file(QX_XPROCESS_LIBRARY, m_library,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(Load(LauncherGame_Source())) << GameData_GetError();
        CaptureStdout quiet;
        EXPECT_TRUE(Script_Prepare());
        EXPECT_TRUE(Extension_CallInitFunctions());
        m_output += quiet.Finish();
    }
    RValue* Global(LauncherVar var) { return g_GlobalObject->GetVariableRef(g_LauncherVars[var].id); }
    // Calls a compiled script with self the global object; the result's text ("" for a number).
    std::string Call(ScriptFunction script, std::initializer_list<RValue> values, RValue* result) {
        std::vector<RValue> args(values);
        std::vector<RValue*> pointers;
        for (RValue& v : args) pointers.push_back(&v);
        CInstance* self = GlobalSelf();
        script(self, self, *result, int32_t(pointers.size()), pointers.data());
        for (RValue& v : args) RValue_Destroy(&v);
        return RValue_Kind(result) == VALUE_STRING ? RValue_StringText(result) : "";
    }
};

RValue Text(const char* text) {
    RValue v;
    QxCreateString(&v, text);
    return v;
}

TEST_F(LauncherEndToEndTest, TheInitialiserAndGlobalScriptsRanCompiled) {
    EXPECT_EQ(RValue_ToReal(Global(LV_fd_stdout)), -1.0);
    EXPECT_EQ(RValue_ToReal(Global(LV_fd_stdin)), -1.0);
    EXPECT_EQ(RValue_Kind(Global(LV_fd_enable)), VALUE_BOOL);
    RValue version = Real(1.0203);
    RValue* args[] = {&version};
    RValue result = Undefined();
    Code_CallMethodValue(nullptr, nullptr, &result, 1, Global(LV_scr_str_version), args);
    ASSERT_EQ(RValue_Kind(&result), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&result), "1.02.03");
    RValue_Destroy(&result);
}

TEST_F(LauncherEndToEndTest, AStartedProgramsOutputReadsBackThroughTheStreamScripts) {
    RValue ignored = Undefined();
    Call(mvl_Script_file_text_enable_stddesc, {Bool(true)}, &ignored);
    RValue pid = Undefined();
    Call(mvl_Script_execute_shell, {Text("printf"), Text("%s-%s a b")}, &pid);
    ASSERT_GE(RValue_ToReal(&pid), 1.0);
    std::string out;
    for (int i = 0; i < 6000; ++i) {
        RValue finished = Undefined();
        RValue id = pid;
        RValue* args[] = {&id};
        QxCallExtension(nullptr, nullptr, &finished, 1,
                        g_LauncherFns[LF_CompletionStatusFromExecutedProcess].index, args);
        const bool done = RValue_ToReal(&finished) == 1.0;
        RValue text = Undefined();
        out += Call(mvl_Script_file_text_read_string_stdout, {pid}, &text);
        RValue_Destroy(&text);
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(out, "a-b");
    for (ScriptFunction close : {mvl_Script_file_text_close_stdin, mvl_Script_file_text_close_stdout}) {
        RValue released = Undefined();
        Call(close, {pid}, &released);
        EXPECT_EQ(RValue_ToReal(&released), 1.0);
    }
}

// User event 1 on Linux: the update page opens through xdg-open (a stub first on PATH that logs its
// arguments, one a line), handed the address as its one argument and never through a shell.
TEST_F(LauncherEndToEndTest, TheUpdatePageOpensWithTheAddressAsXdgOpensOneArgument) {
    const std::string log = m_dir.File("xdg-open.log");
    const std::string bin = m_dir.File("bin");
    ASSERT_TRUE(std::filesystem::create_directory(bin));
    LauncherUpdate_XdgOpenStub(bin, log);
    const std::optional<std::string> path = GetEnv("PATH");
    RestoreEnv("PATH", bin + ":" + path.value_or("/usr/bin:/bin"));
    // Blanks and shell syntax in the address stay inside the one argument.
    const char* address = "http://127.0.0.1:1/a b;$(touch pwned)/";
    RValue text = Text(address), linux = Text("linux");
    RValue_Assign(Global(LV_source), &text);
    RValue_Assign(Global(LV_platform), &linux);
    RValue_Destroy(&text);
    RValue_Destroy(&linux);

    mvl_Object_obj_launcher_Other_11(GlobalSelf(), GlobalSelf());
    RestoreEnv("PATH", path);

    // The stub runs detached: its log may come a moment later.
    for (int i = 0; i < 1000 && !std::filesystem::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    std::stringstream logged;
    logged << in.rdbuf();
    EXPECT_EQ(logged.str(), std::string(address) + "\n");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("pwned")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

// The test harness's loader takes the launcher's data as the runner does once the tables are installed.
class LauncherQxVmTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedInit = g_GameDataCalls.initLinkTables;
        CompiledGame_InstallLinkTables();
        std::filesystem::copy_file(QX_XPROCESS_LIBRARY, m_dir.File("libxprocess.so"));
    }
    void TearDown() override {
        CaptureStdout quiet;
        qxvm::Unload();
        quiet.Finish();
        g_GameDataCalls.initLinkTables = m_savedInit;
    }
    ExtensionGameDir m_dir;
    bool (*m_savedInit)(CompiledLinkRecord*) = nullptr;
};

TEST_F(LauncherQxVmTest, QxVmLoadsTheLauncherWithItsCompiledCodeAndLibrary) {
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(LauncherGame_Source(), &image, &error)) << error;
    CaptureStdout quiet;
    const bool loaded = qxvm::Load(image.game.data(), uint32_t(image.game.size()), nullptr, 0, &error);
    ASSERT_TRUE(loaded) << error;
    const qxvm::Game& game = qxvm::Loaded();
    ASSERT_EQ(game.codes.size(), size_t(kLauncherFunctionCount));
    for (int32_t i = 0; i < kLauncherFunctionCount; ++i)
        EXPECT_EQ(game.codes[size_t(i)]->m_pCompiled, &g_LauncherFunctions[i]) << i;
    EXPECT_TRUE(Script_Prepare());
    EXPECT_TRUE(Extension_CallInitFunctions());
    quiet.Finish();
    RValue* fdStdout = g_GlobalObject->GetVariableRef(g_LauncherVars[LV_fd_stdout].id);
    EXPECT_EQ(RValue_ToReal(fdStdout), -1.0);
    RValue version = Real(1.0203);
    RValue* args[] = {&version};
    RValue result = Undefined();
    Code_CallMethodValue(nullptr, nullptr, &result, 1,
                         g_GlobalObject->GetVariableRef(g_LauncherVars[LV_scr_str_version].id), args);
    ASSERT_EQ(RValue_Kind(&result), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&result), "1.02.03");
    RValue_Destroy(&result);
}

} // namespace launcher_end_to_end_test
