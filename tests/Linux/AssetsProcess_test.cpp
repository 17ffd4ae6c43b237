// Assets by name and tag, dynamic texture groups and a layer effect in the real runner under Xvfb: the
// game of tests/Linux/games/qxgame_assets.qxs looks assets up by name and tag, loads the texture group
// "grp" from its PNG page beside the game and waits over frames until it is on the GPU, then sets,
// reads and clears a layer's effect; the printed lines must equal the golden list.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace assets_process_test {

class AssetsProcessTest : public RunnerProcessFixture {};

// A 4 x 4 page of one colour (RGBA bytes).
std::string Page(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {r, g, b, 0xFF});
    return EncodePNG_RGBA(4, 4, rgba);
}

TEST_F(AssetsProcessTest, GroupsLoadOverFramesAndLookupsTagsAndEffectsAnswerAsTheGoldenListSays) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string game = AssembleGame("qxgame_assets");
    ASSERT_FALSE(game.empty());
    std::string error;
    for (const auto& [name, bytes] :
         {std::pair{"grp_0.png", Page(0xFF, 0, 0)}, {"other_0.png", Page(0, 0xFF, 0)}})
        ASSERT_TRUE(
            qxgame::WriteFile(m_root + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.end()), &error))
            << error;

    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 60));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string golden = ReadWholeFile(std::string(sources) + "/Linux/golden/qxgame_assets.stdout");
    ASSERT_FALSE(golden.empty());
    const size_t from = r.out.find("index spr_coin");
    const std::string end = "fx cleared -1\n";
    const size_t to = r.out.find(end, from == std::string::npos ? 0 : from);
    ASSERT_NE(from, std::string::npos) << r.out;
    ASSERT_NE(to, std::string::npos) << r.out;
    std::string printed = r.out.substr(from, to + end.size() - from);
    // The main loop's banner falls between the Create and Step events' lines.
    const size_t banner = printed.find("Total memory used");
    const size_t loop = printed.find("Entering main loop.\n**********************************.\n");
    if (banner != std::string::npos && loop != std::string::npos)
        printed.erase(
            banner,
            loop + std::string("Entering main loop.\n**********************************.\n").size() - banner);
    EXPECT_EQ(printed, golden);
}

} // namespace assets_process_test
