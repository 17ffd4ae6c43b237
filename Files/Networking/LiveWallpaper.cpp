#include "Files/Networking/LiveWallpaper.h"

#include "Files/Base/Console.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {
void PrintNotSupported() {
    g_MainConsole->Output("LiveWallpaper is not supported on the current platform!\n");
}
} // namespace

bool GV_WallpaperConfig(CInstance*, int32_t, RValue*) {
    PrintNotSupported();
    return true;
}

bool GV_WallpaperSubscriptionData(CInstance*, int32_t, RValue*) {
    PrintNotSupported();
    return true;
}

void Wallpaper_Variables_Register() {
    Variable_BuiltIn_Add("wallpaper_config", GV_WallpaperConfig, nullptr, false);
    Variable_BuiltIn_Add("wallpaper_subscription_data", GV_WallpaperSubscriptionData, nullptr, false);
}
