#include "Files/Function/Function_Graphics.h"

#include <iterator>

#include "Files/Code/Code_FunctionRows.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Function/Function_Primitive.h"
#include "Files/Function/Function_Skeleton.h"
#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Function/Function_Text.h"
#include "Files/Function/Function_TextureInfo.h"

namespace {

// Runs whose subsystems have not arrived: they hold their places, bound to F_NotAvailableYet, until
// their builtins replace the routine (never the position).
constexpr BuiltinRow kDisplayAndWindow[] = {
    {"display_get_width", 0},
    {"display_get_height", 0},
    {"display_get_frequency", 0},
    {"display_get_orientation", 0},
    {"display_reset", 1},
    {"display_mouse_get_x", 0},
    {"display_mouse_get_y", 0},
    {"display_mouse_set", 2},
    {"draw_enable_drawevent", 1},
    {"display_set_windows_alternate_sync", 1},
    {"display_set_ui_visibility", 1},
    {"display_set_timing_method", 1},
    {"display_get_timing_method", 0},
    {"display_set_sleep_margin", 1},
    {"display_get_sleep_margin", 0},
    {"window_set_visible", 1},
    {"window_get_visible", 0},
    {"window_set_fullscreen", 1},
    {"window_get_fullscreen", 0},
    {"window_set_showicons", 1},
    {"window_get_showicons", 0},
    {"window_set_stayontop", 1},
    {"window_get_stayontop", 0},
    {"window_set_sizeable", 1},
    {"window_get_sizeable", 0},
    {"window_set_showborder", 1},
    {"window_get_showborder", 0},
    {"window_set_caption", 1},
    {"window_get_caption", 0},
    {"window_set_cursor", 1},
    {"window_get_cursor", 0},
    {"window_set_color", 1},
    {"window_set_colour", 1},
    {"window_get_color", 0},
    {"window_get_colour", 0},
    {"window_enable_borderless_fullscreen", 1},
    {"window_get_borderless_fullscreen", 0},
    {"window_set_min_width", 1},
    {"window_set_max_width", 1},
    {"window_set_min_height", 1},
    {"window_set_max_height", 1},
    {"window_set_position", 2},
    {"window_set_size", 2},
    {"window_set_rectangle", 4},
    {"window_center", 0},
    {"window_default", 0},
    {"window_get_x", 0},
    {"window_get_y", 0},
    {"window_get_width", 0},
    {"window_get_height", 0},
    {"window_get_visible_rects", 4},
    {"window_minimise", 0},
    {"window_minimize", 0},
    {"window_restore", 0},
    {"window_mouse_get_x", 0},
    {"window_mouse_get_y", 0},
    {"window_mouse_set", 2},
    {"window_mouse_set_locked", 1},
    {"window_mouse_get_locked", 0},
    {"window_mouse_get_delta_x", 0},
    {"window_mouse_get_delta_y", 0},
    {"window_view_mouse_get_x", 1},
    {"window_view_mouse_get_y", 1},
    {"window_view_mouse_set", 3},
    {"window_views_mouse_get_x", 0},
    {"window_views_mouse_get_y", 0},
    {"window_views_mouse_set", 2},
};

constexpr BuiltinRow kSurfaces[] = {
    {"shader_enable_corner_id", 1},
    {"surface_create", -1},
    {"surface_create_ext", 3},
    {"surface_format_is_supported", 1},
    {"surface_get_format", 1},
    {"surface_resize", 3},
    {"surface_free", 1},
    {"surface_exists", 1},
    {"surface_get_width", 1},
    {"surface_get_height", 1},
    {"surface_get_texture", 1},
    {"surface_get_texture_depth", 1},
    {"surface_get_target", 0},
    {"surface_get_target_depth", 0},
    {"surface_set_target", -1},
    {"surface_get_target_ext", 1},
    {"surface_set_target_ext", 2},
    {"surface_reset_target", 0},
    {"surface_depth_disable", 1},
    {"surface_get_depth_disable", 0},
    {"surface_has_depth", 1},
    {"draw_surface", 3},
    {"draw_surface_ext", 8},
    {"draw_surface_stretched", 5},
    {"draw_surface_stretched_ext", 7},
    {"draw_surface_part", 7},
    {"draw_surface_part_ext", 11},
    {"draw_surface_general", 15},
    {"draw_surface_tiled", 3},
    {"draw_surface_tiled_ext", 7},
    {"surface_save", 2},
    {"surface_save_part", 6},
    {"surface_getpixel", 3},
    {"surface_getpixel_ext", 3},
    {"surface_copy", 4},
    {"surface_copy_part", 8},
};

constexpr BuiltinRow kVectorAntialiasing[] = {
    {"draw_enable_swf_aa", 1}, {"draw_set_swf_aa_level", 1}, {"draw_get_swf_aa_level", 0},
    {"draw_enable_svg_aa", 1}, {"draw_set_svg_aa_level", 1}, {"draw_get_svg_aa_level", 0},
};

constexpr BuiltinRow kReferences[] = {
    {"ref_create", -1},
};

constexpr BuiltinRow kDebugOverlay[] = {
    {"dbg_view", -1},
    {"dbg_section", -1},
    {"dbg_slider", -1},
    {"dbg_drop_down", -1},
    {"dbg_watch", -1},
    {"dbg_same_line", 0},
    {"dbg_button", -1},
    {"dbg_text_input", -1},
    {"dbg_checkbox", -1},
    {"dbg_colour", -1},
    {"dbg_color", -1},
    {"dbg_text", 1},
    {"dbg_text_separator", -1},
    {"dbg_sprite", -1},
    {"dbg_view_delete", 1},
    {"dbg_view_exists", 1},
    {"dbg_section_delete", 1},
    {"dbg_section_exists", 1},
    {"dbg_slider_int", -1},
    {"dbg_add_font_glyphs", -1},
    {"dbg_sprite_button", -1},
    {"is_mouse_over_debug_overlay", -1},
    {"is_keyboard_used_debug_overlay", -1},
};

} // namespace

void Function_Graphics_Register() {
    // The runs' order is part of the builtin indices: it never changes.
    Function_AddRows(kDisplayAndWindow, F_NotAvailableYet);
    Function_Colour_Register();
    Function_Primitive_Register();
    Function_TextureInfo_Register();
    Function_Skeleton_RegisterTextures();
    Function_Text_Register();
    Function_SpriteDraw_Register();
    Function_AddRows(kSurfaces, F_NotAvailableYet);
    Function_Skeleton_RegisterSkeletons();
    Function_AddRows(kVectorAntialiasing, F_NotAvailableYet);
    Function_AddRows(kReferences, F_NotAvailableYet);
    Function_AddRows(kDebugOverlay, F_NotAvailableYet);
}
