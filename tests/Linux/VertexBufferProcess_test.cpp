// Script-built geometry as a player sees it: a game made with qxgame runs in the real runner under
// Xvfb. One object's Draw event builds a position-colour format, fills a red triangle, ends and submits
// it, then deletes the buffer and the format; another object froze a green triangle in its Create
// event and submits the frozen buffer every Draw. The window, captured with xwd, shows each triangle's
// colour at its centroid and the background beside them.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace vertex_buffer_process_test {

namespace {

struct Rgb {
    uint32_t r, g, b;
};
constexpr Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0};
// The background layer's colour 0x3366CC (red in the low byte).
constexpr Rgb kBackground = {0xCC, 0x66, 0x33};

std::string Num(double v) {
    return " push.d " + std::to_string(v) + "\n conv.d.v\n";
}
std::string Global(const char* name) {
    return " push.v global.$" + std::string(name) + "$\n";
}
// Calls name with the arguments (each pushed code, first argument last) and drops the result.
std::string Call(const char* name, const std::vector<std::string>& args, const char* keepIn = nullptr) {
    std::string s;
    for (auto it = args.rbegin(); it != args.rend(); ++it) s += *it;
    s += " call.i " + std::string(name) + " " + std::to_string(args.size()) + "\n";
    s += keepIn != nullptr ? " pop.v.v global.$" + std::string(keepIn) + "$\n" : " popz.v\n";
    return s;
}

// Builds a position-colour format into global fmt and a triangle of colour into global buffer.
std::string Triangle(const char* buffer, double colour, double x0, double y0) {
    std::string s = Call("vertex_format_begin", {}) + Call("vertex_format_add_position", {}) +
                    Call("vertex_format_add_colour", {}) + Call("vertex_format_end", {}, "fmt") +
                    Call("vertex_create_buffer", {}, buffer) +
                    Call("vertex_begin", {Global(buffer), Global("fmt")});
    const double corners[3][2] = {{x0, y0}, {x0 + 100, y0}, {x0 + 50, y0 + 100}};
    for (const auto& c : corners) {
        s += Call("vertex_position", {Global(buffer), Num(c[0]), Num(c[1])});
        s += Call("vertex_colour", {Global(buffer), Num(colour), Num(1)});
    }
    return s + Call("vertex_end", {Global(buffer)});
}

std::string GameSource() {
    std::string s = ".project \"vertex buffers\"\n.display \"Vertex Buffers\"\n.lastid 100002\n"
                    ".var steps global\n.var fmt global\n.var red global\n.var green global\n"
                    ".varcounts 4 0 0\n";
    // The red triangle (100,100)-(200,100)-(150,200) is built, drawn and thrown away every frame.
    s += ".code RedDraw\n" + Triangle("red", 0x0000FF, 100, 100) +
         Call("vertex_submit", {Global("red"), Num(4), Num(-1)}) +
         Call("vertex_delete_buffer", {Global("red")}) + Call("vertex_format_delete", {Global("fmt")}) +
         " exit.i\n";
    // The green triangle (400,300)-(500,300)-(450,400) is frozen once.
    s += ".code GreenCreate\n" + Num(0) + " pop.v.v global.$steps$\n" +
         Triangle("green", 0x00FF00, 400, 300) + Call("vertex_freeze", {Global("green")}) + " exit.i\n";
    s += ".code GreenDraw\n" + Call("vertex_submit", {Global("green"), Num(4), Num(-1)}) + " exit.i\n";
    s += ".code Step\n push.v global.$steps$\n" + Num(1) +
         " add.v.v\n pop.v.v global.$steps$\n push.v global.$steps$\n" + Num(120) +
         " set.v.v eq\n bf done\n call.i game_end 0\n popz.v\ndone:\n exit.i\n";
    s += ".object obj_red\n.event 8 0 RedDraw\n"
         ".object obj_green\n.event 0 0 GreenCreate\n.event 8 0 GreenDraw\n.event 3 0 Step\n"
         ".room rm_main width=640 height=480 speed=60\n"
         ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".instance 0 0 1 100002 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
         ".layer Instances 2 2 100\n.layerelement instance 100001\n.layerelement instance 100002\n"
         ".rooms 0\n";
    return s;
}

bool Matches(const std::vector<uint32_t>& got, const Rgb& want) {
    return got.size() == 3 && got[0] == want.r && got[1] == want.g && got[2] == want.b;
}

struct Probe {
    const char* what;
    int x, y;
    Rgb rgb;
};
const Probe kProbes[] = {
    {"red centroid", 150, 133, kRed},
    {"green centroid", 450, 333, kGreen},
    {"between them", 300, 50, kBackground},
    {"beside the red triangle's slope", 110, 190, kBackground},
};

class VertexBufferProcessTest : public RunnerProcessFixture {};

} // namespace

TEST_F(VertexBufferProcessTest, ScriptBuiltTrianglesReachTheWindow) {
    qxgame::Image image;
    std::string error;
    const std::string game = m_dir.File("vertex.unx");
    ASSERT_TRUE(qxgame::Assemble(GameSource(), &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
    const std::string file = m_dir.File("vertex.xwd");
    std::string capture;
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        // The capture is taken until both triangles show.
        for (int attempt = 0; attempt < 200 && capture.empty(); ++attempt) {
            const std::string info = RunCommand("xwininfo -name 'Vertex Buffers'");
            const size_t at = info.find("Window id: ");
            if (at != std::string::npos) {
                const std::string id = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
                RunCommand("xwd -silent -id " + id + " -out " + file);
                const std::string bytes = ReadWholeFile(file);
                if (Matches(XwdPixel(bytes, 300, 50), kBackground) &&
                    Matches(XwdPixel(bytes, 450, 333), kGreen))
                    capture = bytes;
            }
            if (capture.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("VERTEX BUILDER"), std::string::npos) << run.out;
    ASSERT_FALSE(capture.empty()) << "the triangles never showed:\n" << run.out << run.err;
    for (const Probe& p : kProbes) {
        const std::vector<uint32_t> got = XwdPixel(capture, p.x, p.y);
        ASSERT_EQ(got.size(), 3u) << p.what;
        EXPECT_TRUE(Matches(got, p.rgb))
            << p.what << " at " << p.x << "," << p.y << " is " << got[0] << "," << got[1] << "," << got[2];
    }
}

} // namespace vertex_buffer_process_test
