/*
 * Defines the debugging switches as plain globals, all off at start-up.
 */
#include "Files/Debug/DebugSwitches.h"

bool g_bVMTrace = false;
bool g_bOutputDebug = false;
bool g_bBreakOnError = false;
