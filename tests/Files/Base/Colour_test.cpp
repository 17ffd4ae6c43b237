/*
 * Checks how colours are packed, converted to and from HSV, merged and multiplied. A colour is an
 * integer with red in the low byte, green in the middle and blue above, and hue, saturation and
 * value each run from 0 to 255.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Files/Base/Colour.h"

namespace {

int R(int32_t c) {
    return c & 0xFF;
}
int G(int32_t c) {
    return (c >> 8) & 0xFF;
}
int B(int32_t c) {
    return (c >> 16) & 0xFF;
}

TEST(Colour, Packing) {
    EXPECT_EQ(Colour_MakeBGR(0x12, 0x34, 0x56), 0x123456);
    // The first argument lands in the top byte. 0x1FF loses its ninth bit in both places, so
    // nothing spills into the neighbouring channel.
    EXPECT_EQ(Colour_MakeBGR(0, 0x1FF, 0x1FF), 0xFFFF); // g keeps its low byte, c is masked
    const uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(Colour_ToBGRInt(bytes), 0xAABBCC);
}

TEST(Colour, HSVOfKnownColours) {
    struct Case {
        int32_t colour;
        float h, s, v;
    };
    // Hue maps 360 degrees to 255, so green at 120 degrees is 85, blue at 240 is 170 and magenta
    // at 300 is 212.5. Greys have no hue, and 0 is expected for them.
    for (const Case& c :
         {Case{0x0000FF, 0, 255, 255}, Case{0xFF0000, 170, 255, 255}, Case{0x00FF00, 85, 255, 255},
          Case{0x808080, 0, 0, 128}, Case{0, 0, 0, 0}, Case{0xFF00FF, 212.5f, 255, 255}}) {
        const ColourHSV hsv = Colour_GetHSV(c.colour);
        EXPECT_FLOAT_EQ(hsv.h, c.h) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.s, c.s) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.v, c.v) << std::hex << c.colour;
    }
}

TEST(Colour, FromHSVRoundTripsEveryPrimaryAndSecondary) {
    const ColourHSV grey = Colour_MakeHSV(0, 0, 128);
    const int32_t g = Colour_FromHSV(grey);
    EXPECT_EQ(R(g), 128);
    EXPECT_EQ(G(g), 128);
    EXPECT_EQ(B(g), 128);
    for (int32_t c : {0x0000FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF, 0x3366CC, 0x102030}) {
        EXPECT_EQ(Colour_FromHSV(Colour_GetHSV(c)), c) << std::hex << c;
    }
    EXPECT_EQ(Colour_FromHSV({255, 255, 255}), 0x0000FF); // hue 360 is hue 0
}

TEST(Colour, MakeHSVClamps) {
    const ColourHSV hsv = Colour_MakeHSV(-5, 300, 128);
    EXPECT_EQ(hsv.h, 0);
    EXPECT_EQ(hsv.s, 255);
    EXPECT_EQ(hsv.v, 128);
}

TEST(Colour, FromHSVOfValuesOutsideTheScaleStaysAColour) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (ColourHSV hsv : {ColourHSV{1e30f, 255, 255}, ColourHSV{nan, 128, 128}, ColourHSV{10, nan, 128},
                          ColourHSV{-400, 255, 255}, ColourHSV{10, 255, 1e30f}}) {
        const int32_t c = Colour_FromHSV(hsv);
        // Which colour comes out is left open; the rule is only that no bit above the 24 colour
        // bits is set, even for NaN or huge input.
        EXPECT_EQ(c & ~0xFFFFFF, 0);
    }
}

TEST(Colour, MergeAndMultiply) {
    const int32_t half = Colour_Merge(0x000000, 0xFFFFFF, 0.5f);
    EXPECT_EQ(half, 0x808080);                                   // 127.5 rounds to the even 128
    EXPECT_EQ(Colour_Merge(0x000000, 0x030303, 0.5f), 0x020202); // 1.5 -> 2
    EXPECT_EQ(Colour_Merge(0x0000FF, 0xFF0000, 0.0f), 0x0000FF);
    EXPECT_EQ(Colour_Merge(0x0000FF, 0xFF0000, 1.0f), 0xFF0000);
    // Channels move independently: 0x10 towards 0x30 by a quarter gives 0x18, while 0x30 towards
    // 0x10 gives 0x28.
    EXPECT_EQ(Colour_Merge(0x102030, 0x302010, 0.25f), 0x182028);
    // Amounts outside 0..1 from a script extrapolate, each channel wrapping to its low 8 bits.
    EXPECT_EQ(Colour_Merge(0x000000, 0xFFFFFF, 3.0f), 0xFDFDFD);  // 765 -> 253
    EXPECT_EQ(Colour_Merge(0x000000, 0x010203, 2.0f), 0x020406);  // small channels stay apart
    EXPECT_EQ(Colour_Merge(0x000000, 0x000010, -1.0f), 0x0000F0); // -16 -> 240
    // Amounts this large, and NaN, give black rather than a wrapped channel value.
    EXPECT_EQ(Colour_Merge(0x000000, 0xFFFFFF, -1e30f), 0);
    EXPECT_EQ(Colour_Merge(0x000000, 0xFFFFFF, 1e30f), 0);
    EXPECT_EQ(Colour_Merge(0x000000, 0xFFFFFF, std::numeric_limits<float>::quiet_NaN()), 0);

    // White leaves the other colour unchanged, because each channel product is divided by 255.
    EXPECT_EQ(Colour_Multiply(0xFFFFFF, 0x123456), 0x123456);
    EXPECT_EQ(Colour_Multiply(0x808080, 0x808080), 0x404040); // 16384 / 255 = 64.25 -> 64
    EXPECT_EQ(Colour_Multiply(0x0000FF, 0xFF0000), 0);
}

} // namespace
