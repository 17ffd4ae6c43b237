/*
 * Exercises the client's end of a UDP relay connection: the ping rounds and request that open it,
 * acknowledged and ordered delivery, game states cut into slices, log lines and the limits on what
 * a link holds. The first group hands decoded messages straight to a link, reads its output from a
 * plain loopback socket and moves a fake clock, so time limits can be checked to the millisecond.
 * The second group runs links against a loopback relay over real sockets and pumps them until a
 * condition holds. In both groups, reading events or sent datagrams consumes them, so the order of
 * the reads in a test matters.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "multiplayer/lib/network/udp_relay_proto.h"
#include "multiplayer/lib/platform.h"
#include "support/CaptureStdout.h"
#include "support/LoopbackDatagramSocket.h"
#include "support/LoopbackRelay.h"
#include "support/RollbackLibrary.h"
#include "support/TextChecks.h"
#include "support/UdpLossProxy.h"

namespace udp_relay_proto_test {

using namespace rollback;
using Bytes = std::vector<uint8_t>;
using Type = RelayEvent::Type;

// A transport of its own on an ephemeral loopback port with one relay link on it, which takes the relay
// datagrams its AcceptsMessage lets through.
struct RelaySide : Udp::Callbacks {
    PollList poll;
    // Declared before the link, which keeps a pointer to this transport. Members are destroyed in
    // reverse order, so the link goes first.
    Udp udp;
    std::unique_ptr<UdpRelayProtocol> proto;

    explicit RelaySide(uint16_t relayPort, uint32_t session = 0x5151) {
        // The transport has to be bound before PointAt builds a link on it. Port 0 lets the system
        // pick a free port, which Port() then reports.
        udp.Init(0, &poll, this);
        PointAt(relayPort, session);
    }
    // A new link to the relay at that port (on 127.0.0.1) in place of the old one.
    void PointAt(uint16_t relayPort, uint32_t session) {
        // The address is passed in network byte order and the port in host order. The game number
        // is the one the request test expects to find in the link's request-info.
        proto = std::make_unique<UdpRelayProtocol>(&udp, session, htonl(INADDR_LOOPBACK), relayPort,
                                                   0x1122334455667788ull, 1);
    }
    // The cast is unchecked, so this works only while the transport's backend is a UdpSocket. Pump
    // relies on the same thing to get the descriptor.
    uint16_t Port() const { return static_cast<UdpSocket*>(udp.Backend())->LocalPort(); }
    // Waits up to waitMs for a datagram, then polls the transport and the link once, as the backend's
    // poll list would.
    void Pump(int waitMs = 0) {
        // The result is ignored on purpose: after a timeout both polls below must still run, since
        // the link's resends and time limits depend on being polled. The wait is in real time even
        // when a test uses the fake clock.
        pollfd p{static_cast<UdpSocket*>(udp.Backend())->Descriptor(), POLLIN, 0};
        ::poll(&p, 1, waitMs);
        // The transport goes first. It passes arrived datagrams to the callbacks below, so the
        // link's own poll already acts on them in the same round.
        udp.Poll();
        proto->Poll();
    }
    // Empties the link's event queue, oldest first. A second call returns just what was queued
    // since, so a test that needs the events again must keep the result.
    std::vector<RelayEvent> Events() {
        std::vector<RelayEvent> all;
        RelayEvent e;
        while (proto->GetEvent(&e)) all.push_back(e);
        return all;
    }
    // Keeps the whole datagram with its leading bytes, because the forwarding test compares what
    // the relay wrote there.
    void OnPeerMessage(const sockaddr_in&, const uint8_t* bytes, int32_t length) override {
        peerDatagrams.emplace_back(bytes, bytes + length);
    }
    // Sends raw bytes from this side's transport to the relay at that port.
    void SendRaw(uint16_t relayPort, const Bytes& bytes) {
        // The bytes skip the link but leave from the same port, so the relay sees the address it
        // knows this player by.
        const sockaddr_in to = LoopbackDatagramSocket::Address(relayPort);
        udp.SendTo(bytes.data(), int32_t(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::vector<Bytes> peerDatagrams;
    void OnRelayMessage(const sockaddr_in& from, const RelayMsg& msg, int32_t) override {
        // The sender's address is checked here, before ReceiveMessage. Tests that call
        // ReceiveMessage directly therefore go round that check.
        if (proto->AcceptsMessage(from)) proto->ReceiveMessage(msg);
    }
};

// Reduces events to their types, so that one comparison covers the number, the kinds and the order
// of arrival.
std::vector<Type> Kinds(const std::vector<RelayEvent>& events) {
    std::vector<Type> kinds;
    for (const RelayEvent& e : events) kinds.push_back(e.type);
    return kinds;
}

// Id 0 is used in these tests for pongs and acknowledgements. Messages that the link should
// acknowledge and remember are given an id of their own.
RelayMsg OfKind(uint8_t type, uint32_t id = 0) {
    RelayMsg msg;
    msg.type = type;
    msg.message_id = id;
    return msg;
}

// Builds one state slice, with generation 7 and marked as compressed. The caller keeps length
// within the 1,000 bytes of a slice.
RelayMsg Slice(uint32_t frame, uint8_t index, uint8_t count, uint32_t length, uint32_t id) {
    RelayMsg msg = OfKind(kRelayStateResponse, id);
    RelayMsg::StateResponse& s = msg.state_response;
    s.is_compressed = 1;
    s.num_slices = count;
    s.slice = index;
    s.length = length;
    // The claimed length is a field apart from the length held, so a test can make the two
    // disagree.
    s.claimed_length = length;
    s.frame = frame;
    s.generation = 7;
    // The pattern depends on the slice index, so a slice put in the wrong place shows. Byte 0 of
    // slice 2 is 62, and byte 999 of slice 1 is 31 + 999 = 1030, which is 6 in a byte.
    for (uint32_t i = 0; i < length; i++) s.data[i] = uint8_t(index * 31 + i);
    return msg;
}

// --- One link against a socket the test drives by hand, on the test's clock ---

class ScriptedRelay : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed seed makes whatever is drawn from rand() repeat from run to run. The delay test
        // sets its own seed again after connecting.
        srand(11);
        NowMs();
        clock.Advance(1000);
    }
    // What the link sent, decoded, in order.
    std::vector<RelayMsg> Sent() {
        // Takes everything waiting in the socket, so each call returns what was sent since the
        // previous one. Calling it without using the result serves to discard earlier traffic.
        std::vector<RelayMsg> all;
        for (const Bytes& bytes : relay.ReceiveWaiting()) {
            RelayMsg msg;
            // Each datagram read here must also be recognisable as relay traffic, so all tests
            // that look at the output check this in passing.
            EXPECT_TRUE(IsRelayDatagram(bytes.data(), bytes.size()));
            DecodeRelayMessage(bytes.data(), bytes.size(), &msg);
            all.push_back(msg);
        }
        return all;
    }
    // Messages of other kinds are read and thrown away. Asking for one kind and then another finds
    // nothing the second time, so a test that needs both must call Sent() once and sort the result
    // itself.
    std::vector<RelayMsg> SentOfKind(uint8_t type) {
        std::vector<RelayMsg> kind;
        for (const RelayMsg& m : Sent()) {
            if (m.type == type) kind.push_back(m);
        }
        return kind;
    }
    // What the link sent, each reliable message once (every send runs the resend pass, which repeats
    // the earlier unacknowledged ones).
    std::vector<RelayMsg> SentOnce() {
        std::vector<RelayMsg> once;
        std::vector<uint32_t> ids;
        for (const RelayMsg& m : Sent()) {
            // Messages are told apart by id alone, and the first copy of each keeps its place, so
            // the result shows the order of the first sends.
            if (std::find(ids.begin(), ids.end(), m.message_id) != ids.end()) continue;
            ids.push_back(m.message_id);
            once.push_back(m);
        }
        return once;
    }
    // Returns the ids being acknowledged, taken from the payload and not from the header of the
    // acknowledgement. Repeats are kept, since a message delivered twice should be acknowledged
    // twice. Like SentOfKind, it discards the other waiting messages.
    std::vector<uint32_t> AckedIds() {
        std::vector<uint32_t> ids;
        for (const RelayMsg& m : SentOfKind(kRelayMsgAck)) ids.push_back(m.msg_ack.message_id);
        return ids;
    }
    // Goes past the encoder, the socket and the address check, so it can also deliver messages
    // that no encoder would produce.
    void Deliver(const RelayMsg& msg) { side.proto->ReceiveMessage(msg); }
    // Every call gives a new id. A reused id would be taken for a resend and give no event, which
    // would hide what a test wants to see.
    uint32_t NextId() { return m_nextRelayId++; }
    // Three ping rounds of the link, each pong arriving roundTripMs after its ping, then request-info,
    // left unanswered: state 3. The request sent.
    RelayMsg MakeRequesting(RelaySide* link = nullptr, uint32_t roundTripMs = 0) {
        if (link == nullptr) link = &side;
        for (int round = 0; round < UdpRelayProtocol::kPingRounds; round++) {
            // One poll sends one ping and then the link waits. The pong has to be delivered before
            // the next round's poll, or no further ping goes out.
            link->proto->Poll();
            const std::vector<RelayMsg> pings = SentOfKind(kRelayPing);
            EXPECT_EQ(pings.size(), 1u) << "round " << round;
            // A gtest ASSERT cannot be used in a function that returns a value, so the missing
            // ping is reported above and the helper leaves before reading pings[0].
            if (pings.empty()) return RelayMsg();
            // The clock moves between the ping and its pong. The link works out the round trip
            // from the time echoed in the pong, so three rounds of 30 ms give an average of 30.
            clock.Advance(roundTripMs);
            RelayMsg pong = OfKind(kRelayPong);
            pong.pong.time = pings[0].ping.time;
            link->proto->ReceiveMessage(pong);
        }
        // The third pong does not send the request by itself; it takes one more poll.
        link->proto->Poll();
        const std::vector<RelayMsg> requests = SentOfKind(kRelayRequestInfo);
        EXPECT_EQ(requests.size(), 1u);
        EXPECT_EQ(link->proto->CurrentState(), UdpRelayProtocol::kStateRequesting);
        return requests.empty() ? RelayMsg() : requests[0];
    }
    // Connected as player 0 of 2, with the request acknowledged and nothing left to read.
    void MakeConnected() {
        // The id of the request is kept, because the request is a reliable message and stays in
        // the resend table until it is acknowledged. A failed ASSERT in this helper ends the
        // helper, not the test that called it.
        m_requestId = MakeRequesting().message_id;
        ASSERT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStateRequesting);
        RelayMsg info = OfKind(kRelayResponseInfo, NextId());
        info.response_info = {2, 0, -1, 1};
        Deliver(info);
        RelayMsg ack = OfKind(kRelayMsgAck);
        ack.msg_ack.message_id = m_requestId;
        // Response-info makes the link connected but does not clear the request. Without this
        // acknowledgement each later poll would send the request again and disturb the counts in
        // the tests.
        Deliver(ack);
        ASSERT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStateConnected);
        ASSERT_EQ(side.proto->ReliableCount(), 0u);
        // Discards the link's acknowledgement of response-info and the connected event, so that a
        // test sees just what it causes itself.
        Sent();
        side.Events();
    }
    // The acknowledgement itself carries id 0. The id it confirms travels in the payload.
    void Ack(uint32_t id) {
        RelayMsg ack = OfKind(kRelayMsgAck);
        ack.msg_ack.message_id = id;
        Deliver(ack);
    }

    // The order of these members matters. The fake clock must be in place before the link is
    // built, and the socket must be bound before side asks for its port.
    RollbackFakeClock clock;
    LoopbackDatagramSocket relay;
    RelaySide side{relay.Port()};
    uint32_t m_requestId = 0;
    // Starts at 500, well apart from the small ids some tests write by hand.
    uint32_t m_nextRelayId = 500;
};

// --- Connection ---

TEST_F(ScriptedRelay, ALinkWithoutATransportDoesNothing) {
    // With no transport the link stays in its first state: polling still returns true, a report is
    // not put in the resend table, and even the configured relay address is refused.
    UdpRelayProtocol bare(nullptr, 1, htonl(INADDR_LOOPBACK), relay.Port(), 2, 0);
    EXPECT_TRUE(bare.Poll());
    bare.SendChecksumReport(1, 2);
    EXPECT_EQ(bare.CurrentState(), UdpRelayProtocol::kStateNew);
    EXPECT_EQ(bare.ReliableCount(), 0u);
    EXPECT_FALSE(bare.AcceptsMessage(LoopbackDatagramSocket::Address(relay.Port())));
}

TEST_F(ScriptedRelay, OnlyTheRelayAddressMaySpeak) {
    EXPECT_TRUE(side.proto->AcceptsMessage(LoopbackDatagramSocket::Address(relay.Port())));
    EXPECT_FALSE(side.proto->AcceptsMessage(LoopbackDatagramSocket::Address(uint16_t(relay.Port() + 1))));
    sockaddr_in otherHost = LoopbackDatagramSocket::Address(relay.Port());
    otherHost.sin_addr.s_addr = htonl(0x7F000002);
    EXPECT_FALSE(side.proto->AcceptsMessage(otherHost));

    // A stranger's datagram through the transport changes nothing.
    LoopbackDatagramSocket stranger;
    RelayMsg info = OfKind(kRelayResponseInfo, 1);
    uint8_t bytes[kRelayDatagramBytes];
    // Sent from another port through the real socket, so the datagram passes the transport and
    // must be stopped by the address check in OnRelayMessage.
    stranger.SendTo(side.Port(), Bytes(bytes, bytes + EncodeRelayMessage(info, bytes, sizeof bytes)));
    side.Pump(100);
    EXPECT_TRUE(side.Events().empty());
}

TEST_F(ScriptedRelay, APongMissingForTwoSecondsStartsTheRoundsAgain) {
    side.proto->Poll();
    ASSERT_EQ(SentOfKind(kRelayPing).size(), 1u);
    EXPECT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStatePingOutstanding);
    clock.Advance(2000);
    side.proto->Poll();
    EXPECT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStatePingOutstanding)
        << "2,000 ms is not yet late";
    EXPECT_TRUE(SentOfKind(kRelayPing).empty()) << "no ping while one is outstanding";
    // The limit is strict: a pong is late at 2,001 ms, not at 2,000. The poll that finds it late
    // just returns the link to its first state, and the next poll sends a new ping.
    clock.Advance(1);
    side.proto->Poll();
    EXPECT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStateNew);
    // The rounds count from the start again: three pings answered before the request.
    int pings = 0;
    // Ten polls are more than the four needed for three pings and the request. The bound makes a
    // link that is stuck fail the checks below instead of looping for ever.
    for (int poll = 0; poll < 10 && side.proto->CurrentState() != UdpRelayProtocol::kStateRequesting;
         poll++) {
        side.proto->Poll();
        for (const RelayMsg& ping : SentOfKind(kRelayPing)) {
            pings++;
            RelayMsg pong = OfKind(kRelayPong);
            pong.pong.time = ping.ping.time;
            Deliver(pong);
        }
    }
    // The abandoned ping was read before the timeout and is not counted, so these are three new
    // ones. A link that kept its earlier progress would send fewer.
    EXPECT_EQ(pings, 3);
    EXPECT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStateRequesting);
}

TEST_F(ScriptedRelay, ConnectedALinkPingsEverySecondAndAveragesTheLastTenRoundTrips) {
    MakeConnected();
    clock.Advance(1000);
    side.proto->Poll();
    EXPECT_TRUE(SentOfKind(kRelayPing).empty());
    // The interval is strict as well: nothing at 1,000 ms, a ping at 1,001. The poll that follows
    // at the same time shows that sending it restarted the interval.
    clock.Advance(1);
    side.proto->Poll();
    EXPECT_EQ(SentOfKind(kRelayPing).size(), 1u);
    side.proto->Poll();
    EXPECT_TRUE(SentOfKind(kRelayPing).empty());

    // Samples 10, 20, ... 120 ms: the average of the last ten is (30 + ... + 120) / 10.
    for (int i = 1; i <= 12; i++) {
        RelayMsg pong = OfKind(kRelayPong);
        // Setting the echoed time back by 10 * i makes a sample of exactly that many milliseconds
        // without moving the clock. Twelve pongs are counted although one ping went out, so a
        // connected link does not pair pongs with pings.
        pong.pong.time = NowMs() - uint32_t(10 * i);
        Deliver(pong);
        if (i == 3) {
            // (0 + 0 + 0 + 10 + 20 + 30) / 6 = 10. While there are fewer than ten samples, the sum
            // is divided by the number there are.
            EXPECT_FLOAT_EQ(side.proto->AverageRoundTrip(), 10.0f); // with the three 0s of the rounds
        }
    }
    // Fifteen samples have arrived by now. The three zeros, 10 and 20 have fallen out, which
    // leaves 750 / 10 = 75.
    EXPECT_FLOAT_EQ(side.proto->AverageRoundTrip(), 75.0f);
    EXPECT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStateConnected);
}

TEST_F(ScriptedRelay, TheRequestCarriesSessionGameTokenPrefsAndTheRoundTrip) {
    // The token has to be set before the rounds end, since the request is built with the token the
    // link holds at that moment.
    ASSERT_EQ(side.proto->SetUserToken("00112233-4455-6677-8899-aabbccddeeff"), kOk);
    const RelayMsg request = MakeRequesting(&side, 30);
    const RelayMsg::RequestInfo& r = request.request_info;
    EXPECT_EQ(r.session, 0x5151u);
    EXPECT_EQ(r.game, 0x1122334455667788ull);
    // The sixteen bytes follow the digits as written from left to right, with no swapping inside
    // the UUID's groups.
    EXPECT_EQ(r.user_token[0], 0x00);
    EXPECT_EQ(r.user_token[1], 0x11);
    EXPECT_EQ(r.user_token[15], 0xFF);
    EXPECT_EQ(r.use_prefs, 1);
    EXPECT_EQ(r.average_rtt, 30u);
    // Unanswered, it goes out again at every poll.
    side.proto->Poll();
    EXPECT_EQ(SentOfKind(kRelayRequestInfo).size(), 1u);
}

// A reason number as the relay sends it, and the event the link should make of it.
struct RejectCase {
    uint8_t reason;
    Type event;
};

TEST_F(ScriptedRelay, RejectionsMapTheirReasonsOnlyWhileRequesting) {
    // Several numbers share an event. Reason 9, above the others listed, gives the same event as 0
    // and 1.
    const RejectCase cases[] = {
        {0, RelayEvent::kGameFull},           {1, RelayEvent::kGameFull},
        {9, RelayEvent::kGameFull},           {2, RelayEvent::kConnectionRejected},
        {3, RelayEvent::kConnectionRejected}, {5, RelayEvent::kConnectionRejected},
        {6, RelayEvent::kHighLatency},        {4, RelayEvent::kNotSupportedProtocolVersion},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE("reason " + std::to_string(c.reason));
        // Each reason needs a new link, because a rejection is acted on just once, while the link
        // is requesting.
        RelaySide link(relay.Port());
        MakeRequesting(&link);
        ASSERT_EQ(link.proto->CurrentState(), UdpRelayProtocol::kStateRequesting);
        RelayMsg reject = OfKind(kRelayConnectionRejected, 40 + c.reason);
        reject.connection_rejected.reason = c.reason;
        strcpy(reject.connection_rejected.text, "relay speaks 1.9");
        link.proto->ReceiveMessage(reject);
        // A rejection also ends in the connected state; the event is what tells the backend that
        // it was refused. Leaving the requesting state is what stops the request and makes later
        // answers go unheeded.
        EXPECT_EQ(link.proto->CurrentState(), UdpRelayProtocol::kStateConnected);
        const std::vector<RelayEvent> events = link.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, c.event);
        if (c.event == RelayEvent::kNotSupportedProtocolVersion) {
            EXPECT_EQ(events[0].not_supported.code, 4);
            EXPECT_STREQ(events[0].not_supported.text, "relay speaks 1.9");
        }
        // Connected now, a second rejection and a late response-info are acknowledged and ignored.
        Sent();
        RelayMsg again = reject;
        // The new id matters. With the old one the message would be passed over as a repeat, and
        // the test would say nothing about the state.
        again.message_id = 90;
        link.proto->ReceiveMessage(again);
        RelayMsg info = OfKind(kRelayResponseInfo, 91);
        link.proto->ReceiveMessage(info);
        EXPECT_EQ(AckedIds(), (std::vector<uint32_t>{90, 91}));
        EXPECT_TRUE(link.Events().empty());
    }
}

// --- Reliability ---

TEST_F(ScriptedRelay, AReliableMessageGoesOutAtEveryPollUntilAcknowledged) {
    MakeConnected();
    // The report leaves during this call, before any poll, and is then also kept in the resend
    // table.
    side.proto->SendChecksumReport(600, 0xDEADBEEF);
    std::vector<RelayMsg> sent = SentOfKind(kRelayChecksumReport);
    ASSERT_EQ(sent.size(), 1u);
    const uint32_t id = sent[0].message_id;
    EXPECT_EQ(sent[0].checksum_report.checksum, 0xDEADBEEFu);
    // The clock stands still in this loop, so the resend depends on polls and not on elapsed time.
    // The id must stay the same, or the relay could not recognise the copies.
    for (int poll = 0; poll < 3; poll++) {
        side.proto->Poll();
        sent = SentOfKind(kRelayChecksumReport);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].message_id, id);
    }
    Ack(id + 100); // not in the table: nothing changes
    EXPECT_EQ(side.proto->ReliableCount(), 1u);
    Ack(id);
    EXPECT_EQ(side.proto->ReliableCount(), 0u);
    side.proto->Poll();
    EXPECT_TRUE(SentOfKind(kRelayChecksumReport).empty());

    EndpointStats stats;
    // A player-dropped message is reliable too, so it is the one entry that send_queue_len counts.
    // The relay link gives -1 for the ping and for the frames behind.
    side.proto->SendPlayerDropped(1);
    side.proto->GetNetworkStats(&stats);
    EXPECT_EQ(stats.send_queue_len, 1);
    EXPECT_EQ(stats.ping, -1);
    EXPECT_EQ(stats.local_frames_behind, -1);
}

TEST_F(ScriptedRelay, TwoChatMessagesLeaveAHundredMillisecondsApartWhileOthersGoOn) {
    MakeConnected();
    side.proto->SendChat("first", 1);
    std::vector<RelayMsg> chats = SentOfKind(kRelayChatMsg);
    ASSERT_EQ(chats.size(), 1u);
    // The link does not fill in its own index as the source. The receiver learns the sender's
    // index from the relay, as the lossy test at the end checks.
    EXPECT_EQ(chats[0].chat.src, 0xFFFFFFFFu);
    EXPECT_EQ(chats[0].chat.sequence, 0u);
    // Without this the first chat would be sent again by the resend pass and be mistaken for the
    // second.
    Ack(chats[0].message_id);
    clock.Advance(10);
    side.proto->SendChat("second", 1);
    EXPECT_TRUE(SentOfKind(kRelayChatMsg).empty()) << "too soon after the first";
    clock.Advance(40);
    side.proto->SendFrameReport(5);
    side.proto->SendChecksumReport(5, 9);
    side.proto->Poll();
    const std::vector<RelayMsg> sent = Sent();
    ASSERT_EQ(sent.size(), 3u); // the frame report, and the checksum report twice (its send and the poll)
    for (const RelayMsg& m : sent) EXPECT_NE(m.type, kRelayChatMsg);
    // 10 + 40 + 49 = 99 ms since the first chat, one short of the spacing. The next millisecond
    // brings it to 100, which is enough, and the poll then releases the waiting chat. The gap
    // delays chat alone: the reports above left at 50 ms.
    clock.Advance(49);
    side.proto->Poll();
    EXPECT_TRUE(SentOfKind(kRelayChatMsg).empty());
    clock.Advance(1);
    side.proto->Poll();
    chats = SentOfKind(kRelayChatMsg);
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_STREQ(chats[0].chat.text, "second");
    EXPECT_EQ(chats[0].chat.sequence, 1u);
}

TEST_F(ScriptedRelay, EveryMessageOfTheRelayIsAcknowledgedAndARepeatGivesNoSecondEvent) {
    MakeConnected();
    RelayMsg drop = OfKind(kRelayDropPlayer, NextId());
    drop.drop_player.player = 1;
    RelayMsg join = OfKind(kRelayJoinPlayer, NextId());
    join.join_player = {2, 300};
    RelayMsg request = OfKind(kRelayStateRequested, NextId());
    request.state_requested.frame = 290;
    RelayMsg end = OfKind(kRelayEndGame, NextId());
    strcpy(end.end_game.text, "room closed");
    // The second pass delivers the same ids again. Each copy has to be acknowledged, because a
    // repeat means that the relay may not have received the first acknowledgement, but the event
    // must not be raised twice.
    for (int copy = 0; copy < 2; copy++) {
        for (const RelayMsg& m : {drop, join, request, end}) Deliver(m);
    }
    EXPECT_EQ(AckedIds(),
              (std::vector<uint32_t>{drop.message_id, join.message_id, request.message_id, end.message_id,
                                     drop.message_id, join.message_id, request.message_id, end.message_id}));
    const std::vector<RelayEvent> events = side.Events();
    ASSERT_EQ(Kinds(events), (std::vector<Type>{RelayEvent::kDropPlayer, RelayEvent::kJoinPlayer,
                                                RelayEvent::kStateRequest, RelayEvent::kEndGame}));
    EXPECT_EQ(events[0].drop_player.player, 1u);
    EXPECT_EQ(events[1].join_player.player, 2u);
    EXPECT_EQ(events[1].join_player.frame, 300u);
    EXPECT_EQ(events[2].state_request.frame, 290u);
    EXPECT_STREQ(events[3].end_game.text, "room closed");
}

// --- Ordering ---

TEST_F(ScriptedRelay, ChatArrivesInSequenceOrderAndARepeatedNumberGivesNothing) {
    MakeConnected();
    const auto chat = [&](uint32_t sequence) {
        RelayMsg m = OfKind(kRelayChatMsg, NextId()); // a fresh id: the relay's own resend of a lost one
        m.chat = {1, 0, sequence, {}};
        snprintf(m.chat.text, sizeof m.chat.text, "line %u", sequence);
        Deliver(m);
    };
    // Number 0 gives its event at once, 2 waits, and 1 releases both 1 and 2. The last 1 has a new
    // id, so the memory of ids does not catch it; it is dropped because its number has already
    // been passed.
    chat(0);
    chat(2);
    chat(1);
    chat(1);
    const std::vector<RelayEvent> events = side.Events();
    ASSERT_EQ(events.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(events[i].type, RelayEvent::kChatMsg);
        EXPECT_EQ(events[i].chat.sequence, i);
        EXPECT_EQ(events[i].chat.src, 1u);
        EXPECT_EQ(std::string(events[i].chat.text), "line " + std::to_string(i));
    }
}

TEST_F(ScriptedRelay, PreferencesAndTheGameStartShareOneCounterEachWay) {
    MakeConnected();
    const uint8_t prefs[3] = {1, 2, 3};
    // Nothing is acknowledged between these sends, so the later ones repeat the earlier ones, and
    // SentOnce is needed to see the three messages.
    ASSERT_TRUE(side.proto->SendPlayerPrefs(prefs, 3));
    side.proto->SendStartGameRequest(3);
    ASSERT_TRUE(side.proto->SendPlayerPrefs(prefs, 2));
    const std::vector<RelayMsg> sent = SentOnce();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].player_prefs.sequence, 0u);
    EXPECT_EQ(sent[0].player_prefs.player, 0xFFFFFFFFu);
    EXPECT_EQ(sent[1].start_game_request.sequence, 1u);
    EXPECT_EQ(sent[1].start_game_request.peers, 3u);
    EXPECT_EQ(sent[2].player_prefs.sequence, 2u);
    EXPECT_EQ(sent[2].player_prefs.length, 2u);

    // Received: 2, 1, 0 gives prefs 0, start 1, prefs 2; a chat waiting for its turn holds none of them up.
    RelayMsg waitingChat = OfKind(kRelayChatMsg, NextId());
    // Chat 1 arrives without chat 0 and so stays waiting for the whole test. If chat shared the
    // counter of the preferences and the start, or blocked it, the events below would not appear.
    waitingChat.chat.sequence = 1;
    Deliver(waitingChat);
    RelayMsg late = OfKind(kRelayPlayerPrefs, NextId());
    late.player_prefs = {1, 2, 1, {9}, 1};
    RelayMsg start = OfKind(kRelayStartGame, NextId());
    start.start_game = {3, 1};
    RelayMsg first = OfKind(kRelayPlayerPrefs, NextId());
    first.player_prefs = {1, 0, 2, {7, 8}, 2};
    Deliver(late);
    Deliver(start);
    // Numbers 2 and 1 are both held because 0 is missing. Its arrival then releases all three in
    // one go, in the order of their numbers and not of arrival.
    EXPECT_TRUE(side.Events().empty());
    Deliver(first);
    const std::vector<RelayEvent> events = side.Events();
    ASSERT_EQ(Kinds(events), (std::vector<Type>{RelayEvent::kPlayerPrefs, RelayEvent::kStartGame,
                                                RelayEvent::kPlayerPrefs}));
    EXPECT_EQ(events[0].player_prefs.sequence, 0u);
    EXPECT_EQ(events[0].player_prefs.length, 2u);
    EXPECT_EQ(events[0].player_prefs.data[1], 8);
    EXPECT_EQ(events[1].start_game.peers, 3u);
    EXPECT_EQ(events[2].player_prefs.data[0], 9);
}

TEST_F(ScriptedRelay, PreferencesTakeNoMoreThanArrivedAndAtMostEightHundredBytes) {
    MakeConnected();
    const struct {
        // The length written in the message, the size the datagram is cut to, and the length the
        // event should report. The result is the smallest of the claim, the bytes present and 800:
        // a claim of 500 in 128 bytes leaves 128 - 28 = 100.
        uint32_t claimed;
        size_t datagram;
        uint32_t length;
    } cases[] = {
        {5000, kRelayDatagramBytes, 800}, {500, 16 + 12 + 100, 100}, {800, kRelayDatagramBytes, 800}};
    uint32_t sequence = 0;
    for (const auto& c : cases) {
        RelayMsg m = OfKind(kRelayPlayerPrefs, NextId());
        // The numbers must follow on from 0, or the link would hold the message back or drop it,
        // and no event would come.
        m.player_prefs.sequence = sequence++;
        // The buffer is filled beforehand, so the bytes after the 28 of header and fields stay
        // 0x5A. That gives the check on the last byte something to find.
        Bytes bytes(kRelayDatagramBytes, 0x5A);
        EncodeRelayMessage(m, bytes.data(), bytes.size());
        // Overwrites the length field at bytes 24 to 27, lowest byte first: 5,000 is 0x1388, so 88
        // 13 00 00. This makes a claim that does not match the data.
        for (int i = 0; i < 4; i++) bytes[24 + size_t(i)] = uint8_t(c.claimed >> (8 * i));
        bytes.resize(c.datagram);
        RelayMsg decoded;
        DecodeRelayMessage(bytes.data(), bytes.size(), &decoded);
        Deliver(decoded);
        const std::vector<RelayEvent> events = side.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].player_prefs.length, c.length) << c.claimed << " in " << c.datagram;
        EXPECT_EQ(events[0].player_prefs.data[c.length - 1], 0x5A);
    }
    // Clears the acknowledgements of the messages above, so that an empty result below means the
    // refused call sent nothing.
    Sent();
    Bytes tooLong(801, 1);
    EXPECT_FALSE(side.proto->SendPlayerPrefs(tooLong.data(), 801));
    EXPECT_TRUE(Sent().empty());
}

// --- Game states ---

TEST_F(ScriptedRelay, AStateGoesOutInSlicesOfAThousandBytes) {
    MakeConnected();
    Bytes state(3000);
    // The pattern repeats every 251 bytes, which does not divide 1,000, so the slices start with
    // different bytes: 0, 247 and 243. A slice cut from the wrong offset is noticed.
    for (size_t i = 0; i < state.size(); i++) state[i] = uint8_t(i % 251);
    const struct {
        uint32_t size;
        // An exact multiple of 1,000 gets no empty slice at the end. A state of 0 bytes is
        // accepted but sends nothing at all.
        std::vector<uint32_t> lengths;
    } cases[] = {{2500, {1000, 1000, 500}}, {3000, {1000, 1000, 1000}}, {1, {1}}, {0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(side.proto->SendGameState(77, 4, state.data(), c.size, 1));
        const std::vector<RelayMsg> sent = SentOnce();
        ASSERT_EQ(sent.size(), c.lengths.size());
        for (size_t i = 0; i < sent.size(); i++) {
            const RelayMsg::StateResponse& s = sent[i].state_response;
            EXPECT_EQ(s.num_slices, c.lengths.size());
            EXPECT_EQ(s.slice, i);
            EXPECT_EQ(s.length, c.lengths[i]);
            EXPECT_EQ(s.frame, 77u);
            EXPECT_EQ(s.generation, 4u);
            EXPECT_EQ(s.is_compressed, 1);
            EXPECT_EQ(s.data[0], state[i * 1000]);
            EXPECT_EQ(s.data[s.length - 1], state[i * 1000 + s.length - 1]);
        }
        // Clears the resend table, or the slices of this case would go out again during the next
        // one and be counted there.
        for (const RelayMsg& m : sent) Ack(m.message_id);
    }
    Bytes largest(UdpRelayProtocol::kMaxStateBytes + 1, 3);
    EXPECT_FALSE(side.proto->SendGameState(1, 1, largest.data(), uint32_t(largest.size()), 0));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(side.proto->ReliableCount(), 0u);
    // A state of the largest size takes 255 slices, the highest number one byte can hold. One byte
    // more is refused as a whole, before any slice is sent or stored.
    EXPECT_TRUE(side.proto->SendGameState(1, 1, largest.data(), UdpRelayProtocol::kMaxStateBytes, 0));
    EXPECT_EQ(side.proto->ReliableCount(), 255u);
}

TEST_F(ScriptedRelay, SlicesInAnyOrderGiveOneWholeState) {
    MakeConnected();
    // The second copy of slice 2 has its own id, so it passes the check for repeated ids. If it
    // counted as a new slice, the third delivery would complete the state while slice 1 is still
    // missing.
    const uint8_t order[] = {2, 0, 2, 1};
    std::vector<size_t> eventsAfter;
    for (uint8_t index : order) {
        Deliver(Slice(90, index, 3, index == 2 ? 500 : 1000, NextId()));
        eventsAfter.push_back(side.Events().size());
        // Stopping at the first event makes a state that completes too early show up as a shorter
        // list.
        if (eventsAfter.back() != 0) break;
    }
    ASSERT_EQ(eventsAfter, (std::vector<size_t>{0, 0, 0, 1}));
}

TEST_F(ScriptedRelay, TheAssembledStateHoldsEachSliceAtItsPlace) {
    MakeConnected();
    for (uint8_t index : {uint8_t(1), uint8_t(2), uint8_t(0)})
        Deliver(Slice(90, index, 3, index == 2 ? 500 : 1000, NextId()));
    const std::vector<RelayEvent> events = side.Events();
    ASSERT_EQ(events.size(), 1u);
    const auto& g = events[0].game_state;
    EXPECT_EQ(events[0].type, RelayEvent::kGameState);
    EXPECT_EQ(g.length, 2500u);
    ASSERT_EQ(g.data.size(), 2500u);
    EXPECT_EQ(g.frame, 90u);
    EXPECT_EQ(g.generation, 7u);
    EXPECT_EQ(g.is_compressed, 1);
    // These are the first and last bytes of the three slices, where an offset wrong by one would
    // show.
    for (size_t at : {size_t(0), size_t(999), size_t(1000), size_t(1999), size_t(2000), size_t(2499)}) {
        const size_t index = at / 1000;
        // For byte 2499 the slice index is 2 and the position in it 499: 62 + 499 = 561, which is
        // 49 in a byte.
        EXPECT_EQ(g.data[at], uint8_t(index * 31 + at % 1000)) << at;
    }
    // Assembled once: later slices of that frame are repeats, of another frame dropped.
    Deliver(Slice(90, 0, 3, 1000, NextId()));
    // This slice would be a whole state by itself, so getting no event shows that the link takes
    // no other frame once a state has been assembled.
    Deliver(Slice(91, 0, 1, 10, NextId()));
    EXPECT_TRUE(side.Events().empty());
}

// Slices a broken relay could send: each is dropped with a line, and the good ones still assemble.
TEST_F(ScriptedRelay, SlicesThatDoNotFitTheStateAreDroppedWithALogLine) {
    MakeConnected();
    Deliver(Slice(90, 0, 3, 1000, NextId())); // arms frame 90, three slices

    RelayMsg longClaim = Slice(90, 1, 3, 1000, NextId());
    // The slice holds 1,000 good bytes, but the length it was sent with is over the limit. The
    // link must judge the claim and not just the bytes kept.
    longClaim.state_response.claimed_length = 1001;
    // A datagram holding 400 bytes of a slice that claims 1,000: the decoder keeps 400.
    RelayMsg cut = Slice(90, 1, 3, 1000, NextId());
    Bytes bytes(kRelayDatagramBytes);
    bytes.resize(EncodeRelayMessage(cut, bytes.data(), bytes.size()));
    // The slice's data starts at byte 31, so this leaves 400 bytes of it. The decoder shortens the
    // length to what is there but keeps the claim of 1,000, and the link can see that the two
    // differ.
    bytes.resize(31 + 400);
    RelayMsg cutDecoded;
    DecodeRelayMessage(bytes.data(), bytes.size(), &cutDecoded);
    ASSERT_EQ(cutDecoded.state_response.length, 400u);
    RelayMsg empty = Slice(90, 1, 3, 0, NextId());
    // With three slices the valid indexes are 0 to 2, so 3 is the first one outside.
    RelayMsg outside = Slice(90, 3, 3, 1000, NextId());
    RelayMsg otherCount = Slice(90, 1, 4, 1000, NextId());
    RelayMsg otherFrame = Slice(91, 1, 3, 1000, NextId());
    // Each slice is placed at its index times 1,000. A middle slice of 999 bytes would leave a gap
    // of one byte, so the last slice alone may be shorter.
    RelayMsg shortMiddle = Slice(90, 1, 3, 999, NextId());
    const struct {
        const RelayMsg* msg;
        const char* why;
    } bad[] = {
        {&longClaim, "its length is more than 1,000 or than the bytes it holds"},
        {&cutDecoded, "its length is more than 1,000 or than the bytes it holds"},
        {&empty, "it holds no bytes"},
        {&outside, "its index is not below its slice count"},
        {&otherCount, "its slice count differs from the state being assembled"},
        {&otherFrame, "it belongs to another frame than the state being assembled"},
        {&shortMiddle, "a slice before the last is short of 1,000 bytes"},
    };
    for (const auto& b : bad) {
        // Each bad slice has an id of its own, so it is dropped for the reason listed and not as a
        // repeat.
        const std::string log = RollbackLogLines([&] { Deliver(*b.msg); });
        EXPECT_EQ(CountOf(log, std::string(" dropped: ") + b.why + ".\n"), 1u) << log;
    }
    EXPECT_TRUE(side.Events().empty());
    // Five of the dropped slices had index 1 in frame 90. A good slice 1 is still accepted now, so
    // none of them marked that place as filled or changed the count of three.
    Deliver(Slice(90, 2, 3, 500, NextId()));
    Deliver(Slice(90, 1, 3, 1000, NextId()));
    const std::vector<RelayEvent> events = side.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].game_state.length, 2500u);
}

TEST_F(ScriptedRelay, AFirstSliceThatDoesNotFitArmsNothing) {
    MakeConnected();
    // If this slice had fixed the frame at 50, the next one would be dropped as belonging to
    // another frame, and no event would come.
    Deliver(Slice(50, 5, 3, 1000, NextId())); // index outside: dropped before arming
    Deliver(Slice(60, 0, 1, 20, NextId()));
    const std::vector<RelayEvent> events = side.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].game_state.frame, 60u);
    EXPECT_EQ(events[0].game_state.length, 20u);
}

// --- The user token ---

TEST_F(ScriptedRelay, TheUserTokenMustBeAUuidAndARefusalKeepsTheOldOneAndHidesTheText) {
    ASSERT_EQ(side.proto->SetUserToken("0123456789abcdefFEDCBA9876543210" /* no dashes */), kErrInvalidToken);
    // Digits of either case are accepted. The text mixes both, and the link keeps the sixteen
    // bytes and not the spelling.
    ASSERT_EQ(side.proto->SetUserToken("01234567-89ab-cdef-FEDC-BA9876543210"), kOk);
    const uint8_t expected[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    EXPECT_EQ(memcmp(side.proto->UserToken(), expected, 16), 0);

    // Two checks run in turn. The first wants 36 characters, each a hex digit or a dash; the
    // second wants the dashes in their places. So 36 digits without a dash pass the first and fail
    // as a wrong format, while a space, a newline or the letter g already fails the first. The log
    // gives the length and at most the last four characters.
    const struct {
        const char* text;
        const char* message; // "" when accepted
    } cases[] = {
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", ""},
        {"0123456789abcdefFEDCBA9876543210",
         "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
         "(32 characters, ending \"3210\")\n"},
        {"0123456789abcdef0123456789abcdef0123",
         "User token should be a valid UUID string. Wrong format: (36 characters, ending \"0123\")\n"},
        {"01234567-89ab-cdef-0123-456789abcdeg",
         "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
         "(36 characters, ending \"cdeg\")\n"},
        {"0123456789abcdef-0123456789abcde----",
         "User token should be a valid UUID string. Wrong format: (36 characters, ending \"----\")\n"},
        {"", "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
             "(0 characters, ending \"\")\n"},
        {"01234567-89ab-cdef-0123-456789abcdef0",
         "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
         "(37 characters, ending \"def0\")\n"},
        {"01234567-89ab-cdef-0123-456789abcde",
         "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
         "(35 characters, ending \"bcde\")\n"},
        {"01234567-89ab-cdef-0123 456789abcdef",
         "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
         "(36 characters, ending \"cdef\")\n"},
        {"01234567-89ab-cdef-0123-456789abcde\n",
         "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
         "(36 characters, ending \"cde\n\")\n"},
        {"------------------------------------",
         "User token should be a valid UUID string. Wrong format: (36 characters, ending \"----\")\n"},
    };
    for (const auto& c : cases) {
        RelaySide link(relay.Port());
        // Every case starts with a known token, so a refusal can be checked to have left it as it
        // was.
        ASSERT_EQ(link.proto->SetUserToken("01234567-89ab-cdef-FEDC-BA9876543210"), kOk);
        std::string log;
        CaptureStdout capture;
        int32_t result = 0;
        {
            // The log switch applies to this one call. It is undone at the closing brace, before
            // the captured text is collected.
            RollbackLogSwitch on("true", "false");
            result = link.proto->SetUserToken(c.text);
        }
        const std::string out = capture.Finish();
        if (*c.message == '\0') {
            EXPECT_EQ(result, kOk) << c.text;
            EXPECT_EQ(link.proto->UserToken()[0], 0xFF);
            continue;
        }
        EXPECT_EQ(result, kErrInvalidToken) << c.text;
        EXPECT_EQ(out, c.message);
        // The check reads the first eight characters of the token, which the empty case does not
        // have.
        if (strlen(c.text) > 4) {
            EXPECT_EQ(CountOf(out, std::string(c.text, 8)), 0u) << "the token stays hidden";
        }
        EXPECT_EQ(memcmp(link.proto->UserToken(), expected, 16), 0) << "the previous token stays";
    }
}

// --- Log lines ---

TEST_F(ScriptedRelay, EveryKindLogsItsLineAsItArrives) {
    // Fills in the payloads of many kinds at once, and the type alone decides which of them is
    // logged. This depends on RelayMsg keeping the payloads side by side and not in shared
    // storage.
    const auto message = [](uint8_t type) {
        RelayMsg m = OfKind(type, 3);
        m.request_info.session = 21;
        m.response_info.room_size = 4;
        m.response_info.you = 2;
        m.ping.time = 5;
        m.pong.time = 6;
        m.msg_ack.message_id = 7;
        m.start_game_request.peers = 3;
        m.start_game.peers = 5;
        strcpy(m.end_game.text, "bye");
        m.chat = {1, 2, 0, {}};
        strcpy(m.chat.text, "hi");
        m.player_prefs.player = 1;
        m.player_prefs.length = 8;
        m.drop_player.player = 2;
        m.player_dropped.player = 3;
        m.join_player = {1, 40};
        m.frame_report.frame = 41;
        m.state_requested.frame = 42;
        m.state_response.frame = 43;
        m.state_response.generation = 2;
        m.state_response.is_compressed = 1;
        m.state_response.length = 10;
        return m;
    };
    const struct {
        uint8_t type;
        const char* line;
    } cases[] = {
        {kRelayRequestInfo, "relay-recv request-info (21).\n"},
        {kRelayConnectionRejected, "relay-recv connection-rejected.\n"},
        {kRelayResponseInfo, "relay-recv response-info room_size: 4, you: 2.\n"},
        {kRelayPing, "relay-recv ping (5).\n"},
        {kRelayPong, "relay-recv pong (6).\n"},
        {kRelayMsgAck, "relay-recv msg-ack (7).\n"},
        {kRelayStartGameRequest, "relay-recv start-game-request (peers: 3).\n"},
        {kRelayStartGame, "relay-recv start-game (peers: 5).\n"},
        {kRelayEndGame, "relay-recv end-game (message: bye).\n"},
        {kRelayChecksumReport, "Unknown UdpRelayMsg type: 10.\n"},
        {kRelayChatMsg, "relay-recv chat-msg (content: hi, src: 1, dest: 2).\n"},
        {kRelayPlayerPrefs, "relay-recv player-prefs (player: 1, length: 8).\n"},
        {kRelayDropPlayer, "relay-recv drop-player (player: 2).\n"},
        {kRelayPlayerDropped, "relay-recv player-dropped (player: 3).\n"},
        {kRelayJoinPlayer, "relay-recv join-player (player: 1, frame: 40).\n"},
        {kRelayFrameReport, "relay-recv frame-report (frame: 41).\n"},
        {kRelayStateRequested, "relay-recv state-requested (frame: 42).\n"},
        {kRelayStateResponse,
         "relay-recv state-response (frame: 43, generation: 2, is_compressed: 1, length: 10).\n"},
        {19, "Unknown UdpRelayMsg type: 19.\n"},
    };
    for (const auto& c : cases) {
        // All these messages have id 3, so a shared link would treat every one after the first as
        // a repeat.
        RelaySide link(relay.Port());
        const std::string log = RollbackLogLines([&] { link.proto->ReceiveMessage(message(c.type)); });
        // Compares just the start of the log, since an acknowledgement or an event may add lines
        // after it.
        EXPECT_EQ(log.substr(0, strlen(c.line)), c.line) << int(c.type);
    }
    RelaySide link(relay.Port());
    const std::string sent = RollbackLogLines([&] {
        link.proto->Poll();
        link.proto->ReceiveMessage(message(kRelayDropPlayer));
    });
    // The order of the lines matters: the message is logged on arrival, then acknowledged, and its
    // event comes last. The acknowledgement shows up in two lines, both with id 3.
    EXPECT_TRUE(
        InOrder(sent, {"relay-send-unreliable-msg ping (", "relay-recv drop-player (player: 2).\n",
                       "relay-send-msg-ack msg-ack (3).\n", "relay-send-unreliable-msg msg-ack (3).\n",
                       "relay-event (event: kDropPlayer).\n"}));
}

// --- The simulated delay ---

TEST_F(ScriptedRelay, ASimulatedDelayHoldsMessagesBothWays) {
    MakeConnected();
    srand(3);
    side.proto->SetSimulatedDelay(90); // two thirds of 90 to 179 ms: 60 to 119
    RelayMsg drop = OfKind(kRelayDropPlayer, NextId());
    Deliver(drop);
    side.proto->SendChecksumReport(1, 1);
    EXPECT_TRUE(side.Events().empty());
    EXPECT_TRUE(SentOfKind(kRelayChecksumReport).empty());
    // 59 ms is below the shortest possible delay of 60, so both messages must still be held,
    // whatever was drawn.
    clock.Advance(59);
    side.proto->Poll();
    EXPECT_TRUE(side.Events().empty());
    // 59 + 61 = 120 ms is beyond the longest delay of 119, so one poll must now release both, the
    // arriving message to the events and the report to the socket.
    clock.Advance(61);
    side.proto->Poll();
    EXPECT_EQ(side.Events().size(), 1u);
    EXPECT_EQ(SentOfKind(kRelayChecksumReport).size(), 1u);
}

// --- Bounds: what a relay can make the link hold ---

TEST_F(ScriptedRelay, EventsTheBackendHasNotTakenStopAtTheirBoundAndTheLinkGoesOnAfterADrain) {
    MakeConnected();
    const size_t bound = UdpRelayProtocol::kMaxQueuedEvents;
    // Five more than fit. The player number tells them apart, and the last one kept is bound - 1,
    // so a full queue refuses new events and keeps the old ones.
    for (size_t i = 0; i < bound + 5; i++) {
        RelayMsg drop = OfKind(kRelayDropPlayer, NextId());
        drop.drop_player.player = uint32_t(i);
        Deliver(drop);
    }
    EXPECT_EQ(side.proto->QueuedEventCount(), bound);
    const std::vector<RelayEvent> events = side.Events();
    ASSERT_EQ(events.size(), bound);
    EXPECT_EQ(events.back().drop_player.player, uint32_t(bound - 1)) << "the newest were dropped";
    RelayMsg end = OfKind(kRelayEndGame, NextId());
    Deliver(end);
    EXPECT_EQ(Kinds(side.Events()), std::vector<Type>{RelayEvent::kEndGame});
}

TEST_F(ScriptedRelay, ChatTooFarAheadIsDroppedAndChatAtTheBoundWaitsForItsTurn) {
    MakeConnected();
    const auto chat = [&](uint32_t sequence) {
        RelayMsg m = OfKind(kRelayChatMsg, NextId());
        m.chat = {1, 0, sequence, {}};
        Deliver(m);
    };
    const uint32_t ahead = UdpRelayProtocol::kMaxOrderedAhead;
    // Number 0 is the next one expected, so this is one step beyond the permitted distance. It is
    // dropped and not stored; a later chat with exactly the permitted distance is held.
    chat(ahead + 1);
    chat(100000);
    EXPECT_EQ(side.proto->WaitingOrderedCount(), 0u);
    chat(ahead);
    EXPECT_EQ(side.proto->WaitingOrderedCount(), 1u);
    // Fills the gap from 0 up to the held chat, which is then released by the last of these. The
    // events are read just once afterwards, so all ahead + 1 of them have to fit in the event
    // queue.
    for (uint32_t sequence = 0; sequence < ahead; sequence++) chat(sequence);
    const std::vector<RelayEvent> events = side.Events();
    ASSERT_EQ(events.size(), size_t(ahead) + 1);
    for (uint32_t i = 0; i <= ahead; i++) EXPECT_EQ(events[i].chat.sequence, i);
    EXPECT_EQ(side.proto->WaitingOrderedCount(), 0u);
}

TEST_F(ScriptedRelay, RememberedIdsDelayedMessagesAndUnacknowledgedSendsStopAtTheirBounds) {
    MakeConnected();
    const size_t ids = UdpRelayProtocol::kMaxRememberedIds;
    RelayMsg first = OfKind(kRelayStateRequested, NextId());
    Deliver(first);
    // Together with the first message this makes ids + 10 different ids, enough to push the first
    // one out of the memory.
    for (size_t i = 1; i < ids + 10; i++) {
        Deliver(OfKind(kRelayStateRequested, NextId()));
        // Events are taken out now and then, so that the queue of events does not fill while the
        // memory of ids is being tested.
        if (i % 512 == 0) side.Events();
    }
    EXPECT_EQ(side.proto->RememberedIdCount(), ids);
    side.Events();
    // The same message with the same id gives an event again, because its id is no longer
    // remembered.
    Deliver(first);
    EXPECT_EQ(side.Events().size(), 1u) << "the oldest id is forgotten first";
    Sent();

    // A delay long enough that nothing falls due while the test fills the link.
    side.proto->SetSimulatedDelay(100000);
    for (size_t i = 0; i < UdpRelayProtocol::kMaxDelayedMessages + 5; i++)
        Deliver(OfKind(kRelayStateRequested, NextId()));
    EXPECT_EQ(side.proto->DelayedCount(), UdpRelayProtocol::kMaxDelayedMessages);
    // The delayed messages are already at their bound here, yet the resend table still fills up to
    // a bound of its own.
    for (size_t i = 0; i < UdpRelayProtocol::kMaxUnacknowledged + 5; i++)
        side.proto->SendChecksumReport(1, 2);
    EXPECT_EQ(side.proto->ReliableCount(), UdpRelayProtocol::kMaxUnacknowledged);
}

// --- Against the loopback relay ---

// Pumps the sides until done() holds or about ten seconds of rounds have passed.
template <class Done> bool PumpUntil(std::vector<RelaySide*> sides, Done done, int rounds = 2000) {
    // The condition is tested before each round and once more after the last, so an effect of the
    // final pump is not missed. Conditions often collect events as they run, so they may be called
    // many times. The sleep is real time, also under the fake clock.
    for (int round = 0; round < rounds; round++) {
        if (done()) return true;
        for (RelaySide* side : sides) side->Pump(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(RollbackRelayLink, TwoPlayersConnectThroughTheLoopbackRelayAfterThreePingRounds) {
    LoopbackRelay relay(2);
    ASSERT_TRUE(relay.Started());
    relay.SetNextJoinFrame(-1);
    RelaySide first(relay.Port(), 0xA1);
    std::vector<RelayEvent> events;
    std::string log;
    log = RollbackLogLines([&] {
        // An ASSERT inside this lambda leaves the lambda alone, which is why the number of events
        // is asserted again after the log has been captured.
        ASSERT_TRUE(PumpUntil({&first}, [&] {
            for (RelayEvent& e : first.Events()) events.push_back(e);
            return !events.empty();
        }));
    });
    EXPECT_EQ(CountOf(log, "relay-send-unreliable-msg ping ("), 3u) << log;
    // The session appears in decimal: 0xA1 is 161.
    EXPECT_TRUE(InOrder(
        log, {"relay-recv pong", "relay-recv pong", "relay-recv pong", "relay-send request-info (161)",
              "relay-recv response-info room_size: 2, you: 0.\n", "relay-event (event: kConnected)"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, RelayEvent::kConnected);
    EXPECT_EQ(events[0].connected.room_size, 2u);
    EXPECT_EQ(events[0].connected.you, 0u);
    EXPECT_EQ(events[0].connected.join_frame, -1);
    EXPECT_EQ(events[0].connected.player_mask, 1u);
    EXPECT_EQ(first.proto->CurrentState(), UdpRelayProtocol::kStateConnected);

    relay.SetNextJoinFrame(120); // a late joiner
    RelaySide second(relay.Port(), 0xA2);
    events.clear();
    // The first side is pumped as well, so that it goes on answering the relay while the second
    // one connects.
    ASSERT_TRUE(PumpUntil({&first, &second}, [&] {
        for (RelayEvent& e : second.Events()) events.push_back(e);
        return !events.empty();
    }));
    EXPECT_EQ(events[0].connected.you, 1u);
    EXPECT_EQ(events[0].connected.join_frame, 120);
    // One bit for each player in the room: 1 for player 0, and 1 + 2 = 3 when player 1 has joined.
    EXPECT_EQ(events[0].connected.player_mask, 3u);
    EXPECT_EQ(relay.AdmittedCount(), 2);

    // Both ask to start: each gets start-game with both players.
    first.proto->SendStartGameRequest(3);
    second.proto->SendStartGameRequest(3);
    std::vector<RelayEvent> starts[2];
    ASSERT_TRUE(PumpUntil({&first, &second}, [&] {
        for (RelayEvent& e : first.Events()) starts[0].push_back(e);
        for (RelayEvent& e : second.Events()) starts[1].push_back(e);
        return !starts[0].empty() && !starts[1].empty();
    }));
    for (const auto& s : starts) {
        EXPECT_EQ(s[0].type, RelayEvent::kStartGame);
        EXPECT_EQ(s[0].start_game.peers, 3u);
    }
}

TEST(RollbackRelayLink, APongTheRelayNeverSentRestartsTheRoundsAfterTwoSeconds) {
    // The fake clock has to exist before the link is built, since the link measures the age of its
    // ping with it.
    RollbackFakeClock clock;
    NowMs();
    clock.Advance(1000);
    LoopbackRelay relay(2);
    ASSERT_TRUE(relay.Started());
    relay.IgnoreNextPings(1);
    RelaySide side(relay.Port());
    side.Pump();
    ASSERT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStatePingOutstanding);
    // Up to 50 ms of real waiting gives a stray pong time to arrive, while the link's own clock
    // does not move.
    for (int i = 0; i < 10; i++) side.Pump(5); // no pong comes
    EXPECT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStatePingOutstanding);
    clock.Advance(2001);
    side.Pump();
    EXPECT_EQ(side.proto->CurrentState(), UdpRelayProtocol::kStateNew);
    std::vector<RelayEvent> events;
    // The fake clock is not advanced any more. The rounds go on as soon as pongs arrive, so the
    // link can connect with the time standing still.
    ASSERT_TRUE(PumpUntil({&side}, [&] {
        for (RelayEvent& e : side.Events()) events.push_back(e);
        return !events.empty();
    }));
    EXPECT_EQ(events[0].type, RelayEvent::kConnected);
    EXPECT_EQ(relay.AdmittedCount(), 1);
}

TEST(RollbackRelayLink, TheLoopbackRelayRejectsWithItsReasonAndText) {
    LoopbackRelay relay(2);
    ASSERT_TRUE(relay.Started());
    relay.RejectNextRequest(4, "relay speaks 1.9");
    RelaySide side(relay.Port());
    std::vector<RelayEvent> events;
    ASSERT_TRUE(PumpUntil({&side}, [&] {
        for (RelayEvent& e : side.Events()) events.push_back(e);
        return !events.empty();
    }));
    EXPECT_EQ(events[0].type, RelayEvent::kNotSupportedProtocolVersion);
    EXPECT_STREQ(events[0].not_supported.text, "relay speaks 1.9");
    // The link itself ends in the connected state after a rejection, so the relay's count is what
    // shows that nobody was let in.
    EXPECT_EQ(relay.AdmittedCount(), 0);
}

// Two connected players on the loopback relay, each through its own link.
struct RelayRoom {
    // Declared first, so that it is destroyed after the proxies and the sides that talk to it.
    LoopbackRelay relay{2};
    std::unique_ptr<UdpLossProxy> proxies[2];
    std::unique_ptr<RelaySide> sides[2];
    std::vector<RelayEvent> events[2];

    // lossShare: each player's link to the relay drops that share of datagrams each way.
    explicit RelayRoom(double lossShare = 0.0) {
        for (int i = 0; i < 2; i++) {
            // A side's port is known only once its transport is bound; the link is pointed at the proxy.
            sides[i] = std::make_unique<RelaySide>(relay.Port(), 0xB0 + uint32_t(i));
            if (lossShare > 0.0) {
                proxies[i] = std::make_unique<UdpLossProxy>(
                    sides[i]->Port(), relay.Port(),
                    UdpLossProxy::Settings{lossShare, 2, 12, uint32_t(40 + i)});
                // The link built with the relay's own port is replaced before it has been polled,
                // so nothing goes round the proxy. From here on the link accepts the proxy's
                // address and no longer the relay's.
                sides[i]->PointAt(proxies[i]->PortForA(), 0xB0 + uint32_t(i));
            }
            // Connect one after the other, so that player i has index i.
            EXPECT_TRUE(
                Until([&] { return sides[i]->proto->CurrentState() == UdpRelayProtocol::kStateConnected; }));
        }
        // Connecting has left events in the lists. They are cleared, so the tests can compare the
        // lists from the start.
        Collect();
        events[0].clear();
        events[1].clear();
    }
    void Collect() {
        for (int i = 0; i < 2; i++) {
            // While the first player connects, the second side does not exist yet. Until skips
            // empty places for the same reason.
            if (sides[i] == nullptr) continue;
            for (RelayEvent& e : sides[i]->Events()) events[i].push_back(e);
        }
    }
    // Collects events before each test of the condition, so the condition can look at the room's
    // lists directly. The default of 6000 rounds is at least 30 seconds of sleeping. A condition
    // that is always false turns it into a plain wait: 20 rounds are about 100 ms.
    template <class Done> bool Until(Done done, int rounds = 6000) {
        std::vector<RelaySide*> live;
        for (auto& s : sides) {
            if (s != nullptr) live.push_back(s.get());
        }
        return PumpUntil(
            live,
            [&] {
                Collect();
                return done();
            },
            rounds);
    }
    std::vector<RelayEvent> OfType(int side, Type type) const {
        std::vector<RelayEvent> found;
        for (const RelayEvent& e : events[side]) {
            if (e.type == type) found.push_back(e);
        }
        return found;
    }
};

TEST(RollbackRelayLink, ARepeatedOrUnacknowledgedRelayMessageReachesTheBackendOnce) {
    RelayRoom room;
    // Two ways for a message to arrive twice: here the relay sends the join twice, and below it
    // loses an acknowledgement and has to send again. Both settings apply to the next message, so
    // they come before the sends.
    room.relay.RepeatNextMessage();
    room.relay.SendJoinPlayer(0, 1, 300);
    room.relay.DropNextMsgAck();
    room.relay.SendDropPlayer(0, 1);
    room.relay.SendStateRequested(0, 310);
    // Three events could be there while the relay still waits for an acknowledgement. Requiring an
    // empty table on its side makes sure that the resend has been answered too.
    ASSERT_TRUE(room.Until([&] { return room.events[0].size() >= 3 && room.relay.Unacknowledged() == 0; }));
    // Let any resend arrive.
    room.Until([] { return false; }, 20);
    EXPECT_EQ(Kinds(room.events[0]), (std::vector<Type>{RelayEvent::kJoinPlayer, RelayEvent::kDropPlayer,
                                                        RelayEvent::kStateRequest}));
    EXPECT_TRUE(room.events[1].empty());
}

TEST(RollbackRelayLink, AStateCarriedThroughTheRelayInReverseOrderArrivesWhole) {
    RelayRoom room;
    // Both settings act on the next state that passes through the relay, so they must be made
    // before it is sent. The 4,500 bytes travel as five slices, the last one of 500.
    room.relay.ReorderNextState();
    room.relay.SendForeignSliceInNextState();
    Bytes state(4500);
    for (size_t i = 0; i < state.size(); i++) state[i] = uint8_t(i * 13 + 1);
    std::string log = RollbackLogLines([&] {
        ASSERT_TRUE(room.sides[0]->proto->SendGameState(200, 3, state.data(), uint32_t(state.size()), 0));
        ASSERT_TRUE(room.Until([&] { return !room.OfType(1, RelayEvent::kGameState).empty(); }));
    });
    const RelayEvent got = room.OfType(1, RelayEvent::kGameState)[0];
    EXPECT_EQ(got.game_state.frame, 200u);
    EXPECT_EQ(got.game_state.generation, 3u);
    EXPECT_EQ(got.game_state.data, state);
    // The slice of another frame among them was dropped, once (its repeats are known by their id).
    EXPECT_EQ(CountOf(log, "it belongs to another frame than the state being assembled"), 1u);
}

TEST(RollbackRelayLink, ChecksumAndFrameReportsReachTheRelay) {
    RelayRoom room;
    room.sides[0]->proto->SendChecksumReport(60, 0xABCD);
    room.sides[1]->proto->SendChecksumReport(60, 0xABCE);
    // The reports are repeated until acknowledged, so a size of exactly 1 also shows that the
    // relay counted each of them once.
    ASSERT_TRUE(room.Until(
        [&] { return room.relay.Checksums(0).size() == 1 && room.relay.Checksums(1).size() == 1; }));
    EXPECT_EQ(room.relay.Checksums(0)[0].checksum, 0xABCDu);
    EXPECT_EQ(room.relay.Checksums(1)[0].checksum, 0xABCEu);
    EXPECT_EQ(room.relay.Checksums(1)[0].frame, 60u);
    room.sides[1]->proto->SendFrameReport(61);
    ASSERT_TRUE(room.Until([&] { return !room.relay.FrameReports(1).empty(); }));
    EXPECT_EQ(room.relay.FrameReports(1), (std::vector<uint32_t>{61}));
}

TEST(RollbackRelayLink, PeerDatagramsGoToThePlayerInByteFourStampedWithTheSendersIndex) {
    RelayRoom room;
    // The first four bytes are the sender's session, lowest byte first, and the fifth is the index
    // of the player it is meant for.
    const Bytes toSecond = {0xB0, 0, 0, 0, 1, 'i', 'n', 'p'}; // session of player 0, to player 1
    const Bytes wrongSession = {0xB1, 0, 0, 0, 1, 'x'};       // player 1's session from player 0's address
    const Bytes toItself = {0xB0, 0, 0, 0, 0, 'y'};
    const Bytes toNobody = {0xB0, 0, 0, 0, 7, 'z'};
    // The good datagram goes last, so by the time it arrives the relay has normally dealt with the
    // four bad ones. The one of three bytes is too short to hold a session and an index.
    for (const Bytes& b : {wrongSession, toItself, toNobody, Bytes{0xB0, 0, 0}, toSecond}) {
        room.sides[0]->SendRaw(room.relay.Port(), b);
    }
    const Bytes back = {0xB1, 0, 0, 0, 0, 'a', 'c', 'k'};
    room.sides[1]->SendRaw(room.relay.Port(), back);
    ASSERT_TRUE(room.Until(
        [&] { return !room.sides[1]->peerDatagrams.empty() && !room.sides[0]->peerDatagrams.empty(); }));
    room.Until([] { return false; }, 10);
    // The relay has replaced the session by the sender's index and left the fifth byte and the
    // rest alone. The receiver therefore learns who sent it and does not see the other player's
    // session.
    EXPECT_EQ(room.sides[1]->peerDatagrams, (std::vector<Bytes>{{0, 0, 0, 0, 1, 'i', 'n', 'p'}}));
    EXPECT_EQ(room.sides[0]->peerDatagrams, (std::vector<Bytes>{{1, 0, 0, 0, 0, 'a', 'c', 'k'}}));
    EXPECT_EQ(room.relay.PeerForwarded(), 2u);
}

TEST(RollbackRelayLink, ChatAndAStateCrossALossyLinkOnceAndInOrder) {
    RelayRoom room(0.2);
    constexpr int kChats = 20;
    for (int i = 0; i < kChats; i++) {
        // Each link leaves 100 ms between its chats, so sending twenty takes at least 1.9 seconds,
        // more when datagrams are lost.
        room.sides[0]->proto->SendChat(("from a " + std::to_string(i)).c_str(), 1);
        room.sides[1]->proto->SendChat(("from b " + std::to_string(i)).c_str(), 0);
    }
    ASSERT_TRUE(room.Until([&] {
        return room.OfType(0, RelayEvent::kChatMsg).size() >= size_t(kChats) &&
               room.OfType(1, RelayEvent::kChatMsg).size() >= size_t(kChats);
    })) << room.OfType(0, RelayEvent::kChatMsg).size()
        << " and " << room.OfType(1, RelayEvent::kChatMsg).size();
    Bytes state(40000);
    // The second term changes the pattern every 256 bytes. Without it the data would repeat, and
    // some misplaced pieces could go unnoticed.
    for (size_t i = 0; i < state.size(); i++) state[i] = uint8_t(i * 7 + i / 256);
    ASSERT_TRUE(room.sides[0]->proto->SendGameState(500, 2, state.data(), uint32_t(state.size()), 1));
    // The arrival of the state is not enough: the tables of both links and of the relay must be
    // empty as well, which shows that acknowledgements also get through in spite of the losses.
    ASSERT_TRUE(room.Until([&] {
        return !room.OfType(1, RelayEvent::kGameState).empty() &&
               room.sides[0]->proto->ReliableCount() == 0 && room.sides[1]->proto->ReliableCount() == 0 &&
               room.relay.Unacknowledged() == 0;
    })) << "tables: "
        << room.sides[0]->proto->ReliableCount() << ", " << room.sides[1]->proto->ReliableCount()
        << ", relay " << room.relay.Unacknowledged();
    for (int s = 0; s < 2; s++) {
        const std::vector<RelayEvent> chats = room.OfType(s, RelayEvent::kChatMsg);
        // The wait above asked for at least twenty. Exactly twenty after all the resends means
        // that no chat was delivered twice.
        ASSERT_EQ(chats.size(), size_t(kChats));
        for (int i = 0; i < kChats; i++) {
            EXPECT_EQ(std::string(chats[size_t(i)].chat.text),
                      (s == 0 ? "from b " : "from a ") + std::to_string(i));
            EXPECT_EQ(chats[size_t(i)].chat.src, uint32_t(1 - s));
        }
    }
    const std::vector<RelayEvent> states = room.OfType(1, RelayEvent::kGameState);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].game_state.length, 40000u);
    EXPECT_EQ(states[0].game_state.data, state);
    EXPECT_EQ(states[0].game_state.is_compressed, 1);
    // Makes sure that datagrams really were lost, since otherwise the test would have shown
    // nothing about recovery.
    EXPECT_GT(room.proxies[0]->Dropped() + room.proxies[1]->Dropped(), 0u);
}

} // namespace udp_relay_proto_test
