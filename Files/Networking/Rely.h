// Reliable UDP: an optional layer under a UDP socket. Each payload goes out as a numbered datagram
// that is kept and sent again until the receiving runner acknowledges it; the receiver drops
// datagrams that fail their checksum or that it has already seen. Delivery is at least once with
// duplicates suppressed; order is not kept.
//
// Datagram header (little-endian) in front of the payload, without the runner's packet header:
//   0  uint32  CRC32_Buffer of every byte from offset 4 to the end
//   4  uint32  type: 0 unreliable, 1 reliable data, 2 acknowledgement (the low byte is read)
//   8  uint32  packet id (types 1 and 2 only)
// The payload starts at 8 for type 0 and at 12 for types 1 and 2; an acknowledgement's payload is a
// list of uint32 ids.
//
// The state is global: one id counter (from 1, over all sockets, never reset), one list of peers that
// sent to us, one list of datagrams waiting for acknowledgement. Every datagram is kept in a fast
// buffer of the buffer table. Everything runs on the main thread under "SocketMutex"; the layer's one
// clock is Timing_NowMicros.
//
// Safety rules over the plain protocol:
// - an acknowledgement removes only a record of the receiving socket whose resolved destination and
//   port are the acknowledgement's sender;
// - a peer with 254 ids waiting is acknowledged at once before a new id is stored, so no waiting id
//   is overwritten;
// - at most kRelyMaxPeers peers are kept; a new one then replaces the one idle longest, whose
//   waiting acknowledgement goes out first;
// - an acknowledgement that acknowledged data is itself acknowledged once, by an acknowledgement that
//   is not kept for resending and is not acknowledged in turn; a duplicate is acknowledged again, so
//   a lost acknowledgement of either kind is repaired by the other side's resend;
// - freeing a socket drops its records and peers; freeing every socket drops all reliable state.
#pragma once

#include <netinet/in.h>

#include <cstdint>

constexpr int32_t kRelyHeaderSize = 12;
constexpr int32_t kRelyRingSize = 255;
constexpr int32_t kRelyMaxPeers = 1024;
constexpr float kRelyResendTime = 3.0f;  // seconds before an unacknowledged datagram goes again
constexpr float kRelyAckSendTime = 1.0f; // seconds between acknowledgements to one peer

// Datagram types.
constexpr uint32_t kRelyUnreliable = 0;
constexpr uint32_t kRelyData = 1;
constexpr uint32_t kRelyAck = 2;

// One sender of reliable datagrams to one of our sockets.
struct RelyPeer {
    RelyPeer* next;
    char* host; // owned: the sender's address text as the receive path formats it
    int32_t port;
    int32_t socket;
    uint32_t received[kRelyRingSize]; // ring of the last ids received
    // What acknowledging each ring entry needs: 0 nothing, 1 a kept acknowledgement (new data),
    // 2 a one-off acknowledgement (an acknowledgement that cleared data, or a duplicate).
    uint8_t want[kRelyRingSize];
    uint8_t writeIndex;  // next ring position to write
    uint8_t ackIndex;    // first ring position not yet acknowledged
    int64_t lastAckTime; // when acknowledgements last went (creation at first)
    int64_t lastSeen;    // when a datagram last came

    // Ids waiting for acknowledgement: (write index - ack index) mod 255.
    int32_t Waiting() const;
    // A fast buffer holding the waiting ids that want an acknowledgement, as uint32 values in ring
    // order; -1 when none do. *kept tells whether the acknowledgement is to be kept for resending.
    int32_t BuildAck(bool* kept) const;
};

// One datagram waiting for acknowledgement.
struct RelyPending {
    RelyPending* next;
    int32_t id;
    int32_t buffer; // the buffer holding the whole datagram
    char* host;     // owned: the destination as the script gave it
    int32_t port;
    int32_t socket;
    int64_t sentTime;
    uint32_t type;        // kRelyData or kRelyAck
    bool resolved;        // address holds what the host resolved to
    sockaddr_in6 address; // the destination the send resolved, port included
};

// Sends size bytes of the buffer (at most its size) as a new reliable datagram and keeps it pending
// whatever the send gave. The payload bytes sent; a negative send result unchanged; -4 when 12 bytes
// or fewer went; -1 for a missing buffer or a negative size (nothing sent).
int32_t Rely_SendReliable(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size);
// Checks and takes one received datagram: true with the payload (inside the datagram) to deliver,
// false when nothing is to be delivered (acknowledgements, duplicates, bad datagrams, with a line).
bool Rely_Receive(int32_t socketId, const uint8_t* datagram, int32_t length, const char* sender, int32_t port,
                  const uint8_t** payload, int32_t* payloadLength);
// Notes a reliable id from the sender: true when new, false (with a line) when already seen.
bool Rely_NoteReceived(int32_t socketId, const char* sender, int32_t port, uint32_t id);
// Acknowledgement and resend timers; once per poll.
void Rely_Update();
// Sends the ids in the buffer as a new, kept acknowledgement; the result of the send as
// Rely_SendReliable gives it.
int32_t Rely_SendAck(int32_t socketId, const char* host, int32_t port, int32_t bufferId);
// Sends size bytes of the buffer (-1: its used size) unframed through the socket: the bytes the
// system took, a negative error, or -1 for a missing buffer or socket.
int32_t Rely_SendRaw(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size);

// Drops the socket's pending records (freeing their buffers) and its peers.
void Rely_ForgetSocket(int32_t socketId);
// Drops every record and peer; the id counter runs on.
void Rely_Reset();

// For inspection: the oldest pending record and the first peer (follow next), their counts, and the
// id the next numbered datagram will take.
const RelyPending* Rely_FirstPending();
const RelyPeer* Rely_FirstPeer();
int32_t Rely_PendingCount();
int32_t Rely_PeerCount();
uint32_t Rely_NextId();
