// The machine's IPv6-capable multicast interfaces and the watcher that keeps them current.
//
// The interface set holds the indices of interfaces that are multicast-capable and carry an IPv6
// address; broadcasts send one multicast copy on each, and multicast sockets join FF02::1 on each. A
// netlink socket listens for IPv6 address changes; the poll reads it without waiting and, after a
// change, rebuilds the set (the network poll then brings every multicast socket up to date). Without
// the netlink socket changes go unnoticed and the set collected at start stays. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

// The global interface set.
extern std::set<uint32_t> g_Interfaces;

// Where the interface set comes from; tests replace the source to feed fake sets.
struct NetlinkCalls {
    void (*collect)(std::set<uint32_t>* set); // the machine's interfaces (getifaddrs)
    int (*openSocket)(int domain, int type, int protocol);
};
extern NetlinkCalls g_NetlinkCalls;
void NetlinkCalls_Reset();

// Starts the watcher once per process: the netlink socket (failure: "Unable to create netlink
// socket: %s\n" or "Unable to listen for RTMGRP_IPV6_IFADDR messages: %s\n", the watcher then stays
// deaf) and the first interface set.
void Netlink_Init();
// Reads what the watcher got: true when an IPv6 address change rebuilt the interface set.
bool Netlink_Poll();
// Walks the netlink messages in [data, data + length): true when one reports an IPv6 address
// added or removed. A length below a message header, or beyond the data, ends the walk.
bool Netlink_WalkMessages(const uint8_t* data, size_t length);
// Walks the messages and, when they report an IPv6 address change, prints "Refreshing IPv6 multicast
// scopes...\n" and rebuilds the interface set: true then.
bool Netlink_ProcessMessages(const uint8_t* data, size_t length);
// Fills the set (emptied first) from the interface source.
void Interfaces_Collect(std::set<uint32_t>* set);
// The machine's interfaces through getifaddrs: every entry with IFF_MULTICAST and an IPv6 address
// whose name has an index ("getifaddrs: %s\n" and an empty set on failure).
void Interfaces_CollectSystem(std::set<uint32_t>* set);

// Whether the watcher was started, and its descriptor (-1 without one).
bool Netlink_Started();
int32_t Netlink_Descriptor();
// Closes the watcher and forgets that it was started, so that a test can start it again.
void Netlink_ResetForTest();
