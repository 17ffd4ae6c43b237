/*
 * Checks how the collector treats arrays, each of which has a holder object in the collector's
 * table that owns the array record. ArrayOf builds the values, and the tests then destroy their
 * own references so that only the object graph, or a release list, still holds the contents.
 * String reference counts show whether each copy was given back exactly once. The last test
 * performs the sweep's hand-over itself, step by step.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CollectorFixture.h"
#include "support/ValueMakers.h"

namespace {

using collector_test::CollectorTest;

int32_t Count(const RValue& s) {
    // Valid only for string values, since it follows pRefString without looking at the kind. The
    // test's own variable counts as one reference.
    return s.pRefString->m_refCount.load();
}

class ArrayHolderTest : public CollectorTest {
protected:
    // A new array value holding copies of the values.
    static RValue ArrayOf(const std::vector<RValue>& items) {
        RValue array = ArrayValue(Array_Create());
        // The array starts empty and grows as each index is set, so an empty list gives an array
        // of length 0.
        for (size_t i = 0; i < items.size(); ++i) RValue_SetIndexed(&array, &items[i], nullptr, int32_t(i));
        return array;
    }
};

TEST_F(ArrayHolderTest, AnArrayKeepsTheObjectsAndArraysItHolds) {
    QxObjectBase* element = NewStruct();
    QxObjectBase* nestedElement = NewStruct();
    RValue inner = ArrayOf({ObjectValue(nestedElement)});
    RValue outer = ArrayOf({ObjectValue(element), inner});
    g_GlobalObject->AddRValue("tArray", &outer, 0);
    // The holders are reached through the local values, so the watches must be set before those
    // values are destroyed.
    AliveWatch elementWatch(element), nestedWatch(nestedElement), innerWatch(inner.pArray->m_pOwner);
    RValue_Destroy(&inner);
    RValue_Destroy(&outer);
    for (int32_t depth : {0, 1, 2, 3, 4}) GC_Collect(depth);
    EXPECT_TRUE(elementWatch.Alive());
    EXPECT_TRUE(nestedWatch.Alive());
    EXPECT_TRUE(innerWatch.Alive());
    DropFromGlobal("tArray");
    // The earlier rounds may have moved the survivors into older generations, so the last
    // collection uses 4, the deepest used above.
    GC_Collect(4);
    EXPECT_FALSE(elementWatch.Alive());
    EXPECT_FALSE(nestedWatch.Alive());
    EXPECT_FALSE(innerWatch.Alive());
}

TEST_F(ArrayHolderTest, UnreachableNestedArraysAreFreedWithoutTouchingFreedRecords) {
    // Inner arrays come first in the table, so the sweep reaches them before what holds them.
    RValue a = Str("a"), b = Str("b"), c = Str("c");
    RValue inner1 = ArrayOf({a, b});
    RValue inner2 = ArrayOf({c, inner1});
    RValue outer = ArrayOf({inner1, inner2, a});
    QxObjectBase* holder = NewStruct();
    holder->AddRValue("tOuter", &outer, 0);
    holder->AddRValue("tInner", &inner2, 0);
    AliveWatch outerWatch(outer.pArray->m_pOwner), innerWatch(inner1.pArray->m_pOwner), holderWatch(holder);
    for (RValue* v : {&inner1, &inner2, &outer}) RValue_Destroy(v);
    // One reference is the local variable, one is in inner1 and one in outer. Inner2 holds inner1
    // as an array, which adds nothing to the count of the strings inside it.
    EXPECT_EQ(Count(a), 3);
    GC_Collect(0);
    EXPECT_FALSE(outerWatch.Alive());
    EXPECT_FALSE(innerWatch.Alive());
    EXPECT_FALSE(holderWatch.Alive());
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Count(b), 1);
    EXPECT_EQ(Count(c), 1);
    for (RValue* v : {&a, &b, &c}) RValue_Destroy(v);
}

TEST_F(ArrayHolderTest, ClearingWithAReleaseListLeavesStringsAndArraysForTheMainThread) {
    RValue s = Str("kept for the main thread");
    RValue innerArray = ArrayOf({});
    QxObjectBase* object = NewStruct();
    RValue array = ArrayOf({s, innerArray, ObjectValue(object)});
    // A second copy of the same string brings its count to 3: the local variable, index 0 and
    // index 3.
    RValue_SetIndexed(&array, &s, nullptr, 3);
    RValue number;
    RValue_SetReal(&number, 4.0);
    RValue_SetIndexed(&array, &number, nullptr, 4);
    GCArrayThing* holder = array.pArray->m_pOwner;
    RValueArray* record = array.pArray;
    // The holder and the record were read out first, because the value can no longer be used to
    // reach them.
    RValue_Destroy(&array);
    RValue_Destroy(&innerArray); // the element holds the only reference now
    // Unlinked the way the sweep hands an object over.
    ObjectTable_ReleaseIndex(&g_ObjectTable, holder->m_tableIndex);
    holder->m_tableIndex = -1;

    GCReleaseList* list = GC_GetReleaseList();
    // The list may already hold values, so the checks work from this starting point rather than
    // from zero.
    const int32_t valuesBefore = list->m_valueCount;
    QxObjectBase::FreeToPending(holder, false, list);
    ASSERT_EQ(list->m_valueCount - valuesBefore, 3); // two strings and the array
    for (int32_t i = valuesBefore; i < list->m_valueCount; ++i) EXPECT_FALSE(list->m_pValues[i].pooledSlot);
    ASSERT_EQ(list->m_holderCount, 1);
    EXPECT_EQ(list->m_pHolders[0], holder);
    EXPECT_EQ(record->m_length, 0);
    EXPECT_EQ(record->m_pItems[2].kind, VALUE_UNDEFINED); // the object was released at once
    EXPECT_EQ(record->m_pItems[4].kind, VALUE_UNDEFINED);
    // The two array slots passed their references to the list without giving them up, so the count
    // is still 3. It falls to 1 only when the pending frees are processed.
    EXPECT_EQ(Count(s), 3);
    GC_ProcessPendingFrees();
    EXPECT_EQ(Count(s), 1);
    EXPECT_EQ(list->m_holderCount, 1); // deleted by the next pass, not by the release
    GC_Collect(0);                     // without the thread, the main thread deletes it
    EXPECT_EQ(list->m_holderCount, 0);
    RValue_Destroy(&s);
}

} // namespace
