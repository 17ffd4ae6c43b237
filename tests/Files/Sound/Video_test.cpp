// Video playback through its builtins, over a real GL context (Xvfb) for the two picture surfaces and a
// running audio interface (its test device) for the sound's play queue. The clips are made by ffmpeg
// for the suite; the runner's clock is the test's, so frame timing is exact.
#include <sys/socket.h>

#include <netinet/in.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Graphics/Surface.h"
#include "Files/Sound/Video_Functions.h"
#include "Files/Sound/Video_Main.h"
#include "Files/Value/Array.h"
#include "Platform/PlatformPaths.h"
#include "support/AudioInterfaceFixture.h"
#include "support/BuiltinCall.h"
#include "support/TestClock.h"
#include "support/ValueMakers.h"
#include "support/VideoClips.h"

namespace video_test {

// Plays generated clips through the video builtins, looked up by their registered names, and
// checks the returned status, the console text, the delivered events and the pixels read back from
// the two surfaces. Time is s_now, in microseconds, which the runner reads through Clock, so a
// picture falls due only when a test moves it on. The usual order is open, a first draw that makes
// the converter, then draws one picture period apart. The player, its loop flag and volume, and
// the library table are shared by the whole process, so the fixture's teardown must put them back.
int64_t s_now = 0;
int64_t Clock() {
    return s_now;
}
// In microseconds, as the clock counts. The division is whole, so a rate such as 30 would give
// 33333 and lose a little time with each picture.
constexpr int64_t kFramePeriod = 1000000 / VideoClips::kFramesPerSecond;

// The audio interface's fixture, driven by hand beside the GL fixture.
struct AudioHarness : AudioInterfaceTest {
    // The base class is abstract without a body. This one stays empty because the harness is never
    // run as a test, only set up and torn down by VideoTest.
    void TestBody() override {}
    using AudioInterfaceTest::m_console;
    using AudioInterfaceTest::Pump;
    using AudioInterfaceTest::SetUp;
    using AudioInterfaceTest::Start;
    using AudioInterfaceTest::TearDown;
};

RValue Call(const char* name, std::vector<RValue> args = {}) {
    const BuiltinFunctionEntry* entry = RegisteredEntry(name, Video_Functions_Register);
    // A missing name is recorded as a failure and an empty value returned, so the null entry is
    // not used. ASSERT_NE cannot stand here because it needs a function returning void.
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return RValue{};
    return CallBuiltin(entry->m_function, std::move(args));
}

double CallReal(const char* name, std::vector<RValue> args = {}) {
    return TakeReal(Call(name, std::move(args)));
}

struct Draw {
    double status;
    std::string luma;
    std::string chroma;
};

// The planes of a surface's texture, read back from GL (channels bytes a texel, rows packed).
struct Texels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    // Rows lie one after another without padding. With two channels and a width of 160, channel 1
    // of the texel at x 1, y 2 is byte (2 * 160 + 1) * 2 + 1 = 643. There is no bounds check, so
    // callers compare the size first.
    int At(int x, int y, int channel = 0, int channels = 1) const {
        return bytes[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(channel)];
    }
};

class VideoTest : public GraphicsTest {
protected:
    // The clips are made once and shared by the suite's tests, after the base class has set up its
    // part. The teardown goes in reverse.
    static void SetUpTestSuite() {
        GraphicsTest::SetUpTestSuite();
        s_clips = new VideoClips();
    }
    static void TearDownTestSuite() {
        delete s_clips;
        s_clips = nullptr;
        GraphicsTest::TearDownTestSuite();
    }

    void SetUp() override {
        GraphicsTest::SetUp();
        // Returning here leaves m_started false, so TearDown skips everything that was not set up.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_EQ(s_clips->Problem(), "");
        ASSERT_TRUE(StartDevice());
        m_audio.emplace();
        m_audio->SetUp();
        m_audio->Start();
        const char* directory = Platform_GetGameDirectory();
        // A std::string cannot be built from a null pointer, so a missing directory is kept as
        // empty text.
        m_savedDirectory = directory != nullptr ? directory : "";
        Platform_SetGameDirectory((s_clips->Folder() + "/").c_str());
        // Put back to the same 5 seconds for each test, so time moved on by one does not leak into
        // the next.
        s_now = 5000000;
        TestClock_Install(&Clock);
        // Set last: the assertions above may return early, and they come before anything that
        // TearDown would have to undo.
        m_started = true;
    }
    void TearDown() override {
        if (m_started) {
            // The player goes first, while the audio interface that carries its sound and the GL
            // context that holds its surfaces still exist.
            Video_Shutdown();
            // A test that stops halfway may leave a changed entry, so each is copied back from the
            // defaults. The pointer difference gives the entry's index in both tables.
            for (VideoLibrary& library : g_VideoLibraries)
                library = kVideoDefaultLibraries[&library - g_VideoLibraries];
            TestClock_Remove();
            Platform_SetGameDirectory(m_savedDirectory.c_str());
            m_audio->TearDown();
            m_audio.reset();
        }
        GraphicsTest::TearDown();
    }

    std::string Console() const { return m_audio->m_console->Text(); }
    void ClearConsole() { m_audio->m_console->Clear(); }
    std::string Path(const char* name) const { return s_clips->Folder() + "/" + name; }
    // The video events the pump delivers now, as their "type" texts.
    std::vector<std::string> VideoEvents() {
        std::vector<std::string> types;
        // Pumping delivers the waiting events, so an event turns up in one call only. Events of
        // other kinds are dropped here.
        for (const RecordedAudioEvent& e : m_audio->Pump()) {
            if (e.subtype == ASYNC_EVENT_VIDEO)
                types.push_back(e.values.count("type") ? e.values.at("type") : "?");
        }
        return types;
    }

    static Draw DrawNow() {
        RValue result = Call("video_draw");
        // NaN equals no number, so a result of the wrong shape fails each status comparison and
        // also ends the loop in PlayToTheEnd.
        Draw draw{NAN, "", ""};
        // The builtin returns the status, the luma surface and the chroma surface, in that order.
        // The surfaces are kept as text such as "ref(surface,3)", so nothing here points into the
        // array once it is freed.
        if (RValue_ArrayLength(&result) == 3) {
            draw.status = NumbersOf(Array_GetElementRef(&result, 0)).at(0);
            draw.luma = DescribeResult(*Array_GetElementRef(&result, 1));
            draw.chroma = DescribeResult(*Array_GetElementRef(&result, 2));
        }
        RValue_Free(&result);
        return draw;
    }
    // Draws after the clock moved on by micros.
    static Draw DrawAfter(int64_t micros) {
        s_now += micros;
        return DrawNow();
    }

    static Texels Read(int32_t surface, int channels) {
        Texels t;
        GLTexture* native = GR_Texture_GetNative(GR_Surface_GetTexture(surface));
        // Without a native texture the result has size 0, which the size checks in
        // ExpectClipPicture report.
        if (native == nullptr) return t;
        t.width = native->width;
        t.height = native->height;
        // glGetTexImage is not told how large the buffer is, so it must already have room for the
        // whole picture.
        t.bytes.resize(size_t(t.width) * size_t(t.height) * size_t(channels));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(native->texture));
        // The direct bind goes past the renderer's own record of its texture stages, so the
        // current stage is marked as disturbed.
        g_TextureStages.disturbed[g_TextureStages.current] = true;
        // With GL's default alignment of 4, a row of 90 bytes would be padded to 92, which shifts
        // later rows and overruns the buffer. The default is put back after the read.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, channels == 1 ? GL_RED : GL_RG, GL_UNSIGNED_BYTE, t.bytes.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return t;
    }

    // Draws a picture period apart until the status is no longer 0 (at most limit draws): the draws
    // with status 0; *events receives every video event delivered meanwhile, in order.
    int PlayToTheEnd(int limit, std::vector<std::string>* events) {
        *events = VideoEvents();
        int draws = 0;
        // The limit stops a clip that never ends from hanging the test. The draw that returns
        // another status is not counted.
        while (draws < limit && DrawAfter(kFramePeriod).status == 0.0) {
            ++draws;
            for (const std::string& e : VideoEvents()) events->push_back(e);
        }
        // The draw that ended the loop never reaches the loop's body, so its events, video_end
        // among them, are collected here.
        for (const std::string& e : VideoEvents()) events->push_back(e);
        return draws;
    }

    // Opens the clip and draws its first two pictures (the first makes the converter, the second
    // uploads).
    void OpenAndShow(const char* name) {
        // A failed assertion leaves only this helper; the calling test carries on.
        ASSERT_EQ(CallReal("video_open", {Str(name)}), 0.0) << Console();
        DrawNow();
        ASSERT_EQ(DrawAfter(kFramePeriod).status, 0.0);
    }

    static inline VideoClips* s_clips = nullptr;
    // Built in SetUp and reset in TearDown, so the harness exists only while a test is running.
    std::optional<AudioHarness> m_audio;
    std::string m_savedDirectory;
    bool m_started = false;
};

// The luma plane: the white bar on columns 10 and 11 of every row (a skewed upload would move it
// down the rows), grey elsewhere away from the bar's block; the chroma plane neutral.
void ExpectClipPicture(const Texels& luma, const Texels& chroma) {
    // The sizes are asserted before any texel is read, because At does not check its bounds.
    ASSERT_EQ(luma.width, VideoClips::kWidth);
    ASSERT_EQ(luma.height, VideoClips::kHeight);
    ASSERT_EQ(chroma.width, VideoClips::kWidth / 2);
    ASSERT_EQ(chroma.height, VideoClips::kHeight / 2);
    // Wrong texels are counted so that a bad picture gives one failure and not thousands.
    int wrong = 0;
    for (int y = 0; y < luma.height; ++y) {
        for (int x = 0; x < luma.width; ++x) {
            const int v = luma.At(x, y);
            // The bar must be at least 200. Columns 8 to 15 beside it are left out, as lossy
            // coding can smear the edge across its block of 8. Everything else may stray by 3 from
            // 126.
            if (x == VideoClips::kBarColumn || x == VideoClips::kBarColumn + 1) {
                if (v < 200) ++wrong;
            } else if ((x < 8 || x >= 16) && std::abs(v - 126) > 3) {
                ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "row 0: " << luma.At(9, 0) << " " << luma.At(10, 0) << " " << luma.At(11, 0) << " "
                        << luma.At(30, 0);
    // Chroma has half the luma's width and height and two channels a texel. Both must lie within 3
    // of 128, the value for no colour.
    int wrongChroma = 0;
    for (int y = 0; y < chroma.height; ++y)
        for (int x = 0; x < chroma.width; ++x)
            for (int c = 0; c < 2; ++c)
                if (std::abs(chroma.At(x, y, c, 2) - 128) > 3) ++wrongChroma;
    EXPECT_EQ(wrongChroma, 0);
}

TEST_F(VideoTest, OpenQueuesStartAndTheFirstDrawConvertsBeforeUploading) {
    ASSERT_EQ(CallReal("video_open", {Str(VideoClips::kClip)}), 0.0) << Console();
    EXPECT_EQ(VideoEvents(), std::vector<std::string>{"video_start"});
    EXPECT_EQ(CallReal("video_get_status"), 2.0);
    EXPECT_EQ(CallReal("video_get_format"), 1.0);
    // Called directly for the plain surface numbers, which the references returned by the builtin
    // are compared with further down.
    const VideoDrawResult surfaces = Video_Draw();
    ASSERT_GE(surfaces.lumaSurface, 0);
    ASSERT_GE(surfaces.chromaSurface, 0);
    EXPECT_EQ(GR_Surface_GetFormat(surfaces.lumaSurface), 12);
    EXPECT_EQ(GR_Surface_GetFormat(surfaces.chromaSurface), 13);

    // That draw decoded the first picture and made the converter: nothing is uploaded yet.
    const std::string warning = "Warning: " + Path(VideoClips::kClip) +
                                " cannot decode directly to nv12 - falling back to converting in software\n";
    EXPECT_EQ(m_audio->m_console->Count(warning), 1u) << Console();
    // The surfaces exist after the first draw but still hold zeros, which shows that the upload
    // waits for the next picture.
    const Texels before = Read(surfaces.lumaSurface, 1);
    EXPECT_EQ(std::count(before.bytes.begin(), before.bytes.end(), 0), int64_t(before.bytes.size()));

    const Draw second = DrawAfter(kFramePeriod);
    EXPECT_EQ(second.status, 0.0);
    EXPECT_EQ(second.luma, "ref(surface," + std::to_string(surfaces.lumaSurface) + ")");
    EXPECT_EQ(second.chroma, "ref(surface," + std::to_string(surfaces.chromaSurface) + ")");
    ExpectClipPicture(Read(surfaces.lumaSurface, 1), Read(surfaces.chromaSurface, 2));
    DrawAfter(kFramePeriod);
    ExpectClipPicture(Read(surfaces.lumaSurface, 1), Read(surfaces.chromaSurface, 2));
    // Two more pictures were converted, yet the warning was not printed again.
    EXPECT_EQ(m_audio->m_console->Count(warning), 1u);
}

TEST_F(VideoTest, OpeningOverAVideoClosesItAndClosingNothingSaysSo) {
    ASSERT_EQ(CallReal("video_open", {Str(VideoClips::kClip)}), 0.0);
    const int32_t firstLuma = Video_Draw().lumaSurface;
    ClearConsole();
    // Opening over a playing video gives 99 and a console line, where a first open gives 0.
    EXPECT_EQ(CallReal("video_open", {Str(VideoClips::kShort)}), 99.0);
    EXPECT_EQ(Console(), "video_open: Video already open, closing\n");
    // Fails only if the old surface still exists and a new draw uses a different one. A surface
    // that was freed or taken over passes.
    EXPECT_FALSE(GR_Surface_Exists(firstLuma) && Video_Draw().lumaSurface != firstLuma);

    EXPECT_EQ(CallReal("video_close"), 99.0);
    EXPECT_FALSE(Video_IsOpen());
    ClearConsole();
    EXPECT_EQ(CallReal("video_close"), 99.0);
    EXPECT_EQ(Console(), "video_close: No video open\n");
    // With nothing open a draw gives -1 for the status and the surfaces, and the getters below
    // answer 0 without an error.
    const Draw none = DrawNow();
    EXPECT_EQ(none.status, -1.0);
    EXPECT_EQ(none.luma, "ref(surface,-1)");
    EXPECT_EQ(CallReal("video_get_status"), 0.0);
    EXPECT_EQ(CallReal("video_get_duration"), 0.0);
    EXPECT_EQ(CallReal("video_get_position"), 0.0);
}

TEST_F(VideoTest, DrawingLessOftenThanTheFrameRateCountsTheSkippedFrames) {
    OpenAndShow(VideoClips::kClip);
    ClearConsole();
    // At 40000 microseconds a picture, 200000 makes five due. One is shown and four are reported
    // as skipped.
    DrawAfter(200000);
    EXPECT_EQ(
        m_audio->m_console->Count("Skipped 4 video frames (try calling video_draw() more frequently)\n"), 1u)
        << Console();
    ClearConsole();
    // Exactly one period later a single picture is due, so nothing may be reported.
    DrawAfter(kFramePeriod);
    EXPECT_EQ(Console().find("Skipped"), std::string::npos);
}

// The picture period comes from the stream's base rate, else its average rate (an AVI stream declares
// no base rate), else 25 a second; a rate never divides by zero.
TEST_F(VideoTest, ThePicturePeriodFollowsTheStreamsRate) {
    const struct {
        const char* name;
        int64_t period;
    } cases[] = {
        {VideoClips::kClip, 40000},
        {VideoClips::kTenPerSecondAvi, 100000},
        {VideoClips::kTenPerSecondMkv, 100000},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(CallReal("video_open", {Str(c.name)}), 0.0) << c.name;
        DrawNow();
        // This draw sets the pace. The next comes three periods later, so three pictures are due
        // and two are skipped whatever the rate; a wrong period would change that number.
        DrawAfter(c.period);
        ClearConsole();
        DrawAfter(c.period * 3);
        // Counts reports with any number, so a second report with a different count would show up
        // as well.
        EXPECT_EQ(m_audio->m_console->Count("Skipped "), 1u) << c.name << "\n" << Console();
        EXPECT_EQ(
            m_audio->m_console->Count("Skipped 2 video frames (try calling video_draw() more frequently)\n"),
            1u)
            << c.name << "\n"
            << Console();
        // Closed so that the next round's open returns 0 and not the 99 of an open over a video.
        Call("video_close");
    }
}

TEST_F(VideoTest, AClipThatEndsQueuesOneEndEventAndStaysEnded) {
    ASSERT_EQ(CallReal("video_open", {Str(VideoClips::kShort)}), 0.0);
    std::vector<std::string> events;
    const int draws = PlayToTheEnd(200, &events);
    // At least a second's worth of pictures less two must be drawn. Staying under the limit of 200
    // shows that the status ended the loop.
    EXPECT_GE(draws, VideoClips::kFramesPerSecond - 2);
    EXPECT_LT(draws, 200);
    EXPECT_EQ(events, (std::vector<std::string>{"video_start", "video_end"}));
    EXPECT_EQ(CallReal("video_get_status"), 0.0);
    // An ended clip answers -2, apart from the -1 for no video, and further draws queue no second
    // end event.
    EXPECT_EQ(DrawAfter(kFramePeriod).status, -2.0);
    EXPECT_TRUE(VideoEvents().empty());
}

TEST_F(VideoTest, ALoopingClipStartsAgainWithoutAnEndEvent) {
    // Set before the open, which works because the loop flag belongs to the process and not to the
    // player.
    Call("video_enable_loop", {Real(1.0)});
    const RValue looping = Call("video_is_looping");
    EXPECT_EQ(RValue_Kind(&looping), VALUE_BOOL);
    EXPECT_EQ(looping.val, 1.0);
    ASSERT_EQ(CallReal("video_open", {Str(VideoClips::kShort)}), 0.0);
    std::vector<std::string> events = VideoEvents();
    double last = 0.0;
    bool wrapped = false;
    // Sixty periods of 40 ms make 2.4 seconds, enough for the short clip to wrap. The check after
    // the loop makes sure that it did.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(DrawAfter(kFramePeriod).status, 0.0) << "draw " << i << "\n" << Console();
        const double position = CallReal("video_get_position");
        // Only a restart lets the position fall. It must land within the first picture, at 40 ms
        // or less.
        if (position < last) {
            wrapped = true;
            EXPECT_LE(position, 40.0);
        }
        last = position;
        for (const std::string& e : VideoEvents()) events.push_back(e);
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(events, std::vector<std::string>{"video_start"});
}

TEST_F(VideoTest, SeekingClampsIntoTheClipAndPlaysOnFromThere) {
    OpenAndShow(VideoClips::kClip);
    EXPECT_NEAR(CallReal("video_get_duration"), 3000.0, 40.0);

    // A negative time lands on the first picture, at 0.
    Call("video_seek_to", {Real(-500.0)});
    DrawAfter(kFramePeriod);
    EXPECT_EQ(CallReal("video_get_position"), 0.0);

    // Past the end the seek lands on the last picture, which starts one period before the end:
    // 3000 - 40 = 2960 ms.
    Call("video_seek_to", {Real(CallReal("video_get_duration") + 1.0)});
    DrawAfter(kFramePeriod);
    EXPECT_NEAR(CallReal("video_get_position"), 3000.0 - 40.0, 1.0);

    ClearConsole();
    Call("video_seek_to", {Real(1500.0)});
    EXPECT_NE(Console().find("video_sync = 1 audio_sync = 1\n"), std::string::npos) << Console();
    EXPECT_EQ(Console().find("Unable to sync"), std::string::npos);
    // Drawn without moving the clock, so the picture sought is shown at once and not a period
    // later.
    const VideoDrawResult landed = Video_Draw();
    EXPECT_EQ(landed.status, 0);
    const double position = CallReal("video_get_position");
    // Pictures start every 40 ms, so 1500 falls midway between those at 1480 and 1520, and either
    // is accepted.
    EXPECT_GE(position, 1480.0);
    EXPECT_LE(position, 1520.0);
    ExpectClipPicture(Read(landed.lumaSurface, 1), Read(landed.chromaSurface, 2));
    // Sound plays on from the new place.
    EXPECT_NE(Video_GetVoice(), -1);
    EXPECT_TRUE(Audio_SoundIsPlaying(Video_GetVoice()));
    DrawAfter(kFramePeriod);
    EXPECT_NEAR(CallReal("video_get_position"), position + 40.0, 1.0);
}

TEST_F(VideoTest, PauseStopsSoundAndPicturesAndResumeGoesOn) {
    OpenAndShow(VideoClips::kClip);
    const int32_t voice = Video_GetVoice();
    ASSERT_NE(voice, -1) << Console();
    EXPECT_TRUE(Audio_SoundIsPlaying(voice));

    Call("video_pause");
    EXPECT_EQ(CallReal("video_get_status"), 3.0);
    EXPECT_FALSE(Audio_SoundIsPlaying(voice));
    const double paused = CallReal("video_get_position");
    // Half a second is more than twelve periods, yet the position must not move while paused.
    DrawAfter(500000);
    EXPECT_EQ(CallReal("video_get_position"), paused);

    Call("video_resume");
    EXPECT_EQ(CallReal("video_get_status"), 2.0);
    // This draw comes at the moment of resuming and the next a period later, after which the
    // position must have passed the paused one.
    DrawNow();
    DrawAfter(kFramePeriod);
    EXPECT_GT(CallReal("video_get_position"), paused);
    // The sound decoded since plays again.
    EXPECT_NE(Video_GetVoice(), -1);
    EXPECT_TRUE(Audio_SoundIsPlaying(Video_GetVoice()));

    Call("video_set_volume", {Real(0.5)});
    EXPECT_EQ(CallReal("video_get_volume"), 0.5);
    // The new volume may take a few ticks to reach the voice, so this polls for up to 50 rounds of
    // 2 ms. The sleep is real time, which the test's clock does not see.
    for (int i = 0; i < 50 && std::abs(Audio_SoundGetGain(Video_GetVoice()) - 0.5f) > 1e-3f; ++i) {
        Audio_Tick();
        usleep(2000);
    }
    EXPECT_NEAR(Audio_SoundGetGain(Video_GetVoice()), 0.5, 1e-3);
}

TEST_F(VideoTest, LoopFlagAndVolumeBelongToTheProcessAndCarryIntoTheNextVideo) {
    // The defaults hold only if changes made by earlier tests in this process were undone by the
    // teardown.
    EXPECT_EQ(CallReal("video_get_volume"), 1.0);
    EXPECT_FALSE(Video_IsLooping());
    Call("video_set_volume", {Real(0.25)});
    Call("video_enable_loop", {Real(1.0)});
    EXPECT_EQ(CallReal("video_get_volume"), 0.25);
    EXPECT_TRUE(Video_IsLooping());
    OpenAndShow(VideoClips::kClip);
    // The gain is right without any polling, because the volume was set before the sound started.
    EXPECT_NEAR(Audio_SoundGetGain(Video_GetVoice()), 0.25, 1e-3);
}

// Files that cannot be played: the reason printed, -1, and no player left.
TEST_F(VideoTest, FilesThatCannotBePlayedFailWithTheirReason) {
    struct Case {
        const char* name;
        std::string message;
    };
    // The silent clip is refused although its file can be opened, because a video without an audio
    // stream is not played. The other two already fail at opening.
    const Case cases[] = {
        {VideoClips::kSilent,
         "video_open: Could not find audio stream in " + Path(VideoClips::kSilent) + "\n"},
        {VideoClips::kNotVideo, "video_open: Cannot open " + Path(VideoClips::kNotVideo) + "\n"},
        {"missing.avi", "video_open: Cannot open " + Path("missing.avi") + "\n"},
    };
    for (const Case& c : cases) {
        ClearConsole();
        EXPECT_EQ(CallReal("video_open", {Str(c.name)}), -1.0) << c.name;
        // Searched for and not compared whole, so other console text around the reason does no
        // harm.
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
        EXPECT_FALSE(Video_IsOpen()) << c.name;
        EXPECT_EQ(DrawNow().status, -1.0);
    }
    // None of the failed opens may leave a video_start behind.
    EXPECT_TRUE(VideoEvents().empty());
}

TEST_F(VideoTest, MissingLibrariesLeaveVideoUnavailableUntilTheyCanBeBound) {
    const struct {
        int index;
        const char* message;
    } cases[] = {
        {0, "video_open: Cannot load avcodec - video playback not available\n"},
        {4, "video_open: Cannot load swresample - video playback not available\n"},
    };
    for (const auto& c : cases) {
        // Libraries that were already bound would stay in use, so the binding is forgotten before
        // the file name is changed.
        Video_ForgetBindingForTest();
        g_VideoLibraries[c.index].file = "/nonexistent/library.so";
        ClearConsole();
        EXPECT_EQ(CallReal("video_open", {Str(VideoClips::kClip)}), -1.0);
        EXPECT_EQ(Console(), c.message);
        EXPECT_FALSE(Video_IsOpen());
        // Put back before the next round, or the first library would fail again and hide the
        // message for the later one.
        g_VideoLibraries[c.index] = kVideoDefaultLibraries[c.index];
    }
    // Works without forgetting the binding again, so a failed attempt is not remembered.
    EXPECT_EQ(CallReal("video_open", {Str(VideoClips::kClip)}), 0.0) << Console();
}

TEST_F(VideoTest, ATruncatedClipPlaysWhatItHoldsAndEnds) {
    ASSERT_EQ(CallReal("video_open", {Str(VideoClips::kTruncated)}), 0.0) << Console();
    std::vector<std::string> events;
    const int draws = PlayToTheEnd(300, &events);
    // Fewer draws than the limit shows that the clip ended by itself, with the usual single end
    // event, despite its missing tail.
    EXPECT_LT(draws, 300);
    EXPECT_GT(draws, 10);
    EXPECT_EQ(events, (std::vector<std::string>{"video_start", "video_end"}));
}

// A playlist in the game's folder must not reach the network: only local files are opened.
TEST_F(VideoTest, APlaylistNamingAnAddressIsRefusedWithoutConnecting) {
    // Non-blocking, so that the accept at the end returns at once when nobody has connected.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    // The port stays 0 from the initialiser, which lets the system pick a free one. getsockname
    // then tells which, for the URL.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // Two ways to the listener: this list names a remote segment directly, and the nested one
    // below names a remote playlist.
    WriteWholeFile(Path("list.m3u8"), "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" +
                                          url + "segment.ts\n#EXT-X-ENDLIST\n");
    WriteWholeFile(Path("nested.m3u8"), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n" + url + "list.m3u8\n");

    for (const char* name : {"list.m3u8", "nested.m3u8"}) {
        ClearConsole();
        EXPECT_EQ(CallReal("video_open", {Str(name)}), -1.0) << name;
        EXPECT_NE(Console().find("video_open: Cannot open " + Path(name) + "\n"), std::string::npos)
            << Console();
        EXPECT_FALSE(Video_IsOpen());
    }
    // A connection would wait in the listener's queue even if its client had since gone, so a
    // failing accept with EAGAIN shows that none was made.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    close(listener);
}

// Three seconds of sound in one packet resample to more than the output block holds: converted in
// pieces, the part the full queue cannot take reported, nothing written past the block (ASan).
TEST_F(VideoTest, SoundLargerThanTheOutputBlockIsConvertedInPieces) {
    ASSERT_EQ(CallReal("video_open", {Str(VideoClips::kOnePacketSound)}), 0.0) << Console();
    DrawNow();
    DrawAfter(kFramePeriod);
    const std::string text = Console();
    // A literal %d would mean that the message was printed without its number filled in.
    EXPECT_EQ(text.find("Dropped %d"), std::string::npos);
    // Each piece the full queue could not take is reported on its own.
    const std::regex line("Dropped ([0-9]+) audio samples \\(queue full\\)!\n");
    long dropped = 0;
    int pieces = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        // Adds up the numbers of all the reports, since the total is what can be worked out
        // beforehand.
        dropped += std::stol((*it)[1]);
        ++pieces;
    }
    EXPECT_EQ(pieces, 2) << text;
    // 3 s at 44,100 Hz less what 64 buffers of 1,024 sample frames hold (the resampler keeps a few).
    EXPECT_GE(dropped, 3 * 44100 - 64 * 1024 - 64);
    // 3 * 44100 is 132300 and 64 * 1024 is 65536, so at most 66764 samples are dropped. The 64
    // allowed below that are those the resampler may hold back.
    EXPECT_LE(dropped, 3 * 44100 - 64 * 1024);
    // Matches only a report that ends without the "(queue full)" reason, so a loss of any other
    // kind fails here.
    EXPECT_EQ(text.find("audio samples!\n"), std::string::npos) << text;
}

} // namespace video_test
