#include "compiled_game/LinkTables.h"

bool mvl_InitLinkTables(CompiledLinkRecord* record) {
    *record = CompiledLinkRecord{};
    return false;
}
