// Surfaces read back and recorded in the real runner as a player runs it: a game made with qxgame
// shows, in a 64 x 64 room, a sprite of four coloured quadrants. In its fifth Step it copies
// application_surface into a buffer with buffer_get_surface and prints one probe pixel of each
// quadrant; in its fifth, sixth and seventh it adds the application surface to a GIF at quality 0 (the
// fixed palette), which it then saves as "out.gif" and ends. The test decodes out.gif from the game's
// save area and finds each quadrant's colour at its fixed-palette index in every frame.
#include <string>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"

namespace surface_gif_process_test {

namespace {

// One probe in each quadrant: where it is, its colour, and that colour's entry in the fixed palette
// (blue level + green level * 4 + red level * 32, with eight red and green levels and four blue).
struct Quadrant {
    int x, y;
    uint8_t r, g, b;
    int paletteIndex;
};
constexpr Quadrant kQuadrants[] = {
    {16, 16, 255, 0, 0, 224},  // red
    {48, 16, 0, 255, 0, 28},   // green
    {16, 48, 0, 0, 255, 3},    // blue
    {48, 48, 255, 255, 0, 252} // yellow
};
constexpr int kSide = 64;

// 64 x 64: red, green / blue, yellow quadrants of 32 x 32, opaque.
std::string QuadrantsPng() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const Quadrant& q = kQuadrants[(y < kSide / 2 ? 0 : 2) + (x < kSide / 2 ? 0 : 1)];
            rgba.insert(rgba.end(), {q.r, q.g, q.b, 255});
        }
    return EncodePNG_RGBA(kSide, kSide, rgba);
}

std::string Number(int v) {
    return " push.i.e " + std::to_string(v) + "\n conv.i.v\n";
}
std::string Call(const std::string& name, int argc, bool drop = true) {
    return " call.i " + name + " " + std::to_string(argc) + "\n" + (drop ? " popz.v\n" : "");
}
// Jumps to label unless global.steps compares to n as kind says.
std::string UnlessSteps(const std::string& kind, int n, const std::string& label) {
    return " push.v global.$steps$\n" + Number(n) + " set.v.v " + kind + "\n bf " + label + "\n";
}
const char kSurface[] = " push.v builtin.$application_surface$\n";

// The game: its room shows the quadrants sprite at (0, 0) on an asset layer. Create opens the GIF
// (64 x 64) and a fixed buffer for one surface's pixels; Step does the rest (see the file's head).
std::string GameSource(const std::string& png) {
    std::string s = ".project \"surface gif\"\n.display \"Surface Gif\"\n.window 64 64\n.lastid 100001\n"
                    ".var steps global\n.var buf global\n.var g global\n.varcounts 3 0 0\n"
                    ".texture 64 64 file=" +
                    png +
                    "\n.tpag 0 0 64 64 0 0 64 64 64 64 0\n"
                    ".sprite spr_quads 64 64 version=3 frames=0 origin=0:0\n";
    s += ".code Create\n" + Number(0) + " pop.v.v global.$steps$\n" + Number(kSide) + Number(kSide) +
         Call("gif_open", 2, false) + " pop.v.v global.$g$\n" + Number(1) + Number(0) +
         Number(kSide * kSide * 4) + Call("buffer_create", 3, false) + " pop.v.v global.$buf$\n exit.i\n";
    s += ".code Step\n push.v global.$steps$\n" + Number(1) + " add.v.v\n pop.v.v global.$steps$\n" +
         UnlessSteps("ge", 5, "done") + UnlessSteps("eq", 5, "frames");
    // buffer_get_surface(buf, application_surface, 0), then each probe's four bytes (buffer_u8 is 1).
    s += Number(0) + kSurface + " push.v global.$buf$\n" + Call("buffer_get_surface", 3) +
         " push.s \"probes\"\n conv.s.v\n" + Call("show_debug_message", 1);
    for (const Quadrant& q : kQuadrants)
        for (int channel = 0; channel < 4; ++channel)
            s += Number(1) + Number((q.y * kSide + q.x) * 4 + channel) + " push.v global.$buf$\n" +
                 Call("buffer_peek", 3, false) + Call("show_debug_message", 1);
    // gif_add_surface(g, application_surface, 10, 0, 0, 0) in Steps 5 to 7; the save after the last.
    s += "frames:\n" + UnlessSteps("le", 7, "done") + Number(0) + Number(0) + Number(0) + Number(10) + kSurface +
         " push.v global.$g$\n" + Call("gif_add_surface", 6, false) + Call("show_debug_message", 1) +
         UnlessSteps("eq", 7, "done") + " push.s \"out.gif\"\n conv.s.v\n push.v global.$g$\n" +
         Call("gif_save", 2, false) + Call("show_debug_message", 1) + Call("game_end", 0);
    s += "done:\n exit.i\n"
         ".object obj_recorder\n.event 0 0 Create\n.event 3 0 Step\n"
         ".room rm_main width=64 height=64 speed=60\n"
         ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".layer Assets 1 3 200\n.layerelement sprite spr 0 0 0 1 1 0xFFFFFFFF 1 0 0 0\n"
         ".layer Instances 2 2 100\n.layerelement instance 100001\n"
         ".rooms 0\n";
    return s;
}

// The numbers printed after the line "probes" (the save's own messages are left out).
std::vector<std::string> NumbersAfterProbes(const std::string& out) {
    std::vector<std::string> numbers;
    const size_t at = out.find("\nprobes\n");
    if (at == std::string::npos) return numbers;
    size_t start = at + 8;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        if (!line.empty() && line.find_first_not_of("-0123456789") == std::string::npos) numbers.push_back(line);
        start = end + 1;
    }
    return numbers;
}

// A GIF file decoded whole with giflib; gif stays null when giflib refuses it.
struct DecodedFile {
    GifFileType* gif = nullptr;
    explicit DecodedFile(const std::string& path) {
        int error = 0;
        gif = DGifOpenFileName(path.c_str(), &error);
        if (gif != nullptr && DGifSlurp(gif) != GIF_OK) Close();
    }
    ~DecodedFile() { Close(); }
    void Close() {
        int error = 0;
        if (gif != nullptr) DGifCloseFile(gif, &error);
        gif = nullptr;
    }
};

class SurfaceGifProcessTest : public RunnerProcessFixture {};

} // namespace

TEST_F(SurfaceGifProcessTest, TheApplicationSurfaceReadsBackExactlyAndRecordsIntoAGifOnTheFixedPalette) {
    const std::string png = m_dir.File("quads.png"), game = m_dir.File("surface_gif.unx");
    WriteWholeFile(png, QuadrantsPng());
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(GameSource(png), &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
    const ChildRun run = RunChild(RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 120.0));
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // The probes, R first in each pixel and opaque; then three frames added (each gif_add_surface
    // gives 0) and the save done (0).
    const std::vector<std::string> numbers = NumbersAfterProbes(run.out);
    ASSERT_EQ(numbers.size(), 20u) << run.out;
    for (size_t i = 0; i < 4; ++i) {
        const Quadrant& q = kQuadrants[i];
        const std::vector<std::string> want = {std::to_string(q.r), std::to_string(q.g), std::to_string(q.b), "255"};
        EXPECT_EQ(std::vector<std::string>(numbers.begin() + long(i) * 4, numbers.begin() + long(i) * 4 + 4), want)
            << "probe at " << q.x << "," << q.y << "\n"
            << run.out;
    }
    EXPECT_EQ(std::vector<std::string>(numbers.begin() + 16, numbers.end()),
              (std::vector<std::string>{"0", "0", "0", "0"}))
        << run.out;

    DecodedFile decoded(m_home + "/.config/surface gif/out.gif");
    ASSERT_NE(decoded.gif, nullptr) << "out.gif is missing or unreadable\n" << run.out;
    GifFileType* gif = decoded.gif;
    EXPECT_EQ(gif->SWidth, kSide);
    EXPECT_EQ(gif->SHeight, kSide);
    ASSERT_EQ(gif->ImageCount, 3);
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage& frame = gif->SavedImages[f];
        ASSERT_EQ(frame.ImageDesc.Width, kSide) << "frame " << f;
        ASSERT_EQ(frame.ImageDesc.Height, kSide) << "frame " << f;
        // Its control block carries the delay of 10 hundredths.
        int delays = 0;
        for (int e = 0; e < frame.ExtensionBlockCount; ++e) {
            const ExtensionBlock& block = frame.ExtensionBlocks[e];
            if (block.Function != GRAPHICS_EXT_FUNC_CODE || block.ByteCount != 4) continue;
            ++delays;
            EXPECT_EQ(block.Bytes[1] | block.Bytes[2] << 8, 10) << "frame " << f;
        }
        EXPECT_EQ(delays, 1) << "frame " << f;
        // Quality 0 writes no table of the frame's own: its indices are the fixed palette's.
        EXPECT_EQ(frame.ImageDesc.ColorMap, nullptr) << "frame " << f;
        for (const Quadrant& q : kQuadrants)
            EXPECT_EQ(frame.RasterBits[q.y * kSide + q.x], q.paletteIndex)
                << "frame " << f << " at " << q.x << "," << q.y;
    }
    // The global table holds those colours at those indices (the fixed palette's levels).
    ASSERT_NE(gif->SColorMap, nullptr);
    ASSERT_EQ(gif->SColorMap->ColorCount, 256);
    for (const Quadrant& q : kQuadrants) {
        const GifColorType& c = gif->SColorMap->Colors[q.paletteIndex];
        EXPECT_EQ(c.Red, q.r == 255 ? 239 : 15);
        EXPECT_EQ(c.Green, q.g == 255 ? 239 : 15);
        EXPECT_EQ(c.Blue, q.b == 255 ? 223 : 31);
    }
}

} // namespace surface_gif_process_test
