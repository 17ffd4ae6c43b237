// The asynchronous decoders on a real job manager (also built under ThreadSanitizer).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Runner/Runner.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "support/CaptureStdout.h"
#include "support/ImageWriters.h"
#include "support/PngWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One decode's answer, filled in on the worker.
struct Result {
    // The mutex, condition variable and counter belong to the test and are shared by its results;
    // the three pointers must be set before the decode is queued, because OnDecoded follows them
    // without a check.
    std::mutex* mutex = nullptr;
    std::condition_variable* done = nullptr;
    int* remaining = nullptr;
    bool called = false;
    // Starts as the failing value, so a callback that never ran can't pass for one that ran on a
    // worker.
    bool onMainThread = true;
    int32_t width = 0, height = 0;
    Bytes rgba;
    bool gotPixels = false;
};

// Takes ownership of the pixels: they are copied and freed before the lock is taken, so workers
// contend only for the short field writes. A failed decode arrives with null pixels and sizes of
// -1, and the size product is then never computed.
void OnDecoded(uint8_t* pixels, int32_t width, int32_t height, void* userData) {
    Result* r = static_cast<Result*>(userData);
    Bytes copy;
    if (pixels != nullptr) copy.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    if (pixels != nullptr) QX_FREE(pixels);
    std::lock_guard<std::mutex> lock(*r->mutex);
    r->called = true;
    r->onMainThread = MainThread_IsCurrent();
    r->width = width;
    r->height = height;
    r->gotPixels = pixels != nullptr;
    r->rgba = std::move(copy);
    --*r->remaining;
    // Notifying with the mutex still held means the waiter can't see the count at zero and return,
    // ending the condition variable's life, before this call is done.
    r->done->notify_all();
}

// A job manager with workers, installed as the runner's for the test.
class ImageAsyncTest : public ::testing::Test {
protected:
    // The manager is initialised before it is published in the global, so a decoder can't meet one
    // without workers.
    void SetUp() override {
        m_saved = g_pJobManager;
        m_jobs = new JobManager();
        JobManagerTuning tuning;
        tuning.hardwareThreads = 6;
        m_jobs->Init(tuning);
        g_pJobManager = m_jobs;
    }
    // After the shutdown test this is the second Shutdown on the same manager, so Shutdown has to
    // accept being repeated.
    void TearDown() override {
        m_jobs->Shutdown();
        delete m_jobs;
        g_pJobManager = m_saved;
    }

    JobManager* m_jobs = nullptr;
    JobManager* m_saved = nullptr;
};

// A hand-made "fioq" image of w x 1: a 2-bit difference, then a run.
Bytes Qoif(uint16_t w) {
    // 0x91 adds 1 to red and blue of the start pixel, and 0x40 | n repeats the last pixel n + 1
    // times. For w = 3 the second byte is 0x41, a run of two, which makes three pixels. w must be
    // at least 2 and small enough that w - 2 leaves the tag bits alone.
    return {'f', 'i', 'o', 'q', static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), 1, 0, 0, 0, 0, 0, 0x91,
            static_cast<uint8_t>(0x40 | (w - 2))};
}

using AsyncDecoder = bool (*)(const void*, size_t, ImageDecodeCallback, void*, int32_t, bool);

} // namespace

TEST_F(ImageAsyncTest, RefusedCallsReturnFalseAndNeverCallBack) {
    const uint8_t byte = 0;
    const AsyncDecoder decoders[] = {PNG_DecodeAsync, QOIF_DecodeAsync, JPEG_DecodeAsync, GIF_DecodeAsync};
    for (AsyncDecoder decode : decoders) {
        // The user data is null, so a callback made by mistake would dereference null in OnDecoded
        // and crash the test instead of passing unnoticed.
        EXPECT_FALSE(decode(nullptr, 4, OnDecoded, nullptr, -1, false));
        EXPECT_FALSE(decode(&byte, 0, OnDecoded, nullptr, -1, false));
        EXPECT_FALSE(decode(&byte, 1, nullptr, nullptr, -1, false));
    }
    // With no manager there is nowhere to queue the work, and the decoder must refuse instead of
    // decoding on the calling thread.
    g_pJobManager = nullptr;
    EXPECT_FALSE(QOIF_DecodeAsync(&byte, 1, OnDecoded, nullptr, -1, false));
    g_pJobManager = m_jobs;
}

// Sixteen decodes at once, of every format and some failures: each calls back once on a worker
// with what the synchronous decoder gives.
TEST_F(ImageAsyncTest, SixteenDecodesAtOnceCallBackOnWorkers) {
    struct Input {
        AsyncDecoder decode;
        // The decoders receive pointers into these strings, so the vector is filled completely
        // before the first decode is queued; growing it later could move the bytes.
        std::string data;
        int32_t width; // -1: a failure
        int32_t height;
    };
    Bytes grey(8 * 8);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 4);
    std::string jpeg = EncodeJPEG(8, 8, 1, grey);
    GifImage gif;
    gif.screenWidth = gif.width = 2;
    gif.screenHeight = gif.height = 1;
    gif.globalColours = {1, 2, 3, 4, 5, 6};
    gif.globalColours.resize(12, 0);
    gif.indices = {0, 1};
    std::string gifFile = EncodeGIF(gif);
    std::vector<Input> inputs;
    for (int i = 0; i < 3; ++i) {
        int w = 3 + i;
        Bytes q = Qoif(static_cast<uint16_t>(w));
        // w * 8 is two rows of w pixels at four bytes each. The four formats are pushed in a fixed
        // order, so results 0 to 3 are the PNG, QOIF, JPEG and GIF of the first round, where w is
        // 3.
        inputs.push_back({PNG_DecodeAsync, EncodePNG_RGBA(w, 2, Bytes(static_cast<size_t>(w) * 8, 7)), w, 2});
        inputs.push_back({QOIF_DecodeAsync, std::string(q.begin(), q.end()), w, 1});
        inputs.push_back({JPEG_DecodeAsync, jpeg, 8, 8});
        inputs.push_back({GIF_DecodeAsync, gifFile, 2, 1});
    }
    inputs.push_back({PNG_DecodeAsync, "not a png", -1, -1});
    inputs.push_back({QOIF_DecodeAsync, "fioq", -1, -1});
    // The length is given because the literal holds zero bytes; without it the string would stop
    // after three.
    inputs.push_back({JPEG_DecodeAsync, std::string("\xFF\xD8\xFF\x00\x00", 5), -1, -1});
    inputs.push_back({GIF_DecodeAsync, "GIF89a", -1, -1});
    ASSERT_EQ(inputs.size(), 16u);

    std::mutex mutex;
    std::condition_variable done;
    int remaining = static_cast<int>(inputs.size());
    // Sized once and never resized, since workers hold pointers to its elements.
    std::vector<Result> results(inputs.size());
    CaptureStdout quiet;
    for (size_t i = 0; i < inputs.size(); ++i) {
        results[i].mutex = &mutex;
        results[i].done = &done;
        results[i].remaining = &remaining;
        ASSERT_TRUE(inputs[i].decode(inputs[i].data.data(), inputs[i].data.size(), OnDecoded, &results[i], -1,
                                     false));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers decodes that finished before the wait began, and the time limit
        // turns a lost callback into a failure instead of a hang.
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return remaining == 0; }));
    }
    quiet.Finish();
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(results[i].called);
        EXPECT_FALSE(results[i].onMainThread);
        EXPECT_EQ(results[i].width, inputs[i].width);
        EXPECT_EQ(results[i].height, inputs[i].height);
        EXPECT_EQ(results[i].gotPixels, inputs[i].width > 0);
    }
    // The pixels are the decoders' own: check one of each format.
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(results[0].rgba, Bytes(3 * 2 * 4, 7));
        // The difference gives (1, 0, 1, 255) and the run repeats it twice.
        EXPECT_EQ(results[1].rgba, Bytes({1, 0, 1, 255, 1, 0, 1, 255, 1, 0, 1, 255}));
        EXPECT_EQ(results[3].rgba, Bytes({1, 2, 3, 255, 4, 5, 6, 255}));
        int32_t w = 0, h = 0;
        // JPEG is lossy, so the expected pixels come from the synchronous decoder on the same
        // bytes, not from the grey values encoded.
        uint8_t* px = DecodeJPEG(jpeg.data(), jpeg.size(), &w, &h, false);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(results[2].rgba, Bytes(px, px + 8 * 8 * 4));
        FreeDecodedJPEG(px);
    }
}

// A decode still queued when the manager shuts down answers exactly once (decoded, or cancelled
// with null): its caller is never left waiting and the record is never leaked.
TEST_F(ImageAsyncTest, ADecodeQueuedAtShutdownStillAnswersOnce) {
    std::mutex mutex;
    std::condition_variable done;
    int remaining = 1;
    Result result;
    result.mutex = &mutex;
    result.done = &done;
    result.remaining = &remaining;
    Bytes q = Qoif(4);
    // Block the only worker so that the decode is still queued at shutdown.
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    struct Blocker {
        std::atomic<bool>* release;
        std::atomic<bool>* started;
    } blocker{&release, &started};
    // One blocker goes to each worker, and they share a single Blocker, so started shows only that
    // at least one of them ran.
    for (int32_t i = 0; i < m_jobs->GetWorkerCount(); ++i) {
        m_jobs->GetWorker(i)->AddJob(
            [](void* p) {
                auto* b = static_cast<Blocker*>(p);
                b->started->store(true);
                while (!b->release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            nullptr, &blocker, -1, nullptr, 0);
    }
    ASSERT_TRUE(QOIF_DecodeAsync(q.data(), q.size(), OnDecoded, &result, -1, false));
    // Shutdown gets its own thread because it may wait for the blocked workers, and those are let
    // go only by the store to release below.
    std::thread stopper([&] { m_jobs->Shutdown(); });
    // The pause gives Shutdown time to begin while the blockers still spin. It is a likelihood and
    // not a guarantee, which is why both outcomes are accepted below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.store(true);
    stopper.join();
    ASSERT_TRUE(started.load());
    // No wait on the condition variable is needed: once Shutdown has returned, the answer must
    // already have been given.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(result.called);
    EXPECT_EQ(remaining, 0);
    if (result.gotPixels) EXPECT_EQ(result.width, 4);
    else EXPECT_EQ(result.width, -1);
}
