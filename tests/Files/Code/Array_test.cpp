/*
 * Checks how script arrays and property values behave when read and written through an index, and
 * how a string is repeated. The tests call RValue_SetIndexed, RValue_GetIndexed and their
 * relatives on local slots, then look straight into the array's items, length, reference count and
 * copy owner. Whether a write clones a shared array depends on CurrentArrayOwner and
 * ArrayCopyOnWrite, so those are set before the call under test. Property values go through the
 * same indexed calls, which end in a getter or setter that notes its arguments in s_call. Script
 * errors are either caught with their text or suppressed so that the return value can be checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// A variable slot holding an array of the given numbers (copy owner 0, count 1).
RValue ArrayOf(std::initializer_list<double> numbers) {
    // The slot starts undefined and the first indexed write turns it into an array. Later writes
    // append, because i equals the current length each time.
    RValue slot = Undefined();
    int32_t i = 0;
    for (double d : numbers) {
        RValue n = Real(d);
        RValue_SetIndexed(&slot, &n, nullptr, i++);
    }
    // Without numbers no write has made an array, so one is put in by hand; the owner line below
    // needs pArray to be set.
    if (numbers.size() == 0) {
        slot.pArray = Array_Create();
        slot.kind = VALUE_ARRAY;
    }
    // An array made by a write is stamped with CurrentArrayOwner. Clearing that here gives an
    // ownerless array even where the test has already chosen an owner.
    slot.pArray->m_copyOwner = 0;
    return slot;
}

// The slot must already hold an array, as pArray is read without a look at the kind. An element
// that is not a real fails the test with its index, but the loop goes on, so further bad elements
// are reported too.
std::vector<double> Numbers(const RValue& slot) {
    std::vector<double> out;
    const RValueArray* a = slot.pArray;
    for (int32_t i = 0; i < a->m_length; ++i) {
        EXPECT_EQ(RValue_Kind(&a->m_pItems[i]), VALUE_REAL) << i;
        out.push_back(a->m_pItems[i].val);
    }
    return out;
}

// Copy-on-write settings, the owner token and the index error are global: each test starts from the
// defaults and leaves them so.
class ArrayTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        ArrayCopyOnWrite = true;
        CurrentArrayOwner = 0;
        IndexError = ArrayIndexError{false, 0, 0, 0, -1};
        // A nested write access leaves this pointing at the owner object of the array it touched.
        // That array is released by the end of the test, so the pointer must not be carried into
        // the next one.
        g_pLastElementContainer = nullptr;
    }
};

TEST_F(ArrayTest, WritingPastTheEndGrowsWithZeros) {
    RValue slot = ArrayOf({});
    RValue five = Real(5.0);
    // Index 5 on an empty array gives length 6. Elements 0 to 4 must be reals of value 0, not
    // undefined, which Numbers checks through their kind.
    RValue_SetIndexed(&slot, &five, nullptr, 5);
    EXPECT_EQ(Numbers(slot), (std::vector<double>{0, 0, 0, 0, 0, 5}));
    RValue_Destroy(&slot);
}

// Filling an array one element at a time must not copy it on every write: the block moves a
// logarithmic number of times, and a write past the end still finds zeros in the room kept, also
// where earlier strings were written (the room is never anything but zeros).
TEST_F(ArrayTest, FillingOneElementAtATimeMovesTheBlockRarely) {
    constexpr int32_t kLength = 4096;
    RValue slot = ArrayOf({});
    int32_t moves = 0;
    const RValue* block = nullptr;
    for (int32_t i = 0; i < kLength; ++i) {
        // Every third element is a string, so the block holds counted values as well as plain
        // numbers. The element keeps its own reference, which is why the local one can be dropped
        // right after the write.
        RValue value = i % 3 == 0 ? Str("s") : Real(double(i));
        RValue_SetIndexed(&slot, &value, nullptr, i);
        RValue_Destroy(&value);
        // A move is seen as a changed block address. The first write counts as one, since block
        // starts as null.
        if (slot.pArray->m_pItems != block) ++moves;
        block = slot.pArray->m_pItems;
        ASSERT_EQ(slot.pArray->m_length, i + 1);
    }
    // Growing by halves reaches 4096 in roughly 21 steps and doubling in 12, so 32 leaves some
    // slack. Growing by a fixed small amount would go far over it.
    EXPECT_LE(moves, 32) << "the block moved on " << moves << " of " << kLength << " writes";
    for (int32_t i = 0; i < kLength; ++i) {
        const RValue& item = slot.pArray->m_pItems[i];
        if (i % 3 == 0) {
            ASSERT_EQ(RValue_Kind(&item), VALUE_STRING) << i;
        } else {
            ASSERT_EQ(RValue_Kind(&item), VALUE_REAL) << i;
            ASSERT_EQ(item.val, double(i)) << i;
        }
    }
    // Past the end by a step that stays inside the room, and by one that goes beyond it.
    for (const int32_t gap : {2, kLength}) {
        // The first round starts at length 4096 and writes index 4098, so 4096 and 4097 must be
        // zero and the length becomes 4099. The second writes index 4099 + 4096 = 8195 and ends at
        // length 8196.
        const int32_t length = slot.pArray->m_length;
        RValue seven = Real(7.0);
        RValue_SetIndexed(&slot, &seven, nullptr, length + gap);
        ASSERT_EQ(slot.pArray->m_length, length + gap + 1);
        for (int32_t i = length; i < length + gap; ++i) {
            ASSERT_EQ(RValue_Kind(&slot.pArray->m_pItems[i]), VALUE_REAL) << i;
            ASSERT_EQ(slot.pArray->m_pItems[i].val, 0.0) << i;
        }
        EXPECT_EQ(slot.pArray->m_pItems[length + gap].val, 7.0);
    }
    RValue_Destroy(&slot);
}

// The room of a block is zeroed as the length grows into it, also where the length was cut back
// with the dropped elements left undefined (as the collector's release of an array leaves them).
TEST_F(ArrayTest, GrowingIntoRoomLeftByACutBackLengthFindsZeros) {
    RValue slot = ArrayOf({});
    for (int32_t i = 0; i < 64; ++i) {
        RValue value = Real(double(i + 1));
        RValue_SetIndexed(&slot, &value, nullptr, i);
    }
    // The array and block pointers are kept across the later write. This works because the slot is
    // the sole holder, so nothing is cloned.
    RValueArray* array = slot.pArray;
    const RValue* block = array->m_pItems;
    // Elements 8 to 63 are made undefined before the length is cut to 8. They stay in the block as
    // leftovers that are not zeros, which is the state the next write has to cope with.
    for (int32_t i = 8; i < 64; ++i) RValue_SetUndefined(&array->m_pItems[i]);
    array->m_length = 8;
    RValue nine = Real(9.0);
    RValue_SetIndexed(&slot, &nine, nullptr, 40);
    // The block has held 64 elements, so index 40 needs no new one. If the block moved, the
    // leftovers would not be met and the test would prove nothing.
    ASSERT_EQ(array->m_pItems, block) << "the write fits the block's room";
    std::vector<double> expected = {1, 2, 3, 4, 5, 6, 7, 8};
    // The expected list is the 8 kept numbers, 32 zeros for indices 8 to 39, and the 9 at index
    // 40.
    expected.resize(40, 0.0);
    expected.push_back(9.0);
    EXPECT_EQ(Numbers(slot), expected);
    RValue_Destroy(&slot);
}

TEST_F(ArrayTest, ReadingBeyondTheEndIsAnIndexErrorGivingZero) {
    RValue slot = ArrayOf({1, 2, 3});
    // The result starts as a string to show that a failed read still overwrites it, here with the
    // real 0.
    RValue result = Str("previous");
    EXPECT_FALSE(RValue_GetIndexed(&result, &slot, nullptr, 3, false, false));
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
    EXPECT_EQ(result.val, 0.0);
    // Index 3 is the first one past a length of 3. The read records both the index asked for and
    // the length it was checked against.
    EXPECT_TRUE(IndexError.raised);
    EXPECT_EQ(IndexError.index, 3);
    EXPECT_EQ(IndexError.index2, 0);
    EXPECT_EQ(IndexError.length, 3);
    EXPECT_EQ(IndexError.length2, -1);

    RValue element = Undefined();
    EXPECT_TRUE(RValue_GetIndexed(&element, &slot, nullptr, 2, false, false));
    EXPECT_EQ(element.val, 3.0);
    RValue_Destroy(&slot);
}

TEST_F(ArrayTest, NegativeAndOverflowingIndicesNeverWrite) {
    RValue slot = ArrayOf({1, 2});
    RValue nine = Real(9.0);
    // A negative index is not wrapped or clipped: it is recorded in IndexError and the array stays
    // untouched.
    RValue_SetIndexed(&slot, &nine, nullptr, -1);
    EXPECT_TRUE(IndexError.raised);
    EXPECT_EQ(IndexError.index, -1);
    EXPECT_EQ(Numbers(slot), (std::vector<double>{1, 2}));

    // A length of 2^31 cannot be held: a script error, nothing written, the array as it was.
    auto error = CaptureScriptError([&] { RValue_SetIndexed(&slot, &nine, nullptr, 0x7FFFFFFF); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(Numbers(slot), (std::vector<double>{1, 2}));
    // The variant that hands out an element pointer answers a negative index with null, so its
    // callers have to test the pointer before writing through it.
    EXPECT_EQ(RValue_ArrayElementForWrite(&slot, -4), nullptr);
    {
        // With errors suppressed the calls return to the test, so their null and false results can
        // be checked next to the raised mark.
        ScopedSuppressErrors quiet;
        EXPECT_EQ(RValue_ArrayElementForWrite(&slot, 0x7FFFFFFF), nullptr);
        EXPECT_TRUE(quiet.Raised());
        RValue result = Undefined();
        // The two true arguments ask for an element to write into, which would normally grow the
        // array. An index that cannot be held must fail here as well, leaving the length at 2.
        EXPECT_FALSE(RValue_GetIndexed(&result, &slot, nullptr, 0x7FFFFFFF, true, true));
    }
    EXPECT_EQ(slot.pArray->m_length, 2);
    RValue_Destroy(&slot);
}

TEST_F(ArrayTest, WritingAnElementOfANonArrayMakesItAnArray) {
    RValue slot = Real(7.0);
    RValue one = Real(1.0);
    // The owner is set before the write because the array is created during it and takes the owner
    // that is current then.
    CurrentArrayOwner = 42;
    RValue_SetIndexed(&slot, &one, nullptr, 0);
    ASSERT_EQ(RValue_Kind(&slot), VALUE_ARRAY);
    // The old value 7 is dropped and does not become an element of the new array.
    EXPECT_EQ(Numbers(slot), (std::vector<double>{1}));
    EXPECT_EQ(slot.pArray->m_copyOwner, 42);

    RValue text = Str("t");
    // Index 2 makes an array of length 3, and the returned pointer leads straight to its last
    // element.
    RValue_ArrayElementForWrite(&text, 2)->val = 0; // the string is released, an array made
    EXPECT_EQ(RValue_Kind(&text), VALUE_ARRAY);
    EXPECT_EQ(text.pArray->m_length, 3);
    RValue_Destroy(&slot);
    RValue_Destroy(&text);
}

TEST_F(ArrayTest, TheWholeValueIndexReadsAndWritesTheWholeValue) {
    RValue slot = ArrayOf({1, 2});
    RValue copy = Undefined();
    ASSERT_TRUE(RValue_GetIndexed(&copy, &slot, nullptr, ARRAY_INDEX_NONE, false, false));
    // Reading the whole value shares the array instead of copying it, so both slots point to the
    // same one and the count is 2.
    EXPECT_EQ(copy.pArray, slot.pArray);
    EXPECT_EQ(slot.pArray->m_refCount.load(), 2);
    EXPECT_EQ(slot.pArray->m_copyOwner, CurrentArrayOwner); // an ownerless array takes the owner

    RValue number = Real(3.0);
    // Overwriting the whole value replaces the array itself. The slot gives up its reference,
    // leaving the one held by copy.
    RValue_SetIndexed(&slot, &number, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(RValue_Kind(&slot), VALUE_REAL);
    EXPECT_EQ(copy.pArray->m_refCount.load(), 1);
    RValue_SetIndexed(&slot, &copy, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(slot.pArray, copy.pArray);
    RValue_Destroy(&slot);
    RValue_Destroy(&copy);
}

TEST_F(ArrayTest, ASharedArrayOfAnotherScopeIsClonedBeforeAWrite) {
    CurrentArrayOwner = 100; // scope A makes the array and passes it on
    RValue mine = ArrayOf({1, 2, 3});
    // ArrayOf leaves the array ownerless, so scope A's ownership has to be written in by hand.
    mine.pArray->m_copyOwner = 100;
    RValue passed = Undefined();
    // The assignment shares the array and adds a reference, which gives the count of 2 needed for
    // a write by another owner to clone.
    RValue_Assign(&passed, &mine);
    RValueArray* shared = mine.pArray;
    ASSERT_EQ(shared->m_refCount.load(), 2);

    CurrentArrayOwner = 200; // scope B writes its copy
    RValue nine = Real(9.0);
    // The current owner 200 differs from the array's 100 and the array is shared, so passed moves
    // to a clone owned by 200. It leaves the old array, whose count falls from 2 to 1 and whose
    // contents do not change.
    RValue_SetIndexed(&passed, &nine, nullptr, 1);
    EXPECT_NE(passed.pArray, shared);
    EXPECT_EQ(Numbers(passed), (std::vector<double>{1, 9, 3}));
    EXPECT_EQ(passed.pArray->m_copyOwner, 200);
    EXPECT_EQ(Numbers(mine), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(shared->m_refCount.load(), 1);

    // Writing its own array again writes in place.
    RValueArray* clone = passed.pArray;
    // The clone's owner equals the current one, so the second write needs no further copy.
    RValue_SetIndexed(&passed, &nine, nullptr, 0);
    EXPECT_EQ(passed.pArray, clone);
    RValue_Destroy(&mine);
    RValue_Destroy(&passed);
}

TEST_F(ArrayTest, AGrowingWriteForANestedAccessClonesBeforeGrowing) {
    CurrentArrayOwner = 1;
    RValue mine = ArrayOf({1});
    mine.pArray->m_copyOwner = 1;
    RValue passed = Undefined();
    RValue_Assign(&passed, &mine);
    CurrentArrayOwner = 2;
    RValue reference = Undefined();
    // Index 4 on an array of length 1 makes this access grow the array to 5. The clone has to come
    // first: growing the shared array would lengthen mine as well.
    ASSERT_TRUE(RValue_GetIndexed(&reference, &passed, nullptr, 4, true, true));
    ASSERT_EQ(RValue_Kind(&reference), VALUE_PTR);
    EXPECT_EQ(passed.pArray->m_length, 5);
    EXPECT_EQ(mine.pArray->m_length, 1); // the other holder's array keeps its length
    // The element handed out for writing is an array of its own, inside the clone.
    auto* element = static_cast<RValue*>(reference.ptr);
    // The reference is a bare pointer into the clone's item block, so it is usable just as long as
    // that block stays where it is.
    EXPECT_EQ(element, &passed.pArray->m_pItems[4]);
    EXPECT_EQ(RValue_Kind(element), VALUE_ARRAY);
    // The recorded container must be the clone's owner object, not that of the array still held by
    // mine.
    EXPECT_EQ(g_pLastElementContainer, passed.pArray->m_pOwner);
    RValue_Destroy(&mine);
    RValue_Destroy(&passed);
}

TEST_F(ArrayTest, CopyOwnersAreGivenOnReadAndNothingMovesWithCopyOnWriteOff) {
    CurrentArrayOwner = 55;
    RValue slot = ArrayOf({4});
    RValue element = Undefined();
    // Even a plain read claims an ownerless array: its owner goes from 0 to 55.
    RValue_GetIndexed(&element, &slot, nullptr, 0, false, false);
    EXPECT_EQ(slot.pArray->m_copyOwner, 55);

    ArrayCopyOnWrite = false;
    RValue other = ArrayOf({1, 2});
    // The count is taken before the assignment and must be the same at the end, so with
    // copy-on-write off an assignment shares an array without counting the new holder.
    const int32_t count = other.pArray->m_refCount.load();
    RValue alias = Undefined();
    RValue_Assign(&alias, &other);
    CurrentArrayOwner = 66;
    RValue nine = Real(9.0);
    // The owner is now 66 and two slots share the array, yet the write happens in place and shows
    // through other.
    RValue_SetIndexed(&alias, &nine, nullptr, 0);
    EXPECT_EQ(alias.pArray, other.pArray); // shared, never cloned
    EXPECT_EQ(Numbers(other), (std::vector<double>{9, 2}));
    EXPECT_EQ(other.pArray->m_refCount.load(), count);
    RValue_Destroy(&slot);
    RValue_Destroy(&other);
    RValue_Destroy(&alias);
}

TEST_F(ArrayTest, AValueFromInsideTheArrayStaysCorrectWhileTheArrayGrows) {
    RValue slot = ArrayOf({});
    RValue text = Str("inside");
    RValue_SetIndexed(&slot, &text, nullptr, 0);
    RValue_Destroy(&text);
    // Each write copies element 0 to an index past the end: the items move while the value is
    // being written from them.
    for (int32_t i = 1; i < 200; i = i * 2 + 1) {
        // The value passed in lies inside the block that the write may move. It has to be secured
        // before the old block is given up, or the copy would read released memory.
        Array_SetElement(&slot, &slot.pArray->m_pItems[0], nullptr, i);
        ASSERT_STREQ(RValue_StringText(&slot.pArray->m_pItems[i]), "inside") << i;
    }
    // The loop writes indices 1, 3, 7, 15, 31, 63 and 127. Those seven elements and element 0
    // share one string, hence a count of 8.
    EXPECT_EQ(slot.pArray->m_pItems[0].pRefString->m_refCount.load(), 8);
    // The value may also be the slot itself: x[0] = x.
    RValue self = ArrayOf({1});
    RValueArray* original = self.pArray;
    RValue_SetIndexed(&self, &self, nullptr, 1);
    // Element 1 must hold the array the slot had before the write, whatever array the slot ends up
    // with.
    EXPECT_EQ(self.pArray->m_pItems[1].pArray, original);
    RValue_Destroy(&slot);
    RValue_Destroy(&self);
}

TEST_F(ArrayTest, ImmutableArraysRefuseWritesAndUnsetValuesAreReported) {
    RValue slot = ArrayOf({1});
    // The flag is checked on both ways to write, the indexed write and the handed-out element
    // pointer, since either could change the contents.
    slot.pArray->m_flags |= ARRAY_FLAG_IMMUTABLE;
    RValue two = Real(2.0);
    EXPECT_EQ(CaptureScriptError([&] { RValue_SetIndexed(&slot, &two, nullptr, 0); }),
              "Unable to write to immutable array");
    EXPECT_EQ(CaptureScriptError([&] { RValue_ArrayElementForWrite(&slot, 0); }),
              "Unable to write to immutable array");
    EXPECT_EQ(Numbers(slot), (std::vector<double>{1}));

    RValue unset;
    unset.v64 = 0;
    unset.flags = 0;
    unset.kind = VALUE_UNSET;
    // An unset value is an error here, while an index at the length or a value that is no array
    // just gives null.
    EXPECT_EQ(CaptureScriptError([&] { Array_GetElementRef(&unset, 0); }), "ARRAY argument is unset");
    EXPECT_EQ(Array_GetElementRef(&slot, 0), &slot.pArray->m_pItems[0]);
    EXPECT_EQ(Array_GetElementRef(&slot, 1), nullptr);
    RValue number = Real(1);
    EXPECT_EQ(Array_GetElementRef(&number, 0), nullptr);
    RValue_Destroy(&slot);
}

TEST_F(ArrayTest, IndexingAStructRaisesAndYieldsTheWholeValue) {
    TestObject structure;
    RValue value = structure.Value();
    RValue result = Undefined();
    EXPECT_EQ(CaptureScriptError([&] { RValue_GetIndexed(&result, &value, nullptr, 0, false, false); }),
              "trying to index a variable which is not an array");
    // The error alone does not show the outcome, so the read is repeated with errors suppressed:
    // it reports success and hands back the struct itself.
    ScopedSuppressErrors quiet;
    EXPECT_TRUE(RValue_GetIndexed(&result, &value, nullptr, 0, false, false));
    EXPECT_TRUE(quiet.Raised());
    EXPECT_EQ(result.pObj, structure.Get());
}

TEST_F(ArrayTest, ClonesCopyARangeAndTakeTheirOwnReferences) {
    RValue slot = ArrayOf({1, 2, 3, 4});
    RValue text = Str("s");
    RValue_SetIndexed(&slot, &text, nullptr, 1);
    // The clone starts at element 1 and takes two elements, so it holds the string and the 3, and
    // gets 77 as its owner.
    RValueArray* clone = Array_Clone(slot.pArray, 77, 1, 2);
    ASSERT_EQ(clone->m_length, 2);
    EXPECT_STREQ(RValue_StringText(&clone->m_pItems[0]), "s");
    EXPECT_EQ(clone->m_pItems[1].val, 3.0);
    EXPECT_EQ(clone->m_copyOwner, 77);
    // The three references are the local text, element 1 of the source and element 0 of the clone.
    EXPECT_EQ(text.pRefString->m_refCount.load(), 3);
    EXPECT_EQ(slot.pArray->m_refCount.load(), 0); // the clone took over the caller's reference
    // A range past the end is clipped; a null source gives null.
    RValueArray* tail = Array_Clone(slot.pArray, 0, 3, 10);
    // Ten elements are asked for from index 3 of an array of four, which leaves one.
    EXPECT_EQ(tail->m_length, 1);
    EXPECT_EQ(Array_Clone(nullptr, 0, 0, ARRAY_CLONE_ALL), nullptr);

    // The cloning copy leaves the source's count as it was.
    slot.pArray->m_refCount.store(1);
    // The direct clones took references from the source without freeing it. The store above gives
    // the slot its single reference back, so that the count matches when the slot is destroyed.
    RValue copy = Undefined();
    RValue_CopyCloningArrays(&copy, &slot);
    EXPECT_NE(copy.pArray, slot.pArray);
    EXPECT_EQ(slot.pArray->m_refCount.load(), 1);
    EXPECT_EQ(copy.pArray->m_length, 4);
    RValue_Destroy(&text);
    RValue_Destroy(&slot);
    RValue_Destroy(&copy);
    // These clones were never put in a slot, so there is no value to destroy; they are released
    // through their owner objects.
    QxObjectBase::FreeToPool(clone->m_pOwner, false);
    QxObjectBase::FreeToPool(tail->m_pOwner, false);
}

// Property routines record how they were called.
struct PropertyCall {
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    // Starting at -1 keeps a routine that was never called apart from one called with zero
    // arguments.
    int32_t argc = -1;
    RValue value = {};
    int64_t index = 0;
    int32_t calls = 0;
};
// The routines are plain function pointers without a context of their own, so the record has to be
// global. The fixture clears it before each test.
PropertyCall s_call;

// The index arrives as an int64 in args[0] and is the one argument counted. The fixed 11 lets a
// test tell that the result came from here.
RValue& Getter(CInstance* self, CInstance* other, RValue& result, int32_t argc, RValue** args) {
    s_call.self = self;
    s_call.other = other;
    s_call.argc = argc;
    s_call.index = args[0]->v64;
    ++s_call.calls;
    EXPECT_EQ(RValue_Kind(args[0]), VALUE_INT64);
    RValue_SetReal(&result, 11.0);
    return result;
}

// The value comes first and the index after it in args[1]. The index is passed but not counted:
// argc is 1 for a write.
RValue& Setter(CInstance* self, CInstance* other, RValue& result, int32_t argc, RValue** args) {
    s_call.self = self;
    s_call.other = other;
    s_call.argc = argc;
    s_call.value = *args[0];
    s_call.index = args[1]->v64;
    ++s_call.calls;
    return result;
}

class PropertyTest : public ArrayTest {
protected:
    void SetUp() override {
        ArrayTest::SetUp();
        s_call = PropertyCall{};
    }
    // The cast leaves the address unchanged, so the tests compare the raw pointer that the routine
    // received.
    static QxObjectBase* Self(const PropertyCall& call) { return reinterpret_cast<QxObjectBase*>(call.self); }
};

TEST_F(PropertyTest, APropertyIsReadThroughItsGetterWithTheIndex) {
    TestObject owner, reader;
    RValue property;
    Property_CreateValue(&property, owner.Get(), Getter, Setter);
    EXPECT_EQ(property.pObj->m_objectKind, OBJECT_KIND_PROPERTY);
    RValue result = Undefined();
    // A read without an index still reaches the getter, which is given ARRAY_INDEX_NONE. The
    // reader is passed to show that a bound property ignores it.
    ASSERT_TRUE(RValue_GetIndexed(&result, &property, reader.Get(), ARRAY_INDEX_NONE, false, false));
    EXPECT_EQ(result.val, 11.0);
    EXPECT_EQ(Self(s_call), owner.Get()); // a bound property calls its owner
    EXPECT_EQ(s_call.self, s_call.other);
    EXPECT_EQ(s_call.argc, 1);
    EXPECT_EQ(s_call.index, int64_t(ARRAY_INDEX_NONE));
    RValue_GetIndexed(&result, &property, reader.Get(), 4, false, false);
    EXPECT_EQ(s_call.index, 4);

    // Unbound: the reader is self. Without a reader there is no self.
    RValue unbound;
    // With a null owner the property takes its self from whoever reads it, so a read with no
    // reader has nothing to run on and raises an error.
    Property_CreateValue(&unbound, nullptr, Getter, nullptr);
    RValue_GetThroughProperty(&result, &unbound, reader.Get(), 2);
    EXPECT_EQ(Self(s_call), reader.Get());
    EXPECT_EQ(CaptureScriptError([&] { RValue_GetThroughProperty(&result, &unbound, nullptr, 2); }),
              "Dynamically bound property called with NULL self");
    QxObjectBase::FreeToPool(property.pObj, false);
    QxObjectBase::FreeToPool(unbound.pObj, false);
}

TEST_F(PropertyTest, APropertyIsWrittenThroughItsSetterWithTheValueAndIndex) {
    TestObject owner;
    RValue slot;
    Property_CreateValue(&slot, owner.Get(), Getter, Setter);
    // The pointer is kept apart from the slot to prove that a write runs the setter instead of
    // replacing the property, and to free the object at the end.
    QxObjectBase* property = slot.pObj;
    RValue seven = Real(7.0);
    RValue_SetIndexed(&slot, &seven, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(slot.pObj, property); // the slot keeps its property
    EXPECT_EQ(s_call.calls, 1);
    EXPECT_EQ(s_call.value.val, 7.0);
    EXPECT_EQ(s_call.argc, 1);
    EXPECT_EQ(s_call.index, int64_t(ARRAY_INDEX_NONE));
    RValue_SetIndexed(&slot, &seven, nullptr, 3);
    EXPECT_EQ(s_call.index, 3);
    QxObjectBase::FreeToPool(property, false);
}

TEST_F(PropertyTest, MissingRoutinesAndPrototypeReadsAreHandled) {
    TestObject owner, prototype(OBJECT_KIND_PROTOTYPE);
    RValue writeOnly, readOnly, onPrototype;
    Property_CreateValue(&writeOnly, owner.Get(), nullptr, Setter);
    Property_CreateValue(&readOnly, owner.Get(), Getter, nullptr);
    Property_CreateValue(&onPrototype, prototype.Get(), Getter, nullptr);
    // The 5 must survive both the failed read and the prototype read, as neither of them stores a
    // result.
    RValue result = Real(5.0);
    EXPECT_EQ(CaptureScriptError([&] { RValue_GetThroughProperty(&result, &writeOnly, nullptr, 0); }),
              "Unable to get property");
    RValue one = Real(1.0);
    EXPECT_EQ(CaptureScriptError([&] { RValue_AssignThroughProperty(&readOnly, &one, nullptr, 0); }),
              "Unable to set property");
    RValue_GetThroughProperty(&result, &onPrototype, nullptr, ARRAY_INDEX_NONE);
    // The count covers the whole test: a missing getter does not fall back to the setter, nor the
    // other way round.
    EXPECT_EQ(s_call.calls, 0); // a prototype's property runs nothing
    EXPECT_EQ(result.val, 5.0);
    for (RValue* v : {&writeOnly, &readOnly, &onPrototype}) QxObjectBase::FreeToPool(v->pObj, false);
}

TEST(StringRepeatTest, RepeatsTheTextCountTimes) {
    struct Case {
        double count;
        bool stringArgument;
        const char* expected;
    };
    const Case cases[] = {
        {3, true, "ababab"}, {1, true, "ab"}, {0, true, ""}, {-2, true, ""}, {3, false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        RValue count = Real(c.count);
        RValue text = c.stringArgument ? Str("ab") : Real(4.0);
        // The count is input and output at once: the repeated text replaces the number in it.
        // Zero, negative counts and a text that is not a string give an empty string.
        String_Repeat(&count, &text);
        ASSERT_EQ(RValue_Kind(&count), VALUE_STRING);
        EXPECT_STREQ(RValue_StringText(&count), c.expected);
        // The text comparison stops at the first terminator, so the stored length is checked
        // separately, for example 6 for three times "ab".
        EXPECT_EQ(count.pRefString->Length(), int32_t(strlen(c.expected)));
        RValue_Destroy(&count);
        RValue_Destroy(&text);
    }
}

TEST(StringRepeatTest, AResultBeyondWhatAStringHoldsIsAScriptError) {
    // The result would need 4 x 2147483647 = 8589934588 characters, more than a 32-bit length can
    // count. It must be refused before count is replaced.
    RValue count = Real(0x7FFFFFFF);
    RValue text = Str("abcd");
    EXPECT_TRUE(CaptureScriptError([&] { String_Repeat(&count, &text); }).has_value());
    EXPECT_EQ(RValue_Kind(&count), VALUE_REAL); // left as it was
    RValue_Destroy(&text);
}

} // namespace
