/*
 * Implements script builtins for the clipboard, the X11 window, the pointer and the login dialog,
 * and registers placeholders for two Windows-only families. The handlers share one signature: they
 * read script arguments by index, call the clipboard, window, mouse or dialog code, and those that
 * report something write it into result, with yes/no answers as 1.0 or 0.0.
 * Function_PlatformStubs_Register ties each name table to a single placeholder handler.
 */
#include "Platform/PlatformBuiltins.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/InputQuery.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Linux/X11Clipboard.h"
#include "Linux/X11Events.h"

namespace {

// One handler serves the whole table, so it cannot tell which name was called. It ignores the
// arguments, prints the notice on every call and answers 0, which lets a script that calls it go
// on running.
void F_Win8Stub(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_MainConsole->Output("Windows8 functionality not supported\n");
    RValue_SetReal(&result, 0.0);
}

void F_UwpStub(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_MainConsole->Output("Windows UWP functionality not supported\n");
    RValue_SetReal(&result, 0.0);
}

// In registration order: builtin indices follow it.
constexpr BuiltinRow kWin8Stubs[] = {
    {"win8_livetile_tile_notification", 4},
    {"win8_livetile_tile_clear", 0},
    {"win8_livetile_badge_notification", 1},
    {"win8_livetile_badge_clear", 0},
    {"win8_livetile_queue_enable", 1},
    {"win8_appbar_enable", 1},
    {"win8_appbar_add_element", 6},
    {"win8_appbar_remove_element", 1},
    {"win8_share_image", 3},
    {"win8_share_screenshot", 2},
    {"win8_share_file", 3},
    {"win8_share_url", 3},
    {"win8_share_text", 3},
    {"win8_settingscharm_add_entry", 2},
    {"win8_settingscharm_add_html_entry", 3},
    {"win8_settingscharm_add_xaml_entry", 4},
    {"win8_settingscharm_set_xaml_property", 4},
    {"win8_settingscharm_get_xaml_property", 3},
    {"win8_settingscharm_remove_entry", 1},
    {"win8_search_enable", 1},
    {"win8_search_disable", 0},
    {"win8_search_add_suggestions", 1},
    {"win8_device_touchscreen_available", 0},
    {"win8_secondarytile_pin", 8},
    {"win8_secondarytile_delete", 1},
    {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1},
    {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1},
    {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1},
    {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
};

// These rows are registered after the 33 rows of kWin8Stubs, so a row inserted in either table
// moves the builtin index of every row behind it.
constexpr BuiltinRow kUwpStubs[] = {
    {"uwp_livetile_tile_clear", 0},
    {"uwp_livetile_badge_notification", 1},
    {"uwp_livetile_badge_clear", 0},
    {"uwp_livetile_queue_enable", 1},
    {"uwp_secondarytile_pin", 8},
    {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2},
    {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1},
    {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2},
    {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1},
    {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1},
    {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1},
    {"uwp_appbar_enable", 1},
    {"uwp_appbar_add_element", 7},
    {"uwp_appbar_remove_element", 1},
    {"uwp_device_touchscreen_available", 0},
};

} // namespace

// Tests only for a null text: an empty but non-null clipboard text still counts as text and gives
// 1.0.
void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Clipboard_GetText() != nullptr ? 1.0 : 0.0);
}

void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const char* text = Clipboard_GetText();
    // A null text becomes an empty string, so the script gets a string in either case.
    QxCreateString(&result, text != nullptr ? text : "");
}

// Leaves result as the caller prepared it.
void F_ClipboardSetText(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Clipboard_SetText(QxGetString(args, 0));
}

void F_WindowHandle(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The X11 window is an integer id, not an address. It travels in the pointer field, so it must
    // never be dereferenced.
    unsigned long id = X11Events_GetWindow().window;
    g_MainConsole->Output("Window is %lu\n", id);
    result.ptr = reinterpret_cast<void*>(id);
    // The value is built by hand: pointer, flags and kind must all be set, as result may hold
    // something else on entry.
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// Does nothing and leaves result as the caller prepared it.
void F_WindowDevice(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

void F_DeviceMouseCheckButton(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The query takes script argument 1 first and argument 0 second. The pressed and released
    // variants below swap them the same way.
    RValue_SetReal(&result, MouseCheckButton(QxGetInt32(args, 1), QxGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_DeviceMouseCheckButtonPressed(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, MouseCheckButtonPressed(QxGetInt32(args, 1), QxGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_DeviceMouseCheckButtonReleased(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, MouseCheckButtonReleased(QxGetInt32(args, 1), QxGetInt32(args, 0)) ? 1.0 : 0.0);
}

// Argument 0 is passed on unchanged, with no range check here; the room coordinate is widened to a
// real.
void F_DeviceMouseX(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(GR_Window_MouseRoomX(QxGetInt32(args, 0))));
}

void F_DeviceMouseY(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(GR_Window_MouseRoomY(QxGetInt32(args, 0))));
}

void F_GetLoginAsync(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Both texts are read before anything is queued, so that a bad argument queues nothing.
    const char* userName = QxGetString(args, 0);
    const char* password = QxGetString(args, 1);
    // The script gets the number returned by the queueing call at once, as a real; the answer to
    // the dialog is not part of this result.
    RValue_SetReal(&result, double(InputQuery_LoginAsync(userName, password)));
}

// The order of these two calls is part of the builtin numbering: swapping them would renumber both
// families.
void Function_PlatformStubs_Register() {
    Function_AddRows(kWin8Stubs, F_Win8Stub);
    Function_AddRows(kUwpStubs, F_UwpStub);
}
