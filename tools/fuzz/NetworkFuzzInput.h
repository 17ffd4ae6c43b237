// One input of the network fuzz target, shared with the test that replays it: the bytes are cut into
// reads (each piece led by a two-byte little-endian length) and fed to the packet splitter on a stream
// socket, a datagram socket, and a server's client waiting for the handshake answer (state 1) and for
// the WebSocket upgrade request (state 4). Every packet's bytes are read; nothing is posted. The same
// reads also go to the reliable-UDP receive path as datagrams, and the whole input to the netlink
// message walk.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of packets taken over all four sockets.
int64_t NetworkFuzz_OneInput(const uint8_t* data, size_t size);
// The WebSocket part alone: the same reads taken apart as frames by a WebSocket server's client
// (carry, assembly, the limit's close) and each message split into packets, and each read judged as
// an upgrade request. The number of messages plus the requests accepted.
int64_t NetworkFuzz_WebSocket(const uint8_t* data, size_t size);
// The reliable-UDP and netlink part alone: the payloads the reliable layer delivered, plus one when
// the walk reported an IPv6 address change. The layer's state is emptied afterwards.
int64_t NetworkFuzz_RelyAndNetlink(const uint8_t* data, size_t size);
