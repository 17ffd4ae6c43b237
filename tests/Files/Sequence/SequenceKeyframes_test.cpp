// Keyframe stores: adding keys in frame order, the point searches, the range searches of each
// playback mode, channel maps, and how changes of key data travel up to the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Manager.h"

namespace sequence_keyframes_test {

namespace {

using Store = CKeyFrameStore<CGraphicTrackKey*>;

// One keyframe of a test table: where it starts, how long it lasts, and whether it stretches to
// the next key instead of using its length.
struct K {
    float frame, length;
    bool stretch;
};

// Adds the keys in the order given and leaves the sorting to the store, so its indices follow the
// frames and not the table. An accepted keyframe takes over the channel map made for it; a refused
// one, such as a second key on the same frame, fails the test here.
Store* MakeStore(const std::vector<K>& keys) {
    auto* store = new Store();
    for (const K& k : keys)
        EXPECT_TRUE(KeyframeStore_AddKeyframe(store, k.stretch, false,
                                              KeyChannelMap_Create<CGraphicTrackKey*>(), k.frame, k.length));
    return store;
}

TEST(KeyframeStoreTest, KeysAreKeptInFrameOrderAndOneFrameHoldsOneKey) {
    Store* store = MakeStore({{10, 1, false}, {0, 1, false}, {5, 1, false}});
    ASSERT_EQ(store->m_keyCount, 3);
    EXPECT_EQ(store->m_ppKeys[0]->m_frame, 0.0f);
    EXPECT_EQ(store->m_ppKeys[1]->m_frame, 5.0f);
    EXPECT_EQ(store->m_ppKeys[2]->m_frame, 10.0f);
    EXPECT_EQ(store->m_keyCapacity, 4);
    auto* map = KeyChannelMap_Create<CGraphicTrackKey*>();
    // Taken before the refused add: an add that changes nothing must not raise the version, or
    // watchers of the store would see a change that never happened.
    const int64_t version = store->m_version;
    EXPECT_FALSE(KeyframeStore_AddKeyframe(store, false, false, map, 5.0f, 2.0f));
    EXPECT_EQ(store->m_keyCount, 3);
    EXPECT_EQ(store->m_version, version);
    delete map; // still the caller's
}

TEST(KeyframeStoreTest, FindKeyAt) {
    // A key covers its start but not its end: with frame 0 and length 5, position 4.9 is inside
    // and 5 is not. The exception is the last key, which also holds its end when that is the
    // sequence end, as at 15 of 15. A stretched key ignores its length and runs up to the next
    // key's frame, or without limit if it is the last. Keys handed over as 10, 0, 20 are sorted on
    // adding, so position 3 finds index 0.
    struct Case {
        const char* what;
        std::vector<K> keys;
        float position, end;
        int32_t expected;
    } cases[] = {
        {"inside the first", {{0, 5, false}, {10, 5, false}}, 4.9f, 20, 0},
        {"at the first's end", {{0, 5, false}, {10, 5, false}}, 5, 20, -1},
        {"in the gap", {{0, 5, false}, {10, 5, false}}, 7, 20, -1},
        {"at the second's start", {{0, 5, false}, {10, 5, false}}, 10, 20, 1},
        {"at the last's end before the sequence end", {{0, 5, false}, {10, 5, false}}, 15, 20, -1},
        {"at the last's end at the sequence end", {{0, 5, false}, {10, 5, false}}, 15, 15, 1},
        {"stretched to the next", {{0, 5, true}, {10, 5, false}}, 9.9f, 20, 0},
        {"the next after a stretch", {{0, 5, true}, {10, 5, false}}, 10, 20, 1},
        {"a stretched last key never ends", {{0, 5, false}, {10, 0, true}}, 1e6f, 20, 1},
        {"a stretch in the middle", {{0, 1, false}, {5, 0, true}, {10, 10, false}}, 7, 30, 1},
        {"after a middle stretch", {{0, 1, false}, {5, 0, true}, {10, 10, false}}, 12, 30, 2},
        {"before the first", {{2, 5, false}}, 1, 20, -1},
        {"empty", {}, 0, 0, -1},
        {"unsorted keys stay inside the array", {{10, 5, false}, {0, 5, false}, {20, 5, false}}, 3, 30, 0},
    };
    for (const Case& c : cases) {
        Store* store = MakeStore(c.keys);
        EXPECT_EQ(KeyframeStore_FindKeyAt(store, c.position, c.end), c.expected) << c.what;
    }
}

// The search writes its outputs only on success, so callers have to clear both pointers before
// each call, as done here between the searches.
TEST(KeyframeStoreTest, FindKeyAndNextLeavesTheOutputsWhenNothingIsFound) {
    Store* store = MakeStore({{0, 5, false}, {10, 5, false}});
    Keyframe<CGraphicTrackKey*>* key = nullptr;
    Keyframe<CGraphicTrackKey*>* next = nullptr;
    KeyframeStore_FindKeyAndNext(store, 2.0f, &key, &next);
    EXPECT_EQ(key, store->m_ppKeys[0]);
    EXPECT_EQ(next, store->m_ppKeys[1]);
    key = next = nullptr;
    // The last key is found but has no follower, so next keeps the null it was given.
    KeyframeStore_FindKeyAndNext(store, 12.0f, &key, &next);
    EXPECT_EQ(key, store->m_ppKeys[1]);
    EXPECT_EQ(next, nullptr);
    key = next = nullptr;
    // Position 7 lies in the gap between the first key's end at 5 and the second key's start at
    // 10.
    KeyframeStore_FindKeyAndNext(store, 7.0f, &key, &next);
    EXPECT_EQ(key, nullptr);
}

TEST(KeyframeStoreTest, KeysPassedInOneStep) {
    // Modes 0, 1 and 2 are play once, loop and ping-pong. A step covers its start and leaves its
    // end for the next step, so that no key fires twice: 0 to 5 gives key 0 alone. The sequence
    // end has no next step, so 5 to 10 with length 10 takes the key at 10 as well.
    struct Case {
        const char* what;
        std::vector<K> keys;
        int32_t mode;
        float length, from, to, direction, stepInverse;
        bool wrapped;
        bool found;
        // Two spans of key indices, both ends included; -1, -1 marks an unused span. Going
        // backward the start is the higher index, as in 1 to 0. A loop from 55 to 5 with length 60
        // needs both spans: 55 to 60 holds the key at 57, index 2, and 0 to 5 holds the key at 2,
        // index 0.
        int32_t start0, stop0, start1, stop1;
    } cases[] = {
        // clang-format off
        // what, keys, mode, length, from, to, direction, stepInverse, wrapped, found, spans
        {"forward 0 to 5 leaves the key at 5 for the next step", {{0, 0, false}, {5, 0, false}, {10, 0, false}},
         0, 10, 0, 5, 1, 1, false, true, 0, 0, -1, -1},
        {"forward 5 to 10 includes the key at the sequence end", {{0, 0, false}, {5, 0, false}, {10, 0, false}},
         0, 10, 5, 10, 1, 1, false, true, 1, 2, -1, -1},
        {"backward 10 to 5", {{0, 0, false}, {5, 0, false}, {10, 0, false}},
         0, 10, 10, 5, -1, 1, false, true, 2, 2, -1, -1},
        {"backward 5 to 0 includes the key at 0", {{0, 0, false}, {5, 0, false}, {10, 0, false}},
         0, 10, 5, 0, -1, 1, false, true, 1, 0, -1, -1},
        {"loop forward across the end", {{2, 1, false}, {30, 1, false}, {57, 1, false}},
         1, 60, 55, 5, 1, 1, false, true, 2, 2, 0, 0},
        {"loop from exactly the end leaves span 0 out", {{2, 1, false}, {30, 1, false}, {59, 1, false}},
         1, 60, 60, 5, 1, 1, true, true, -1, -1, 0, 0},
        {"ping-pong: no movement counts as a bounce at 0", {{0, 1, false}, {3, 1, false}},
         2, 10, 0.5f, 0.5f, 1, 1, false, true, 0, 0, 0, 0},
        {"ping-pong: a whole frame forward does not bounce", {{0, 1, false}, {3, 1, false}},
         2, 10, 3, 4, 1, 1, false, true, 1, 1, -1, -1},
        {"an unknown mode finds nothing", {{0, 1, false}}, 3, 10, 0, 5, 1, 1, false, false, -1, -1, -1, -1},
        {"a key the head never reaches", {{8, 1, false}}, 0, 10, 0, 5, 1, 1, false, false, -1, -1, -1, -1},
        {"an empty store", {}, 0, 10, 0, 5, 1, 1, false, false, -1, -1, -1, -1},
        // clang-format on
    };
    for (const Case& c : cases) {
        Store* store = MakeStore(c.keys);
        // Filled with 7, which no case expects, so the comparison shows that the search writes all
        // four outputs, even when it finds nothing.
        int32_t start[2] = {7, 7}, stop[2] = {7, 7};
        const bool found = store->GetKeysInRange(c.mode, start, stop, true, c.wrapped, c.stepInverse,
                                                 c.length, c.from, c.to, c.direction);
        EXPECT_EQ(found, c.found) << c.what;
        EXPECT_EQ(std::vector<int32_t>({start[0], stop[0], start[1], stop[1]}),
                  std::vector<int32_t>({c.start0, c.stop0, c.start1, c.stop1}))
            << c.what;
    }
}

TEST(KeyChannelMapTest, GrowsFromOneBucketAndReplacesAChannelsData) {
    auto* map = KeyChannelMap_Create<CGraphicTrackKey*>();
    std::vector<int32_t> capacities = {map->Capacity()};
    auto* first = new CGraphicTrackKey();
    for (int32_t channel = 0; channel < 3; ++channel) {
        map->Insert(channel, channel == 0 ? first : new CGraphicTrackKey());
        capacities.push_back(map->Capacity());
    }
    // The starting capacity followed by the capacity after each of the three inserts: the first
    // fits the single bucket, and the second and third each double it.
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 1, 2, 4}));
    auto* second = new CGraphicTrackKey();
    // Channel 0 is already present, so its data is replaced and the count stays at 3.
    map->Insert(0, second);
    EXPECT_EQ(map->Count(), 3);
    EXPECT_EQ(*map->Find(0), second);
    delete map;
}

// A store with one keyframe at 0 whose channel 0 holds the key.
template <class T> CKeyFrameStore<T*>* OneKeyStore(T* key) {
    // The key goes into the map before the map goes into the store, and the store takes the map
    // over. The add cannot be refused, since an empty store has no key on frame 0.
    auto* store = new CKeyFrameStore<T*>();
    auto* map = KeyChannelMap_Create<T*>();
    map->Insert(0, key);
    KeyframeStore_AddKeyframe(store, false, false, map, 0.0f, 1.0f);
    return store;
}

TEST(KeyframeChangeTest, AStoreSeesItsKeyDataChange) {
    auto* key = new CGraphicTrackKey();
    auto* store = OneKeyStore(key);
    // Read after the store is filled, because adding the keyframe is a change too. The check that
    // nothing has changed yet makes sure the later answer comes from MarkChanged alone.
    const int64_t seen = store->m_version;
    EXPECT_FALSE(store->IsChangedSince(seen));
    key->MarkChanged();
    EXPECT_TRUE(store->IsChangedSince(seen));
}

// A store over one key of type K naming a curve (a table asset or embedded), and what changes.
template <class K> void ExpectCurveKeyChangeSeen(bool asset, bool changeCurve) {
    // Where the curve is made decides how the key holds it: AnimCurve_Create gives it a table slot
    // and the key names it by index, while a curve built directly is embedded by pointer. A change
    // has to reach the store along either way.
    CAnimCurve* curve = asset ? AnimCurve_Create() : new CAnimCurve();
    auto* key = new K();
    key->SetCurve(curve);
    auto* store = OneKeyStore(key);
    const int64_t seen = store->m_version;
    EXPECT_FALSE(store->IsChangedSince(seen));
    // Just one of the two is marked, so a store that watched only its key data would fail the
    // curve cases, and one that watched only the curve would fail the others.
    if (changeCurve)
        curve->MarkChanged();
    else
        key->MarkChanged();
    EXPECT_TRUE(store->IsChangedSince(seen));
}

TEST(KeyframeChangeTest, ACurveKeyframeSeesItsKeyDataAndTheCurveItNames) {
    // A real or colour key is driven by its curve as much as by its own fields: a change of either,
    // the curve embedded or a table asset, must reach the store.
    Sequence_Shutdown();
    // The check is a pointer to one instance of the template above, which lets real and colour
    // keys share a table although their stores are different types.
    struct Case {
        const char* what;
        void (*check)(bool asset, bool changeCurve);
        bool asset, changeCurve;
    } cases[] = {
        {"a real key's own data", ExpectCurveKeyChangeSeen<CRealTrackKey>, true, false},
        {"the asset curve a real key names", ExpectCurveKeyChangeSeen<CRealTrackKey>, true, true},
        {"the embedded curve of a real key", ExpectCurveKeyChangeSeen<CRealTrackKey>, false, true},
        {"a colour key's own data", ExpectCurveKeyChangeSeen<CColorTrackKey>, false, false},
        {"the asset curve a colour key names", ExpectCurveKeyChangeSeen<CColorTrackKey>, true, true},
        {"the embedded curve of a colour key", ExpectCurveKeyChangeSeen<CColorTrackKey>, false, true},
    };
    for (const Case& c : cases) {
        // The expectations sit in a shared template function, so without the trace a failure would
        // not say which case it came from.
        SCOPED_TRACE(c.what);
        c.check(c.asset, c.changeCurve);
    }
    Sequence_Shutdown();
}

} // namespace

} // namespace sequence_keyframes_test
