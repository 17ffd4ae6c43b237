// Looking into a world without changing it: ray casts against one body's fixtures and the debug
// drawing of the whole world or of one body.
#include <cmath>

#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Main.h"

namespace physics_inspect {
namespace {

// The body of the object when this world's engine made it, else null.
const b2Body* EngineBodyOf(const PhysicsWorld* world, const PhysicsObject* object) {
    const Box2DBody* body = Box2D_BodyOf(object);
    return body != nullptr && body->m_pWorld == world ? body->m_body : nullptr;
}

// Takes world points in metres and divides by s, the metres in one room unit, to draw in room
// units.
void Line(b2Vec2 a, b2Vec2 b, float s) {
    GR_Draw_Line(a.x / s, a.y / s, b.x / s, b.y / s);
}

// Shape points are local to the body, so each goes through xf first. Shapes other than polygons
// and circles draw nothing.
void DrawFixture(const b2Fixture* fixture, const b2Transform& xf, float s) {
    const b2Shape* shape = fixture->GetShape();
    if (shape->GetType() == b2Shape::e_polygon) {
        const auto* polygon = static_cast<const b2PolygonShape*>(shape);
        for (int32 i = 0; i < polygon->m_count; ++i)
            Line(b2Mul(xf, polygon->m_vertices[i]),
                 b2Mul(xf, polygon->m_vertices[(i + 1) % polygon->m_count]), s);
    } else if (shape->GetType() == b2Shape::e_circle) {
        const auto* circle = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 c = b2Mul(xf, circle->m_p);
        const float r = circle->m_radius;
        GR_Draw_Ellipse(true, (c.x - r) / s, (c.y - r) / s, (c.x + r) / s, (c.y + r) / s);
    }
}

void DrawJoint(const b2Joint* joint, const b2Body* body, float s) {
    switch (joint->GetType()) {
    case e_revoluteJoint: {
        // The cross is 4 room units wide whatever the scale.
        const b2Vec2 a = joint->GetAnchorA();
        const float x = a.x / s, y = a.y / s;
        GR_Draw_Line(x - 2.0f, y - 2.0f, x + 2.0f, y + 2.0f);
        GR_Draw_Line(x - 2.0f, y + 2.0f, x + 2.0f, y - 2.0f);
        break;
    }
    case e_prismaticJoint:
        // The far end is the position of the body being drawn, so the same joint gives a different
        // line when drawn from its other body.
        Line(joint->GetAnchorA(), body->GetPosition(), s);
        break;
    case e_distanceJoint:
        Line(joint->GetAnchorA(), joint->GetAnchorB(), s);
        break;
    case e_pulleyJoint: {
        // The engine's ground-anchor getters are not const; nothing here changes the joint.
        auto* pulley = static_cast<b2PulleyJoint*>(const_cast<b2Joint*>(joint));
        // Picks the rope end on this body's side; the line between the two ground anchors is the
        // same from either side.
        const bool isA = pulley->GetBodyA() == body;
        Line(isA ? pulley->GetAnchorA() : pulley->GetAnchorB(),
             isA ? pulley->GetGroundAnchorA() : pulley->GetGroundAnchorB(), s);
        Line(pulley->GetGroundAnchorA(), pulley->GetGroundAnchorB(), s);
        break;
    }
    default:
        break;
    }
}

} // namespace
} // namespace physics_inspect

// Casts a ray given in room units and keeps the nearest hit. The fraction is a share of the way
// from the first point to the second, so it needs no scaling back: with a scale of 0.1, a ray from
// x = 0 to 100 runs 10 metres, and a hit at 2.5 metres gives 0.25, which is x = 25 in the room. On
// false, normal and fraction are left untouched.
bool PhysicsWorld::RayCastObject(const PhysicsObject* object, float x1, float y1, float x2, float y2,
                                 float maxFraction, PhysicsVec2* normal, float* fraction) const {
    const b2Body* body = physics_inspect::EngineBodyOf(this, object);
    if (body == nullptr) return false;
    const float s = m_scale;
    // The scaled values are tested as well, because a finite coordinate can overflow once
    // multiplied by the scale.
    if (!Physics_CheckFinite("physics_raycast",
                             {x1, y1, x2, y2, maxFraction, x1 * s, y1 * s, x2 * s, y2 * s}))
        return false;
    b2RayCastInput input;
    input.p1 = b2Vec2(x1 * s, y1 * s);
    input.p2 = b2Vec2(x2 * s, y2 * s);
    // A limit of 1 ends the ray at the second point; 2 lets it run on for the same length again.
    input.maxFraction = maxFraction;
    bool hit = false;
    for (const b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
        // A chain shape has one child for each edge, and a cast tests one child at a time.
        for (int32 child = 0; child < f->GetShape()->GetChildCount(); ++child) {
            b2RayCastOutput output;
            if (!f->RayCast(&output, input, child)) continue;
            // The first hit is taken without reading *fraction, so the caller need not initialise
            // it. On a tie the earlier hit stays.
            if (hit && !(output.fraction < *fraction)) continue;
            hit = true;
            *fraction = output.fraction;
            *normal = {output.normal.x, output.normal.y};
        }
    }
    return hit;
}

void PhysicsWorld::DrawDebug(uint32_t scriptFlags) {
    b2Draw* draw = m_pEngine->debugDraw;
    b2World& world = m_pEngine->world;
    // Flags and the installed draw go back whatever the draw does.
    struct Restore {
        b2Draw* draw;
        b2World* world;
        ~Restore() {
            // Resets to 0 and null, not to earlier values, so flags set before the call are lost.
            draw->SetFlags(0);
            world->SetDebugDraw(nullptr);
        }
    } restore{draw, &world};
    draw->SetFlags(Physics_MapDebugFlags(scriptFlags));
    world.SetDebugDraw(draw);
    world.DebugDraw();
}

uint32_t PhysicsWorld::DebugDrawFlags() const {
    return m_pEngine->debugDraw->GetFlags();
}

void PhysicsWorld::DrawBodyDebug(const PhysicsObject* object) const {
    const b2Body* body = physics_inspect::EngineBodyOf(this, object);
    if (body == nullptr) return;
    const b2Transform& xf = body->GetTransform();
    for (const b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
        physics_inspect::DrawFixture(f, xf, m_scale);
    // The engine links each joint into the lists of both its bodies; this walks only the list of
    // the body asked for.
    for (const b2JointEdge* edge = body->GetJointList(); edge != nullptr; edge = edge->next)
        physics_inspect::DrawJoint(edge->joint, body, m_scale);
}
