// The qxvm program run as a child: its own start-up fills the builtin table the runner's does, so a
// game calling the camera and view builtins loads and runs, while a function nothing registers is
// still a load error.
#include <gtest/gtest.h>

#include <string>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace qxvm_program_test {

// Global initialisation makes a camera and shows its id; the room's instance shows the camera of view
// 0 and whether that view is visible (no camera, -1; not visible, 0).
const char* const kCameraGame = R"(
.code Init
    call.i camera_create 0
    call.i show_debug_message 1
    popz.v
    exit.i
.glob Init
.code Create
    push.i.e 0
    conv.i.v
    call.i view_get_camera 1
    call.i show_debug_message 1
    popz.v
    push.i.e 0
    conv.i.v
    call.i view_get_visible 1
    call.i show_debug_message 1
    popz.v
    exit.i
.object obj_viewer
.event 0 0 Create
.room rm_only
.instance 0 0 0 100001
.rooms 0
)";

const char* const kUnknownGame = R"(
.code Init
    call.i nosuchthing 0
    popz.v
    exit.i
.glob Init
)";

TEST(QxVmProgram, LoadsTheBuiltinsTheRunnerRegisters) {
    const struct {
        const char* name;
        const char* source;
        int status;
        const char* shown; // a piece of the output
    } cases[] = {
        {"camera and view builtins", kCameraGame, 0, "\n-1\n0\n"},
        {"a function nothing registers", kUnknownGame, 1, "Unable to find function nosuchthing\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(c.source, &image, &error)) << c.name << ": " << error;
        const std::string path = dir.Path() + "/game.unx";
        ASSERT_TRUE(qxgame::WriteFile(path, image.game, &error)) << error;
        ChildOptions options;
        options.argv = {TestBuildDirectory() + "/tools/qxvm", "--frames", "1", path};
        const ChildRun run = RunChild(options);
        EXPECT_FALSE(run.timedOut) << c.name;
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.name << "\n" << run.out;
        if (c.status == 0) {
            EXPECT_EQ(run.out.find("Unable to find function"), std::string::npos) << c.name << "\n"
                                                                                  << run.out;
        }
    }
}

} // namespace qxvm_program_test
