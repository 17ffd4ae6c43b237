// The saved-game fuzz target's input step: the save of its small running game loads back over that
// game and gives the same save again; any cut of it is refused; a changed byte anywhere loads or is
// refused without harm, and the whole save still loads afterwards. The target makes its game once per
// process, as the fuzzer runs it, so the checks run in a process of their own (a death test's child),
// clear of what other tests left in the runner's tables. The AddressSanitizer build checks that
// nothing reads or leaks what it should not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/SaveGameFuzzInput.h"
#include "support/CaptureStdout.h"

namespace {

// Whether the load took the bytes; what it printed (a warning for each refused input) is dropped.
bool Load(const std::vector<uint8_t>& bytes) {
    CaptureStdout quiet;
    const bool loaded = SaveGameFuzz_OneInput(bytes.data(), bytes.size());
    quiet.Finish();
    return loaded;
}

// The checks; what failed, one line each.
std::string Problems() {
    std::string problems;
    const std::vector<uint8_t> seed = SaveGameFuzz_Seed();
    if (seed.size() < 100) return "the seed is only " + std::to_string(seed.size()) + " bytes\n";
    if (!Load(seed)) problems += "the seed does not load\n";
    if (SaveGameFuzz_Seed() != seed) problems += "the loaded game saves otherwise\n";
    if (!Load(seed)) problems += "the seed does not load over the loaded game\n";
    for (size_t cut = 0; cut < seed.size(); ++cut)
        if (Load(std::vector<uint8_t>(seed.begin(), seed.begin() + long(cut))))
            problems += "the seed cut at " + std::to_string(cut) + " loads\n";
    for (size_t at = 0; at < seed.size(); ++at) {
        std::vector<uint8_t> changed = seed;
        changed[at] ^= 0x5A;
        Load(changed);
    }
    if (!Load(seed)) problems += "the seed does not load after the changed ones\n";
    if (SaveGameFuzz_Seed() != seed) problems += "the game saves otherwise after the changed ones\n";
    return problems;
}

void CheckAndExit() {
    const std::string problems = Problems();
    std::fputs(problems.c_str(), stderr);
    std::exit(problems.empty() ? 0 : 1);
}

TEST(SaveGameFuzz, TheSeedRoundTripsAndEveryCutOrChangedByteIsHandled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckAndExit(), ::testing::ExitedWithCode(0), "^$");
}

} // namespace
