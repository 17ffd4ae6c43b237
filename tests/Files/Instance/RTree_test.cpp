// The R-tree against a brute-force list of the same entries, and the node pool's reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Files/Instance/RTree.h"

namespace rtree_test {

using Tree = RTree<int32_t, float, float, 6, 2>;

// One row of the brute-force list. The rect has to stay the one passed to Insert, because Remove
// looks an entry up by its box as well as its id.
struct Entry {
    int32_t id;
    Tree::Rect rect;
};

Tree::Rect Box(float x0, float y0, float x1, float y1) {
    return Tree::Rect{{x0, y0}, {x1, y1}};
}

// Returning true lets the search go on. The cast is unchecked, so the pointer handed to Search or
// SearchLine with this callback has to be a std::vector<int32_t>.
bool Collect(int32_t id, void* out) {
    static_cast<std::vector<int32_t>*>(out)->push_back(id);
    return true;
}

// Runs a box search from the root and returns the ids sorted. The order of the hits follows the
// shape of the tree, so sorting is what makes the result comparable with a list built in another
// order.
std::vector<int32_t> Found(const Tree& tree, const Tree::Rect& rect) {
    std::vector<int32_t> ids;
    int32_t count = 0;
    tree.Search(tree.Root(), rect, count, &Collect, &ids);
    // Search reports its hits twice, through the count and through the callback, and both have to
    // agree.
    EXPECT_EQ(count, int32_t(ids.size()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<int32_t> FoundOnLine(const Tree& tree, const Tree::Line& line) {
    std::vector<int32_t> ids;
    int32_t count = 0;
    tree.SearchLine(tree.Root(), line, count, &Collect, &ids);
    EXPECT_EQ(count, int32_t(ids.size()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(RTreeTest, RandomInsertsRemovesAndSearchesAgreeWithABruteForceList) {
    // The fixed seed repeats the same sequence of operations on each run, so the step number in a
    // failure message can be reached again.
    std::mt19937 random(20261214);
    std::uniform_real_distribution<float> coordinate(0.0f, 1000.0f), extent(0.0f, 60.0f);
    // Of the ten values, 0 to 3 insert, 4 and 5 remove, 6 and 7 search a box, 8 and 9 search a
    // line. Inserts outnumber removes two to one, so the tree keeps growing, to roughly 2000
    // entries after 10000 steps.
    std::uniform_int_distribution<int32_t> operation(0, 9);
    Tree tree(1024);
    std::vector<Entry> live;
    int32_t nextId = 0;
    for (int32_t step = 0; step < 10000; ++step) {
        const int32_t op = operation(random);
        // An empty list forces an insert whatever was drawn, which also keeps live.size() - 1 in
        // the remove branch from wrapping around.
        if (op < 4 || live.empty()) {
            const float x = coordinate(random), y = coordinate(random);
            const Entry e{nextId++, Box(x, y, x + extent(random), y + extent(random))};
            tree.Insert(e.rect, e.id);
            live.push_back(e);
        } else if (op < 6) {
            const size_t at = std::uniform_int_distribution<size_t>(0, live.size() - 1)(random);
            // Remove answers false when it found and removed the entry, and true when it did not.
            EXPECT_FALSE(tree.Remove(live[at].rect, live[at].id)) << "step " << step;
            live.erase(live.begin() + std::ptrdiff_t(at));
        } else if (op < 8) {
            const float x = coordinate(random), y = coordinate(random);
            const Tree::Rect query = Box(x, y, x + extent(random) * 3, y + extent(random) * 3);
            std::vector<int32_t> expected;
            // The list applies the tree's own Overlap to each entry, so this checks which entries
            // the search reaches, not the predicate. The edge cases of Overlap have their own test
            // below.
            for (const Entry& e : live)
                if (Tree::Overlap(query, e.rect)) expected.push_back(e.id);
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(Found(tree, query), expected) << "step " << step;
        } else {
            const float x = coordinate(random), y = coordinate(random);
            // A line is a start point and an offset. The horizontal offset is 0 to 240 and the
            // vertical one (0 - 500) / 4 = -125 to (1000 - 500) / 4 = 125, so lines run to the
            // right, both up and down.
            const Tree::Line line{x, y, extent(random) * 4, (coordinate(random) - 500.0f) / 4};
            std::vector<int32_t> expected;
            for (const Entry& e : live)
                if (Tree::LineMeets(line, e.rect)) expected.push_back(e.id);
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(FoundOnLine(tree, line), expected) << "step " << step;
        }
    }
    // Everything that is left is still found, and nothing else.
    std::vector<int32_t> all;
    for (const Entry& e : live) all.push_back(e.id);
    std::sort(all.begin(), all.end());
    // No box reaches beyond 1060, so this query covers whatever is left.
    EXPECT_EQ(Found(tree, Box(-1e6f, -1e6f, 1e6f, 1e6f)), all);
}

TEST(RTreeTest, BoxesThatTouchAtAnEdgeOrACornerAreFound) {
    Tree tree(16);
    tree.Insert(Box(0, 0, 10, 10), 1);
    tree.Insert(Box(20, 20, 30, 30), 2);
    // Boxes are closed, so sharing a coordinate is enough to overlap. The first query also touches
    // x = 20, the left edge of entry 2, but ends at y = 5, above that entry's top at 20, and so
    // finds entry 1 alone.
    const struct {
        Tree::Rect query;
        std::vector<int32_t> found;
    } cases[] = {
        {Box(10, 0, 20, 5), {1}},        // the right edge
        {Box(10, 10, 20, 20), {1, 2}},   // a corner of each
        {Box(10.001f, 0, 19.999f, 30), {}}, // between them
        {Box(-5, -5, 0, 0), {1}},        // the top-left corner
    };
    for (const auto& c : cases) EXPECT_EQ(Found(tree, c.query), c.found);
}

TEST(RTreeTest, ARemoveUnderAStaleBoxMissesAndTheWholeExtentFindsTheEntry) {
    Tree tree(16);
    // Box i runs from 20i to 20i + 10, leaving gaps of 10. Entry 7 lies at 140 to 150 and its
    // neighbours end at 130 and begin at 160, so a query with its box can find nothing else.
    for (int32_t i = 0; i < 50; ++i) tree.Insert(Box(float(i * 20), 0, float(i * 20 + 10), 10), i);
    // Entry 7 moved to a box it was never entered under.
    EXPECT_TRUE(tree.Remove(Box(500, 500, 510, 510), 7));
    EXPECT_EQ(Found(tree, Box(140, 0, 150, 10)), std::vector<int32_t>{7});
    // The extent overlaps every entry's box, so the id alone decides what is removed.
    EXPECT_FALSE(tree.Remove(tree.Extent(), 7));
    EXPECT_TRUE(Found(tree, Box(140, 0, 150, 10)).empty());
    EXPECT_TRUE(tree.Remove(tree.Extent(), 7)) << "gone already";
    EXPECT_EQ(Found(tree, Box(0, 0, 1000, 10)).size(), 49u);
}

TEST(RTreeTest, ReleasedNodesAreReusedBeforeTheChunksGrow) {
    Tree tree(64);
    std::vector<Tree::Rect> boxes;
    // A sheet of 50 columns by 40 rows, with boxes of 10 at steps of 12, so no two of them touch.
    for (int32_t i = 0; i < 2000; ++i) {
        const float x = float(i % 50) * 12, y = float(i / 50) * 12;
        boxes.push_back(Box(x, y, x + 10, y + 10));
    }
    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t i = 0; i < 2000; ++i) tree.Insert(boxes[size_t(i)], i);
        // Read while the tree is full. Removing entries returns nodes for reuse, so this is the
        // number of chunks the refill below has to manage with.
        const int32_t chunks = tree.ChunkCount();
        EXPECT_GT(tree.NodesInUse(), 64) << "the entries need more than one chunk";
        for (int32_t i = 0; i < 2000; ++i) ASSERT_FALSE(tree.Remove(boxes[size_t(i)], i));
        EXPECT_EQ(tree.NodesInUse(), 1) << "only the empty root is left";
        // The root outlives its last entry, so a caller may go on using Root() on an empty tree.
        EXPECT_EQ(tree.Root()->count, 0);
        if (round > 0) {
            for (int32_t i = 0; i < 2000; ++i) tree.Insert(boxes[size_t(i)], i);
            EXPECT_EQ(tree.ChunkCount(), chunks) << "the second filling takes released nodes";
            for (int32_t i = 0; i < 2000; ++i) ASSERT_FALSE(tree.Remove(boxes[size_t(i)], i));
        }
    }
}

TEST(RTreeTest, ASearchStopsWhenTheCallbackSaysSo) {
    Tree tree(16);
    // Thirty entries with the same box remain thirty separate entries, each found by its own id.
    for (int32_t i = 0; i < 30; ++i) tree.Insert(Box(0, 0, 1, 1), i);
    int32_t count = 0;
    int32_t calls = 0;
    // The callback counts first and compares afterwards: it returns true for calls 1 to 4 and
    // false on the fifth, which ends the search and makes Search return false.
    EXPECT_FALSE(tree.Search(
        tree.Root(), Box(0, 0, 1, 1), count,
        [](int32_t, void* n) { return ++*static_cast<int32_t*>(n) < 5; }, &calls));
    EXPECT_EQ(calls, 5);
    // Search adds to the count it is given, so it has to start from zero again.
    count = 0;
    EXPECT_TRUE(tree.Search(tree.Root(), Box(0, 0, 1, 1), count, nullptr, nullptr));
    EXPECT_EQ(count, 30) << "without a callback it counts";
}

TEST(RTreeTest, ALineMeetsTheBoxesItsPixelsCross) {
    // The box covers whole pixels, so its right edge at 10 reaches up to, but not including, 11: a
    // start at 10.5 meets it and one at 11 does not. The diagonal from (5, -12) ends at (15, -2),
    // still above the box.
    const struct {
        const char* what;
        Tree::Line line;
        bool meets;
    } cases[] = {
        {"through the middle", {0, 5, 20, 0}, true},
        {"ending in the last pixel column", {-10, 5, 20.5f, 0}, true},
        {"starting in the last pixel column", {10.5f, 5, 5, 0}, true},
        {"starting past it", {11, 5, 5, 0}, false},
        {"above", {0, -3, 20, 0}, false},
        {"diagonal into the box", {-5, -5, 8, 8}, true},
        {"diagonal past the corner", {5, -12, 10, 10}, false},
        {"vertical through it", {5, -5, 0, 20}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(Tree::LineMeets(c.line, Box(0, 0, 10, 10)), c.meets) << c.what;
}

} // namespace rtree_test
