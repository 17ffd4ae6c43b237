// The live-wallpaper link's script surface. Wallpaper configuration is not available on this
// platform: its builtin variables only print a notice.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the read-only builtin variables wallpaper_config and wallpaper_subscription_data.
void Wallpaper_Variables_Register();

// Their getters: print "LiveWallpaper is not supported on the current platform!" and leave the value unset.
bool GV_WallpaperConfig(CInstance* self, int32_t arrayIndex, RValue* out);
bool GV_WallpaperSubscriptionData(CInstance* self, int32_t arrayIndex, RValue* out);
