/*
 * Takes 128 looping tone voices through their whole life on the AL calls: generate, fill, play,
 * pause, stop, report and delete. Each voice has one source and one buffer whose samples come from
 * the host allocator and pass to the buffer, so the host's block counts show whether anything
 * leaks. Playing leaves the sources waiting until BufferNewData runs under the context lock. The
 * stops then travel from the context's finished list through the SoundEndRegistry and come out as
 * end records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "QxAL/src/SoundEndRegistry.h"
#include "support/QxALHost.h"

using namespace QxOpenAL;

namespace {

using QxALEndToEndTest = QxALHostTest;

// One count serves for sources, buffers and registry slots, so index i names the same voice in
// each.
constexpr int kVoices = 128;
constexpr int kRate = 44100;
constexpr int kToneBytes = kRate * 2 * 2; // one second of 16-bit stereo

// One second of a 440 Hz tone, left and right alike, in a block from the library's host allocator.
void* MakeTone() {
    // The block has to come from QxAL_Alloc, because the buffer that takes it over has it freed
    // through the same host functions.
    auto* samples = static_cast<int16_t*>(QxAL_Alloc(kToneBytes));
    for (int frame = 0; frame < kRate; ++frame) {
        auto value = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * frame / kRate)));
        samples[frame * 2] = value;
        samples[frame * 2 + 1] = value;
    }
    return samples;
}

std::vector<int> States(const std::vector<int>& sources) {
    std::vector<int> states;
    for (int id : sources) {
        int state = 0;
        alGetSourcei(id, AL_SOURCE_STATE, &state);
        states.push_back(state);
    }
    return states;
}

} // namespace

TEST_F(QxALEndToEndTest, ToneVoicesArePlayedPausedStoppedAndDeletedWithEveryBlockFreedAndOnlyExpectedLogLines) {
    std::vector<int> sources(kVoices), buffers(kVoices);
    alGenSources(kVoices, sources.data());
    EXPECT_EQ(QXAL_CHECK_AL_ERROR("Generating sources"), 0);
    alGenBuffers(kVoices, buffers.data());
    EXPECT_EQ(QXAL_CHECK_AL_ERROR("Generating buffers"), 0);
    SoundEndRegistry registry(&sources);

    for (int voice = 0; voice < kVoices; ++voice) {
        alBufferData(buffers[voice], AL_FORMAT_STEREO16, MakeTone(), kToneBytes, kRate);
        // Hands the block to the buffer, which then releases it on alDeleteBuffers. Without this
        // the live block count would not return to 0.
        SetBufferOwnsData(buffers[voice]);
        char name[32];
        snprintf(name, sizeof(name), "snd_tone_%d", voice);
        SetBufferName(buffers[voice], name);
        alSourcei(sources[voice], AL_BUFFER, buffers[voice]);
        alSourcef(sources[voice], AL_GAIN, 0.5f);
        alSourcei(sources[voice], AL_LOOPING, 1);
        // The point is set on the source but kept by its buffer: 0.25 s at 44100 Hz is frame
        // 11025, the kRate / 4 checked below.
        SetSourceLoopPoint(sources[voice], SOURCE_LOOP_START_SEC, 0.25);
    }
    EXPECT_EQ(QXAL_CHECK_AL_ERROR("Configuring sources"), 0);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), kVoices);
    int size = 0;
    alGetBufferi(buffers[77], AL_SIZE, &size);
    EXPECT_EQ(size, kToneBytes);
    EXPECT_EQ(Buffer(buffers[77])->frameCount, static_cast<uint32_t>(kRate));
    EXPECT_EQ(Buffer(buffers[77])->loopStart, static_cast<uint32_t>(kRate / 4));

    alSourcePlayv(kVoices, sources.data());
    for (int voice = 0; voice < kVoices; ++voice) registry.AddPlayRecord(voice, 400001 + voice, voice);
    // Playing alone does not start a voice; it waits for its data to be taken up.
    EXPECT_EQ(States(sources), std::vector<int>(kVoices, SOURCE_WAITING));
    {
        // The device's next block: every waiting voice has its data and starts.
        QxALLockGuard hold(m_context->lock);
        for (ALsource* source : m_context->sources) BufferNewData(m_context, source);
    }
    EXPECT_EQ(States(sources), std::vector<int>(kVoices, AL_PLAYING));
    EXPECT_EQ(m_context->active.size(), static_cast<size_t>(kVoices));

    // Half a second at 44100 Hz is frame 22050.
    alSourcef(sources[5], AL_SEC_OFFSET, 0.5f);
    EXPECT_EQ(SourceInt(sources[5], AL_SAMPLE_OFFSET), kRate / 2);

    alSourcePausev(kVoices, sources.data());
    EXPECT_EQ(States(sources), std::vector<int>(kVoices, AL_PAUSED));
    EXPECT_TRUE(m_context->active.empty());
    alSourcePlayv(kVoices, sources.data());
    EXPECT_EQ(States(sources), std::vector<int>(kVoices, AL_PLAYING));

    // One step goes wrong and is reported; the work carries on.
    alSourcef(sources[0], AL_GAIN, -1.0f);
    EXPECT_EQ(QxAL_CheckALError("Setting source gain", "/QxAL/src/Voice.cpp", "SetGain", 42), AL_INVALID_VALUE);

    // The marks must come before the sources stop, so that the end records say stopped and not run
    // out.
    for (int voice = 0; voice < kVoices; ++voice) registry.MarkStopped(voice);
    alSourceStopv(kVoices, sources.data());
    EXPECT_EQ(QXAL_CHECK_AL_ERROR("Stopping sources"), 0);
    EXPECT_EQ(States(sources), std::vector<int>(kVoices, AL_STOPPED));
    {
        QxALLockGuard hold(m_context->lock);
        // The finished list belongs to the context, so it is read under the lock; publishing and
        // popping need no lock here.
        registry.AddFinishedSources(&m_context->finished);
    }
    registry.PublishFinished();
    int reports = 0;
    SoundEndRecord record;
    while (registry.PopFinished(&record)) {
        // Records come out in voice order, so the running count gives the expected id.
        EXPECT_EQ(record.soundId, 400001 + reports);
        EXPECT_TRUE(record.wasStopped);
        ++reports;
    }
    EXPECT_EQ(reports, kVoices);

    alDeleteSources(kVoices, sources.data());
    alDeleteBuffers(kVoices, buffers.data());
    EXPECT_EQ(QXAL_CHECK_AL_ERROR("Deleting"), 0);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0);
    // Exactly one allocation per voice: the tones were the only blocks taken from the host.
    EXPECT_EQ(QxALRecordingHost::Allocations(), kVoices);
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{QxALLog_Error, "OpenAL Error: 40963 (Invalid value)\n"
                                                        "    After: Setting source gain\n"
                                                        "    In file: /QxAL/src/Voice.cpp\n"
                                                        "    In function: SetGain\n"
                                                        "    On line: 42\n"}}));
}
