// A current room with a physics world for tests of the physics glue and its builtins: an object
// "obj_body", instances at chosen places, fixture templates bound to them, and the builtins called
// by name. The fixture and joint tables start empty (ids from 1), the collision pair set is empty,
// physics_debug is off and the physics hooks are unset; all are put back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Files/Physics/Physics_Main.h"
#include "Files/Value/RValue.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"

class PhysicsRoomTest : public ErrorStateFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Gives the room a world (replacing one it has).
    PhysicsWorld* MakeWorld(int32_t updateSpeed, float scale);
    PhysicsWorld* World() const;
    CInstance* Add(float x, float y);
    CInstance* Add(float x, float y, CObject* object);
    // Objects that the game's Collision events join (in the pair set).
    static void Pair(const CObject* a, const CObject* b);
    // A template with that shape (metres) and density.
    PhysicsFixture* Circle(float radius, float density);
    PhysicsFixture* Box(float halfWidth, float halfHeight, float density);
    // Binds through the world; the instance's fixture id or -1.
    int32_t Bind(const PhysicsFixture* fixture, CInstance* instance, float offsetX = 0.0f,
                 float offsetY = 0.0f);
    // The builtin of that name called with these arguments, self as given; the result (released
    // by the caller when it holds a string, which no physics builtin gives).
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr);
    double CallReal(const char* name, std::vector<RValue> args, CInstance* self = nullptr);

    std::unique_ptr<InstanceWorld> m_world;
    CObject* m_object = nullptr;

private:
    int32_t m_nextId = 100001;
    PhysicsCalls m_savedCalls{};
};
