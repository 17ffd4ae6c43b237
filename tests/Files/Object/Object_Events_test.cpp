// Event maps: the robin-hood map under them, inheritance from the parent chain, the expansion of
// Collision events to the other object's descendants, the per-event object lists built from the maps
// at game start, and the objects marked as taking part in Collision events.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Collision_Pairs.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Table.h"
#include "support/InstanceWorld.h"

namespace {

TEST(EventMap, HashesTheHighHalfOfTheGoldenRatioProductPlusOne) {
    EXPECT_EQ(HashMap_HashInt64(0), 1u);
    EXPECT_EQ(HashMap_HashInt64(1), 0x9E3779BAu);
    EXPECT_EQ(HashMap_HashInt64(EventMap_Key(3, 0)), uint32_t((uint64_t(3) << 32) * 0x9E3779B97F4A7C55ull >> 32) + 1);
    EXPECT_EQ(EventMap_Key(4, 7), (uint64_t(4) << 32) | 7u);
    EXPECT_EQ(EventMap_Key(2, -1), (uint64_t(2) << 32) | 0xFFFFFFFFu) << "a negative subtype keeps its bits";
}

TEST(EventMap, GrowsBeforeTheSixthInsertAndReplacesAnEqualKey) {
    CEventMap map;
    CEvent events[7];
    EXPECT_EQ(map.Capacity(), 8);
    for (int32_t k = 0; k < 5; ++k) EventMap_Insert(&map, EventMap_Key(3, k), &events[k]);
    EXPECT_EQ(map.Capacity(), 8) << "five entries fit under the threshold of 4.8";
    EventMap_Insert(&map, EventMap_Key(3, 0), &events[6]);
    EXPECT_EQ(map.Capacity(), 16) << "an insert past the threshold grows first, even one that replaces";
    EXPECT_EQ(map.Count(), 5);
    EXPECT_EQ(*map.Find(EventMap_Key(3, 0)), &events[6]);
    EventMap_Insert(&map, EventMap_Key(3, 5), &events[5]);
    EXPECT_EQ(map.Count(), 6);
    for (int32_t k = 1; k < 6; ++k) EXPECT_EQ(*map.Find(EventMap_Key(3, k)), &events[k]);
}

TEST(EventMap, FindsEveryKeyOfARandomRunAsAnOrderedMapDoes) {
    std::mt19937_64 random(41);
    std::vector<CEvent> events(64);
    CEventMap map;
    std::map<uint64_t, CEvent*> expected;
    for (int32_t k = 0; k < 3000; ++k) {
        // Few types and subtypes, so that keys repeat and replace.
        const uint64_t key = EventMap_Key(int32_t(random() % 15), int32_t(random() % 300));
        CEvent* event = &events[random() % events.size()];
        EventMap_Insert(&map, key, event);
        expected[key] = event;
    }
    ASSERT_EQ(map.Count(), int32_t(expected.size()));
    for (const auto& [key, event] : expected) {
        CEvent* const* found = map.Find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, event) << key;
    }
    EXPECT_EQ(map.Find(EventMap_Key(15, 0)), nullptr);
    EXPECT_EQ(map.Find(EventMap_Key(0, 300)), nullptr);
}

// A world of objects whose events are entered as the loader enters them, then completed as loading
// completes them.
class EventMapsTest : public ::testing::Test {
protected:
    // An own event of the object, with code unless told otherwise.
    CEvent* Define(CObject* object, int32_t type, int32_t subtype, bool withCode = true) {
        auto* event = new CEvent();
        if (withCode) event->SetCode(&m_code);
        object->AddLoadedEvent(type, subtype, event);
        return event;
    }
    // Every object inherits, then every object expands, both in table order.
    static void Complete() {
        Object_ForEach([](CObject* o) { o->InheritEvents(); });
        Object_ForEach([](CObject* o) { o->ExpandCollisionEvents(); });
    }
    static CEvent* Of(const CObject* object, int32_t type, int32_t subtype) {
        return object->FindEvent(type, subtype);
    }

    CCode m_code{0, 0};
    InstanceWorld m_world;
};

TEST_F(EventMapsTest, AnObjectInheritsWhatItLacksFromTheNearestAncestor) {
    CObject* g = m_world.AddObject(0, "oG");
    CObject* p = m_world.AddObject(1, "oP", g);
    CObject* c = m_world.AddObject(2, "oC", p);
    CEvent* gCreate = Define(g, EVENT_TYPE_CREATE, 0);
    CEvent* gDraw = Define(g, EVENT_TYPE_DRAW, 0);
    CEvent* pStep = Define(p, EVENT_TYPE_STEP, 0);
    CEvent* pDraw = Define(p, EVENT_TYPE_DRAW, 0);
    CEvent* cStep = Define(c, EVENT_TYPE_STEP, 0);
    Complete();
    struct Row {
        const CObject* object;
        int32_t type;
        CEvent* event;
        int32_t owner;
    };
    const Row rows[] = {
        {c, EVENT_TYPE_STEP, cStep, 2},   // its own is never replaced
        {c, EVENT_TYPE_DRAW, pDraw, 1},   // the nearest definition wins
        {c, EVENT_TYPE_CREATE, gCreate, 0}, // through a parent that lacks it
        {p, EVENT_TYPE_STEP, pStep, 1},
        {p, EVENT_TYPE_DRAW, pDraw, 1},
        {g, EVENT_TYPE_DRAW, gDraw, 0},   // the parent's map is unchanged by its child
        {g, EVENT_TYPE_STEP, nullptr, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.object->m_pName) + " type " + std::to_string(r.type));
        EXPECT_EQ(Of(r.object, r.type, 0), r.event);
        EXPECT_EQ(r.object->HasEvent(r.type, 0), r.event != nullptr);
        if (r.event != nullptr) {
            EXPECT_EQ(Of(r.object, r.type, 0)->m_owner, r.owner);
        }
    }
    EXPECT_EQ(g->m_pEvents->Count(), 2);
    EXPECT_EQ(p->m_pEvents->Count(), 3);
    EXPECT_EQ(c->m_pEvents->Count(), 3);
}

TEST_F(EventMapsTest, AnEventWithoutCodeIsStillAnEntryAndAParentThatIsNoObjectGivesNothing) {
    CObject* a = m_world.AddObject(0, "oA");
    CEvent* bare = Define(a, EVENT_TYPE_OTHER, 10, false);
    CObject* lost = m_world.AddObject(1, "oLost");
    lost->m_parentIndex = 9; // names no object: no parent pointer, nothing inherited
    Define(m_world.AddObject(9 + 1, "oElse"), EVENT_TYPE_STEP, 0);
    Complete();
    EXPECT_TRUE(a->HasEvent(EVENT_TYPE_OTHER, 10));
    EXPECT_EQ(a->FindEvent(EVENT_TYPE_OTHER, 10), bare);
    EXPECT_FALSE(a->HasEvent(EVENT_TYPE_OTHER, 11));
    EXPECT_EQ(lost->m_pEvents->Count(), 0);
}

TEST_F(EventMapsTest, ACollisionEventServesTheOtherObjectsDescendantsUnlessOneHasItsOwn) {
    struct Case {
        const char* name;
        bool ownY1; // A also has a Collision event with Y1
    };
    for (const Case& k : {Case{"only Y", false}, Case{"Y and Y1", true}}) {
        SCOPED_TRACE(k.name);
        InstanceWorld world;
        CObject* a = world.AddObject(0, "oA");
        CObject* y = world.AddObject(1, "oY");
        CObject* y1 = world.AddObject(2, "oY1", y);
        CObject* y2 = world.AddObject(3, "oY2", y);
        CObject* y11 = world.AddObject(4, "oY11", y1);
        CObject* heir = world.AddObject(5, "oHeir", a); // defines no Collision event
        CEvent* withY = Define(a, EVENT_TYPE_COLLISION, y->m_index);
        CEvent* withY1 = k.ownY1 ? Define(a, EVENT_TYPE_COLLISION, y1->m_index) : nullptr;
        Complete();
        CEvent* const forY1 = k.ownY1 ? withY1 : withY;
        const struct {
            const CObject* with;
            CEvent* event;
        } rows[] = {{y, withY}, {y1, forY1}, {y11, forY1}, {y2, withY}};
        for (const auto& r : rows) {
            SCOPED_TRACE(r.with->m_pName);
            EXPECT_EQ(Of(a, EVENT_TYPE_COLLISION, r.with->m_index), r.event);
            EXPECT_EQ(Of(heir, EVENT_TYPE_COLLISION, r.with->m_index), r.event) << "the child gets them all";
        }
        EXPECT_EQ(a->m_pEvents->Count(), 4);
        EXPECT_EQ(heir->m_pEvents->Count(), 4);
        EXPECT_EQ(y->m_pEvents->Count(), 0);
        for (const CObject* o : {a, y, y1, y2, y11, heir})
            EXPECT_NE(o->m_flags & COBJECT_FLAG_COLLISIONS_EXPANDED, 0u) << o->m_pName;
    }
}

TEST_F(EventMapsTest, EachObjectIsExpandedOnceAfterItsParent) {
    // The child comes first in table order: expanding it expands its parent first, so the parent's
    // expanded entries reach the child.
    CObject* y = m_world.AddObject(5, "oY");
    CObject* y1 = m_world.AddObject(6, "oY1", y);
    CObject* a = m_world.AddObject(1, "oA");
    CObject* child = m_world.AddObject(0, "oChild", a);
    CEvent* withY = Define(a, EVENT_TYPE_COLLISION, y->m_index);
    Object_ForEach([](CObject* o) { o->InheritEvents(); });
    child->ExpandCollisionEvents();
    EXPECT_EQ(Of(a, EVENT_TYPE_COLLISION, y1->m_index), withY);
    EXPECT_EQ(Of(child, EVENT_TYPE_COLLISION, y1->m_index), withY);
    // Once expanded, an object is passed over: an entry removed since is not made again.
    a->m_pEvents->Remove(EventMap_Key(EVENT_TYPE_COLLISION, y1->m_index));
    a->ExpandCollisionEvents();
    EXPECT_FALSE(a->HasEvent(EVENT_TYPE_COLLISION, y1->m_index));
}

TEST_F(EventMapsTest, ObjectListsHoldTheObjectsWithCodeForEachEventInIndexOrder) {
    // Seven objects, entered out of order, all with Step 0: the list grows past its first five.
    std::vector<CObject*> objects;
    for (int32_t index : {6, 2, 0, 5, 1, 4, 3}) {
        objects.push_back(m_world.AddObject(index, "o"));
        Define(objects.back(), EVENT_TYPE_STEP, 0);
    }
    CObject* first = Object_Get(0);
    Define(first, EVENT_TYPE_ALARM, 3, false);     // listed: alarms count without code
    Define(first, EVENT_TYPE_STEP, 1, false);      // not listed: no code
    Define(first, EVENT_TYPE_COLLISION, 1);        // Collision lists stay empty
    Define(first, EVENT_TYPE_KEY_PRESS, 200);      // key lists reach 255
    Define(first, EVENT_TYPE_KEYBOARD, 255);
    Define(first, EVENT_TYPE_KEY_RELEASE, 129);
    Define(first, EVENT_TYPE_OTHER, 129);          // beyond the Other lists
    Define(first, EVENT_TYPE_DRAW, 78);            // beyond the Draw lists
    Define(first, EVENT_TYPE_CLEAN_UP, 0);         // never listed
    Define(first, EVENT_TYPE_STEP, -1);            // in the map, never in a list
    Define(first, EVENT_TYPE_KEYBOARD, 256);
    Complete();
    ObjectLists_Init();

    auto list = [](int32_t type, int32_t subtype) {
        int32_t count = 0;
        const int32_t* items = ObjectLists_Get(type, subtype, &count);
        return std::vector<int32_t>(items, items + count);
    };
    const std::vector<int32_t> zero = {0};
    const std::vector<int32_t> none;
    EXPECT_EQ(list(EVENT_TYPE_STEP, 0), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    const struct {
        int32_t type, subtype;
        const std::vector<int32_t>& expected;
    } rows[] = {
        {EVENT_TYPE_ALARM, 3, zero},        {EVENT_TYPE_STEP, 1, none},      {EVENT_TYPE_COLLISION, 1, none},
        {EVENT_TYPE_KEY_PRESS, 200, zero},  {EVENT_TYPE_KEYBOARD, 255, zero}, {EVENT_TYPE_KEY_RELEASE, 129, zero},
        {EVENT_TYPE_OTHER, 129, none},      {EVENT_TYPE_DRAW, 78, none},     {EVENT_TYPE_CLEAN_UP, 0, none},
        {EVENT_TYPE_STEP, -1, none},        {EVENT_TYPE_KEYBOARD, 256, none}, {15, 0, none},
    };
    for (const auto& r : rows)
        EXPECT_EQ(list(r.type, r.subtype), r.expected) << r.type << "/" << r.subtype;
    EXPECT_TRUE(first->HasEvent(EVENT_TYPE_STEP, -1));
    EXPECT_TRUE(first->HasEvent(EVENT_TYPE_KEYBOARD, 256));

    // Built again from scratch, and gone once freed.
    ObjectLists_Init();
    EXPECT_EQ(list(EVENT_TYPE_STEP, 0).size(), 7u);
    ObjectLists_Free();
    EXPECT_EQ(list(EVENT_TYPE_STEP, 0), none);
}

TEST_F(EventMapsTest, ObjectsWithCollisionEventsAndTheirOtherObjectsAreMarkedAtGameStart) {
    CObject* a = m_world.AddObject(0, "oA");
    CObject* y = m_world.AddObject(1, "oY");
    CObject* y1 = m_world.AddObject(2, "oY1", y);
    CObject* heir = m_world.AddObject(3, "oHeir", a);
    CObject* apart = m_world.AddObject(4, "oApart");
    CObject* toNothing = m_world.AddObject(5, "oToNothing");
    Define(a, EVENT_TYPE_COLLISION, y->m_index);
    Define(toNothing, EVENT_TYPE_COLLISION, 77); // names no object
    Complete();
    ObjectLists_Init();
    const struct {
        const CObject* object;
        bool marked;
    } rows[] = {{a, true}, {y, true}, {y1, true}, {heir, true}, {apart, false}, {toNothing, true}};
    for (const auto& r : rows)
        EXPECT_EQ((r.object->m_flags & COBJECT_FLAG_COLLISION_EVENTS) != 0, r.marked) << r.object->m_pName;
}

} // namespace
