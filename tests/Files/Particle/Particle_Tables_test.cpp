// Particle systems as the room drawing asks about them: no index names a system while none is made,
// and none ever reads a slot outside the table.
#include "Files/Particle/Particle_Tables.h"

#include <climits>

#include <gtest/gtest.h>

TEST(ParticleTables, NoIndexNamesASystemWhileNoneIsMade) {
    for (const int32_t index : {INT32_MIN, -1, 0, 1, ParticleSystem_Count(), INT32_MAX})
        EXPECT_FALSE(ParticleSystem_Exists(index)) << index;
}

TEST(ParticleTables, RoomChangesWithoutSystemsLeaveTheTablesEmpty) {
    ParticleSystems_OnRoomEnd();
    ParticleEffects_Clear();
    ParticleSystems_OnRoomStart();
    EXPECT_EQ(ParticleSystem_Count(), 0);
    EXPECT_EQ(ParticleType_Count(), 0);
    EXPECT_FALSE(ParticleSystem_Exists(0));
}
