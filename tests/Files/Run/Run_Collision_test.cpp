// The collision pass: pairs from the tree search, the order of the events, putting solids back, the
// queue between passes, destroyed instances, the whole-pixel re-step and rollback pairs. Event bodies
// are compiled event functions, the form a compiled game gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Collision_Pairs.h"
#include "Files/Object/Object.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"

namespace {

// What each Collision event saw: self, other, and where both stood.
struct Seen {
    // Object instances are told apart by id, and the positions are copied while the event runs,
    // because the pass may move both instances again before the test looks.
    int32_t self, other;
    float selfX, otherX;
};
// A global, because event bodies are plain functions with no place to carry a test's state. SetUp
// empties it, and tests that run several passes clear it between them.
std::vector<Seen> g_seen;

void Note(CInstance* self, CInstance* other) {
    g_seen.push_back({self->m_id, other->m_id, self->m_x, other->m_x});
}
// Notes the pair before setting the deleted flag. Only the flag is set, so no Destroy event runs
// and the test can still read the instance afterwards.
void DestroysOther(CInstance* self, CInstance* other) {
    Note(self, other);
    other->m_instanceFlags |= INSTANCE_FLAG_DELETED;
}

// The cast goes through void (*)() because some compilers warn about a direct cast between
// function pointer types with different parameters.
ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

// The values index m_codes, and m_table lists its rows in the same order. A new body needs its
// entry before kBodyCount and a row at the same place in the table.
enum BodyIndex { kNote, kDestroysOther, kBodyCount };

class CollisionPassTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_seen.clear();
        // The option is process-wide, so its value is kept here and put back in TearDown;
        // otherwise the whole-pixel test would change the tests that follow it.
        m_savedWhole = g_GameOptions.wholePixels;
        Code_SetCompiledFunctions(m_table, kBodyCount);
        for (int32_t i = 0; i < kBodyCount; ++i) m_codes[i] = new CCode(i, 0);
        m_sprite = AddSprite(1);
        Collision_ResetTrees();
        // P and Q each have a Collision event with the other.
        m_p = m_world.AddObject(0, "obj_p", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_EVENTS);
        m_q = m_world.AddObject(1, "obj_q", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_EVENTS);
        // The event's subtype is the other object's index: P (0) listens for 1 and Q (1) listens
        // for 0, so either one can be the first of a pair.
        m_p->SetEventCode(EVENT_TYPE_COLLISION, 1, m_codes[kNote]);
        m_q->SetEventCode(EVENT_TYPE_COLLISION, 0, m_codes[kNote]);
    }
    void TearDown() override {
        Collision_ResetTrees();
        // The rollback test adds a pair to this shared set, and a pair left there would reach
        // later tests.
        g_CollisionObjectPairs.Clear();
        Sprite_FreeAll();
        for (CCode* code : m_codes) delete code;
        Code_SetCompiledFunctions(nullptr, 0);
        g_GameOptions.wholePixels = m_savedWhole;
        ErrorStateFixture::TearDown();
    }

    // A 10 by 10 sprite whose right and bottom edges are 9. Instances 5 apart therefore overlap,
    // and instances 50 apart do not. Tests that need another frame count or mask kind assign the
    // result to m_sprite before calling Make.
    int32_t AddSprite(int32_t frames, int32_t maskKind = SPRITE_MASK_RECTANGLE) {
        const int32_t index = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(index);
        sprite->m_width = sprite->m_height = 10;
        sprite->m_bboxRight = sprite->m_bboxBottom = 9.0f;
        sprite->m_frameCount = frames;
        sprite->m_maskKind = maskKind;
        return index;
    }
    // An instance at (x, 0) that came from (previousX, 0), queued as a move queues it.
    CInstance* Make(CObject* object, int32_t id, float x, float previousX, uint32_t flags = 0) {
        CInstance* instance = m_world.AddInstance(object, id, flags | INSTANCE_FLAG_CREATED);
        instance->m_spriteIndex = m_sprite;
        // Written by hand, since this is the place a solid collision puts the instance back to;
        // tests give it a value different from x to make that move visible.
        instance->m_xprevious = previousX;
        instance->m_x = x + 1; // so that SetPosition sees a change
        instance->SetPosition(x, 0);
        return instance;
    }
    // Drops the positions but keeps the order of the calls, so comparing with a literal list
    // checks which event ran first as well as who met whom.
    std::vector<std::pair<int32_t, int32_t>> SeenPairs() const {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (const Seen& s : g_seen) pairs.emplace_back(s.self, s.other);
        return pairs;
    }

    // Code_SetCompiledFunctions is handed this array itself, so it lives as long as the fixture
    // and TearDown registers nullptr before it goes.
    const CompiledFunctionRecord m_table[kBodyCount] = {
        {"mvl_Object_obj_p_Collision_obj_q", Body(Note), nullptr},
        {"mvl_Object_obj_p_Collision_destroys", Body(DestroysOther), nullptr},
    };
    CCode* m_codes[kBodyCount] = {};
    InstanceWorld m_world;
    CObject* m_p = nullptr;
    CObject* m_q = nullptr;
    int32_t m_sprite = -1;
    bool m_savedWhole = false;
};

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// P covers 0 to 9 and Q starts at 5, so they overlap. Both could find the pair, yet the count is
// 1: the searcher's event runs first, then the other's with self and other swapped.
TEST_F(CollisionPassTest, AnOverlapGivesOnePairFromWhicheverIsMetFirstAndBothEventsRun) {
    // Q is queued last, so it is at the front of the list and searches first.
    CInstance* p = Make(m_p, 100001, 0, 0);
    CInstance* q = Make(m_q, 100002, 5, 5);
    Collision_ProcessEvents();
    EXPECT_EQ(Collision_PairCount(), 1);
    EXPECT_EQ(SeenPairs(), (Pairs{{100002, 100001}, {100001, 100002}}));
    EXPECT_TRUE(p->IsQueuedForCollisionEvents()) << "the second of the pair is searched again next pass";
    EXPECT_FALSE(q->IsQueuedForCollisionEvents());

    // Without moving they meet again: P is the one queued now.
    g_seen.clear();
    Collision_ProcessEvents();
    EXPECT_EQ(SeenPairs(), (Pairs{{100001, 100002}, {100002, 100001}}));
}

// Q and R overlap at 0 and 5, but Q's event is for P and R has none, so the overlap alone makes no
// pair. P, which Q does listen for, stands at 50, out of reach.
TEST_F(CollisionPassTest, InstancesWithoutAnEventBetweenThemMakeNoPair) {
    CObject* r = m_world.AddObject(2, "obj_r", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_EVENTS);
    Make(m_q, 100001, 0, 0);
    Make(r, 100002, 5, 5);
    Make(m_p, 100003, 50, 50); // far away
    Collision_ProcessEvents();
    EXPECT_EQ(Collision_PairCount(), 0);
    EXPECT_TRUE(g_seen.empty());
}

// Only Q is solid, yet both go back: P from 0 to -20 and Q from 5 to 40. Both events must already
// see those places, so the move has to come before the first body runs.
TEST_F(CollisionPassTest, SolidsAreBackAtTheirPreviousPlacesBeforeEitherEvent) {
    CInstance* p = Make(m_p, 100001, 0, -20);
    CInstance* q = Make(m_q, 100002, 5, 40, INSTANCE_FLAG_SOLID);
    // The current and previous path positions differ so that putting P back shows here too: 0.5
    // must return to 0.25. Both are exact in binary, so plain equality works.
    p->PathTimeline()->pathPosition = 0.5f;
    p->PathTimeline()->pathPositionPrevious = 0.25f;
    Collision_ProcessEvents();
    ASSERT_EQ(g_seen.size(), 2u);
    for (const Seen& s : g_seen) {
        // The two events swap self and other, so P's position is picked by id: it is selfX in P's
        // own event and otherX in Q's.
        EXPECT_EQ(s.self == 100001 ? s.selfX : s.otherX, -20.0f);
        EXPECT_EQ(s.self == 100002 ? s.selfX : s.otherX, 40.0f);
    }
    EXPECT_EQ(p->m_pPathTimeline->pathPosition, 0.25f);
    EXPECT_EQ(q->m_x, 40.0f) << "the whole-pixel option is off: they stay put";
}

// Both instances first go back, P to 30 and Q to 33, where they still overlap, and then step by
// their speed. At speed 0 P remains at 30. At speed 100 it reaches 130, clear of Q, and keeps that
// place.
TEST_F(CollisionPassTest, WithWholePixelsSolidsStepAgainAndGoBackWhenTheyStillOverlap) {
    g_GameOptions.wholePixels = true;
    const struct {
        const char* what;
        float pSpeed;
        float pEnd;
    } cases[] = {
        {"still overlapping after the step", 0.0f, 30.0f},
        {"clear after the step", 100.0f, 130.0f},
    };
    int32_t id = 100001;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_seen.clear();
        CInstance* p = Make(m_p, id++, 0, 30);
        CInstance* q = Make(m_q, id++, 5, 33, INSTANCE_FLAG_SOLID);
        p->m_hspeed = c.pSpeed;
        Collision_ProcessEvents();
        EXPECT_EQ(g_seen.size(), 2u);
        EXPECT_EQ(p->m_x, c.pEnd);
        EXPECT_EQ(q->m_x, 33.0f);
        // Both cases use the same places, so the first pair is marked deleted to keep it from
        // meeting the second.
        p->m_instanceFlags |= INSTANCE_FLAG_DELETED;
        q->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    }
}

// With several frames and a precise mask the shape can change while the instance stands still, so
// it must be searched again. One frame, or a rectangle mask, gives no such reason.
TEST_F(CollisionPassTest, AnAnimatedPreciseMaskStaysQueuedAndASingleFrameOneDoesNot) {
    const struct {
        int32_t frames;
        int32_t maskKind;
        bool stays;
    } cases[] = {
        {2, SPRITE_MASK_PRECISE, true},
        {1, SPRITE_MASK_PRECISE, false},
        {3, SPRITE_MASK_RECTANGLE, false},
    };
    int32_t id = 100001;
    for (const auto& c : cases) {
        m_sprite = AddSprite(c.frames, c.maskKind);
        // Each case gets its own place, 100, 200 and 300, worked out before id++ changes the
        // number.
        const float x = float(id - 100000) * 100;
        CInstance* alone = Make(m_p, id++, x, 0);
        Collision_ProcessEvents();
        EXPECT_EQ(alone->IsQueuedForCollisionEvents(), c.stays) << c.frames << " frames, kind " << c.maskKind;
        alone->m_instanceFlags |= INSTANCE_FLAG_DELETED;
        Collision_ProcessEvents();
    }
}

// Q at 5 overlaps both P instances, at 0 and 8. The P instances overlap each other too, but have
// no event for their own object. Both pairs with Q are counted in the search, so the count stays 2
// although the second pair runs no event.
TEST_F(CollisionPassTest, AnInstanceDestroyedByAnEarlierPairTakesPartInNoLaterPair) {
    m_p->SetEventCode(EVENT_TYPE_COLLISION, 1, m_codes[kDestroysOther]);
    CInstance* q = Make(m_q, 100001, 5, 5);
    Make(m_p, 100002, 0, 0);
    Make(m_p, 100003, 8, 8);
    Collision_ProcessEvents();
    // The P queued last meets Q first and destroys it: the other P's pair is refused.
    EXPECT_EQ(Collision_PairCount(), 2);
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0].self, 100003);
    EXPECT_EQ(g_seen[0].other, 100001);
    for (const Seen& s : g_seen) EXPECT_TRUE(s.self != 100002 && s.other != 100002);
    EXPECT_NE(q->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
}

TEST_F(CollisionPassTest, DeactivatedAndOtherClassInstancesAreNotMet) {
    Make(m_p, 100001, 0, 0);
    CInstance* asleep = Make(m_q, 100002, 5, 5);
    // Set after Make has placed and queued the instance, so at 0 and 5 the two still overlap and
    // only this flag keeps them from pairing.
    asleep->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    Collision_ProcessEvents();
    EXPECT_EQ(Collision_PairCount(), 0);
}

// At namespace scope so that the lambda put into g_RoomCalls can read it without a capture.
bool g_rollback = false;

TEST_F(CollisionPassTest, DuringRollbackManagedPairsCollideEveryStepWithoutMoving) {
    const RoomCalls saved = g_RoomCalls;
    g_RoomCalls.rollbackActive = [] { return g_rollback; };
    g_rollback = true;
    Run_SetRollbackActive(true);
    m_p->m_flags |= COBJECT_FLAG_MANAGED;
    // The key is made of the object indices of P and Q. Since P is in no tree, this entry is what
    // lets the pass find the pair.
    g_CollisionObjectPairs.Add(Collision_PairSet::Key(0, 1));
    CInstance* p = Make(m_p, 100001, 0, 0, INSTANCE_FLAG_MANAGED);
    Make(m_q, 100002, 5, 5);
    EXPECT_FALSE((p->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0) << "managed: in no tree";
    for (int32_t step = 0; step < 3; ++step) {
        g_seen.clear();
        // Emptying the queue before each pass shows that the pair does not depend on a move having
        // queued either instance.
        CollisionList_Clear(&g_CollisionEventList);
        Collision_ProcessEvents();
        EXPECT_EQ(SeenPairs(), (Pairs{{100001, 100002}, {100002, 100001}})) << "step " << step;
    }
    // These globals are put back by hand. An ASSERT added above would return before this point and
    // leave rollback on for later tests.
    Run_SetRollbackActive(false);
    g_rollback = false;
    g_RoomCalls = saved;
}

} // namespace
