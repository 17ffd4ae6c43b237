// The texture-load manager with real job-manager workers: groups loaded and unloaded by name and
// index, pages borrowing the fallback until their request completes, automatic loading switched off,
// cancelling during a decode, completions for requests that are gone, unreadable pages, and sprite
// requests raising the image event. Page files live in a temporary bundle; the device is not started,
// so pages decode on the workers and stay resident as records.
#include "Files/Graphics/TextureLoadManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Main.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "qoif/QoifEncoder.h"
#include "support/CaptureStdout.h"
#include "support/PngWriter.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/ValueMakers.h"

namespace {

// An Async event the manager posted, as its map read while the event ran (the pump destroys the map
// after the event).
struct TakenEvent {
    int32_t subtype;
    std::string filename;
    double id;
    double httpStatus;
    double status;
};
std::vector<TakenEvent>* s_takenEvents = nullptr;
std::string MapText(int32_t map, const char* key);
double MapReal(int32_t map, const char* key);

void RecordEvent(int64_t, int32_t, int32_t subtype) {
    if (s_takenEvents == nullptr || g_AsyncLoadMap < 0) return;
    s_takenEvents->push_back({subtype, MapText(g_AsyncLoadMap, "filename"), MapReal(g_AsyncLoadMap, "id"),
                              MapReal(g_AsyncLoadMap, "http_status"), MapReal(g_AsyncLoadMap, "status")});
}

// Delivers every event posted so far through one pump, recording each instead of running scripts.
std::vector<TakenEvent> TakeEvents() {
    std::vector<TakenEvent> events;
    const IOEventCalls savedIo = g_IOEventCalls;
    const AsyncCalls savedAsync = g_AsyncCalls;
    g_IOEventCalls.raiseEventInPass = RecordEvent;
    g_AsyncCalls.sequenceRoomEvent = nullptr;
    s_takenEvents = &events;
    Http_ProcessCompleted();
    s_takenEvents = nullptr;
    g_IOEventCalls = savedIo;
    g_AsyncCalls = savedAsync;
    return events;
}

class TextureLoadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Game_SetProjectName("Groups");
        Platform_ForgetPaths();
        mkdir(m_bundle.Path().c_str(), 0700);
        Platform_SetGameDirectory((m_bundle.Path() + "/").c_str());
        {
            CaptureStdout quiet;
            m_save = Platform_GetSaveDirectory();
            Platform_GetProgramDirectory();
        }
        GR_Texture_ClearTable();
        TextureLoadManager_Create();
        m_manager = g_pTextureLoadManager;
        m_manager->SetAutoLoad(true);
        m_savedJobs = g_pJobManager;
        m_jobs = new JobManager();
        m_jobs->Init();
        g_pJobManager = m_jobs;
        // The fallback every page not resident borrows.
        m_fallback = GR_Texture_WrapNative(new GLTexture(), 4, 4);
        m_tpe[20] = uint8_t(m_fallback);
        m_images[0] = EmbeddedImage{"fallbacktexture", m_tpe};
        g_EmbeddedImages.items = m_images;
        g_EmbeddedImages.count = 1;
        EmbeddedImage_FindFallbackTexture();
        // Pages: grp_0, grp_1 (group 0), bad_0 (group 1, no file), a page of the default group.
        m_pages[0] = Page(0, 0, 0);
        m_pages[1] = Page(1, 0, 1);
        m_pages[2] = Page(2, 1, 0);
        m_pages[3] = Page(3, 3, 0);
        GR_Texture_GetEntry(m_pages[3])->inDefaultGroup = 1;
        m_lists[0][0] = m_pages[0];
        m_lists[0][1] = m_pages[1];
        m_lists[1][0] = m_pages[2];
        m_lists[3][0] = m_pages[3];
        m_groups[0] = Group("grp", 1, m_lists[0], 2);
        m_groups[1] = Group("bad", 1, m_lists[1], 1);
        m_groups[2] = Group("Level", 0, nullptr, 0);
        m_groups[3] = Group("__Qx__", 1, m_lists[3], 1);
        m_groups[4] = Group("empty", 1, nullptr, 0);
        g_TextureGroups.items = m_groups;
        g_TextureGroups.count = 5;
        WritePng(m_bundle.File("grp_0.png"), 3);
        WritePng(m_bundle.File("grp_1.png"), 5);
        WritePng(m_bundle.File("__qx___0.png"), 2);
        TakeEvents(); // what earlier tests posted
        m_log.Clear();
    }
    void TearDown() override {
        m_jobs->Shutdown();
        g_pJobManager = m_savedJobs;
        GR_Texture_FreeAll(); // drops the requests left
        delete m_jobs;
        m_manager->SetAutoLoad(true);
        g_TextureDebugMessages = 0;
        g_SpriteLoadCalls = SpriteLoadCalls{nullptr, nullptr, nullptr};
        g_TextureGroups = TextureGroupTable();
        g_EmbeddedImages = EmbeddedImageTable();
        EmbeddedImage_FindFallbackTexture();
        TakeEvents(); // what earlier tests posted
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }

    static TextureGroup Group(const char* name, int32_t type, int32_t* list, int32_t count) {
        TextureGroup g;
        g.name = name;
        g.extension = ".png";
        g.loadType = type;
        g.loaded = type == 0;
        g.textures = list;
        g.textureCount = count;
        return g;
    }
    static int32_t Page(int32_t pageIndex, int32_t group, uint32_t inGroup) {
        const int32_t slot = GR_Texture_AddFromData(nullptr, 0, false);
        TextureEntry* e = GR_Texture_GetEntry(slot);
        e->pageIndex = pageIndex;
        e->groupIndex = group;
        e->indexInGroup = inGroup;
        return slot;
    }
    static void WritePng(const std::string& path, int width) {
        WriteWholeFile(path, EncodePNG_RGBA(width, 2, std::vector<uint8_t>(size_t(width) * 8, 0x7F)));
    }
    // Group "grp" as a game may ship it: page files without an extension, the first a PNG and the
    // second in the runner's own format, each told apart by its first bytes.
    void UseMixedFormatGroup(const std::vector<uint8_t>& second) {
        m_groups[0].extension = nullptr;
        WriteWholeFile(m_bundle.File("grp_0"), EncodePNG_RGBA(3, 2, std::vector<uint8_t>(3 * 8, 0x7F)));
        WriteWholeFile(m_bundle.File("grp_1"), std::string(second.begin(), second.end()));
    }
    static std::vector<uint8_t> Qoif(int width) {
        std::vector<uint8_t> rgba(size_t(width) * 8);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37);
        return Qoif_Encode(rgba.data(), width, 2);
    }
    static bool Resident(int32_t page) {
        const TextureEntry* e = GR_Texture_GetEntry(page);
        return e->native != nullptr && e->borrowed == 0;
    }
    // Frames (Update, then a short wait for the workers) until done, at most 2,000.
    bool Frames(const std::function<bool()>& done, int* taken = nullptr) {
        for (int i = 0; i < 2000; ++i) {
            if (done()) {
                if (taken != nullptr) *taken = i;
                return true;
            }
            m_manager->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    TempHome m_home;
    TempDir m_bundle;
    std::string m_save;
    TextureLoadManager* m_manager = nullptr;
    JobManager* m_jobs = nullptr;
    JobManager* m_savedJobs = nullptr;
    int32_t m_fallback = -1;
    uint8_t m_tpe[22] = {};
    EmbeddedImage m_images[1];
    int32_t m_pages[4] = {};
    int32_t m_lists[4][2] = {};
    TextureGroup m_groups[5];
    RecordingConsoles m_log;
};

TEST_F(TextureLoadManagerTest, ADynamicGroupLoadsByNameUnloadsAndReloadsOnADraw) {
    const std::vector<uint8_t> qoif = Qoif(5);
    ASSERT_FALSE(qoif.empty());
    UseMixedFormatGroup(qoif);
    EXPECT_EQ(TextureGroup_GetStatus(0), 0);
    ASSERT_TRUE(m_manager->LoadGroupByName("GRP", false, true));
    EXPECT_EQ(TextureGroup_GetStatus(0), 1);
    // A second load while the first is pending is refused.
    EXPECT_FALSE(m_manager->LoadGroupByName("grp", false, true));
    int frames = 0;
    ASSERT_TRUE(Frames([] { return TextureGroup_GetStatus(0) >= 2; }, &frames))
        << Resident(m_pages[0]) << Resident(m_pages[1]) << m_log.Text() << m_manager->TextureQueueCount();
    EXPECT_LE(frames, 8) << "a page takes one step a frame: a few frames suffice";
    EXPECT_TRUE(Resident(m_pages[0]));
    EXPECT_TRUE(Resident(m_pages[1]));
    EXPECT_EQ(GR_Texture_GetEntry(m_pages[1])->width, 5);
    // Loaded: true at once, nothing queued.
    EXPECT_TRUE(m_manager->LoadGroup(0, false, true));
    ASSERT_TRUE(Frames([this] { return m_manager->GroupQueueCount() == 0 && m_manager->TextureQueueCount() == 0; }));

    ASSERT_TRUE(m_manager->UnloadGroupByName("grp"));
    EXPECT_EQ(TextureGroup_GetStatus(0), 0);
    EXPECT_EQ(GR_Texture_GetEntry(m_pages[0])->native, nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(m_pages[1])->native, nullptr);

    // A group-aware draw of one page brings the whole group back.
    const TextureEntry* drawn = GR_Texture_Get(m_pages[0], false, false, false, true);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->borrowed, 1);
    EXPECT_EQ(TextureGroup_GetStatus(0), 1);
    ASSERT_TRUE(Frames([this] { return Resident(m_pages[0]) && Resident(m_pages[1]); }));

    // A plain draw after another unload brings back only its page.
    ASSERT_TRUE(m_manager->UnloadGroup(0));
    ASSERT_NE(GR_Texture_Get(m_pages[1], false, false, false, false), nullptr);
    ASSERT_TRUE(Frames([this] { return Resident(m_pages[1]) && m_manager->TextureQueueCount() == 0; }));
    EXPECT_FALSE(Resident(m_pages[0]));
}

TEST_F(TextureLoadManagerTest, APrefetchedPageTheWorkerCannotDecodeFailsItsPageAndGroup) {
    // A packed page whose header reads well but whose body does not unpack: only a full decode finds
    // out, so a prefetched page must go to a worker rather than into a record decoded on first use.
    std::vector<uint8_t> rgba(5 * 8, 0x40);
    std::vector<uint8_t> packed = Qoif_EncodePacked(rgba.data(), 5, 2);
    ASSERT_GT(packed.size(), 12u);
    std::fill(packed.begin() + 12, packed.end(), uint8_t(0xA5));
    UseMixedFormatGroup(packed);
    ASSERT_TRUE(m_manager->LoadGroupByName("grp", true, true));
    const int64_t id = m_manager->FindGroupRequestId(0, true);
    ASSERT_GE(id, 0);
    std::vector<int32_t> seen;
    ASSERT_TRUE(Frames([&] {
        GroupLoadRequest* g = m_manager->FindGroupRequest(id);
        if (g == nullptr) return true;
        if (seen.empty() || seen.back() != g->state.load()) seen.push_back(g->state.load());
        return false;
    })) << m_log.Text();
    EXPECT_NE(std::find(seen.begin(), seen.end(), 6), seen.end());
    // The group ends failed as soon as one page fails; the other page's decode may still be on a
    // worker, so it is looked at once every page request has ended.
    ASSERT_TRUE(Frames([this] { return m_manager->TextureQueueCount() == 0; }));
    EXPECT_TRUE(Resident(m_pages[0]));
    EXPECT_FALSE(Resident(m_pages[1]));
    EXPECT_EQ(GR_Texture_GetEntry(m_pages[1])->loadFailed, -1);
    EXPECT_TRUE(m_groups[0].failed);
    EXPECT_EQ(m_log.Text(), "Texture page " + std::to_string(m_pages[1]) + ": cannot decode grp_1\n");
}

TEST_F(TextureLoadManagerTest, GroupsOfTheGameFileAndMissingGroupsAreReported) {
    struct Case {
        const char* what;
        std::function<bool(TextureLoadManager*)> call;
        bool result;
        std::string message;
    };
    const Case cases[] = {
        {"load a default group", [](TextureLoadManager* m) { return m->LoadGroupByName("level", false, true); }, true,
         "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"Level\" is "
         "of type Default\n"},
        {"unload it", [](TextureLoadManager* m) { return m->UnloadGroup(2); }, false,
         "TextureLoadManager::UnloadGroup(): Texture group Level is in WAD and can't be unloaded\n"},
        {"load a bad index", [](TextureLoadManager* m) { return m->LoadGroup(9, false, true); }, false,
         "TextureLoadManager::LoadGroup(): Texture group with index 9 not found\n"},
        {"load a bad name", [](TextureLoadManager* m) { return m->LoadGroupByName("nope", true, false); }, false,
         "TextureLoadManager::LoadGroup(): Texture group nope not found\n"},
        {"load no name", [](TextureLoadManager* m) { return m->LoadGroupByName(nullptr, true, false); }, false,
         "TextureLoadManager::LoadGroup(): Texture group  not found\n"},
        {"unload a bad index", [](TextureLoadManager* m) { return m->UnloadGroup(-1); }, false,
         "TextureLoadManager::UnloadGroup(): Texture group with index -1 not found\n"},
        {"unload a bad name", [](TextureLoadManager* m) { return m->UnloadGroupByName("nope"); }, false,
         "TextureLoadManager::UnloadGroup(): Texture group nope not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.Clear();
        EXPECT_EQ(c.call(m_manager), c.result);
        EXPECT_EQ(m_log.Text(), c.message);
    }
    EXPECT_EQ(m_manager->GroupQueueCount(), 0);
}

TEST_F(TextureLoadManagerTest, AnEmptyDynamicGroupCompletesAtOnceEvenSynchronously) {
    EXPECT_TRUE(m_manager->LoadGroup(4, true, false));
    EXPECT_EQ(TextureGroup_GetStatus(4), 3);
}

TEST_F(TextureLoadManagerTest, APageBorrowsTheFallbackUntilItsRequestCompletes) {
    TextureEntry* first = GR_Texture_Get(m_pages[1], false, false, false, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->borrowed, 1);
    EXPECT_EQ(first->native, GR_Texture_GetEntry(m_fallback)->native);
    EXPECT_EQ(m_manager->TextureQueueCount(), 1);
    // A second access while it loads queues nothing more.
    GR_Texture_Get(m_pages[1], false, false, false, false);
    EXPECT_EQ(m_manager->TextureQueueCount(), 1);
    ASSERT_TRUE(Frames([this] { return Resident(m_pages[1]); }));
    TextureEntry* later = GR_Texture_Get(m_pages[1], false, false, false, false);
    EXPECT_EQ(later, first);
    EXPECT_EQ(later->borrowed, 0);
    EXPECT_NE(later->native, GR_Texture_GetEntry(m_fallback)->native);
}

TEST_F(TextureLoadManagerTest, WithAutomaticLoadingOffOnlyDefaultGroupPagesQueue) {
    m_manager->SetAutoLoad(false);
    const TextureEntry* page = GR_Texture_Get(m_pages[0], false, false, false, true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->borrowed, 1);
    EXPECT_EQ(m_manager->TextureQueueCount() + m_manager->GroupQueueCount(), 0);
    const TextureEntry* own = GR_Texture_Get(m_pages[3], false, false, false, true);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(m_manager->TextureQueueCount() + m_manager->GroupQueueCount(), 2); // its group, and its page
    ASSERT_TRUE(Frames([this] { return Resident(m_pages[3]); }));
    EXPECT_FALSE(Resident(m_pages[0]));
}

TEST_F(TextureLoadManagerTest, CancellingDuringTheDecodeFreesThePixelsAndEndsCancelled) {
    m_groups[0].failed = true; // cleared once the request refreshes its group
    TextureLoadRequest* r = m_manager->NewTextureRequest(m_pages[0], true);
    const int64_t id = r->id;
    ASSERT_TRUE(m_manager->ProcessTextureRequest(r, true)); // queued, state 1
    m_manager->Update();                                    // the file is read: 3
    ASSERT_EQ(m_manager->FindTextureRequest(id)->state.load(), 3);
    // Holding the lock keeps the job's completion waiting while the request is cancelled.
    Mutex_Lock(m_manager->GetMutex());
    m_manager->Update(); // the decode job is queued: 4
    EXPECT_EQ(r->state.load(), 4);
    m_manager->FlagTextureEntries(m_pages[0], false);
    EXPECT_EQ(r->state.load(), 4);
    Mutex_Unlock(m_manager->GetMutex());
    std::vector<int32_t> seen;
    ASSERT_TRUE(Frames([&] {
        TextureLoadRequest* q = m_manager->FindTextureRequest(id);
        if (q == nullptr) return true;
        if (seen.empty() || seen.back() != q->state.load()) seen.push_back(q->state.load());
        return false;
    }));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), 9), seen.end());
    EXPECT_EQ(seen.back(), 10);
    EXPECT_FALSE(Resident(m_pages[0]));
    EXPECT_FALSE(m_groups[0].failed);
}

TEST_F(TextureLoadManagerTest, CompletionsForRequestsThatAreGoneAreIgnored) {
    uint8_t* pixels = static_cast<uint8_t*>(QX_MALLOC(16));
    m_manager->OnTextureDecoded(pixels, 2, 2, 123456);
    uint8_t* data = static_cast<uint8_t*>(QX_MALLOC(8));
    m_manager->OnTextureFileRead(data, 8, 123456);
    EXPECT_EQ(m_manager->TextureQueueCount(), 0);
}

TEST_F(TextureLoadManagerTest, AnUnreadablePageFailsItsGroup) {
    // Synchronously: false at once.
    EXPECT_FALSE(m_manager->LoadGroup(1, false, false));
    EXPECT_EQ(GR_Texture_GetEntry(m_pages[2])->loadFailed, -1);
    EXPECT_TRUE(m_groups[1].failed);
    EXPECT_EQ(m_log.Text(), "Texture page " + std::to_string(m_pages[2]) + ": cannot read bad_0.png\n");
    // Asynchronously: the group request ends in state 6.
    ASSERT_TRUE(m_manager->LoadGroup(1, false, true));
    const int64_t id = m_manager->FindGroupRequestId(1, false);
    ASSERT_GE(id, 0);
    std::vector<int32_t> seen;
    ASSERT_TRUE(Frames([&] {
        GroupLoadRequest* g = m_manager->FindGroupRequest(id);
        if (g == nullptr) return true;
        if (seen.empty() || seen.back() != g->state.load()) seen.push_back(g->state.load());
        return false;
    }));
    EXPECT_NE(std::find(seen.begin(), seen.end(), 6), seen.end());
}

TEST_F(TextureLoadManagerTest, TheDebugLevelPrintsEachLoadedTexture) {
    g_TextureDebugMessages = 1;
    GR_Texture_EnsureLoaded(m_pages[0], false, false, true, false);
    EXPECT_TRUE(Resident(m_pages[0]));
    const std::string size = std::to_string(ReadWholeFile(m_bundle.File("grp_0.png")).size());
    char hex[16];
    snprintf(hex, sizeof hex, "%08x", unsigned(std::stoul(size)));
    EXPECT_EQ(m_log.Text(), "Loaded texture - grp_0.png - " + size + "(" + hex + ")\n");
}

std::string MapText(int32_t map, const char* key) {
    RValue k = Str(key);
    DsMapElement* e = DsMap_Get(map)->Find(&k);
    RValue_Free(&k);
    return e != nullptr ? QxGetString(&e->value, 0) : "<none>";
}
double MapReal(int32_t map, const char* key) {
    RValue k = Str(key);
    DsMapElement* e = DsMap_Get(map)->Find(&k);
    RValue_Free(&k);
    return e != nullptr ? e->value.val : -999;
}

uint8_t* s_taken = nullptr;
bool TakeData(SpriteLoadRequest* r) {
    s_taken = r->data;
    return true;
}
bool Exists(int32_t sprite) {
    return sprite == 4;
}

TEST_F(TextureLoadManagerTest, SpriteRequestsRaiseTheImageEventWithTheirStatus) {
    g_SpriteLoadCalls = SpriteLoadCalls{Exists, TakeData, nullptr};
    struct Case {
        int32_t state; // where the reader moved the request
        double status;
    };
    const Case cases[] = {{6, 0}, {7, 0}, {8, -2}, {12, -3}, {13, -4}, {14, -5}, {15, -6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        SpriteLoadRequest* r = m_manager->NewSpriteRequest(4, "http://x/spr.png", -3, 1, 2, false);
        EXPECT_EQ(r->frameCount, 0);
        uint8_t* data = static_cast<uint8_t*>(QX_MALLOC(4));
        r->data = data;
        r->httpStatus = 201;
        ASSERT_TRUE(m_manager->ProcessSpriteRequest(r, true));
        EXPECT_EQ(m_manager->FindSpriteRequestId(4), r->id);
        r->state.store(c.state);
        s_taken = nullptr;
        ASSERT_TRUE(Frames([this] { return m_manager->SpriteQueueCount() == 0; }));
        const std::vector<TakenEvent> events = TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].subtype, 60);
        EXPECT_EQ(events[0].filename, "http://x/spr.png");
        EXPECT_EQ(events[0].id, 4);
        EXPECT_EQ(events[0].httpStatus, 201);
        EXPECT_EQ(events[0].status, c.status);
        // Only the move from state 6 asks the sprite to take the data.
        EXPECT_EQ(s_taken, c.state == 6 ? data : nullptr);
        // Handed over (status 0): the request left the data alone; it is the sprite's, freed here as
        // the sprite would. Otherwise the request freed it (a double free would show).
        if (c.status == 0) QX_FREE(data);
    }
}

TEST_F(TextureLoadManagerTest, ASpriteDeletedOrCancelledWhileLoadingEndsQuietlyOrWithMinusTwo) {
    g_SpriteLoadCalls = SpriteLoadCalls{Exists, TakeData, nullptr};
    SpriteLoadRequest* a = m_manager->NewSpriteRequest(4, "a.png", 1, 0, 0, false);
    SpriteLoadRequest* b = m_manager->NewSpriteRequest(5, "b.png", 1, 0, 0, false);
    m_manager->ProcessSpriteRequest(a, true);
    m_manager->ProcessSpriteRequest(b, true);
    m_manager->MarkSpriteDeleted(4);
    m_manager->CancelSpriteRequests(5);
    a->state.store(6);
    b->state.store(6);
    ASSERT_TRUE(Frames([this] { return m_manager->SpriteQueueCount() == 0; }));
    const std::vector<TakenEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, -2);
    EXPECT_EQ(events[0].filename, "a.png");
}

} // namespace
