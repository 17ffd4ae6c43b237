// The asynchronous skeleton load of a texture-load manager request on real job-manager workers: both
// texts and every page file read (save area and bundle), the request walked through its states, the
// pages given textures on the main thread, and a missing text ending the request with status -4.
// Textures come from encoded data (no device is started).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/Runner/Runner.h"
#include "Platform/JobManager.h"
#include "support/FileAreas.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/SkeletonFixture.h"

namespace {

struct Event {
    int32_t subtype;
    double status;
};
// Set just while TakeEvents drains the queue; RecordEvent ignores whatever arrives when it is
// null.
std::vector<Event>* s_events = nullptr;

// The status is read during the callback, from the map that g_AsyncLoadMap names at that moment. A
// negative index means there is no map to read, and the event is dropped.
void RecordEvent(int64_t, int32_t, int32_t subtype) {
    if (s_events != nullptr && g_AsyncLoadMap >= 0) s_events->push_back({subtype, DsMapReal(g_AsyncLoadMap, "status")});
}

// Swaps the event hooks for the recorder, processes the completed requests once and puts the hooks
// back. SetUp and TearDown call it for its side effect, discarding leftover events so that they do
// not count in another test.
std::vector<Event> TakeEvents() {
    std::vector<Event> events;
    const IOEventCalls savedIo = g_IOEventCalls;
    const AsyncCalls savedAsync = g_AsyncCalls;
    g_IOEventCalls.raiseEventInPass = RecordEvent;
    g_AsyncCalls.sequenceRoomEvent = nullptr;
    s_events = &events;
    Http_ProcessCompleted();
    s_events = nullptr;
    g_IOEventCalls = savedIo;
    g_AsyncCalls = savedAsync;
    return events;
}

class SkeletonAsyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_Texture_ClearTable();
        TextureLoadManager_Create();
        m_savedJobs = g_pJobManager;
        m_jobs = new JobManager();
        m_jobs->Init();
        g_pJobManager = m_jobs;
        TakeEvents();
        // Each of the four files is put in just one area, two in the save area and two in the
        // bundle, so a complete load has to search both.
        m_areas.PutSave("art/hero.json", SkeletonFixtureText("hero.json"));
        m_areas.PutBundle("art/hero.atlas", SkeletonFixtureText("hero.atlas"));
        m_areas.PutBundle("art/hero.png", ReadWholeFile(SkeletonFixturePath("hero.png")));
        m_areas.PutSave("art/hero2.png", ReadWholeFile(SkeletonFixturePath("hero2.png")));
    }
    void TearDown() override {
        // The workers stop first, so no job still uses a request or skeleton while these are taken
        // apart.
        m_jobs->Shutdown();
        g_pJobManager = m_savedJobs;
        delete m_jobs;
        // The skeletons are members of this fixture, so the requests let go of them before
        // DropAll; they are freed separately below.
        for (SpriteLoadRequest* r : m_requests) r->skeletonData = nullptr;
        g_pTextureLoadManager->DropAll();
        for (SkeletonSpriteData& d : m_data) SkeletonSprite_Free(&d);
        GR_Texture_FreeAll();
        TakeEvents();
    }

    // Requests that run at the same time need different slots, since each one's workers fill the
    // m_data element it is given.
    SpriteLoadRequest* Start(const char* path, bool prefetch, int32_t slot) {
        SpriteLoadRequest* r = g_pTextureLoadManager->NewSpriteRequest(0, path, 1, 0, 0, prefetch);
        m_requests.push_back(r);
        r->skeletonData = &m_data[slot];
        // The request has to be in state 1 before the load starts, as the workers move it on from
        // there.
        g_pTextureLoadManager->ProcessSpriteRequest(r, true); // queued, waiting
        // True means that the load was started. A missing file also gets this far and shows up
        // later in the request's state.
        EXPECT_TRUE(SkeletonSprite_LoadFromFiles(&m_data[slot], path, r->id));
        return r;
    }
    // Waits for the workers to leave the state the request is in; the states passed through.
    static int32_t WaitLeaving(const SpriteLoadRequest* r, int32_t state) {
        // The limit turns a stuck job into a failed comparison instead of a hang: after 60 seconds
        // the unchanged state is returned.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (r->state.load() == state && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return r->state.load();
    }

    FileAreas m_areas;
    JobManager* m_jobs = nullptr;
    JobManager* m_savedJobs = nullptr;
    SkeletonSpriteData m_data[2];
    std::vector<SpriteLoadRequest*> m_requests;
};

TEST_F(SkeletonAsyncTest, BothTextsAndEveryPageAreReadAndEachPageGetsItsTexture) {
    SpriteLoadRequest* r = Start("art/hero.json", false, 0);
    // Workers take the request from 1 to 2 once both texts are parsed. It then waits there until
    // the main thread processes it again, which starts the page reads in state 3.
    ASSERT_EQ(WaitLeaving(r, 1), 2);
    EXPECT_TRUE(SkeletonSprite_IsValid(&m_data[0]));
    ASSERT_EQ(r->pageCount.load(), 2);
    // The page path is the skeleton's directory joined with the name in the atlas.
    EXPECT_STREQ(r->pagePaths[0], "art/hero.png");
    EXPECT_STREQ(r->pagePaths[1], "art/hero2.png");
    EXPECT_EQ(r->pages[0], m_data[0].atlas->pages);
    g_pTextureLoadManager->ProcessSpriteRequest(r, true);
    // Without prefetching, state 3 goes straight to 6: the file bytes are kept in pageData and
    // nothing is decoded, hence the null pagePixels.
    ASSERT_EQ(WaitLeaving(r, 3), 6);
    for (int32_t i = 0; i < 2; ++i) {
        ASSERT_NE(r->pageData[i], nullptr) << i;
        EXPECT_EQ(r->pagePixels[i], nullptr) << i;
    }
    SkeletonSprite_FinishAsyncPages(r);
    // The textures hang on the individual pages, so the atlas's own renderer object stays null.
    EXPECT_EQ(m_data[0].atlas->rendererObject, nullptr);
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t texture = SkeletonSprite_GetAtlasPageTexture(&m_data[0], i);
        ASSERT_GE(texture, 0) << i;
        EXPECT_EQ(GR_Texture_GetEntry(texture)->width, 4);
        EXPECT_EQ(r->pageData[i], nullptr) << "the texture took the file's bytes";
    }
    EXPECT_NE(SkeletonSprite_GetAtlasPageTexture(&m_data[0], 0), SkeletonSprite_GetAtlasPageTexture(&m_data[0], 1));
}

TEST_F(SkeletonAsyncTest, PrefetchingDecodesEveryPageOnTheWorkers) {
    SpriteLoadRequest* r = Start("art/hero.json", true, 0);
    ASSERT_EQ(WaitLeaving(r, 1), 2);
    g_pTextureLoadManager->ProcessSpriteRequest(r, true);
    // Prefetching adds two states: 4, with the files read and waiting for the main thread, and 5,
    // with the workers decoding. The request then reaches 6 with pixels ready.
    ASSERT_EQ(WaitLeaving(r, 3), 4);
    g_pTextureLoadManager->ProcessSpriteRequest(r, true);
    ASSERT_EQ(WaitLeaving(r, 5), 6);
    for (int32_t i = 0; i < 2; ++i) {
        ASSERT_NE(r->pagePixels[i], nullptr) << i;
        EXPECT_EQ(r->pageWidths[i], 4);
        EXPECT_EQ(r->pageHeights[i], 4);
    }
}

TEST_F(SkeletonAsyncTest, AMissingTextEndsTheRequestWithStatusMinusFour) {
    // The valid edge beside it: the same pair in the bundle only still loads.
    m_areas.PutBundle("other/hero.json", SkeletonFixtureText("hero.json"));
    m_areas.PutBundle("other/hero.atlas", SkeletonFixtureText("hero.atlas"));
    SpriteLoadRequest* missing = Start("art/nothing.json", false, 0);
    SpriteLoadRequest* present = Start("other/hero.json", false, 1);
    // The worker leaves the failure in state 13; the main thread's next call turns it into 10 and
    // queues the event. The other request still reaches 2, unaffected.
    EXPECT_EQ(WaitLeaving(missing, 1), 13);
    EXPECT_EQ(WaitLeaving(present, 1), 2);
    g_pTextureLoadManager->ProcessSpriteRequest(missing, true);
    EXPECT_EQ(missing->state.load(), 10);
    const std::vector<Event> events = TakeEvents();
    // Just one event: the request waiting in state 2 has raised none.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, ASYNC_EVENT_IMAGE_LOADED);
    EXPECT_EQ(events[0].status, -4.0);
}

TEST_F(SkeletonAsyncTest, ARequestIdThatNamesNoRequestFails) {
    // The files exist, so the id alone causes the failure, and it is reported directly by the
    // return value.
    EXPECT_FALSE(SkeletonSprite_LoadFromFiles(&m_data[0], "art/hero.json", 12345));
}

} // namespace
