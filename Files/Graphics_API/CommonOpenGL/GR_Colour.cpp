/*
 * Holds the current drawing colour and alpha, the circle tables, and the packing of colour words
 * for quads. Alpha is kept twice, as a byte and as the top byte of the colour word, so changing
 * colour or alpha leaves the other intact. Corner colours ignore that state and return pointers to
 * shared static words.
 */
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"

#include <cmath>

uint32_t g_DrawColour = 0xFF000000u;
int32_t g_DrawAlpha = 255;
int32_t g_CirclePrecision = 24;
float g_CircleCos[65] = {};
float g_CircleSin[65] = {};
bool g_CornerIdsEnabled = false;

namespace {
constexpr float kPi = 3.1415927f;

// White's four words for the last alpha asked.
double s_whiteAlpha = 1.0;
uint32_t s_whiteCorners[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
uint32_t s_corners[4] = {};

// Writes n + 1 entries, so n must lie in 1..64. Entries above n keep values from an earlier,
// larger table.
void BuildCircleTables(int32_t n) {
    for (int32_t k = 0; k <= n; ++k) {
        float angle = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(n);
        g_CircleCos[k] = std::cos(angle);
        g_CircleSin[k] = std::sin(angle);
    }
}

// 0..255 from a channel value; NaN gives 0.
uint32_t ChannelByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint32_t>(std::nearbyint(v));
}
// The tables hold the 24 segments the precision starts with even before runner initialisation.
const bool s_tablesBuilt = (BuildCircleTables(24), true);
} // namespace

int32_t GR_AlphaToByte(double alpha) {
    if (!(alpha > 0.0)) return 0;
    if (alpha >= 1.0) return 255;
    return static_cast<int32_t>(alpha * 255.0);
}

uint32_t GR_ColourWithAlpha(uint32_t colour, int32_t alpha) {
    return static_cast<uint32_t>(alpha) << 24 | (colour & 0xFFFFFFu);
}

uint32_t GR_ColourWithAlpha_2(uint32_t colour, int32_t alpha) {
    return GR_ColourWithAlpha(colour, alpha);
}

uint32_t GR_Colour_MakeRGB(int32_t red, int32_t green, int32_t blue) {
    return (static_cast<uint32_t>(red) & 0xFFu) | (static_cast<uint32_t>(green) & 0xFFu) << 8 |
           (static_cast<uint32_t>(blue) & 0xFFu) << 16;
}

// A t outside 0..1 extrapolates and ChannelByte clamps the result: channels 100 and 200 at t = 2
// give 300, stored as 255.
uint32_t GR_MergeColour(uint32_t a, uint32_t b, double t) {
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        double ca = static_cast<double>((a >> shift) & 0xFFu);
        double cb = static_cast<double>((b >> shift) & 0xFFu);
        result |= ChannelByte(cb * t + ca * (1.0 - t)) << shift;
    }
    return result;
}

const uint32_t* GR_Draw_CornerColours(uint32_t colour, double alpha) {
    if (std::isnan(alpha)) alpha = 0.0;
    double scaled = alpha * 255.0;
    uint32_t a = scaled >= 255.0 ? 255u : (scaled > 0.0 ? static_cast<uint32_t>(scaled) : 0u);
    const uint32_t* corners;
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu) {
        // Compares with the alpha the words were built for, not the last one asked, so slow drift
        // still triggers a rebuild.
        if (std::fabs(alpha - s_whiteAlpha) > 0.0001) {
            s_whiteAlpha = alpha;
            for (uint32_t& c : s_whiteCorners) c = a << 24 | 0xFFFFFFu;
        }
        corners = s_whiteCorners;
    } else {
        for (uint32_t& c : s_corners) c = a << 24 | (colour & 0xFFFFFFu);
        corners = s_corners;
    }
    if (!g_CornerIdsEnabled) return corners;
    // Clearing both low bits first keeps the additions from carrying into other bits. The marks go
    // to s_corners, leaving the cached white words unmarked; opaque white gives 0xFFFEFFFE,
    // 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF.
    uint32_t c0 = corners[0] & ~0x10001u;
    s_corners[0] = c0;
    s_corners[1] = c0 + 1;
    s_corners[2] = c0 + 0x10000u;
    s_corners[3] = c0 + 0x10001u;
    return s_corners;
}

void GR_Draw_SetColour(uint32_t colour) {
    g_DrawColour = (colour & 0xFFFFFFu) | static_cast<uint32_t>(g_DrawAlpha) << 24;
}

uint32_t GR_Draw_GetColour() {
    return g_DrawColour;
}

void GR_Draw_SetAlpha(double alpha) {
    // Truncation makes the round trip lossy: 0.5 is stored as 127 and read back as about 0.498.
    g_DrawAlpha = GR_AlphaToByte(alpha);
    g_DrawColour = GR_ColourWithAlpha_2(g_DrawColour, g_DrawAlpha);
}

double GR_Draw_GetAlpha() {
    return static_cast<double>(g_DrawAlpha) / 255.0;
}

// A multiple of 4 puts a table entry at each quarter turn; 30 becomes 28.
void GR_Draw_SetCirclePrecision(int32_t n) {
    if (n < 4)
        n = 4;
    else if (n > 64)
        n = 64;
    else
        n &= ~3;
    g_CirclePrecision = n;
    BuildCircleTables(n);
}

int32_t GR_Draw_GetCirclePrecision() {
    return g_CirclePrecision;
}

void GR_InitCircleTable() {
    GR_Draw_SetCirclePrecision(24);
}

void GR_Draw_ResetState() {
    g_DrawColour = 0xFF000000u;
    g_DrawAlpha = 255;
    g_DrawDepth = 0.0f;
    g_CornerIdsEnabled = false;
    // Reset together with the words below, which must match this alpha.
    s_whiteAlpha = 1.0;
    for (uint32_t& c : s_whiteCorners) c = 0xFFFFFFFFu;
    GR_InitCircleTable();
}
