/*
 * Sets up and clears the global physics state around each test and offers short ways to fill a
 * room. A test first calls MakeWorld, then adds instances, makes fixture templates and binds them
 * through that world. The builtins are reached through their registered entries, as a lookup by
 * name.
 */
#include "support/PhysicsRoom.h"

#include "Files/Function/Function_Physics.h"
#include "Files/Object/Collision_Pairs.h"
#include "Files/Physics/Physics_Joint.h"
#include "support/BuiltinCall.h"

void PhysicsRoomTest::SetUp() {
    ErrorStateFixture::SetUp();
    LoadedGame(true);
    PhysicsFixture_FreeAll();
    JointTable_Reset();
    g_CollisionObjectPairs.Clear();
    // Saved before two hooks are cleared, so that TearDown can put the whole table back.
    m_savedCalls = g_PhysicsCalls;
    // No events; the room's world is still found through the installed table.
    g_PhysicsCalls.endOfPath = nullptr;
    g_PhysicsCalls.collision = nullptr;
    g_PhysicsDebug = false;
    m_world = std::make_unique<InstanceWorld>();
    m_object = m_world->AddObject(0, "obj_body");
}

void PhysicsRoomTest::TearDown() {
    m_world.reset(); // the instances (and their bodies) go before the room's world
    // Checked before the reset below, which would hide joints left behind.
    EXPECT_EQ(JointTable_Count(), 0) << "joints outlived their world";
    JointTable_Reset();
    g_CollisionObjectPairs.Clear();
    g_PhysicsCalls = m_savedCalls;
    PhysicsFixture_FreeAll();
    g_PhysicsDebug = false;
    ErrorStateFixture::TearDown();
}

PhysicsWorld* PhysicsRoomTest::MakeWorld(int32_t updateSpeed, float scale) {
    // Deletes the old world first, so pointers from an earlier MakeWorld or World() are no longer
    // valid. With no world yet, deleting null does nothing.
    delete m_world->m_room.m_pPhysicsWorld;
    m_world->m_room.m_pPhysicsWorld = new PhysicsWorld(updateSpeed, scale);
    return m_world->m_room.m_pPhysicsWorld;
}

PhysicsWorld* PhysicsRoomTest::World() const {
    return m_world->m_room.m_pPhysicsWorld;
}

CInstance* PhysicsRoomTest::Add(float x, float y) {
    return Add(x, y, m_object);
}

void PhysicsRoomTest::Pair(const CObject* a, const CObject* b) {
    // The pair is keyed by object indices, so it covers all instances of the two objects.
    g_CollisionObjectPairs.Add(Collision_PairSet::Key(a->m_index, b->m_index));
}

CInstance* PhysicsRoomTest::Add(float x, float y, CObject* object) {
    // Ids rise from 100001, so each instance of a test gets its own.
    CInstance* instance = m_world->AddInstance(object, m_nextId++);
    instance->m_x = x;
    instance->m_y = y;
    return instance;
}

PhysicsFixture* PhysicsRoomTest::Circle(float radius, float density) {
    PhysicsFixture* f = PhysicsFixture_Create();
    PhysicsFixture_SetCircleShape(f, radius);
    f->density = density;
    return f;
}

PhysicsFixture* PhysicsRoomTest::Box(float halfWidth, float halfHeight, float density) {
    PhysicsFixture* f = PhysicsFixture_Create();
    PhysicsFixture_SetBoxShape(f, halfWidth, halfHeight);
    f->density = density;
    return f;
}

int32_t PhysicsRoomTest::Bind(const PhysicsFixture* fixture, CInstance* instance, float offsetX,
                              float offsetY) {
    // Needs a world, so MakeWorld must come first.
    return World()->BindFixture(fixture, instance, false, offsetX, offsetY);
}

RValue PhysicsRoomTest::Call(const char* name, std::vector<RValue> args, CInstance* self) {
    const BuiltinFunctionEntry* entry = RegisteredEntry(name, Function_Physics_Register);
    if (entry == nullptr) {
        // Marks the test as failed but lets it run on with a default value.
        ADD_FAILURE() << "no builtin " << name;
        return RValue{};
    }
    return CallBuiltin(entry->m_function, std::move(args), self);
}

double PhysicsRoomTest::CallReal(const char* name, std::vector<RValue> args, CInstance* self) {
    return TakeReal(Call(name, std::move(args), self));
}
