// The drawing state every primitive reads (colour, alpha, depth, circle precision with its sine and
// cosine tables) and the colour helpers that sprite, text, particle and background drawing share.
//
// A colour word is bits 0-7 red, 8-15 green, 16-23 blue, 24-31 alpha; stored little-endian in a vertex
// it reads as four normalised bytes. A game's colour is the low 24 bits; an alpha is a byte 0..255 or
// a real 0..1. Reals that are NaN or infinite never reach an integer conversion: a NaN alpha is 0.
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"

// The colour of every primitive that takes none; its top byte always equals g_DrawAlpha.
extern uint32_t g_DrawColour;
// The drawing alpha as a byte.
extern int32_t g_DrawAlpha;
// Segments of circles, ellipses and rounded corners: a multiple of 4 in 4..64.
extern int32_t g_CirclePrecision;
// cos and sin of 2 pi k / n for k = 0..n (entry n repeats entry 0).
extern float g_CircleCos[65];
extern float g_CircleSin[65];
// Set by the game to mark each quad corner in the low bit of red and of blue.
extern bool g_CornerIdsEnabled;

// Clamped to 0..1, times 255, truncated (NaN gives 0).
int32_t GR_AlphaToByte(double alpha);
// alpha << 24 | colour & 0xFFFFFF.
uint32_t GR_ColourWithAlpha(uint32_t colour, int32_t alpha);
uint32_t GR_ColourWithAlpha_2(uint32_t colour, int32_t alpha);
// Each argument taken as a byte.
uint32_t GR_Colour_MakeRGB(int32_t red, int32_t green, int32_t blue);
// Per channel (red, green, blue) b x t + a x (1 - t) rounded to nearest (ties to even) and kept within
// a byte; alpha 0. A NaN t gives black.
uint32_t GR_MergeColour(uint32_t a, uint32_t b, double t);
// The four corner colours of a quad in the colour (low 24 bits) at the real alpha; the words stay
// valid until the next call. White keeps its words for the last alpha until it moves by more than
// 0.0001.
const uint32_t* GR_Draw_CornerColours(uint32_t colour, double alpha);

void GR_Draw_SetColour(uint32_t colour);
uint32_t GR_Draw_GetColour();
void GR_Draw_SetAlpha(double alpha);
double GR_Draw_GetAlpha();
// Below 4 becomes 4, above 64 becomes 64, otherwise rounded down to a multiple of 4; rebuilds the
// tables.
void GR_Draw_SetCirclePrecision(int32_t n);
int32_t GR_Draw_GetCirclePrecision();
// 24 segments (runner initialisation).
void GR_InitCircleTable();
// The drawing state as a new process has it (colour opaque black, alpha 255, depth 0, 24 segments).
void GR_Draw_ResetState();
