// Flex panel node descriptions: a struct (or JSON text of one) naming a node, its user data, its
// layout style and, under "nodes", the descriptions of its children, turned into a node tree; and a
// node tree turned back into such a struct.
//
// Style keys are matched by variable id, exactly and case-sensitively; enumerations are named by
// CSS-like words ("flex-start", "row", "absolute", ...); lengths are numbers (points) or strings read
// as a number followed directly by "%" (percent) or anything else (points), and "auto..." sets auto
// for "width", "height" and "flexBasis" only. Main thread only.
#pragma once

#include <cstdint>

#include "uilayer/flexlayout/FlexLayout.h"

class QxObjectBase;
struct RValue;

// Descriptions nested deeper than this (a struct that holds itself through "nodes" among them) raise
// "flexpanel data nested deeper than 128 levels"; JSON text nested deeper fails to parse.
constexpr int32_t kFlexPanelMaxDescriptionDepth = 128;

// The message of the latest unknown key ("unknown flexpanel style key <key>"), in the nursery: valid
// until its next reset, read right after a conversion that returned false. Null before any.
extern const char* g_FlexPanelLastError;

// One word of an enumeration's table.
struct FlexPanelWord {
    const char* text;
    int32_t value;
};
// The word tables, in search order.
enum FlexPanelWordTable : int32_t {
    FLEXPANEL_WORDS_ALIGN,
    FLEXPANEL_WORDS_JUSTIFY,
    FLEXPANEL_WORDS_FLEX_DIRECTION,
    FLEXPANEL_WORDS_WRAP,
    FLEXPANEL_WORDS_DISPLAY,
    FLEXPANEL_WORDS_DIRECTION,
    FLEXPANEL_WORDS_POSITION_TYPE,
};
// The value of the first word equal to text; -1 when none.
int32_t FlexPanel_WordValue(FlexPanelWordTable table, const char* text);
// The first word with that value; null when none.
const char* FlexPanel_WordText(FlexPanelWordTable table, int32_t value);

// Gives the 70 key names their variable ids (once; FlexPanel_CreateNode calls it).
void FlexPanel_InternKeys();
// Forgets the ids (the variable tables go at the end of a pass); the next node interns them again.
void FlexPanel_ForgetKeys();

// Applies a description to node and makes its children. False when it, or any description below it,
// held an unknown key (each one printed on the main console and kept in g_FlexPanelLastError); true,
// doing nothing, for a value that is not an object. Other faults are raised as script errors; what
// was applied before stays applied and the nodes made stay registered.
bool FlexPanel_CreateNodeFromStruct(YGNodeRef node, const RValue* value);
// What flexpanel_create_node applies: a struct, or JSON text of one (other JSON describes nothing).
// Raises "json parsing error - %s" for text json-c refuses, and the last unknown key's message.
void FlexPanel_CreateFromValue(YGNodeRef node, const RValue* value);

// out (released first) becomes a new struct describing node and its subtree, with only what differs
// from the defaults.
void FlexPanel_NodeToStruct(YGNodeRef node, RValue* out);
// The same for a registry id; out stays unset (kind VALUE_UNSET) for an id that names no node.
void FlexPanel_NodeToStructById(int32_t id, RValue* out);
// Adds a style length as member key: percent as the text of the value followed by "%" ("25%",
// "12.5%"), points as a number; nothing for an undefined or auto length.
void FlexPanel_AddValueMember(QxObjectBase* object, const char* key, YGValue length);
