// A saved game with the runner executable run as a user runs it. The game, made with qxgame, keeps a
// phase in a global: in its first frame it sets global.v to 42 beside three placed instances at x 10,
// 20 and 30 and saves "slot.sav"; in its second it changes all of that (v 7, every x moved by 100, a
// fourth instance made), leaves a marker file and asks for a load; in the frame after it prints v, the
// instance count and each x, and ends. A whole save brings the first frame's world back at the next
// frame's start without any Create event; half a save is refused and the game goes on as it was.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace runner_save_game_test {

namespace {

// How long one run of the runner may take before it is killed (the sanitizer build is slow).
constexpr double kRunLimitSeconds = 120.0;

std::string Text(const std::string& text) {
    return " push.s \"" + text + "\"\n conv.s.v\n";
}
std::string Number(int32_t n) {
    return " push.i.e " + std::to_string(n) + "\n conv.i.v\n";
}
std::string Call(const std::string& name, int32_t argc, bool drop = true) {
    return " call.i " + name + " " + std::to_string(argc) + "\n" + (drop ? " popz.v\n" : "");
}
std::string Print() {
    return Call("show_debug_message", 1);
}

// The game named project; its second frame loads the save file loadName.
std::string SaveGameSource(const std::string& project, const std::string& loadName) {
    return ".project \"" + project +
           "\"\n.lastid 100004\n.var phase global\n.var v global\n"
           ".code Init\n" +
           Number(0) +
           " pop.v.v global.$phase$\n exit.i\n.glob Init\n"
           ".code Create\n" +
           Text("Create") + Print() +
           " exit.i\n"
           ".code Step\n push.v global.$phase$\n" +
           Number(0) + " set.v.v eq\n bf later\n" +
           // First frame: v = 42, phase 1, then the save.
           Number(42) + " pop.v.v global.$v$\n" + Number(1) + " pop.v.v global.$phase$\n" + Text("slot.sav") +
           Call("game_save", 1) + Text("frame 1 saved") + Print() +
           " exit.i\n"
           "later:\n" +
           Text("marker.sav") + Call("file_exists", 1, false) + " conv.v.b\n bt report\n" +
           // Second frame: everything changes, then the load is asked for.
           Number(2) + " pop.v.v global.$phase$\n" + Number(7) +
           " pop.v.v global.$v$\n"
           " push.i 1\n pushenv moved\nmove:\n push.v self.$x$\n push.i.e 100\n add.i.v\n pop.v.v self.$x$\n"
           "moved:\n popenv move\n" +
           Number(1) + Number(0) + Number(0) + Number(0) + Call("instance_create_depth", 4) +
           Text("marker.sav") + Call("game_save", 1) + Text(loadName) + Call("game_load", 1) +
           Text("frame 2 load asked") + Print() +
           " exit.i\n"
           // The frame after: what the world holds.
           "report:\n" +
           Text("report") + Print() + " push.v global.$v$\n" + Print() + Number(1) +
           Call("instance_number", 1, false) + Print() +
           " push.i 1\n pushenv listed\nlist:\n push.v self.$x$\n" + Print() + "listed:\n popenv list\n" +
           Call("game_end", 0) +
           " exit.i\n"
           ".object obj_ctrl\n.event 3 0 Step\n.object obj_thing\n.event 0 0 Create\n"
           ".room rm_main width=320 height=240 speed=60\n"
           ".instance 10 16 1 100001\n.instance 20 16 1 100002\n.instance 30 16 1 100003\n"
           ".instance 0 0 0 100004\n.rooms 0\n";
}

// The lines printed after the first that equals from.
std::vector<std::string> LinesAfter(const std::string& out, const std::string& from) {
    std::vector<std::string> lines;
    bool seen = false;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        if (seen) lines.push_back(line);
        if (line == from) seen = true;
        start = end + 1;
    }
    return lines;
}

class RunnerSaveGameTest : public RunnerProcessFixture {
protected:
    // Assembles the game into <root>/<project>.unx, runs it to its end and returns what it printed.
    std::string RunGame(const std::string& project, const std::string& loadName) {
        qxgame::Image image;
        std::string error;
        const std::string path = m_root + "/" + project + ".unx";
        EXPECT_TRUE(qxgame::Assemble(SaveGameSource(project, loadName), &image, &error)) << error;
        EXPECT_TRUE(qxgame::WriteFile(path, image.game, &error)) << error;
        ChildRun r = RunChild(RunnerOptions({m_runner, "-game", path}, m_root, kRunLimitSeconds));
        EXPECT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }
    std::string SaveArea(const std::string& project) const { return m_home + "/.config/" + project + "/"; }
};

} // namespace

TEST_F(RunnerSaveGameTest, AWholeSaveBringsTheFirstFrameBackAndHalfASaveIsRefused) {
    const std::string out = RunGame("save_whole", "slot.sav");
    EXPECT_TRUE(
        InOrder(out, {"Create\nCreate\nCreate\n", "frame 1 saved\n", "Create\n", "frame 2 load asked\n"}));
    std::vector<std::string> report = LinesAfter(out, "report");
    ASSERT_GE(report.size(), 5u) << out;
    EXPECT_EQ(report[0], "42");
    EXPECT_EQ(report[1], "3");
    std::vector<std::string> xs(report.begin() + 2, report.begin() + 5);
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<std::string>{"10", "20", "30"}));
    EXPECT_EQ(CountOf(out, "\nCreate\n"), 4u) << "no Create event after the load:\n" << out;
    EXPECT_EQ(CountOf(out, "WARNING"), 0u) << out;

    // Half of that save, in the save area of a second game, is refused whole.
    const std::string whole = ReadWholeFile(SaveArea("save_whole") + "slot.sav");
    ASSERT_GT(whole.size(), 100u);
    EXPECT_EQ(whole.substr(0, 4), std::string("\x56\x03\x00\x00", 4));
    std::filesystem::create_directories(SaveArea("save_half"));
    WriteWholeFile(SaveArea("save_half") + "half.sav", whole.substr(0, whole.size() / 2));
    const std::string cut = RunGame("save_half", "half.sav");
    EXPECT_TRUE(
        InOrder(cut, {"frame 2 load asked\n", "WARNING: Game load failed, corrupt save data\n", "report\n"}));
    report = LinesAfter(cut, "report");
    ASSERT_GE(report.size(), 6u) << cut;
    EXPECT_EQ(report[0], "7");
    EXPECT_EQ(report[1], "4");
    xs.assign(report.begin() + 2, report.begin() + 6);
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<std::string>{"0", "110", "120", "130"}));
}

} // namespace runner_save_game_test
