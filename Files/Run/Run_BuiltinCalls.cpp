/*
 * Forwards four runner steps through a table of function pointers that starts out all null, so
 * calls made before anything is installed do nothing.
 */
#include "Files/Run/Run_BuiltinCalls.h"

RunBuiltinCalls g_RunBuiltinCalls = {};

void Run_FlushIni() {
    if (g_RunBuiltinCalls.flushIni != nullptr) g_RunBuiltinCalls.flushIni();
}

void Run_CloseIni() {
    if (g_RunBuiltinCalls.closeIni != nullptr) g_RunBuiltinCalls.closeIni();
}

void Run_ShutdownBuiltins() {
    if (g_RunBuiltinCalls.shutdownBuiltins != nullptr) g_RunBuiltinCalls.shutdownBuiltins();
}

void Run_UpdatePauseEvent() {
    if (g_RunBuiltinCalls.updatePauseEvent != nullptr) g_RunBuiltinCalls.updatePauseEvent();
}
