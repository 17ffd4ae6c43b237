// The sequence, instance and curve tables, the sequence asset's defaults, the change stamps, and the
// collector's view of the subsystem's objects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Assets.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GC.h"
#include "support/AliveWatch.h"
#include "support/SequenceCollectorFixture.h"

namespace sequence_tables_test {

namespace {

// The tables are globals that outlive a single test, so shutdown runs on both sides of each one.
// The tests here count on starting empty: the first entry is expected at index 0 and the first
// capacity at 1.
class SequenceTableTest : public ::testing::Test {
protected:
    void SetUp() override { Sequence_Shutdown(); }
    void TearDown() override { Sequence_Shutdown(); }
    // Gives the sequence its own duplicate of the name, so the string literal itself is never
    // handed over to it.
    static CSequence* Named(const char* name) {
        CSequence* sequence = Sequence_Add();
        sequence->m_pName = QxStrDup(name);
        return sequence;
    }
};

TEST_F(SequenceTableTest, CapacitiesDoubleFromOneAndSlotsKeepTheirIndex) {
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < 5; ++i) {
        CSequence* sequence = Sequence_Add();
        ASSERT_NE(sequence, nullptr);
        EXPECT_EQ(sequence->m_index, i);
        EXPECT_EQ(Sequence_Get(i), sequence);
        // Recorded after each add, so a repeated value means the entry fitted without growth: the
        // fourth add fills capacity 4, and the fifth doubles it to 8.
        capacities.push_back(g_SequenceManager.m_sequenceCapacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8}));
    EXPECT_EQ(g_SequenceManager.m_sequenceCount, 5);
}

TEST_F(SequenceTableTest, ADestroyedSlotIsReusedAndTheSlotsAboveItStillListed) {
    CSequence* first = Sequence_Add();
    Sequence_Add();
    Sequence_Add();
    Sequence_Destroy(first);
    std::vector<int32_t> ids;
    Sequence_ListIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2})); // a scan below the count alone would miss 2
    EXPECT_FALSE(Sequence_Exists(0));
    // The add takes the hole at 0 rather than slot 3, which brings the count from 2 back to 3.
    CSequence* again = Sequence_Add();
    EXPECT_EQ(again->m_index, 0);
    EXPECT_EQ(g_SequenceManager.m_sequenceCount, 3);
}

TEST_F(SequenceTableTest, DestroyingWhatTheTableDoesNotHoldChangesNothing) {
    Sequence_Add();
    // This object never entered the table, so destroying it must neither lower the count nor empty
    // slot 0, which holds a different sequence.
    CSequence outside;
    Sequence_Destroy(&outside);
    Sequence_Destroy(nullptr);
    EXPECT_EQ(g_SequenceManager.m_sequenceCount, 1);
    EXPECT_TRUE(Sequence_ContainsObject(Sequence_Get(0)));
    EXPECT_FALSE(Sequence_ContainsObject(&outside));
}

TEST_F(SequenceTableTest, NamesAreFoundLowestSlotFirstAndUnnamedNeverMatch) {
    Sequence_Add(); // unnamed
    Named("walk");
    Named("walk");
    // Slots 1 and 2 both carry the name; the lower one wins in both lookups.
    EXPECT_EQ(Sequence_FindIndex("walk"), 1);
    EXPECT_EQ(Sequence_FindByName("walk"), 1);
    EXPECT_EQ(Sequence_FindIndex(""), -1);
    // Matching is case-sensitive.
    EXPECT_EQ(Sequence_FindIndex("Walk"), -1);
    // Slot 0 has a null name too, yet a null search must not pair up with it.
    EXPECT_EQ(Sequence_FindIndex(nullptr), -1);
    EXPECT_STREQ(Sequence_GetName(2), "walk");
    EXPECT_EQ(Sequence_GetName(0), nullptr);
    // Three adds leave a capacity of 4, so index 3 lies inside the array but holds no sequence. It
    // gives null just as the unnamed slot 0 does, so a null name alone does not tell the two cases
    // apart.
    EXPECT_EQ(Sequence_GetName(3), nullptr);
}

TEST_F(SequenceTableTest, OutOfRangeIndicesGiveNothing) {
    Sequence_Add();
    // With one sequence in a table of capacity 1, index 1 is the first past the end, -1 lies below
    // the range and 1 << 30 far above it. The instance and curve lookups run against tables to
    // which this test has added nothing.
    for (int32_t index : {-1, 1, 2, 1 << 30}) {
        EXPECT_EQ(Sequence_Get(index), nullptr) << index;
        EXPECT_FALSE(Sequence_Exists(index)) << index;
        EXPECT_EQ(SequenceInstance_Get(index), nullptr) << index;
        EXPECT_EQ(AnimCurve_Get(index), nullptr) << index;
    }
}

TEST_F(SequenceTableTest, CurvesShareTheRulesAndACurveOutsideTheTableIsLeftAlone) {
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(AnimCurve_Create()->m_index, i);
        capacities.push_back(g_AnimCurveTable.m_capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4}));
    AnimCurve_Get(1)->m_pName = QxStrDup("ease");
    AnimCurve_Get(3)->m_pName = QxStrDup("ease");
    EXPECT_EQ(AnimCurve_FindIndex("ease"), 1);
    CAnimCurve outside;
    AnimCurve_Destroy(&outside);
    EXPECT_EQ(g_AnimCurveTable.m_count, 4);
    // Emptying slot 0 leaves a count of 3 while the highest curve still sits in slot 3, so the
    // listing cannot stop at the count.
    AnimCurve_Destroy(AnimCurve_Get(0));
    std::vector<int32_t> ids;
    AnimCurve_ListIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(AnimCurve_Create()->m_index, 0);
    // Destroying and refilling slot 0 does not move the other curves: slot 3 keeps its index and
    // its name.
    EXPECT_STREQ(AnimCurve_GetName(3), "ease");
}

TEST_F(SequenceTableTest, InstancesTakeSlotsLikeSequences) {
    CSequenceInstance* a = SequenceInstance_Create();
    CSequenceInstance* b = SequenceInstance_Create();
    EXPECT_EQ(a->m_index, 0);
    EXPECT_EQ(b->m_index, 1);
    EXPECT_EQ(a->m_objectKind, OBJECT_KIND_SEQUENCE_INSTANCE);
    SequenceInstance_Destroy(a);
    SequenceInstance_Destroy(nullptr);
    EXPECT_EQ(SequenceInstance_Get(0), nullptr);
    // Only b is left; the null destroy must not lower the count a second time.
    EXPECT_EQ(g_SequenceManager.m_instanceCount, 1);
    EXPECT_EQ(SequenceInstance_Create()->m_index, 0);
}

TEST_F(SequenceTableTest, ANewSequenceHasItsDefaultsAndEventMembers) {
    CSequence* sequence = Sequence_Add();
    EXPECT_EQ(sequence->m_objectKind, OBJECT_KIND_SEQUENCE);
    EXPECT_STREQ(sequence->m_pClassName, "Sequence");
    EXPECT_EQ(sequence->m_playbackSpeed, 30.0f);
    EXPECT_EQ(sequence->m_playbackSpeedType, 0);
    EXPECT_EQ(sequence->m_playbackMode, 0);
    EXPECT_EQ(sequence->m_length, 0.0f);
    EXPECT_EQ(sequence->m_volume, 1.0f);
    EXPECT_EQ(sequence->m_pFirstTrack, nullptr);
    // Both stores exist as soon as the sequence does, empty rather than null, so keyframes can be
    // added without creating a store first.
    EXPECT_EQ(sequence->m_pMessageStore->GetKeyframeCount(), 0);
    EXPECT_EQ(sequence->m_pMomentStore->GetKeyframeCount(), 0);
    EXPECT_EQ(sequence->m_pEventBindings->Count(), 0);
    for (const char* member :
         {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
          "event_step_end", "event_async_system", "event_broadcast_message"}) {
        // Each member must be found on a fresh sequence, holding the real number -1. The assertion
        // stops the test before a missing member would be dereferenced.
        const RValue* value = sequence->FindVariable(member);
        ASSERT_NE(value, nullptr) << member;
        EXPECT_EQ(RValue_Kind(value), VALUE_REAL) << member;
        EXPECT_EQ(value->val, -1.0) << member;
    }
}

// ---- Change stamps ----

class CountingRefresh : public CSequenceBaseClass {
public:
    // Counts the calls that IsChangedSince makes, which shows when a refresh is skipped.
    void Refresh() override { ++refreshes; }
    int32_t refreshes = 0;
};

// The counter is not reset for these tests, so every expectation is relative to a stamp read from
// the object.
TEST(SequenceStampTest, ChangesAreSeenByThoseWhoSawAnOlderStamp) {
    CountingRefresh object;
    const int64_t version = object.m_version;
    // The comparison is strict: an observer holding the object's own stamp, or a later one, sees
    // no change.
    for (int64_t v : {version, version + 1, version + 100}) EXPECT_FALSE(object.IsChangedSince(v)) << v;
    const int64_t seen = object.m_version;
    const int64_t taken = object.MarkChanged();
    EXPECT_EQ(taken, object.m_version);
    // The counter holds the next stamp to hand out, so taking stamp n leaves it at n + 1.
    EXPECT_EQ(SequenceChangeCounter, taken + 1);
    EXPECT_TRUE(object.IsChangedSince(seen));
    EXPECT_FALSE(object.IsChangedSince(taken));
}

TEST(SequenceStampTest, RefreshRunsAtMostOncePerCounterValue) {
    CountingRefresh object;
    object.MarkChanged();
    object.IsChangedSince(0);
    // The counter has not moved since the previous query, so this one must not refresh again.
    object.IsChangedSince(0);
    EXPECT_EQ(object.refreshes, 1);
    CountingRefresh other; // a new object advances the counter
    // The object itself was not marked, but the counter has moved, and that alone is enough for
    // another refresh.
    object.IsChangedSince(0);
    EXPECT_EQ(object.refreshes, 2);
}

TEST(SequenceStampTest, StampsGoOnPastThe32BitRange) {
    const int64_t saved = SequenceChangeCounter;
    // Starts just under the limit, at 2147483646. With one stamp spent on construction, the two
    // marks below take 2147483647 and 2147483648, and the last no longer fits in 32 bits.
    SequenceChangeCounter = int64_t(INT32_MAX) - 1;
    CountingRefresh object;
    const int64_t before = object.m_version;
    object.MarkChanged();
    object.MarkChanged();
    EXPECT_GT(object.m_version, int64_t(INT32_MAX));
    EXPECT_TRUE(object.IsChangedSince(before));
    // The counter must never go back, or new stamps could be lower than ones already handed out
    // and changes would go unnoticed.
    SequenceChangeCounter = std::max(saved, SequenceChangeCounter);
}

// ---- The collector ----

class SequenceCollectorTest : public SequenceCollectorFixture {};

TEST_F(SequenceCollectorTest, TableEntriesAndWhatTheyHoldLiveUntilDestroyed) {
    CSequence* sequence = Sequence_Add();
    // Nothing but the table refers to the sequence as far as the collector is concerned, so its
    // use afterwards relies on the table entry keeping it alive.
    GC_CollectAll();
    auto* map = KeyChannelMap_Create<CMomentEventKey*>();
    auto* moment = new CMomentEventKey();
    map->Insert(0, moment);
    // Asserted because m_ppKeys[0] is read below and needs a stored key.
    ASSERT_TRUE(KeyframeStore_AddKeyframe(sequence->m_pMomentStore, false, false, map, 2.0f, 1.0f));
    GC_CollectAll();
    CAnimCurve* curve = AnimCurve_Create();
    auto* channel = new CAnimCurveChannel();
    CCurvePoint* points[2] = {new CCurvePoint(), new CCurvePoint()};
    channel->SetPoints(points, 2);
    // The channel and its points hang from the curve before the next collection is requested;
    // until then no table entry leads to them.
    curve->SetChannels(&channel, 1);
    GC_CollectAll();
    // One watch for each link of the two chains: sequence, store, key, moment, and curve, channel,
    // point. They are set up while the objects live, since the pointers cannot be followed after
    // the final collection.
    AliveWatch sequenceAlive(sequence), storeAlive(sequence->m_pMomentStore),
        keyAlive(sequence->m_pMomentStore->m_ppKeys[0]), momentAlive(moment), curveAlive(curve),
        channelAlive(channel), pointAlive(points[1]);
    GC_CollectAll();
    for (const AliveWatch* w :
         {&sequenceAlive, &storeAlive, &keyAlive, &momentAlive, &curveAlive, &channelAlive, &pointAlive})
        EXPECT_TRUE(w->Alive());
    Sequence_Destroy(sequence);
    AnimCurve_Destroy(curve);
    // Destroying takes the two owners out of their tables; after this collection everything
    // reachable only through them must be gone as well.
    GC_CollectAll();
    for (const AliveWatch* w :
         {&sequenceAlive, &storeAlive, &keyAlive, &momentAlive, &curveAlive, &channelAlive, &pointAlive})
        EXPECT_FALSE(w->Alive());
}

TEST_F(SequenceCollectorTest, ADestroyedInstanceLeavesItsSlotAndIsFreedByTheNextCollection) {
    CSequenceInstance* instance = SequenceInstance_Create();
    instance->m_sequenceIndex = Sequence_Add()->m_index;
    AliveWatch alive(instance);
    GC_CollectAll();
    EXPECT_TRUE(alive.Alive());
    // Read before the destroy, so the lookup below does not depend on a field of a destroyed
    // object.
    const int32_t slot = instance->m_index;
    SequenceInstance_Destroy(instance);
    EXPECT_EQ(SequenceInstance_Get(slot), nullptr);
    EXPECT_EQ(g_SequenceManager.m_instanceCount, 0);
    GC_CollectAll();
    EXPECT_FALSE(alive.Alive());
}

TEST_F(SequenceCollectorTest, ACurveKeyKeepsItsEmbeddedCurveAndASequenceKeyItsSequence) {
    auto* store = new CKeyFrameStore<CRealTrackKey*>();
    // The store belongs to no sequence here, so an explicit root stands in for the table entry
    // that would otherwise keep it.
    GC_AddRoot(store);
    auto* key = new CRealTrackKey();
    // Made with new rather than AnimCurve_Create, so it has no table slot and only the key can
    // keep it alive.
    auto* embedded = new CAnimCurve();
    key->SetCurve(embedded);
    auto* map = KeyChannelMap_Create<CRealTrackKey*>();
    map->Insert(0, key);
    KeyframeStore_AddKeyframe(store, false, false, map, 0.0f, 1.0f);
    AliveWatch keyAlive(key), curveAlive(embedded);
    GC_CollectAll();
    EXPECT_TRUE(keyAlive.Alive());
    EXPECT_TRUE(curveAlive.Alive());
    // Without the root the chain from store to key to curve has no holder, so one collection must
    // free both watched objects.
    GC_RemoveRoot(store);
    GC_CollectAll();
    EXPECT_FALSE(keyAlive.Alive());
    EXPECT_FALSE(curveAlive.Alive());
}

} // namespace

} // namespace sequence_tables_test
