/*
 * Converts between packed colours and HSV floats on a 0 to 255 scale, and blends packed colours
 * one channel at a time. Channel takes a colour apart for all of these, and results are put back
 * together with red lowest. The top byte of an input is ignored by the conversions and blends, and
 * is 0 in their results.
 */
#include "Files/Base/Colour.h"

#include <algorithm>
#include <cmath>

namespace {

float Clamp255(float x) {
    return std::clamp(x, 0.0f, 255.0f);
}

int32_t Channel(int32_t colour, int shift) {
    return (colour >> shift) & 0xFF;
}

} // namespace

int32_t Colour_MakeBGR(int32_t a, int32_t g, int32_t c) {
    // Only g and c are masked: an a of 0x1FF also sets bit 24. Arguments 1, 2, 3 give 0x010203,
    // which puts a where Channel finds blue.
    return int32_t(uint32_t(a) << 16) | ((g << 8) & 0xFFFF) | (c & 0xFF);
}

int32_t Colour_ToBGRInt(const uint8_t* bytes) {
    return int32_t(uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2]);
}

ColourHSV Colour_MakeHSV(float h, float s, float v) {
    return {Clamp255(h), Clamp255(s), Clamp255(v)};
}

ColourHSV Colour_GetHSV(int32_t colour) {
    const float r = float(Channel(colour, 0)) / 255.0f;
    const float g = float(Channel(colour, 8)) / 255.0f;
    const float b = float(Channel(colour, 16)) / 255.0f;
    const float max = std::max({r, g, b}), min = std::min({r, g, b});
    const float delta = max - min;
    const float saturation = max != 0.0f ? delta / max : 0.0f;
    float hue = 0.0f;
    // A saturation other than 0 implies a delta other than 0, so the divisions below are defined.
    // Greys keep hue 0.
    if (saturation != 0.0f) {
        if (r == max)
            hue = (g - b) * 60.0f / delta;
        else if (g == max)
            hue = (b - r) * 60.0f / delta + 120.0f;
        else
            hue = (r - g) * 60.0f / delta + 240.0f;
        // Magenta (red and blue full) gives (0 - 1) * 60 = -60, which becomes 300 degrees and is
        // returned as 212.5.
        if (hue < 0.0f) hue += 360.0f;
    }
    return {Clamp255(hue * 255.0f / 360.0f), Clamp255(saturation * 255.0f), Clamp255(max * 255.0f)};
}

int32_t Colour_FromHSV(ColourHSV hsv) {
    const float s = hsv.s / 255.0f, v = hsv.v / 255.0f;
    float r, g, b;
    if (s == 0.0f) {
        r = g = b = v;
    } else {
        float hue = hsv.h * 360.0f / 255.0f;
        // 360 degrees is red again. Left alone it would become sector 6, fall into the default
        // case with f = 0 and turn full red into magenta.
        if (hue == 360.0f) hue = 0.0f;
        hue /= 60.0f;
        // A hue far outside 0..255 (or not a number) must not overflow the sector index.
        const int i = std::isfinite(hue) && std::fabs(hue) < 1e6f ? int(hue) : 5;
        const float f = hue - float(i);
        // Within a sector p is the lowest channel, q falls and t rises as f grows. Hue 85 at full
        // s and v is sector 2 with f = 0, so p = t = 0 and the result is pure green, 0x00FF00.
        const float p = (1.0f - s) * v, q = (1.0f - s * f) * v, t = (1.0f - s * (1.0f - f)) * v;
        switch (i) {
        case 0:
            r = v, g = t, b = p;
            break;
        case 1:
            r = q, g = v, b = p;
            break;
        case 2:
            r = p, g = v, b = t;
            break;
        case 3:
            r = p, g = q, b = v;
            break;
        case 4:
            r = t, g = p, b = v;
            break;
        default:
            r = v, g = p, b = q;
            break;
        }
    }
    auto toByte = [](float c) {
        const float x = c * 255.0f + 0.5f;
        if (!(x > 0.0f)) return 0; // negative or not a number
        return x >= 255.0f ? 255 : int32_t(x);
    };
    return toByte(r) | toByte(g) << 8 | toByte(b) << 16;
}

int32_t Colour_Merge(int32_t c1, int32_t c2, float amount) {
    int32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float mixed = float(Channel(c2, shift)) * amount + float(Channel(c1, shift)) * (1.0f - amount);
        // An amount outside 0..1 from a script extrapolates, and the channel keeps the low 8 bits of
        // the rounded value (a colour's channels never spill into each other); not a number gives 0.
        if (!std::isfinite(mixed)) continue;
        // Channels 100 and 200 with amount 2 mix to 300, kept as 44. fmod keeps the sign, so a mix
        // of -10 needs the 256 added below and becomes 246.
        double wrapped = std::fmod(double(std::nearbyint(mixed)), 256.0);
        if (wrapped < 0.0) wrapped += 256.0;
        result |= int32_t(wrapped) << shift;
    }
    return result;
}

// A channel of 255 leaves the other colour's channel unchanged, and 128 with 128 gives 16384 / 255
// = 64.
int32_t Colour_Multiply(int32_t c1, int32_t c2) {
    int32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        result |= (Channel(c1, shift) * Channel(c2, shift) / 255) << shift;
    return result;
}
