// The flexpanel style builtins: each setter read back through its getter, the defaults of a new
// node, the units each setter knows, the order arguments are read in, and numbers out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlexPanelFixture.h"
#include "uilayer/FlexPanel_Description.h"

namespace flexpanel_style_test {

using flexpanel_fixture::FlexPanelTest;
using flexpanel_fixture::MemberText;

// Calls the flexpanel style builtins by name on nodes made through the fixture and compares what
// comes back as text. Get and Set build a builtin's full name from a property suffix, so a table
// row needs just that suffix and the arguments after the node. Set hands back the error text,
// empty when the call was accepted, while Get turns plain numbers and length structs into one kind
// of string. On top of these two, the tests check round trips, a new node's defaults, the order in
// which arguments are read and the refusal of numbers out of range.
class FlexPanelStyle : public FlexPanelTest {
protected:
    // A getter's result as text: a number, or "value unit" for a length struct.
    static std::string Get(const std::string& property, std::vector<RValue> args) {
        const std::string name = "flexpanel_node_style_get_" + property;
        RValue result = Call(name.c_str(), std::move(args));
        // A length getter answers with a struct, so its two members are joined by a space: a width
        // set to 50 with unit 2 becomes "50 2". Other results go through DescribeResult.
        if (RValue_Kind(&result) == VALUE_OBJECT)
            return MemberText(result.pObj, "value") + " " + MemberText(result.pObj, "unit");
        return DescribeResult(result) == "nan" ? "nan" : DescribeResult(result);
    }
    static std::string Set(const std::string& property, std::vector<RValue> args) {
        const std::string name = "flexpanel_node_style_set_" + property;
        return ErrorOf(name.c_str(), std::move(args));
    }
};

TEST_F(FlexPanelStyle, EachSetterReadsBackThroughItsGetter) {
    const struct {
        const char* property;
        // For gap, position, margin, padding and border the first number picks the gutter or edge,
        // then comes the value, and for position a unit as well. Margin {8, 5} passes no unit and
        // reads back with unit 1.
        std::vector<double> setArgs; // after the node
        // Empty where a node has one value for the property, otherwise the gutter or edge to read.
        // It need not be the one that was set: a gap set for gutter 2 and read at 0 gives "nan".
        std::vector<double> getArgs; // after the node
        // Some units drop the number: flex_basis 10 with unit 3 reads "nan 3", and min_height 5
        // with unit 3 reads "nan 0". A height with unit 7 reads "nan 3".
        std::string expected;
    } cases[] = {
        {"align_content", {6}, {}, "6"},
        {"align_items", {8}, {}, "8"},
        {"align_self", {2}, {}, "2"},
        {"aspect_ratio", {1.5}, {}, "1.5"},
        {"display", {1}, {}, "1"},
        {"flex", {2}, {}, "2"},
        {"flex_grow", {3}, {}, "3"},
        {"flex_shrink", {0.5}, {}, "0.5"},
        {"flex_basis", {10, 1}, {}, "10 1"},
        {"flex_basis", {10, 2}, {}, "10 2"},
        {"flex_basis", {10, 3}, {}, "nan 3"},
        {"flex_basis", {10, 0}, {}, "nan 3"},
        {"flex_direction", {2}, {}, "2"},
        {"flex_wrap", {1}, {}, "1"},
        {"gap", {1, 4}, {1}, "4"},
        {"gap", {2, 6}, {0}, "nan"},
        {"position", {1, 7, 1}, {1}, "7 1"},
        {"position", {0, 7, 2}, {0}, "7 2"},
        {"position", {3, 7, 0}, {3}, "nan 0"},
        {"justify_content", {5}, {}, "5"},
        {"direction", {2}, {}, "2"},
        {"margin", {8, 5}, {8}, "5 1"},
        {"padding", {4, 3}, {4}, "3 1"},
        {"border", {2, 1.5}, {2}, "1.5"},
        {"position_type", {2}, {}, "2"},
        {"min_width", {5, 1}, {}, "5 1"},
        {"max_width", {50, 2}, {}, "50 2"},
        {"min_height", {5, 3}, {}, "nan 0"},
        {"max_height", {9, 1}, {}, "9 1"},
        {"width", {50, 2}, {}, "50 2"},
        {"width", {50, 0}, {}, "nan 3"},
        {"height", {20, 1}, {}, "20 1"},
        {"height", {20, 7}, {}, "nan 3"},
    };
    // Each row gets its own node, so a value left by an earlier row can't pass for the result:
    // flex_basis has four rows, width and height two each.
    for (const auto& c : cases) {
        const int32_t node = Create();
        std::vector<RValue> set = {Handle(node)};
        for (double v : c.setArgs) set.push_back(Real(v));
        std::vector<RValue> get = {Handle(node)};
        for (double v : c.getArgs) get.push_back(Real(v));
        EXPECT_EQ(Set(c.property, set), "") << c.property;
        // The last set argument goes into the failure text because rows that share a property name
        // could not be told apart without it.
        EXPECT_EQ(Get(c.property, get), c.expected) << c.property << " " << c.setArgs.back();
    }
}

// Nothing is set before the getters run. A number that was never set reads as nan for flex and
// aspect_ratio, which keeps it apart from a real 0 as flex_grow has it.
TEST_F(FlexPanelStyle, ANewNodeHasTheEnginesDefaults) {
    const int32_t node = Create();
    const struct {
        const char* property;
        std::string expected;
    } cases[] = {{"align_content", "1"},  {"align_items", "4"}, {"align_self", "0"},
                 {"flex_grow", "0"},      {"flex_shrink", "0"}, {"flex", "nan"},
                 {"aspect_ratio", "nan"}, {"width", "nan 3"},   {"position_type", "1"}};
    for (const auto& c : cases) EXPECT_EQ(Get(c.property, {Handle(node)}), c.expected) << c.property;
}

TEST_F(FlexPanelStyle, SpaceEvenlyFromTheSetterIsWrittenAsItsWord) {
    const int32_t node = Create();
    // The description below says nothing about the setter unless the 8 was accepted, so the test
    // stops here if it was not.
    ASSERT_EQ(Set("align_items", {Handle(node), Real(8)}), "");
    RValue description = Call("flexpanel_node_get_struct", {Handle(node)});
    // MemberText puts string members in single quotes, hence the quotes inside the expected text.
    EXPECT_EQ(MemberText(description.pObj, "alignItems"), "'space-evenly'");
}

TEST_F(FlexPanelStyle, ArgumentsAreReadInTheirOrder) {
    const int32_t node = Create();
    // The basis reads its unit first and never reads the value for auto.
    EXPECT_EQ(Set("flex_basis", {Handle(node), Str("x"), Real(3)}), "");
    // The width reads its value first.
    const std::string message = Set("width", {Handle(node), Str("x"), Real(2)});
    // Arguments are counted from 1 with the node as the first, so the string in the value's place
    // is argument 2.
    EXPECT_NE(message.find("flexpanel_node_style_set_width argument 2 incorrect type (string)"),
              std::string::npos)
        << message;
    // The refused call must leave the width as a new node has it.
    EXPECT_EQ(Get("width", {Handle(node)}), "nan 3");
    // A bad node comes before everything else.
    EXPECT_NE(Set("width", {Real(node + 50), Str("x"), Real(2)}).find("invalid reference to (flexpanel)"),
              std::string::npos);
}

// Where the round-trip table uses the highest accepted number, the row here is one above it:
// align_items takes 8 and refuses 9, justify_content takes 5 and refuses 6, gap takes gutter 2 and
// refuses 3.
TEST_F(FlexPanelStyle, NumbersOutOfTheEnginesRangeAreRefused) {
    const int32_t node = Create();
    const struct {
        const char* name;
        // The first number is the one out of range; those after it are ordinary values, so the
        // message can be about argument 2 alone.
        std::vector<double> args; // after the node
        std::string message;
    } cases[] = {
        {"flexpanel_node_style_set_align_items",
         {9},
         "flexpanel_node_style_set_align_items :: argument 2 out of range (9)"},
        {"flexpanel_node_style_set_align_content",
         {-1},
         "flexpanel_node_style_set_align_content :: argument 2 out of range (-1)"},
        {"flexpanel_node_style_set_justify_content",
         {6},
         "flexpanel_node_style_set_justify_content :: argument 2 out of range (6)"},
        {"flexpanel_node_style_set_flex_direction",
         {4},
         "flexpanel_node_style_set_flex_direction :: argument 2 out of range (4)"},
        {"flexpanel_node_style_set_flex_wrap",
         {3},
         "flexpanel_node_style_set_flex_wrap :: argument 2 out of range (3)"},
        {"flexpanel_node_style_set_display",
         {2},
         "flexpanel_node_style_set_display :: argument 2 out of range (2)"},
        {"flexpanel_node_style_set_direction",
         {3},
         "flexpanel_node_style_set_direction :: argument 2 out of range (3)"},
        {"flexpanel_node_style_set_position_type",
         {3},
         "flexpanel_node_style_set_position_type :: argument 2 out of range (3)"},
        {"flexpanel_node_style_set_margin",
         {9, 1},
         "flexpanel_node_style_set_margin :: argument 2 out of range (9)"},
        {"flexpanel_node_style_set_padding",
         {-2, 1},
         "flexpanel_node_style_set_padding :: argument 2 out of range (-2)"},
        {"flexpanel_node_style_set_border",
         {100, 1},
         "flexpanel_node_style_set_border :: argument 2 out of range (100)"},
        {"flexpanel_node_style_set_position",
         {9, 1, 1},
         "flexpanel_node_style_set_position :: argument 2 out of range (9)"},
        {"flexpanel_node_style_set_gap",
         {3, 1},
         "flexpanel_node_style_set_gap :: argument 2 out of range (3)"},
        {"flexpanel_node_style_get_margin",
         {9},
         "flexpanel_node_style_get_margin :: argument 2 out of range (9)"},
        {"flexpanel_node_style_get_gap",
         {-1},
         "flexpanel_node_style_get_gap :: argument 2 out of range (-1)"},
        {"flexpanel_node_style_get_border",
         {12},
         "flexpanel_node_style_get_border :: argument 2 out of range (12)"},
    };
    // Unlike the round-trip test, all rows share one node, which lets the check after the loop
    // cover every refused call at once.
    for (const auto& c : cases) {
        std::vector<RValue> args = {Handle(node)};
        for (double v : c.args) args.push_back(Real(v));
        EXPECT_EQ(ErrorOf(c.name, args), c.message);
    }
    // Nothing changed.
    RValue description = Call("flexpanel_node_get_struct", {Handle(node)});
    // A node with no style set describes itself with no members, so a single value stored by a
    // refused setter would raise this count above 0.
    EXPECT_EQ(flexpanel_fixture::MemberCount(description.pObj), 0);
}

} // namespace flexpanel_style_test
