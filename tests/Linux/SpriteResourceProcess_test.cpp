// Sprites and fonts made by a game while it runs, in the real runner under Xvfb: the first Draw event
// clears a surface to red, makes a sprite of it with sprite_create_from_surface, duplicates it, merges
// the sprite into the copy as a second frame and saves the copy with sprite_save_strip; it also adds
// DejaVu Sans from the bundle with font_add, which every Draw then uses for "Hi". The test decodes the
// strip with its own PNG reader (two red 16 x 16 frames) and finds the text's white pixels in an xwd
// capture of the window.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/GameAssembly.h"
#include "support/PngReader.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace sprite_resource_process_test {

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using gameasm::Call;
using gameasm::Discard;
using gameasm::Store;

std::string Show(const char* global) {
    return Discard(Call("show_debug_message", {global}));
}

std::string GameSource() {
    std::string s =
        ".project \"sprite resources\"\n.display \"Sprite Resources\"\n.lastid 100001\n"
        ".var steps global\n.var made global\n.var surf global\n.var spr global\n.var dup global\n"
        ".var fnt global\n.var shown global\n.varcounts 7 0 0\n";
    s += gameasm::Code("Create", Store(gameasm::Push("0"), "global.$steps$") +
                                     Store(gameasm::Push("0"), "global.$made$"));
    s += gameasm::Code(
        "Step", Store(gameasm::Push("global.$steps$") + gameasm::Push("1") + " add.v.v\n", "global.$steps$") +
                    gameasm::Push("global.$steps$") + gameasm::Push("240") + " set.v.v eq\n bf done\n" +
                    Discard(Call("game_end")) + "done:\n");
    const std::string make =
        Store(Call("surface_create", {"16", "16"}), "global.$surf$") +
        Discard(Call("surface_set_target", {"global.$surf$"})) + Discard(Call("draw_clear", {"255"})) +
        Discard(Call("surface_reset_target")) +
        Store(Call("sprite_create_from_surface", {"global.$surf$", "0", "0", "16", "16", "0", "0", "0", "0"}),
              "global.$spr$") +
        Store(Call("sprite_duplicate", {"global.$spr$"}), "global.$dup$") +
        Discard(Call("sprite_merge", {"global.$dup$", "global.$spr$"})) +
        Discard(Call("sprite_save_strip", {"global.$dup$", "'strip.png"})) +
        Store(Call("font_add", {"'DejaVuSans.ttf", "24", "0", "0", "32", "127"}), "global.$fnt$") +
        Store(Call("sprite_get_number", {"global.$dup$"}), "global.$shown$") + Show("global.$shown$") +
        Store(Call("font_get_size", {"global.$fnt$"}), "global.$shown$") + Show("global.$shown$") +
        Store(gameasm::Push("1"), "global.$made$");
    s += gameasm::Code("Draw", gameasm::Push("global.$made$") + gameasm::Push("0") +
                                   " set.v.v eq\n bf drawn\n" + make + "drawn:\n" +
                                   Discard(Call("draw_set_font", {"global.$fnt$"})) +
                                   Discard(Call("draw_set_colour", {"16777215"})) +
                                   Discard(Call("draw_text", {"100", "100", "'Hi"})));
    s += ".object obj_maker\n.event 0 0 Create\n.event 3 0 Step\n.event 8 0 Draw\n"
         ".room rm_main width=640 height=480 speed=60\n"
         ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
         ".layer Instances 2 2 100\n.layerelement instance 100001\n.rooms 0\n";
    return s;
}

// White pixels in the box where "Hi" is drawn (the background there is 0xCC6633).
int TextPixels(const std::string& capture) {
    int count = 0;
    for (int y = 100; y < 140; ++y)
        for (int x = 100; x < 150; ++x)
            if (XwdPixelIs(capture, x, y, {255, 255, 255})) ++count;
    return count;
}

class SpriteResourceProcessTest : public RunnerProcessFixture {};

} // namespace

TEST_F(SpriteResourceProcessTest, ASpriteMadeFromASurfaceIsSavedAsAStripAndAnAddedFontDraws) {
    ASSERT_TRUE(std::filesystem::exists(kDejaVu)) << "fonts-dejavu-core provides " << kDejaVu;
    // The bundle's files are named in lower case; the game asks for "DejaVuSans.ttf".
    std::filesystem::copy_file(kDejaVu, m_dir.File("dejavusans.ttf"));
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(GameSource(), &image, &error)) << error;
    const std::string game = m_dir.File("sprites.unx");
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    std::string capture;
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 120.0);
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        capture = XwdCaptureWhen("Sprite Resources", m_dir.File("window.xwd"),
                                 [](const std::string& bytes) { return TextPixels(bytes) >= 20; });
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The copy holds both frames; the font has the size asked for.
    EXPECT_NE(run.out.find("\n2\n24\n"), std::string::npos) << run.out;

    ASSERT_FALSE(capture.empty()) << "the text never showed:\n" << run.out << run.err;
    EXPECT_GE(TextPixels(capture), 20);
    EXPECT_TRUE(XwdPixelIs(capture, 400, 300, {0xCC, 0x66, 0x33})) << "the background away from the text";

    const DecodedPng strip = DecodePNG(ReadWholeFile(m_home + "/.config/sprite resources/strip.png"));
    ASSERT_TRUE(strip.ok) << run.out << run.err;
    EXPECT_EQ(strip.width, 32);
    EXPECT_EQ(strip.height, 16);
    int notRed = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) notRed += strip.At(x, y) != 0xFF0000FFu ? 1 : 0;
    EXPECT_EQ(notRed, 0) << "first pixel " << std::hex << strip.At(0, 0) << ", of the second frame "
                         << strip.At(16, 0);
}

} // namespace sprite_resource_process_test
