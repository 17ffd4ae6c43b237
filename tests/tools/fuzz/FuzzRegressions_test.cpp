// The kept findings of the game data fuzz target (tools/fuzz/regressions, assembly texts whose first
// line names the load error they must give), replayed through the target's own input step: each one
// fails the load with its error and nothing else happens (the AddressSanitizer build checks the rest).
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Linux/PlatformPaths.h"
#include "fuzz/GameDataFuzzInput.h"
#include "qxgame/QxGame.h"
#include "support/TempDir.h"

namespace {

std::string RegressionDirectory() {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    return std::string(tests != nullptr ? tests : "tests") + "/../tools/fuzz/regressions";
}

std::vector<std::string> Regressions() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(RegressionDirectory().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qxs") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FuzzRegressions, EveryKeptFindingFailsTheLoadWithItsError) {
    DummyConsole silent;
    tagIConsole* main = g_MainConsole.Get();
    tagIConsole* debug = g_DebugConsole.Get();
    g_MainConsole.Set(&silent);
    g_DebugConsole.Set(&silent);
    Variable_BuiltIn_Init();
    TempDir games; // native libraries an input names are never found
    Platform_SetGameDirectory(games.Path().c_str());

    const std::vector<std::string> names = Regressions();
    EXPECT_GE(names.size(), 6u) << RegressionDirectory();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string source = ReadWholeFile(RegressionDirectory() + "/" + name);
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
    Platform_SetGameDirectory(nullptr);
    g_MainConsole.Set(main);
    g_DebugConsole.Set(debug);
}

} // namespace
