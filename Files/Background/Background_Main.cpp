#include "Files/Background/Background_Main.h"

BackgroundTable g_Backgrounds = {0, nullptr};

CBackground* Background_Get(int32_t index) {
    if (index < 0 || index >= g_Backgrounds.count || g_Backgrounds.items == nullptr) return nullptr;
    return g_Backgrounds.items[index];
}
