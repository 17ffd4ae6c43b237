// The small services of the platform: environment, the temporary and cache directories, directory
// creation and deletion, operating-system queries, opening a URL, the values the window code keeps
// for the rest of the runner, and the hooks that do nothing on this platform. The platform layer's
// interface; the Linux layer (Linux/PlatformServices_*.cpp) implements it.
// Everything here runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Paths built by the platform (and the buffers that hold them) are at most this many bytes with the
// terminator; anything longer fails instead of being cut.
constexpr size_t kPlatformPathMax = 4096;

// A copy (QxStrDup) of the environment variable's value, null when it is unset.
char* Env_GetVariable(const char* name);

// Creates a fresh directory "/tmp/<game name>.XXXXXX" ("Mavrel" while the game has no name), keeps
// it with a trailing "/" and allows scripts to read and write below it (both allowed-path lists).
// Prints "Unable to create temporary directory - %s\n" on failure. Does nothing while one exists.
void TempDirectory_Create();
// The temporary directory (ending in "/") once created, else null.
const char* TempDirectory_Get();
// Deletes the temporary directory's whole tree when it was created, and forgets it.
void TempDirectory_Delete();

// The game's cache directory, created on first use: "$XDG_CACHE_HOME/<game name>/", else
// "$HOME/.cache/<game name>/"; added to both allowed-path lists. Null when the game has no name or
// the directory cannot be made (with a message on the main console).
const char* CacheDirectory_Get();
// Forgets the kept cache directory (the next game of a relaunch may have another name).
void CacheDirectory_Forget();

// Creates path and its missing parents (mode 0777). True when the directory exists afterwards;
// false for a null or empty path, and on any error, which is printed as
// "Error creating directory %s: %s\n".
bool Directory_Create(const char* path);
// Deletes the directory with everything below it, never following symbolic links, and returns the
// result of removing the directory itself (0 on success, -1 with errno). Entries whose full path
// would exceed kPlatformPathMax bytes are left in place, so the result is then -1.
int Directory_DeleteRecursive(const char* path);
// stat succeeds and the path is a directory.
bool Path_IsDirectory(const char* path);

// The system's release number: the last line of "lsb_release -r" from the first digit-or-blank on,
// else VERSION_ID of the os-release file; -1 when neither is available.
double Platform_GetOSVersion();
// *out receives a QxStrDup copy of the first 256 bytes of the machine-id file (its trailing line
// feed kept), or "NOT YET SUPPORTED" when no machine-id file opens. The caller frees it.
void OS_GetMachineId(char** out);
// The same copy, but false (and *out untouched) when no machine-id file opens.
bool OS_ReadMachineId(char** out);
// A new ds_map (made under "DsMutex") holding "gl_vendor_string", "gl_renderer_string" and
// "gl_version_string": the current GL context's strings, each cut to 2,047 characters; empty
// strings when no context is current. Returns the map's index.
int32_t Platform_AddGLInfo();
// Opens an http, https or mailto address with the desktop's opener, without waiting for it.
// 0 when the opener was started; -1 when the address was refused (printed) or no process started.
int32_t Platform_OpenURL(const char* url);
// Opens a local file with the desktop's opener as "file://" followed by the path, every byte other
// than an ASCII letter, digit, "/" or one of "-._~" written as "%XX". Only for an absolute path that
// the caller itself resolved and checked (never a script's text as given). 0 when the opener was
// started; -1 for a null or relative path, one whose address would not fit (printed), or no process.
int32_t Platform_OpenLocalFile(const char* absolutePath);

// The first two characters of the current LC_TIME locale name copied over the kept language
// ("en" until then); "C" for the C locale.
const char* Platform_GetLanguage();
// "us".
const char* Platform_GetRegion();

// Display DPI and window client size, kept by the window code.
float Display_GetDpiX();
float Display_GetDpiY();
void Display_SetDpi(float x, float y);
int32_t Window_GetClientWidth();
int32_t Window_GetClientHeight();
void Window_SetClientSize(int32_t width, int32_t height);

// Fixed answers of this platform.
inline int32_t Display_GetOrientation() {
    return 0;
}
inline int32_t Platform_GetDeviceType() {
    return -1;
}
inline bool OS_IsNetworkConnected() {
    return true;
}
inline bool Graphics_NeedsColourSwizzle() {
    return false;
}
inline int32_t Platform_GetFileAttributes(const char*) {
    return 0;
}

// Hooks that other platforms fill and this one leaves empty.
typedef void (*CloudCompletion)(const char* buffer, int32_t size, int32_t offset, int32_t requestId,
                                int32_t status);
inline void Platform_PauseEventHook() {}
inline void Platform_RegisterHook() {}
inline void Platform_LoadOptionsHook() {}
inline void Platform_OnEnterMainLoop(int32_t, const char*) {}
inline void Platform_ProcessMessages() {}
inline void Platform_AnalyticsEvent(const char*) {}
inline void Platform_AnalyticsEventExt(const char*, int32_t, const char* const*, const double*) {}
inline void Cloud_Save(const char*, const char*, CloudCompletion) {}
inline void Platform_CloudSynchronise(CloudCompletion) {}
inline void Platform_ShopLeaveRating() {}

// The programs and files the queries above use. The defaults are the system's; tests point them
// at stubs. A null member keeps the default.
struct PlatformServicePaths {
    const char* xdgOpen;      // "/usr/bin/xdg-open"
    const char* lsbRelease;   // "/usr/bin/lsb_release"
    const char* osRelease[2]; // "/etc/os-release", "/usr/lib/os-release"
    const char* machineId[2]; // "/etc/machine-id", "/var/lib/dbus/machine-id"
    const char* tempRoot;     // "/tmp"
};
// Replaces the paths (null restores every default). The strings must outlive their use.
void Platform_SetServicePaths(const PlatformServicePaths* paths);
