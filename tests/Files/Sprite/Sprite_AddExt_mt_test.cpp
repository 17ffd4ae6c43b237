// sprite_add_ext on real job-manager workers: files of the save area and the bundle and bodies from a
// loopback HTTP server are decoded on the workers into frame records cut to each frame's visible
// pixels, the sprite takes them on the main thread, and event 60 reports each ending.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics/TextureLoadManager.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Runner/Runner.h"
#include "Platform/JobManager.h"
#include "support/FileAreas.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingConsoles.h"
#include "support/RunTimeSprites.h"

namespace {

// Frame i of a strip of frames m wide: an opaque box from (i + 1, 1) to (i + 2, 2) within the frame,
// transparent elsewhere; frames listed in `empty` have no visible pixel.
std::string Strip(int frames, int m, int height, std::vector<int> empty = {}) {
    // The strip is frames * m pixels wide and x / m names the frame. Strip(3, 8, 5, {2}) is 24 x
    // 5: frame 0 is opaque at strip x 1..2, frame 1 at 10..11, and frame 2 is blank.
    return RunTimePng(frames * m, height, [=](int x, int y) {
        const int i = x / m, c = x % m;
        for (int e : empty)
            if (e == i) return Rgba8{0, 0, 0, 0};
        const bool inside = c >= i + 1 && c <= i + 2 && y >= 1 && y <= 2;
        return inside ? Rgba8{0, 255, 0, 255} : Rgba8{0, 0, 0, 0};
    });
}

// Gives each test a running job manager of its own behind g_pJobManager. A test starts a load, may
// change the sprite while it is pending, and then calls Finish, which lets the main thread take
// the result.
class SpriteAddExtTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedJobs = g_pJobManager;
        m_jobs = new JobManager();
        m_jobs->Init();
        g_pJobManager = m_jobs;
    }
    void TearDown() override {
        // Shutdown runs while the global still names this manager, and the global is restored
        // before the delete, so it is not left pointing at freed memory.
        m_jobs->Shutdown();
        g_pJobManager = m_savedJobs;
        delete m_jobs;
    }
    // Steps the manager and pumps until the first event 60 (the workers' decode bounds the wait).
    ImageEvent Finish() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            g_pTextureLoadManager->Update();
            std::vector<ImageEvent> events = PumpImageEvents();
            // The first event of a batch is returned and the others are dropped, so a test keeps
            // one load outstanding per call.
            if (!events.empty()) return events.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // ADD_FAILURE does not stop the test: the caller goes on with a default event, and its own
        // checks then run against that.
        ADD_FAILURE() << "no event 60";
        return {};
    }

    // These members are built before SetUp and destroyed after TearDown, so the areas and tables
    // outlive the workers that may read from them.
    FileAreas m_areas;
    RunTimeSpriteTables m_tables;
    RecordingSlot m_console{g_MainConsole};
    JobManager* m_jobs = nullptr;
    JobManager* m_savedJobs = nullptr;
};

TEST_F(SpriteAddExtTest, EachFramesRecordIsCutToItsVisiblePixelsAndTheBoxCoversEveryFrame) {
    // Frame 2 has no visible pixel: a 1 x 1 record of target size 0 that draws nothing.
    m_areas.PutBundle("walk.png", Strip(3, 8, 5, {2}));
    const int32_t index = Sprite_AddExt("walk.png", 3, 2, 1, false);
    ASSERT_GE(index, 0);
    // The index is handed out at once, but the sprite has no frames until Finish steps the manager
    // on this thread.
    EXPECT_EQ(Sprite_Get(index)->m_frameCount, 0) << "nothing before the event";
    const ImageEvent e = Finish();
    EXPECT_EQ(e.filename, "walk.png");
    EXPECT_EQ(e.id, index);
    EXPECT_EQ(e.httpStatus, 0) << "no transfer";
    EXPECT_EQ(e.status, 0);
    const CSprite* s = Sprite_Get(index);
    ASSERT_EQ(s->m_frameCount, 3);
    EXPECT_EQ(s->m_width, 8);
    EXPECT_EQ(s->m_height, 5);
    EXPECT_EQ(s->m_xOrigin, 2);
    // All three records share this one texture; the width of 8 comes from 24 / 3.
    ASSERT_EQ(s->m_textureCount, 1);
    for (int i = 0; i < 2; ++i) {
        const TexturePageEntryFields f = RecordOf(s, i);
        // x counts from the left of the strip, xOffset from the left of the frame. For i = 1 the
        // record starts at 8 + 1 + 1 = 10 and its offset is 10 - 8 = 2.
        EXPECT_EQ(f.x, i * 8 + i + 1) << i;
        EXPECT_EQ(f.y, 1) << i;
        EXPECT_EQ(f.w, 2) << i;
        EXPECT_EQ(f.xOffset, i + 1) << "target x = smallest x - i * m";
        EXPECT_EQ(f.cropWidth, 2) << i;
        EXPECT_EQ(f.originalWidth, 8) << i;
        EXPECT_EQ(f.originalHeight, 5) << i;
        EXPECT_EQ(f.texture, s->m_pTextures[0]) << i;
        // A record is looked up by its own address as an integer, so it has to be registered as
        // well as stored in the sprite.
        EXPECT_NE(GR_Texture_FindPageEntry(int64_t(reinterpret_cast<intptr_t>(s->m_ppFrames[i]))), nullptr);
    }
    const TexturePageEntryFields blank = RecordOf(s, 2);
    EXPECT_EQ(blank.w, 1);
    EXPECT_EQ(blank.cropWidth, 0);
    EXPECT_EQ(blank.cropHeight, 0);
    // Frame 0 covers x 1..2, frame 1 x 2..3 of its frame.
    EXPECT_EQ(s->m_bboxLeft, 1.0f);
    // The blank frame 2 takes no part in the union; a box at 0 for it would have pulled the left
    // edge from 1 to 0.
    EXPECT_EQ(s->m_bboxRight, 3.0f);
    EXPECT_EQ(s->m_bboxTop, 1.0f);
    EXPECT_EQ(s->m_bboxBottom, 2.0f);
}

TEST_F(SpriteAddExtTest, FailuresEndInTheirStatuses) {
    m_areas.PutSave("junk.png", "no image in here");
    // 30 bytes hold the 8-byte signature, the chunk length and type, the 13 bytes of IHDR data and
    // one byte of its checksum, so the magic is right but there are no pixels.
    m_areas.PutSave("short.png", Strip(1, 4, 4).substr(0, 30));
    struct Case {
        const char* name;
        double id; // -2: the new index
        double status;
    } cases[] = {
        {"missing.png", -1, -3},
        {"junk.png", -2, -5},
        {"short.png", -2, -5},
    };
    for (const Case& c : cases) {
        const int32_t before = g_Sprites.count;
        const int32_t index = Sprite_AddExt(c.name, 1, 0, 0, false);
        const ImageEvent e = Finish();
        EXPECT_EQ(e.filename, c.name);
        EXPECT_EQ(e.status, c.status) << c.name;
        // A missing file is refused in the call itself, yet still reports an event with id -1.
        // Bytes that do not decode fail after the index was given out, so that slot stays, with no
        // frames.
        if (c.id == -1) {
            EXPECT_EQ(index, -1) << c.name;
            EXPECT_EQ(e.id, -1) << c.name;
            EXPECT_EQ(g_Sprites.count, before) << "the slot was given back";
        } else {
            EXPECT_EQ(e.id, index) << c.name;
            EXPECT_EQ(Sprite_Get(index)->m_frameCount, 0) << c.name;
        }
    }
}

TEST_F(SpriteAddExtTest, DeletingTheSpriteDuringTheLoadEndsInMinusTwoAndTouchesOnlyTheRequest) {
    m_areas.PutSave("walk.png", Strip(2, 8, 4));
    const int32_t index = Sprite_AddExt("walk.png", 2, 0, 0, false);
    // Nothing steps the manager between the add and the delete, so the sprite cannot have taken
    // its frames yet.
    ASSERT_TRUE(Sprite_Delete(index));
    const ImageEvent e = Finish();
    EXPECT_EQ(e.id, index);
    EXPECT_EQ(e.status, -2);
    EXPECT_EQ(Sprite_Get(index), nullptr);
}

TEST_F(SpriteAddExtTest, ALoadEndingAfterItsSpriteWasReplacedLeavesTheReplacement) {
    m_areas.PutSave("walk.png", Strip(2, 8, 4));
    m_areas.PutSave("still.png", RunTimePng(5, 5, [](int, int) { return Rgba8{255, 0, 0, 255}; }));
    const int32_t index = Sprite_AddExt("walk.png", 2, 0, 0, false);
    // The replacement loads within the call. Its 5-pixel width and single frame differ from the
    // pending strip's 8 pixels and two frames, so a late takeover would show in the checks below.
    ASSERT_TRUE(Sprite_Replace(index, "still.png", 1, false, false, false, 0, 0));
    const ImageEvent e = Finish();
    EXPECT_EQ(e.id, index);
    EXPECT_EQ(e.status, -2);
    EXPECT_EQ(Sprite_Get(index)->m_width, 5);
    EXPECT_EQ(Sprite_Get(index)->m_frameCount, 1);
}

TEST_F(SpriteAddExtTest, APngOverHttpWithPrefetchEndsInStatusZeroWithTheFramesRecords) {
    LoopbackHttpServer server;
    ASSERT_NE(server.Port(), 0) << "the loopback server could not start";
    server.Serve("/walk.png", {200, "", Strip(2, 8, 4)});
    server.Serve("/gone.png", {404, "", "not found"});
    const std::string url = server.Url("/walk.png");
    const int32_t index = Sprite_AddExt(url.c_str(), 2, 0, 0, true);
    ASSERT_GE(index, 0);
    const ImageEvent e = Finish();
    EXPECT_EQ(e.filename, url);
    // The event carries the server's own code here, where a load from a file reports 0.
    EXPECT_EQ(e.httpStatus, 200);
    EXPECT_EQ(e.status, 0);
    const CSprite* s = Sprite_Get(index);
    ASSERT_EQ(s->m_frameCount, 2);
    EXPECT_EQ(RecordOf(s, 1).x, 8 + 2);
    EXPECT_EQ(RecordOf(s, 1).xOffset, 2);

    // The second load starts after the first has reported, because Finish returns whichever event
    // comes first.
    const std::string gone = server.Url("/gone.png");
    const int32_t failed = Sprite_AddExt(gone.c_str(), 1, 0, 0, true);
    const ImageEvent f = Finish();
    EXPECT_EQ(f.id, failed);
    EXPECT_EQ(f.httpStatus, 404);
    EXPECT_EQ(f.status, -4);
}

} // namespace
