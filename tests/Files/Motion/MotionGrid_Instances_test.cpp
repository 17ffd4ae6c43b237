// Marking the cells an instance covers: the box shrunk by the margin (none with whole pixels), the
// cell-by-cell test of precise marks and of rotated-rectangle masks.
#include <gtest/gtest.h>

#include <string>

#include "Files/Motion/MotionGrid.h"
#include "Files/Option/GameOptions.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/CommandWorld.h"

extern GameOptions g_GameOptions;

namespace {

class GridInstanceTest : public CommandWorldTest {
protected:
    void SetUp() override {
        CommandWorldTest::SetUp();
        m_savedWhole = g_GameOptions.wholePixels;
        m_object = Object(0);
    }
    void TearDown() override {
        MPGrid_FreeAll();
        g_GameOptions.wholePixels = m_savedWhole;
        CommandWorldTest::TearDown();
    }
    // The columns of row 0 of a grid: '#' forbidden, '.' free.
    static std::string Row(int32_t grid, int32_t j) {
        std::string s;
        for (int32_t i = 0; i < MPGrid_Get(grid)->m_hcells; ++i)
            s += MPGrid_GetCell(grid, i, j) == -1 ? '#' : '.';
        return s;
    }

    CObject* m_object = nullptr;
    bool m_savedWhole = false;
};

TEST_F(GridInstanceTest, TheBoxIsShrunkByAMarginUnlessWholePixelsAreOn) {
    // The fixture's sprite gives a 10 x 10 box from the instance's position.
    struct Case {
        bool whole;
        float x;
        const char* row; // cells of 32 at 0, 32, 64
    } cases[] = {
        {false, 22, "#.."}, // box 22..32 ends on the next cell's edge: the margin keeps it out
        {false, 23, "##."}, // box 23..33 reaches into it
        {true, 55, ".##"},  // box 55..64 (whole pixels, right inclusive) ends on 64: no margin
        {true, 54, ".#."},  // box 54..63
        {false, 55, ".##"}, // box 55..65
    };
    int32_t id = 100001;
    for (const auto& c : cases) {
        g_GameOptions.wholePixels = c.whole;
        CInstance* instance = Make(m_object, id++, c.x, 0);
        const int32_t grid = MPGrid_Create(0, 0, 3, 1, 32, 32);
        MPGrid_AddInstance(grid, instance, false);
        EXPECT_EQ(Row(grid, 0), c.row) << "x " << c.x << (c.whole ? " whole pixels" : "");
        MPGrid_Destroy(grid);
    }
}

TEST_F(GridInstanceTest, AnOutOfDateBoxIsRecomputedFirst) {
    CInstance* instance = Make(m_object, 100001, 0, 0);
    instance->SetPosition(70, 0);
    const int32_t grid = MPGrid_Create(0, 0, 3, 1, 32, 32);
    MPGrid_AddInstance(grid, instance, false);
    EXPECT_EQ(Row(grid, 0), "..#");
}

// A 64 x 64 square turned by 45 degrees about its centre: a diamond whose box covers the corner cells
// of a 16-pixel grid that the diamond itself never reaches.
class GridDiamondTest : public GridInstanceTest {
protected:
    void SetUp() override {
        GridInstanceTest::SetUp();
        m_diamond = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(m_diamond);
        sprite->m_width = sprite->m_height = 64;
        sprite->m_bboxRight = sprite->m_bboxBottom = 63.0f;
        sprite->m_xOrigin = sprite->m_yOrigin = 32;
        sprite->m_frameCount = 1;
        sprite->m_maskKind = SPRITE_MASK_ROTATED_RECTANGLE;
        m_instance = Make(m_object, 100001, 64, 64);
        m_instance->m_spriteIndex = m_diamond;
        m_instance->SetImageAngle(45.0f);
        m_instance->ComputeBoundingBox(true);
        m_grid = MPGrid_Create(0, 0, 8, 8, 16, 16);
    }
    int32_t m_diamond = -1;
    CInstance* m_instance = nullptr;
    int32_t m_grid = -1;
};

TEST_F(GridDiamondTest, APreciseMarkLeavesFreeTheCellsTheMaskMisses) {
    ASSERT_LT(m_instance->m_bboxLeft, 20.0f);
    MPGrid_AddInstance(m_grid, m_instance, true);
    EXPECT_EQ(MPGrid_GetCell(m_grid, 1, 1), 0) << "the box's corner cell";
    EXPECT_EQ(MPGrid_GetCell(m_grid, 6, 6), 0);
    EXPECT_EQ(MPGrid_GetCell(m_grid, 3, 3), -1);
    EXPECT_EQ(MPGrid_GetCell(m_grid, 4, 1), -1) << "the diamond's top point";
    EXPECT_EQ(MPGrid_GetCell(m_grid, 0, 0), 0) << "outside the box";
}

TEST_F(GridDiamondTest, ARotatedRectangleMaskIsTestedCellByCellEvenWithoutPrecise) {
    MPGrid_AddInstance(m_grid, m_instance, false);
    EXPECT_EQ(MPGrid_GetCell(m_grid, 1, 1), 0);
    EXPECT_EQ(MPGrid_GetCell(m_grid, 3, 3), -1);
}

TEST_F(GridDiamondTest, ABoxMaskOrAMaskSpriteFillsTheWholeBoxWithoutPrecise) {
    // A separate mask sprite takes the cell test away, even one with the same rotated mask.
    m_instance->SetMaskIndex(m_diamond);
    MPGrid_AddInstance(m_grid, m_instance, false);
    EXPECT_EQ(MPGrid_GetCell(m_grid, 1, 1), -1);
    MPGrid_ClearAll(m_grid);
    m_instance->SetMaskIndex(-1);
    Sprite_Get(m_diamond)->m_maskKind = SPRITE_MASK_RECTANGLE;
    m_instance->ComputeBoundingBox(true);
    MPGrid_AddInstance(m_grid, m_instance, false);
    EXPECT_EQ(MPGrid_GetCell(m_grid, 1, 1), -1);
    EXPECT_EQ(MPGrid_GetCell(m_grid, 6, 6), -1);
}

} // namespace
