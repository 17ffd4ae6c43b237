/*
 * Drives the collector by hand and checks its rules: which generation and remembered sets an
 * object is in, how marking spreads over calls, when dispose methods run and how the next target
 * is chosen. A typical test builds a small graph, watches objects through weak references, calls
 * GC_Collect with a depth from 0 to 4 or with -1 for an automatic step, and looks at what is left.
 * Clock, hint, active flag and allocation generation are global state, so a change to one of them
 * lasts until something sets it again.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Files/Value/Error.h"
#include "Files/Code/JS_Function.h"
#include "Files/Value/JS_Object.h"
#include "Files/Code/ScriptMethod.h"
#include "Platform/Thread.h"
#include "support/CaptureStdout.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "CollectorFixture.h"

namespace {

using collector_test::CollectorTest;
using collector_test::UseFakeClock;

// ---------------------------------------------------------------------------------------------
// Hooks that work without a loaded game

TEST(CollectorHooksTest, ClearedReferenceHintKeepsTheOldestGenerationAndIgnoresNull) {
    TestObject young(OBJECT_KIND_PLAIN, 0), middle(OBJECT_KIND_PLAIN, 2), old(OBJECT_KIND_PLAIN, 3);
    // The value -1 stands for no hint. After that the highest generation wins: young raises it to
    // 0, old raises it to 3, and middle with its 2 leaves it at 3.
    g_GCClearedRefHint = -1;
    GC_NoteReferenceCleared(nullptr);
    EXPECT_EQ(g_GCClearedRefHint, -1);
    GC_NoteReferenceCleared(young.Get());
    EXPECT_EQ(g_GCClearedRefHint, 0);
    GC_NoteReferenceCleared(old.Get());
    GC_NoteReferenceCleared(middle.Get());
    EXPECT_EQ(g_GCClearedRefHint, 3);
    // The hint is global and would otherwise deepen a later automatic collection.
    g_GCClearedRefHint = -1;
}

TEST(CollectorHooksTest, WriteContextsArePushedOnlyWhileTheCollectorIsPresent) {
    TestObject a, b;
    // While the flag is off a push is dropped, not kept for later.
    g_GCActive = false;
    GC_PushWriteContext(a.Get());
    EXPECT_EQ(GC_GetWriteContext(), nullptr);
    g_GCActive = true;
    GC_PushWriteContext(a.Get());
    GC_PushWriteContext(b.Get());
    GC_PushWriteContext(a.Get()); // grows past its first capacities
    EXPECT_EQ(GC_GetWriteContext(), a.Get());
    GC_PopWriteContext(1);
    EXPECT_EQ(GC_GetWriteContext(), b.Get());
    // Two entries are left here, a and b. Asking for five empties the stack and stops there, and
    // the pop that follows finds it empty and changes nothing.
    GC_PopWriteContext(5); // never below empty
    EXPECT_EQ(GC_GetWriteContext(), nullptr);
    GC_PopWriteContext(1);
    {
        GCWriteContextScope scope(b.Get());
        EXPECT_EQ(GC_GetWriteContext(), b.Get());
    }
    EXPECT_EQ(GC_GetWriteContext(), nullptr);
}

// Scopes nested deeper than the stack has yet grown: each level sees its own object on top, and
// each scope leaving takes exactly its own entry off, including the levels that grew the stack.
void NestScopes(QxObjectBase* const* objects, int32_t level, int32_t levels, int32_t base) {
    if (level == levels) return;
    // The scope lives until this level returns, so the two checks after the recursion run when the
    // deeper scopes have popped and this one has not. Neighbouring levels use different objects,
    // so one pop too many or too few shows up as the wrong object on top.
    GCWriteContextScope scope(objects[level % 3]);
    ASSERT_EQ(GC_GetWriteContextDepth(), base + level + 1);
    ASSERT_EQ(GC_GetWriteContext(), objects[level % 3]);
    NestScopes(objects, level + 1, levels, base);
    ASSERT_EQ(GC_GetWriteContextDepth(), base + level + 1);
    ASSERT_EQ(GC_GetWriteContext(), objects[level % 3]);
}

TEST(CollectorHooksTest, WriteContextScopesNestPastTheStacksRoomAndPopOnlyWhatTheyPushed) {
    TestObject a, b, c;
    QxObjectBase* const objects[3] = {a.Get(), b.Get(), c.Get()};
    g_GCActive = true;
    // Earlier tests may have left entries behind, and the depths below are counted from 0.
    GC_PopWriteContext(GC_GetWriteContextDepth());
    // Forty levels make the stack grow while scopes are open; the last round of 3 then runs on a
    // stack that already has room.
    for (int32_t levels : {1, 2, 5, 40, 3}) {
        SCOPED_TRACE(levels);
        NestScopes(objects, 0, levels, 0);
        EXPECT_EQ(GC_GetWriteContextDepth(), 0);
        EXPECT_EQ(GC_GetWriteContext(), nullptr);
    }
    {
        GCWriteContextScope outer(a.Get());
        g_GCActive = false;
        {
            GCWriteContextScope absent(b.Get()); // made without the collector: pushes nothing
            EXPECT_EQ(GC_GetWriteContextDepth(), 1);
            g_GCActive = true; // ... and so pops nothing, whatever the collector does meanwhile
        }
        EXPECT_EQ(GC_GetWriteContextDepth(), 1);
        EXPECT_EQ(GC_GetWriteContext(), a.Get());
    }
    EXPECT_EQ(GC_GetWriteContextDepth(), 0);
    {
        GCWriteContextScope none(nullptr); // a null context hides the outer one from copies
        EXPECT_EQ(GC_GetWriteContextDepth(), 1);
        EXPECT_EQ(GC_GetWriteContext(), nullptr);
    }
    EXPECT_EQ(GC_GetWriteContextDepth(), 0);
}

TEST(CollectorHooksTest, HelpersCollectAndReachOnlyObjectsAndAccessors) {
    TestObject object, accessor;
    RValue values[5];
    values[0] = object.Value();
    values[1] = accessor.Value();
    // An accessor value keeps its object in the same pointer field, so changing the kind is enough
    // to turn an object value into one.
    values[1].kind = VALUE_ACCESSOR;
    RValue_SetReal(&values[2], 3.0);
    // An object value with a null pointer must be skipped by kind and pointer together; looking at
    // its kind alone would lead to a null object.
    values[3].pObj = nullptr;
    values[3].flags = 0;
    values[3].kind = VALUE_OBJECT;
    RValue_SetUndefined(&values[4]);
    GCObjectList list = {nullptr, 0, 0};
    for (const RValue& v : values) RValue_CollectObject(&v, &list);
    ASSERT_EQ(list.m_count, 2);
    EXPECT_EQ(list.m_pItems[0], object.Get());
    EXPECT_EQ(list.m_pItems[1], accessor.Get());
    EXPECT_EQ(list.m_capacity, 2);
    // The list began without a buffer and RValue_CollectObject allocated one as it grew; freeing
    // it is left to the caller.
    QX_FREE(list.m_pItems);

    std::vector<uint32_t> bitmap(size_t(g_ObjectTable.m_capacity + 31) / 32, 0);
    for (const RValue& v : values) RValue_MarkReachable(&v, bitmap.data(), g_ObjectTable.m_capacity);
    auto reached = [&](QxObjectBase* o) {
        // Word and bit come from the slot number: slot 70 is bit 6 of word 2.
        return (bitmap[size_t(o->m_tableIndex) / 32] >> (o->m_tableIndex % 32)) & 1u;
    };
    EXPECT_TRUE(reached(object.Get()));
    EXPECT_TRUE(reached(accessor.Get()));
}

// ---------------------------------------------------------------------------------------------
// Generations, remembered sets and the write barrier

TEST_F(CollectorTest, ObjectsMadeWhileLoadingSurviveEveryAutomaticCollectionUntilGenerationFour) {
    // Generation 4 is where objects made during loading are born. Nothing refers to this struct,
    // so its generation is all that keeps it through the automatic collections.
    g_GCAllocGeneration = 4;
    QxObjectBase* loaded = NewStruct();
    g_GCAllocGeneration = 0;
    ASSERT_EQ(loaded->m_generation, 4);
    AliveWatch watch(loaded);
    for (int32_t frame = 0; frame < 40; ++frame) {
        // Frames 0, 10, 20 and 30 ask for the deepest collection that a script can request; the
        // other frames take whatever target the collector picks.
        if (frame % 10 == 0) GC_RequestCollection(); // as gc_collect would: generations 0 to 3
        GC_Collect(-1);
        ASSERT_TRUE(watch.Alive()) << "frame " << frame;
        ASSERT_LE(GC_GetTarget(), 3);
    }
    GC_Collect(4);
    EXPECT_FALSE(watch.Alive());
}

TEST_F(CollectorTest, StoringIntoTheGlobalObjectRemembersBothSidesAndKeepsTheStructInYoungCollections) {
    QxObjectBase* kept = NewStruct();
    KeepInGlobal("tKept", kept);
    EXPECT_TRUE(InRememberedSet(0, kept));
    EXPECT_NE(kept->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
    // The struct is in generation 0 and the global object in 4. The younger side goes into the set
    // of its own generation and the older side into the sets in between, 1 to 3, so the link is
    // still known when the struct moves up into one of those.
    for (int32_t g = 1; g <= 3; ++g) EXPECT_TRUE(InRememberedSet(g, g_GlobalObject)) << g;
    EXPECT_FALSE(InRememberedSet(0, g_GlobalObject));
    EXPECT_FALSE(InRememberedSet(4, kept));

    AliveWatch watch(kept);
    // A collection of depth 0 does not cover the global object in generation 4, so the remembered
    // entry is what saves the struct.
    GC_Collect(0);
    EXPECT_TRUE(watch.Alive());
    // Dropped with undefined: the next automatic collection reaches deep enough to free it.
    DropFromGlobal("tKept");
    GC_Collect(-1);
    EXPECT_FALSE(watch.Alive());
}

// An object inserted into a remembered set again after the set lost it is in the set again, however
// the set lost it and whichever of the last two objects inserted it was: what the collector knows of
// the objects a set holds must never stand for an object the set no longer holds.
TEST_F(CollectorTest, AnObjectRememberedAgainAfterItsSetLostItIsInTheSetAgain) {
    // Generation 0's record reset or made anew, its index range kept: the table still holds its
    // objects, which the collections at the end must find inside it.
    using Reset = void (*)(GCGeneration*);
    // Being static, this can be used by the lambdas below without a capture. That matters because
    // only a lambda without captures converts to the plain function pointer in the table.
    static constexpr auto keepingRange = [](Reset reset) {
        GCGeneration& g = g_GCGenerations[0];
        const int32_t lowest = g.m_lowestIndex, highest = g.m_highestIndex;
        reset(&g);
        g.m_lowestIndex = lowest;
        g.m_highestIndex = highest;
    };
    const struct {
        const char* name;
        void (*lose)(QxObjectBase* object);
    } cases[] = {
        {"its set moved up by a collection", [](QxObjectBase*) { GC_Collect(2); }},
        {"removed", [](QxObjectBase* o) { GC_RememberedSetRemove(0, o); }},
        {"removed from every set", [](QxObjectBase* o) { GC_RememberedSetRemoveAll(o); }},
        {"its set reset", [](QxObjectBase*) { keepingRange(GCGeneration_Reset); }},
        {"its set made anew", [](QxObjectBase*) { keepingRange(GCGeneration_Init); }},
    };
    // Every struct made here is held by the global object; a young one must stay remembered.
    std::vector<QxObjectBase*> made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QxObjectBase* const older = NewStruct();
        QxObjectBase* const newer = NewStruct();
        // The vector grows by two per case, so the names run tOlder0, tOlder2, tOlder4 and no case
        // overwrites a struct of an earlier one.
        KeepInGlobal(("tOlder" + std::to_string(made.size())).c_str(), older);
        KeepInGlobal(("tNewer" + std::to_string(made.size())).c_str(), newer);
        made.push_back(older);
        made.push_back(newer);
        // Both orders are tried because knowledge of recent insertions could be wrong for the last
        // object or for the one before it. The adds at the top put both objects back after the
        // first round.
        for (QxObjectBase* lost : {newer, older}) {
            GC_RememberedSetAdd(0, older);
            GC_RememberedSetAdd(0, newer);
            c.lose(lost);
            // Without this the final check could pass simply because the object had never left the
            // set.
            ASSERT_FALSE(InRememberedSet(0, lost));
            GC_RememberedSetAdd(0, lost);
            EXPECT_TRUE(InRememberedSet(0, lost)) << (lost == newer ? "the last inserted" : "the one before");
        }
        // Resetting a set also drops the entries of structs from this and earlier cases. Those
        // still in generation 0 are put back, since a shallow collection would otherwise not know
        // that the global object holds them and would free them.
        for (QxObjectBase* o : made)
            if (o->m_generation == 0) GC_RememberedSetAdd(0, o);
    }
}

TEST_F(CollectorTest, YoungObjectsReachedOnlyThroughAnOldOneSurviveTheirPromotion) {
    // An old (loading-time) holder of a chain of young objects, collected at every depth.
    g_GCAllocGeneration = 4;
    QxObjectBase* holder = NewStruct();
    g_GCAllocGeneration = 0;
    KeepInGlobal("tHolder", holder);
    std::vector<QxObjectBase*> chain;
    QxObjectBase* previous = holder;
    for (int32_t i = 0; i < 50; ++i) {
        QxObjectBase* next = NewStruct();
        // The first link goes from generation 4 to generation 0, the others join objects of equal
        // age. Only that first link crosses generations when it is made.
        previous->AddObject("tNext", next, 0);
        previous = next;
        chain.push_back(next);
    }
    AliveWatch last(chain.back());
    // Shallow and deep collections are mixed so that shallow ones also run after the chain has
    // moved up. Losing the link between holder and chain at any step would free the tail.
    for (int32_t depth : {0, 1, 2, 0, 3, 2, 1, 0, 3}) {
        GC_Collect(depth);
        ASSERT_TRUE(last.Alive()) << "depth " << depth;
        for (QxObjectBase* o : chain) ASSERT_LE(o->m_generation, 3);
    }
    // The end of the chain let go: it goes with a collection deep enough for where it now lives.
    RValue undefined;
    RValue_SetUndefined(&undefined);
    // With 50 links this is chain[48], the one holder of chain[49]. Depth 3 is enough, since the
    // loop above showed that no link goes past generation 3.
    chain[chain.size() - 2]->AddRValue("tNext", &undefined, 0);
    GC_Collect(3);
    EXPECT_FALSE(last.Alive());
}

TEST_F(CollectorTest, AnObjectStoredIntoAnAlreadyTraversedOneDuringMarkingSurvives) {
    // The global holds 200 holders, each holding one leaf; marking stops after its first clock check.
    std::vector<QxObjectBase*> holders;
    std::vector<QxObjectBase*> leaves;
    for (int32_t i = 0; i < 200; ++i) {
        QxObjectBase* h = NewStruct();
        QxObjectBase* leaf = NewStruct();
        h->AddObject("tLeaf", leaf, 0);
        KeepInGlobal(("tHolder" + std::to_string(i)).c_str(), h);
        holders.push_back(h);
        leaves.push_back(leaf);
    }
    GC_Collect(0);        // everything above is now an ordinary survivor
    UseFakeClock(1000);   // every clock reading is past the budget
    GC_SetHintUse(false); // keep the next automatic collection at generation 0
    GC_SetTarget(0);
    GC_Collect(-1);
    ASSERT_EQ(GC_GetState(), GC_STATE_MARKING);
    QxObjectBase* traversed = nullptr;
    int32_t untouched = -1;
    for (int32_t i = 0; i < 200; ++i) {
        // An object whose serial equals the current collection number has been reached by this
        // marking; any other serial means not yet.
        const bool holderDone = holders[size_t(i)]->m_markSerial == g_GCCollectionNumber;
        const bool leafDone = leaves[size_t(i)]->m_markSerial == g_GCCollectionNumber;
        if (holderDone && traversed == nullptr) traversed = holders[size_t(i)];
        // The holder and its leaf must both be unreached. A leaf already marked would survive
        // whatever the store does, and the test would prove nothing.
        if (!holderDone && !leafDone && untouched < 0) untouched = i;
    }
    ASSERT_NE(traversed, nullptr);
    ASSERT_GE(untouched, 0);
    QxObjectBase* moved = leaves[size_t(untouched)];
    AliveWatch watch(moved);
    // The leaf moves from a holder still to be traversed into one already traversed.
    traversed->AddObject("tMoved", moved, 0);
    RValue undefined;
    RValue_SetUndefined(&undefined);
    // The unvisited holder no longer leads to the leaf, and the visited one will not be traversed
    // again by itself. The leaf now depends on the store above having told the collector about it.
    holders[size_t(untouched)]->AddRValue("tLeaf", &undefined, 0);
    // The cap of 200 calls turns a marking that never ends into a failed assertion instead of a
    // hang.
    for (int32_t call = 0; call < 200 && GC_GetState() == GC_STATE_MARKING; ++call) GC_Collect(-1);
    ASSERT_EQ(GC_GetState(), GC_STATE_IDLE);
    EXPECT_TRUE(watch.Alive());
}

TEST_F(CollectorTest, AnIncrementalCollectionSpansCallsAndNeverSweepsWhatWasMadeMeanwhile) {
    QxObjectBase* head = NewStruct();
    // Only the head is held by the global object, so the tail is reached by walking all 400 links,
    // which is more than one call gets through.
    KeepInGlobal("tHead", head);
    QxObjectBase* previous = head;
    for (int32_t i = 0; i < 400; ++i) {
        QxObjectBase* next = NewStruct();
        previous->AddObject("tNext", next, 0);
        previous = next;
    }
    AliveWatch tail(previous);
    std::vector<QxObjectBase*> garbage;
    for (int32_t i = 0; i < 100; ++i) garbage.push_back(NewStruct());
    AliveWatch firstGarbage(garbage.front());
    AliveWatch lastGarbage(garbage.back());

    UseFakeClock(1000);
    GC_SetHintUse(false);
    GC_SetTarget(0);
    GC_Collect(-1);
    ASSERT_EQ(GC_GetState(), GC_STATE_MARKING);
    // The window is the range of table slots that this collection will sweep, with low inside it
    // and high outside. It must not be empty, or the slot checks below would be met by any object.
    const int32_t low = g_GCWindowLow;
    const int32_t high = g_GCWindowHigh;
    ASSERT_LT(low, high);

    // Made while marking runs and unreachable, but not the business of this collection.
    QxObjectBase* firstFresh = NewStruct();
    AliveWatch meanwhile(firstFresh);
    int32_t calls = 1;
    // The count starts at 1 for the call that began the marking.
    while (GC_GetState() == GC_STATE_MARKING && calls < 500) {
        for (int32_t k = 0; k < 20; ++k) {
            QxObjectBase* fresh = NewStruct();
            // Slots inside the window are closed to new objects. One placed there would be
            // unmarked when the sweep comes by and would be freed even if something held it.
            ASSERT_TRUE(fresh->m_tableIndex < low || fresh->m_tableIndex >= high) << fresh->m_tableIndex;
        }
        GC_Collect(-1);
        ++calls;
    }
    ASSERT_EQ(GC_GetState(), GC_STATE_IDLE);
    // Guards the setup: a marking that ended in its second call would hardly have overlapped with
    // the allocations.
    EXPECT_GT(calls, 2);
    EXPECT_TRUE(tail.Alive());
    EXPECT_FALSE(firstGarbage.Alive());
    EXPECT_FALSE(lastGarbage.Alive());
    EXPECT_TRUE(meanwhile.Alive());
    GC_SetClock(nullptr);
    GC_Collect(0);
    EXPECT_FALSE(meanwhile.Alive()); // a later collection takes them
    EXPECT_TRUE(tail.Alive());
}

TEST_F(CollectorTest, DisabledCollectorDoesNothingUntilACollectionIsRequested) {
    // Generation 3 is the deepest that a request covers, so freeing this struct shows that the
    // request ran at full depth.
    g_GCAllocGeneration = 3;
    QxObjectBase* oldGarbage = NewStruct();
    g_GCAllocGeneration = 0;
    QxObjectBase* youngGarbage = NewStruct();
    AliveWatch old(oldGarbage), young(youngGarbage);
    GC_SetEnabled(false);
    const int32_t counter = GC_GetCollectionCounter();
    for (int32_t i = 0; i < 5; ++i) GC_Collect(-1);
    EXPECT_TRUE(young.Alive());
    // The ignored calls do not even count as collections.
    EXPECT_EQ(GC_GetCollectionCounter(), counter);
    // A request overrides the disabled state for one collection. The flag is cleared when it is
    // served, and the collector stays disabled.
    GC_RequestCollection();
    EXPECT_TRUE(GC_IsCollectionRequested());
    GC_Collect(-1);
    EXPECT_FALSE(GC_IsCollectionRequested());
    EXPECT_FALSE(young.Alive());
    EXPECT_FALSE(old.Alive());
    EXPECT_EQ(GC_GetLastCollected(), 3);
    EXPECT_FALSE(GC_IsEnabled());
}

TEST_F(CollectorTest, PromotionStopsAtGenerationThreeAndCompactionKeepsSlotsAndRangesTrue) {
    std::vector<QxObjectBase*> kept;
    for (int32_t i = 0; i < 600; ++i) {
        QxObjectBase* o = NewStruct();
        // Keeps 200 of the 600, numbers 0, 3, 6 up to 597, with two dead neighbours between each
        // pair of them. The freed slots leave gaps that compaction has to close.
        if (i % 3 == 0) {
            KeepInGlobal(("tKeep" + std::to_string(i)).c_str(), o);
            kept.push_back(o);
        }
    }
    CaptureStdout capture;
    // Repeating depth 4 runs the deepest collection on objects that can rise no further, which
    // must not push them into generation 4.
    for (int32_t depth : {0, 2, 4, 4, 3, 4}) {
        GC_Collect(depth);
        for (QxObjectBase* o : kept) ASSERT_LE(o->m_generation, 3);
    }
    EXPECT_EQ(capture.Finish().find("Entry in wrong slot"), std::string::npos);
    // The survivors lie packed together; the index field of each is its slot and lies in its range.
    std::set<int32_t> slots;
    for (QxObjectBase* o : kept) {
        ASSERT_EQ(g_ObjectTable.m_pObjects[o->m_tableIndex], o);
        int32_t lowest, highest;
        GCGeneration_GetIndexRange(o->m_generation, &lowest, &highest);
        EXPECT_GE(o->m_tableIndex, lowest);
        EXPECT_LE(o->m_tableIndex, highest);
        slots.insert(o->m_tableIndex);
    }
    int32_t gaps = 0;
    // A null slot between the lowest and the highest survivor is a gap that compaction left open.
    // Slots held by other objects are no gaps.
    for (int32_t i = *slots.begin(); i <= *slots.rbegin(); ++i)
        if (g_ObjectTable.m_pObjects[i] == nullptr) ++gaps;
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(GC_CheckHeap(), 0);
}

TEST_F(CollectorTest, TheRoomsRunnerOwnedInstancesAreRootsWhileARoomIsCurrent) {
    QxObjectBase* helper = NewStruct();
    QxObjectBase* camera = NewStruct();
    QxObjectBase* leaf = NewStruct();
    // The leaf hangs from the camera alone, so it lives only if the room's instances are traversed
    // and not merely spared.
    camera->AddObject("tLeaf", leaf, 0);
    AliveWatch helperWatch(helper), cameraWatch(camera), leafWatch(leaf);
    TestRoom_SetCollectorRoots(true, helper, camera, nullptr);
    GC_Collect(0);
    GC_Collect(1);
    EXPECT_TRUE(helperWatch.Alive());
    EXPECT_TRUE(leafWatch.Alive());
    // With no current room the instances are roots no longer, although the objects themselves have
    // not changed.
    TestRoom_SetCollectorRoots(false, nullptr, nullptr, nullptr);
    GC_Collect(1);
    EXPECT_FALSE(helperWatch.Alive());
    EXPECT_FALSE(cameraWatch.Alive());
    EXPECT_FALSE(leafWatch.Alive());
}

// ---------------------------------------------------------------------------------------------
// Dispose methods

int32_t s_disposeCalls = 0;
QxObjectBase* s_disposedSelf = nullptr;

RValue& ReviveSelf(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    ++s_disposeCalls;
    // The collector passes the dying object as self, even when it is a plain struct and no
    // instance.
    s_disposedSelf = reinterpret_cast<QxObjectBase*>(self);
    // Only the first call revives. A second disposal leaves the object alone, so the test can see
    // it die in the end.
    if (s_disposeCalls == 1) g_GlobalObject->AddObject("tRevived", s_disposedSelf, 0);
    return result;
}

RValue& CountDispose(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    ++s_disposeCalls;
    return result;
}

RValue& RaiseInDispose(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    // Counted before the error is raised, so that the call is seen although the method does not
    // finish normally.
    ++s_disposeCalls;
    QxError("dispose failed");
    return result;
}

class DisposeTest : public CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        s_disposeCalls = 0;
        s_disposedSelf = nullptr;
        // Dispose methods are skipped while the game is not running, so without this the tests
        // here would count no calls.
        GameRunning = true;
    }
    // A struct whose dispose member runs the routine.
    static QxObjectBase* Disposable(ScriptFunction routine) {
        QxObjectBase* o = NewStruct();
        RValue method;
        RValue_NewScriptRef(&method);
        // The method is a script reference with a native routine in it, so the collector can call
        // a dispose method without any script being loaded.
        static_cast<CScriptRef*>(method.pObj)->m_pNativeObjectFunction = routine;
        o->AddRValue("@@Dispose@@", &method, 0);
        return o;
    }
};

TEST_F(DisposeTest, ARevivingDisposeMethodAbandonsTheCollectionAndRunsOncePerDisposal) {
    QxObjectBase* o = Disposable(ReviveSelf);
    AliveWatch watch(o);
    const int32_t counter = GC_GetCollectionCounter();
    // Started directly rather than through GC_Collect, so the state can be examined between the
    // disposal and the call that closes the collection.
    GC_RunCollection(0, counter, true);
    // A dispose method may have stored its object anywhere, which makes the marks out of date. The
    // collection therefore ends here without sweeping, and a later one decides again.
    EXPECT_EQ(GC_GetState(), GC_STATE_ABANDONED);
    // An empty window, from 0 to 0, opens the whole table to new objects again.
    EXPECT_EQ(g_GCWindowLow, 0);
    EXPECT_EQ(g_GCWindowHigh, 0);
    EXPECT_EQ(s_disposeCalls, 1);
    EXPECT_EQ(s_disposedSelf, o);
    EXPECT_NE(o->m_flags & OBJECT_FLAG_DISPOSED, 0u);
    GC_Collect(-1); // closes the abandoned collection
    EXPECT_EQ(GC_GetState(), GC_STATE_IDLE);
    EXPECT_EQ(GC_GetCollectionCounter(), counter + 1);
    GC_Collect(0);
    EXPECT_TRUE(watch.Alive());
    EXPECT_EQ(o->m_flags & OBJECT_FLAG_DISPOSED, 0u); // traversed again: it may be disposed again
    EXPECT_EQ(s_disposeCalls, 1);

    DropFromGlobal("tRevived");
    GC_Collect(1);
    // Running a dispose method abandons this collection as well, so the object is still there
    // afterwards even though nothing revived it.
    EXPECT_EQ(s_disposeCalls, 2); // disposed once more, and this time not revived
    EXPECT_TRUE(watch.Alive());
    // The object is still flagged as disposed and was not reached in between, so this time it is
    // freed without another call.
    GC_Collect(1);
    EXPECT_EQ(s_disposeCalls, 2);
    EXPECT_FALSE(watch.Alive());
}

TEST_F(DisposeTest, DisposeMethodsRunOnlyWhileTheGameRuns) {
    QxObjectBase* o = Disposable(ReviveSelf);
    AliveWatch watch(o);
    GameRunning = false;
    GC_Collect(0);
    EXPECT_EQ(s_disposeCalls, 0);
    // With no method to run there is nothing to abandon, and a single collection is enough.
    EXPECT_FALSE(watch.Alive());
}

TEST_F(DisposeTest, ARaisingDisposeMethodLeavesTheCollectorConsistent) {
    QxObjectBase* o = Disposable(RaiseInDispose);
    AliveWatch watch(o);
    const auto error = CaptureScriptError([] { GC_Collect(0); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "dispose failed");
    // An error thrown out of the method must leave the same state as a normal return does, or the
    // collector would stay stuck in the middle of a collection.
    EXPECT_EQ(GC_GetState(), GC_STATE_ABANDONED);
    EXPECT_EQ(g_GCWindowLow, 0);
    EXPECT_EQ(g_GCWindowHigh, 0);
    EXPECT_EQ(g_GCMarkingLimit, 5);
    QxObjectBase* fresh = NewStruct(); // allocation works: no window is reserved
    EXPECT_GE(fresh->m_tableIndex, 0);
    GC_Collect(-1); // closes the abandoned collection
    GC_Collect(0);
    // The first call left the object marked as disposed in spite of the error, so the next
    // collection frees it directly.
    EXPECT_EQ(s_disposeCalls, 1); // the disposal that raised is not repeated
    EXPECT_FALSE(watch.Alive());
}

TEST_F(DisposeTest, ShutdownWhileTheGameRunsStillFreesWhatItDisposed) {
    for (int32_t i = 0; i < 3; ++i) Disposable(CountDispose);
    CollectorGame_Shutdown(); // the first full collection only disposes; the last one frees
    EXPECT_EQ(s_disposeCalls, 3);
    // The check needs the last collection of the shutdown: after a disposal the three structs are
    // still in the table until another collection sweeps them.
    EXPECT_EQ(g_ObjectTable.m_count, 0);
}

// ---------------------------------------------------------------------------------------------
// Choosing the next collection

struct ChoiceCase {
    const char* name;
    int32_t collected;
    // Marked minus freed is the live set, compared with twice the baseline. With a baseline of
    // 400, 1000 - 100 = 900 exceeds 800 and goes deeper, while 1000 - 200 = 800 does not count as
    // growth.
    int32_t marked, freed, baselineMarked, baselineFreed;
    // Compared with freed / marked: 100 / 1000 = 0.1 is below a factor of 0.5, so the next target
    // is one deeper and the factor rises by a tenth to 0.55. A negative factor switches this rule
    // off, and so does a ratio of 4 or more.
    float factor;
    // Time counts when it is more than twice that of the generation below: 2001 against 1000 goes
    // deeper, 2000 does not. For generation 0 there is no younger record and youngerTime is not
    // used.
    int64_t time, youngerTime;
    int32_t expectedTarget;
    float expectedFactor;
};

TEST_F(CollectorTest, TheNextTargetFollowsMarkedFreedAndTimeFigures) {
    const ChoiceCase cases[] = {
        {"few objects and little time: back to 0", 2, 200, 0, 10, 0, 0.0f, 500, 1, 0, 0.0f},
        {"live set grew past twice the baseline", 0, 1000, 100, 400, 0, 4096.0f, 0, 0, 1, 4096.0f},
        {"growth of exactly twice is not enough; the large first factor still goes deeper", 0, 1000, 200, 400,
         0, 4096.0f, 0, 0, 1, 4096.0f * 1.1f},
        {"a factor of 0 always goes deeper", 1, 300, 0, 0, 0, 0.0f, 0, 0, 2, 0.0f},
        {"freed/marked small against the factor goes deeper", 0, 1000, 100, 0, 0, 0.5f, 0, 0, 1, 0.55f},
        {"freed/marked of 4 or more stays", 0, 1000, 4000, 0, 0, 100.0f, 0, 0, 0, 110.0f},
        {"a negative factor is left alone", 1, 1000, 0, 0, 0, -1.0f, 0, 0, 0, -1.0f},
        {"twice the younger generation's time goes deeper", 1, 100, 400, 0, 0, 4096.0f, 2001, 1000, 2,
         4096.0f * 1.1f},
        {"exactly twice the time stays", 2, 100, 400, 0, 0, 4096.0f, 2000, 1000, 0, 4096.0f * 1.1f},
        {"generation 3 never goes to 4", 3, 1000, 0, 100, 0, 4096.0f, 0, 0, 3, 4096.0f},
        {"generation 3 without growth is not deepened by its factor", 3, 1000, 900, 0, 0, 0.0f, 900, 100, 0,
         0.0f},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left in the records. This also wipes the index ranges of
        // the generations, which is why the test has to restore them at its end.
        for (GCGeneration& g : g_GCGenerations) GCGeneration_Reset(&g);
        GCGeneration& G = g_GCGenerations[c.collected];
        G.m_marked = c.marked;
        G.m_freed = c.freed;
        G.m_baselineMarked = c.baselineMarked;
        G.m_baselineFreed = c.baselineFreed;
        G.m_factor = c.factor;
        G.m_traversalTime = c.time;
        // Guarded because generation 0 would index the array at -1.
        if (c.collected > 0) g_GCGenerations[c.collected - 1].m_traversalTime = c.youngerTime;
        const int32_t counter = GC_GetCollectionCounter();
        GC_ChooseNextTarget(c.collected);
        EXPECT_EQ(GC_GetTarget(), c.expectedTarget);
        EXPECT_EQ(GC_GetLastCollected(), c.collected);
        EXPECT_EQ(GC_GetCollectionCounter(), counter + 1);
        EXPECT_FLOAT_EQ(G.m_factor, c.expectedFactor);
        // When generation 3 is chosen again because of growth, its present marked count becomes
        // the baseline that the next growth is measured against.
        if (c.collected == 3 && c.expectedTarget == 3) {
            EXPECT_EQ(g_GCGenerations[3].m_baselineMarked, c.marked);
        }
    }
    for (GCGeneration& g : g_GCGenerations) GCGeneration_Reset(&g);
    GC_DisposeAllForShutdown(); // the generations' ranges again cover what the table holds
}

TEST_F(CollectorTest, TheClearedReferenceHintDeepensTheNextAutomaticCollection) {
    g_GCAllocGeneration = 2;
    QxObjectBase* middle = NewStruct();
    g_GCAllocGeneration = 0;
    KeepInGlobal("tMiddle", middle);
    AliveWatch watch(middle);
    GC_SetTarget(0);
    GC_Collect(-1);
    // With target 0 this collection never looked at generation 2, so the struct was not in danger
    // whoever held it.
    EXPECT_TRUE(watch.Alive());
    DropFromGlobal("tMiddle"); // hint 2: the next collection covers up to 3
    EXPECT_EQ(g_GCClearedRefHint, 2);
    GC_Collect(-1);
    // The collection goes one generation beyond the hint, 2 + 1 = 3. The hint is used up by it and
    // returns to -1.
    EXPECT_EQ(GC_GetLastCollected(), 3);
    EXPECT_EQ(g_GCClearedRefHint, -1);
    EXPECT_FALSE(watch.Alive());
}

// ---------------------------------------------------------------------------------------------
// Statistics

TEST_F(CollectorTest, StatisticsAreFilledTheWayGcGetStatsReadsThem) {
    for (int32_t i = 0; i < 30; ++i) KeepInGlobal(("tLive" + std::to_string(i)).c_str(), NewStruct());
    for (int32_t i = 0; i < 12; ++i) NewStruct();
    g_GCAllocGeneration = 2;
    NewStruct(); // unreachable but not collected by a collection of generation 0
    g_GCAllocGeneration = 0;
    // A fake clock that moves makes the traversal time positive, however fast the machine is.
    UseFakeClock(7);
    GC_Collect(0);
    GCStats stats;
    GC_GetStats(&stats);
    EXPECT_EQ(stats.generationCollected, 0);
    EXPECT_EQ(stats.objectsCollected, 12);
    EXPECT_EQ(stats.objectsTouched, g_GCGenerations[0].m_marked);
    EXPECT_GE(stats.objectsTouched, 30);
    EXPECT_GT(stats.traversalTime, 0);
    EXPECT_EQ(stats.traversalTime, g_GCGenerations[0].m_traversalTime);
    EXPECT_EQ(stats.collectionTime, 0);
    EXPECT_EQ(stats.gcFrame, GC_GetCollectionCounter());
    EXPECT_EQ(stats.numGenerations, 5);
    // Counted from the table itself, so the statistics are checked against the objects and not
    // against the collector's own records.
    int32_t byGeneration[5] = {};
    for (int32_t i = 0; i < g_ObjectTable.m_capacity; ++i)
        if (QxObjectBase* o = g_ObjectTable.m_pObjects[i]) ++byGeneration[o->m_generation];
    int32_t total = 0;
    for (int32_t g = 0; g < 5; ++g) {
        EXPECT_EQ(stats.numObjectsInGeneration[g], byGeneration[g]) << g;
        total += stats.numObjectsInGeneration[g];
    }
    EXPECT_EQ(total, g_ObjectTable.m_count);
    EXPECT_EQ(stats.numObjectsInGeneration[2], 1);
    EXPECT_GE(stats.numObjectsInGeneration[4], 2); // the global object and the root container

    // A frame in which no collection finished reports no traversal time.
    GC_SetEnabled(false);
    GC_Collect(-1);
    GC_GetStats(&stats);
    EXPECT_EQ(stats.traversalTime, 0);
    // Unlike the time, the number of objects collected still tells of the last collection that
    // finished.
    EXPECT_EQ(stats.objectsCollected, 12);
}

TEST_F(CollectorTest, TheBudgetOfGcTargetFrameTimeIsNeverNegative) {
    GC_SetBudget(2500);
    EXPECT_EQ(GC_GetBudget(), 2500);
    // A negative budget is stored as 0.
    GC_SetBudget(-40);
    EXPECT_EQ(GC_GetBudget(), 0);
}

// ---------------------------------------------------------------------------------------------
// Shutdown, restart and the console paths

TEST_F(CollectorTest, ASecondGameInTheSameProcessCollectsCorrectly) {
    QxObjectBase* first = NewStruct();
    KeepInGlobal("tFirst", first);
    // The table must be empty and both global pointers null afterwards, since the next load starts
    // from that state and a pointer left over would refer to a freed object.
    CollectorGame_Shutdown();
    EXPECT_EQ(g_ObjectTable.m_count, 0);
    EXPECT_EQ(g_GlobalObject, nullptr);
    EXPECT_EQ(g_pGCObjectContainer, nullptr);

    CollectorGame_Load(16, false);
    QxObjectBase* kept = NewStruct();
    KeepInGlobal("tKept", kept);
    QxObjectBase* garbage = NewStruct();
    AliveWatch keptWatch(kept), garbageWatch(garbage);
    // Several calls, because an automatic one may do just part of the marking.
    for (int32_t i = 0; i < 4; ++i) GC_Collect(-1);
    EXPECT_TRUE(keptWatch.Alive());
    EXPECT_FALSE(garbageWatch.Alive());
}

TEST_F(CollectorTest, RootsAreIgnoredWithoutAContainer) {
    GCObjectContainer* container = g_pGCObjectContainer;
    QxObjectBase* o = NewStruct();
    const int32_t count = container->m_pRoots->Count();
    // Without a container both calls below must return without touching anything. The real one is
    // put back before the collection, which needs it for the roots it already holds.
    g_pGCObjectContainer = nullptr;
    GC_AddRoot(o);
    GC_RemoveRoot(o);
    g_pGCObjectContainer = container;
    EXPECT_EQ(container->m_pRoots->Count(), count);
    AliveWatch watch(o);
    GC_Collect(0);
    EXPECT_FALSE(watch.Alive());
}

// A shared prototype made while no root container exists is reachable from nothing: when the
// collector takes it, the next use makes a new one instead of handing out the freed object. (A AliveWatch
// cannot observe it: its weak reference would take the method prototype and keep it.)
TEST_F(CollectorTest, ASharedPrototypeTheCollectorTookIsMadeAgainAtItsNextUse) {
    using Getter = QxObjectBase* (*)();
    const Getter getters[] = {&ScriptMethod_GetPrototype, &JS_GetObjectPrototype};
    // Compares addresses and never looks inside the object, because the object may already be
    // freed when this is asked.
    auto registered = [](const QxObjectBase* o, int32_t index) {
        return index >= 0 && index < g_ObjectTable.m_capacity && g_ObjectTable.m_pObjects[index] == o;
    };
    for (Getter get : getters) {
        // Drops prototypes cached by earlier tests, so that the getter has to create one while the
        // container is missing.
        JS_ForgetSharedPrototypes();
        GCObjectContainer* container = g_pGCObjectContainer;
        g_pGCObjectContainer = nullptr;
        QxObjectBase* unrooted = get();
        g_pGCObjectContainer = container;
        // Read now, because the object can no longer be asked for its slot once the collection has
        // freed it.
        const int32_t index = unrooted->m_tableIndex;
        ASSERT_TRUE(registered(unrooted, index));
        GC_Collect(4);
        ASSERT_FALSE(registered(unrooted, index)) << "nothing keeps the unrooted prototype";
        QxObjectBase* again = get();
        // The new prototype is checked by its own slot and not by a different address, since the
        // allocator may hand out the same memory again.
        ASSERT_TRUE(registered(again, again->m_tableIndex)) << "a freed prototype was handed out";
        EXPECT_EQ(again->m_objectKind, OBJECT_KIND_PROTOTYPE);
        GC_Collect(4);
        EXPECT_TRUE(registered(again, again->m_tableIndex)) << "made with a container, the new one is a root";
    }
    JS_ForgetSharedPrototypes();
}

TEST_F(CollectorTest, AnObjectInTheWrongSlotIsReportedAndItsOwnSlotIsReleased) {
    QxObjectBase* neighbour = NewStruct();
    KeepInGlobal("tNeighbour", neighbour);
    QxObjectBase* misplaced = NewStruct();
    const int32_t slot = misplaced->m_tableIndex;
    // Both objects now claim the neighbour's slot. A collector that released the slot named by the
    // dying object would drop the live neighbour from the table, so it has to release the slot
    // where it found the object.
    misplaced->m_tableIndex = neighbour->m_tableIndex;
    CaptureStdout capture;
    GC_Collect(0);
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("Entry in wrong slot - entry = " + std::to_string(neighbour->m_tableIndex) +
                       ", actual = " + std::to_string(slot) + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(g_ObjectTable.m_pObjects[neighbour->m_tableIndex], neighbour);
    EXPECT_EQ(GC_CheckHeap(), 0);
}

TEST_F(CollectorTest, ReleaseListFaultsAreReportedAndTheWorkGoesOn) {
    GCReleaseList* list = GC_GetReleaseList();
    RValue* slot = RValuePool_Alloc();
    // A number holds no reference that could be released, so this entry is the invalid value that
    // the first message reports.
    RValue_SetReal(slot, 5.0);
    RValue text;
    QxCreateString(&text, "released");
    RValue* held = RValuePool_Alloc();
    // The slot comes from the pool, and assigning deals with the old value first, so it needs a
    // valid kind before the assignment.
    held->kind = VALUE_UNDEFINED;
    // Raises the string's count to 2. Releasing the listed copy must bring it back to 1 despite
    // the invalid entry ahead of it.
    RValue_Assign(held, &text);
    GCReleaseList_AddValue(list, slot, true);
    GCReleaseList_AddValue(list, held, true);

    auto* malformed = new GCArrayThing();
    // The slot is given back while the index is still known. Without that, the table would keep a
    // pointer to the holder after the list deletes it.
    ObjectTable_ReleaseIndex(&g_ObjectTable, malformed->m_tableIndex);
    malformed->m_tableIndex = -1;
    malformed->m_pArray = nullptr; // its record lives in the holder: nothing of it to free
    GCReleaseList_AddHolder(list, nullptr);
    GCReleaseList_AddHolder(list, malformed);

    CaptureStdout capture;
    GC_ProcessPendingFrees();
    GC_Collect(0); // a collection on the main thread deletes holders left on the list
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("Invalid rval found in decref list\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NULL array found in free list\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Array in free list is malformed\n"), std::string::npos) << out;
    EXPECT_EQ(list->m_valueCount, 0);
    EXPECT_EQ(list->m_holderCount, 0);
    EXPECT_EQ(text.pRefString->m_refCount.load(), 1); // the listed copy was released
    RValue_Destroy(&text);
}

} // namespace
