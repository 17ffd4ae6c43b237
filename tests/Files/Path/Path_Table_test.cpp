// The path table (copies, assignment, deletion, names), paths loaded from an assembled PATH chunk,
// and drawing a path through a capturing batch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Path/Path.h"
#include "Files/Runner/GameData.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/ScriptErrors.h"

namespace {

class PathTableTest : public ErrorStateFixture {
protected:
    // The path table is global and outlives the fixture object. Emptying it here lets the next
    // test count its indices from 0 again.
    void TearDown() override {
        Path_FreeAll();
        ErrorStateFixture::TearDown();
    }
    // Assembles the paths, writes patchValue at chunk offset patchAt (none when negative) and loads the
    // PATH chunk; the result of PATH_Load.
    bool Load(const std::string& paths, int64_t patchAt = -1, uint32_t patchValue = 0) {
        std::string error;
        EXPECT_TRUE(m_image.Load(paths, &error)) << error;
        const uint32_t base = m_image.Chunk("PATH");
        EXPECT_NE(base, 0u);
        // EXPECT_NE does not stop the function. With a base of 0 the unsigned base - 4 below would
        // wrap to 4294967292 and read far outside the image.
        if (base == 0) return false;
        uint32_t size = 0;
        // The chunk's size is stored in the four bytes just before its data, and base is the
        // offset of that data in the image. memcpy avoids any demand on alignment.
        memcpy(&size, m_image.game.data() + base - 4, 4);
        // The patch goes in after assembly and before PATH_Load, so the loader meets a well-formed
        // chunk with exactly one 32-bit value changed.
        if (patchAt >= 0) memcpy(m_image.game.data() + base + patchAt, &patchValue, 4);
        return PATH_Load(base, size);
    }
    TestGameImage m_image;
};

TEST_F(PathTableTest, AssigningMakesTheTargetACopyAndAnEmptySlotGetsANewPath) {
    // The three paths take the slots 0, 1 and 2 in this order, which the generated names checked
    // below depend on.
    const int32_t a = Path_Add(), b = Path_Add(), c = Path_Add();
    Path_Get(a)->AddPoint(0, 0, 100);
    Path_Get(a)->AddPoint(30, 40, 100);
    // Open, the path is just the segment from (0, 0) to (30, 40), a 3-4-5 triangle's long side of
    // 50; closed, the way back would count too.
    Path_Get(a)->SetClosed(false);
    EXPECT_TRUE(Path_Delete(c));
    EXPECT_FALSE(Path_Exists(c));
    EXPECT_EQ(Path_Count(), 3) << "the slot stays";

    // Assigning copies the path's contents but not its name: slot 1 keeps the name it was given
    // when it was added.
    EXPECT_TRUE(Path_Assign(b, a));
    EXPECT_EQ(Path_Get(b)->GetLength(), 50.0f);
    EXPECT_STREQ(Path_GetName(b), "__newpath1");
    EXPECT_TRUE(Path_Assign(c, a));
    ASSERT_TRUE(Path_Exists(c));
    EXPECT_EQ(Path_Get(c)->GetLength(), 50.0f);
    // Null means a slot inside the table that has no name. An index outside the table answers
    // "<undefined>" instead, so the two cases can be told apart.
    EXPECT_EQ(Path_GetName(c), nullptr) << "the emptied slot's name is gone";

    // Both indices must lie inside the table, and 3 is the first one past it. These calls fail
    // quietly, while assigning a path to itself also raises a script error.
    for (const auto& [target, source] : std::vector<std::pair<int32_t, int32_t>>{{3, a}, {-1, a}, {a, 7}, {a, -1}})
        EXPECT_FALSE(Path_Assign(target, source)) << target << " " << source;
    EXPECT_EQ(CaptureScriptError([&] { EXPECT_FALSE(Path_Assign(a, a)); }), "ERROR: Can not assign a path to itself!");
}

TEST_F(PathTableTest, DeletedSlotsAreNotReusedAndDuplicatesAreNamedLikeNewPaths) {
    for (int i = 0; i < 3; ++i) Path_Add();
    Path_Get(1)->AddPoint(1, 2, 50);
    EXPECT_TRUE(Path_Delete(0));
    EXPECT_FALSE(Path_Delete(0));
    EXPECT_FALSE(Path_Delete(3));
    // Slot 0 is empty by now, yet the new path goes to the end. Ids held by scripts therefore
    // never come to mean a different path through a later add.
    EXPECT_EQ(Path_Add(), 3);
    EXPECT_EQ(Path_Duplicate(1), 4);
    EXPECT_STREQ(Path_GetName(4), "__newpath4");
    EXPECT_EQ(Path_Get(4)->GetPoint(0).speed, 50.0f);
    // The source slot is empty, so nothing is copied and no slot is used up: the count below is 5,
    // for the slots 0 to 4.
    EXPECT_EQ(Path_Duplicate(0), -1);
    EXPECT_EQ(Path_Count(), 5);
    EXPECT_EQ(Path_CountExisting(), 4);
    std::vector<int32_t> ids;
    // The ids come in ascending order and leave out the emptied slot 0, matching the four paths
    // that still exist.
    Path_GetIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
    // The lookup is exact in letter case, and the name of a deleted path is no longer found.
    struct Case {
        const char* name;
        int32_t index;
    } cases[] = {{"__newpath1", 1}, {"__newpath0", -1}, {"__NEWPATH1", -1}, {"__newpath4", 4}};
    for (const Case& c : cases) EXPECT_EQ(Path_FindByName(c.name), c.index) << c.name;
}

TEST_F(PathTableTest, PathsLoadWithTheirNamesKindsAndPoints) {
    ASSERT_TRUE(Load(".path pth_a\n.point 0 0 100\n.point 100 0 100\n.point 100 100 100\n"
                     ".path pth_b smooth open precision=1\n.point 0 0 100\n.point 100 0 200\n.point 100 100 100\n"
                     ".path pth_deep smooth precision=1000\n.point 0 0 100\n.point 1000 0 100\n.point 0 1000 100\n"
                     ".path pth_shallow smooth precision=-5\n.point 0 0 100\n"))
        << GameData_GetError();
    ASSERT_EQ(Path_Count(), 4);
    EXPECT_STREQ(Path_GetName(0), "pth_a");
    EXPECT_EQ(Path_FindByName("pth_b"), 1);
    const CPath* a = Path_Get(0);
    EXPECT_EQ(a->GetKind(), 0);
    EXPECT_TRUE(a->GetClosed());
    // Closed is the default, so the way back counts: 100 + 100 + 141.421356.
    EXPECT_NEAR(a->GetLength(), 341.421356f, 1e-3);
    const CPath* b = Path_Get(1);
    EXPECT_EQ(b->GetKind(), 1);
    EXPECT_FALSE(b->GetClosed());
    ASSERT_EQ(b->GetComputedCount(), 3);
    EXPECT_FLOAT_EQ(b->GetComputed(1).x, 87.5f);
    EXPECT_FLOAT_EQ(b->GetComputed(1).speed, 175.0f); // (150 + 2 x 200 + 150) / 4
    EXPECT_EQ(Path_Get(2)->GetPrecision(), 8) << "a stored depth is held within 0..8";
    // A depth of 8 gives at most 2^8 - 1 = 255 points for each of the three spans of this closed
    // path, plus the repeated first point. It is an upper bound because short sides stop the
    // splitting early.
    EXPECT_LE(Path_Get(2)->GetComputedCount(), 3 * 255 + 1);
    EXPECT_EQ(Path_Get(3)->GetPrecision(), 0);
    // A new load starts from an empty table.
    ASSERT_TRUE(Load(".path only\n")) << GameData_GetError();
    EXPECT_EQ(Path_Count(), 1);
    EXPECT_EQ(Path_Get(0)->GetNumber(), 0);
}

TEST_F(PathTableTest, BrokenPathRecordsAreLoadErrorsNamingTheChunkAndThePath) {
    // Chunk-relative: +0 the count, +4 the record offset of path 0, its record at +8 (name, kind,
    // closed, precision, point count at +24, then the points).
    struct Case {
        const char* what;
        // Offsets close to 2^32 test sums that wrap: 0xFFFFFFF0 plus the 20 bytes of a record's
        // fixed fields is 4 in 32 bits, which would pass a plain comparison with the image size.
        // 0xFFFFFFFF read as a signed count is -1.
        uint32_t at, value;
        const char* message;
    } cases[] = {
        {"list past the chunk", 0, 0x10000000u, "its list of paths lies outside the chunk"},
        {"record outside the image", 4, 0xFFFFFFF0u, "the record of path 0 at"},
        {"name outside the image", 8, 0xFFFFFF00u, "the name of path 0"},
        {"negative point count", 24, 0xFFFFFFFFu, "path 0 (record at"},
        {"points past the image", 24, 0x10000000u, "path 0 (record at"},
    };
    for (const Case& c : cases) {
        // Load assembles the image afresh for each row, so the patch of one row is gone before the
        // next is written.
        EXPECT_FALSE(Load(".path pth_a\n.point 1 2 100\n.point 3 4 100\n", c.at, c.value)) << c.what;
        const std::string error = GameData_GetError();
        EXPECT_NE(error.find("PATH chunk at"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // A failed load must leave no partly read path behind in the table.
        EXPECT_EQ(Path_Count(), 0) << c.what;
    }
}

// Drawing: every flushed batch's vertices are kept.
struct Vertex {
    // Three floats and a colour make 16 bytes, the layout value Capture expects. The struct is
    // copied over raw batch memory, so its fields must keep this order and size.
    float x, y, z;
    uint32_t colour;
};
struct Drawn {
    int32_t type;
    std::vector<Vertex> vertices;
};
// Global because Capture is installed as a plain function and has no object to write to. SetUp,
// TearDown and Draw empty it, so vertices do not carry over from one drawing to the next.
std::vector<Drawn> g_drawn;

void Capture(int32_t type, int32_t count, int32_t first, const void* data, int32_t layout) {
    EXPECT_EQ(layout, 16);
    Drawn d{type, std::vector<Vertex>(size_t(count))};
    // Here first counts vertices, not bytes, hence the cast before the addition. The vertices are
    // copied so that they can be examined after the batch call has returned.
    memcpy(d.vertices.data(), static_cast<const Vertex*>(data) + first, sizeof(Vertex) * size_t(count));
    g_drawn.push_back(std::move(d));
}

class PathDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_Draw_ResetState();
        g_BatchCalls = BatchCalls{Capture};
        g_drawn.clear();
    }
    void TearDown() override {
        // Flushing comes before the calls are reset, so vertices still waiting go to Capture and
        // not to the restored calls. The list is cleared last because this flush can add to it.
        Graphics::FlushBatch();
        Batch_ResetCalls();
        GR_SetDepth(0.0f);
        GR_Draw_ResetState();
        g_drawn.clear();
    }
    // Draws, forces the pending vertices out and joins the captured batches into one list, so the
    // tests need not know how many batches a path was spread over.
    std::vector<Vertex> Draw(const CPath& path, bool absolute, float x, float y) {
        path.Draw(absolute, x, y);
        Graphics::FlushBatch();
        std::vector<Vertex> all;
        for (const Drawn& d : g_drawn) {
            EXPECT_EQ(d.type, PRIM_LINESTRIP);
            all.insert(all.end(), d.vertices.begin(), d.vertices.end());
        }
        g_drawn.clear();
        return all;
    }
};

TEST_F(PathDrawTest, AVertexPerFourUnitsAtTheDepthAndColourOfTheDrawingState) {
    GR_SetDepth(7.0f);
    GR_Draw_SetColour(0x123456);
    const uint32_t colour = GR_Draw_GetColour();

    CPath open;
    open.SetClosed(false);
    open.AddPoint(0, 0, 100);
    open.AddPoint(400, 0, 100);
    const std::vector<Vertex> line = Draw(open, true, 0, 0);
    ASSERT_EQ(line.size(), 100u);
    for (size_t k = 0; k < line.size(); ++k) {
        EXPECT_NEAR(line[k].x, 4.0f * float(k), 1e-3) << k; // t = k / 100, the last at 0.99
        EXPECT_EQ(line[k].z, 7.0f);
        EXPECT_EQ(line[k].colour, colour);
    }

    // A closed path gets one vertex more than its length / 4, so 400 units give 101, with t = k /
    // 101.
    CPath square; // closed, length 400
    square.AddPoint(0, 0, 100);
    square.AddPoint(100, 0, 100);
    square.AddPoint(100, 100, 100);
    square.AddPoint(0, 100, 100);
    const std::vector<Vertex> loop = Draw(square, true, 0, 0);
    ASSERT_EQ(loop.size(), 101u);
    for (size_t k = 0; k < loop.size(); ++k) {
        const PathPoint p = square.GetPosition(float(k) / 101.0f);
        // Exact comparison works because the drawing is expected to take its points from
        // GetPosition at these very fractions; another way of forming t could differ in the last
        // bits.
        EXPECT_EQ(loop[k].x, p.x) << k;
        EXPECT_EQ(loop[k].y, p.y) << k;
    }
    // The last t is 100 / 101, about 396.04 units along, which is (0, 3.96) on the final side.
    EXPECT_GT(loop.back().y, 0.0f) << "the last vertex stops short of the start";
}

TEST_F(PathDrawTest, ShortPathsDrawNothingAndARelativeDrawStartsAtThePoint) {
    CPath tiny;
    tiny.SetClosed(false);
    tiny.AddPoint(0, 0, 100);
    tiny.AddPoint(1.9f, 0, 100); // 0.475 rounds to 0
    EXPECT_TRUE(Draw(tiny, true, 0, 0).empty());
    // This and the 3.5 below are both needed: rounding halves upwards would give 3 and 4, rounding
    // them to even gives 2 and 4.
    tiny.ChangePoint(1, 10, 0, 100); // 2.5 rounds to 2 (halves to even)
    EXPECT_EQ(Draw(tiny, true, 0, 0).size(), 2u);
    tiny.ChangePoint(1, 14, 0, 100); // 3.5 rounds to 4
    EXPECT_EQ(Draw(tiny, true, 0, 0).size(), 4u);

    CPath path;
    path.SetClosed(false);
    path.AddPoint(10, 20, 100);
    path.AddPoint(10, 60, 100);
    // A relative draw moves the path's first point to the given position. The 40 units make 10
    // vertices 4 apart, so the last is at 200 + 36 = 236.
    const std::vector<Vertex> moved = Draw(path, false, 100, 200);
    ASSERT_EQ(moved.size(), 10u);
    EXPECT_EQ(moved[0].x, 100.0f);
    EXPECT_EQ(moved[0].y, 200.0f);
    EXPECT_EQ(moved[9].y, 236.0f);
    // An absolute draw still adds the given position, but to the path's own coordinates: 10 + 100
    // and 20 + 200.
    const std::vector<Vertex> absolute = Draw(path, true, 100, 200);
    EXPECT_EQ(absolute[0].x, 110.0f);
    EXPECT_EQ(absolute[0].y, 220.0f);
}

} // namespace
