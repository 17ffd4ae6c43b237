/*
 * Checks a rollback UDP endpoint from its handshake to its teardown, judging it by the datagrams
 * it sends, the events it queues, the lines it logs and the state it exposes. Most tests put a
 * single endpoint opposite a plain socket, move a fake clock by hand and pass forged messages
 * straight to the endpoint, so time limits can be tested to the millisecond. The others join two
 * endpoints over loopback, directly or through a lossy proxy, or switch on the simulated delay and
 * reordering. Reading events or waiting datagrams consumes them, so a test drains both before the
 * step it wants to observe. A scripted link has to complete the handshake before its inputs,
 * acknowledgements and timers can be tried.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/network/udp_proto.h"
#include "multiplayer/lib/platform.h"
#include "support/Environment.h"
#include "support/LoopbackDatagramSocket.h"
#include "support/RollbackLibrary.h"
#include "support/TextChecks.h"
#include "support/UdpLossProxy.h"

namespace udp_proto_test {

using namespace rollback;
using Event = UdpProtocol::Event;
using Bytes = std::vector<uint8_t>;

// The sender mark on the hand-built remote messages. The endpoint learns it from the handshake
// replies and rejects later traffic that carries another mark, so the messages of one scripted
// link must agree on it.
constexpr uint16_t kRemoteMagic = 0x5151;

bool Has(const std::string& text, const std::string& part) {
    return CountOf(text, part) != 0;
}

// A transport of its own on an ephemeral loopback port with one endpoint on it, which takes every
// peer datagram the transport drains.
struct Side : Udp::Callbacks {
    // Declared before udp and proto because both are handed its address: it is constructed before
    // them and destroyed after them.
    PollList poll;
    Udp udp;
    UdpProtocol proto;
    ConnectStatus status[UDP_MSG_MAX_PLAYERS];
    // The endpoint works on this array itself, not on a copy made in Connect: the peer status test
    // sets join frames after connecting and expects them to count.
    int32_t joinFrames[UDP_MSG_MAX_PLAYERS]{};

    Side() { udp.Init(0, &poll, this); }
    // The transport was opened on port 0, so the number the system picked has to be asked from the
    // socket. The cast relies on the backend being a UdpSocket.
    uint16_t Port() const { return static_cast<UdpSocket*>(udp.Backend())->LocalPort(); }
    // The defaults describe a direct link. With a nonzero relaySession the endpoint also compares
    // a message's queue with its own, as the address test further down shows.
    void Connect(uint16_t peerPort, int32_t queue = 0, int32_t relaySession = 0) {
        proto.Init(&udp, &poll, queue, htonl(INADDR_LOOPBACK), peerPort, status, joinFrames, relaySession);
    }
    // Waits up to waitMs for a datagram, then polls the transport and the endpoint once.
    void Pump(int waitMs = 0) {
        // The result of the wait is ignored on purpose of timing: a timeout still goes on to Pump,
        // so resends and other timers run without any traffic. The call needs its leading ::
        // because the member poll hides the system function.
        pollfd p{static_cast<UdpSocket*>(udp.Backend())->Descriptor(), POLLIN, 0};
        ::poll(&p, 1, waitMs);
        poll.Pump();
    }
    // Empties the endpoint's queue, so an event is handed out once. Tests also call it just to
    // discard what earlier steps left behind.
    std::vector<Event> Events() {
        std::vector<Event> all;
        Event e;
        while (proto.GetEvent(&e)) all.push_back(e);
        return all;
    }
    void OnPeerMessage(const sockaddr_in& from, const uint8_t* bytes, int32_t length) override {
        proto.ReceiveDatagram(from, bytes, length);
    }
    void OnRelayMessage(const sockaddr_in&, const RelayMsg&, int32_t) override {}
};

// The check is non-fatal: if the reader refuses the bytes, the test is marked failed and carries
// on with whatever the reader left in msg.
UdpMsg Read(const Bytes& bytes) {
    UdpMsg msg;
    EXPECT_TRUE(ReadPeerMessage(bytes.data(), bytes.size(), &msg)) << "a datagram the endpoint sent";
    return msg;
}

// Within one link the caller has to keep seq from going backwards: after 10, a 9 is dropped as out
// of order, while a repeated 10 is still taken.
UdpMsg FromRemote(UdpMsgType type, uint16_t seq) {
    UdpMsg msg(type);
    msg.hdr.magic = kRemoteMagic;
    msg.hdr.sequence_number = seq;
    return msg;
}

// Builds one input from its coordinates and a byte, so Input(7, 8, 0x12) is generation 7, frame 8,
// value 0x12.
GameInput Input(int32_t generation, int32_t frame, uint8_t value = 0, int32_t size = 1) {
    GameInput input;
    input.Init(&value, size);
    input.generation = generation;
    input.frame = frame;
    return input;
}

// An input message of one-byte inputs: values[i] is frame startFrame + i, encoded from base.
UdpMsg InputRun(int32_t generation, int32_t startFrame, const Bytes& values, uint8_t base, uint16_t seq) {
    UdpMsg msg = FromRemote(kUdpMsgInput, seq);
    msg.input.start_generation = generation;
    msg.input.start_frame = startFrame;
    msg.input.input_bytes = 1;
    // An acknowledgement of -1 covers no input, so a run built here leaves the endpoint's own
    // pending inputs alone.
    msg.input.ack_generation = -1;
    msg.input.ack_frame = -1;
    BitWriter writer(msg.input.bits, uint64_t(sizeof msg.input.bits) * 8);
    // Stands for the frame just before the run. base should be the value the receiver holds for
    // that frame: a run from frame 2 that follows the values 1, 2 for frames 0 and 1 uses base 2.
    GameInput previous = Input(generation, startFrame - 1, base);
    for (size_t i = 0; i < values.size(); i++) {
        const GameInput next = Input(generation, startFrame + int32_t(i), values[i]);
        next.Encode(previous, &writer);
        // Each input is encoded against its direct predecessor, so the chain must move on by one
        // here.
        previous = next;
    }
    msg.input.num_bits = uint16_t(writer.Offset());
    return msg;
}

// The inputs of a sent input message, decoded from zeros.
std::vector<uint8_t> DecodeFromZeros(const UdpMsg& msg) {
    std::vector<uint8_t> values;
    GameInput current = Input(0, 0, 0, msg.input.input_bytes);
    BitReader reader(msg.input.bits, msg.input.num_bits);
    // num_bits marks the end of the stream; no count of inputs is needed, because decoding stops
    // once the last bit has been read.
    while (reader.Offset() < reader.TotalBits()) {
        // current doubles as the reference for the next input, which is why one object is decoded
        // into again and again. The values come out right only for a run whose first input was
        // encoded against zeros.
        EXPECT_TRUE(current.Decode(&reader, true));
        values.push_back(current.bits[0]);
    }
    return values;
}

// One endpoint against a socket the test drives by hand, on the test's clock.
class ScriptedPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // With a fixed seed rand() yields the same sequence on each run, so a failure can be
        // repeated.
        srand(31);
        NowMs();
        // Leaves room for times in the past, such as the NowMs() - 100 that one test uses as an
        // echoed timestamp.
        clock.Advance(1000);
        side.Connect(remote.Port());
    }
    // The sent datagrams waiting at the remote socket.
    std::vector<UdpMsg> Sent() {
        // Reading empties the socket, so a bare call to Sent() serves to forget earlier traffic
        // before a count is taken.
        std::vector<UdpMsg> all;
        for (const Bytes& bytes : remote.ReceiveWaiting()) all.push_back(Read(bytes));
        return all;
    }
    // Synchronize, answered by five matching replies from the remote; the last one carries lastSeq.
    void MakeRunning(uint16_t lastSeq = 0) {
        side.proto.Synchronize();
        for (int i = 0; i < UdpProtocol::kNumSyncPackets; i++) {
            // Each matching reply makes the endpoint send its next request, so a fresh one must be
            // waiting on every turn, and the reply has to echo the random value of that one.
            const std::vector<UdpMsg> sent = Sent();
            ASSERT_FALSE(sent.empty());
            // Sync replies are not held to the order check that other messages meet: the step from
            // 0 to a lastSeq of 65535 is taken, and lastSeq becomes the number later messages are
            // compared with.
            UdpMsg reply = FromRemote(kUdpMsgSyncReply, i + 1 == UdpProtocol::kNumSyncPackets ? lastSeq : 0);
            reply.sync_reply.sync_random_echo = sent.back().sync_request.sync_random;
            side.proto.ReceiveMessage(reply, 16);
        }
        ASSERT_EQ(side.proto.CurrentState(), UdpProtocol::Running);
        // Handshake events and datagrams are thrown away here, so that a test starts with an empty
        // queue and an empty socket.
        side.Events();
        Sent();
    }
    void Receive(const UdpMsg& msg) { side.proto.ReceiveMessage(msg, 64); }
    // Drains the whole queue and drops events of other types, so a second call reports just the
    // frames that arrived since the first.
    std::vector<int32_t> InputFrames() {
        std::vector<int32_t> frames;
        for (const Event& e : side.Events()) {
            if (e.type == Event::Input) frames.push_back(e.input.frame);
        }
        return frames;
    }

    // Declared first, so the fake time is in force before side and its endpoint are constructed
    // and remains until they are gone.
    RollbackFakeClock clock;
    LoopbackDatagramSocket remote;
    Side side;
};

// --- Handshake ---

TEST(RollbackUdpProtocol, TwoEndpointsSynchroniseInFiveRoundTripsAndThenRejectStrangers) {
    srand(5);
    Side a, b;
    a.Connect(b.Port());
    b.Connect(a.Port());
    const std::string log = RollbackLogLines([&] {
        a.proto.Synchronize();
        b.proto.Synchronize();
        // Uses real time: each round waits up to 5 ms per side, so 200 rounds bound the handshake
        // at about two seconds of waiting, and the loop ends early once both sides are running.
        for (int i = 0; i < 200 && (a.proto.CurrentState() != UdpProtocol::Running ||
                                    b.proto.CurrentState() != UdpProtocol::Running);
             i++) {
            a.Pump(5);
            b.Pump(5);
        }
    });
    EXPECT_EQ(CountOf(log, "Synchronized!\n"), 2u) << log;
    for (Side* side : {&a, &b}) {
        std::vector<std::string> kinds;
        for (const Event& e : side->Events()) {
            std::string text = std::to_string(e.type);
            if (e.type == Event::Synchronizing) {
                text += "(" + std::to_string(e.synchronizing.total) + "," +
                        std::to_string(e.synchronizing.count) + ")";
            }
            kinds.push_back(text);
        }
        // Five round trips give four progress events, 1 of 5 to 4 of 5. The fifth reply is
        // reported by the closing event 2 instead of a "1(5,5)".
        EXPECT_EQ(kinds, (std::vector<std::string>{"0", "1(5,1)", "1(5,2)", "1(5,3)", "1(5,4)", "2"}));
    }
    EXPECT_EQ(a.proto.RemoteMagic(), b.proto.Magic());
    EXPECT_EQ(b.proto.RemoteMagic(), a.proto.Magic());

    UdpMsg stranger(kUdpMsgKeepAlive);
    // One above the mark that b learned from a is sure to differ from it; the cast wraps 65535 to
    // 0. The sequence number is an ordinary one, so the mark alone causes the rejection.
    stranger.hdr.magic = uint16_t(a.proto.Magic() + 1);
    stranger.hdr.sequence_number = 1;
    const std::string rejected = RollbackLogLines([&] { b.proto.ReceiveMessage(stranger, 12); });
    EXPECT_EQ(rejected, "recv rejecting keep alive.\n");
}

TEST_F(ScriptedPeer, SyncMessagesOutOfTurnAreLoggedAndIgnored) {
    side.proto.Synchronize();
    const UdpMsg request = Sent().at(0);
    UdpMsg wrong = FromRemote(kUdpMsgSyncReply, 0);
    // Off by one from the expected echo and kept within 16 bits, so 65535 becomes 0 and not 65536.
    wrong.sync_reply.sync_random_echo = (request.sync_request.sync_random + 1) & 0xFFFF;
    EXPECT_EQ(RollbackLogLines([&] { Receive(wrong); }),
              "recv sync-reply (" + std::to_string(wrong.sync_reply.sync_random_echo) + ").\nsync reply " +
                  std::to_string(wrong.sync_reply.sync_random_echo) +
                  " != " + std::to_string(request.sync_request.sync_random) + ".  Keep looking...\n");
    // A wrong echo counts as no round trip: neither the opening event nor a progress step is
    // queued.
    EXPECT_TRUE(side.Events().empty());

    side.proto.Disconnect();
    UdpMsg syncRequest = FromRemote(kUdpMsgSyncRequest, 0);
    syncRequest.sync_request.sync_random = 9;
    EXPECT_EQ(RollbackLogLines([&] { Receive(syncRequest); }),
              "recv sync-request (9).\nIgnoring sync request as current_state is Disconnected.\n");
    // The request is logged as received, yet a disconnected endpoint answers nothing.
    EXPECT_TRUE(Sent().empty());
}

// The retry needs more than 2000 ms of waiting: at exactly 2000 the endpoint stays silent, and at
// 2001 it sends one new request.
TEST_F(ScriptedPeer, AnEndpointStillSyncingAfterTwoSecondsAsksAgain) {
    side.proto.Synchronize();
    // Also takes the first request out of the socket, so the count further down covers the repeat
    // alone.
    ASSERT_EQ(Sent().size(), 1u);
    clock.Advance(2000);
    EXPECT_EQ(RollbackLogLines([&] { side.proto.Poll(); }), "");
    clock.Advance(1);
    const std::string log = RollbackLogLines([&] { side.proto.Poll(); });
    EXPECT_TRUE(Has(log, "No luck syncing after 2000 ms... Re-queueing sync packet.\n")) << log;
    const std::vector<UdpMsg> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hdr.type, kUdpMsgSyncRequest);
}

// --- Sequence numbers ---

TEST_F(ScriptedPeer, SequenceNumbersWrapAndFarOutOfOrderOnesAreDropped) {
    struct Case {
        uint16_t last, arriving;
        bool accepted;
    };
    // The step from last to arriving is taken modulo 65536. 65535 to 0 is a step of 1, 10 to 10 is
    // 0, and 100 to 32868 is 32768, which is still accepted. 10 to 40000 is 39990, and 10 to 9 is
    // 65535, so both are dropped.
    const Case cases[] = {
        {65535, 0, true}, {10, 40000, false}, {10, 10, true}, {10, 9, false}, {100, 32868, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.last) + " then " + std::to_string(c.arriving));
        // Every case needs its own starting sequence number, so the endpoint is cleared and taken
        // through the handshake again.
        side.proto.Reset();
        MakeRunning(c.last);
        const std::string log = RollbackLogLines([&] { Receive(FromRemote(kUdpMsgKeepAlive, c.arriving)); });
        if (c.accepted) {
            EXPECT_EQ(log, "recv keep alive.\n");
            EXPECT_EQ(side.proto.RecvSeq(), c.arriving);
        } else {
            EXPECT_EQ(log, "dropping out of order packet (seq: " + std::to_string(c.arriving) +
                               ", last seq:" + std::to_string(c.last) + ")\n");
            // A dropped message must not move the received number, or one stray datagram would
            // make the valid ones after it look old.
            EXPECT_EQ(side.proto.RecvSeq(), c.last);
        }
    }
}

// --- Silence ---

TEST_F(ScriptedPeer, SilenceInterruptsThenDisconnectsEachOnce) {
    MakeRunning();
    side.proto.SetDisconnectTimeout(5000);
    side.proto.SetInterruptTimeout(750);
    std::vector<std::string> seen;
    // Polling goes on well past both limits, which is what shows that neither event is repeated
    // while the silence lasts.
    for (int ms = 0; ms <= 7000; ms += 50) {
        side.proto.Poll();
        for (const Event& e : side.Events()) {
            seen.push_back(std::to_string(ms) + ":" + std::to_string(e.type) +
                           (e.type == Event::NetworkInterrupted
                                ? "(" + std::to_string(e.network_interrupted.disconnect_timeout) + ")"
                                : ""));
        }
        clock.Advance(50);
    }
    // The limits have to be exceeded, not just met, so with steps of 50 ms a limit of 750 fires at
    // 800 and one of 5000 at 5050. The interruption reports 5000 - 750 = 4250, the span between
    // the limits, not the 4200 ms left at that poll.
    EXPECT_EQ(seen, (std::vector<std::string>{"800:5(4250)", "5050:4"}));
}

TEST_F(ScriptedPeer, AMessageAfterAnInterruptionResumesTheLink) {
    MakeRunning();
    side.proto.SetDisconnectTimeout(5000);
    side.proto.SetInterruptTimeout(750);
    clock.Advance(751);
    side.proto.Poll();
    ASSERT_EQ(side.Events().at(0).type, Event::NetworkInterrupted);
    Receive(FromRemote(kUdpMsgKeepAlive, 1));
    std::vector<Event> events = side.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, Event::NetworkResumed);
    // Since the handshake 751 + 4999 = 5750 ms have passed, enough to disconnect if the keep-alive
    // had not counted. Since the keep-alive it is 4999, just under the limit. A new interruption
    // is allowed here, so only a disconnect is ruled out.
    clock.Advance(4999);
    side.proto.Poll();
    for (const Event& e : side.Events()) {
        EXPECT_NE(e.type, Event::Disconnected) << "the accepted message restarted the silence count";
    }
}

TEST_F(ScriptedPeer, FiveSecondsAfterDisconnectTheTransportIsLetGo) {
    MakeRunning();
    side.proto.Disconnect();
    // The linger time follows the same strict rule as the other timers: at 5000 ms the transport
    // is still held, and one millisecond later it is released.
    clock.Advance(5000);
    EXPECT_EQ(RollbackLogLines([&] { side.proto.Poll(); }), "");
    EXPECT_TRUE(side.proto.HasTransport());
    clock.Advance(1);
    EXPECT_EQ(RollbackLogLines([&] { side.proto.Poll(); }), "Shutting down udp connection.\n");
    EXPECT_FALSE(side.proto.HasTransport());

    // Without a transport the endpoint takes and sends nothing.
    EXPECT_FALSE(side.proto.AcceptsMessage(LoopbackDatagramSocket::Address(remote.Port()),
                                           FromRemote(kUdpMsgKeepAlive, 1)));
    side.proto.SendInput(Input(0, 0));
    // Far beyond the 200 ms after which a running link resends or sends a keep-alive, so a timer
    // still at work would show up in the log or at the socket.
    clock.Advance(1000);
    EXPECT_EQ(RollbackLogLines([&] { side.proto.Poll(); }), "");
    EXPECT_TRUE(side.proto.PendingInputs().empty());
    EXPECT_TRUE(Sent().empty());
}

// An endpoint without Init has no transport. Its calls must return quietly: Poll still reports
// true, inputs are not queued and messages are not accepted.
TEST(RollbackUdpProtocol, AnEndpointBeforeInitIgnoresEverything) {
    UdpProtocol proto;
    EXPECT_TRUE(proto.Poll());
    proto.Synchronize();
    proto.SendInput(Input(0, 0));
    EXPECT_TRUE(proto.PendingInputs().empty());
    EXPECT_FALSE(proto.AcceptsMessage(LoopbackDatagramSocket::Address(1), UdpMsg(kUdpMsgKeepAlive)));
    Event e;
    EXPECT_FALSE(proto.GetEvent(&e));
}

// --- Who may speak on a link ---

TEST(RollbackUdpProtocol, OnlyThePeerAddressMaySpeakAndRelayedLinksAlsoCheckTheQueue) {
    struct Case {
        const char* name;
        int32_t relaySession;
        uint8_t byte0;
        bool fromPeer;
        bool accepted;
    };
    // The endpoint is on queue 2 in every case. The direct link accepts a message whose queue byte
    // is 0, so the queue is compared on relayed links only; there both the address and the queue
    // must match.
    const Case cases[] = {
        {"direct, from the peer", 0, 0, true, true},
        {"direct, from elsewhere", 0, 0, false, false},
        {"relayed, own queue, from the relay", 77, 2, true, true},
        {"relayed, another queue", 77, 3, true, false},
        {"relayed, own queue, from elsewhere", 77, 2, false, false},
    };
    LoopbackDatagramSocket peer, stranger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Side side;
        side.Connect(peer.Port(), 2, c.relaySession);
        UdpMsg msg(kUdpMsgKeepAlive);
        // The lowest byte names the queue. The 0x11 above it is filler that must not disturb the
        // comparison: 0x1102 still matches queue 2.
        msg.hdr.session = 0x1100u | c.byte0;
        const sockaddr_in from = LoopbackDatagramSocket::Address(c.fromPeer ? peer.Port() : stranger.Port());
        EXPECT_EQ(side.proto.AcceptsMessage(from, msg), c.accepted);
    }
}

TEST_F(ScriptedPeer, DatagramsTheReaderRefusesNeverReachTheHandlers) {
    MakeRunning();
    UdpMsg run = InputRun(0, 0, {1, 2, 3}, 0, 1);
    Bytes bytes(kUdpMsgBufferBytes);
    // The writer returns the length it used, and the buffer is cut to that, because the reader
    // judges a datagram by its exact size.
    bytes.resize(WritePeerMessage(run, bytes.data(), bytes.size()));
    const sockaddr_in from = LoopbackDatagramSocket::Address(remote.Port());
    // One byte is held back from the length. The missing "recv " line shows that the message was
    // refused before any handler saw it, and the same bytes at full length are then accepted, so
    // the cut was the cause.
    const std::string log = RollbackLogLines(
        [&] { EXPECT_FALSE(side.proto.ReceiveDatagram(from, bytes.data(), int32_t(bytes.size()) - 1)); });
    EXPECT_FALSE(Has(log, "recv ")) << log;
    EXPECT_TRUE(InputFrames().empty());
    EXPECT_TRUE(side.proto.ReceiveDatagram(from, bytes.data(), int32_t(bytes.size())));
    EXPECT_EQ(InputFrames(), (std::vector<int32_t>{0, 1, 2}));
}

// --- Inputs ---

TEST_F(ScriptedPeer, ARunStartingBeforeTheExpectedFrameSkipsTheOldFrames) {
    MakeRunning();
    Receive(InputRun(0, 0, {1, 2, 3, 4, 5}, 0, 1));
    EXPECT_EQ(InputFrames(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // Covers frames 2 to 7 and is encoded from 2, the value of frame 1, as a sender would do that
    // has seen no acknowledgement past frame 1. Frames 2 to 4 are stepped over and 5 to 7 are
    // delivered.
    const std::string log = RollbackLogLines([&] { Receive(InputRun(0, 2, {3, 4, 5, 6, 7, 8}, 2, 2)); });
    for (int frame : {2, 3, 4}) {
        EXPECT_TRUE(Has(log, "Skipping past frame:(0, " + std::to_string(frame) + ") current is (0, 4).\n"))
            << log;
    }
    std::vector<std::pair<int32_t, uint8_t>> got;
    for (const Event& e : side.Events()) got.push_back({e.input.frame, e.input.bits[0]});
    // Values matter as well as frames: stepping over the old inputs must still decode them, or the
    // new ones would be read from the wrong place in the stream.
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, uint8_t>>{{5, 6}, {6, 7}, {7, 8}}));
}

TEST_F(ScriptedPeer, AnAcknowledgementDropsEveryPendingInputUpToIt) {
    struct Case {
        const char* name;
        std::function<UdpMsg()> ack;
    };
    // Both message types carry an acknowledgement and must have the same effect. The second has no
    // run written into it, so an acknowledgement does not depend on inputs coming along.
    const Case cases[] = {
        {"input ack",
         [] {
             UdpMsg m = FromRemote(kUdpMsgInputAck, 1);
             m.input_ack.ack_generation = 3;
             m.input_ack.ack_frame = 10;
             return m;
         }},
        {"input message",
         [] {
             UdpMsg m = FromRemote(kUdpMsgInput, 1);
             m.input.ack_generation = 3;
             m.input.ack_frame = 10;
             return m;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        side.proto.Reset();
        MakeRunning();
        // Acknowledging (3, 10) compares generations first and frames second. (2, 50) goes
        // although 50 is above 10, (3, 9) and (3, 10) go, (3, 11) stays, and (4, 0) stays although
        // 0 is below 10.
        for (const GameInput& in : {Input(2, 50), Input(3, 9), Input(3, 10), Input(3, 11), Input(4, 0)}) {
            side.proto.SendInput(in);
        }
        Receive(c.ack());
        std::vector<std::pair<int32_t, int32_t>> left;
        for (const GameInput& in : side.proto.PendingInputs()) left.push_back({in.generation, in.frame});
        EXPECT_EQ(left, (std::vector<std::pair<int32_t, int32_t>>{{3, 11}, {4, 0}}));
        EXPECT_EQ(side.proto.LastAckedInput().frame, 10);
        // Generation 5 is above both remaining inputs, so acknowledging it clears them before the
        // next case. Reusing sequence number 2 on a further turn is fine, since an equal number is
        // accepted.
        while (!side.proto.PendingInputs().empty()) {
            UdpMsg all = FromRemote(kUdpMsgInputAck, 2);
            all.input_ack.ack_generation = 5;
            Receive(all);
        }
    }
}

// An endpoint that has received nothing acknowledges frame -1, which travels as 0x7FFFFFFF: read back
// with its sign it acknowledges nothing.
TEST_F(ScriptedPeer, AnAcknowledgementOfNoFrameKeepsEveryPendingInput) {
    MakeRunning();
    side.proto.SendInputAck();
    const UdpMsg sent = Sent().at(0);
    // The frame travels in 31 bits, and -1 cut to 31 bits is 0x7FFFFFFF.
    EXPECT_EQ(sent.input_ack.ack_frame, 0x7FFFFFFF);
    side.proto.SendInput(Input(0, 0));
    side.proto.SendInput(Input(0, 1));
    UdpMsg ack = FromRemote(kUdpMsgInputAck, 1);
    ack.input_ack.ack_generation = 0;
    ack.input_ack.ack_frame = sent.input_ack.ack_frame;
    Receive(ack);
    // Read as a large positive frame, the echoed value would cover (0, 0) and (0, 1), and inputs
    // the peer has not received would be lost.
    EXPECT_EQ(side.proto.PendingInputs().size(), 2u);
}

TEST_F(ScriptedPeer, AMessageCarriesOnlyTheOldestPendingGeneration) {
    MakeRunning();
    side.proto.SendInput(Input(7, 7, 0x11));
    side.proto.SendInput(Input(7, 8, 0x12));
    side.proto.SendInput(Input(9, 9, 0x21));
    // SendInput sends the pending run again each time, so the last datagram shows what the
    // endpoint makes of all three inputs.
    UdpMsg last = Sent().back();
    // A run has a single start generation and consecutive frames, so the input of generation 9
    // stays behind until generation 7 is acknowledged.
    EXPECT_EQ(last.input.start_generation, 7);
    EXPECT_EQ(last.input.start_frame, 7);
    EXPECT_EQ(DecodeFromZeros(last), (std::vector<uint8_t>{0x11, 0x12}));

    UdpMsg ack = FromRemote(kUdpMsgInputAck, 1);
    ack.input_ack.ack_generation = 7;
    ack.input_ack.ack_frame = 8;
    Receive(ack);
    // With (7, 8) acknowledged, generation 9 is the oldest pending one. The message must start at
    // frame 9, which had been waiting, and not at the frame added here.
    side.proto.SendInput(Input(9, 10, 0x22));
    last = Sent().back();
    EXPECT_EQ(last.input.start_generation, 9);
    EXPECT_EQ(last.input.start_frame, 9);
    EXPECT_EQ(DecodeFromZeros(last), (std::vector<uint8_t>{0x21, 0x22})) << "encoded against zeros";
}

TEST_F(ScriptedPeer, ANewGenerationDropsPendingFramesFromItsStartOn) {
    MakeRunning();
    for (const GameInput& in : {Input(5, 98), Input(5, 100), Input(5, 101), Input(100, 100)}) {
        side.proto.SendInput(in);
    }
    // An input is dropped if it belongs to an older generation and its frame is 100 or later. (5,
    // 98) lies before the new generation's start and is kept; (100, 100) already belongs to it.
    const std::string log = RollbackLogLines([&] { side.proto.OnNewGeneration(100); });
    EXPECT_EQ(log, "OnNewGeneration generation: 100.\n"
                   "Throwing away old generation pending output frame (5, 100)\n"
                   "Throwing away old generation pending output frame (5, 101)\n");
    std::vector<std::pair<int32_t, int32_t>> left;
    for (const GameInput& in : side.proto.PendingInputs()) left.push_back({in.generation, in.frame});
    EXPECT_EQ(left, (std::vector<std::pair<int32_t, int32_t>>{{5, 98}, {100, 100}}));
}

TEST_F(ScriptedPeer, PeerDataThatWouldBreakTheEndpointIsRefusedAndTheNextGoodMessageStillCounts) {
    MakeRunning();
    side.proto.SetInputSize(1);
    side.proto.SetStartFrame(5);
    Receive(InputRun(5, 5, {1, 2}, 0, 1)); // generation 5 up to frame 6
    ASSERT_EQ(InputFrames(), (std::vector<int32_t>{5, 6}));

    UdpMsg wrongSize = InputRun(5, 7, {3}, 2, 2);
    // Changed after encoding, so the stream itself is in order and just the declared size
    // disagrees with the session's.
    wrongSize.input.input_bytes = 2;
    UdpMsg malformed = FromRemote(kUdpMsgInput, 2);
    malformed.input.start_generation = 5;
    malformed.input.start_frame = 7;
    malformed.input.input_bytes = 1;
    malformed.input.bits[0] = 0b101; // changed, raw bytes follow, but the stream ends
    malformed.input.num_bits = 5;
    struct Case {
        const char* name;
        UdpMsg msg;
        const char* line;
    };
    // After frames 5 and 6 the next expected frame is 7. All cases reuse sequence number 2, which
    // the order check lets through, so each refusal comes from the checks on the run itself.
    const Case cases[] = {
        {"before the start frame", InputRun(5, 4, {3}, 2, 2),
         "Refusing input run: start frame 4 is before the endpoint's start frame 5.\n"},
        {"beyond the next frame", InputRun(5, 9, {3}, 2, 2),
         "Refusing input run: frame 9 lies beyond the next expected frame 7.\n"},
        {"an older generation", InputRun(3, 7, {3}, 0, 2),
         "Refusing input run: generation 3 is older than the received generation 5.\n"},
        {"another input size", wrongSize,
         "Refusing input run: 2 input bytes, the session's inputs have 1.\n"},
        {"a malformed stream", malformed, "Refusing input run: its stream is malformed at frame 7.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GameInput before = side.proto.LastReceivedInput();
        const std::string log = RollbackLogLines([&] { Receive(c.msg); });
        EXPECT_TRUE(Has(log, c.line)) << log;
        EXPECT_TRUE(InputFrames().empty());
        // The last received input is what the endpoint acknowledges and decodes from, so a refused
        // run, even one that fails halfway through its stream, must leave it untouched.
        EXPECT_TRUE(side.proto.LastReceivedInput().Equals(before));
    }
    // Follows on from frame 6, whose value is 2, and decodes properly only if none of the refused
    // runs left a trace.
    Receive(InputRun(5, 7, {3, 4}, 2, 3));
    EXPECT_EQ(InputFrames(), (std::vector<int32_t>{7, 8}));
}

// A new generation may start at any frame, up to the one before the largest: a run whose next frame
// would be the largest frame number is refused whole, without its count wrapping.
TEST_F(ScriptedPeer, ARunThatWouldReachTheLargestFrameNumberIsRefusedWhole) {
    MakeRunning();
    side.proto.SetInputSize(1);
    // Two inputs from here would be frames INT32_MAX - 1 and INT32_MAX. The second is not allowed,
    // so the run is refused including its valid first frame; the same start with one input passes.
    const int32_t last = INT32_MAX - 1;
    const std::string log = RollbackLogLines([&] { Receive(InputRun(3, last, {1, 2}, 0, 1)); });
    EXPECT_TRUE(Has(log, "Refusing input run: its frames reach the largest frame number.\n")) << log;
    EXPECT_TRUE(InputFrames().empty());
    Receive(InputRun(3, last, {1}, 0, 2));
    EXPECT_EQ(InputFrames(), (std::vector<int32_t>{last}));
}

// A link that starts at a join frame has received nothing before it: a first run that starts later
// would leave the frames between missing, and is refused until one that holds the start frame comes.
TEST_F(ScriptedPeer, TheFirstRunOfALinkStartedAtAFrameMustHoldThatFrame) {
    MakeRunning();
    side.proto.SetInputSize(1);
    side.proto.SetStartFrame(40);
    // 41 misses the start frame by one and 44 by more; both leave a gap. The refusal keeps the
    // last received frame at 39, one before the start, so the peer goes on offering frame 40.
    for (int32_t start : {41, 44}) {
        const std::string log = RollbackLogLines([&] { Receive(InputRun(30, start, {1, 2}, 0, 1)); });
        EXPECT_TRUE(Has(log, "Refusing input run: the link starts at frame 40 and its first run at frame " +
                                 std::to_string(start) + ".\n"))
            << log;
        EXPECT_TRUE(InputFrames().empty()) << start;
        EXPECT_EQ(side.proto.LastReceivedInput().frame, 39) << "nothing received, nothing acknowledged";
    }
    Receive(InputRun(30, 40, {1, 2, 3}, 0, 2));
    EXPECT_EQ(InputFrames(), (std::vector<int32_t>{40, 41, 42}));
}

// Inputs stored before a link runs become its pending output and go out as its first run, encoded
// against zeros from the oldest on; whatever was pending before is gone.
TEST_F(ScriptedPeer, InputsStoredBeforeTheLinkRunsGoOutWithItsFirstRun) {
    MakeRunning();
    side.proto.SendInput(Input(0, 3, 0x07)); // a leftover the new output replaces
    Sent();
    side.proto.SetStartFrame(20);
    side.proto.SetPendingOutput({Input(10, 20, 0x31), Input(10, 21, 0x32), Input(10, 22, 0x33)});
    side.proto.SendInput(Input(10, 23, 0x34));
    // Had the leftover (0, 3) survived, its older generation would have gone out in place of this
    // run, since a message carries the oldest pending generation.
    const UdpMsg last = Sent().back();
    EXPECT_EQ(last.input.start_generation, 10);
    EXPECT_EQ(last.input.start_frame, 20);
    EXPECT_EQ(DecodeFromZeros(last), (std::vector<uint8_t>{0x31, 0x32, 0x33, 0x34}));
    // Three stored inputs and the one sent afterwards. Sending does not remove them; that takes an
    // acknowledgement.
    EXPECT_EQ(side.proto.PendingInputs().size(), 4u);
}

// --- Link quality ---

TEST_F(ScriptedPeer, QualityReportsMeasureTheRoundTripAndCarryRateAndDelay) {
    MakeRunning();
    // The second argument is the local frame delay, which the next report has to carry.
    side.proto.UpdateFrameAdvantage(0, 3);
    side.proto.Poll();
    // Other datagrams may share the same poll, so the report is picked out by type; the assertion
    // after the loop stops the test if there was none.
    UdpMsg report;
    for (const UdpMsg& m : Sent()) {
        if (m.hdr.type == kUdpMsgQualityReport) report = m;
    }
    ASSERT_EQ(report.hdr.type, kUdpMsgQualityReport);
    EXPECT_EQ(report.quality_report.ping, NowMs());
    EXPECT_EQ(report.quality_report.frame_rate, 60);
    EXPECT_EQ(report.quality_report.frame_delay, 3);

    // The report carries its own sending time and the reply returns it, so the round trip is the
    // present time less the echoed one: 37 ms, with no need for the two clocks to agree.
    clock.Advance(37);
    UdpMsg reply = FromRemote(kUdpMsgQualityReply, 1);
    reply.quality_reply.pong = report.quality_report.ping;
    Receive(reply);
    EXPECT_EQ(side.proto.RoundTripTime(), 37);

    UdpMsg theirs = FromRemote(kUdpMsgQualityReport, 2);
    theirs.quality_report.frame_rate = 30;
    theirs.quality_report.frame_delay = -2;
    theirs.quality_report.ping = 123456;
    Receive(theirs);
    const std::vector<UdpMsg> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hdr.type, kUdpMsgQualityReply);
    // The peer's ping is returned unchanged. It is a time on the peer's clock and has no meaning
    // on this side.
    EXPECT_EQ(sent[0].quality_reply.pong, 123456u);
    EXPECT_EQ(side.proto.RemoteFrameRate(), 30);
    EXPECT_EQ(side.proto.RemoteFrameDelay(), -2);
}

// The report carries the rate in one signed byte while the measured rate is a full integer: an
// unpaced session easily measures more than 127 frames per second, which must not reach the peer
// as a negative rate (142 would wrap to -114) nor as a small one (256 would wrap to 0).
TEST_F(ScriptedPeer, TheReportedFrameRateSaturatesAtTheByteRange) {
    MakeRunning();
    struct Case {
        int32_t local;
        int8_t sent;
    };
    // Rates from 0 to 127 pass unchanged, larger ones become 127 and negative ones 0. 128 is the
    // first value that would no longer fit in the signed byte.
    const Case cases[] = {{60, 60},   {127, 127},  {128, 127}, {142, 127},
                          {256, 127}, {1000, 127}, {0, 0},     {-3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        side.proto.SetLocalFrameRate(c.local);
        side.proto.Poll();
        UdpMsg report;
        for (const UdpMsg& m : Sent()) {
            if (m.hdr.type == kUdpMsgQualityReport) report = m;
        }
        ASSERT_EQ(report.hdr.type, kUdpMsgQualityReport);
        EXPECT_EQ(report.quality_report.frame_rate, c.sent);
        clock.Advance(1001); // the report interval is a whole second
    }
}

// A peer that still wraps its rate sends negative bytes: no negative rate reaches the statistics or
// the frame-advantage estimate, where it would turn into a huge unsigned progress.
TEST_F(ScriptedPeer, ANegativeRemoteFrameRateIsReadAsZero) {
    MakeRunning();
    struct Case {
        int8_t received;
        int32_t rate;
    };
    // The full signed byte range is tried: 127 stays as it is, while -1, -114 and -128 all read as
    // 0.
    const Case cases[] = {{30, 30}, {-114, 0}, {127, 127}, {-128, 0}, {0, 0}, {-1, 0}};
    uint16_t seq = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.received));
        UdpMsg report = FromRemote(kUdpMsgQualityReport, seq++);
        report.quality_report.frame_rate = c.received;
        Receive(report);
        EXPECT_EQ(side.proto.RemoteFrameRate(), c.rate);
    }
    // With the last report's rate of 0 the remote is taken as standing still.
    Receive(InputRun(0, 0, Bytes(10, 1), 0, seq++)); // last received frame 9
    UdpMsg negative = FromRemote(kUdpMsgQualityReport, seq++);
    negative.quality_report.frame_rate = -114;
    Receive(negative);
    clock.Advance(500);
    side.proto.UpdateFrameAdvantage(20, 2);
    // Local frame 20 less the last received frame 9 gives 11. At rate 0 the 500 ms of waiting add
    // nothing, where a rate of 30 would have credited the remote with 500 * 30 / 1000 = 15 more
    // frames.
    EXPECT_EQ(side.proto.FrameAdvantage(), 20 - 9);
}

TEST_F(ScriptedPeer, AQuietLinkResendsItsInputsAndOtherwiseSendsKeepAlives) {
    MakeRunning();
    side.proto.SendInput(Input(0, 0, 9));
    side.proto.Poll(); // the first pass of every timer
    Sent();
    // Again a strict limit: 200 ms without input traffic is tolerated, and 201 ms makes the
    // endpoint send the unacknowledged input once more.
    clock.Advance(200);
    EXPECT_FALSE(Has(RollbackLogLines([&] { side.proto.Poll(); }), "Resending"));
    clock.Advance(1);
    const std::string resend = RollbackLogLines([&] { side.proto.Poll(); });
    EXPECT_TRUE(Has(resend, "Haven't exchanged packets in a while (last received:-1  last sent:0).  "
                            "Resending.\n"))
        << resend;
    std::vector<UdpMsg> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hdr.type, kUdpMsgInput);
    EXPECT_EQ(DecodeFromZeros(sent[0]), (std::vector<uint8_t>{9}));

    // Inputs arriving keep the resend quiet; then only a keep-alive goes out after 200 ms of no sending.
    clock.Advance(150);
    Receive(InputRun(0, 0, {1}, 0, 1));
    // Now 150 + 51 = 201 ms have passed since the resend, so something has to be sent, but just 51
    // ms since inputs arrived, so the resend is not due although an input is still pending.
    clock.Advance(51);
    const std::string keepAlive = RollbackLogLines([&] { side.proto.Poll(); });
    EXPECT_TRUE(Has(keepAlive, "Sending keep alive packet\n")) << keepAlive;
    EXPECT_FALSE(Has(keepAlive, "Resending")) << keepAlive;
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hdr.type, kUdpMsgKeepAlive);
}

TEST_F(ScriptedPeer, FrameAdvantageWorkedRow) {
    MakeRunning();
    UdpMsg reply = FromRemote(kUdpMsgQualityReply, 1);
    reply.quality_reply.pong = NowMs() - 100; // round trip 100: half 50
    Receive(reply);
    UdpMsg report = FromRemote(kUdpMsgQualityReport, 2);
    report.quality_report.frame_rate = 30;
    Receive(report);
    // Without a received frame there is nothing to compare with, so the estimate stays 0 even
    // though rate and round trip are known.
    side.proto.UpdateFrameAdvantage(20, 2);
    EXPECT_EQ(side.proto.FrameAdvantage(), 0) << "no input received yet";
    Receive(InputRun(0, 0, Bytes(10, 1), 0, 3)); // last received frame 9
    clock.Advance(150);
    side.proto.UpdateFrameAdvantage(20, 2);
    // (20 - 9) + 50 * 60 / 1000 - ((150 + 50) * 30) / 1000 = 11 + 3 - 6
    EXPECT_EQ(side.proto.FrameAdvantage(), 8);
    EndpointStats stats;
    side.proto.GetNetworkStats(&stats);
    EXPECT_EQ(stats.local_frames_behind, 8);
    EXPECT_EQ(stats.ping, 100);
}

TEST_F(ScriptedPeer, TheStatisticsLineAppearsOncePerSecondWhileRunning) {
    MakeRunning();
    std::string log;
    for (int ms = 0; ms < 3000; ms += 100) {
        log += RollbackLogLines([&] { side.proto.Poll(); });
        clock.Advance(100);
    }
    // The polls run from 0 to 2900 ms, and one line is due per second, starting with the first
    // poll.
    EXPECT_EQ(CountOf(log, "Network Stats -- Bandwidth: "), 3u) << log;
    // At the first poll the fake clock has not moved since the handshake, and a rate divided by
    // zero elapsed time would be printed as inf or nan.
    EXPECT_FALSE(Has(log, "inf")) << log;
    EXPECT_FALSE(Has(log, "nan")) << log;
}

// --- Peer status ---

TEST_F(ScriptedPeer, PeerStatusMergesDisconnectsOnlyAfterTheJoinFrame) {
    MakeRunning();
    // Set after Connect and after the handshake, which works because the endpoint reads the shared
    // array when a status arrives.
    for (int32_t& join : side.joinFrames) join = 5;
    UdpMsg first = FromRemote(kUdpMsgInput, 1);
    // The starting point for the merge: player 1 stands at frame 3, still before join frame 5, and
    // the others at 10.
    const int32_t firstFrames[] = {10, 3, 10, 10};
    for (int i = 0; i < 4; i++) first.input.peer_status[i].last_frame = firstFrames[i];
    Receive(first);

    struct Case {
        const char* name;
        UdpConnectStatus theirs;
        bool connected;
        int32_t frame;
    };
    // Row by row: the first keeps the larger frame 10, is past frame 5 and disconnects. The second
    // rises from 3 to 4, still before 5, so it stays connected. The third takes frame 2 although
    // 10 is larger, because its generation 4 beats 0. The fourth moves from 10 to 20.
    const Case cases[] = {
        {"past its join frame: the disconnect is taken", {true, 0, 4}, false, 10},
        {"before its join frame: the disconnect waits", {true, 0, 4}, true, 4},
        {"a higher generation replaces ours", {false, 4, 2}, true, 2},
        {"the same generation: the larger last frame", {false, 0, 20}, true, 20},
    };
    UdpMsg second = FromRemote(kUdpMsgInput, 2);
    // A row's position is the player it is meant for, so the table must keep the order of
    // firstFrames.
    for (int i = 0; i < 4; i++) second.input.peer_status[i] = cases[i].theirs;
    Receive(second);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(cases[i].name);
        int32_t frame = 0;
        EXPECT_EQ(side.proto.GetPeerStatus(i, &frame), cases[i].connected);
        EXPECT_EQ(frame, cases[i].frame);
    }
}

// --- Simulated network trouble ---

TEST(RollbackUdpProtocol, HeldBackMessagesGoOutOneAtATimeWithinTheirDelay) {
    // At 100 percent a message is held back whenever none is held already; those sent in the
    // meantime overtake it.
    ScopedVariable oop("ggpo_oop_percent", "100");
    ScopedVariable delay("ggpo_network_delay", std::nullopt);
    RollbackFakeClock clock;
    NowMs();
    srand(4242);
    LoopbackDatagramSocket remote;
    Side side;
    side.Connect(remote.Port());
    bool holding = false;
    int heldAt = 0;
    int created = 0;
    constexpr int kRequests = 300;
    std::vector<uint32_t> echoes;
    // Read as they come, so that the socket's buffer never overflows.
    const auto collect = [&] {
        for (const Bytes& bytes : remote.ReceiveWaiting()) {
            const UdpMsg msg = Read(bytes);
            if (msg.hdr.type == kUdpMsgSyncReply) echoes.push_back(msg.sync_reply.sync_random_echo);
        }
    };
    // One request per 10 ms takes up the first 3000 ms, and the remaining second of polls lets
    // held messages run out.
    for (int ms = 0, i = 0; ms < 4000; ms += 10) {
        clock.Advance(10);
        const std::string log = RollbackLogLines([&] {
            if (i < kRequests) {
                UdpMsg request = FromRemote(kUdpMsgSyncRequest, uint16_t(i));
                // The reply echoes this number, so the echoes tell which requests were answered
                // and in what order.
                request.sync_request.sync_random = uint32_t(i++);
                side.proto.ReceiveMessage(request, 19);
            }
            side.proto.Poll();
        });
        // Checked before the new hold below, so a pass that logs both counts as the old message
        // leaving and the next one taking its place.
        if (Has(log, "sending rogue oop!")) {
            ASSERT_TRUE(holding);
            EXPECT_LE(ms - heldAt, 1000) << "held longer than ggpo_network_delay x 10 + 1000 ms";
            holding = false;
        }
        if (Has(log, "creating rogue oop (seq: ")) {
            ASSERT_FALSE(holding) << "a second message held back";
            holding = true;
            heldAt = ms;
            created++;
        }
        EXPECT_LE(CountOf(log, "creating rogue oop"), 1u);
        collect();
    }
    EXPECT_GT(created, 2);
    // Longer than the longest hold of 1000 ms, so a message still held now has to leave on the
    // next poll and the final count is complete.
    clock.Advance(1001);
    side.proto.Poll();
    collect();
    // Nothing is lost: every request was answered, the held ones out of order.
    ASSERT_EQ(echoes.size(), size_t(kRequests));
    // Without this a run in which holding back changed nothing would pass; sorting afterwards then
    // proves that no answer is missing or doubled.
    EXPECT_FALSE(std::is_sorted(echoes.begin(), echoes.end()));
    std::sort(echoes.begin(), echoes.end());
    for (int i = 0; i < kRequests; i++) EXPECT_EQ(echoes[size_t(i)], uint32_t(i));
}

TEST(RollbackUdpProtocol, ANegativeNetworkDelayHoldsBackWithinTheUsualSecond) {
    ScopedVariable oop("ggpo_oop_percent", "100");
    // By the span of ggpo_network_delay x 10 + 1000 ms, -100 would leave 0. The endpoint is
    // expected to use the plain 1000 ms instead.
    ScopedVariable delay("ggpo_network_delay", "-100");
    RollbackFakeClock clock;
    NowMs();
    srand(7);
    LoopbackDatagramSocket remote;
    Side side;
    side.Connect(remote.Port());
    UdpMsg request = FromRemote(kUdpMsgSyncRequest, 0);
    const std::string log = RollbackLogLines([&] { side.proto.ReceiveMessage(request, 19); });
    EXPECT_TRUE(Has(log, "creating rogue oop (seq: 0  delay: ")) << log;
    // The hold lies within one second, so 1000 ms later a single poll must release the message.
    clock.Advance(1000);
    EXPECT_TRUE(Has(RollbackLogLines([&] { side.proto.Poll(); }), "sending rogue oop!"));
    EXPECT_EQ(remote.ReceiveWaiting().size(), 1u);
}

TEST(RollbackUdpProtocol, ASimulatedDelayHoldsReceivedMessagesTwoThirdsOfOneToTwoDelays) {
    ScopedVariable oop("ggpo_oop_percent", std::nullopt);
    ScopedVariable delay("ggpo_network_delay", "50");
    RollbackFakeClock clock;
    NowMs();
    srand(99);
    LoopbackDatagramSocket remote;
    Side side;
    side.Connect(remote.Port());
    for (int i = 0; i < 40; i++) {
        UdpMsg request = FromRemote(kUdpMsgSyncRequest, uint16_t(i));
        request.sync_request.sync_random = uint32_t(i);
        side.proto.ReceiveMessage(request, 19);
        // Counts the milliseconds since arrival, because the clock moves by one per turn. The
        // first poll comes before any advance, so a message that was not delayed would show as 0.
        int waited = 0;
        for (;; waited++) {
            const std::string log = RollbackLogLines([&] { side.proto.Poll(); });
            // A delayed message waits in the endpoint and is handled during Poll, so its log line
            // marks the moment it takes effect.
            if (Has(log, "recv sync-request (" + std::to_string(i) + ")")) break;
            ASSERT_LT(waited, 100);
            clock.Advance(1);
        }
        // Two thirds of one delay is 50 * 2 / 3 = 33 and of two delays 100 * 2 / 3 = 66, both
        // rounded down. The guard of 100 above merely ends the test if the message does not come
        // out.
        EXPECT_GE(waited, 33);
        EXPECT_LE(waited, 66);
    }
}

// --- End to end through a lossy link ---

TEST(RollbackUdpProtocol, TwoEndpointsExchangeSixHundredFramesThroughALossyLink) {
    srand(2026);
    Side a, b;
    UdpLossProxy proxy(a.Port(), b.Port(), {0.2, 10, 40, 77});
    ASSERT_TRUE(proxy.Started());
    // Each side takes the proxy's port for its peer, so traffic in both directions has to pass
    // through the proxy.
    a.Connect(proxy.PortForA());
    b.Connect(proxy.PortForB());
    a.proto.SetInputSize(2);
    b.proto.SetInputSize(2);
    a.proto.Synchronize();
    b.proto.Synchronize();

    constexpr int32_t kFrames = 600;
    std::vector<GameInput> sent[2];
    std::vector<GameInput> received[2];
    Side* sides[2] = {&a, &b};
    for (auto& list : sent) {
        for (int32_t f = 0; f < kFrames; f++) {
            const uint8_t bits[2] = {uint8_t(rand()), uint8_t(rand() & 0x0F)};
            GameInput input;
            input.Init(bits, 2);
            input.generation = 0;
            input.frame = f;
            list.push_back(input);
        }
    }
    int32_t next[2] = {0, 0};
    const auto done = [&] {
        for (int s = 0; s < 2; s++) {
            // Receiving 600 frames is not enough: a side's pending list empties only when the
            // other side's acknowledgements have got through as well.
            if (received[s].size() < size_t(kFrames) || !sides[s]->proto.PendingInputs().empty())
                return false;
        }
        return true;
    };
    // The bound turns a stalled link into a failed assertion with both sides' positions, in place
    // of a test that hangs.
    for (int round = 0; round < 60000 && !done(); round++) {
        for (int s = 0; s < 2; s++) {
            Side& side = *sides[s];
            // A game would wait for a lagging peer; so does this one, to keep the unacknowledged run short.
            if (side.proto.CurrentState() == UdpProtocol::Running && next[s] < kFrames &&
                side.proto.PendingInputs().size() < 48) {
                side.proto.SendInput(sent[s][size_t(next[s]++)]);
            }
            // Besides reading datagrams this runs the endpoint's timers, whose resends are what
            // makes up for lost ones.
            side.Pump(1);
            for (const Event& e : side.Events()) {
                if (e.type == Event::Input) received[s].push_back(e.input);
            }
        }
    }
    ASSERT_TRUE(done()) << "A got " << received[0].size() << ", B got " << received[1].size() << ", pending "
                        << a.proto.PendingInputs().size() << " and " << b.proto.PendingInputs().size()
                        << ", last received " << a.proto.LastReceivedInput().frame << " and "
                        << b.proto.LastReceivedInput().frame << ", acked " << a.proto.LastAckedInput().frame
                        << " and " << b.proto.LastAckedInput().frame;
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE(s == 0 ? "at A" : "at B");
        // What side s received is compared with what the other side sent, hence 1 - s.
        const std::vector<GameInput>& from = sent[1 - s];
        ASSERT_EQ(received[s].size(), from.size());
        for (size_t f = 0; f < from.size(); f++) {
            // Position and frame must agree, which rules out gaps, repeats and changed order in
            // one check.
            ASSERT_EQ(received[s][f].frame, int32_t(f));
            ASSERT_TRUE(received[s][f].Equals(from[f], true)) << "frame " << f;
        }
    }
    proxy.Stop();
    // Shows that datagrams really were lost, without which the exchange would say nothing about
    // recovery.
    EXPECT_GT(proxy.Dropped(), 0u);
    EXPECT_GT(proxy.Forwarded(), 0u);
}

} // namespace udp_proto_test
