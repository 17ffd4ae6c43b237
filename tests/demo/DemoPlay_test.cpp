// The bundled demo as a new user meets it: the build's assets/game.unx played in the real runner under
// Xvfb, with keys and clicks injected through xdotool as a player would give them. The game reports
// its state on the console ("demo x=X y=Y score=S lives=L best=B" when it changed, "demo
// wall at X,Y" for a placed wall); the tests read those lines and the window's pixels.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/PngReader.h"
#include "support/PulseAudioServer.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"
#include "support/XwdReader.h"

namespace demo_play_test {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kTitle = "Mavrel Demo";
// How long one run may take before it is killed (the sanitizer build is slow), and how long the game
// may take to answer one input.
constexpr double kRunLimitSeconds = 240.0;
constexpr auto kAnswerLimit = std::chrono::seconds(60);

// The colours tools/demo_art/demo_art.py draws: the player's body, the grass tile's ground, the coin's
// face and a wall's bricks.
constexpr XwdRgb kPlayerBody = {40, 96, 255}, kGrass = {58, 140, 70}, kCoin = {255, 204, 0};
constexpr XwdRgb kWall = {120, 120, 128}, kWhite = {255, 255, 255};

// White pixels (text) in the rectangle from (x0, y0) to before (x1, y1) of a capture.
int WhiteIn(const std::string& capture, int x0, int y0, int x1, int y1) {
    int white = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) white += XwdPixelIs(capture, x, y, kWhite) ? 1 : 0;
    return white;
}
// The notice line F5 and F9 leave above the bottom band, centred.
int NoticeWhite(const std::string& capture) {
    return WhiteIn(capture, 120, 428, 520, 448);
}
// The pixels of the crate room's night sky (0x18, 0x28, 0x50) and the light ones of snowflakes over it,
// between the bands and above the ground.
std::pair<int, int> SkyAndFlakes(const std::string& capture) {
    int sky = 0, flakes = 0;
    for (int y = 60; y < 360; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::vector<uint32_t> rgb = XwdPixel(capture, x, y);
            if (rgb.size() != 3) return {0, 0};
            sky += rgb[0] == 0x18 && rgb[1] == 0x28 && rgb[2] == 0x50 ? 1 : 0;
            flakes += rgb[0] > 0x80 && rgb[1] > 0x80 && rgb[2] > 0x80 ? 1 : 0;
        }
    return {sky, flakes};
}
// Whether pixel (x, y) is a grey (the debug overlay's menu bar is; the game's top band over the grass
// is not).
bool IsGrey(const std::string& capture, int x, int y) {
    const std::vector<uint32_t> rgb = XwdPixel(capture, x, y);
    return rgb.size() == 3 && rgb[0] == rgb[1] && rgb[1] == rgb[2];
}

struct Report {
    int x = 0, y = 0, score = 0, lives = 0, best = 0;
};

// Where the view that follows the player shows the room from, once it has caught up: the player 320
// and 240 pixels from its left and top edges, the view kept inside the 1280 x 960 room.
int ViewX(const Report& r) {
    return std::clamp(r.x - 320, 0, 1280 - 640);
}
int ViewY(const Report& r) {
    return std::clamp(r.y - 240, 0, 960 - 480);
}

// Every state report of the output, in order.
std::vector<Report> Reports(const std::string& out) {
    std::vector<Report> reports;
    for (size_t at = out.find("demo x="); at != std::string::npos; at = out.find("demo x=", at + 1)) {
        Report r;
        if (std::sscanf(out.c_str() + at, "demo x=%d y=%d score=%d lives=%d best=%d", &r.x, &r.y, &r.score,
                        &r.lives, &r.best) == 5)
            reports.push_back(r);
    }
    return reports;
}

// The output's lines from the game's path on that name an error or a warning (the driver's list of
// GLX extensions names one of its own, "..._no_error", and is no message).
std::vector<std::string> Complaints(const std::string& out) {
    std::vector<std::string> found;
    size_t start = out.find("Game path: ");
    while (start != std::string::npos && start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        std::string lower = line;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (line.rfind("GLX_", 0) != 0 &&
            (lower.find("error") != std::string::npos || lower.find("warning") != std::string::npos))
            found.push_back(line);
        start = end + 1;
    }
    return found;
}

// The steps a run's watch takes the game through: the one it is at, since when (the game has a limit
// to answer each), and the step at which it stopped answering.
template <typename Stage> struct Steps {
    Stage stage{};
    Clock::time_point since = Clock::now();
    std::string stuckAt;

    void MoveTo(Stage next) {
        stage = next;
        since = Clock::now();
    }
    // True, with the run ended and the steps at Stuck, once the game took longer than the limit since
    // the step began.
    bool TooLong(pid_t pid, Clock::duration limit = kAnswerLimit) {
        if (Clock::now() - since <= limit) return false;
        stuckAt = "stage " + std::to_string(int(stage));
        stage = Stage::Stuck;
        kill(pid, SIGTERM);
        return true;
    }
};

// Each probe's pixel of the capture has the probe's colour.
void ExpectProbes(const std::string& capture, std::span<const XwdProbe> probes) {
    for (const XwdProbe& p : probes) {
        const std::vector<uint32_t> got = XwdPixel(capture, p.x, p.y);
        ASSERT_EQ(got.size(), 3u) << p.what;
        EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb))
            << p.what << " at " << p.x << "," << p.y << " is " << got[0] << "," << got[1] << "," << got[2];
    }
}

// Whether the game has started playing: its main loop entered and its first state reported.
bool Playing(const std::string& out) {
    return out.find("Entering main loop.\n") != std::string::npos && !Reports(out).empty();
}

class DemoPlayTest : public RunnerProcessFixture {
protected:
    void SetUp() override {
        RunnerProcessFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool is missing (scripts/setup.sh installs it)";
        m_game = m_build + "/assets/game.unx";
        ASSERT_EQ(access(m_game.c_str(), R_OK), 0) << m_game;
        const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
        ASSERT_NE(sources, nullptr);
        m_converter = std::string(sources) + "/../tools/demo_art/xwd_to_png.py";
        m_cwd = m_root + "/cwd";
        ASSERT_EQ(mkdir(m_cwd.c_str(), 0755), 0);
    }
    // xdotool with its arguments on the suite's display; what it printed.
    std::string Xdo(const std::string& args) const {
        return RunCommand("DISPLAY=" + s_session->Display() + " xdotool " + args, 20.0);
    }
    // The demo's window, focused, once it shows: its id, "" when it never showed.
    std::string FocusWindow() const {
        std::string id = Xdo("search --sync --onlyvisible --name '^" + kTitle + "$' | head -n 1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        if (!id.empty()) Xdo("windowfocus --sync " + id);
        return id;
    }
    // The files of the run's working directory: the demo writes nothing there.
    std::vector<std::string> WorkingDirectoryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_cwd))
            names.push_back(entry.path().string());
        return names;
    }
    // The demo's high-score file and its saved game in the save area of the child's home.
    std::string IniPath() const { return m_home + "/.config/" + kTitle + "/demo.ini"; }
    std::string SavePath() const { return m_home + "/.config/" + kTitle + "/demo.sav"; }
    // A key held for a moment, as a hand would (held across frames, and a frame of the sanitizer build
    // under load can take most of a second).
    void Press(const std::string& key, int holdMilliseconds = 400) const {
        Xdo("keydown " + key);
        usleep(holdMilliseconds * 1000);
        Xdo("keyup " + key);
    }
    // A key pressed and released at once, with no delay between the two: as a script or a quick finger
    // taps it, both within one frame.
    void Tap(const std::string& key) const { Xdo("key --delay 0 " + key); }
    // Ends the game as closing its window does, however slow its frames are.
    void CloseWindow() const {
        RunChild({.argv = {m_build + "/tools/x11close", kTitle}, .timeoutSeconds = 20});
    }
    // The last step of a run: the window closed and the steps at Done; false, for the watch to let go.
    template <typename Stage> bool CloseAndFinish(Steps<Stage>& steps) const {
        CloseWindow();
        steps.stage = Stage::Done;
        return false;
    }
    // The demo's window focused and a key held down in it, for the steps that walk the player.
    void FocusAndHold(const std::string& key) const {
        FocusWindow();
        Xdo("keydown " + key);
    }
    // The runner playing the demo without sound, for as long as a run may take.
    ChildOptions DemoOptions() const {
        return RunnerOptions({m_runner, "-game", m_game, "-noaudio"}, m_cwd, kRunLimitSeconds);
    }
    // A fresh save area holding demo.ini with that text, or none for nullptr.
    void LayIni(const char* ini) const {
        std::filesystem::remove_all(m_home + "/.config");
        if (ini == nullptr) return;
        std::filesystem::create_directories(m_home + "/.config/" + kTitle);
        WriteWholeFile(IniPath(), ini);
    }
    // The run was not killed at its time limit and ended with status 0.
    static void ExpectEnded(const ChildRun& r) {
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The same for a run whose watch took the game through its steps: they all came to Done.
    template <typename Stage> static void ExpectEnded(const ChildRun& r, const Steps<Stage>& steps) {
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        ASSERT_EQ(steps.stage, Stage::Done) << "the game stopped answering at " << steps.stuckAt << ":\n"
                                            << r.out;
        EXPECT_EQ(r.status, 0) << r.err;
    }

    std::string m_game, m_cwd, m_converter;
};

} // namespace

// Holding Right walks the player right (the camera following once it passes the middle of the
// window) and over the coin the room places in its way; a click ahead of it places a wall on the
// 32-pixel grid, against which the walk stops with the player's box (6..25 of 32, origin 16) just
// touching it; Escape ends the game with status 0.
TEST_F(DemoPlayTest, KeysWalkThePlayerOverACoinAndAClickedWallStopsIt) {
    enum class Stage { Start, Walk, Settle, Click, ToWall, Against, Quit, Done, Stuck };
    Steps<Stage> steps;
    Stage next = Stage::Start;
    size_t seen = 0;
    std::string window;
    Report afterOneSecond, beforeWall;
    int wallX = -1, wallY = -1;
    std::string capture;

    ChildOptions options = DemoOptions();
    options.watch = [&](const std::string& out, pid_t pid) {
        const std::vector<Report> reports = Reports(out);
        const bool fresh = reports.size() > seen;
        if (fresh) seen = reports.size();
        const auto elapsed = Clock::now() - steps.since;
        if (steps.TooLong(pid)) return false;
        switch (steps.stage) {
        case Stage::Start:
            if (!Playing(out)) return true;
            window = FocusWindow();
            Xdo("keydown Right");
            steps.MoveTo(Stage::Walk);
            return true;
        case Stage::Walk:
            // A second of Right, then on until the coin at (224, 240) is taken.
            if (afterOneSecond.lives == 0 && elapsed >= std::chrono::seconds(1)) {
                afterOneSecond = reports.back();
                steps.since = Clock::now();
            }
            if (afterOneSecond.lives == 0 || reports.back().score < 10) return true;
            Xdo("keyup Right");
            next = Stage::Click;
            steps.MoveTo(Stage::Settle);
            return true;
        case Stage::Settle:
            // The player stands still once a second passes with no new report.
            if (fresh) steps.since = Clock::now();
            if (Clock::now() - steps.since < std::chrono::seconds(1)) return true;
            steps.MoveTo(next);
            return true;
        case Stage::Click: {
            // Two cells and a half ahead of the player, in the window's coordinates.
            beforeWall = reports.back();
            const int wx = beforeWall.x - ViewX(beforeWall) + 80, wy = beforeWall.y - ViewY(beforeWall);
            Xdo("mousemove --window " + window + " " + std::to_string(wx) + " " + std::to_string(wy));
            Xdo("mousedown 1");
            usleep(200 * 1000);
            Xdo("mouseup 1");
            steps.MoveTo(Stage::ToWall);
            return true;
        }
        case Stage::ToWall:
            if (wallX < 0) {
                const size_t at = out.find("demo wall at ");
                if (at == std::string::npos ||
                    std::sscanf(out.c_str() + at, "demo wall at %d,%d", &wallX, &wallY) != 2)
                    return true;
                Xdo("keydown Right");
                steps.since = Clock::now();
            }
            if (reports.back().x < wallX - 10) return true;
            steps.MoveTo(Stage::Against);
            return true;
        case Stage::Against:
            // Half a second more against the wall before letting go.
            if (elapsed < std::chrono::milliseconds(500)) return true;
            Xdo("keyup Right");
            next = Stage::Quit;
            steps.MoveTo(Stage::Settle);
            return true;
        case Stage::Quit:
            // The window shows the player where the following view puts it, beside the wall.
            capture = XwdCaptureWhen(kTitle, m_root + "/walked.xwd", [](const std::string&) { return true; });
            Press("Escape", 200);
            steps.MoveTo(Stage::Done);
            return false;
        default: // Done or Stuck: the run is over.
            return false;
        }
    };
    const ChildRun r = RunChild(options);
    ASSERT_NO_FATAL_FAILURE(ExpectEnded(r, steps));
    EXPECT_EQ(r.err, "");

    const std::vector<Report> reports = Reports(r.out);
    ASSERT_FALSE(reports.empty()) << r.out;
    const Report& first = reports.front();
    EXPECT_EQ(first.x, 96);
    EXPECT_EQ(first.y, 240);
    EXPECT_EQ(first.score, 0);
    EXPECT_EQ(first.lives, 3);
    // A second of Right moved the player right, not down.
    EXPECT_GT(afterOneSecond.x, first.x);
    EXPECT_EQ(afterOneSecond.y, first.y);
    // The coin is worth 10.
    EXPECT_EQ(beforeWall.score, 10) << r.out;
    // The wall lies on the grid cell under the click, and the walk ended against it, never inside.
    EXPECT_EQ(wallX, (beforeWall.x + 80) / 32 * 32);
    EXPECT_EQ(wallY, beforeWall.y / 32 * 32);
    EXPECT_EQ(CountOf(r.out, "demo wall at "), 1u);
    for (const Report& report : reports) EXPECT_LE(report.x, wallX - 10) << r.out;
    EXPECT_EQ(reports.back().x, wallX - 10);
    EXPECT_EQ(reports.back().y, beforeWall.y);
    EXPECT_EQ(reports.back().lives, 3);
    const Report& last = reports.back();
    const XwdProbe probes[] = {
        {"the player's middle", last.x - ViewX(last), last.y - ViewY(last), kPlayerBody},
        {"a brick of the wall", wallX + 4 - ViewX(last), wallY + 3 - ViewY(last), kWall},
    };
    ASSERT_NO_FATAL_FAILURE(ExpectProbes(capture, probes));
    EXPECT_EQ(Complaints(r.out), std::vector<std::string>{});
    EXPECT_EQ(WorkingDirectoryFiles(), std::vector<std::string>{});
}

// The first screen, read back from the window: the player's body where it reports standing, the
// room's coin in its way, the grass of the tiled background elsewhere, and in the band at the top the
// HUD, a UI layer whose row puts the score at the left and the lives at the right.
TEST_F(DemoPlayTest, TheWindowShowsThePlayerTheCoinTheBackgroundAndTheScore) {
    Report first;
    std::string capture;
    const std::string file = m_root + "/demo.xwd";
    ChildOptions options = DemoOptions();
    options.watch = [&](const std::string& out, pid_t) {
        const std::vector<Report> reports = Reports(out);
        if (reports.empty()) return true;
        first = reports.front();
        const int px = first.x - ViewX(first), py = first.y - ViewY(first);
        capture = XwdCaptureWhen(kTitle, file, [&](const std::string& bytes) {
            return XwdPixelIs(bytes, px, py, kPlayerBody) && XwdPixelIs(bytes, 496, 240, kGrass);
        });
        CloseWindow();
        return false;
    };
    const ChildRun r = RunChild(options);
    ASSERT_NO_FATAL_FAILURE(ExpectEnded(r));
    ASSERT_FALSE(capture.empty()) << "the room never showed:\n" << r.out << r.err;

    const int px = first.x - ViewX(first), py = first.y - ViewY(first);
    const XwdProbe probes[] = {
        {"the player's middle", px, py, kPlayerBody},
        {"the player's body, left", px - 5, py, kPlayerBody},
        {"the player's body, right", px + 5, py + 4, kPlayerBody},
        {"the coin's middle", 224, 240, kCoin},
        {"grass right of the coin", 496, 240, kGrass},
        {"grass below", 336, 400, kGrass},
        {"grass above", 16, 144, kGrass},
    };
    ASSERT_NO_FATAL_FAILURE(ExpectProbes(capture, probes));
    // The score line's letters: white pixels in the band's first row of text, none in the grass.
    EXPECT_GT(WhiteIn(capture, 8, 6, 200, 22), 40);
    EXPECT_FALSE(XwdPixelIs(capture, 496, 240, kWhite));
    // The HUD's layout: the lives at the right end of the row, none in the middle of the band.
    EXPECT_GT(WhiteIn(capture, 540, 6, 632, 22), 20) << "the lives at the right";
    EXPECT_EQ(WhiteIn(capture, 300, 6, 500, 22), 0) << "the space between the HUD's panels";

    // The run script's PNG of such a capture shows the same pixels, for any image viewer.
    const std::string png = m_root + "/demo.png";
    ChildRun converted = RunChild({.argv = {TestPython(), m_converter, file, png}, .timeoutSeconds = 60});
    ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
    const DecodedPng decoded = DecodePNG(ReadWholeFile(png));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 640);
    EXPECT_EQ(decoded.height, 480);
    for (const XwdProbe& p : probes) {
        const uint32_t want = p.rgb.r | p.rgb.g << 8 | p.rgb.b << 16 | 0xFF000000u;
        EXPECT_EQ(decoded.At(p.x, p.y), want) << p.what;
    }
}

// A capture the converter cannot read is refused with a message naming the file and the fault, status
// 1, and no PNG; the whole capture, the valid edge, converts.
TEST_F(DemoPlayTest, TheScreenshotConverterRefusesDamagedCaptures) {
    // A 2 x 1 TrueColor capture as xwd writes it: the header (25 words), the window name, no colour
    // map, then one row of 32-bit pixels (least significant byte first): red, then blue.
    const auto header = [](uint32_t version, uint32_t format, uint32_t visualClass, uint32_t width) {
        const uint32_t words[25] = {104, version, format, 24,        width,       1,        0,      0,    32,
                                    0,   32,      32,     width * 4, visualClass, 0xFF0000, 0xFF00, 0xFF, 8,
                                    0,   0,       width,  1,         0,           0,        0};
        std::string bytes;
        for (uint32_t w : words)
            for (int shift = 24; shift >= 0; shift -= 8) bytes += char((w >> shift) & 0xFF);
        return bytes + std::string("demo", 4);
    };
    const std::string pixels = std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
    struct Case {
        const char* what;
        std::string bytes;
        const char* message; // "" when it converts
    };
    const Case cases[] = {
        {"a whole capture", header(7, 2, 4, 2) + pixels, ""},
        {"an empty file", "", "too short for an xwd header"},
        {"a header cut short", header(7, 2, 4, 2).substr(0, 60), "too short for an xwd header"},
        {"rows cut short", header(7, 2, 4, 2) + pixels.substr(0, 5), "cut short"},
        {"another version", header(6, 2, 4, 2) + pixels, "not an xwd ZPixmap capture"},
        {"a bitmap, not a pixmap", header(7, 1, 4, 2) + pixels, "not an xwd ZPixmap capture"},
        {"a palette visual", header(7, 2, 3, 2) + pixels, "not a 24-bit TrueColor capture"},
        {"no width", header(7, 2, 4, 0) + pixels, "a capture of 0 x 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = m_root + "/in.xwd", out = m_root + "/out.png";
        std::filesystem::remove(out);
        WriteWholeFile(in, c.bytes);
        const ChildRun r = RunChild({.argv = {TestPython(), m_converter, in, out}, .timeoutSeconds = 60});
        if (c.message[0] == '\0') {
            ASSERT_EQ(r.status, 0) << r.err;
            const DecodedPng decoded = DecodePNG(ReadWholeFile(out));
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.width, 2);
            EXPECT_EQ(decoded.At(0, 0), 0xFF0000FFu);
            EXPECT_EQ(decoded.At(1, 0), 0xFFFF0000u);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("xwd_to_png.py: " + in + ": " + c.message), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

// The best score comes from demo.ini in the save area: a score a game can reach is kept (a fraction
// cut to its whole part), and a missing, damaged or impossible one starts from 0. The file is left as it was,
// and nothing is written in the working directory.
TEST_F(DemoPlayTest, TheBestScoreIsReadFromTheSaveAreaAndDamageStartsFromZero) {
    struct Case {
        const char* what;
        const char* ini; // nullptr: no file
        int best;
    };
    const Case cases[] = {
        {"no file", nullptr, 0},
        {"a best score", "[demo]\nbest=40\n", 40},
        {"the largest best score", "[demo]\nbest=999999999\n", 999999999},
        {"a fraction", "[demo]\nbest=25.7\n", 25},
        {"bytes that are no ini",
         "\x01\xff[[[=\n\x7f"
         "best\n",
         0},
        {"not a number", "[demo]\nbest=abc\n", 0},
        {"NaN", "[demo]\nbest=nan\n", 0},
        {"negative", "[demo]\nbest=-5\n", 0},
        {"past any double", "[demo]\nbest=1e400\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayIni(c.ini);
        ChildOptions options = DemoOptions();
        options.watch = [&](const std::string& out, pid_t) {
            if (Reports(out).empty()) return true;
            CloseWindow();
            return false;
        };
        const ChildRun r = RunChild(options);
        ASSERT_NO_FATAL_FAILURE(ExpectEnded(r));
        const std::vector<Report> reports = Reports(r.out);
        ASSERT_FALSE(reports.empty()) << r.out;
        EXPECT_EQ(reports.front().best, c.best);
        if (c.ini != nullptr)
            EXPECT_EQ(ReadWholeFile(IniPath()), c.ini);
        else
            EXPECT_FALSE(std::filesystem::exists(IniPath()));
        EXPECT_EQ(WorkingDirectoryFiles(), std::vector<std::string>{});
    }
}

// F5 keeps the game, a coin taken afterwards is undone by F9 (score 0 again, the player back at the
// start, the coin in its place), each key leaving a line on screen; F1 opens the debug overlay, whose
// menu bar then covers the top rows.
TEST_F(DemoPlayTest, F5SavesF9RestoresTheScoreAndF1OpensTheOverlay) {
    enum class Stage { Start, Saved, Walk, Settle, Loaded, Overlay, Done, Stuck };
    Steps<Stage> steps;
    size_t seen = 0, loadFrom = 0;
    Report taken, loaded;
    std::string savedCapture, loadedCapture, overlayCapture;

    ChildOptions options = DemoOptions();
    options.watch = [&](const std::string& out, pid_t pid) {
        const std::vector<Report> reports = Reports(out);
        const bool fresh = reports.size() > seen;
        if (fresh) seen = reports.size();
        if (steps.TooLong(pid)) return false;
        switch (steps.stage) {
        case Stage::Start:
            if (!Playing(out)) return true;
            FocusWindow();
            Press("F5");
            steps.MoveTo(Stage::Saved);
            return true;
        case Stage::Saved:
            if (!std::filesystem::exists(SavePath())) return true;
            savedCapture = XwdCaptureWhen(kTitle, m_root + "/saved.xwd",
                                          [](const std::string& bytes) { return NoticeWhite(bytes) > 40; });
            Xdo("keydown Right");
            steps.MoveTo(Stage::Walk);
            return true;
        case Stage::Walk:
            if (reports.back().score < 10) return true;
            Xdo("keyup Right");
            steps.MoveTo(Stage::Settle);
            return true;
        case Stage::Settle:
            if (fresh) steps.since = Clock::now();
            if (Clock::now() - steps.since < std::chrono::seconds(1)) return true;
            taken = reports.back();
            loadFrom = reports.size();
            Press("F9");
            steps.MoveTo(Stage::Loaded);
            return true;
        case Stage::Loaded:
            if (reports.size() <= loadFrom) return true;
            loaded = reports.back();
            loadedCapture = XwdCaptureWhen(kTitle, m_root + "/loaded.xwd", [](const std::string& bytes) {
                return XwdPixelIs(bytes, 224, 240, kCoin) && NoticeWhite(bytes) > 40;
            });
            Press("F1");
            steps.MoveTo(Stage::Overlay);
            return true;
        case Stage::Overlay:
            overlayCapture = XwdCaptureWhen(kTitle, m_root + "/overlay.xwd",
                                            [](const std::string& bytes) { return IsGrey(bytes, 320, 3); });
            return CloseAndFinish(steps);
        default: // Done or Stuck: the run is over.
            return false;
        }
    };
    const ChildRun r = RunChild(options);
    ASSERT_NO_FATAL_FAILURE(ExpectEnded(r, steps));

    EXPECT_FALSE(savedCapture.empty()) << "no line on screen after F5";
    EXPECT_EQ(taken.score, 10);
    EXPECT_GT(taken.x, 96);
    EXPECT_EQ(loaded.score, 0);
    EXPECT_EQ(loaded.x, 96);
    EXPECT_EQ(loaded.y, 240);
    EXPECT_EQ(loaded.lives, 3);
    ASSERT_FALSE(loadedCapture.empty()) << "the coin or the line on screen never showed after F9";
    EXPECT_TRUE(XwdPixelIs(loadedCapture, 96, 240, kPlayerBody));
    EXPECT_FALSE(IsGrey(loadedCapture, 320, 3)) << "no overlay before F1";
    ASSERT_FALSE(overlayCapture.empty()) << "the overlay's menu bar never showed";
    for (const int x : {2, 320, 637}) EXPECT_TRUE(IsGrey(overlayCapture, x, 3)) << x;
    EXPECT_EQ(Complaints(r.out), std::vector<std::string>{});
    EXPECT_EQ(WorkingDirectoryFiles(), std::vector<std::string>{});
}

// Keys tapped at once, press and release with no delay between them so that both fall between two
// frames, work as held ones do: F5 saves, F1 opens the overlay and Escape ends the game.
TEST_F(DemoPlayTest, InstantTapsSaveOpenTheOverlayAndQuit) {
    enum class Stage { Start, Saved, Overlay, Done, Stuck };
    Steps<Stage> steps;
    std::string overlayCapture;

    ChildOptions options = DemoOptions();
    options.watch = [&](const std::string& out, pid_t pid) {
        if (steps.TooLong(pid)) return false;
        switch (steps.stage) {
        case Stage::Start:
            if (!Playing(out)) return true;
            FocusWindow();
            Tap("F5");
            steps.MoveTo(Stage::Saved);
            return true;
        case Stage::Saved:
            if (!std::filesystem::exists(SavePath())) return true;
            Tap("F1");
            steps.MoveTo(Stage::Overlay);
            return true;
        case Stage::Overlay:
            overlayCapture = XwdCaptureWhen(kTitle, m_root + "/tapped.xwd",
                                            [](const std::string& bytes) { return IsGrey(bytes, 320, 3); });
            Tap("Escape");
            steps.MoveTo(Stage::Done);
            return false;
        default: // Done or Stuck: the run is over.
            return false;
        }
    };
    const ChildRun r = RunChild(options);
    ASSERT_NO_FATAL_FAILURE(ExpectEnded(r, steps));
    EXPECT_TRUE(std::filesystem::exists(SavePath())) << "F5 tapped saved nothing";
    ASSERT_FALSE(overlayCapture.empty()) << "the overlay's menu bar never showed after F1 was tapped";
    for (const int x : {2, 320, 637}) EXPECT_TRUE(IsGrey(overlayCapture, x, 3)) << x;
    // Escape ended the game itself: the window was never closed from outside.
    EXPECT_EQ(r.out.find("Window closed\n"), std::string::npos) << r.out;
    EXPECT_EQ(Complaints(r.out), std::vector<std::string>{});
}

// A save area that cannot be written and a damaged save file each give one console line; the game goes
// on (the player walks on, a closed window ends it with status 0) and the file on disk is as it was.
TEST_F(DemoPlayTest, AnUnwritableSaveAreaOrADamagedSaveIsOneLineAndTheGameGoesOn) {
    struct Case {
        const char* what;
        const char* key;
        const char* line;
        bool saveAreaIsAFile;
        std::string save; // the demo.sav laid down first, "" for none
    };
    const Case cases[] = {
        {"a save area that is a file", "F5", "WARNING: Game save failed, ", true, ""},
        {"a folder where the save goes", "F5", "WARNING: Game save failed, ", false, ""},
        {"bytes that are no save", "F9", "WARNING: Game load failed, corrupt save data", false,
         std::string("\x01\x02garbage\xff", 10)},
        {"a save of the right version cut short", "F9", "WARNING: Game load failed, corrupt save data", false,
         std::string("\x56\x03\x00\x00\x01\x00", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_home + "/.config");
        std::filesystem::create_directories(m_home + "/.config");
        if (c.saveAreaIsAFile) WriteWholeFile(m_home + "/.config/" + kTitle, "not a folder");
        if (!c.save.empty()) {
            std::filesystem::create_directories(m_home + "/.config/" + kTitle);
            WriteWholeFile(SavePath(), c.save);
        }
        const bool folderInTheWay = !c.saveAreaIsAFile && c.save.empty();
        if (folderInTheWay) std::filesystem::create_directories(SavePath() + "/kept");
        // One limit for the whole run: the steps do not restart it.
        enum class Stage { Start, Told, Walk, Done, Stuck };
        Steps<Stage> steps;
        std::string capture;
        ChildOptions options = DemoOptions();
        options.watch = [&](const std::string& out, pid_t pid) {
            const std::vector<Report> reports = Reports(out);
            if (steps.TooLong(pid)) return false;
            switch (steps.stage) {
            case Stage::Start:
                if (!Playing(out)) return true;
                FocusWindow();
                Press(c.key);
                steps.stage = Stage::Told;
                return true;
            case Stage::Told:
                if (out.find(c.line) == std::string::npos) return true;
                capture = XwdCaptureWhen(kTitle, m_root + "/told.xwd",
                                         [](const std::string& bytes) { return NoticeWhite(bytes) > 40; });
                Xdo("keydown Right");
                steps.stage = Stage::Walk;
                return true;
            case Stage::Walk:
                if (reports.back().x <= 120) return true;
                Xdo("keyup Right");
                return CloseAndFinish(steps);
            default: // Done or Stuck: the run is over.
                return false;
            }
        };
        const ChildRun r = RunChild(options);
        ASSERT_NO_FATAL_FAILURE(ExpectEnded(r, steps));
        EXPECT_EQ(CountOf(r.out, c.line), 1u) << r.out;
        // The one line, and where the save area is a file the runtime's word that it cannot make the
        // folder (once at start-up, once more as the save tries).
        const std::string folderError = "Error creating directory " + m_home + "/.config/" + kTitle + ": ";
        for (const std::string& complaint : Complaints(r.out))
            EXPECT_TRUE(complaint.rfind(c.line, 0) == 0 ||
                        (c.saveAreaIsAFile && complaint.rfind(folderError, 0) == 0))
                << complaint;
        if (folderInTheWay) {
            EXPECT_TRUE(std::filesystem::is_directory(SavePath() + "/kept"));
        }
        EXPECT_FALSE(capture.empty()) << "no line on screen";
        if (c.saveAreaIsAFile) {
            EXPECT_EQ(ReadWholeFile(m_home + "/.config/" + kTitle), "not a folder");
        }
        if (!c.save.empty()) {
            EXPECT_EQ(ReadWholeFile(SavePath()), c.save);
        }
        EXPECT_EQ(WorkingDirectoryFiles(), std::vector<std::string>{});
    }
}

// With a sound server (the test's own, a null sink recorded through its monitor) the demo plays its
// music at the gain of [settings] music in demo.ini (0.5 when missing) and a coin's chirp at the gain of
// [settings] sound. With the music at 0 the recording is silent until the coin is taken and then holds
// the chirp (a sweep from 988 to 1976 Hz for 0.2 s); with the music at its default the recording
// sounds before anything is taken.
TEST_F(DemoPlayTest, APickupPlaysItsChirpAndTheMusicFollowsItsSettingsKey) {
    struct Case {
        const char* what;
        const char* ini; // nullptr: no file
        bool takeCoin;
        const char* line;
    };
    const Case cases[] = {
        {"the music off, a coin taken", "[settings]\nmusic=0\nsound=1\n", true,
         "demo sound: effects at gain 1, music at gain 0\n"},
        {"no settings", nullptr, false, "demo sound: effects at gain 1, music at gain 0.50\n"},
        {"settings out of range", "[settings]\nmusic=7\nsound=-1\n", false,
         "demo sound: effects at gain 1, music at gain 0.50\n"},
    };
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayIni(c.ini);
        enum class Stage { Start, Walk, Listen, Done, Stuck };
        Steps<Stage> steps;
        PulseAudioRecorder speakers(server);
        ChildOptions options = RunnerOptions({m_runner, "-game", m_game}, m_cwd, kRunLimitSeconds);
        options.env.emplace_back("PULSE_SERVER", server.Address());
        options.env.emplace_back("ALSOFT_DRIVERS", "pulse");
        options.watch = [&](const std::string& out, pid_t pid) {
            const std::vector<Report> reports = Reports(out);
            if (steps.TooLong(pid)) return false;
            switch (steps.stage) {
            case Stage::Start:
                if (!Playing(out) || out.find("demo sound: ") == std::string::npos) return true;
                FocusWindow();
                if (c.takeCoin) Xdo("keydown Right");
                steps.MoveTo(c.takeCoin ? Stage::Walk : Stage::Listen);
                return true;
            case Stage::Walk:
                if (reports.back().score < 10) return true;
                Xdo("keyup Right");
                steps.MoveTo(Stage::Listen);
                return true;
            case Stage::Listen:
                // Long enough for the chirp to reach the sink; the music until more than a second of it
                // has (the game's stream can start late on a loaded machine), or for six seconds.
                if (Clock::now() - steps.since < std::chrono::milliseconds(1500)) return true;
                if (!c.takeCoin && Clock::now() - steps.since < std::chrono::seconds(6) &&
                    RecordingAnalysis::Summarise(speakers.RecordedSoFar(), 960).frames < size_t(48000))
                    return true;
                return CloseAndFinish(steps);
            default: // Done or Stuck: the run is over.
                return false;
            }
        };
        const ChildRun r = RunChild(options);
        const std::vector<float> played = speakers.Stop();
        ASSERT_NO_FATAL_FAILURE(ExpectEnded(r, steps));
        EXPECT_EQ(CountOf(r.out, "demo sound: "), 1u) << r.out;
        EXPECT_EQ(CountOf(r.out, c.line), 1u) << r.out;
        const RecordingAnalysis::SoundingSummary sound = RecordingAnalysis::Summarise(played, 960);
        if (c.takeCoin) {
            // The chirp alone: about 0.2 s of sound, its pitch inside the sweep.
            EXPECT_GT(sound.frames, size_t(48000 * 0.1)) << "the chirp was not heard";
            EXPECT_LT(sound.frames, size_t(48000 * 0.4)) << "more than the chirp was heard";
            ASSERT_GT(sound.end, sound.begin);
            const double pitch =
                RecordingAnalysis::ChannelFrequency(played, 0, sound.begin, sound.end, 48000.0);
            EXPECT_GT(pitch, 950.0);
            EXPECT_LT(pitch, 2000.0);
        } else {
            EXPECT_GT(sound.frames, size_t(48000 * 0.5)) << "the music was not heard";
        }
        if (c.ini != nullptr) {
            EXPECT_EQ(ReadWholeFile(IniPath()), c.ini);
        }
    }
}

// Without sound the game plays on silently, and the console says so once: with -noaudio the demo's own
// line; with no sound server to reach, the runtime's note of its silent fallback device (the sound
// system still counts as there, so the demo reports its gains as usual).
TEST_F(DemoPlayTest, WithoutSoundOneLineSaysSoAndTheGamePlaysOn) {
    struct Case {
        const char* what;
        bool noaudio;
        const char* line;
    };
    const Case cases[] = {
        {"-noaudio", true, "demo sound: no sound device, the game plays silently\n"},
        {"no sound server", false, "Note: No audio will be heard.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {m_runner, "-game", m_game};
        if (c.noaudio) argv.push_back("-noaudio");
        ChildOptions options = RunnerOptions(argv, m_cwd, kRunLimitSeconds);
        options.env.emplace_back("PULSE_SERVER", "unix:" + m_root + "/no-server-here");
        options.env.emplace_back("ALSOFT_DRIVERS", "pulse");
        bool walked = false, pressed = false;
        options.watch = [&](const std::string& out, pid_t) {
            if (!Playing(out) || out.find("demo sound: ") == std::string::npos) return true;
            if (!pressed) {
                FocusAndHold("Right");
                pressed = true;
            }
            if (Reports(out).back().x <= 120) return true;
            Xdo("keyup Right");
            walked = true;
            CloseWindow();
            return false;
        };
        const ChildRun r = RunChild(options);
        ASSERT_NO_FATAL_FAILURE(ExpectEnded(r));
        EXPECT_TRUE(walked) << r.out;
        EXPECT_EQ(CountOf(r.out, "demo sound: "), 1u) << r.out;
        EXPECT_EQ(CountOf(r.out, c.line), 1u) << r.out;
    }
}

// The door at the bottom left of the first room leads to the crate room, a physics world: there it
// snows (the ready-made effect's flakes, light pixels over the night sky), and holding Right walks the
// player's body into the first crate and pushes it along the ground toward the ramp.
TEST_F(DemoPlayTest, TheDoorLeadsToTheCrateRoomWhereItSnowsAndThePlayerPushesACrate) {
    enum class Stage { Start, ToDoor, Push, Settle, Done, Stuck };
    Steps<Stage> steps;
    std::string capture;
    ChildOptions options = DemoOptions();
    options.watch = [&](const std::string& out, pid_t pid) {
        if (steps.TooLong(pid)) return false;
        switch (steps.stage) {
        case Stage::Start:
            if (!Playing(out)) return true;
            FocusAndHold("Down");
            steps.MoveTo(Stage::ToDoor);
            return true;
        case Stage::ToDoor:
            if (out.find("demo room crates\n") == std::string::npos) return true;
            Xdo("keyup Down");
            Xdo("keydown Right");
            steps.MoveTo(Stage::Push);
            return true;
        case Stage::Push:
            if (Clock::now() - steps.since < std::chrono::milliseconds(1500)) return true;
            Xdo("keyup Right");
            steps.MoveTo(Stage::Settle);
            return true;
        case Stage::Settle:
            if (Clock::now() - steps.since < std::chrono::seconds(1)) return true;
            // The flakes build up with the steps: a slow build shows fewer at first.
            capture = XwdCaptureWhen(kTitle, m_root + "/crates.xwd", [](const std::string& bytes) {
                return SkyAndFlakes(bytes).second > 80;
            });
            return CloseAndFinish(steps);
        default: // Done or Stuck: the run is over.
            return false;
        }
    };
    const ChildRun r = RunChild(options);
    ASSERT_NO_FATAL_FAILURE(ExpectEnded(r, steps));
    EXPECT_EQ(CountOf(r.out, "demo room crates\n"), 1u) << r.out;
    EXPECT_EQ(Complaints(r.out), std::vector<std::string>{});

    // The first crate's reports: where it stood, and where the push left it, on the ground still.
    std::vector<std::pair<int, int>> crate;
    for (size_t at = r.out.find("demo crate "); at != std::string::npos;
         at = r.out.find("demo crate ", at + 1)) {
        int id = 0, x = 0, y = 0;
        if (std::sscanf(r.out.c_str() + at, "demo crate ref instance %d x=%d y=%d", &id, &x, &y) == 3 &&
            id == 100026)
            crate.emplace_back(x, y);
    }
    ASSERT_GE(crate.size(), 2u) << r.out;
    EXPECT_EQ(crate.front(), std::make_pair(160, 416));
    EXPECT_GT(crate.back().first, 200) << "the crate was not pushed";
    // Resting on the ground: the contact solver lets a box that is being pushed sink into the ground
    // by a fraction of a pixel for a step, which the rounded report can show as one pixel lower.
    EXPECT_LE(crate.back().second, 417) << "the crate sank into the ground";

    // Snow: light flakes over the night sky between the bands.
    ASSERT_FALSE(capture.empty()) << "no snow";
    const auto [sky, flakes] = SkyAndFlakes(capture);
    EXPECT_GT(sky, 80000) << "the night sky is most of the room";
    EXPECT_GT(flakes, 80) << "no snow";
}

// The window can be resized: the drawing area takes the new size and the view, with the GUI, is
// scaled to fill it, so the first screen's player, coin and grass show where the scale puts them and
// no corner is left black.
TEST_F(DemoPlayTest, AResizedWindowShowsTheViewScaledToFillIt) {
    struct Case {
        int width, height;
    };
    const Case cases[] = {{960, 720}, {800, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const double sx = c.width / 640.0, sy = c.height / 480.0;
        const auto at = [&](int x, int y) { return std::make_pair(int(x * sx), int(y * sy)); };
        std::string capture;
        ChildOptions options = DemoOptions();
        options.watch = [&](const std::string& out, pid_t) {
            if (!Playing(out)) return true;
            const std::string window = FocusWindow();
            Xdo("windowsize --sync " + window + " " + std::to_string(c.width) + " " +
                std::to_string(c.height));
            const auto player = at(96, 240), coin = at(224, 240);
            capture = XwdCaptureWhen(kTitle, m_root + "/resized.xwd", [&](const std::string& bytes) {
                return XwdPixelIs(bytes, player.first, player.second, kPlayerBody) &&
                       XwdPixelIs(bytes, coin.first, coin.second, kCoin);
            });
            CloseWindow();
            return false;
        };
        const ChildRun r = RunChild(options);
        ASSERT_NO_FATAL_FAILURE(ExpectEnded(r));
        ASSERT_FALSE(capture.empty()) << "the scaled view never showed:\n" << r.out;
        EXPECT_EQ(XwdPixel(capture, c.width - 1, c.height - 1).size(), 3u) << "the capture is the new size";
        const auto grass = at(496, 240);
        EXPECT_TRUE(XwdPixelIs(capture, grass.first, grass.second, kGrass));
        // The HUD's lives, laid out at the right end of the top band, scaled with it.
        int light = 0;
        for (int y = int(6 * sy); y < int(22 * sy); ++y)
            for (int x = int(540 * sx); x < int(632 * sx); ++x) {
                const std::vector<uint32_t> rgb = XwdPixel(capture, x, y);
                light += rgb.size() == 3 && rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200 ? 1 : 0;
            }
        EXPECT_GT(light, 20) << "the lives at the right of the band";
        for (const auto& [x, y] :
             {std::make_pair(2, 2), std::make_pair(c.width - 3, 2), std::make_pair(2, c.height - 3),
              std::make_pair(c.width - 3, c.height - 3)}) {
            const std::vector<uint32_t> rgb = XwdPixel(capture, x, y);
            ASSERT_EQ(rgb.size(), 3u);
            EXPECT_NE(rgb, (std::vector<uint32_t>{0, 0, 0})) << "a black corner at " << x << "," << y;
        }
        EXPECT_EQ(Complaints(r.out), std::vector<std::string>{});
    }
}

// The title card: a sequence brings it down at the start; its first moment reports it at rest (the
// dark red card across (200..439, 112..175) with the game's name in white), and a later one, 360
// frames on (more than five seconds), takes it away.
TEST_F(DemoPlayTest, TheTitleCardComesInWithItsSequenceAndItsMomentsReportAndRemoveIt) {
    constexpr XwdRgb kCard = {128, 32, 32};
    // One limit for the whole run, longer than one answer's: the card stays for 420 frames, and a slow
    // build's frames take their time.
    enum class Stage { Landing, Leaving, Done, Stuck };
    Steps<Stage> steps;
    Clock::time_point landedAt, goneAt;
    std::string atRest, afterwards;
    ChildOptions options = DemoOptions();
    options.watch = [&](const std::string& out, pid_t pid) {
        if (steps.TooLong(pid, std::chrono::seconds(200))) return false;
        switch (steps.stage) {
        case Stage::Landing:
            if (out.find("demo title landed\n") == std::string::npos) return true;
            landedAt = Clock::now();
            atRest = XwdCaptureWhen(kTitle, m_root + "/title.xwd", [&](const std::string& bytes) {
                return XwdPixelIs(bytes, 205, 117, kCard) && XwdPixelIs(bytes, 434, 170, kCard);
            });
            steps.stage = Stage::Leaving;
            return true;
        case Stage::Leaving:
            if (out.find("demo title gone\n") == std::string::npos) return true;
            goneAt = Clock::now();
            afterwards = XwdCaptureWhen(kTitle, m_root + "/gone.xwd", [&](const std::string& bytes) {
                return !XwdPixelIs(bytes, 205, 117, kCard) && !XwdPixelIs(bytes, 434, 170, kCard);
            });
            FocusWindow();
            return CloseAndFinish(steps);
        default: // Done or Stuck: the run is over.
            return false;
        }
    };
    const ChildRun r = RunChild(options);
    ASSERT_NO_FATAL_FAILURE(ExpectEnded(r, steps));
    EXPECT_EQ(CountOf(r.out, "demo title landed\n"), 1u);
    EXPECT_EQ(CountOf(r.out, "demo title gone\n"), 1u);
    EXPECT_GE(goneAt - landedAt, std::chrono::seconds(5)) << "the moments are 360 frames apart";
    ASSERT_FALSE(atRest.empty()) << "the card never showed at rest";
    EXPECT_GT(WhiteIn(atRest, 260, 130, 380, 158), 20) << "the game's name on the card";
    EXPECT_FALSE(afterwards.empty()) << "the card stayed";
    EXPECT_EQ(Complaints(r.out), std::vector<std::string>{});
}

} // namespace demo_play_test
