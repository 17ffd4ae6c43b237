/*
 * Tests the two session backends that need no network, single player and sync test, by running a
 * toy game over a real RollbackSession and comparing result codes, events, input bytes and game
 * counters. A test starts a backend, polls once with Idle so that input is accepted, then adds
 * inputs and runs frames; Played::Frame bundles those steps. The session calls back into the
 * listener, whose recorded events and counters the assertions read. Sync test mismatches arrive as
 * text on standard error, which MismatchedFrames turns into frame numbers. The last test makes the
 * same check on a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "multiplayer/lib/rollback_session.h"
#include "multiplayer/lib/types.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "tests/multiplayer/lib/toy_listener.h"

namespace local_backends_test {

using namespace rollback;

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A toy game and a session over it, started by one of the holder's start operations.
struct Played {
    toy::ToyListener game;
    RollbackSession session; // after the game: the session frees its states through it

    // Binding only connects the two objects and starts nothing: each test picks its own start
    // operation and options, and must do so before the first Frame.
    explicit Played(int32_t inputBytes, bool nondeterministic = false) : game(inputBytes, nondeterministic) {
        game.Bind(&session);
    }
    // One whole frame of the session contract with these local inputs (handle i gets inputs[i]);
    // false when the frame was not run.
    bool Frame(const std::vector<std::vector<uint8_t>>& inputs) {
        // The poll comes first because a started session refuses input with kErrNotSynchronized
        // until an Idle has raised its running event. With no manual start and no preferences, the
        // first Frame therefore begins the game as well as running it.
        session.Idle();
        for (size_t h = 0; h < inputs.size(); h++) {
            // The handle is the position in the outer vector, so trailing players can be left out
            // but not one in the middle: {{1}, {2}} gives handles 0 and 1 one byte each. A refusal
            // returns at once, with the inputs of lower handles already added.
            if (session.AddLocalInput(int32_t(h), inputs[h].data(), int32_t(inputs[h].size())) != kOk)
                return false;
        }
        return game.RunFrame();
    }
    // Codes keep their arrival order and repeats, so comparing the whole vector catches a missing,
    // extra, doubled or misplaced event.
    std::vector<int32_t> EventCodes() const {
        std::vector<int32_t> codes;
        for (const SessionEvent& e : game.events) codes.push_back(e.code);
        return codes;
    }
};

// The two local backends, started with a manual start and preferences as asked.
struct Kind {
    const char* name;
    // Bytes of all players' inputs together, as the toy game reads them: the sync test below has 2
    // players of 4 bytes, hence 8.
    int32_t inputBytes;
    std::function<int32_t(Played&, bool manualStart, bool usePrefs)> start;
};
const Kind kKinds[] = {
    {"single player", 4,
     [](Played& p, bool manualStart, bool usePrefs) {
         return p.session.StartSinglePlayer(&p.game, manualStart, usePrefs);
     }},
    {"sync test", 8,
     [](Played& p, bool manualStart, bool usePrefs) {
         return p.session.StartSyncTest(&p.game, "toy", 2, 4, manualStart, usePrefs);
     }},
};

TEST(RollbackLocalBackends, WithoutManualStartOrPreferencesTheFirstPollRuns) {
    for (const Kind& kind : kKinds) {
        Played p(kind.inputBytes);
        ASSERT_EQ(kind.start(p, false, false), kOk) << kind.name;
        const uint8_t input[1] = {1};
        // Starting alone is not enough: until the first poll the session is not running and takes
        // no input.
        EXPECT_EQ(p.session.AddLocalInput(0, input, 1), kErrNotSynchronized) << kind.name;
        EXPECT_EQ(p.session.Idle(), kOk) << kind.name;
        // The second poll is there to show that the running event is raised once and not on every
        // poll.
        EXPECT_EQ(p.session.Idle(), kOk) << kind.name;
        EXPECT_EQ(p.EventCodes(), std::vector<int32_t>{kEventRunning}) << kind.name;
        EXPECT_EQ(p.session.AddLocalInput(0, input, 1), kOk) << kind.name;
        // Preferences are not in use.
        EXPECT_EQ(p.session.SetPlayerPrefs(input, 1), kErrInvalidRequest) << kind.name;
    }
}

TEST(RollbackLocalBackends, PreferencesComeBeforeTheStart) {
    for (const Kind& kind : kKinds) {
        Played p(kind.inputBytes);
        ASSERT_EQ(kind.start(p, false, true), kOk) << kind.name;
        // With preferences in use they must be set first; until then even an explicit StartGame is
        // refused.
        EXPECT_EQ(p.session.StartGame(), kErrInvalidRequest) << kind.name;
        // One byte over the limit, the smallest size that must be refused. The refusal leaves no
        // event behind, as the empty list after the poll shows.
        const std::vector<uint8_t> tooMany(kPlayerPrefsMaxBytes + 1, 1);
        EXPECT_EQ(p.session.SetPlayerPrefs(tooMany.data(), int32_t(tooMany.size())), kErrPrefsTooLarge)
            << kind.name;
        p.session.Idle();
        EXPECT_TRUE(p.game.events.empty()) << kind.name;

        const uint8_t prefs[5] = {9, 8, 7, 6, 5};
        ASSERT_EQ(p.session.SetPlayerPrefs(prefs, 5), kOk) << kind.name;
        // No poll stands between the call and this check, so the echo is delivered from within
        // SetPlayerPrefs itself.
        ASSERT_EQ(p.game.events.size(), 1u) << kind.name;
        // This reference points into the events vector and may dangle once another event is
        // appended, so it is used only before the poll that raises the running event.
        const SessionEvent& echoed = p.game.events[0];
        EXPECT_EQ(echoed.code, kEventPlayerPrefs) << kind.name;
        EXPECT_EQ(echoed.u.player_prefs.player, 0) << kind.name;
        EXPECT_EQ(echoed.u.player_prefs.size, 5) << kind.name;
        EXPECT_EQ(memcmp(echoed.u.player_prefs.data, prefs, 5), 0) << kind.name;
        p.session.Idle();
        EXPECT_EQ(p.game.events.size(), 1u) << kind.name << ": not started yet";

        // Setting preferences does not start the game, although manualStart is false here:
        // StartGame is still needed, and the running event then waits for the next poll.
        EXPECT_EQ(p.session.StartGame(), kOk) << kind.name;
        p.session.Idle();
        EXPECT_EQ(p.EventCodes(), (std::vector<int32_t>{kEventPlayerPrefs, kEventRunning})) << kind.name;
        // Preferences are fixed once the game runs, so the same call that succeeded before is now
        // refused.
        EXPECT_EQ(p.session.SetPlayerPrefs(prefs, 5), kErrInvalidRequest) << kind.name;
    }
}

TEST(RollbackLocalBackends, AManualStartWaitsForStartGame) {
    for (const Kind& kind : kKinds) {
        Played p(kind.inputBytes);
        ASSERT_EQ(kind.start(p, true, false), kOk) << kind.name;
        // Without the manual start this poll would already raise the running event; here it must
        // raise nothing.
        p.session.Idle();
        EXPECT_TRUE(p.game.events.empty()) << kind.name;
        EXPECT_EQ(p.session.StartGame(), kOk) << kind.name;
        p.session.Idle();
        EXPECT_EQ(p.EventCodes(), std::vector<int32_t>{kEventRunning}) << kind.name;
    }
}

TEST(RollbackLocalBackends, ChatIsEchoedToTheGameCutToItsField) {
    for (const Kind& kind : kKinds) {
        Played p(kind.inputBytes);
        ASSERT_EQ(kind.start(p, false, false), kOk) << kind.name;
        // Longer than the event's text field: of the 200 characters 127 arrive, and reading the
        // field as a C string also needs the terminator to be in place after them.
        const std::string text(200, 'w');
        // Sent before any poll: chat does not wait for the game to run, and its event is there
        // when the call returns.
        EXPECT_EQ(p.session.SendChat(text.c_str(), 3), kOk) << kind.name;
        ASSERT_EQ(p.game.events.size(), 1u) << kind.name;
        const SessionEvent& chat = p.game.events[0];
        EXPECT_EQ(chat.code, kEventChat) << kind.name;
        EXPECT_EQ(chat.u.chat.from, 0) << kind.name;
        EXPECT_EQ(chat.u.chat.to, 3) << kind.name;
        EXPECT_EQ(std::string(chat.u.chat.text), text.substr(0, 127)) << kind.name;
    }
}

TEST(RollbackLocalBackends, NetworkOperationsAreUnsupportedOrDoNothing) {
    // Each row holds one call and the result each backend must give. The backends differ only for
    // SetRandomInput and SetPlayerPrefsFor, which the sync test accepts and single player does not
    // support.
    const struct {
        const char* name;
        std::function<int32_t(RollbackSession&)> call;
        int32_t single, sync;
    } cases[] = {
        {"DisconnectPlayer", [](RollbackSession& s) { return s.DisconnectPlayer(0); }, kOk, kOk},
        {"GetEndpointStats",
         [](RollbackSession& s) {
             EndpointStats stats;
             return s.GetEndpointStats(0, &stats);
         },
         kOk, kOk},
        {"SyncOnFrame", [](RollbackSession& s) { return s.SyncOnFrame(false); }, kOk, kOk},
        {"SetRandomInput", [](RollbackSession& s) { return s.SetRandomInput(false); }, kErrUnsupported, kOk},
        {"SetPlayerPrefsFor",
         [](RollbackSession& s) {
             const uint8_t prefs[1] = {1};
             return s.SetPlayerPrefsFor(prefs, 1, 1);
         },
         kErrUnsupported, kOk},
        {"SetFrameDelay", [](RollbackSession& s) { return s.SetFrameDelay(2); }, kErrUnsupported,
         kErrUnsupported},
        {"SetDisconnectTimeout", [](RollbackSession& s) { return s.SetDisconnectTimeout(10); },
         kErrUnsupported, kErrUnsupported},
        {"SetInterruptNotifyTime", [](RollbackSession& s) { return s.SetInterruptNotifyTime(10); },
         kErrUnsupported, kErrUnsupported},
        {"SetChecksumReports", [](RollbackSession& s) { return s.SetChecksumReports(true); }, kErrUnsupported,
         kErrUnsupported},
        {"SetExtraNetworkLatency", [](RollbackSession& s) { return s.SetExtraNetworkLatency(5); },
         kErrUnsupported, kErrUnsupported},
    };
    // Both sessions are made anew for each row, so that a call which changes its session, such as
    // DisconnectPlayer, cannot affect the result of a later row. They start with preferences in
    // use and are not polled.
    for (const auto& c : cases) {
        Played single(4);
        ASSERT_EQ(single.session.StartSinglePlayer(&single.game, false, true), kOk);
        Played sync(8);
        ASSERT_EQ(sync.session.StartSyncTest(&sync.game, "toy", 2, 4, false, true), kOk);
        EXPECT_EQ(c.call(single.session), c.single) << "single player: " << c.name;
        EXPECT_EQ(c.call(sync.session), c.sync) << "sync test: " << c.name;
    }
    // The sync test's preferences for another player name that player.
    Played sync(8);
    ASSERT_EQ(sync.session.StartSyncTest(&sync.game, "toy", 2, 4, false, true), kOk);
    const uint8_t prefs[2] = {4, 2};
    // The arguments are data, size and player, so the echoed event must carry player 1 and size 2,
    // not the local player 0.
    ASSERT_EQ(sync.session.SetPlayerPrefsFor(prefs, 2, 1), kOk);
    ASSERT_EQ(sync.game.events.size(), 1u);
    EXPECT_EQ(sync.game.events[0].u.player_prefs.player, 1);
    EXPECT_EQ(sync.game.events[0].u.player_prefs.size, 2);
}

TEST(RollbackSinglePlayer, HandsTheLocalInputBackEveryFrame) {
    Played p(4);
    ASSERT_EQ(p.session.StartSinglePlayer(&p.game, false, false), kOk);
    PlayerInfo info;
    // Player numbers count from 1 while handles count from 0: number 1 gets handle 0, and number 2
    // is already out of range with a single player.
    info.player_num = 2;
    int32_t handle = -1;
    EXPECT_EQ(p.session.AddPlayer(info, &handle), kErrPlayerOutOfRange);
    info.player_num = 1;
    EXPECT_EQ(p.session.AddPlayer(info, &handle), kOk);
    EXPECT_EQ(handle, 0);
    // No frame has been advanced yet, so the confirmed frame is one before frame 0.
    EXPECT_EQ(p.session.GetConfirmedFrame(), -1);
    p.session.Idle();

    const uint8_t first[2] = {0x01, 0x10};
    const uint8_t second[3] = {0x02, 0x20, 0x40};
    // Two inputs for the same handle in one frame are combined with OR, the shorter one counting
    // as zero beyond its end: 0x01|0x02 is 0x03, 0x10|0x20 is 0x30, the third byte is 0x40 alone
    // and the fourth 0x00.
    ASSERT_EQ(p.session.AddLocalInput(handle, first, 2), kOk);
    ASSERT_EQ(p.session.AddLocalInput(handle, second, 3), kOk);
    // The buffer and flags start with values the session should not return, so a byte or flag it
    // failed to write would show up, including the fourth byte, which must become zero.
    uint8_t read[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int32_t flags = -1;
    ASSERT_EQ(p.session.ReadInputs(read, 4, &flags), kOk);
    EXPECT_EQ(flags, 0);
    const uint8_t ored[4] = {0x03, 0x30, 0x40, 0x00};
    EXPECT_EQ(memcmp(read, ored, 4), 0);

    // Advancing drops the inputs of the finished frame; without that, the OR would carry old
    // buttons into the next one. The following read therefore gives zeros.
    ASSERT_EQ(p.session.AdvanceFrame(), kOk);
    EXPECT_EQ(p.session.GetConfirmedFrame(), 0);
    ASSERT_EQ(p.session.ReadInputs(read, 4, &flags), kOk);
    const uint8_t cleared[4] = {};
    EXPECT_EQ(memcmp(read, cleared, 4), 0);
    // Five frames of input 1 bring the game to frame 5 with a sum of 5. The frame advanced above
    // went straight to the session and not through the game, so the game does not count it, while
    // the confirmed frame goes from 0 to 5.
    for (int i = 0; i < 5; i++) p.Frame({{1}});
    EXPECT_EQ(p.session.GetConfirmedFrame(), 5);
    EXPECT_EQ(p.game.state, (toy::ToyState{5, 5}));
    // Single player never rolls back, so the library has no reason to ask for a frame again.
    EXPECT_EQ(p.game.reruns, 0);
}

// What the game hands in is checked against the input record before a byte is touched; the largest
// allowed sizes still work.
TEST(RollbackLocalBackends, SizesAndHandlesFromTheGameAreChecked) {
    // Larger than any size passed below, so that a size check that failed to refuse would still
    // read inside this buffer.
    std::vector<uint8_t> bytes(64, 0xFF);
    std::vector<uint8_t> read30(31, 0xEE); // one byte more than each read may write
    std::vector<uint8_t> read8(9, 0xEE);
    Played single(4);
    ASSERT_EQ(single.session.StartSinglePlayer(&single.game, false, false), kOk);
    Played sync(8);
    ASSERT_EQ(sync.session.StartSyncTest(&sync.game, "toy", 2, 4, false, false), kOk);
    // Both sessions must be running, or input would be refused for that reason and not for its
    // size or handle.
    single.session.Idle();
    sync.session.Idle();
    int32_t flags = 0;
    // The rows share two sessions and two read buffers, so their order matters: the 30 bytes must
    // be added before the 30-byte read that brings them back. In the sync test each player has 4
    // bytes, so handles 0 and 1 are valid and a read needs 2 * 4 = 8 bytes.
    const struct {
        const char* name;
        RollbackSession* session;
        std::function<int32_t(RollbackSession&)> call;
        int32_t result;
    } cases[] = {
        {"single: input of 31 bytes", &single.session,
         [&](RollbackSession& s) { return s.AddLocalInput(0, bytes.data(), 31); }, kErrInvalidRequest},
        {"single: input of a negative size", &single.session,
         [&](RollbackSession& s) { return s.AddLocalInput(0, bytes.data(), -1); }, kErrInvalidRequest},
        {"single: input of 30 bytes", &single.session,
         [&](RollbackSession& s) { return s.AddLocalInput(0, bytes.data(), 30); }, kOk},
        {"single: read of 31 bytes", &single.session,
         [&](RollbackSession& s) { return s.ReadInputs(read30.data(), 31, &flags); }, kErrInvalidRequest},
        {"single: read of 30 bytes", &single.session,
         [&](RollbackSession& s) { return s.ReadInputs(read30.data(), 30, &flags); }, kOk},
        {"sync: handle -1", &sync.session,
         [&](RollbackSession& s) { return s.AddLocalInput(-1, bytes.data(), 4); }, kErrPlayerOutOfRange},
        {"sync: handle 2 of 2 players", &sync.session,
         [&](RollbackSession& s) { return s.AddLocalInput(2, bytes.data(), 4); }, kErrPlayerOutOfRange},
        {"sync: input above the input size", &sync.session,
         [&](RollbackSession& s) { return s.AddLocalInput(1, bytes.data(), 5); }, kErrInvalidRequest},
        {"sync: input above the record", &sync.session,
         [&](RollbackSession& s) { return s.AddLocalInput(1, bytes.data(), 31); }, kErrInvalidRequest},
        {"sync: the last handle, the whole input size", &sync.session,
         [&](RollbackSession& s) { return s.AddLocalInput(1, bytes.data(), 4); }, kOk},
        {"sync: read into 7 bytes of 8", &sync.session,
         [&](RollbackSession& s) { return s.ReadInputs(read8.data(), 7, &flags); }, kErrInvalidRequest},
        {"sync: read into 8 bytes", &sync.session,
         [&](RollbackSession& s) { return s.ReadInputs(read8.data(), 8, &flags); }, kOk},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(*c.session), c.result) << c.name;
    EXPECT_EQ(read30[0], 0xFF) << "the 30 bytes added came back";
    // Index 30 is the thirty-first byte. It also shows that the refused read of 31 bytes copied
    // nothing there.
    EXPECT_EQ(read30[30], 0xEE) << "nothing written past the 30 bytes read";
    EXPECT_EQ(read8[8], 0xEE) << "nothing written past the 8 bytes read";
}

TEST(RollbackSyncTestStart, SizesOutsideTheRecordMakeNoBackend) {
    // The input size for one player may be 1 to 30, so 0 and 31 are the nearest refused values.
    // The player count is refused when negative, but 0 is accepted.
    const struct {
        int32_t players, inputSize, result;
    } cases[] = {
        {2, 0, kErrInvalidRequest},
        {2, 31, kErrInvalidRequest},
        {-1, 4, kErrInvalidRequest},
        {0, 1, kOk},
        {5, 30, kOk},
        {2, 4, kOk},
    };
    for (const auto& c : cases) {
        // The game is only a listener to hand over here; no frame is run, so its input size of 0
        // does not matter.
        toy::ToyListener game(0);
        RollbackSession session;
        EXPECT_EQ(session.StartSyncTest(&game, "toy", c.players, c.inputSize, false, false), c.result)
            << c.players << " players of " << c.inputSize << " bytes";
        EXPECT_EQ(session.HasBackend(), c.result == kOk) << c.players << " players of " << c.inputSize;
    }
    // A refused start keeps the session there was.
    toy::ToyListener game(4);
    RollbackSession session;
    ASSERT_EQ(session.StartSinglePlayer(&game, false, false), kOk);
    // An input size of 0 is refused before the existing backend is replaced. AddPlayer succeeding
    // afterwards shows that a backend is still in place.
    EXPECT_EQ(session.StartSyncTest(&game, "toy", 1, 0, false, false), kErrInvalidRequest);
    PlayerInfo info;
    info.player_num = 1;
    int32_t handle = -1;
    EXPECT_EQ(session.AddPlayer(info, &handle), kOk);
}

TEST(RollbackSyncTest, OtherPlayersGetRandomInputUnlessSwitchedOff) {
    // A fixed seed makes rand() give the same sequence in every run, so that a chance repeat
    // between neighbouring frames cannot come and go with values drawn from it.
    srand(1234);
    Played p(8);
    ASSERT_EQ(p.session.StartSyncTest(&p.game, "toy", 2, 4, false, false), kOk);
    const std::vector<uint8_t> player2Added = {0, 0x11, 0, 0};
    std::vector<std::vector<uint8_t>> player2;
    for (int frame = 0; frame < 6; frame++) {
        // Only handle 0 gets input. The first four of the eight bytes the game sees must be
        // exactly these, and the last four, player 2's, are collected for comparison.
        ASSERT_TRUE(p.Frame({{1, 2, 3, 4}}));
        EXPECT_EQ(std::vector<uint8_t>(p.game.lastInputs.begin(), p.game.lastInputs.begin() + 4),
                  (std::vector<uint8_t>{1, 2, 3, 4}));
        player2.emplace_back(p.game.lastInputs.begin() + 4, p.game.lastInputs.end());
    }
    // Starts at 1 because each frame is compared with the one before it: six frames give five
    // comparisons.
    for (size_t i = 1; i < player2.size(); i++) EXPECT_NE(player2[i], player2[i - 1]) << "frame " << i;

    EXPECT_EQ(p.session.SetRandomInput(false), kOk);
    for (int frame = 0; frame < 3; frame++) {
        // With random input off, the second player's bytes reach the game exactly as added, frame
        // after frame.
        ASSERT_TRUE(p.Frame({{1, 2, 3, 4}, player2Added}));
        EXPECT_EQ(std::vector<uint8_t>(p.game.lastInputs.begin() + 4, p.game.lastInputs.end()), player2Added);
    }
}

TEST(RollbackSyncTest, ADeterministicGameRunsEveryFrameTwiceSilently) {
    Played p(4);
    ASSERT_EQ(p.session.StartSyncTest(&p.game, "toy", 1, 4, false, false), kOk);
    CaptureStderr();
    // The counter is a uint8_t because it goes straight into a braced list of bytes, where an int
    // variable would be a narrowing error; 100 frames fit well within its range.
    for (uint8_t frame = 0; frame < 100; frame++) ASSERT_TRUE(p.Frame({{frame, 1}}));
    EXPECT_EQ(GetCapturedStderr(), "");
    // Each of the 100 frames is simulated once normally and once again after loading the state
    // before it, which makes 200 simulations, 100 of them reruns.
    EXPECT_EQ(p.game.simulations, 200);
    EXPECT_EQ(p.game.reruns, 100);
    // The size is asserted before the loop, which would otherwise index past the end if a load
    // were missing.
    ASSERT_EQ(p.game.loadedFrames.size(), 100u);
    for (int32_t f = 0; f < 100; f++)
        ASSERT_EQ(p.game.loadedFrames[size_t(f)], f) << "each rerun starts a frame back";
    // States are logged and compared only after a mismatch, and this game has none.
    EXPECT_TRUE(p.game.loggedStates.empty());
    EXPECT_EQ(p.game.comparisons, 0);
    int32_t sum = 0;
    // Each frame adds its input bytes, frame and 1, to the sum, so the total is 1 + 2 + ... + 100
    // = 5050. Counting the reruns too would double it.
    for (int frame = 0; frame < 100; frame++) sum += frame + 1;
    EXPECT_EQ(p.game.state, (toy::ToyState{100, sum})) << "the rerun leaves the state of the first run";
}

// The frames of "Checksum for frame N does not match saved (a != b)" lines, in order; any other line
// is a failure.
std::vector<int32_t> MismatchedFrames(const std::string& err) {
    // Static, so the expression is compiled once and reused by later calls.
    static const std::regex line(
        "Checksum for frame ([0-9]+) does not match saved \\(([0-9]+) != ([0-9]+)\\)");
    std::vector<int32_t> frames;
    size_t start = 0;
    // A final newline leaves start equal to the size and ends the loop, so it does not count as an
    // empty line. An empty line in the middle is parsed and fails.
    while (start < err.size()) {
        const size_t end = err.find('\n', start);
        const std::string text =
            err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::smatch m;
        EXPECT_TRUE(std::regex_match(text, m, line)) << text;
        // After a failed match the groups are empty; skipping them lets the remaining lines still
        // be checked. The groups refer into text, which therefore must outlive them.
        if (!m.empty()) {
            EXPECT_NE(m[2], m[3]) << text;
            frames.push_back(std::stoi(m[1]));
        }
        // A last line without a newline has been handled by now, and there is nothing after it.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return frames;
}

// Both ends are included: Frames(53, 60) gives eight numbers. A first above last gives an empty
// list.
std::vector<int32_t> Frames(int32_t first, int32_t last) {
    std::vector<int32_t> frames;
    for (int32_t f = first; f <= last; f++) frames.push_back(f);
    return frames;
}

TEST(RollbackSyncTest, ANonDeterministicGameIsReportedForEveryFrame) {
    Played p(4, true);
    ASSERT_EQ(p.session.StartSyncTest(&p.game, "toy", 1, 4, false, false), kOk);
    CaptureStderr();
    for (int frame = 0; frame < 5; frame++) ASSERT_TRUE(p.Frame({{2}}));
    const std::string err = GetCapturedStderr();
    // Reported numbers are those of the state after a frame, so the five frames run from 0 give 1
    // to 5, with none left out.
    EXPECT_EQ(MismatchedFrames(err), Frames(1, 5)) << err;
    std::vector<std::string> logged;
    for (int i = 0; i < 5; i++) {
        logged.push_back("state-original.log");
        logged.push_back("state-rollback.log");
    }
    EXPECT_EQ(p.game.loggedStates, logged);
    // Each entry is the number of states logged when a comparison was asked for. Every mismatch
    // logs two, so the counts rise by two: 2, 4, 6, 8, 10.
    EXPECT_EQ(p.game.comparedAfterLogs, (std::vector<size_t>{2, 4, 6, 8, 10}))
        << "one comparison after both logs";
    EXPECT_EQ(p.game.state.frame, 5) << "the session goes on after every mismatch";
}

TEST(RollbackSyncTest, TheFramesAcrossASyncOnFrameAreNotChecked) {
    Played p(4, true);
    ASSERT_EQ(p.session.StartSyncTest(&p.game, "toy", 1, 4, false, false), kOk);
    CaptureStderr();
    for (int32_t frame = 0; frame < 60; frame++) {
        // By now 50 frames have run and been reported. The call comes between frames, before the
        // one that leads to state 51.
        if (frame == 50) {
            EXPECT_EQ(p.session.SyncOnFrame(true), kOk);
        }
        ASSERT_TRUE(p.Frame({{2}}));
    }
    // States 51 and 52 go unchecked and checking resumes at 53, so 50 + 8 = 58 lines are expected
    // for 60 frames.
    std::vector<int32_t> expected = Frames(1, 50);
    for (int32_t f : Frames(53, 60)) expected.push_back(f);
    EXPECT_EQ(MismatchedFrames(GetCapturedStderr()), expected);
}

// Notes the session's confirmed frame whenever the library asks the game to run a frame again.
class ConfirmedDuringRerun : public toy::ToyListener {
public:
    ConfirmedDuringRerun() : toy::ToyListener(4) {}
    bool AdvanceFrame() override {
        // Noted before the base class runs the frame, so the value is the one in force while the
        // rerun is under way.
        seen.push_back(session->GetConfirmedFrame());
        return toy::ToyListener::AdvanceFrame();
    }
    // Not owned, and read without a null check in AdvanceFrame, so it must be set before the first
    // frame runs.
    RollbackSession* session = nullptr;
    std::vector<int32_t> seen;
};

TEST(RollbackSyncTest, TheConfirmedFrameIsThePreviousOneOrTheRerunOne) {
    // Declared before the session for the same reason as in Played: the session must be destroyed
    // while the game is still there.
    ConfirmedDuringRerun game;
    RollbackSession session;
    game.session = &session;
    game.Bind(&session);
    ASSERT_EQ(session.StartSyncTest(&game, "toy", 1, 4, false, false), kOk);
    // A sync test reports 0 before any frame, unlike single player, which reports -1.
    EXPECT_EQ(session.GetConfirmedFrame(), 0);
    // RunFrame is called directly below, without Played::Frame and its poll, so the session has to
    // be set running here.
    session.Idle();
    std::vector<int32_t> outside;
    for (int frame = 0; frame < 4; frame++) {
        ASSERT_TRUE(game.RunFrame());
        outside.push_back(session.GetConfirmedFrame());
    }
    // After the first frame the confirmed one is 0 and after the fourth it is 3: always the frame
    // just run, counted from 0.
    EXPECT_EQ(outside, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(game.seen, (std::vector<int32_t>{0, 1, 2, 3})) << "each rerun starts from the frame before";
}

TEST(RollbackSyncTest, ClosingTheSessionFreesEveryState) {
    Played p(8);
    ASSERT_EQ(p.session.StartSyncTest(&p.game, "toy", 2, 4, false, false), kOk);
    for (int frame = 0; frame < 30; frame++) ASSERT_TRUE(p.Frame({{1}, {2}}));
    // The session must be holding states at this point, or a count of zero after Close would prove
    // nothing.
    EXPECT_GT(p.game.liveBuffers, 0);
    // Closed by hand while the game still exists, so that its buffer count can be read afterwards.
    EXPECT_EQ(p.session.Close(), kOk);
    EXPECT_EQ(p.game.liveBuffers, 0);
}

// A program made of the library alone plays the non-deterministic toy game in a sync test.
TEST(RollbackSyncTestProgram, RunsToItsLastFrameReportingEveryCheckedFrame) {
    TempDir dir;
    ChildOptions options;
    // The argument is the number of frames to play, which the expected figures below follow from.
    options.argv = {QX_SYNC_TEST_PROBE, "300"};
    // The child gets a fresh working directory, so anything it writes under a relative name lands
    // there.
    options.cwd = dir.Path();
    options.timeoutSeconds = 60;
    const ChildRun run = RunChild(options);
    EXPECT_EQ(run.signal, 0) << "no trap ends it";
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(MismatchedFrames(run.err), Frames(1, 300));
    // 300 frames run twice make 600 simulations; each of the 300 mismatches logs two states and
    // asks for one comparison, and every saved buffer has been freed.
    EXPECT_EQ(run.out, "frames 300, simulations 600, states logged 600, comparisons 300, buffers left 0\n");
}

} // namespace local_backends_test
