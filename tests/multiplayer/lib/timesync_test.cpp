#include <gtest/gtest.h>

#include <string>

#include "multiplayer/lib/timesync.h"
#include "support/RollbackLibrary.h"

namespace timesync_test {

using namespace rollback;

GameInput FrameInput(int32_t frame, uint8_t byte) {
    GameInput input;
    input.Init(&byte, 1);
    input.generation = 0;
    input.frame = frame;
    return input;
}

TEST(RollbackTimeSync, TheWaitIsTheRoundedAverageAdvantageFromThreeUpToNine) {
    const struct {
        int32_t advantage;
        int32_t frames; // recorded of the 40; the rest count as 0
        int32_t wait;
    } cases[] = {
        {2, 40, 0}, {12, 40, 9}, {5, 40, 5}, {3, 40, 3}, {-7, 40, 0}, {8, 20, 4}, // 160 / 40
        {5, 22, 3}, // 110 / 40 = 2.75 rounds up to 3
        {5, 18, 0}, // 90 / 40 = 2.25 rounds down to 2
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        AdvantageWindow window;
        for (int32_t f = 0; f < c.frames; f++) window.RecordFrame(FrameInput(f, 0), c.advantage);
        EXPECT_EQ(window.RecommendWait(false), c.wait) << c.advantage << " x " << c.frames;
    }
}

TEST(RollbackTimeSync, FramesOverwriteTheirSlotsAroundTheWindow) {
    AdvantageWindow window;
    for (int32_t f = 0; f < 40; f++) window.RecordFrame(FrameInput(f, 0), 12);
    for (int32_t f = 40; f < 80; f++) window.RecordFrame(FrameInput(f, 0), 1);
    EXPECT_EQ(window.RecommendWait(false), 0);
    for (int32_t f = 80; f < 100; f++) window.RecordFrame(FrameInput(f, 0), 11);
    EXPECT_EQ(window.RecommendWait(false), 6); // (20 x 11 + 20 x 1) / 40
}

// With the idle-input test the last ten inputs must match the one in slot 0.
TEST(RollbackTimeSync, AChangedRecentInputRejectsTheWaitWhenIdleInputIsRequired) {
    AdvantageWindow window;
    for (int32_t f = 0; f < 40; f++) window.RecordFrame(FrameInput(f, f % 10 == 4 ? 1 : 0), 6);
    std::string lines = RollbackLogLines([&] { EXPECT_EQ(window.RecommendWait(true), 0); });
    EXPECT_NE(lines.find("iteration 6:  rejecting due to input stuff at position 4...!!!\n"),
              std::string::npos)
        << lines;
    lines = RollbackLogLines([&] { EXPECT_EQ(window.RecommendWait(false), 6); });
    EXPECT_EQ(lines, "");

    for (int32_t f = 40; f < 50; f++) window.RecordFrame(FrameInput(f, 0), 6);
    lines = RollbackLogLines([&] { EXPECT_EQ(window.RecommendWait(true), 6); });
    EXPECT_EQ(lines, "");
}

// Before ten inputs are recorded, the slots never written differ from a recorded one (and are
// compared without the equality's size check, which would end the process).
TEST(RollbackTimeSync, UnrecordedInputSlotsRejectTheIdleTestWithoutEndingTheProcess) {
    AdvantageWindow window;
    for (int32_t f = 0; f < 5; f++) window.RecordFrame(FrameInput(f, 0), 40);
    const std::string lines = RollbackLogLines([&] { EXPECT_EQ(window.RecommendWait(true), 0); });
    EXPECT_NE(lines.find("iteration 5:  rejecting due to input stuff at position 5...!!!\n"),
              std::string::npos)
        << lines;
}

} // namespace timesync_test
