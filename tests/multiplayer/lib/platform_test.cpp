/*
 * Exercises the library's thin layer over the system: millisecond clock, environment readers,
 * random seeding, directory creation and the two helpers for failed checks. The first NowMs
 * reading after a clock is installed becomes its base, so tests that need an exact time read once
 * before they advance the fake clock. Death tests run their statement in a child process, which
 * may then die without ending the test run.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "multiplayer/lib/platform.h"
#include "support/Environment.h"
#include "support/RollbackLibrary.h"
#include "support/TempDir.h"

namespace platform_test {

using namespace rollback;

TEST(RollbackClock, FirstReadingIsZeroThenCountsMilliseconds) {
    RollbackFakeClock clock;
    EXPECT_EQ(NowMs(), 0u);
    EXPECT_EQ(NowMs(), 0u);
    const struct {
        int64_t advance;
        uint32_t expected;
    } steps[] = {{1, 1}, {249, 250}, {750, 1000}, {61234, 62234}, {999, 63233}};
    // Advances add up on one clock, so each expected value is the sum so far: 1 + 249 = 250, then
    // + 750 = 1000.
    for (const auto& step : steps) {
        clock.Advance(step.advance);
        EXPECT_EQ(NowMs(), step.expected) << "after " << step.advance;
    }
}

TEST(RollbackClock, WrapsAsAnUnsigned32BitCount) {
    RollbackFakeClock clock;
    EXPECT_EQ(NowMs(), 0u);
    // The cast makes this 2^32 + 5, which reads as 5 after the wrap. In 32-bit arithmetic the sum
    // itself would wrap to 5 and the clock would never be taken past its range.
    clock.Advance(int64_t(UINT32_MAX) + 6);
    EXPECT_EQ(NowMs(), 5u);
}

TEST(RollbackClock, InstallingAReaderStartsANewBase) {
    RollbackFakeClock clock;
    NowMs();
    clock.Advance(5000);
    EXPECT_EQ(NowMs(), 5000u);
    SetClockReader(nullptr); // the monotonic clock, from a new base
    EXPECT_EQ(NowMs(), 0u);
    // Real time passes between these two readings, so only an upper bound can be checked.
    EXPECT_LT(NowMs(), 60000u);
}

TEST(RollbackEnvironment, BooleansAreTrueOnlyForTrueInAnyCase) {
    const struct {
        std::optional<std::string> value;
        bool expected;
    } cases[] = {{"true", true}, {"TRUE", true},   {"tRuE", true},   {"1", false},         {"yes", false},
                 {"", false},    {"true ", false}, {"false", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        ScopedVariable variable("QX_ROLLBACK_TEST_FLAG", c.value);
        EXPECT_EQ(EnvBool("QX_ROLLBACK_TEST_FLAG"), c.expected) << (c.value ? *c.value : "(unset)");
    }
}

// Parsing stops at the first character that is no digit, and a text without leading digits gives
// 0, so callers cannot tell "abc", empty or unset from a real 0.
TEST(RollbackEnvironment, IntegersReadLikeAtoi) {
    const struct {
        std::optional<std::string> value;
        int32_t expected;
    } cases[] = {{"250", 250}, {"-7", -7}, {"abc", 0}, {"12abc", 12}, {"", 0}, {std::nullopt, 0}};
    for (const auto& c : cases) {
        ScopedVariable variable("QX_ROLLBACK_TEST_NUMBER", c.value);
        EXPECT_EQ(EnvInt("QX_ROLLBACK_TEST_NUMBER"), c.expected) << (c.value ? *c.value : "(unset)");
    }
}

TEST(RollbackPlatform, ProcessIdIsThisProcess) {
    EXPECT_EQ(ProcessId(), int32_t(getpid()));
}

TEST(RollbackPlatform, SeedRandomSeedsWithClockAndProcessId) {
    RollbackFakeClock clock;
    // Without this reading SeedRandom's own would be the first and give 0 instead of 1234.
    NowMs();
    clock.Advance(1234);
    SeedRandom();
    const int first = rand();
    const int second = rand();
    srand(unsigned(1234 + getpid()));
    EXPECT_EQ(first, rand());
    EXPECT_EQ(second, rand());
}

TEST(RollbackPlatform, MakeDirectoryMakesMode0755AndReportsFailure) {
    TempDir dir;
    const std::string path = dir.File("made");
    // A usual mask of 022 would turn a requested 0777 into 0755 as well; with no mask the mode
    // seen is the mode asked for.
    const mode_t saved = umask(0);
    EXPECT_EQ(MakeDirectory(path.c_str()), 0);
    umask(saved);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(MakeDirectory(path.c_str()), -1); // already there
}

TEST(RollbackPlatformDeathTest, DebugTrapRaisesSigtrap) {
    EXPECT_EXIT(DebugTrap(), ::testing::KilledBySignal(SIGTRAP), "");
}

TEST(RollbackPlatformDeathTest, ReportAssertionWritesOneLineToStandardError) {
    EXPECT_EXIT(
        {
            ReportAssertion("Assertion: x @ here:1 (pid:1)");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^Assertion: x @ here:1 \\(pid:1\\)\n$");
}

} // namespace platform_test
