// A native library loads a sprite over HTTP in the real runner: the game's Create event calls the
// library's function, which makes the sprite and its request through the runner table and fetches a
// PNG from a loopback server started here; the game's Async event 60 prints the map, and its Draw
// event then draws the new sprite at (10, 10). The window, captured with xwd under Xvfb, shows the
// PNG's pixels there.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace runner_sprite_load_test {

namespace {

constexpr XwdRgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kYellow = {255, 255, 0};
constexpr XwdRgb kBackground = {0xCC, 0x66, 0x33};

// 16 x 16: red, green / blue, yellow quadrants of 8 x 8.
std::string QuadrantsPng() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const XwdRgb c = y < 8 ? (x < 8 ? kRed : kGreen) : (x < 8 ? kBlue : kYellow);
            rgba.insert(rgba.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
        }
    return EncodePNG_RGBA(16, 16, rgba);
}

std::string PrintKey(const char* key) {
    return std::string(" push.s \"") + key +
           "\"\n conv.s.v\n push.v builtin.$async_load$\n call.i ds_map_find_value 2\n"
           " call.i show_debug_message 1\n popz.v\n";
}

// One instance: Create loads the sprite through the library; Async 60 prints "status", "http_status",
// "id" and "filename" and marks the sprite loaded; Draw draws it at (10, 10) once loaded; the game ends
// after 240 steps.
std::string GameSource(const std::string& url) {
    return ".project \"sprite load\"\n.display \"Sprite Load\"\n.lastid 100001\n"
           ".var spr global\n.var loaded global\n.var steps global\n.varcounts 3 0 0\n"
           ".extension loader\n.extfile spriteload.so\n"
           ".extfunction load_sprite 1 12 2 fixture_load_sprite 1\n"
           ".code Create\n push.s \"" +
           url +
           "\"\n conv.s.v\n call.i load_sprite 1\n pop.v.v global.$spr$\n"
           " push.i.e 0\n conv.i.v\n pop.v.v global.$loaded$\n"
           " push.i.e 0\n conv.i.v\n pop.v.v global.$steps$\n exit.i\n"
           ".code Async\n" +
           PrintKey("status") + PrintKey("http_status") + PrintKey("id") + PrintKey("filename") +
           " push.i.e 1\n conv.i.v\n pop.v.v global.$loaded$\n exit.i\n"
           ".code Step\n push.v global.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n"
           " push.v global.$steps$\n push.i.e 240\n conv.i.v\n set.v.v eq\n bf done\n call.i game_end 0\n"
           " popz.v\ndone:\n exit.i\n"
           ".code Draw\n push.v global.$loaded$\n push.i.e 1\n conv.i.v\n set.v.v eq\n bf skip\n"
           " push.i.e 10\n conv.i.v\n push.i.e 10\n conv.i.v\n push.i.e 0\n conv.i.v\n push.v global.$spr$\n"
           " call.i draw_sprite 4\n popz.v\nskip:\n exit.i\n"
           ".object obj_loader\n.event 0 0 Create\n.event 3 0 Step\n.event 7 60 Async\n.event 8 0 Draw\n"
           ".room rm_main width=640 height=480 speed=60\n"
           ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
           ".layer Instances 3 2 100\n.layerelement instance 100001\n"
           ".rooms 0\n";
}

using RunnerSpriteLoadTest = RunnerProcessFixture;

TEST_F(RunnerSpriteLoadTest, ALibraryLoadsASpriteOverHttpThatTheGameThenDraws) {
    LoopbackHttpServer server;
    ASSERT_NE(server.Port(), 0) << "the loopback server could not start";
    server.Serve("/quads.png", {200, "", QuadrantsPng()});
    const std::string url = server.Url("/quads.png");

    const std::string library = std::string(QX_EXTENSION_FIXTURE_DIR) + "/libqxext_spriteload.so";
    std::filesystem::copy_file(library, m_dir.File("spriteload.so"));
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(GameSource(url), &image, &error)) << error;
    const std::string game = m_dir.File("spriteload.unx");
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    std::string capture;
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 120.0);
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        capture = XwdCaptureWhen("Sprite Load", m_dir.File("window.xwd"), [](const std::string& bytes) {
            return XwdPixelIs(bytes, 0, 0, kBackground) && XwdPixelIs(bytes, 11, 11, kRed);
        });
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_FALSE(capture.empty()) << "the sprite never showed:\n" << run.out << run.err;
    const XwdProbe probes[] = {
        {"red quadrant", 11, 11, kRed},
        {"green quadrant", 24, 11, kGreen},
        {"blue quadrant", 11, 24, kBlue},
        {"yellow quadrant", 24, 24, kYellow},
        {"left of the sprite", 9, 12, kBackground},
        {"below the sprite", 12, 26, kBackground},
    };
    for (const XwdProbe& p : probes) {
        const std::vector<uint32_t> got = XwdPixel(capture, p.x, p.y);
        ASSERT_EQ(got.size(), 3u) << p.what;
        EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb))
            << p.what << " at " << p.x << "," << p.y << " is " << got[0] << "," << got[1] << "," << got[2];
    }
    // Status 0, HTTP status 200, the sprite's index (the game has no other sprite) and the address.
    EXPECT_NE(run.out.find("\n0\n200\n0\n" + url + "\n"), std::string::npos) << run.out;
}

} // namespace

} // namespace runner_sprite_load_test
