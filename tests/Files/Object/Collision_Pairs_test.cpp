// The objects marked for Collision events at game start, the object pairs collected in full mode and
// the console line that reports them.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/CCode.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Collision_Pairs.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Runner/GameData_Header.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"

namespace {

class CollisionPairsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedFeatures = g_GameHeader.featureFlags;
        m_savedManaged = g_AnyObjectManaged;
        m_savedCount = g_ObjectCount;
        g_AnyObjectManaged = false;
        g_ObjectCount = 5; // as loading counts them
        g_CollisionObjectPairs.Clear();
        // a(0) collides with b(1), whose child e(4) the expansion adds; d(3) inherits a's events;
        // c(2) names an object that does not exist. Inheriting leaves expanded entries behind, so d meets
        // b only.
        m_a = m_world.AddObject(0, "a");
        m_b = m_world.AddObject(1, "b");
        m_c = m_world.AddObject(2, "c");
        m_d = m_world.AddObject(3, "d", m_a);
        m_e = m_world.AddObject(4, "e", m_b);
        m_a->SetEventCode(EVENT_TYPE_COLLISION, 1, &m_code);
        m_c->SetEventCode(EVENT_TYPE_COLLISION, 99, &m_code);
        m_a->ExpandCollisionEvents();
        m_d->InheritEvents();
    }
    void TearDown() override {
        g_CollisionObjectPairs.Clear();
        g_GameHeader.featureFlags = m_savedFeatures;
        g_AnyObjectManaged = m_savedManaged;
        g_ObjectCount = m_savedCount;
    }
    static bool Marked(const CObject* o) { return (o->m_flags & COBJECT_FLAG_COLLISION_EVENTS) != 0; }

    InstanceWorld m_world;
    CCode m_code{0, 0};
    CObject *m_a = nullptr, *m_b = nullptr, *m_c = nullptr, *m_d = nullptr, *m_e = nullptr;
    int64_t m_savedFeatures = 0;
    bool m_savedManaged = false;
    int32_t m_savedCount = 0;
};

TEST_F(CollisionPairsTest, EveryCollisionEntryMarksBothObjectsAndFullModeCollectsThePairs) {
    const struct {
        const char* what;
        int64_t features;
        bool managed;
        bool physics;
        int32_t keys;
    } cases[] = {
        {"no feature bit, nothing managed", 0, false, false, 0},
        {"feature bit 57", int64_t(1) << 57, false, false, 3},
        {"a header without feature flags", -1, false, false, 3},
        {"a managed object", 0, true, false, 3},
        {"an object using physics", 0, false, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_CollisionObjectPairs.Clear();
        for (CObject* o : {m_a, m_b, m_c, m_d, m_e}) o->m_flags &= ~COBJECT_FLAG_COLLISION_EVENTS;
        g_GameHeader.featureFlags = c.features;
        g_AnyObjectManaged = c.managed;
        m_c->m_usesPhysics = c.physics;
        RecordingSlot console(g_MainConsole);
        Collision_CreatePairs();
        for (CObject* o : {m_a, m_b, m_c, m_d, m_e}) EXPECT_TRUE(Marked(o)) << o->m_index;
        EXPECT_EQ(g_CollisionObjectPairs.Count(), c.keys);
        if (c.keys != 0) {
            EXPECT_TRUE(g_CollisionObjectPairs.Contains((uint64_t(1) << 32) | 0)); // a with b
            EXPECT_TRUE(g_CollisionObjectPairs.Contains((uint64_t(4) << 32) | 0)); // a with e, expanded
            EXPECT_TRUE(g_CollisionObjectPairs.Contains((uint64_t(3) << 32) | 1)); // d with b, inherited
        }
        // Figures: time, objects, 0, objects with Collision entries (a, c, d; full mode only), 0, keys.
        const std::string& text = console.Text();
        ASSERT_EQ(text.rfind("CreateColPairs took ", 0), 0u) << text;
        const std::string tail = " for 5 object types obj_col_numb=0 physobjcount=" +
                                 std::to_string(c.keys != 0 ? 3 : 0) + " resizes 0 final size " +
                                 std::to_string(c.keys) + "\n";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_NE(text.find("s ", 20), std::string::npos);
        EXPECT_NE(text.find(" usecs"), std::string::npos);
    }
    m_c->m_usesPhysics = false;
}

} // namespace
