/*
 * Holds the one shared call table, zero-initialised so each entry starts null.
 */
#include "Files/Runner/GameData_Calls.h"

GameDataCalls g_GameDataCalls = {};
