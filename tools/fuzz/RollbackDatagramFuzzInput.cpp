#include "fuzz/RollbackDatagramFuzzInput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/network/relay_msg.h"
#include "multiplayer/lib/network/poll.h"
#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/network/udp_proto.h"
#include "multiplayer/lib/network/udp_relay_proto.h"

namespace {

using namespace rollback;

// Decodes inputs of the size from the stream until it ends or fails; the count decoded, and the last
// input into last when given.
int32_t DecodeRun(const uint8_t* stream, uint32_t bits, int32_t inputSize, uint8_t* last = nullptr) {
    GameInput applied;
    applied.Init(nullptr, inputSize);
    BitReader applying(stream, bits);
    BitReader skipping(stream, bits);
    int32_t count = 0;
    while (applying.Offset() < bits) {
        GameInput skipped = applied;
        const bool appliedOk = applied.Decode(&applying, true);
        const bool skippedOk = skipped.Decode(&skipping, false);
        if (appliedOk != skippedOk || applying.Offset() != skipping.Offset()) __builtin_trap();
        for (int32_t i = inputSize; i < GameInput::kMaxBytes; i++) {
            if (applied.bits[i] != 0) __builtin_trap();
        }
        if (!appliedOk) break;
        count++;
    }
    if (last != nullptr) memcpy(last, applied.bits, size_t(inputSize));
    return count;
}

int32_t CheckRelay(const uint8_t* data, size_t size) {
    RelayMsg msg;
    DecodeRelayMessage(data, size, &msg);
    if (memchr(msg.connection_rejected.text, 0, kRelayTextBytes) == nullptr ||
        memchr(msg.end_game.text, 0, kRelayTextBytes) == nullptr ||
        memchr(msg.chat.text, 0, kRelayChatBytes) == nullptr) {
        __builtin_trap();
    }
    if (msg.player_prefs.length > kRelayPrefsMaxBytes || msg.state_response.length > kRelaySliceBytes) {
        __builtin_trap();
    }
    uint8_t out[kRelayDatagramBytes];
    if (EncodeRelayMessage(msg, out, sizeof out) > sizeof out) __builtin_trap();
    return msg.type;
}

// The message handed to a fresh relay link (without a transport it sends nothing but handles what
// arrives): its events must stay inside their fields. The number of events.
int32_t RelayLinkEvents(const uint8_t* data, size_t size) {
    if (!IsRelayDatagram(data, size)) return 0;
    RelayMsg msg;
    DecodeRelayMessage(data, size, &msg);
    UdpRelayProtocol link(nullptr, 1, 0, 0, 0, 0);
    link.ReceiveMessage(msg);
    int32_t count = 0;
    RelayEvent event;
    while (link.GetEvent(&event)) {
        count++;
        if (event.game_state.data.size() != event.game_state.length ||
            event.game_state.length > UdpRelayProtocol::kMaxStateBytes ||
            event.player_prefs.length > kRelayPrefsMaxBytes ||
            memchr(event.chat.text, 0, sizeof event.chat.text) == nullptr ||
            memchr(event.end_game.text, 0, sizeof event.end_game.text) == nullptr ||
            memchr(event.not_supported.text, 0, sizeof event.not_supported.text) == nullptr) {
            __builtin_trap();
        }
    }
    return count;
}

// An endpoint and the poll list it joins, made and dropped together.
struct FuzzLink {
    PollList poll;
    UdpProtocol endpoint;
};

// The peer the running endpoint talks to: a loopback socket of the harness's own, which reads the
// endpoint's sync requests and answers them, so that each input meets an endpoint past its handshake.
class FuzzPeer : public Udp::Callbacks {
public:
    FuzzPeer() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            __builtin_trap();
        }
        m_port = ntohs(address.sin_port);
        m_udp.Init(0, &m_poll, this);
    }
    void OnPeerMessage(const sockaddr_in&, const uint8_t*, int32_t) override {}
    void OnRelayMessage(const sockaddr_in&, const RelayMsg&, int32_t) override {}

    // A new endpoint, synchronised with this peer: its remote magic is kRollbackFuzzMagic and its last
    // received sequence number 0.
    std::unique_ptr<FuzzLink> RunningLink() {
        auto link = std::make_unique<FuzzLink>();
        UdpProtocol* endpoint = &link->endpoint;
        endpoint->Init(&m_udp, &link->poll, 0, htonl(INADDR_LOOPBACK), m_port, nullptr, nullptr, 0);
        endpoint->Synchronize();
        for (int32_t i = 0; i < UdpProtocol::kNumSyncPackets; i++) {
            UdpMsg request;
            if (!LastSent(&request) || request.hdr.type != kUdpMsgSyncRequest) __builtin_trap();
            UdpMsg reply(kUdpMsgSyncReply);
            reply.hdr.magic = kRollbackFuzzMagic;
            reply.sync_reply.sync_random_echo = request.sync_request.sync_random;
            endpoint->ReceiveMessage(reply, 16);
        }
        if (endpoint->CurrentState() != UdpProtocol::Running || endpoint->RemoteMagic() != kRollbackFuzzMagic)
            __builtin_trap();
        UdpProtocol::Event event;
        while (endpoint->GetEvent(&event)) {
        }
        return link;
    }
    // Drops what the endpoint sent.
    void Drain() {
        UdpMsg ignored;
        while (LastSent(&ignored)) {
        }
    }

private:
    // The newest datagram waiting at the peer's socket, read as a peer message (older ones dropped).
    bool LastSent(UdpMsg* out) {
        uint8_t bytes[kUdpMsgBufferBytes];
        bool any = false;
        for (;;) {
            const ssize_t n = recv(m_fd, bytes, sizeof bytes, 0);
            if (n < 0) return any;
            any = ReadPeerMessage(bytes, size_t(n), out) || any;
        }
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    PollList m_poll;
    Udp m_udp;
};

// The datagram handed to an endpoint past its handshake, as its transport would hand it: the
// endpoint's events must stay inside their fields. The number of input events.
int32_t EndpointEvents(const uint8_t* data, size_t size) {
    static UdpMsg msg;
    if (!ReadPeerMessage(data, size, &msg)) return 0;
    static FuzzPeer* peer = new FuzzPeer(); // one socket pair for the process
    const std::unique_ptr<FuzzLink> link = peer->RunningLink();
    UdpProtocol* endpoint = &link->endpoint;
    // Two local inputs wait for the peer's acknowledgement, which an input or input-ack message may give.
    std::vector<GameInput> pending(2);
    for (int32_t frame = 0; frame < 2; frame++) {
        const uint8_t bits[2] = {uint8_t(frame + 1), 0};
        pending[size_t(frame)].Init(bits, 2);
        pending[size_t(frame)].generation = 0;
        pending[size_t(frame)].frame = frame;
    }
    endpoint->SetPendingOutput(pending);
    const auto inputEvents = [endpoint] {
        int32_t count = 0;
        UdpProtocol::Event event;
        while (endpoint->GetEvent(&event)) {
            if (event.type != UdpProtocol::Event::Input) continue;
            count++;
            if (event.input.size < 1 || event.input.size > GameInput::kMaxBytes) __builtin_trap();
        }
        return count;
    };
    endpoint->ReceiveMessage(msg, int32_t(size));
    const int32_t inputs = inputEvents();
    // The same datagram again, as a peer repeats an unacknowledged run: nothing new to hand on.
    endpoint->ReceiveMessage(msg, int32_t(size));
    if (inputEvents() != 0) __builtin_trap();
    peer->Drain();
    return inputs;
}

} // namespace

RollbackDatagramFuzzResult RollbackDatagramFuzz_OneInput(const uint8_t* data, size_t size) {
    RollbackDatagramFuzzResult result;
    static UdpMsg msg; // 4 KB of stream: kept off the stack
    result.peerMessage = ReadPeerMessage(data, size, &msg);
    if (result.peerMessage && msg.hdr.type == kUdpMsgInput) {
        // An acknowledgement alone carries no inputs and no input size; every other input message
        // has a size the reader checked.
        const bool sizeless = msg.input.num_bits == 0 && msg.input.input_bytes == 0;
        if (msg.input.num_bits >= MAX_COMPRESSED_BITS ||
            (!sizeless && (msg.input.input_bytes < 1 || msg.input.input_bytes > GameInput::kMaxBytes))) {
            __builtin_trap();
        }
        if (!sizeless)
            result.runInputs =
                DecodeRun(msg.input.bits, msg.input.num_bits, msg.input.input_bytes, result.lastInput);
    }
    result.endpointInputs = EndpointEvents(data, size);
    result.relay = IsRelayDatagram(data, size);
    result.relayKind = CheckRelay(data, size);
    result.relayEvents = RelayLinkEvents(data, size);
    if (size > 1) {
        const int32_t inputSize = 1 + data[0] % GameInput::kMaxBytes;
        const size_t streamBytes = size - 1 < 512 ? size - 1 : 512;
        DecodeRun(data + 1, uint32_t(streamBytes * 8), inputSize);
    }
    return result;
}
