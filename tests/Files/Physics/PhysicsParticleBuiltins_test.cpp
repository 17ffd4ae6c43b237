// The particle builtins: the group table's growth and reuse, the pending definition, unit and angle
// conversions, flags by category, particle records in buffers, deletion and its refusals, and the
// messages without a world.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Platform/MemoryManager.h"
#include "support/PhysicsRoom.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace physics_particle_builtins_test {

// Scale 0.1: 10 room units to the metre.
class PhysicsParticleBuiltinsTest : public PhysicsRoomTest {
protected:
    // Without gravity, particles stay where they were made unless a test moves them, so positions
    // can be compared directly.
    void SetUp() override {
        PhysicsRoomTest::SetUp();
        MakeWorld(60, 0.1f);
        World()->SetGravity(0, 0);
    }
    // Buffers and lists live in tables of their own, not in the world, so they are freed here by
    // id. A test that frees one itself must also take it out of the vector, or it would be freed
    // twice.
    void TearDown() override {
        for (int32_t b : m_buffers) Buffer_Free(b);
        for (int32_t l : m_lists) DsList_Destroy(l);
        PhysicsRoomTest::TearDown();
    }
    // The reference points into the world and ends with it, so it must not be kept across a
    // deletion of the world.
    PhysicsParticleSystem& Particles() { return *World()->m_pParticles; }
    // Begins a water group at (x, y) room units, angle in degrees.
    void Begin(double x = 0, double y = 0, double angle = 0, double group = 0, double category = 0) {
        // Only fills in the pending definition. A shape call has to follow, and the particles
        // appear when End is called.
        Call("physics_particle_group_begin",
             {Real(0), Real(group), Real(x), Real(y), Real(angle), Real(0), Real(0), Real(0), Real(0xFFFFFF),
              Real(1), Real(1), Real(category)});
    }
    // Gives the group's slot, or -1 if nothing was made. The definition stays pending, so calling
    // it again makes another group.
    double End() { return CallReal("physics_particle_group_end", {}); }
    // Makes one resting particle with type flags 0, which is water, and gives its index, or -1 if
    // the values are refused.
    double Create(double x, double y, double colour = 0, double alpha = 1, double category = 0) {
        return CallReal("physics_particle_create", {Real(0), Real(x), Real(y), Real(0), Real(0), Real(colour),
                                                    Real(alpha), Real(category)});
    }
    int32_t Buffer() {
        // An alignment of 1 keeps records packed, so tests can work out byte offsets by adding
        // field sizes.
        m_buffers.push_back(Buffer_Create(64, BUFFER_GROW, 1));
        return m_buffers.back();
    }
    // Copies the first n bytes. If the buffer is shorter than that, the result stays all zeros.
    std::vector<uint8_t> Bytes(int32_t buffer, int32_t n) {
        std::vector<uint8_t> out(static_cast<size_t>(n));
        void* block = nullptr;
        int32_t size = 0;
        EXPECT_TRUE(Buffer_GetContent(buffer, &block, &size));
        if (block != nullptr && size >= n) std::memcpy(out.data(), block, size_t(n));
        if (block != nullptr) MemoryManager::Free(block); // the copy is ours
        return out;
    }
    std::vector<int32_t> m_buffers, m_lists;
};

TEST_F(PhysicsParticleBuiltinsTest, GroupTableGrowsAndReusesFreedSlots) {
    CallReal("physics_particle_set_radius", {Real(1)});
    Call("physics_particle_group_circle", {Real(2)});
    // Capacity after each of the four groups: it grows for the first, second and fourth, while the
    // third fits into the 3 slots already there.
    const std::vector<int32_t> slotsAfter = {1, 3, 3, 6};
    for (int32_t i = 0; i < 4; ++i) {
        // A second end makes a second group from the same definition.
        EXPECT_EQ(End(), i);
        EXPECT_EQ(World()->ParticleGroupSlots(), slotsAfter[size_t(i)]) << i;
    }
    EXPECT_EQ(Particles().GroupCount(), 4);
    Call("physics_particle_group_delete", {Real(1)});
    // The freed slot 1 is taken before the unused slots 4 and 5, and capacity stays at 6. The slot
    // is free at once, with no step between.
    EXPECT_EQ(End(), 1);
    EXPECT_EQ(World()->ParticleGroupSlots(), 6);
}

TEST_F(PhysicsParticleBuiltinsTest, GroupEndWithoutAUsableShapeMakesNothing) {
    EXPECT_EQ(End(), -1); // no shape yet
    // Starts an empty polygon that needs three points. With two, the end is refused but the points
    // are kept, so the third one added below completes a triangle and the same definition
    // succeeds.
    Call("physics_particle_group_polygon", {});
    Call("physics_particle_group_add_point", {Real(0), Real(0)});
    Call("physics_particle_group_add_point", {Real(10), Real(0)});
    EXPECT_EQ(End(), -1);
    EXPECT_EQ(Particles().Count(), 0);
    // A refused group must not grow the table either.
    EXPECT_EQ(World()->ParticleGroupSlots(), 0);
    Call("physics_particle_group_add_point", {Real(10), Real(10)});
    EXPECT_EQ(End(), 0);
}

TEST_F(PhysicsParticleBuiltinsTest, ShapesTakeTheScaleAndTheirOddCases) {
    Call("physics_particle_group_box", {Real(0), Real(5)});
    // Refers to the live pending shape, so its corners are read before the circle call below
    // replaces them.
    const ParticleShape& box = World()->m_pendingGroup.shape;
    ASSERT_EQ(box.kind, ParticleShape::Polygon);
    EXPECT_FLOAT_EQ(box.points[2].x, 0.1f); // a zero half width counts as 1
    // The half height of 5 units becomes 0.5 m at scale 0.1.
    EXPECT_FLOAT_EQ(box.points[2].y, 0.5f);
    Call("physics_particle_group_circle", {Real(-30)});
    EXPECT_EQ(World()->m_pendingGroup.shape.kind, ParticleShape::Circle);
    // The sign is dropped before scaling: -30 units gives a radius of 3 m.
    EXPECT_FLOAT_EQ(World()->m_pendingGroup.shape.radius, 3.0f);
    Call("physics_particle_group_polygon", {});
    // A polygon holds at most 32 points. The 33rd is ignored, and the check below shows that one
    // more raises no error either.
    for (int32_t i = 0; i < 33; ++i) Call("physics_particle_group_add_point", {Real(i), Real(i * i)});
    EXPECT_EQ(World()->m_pendingGroup.shape.pointCount, 32);
    EXPECT_FALSE(CaptureScriptError([&] { Call("physics_particle_group_add_point", {Real(1), Real(1)}); }));
}

TEST_F(PhysicsParticleBuiltinsTest, GroupReportsItsAngleNegatedAndItsFiguresScaled) {
    CallReal("physics_particle_set_radius", {Real(1)}); // 0.1 m: stride 0.15 m
    Begin(100, 200, 30);
    Call("physics_particle_group_box", {Real(5), Real(5)});
    const double group = End();
    ASSERT_EQ(group, 0);
    // The angle goes in as 30 and comes back as -30, so a script that passes it on to a new group
    // has to negate it.
    EXPECT_NEAR(CallReal("physics_particle_group_get_angle", {Real(group)}), -30.0, 1e-4);
    EXPECT_NEAR(CallReal("physics_particle_group_get_x", {Real(group)}), 100.0, 1e-3);
    EXPECT_NEAR(CallReal("physics_particle_group_get_y", {Real(group)}), 200.0, 1e-3);
    const double count = CallReal("physics_particle_group_count", {Real(group)});
    EXPECT_GT(count, 0);
    // Each particle weighs density times stride squared: 1 * 0.15 * 0.15 = 0.0225 kg.
    EXPECT_NEAR(CallReal("physics_particle_group_get_mass", {Real(group)}), count * 0.15 * 0.15, 1e-5);
    // The centre follows from where the particles landed on their grid, which need not be
    // symmetric about x = 100, so a whole unit of tolerance is allowed.
    EXPECT_NEAR(CallReal("physics_particle_group_get_centre_x", {Real(group)}), 100.0, 1.0);
    // Empty and invalid slots give 0.
    for (const double slot : {-1.0, 1.0, 99.0}) {
        // One group gives a capacity of 1, so slot 1 is the first index past the end. A slot of -1
        // is what a refused group end returns.
        EXPECT_EQ(CallReal("physics_particle_group_count", {Real(slot)}), 0);
        EXPECT_EQ(CallReal("physics_particle_group_get_angle", {Real(slot)}), 0);
        EXPECT_EQ(CallReal("physics_particle_get_group_flags", {Real(slot)}), 0);
    }
}

TEST_F(PhysicsParticleBuiltinsTest, CategoryFlagsReachTheirParticlesAndZeroReachesAll) {
    Create(0, 0, 0, 1, 0);
    Create(10, 0, 0, 1, 7);
    Create(20, 0, 0, 1, 8);
    // The given flags replace the old ones instead of adding to them, and only the particle in
    // category 7 changes.
    Call("physics_particle_set_category_flags", {Real(7), Real(PARTICLE_VISCOUS)});
    EXPECT_EQ(Particles().Flags()[0], PARTICLE_WATER);
    EXPECT_EQ(Particles().Flags()[1], PARTICLE_VISCOUS);
    EXPECT_EQ(Particles().Flags()[2], PARTICLE_WATER);
    // Category 0 matches every particle, including those in 7 and 8, so it cannot pick out just
    // the particles created with category 0.
    Call("physics_particle_set_category_flags", {Real(0), Real(PARTICLE_POWDER)});
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Particles().Flags()[i], PARTICLE_POWDER) << i;
}

TEST_F(PhysicsParticleBuiltinsTest, RecordsGoIntoTheBufferAndItsPositionStays) {
    ASSERT_EQ(Create(10, 20, 0x0000FF, 0.5, -3), 0);
    ASSERT_EQ(Create(30, 40), 1);
    const int32_t buffer = Buffer();
    IBuffer* b = Buffer_Get(buffer);
    // Moves to byte 4, so that the records must start at the current position and not at the
    // buffer's beginning.
    b->Seek(0, 4);
    EXPECT_EQ(CallReal("physics_particle_get_data", {Real(buffer), Real(1 | 2)}), -1);
    // A relative seek by 0 moves nothing and returns the position, which is still 4 although 24
    // bytes were written after it.
    EXPECT_EQ(b->Seek(1, 0), 4);
    // 12 bytes a particle: flags, x, y.
    const std::vector<uint8_t> bytes = Bytes(buffer, 4 + 24);
    float x1, y1;
    // Skips the 4 leading bytes, the first 12-byte record and the second record's flags: x is at
    // byte 20 and y at 24, both in room units.
    std::memcpy(&x1, &bytes[4 + 12 + 4], 4);
    std::memcpy(&y1, &bytes[4 + 12 + 8], 4);
    EXPECT_FLOAT_EQ(x1, 30.0f);
    EXPECT_FLOAT_EQ(y1, 40.0f);

    const int32_t colour = Buffer();
    // Bits 8 and 16 select colour and category, 4 bytes each, so this record is 8 bytes long.
    CallReal("physics_particle_get_data_particle", {Real(0), Real(colour), Real(8 | 16)});
    const std::vector<uint8_t> c = Bytes(colour, 8);
    uint32_t argb;
    int32_t category;
    std::memcpy(&argb, &c[0], 4);
    std::memcpy(&category, &c[4], 4);
    // Script colours keep red in the low byte, so 0x0000FF is red and moves to bits 16 to 23 here.
    // Alpha 0.5 * 255 = 127.5 is cut to 127, or 0x7F.
    EXPECT_EQ(argb, 0x7FFF0000u);
    EXPECT_EQ(category, -3);

    // Index = count writes nothing.
    const int32_t none = Buffer();
    std::vector<uint8_t> before = Bytes(none, 8);
    // Two particles exist, so 2 is the first invalid index. The mask 31 asks for every field, yet
    // neither the bytes nor the position may change.
    CallReal("physics_particle_get_data_particle", {Real(2), Real(none), Real(31)});
    EXPECT_EQ(Bytes(none, 8), before);
    EXPECT_EQ(Buffer_Get(none)->Seek(1, 0), 0);
}

TEST_F(PhysicsParticleBuiltinsTest, DeleteCountsUntilTheNextStepAndIgnoresBadIndices) {
    Create(0, 0);
    Create(10, 0);
    // Below zero, equal to the count, and far beyond it: none of these may mark a particle.
    for (const double index : {-1.0, 2.0, 1e9}) Call("physics_particle_delete", {Real(index)});
    Call("physics_particle_delete", {Real(0)});
    // Deletion only marks the particle. The next step removes it, so the count stays 2 until then
    // and drops to 1 after the update.
    EXPECT_EQ(CallReal("physics_particle_count", {}), 2);
    World()->Update(60, false);
    EXPECT_EQ(CallReal("physics_particle_count", {}), 1);
}

TEST_F(PhysicsParticleBuiltinsTest, PolygonRegionsFromAList) {
    Create(0, 0);
    Create(100, 100);
    const int32_t list = DsList_Create();
    m_lists.push_back(list);
    CDS_List* l = DsList_Find(list);
    // Two points make no region.
    for (const double v : {-10.0, -10.0, 10.0, -10.0}) {
        RValue r = Real(v);
        l->Add(&r);
    }
    Call("physics_particle_delete_region_poly", {Real(list)});
    EXPECT_EQ(Particles().Flags()[0], PARTICLE_WATER);
    for (const double v : {10.0, 10.0, -10.0, 10.0}) {
        RValue r = Real(v);
        l->Add(&r);
    }
    Call("physics_particle_delete_region_poly", {Real(list)});
    // The particle at (0, 0) lies inside the square and is marked at once, before any step. The
    // one at (100, 100) is outside and keeps its flags.
    EXPECT_EQ(Particles().Flags()[0], PARTICLE_ZOMBIE);
    EXPECT_EQ(Particles().Flags()[1], PARTICLE_WATER);
    EXPECT_EQ(CaptureScriptError([&] { Call("physics_particle_delete_region_poly", {Real(list + 50)}); }),
              "Data structure with index does not exist.");
}

TEST_F(PhysicsParticleBuiltinsTest, RefusedValuesKeepThePreviousOnes) {
    Begin(10, 20);
    Call("physics_particle_group_begin", {Real(0), Real(0), Real(NAN), Real(0), Real(0), Real(0), Real(0),
                                          Real(0), Real(0), Real(1), Real(1), Real(0)});
    // One value that is not a number refuses the whole call, so the earlier x of 10 units, 1 m, is
    // still pending.
    EXPECT_FLOAT_EQ(World()->m_pendingGroup.position.x, 1.0f);
    Call("physics_particle_set_radius", {Real(-1)});
    Call("physics_particle_set_density", {Real(0)});
    // No radius or density was accepted in this test, so these are the starting values.
    EXPECT_EQ(CallReal("physics_particle_get_radius", {}), 10.0); // 1 m at scale 0.1
    EXPECT_EQ(CallReal("physics_particle_get_density", {}), 1.0);
    EXPECT_EQ(Create(NAN, 0), -1);
    EXPECT_EQ(Particles().Count(), 0);
}

TEST_F(PhysicsParticleBuiltinsTest, WithoutAWorldEachNamesItself) {
    // Removes the world and clears the room's pointer, since a missing world is recognised by that
    // pointer being null.
    delete m_world->m_room.m_pPhysicsWorld;
    m_world->m_room.m_pPhysicsWorld = nullptr;
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        // Kept apart from the builtin's name because some messages leave out "get_", as
        // physics_particle_data does for physics_particle_get_data.
        const char* name; // as the message names it
    };
    const std::vector<Case> cases = {
        {"physics_particle_count", {}, "physics_particle_count"},
        {"physics_particle_get_data", {Real(0), Real(1)}, "physics_particle_data"},
        {"physics_particle_get_max_count", {}, "physics_particle_max_count"},
        {"physics_particle_group_end", {}, "physics_particle_group_end"},
        {"physics_particle_get_radius", {}, "physics_particle_radius"},
        {"physics_particle_create", std::vector<RValue>(8, Real(0)), "physics_particle_create"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureScriptError([&] { CallReal(c.builtin, c.args); }),
                  std::string(c.name) + "() The current room does not have a physics world representation");
    }
}

TEST_F(PhysicsParticleBuiltinsTest, BadBufferIsReported) {
    Create(0, 0);
    const int32_t freed = Buffer();
    Buffer_Free(freed);
    // The id is taken off the list because TearDown would otherwise free the buffer a second time.
    m_buffers.pop_back();
    const auto message = CaptureScriptError([&] {
        CallReal("physics_particle_get_data", {Real(freed), Real(1)});
    });
    ASSERT_TRUE(message.has_value());
    // Looks for part of the message only, so the test does not depend on the text around it.
    EXPECT_NE(message->find("Illegal Buffer Index"), std::string::npos) << *message;
}

} // namespace physics_particle_builtins_test

namespace physics_particle_builtins_test {

// Each shape builtin reads only the arguments it uses (a read past them would run off the call's
// arguments, which the sanitizer builds catch): the circle one, the box and point two, the polygon
// none; the raycast its sixth and seventh only when given.
TEST_F(PhysicsParticleBuiltinsTest, ShapeBuiltinsReadOnlyTheArgumentsTheyUse) {
    EXPECT_FALSE(CaptureScriptError([&] { Call("physics_particle_group_circle", {Real(5)}); }));
    EXPECT_FALSE(CaptureScriptError([&] { Call("physics_particle_group_box", {Real(5), Real(2)}); }));
    EXPECT_FALSE(CaptureScriptError([&] { Call("physics_particle_group_polygon", {}); }));
    EXPECT_FALSE(CaptureScriptError([&] { Call("physics_particle_group_add_point", {Real(1), Real(1)}); }));
    // Five arguments are the fewest used here; six and seven add the optional ones. The resize
    // cuts the list to exactly n, so a read past the end leaves the vector's elements.
    for (size_t n = 5; n <= 7; ++n) {
        std::vector<RValue> args = {Real(0), Real(0), Real(1), Real(1), Real(-3), Bool(true), Real(1)};
        args.resize(n);
        EXPECT_FALSE(CaptureScriptError([&] {
            RValue r = Call("physics_raycast", args);
            // The raycast's result may own data, so it is released here by the caller.
            RValue_Destroy(&r);
        })) << n;
    }
}

} // namespace physics_particle_builtins_test
