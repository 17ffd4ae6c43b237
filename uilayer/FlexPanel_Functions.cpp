/*
 * Registers the node builtins' rows, then the style builtins' rows, once their counts match the
 * declared total.
 */
#include "uilayer/FlexPanel_Functions.h"

#include "uilayer/FlexPanel_Builtins.h"

static_assert(kFlexPanelNodeBuiltinCount + kFlexPanelStyleBuiltinCount == kFlexPanelBuiltinCount);

void FlexPanel_Functions_Register() {
    Function_AddRoutineRows(FlexPanel_NodeBuiltinRows());
    Function_AddRoutineRows(FlexPanel_StyleBuiltinRows());
}
