// Flex panels from a game's own code: global initialisation lays out the flex panel preview's default
// description (JSON text with CR LF line ends) and prints every node's place and size relative to its
// parent, then the description written back; the output equals the golden file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"
#include "support/TextChecks.h"
#include "uilayer/FlexPanel.h"

namespace flexpanel_game_test {

using gameasm::CallWith;
using gameasm::Discard;
using gameasm::Field;
using gameasm::Push;
using gameasm::Show;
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

// "label: left top width height" of the node in global.node, relative to its parent.
std::string ShowPlace(const std::string& label) {
    const std::string place = Push("global.$place$");
    return Store(CallWith("flexpanel_node_layout_get_position", {Push("global.$node$")}), "global.$place$") +
           Show(
               CallWith("string_join", {Push("' "), Push("'" + label + ":"), Field(place, "left"),
                                        Field(place, "top"), Field(place, "width"), Field(place, "height")}));
}

// global.node becomes child index of the node in the global named parent.
std::string Child(const std::string& parent, int index) {
    return Store(
        CallWith("flexpanel_node_get_child", {Push("global.$" + parent + "$"), Push(std::to_string(index))}),
        "global.$node$");
}

class FlexPanelGameTest : public AssembledGameFixture {
protected:
    // The nodes go with the game, as at the end of a runner's pass.
    void TearDown() override {
        FlexPanel_FreeAll();
        AssembledGameFixture::TearDown();
    }
};

TEST_F(FlexPanelGameTest, ThePreviewsDefaultTextLaysOutAndIsWrittenBack) {
    ASSERT_EQ(PreviewText().size() + 1, 745u);
    // The root's parent is undefined: the layout gets no bounds of its own.
    const std::string undefined = CallWith("flexpanel_node_get_parent", {Push("global.$root$")});
    std::string body =
        Show(Push("'flexpanel")) +
        Store(CallWith("flexpanel_create_node", {Push("'" + Escaped(PreviewText()))}), "global.$root$") +
        Discard(CallWith("flexpanel_calculate_layout",
                         {Push("global.$root$"), undefined, undefined, Push("0")})) +
        Store(Push("global.$root$"), "global.$node$") + ShowPlace("root") + Child("root", 0) +
        Store(Push("global.$node$"), "global.$column$") + ShowPlace("column");
    const char* const columnChildren[] = {"header", "first", "second", "bar"};
    for (int i = 0; i < 4; ++i) body += Child("column", i) + ShowPlace(columnChildren[i]);
    body += Store(Push("global.$node$"), "global.$bar$");
    for (int i = 0; i < 4; ++i) body += Child("bar", i) + ShowPlace("button" + std::to_string(i));
    body +=
        Show(CallWith("json_stringify", {CallWith("flexpanel_node_get_struct", {Push("global.$root$")})}));
    const std::string game = ".project \"flexpanel\"\n.var root global\n.var node global\n.var place global\n"
                             ".var column global\n.var bar global\n" +
                             gameasm::Code("GlobalScript_FlexPanel", body) + ".glob GlobalScript_FlexPanel\n";
    EXPECT_EQ(RunGame(game, -1), 0) << m_output;
    EXPECT_EQ(LinesFrom(m_output, "flexpanel"), TestSourceText("uilayer/golden/flexpanel_preview.txt"))
        << m_output;
}

} // namespace flexpanel_game_test
