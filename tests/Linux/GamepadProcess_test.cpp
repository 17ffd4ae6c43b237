// Gamepads in the real runner under Xvfb, with no pads present: a qxgame game prints what the gamepad
// builtins report in its room's creation code, runs 100 frames (every one updating the 32 slots) and
// prints whether slot 0 connected. The hardware mappings come from SDL_GAMECONTROLLERCONFIG, then a
// gamecontrollerdb.txt beside the game, then the runner's own built-in line, then the game-controller
// library's list; what the game prints, without the library's lines, must equal
// golden/qxgame_gamepad.stdout.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"

namespace gamepad_process_test {

namespace {

// The mapping-file comment, a line that does not parse and one pad.
constexpr const char* kMappingFile =
    "# pads of the test\n"
    "not a mapping\n"
    "03000000aa0000000100000000010000,File Pad,a:b1,b:b0,leftx:a0~,dpup:h0.1,\n";
constexpr const char* kEnvironmentMapping =
    "03000000bb0000000200000000010000,Env Pad,x:b2,+leftx:+a0,-leftx:-a0,platform:Linux";

// The runner's own built-in line, the oldest mapping but the library's.
constexpr const char* kOwnLine = "030000005e0400008e02000020010000,8BitDo Adapter,";

// The room code's block (from "pad supported" to the empty line that ends the mappings) and the last
// frame's line, with the library's lines (those after the runner's own line) moved to *library;
// "<missing ...>" when one is not there.
std::string PrintedByTheGame(const std::string& out, std::string* library) {
    const size_t at = out.find("pad supported");
    const size_t end = out.find("\n\n", at);
    const size_t frame = out.find("pad frame");
    if (at == std::string::npos || end == std::string::npos) return "<missing room code lines>";
    if (frame == std::string::npos) return "<missing frame line>";
    std::string block = out.substr(at, end + 2 - at);
    const size_t own = block.find(kOwnLine);
    if (own != std::string::npos) {
        const size_t libraryStart = block.find('\n', own) + 1;
        *library = block.substr(libraryStart, block.size() - 1 - libraryStart);
        block.erase(libraryStart, block.size() - 1 - libraryStart);
    }
    return block + out.substr(frame, out.find('\n', frame) + 1 - frame);
}

} // namespace

using GamepadProcessTest = RunnerProcessFixture;

TEST_F(GamepadProcessTest, WithoutPadsTheBuiltinsReportTheSlotsAndTheMappingsNewestFirst) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string game = AssembleGame("qxgame_gamepad");
    ASSERT_FALSE(game.empty());
    WriteWholeFile(m_root + "/gamecontrollerdb.txt", kMappingFile);

    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 120.0);
    options.env.emplace_back("SDL_GAMECONTROLLERCONFIG", kEnvironmentMapping);
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("GAMEPAD: Initialising Ubuntu support\nAttempting to set gamepadcount to 32\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Unable to parse mapping string - not a mapping\n"), std::string::npos) << run.out;
    std::string library;
    EXPECT_EQ(PrintedByTheGame(run.out, &library),
              ReadWholeFile(std::string(sources) + "/Linux/golden/qxgame_gamepad.stdout"));
    // The library's list follows: a few hundred Linux lines, common pads among them.
    EXPECT_GT(std::count(library.begin(), library.end(), '\n'), 200) << library;
    EXPECT_NE(
        ("\n" + library).find("\n030000005e0400008e02000014010000,X360 Controller,platform:linux,a:b0,"),
        std::string::npos)
        << library;
    EXPECT_NE(("\n" + library).find("\n030000004c050000c405000011810000,PS4 Controller,platform:linux,a:b0,"),
              std::string::npos)
        << library;
    EXPECT_EQ(run.out.find("Gamepad mappings:"), std::string::npos) << run.out;
}

} // namespace gamepad_process_test
