// The flexpanel builtins: nodes and trees of the flex layout, and one getter and one setter per
// layout-style property. The flex layout engine is not part of this runner yet, so each builtin holds
// its index already and raises "<name> :: not available yet" when called (F_NotAvailableYet).
#pragma once

#include <cstdint>

constexpr int32_t kFlexPanelBuiltinCount = 66;

// Registers the flexpanel builtins in their fixed order; the Misc family's registration calls it first.
void FlexPanel_Functions_Register();
