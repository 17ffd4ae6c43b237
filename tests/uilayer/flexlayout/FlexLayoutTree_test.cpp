// Node trees of the flexbox engine: inserting, removing, freeing, the depth cap and dirty marks.
#include "uilayer/flexlayout/FlexLayout.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "support/FlexLayoutTrees.h"

namespace flexlayouttree_test {

using namespace flextrees;

YGSize MeasureTen(YGNodeConstRef, float, YGMeasureMode, float, YGMeasureMode) {
    return YGSize{10.0f, 10.0f};
}

// A root with children a and b, a with child a1, and a loose node with an owner of its own.
struct Family {
    Tree tree{Node({}, {Node({}, {Node({})}), Node({})})};
    YGNodeRef root = tree.nodes()[0];
    YGNodeRef a = tree.nodes()[1];
    YGNodeRef a1 = tree.nodes()[2];
    YGNodeRef b = tree.nodes()[3];
    Tree other{Node({}, {Node({})})};
    YGNodeRef owned = other.nodes()[1];
};

std::vector<YGNodeRef> ChildrenOf(YGNodeRef node) {
    std::vector<YGNodeRef> children;
    for (size_t i = 0; i < YGNodeGetChildCount(node); ++i) children.push_back(YGNodeGetChild(node, i));
    return children;
}

struct RefusedInsert {
    const char* name;
    YGNodeRef Family::*parent;
    YGNodeRef Family::*child;
    size_t index;
    bool measured; // the parent gets a measure function first
};

void PrintTo(const RefusedInsert& c, std::ostream* out) {
    *out << c.name;
}

class FlexLayoutRefusedInsert : public testing::TestWithParam<RefusedInsert> {};

TEST_P(FlexLayoutRefusedInsert, ChangesNothing) {
    const RefusedInsert& c = GetParam();
    Family f;
    YGNodeRef parent = f.*c.parent;
    YGNodeRef child = f.*c.child;
    YGNodeRef fresh = nullptr;
    if (c.measured) {
        fresh = YGNodeNew();
        ASSERT_TRUE(YGNodeSetMeasureFunc(fresh, MeasureTen));
        parent = fresh;
    }
    const std::vector<YGNodeRef> before = ChildrenOf(parent);
    const YGNodeRef ownerBefore = YGNodeGetOwner(child);
    EXPECT_FALSE(YGNodeInsertChild(parent, child, c.index));
    EXPECT_EQ(ChildrenOf(parent), before);
    EXPECT_EQ(YGNodeGetOwner(child), ownerBefore);
    YGNodeFree(fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Tree, FlexLayoutRefusedInsert,
    testing::Values(RefusedInsert{"ChildWithOwner", &Family::root, &Family::owned, 0, false},
                    RefusedInsert{"ChildOfAnotherInTheSameTree", &Family::b, &Family::a1, 0, false},
                    RefusedInsert{"IntoItself", &Family::a1, &Family::a1, 0, false},
                    RefusedInsert{"RootIntoItsDescendant", &Family::a1, &Family::root, 0, false},
                    RefusedInsert{"UnderAMeasuredNode", &Family::root, &Family::a1, 0, true},
                    RefusedInsert{"IndexPastTheCount", &Family::root, &Family::a1, 3, false}),
    [](const testing::TestParamInfo<RefusedInsert>& info) { return std::string(info.param.name); });

TEST(FlexLayoutTree, RefusesSelfAndDescendantEvenWhenDetached) {
    Family f;
    ASSERT_TRUE(YGNodeRemoveChild(f.root, f.a));
    // a is a root now; its own child is still refused as its parent.
    EXPECT_FALSE(YGNodeInsertChild(f.a1, f.a, 0));
    EXPECT_EQ(YGNodeGetOwner(f.a), nullptr);
    ASSERT_TRUE(YGNodeInsertChild(f.root, f.a, 0));
}

TEST(FlexLayoutTree, InsertsAtEveryIndexInPlace) {
    Tree tree(Node({}));
    std::vector<YGNodeRef> made;
    for (int i = 0; i < 4; ++i) made.push_back(YGNodeNew());
    ASSERT_TRUE(YGNodeInsertChild(tree.root(), made[0], 0)); // [0]
    ASSERT_TRUE(YGNodeInsertChild(tree.root(), made[1], 0)); // [1 0]
    ASSERT_TRUE(YGNodeInsertChild(tree.root(), made[2], 2)); // [1 0 2]
    ASSERT_TRUE(YGNodeInsertChild(tree.root(), made[3], 1)); // [1 3 0 2]
    EXPECT_EQ(ChildrenOf(tree.root()), (std::vector<YGNodeRef>{made[1], made[3], made[0], made[2]}));
    for (YGNodeRef node : made) EXPECT_EQ(YGNodeGetOwner(node), tree.root());
    EXPECT_EQ(YGNodeGetChild(tree.root(), 4), nullptr);
}

TEST(FlexLayoutTree, RemoveDetachesOnlyDirectChildren) {
    Family f;
    EXPECT_FALSE(YGNodeRemoveChild(f.root, f.a1)); // a grandchild
    EXPECT_EQ(YGNodeGetOwner(f.a1), f.a);
    EXPECT_TRUE(YGNodeRemoveChild(f.root, f.a));
    EXPECT_EQ(YGNodeGetOwner(f.a), nullptr);
    EXPECT_EQ(ChildrenOf(f.root), std::vector<YGNodeRef>{f.b});
    EXPECT_FALSE(YGNodeRemoveChild(f.root, f.a));
    ASSERT_TRUE(YGNodeInsertChild(f.root, f.a, 1)); // back, so that the tree frees it
    YGNodeRemoveAllChildren(f.root);
    EXPECT_EQ(YGNodeGetChildCount(f.root), 0u);
    EXPECT_EQ(YGNodeGetOwner(f.a), nullptr);
    EXPECT_EQ(YGNodeGetOwner(f.b), nullptr);
    YGNodeInsertChild(f.root, f.a, 0);
    YGNodeInsertChild(f.root, f.b, 1);
}

TEST(FlexLayoutTree, FreeingAMiddleNodeLeavesItsChildrenOwnerless) {
    YGNodeRef root = YGNodeNew();
    YGNodeRef middle = YGNodeNew();
    YGNodeRef left = YGNodeNew();
    YGNodeRef right = YGNodeNew();
    ASSERT_TRUE(YGNodeInsertChild(root, middle, 0));
    ASSERT_TRUE(YGNodeInsertChild(middle, left, 0));
    ASSERT_TRUE(YGNodeInsertChild(middle, right, 1));
    YGNodeFree(middle);
    EXPECT_EQ(YGNodeGetChildCount(root), 0u);
    for (YGNodeRef orphan : {left, right}) {
        EXPECT_EQ(YGNodeGetOwner(orphan), nullptr);
        // Usable on their own: a style change walks the (absent) owners, a layout reaches nothing freed.
        EXPECT_TRUE(YGNodeStyleSetWidth(orphan, 20));
        YGNodeCalculateLayout(orphan, NAN, NAN, YGDirectionLTR);
        EXPECT_EQ(YGNodeLayoutGetWidth(orphan), 20.0f);
    }
    YGNodeCalculateLayout(root, 100, 100, YGDirectionLTR);
    EXPECT_TRUE(YGNodeInsertChild(left, right, 0));
    YGNodeFree(right);
    YGNodeFree(left);
    YGNodeFree(root);
    YGNodeFree(nullptr);
}

TEST(FlexLayoutTree, MeasureFunctionIsRefusedForANodeWithChildren) {
    Family f;
    EXPECT_FALSE(YGNodeSetMeasureFunc(f.a, MeasureTen));
    EXPECT_FALSE(YGNodeHasMeasureFunc(f.a));
    EXPECT_TRUE(YGNodeSetMeasureFunc(f.a1, MeasureTen));
    EXPECT_TRUE(YGNodeHasMeasureFunc(f.a1));
    EXPECT_TRUE(YGNodeSetMeasureFunc(f.a, nullptr)); // clearing is always allowed
    EXPECT_TRUE(YGNodeSetMeasureFunc(f.a1, nullptr));
    EXPECT_FALSE(YGNodeHasMeasureFunc(f.a1));
}

TEST(FlexLayoutTree, ContextIsKeptPerNode) {
    Family f;
    int value = 7;
    EXPECT_EQ(YGNodeGetContext(f.a), nullptr);
    YGNodeSetContext(f.a, &value);
    EXPECT_EQ(YGNodeGetContext(f.a), &value);
    EXPECT_EQ(YGNodeGetContext(f.b), nullptr);
}

// A chain root -> ... of the given number of levels; returns the deepest node.
YGNodeRef Chain(YGNodeRef root, int levels) {
    YGNodeRef deepest = root;
    for (int level = 1; level < levels; ++level) {
        YGNodeRef next = YGNodeNew();
        if (!YGNodeInsertChild(deepest, next, 0)) {
            YGNodeFree(next);
            return nullptr;
        }
        deepest = next;
    }
    return deepest;
}

// Trees this deep lay out on the caller's stack; deeper ones on a thread of their own.
constexpr int kDeep = 1024;

TEST(FlexLayoutTree, ADeepTreeTakesMoreLevelsAndLaysOut) {
    YGNodeRef root = YGNodeNew();
    YGNodeRef deepest = Chain(root, kDeep);
    ASSERT_NE(deepest, nullptr);
    // Depth refuses nothing: a two-level subtree goes under the deepest node and comes out again.
    YGNodeRef extra = YGNodeNew();
    YGNodeRef pair = YGNodeNew();
    ASSERT_TRUE(YGNodeInsertChild(pair, extra, 0));
    EXPECT_TRUE(YGNodeInsertChild(deepest, pair, 0));
    EXPECT_TRUE(YGNodeRemoveChild(deepest, pair));
    EXPECT_TRUE(YGNodeRemoveChild(pair, extra));
    YGNodeRef parentOfDeepest = YGNodeGetOwner(deepest);
    EXPECT_TRUE(YGNodeInsertChild(parentOfDeepest, extra, 1));

    YGNodeStyleSetHeight(deepest, 5);
    YGNodeStyleSetPadding(root, YGEdgeAll, 1);
    YGNodeCalculateLayout(root, 100, NAN, YGDirectionLTR);
    EXPECT_EQ(YGNodeLayoutGetHeight(root), 7.0f);
    EXPECT_EQ(YGNodeLayoutGetWidth(deepest), 98.0f);
    EXPECT_EQ(YGNodeLayoutGetHeight(deepest), 5.0f);
    EXPECT_EQ(YGNodeLayoutGetTop(deepest), 0.0f);
    // A layout started half-way down lays out the rest of the chain and leaves the levels above it
    // to the next layout of the whole tree.
    YGNodeRef middle = deepest;
    for (int level = 0; level < kDeep / 2; ++level) middle = YGNodeGetOwner(middle);
    YGNodeStyleSetHeight(deepest, 9);
    YGNodeCalculateLayout(middle, 50, NAN, YGDirectionLTR);
    EXPECT_EQ(YGNodeLayoutGetWidth(deepest), 50.0f);
    EXPECT_EQ(YGNodeLayoutGetHeight(middle), 9.0f);
    EXPECT_FALSE(YGNodeIsDirty(middle));
    EXPECT_TRUE(YGNodeIsDirty(root));
    YGNodeCalculateLayout(root, 100, NAN, YGDirectionLTR);
    EXPECT_EQ(YGNodeLayoutGetHeight(root), 11.0f);
    EXPECT_EQ(YGNodeLayoutGetWidth(deepest), 98.0f);
    YGNodeFree(pair);
    FreeSubtree(root);
}

int g_measureCalls = 0;

YGSize MeasureCounted(YGNodeConstRef, float, YGMeasureMode, float, YGMeasureMode) {
    ++g_measureCalls;
    return YGSize{10.0f, 12.0f};
}

// Every level asks its child for a size several times (flex basis, cross size, final place); the
// measurements a pass remembers keep that from multiplying level by level. The deeper chain lays
// out on a thread of its own, with the same results.
TEST(FlexLayoutTree, DeepTreeMeasuresItsLeafOnlyAFewTimes) {
    for (const int depth : {kDeep, 5000}) {
        SCOPED_TRACE(depth);
        YGNodeRef root = YGNodeNew();
        YGNodeRef deepest = Chain(root, depth);
        ASSERT_NE(deepest, nullptr);
        int level = 0;
        for (YGNodeRef n = YGNodeGetOwner(deepest); n != nullptr; n = YGNodeGetOwner(n), ++level) {
            YGNodeStyleSetFlexDirection(n, level % 2 == 0 ? YGFlexDirectionRow : YGFlexDirectionColumn);
            YGNodeStyleSetAlignItems(n, level % 3 == 0 ? YGAlignCenter : YGAlignFlexEnd);
            YGNodeStyleSetPadding(n, YGEdgeLeft, 1.0f);
        }
        ASSERT_TRUE(YGNodeSetMeasureFunc(deepest, MeasureCounted));
        g_measureCalls = 0;
        YGNodeCalculateLayout(root, NAN, NAN, YGDirectionLTR);
        EXPECT_GT(g_measureCalls, 0);
        EXPECT_LE(g_measureCalls, 8);
        EXPECT_EQ(YGNodeLayoutGetWidth(deepest), 10.0f);
        EXPECT_EQ(YGNodeLayoutGetHeight(deepest), 12.0f);
        EXPECT_EQ(YGNodeLayoutGetWidth(root), 10.0f + static_cast<float>(depth - 1));
        EXPECT_EQ(YGNodeLayoutGetHeight(root), 12.0f);
        FreeSubtree(root);
    }
}

TEST(FlexLayoutTree, ChangesMarkTheNodeAndItsOwnersDirty) {
    Family f;
    EXPECT_TRUE(YGNodeIsDirty(f.a1)); // new
    YGNodeCalculateLayout(f.root, 100, 100, YGDirectionLTR);
    for (YGNodeRef node : f.tree.nodes()) EXPECT_FALSE(YGNodeIsDirty(node));
    YGNodeStyleSetWidth(f.a1, 30);
    EXPECT_TRUE(YGNodeIsDirty(f.a1));
    EXPECT_TRUE(YGNodeIsDirty(f.a));
    EXPECT_TRUE(YGNodeIsDirty(f.root));
    EXPECT_FALSE(YGNodeIsDirty(f.b));
    YGNodeCalculateLayout(f.root, 100, 100, YGDirectionLTR);
    YGNodeStyleSetWidth(f.a1, 30); // the same value changes nothing
    EXPECT_FALSE(YGNodeIsDirty(f.root));
    YGNodeMarkDirty(f.b);
    EXPECT_TRUE(YGNodeIsDirty(f.b));
    EXPECT_TRUE(YGNodeIsDirty(f.root));
    EXPECT_FALSE(YGNodeIsDirty(f.a));
}

TEST(FlexLayoutTree, NullNodesAreRefused) {
    YGNodeRef node = YGNodeNew();
    EXPECT_FALSE(YGNodeInsertChild(nullptr, node, 0));
    EXPECT_FALSE(YGNodeInsertChild(node, nullptr, 0));
    EXPECT_FALSE(YGNodeRemoveChild(nullptr, node));
    EXPECT_EQ(YGNodeGetChildCount(nullptr), 0u);
    EXPECT_EQ(YGNodeGetChild(nullptr, 0), nullptr);
    EXPECT_FALSE(YGNodeStyleSetWidth(nullptr, 3));
    EXPECT_TRUE(std::isnan(YGNodeLayoutGetWidth(nullptr)));
    YGNodeCalculateLayout(nullptr, 10, 10, YGDirectionLTR);
    YGNodeRemoveAllChildren(nullptr);
    YGNodeFree(node);
}

} // namespace flexlayouttree_test
