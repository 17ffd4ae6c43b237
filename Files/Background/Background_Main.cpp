#include "Files/Background/Background_Main.h"

#include "Files/Code/Code_Main.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Runner/GameData.h"

BackgroundTable g_Backgrounds = {0, nullptr};

CBackground* Background_Get(int32_t index) {
    if (index < 0 || index >= g_Backgrounds.count || g_Backgrounds.items == nullptr) return nullptr;
    return g_Backgrounds.items[index];
}

bool Background_Exists(int32_t index) {
    return Background_Get(index) != nullptr;
}

int32_t Background_Count() {
    return g_Backgrounds.count;
}

void Background_FreeAll() {
    for (int32_t i = 0; i < g_Backgrounds.count; ++i) CBackground::Delete(g_Backgrounds.items[i]);
    QxFree(g_Backgrounds.items);
    g_Backgrounds = {0, nullptr};
}

bool BGND_Load() {
    Background_FreeAll();
    uint32_t list = 0;
    int32_t count = 0;
    if (!GameData_GetAssetList("BGND", &list, &count) || count <= 0) return true;
    const GameDataReader image = GameData_Reader();
    auto** items = static_cast<CBackground**>(QxAlloc(uint64_t(count) * sizeof(CBackground*)));
    for (int32_t i = 0; i < count; ++i) items[i] = nullptr;
    g_Backgrounds = {count, items};
    for (int32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        image.U32(uint64_t(list) + 4 + 4 * uint64_t(i), &offset);
        if (offset == 0) continue;
        auto* background = new CBackground();
        if (!background->LoadFromRecord(image, offset)) {
            delete background;
            Background_FreeAll();
            return false;
        }
        items[i] = background;
    }
    return true;
}

void Tileset_InitTextures() {
    for (int32_t i = 0; i < g_Backgrounds.count; ++i) {
        CBackground* background = g_Backgrounds.items[i];
        if (background == nullptr) continue;
        background->CreateTexture();
        background->MakeTexturePageEntry();
    }
}
