// Recording host tables for the audio library (QxAL/src/QxAL.h): an allocator that counts the blocks
// it hands out, a log that keeps every line with its level, and the library's default mutexes and
// threads counted as they are made and freed. QxALHostTest installs all five tables and makes a
// current core context for each test, and takes both away again, so that tests run in any order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QxAL/src/QxAL.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

struct QxALLogLine {
    int level;
    std::string text;
    bool operator==(const QxALLogLine&) const = default;
};

namespace QxALRecordingHost {

// Installs the five recording tables and forgets what was recorded before.
void Install();
// Blocks allocated and not yet freed; mutexes created and not yet destroyed.
int64_t LiveBlocks();
int64_t Allocations();
int64_t LiveMutexes();
// Every line logged so far, in order; Take also forgets them.
std::vector<QxALLogLine> Lines();
std::vector<QxALLogLine> TakeLines();

const QxALAllocatorFunctions& Allocator();
const QxALLogFunctions& Log();
const QxALMutexFunctions& Mutex();

} // namespace QxALRecordingHost

// Each test runs on the recording tables with a fresh current context and a clear error latch; after
// it, the context is destroyed, the tables emptied, and nothing the library took may still be live.
class QxALHostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // n new sources (buffers) of the current context, with no error left latched.
    std::vector<int> GenSources(int n);
    std::vector<int> GenBuffers(int n);
    // The source record behind an id (the tests' view of what the mixer reads).
    ALsource* Source(int id);
    ALbuffer* Buffer(int id);
    int SourceInt(int id, int parameter);
    float SourceFloat(int id, int parameter);

    ALCcontext_struct* m_context = nullptr;
};
