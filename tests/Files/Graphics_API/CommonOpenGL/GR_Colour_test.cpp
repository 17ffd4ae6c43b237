// Colour helpers and the drawing state: bytes, merges, corner words and the circle tables.
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// NaN compares false with every number, so a clamp built from less-than and greater-than tests can
// let it through; the tables below give it rows of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The drawing state is global, so it is reset on both sides of each test: a test neither inherits
// an earlier one's colour, alpha or corner-id flag nor leaves its own behind.
class ColourTest : public ::testing::Test {
protected:
    void SetUp() override { GR_Draw_ResetState(); }
    void TearDown() override { GR_Draw_ResetState(); }
};

TEST_F(ColourTest, AlphaBytesAreClampedAndTruncated) {
    // The byte is alpha x 255 with the fraction dropped: 0.5 gives 127.5 and so 127, 0.999 gives
    // 254.745 and so 254.
    const struct {
        double alpha;
        int32_t byte;
    } cases[] = {{0.0, 0}, {1.0, 255}, {0.5, 127}, {0.999, 254}, {-3.0, 0}, {7.0, 255},
                 {kNaN, 0}, {kInf, 255}, {-kInf, 0}};
    for (const auto& c : cases) EXPECT_EQ(GR_AlphaToByte(c.alpha), c.byte) << c.alpha;
}

TEST_F(ColourTest, MergesRoundPerChannelAndDropAlpha) {
    // Merging rounds where the alpha byte truncates: halfway from 0 to 255 is 127.5, stored as
    // 0x80. At 0.25, 0x10 towards 0x30 is 16 + 8 = 0x18, and 0x30 towards 0x10 is 48 - 8 = 0x28.
    const struct {
        uint32_t a, b;
        double t;
        uint32_t merged;
    } cases[] = {
        {0x000000, 0xFFFFFF, 0.5, 0x808080},     {0xFF000000, 0xFFFFFFFF, 0.0, 0x000000},
        {0x0000FF, 0xFF0000, 1.0, 0xFF0000},     {0x102030, 0x302010, 0.25, 0x182028},
        {0x000000, 0xFFFFFF, 2.0, 0xFFFFFF},     {0x000000, 0xFFFFFF, -1.0, 0x000000},
        {0x000000, 0xFFFFFF, kNaN, 0x000000},
    };
    for (const auto& c : cases) EXPECT_EQ(GR_MergeColour(c.a, c.b, c.t), c.merged) << std::hex << c.a << " " << c.b;
    // Channels are masked to their low byte, not clamped: 0x180 becomes 0x80 and -1 becomes 0xFF.
    EXPECT_EQ(GR_Colour_MakeRGB(0x1FF, 0x180, -1), 0xFF80FFu);
    EXPECT_EQ(GR_ColourWithAlpha(0xAB123456u, 0x7F), 0x7F123456u);
}

TEST_F(ColourTest, CornerWordsCarryAlphaAndOptionalCornerIds) {
    // With ids on, bit 0 of the word takes the low bit of the corner index and bit 16 the high
    // bit, replacing what the colour had there. So 0x123457 loses its lowest bit at corner 0 and
    // becomes 0x133456 at corner 2.
    const struct {
        uint32_t colour;
        double alpha;
        bool ids;
        uint32_t corners[4];
    } cases[] = {
        {0xFFFFFF, 0.5, false, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
        {0xFFFFFF, 0.5, true, {0x7FFEFFFE, 0x7FFEFFFF, 0x7FFFFFFE, 0x7FFFFFFF}},
        {0xFFFFFF, 1.0, false, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {0x123456, 2.0, false, {0xFF123456, 0xFF123456, 0xFF123456, 0xFF123456}},
        {0x123457, kNaN, false, {0x00123457, 0x00123457, 0x00123457, 0x00123457}},
        {0xFFFFFF, kNaN, false, {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF}},
        {0x123457, 1.0, true, {0xFF123456, 0xFF123457, 0xFF133456, 0xFF133457}},
    };
    for (const auto& c : cases) {
        // The first two rows differ only in this flag, so words kept for white must not outlive a
        // change of it.
        g_CornerIdsEnabled = c.ids;
        const uint32_t* w = GR_Draw_CornerColours(c.colour, c.alpha);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], c.corners[i]) << std::hex << c.colour << " corner " << i;
    }
}

TEST_F(ColourTest, WhiteKeepsItsWordsWhileTheAlphaBarelyMoves) {
    // 0.50195 x 255 truncates to 127 and 0.50197 x 255 to 128; the second is within 0.0001 of the
    // first, so white keeps the first's words.
    EXPECT_EQ(GR_Draw_CornerColours(0xFFFFFF, 0.50195)[0], 0x7FFFFFFFu);
    EXPECT_EQ(GR_Draw_CornerColours(0xFFFFFF, 0.50197)[0], 0x7FFFFFFFu);
    // Only white is held back: here 0.50197 x 255 = 128.002 gives 0x80 at once.
    EXPECT_EQ(GR_Draw_CornerColours(0x123456, 0.50197)[0], 0x80123456u);
    EXPECT_EQ(GR_Draw_CornerColours(0xFFFFFF, 0.504)[0], 0x80FFFFFFu);
}

TEST_F(ColourTest, DrawColourFollowsTheDrawAlpha) {
    EXPECT_EQ(GR_Draw_GetColour(), 0xFF000000u);
    GR_Draw_SetColour(0xAA112233u);
    EXPECT_EQ(GR_Draw_GetColour(), 0xFF112233u);
    GR_Draw_SetAlpha(0.5);
    EXPECT_EQ(g_DrawAlpha, 127);
    EXPECT_EQ(GR_Draw_GetColour(), 0x7F112233u);
    // The getter works from the stored byte, so 0.5 comes back as about 0.498.
    EXPECT_DOUBLE_EQ(GR_Draw_GetAlpha(), 127.0 / 255.0);
    GR_Draw_SetAlpha(kNaN);
    EXPECT_EQ(GR_Draw_GetColour(), 0x00112233u);
}

TEST_F(ColourTest, DepthsAreClampedAndNaNIsZero) {
    const struct {
        float z, stored;
    } cases[] = {{20000.0f, 16000.0f}, {-20000.0f, -16000.0f}, {12.5f, 12.5f},
                 {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {std::numeric_limits<float>::infinity(), 16000.0f}};
    for (const auto& c : cases) {
        GR_SetDepth(c.z);
        EXPECT_EQ(g_DrawDepth, c.stored) << c.z;
    }
}

TEST_F(ColourTest, CirclePrecisionIsAMultipleOfFourWithinItsRange) {
    // Requests are limited to 4 to 64 and rounded down to a multiple of four, which keeps n / 4 an
    // exact quarter turn.
    const struct {
        int32_t asked, kept;
    } cases[] = {{3, 4}, {30, 28}, {100, 64}, {-7, 4}, {24, 24}, {64, 64}, {5, 4}};
    for (const auto& c : cases) {
        GR_Draw_SetCirclePrecision(c.asked);
        EXPECT_EQ(GR_Draw_GetCirclePrecision(), c.kept) << c.asked;
        // Index n is read too, so the tables need 65 entries at the top precision.
        const int32_t n = c.kept;
        // Entry n repeats entry 0; a quarter turn is (0, 1).
        EXPECT_NEAR(g_CircleCos[n], 1.0f, 1e-6f);
        EXPECT_NEAR(g_CircleSin[n], 0.0f, 1e-6f);
        EXPECT_NEAR(g_CircleCos[n / 4], 0.0f, 1e-6f);
        EXPECT_NEAR(g_CircleSin[n / 4], 1.0f, 1e-6f);
    }
    // The last row left 4, so 24 here comes from the init call.
    GR_InitCircleTable();
    EXPECT_EQ(g_CirclePrecision, 24);
}

} // namespace
