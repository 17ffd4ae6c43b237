#include "Files/Graphics/TextureGroup.h"

TextureGroupTable g_TextureGroups;

TextureGroup* TextureGroup_Get(int32_t index) {
    if (index < 0 || index >= g_TextureGroups.count || g_TextureGroups.items == nullptr) return nullptr;
    return &g_TextureGroups.items[index];
}
