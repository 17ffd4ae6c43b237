// Layout trees described the way a node description describes them (style keys with numbers, lengths
// and words), built into our engine's nodes, written as JSON for the reference engine that
// oracle/yoga_oracle.mjs runs under node, and compared with its answers.
#pragma once

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "uilayer/flexlayout/FlexLayout.h"

namespace flexoracle {

// Holds either a text or a number; isText picks the member to read, and the other keeps its
// default.
struct StyleValue {
    bool isText = false;
    std::string text;
    double number = 0.0;
};

// The order of style matters: BuildNodes applies the keys from first to last, so a later key that
// sets the same engine property wins over an earlier one. A node with textChars of 0 or more
// should have no children, because BuildNodes skips them while AppendNode still writes them to the
// JSON.
struct OracleNode {
    std::vector<std::pair<std::string, StyleValue>> style;
    int textChars = -1; // a measured text leaf of this many characters; -1: none
    std::vector<OracleNode> children;
};

// NaN in an owner size goes to our engine as it is and is written to the JSON as null, so both
// engines see the same unconstrained axis.
struct OracleTree {
    double ownerWidth = NAN; // NaN: unconstrained
    double ownerHeight = NAN;
    bool rtl = false;
    OracleNode root;
};

// Every node's left, top, width and height in preorder (NaN where a value is undefined).
using Results = std::vector<float>;

// ---- Our engine --------------------------------------------------------------------------------

// A text of n characters, 7 wide and 10 high each, broken into lines at the width given; the same
// function as the oracle script's.
inline YGSize MeasureText(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                          YGMeasureMode heightMode) {
    // The context pointer carries the character count itself, as stored by BuildNodes, and must
    // not be dereferenced.
    const double chars = static_cast<double>(reinterpret_cast<intptr_t>(YGNodeGetContext(node)));
    const double natural = chars * 7.0;
    // An exact width is taken as given, and an at-most width only caps the natural one. For
    // example, 10 characters are 70 wide naturally; with at most 50 the width is 50, 7 characters
    // fit on a line, and the 2 lines make a height of 20.
    const double w = widthMode == YGMeasureModeUndefined ? natural
                     : widthMode == YGMeasureModeExactly ? static_cast<double>(width)
                                                         : std::min(natural, static_cast<double>(width));
    // At least one character goes on each line, so a width under 7 can't cause a division by zero:
    // 10 characters at width 3 give 10 lines and a height of 100.
    const double perLine = std::max(std::floor(w / 7.0), 1.0);
    double h = std::ceil(chars / perLine) * 10.0;
    if (heightMode == YGMeasureModeExactly) {
        h = height;
    } else if (heightMode == YGMeasureModeAtMost) {
        h = std::min(h, static_cast<double>(height));
    }
    return YGSize{static_cast<float>(w), static_cast<float>(h)};
}

// A number with its unit; value is NaN for an auto length, and SetLength doesn't read it then.
struct Length {
    YGUnit unit;
    float value;
};

// A length as a description reads it: a leading number, a percentage when "%" follows directly,
// auto (where allowed) for text starting with "auto".
inline Length ReadLength(const StyleValue& v, bool withAuto) {
    if (!v.isText) return Length{YGUnitPoint, static_cast<float>(v.number)};
    // This has to come before strtod, which would find no number in "auto" and return 0. With
    // withAuto false, that is how such a text is read: as 0 points.
    if (withAuto && v.text.rfind("auto", 0) == 0) return Length{YGUnitAuto, NAN};
    char* end = nullptr;
    const double number = std::strtod(v.text.c_str(), &end);
    // strtod leaves end at the first character it didn't use, so "50%" gives 50 percent and "12px"
    // gives 12 points. A space before the sign, as in "50 %", makes it points.
    return Length{*end == '%' ? YGUnitPercent : YGUnitPoint, static_cast<float>(number)};
}

// Looks for an exact, case-sensitive match and returns its number, or -1 when there is none. Table
// values must therefore not be negative, as callers test for that.
inline int WordValue(const std::string& word, std::initializer_list<std::pair<const char*, int>> table) {
    for (const auto& [text, value] : table) {
        if (word == text) return value;
    }
    return -1;
}

// The numbers are cast straight to YGEdge by the callers, so they must stay equal to that enum's
// values. The same holds for the other word tables and their enums.
inline int EdgeOfSuffix(const std::string& suffix) {
    return WordValue(suffix, {{"Left", 0},
                              {"Top", 1},
                              {"Right", 2},
                              {"Bottom", 3},
                              {"Start", 4},
                              {"End", 5},
                              {"Horizontal", 6},
                              {"Vertical", 7},
                              {"", 8}});
}

// Calls exactly one of the three callbacks, chosen by unit. The auto callback can only run for a
// length that ReadLength read with withAuto true.
template <typename Point, typename Percent, typename Auto>
void SetLength(const Length& l, Point point, Percent percent, Auto automatic) {
    if (l.unit == YGUnitAuto) {
        automatic();
    } else if (l.unit == YGUnitPercent) {
        percent(l.value);
    } else {
        point(l.value);
    }
}

// Applies one style key of a node description; false for a key it does not know. "marginAuto"
// (an edge name as its value) gives an auto margin, which only a UI layer's panel can have.
inline bool ApplyStyleKey(YGNodeRef n, const std::string& key, const StyleValue& v) {
    // A numeric value turns into text such as "1.000000", which matches no keyword, so a keyword
    // property given a number stays unchanged.
    const std::string word = v.isText ? v.text : std::to_string(v.number);
    // Returns true even when the word is unknown: the result tells whether the key is known, not
    // whether its value was usable. The other keyword properties below do the same and keep the
    // node's current setting.
    const auto align = [&](auto set) {
        const int a = WordValue(word, {{"auto", 0},
                                       {"stretch", 4},
                                       {"center", 2},
                                       {"flex-start", 1},
                                       {"flex-end", 3},
                                       {"space-between", 6},
                                       {"space-around", 7},
                                       {"space-evenly", 8},
                                       {"initial", 4},
                                       {"baseline", 5}});
        if (a >= 0) set(n, static_cast<YGAlign>(a));
        return true;
    };
    // For properties that take a bare number; a text gives its leading number, so "8px" is 8.
    const float number =
        v.isText ? static_cast<float>(std::strtod(v.text.c_str(), nullptr)) : static_cast<float>(v.number);
    if (key == "alignContent") return align(YGNodeStyleSetAlignContent);
    if (key == "alignItems") return align(YGNodeStyleSetAlignItems);
    if (key == "alignSelf") return align(YGNodeStyleSetAlignSelf);
    if (key == "justifyContent") {
        const int j = WordValue(word, {{"flex-start", 0},
                                       {"flex-end", 2},
                                       {"center", 1},
                                       {"space-between", 3},
                                       {"space-around", 4},
                                       {"space-evenly", 5}});
        if (j >= 0) YGNodeStyleSetJustifyContent(n, static_cast<YGJustify>(j));
        return true;
    }
    if (key == "flexDirection") {
        const int d = WordValue(word, {{"row", 2}, {"row-reverse", 3}, {"column", 0}, {"column-reverse", 1}});
        if (d >= 0) YGNodeStyleSetFlexDirection(n, static_cast<YGFlexDirection>(d));
        return true;
    }
    if (key == "flexWrap") {
        const int w = WordValue(word, {{"initial", 0}, {"no-wrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}});
        if (w >= 0) YGNodeStyleSetFlexWrap(n, static_cast<YGWrap>(w));
        return true;
    }
    if (key == "display") {
        const int d = WordValue(word, {{"flex", 0}, {"none", 1}});
        if (d >= 0) YGNodeStyleSetDisplay(n, static_cast<YGDisplay>(d));
        return true;
    }
    if (key == "direction") {
        const int d = WordValue(word, {{"ltr", 1}, {"rtl", 2}, {"inherit", 0}});
        if (d >= 0) YGNodeStyleSetDirection(n, static_cast<YGDirection>(d));
        return true;
    }
    if (key == "position" || key == "positionType") {
        const int p = WordValue(word, {{"static", 0}, {"relative", 1}, {"absolute", 2}});
        if (p >= 0) YGNodeStyleSetPositionType(n, static_cast<YGPositionType>(p));
        return true;
    }
    // The comma operator runs the setter and then yields true, whatever the setter returns.
    if (key == "aspectRatio") return YGNodeStyleSetAspectRatio(n, number), true;
    if (key == "flex") return YGNodeStyleSetFlex(n, number), true;
    if (key == "flexGrow") return YGNodeStyleSetFlexGrow(n, number), true;
    if (key == "flexShrink") return YGNodeStyleSetFlexShrink(n, number), true;
    if (key == "gapColumn") return YGNodeStyleSetGap(n, YGGutterColumn, number), true;
    if (key == "gapRow" || key == "rowGap") return YGNodeStyleSetGap(n, YGGutterRow, number), true;
    if (key == "gap") return YGNodeStyleSetGap(n, YGGutterAll, number), true;
    if (key == "borderWidth") return YGNodeStyleSetBorder(n, YGEdgeAll, number), true;
    // Must be tested before the prefix loop at the end, where "Auto" would be looked up as an
    // edge, not found, and the key reported as unknown. The edge name comes from the value, for
    // example "Left".
    if (key == "marginAuto") {
        const int edge = EdgeOfSuffix(word);
        if (edge >= 0) YGNodeStyleSetMarginAuto(n, static_cast<YGEdge>(edge));
        return true;
    }
    // Only flexBasis, width and height use the reading that accepts auto; the size limits,
    // margins, insets and paddings below use the plain one.
    const Length withAuto = ReadLength(v, true);
    const Length plain = ReadLength(v, false);
    if (key == "flexBasis") {
        SetLength(
            withAuto, [&](float x) { YGNodeStyleSetFlexBasis(n, x); },
            [&](float x) { YGNodeStyleSetFlexBasisPercent(n, x); }, [&] { YGNodeStyleSetFlexBasisAuto(n); });
        return true;
    }
    if (key == "width") {
        SetLength(
            withAuto, [&](float x) { YGNodeStyleSetWidth(n, x); },
            [&](float x) { YGNodeStyleSetWidthPercent(n, x); }, [&] { YGNodeStyleSetWidthAuto(n); });
        return true;
    }
    if (key == "height") {
        SetLength(
            withAuto, [&](float x) { YGNodeStyleSetHeight(n, x); },
            [&](float x) { YGNodeStyleSetHeightPercent(n, x); }, [&] { YGNodeStyleSetHeightAuto(n); });
        return true;
    }
    using SizeSetter = bool (*)(YGNodeRef, float);
    // Each name is paired with its points setter first and its percent setter second; the loop
    // below relies on that order.
    const std::pair<const char*, std::pair<SizeSetter, SizeSetter>> sizes[] = {
        {"minWidth", {YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent}},
        {"maxWidth", {YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent}},
        {"minHeight", {YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent}},
        {"maxHeight", {YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent}},
    };
    for (const auto& [name, setters] : sizes) {
        if (key != name) continue;
        (plain.unit == YGUnitPercent ? setters.second : setters.first)(n, plain.value);
        return true;
    }
    // Shared by marginInline and the prefixed margin keys, so both treat points and percentages
    // alike.
    const auto setMargin = [&](int edge) {
        if (plain.unit == YGUnitPercent) {
            YGNodeStyleSetMarginPercent(n, static_cast<YGEdge>(edge), plain.value);
        } else {
            YGNodeStyleSetMargin(n, static_cast<YGEdge>(edge), plain.value);
        }
    };
    // Sets the same two edges as marginLeft and marginRight, so whichever key comes later in the
    // style list wins. It must precede the prefix loop, which knows no edge called "Inline".
    if (key == "marginInline") {
        setMargin(YGEdgeLeft);
        setMargin(YGEdgeRight);
        return true;
    }
    // Insets have no prefix: the whole key is the edge name, in lower case, unlike the capitalised
    // suffixes in EdgeOfSuffix.
    const int insetEdge = WordValue(key, {{"left", 0},
                                          {"top", 1},
                                          {"right", 2},
                                          {"bottom", 3},
                                          {"start", 4},
                                          {"end", 5},
                                          {"horizontal", 6},
                                          {"vertical", 7}});
    if (insetEdge >= 0) {
        if (plain.unit == YGUnitPercent) {
            YGNodeStyleSetPositionPercent(n, static_cast<YGEdge>(insetEdge), plain.value);
        } else {
            YGNodeStyleSetPosition(n, static_cast<YGEdge>(insetEdge), plain.value);
        }
        return true;
    }
    // Splits a key into property and edge: "paddingTop" matches "padding", leaves "Top" and so
    // sets edge 1. "borderWidth" is handled further up because "Width" is no edge.
    for (const char* prefix : {"margin", "padding", "border"}) {
        const std::string p = prefix;
        if (key.rfind(p, 0) != 0) continue;
        const int edge = EdgeOfSuffix(key.substr(p.size()));
        // Giving up at once is enough, since no prefix in the list is the beginning of another.
        if (edge < 0) return false;
        if (p == "margin") {
            setMargin(edge);
        } else if (p == "padding") {
            if (plain.unit == YGUnitPercent) {
                YGNodeStyleSetPaddingPercent(n, static_cast<YGEdge>(edge), plain.value);
            } else {
                YGNodeStyleSetPadding(n, static_cast<YGEdge>(edge), plain.value);
            }
        } else {
            // Borders are set in points only, so this takes the bare number and not the length
            // with its unit.
            YGNodeStyleSetBorder(n, static_cast<YGEdge>(edge), number);
        }
        return true;
    }
    return false;
}

// Builds the tree into our nodes (preorder list, root first) without recursion.
inline std::vector<YGNodeRef> BuildNodes(const OracleNode& rootSpec) {
    // Collects the nodes in the order they are created, which is also the order of the values in
    // Results. The caller owns them and releases them with FreeNodes.
    std::vector<YGNodeRef> nodes;
    // spec points into the caller's tree, which must stay alive and unchanged while the stack is
    // in use.
    struct Item {
        const OracleNode* spec;
        YGNodeRef owner;
    };
    std::vector<Item> stack{{&rootSpec, nullptr}};
    while (!stack.empty()) {
        // Copied because pop_back destroys the element on the stack.
        const Item item = stack.back();
        stack.pop_back();
        YGNodeRef node = YGNodeNew();
        nodes.push_back(node);
        // The result is ignored, so a key that ApplyStyleKey doesn't know has no effect on the
        // node.
        for (const auto& [key, value] : item.spec->style) ApplyStyleKey(node, key, value);
        if (item.spec->textChars >= 0) {
            YGNodeSetContext(node, reinterpret_cast<void*>(static_cast<intptr_t>(item.spec->textChars)));
            YGNodeSetMeasureFunc(node, MeasureText);
        }
        // Appending keeps the described order, because an owner is created before its children and
        // siblings leave the stack from first to last.
        if (item.owner != nullptr) YGNodeInsertChild(item.owner, node, YGNodeGetChildCount(item.owner));
        if (item.spec->textChars < 0) {
            // Pushed in reverse so that the first child is on top and its whole subtree is
            // finished before the next sibling. A root with children A and C, where A has child B,
            // gives root, A, B, C.
            for (auto it = item.spec->children.rbegin(); it != item.spec->children.rend(); ++it)
                stack.push_back(Item{&*it, node});
        }
    }
    return nodes;
}

inline void FreeNodes(const std::vector<YGNodeRef>& nodes) {
    // Going backwards through a preorder list frees each child before its owner.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) YGNodeFree(*it);
}

// Yields four values for each node, so node k starts at index 4k and a tree of three nodes gives
// 12 values.
inline Results LayOutWithEngine(const OracleTree& tree) {
    const std::vector<YGNodeRef> nodes = BuildNodes(tree.root);
    // There is at least one node, because BuildNodes starts from the root, and that root is first
    // in the list.
    YGNodeCalculateLayout(nodes[0], static_cast<float>(tree.ownerWidth), static_cast<float>(tree.ownerHeight),
                          tree.rtl ? YGDirectionRTL : YGDirectionLTR);
    Results results;
    for (YGNodeRef node : nodes) {
        results.push_back(YGNodeLayoutGetLeft(node));
        results.push_back(YGNodeLayoutGetTop(node));
        results.push_back(YGNodeLayoutGetWidth(node));
        results.push_back(YGNodeLayoutGetHeight(node));
    }
    // Freed only after every value has been copied out, since the layout is read from the nodes.
    FreeNodes(nodes);
    return results;
}

// ---- JSON ----------------------------------------------------------------------------------------

inline std::string NumberText(double value) {
    char text[40];
    // Nine significant digits are enough to give back any float exactly; a double may lose digits
    // beyond that.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Writes the style under "s", the character count under "t" and the children under "c", leaving
// out the last two when there are none: {"s":{"width":100},"t":5}. Keys and texts are not escaped,
// so they must hold no quotes, backslashes or control characters. It calls itself once for each
// child, so the stack depth follows the depth of the tree.
inline void AppendNode(std::string& out, const OracleNode& node) {
    out += "{\"s\":{";
    for (size_t i = 0; i < node.style.size(); ++i) {
        const auto& [key, value] = node.style[i];
        if (i > 0) out += ",";
        out += "\"" + key + "\":";
        out += value.isText ? "\"" + value.text + "\"" : NumberText(value.number);
    }
    out += "}";
    if (node.textChars >= 0) out += ",\"t\":" + std::to_string(node.textChars);
    if (!node.children.empty()) {
        out += ",\"c\":[";
        for (size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0) out += ",";
            AppendNode(out, node.children[i]);
        }
        out += "]";
    }
    out += "}";
}

// JSON has no NaN, so an unconstrained size becomes null:
// {"w":300,"h":null,"dir":"ltr","root":{...}}. The text has no line breaks of its own, which lets
// LayOutWithOracle put one tree on each line.
inline std::string TreeJson(const OracleTree& tree) {
    std::string out = "{\"w\":";
    out += std::isnan(tree.ownerWidth) ? "null" : NumberText(tree.ownerWidth);
    out += ",\"h\":";
    out += std::isnan(tree.ownerHeight) ? "null" : NumberText(tree.ownerHeight);
    out += tree.rtl ? ",\"dir\":\"rtl\",\"root\":" : ",\"dir\":\"ltr\",\"root\":";
    AppendNode(out, tree.root);
    return out + "}";
}

// Reverses AppendNode. It only borrows the JSON object, which the caller releases, and copies
// everything it needs. A missing field leaves the default, so a node without "t" keeps textChars
// at -1.
inline OracleNode NodeFromJson(json_object* object) {
    OracleNode node;
    json_object* style = nullptr;
    if (json_object_object_get_ex(object, "s", &style)) {
        // json-c walks the members in the order they were added, so the style keys keep the order
        // they had in the text.
        json_object_object_foreach(style, key, value) {
            StyleValue v;
            if (json_object_is_type(value, json_type_string)) {
                v.isText = true;
                v.text = json_object_get_string(value);
            } else {
                v.number = json_object_get_double(value);
            }
            node.style.emplace_back(key, v);
        }
    }
    json_object* text = nullptr;
    if (json_object_object_get_ex(object, "t", &text)) node.textChars = json_object_get_int(text);
    json_object* children = nullptr;
    if (json_object_object_get_ex(object, "c", &children)) {
        for (size_t i = 0; i < json_object_array_length(children); ++i)
            node.children.push_back(NodeFromJson(json_object_array_get_idx(children, i)));
    }
    return node;
}

// Reads a tree written by TreeJson; false for text that is not one.
inline bool TreeFromJson(const std::string& text, OracleTree& tree) {
    json_object* object = json_tokener_parse(text.c_str());
    if (object == nullptr) return false;
    json_object* field = nullptr;
    // json-c represents a JSON null as a null pointer, so the lookup can succeed with field still
    // null. Both a null and a missing size become NaN.
    tree.ownerWidth = json_object_object_get_ex(object, "w", &field) && field != nullptr
                          ? json_object_get_double(field)
                          : NAN;
    tree.ownerHeight = json_object_object_get_ex(object, "h", &field) && field != nullptr
                           ? json_object_get_double(field)
                           : NAN;
    tree.rtl = json_object_object_get_ex(object, "dir", &field) &&
               std::string(json_object_get_string(field)) == "rtl";
    // Without a root the result is false, but the sizes and direction of tree have been
    // overwritten by then.
    const bool ok = json_object_object_get_ex(object, "root", &field);
    if (ok) tree.root = NodeFromJson(field);
    // Releases the whole document, including the borrowed object in field, so the root has to be
    // read before this.
    json_object_put(object);
    return ok;
}

// ---- The reference engine ------------------------------------------------------------------------

// Where the reference engine's package and the script that runs it are (set by the build).
inline std::string OraclePackage() {
    return QX_FLEX_ORACLE_PACKAGE;
}

inline std::string OracleScript() {
    return QX_FLEX_ORACLE_SCRIPT;
}

// Lays out every tree with the reference engine in one node process. Fills error (and gives no
// results) when node or the package cannot run.
inline std::vector<Results> LayOutWithOracle(const std::vector<OracleTree>& trees, std::string& error) {
    // Declared at function level so that it outlives the child process that reads the file in it.
    TempDir dir;
    const std::string path = dir.Path() + "/trees.jsonl";
    {
        // The inner block closes the stream, which flushes the trees to disk before the child
        // opens the file.
        std::ofstream file(path);
        for (const OracleTree& tree : trees) file << TreeJson(tree) << "\n";
    }
    // One process serves the whole batch, so the limit of 300 seconds covers all trees together.
    const ChildRun run =
        RunChild({.argv = {"node", OracleScript(), OraclePackage(), path}, .timeoutSeconds = 300});
    std::vector<Results> all;
    // error is written only on failure; after a successful run it keeps whatever the caller had in
    // it.
    if (run.status != 0) {
        error = "node " + OracleScript() + " failed (status " + std::to_string(run.status) + "): " + run.err;
        return all;
    }
    std::istringstream lines(run.out);
    std::string line;
    // Each non-empty line is one tree's answer, and its position alone ties it to the tree, so the
    // answers must come in the order of the input.
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        json_object* array = json_tokener_parse(line.c_str());
        Results results;
        // A line that doesn't parse still adds an empty Results, which keeps later answers in step
        // with their trees. Agree then rejects it because the sizes differ.
        for (size_t i = 0; array != nullptr && i < json_object_array_length(array); ++i) {
            json_object* v = json_object_array_get_idx(array, i);
            // A null in the answer marks an undefined value and becomes NaN, which Agree skips.
            results.push_back(v == nullptr ? NAN : static_cast<float>(json_object_get_double(v)));
        }
        if (array != nullptr) json_object_put(array);
        all.push_back(std::move(results));
    }
    // With a missing or extra answer the positions can't be trusted, so all results are dropped:
    // 99 answers for 100 trees give an empty list and an error.
    if (all.size() != trees.size()) {
        error = "the reference engine answered " + std::to_string(all.size()) + " of " +
                std::to_string(trees.size()) + " trees: " + run.err;
        all.clear();
    }
    return all;
}

// Whether two layouts agree: every value the reference engine defines is equal in ours.
inline bool Agree(const Results& ours, const Results& theirs) {
    // Also keeps the index into theirs within range in the loop below.
    if (ours.size() != theirs.size()) return false;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (std::isnan(theirs[i])) continue;
        // Values agree when they differ by less than half a unit: 10 and 10.4 pass, 10 and 10.5
        // don't. The negated test also fails when ours is NaN where the reference has a number,
        // which a plain >= test would let through.
        if (!(std::fabs(ours[i] - theirs[i]) < 0.5f)) return false;
    }
    return true;
}

// Prints one bracket group per node, such as [0,0,100,50][0,0,50,50], in the same preorder as the
// values. The inner bound check allows a list whose length is no multiple of four.
inline std::string ResultsText(const Results& results) {
    std::string out;
    for (size_t i = 0; i < results.size(); i += 4) {
        out += "[";
        for (size_t j = i; j < i + 4 && j < results.size(); ++j) {
            if (j > i) out += ",";
            out += NumberText(results[j]);
        }
        out += "]";
    }
    return out;
}

} // namespace flexoracle
