// Tile maps as a player sees them: a game made with qxgame runs in the real runner under Xvfb. Its tile
// set has four 16-pixel tiles (empty, red, green, blue); its 320 x 240 room has a background layer and
// the layer "Tiles" with a 10 x 15 map of red cells. The room's creation code changes one cell of the
// loaded map to green, makes a 4 x 4 map at (160, 0) and sets the cell under (170, 10) to blue, and
// prints what tilemap_get and tilemap_get_cell_x_at_pixel give. The window, captured with xwd while
// the game runs (its window the room's size, so that window pixels are room pixels), shows each cell
// where it should be.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace tilemap_process_test {

namespace {

constexpr XwdRgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255};
// The background layer's colour 0x404040.
constexpr XwdRgb kBackground = {0x40, 0x40, 0x40};

// 64 x 16: tile 0 transparent, then a red, a green and a blue tile.
std::string TilesPng() {
    const XwdRgb tiles[4] = {{0, 0, 0}, kRed, kGreen, kBlue};
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            const XwdRgb c = tiles[x / 16];
            rgba.insert(rgba.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(x < 16 ? 0 : 255)});
        }
    return EncodePNG_RGBA(64, 16, rgba);
}

std::string GameSource(const std::string& png) {
    std::string redCells;
    for (int i = 0; i < 10 * 15; ++i) redCells += " 1";
    return ".project \"tile maps\"\n.display \"Tile Maps\"\n.window 320 240\n.lastid 100001\n"
           ".var steps global\n.var tm global\n.var m global\n.varcounts 3 0 0\n"
           ".texture 64 16 file=" +
           png +
           "\n.tpag 0 0 64 16 0 0 64 16 64 16 0\n"
           ".background ts_tiles entry=0 tile=16:16 columns=4 frames=1 count=4 tiles=0:1:2:3\n"
           // global.tm = layer_tilemap_get_id("Tiles"); tilemap_set(global.tm, 2, 3, 4)
           ".code RoomCode\n"
           " push.s \"Tiles\"\n conv.s.v\n call.i layer_tilemap_get_id 1\n pop.v.v global.$tm$\n"
           " push.i.e 4\n conv.i.v\n push.i.e 3\n conv.i.v\n push.i.e 2\n conv.i.v\n push.v global.$tm$\n"
           " call.i tilemap_set 4\n popz.v\n"
           // global.m = layer_tilemap_create("Tiles", 160, 0, 0, 4, 4);
           // tilemap_set_at_pixel(global.m, 3, 170, 10)
           " push.i.e 4\n conv.i.v\n push.i.e 4\n conv.i.v\n push.i.e 0\n conv.i.v\n push.i.e 0\n conv.i.v\n"
           " push.i.e 160\n conv.i.v\n push.s \"Tiles\"\n conv.s.v\n call.i layer_tilemap_create 6\n"
           " pop.v.v global.$m$\n"
           " push.i.e 10\n conv.i.v\n push.i.e 170\n conv.i.v\n push.i.e 3\n conv.i.v\n push.v global.$m$\n"
           " call.i tilemap_set_at_pixel 4\n popz.v\n"
           // show_debug_message("tile {0}", tilemap_get(global.tm, 3, 4))
           " push.i.e 4\n conv.i.v\n push.i.e 3\n conv.i.v\n push.v global.$tm$\n call.i tilemap_get 3\n"
           " push.s \"tile {0}\"\n conv.s.v\n call.i show_debug_message 2\n popz.v\n"
           // show_debug_message("column {0}", tilemap_get_cell_x_at_pixel(global.m, 170, 10))
           " push.i.e 10\n conv.i.v\n push.i.e 170\n conv.i.v\n push.v global.$m$\n"
           " call.i tilemap_get_cell_x_at_pixel 3\n"
           " push.s \"column {0}\"\n conv.s.v\n call.i show_debug_message 2\n popz.v\n"
           " push.i.e 0\n conv.i.v\n pop.v.v global.$steps$\n exit.i\n"
           // The game ends after 120 steps.
           ".code Step\n push.v global.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n"
           " push.v global.$steps$\n push.i.e 120\n conv.i.v\n set.v.v eq\n bf done\n call.i game_end 0\n "
           "popz.v\n"
           "done:\n exit.i\n"
           ".object obj_clock\n.event 3 0 Step\n"
           ".room rm_tiles width=320 height=240 speed=60 code=RoomCode\n"
           ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF404040 0 1 0\n"
           ".layer Tiles 2 4 200\n.tilemap 0 10 15" +
           redCells +
           "\n"
           ".layer Instances 3 2 100\n.layerelement instance 100001\n"
           ".rooms 0\n";
}

using TilemapProcessTest = RunnerProcessFixture;

TEST_F(TilemapProcessTest, ScriptsChangeAndAddTileMapsThatTheRoomThenDraws) {
    const std::string png = m_dir.File("tiles.png"), game = m_dir.File("tiles.unx"),
                      file = m_dir.File("tiles.xwd");
    WriteWholeFile(png, TilesPng());
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(GameSource(png), &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    std::string capture;
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        capture = XwdCaptureWhen("Tile Maps", file, [](const std::string& bytes) {
            return XwdPixelIs(bytes, 8, 8, kRed) && XwdPixelIs(bytes, 168, 8, kBlue);
        });
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("tile 2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("column 0\n"), std::string::npos) << run.out;
    ASSERT_FALSE(capture.empty()) << "the tile maps never showed:\n" << run.out << run.err;
    const XwdProbe probes[] = {
        {"a red cell of the loaded map", 8, 8, kRed},
        {"the cell the script made green", 56, 72, kGreen},
        {"a red cell beside it", 40, 72, kRed},
        {"the made map's blue cell", 168, 8, kBlue},
        {"the made map's empty cell beside it", 184, 8, kBackground},
        {"outside both maps", 250, 200, kBackground},
    };
    for (const XwdProbe& p : probes) {
        const std::vector<uint32_t> got = XwdPixel(capture, p.x, p.y);
        ASSERT_EQ(got.size(), 3u) << p.what;
        EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb))
            << p.what << " at " << p.x << "," << p.y << " is " << got[0] << "," << got[1] << "," << got[2];
    }
}

} // namespace

} // namespace tilemap_process_test
