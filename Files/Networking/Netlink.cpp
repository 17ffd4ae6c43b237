/*
 * Keeps g_Interfaces current by listening for kernel address messages. Netlink_Init opens the
 * socket and takes the first set; Netlink_Poll then drains the socket through
 * Netlink_WalkMessages, which only tells whether something relevant changed. Message contents are
 * not applied to the set: a relevant message raises s_refreshPending, and Refresh collects
 * everything anew. Socket creation and collection go through g_NetlinkCalls, so a replacement must
 * be in place before Netlink_Init.
 */
#include "Files/Networking/Netlink.h"

#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Files/Base/Console.h"

std::set<uint32_t> g_Interfaces;

namespace {

constexpr size_t kNetlinkReadSize = 65536;
constexpr size_t kMessageHeaderSize = 16;

int s_descriptor = -1;
bool s_started = false;
bool s_refreshPending = false;

constexpr NetlinkCalls kSystemNetlinkCalls = {&Interfaces_CollectSystem, &::socket};

} // namespace

NetlinkCalls g_NetlinkCalls = kSystemNetlinkCalls;

void NetlinkCalls_Reset() {
    g_NetlinkCalls = kSystemNetlinkCalls;
}

void Interfaces_CollectSystem(std::set<uint32_t>* set) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        g_MainConsole->Output("getifaddrs: %s\n", strerror(errno));
        return;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_MULTICAST) == 0 || entry->ifa_addr == nullptr) continue;
        if (entry->ifa_addr->sa_family != AF_INET6 || entry->ifa_name == nullptr) continue;
        // An interface can vanish between the listing and this lookup; the index is then 0.
        const unsigned index = if_nametoindex(entry->ifa_name);
        // getifaddrs lists one entry per address, so an interface with three IPv6 addresses comes
        // by three times; the set keeps its index once.
        if (index != 0) set->insert(index);
    }
    freeifaddrs(list);
}

void Interfaces_Collect(std::set<uint32_t>* set) {
    set->clear();
    g_NetlinkCalls.collect(set);
}

void Netlink_Init() {
    if (s_started) return;
    // Set before the attempt, so later calls do not retry a failed socket.
    s_started = true;
    const int descriptor = g_NetlinkCalls.openSocket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (descriptor < 0) {
        g_MainConsole->Output("Unable to create netlink socket: %s\n", strerror(errno));
    } else {
        // The kernel picks the port id: the process id may already name another netlink socket of
        // this process (every getifaddrs opens one).
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_pid = 0;
        address.nl_groups = RTMGRP_IPV6_IFADDR;
        if (bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            g_MainConsole->Output("Unable to listen for RTMGRP_IPV6_IFADDR messages: %s\n", strerror(errno));
            ::close(descriptor);
        } else {
            // Stored only once bound: Netlink_Poll takes a negative descriptor as nothing to read.
            s_descriptor = descriptor;
        }
    }
    // Collected after the bind, so an address that changes meanwhile leaves a message for the next
    // poll.
    Interfaces_Collect(&g_Interfaces);
}

bool Netlink_WalkMessages(const uint8_t* data, size_t length) {
    bool changed = false;
    size_t at = 0;
    // at never passes length, so the subtraction cannot wrap.
    while (data != nullptr && length - at >= kMessageHeaderSize) {
        nlmsghdr header;
        memcpy(&header, data + at, sizeof header);
        const size_t messageLength = header.nlmsg_len;
        if (messageLength < kMessageHeaderSize || messageLength > length - at) break;
        if ((header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR) &&
            messageLength > kMessageHeaderSize && data[at + kMessageHeaderSize] == AF_INET6)
            changed = true;
        // Messages start on 4-byte boundaries: a length of 73 steps 76. A last message without its
        // padding has already been examined when the walk stops here.
        const size_t step = (messageLength + 3) & ~size_t(3);
        if (step > length - at) break;
        at += step;
    }
    return changed;
}

namespace {

bool Refresh() {
    if (!s_refreshPending) return false;
    g_MainConsole->Output("Refreshing IPv6 multicast scopes...\n");
    s_refreshPending = false;
    Interfaces_Collect(&g_Interfaces);
    return true;
}

} // namespace

bool Netlink_ProcessMessages(const uint8_t* data, size_t length) {
    if (Netlink_WalkMessages(data, length)) s_refreshPending = true;
    return Refresh();
}

bool Netlink_Poll() {
    if (s_descriptor < 0) return false;
    static uint8_t buffer[kNetlinkReadSize];
    for (;;) {
        // Reads until the socket is empty, so a burst of address changes costs one rebuild.
        const ssize_t n = ::recv(s_descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == ENOBUFS) {
            // The kernel dropped messages: whatever they said, the set is read again.
            s_refreshPending = true;
            continue;
        }
        if (n <= 0) break;
        if (Netlink_WalkMessages(buffer, size_t(n))) s_refreshPending = true;
    }
    return Refresh();
}

bool Netlink_Started() {
    return s_started;
}

int32_t Netlink_Descriptor() {
    return s_descriptor;
}

void Netlink_ResetForTest() {
    if (s_descriptor >= 0) ::close(s_descriptor);
    s_descriptor = -1;
    s_started = false;
    s_refreshPending = false;
    g_Interfaces.clear();
}
