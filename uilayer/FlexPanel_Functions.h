// The flexpanel builtins: nodes and trees of the flex layout, and one getter and one setter per
// layout-style property (uilayer/FlexPanel_Builtins.h holds their routines in registration order).
#pragma once

#include <cstdint>

constexpr int32_t kFlexPanelBuiltinCount = 66;

// Registers the flexpanel builtins in their fixed order; the Misc family's registration calls it first.
void FlexPanel_Functions_Register();
