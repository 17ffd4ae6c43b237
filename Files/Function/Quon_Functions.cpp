/*
 * Answers a game's questions about its platform and window, and holds the switches for GUI layout,
 * application surface and pause state. Many of the script builtins (the F_ functions) only unpack
 * RValue arguments and hand over to plain functions such as GUI_SetSize, which keep their state in
 * g_GuiSettings, g_AppSurface and s_pausedThisFrame. The GV_ getters serve the built-in variables
 * that OS_Variables_Register adds. OS_UpdatePauseEvent has to run in a frame before os_is_paused
 * is read there, and Quon_Functions_Register enters the whole family in one fixed sequence.
 */
#include "Files/Function/Quon_Functions.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Quon_Functions_Stubs.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/IO/InputRecorder_Functions.h"
#include "Files/Code/VMInternal_Functions.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Runner/Runner.h"
#include "Files/Sound/Video_Functions.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/PlatformBuiltins.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Timing.h"

namespace {

// This platform's system type.
constexpr double kOSTypeLinux = 6.0;

// Written by OS_UpdatePauseEvent alone and kept until its next call, so reads in between agree
// with each other.
bool s_pausedThisFrame = false;

bool GV_OSType(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, OS_GetType());
    return true;
}
// -1 is a fixed answer here, as it is for os_browser below: neither getter looks at the system.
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
// There is no browser here, so the window's client area stands in for it. The size is fetched at
// each call and nothing is cached, so a resized window shows up at the next read.
bool GV_BrowserWidth(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Window_GetClientWidth());
    return true;
}
bool GV_BrowserHeight(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Window_GetClientHeight());
    return true;
}

// 2147483648 is 2^31, one more than an int32_t can hold, so a whole-number offset of that type
// cannot be mistaken for the unset mark.
constexpr double kOffsetUnset = 2147483648.0;

// A new GUI size or maximise applies at once while the room drawing is in its GUI passes.
void ReapplyGUIView() {
    if (g_GuiSettings.applyView) Display_ApplyGUIView();
}

} // namespace

double OS_GetType() {
    return kOSTypeLinux;
}

// Treats the point as lying at z = 0, which is why the matrix's third column (m[8]) is left out.
// The half width is an integer division: a client width of 1281 adds 640, not 640.5.
float GR_ProjectX(float x, float y) {
    float m[16];
    Graphics::GetMatrix(MATRIX_VIEW, m);
    return x * m[0] + y * m[4] + m[12] + float(Window_GetClientWidth() / 2);
}

// The same sum as GR_ProjectX with the matrix's second row: m[1], m[5] and the translation m[13].
float GR_ProjectY(float x, float y) {
    float m[16];
    Graphics::GetMatrix(MATRIX_VIEW, m);
    return x * m[1] + y * m[5] + m[13] + float(Window_GetClientHeight() / 2);
}

// Sets every field that GUI_SetMaximise may have changed, so no scale or offset from an earlier
// call lingers. A negative size is stored as it is and makes GUIExtent fall back to the window or
// application surface.
void GUI_SetSize(int32_t width, int32_t height) {
    g_GuiSettings.width = width;
    g_GuiSettings.height = height;
    g_GuiSettings.maximise = false;
    g_GuiSettings.offsetX = g_GuiSettings.offsetY = kOffsetUnset;
    g_GuiSettings.scaleX = g_GuiSettings.scaleY = 1.0f;
    // Comes last because the view has to be built from the complete new settings.
    ReapplyGUIView();
}

// Everything is reset first, so values left out of a call go back to scale 1 and unset offsets
// instead of keeping the previous call's. With a count of 0, values is not read at all.
void GUI_SetMaximise(int32_t count, const double* values) {
    g_GuiSettings.maximise = true;
    g_GuiSettings.offsetX = g_GuiSettings.offsetY = kOffsetUnset;
    g_GuiSettings.scaleX = g_GuiSettings.scaleY = 1.0f;
    g_GuiSettings.width = g_GuiSettings.height = -1;
    if (count == 2) {
        // The pair -1, -1 keeps the scales at 1 set above. A single -1 does not: -1, 2 stores both
        // numbers as they are.
        if (values[0] != -1.0 || values[1] != -1.0) {
            g_GuiSettings.scaleX = float(values[0]);
            g_GuiSettings.scaleY = float(values[1]);
        }
    } else {
        // Reached with 0, 1, 3 or more values. Here the scales are stored as given, without the
        // test for -1 that a call with exactly two values gets.
        if (count >= 1) g_GuiSettings.scaleX = float(values[0]);
        if (count >= 2) g_GuiSettings.scaleY = float(values[1]);
        if (count >= 3) g_GuiSettings.offsetX = values[2];
        if (count >= 4) g_GuiSettings.offsetY = values[3];
    }
    ReapplyGUIView();
}

namespace {
// An explicit size wins outright, 0 included, and is not divided by the scale. Otherwise the base
// is scaled: maximised in a 1366-pixel-wide client area at scale 3, the result is 1366 / 3 =
// 455.33, cut to 455.
int32_t GUIExtent(int32_t set, float scale, int32_t client, int32_t appSurface) {
    if (set >= 0) return set;
    const int32_t base = g_GuiSettings.maximise || !AppSurface_Exists() ? client : appSurface;
    // A scale of 0 is replaced by 1 because converting the infinite quotient to int32_t would be
    // undefined.
    return int32_t(double(base) / double(scale != 0.0f ? scale : 1.0f));
}
} // namespace

int32_t GUI_GetWidth() {
    return GUIExtent(g_GuiSettings.width, g_GuiSettings.scaleX, Window_GetClientWidth(), g_AppSurface.width);
}

int32_t GUI_GetHeight() {
    return GUIExtent(g_GuiSettings.height, g_GuiSettings.scaleY, Window_GetClientHeight(), g_AppSurface.height);
}

void AppSurface_Enable(double x) {
    // Tests the old state, so it has to run before enabled is overwritten below. Enabling a
    // surface that is already on refreshes the compared size too; a call made while it is off
    // leaves the last kept size alone.
    if (g_AppSurface.enabled) {
        g_AppSurface.comparedWidth = g_AppSurface.width;
        g_AppSurface.comparedHeight = g_AppSurface.height;
    }
    // Exactly 0.5 counts as off, here and in AppSurface_DrawEnable.
    g_AppSurface.enabled = x > 0.5;
}

void AppSurface_DrawEnable(double x) {
    g_AppSurface.drawEnabled = x > 0.5;
}

bool AppSurface_IsEnabled() {
    return g_AppSurface.enabled;
}

void OS_Variables_Register() {
    Variable_BuiltIn_Add("os_type", GV_OSType, nullptr, false);
    Variable_BuiltIn_Add("os_device", GV_OSDevice, nullptr, false);
    Variable_BuiltIn_Add("os_version", GV_OSVersion, nullptr, false);
    Variable_BuiltIn_Add("os_browser", GV_OSBrowser, nullptr, false);
    Variable_BuiltIn_Add("browser_width", GV_BrowserWidth, nullptr, false);
    Variable_BuiltIn_Add("browser_height", GV_BrowserHeight, nullptr, false);
}

// A request seen in frame 10 alone marks frame 10 as paused, frame 11 clears the mark with its
// message, and frame 12 prints nothing. Requests in consecutive frames keep the mark and print the
// first message each time. A second call within a frame, with no new request, would end the pause
// early, hence one call per frame.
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

int32_t IO_GetDeviceMouseRawX(int32_t device) {
    return IO_GetMouseWindowX(device);
}

int32_t IO_GetDeviceMouseRawY(int32_t device) {
    return IO_GetMouseWindowY(device);
}

// machineId must be a terminated string, since its length is measured at once. Changing the
// trimming, the key's byte order or the digit format would give every machine a new id, and a game
// that stored the old one would no longer recognise it.
bool OS_AppSpecificId(const char* machineId, int32_t gameId, char* out, size_t size) {
    // 32 digest bytes make 64 digits, and the terminator needs one more.
    if (size < 65) return false;
    // The machine id is the same text whether or not its file ends the line.
    size_t length = std::strlen(machineId);
    // Only the length shrinks; the text itself is not modified. An id made up of nothing but
    // blanks ends at length 0 and is still hashed.
    while (length > 0 && (machineId[length - 1] == '\n' || machineId[length - 1] == '\r' ||
                          machineId[length - 1] == ' ' || machineId[length - 1] == '\t')) {
        --length;
    }
    const uint32_t id = uint32_t(gameId);
    // Taking the bytes by shifting gives the same key on machines of either byte order: game id
    // 258 (0x102) becomes 2, 1, 0, 0. The conversion to unsigned keeps the shifts well defined for
    // a negative id.
    const unsigned char key[4] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(machineId), length, digest,
             &digestLength) == nullptr ||
        digestLength != 32) {
        return false;
    }
    // Each write puts two digits and a terminator, and the next one overwrites that terminator.
    // The last starts at offset 62 and leaves its terminator at out[64], the 65th byte. The 02
    // keeps leading zeros, so byte 10 becomes "0a".
    for (unsigned int i = 0; i < digestLength; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return true;
}

namespace {

void QuonSetText(RValue& result, const char* text) {
    QxSetString(&result, text);
}

// The test is on the stored kind, with no conversion, so a string such as "12" is not a number
// here. F_AnalyticsEventExt uses it to check values before it reads them.
bool IsNumber(const RValue* v) {
    const int32_t kind = RValue_Kind(v);
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

bool IsDevice(int32_t device) {
    return device >= 0 && device < kMouseDeviceCount;
}

} // namespace

// A double holds whole microseconds exactly up to 2^53, about 285 years, so the conversion loses
// nothing for any realistic reading.
void F_GetTimer(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, double(Timing_NowMicros()));
}

void F_OsGetConfig(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    QuonSetText(result, GameHeader_ConfigName());
}

void F_OsGetInfo(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const int32_t map = Platform_AddGLInfo();
    char* machineId = nullptr;
    char udid[65] = "";
    // The raw machine id is the system's secret: the game gets an id of its own, derived from it.
    const bool haveUdid = OS_ReadMachineId(&machineId) &&
                          OS_AppSpecificId(machineId, g_GameHeader.gameId, udid, sizeof udid);
    // Released whether or not an id was derived, which is possible this early because udid is a
    // separate buffer that holds the finished digits.
    QxFree(machineId);
    {
        // The lock covers just the two additions below; the map was created before it was taken.
        // Without a derived id the "udid" key is left out entirely, so a script should test for
        // the key and not for an empty text.
        DsMutexLock lock;
        if (haveUdid) DsMap_AddString(map, "udid", udid);
        DsMap_AddReal(map, "is64bit", 1.0);
    }
    // The result is a typed reference to the map, not a bare number.
    RValue_SetRef(&result, REFTYPE_DS_MAP, map);
}

void F_OsGetLanguage(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    QuonSetText(result, Platform_GetLanguage());
}

void F_OsGetRegion(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    QuonSetText(result, Platform_GetRegion());
}

namespace {

// The fixed answers of this platform: no permissions, tilt, keypad or orientation lock; the window
// counts as focused and the code as compiled.
void F_ReturnZero(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 0.0);
}

// device_is_keypad_open and its older name: this platform has no on-screen keypad.
void F_IsKeypadOpen(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 0.0);
}

void F_ReturnOne(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 1.0);
}

} // namespace

void F_OsIsNetworkConnected(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Set before the argument is checked, so a rejected mode leaves a defined false behind.
    RValue_SetBool(&result, false);
    if (argc > 0) {
        const int32_t mode = QxGetInt32(args, 0);
        // The mode is only checked for range. It does not reach OS_IsNetworkConnected, so modes 0
        // to 3 all give the same answer.
        if (mode < 0 || mode > 3) {
            QxError("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", mode);
            return;
        }
    }
    RValue_SetBool(&result, OS_IsNetworkConnected());
}

void F_OsIsPaused(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, OS_IsPausedThisFrame() ? 1.0 : 0.0);
}

void F_DisplayGetDpiX(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, double(Display_GetDpiX()));
}

void F_DisplayGetDpiY(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, double(Display_GetDpiY()));
}

void F_DisplaySetGuiSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GUI_SetSize(QxGetInt32(args, 0), QxGetInt32(args, 1));
    RValue_SetReal(&result, 0.0);
}

void F_DisplaySetGuiMaximise(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    double values[4] = {};
    // Arguments past the fourth are dropped to stay inside values. The real count is passed on,
    // since GUI_SetMaximise tells omitted values from zeros by it.
    const int32_t count = argc < 4 ? argc : 4;
    for (int32_t i = 0; i < count; ++i) values[i] = QxGetReal(args, i);
    GUI_SetMaximise(count, values);
}

void F_DisplayGetGuiWidth(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, GUI_GetWidth());
}

void F_DisplayGetGuiHeight(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, GUI_GetHeight());
}

void F_DeviceMouseRawX(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, IO_GetDeviceMouseRawX(QxGetInt32(args, 0)));
}

void F_DeviceMouseRawY(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, IO_GetDeviceMouseRawY(QxGetInt32(args, 0)));
}

// Both coordinates are read although only x is returned, because the transform takes a whole
// point.
void F_DeviceMouseXToGui(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t device = QxGetInt32(args, 0);
    if (!IsDevice(device)) return;
    const float x = float(IO_GetDeviceMouseRawX(device));
    const float y = float(IO_GetDeviceMouseRawY(device));
    // floor rounds towards minus infinity, so a pointer just left of the GUI at -0.5 gives -1,
    // where truncation would give 0 and seem to be inside.
    RValue_SetReal(&result, std::floor(double(GUI_DeviceToGUIX(x, y))));
}

void F_DeviceMouseYToGui(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t device = QxGetInt32(args, 0);
    if (!IsDevice(device)) return;
    const float x = float(IO_GetDeviceMouseRawX(device));
    const float y = float(IO_GetDeviceMouseRawY(device));
    RValue_SetReal(&result, std::floor(double(GUI_DeviceToGUIY(x, y))));
}

// Reads its argument and drops the value; no power setting is changed here.
void F_OsPowersaveEnable(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    QxGetBool(args, 0);
}

void F_ApplicationSurfaceEnable(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    AppSurface_Enable(QxGetReal(args, 0));
}

void F_ApplicationSurfaceDrawEnable(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    AppSurface_DrawEnable(QxGetReal(args, 0));
}

void F_ApplicationSurfaceIsEnabled(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, AppSurface_IsEnabled() ? 1.0 : 0.0);
}

void F_ApplicationGetPosition(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    // The rectangle arrives as two corners and is turned into a position and a size: corners (160,
    // 0) and (1120, 720) give [160, 0, 960, 720].
    const double values[4] = {double(x1), double(y1), double(x2 - x1), double(y2 - y1)};
    Array_SetReals(&result, values, 4);
}

void F_MvlReleaseMode(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Exactly 0.5 turns release mode on, unlike the application surface switches, where 0.5 means
    // off. Because the comparison is negated, NaN turns it on as well.
    SetReleaseMode(!(QxGetReal(args, 0) < 0.5));
}

void F_AnalyticsEvent(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Platform_AnalyticsEvent(QxGetString(args, 0));
}

void F_AnalyticsEventExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Integer division drops a lone last argument: a name and three more values give 3 / 2 = 1
    // pair.
    const int32_t pairs = argc > 1 ? (argc - 1) / 2 : 0;
    // All pairs are checked before the first batch goes out, so a malformed pair late in the list
    // means that nothing is sent, not just part of the event.
    for (int32_t i = 0; i < pairs; ++i) {
        if (RValue_Kind(&args[1 + 2 * i]) != VALUE_STRING || !IsNumber(&args[2 + 2 * i])) {
            QxError_NoArgs("malformed analytics parameter must be string, number pair");
            return;
        }
    }
    const char* name = QxGetString(args, 0);
    const char* keys[16];
    double values[16];
    // The platform hook takes the pairs in batches; this platform's hook does nothing with them.
    int32_t done = 0;
    // The body runs at least once, so an event with a name and no pairs still reaches the hook,
    // with a count of 0. Twenty pairs go out as 16 and then 4; exactly 16 go out as one batch,
    // with no empty one after it.
    do {
        int32_t n = 0;
        for (; n < 16 && done + n < pairs; ++n) {
            // Pair k has its key at args[1 + 2k] and its value at args[2 + 2k], after the name in
            // args[0].
            keys[n] = QxGetString(args, 1 + 2 * (done + n));
            values[n] = QxGetReal(args, 2 + 2 * (done + n));
        }
        Platform_AnalyticsEventExt(name, n, keys, values);
        done += n;
    } while (done < pairs);
}

void Quon_Functions_Register() {
    Platform_RegisterHook();
    // The order is part of the builtin indices: it never changes. The other targets' stubs are handed
    // out run by run from their tables, in the tables' order, between the builtins implemented here.
    BuiltinRowCursor zero(kStubsAnsweringZero, F_StubZero);
    // Each cursor keeps its own place in its own table, so runs with different answers can
    // alternate without disturbing one another.
    BuiltinRowCursor emptyString(kStubsAnsweringEmptyString, F_StubEmptyString);
    BuiltinRowCursor minusOne(kStubsAnsweringMinusOne, F_StubMinusOne);
    Function_Add("virtual_key_add", F_VirtualKeyAdd, 5, true);
    Function_Add("virtual_key_delete", F_VirtualKeyDelete, 1, true);
    Function_Add("virtual_key_show", F_VirtualKeyShow, 1, true);
    Function_Add("virtual_key_hide", F_VirtualKeyHide, 1, true);
    // The zero runs take 25, 7, 1, 17, 1 and 2 rows, 53 in all. A changed count here would shift
    // which names every later run registers, as well as the index of everything after it.
    zero.Add(25); // push notifications, achievements

    Function_Add("cloud_file_save", F_CloudFileSave, 2, true);
    Function_Add("cloud_string_save", F_CloudStringSave, 2, true);
    Function_Add("cloud_synchronise", F_CloudSynchronise, 0, true);
    Function_Add("url_open", F_UrlOpen, 1, true);
    Function_Add("url_open_ext", F_UrlOpenExt, 2, true);
    Function_Add("url_open_full", F_UrlOpenFull, 3, true);
    Function_Add("url_get_domain", F_UrlGetDomain, 1, true);
    zero.Add(7); // clickable areas

    Function_Add("get_timer", F_GetTimer, 0, true);
    Function_Add("os_get_config", F_OsGetConfig, 0, true);
    Function_Add("os_get_info", F_OsGetInfo, 0, true);
    Function_Add("os_get_language", F_OsGetLanguage, 0, true);
    Function_Add("os_get_region", F_OsGetRegion, 0, true);
    Function_Add("os_request_permission", F_ReturnZero, 1, true);
    Function_Add("os_check_permission", F_ReturnZero, 1, true);
    Function_Add("code_is_compiled", F_ReturnOne, 0, true);
    Function_Add("display_get_dpi_x", F_DisplayGetDpiX, 0, true);
    Function_Add("display_get_dpi_y", F_DisplayGetDpiY, 0, true);
    Function_Add("display_set_gui_size", F_DisplaySetGuiSize, 2, true);
    Function_Add("display_get_gui_width", F_DisplayGetGuiWidth, 0, true);
    Function_Add("display_get_gui_height", F_DisplayGetGuiHeight, 0, true);
    // Both spellings lead to one function, yet each takes an index of its own, so neither line can
    // be dropped as a duplicate.
    Function_Add("display_set_gui_maximise", F_DisplaySetGuiMaximise, 2, true);
    Function_Add("display_set_gui_maximize", F_DisplaySetGuiMaximise, 2, true);
    zero.Add(1); // achievement_login_status

    Function_Add("Quon_IsKeypadOpen", F_IsKeypadOpen, 0, true);
    Function_Add("device_mouse_check_button", F_DeviceMouseCheckButton, 2, true);
    Function_Add("device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2, true);
    Function_Add("device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2, true);
    Function_Add("device_mouse_x", F_DeviceMouseX, 1, true);
    Function_Add("device_mouse_y", F_DeviceMouseY, 1, true);

    Function_Add("device_mouse_raw_x", F_DeviceMouseRawX, 1, true);
    Function_Add("device_mouse_raw_y", F_DeviceMouseRawY, 1, true);
    Function_Add("device_mouse_x_to_gui", F_DeviceMouseXToGui, 1, true);
    Function_Add("device_mouse_y_to_gui", F_DeviceMouseYToGui, 1, true);
    Function_Add("device_get_tilt_x", F_ReturnZero, 0, true);
    Function_Add("device_get_tilt_y", F_ReturnZero, 0, true);
    Function_Add("device_get_tilt_z", F_ReturnZero, 0, true);
    Function_Add("device_is_keypad_open", F_IsKeypadOpen, 0, true);
    Function_Add("os_is_paused", F_OsIsPaused, 0, true);
    Function_Add("window_has_focus", F_ReturnOne, 0, true);

    Function_Add("base64_encode", F_Base64Encode, 1, true);
    Function_Add("base64_decode", F_Base64Decode, 1, true);
    Function_Add("md5_string_unicode", F_Md5StringUnicode, 1, true);
    Function_Add("md5_string_utf8", F_Md5StringUtf8, 1, true);
    Function_Add("md5_file", F_Md5File, 1, true);
    Function_Add("sha1_string_unicode", F_Sha1StringUnicode, 1, true);
    Function_Add("sha1_string_utf8", F_Sha1StringUtf8, 1, true);
    Function_Add("sha1_file", F_Sha1File, 1, true);

    Function_Add("os_is_network_connected", F_OsIsNetworkConnected, 0, true);
    Function_Add("os_powersave_enable", F_OsPowersaveEnable, 1, true);
    Function_Add("os_lock_orientation", F_ReturnZero, 1, true);
    Function_Add("os_set_orientation_lock", F_ReturnZero, 2, true);
    Function_Add("analytics_event", F_AnalyticsEvent, 1, true);
    // -1 stands in place of a fixed argument count, and the function works out its pairs from
    // argc.
    Function_Add("analytics_event_ext", F_AnalyticsEventExt, -1, true);
    zero.Add(17); // live tiles

    Function_Add("mvl_release_mode", F_MvlReleaseMode, 1, true);
    Function_Add("application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1, true);
    Function_Add("application_get_position", F_ApplicationGetPosition, 0, true);
    Function_Add("application_surface_enable", F_ApplicationSurfaceEnable, 1, true);
    Function_Add("application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0, true);
    zero.Add(1);        // extension_stubfunc_real
    emptyString.Add(1); // extension_stubfunc_string
    minusOne.Add(218);  // consoles' accounts, statistics, matchmaking, chat and trophies
    zero.Add(2);        // rewarded ads, file sync
    // Called in mid-sequence because the recorder's builtins take their indices at this place; the
    // same holds for the video builtins below.
    InputRecorder_Functions_Register();
    minusOne.Add(21); // gamepad colours and triggers, share features
    Video_Functions_Register();
    minusOne.Add(163); // the handheld console's modes, controllers, accounts and services
    // The runtime's internal builtins close the family; the platform's own stubs follow it.
    VMInternal_Functions_Register();
}
