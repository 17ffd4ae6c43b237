// The texture-load manager: brings texture pages and groups into memory when they are needed, with
// its recursive lock "TextureLoadMutex" held by the loading jobs and the main thread alike.
//
// One manager exists per process: the first start-up makes it and later passes reuse it. It has no
// load requests yet; the texture pages and groups it serves arrive with the sprite and texture code.
#pragma once

#include "Platform/Thread.h"

class TextureLoadManager {
public:
    // Made with its lock.
    TextureLoadManager();
    TextureLoadManager(const TextureLoadManager&) = delete;
    TextureLoadManager& operator=(const TextureLoadManager&) = delete;

    Mutex* GetMutex() { return &m_mutex; }

private:
    Mutex m_mutex;
};

// The process's manager, null until the first start-up.
extern TextureLoadManager* g_pTextureLoadManager;
// Makes the manager on the first call; later calls keep the one made then.
void TextureLoadManager_Create();
