// One input of the network fuzz target, shared with the test that replays it: the bytes are cut into
// reads (each piece led by a two-byte little-endian length) and fed to the packet splitter on a stream
// socket, a datagram socket, and a server's client waiting for the handshake answer (state 1) and for
// the WebSocket upgrade request (state 4). Every packet's bytes are read; nothing is posted.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of packets taken over all four sockets.
int64_t NetworkFuzz_OneInput(const uint8_t* data, size_t size);
