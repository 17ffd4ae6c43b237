/*
 * Runs the whole library on a test device and a clock moved by hand. Setup clears leftover assets
 * and group queues and creates group 0 before the library starts; assets can be added before or
 * after the start. Audio advances when a test renders a block, which mixes first and then moves
 * the sources on. Teardown quits the library before it checks for leaks and clears the host
 * functions, because quitting still frees through them.
 */
#include "support/QxALLibrary.h"

#include <cmath>
#include <cstring>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/Audio_Falloff.h"
#include "QxAL/src/GainFade.h"
#include "QxAL/src/QxAL_Audio.h"
#include "support/ChildReport.h"
#include "support/QxALAssets.h"

namespace {

ALCdevice_struct* MakeLibraryTestDevice() {
    return new QxALTestDevice(QxOpenAL::AL_FORMAT_STEREO_FLOAT32, {Speaker_FrontLeft, Speaker_FrontRight});
}

} // namespace

void QxALLibraryTest::SetUp() {
    QxALRecordingHost::Install();
    ResetDeviceSwitching();
    // Set before it is installed, so that the first reading is already the fixed start time.
    QxALTestClock::Set(1000000000000);
    QxAL_SetClockFunction(QxALTestClock::Now);
    Mixer_ResetLastMixTime();
    Audio_FreeAllAssets();
    // Blocks and load notices left by an earlier test would otherwise be taken for this one's.
    while (Audio_Groups().PopFreeBlock() != nullptr) {
    }
    while (Audio_Groups().PopLoadedGroup() >= 0) {
    }
    Audio_SetOutputDeviceOpener(MakeLibraryTestDevice);
    int32_t group = -1;
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_default", &group), QxAL_Success);
    // Assets are added and bound to group 0 by number, so the first group created has to get that
    // index.
    ASSERT_EQ(group, 0);
}

void QxALLibraryTest::TearDown() {
    EXPECT_EQ(QxAL_Quit(), QxAL_Success);
    Audio_SetOutputDeviceOpener(nullptr);
    while (Audio_Groups().PopFreeBlock() != nullptr) {
    }
    Audio_SetFalloffModel(0);
    Audio_SetGlobalListenerMask(1);
    EXPECT_EQ(GainFade_ActiveCount(), 0u) << "fades still on the active list";
    EXPECT_EQ(QxOpenAL::GetCurrentContext(), nullptr);
    QxOpenAL::alGetError();
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0) << "sample blocks still allocated";
    EXPECT_EQ(QxALRecordingHost::LiveMutexes(), 0) << "host mutexes still alive";
    ResetDeviceSwitching();
    QxAL_ClearHostFunctions();
}

void QxALLibraryTest::StartLibrary() {
    ASSERT_EQ(QxAL_Init(), QxAL_Success) << QxAL_GetLastError();
    m_started = true;
    // Start-up lines are dropped, so a test sees just the lines its own calls cause.
    QxALRecordingHost::TakeLines();
}

int32_t QxALLibraryTest::AddAsset(const char* name, int32_t storageCode, const std::vector<uint8_t>& bytes,
                                  float duration) {
    QxALAssetDesc desc{name, nullptr, storageCode, 1.0f, 0, m_nextIndexInGroup, duration};
    int32_t index = -1;
    EXPECT_EQ(QxAL_AudioCreate(&desc, &index), QxAL_Success) << QxAL_GetLastError();
    // The index in the group has not moved on yet, so the next asset takes the same slot.
    if (index < 0) return -1;
    // An entry is a 4-byte length followed by the bytes: 3 bytes of data make an entry of 7.
    auto entry = std::make_unique<std::vector<uint8_t>>(bytes.size() + 4);
    const auto length = static_cast<uint32_t>(bytes.size());
    std::memcpy(entry->data(), &length, 4);
    if (!bytes.empty()) std::memcpy(entry->data() + 4, bytes.data(), bytes.size());
    EXPECT_EQ(QxAL_AudioSetData(0, m_nextIndexInGroup, entry->data(), entry->size()), QxAL_Success);
    // The fixture owns the entry until after QxAL_Quit in the teardown, so the bound bytes outlast
    // the running library.
    m_entries.push_back(std::move(entry));
    ++m_nextIndexInGroup;
    // Before the library starts the data is just bound; an asset added later is prepared here.
    if (m_started) Prepare(Audio_FindAsset(index));
    return index;
}

int32_t QxALLibraryTest::AddWavAsset(const char* name, const std::vector<int16_t>& samples, uint32_t rate) {
    // The duration is in seconds: 24000 mono samples at 48000 give 0.5.
    return AddAsset(name, 0, WavImage16(1, rate, samples), float(samples.size()) / float(rate));
}

int32_t QxALLibraryTest::Play(int32_t asset, double priority, bool loop, double offset) {
    SoundPlayRequest request;
    request.sound = asset;
    request.priority = priority;
    request.loop = loop;
    request.offset = offset;
    // Differs from the -1 of a play without an instance, so a call that wrote no id can be told
    // apart.
    int32_t id = -7;
    EXPECT_EQ(QxAL_AudioPlay(&request, &id), QxAL_Success);
    return id;
}

std::vector<float> QxALLibraryTest::Render(uint32_t frames) {
    ALCdevice_struct* device = QxOpenAL::GetContextDevice(QxOpenAL::GetCurrentContext());
    // Stereo, filled with a value far outside the normal range, so samples the mixer did not write
    // show up.
    std::vector<float> out(size_t(frames) * 2, -99.0f);
    if (device == nullptr) {
        ADD_FAILURE() << "no device to render from";
        return out;
    }
    // Mixing comes first, so the block is read from the current positions; advancing before it
    // would skip these frames.
    MixData(device, out.data(), frames, true);
    AdvanceSources(device, frames);
    return out;
}

std::vector<SoundEndRecord> QxALLibraryTest::PopEndRecords() {
    std::vector<SoundEndRecord> records;
    SoundEndRecord record{};
    while (QxAL_PopEndOfPlaybackEvent(&record) == QxAL_Success) records.push_back(record);
    return records;
}

AudioNoise* QxALLibraryTest::VoiceOf(int32_t instanceId) {
    for (AudioNoise* voice : Audio_Voices())
        if (voice->soundId == instanceId) return voice;
    return nullptr;
}

int QxALLibraryTest::SourceState(int source) {
    int state = 0;
    QxOpenAL::alGetSourcei(source, QxOpenAL::AL_SOURCE_STATE, &state);
    return state;
}

float QxALLibraryTest::SourceFloat(int source, int parameter) {
    float value = -12345.0f;
    QxOpenAL::alGetSourcef(source, parameter, &value);
    return value;
}

float QxALLibraryTest::SourceTargetGain(int source) {
    ALCcontext_struct* context = QxOpenAL::GetCurrentContext();
    if (context == nullptr) return -12345.0f;
    // The map and the gain are read under the context's lock, as other threads may change them.
    QxALLockGuard hold(context->lock);
    auto found = context->sourceById.find(source);
    return found != context->sourceById.end() ? found->second->targetGain : -12345.0f;
}

std::vector<int16_t> SineSamples(double frequency, uint32_t rate, uint32_t frames, double amplitude) {
    std::vector<int16_t> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * frequency * i / rate)));
    return samples;
}

double SamplesRms(const std::vector<int16_t>& samples) {
    double sum = 0.0;
    // Full scale is 32768, so a constant 16384 gives 0.5. An empty list gives 0 rather than 0 / 0.
    for (int16_t s : samples) sum += (s / 32768.0) * (s / 32768.0);
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

std::ostream& operator<<(std::ostream& out, const SoundEndRecord& record) {
    return out << "{" << record.soundId << ", " << record.assetId << ", "
               << (record.wasStopped ? "stopped" : "ended") << "}";
}

void QxALChildReportTest::SetUp() {
    // In this style the child starts the test program afresh and runs the test again up to the
    // death statement, this setup included, so it does not inherit the parent's threads or
    // connected device.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QxALLibraryTest::SetUp();
}

void QxALChildReportTest::Report(const std::string& line) {
    // Child and parent name the same file in the shared directory, which is how lines outlive the
    // child's exit.
    AppendReportLine(m_dir.File("report.txt"), line);
}

std::vector<std::string> QxALChildReportTest::ReportLines() {
    return ReadReportLines(m_dir.File("report.txt"));
}
