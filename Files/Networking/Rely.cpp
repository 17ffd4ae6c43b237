/*
 * Builds numbered, checksummed datagrams, sends them over UDP, and keeps those that need an answer
 * until one comes back. Outgoing data runs through SendNumbered, which appends a record to the
 * pending list. Incoming datagrams run through Rely_Receive, which notes their id in the sender's
 * ring through NoteId and lets an acknowledgement remove pending records. Rely_Update must be
 * called regularly: it turns noted ids into acknowledgements and sends overdue records again. Both
 * lists and the id counter are shared by all sockets, so the entry points that change them take
 * the socket lock first.
 */
#include "Files/Networking/Rely.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// Data and acknowledgements draw from the same counter, so an id names one datagram whatever its
// type.
uint32_t s_nextId = 1;
RelyPeer* s_peers = nullptr;
RelyPeer* s_peersTail = nullptr;
int32_t s_peerCount = 0;
// Kept in order of sentTime, oldest at the head, because records are only added at the tail with
// the current time. Rely_Update depends on this to stop at the first record that is not due.
RelyPending* s_pending = nullptr;
RelyPending* s_pendingTail = nullptr;
int32_t s_pendingCount = 0;

// A null text becomes an owned empty string, so host fields can go to strcmp and QX_FREE without a
// null check.
char* RelyCopyText(const char* text) {
    const size_t length = text != nullptr ? strlen(text) : 0;
    char* copy = static_cast<char*>(QX_MALLOC(length + 1));
    if (length > 0) memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Seconds between two clock readings, in single precision, as every timer of the layer compares them.
float SecondsSince(int64_t now, int64_t then) {
    // The subtraction is done in 64 bits before the conversion. Converting each reading to float
    // first would round large clock values and lose short intervals.
    return float(now - then) / 1000000.0f;
}

// The sender's numeric address text (dotted quad, IPv6, IPv6 with "%scope") as an IPv6 address with
// IPv4 as IPv4-mapped; false for anything else. No name is looked up.
bool ParseNumericAddress(const char* text, int32_t port, sockaddr_in6* out) {
    if (text == nullptr) return false;
    memset(out, 0, sizeof *out);
    out->sin6_family = AF_INET6;
    out->sin6_port = htons(uint16_t(port));
    in_addr v4;
    if (inet_pton(AF_INET, text, &v4) == 1) {
        out->sin6_addr.s6_addr[10] = 0xFF;
        out->sin6_addr.s6_addr[11] = 0xFF;
        memcpy(&out->sin6_addr.s6_addr[12], &v4, 4);
        return true;
    }
    char address[INET6_ADDRSTRLEN + 1];
    const char* scope = strchr(text, '%');
    const size_t length = scope != nullptr ? size_t(scope - text) : strlen(text);
    // The limit leaves one byte for the terminator; a longer text cannot be a numeric address. The
    // copy is needed because inet_pton is given the address without its scope.
    if (length >= sizeof address) return false;
    memcpy(address, text, length);
    address[length] = '\0';
    if (inet_pton(AF_INET6, address, &out->sin6_addr) != 1) return false;
    if (scope != nullptr) {
        char* end = nullptr;
        const unsigned long index = strtoul(scope + 1, &end, 10);
        // The scope counts as a number only when digits fill it to the end: "fe80::1%3" gives
        // index 3, while "fe80::1%eth0" is looked up as an interface name.
        out->sin6_scope_id = (end != scope + 1 && *end == '\0') ? uint32_t(index) : if_nametoindex(scope + 1);
    }
    return true;
}

// Tests the prefix fe80::/10. Only the top two bits of the second byte count, so FE80 to FEBF
// match and FEC0 does not.
bool IsLinkLocal(const in6_addr& a) {
    return a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80;
}

// The scope matters only for link-local addresses, where the same address can exist on several
// interfaces. For other addresses a differing scope id is ignored, so it cannot stop an
// acknowledgement from matching.
bool SameDestination(const sockaddr_in6& a, const sockaddr_in6& b) {
    if (a.sin6_port != b.sin6_port) return false;
    if (memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) != 0) return false;
    return !IsLinkLocal(a.sin6_addr) || a.sin6_scope_id == b.sin6_scope_id;
}

// Sends through the socket in that slot to the address: the bytes the system took, -2 after a
// system error, -1 without a socket.
int32_t SendTo(int32_t socketId, const sockaddr_in6& address, const uint8_t* data, int32_t length) {
    qxSocket* socket = Socket_Get(socketId);
    if (socket == nullptr || socket->m_socket < 0 || length < 0) return -1;
    // MSG_NOSIGNAL makes a broken connection come back as an error instead of raising SIGPIPE.
    const ssize_t sent = g_SocketCalls.sendTo(socket->m_socket, data, size_t(length), MSG_NOSIGNAL,
                                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0) {
        g_MainConsole->Output("Error sending UDP packet: %s\n", strerror(errno));
        return -2;
    }
    return int32_t(sent);
}

// Resolves the host for a send: true with *out set (port included).
bool ResolveDestination(const char* host, int32_t port, sockaddr_in6* out) {
    // Socket_Resolve copies a whole socket address over *out, so the port has to be written after
    // it.
    if (!Socket_Resolve(host, out)) return false;
    out->sin6_port = htons(uint16_t(port));
    return true;
}

// The record must already be unlinked, since this leaves the list and its count alone. The
// datagram buffer and the host text belong to the record and go with it.
void FreePending(RelyPending* record) {
    Buffer_Free(record->buffer);
    QX_FREE(record->host);
    delete record;
}

void AppendPending(RelyPending* record) {
    record->next = nullptr;
    if (s_pendingTail != nullptr) {
        s_pendingTail->next = record;
    } else {
        s_pending = record;
    }
    s_pendingTail = record;
    ++s_pendingCount;
}

// Unlinks the record after prev (prev null: the head).
void UnlinkPending(RelyPending* prev, RelyPending* record) {
    // The caller must pass the direct predecessor, because the list is singly linked. Removing the
    // only record sets both head and tail to null.
    if (prev != nullptr) {
        prev->next = record->next;
    } else {
        s_pending = record->next;
    }
    if (s_pendingTail == record) s_pendingTail = prev;
    record->next = nullptr;
    --s_pendingCount;
}

void FreePeer(RelyPeer* peer) {
    QX_FREE(peer->host);
    delete peer;
}

void UnlinkPeer(RelyPeer* prev, RelyPeer* peer) {
    if (prev != nullptr) {
        prev->next = peer->next;
    } else {
        s_peers = peer->next;
    }
    if (s_peersTail == peer) s_peersTail = prev;
    peer->next = nullptr;
    --s_peerCount;
}

// A new numbered datagram of the type with size payload bytes: sent once, and kept pending when keep
// is set (whatever the send gave), else its buffer is freed at once. The send result mapped as
// Rely_SendReliable gives it.
int32_t SendNumbered(int32_t socketId, const char* host, int32_t port, uint32_t type, const uint8_t* payload,
                     int32_t size, bool keep) {
    // Keeps size + 12 within int32_t, so the total below cannot overflow.
    if (size < 0 || size > INT32_MAX - kRelyHeaderSize) return -1;
    // The id is used up even when the buffer or the send fails, so a later datagram does not take
    // it again.
    const uint32_t id = s_nextId++;
    const int32_t total = size + kRelyHeaderSize;
    const int32_t bufferId = Buffer_Create(total, BUFFER_FAST, 1);
    IBuffer* buffer = Buffer_Get(bufferId);
    if (buffer == nullptr) return -1;
    uint8_t* datagram = buffer->m_pData;
    Packet_WriteU32(datagram, 0);
    Packet_WriteU32(datagram + 4, type);
    Packet_WriteU32(datagram + 8, id);
    if (size > 0) memcpy(datagram + kRelyHeaderSize, payload, size_t(size));
    // The checksum covers the type, id and payload, so it is computed after they are written. Its
    // own four bytes lie outside the range.
    Packet_WriteU32(datagram, CRC32_Buffer(datagram + 4, total - 4));
    // Resending reads the length from m_usedSize, so it has to cover the header as well as the
    // payload.
    buffer->m_usedSize = total;

    sockaddr_in6 address{};
    const bool resolved = ResolveDestination(host, port, &address);
    // An unresolved host gives the resolver's own code when that is negative, else -1. Nothing is
    // sent then, but a kept datagram is still recorded and Rely_Update tries the lookup again.
    const int32_t sent = resolved                   ? SendTo(socketId, address, datagram, total)
                         : g_network_last_error < 0 ? g_network_last_error
                                                    : -1;
    if (keep) {
        auto* record = new RelyPending{};
        // TakeAcknowledged converts received ids to int32_t in the same way, so ids above
        // INT32_MAX still compare equal.
        record->id = int32_t(id);
        record->buffer = bufferId;
        record->host = RelyCopyText(host);
        record->port = port;
        record->socket = socketId;
        record->sentTime = Timing_NowMicros();
        record->type = type;
        record->resolved = resolved;
        record->address = address;
        AppendPending(record);
    } else {
        Buffer_Free(bufferId);
    }
    if (sent < 0) return sent;
    // Callers see payload bytes: with 100 bytes of payload 112 go out and the result is 100. A
    // datagram with only the header gives 12 and therefore -4.
    if (sent > kRelyHeaderSize) return sent - kRelyHeaderSize;
    return -4;
}

// Sends the peer's waiting acknowledgement (when any id wants one) and marks every waiting id done.
void FlushAck(RelyPeer* peer, int64_t now) {
    bool kept = false;
    // A result of -1 can mean that the waiting ids want nothing, as with plain acknowledgements.
    // No datagram goes out then, but the ring still moves on below.
    const int32_t ids = peer->BuildAck(&kept);
    if (ids >= 0) {
        IBuffer* buffer = Buffer_Get(ids);
        SendNumbered(peer->socket, peer->host, peer->port, kRelyAck, buffer->m_pData, buffer->m_usedSize,
                     kept);
        // SendNumbered has copied the ids into a datagram of its own, so the list can be freed at
        // once, even when the acknowledgement is kept.
        Buffer_Free(ids);
    }
    // The ids are done as soon as the acknowledgement has been handed over. Resending a kept one
    // is then the work of the pending list, not of this ring.
    peer->ackIndex = peer->writeIndex;
    peer->lastAckTime = now;
}

RelyPeer* FindPeer(int32_t socketId, const char* sender, int32_t port) {
    // A peer is the combination of socket, port and address text. The text is compared as it
    // stands, so callers must format the same address the same way each time.
    for (RelyPeer* peer = s_peers; peer != nullptr; peer = peer->next) {
        if (peer->socket == socketId && peer->port == port && strcmp(peer->host, sender) == 0) return peer;
    }
    return nullptr;
}

// Makes room for one more peer: the one idle longest goes, its waiting acknowledgement first.
void DropIdlestPeer(int64_t now) {
    RelyPeer* idlest = nullptr;
    RelyPeer* idlestPrev = nullptr;
    RelyPeer* prev = nullptr;
    for (RelyPeer* peer = s_peers; peer != nullptr; prev = peer, peer = peer->next) {
        // The strict comparison keeps the peer nearer the head when two were last seen at the same
        // time.
        if (idlest == nullptr || peer->lastSeen < idlest->lastSeen) {
            idlest = peer;
            idlestPrev = prev;
        }
    }
    if (idlest == nullptr) return;
    // This must come before the unlink and free, because the acknowledgement is addressed from the
    // peer's own fields.
    if (idlest->Waiting() > 0) FlushAck(idlest, now);
    UnlinkPeer(idlestPrev, idlest);
    FreePeer(idlest);
}

// Stores the id for the sender with what acknowledging it needs. *peerOut and *slot receive the peer
// and the ring position written. False (with a line) when the id was already received: the copy is
// then queued for acknowledgement again.
bool NoteId(int32_t socketId, const char* sender, int32_t port, uint32_t id, uint8_t want, RelyPeer** peerOut,
            int32_t* slot) {
    const int64_t now = Timing_NowMicros();
    RelyPeer* peer = FindPeer(socketId, sender, port);
    bool seen = false;
    if (peer != nullptr) {
        // The whole ring is searched, not just the waiting part, so an id that was already
        // acknowledged is still recognised until later entries overwrite it.
        for (const uint32_t received : peer->received) {
            if (received == id) {
                seen = true;
                break;
            }
        }
    }
    if (seen) {
        g_MainConsole->Output("Already received packet %d from %s:%d\n", int32_t(id), sender, port);
        // Replaces whatever the caller wanted. Even a repeated acknowledgement, which is noted
        // with 0 at first, gets an answer, because its sender is evidently still resending it.
        want = 2;
    }
    if (peer == nullptr) {
        if (s_peerCount >= kRelyMaxPeers) DropIdlestPeer(now);
        peer = new RelyPeer{};
        peer->host = RelyCopyText(sender);
        peer->port = port;
        peer->socket = socketId;
        // Starting the timer now delays the first acknowledgement by about kRelyAckSendTime, so
        // ids that arrive close together share one datagram.
        peer->lastAckTime = now;
        peer->next = nullptr;
        if (s_peersTail != nullptr) {
            s_peersTail->next = peer;
        } else {
            s_peers = peer;
        }
        s_peersTail = peer;
        ++s_peerCount;
    }
    peer->lastSeen = now;
    // A full window is acknowledged before it wraps onto ids that still wait.
    if (peer->Waiting() >= kRelyRingSize - 1) FlushAck(peer, now);
    *slot = peer->writeIndex;
    // A duplicate is written as a new entry too; that entry is what puts its id into the next
    // acknowledgement.
    peer->received[peer->writeIndex] = id;
    peer->want[peer->writeIndex] = want;
    // Position 254 is followed by 0, so the index fits in a uint8_t and stays inside the ring.
    peer->writeIndex = uint8_t((peer->writeIndex + 1) % kRelyRingSize);
    *peerOut = peer;
    return !seen;
}

void PrintMalformed(const char* sender, int32_t port, const char* why) {
    g_MainConsole->Output("RELY: malformed packet from %s:%d (%s).  discarding!\n", sender, port, why);
}

// Removes the acknowledged records: true when one of them held data.
bool TakeAcknowledged(int32_t socketId, const char* sender, int32_t port, const uint8_t* ids, int32_t count) {
    sockaddr_in6 from{};
    // The comparison needs a numeric address, because a record's host may be a name while the
    // sender is given as address text. A sender that does not parse clears nothing.
    if (!ParseNumericAddress(sender, port, &from)) return false;
    bool clearedData = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = int32_t(Packet_ReadU32(ids + 4 * i));
        RelyPending* prev = nullptr;
        for (RelyPending* record = s_pending; record != nullptr; prev = record, record = record->next) {
            // A record whose host has not been resolved has no address to compare with the sender,
            // so it cannot be acknowledged yet.
            if (record->id != id || record->socket != socketId || !record->resolved) continue;
            if (!SameDestination(record->address, from)) continue;
            if (record->type == kRelyData) clearedData = true;
            // The type is read before this point because the record is freed next. The break is
            // needed as well: the loop step would otherwise read the freed record.
            UnlinkPending(prev, record);
            FreePending(record);
            break;
        }
    }
    return clearedData;
}

} // namespace

int32_t RelyPeer::Waiting() const {
    // Adding the ring size keeps the difference from going negative. With writeIndex 3 and
    // ackIndex 250 it is (3 - 250 + 255) % 255 = 8: positions 250 to 254 and 0 to 2. Equal indexes
    // mean empty, so at most 254 ids can wait.
    return (int32_t(writeIndex) - int32_t(ackIndex) + kRelyRingSize) % kRelyRingSize;
}

int32_t RelyPeer::BuildAck(bool* kept) const {
    *kept = false;
    int32_t count = 0;
    // The first pass only counts, so that the buffer gets exactly four bytes for each id written
    // by the second pass.
    for (int32_t i = ackIndex; i != writeIndex; i = (i + 1) % kRelyRingSize) {
        if (want[i] != 0) ++count;
    }
    if (count == 0) return -1;
    const int32_t bufferId = Buffer_Create(count * 4, BUFFER_FAST, 1);
    IBuffer* buffer = Buffer_Get(bufferId);
    if (buffer == nullptr) return -1;
    int32_t at = 0;
    for (int32_t i = ackIndex; i != writeIndex; i = (i + 1) % kRelyRingSize) {
        if (want[i] == 0) continue;
        // One id of new data is enough to have the whole acknowledgement kept, including any
        // one-off ids it carries.
        if (want[i] == 1) *kept = true;
        Packet_WriteU32(buffer->m_pData + at, received[i]);
        at += 4;
    }
    buffer->m_usedSize = at;
    return bufferId;
}

int32_t Rely_SendReliable(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size) {
    SocketMutexLock lock;
    IBuffer* buffer = Buffer_Get(bufferId);
    if (buffer == nullptr || size < 0) return -1;
    // A size beyond the buffer is cut down to it, so the copy in SendNumbered stays inside the
    // source.
    if (size > buffer->m_size) size = buffer->m_size;
    return SendNumbered(socketId, host, port, kRelyData, buffer->m_pData, size, true);
}

int32_t Rely_SendAck(int32_t socketId, const char* host, int32_t port, int32_t bufferId) {
    SocketMutexLock lock;
    IBuffer* buffer = Buffer_Get(bufferId);
    if (buffer == nullptr) return -1;
    // Takes the used size, not the allocated one, so unused space in the buffer is not sent as
    // ids.
    return SendNumbered(socketId, host, port, kRelyAck, buffer->m_pData, buffer->m_usedSize, true);
}

int32_t Rely_SendRaw(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size) {
    SocketMutexLock lock;
    IBuffer* buffer = Buffer_Get(bufferId);
    if (buffer == nullptr) return -1;
    if (size < 0) size = buffer->m_usedSize;
    if (size > buffer->m_size) size = buffer->m_size;
    sockaddr_in6 address{};
    if (!ResolveDestination(host, port, &address))
        return g_network_last_error < 0 ? g_network_last_error : -1;
    return SendTo(socketId, address, buffer->m_pData, size);
}

bool Rely_NoteReceived(int32_t socketId, const char* sender, int32_t port, uint32_t id) {
    SocketMutexLock lock;
    RelyPeer* peer = nullptr;
    int32_t slot = 0;
    // Noting with 1 queues the id for a kept acknowledgement, just as Rely_Receive does for data.
    return NoteId(socketId, sender != nullptr ? sender : "", port, id, 1, &peer, &slot);
}

bool Rely_Receive(int32_t socketId, const uint8_t* datagram, int32_t length, const char* sender, int32_t port,
                  const uint8_t** payload, int32_t* payloadLength) {
    SocketMutexLock lock;
    if (sender == nullptr) sender = "";
    *payload = nullptr;
    *payloadLength = 0;
    // Four bytes are needed to read the checksum, and they keep length - 4 from going negative.
    // The later length checks follow what each type needs, so no field is read beyond the
    // datagram.
    if (datagram == nullptr || length < 4) {
        PrintMalformed(sender, port, "too short");
        return false;
    }
    if (CRC32_Buffer(datagram + 4, length - 4) != Packet_ReadU32(datagram)) {
        g_MainConsole->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", sender,
                              port);
        return false;
    }
    if (length < 5) {
        PrintMalformed(sender, port, "too short");
        return false;
    }
    const uint32_t type = datagram[4];
    // An unreliable datagram carries no id, so it is delivered without touching the peer list and
    // is not acknowledged.
    if (type == kRelyUnreliable) {
        if (length < 8) {
            PrintMalformed(sender, port, "too short");
            return false;
        }
        *payload = datagram + 8;
        *payloadLength = length - 8;
        return true;
    }
    if (type != kRelyData && type != kRelyAck) {
        g_MainConsole->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", sender,
                              port);
        return false;
    }
    if (length < kRelyHeaderSize) {
        PrintMalformed(sender, port, "too short");
        return false;
    }
    const uint32_t id = Packet_ReadU32(datagram + 8);
    RelyPeer* peer = nullptr;
    int32_t slot = 0;
    if (type == kRelyData) {
        // A duplicate is not delivered, but NoteId has already queued it for another
        // acknowledgement.
        if (!NoteId(socketId, sender, port, id, 1, &peer, &slot)) return false;
        *payload = datagram + kRelyHeaderSize;
        *payloadLength = length - kRelyHeaderSize;
        return true;
    }
    // An acknowledgement: noted (nothing to acknowledge yet) and then read in whole words.
    if (!NoteId(socketId, sender, port, id, 0, &peer, &slot)) return false;
    // Bytes after the last whole id are ignored: 10 bytes of payload give 2 ids.
    const int32_t count = (length - kRelyHeaderSize) / 4;
    if (count > 0 && TakeAcknowledged(socketId, sender, port, datagram + kRelyHeaderSize, count)) {
        // It cleared data: the sender keeps it until told, so it is acknowledged once in turn.
        peer->want[slot] = 2;
    }
    return false;
}

void Rely_Update() {
    SocketMutexLock lock;
    const int64_t now = Timing_NowMicros();
    // FlushAck may append to the pending list but leaves the peer list unchanged, so the walk can
    // go on after it.
    for (RelyPeer* peer = s_peers; peer != nullptr; peer = peer->next) {
        if (SecondsSince(now, peer->lastAckTime) > kRelyAckSendTime && peer->Waiting() > 0)
            FlushAck(peer, now);
    }
    // Oldest first; a record sent again goes to the end with the time of now, so it is not due again
    // in this pass. The count bounds the pass whatever the clock does.
    int32_t left = s_pendingCount;
    while (left-- > 0 && s_pending != nullptr && SecondsSince(now, s_pending->sentTime) > kRelyResendTime) {
        RelyPending* record = s_pending;
        // The head is taken off before sending, so the record can either be freed or go back in at
        // the tail, which keeps the list in time order.
        UnlinkPending(nullptr, record);
        IBuffer* buffer = Buffer_Get(record->buffer);
        int32_t sent = -1;
        if (buffer != nullptr) {
            // The first send may have failed to resolve the host. A success is stored in the
            // record, which also lets an acknowledgement match it from then on.
            if (!record->resolved)
                record->resolved = ResolveDestination(record->host, record->port, &record->address);
            if (record->resolved)
                sent = SendTo(record->socket, record->address, buffer->m_pData, buffer->m_usedSize);
        }
        // A missing buffer, a host that still does not resolve and a failed send all end the
        // record here. Only the first send can fail and leave its record pending.
        if (sent < 0) {
            FreePending(record);
            continue;
        }
        record->sentTime = now;
        AppendPending(record);
    }
}

void Rely_ForgetSocket(int32_t socketId) {
    SocketMutexLock lock;
    RelyPending* prev = nullptr;
    for (RelyPending* record = s_pending; record != nullptr;) {
        // The successor is read first because the record may be freed. prev moves on only past
        // records that stay, so it remains the direct predecessor.
        RelyPending* next = record->next;
        if (record->socket == socketId) {
            UnlinkPending(prev, record);
            FreePending(record);
        } else {
            prev = record;
        }
        record = next;
    }
    RelyPeer* prevPeer = nullptr;
    for (RelyPeer* peer = s_peers; peer != nullptr;) {
        RelyPeer* next = peer->next;
        if (peer->socket == socketId) {
            UnlinkPeer(prevPeer, peer);
            FreePeer(peer);
        } else {
            prevPeer = peer;
        }
        peer = next;
    }
}

void Rely_Reset() {
    SocketMutexLock lock;
    while (s_pending != nullptr) {
        RelyPending* record = s_pending;
        // Going through the unlink functions keeps the tails and counts right, leaving both lists
        // empty and ready for use.
        UnlinkPending(nullptr, record);
        FreePending(record);
    }
    while (s_peers != nullptr) {
        RelyPeer* peer = s_peers;
        UnlinkPeer(nullptr, peer);
        FreePeer(peer);
    }
}

const RelyPending* Rely_FirstPending() {
    // The list is read without the lock, and the record is valid only until the list next changes.
    return s_pending;
}

const RelyPeer* Rely_FirstPeer() {
    return s_peers;
}

int32_t Rely_PendingCount() {
    return s_pendingCount;
}

int32_t Rely_PeerCount() {
    return s_peerCount;
}

uint32_t Rely_NextId() {
    return s_nextId;
}
