// The runner's start-up and shutdown: what each pass of the restart loop does before the game
// runs and after it ends, and the process-wide switches that go with them. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class JobManager;

// The runner's version, shown in the start-up banner.
constexpr int32_t kRunnerVersionMajor = 2024;
constexpr int32_t kRunnerVersionMinor = 0;
constexpr int32_t kRunnerVersionBuild = 999;
constexpr int32_t kRunnerVersionRevision = 32908;

// Set by the builtin mvl_release_mode.
extern bool g_bReleaseMode;
// The job manager, made by the first start-up and kept for the process (later passes reuse it).
extern JobManager* g_pJobManager;
// Wall-clock time taken once the game file has been read.
extern time_t g_GameStartTime;

// What carries from one pass of the restart loop to the next.
struct RunnerPasses {
    std::vector<std::string> arguments; // the next pass's arguments, used as they are
    bool restart = true;                // another pass follows
    bool firstPass = true;              // only the first pass may default the game path
    char* nextGamePath = nullptr;       // the -exit game, owned, until the relaunch takes it
};
// The process's one record (made on first use).
RunnerPasses& Runner_Passes();

// Prepares process-wide tables before anything is loaded: the clock base, the CRC table, the
// temporary directory, the locale, the game globals' start values, the builtin variables. True when
// the runner can go on.
bool Runner_Init();
// Sets the locale: character types UTF-8 (".UTF8", else "C.UTF-8"), numbers "C", times from the
// environment.
void Runner_SetLocale();
// The exit status of a run whose graphics device could not make its screen texture.
constexpr int32_t kExitScreenFailed = 255;

// The traced start-up sequence (its trace lines go to the debug console), ending with the loading
// and start of the game. A failure sets the exit code (g_ExitCode): kExitScreenFailed when the
// graphics device cannot start, 1 when the game cannot be loaded or prepared. A script exception that
// escapes it, like one escaping Runner_Init or Runner_FreeAll, is reported by VM_UnhandledException,
// which ends the process.
void Runner_StartUp();
// Loads the game and starts it: the main-console loading lines from "Variable_Global_Init()" to
// "Run_Start". False when loading or preparing failed.
bool Runner_LoadAndStartGame();
// The game's preparation steps with their main-console lines. False when one failed.
bool PrepareGame();
// Starts the graphics device on the game window with its trace lines (nothing to start while there is
// no window). False when it cannot start.
bool InitGraphics();
// Registers every builtin family in its fixed order, writing the family labels to the debug
// console on one line: "Game..Math.. ... Multiplayer..Fini\n". Nothing when the families are already
// in the builtin table (until Function_FreeAll empties it).
void InitMVLFunctions();
// Ends input at the end of a pass (the raw recording file is closed).
void Runner_EndIO();
// Releases every subsystem at the end of a pass.
void Runner_FreeAll();
// When a next game was named (-exit), the next pass's arguments become {"-game", path}, another
// pass is due and the kept save area is forgotten (the next game has its own); otherwise nothing
// changes.
void Runner_PrepareRelaunch();


// Stores the release-mode flag (the worker of mvl_release_mode).
void SetReleaseMode(bool release);
