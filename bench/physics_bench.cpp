// One frame of a physics room against the physics library alone on the same scene, in the same run:
// 1,000 dynamic 1 m boxes fall into a static container for 600 frames of 1/60 s. The room's side is
// PhysicsWorld::Update (the step through the collision categories' contact filter, the contact
// listener filling the contact stack, the sync of every instance from its body, and a pair of
// Collision events with an empty body for every gathered contact); the peer builds the same bodies
// and fixtures with the library directly and calls b2World::Step with the same iterations. Time per
// iteration is 600 frames; the scene is built again, untimed, for each.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <memory>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Collision_Pairs.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Script/Script_Main.h"

namespace {

constexpr int32_t kBoxes = 1000;
constexpr int32_t kFrames = 600;
constexpr int32_t kColumns = 25;
constexpr float kScale = 0.1f; // metres per pixel
constexpr int32_t kIterations = 10;

// The scene in metres: a floor and two walls 40 m apart, and the boxes' centres in rows above it.
struct Placed {
    float x, y, halfWidth, halfHeight;
};
std::vector<Placed> Walls() {
    return {{0.0f, 1.0f, 22.0f, 1.0f}, {-21.0f, -40.0f, 1.0f, 40.0f}, {21.0f, -40.0f, 1.0f, 40.0f}};
}
std::vector<Placed> Boxes() {
    std::vector<Placed> boxes;
    for (int32_t i = 0; i < kBoxes; ++i)
        boxes.push_back(
            {-18.0f + 1.5f * float(i % kColumns), -2.0f - 1.5f * float(i / kColumns), 0.5f, 0.5f});
    return boxes;
}

void NoBody(CInstance*, CInstance*) {}

// The room: objects obj_box (0) and obj_wall (1) with Collision events box-box and box-wall, whose
// instances hold the bodies.
struct PhysicsRoom {
    PhysicsRoom() {
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
        m_box = new CObject(0, "obj_box");
        m_wall = new CObject(1, "obj_wall");
        m_box->SetEventCode(EVENT_TYPE_COLLISION, 0, m_code);
        m_box->SetEventCode(EVENT_TYPE_COLLISION, 1, m_code);
        Object_Add(m_box);
        Object_Add(m_wall);
        g_CollisionObjectPairs.Add(Collision_PairSet::Key(0, 0));
        g_CollisionObjectPairs.Add(Collision_PairSet::Key(0, 1));
        CurrentRoom = &m_room;
        m_room.m_pPhysicsWorld = new PhysicsWorld(60, kScale);
        int32_t id = 100001;
        for (const Placed& p : Walls()) Make(m_wall, p, 0.0f, id++);
        for (const Placed& p : Boxes()) Make(m_box, p, 1.0f, id++);
    }
    ~PhysicsRoom() {
        for (CInstance* i : m_instances) delete i; // their bodies first
        delete m_room.m_pPhysicsWorld;
        m_room.m_pPhysicsWorld = nullptr;
        CurrentRoom = nullptr;
        g_CollisionObjectPairs.Clear();
        Object_Clear();
        delete m_box;
        delete m_wall;
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
        PhysicsFixture_FreeAll();
    }
    void Make(CObject* object, const Placed& p, float density, int32_t id) {
        auto* instance = new CInstance(p.x / kScale, p.y / kScale, id, object->m_index, false);
        instance->m_pObject = object;
        instance->m_instanceFlags = INSTANCE_FLAG_CREATED;
        object->AddInstance(instance);
        m_room.AddInstance(instance);
        m_instances.push_back(instance);
        PhysicsFixture* fixture = PhysicsFixture_Create();
        PhysicsFixture_SetBoxShape(fixture, p.halfWidth, p.halfHeight);
        fixture->density = density;
        m_room.m_pPhysicsWorld->BindFixture(fixture, instance, false, 0.0f, 0.0f);
        PhysicsFixture_Delete(fixture->id);
    }

    const CompiledFunctionRecord m_table[1] = {
        {"mvl_Object_obj_box_Collision",
         reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(&NoBody)), nullptr}};
    CCode* m_code = nullptr;
    CObject* m_box = nullptr;
    CObject* m_wall = nullptr;
    CRoom m_room;
    std::vector<CInstance*> m_instances;
};

void BM_Frame_PhysicsWorld(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto room = std::make_unique<PhysicsRoom>();
        state.ResumeTiming();
        for (int32_t frame = 0; frame < kFrames; ++frame) room->m_room.m_pPhysicsWorld->Update(60, false);
        state.PauseTiming();
        room.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Frame_PhysicsWorld)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peer: the same bodies and fixtures made with the library directly, stepped as the world steps.
void BM_Frame_Box2D(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<b2World>(b2Vec2(0.0f, 10.0f));
        auto add = [&](const Placed& p, float density) {
            b2BodyDef def;
            def.type = density > 0.0f ? b2_dynamicBody : b2_staticBody;
            def.position.Set(p.x, p.y);
            b2Body* body = world->CreateBody(&def);
            b2PolygonShape shape;
            shape.SetAsBox(p.halfWidth, p.halfHeight);
            b2FixtureDef fixture;
            fixture.shape = &shape;
            fixture.density = density;
            fixture.friction = 0.2f;
            body->CreateFixture(&fixture);
        };
        for (const Placed& p : Walls()) add(p, 0.0f);
        for (const Placed& p : Boxes()) add(p, 1.0f);
        state.ResumeTiming();
        for (int32_t frame = 0; frame < kFrames; ++frame) world->Step(1.0f / 60.0f, kIterations, kIterations);
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Frame_Box2D)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
