// The inputs of the game data fuzz target, through the target's own input step: its seeds load, and
// its kept findings (tests/fuzz_regressions/gamedata, assembly texts whose first line names the load
// error they must give) each fail the load with that error and nothing else happens (the AddressSanitizer
// build checks the rest).
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/PlatformPaths.h"
#include "fuzz/GameDataFuzzInput.h"
#include "fuzz/GameRunFuzzInput.h"
#include "fuzz/ImageFuzzInput.h"
#include "fuzz/IniFuzzInput.h"
#include "fuzz/InputRecorderFuzzInput.h"
#include "fuzz/JsonFuzzInput.h"
#include "qxgame/QxGame.h"
#include "support/FuzzFolders.h"
#include "support/SilentConsoles.h"
#include "support/TempDir.h"

namespace {

std::string FuzzDirectory(const char* kind) {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    return std::string(tests != nullptr ? tests : "tests") + "/../tools/fuzz/" + kind;
}

// The assembly texts of a folder, by name.
std::vector<std::string> Texts(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qxs") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The files of a folder with that extension, by name.
std::vector<std::string> Files(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > extension.size() &&
                name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int32_t LiveMaps() {
    int32_t maxIndex = 0, allocated = 0;
    return DsMap_Count(&maxIndex, &allocated);
}

class FuzzInputs : public ::testing::Test {
protected:
    void SetUp() override {
        Variable_BuiltIn_Init();
        Platform_SetGameDirectory(m_games.Path().c_str());
    }
    void TearDown() override { Platform_SetGameDirectory(nullptr); }

    SilentConsoles m_silent;
    TempDir m_games; // native libraries an input names are never found
};

TEST_F(FuzzInputs, EverySeedLoads) {
    const std::vector<std::string> names = Texts(FuzzDirectory("seeds"));
    EXPECT_GE(names.size(), 2u) << FuzzDirectory("seeds");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(ReadWholeFile(FuzzDirectory("seeds") + "/" + name), &image, &error))
            << error;
        EXPECT_TRUE(GameDataFuzz_OneInput(image.game.data(), image.game.size(), &error)) << error;
    }
}

TEST_F(FuzzInputs, EveryKeptFindingFailsTheLoadWithItsError) {
    const std::vector<std::string> names = Texts(FuzzRegressionFolder("gamedata"));
    EXPECT_GE(names.size(), 6u) << FuzzRegressionFolder("gamedata");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string source = ReadWholeFile(FuzzRegressionFolder("gamedata") + "/" + name);
        const std::string marker = "; expect: ";
        ASSERT_EQ(source.compare(0, marker.size(), marker), 0) << "the first line names the error";
        const std::string expected = source.substr(marker.size(), source.find('\n') - marker.size());
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        error.clear();
        EXPECT_FALSE(GameDataFuzz_OneInput(image.game.data(), image.game.size(), &error));
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

// The execution target's seeds (and the demo) load and their global-initialisation code runs to its
// end; its kept findings (fuzz_regressions/gamerun, game data files) replay without a finding; a code entry that
// would have corrupted the stack (an int32 pair discarded as a whole value) never runs.
TEST_F(FuzzInputs, TheExecutionTargetRunsItsSeedsAndKeptFindingsToAnEnd) {
    std::vector<std::string> sources;
    for (const std::string& name : Texts(FuzzDirectory("seeds")))
        sources.push_back(ReadWholeFile(FuzzDirectory("seeds") + "/" + name));
    sources.push_back(ReadWholeFile(FuzzDirectory("../../demo") + "/game.qxs"));
    for (const std::string& source : sources) {
        SCOPED_TRACE(source.substr(0, source.find('\n')));
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        GameRunOutcome outcome;
        EXPECT_TRUE(GameRunFuzz_OneInput(image.game.data(), image.game.size(), 30, &outcome)) << outcome.finding;
        EXPECT_TRUE(outcome.loaded);
        EXPECT_EQ(outcome.status, 0);
    }
    for (const std::string& name : Files(FuzzRegressionFolder("gamerun"), ".unx")) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadWholeFile(FuzzRegressionFolder("gamerun") + "/" + name);
        GameRunOutcome outcome;
        EXPECT_TRUE(GameRunFuzz_OneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 30, &outcome))
            << outcome.finding;
    }
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(".code c\n push.i 1\n push.i 2\n popz.v\n exit.i\n.glob c\n", &image, &error))
        << error;
    GameRunOutcome outcome;
    EXPECT_TRUE(GameRunFuzz_OneInput(image.game.data(), image.game.size(), 30, &outcome)) << outcome.finding;
    EXPECT_FALSE(outcome.loaded);
    // The code does run: a script error ends the child with the game's error status.
    ASSERT_TRUE(qxgame::Assemble(".code c\n push.i 1\n push.i 0\n div.i.i\n popz.i\n exit.i\n.glob c\n", &image,
                                 &error))
        << error;
    EXPECT_TRUE(GameRunFuzz_OneInput(image.game.data(), image.game.size(), 30, &outcome)) << outcome.finding;
    EXPECT_TRUE(outcome.loaded);
    EXPECT_NE(outcome.status, 0);
}

// The child collects what the global-initialisation code left once it returns: objects made and
// dropped at once are freed by that collection, on top of what a game making none leaves to it.
TEST_F(FuzzInputs, TheExecutionTargetCollectsWhatTheGlobalInitialisationCodeDropped) {
    auto run = [](int32_t dropped) {
        std::string source = ".code c\n";
        for (int32_t i = 0; i < dropped; ++i) source += " call.i @@NewObject@@ 0\n popz.v\n";
        source += " exit.i\n.glob c\n";
        qxgame::Image image;
        std::string error;
        EXPECT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        GameRunOutcome outcome;
        EXPECT_TRUE(GameRunFuzz_OneInput(image.game.data(), image.game.size(), 30, &outcome)) << outcome.finding;
        EXPECT_TRUE(outcome.loaded);
        EXPECT_EQ(outcome.status, 0);
        return outcome.collected;
    };
    const int32_t none = run(0);
    EXPECT_GE(none, 0);
    EXPECT_GE(run(40), none + 40);
}

// The JSON target's seeds parse and its kept findings are refused, each leaving no map behind (the
// AddressSanitizer build checks that nothing else is lost or overrun).
TEST_F(FuzzInputs, JsonSeedsParseAndKeptFindingsAreRefusedCleanly) {
    for (const char* kind : {"seeds", "regressions"}) {
        const std::string folder =
            std::string(kind) == "seeds" ? FuzzDirectory(kind) + "/json" : FuzzRegressionFolder("json");
        const std::vector<std::string> names = Files(folder, ".json");
        EXPECT_GE(names.size(), 2u) << folder;
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string text = ReadWholeFile(folder + "/" + name);
            const int32_t before = LiveMaps();
            EXPECT_EQ(JsonFuzz_OneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                      std::string(kind) == "seeds");
            EXPECT_EQ(LiveMaps(), before);
        }
    }
}

// The ini target's seeds and kept findings parse without a fault (the AddressSanitizer build checks
// every read); the seeds hold keys.
TEST_F(FuzzInputs, IniSeedsAndKeptFindingsParseCleanly) {
    for (const char* kind : {"seeds", "regressions"}) {
        const std::string folder =
            std::string(kind) == "seeds" ? FuzzDirectory(kind) + "/ini" : FuzzRegressionFolder("ini");
        const std::vector<std::string> names = Files(folder, ".ini");
        EXPECT_GE(names.size(), 2u) << folder;
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string text = ReadWholeFile(folder + "/" + name);
            const size_t keys = IniFuzz_OneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            if (std::string(kind) == "seeds") {
                EXPECT_GT(keys, 0u);
            }
        }
    }
}

// Each image decoder target's seeds decode, and its kept findings (if any) pass through without
// a fault: the input step aborts when a header reader and its decoder disagree, and the
// AddressSanitizer build checks every read and block.
TEST_F(FuzzInputs, ImageSeedsDecodeAndKeptFindingsPassCleanly) {
    for (const char* format : {"png", "jpeg", "gif", "qoif", "dds", "raw"}) {
        ImageFuzzFormat kind;
        ASSERT_TRUE(ImageFuzz_FormatByName(format, &kind));
        for (const char* folderKind : {"seeds", "regressions"}) {
            const std::string folder = std::string(folderKind) == "seeds"
                                           ? FuzzDirectory(folderKind) + "/images/" + format
                                           : FuzzRegressionFolder(std::string("image_") + format);
            std::vector<std::string> names = Files(folder, "");
            names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }),
                        names.end());
            if (std::string(folderKind) == "seeds") {
                EXPECT_GE(names.size(), 2u) << folder;
            }
            for (const std::string& name : names) {
                SCOPED_TRACE(folder + "/" + name);
                const std::string bytes = ReadWholeFile(folder + "/" + name);
                bool accepted = ImageFuzz_OneInput(kind, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
                // Every cut of a seed is bad input too: it must be refused or decoded, never overrun.
                if (std::string(folderKind) == "seeds") {
                    EXPECT_TRUE(accepted);
                    for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 64) {
                        ImageFuzz_OneInput(kind, reinterpret_cast<const uint8_t*>(bytes.data()), cut);
                    }
                }
            }
        }
    }
}

// The input recorder target's seeds are whole recordings: each plays its two frames and then ends.
TEST_F(FuzzInputs, InputRecordingSeedsPlayToTheirEnd) {
    const std::string folder = FuzzDirectory("seeds") + "/inputrec";
    for (const char* name : {"mouse", "keys"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadWholeFile(folder + "/" + name);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(InputRecorderFuzz_OneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                  3);
    }
}

} // namespace
