// Every kept finding of every fuzz target (tests/fuzz_regressions/<target>/) goes through that
// target's own entry functions in the ordinary builds: each target's source is linked with a replay
// program instead of libFuzzer (tools/<target>_replay), which must take every file to its end, as
// the fuzz build does before it fuzzes. The AddressSanitizer build checks reads, writes and leaks in
// the replay programs as well. Findings kept as assembly texts (game data, .qxs) are assembled first;
// those the execution target keeps under bounded/ end only because the fuzz build bounds a run, and
// only scripts/fuzz.sh replays them.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/FuzzFolders.h"
#include "support/TempDir.h"

namespace {

// Every fuzz target, by its folder of kept findings and its replay program's name.
const char* const kTargets[] = {"gamedata",       "gamerun",       "json",      "ini",           "network",
                                "wsclient",       "zip",           "image_png", "image_jpeg",    "image_gif",
                                "image_qoif",     "image_dds",     "image_raw", "sort",          "savegame",
                                "skeleton_atlas", "skeleton_json", "sound",     "font",          "sprite",
                                "gamepad",        "inputrec",      "rollback",  "rollback_state"};

// The inputs of a target's kept findings, as files its replay program reads: the .qxs texts written
// as games into the scratch folder.
std::vector<std::string> ReplayInputs(const std::string& target, const TempDir& scratch) {
    std::vector<std::string> inputs;
    for (const std::string& file : FuzzInputFiles(FuzzRegressionFolder(target))) {
        if (std::filesystem::path(file).extension() != ".qxs") {
            inputs.push_back(file);
            continue;
        }
        qxgame::Image image;
        std::string error;
        EXPECT_TRUE(qxgame::Assemble(ReadWholeFile(file), &image, &error)) << file << ": " << error;
        const std::string game = scratch.File(std::filesystem::path(file).stem().string() + ".unx");
        WriteWholeFile(game, std::string(image.game.begin(), image.game.end()));
        inputs.push_back(game);
    }
    return inputs;
}

class FuzzReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzReplay, EveryKeptFindingRunsThroughTheTargetToItsEnd) {
    const std::string target = GetParam();
    TempDir scratch;
    const std::vector<std::string> inputs = ReplayInputs(target, scratch);
    ChildOptions options;
    options.argv = {TestBuildDirectory() + "/tools/" + target + "_replay"};
    options.argv.insert(options.argv.end(), inputs.begin(), inputs.end());
    options.timeoutSeconds = 240;
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0) << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& input : inputs)
        EXPECT_NE(run.err.find("replay: " + input + " ("), std::string::npos) << input;
    EXPECT_NE(run.err.find("replay: " + std::to_string(inputs.size()) + " inputs replayed"),
              std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets));

// A folder of kept findings belongs to a target of the table above, so that none is left unreplayed;
// the targets with findings today keep them.
TEST(FuzzReplayFolders, EveryFolderOfKeptFindingsIsATarget) {
    const std::set<std::string> targets(std::begin(kTargets), std::end(kTargets));
    int folders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FuzzRegressionFolder(""))) {
        if (!entry.is_directory()) continue;
        EXPECT_EQ(targets.count(entry.path().filename().string()), 1u) << entry.path();
        ++folders;
    }
    EXPECT_GE(folders, 4);
    for (const char* kept : {"gamedata", "json", "ini"})
        EXPECT_FALSE(FuzzInputFiles(FuzzRegressionFolder(kept)).empty()) << kept;
}

// The replay program is no stand-in that passes whatever it is given: an input that is not there is
// an error, and a folder stands for the files directly in it.
TEST(FuzzReplayProgram, AMissingInputFailsAndAFolderIsReplayedFileByFile) {
    TempDir folder;
    WriteWholeFile(folder.File("a.json"), "[1,");
    WriteWholeFile(folder.File("b.json"), "{\"k\":2}");
    std::filesystem::create_directory(folder.File("nested"));
    WriteWholeFile(folder.File("nested/c.json"), "3");
    const std::string program = TestBuildDirectory() + "/tools/json_replay";
    ChildOptions options;
    options.argv = {program, folder.Path()};
    ChildRun run = RunChild(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("replay: " + folder.File("a.json") + " (3 bytes)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("replay: " + folder.File("b.json") + " (7 bytes)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("replay: 2 inputs replayed"), std::string::npos) << run.err;
    options.argv = {program, folder.File("missing.json")};
    run = RunChild(options);
    EXPECT_EQ(run.status, 2) << run.err;
}

} // namespace
