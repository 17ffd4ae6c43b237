/*
 * Checks how a value slot shares strings and arrays through reference counts, what overwriting or
 * releasing a slot does to those counts and to the collector's hint, how kinds and reference types
 * get their names, and how the slot pool hands out slots. The value tests read the counters
 * straight from the shared records after RValue_Assign, RValue_Free or RValue_Destroy. Their
 * fixture resets three globals around each test, since the code under test both reads and writes
 * them. The pool tests share one free list for the whole process, so each gives back the slots it
 * took.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace rvalue_test {

namespace {

// Follows the string record without looking at the kind, so v must hold a string that has not been
// destroyed.
int32_t Count(const RValue& v) {
    return v.pRefString->m_refCount.load();
}

// Copy-on-write settings and the collector's hint are global: every test starts from the defaults.
class RValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ArrayCopyOnWrite = true;
        CurrentArrayOwner = 0;
        g_GCClearedRefHint = -1;
    }
    // Resetting afterwards as well keeps a changed setting from reaching tests outside this
    // fixture that run later in the same process.
    void TearDown() override {
        ArrayCopyOnWrite = true;
        CurrentArrayOwner = 0;
        g_GCClearedRefHint = -1;
    }
};

TEST_F(RValueTest, AssigningAValueToItselfTouchesNoCount) {
    RValue s = Str("abc");
    TestArray array;
    RValue a = array.Value();
    // Releasing the old value before copying the new one would drop the only reference to "abc"
    // and free the text it is about to share. The count must stay at 1, not pass through 0.
    RValue_Assign(&s, &s);
    RValue_Assign(&a, &a);
    EXPECT_EQ(Count(s), 1);
    EXPECT_STREQ(RValue_StringText(&s), "abc");
    EXPECT_EQ(array.Get()->m_refCount.load(), 1);
    EXPECT_EQ(array.Get()->m_copyOwner, 0);
    RValue_Destroy(&s);
}

TEST_F(RValueTest, CopyingAStringAddsAReferenceAndReleasingDropsOne) {
    RValue s = Str("hello");
    // RValue_Assign acts on what the destination held before, so a destination needs a valid kind
    // first; a bare RValue could look like a string with a wild pointer.
    RValue copy = Undefined();
    RValue_Assign(&copy, &s);
    EXPECT_EQ(copy.pRefString, s.pRefString);
    EXPECT_EQ(Count(s), 2);
    RValue_Destroy(&copy);
    EXPECT_EQ(copy.pRefString, nullptr);
    EXPECT_EQ(Count(s), 1);
    EXPECT_STREQ(RValue_StringText(&s), "hello");
    RValue_Destroy(&s); // the last reference frees text and record (LeakSanitizer checks the rest)
}

TEST_F(RValueTest, LiteralRecordFreesOnlyItsRecord) {
    static const char kText[] = "literal text";
    RValue s;
    RValue_SetStringConst(&s, kText);
    EXPECT_TRUE(s.pRefString->IsLiteral());
    EXPECT_EQ(s.pRefString->Length(), int32_t(strlen(kText)));
    // This compares addresses, not characters: the record points at kText itself and holds no
    // copy.
    EXPECT_EQ(RValue_StringText(&s), kText);
    // Freeing the static text would be a bad free (AddressSanitizer) or corrupt the pools.
    RValue_Destroy(&s);
    EXPECT_STREQ(kText, "literal text");
}

TEST_F(RValueTest, StringOverArrayLowersTheArrayCountAndRaisesTheString) {
    TestArray array;
    CurrentArrayOwner = 77;
    // Value() adds no reference. The array's starting count of 1 therefore stands for dst, and
    // overwriting dst takes it to 0 while the TestArray keeps the record readable.
    RValue dst = array.Value();
    RValue src = Str("s");
    RValue_Assign(&dst, &src);
    EXPECT_EQ(array.Get()->m_refCount.load(), 0);
    EXPECT_EQ(array.Get()->m_copyOwner, 77); // an ownerless record takes the current owner
    // src and dst now share the record, so both have to be destroyed below before the text is
    // freed.
    EXPECT_EQ(Count(src), 2);
    EXPECT_EQ(RValue_Kind(&dst), VALUE_STRING);
    RValue_Destroy(&dst);
    RValue_Destroy(&src);
}

TEST_F(RValueTest, ArrayCountsFollowCopyOnWriteSetting) {
    struct Case {
        bool copyOnWrite;
        int64_t ownerBefore;
        int32_t countAfterCopy;
        int64_t ownerAfterCopy;
    };
    // With copy-on-write on, a copy raises the count from 1 to 2, and an array without an owner
    // (0) takes the current owner 5, while owner 9 is kept. With it off, neither count nor owner
    // changes.
    const Case cases[] = {{true, 0, 2, 5}, {true, 9, 2, 9}, {false, 0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copyOnWrite);
        ArrayCopyOnWrite = c.copyOnWrite;
        CurrentArrayOwner = 5;
        TestArray array;
        array.Get()->m_copyOwner = c.ownerBefore;
        RValue src = array.Value();
        RValue dst = Undefined();
        RValue_Assign(&dst, &src);
        EXPECT_EQ(dst.pArray, array.Get());
        EXPECT_EQ(array.Get()->m_refCount.load(), c.countAfterCopy);
        EXPECT_EQ(array.Get()->m_copyOwner, c.ownerAfterCopy);
        RValue_Free(&dst);
        // The release mirrors the copy, so each row ends at 1: 2 - 1 with the setting on, 1 - 0
        // with it off. Changing the setting between a copy and its release would unbalance the
        // count.
        EXPECT_EQ(array.Get()->m_refCount.load(), c.countAfterCopy - (c.copyOnWrite ? 1 : 0));
        EXPECT_EQ(dst.pArray, array.Get()); // an array's payload stays after its release
    }
}

// The expected hint is the number the object (3) or array (2) was made with. Only an undefined
// value written over them sets it; a number leaves it at -1.
TEST_F(RValueTest, UndefinedOverObjectLikeValuesIsReportedToTheCollector) {
    struct Case {
        const char* name;
        int32_t oldKind;
        bool assignUndefined;
        int32_t expectedHint;
    };
    const Case cases[] = {
        {"undefined over object", VALUE_OBJECT, true, 3},
        {"undefined over accessor", VALUE_ACCESSOR, true, 3},
        {"undefined over array", VALUE_ARRAY, true, 2},
        {"number over object", VALUE_OBJECT, false, -1},
        {"number over array", VALUE_ARRAY, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per row: without this the 2 left by the array row
        // would still stand in the number rows.
        g_GCClearedRefHint = -1;
        TestObject object(OBJECT_KIND_PLAIN, 3);
        TestArray array(2);
        RValue dst = c.oldKind == VALUE_ARRAY ? array.Value() : object.Value();
        // Turns the object's value into an accessor for the second row; in the other rows it
        // writes the kind already there.
        dst.kind = c.oldKind;
        RValue src = c.assignUndefined ? Undefined() : Real(4);
        RValue_Assign(&dst, &src);
        EXPECT_EQ(g_GCClearedRefHint, c.expectedHint);
        EXPECT_EQ(dst.kind, src.kind);
        EXPECT_EQ(dst.v64, src.v64);
    }
}

TEST_F(RValueTest, UndefinedOverNullArrayOrObjectReportsNothing) {
    RValue dst = Undefined();
    dst.kind = VALUE_ARRAY;
    dst.pArray = nullptr;
    RValue undef = Undefined();
    // The hint comes from the record behind the pointer, so a null pointer has to be noticed
    // before it is read.
    RValue_Assign(&dst, &undef);
    dst.kind = VALUE_OBJECT;
    dst.pObj = nullptr;
    RValue_Assign(&dst, &undef);
    EXPECT_EQ(g_GCClearedRefHint, -1);
}

TEST_F(RValueTest, UnsetWithJunkPayloadIsNeitherCopiedNorReleased) {
    RValue junk;
    junk.v64 = 0x0000DEAD0000BEEF; // a pointer nobody may follow
    junk.flags = 0;
    junk.kind = VALUE_UNSET;
    RValue_Destroy(&junk);
    RValue_Free(&junk);
    RValue dst = Str("kept?");
    RValue_Assign(&dst, &junk);
    // Only the kind is compared, since the payload of an unset value carries no meaning.
    EXPECT_EQ(dst.kind, VALUE_UNSET);
    RValue back = Undefined();
    // Now the junk is the destination: its old payload must not be released as if it were a
    // reference.
    RValue_Assign(&junk, &back);
    EXPECT_EQ(junk.kind, VALUE_UNDEFINED);
}

// Release only counts and deletes nothing, so the object can live on the test's stack and a second
// release would show up as a number.
class CountingOwned : public QxOwnedObject {
public:
    void Release() override { ++releases; }
    int releases = 0;
};

TEST_F(RValueTest, CopiesOfAnOwningPointerNeverOwn) {
    CountingOwned owned;
    RValue owner;
    owner.ptr = static_cast<QxOwnedObject*>(&owned);
    owner.flags = RVALUE_FLAG_OWNED | RVALUE_FLAG_WRITABLE;
    owner.kind = VALUE_PTR;
    RValue copy = Undefined();
    RValue_Assign(&copy, &owner);
    EXPECT_EQ(copy.ptr, owner.ptr);
    // A copy loses the owned flag and keeps the writable one. If both values owned the object,
    // freeing each would release it twice.
    EXPECT_EQ(copy.flags, RVALUE_FLAG_WRITABLE);
    RValue_Free(&copy);
    EXPECT_EQ(owned.releases, 0);
    RValue_Free(&owner);
    EXPECT_EQ(owned.releases, 1);
}

TEST_F(RValueTest, ReferenceKindsAreTheSingleBitTests) {
    // The kinds run from 0 to 31, the bits a 32-bit mask can hold, and each is compared with plain
    // equality.
    for (int32_t k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Kind_IsReference(k), k == VALUE_STRING || k == VALUE_ARRAY || k == VALUE_OBJECT);
        EXPECT_EQ(Kind_IsObjectLike(k), k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR);
    }
    EXPECT_FALSE(Kind_IsReference(VALUE_UNSET));
    EXPECT_TRUE(Kind_IsReference(VALUE_STRING | 0x40000000)); // data-structure marks above the kind
}

TEST_F(RValueTest, KindNames) {
    struct Case {
        int32_t kind;
        const char* name;
    };
    // The last row carries a mark above the kind and must still read as a string. Objects have no
    // row because their name depends on the object itself, so they are tested below with real
    // ones.
    const Case cases[] = {{0, "number"},         {1, "string"},         {2, "array"},     {3, "ptr"},
                          {4, "vec3"},           {5, "undefined"},      {7, "int32"},     {8, "vec4"},
                          {9, "vec44"},          {10, "int64"},         {11, "accessor"}, {12, "null"},
                          {13, "bool"},          {14, "iterator"},      {15, "ref"},      {16, "unknown"},
                          {0xFFFFFF, "unknown"}, {0x40000001, "string"}};
    for (const Case& c : cases) {
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = c.kind;
        EXPECT_STREQ(RValue_KindName(&v), c.name) << c.kind;
    }
    TestObject function(OBJECT_KIND_METHOD);
    TestObject structure(OBJECT_KIND_PLAIN);
    TestObject instance(OBJECT_KIND_INSTANCE);
    RValue f = function.Value(), s = structure.Value(), i = instance.Value();
    EXPECT_STREQ(RValue_KindName(&f), "method");
    EXPECT_STREQ(RValue_KindName(&s), "struct");
    EXPECT_STREQ(RValue_KindName(&i), "struct");
    // A null object has no record to ask for its kind, so the name falls back to "struct".
    RValue none = s;
    none.pObj = nullptr;
    EXPECT_STREQ(RValue_KindName(&none), "struct");
}

TEST_F(RValueTest, ReferenceTypeTable) {
    EXPECT_EQ(RefType_FromName("ds_map"), 0x2000002);
    EXPECT_EQ(RefType_FromName("tileset"), 0x100000d);
    EXPECT_STREQ(RefType_GetName(0x2000003), "unknown");
    EXPECT_STREQ(RefType_GetName(0x4000001), "instance");
    // Lookup needs the whole name in the same case; a longer name, an empty one and null all give
    // -1.
    EXPECT_EQ(RefType_FromName("ds_maps"), -1);
    EXPECT_EQ(RefType_FromName("DS_MAP"), -1);
    EXPECT_EQ(RefType_FromName(""), -1);
    EXPECT_EQ(RefType_FromName(nullptr), -1);
    // Sets drop duplicates, so 32 entries in each mean 32 different names and 32 different ids.
    // The lookups in the loop also fail if one name stands for two ids or one id for two names.
    std::set<std::string> names;
    std::set<int32_t> ids;
    for (const RefTypeRow& row : g_RefTypeTable) {
        names.insert(row.name);
        ids.insert(row.id);
        EXPECT_EQ(RefType_FromName(row.name), row.id);
        EXPECT_STREQ(RefType_GetName(row.id), row.name);
    }
    EXPECT_EQ(names.size(), 32u);
    EXPECT_EQ(ids.size(), 32u);
}

TEST_F(RValueTest, RefPayloadHoldsIndexAndType) {
    RValue r;
    // A negative index has its upper bits set, so packing it carelessly would spill into the type
    // stored beside it.
    RValue_SetRef(&r, REFTYPE_DS_LIST, -3);
    EXPECT_EQ(RValue_RefIndex(&r), -3);
    EXPECT_EQ(RValue_RefType(&r), REFTYPE_DS_LIST);
}

TEST(RValuePoolTest, ReleasedSlotsAreReusedBeforeThePool) {
    RValue* a = RValuePool_Alloc();
    RValue* b = RValuePool_Alloc();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    RValuePool_Release(a, nullptr);
    // A released slot goes to the front of the free list, so the very next allocation returns it.
    EXPECT_EQ(RValuePool_Alloc(), a);
    RValuePool_Release(a, nullptr);
    RValuePool_Release(b, nullptr);
}

TEST(RValuePoolTest, PrivateListsWaitForTheSplice) {
    RValue* a = RValuePool_Alloc();
    RValue* b = RValuePool_Alloc();
    RValueSlotList list = {nullptr, nullptr};
    RValuePool_Release(a, &list);
    EXPECT_EQ(list.head, a);
    EXPECT_EQ(list.tail, a);
    // Slots are pushed at the head, while the tail stays at the first one released, which gives
    // the splice both ends of the chain.
    RValuePool_Release(b, &list);
    EXPECT_EQ(list.head, b);
    EXPECT_EQ(list.tail, a);
    RValue* fresh = RValuePool_Alloc();
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
    // The whole chain lands in front of the free list in its own order, so b comes out before a.
    // The head is cleared, leaving the private list empty for reuse.
    RValuePool_SpliceList(&list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(RValuePool_Alloc(), b);
    EXPECT_EQ(RValuePool_Alloc(), a);
    for (RValue* s : {a, b, fresh}) RValuePool_Release(s, nullptr);
}

TEST(RValuePoolTest, UsedBytesGrowBySixteenPerSlotFromThePool) {
    // A slot from the free list leaves the figure as it is, one from the pool raises it: drain the
    // list first.
    std::vector<RValue*> taken;
    int64_t bytes = SlotPool_GetUsedBytes();
    // Takes slots until the figure rises. The slot that raised it came from the pool, so the free
    // list is empty by then and the three allocations below must each add 16 bytes, 48 in all.
    for (bool fromPool = false; !fromPool;) {
        taken.push_back(RValuePool_Alloc());
        int64_t now = SlotPool_GetUsedBytes();
        fromPool = now > bytes;
        bytes = now;
    }
    for (int i = 0; i < 3; ++i) taken.push_back(RValuePool_Alloc());
    EXPECT_EQ(SlotPool_GetUsedBytes(), bytes + 3 * 16);
    for (RValue* s : taken) RValuePool_Release(s, nullptr);
}

TEST(RValuePoolTest, UsedBytesCountASlotOnceWhereverItIs) {
    // The pool keeps every slot it handed out: a slot moving between a value and the free list (or a
    // private release list spliced onto it) neither adds to nor takes from the figure.
    RValue* slot = RValuePool_Alloc();
    // Read after the allocation, because that one may itself have come from the pool and raised
    // the figure.
    const int64_t bytes = SlotPool_GetUsedBytes();
    RValuePool_Release(slot, nullptr);
    EXPECT_EQ(SlotPool_GetUsedBytes(), bytes) << "released to the free list";
    RValue* again = RValuePool_Alloc();
    EXPECT_EQ(again, slot);
    EXPECT_EQ(SlotPool_GetUsedBytes(), bytes) << "taken back from the free list";
    RValueSlotList list = {nullptr, nullptr};
    RValuePool_Release(again, &list);
    RValuePool_SpliceList(&list);
    EXPECT_EQ(SlotPool_GetUsedBytes(), bytes) << "through a release list";
}

} // namespace

} // namespace rvalue_test
