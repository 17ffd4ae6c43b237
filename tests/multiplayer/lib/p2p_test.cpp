/*
 * Exercises the peer-to-peer rollback backend at two levels. The first tests hand made-up relay
 * and peer events straight to a backend whose relay port nobody answers, and check return codes,
 * log lines and slot state. The session tests put several backends in one process against a
 * loopback relay: PeerGroup adds them, PumpUntil steps them in turn until a condition holds, and
 * each Peer polls, adds a random input and runs a frame. The toy listener records events, loaded
 * frames and buffer counts, and the assertions read what happened from there, from the relay's
 * records and from captured log lines.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "multiplayer/lib/backends/p2p.h"
#include "multiplayer/lib/backends/spectator.h"
#include "multiplayer/lib/rollback_session.h"
#include "support/LoopbackRelay.h"
#include "support/RollbackLibrary.h"
#include "toy_listener.h"

namespace p2p_test {

using namespace rollback;

// A token in the accepted form; the session start test shows that a string of another form gives
// kErrInvalidToken.
constexpr const char* kToken = "123e4567-e89b-12d3-a456-426614174000";
constexpr int32_t kInputSize = 1;
// Sized for the largest room, so one toy serves rooms of two, three and four; a smaller room
// leaves the last bytes to slots that do not exist.
constexpr int32_t kToyInputBytes = Peer2PeerBackend::kMaxPlayers * kInputSize;

bool HasEvent(const toy::ToyListener& toy, int32_t code) {
    for (const SessionEvent& e : toy.events) {
        if (e.code == code) return true;
    }
    return false;
}

// A negative player counts the code for all players. Otherwise the player is read through
// u.connected, so a filter makes sense only for events that keep their player number in that
// place.
int CountEvents(const toy::ToyListener& toy, int32_t code, int32_t player = -1) {
    int count = 0;
    for (const SessionEvent& e : toy.events) {
        if (e.code == code && (player < 0 || e.u.connected.player == player)) count++;
    }
    return count;
}

// One backend in its session holder, with the toy game bound to it.
struct Peer {
    // The toy is declared before the session, so it is destroyed after it: the backend inside the
    // session holds a raw pointer to the toy.
    explicit Peer(std::unique_ptr<toy::ToyListener> listener) : toy(std::move(listener)) {}
    std::unique_ptr<toy::ToyListener> toy;
    RollbackSession session;
    // Not owned: the session holds the backend, and PeerGroup::Add stores this pointer while the
    // session is being started. Local() and Step() dereference it, so neither may be called
    // earlier.
    Peer2PeerBackend* backend = nullptr;
    // The seed given here is replaced in PeerGroup::Add, so that peers do not send identical
    // inputs.
    std::mt19937 random{7};
    bool hold = false; // polled only, no frames

    int32_t Local() const { return backend->LocalPlayer(); }
    // Looks through the recorded events, so it stays true once the game has started, even while
    // the backend synchronises again for a newcomer. That is why callers also ask Synchronizing().
    bool Running() const { return HasEvent(*toy, kEventRunning); }
    // One frame of the contract: Idle, the local input, then read, simulate and advance.
    void Step() {
        // Polled even when the peer is held: a held peer still answers the others and stays
        // connected, and only its inputs stop.
        session.Idle();
        if (hold || !Running() || backend->Synchronizing()) return;
        const uint8_t input = uint8_t(random() & 0xFF);
        // A refused input ends the step without running a frame; the next step tries again with a
        // newly drawn input.
        if (session.AddLocalInput(Local(), &input, 1) != kOk) return;
        toy->RunFrame();
    }
};

uint32_t Loopback() {
    return htonl(INADDR_LOOPBACK);
}

// Backends in one process against the loopback relay, stepped in turn.
class PeerGroup {
public:
    // The second number goes to the relay as the count of peers it holds its answers for. The
    // tests with a room of three pass 2, so that the game starts with one slot still free.
    explicit PeerGroup(uint8_t roomSize, int holdUntil) : relay(roomSize) {
        relay.HoldAnswersUntil(holdUntil);
    }

    // The order matters: the session creates the backend, the token is set, the caller's hook
    // runs, and only then is the toy bound and the peer added to the list that gets stepped. The
    // returned reference stays valid when more peers are added, because the vector holds pointers
    // and not the peers themselves.
    Peer& Add(bool manualStart = false, bool usePrefs = false,
              std::unique_ptr<toy::ToyListener> listener = nullptr,
              const std::function<void(Peer2PeerBackend&)>& before = nullptr) {
        if (!listener) listener = std::make_unique<toy::ToyListener>(kToyInputBytes);
        auto peer = std::make_unique<Peer>(std::move(listener));
        Peer* raw = peer.get();
        // Gives the first peer seed 11 and the second 12: their inputs differ from each other but
        // are the same on each run, and differing inputs are what makes predictions fail.
        raw->random.seed(uint32_t(peers.size() + 11));
        raw->session.Start([&]() -> std::unique_ptr<Backend> {
            auto backend =
                std::make_unique<Peer2PeerBackend>(raw->toy.get(), kInputSize, SessionValue(peers.size()),
                                                   Loopback(), relay.Port(), 42, manualStart, usePrefs);
            raw->backend = backend.get();
            return backend;
        });
        EXPECT_EQ(raw->backend->SetRelayToken(kToken), kOk);
        // Runs before the peer's first step, for settings that must be in place before frame 0,
        // such as checksum reports, and for spectators, which are refused once the game runs.
        if (before) before(*raw->backend);
        raw->toy->Bind(&raw->session);
        peers.push_back(std::move(peer));
        return *raw;
    }

    // Each peer's relay session value; the one named by zeroSessionPeer gets 0, as a host that
    // spectators can watch must have.
    uint32_t SessionValue(size_t index) const {
        // The default of -1 matches no index, which gives 0x5000, 0x5001 and so on. With
        // zeroSessionPeer at 0 the values are 0 and 0x5001. It must be set before Add, which
        // passes the value to the constructor.
        return int(index) == zeroSessionPeer ? 0u : 0x5000u + uint32_t(index);
    }

    void StepAll() {
        for (auto& peer : peers) peer->Step();
    }

    // Steps every peer until the condition holds; false after the time limit.
    bool PumpUntil(const std::function<bool()>& done, double seconds = 20.0) {
        // The condition is tested before each round of steps, so one that already holds steps
        // nothing. Some callers pass a condition that is never true, just to let the peers run for
        // a given time, and ignore the result; others collect samples inside it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            StepAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Covers the peers added so far, not the room's size: in a room of three it is true with two
    // peers playing. A peer pausing to synchronise with a newcomer makes it false again.
    bool AllRunning() {
        for (auto& peer : peers) {
            if (!peer->Running() || peer->backend->Synchronizing()) return false;
        }
        return true;
    }

    // Declared before the peers, so it is destroyed after them and is still there while their
    // backends shut down.
    LoopbackRelay relay;
    std::vector<std::unique_ptr<Peer>> peers;
    int zeroSessionPeer = -1;
};

// A join frame of -1 stands for a player who is there from the start; a frame such as 300 makes
// the receiver a late joiner. The mask has one bit for each slot, so 0b11 names slots 0 and 1.
RelayEvent Connected(uint32_t roomSize, uint32_t you, int32_t joinFrame = -1, uint32_t mask = 0) {
    RelayEvent e;
    e.type = RelayEvent::kConnected;
    e.connected.room_size = roomSize;
    e.connected.you = you;
    e.connected.join_frame = joinFrame;
    e.connected.player_mask = mask;
    return e;
}

// Fills the fields of several event types from the same two arguments, and the receiver reads
// those of its type. For kStartGame the player argument is not a slot but the mask of peers, for
// example 0b011 for slots 0 and 1.
RelayEvent OfType(RelayEvent::Type type, uint32_t player = 0, uint32_t frame = 0) {
    RelayEvent e;
    e.type = type;
    e.drop_player.player = player;
    e.join_player.player = player;
    e.join_player.frame = frame;
    e.player_prefs.player = player;
    e.state_request.frame = frame;
    e.start_game.peers = player;
    return e;
}

// The event is marked as compressed although it carries the plain bytes of the toy state, so it
// goes through the listener's DecompressState; a listener can thereby make the expansion fail.
RelayEvent GameState(uint32_t frame, const toy::ToyState& state) {
    RelayEvent e;
    e.type = RelayEvent::kGameState;
    e.game_state.is_compressed = 1;
    e.game_state.frame = frame;
    e.game_state.length = sizeof state;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
    e.game_state.data.assign(bytes, bytes + sizeof state);
    return e;
}

// A backend with no relay behind it (a port nobody answers), driven by relay events handed to it.
struct LoneBackend {
    // The toy comes first because the backend's constructor takes its address. No session is bound
    // to it, so a test in which the library must run frames again builds a RollbackSession of its
    // own.
    LoneBackend() : toy(kToyInputBytes), backend(&toy, kInputSize, 1, Loopback(), 9, 0, false, false) {}
    toy::ToyListener toy;
    Peer2PeerBackend backend;
};

// --- Refusals of the game's calls ---

TEST(PeerToPeerBackend, CallsThatNameNoValidSlotOrComeTooEarlyAreRefused) {
    LoneBackend lone;
    Peer2PeerBackend& b = lone.backend;
    uint8_t buffer[kToyInputBytes]{};
    int32_t flags = 0;
    const uint8_t input = 1;
    EndpointStats stats;
    // With no room assigned yet, inputs can be neither added nor read, the frame delay has no
    // local player to apply to, and -1 says that no frame is confirmed.
    EXPECT_EQ(b.AddLocalInput(0, &input, 1), kErrNotSynchronized);
    EXPECT_EQ(b.ReadInputs(buffer, sizeof buffer, &flags), kErrNotSynchronized);
    EXPECT_EQ(b.SetFrameDelay(3), kErrInvalidRequest) << "no local player yet";
    EXPECT_EQ(b.GetConfirmedFrame(), -1);

    b.OnRelayEvent(Connected(2, 0));
    ASSERT_TRUE(b.Initialised());
    EXPECT_EQ(b.SetFrameDelay(3), kOk);
    int32_t handle = -1;
    // Player numbers count from 1, so in a room of two only 1 and 2 are in range, and these three
    // lie just outside or below it.
    for (int32_t number : {0, 3, -1}) {
        PlayerInfo info;
        info.type = kPlayerLocal;
        info.player_num = number;
        EXPECT_EQ(b.AddPlayer(info, &handle), kErrPlayerOutOfRange) << number;
    }
    // Slots count from 0, unlike player numbers, so 2 is the first one outside this room. 1000 is
    // the handle the first spectator would get, and none has been added.
    for (int32_t slot : {-1, 2, 4, 1000}) {
        EXPECT_EQ(b.DisconnectPlayer(slot), kErrPlayerOutOfRange) << slot;
        EXPECT_EQ(b.GetEndpointStats(&stats, slot), kErrPlayerOutOfRange) << slot;
    }
    // Statistics need only a slot inside the room: the peer there has not synchronised, and the
    // call still succeeds.
    EXPECT_EQ(b.GetEndpointStats(&stats, 1), kOk);
    EXPECT_EQ(b.AddLocalInput(0, &input, 1), kErrNotSynchronized) << "the game has not started";
}

TEST(PeerToPeerBackend, SpectatorsStopAtThirtyTwoAndAtRecordsTooLargeToPush) {
    LoneBackend lone;
    lone.backend.OnRelayEvent(Connected(2, 0));
    PlayerInfo spectator;
    spectator.type = kPlayerSpectator;
    spectator.ip = Loopback();
    spectator.port = 9;
    int32_t handle = -1;
    // Spectator handles start at 1000, apart from the player slots; the 32 accepted here get 1000
    // to 1031.
    for (int i = 0; i < Peer2PeerBackend::kMaxSpectators; i++) {
        ASSERT_EQ(lone.backend.AddPlayer(spectator, &handle), kOk) << i;
        EXPECT_EQ(handle, 1000 + i);
    }
    EXPECT_EQ(lone.backend.AddPlayer(spectator, &handle), kErrTooManySpectators);

    // Four players of 8 bytes are 32 bytes a frame: more than one input record carries.
    toy::ToyListener toy(32);
    Peer2PeerBackend wide(&toy, 8, 1, Loopback(), 9, 0, false, false);
    wide.OnRelayEvent(Connected(4, 0));
    // The error differs from the one for a full list, which shows that the size of the record is
    // the cause: this is the first spectator added to this backend.
    EXPECT_EQ(wide.AddPlayer(spectator, &handle), kErrInvalidRequest);
}

// --- Relay events it cannot take ---

TEST(PeerToPeerBackend, RoomAssignmentsItCannotTakeAreIgnored) {
    // In turn: an empty room, a room above four, two slots outside their room, a late join at
    // frame 0, and a join at the largest int32_t, after which no frame number fits.
    const struct {
        uint32_t roomSize, you;
        int32_t joinFrame;
    } refused[] = {{0, 0, -1}, {5, 0, -1}, {2, 2, -1}, {4, 7, -1}, {2, 1, 0}, {2, 1, 0x7FFFFFFF}};
    for (const auto& c : refused) {
        LoneBackend lone;
        const std::string logged =
            RollbackLogLines([&] { lone.backend.OnRelayEvent(Connected(c.roomSize, c.you, c.joinFrame)); });
        // A refused assignment must leave the backend as if nothing had come: not initialised, and
        // no event given to the game.
        EXPECT_FALSE(lone.backend.Initialised()) << c.roomSize << " " << c.you;
        EXPECT_NE(logged.find("Ignoring a room"), std::string::npos) << logged;
        EXPECT_TRUE(lone.toy.events.empty());
    }
    // The largest room still loads; a second assignment changes nothing.
    LoneBackend lone;
    lone.backend.OnRelayEvent(Connected(4, 3));
    ASSERT_TRUE(lone.backend.Initialised());
    // A valid assignment in itself, refused only because one was already taken. Otherwise the room
    // would shrink from 4 to 2 and the local slot 3 would lie outside it.
    lone.backend.OnRelayEvent(Connected(2, 0));
    EXPECT_EQ(lone.backend.NumPlayers(), 4);
    EXPECT_EQ(lone.backend.LocalPlayer(), 3);
    EXPECT_EQ(CountEvents(lone.toy, kEventPlayerAssigned), 1);
}

TEST(PeerToPeerBackend, RelayEventsNamingPlayersOutsideTheRoomAreIgnored) {
    LoneBackend lone;
    Peer2PeerBackend& b = lone.backend;
    b.OnRelayEvent(Connected(2, 0));
    // Taking a drop sends a reliable reply to the relay, so an unchanged count shows that the
    // refused events were not acknowledged.
    const size_t reliableBefore = b.Relay().ReliableCount();
    // The room has slots 0 and 1, so 2 is the nearest wrong one. 0xFFFFFFFF and 0x80000000 turn
    // negative when read as int32_t, so a check of the upper bound alone on a signed value would
    // let them through.
    const RelayEvent refused[] = {
        OfType(RelayEvent::kDropPlayer, 2),     OfType(RelayEvent::kDropPlayer, 0xFFFFFFFF),
        OfType(RelayEvent::kDropPlayer, 0), // the local slot
        OfType(RelayEvent::kJoinPlayer, 2, 50), OfType(RelayEvent::kJoinPlayer, 200, 50),
        OfType(RelayEvent::kJoinPlayer, 1, 0), // not after the current frame
        OfType(RelayEvent::kPlayerPrefs, 2),    OfType(RelayEvent::kPlayerPrefs, 0x80000000),
    };
    for (const RelayEvent& e : refused) {
        const std::string logged = RollbackLogLines([&] { b.OnRelayEvent(e); });
        EXPECT_NE(logged.find("Ignoring"), std::string::npos) << RelayEvent::Name(e.type) << ": " << logged;
    }
    EXPECT_EQ(CountEvents(lone.toy, kEventPlayerPrefs), 0);
    EXPECT_EQ(b.Relay().ReliableCount(), reliableBefore) << "nothing acknowledged";
    // Still the value of a slot without input: the refused joins at frames 50 and 0 have not moved
    // it.
    EXPECT_EQ(b.SlotStatus(1).last_frame, -1);
    // The valid neighbours are taken.
    b.OnRelayEvent(OfType(RelayEvent::kPlayerPrefs, 1));
    EXPECT_EQ(CountEvents(lone.toy, kEventPlayerPrefs), 1);
    b.OnRelayEvent(OfType(RelayEvent::kDropPlayer, 1));
    EXPECT_EQ(b.Relay().ReliableCount(), reliableBefore + 1) << "player-dropped sent";
}

TEST(PeerToPeerBackend, AnOlderGenerationInputThatSkipsFramesIsDropped) {
    LoneBackend lone;
    lone.backend.OnRelayEvent(Connected(2, 0));
    // Builds the event a peer's endpoint would raise, with generation and frame chosen freely, so
    // no second backend is needed.
    auto input = [](int32_t generation, int32_t frame) {
        UdpProtocol::Event e(UdpProtocol::Event::Input);
        const uint8_t bits = 3;
        e.input.Init(&bits, kInputSize);
        e.input.generation = generation;
        e.input.frame = frame;
        return e;
    };
    lone.backend.OnPeerEvent(input(0, 0), 1);
    ASSERT_EQ(lone.backend.SlotStatus(1).last_frame, 0);
    // Wrong in two ways: generation -1 is older than the slot's 0, and frame 5 leaves out frames 1
    // to 4. Taking it would change both values checked below.
    const std::string logged = RollbackLogLines([&] { lone.backend.OnPeerEvent(input(-1, 5), 1); });
    EXPECT_NE(logged.find("Dropping input (-1, 5) of queue 1"), std::string::npos) << logged;
    EXPECT_EQ(lone.backend.SlotStatus(1).last_frame, 0);
    EXPECT_EQ(lone.backend.SlotStatus(1).Generation(), 0);
    // The next frame of the same generation is taken.
    lone.backend.OnPeerEvent(input(0, 1), 1);
    EXPECT_EQ(lone.backend.SlotStatus(1).last_frame, 1);
}

// A late joiner's queues start at the join frame: an input from a peer that skips frames after it
// is refused with a log line, never stored over the gap, and the frame that follows is still taken.
TEST(PeerToPeerBackend, ALateJoinerDropsAPeerInputThatLeavesAGapAfterTheJoinFrame) {
    LoneBackend lone;
    Peer2PeerBackend& b = lone.backend;
    b.OnRelayEvent(Connected(3, 2, 300, 0b111));
    // One before the join frame, so that the next input accepted from slot 0 is that of frame 300
    // itself.
    ASSERT_EQ(b.SlotStatus(0).last_frame, 299);
    auto input = [](int32_t frame) {
        UdpProtocol::Event e(UdpProtocol::Event::Input);
        const uint8_t bits = 5;
        e.input.Init(&bits, kInputSize);
        e.input.generation = 0;
        e.input.frame = frame;
        return e;
    };
    // Frame 302 goes first and 301 second, and both log lines must name 299: a refused input
    // leaves no trace that would let a later one follow on from it.
    for (int32_t frame : {302, 301}) {
        const std::string logged = RollbackLogLines([&] { b.OnPeerEvent(input(frame), 0); });
        EXPECT_NE(logged.find("Dropping received input (0, " + std::to_string(frame) +
                              ") of queue 0: the frames after 299 are missing."),
                  std::string::npos)
            << logged;
        EXPECT_EQ(b.SlotStatus(0).last_frame, 299) << frame;
    }
    b.OnPeerEvent(input(300), 0);
    EXPECT_EQ(b.SlotStatus(0).last_frame, 300);
    b.OnPeerEvent(input(301), 0);
    EXPECT_EQ(b.SlotStatus(0).last_frame, 301);
}

TEST(PeerToPeerBackend, AStartGameWithoutASlotMarksItDisconnectedBeforeTheGameRuns) {
    LoneBackend lone;
    lone.backend.OnRelayEvent(Connected(3, 0));
    // The mask 0b011 holds slots 0 and 1 but not 2. The missing slot is marked disconnected at
    // once, so slot 1 is the only one still to be waited for.
    lone.backend.OnRelayEvent(OfType(RelayEvent::kStartGame, 0b011));
    EXPECT_TRUE(lone.backend.SlotStatus(2).Disconnected());
    EXPECT_FALSE(lone.backend.SlotStatus(1).Disconnected());
    EXPECT_TRUE(lone.backend.Synchronizing()) << "slot 1 has not synchronised";
    EXPECT_FALSE(HasEvent(lone.toy, kEventRunning));
}

// A toy whose expansion of a state fails, and one whose compression is larger than a relay carries.
class FailingExpansion : public toy::ToyListener {
public:
    FailingExpansion() : ToyListener(kToyInputBytes) {}
    // Returns without setting the output pointer, so there is no buffer for the backend to keep or
    // free; the test expects the count of live buffers to stay at 0.
    bool DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
};

class OversizedCompression : public toy::ToyListener {
public:
    OversizedCompression() : ToyListener(kToyInputBytes) {}
    // Reports success with a size one byte above the bound, so the refusal has to come from the
    // backend's own check. The buffer comes from AllocateBuffer and is counted until the backend
    // gives it back; its contents do not matter.
    bool CompressState(const uint8_t*, int32_t, uint8_t** out, int32_t* size) override {
        *size = Peer2PeerBackend::kMaxCompressedState + 1;
        *out = AllocateBuffer(*size);
        return true;
    }
};

TEST(PeerToPeerBackend, ALateJoinerLoadsOnlyAStateItCanRunForward) {
    LoneBackend lone;
    Peer2PeerBackend& b = lone.backend;
    b.OnRelayEvent(Connected(2, 1, 300, 0b11));
    ASSERT_TRUE(b.Initialised());
    EXPECT_EQ(b.FrameCount(), 300);
    uint8_t buffer[kToyInputBytes]{};
    int32_t flags = 0;
    EXPECT_EQ(b.ReadInputs(buffer, sizeof buffer, &flags), kErrNotSynchronized) << "waiting for the state";
    ASSERT_EQ(lone.toy.events.back().code, kEventPlayerAssigned);
    EXPECT_EQ(lone.toy.events.back().u.player_assigned.start_frame, 300);

    // With a join at 300, a state can be used if it is for 300 itself or for 299, one frame
    // earlier. 298 is too old, and 301 and 5000 lie past the frame at which this player has to
    // begin.
    for (uint32_t frame : {298u, 301u, 5000u}) {
        b.OnRelayEvent(GameState(frame, toy::ToyState{int32_t(frame), 77}));
        EXPECT_TRUE(lone.toy.loadedFrames.empty()) << frame;
    }
    EXPECT_EQ(b.FrameCount(), 300);
    b.OnRelayEvent(GameState(300, toy::ToyState{300, 77}));
    EXPECT_EQ(lone.toy.loadedFrames, std::vector<int32_t>{300});
    EXPECT_EQ(lone.toy.state, (toy::ToyState{300, 77}));
    EXPECT_EQ(b.FrameCount(), 300);
    // The three refused states and the accepted one each came as bytes to expand, so a count above
    // 1 would mean that a buffer had been kept without need.
    EXPECT_EQ(lone.toy.liveBuffers, 1) << "only the stored state is held";
}

TEST(PeerToPeerBackend, AStateForTheFrameBeforeTheJoinIsLoadedAndRunForward) {
    toy::ToyListener toy(kToyInputBytes);
    RollbackSession session;
    Peer2PeerBackend* b = nullptr;
    // A real session is needed here: running frame 299 again makes the toy read inputs and advance
    // through the session it is bound to.
    session.Start([&]() -> std::unique_ptr<Backend> {
        auto made = std::make_unique<Peer2PeerBackend>(&toy, kInputSize, 1, Loopback(), 9, 0, false, false);
        b = made.get();
        return made;
    });
    toy.Bind(&session);
    b->OnRelayEvent(Connected(2, 1, 300, 0b11));
    // The toy first takes over state 299, then runs one frame, which brings both the toy and the
    // backend to 300, the join frame.
    b->OnRelayEvent(GameState(299, toy::ToyState{299, 10}));
    EXPECT_EQ(toy.loadedFrames, std::vector<int32_t>{299});
    EXPECT_EQ(b->FrameCount(), 300) << "frame 299 was run again";
    EXPECT_EQ(toy.state.frame, 300);
}

TEST(PeerToPeerBackend, AStateThatDoesNotExpandIsIgnored) {
    FailingExpansion toy;
    Peer2PeerBackend b(&toy, kInputSize, 1, Loopback(), 9, 0, false, false);
    b.OnRelayEvent(Connected(2, 1, 300, 0b11));
    const std::string logged = RollbackLogLines([&] {
        b.OnRelayEvent(GameState(300, toy::ToyState{300, 1}));
    });
    EXPECT_NE(logged.find("did not decompress"), std::string::npos) << logged;
    EXPECT_TRUE(toy.loadedFrames.empty());
    EXPECT_EQ(toy.liveBuffers, 0);
}

TEST(PeerToPeerBackend, AutomaticFrameDelayCoversTheRoundTripAndThePeersDelay) {
    // Each peer entry is a round trip in milliseconds and that peer's frame delay. In the first
    // case 80 / 2 x 60 / 1000 = 2.4, taken as 2 frames one way; the peer's delay of 1 falls 1
    // short of that, so the result is 3. With a delay of 5 nothing falls short and 2 remains. In
    // the last case 80 is the shortest trip, giving 2, and a delay of 0 falls 2 short, giving 4.
    const struct {
        float relayMs;
        std::vector<DelayPeer> peers;
        int32_t delay;
    } cases[] = {
        {100.0f, {{80, 1}}, 3},           // one_way 2, extra 1
        {100.0f, {}, 6},                  // the relay alone: 200 / 2 x 60 / 1000
        {100.0f, {{80, 5}}, 2},           // the peer's own delay covers it
        {30.0f, {{80, 0}}, 2},            // the relay's shorter round trip bounds it: one_way 1, extra 1
        {100.0f, {{200, 0}, {80, 0}}, 4}, // the shortest endpoint, the largest shortfall
    };
    for (const auto& c : cases) EXPECT_EQ(AutomaticFrameDelay(c.relayMs, c.peers), c.delay) << c.relayMs;
}

TEST(PeerToPeerBackend, RelayMessagesFromAnotherHostAreDropped) {
    LoneBackend lone;
    sockaddr_in stranger{};
    stranger.sin_family = AF_INET;
    stranger.sin_addr.s_addr = Loopback();
    // The address is the relay's own and only the port differs, 10 instead of 9, so the sender
    // must be compared by port as well.
    stranger.sin_port = htons(10);
    RelayMsg msg;
    msg.type = kRelayResponseInfo;
    msg.response_info.room_size = 2;
    const std::string logged = RollbackLogLines([&] { lone.backend.OnRelayMessage(stranger, msg, 30); });
    EXPECT_NE(logged.find("not the relay"), std::string::npos) << logged;
    // The message would be a valid kind of answer from the relay; the unchanged state shows that
    // it was dropped before it had any effect.
    EXPECT_EQ(lone.backend.Relay().CurrentState(), UdpRelayProtocol::kStateNew);
}

TEST(PeerToPeerSession, StartingNeedsARelayAddressThatNamesAHost) {
    toy::ToyListener toy(kToyInputBytes);
    // The element type is spelled out because a bare braced list mixing string literals and
    // nullptr has no common type to deduce.
    for (const char* address : std::vector<const char*>{"", "0.0.0.0", nullptr}) {
        RollbackSession session;
        // Gives the session a working backend first, so the check below shows that a failed start
        // leaves none behind, not even the earlier one.
        session.StartSinglePlayer(&toy, false, false);
        EXPECT_EQ(session.StartPeerToPeer(&toy, "game", 1, 1, address, 9, 0, kToken, false, false),
                  kErrGeneralFailure);
        EXPECT_FALSE(session.HasBackend());
    }
    RollbackSession session;
    // Only the third argument differs from the next call, which succeeds, so the 31 is what gets
    // this one refused.
    EXPECT_EQ(session.StartPeerToPeer(&toy, "game", 31, 1, "127.0.0.1", 9, 0, kToken, false, false),
              kErrGeneralFailure);
    EXPECT_EQ(session.StartPeerToPeer(&toy, "game", 1, 1, "127.0.0.1", 9, 0, kToken, false, false), kOk);
    EXPECT_TRUE(session.HasBackend());
    // The session already has a backend and the other arguments were just accepted, so the error
    // can come only from the token.
    EXPECT_EQ(session.StartPeerToPeer(&toy, "game", 1, 1, "127.0.0.1", 9, 0, "not-a-token", false, false),
              kErrInvalidToken);
}

// --- Sessions against the loopback relay ---

TEST(PeerToPeerSession, TwoPeersAskTheRelayToStartAndRunOnceItAnswers) {
    PeerGroup group(2, 2);
    Peer& a = group.Add();
    Peer& b = group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning() && a.backend->FrameCount() > 30; }));
    for (Peer* p : {&a, &b}) {
        EXPECT_EQ(CountEvents(*p->toy, kEventRunning), 1);
        EXPECT_EQ(CountEvents(*p->toy, kEventSynchronizedWithPeer), 1);
    }
    // The slots are 0 and 1, but which peer gets which is not assumed. Other tests therefore find
    // the opposite slot as 1 - a.Local().
    EXPECT_EQ(a.Local() + b.Local(), 1);
}

TEST(PeerToPeerSession, AManualStartWaitsForStartGameWhileTheOtherHasAsked) {
    PeerGroup group(2, 2);
    Peer& a = group.Add();
    Peer& b = group.Add(/*manualStart=*/true);
    // Waits until both ends are connected, so that the games standing still afterwards can be due
    // only to the missing start request.
    ASSERT_TRUE(group.PumpUntil([&] {
        return a.backend->Initialised() && b.backend->Initialised() &&
               a.backend->Endpoint(1 - a.Local()).IsRunning() &&
               b.backend->Endpoint(1 - b.Local()).IsRunning();
    }));
    // The condition never holds: this lets half a second pass in which a wrong start would show,
    // and the false result is expected.
    group.PumpUntil([] { return false; }, 0.5);
    EXPECT_FALSE(a.Running());
    EXPECT_FALSE(b.Running()) << "nothing asked for the manual starter";
    EXPECT_EQ(b.session.StartGame(), kOk);
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning(); }));
    EXPECT_EQ(a.session.StartGame(), kOk) << "nothing to do once running";
}

TEST(PeerToPeerSession, RunningPeersAgreeOnChecksumsReportedAtTheFirstFramesThenEverySixty) {
    PeerGroup group(2, 2);
    // Has to be switched on through the hook, since frame 0 is already among the reported frames.
    auto reports = [](Peer2PeerBackend& b) { b.SetChecksumReports(true); };
    Peer& a = group.Add(false, false, nullptr, reports);
    group.Add(false, false, nullptr, reports);
    ASSERT_TRUE(group.PumpUntil(
        [&] { return group.relay.Checksums(0).size() >= 13 && group.relay.Checksums(1).size() >= 13; }, 30));
    for (int player : {0, 1}) {
        std::vector<uint32_t> frames;
        for (const auto& r : group.relay.Checksums(player)) frames.push_back(r.frame);
        // More reports may have come in by now. The first 13 are compared: frames 0 to 10 make
        // eleven, then 60 and 120.
        frames.resize(13);
        EXPECT_EQ(frames, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 60, 120})) << player;
    }
    for (size_t i = 0; i < 13; i++) {
        EXPECT_EQ(group.relay.Checksums(0)[i].checksum, group.relay.Checksums(1)[i].checksum) << i;
    }
    EXPECT_GT(a.backend->GetConfirmedFrame(), 120);
}

// A toy that tries to add input while the library reruns frames.
class InputDuringRerun : public toy::ToyListener {
public:
    InputDuringRerun() : ToyListener(kToyInputBytes) {}
    // The library calls this when it runs frames again, so each entry in the results is an attempt
    // made during a rerun, and an empty list means that none has happened yet.
    bool AdvanceFrame() override {
        const uint8_t input = 1;
        // Names slot 0 whichever slot this peer holds; the expected answer is kErrInRollback in
        // both cases.
        results.push_back(session->AddLocalInput(0, &input, 1));
        return ToyListener::AdvanceFrame();
    }
    // Set by the test after Add, because the session exists only then. It must be set before the
    // first rerun, which dereferences it.
    RollbackSession* session = nullptr;
    std::vector<int32_t> results;
};

TEST(PeerToPeerSession, InputDuringAResimulationIsRefused) {
    PeerGroup group(2, 2);
    auto rerunning = std::make_unique<InputDuringRerun>();
    // Taken before ownership moves into the peer, which keeps the object alive for the rest of the
    // test.
    InputDuringRerun* toy = rerunning.get();
    Peer& a = group.Add(false, false, std::move(rerunning));
    toy->session = &a.session;
    Peer& b = group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning(); }));
    // A short delay leaves little time for a remote input to arrive before its frame is run, so
    // predictions are needed.
    for (Peer* p : {&a, &b}) EXPECT_EQ(p->session.SetFrameDelay(1), kOk);
    // The second peer stops making frames for a while, so the first runs ahead on predictions of its
    // input; the random inputs it then sends do not match them, and the first must rerun frames.
    b.hold = true;
    const int32_t from = a.backend->FrameCount();
    ASSERT_TRUE(group.PumpUntil([&] { return a.backend->FrameCount() >= from + 4; }));
    b.hold = false;
    ASSERT_TRUE(group.PumpUntil([&] { return !toy->results.empty(); }, 30)) << "no prediction went wrong";
    for (int32_t r : toy->results) EXPECT_EQ(r, kErrInRollback);
}

TEST(PeerToPeerSession, ADropOrAJoinOfAPlayingSlotIsIgnoredAndNotAcknowledged) {
    PeerGroup group(2, 2);
    Peer& a = group.Add();
    group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning(); }));
    const int32_t other = 1 - a.Local();
    // No peer is stepped between this count and the comparison, so ordinary traffic cannot change
    // it.
    const size_t reliable = a.backend->Relay().ReliableCount();
    a.backend->OnRelayEvent(OfType(RelayEvent::kDropPlayer, uint32_t(other)));
    EXPECT_EQ(a.backend->Relay().ReliableCount(), reliable);
    // A join for the slot that plays is refused as well, and so is a spectator once the game runs.
    a.backend->OnRelayEvent(
        OfType(RelayEvent::kJoinPlayer, uint32_t(other), uint32_t(a.backend->FrameCount() + 100)));
    PlayerInfo spectator;
    spectator.type = kPlayerSpectator;
    spectator.ip = Loopback();
    spectator.port = 9;
    int32_t handle = -1;
    EXPECT_EQ(a.session.AddPlayer(spectator, &handle), kErrInvalidRequest);
    EXPECT_TRUE(a.backend->Endpoint(other).IsRunning());
    // An accepted join would have put the backend back into synchronising, as the next test relies
    // on.
    EXPECT_FALSE(a.backend->Synchronizing());
}

// With an input delay a running player has stored its inputs some frames ahead, and sent them to the
// players running then. A join frame among those frames must still get them to the newcomer: they
// become the newcomer's pending output from the join frame on, so that its first run holds the join
// frame.
TEST(PeerToPeerSession, AJoinInsideTheInputDelayHandsTheNewcomerTheInputsAlreadyStored) {
    PeerGroup group(3, 2);
    Peer& a = group.Add();
    group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning() && a.backend->FrameCount() > 30; }));
    const int32_t current = a.backend->FrameCount();
    // The nearest join frame that is still ahead, and so well inside the frames for which inputs
    // are already stored.
    const int32_t join = current + 1;
    a.backend->OnRelayEvent(OfType(RelayEvent::kJoinPlayer, 2, uint32_t(join)));
    ASSERT_TRUE(a.backend->Synchronizing()) << "the join was taken";
    std::vector<int32_t> frames;
    for (const GameInput& in : a.backend->Endpoint(2).PendingInputs()) {
        frames.push_back(in.frame);
        EXPECT_EQ(in.generation, 0);
    }
    std::vector<int32_t> expected;
    // The last input added was for frame current - 1 and was stored the delay later. With current
    // at 40 and a delay of 4, say, frames up to 43 are stored, and a join at 41 must hand over 41,
    // 42 and 43.
    for (int32_t f = join; f < current + InputQueue::kDefaultFrameDelay; f++) expected.push_back(f);
    EXPECT_EQ(frames, expected);
    // The players running before the join got the same inputs already and keep going from there.
    const int32_t other = 1 - a.Local();
    // Empty if the peer has acknowledged everything; otherwise the last entry shows that the join
    // added nothing beyond the inputs already stored.
    EXPECT_TRUE(a.backend->Endpoint(other).PendingInputs().empty() ||
                a.backend->Endpoint(other).PendingInputs().back().frame == expected.back());
}

TEST(PeerToPeerSession, AStateRequestIsAnsweredOnceTheFrameIsSaved) {
    PeerGroup group(2, 2);
    Peer& a = group.Add();
    group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning(); }));
    const uint32_t frame = uint32_t(a.backend->FrameCount() + 20);
    a.backend->OnRelayEvent(OfType(RelayEvent::kStateRequest, 0, frame));
    // The same request twice: it is kept once, so the relay must get one state and not two.
    a.backend->OnRelayEvent(OfType(RelayEvent::kStateRequest, 0, frame));
    EXPECT_EQ(a.backend->PendingStateRequests().size(), 1u);
    ASSERT_TRUE(group.PumpUntil([&] { return group.relay.StateFrames(a.Local()).size() == 1; }));
    EXPECT_EQ(group.relay.StateFrames(a.Local()), std::vector<uint32_t>{frame});
    EXPECT_TRUE(a.backend->PendingStateRequests().empty());
}

// A relay that asks for many future states fills the waiting requests only to their bound; a request
// already waiting is still taken as the same one, and the earliest is answered once its frame is saved.
TEST(PeerToPeerSession, StateRequestsWaitingForTheirFrameStopAtTheirBound) {
    PeerGroup group(2, 2);
    Peer& a = group.Add();
    group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning(); }));
    const uint32_t first = uint32_t(a.backend->FrameCount() + 10);
    const size_t bound = Peer2PeerBackend::kMaxStateRequests;
    // Frames 1000 apart keep all but the first out of reach during the test. The ten requests past
    // the bound are refused, so the largest one kept is first + (bound - 1) * 1000.
    for (uint32_t i = 0; i < bound + 10; i++)
        a.backend->OnRelayEvent(OfType(RelayEvent::kStateRequest, 0, first + i * 1000));
    EXPECT_EQ(a.backend->PendingStateRequests().size(), bound);
    EXPECT_EQ(*a.backend->PendingStateRequests().rbegin(), int32_t(first + (bound - 1) * 1000));
    // The list is full, but this frame is already in it, so the request must neither add an entry
    // nor push another out.
    a.backend->OnRelayEvent(OfType(RelayEvent::kStateRequest, 0, first));
    EXPECT_EQ(a.backend->PendingStateRequests().size(), bound);
    ASSERT_TRUE(group.PumpUntil([&] { return group.relay.StateFrames(a.Local()).size() == 1; }));
    EXPECT_EQ(group.relay.StateFrames(a.Local()), std::vector<uint32_t>{first});
    EXPECT_EQ(a.backend->PendingStateRequests().size(), bound - 1);
}

TEST(PeerToPeerSession, AStateTooLargeForTheRelayIsNotSent) {
    PeerGroup group(2, 2);
    Peer& a = group.Add(false, false, std::make_unique<OversizedCompression>());
    group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning(); }));
    const int32_t frame = a.backend->FrameCount() + 2;
    a.backend->OnRelayEvent(OfType(RelayEvent::kStateRequest, 0, uint32_t(frame)));
    // The request leaves the list although no state is sent; otherwise it would wait forever for a
    // frame that has already passed.
    ASSERT_TRUE(group.PumpUntil([&] { return a.backend->PendingStateRequests().empty(); }));
    // Gives a state sent by mistake time to reach the relay before its absence is checked.
    group.PumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE(group.relay.StateFrames(a.Local()).empty());
    // One buffer for each saved state slot is the normal count while playing; a compressed buffer
    // not given back would make it one more.
    EXPECT_EQ(a.toy->liveBuffers, Sync::kStateSlots) << "the compressed bytes were freed";
}

TEST(PeerToPeerSession, DisconnectingAPeerBehindTheCurrentFrameResimulatesAndReportsItOnce) {
    PeerGroup group(2, 2);
    Peer& a = group.Add();
    Peer& b = group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning() && a.backend->FrameCount() > 40; }));
    b.hold = true; // its inputs stop: a runs ahead on predictions
    const int32_t other = 1 - a.Local();
    // Waits until a is at least three frames past the last real input, so that there are predicted
    // frames to correct.
    ASSERT_TRUE(group.PumpUntil(
        [&] { return a.backend->FrameCount() > a.backend->SlotStatus(other).last_frame + 2; }));
    const int32_t at = a.backend->SlotStatus(other).last_frame;
    const size_t loadsBefore = a.toy->loadedFrames.size();
    const std::string logged = RollbackLogLines([&] { EXPECT_EQ(a.session.DisconnectPlayer(other), kOk); });
    EXPECT_NE(logged.find("adjusting simulation to account for the fact that " + std::to_string(other) +
                          " disconnected @ " + std::to_string(at) + ".\n"),
              std::string::npos)
        << logged;
    // No peer is stepped between the two readings, so the one extra load comes from the disconnect
    // itself, and it goes back to the last frame for which the peer's input was known.
    EXPECT_EQ(a.toy->loadedFrames.size(), loadsBefore + 1);
    EXPECT_EQ(a.toy->loadedFrames.back(), at);
    EXPECT_EQ(a.session.DisconnectPlayer(other), kErrPlayerDisconnected);
    // Lets any further notice of the same loss arrive, so that a second event for it would be
    // counted.
    group.PumpUntil([&] { return false; }, 0.3);
    EXPECT_EQ(CountEvents(*a.toy, kEventDisconnectedFromPeer, other), 1);
    const int32_t frame = a.backend->FrameCount();
    // The peer sends nothing more, so going on for 30 frames shows that a no longer waits for its
    // inputs.
    ASSERT_TRUE(group.PumpUntil([&] { return a.backend->FrameCount() > frame + 30; })) << "runs on alone";
}

TEST(PeerToPeerSession, StatisticsFillAfterHalfASecond) {
    PeerGroup group(2, 2);
    Peer& a = group.Add();
    group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning(); }));
    const auto since = std::chrono::steady_clock::now();
    // Waits 700 ms, past the half second after which the statistics are filled.
    group.PumpUntil(
        [&] { return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(700); });
    const SessionStats& stats = a.session.Stats();
    EXPECT_GT(stats.packets_sent, 0);
    EXPECT_GT(stats.packets_received, 0);
    EXPECT_GT(stats.send_kbps + stats.recv_kbps, 0);
    EXPECT_EQ(stats.frame_delay, InputQueue::kDefaultFrameDelay);
    EXPECT_EQ(stats.local_player, a.Local());
    EXPECT_GE(stats.relay_ping, 0);
    EXPECT_GE(stats.rollback_frames, 0);
    // Must stop the test if it fails, because the lines below read the first remote entry.
    ASSERT_EQ(stats.remote_count(), 1);
    EXPECT_EQ(stats.remotes[0].player, 1 - a.Local());
    EXPECT_GT(stats.remotes[0].remote_fps, 0);
}

TEST(PeerToPeerSession, ALateJoinerWaitsForTheJoinFrameThenAllThreeAgree) {
    PeerGroup group(3, 2);
    // Told to the relay before any peer connects. The actual join frame is read back from the
    // relay further down instead of being worked out here.
    group.relay.LetLateJoin(90);
    Peer& a = group.Add();
    Peer& b = group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.AllRunning() && a.backend->FrameCount() > 70; }));
    Peer& c = group.Add();
    ASSERT_TRUE(group.PumpUntil([&] { return group.relay.LastJoinFrame() >= 0; }));
    const int32_t join = int32_t(group.relay.LastJoinFrame());
    // b stops eight frames short of the join: its inputs confirm up to four frames before it, so a may
    // run up to the join frame on predictions, but not past it.
    ASSERT_TRUE(
        group.PumpUntil([&] { return b.backend->FrameCount() >= join - 8 && !b.backend->Synchronizing(); }));
    b.hold = true;
    // If a were already at the join, the wait below could not show it being held there.
    ASSERT_LT(a.backend->FrameCount(), join - 1);
    std::vector<int32_t> readResults;
    ASSERT_TRUE(group.PumpUntil([&] {
        // The condition doubles as a sampler: it notes the latest read result once a round while a
        // stands on the last frame before the join. Twenty samples show that a stays there and is
        // not just passing through.
        if (a.backend->FrameCount() == join - 1) readResults.push_back(a.toy->lastReadResult);
        return readResults.size() >= 20;
    }));
    // The last sample is used because the first may still hold the result of an earlier frame.
    EXPECT_EQ(readResults.back(), kErrNotSyncedOnFrame);
    b.hold = false;
    ASSERT_TRUE(group.PumpUntil(
        [&] {
            return c.Running() && c.backend->FrameCount() > join + 60 &&
                   a.backend->FrameCount() > join + 60 && b.backend->FrameCount() > join + 60;
        },
        30));
    EXPECT_EQ(CountEvents(*a.toy, kEventPlayerJoined, 2), 1);
    EXPECT_EQ(CountEvents(*a.toy, kEventRunning), 1) << "once per session";
    // The newcomer's first load is the state of the join frame itself, so it had no earlier frame
    // to run again.
    EXPECT_EQ(c.toy->loadedFrames.front(), join);
    EXPECT_EQ(c.backend->NumPlayers(), 3);
}

TEST(PeerToPeerSession, ASpectatorGetsEveryConfirmedFrameOnceAndInOrder) {
    PeerGroup group(2, 2);
    // Set before Add, which hands the session value to the host's constructor.
    group.zeroSessionPeer = 0;
    toy::ToyListener watcher(kToyInputBytes);
    RollbackSession watching;
    Peer* host = nullptr;
    // The frames pushed to the spectator are read from the log, so the capture covers the whole
    // run from the host's creation on.
    const std::string logged = RollbackLogLines([&] {
        // Each side needs the other's port: the host's backend exists when the hook runs, so the
        // spectator can be built with its port, and the spectator's own port then goes into
        // AddPlayer, before the game starts.
        host = &group.Add(false, false, nullptr, [&](Peer2PeerBackend& backend) {
            SpectatorBackend* spectator = nullptr;
            watching.Start([&]() -> std::unique_ptr<Backend> {
                auto made = std::make_unique<SpectatorBackend>(&watcher, 2, kInputSize, 0, Loopback(),
                                                               backend.LocalPort());
                spectator = made.get();
                return made;
            });
            PlayerInfo info;
            info.type = kPlayerSpectator;
            info.ip = Loopback();
            info.port = spectator->LocalPort();
            int32_t handle = -1;
            EXPECT_EQ(backend.AddPlayer(info, &handle), kOk);
        });
        watcher.Bind(&watching);
        group.Add();
        EXPECT_TRUE(group.PumpUntil([&] {
            // The watching session is not one of the group's peers, so StepAll does not reach it.
            // It is polled here, and the inner loop runs as many frames as have arrived.
            watching.Idle();
            while (watcher.RunFrame()) {
            }
            return watcher.state.frame >= 60;
        }));
    });
    EXPECT_EQ(CountEvents(watcher, kEventRunning), 1);
    const int32_t confirmed = host->backend->GetConfirmedFrame();
    std::vector<int32_t> pushed;
    // The pattern accepts a minus sign so that a negative frame would be collected and fail the
    // comparison below instead of being passed over.
    const std::regex line("pushing frame (-?[0-9]+) to spectators\\.\n");
    for (std::sregex_iterator it(logged.begin(), logged.end(), line), end; it != end; ++it)
        pushed.push_back(std::stoi((*it)[1]));
    ASSERT_GE(pushed.size(), 60u);
    // Comparing each entry with its index catches a gap, a repeat and a wrong order at once.
    for (size_t i = 0; i < pushed.size(); i++) ASSERT_EQ(pushed[i], int32_t(i)) << "frames 0 on, each once";
    EXPECT_LE(pushed.back(), confirmed) << "only confirmed frames";
}

} // namespace p2p_test
