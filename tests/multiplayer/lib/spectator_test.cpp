/*
 * Runs a spectator session against a host endpoint in the same process, over loopback UDP, and
 * checks the frames, events and error codes that come out. Watch joins the two ends: the host
 * sends input records, the spectator backend stores them by frame number in a ring of 64 slots,
 * and ReadInputs hands them out in frame order. Neither end moves unless it is polled, so tests
 * wait through PumpUntil, usually by calling Synchronise and then Push before they read. Where a
 * case is hard to produce over the link, a test hands the event straight to OnHostEvent.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "multiplayer/lib/backends/spectator.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/rollback_session.h"
#include "support/LoopbackDatagramSocket.h"
#include "support/RollbackLibrary.h"
#include "toy_listener.h"

namespace spectator_test {

using namespace rollback;
using Event = UdpProtocol::Event;

constexpr int32_t kPlayers = 2;
constexpr int32_t kInputSize = 1;
// One record holds the inputs of all players for one frame, player 0 first: 2 bytes here.
constexpr int32_t kRecordBytes = kPlayers * kInputSize;

uint32_t Loopback() {
    return htonl(INADDR_LOOPBACK);
}

GameInput Record(int32_t frame, uint8_t first, uint8_t second) {
    const uint8_t bytes[kRecordBytes] = {first, second};
    GameInput input;
    input.Init(bytes, kRecordBytes);
    input.frame = frame;
    return input;
}

// The host's end of the link: a transport of its own with one spectator endpoint, as a peer-to-peer
// host made with session value 0 has for each spectator.
struct HostSide : Udp::Callbacks {
    PollList poll;
    Udp udp;
    UdpProtocol endpoint;

    HostSide() { udp.Init(0, &poll, this); }
    // Init was given 0 instead of a fixed port, so the number in use has to be asked of the
    // socket. The cast holds as long as the transport runs on a UdpSocket.
    uint16_t Port() const { return static_cast<UdpSocket*>(udp.Backend())->LocalPort(); }
    // Needs the spectator's port, so it can run only after the spectator's backend exists.
    void Watch(uint16_t spectatorPort) {
        endpoint.Init(&udp, &poll, 1000, Loopback(), spectatorPort, nullptr, nullptr, 0);
        endpoint.Synchronize();
    }
    // There is one endpoint, so every datagram goes to it, whoever sent it.
    void OnPeerMessage(const sockaddr_in& from, const uint8_t* bytes, int32_t length) override {
        endpoint.ReceiveDatagram(from, bytes, length);
    }
    void OnRelayMessage(const sockaddr_in&, const RelayMsg&, int32_t) override {}
};

// A spectator session in its holder, bound to the toy game, watching a host endpoint in this process.
struct Watch {
    // The order of these members matters. The host comes first because its port is needed to build
    // the backend; the session comes after the toy listener, so it is destroyed earlier, while the
    // listener its backend points to still exists.
    HostSide host;
    toy::ToyListener toy{kRecordBytes};
    RollbackSession session;
    // Borrowed from the session, which owns the backend; it dangles once the session is closed or
    // started again.
    SpectatorBackend* backend = nullptr;

    Watch() {
        // Start calls the factory before it returns, so capturing by reference works and backend
        // is set by the time the host asks for its port.
        session.Start([&]() -> std::unique_ptr<Backend> {
            auto made =
                std::make_unique<SpectatorBackend>(&toy, kPlayers, kInputSize, 0, Loopback(), host.Port());
            backend = made.get();
            return made;
        });
        toy.Bind(&session);
        host.Watch(backend->LocalPort());
    }
    // Polls both ends until the condition holds; false after the time limit.
    bool PumpUntil(const std::function<bool()>& done, double seconds = 10.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The condition is tested first, so one that already holds returns true without polling.
        // The limit uses the real steady clock and still runs out when a test has put the library
        // on a fake one.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            host.poll.Pump();
            Event ignored;
            // The host's events are taken out and dropped, as the tests look at the spectator's
            // side.
            while (host.endpoint.GetEvent(&ignored)) {
            }
            session.Idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool Synchronise() {
        // Waits for both ends, since one can finish the handshake while the other still lacks its
        // last packet.
        return PumpUntil([&] { return !backend->Synchronizing() && host.endpoint.IsRunning(); });
    }
    // The host pushes the frames; true once the spectator holds the last of them.
    bool Push(int32_t from, int32_t to) {
        // The first byte repeats the frame number, so a reader can tell which frame it got:
        // Push(0, 1) sends {0, 0xA0} and {1, 0xA0}. Everything is sent before the first poll.
        for (int32_t frame = from; frame <= to; frame++)
            host.endpoint.SendInput(Record(frame, uint8_t(frame), 0xA0));
        return PumpUntil([&] { return backend->Slot(to).frame == to; });
    }
    int Count(int32_t code) const {
        int count = 0;
        for (const SessionEvent& e : toy.events) count += e.code == code ? 1 : 0;
        return count;
    }
};

TEST(SpectatorBackend, ReadsTheHostsFramesInOrderAndWaitsForTheNext) {
    Watch watch;
    uint8_t buffer[kRecordBytes] = {};
    int32_t flags = -1;
    // Before the handshake is done there is nothing to read, and this has its own code, different
    // from the one for a frame that has not arrived yet.
    EXPECT_EQ(watch.session.ReadInputs(buffer, sizeof buffer, &flags), kErrNotSynchronized);
    ASSERT_TRUE(watch.Synchronise());
    ASSERT_TRUE(watch.Push(0, 1));

    EXPECT_EQ(watch.session.ReadInputs(buffer, sizeof buffer, &flags), kOk);
    // The second read overwrites the buffer, so the bytes checked below are those of frame 1.
    EXPECT_EQ(watch.session.ReadInputs(buffer, sizeof buffer, &flags), kOk);
    EXPECT_EQ(buffer[0], 1) << "frame 1, player 0 first";
    EXPECT_EQ(buffer[1], 0xA0);
    EXPECT_EQ(flags, 0);
    // Frames 0 and 1 are used up and frame 2 was not sent. This is the answer for "try again
    // later".
    EXPECT_EQ(watch.session.ReadInputs(buffer, sizeof buffer, &flags), kErrPredictionThreshold);
    // Each record was acknowledged: the host holds nothing to resend.
    EXPECT_TRUE(watch.PumpUntil([&] { return watch.host.endpoint.PendingInputs().empty(); }));
}

TEST(SpectatorBackend, AFrameWhoseSlotTheHostAlreadyOverwroteIsNotHandedOut) {
    Watch watch;
    ASSERT_TRUE(watch.Synchronise());
    ASSERT_TRUE(watch.Push(0, 5));
    uint8_t buffer[kRecordBytes] = {};
    for (int32_t frame = 0; frame < 6; frame++)
        ASSERT_EQ(watch.session.ReadInputs(buffer, sizeof buffer, nullptr), kOk);
    // After six reads the next frame is 6. Frame 70 goes to slot 70 mod 64 = 6 and so replaces the
    // one frame the reader still needs.
    ASSERT_TRUE(watch.Push(6, 70));
    EXPECT_EQ(watch.backend->Slot(6).frame, 70);
    buffer[0] = 0x55;
    // The slot holds a later frame than the one wanted, so waiting cannot help, and the code
    // differs from the one for a frame still to come.
    EXPECT_EQ(watch.session.ReadInputs(buffer, sizeof buffer, nullptr), kErrGeneralFailure);
    EXPECT_EQ(buffer[0], 0x55) << "nothing handed out";
    // A refused read does not move the position, nor does it skip ahead to a frame that is still
    // in the ring.
    EXPECT_EQ(watch.backend->NextFrame(), 6);
}

TEST(SpectatorBackend, RunsTheGameOnTheReceivedFramesAndLogsEachEnd) {
    Watch watch;
    ASSERT_TRUE(watch.Synchronise());
    ASSERT_TRUE(watch.Push(0, 2));
    const std::string logged = RollbackLogLines([&] {
        for (int i = 0; i < 3; i++) EXPECT_TRUE(watch.toy.RunFrame()) << i;
    });
    // Frames 0 to 2 were consumed by the three runs above, so the fourth has no input and must
    // leave the game state alone, as the next two checks show.
    EXPECT_FALSE(watch.toy.RunFrame()) << "frame 3 has not arrived";
    EXPECT_EQ(watch.toy.state.frame, 3);
    // The toy game adds up every input byte: 0 + 1 + 2 from player 0 and three times 160 from
    // player 1, 483 in all.
    EXPECT_EQ(watch.toy.state.sum, 0 + 1 + 2 + 3 * 0xA0);
    for (int frame = 0; frame < 3; frame++) {
        EXPECT_NE(logged.find("End of frame (" + std::to_string(frame) + ")...\n"), std::string::npos)
            << logged;
    }
}

TEST(SpectatorBackend, TheLinksEventsBecomeSessionEventsOfPlayerZero) {
    Watch watch;
    ASSERT_TRUE(watch.Synchronise());
    ASSERT_EQ(watch.Count(kEventConnectedToPeer), 1);
    ASSERT_EQ(watch.Count(kEventRunning), 1);
    const SessionEvent& first = watch.toy.events.front();
    EXPECT_EQ(first.code, kEventConnectedToPeer);
    EXPECT_EQ(first.u.connected.player, 0);
    const SessionEvent& syncing = watch.toy.events[1];
    EXPECT_EQ(syncing.code, kEventSynchronizingWithPeer);
    EXPECT_EQ(syncing.u.synchronizing.player, 0);
    EXPECT_EQ(syncing.u.synchronizing.total, UdpProtocol::kNumSyncPackets);
    // The closing events are found from the end, because the test does not fix how many progress
    // events come between them and the first two.
    const size_t n = watch.toy.events.size();
    EXPECT_EQ(watch.toy.events[n - 2].code, kEventSynchronizedWithPeer);
    EXPECT_EQ(watch.toy.events[n - 1].code, kEventRunning);

    // A second synchronisation raises nothing; silence and traffic are reported for player 0.
    watch.toy.events.clear();
    Event interrupted(Event::NetworkInterrupted);
    interrupted.network_interrupted.disconnect_timeout = 4250;
    // Handed straight to the backend, so the order is exact and no real silence is needed.
    for (const Event& e : {Event(Event::Synchronized), interrupted, Event(Event::Disconnected),
                           Event(Event::NetworkResumed)}) {
        watch.backend->OnHostEvent(e);
    }
    // Four events went in and three came out: the repeated Synchronized one added nothing.
    ASSERT_EQ(watch.toy.events.size(), 3u);
    const int32_t codes[] = {kEventConnectionInterrupted, kEventDisconnectedFromPeer,
                             kEventConnectionResumed};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(watch.toy.events[i].code, codes[i]) << i;
        // Reads the player through the connected member for three different codes, which works as
        // long as each of their union members begins with the player.
        EXPECT_EQ(watch.toy.events[i].u.connected.player, 0) << i;
    }
    EXPECT_EQ(watch.toy.events[0].u.connection_interrupted.disconnect_timeout, 4250);
}

TEST(SpectatorBackend, ASilentHostIsReportedInterruptedThenDisconnected) {
    // The first row leaves the setters uncalled and so pins the defaults, 750 and 5000 ms; the
    // second shows that both setters reach the link.
    const struct {
        int32_t interruptMs, disconnectMs; // 0: the defaults
        int32_t expectInterrupt, expectDisconnect;
    } cases[] = {{0, 0, 750, 5000}, {300, 2000, 300, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectDisconnect);
        RollbackFakeClock clock; // before the link: every time it keeps is on this clock
        Watch watch;
        if (c.interruptMs != 0) {
            EXPECT_EQ(watch.session.SetInterruptNotifyTime(c.interruptMs), kOk);
            EXPECT_EQ(watch.session.SetDisconnectTimeout(c.disconnectMs), kOk);
        }
        ASSERT_TRUE(watch.Synchronise());
        // From here the host says nothing: only the spectator runs. What the host sent before arrives
        // at the same clock reading.
        for (int i = 0; i < 50; i++) {
            watch.session.Idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Drops the handshake's events, so the counts below start with the silence.
        watch.toy.events.clear();
        int32_t elapsed = 0;
        // Takes a time measured from the start of the silence and moves the clock by the
        // difference. With the defaults the first two calls are for 700 and 800, so the second
        // advances by 100. The times must not go backwards.
        const auto waitUntil = [&](int32_t ms) {
            clock.Advance(ms - elapsed);
            elapsed = ms;
            watch.session.Idle();
        };
        // Each limit is checked 50 ms before and 50 ms after, so an event raised too early fails
        // as surely as one raised too late.
        waitUntil(c.expectInterrupt - 50);
        EXPECT_TRUE(watch.toy.events.empty());
        waitUntil(c.expectInterrupt + 50);
        ASSERT_EQ(watch.toy.events.size(), 1u);
        EXPECT_EQ(watch.toy.events[0].code, kEventConnectionInterrupted);
        EXPECT_EQ(watch.toy.events[0].u.connection_interrupted.player, 0);
        // The event carries the time left until the disconnect, not the whole limit: 5000 - 750 =
        // 4250 for the defaults, 2000 - 300 = 1700 for the second row.
        EXPECT_EQ(watch.toy.events[0].u.connection_interrupted.disconnect_timeout,
                  c.expectDisconnect - c.expectInterrupt);
        waitUntil(c.expectDisconnect - 50);
        EXPECT_EQ(watch.toy.events.size(), 1u);
        waitUntil(c.expectDisconnect + 50);
        ASSERT_EQ(watch.toy.events.size(), 2u);
        EXPECT_EQ(watch.toy.events[1].code, kEventDisconnectedFromPeer);
        EXPECT_EQ(watch.toy.events[1].u.connected.player, 0);
        // Told once: more silence raises nothing more.
        waitUntil(c.expectDisconnect + 5000);
        EXPECT_EQ(watch.toy.events.size(), 2u);
    }
}

TEST(SpectatorBackend, OperationsOfPlayersAreUnsupportedAndLocalInputIsIgnored) {
    Watch watch;
    ASSERT_TRUE(watch.Synchronise());
    ASSERT_TRUE(watch.Push(0, 0));
    PlayerInfo info;
    int32_t handle = -1;
    EXPECT_EQ(watch.session.AddPlayer(info, &handle), kErrUnsupported);
    EXPECT_EQ(watch.session.DisconnectPlayer(0), kErrUnsupported);
    EXPECT_EQ(watch.session.SetFrameDelay(2), kErrUnsupported);
    EXPECT_EQ(watch.session.StartGame(), kErrUnsupported);
    // Stays at -1 although frame 0 has arrived.
    EXPECT_EQ(watch.session.GetConfirmedFrame(), -1);
    const uint8_t input = 9;
    // Accepted and ignored instead of refused, so a game loop that submits input every frame can
    // run unchanged on a spectator.
    EXPECT_EQ(watch.session.AddLocalInput(0, &input, 1), kOk);
    EXPECT_EQ(watch.backend->NextFrame(), 0);
    uint8_t buffer[kRecordBytes] = {};
    // Frame 0 was pushed with first byte 0; a 9 here would mean the local input had got into the
    // record.
    ASSERT_EQ(watch.session.ReadInputs(buffer, sizeof buffer, nullptr), kOk);
    EXPECT_EQ(buffer[0], 0) << "the local input took no part";
}

TEST(SpectatorBackend, BadRecordsOfTheHostAreDroppedBeforeAnythingIsStored) {
    Watch watch;
    ASSERT_TRUE(watch.Synchronise());
    ASSERT_TRUE(watch.Push(0, 0));
    GameInput wide = Record(3, 1, 1);
    // Raises the size alone; the bytes stay those of a two-byte record. A check that trusted size
    // would copy past the end of the input.
    wide.size = GameInput::kMaxBytes + 1; // what no real record holds
    const struct {
        const char* what;
        GameInput input;
    } bad[] = {{"negative frame", Record(-5, 1, 1)},
               {"one player's bytes",
                [] {
                    GameInput i = Record(3, 1, 1);
                    i.size = 1;
                    return i;
                }()},
               {"three bytes",
                [] {
                    GameInput i = Record(3, 1, 1);
                    i.size = 3;
                    return i;
                }()},
               {"above a record", wide}};
    for (const auto& c : bad) {
        Event e(Event::Input);
        e.input = c.input;
        const std::string logged = RollbackLogLines([&] { watch.backend->OnHostEvent(e); });
        EXPECT_NE(logged.find("Dropping the host's input record"), std::string::npos) << c.what << logged;
        // Three of the bad records name frame 3 and differ from a good one in size alone, so an
        // empty slot 3 shows that the size was checked before the store.
        EXPECT_EQ(watch.backend->Slot(3).frame, GameInput::NullFrame) << c.what;
        EXPECT_EQ(watch.backend->Slot(59).frame, GameInput::NullFrame) << c.what; // -5 mod 64 as C++ has it
    }
    // The last slot of the ring still takes its frame, and the spectator runs on.
    Event last(Event::Input);
    // 63 is the highest index of a ring of 64, so this catches a bounds check that is one too
    // strict.
    last.input = Record(63, 7, 8);
    watch.backend->OnHostEvent(last);
    EXPECT_EQ(watch.backend->Slot(63).frame, 63);
    // The host itself has sent only frame 0, so frame 1 is next on the link; frame 63 was put in
    // by hand and sits in another slot.
    ASSERT_TRUE(watch.Push(1, 1));
    uint8_t buffer[kRecordBytes] = {};
    EXPECT_EQ(watch.session.ReadInputs(buffer, sizeof buffer, nullptr), kOk);
    EXPECT_EQ(watch.session.ReadInputs(buffer, sizeof buffer, nullptr), kOk);
    EXPECT_EQ(buffer[0], 1);
}

TEST(SpectatorBackend, ABufferSmallerThanARecordIsRefused) {
    Watch watch;
    ASSERT_TRUE(watch.Synchronise());
    ASSERT_TRUE(watch.Push(0, 0));
    uint8_t buffer[kRecordBytes] = {0x33, 0x33};
    // One byte short of a record. Neither this nor the null buffer may use up the frame, which the
    // last read of the test still gets.
    EXPECT_EQ(watch.session.ReadInputs(buffer, kRecordBytes - 1, nullptr), kErrInvalidRequest);
    EXPECT_EQ(watch.session.ReadInputs(nullptr, kRecordBytes, nullptr), kErrInvalidRequest);
    EXPECT_EQ(buffer[0], 0x33);
    EXPECT_EQ(watch.session.ReadInputs(buffer, kRecordBytes, nullptr), kOk) << "the frame is still there";
}

TEST(SpectatorBackend, DatagramsFromAnyoneButTheHostAreNotHandled) {
    Watch watch;
    ASSERT_TRUE(watch.Synchronise());
    // A keep-alive with the host's magic, far ahead in its sequence: taken, it would move the
    // spectator's receive sequence there.
    const uint16_t ahead = uint16_t(watch.backend->Host().RecvSeq() + 1000);
    UdpMsg msg(kUdpMsgKeepAlive);
    // With the right magic the message is valid in itself, so the sender's address is the one
    // thing left to refuse it for.
    msg.hdr.magic = watch.host.endpoint.Magic();
    msg.hdr.sequence_number = ahead;
    uint8_t bytes[kUdpMsgBufferBytes];
    const size_t length = WritePeerMessage(msg, bytes, sizeof bytes);

    LoopbackDatagramSocket stranger; // the same machine, another port
    stranger.SendTo(watch.backend->LocalPort(), LoopbackDatagramSocket::Bytes(bytes, bytes + length));
    // The condition never holds, so this polls for the full 0.2 seconds and returns false; the
    // result is of no interest. It gives the stranger's datagram time to arrive and be dropped.
    watch.PumpUntil([] { return false; }, 0.2);
    EXPECT_NE(watch.backend->Host().RecvSeq(), ahead);

    // The same bytes from the host's own port are taken.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Loopback();
    to.sin_port = htons(watch.backend->LocalPort());
    // Goes out through the host's own transport, so the source port is the one the spectator was
    // told to watch. This shows that the bytes were good and the sender made the difference.
    watch.host.udp.SendTo(bytes, int32_t(length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    EXPECT_TRUE(watch.PumpUntil([&] { return watch.backend->Host().RecvSeq() == ahead; }));
}

TEST(SpectatorSession, StartingChecksTheRecordSizeAndTheHostAddress) {
    toy::ToyListener toy(kRecordBytes);
    // The record size, players times input size, is accepted at 5 x 6 = 30 bytes and refused at 31
    // x 1 and 4 x 8 = 32. The row -2 x -15 also multiplies to 30, so the factors have to be
    // checked as well as the product.
    const struct {
        int32_t players, inputSize;
        const char* host;
        int32_t result;
    } cases[] = {{0, 1, "127.0.0.1", kErrInvalidRequest},
                 {2, 0, "127.0.0.1", kErrInvalidRequest},
                 {4, 8, "127.0.0.1", kErrInvalidRequest},
                 {31, 1, "127.0.0.1", kErrInvalidRequest},
                 {-2, -15, "127.0.0.1", kErrInvalidRequest},
                 {2, 1, "", kErrGeneralFailure},
                 {2, 1, "0.0.0.0", kErrGeneralFailure},
                 {2, 1, nullptr, kErrGeneralFailure},
                 {5, 6, "127.0.0.1", kOk},
                 {1, 1, "127.0.0.1", kOk}};
    for (const auto& c : cases) {
        RollbackSession session;
        // Another session is started first, so each row also shows that a start which fails still
        // ends what was running.
        ASSERT_EQ(session.StartSinglePlayer(&toy, false, false), kOk);
        std::string logged = RollbackLogLines([&] {
            // A null host is printed as "(none)" because streaming a null char pointer is
            // undefined.
            EXPECT_EQ(session.StartSpectating(&toy, "toy", c.players, c.inputSize, 0, c.host, 7000), c.result)
                << c.players << " x " << c.inputSize << " at " << (c.host ? c.host : "(none)");
        });
        EXPECT_EQ(session.HasBackend(), c.result == kOk) << "the old session is gone either way";
        if (c.result == kErrGeneralFailure) {
            EXPECT_NE(logged.find("Failed to parse host address"), std::string::npos) << logged;
        }
    }
}

} // namespace spectator_test
