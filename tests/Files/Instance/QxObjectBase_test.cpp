/*
 * Exercises the life of script objects: getting a table index, holding members, being marked by
 * the collector, and being freed or recycled. The first group of tests works on a private table
 * with objects made directly, so indices and capacities can be predicted exactly. The second
 * allocates from the global table and pools, and resets the collector and game state around each
 * test. Reference counts of strings serve as the measure of whether values are shared or released
 * correctly. Several tests read an object after it was freed, which works only for kinds that go
 * back to a pool.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CWeakRef.h"
#include "Files/Instance/GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Run/Run_Game.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace qx_object_base_test {

// Reads the string record directly, so the value must hold a string.
int32_t Count(const RValue& v) {
    return v.pRefString->m_refCount.load();
}

// A private object table: index assignment is tested on it without disturbing the global one.
class ObjectTableTest : public ::testing::Test {
protected:
    // The reserved window is global and would steer the index choice of later tests, so it is
    // closed here. The table is freed before the objects its entries point to.
    void TearDown() override {
        g_GCWindowLow = 0;
        g_GCWindowHigh = 0;
        ObjectTable_Free(&m_table);
        for (QxObjectBase* o : m_objects) delete o;
    }
    // Adds a fresh unregistered object; returns its index (also stored in the object).
    int32_t Add() {
        auto* o = new QxObjectBase(0, VALUE_UNSET);
        m_objects.push_back(o);
        o->m_tableIndex = ObjectTable_Add(&m_table, o);
        return o->m_tableIndex;
    }
    // The object is reached through its table entry, so its index is cleared before the entry is
    // given up. It stays in the object list and is deleted at the end.
    void Release(int32_t index) {
        m_table.m_pObjects[index]->m_tableIndex = -1;
        ObjectTable_ReleaseIndex(&m_table, index);
    }

    // The table starts without storage; the first add allocates it.
    ObjectTable m_table = {nullptr, 0, 0, 0, nullptr, 0};
    std::vector<QxObjectBase*> m_objects;
};

TEST_F(ObjectTableTest, IndicesAreHandedOutInOrderAndGrowthKeepsEveryObjectInItsSlot) {
    for (int32_t i = 0; i < 128; ++i) ASSERT_EQ(Add(), i);
    EXPECT_EQ(m_table.m_capacity, 128);
    EXPECT_EQ(Add(), 128); // the table grows by half
    EXPECT_EQ(m_table.m_capacity, 192);
    for (int32_t i = 0; i < 300; ++i) Add();
    // 128 objects, one that forced the growth and 300 more make 429.
    EXPECT_EQ(m_table.m_count, 429);
    std::set<int32_t> seen;
    for (int32_t i = 0; i < m_table.m_capacity; ++i) {
        if (QxObjectBase* o = m_table.m_pObjects[i]) {
            EXPECT_EQ(o->m_tableIndex, i);
            seen.insert(i);
        }
    }
    // Every occupied slot matched its object's index, so 429 distinct slots mean that no object
    // was lost or overwritten while the table grew.
    EXPECT_EQ(seen.size(), 429u);
}

TEST_F(ObjectTableTest, FreedIndicesAreReusedLastFreedFirst) {
    for (int32_t i = 0; i < 20; ++i) Add();
    Release(5);
    Release(9);
    EXPECT_EQ(m_table.m_count, 18);
    // 9 was released after 5, so it is handed out first. Only when both are used up does the next
    // untouched index, 20, follow.
    EXPECT_EQ(Add(), 9);
    EXPECT_EQ(Add(), 5);
    EXPECT_EQ(Add(), 20); // then the rest of the initial range
}

TEST_F(ObjectTableTest, NoObjectIsGivenAnIndexInsideTheReservedWindow) {
    for (int32_t i = 0; i < 60; ++i) Add();
    for (int32_t i = 0; i < 60; i += 2) Release(i); // free slots inside and outside the window
    // The window covers 10 up to but not including 50. Of the 30 released indices, 20 (10, 12, up
    // to 48) lie inside it and must be passed over, while 0 to 8 and 50 to 58 may be reused.
    g_GCWindowLow = 10;
    g_GCWindowHigh = 50;
    // 400 adds are far more than the free entries outside the window, so the table has to grow
    // while the window is in force.
    for (int32_t i = 0; i < 400; ++i) {
        int32_t index = Add();
        ASSERT_TRUE(index < 10 || index >= 50) << index;
    }
    // Growth counts the window as used: (128 + 40) * 3 / 2 first.
    EXPECT_GE(m_table.m_capacity, 252);
    g_GCWindowLow = 0;
    g_GCWindowHigh = 0;
    // With the window gone its free entries are found again: filling the table uses them.
    const int32_t capacity = m_table.m_capacity;
    while (m_table.m_count < capacity) Add();
    // An unchanged capacity shows that the loop filled existing holes. Had the entries inside the
    // window been lost, the table would have grown before reaching this count.
    EXPECT_EQ(m_table.m_capacity, capacity);
    for (int32_t i = 10; i < 50; ++i) EXPECT_NE(m_table.m_pObjects[i], nullptr) << i;
}

TEST_F(ObjectTableTest, ScansFindFreeEntriesOnceTheRangeStackIsEmpty) {
    for (int32_t i = 0; i < 128; ++i) Add(); // the initial range is used up
    ASSERT_EQ(m_table.m_numFreeRangeValues, 0);
    Release(70);
    // Emptying the stack makes the table forget that 70 is free. The entry can then be found only
    // by scanning the slots, and it is the single empty one among 128.
    m_table.m_numFreeRangeValues = 0; // as if the range had been consumed inside a window
    EXPECT_EQ(Add(), 70);
}

// Objects of the runtime's global table, allocated the way scripts get them.
class ObjectTest : public ::testing::Test {
protected:
    // Each test starts as a game that is not running, whose dispose member is not known yet, whatever
    // the tests before it left, and leaves the same behind.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Entries left in the mark queue would also be counted by the marking test, which compares the
    // whole queue with an exact set.
    static void Reset() {
        g_GCAllocGeneration = 0;
        GameRunning = false;
        g_GCDisposeVariableId = -1;
        GC_MarkQueueClear();
    }
};

TEST_F(ObjectTest, AllocationRegistersWithTheAllocationGenerationAndCollectionNumber) {
    // A value other than the reset state's 0 shows that the generation is really taken from the
    // global setting.
    g_GCAllocGeneration = 4;
    QxObjectBase* o = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    ASSERT_GE(o->m_tableIndex, 0);
    EXPECT_EQ(g_ObjectTable.m_pObjects[o->m_tableIndex], o);
    EXPECT_EQ(o->m_generation, 4);
    EXPECT_EQ(o->m_creationSerial, g_GCCollectionNumber);
    EXPECT_EQ(o->m_flags, OBJECT_FLAG_STRUCT);
    EXPECT_EQ(o->m_defaultSlotKind, VALUE_UNSET);
    QxObjectBase::FreeToPool(o, false);
    // Reading the object here is allowed because a plain object is kept in the pool and not
    // deleted.
    EXPECT_EQ(o->m_tableIndex, -1);
}

TEST_F(ObjectTest, PoolableKindsAreRecycledCleanAndOthersAreDeleted) {
    struct Case {
        int32_t kind;
        bool pooled;
    };
    const Case cases[] = {{OBJECT_KIND_PLAIN, true},
                          {OBJECT_KIND_ACCESSOR, true},
                          {OBJECT_KIND_PROPERTY, true},
                          {OBJECT_KIND_METHOD, false},
                          {OBJECT_KIND_PROTOTYPE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QxObjectBase* o = QxObjectBase_Alloc(0, VALUE_UNSET, c.kind, false);
        TestObject prototype;
        o->m_pPrototype = prototype.Get();
        o->m_pClassName = "Thing";
        // The object is dirtied with a prototype, a class name, extra flags and a member, so that
        // each has to be undone before the object may be reused.
        o->m_flags |= OBJECT_FLAG_DISPOSED | OBJECT_FLAG_CONSTRUCTOR;
        o->AddReal("x", 1.0, 0);
        // The index is saved first, since freeing resets it in the object, and objects of the
        // unpooled kinds cannot be read afterwards at all.
        const int32_t index = o->m_tableIndex;
        QxObjectBase::FreeToPool(o, false);
        EXPECT_EQ(g_ObjectTable.m_pObjects[index], nullptr);
        if (!c.pooled) {
            // Deleted (AddressSanitizer checks the object is not reachable any more).
            EXPECT_TRUE(g_ObjectFreeLists[c.kind] == nullptr);
            continue;
        }
        // The freed object is now the head of the free list of its own kind, so the next
        // allocation of that kind must return it.
        ASSERT_EQ(g_ObjectFreeLists[c.kind], o);
        EXPECT_EQ(o->m_pVariables, nullptr);
        EXPECT_EQ(o->m_pPrototype, nullptr);
        EXPECT_EQ(o->m_pClassName, nullptr);
        EXPECT_EQ(o->m_flags, OBJECT_FLAG_STRUCT);
        // A different slot count and default kind are asked for, to show that a recycled object
        // takes the new arguments and keeps nothing of its former use.
        QxObjectBase* again = QxObjectBase_Alloc(2, VALUE_UNDEFINED, c.kind, false);
        EXPECT_EQ(again, o);
        EXPECT_EQ(again->m_objectKind, c.kind);
        EXPECT_EQ(again->m_defaultSlotKind, VALUE_UNDEFINED);
        EXPECT_EQ(again->m_numSlots, 2u);
        EXPECT_EQ(again->FindSlot(Code_Variable_FindOrAdd("x")), nullptr);
        QxObjectBase::FreeToPool(again, false);
    }
    ObjectPool_FreeAll();
    for (QxObjectBase* head : g_ObjectFreeLists) EXPECT_EQ(head, nullptr);
}

TEST_F(ObjectTest, SlotArraysAreMadeWithTheDefaultKind) {
    // With true as the last argument the slot array exists as soon as the object is allocated.
    QxObjectBase* o = QxObjectBase_Alloc(3, VALUE_UNDEFINED, OBJECT_KIND_PLAIN, true);
    ASSERT_NE(o->m_pSlots, nullptr);
    EXPECT_EQ(o->m_capacity, 3u);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(o->m_pSlots[i].kind, VALUE_UNDEFINED);
    // A slot-array id is stored in the array, not the map.
    RValue* slot = o->SetRealById(1, 2.5, 0);
    // Id 1 is below the capacity of 3, so the write goes to slot 1 and no variable map is created.
    EXPECT_EQ(slot, &o->m_pSlots[1]);
    EXPECT_EQ(o->m_pVariables, nullptr);
    QxObjectBase::FreeToPool(o, false);
}

TEST_F(ObjectTest, AStructsMapStartsAtEightAndGrowsBeforeTheSixthVariable) {
    TestObject o;
    const char* names[] = {"m1", "m2", "m3", "m4", "m5", "m6"};
    for (int32_t i = 0; i < 5; ++i) o.Get()->AddReal(names[i], i, 0);
    ASSERT_NE(o.Get()->m_pVariables, nullptr);
    EXPECT_EQ(o.Get()->m_pVariables->Capacity(), 8);
    EXPECT_EQ(o.Get()->m_pVariables->GrowThreshold(), 4);
    // Five members are held when this one is added, which is above the threshold of 4, so the map
    // doubles from 8 to 16 first. The fifth was added with only four held and still fitted.
    o.Get()->AddReal(names[5], 5, 0);
    EXPECT_EQ(o.Get()->m_pVariables->Capacity(), 16);
    // All six values must be found again after the move to the larger map.
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(o.Get()->FindVariable(names[i])->val, double(i));
}

TEST_F(ObjectTest, LookupsWalkThePrototypeChainAndCreateMissingMembersInTheObject) {
    TestObject grand, parent, child;
    parent.Get()->m_pPrototype = grand.Get();
    child.Get()->m_pPrototype = parent.Get();
    RValue* inherited = grand.Get()->AddReal("inheritedOnly", 3.0, 0);
    const int32_t inheritedId = Code_Variable_FindOrAdd("inheritedOnly");
    // The lookup passes through the parent and returns the grandparent's own slot, not a copy.
    // Writing through this pointer would therefore change the member for everything that inherits
    // it.
    EXPECT_EQ(child.Get()->GetVariableRef(inheritedId), inherited);
    // Finding an inherited member leaves the child without a slot of its own.
    EXPECT_EQ(child.Get()->FindSlot(inheritedId), nullptr);

    const int32_t missing = Code_Variable_FindOrAdd("nobodyHasThis");
    // No object in the chain has this member, so a slot is created in the object that was asked
    // and the prototypes stay untouched.
    RValue* created = child.Get()->GetVariableRef(missing);
    EXPECT_EQ(child.Get()->FindSlot(missing), created);
    EXPECT_EQ(created->kind, VALUE_UNSET); // the object's default slot kind
    EXPECT_EQ(created->flags, 0);
    EXPECT_EQ(grand.Get()->FindSlot(missing), nullptr);
    EXPECT_EQ(parent.Get()->FindSlot(missing), nullptr);
    // The own-variable lookup never looks at prototypes.
    EXPECT_NE(child.Get()->GetOwnVariableRef(inheritedId), inherited);
}

TEST_F(ObjectTest, ANewSlotHasFlagsZeroEvenFromADirtyPoolSlot) {
    RValue* dirty = RValuePool_Alloc();
    dirty->flags = 0x55;
    dirty->kind = VALUE_REAL;
    RValuePool_Release(dirty, nullptr); // the next slot handed out keeps these bytes
    TestObject o;
    RValue* slot = o.Get()->GetOrCreateSlot(Code_Variable_FindOrAdd("fresh"));
    // Getting the very same slot back matters: with another one, the checks below would say
    // nothing about leftover flags.
    EXPECT_EQ(slot, dirty);
    EXPECT_EQ(slot->flags, 0);
    EXPECT_EQ(slot->kind, VALUE_UNSET);
}

TEST_F(ObjectTest, TypedMembersStoreTheirKindAndFlags) {
    TestObject target;
    int anchor = 0;
    struct Case {
        const char* name;
        RValue* (*add)(QxObjectBase*, int*);
        int32_t kind;
        double real;
    };
    // Integers are stored as reals, so AddInt with -7 yields VALUE_REAL and -7.0. The variants
    // that take an id follow the same rule as those that take a name.
    const Case cases[] = {
        {"bool", [](QxObjectBase* o, int*) { return o->AddBool("tBool", true, 4); }, VALUE_BOOL, 1.0},
        {"int", [](QxObjectBase* o, int*) { return o->AddInt("tInt", -7, 4); }, VALUE_REAL, -7.0},
        {"real", [](QxObjectBase* o, int*) { return o->AddReal("tReal", 2.5, 4); }, VALUE_REAL, 2.5},
        {"bool by id",
         [](QxObjectBase* o, int*) { return o->SetBoolById(Code_Variable_FindOrAdd("tBool2"), false, 4); },
         VALUE_BOOL, 0.0},
        {"int by id",
         [](QxObjectBase* o, int*) { return o->SetIntById(Code_Variable_FindOrAdd("tInt2"), 9, 4); },
         VALUE_REAL, 9.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValue* slot = c.add(target.Get(), &anchor);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->kind, c.kind);
        EXPECT_EQ(slot->val, c.real);
        EXPECT_EQ(slot->flags, 4);
    }
    QxObjectBase* o = target.Get();
    // 2^40 does not fit in 32 bits, so this also shows that the full width is kept.
    EXPECT_EQ(o->AddInt64("tInt64", int64_t(1) << 40, 6)->v64, int64_t(1) << 40);
    EXPECT_EQ(o->FindVariable("tInt64")->kind, VALUE_INT64);
    EXPECT_EQ(o->AddPointer("tPtr", &anchor, 0)->ptr, &anchor);
    EXPECT_EQ(o->FindVariable("tPtr")->kind, VALUE_PTR);
    EXPECT_EQ(o->AddNull("tNull", 0)->kind, VALUE_NULL);
    EXPECT_EQ(o->AddRef("tRef", 0x0100000500000007, 0)->kind, VALUE_REF);
    TestObject other;
    RValue* objectSlot = o->AddObject("tObject", other.Get(), 6);
    EXPECT_EQ(objectSlot->kind, VALUE_OBJECT);
    EXPECT_EQ(objectSlot->pObj, other.Get());
    EXPECT_EQ(objectSlot->flags, 6);
}

TEST_F(ObjectTest, AddStringStoresACopyAndReplacingReleasesTheOldValue) {
    TestObject o;
    char text[] = "first";
    RValue* slot = o.Get()->AddString("tText", text, 0);
    // The member has its own characters, so changing the caller's buffer on the next line must not
    // reach it.
    EXPECT_NE(RValue_StringText(slot), text);
    text[0] = 'X';
    EXPECT_STREQ(RValue_StringText(slot), "first");

    RValue shared = Str("shared");
    o.Get()->AddRValue("tText", &shared, 0);
    // One reference belongs to the local value and one to the member.
    EXPECT_EQ(Count(shared), 2);
    o.Get()->AddReal("tText", 1.0, 0); // releases its reference to the shared string
    EXPECT_EQ(Count(shared), 1);
    EXPECT_EQ(o.Get()->FindVariable("tText")->kind, VALUE_REAL);
    RValue_Destroy(&shared);
}

TEST_F(ObjectTest, MembersCannotBeAddedToAnObjectWithoutTheStructFlag) {
    TestObject o;
    // Without this flag every add is refused with a null result, so a caller cannot rely on
    // getting a slot back.
    o.Get()->m_flags &= ~OBJECT_FLAG_STRUCT;
    RValue value = Str("x");
    EXPECT_EQ(o.Get()->AddReal("tSealed", 1.0, 0), nullptr);
    EXPECT_EQ(o.Get()->AddRValue("tSealed", &value, 0), nullptr);
    EXPECT_EQ(o.Get()->AddString("tSealed", "y", 0), nullptr);
    EXPECT_EQ(o.Get()->SetRealById(Code_Variable_FindOrAdd("tSealed"), 1.0, 0), nullptr);
    EXPECT_EQ(o.Get()->m_pVariables, nullptr);
    // A refused add must not keep a reference to the value it was given, nor leave an empty map
    // behind.
    EXPECT_EQ(Count(value), 1);
    RValue_Destroy(&value);
}

TEST_F(ObjectTest, VariableQueriesTreatUnknownNamesAndUnsetSlotsAsAbsent) {
    TestObject o;
    EXPECT_FALSE(o.Get()->HasVariable("tQuery"));
    EXPECT_EQ(o.Get()->FindVariable("neverNamedAnywhere"), nullptr);
    // Creating a slot does not give it a value. HasVariable looks at the kind and still answers
    // false, while FindVariable returns the slot itself.
    RValue* unset = o.Get()->GetOrCreateSlot(Code_Variable_FindOrAdd("tQuery"));
    EXPECT_FALSE(o.Get()->HasVariable("tQuery"));
    EXPECT_EQ(o.Get()->FindVariable("tQuery"), unset);
    o.Get()->AddReal("tQuery", 1.0, 0);
    EXPECT_TRUE(o.Get()->HasVariable("tQuery"));
}

TEST_F(ObjectTest, CopyVariablesWithoutMergeReleasesTheDestinationsOldMap) {
    TestObject source, destination;
    RValue old = Str("old");
    RValue kept = Str("kept");
    destination.Get()->AddRValue("tOld", &old, 0);
    source.Get()->AddRValue("tKept", &kept, 0);
    source.Get()->AddReal("tNumber", 4.0, 2);
    // The local value and the destination's member each hold a reference.
    ASSERT_EQ(Count(old), 2);

    destination.Get()->CopyVariables(source.Get(), false);
    EXPECT_EQ(Count(old), 1);  // the replaced map's values are released
    // The three holders are the local value, the source and the destination.
    EXPECT_EQ(Count(kept), 3); // the copy shares the string
    EXPECT_EQ(destination.Get()->FindVariable("tOld"), nullptr);
    EXPECT_EQ(destination.Get()->FindVariable("tNumber")->val, 4.0);
    EXPECT_EQ(destination.Get()->FindVariable("tNumber")->flags, 2);
    // The string is shared but the slots are not, so a later write to one object leaves the other
    // alone.
    EXPECT_NE(destination.Get()->FindVariable("tKept"), source.Get()->FindVariable("tKept"));
    RValue_Destroy(&old);
    RValue_Destroy(&kept);
}

TEST_F(ObjectTest, CopyVariablesWithMergeReleasesEveryReplacedValue) {
    TestObject source, destination;
    RValue replaced = Str("replaced");
    destination.Get()->AddRValue("tShared", &replaced, 0);
    destination.Get()->AddReal("tOwn", 1.0, 0);
    source.Get()->AddReal("tShared", 2.0, 0);
    // A member present on both sides takes the source's value and its old string is released.
    // Members known only to the destination stay, which leaves two in total.
    destination.Get()->CopyVariables(source.Get(), true);
    EXPECT_EQ(Count(replaced), 1);
    EXPECT_EQ(destination.Get()->FindVariable("tShared")->val, 2.0);
    EXPECT_EQ(destination.Get()->FindVariable("tOwn")->val, 1.0);
    EXPECT_EQ(destination.Get()->m_pVariables->Count(), 2);
    RValue_Destroy(&replaced);
}

TEST_F(ObjectTest, FreeingWithAReleaseListLeavesStringsAndArraysToTheMainThread) {
    QxObjectBase* o = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    RValue text = Str("held");
    TestArray array;
    RValue arrayValue = array.Value();
    o->AddRValue("tText", &text, 0);
    o->AddRValue("tArray", &arrayValue, 0);
    o->AddReal("tNumber", 1.0, 0);
    GCReleaseList list = {};
    // The index has to be given up while the object still knows it; the next line then marks the
    // object as unregistered.
    ObjectTable_ReleaseIndex(&g_ObjectTable, o->m_tableIndex); // as the sweep does first
    o->m_tableIndex = -1;
    QxObjectBase::FreeToPending(o, false, &list);
    // Only the string and the array are listed. The real needs no release.
    ASSERT_EQ(list.m_valueCount, 2);
    for (int32_t i = 0; i < list.m_valueCount; ++i) {
        // The mark tells the main thread that the slot itself must also go back to the pool once
        // its value is released.
        EXPECT_TRUE(list.m_pValues[i].pooledSlot);
        const int32_t kind = RValue_Kind(list.m_pValues[i].value);
        EXPECT_TRUE(kind == VALUE_STRING || kind == VALUE_ARRAY);
    }
    EXPECT_EQ(Count(text), 2); // not released yet
    EXPECT_NE(list.m_slots.head, nullptr);
    // The object waits in the pending list of its kind and is not yet available to new
    // allocations.
    EXPECT_EQ(g_ObjectPendingLists[OBJECT_KIND_PLAIN].m_pHead, o);
    // The main thread's half: release the values, return the slots, splice the pending objects.
    for (int32_t i = 0; i < list.m_valueCount; ++i) {
        // The value is destroyed before its slot is returned, because the slot may be handed out
        // again right after that.
        RValue_Destroy(list.m_pValues[i].value);
        RValuePool_Release(list.m_pValues[i].value, nullptr);
    }
    RValuePool_SpliceList(&list.m_slots);
    ObjectPool_SplicePending();
    EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_PLAIN], o);
    EXPECT_EQ(Count(text), 1);
    // The array of listed values belongs to whoever owns the list, so it is freed here by hand.
    QxFree(list.m_pValues);
    RValue_Destroy(&text);
    ObjectPool_FreeAll();
}

TEST_F(ObjectTest, MarkQueuesWhatTheObjectHoldsOncePerCollection) {
    TestArray array; // outlives the object holding it
    TestObject o, prototype, member, young;
    o.Get()->m_pPrototype = prototype.Get();
    o.Get()->AddObject("tMember", member.Get(), 0);
    RValue arrayValue = array.Value();
    o.Get()->AddRValue("tArray", &arrayValue, 0);
    CWeakRef* weak = new CWeakRef();
    o.Get()->AddWeakRef(weak);
    o.Get()->m_flags |= OBJECT_FLAG_DISPOSED;

    // One bit for each table entry, rounded up to whole 32-bit words. The bitmap is sized after
    // all objects exist, because allocating more could enlarge the table.
    std::vector<uint32_t> bitmap(size_t(g_ObjectTable.m_capacity + 31) / 32, 0);
    const int32_t bits = g_ObjectTable.m_capacity;
    EXPECT_TRUE(o.Get()->Mark(bitmap.data(), bits, false));
    EXPECT_EQ(o.Get()->m_markSerial, g_GCCollectionNumber);
    EXPECT_EQ(o.Get()->m_flags & OBJECT_FLAG_DISPOSED, 0u); // may be disposed again
    const int32_t i = o.Get()->m_tableIndex;
    EXPECT_NE(bitmap[size_t(i) / 32] & (1u << (i % 32)), 0u);
    std::set<QxObjectBase*> queued;
    for (int32_t k = 0; k < GC_MarkQueueCount(); ++k) queued.insert(GC_MarkQueueEntry(k, nullptr));
    // An object passes on its prototype, object members, the holder of an array member and its
    // weak reference objects. The real queue must contain these four and nothing else.
    EXPECT_EQ(queued, (std::set<QxObjectBase*>{prototype.Get(), member.Get(), array.Holder(), weak}));
    EXPECT_NE(member.Get()->m_flags & OBJECT_FLAG_MARK_QUEUED, 0u);
    // The mark serial already equals the current collection number, so a second visit does no
    // work.
    EXPECT_FALSE(o.Get()->Mark(bitmap.data(), bits, false)); // already traversed in this collection

    // Above the marking limit only a root entry is traversed.
    g_GCMarkingLimit = 0;
    young.Get()->m_generation = 2;
    // Generation 2 is above the limit of 0, so the object is skipped. It was not marked before,
    // which leaves the limit as the only reason.
    EXPECT_FALSE(young.Get()->Mark(bitmap.data(), bits, false));
    EXPECT_TRUE(young.Get()->Mark(bitmap.data(), bits, true));
    // The fixture's reset does not touch this limit, so the test has to set it for those that
    // follow.
    g_GCMarkingLimit = 5;
    // Clearing the queue also removes the queued flag from its objects, so it is done while they
    // still exist.
    GC_MarkQueueClear();
    EXPECT_EQ(member.Get()->m_flags & OBJECT_FLAG_MARK_QUEUED, 0u);
    // The object outlives the weak reference, so it must drop its pointer before the delete.
    o.Get()->ReleaseWeakRefs();
    delete weak;
}

TEST_F(ObjectTest, ReachabilityFollowsLongChainsAndCycles) {
    // A chain longer than the native stack could recurse through, closed into a cycle.
    std::vector<QxObjectBase*> chain;
    for (int32_t i = 0; i < 200000; ++i)
        chain.push_back(QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->AddObject("tNext", chain[i + 1], 0);
    // The cycle is closed through a prototype while the other links are members, so both kinds of
    // link must be followed. The marking has to stop when it meets the first object again.
    chain.back()->m_pPrototype = chain.front();
    TestObject unreachable;
    std::vector<uint32_t> bitmap(size_t(g_ObjectTable.m_capacity + 31) / 32, 0);
    chain.front()->MarkReachable(bitmap.data(), g_ObjectTable.m_capacity);
    // An index is split into a word and a bit: index 70 is bit 6 of word 2.
    auto reached = [&](QxObjectBase* o) {
        return (bitmap[size_t(o->m_tableIndex) / 32] & (1u << (o->m_tableIndex % 32))) != 0;
    };
    for (QxObjectBase* o : chain) ASSERT_TRUE(reached(o));
    EXPECT_FALSE(reached(unreachable.Get()));
    for (QxObjectBase* o : chain) QxObjectBase::FreeToPool(o, false);
    ObjectPool_FreeAll();
}

TEST_F(ObjectTest, FreeingAnObjectClearsEveryWeakReferenceToIt) {
    QxObjectBase* target = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    CWeakRef* first = new CWeakRef();
    CWeakRef* second = new CWeakRef();
    for (CWeakRef* w : {first, second}) {
        // The link has two sides: the weak reference points at its target, and the target lists
        // the weak reference so that it can clear that pointer when freed.
        w->m_pTarget = target;
        target->AddWeakRef(w);
    }
    EXPECT_EQ(target->m_numWeakRefs, 2u);
    QxObjectBase::FreeToPool(target, false);
    EXPECT_EQ(first->m_pTarget, nullptr);
    EXPECT_EQ(second->m_pTarget, nullptr);
    // The target can still be read, as its kind is pooled, and it must go back without any
    // registrations.
    EXPECT_EQ(target->m_numWeakRefs, 0u);
    delete first;
    delete second;
    ObjectPool_FreeAll();
}

TEST_F(ObjectTest, TheDisposeMethodIsFoundOnlyWhileTheGameRunsAndItHoldsAnObject) {
    TestObject o, method;
    const int32_t id = Code_Variable_FindOrAdd("@@Dispose@@");
    RValue* slot = o.Get()->SetObjectById(id, method.Get(), 0);
    // Three conditions must hold together: the game runs, the dispose id is known and the member
    // holds an object. The steps below meet them one at a time.
    EXPECT_EQ(o.Get()->GetDisposeMethod(), nullptr); // game not running, id not known
    GameRunning = true;
    EXPECT_EQ(o.Get()->GetDisposeMethod(), nullptr);
    g_GCDisposeVariableId = id;
    EXPECT_EQ(o.Get()->GetDisposeMethod(), slot);
    // Replacing the method with a number breaks the last condition, although the member still
    // exists.
    o.Get()->SetRealById(id, 1.0, 0);
    EXPECT_EQ(o.Get()->GetDisposeMethod(), nullptr);
}

RValue& ReadSeven(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_SetReal(&result, 7.0);
    return result;
}

TEST_F(ObjectTest, AddPropertyMakesTheMemberANativePropertyRead) {
    TestObject o;
    // The second argument decides the binding. With false the property remembers this object in
    // its first slot, and with true that slot stays null.
    o.Get()->AddProperty("tComputed", false, ReadSeven, nullptr, 6);
    o.Get()->AddProperty("tUnbound", true, ReadSeven, nullptr, 0);
    // FindVariable returns the stored member without running the getter, so the property object
    // itself can be inspected.
    RValue* member = o.Get()->FindVariable("tComputed");
    ASSERT_EQ(member->kind, VALUE_OBJECT);
    EXPECT_EQ(member->flags, 6);
    QxObjectBase* property = member->pObj;
    EXPECT_EQ(property->m_objectKind, OBJECT_KIND_PROPERTY);
    EXPECT_STREQ(property->m_pClassName, "Property");
    EXPECT_EQ(property->m_pSlots[0].ptr, o.Get());
    EXPECT_EQ(o.Get()->FindVariable("tUnbound")->pObj->m_pSlots[0].ptr, nullptr);
    // Reading the member through the object runs the getter.
    RValue* read = o.Get()->GetVariableRef(Code_Variable_FindOrAdd("tComputed"));
    EXPECT_EQ(read->kind, VALUE_REAL);
    EXPECT_EQ(read->val, 7.0);
}

} // namespace qx_object_base_test
