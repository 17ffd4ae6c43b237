/*
 * Defines both chain pointers as null, so nothing is linked at first.
 */
#include "Files/Code/StackTrace.h"

StackTraceRecord* g_StackTraceHead = nullptr;
StackTraceRecord** g_ppStackTraceHead = nullptr;
