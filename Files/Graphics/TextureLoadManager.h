// The texture-load manager: brings texture pages and groups into memory when they are needed, with
// its recursive lock "TextureLoadMutex" held by the loading jobs and the main thread alike.
//
// One manager exists per process: the first start-up makes it and later passes reuse it. It has no
// load requests yet: a page that is needed is read and made resident at once by the texture table.
// It keeps the two settings the table consults: whether pages load automatically when first drawn,
// and the default sprite whose first frame stands in for a page that is not resident.
#pragma once

#include <cstdint>

#include "Platform/Thread.h"

class TextureLoadManager {
public:
    // Made with its lock.
    TextureLoadManager();
    TextureLoadManager(const TextureLoadManager&) = delete;
    TextureLoadManager& operator=(const TextureLoadManager&) = delete;

    Mutex* GetMutex() { return &m_mutex; }

    bool AutoLoad() const { return m_autoLoad; }
    void SetAutoLoad(bool on) { m_autoLoad = on; }
    int32_t DefaultSprite() const { return m_defaultSprite; }
    void SetDefaultSprite(int32_t sprite) { m_defaultSprite = sprite; }

    // Whether a group request for the group is queued.
    bool GroupRequestPending(int32_t group);

private:
    Mutex m_mutex;
    bool m_autoLoad = true;
    int32_t m_defaultSprite = -1; // -1: none
};

// The process's manager, null until the first start-up.
extern TextureLoadManager* g_pTextureLoadManager;
// Makes the manager on the first call; later calls keep the one made then.
void TextureLoadManager_Create();
// The manager's settings, or their start values (automatic loading on, no default sprite) while there
// is no manager.
bool TextureLoadManager_AutoLoad();
int32_t TextureLoadManager_DefaultSprite();
