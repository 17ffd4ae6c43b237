#include "compiled_game/LinkTables.h"

#include "Files/Runner/GameData_Calls.h"

bool mvl_InitLinkTables(CompiledLinkRecord* record) {
    *record = CompiledLinkRecord{};
    return false;
}

void CompiledGame_InstallLinkTables() {
    g_GameDataCalls.initLinkTables = &mvl_InitLinkTables;
}
