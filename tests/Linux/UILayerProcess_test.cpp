// UI layers on screen in the real runner: a game made with qxgame carries a GUI layer (padding 10,
// laid out as a row) holding a panel half the layer wide with a red sprite anchored in its middle and
// a green one 40 pixels in from its bottom-right corner. The panel's computed rectangle is printed by
// a Step event, and the window, captured with xwd, shows both sprites where the layout puts them;
// of two more GUI layers with overlapping squares the earlier in the chunk is drawn on top. A second
// game draws a view UI layer through two views of different sizes: each view shows the sprite
// placed for its own size.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace uilayer_process_test {

namespace {

constexpr XwdRgb kRed = {255, 0, 0}, kGreen = {0, 255, 0};
// The background layer's colour 0x404040.
constexpr XwdRgb kBackground = {0x40, 0x40, 0x40};

// 64 x 32: a red square, then a green one.
std::string SquaresPng() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const XwdRgb c = x < 32 ? kRed : kGreen;
            rgba.insert(rgba.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
        }
    return EncodePNG_RGBA(64, 32, rgba);
}

// The game around its UI layers and views: two 32 x 32 sprites (0 red, 1 green, origin 0, 0), a
// background layer, and an object whose Step event prints the computed position of the node with
// that registry id at the first step and ends the game after 300.
std::string GameSource(const std::string& png, const std::string& roomFlags, const std::string& views,
                       const std::string& uiLayers, int node) {
    return ".project \"ui layers\"\n.display \"UI Layers\"\n.window 1280 720\n.lastid 100001\n"
           ".var steps global\n.varcounts 1 0 0\n"
           ".texture 64 32 file=" +
           png +
           "\n.tpag 0 0 32 32 0 0 32 32 32 32 0\n.tpag 32 0 32 32 0 0 32 32 32 32 0\n"
           ".sprite red 32 32 frames=0\n.sprite green 32 32 frames=1\n"
           ".code RoomCode\n push.i.e 0\n conv.i.v\n pop.v.v global.$steps$\n exit.i\n"
           ".code Step\n push.v global.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n"
           " push.v global.$steps$\n push.i.e 1\n conv.i.v\n set.v.v eq\n bf later\n"
           " push.i.e " +
           std::to_string(node) +
           "\n conv.i.v\n call.i flexpanel_node_layout_get_position 1\n call.i json_stringify 1\n"
           " push.s \"panel \"\n conv.s.v\n call.i string_concat 2\n call.i show_debug_message 1\n popz.v\n"
           "later:\n push.v global.$steps$\n push.i.e 300\n conv.i.v\n set.v.v eq\n bf done\n"
           " call.i game_end 0\n popz.v\ndone:\n exit.i\n"
           ".object obj_clock sprite=-1\n.event 3 0 Step\n"
           ".room rm_ui width=1280 height=720 speed=60 code=RoomCode" +
           roomFlags + "\n" + views +
           ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF404040 0 1 0\n"
           ".layer Instances 2 2 100\n.layerelement instance 100001\n.rooms 0\n" +
           uiLayers;
}

class UILayerProcessTest : public RunnerProcessFixture {
protected:
    // Runs the game until the predicate holds for a capture of its window; the capture ("" when it
    // never held) and the run.
    std::string RunAndCapture(const std::string& source, bool (*shows)(const std::string&), ChildRun* run) {
        qxgame::Image image;
        std::string error;
        const std::string game = m_dir.File("ui.unx");
        EXPECT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        EXPECT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
        std::string capture;
        const std::string file = m_dir.File("ui.xwd");
        ChildOptions options =
            RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
        options.watch = [&](const std::string& out, pid_t) {
            if (out.find("Entering main loop.\n") == std::string::npos) return true;
            capture = XwdCaptureWhen("UI Layers", file, shows);
            return false;
        };
        *run = RunChild(options);
        EXPECT_FALSE(run->timedOut);
        EXPECT_EQ(run->status, 0) << run->out << run->err;
        return capture;
    }
};

} // namespace

TEST_F(UILayerProcessTest, AGuiLayersPanelAndSpritesShowWhereTheLayoutPutsThem) {
    const std::string png = m_dir.File("squares.png");
    WriteWholeFile(png, SquaresPng());
    // Red (sprite 0) anchored MiddleCentre, green (sprite 1) BottomRight with offset (-40, -40).
    const std::string ui =
        ".uilayer hud mode=1 visible=1 paddingleft=10:1 paddingright=10:1 paddingtop=10:1 "
        "paddingbottom=10:1 flexdirection=2 alignitems=4\n"
        ".uipanel panel width=50:2\n"
        ".uisprite - index=0 anchor=4 xscale=1 yscale=1 colour=0xFFFFFFFF\n"
        ".uisprite - index=1 anchor=8 x=-40 y=-40 xscale=1 yscale=1 colour=0xFFFFFFFF\n"
        ".uiend\n.uiend\n"
        // Two more GUI layers whose squares overlap: the earlier one in the chunk is
        // drawn on top.
        ".uilayer above mode=1 visible=1\n"
        ".uisprite - index=0 anchor=9 x=900 y=100 xscale=1 yscale=1 colour=0xFFFFFFFF\n.uiend\n"
        ".uilayer below mode=1 visible=1\n"
        ".uisprite - index=1 anchor=9 x=910 y=110 xscale=1 yscale=1 colour=0xFFFFFFFF\n.uiend\n";
    ChildRun run;
    const std::string capture = RunAndCapture(
        GameSource(png, "", "", ui, 1),
        [](const std::string& bytes) {
            return XwdPixelIs(bytes, 341, 376, kRed) && XwdPixelIs(bytes, 615, 685, kGreen) &&
                   XwdPixelIs(bytes, 935, 135, kGreen);
        },
        &run);
    // The panel: left 10, top 10, 630 x 700 (half of the 1260 inside the padding, the whole height).
    const size_t at = run.out.find("panel {");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string panel = run.out.substr(at, run.out.find('\n', at) - at);
    for (const char* member : {"\"left\":10.0", "\"top\":10.0", "\"width\":630.0", "\"height\":700.0"})
        EXPECT_NE(panel.find(member), std::string::npos) << member << " in " << panel;
    ASSERT_FALSE(capture.empty()) << "the sprites never showed:\n" << run.out << run.err;
    // Red at (325, 360), green at (599, 669), each 32 x 32; the background outside.
    const XwdProbe probes[] = {{"red's middle", 341, 376, kRed},
                               {"red's top left", 325, 360, kRed},
                               {"left of red", 323, 376, kBackground},
                               {"green's middle", 615, 685, kGreen},
                               {"green's bottom right", 630, 700, kGreen},
                               {"below green", 615, 702, kBackground},
                               {"the padding", 5, 5, kBackground},
                               {"where the squares overlap", 920, 120, kRed},
                               {"the lower square alone", 935, 135, kGreen}};
    for (const XwdProbe& p : probes)
        EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb))
            << p.what << ": " << testing::PrintToString(XwdPixel(capture, p.x, p.y));
}

TEST_F(UILayerProcessTest, AViewLayerIsPlacedForEachViewsOwnSize) {
    const std::string png = m_dir.File("squares.png");
    WriteWholeFile(png, SquaresPng());
    // View 0 shows 640 x 720 of the room 1:1 at the left; view 1 shows 320 x 360 twice as large at the
    // right. The green sprite sits 40 in from the bottom-right corner of each view's own size.
    const std::string views = ".view 1 0 0 640 720 0 0 640 720 0 0 -1 -1 -1\n"
                              ".view 1 0 0 320 360 640 0 640 720 0 0 -1 -1 -1\n";
    const std::string ui =
        ".uilayer hud mode=2 visible=1\n.uisprite - index=1 anchor=8 x=-40 y=-40 xscale=1 yscale=1 "
        "colour=0xFFFFFFFF\n.uiend\n";
    ChildRun run;
    const std::string capture = RunAndCapture(
        GameSource(png, " flags=1", views, ui, 0),
        [](const std::string& bytes) {
            return XwdPixelIs(bytes, 615, 695, kGreen) && XwdPixelIs(bytes, 1230, 670, kGreen);
        },
        &run);
    ASSERT_FALSE(capture.empty()) << "the sprite never showed in both views:\n" << run.out << run.err;
    // View 0: the room point (599, 679). View 1: the room point (279, 319), drawn at 640 + 2 x 279.
    const XwdProbe probes[] = {{"view 0's sprite", 615, 695, kGreen},
                               {"view 1's sprite", 1230, 670, kGreen},
                               {"view 1's placement in view 0", 295, 335, kBackground},
                               {"left of view 1's sprite", 1194, 670, kBackground}};
    for (const XwdProbe& p : probes) EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb)) << p.what;
}

} // namespace uilayer_process_test
