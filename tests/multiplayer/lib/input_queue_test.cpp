/*
 * Drives InputQueue through a player's inputs, from storing them under a frame delay to predicting
 * the ones that have not arrived. AddInput shifts a user frame by the delay, fills any gap with
 * padding and returns all it stored; RequestInput answers from storage or starts a prediction,
 * which later AddInput calls confirm or refute. A refuted prediction leaves a first incorrect
 * frame that must be cleared with ResetPredictionErrors before inputs are requested again. Other
 * tests cover generation changes, discarding, restamping and dumping. Most tests compare stored
 * inputs as Stamp triples and match the log text, and the last one expects broken invariants to
 * end the process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "multiplayer/lib/input_queue.h"
#include "support/RollbackLibrary.h"
#include "support/TextChecks.h"

namespace input_queue_test {

using namespace rollback;

// A one-byte input of a generation and frame.
GameInput In(int32_t generation, int32_t frame, uint8_t bits) {
    GameInput input;
    input.Init(&bits, 1);
    // The stamps come after Init, which resets both to the null frame.
    input.generation = generation;
    input.frame = frame;
    return input;
}

// (generation, frame, bits) of each input, for comparing lists.
struct Stamp {
    int32_t generation;
    int32_t frame;
    int bits;
    bool operator==(const Stamp&) const = default;
};
// GoogleTest finds this by argument lookup and prints the triple in failure messages instead of
// raw bytes.
void PrintTo(const Stamp& s, std::ostream* os) {
    *os << "(" << s.generation << ", " << s.frame << ", " << s.bits << ")";
}
std::vector<Stamp> Stamps(const std::vector<GameInput>& inputs) {
    std::vector<Stamp> out;
    // Only the first byte is kept, which is the whole input for the one-byte queues compared here.
    for (const GameInput& i : inputs) out.push_back({i.generation, i.frame, i.bits[0]});
    return out;
}

// The stored input of a frame as a stamp; frame -1 when the queue holds none.
Stamp Stored(const InputQueue& queue, int32_t frame) {
    GameInput out;
    // ReadConfirmedInput asserts when a wrong prediction is pending at or before the frame, so use
    // this helper only while no such error stands.
    if (!queue.ReadConfirmedInput(frame, &out)) return {-1, -1, -1};
    return {out.generation, out.frame, out.bits[0]};
}

// A queue of one-byte inputs with a delay, fed user frames first..last of a generation with bits.
struct Fed {
    InputQueue queue;
    Fed(int32_t delay, int32_t generation, int32_t first, int32_t last, uint8_t bits) {
        queue.Init(0, 1);
        // SetFrameDelay raises 0 to 1, so a queue without delay has to skip the call and keep the
        // initial 0.
        if (delay != 0) queue.SetFrameDelay(delay);
        // The last stored frame is last + delay: user frames 0..5 with a delay of 2 fill 0..7, and
        // the first two are zero padding.
        for (int32_t f = first; f <= last; f++) queue.AddInput(In(generation, f, bits));
    }
};

TEST(RollbackInputQueue, FirstInputWithADelayIsPaddedFromFrameZero) {
    InputQueue queue;
    queue.Init(0, 1);
    queue.SetFrameDelay(5);
    std::vector<GameInput> stored;
    const std::string lines = RollbackLogLines([&] { stored = queue.AddInput(In(0, 0, 0x41)); });
    // User frame 0 lands on 0 + 5 = 5. The returned list also holds the padding for 0..4, not just
    // the input itself.
    EXPECT_EQ(Stamps(stored),
              (std::vector<Stamp>{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0x41}}));
    // Storage began at frame 0, so a frame number is also its index in the returned list.
    for (int32_t f = 0; f <= 5; f++) EXPECT_EQ(Stored(queue, f), Stamps(stored)[f]) << f;
    EXPECT_EQ(Stored(queue, 6).frame, -1);
    EXPECT_EQ(queue.LastConfirmedFrame(), 5);
    EXPECT_TRUE(
        InOrder(lines, {"adding input frame number (0, 0) to queue.\n", "Prepare queue for frame (0, 0).\n",
                        "Adding padding frame (0, 0), is_new_generation: 1.\n",
                        "adding delayed input frame number (0, 0) to queue.\n",
                        "Adding padding frame (0, 4), is_new_generation: 1.\n",
                        "adding delayed input frame number (0, 5) to queue.\n"}));
}

TEST(RollbackInputQueue, PaddingInTheSameGenerationRepeatsTheLastInput) {
    Fed fed(2, 0, 0, 3, 0x07); // stored 0..5
    fed.queue.SetFrameDelay(5);
    // Frame 4 now lands on 4 + 5 = 9 while the last stored frame is 5, so 6..8 are filled with
    // copies of 0x07 rather than zeros.
    const std::vector<GameInput> stored = fed.queue.AddInput(In(0, 4, 0x09));
    EXPECT_EQ(Stamps(stored), (std::vector<Stamp>{{0, 6, 0x07}, {0, 7, 0x07}, {0, 8, 0x07}, {0, 9, 0x09}}));
}

TEST(RollbackInputQueue, ANewGenerationStartsAtItsOwnFrameWithZeroPadding) {
    Fed fed(2, 0, 0, 9, 0x07); // generation 0 stored up to 11
    std::vector<GameInput> stored;
    const std::string lines = RollbackLogLines([&] { stored = fed.queue.AddInput(In(10, 10, 0x33)); });
    // Generation 10 begins at frame 10 and its input lands on 10 + 2 = 12. Frames 10 and 11
    // already held generation 0 and are overwritten with zero padding, while frame 9 keeps its old
    // input.
    EXPECT_EQ(Stamps(stored), (std::vector<Stamp>{{10, 10, 0}, {10, 11, 0}, {10, 12, 0x33}}));
    EXPECT_EQ(Stored(fed.queue, 9), (Stamp{0, 9, 0x07}));
    EXPECT_EQ(Stored(fed.queue, 10), (Stamp{10, 10, 0}));
    EXPECT_EQ(Stored(fed.queue, 12), (Stamp{10, 12, 0x33}));
    EXPECT_TRUE(InOrder(lines, {"Adding padding frame (10, 10), is_new_generation: 1.\n",
                                "Adding padding frame (10, 11), is_new_generation: 1.\n"}));
}

TEST(RollbackInputQueue, LoweringTheDelayDropsInputsUntilTheyCatchUp) {
    Fed fed(3, 0, 0, 1, 0x01); // stored 0..4
    fed.queue.SetFrameDelay(1);
    // The steps share one queue and must run in order. With a delay of 1, user frames 2 and 3 map
    // to 3 and 4, which are already stored, so both are dropped; user frame 4 maps to 5, the next
    // free frame.
    const struct {
        int32_t frame;
        std::vector<Stamp> stored;
        const char* line;
    } steps[] = {
        {2, {}, "Dropping input frame 3 (expected next frame to be 5).\n"},
        {3, {}, "Dropping input frame 4 (expected next frame to be 5).\n"},
        {4, {{0, 5, 0x02}}, "adding delayed input frame number (0, 5) to queue.\n"},
    };
    for (const auto& step : steps) {
        std::vector<GameInput> stored;
        const std::string lines =
            RollbackLogLines([&] { stored = fed.queue.AddInput(In(0, step.frame, 0x02)); });
        EXPECT_EQ(Stamps(stored), step.stored) << step.frame;
        EXPECT_NE(lines.find(step.line), std::string::npos) << lines;
    }
    // A dropped input must not replace what was stored for its frame.
    EXPECT_EQ(Stored(fed.queue, 4), (Stamp{0, 4, 0x01}));
}

TEST(RollbackInputQueue, SetFrameDelayClamps) {
    // Negative requests select a delay of 5, and the others are limited to 1..20.
    const struct {
        int32_t request;
        int32_t delay;
    } cases[] = {{-1, 5}, {-30, 5}, {0, 1}, {1, 1}, {7, 7}, {20, 20}, {25, 20}};
    for (const auto& c : cases) {
        InputQueue queue;
        queue.Init(0, 1);
        // Starting from 9, which no case results in, makes each request a real change, so each one
        // logs its line.
        queue.SetFrameDelay(9);
        const std::string lines = RollbackLogLines([&] { queue.SetFrameDelay(c.request); });
        EXPECT_EQ(queue.FrameDelay(), c.delay) << c.request;
        EXPECT_EQ(lines, "frame delay set to " + std::to_string(c.delay) + ".\n") << c.request;
    }
    InputQueue queue;
    queue.Init(0, 1);
    queue.SetFrameDelay(4);
    EXPECT_EQ(RollbackLogLines([&] { queue.SetFrameDelay(4); }), "") << "no change, no line";
}

TEST(RollbackInputQueue, AdjustFrameDelayMovesAtMostFiveAndNotLessThanThree) {
    // A difference below 3 is ignored, so 5 to 7 stays at 5, and a larger one moves at most 5, so
    // 5 to 12 gives 10. The limits of SetFrameDelay still hold: 18 towards 30 reaches 23 and is
    // cut to 20, and 5 towards -10 stops at 0 and becomes 1.
    const struct {
        int32_t from;
        int32_t target;
        int32_t delay;
    } cases[] = {{5, 6, 5}, {5, 7, 5}, {5, 8, 8},   {5, 12, 10},  {10, 12, 10}, {10, 3, 5},
                 {5, 3, 5}, {5, 0, 1}, {5, -10, 1}, {18, 30, 20}, {20, 20, 20}};
    for (const auto& c : cases) {
        InputQueue queue;
        queue.Init(0, 1);
        queue.SetFrameDelay(c.from);
        queue.AdjustFrameDelay(c.target);
        EXPECT_EQ(queue.FrameDelay(), c.delay) << c.from << " -> " << c.target;
    }
}

TEST(RollbackInputQueue, ACorrectPredictionEndsWhenTheLastRequestedFrameArrives) {
    Fed fed(0, 0, 0, 1, 0x0A); // stored 0..1
    GameInput out;
    EXPECT_FALSE(fed.queue.RequestInput(0, 2, &out));
    EXPECT_EQ((Stamp{out.generation, out.frame, out.bits[0]}), (Stamp{0, 2, 0x0A})); // from the last stored
    // Asking for frame 3 extends the running prediction, so a match on frame 2 alone cannot end
    // it.
    EXPECT_FALSE(fed.queue.RequestInput(0, 3, &out));
    EXPECT_EQ(out.frame, 3);
    std::string lines = RollbackLogLines([&] { fed.queue.AddInput(In(0, 2, 0x0A)); });
    EXPECT_EQ(lines.find("prediction is correct"), std::string::npos) << "frame 3 is still predicted";
    lines = RollbackLogLines([&] { fed.queue.AddInput(In(0, 3, 0x0A)); });
    EXPECT_NE(lines.find("prediction is correct!  dumping out of prediction mode.\n"), std::string::npos)
        << lines;
    EXPECT_EQ(fed.queue.FirstIncorrectFrame(), -1);
    // Prediction mode is over, so the stored input answers and the call returns true.
    EXPECT_TRUE(fed.queue.RequestInput(0, 3, &out));
}

TEST(RollbackInputQueue, AWrongPredictionMarksTheFirstIncorrectFrameOnce) {
    Fed fed(0, 0, 0, 5, 0x01);          // generation 0 stored 0..5
    fed.queue.AddInput(In(3, 3, 0x02)); // generation 3 from frame 3; slot 4 still holds generation 0
    GameInput out;
    // Slot 4 is filled, but with generation 0. A request must match the generation as well as the
    // frame, so this one is predicted from frame 3, the last input of generation 3.
    std::string lines = RollbackLogLines([&] { EXPECT_FALSE(fed.queue.RequestInput(3, 4, &out)); });
    EXPECT_EQ((Stamp{out.generation, out.frame, out.bits[0]}), (Stamp{3, 4, 0x02}));
    EXPECT_NE(
        lines.find("basing new prediction frame from previously added frame (index: 3, frame: (3, 3)).\n"),
        std::string::npos)
        << lines;
    EXPECT_FALSE(fed.queue.RequestInput(3, 6, &out));
    // Both inputs differ from the predicted 0x02, yet only frame 4 is logged and marked, because
    // the earliest wrong frame is where resimulation has to begin.
    lines = RollbackLogLines([&] {
        fed.queue.AddInput(In(3, 4, 0x04));
        fed.queue.AddInput(In(3, 5, 0x08));
    });
    EXPECT_EQ(fed.queue.FirstIncorrectFrame(), 4);
    EXPECT_EQ(CountOf(lines, "does not match prediction"), 1u);
    EXPECT_NE(lines.find("frame 4 does not match prediction.  marking error.\n"), std::string::npos);
    EXPECT_EQ(lines.find("prediction is correct"), std::string::npos);
    // Frames before the first incorrect one may still be read while the error is pending.
    EXPECT_TRUE(fed.queue.ReadConfirmedInput(3, &out));
    // Clears the error and also ends the prediction, which did not start before frame 4.
    fed.queue.ResetPredictionErrors(4);
    EXPECT_EQ(fed.queue.FirstIncorrectFrame(), -1);
    EXPECT_TRUE(fed.queue.RequestInput(3, 5, &out)) << "prediction over: the stored input answers";
    EXPECT_EQ(out.bits[0], 0x08);
}

TEST(RollbackInputQueue, AGenerationWithoutInputsPredictsNothing) {
    Fed fed(0, 0, 0, 2, 0x05);
    GameInput out;
    const std::string lines = RollbackLogLines([&] { EXPECT_FALSE(fed.queue.RequestInput(7, 7, &out)); });
    // With nothing to copy from, the prediction has zero bits but still carries the requested
    // generation and frame.
    EXPECT_EQ((Stamp{out.generation, out.frame, out.bits[0]}), (Stamp{7, 7, 0}));
    EXPECT_NE(
        lines.find(
            "basing new prediction frame from nothing, since we have no frames yet for generation: 7.\n"),
        std::string::npos);
}

TEST(RollbackInputQueue, ResetPredictionErrorsKeepsAPredictionThatStartedBeforeItsFrame) {
    // The prediction starts at frame 2 and survives only a reset to a later frame, so 3 keeps it
    // and 2 drops it.
    const struct {
        int32_t resetFrame;
        bool kept;
    } cases[] = {{5, true}, {3, true}, {2, false}, {0, false}};
    for (const auto& c : cases) {
        Fed fed(0, 0, 0, 1, 0x0A);
        GameInput out;
        fed.queue.RequestInput(0, 2, &out); // predicting from frame 2
        fed.queue.ResetPredictionErrors(c.resetFrame);
        // A dropped prediction has to be based anew and logs that, so a missing line shows the old
        // one is still running.
        const std::string lines = RollbackLogLines([&] { fed.queue.RequestInput(0, 6, &out); });
        EXPECT_EQ(lines.find("basing new prediction") == std::string::npos, c.kept) << c.resetFrame << lines;
    }
}

TEST(RollbackInputQueue, DiscardFramesZeroesTheDelayAndClearsOlderGenerations) {
    Fed fed(2, 0, 0, 5, 0x06); // generation 0 stored 0..7
    // The delay of 2 makes frames 4 and 5 zero inputs of generation 1, since no user input of that
    // generation can land there. Frames 6 and 7 still belong to generation 0 and are emptied.
    const std::string lines = RollbackLogLines([&] { fed.queue.DiscardFrames(4, 1); });
    const struct {
        int32_t frame;
        Stamp stored;
    } after[] = {{3, {0, 3, 0x06}}, {4, {1, 4, 0}}, {5, {1, 5, 0}}, {6, {-1, -1, -1}}, {7, {-1, -1, -1}}};
    for (const auto& a : after) EXPECT_EQ(Stored(fed.queue, a.frame), a.stored) << a.frame;
    EXPECT_TRUE(
        InOrder(lines, {"Discard frame in queue 0, start_frame: 4, current_generation: 1.\n",
                        "Reset input before frame_delay offset in queue: 0, 4.\n",
                        "Reset input before frame_delay offset in queue: 0, 5.\n",
                        "Discarding input in queue: 0, (gen: 0, frame: 6, size: 1, bits: 01100000).\n",
                        "Discarding input in queue: 0, (gen: 0, frame: 7, size: 1, bits: 01100000).\n"}));
    EXPECT_EQ(CountOf(lines, "Discarding"), 2u);
}

TEST(RollbackInputQueue, DiscardFramesStopsAtAnInputOfTheCurrentGeneration) {
    Fed fed(2, 0, 0, 5, 0x06);
    fed.queue.DiscardFrames(2, 0);
    // The two delay frames are zeroed even though they already had the current generation. The
    // sweep then meets frame 4, also of generation 0, and stops, which keeps 4..7.
    for (int32_t f : {2, 3}) EXPECT_EQ(Stored(fed.queue, f), (Stamp{0, f, 0})) << f;
    for (int32_t f : {4, 5, 6, 7}) EXPECT_EQ(Stored(fed.queue, f), (Stamp{0, f, 0x06})) << f;
}

TEST(RollbackInputQueue, DumpMarksTheQueuesFrames) {
    Fed fed(1, 0, 0, 2, 0x01); // stored 0..3, last user frame 2
    GameInput out;
    // The request has to come before the input, or there would be no prediction for frame 4 to
    // contradict.
    fed.queue.RequestInput(0, 4, &out);
    fed.queue.AddInput(In(0, 3, 0x03)); // stored at 4: contradicts the prediction
    const std::string lines = RollbackLogLines([&] { fed.queue.Dump(); });
    // Frame 3 is now the last user frame, while frame 4 is at once the last stored, the last
    // requested and the first incorrect one. The prediction keeps its bits 0x01 and has moved on
    // to frame 5.
    EXPECT_TRUE(InOrder(lines, {"------------------\nInputQueue content id: 0.\n",
                                "  0: (gen: 0, frame: 0, size: 1, bits: 00000000)\n",
                                "  2: (gen: 0, frame: 2, size: 1, bits: 10000000)\n",
                                "  3: (gen: 0, frame: 3, size: 1, bits: 10000000) u\n",
                                "  4: (gen: 0, frame: 4, size: 1, bits: 11000000) + x ->\n",
                                "  5: (gen: -1, frame: -1, size: 1, bits: 00000000)\n",
                                "127: (gen: -1, frame: -1, size: 1, bits: 00000000)\n",
                                "prediction: (gen: 0, frame: 5, size: 1, bits: 10000000)\n",
                                "------------------\n"}));
    // One line for each of the 128 slots, plus two rules, the id line and the prediction line.
    EXPECT_EQ(CountOf(lines, "\n"), 128u + 4u);
}

TEST(RollbackInputQueue, StartAtFrameAnswersFromTheNextFrame) {
    InputQueue queue;
    queue.Init(2, 1);
    queue.StartAtFrame(10);
    EXPECT_EQ(queue.LastConfirmedFrame(), 10);
    // The start frame counts as stored and can be read, although RequestInput below refuses it.
    EXPECT_EQ(Stored(queue, 10).frame, 10);
    // The odd stamps and bits serve as a marker: frame 9 is still there only if the refused
    // request leaves its output alone.
    GameInput out = In(9, 9, 0x99);
    EXPECT_FALSE(queue.RequestInput(0, 10, &out));
    EXPECT_EQ(out.frame, 9) << "not written for a frame before the first valid one";
}

// A queue started for a late joiner opens its generation with the first input, padding from the
// generation's first frame; those padding frames were never predicted and must leave the prediction of
// the join frame standing until the join frame's own input confirms or refutes it.
TEST(RollbackInputQueue, PaddingBeforeAPredictedJoinFrameLeavesThePredictionToBeChecked) {
    // The prediction for frame 100 has zero bits, so an input of 0x00 confirms it and 0x05 marks
    // frame 100 as incorrect.
    const struct {
        uint8_t bits;
        int32_t firstIncorrect;
    } cases[] = {{0x00, -1}, {0x05, 100}};
    for (const auto& c : cases) {
        InputQueue queue;
        queue.Init(1, 1);
        queue.StartAtFrame(99);
        GameInput out;
        ASSERT_FALSE(queue.RequestInput(0, 100, &out)); // predicted: nothing of this generation yet
        queue.AddInput(In(0, 100, c.bits));
        EXPECT_EQ(queue.FirstIncorrectFrame(), c.firstIncorrect) << int(c.bits);
        EXPECT_EQ(queue.LastConfirmedFrame(), 100) << int(c.bits);
    }
}

TEST(RollbackInputQueue, RestampGenerationActsOnlyWhenTheLastFrameIsTheGeneration) {
    // The last stored frame is 7. Only the first case names it as both frame and generation; the
    // other two pass a generation that differs from their frame and change nothing.
    const struct {
        int32_t frame;
        int32_t generation;
        bool acts;
    } cases[] = {{7, 7, true}, {9, 3, false}, {7, 6, false}};
    for (const auto& c : cases) {
        Fed fed(2, 0, 0, 5, 0x06); // stored 0..7
        fed.queue.RestampGeneration(c.frame, c.generation);
        GameInput out;
        // True means frame 7 is stored under generation 7; otherwise the request falls back to a
        // prediction and returns false.
        EXPECT_EQ(fed.queue.RequestInput(7, 7, &out), c.acts) << c.frame << "," << c.generation;
        if (!c.acts) continue;
        // The queue goes on in the restamped generation without padding.
        EXPECT_EQ(Stamps(fed.queue.AddInput(In(7, 6, 0x01))), (std::vector<Stamp>{{7, 8, 0x01}}));
    }
}

TEST(RollbackInputQueue, AQueueSetsEveryFieldWithoutAZeroingAllocator) {
    alignas(InputQueue) unsigned char storage[sizeof(InputQueue)];
    // The fill pattern makes a field that the constructor forgets show up as garbage instead of a
    // harmless zero.
    memset(storage, 0xA5, sizeof storage);
    // Placement new without parentheses runs the constructor on the filled bytes and does not zero
    // them first.
    InputQueue* queue = new (storage) InputQueue;
    EXPECT_EQ(queue->Id(), -1);
    EXPECT_EQ(queue->FrameDelay(), 0);
    EXPECT_EQ(queue->FirstIncorrectFrame(), -1);
    EXPECT_EQ(queue->LastConfirmedFrame(), -1);
    for (int32_t f = 0; f < InputQueue::kLength; f++) ASSERT_EQ(Stored(*queue, f).frame, -1) << f;
    // Default input size 4: an input of another size breaks the queue's check.
    GameInput four;
    four.Init(nullptr, 4);
    four.generation = 0;
    four.frame = 0;
    EXPECT_EQ(queue->AddInput(four).size(), 1u);
    // Placement new has no matching delete, so the destructor must be called by hand.
    queue->~InputQueue();
}

TEST(RollbackInputQueueDeathTest, BrokenInvariantsEndTheProcess) {
    const struct {
        const char* check;
        void (*run)();
    } cases[] = {
        {"input\\.frame <= _last_user_added_frame \\+ 1",
         [] {
             // User frames may not skip ahead: after frame 2 only frames up to 3 are accepted.
             Fed fed(0, 0, 0, 2, 1);
             fed.queue.AddInput(In(0, 4, 1));
         }},
        {"input\\.size == _prediction\\.size",
         [] {
             InputQueue queue;
             queue.Init(0, 2);
             queue.AddInput(In(0, 0, 1));
         }},
        {"_first_incorrect_frame == GameInput::NullFrame",
         [] {
             Fed fed(0, 0, 0, 1, 1);
             GameInput out;
             fed.queue.RequestInput(0, 2, &out);
             fed.queue.AddInput(In(0, 2, 9));
             // Frame 2 was predicted as 1 but arrived as 9, and no new request is allowed until
             // that error is reset.
             fed.queue.RequestInput(0, 3, &out);
         }},
        {"_first_incorrect_frame == GameInput::NullFrame \\|\\| requested_frame < _first_incorrect_frame",
         [] {
             Fed fed(0, 0, 0, 1, 1);
             GameInput out;
             fed.queue.RequestInput(0, 2, &out);
             fed.queue.AddInput(In(0, 2, 9));
             // Reading must stay below the first incorrect frame, so frame 2 itself is already
             // refused.
             fed.queue.ReadConfirmedInput(2, &out);
         }},
        {"_first_incorrect_frame == GameInput::NullFrame \\|\\| frame <= _first_incorrect_frame",
         [] {
             Fed fed(0, 0, 0, 1, 1);
             GameInput out;
             fed.queue.RequestInput(0, 2, &out);
             fed.queue.AddInput(In(0, 2, 9));
             // Resetting to frame 3 would step past the wrong frame 2 without correcting it.
             fed.queue.ResetPredictionErrors(3);
         }},
    };
    for (const auto& c : cases) {
        // Each case runs in a child process, so its exit does not stop the loop or the remaining
        // tests.
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(70),
                    std::string("^Assertion: ") + c.check +
                        " @ multiplayer/lib/input_queue:[0-9]+ \\(pid:[0-9]+\\)\n$")
            << c.check;
    }
}

} // namespace input_queue_test
