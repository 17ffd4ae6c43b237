/*
 * Follows a play from its request to a configured OpenAL source: fades timed by a test clock, the
 * checks and parameters of a play, then the pitch, gain, loop points and offset an instance works
 * out, and last what Start writes to the source. Assets, groups, the falloff model and the list of
 * running fades are global state, so a test sets up what it needs before it builds on it. Logged
 * text is part of the behaviour tested: QxALRecordingHost::TakeLines returns the lines recorded
 * since its last call, so tests empty it first and then compare exact text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioEmitter.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/Audio_Falloff.h"
#include "QxAL/src/Audio_Noise.h"
#include "support/QxALAssets.h"

using namespace QxOpenAL;

namespace audio_noise_test {

using GainFadeTest = QxALAssetTest;
using AudioNoiseTest = QxALAssetTest;

// Clock units per millisecond: the test clock counts nanoseconds.
constexpr int64_t kMs = 1000000;

TEST_F(GainFadeTest, AFadeMovesLinearlyAndEndsExactlyOnItsTarget) {
    GainFade fade;
    fade.Init(1.0f);
    fade.Set(1000.0, 0.0f);
    EXPECT_TRUE(GainFade_IsActive(&fade));
    struct Step {
        int64_t advanceMs;
        float expected;
        bool active;
    };
    // The advances add up to 0, 250, 500, 999, 1000 and 1500 ms, and the value is 1 - elapsed /
    // 1000, held at 0. At 999 ms the fade is still active; it leaves the list in the update that
    // reaches 1000.
    for (const Step& step : std::vector<Step>{{0, 1.0f, true},
                                              {250, 0.75f, true},
                                              {250, 0.5f, true},
                                              {499, 0.001f, true},
                                              {1, 0.0f, false},
                                              {500, 0.0f, false}}) {
        QxALTestClock::Advance(step.advanceMs * kMs);
        GainFade_UpdateActive();
        EXPECT_NEAR(fade.Get(), step.expected, 1e-6f) << "after " << step.advanceMs;
        EXPECT_EQ(GainFade_IsActive(&fade), step.active);
    }
    EXPECT_EQ(fade.Get(), 0.0f) << "exactly the target from the end on";
}

TEST_F(GainFadeTest, ANewFadeStartsFromTheValueReachedAndTimesOfZeroOrLessJump) {
    GainFade fade;
    fade.Init(0.0f);
    fade.Set(100.0, 1.0f);
    QxALTestClock::Advance(40 * kMs);
    GainFade_UpdateActive();
    EXPECT_NEAR(fade.Get(), 0.4f, 1e-6f);
    // Retargeted at 0.4, the fade runs from 0.4 to 0 in 200 ms and stands at 0.2 after 100.
    // Starting from the old target 1 would give 0.5 and a jump in level.
    fade.Set(200.0, 0.0f);
    EXPECT_EQ(GainFade_ActiveCount(), 1u) << "the fade is on the list once";
    QxALTestClock::Advance(100 * kMs);
    GainFade_UpdateActive();
    EXPECT_NEAR(fade.Get(), 0.2f, 1e-6f) << "halfway from 0.4 to 0";

    // NaN is in the list because it compares false with everything, so a plain test for ms <= 0
    // would miss it. The first Set starts a fade that the second has to cancel, or a later update
    // would pull the value towards 0.9.
    for (double ms : {0.0, -5.0, std::nan("")}) {
        fade.Set(100.0, 0.9f);
        fade.Set(ms, 0.3f);
        EXPECT_EQ(fade.Get(), 0.3f) << ms;
        EXPECT_FALSE(GainFade_IsActive(&fade)) << ms;
        EXPECT_FALSE(fade.Update());
        EXPECT_EQ(fade.Get(), 0.3f);
    }
    {
        GainFade gone;
        // The scope ends while this fade is running, so its destructor has to unlink it; an entry
        // left behind would point to a dead object.
        gone.Set(10.0, 0.5f);
        EXPECT_EQ(GainFade_ActiveCount(), 1u);
    }
    EXPECT_EQ(GainFade_ActiveCount(), 0u) << "a destroyed fade leaves the list";
}

TEST_F(AudioNoiseTest, PlayChecksRefuseMissingAssetsUnloadedGroupsAndMissingEmitters) {
    int32_t group = -1;
    // Groups are numbered in order of creation, so the default group is 0 and the music group 1.
    // No call here loads either, and group 0 passes the check all the same.
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_default", &group), QxAL_Success);
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_music", &group), QxAL_Success);
    CreateAsset("snd_zero", 0, 0, 0);
    CreateAsset("snd_music", 0, 1, 0);
    AudioEmitter inactive;
    AudioEmitter active;
    active.active = true;

    struct Case {
        const char* what;
        int32_t asset;
        int32_t kind;
        AudioEmitter* emitter;
        bool refused;
        std::vector<QxALLogLine> lines;
    };
    // An unknown asset is refused without a log line. Kinds 0 and 1 pass with a null emitter; kind
    // 2 needs one that is active.
    const std::vector<Case> cases = {
        {"unknown asset", 42, 0, nullptr, true, {}},
        {"group 0", 0, 0, nullptr, false, {}},
        {"positioned", 0, 1, nullptr, false, {}},
        {"unloaded group",
         1,
         0,
         nullptr,
         true,
         {{QxALLog_Error, "Error: Audio group for snd_music (1) is not loaded\n"}}},
        {"no emitter", 0, 2, nullptr, true, {{QxALLog_Error, "Error: No emitter found for index 3\n"}}},
        {"inactive emitter", 0, 2, &inactive, true, {{QxALLog_Error, "Error: Emitter 3 is inactive\n"}}},
        {"active emitter", 0, 2, &active, false, {}},
    };
    QxALRecordingHost::TakeLines();
    for (const Case& c : cases) {
        AudioPlayParams params;
        PlayParams_Init(&params, c.asset);
        params.kind = c.kind;
        params.emitter = c.emitter;
        // Serves the messages: the pointer decides the outcome, the index names the emitter.
        params.emitterIndex = 3;
        EXPECT_EQ(PlayParams_Check(params), c.refused) << c.what;
        EXPECT_EQ(QxALRecordingHost::TakeLines(), c.lines) << c.what;
    }

    // A request on an emitter finds no record until emitters exist: refused with the index.
    SoundPlayRequest request;
    request.Init();
    request.kind = 2;
    request.sound = 0;
    request.emitter = 5;
    AudioPlayParams params;
    PlayParams_FromRequest(&params, request);
    EXPECT_TRUE(PlayParams_Check(params));
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{QxALLog_Error, "Error: No emitter found for index 5\n"}}));
}

TEST_F(AudioNoiseTest, ParametersComeFromTheirDefaultsAndFromARequest) {
    CreateAsset("snd", 0, 0, 0);
    AudioPlayParams params;
    // A wrong value beforehand shows that Init resets the field instead of relying on a new
    // object.
    params.gain = 9.0f;
    PlayParams_Init(&params, 0);
    EXPECT_EQ(params.asset, Audio_FindAsset(0));
    EXPECT_EQ(params.kind, 0);
    EXPECT_EQ(params.referenceDistance, 0.0f);
    EXPECT_EQ(params.maxDistance, 1.0f);
    EXPECT_EQ(params.rolloffFactor, 1.0f);
    EXPECT_EQ(params.emitterIndex, -1);
    EXPECT_EQ(params.gain, 1.0f);
    EXPECT_EQ(params.offset, -1.0f);
    EXPECT_EQ(params.listenerMask, 1u);
    PlayParams_InitAsset(&params, 0, true, 10.0f);
    EXPECT_TRUE(params.loop);
    EXPECT_EQ(params.priority, 10.0f);

    SoundPlayRequest request;
    request.kind = 1;
    request.sound = 0;
    // These numbers have exact float forms, so the equality checks below hold even where a double
    // is narrowed.
    request.priority = 3.5;
    request.loop = true;
    request.gain = 0.25;
    request.offset = 1.5;
    request.pitch = 2.0;
    // -1 converted to an unsigned 32-bit mask sets every bit, hence 0xFFFFFFFF below.
    request.listenerMask = -1;
    request.x = 1.0f;
    request.y = 2.0f;
    request.z = 3.0f;
    request.falloffRef = 10.0f;
    request.falloffMax = 300.0f;
    request.falloffFactor = 0.5f;
    PlayParams_FromRequest(&params, request);
    EXPECT_EQ(params.kind, 1);
    EXPECT_EQ(params.asset, Audio_FindAsset(0));
    EXPECT_EQ(params.priority, 3.5f);
    EXPECT_TRUE(params.loop);
    EXPECT_EQ(params.gain, 0.25f);
    EXPECT_EQ(params.offset, 1.5f);
    EXPECT_EQ(params.pitch, 2.0f);
    EXPECT_EQ(params.listenerMask, 0xFFFFFFFFu);
    EXPECT_EQ((std::vector<float>{params.x, params.y, params.z}), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(params.referenceDistance, 10.0f);
    EXPECT_EQ(params.maxDistance, 300.0f);
    EXPECT_EQ(params.rolloffFactor, 0.5f);
    request.Init();
    EXPECT_EQ(request.sound, -1);
    EXPECT_EQ(request.offset, -1.0);
    EXPECT_EQ(request.falloffFactor, 1.0f);
}

TEST_F(AudioNoiseTest, PitchIsHeldToItsLimitsWithAWarningAndANoteForCompressedSounds) {
    CreateAsset("snd_plain", 0, 0, 0);
    CreateAsset("snd_compressed", 102, 0, 1);
    const std::string warn256 = "Warning: Source pitch was clipped to 256.000000\n";
    const std::string warn4 = "Warning: Source pitch was clipped to 4.000000\n";
    // The floor is 1 / 256 = 0.00390625, which six decimals show as 0.003906.
    const std::string warnFloor = "Warning: Source pitch was clipped to 0.003906\n";
    const std::string note = "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n";
    struct Case {
        float pitch;
        bool compressed;
        float expected;
        std::vector<QxALLogLine> lines;
    };
    // The upper limit is 256, or 4 for compressed sounds, and the floor is shared. A pitch exactly
    // on a limit passes without a warning, and the note about compressed sounds goes with the
    // upper limit, not with the floor.
    const std::vector<Case> cases = {
        {300.0f, false, 256.0f, {{QxALLog_Warning, warn256}}},
        {256.0f, false, 256.0f, {}},
        {5.0f, false, 5.0f, {}},
        {5.0f, true, 4.0f, {{QxALLog_Warning, warn4}, {QxALLog_Info, note}}},
        {4.0f, true, 4.0f, {}},
        {0.0f, false, 0.00390625f, {{QxALLog_Warning, warnFloor}}},
        {0.00390625f, true, 0.00390625f, {}},
        {-2.0f, true, 0.00390625f, {{QxALLog_Warning, warnFloor}}},
    };
    QxALRecordingHost::TakeLines();
    for (const Case& c : cases) {
        AudioNoise noise;
        noise.assetId = c.compressed ? 1 : 0;
        noise.compressed = c.compressed;
        noise.pitch = c.pitch;
        EXPECT_EQ(noise.ComputePitch(), c.expected) << c.pitch;
        EXPECT_EQ(QxALRecordingHost::TakeLines(), c.lines) << c.pitch;
    }
    // Asset, instance and emitter pitch multiply before the limits.
    Audio_FindAsset(0)->pitch = 2.0f;
    AudioEmitter emitter;
    emitter.pitch = 1.5f;
    AudioNoise noise;
    noise.assetId = 0;
    noise.pitch = 3.0f;
    noise.emitter = &emitter;
    // 2 (asset) x 3 (instance) x 1.5 (emitter) = 9, below 256, so nothing is clipped.
    EXPECT_EQ(noise.ComputePitch(), 9.0f);
}

TEST_F(AudioNoiseTest, GainMultipliesEmitterAssetInstanceAndGroup) {
    int32_t group = -1;
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_default", &group), QxAL_Success);
    QxALAssetDesc desc{"snd", nullptr, 0, 0.5f, 0, 0, 1.0f};
    int32_t index = -1;
    ASSERT_EQ(QxAL_AudioCreate(&desc, &index), QxAL_Success);
    // A time of 0 makes the group gain jump, so ComputeGain sees 0.8 without a clock step; the
    // instance gain below is set the same way.
    ASSERT_EQ(QxAL_GroupSetGain(0, 0.0, 0.8f), QxAL_Success);
    AudioEmitter emitter;
    emitter.gain = 0.25f;
    AudioNoise noise;
    noise.assetId = index;
    noise.gain.Set(0.0, 0.5f);
    // 0.5 x 0.5 x 0.8 = 0.2 without an emitter, and 0.05 once its 0.25 joins in.
    EXPECT_FLOAT_EQ(noise.ComputeGain(), 0.5f * 0.5f * 0.8f);
    noise.emitter = &emitter;
    EXPECT_FLOAT_EQ(noise.ComputeGain(), 0.25f * 0.5f * 0.5f * 0.8f);
    noise.assetId = 77;
    noise.emitter = nullptr;
    EXPECT_FLOAT_EQ(noise.ComputeGain(), 0.5f) << "no asset: its gain and its group's count as 1";
}

TEST_F(AudioNoiseTest, LoopPointsAreClippedWithOneWarningAndOnlyOnValidInstances) {
    // 16000 mono frames at 8000 Hz last two seconds, the duration the clipping cases run into.
    std::vector<uint8_t> block = AudoBlock({WavImage16(1, 8000, std::vector<int16_t>(16000, 100))});
    CreateAsset("snd_two_seconds", 0, 0, 0, 2.0f);
    BindBlock(0, block);
    Audio_PrepareGroup(0);
    AudioNoise noise;
    noise.source = GenSources(1)[0];
    noise.assetId = 0;
    alSourcei(noise.source, AL_BUFFER, Audio_FindAsset(0)->coreBuffer);

    noise.SetLoopStart(1.0);
    EXPECT_EQ(noise.loopStart, 0.0) << "an instance not in use is left alone";
    // With this flag and a source index set, the instance counts as valid and the setters act on
    // it.
    noise.inUse = true;
    noise.sourceIndex = 0;
    QxALRecordingHost::TakeLines();

    struct Case {
        const char* what;
        double start, end; // the instance's points before the call
        bool setStart;     // else the end is set
        double value;
        double stored;
        std::vector<QxALLogLine> lines;
    };
    // An end of 0 means no end point, so the duration is the limit: a start of 3 becomes 2.
    // Otherwise a start beyond the end is pulled back to the end, and a positive end before the
    // start is raised to it. Setting the end to 0 with the start at 0.5 draws no warning, because
    // 0 is that special value.
    const std::vector<Case> cases = {
        {"negative start",
         0.0,
         0.5,
         true,
         -1.0,
         0.0,
         {{QxALLog_Warning,
           "Warning: Loop start was clipped to 0.000000 as it cannot be negative (-1.000000)\n"}}},
        {"start past the end",
         0.0,
         0.5,
         true,
         1.0,
         0.5,
         {{QxALLog_Warning,
           "Warning: Loop start (1.000000) was clipped to 0.500000 as it cannot be greater than the "
           "loop end (0.500000)\n"}}},
        {"start with end 0 meets the duration",
         0.0,
         0.0,
         true,
         3.0,
         2.0,
         {{QxALLog_Warning,
           "Warning: Loop start (3.000000) was clipped to 2.000000 as it cannot be greater than the "
           "loop end (2.000000)\n"}}},
        {"start inside", 0.0, 0.0, true, 1.25, 1.25, {}},
        {"end 0", 0.5, 1.0, false, 0.0, 0.0, {}},
        {"end below the start",
         0.5,
         1.0,
         false,
         0.25,
         0.5,
         {{QxALLog_Warning,
           "Warning: Loop end (0.250000) was clipped to 0.500000 as it cannot be less than the loop "
           "start (0.500000)\n"}}},
        {"negative end",
         0.5,
         1.0,
         false,
         -1.0,
         0.0,
         {{QxALLog_Warning,
           "Warning: Loop end (-1.000000) was clipped to 0.000000 as it cannot be less than the loop "
           "start (0.000000)\n"}}},
        {"end past the duration",
         0.5,
         1.0,
         false,
         5.0,
         2.0,
         {{QxALLog_Warning,
           "Warning: Loop end (5.000000) was clipped to 2.000000 as it cannot be greater than the "
           "duration\n"}}},
        {"end inside", 0.5, 1.0, false, 1.5, 1.5, {}},
    };
    for (const Case& c : cases) {
        // Written directly, past the setters, so each case begins from its own points and no
        // earlier clipping gets in the way.
        noise.loopStart = c.start;
        noise.loopEnd = c.end;
        if (c.setStart) {
            noise.SetLoopStart(c.value);
            EXPECT_EQ(noise.GetLoopStart(), c.stored) << c.what;
        } else {
            noise.SetLoopEnd(c.value);
            EXPECT_EQ(noise.GetLoopEnd(), c.stored) << c.what;
        }
        EXPECT_EQ(QxALRecordingHost::TakeLines(), c.lines) << c.what;
    }
    // The source's buffer takes the points in frames.
    noise.SetLoopEnd(1.5);
    // At 8000 frames a second, 0.25 s is frame 2000 and 1.5 s is frame 12000. The last case left
    // the start at 0.5 and the end at 1.5, so neither call clips.
    noise.SetLoopStart(0.25);
    EXPECT_EQ(Buffer(Audio_FindAsset(0)->coreBuffer)->loopStart, 2000u);
    EXPECT_EQ(Buffer(Audio_FindAsset(0)->coreBuffer)->loopEnd, 12000u);
    noise.SetLoopState(true);
    EXPECT_TRUE(noise.IsLooping());
    EXPECT_EQ(SourceInt(noise.source, AL_LOOPING), 1);
    // A stopping instance reports no looping and a loop start of 0, although looping was switched
    // on and a start of 0.25 was set.
    noise.stopping = true;
    EXPECT_FALSE(noise.IsLooping());
    EXPECT_EQ(noise.GetLoopStart(), 0.0);
    noise.SetLoopState(false);
    EXPECT_EQ(SourceInt(noise.source, AL_LOOPING), 1) << "a stopping instance is left alone";
    EXPECT_TRUE(QxALRecordingHost::TakeLines().empty());
    // Detaches the buffer, because OpenAL refuses to delete a buffer that a source still uses.
    alSourcei(noise.source, AL_BUFFER, 0);
}

TEST_F(AudioNoiseTest, StartOffsetsAndSoundIdsCountUpAcrossInstances) {
    CreateAsset("snd", 0, 0, 0);
    Audio_FindAsset(0)->startOffset = 0.75f;
    AudioNoise noise;
    noise.assetId = 0;
    // A negative offset means the instance has none of its own and takes the asset's 0.75; 0 is a
    // real offset and wins over it.
    noise.startOffset = -1.0f;
    EXPECT_EQ(noise.GetStartOffset(), 0.75f);
    noise.startOffset = 0.0f;
    EXPECT_EQ(noise.GetStartOffset(), 0.0f);
    noise.assetId = 55;
    noise.startOffset = -1.0f;
    EXPECT_EQ(noise.GetStartOffset(), 0.0f);

    AudioNoise first;
    AudioNoise second;
    first.source = GenSources(1)[0];
    second.source = GenSources(1)[0];
    AudioPlayParams params;
    PlayParams_Init(&params, 0);
    first.Start(params);
    second.Start(params);
    // Ids come from one counter shared by the instances, so the test fixes their difference and a
    // lower bound, not the first value, which depends on earlier plays.
    EXPECT_GT(first.soundId, 400000);
    EXPECT_EQ(second.soundId, first.soundId + 1);
}

// ConfigureSource over the three asset kinds and the three play kinds: what the source reads back.
TEST_F(AudioNoiseTest, ConfigureSourceSetsTheSourceForEachAssetAndPlayKind) {
    // One second at 8000 Hz, so the times set below become frames: the start offset 0.5 is 4000,
    // and the loop points 0.25 and 0.75 are 2000 and 6000.
    std::vector<uint8_t> block = AudoBlock({WavImage16(1, 8000, std::vector<int16_t>(8000, 7))});
    CreateAsset("snd_plain", 0, 0, 0, 1.0f);
    CreateAsset("snd_compressed", 102, 0, 1);
    BindBlock(0, block);
    Audio_PrepareGroup(0);
    Audio_FindAsset(0)->startOffset = 0.5f;
    Audio_FindAsset(0)->loopStart = 0.25;
    Audio_FindAsset(0)->loopEnd = 0.75;
    Audio_FindAsset(0)->gain.Set(0.0, 0.5f);
    // The first entry of the queue table answers to id 200000 in the cases below.
    Audio_Table(AudioTable_Queues).push_back(new AudioAsset);
    const int plainBuffer = Audio_FindAsset(0)->coreBuffer;
    // Model 3 is linear distance; kinds 1 and 2 follow it, kind 0 does not.
    Audio_SetFalloffModel(3);
    AudioEmitter emitter;
    emitter.active = true;
    emitter.position[0] = 4.0f;
    emitter.velocity[2] = 2.0f;
    emitter.referenceDistance = 20.0f;
    emitter.maxDistance = 900.0f;
    emitter.rolloffFactor = 0.5f;
    emitter.gain = 0.5f;
    AudioBus* emitterBus = m_mixer->FindBus(m_mixer->CreateBus());
    ASSERT_NE(emitterBus, nullptr);
    // Routing first is what lets a play on this emitter land on emitterBus instead of the main
    // bus.
    m_mixer->RouteEmitter(&emitter, emitterBus);

    struct AssetKind {
        const char* what;
        int32_t id;
        int type;
        int buffer;
        float offset;
        int notify;
    };
    // The plain sound has its buffer attached at once. The other two are streaming sources that
    // read back buffer 0, and the queue alone asks for buffer notifications.
    const std::vector<AssetKind> assets = {
        {"plain", 0, AL_STATIC, plainBuffer, 0.5f, 0},
        {"compressed", 1, AL_STREAMING, 0, 0.0f, 0},
        {"queue", 200000, AL_STREAMING, 0, 0.0f, 1},
    };
    struct PlayKind {
        int32_t kind;
        AudioEmitter* emitter;
        int relative;
        float maxDistance, referenceDistance, rolloff;
        std::vector<float> position, velocity;
        int distanceModel;
    };
    // Kind 0 sits at the origin relative to the listener with fixed distances, ignoring the
    // position in the parameters. Kind 1 takes position and distances from the parameters; kind 2
    // takes them from the emitter, along with its velocity.
    const std::vector<PlayKind> plays = {
        {0, nullptr, 1, 100000.0f, 1.0f, 1.0f, {0, 0, 0}, {0, 0, 0}, AL_INVERSE_DISTANCE_CLAMPED},
        {1, nullptr, 0, 300.0f, 10.0f, 2.0f, {1, 2, 3}, {0, 0, 0}, AL_LINEAR_DISTANCE},
        {2, &emitter, 0, 900.0f, 20.0f, 0.5f, {4, 0, 0}, {0, 0, 2}, AL_LINEAR_DISTANCE},
    };
    for (const AssetKind& asset : assets) {
        for (const PlayKind& play : plays) {
            SCOPED_TRACE(std::string(asset.what) + " kind " + std::to_string(play.kind));
            AudioPlayParams params;
            PlayParams_Init(&params, asset.id);
            params.kind = play.kind;
            params.emitter = play.emitter;
            params.loop = true;
            params.gain = 0.5f;
            params.pitch = 1.5f;
            params.listenerMask = 6;
            params.x = 1.0f;
            params.y = 2.0f;
            params.z = 3.0f;
            params.maxDistance = 300.0f;
            params.referenceDistance = 10.0f;
            params.rolloffFactor = 2.0f;
            AudioNoise noise;
            noise.source = GenSources(1)[0];
            QxALRecordingHost::TakeLines();
            noise.Start(params);
            EXPECT_TRUE(QxALRecordingHost::TakeLines().empty()) << "no step failed";
            const int id = noise.source;
            EXPECT_EQ(SourceInt(id, AL_SOURCE_TYPE), asset.type);
            EXPECT_EQ(SourceInt(id, AL_BUFFER), asset.buffer);
            EXPECT_FLOAT_EQ(SourceFloat(id, AL_SEC_OFFSET), 0.0f) << "not playing: the core reads 0";
            // The offset waits here as a frame: 0.5 x 8000 = 4000 for the plain sound.
            EXPECT_EQ(Source(id)->readPosition, static_cast<uint32_t>(asset.offset * 8000));
            // Looping was asked for in every case, but the source's own flag is set for the plain
            // sound alone: the compressed one keeps it in noise.loop, and the queue drops it.
            EXPECT_EQ(SourceInt(id, AL_LOOPING), asset.id == 0 ? 1 : 0);
            EXPECT_EQ(noise.loop, asset.id != 200000) << "a queue never loops";
            EXPECT_EQ(SourceInt(id, SOURCE_BUFFER_NOTIFY), asset.notify);
            if (asset.id == 0) {
                EXPECT_EQ(Buffer(plainBuffer)->loopStart, 2000u);
                EXPECT_EQ(Buffer(plainBuffer)->loopEnd, 6000u);
            }
            const float assetGain = asset.id == 0 ? 0.5f : 1.0f;
            const float emitterGain = play.emitter != nullptr ? 0.5f : 1.0f;
            // For the plain sound on the emitter this is 0.5 x 0.5 x 0.5 = 0.125.
            EXPECT_FLOAT_EQ(Source(id)->targetGain, 0.5f * assetGain * emitterGain)
                << "the mixer ramps towards it";
            EXPECT_FLOAT_EQ(SourceFloat(id, AL_PITCH), 1.5f);
            EXPECT_EQ(Source(id)->bus, play.emitter != nullptr ? emitterBus : &m_mixer->GetMainBus());
            EXPECT_EQ(m_context->playListenerMask, 6u);
            EXPECT_EQ(SourceInt(id, AL_SOURCE_RELATIVE), play.relative);
            EXPECT_FLOAT_EQ(SourceFloat(id, AL_MAX_DISTANCE), play.maxDistance);
            EXPECT_FLOAT_EQ(SourceFloat(id, AL_REFERENCE_DISTANCE), play.referenceDistance);
            EXPECT_FLOAT_EQ(SourceFloat(id, AL_ROLLOFF_FACTOR), play.rolloff);
            const ALsource* source = Source(id);
            EXPECT_EQ(std::vector<float>(source->position, source->position + 3), play.position);
            EXPECT_EQ(std::vector<float>(source->velocity, source->velocity + 3), play.velocity);
            EXPECT_EQ(SourceInt(id, AL_DISTANCE_MODEL), play.distanceModel);
            alSourcei(id, AL_BUFFER, 0);
            // A play on the emitter joins its voice list, and leaves it before the voice goes.
            const std::vector<AudioNoise*>& listed = emitter.GetInstances();
            EXPECT_EQ(std::count(listed.begin(), listed.end(), &noise), play.kind == 2 ? 1 : 0);
            // The instance is local to this iteration, so the emitter must drop its pointer; for
            // kinds 0 and 1 there is nothing to remove.
            emitter.RemoveInstance(&noise);
        }
    }
    // The mixer belongs to the fixture and outlives this local emitter, so its buses have to let
    // go of it: this call takes it off emitterBus, the next one off the main bus.
    m_mixer->RouteEmitterToMain(&emitter);
    m_mixer->GetMainBus().RemoveEmitter(&emitter);
}

TEST_F(AudioNoiseTest, FalloffModelsMapOntoDistanceModelsAndUnknownOnesAreReported) {
    // Indexed by model number. Model 0 maps to 0, which is AL_NONE: no distance attenuation.
    const std::vector<int32_t> expected = {0,
                                           AL_INVERSE_DISTANCE,
                                           AL_INVERSE_DISTANCE_CLAMPED,
                                           AL_LINEAR_DISTANCE,
                                           AL_LINEAR_DISTANCE_CLAMPED,
                                           AL_EXPONENT_DISTANCE,
                                           AL_EXPONENT_DISTANCE_CLAMPED,
                                           INVERSE_DISTANCE_FADED,
                                           EXPONENT_DISTANCE_FADED};
    for (int32_t model = 0; model <= 8; ++model) {
        Audio_SetFalloffModel(model);
        EXPECT_EQ(Audio_GetDistanceModel(), expected[model]) << model;
    }
    QxALRecordingHost::TakeLines();
    // The numbers just outside 0 to 8. Each gives -1 and one error line.
    for (int32_t model : {-1, 9}) {
        Audio_SetFalloffModel(model);
        EXPECT_EQ(Audio_GetDistanceModel(), -1);
        EXPECT_EQ(QxALRecordingHost::TakeLines(),
                  (std::vector<QxALLogLine>{{QxALLog_Error, "Audio falloff is an unknown model\n"}}));
    }
    // Set before the instance is built, because a new AudioNoise takes its mask from this global
    // value.
    Audio_SetGlobalListenerMask(12);
    AudioNoise noise;
    EXPECT_EQ(noise.listenerMask, 12u);
    noise.gain.Set(100.0, 0.0f);
    EXPECT_TRUE(GainFade_IsActive(&noise.gain));
    RemoveFades(&noise);
    EXPECT_FALSE(GainFade_IsActive(&noise.gain));
}

} // namespace audio_noise_test
