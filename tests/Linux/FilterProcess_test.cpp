// Layer filters in the real runner as a player sees them: a game made with qxgame draws a red
// background layer, and above it an effect layer named filter_invert. With the game's shader
// "_filter_invert_shader" (1 - rgb) the window, captured with xwd while the game runs, shows cyan
// where the background was; the same game without the shader shows the red background and no error.
// A described effect layer of a FEDS type runs through the same path.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace filter_process_test {

namespace {

constexpr XwdRgb kRed = {255, 0, 0}, kCyan = {0, 255, 255};

const char kInvertShader[] =
    R"(.shader _filter_invert_shader attributes=in_Position:in_Colour:in_TextureCoord )"
    R"(vs="#version 120\nattribute vec3 in_Position; attribute vec4 in_Colour; attribute vec2 in_TextureCoord;)"
    R"( uniform mat4 mv_Matrices[5]; varying vec2 v_uv;)"
    R"( void main() { v_uv = in_TextureCoord; gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); }" )"
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; varying vec2 v_uv;)"
    R"( void main() { vec4 c = texture2D(mv_BaseTexture, v_uv); gl_FragColor = vec4(1.0 - c.rgb, 1.0); }")"
    "\n";

std::string Number(int v) {
    return " push.i.e " + std::to_string(v) + "\n conv.i.v\n";
}

// The layer's effect: none described (a layer named filter_invert), or the FEDS type "swap", whose
// definition names the effect "inverter", a filter over the shader "inverter_shader".
std::string GameSource(bool withShader, bool described = false) {
    std::string s;
    if (described) {
        // Interned first: strings 0 and 1.
        s += ".string \"swap\"\n"
             R"(.string "{\"name\": \"inverter\", \"type\": \"filter\"}")"
             "\n";
    }
    s += ".project \"layer filter\"\n.display \"Layer Filter\"\n.lastid 100001\n.var steps global\n"
         ".varcounts 1 0 0\n";
    if (withShader) {
        std::string shader = kInvertShader;
        if (described) shader.replace(shader.find("_filter_invert_shader"), 21, "inverter_shader");
        s += shader;
    }
    // Create: steps = 0. Step: game_end after 120 steps.
    s += ".code Create\n" + Number(0) + " pop.v.v global.$steps$\n exit.i\n";
    s += ".code Step\n push.v global.$steps$\n" + Number(1) +
         " add.v.v\n pop.v.v global.$steps$\n push.v global.$steps$\n" + Number(120) +
         " set.v.v eq\n bf done\n call.i game_end 0\n popz.v\ndone:\n exit.i\n";
    s += ".object obj_timer\n.event 0 0 Create\n.event 3 0 Step\n"
         ".room rm_main width=640 height=480 speed=60\n"
         ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF0000FF 0 1 0\n"
         ".layer " +
         std::string(described ? "Effect 2 6 200 effect=swap" : "filter_invert 2 6 200") +
         "\n"
         ".layer Instances 3 2 100\n.layerelement instance 100001\n"
         ".rooms 0\n";
    if (described) {
        // FEDS: a skipped word, one record offset, the record's name and JSON offsets.
        s += ".chunk FEDS 0 1 0 0 0\n.patch chunk.FEDS+8 chunk.FEDS+12\n"
             ".patch chunk.FEDS+12 string.0+4\n.patch chunk.FEDS+16 string.1+4\n";
    }
    return s;
}

class FilterProcessTest : public RunnerProcessFixture {
protected:
    // Runs the game until the window shows expected in its corner; the capture ("" when it never did)
    // and the run's output.
    std::string RunAndCapture(const std::string& source, XwdRgb expected, ChildRun* run) {
        qxgame::Image image;
        std::string error;
        const std::string game = m_dir.File("filter.unx");
        EXPECT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        EXPECT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
        std::string capture;
        const std::string file = m_dir.File("filter.xwd");
        ChildOptions options =
            RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
        options.watch = [&](const std::string& out, pid_t) {
            if (out.find("Entering main loop.\n") == std::string::npos) return true;
            capture = XwdCaptureWhen("Layer Filter", file, [&](const std::string& bytes) {
                return XwdPixelIs(bytes, 639, 479, expected) && XwdPixelIs(bytes, 0, 0, expected);
            });
            return false;
        };
        *run = RunChild(options);
        EXPECT_FALSE(run->timedOut);
        EXPECT_EQ(run->status, 0) << run->out << run->err;
        return capture;
    }
};

} // namespace

TEST_F(FilterProcessTest, AnEffectLayerNamedForAFilterInvertsWhatWasDrawnBelowIt) {
    ChildRun run;
    const std::string capture = RunAndCapture(GameSource(true), kCyan, &run);
    ASSERT_FALSE(capture.empty()) << "the filtered room never showed:\n" << run.out << run.err;
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{320, 240}, std::pair{639, 479}, std::pair{10, 470}}) {
        const std::vector<uint32_t> got = XwdPixel(capture, x, y);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_TRUE(XwdPixelIs(capture, x, y, kCyan))
            << x << "," << y << " is " << got[0] << "," << got[1] << "," << got[2];
    }
    EXPECT_NE(run.out.find("Done g_EffectsManager.Init()\n"), std::string::npos) << run.out;
}

TEST_F(FilterProcessTest, ALayerDescribedWithAGameDataTypeTakesTheFilterItsDefinitionNames) {
    ChildRun run;
    const std::string capture = RunAndCapture(GameSource(true, true), kCyan, &run);
    ASSERT_FALSE(capture.empty()) << "the filtered room never showed:\n" << run.out << run.err;
    EXPECT_TRUE(XwdPixelIs(capture, 320, 240, kCyan));
}

TEST_F(FilterProcessTest, WithoutTheShaderTheLayerHasNoEffectAndTheRoomShowsAsDrawn) {
    ChildRun run;
    const std::string capture = RunAndCapture(GameSource(false), kRed, &run);
    ASSERT_FALSE(capture.empty()) << "the room never showed:\n" << run.out << run.err;
    EXPECT_TRUE(XwdPixelIs(capture, 320, 240, kRed));
    EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
}

} // namespace filter_process_test
