// Data structures keep the structs and arrays they hold alive through their collector proxies, and
// let them go when they are cleared or destroyed.
#include "CollectorFixture.h"

#include <functional>
#include <memory>
#include <vector>

#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "support/ValueMakers.h"

namespace collector_test {
namespace {

// Adds nothing to the shared fixture; it gives the data structure tests a suite of their own.
class DsCollectorTest : public CollectorTest {};

enum class Holder { Key, Value };

// Runs all four pairings of key or value with clear or destroy. The map is reached by index, and
// the local RValues are no roots, so the proxy alone decides whether the struct lives.
TEST_F(DsCollectorTest, AStructHeldOnlyByAMapSurvivesUntilTheMapLetsItGo) {
    for (Holder holder : {Holder::Key, Holder::Value}) {
        for (bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(holder == Holder::Key ? "key" : "value") + (destroy ? ", destroy" : ", clear"));
            const int32_t index = DsMap_CreateFromPairs(0);
            CDS_Map* map = DsMap_Get(index);
            QxObjectBase* held = NewStruct();
            AliveWatch watch(held);
            RValue object = ObjectValue(held), other = Undefined();
            RValue_SetReal(&other, 1.0);
            if (holder == Holder::Key)
                map->Add(&object, &other);
            else
                map->Add(&other, &object);
            ASSERT_NE(map->proxy, nullptr);
            EXPECT_EQ(map->proxy->m_objectKind, OBJECT_KIND_DS_PROXY);
            EXPECT_EQ(map->proxy->ownerKind, DS_OWNER_MAP);
            // The depth rises from 0 to 4, so the struct is tested again after an earlier
            // collection may have moved it up a generation.
            for (int32_t depth = 0; depth <= 4; ++depth) {
                GC_Collect(depth);
                ASSERT_TRUE(watch.Alive()) << "collection of generations 0 to " << depth;
            }
            // Taken before the release, because Clear sets map->proxy to null. The detached proxy
            // itself stays readable until the next collection frees it.
            DS_GCProxy* proxy = map->proxy;
            AliveWatch proxyWatch(proxy);
            if (destroy) {
                DsMap_Destroy(index);
            } else {
                map->Clear();
                EXPECT_EQ(map->proxy, nullptr);
                EXPECT_EQ(proxy->ownerKind, DS_OWNER_DETACHED);
            }
            // Depth 4 covers all generations, so struct and proxy are found wherever the earlier
            // collections left them.
            GC_Collect(4);
            EXPECT_FALSE(watch.Alive());
            EXPECT_FALSE(proxyWatch.Alive()) << "a detached proxy is no longer a root";
            // On the destroy pass the index was already given up above, so this second call relies
            // on DsMap_Destroy accepting an index without a map.
            DsMap_Destroy(index);
        }
    }
}

TEST_F(DsCollectorTest, MapsOfNumbersNeedNoProxyAndACopyGetsItsOwnProxy) {
    const int32_t source = DsMap_CreateFromPairs(1, "n", 1.0, static_cast<const char*>(nullptr));
    EXPECT_EQ(DsMap_Get(source)->proxy, nullptr);
    QxObjectBase* held = NewStruct();
    RValue key = Undefined(), object = ObjectValue(held);
    RValue_SetReal(&key, 2.0);
    DsMap_Get(source)->Add(&key, &object);
    const int32_t copy = DsMap_CreateFromPairs(0);
    DsMap_Get(copy)->Copy(DsMap_Get(source));
    ASSERT_NE(DsMap_Get(copy)->proxy, nullptr);
    EXPECT_NE(DsMap_Get(copy)->proxy, DsMap_Get(source)->proxy);
    // The copy alone keeps the struct.
    AliveWatch watch(held);
    // The source goes first, which leaves the copy as the sole holder. Had both maps shared one
    // proxy, destroying the source would have detached it and the collection would free the
    // struct.
    DsMap_Destroy(source);
    GC_Collect(4);
    EXPECT_TRUE(watch.Alive());
    DsMap_Destroy(copy);
    GC_Collect(4);
    EXPECT_FALSE(watch.Alive());
}

// Puts one struct into each kind of pool in the order list, stack, queue, priority queue, grid.
// The number in a failure message is that position, so 3 points at the priority queue.
TEST_F(DsCollectorTest, EveryPoolsValuesAreRootsOfTheCollection) {
    std::vector<QxObjectBase*> held;
    for (int i = 0; i < 5; ++i) held.push_back(NewStruct());
    std::vector<std::unique_ptr<AliveWatch>> watches;
    for (QxObjectBase* o : held) watches.push_back(std::make_unique<AliveWatch>(o));
    RValue values[5];
    for (int i = 0; i < 5; ++i) values[i] = ObjectValue(held[size_t(i)]);
    const int32_t list = DsList_Create();
    DsList_Find(list)->Add(&values[0]);
    const int32_t stack = DsStack_Create();
    DsStack_Get(stack)->Push(&values[1]);
    const int32_t queue = DsQueue_Create();
    DsQueue_Get(queue)->Enqueue(&values[2]);
    const int32_t priority = DsPriority_Create();
    RValue zero = Undefined();
    RValue_SetReal(&zero, 0.0);
    DsPriority_Get(priority)->Add(&values[3], &zero);
    RValue handle;
    const int32_t grid = DsGrid_Create(&handle, 2, 2);
    int32_t used = 0;
    // DsGrid_Create returns the index into the pool array, which is how the test gets from the new
    // grid to its object.
    DsGrid_GetPool(&used)[grid]->Set(1, 1, &values[4]);

    GC_Collect(4);
    for (size_t i = 0; i < watches.size(); ++i) EXPECT_TRUE(watches[i]->Alive()) << i;

    // The reachability walk reaches every held struct too.
    std::vector<uint32_t> bitmap(size_t(g_ObjectTable.m_capacity + 31) / 32, 0);
    // The bitmap has one bit per object table slot, rounded up to whole words: 33 slots need (33 +
    // 31) / 32 = 2 words. No collection may run between this walk and the lookup below, since
    // compaction can change an object's slot.
    Ds_MarkReachable(bitmap.data(), g_ObjectTable.m_capacity);
    // A slot's bit is found by division and remainder: slot 37 is bit 5 of word 1.
    for (QxObjectBase* o : held)
        EXPECT_TRUE((bitmap[size_t(o->m_tableIndex) / 32] >> (o->m_tableIndex % 32)) & 1u);

    DsList_Destroy(list);
    DsStack_Destroy(stack);
    DsQueue_Destroy(queue);
    DsPriority_Destroy(priority);
    DsGrid_Destroy(grid);
    GC_Collect(4);
    for (size_t i = 0; i < watches.size(); ++i) EXPECT_FALSE(watches[i]->Alive()) << i;
}

TEST_F(DsCollectorTest, ListsOfPlainValuesNeedNoProxyAndAStoredStructKeepsItUntilClear) {
    const int32_t index = DsList_Create();
    CDS_List* list = DsList_Find(index);
    RValue number = Undefined(), text = Undefined();
    RValue_SetReal(&number, 1.0);
    QxCreateString(&text, "plain");
    list->Add(&number);
    list->Insert(0, &text);
    // The list holds two values at this point, so index 4 lies past its end; filling the gap must
    // not create a proxy either.
    list->Set(4, &number, nullptr);
    list->Sort(true);
    EXPECT_EQ(list->proxy, nullptr);
    RValue_Destroy(&text);

    QxObjectBase* held = NewStruct();
    AliveWatch watch(held);
    RValue object = ObjectValue(held);
    list->Add(&object);
    ASSERT_NE(list->proxy, nullptr);
    EXPECT_EQ(list->proxy->ownerKind, DS_OWNER_LIST);
    GC_Collect(4);
    EXPECT_TRUE(watch.Alive());
    // The struct was appended last, after the sort, so Size() - 1 is its position.
    list->Delete(list->Size() - 1);
    EXPECT_NE(list->proxy, nullptr) << "a delete keeps the proxy";
    // The proxy is still attached here. That the struct dies anyway shows that the proxy reports
    // what the list holds now, not what was once stored in it.
    GC_Collect(4);
    EXPECT_FALSE(watch.Alive()) << "the deleted struct is no longer held";

    const int32_t copyIndex = DsList_Create();
    QxObjectBase* second = NewStruct();
    AliveWatch secondWatch(second);
    RValue secondValue = ObjectValue(second);
    list->Add(&secondValue);
    DsList_Find(copyIndex)->Copy(list);
    ASSERT_NE(DsList_Find(copyIndex)->proxy, nullptr);
    EXPECT_NE(DsList_Find(copyIndex)->proxy, list->proxy);
    // Clearing the original detaches its proxy and leaves the copy as the only holder of the
    // second struct.
    list->Clear();
    EXPECT_EQ(list->proxy, nullptr);
    GC_Collect(4);
    EXPECT_TRUE(secondWatch.Alive()) << "the copy holds it";
    DsList_Destroy(copyIndex);
    GC_Collect(4);
    EXPECT_FALSE(secondWatch.Alive());
    DsList_Destroy(index);
}

TEST_F(DsCollectorTest, AStructHeldOnlyByASequenceOrPrioritySurvivesUntilRemoved) {
    struct Case {
        const char* name;
        std::function<void(const RValue*)> store;
        std::function<void()> remove;
        // A function rather than a pointer, because the proxy does not exist until the first
        // struct is stored.
        std::function<DS_GCProxy*()> proxy;
    };
    // These containers are locals and belong to no pool, so the collector can learn of their
    // contents through their proxies alone.
    CDS_List list;
    CDS_Stack stack;
    CDS_Queue queue;
    CDS_Priority priority;
    RValue zero = Undefined();
    RValue_SetReal(&zero, 0.0);
    Case cases[] = {
        {"list", [&](const RValue* v) { list.Add(v); }, [&] { list.Clear(); }, [&] { return list.proxy; }},
        {"stack", [&](const RValue* v) { stack.Push(v); }, [&] { stack.Clear(); }, [&] { return stack.proxy; }},
        {"queue", [&](const RValue* v) { queue.Enqueue(v); },
         [&] {
             // Dequeue returns a pointer to the slot. The value is destroyed in place and replaced
             // by a number, so the slot no longer refers to the struct when the next collection
             // runs.
             RValue* slot = queue.Dequeue();
             RValue_Destroy(slot);
             RValue_SetReal(slot, 0.0);
         },
         [&] { return queue.proxy; }},
        {"priority", [&](const RValue* v) { priority.Add(v, &zero); },
         [&] {
             RValue out = Undefined();
             priority.DeleteMin(&out);
             RValue_Destroy(&out);
         },
         [&] { return priority.proxy; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxObjectBase* held = NewStruct();
        AliveWatch watch(held);
        RValue object = ObjectValue(held);
        c.store(&object);
        ASSERT_NE(c.proxy(), nullptr);
        for (int32_t depth = 0; depth <= 4; ++depth) {
            GC_Collect(depth);
            ASSERT_TRUE(watch.Alive()) << "collection of generations 0 to " << depth;
        }
        c.remove();
        GC_Collect(4);
        EXPECT_FALSE(watch.Alive());
    }
}

} // namespace
} // namespace collector_test

namespace collector_test {
namespace {

TEST_F(DsCollectorTest, AGridCellStoreMakesOneProxyThatKeepsWhatTheCellsHoldAndIsRecordedAsTheirHolder) {
    RValue handle;
    const int32_t index = DsGrid_Create(&handle, 3, 3);
    int32_t used = 0;
    CDS_Grid* grid = DsGrid_GetPool(&used)[index];
    RValue number = Undefined(), text = Undefined();
    RValue_SetReal(&number, 2.0);
    QxCreateString(&text, "plain");
    grid->Set(0, 1, &number);
    grid->Set(1, 0, &text);
    RValue_Destroy(&text);
    EXPECT_EQ(grid->proxy, nullptr) << "numbers and strings need no proxy";

    RValue array = ArrayValue(Array_Create());
    grid->Set(0, 0, &array);
    // Gives up the test's own reference and leaves the array to the cell. This first store of a
    // container is what makes the proxy.
    RValue_Destroy(&array);
    DS_GCProxy* proxy = grid->proxy;
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->ownerKind, DS_OWNER_GRID);
    EXPECT_EQ(proxy->owner, grid);
    // The proxy ages past the generation new objects are born in.
    for (int32_t i = 0; i < 8 && proxy->m_generation == 0; ++i) GC_Collect(4);
    ASSERT_GT(proxy->m_generation, 0);

    QxObjectBase* held = NewStruct();
    AliveWatch watch(held);
    ASSERT_LT(held->m_generation, proxy->m_generation);
    RValue object = ObjectValue(held);
    // The young struct goes into a cell of a grid whose proxy is older. With the proxy as write
    // context, the struct lands in the remembered set of its own generation, which lets shallow
    // collections find it.
    grid->Set(2, 2, &object);
    EXPECT_EQ(grid->proxy, proxy) << "later stores reuse the proxy";
    EXPECT_TRUE(InRememberedSet(held->m_generation, held)) << "the store ran with the proxy as write context";
    EXPECT_EQ(GC_GetWriteContextDepth(), 0) << "the write context is closed after the store";
    for (int32_t depth = 0; depth <= 4; ++depth) {
        GC_Collect(depth);
        ASSERT_TRUE(watch.Alive()) << "collection of generations 0 to " << depth;
    }
    grid->Set(2, 2, &number);
    EXPECT_EQ(grid->proxy, proxy) << "overwriting a cell keeps the proxy";
    GC_Collect(4);
    EXPECT_FALSE(watch.Alive()) << "the overwritten struct is no longer held";

    AliveWatch proxyWatch(proxy);
    DsGrid_Destroy(index);
    // Reading the proxy after its grid is gone works because destroying the grid detaches the
    // proxy and leaves freeing it to the collector.
    EXPECT_EQ(proxy->ownerKind, DS_OWNER_DETACHED);
    GC_Collect(4);
    EXPECT_FALSE(proxyWatch.Alive()) << "a destroyed grid's proxy is no longer a root";
}

} // namespace
} // namespace collector_test
