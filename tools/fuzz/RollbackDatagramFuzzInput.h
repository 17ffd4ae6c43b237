// One input of the rollback datagram fuzz target, shared with the test that feeds it crafted datagrams.
// The bytes go through the three readers a session applies to what arrives on its port: the peer
// message reader (and, for an input message, its run of inputs decoded one after the other, applying
// and skipping side by side, which must take the same bits and fail together), the relay decoder
// (its texts must end inside their fields, its data lengths stay within them) and a fresh relay link
// that handles the decoded message (its events must stay within their fields), and the input decoder
// over the bytes as a stream of inputs whose size the first byte picks. A peer message is also handed
// to a peer endpoint that has just finished its handshake with the harness (its remote magic
// kRollbackFuzzMagic, its last sequence number 0) and holds two unacknowledged inputs, so that it
// reaches the endpoint's handlers; the seeds (tools/fuzz/seeds/rollback/) carry that magic. The same
// message handed again must make no new input event.
#pragma once

#include <cstddef>
#include <cstdint>

// The magic of the harness's side of the endpoint's link.
constexpr uint16_t kRollbackFuzzMagic = 0x5EED;

// What the readers made of one input.
struct RollbackDatagramFuzzResult {
    bool peerMessage = false;   // read as a peer message
    int32_t runInputs = 0;      // inputs decoded from an input message's run
    int32_t endpointInputs = 0; // input events the running endpoint made of it
    bool relay = false;         // starts with the relay magic
    int32_t relayKind = 0;      // the relay decoder's kind
    int32_t relayEvents = 0;    // events a fresh relay link made of it
    uint8_t lastInput[30]{};    // the last input decoded from the run
};

RollbackDatagramFuzzResult RollbackDatagramFuzz_OneInput(const uint8_t* data, size_t size);
