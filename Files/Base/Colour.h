// Colour conversions for the colour builtins, health bars and particles. A colour is a 32-bit
// integer with red in bits 0-7, green in 8-15 and blue in 16-23; HSV values are floats on a scale of
// 0 to 255 each (a hue of 255 stands for 360 degrees).
#pragma once

#include <cstdint>

struct ColourHSV {
    float h, s, v;
};

// (a << 16) | ((g << 8) & 0xFFFF) | (c & 0xFF)
int32_t Colour_MakeBGR(int32_t a, int32_t g, int32_t c);
// bytes[0] into bits 16-23, bytes[1] into 8-15, bytes[2] into 0-7.
int32_t Colour_ToBGRInt(const uint8_t* bytes);
// Each value clamped to 0..255.
ColourHSV Colour_MakeHSV(float h, float s, float v);
ColourHSV Colour_GetHSV(int32_t colour);
int32_t Colour_FromHSV(ColourHSV hsv);
// Per channel c2 x amount + c1 x (1 - amount), rounded to the nearest integer (ties to even), its low
// 8 bits kept: an amount outside 0..1 extrapolates and wraps. A channel that is not finite is 0.
int32_t Colour_Merge(int32_t c1, int32_t c2, float amount);
// Per channel c1 x c2 / 255, rounded down.
int32_t Colour_Multiply(int32_t c1, int32_t c2);
