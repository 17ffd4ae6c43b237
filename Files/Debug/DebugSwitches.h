// Switches that debug_event turns on and off for the debugging tools. Main thread only.
#pragma once

// Trace every executed virtual-machine instruction ("VMTraceOn" / "VMTraceOff").
extern bool g_bVMTrace;
// Send debug output to the platform's debugger output as well ("OutputDebugOn" / "OutputDebugOff").
extern bool g_bOutputDebug;
// Stop in the debugger when a script error is raised ("BreakOnError"; never cleared).
extern bool g_bBreakOnError;
