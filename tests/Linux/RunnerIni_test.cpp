// The ini file a game leaves open, with the runner executable run as a user runs it: the end of the
// game and the relaunch into the next game write it into the save area of the game that wrote it, as
// ini_close would, and only when it was changed. Each game is made with qxgame and ends itself from its
// global initialisation code; the save areas are below the test's own home directory.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"

namespace runner_ini_test {

namespace {

using Strings = std::vector<std::string>;

// How long one run of the runner may take before it is killed (the sanitizer build is slow).
constexpr double kRunLimitSeconds = 120.0;

// A call of the builtin with text arguments whose result is dropped.
std::string CallWithTexts(const std::string& name, const Strings& texts) {
    std::string code;
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) code += " push.s \"" + *it + "\"\n conv.s.v\n";
    return code + " call.i " + name + " " + std::to_string(texts.size()) + "\n popz.v\n";
}

// A game named project whose global initialisation code runs body and then game_end.
std::string EndingGame(const std::string& project, const std::string& body) {
    return ".project \"" + project + "\"\n.code G\n" + body + " call.i game_end 0\n popz.v\n exit.i\n.glob G\n";
}

class RunnerIniTest : public RunnerProcessFixture {
protected:
    // Assembles the source into <root>/<name>.unx and returns that path.
    std::string MakeGame(const std::string& name, const std::string& source) {
        qxgame::Image image;
        std::string error;
        const std::string path = m_root + "/" + name + ".unx";
        EXPECT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        EXPECT_TRUE(qxgame::WriteFile(path, image.game, &error)) << error;
        return path;
    }
    // The runner on args; it must end by itself, cleanly.
    void Run(const Strings& args) {
        Strings argv = {m_runner};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildRun r = RunChild(RunnerOptions(argv, m_root, kRunLimitSeconds));
        EXPECT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
    }
    // The file below the save area of the game named project.
    std::string SaveFile(const std::string& project, const std::string& name) const {
        return m_home + "/.config/" + project + "/" + name;
    }
    // Its contents; "<missing>" when there is no such file.
    std::string ReadSave(const std::string& project, const std::string& name) const {
        return std::filesystem::exists(SaveFile(project, name)) ? ReadWholeFile(SaveFile(project, name))
                                                                : "<missing>";
    }
    void PutSave(const std::string& project, const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(m_home + "/.config/" + project);
        WriteWholeFile(SaveFile(project, name), text);
    }
};

const std::string kWritten = "[s]\r\nk=\"v\"\r\n";

} // namespace

TEST_F(RunnerIniTest, TheGamesEndWritesTheOpenIniOnlyWhenItChanged) {
    const struct {
        const char* name;
        const char* saved;   // the file in the save area before the run, or null
        std::string body;    // the game's code before game_end
        const char* after;   // the file once the runner has ended
    } cases[] = {
        {"written and left open", nullptr,
         CallWithTexts("ini_open", {"prefs.ini"}) + CallWithTexts("ini_write_string", {"s", "k", "v"}),
         kWritten.c_str()},
        {"read and left open", "[s]\nk=old\n",
         CallWithTexts("ini_open", {"prefs.ini"}) + CallWithTexts("ini_read_string", {"s", "k", ""}),
         "[s]\nk=old\n"},
        // What ini_close wrote is deleted before the end: a second write would bring it back.
        {"closed, then its file deleted", nullptr,
         CallWithTexts("ini_open", {"prefs.ini"}) + CallWithTexts("ini_write_string", {"s", "k", "v"}) +
             CallWithTexts("ini_close", {}) + CallWithTexts("file_delete", {"prefs.ini"}),
         "<missing>"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string project = "ini_case_" + std::to_string(index++);
        if (c.saved != nullptr) PutSave(project, "prefs.ini", c.saved);
        Run({"-game", MakeGame(project, EndingGame(project, c.body))});
        EXPECT_EQ(ReadSave(project, "prefs.ini"), c.after);
    }
}

// The first game's open ini goes into its own save area before the relaunch; the next game neither
// finds it open nor gets it written into its area, and its own open ini is written at its end.
TEST_F(RunnerIniTest, TheRelaunchWritesTheOpenIniIntoTheFirstGamesSaveArea) {
    const std::string first = MakeGame(
        "first", EndingGame("ini_first", CallWithTexts("ini_open", {"prefs.ini"}) +
                                             CallWithTexts("ini_write_string", {"s", "k", "v"})));
    const std::string next = MakeGame(
        "next", EndingGame("ini_next", CallWithTexts("ini_open", {"other.ini"}) +
                                           CallWithTexts("ini_write_string", {"s", "k", "v"})));
    Run({"-game", first, "-exit", next});
    EXPECT_EQ(ReadSave("ini_first", "prefs.ini"), kWritten);
    EXPECT_EQ(ReadSave("ini_next", "prefs.ini"), "<missing>");
    EXPECT_EQ(ReadSave("ini_next", "other.ini"), kWritten);
    EXPECT_EQ(ReadSave("ini_first", "other.ini"), "<missing>");
}

} // namespace runner_ini_test
