// The main thread's share of loading a dynamic texture group of 16 pages of 512 x 512: the time spent
// in the load manager's per-frame Update from the load request until the group is loaded, while the
// job workers read and decode the page files. Beside it, what the same pages would cost the main
// thread if it decoded them itself, and memcpy of their decoded pixels (the least any main-thread
// hand-over could cost). No graphics device runs here, so nothing is uploaded: the figure is the
// manager's own bookkeeping and file reads.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Runner/Runner.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "qoif/QoifEncoder.h"
#include "support/BenchMain.h"

namespace {

constexpr int kPages = 16;
constexpr int kSide = 512;
constexpr size_t kPageRgba = size_t(kSide) * kSide * 4;

// Flat areas, gradients and noise, as sprite pages hold; each page a little different.
std::vector<uint8_t> PagePixels(int page) {
    std::vector<uint8_t> p(kPageRgba);
    uint32_t seed = 7u + uint32_t(page);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            uint8_t* o = &p[(size_t(y) * kSide + size_t(x)) * 4];
            seed = seed * 1664525u + 1013904223u;
            switch ((x / 64 + y / 64 + page) % 4) {
            case 0: o[0] = o[1] = o[2] = o[3] = 0; break;
            case 1: o[0] = uint8_t(x), o[1] = uint8_t(y), o[2] = uint8_t(x + y), o[3] = 255; break;
            case 2: o[0] = 200, o[1] = 80, o[2] = uint8_t(page * 10), o[3] = 255; break;
            default: o[0] = uint8_t(seed >> 24), o[1] = uint8_t(seed >> 16), o[2] = uint8_t(seed >> 8), o[3] = 255;
            }
        }
    }
    return p;
}

// The encoded page files, made once.
const std::vector<std::vector<uint8_t>>& PageFiles() {
    static const std::vector<std::vector<uint8_t>> files = [] {
        std::vector<std::vector<uint8_t>> f;
        for (int i = 0; i < kPages; ++i) {
            const std::vector<uint8_t> rgba = PagePixels(i);
            f.push_back(Qoif_Encode(rgba.data(), kSide, kSide));
        }
        return f;
    }();
    return files;
}

std::string g_directory;
int32_t g_pageSlots[kPages];
TextureGroup g_group;

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

void RemoveTemporaryFolder() {
    if (!g_directory.empty()) nftw(g_directory.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

// A temporary home (the save area lives under it) and bundle holding the group's page files
// "pages_0" .. "pages_15", a texture table naming them and one dynamic group listing them.
void MakeGroup() {
    char home[] = "/tmp/qxbench-texload-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        fprintf(stderr, "texture_load_bench: cannot make a temporary folder\n");
        exit(1);
    }
    g_directory = home;
    atexit(RemoveTemporaryFolder);
    setenv("HOME", home, 1);
    const std::string bundle = g_directory + "/bundle/";
    mkdir(bundle.c_str(), 0700);
    for (int i = 0; i < kPages; ++i) {
        const std::string path = bundle + "pages_" + std::to_string(i);
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr || fwrite(PageFiles()[size_t(i)].data(), 1, PageFiles()[size_t(i)].size(), f) !=
                                PageFiles()[size_t(i)].size()) {
            fprintf(stderr, "texture_load_bench: cannot write %s\n", path.c_str());
            exit(1);
        }
        fclose(f);
    }
    Game_SetProjectName("TextureLoadBench");
    Platform_ForgetPaths();
    Platform_SetGameDirectory(bundle.c_str());
    GR_Texture_ClearTable();
    TextureLoadManager_Create();
    auto* jobs = new JobManager();
    jobs->Init();
    g_pJobManager = jobs;
    for (int i = 0; i < kPages; ++i) {
        const int32_t slot = GR_Texture_AddFromData(nullptr, 0, false);
        TextureEntry* e = GR_Texture_GetEntry(slot);
        e->pageIndex = i;
        e->groupIndex = 0;
        e->indexInGroup = uint32_t(i);
        g_pageSlots[i] = slot;
    }
    g_group.name = "pages";
    g_group.extension = nullptr;
    g_group.loadType = 1;
    g_group.loaded = false;
    g_group.textures = g_pageSlots;
    g_group.textureCount = kPages;
    g_TextureGroups.items = &g_group;
    g_TextureGroups.count = 1;
}

const BenchSetUp kGroup(MakeGroup);

// Main-thread time in Update per load of the whole group, from the request to the group loaded.
void BM_UpdateWhileASixteenPageGroupLoads(benchmark::State& state) {
    TextureLoadManager* manager = g_pTextureLoadManager;
    int64_t frames = 0;
    for (auto _ : state) {
        manager->UnloadGroup(0);
        if (!manager->LoadGroup(0, false, true)) {
            state.SkipWithError("the group load was refused");
            break;
        }
        double seconds = 0;
        for (int frame = 0; TextureGroup_GetStatus(0) < 2; ++frame) {
            if (frame > 200000) {
                state.SkipWithError("the group did not load");
                return;
            }
            const auto start = std::chrono::steady_clock::now();
            manager->Update();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++frames;
            // The rest of the frame: the workers decode meanwhile.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(seconds);
    }
    size_t fileBytes = 0;
    for (const std::vector<uint8_t>& file : PageFiles()) fileBytes += file.size();
    state.counters["frames_per_load"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
    state.counters["file_MB_per_load"] = double(fileBytes) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageRgba) * kPages);
}
BENCHMARK(BM_UpdateWhileASixteenPageGroupLoads)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The same sixteen pages decoded on the calling thread: what the workers keep off the main thread.
void BM_DecodeTheSixteenPagesOnTheMainThread(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::vector<uint8_t>& file : PageFiles()) {
            int32_t w = 0, h = 0;
            uint8_t* pixels = DecodeQOIF(file.data(), file.size(), &w, &h, false);
            benchmark::DoNotOptimize(pixels);
            FreeDecodedQOIF(pixels);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageRgba) * kPages);
}
BENCHMARK(BM_DecodeTheSixteenPagesOnTheMainThread)->Unit(benchmark::kMicrosecond);

// The sixteen page files read with stdio into fresh vectors: the file reads the first frame makes.
void BM_ReadTheSixteenFilesWithStdio(benchmark::State& state) {
    const std::string bundle = g_directory + "/bundle/";
    for (auto _ : state) {
        for (int i = 0; i < kPages; ++i) {
            FILE* f = fopen((bundle + "pages_" + std::to_string(i)).c_str(), "rb");
            std::vector<uint8_t> bytes(PageFiles()[size_t(i)].size());
            const size_t n = f != nullptr ? fread(bytes.data(), 1, bytes.size(), f) : 0;
            if (f != nullptr) fclose(f);
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(bytes.data());
        }
    }
}
BENCHMARK(BM_ReadTheSixteenFilesWithStdio)->Unit(benchmark::kMicrosecond);

// memcpy of the sixteen decoded pages: the floor for any hand-over of their pixels.
void BM_MemcpyOfTheSixteenPagesPixels(benchmark::State& state) {
    std::vector<uint8_t> from(kPageRgba, 0x5A), to(kPageRgba);
    for (auto _ : state) {
        for (int i = 0; i < kPages; ++i) {
            memcpy(to.data(), from.data(), kPageRgba);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageRgba) * kPages);
}
BENCHMARK(BM_MemcpyOfTheSixteenPagesPixels)->Unit(benchmark::kMicrosecond);

} // namespace
