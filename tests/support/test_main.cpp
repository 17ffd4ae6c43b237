// Test entry point: sends the platform layer's messages and errors to the consoles and the error
// raiser, starts the memory manager, marks the main thread and installs the runtime's hook tables the
// way the runner does before anything else runs, and makes the variable tables, so that tests run as
// after the game data is loaded: raised script errors unwind as QxMVLException.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Variable/Variable_BuiltIn_Rows.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "support/FakeResolver.h"
#include "support/MesaDriverPin.h"

// g++ says it builds with the address sanitizer through __SANITIZE_ADDRESS__, clang through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QX_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QX_TEST_ADDRESS_SANITIZER
#define QX_TEST_ADDRESS_SANITIZER 0
#endif

namespace {

// A test that picks its death tests' style (GTEST_FLAG_SET(death_test_style, ...)) picks it for
// itself only: after each test the style goes back to the one the program started with, so that
// the style of the next test's death tests does not depend on which tests ran before it.
class DeathTestStyleReset : public ::testing::EmptyTestEventListener {
public:
    explicit DeathTestStyleReset(std::string style) : m_style(std::move(style)) {}
    void OnTestEnd(const ::testing::TestInfo&) override { GTEST_FLAG_SET(death_test_style, m_style); }

private:
    std::string m_style;
};

} // namespace

int main(int argc, char** argv) {
    Console_InstallPlatformOutput();
    Error_InstallPlatformOutput();
    MemoryManager_Start();
    MainThread_SetMarker();
    Run_InstallHooks();
    Builtins_InstallRuntime();
    VariableCalls_InstallRuntime();
    // No test's name lookup reaches the machine's resolver: numbers only, unless a test maps names.
    FakeResolver_InstallNumericOnly();
    // No test reaches the user's own sound server: one that wants a server starts its own
    // (PulseAudioServer), which names its socket here while it lives.
    setenv("PULSE_SERVER", "unix:/nonexistent/qx-no-sound-server", 1);
    // The other output library gets only its silent driver: probing the machine's sound cards loads
    // and unloads plug-ins whose kept allocations the leak check would then report without a frame.
    setenv("ALSOFT_DRIVERS", "null", 1);
#if QX_TEST_ADDRESS_SANITIZER
    // Runner passes run in process make and close their displays, and the GL library unloads its
    // driver with the last one: what the driver keeps for the process would then be reported by the
    // leak check without a frame to name. Loaded first, the driver stays for the process.
    Mesa_PinSoftwareDriver();
#endif
    Code_Variable_Init(0, 0, 0);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new DeathTestStyleReset(GTEST_FLAG_GET(death_test_style)));
    return RUN_ALL_TESTS();
}
