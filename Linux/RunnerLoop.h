// The runner process: its banner, the restart loop with one start-up, main loop and shutdown per
// pass, and the relaunch into the game named by -exit. Main thread only.
#pragma once

// Prints the Linux banner and "CommandLine: %s\n", then runs the passes with the process arguments
// (argv[1] on). Returns the process's exit status.
int Runner_Main(int argc, char** argv);
// Runs passes while one is due (the arguments are in Runner_Passes()); returns the exit code
// (g_ExitCode): 0 after normal ends, 1 once a pass could not start its game, which also ends the
// passes.
int Runner_RunPasses();
