// Instances and the collector: each road that frees an instance frees it once, weak references to a
// freed instance read nothing, and an instance keeps its sequence instance alive.
#include <gtest/gtest.h>

#include "CollectorFixture.h"
#include "Files/Instance/Instance.h"

namespace instance_collector_test {

namespace {

using collector_test::CollectorTest;

class InstanceCollectorTest : public CollectorTest {
protected:
    static CInstance* NewInstance(int32_t id) { return new CInstance(0.0f, 0.0f, id, -1, false); }
    static int32_t RootCount() { return g_pGCObjectContainer->m_pRoots->Count(); }
};

RValue ReadRef(CWeakRef* weak) {
    return *weak->GetVariableRef(Code_Variable_FindOrAdd("ref"));
}

TEST_F(InstanceCollectorTest, AnInstanceNoRootHoldsIsFreedByTheCollectorOnce) {
    CInstance* kept = NewInstance(100001);
    CInstance* dropped = NewInstance(100002);
    GC_AddRoot(kept);
    AliveWatch keptWatch(kept), droppedWatch(dropped);
    const int32_t before = g_ObjectTable.m_count;
    GC_Collect(4);
    EXPECT_TRUE(keptWatch.Alive());
    EXPECT_FALSE(droppedWatch.Alive());
    EXPECT_EQ(g_ObjectTable.m_count, before - 1);
    GC_RemoveRoot(kept); // the shutdown's collection frees it
}

TEST_F(InstanceCollectorTest, AWeakReferenceToAnInstanceDeletedOutsideTheCollectorReadsUndefined) {
    CInstance* instance = NewInstance(100003);
    auto* weak = new CWeakRef();
    weak->SetTarget(instance);
    instance->AddWeakRef(weak);
    GC_AddRoot(weak);
    EXPECT_EQ(ReadRef(weak).pObj, instance);
    delete instance; // the room's road without the collector
    EXPECT_EQ(weak->m_pTarget, nullptr);
    EXPECT_EQ(ReadRef(weak).kind & KIND_MASK, VALUE_UNDEFINED);
    GC_RemoveRoot(weak);
}

TEST_F(InstanceCollectorTest, AnInstanceKeepsItsSequenceInstanceAlive) {
    CInstance* instance = NewInstance(100004);
    GC_AddRoot(instance);
    QxObjectBase* sequence = NewStruct();
    instance->m_pSequenceInstance = sequence;
    AliveWatch watch(sequence);
    GC_Collect(4);
    EXPECT_TRUE(watch.Alive());
    instance->m_pSequenceInstance = nullptr;
    GC_Collect(4);
    EXPECT_FALSE(watch.Alive());
    GC_RemoveRoot(instance);
}

TEST_F(InstanceCollectorTest, FreeingTheIdMapTakesEachInstanceOutOfTheRootsFirst) {
    InstanceIdMap_Clear();
    Instance_GetPrototype(); // a root of its own, made with the first instance
    const int32_t rootsBefore = RootCount();
    for (int32_t id : {100010, 100011}) {
        CInstance* instance = NewInstance(id);
        GC_AddRoot(instance);
        InstanceIdMap_Add(instance);
    }
    ASSERT_EQ(RootCount(), rootsBefore + 2);
    const int32_t objectsBefore = g_ObjectTable.m_count;
    Instance_FreeIdMap();
    EXPECT_EQ(RootCount(), rootsBefore);
    EXPECT_EQ(g_ObjectTable.m_count, objectsBefore - 2);
    EXPECT_EQ(InstanceIdTable().Count(), 0);
    GC_Collect(4); // nothing of theirs is left for the collector to free again
}

} // namespace

} // namespace instance_collector_test
