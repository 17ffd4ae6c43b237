// The runner's state across the passes of the restart loop: the version, the process-wide switches
// and services, what carries from one pass to the next and the relaunch that builds the next pass's
// arguments. The start-up and shutdown of a pass are in Files/Run/Run_Startup.h. Main thread only.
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

// Sets the locale: character types UTF-8 (".UTF8", else "C.UTF-8"), numbers "C", times from the
// environment.
void Runner_SetLocale();
// The exit status of a run whose graphics device could not make its screen texture.
constexpr int32_t kExitScreenFailed = 255;

// When a next game was named (-exit), the next pass's arguments become {"-game", path}, another
// pass is due and the kept save area is forgotten (the next game has its own); otherwise nothing
// changes.
void Runner_PrepareRelaunch();


// Stores the release-mode flag (the worker of mvl_release_mode). Release mode turns the data-structure
// checks off (DsGrid_ChecksOn) and has the installed hook rebind the checked builtins.
void SetReleaseMode(bool release);
// Called by SetReleaseMode with whether checks are on; installed at start-up by the builtin layer.
typedef void (*ReleaseModeHook)(bool checksOn);
void Runner_SetReleaseModeHook(ReleaseModeHook hook);
