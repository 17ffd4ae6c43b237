// The rollback state fuzz target's input step: its seed reads whole in the checked mode and the
// instances then write the same frame again; every cut of it is refused; a changed byte anywhere is
// read or refused without harm, and the whole seed still reads afterwards. The target makes its
// instances once per process, as the fuzzer runs it, so the checks run in a process of their own (a
// death test's child), clear of what other tests left in the runner's tables. The AddressSanitizer
// build checks that nothing reads past an input or leaks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/RollbackStateFuzzInput.h"
#include "support/CaptureStdout.h"

namespace rollback_state_fuzz_test {

// Whether the bytes read whole as a frame; what the refusals printed is dropped.
bool Read(const std::vector<uint8_t>& bytes) {
    CaptureStdout quiet;
    const bool read = RollbackStateFuzz_OneInput(bytes.data(), bytes.size());
    quiet.Finish();
    return read;
}

std::string Problems() {
    std::string problems;
    const std::vector<uint8_t> seed = RollbackStateFuzz_Seed();
    if (seed.size() < 300) return "the seed is only " + std::to_string(seed.size()) + " bytes\n";
    if (!Read(seed)) problems += "the seed does not read\n";
    if (RollbackStateFuzz_Write() != seed)
        problems += "the instances write otherwise after reading the seed\n";
    for (size_t cut = 0; cut < seed.size(); ++cut)
        if (Read(std::vector<uint8_t>(seed.begin(), seed.begin() + long(cut))))
            problems += "the seed cut at " + std::to_string(cut) + " reads\n";
    for (size_t at = 0; at < seed.size(); ++at) {
        std::vector<uint8_t> changed = seed;
        changed[at] ^= 0x5A;
        Read(changed);
    }
    if (!Read(RollbackStateFuzz_Seed())) problems += "the seed does not read after the changed ones\n";
    return problems;
}

void CheckAndExit() {
    const std::string problems = Problems();
    std::fputs(problems.c_str(), stderr);
    std::exit(problems.empty() ? 0 : 1);
}

TEST(RollbackStateFuzz, TheSeedRoundTripsAndEveryCutOrChangedByteIsHandled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckAndExit(), ::testing::ExitedWithCode(0), "^$");
}

} // namespace rollback_state_fuzz_test
