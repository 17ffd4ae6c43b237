/*
 * Keeps a table of light slots and sends the enabled ones to a shader program. The Light_Define
 * functions fill a slot, Light_Enable switches it and recounts the enabled lights by kind, and
 * Light_Upload packs them into one array for directional and one for point lights. Defining a
 * light neither enables it nor refreshes the counts, so a change of type reaches them at the next
 * Light_Enable.
 */
#include "Files/Graphics_API/CommonOpenGL/GLLights.h"

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"

LightTable g_Lights;
ScriptLightTable g_ScriptLights;
// Black in the byte order ColourOf reads. Light_DefineAmbient and Light_Reset leave this word and
// the switch below alone.
uint32_t g_LightAmbientWord = 0xFF000000u;
bool g_LightingSwitch = false;

namespace {

constexpr float kDirectionalRange = 1000000.0f;
constexpr float kSmallestPointRange = 0.001f;

int32_t Slot(int32_t index) {
    // In C++ the remainder takes the sign of the dividend, hence the correction: -1 becomes the
    // last slot and kLightSlots becomes 0. Every index is therefore valid, but indices a multiple
    // of kLightSlots apart share a slot.
    int32_t slot = index % kLightSlots;
    return slot < 0 ? slot + kLightSlots : slot;
}

// Red is in the low byte and the top byte is ignored: 0x0000FF80 gives about 0.502, 1, 0, and
// alpha is fixed at 1.
void ColourOf(uint32_t colour, float* out) {
    out[0] = static_cast<float>(colour & 0xFF) / 255.0f;
    out[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

void SetVec4(float* out, float x, float y, float z, float w) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

} // namespace

void Light_DefineAmbient(uint32_t colour) {
    ColourOf(colour, g_Lights.ambient);
}

void Light_DefineDirection(int32_t index, uint32_t colour, float dx, float dy, float dz) {
    int32_t s = Slot(index);
    ColourOf(colour, g_Lights.colour[s]);
    // The direction is stored as given, without normalising.
    SetVec4(g_Lights.position[s], dx, dy, dz, 0.0f);
    g_Lights.range[s] = kDirectionalRange;
    g_Lights.type[s] = LIGHT_DIRECTIONAL;
}

void Light_DefinePoint(int32_t index, uint32_t colour, float x, float y, float z, float range) {
    int32_t s = Slot(index);
    ColourOf(colour, g_Lights.colour[s]);
    SetVec4(g_Lights.position[s], x, y, z, 1.0f);
    // A range of zero or less, or NaN, fails the comparison and becomes the small positive one.
    g_Lights.range[s] = range > 0.0f ? range : kSmallestPointRange;
    g_Lights.type[s] = LIGHT_POINT;
}

void Light_Enable(int32_t index, bool enable) {
    // The mask is one byte, so slot numbers must stay below 8.
    uint8_t bit = static_cast<uint8_t>(1u << Slot(index));
    if (enable)
        g_Lights.enableMask |= bit;
    else
        g_Lights.enableMask &= static_cast<uint8_t>(~bit);
    // Counting afresh instead of adjusting by one keeps the counts right when a light is enabled
    // twice or its type has changed.
    int32_t directional = 0;
    int32_t point = 0;
    for (int32_t s = 0; s < kLightSlots; ++s) {
        if ((g_Lights.enableMask & (1u << s)) == 0) continue;
        if (g_Lights.type[s] == LIGHT_DIRECTIONAL)
            ++directional;
        else
            ++point;
    }
    g_Lights.directionalCount = directional;
    g_Lights.pointCount = point;
    // The larger count is taken because Light_Upload gives both arrays the same length: 3
    // directional and 1 point light need 3.
    g_Lights.lightsNeeded = directional > point ? directional : point;
}

void Light_Reset() {
    g_Lights = LightTable();
    g_ScriptLights = ScriptLightTable();
}

void Light_Upload(const ShaderProgram* program, int32_t count) {
    if (program == nullptr) return;
    // At least one entry is sent even with no light enabled, so black replaces the colours of an
    // earlier upload.
    if (count < 1) count = 1;
    if (count > kLightSlots) count = kLightSlots;
    float dirs[kLightSlots][4];
    float dirColours[kLightSlots][4];
    float points[kLightSlots][4];
    float pointColours[kLightSlots][4];
    for (int32_t i = 0; i < count; ++i) {
        // Entries no light fills keep this placeholder vector and a zero colour.
        SetVec4(dirs[i], 0.0f, 1.0f, 0.0f, 1.0f);
        SetVec4(points[i], 0.0f, 1.0f, 0.0f, 1.0f);
        SetVec4(dirColours[i], 0.0f, 0.0f, 0.0f, 0.0f);
        SetVec4(pointColours[i], 0.0f, 0.0f, 0.0f, 0.0f);
    }
    // The counts behind `count` may be stale (a type changed since the last Light_Enable): each
    // type fills at most `count` entries whatever the mask holds now.
    int32_t nextDir = 0;
    int32_t nextPoint = 0;
    for (int32_t s = 0; s < kLightSlots; ++s) {
        if ((g_Lights.enableMask & (1u << s)) == 0) continue;
        const float* p = g_Lights.position[s];
        bool directional = g_Lights.type[s] == LIGHT_DIRECTIONAL;
        int32_t& next = directional ? nextDir : nextPoint;
        // Skips rather than stops, as a later slot may hold the other kind. With count 2 and slots
        // 0 to 2 enabled as point, directional, point, points takes slots 0 and 2, and dirs takes
        // slot 1 plus one placeholder.
        if (next >= count) continue;
        float (*pos)[4] = directional ? dirs : points;
        float (*col)[4] = directional ? dirColours : pointColours;
        // The fourth component carries the range, not the 0 or 1 stored in position.
        SetVec4(pos[next], p[0], p[1], p[2], g_Lights.range[s]);
        SetVec4(col[next], g_Lights.colour[s][0], g_Lights.colour[s][1], g_Lights.colour[s][2],
                g_Lights.colour[s][3]);
        ++next;
    }
    // glUniform4fv writes to the program in use, so this program must already be current. A
    // location of -1 is skipped.
    const int32_t* u = program->uniforms;
    if (u[SU_LIGHT_AMBIENT] != -1) glUniform4fv(u[SU_LIGHT_AMBIENT], 1, g_Lights.ambient);
    if (u[SU_LIGHT_DIR] != -1) glUniform4fv(u[SU_LIGHT_DIR], count, &dirs[0][0]);
    if (u[SU_LIGHT_DIR_COLOUR] != -1) glUniform4fv(u[SU_LIGHT_DIR_COLOUR], count, &dirColours[0][0]);
    if (u[SU_LIGHT_POINT_POSRANGE] != -1) glUniform4fv(u[SU_LIGHT_POINT_POSRANGE], count, &points[0][0]);
    if (u[SU_LIGHT_POINT_COLOUR] != -1) glUniform4fv(u[SU_LIGHT_POINT_COLOUR], count, &pointColours[0][0]);
}
