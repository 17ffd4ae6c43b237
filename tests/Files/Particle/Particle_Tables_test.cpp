// Particle systems as the room drawing and the reference checks ask about them: an index names a
// system only while its slot holds one, and the bounds follow the tables.
#include "Files/Particle/Particle_Tables.h"

#include <climits>

#include <gtest/gtest.h>

#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"

namespace particle_tables_test {

class ParticleTablesTest : public ::testing::Test {
protected:
    void SetUp() override { ParticleTypes_Reset(); }
    void TearDown() override { ParticleTypes_Reset(); }
};

TEST_F(ParticleTablesTest, OnlyAnOccupiedSlotNamesASystem) {
    for (const int32_t index : {INT32_MIN, -1, 0, 1, ParticleSystem_Count(), INT32_MAX})
        EXPECT_FALSE(ParticleSystem_Exists(index)) << index;
    const int32_t a = ParticleSystem_CreateForElement(-1, true, nullptr);
    const int32_t b = ParticleSystem_CreateForElement(-1, true, nullptr);
    ParticleSystem_Destroy(a);
    EXPECT_FALSE(ParticleSystem_Exists(a));
    EXPECT_TRUE(ParticleSystem_Exists(b));
    EXPECT_EQ(ParticleSystem_Count(), 2);
    for (const int32_t index : {INT32_MIN, -1, ParticleSystem_Count(), INT32_MAX})
        EXPECT_FALSE(ParticleSystem_Exists(index)) << index;
}

TEST_F(ParticleTablesTest, RoomChangesWithoutARoomOrSystemsLeaveTheTablesEmpty) {
    ParticleSystems_OnRoomEnd();
    ParticleEffects_Clear();
    ParticleSystems_OnRoomStart();
    EXPECT_EQ(ParticleSystem_Count(), 0);
    EXPECT_EQ(ParticleType_Count(), 0);
    EXPECT_FALSE(ParticleSystem_Exists(0));
}

} // namespace particle_tables_test
