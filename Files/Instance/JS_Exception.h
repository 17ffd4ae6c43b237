// State of the script exception runtime.
#pragma once

#include "Files/Code/RValue.h"

// The game's unhandled-exception handler (exception_unhandled_handler): undefined at start, else a
// function object kept alive as a collector root. Read by VM_UnhandledException.
extern RValue g_UnhandledExceptionHandler;
