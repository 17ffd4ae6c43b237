// Sequence elements in the runner as a user starts it: a room with a sequence element and a record
// that lists a sequence runs 30 frames and ends by itself, with an instance made for each element and
// no complaint that one could not be made; and a sequence that plays every step: its instance track
// moves a box along a position sub-track, its message reaches a listener's Broadcast Message event
// and its moment calls a script as the head passes them, once a pass, one-shot or ping-pong; and the
// window shows the sprites that sequence elements' graphic tracks move, where their heads put them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/GameAssembly.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace runner_sequences_test {

using gameasm::Call;
using gameasm::CallWith;
using gameasm::Code;
using gameasm::Discard;
using gameasm::Field;
using gameasm::Push;
using gameasm::Show;
using gameasm::Store;

namespace {

// How long one run of the runner may take before it is killed (the sanitizer build is slow).
constexpr double kRunLimitSeconds = 120.0;
constexpr int32_t kFrames = 100;

class RunnerSequencesTest : public RunnerProcessFixture {};

TEST_F(RunnerSequencesTest, ARoomWithSequenceElementsRunsThirtyFramesAndEndsClean) {
    const std::string game = AssembleGame("qxgame_sequences");
    ASSERT_FALSE(game.empty());
    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 60));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("sequence elements 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames 30\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Couldn't create new sequence instance"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

// seqTest, 60 frames long at 60 frames a second in the given loop mode, played by an element at (100, 100):
// an instance track for obj_box (object 0) whose position sub-track goes from (0, 0) at 0 to (600, 0)
// at 60, a message "half" at 30 and a moment scr_moment at 45; its create function keeps the sequence
// instance in a global. obj_box prints its x and the instance's head and "finished" every step;
// obj_listener prints each message and ends the game after kFrames.
std::string PlayingGame(int32_t mode) {
    std::string game =
        ".project \"sequence play\"\n.lastid 100001\n.var steps global\n.var inst global\n.varcounts 2 0 0\n";
    game +=
        Code("BoxStep", Discard(CallWith("show_debug_message", {Push("'box {0} {1} {2}"), Push("self.$x$"),
                                                                Field(Push("global.$inst$"), "headPosition"),
                                                                Field(Push("global.$inst$"), "finished")})));
    // The sequence's create function keeps its instance (self) for the box to read.
    game += Code("SeqCreate", Store(Call("@@This@@"), "global.$inst$"));
    game += ".script scr_seq_create SeqCreate\n";
    game += Code("ListenerCreate", Store(Push("0"), "global.$steps$"));
    game += Code("ListenerMessage",
                 Discard(CallWith("show_debug_message",
                                  {Push("'message {0}"),
                                   Call("ds_map_find_value", {"builtin.$event_data$", "'message"})})));
    game += ".code ListenerStep\n" + gameasm::AddTo("global.$steps$", "1") + Push("global.$steps$") +
            Push(std::to_string(kFrames)) + " set.v.v eq\n bf done\n" + Discard(Call("game_end")) +
            "done:\n exit.i\n";
    game += Code("Moment", Show(Push("'moment")));
    game += ".script scr_moment Moment\n";
    game += ".object obj_box\n.event 3 0 BoxStep\n"
            ".object obj_listener\n.event 0 0 ListenerCreate\n.event 3 0 ListenerStep\n"
            ".event 7 76 ListenerMessage\n";
    game += ".sequence seqTest length=60 speed=60 mode=" + std::to_string(mode) +
            "\n"
            ".seqmessage 30 0 \"half\"\n"
            ".seqmoment 45 0 1 scr_moment\n"
            ".seqevent 0 scr_seq_create\n"
            ".track InstanceTrack box\n.key 0 60\n.keychannel 0 0\n"
            ".track RealTrack position subtype=14 interpolation=1\n"
            ".key 0 1\n.keychannel 0 0.0 0 -1\n.keychannel 1 0.0 0 -1\n"
            ".key 60 1\n.keychannel 0 600.0 0 -1\n.keychannel 1 0.0 0 -1\n"
            ".trackend\n.trackend\n";
    game += ".room rm_play width=800 height=240 speed=60\n.instance 0 0 1 100001\n"
            ".layer Instances 1 2 100\n.layerelement instance 100001\n"
            ".layer Seq 2 3 200\n.layerelement sequence s_el 0 100 100 1 1 4294967295 1 0 0 0\n"
            ".rooms 0\n";
    return game;
}

// What the game printed, line by line: a box line's numbers, or the text of another line.
struct Line {
    bool box = false;
    double x = 0.0, head = 0.0, finished = 0.0;
    std::string text;
};

std::vector<Line> ReadLines(const std::string& out) {
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        Line line;
        line.text = text;
        if (text.rfind("box ", 0) == 0) {
            std::istringstream numbers(text.substr(4));
            line.box = bool(numbers >> line.x >> line.head >> line.finished);
        }
        if (line.box || text == "message half" || text == "moment") lines.push_back(line);
    }
    return lines;
}

// The head the box showed right after each line with the text: the step that passed the key.
std::vector<double> HeadsAfter(const std::vector<Line>& lines, const std::string& text) {
    std::vector<double> heads;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text != text) continue;
        size_t next = i + 1;
        while (next < lines.size() && !lines[next].box) ++next;
        heads.push_back(next < lines.size() ? lines[next].head : NAN);
    }
    return heads;
}

TEST_F(RunnerSequencesTest, ASequencePlaysEveryStepMovingItsInstanceAndSendingItsKeysOnceAPass) {
    struct Case {
        const char* what;
        int32_t mode;
        std::vector<double> halfAt;   // the heads the box shows after "half" (±1)
        std::vector<double> momentAt; // and after the moment
        bool finishes;
    };
    const std::vector<Case> cases = {
        {"one-shot", 0, {30}, {45}, true},
        {"ping-pong: the box comes back", 2, {30, 30}, {45, 45}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxgame::Image image;
        std::string error;
        const std::string game = m_root + "/play" + std::to_string(c.mode) + ".unx";
        ASSERT_TRUE(qxgame::Assemble(PlayingGame(c.mode), &image, &error)) << error;
        ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
        ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, kRunLimitSeconds));
        EXPECT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;

        const std::vector<Line> lines = ReadLines(r.out);
        std::vector<Line> box;
        for (const Line& l : lines)
            if (l.box) box.push_back(l);
        ASSERT_GE(box.size(), size_t(kFrames - 1)) << r.out;
        double top = 0.0;
        bool ended = false;
        for (size_t i = 0; i < box.size(); ++i) {
            const Line& l = box[i];
            EXPECT_NEAR(l.x, 100.0 + 10.0 * l.head, 1.0) << l.text;
            top = std::max(top, l.head);
            // One frame a step at 60 frames a second; a one-shot stays at its end.
            if (i > 0) {
                EXPECT_NEAR(std::fabs(l.head - box[i - 1].head), ended ? 0.0 : 1.0, 1e-3) << l.text;
            }
            if (c.finishes && l.head == 60.0) ended = true;
            EXPECT_EQ(l.finished, ended ? 1.0 : 0.0) << l.text;
        }
        EXPECT_EQ(top, 60.0);
        EXPECT_EQ(box.back().x, c.finishes ? 700.0 : 100.0 + 10.0 * box.back().head);
        if (!c.finishes) {
            EXPECT_LT(box.back().head, 30.0) << "back past the message";
        }

        const std::vector<double> half = HeadsAfter(lines, "message half");
        ASSERT_EQ(half.size(), c.halfAt.size()) << r.out;
        for (size_t i = 0; i < half.size(); ++i) EXPECT_NEAR(half[i], c.halfAt[i], 1.0) << i;
        const std::vector<double> moments = HeadsAfter(lines, "moment");
        ASSERT_EQ(moments.size(), c.momentAt.size()) << r.out;
        for (size_t i = 0; i < moments.size(); ++i) EXPECT_NEAR(moments[i], c.momentAt[i], 1.0) << i;
    }
}

constexpr XwdRgb kRed = {255, 0, 0};
// The background layer's colour 0x404040.
constexpr XwdRgb kGrey = {0x40, 0x40, 0x40};
// Where the two elements stand, and the rows through the middle of their 8 x 8 sprites.
constexpr int kElementX = 20, kFirstY = 40, kSecondY = 140;
constexpr int kFirstRow = kFirstY + 4, kSecondRow = kSecondY + 4;

// seq_move, 60 frames long at 60 frames a second, played once: a graphic track showing spr_red (8 x 8,
// origin at its top left) whose position sub-track goes from (0, 0) at 0 to (100, 0) at 60. The layers
// SeqA and SeqB each hold an element playing it, at (20, 40) and (20, 140). The room's creation code
// finds the elements as a game would, sets the second's head to 45 and pauses it, and prints the
// sequence's length; obj_watch's Step pauses the first as its head reaches 30 and prints both heads
// ("paused A B"), and ends the game after 600 steps.
std::string GraphicGame(const std::string& png) {
    std::string game = ".project \"sequence graphic\"\n.display \"Sequence Graphic\"\n.lastid 100001\n"
                       ".var steps global\n.var first global\n.var second global\n.var paused global\n"
                       ".varcounts 4 0 0\n.window 320 240\n.texture 8 8 file=" +
                       png +
                       "\n.tpag 0 0 8 8 0 0 8 8 8 8 0\n.sprite spr_red 8 8 version=3 frames=0 origin=0:0\n";
    const auto element = [](const std::string& layer) {
        return CallWith("array_get", {Call("layer_get_all_elements", {"'" + layer}), Push("0")});
    };
    game += Code(
        "RoomCreate",
        Store(Push("0"), "global.$steps$") + Store(Push("0"), "global.$paused$") +
            Store(element("SeqA"), "global.$first$") + Store(element("SeqB"), "global.$second$") +
            Discard(Call("layer_sequence_headpos", {"global.$second$", "45"})) +
            Discard(Call("layer_sequence_pause", {"global.$second$"})) +
            Discard(CallWith("show_debug_message",
                             {Push("'length {0}"), Call("layer_sequence_get_length", {"global.$first$"})})));
    // if (!global.paused && layer_sequence_get_headpos(global.first) >= 30) { pause it; print the heads }
    game += ".code WatchStep\n" + gameasm::AddTo("global.$steps$", "1") + Push("global.$paused$") +
            Push("0") + " set.v.v eq\n bf running\n" +
            Call("layer_sequence_get_headpos", {"global.$first$"}) + Push("30") +
            " set.v.v ge\n bf running\n" + Discard(Call("layer_sequence_pause", {"global.$first$"})) +
            Store(Push("1"), "global.$paused$") +
            Discard(CallWith("show_debug_message",
                             {Push("'paused {0} {1}"), Call("layer_sequence_get_headpos", {"global.$first$"}),
                              Call("layer_sequence_get_headpos", {"global.$second$"})})) +
            "running:\n" + Push("global.$steps$") + Push("600") + " set.v.v eq\n bf done\n" +
            Discard(Call("game_end")) + "done:\n exit.i\n";
    game += ".object obj_watch\n.event 3 0 WatchStep\n";
    game += ".sequence seq_move length=60 speed=60 mode=0\n"
            ".track GraphicTrack spr\n.key 0 60\n.keychannel 0 0\n"
            ".track RealTrack position subtype=14 interpolation=1\n"
            ".key 0 1\n.keychannel 0 0.0 0 -1\n.keychannel 1 0.0 0 -1\n"
            ".key 60 1\n.keychannel 0 100.0 0 -1\n.keychannel 1 0.0 0 -1\n"
            ".trackend\n.trackend\n";
    game += ".room rm_main width=320 height=240 speed=60 code=RoomCreate\n"
            ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
            ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF404040 0 1 0\n"
            ".layer SeqA 2 3 200\n.layerelement sequence s_a 0 " +
            std::to_string(kElementX) + " " + std::to_string(kFirstY) +
            " 1 1 4294967295 1 0 0 0\n"
            ".layer SeqB 3 3 190\n.layerelement sequence s_b 0 " +
            std::to_string(kElementX) + " " + std::to_string(kSecondY) +
            " 1 1 4294967295 1 0 0 0\n"
            ".layer Instances 4 2 100\n.layerelement instance 100001\n"
            ".rooms 0\n";
    return game;
}

// The first red pixel of the row from the left, -1 when the row has none.
int FirstRedIn(const std::string& capture, int y) {
    for (int x = 0; x < 320; ++x)
        if (XwdPixelIs(capture, x, y, kRed)) return x;
    return -1;
}

// How many red pixels the row has.
int RedIn(const std::string& capture, int y) {
    int n = 0;
    for (int x = 0; x < 320; ++x) n += XwdPixelIs(capture, x, y, kRed) ? 1 : 0;
    return n;
}

TEST_F(RunnerSequencesTest, GraphicTracksShowTheirSpriteWhereTheElementAndTheHeadPutIt) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 8 * 8; ++i) rgba.insert(rgba.end(), {255, 0, 0, 255});
    const std::string png = m_dir.File("red.png");
    WriteWholeFile(png, EncodePNG_RGBA(8, 8, rgba));
    qxgame::Image image;
    std::string error;
    const std::string game = m_dir.File("graphic.unx");
    ASSERT_TRUE(qxgame::Assemble(GraphicGame(png), &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    // The capture is taken once the first element is paused, and accepted once it shows both sprites
    // where the heads the game printed put them: a frame drawn before the pause shows another place.
    std::string capture;
    double first = NAN, second = NAN;
    const std::string file = m_dir.File("graphic.xwd");
    ChildOptions options =
        RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, kRunLimitSeconds);
    options.watch = [&](const std::string& out, pid_t) {
        const size_t at = out.find("paused ");
        if (at == std::string::npos || out.find('\n', at) == std::string::npos) return true;
        if (sscanf(out.c_str() + at, "paused %lf %lf", &first, &second) != 2) return false;
        const int firstX = kElementX + int(std::lround(first * 100.0 / 60.0));
        const int secondX = kElementX + int(std::lround(second * 100.0 / 60.0));
        capture = XwdCaptureWhen("Sequence Graphic", file, [&](const std::string& bytes) {
            return FirstRedIn(bytes, kFirstRow) == firstX && FirstRedIn(bytes, kSecondRow) == secondX;
        });
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("length 60\n"), std::string::npos) << run.out;
    // The first element stops at the step its head reaches 30; the second keeps the head it was given.
    EXPECT_EQ(first, 30.0) << run.out;
    EXPECT_EQ(second, 45.0) << run.out;
    ASSERT_FALSE(capture.empty()) << "the sprites never showed where the heads put them:\n"
                                  << run.out << run.err;

    // Each sprite lies 8 pixels wide at the element's x plus the track's (100 x head / 60), on its own
    // element's rows; nothing red elsewhere.
    struct Row {
        const char* what;
        int y, left;
    };
    const Row rows[] = {{"the first element at frame 30", kFirstRow, kElementX + 50},
                        {"the first element's top row", kFirstY, kElementX + 50},
                        {"the second element at frame 45", kSecondRow, kElementX + 75},
                        {"the second element's bottom row", kSecondY + 7, kElementX + 75}};
    for (const Row& r : rows) {
        EXPECT_EQ(FirstRedIn(capture, r.y), r.left) << r.what;
        EXPECT_EQ(RedIn(capture, r.y), 8) << r.what;
        EXPECT_TRUE(XwdPixelIs(capture, r.left - 1, r.y, kGrey)) << r.what;
        EXPECT_TRUE(XwdPixelIs(capture, r.left + 8, r.y, kGrey)) << r.what;
    }
    for (const int y : {kFirstY - 1, kFirstY + 8, kSecondY - 1, kSecondY + 8})
        EXPECT_EQ(RedIn(capture, y), 0) << y;
}

} // namespace

} // namespace runner_sequences_test
