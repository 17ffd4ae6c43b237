// The compiled game's side of the link: it fills the loader's link record with its tables. This
// build carries no compiled game, so the record stays empty (counts 0, no tables).
#pragma once

#include "Files/Runner/GameData_Link.h"

// Fills the record with the compiled game's tables; the loader ignores the result.
bool mvl_InitLinkTables(CompiledLinkRecord* record);
