// Flex panel nodes from scripts: the registry's ids and growth, deleting, inserting and removing
// children, lookups by name and hash, user data, layout results, and the end of a game's pass.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "Files/Value/Error.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Value/RunnerState.h"
#include "Files/Function/Function_Misc_Variable.h"
#include "FlexPanelFixture.h"
#include "Files/Value/GC.h"
#include "support/AliveWatch.h"
#include "support/CollectorGame.h"
#include "support/ErrorDialogFake.h"
#include "support/ScriptErrors.h"
#include "uilayer/FlexPanel_Description.h"
#include "uilayer/UILayerContainer.h"

namespace flexpanel_nodes_test {

using flexpanel_fixture::FlexPanelTest;
using flexpanel_fixture::MemberText;
using flexpanel_fixture::NewStruct;

// Builds small node trees through the script builtins and checks results, error texts and registry
// globals against each other. Nodes are held as integer ids: Create and CreateFrom return them,
// Handle or Real turns them into builtin arguments, and NodeOf maps an id back to its node, or to
// null once it is deleted. ErrorOf and Insert return the raised message, so an empty string means
// success. Expected ids are offsets from the first id a test receives, because the registry
// numbers nodes in creation order. The later collector tests use the same builtins, but watch
// whether a node's data struct survives a collection.
class FlexPanelNodes : public FlexPanelTest {};

TEST_F(FlexPanelNodes, IdsAreConsecutiveAndADeletedIdIsNeverHandedOutAgain) {
    // Later ids are written relative to n, so only their spacing matters here, not the starting
    // value.
    const int32_t n = Create();
    EXPECT_EQ(Create(), n + 1);
    EXPECT_EQ(Create(), n + 2);
    EXPECT_EQ(ErrorOf("flexpanel_delete_node", {Handle(n + 1)}), "");
    EXPECT_EQ(Create(), n + 3);
    // The "max" in the message is one past the last id handed out, not the number of live nodes:
    // ids n to n+3 have been used, so it reads n+4 even though n+1 is gone.
    EXPECT_EQ(ErrorOf("flexpanel_node_get_num_children", {Handle(n + 1)}),
              "flexpanel_node_get_num_children argument 1 invalid reference to (flexpanel) - requested " +
                  std::to_string(n + 1) + " max is " + std::to_string(n + 4));
    // A plain number names a node by its id.
    EXPECT_EQ(CallReal("flexpanel_node_get_num_children", {Real(n + 2)}), 0);
}

// Capacity starts at 10 and then grows by half, rounded down: 10+5=15, 15+7=22, 22+11=33. Each
// boundary is tested at the last count that fits and at the first that forces growth.
TEST_F(FlexPanelNodes, TheRegistryGrowsToTenThenByHalves) {
    const struct {
        int32_t nodes;
        int32_t capacity;
    } steps[] = {{1, 10}, {10, 10}, {11, 15}, {15, 15}, {16, 22}, {22, 22}, {23, 33}};
    // The counts must ascend, since the inner loop only adds nodes to those left by the previous
    // step.
    for (const auto& step : steps) {
        while (g_FlexPanelNodeCount < step.nodes) Create();
        EXPECT_EQ(g_FlexPanelNodeCapacity, step.capacity) << step.nodes << " nodes";
    }
    // The pure size function is called directly for limits no test could reach by creating nodes.
    // INT32_MAX / 3 * 2 is 1431655764, and adding its half, 715827882, gives exactly INT32_MAX -
    // 1. From there another half would overflow, so the result is clamped to INT32_MAX, and a
    // registry already at that size gets -1 because it can't grow.
    const struct {
        int32_t capacity;
        int32_t next;
    } growth[] = {
        {0, 10},        {10, 15}, {33, 49}, {INT32_MAX / 3 * 2, INT32_MAX - 1}, {INT32_MAX - 1, INT32_MAX},
        {INT32_MAX, -1}};
    for (const auto& g : growth) EXPECT_EQ(FlexPanel_GrownCapacity(g.capacity), g.next) << g.capacity;
}

TEST_F(FlexPanelNodes, DeletingTwiceRaisesAndRecursionDecidesWhatGoes) {
    // The ids form a chain root > child > grandchild, so deleting the middle node shows what
    // happens both above and below it.
    const int32_t root = Create(), child = Create(), grandchild = Create();
    ASSERT_EQ(Insert(root, child, 0), "");
    ASSERT_EQ(Insert(child, grandchild, 0), "");

    EXPECT_EQ(ErrorOf("flexpanel_delete_node", {Handle(child)}), "");
    // A used-up id and ids outside the registry (-1 and 1000) raise the same message, so a script
    // can't tell them apart by the text.
    EXPECT_EQ(ErrorOf("flexpanel_delete_node", {Handle(child)}), "Flexpanel node has already been deleted");
    EXPECT_EQ(ErrorOf("flexpanel_delete_node", {Real(-1)}), "Flexpanel node has already been deleted");
    EXPECT_EQ(ErrorOf("flexpanel_delete_node", {Real(1000)}), "Flexpanel node has already been deleted");
    // Without recursion the grandchild stays registered, now a root; its old parent lost it.
    ASSERT_NE(NodeOf(grandchild), nullptr);
    EXPECT_EQ(Result("flexpanel_node_get_parent", {Handle(grandchild)}), "undefined");
    EXPECT_EQ(CallReal("flexpanel_node_get_num_children", {Handle(root)}), 0);

    // This insert succeeds only because the earlier delete cleared the grandchild's parent; a node
    // that still had one would be refused.
    ASSERT_EQ(Insert(root, grandchild, 0), "");
    const int32_t leaf = Create();
    ASSERT_EQ(Insert(grandchild, leaf, 0), "");
    // The second argument turns recursion on: the whole chain root > grandchild > leaf is
    // unregistered, not just the node named.
    EXPECT_EQ(ErrorOf("flexpanel_delete_node", {Handle(root), Bool(true)}), "");
    for (const int32_t id : {root, grandchild, leaf}) EXPECT_EQ(NodeOf(id), nullptr) << id;
}

// The element of a UI layer's root node, as UI layers make them.
class LayerRoot : public mv::uilayer::UILayerContainer {
public:
    // The delete builtin refuses a node whose element answers true here.
    bool is_root() const override { return true; }
};

TEST_F(FlexPanelNodes, AUILayersRootNodeIsNotDeleted) {
    // The node is made through the native call because it needs its own element; its id is then
    // read back so the script builtin can address it.
    YGNodeRef root = FlexPanel_CreateNode(new LayerRoot());
    ASSERT_NE(root, nullptr);
    const int32_t id = FlexPanel_GetNodeId(root);
    EXPECT_EQ(ErrorOf("flexpanel_delete_node", {Handle(id)}),
              "The root node of a UI layer cannot be deleted");
    // The refusal must leave the registration untouched, so the id still maps to the very same
    // node.
    EXPECT_EQ(NodeOf(id), root);
}

// A valid insert needs a child without a parent, an index from 0 to the current child count, and a
// child that is neither the target nor one of its ancestors.
TEST_F(FlexPanelNodes, InsertRefusesWhatWouldBreakTheTree) {
    const int32_t parent = Create(), a = Create(), b = Create(), owned = Create(), loose = Create();
    ASSERT_EQ(Insert(parent, a, 0), "");
    // Inserting at index 0 pushes the existing child back, which the index lookups at the end of
    // the test rely on.
    ASSERT_EQ(Insert(parent, b, 0), ""); // b, a
    ASSERT_EQ(Insert(a, owned, 0), "");
    // The cycle cases use children that have no parent, so the "already added" check can't be what
    // stops them: parent is the top of parent > a > owned, and loose is still detached.
    const struct {
        int32_t parent, child, index;
        std::string message;
    } refused[] = {
        {parent, owned, 0, "cannot insert child that is already added to another flexpanel node"},
        {parent, loose, 3, "cannot insert child at index 3, only 2 children in this node"},
        {parent, loose, -1, "cannot insert child at index -1, only 2 children in this node"},
        {owned, parent, 0, "cannot insert a flexpanel node into itself or its own descendant"},
        {loose, loose, 0, "cannot insert a flexpanel node into itself or its own descendant"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(Insert(c.parent, c.child, c.index), c.message) << c.index;
        // Each refusal must happen before the tree changes, so the count stays at 2 and the next
        // case starts from the same state.
        EXPECT_EQ(CallReal("flexpanel_node_get_num_children", {Handle(parent)}), 2);
    }
    // The loose node is still insertable after five refusals; the children are now b, a, loose at
    // indexes 0, 1 and 2.
    EXPECT_EQ(Insert(parent, loose, 2), ""); // index = count appends
    EXPECT_EQ(Result("flexpanel_node_get_child", {Handle(parent), Real(0)}),
              "ref(flexpanel," + std::to_string(b) + ")");
    EXPECT_EQ(Result("flexpanel_node_get_child", {Handle(parent), Real(2)}),
              "ref(flexpanel," + std::to_string(loose) + ")");
    // Reading past either end gives undefined instead of an error, unlike inserting at such an
    // index.
    EXPECT_EQ(Result("flexpanel_node_get_child", {Handle(parent), Real(3)}), "undefined");
    EXPECT_EQ(Result("flexpanel_node_get_child", {Handle(parent), Real(-1)}), "undefined");
}

TEST_F(FlexPanelNodes, InsertRefusesATreeDeeperThanTheScriptCap) {
    // A chain of kFlexPanelMaxTreeDepth levels may be built; one more level is refused.
    const int32_t root = Create();
    int32_t deepest = root;
    // The root is level 1, so the loop starts at 2 and makes 1023 inserts for the 1024 levels the
    // message names.
    for (int32_t level = 2; level <= kFlexPanelMaxTreeDepth; ++level) {
        const int32_t next = Create();
        ASSERT_EQ(Insert(deepest, next, 0), "") << level;
        deepest = next;
    }
    const int32_t extra = Create();
    EXPECT_EQ(Insert(deepest, extra, 0),
              "cannot insert child: flexpanel tree would be deeper than 1024 levels");
    // The refused node keeps no half-made link to the chain.
    EXPECT_EQ(Result("flexpanel_node_get_parent", {Handle(extra)}), "undefined");
    // Recursive deletion has to cope with the deepest tree that scripts may build.
    EXPECT_EQ(ErrorOf("flexpanel_delete_node", {Handle(root), Bool(true)}), "");
}

TEST_F(FlexPanelNodes, RemoveDetachesOnlyDirectChildren) {
    const int32_t parent = Create(), child = Create(), other = Create();
    // The other node stays detached for now, so removing it from this parent must raise.
    ASSERT_EQ(Insert(parent, child, 0), "");
    EXPECT_EQ(ErrorOf("flexpanel_node_remove_child", {Handle(parent), Handle(other)}),
              "flexpanel_node_remove_child() called with child which is not a direct child of root");
    EXPECT_EQ(ErrorOf("flexpanel_node_remove_child", {Handle(parent), Handle(child)}), "");
    EXPECT_EQ(CallReal("flexpanel_node_get_num_children", {Handle(parent)}), 0);
    // Reinserting proves that removal cleared the child's parent link as well as the parent's list
    // entry.
    ASSERT_EQ(Insert(parent, child, 0), "");
    ASSERT_EQ(Insert(parent, other, 1), "");
    EXPECT_EQ(ErrorOf("flexpanel_node_remove_all_children", {Handle(parent)}), "");
    EXPECT_EQ(CallReal("flexpanel_node_get_num_children", {Handle(parent)}), 0);
    // Removing all children only detaches them: both nodes stay registered and usable by id.
    EXPECT_NE(NodeOf(child), nullptr);
    EXPECT_NE(NodeOf(other), nullptr);
}

TEST_F(FlexPanelNodes, LookupsByNameAndHashSearchDepthFirstFromTheNodeItself) {
    // Nodes of a description are numbered depth first: root, then a at +1, a's unnamed child at +2
    // and b at +3. The lookups below follow the same order.
    const int32_t root = CreateFrom(R"({"name":"root","nodes":[{"name":"a","nodes":[{}]},{"name":"b"}]})");
    const std::string self = "ref(flexpanel," + std::to_string(root) + ")";
    // The search begins with the node it is given, so a root can find itself by its own name.
    EXPECT_EQ(Result("flexpanel_node_get_child", {Handle(root), Str("root")}), self);
    EXPECT_EQ(Result("flexpanel_node_get_child", {Handle(root), Str("b")}),
              "ref(flexpanel," + std::to_string(root + 3) + ")");
    EXPECT_EQ(Result("flexpanel_node_get_child", {Handle(root), Str("zz")}), "undefined");
    // The unnamed grandchild is the first node with hash 0; a name's hash is variable_get_hash's.
    EXPECT_EQ(Result("flexpanel_node_get_child_hash", {Handle(root), Real(0)}),
              "ref(flexpanel," + std::to_string(root + 2) + ")");
    const double hashOfA = TakeReal(CallBuiltin(F_VariableGetHash, {Str("a")}));
    EXPECT_EQ(Result("flexpanel_node_get_child_hash", {Handle(root), Real(hashOfA)}),
              "ref(flexpanel," + std::to_string(root + 1) + ")");
    // The hash lookup also takes the name itself and finds the same node as its numeric hash does.
    EXPECT_EQ(Result("flexpanel_node_get_child_hash", {Handle(root), Str("a")}),
              "ref(flexpanel," + std::to_string(root + 1) + ")");
    const int32_t unnamed = Create();
    EXPECT_EQ(Result("flexpanel_node_get_child_hash", {Handle(unnamed), Real(0)}),
              "ref(flexpanel," + std::to_string(unnamed) + ")");

    EXPECT_EQ(Result("flexpanel_node_get_name", {Handle(unnamed)}), "undefined");
    // A name given as a number is accepted and kept as text, so 12 reads back as the string '12'.
    EXPECT_EQ(ErrorOf("flexpanel_node_set_name", {Handle(unnamed), Real(12)}), "");
    EXPECT_EQ(Result("flexpanel_node_get_name", {Handle(unnamed)}), "'12'");
}

TEST_F(FlexPanelNodes, DataIsMadeOnceAndOnlyAStructReplacesIt) {
    const int32_t node = Create();
    // The first read creates the struct and later reads return that same object, so scripts can
    // store members in it without setting it first.
    RValue first = Call("flexpanel_node_get_data", {Handle(node)});
    RValue second = Call("flexpanel_node_get_data", {Handle(node)});
    ASSERT_EQ(RValue_Kind(&first), VALUE_OBJECT);
    EXPECT_EQ(first.pObj, second.pObj);
    // A value that isn't a struct is ignored without an error, and the existing struct stays in
    // place.
    EXPECT_EQ(ErrorOf("flexpanel_node_set_data", {Handle(node), Real(5)}), "");
    RValue third = Call("flexpanel_node_get_data", {Handle(node)});
    EXPECT_EQ(third.pObj, first.pObj);
    QxObjectBase* other = NewStruct();
    EXPECT_EQ(ErrorOf("flexpanel_node_set_data", {Handle(node), ObjectOf(other)}), "");
    RValue fourth = Call("flexpanel_node_get_data", {Handle(node)});
    EXPECT_EQ(fourth.pObj, other);
}

TEST_F(FlexPanelNodes, PositionsAreRelativeToTheParentUnlessAskedOtherwise) {
    const int32_t root = CreateFrom(
        R"({"width":100,"height":100,"nodes":[{"left":20,"width":50,"height":50,"nodes":[{"left":10,"width":10,"height":10}]}]})");
    // This is the innermost node, two levels below the root, so its relative and absolute
    // positions differ.
    const int32_t child = root + 2;
    // Before any layout the results are NaN, without an error.
    RValue before = Call("flexpanel_node_layout_get_position", {Handle(child)});
    EXPECT_EQ(MemberText(before.pObj, "left"), "nan");
    EXPECT_EQ(MemberText(before.pObj, "width"), "nan");

    EXPECT_EQ(ErrorOf("flexpanel_calculate_layout", {Handle(root), Undefined(), Undefined(), Real(0)}), "");
    // The optional argument chooses the origin. Left out, undefined or true, it gives the offset
    // from the parent, 10; false adds the parent's own offset, 20+10=30.
    const struct {
        std::vector<RValue> extra;
        const char* left;
        const char* top;
    } cases[] = {
        {{}, "10", "0"}, {{Bool(false)}, "30", "0"}, {{Bool(true)}, "10", "0"}, {{Undefined()}, "10", "0"}};
    for (const auto& c : cases) {
        std::vector<RValue> args = {Handle(child)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RValue position = Call("flexpanel_node_layout_get_position", args);
        EXPECT_EQ(MemberText(position.pObj, "left"), c.left) << c.extra.size();
        EXPECT_EQ(MemberText(position.pObj, "top"), c.top);
    }
    RValue position = Call("flexpanel_node_layout_get_position", {Handle(child)});
    // The right and bottom values are distances to the parent's far edges, not coordinates:
    // 50-10-10=30 and 50-0-10=40. Direction was passed as 0 (inherit) and resolves to 1, left to
    // right.
    const struct {
        const char* name;
        const char* text;
    } members[] = {{"width", "10"},        {"height", "10"},         {"right", "30"},
                   {"bottom", "40"},       {"hadOverflow", "false"}, {"direction", "1"},
                   {"paddingLeft", "0"},   {"paddingRight", "0"},    {"paddingTop", "0"},
                   {"paddingBottom", "0"}, {"marginLeft", "0"},      {"marginRight", "0"},
                   {"marginTop", "0"},     {"marginBottom", "0"},    {"borderLeft", "<missing>"}};
    for (const auto& m : members) EXPECT_EQ(MemberText(position.pObj, m.name), m.text) << m.name;
    // The fourteen members found above plus left and top make 16, so an added or dropped member
    // fails here.
    EXPECT_EQ(flexpanel_fixture::MemberCount(position.pObj), 16);
}

TEST_F(FlexPanelNodes, UndefinedBoundsLayATreeOutUnconstrained) {
    const int32_t root =
        CreateFrom(R"({"flexDirection":"row","nodes":[{"width":40,"height":30},{"width":25,"height":5}]})");
    // With no bounds the root shrinks to its content: a row sums the widths, 40+25=65, and takes
    // the tallest height, 30.
    EXPECT_EQ(ErrorOf("flexpanel_calculate_layout", {Handle(root), Undefined(), Undefined(), Real(2)}), "");
    RValue position = Call("flexpanel_node_layout_get_position", {Handle(root)});
    EXPECT_EQ(MemberText(position.pObj, "width"), "65");
    EXPECT_EQ(MemberText(position.pObj, "height"), "30");
    EXPECT_EQ(MemberText(position.pObj, "direction"), "2");
    // The first child starts at the right edge, so its left is 65-40=25.
    RValue first = Call("flexpanel_node_layout_get_position", {Handle(root + 1)});
    EXPECT_EQ(MemberText(first.pObj, "left"), "25"); // right to left
}

// A report the user lets pass: the raiser returns and the builtin goes on. The reference accessor's
// message comes first, then the flexpanel one, which counts arguments from 0; nothing is inserted.
TEST_F(FlexPanelNodes, AnIgnoredBadReferenceIsReportedWithItsZeroBasedPosition) {
    const int32_t node = Create();
    LoadedGame(false);
    g_bHeadless = false;
    TestErrorDialog_SetAnswer(0);
    TestErrorDialog_Clear();
    // The whole set of callbacks is copied so that replacing one can be undone.
    const ErrorCalls saved = g_ErrorCalls;
    // Every report here would end the game; going on after it is what an Ignore does.
    g_ErrorCalls.quitAudio = [] {
        // Both the abort flag and the pending room change are cleared, otherwise the builtin would
        // not carry on as it does after an ignored report.
        g_ErrorAborting = false;
        PendingRoom = ROOM_PENDING_NONE;
    };
    // The child id is beyond those created, so resolving it fails while the parent is valid.
    RValue result = Call("flexpanel_node_insert_child", {Handle(node), Real(node + 7), Real(0)});
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // would otherwise leak the replacement into later tests.
    g_ErrorCalls = saved;
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    const auto& calls = TestErrorDialog_Calls();
    // Both reports concern the same child argument, called 2 when counted from one and 1 when
    // counted from zero. The size is asserted because both entries are indexed next.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].text.find("flexpanel_node_insert_child argument 2 invalid reference to (flexpanel)"),
              std::string::npos)
        << calls[0].text;
    EXPECT_NE(calls[1].text.find("invalid flexpanel node at argument 1"), std::string::npos) << calls[1].text;
    EXPECT_EQ(CallReal("flexpanel_node_get_num_children", {Handle(node)}), 0);
}

TEST_F(FlexPanelNodes, TheEndOfAPassEmptiesTheRegistryAndIdsStartAgain) {
    Create();
    // The earlier node already took an id, so this root's id is at least 1; that makes the restart
    // at 0 below meaningful.
    ASSERT_GE(CreateFrom(R"({"nodes":[{}, {}]})"), 1);
    FlexPanel_FreeAll();
    // Count, capacity and array pointer are reset together, which lets the next node start the
    // registry from nothing.
    EXPECT_EQ(g_FlexPanelNodeCount, 0);
    EXPECT_EQ(g_FlexPanelNodeCapacity, 0);
    EXPECT_EQ(g_FlexPanelNodes, nullptr);
    // The keys are interned again with the next node.
    EXPECT_EQ(CreateFrom(R"({"width":7})"), 0);
    EXPECT_EQ(YGNodeStyleGetWidth(NodeOf(0)).value, 7.0f);
}

} // namespace flexpanel_nodes_test

namespace flexpanel_nodes_test {

// A loaded game's collector: a node's data lives exactly as long as some registered node holds it.
class FlexPanelData : public FlexPanelTest {
protected:
    void SetUp() override {
        FlexPanelTest::SetUp();
        // Leftovers of earlier tests are dropped before the collector's game is loaded, so they
        // can't affect what the collections here find.
        CollectorGame_ForgetLeftovers();
        GC_SetEnabled(true);
        CollectorGame_Load(16, false);
    }
    void TearDown() override {
        // The nodes go first, while the collector that manages their data structs is still
        // running; the base fixture is torn down last, in reverse order of set-up.
        FlexPanel_FreeAll();
        CollectorGame_Shutdown();
        FlexPanelTest::TearDown();
    }
    // Creates the data if the node has none yet, and hands back a bare pointer so that the test
    // itself keeps no script value referring to the struct.
    static QxObjectBase* DataOf(int32_t node) {
        RValue data = Call("flexpanel_node_get_data", {Handle(node)});
        return data.pObj;
    }
};

TEST_F(FlexPanelData, DataStaysAliveWhileANodeHoldsIt) {
    const int32_t a = Create(), b = Create();
    QxObjectBase* made = DataOf(a);
    AliveWatch madeWatch(made);
    // Node a is the struct's only holder here, so surviving this collection shows that a
    // registered node counts as a root.
    GC_CollectAll();
    ASSERT_TRUE(madeWatch.Alive());

    // No collection runs between making this struct and attaching it, since nothing holds it until
    // the first set_data call.
    QxObjectBase* shared = NewStruct();
    AliveWatch sharedWatch(shared);
    ASSERT_EQ(ErrorOf("flexpanel_node_set_data", {Handle(a), ObjectOf(shared)}), "");
    ASSERT_EQ(ErrorOf("flexpanel_node_set_data", {Handle(b), ObjectOf(shared)}), "");
    GC_CollectAll();
    EXPECT_FALSE(madeWatch.Alive()); // replaced: no longer a root
    EXPECT_TRUE(sharedWatch.Alive());

    // Deleting one of two holders must not release the shared struct; only after b is deleted as
    // well may a collection free it.
    ASSERT_EQ(ErrorOf("flexpanel_delete_node", {Handle(a)}), "");
    GC_CollectAll();
    EXPECT_TRUE(sharedWatch.Alive()); // b still holds it
    ASSERT_EQ(ErrorOf("flexpanel_delete_node", {Handle(b)}), "");
    GC_CollectAll();
    EXPECT_FALSE(sharedWatch.Alive());
}

} // namespace flexpanel_nodes_test
