// The built-in programs that draw while no user shader is active: vertex colour times texture, with
// optional linear fog, alpha test and per-vertex lighting of up to eight lights, in 28 variants.
// Also the choice of program for each draw, which sends the fog and alpha-test values (to a user
// program too) and the lights, and enables the vertex attribute arrays. Main thread only.
#pragma once

#include <cstdint>

struct ShaderProgram;

// Variant bits within a family.
enum : int32_t {
    DEFAULT_VARIANT_FOG = 1,
    DEFAULT_VARIANT_ALPHATEST = 2,
};

enum DefaultFamily : int32_t {
    DEFAULT_TEXTURED,        // position, colour, texture coordinate
    DEFAULT_TEXTURED_NORMAL, // the same, for layouts with a normal while lighting is off
    DEFAULT_LIT,             // position, normal, texture coordinate, colour; bits 2-3 the light bucket
    DEFAULT_UNTEXTURED,      // position, colour
    DEFAULT_FAMILY_COUNT,
};

constexpr int32_t kDefaultVariants[DEFAULT_FAMILY_COUNT] = {4, 4, 16, 4};

// Program ids of the variants, -1 until built.
struct DefaultProgramIds {
    int32_t textured[4] = {-1, -1, -1, -1};
    int32_t texturedNormal[4] = {-1, -1, -1, -1};
    int32_t lit[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t untextured[4] = {-1, -1, -1, -1};
};

extern DefaultProgramIds g_DefaultPrograms;

// The id slot of a family's variant (null outside the family).
int32_t* DefaultPrograms_Slot(DefaultFamily family, int32_t variant);

// Builds every family whose first id is -1 (device start). A variant that fails keeps id -1; its
// draws are dropped.
void DefaultPrograms_Build();
// Forgets all 28 ids (the program table is freed with them).
void DefaultPrograms_Reset();

// The built-in vertex layouts are given by their stride; a vertex-format id has this bit.
constexpr int32_t kVertexFormatBit = 0x1000000;

// One element of a vertex format as program selection sees it: its usage (1 position, 2 colour,
// 3 normal, 4 texture coordinate, others) and usage index (earlier elements of the same usage).
struct VertexFormatUsage {
    int32_t usage;
    int32_t usageIndex;
};
// Installed by the vertex formats: the elements of format id, valid until the formats change; false
// when id names no format. While null, no id names a format.
using VertexFormatUsagesFn = bool (*)(int32_t id, const VertexFormatUsage** elements, int32_t* count);
extern VertexFormatUsagesFn g_VertexFormatUsages;

namespace Graphics {
// The program to draw a layout with (stride 16, 24, 36 or a vertex-format id): the active user
// program, else the default variant for the layout and the fog, alpha-test and lighting states.
// Makes it current, uploads the matrices when they changed since its last upload, the fog and
// alpha-test values when those are on, the lights for a lit variant, and enables the attribute
// arrays the layout feeds (recorded for DisableAttributes). Null, with nothing enabled, when the
// layout fits no program or the variant failed to build: the draw is dropped.
ShaderProgram* SelectProgram(int32_t layout);
// Disables the attribute arrays the last SelectProgram enabled.
void DisableAttributes();
} // namespace Graphics
