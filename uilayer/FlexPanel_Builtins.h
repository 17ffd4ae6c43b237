// The routines of the flexpanel builtins, as rows in registration order: the node and tree builtins,
// then the style getters, then the style setters (one per layout property, in the same order).
#pragma once

#include <cstdint>
#include <span>

#include "Files/Code/Code_FunctionRows.h"

constexpr int32_t kFlexPanelNodeBuiltinCount = 16;
constexpr int32_t kFlexPanelStyleBuiltinCount = 50;

std::span<const BuiltinRoutineRow> FlexPanel_NodeBuiltinRows();
std::span<const BuiltinRoutineRow> FlexPanel_StyleBuiltinRows();
