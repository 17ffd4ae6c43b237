// The seeds of the rollback datagram fuzz target go through the target's own input step and are read
// as what they are; datagrams a hostile peer could send go through it without a finding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/RollbackDatagramFuzzInput.h"
#include "multiplayer/lib/network/relay_msg.h"
#include "support/TempDir.h"

namespace {

std::string RollbackSeed(const char* name) {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    return std::string(tests != nullptr ? tests : "tests") + "/../tools/fuzz/seeds/rollback/" + name;
}

RollbackDatagramFuzzResult OneInput(const std::string& bytes) {
    return RollbackDatagramFuzz_OneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

TEST(RollbackDatagramFuzzSeeds, EachSeedIsReadAsTheDatagramItIs) {
    const RollbackDatagramFuzzResult run = OneInput(ReadWholeFile(RollbackSeed("input_run.bin")));
    EXPECT_TRUE(run.peerMessage);
    EXPECT_EQ(run.runInputs, 3); // 0x01, unchanged, 0x81
    EXPECT_EQ(run.lastInput[0], 0x81);
    EXPECT_FALSE(run.relay);

    const RollbackDatagramFuzzResult sync = OneInput(ReadWholeFile(RollbackSeed("sync_request.bin")));
    EXPECT_TRUE(sync.peerMessage);
    EXPECT_EQ(sync.runInputs, 0);

    const RollbackDatagramFuzzResult chat = OneInput(ReadWholeFile(RollbackSeed("relay_chat.bin")));
    EXPECT_TRUE(chat.relay);
    EXPECT_EQ(chat.relayKind, 11);
    EXPECT_FALSE(chat.peerMessage); // its ninth byte is no peer kind
}

// A seed of every peer kind carries the harness's magic and a sequence number after its last, so it
// reaches the running endpoint's handler for its kind; the input run becomes three input events.
// Every relay seed is a relay message of its kind.
TEST(RollbackDatagramFuzzSeeds, EveryKindHasASeedThatReachesItsHandler) {
    const struct {
        const char* file;
        int32_t kind; // the peer kind (byte 9) or the relay kind
        bool relay;
        int32_t endpointInputs;
    } cases[] = {
        {"peer_sync_request.bin", 1, false, 0},
        {"peer_sync_reply.bin", 2, false, 0},
        {"peer_input_run.bin", 3, false, 3},
        {"peer_input_status_only.bin", 3, false, 0},
        {"peer_quality_report.bin", 4, false, 0},
        {"peer_quality_reply.bin", 5, false, 0},
        {"peer_keep_alive.bin", 6, false, 0},
        {"peer_input_ack.bin", 7, false, 0},
        {"relay_connection_rejected.bin", rollback::kRelayConnectionRejected, true, 0},
        {"relay_response_info.bin", rollback::kRelayResponseInfo, true, 0},
        {"relay_ping.bin", rollback::kRelayPing, true, 0},
        {"relay_pong.bin", rollback::kRelayPong, true, 0},
        {"relay_msg_ack.bin", rollback::kRelayMsgAck, true, 0},
        {"relay_start_game.bin", rollback::kRelayStartGame, true, 0},
        {"relay_end_game.bin", rollback::kRelayEndGame, true, 0},
        {"relay_player_prefs.bin", rollback::kRelayPlayerPrefs, true, 0},
        {"relay_drop_player.bin", rollback::kRelayDropPlayer, true, 0},
        {"relay_join_player.bin", rollback::kRelayJoinPlayer, true, 0},
        {"relay_state_requested.bin", rollback::kRelayStateRequested, true, 0},
        {"relay_state_response.bin", rollback::kRelayStateResponse, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = ReadWholeFile(RollbackSeed(c.file));
        ASSERT_GT(bytes.size(), 9u);
        const RollbackDatagramFuzzResult result = OneInput(bytes);
        EXPECT_EQ(result.relay, c.relay);
        if (c.relay) {
            EXPECT_EQ(result.relayKind, c.kind);
            continue;
        }
        EXPECT_TRUE(result.peerMessage);
        EXPECT_EQ(int32_t(uint8_t(bytes[9])), c.kind);
        EXPECT_EQ(uint16_t(uint8_t(bytes[5]) | uint8_t(bytes[6]) << 8), kRollbackFuzzMagic);
        EXPECT_EQ(result.endpointInputs, c.endpointInputs);
    }
    // The same run under another magic is dropped by the endpoint before its handler.
    std::string stranger = ReadWholeFile(RollbackSeed("peer_input_run.bin"));
    stranger[5] = char(0x01);
    EXPECT_TRUE(OneInput(stranger).peerMessage);
    EXPECT_EQ(OneInput(stranger).endpointInputs, 0);
}

TEST(RollbackDatagramFuzzSeeds, HostileDatagramsAreReadWithoutAFinding) {
    std::string run = ReadWholeFile(RollbackSeed("input_run.bin"));
    ASSERT_EQ(run.size(), 66u);
    std::string longRun = run;
    longRun[60] = char(0xFF); // 4,095 bits claimed, 3 bytes held
    longRun[61] = char(0x0F);
    std::string wideInputs = run;
    wideInputs[62] = char(200);
    std::string indexPastEnd = run;
    indexPastEnd[63] = char(0xF9); // a bit list naming bit 15 of a 1-byte input
    for (const std::string& datagram :
         {longRun, wideInputs, indexPastEnd, std::string(1200, '\xFF'),
          std::string("zenrelay\x01\x08\x00\x12", 12) + std::string(1188, '\xFF')}) {
        const RollbackDatagramFuzzResult result = OneInput(datagram);
        EXPECT_EQ(result.runInputs, 0);
    }
    EXPECT_FALSE(OneInput(longRun).peerMessage);
    EXPECT_FALSE(OneInput(wideInputs).peerMessage);
    EXPECT_TRUE(OneInput(indexPastEnd).peerMessage);
}

// The relay link makes one whole state of a lone slice that fits, and nothing of one that claims more
// than it holds.
TEST(RollbackDatagramFuzzSeeds, TheRelayLinkTakesAFittingSliceAndDropsAnOverlongOne) {
    rollback::RelayMsg slice;
    slice.type = rollback::kRelayStateResponse;
    slice.state_response.num_slices = 1;
    slice.state_response.length = 40;
    uint8_t bytes[rollback::kRelayDatagramBytes];
    const std::string fitting(reinterpret_cast<const char*>(bytes),
                              rollback::EncodeRelayMessage(slice, bytes, sizeof bytes));
    EXPECT_EQ(OneInput(fitting).relayEvents, 1);
    EXPECT_EQ(OneInput(fitting.substr(0, fitting.size() - 1)).relayEvents, 0);
    EXPECT_EQ(OneInput(std::string("zenrelay\x01\x08\x00\x12", 12) + std::string(1188, '\xFF')).relayEvents,
              0);
}
