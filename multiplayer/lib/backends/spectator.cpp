/*
 * Turns a host's stream of input records into a source the game reads one frame at a time. Poll
 * runs the poll list and then drains the host endpoint's events; datagrams handed to OnPeerMessage
 * feed that endpoint, and its Input events end in a ring indexed by frame number. ReadInputs takes
 * records out in strict frame order and alone moves m_nextInputToSend, so arrival and reading
 * proceed independently as long as the reader stays within the ring's length.
 */
#include "multiplayer/lib/backends/spectator.h"

#include <algorithm>
#include <cstring>

#include "multiplayer/lib/backends/p2p.h"
#include "multiplayer/lib/log.h"
#include "multiplayer/lib/network/udp_msg.h"

namespace rollback {

SpectatorBackend::SpectatorBackend(SessionListener* listener, int32_t numPlayers, int32_t inputSize,
                                   uint16_t localPort, uint32_t hostIp, uint16_t hostPort)
    : m_listener(listener), m_numPlayers(numPlayers), m_inputSize(inputSize) {
    m_udp.Init(localPort, &m_poll, this);
    m_host.Init(&m_udp, &m_poll, 0, hostIp, hostPort, nullptr, nullptr, 0);
    // The host pushes whole records; the endpoint refuses a run of any other size before decoding it.
    m_host.SetInputSize(numPlayers * inputSize);
    // Without limits a host that vanishes would leave the spectator waiting for ever, told nothing.
    m_host.SetDisconnectTimeout(uint32_t(Peer2PeerBackend::kDefaultDisconnectTimeoutMs));
    m_host.SetInterruptTimeout(uint32_t(Peer2PeerBackend::kDefaultInterruptNotifyMs));
    // Comes last, so that the handshake begins with the record size and both silence limits
    // already in place.
    m_host.Synchronize();
}

SpectatorBackend::~SpectatorBackend() = default;

uint16_t SpectatorBackend::LocalPort() const {
    // The transport's backend need not be a real socket; for any other kind the cast gives null
    // and the port is reported as 0.
    const auto* socket = dynamic_cast<const UdpSocket*>(m_udp.Backend());
    return socket != nullptr ? socket->LocalPort() : 0;
}

int32_t SpectatorBackend::Poll() {
    m_poll.Pump();
    DrainHostEvents();
    return kOk;
}

int32_t SpectatorBackend::ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) {
    if (m_synchronizing) return kErrNotSynchronized;
    // The slot's own frame number tells whether it holds the wanted record. Waiting for frame 70
    // looks at slot 6: frame 6 there means 70 has not arrived yet, while frame 134 means 70 was
    // overwritten and can no longer be read.
    const GameInput& record = m_inputs[m_nextInputToSend % kRingFrames];
    if (record.frame < m_nextInputToSend) return kErrPredictionThreshold;
    if (record.frame > m_nextInputToSend) return kErrGeneralFailure;
    // The game's own buffer may be too small: that is its mistake to hear about, not a broken invariant.
    const int32_t recordBytes = m_numPlayers * m_inputSize;
    if (buffer == nullptr || size < recordBytes) return kErrInvalidRequest;
    memcpy(buffer, record.bits, size_t(recordBytes));
    if (disconnectFlags != nullptr) *disconnectFlags = 0;
    // Moves only after a successful copy, so a call that failed can be repeated for the same
    // frame.
    m_nextInputToSend++;
    return kOk;
}

int32_t SpectatorBackend::SetDisconnectTimeout(int32_t ms) {
    m_host.SetDisconnectTimeout(uint32_t(ms));
    return kOk;
}

int32_t SpectatorBackend::SetInterruptNotifyTime(int32_t ms) {
    m_host.SetInterruptTimeout(uint32_t(ms));
    return kOk;
}

int32_t SpectatorBackend::AdvanceFrame() {
    // ReadInputs has already stepped the counter past the frame being ended, hence the minus one.
    Log("End of frame (%d)...\n", m_nextInputToSend - 1);
    Poll();
    DrainHostEvents();
    return kOk;
}

void SpectatorBackend::OnPeerMessage(const sockaddr_in& from, const uint8_t* bytes, int32_t length) {
    UdpMsg msg;
    // Clamping comes before the cast because a negative length would turn into a huge size_t.
    if (!ReadPeerMessage(bytes, size_t(std::max(length, 0)), &msg)) return;
    if (m_host.AcceptsMessage(from, msg)) m_host.ReceiveMessage(msg, length);
}

void SpectatorBackend::RaiseEvent(const SessionEvent& event) {
    m_listener->OnEvent(event);
}

void SpectatorBackend::RaiseHostEvent(int32_t code) {
    SessionEvent event;
    event.code = code;
    event.u.connected.player = 0; // the host is player 0 of every one-player event
    RaiseEvent(event);
}

void SpectatorBackend::DrainHostEvents() {
    UdpProtocol::Event event;
    while (m_host.GetEvent(&event)) OnHostEvent(event);
}

void SpectatorBackend::OnHostEvent(const UdpProtocol::Event& event) {
    switch (event.type) {
    case UdpProtocol::Event::Connected:
        RaiseHostEvent(kEventConnectedToPeer);
        break;
    case UdpProtocol::Event::Synchronizing: {
        SessionEvent out;
        out.code = kEventSynchronizingWithPeer;
        out.u.synchronizing.player = 0;
        out.u.synchronizing.count = event.synchronizing.count;
        out.u.synchronizing.total = event.synchronizing.total;
        RaiseEvent(out);
        break;
    }
    case UdpProtocol::Event::Synchronized:
        // Only the first synchronisation counts, so the running event is raised once per session.
        if (!m_synchronizing) break;
        RaiseHostEvent(kEventSynchronizedWithPeer);
        RaiseHostEvent(kEventRunning);
        // Cleared after both events, so a listener calling ReadInputs from inside them still gets
        // kErrNotSynchronized.
        m_synchronizing = false;
        break;
    case UdpProtocol::Event::Input:
        m_host.SendInputAck();
        StoreInput(event.input);
        break;
    case UdpProtocol::Event::Disconnected:
        // The ring is left alone, so records that arrived before the disconnect can still be read.
        RaiseHostEvent(kEventDisconnectedFromPeer);
        break;
    case UdpProtocol::Event::NetworkInterrupted: {
        SessionEvent out;
        out.code = kEventConnectionInterrupted;
        out.u.connection_interrupted.player = 0;
        out.u.connection_interrupted.disconnect_timeout = event.network_interrupted.disconnect_timeout;
        RaiseEvent(out);
        break;
    }
    case UdpProtocol::Event::NetworkResumed:
        RaiseHostEvent(kEventConnectionResumed);
        break;
    default:
        break;
    }
}

void SpectatorBackend::StoreInput(const GameInput& input) {
    // The frame picks the ring slot and the size the bytes handed out: neither may come unchecked
    // from the host.
    if (input.frame < 0) {
        // In C++ -1 % 64 is -1, which would index in front of the ring.
        Log("Dropping the host's input record of frame %d: not a frame.\n", input.frame);
        return;
    }
    const int32_t recordBytes = m_numPlayers * m_inputSize;
    // With 2 players of 4 bytes each only 8-byte records pass. ReadInputs relies on this: it
    // copies that many bytes without looking at the record's size.
    if (input.size != recordBytes || input.size > GameInput::kMaxBytes) {
        Log("Dropping the host's input record of frame %d: %d bytes, not %d.\n", input.frame, input.size,
            recordBytes);
        return;
    }
    // Replaces whatever the slot held, read or not.
    m_inputs[input.frame % kRingFrames] = input;
}

} // namespace rollback
