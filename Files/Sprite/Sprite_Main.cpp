#include "Files/Sprite/Sprite_Main.h"

#include "Platform/MemoryManager.h"

SpriteTable g_Sprites = {0, nullptr};

bool Sprite_Exists(int32_t index) {
    return Sprite_Get(index) != nullptr;
}

CSprite* Sprite_Get(int32_t index) {
    if (index < 0 || index >= g_Sprites.count) return nullptr;
    return g_Sprites.items[index];
}

int32_t Sprite_Add(CSprite* sprite) {
    int32_t index = g_Sprites.count;
    g_Sprites.items =
        static_cast<CSprite**>(QX_REALLOC(g_Sprites.items, uint64_t(index + 1) * sizeof(CSprite*)));
    g_Sprites.items[index] = sprite;
    g_Sprites.count = index + 1;
    return index;
}

void Sprite_FreeAll() {
    for (int32_t i = 0; i < g_Sprites.count; ++i) delete g_Sprites.items[i];
    QX_FREE(g_Sprites.items);
    g_Sprites = SpriteTable{0, nullptr};
}
