// The platform query builtins: fixed answers, the os variables, os_get_info, the network and pause
// queries, pointer positions in window and GUI space, the GUI size and application-surface switches,
// release mode and the analytics hooks. Each builtin is called through the entry its registration
// made.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Quon_Functions.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Linux/X11Events.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Timing.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/ScriptErrors.h"
#include "support/TempDir.h"
#include "support/PyZip.h"
#include "support/RegisteredBuiltins.h"
#include "support/ValueMakers.h"

namespace quon_functions_platform_test {

namespace {

// Calls the registered builtin of that name (registering the family once).
RValue Call(const char* name, std::vector<RValue> args = {}) {
    return CallRegistered(Quon_Functions_Register, "virtual_key_add", name, std::move(args));
}

// For builtins whose result is a number. Tests that need to see the kind of the result, such as
// undefined, a bool or an array, use Call and handle the value themselves.
double CallReal(const char* name, std::vector<RValue> args = {}) {
    return TakeReal(Call(name, std::move(args)));
}

std::string CallText(const char* name, std::vector<RValue> args = {}) {
    return TakeText(Call(name, std::move(args)));
}

// Binary mode writes the bytes exactly as given. The stream is a temporary, so the file is closed
// at the end of the statement and complete before a test has it read or run.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A window of 640 x 480, the GUI following it, default platform programs; all put back afterwards.
class PlatformQueryTest : public ::testing::Test {
protected:
    // All the old values are read before the first one is changed. Setting the client size as well
    // as the device size matters, because tests here compare against both the GUI and the client
    // area.
    void SetUp() override {
        m_width = GR_Window_GetWidth();
        m_height = GR_Window_GetHeight();
        m_clientWidth = Window_GetClientWidth();
        m_clientHeight = Window_GetClientHeight();
        m_appSurface = g_AppSurface;
        m_keepAspect = g_GraphicsDevice.keepAspectRatio;
        // The tests move only pointers 0 and 9, the two ends of the accepted range, so only these
        // two are kept.
        m_devices[0] = g_IOMouseDevices[0];
        m_devices[1] = g_IOMouseDevices[9];
        Window_SetDeviceSize(640, 480);
        Window_SetClientSize(640, 480);
        g_GraphicsDevice.keepAspectRatio = false;
        g_AppSurface = AppSurfaceState{};
        Display_ResetScaling();
        Platform_SetServicePaths(nullptr);
    }
    void TearDown() override {
        // Comes first so that the service paths no longer refer to files in the test's temporary
        // directory, which is removed afterwards.
        Platform_SetServicePaths(nullptr);
        Window_SetDeviceSize(m_width, m_height);
        Window_SetClientSize(m_clientWidth, m_clientHeight);
        g_GraphicsDevice.keepAspectRatio = m_keepAspect;
        g_AppSurface = m_appSurface;
        Display_ResetScaling();
        // Puts the identity matrix back: in a 4 x 4 matrix stored as 16 numbers the diagonal has
        // the indices 0, 5, 10 and 15, the multiples of 5.
        for (int32_t i = 0; i < 16; ++i) g_GUIInverse[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        g_IOMouseDevices[0] = m_devices[0];
        g_IOMouseDevices[9] = m_devices[1];
    }

    // Points the machine-id files at one file holding text (none when text is null) and the
    // release programs at missing paths.
    void MachineId(const char* text) {
        // The path is kept in a member because the service paths hold bare pointers to its
        // characters, which must stay valid after this function returns.
        m_machineId = m_dir.File("machine-id");
        // Removing the old file first is what makes a null text mean "no machine id", even when an
        // earlier call in the same test wrote one.
        std::remove(m_machineId.c_str());
        if (text != nullptr) WriteFile(m_machineId, text);
        m_missing = m_dir.File("missing");
        PlatformServicePaths paths{};
        paths.machineId[0] = m_machineId.c_str();
        paths.machineId[1] = m_missing.c_str();
        Platform_SetServicePaths(&paths);
    }

    TempDir m_dir;
    std::string m_machineId;
    std::string m_missing;

private:
    int32_t m_width = 0, m_height = 0, m_clientWidth = 0, m_clientHeight = 0;
    AppSurfaceState m_appSurface;
    bool m_keepAspect = false;
    // Entry 0 keeps device 0 and entry 1 keeps device 9.
    IOMouseDevice m_devices[2];
};

TEST_F(PlatformQueryTest, FixedAnswersOfThisPlatform) {
    // argc is the number of arguments to pass. The loop gives each of them the value 1, as the
    // answer is fixed whatever is asked.
    struct Case {
        const char* name;
        double expected;
        int32_t argc;
    };
    const Case cases[] = {
        {"os_request_permission", 0, 1}, {"os_check_permission", 0, 1}, {"device_get_tilt_x", 0, 0},
        {"device_get_tilt_y", 0, 0},     {"device_get_tilt_z", 0, 0},    {"device_is_keypad_open", 0, 0},
        {"Quon_IsKeypadOpen", 0, 0},     {"os_lock_orientation", 0, 1},  {"os_set_orientation_lock", 0, 2},
        {"window_has_focus", 1, 0},      {"code_is_compiled", 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (int32_t i = 0; i < c.argc; ++i) args.push_back(Real(1));
        EXPECT_EQ(CallReal(c.name, std::move(args)), c.expected) << c.name;
    }
    EXPECT_EQ(CallText("os_get_region"), "us");
    EXPECT_EQ(CallText("os_get_language"), std::string(Platform_GetLanguage()));
    EXPECT_EQ(CallText("url_get_domain", {Real(0)}), "localhost");
    EXPECT_EQ(CallReal("display_get_dpi_x"), double(Display_GetDpiX()));
    EXPECT_EQ(CallReal("display_get_dpi_y"), double(Display_GetDpiY()));
    // The builtin's reading is enclosed between two readings of the same clock, so the check holds
    // on a slow machine too. Equal values are allowed because the calls may fall within one
    // microsecond.
    const double before = double(Timing_NowMicros());
    const double timer = CallReal("get_timer");
    EXPECT_GE(timer, before);
    EXPECT_LE(timer, double(Timing_NowMicros()));
}

TEST_F(PlatformQueryTest, TheConfigurationNameIsTheHeadersElseDefault) {
    // The header's pointer is put back at the end, since the test points it at a local array that
    // ends with the function.
    char* saved = g_GameHeader.configName;
    g_GameHeader.configName = nullptr;
    EXPECT_EQ(CallText("os_get_config"), "Default");
    // A local array and not a literal, because configName points to characters that are not const.
    char name[] = "Steam";
    g_GameHeader.configName = name;
    EXPECT_EQ(CallText("os_get_config"), "Steam");
    g_GameHeader.configName = saved;
}

TEST_F(PlatformQueryTest, TheOsVariables) {
    // The variable table outlives a single test, so the registration is skipped when an earlier
    // one has already filled it.
    if (Variable_BuiltIn_Find("os_type") < 0) OS_Variables_Register();
    // Reads a variable through the built-in table, as a script would. The value starts as
    // undefined, so a failed read does not leave an uninitialised number behind.
    auto get = [](const char* name) {
        RValue v;
        RValue_SetUndefined(&v);
        EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find(name), 0, &v)) << name;
        return TakeReal(v);
    };
    // Sizes unlike the 640 x 480 of SetUp, so the browser variables can only match if they follow
    // the current client area.
    Window_SetClientSize(321, 123);
    EXPECT_EQ(get("os_type"), 6.0);
    EXPECT_EQ(get("os_device"), -1.0);
    EXPECT_EQ(get("os_browser"), -1.0);
    EXPECT_EQ(get("browser_width"), 321.0);
    EXPECT_EQ(get("browser_height"), 123.0);

    const std::string lsb = m_dir.File("lsb_release");
    // A small shell script takes the place of the release program. The doubled backslashes leave
    // \t and \n for the shell's printf, which prints "Release:", a tab and 12.5.
    WriteFile(lsb, "#!/bin/sh\nprintf 'Release:\\t12.5\\n'\n");
    // Without the execute bit the script could not be started.
    chmod(lsb.c_str(), 0755);
    const std::string missing = m_dir.File("missing");
    PlatformServicePaths paths{};
    paths.lsbRelease = lsb.c_str();
    // The other sources of a version are pointed at a missing file, so 12.5 can only come from the
    // script.
    paths.osRelease[0] = paths.osRelease[1] = missing.c_str();
    Platform_SetServicePaths(&paths);
    EXPECT_EQ(get("os_version"), 12.5);
    // Now no source is left and the answer is -1. That it changes from 12.5 also shows that the
    // earlier version is not kept once new paths are set.
    paths.lsbRelease = missing.c_str();
    Platform_SetServicePaths(&paths);
    EXPECT_EQ(get("os_version"), -1.0);
}

// "udid" is the game's own id for the machine, never the machine id itself.
TEST_F(PlatformQueryTest, InfoIsANewMapEachCallWithAnAppSpecificIdInsteadOfTheMachineId) {
    const int32_t savedGameId = g_GameHeader.gameId;
    g_GameHeader.gameId = 0x01020304;
    // The file gets a newline after these 32 characters, but the expected id is computed without
    // it, so the line end must not become part of what is hashed.
    const char* rawId = "0123456789abcdef0123456789abcdef";
    MachineId((std::string(rawId) + "\n").c_str());

    // Two calls in a row, to show that each makes a map of its own. The maps belong to the caller,
    // so the test destroys every one it received.
    RValue first = Call("os_get_info");
    RValue second = Call("os_get_info");
    ASSERT_EQ(RValue_Kind(&first), VALUE_REF);
    ASSERT_EQ(RValue_RefType(&first), int32_t(REFTYPE_DS_MAP));
    const int32_t a = RValue_RefIndex(&first);
    const int32_t b = RValue_RefIndex(&second);
    EXPECT_NE(a, b);
    for (const char* key : {"gl_vendor_string", "gl_renderer_string", "gl_version_string"})
        EXPECT_NE(DsMapText(a, key), "<missing>") << key;
    EXPECT_EQ(DsMapReal(a, "is64bit"), 1.0);

    // The oracle: HMAC-SHA-256 of the id keyed with the game id's little-endian bytes.
    const unsigned char key[4] = {0x04, 0x03, 0x02, 0x01};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The key bytes are those of 0x01020304 with the lowest first: 04 03 02 01. SHA-256 yields 32
    // bytes, so the expected id is 64 hex digits.
    HMAC(EVP_sha256(), key, 4, reinterpret_cast<const unsigned char*>(rawId), std::strlen(rawId), digest, &length);
    const std::string expected = Hex(std::string(reinterpret_cast<const char*>(digest), length));
    EXPECT_EQ(DsMapText(a, "udid"), expected);
    EXPECT_EQ(DsMapText(b, "udid"), expected) << "stable for the machine and game";
    EXPECT_EQ(DsMapText(a, "udid").find(rawId), std::string::npos);
    DsMap_Destroy(a);
    DsMap_Destroy(b);

    // Only the game id changes while the machine-id file stays the same, so a different result
    // must come from the key.
    g_GameHeader.gameId = 7;
    RValue other = Call("os_get_info");
    EXPECT_NE(DsMapText(RValue_RefIndex(&other), "udid"), expected) << "another game gets another id";
    DsMap_Destroy(RValue_RefIndex(&other));

    // Without a machine id the "udid" key is left out instead of being filled with a substitute,
    // and the rest of the map is still there.
    MachineId(nullptr);
    RValue none = Call("os_get_info");
    EXPECT_EQ(DsMapText(RValue_RefIndex(&none), "udid"), "<missing>");
    EXPECT_EQ(DsMapReal(RValue_RefIndex(&none), "is64bit"), 1.0);
    DsMap_Destroy(RValue_RefIndex(&none));
    g_GameHeader.gameId = savedGameId;
}

TEST_F(PlatformQueryTest, NetworkModesZeroToThreeAreConnectedAndOthersRaise) {
    // The kind is tested as well as the value: a real 1 would count as not connected here, because
    // the builtin has to return a bool.
    auto connected = [](std::vector<RValue> args) {
        RValue r = Call("os_is_network_connected", std::move(args));
        const bool yes = RValue_Kind(&r) == VALUE_BOOL && r.val != 0;
        RValue_Destroy(&r);
        return yes;
    };
    EXPECT_TRUE(connected({}));
    for (int32_t mode = 0; mode <= 3; ++mode) EXPECT_TRUE(connected({Real(mode)})) << mode;
    // -1 and 4 are the nearest values outside the accepted 0 to 3. The message repeats the mode
    // and ends with a newline.
    for (int32_t mode : {7, -1, 4}) {
        const std::string expected =
            "os_is_network_connected called with unsupported attempt_connection parameter (" + std::to_string(mode) +
            ")\n";
        EXPECT_EQ(CaptureScriptError([&] { connected({Real(mode)}); }), expected);
    }
}

TEST_F(PlatformQueryTest, PausedOnlyInTheFrameAfterAFocusLoss) {
    CaptureStdout quiet;
    // Two updates with the flag clear bring the pause state to rest, whatever an earlier test left
    // in it.
    g_bFocusLost = false;
    OS_UpdatePauseEvent();
    OS_UpdatePauseEvent();
    EXPECT_EQ(CallReal("os_is_paused"), 0.0);
    g_bFocusLost = true;
    OS_UpdatePauseEvent();
    EXPECT_EQ(CallReal("os_is_paused"), 1.0);
    // The test does not clear g_bFocusLost itself, so one loss of focus must count as a pause for
    // a single update only.
    OS_UpdatePauseEvent();
    EXPECT_EQ(CallReal("os_is_paused"), 0.0);
}

TEST_F(PlatformQueryTest, PointerPositionsInWindowAndGuiSpace) {
    // Both coordinates are odd, so that halving them leaves a fraction and the rounding can be
    // seen below.
    g_IOMouseDevices[0].windowX = 101;
    g_IOMouseDevices[0].windowY = 51;
    g_IOMouseDevices[9].windowX = 7;
    g_IOMouseDevices[9].windowY = 9;
    EXPECT_EQ(CallReal("device_mouse_raw_x", {Real(0)}), 101.0);
    EXPECT_EQ(CallReal("device_mouse_raw_y", {Real(0)}), 51.0);
    EXPECT_EQ(CallReal("device_mouse_raw_x", {Real(9)}), 7.0);
    // 10 and -1 lie just outside the devices 0 to 9. The two families differ here: the raw
    // position is 0, while the GUI position is undefined.
    for (double device : {10.0, -1.0}) {
        EXPECT_EQ(CallReal("device_mouse_raw_x", {Real(device)}), 0.0) << device;
        EXPECT_EQ(CallReal("device_mouse_raw_y", {Real(device)}), 0.0) << device;
        for (const char* name : {"device_mouse_x_to_gui", "device_mouse_y_to_gui"}) {
            RValue r = Call(name, {Real(device)});
            EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << name << " " << device;
            RValue_Destroy(&r);
        }
    }

    // A GUI of half the window's size: window points halve, rounded down.
    EXPECT_EQ(CallReal("display_set_gui_size", {Real(320), Real(240)}), 0.0);
    // Called for its last argument, the inverse GUI matrix, which has to be brought up to date
    // after the new size and before positions are converted. The area itself is not used.
    float area[4];
    Display_GetGUIArea(area, nullptr, g_GUIInverse);
    // 101 / 2 is 50.5 and gives 50; for y below, 51 / 2 is 25.5 and gives 25.
    EXPECT_EQ(CallReal("device_mouse_x_to_gui", {Real(0)}), std::floor(101.0 / 2));
    EXPECT_EQ(CallReal("device_mouse_y_to_gui", {Real(0)}), std::floor(51.0 / 2));
}

TEST_F(PlatformQueryTest, GuiSizeAndApplicationSurfaceSwitches) {
    EXPECT_EQ(CallReal("display_set_gui_size", {Real(320), Real(240)}), 0.0);
    EXPECT_EQ(CallReal("display_get_gui_width"), 320.0);
    EXPECT_EQ(CallReal("display_get_gui_height"), 240.0);
    for (const char* name : {"display_set_gui_maximise", "display_set_gui_maximize"}) {
        // The arguments are scales: 640 / 2 is 320 and 480 / 2 is 240. These equal the size set
        // above, so the call with 4 and 1, giving 160 and 480, is the one that proves the scales
        // are applied, each to its own axis.
        Call(name, {Real(2), Real(2)});
        EXPECT_EQ(CallReal("display_get_gui_width"), 320.0) << name;
        EXPECT_EQ(CallReal("display_get_gui_height"), 240.0) << name;
        Call(name, {Real(4), Real(1)});
        EXPECT_EQ(CallReal("display_get_gui_width"), 160.0) << name;
        EXPECT_EQ(CallReal("display_get_gui_height"), 480.0) << name;
    }

    // Each switch is turned off and then on again, so an answer that never changes would fail one
    // of the two checks.
    Call("application_surface_enable", {Real(0)});
    EXPECT_EQ(CallReal("application_surface_is_enabled"), 0.0);
    Call("application_surface_enable", {Real(1)});
    EXPECT_EQ(CallReal("application_surface_is_enabled"), 1.0);
    Call("application_surface_draw_enable", {Real(0)});
    EXPECT_FALSE(g_AppSurface.drawEnabled);
    Call("application_surface_draw_enable", {Real(1)});
    EXPECT_TRUE(g_AppSurface.drawEnabled);

    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    RValue position = Call("application_get_position");
    ASSERT_EQ(RValue_Kind(&position), VALUE_ARRAY);
    std::vector<double> numbers;
    for (int32_t i = 0; i < Array_GetLength(position.pArray); ++i) {
        const RValue* e = Array_GetElement(position.pArray, i);
        // An element that is not a real becomes NAN, which equals nothing, so the comparison of
        // the lists fails instead of reading a wrong field.
        numbers.push_back(RValue_Kind(e) == VALUE_REAL ? e->val : NAN);
    }
    RValue_Destroy(&position);
    // The array holds the left and top edge followed by width and height, not the second corner,
    // hence the subtractions. The next check pins the same numbers to the whole 640 x 480 window.
    EXPECT_EQ(numbers, (std::vector<double>{double(x1), double(y1), double(x2 - x1), double(y2 - y1)}));
    EXPECT_EQ(numbers, (std::vector<double>{0, 0, 640, 480}));
}

TEST_F(PlatformQueryTest, ReleaseModeTurnsTheDataStructureChecksOffFromOneHalfUp) {
    const int32_t saved = DsGrid_ChecksOn;
    // The limit lies at one half: 0.5 turns the checks off and 0.49 leaves them on. Negative
    // numbers such as -3 also count as false.
    const struct {
        double x;
        int32_t checksOn;
    } cases[] = {{1, 0}, {0, 1}, {0.5, 0}, {0.49, 1}, {-3, 1}};
    for (const auto& c : cases) {
        Call("mvl_release_mode", {Real(c.x)});
        EXPECT_EQ(DsGrid_ChecksOn, c.checksOn) << c.x;
    }
    // The flag and the mode are opposites, so a saved 0 is restored by turning release mode on.
    SetReleaseMode(saved == 0);
}

TEST_F(PlatformQueryTest, AnalyticsPairsMustBeStringThenNumber) {
    // No script error means an empty optional, so nullopt is the expected result.
    EXPECT_EQ(CaptureScriptError([] { TakeReal(Call("analytics_event", {Str("e")})); }), std::nullopt);
    // The arguments after the event name: s a string, n a number.
    const struct {
        // Only complete pairs are checked, so a single argument left over at the end is accepted
        // whatever its kind: "sns" and "snn" pass. In "snss" the last two form a pair of two
        // strings, and that is refused.
        const char* after;
        bool accepted;
    } cases[] = {{"", true}, {"sn", true}, {"snsn", true}, {"sns", true}, {"sn" "n", true},
                 {"ns", false}, {"ss", false}, {"snss", false}, {"nn", false}};
    for (const auto& c : cases) {
        const auto error = CaptureScriptError([&] {
            std::vector<RValue> args = {Str("e")};
            // Turns the letters into arguments one by one: "sn" makes the call ("e", "k", 1).
            for (const char* k = c.after; *k != 0; ++k) args.push_back(*k == 's' ? Str("k") : Real(1));
            TakeReal(Call("analytics_event_ext", std::move(args)));
        });
        if (c.accepted) {
            EXPECT_EQ(error, std::nullopt) << c.after;
        } else {
            EXPECT_EQ(error, "malformed analytics parameter must be string, number pair") << c.after;
        }
    }
}

} // namespace

} // namespace quon_functions_platform_test
