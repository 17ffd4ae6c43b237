// The compiled game's side of the link: it fills the loader's link record with its tables
// (mvl_InitLinkTables, declared with the record in Files/Runner/GameData_Link.h). This build carries
// no compiled game, so the record stays empty (counts 0, no tables).
#pragma once

#include "Files/Runner/GameData_Link.h"
