/*
 * Draws the physics engine's debug shapes with the runner's own drawing primitives. Each draw
 * method receives positions in metres and divides them by the world's scale to get drawing
 * coordinates. It sets its colour through a scope object that restores the previous one, so debug
 * drawing leaves the current draw colour as it was. Engine colours are packed into one integer by
 * Physics_DebugColour, and Physics_MapDebugFlags translates the script's flag bits into the
 * engine's.
 */
#include "Files/Physics/PhysicsDebugRender.h"

#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Physics/Physics_Main.h"

namespace physics_debug_render {
namespace {

constexpr float kTransformLength = 0.4f; // metres
// Both constants use the layout of Physics_DebugColour: red in the low byte, blue in bits 16 to
// 23.
constexpr uint32_t kRed = 255u;
constexpr uint32_t kBlue = 255u << 16;

uint32_t Channel(float value) {
    // Truncation of channel x 256 to its low byte: 1.0 wraps to 0, as the colour rule has it. A value
    // that is not finite or out of range gives 0 rather than an undefined conversion.
    const float scaled = value * 256.0f;
    // The test is negated so that NaN, which fails both comparisons, also gives 0. In range, 0.5
    // becomes 128 and 1.5 becomes 384, whose low byte is 128.
    if (!(scaled >= 0.0f && scaled < 4294967296.0f)) return 0;
    return uint32_t(scaled) & 0xFFu;
}

// Sets the draw colour for one operation and puts the previous one back when the operation ends.
class DrawColourScope {
public:
    // The old colour is saved in the initialiser, before the body replaces it. Copying is disabled
    // because a copy would restore the colour a second time.
    explicit DrawColourScope(uint32_t colour) : m_saved(GR_Draw_GetColour()) { GR_Draw_SetColour(colour); }
    ~DrawColourScope() { GR_Draw_SetColour(m_saved); }
    DrawColourScope(const DrawColourScope&) = delete;
    DrawColourScope& operator=(const DrawColourScope&) = delete;

private:
    uint32_t m_saved;
};

uint32_t ColourOf(const b2Color& colour) {
    return Physics_DebugColour(colour.r, colour.g, colour.b);
}

} // namespace
} // namespace physics_debug_render

using physics_debug_render::ColourOf;
using physics_debug_render::DrawColourScope;

uint32_t Physics_DebugColour(float red, float green, float blue) {
    using physics_debug_render::Channel;
    // For example (0.5, 0.25, 0) gives 128 | 64 << 8 = 16512.
    return Channel(red) | Channel(green) << 8 | Channel(blue) << 16;
}

uint32_t Physics_MapDebugFlags(uint32_t scriptFlags) {
    // The bits cannot be passed straight through: script bit 4 is centre of mass, while the
    // engine's own 4 is the bounding box. Script bits without a row, such as 16, are dropped.
    static constexpr struct {
        uint32_t script, engine;
    } kMap[] = {{1, b2Draw::e_shapeBit},
                {2, b2Draw::e_jointBit},
                {4, b2Draw::e_centerOfMassBit},
                {8, b2Draw::e_aabbBit},
                {64, b2Draw::e_pairBit}};
    uint32_t flags = 0;
    for (const auto& m : kMap)
        if ((scriptFlags & m.script) != 0) flags |= m.engine;
    return flags;
}

float CPhysicsDebugRender::Scale() const {
    // Metres per drawing unit: at 0.1, a point 2 metres out is drawn at 20. It is read anew by
    // each draw call and must not be zero.
    return m_pWorld->m_scale;
}

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& colour) {
    DrawColourScope scope(ColourOf(colour));
    const float s = Scale();
    for (int32 i = 0; i < vertexCount; ++i) {
        const b2Vec2& a = vertices[i];
        // The modulo closes the outline: with 4 vertices, the last edge joins 3 to 0.
        const b2Vec2& b = vertices[(i + 1) % vertexCount];
        GR_Draw_Line(a.x / s, a.y / s, b.x / s, b.y / s);
    }
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& colour) {
    DrawColourScope scope(ColourOf(colour));
    const float s = Scale();
    // A fan around vertex 0, which fills convex polygons: 5 vertices give (0,1,2), (0,2,3) and
    // (0,3,4). Fewer than 3 draw nothing.
    for (int32 i = 0; i + 2 < vertexCount; ++i) {
        const b2Vec2& a = vertices[0];
        const b2Vec2& b = vertices[i + 1];
        const b2Vec2& c = vertices[i + 2];
        GR_Draw_Triangle(false, a.x / s, a.y / s, b.x / s, b.y / s, c.x / s, c.y / s);
    }
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) {
    DrawColourScope scope(ColourOf(colour));
    const float s = Scale();
    GR_Draw_Ellipse(true, (centre.x - radius) / s, (centre.y - radius) / s, (centre.x + radius) / s,
                    (centre.y + radius) / s);
}

// The unnamed axis parameter is ignored, so the circle's rotation is not shown.
void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&,
                                          const b2Color& colour) {
    DrawColourScope scope(ColourOf(colour));
    const float s = Scale();
    GR_Draw_Ellipse(false, (centre.x - radius) / s, (centre.y - radius) / s, (centre.x + radius) / s,
                    (centre.y + radius) / s);
}

void CPhysicsDebugRender::DrawParticles(const PhysicsVec2* centres, float radius,
                                        const ParticleColour* colours, int32_t count) {
    const float s = Scale();
    for (int32_t i = 0; i < count; ++i) {
        // Dividing by 256 is exact in float; dividing by 255 would turn a full byte into 1.0,
        // which Channel wraps to 0.
        const ParticleColour& c = colours[i];
        // The colour rule reads channels of 1/256: each byte comes back as it is.
        DrawColourScope scope(
            Physics_DebugColour(float(c.r) / 256.0f, float(c.g) / 256.0f, float(c.b) / 256.0f));
        const PhysicsVec2& p = centres[i];
        GR_Draw_Ellipse(true, (p.x - radius) / s, (p.y - radius) / s, (p.x + radius) / s, (p.y + radius) / s);
    }
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    DrawColourScope scope(ColourOf(colour));
    const float s = Scale();
    GR_Draw_Line(p1.x / s, p1.y / s, p2.x / s, p2.y / s);
}

void CPhysicsDebugRender::DrawTransform(const b2Transform& xf) {
    using physics_debug_render::kTransformLength;
    const float s = Scale();
    const b2Vec2 x = xf.p + kTransformLength * xf.q.GetXAxis();
    const b2Vec2 y = xf.p + kTransformLength * xf.q.GetYAxis();
    {
        // The inner block restores the colour before the blue scope saves it, so red is not what
        // gets put back at the end.
        DrawColourScope scope(physics_debug_render::kRed);
        GR_Draw_Line(xf.p.x / s, xf.p.y / s, x.x / s, x.y / s);
    }
    DrawColourScope scope(physics_debug_render::kBlue);
    GR_Draw_Line(xf.p.x / s, xf.p.y / s, y.x / s, y.y / s);
}

void CPhysicsDebugRender::DrawPoint(const b2Vec2& p, float size, const b2Color& colour) {
    DrawColourScope scope(ColourOf(colour));
    // The size is not divided by the scale, so a point stays equally large at any scale: size 4 at
    // 1 metre and scale 0.1 spans 8 to 12.
    const float s = Scale(), half = 0.5f * size;
    GR_Draw_Rectangle(false, p.x / s - half, p.y / s - half, p.x / s + half, p.y / s + half);
}
