// Debug drawing of a physics world with the game's own 2D primitives (GR_Draw.h): the engine hands
// its shapes, joints, boxes and centres of mass to CPhysicsDebugRender in metres, which draws them in
// room units (metres / the world's scale). Every operation sets the draw colour from the engine's
// colour, draws, and puts the previous draw colour back, whatever it drew. Seen only inside
// Files/Physics/ (and by tests): the facade draws through PhysicsWorld::DrawDebug and
// PhysicsWorld::DrawBodyDebug. Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

#include "Files/Physics/PhysicsParticleSystem.h"

class PhysicsWorld;

// The draw colour word of an engine colour: each channel x 256, truncated, its low 8 bits kept; red
// in the low byte, blue in bits 16 to 23 (so a channel of 1.0 gives 0 and 0.9 gives 230).
uint32_t Physics_DebugColour(float red, float green, float blue);

// The engine's draw flags for the script's debug flags: 1 shapes, 2 joints, 4 centres of mass, 8
// bounding boxes, 64 broad-phase pairs; other bits are ignored.
uint32_t Physics_MapDebugFlags(uint32_t scriptFlags);

class CPhysicsDebugRender : public b2Draw {
public:
    // Reads the world's scale at every call (not owned).
    explicit CPhysicsDebugRender(const PhysicsWorld* world) : m_pWorld(world) {}
    ~CPhysicsDebugRender() override = default;

    // The closed outline as lines.
    void DrawPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& colour) override;
    // Filled triangles fanned from vertex 0: (0, i + 1, i + 2) for i from 0 to count - 3.
    void DrawSolidPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& colour) override;
    // An outlined ellipse over centre +- radius.
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    // The same ellipse filled; the axis is not drawn.
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis,
                         const b2Color& colour) override;
    // Each particle's outlined circle in its own colour (its alpha dropped). The engine's debug draw
    // has no particles, so only a caller that holds particles calls this.
    virtual void DrawParticles(const PhysicsVec2* centres, float radius, const ParticleColour* colours,
                               int32_t count);
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    // 0.4 m along the transform's x axis in red (255) and along its y axis in blue (255 << 16).
    void DrawTransform(const b2Transform& xf) override;
    // A filled square of size pixels about the point.
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;

private:
    float Scale() const;
    const PhysicsWorld* m_pWorld;
};
