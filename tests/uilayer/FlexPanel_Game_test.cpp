// Flex panels from a game's own code: global initialisation lays out the flex panel preview's default
// description (JSON text with CR LF line ends) and prints every node's place and size relative to its
// parent, then the description written back; the output equals the golden file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"

namespace flexpanel_game_test {

using gameasm::Call;
using gameasm::Discard;
using gameasm::Push;
using gameasm::Store;

// The preview's default layout text, line by line.
const char* const kPreviewLines[] = {
    "{",
    "  \"width\" : 250,",
    "  \"height\" : 475,",
    "  \"padding\" : 10,",
    "  \"nodes\" : [",
    "    {",
    "      \"flex\":1,",
    "      \"rowGap\" : 10,",
    "      \"nodes\" : [",
    "        { \"height\": 60 },",
    "        { \"flex\": 1, \"marginInline\" : 10 },",
    "        { \"flex\": 2, \"marginInline\" : 10 },",
    "        {",
    "          \"position\": \"absolute\",",
    "          \"width\": \"100%\",",
    "          \"bottom\": 0,",
    "          \"height\": 64,",
    "          \"flexDirection\": \"row\",",
    "          \"alignItems\": \"center\",",
    "          \"justifyContent\": \"space-around\",",
    "          \"nodes\" : [",
    "            { \"width\": 40, \"height\" : 40 },",
    "            { \"width\": 40, \"height\" : 40 },",
    "            { \"width\": 40, \"height\" : 40 },",
    "            { \"width\": 40, \"height\" : 40 }",
    "          ]",
    "        }",
    "      ]",
    "    }",
    "  ]",
    "}",
};

std::string PreviewText() {
    std::string text;
    for (const char* line : kPreviewLines) text += std::string(line) + "\r\n";
    return text;
}

// The text as a qxgame string literal's contents.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"')
            out += "\\\"";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// A call whose arguments are whole expressions (pushed last first).
std::string CallOf(const std::string& name, const std::vector<std::string>& expressions) {
    std::string s;
    for (auto it = expressions.rbegin(); it != expressions.rend(); ++it) s += *it;
    return s + " call.i " + name + " " + std::to_string(expressions.size()) + "\n";
}

std::string Show(const std::string& expression) {
    return Discard(CallOf("show_debug_message", {expression}));
}

std::string Field(const std::string& structExpression, const std::string& key) {
    return CallOf("variable_struct_get", {structExpression, Push("'" + key)});
}

// "label: left top width height" of the node in global.node, relative to its parent.
std::string ShowPlace(const std::string& label) {
    const std::string place = Push("global.$place$");
    return Store(CallOf("flexpanel_node_layout_get_position", {Push("global.$node$")}), "global.$place$") +
           Show(CallOf("string_join", {Push("' "), Push("'" + label + ":"), Field(place, "left"),
                                       Field(place, "top"), Field(place, "width"), Field(place, "height")}));
}

// global.node becomes child index of the node in the global named parent.
std::string Child(const std::string& parent, int index) {
    return Store(
        CallOf("flexpanel_node_get_child", {Push("global.$" + parent + "$"), Push(std::to_string(index))}),
        "global.$node$");
}

std::string Golden(const std::string& file) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    EXPECT_NE(sources, nullptr) << "QX_TEST_SOURCE_DIR names the tests' source folder";
    if (sources == nullptr) return "";
    std::ifstream in(std::string(sources) + "/uilayer/golden/" + file);
    EXPECT_TRUE(in.good()) << "golden/" << file << " is missing";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines the game printed from the marker line on.
std::string LinesFrom(const std::string& output, const std::string& marker) {
    std::istringstream in(output);
    std::string lines;
    bool on = false;
    for (std::string line; std::getline(in, line);) {
        if (line == marker) on = true;
        if (on) lines += line + "\n";
    }
    return lines;
}

class FlexPanelGameTest : public AssembledGameFixture {};

TEST_F(FlexPanelGameTest, ThePreviewsDefaultTextLaysOutAndIsWrittenBack) {
    ASSERT_EQ(PreviewText().size() + 1, 745u);
    // The root's parent is undefined: the layout gets no bounds of its own.
    const std::string undefined = CallOf("flexpanel_node_get_parent", {Push("global.$root$")});
    std::string body =
        Show(Push("'flexpanel")) +
        Store(CallOf("flexpanel_create_node", {Push("'" + Escaped(PreviewText()))}), "global.$root$") +
        Discard(
            CallOf("flexpanel_calculate_layout", {Push("global.$root$"), undefined, undefined, Push("0")})) +
        Store(Push("global.$root$"), "global.$node$") + ShowPlace("root") + Child("root", 0) +
        Store(Push("global.$node$"), "global.$column$") + ShowPlace("column");
    const char* const columnChildren[] = {"header", "first", "second", "bar"};
    for (int i = 0; i < 4; ++i) body += Child("column", i) + ShowPlace(columnChildren[i]);
    body += Store(Push("global.$node$"), "global.$bar$");
    for (int i = 0; i < 4; ++i) body += Child("bar", i) + ShowPlace("button" + std::to_string(i));
    body += Show(CallOf("json_stringify", {CallOf("flexpanel_node_get_struct", {Push("global.$root$")})}));
    const std::string game = ".project \"flexpanel\"\n.var root global\n.var node global\n.var place global\n"
                             ".var column global\n.var bar global\n" +
                             gameasm::Code("GlobalScript_FlexPanel", body) + ".glob GlobalScript_FlexPanel\n";
    EXPECT_EQ(RunGame(game, -1), 0) << m_output;
    EXPECT_EQ(LinesFrom(m_output, "flexpanel"), Golden("flexpanel_preview.txt")) << m_output;
}

} // namespace flexpanel_game_test
