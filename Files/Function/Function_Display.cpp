/*
 * Connects the script builtins for the display, the window, the pointer and vector anti-aliasing
 * to the graphics, mouse, frame pacing and vector layers. Setters wrap their arguments in
 * BuiltinArgs for the count they read, convert them and pass them on, while getters ask the layer
 * at the moment of the call. Display resets are not carried out here: display_reset and a changed
 * window size leave a countdown in g_FramePacing, which the frame pacing acts on later. Builtins
 * without effect on this platform still have rows, so the tables keep their places.
 */
#include "Files/Function/Function_Display.h"

#include <cmath>
#include <iterator>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Sprite/Vector_Data.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"

namespace {

// Read by the frame pacing: 1 resets the display at the start of the next pass.
void RequestDisplayReset() {
    // The countdown is set, not added to, so several requests within one pass end in a single
    // reset.
    g_FramePacing.displayResetCountdown = 1;
}

// The anti-aliasing level as the vector drawing keeps it: 0..1, and 0 for what is no number.
float AntialiasLevel(const RValue* args) {
    const float level = QxGetFloat(args, 0);
    // The fmax below would also pick 0 over a NaN, but std::max or std::clamp in its place would
    // let the NaN through; this test keeps the result independent of that choice.
    if (std::isnan(level)) return 0.0f;
    // Raised to 0 first, then capped at 1: -0.25 gives 0, 0.4 stays 0.4 and 3 gives 1.
    return std::fmin(std::fmax(level, 0.0f), 1.0f);
}

// Numbers go back to scripts as reals, and so do most switches, as 1.0 or 0.0;
// window_mouse_get_locked is the one here that answers with a bool.
void Answer(RValue& result, double value) {
    RValue_SetReal(&result, value);
}

// The builtins this platform's window cannot honour: their arguments are taken and nothing changes.
void F_DisplayAcceptOnly(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}
// Their getters, and the setters that answer 0.
void F_DisplayAnswerZero(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, 0.0);
}

void F_DisplayGetWidth(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Display_GetWidth());
}

void F_DisplayGetHeight(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Display_GetHeight());
}

void F_DisplayGetFrequency(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Display_GetFrequency());
}

void F_DisplayGetOrientation(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, Display_GetOrientation());
}

void F_DisplayMouseGetX(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, Display_MouseGetX());
}

void F_DisplayMouseGetY(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, Display_MouseGetY());
}

// The reads rely on the padded list having two entries whatever argc was, which is why they carry
// no count check of their own.
void F_DisplayMouseSet(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const int32_t x = QxGetInt32(a, 0), y = QxGetInt32(a, 1);
    // Both arguments are read before this test, so they are converted and checked even when there
    // is no window to move the pointer in.
    if (Platform_HasWindow()) Display_MouseSet(x, y);
}

void F_DrawEnableDrawEvent(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    // Writes the frame pacing's switch directly, so the change counts from the next time the
    // pacing looks at it.
    g_FramePacing.drawEventsEnabled = QxGetBool(padded.Get(), 0);
}

// Goes through the frame pacing's own function instead of writing the field. The getter reads the
// field, so it shows the method the pacing holds at that moment.
void F_DisplaySetTimingMethod(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    FramePacing_SetTimingMethod(QxGetInt32(padded.Get(), 0));
}

void F_DisplayGetTimingMethod(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, g_FramePacing.timingMethod);
}

// The margin is a plain global stored as read, without clamping, so display_get_sleep_margin gives
// back the same integer until something else writes it.
void F_DisplaySetSleepMargin(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    g_SleepMargin = QxGetInt32(padded.Get(), 0);
}

void F_DisplayGetSleepMargin(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, g_SleepMargin);
}

void F_WindowGetVisible(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Nothing hides the window on this platform: window_set_visible is accepted and ignored.
    Answer(result, 1.0);
}

// Asks for no display reset of its own, unlike F_WindowSetSize; what the switch involves is left
// to the graphics layer.
void F_WindowSetFullscreen(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    GR_Window_SetFullscreen(QxGetBool(padded.Get(), 0));
}

void F_WindowGetFullscreen(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_GetFullscreen() ? 1.0 : 0.0);
}

// The argument is read (so a wrong kind is still reported) and the setting stays as it is.
void F_WindowReadSwitchOnly(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    (void)QxGetBool(padded.Get(), 0);
}

// Reports the state the graphics layer holds. The matching window_set_showborder reads its
// argument and changes nothing, so calling it does not alter this answer.
void F_WindowGetShowBorder(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_GetShowBorder() ? 1.0 : 0.0);
}

// The layer's value is passed on as a number, not folded to 1 or 0 as F_WindowGetFullscreen does.
// The matching enable builtin changes nothing here.
void F_WindowGetBorderlessFullscreen(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_GetBorderlessFullscreen());
}

void F_WindowSetCaption(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    GR_Window_SetCaption(QxGetString(padded.Get(), 0));
}

void F_WindowGetCaption(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const char* caption = GR_Window_GetCaption();
    // A null caption becomes an empty string, so the script receives a string in either case.
    QxSetString(&result, caption != nullptr ? caption : "");
}

void F_WindowSetCursor(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    GR_Window_SetCursor(QxGetInt32(padded.Get(), 0));
}

void F_WindowGetCursor(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_GetCursor());
}

void F_WindowSetColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    // The cast keeps the bit pattern of a negative number: -1 is passed on as 0xFFFFFFFF.
    GR_Window_SetColour(uint32_t(QxGetInt32(padded.Get(), 0)));
}

void F_WindowGetColour(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Only the low 24 bits are answered, so the top byte does not reach the script: 0xFF336699 is
    // answered as 0x336699, which is 3368601.
    Answer(result, GR_Window_GetColour() & 0xFFFFFFu);
}

// One body serves the four size limits. The setter is a template argument, not a captured value,
// so each instance remains a plain function that fits a row of the table.
template <void (*Set)(int32_t)>
void F_WindowSetLimit(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Set(QxGetInt32(padded.Get(), 0));
}

void F_WindowSetPosition(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const int32_t x = QxGetInt32(a, 0), y = QxGetInt32(a, 1);
    // In fullscreen the request is dropped and not remembered, so the script has to repeat it
    // after leaving fullscreen. The arguments have been read by then in either case.
    if (!GR_Window_GetFullscreen()) GR_Window_SetPosition(x, y);
}

// Hands over place and size in one call and has no fullscreen test of its own, unlike
// F_WindowSetPosition and F_WindowSetSize.
void F_WindowSetRectangle(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(4, argc, args);
    const RValue* a = padded.Get();
    const int32_t x = QxGetInt32(a, 0), y = QxGetInt32(a, 1), w = QxGetInt32(a, 2), h = QxGetInt32(a, 3);
    GR_Window_SetRectangle(x, y, w, h);
}

void F_WindowCenter(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    WindowCentre();
}

void F_WindowGetX(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_GetX());
}

void F_WindowGetY(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_GetY());
}

// The window's size is its client area as the window system last reported it: a window the user
// resized has that size at once, while the back buffer follows only at the next display reset (and
// not at all for a resize nobody asked the runner for). Before any size is known, the back buffer's.
void F_WindowGetWidth(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Zero or less counts as not yet known: with a back buffer 1280 wide, a client width of 0
    // answers 1280 and a client width of 1600 answers 1600.
    Answer(result, Window_GetClientWidth() > 0 ? Window_GetClientWidth() : GR_Window_GetWidth());
}

// Height is decided on its own value, independently of the width.
void F_WindowGetHeight(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, Window_GetClientHeight() > 0 ? Window_GetClientHeight() : GR_Window_GetHeight());
}

void F_WindowGetVisibleRects(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(4, argc, args);
    const RValue* a = padded.Get();
    // Each argument is converted for the sake of its kind check, and the number is dropped. The
    // padded list makes index 3 readable even when the script passes fewer than four.
    for (int32_t i = 0; i < 4; ++i) (void)QxGetFloat(a, i);
    // The window layer reports no rectangles on this platform (GR_Window_GetVisibleRects gives 0), so
    // there is no list to copy: the answer is an empty array.
    (void)GR_Window_GetVisibleRects();
    // With a length of 0 there is nothing to read, which is why the source pointer can be null.
    RValue_MakeArrayOfReals(&result, 0, nullptr);
}

// Sets an explicit undefined as the answer before the call, where most other action builtins here
// leave the result as it came in.
void F_WindowRestore(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    GR_Window_Restore();
}

void F_WindowMouseGetX(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_MouseWindowX());
}

void F_WindowMouseGetY(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_MouseWindowY());
}

void F_WindowMouseSet(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const int32_t x = QxGetInt32(a, 0), y = QxGetInt32(a, 1);
    // Same pattern as F_DisplayMouseSet: arguments first, then the window test, so without a
    // window the call has no effect beyond the conversions.
    if (Platform_HasWindow()) GR_Window_WarpPointer(x, y);
}

void F_WindowMouseSetLocked(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    GR_Window_SetMouseLocked(QxGetBool(padded.Get(), 0));
}

void F_WindowMouseGetLocked(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Answers a real bool, so a script that looks at the value's type sees a difference from
    // window_get_fullscreen, which gives 1.0 or 0.0.
    RValue_SetBool(&result, GR_Window_GetMouseLocked());
}

void F_WindowMouseGetDeltaX(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_GetMouseDeltaX());
}

void F_WindowMouseGetDeltaY(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_GetMouseDeltaY());
}

// The view number is passed on as read; what happens for a number outside the existing views is
// decided by GR_Window_ViewMouseX.
void F_WindowViewMouseGetX(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Answer(result, GR_Window_ViewMouseX(QxGetInt32(padded.Get(), 0)));
}

void F_WindowViewMouseGetY(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Answer(result, GR_Window_ViewMouseY(QxGetInt32(padded.Get(), 0)));
}

// Takes no view argument and passes 0 itself, where F_WindowViewMouseGetX lets the script choose
// the view.
void F_WindowViewsMouseGetX(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_MouseRoomX(0));
}

void F_WindowViewsMouseGetY(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, GR_Window_MouseRoomY(0));
}

// The SWF and SVG settings are separate: each has its own switch, level and getter, so a change to
// one leaves the other alone.
void F_DrawEnableSwfAa(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Vector_SetSWFAntiAlias(QxGetBool(padded.Get(), 0));
}

// The level goes through AntialiasLevel, so the vector layer receives a number from 0 to 1
// whatever number the script passes.
void F_DrawSetSwfAaLevel(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Vector_SetSWFAntiAliasLevel(AntialiasLevel(padded.Get()));
}

void F_DrawGetSwfAaLevel(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, Vector_GetSWFAntiAliasLevel());
}

void F_DrawEnableSvgAa(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Vector_SetSVGAntiAlias(QxGetBool(padded.Get(), 0));
}

// Shares the clamp of F_DrawSetSwfAaLevel, so both formats treat out-of-range levels alike: 2
// arrives as 1.
void F_DrawSetSvgAaLevel(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Vector_SetSVGAntiAliasLevel(AntialiasLevel(padded.Get()));
}

void F_DrawGetSvgAaLevel(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Answer(result, Vector_GetSVGAntiAliasLevel());
}

} // namespace

void F_DisplayReset(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Two entries are asked for although the table row states 1, so the read at index 1 stays
    // inside the list when a script passes the level alone.
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    (void)(QxGetInt32(a, 0) & 0xFF); // the anti-aliasing level: this renderer keeps its own
    const bool vsync = QxGetBool(a, 1);
    GR_DisplayResetHook();
    // The vsync choice is recorded before the reset is requested, so it is in place when the frame
    // pacing carries the reset out. Nothing is reset by the time this builtin returns.
    GR_SetResetFlag(vsync);
    RequestDisplayReset();
}

void F_WindowSetSize(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const int32_t w = QxGetInt32(a, 0), h = QxGetInt32(a, 1);
    // In fullscreen the call ends here: the size is not stored for later and no reset is
    // requested.
    if (GR_Window_GetFullscreen()) return;
    // Compared before GR_Window_SetSize runs, because that call may update the two globals; a test
    // made afterwards could find them equal and miss the reset. One differing side is enough: from
    // 1280 x 720, a request for 1280 x 800 counts as changed.
    const bool changed = w != g_WindowWidth || h != g_WindowHeight;
    // Called even for an unchanged size; it is just the display reset that is skipped then.
    GR_Window_SetSize(w, h);
    if (changed) RequestDisplayReset();
}

// Serves both spellings, window_minimise and window_minimize. Like display_reset and
// window_set_size it stands outside the unnamed namespace, so it can be called from other source
// files.
void F_WindowMinimise(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    GR_Window_Minimise();
}

namespace {

// A row's position fixes its place in the registration order, so builtins that do nothing here
// keep their rows, and removing one would shift those behind it. Alternative spellings take a row
// each and share a routine.
constexpr BuiltinRoutineRow kDisplayRows[] = {
    {{"display_get_width", 0}, F_DisplayGetWidth},
    {{"display_get_height", 0}, F_DisplayGetHeight},
    {{"display_get_frequency", 0}, F_DisplayGetFrequency},
    {{"display_get_orientation", 0}, F_DisplayGetOrientation},
    {{"display_reset", 1}, F_DisplayReset},
    {{"display_mouse_get_x", 0}, F_DisplayMouseGetX},
    {{"display_mouse_get_y", 0}, F_DisplayMouseGetY},
    {{"display_mouse_set", 2}, F_DisplayMouseSet},
    {{"draw_enable_drawevent", 1}, F_DrawEnableDrawEvent},
    {{"display_set_windows_alternate_sync", 1}, F_DisplayAnswerZero},
    {{"display_set_ui_visibility", 1}, F_DisplayAnswerZero},
    {{"display_set_timing_method", 1}, F_DisplaySetTimingMethod},
    {{"display_get_timing_method", 0}, F_DisplayGetTimingMethod},
    {{"display_set_sleep_margin", 1}, F_DisplaySetSleepMargin},
    {{"display_get_sleep_margin", 0}, F_DisplayGetSleepMargin},
    {{"window_set_visible", 1}, F_DisplayAcceptOnly},
    {{"window_get_visible", 0}, F_WindowGetVisible},
    {{"window_set_fullscreen", 1}, F_WindowSetFullscreen},
    {{"window_get_fullscreen", 0}, F_WindowGetFullscreen},
    {{"window_set_showicons", 1}, F_DisplayAcceptOnly},
    {{"window_get_showicons", 0}, F_DisplayAnswerZero},
    {{"window_set_stayontop", 1}, F_DisplayAcceptOnly},
    {{"window_get_stayontop", 0}, F_DisplayAnswerZero},
    {{"window_set_sizeable", 1}, F_DisplayAcceptOnly},
    {{"window_get_sizeable", 0}, F_DisplayAnswerZero},
    {{"window_set_showborder", 1}, F_WindowReadSwitchOnly},
    {{"window_get_showborder", 0}, F_WindowGetShowBorder},
    {{"window_set_caption", 1}, F_WindowSetCaption},
    {{"window_get_caption", 0}, F_WindowGetCaption},
    {{"window_set_cursor", 1}, F_WindowSetCursor},
    {{"window_get_cursor", 0}, F_WindowGetCursor},
    {{"window_set_color", 1}, F_WindowSetColour},
    {{"window_set_colour", 1}, F_WindowSetColour},
    {{"window_get_color", 0}, F_WindowGetColour},
    {{"window_get_colour", 0}, F_WindowGetColour},
    {{"window_enable_borderless_fullscreen", 1}, F_WindowReadSwitchOnly},
    {{"window_get_borderless_fullscreen", 0}, F_WindowGetBorderlessFullscreen},
    {{"window_set_min_width", 1}, F_WindowSetLimit<GR_Window_SetMinWidth>},
    {{"window_set_max_width", 1}, F_WindowSetLimit<GR_Window_SetMaxWidth>},
    {{"window_set_min_height", 1}, F_WindowSetLimit<GR_Window_SetMinHeight>},
    {{"window_set_max_height", 1}, F_WindowSetLimit<GR_Window_SetMaxHeight>},
    {{"window_set_position", 2}, F_WindowSetPosition},
    {{"window_set_size", 2}, F_WindowSetSize},
    {{"window_set_rectangle", 4}, F_WindowSetRectangle},
    {{"window_center", 0}, F_WindowCenter},
    {{"window_default", 0}, F_DisplayAcceptOnly},
    {{"window_get_x", 0}, F_WindowGetX},
    {{"window_get_y", 0}, F_WindowGetY},
    {{"window_get_width", 0}, F_WindowGetWidth},
    {{"window_get_height", 0}, F_WindowGetHeight},
    {{"window_get_visible_rects", 4}, F_WindowGetVisibleRects},
    {{"window_minimise", 0}, F_WindowMinimise},
    {{"window_minimize", 0}, F_WindowMinimise},
    {{"window_restore", 0}, F_WindowRestore},
    {{"window_mouse_get_x", 0}, F_WindowMouseGetX},
    {{"window_mouse_get_y", 0}, F_WindowMouseGetY},
    {{"window_mouse_set", 2}, F_WindowMouseSet},
    {{"window_mouse_set_locked", 1}, F_WindowMouseSetLocked},
    {{"window_mouse_get_locked", 0}, F_WindowMouseGetLocked},
    {{"window_mouse_get_delta_x", 0}, F_WindowMouseGetDeltaX},
    {{"window_mouse_get_delta_y", 0}, F_WindowMouseGetDeltaY},
    {{"window_view_mouse_get_x", 1}, F_WindowViewMouseGetX},
    {{"window_view_mouse_get_y", 1}, F_WindowViewMouseGetY},
    {{"window_view_mouse_set", 3}, F_DisplayAcceptOnly},
    {{"window_views_mouse_get_x", 0}, F_WindowViewsMouseGetX},
    {{"window_views_mouse_get_y", 0}, F_WindowViewsMouseGetY},
    {{"window_views_mouse_set", 2}, F_DisplayAcceptOnly},
};
// Stops the build when a row is added or dropped without thought for the places that follow. It
// cannot notice two rows that were swapped.
static_assert(std::size(kDisplayRows) == 67, "the run holds 67 places");

// Kept apart from the display rows because a separate function registers it, which lets these
// builtins take places elsewhere in the order.
constexpr BuiltinRoutineRow kVectorAntialiasingRows[] = {
    {{"draw_enable_swf_aa", 1}, F_DrawEnableSwfAa},      {{"draw_set_swf_aa_level", 1}, F_DrawSetSwfAaLevel},
    {{"draw_get_swf_aa_level", 0}, F_DrawGetSwfAaLevel}, {{"draw_enable_svg_aa", 1}, F_DrawEnableSvgAa},
    {{"draw_set_svg_aa_level", 1}, F_DrawSetSvgAaLevel}, {{"draw_get_svg_aa_level", 0}, F_DrawGetSvgAaLevel},
};

} // namespace

// Adds the rows as one unbroken run, so the moment of this call decides the places of the whole
// table.
void Function_Display_Register() {
    Function_AddRoutineRows(kDisplayRows);
}

// Has to be called in its own right: Function_Display_Register does not add these rows.
void Function_Display_RegisterVectorAntialiasing() {
    Function_AddRoutineRows(kVectorAntialiasingRows);
}
