#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Timing.h"

namespace {

// Two speeds whose every byte differs, so a value put together from halves of both is neither.
constexpr double kSpeedA = 30.0;
constexpr double kSpeedB = -1.0 / 3.0 * -177.25;

bool IsOneOf(double value, double a, double b) {
    return std::memcmp(&value, &a, sizeof value) == 0 || std::memcmp(&value, &b, sizeof value) == 0;
}

TEST(GameSpeedThreads, AReaderOnAnotherThreadSeesOnlyWholeValues) {
    GameSpeed speed;
    GameSpeed_SetFPS(&speed, kSpeedA);
    std::atomic<bool> done{false};
    std::atomic<int64_t> torn{0};
    std::atomic<int64_t> reads{0};

    std::thread reader([&] {
        while (!done.load()) {
            if (!IsOneOf(speed.fps.load(), kSpeedA, kSpeedB)) torn.fetch_add(1);
            if (!IsOneOf(GameSpeed_GetFPS(&speed), kSpeedA, kSpeedB)) torn.fetch_add(1);
            // Deadlines only grow and steps are whole frame lengths of one of the two speeds.
            int64_t step = speed.lastFrameStep.load();
            if (step != 0 && step != 33333 && step != int64_t(1000000.0 / kSpeedB)) torn.fetch_add(1);
            if (speed.totalElapsed.load() < 0 || speed.paused.load() < 0) torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    // Writes go on until the reader has looked many times, however the threads are scheduled.
    for (int64_t i = 0; i < 20000 || reads.load() < 2000; ++i) {
        GameSpeed_SetFPS(&speed, (i & 1) != 0 ? kSpeedB : kSpeedA);
        GameSpeed_AdvanceFrame(&speed);
        speed.paused.store(i & 2);
        if ((i & 63) == 0) std::this_thread::yield();
        GameSpeed_AdvanceFrame(&speed);
    }
    done.store(true);
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
