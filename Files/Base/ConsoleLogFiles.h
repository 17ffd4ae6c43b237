// The log files the consoles append to: a flag and a file name for -output and for -debugoutput.
//
// They live with the consoles, which read them on every line; option parsing (OutputOptions.h) sets
// them at the start of every pass of the restart loop, before any other thread runs, and TConsole::Output
// reads them from any thread afterwards.
#pragma once

// -output: recorded only; no console of the runner writes to this file.
extern bool g_OutputFileSet;
extern char* g_pOutputFileName; // memory-manager copy, owned by the option; null until given

// -debugoutput: every line of both consoles is appended to this file.
extern bool g_DebugOutputFileSet;
extern char* g_pDebugOutputFileName; // memory-manager copy, owned by the option; null until given
