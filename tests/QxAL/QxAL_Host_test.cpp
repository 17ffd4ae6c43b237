/*
 * Checks the host side of the library: the five function tables a program installs, the last-error
 * text, the default functions behind the tables, and the log text made from a latched OpenAL
 * error. The setup tests install tables through the setters and read the result back from the
 * shared g_QxALHost, which their fixture clears afterwards so that nothing carries over to the
 * next test. The two check tests need a context and a recording log from their fixture, because
 * they latch a real error on a source before asking for the report.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "QxAL/src/QxALInternal.h"
#include "support/CaptureStdout.h"
#include "support/QxALHost.h"
#include "support/TempDir.h"

namespace {

// Every table is a row of function pointers; a case nulls one entry at a time through its bytes.
template <typename Table> struct SetterCase {
    // The full text expected from QxAL_GetLastError after a refusal, trailing newline included,
    // since it is compared whole.
    const char* message;
    QxALResult (*set)(const Table*);
    const Table& (*defaults)();
    // Member pointer that picks this table out of g_QxALHost, so one check serves all five table
    // types.
    Table QxALHostTables::*installed;
    Table other; // a complete table that is not the defaults
};

// Comparing raw bytes works because a table holds function pointers and nothing else, which leaves
// no padding that could differ.
template <typename Table> bool SameTable(const Table& a, const Table& b) {
    return memcmp(&a, &b, sizeof(Table)) == 0;
}

// Takes one setter through a full replacement, a reset by null and then one refusal per entry. The
// other table is installed before each stage so that a reset and an unchanged table can be told
// apart.
template <typename Table> void CheckSetter(const SetterCase<Table>& c) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(c.set(&c.other), QxAL_Success);
    ASSERT_TRUE(SameTable(g_QxALHost.*c.installed, c.other));
    // Null over another table: the defaults, result 0.
    EXPECT_EQ(c.set(nullptr), QxAL_Success);
    EXPECT_TRUE(SameTable(g_QxALHost.*c.installed, c.defaults()));

    // The broken tables below are copies of the defaults, so the other table must be in place
    // first: a setter that installed one, or fell back to the defaults, then shows up as a
    // difference.
    ASSERT_EQ(c.set(&c.other), QxAL_Success);
    // Derived from the size, so a table that gains a function is covered without a change here.
    // With 8-byte pointers, a 32-byte table has 4 entries.
    constexpr size_t kEntries = sizeof(Table) / sizeof(void (*)());
    for (size_t entry = 0; entry < kEntries; ++entry) {
        Table missing = c.defaults();
        void (*none)() = nullptr;
        // Nulls one slot through its bytes because the entries have different signatures. With
        // 8-byte pointers, entry 2 covers bytes 16 to 23.
        memcpy(reinterpret_cast<char*>(&missing) + entry * sizeof(none), &none, sizeof(none));
        EXPECT_EQ(c.set(&missing), QxAL_InvalidParameter) << "entry " << entry;
        EXPECT_STREQ(QxAL_GetLastError(), c.message) << "entry " << entry;
        EXPECT_TRUE(SameTable(g_QxALHost.*c.installed, c.other))
            << "entry " << entry << " replaced the table";
    }
}

int OtherOpen(const char*, void*, int (*)(void*, void*), int (*onFailed)(void*)) {
    return onFailed(nullptr);
}
void OtherSleep(int) {}

class QxALHostSetup : public ::testing::Test {
protected:
    void TearDown() override { QxAL_ClearHostFunctions(); }
};

} // namespace

TEST_F(QxALHostSetup, EachSetterInstallsDefaultsForNullAndRefusesATableWithAMissingEntry) {
    // A copy of the defaults with one entry swapped is complete, so the setter accepts it, yet it
    // still differs from the defaults.
    QxALFileFunctions otherFile = QxAL_DefaultFileFunctions();
    otherFile.Open = OtherOpen;
    QxALThreadFunctions otherThread = QxAL_DefaultThreadFunctions();
    otherThread.Sleep = OtherSleep;

    CheckSetter<QxALAllocatorFunctions>({"Required allocator function was not supplied\n",
                                         QxAL_SetAllocatorFunctions, QxAL_DefaultAllocatorFunctions,
                                         &QxALHostTables::allocator, QxALRecordingHost::Allocator()});
    CheckSetter<QxALFileFunctions>({"Required filesystem function was not supplied\n", QxAL_SetFileFunctions,
                                    QxAL_DefaultFileFunctions, &QxALHostTables::file, otherFile});
    CheckSetter<QxALLogFunctions>({"Required logging function was not supplied\n", QxAL_SetLogFunction,
                                   QxAL_DefaultLogFunction, &QxALHostTables::log, QxALRecordingHost::Log()});
    CheckSetter<QxALMutexFunctions>({"Required mutex function was not supplied\n", QxAL_SetMutexFunctions,
                                     QxAL_DefaultMutexFunctions, &QxALHostTables::mutex,
                                     QxALRecordingHost::Mutex()});
    CheckSetter<QxALThreadFunctions>({"Required thread function was not supplied\n", QxAL_SetThreadFunctions,
                                      QxAL_DefaultThreadFunctions, &QxALHostTables::thread, otherThread});
}

TEST_F(QxALHostSetup, TheLibraryIsReadyOnlyWithAllFiveTablesAndMakesNoContextBefore) {
    // The fixture clears only after a test, so this one empties the host itself before it counts
    // tables.
    QxAL_ClearHostFunctions();
    EXPECT_FALSE(QxAL_HostReady());
    EXPECT_EQ(QxOpenAL::CreateContext(nullptr), nullptr);
    EXPECT_EQ(QxAL_SetAllocatorFunctions(nullptr), QxAL_Success);
    EXPECT_EQ(QxAL_SetFileFunctions(nullptr), QxAL_Success);
    EXPECT_EQ(QxAL_SetLogFunction(nullptr), QxAL_Success);
    EXPECT_EQ(QxAL_SetMutexFunctions(nullptr), QxAL_Success);
    // Four of the five tables are in, and that is still not ready; the thread table alone makes
    // the difference.
    EXPECT_FALSE(QxAL_HostReady());
    EXPECT_EQ(QxAL_SetThreadFunctions(nullptr), QxAL_Success);
    EXPECT_TRUE(QxAL_HostReady());
    ALCcontext_struct* context = QxOpenAL::CreateContext(nullptr);
    EXPECT_NE(context, nullptr);
    QxOpenAL::DestroyContext(context);
}

TEST_F(QxALHostSetup, TheLastErrorOutlivesLaterSuccessesAndKeepsTheFirst1023Characters) {
    // The refusal leaves its text behind, and the two successful calls after it must not clear it.
    QxALLogFunctions broken = {nullptr};
    EXPECT_EQ(QxAL_SetLogFunction(&broken), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_SetLogFunction(nullptr), QxAL_Success);
    EXPECT_EQ(QxAL_SetAllocatorFunctions(nullptr), QxAL_Success);
    EXPECT_STREQ(QxAL_GetLastError(), "Required logging function was not supplied\n");

    std::string longText(1100, 'x');
    // The letters repeat every 26 places, so a text cut at the wrong end or shifted would not
    // match the expected prefix.
    for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + i % 26);
    // The code passed in comes back, so a caller can set the text and return in one statement. Of
    // 1100 characters the last 77 are dropped.
    EXPECT_EQ(QxAL_SetError(QxAL_InvalidValue, "%s", longText.c_str()), QxAL_InvalidValue);
    EXPECT_EQ(std::string(QxAL_GetLastError()), longText.substr(0, 1023));

    EXPECT_EQ(QxAL_SetError(QxAL_InvalidIndex, "Index %d of %s\n", 7, "bus"), QxAL_InvalidIndex);
    EXPECT_STREQ(QxAL_GetLastError(), "Index 7 of bus\n");
}

TEST_F(QxALHostSetup, TheDefaultSleepSplitsMillisecondsAndSkipsNothingToSleep) {
    struct Case {
        int milliseconds;
        bool sleeps;
        long seconds;
        long nanoseconds;
    };
    // 1500 ms is 1 s and 500 ms, and 500 * 1,000,000 gives 500,000,000 ns. Zero and negative times
    // report that there is nothing to sleep.
    const Case cases[] = {
        {1500, true, 1, 500000000}, {1, true, 0, 1000000}, {1000, true, 1, 0},
        {999, true, 0, 999000000},  {0, false, 0, 0},      {-3, false, 0, 0},
    };
    for (const Case& c : cases) {
        // No case expects -1 as a result, so finding it afterwards proves that the interval was
        // not written.
        timespec interval = {-1, -1};
        EXPECT_EQ(QxAL_SleepInterval(c.milliseconds, &interval), c.sleeps) << c.milliseconds;
        if (c.sleeps) {
            EXPECT_EQ(interval.tv_sec, c.seconds) << c.milliseconds;
            EXPECT_EQ(interval.tv_nsec, c.nanoseconds) << c.milliseconds;
        } else {
            EXPECT_EQ(interval.tv_sec, -1) << "interval written for " << c.milliseconds;
        }
    }
}

TEST_F(QxALHostSetup, TheDefaultThreadRunsUntilAskedToStopAndAThreadNeverStartedIsOnlyFreed) {
    ASSERT_EQ(QxAL_SetThreadFunctions(nullptr), QxAL_Success);
    struct Worker {
        QxALThread handle = nullptr;
        std::atomic<int> rounds{0};
        std::atomic<bool> sawStop{false};
    } worker;
    worker.handle = nullptr;
    // The thread starts before the slot is written back, so it waits for the handle to appear.
    std::atomic<QxALThread> published{nullptr};
    // These records live on the test's stack and the thread reads them through a raw pointer, so
    // the join has to come before the test returns.
    struct Args {
        Worker* worker;
        std::atomic<QxALThread>* published;
    } args{&worker, &published};
    ASSERT_EQ(QxALThread_Start(
                  &worker.handle,
                  [](void* raw) {
                      auto* a = static_cast<Args*>(raw);
                      QxALThread self = nullptr;
                      while ((self = a->published->load()) == nullptr) QxALThread_Sleep(1);
                      while (!QxALThread_ShouldStop(self)) {
                          a->worker->rounds.fetch_add(1);
                          QxALThread_Sleep(1);
                      }
                      a->worker->sawStop = true;
                  },
                  &args),
              0);
    ASSERT_NE(worker.handle, nullptr);
    EXPECT_FALSE(QxALThread_ShouldStop(worker.handle));
    // Lets the thread out of its waiting loop. Rounds are counted only after this, so reaching
    // three shows that the thread works before it is told to stop.
    published = worker.handle;
    while (worker.rounds.load() < 3) QxALThread_Sleep(1);
    // Takes the slot's address because it asks for the stop, waits for the thread and then nulls
    // the handle. That wait is why sawStop can be read straight away.
    QxALThread_Join(&worker.handle);
    EXPECT_EQ(worker.handle, nullptr);
    EXPECT_TRUE(worker.sawStop.load());

    // No function: no thread starts, but the record is kept for the stop to free (ASan sees a leak or
    // a join of nothing).
    QxALThread never = nullptr;
    EXPECT_NE(QxALThread_Start(&never, nullptr, nullptr), 0);
    ASSERT_NE(never, nullptr);
    EXPECT_FALSE(QxALThread_ShouldStop(never));
    QxALThread_Join(&never);
    EXPECT_EQ(never, nullptr);
    EXPECT_FALSE(QxALThread_ShouldStop(nullptr));
}

TEST_F(QxALHostSetup, TheDefaultMutexIsRecursive) {
    ASSERT_EQ(QxAL_SetMutexFunctions(nullptr), QxAL_Success);
    QxALMutex mutex = nullptr;
    QxALMutex_Create(&mutex);
    ASSERT_NE(mutex, nullptr);
    // The same thread locks twice, which would hang or be undefined on a plain mutex; each lock
    // needs its own unlock.
    QxALMutex_Lock(mutex);
    QxALMutex_Lock(mutex);
    QxALMutex_Unlock(mutex);
    QxALMutex_Unlock(mutex);
    QxALMutex_Destroy(&mutex);
    EXPECT_EQ(mutex, nullptr);
    QxALMutex_Destroy(&mutex); // an empty slot is left alone
}

TEST_F(QxALHostSetup, TheDefaultFileTableOpensForReadingAndReportsAMissingFile) {
    ASSERT_EQ(QxAL_SetFileFunctions(nullptr), QxAL_Success);
    TempDir dir;
    std::string path = dir.File("sound.bin");
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fputs("0123456789", out);
    fclose(out);

    struct Opened {
        std::string read;
        int64_t tellAfterSeek = -1;
        bool failed = false;
    } result;
    // Open returns whatever the chosen callback returns, so the file is used and closed in here.
    // The lambda captures nothing, as it must convert to a plain function pointer, and its results
    // travel through the context.
    auto onOpened = [](void* file, void* context) {
        auto* r = static_cast<Opened*>(context);
        // Three characters go into four zeroed bytes, so the text stays terminated. From offset 6
        // of the ten digits that is "678".
        char text[4] = {};
        EXPECT_EQ(g_QxALHost.file.Seek(file, 6, SEEK_SET), 0);
        r->tellAfterSeek = g_QxALHost.file.Tell(file);
        EXPECT_EQ(g_QxALHost.file.Read(text, 1, 3, file), 3u);
        r->read = text;
        return g_QxALHost.file.Close(file) == 0 ? 11 : -1;
    };
    auto onFailed = [](void* context) {
        static_cast<Opened*>(context)->failed = true;
        return 22;
    };
    EXPECT_EQ(g_QxALHost.file.Open(path.c_str(), &result, onOpened, onFailed), 11);
    EXPECT_EQ(result.read, "678");
    EXPECT_EQ(result.tellAfterSeek, 6);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(g_QxALHost.file.Open(dir.File("missing.bin").c_str(), &result, onOpened, onFailed), 22);
    EXPECT_TRUE(result.failed);
}

using QxALCheckTest = QxALHostTest;

TEST_F(QxALCheckTest, ALatchedErrorIsLoggedOnceWithItsStepAndPlaceAndReturned) {
    int source = GenSources(1)[0];
    QxOpenAL::alSourcef(source, QxOpenAL::AL_GAIN, -1.0f);
    // The log shows the code in decimal: 0xA003 is 10 * 4096 + 3 = 40963.
    EXPECT_EQ(QxAL_CheckALError("Setting source gain", "/QxAL/src/Voice.cpp", "SetGain", 77), 0xA003);
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{QxALLog_Error, "OpenAL Error: 40963 (Invalid value)\n"
                                                        "    After: Setting source gain\n"
                                                        "    In file: /QxAL/src/Voice.cpp\n"
                                                        "    In function: SetGain\n"
                                                        "    On line: 77\n"}}));
    // Read and cleared: nothing more to report.
    EXPECT_EQ(QxAL_CheckALError("Setting source gain", "/QxAL/src/Voice.cpp", "SetGain", 78), 0);
    EXPECT_TRUE(QxALRecordingHost::TakeLines().empty());
}

TEST_F(QxALCheckTest, TheDefaultLogPrintsTheCheckLineOnStandardOutput) {
    ASSERT_EQ(QxAL_SetLogFunction(nullptr), QxAL_Success);
    int source = GenSources(1)[0];
    QxOpenAL::alSourcei(source, 0x7777, 1);
    CaptureStdout capture;
    EXPECT_EQ(QxAL_CheckALError("Setting source type", "f.cpp", "Configure", 5), 0xA002);
    // The first check cleared the error, so this one must print nothing; a second report would
    // spoil the exact comparison below.
    EXPECT_EQ(QxAL_CheckALError("Setting source type", "f.cpp", "Configure", 6), 0);
    // Standard output may be buffered, and without the flush the text could still be missing when
    // the capture ends.
    fflush(stdout);
    EXPECT_EQ(capture.Finish(), "OpenAL Error: 40962 (Invalid enum)\n    After: Setting source type\n"
                                "    In file: f.cpp\n    In function: Configure\n    On line: 5\n");
}
