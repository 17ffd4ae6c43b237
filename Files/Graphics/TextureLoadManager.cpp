#include "Files/Graphics/TextureLoadManager.h"

TextureLoadManager* g_pTextureLoadManager = nullptr;

TextureLoadManager::TextureLoadManager() {
    Mutex_Init(&m_mutex, "TextureLoadMutex");
}

void TextureLoadManager_Create() {
    if (g_pTextureLoadManager == nullptr) g_pTextureLoadManager = new TextureLoadManager();
}

bool TextureLoadManager_AutoLoad() {
    return g_pTextureLoadManager == nullptr || g_pTextureLoadManager->AutoLoad();
}

int32_t TextureLoadManager_DefaultSprite() {
    return g_pTextureLoadManager != nullptr ? g_pTextureLoadManager->DefaultSprite() : -1;
}

bool TextureLoadManager::GroupRequestPending(int32_t group) {
    (void)group;
    return false;
}
