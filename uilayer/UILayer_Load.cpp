#include "uilayer/UILayer_Load.h"

#include "Files/Runner/GameData.h"

namespace {
int32_t s_rootCount = 0;
}

bool UILR_Load(uint32_t dataOffset, uint32_t size) {
    s_rootCount = 0;
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!r.List(dataOffset, size, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nUILR chunk at %u: its root list lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t root = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &root);
        if (!r.Contains(root, 4)) {
            GameData_SetError("Error on load\nUILR chunk at %u: root %u at %u lies outside the game data\n",
                              dataOffset, i, root);
            return false;
        }
    }
    s_rootCount = int32_t(count);
    return true;
}

int32_t UILayer_RootCount() {
    return s_rootCount;
}

void UILayer_FreeRoots() {
    s_rootCount = 0;
}
