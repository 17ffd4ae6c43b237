// The whole ds_map: keys of every kind, the store operations, iteration order, the nesting cascade,
// copying, the write texts and the helpers of the asynchronous producers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Files/Support/DS_Pool.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace ds_map_test {

namespace {

// A map in a pool slot, destroyed with the test.
class PooledMap {
public:
    // Members are initialised in declaration order, so index must stay declared before map for the
    // lookup to use a filled index.
    PooledMap() : index(DsMap_CreateFromPairs(0)), map(DsMap_Get(index)) {}
    ~PooledMap() { DsMap_Destroy(index); }
    // A copy would destroy the same slot a second time, perhaps after another map had taken it.
    PooledMap(const PooledMap&) = delete;
    PooledMap& operator=(const PooledMap&) = delete;
    int32_t index;
    CDS_Map* map;
};

// Values that own strings, released with the test.
class Values {
public:
    ~Values() {
        for (RValue& v : m_held) RValue_Destroy(&v);
    }
    // The held value and the returned one share a single reference, so callers must not destroy
    // what they get. The reference count of 1 at the end of the DsMapOps test depends on this.
    RValue S(const char* text) {
        RValue v = Str(text);
        m_held.push_back(v);
        return v;
    }

private:
    std::vector<RValue> m_held;
};

// The mark is or-ed into the kind while the index stays in the value as a real: Marked(DsMark_Map,
// 5) is the number 5.0 with the map mark on it.
RValue Marked(int32_t mark, int32_t index) {
    RValue v = Real(index);
    v.kind |= mark;
    return v;
}

std::string KeyText(const RValue* key) {
    // The find functions answer null when there is no key, so the text makes a failed expectation
    // readable instead of crashing.
    if (key == nullptr) return "<null>";
    if (RValue_Kind(key) == VALUE_STRING) return RValue_StringText(key);
    // Reads the real payload and prints six decimals, so 1.0 becomes "1.000000"; expected lists
    // are built with the same std::to_string.
    return std::to_string(key->val);
}

// Every key in iteration order.
std::vector<std::string> Keys(CDS_Map* map) {
    std::vector<std::string> keys;
    // FindNext starts from a key rather than a cursor and gives null after the last one, which
    // ends the loop. The map must not change during the walk.
    for (RValue* k = map->FindFirst(); k != nullptr; k = map->FindNext(k)) keys.push_back(KeyText(k));
    return keys;
}

std::string WriteText(CDS_Map* map) {
    // Write hands over a block that the caller frees with QX_FREE, so the text is copied into the
    // string first.
    char* text = map->Write();
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) QX_FREE(text);
    return out;
}

} // namespace

TEST(DsMapKeys, NumbersOfEveryKindAreOneKeyButSignedZerosAreTwo) {
    PooledMap m;
    RValue one32 = Int32(1), one = Real(1.0), ten = Real(10), one64 = Int64(1), zero = Real(0.0),
           negZero = Real(-0.0);
    // Add answers true only when it stores a new entry. The int32 1 goes in, the real 1.0 is
    // refused as the same key, and the int64 1 finds it too.
    EXPECT_TRUE(m.map->Add(&one32, &ten));
    EXPECT_FALSE(m.map->Add(&one, &ten));
    EXPECT_TRUE(m.map->Exists(&one64));
    EXPECT_TRUE(m.map->Add(&zero, &ten));
    // The two zeros are equal as doubles yet make separate entries, so the size is 3: the one, 0.0
    // and -0.0.
    EXPECT_TRUE(m.map->Add(&negZero, &ten));
    EXPECT_EQ(m.map->Size(), 3);

    // Set of 1.0 over the int32 key 1 leaves the real as the key.
    RValue two = Real(2.0);
    m.map->Set(&one, &two, nullptr);
    EXPECT_EQ(m.map->Size(), 3);
    // The int32 still finds the entry although its stored key is now a real, so changing the key's
    // kind does not lose it.
    DsMapElement* e = m.map->Find(&one32);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(RValue_Kind(&e->key), VALUE_REAL);
    EXPECT_EQ(e->value.val, 2.0);
}

TEST(DsMapKeys, SetRefusesKeyKindsThatAddAccepts) {
    PooledMap m;
    RValue vec3;
    vec3.kind = VALUE_VEC3;
    vec3.flags = 0;
    vec3.ptr = &vec3;
    RValue v = Real(1.0);
    // CaptureScriptError runs the lambda and gives back the raised message, so the checks after it
    // run on the state the raise left behind.
    EXPECT_EQ(CaptureScriptError([&] { m.map->Set(&vec3, &v, nullptr); }), "Illegal key type for ds_map");
    EXPECT_EQ(m.map->Size(), 0); // the raise unwound before anything changed
    EXPECT_TRUE(m.map->Add(&vec3, &v));
    EXPECT_EQ(m.map->Size(), 1);
    // Two vec3 values never compare equal, so such a key is stored but never found again.
    EXPECT_FALSE(m.map->Exists(&vec3));
    // The lock is free after the raise: another thread takes it at once.
    std::thread other([] { DsMutexLock lock; });
    // If the raise had left the lock held, this join would hang rather than report a failure.
    other.join();
}

TEST(DsMapKeys, AComparisonThatRaisesLeavesTheMapWholeAndTheLockFree) {
    PooledMap m;
    RValue one = Real(1.0), unset;
    unset.kind = VALUE_UNSET;
    unset.flags = 0;
    unset.v64 = 0;
    // Into an empty chain an unset key goes without a comparison; the next lookup compares with it.
    EXPECT_TRUE(m.map->Add(&unset, &one));
    // Here the lambda itself holds the lock when Add raises, so the unwinding has to release this
    // scope as well before the thread below can get in.
    EXPECT_EQ(CaptureScriptError([&] {
                  DsMutexLock lock;
                  m.map->Add(&unset, &one);
              }),
              "Cannot compare unset variables");
    // The second Add raised while comparing, before it linked anything, so only the first entry is
    // there.
    EXPECT_EQ(m.map->Size(), 1);
    std::thread other([] { DsMutexLock lock; });
    other.join();
    m.map->Clear();
}

TEST(DsMapOps, SetReplaceDeleteAndThePreviousValue) {
    PooledMap m;
    Values vals;
    RValue k = vals.S("k"), a = vals.S("a"), b = vals.S("b");
    RValue previous = Undefined();
    m.map->Set(&k, &a, &previous);
    EXPECT_STREQ(RValue_StringText(&previous), "a"); // absent: the new value
    m.map->Set(&k, &b, &previous);
    EXPECT_STREQ(RValue_StringText(&previous), "a"); // present: the old one
    // previous holds its own reference to "a", which outlives the map's entry and has to be
    // released by hand.
    RValue_Destroy(&previous);
    EXPECT_STREQ(RValue_StringText(&m.map->Find(&k)->value), "b");
    RValue missing = vals.S("missing");
    // Replace answers false for an absent key but still stores the pair, so from here the map
    // holds both "k" and "missing".
    EXPECT_FALSE(m.map->Replace(&missing, &a));
    EXPECT_TRUE(m.map->Exists(&missing));
    EXPECT_TRUE(m.map->Replace(&k, &a));
    EXPECT_STREQ(RValue_StringText(&m.map->Find(&k)->value), "a");
    m.map->Delete(&k);
    // Deleting an absent key is a quiet no-op: the size below is 1 because "missing" remains, not
    // because something else was removed.
    m.map->Delete(&k);
    EXPECT_FALSE(m.map->Exists(&k));
    EXPECT_EQ(m.map->Size(), 1);
    // The map held the only other references.
    EXPECT_EQ(b.pRefString->m_refCount.load(), 1);
}

// The expected order follows from the hash and the default bucket count, so changing either one
// changes these lists, and with them the order in which scripts see their keys.
TEST(DsMapOrder, BucketsInIndexOrderAndEachBucketOldestFirst) {
    PooledMap m;
    Values vals;
    // "abc" lies in bucket 61, 1.0 in 22, 0.0 in 150, "" in 255.
    RValue abc = vals.S("abc"), empty = vals.S(""), one = Real(1.0), zero = Real(0.0), v = Real(0);
    // Added in the order of buckets 255, 61, 150 and 22, the keys must come out as 22, 61, 150,
    // 255: 1.0, "abc", 0.0 and the empty string.
    for (RValue* key : {&empty, &abc, &zero, &one}) m.map->Add(key, &v);
    EXPECT_EQ(Keys(m.map), (std::vector<std::string>{std::to_string(1.0), "abc", std::to_string(0.0), ""}));
    EXPECT_EQ(KeyText(m.map->FindLast()), "");
    EXPECT_EQ(m.map->FindNext(&empty), nullptr);
    RValue absent = vals.S("absent");
    // Null means either that the key is last or that it is not in the map; a caller that must tell
    // the two apart has to ask Exists.
    EXPECT_EQ(m.map->FindNext(&absent), nullptr);
    EXPECT_EQ(m.map->FindPrevious(&one), nullptr);
    EXPECT_EQ(KeyText(m.map->FindPrevious(&abc)), std::to_string(1.0));

    // Two keys of one bucket (a one-bucket map) come out oldest first.
    CDS_Map single(1);
    RValue later = vals.S("zzz"), earlier = vals.S("aaa");
    // The alphabetically later key goes in first, so a bucket kept in sorted order would give
    // "aaa" first and fail.
    single.Add(&later, &v);
    single.Add(&earlier, &v);
    EXPECT_EQ(Keys(&single), (std::vector<std::string>{"zzz", "aaa"}));
    CDS_Map none(0); // below one bucket: one bucket
    EXPECT_EQ(none.table->BucketCount(), 1);
    EXPECT_EQ(none.FindFirst(), nullptr);
}

// Delete drops only the entry and leaves the marked structure to the script, while Clear also
// destroys whatever its marks name. The child is therefore not destroyed by the test itself: the
// final Clear does it.
TEST(DsMapNesting, DeleteLeavesTheNestedMapAndClearDestroysIt) {
    PooledMap parent;
    const int32_t child = DsMap_CreateFromPairs(1, "x", 1.0, static_cast<const char*>(nullptr));
    Values vals;
    RValue key = vals.S("child"), mark = Marked(DsMark_Map, child);
    parent.map->Add(&key, &mark);
    parent.map->Delete(&key);
    EXPECT_NE(DsMap_Get(child), nullptr);
    // The child survived the Delete, so the same mark can go back in for Clear to follow.
    parent.map->Add(&key, &mark);
    // A nested list too, and a mark naming nothing live.
    const int32_t list = DsList_Create();
    RValue listKey = vals.S("list"), listMark = Marked(DsMark_List, list);
    RValue ghostKey = vals.S("ghost"), ghost = Marked(DsMark_Map, 100000);
    parent.map->Add(&listKey, &listMark);
    parent.map->Add(&ghostKey, &ghost);
    parent.map->Clear();
    EXPECT_EQ(DsMap_Get(child), nullptr);
    EXPECT_EQ(DsList_Find(list), nullptr);
    EXPECT_EQ(parent.map->Size(), 0);
}

// Plain indexes instead of PooledMap, because destroying the first map takes the second with it
// and no destructor should touch either again.
TEST(DsMapNesting, TwoMapsMarkingEachOtherAreEachDestroyedOnce) {
    const int32_t a = DsMap_CreateFromPairs(0);
    const int32_t b = DsMap_CreateFromPairs(0);
    RValue key = Real(0), toB = Marked(DsMark_Map, b), toA = Marked(DsMark_Map, a);
    DsMap_Get(a)->Add(&key, &toB);
    DsMap_Get(b)->Add(&key, &toA);
    // A map marking itself is not destroyed by its own clear either.
    RValue self = Marked(DsMark_Map, a), selfKey = Real(1);
    DsMap_Get(a)->Add(&selfKey, &self);
    // The cascade goes from a to b through key 0, and b's mark leads back to a, as does a's own
    // key 1. Following those marks again would recurse without end or free a map twice.
    DsMap_Destroy(a);
    EXPECT_EQ(DsMap_Get(a), nullptr);
    EXPECT_EQ(DsMap_Get(b), nullptr);
}

// Copy moves entries across without taking ownership into account: a marked structure ends up
// named by both maps, and what the destination named before is simply let go.
TEST(DsMapCopy, CopiesEntriesAndMarksAndOntoItselfChangesNothing) {
    PooledMap source, destination;
    Values vals;
    const int32_t nested = DsMap_CreateFromPairs(0);
    RValue k = vals.S("k"), v = vals.S("v"), n = vals.S("n"), mark = Marked(DsMark_Map, nested);
    source.map->Add(&k, &v);
    source.map->Add(&n, &mark);
    const int32_t kept = DsMap_CreateFromPairs(0);
    RValue old = vals.S("old"), keptMark = Marked(DsMark_Map, kept);
    destination.map->Add(&old, &keptMark);

    destination.map->Copy(source.map);
    EXPECT_NE(DsMap_Get(kept), nullptr); // the destination's own marks are not cascaded
    EXPECT_EQ(Keys(destination.map), Keys(source.map));
    // The raw kind field is compared, so the mark bits must come across too; without them a clear
    // of the copy would no longer cascade.
    EXPECT_EQ(destination.map->Find(&n)->value.kind, mark.kind);

    // Emptying the destination before reading the source would lose everything here, since both
    // are one map.
    source.map->Copy(source.map);
    EXPECT_EQ(source.map->Size(), 2);
    EXPECT_STREQ(RValue_StringText(&source.map->Find(&k)->value), "v");

    // Both copies name the nested map: the first clear destroys it, the second finds nothing.
    source.map->Clear();
    EXPECT_EQ(DsMap_Get(nested), nullptr);
    destination.map->Clear();
    // Copy dropped the only mark naming this map, so nothing else will destroy it.
    DsMap_Destroy(kept);
}

TEST(DsMapText, WritesAndReadsTheHexForm) {
    PooledMap m;
    Values vals;
    RValue k = vals.S("k"), two = Real(2.0);
    m.map->Add(&k, &two);
    const std::string text = WriteText(m.map);
    // The exact text is pinned because saved games hold it: a changed layout could still survive a
    // write and read round trip yet fail on older text.
    EXPECT_EQ(text, "930100000100000001000000010000006B000000000000000000000040");
    PooledMap back;
    ASSERT_TRUE(back.map->Read(text.c_str()));
    ASSERT_EQ(back.map->Size(), 1);
    EXPECT_EQ(back.map->Find(&k)->value.val, 2.0);

    // Lower case and a trailing odd digit read the same.
    std::string lower = text;
    // The text holds only hex digits, so each char is within the range tolower accepts.
    for (char& c : lower) c = char(std::tolower(c));
    // The extra "A" makes the digit count odd, and the half byte left over is ignored rather than
    // failing the read.
    ASSERT_TRUE(back.map->Read((lower + "A").c_str()));
    EXPECT_EQ(back.map->Find(&k)->value.val, 2.0);
}

TEST(DsMapText, ReadTable) {
    Values vals;
    RValue k = vals.S("k"), ab = vals.S("ab"), one = Real(1.0);
    // ok is what Read returns and size what the map holds afterwards. The two are separate: "colon
    // left open" lacks the value of its second pair, so that pair is dropped, but the read still
    // succeeds with one entry.
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        int32_t size;
    } cases[] = {
        {"colon reals", "0:3FF0000000000000:4000000000000000", true, 1},
        {"colon strings", "1:6B:3FF0000000000000,3:6162:6364", true, 2},
        {"colon left open", "1:6B:3FF0000000000000,3:6162", true, 1},
        {"colon flag only", "1:", true, 0},
        {"version 404", "940100000000000000", false, 0},
        {"non-hex", "zzzz", false, 0},
        {"one character", "9", false, 0},
        {"count beyond the bytes", "93010000FFFFFF7F", false, 0},
        {"negative count", "93010000FFFFFFFF", false, 0},
        {"second generation", "920100000100000001000000010000006B000000000000000000000040", true, 1},
    };
    for (const Case& c : cases) {
        PooledMap m;
        RValue stale = Real(9);
        // A leftover entry shows that Read empties the map first, whether or not it succeeds: the
        // refused texts expect size 0, and the accepted ones count only what they brought.
        m.map->Add(&stale, &stale);
        EXPECT_EQ(m.map->Read(c.text), c.ok) << c.name;
        EXPECT_EQ(m.map->Size(), c.size) << c.name;
    }
    PooledMap reals;
    reals.map->Read("0:3FF0000000000000:4000000000000000");
    EXPECT_EQ(reals.map->Find(&one)->value.val, 2.0);
    PooledMap strings;
    // The number before each pair tells which parts are text: with 1 only the key is, with 3 both
    // are, and with 0, as above, neither. The lookups below check each form.
    strings.map->Read("1:6B:3FF0000000000000,3:6162:6364");
    EXPECT_EQ(strings.map->Find(&k)->value.val, 1.0);
    EXPECT_STREQ(RValue_StringText(&strings.map->Find(&ab)->value), "cd");
    // A null text is refused like a malformed one, and it too leaves the map empty.
    EXPECT_FALSE(strings.map->Read(nullptr));
    EXPECT_EQ(strings.map->Size(), 0);
}

TEST(DsMapHelpers, CreateFromPairsKeepsTheFirstOfTwoEqualKeysAndTheAddersReportMisses) {
    const int32_t index =
        DsMap_CreateFromPairs(2, "k", 1.0, static_cast<const char*>(nullptr), "k", 2.0, "second");
    CDS_Map* map = DsMap_Get(index);
    Values vals;
    RValue k = vals.S("k"), flag = vals.S("flag"), text = vals.S("t");
    EXPECT_EQ(map->Size(), 1);
    // The second pair, with the text "second", meets a key already present and is dropped, so the
    // first value stays.
    EXPECT_EQ(map->Find(&k)->value.val, 1.0);
    EXPECT_TRUE(DsMap_AddBool(index, "flag", true));
    EXPECT_EQ(RValue_Kind(&map->Find(&flag)->value), VALUE_BOOL);
    EXPECT_EQ(map->Find(&flag)->value.val, 1.0);
    // A null text is not a miss: the entry is stored and reads back as a string without text.
    EXPECT_TRUE(DsMap_AddString(index, "t", nullptr));
    EXPECT_EQ(RValue_StringText(&map->Find(&text)->value), nullptr);
    // The misses are a null key, a negative index, an index past the slots and, at the end, a map
    // already destroyed. Each answers false instead of raising, so a late producer can simply
    // carry on.
    EXPECT_FALSE(DsMap_AddBool(index, nullptr, true));
    EXPECT_FALSE(DsMap_AddStruct(-1, "s", nullptr));
    EXPECT_FALSE(DsMap_AddReal(1 << 20, "r", 1.0));
    DsMap_Destroy(index);
    EXPECT_FALSE(DsMap_AddReal(index, "r", 1.0));
}

TEST(DsPools, SlotArrayGrowsBySixteenAndReusesTheLowestFreeSlot) {
    DsPool<int> pool;
    int value = 0;
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(pool.AllocSlot(), i);
        // AllocSlot only picks the index; the caller stores the pointer. One int serves all slots,
        // since only the bookkeeping is under test.
        pool.slots[i] = &value;
    }
    // Slots 0 to 15 fill the first sixteen, and the seventeenth request adds another sixteen.
    EXPECT_EQ(pool.capacity, 32);
    // Take empties the slot and frees nothing; the pointer here is to a local variable.
    pool.Take(3);
    pool.Take(9);
    EXPECT_EQ(pool.Take(9), nullptr); // a free slot: nothing happens
    int32_t maxIndex, allocated;
    // Two of 17 are gone, leaving 15 live. Slot 16 is still the highest in use, and the allocated
    // count does not shrink when slots are freed.
    EXPECT_EQ(pool.CountLive(&maxIndex, &allocated), 15);
    EXPECT_EQ(maxIndex, 16);
    EXPECT_EQ(allocated, 17);
    // Both 3 and 9 are free, and the lower one wins regardless of which was taken first.
    EXPECT_EQ(pool.AllocSlot(), 3);
    QX_FREE(pool.slots);
    DsPool<int> empty;
    EXPECT_EQ(empty.CountLive(&maxIndex, &allocated), 0);
    EXPECT_EQ(maxIndex, -1);
}

// DsList_Get raises for an index without a list, where DsList_Find quietly gives null; callers
// choose by which of the two they can handle.
TEST(DsPools, ListLookupRaisesForAMissingList) {
    EXPECT_EQ(CaptureScriptError([] { DsList_Get(-1); }), "Data structure with index does not exist.");
    int32_t used = 0;
    DsList_GetPool(&used);
    // used is the extent the pool reports, so five past it cannot be a slot, whatever earlier
    // tests left behind.
    EXPECT_EQ(CaptureScriptError([used] { DsList_Get(used + 5); }), "Data structure with index does not exist.");
    const int32_t list = DsList_Create();
    EXPECT_EQ(CaptureScriptError([list] { EXPECT_NE(DsList_Get(list), nullptr); }), std::nullopt);
    DsList_Destroy(list);
    EXPECT_EQ(DsList_Find(list), nullptr);
}

TEST(DsPools, DestroyAllEmptiesEveryPoolInOrderAndForgetsTheAsyncMap) {
    // Static so that the lambda can reach it without a capture. It is reset because its value
    // would carry over when the test is repeated in one process.
    static int calls = 0;
    calls = 0;
    Ds_SetAfterDestroyAll([] { ++calls; });
    const int32_t map = DsMap_CreateFromPairs(0);
    const int32_t nested = DsList_Create();
    // This list can be reached twice, through the map's mark and through the list pool, and must
    // still be destroyed only once.
    RValue key = Real(1), mark = Marked(DsMark_List, nested);
    DsMap_Get(map)->Add(&key, &mark);
    DsList_Create();
    DsStack_Create();
    DsQueue_Create();
    DsPriority_Create();
    RValue handle;
    DsGrid_Create(&handle, 2, 2);
    Ds_DestroyAll();
    // The hook runs once for the whole sweep, not once per pool.
    EXPECT_EQ(calls, 1);
    int32_t maxIndex, allocated;
    EXPECT_EQ(DsMap_Count(&maxIndex, &allocated), 0);
    EXPECT_EQ(maxIndex, -1);
    EXPECT_EQ(DsList_Count(&maxIndex, &allocated), 0);
    EXPECT_EQ(DsStack_Count(&maxIndex, &allocated), 0);
    EXPECT_EQ(DsQueue_Count(&maxIndex, &allocated), 0);
    EXPECT_EQ(DsGrid_Count(&maxIndex, &allocated), 0);
    EXPECT_EQ(DsPriority_Count(&maxIndex, &allocated), 0);
    // The hook is global, so leaving it set would let later calls of Ds_DestroyAll run this test's
    // lambda.
    Ds_SetAfterDestroyAll(nullptr);
}

} // namespace ds_map_test
