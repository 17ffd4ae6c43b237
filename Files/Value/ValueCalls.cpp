/*
 * Defines the shared hook table zero-initialised, so its entries start null.
 */
#include "Files/Value/ValueCalls.h"

ValueCalls g_ValueCalls = {};
