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
