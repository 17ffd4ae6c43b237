// The light table of the default programs: eight slots of directional or point lights, an enable
// mask, and the ambient colour. The light builtins define and enable lights; the lit default
// programs receive them at each draw. Main thread only.
#pragma once

#include <cstdint>

struct ShaderProgram;

constexpr int kLightSlots = 8;

enum LightType : int32_t {
    LIGHT_DIRECTIONAL = 0,
    LIGHT_POINT = 1,
};

struct LightTable {
    float colour[kLightSlots][4] = {};   // red, green, blue / 255, alpha 1
    float position[kLightSlots][4] = {}; // point: x, y, z, 1; directional: x, y, z, 0
    float range[kLightSlots] = {};       // point: above 0 (0.001 at least); directional: 1,000,000
    int32_t type[kLightSlots] = {};
    uint8_t enableMask = 0;
    // Counted at each Light_Enable: a type change of an enabled light counts only at the next one.
    int32_t directionalCount = 0;
    int32_t pointCount = 0;
    int32_t lightsNeeded = 0; // the larger of the two counts, 0..8
    float ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

extern LightTable g_Lights;
// The ambient colour word game shaders receive (mv_AmbientColour, red in the low byte, alpha in the
// high byte; opaque black at start) and whether lighting is switched on for them (mv_LightingEnabled).
extern uint32_t g_LightAmbientWord;
extern bool g_LightingSwitch;

// The lights as the light builtins defined them, which draw_light_get and the game shaders read
// back: per slot the direction (-nx, -ny, -nz, 1) of a directional light (n its normalised direction;
// zeros for a point light), the position and range (x, y, z, range) of a point light (zeros for a
// directional one), the colour (red, green, blue / 255, alpha 1), the enabled flag (1 or 0) and the
// type.
struct ScriptLightTable {
    float direction[kLightSlots][4] = {};
    float position[kLightSlots][4] = {};
    float colour[kLightSlots][4] = {};
    float enabled[kLightSlots] = {};
    int32_t type[kLightSlots] = {};
};
extern ScriptLightTable g_ScriptLights;

// colour: 24-bit colour word, red in the low byte. Indices are taken modulo 8.
void Light_DefineAmbient(uint32_t colour);
void Light_DefineDirection(int32_t index, uint32_t colour, float dx, float dy, float dz);
// A range that is not above 0 becomes 0.001.
void Light_DefinePoint(int32_t index, uint32_t colour, float x, float y, float z, float range);
void Light_Enable(int32_t index, bool enable);
// Forgets every light (start values), the script light table's too.
void Light_Reset();

// Sends the ambient colour and the light arrays of `count` entries (1..8) to a lit program, which
// must be current. Enabled slots fill the entries of their type in slot order, at most `count` of
// each; entries no light filled get (0, 1, 0, 1) with colour 0.
void Light_Upload(const ShaderProgram* program, int32_t count);
