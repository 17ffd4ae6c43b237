// One input of the WebSocket client fuzz target, shared with the test that replays it: the bytes are
// cut into reads (each piece led by a two-byte little-endian length) that a stream in memory hands to
// a WebSocket client as its server's answer to the upgrade and then as frames. "@ACCEPT@" in a read
// stands for the accept value of the key the client sent, so inputs can get past the upgrade. The
// client's writes (request, pongs, closes) are taken whole and dropped.
#pragma once

#include <cstddef>
#include <cstdint>

// The messages the client gave, plus 1000 when the upgrade was accepted.
int64_t WebSocketClientFuzz_OneInput(const uint8_t* data, size_t size);
