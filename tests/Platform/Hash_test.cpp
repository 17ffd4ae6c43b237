/*
 * Tests the hash functions, the open-addressing maps and sets with their wrappers, and the chained
 * CHashMap. Fixed cases pin exact capacities, growth points and bucket orders, while the seeded
 * random tests apply the same operations to a std::unordered_map and compare results as they go.
 * In the open-addressing tables a stored hash of 0 marks an empty entry, which is why keys that
 * hash to 0 get a test of their own. The callback log is static and outlives a test, so a test
 * that uses it clears it first.
 */
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Hash.h"

namespace {

// Entry callbacks receive the key and value cells of the entry about to be replaced or removed.
template <class K, class V> struct CallbackLog {
    // Static, so that Record can be passed as a plain function pointer. There is one list for each
    // pair of K and V, and it holds copies of the cells as they were at the time of the call.
    static inline std::vector<std::pair<K, V>> seen;
    static void Record(K* key, V* value) { seen.emplace_back(*key, *value); }
};

template <class Map, class K> void ExpectFound(Map& map, K key, int32_t value) {
    auto* found = map.Find(key);
    // A failed ASSERT returns from this helper only: it prevents the null dereference below, but
    // the calling test goes on.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, value);
}

} // namespace

TEST(HashKeyFunctions, IntegerAndPointerHashes) {
    // The three results fit key * 0x9E3779B1 + 1 in 32-bit arithmetic: key 1 gives 0x9E3779B2, and
    // key -1 gives 0x61C8864F + 1.
    EXPECT_EQ(HashMap_HashInt(0), 1u);
    EXPECT_EQ(HashMap_HashInt(1), 0x9E3779B2u);
    EXPECT_EQ(HashMap_HashInt(-1), 0x61C88650u);
    for (int32_t k : {0, 1, -1, 123456789, INT32_MIN}) EXPECT_EQ(HashMap_HashInt_2(k), HashMap_HashInt(k));

    // The alignment puts the first 64 addresses in one group that differs only in the low six
    // bits. The pointer hash must ignore those bits, and block + 64 is the first address of the
    // next group.
    alignas(64) static char block[128];
    for (int low = 0; low < 64; ++low) EXPECT_EQ(HashMap_HashPtr(block + low), HashMap_HashPtr(block)) << low;
    EXPECT_NE(HashMap_HashPtr(block + 64), HashMap_HashPtr(block));
    EXPECT_EQ(HashMap_HashPtr(nullptr), 1u);

    EXPECT_TRUE(HashMap_EqualInt(5, 5));
    EXPECT_FALSE(HashMap_EqualInt(5, -5));
    char a[] = "name", b[] = "name";
    EXPECT_TRUE(CStringEquals(a, b));
    // Same text in two arrays: the text comparison says equal, the pointer comparison sees two
    // addresses.
    EXPECT_FALSE(HashMap_EqualPtr(a, b));
}

TEST(HashKeyFunctions, NextPowerOfTwo) {
    // Powers of two map to themselves. Above 0x80000000 the next power would be 2^32, which does
    // not fit in 32 bits, so the expected result is 0, the same as for input 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},
        {1, 1},
        {2, 2},
        {3, 4},
        {5, 8},
        {8, 8},
        {9, 16},
        {0x40000001u, 0x80000000u},
        {0x80000000u, 0x80000000u},
        {0x80000001u, 0},
        {0xFFFFFFFFu, 0},
    };
    for (auto [in, out] : cases) EXPECT_EQ(NextPowerOfTwo(in), out) << in;
}

TEST(RobinHoodMap, NewMapGrowsOnTheSixthDistinctInsertBeforeStoring) {
    IdHashMap<int32_t> map;
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.Mask(), 7);
    // Both thresholds checked here are 0.6 of the capacity, rounded down: 8 gives 4 and 16 gives
    // 9.
    EXPECT_EQ(map.GrowThreshold(), 4);
    EXPECT_EQ(map.Count(), 0);
    for (int32_t k = 1; k <= 5; ++k) map.Insert(k * 1000, k);
    EXPECT_EQ(map.Capacity(), 8);
    // Five entries are already stored, which is more than the threshold of 4, so the table doubles
    // before this one goes in. The fifth insert saw only four and did not grow it.
    map.Insert(6000, 6);
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.Mask(), 15);
    EXPECT_EQ(map.GrowThreshold(), 9);
    EXPECT_EQ(map.Count(), 6);
    for (int32_t k = 1; k <= 6; ++k) ExpectFound(map, k * 1000, k);
    EXPECT_EQ(map.Find(7000), nullptr);
}

TEST(RobinHoodMap, ReinsertReplacesTheValueKeepsTheCountAndShowsTheOldCells) {
    using Log = CallbackLog<int32_t, int32_t>;
    Log::seen.clear();
    IdHashMap<int32_t> map;
    map.SetEntryCallback(&Log::Record);
    for (int32_t k = 0; k < 4; ++k) map.Insert(k, k * 10);
    map.Insert(2, 99);
    EXPECT_EQ(map.Count(), 4);
    ExpectFound(map, 2, 99);
    // Only the replacement was logged. The four inserts of new keys made no call, and the logged
    // value is the old 20, not 99.
    ASSERT_EQ(Log::seen.size(), 1u);
    EXPECT_EQ(Log::seen[0], (std::pair<int32_t, int32_t>{2, 20}));

    EXPECT_TRUE(map.Remove(3));
    // The key is gone, so this returns false and makes no callback; the log must stand at two
    // afterwards.
    EXPECT_FALSE(map.Remove(3));
    ASSERT_EQ(Log::seen.size(), 2u);
    EXPECT_EQ(Log::seen[1], (std::pair<int32_t, int32_t>{3, 30}));
    EXPECT_EQ(map.Count(), 3);
}

TEST(RobinHoodMap, TextKeyReinsertStoresTheNewKeyText) {
    using Log = CallbackLog<const char*, int32_t>;
    Log::seen.clear();
    StrIntHashMap map;
    map.SetEntryCallback(&Log::Record);
    // Two arrays rather than two literals, since a compiler may merge equal literals into one
    // address and the test has to tell the two keys apart.
    char first[] = "spr_player";
    char second[] = "spr_player";
    StrIntHashMap_Insert(&map, first, 1);
    StrIntHashMap_Insert(&map, second, 2);
    EXPECT_EQ(map.Count(), 1);
    ASSERT_EQ(Log::seen.size(), 1u);
    // Compares addresses, not text: the callback was shown the key pointer that was being
    // replaced.
    EXPECT_EQ(Log::seen[0].first, first);
    EXPECT_EQ(Log::seen[0].second, 1);
    ASSERT_NE(map.FindEntry("spr_player"), nullptr);
    // The map keeps the caller's pointer and does not copy the text, so the key's memory must stay
    // valid while the entry is in the map.
    EXPECT_EQ(map.FindEntry("spr_player")->key, second);
    EXPECT_EQ(*StrIntHashMap_Find(&map, "spr_player"), 2);
}

TEST(RobinHoodMap, RandomInsertsAndRemovesAgreeWithAReferenceMap) {
    // Keys from a small range collide often and make long clusters, so backward shifts happen a lot.
    std::mt19937 rng(12345);
    // Range 40 allows only 81 keys, so replacements and successful removes are frequent. Range 1
    // << 30 hardly ever repeats a key, so the table keeps growing.
    for (int32_t keyRange : {40, 1000, 1 << 30}) {
        IdHashMap<int32_t> map;
        std::unordered_map<int32_t, int32_t> reference;
        std::uniform_int_distribution<int32_t> keys(-keyRange, keyRange);
        for (int step = 0; step < 20000; ++step) {
            int32_t key = keys(rng);
            if (rng() % 3 != 0) {
                map.Insert(key, step);
                reference[key] = step;
            } else {
                EXPECT_EQ(map.Remove(key), reference.erase(key) == 1) << key;
            }
            ASSERT_EQ(map.Count(), static_cast<int32_t>(reference.size()));
            // Growth is checked before storing, so an insert can take the count one past the
            // threshold but no further.
            ASSERT_LE(map.Count(), map.GrowThreshold() + 1);
        }
        for (auto [key, value] : reference) ExpectFound(map, key, value);
        int32_t stored = 0;
        // Looks from the other side: the loop above shows that no reference key is missing, this
        // one that the table holds no entry the reference lacks.
        map.ForEach([&](IdHashMap<int32_t>::Entry& e) {
            ++stored;
            EXPECT_EQ(reference.count(e.key), 1u) << e.key;
        });
        EXPECT_EQ(stored, map.Count());
        // Probes absent keys too. For range 40 the keys beyond 40 either way were never inserted
        // and must not be found.
        for (int32_t probe = -50; probe <= 50; ++probe)
            EXPECT_EQ(map.Find(probe) != nullptr, reference.count(probe) == 1) << probe;
    }
}

TEST(RobinHoodMap, FindOrAddAgreesWithFindAndInsert) {
    // One probe serves the lookup and the insert: every key must end up where Find sees it, with the
    // value the caller wrote into the cell it got, whether the key was new (displacing residents of
    // a cluster, wrapping past the end, growing the table) or already there.
    std::mt19937 rng(777);
    for (int32_t keyRange : {6, 40, 1000, 1 << 30}) {
        IdHashMap<int32_t> map;
        SlotMap<int32_t> slots; // hash = key + 1: neighbouring keys fill neighbouring entries
        std::unordered_map<int32_t, int32_t> reference;
        std::uniform_int_distribution<int32_t> keys(-keyRange, keyRange);
        for (int step = 0; step < 5000; ++step) {
            const int32_t key = keys(rng);
            if (rng() % 4 == 0) {
                EXPECT_EQ(map.Remove(key), reference.count(key) == 1) << key;
                // The reference is erased only here, after the first map was checked against it;
                // erasing earlier would spoil the expected answer for one of the two.
                EXPECT_EQ(slots.Remove(key), reference.erase(key) == 1) << key;
                continue;
            }
            const bool known = reference.count(key) == 1;
            // The two maps have different types, so they pass through the loop as void pointers
            // and are told apart by address.
            for (auto* m : {static_cast<void*>(&map), static_cast<void*>(&slots)}) {
                bool added = known; // the opposite of the answer, so an unset flag shows
                // Steps start at 0, so the default -1 in a cell can only mean that the key was
                // just added.
                int32_t* cell = m == &map ? map.FindOrAdd(key, -1, &added) : slots.FindOrAdd(key, -1, &added);
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(added, !known) << key;
                // reference[key] is read only for a known key, because operator[] would otherwise
                // add it. The reference is updated after both maps have run, so both are judged
                // against the same state.
                EXPECT_EQ(*cell, known ? reference[key] : -1) << key;
                *cell = step;
            }
            reference[key] = step;
            ASSERT_EQ(map.Count(), static_cast<int32_t>(reference.size()));
            ASSERT_EQ(slots.Count(), static_cast<int32_t>(reference.size()));
            ASSERT_LE(map.Count(), map.GrowThreshold() + 1);
        }
        for (auto [key, value] : reference) {
            ExpectFound(map, key, value);
            ExpectFound(slots, key, value);
        }
        for (int32_t probe = -50; probe <= 50; ++probe) {
            EXPECT_EQ(map.Find(probe) != nullptr, reference.count(probe) == 1) << probe;
            EXPECT_EQ(slots.Find(probe) != nullptr, reference.count(probe) == 1) << probe;
        }
    }
}

TEST(RobinHoodMap, DrainVisitsEachEntryOnceAndLeavesTheMapEmptyForReuse) {
    // Key sets that fill the start, the end (wrapping round), the middle or all of a small map.
    const std::vector<std::vector<int32_t>> cases = {
        {}, {0}, {6}, {7, 15, 23}, {3, 4, 5, 6, 7}, {-1, 0, 1, 2, 3}, {100, 200}};
    for (const auto& keys : cases) {
        SlotMap<int32_t> map;
        for (int32_t key : keys) map.Insert(key, key * 3);
        const int32_t capacity = map.Capacity();
        std::unordered_map<int32_t, int32_t> seen;
        map.Drain([&](SlotMap<int32_t>::Entry& e) {
            EXPECT_EQ(e.value, e.key * 3);
            ++seen[e.key];
        });
        EXPECT_EQ(seen.size(), keys.size());
        for (int32_t key : keys) EXPECT_EQ(seen[key], 1) << key;
        EXPECT_EQ(map.Count(), 0);
        EXPECT_EQ(map.Capacity(), capacity);
        // A zero count is not enough: a hash left behind in any entry would make it look occupied
        // to later probes.
        for (int32_t i = 0; i < map.Capacity(); ++i) EXPECT_EQ(map.Entries()[i].hash, 0) << i;
        for (int32_t key : keys) EXPECT_EQ(map.Find(key), nullptr) << key;
        // Reused: what goes in now is all there is.
        map.Insert(5, 50);
        ExpectFound(map, 5, 50);
        EXPECT_EQ(map.Count(), 1);
    }
}

TEST(RobinHoodMap, KeysWhoseHashIsZeroAreStoredAndFound) {
    // These keys hash to 0 in their low 31 bits, which would read as an empty entry.
    const int32_t zeroKeys[] = {1903481007, -244002641};
    for (int32_t k : zeroKeys) ASSERT_EQ(HashMap_HashInt(k) & 0x7FFFFFFFu, 0u) << k;

    IdHashMap<int32_t> map;
    for (int32_t k = 0; k < 20; ++k) map.Insert(k, k);
    map.Insert(zeroKeys[0], -1);
    map.Insert(zeroKeys[1], -2);
    EXPECT_EQ(map.Count(), 22);
    ExpectFound(map, zeroKeys[0], -1);
    ExpectFound(map, zeroKeys[1], -2);
    // Rebuilding has to place the zero-hash entries again without taking them for empty ones.
    map.Grow();
    ExpectFound(map, zeroKeys[0], -1);
    EXPECT_TRUE(map.Remove(zeroKeys[0]));
    EXPECT_EQ(map.Find(zeroKeys[0]), nullptr);
    ExpectFound(map, zeroKeys[1], -2);

    SlotMap<int32_t*> slots; // variable id -1 hashes to 0 as well
    int32_t cell = 5;
    SlotMap_Insert(&slots, -1, &cell);
    // Find returns the address of the value cell. The value is itself a pointer here, hence the
    // extra dereference below.
    ASSERT_NE(SlotMap_Find(&slots, -1), nullptr);
    EXPECT_EQ(*SlotMap_Find(&slots, -1), &cell);
}

TEST(RobinHoodMap, TextsWithTheSameStoredHashStayDistinctKeys) {
    // Find two names whose MurmurHash3 values agree in their low 31 bits (a birthday search).
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    char name[32];
    // About 2^20 names over 2^31 hash values give some 2^40 / 2 / 2^31 = 256 expected pairs, so
    // the search should stop long before its limit.
    for (uint32_t i = 0; i < (1u << 20) && a.empty(); ++i) {
        std::snprintf(name, sizeof name, "obj_%u", i);
        uint32_t h = HashCString(name) & 0x7FFFFFFFu;
        // emplace leaves an existing entry alone, so on a clash it->second is the earlier name.
        // The names all differ, so a clash is never a repeated name.
        auto [it, inserted] = seen.emplace(h, name);
        if (!inserted) {
            a = it->second;
            b = name;
        }
    }
    ASSERT_FALSE(a.empty()) << "no pair found";
    ASSERT_EQ(StrIntHashMap::StoredHash(a.c_str()), StrIntHashMap::StoredHash(b.c_str()));

    StrIntHashMap map;
    StrIntHashMap_Insert(&map, a.c_str(), 1);
    StrIntHashMap_Insert(&map, b.c_str(), 2);
    EXPECT_EQ(map.Count(), 2);
    ExpectFound(map, a.c_str(), 1);
    ExpectFound(map, b.c_str(), 2);
    EXPECT_EQ(map.Find("obj_not_there"), nullptr);

    // The stored hashes are equal, so the right entry can be picked only by comparing the texts.
    // Removing b must leave a in place.
    EXPECT_TRUE(StrIntHashMap_Remove(&map, b.c_str()));
    EXPECT_EQ(map.Find(b.c_str()), nullptr);
    ExpectFound(map, a.c_str(), 1);
    EXPECT_FALSE(StrIntHashMap_Remove(&map, b.c_str()));
    EXPECT_TRUE(StrIntHashMap_Remove(&map, a.c_str()));
    EXPECT_EQ(map.Count(), 0);
}

TEST(RobinHoodMap, ShrinkRebuildsOnlyWhenTheTargetIsNotLarger) {
    // Objects lie 64 bytes apart because the pointer hash drops the low six address bits; closer
    // ones would share a hash.
    static char objects[64][64];
    struct Case {
        int entries;
        int32_t capacityAfter;
    };
    // Capacity 64 holds at most 39 entries before it grows.
    const Case cases[] = {{0, 8}, {3, 8}, {10, 16}, {20, 64}, {38, 64}, {39, 64}};
    for (const Case& c : cases) {
        PtrHashMap<char, int32_t> map(64);
        for (int i = 0; i < c.entries; ++i) PtrHashMap_Insert(&map, objects[i], i);
        ASSERT_EQ(map.Capacity(), 64);
        // The expected sizes follow count x 5/3, rounded down and then up to a power of two, with
        // 8 as the least. 10 gives 16, 20 gives 33 and so 64, and 39 gives 65, which would need
        // 128, so the table is left at 64.
        PtrHashMap_Shrink(&map);
        EXPECT_EQ(map.Capacity(), c.capacityAfter) << c.entries;
        EXPECT_EQ(map.Count(), c.entries);
        for (int i = 0; i < c.entries; ++i) ExpectFound(map, objects[i], i);
        EXPECT_EQ(PtrHashMap_Find(&map, objects[63]), nullptr);
    }
    PtrHashMap<char, int32_t> big(8);
    for (int i = 0; i < 40; ++i) PtrHashMap_Insert(&big, objects[i], i);
    // The 40th insert found 39 entries, above the threshold of 38 for capacity 64, and doubled the
    // table.
    ASSERT_EQ(big.Capacity(), 128);
    PtrHashMap_Shrink(&big); // 40 x 5/3 needs 128: stays
    EXPECT_EQ(big.Capacity(), 128);
    for (int i = 0; i < 40; ++i) ExpectFound(big, objects[i], i);
}

TEST(RobinHoodMap, PointerSetHoldsEachPointerOnce) {
    static char objects[8][64];
    PtrSet<char> set(16);
    EXPECT_EQ(set.Capacity(), 16);
    for (auto& o : objects) PtrSet_Insert(&set, o);
    // A repeated insert must leave the count at 8.
    PtrSet_Insert(&set, objects[3]);
    EXPECT_EQ(set.Count(), 8);
    EXPECT_TRUE(PtrSet_Contains(&set, objects[3]));
    EXPECT_EQ(*set.Find(objects[3]), objects[3]);
    EXPECT_TRUE(PtrSet_Remove(&set, objects[3]));
    EXPECT_FALSE(PtrSet_Contains(&set, objects[3]));
    // Growing by hand with seven pointers left: all of them must survive the move and the removed
    // one must not come back.
    PtrSet_Grow(&set);
    EXPECT_EQ(set.Capacity(), 32);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(PtrSet_Contains(&set, objects[i]), i != 3) << i;
}

namespace {

// Checks that every bucket's links are consistent and lists its keys oldest first.
template <class V, class K> std::vector<K> BucketKeys(const CHashMap<V, K>& map, K key) {
    std::vector<K> keys;
    // Walks only the bucket that the given key maps to. Each node must point back to the one
    // visited before it, the first to null, and last must be the final node, or null if the bucket
    // is empty.
    const auto& bucket = map.BucketFor(key);
    const typename CHashMap<V, K>::Node* prev = nullptr;
    for (auto* n = bucket.first; n != nullptr; n = n->next) {
        EXPECT_EQ(n->prev, prev);
        keys.push_back(n->key);
        prev = n;
    }
    EXPECT_EQ(bucket.last, prev);
    return keys;
}

} // namespace

TEST(CHashMap, KeepsInsertionOrderWithinABucket) {
    CHashMap<const char*> map(4);
    map.Insert(1, "a");
    map.Insert(5, "b");
    map.Insert(2, "c");
    map.Insert(9, "d");
    map.Insert(-3, "e"); // bucket 1 as well: (uint32)-3 & 3 == 1
    EXPECT_EQ(map.Count(), 5);
    EXPECT_EQ(BucketKeys(map, 1), (std::vector<int32_t>{1, 5, 9, -3}));
    EXPECT_STREQ(map.Find(9), "d");
    EXPECT_STREQ(map.Find(-3), "e");
    // 13 & 3 is 1, so the search walks a full bucket and has to reject all four keys in it.
    EXPECT_EQ(map.Find(13), nullptr);

    std::string walk;
    map.ForEach([&](const CHashMap<const char*>::Node& n) { walk += n.value; });
    // Buckets are visited in index order and each from oldest to newest: a, b, d, e from bucket 1,
    // then c from bucket 2.
    EXPECT_EQ(walk, "abdec");
}

TEST(CHashMap, DeletingFirstMiddleAndLastKeepsTheBucketLinksRight) {
    struct Case {
        int32_t deleted;
        std::vector<int32_t> left;
    };
    const Case cases[] = {{0, {8, 16, 24}}, {8, {0, 16, 24}}, {16, {0, 8, 24}}, {24, {0, 8, 16}}};
    for (const Case& c : cases) {
        CHashMap<int*> map(8);
        // Multiples of 8 all fall in bucket 0 under mask 7, so the four deletions cover the first,
        // two middle and the last node of one chain.
        for (int32_t k : {0, 8, 16, 24}) map.Insert(k, nullptr);
        EXPECT_TRUE(map.Delete(c.deleted));
        EXPECT_FALSE(map.Delete(c.deleted));
        EXPECT_EQ(map.Count(), 3);
        EXPECT_EQ(BucketKeys(map, 0), c.left) << c.deleted;
        map.Insert(32, nullptr); // appends after the (possibly new) last node
        std::vector<int32_t> expected = c.left;
        expected.push_back(32);
        EXPECT_EQ(BucketKeys(map, 0), expected) << c.deleted;
    }
    CHashMap<int*> single(8);
    single.Insert(3, nullptr);
    single.Delete(3);
    // Deleting the only node must clear both ends; a stale last would make the next insert append
    // to a freed node.
    EXPECT_EQ(single.BucketFor(3).first, nullptr);
    EXPECT_EQ(single.BucketFor(3).last, nullptr);
}

TEST(CHashMap, ServesHashedKeysAndOddBucketCounts) {
    // ds_map style: 256 buckets, keys are hashes made by the caller (any 32-bit value).
    CHashMap<int, uint32_t> map(256);
    EXPECT_EQ(map.Mask(), 255);
    const uint32_t keys[] = {0xFFFFFFFFu, 0x80000000u, 0x000000FFu, 0x123456FFu};
    for (uint32_t i = 0; i < 4; ++i) map.Insert(keys[i], int(i) + 1);
    // Three of the keys end in 0xFF and share bucket 255 in insertion order. 0x80000000 has zero
    // low bits and goes to bucket 0.
    EXPECT_EQ(BucketKeys(map, 0xFFu), (std::vector<uint32_t>{0xFFFFFFFFu, 0x000000FFu, 0x123456FFu}));
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(map.Find(keys[i]), int(i) + 1);

    // A count that is not a power of two only ever uses buckets inside count - 1; 0 or less is one.
    for (int32_t count : {100, 3, 0, -7}) {
        // Mask 99 has four bits set, so 100 buckets use only 16, and mask 2 leaves buckets 0 and
        // 2. With a single bucket all 600 keys share one chain and must still be found.
        CHashMap<int> odd(count);
        for (int32_t k = -300; k < 300; ++k) odd.Insert(k, k);
        for (int32_t k = -300; k < 300; ++k) ASSERT_EQ(odd.Find(k), k) << count;
        EXPECT_EQ(odd.Count(), 600);
    }
}
