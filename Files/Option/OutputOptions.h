// The two log-file options: -output and -debugoutput, each a flag and a file name.
//
// Option parsing sets them at the start of every pass of the restart loop, before any other thread
// runs; TConsole::Output reads them from any thread afterwards.
#pragma once

#include "Files/Base/ConsoleLogFiles.h" // the flags and names these set

// -output <file>: sets the flag and keeps a copy of the name (replacing an earlier one).
void Option_SetOutputFile(const char* fileName);
// -debugoutput <file>: sets the flag, keeps a copy of the name (replacing an earlier one) and turns
// the debug console into a writing console.
void Option_SetDebugOutputFile(const char* fileName);
