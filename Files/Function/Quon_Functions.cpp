#include "Files/Function/Quon_Functions.h"

#include "Files/Base/Console.h"
#include "Files/Code/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"

namespace {

// This platform's system type.
constexpr double kOSTypeLinux = 6.0;

bool s_pausedThisFrame = false;

bool GV_OSType(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, kOSTypeLinux);
    return true;
}
bool GV_OSDevice(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, -1.0);
    return true;
}
bool GV_OSVersion(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Platform_GetOSVersion());
    return true;
}
bool GV_OSBrowser(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, -1.0);
    return true;
}
bool GV_BrowserWidth(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Window_GetClientWidth());
    return true;
}
bool GV_BrowserHeight(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Window_GetClientHeight());
    return true;
}

} // namespace

void OS_Variables_Register() {
    Variable_BuiltIn_Add("os_type", GV_OSType, nullptr, false);
    Variable_BuiltIn_Add("os_device", GV_OSDevice, nullptr, false);
    Variable_BuiltIn_Add("os_version", GV_OSVersion, nullptr, false);
    Variable_BuiltIn_Add("os_browser", GV_OSBrowser, nullptr, false);
    Variable_BuiltIn_Add("browser_width", GV_BrowserWidth, nullptr, false);
    Variable_BuiltIn_Add("browser_height", GV_BrowserHeight, nullptr, false);
}

void OS_UpdatePauseEvent() {
    Platform_PauseEventHook();
    if (Platform_TakeFocusLost()) {
        g_MainConsole->Output("Pause event has been registered for this frame\n");
        s_pausedThisFrame = true;
    } else if (s_pausedThisFrame) {
        g_MainConsole->Output("Pause event has been unregistered\n");
        s_pausedThisFrame = false;
    }
}

bool OS_IsPausedThisFrame() {
    return s_pausedThisFrame;
}
