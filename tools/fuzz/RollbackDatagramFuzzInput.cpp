#include "fuzz/RollbackDatagramFuzzInput.h"

#include <cstring>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/network/relay_msg.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/network/udp_relay_proto.h"

namespace {

using namespace rollback;

// Decodes inputs of the size from the stream until it ends or fails; the count decoded, and the last
// input into last when given.
int32_t DecodeRun(const uint8_t* stream, uint32_t bits, int32_t inputSize, uint8_t* last = nullptr) {
    GameInput applied;
    applied.Init(nullptr, inputSize);
    BitReader applying(stream, bits);
    BitReader skipping(stream, bits);
    int32_t count = 0;
    while (applying.Offset() < bits) {
        GameInput skipped = applied;
        const bool appliedOk = applied.Decode(&applying, true);
        const bool skippedOk = skipped.Decode(&skipping, false);
        if (appliedOk != skippedOk || applying.Offset() != skipping.Offset()) __builtin_trap();
        for (int32_t i = inputSize; i < GameInput::kMaxBytes; i++) {
            if (applied.bits[i] != 0) __builtin_trap();
        }
        if (!appliedOk) break;
        count++;
    }
    if (last != nullptr) memcpy(last, applied.bits, size_t(inputSize));
    return count;
}

int32_t CheckRelay(const uint8_t* data, size_t size) {
    RelayMsg msg;
    DecodeRelayMessage(data, size, &msg);
    if (memchr(msg.connection_rejected.text, 0, kRelayTextBytes) == nullptr ||
        memchr(msg.end_game.text, 0, kRelayTextBytes) == nullptr ||
        memchr(msg.chat.text, 0, kRelayChatBytes) == nullptr) {
        __builtin_trap();
    }
    if (msg.player_prefs.length > kRelayPrefsMaxBytes || msg.state_response.length > kRelaySliceBytes) {
        __builtin_trap();
    }
    uint8_t out[kRelayDatagramBytes];
    if (EncodeRelayMessage(msg, out, sizeof out) > sizeof out) __builtin_trap();
    return msg.type;
}

// The message handed to a fresh relay link (without a transport it sends nothing but handles what
// arrives): its events must stay inside their fields. The number of events.
int32_t RelayLinkEvents(const uint8_t* data, size_t size) {
    if (!IsRelayDatagram(data, size)) return 0;
    RelayMsg msg;
    DecodeRelayMessage(data, size, &msg);
    UdpRelayProtocol link(nullptr, 1, 0, 0, 0, 0);
    link.ReceiveMessage(msg);
    int32_t count = 0;
    RelayEvent event;
    while (link.GetEvent(&event)) {
        count++;
        if (event.game_state.data.size() != event.game_state.length ||
            event.game_state.length > UdpRelayProtocol::kMaxStateBytes ||
            event.player_prefs.length > kRelayPrefsMaxBytes ||
            memchr(event.chat.text, 0, sizeof event.chat.text) == nullptr ||
            memchr(event.end_game.text, 0, sizeof event.end_game.text) == nullptr ||
            memchr(event.not_supported.text, 0, sizeof event.not_supported.text) == nullptr) {
            __builtin_trap();
        }
    }
    return count;
}

} // namespace

RollbackDatagramFuzzResult RollbackDatagramFuzz_OneInput(const uint8_t* data, size_t size) {
    RollbackDatagramFuzzResult result;
    static UdpMsg msg; // 4 KB of stream: kept off the stack
    result.peerMessage = ReadPeerMessage(data, size, &msg);
    if (result.peerMessage && msg.hdr.type == kUdpMsgInput) {
        // An acknowledgement alone carries no inputs and no input size; every other input message
        // has a size the reader checked.
        const bool sizeless = msg.input.num_bits == 0 && msg.input.input_bytes == 0;
        if (msg.input.num_bits >= MAX_COMPRESSED_BITS ||
            (!sizeless && (msg.input.input_bytes < 1 || msg.input.input_bytes > GameInput::kMaxBytes))) {
            __builtin_trap();
        }
        if (!sizeless)
            result.runInputs =
                DecodeRun(msg.input.bits, msg.input.num_bits, msg.input.input_bytes, result.lastInput);
    }
    result.relay = IsRelayDatagram(data, size);
    result.relayKind = CheckRelay(data, size);
    result.relayEvents = RelayLinkEvents(data, size);
    if (size > 1) {
        const int32_t inputSize = 1 + data[0] % GameInput::kMaxBytes;
        const size_t streamBytes = size - 1 < 512 ? size - 1 : 512;
        DecodeRun(data + 1, uint32_t(streamBytes * 8), inputSize);
    }
    return result;
}
