/*
 * Counts blocks and mutexes through host function tables and keeps the log lines, so that a test
 * can check what the library took and gave back. The counters are atomic and the lines sit behind
 * a mutex, because the library may call from several threads. The fixture resets the counts and
 * installs the tables before it creates a context, then destroys the context before it compares
 * the counts with zero.
 */
#include "support/QxALHost.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::atomic<int64_t> g_liveBlocks{0};
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_liveMutexes{0};
std::mutex g_linesLock;
std::vector<QxALLogLine> g_lines;

void* CountingAllocate(size_t size) {
    void* block = calloc(1, size);
    if (block != nullptr) {
        g_liveBlocks.fetch_add(1);
        g_allocations.fetch_add(1);
    }
    return block;
}

void* CountingAllocateAligned(size_t alignment, size_t size) {
    // The size is rounded up to a multiple of the alignment, as aligned_alloc asks: 100 bytes at
    // 64 become 128. Unlike the plain allocation, this block is not zeroed.
    void* block = aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block != nullptr) {
        g_liveBlocks.fetch_add(1);
        g_allocations.fetch_add(1);
    }
    return block;
}

void CountingFree(void* block) {
    g_liveBlocks.fetch_sub(1);
    free(block);
}

int RecordingLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatting runs twice, once to measure and once to write, and a va_list cannot be read again
    // after the first pass, hence the copy.
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error gives a negative length, which is kept as an empty line.
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_lines.push_back({level, std::move(text)});
    return length;
}

void* CountingMutexCreate() {
    g_liveMutexes.fetch_add(1);
    return QxAL_DefaultMutexFunctions().Create();
}

void CountingMutexDestroy(void* mutex) {
    g_liveMutexes.fetch_sub(1);
    QxAL_DefaultMutexFunctions().Destroy(mutex);
}

const QxALAllocatorFunctions kAllocator = {CountingAllocate, CountingAllocateAligned, CountingFree};
const QxALLogFunctions kLog = {RecordingLog};
// Locking stays with the default functions; just creation and destruction are replaced, to be
// counted.
QxALMutexFunctions MakeMutexTable() {
    QxALMutexFunctions table = QxAL_DefaultMutexFunctions();
    table.Create = CountingMutexCreate;
    table.Destroy = CountingMutexDestroy;
    return table;
}
const QxALMutexFunctions kMutex = MakeMutexTable();

} // namespace

namespace QxALRecordingHost {

void Install() {
    // The counts restart from zero, so blocks and mutexes taken earlier must be gone by now:
    // freeing one later would drive a count below zero and fail the teardown check.
    g_liveBlocks = 0;
    g_allocations = 0;
    g_liveMutexes = 0;
    TakeLines();
    EXPECT_EQ(QxAL_SetAllocatorFunctions(&kAllocator), QxAL_Success);
    EXPECT_EQ(QxAL_SetFileFunctions(nullptr), QxAL_Success);
    EXPECT_EQ(QxAL_SetLogFunction(&kLog), QxAL_Success);
    EXPECT_EQ(QxAL_SetMutexFunctions(&kMutex), QxAL_Success);
    EXPECT_EQ(QxAL_SetThreadFunctions(nullptr), QxAL_Success);
}

int64_t LiveBlocks() { return g_liveBlocks.load(); }
int64_t Allocations() { return g_allocations.load(); }
int64_t LiveMutexes() { return g_liveMutexes.load(); }

std::vector<QxALLogLine> Lines() {
    std::lock_guard<std::mutex> hold(g_linesLock);
    return g_lines;
}

std::vector<QxALLogLine> TakeLines() {
    std::lock_guard<std::mutex> hold(g_linesLock);
    std::vector<QxALLogLine> lines;
    lines.swap(g_lines);
    return lines;
}

const QxALAllocatorFunctions& Allocator() { return kAllocator; }
const QxALLogFunctions& Log() { return kLog; }
const QxALMutexFunctions& Mutex() { return kMutex; }

} // namespace QxALRecordingHost

void QxALHostTest::SetUp() {
    QxALRecordingHost::Install();
    // The context comes after the tables, so that what it allocates is counted.
    m_context = QxOpenAL::CreateContext(nullptr);
    ASSERT_NE(m_context, nullptr);
    QxOpenAL::MakeContextCurrent(m_context);
    // Reading the error clears it, so the test starts with none latched.
    QxOpenAL::alGetError();
}

void QxALHostTest::TearDown() {
    QxOpenAL::DestroyContext(m_context);
    EXPECT_EQ(QxOpenAL::GetCurrentContext(), nullptr);
    QxOpenAL::alGetError();
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0) << "sample blocks still allocated";
    EXPECT_EQ(QxALRecordingHost::LiveMutexes(), 0) << "host mutexes still alive";
    // Cleared last, since destroying the context still has to free through the counting tables.
    QxAL_ClearHostFunctions();
}

std::vector<int> QxALHostTest::GenSources(int n) {
    std::vector<int> ids(static_cast<size_t>(n), 0);
    QxOpenAL::alGenSources(n, ids.data());
    EXPECT_EQ(QxOpenAL::alGetError(), QxOpenAL::AL_NO_ERROR);
    return ids;
}

std::vector<int> QxALHostTest::GenBuffers(int n) {
    std::vector<int> ids(static_cast<size_t>(n), 0);
    QxOpenAL::alGenBuffers(n, ids.data());
    EXPECT_EQ(QxOpenAL::alGetError(), QxOpenAL::AL_NO_ERROR);
    return ids;
}

ALsource* QxALHostTest::Source(int id) {
    // A linear search of the context's list, without taking its lock; an unknown id gives null.
    for (ALsource* source : m_context->sources) {
        if (source->id == id) return source;
    }
    return nullptr;
}

ALbuffer* QxALHostTest::Buffer(int id) {
    for (ALbuffer* buffer : m_context->buffers) {
        if (buffer->id == id) return buffer;
    }
    return nullptr;
}

int QxALHostTest::SourceInt(int id, int parameter) {
    // A value that stands out when the query writes nothing, as with an invalid id or parameter.
    int value = -12345;
    QxOpenAL::alGetSourcei(id, parameter, &value);
    return value;
}

float QxALHostTest::SourceFloat(int id, int parameter) {
    float value = -12345.0f;
    QxOpenAL::alGetSourcef(id, parameter, &value);
    return value;
}
