// Broadcast to the IPv4 broadcast address and IPv6 multicast to the all-nodes group FF02::1 on each
// interface of the interface set, and the memberships that let multicast sockets hear it.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/qxSocket.h"

namespace {

// Sends one datagram to the whole local network and keeps the group memberships that let a socket
// receive such traffic. Broadcast always tries the IPv4 broadcast address and, when m_multicast is
// set, also sends one copy per interface in g_Interfaces. SetMulticast sets that flag and, on UDP
// sockets, has UpdateMulticastGroups bring the joined groups in line with the same interface set.
// m_multicastGroups remembers the joined interfaces between calls.
const in6_addr kAllNodes = {{{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};

ipv6_mreq AllNodesOn(uint32_t index) {
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = kAllNodes;
    request.ipv6mr_interface = index;
    return request;
}

} // namespace

// Returns 0 when every send took the full length, -1 for bad arguments or a refused option, -2 for
// a failed send and -3 for a short one. A later failure overwrites an earlier one, and a later
// success does not clear it. Zero length with null data is accepted.
int32_t qxSocket::Broadcast(int32_t port, const void* data, int32_t length) {
    if (length < 0 || (length > 0 && data == nullptr)) return -1;
    int32_t result = 0;
    bool send = true;
    // The system refuses sends to a broadcast address without SO_BROADCAST. The flag is set only
    // on success, so a failed attempt is repeated by the next call, while multicast below still
    // goes ahead.
    if (m_broadcastEnabled == 0) {
        const int on = 1;
        if (g_SocketCalls.setSockOpt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            g_MainConsole->Output("Error setting SO_BROADCAST option: %s\n", strerror(errno));
            result = -1;
            send = false;
        } else {
            m_broadcastEnabled = 1;
        }
    }
    if (send) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(uint16_t(port));
        to.sin6_addr.s6_addr[10] = 0xFF;
        to.sin6_addr.s6_addr[11] = 0xFF;
        memset(&to.sin6_addr.s6_addr[12], 0xFF, 4);
        const ssize_t sent = g_SocketCalls.sendTo(m_socket, data, size_t(length), MSG_NOSIGNAL,
                                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent < 0) {
            g_MainConsole->Output("Error sending broadcast message to 255.255.255.255:%d: %s\n", port,
                                  strerror(errno));
            result = -2;
        } else if (sent < ssize_t(length)) {
            result = -3;
        }
    }
    if (m_multicast != 0) {
        for (const uint32_t index : g_Interfaces) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(uint16_t(port));
            to.sin6_addr = kAllNodes;
            // FF02::1 is link-local and exists on every link, so the scope id picks the interface.
            to.sin6_scope_id = index;
            const ssize_t sent = g_SocketCalls.sendTo(m_socket, data, size_t(length), MSG_NOSIGNAL,
                                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (sent < 0) {
                g_MainConsole->Output("Error sending multicast message to [FF02::1%%%u]:%d: %s\n", index,
                                      port, strerror(errno));
                result = -2;
            } else if (sent < ssize_t(length)) {
                result = -3;
            }
        }
    }
    return result;
}

void qxSocket::SetMulticast(bool on) {
    m_multicast = on ? 1 : 0;
    if (m_type != eSocketType_udp) return;
    if (on) {
        UpdateMulticastGroups(g_Interfaces);
    } else {
        // An empty set makes every joined group a stale one, so all are left.
        UpdateMulticastGroups(std::set<uint32_t>());
    }
}

// Applies only the difference: with 2 and 3 joined and a set of 3 and 5, it leaves 2, keeps 3 and
// joins 5.
void qxSocket::UpdateMulticastGroups(const std::set<uint32_t>& set) {
    // Collected first because erasing from m_multicastGroups while looping over it would
    // invalidate the iterator.
    std::vector<uint32_t> leave;
    for (const uint32_t index : m_multicastGroups) {
        if (set.count(index) == 0) leave.push_back(index);
    }
    for (const uint32_t index : leave) {
        const ipv6_mreq request = AllNodesOn(index);
        if (g_SocketCalls.setSockOpt(m_socket, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &request,
                                     sizeof request) != 0)
            g_MainConsole->Output("[Socket %d] Failed to leave multicast group FF02::1%%%u: %s\n", m_id,
                                  index, strerror(errno));
        // Forgotten even when the drop failed, for instance because the interface is gone.
        m_multicastGroups.erase(index);
    }
    for (const uint32_t index : set) {
        if (m_multicastGroups.count(index) != 0) continue;
        const ipv6_mreq request = AllNodesOn(index);
        if (g_SocketCalls.setSockOpt(m_socket, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) !=
            0) {
            g_MainConsole->Output("[Socket %d] Failed to join multicast group FF02::1%%%u: %s\n", m_id, index,
                                  strerror(errno));
            // Not recorded, so the next update tries this interface again.
            continue;
        }
        m_multicastGroups.insert(index);
    }
}
