/*
 * Gives the header's running flag its storage.
 */
#include "Files/Run/Run_Running.h"

// Constant-initialised, so other files' static constructors already read false.
bool g_GameRunning = false;
