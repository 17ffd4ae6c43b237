// The stack, queue, list and priority containers: their growth, the list's indexable operations and
// nesting cascade, sorting and shuffling, the priority choice, and the write and read texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// Values that own strings, released with the test.
class Values {
public:
    // Values is declared ahead of the containers in the tests that use it, so C++ destroys it
    // after them and the strings stay alive for as long as a container can hold them.
    ~Values() {
        for (RValue& v : m_held) RValue_Destroy(&v);
    }
    // The value is stored in m_held as well as returned, so the destructor releases it. A test
    // must not destroy the returned value itself, or the string would be released twice.
    RValue S(const char* text) {
        RValue v = Str(text);
        m_held.push_back(v);
        return v;
    }

private:
    std::vector<RValue> m_held;
};

// Takes ownership of the text: it is copied into a std::string and then freed, so the pointer must
// not be used afterwards. A null text gives an empty string. This lets a test pass the result of
// Write() straight in without leaking it.
std::string TakeText(char* text) {
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) QX_FREE(text);
    return out;
}

// The hex text of a header of int32s followed by values, as the containers write them.
std::string Expected(const std::vector<int32_t>& header, const std::vector<RValue>& values) {
    // The values go through DS_ValueWrite, the same encoder used for stored values, so a
    // comparison with this text checks a container's header words and the order of its slots. It
    // cannot reveal a change in how one value is encoded; that needs a literal hex text.
    Stream s;
    Stream_Init(&s, 0);
    for (int32_t word : header) Stream_WriteInt32(&s, word);
    for (const RValue& v : values) DS_ValueWrite(&s, &v);
    std::string out = TakeText(Stream_ToHex(&s));
    Stream_Free(&s);
    return out;
}

// A readable summary of a value: numbers as numbers, strings quoted, arrays bracketed.
std::string Show(const RValue* v) {
    // A null pointer gets its own word because Pop, Top, FindMin and similar calls return null
    // when there is nothing to give, and tests compare that outcome as text.
    if (v == nullptr) return "null";
    switch (RValue_Kind(v)) {
    case VALUE_REAL: {
        // std::to_string prints six decimals, so 2.5 arrives as 2.500000 and is cut to 2.5, while
        // 100 arrives as 100.000000, is cut to "100." and then loses the point. The point is what
        // stops the cut from eating the zeros of 100. Differences below the sixth decimal do not
        // show.
        std::string s = std::to_string(v->val);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    case VALUE_STRING: return std::string("\"") + (RValue_StringText(v) ? RValue_StringText(v) : "") + "\"";
    case VALUE_ARRAY: {
        std::string s = "[";
        // Recurses for nested arrays, so an array holding an empty array prints as [[]]. A null
        // pArray skips the loop and prints as [].
        for (int32_t i = 0; v->pArray != nullptr && i < v->pArray->m_length; ++i)
            s += (i > 0 ? ", " : "") + Show(&v->pArray->m_pItems[i]);
        return s + "]";
    }
    case VALUE_UNDEFINED: return "undefined";
    default: return "kind " + std::to_string(RValue_Kind(v));
    }
}

// Goes through GetItem up to Size(), so spare slots between the size and the capacity never appear
// here. Tests that care about those slots read items directly.
std::vector<std::string> Elements(const CDS_List& list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.Size(); ++i) out.push_back(Show(list.GetItem(i)));
    return out;
}

void AddReals(CDS_List& list, std::initializer_list<double> reals) {
    for (double d : reals) {
        RValue v = Real(d);
        list.Add(&v);
    }
}

// The mark is a bit added to the kind of an ordinary real, and the real is the index of the
// structure it names. Show still prints such a value as a plain number, so a test that cares about
// the mark has to look at the kind bits.
RValue Marked(int32_t mark, int32_t index) {
    RValue v = Real(index);
    v.kind |= mark;
    return v;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Stacks

TEST(DsStack, PopsInReverseAndWritesFromTheBottom) {
    CDS_Stack stack;
    for (double d : {1.0, 2.0, 3.0}) {
        RValue v = Real(d);
        stack.Push(&v);
    }
    EXPECT_EQ(stack.capacity, 16);
    // The text holds the version 103, the count and then the used slots from the bottom up. The 13
    // spare slots of the 16 are not written.
    EXPECT_EQ(TakeText(stack.Write()), Expected({103, 3}, {Real(1), Real(2), Real(3)}));
    EXPECT_EQ(Show(stack.Top()), "3");
    std::vector<std::string> popped;
    // Four pops on three values: the last one runs on an empty stack and must give null rather
    // than fail.
    for (int i = 0; i < 4; ++i) popped.push_back(Show(stack.Pop()));
    EXPECT_EQ(popped, (std::vector<std::string>{"3", "2", "1", "null"}));
    EXPECT_TRUE(stack.Empty());
    EXPECT_EQ(stack.Top(), nullptr);
}

TEST(DsStack, TheVersionChoosesHowTheSameBytesRead) {
    // The body holds one element, an array, and its words mean different things by version. Under
    // 102 the word after the kind is a field number 1, followed by the count 2 and the reals 1 and
    // 2. Under 103 that same 1 is the count, so the next two words become the single element: kind
    // 2 with count 0, an empty array.
    const std::string body = "0100000002000000010000000200000000000000000000000000F03F000000000000000000000040";
    struct Case {
        const char* version;
        const char* expected;
    } cases[] = {{"66000000", "[1, 2]"}, {"67000000", "[[]]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        CDS_Stack stack;
        ASSERT_TRUE(stack.Read((std::string(c.version) + body).c_str(), false));
        ASSERT_EQ(stack.Size(), 1);
        EXPECT_EQ(Show(stack.Top()), c.expected);
        // Reading allocates exactly the count in the text, unlike Push, whose first growth gives
        // 16 slots.
        EXPECT_EQ(stack.capacity, 1);
    }
}

TEST(DsStack, CopyTakesTheSourcesSlotsAndOntoItselfChangesNothing) {
    Values values;
    CDS_Stack source, copy;
    RValue a = values.S("a"), b = Real(2);
    source.Push(&a);
    source.Push(&b);
    // The destination starts with a value of its own, so the comparison below also shows that Copy
    // replaces the old contents instead of adding to them.
    copy.Push(&b);
    copy.Copy(&source);
    EXPECT_EQ(TakeText(copy.Write()), TakeText(source.Write()));
    // A copy that released its own slots before reading the source would lose both values here, so
    // the self-copy has to leave them in place.
    copy.Copy(&copy);
    EXPECT_EQ(TakeText(copy.Write()), TakeText(source.Write()));
    // A null source is a valid argument: it empties the stack and also gives up the slots, leaving
    // capacity 0.
    copy.Copy(nullptr);
    EXPECT_TRUE(copy.Empty());
    EXPECT_EQ(copy.capacity, 0);
}

// ---------------------------------------------------------------------------------------------
// Queues

TEST(DsQueue, DequeuingCompactsOnceTheDeadPartIsLargeAndKeepsTheDequeuedValue) {
    CDS_Queue queue;
    for (int i = 0; i < 20; ++i) {
        RValue v = Real(i);
        queue.Enqueue(&v);
        if (i == 0) {
            EXPECT_EQ(queue.capacity, 16);
        }
    }
    RValue* last = nullptr;
    // The loop destroys and zeroes the slot through the returned pointer after Dequeue has come
    // back. If compaction left that pointer on a live slot, the write would wipe out a waiting
    // value, and the check that the head is still 17 would fail.
    for (int i = 0; i < 17; ++i) {
        last = queue.Dequeue();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->val, double(i)) << "dequeue " << i;
        // As the dequeue builtin does: the value moves out, the real 0 stays.
        RValue_Destroy(last);
        RValue_SetReal(last, 0.0);
    }
    // Twenty values went in and 17 came out, so the live three now occupy slots 0 to 2 with head 0
    // and tail 3. Compaction moves values but keeps the 32 slots.
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.tail, 3);
    EXPECT_EQ(queue.capacity, 32);
    EXPECT_EQ(Show(queue.Head()), "17");
    EXPECT_EQ(Show(queue.Tail()), "19");
    std::vector<RValue> slots{Real(17), Real(18), Real(19)};
    // A queue writes its whole slot array, unlike a stack, so the expected text needs the 29
    // unused slots too, as reals 0. The header is the version, the tail, the head and the number
    // of slots, in that order.
    slots.resize(32, Real(0));
    EXPECT_EQ(TakeText(queue.Write()), Expected({203, 3, 0, 32}, slots));
}

TEST(DsQueue, ReadsItsOwnTextAndRefusesIndicesOutsideTheSlots) {
    CDS_Queue queue;
    for (double d : {5.0, 6.0, 7.0}) {
        RValue v = Real(d);
        queue.Enqueue(&v);
    }
    // Moves the head to 1, so the text written next has a head other than 0 and the size after
    // reading, tail 3 minus head 1, must come out as 2.
    queue.Dequeue();
    const std::string text = TakeText(queue.Write());
    CDS_Queue copy;
    ASSERT_TRUE(copy.Read(text.c_str(), false));
    EXPECT_EQ(copy.Size(), 2);
    EXPECT_EQ(Show(copy.Head()), "6");
    EXPECT_EQ(TakeText(copy.Write()), text);

    // In order: the head past the tail, the tail past the slots, a negative head, both negative
    // although their difference would be a plausible size of 1, a negative slot count, and a
    // million slots where the text carries four values.
    struct Case {
        int32_t tail, head, slots;
    } hostile[] = {{2, 3, 4}, {5, 0, 4}, {1, -1, 4}, {-1, -2, 4}, {0, 0, -1}, {2, 0, 1000000}};
    for (const Case& c : hostile) {
        SCOPED_TRACE(std::to_string(c.tail) + "," + std::to_string(c.head) + "," + std::to_string(c.slots));
        std::vector<RValue> values(4, Real(1));
        EXPECT_FALSE(copy.Read(Expected({203, c.tail, c.head, c.slots}, values).c_str(), false));
        // A refused text must leave the old contents intact, so a reader has to check the indices
        // before it gives up the queue's present slots.
        EXPECT_EQ(TakeText(copy.Write()), text) << "the queue is kept";
    }
}

TEST(DsQueue, NativeEntryPointsEnqueueStringsRealsAndPointers) {
    const int32_t index = DsQueue_Create();
    // The count is a number of pairs, each a real and a text. A null text selects the real,
    // otherwise the text is queued and the real beside it is ignored, so this call adds 1.5 and
    // "text". The pointer variant below follows the same pairing.
    DsQueue_EnqueueValues(index, 2, 1.5, static_cast<const char*>(nullptr), 0.0, "text");
    int marker = 0;
    DsQueue_EnqueuePointers(index, 2, 2.5, static_cast<void*>(nullptr), 0.0, static_cast<void*>(&marker));
    // No queue has the index -1: the enqueue is ignored and the size of such a queue reads as 0,
    // with no error raised.
    DsQueue_EnqueueValues(-1, 1, 9.0, static_cast<const char*>(nullptr));
    EXPECT_EQ(DsQueue_Size(index), 4);
    EXPECT_EQ(DsQueue_Size(-1), 0);
    RValue out = Undefined();
    DsQueue_Dequeue(index, &out);
    EXPECT_EQ(Show(&out), "1.5");
    DsQueue_Dequeue(index, &out);
    EXPECT_EQ(Show(&out), "\"text\"");
    EXPECT_EQ(Show(&DsQueue_Get(index)->items[1]), "0") << "the dequeued slot keeps the real 0";
    DsQueue_Dequeue(index, &out);
    EXPECT_EQ(Show(&out), "2.5");
    DsQueue_Dequeue(index, &out);
    EXPECT_EQ(RValue_Kind(&out), VALUE_PTR);
    EXPECT_EQ(out.ptr, &marker);
    // The fifth dequeue meets an empty queue and sets the output to undefined, replacing the
    // pointer left there by the fourth.
    DsQueue_Dequeue(index, &out);
    EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED);
    DsQueue_EnqueueValues(index, 1, 3.0, static_cast<const char*>(nullptr));
    DsQueue_Clear(index);
    EXPECT_EQ(DsQueue_Size(index), 0);
    DsQueue_Destroy(index);
}

// ---------------------------------------------------------------------------------------------
// Lists

TEST(DsList, IndexedOperationsTable) {
    struct Case {
        const char* name;
        std::function<void(CDS_List&)> act;
        std::vector<std::string> expected;
    } cases[] = {
        {"set past the end fills with reals 0",
         [](CDS_List& l) {
             RValue v = Real(7);
             // Set on an empty list at 5 gives size 6: slots 0 to 4 become reals 0 and slot 5 gets
             // the value. The null third argument means the previous value is not wanted.
             l.Set(5, &v, nullptr);
         },
         {"0", "0", "0", "0", "0", "7"}},
        {"insert at -1 does nothing",
         [](CDS_List& l) {
             AddReals(l, {1, 2});
             RValue v = Real(9);
             // Valid insert positions run from 0 to the size inclusive, so a list of two accepts
             // 0, 1 and 2. The cases here try both sides of that range and its upper end.
             l.Insert(-1, &v);
         },
         {"1", "2"}},
        {"insert at size + 1 does nothing",
         [](CDS_List& l) {
             AddReals(l, {1, 2});
             RValue v = Real(9);
             l.Insert(3, &v);
         },
         {"1", "2"}},
        {"insert at size appends",
         [](CDS_List& l) {
             AddReals(l, {1, 2});
             RValue v = Real(9);
             l.Insert(2, &v);
         },
         {"1", "2", "9"}},
        {"insert in the middle moves the rest up",
         [](CDS_List& l) {
             AddReals(l, {1, 2});
             RValue v = Real(9);
             l.Insert(1, &v);
         },
         {"1", "9", "2"}},
        {"delete moves the rest down",
         [](CDS_List& l) {
             AddReals(l, {1, 2, 3});
             l.Delete(0);
             // After the first delete the size is 2, so 5 and -1 are both outside the list. Delete
             // ignores such an index, whereas Replace raises an error for one.
             l.Delete(5);
             l.Delete(-1);
         },
         {"2", "3"}},
        {"replace overwrites",
         [](CDS_List& l) {
             AddReals(l, {1, 2});
             RValue v = Real(4);
             l.Replace(1, &v);
         },
         {"1", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDS_List list;
        c.act(list);
        EXPECT_EQ(Elements(list), c.expected);
        // Slots past the size must hold a real 0 after every operation in the table. A stale value
        // there would be a second holder of something a delete or insert had already moved.
        for (int32_t i = list.Size(); i < list.capacity; ++i) EXPECT_EQ(Show(&list.items[i]), "0") << i;
    }
}

TEST(DsList, SetGivesThePreviousValueAndDeleteOfTheLastLeavesZero) {
    Values values;
    CDS_List list;
    RValue s = values.S("old"), t = values.S("new");
    RValue previous = Undefined();
    list.Set(0, &s, &previous);
    EXPECT_EQ(Show(&previous), "0") << "a slot that did not exist";
    // Set returns the pointer it was given for the previous value. That value now belongs to the
    // caller, which is why the test destroys it before going on.
    EXPECT_EQ(list.Set(0, &t, &previous), &previous);
    EXPECT_EQ(Show(&previous), "\"old\"");
    RValue_Destroy(&previous);
    list.Delete(0);
    EXPECT_EQ(list.Size(), 0);
    // Reads slot 0 directly although the size is 0, because GetItem would give null here and could
    // not show that the deleted string was replaced by a real 0.
    EXPECT_EQ(RValue_Kind(&list.items[0]), VALUE_REAL);
    EXPECT_EQ(list.items[0].val, 0.0);
}

TEST(DsList, BadIndicesRaiseAndChangeNothing) {
    CDS_List list;
    AddReals(list, {1});
    RValue v = Real(5);
    EXPECT_EQ(CaptureScriptError([&] { list.Set(-1, &v, nullptr); }), "DS_LIST index is negative (-1)\n");
    EXPECT_EQ(CaptureScriptError([&] { list.Replace(1, &v); }),
              "ds_list_replace :: Trying to access an out-of-bounds index [| 1]");
    EXPECT_EQ(CaptureScriptError([&] { list.Replace(-3, &v); }),
              "ds_list_replace :: Trying to access an out-of-bounds index [| -3]");
    // Index INT32_MAX would need INT32_MAX + 1 slots, which does not fit an int32, so Set must
    // raise an error before it computes or allocates that size. The test looks just for the
    // function name in the message.
    const std::optional<std::string> huge = CaptureScriptError([&] { list.Set(INT32_MAX, &v, nullptr); });
    ASSERT_TRUE(huge.has_value());
    EXPECT_NE(huge->find("ds_list_set"), std::string::npos) << *huge;
    EXPECT_EQ(Elements(list), (std::vector<std::string>{"1"}));
    // GetItem answers an index outside the list with null and raises nothing, so callers have to
    // check its result.
    EXPECT_EQ(list.GetItem(1), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
}

TEST(DsList, AddGrowsBySixteenThenByAnEighth) {
    CDS_List list;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 200; ++i) {
        AddReals(list, {double(i)});
        if (capacities.empty() || capacities.back() != list.capacity) capacities.push_back(list.capacity);
    }
    // These numbers fit a step that is the larger of 16 and an eighth of the capacity. At 128 an
    // eighth is exactly 16. From 144 it takes over: 144 + 18 = 162, 162 + 20 = 182 and 182 + 22 =
    // 204, with the fraction dropped.
    EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182, 204}));
}

TEST(DsList, FindIndexUsesThePrecision) {
    // The precision is shared by the whole process, so it is saved here and put back at the end.
    // The distance of 0.4 between 1.0 and 1.4 fails at the small default and matches at 0.5.
    const double saved = DS_GetPrecision();
    CDS_List list;
    AddReals(list, {1.0});
    RValue probe = Real(1.4);
    EXPECT_EQ(list.FindIndex(&probe), -1);
    DS_SetPrecision(0.5);
    EXPECT_EQ(list.FindIndex(&probe), 0);
    DS_SetPrecision(saved);
}

TEST(DsList, ClearingDestroysEachNestedStructureOnceAndDeleteNone) {
    const int32_t map = DsMap_CreateFromPairs(0);
    const int32_t kept = DsMap_CreateFromPairs(0);
    const int32_t inner = DsList_Create();
    const int32_t outer = DsList_Create();
    CDS_List* list = DsList_Find(outer);
    // Two elements name the same map, which must not be destroyed twice, and one names the list
    // that holds it. The last, k, lands at index 4, the one the test deletes before clearing.
    RValue m1 = Marked(DsMark_Map, map), m2 = Marked(DsMark_Map, map), l = Marked(DsMark_List, inner),
           self = Marked(DsMark_List, outer), k = Marked(DsMark_Map, kept);
    for (RValue* v : {&m1, &m2, &l, &self, &k}) list->Add(v);
    list->Delete(4);
    EXPECT_NE(DsMap_Get(kept), nullptr) << "delete never cascades";
    list->Clear();
    EXPECT_EQ(DsMap_Get(map), nullptr);
    EXPECT_EQ(DsList_Find(inner), nullptr);
    EXPECT_EQ(DsList_Find(outer), list) << "a list is never destroyed by its own elements";
    EXPECT_EQ(list->Size(), 0);
    for (int32_t i = 0; i < list->capacity; ++i) EXPECT_EQ(Show(&list->items[i]), "0");
    DsList_Destroy(outer);
    // The delete dropped the mark on this map without destroying it, so no list names it any more
    // and the test has to destroy it by hand.
    DsMap_Destroy(kept);
}

TEST(DsList, DestroyingAListDestroysWhatItsMarksNameDownTheNestingAndEachOnce) {
    const int32_t map = DsMap_CreateFromPairs(0);
    const int32_t innerMap = DsMap_CreateFromPairs(0);
    const int32_t inner = DsList_Create();
    const int32_t outer = DsList_Create();
    const int32_t unowned = DsMap_CreateFromPairs(0);
    // outer owns map twice and inner; inner owns innerMap, which names outer back.
    RValue m1 = Marked(DsMark_Map, map), m2 = Marked(DsMark_Map, map), l = Marked(DsMark_List, inner),
           im = Marked(DsMark_Map, innerMap), back = Marked(DsMark_List, outer), plain = Real(unowned);
    for (RValue* v : {&m1, &l, &m2, &plain}) DsList_Find(outer)->Add(v);
    DsList_Find(inner)->Add(&im);
    RValue key = Real(0);
    // This closes a loop: outer names inner, inner names innerMap, and innerMap names outer again.
    // Destroying outer must end even so, which requires that a structure already being destroyed
    // is not entered a second time.
    DsMap_Get(innerMap)->Add(&key, &back);
    DsList_Destroy(outer);
    EXPECT_EQ(DsList_Find(outer), nullptr);
    EXPECT_EQ(DsMap_Get(map), nullptr);
    EXPECT_EQ(DsList_Find(inner), nullptr);
    EXPECT_EQ(DsMap_Get(innerMap), nullptr);
    EXPECT_NE(DsMap_Get(unowned), nullptr) << "an unmarked number names nothing";
    DsMap_Destroy(unowned);
}

TEST(DsList, CopyKeepsMarksReleasesTheOldValuesWithoutCascadeAndOntoItselfChangesNothing) {
    Values values;
    const int32_t ownedBefore = DsMap_CreateFromPairs(0);
    const int32_t shared = DsMap_CreateFromPairs(0);
    CDS_List source, destination;
    RValue mark = Marked(DsMark_Map, shared), s = values.S("s");
    source.Add(&mark);
    source.Add(&s);
    RValue old = Marked(DsMark_Map, ownedBefore);
    destination.Add(&old);
    // Copying from a list releases the old elements but leaves the map they name alive, while
    // copying from null further down behaves like Clear and destroys what the marks name. After
    // this line source and destination both carry the mark for the shared map.
    destination.Copy(&source);
    EXPECT_NE(DsMap_Get(ownedBefore), nullptr) << "the old values go without the cascade";
    ASSERT_EQ(destination.Size(), 2);
    EXPECT_EQ(destination.items[0].kind, mark.kind) << "the mark travels";
    destination.Copy(&destination);
    EXPECT_EQ(Elements(destination), Elements(source));
    destination.Copy(nullptr);
    EXPECT_EQ(DsMap_Get(shared), nullptr) << "a copy from null clears with the cascade";
    EXPECT_EQ(destination.Size(), 0);
    source.items[0].kind &= ~DsMark_Map; // the map is gone: the source no longer owns it
    DsMap_Destroy(ownedBefore);
}

TEST(DsList, ShuffleRepeatsAfterTheSameSeedAndMovesMarks) {
    auto shuffled = [](int32_t seed) {
        CDS_List list;
        AddReals(list, {0, 1, 2, 3, 4, 5, 6, 7});
        RValue marked = Marked(DsMark_List, 1000);
        list.Add(&marked);
        // Seeding happens inside the lambda, right before the shuffle, so both calls start from
        // the same random state whatever ran earlier.
        Random_SetSeed(seed);
        list.Shuffle();
        std::vector<std::string> out = Elements(list);
        int marks = 0;
        for (int32_t i = 0; i < list.Size(); ++i)
            if ((list.items[i].kind & DsMark_List) != 0) {
                ++marks;
                EXPECT_EQ(list.items[i].val, 1000.0);
            }
        // One mark, found on the element 1000, shows that the shuffle moves the kind together with
        // the number instead of swapping numbers alone.
        EXPECT_EQ(marks, 1);
        return out;
    };
    const int32_t saved = Random_GetSeed();
    const std::vector<std::string> first = shuffled(42);
    EXPECT_EQ(shuffled(42), first);
    std::vector<std::string> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    // The texts are sorted as strings, which is why 1000 stands between 1 and 2. Finding the nine
    // original elements again shows that none was lost or doubled.
    EXPECT_EQ(sorted, (std::vector<std::string>{"0", "1", "1000", "2", "3", "4", "5", "6", "7"}));
    Random_SetSeed(saved);
}

TEST(DsList, SortOrdersNumbersAndStringsAndAlwaysGivesAPermutation) {
    Values values;
    {
        CDS_List list;
        AddReals(list, {3, -1, 2.5, 0});
        list.Sort(true);
        EXPECT_EQ(Elements(list), (std::vector<std::string>{"-1", "0", "2.5", "3"}));
        list.Sort(false);
        EXPECT_EQ(Elements(list), (std::vector<std::string>{"3", "2.5", "0", "-1"}));
    }
    {
        CDS_List list;
        // Strings sort by unsigned bytes: B is 0x42, a is 0x61, and the accented letter starts
        // with 0xC3 and so comes last. Signed bytes would put it first. A prefix precedes the
        // longer text, so a comes before ab.
        for (const char* t : {"b", "B", "ab", "a", "\xC3\xA9"}) {
            RValue v = values.S(t);
            list.Add(&v);
        }
        list.Sort(true);
        EXPECT_EQ(Elements(list),
                  (std::vector<std::string>{"\"B\"", "\"a\"", "\"ab\"", "\"b\"", "\"\xC3\xA9\""}));
    }
    {
        // Numbers and strings that do not parse are not ordered against each other.
        CDS_List list;
        std::vector<std::string> expected;
        for (int i = 0; i < 300; ++i) {
            // Every third element is a string such as "s3" at i = 3, the others are reals such as
            // 37 at i = 1. Such a mix has no consistent order, so the test compares both sides
            // after sorting their texts and requires just that the same 300 elements are there.
            RValue v = i % 3 == 0 ? values.S(("s" + std::to_string(i % 7)).c_str()) : Real((i * 37) % 101);
            list.Add(&v);
            expected.push_back(Show(&v));
        }
        list.Sort(true);
        std::vector<std::string> got = Elements(list);
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Priority queues

TEST(DsPriority, ChoosesTheLowestAndHighestAndFillsHolesWithTheLastEntry) {
    Values values;
    CDS_Priority queue;
    struct Entry {
        const char* value;
        double priority;
    };
    for (Entry e : {Entry{"c", 3}, Entry{"a", 1}, Entry{"b", 2}}) {
        RValue v = values.S(e.value), p = Real(e.priority);
        queue.Add(&v, &p);
    }
    RValue out = Undefined();
    queue.DeleteMin(&out);
    EXPECT_EQ(Show(&out), "\"a\"");
    queue.DeleteMax(&out);
    EXPECT_EQ(Show(&out), "\"c\"");
    EXPECT_EQ(queue.Size(), 1);
    EXPECT_EQ(Show(queue.FindMin()), "\"b\"");
    RValue_Destroy(&out);

    // With equal priorities the entry in the lowest slot wins for both the minimum and the
    // maximum.
    CDS_Priority ties;
    for (const char* name : {"A", "B", "C"}) {
        RValue v = values.S(name), p = Real(1);
        ties.Add(&v, &p);
    }
    EXPECT_EQ(Show(ties.FindMin()), "\"A\"");
    EXPECT_EQ(Show(ties.FindMax()), "\"A\"");
    std::vector<std::string> order;
    RValue taken = Undefined();
    for (int i = 0; i < 4; ++i) {
        ties.DeleteMin(&taken);
        order.push_back(Show(&taken));
    }
    RValue_Destroy(&taken);
    // Removing A moves the last entry, C, into slot 0, so C comes out before B although it was
    // added later. Equal priorities therefore do not keep insertion order. The fourth call finds
    // the queue empty and gives a real 0.
    EXPECT_EQ(order, (std::vector<std::string>{"\"A\"", "\"C\"", "\"B\"", "0"}));
    EXPECT_EQ(ties.FindMin(), nullptr);
    EXPECT_EQ(ties.FindMax(), nullptr);
}

TEST(DsPriority, ChangeFindAndDeleteTakeTheFirstMatchingEntry) {
    CDS_Priority queue;
    RValue seven = Real(7), eight = Real(8), p1 = Real(1), p2 = Real(2), p9 = Real(9);
    queue.Add(&seven, &p1);
    queue.Add(&eight, &p2);
    queue.Add(&seven, &p2);
    queue.ChangePriority(&seven, &p9);
    EXPECT_EQ(queue.priorities[0].val, 9.0);
    EXPECT_EQ(queue.priorities[2].val, 2.0);
    EXPECT_EQ(Show(queue.FindPriority(&seven)), "9");
    RValue missing = Real(100);
    EXPECT_EQ(queue.FindPriority(&missing), nullptr);
    queue.ChangePriority(&missing, &p1);
    queue.DeleteValue(&missing);
    EXPECT_EQ(queue.Size(), 3);
    // The entries are 7 at 9, 8 at 2 and 7 at 2. The first 7 goes and the last entry fills its
    // slot. Both entries hold a 7, so it is the priority 2 in slot 0 that tells which one remains.
    queue.DeleteValue(&seven);
    ASSERT_EQ(queue.Size(), 2);
    EXPECT_EQ(Show(&queue.values[0]), "7") << "the last entry moved into the hole";
    EXPECT_EQ(Show(&queue.priorities[0]), "2");
}

TEST(DsPriority, WritesPrioritiesBeforeValuesAndReadsThemBack) {
    Values values;
    CDS_Priority queue;
    RValue x = values.S("x"), five = Real(5);
    queue.Add(&x, &five);
    const std::string text = TakeText(queue.Write());
    // The priorities stand before the values in the text, so the real 5 precedes "x". Swapping
    // them would still parse but would exchange the two columns.
    EXPECT_EQ(text, Expected({503, 1}, {five, x}));
    CDS_Priority copy;
    ASSERT_TRUE(copy.Read(text.c_str(), false));
    EXPECT_EQ(Show(copy.FindMax()), "\"x\"");
    EXPECT_EQ(TakeText(copy.Write()), text);
    copy.Copy(&copy);
    EXPECT_EQ(TakeText(copy.Write()), text);
    CDS_Priority other;
    other.Copy(&queue);
    EXPECT_EQ(TakeText(other.Write()), text);
}

// ---------------------------------------------------------------------------------------------
// Read texts of every container

TEST(DsReadTexts, AWrongVersionOrAHostileCountFailsAndKeepsTheStructure) {
    CDS_Stack stack;
    CDS_Queue queue;
    CDS_List list;
    CDS_Priority priority;
    RValue one = Real(1);
    stack.Push(&one);
    queue.Enqueue(&one);
    list.Add(&one);
    priority.Add(&one, &one);
    // Wraps the four containers behind the same read and write calls so that one set of bad texts
    // can be tried on each. base is the version less its last digit, which makes base + 3 the
    // version they write now.
    struct Target {
        const char* name;
        std::function<bool(const char*)> read;
        std::function<std::string()> write;
        int32_t base;
    } targets[] = {
        {"stack", [&](const char* t) { return stack.Read(t, false); }, [&] { return TakeText(stack.Write()); }, 100},
        {"queue", [&](const char* t) { return queue.Read(t, false); }, [&] { return TakeText(queue.Write()); }, 200},
        {"list", [&](const char* t) { return list.Read(t, false); }, [&] { return TakeText(list.Write()); }, 300},
        {"priority", [&](const char* t) { return priority.Read(t, false); },
         [&] { return TakeText(priority.Write()); }, 500},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        const std::string before = target.write();
        // A queue has three header words after its version where the others have one count, so the
        // bad number is repeated three times to reach the field in each layout. Base alone and
        // base + 4 lie just outside the versions 1 to 3, and 403 belongs to none of the four
        // bases.
        std::vector<std::string> texts = {
            "",
            "00",
            Expected({target.base}, {}),
            Expected({target.base + 4, 0, 0, 0}, {}),
            Expected({403, 0, 0, 0}, {}),
            // Counts the bytes left could never hold.
            Expected({target.base + 3, 1000000, 1000000, 1000000}, {one}),
            Expected({target.base + 3, INT32_MAX, INT32_MAX, INT32_MAX}, {one}),
            Expected({target.base + 3, -1, -1, -1}, {one}),
        };
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(target.read(text.c_str()));
            EXPECT_EQ(target.write(), before);
        }
        // The container's own text must still be accepted after the refusals, which rules out a
        // reader that simply fails on everything.
        EXPECT_TRUE(target.read(before.c_str()));
        EXPECT_EQ(target.write(), before);
    }
}

TEST(DsReadTexts, ListsReadBackWithoutTheirMarks) {
    Values values;
    CDS_List list;
    RValue s = values.S("s"), marked = Marked(DsMark_List, 99999);
    list.Add(&s);
    list.Add(&marked);
    const std::string text = TakeText(list.Write());
    CDS_List copy;
    ASSERT_TRUE(copy.Read(text.c_str(), false));
    EXPECT_EQ(Elements(copy), (std::vector<std::string>{"\"s\"", "99999"}));
    // The mark is not part of the text: the element comes back as the plain real 99999, so a list
    // that was read does not own what the original's marks named.
    EXPECT_EQ(copy.items[1].kind & DsMark_List, 0);
    EXPECT_EQ(copy.capacity, 2);
    // The test never created a list 99999. Clearing the bit lets this list go out of scope without
    // an element that claims to own one.
    list.items[1].kind &= ~DsMark_List;
}
