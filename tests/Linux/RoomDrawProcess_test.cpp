// A room drawn by the real runner as a player sees it: games made with qxgame run under Xvfb, and their
// window, captured with xwd while the game runs, shows each drawing where it should be. The first game
// has a coloured background layer, a sprite element on an asset layer and an instance of an object
// showing the same sprite; the second stretches a nine-slice panel with draw_sprite_stretched and draws
// a vector shape (a triangle) with draw_sprite.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/VectorBlockWriter.h"
#include "support/XwdReader.h"

namespace room_draw_process_test {

namespace {

using Rgb = XwdRgb;
constexpr Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kYellow = {255, 255, 0};
// The background layer's colour 0x3366CC (red in the low byte).
constexpr Rgb kBackground = {0xCC, 0x66, 0x33};

// 32 x 32: red, green / blue, yellow quadrants of 16 x 16.
std::string QuadrantsPng() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const Rgb c = y < 16 ? (x < 16 ? kRed : kGreen) : (x < 16 ? kBlue : kYellow);
            rgba.insert(rgba.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
        }
    return EncodePNG_RGBA(32, 32, rgba);
}

// The game: one 640 x 480 room with a background layer (depth 300), an asset layer with the sprite
// at (40, 40) (depth 200) and an instance layer (depth 100) with one instance at (56, 56) that does
// not animate; its object shows the sprite and has no Draw event. The Step event ends the game after
// 120 steps. With appSurfaceOff the Create event switches the application surface off.
std::string GameSource(const std::string& png, bool appSurfaceOff) {
    std::string s = ".project \"room draw\"\n.display \"Room Draw\"\n.lastid 100001\n.var steps global\n"
                    ".varcounts 1 0 0\n.texture 32 32 file=" +
                    png +
                    "\n.tpag 0 0 32 32 0 0 32 32 32 32 0\n"
                    ".sprite spr_quads 32 32 version=3 frames=0 origin=0:0\n"
                    ".code Create\n push.i.e 0\n conv.i.v\n pop.v.v global.$steps$\n";
    if (appSurfaceOff) s += " push.i.e 0\n conv.i.v\n call.i application_surface_enable 1\n popz.v\n";
    s += " exit.i\n"
         ".code Step\n push.v global.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n"
         " push.v global.$steps$\n push.i.e 120\n conv.i.v\n set.v.v eq\n bf done\n call.i game_end 0\n popz.v\n"
         "done:\n exit.i\n"
         ".object obj_quads sprite=0\n.event 0 0 Create\n.event 3 0 Step\n"
         ".room rm_main width=640 height=480 speed=60\n"
         ".instance 56 56 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
         ".layer Assets 2 3 200\n.layerelement sprite spr 0 40 40 1 1 0xFFFFFFFF 1 0 0 0\n"
         ".layer Instances 3 2 100\n.layerelement instance 100001\n"
         ".rooms 0\n";
    return s;
}

// 32 x 32: a red border 8 pixels wide around a blue centre.
std::string PanelPng() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool border = x < 8 || x >= 24 || y < 8 || y >= 24;
            const Rgb c = border ? kRed : kBlue;
            rgba.insert(rgba.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
        }
    return EncodePNG_RGBA(32, 32, rgba);
}

// A single vector shape: the green triangle (0, 0), (100, 0), (0, 100) in pixels.
std::string TriangleBlock() {
    VWSvg svg;
    svg.shape.bounds[1] = svg.shape.bounds[3] = 100;
    svg.shape.subshapes.push_back(VectorBlock_Solid(0xFF00FF00u, {VectorBlock_Triangle(0, 0, 100, 0, 0, 100)}));
    return VectorBlock_WriteSVG(svg);
}

// The panel sprite with borders of 8 and nine-slice drawing on, stretched by an instance's Draw event
// to 128 x 64 at (100, 100) over the background layer, and the triangle of the vector file drawn at
// (300, 100); the game ends after 120 steps.
std::string PanelGameSource(const std::string& png, const std::string& triangle) {
    return ".project \"nine slice\"\n.display \"Nine Slice\"\n.lastid 100001\n.var steps global\n"
           ".varcounts 1 0 0\n.texture 32 32 file=" +
           png +
           "\n.tpag 0 0 32 32 0 0 32 32 32 32 0\n"
           ".sprite spr_panel 32 32 version=3 frames=0 nineslice=8:8:8:8:1:0:0:0:0:0\n"
           ".sprite spr_triangle 100 100 version=3 kind=3 kindword=0 vector=" +
           triangle +
           "\n"
           ".code Create\n push.i.e 0\n conv.i.v\n pop.v.v global.$steps$\n exit.i\n"
           ".code Step\n push.v global.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n"
           " push.v global.$steps$\n push.i.e 120\n conv.i.v\n set.v.v eq\n bf done\n call.i game_end 0\n "
           "popz.v\n"
           "done:\n exit.i\n"
           ".code Draw\n push.i.e 64\n conv.i.v\n push.i.e 128\n conv.i.v\n push.i.e 100\n conv.i.v\n"
           " push.i.e 100\n conv.i.v\n push.i.e 0\n conv.i.v\n push.i.e 0\n conv.i.v\n"
           " call.i draw_sprite_stretched 6\n popz.v\n"
           " push.i.e 100\n conv.i.v\n push.i.e 300\n conv.i.v\n push.i.e 0\n conv.i.v\n push.i.e 1\n conv.i.v\n"
           " call.i draw_sprite 4\n popz.v\n exit.i\n"
           ".object obj_panel\n.event 0 0 Create\n.event 3 0 Step\n.event 8 0 Draw\n"
           ".room rm_main width=640 height=480 speed=60\n"
           ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
           ".layer Instances 3 2 100\n.layerelement instance 100001\n"
           ".rooms 0\n";
}

// Elements that scripts add: the room's creation code puts the quadrants sprite on the asset layer
// "Assets" at (100, 60), scaled 2 x 2, a tile, then a background of the same sprite, tiled and tinted red
// (0x0000FF, red in the low byte), which goes in front of it in the layer's list and so is drawn
// under it, with a tile cut from the sprite's green quadrant at (200, 150) made before it; it
// prints the sprite element's x scale and the tile's region. The game ends after 120 steps.
std::string ElementsGameSource(const std::string& png) {
    const std::string two = " push.i.e 2\n conv.i.v\n push.v global.$s$\n",
                      one = " push.i.e 1\n conv.i.v\n push.v global.$b$\n";
    return ".project \"layer elements\"\n.display \"Layer Elements\"\n.window 320 240\n.lastid 100001\n"
           ".var steps global\n.var s global\n.var b global\n.var t global\n.varcounts 4 0 0\n"
           ".texture 32 32 file=" +
           png +
           "\n.tpag 0 0 32 32 0 0 32 32 32 32 0\n"
           ".sprite spr_quads 32 32 version=3 frames=0 origin=0:0\n"
           // global.s = layer_sprite_create("Assets", 100, 60, 0); scaled by 2 both ways
           ".code RoomCode\n push.i.e 0\n conv.i.v\n push.i.e 60\n conv.i.v\n push.i.e 100\n conv.i.v\n"
           " push.s \"Assets\"\n conv.s.v\n call.i layer_sprite_create 4\n pop.v.v global.$s$\n" +
           two + " call.i layer_sprite_xscale 2\n popz.v\n" + two +
           " call.i layer_sprite_yscale 2\n popz.v\n" +
           // global.t = layer_tile_create("Assets", 200, 150, 0, 16, 0, 16, 16)
           " push.i.e 16\n conv.i.v\n push.i.e 16\n conv.i.v\n push.i.e 0\n conv.i.v\n push.i.e 16\n "
           "conv.i.v\n"
           " push.i.e 0\n conv.i.v\n push.i.e 150\n conv.i.v\n push.i.e 200\n conv.i.v\n push.s \"Assets\"\n "
           "conv.s.v\n"
           " call.i layer_tile_create 8\n pop.v.v global.$t$\n"
           // global.b = layer_background_create("Assets", 0); tiled both ways, blend 0x0000FF
           " push.i.e 0\n conv.i.v\n push.s \"Assets\"\n conv.s.v\n call.i layer_background_create 2\n"
           " pop.v.v global.$b$\n" +
           one + " call.i layer_background_htiled 2\n popz.v\n" + one +
           " call.i layer_background_vtiled 2\n popz.v\n" +
           " push.i.e 255\n conv.i.v\n push.v global.$b$\n call.i layer_background_blend 2\n popz.v\n"
           // show_debug_message("xscale {0}", layer_sprite_get_xscale(global.s))
           " push.v global.$s$\n call.i layer_sprite_get_xscale 1\n push.s \"xscale {0}\"\n conv.s.v\n"
           " call.i show_debug_message 2\n popz.v\n"
           // show_debug_message("region {0}", layer_tile_get_region(global.t))
           " push.v global.$t$\n call.i layer_tile_get_region 1\n push.s \"region {0}\"\n conv.s.v\n"
           " call.i show_debug_message 2\n popz.v\n"
           " push.i.e 0\n conv.i.v\n pop.v.v global.$steps$\n exit.i\n"
           ".code Step\n push.v global.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n"
           " push.v global.$steps$\n push.i.e 120\n conv.i.v\n set.v.v eq\n bf done\n call.i game_end 0\n "
           "popz.v\n"
           "done:\n exit.i\n"
           ".object obj_clock sprite=-1\n.event 3 0 Step\n"
           ".room rm_elements width=320 height=240 speed=60 code=RoomCode\n"
           ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".layer Assets 2 3 200\n"
           ".layer Instances 3 2 100\n.layerelement instance 100001\n"
           ".rooms 0\n";
}

using Probe = XwdProbe;
// The panel covers 100..227 x 100..163: borders of 8 (100..107 and 220..227 across, 100..107 and
// 156..163 down) around the stretched centre.
const Probe kPanelProbes[] = {
    {"left border, outer column", 100, 130, kRed},
    {"left border, inner column", 107, 130, kRed},
    {"centre, first column", 108, 130, kBlue},
    {"centre", 160, 130, kBlue},
    {"centre, last column", 219, 130, kBlue},
    {"right border, inner column", 220, 130, kRed},
    {"right border, outer column", 227, 130, kRed},
    {"beside the panel", 228, 130, kBackground},
    {"top border", 160, 100, kRed},
    {"top border, inner row", 160, 107, kRed},
    {"centre, first row", 160, 108, kBlue},
    {"centre, last row", 160, 155, kBlue},
    {"bottom border", 160, 156, kRed},
    {"below the panel", 160, 164, kBackground},
    {"top-left corner", 103, 103, kRed},
    {"bottom-right corner", 224, 160, kRed},
    // The triangle covers x + y < 100 from (300, 100).
    {"beyond the triangle's long edge", 360, 160, kBackground},
    {"left of the triangle", 298, 120, kBackground},
    {"above the triangle", 320, 98, kBackground},
};
// Inside the triangle. A full channel of a single shape is (255 x 255 >> 8) x 255 >> 8 = 253 before it
// reaches the window, which shows it within a few steps of that.
const Probe kTriangleProbes[] = {
    {"near its corner", 302, 102, {0, 253, 0}},
    {"inside its long edge", 340, 150, {0, 253, 0}},
    {"along its top edge", 390, 104, {0, 253, 0}},
    {"along its left edge", 303, 190, {0, 253, 0}},
};
// Quadrant centres, never their edges: the element covers 40..71, the instance 56..87 on top of it.
const Probe kProbes[] = {
    {"top-left corner", 0, 0, kBackground},
    {"top-right corner", 639, 0, kBackground},
    {"bottom-left corner", 0, 479, kBackground},
    {"bottom-right corner", 639, 479, kBackground},
    {"element top-left", 47, 47, kRed},
    {"element top-right", 63, 47, kGreen},
    {"element bottom-left", 47, 63, kBlue},
    {"instance top-left over the element's bottom-right", 63, 63, kRed},
    {"instance top-right", 79, 63, kGreen},
    {"instance bottom-left", 63, 79, kBlue},
    {"instance bottom-right", 79, 79, kYellow},
    {"beside both", 120, 120, kBackground},
};

// The background tiles the room from (0, 0) with the sprite tinted red: red stays red, yellow turns
// red, green and blue turn black. The sprite element covers 100..163 x 60..123 untinted.
constexpr Rgb kBlack = {0, 0, 0};
const Probe kElementProbes[] = {
    {"top-left corner: a red quadrant", 0, 0, kRed},
    {"top-right corner: a green quadrant, tinted", 319, 0, kBlack},
    {"bottom-left corner: a red quadrant", 0, 239, kRed},
    {"bottom-right corner: a green quadrant, tinted", 319, 239, kBlack},
    {"a yellow quadrant, tinted", 24, 24, kRed},
    {"a blue quadrant, tinted", 8, 24, kBlack},
    {"element top-left", 115, 75, kRed},
    {"element top-right", 147, 75, kGreen},
    {"element bottom-left", 115, 107, kBlue},
    {"element bottom-right", 147, 107, kYellow},
    {"right of the element: a green quadrant, tinted", 180, 75, kBlack},
    {"the tile: the sprite's green quadrant", 208, 158, kGreen},
    {"left of the tile: a blue quadrant, tinted", 196, 158, kBlack},
};

class RoomDrawProcessTest : public RunnerProcessFixture {
protected:
    // Runs the game (its window titled title) and returns the first capture of its window in which
    // ready holds (the room has been drawn), or "" when none was taken while it ran.
    std::string RunAndCapture(const std::string& source, const std::string& name, const std::string& title,
                              bool (*ready)(const std::string& capture), ChildRun* run) {
        qxgame::Image image;
        std::string error;
        const std::string game = m_dir.File(name + ".unx");
        EXPECT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        EXPECT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
        std::string capture;
        const std::string file = m_dir.File(name + ".xwd");
        ChildOptions options = RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
        options.watch = [&](const std::string& out, pid_t) {
            if (out.find("Entering main loop.\n") == std::string::npos) return true;
            // The window exists once xwininfo finds it; the capture is taken until the room shows.
            capture = XwdCaptureWhen(title, file, ready);
            return false;
        };
        *run = RunChild(options);
        return capture;
    }
    // Every probe of the capture shows its colour.
    static void ExpectProbes(const std::string& capture, const Probe* probes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const Probe& p = probes[i];
            const std::vector<uint32_t> got = XwdPixel(capture, p.x, p.y);
            ASSERT_EQ(got.size(), 3u) << p.what;
            EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb)) << p.what << " at " << p.x << "," << p.y << " is " << got[0]
                                             << "," << got[1] << "," << got[2];
        }
    }
};

} // namespace

TEST_F(RoomDrawProcessTest, TheRoomsLayersReachTheWindowTheSameWithAndWithoutTheApplicationSurface) {
    const std::string png = m_dir.File("quads.png");
    WriteWholeFile(png, QuadrantsPng());
    for (bool off : {false, true}) {
        SCOPED_TRACE(off ? "application surface off" : "application surface on");
        ChildRun run;
        const std::string capture = RunAndCapture(
            GameSource(png, off), off ? "off" : "on", "Room Draw",
            [](const std::string& bytes) {
                return XwdPixelIs(bytes, 0, 0, kBackground) && XwdPixelIs(bytes, 79, 79, kYellow);
            },
            &run);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("Error attempting to draw sprite"), std::string::npos) << run.out;
        ASSERT_FALSE(capture.empty()) << "the room never showed:\n" << run.out << run.err;
        ExpectProbes(capture, kProbes, sizeof kProbes / sizeof kProbes[0]);
    }
}

// A nine-slice panel stretched to 128 x 64 keeps its red borders exactly 8 pixels wide and fills the
// rest with its blue centre; the vector triangle beside it is green inside and leaves the background
// outside.
TEST_F(RoomDrawProcessTest, ANineSlicePanelKeepsItsBordersWhenStretched) {
    const std::string png = m_dir.File("panel.png"), triangle = m_dir.File("triangle.qxv");
    WriteWholeFile(png, PanelPng());
    WriteWholeFile(triangle, TriangleBlock());
    ChildRun run;
    const std::string capture = RunAndCapture(
        PanelGameSource(png, triangle), "panel", "Nine Slice",
        [](const std::string& bytes) {
            return XwdPixelIs(bytes, 0, 0, kBackground) && XwdPixelIs(bytes, 160, 130, kBlue);
        },
        &run);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_FALSE(capture.empty()) << "the panel never showed:\n" << run.out << run.err;
    ExpectProbes(capture, kPanelProbes, sizeof kPanelProbes / sizeof kPanelProbes[0]);
    for (const Probe& p : kTriangleProbes) {
        const std::vector<uint32_t> got = XwdPixel(capture, p.x, p.y);
        ASSERT_EQ(got.size(), 3u) << p.what;
        EXPECT_TRUE(got[0] <= 4 && got[1] >= 248 && got[2] <= 4)
            << p.what << " at " << p.x << "," << p.y << " is " << got[0] << "," << got[1] << "," << got[2];
    }
}

// A background and a sprite element that the room's creation code adds reach the window where and as
// the script placed them, and the script reads back the scale it set.
TEST_F(RoomDrawProcessTest, ElementsAScriptAddsToALayerAreDrawn) {
    const std::string png = m_dir.File("quads.png");
    WriteWholeFile(png, QuadrantsPng());
    ChildRun run;
    const std::string capture = RunAndCapture(
        ElementsGameSource(png), "elements", "Layer Elements",
        [](const std::string& bytes) {
            return XwdPixelIs(bytes, 0, 0, kRed) && XwdPixelIs(bytes, 147, 107, kYellow);
        },
        &run);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("xscale 2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("region [ 16,0,16,16 ]\n"), std::string::npos) << run.out;
    ASSERT_FALSE(capture.empty()) << "the elements never showed:\n" << run.out << run.err;
    ExpectProbes(capture, kElementProbes, sizeof kElementProbes / sizeof kElementProbes[0]);
}

} // namespace room_draw_process_test
