// The questions a game asks about the machine it runs on: the os_* and browser_* builtin variables,
// the platform query builtins, the GUI size and application-surface switches, and the per-frame pause
// event that a focus loss raises; beside them the small services of the same builtin family: opening
// URLs, Base64 and digests, cloud saves (which do nothing on this platform) and virtual keys.
#pragma once

#include <cstddef>
#include <cstdint>

class CInstance;
struct RValue;

// Registers the family's builtins in their fixed order (a builtin's index is its place), after the
// platform's registration hook: the builtins implemented here, the platform's mouse-device builtins,
// the input recorder's and the video builtins, and between them, run by run, the other targets' stubs
// (Quon_Functions_Stubs.h); then the runtime's internal builtins (VMInternal_Functions_Register). The
// platform's own stubs (Function_PlatformStubs_Register) follow in the same family.
void Quon_Functions_Register();

// Registers os_type, os_device, os_version, os_browser, browser_width and browser_height (read-only)
// after the global builtin variables.
void OS_Variables_Register();

// Once per frame, in the frame's input phase. A pause request (the window lost the input focus to
// another window; taken with Platform_TakeFocusLost) marks this frame as paused, announced with
// "Pause event has been registered for this frame"; the next frame without a request is unpaused
// again, announced with "Pause event has been unregistered".
void OS_UpdatePauseEvent();
// True during a frame that OS_UpdatePauseEvent marked as paused (what os_is_paused answers).
bool OS_IsPausedThisFrame();

// The system type of this platform: 6.0 (os_type).
double OS_GetType();

// A room point under the renderer's view matrix, plus half the window's client size (whole halves).
float GR_ProjectX(float x, float y);
float GR_ProjectY(float x, float y);

// display_set_gui_size: the GUI size (-1 follows the application surface), maximising off, offsets
// unset, scales 1; the GUI view is applied again while the GUI passes draw.
void GUI_SetSize(int32_t width, int32_t height);
// display_set_gui_maximise: maximising on with the GUI size following the window. Exactly two values
// are the scales unless both are -1; otherwise one or more set the x scale, two the y scale, three the
// x offset and four the y offset.
void GUI_SetMaximise(int32_t count, const double* values);
// display_get_gui_width / height: the set size, else the window's client size while maximising (the
// application surface's size otherwise, the client size without one) over the scale (0 counts as 1),
// truncated.
int32_t GUI_GetWidth();
int32_t GUI_GetHeight();

// application_surface_enable: an enabled surface's size is kept for the room drawing to compare, then
// enabled = x > 0.5. application_surface_draw_enable: drawn = x > 0.5.
void AppSurface_Enable(double x);
void AppSurface_DrawEnable(double x);
bool AppSurface_IsEnabled();

// The device's pointer position in window pixels; 0 for a device outside 0 to 9.
int32_t IO_GetDeviceMouseRawX(int32_t device);
int32_t IO_GetDeviceMouseRawY(int32_t device);

// The game's own id for this machine (os_get_info's "udid"): the HMAC-SHA-256 of the machine id (its
// trailing line end and blanks dropped) keyed with the game id's four little-endian bytes, as 64
// lower-case hexadecimal digits. The raw machine id is never handed out. False when out holds fewer
// than 65 bytes or the digest fails.
bool OS_AppSpecificId(const char* machineId, int32_t gameId, char* out, size_t size);

// The platform queries. Results as the builtins give them; see the registration for the counts.
void F_GetTimer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_OsGetConfig(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A new ds_map (the caller destroys it): the GL strings, "is64bit" 1 and, when a machine-id file
// can be read, "udid" (OS_AppSpecificId).
void F_OsGetInfo(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_OsGetLanguage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_OsGetRegion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// No argument or a mode of 0 to 3: true (always connected here); any other mode raises its message.
void F_OsIsNetworkConnected(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_OsIsPaused(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_OsPowersaveEnable(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DisplayGetDpiX(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DisplayGetDpiY(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DisplaySetGuiSize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Up to four values (x scale, y scale, x offset, y offset) for GUI_SetMaximise.
void F_DisplaySetGuiMaximise(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DisplayGetGuiWidth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DisplayGetGuiHeight(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DeviceMouseRawX(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DeviceMouseRawY(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// floor of the device's window position through the window-to-GUI transform; a device outside 0 to 9
// leaves the result as it was.
void F_DeviceMouseXToGui(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DeviceMouseYToGui(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ApplicationSurfaceEnable(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ApplicationSurfaceDrawEnable(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                    RValue* args);
void F_ApplicationSurfaceIsEnabled(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                   RValue* args);
// [x, y, width, height] of the application surface in the window.
void F_ApplicationGetPosition(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Release mode (checks off) unless the value is below 0.5.
void F_MvlReleaseMode(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnalyticsEvent(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The name, then string and number pairs (a lone last argument is ignored); any other pair raises
// "malformed analytics parameter must be string, number pair".
void F_AnalyticsEventExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Opening URLs. url_open takes exactly one string: a text without ":" (or whose first ":" is its
// second character) names a file of the save area, else of the bundle, which is opened as a
// file:// address of its real path; a file that resolves outside the save area, the bundle and the
// allowed-path lists is refused with a console line and raises "Requested URI protocol is not
// supported.", as do "file:/" and "javascript:" texts; other texts go to Platform_OpenURL, which
// takes only http, https and mailto addresses. The result is 0.
void F_UrlOpen(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// url_open of the URL alone when given two or more arguments.
void F_UrlOpenExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_UrlOpenFull(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// "localhost".
void F_UrlGetDomain(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Encodings and digests of a string's bytes, or of its UTF-16 form (a code point above 0xFFFF as its
// low 16 bits, then its high 16 bits; little-endian units). A result that would not fit in a string
// raises an error.
void F_Base64Encode(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Base64Decode(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Md5StringUtf8(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Md5StringUnicode(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Sha1StringUtf8(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Sha1StringUnicode(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The digest of a save-area (else bundle) file; "" when it is in neither, cannot be read, or resolves
// outside the save area, the bundle and the allowed-path lists (printed).
void F_Md5File(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Sha1File(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Cloud saves: the current asynchronous request id (none is taken); the cloud service of this
// platform does nothing, so no cloud event follows. cloud_file_save gives 0, printing "ERROR!!! ::
// Failed to open file: %s\n", for a file it cannot find, read or may not reach.
void F_CloudFileSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CloudStringSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_CloudSynchronise(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// What a cloud service calls with a finished request: buffer holds the description, then from offset
// on the result text. Posts the cloud asynchronous event (subtype 67) with "id", "status",
// "description" (status 0 or more), "resultString" (status 0) or "errorString" (status below 0).
void Cloud_Completion(const char* buffer, int32_t size, int32_t offset, int32_t requestId, int32_t status);

// Virtual keys: add gives the handle (slot + 1) of a new, hidden key, or -1 when all are in use;
// delete, show and hide raise "Illegal virtual key handle" for a handle outside 1 to the key count.
void F_VirtualKeyAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VirtualKeyDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VirtualKeyShow(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VirtualKeyHide(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
