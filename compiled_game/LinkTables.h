// The compiled game's side of the link: it fills the loader's link record with its tables
// (mvl_InitLinkTables, which start-up hands the loader through GameDataCalls). This build carries
// no compiled game, so the record stays empty (counts 0, no tables).
#pragma once

#include "Files/Runner/GameData_Link.h"

// Fills the record with the compiled game's tables; the loader ignores the result (it reaches this
// through GameDataCalls).
bool mvl_InitLinkTables(CompiledLinkRecord* record);

// Hands the loader the compiled game's link tables (GameDataCalls.initLinkTables); the runner calls it
// after Run_InstallHooks, the layer above the loader's own installer.
void CompiledGame_InstallLinkTables();
