// Script exceptions that escape the runner's start-up and shutdown steps end the process through the
// unhandled-exception report.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Runner/Runner.h"
#include "Platform/PlatformServices.h"
#include "support/MinimalGame.h"
#include "support/DeathTestSharing.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/XvfbSession.h"

namespace {

// Raises a script error from inside the step that prints this line.
const char* s_raiseAt = nullptr;

void RaiseAtLine(const char* text) {
    if (s_raiseAt == nullptr || std::strcmp(text, s_raiseAt) != 0) return;
    s_raiseAt = nullptr;
    QxError("escaped the runner's step");
}

RValue& RaiseInDispose(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    QxError("escaped the runner's step");
    return result;
}

class RunnerGuardTest : public ErrorStateFixture {
protected:
    // The start-up makes the game window: a display for the suite, which the death tests' children
    // share.
    static void SetUpTestSuite() { s_session = new XvfbSession(); }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
    }
    void SetUp() override {
        ErrorStateFixture::SetUp();
        if (!DisplayAvailable(s_session->Running(), s_session->Problem())) return;
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        LoadedGame(true); // errors unwind as exceptions
    }
    // In the child: the report reaches standard error, where the death test reads it.
    static void RaiseWhenPrinted(const char* line) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        s_raiseAt = line;
        Console_SetOutputHook(RaiseAtLine);
    }
    SharedTempDir m_game{"QX_RUNNER_GUARD_GAME_DIR"}; // the children install the game there
    static inline XvfbSession* s_session = nullptr;
};

} // namespace

TEST_F(RunnerGuardTest, AnExceptionEscapingStartUpIsReported) {
    EXPECT_EXIT(
        {
            InstallMinimalGame(m_game.Path());
            RaiseWhenPrinted("Do The Work\n");
            Console_EnableDebugOutput();
            Runner_StartUp();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "escaped the runner's step");
}

TEST_F(RunnerGuardTest, AnExceptionEscapingInitialisationIsReported) {
    EXPECT_EXIT(
        {
            RaiseWhenPrinted("Unable to create temporary directory - No such file or directory\n");
            PlatformServicePaths paths = {};
            paths.tempRoot = "/nonexistent-root-of-temporary-directories";
            Platform_SetServicePaths(&paths);
            Runner_Init();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "escaped the runner's step");
}

// The final collection runs the dispose methods of what the game left; one that raises escapes the
// freeing of the pass.
TEST_F(RunnerGuardTest, AnExceptionEscapingTheFreeingIsReported) {
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CollectorGame_Load(16, false);
            GameRunning = true;
            g_bHeadless = false; // headless runs skip the final collection
            RValue object;
            RValue_NewObject(&object);
            QxStruct_Init(&object);
            RValue method;
            RValue_NewScriptRef(&method);
            static_cast<CScriptRef*>(method.pObj)->m_pNativeObjectFunction = RaiseInDispose;
            object.pObj->AddRValue("@@Dispose@@", &method, 0);
            // As in a game that has collected before: the dispose member's id is known.
            g_GCDisposeVariableId = Code_Variable_Lookup("@@Dispose@@");
            Runner_FreeAll();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "escaped the runner's step");
}

TEST_F(RunnerGuardTest, WithoutAnExceptionTheStepsReturn) {
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            InstallMinimalGame(m_game.Path());
            Runner_StartUp();
            Runner_EndIO();
            Runner_FreeAll();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
