// Node descriptions: the value forms and word tables of the style keys, the errors of a description
// given as a struct or JSON text, and the description written back from a node.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <functional>
#include <string>

#include "Files/Support/Json.h"
#include "Files/Value/Array.h"
#include "FlexPanelFixture.h"
#include "support/CaptureStdout.h"
#include "support/ScriptErrors.h"
#include "uilayer/FlexPanel_Description.h"

namespace flexpanel_description_test {

using flexpanel_fixture::FlexPanelTest;
using flexpanel_fixture::LengthText;
using flexpanel_fixture::MemberCount;
using flexpanel_fixture::MemberText;
using flexpanel_fixture::NewStruct;

// Checks flexpanel descriptions in both directions: from JSON text or a struct into a Yoga node's
// style, and from a node back into a struct. Incoming descriptions go through
// flexpanel_create_node or straight into FlexPanel_CreateNodeFromStruct, and the results are read
// with Yoga's own getters, the raised message or the members of the written struct. The base
// fixture empties the node registry around each test, and within a test the nodes pile up. That is
// why counts are compared with a value taken just beforehand, which also serves as the id of the
// next node.
class FlexPanelDescription : public FlexPanelTest {
protected:
    // A struct made from JSON text by the runtime's own conversion.
    static RValue StructOf(const char* json) {
        RValue v;
        RValue_SetUndefined(&v);
        // A failed parse is reported but does not stop the test, so the value was made undefined
        // first and something definite is returned either way.
        EXPECT_TRUE(Json_Parse(&v, json)) << json;
        return v;
    }
    static RValue DescriptionOf(int32_t id) { return Call("flexpanel_node_get_struct", {Handle(id)}); }
};

TEST_F(FlexPanelDescription, ValueFormsAndWordsSetTheStyle) {
    // Lengths read as "value unit", with Yoga's units 0 undefined, 1 points, 2 percent and 3 auto.
    // So "50%" is "50 2", but "50 %" with a space ends up as 50 points, and text without a number
    // becomes 0 points. The word auto works for height and flexBasis, while minWidth and margin
    // turn it into 0 points.
    const struct {
        const char* json;
        // Each reader turns its style value into text, so lengths, plain numbers and enums fit in
        // one table. Enums show as Yoga's numbers: "Center" with a capital is no known word and
        // leaves alignItems at its default 4 (stretch), and so does the number 2, although 2 is
        // Yoga's value for center.
        std::function<std::string(YGNodeRef)> read;
        std::string expected;
    } cases[] = {
        {R"({"width":"50%"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetWidth(n)); }, "50 2"},
        {R"({"width":"50 %"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetWidth(n)); }, "50 1"},
        {R"({"width":"abc"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetWidth(n)); }, "0 1"},
        {R"({"width":"%"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetWidth(n)); }, "0 1"},
        {R"({"width":12.5})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetWidth(n)); }, "12.5 1"},
        {R"({"height":"automatic"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetHeight(n)); },
         "nan 3"},
        {R"({"flexBasis":"auto"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetFlexBasis(n)); },
         "nan 3"},
        {R"({"flexBasis":"30%"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetFlexBasis(n)); },
         "30 2"},
        {R"({"minWidth":"auto"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetMinWidth(n)); }, "0 1"},
        {R"({"maxHeight":"40%"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetMaxHeight(n)); },
         "40 2"},
        {R"({"margin":"auto"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetMargin(n, YGEdgeAll)); },
         "0 1"},
        {R"({"marginInline":"10%"})",
         [](YGNodeRef n) {
             // The inline margin is stored on the left and right edges themselves, and the top
             // edge stays undefined ("nan 0"). The paddingVertical case below differs: its value
             // is read back from Yoga's combined vertical edge.
             return LengthText(YGNodeStyleGetMargin(n, YGEdgeLeft)) + " / " +
                    LengthText(YGNodeStyleGetMargin(n, YGEdgeRight)) + " / " +
                    LengthText(YGNodeStyleGetMargin(n, YGEdgeTop));
         },
         "10 2 / 10 2 / nan 0"},
        {R"({"paddingVertical":3})",
         [](YGNodeRef n) { return LengthText(YGNodeStyleGetPadding(n, YGEdgeVertical)); }, "3 1"},
        {R"({"end":"5%"})", [](YGNodeRef n) { return LengthText(YGNodeStyleGetPosition(n, YGEdgeEnd)); },
         "5 2"},
        {R"({"borderLeft":"12"})",
         [](YGNodeRef n) { return std::to_string(int(YGNodeStyleGetBorder(n, YGEdgeLeft))); }, "12"},
        {R"({"borderWidth":2})",
         [](YGNodeRef n) { return std::to_string(int(YGNodeStyleGetBorder(n, YGEdgeAll))); }, "2"},
        {R"({"rowGap":5})",
         [](YGNodeRef n) { return std::to_string(int(YGNodeStyleGetGap(n, YGGutterRow))); }, "5"},
        {R"({"flex":"2"})", [](YGNodeRef n) { return std::to_string(int(YGNodeStyleGetFlex(n))); }, "2"},
        {R"({"position":"absolute"})",
         [](YGNodeRef n) { return std::to_string(YGNodeStyleGetPositionType(n)); }, "2"},
        {R"({"positionType":"static"})",
         [](YGNodeRef n) { return std::to_string(YGNodeStyleGetPositionType(n)); }, "0"},
        {R"({"alignContent":"initial"})",
         [](YGNodeRef n) { return std::to_string(YGNodeStyleGetAlignContent(n)); }, "4"},
        {R"({"alignItems":"Center"})",
         [](YGNodeRef n) { return std::to_string(YGNodeStyleGetAlignItems(n)); }, "4"},
        {R"({"alignItems":2})", [](YGNodeRef n) { return std::to_string(YGNodeStyleGetAlignItems(n)); }, "4"},
        {R"({"alignSelf":"space-evenly"})",
         [](YGNodeRef n) { return std::to_string(YGNodeStyleGetAlignSelf(n)); }, "8"},
        {R"({"justifyContent":"space-evenly"})",
         [](YGNodeRef n) { return std::to_string(YGNodeStyleGetJustifyContent(n)); }, "5"},
        {R"({"flexDirection":"row-reverse"})",
         [](YGNodeRef n) { return std::to_string(YGNodeStyleGetFlexDirection(n)); }, "3"},
        {R"({"display":"none"})", [](YGNodeRef n) { return std::to_string(YGNodeStyleGetDisplay(n)); }, "1"},
        {R"({"direction":"rtl"})", [](YGNodeRef n) { return std::to_string(YGNodeStyleGetDirection(n)); },
         "2"},
    };
    for (const auto& c : cases) {
        const int32_t id = CreateFrom(c.json);
        // Create gives -1 when no node came back, so the test stops here before a reader is handed
        // a node that does not exist.
        ASSERT_GE(id, 0) << c.json;
        EXPECT_EQ(c.read(NodeOf(id)), c.expected) << c.json;
    }
}

TEST_F(FlexPanelDescription, InitialIsNoWrapAndTheDescriptionOnlyChangesWhatItNames) {
    const int32_t id = Create();
    // Wrap is set to something other than the default first; otherwise the later check could not
    // tell "initial" being applied from "initial" being ignored.
    YGNodeStyleSetFlexWrap(NodeOf(id), YGWrapWrap);
    RValue description = StructOf(R"({"flexWrap":"initial","alignItems":"Center"})");
    // With flex-end in place, an unknown word that reset the style to stretch would show up. The
    // value must survive "Center" untouched.
    YGNodeStyleSetAlignItems(NodeOf(id), YGAlignFlexEnd);
    // The unknown word "Center" is passed over silently: the conversion still reports success.
    EXPECT_TRUE(FlexPanel_CreateNodeFromStruct(NodeOf(id), &description));
    EXPECT_EQ(YGNodeStyleGetFlexWrap(NodeOf(id)), YGWrapNoWrap);
    EXPECT_EQ(YGNodeStyleGetAlignItems(NodeOf(id)), YGAlignFlexEnd);
    // Two words share the value 4, and the way back picks "stretch". The value 5 (baseline) has no
    // word and gives null, and a word missing from the table gives -1.
    EXPECT_EQ(FlexPanel_WordValue(FLEXPANEL_WORDS_ALIGN, "initial"), 4);
    EXPECT_STREQ(FlexPanel_WordText(FLEXPANEL_WORDS_ALIGN, 4), "stretch");
    EXPECT_EQ(FlexPanel_WordText(FLEXPANEL_WORDS_ALIGN, 5), nullptr);
    EXPECT_EQ(FlexPanel_WordValue(FLEXPANEL_WORDS_WRAP, "nowrap"), -1);
}

TEST_F(FlexPanelDescription, BadValuesRaiseTheirMessages) {
    // The last row is the counterpart without an error: an empty layerElements array and
    // clipContent are accepted, so its message is empty.
    const struct {
        const char* json;
        std::string message;
    } cases[] = {
        {R"({"borderLeft":"ab"})", "unable to convert string \"ab\" to number"},
        {R"({"nodes":{"width":3}})", "'nodes' property in flexpanel data must be an array"},
        {R"({"layerElements":3})", "'layerElements' property in flexpanel data must be an array"},
        {R"({"data":3})", "flexpanel data must be a struct"},
        {R"({"width":)", "json parsing error - unexpected end of data"},
        {R"({"width" 3})", "json parsing error - object property name separator ':' expected"},
        {R"({"layerElements":[],"clipContent":true,"width":4})", ""},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, because the nodes of earlier cases are still registered.
        const int32_t before = g_FlexPanelNodeCount;
        EXPECT_EQ(ErrorOf("flexpanel_create_node", {Str(c.json)}), c.message) << c.json;
        // The node made before the error stays registered.
        EXPECT_EQ(g_FlexPanelNodeCount, before + 1) << c.json;
    }
}

TEST_F(FlexPanelDescription, AnIgnoredDataErrorGoesOnWithTheOtherKeys) {
    const int32_t id = Create();
    RValue description = StructOf(R"({"data":3,"width":9,"height":4})");
    // Must be in place before the conversion. It lets the bad "data" value be noted as an error
    // without ending the call, so the remaining keys can be checked.
    ScopedSuppressErrors suppressed;
    EXPECT_TRUE(FlexPanel_CreateNodeFromStruct(NodeOf(id), &description));
    // Shows that the error really occurred; the true result above does not reveal it.
    EXPECT_TRUE(suppressed.Raised());
    EXPECT_EQ(LengthText(YGNodeStyleGetWidth(NodeOf(id))), "9 1");
    EXPECT_EQ(LengthText(YGNodeStyleGetHeight(NodeOf(id))), "4 1");
    // The refused number leaves the node without a data struct.
    EXPECT_EQ(FlexPanel_GetContext(NodeOf(id))->data, nullptr);
}

TEST_F(FlexPanelDescription, AnUnknownKeyIsPrintedTheTreeIsBuiltAndTheLastMessageRaised) {
    CaptureStdout out;
    const int32_t before = g_FlexPanelNodeCount;
    const std::string message =
        ErrorOf("flexpanel_create_node",
                {Str(R"({"width":10,"nodes":[{"colour":1,"nodes":[{"height":3}]},{"value":2}]})")});
    // Capturing ends before the first expectation, since a failure report also goes to standard
    // output.
    const std::string printed = out.Finish();
    // Either key may supply the raised message, but both must appear in the printed text.
    EXPECT_TRUE(message == "unknown flexpanel style key value" ||
                message == "unknown flexpanel style key colour")
        << message;
    EXPECT_NE(printed.find("unknown flexpanel style key colour\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("unknown flexpanel style key value\n"), std::string::npos) << printed;
    // Four nodes: the root is "before", the "colour" child before + 1, its own child before + 2
    // and the "value" child before + 3. A node's children are thus made before its next sibling,
    // which is why the height of 3 is looked up at before + 2.
    ASSERT_EQ(g_FlexPanelNodeCount, before + 4);
    EXPECT_EQ(LengthText(YGNodeStyleGetWidth(NodeOf(before))), "10 1");
    EXPECT_EQ(LengthText(YGNodeStyleGetHeight(NodeOf(before + 2))), "3 1");
    EXPECT_EQ(YGNodeGetChildCount(NodeOf(before)), 2u);
    // A conversion without an unknown key is true.
    RValue plain = StructOf(R"({"width":1})");
    EXPECT_TRUE(FlexPanel_CreateNodeFromStruct(NodeOf(before), &plain));
    RValue number = Real(4);
    // A value that is not a struct describes nothing, and this too counts as success.
    EXPECT_TRUE(FlexPanel_CreateNodeFromStruct(NodeOf(before), &number));
}

TEST_F(FlexPanelDescription, JsonNestingStopsAt128LevelsAndOnlyObjectsDescribe) {
    for (const int32_t levels : {128, 129}) {
        // For 3 levels this would be "[[[]]]". At 128 the text parses and, being an array, sets no
        // style; one more level is refused by the parser.
        const std::string text = std::string(size_t(levels), '[') + std::string(size_t(levels), ']');
        EXPECT_EQ(ErrorOf("flexpanel_create_node", {Str(text.c_str())}),
                  levels == 128 ? "" : "json parsing error - nesting too deep")
            << levels;
    }
    // Valid JSON that is not an object still yields a node, but one whose written description is
    // empty.
    for (const char* nothing : {"[1, 2]", "5", "\"text\"", "null"}) {
        const int32_t id = CreateFrom(nothing);
        ASSERT_GE(id, 0) << nothing;
        RValue description = DescriptionOf(id);
        EXPECT_EQ(MemberCount(description.pObj), 0) << nothing;
    }
}

TEST_F(FlexPanelDescription, StructsNestedPast128LevelsAreRefused) {
    // A chain of descriptions, each the only child of the one before.
    const auto chain = [](int32_t levels) {
        RValue top = StructOf("{}");
        QxObjectBase* current = top.pObj;
        // Starts at 2 because the top struct is already level 1: chain(3) adds two structs below
        // it.
        for (int32_t level = 2; level <= levels; ++level) {
            QxObjectBase* next = NewStruct();
            RValue item = ObjectOf(next);
            RValue nodes{};
            // Zero arguments make an empty array, so the push below leaves exactly one child in
            // it.
            Value_MakeArrayFromArgs(&nodes, 0, nullptr);
            RValue_ArrayPush(&nodes, &item);
            current->AddRValue("nodes", &nodes, 7);
            RValue_Free(&nodes);
            // By now the new struct sits in its parent's array, so it can be reached from the top
            // and a bare pointer is enough to go on with.
            current = next;
        }
        return top;
    };
    int32_t before = g_FlexPanelNodeCount;
    EXPECT_EQ(ErrorOf("flexpanel_create_node", {chain(128)}), "");
    // One node for each level, so the deepest allowed chain is built in full.
    EXPECT_EQ(g_FlexPanelNodeCount, before + 128);
    before = g_FlexPanelNodeCount;
    EXPECT_EQ(ErrorOf("flexpanel_create_node", {chain(129)}), "flexpanel data nested deeper than 128 levels");
    // The 129th node was made before its description was refused; all stay registered.
    EXPECT_EQ(g_FlexPanelNodeCount, before + 129);

    // A description holding itself through "nodes".
    RValue self = StructOf("{}");
    RValue nodes{};
    Value_MakeArrayFromArgs(&nodes, 0, nullptr);
    // The array's only element is the struct that will hold the array. The walk never meets an end
    // of its own, and the depth limit is what stops it.
    RValue_ArrayPush(&nodes, &self);
    self.pObj->AddRValue("nodes", &nodes, 7);
    RValue_Free(&nodes);
    before = g_FlexPanelNodeCount;
    EXPECT_EQ(ErrorOf("flexpanel_create_node", {self}), "flexpanel data nested deeper than 128 levels");
    EXPECT_EQ(g_FlexPanelNodeCount, before + 129);
    // Ids start at "before", so before + 128 is the 129th node, the one whose description was
    // refused.
    EXPECT_NE(NodeOf(before + 128), nullptr);
}

TEST_F(FlexPanelDescription, TheWrittenDescriptionHoldsOnlyWhatDiffersFromTheDefaults) {
    RValue empty = DescriptionOf(Create());
    ASSERT_EQ(RValue_Kind(&empty), VALUE_OBJECT);
    // A fresh node differs from the defaults in nothing, so any member found in the cases below
    // comes from the description given there.
    EXPECT_EQ(MemberCount(empty.pObj), 0);

    // Alternative keys come back under one name: marginInline as marginLeft, rowGap as gapRow,
    // position as positionType, borderWidth as border. Percentages are written as text and points
    // as numbers. Stretch is left out for alignItems, where it is the default, but written for
    // alignContent, where it is not.
    const struct {
        const char* json;
        const char* member;
        std::string text;
    } cases[] = {
        {R"({"width":"25%"})", "width", "'25%'"},
        // The runtime's text of a real number that is not whole.
        {R"({"width":"12.5%"})", "width", "'12.50%'"},
        {R"({"width":"auto"})", "width", "<missing>"},
        {R"({"width":30})", "width", "30"},
        {R"({"marginInline":4})", "marginLeft", "4"},
        {R"({"rowGap":4})", "gapRow", "4"},
        {R"({"position":"absolute"})", "positionType", "'absolute'"},
        {R"({"alignContent":"initial"})", "alignContent", "'stretch'"},
        {R"({"alignItems":"stretch"})", "alignItems", "<missing>"},
        {R"({"borderWidth":3})", "border", "3"},
        {R"({"name":"panel"})", "name", "'panel'"},
        {R"({"flex":1})", "flex", "1"},
        {R"({"nodes":[{}]})", "nodes", "<array>"},
    };
    for (const auto& c : cases) {
        RValue description = DescriptionOf(CreateFrom(c.json));
        EXPECT_EQ(MemberText(description.pObj, c.member), c.text) << c.json;
    }
    // A value with no word is written as its number.
    const int32_t baseline = Create();
    YGNodeStyleSetAlignItems(NodeOf(baseline), YGAlignBaseline);
    RValue written = DescriptionOf(baseline);
    // MemberText shows an int32 as "int 5", so the bare "5" also proves that the number is stored
    // as a real.
    EXPECT_EQ(MemberText(written.pObj, "alignItems"), "5");
    EXPECT_EQ(MemberCount(written.pObj), 1);
    // The data struct itself is written, not a copy.
    const int32_t holder = Create();
    QxObjectBase* data = NewStruct();
    // NewStruct returns a struct that nothing refers to yet, so it is given to the node straight
    // away.
    FlexPanel_SetNodeData(NodeOf(holder), data);
    RValue withData = DescriptionOf(holder);
    // The pointers are compared, as an equal copy would look the same through its members.
    EXPECT_EQ(withData.pObj->FindVariable("data")->pObj, data);
    // By id: unset for an id that names no node.
    RValue byId;
    RValue_SetUndefined(&byId);
    // The registry began empty and this test makes far fewer than 100 nodes, so the id is free.
    // The value was undefined before the call, so the unset kind checked next was written by it.
    FlexPanel_NodeToStructById(holder + 100, &byId);
    EXPECT_EQ(RValue_Kind(&byId), VALUE_UNSET);
    FlexPanel_NodeToStructById(holder, &byId);
    EXPECT_EQ(MemberText(byId.pObj, "data"), "<struct>");
}

TEST_F(FlexPanelDescription, ARoundTripKeepsTheStyle) {
    // Mixes points, percentages, words, single edges beside all-edge values, and children two
    // levels deep, so that each form passes through both directions.
    const char* json =
        R"({"name":"n","alignContent":"space-around","alignItems":"flex-end","alignSelf":"center",
        "aspectRatio":1.5,"display":"none","flex":2,"flexGrow":1,"flexShrink":3,"flexBasis":"20%",
        "flexDirection":"row","flexWrap":"wrap-reverse","gapColumn":1,"gapRow":2,"gap":3,
        "justifyContent":"space-between","direction":"rtl","marginLeft":1,"marginTop":"5%","marginEnd":2,
        "paddingHorizontal":4,"padding":"10%","borderTop":2,"border":1,"left":3,"bottom":"7%","positionType":"absolute",
        "minWidth":5,"maxWidth":"90%","minHeight":1,"maxHeight":500,"width":"12.5%","height":40,
        "nodes":[{"width":1},{"height":"2%","nodes":[{"flexGrow":4}]}]})";
    const int32_t first = CreateFrom(json);
    RValue written = DescriptionOf(first);
    // The written struct is itself used as a description, which shows that the writer's names and
    // value forms are understood by the reader.
    const int32_t second = Create(written);
    RValue rewritten = DescriptionOf(second);
    // The two written descriptions are compared with each other and not with the source text,
    // whose spelling may differ: "12.5%" is written back as "12.50%".
    json_object* a = Json_FromStruct(written.pObj);
    json_object* b = Json_FromStruct(rewritten.pObj);
    // json-c compares objects by key, so the order of the members does not matter.
    EXPECT_TRUE(json_object_equal(a, b)) << json_object_to_json_string(a) << "\n"
                                         << json_object_to_json_string(b);
    // Each json-c object is released once, and only after the failure message above, whose text
    // belongs to these objects.
    json_object_put(a);
    json_object_put(b);
    // Two equal descriptions could both have lost the same style, so two percentages are also
    // checked directly. The padding stays "10%" although paddingHorizontal was given as well.
    EXPECT_EQ(MemberText(written.pObj, "padding"), "'10%'");
    EXPECT_EQ(MemberText(written.pObj, "marginTop"), "'5%'");
}

} // namespace flexpanel_description_test
