// A running audio library for the tests of its voices and sound properties: the recording host
// tables, the hand-moved clock, and a device without a render thread that QxAL_Init is handed, so
// that blocks are mixed only when the test renders them. Assets are registered into group 0 with
// their data bound and prepared, as a game's data would be; the library quits after each test and
// nothing it took may still be live.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QxAL/src/Audio_Voices.h"
#include "support/DeathTestSharing.h"
#include "support/QxALMixer.h"

class QxALLibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // QxAL_Init on the test device, the log lines it wrote taken.
    void StartLibrary();
    // A plain asset of group 0 holding a 16-bit mono WAV image of the samples at rate; prepared at
    // once when the library runs. Its index, or -1 with the test failed.
    int32_t AddWavAsset(const char* name, const std::vector<int16_t>& samples, uint32_t rate);
    // An asset of group 0 with the given storage code whose entry holds these bytes.
    int32_t AddAsset(const char* name, int32_t storageCode, const std::vector<uint8_t>& bytes,
                     float duration);
    // A play of the asset with the request's defaults and the given priority; the instance id (-1
    // when none), the result checked to be 0.
    int32_t Play(int32_t asset, double priority = 0.0, bool loop = false, double offset = -1.0);
    // One block of the given frames from the library's device, then the sources moved on by it.
    std::vector<float> Render(uint32_t frames);
    // Every end record waiting.
    std::vector<SoundEndRecord> PopEndRecords();
    // The voice of an instance (live or not), or null.
    AudioNoise* VoiceOf(int32_t instanceId);
    int SourceState(int source);
    float SourceFloat(int source, int parameter);
    // The gain the library gave the source (the mixer moves its current gain there block by block).
    float SourceTargetGain(int source);

    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_entries;
    int32_t m_nextIndexInGroup = 0;
    bool m_started = false;
};

// A library test whose work runs in a child process (a "threadsafe" death test), since the output
// device and OpenAL connect once per process: the child reports lines into a directory it shares with
// the parent, named through the environment variable given.
class QxALChildReportTest : public QxALLibraryTest {
protected:
    explicit QxALChildReportTest(const char* directoryVariable) : m_dir(directoryVariable) {}
    void SetUp() override;
    void Report(const std::string& line);
    std::vector<std::string> ReportLines();
    // Runs body in a child that ends with exit code 0 after it; the test fails on any other ending.
    template <typename Body> void RunInChild(Body body) {
        auto child = [&] {
            body();
            std::_Exit(0);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }

    SharedTempDir m_dir;
};

// Samples of a sine of the given frequency, amplitude and length in frames.
std::vector<int16_t> SineSamples(double frequency, uint32_t rate, uint32_t frames,
                                 double amplitude = 12000.0);

// Root mean square of 16-bit samples read as floats in [-1, 1).
double SamplesRms(const std::vector<int16_t>& samples);

// An end record as test failures show it.
std::ostream& operator<<(std::ostream& out, const SoundEndRecord& record);
