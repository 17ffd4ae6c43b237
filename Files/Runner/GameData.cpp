/*
 * Remembers the address ranges of the game image and the debug image and tells whether a pointer
 * lies in one of them. The setters only record the range; they neither copy nor free the memory.
 */
#include "Files/Runner/GameData.h"

namespace {

struct ImageRange {
    uint8_t* base = nullptr;
    uint32_t size = 0;

    bool Contains(const void* p) const {
        if (base == nullptr) return false;
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        const uintptr_t b = reinterpret_cast<uintptr_t>(base);
        // The order matters, as the unsigned difference would wrap for an address below the base.
        return a >= b && a - b <= size;
    }
};

ImageRange g_image;
ImageRange g_debugImage;

} // namespace

void GameData_SetImage(uint8_t* base, uint32_t size) {
    g_image.base = base;
    // Without a base the size is forced to 0, so the two never disagree.
    g_image.size = base != nullptr ? size : 0;
}

uint8_t* GameData_ImageBase() {
    return g_image.base;
}

uint32_t GameData_ImageSize() {
    return g_image.size;
}

bool GameData_Contains(const void* p) {
    return g_image.Contains(p);
}

void GameData_SetDebugImage(uint8_t* base, uint32_t size) {
    g_debugImage.base = base;
    g_debugImage.size = base != nullptr ? size : 0;
}

bool GameData_DebugContains(const void* p) {
    return g_debugImage.Contains(p);
}
