// Producers on several threads build maps at once: each lands whole in its own slot.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"

// Each thread appends only to its own element of made, which is sized before any thread starts, so
// the vectors need no lock. The map pool is the one thing the producers share.
TEST(DsMapThreads, FourProducersEachGetTheirOwnSlots) {
    constexpr int kThreads = 4;
    constexpr int kMaps = 50;
    std::vector<std::vector<int32_t>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made] {
            for (int i = 0; i < kMaps; ++i) {
                // Each pair is a key, a real and a text; a null text leaves the real as the value.
                const int32_t index = DsMap_CreateFromPairs(2, "thread", double(t), static_cast<const char*>(nullptr),
                                                            "i", double(i), static_cast<const char*>(nullptr));
                DsMap_AddReal(index, "extra", 1.0);
                made[size_t(t)].push_back(index);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    std::set<int32_t> slots;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kMaps; ++i) {
            const int32_t index = made[size_t(t)][size_t(i)];
            // insert reports false for a repeat, so the 4 x 50 = 200 indexes must all differ while
            // every map is still live.
            EXPECT_TRUE(slots.insert(index).second) << "slot " << index << " handed out twice";
            CDS_Map* map = DsMap_Get(index);
            ASSERT_NE(map, nullptr);
            RValue key;
            QxCreateString(&key, "thread");
            EXPECT_EQ(map->Find(&key)->value.val, double(t));
            RValue_Destroy(&key);
            // Two pairs from the creation plus "extra".
            EXPECT_EQ(map->Size(), 3);
        }
    }
    for (int32_t index : slots) DsMap_Destroy(index);
}
