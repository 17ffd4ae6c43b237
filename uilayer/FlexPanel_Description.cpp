/*
 * Fills an existing flex node from a struct or JSON text, and writes a node and its subtree back
 * out as a struct. Struct members are matched by interned variable id, so the key ids must be
 * filled before a struct is walked and forgotten when the variable tables go. One walk over the
 * members applies style at once but holds back the child and element arrays; children are then
 * created, attached and described by recursion. An unknown key does not stop the work: it is noted
 * on the console and in g_FlexPanelLastError, and a false result travels up to the caller. The
 * word tables serve both directions.
 */
#include "uilayer/FlexPanel_Description.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Support/Json.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerContainer.h"

// Text of the last unknown key noted, in nursery memory and so never freed here. Applying a
// description does not clear it, so it means something only after a false result.
const char* g_FlexPanelLastError = nullptr;

namespace {

// ---- Word tables -----------------------------------------------------------------------------------

constexpr FlexPanelWord kAlignWords[] = {
    {"auto", YGAlignAuto},
    {"stretch", YGAlignStretch},
    {"center", YGAlignCenter},
    {"flex-start", YGAlignFlexStart},
    {"flex-end", YGAlignFlexEnd},
    {"space-between", YGAlignSpaceBetween},
    {"space-around", YGAlignSpaceAround},
    {"space-evenly", YGAlignSpaceEvenly},
    {"initial", YGAlignStretch},
};
// Unlike the align and wrap tables this one has no "initial" row, so each value has one word and
// converts the same way in both directions.
constexpr FlexPanelWord kJustifyWords[] = {
    {"flex-start", YGJustifyFlexStart},
    {"flex-end", YGJustifyFlexEnd},
    {"center", YGJustifyCenter},
    {"space-between", YGJustifySpaceBetween},
    {"space-around", YGJustifySpaceAround},
    {"space-evenly", YGJustifySpaceEvenly},
};
constexpr FlexPanelWord kFlexDirectionWords[] = {
    {"row", YGFlexDirectionRow},
    {"row-reverse", YGFlexDirectionRowReverse},
    {"column", YGFlexDirectionColumn},
    {"column-reverse", YGFlexDirectionColumnReverse},
};
// Row order matters where two words share a value: FlexPanel_WordText takes the first match, so
// YGWrapNoWrap reads back as "initial", while both words are accepted as input.
constexpr FlexPanelWord kWrapWords[] = {
    {"initial", YGWrapNoWrap},
    {"no-wrap", YGWrapNoWrap},
    {"wrap", YGWrapWrap},
    {"wrap-reverse", YGWrapWrapReverse},
};
constexpr FlexPanelWord kDisplayWords[] = {{"flex", YGDisplayFlex}, {"none", YGDisplayNone}};
constexpr FlexPanelWord kDirectionWords[] = {
    {"ltr", YGDirectionLTR}, {"rtl", YGDirectionRTL}, {"inherit", YGDirectionInherit}};
constexpr FlexPanelWord kPositionTypeWords[] = {{"static", YGPositionTypeStatic},
                                                {"relative", YGPositionTypeRelative},
                                                {"absolute", YGPositionTypeAbsolute}};

// Both lookups go through here, so a new table needs a case here before its words can be read or
// written.
std::span<const FlexPanelWord> WordsOf(FlexPanelWordTable table) {
    switch (table) {
    case FLEXPANEL_WORDS_ALIGN:
        return kAlignWords;
    case FLEXPANEL_WORDS_JUSTIFY:
        return kJustifyWords;
    case FLEXPANEL_WORDS_FLEX_DIRECTION:
        return kFlexDirectionWords;
    case FLEXPANEL_WORDS_WRAP:
        return kWrapWords;
    case FLEXPANEL_WORDS_DISPLAY:
        return kDisplayWords;
    case FLEXPANEL_WORDS_DIRECTION:
        return kDirectionWords;
    case FLEXPANEL_WORDS_POSITION_TYPE:
        return kPositionTypeWords;
    }
    // A table value outside the cases gets an empty span, which makes FlexPanel_WordValue return
    // -1 and FlexPanel_WordText return null.
    return {};
}

// ---- Keys ------------------------------------------------------------------------------------------

// What a style key sets.
enum StyleProperty : int32_t {
    STYLE_ALIGN_CONTENT,
    STYLE_ALIGN_ITEMS,
    STYLE_ALIGN_SELF,
    STYLE_JUSTIFY,
    STYLE_FLEX_DIRECTION,
    STYLE_WRAP,
    STYLE_DISPLAY,
    STYLE_DIRECTION,
    STYLE_POSITION_TYPE,
    // From here to flexShrink the value is a plain number; the properties above take a word from a
    // table.
    STYLE_ASPECT_RATIO,
    STYLE_FLEX,
    STYLE_FLEX_GROW,
    STYLE_FLEX_SHRINK,
    // The basis, width and height accept points, percent or auto; the minimum and maximum sizes
    // below accept only points or percent.
    STYLE_FLEX_BASIS,
    STYLE_WIDTH,
    STYLE_HEIGHT,
    STYLE_MIN_WIDTH,
    STYLE_MAX_WIDTH,
    STYLE_MIN_HEIGHT,
    STYLE_MAX_HEIGHT,
    // From here to STYLE_POSITION several keys share one property and differ in KeyRow::edge,
    // except marginInline, which stands for two edges.
    STYLE_GAP,
    STYLE_MARGIN,
    STYLE_MARGIN_INLINE,
    STYLE_PADDING,
    STYLE_BORDER,
    STYLE_POSITION,
    // Not style: the structural keys, and the names that appear only in results.
    KEY_NAME,
    KEY_DATA,
    KEY_NODES,
    KEY_LAYER_ELEMENTS,
    KEY_CLIP_CONTENT,
    // ApplyDescription also uses this for a name with no row at all, so "unit" in a description is
    // refused just as a misspelt key is.
    KEY_RESULT_ONLY,
};

// One accepted member name. Several names may lead to the same property and edge, as gapRow and
// rowGap do.
struct KeyRow {
    const char* name;
    StyleProperty property;
    int32_t edge; // the edge or gutter of an edge or gap property
};

// The row index ties a name to its slot in s_keyIds, so a row added here needs another -1 there,
// and one added before "nodes" also moves kNodesKey. Both are held by the assertions below only in
// part: the count and the place of "nodes" are checked, the -1 entries are not.
constexpr KeyRow kKeys[] = {
    {"alignContent", STYLE_ALIGN_CONTENT, 0},
    {"alignItems", STYLE_ALIGN_ITEMS, 0},
    {"alignSelf", STYLE_ALIGN_SELF, 0},
    {"justifyContent", STYLE_JUSTIFY, 0},
    {"flexDirection", STYLE_FLEX_DIRECTION, 0},
    {"flexWrap", STYLE_WRAP, 0},
    {"display", STYLE_DISPLAY, 0},
    {"direction", STYLE_DIRECTION, 0},
    {"position", STYLE_POSITION_TYPE, 0},
    {"positionType", STYLE_POSITION_TYPE, 0},
    {"aspectRatio", STYLE_ASPECT_RATIO, 0},
    {"flex", STYLE_FLEX, 0},
    {"flexGrow", STYLE_FLEX_GROW, 0},
    {"flexShrink", STYLE_FLEX_SHRINK, 0},
    {"flexBasis", STYLE_FLEX_BASIS, 0},
    {"width", STYLE_WIDTH, 0},
    {"height", STYLE_HEIGHT, 0},
    {"minWidth", STYLE_MIN_WIDTH, 0},
    {"maxWidth", STYLE_MAX_WIDTH, 0},
    {"minHeight", STYLE_MIN_HEIGHT, 0},
    {"maxHeight", STYLE_MAX_HEIGHT, 0},
    {"gapColumn", STYLE_GAP, YGGutterColumn},
    {"gapRow", STYLE_GAP, YGGutterRow},
    {"rowGap", STYLE_GAP, YGGutterRow},
    {"gap", STYLE_GAP, YGGutterAll},
    {"marginLeft", STYLE_MARGIN, YGEdgeLeft},
    {"marginTop", STYLE_MARGIN, YGEdgeTop},
    {"marginRight", STYLE_MARGIN, YGEdgeRight},
    {"marginBottom", STYLE_MARGIN, YGEdgeBottom},
    {"marginStart", STYLE_MARGIN, YGEdgeStart},
    {"marginEnd", STYLE_MARGIN, YGEdgeEnd},
    {"marginHorizontal", STYLE_MARGIN, YGEdgeHorizontal},
    {"marginVertical", STYLE_MARGIN, YGEdgeVertical},
    {"margin", STYLE_MARGIN, YGEdgeAll},
    {"marginInline", STYLE_MARGIN_INLINE, 0},
    {"paddingLeft", STYLE_PADDING, YGEdgeLeft},
    {"paddingTop", STYLE_PADDING, YGEdgeTop},
    {"paddingRight", STYLE_PADDING, YGEdgeRight},
    {"paddingBottom", STYLE_PADDING, YGEdgeBottom},
    {"paddingStart", STYLE_PADDING, YGEdgeStart},
    {"paddingEnd", STYLE_PADDING, YGEdgeEnd},
    {"paddingHorizontal", STYLE_PADDING, YGEdgeHorizontal},
    {"paddingVertical", STYLE_PADDING, YGEdgeVertical},
    {"padding", STYLE_PADDING, YGEdgeAll},
    {"borderLeft", STYLE_BORDER, YGEdgeLeft},
    {"borderTop", STYLE_BORDER, YGEdgeTop},
    {"borderRight", STYLE_BORDER, YGEdgeRight},
    {"borderBottom", STYLE_BORDER, YGEdgeBottom},
    {"borderStart", STYLE_BORDER, YGEdgeStart},
    {"borderEnd", STYLE_BORDER, YGEdgeEnd},
    {"borderHorizontal", STYLE_BORDER, YGEdgeHorizontal},
    {"borderVertical", STYLE_BORDER, YGEdgeVertical},
    {"border", STYLE_BORDER, YGEdgeAll},
    {"borderWidth", STYLE_BORDER, YGEdgeAll},
    {"left", STYLE_POSITION, YGEdgeLeft},
    {"top", STYLE_POSITION, YGEdgeTop},
    {"right", STYLE_POSITION, YGEdgeRight},
    {"bottom", STYLE_POSITION, YGEdgeBottom},
    {"start", STYLE_POSITION, YGEdgeStart},
    {"end", STYLE_POSITION, YGEdgeEnd},
    {"horizontal", STYLE_POSITION, YGEdgeHorizontal},
    {"vertical", STYLE_POSITION, YGEdgeVertical},
    {"name", KEY_NAME, 0},
    {"data", KEY_DATA, 0},
    {"nodes", KEY_NODES, 0},
    {"layerElements", KEY_LAYER_ELEMENTS, 0},
    {"clipContent", KEY_CLIP_CONTENT, 0},
    {"hadOverflow", KEY_RESULT_ONLY, 0},
    {"value", KEY_RESULT_ONLY, 0},
    {"unit", KEY_RESULT_ONLY, 0},
};
constexpr int32_t kKeyCount = int32_t(sizeof kKeys / sizeof kKeys[0]);
static_assert(kKeyCount == 70, "62 style keys, 5 structural keys and 3 result names");
// Style rows take 0 to 61, "name" 62 and "data" 63, which puts "nodes" at 64. The id in this row
// doubles as the mark that the whole table has been interned.
constexpr int32_t kNodesKey = 64;
static_assert(kKeys[kNodesKey].property == KEY_NODES);

// The variable id of each key, by row; -1 until interned.
int32_t s_keyIds[kKeyCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The row of the key with that variable id; null for an unknown key.
const KeyRow* KeyById(int32_t id) {
    // The ids are assigned at run time and follow no order here, so this is a linear scan. It
    // finds real keys only after FlexPanel_InternKeys has run.
    for (int32_t row = 0; row < kKeyCount; ++row)
        if (s_keyIds[row] == id) return &kKeys[row];
    return nullptr;
}

// ---- Value forms -----------------------------------------------------------------------------------

// A value as text: a string's own text, anything else in its text form (nursery).
const char* TextOf(const RValue* value) {
    // A string without text becomes "", so strcmp, strncmp and strtod in the callers never get
    // null from this branch.
    if (RValue_Kind(value) == VALUE_STRING) {
        const char* text = RValue_StringText(value);
        return text != nullptr ? text : "";
    }
    return QxGetString(value, 0);
}

// Reals skip the general conversion. The result is narrowed to float, the precision the layout
// engine stores, so 0.1 comes back slightly off when a node is described.
float NumberOf(const RValue* value) {
    if (RValue_Kind(value) == VALUE_REAL) return float(value->val);
    return float(RValue_ToReal(value));
}

// A string is a number read as strtod reads it, a percentage when "%" follows the number at once;
// anything else is a number of points. With autoAllowed a string starting "auto" is auto.
YGValue LengthOf(const RValue* value, bool autoAllowed) {
    // Examples: 12 and "12px" give 12 points, "50%" gives 50 percent, "50 %" gives 50 points
    // because a space follows the number, and "abc" gives 0 points.
    if (RValue_Kind(value) != VALUE_STRING) return {NumberOf(value), YGUnitPoint};
    const char* text = TextOf(value);
    // Only the first four characters count, so "automatic" is auto too. Where auto is not allowed
    // the text falls through to strtod, which finds no number and yields 0 points.
    if (autoAllowed && std::strncmp(text, "auto", 4) == 0) return {NAN, YGUnitAuto};
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    // When strtod reads nothing it leaves end at text, so the first test keeps a lone "%" from
    // counting as 0 percent.
    const bool percent = end != text && *end == '%';
    return {float(number), percent ? YGUnitPercent : YGUnitPoint};
}

// ---- Applying one style key ------------------------------------------------------------------------

void ApplyWord(YGNodeRef node, StyleProperty property, const RValue* value) {
    // The first switch picks the word table and the second the setter. The align table is the
    // starting choice because three properties share it.
    FlexPanelWordTable table = FLEXPANEL_WORDS_ALIGN;
    switch (property) {
    case STYLE_JUSTIFY:
        table = FLEXPANEL_WORDS_JUSTIFY;
        break;
    case STYLE_FLEX_DIRECTION:
        table = FLEXPANEL_WORDS_FLEX_DIRECTION;
        break;
    case STYLE_WRAP:
        table = FLEXPANEL_WORDS_WRAP;
        break;
    case STYLE_DISPLAY:
        table = FLEXPANEL_WORDS_DISPLAY;
        break;
    case STYLE_DIRECTION:
        table = FLEXPANEL_WORDS_DIRECTION;
        break;
    case STYLE_POSITION_TYPE:
        table = FLEXPANEL_WORDS_POSITION_TYPE;
        break;
    default:
        // The three align properties land here and keep the align table. A new word property
        // without its own case above would be looked up there as well.
        break;
    }
    // Failure has to be negative, since 0 is a real value in these enums (YGAlignAuto, for one).
    const int32_t word = FlexPanel_WordValue(table, TextOf(value));
    if (word < 0) return; // not a word of the table: unchanged, without a message
    // The casts below rely on the word having come from the table that belongs to the same
    // property, so the two switches must stay in step.
    switch (property) {
    case STYLE_ALIGN_CONTENT:
        YGNodeStyleSetAlignContent(node, YGAlign(word));
        break;
    case STYLE_ALIGN_ITEMS:
        YGNodeStyleSetAlignItems(node, YGAlign(word));
        break;
    case STYLE_ALIGN_SELF:
        YGNodeStyleSetAlignSelf(node, YGAlign(word));
        break;
    case STYLE_JUSTIFY:
        YGNodeStyleSetJustifyContent(node, YGJustify(word));
        break;
    case STYLE_FLEX_DIRECTION:
        YGNodeStyleSetFlexDirection(node, YGFlexDirection(word));
        break;
    case STYLE_WRAP:
        YGNodeStyleSetFlexWrap(node, YGWrap(word));
        break;
    case STYLE_DISPLAY:
        YGNodeStyleSetDisplay(node, YGDisplay(word));
        break;
    case STYLE_DIRECTION:
        YGNodeStyleSetDirection(node, YGDirection(word));
        break;
    case STYLE_POSITION_TYPE:
        YGNodeStyleSetPositionType(node, YGPositionType(word));
        break;
    default:
        break;
    }
}

// Sizes: points, percent or (width, height and basis only) auto.
void ApplySize(YGNodeRef node, StyleProperty property, YGValue length) {
    // Expects a length from LengthOf, whose unit is point, percent or, for three of the
    // properties, auto.
    const bool percent = length.unit == YGUnitPercent;
    const float v = length.value;
    switch (property) {
    case STYLE_FLEX_BASIS:
        // Auto needs its own setter, because the length then carries NaN as its value.
        if (length.unit == YGUnitAuto)
            YGNodeStyleSetFlexBasisAuto(node);
        else
            percent ? YGNodeStyleSetFlexBasisPercent(node, v) : YGNodeStyleSetFlexBasis(node, v);
        break;
    case STYLE_WIDTH:
        if (length.unit == YGUnitAuto)
            YGNodeStyleSetWidthAuto(node);
        else
            percent ? YGNodeStyleSetWidthPercent(node, v) : YGNodeStyleSetWidth(node, v);
        break;
    case STYLE_HEIGHT:
        if (length.unit == YGUnitAuto)
            YGNodeStyleSetHeightAuto(node);
        else
            percent ? YGNodeStyleSetHeightPercent(node, v) : YGNodeStyleSetHeight(node, v);
        break;
    case STYLE_MIN_WIDTH:
        // No auto branch is needed from here on: ApplyStyle reads these four properties with
        // autoAllowed false.
        percent ? YGNodeStyleSetMinWidthPercent(node, v) : YGNodeStyleSetMinWidth(node, v);
        break;
    case STYLE_MAX_WIDTH:
        percent ? YGNodeStyleSetMaxWidthPercent(node, v) : YGNodeStyleSetMaxWidth(node, v);
        break;
    case STYLE_MIN_HEIGHT:
        percent ? YGNodeStyleSetMinHeightPercent(node, v) : YGNodeStyleSetMinHeight(node, v);
        break;
    case STYLE_MAX_HEIGHT:
        percent ? YGNodeStyleSetMaxHeightPercent(node, v) : YGNodeStyleSetMaxHeight(node, v);
        break;
    default:
        break;
    }
}

// Margin, padding and position share this path. Their lengths are read without auto, so the text
// "auto" for a margin arrives as 0 points.
void ApplyEdgeLength(YGNodeRef node, StyleProperty property, YGEdge edge, YGValue length) {
    const bool percent = length.unit == YGUnitPercent;
    switch (property) {
    case STYLE_MARGIN:
        percent ? YGNodeStyleSetMarginPercent(node, edge, length.value)
                : YGNodeStyleSetMargin(node, edge, length.value);
        break;
    case STYLE_PADDING:
        percent ? YGNodeStyleSetPaddingPercent(node, edge, length.value)
                : YGNodeStyleSetPadding(node, edge, length.value);
        break;
    case STYLE_POSITION:
        percent ? YGNodeStyleSetPositionPercent(node, edge, length.value)
                : YGNodeStyleSetPosition(node, edge, length.value);
        break;
    default:
        break;
    }
}

// The property decides how the value is read: as a word, a plain number or a length. Gaps and
// borders are read with NumberOf, so they have no percentage form.
void ApplyStyle(YGNodeRef node, const KeyRow& key, const RValue* value) {
    switch (key.property) {
    case STYLE_ALIGN_CONTENT:
    case STYLE_ALIGN_ITEMS:
    case STYLE_ALIGN_SELF:
    case STYLE_JUSTIFY:
    case STYLE_FLEX_DIRECTION:
    case STYLE_WRAP:
    case STYLE_DISPLAY:
    case STYLE_DIRECTION:
    case STYLE_POSITION_TYPE:
        ApplyWord(node, key.property, value);
        break;
    case STYLE_ASPECT_RATIO:
        YGNodeStyleSetAspectRatio(node, NumberOf(value));
        break;
    case STYLE_FLEX:
        YGNodeStyleSetFlex(node, NumberOf(value));
        break;
    case STYLE_FLEX_GROW:
        YGNodeStyleSetFlexGrow(node, NumberOf(value));
        break;
    case STYLE_FLEX_SHRINK:
        YGNodeStyleSetFlexShrink(node, NumberOf(value));
        break;
    case STYLE_FLEX_BASIS:
    case STYLE_WIDTH:
    case STYLE_HEIGHT:
        ApplySize(node, key.property, LengthOf(value, true));
        break;
    case STYLE_MIN_WIDTH:
    case STYLE_MAX_WIDTH:
    case STYLE_MIN_HEIGHT:
    case STYLE_MAX_HEIGHT:
        ApplySize(node, key.property, LengthOf(value, false));
        break;
    case STYLE_GAP:
        // For gap rows the edge field holds a YGGutter, not a YGEdge, hence the different cast
        // from the border case.
        YGNodeStyleSetGap(node, YGGutter(key.edge), NumberOf(value));
        break;
    case STYLE_BORDER:
        YGNodeStyleSetBorder(node, YGEdge(key.edge), NumberOf(value));
        break;
    case STYLE_MARGIN:
    case STYLE_PADDING:
    case STYLE_POSITION:
        ApplyEdgeLength(node, key.property, YGEdge(key.edge), LengthOf(value, false));
        break;
    case STYLE_MARGIN_INLINE: {
        const YGValue length = LengthOf(value, false);
        // Sets the physical left and right edges, not start and end. It writes the same two slots
        // as marginLeft and marginRight, so if a description holds those as well, whichever is
        // visited last wins.
        ApplyEdgeLength(node, STYLE_MARGIN, YGEdgeLeft, length);
        ApplyEdgeLength(node, STYLE_MARGIN, YGEdgeRight, length);
        break;
    }
    // Structural keys do not get this far; ApplyDescription handles them in its own cases.
    default:
        break;
    }
}

// ---- Applying a description ------------------------------------------------------------------------

void NoteUnknownKey(int32_t id) {
    const char* name = Code_Variable_GetName(id);
    static constexpr char kPrefix[] = "unknown flexpanel style key ";
    // sizeof counts the terminator, hence the -1: the prefix is 28 characters, so a six-letter key
    // gives a length of 34 and an allocation of 35 bytes.
    const size_t length = sizeof kPrefix - 1 + std::strlen(name);
    auto* text = static_cast<char*>(QxNurseryAlloc(int32_t(length + 1)));
    std::snprintf(text, length + 1, "%s%s", kPrefix, name);
    g_MainConsole->Output("%s\n", text);
    // With several unknown keys every one reaches the console, but only the last stays here for
    // the error that FlexPanel_CreateFromValue raises.
    g_FlexPanelLastError = text;
}

// Returns false only for an unknown key, here or in a descendant. Other problems are raised with
// QxError and, if that returns, do not turn the result false. A value that is not a struct changes
// nothing and counts as success.
bool ApplyDescription(YGNodeRef node, const RValue* value, int32_t depth) {
    if (RValue_Kind(value) != VALUE_OBJECT || value->pObj == nullptr) return true;
    // The root is level 1, so the limit itself is still applied and the next level is refused.
    // This also ends the recursion for a struct that reaches itself through its own "nodes". The
    // child made for the refused level stays attached, with nothing applied to it.
    if (depth > kFlexPanelMaxDescriptionDepth) {
        QxError("flexpanel data nested deeper than %d levels", kFlexPanelMaxDescriptionDepth);
        return true;
    }
    bool result = true;
    // Counted copies: the arrays stay alive while their items are applied.
    RValue nodes, layerElements;
    // Both start as undefined so that the release guards have a valid value to drop when the
    // members never appear.
    RValue_SetUndefined(&nodes);
    RValue_SetUndefined(&layerElements);
    RValueRelease releaseNodes{&nodes}, releaseElements{&layerElements};
    bool haveNodes = false, haveLayerElements = false, clipContent = false;
    const VariableMap* members = value->pObj->m_pVariables;
    // This visits the map's slots, not the members in the order a script wrote them. Keys that
    // overlap, such as gapRow and rowGap, therefore must not count on the later one in the source
    // winning.
    for (int32_t i = 0; members != nullptr && i < members->Capacity(); ++i) {
        const VariableMap::Entry& entry = members->Entries()[i];
        // Hash 0 marks an empty slot; a member that is present but unset is passed over as if it
        // were missing, without an unknown key message.
        if (entry.hash == 0 || entry.value == nullptr || RValue_Kind(entry.value) == VALUE_UNSET) continue;
        const RValue* member = entry.value;
        const KeyRow* key = KeyById(entry.key);
        // A name without a row is folded into KEY_RESULT_ONLY, so key is not null in the default
        // case, which dereferences it.
        switch (key != nullptr ? key->property : KEY_RESULT_ONLY) {
        case KEY_NAME:
            FlexPanel_SetNodeName(node, TextOf(member));
            break;
        case KEY_DATA:
            if (RValue_Kind(member) == VALUE_OBJECT && member->pObj != nullptr)
                FlexPanel_SetNodeData(node, member->pObj);
            else
                QxError("flexpanel data must be a struct");
            break;
        case KEY_NODES:
            // Only kept for now: the children are built after the walk, once this node's own
            // style, name and data are in place.
            RValue_Assign(&nodes, member);
            haveNodes = true;
            break;
        case KEY_LAYER_ELEMENTS:
            // Has to wait for the end of the walk, because "clipContent" may sit in a later slot
            // and the panel takes it in its constructor.
            RValue_Assign(&layerElements, member);
            haveLayerElements = true;
            break;
        case KEY_CLIP_CONTENT:
            // Read at once for its conversion's errors; a panel takes it with "layerElements".
            clipContent = RValue_ToBool(member);
            break;
        case KEY_RESULT_ONLY:
            NoteUnknownKey(entry.key);
            // The walk goes on, so the known keys around an unknown one still take effect.
            result = false;
            break;
        default:
            ApplyStyle(node, *key, member);
            break;
        }
    }
    if (haveLayerElements) {
        // If this error returns, the children below are still processed; a bad "layerElements"
        // does not cancel "nodes".
        if (RValue_Kind(&layerElements) != VALUE_ARRAY) {
            QxError("'layerElements' property in flexpanel data must be an array");
        } else if (FlexPanelNodeContext* context = FlexPanel_GetContext(node)) {
            // A UI layer's root stays the layer's; any other node's panel is replaced. The panel is
            // the node's before its elements are read, so what they raise leaves it with those made.
            if (context->element == nullptr || !context->element->is_root()) {
                // The new panel is complete before the old one is deleted and the context switched
                // over, and the context owns it from then on. For a plain node the delete gets
                // null, which does nothing.
                auto* panel = new mv::uilayer::UILayerFlexPanel(node, clipContent);
                delete context->element;
                context->element = panel;
                panel->AddDescribedElements(&layerElements);
            }
        }
    }
    if (haveNodes) {
        if (RValue_Kind(&nodes) != VALUE_ARRAY) {
            QxError("'nodes' property in flexpanel data must be an array");
            // Leaves before the existing children are detached, so a malformed "nodes" keeps the
            // old subtree.
            return result;
        }
        // Runs only when the key was given: an empty array leaves the node childless, whereas a
        // description without "nodes" keeps its children.
        YGNodeRemoveAllChildren(node); // detached, still registered
        const int32_t count = RValue_ArrayLength(&nodes);
        // The starting count bounds an array that grows while its items are applied, and the
        // second test covers one that shrinks.
        for (int32_t i = 0; i < count && i < RValue_ArrayLength(&nodes); ++i) {
            YGNodeRef child = FlexPanel_CreateNode(nullptr);
            // Without a node for this item the rest of the list is dropped; the children already
            // attached stay.
            if (child == nullptr) break;
            // Inserting at the current child count appends, so the children keep the order of the
            // array. The child joins its parent before its own description is read.
            YGNodeInsertChild(node, child, size_t(YGNodeGetChildCount(node)));
            // An item that is not a struct still leaves a child with default style, so [undefined,
            // {...}] makes two children. A false result is remembered but does not stop the
            // siblings.
            if (!ApplyDescription(child, Array_GetElement(nodes.pArray, i), depth + 1)) result = false;
        }
    }
    return result;
}

// ---- Reverse conversion ----------------------------------------------------------------------------

void AddWord(QxObjectBase* object, const char* key, FlexPanelWordTable table, int32_t value) {
    // YGAlignBaseline is such a case: it has no row in the align table and so comes out as a
    // number.
    const char* word = FlexPanel_WordText(table, value);
    // A value with no word (only the numeric setters make one) is written as its number.
    if (word != nullptr)
        object->AddString(key, word, PROPERTY_DEFAULT);
    else
        object->AddReal(key, double(value), PROPERTY_DEFAULT);
}

void AddNumber(QxObjectBase* object, const char* key, float value) {
    // The engine reports an unset number as NaN, so unset properties leave no member behind.
    if (!std::isnan(value)) object->AddReal(key, double(value), PROPERTY_DEFAULT);
}

// Edges in the order the description writes them.
constexpr YGEdge kWrittenEdges[] = {YGEdgeLeft, YGEdgeRight,      YGEdgeBottom,   YGEdgeTop, YGEdgeStart,
                                    YGEdgeEnd,  YGEdgeHorizontal, YGEdgeVertical, YGEdgeAll};
// This and the three key lists below run parallel to kWrittenEdges: index 2 is YGEdgeBottom there
// and "marginBottom" here. Reordering one means reordering them all.
constexpr const char* kMarginKeys[] = {"marginLeft",       "marginRight",    "marginBottom",
                                       "marginTop",        "marginStart",    "marginEnd",
                                       "marginHorizontal", "marginVertical", "margin"};
constexpr const char* kPaddingKeys[] = {"paddingLeft",       "paddingRight",    "paddingBottom",
                                        "paddingTop",        "paddingStart",    "paddingEnd",
                                        "paddingHorizontal", "paddingVertical", "padding"};
constexpr const char* kPositionKeys[] = {"left", "right",      "bottom",   "top",     "start",
                                         "end",  "horizontal", "vertical", "position"};
constexpr const char* kBorderKeys[] = {"borderLeft",       "borderRight",    "borderBottom",
                                       "borderTop",        "borderStart",    "borderEnd",
                                       "borderHorizontal", "borderVertical", "border"};

// Style goes out as it was set, not as computed by a layout pass. Unset values and those equal to
// the defaults tested below are left out, which keeps the struct of an untouched node small.
void WriteDescription(YGNodeRef node, RValue* out) {
    // Drops what out held before, so the caller must pass an initialised value.
    RValue_Destroy(out);
    RValue_NewObject(out);
    QxStruct_Init(out);
    QxObjectBase* s = out->pObj;
    const FlexPanelNodeContext* context = FlexPanel_GetContext(node);
    if (context != nullptr && context->name != nullptr) s->AddString("name", context->name, PROPERTY_DEFAULT);
    if (context != nullptr && context->data != nullptr) s->AddObject("data", context->data, PROPERTY_DEFAULT);

    // Here and in the similar tests below, a missing key stands for the value compared against.
    if (YGNodeStyleGetAlignContent(node) != YGAlignFlexStart)
        AddWord(s, "alignContent", FLEXPANEL_WORDS_ALIGN, YGNodeStyleGetAlignContent(node));
    if (YGNodeStyleGetAlignItems(node) != YGAlignStretch)
        AddWord(s, "alignItems", FLEXPANEL_WORDS_ALIGN, YGNodeStyleGetAlignItems(node));
    if (YGNodeStyleGetAlignSelf(node) != YGAlignAuto)
        AddWord(s, "alignSelf", FLEXPANEL_WORDS_ALIGN, YGNodeStyleGetAlignSelf(node));

    AddNumber(s, "aspectRatio", YGNodeStyleGetAspectRatio(node));
    if (YGNodeStyleGetDisplay(node) != YGDisplayFlex)
        AddWord(s, "display", FLEXPANEL_WORDS_DISPLAY, YGNodeStyleGetDisplay(node));
    AddNumber(s, "flex", YGNodeStyleGetFlex(node));
    // NaN also passes this test, as it differs from 0, but AddNumber then drops it.
    if (YGNodeStyleGetFlexGrow(node) != 0.0f) AddNumber(s, "flexGrow", YGNodeStyleGetFlexGrow(node));
    if (YGNodeStyleGetFlexShrink(node) != 0.0f) AddNumber(s, "flexShrink", YGNodeStyleGetFlexShrink(node));
    FlexPanel_AddValueMember(s, "flexBasis", YGNodeStyleGetFlexBasis(node));

    if (YGNodeStyleGetFlexDirection(node) != YGFlexDirectionColumn)
        AddWord(s, "flexDirection", FLEXPANEL_WORDS_FLEX_DIRECTION, YGNodeStyleGetFlexDirection(node));
    if (YGNodeStyleGetFlexWrap(node) != YGWrapNoWrap)
        AddWord(s, "flexWrap", FLEXPANEL_WORDS_WRAP, YGNodeStyleGetFlexWrap(node));
    AddNumber(s, "gapColumn", YGNodeStyleGetGap(node, YGGutterColumn));
    AddNumber(s, "gapRow", YGNodeStyleGetGap(node, YGGutterRow));
    AddNumber(s, "gap", YGNodeStyleGetGap(node, YGGutterAll));
    if (YGNodeStyleGetJustifyContent(node) != YGJustifyFlexStart)
        AddWord(s, "justifyContent", FLEXPANEL_WORDS_JUSTIFY, YGNodeStyleGetJustifyContent(node));
    if (YGNodeStyleGetDirection(node) != YGDirectionInherit)
        AddWord(s, "direction", FLEXPANEL_WORDS_DIRECTION, YGNodeStyleGetDirection(node));

    // Each edge is asked for separately, so a margin set through "margin" alone and one set on
    // single edges stay distinguishable.
    for (size_t i = 0; i < std::size(kWrittenEdges); ++i)
        FlexPanel_AddValueMember(s, kMarginKeys[i], YGNodeStyleGetMargin(node, kWrittenEdges[i]));
    for (size_t i = 0; i < std::size(kWrittenEdges); ++i)
        FlexPanel_AddValueMember(s, kPaddingKeys[i], YGNodeStyleGetPadding(node, kWrittenEdges[i]));
    for (size_t i = 0; i < std::size(kWrittenEdges); ++i)
        FlexPanel_AddValueMember(s, kPositionKeys[i], YGNodeStyleGetPosition(node, kWrittenEdges[i]));
    for (size_t i = 0; i < std::size(kWrittenEdges); ++i)
        AddNumber(s, kBorderKeys[i], YGNodeStyleGetBorder(node, kWrittenEdges[i]));

    if (YGNodeStyleGetPositionType(node) != YGPositionTypeRelative)
        AddWord(s, "positionType", FLEXPANEL_WORDS_POSITION_TYPE, YGNodeStyleGetPositionType(node));

    FlexPanel_AddValueMember(s, "minWidth", YGNodeStyleGetMinWidth(node));
    FlexPanel_AddValueMember(s, "maxWidth", YGNodeStyleGetMaxWidth(node));
    FlexPanel_AddValueMember(s, "minHeight", YGNodeStyleGetMinHeight(node));
    FlexPanel_AddValueMember(s, "maxHeight", YGNodeStyleGetMaxHeight(node));
    FlexPanel_AddValueMember(s, "width", YGNodeStyleGetWidth(node));
    FlexPanel_AddValueMember(s, "height", YGNodeStyleGetHeight(node));

    // A leaf gets no "nodes" member at all rather than an empty array.
    const size_t count = YGNodeGetChildCount(node);
    if (count > 0) {
        RValue children;
        Value_MakeArrayFromArgs(&children, 0, nullptr);
        RValueRelease releaseChildren{&children};
        for (size_t i = 0; i < count; ++i) {
            RValue child;
            // Needed because WriteDescription destroys its target first. The recursion goes one
            // level deeper for each level of the tree.
            RValue_SetUndefined(&child);
            RValueRelease releaseChild{&child};
            WriteDescription(YGNodeGetChild(node, i), &child);
            RValue_ArrayPush(&children, &child);
        }
        s->AddRValue("nodes", &children, PROPERTY_DEFAULT);
    }
    // The two members go together, matching the reader, which uses "clipContent" only alongside
    // "layerElements". A panel without elements still writes both; a plain node writes neither.
    if (const mv::uilayer::UILayerContainer* element = FlexPanel_GetElement(node)) {
        RValue elements;
        RValue_SetUndefined(&elements);
        RValueRelease releaseElements{&elements};
        element->ElementsToArray(&elements);
        s->AddRValue("layerElements", &elements, PROPERTY_DEFAULT);
        s->AddBool("clipContent", element->m_clipContent, PROPERTY_DEFAULT);
    }
}

// Releases a json-c tree however the conversion ends.
struct JsonRelease {
    // Owns one reference. It may be null after a failed parse, and json_object_put accepts that.
    json_object* json;
    ~JsonRelease() { json_object_put(json); }
};

} // namespace

// The match is exact and case sensitive, so "Row" is not "row". Null text or an unknown word gives
// -1.
int32_t FlexPanel_WordValue(FlexPanelWordTable table, const char* text) {
    if (text == nullptr) return -1;
    for (const FlexPanelWord& word : WordsOf(table))
        if (std::strcmp(word.text, text) == 0) return word.value;
    return -1;
}

// Where words share a value the first row wins: YGAlignStretch gives "stretch", since its
// "initial" row comes last. Null means the value has no word.
const char* FlexPanel_WordText(FlexPanelWordTable table, int32_t value) {
    for (const FlexPanelWord& word : WordsOf(table))
        if (word.value == value) return word.text;
    return nullptr;
}

// Cheap to call repeatedly: after the first run one test on the "nodes" row ends it. The rows are
// filled together, so that one id answers for all of them.
void FlexPanel_InternKeys() {
    if (s_keyIds[kNodesKey] != -1) return;
    for (int32_t row = 0; row < kKeyCount; ++row) s_keyIds[row] = Code_Variable_FindOrAdd(kKeys[row].name);
}

// Puts back the -1 that FlexPanel_InternKeys tests for. Ids kept beyond the life of their variable
// table could match unrelated names in the next one.
void FlexPanel_ForgetKeys() {
    for (int32_t& id : s_keyIds) id = -1;
}

// The node must already exist; this only fills it. False means an unknown key was met: the message
// is left in g_FlexPanelLastError and raising it is up to the caller.
bool FlexPanel_CreateNodeFromStruct(YGNodeRef node, const RValue* value) {
    FlexPanel_InternKeys();
    return ApplyDescription(node, value, 1);
}

// A struct is applied directly; a value of any other kind is taken as text and parsed as JSON
// first.
void FlexPanel_CreateFromValue(YGNodeRef node, const RValue* value) {
    RValue parsed;
    RValue_SetUndefined(&parsed);
    RValueRelease releaseParsed{&parsed};
    const RValue* description = value;
    if (RValue_Kind(value) != VALUE_OBJECT) {
        // JSON nesting counts arrays as well as objects, so a child sits two levels below its
        // parent (the "nodes" array, then the object). Deeply nested text can therefore hit this
        // limit before the one in ApplyDescription.
        json_tokener* tokener = json_tokener_new_ex(kFlexPanelMaxDescriptionDepth);
        if (tokener == nullptr) return;
        // A length of -1 means the text ends at its terminator. The guard takes the tree at once,
        // so each return below releases it.
        JsonRelease json{json_tokener_parse_ex(tokener, TextOf(value), -1)};
        // Must be read before the tokener is freed on the next line. The description text used
        // further down belongs to json-c, not to the tokener.
        const json_tokener_error error = json_tokener_get_error(tokener);
        json_tokener_free(tokener);
        // Text that stops halfway is caught here too: json-c then reports json_tokener_continue,
        // which is not success.
        if (error != json_tokener_success) {
            QxError("json parsing error - %s", json_tokener_error_desc(error));
            return;
        }
        // Arrays, numbers and the like describe nothing.
        if (!json_object_is_type(json.json, json_type_object)) return;
        JsonSettingsScope settings;
        // Cleared so that Json_ToRValue runs with no reviver set, whatever was there before.
        Json_CurrentReviver = nullptr;
        Json_ToRValue(&parsed, "", json.json);
        // parsed is declared at function level so that its guard outlives this block and the
        // struct is still held while it is applied.
        description = &parsed;
    }
    // By now the known keys have been applied to the node; the error does not undo them.
    if (!FlexPanel_CreateNodeFromStruct(node, description))
        QxError_NoArgs(g_FlexPanelLastError != nullptr ? g_FlexPanelLastError : "");
}

void FlexPanel_NodeToStruct(YGNodeRef node, RValue* out) {
    WriteDescription(node, out);
}

// An id that is out of range or belongs to a deleted node leaves out unset instead of raising an
// error.
void FlexPanel_NodeToStructById(int32_t id, RValue* out) {
    // The old value has to be released before its fields are overwritten, or whatever it referred
    // to would keep its count.
    RValue_Destroy(out);
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    YGNodeRef node = FlexPanel_NodeById(id);
    if (node != nullptr) WriteDescription(node, out);
}

// The counterpart of LengthOf: points become a real and percentages a string ending in "%", so the
// unit survives when the struct is read again.
void FlexPanel_AddValueMember(QxObjectBase* object, const char* key, YGValue length) {
    // An auto width is therefore written the same way as one never set: not at all.
    if (std::isnan(length.value) || length.unit == YGUnitUndefined || length.unit == YGUnitAuto) return;
    if (length.unit != YGUnitPercent) {
        object->AddReal(key, double(length.value), PROPERTY_DEFAULT);
        return;
    }
    const double number = double(length.value);
    char text[64];
    // Whole percentages print without decimals, so 50 becomes "50%". The bound keeps the cast
    // within long long and sends infinity, which equals its own truncation, to the other branch.
    if (number == std::trunc(number) && std::fabs(number) < 1e15) {
        std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(number));
    } else {
        RValue real;
        RValue_SetReal(&real, number);
        // Fractions such as 33.5 use the runtime's own text form of a real, and "%%" adds the
        // single percent sign that LengthOf expects right after the number.
        std::snprintf(text, sizeof text, "%s%%", QxGetString(&real, 0));
    }
    object->AddString(key, text, PROPERTY_DEFAULT);
}
