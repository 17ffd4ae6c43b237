#include "compiled_game/LinkTables.h"

void mvl_InitLinkTables(LinkRecord* record) {
    *record = LinkRecord{};
}
