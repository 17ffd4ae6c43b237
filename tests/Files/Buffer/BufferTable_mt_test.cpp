// Buffers created and freed from several threads at once never share a slot.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"

namespace {

// Each thread stamps the buffers it creates with its own number and checks the stamp again before
// freeing. Failures are counted in an atomic because the threads share the counter.
TEST(BufferTableThreads, FourThreadsNeverShareASlot) {
    Buffer_FreeAll();
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &clashes] {
            std::vector<int32_t> mine;
            for (int round = 0; round < kRounds; ++round) {
                const int32_t index = Buffer_Create(8, BUFFER_FIXED, 1);
                IBuffer* buffer = Buffer_Get(index);
                if (buffer == nullptr) {
                    ++clashes;
                    continue;
                }
                // Mark the buffer as this thread's; another owner of the slot would change the mark.
                buffer->m_pData[0] = uint8_t(t);
                mine.push_back(index);
                // Holding three buffers at a time lets creates in one thread run between the
                // creates and frees of others.
                if (round % 3 == 2) {
                    for (int32_t held : mine) {
                        IBuffer* check = Buffer_Get(held);
                        if (check == nullptr || check->m_pData[0] != uint8_t(t)) ++clashes;
                        Buffer_Free(held);
                    }
                    mine.clear();
                }
            }
            // The last round, 299, empties the list itself, so something is left here only if that
            // round got no buffer.
            for (int32_t held : mine) Buffer_Free(held);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(clashes.load(), 0);
    int32_t highest = 0;
    int32_t capacity = 0;
    // With the threads joined, no live buffer and a highest index of -1 show that each created
    // slot was given back.
    EXPECT_EQ(Buffer_CountLive(&highest, &capacity), 0);
    EXPECT_EQ(highest, -1);
    Buffer_FreeAll();
}

} // namespace
