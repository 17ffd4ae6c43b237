/*
 * Checks the library's state checksum and its Sync class, driving Sync with a toy game whose state
 * is a frame counter and a running sum of input bytes. A normal frame adds player 0's input, reads
 * both players' inputs back from Sync, simulates them and advances Sync; player 1's inputs are
 * handed in beforehand, late or not at all. When a late input contradicts a prediction,
 * CheckPredictions loads an older state into the toy and reruns the frames through the listener.
 * Equal inputs give equal sums, so a rolled back game can be compared with one that had its inputs
 * on time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "multiplayer/lib/log.h"
#include "multiplayer/lib/sync.h"
#include "multiplayer/lib/types.h"
#include "support/RollbackLibrary.h"
#include "tests/multiplayer/lib/toy_listener.h"

namespace sync_test {

using namespace rollback;

constexpr int32_t kInputSize = 2;

// The second byte is the first plus one, so the two bytes of a record differ and a shifted or
// half-copied record shows up. In(0, 3, 50) carries the bytes 50 and 51 for frame 3.
GameInput In(int32_t generation, int32_t frame, uint8_t value) {
    const uint8_t bits[kInputSize] = {value, uint8_t(value + 1)};
    GameInput input;
    input.Init(bits, kInputSize);
    input.generation = generation;
    input.frame = frame;
    return input;
}

// Two players, player 0 local and player 1 remote, over a Sync with the barrier of 8 that the toy
// game drives: each frame adds the local input, then runs the frame through the toy.
struct TwoPlayers {
    ConnectStatus status[2];
    toy::ToyListener game{2 * kInputSize};
    // Declared after status and game, so it is destroyed before them: Sync frees its saved states
    // through the listener, which must still exist then.
    Sync sync{status};
    std::vector<bool> active{true, true};

    TwoPlayers() {
        SyncConfig config;
        config.listener = &game;
        config.max_prediction_frames = Sync::kDefaultPredictionFrames;
        config.num_players = 2;
        config.input_size = kInputSize;
        sync.Init(config);
        // Both objects now hold pointers to each other inside this struct, so a TwoPlayers must
        // stay where it was built and not be copied or moved. Without the binding, RunFrame would
        // call an empty std::function.
        game.Bind(&sync);
    }
    // The local input of the current frame (its value: the frame + 1); kOk or the refusal.
    int32_t AddLocal() {
        // The input goes in marked as frame 0 whatever the current frame is, yet it is read back
        // under the current frame: the one added at frame 1 comes back as {2, 3}.
        GameInput input = In(0, 0, uint8_t(sync.GetFrameCount() + 1));
        std::vector<GameInput> stored;
        return sync.AddLocalInput(0, input, active, &stored);
    }
    // The generation defaults to 0, the one Sync starts in. After a reset the same call delivers
    // an input of an old generation.
    void Remote(int32_t frame, uint8_t value, int32_t generation = 0) {
        sync.AddRemoteInput(1, In(generation, frame, value));
    }
    // A failed ASSERT returns from this method only, so the calling test goes on with its loop,
    // though gtest still marks it as failed.
    void PlayFrame() {
        ASSERT_EQ(AddLocal(), kOk) << "frame " << sync.GetFrameCount();
        ASSERT_TRUE(game.RunFrame());
    }
};

TEST(RollbackStateChecksum, FletcherSumsOverSignedWords) {
    const std::vector<uint8_t> ones(1441, 0xFF); // two blocks of 360 words and an odd byte
    // "abc" is the word 0x6261 and the odd byte 0x63. Both sums start at 0xFFFF and fold to 0x6261
    // after the word; the byte then takes them to 0x62C4 and 0xC525, the low and high halves of
    // 0xC52562C4. With no bytes at all, the two starting values remain.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t checksum;
    } cases[] = {
        {"empty", {}, 0xFFFFFFFFu},
        {"abc", {'a', 'b', 'c'}, 0xC52562C4u},
        {"1441 x 0xFF", ones, 0x0843FE2Eu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StateChecksum(c.bytes.data(), c.bytes.size()), c.checksum) << c.name;
    }
}

TEST(RollbackStateChecksum, AByteChangedAnywhereChangesIt) {
    std::vector<uint8_t> bytes(1441);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 37 + 11);
    const uint32_t original = StateChecksum(bytes.data(), bytes.size());
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] ^= 0x5A;
        ASSERT_NE(StateChecksum(bytes.data(), bytes.size()), original) << "byte " << i;
        // The same XOR a second time restores the byte, so each round differs from the original in
        // a single place.
        bytes[i] ^= 0x5A;
    }
}

// The definition, one word at a time: the checksum taken several words at a time must give the same
// value for every length (blocks of 360 words, groups within them, an odd byte) and every alignment.
uint32_t WordByWordChecksum(const uint8_t* at, size_t size) {
    // Adds the upper half, read as signed, to the lower half, which keeps the value modulo 65535
    // even for a negative sum: 0x16260 becomes 0x6261, and 0xFFFF8000 (-32768) becomes 0x7FFF.
    const auto fold = [](uint32_t sum) { return (sum & 0xFFFFu) + uint32_t(int32_t(sum) >> 16); };
    uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    for (size_t words = size / 2; words > 0;) {
        const size_t block = words < 360 ? words : 360;
        words -= block;
        for (size_t i = 0; i < block; i++, at += 2) {
            // Two bytes form a little-endian word that is sign-extended before the addition: FF FF
            // counts as -1 and 00 80 as -32768. The sums are unsigned, so wrapping around is well
            // defined.
            sum1 += uint32_t(int32_t(int16_t(uint16_t(at[0] | (at[1] << 8)))));
            sum2 += sum1;
        }
        sum1 = fold(sum1);
        sum2 = fold(sum2);
    }
    // The odd last byte is added as 0 to 255 without sign extension, so a lone 0xFF adds 255 where
    // the word 0xFFFF would subtract 1.
    if ((size & 1) != 0) {
        sum1 += *at;
        sum2 += sum1;
    }
    sum1 = fold(sum1);
    // Multiplying by 65537 adds the lower half of sum2 to its upper half, which folds it in place:
    // the 0x10842 left by 1441 bytes of 0xFF gives 0x0843 at the top.
    return ((sum2 * 65537u) & 0xFFFF0000u) | sum1;
}

TEST(RollbackStateChecksum, EqualsTheWordByWordSumsForEveryLengthAndAlignment) {
    // Long enough for the furthest read, 3999 bytes from offset 3, which ends at byte 4002.
    std::vector<uint8_t> noise(4008);
    // A fixed seed gives the same noise on each run, so a failure can be repeated. The bytes are
    // taken from bit 16 up, since the low bits of such a generator repeat after a short period.
    uint32_t seed = 12345;
    for (uint8_t& byte : noise) {
        seed = seed * 1103515245u + 12345u;
        byte = uint8_t(seed >> 16);
    }
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } fills[] = {
        {"noise", noise},
        {"0x80 (the most negative words)", std::vector<uint8_t>(4008, 0x80)},
        {"0x7F (the largest words)", std::vector<uint8_t>(4008, 0x7F)},
        {"0xFF", std::vector<uint8_t>(4008, 0xFF)},
    };
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 40; size++) sizes.push_back(size);
    // These lengths sit around the block edges: 720 bytes are exactly 360 words, 719 are 359 words
    // and an odd byte, 722 go one word into a second block, and 1440 and 2160 end the second and
    // third blocks.
    const size_t longer[] = {718, 719, 720, 721, 722, 735, 1439, 1440, 1441, 1457, 2160, 3999};
    sizes.insert(sizes.end(), std::begin(longer), std::end(longer));
    for (const auto& fill : fills) {
        // The odd offsets 1 and 3 put the two-byte words on odd addresses.
        for (const size_t offset : {size_t(0), size_t(1), size_t(3)}) {
            for (size_t size : sizes) {
                const uint8_t* at = fill.bytes.data() + offset;
                ASSERT_EQ(StateChecksum(at, size), WordByWordChecksum(at, size))
                    << fill.name << ", " << size << " bytes at offset " << offset;
            }
        }
    }
}

TEST(RollbackSync, LocalInputStopsAtThePredictionBarrier) {
    const struct {
        const char* name;
        std::vector<bool> active;
    } cases[] = {
        {"every active queue's last stored frame at 0", {false, true}},
        {"no active player", {false, false}},
    };
    for (const auto& c : cases) {
        TwoPlayers t;
        t.active = c.active;
        t.Remote(0, 9);
        // Frames 0 to 7 must be accepted in both cases, even where no player is active and frame 7
        // is already 8 past the confirmed frame of -1. The ninth input, at frame 8, is the first
        // one refused.
        for (int32_t frame = 0; frame < 8; frame++) t.PlayFrame();
        ASSERT_EQ(t.sync.GetFrameCount(), 8) << c.name;
        int32_t result = -1;
        const std::string logged = RollbackLogLines([&] { result = t.AddLocal(); });
        EXPECT_EQ(result, kErrPredictionThreshold) << c.name;
        EXPECT_NE(logged.find("Rejecting input from emulator: reached prediction barrier.\n"),
                  std::string::npos)
            << c.name;
        // The eight accepted inputs must not have counted as rejects.
        EXPECT_EQ(t.sync.BarrierRejects(), 1) << c.name;
        EXPECT_EQ(t.sync.GetMinConfirmedFrame(c.active), c.active[1] ? 0 : -1) << c.name;
    }
}

TEST(RollbackSync, AContradictedPredictionIsRolledBackAndRerun) {
    TwoPlayers late;
    for (int32_t frame = 0; frame < 6; frame++) {
        if (frame <= 2) late.Remote(frame, uint8_t(10 + frame));
        late.PlayFrame(); // frames 3 to 5 predict player 1 from frame 2
    }
    late.Remote(3, 50); // arrives at frame 6 and contradicts the prediction for frame 3
    const int32_t rerunsBefore = late.game.reruns;
    late.sync.CheckPredictions();
    // The state loaded is the one from before frame 3 ran. Frames 3, 4 and 5 then run again (6 - 3
    // = 3), which brings the count back to 6; frames 4 and 5 are still predicted, but now from 50
    // instead of 12.
    EXPECT_EQ(late.game.loadedFrames, std::vector<int32_t>{3});
    EXPECT_EQ(late.game.reruns - rerunsBefore, 3);
    EXPECT_EQ(late.sync.RollbackFrames(), 3);
    EXPECT_EQ(late.sync.GetFrameCount(), 6);
    EXPECT_FALSE(late.sync.IsRollingBack());

    TwoPlayers onTime; // the input of frame 3 was there all along
    for (int32_t frame = 0; frame < 6; frame++) {
        if (frame <= 2) onTime.Remote(frame, uint8_t(10 + frame));
        if (frame == 3) onTime.Remote(3, 50);
        // Frames 4 and 5 are predicted from 50 here too, so both games end up having simulated the
        // same inputs.
        onTime.PlayFrame();
    }
    EXPECT_EQ(late.game.state, onTime.game.state);
    EXPECT_EQ(late.sync.GetLastSavedState().checksum, onTime.sync.GetLastSavedState().checksum);
    EXPECT_EQ(onTime.sync.RollbackFrames(), 0);
}

TEST(RollbackSync, AFailedSyncOnFrameIsRerunOnceEveryoneConfirmedIt) {
    TwoPlayers t;
    // After frame 0, player 1's input comes one frame late and always matches the prediction.
    t.Remote(0, 7);
    for (int32_t frame = 0; frame < 100; frame++) {
        if (frame >= 2) t.Remote(frame - 1, 7);
        t.PlayFrame();
    }
    t.Remote(99, 7);
    // Player 0's input for frame 100 must be in before the call, which leaves player 1 as the only
    // one without that frame.
    ASSERT_EQ(t.AddLocal(), kOk);
    EXPECT_FALSE(t.sync.SyncOnFrame(false, t.active)); // player 1 confirmed only frame 99
    ASSERT_TRUE(t.game.RunFrame());
    for (int32_t frame = 101; frame < 105; frame++) {
        t.Remote(frame - 1, 7);
        t.PlayFrame();
    }
    t.Remote(104, 7);
    // This is the input of the current frame, 105. With it both players have confirmed the frame,
    // and SyncOnFrame can succeed.
    t.Remote(105, 7);
    ASSERT_EQ(t.AddLocal(), kOk);
    EXPECT_TRUE(t.sync.SyncOnFrame(false, t.active));

    const std::string logged = RollbackLogLines([&] { t.sync.CheckPredictions(); });
    // A first_incorrect of -1 says that no prediction was wrong: the rerun comes only from the
    // frame remembered when SyncOnFrame failed. Going from 105 back to 100 makes 5 rollback
    // frames.
    EXPECT_NE(logged.find("rerunning frame. first_incorrect: -1, _rerun_frame: 100.\n"), std::string::npos)
        << logged;
    EXPECT_EQ(t.game.loadedFrames, std::vector<int32_t>{100});
    EXPECT_EQ(t.sync.RollbackFrames(), 5);
    EXPECT_EQ(t.sync.GetFrameCount(), 105);
    // The frame is rerun once only.
    EXPECT_NE(RollbackLogLines([&] { t.sync.CheckPredictions(); }).find("prediction ok.  proceeding.\n"),
              std::string::npos);
}

TEST(RollbackSync, AReceivedStateIsLoadedByResimulateToItsFrame) {
    TwoPlayers t;
    for (int32_t frame = 0; frame < 10; frame++) {
        t.Remote(frame, 3);
        t.PlayFrame();
    }
    // This sum differs from the one the toy reached by itself at frame 7, so the final state shows
    // which of the two the rerun started from.
    const toy::ToyState received{7, 1234};
    t.sync.LoadFrameFromBytes(0, 7, &received, int32_t(sizeof received));
    EXPECT_EQ(t.sync.GetSavedFrame(7).checksum, StateChecksum(&received, sizeof received));
    EXPECT_EQ(t.sync.GetLastSavedFrame(), 10); // storing a state does not change it

    t.sync.Resimulate(7);
    EXPECT_EQ(t.game.loadedFrames, std::vector<int32_t>{7});
    // Frames 7 to 9 again on top of the received state: local 8, 9, 10 and player 1's 3, each byte
    // and the one after it.
    int32_t inputs = 0;
    // The three frames add 24, 26 and 28, 78 in all, so the expected sum is 1312.
    for (int32_t local = 8; local <= 10; local++) inputs += local + (local + 1) + 3 + 4;
    EXPECT_EQ(t.game.state, (toy::ToyState{10, 1234 + inputs}));
}

TEST(RollbackSync, SyncOnFrameWithResetStartsAGenerationOnTheNextFrame) {
    TwoPlayers t;
    for (int32_t frame = 0; frame < 40; frame++) {
        t.Remote(frame, 5);
        t.PlayFrame();
    }
    for (int32_t frame = 40; frame <= 43; frame++) t.Remote(frame, 5); // player 1 is ahead
    ASSERT_EQ(t.AddLocal(), kOk);
    ASSERT_TRUE(t.sync.SyncOnFrame(true, t.active));
    // The reset at frame 40 names the new generation after the next frame, 41. Frame 40 still
    // belongs to the old one and stays readable for both players.
    EXPECT_EQ(t.sync.GetGeneration(), 41);
    EXPECT_EQ(t.sync.GetLastConfirmedFrame(), 40);

    uint8_t inputs[2 * kInputSize];
    EXPECT_EQ(t.sync.GetConfirmedInputs(inputs, sizeof inputs, 40), 0);
    for (int32_t frame = 41; frame <= 43; frame++) {
        // Player 1's inputs of the old generation are gone; player 0 has none there yet.
        EXPECT_EQ(t.sync.GetConfirmedInputs(inputs, sizeof inputs, frame), 0b11) << frame;
    }
    // Remote stamps generation 0, which is old by now, so the input must be dropped with a log
    // line and leave nothing behind for frame 44.
    const std::string logged = RollbackLogLines([&] { t.Remote(44, 5); });
    EXPECT_NE(logged.find("Dropping received input from old generation frame (0, 44).\n"), std::string::npos)
        << logged;
    EXPECT_EQ(t.sync.GetConfirmedInputs(inputs, sizeof inputs, 44), 0b11);
}

TEST(RollbackSync, ConfirmedInputsOfAPlayerWithoutTheFrameAreZeroAndFlagged) {
    TwoPlayers t;
    t.Remote(0, 20);
    t.PlayFrame();
    t.PlayFrame(); // player 1 has nothing for frame 1
    uint8_t inputs[2 * kInputSize];
    ASSERT_EQ(t.sync.GetConfirmedInputs(inputs, sizeof inputs, 0), 0);
    EXPECT_EQ(inputs[2], 20); // player 1's record of frame 0 was read last
    // Bit n of the result stands for player n, so 0b10 flags player 1 alone.
    EXPECT_EQ(t.sync.GetConfirmedInputs(inputs, sizeof inputs, 1), 0b10);
    // The buffer still held player 1's 20 and 21 from the previous call, so the zeros prove that
    // the missing record is overwritten and that no prediction is given out as confirmed input.
    const uint8_t expected[2 * kInputSize] = {2, 3, 0, 0};
    EXPECT_EQ(memcmp(inputs, expected, sizeof inputs), 0);
}

TEST(RollbackSync, ADisconnectedPlayerGivesZerosFromItsLastFrameOn) {
    TwoPlayers t;
    for (int32_t frame = 0; frame < 3; frame++) {
        t.Remote(frame, 6);
        t.PlayFrame();
    }
    t.status[1].SetDisconnected(true);
    // Sync was built on this status array, so the change takes effect without a further call.
    // Frame 2 keeps its real input; the zeros and the flag start at frame 3.
    t.status[1].last_frame = 2;
    uint8_t inputs[2 * kInputSize];
    ASSERT_EQ(t.AddLocal(), kOk);
    EXPECT_EQ(t.sync.GetConfirmedInputs(inputs, sizeof inputs, 2), 0);
    EXPECT_EQ(t.sync.GetConfirmedInputs(inputs, sizeof inputs, 3), 0b10);
    EXPECT_EQ(t.sync.GetFrameInputs(inputs, sizeof inputs), 0b10);
    const uint8_t expected[2 * kInputSize] = {4, 5, 0, 0};
    EXPECT_EQ(memcmp(inputs, expected, sizeof inputs), 0);
}

TEST(RollbackSync, AQueueStartedLaterGivesZerosBeforeItsFirstFrame) {
    TwoPlayers t;
    // The argument is the frame before the first one answered. Earlier frames must come back as
    // flagged zeros rather than as predictions.
    t.sync.StartQueueAtFrame(1, 2); // player 1 answers from frame 3 on
    uint8_t inputs[2 * kInputSize];
    for (int32_t frame = 0; frame < 3; frame++) {
        ASSERT_EQ(t.AddLocal(), kOk);
        EXPECT_EQ(t.sync.GetFrameInputs(inputs, sizeof inputs), 0b10) << frame;
        // The inputs were already read above, so the frame is finished by hand in RunFrame's
        // order: simulate, then advance. The empty input list moves the toy's frame counter and
        // leaves its sum alone.
        t.game.Simulate({});
        t.sync.AdvanceFrame();
    }
    t.Remote(3, 8);
    ASSERT_EQ(t.AddLocal(), kOk);
    EXPECT_EQ(t.sync.GetFrameInputs(inputs, sizeof inputs), 0);
    const uint8_t expected[2 * kInputSize] = {4, 5, 8, 9};
    EXPECT_EQ(memcmp(inputs, expected, sizeof inputs), 0);
}

// A late joiner: both queues answer from frame 100, the state of frame 100 came from a peer, and the
// remote player's first input (never a blank one) arrives after the joiner ran some frames on a
// prediction. Whenever it arrives, the joiner must end where it would have with the input on time.
TEST(RollbackSync, ALateJoinersFirstRemoteInputArrivingAfterAPredictionIsRolledBack) {
    const toy::ToyState received{100, 4321};
    auto joiner = [&](TwoPlayers& t) {
        t.sync.StartQueueAtFrame(0, 99);
        t.sync.StartQueueAtFrame(1, 99);
        t.sync.SetFrameCount(100);
        t.sync.LoadFrameFromBytes(0, 100, &received, int32_t(sizeof received));
        // The frame count is already 100, so there is nothing to rerun and this call just loads
        // the received state into the toy.
        t.sync.Resimulate(100);
        for (int32_t queue = 0; queue < 2; queue++) t.sync.RestampQueueGeneration(queue, 100, 0);
    };
    TwoPlayers onTime;
    joiner(onTime);
    for (int32_t frame = 100; frame < 104; frame++) {
        // The value changes with each frame (50, 51, 52, 53), so repeating an earlier input never
        // predicts the next one correctly.
        onTime.Remote(frame, uint8_t(frame - 50));
        onTime.PlayFrame();
    }
    for (int32_t predicted : {1, 2, 3}) {
        TwoPlayers late;
        joiner(late);
        for (int32_t frame = 100; frame < 100 + predicted; frame++) late.PlayFrame();
        // The missed inputs arrive together, after the frames that needed them have run. The
        // rollback must therefore reach back to frame 100, where player 1 had no earlier input to
        // predict from.
        for (int32_t frame = 100; frame < 100 + predicted; frame++) late.Remote(frame, uint8_t(frame - 50));
        late.sync.CheckPredictions();
        EXPECT_EQ(late.sync.RollbackFrames(), predicted) << predicted << " frames predicted";
        for (int32_t frame = 100 + predicted; frame < 104; frame++) {
            late.Remote(frame, uint8_t(frame - 50));
            late.PlayFrame();
        }
        // Four frames add 824 from player 0 and 416 from player 1 to the received 4321, so both
        // games should stand at frame 104 with a sum of 5561.
        EXPECT_EQ(late.game.state, onTime.game.state) << predicted << " frames predicted";
        EXPECT_EQ(late.sync.GetLastSavedState().checksum, onTime.sync.GetLastSavedState().checksum)
            << predicted << " frames predicted";
    }
}

TEST(RollbackSync, DestructionFreesEveryStateThroughTheListener) {
    // The listener lives outside the inner block so that its buffer count can still be read after
    // Sync is gone. It needs no binding, because the toy never runs a frame here.
    toy::ToyListener game(2 * kInputSize);
    {
        ConnectStatus status[2];
        Sync sync(status);
        SyncConfig config{&game, Sync::kDefaultPredictionFrames, 2, kInputSize};
        sync.Init(config);
        for (int32_t frame = 0; frame < 30; frame++) sync.AdvanceFrame(); // the ring wraps
        const toy::ToyState received{3, 3};
        sync.LoadFrameFromBytes(0, 31, &received, int32_t(sizeof received));
        // One buffer for each slot means that the states overwritten when the ring wrapped, and
        // the one replaced by the received state, have already been freed.
        EXPECT_EQ(game.liveBuffers, Sync::kStateSlots);
        uint32_t checksum = 0;
        EXPECT_TRUE(sync.GetSavedFrameChecksum(30, &checksum));
        EXPECT_FALSE(sync.GetSavedFrameChecksum(8, &checksum)); // overwritten by frame 30
        EXPECT_FALSE(sync.GetSavedFrameChecksum(-1, &checksum));
    }
    EXPECT_EQ(game.liveBuffers, 0);
}

TEST(RollbackSyncDeathTest, LoadingAnOverwrittenFrameIsTheLibrarysOwnFault) {
    TwoPlayers t;
    for (int32_t frame = 0; frame < 30; frame++) t.sync.AdvanceFrame();
    // The statement runs in a child process, so the exit does not end the test program. The
    // pattern accepts any line number and survives edits to the library source.
    EXPECT_EXIT(t.sync.LoadFrame(5), ::testing::ExitedWithCode(kAssertionExitStatus),
                "Assertion: state->frame == frame @ multiplayer/lib/sync:[0-9]+");
}

} // namespace sync_test
