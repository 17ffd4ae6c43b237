// The runner process: its banner, the restart loop with one start-up, main loop and shutdown per
// pass, and the relaunch into the game named by -exit. Main thread only.
#pragma once

// Installs the runtime's hook tables (Run_InstallHooks), the builtin library's entries
// (Builtins_InstallRuntime) and the builtin variable rows (VariableCalls_InstallRuntime), prints the Linux banner and
// "CommandLine: %s\n", then runs the passes with the process arguments (argv[1] on). Returns the
// process's exit status. From here on a broken X connection ends the process with status 1: "X
// connection to <display> broken (explicit kill or server shutdown).\n" on standard error, then
// Runner_StopAndSaveForExit, then _exit.
int Runner_Main(int argc, char** argv);
// The same for an executable that carries a compiled game: installGame hands the loader its link
// tables once the runtime's hooks are installed (the runner itself runs bytecode games, with none).
int Runner_MainCompiled(int argc, char** argv, void (*installGame)());
// Runs passes while one is due (the arguments are in Runner_Passes()); returns the process status:
// the runner's exit code (g_ExitCode) when a pass failed (1 once a pass could not start its game,
// which also ends the passes), else the exit code that the last game gave game_end (0 by default).
int Runner_RunPasses();
