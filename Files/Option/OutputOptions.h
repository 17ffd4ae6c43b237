// The two log-file options: -output and -debugoutput, each a flag and a file name.
//
// Option parsing sets them at the start of every pass of the restart loop, before any other thread
// runs; TConsole::Output reads them from any thread afterwards.
#pragma once

// -output: recorded only; no console of the runner writes to this file.
extern bool g_OutputFileSet;
extern char* g_pOutputFileName; // memory-manager copy, owned here; null until given

// -debugoutput: every line of both consoles is appended to this file.
extern bool g_DebugOutputFileSet;
extern char* g_pDebugOutputFileName; // memory-manager copy, owned here; null until given

// -output <file>: sets the flag and keeps a copy of the name (replacing an earlier one).
void Option_SetOutputFile(const char* fileName);
// -debugoutput <file>: sets the flag, keeps a copy of the name (replacing an earlier one) and turns
// the debug console into a writing console.
void Option_SetDebugOutputFile(const char* fileName);
