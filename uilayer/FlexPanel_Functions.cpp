#include "uilayer/FlexPanel_Functions.h"

#include "Files/Code/Code_FunctionRows.h"

namespace {

// In registration order: the node and tree builtins, then the style getters, then the style setters
// (one getter and one setter per layout property, the properties in the same order).
constexpr BuiltinRow kFlexPanelBuiltins[kFlexPanelBuiltinCount] = {
    {"flexpanel_create_node", -1},
    {"flexpanel_delete_node", -1},
    {"flexpanel_node_insert_child", 3},
    {"flexpanel_node_remove_child", 2},
    {"flexpanel_node_remove_all_children", 1},
    {"flexpanel_node_get_num_children", 1},
    {"flexpanel_node_get_child", 2},
    {"flexpanel_node_get_child_hash", 2},
    {"flexpanel_node_get_struct", 1},
    {"flexpanel_node_get_parent", 1},
    {"flexpanel_node_get_name", 1},
    {"flexpanel_node_set_name", 2},
    {"flexpanel_node_get_data", 1},
    {"flexpanel_node_set_data", 2},
    {"flexpanel_calculate_layout", 4},
    {"flexpanel_node_layout_get_position", -1},
    {"flexpanel_node_style_get_align_content", 1},
    {"flexpanel_node_style_get_align_items", 1},
    {"flexpanel_node_style_get_align_self", 1},
    {"flexpanel_node_style_get_aspect_ratio", 1},
    {"flexpanel_node_style_get_display", 1},
    {"flexpanel_node_style_get_flex", 1},
    {"flexpanel_node_style_get_flex_grow", 1},
    {"flexpanel_node_style_get_flex_shrink", 1},
    {"flexpanel_node_style_get_flex_basis", 1},
    {"flexpanel_node_style_get_flex_direction", 1},
    {"flexpanel_node_style_get_flex_wrap", 1},
    {"flexpanel_node_style_get_gap", 2},
    {"flexpanel_node_style_get_position", 2},
    {"flexpanel_node_style_get_justify_content", 1},
    {"flexpanel_node_style_get_direction", 1},
    {"flexpanel_node_style_get_margin", 2},
    {"flexpanel_node_style_get_padding", 2},
    {"flexpanel_node_style_get_border", 2},
    {"flexpanel_node_style_get_position_type", 1},
    {"flexpanel_node_style_get_min_width", 1},
    {"flexpanel_node_style_get_max_width", 1},
    {"flexpanel_node_style_get_min_height", 1},
    {"flexpanel_node_style_get_max_height", 1},
    {"flexpanel_node_style_get_width", 1},
    {"flexpanel_node_style_get_height", 1},
    {"flexpanel_node_style_set_align_content", 2},
    {"flexpanel_node_style_set_align_items", 2},
    {"flexpanel_node_style_set_align_self", 2},
    {"flexpanel_node_style_set_aspect_ratio", 2},
    {"flexpanel_node_style_set_display", 2},
    {"flexpanel_node_style_set_flex", 2},
    {"flexpanel_node_style_set_flex_grow", 2},
    {"flexpanel_node_style_set_flex_shrink", 2},
    {"flexpanel_node_style_set_flex_basis", 3},
    {"flexpanel_node_style_set_flex_direction", 2},
    {"flexpanel_node_style_set_flex_wrap", 2},
    {"flexpanel_node_style_set_gap", 3},
    {"flexpanel_node_style_set_position", 4},
    {"flexpanel_node_style_set_justify_content", 2},
    {"flexpanel_node_style_set_direction", 2},
    {"flexpanel_node_style_set_margin", 3},
    {"flexpanel_node_style_set_padding", 3},
    {"flexpanel_node_style_set_border", 3},
    {"flexpanel_node_style_set_position_type", 2},
    {"flexpanel_node_style_set_min_width", 3},
    {"flexpanel_node_style_set_max_width", 3},
    {"flexpanel_node_style_set_min_height", 3},
    {"flexpanel_node_style_set_max_height", 3},
    {"flexpanel_node_style_set_width", 3},
    {"flexpanel_node_style_set_height", 3},
};

} // namespace

void FlexPanel_Functions_Register() {
    Function_AddRows(kFlexPanelBuiltins, F_NotAvailableYet);
}
