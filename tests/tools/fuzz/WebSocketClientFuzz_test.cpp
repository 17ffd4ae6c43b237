// The WebSocket client fuzz target's input step: its seeds (python-made reads of an upgrade answer and
// frames) give the messages they hold, and reads written here show the upgrade, the refusal, the
// limit's close and a wrong accept value.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/WebSocketClientFuzzInput.h"
#include "support/SilentConsoles.h"
#include "support/TempDir.h"

namespace {

std::string SeedFolder() {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    return std::string(tests != nullptr ? tests : "tests") + "/../tools/fuzz/seeds/wsclient";
}

int64_t RunInput(const std::string& bytes) {
    return WebSocketClientFuzz_OneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Reads as the input writes them: each led by its two-byte little-endian length.
std::string Reads(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces) {
        out += char(p.size() & 0xFF);
        out += char(p.size() >> 8);
        out += p;
    }
    return out;
}

const std::string kUpgrade = "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: @ACCEPT@\r\n\r\n";

TEST(WebSocketClientFuzzInputs, EverySeedGivesTheMessagesItHolds) {
    const std::map<std::string, int64_t> expected = {
        {"oversized_frame.bin", 1000},
        {"refused_with_body.bin", 0},
        {"split_upgrade_long_frame.bin", 1001},
        {"upgrade_and_messages.bin", 1002},
    };
    std::map<std::string, int64_t> got;
    SilentConsoles silent;
    if (DIR* dir = opendir(SeedFolder().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            got[entry->d_name] = RunInput(ReadWholeFile(SeedFolder() + "/" + entry->d_name));
        }
        closedir(dir);
    }
    EXPECT_EQ(got, expected);
}

TEST(WebSocketClientFuzzInputs, ReadsWrittenHereShowEachOutcome) {
    const struct {
        const char* name;
        std::vector<std::string> reads;
        int64_t result;
    } cases[] = {
        {"upgrade and a frame in one read", {kUpgrade + std::string("\x82\x02hi", 4)}, 1001},
        {"wrong accept", {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: nope\r\n\r\n"}, 0},
        {"header block without end", {std::string(70000 & 0xFFFF, 'h')}, 0},
        {"frame above the limit", {kUpgrade, std::string("\x82\x7F\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10)}, 1000},
        {"nothing", {}, 0},
    };
    SilentConsoles silent;
    for (const auto& c : cases) EXPECT_EQ(RunInput(Reads(c.reads)), c.result) << c.name;
}

} // namespace
