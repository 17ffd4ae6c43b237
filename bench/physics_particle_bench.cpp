// Liquid particles against the physics library's own bodies on the same scene, in the same run: N
// water particles of radius 0.05 m (2,000, 5,000 and 10,000) in a static box with 20 dynamic 1 m
// boxes. The room's side steps PhysicsWorld::Update (the library's step for the boxes, then the
// particle step); the peer makes N dynamic circles of the same radius in the same box with the
// library directly and calls b2World::Step. Time per iteration is 60 steps of 1/60 s (ms per step =
// the time / 60); each scene is built and settled for 30 steps, untimed, first. The peer runs one
// iteration: packed circles cost it seconds a step.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"

namespace {

constexpr int32_t kSteps = 60;
constexpr int32_t kSettle = 30;
constexpr int32_t kBodies = 20;
constexpr float kRadius = 0.05f;
constexpr float kHalfWidth = 6.0f; // the box's inside: 12 m wide, open above, floor at y = 0
constexpr int32_t kIterations = 10;

struct Placed {
    float x, y, halfWidth, halfHeight;
};
std::vector<Placed> Walls() {
    return {{0.0f, 0.5f, kHalfWidth + 1.0f, 0.5f},
            {-kHalfWidth - 0.5f, -10.0f, 0.5f, 10.0f},
            {kHalfWidth + 0.5f, -10.0f, 0.5f, 10.0f}};
}
std::vector<Placed> Bodies() {
    std::vector<Placed> bodies;
    for (int32_t i = 0; i < kBodies; ++i)
        bodies.push_back({-5.0f + 1.1f * float(i % 10), -8.0f - 1.5f * float(i / 10), 0.5f, 0.5f});
    return bodies;
}
// N points on the fill grid of a block resting on the floor, as a group fills its shape.
std::vector<b2Vec2> Water(int32_t n) {
    const float stride = 0.75f * 2.0f * kRadius;
    const int32_t columns = int32_t(2.0f * (kHalfWidth - 0.2f) / stride);
    std::vector<b2Vec2> points;
    for (int32_t i = 0; i < n; ++i)
        points.emplace_back(-kHalfWidth + 0.2f + stride * float(i % columns),
                            -kRadius - stride * float(i / columns));
    return points;
}

// The room: one object whose instances hold the walls and the boxes, and the particles made
// one by one at the water points.
struct ParticleRoom {
    explicit ParticleRoom(int32_t n) {
        m_object = new CObject(0, "obj_body");
        Object_Add(m_object);
        CurrentRoom = &m_room;
        m_room.m_pPhysicsWorld = new PhysicsWorld(60, 1.0f);
        int32_t id = 100001;
        for (const Placed& p : Walls()) Make(p, 0.0f, id++);
        for (const Placed& p : Bodies()) Make(p, 1.0f, id++);
        PhysicsParticleSystem& particles = *m_room.m_pPhysicsWorld->m_pParticles;
        particles.SetRadius(kRadius);
        for (const b2Vec2& p : Water(n)) {
            ParticleDef def;
            def.position = {p.x, p.y};
            particles.CreateParticle(def);
        }
    }
    ~ParticleRoom() {
        for (CInstance* i : m_instances) delete i;
        delete m_room.m_pPhysicsWorld;
        m_room.m_pPhysicsWorld = nullptr;
        CurrentRoom = nullptr;
        Object_Clear();
        delete m_object;
        PhysicsFixture_FreeAll();
    }
    void Make(const Placed& p, float density, int32_t id) {
        auto* instance = new CInstance(p.x, p.y, id, m_object->m_index, false);
        instance->m_pObject = m_object;
        instance->m_instanceFlags = INSTANCE_FLAG_CREATED;
        m_object->AddInstance(instance);
        m_room.AddInstance(instance);
        m_instances.push_back(instance);
        PhysicsFixture* fixture = PhysicsFixture_Create();
        PhysicsFixture_SetBoxShape(fixture, p.halfWidth, p.halfHeight);
        fixture->density = density;
        m_room.m_pPhysicsWorld->BindFixture(fixture, instance, false, 0.0f, 0.0f);
        PhysicsFixture_Delete(fixture->id);
    }
    CObject* m_object = nullptr;
    CRoom m_room;
    std::vector<CInstance*> m_instances;
};

void BM_Step_Particles(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto room = std::make_unique<ParticleRoom>(n);
        for (int32_t i = 0; i < kSettle; ++i) room->m_room.m_pPhysicsWorld->Update(60, false);
        state.ResumeTiming();
        for (int32_t i = 0; i < kSteps; ++i) room->m_room.m_pPhysicsWorld->Update(60, false);
        state.PauseTiming();
        room.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_Step_Particles)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peer: the same box and boxes, and a dynamic circle of the particles' radius at each water point.
void BM_Step_Box2DCircles(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<b2World>(b2Vec2(0.0f, 10.0f));
        const auto add = [&](b2Vec2 at, const b2Shape& shape, float density) {
            b2BodyDef def;
            def.type = density > 0.0f ? b2_dynamicBody : b2_staticBody;
            def.position = at;
            b2FixtureDef fixture;
            fixture.shape = &shape;
            fixture.density = density;
            fixture.friction = 0.2f;
            world->CreateBody(&def)->CreateFixture(&fixture);
        };
        for (const Placed& p : Walls()) {
            b2PolygonShape box;
            box.SetAsBox(p.halfWidth, p.halfHeight);
            add(b2Vec2(p.x, p.y), box, 0.0f);
        }
        for (const Placed& p : Bodies()) {
            b2PolygonShape box;
            box.SetAsBox(p.halfWidth, p.halfHeight);
            add(b2Vec2(p.x, p.y), box, 1.0f);
        }
        b2CircleShape circle;
        circle.m_radius = kRadius;
        for (const b2Vec2& p : Water(n)) add(p, circle, 1.0f);
        for (int32_t i = 0; i < kSettle; ++i) world->Step(1.0f / 60.0f, kIterations, kIterations);
        state.ResumeTiming();
        for (int32_t i = 0; i < kSteps; ++i) world->Step(1.0f / 60.0f, kIterations, kIterations);
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_Step_Box2DCircles)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
