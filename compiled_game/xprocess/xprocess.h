// libxprocess: the process extension the launcher's game data declares. It starts programs as argument
// vectors and never through a shell, so no text handed to it is expanded, globbed or redirected.
//
// Processes started with ProcessExecuteAsync get three pipes (standard input, output and error) and an
// id from 1 up; the library keeps them until their streams are released and they are reaped. Every
// call first reaps what has finished, and the library's finaliser closes every pipe it still holds, so
// no descriptor or zombie outlives the caller's use. Ids that name nothing give -1 (or an empty text);
// nothing here crashes on bad input.
//
// Called by the runner on its main thread only (the library keeps no lock).
#pragma once

extern "C" {

// Starts the command line: one leading double-quoted word (in which \\ and \" stand for \ and ") or a
// plain word, then blank-separated words, spawned as that argument vector with the program searched
// on PATH. The process id, or -1 when the line holds no program or the program cannot be started.
double ProcessExecuteAsync(const char* commandLine);
// 1 once the process has finished (it is reaped then), 0 while it runs. An id that names nothing
// counts as finished (1): no process is running under it, and a caller polling for the end would
// otherwise never stop.
double CompletionStatusFromExecutedProcess(double id);
// Writes what the process's standard input takes now without blocking; the byte count, or -1 for an
// unknown id or a released or closed input.
double ExecutedProcessWriteToStandardInput(double id, const char* text);
// What the process's standard output holds now (empty when nothing is there or the id names nothing);
// the text stays valid until the next call.
const char* ExecutedProcessReadFromStandardOutput(double id);
// Close the process's standard input / its standard output and error. 1, or -1 when the id names
// nothing or the stream was released already.
double FreeExecutedProcessStandardInput(double id);
double FreeExecutedProcessStandardOutput(double id);

// Verb "open": starts xdg-open with the file as its one argument, detached like linux_shell_execute;
// 1 when it started. Any other verb, or no file: -1. The arguments and show mode are not used.
double execute_shell_simple_raw(const char* file, const char* arguments, const char* verb, double show);
// Starts the program with the one argument (none when null or empty) in a session of its own, with the
// runner's other descriptors closed, and returns without waiting for it: 1 when it was handed over, -1
// when no process could be made. The program is never left a zombie of the runner.
double linux_shell_execute(const char* program, const char* argument);
}
