// The UILR directives: UI layers and panels nest until .uiend; elements belong to the innermost open
// one. Every field is key=value and defaults to 0 (lengths to {0, undefined}).
#include <cstring>

#include "qxgame/QxGame_Internal.h"

namespace qxgame::internal {
namespace {

// Decides how SetField stores a value. Integer and Float fill one word and Length fills two, a
// float and then its unit. Text is kept aside with its word offset, as is Code unless it is -1.
enum class FieldKind { Integer, Float, Length, Text, Code };

// One row of a field table. Adding a field means adding a row, but its word, and the next one for
// a Length, must fit the size the node is given when it is created.
struct FieldDef {
    const char* key;
    // Relative to the base of the table, so one table can serve several node types at different
    // places.
    uint32_t word;
    FieldKind kind;
};

// The 16 container words, at base + word.
constexpr FieldDef kContainerFields[] = {
    {"alignitems", 0, FieldKind::Integer}, {"flexdirection", 1, FieldKind::Integer},
    {"flexwrap", 2, FieldKind::Integer},   {"aligncontent", 3, FieldKind::Integer},
    {"rowgap", 4, FieldKind::Float},       {"columngap", 5, FieldKind::Float},
    {"paddingleft", 6, FieldKind::Length}, {"paddingright", 8, FieldKind::Length},
    {"paddingtop", 10, FieldKind::Length}, {"paddingbottom", 12, FieldKind::Length},
    {"justify", 14, FieldKind::Integer},   {"layoutdirection", 15, FieldKind::Integer},
};
constexpr FieldDef kLayerFields[] = {
    {"mode", 1, FieldKind::Integer},
    {"visible", 2, FieldKind::Integer},
};
// Lengths take two words, which is why width is at 1 and height at 3. The last field is at 33, so
// the container words start at 34.
constexpr FieldDef kPanelFields[] = {
    {"width", 1, FieldKind::Length},         {"height", 3, FieldKind::Length},
    {"minwidth", 5, FieldKind::Length},      {"minheight", 7, FieldKind::Length},
    {"maxwidth", 9, FieldKind::Length},      {"maxheight", 11, FieldKind::Length},
    {"left", 13, FieldKind::Length},         {"right", 15, FieldKind::Length},
    {"top", 17, FieldKind::Length},          {"bottom", 19, FieldKind::Length},
    {"clip", 21, FieldKind::Integer},        {"positiontype", 22, FieldKind::Integer},
    {"alignself", 23, FieldKind::Integer},   {"marginleft", 24, FieldKind::Length},
    {"marginright", 26, FieldKind::Length},  {"margintop", 28, FieldKind::Length},
    {"marginbottom", 30, FieldKind::Length}, {"grow", 32, FieldKind::Float},
    {"shrink", 33, FieldKind::Float},
};
// The seven element flex words, at base + word.
constexpr FieldDef kFlexFields[] = {
    {"visible", 0, FieldKind::Integer},        {"anchor", 1, FieldKind::Integer},
    {"stretchwidth", 2, FieldKind::Integer},   {"stretchheight", 3, FieldKind::Integer},
    {"tilehorizontal", 4, FieldKind::Integer}, {"tilevertical", 5, FieldKind::Integer},
    {"keepaspect", 6, FieldKind::Integer},
};
// frame is an integer here but a float in kGraphicFields, so frame=1 writes 1 for an instance and
// 0x3F800000 for a sequence or sprite.
constexpr FieldDef kInstanceFields[] = {
    {"x", 3, FieldKind::Integer},       {"y", 4, FieldKind::Integer},    {"object", 5, FieldKind::Integer},
    {"id", 6, FieldKind::Integer},      {"code", 7, FieldKind::Code},    {"xscale", 8, FieldKind::Float},
    {"yscale", 9, FieldKind::Float},    {"speed", 10, FieldKind::Float}, {"frame", 11, FieldKind::Integer},
    {"colour", 12, FieldKind::Integer}, {"angle", 13, FieldKind::Float}, {"precode", 14, FieldKind::Code},
};
constexpr FieldDef kGraphicFields[] = {
    {"index", 4, FieldKind::Integer}, {"x", 5, FieldKind::Integer},
    {"y", 6, FieldKind::Integer},     {"xscale", 7, FieldKind::Float},
    {"yscale", 8, FieldKind::Float},  {"colour", 9, FieldKind::Integer},
    {"speed", 10, FieldKind::Float},  {"speedtype", 11, FieldKind::Integer},
    {"frame", 12, FieldKind::Float},  {"angle", 13, FieldKind::Float},
};
// Fields start at 4 because the element's name is recorded at word 3. The last is at 19, and the
// flex words follow at 20.
constexpr FieldDef kTextFields[] = {
    {"x", 4, FieldKind::Integer},          {"y", 5, FieldKind::Integer},
    {"font", 6, FieldKind::Integer},       {"xscale", 7, FieldKind::Float},
    {"yscale", 8, FieldKind::Float},       {"angle", 9, FieldKind::Float},
    {"colour", 10, FieldKind::Integer},    {"originx", 11, FieldKind::Float},
    {"originy", 12, FieldKind::Float},     {"text", 13, FieldKind::Text},
    {"align", 14, FieldKind::Integer},     {"charspacing", 15, FieldKind::Float},
    {"linespacing", 16, FieldKind::Float}, {"framewidth", 17, FieldKind::Float},
    {"frameheight", 18, FieldKind::Float}, {"wrap", 19, FieldKind::Integer},
};

// Narrows to float and returns its bit pattern, since node words are plain uint32_t: "1" gives
// 0x3F800000.
uint32_t FloatBits(int line, const std::string& text, const char* what) {
    const std::optional<double> v = ParseReal(text);
    if (!v) Fail(line, std::string(what) + " expected: " + text);
    const float f = float(*v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Pairs a table with the word where it starts in one node type, so SetField can search several
// tables in a single call.
struct FieldTable {
    const FieldDef* fields;
    size_t count;
    uint32_t base;
};

// Sets the field named key from value; false when no table names it.
bool SetField(int line, UINodeDef& node, const std::string& key, const std::string& value,
              std::initializer_list<FieldTable> tables) {
    // Tables are searched in the order given and the first match wins. A bad value does not return
    // false but ends in Fail, so false means only that the key is unknown.
    for (const FieldTable& table : tables) {
        for (size_t i = 0; i < table.count; ++i) {
            const FieldDef& f = table.fields[i];
            if (key != f.key) continue;
            // For a panel, paddingleft is word 6 of the container table at base 34, so it lands at
            // word 40 with its unit at 41.
            const uint32_t at = table.base + f.word;
            switch (f.kind) {
            case FieldKind::Integer:
                // Takes signed and unsigned spellings alike: colour=0xFFFFFFFF and colour=-1 store
                // the same word.
                node.words[at] = uint32_t(RequireInteger(line, value, INT32_MIN, UINT32_MAX, f.key));
                break;
            case FieldKind::Float:
                node.words[at] = FloatBits(line, value, f.key);
                break;
            case FieldKind::Length: {
                const size_t colon = value.find(':');
                // The unit cannot be left out. width=50.5:1 puts the bits of 50.5 in word 1 and
                // the integer 1 in word 2.
                if (colon == std::string::npos) Fail(line, std::string(f.key) + " expects VALUE:UNIT");
                node.words[at] = FloatBits(line, value.substr(0, colon), f.key);
                node.words[at + 1] =
                    uint32_t(RequireInteger(line, value.substr(colon + 1), INT32_MIN, INT32_MAX, f.key));
                break;
            }
            case FieldKind::Text:
                node.texts.emplace_back(at, value);
                break;
            case FieldKind::Code:
                // The literal -1 means no code and is written straight into the word. Other values
                // are recorded as names against the word's offset, and the word itself is left as
                // it was.
                if (value == "-1")
                    node.words[at] = UINT32_MAX;
                else
                    node.codes.emplace_back(at, value);
                break;
            }
            return true;
        }
    }
    return false;
}

// N is deduced from the array, so the count follows the table when rows are added or removed.
template <size_t N> FieldTable Table(const FieldDef (&fields)[N], uint32_t base) {
    return {fields, N, base};
}

} // namespace

// .uilayer NAME [fields] / .uipanel NAME|- [fields]: opens a container (a layer at the top level
// only, a panel inside one).
void Assembler::UILayerNode(int line, const std::vector<Token>& t) {
    if (t.size() < 2) Fail(line, t[0].text + " needs a name");
    const bool layer = t[0].text == ".uilayer";
    // One comparison covers both errors: a layer needs an empty stack and a panel needs a
    // non-empty one, so a mismatch in either direction fails.
    if (layer != m_uiOpen.empty())
        Fail(line,
             layer ? ".uilayer inside an open layer (close it with .uiend)" : ".uipanel outside a .uilayer");
    UINodeDef node;
    node.line = line;
    node.type = layer ? 0 : 1;
    // Own words plus the 16 container words: 3 + 16 = 19 for a layer and 34 + 16 = 50 for a panel.
    // These sizes must agree with the bases passed to Table below.
    node.words.assign(layer ? 19 : 50, 0);
    node.texts.emplace_back(0, t[1].text);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        // The split is at the first '='. A field without one gets an empty value, which the number
        // kinds reject.
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        const bool known =
            layer ? SetField(line, node, key, value, {Table(kLayerFields, 0), Table(kContainerFields, 3)})
                  : SetField(line, node, key, value, {Table(kPanelFields, 0), Table(kContainerFields, 34)});
        if (!known) Fail(line, "unknown " + t[0].text + " field " + a);
    }
    // Nodes refer to each other by index because m_uiNodes stores them by value and may move them
    // when it grows. The index is read before the push, so it is that of the new node.
    const size_t index = m_uiNodes.size();
    if (t[1].text != "-") Intern(t[1].text);
    m_uiNodes.push_back(std::move(node));
    if (layer)
        m_uiRoots.push_back(index);
    else
        m_uiNodes[m_uiOpen.back()].children.push_back(index);
    // The new container becomes the innermost one, so the panels and elements that follow are
    // attached to it until its .uiend.
    m_uiOpen.push_back(index);
}

void Assembler::UILayerEnd(int line, const std::vector<Token>&) {
    if (m_uiOpen.empty()) Fail(line, ".uiend without an open .uilayer or .uipanel");
    // Only the stack entry goes; the node remains in m_uiNodes and in its parent's list.
    m_uiOpen.pop_back();
}

// .uiinstance [fields] / .uisequence NAME|- [fields] / .uisprite NAME|- [fields] / .uitext NAME|- [fields]
void Assembler::UILayerElementNode(int line, const std::vector<Token>& t) {
    if (m_uiOpen.empty()) Fail(line, t[0].text + " outside a .uilayer");
    UINodeDef node;
    node.line = line;
    size_t first = 1;
    // own and flex are filled by the branch for the element type. The flex words come last in
    // each, so the node size is the flex base plus 7: 22, 27 or 21.
    FieldTable own{}, flex{};
    if (t[0].text == ".uiinstance") {
        node.type = 3;
        node.words.assign(22, 0);
        own = Table(kInstanceFields, 0);
        flex = Table(kFlexFields, 15);
        node.words[7] = node.words[14] = UINT32_MAX; // no codes unless given
    } else {
        if (t.size() < 2) Fail(line, t[0].text + " needs a name (- for none)");
        node.texts.emplace_back(3, t[1].text);
        // Fields start after the name here. An instance has no name operand, so its fields start
        // at token 1.
        first = 2;
        if (t[0].text == ".uitext") {
            node.type = 6;
            node.words.assign(27, 0);
            own = Table(kTextFields, 0);
            flex = Table(kFlexFields, 20);
        } else {
            node.type = t[0].text == ".uisequence" ? 4 : 5;
            node.words.assign(21, 0);
            own = Table(kGraphicFields, 0);
            flex = Table(kFlexFields, 14);
        }
    }
    for (size_t i = first; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        if (!SetField(line, node, key, value, {own, flex}))
            Fail(line, "unknown " + t[0].text + " field " + a);
    }
    // Elements carry their type in word 0, whereas layers and panels record their name at that
    // offset.
    node.words[0] = node.type;
    // Runs after the fields are set, so it covers both the name and a text= value. A text that is
    // just "-" is not interned.
    for (const auto& [word, text] : node.texts)
        if (text != "-") Intern(text);
    const size_t index = m_uiNodes.size();
    m_uiNodes.push_back(std::move(node));
    // Elements are not pushed on m_uiOpen: they have no children and need no .uiend.
    m_uiNodes[m_uiOpen.back()].children.push_back(index);
}

// Meant for the end of the input, when the stack must be empty. It reports the line that opened
// the innermost unclosed container, not the line where the input ended.
void Assembler::CloseUILayers() {
    if (!m_uiOpen.empty())
        Fail(m_uiNodes[m_uiOpen.back()].line, "a .uilayer or .uipanel is never closed with .uiend");
}

} // namespace qxgame::internal
