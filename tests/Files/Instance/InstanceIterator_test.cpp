// The instance iterator: what each target yields and in which order, and that a use of the current
// instance between Next and the following Get (destroying it, deactivating it, changing its object,
// making new instances) never makes the walk read freed memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Variable/Variable_Global.h"
#include "support/InstanceWorld.h"

namespace {

// Everything the iterator yields for the target, by the calling pattern.
std::vector<QxObjectBase*> Walk(int32_t target, QxObjectBase* self = nullptr, QxObjectBase* other = nullptr,
                                bool includeDeactivated = false) {
    std::vector<QxObjectBase*> seen;
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other, includeDeactivated);
    for (QxObjectBase* found; (found = InstanceIterator_Get(&it)) != nullptr && seen.size() < 100;) {
        InstanceIterator_Next(&it);
        seen.push_back(found);
    }
    return seen;
}

// Puts an instance on the room's deactivated list, as a list update does.
void OnInactiveList(CRoom& room, CInstance* instance) {
    instance->m_pRoomPrev = room.m_pInactiveLast;
    instance->m_pRoomNext = nullptr;
    (room.m_pInactiveLast != nullptr ? room.m_pInactiveLast->m_pRoomNext : room.m_pInactiveFirst) = instance;
    room.m_pInactiveLast = instance;
    ++room.m_inactiveCount;
    instance->m_instanceFlags |= INSTANCE_FLAG_ON_INACTIVE_LIST;
}

class InstanceIteratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // G (0) -> P (1) -> C1 (2), C2 (3); X (4) apart; E (5) with no instance of its own.
        m_g = m_world.AddObject(0, "oG");
        m_p = m_world.AddObject(1, "oP", m_g);
        m_c1 = m_world.AddObject(2, "oC1", m_p);
        m_c2 = m_world.AddObject(3, "oC2", m_p);
        m_x = m_world.AddObject(4, "oX");
        m_e = m_world.AddObject(5, "oE", m_x);
        m_c1a = m_world.AddInstance(m_c1, 100001);
        m_pa = m_world.AddInstance(m_p, 100002);
        m_xa = m_world.AddInstance(m_x, 100003);
        m_c2a = m_world.AddInstance(m_c2, 100004, INSTANCE_FLAG_DEACTIVATED); // deactivated this step
        m_ga = m_world.AddInstance(m_g, 100005);
        // Changing into C2, not yet on its lists.
        m_changing = m_world.AddInstance(m_c2, 100006, 0, false, false);
        InstanceList_Add(&g_PendingRelinkInstances, m_changing);
        // Reactivated this step, still on the deactivated list; and one that stays deactivated.
        m_back = m_world.AddInstance(m_c1, 100007, 0, false, false);
        OnInactiveList(m_world.m_room, m_back);
        InstanceList_Add(&g_PendingDeactivationInstances, m_back);
        m_asleep = m_world.AddInstance(m_p, 100008, INSTANCE_FLAG_DEACTIVATED, false, false);
        OnInactiveList(m_world.m_room, m_asleep);
        m_asleepX = m_world.AddInstance(m_x, 100009, INSTANCE_FLAG_DEACTIVATED, false, false);
        OnInactiveList(m_world.m_room, m_asleepX);
    }

    InstanceWorld m_world;
    CObject *m_g, *m_p, *m_c1, *m_c2, *m_x, *m_e;
    CInstance *m_c1a, *m_pa, *m_xa, *m_c2a, *m_ga, *m_changing, *m_back, *m_asleep, *m_asleepX;
};

using Seen = std::vector<QxObjectBase*>;

TEST_F(InstanceIteratorTest, EachTargetYieldsItsInstancesInOrder) {
    QxObjectBase* const savedGlobal = g_GlobalObject;
    g_GlobalObject = m_xa; // any object will do as the global one here
    const struct Case {
        const char* name;
        int32_t target;
        QxObjectBase* self;
        QxObjectBase* other;
        bool includeDeactivated;
        Seen expected;
    } cases[] = {
        {"an object: with-children list, object changes, reactivations", 1, nullptr, nullptr, false,
         {m_c1a, m_pa, m_c2a, m_changing, m_back}},
        {"the same with the deactivated ones", 1, nullptr, nullptr, true,
         {m_c1a, m_pa, m_c2a, m_changing, m_back, m_back, m_asleep}},
        {"the root takes its own instance after the family's", 0, nullptr, nullptr, false,
         {m_c1a, m_pa, m_c2a, m_ga, m_changing, m_back}},
        {"a leaf", 2, nullptr, nullptr, false, {m_c1a, m_back}},
        {"no own instance, one changing into it", 3, nullptr, nullptr, false, {m_c2a, m_changing}},
        {"an object without any instance", 5, nullptr, nullptr, true, {}},
        {"an index that names no object", 77, nullptr, nullptr, true, {}},
        {"noone", -4, m_pa, m_xa, true, {}},
        {"below global", -7, m_pa, m_xa, true, {}},
        {"self", -1, m_pa, m_xa, false, {m_pa}},
        {"self outside an instance context", -1, nullptr, m_xa, false, {}},
        {"other", -2, m_pa, m_xa, false, {m_xa}},
        {"all: the active list, deactivated ones included", -3, nullptr, nullptr, false,
         {m_c1a, m_pa, m_xa, m_c2a, m_ga}},
        {"global", -5, nullptr, nullptr, false, {m_xa}},
        {"an id, whatever its flags", 100008, nullptr, nullptr, false, {m_asleep}},
        {"an id that names nothing", 100099, nullptr, nullptr, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Walk(c.target, c.self, c.other, c.includeDeactivated), c.expected) << c.name;
    }
    g_GlobalObject = savedGlobal;

    // Without a current room, all is empty.
    CurrentRoom = nullptr;
    EXPECT_EQ(Walk(-3), Seen{});
    CurrentRoom = &m_world.m_room;
}

TEST_F(InstanceIteratorTest, AnInstanceChangingBetweenTwoChildrenIsMetTwice) {
    // C1's instance is changing into C2: still on C1's lists until the deferred pass relinks it.
    m_c1a->m_objectIndex = m_c2->m_index;
    InstanceList_Add(&g_PendingRelinkInstances, m_c1a);
    EXPECT_EQ(Walk(1), (Seen{m_c1a, m_pa, m_c2a, m_changing, m_c1a, m_back}));
    EXPECT_EQ(Walk(2), (Seen{m_c1a, m_back})) << "its old object still lists it; the change is not its";
    EXPECT_EQ(Walk(3), (Seen{m_c2a, m_changing, m_c1a}));
}

TEST_F(InstanceIteratorTest, PendingListsAreScannedToTheirEnds) {
    // A match at the last place of the object changes, then one at the first of the activation changes.
    InstanceList_Free(&g_PendingRelinkInstances);
    InstanceList_Add(&g_PendingRelinkInstances, m_xa);
    InstanceList_Add(&g_PendingRelinkInstances, m_changing);
    EXPECT_EQ(Walk(5), Seen{});
    EXPECT_EQ(Walk(3), (Seen{m_c2a, m_changing}));
    m_changing->m_objectIndex = m_e->m_index;
    EXPECT_EQ(Walk(5), (Seen{m_changing}));
    EXPECT_EQ(Walk(4), (Seen{m_xa, m_xa, m_changing})) << "X's own, then both changes into its family";
}

// What a use of the current instance does.
enum class Use { kDestroy, kDeactivate, kChangeObject, kCreate };

// Instances made and freed here (the world only lends its objects and room).
class IteratorUseTest : public ::testing::Test {
protected:
    IteratorUseTest() {
        m_p = m_world.AddObject(0, "oP");
        m_c = m_world.AddObject(1, "oC", m_p);
        m_other = m_world.AddObject(2, "oOther");
    }
    void TearDown() override { Clear(); }
    // Six instances of P and C, one of them also pending a change into C, and one of C being
    // reactivated: the walk reaches every list.
    void Populate() {
        m_made = 0;
        for (int32_t k = 0; k < 6; ++k) {
            CInstance* i = Make(k % 2 == 0 ? m_p : m_c);
            if (k == 3) InstanceList_Add(&g_PendingRelinkInstances, i);
        }
        CInstance* back = Make(m_c);
        m_world.m_room.RemoveInstance(back, false, false, true);
        back->m_pObject->RemoveInstance(back);
        InstanceIdMap_Add(back);
        OnInactiveList(m_world.m_room, back);
        InstanceList_Add(&g_PendingDeactivationInstances, back);
    }
    // Frees every instance made here.
    void Clear() {
        InstanceList_Free(&g_PendingRelinkInstances);
        InstanceList_Free(&g_PendingDeactivationInstances);
        CRoom& room = m_world.m_room;
        for (CInstance* list : {room.m_pActiveFirst, room.m_pInactiveFirst}) {
            for (CInstance *i = list, *next; i != nullptr; i = next) {
                next = i->m_pRoomNext;
                room.RemoveInstance(i, true, false, false);
            }
        }
        room.m_pActiveFirst = room.m_pActiveLast = nullptr;
        room.m_pInactiveFirst = room.m_pInactiveLast = nullptr;
        room.m_instanceCount = room.m_inactiveCount = 0;
    }
    CInstance* Make(CObject* object) {
        auto* i = new CInstance(0.0f, 0.0f, m_nextId++, object->m_index, false);
        i->m_pObject = object;
        i->m_instanceFlags = INSTANCE_FLAG_CREATED;
        object->AddInstance(i);
        m_world.m_room.AddInstance(i);
        return i;
    }
    void Apply(Use use, CInstance* current) {
        CRoom& room = m_world.m_room;
        switch (use) {
        case Use::kDestroy:
            // At once, nodes and instance freed: harsher than the deferred destroy of the runtime.
            room.RemoveInstance(current, true, false, true);
            break;
        case Use::kDeactivate:
            if ((current->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST) != 0) break;
            current->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
            InstanceList_Add(&g_PendingDeactivationInstances, current);
            room.UpdateActiveLists(); // the lists change at once, nodes freed
            break;
        case Use::kChangeObject:
            if (current->m_pObject != nullptr) current->m_pObject->RemoveInstance(current);
            current->m_objectIndex = m_other->m_index;
            current->m_pObject = m_other;
            m_other->AddInstance(current);
            InstanceList_Add(&g_PendingRelinkInstances, current);
            break;
        case Use::kCreate:
            if (m_made < 8) {
                ++m_made;
                InstanceList_Add(&g_PendingRelinkInstances, Make(m_c)); // the list's storage may move
                Make(m_p);
            }
            break;
        }
    }

    InstanceWorld m_world;
    CObject *m_p, *m_c, *m_other;
    int32_t m_nextId = 100001;
    int32_t m_made = 0;
};

TEST_F(IteratorUseTest, UsingTheCurrentInstanceNeverMakesTheWalkReadFreedMemory) {
    const struct {
        const char* name;
        Use use;
    } uses[] = {{"destroy", Use::kDestroy},
                {"deactivate", Use::kDeactivate},
                {"change object", Use::kChangeObject},
                {"create", Use::kCreate}};
    for (const auto& u : uses) {
        for (int32_t target : {0, -3}) {
            for (bool includeDeactivated : {false, true}) {
                SCOPED_TRACE(std::string(u.name) + " target " + std::to_string(target));
                Clear();
                Populate();
                InstanceIterator it;
                InstanceIterator_Begin(&it, target, nullptr, nullptr, includeDeactivated);
                int32_t steps = 0;
                for (QxObjectBase* found; (found = InstanceIterator_Get(&it)) != nullptr && steps < 200;
                     ++steps) {
                    InstanceIterator_Next(&it);
                    Apply(u.use, static_cast<CInstance*>(found));
                }
                EXPECT_GT(steps, 0);
                EXPECT_LT(steps, 200) << "the walk ends";
            }
        }
    }
}

} // namespace
