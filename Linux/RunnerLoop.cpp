#include "Linux/RunnerLoop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Value/RunnerState.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/GamePath.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Runner/Runner.h"
#include "Files/Variable/Variable_BuiltIn_Rows.h"
#include "Linux/X11Clipboard.h"
#include "Linux/X11Dialog.h"
#include "Linux/X11Events.h"
#include "Linux/X11Window.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"

namespace {

// Prints "CommandLine: <line>\n" whole: a console message holds at most TConsole::kMessageBufferSize
// bytes, so a longer line goes out in pieces.
void PrintCommandLine(const std::string& line) {
    constexpr size_t kPiece = TConsole::kMessageBufferSize / 2;
    g_MainConsole->Output("CommandLine: ");
    for (size_t at = 0; at < line.size(); at += kPiece) {
        g_MainConsole->Output("%.*s", int(std::min(kPiece, line.size() - at)), line.data() + at);
    }
    g_MainConsole->Output("\n");
}

// An interrupt (SIGINT, SIGTERM) asks the game to end as closing its window does: the pass shuts
// down in order. Only the flag is touched in the handler; the main loop reads it between frames.
volatile sig_atomic_t s_interruptRequested = 0;

void OnInterrupt(int) {
    s_interruptRequested = 1;
}

// A write to a peer that went away (the X server stopped) then fails with EPIPE rather than killing
// the process, so that Xlib reports the broken connection and the run ends in order. A handler, not
// SIG_IGN, so that programs the runner starts get the default again.
void OnBrokenPipe(int) {}

// Catches the interrupts and broken pipes while a pass runs and puts the previous handlers back
// afterwards.
class InterruptScope {
public:
    InterruptScope() {
        s_interruptRequested = 0;
        struct sigaction action = {};
        action.sa_handler = &OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previousInt);
        sigaction(SIGTERM, &action, &m_previousTerm);
        action.sa_handler = &OnBrokenPipe;
        sigaction(SIGPIPE, &action, &m_previousPipe);
    }
    ~InterruptScope() {
        sigaction(SIGINT, &m_previousInt, nullptr);
        sigaction(SIGTERM, &m_previousTerm, nullptr);
        sigaction(SIGPIPE, &m_previousPipe, nullptr);
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction m_previousInt = {};
    struct sigaction m_previousTerm = {};
    struct sigaction m_previousPipe = {};
};

// Set by the first report of a broken X connection.
std::atomic<bool> s_connectionLost{false};
pthread_t s_mainThread;

// Xlib calls this from inside the X call that found the connection gone, and nothing may return into
// Xlib then. Xlib's own handler ends with exit(), which runs the static destructors while the audio
// library's mixing and decoding threads still run (buffers deleted under the mixer, a mutex destroyed
// under a thread that waits on it). Here the shutdown keeps its order instead (the audio stops before
// its buffers go, what the game wrote is written back) and the process ends with _exit. A second
// report (another display, or another thread) ends the process at once.
int OnXConnectionBroken(Display* display) {
    if (!s_connectionLost.exchange(true)) {
        std::fprintf(stderr, "X connection to %s broken (explicit kill or server shutdown).\n",
                     DisplayString(display));
        if (pthread_equal(pthread_self(), s_mainThread) != 0) Runner_StopAndSaveForExit();
    }
    std::fflush(nullptr);
    _exit(1);
}

// One pass: start-up, the main loop while the game runs, shutdown.
void RunPass(RunnerPasses& passes) {
    MemoryManager_Start();
    g_MainConsole->Output("MemoryManager allocated: %lld\n",
                          static_cast<long long>(MemoryManager::GetStats().bytesNow));
    Runner_ParseArguments(passes.arguments);
    Runner_SettleGamePath(passes.firstPass);
    passes.restart = false;
    // Each game starts with its own exit code, runnable game-end scripts and no room change pending:
    // the game end of the previous pass must not end the next game before it starts.
    Command_GameEndReset();
    PendingRoom = ROOM_PENDING_NONE;

    // From start-up on, an interrupt ends the game at the next frame rather than the process at once.
    InterruptScope interrupts;
    if (Runner_Init()) {
        Runner_StartUp();
        Clipboard_RequestText();
        while (GameRunning) {
            X11Events_DrainQueue();
            if (g_X11.dialog != nullptr && g_X11.dialog->shown) X11Dialog_Step(g_X11.dialog);
            if (s_interruptRequested != 0) {
                GameRunning = false;
                break;
            }
            // The events may have ended the game (the window closed, or the frame run for an
            // exposure ended it): no frame runs after the game's end.
            if (!GameRunning) break;
            Run_FramePacing();
            // A frame that asked for a room change is not presented.
            if (PendingRoom == ROOM_PENDING_NONE) X11Events_SwapBuffers();
        }
        VM_TopLevelGuard([] { Run_EndGame(); });
    } else {
        g_ExitCode = 1;
    }

    // Shutdown in order, whether the game ran, never started or failed to start.
    Runner_EndIO();
    Runner_FreeAll();
    X11_DestroyWindow();
    // The -exit game is carried into the relaunch; a pass that failed ends the process instead.
    if (g_pExitGameFileName != nullptr) {
        QxFree(passes.nextGamePath);
        passes.nextGamePath = g_pExitGameFileName;
        g_pExitGameFileName = nullptr;
    }
    if (g_ExitCode == 0) {
        Runner_PrepareRelaunch();
    } else {
        QxFree(passes.nextGamePath);
        passes.nextGamePath = nullptr;
    }
    QxFree(g_pGameFileName);
    g_pGameFileName = nullptr;
    // The captions, the application surface and the high scores: the next pass sets them up anew.
    GameGlobals_Free();
    passes.firstPass = false;
}

} // namespace

int Runner_Main(int argc, char** argv) {
    return Runner_MainCompiled(argc, argv, nullptr);
}

int Runner_MainCompiled(int argc, char** argv, void (*installGame)()) {
    // The platform layer's messages and errors reach the consoles and the error raiser from here on.
    Console_InstallPlatformOutput();
    Error_InstallPlatformOutput();
    Run_InstallHooks();
    Builtins_InstallRuntime();
    VariableCalls_InstallRuntime();
    s_mainThread = pthread_self();
    XSetIOErrorHandler(&OnXConnectionBroken);
    if (installGame != nullptr) installGame();
    Motion_StartHook();
    g_MainConsole->Output(
        "\n***************************************\n*     Quon Games Linux Runner V1.3    *\n"
        "***************************************\t \n");
    RunnerPasses& passes = Runner_Passes();
    passes.arguments.assign(argv + 1, argv + argc);
    PrintCommandLine(CommandLine_Join(passes.arguments));
    return Runner_RunPasses();
}

int Runner_RunPasses() {
    RunnerPasses& passes = Runner_Passes();
    while (passes.restart) RunPass(passes);
    // What the passes kept goes with the process.
    Options_FreePaths();
    Param_FreeAll();
    Platform_SetGameDirectory(nullptr);
    std::vector<std::string>().swap(passes.arguments);
    // A runner failure decides the status; otherwise the last game's own exit code (game_end).
    return g_ExitCode != 0 ? g_ExitCode : g_GameEndExitCode;
}
