// Builtins of the platform: the mouse-device queries, the clipboard text, the window handle and
// device, the asynchronous login dialog, and the stubs of builtins that only other platforms offer.
// Declared here for the builtin tables; the Linux layer implements them (Linux/PlatformBuiltins.cpp).
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// clipboard_has_text (): 1 when text is held, else 0.
void F_ClipboardHasText(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// clipboard_get_text (): the held text, "" when none.
void F_ClipboardGetText(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// clipboard_set_text (text): keeps a copy of the text in place of the held one and makes the game
// window the owner of the clipboard selection (Clipboard_SetText).
void F_ClipboardSetText(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// window_handle (): the X11 window id as a pointer value; prints "Window is %lu\n".
void F_WindowHandle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// window_device (): leaves the result as the caller initialised it.
void F_WindowDevice(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// device_mouse_check_button (device, button), and its pressed and released forms: 1 or 0 as the
// button test of that mouse device gives.
void F_DeviceMouseCheckButton(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DeviceMouseCheckButtonPressed(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                     RValue* args);
void F_DeviceMouseCheckButtonReleased(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                      RValue* args);
// device_mouse_x (device), device_mouse_y (device): the device's room position as a real (0 for a
// device outside 0 to 9).
void F_DeviceMouseX(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DeviceMouseY(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// get_login_async (user name, password): queues the login dialog with those defaults; the request id
// as a real.
void F_GetLoginAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers the 54 stubs of other platforms' builtins (33 win8_, then 21 uwp_). Each sets its
// result to the real 0 and prints "Windows8 functionality not supported\n" or
// "Windows UWP functionality not supported\n" on every call.
void Function_PlatformStubs_Register();
