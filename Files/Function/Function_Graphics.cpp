#include "Files/Function/Function_Graphics.h"

#include <iterator>

#include "Files/Code/Code_FunctionRows.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Function/Function_Display.h"
#include "Files/Function/Function_Primitive.h"
#include "Files/Function/Function_Skeleton.h"
#include "Files/Function/Function_SpriteHull.h"
#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Function/Function_Text.h"
#include "Files/Function/Function_TextureInfo.h"

namespace {

// Runs whose subsystems have not arrived: they hold their places, bound to F_NotAvailableYet, until
// their builtins replace the routine (never the position).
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
    Function_Display_Register();
    Function_Colour_Register();
    Function_Primitive_Register();
    Function_TextureInfo_Register();
    Function_Skeleton_RegisterTextures();
    Function_Text_Register();
    Function_SpriteDraw_Register();
    Function_Surface_Register();
    Function_Skeleton_RegisterSkeletons();
    Function_Display_RegisterVectorAntialiasing();
    Function_SpriteHull_RegisterReferences();
    Function_AddRows(kDebugOverlay, F_NotAvailableYet);
}
