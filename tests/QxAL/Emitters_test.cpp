// Emitters, the listener and the falloff models: the emitter table and its checks, how emitter
// settings reach the sources of the sounds played on them, bus routing, and the attenuation the mixer
// applies under each falloff model, measured in rendered blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "QxAL/src/AudioEmitter.h"
#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Audio_Emitters.h"
#include "QxAL/src/Audio_Falloff.h"
#include "QxAL/src/Mixer.h"
#include "QxAL/src/QxAL_Audio.h"
#include "support/QxALLibrary.h"

using namespace QxOpenAL;

namespace emitters_test {

// The text is compared with EXPECT_STREQ, so the closing newline is part of what must match.
constexpr const char* kNoEmitter = "Index did not map to an existing audio emitter\n";

// Each test starts with the library running and two assets registered. The helpers report a failed
// call without ending the test, because gtest's ASSERT macros cannot be used in a function that
// returns a value.
class EmittersTest : public QxALLibraryTest {
protected:
    void SetUp() override {
        QxALLibraryTest::SetUp();
        // A constant level, so that any frame of a block shows the gain it was mixed with.
        m_level = AddWavAsset("snd_level", std::vector<int16_t>(48000, 16000), 48000);
        // 480 samples at 48000 Hz last 10 ms, so a single Render(1024) runs past the end. The test
        // about reused entries depends on that.
        m_short = AddWavAsset("snd_blip", std::vector<int16_t>(480, 8000), 48000);
        StartLibrary();
    }
    // If creation fails this returns -1, an index that the emitter operations refuse, so later
    // checks in the test fail as well instead of touching a wrong emitter.
    int32_t Emitter() {
        int32_t index = -1;
        EXPECT_EQ(QxAL_EmitterCreate(&index), QxAL_Success);
        return index;
    }
    // Plays an asset on an emitter, which request kind 2 selects. A refused play still returns
    // QxAL_Success and hands back -1 as the id, so callers that need a sound must check the id.
    // The start value -7 is neither a refusal nor a sound id and shows up if the call writes
    // nothing.
    int32_t PlayOn(int32_t emitter, int32_t asset, bool loop = false) {
        SoundPlayRequest request;
        request.kind = 2;
        request.emitter = emitter;
        request.sound = asset;
        request.loop = loop;
        int32_t id = -7;
        EXPECT_EQ(QxAL_AudioPlay(&request, &id), QxAL_Success);
        return id;
    }
    // Plays the level asset at a place of its own, without an emitter, through request kind 1.
    // Only z is set, and the falloff test takes it as the whole distance to the listener.
    int32_t PlayAt(float z, float reference, float maximum, float factor) {
        SoundPlayRequest request;
        request.kind = 1;
        request.sound = m_level;
        request.z = z;
        request.falloffRef = reference;
        request.falloffMax = maximum;
        request.falloffFactor = factor;
        int32_t id = -7;
        EXPECT_EQ(QxAL_AudioPlay(&request, &id), QxAL_Success);
        return id;
    }
    // The source record behind a sound, read under the context lock by the caller's copy.
    ALsource SourceOf(int32_t instance) {
        ALCcontext_struct* context = GetCurrentContext();
        QxALLockGuard hold(context->lock);
        // The copy is a snapshot, so a test can hold one from before a tick and compare it with
        // one from after. The voice is used unchecked, so the id must belong to a sound that was
        // accepted.
        ALsource copy = *context->sourceById.at(VoiceOf(instance)->source);
        copy.followers.clear();
        return copy;
    }
    // The whole line must match, newline included. Lines are read without being taken, so a test
    // that wants only new messages calls TakeLines first.
    static bool Logged(const std::string& text) {
        for (const QxALLogLine& line : QxALRecordingHost::Lines())
            if (line.text == text) return true;
        return false;
    }

    int32_t m_level = -1;
    int32_t m_short = -1;
};

// ---- Falloff ------------------------------------------------------------------------------------

double Clamp(double d, double ref, double max) {
    // The upper bound is applied last, so with ref above max the result is max. The models that
    // clamp give 1 for such a pair and do not use this value.
    return std::min(std::max(d, ref), max);
}

// The attenuation each model gives, as the falloff table states it.
double ExpectedFalloff(int model, double ref, double max, double f, double d) {
    auto inverse = [&](double x) {
        // With ref 100 and factor 1, distance 500 gives 100 / 500 = 0.2. Unclamped, distance 50
        // gives 100 / 50 = 2, louder than at the reference, and distance 0 makes the divisor 0,
        // which counts as no attenuation.
        const double divisor = ref + f * (x - ref);
        return ref <= 0.0 || divisor <= 0.0 ? 1.0 : ref / divisor;
    };
    // An extra factor that is 1 at ref and 0 at max. For ref 100, max 1000 and c 500 it is (500 /
    // 900) to the power 0.5, about 0.745. It divides by max - ref, so its callers must rule out
    // equal distances first.
    auto fade = [&](double c) { return std::pow((max - c) / (max - ref), c / max); };
    switch (model) {
    case 1:
        return inverse(d);
    case 2:
        // Distance 5000 is held at 1000 and gives 0.1, while 50 is raised to 100 and gives 1.
        return ref > max || ref <= 0.0 ? 1.0 : inverse(Clamp(d, ref, max));
    case 3:
        // Only the far side is limited here. Distance 0 therefore gives 1 + 100 / 900, about 1.11,
        // while 5000 is held at 1000 and gives 0. Equal distances would divide by zero, hence the
        // separate answer.
        return ref == max ? 1.0 : 1.0 - f * (std::min(d, max) - ref) / (max - ref);
    case 4:
        // With factor 0.5 at distance 550 this is 1 - 0.5 * 450 / 900 = 0.75.
        return ref > max ? 1.0 : ref == max ? 1.0 : 1.0 - f * (Clamp(d, ref, max) - ref) / (max - ref);
    case 5:
        // A distance of 0 would raise 0 to a negative power, so it gives 1. Distance 400 with
        // factor 1 and distance 200 with factor 2 both come to 0.25.
        return d <= 0.0 || ref <= 0.0 ? 1.0 : std::pow(d / ref, -f);
    case 6:
        return ref > max ? 1.0 : std::pow(Clamp(d, ref, max) / ref, -f);
    case 7: {
        const double c = Clamp(d, ref, max);
        const double divisor = ref + f * (c - ref);
        // The faded models also refuse ref equal to max, where the clamped ones accept it, because
        // the fade would divide by zero. At distance 500 the result is 0.2 * 0.745, about 0.149;
        // at 5000 the clamp gives c = max and so silence.
        return ref >= max || ref <= 0.0 || divisor <= 0.0 ? 1.0 : ref / divisor * fade(c);
    }
    case 8: {
        const double c = Clamp(d, ref, max);
        return ref >= max || ref <= 0.0 ? 1.0 : std::pow(c / ref, -f) * fade(c);
    }
    default:
        return 1.0;
    }
}

// Measures attenuation as a ratio of two renders of the same sound, so that neither the sample
// level nor the panning has to be known.
TEST_F(EmittersTest, TheMixerAttenuatesAPositionedSoundAsItsFalloffModelSays) {
    struct Case {
        int model;
        float ref, max, factor, distance;
    };
    // The rows cover, besides ordinary distances, the places where a model changes its answer:
    // distance 0, nearer than ref, beyond max, ref equal to max, ref above max and ref 0.
    const Case cases[] = {
        {0, 100, 1000, 1, 500},  {1, 100, 1000, 1, 500}, {1, 100, 1000, 1, 0},   {1, 0, 1000, 1, 500},
        {1, 100, 1000, 1, 50},   {2, 100, 50, 1, 500},   {2, 100, 1000, 1, 50},  {2, 100, 1000, 1, 5000},
        {2, 100, 100, 1, 500},   {3, 100, 1000, 1, 550}, {3, 100, 100, 1, 500},  {3, 100, 1000, 1, 0},
        {3, 100, 1000, 1, 5000}, {4, 100, 1000, 1, 50},  {4, 100, 50, 1, 500},   {4, 100, 1000, 0.5f, 550},
        {5, 100, 1000, 1, 400},  {5, 100, 1000, 1, 0},   {5, 100, 1000, 2, 200}, {6, 100, 1000, 1, 5000},
        {6, 100, 50, 1, 500},    {7, 100, 1000, 1, 500}, {7, 100, 100, 1, 500},  {7, 100, 1000, 1, 5000},
        {7, 100, 1000, 1, 0},    {8, 100, 1000, 1, 500}, {8, 100, 50, 1, 500},   {8, 100, 1000, 1, 100000},
    };
    // The same place with no falloff gives the level the panning alone makes; the model's block over
    // it is the attenuation.
    auto lastFrame = [&](int model, const Case& c) {
        // The model has to be set before the play, because a sound keeps the model it started
        // with.
        EXPECT_EQ(QxAL_EngineSetFalloffModel(model), QxAL_Success);
        const int32_t id = PlayAt(c.distance, c.ref, c.max, c.factor);
        EXPECT_GE(id, 400001);
        const std::vector<float> block = Render(64);
        // The stop and the tick clear this sound away, so that the next block holds one sound and
        // not a sum of two.
        EXPECT_EQ(QxAL_AudioStopAll(true), QxAL_Success);
        QxAL_Tick();
        // 64 stereo frames are 128 interleaved floats, so 126 and 127 are the left and right
        // samples of the last frame.
        return std::vector<float>{block[126], block[127]};
    };
    for (const Case& c : cases) {
        const std::vector<float> plain = lastFrame(0, c);
        const std::vector<float> attenuated = lastFrame(c.model, c);
        const double expected = ExpectedFalloff(c.model, c.ref, c.max, c.factor, c.distance);
        for (int channel = 0; channel < 2; ++channel) {
            // The next line divides by this value. A silent reference block would make the ratio
            // meaningless, so the test ends here instead.
            ASSERT_GT(plain[size_t(channel)], 0.01f);
            EXPECT_NEAR(attenuated[size_t(channel)] / plain[size_t(channel)], expected, 1e-6)
                << "model " << c.model << " ref " << c.ref << " max " << c.max << " factor " << c.factor
                << " distance " << c.distance << " channel " << channel;
        }
    }
}

// A change of model reaches the context at once but applies only to sounds started later, so two
// loops on one emitter can run under different models.
TEST_F(EmittersTest, AModelOutsideTheTableIsRefusedAndPlayingSoundsKeepTheModelTheyStartedWith) {
    EXPECT_EQ(QxAL_EngineSetFalloffModel(9), QxAL_InvalidValue);
    EXPECT_STREQ(QxAL_GetLastError(), "Value does not map to an audio falloff model\n");
    EXPECT_EQ(QxAL_EngineSetFalloffModel(-1), QxAL_InvalidValue);
    // The two refused calls left the remembered model as it was.
    EXPECT_EQ(Audio_GetFalloffModel(), 0);

    const int32_t emitter = Emitter();
    ASSERT_EQ(QxAL_EngineSetFalloffModel(1), QxAL_Success);
    const int32_t before = PlayOn(emitter, m_level, true);
    ASSERT_EQ(QxAL_EngineSetFalloffModel(7), QxAL_Success);
    EXPECT_EQ(GetCurrentContext()->distanceModel, INVERSE_DISTANCE_FADED);
    const int32_t after = PlayOn(emitter, m_level, true);
    EXPECT_EQ(SourceOf(before).distanceModel, AL_INVERSE_DISTANCE);
    EXPECT_EQ(SourceOf(after).distanceModel, INVERSE_DISTANCE_FADED);

    // A remembered number outside the table (nothing sets one but a fault) gives no model.
    Audio_SetFalloffModel(42);
    // Earlier lines are dropped so that the message found below can only come from
    // Audio_GetDistanceModel.
    QxALRecordingHost::TakeLines();
    EXPECT_EQ(Audio_GetDistanceModel(), -1);
    EXPECT_TRUE(Logged("Audio falloff is an unknown model\n"));
    // Puts back the valid number that is expected again after QxAL_Quit.
    Audio_SetFalloffModel(7);

    // The model and the global mask outlive the library.
    ASSERT_EQ(QxAL_ListenerSetGlobalMask(5), QxAL_Success);
    ASSERT_EQ(QxAL_Quit(), QxAL_Success);
    EXPECT_EQ(Audio_GetFalloffModel(), 7);
    int32_t mask = 0;
    // The global mask can be read with the library stopped, unlike the listener's gain, which
    // needs a running one.
    EXPECT_EQ(QxAL_ListenerGetGlobalMask(&mask), QxAL_Success);
    EXPECT_EQ(mask, 5);
}

// ---- The emitter table --------------------------------------------------------------------------

TEST_F(EmittersTest, AFreedEmitterIsReusedAndEveryOperationOnAMissingOneGivesFive) {
    int32_t highest = 9, length = 9, active = 9;
    ASSERT_EQ(QxAL_EngineGetNumEmitters(&highest, &length, &active), QxAL_Success);
    // An empty table has no highest index, which is reported as -1.
    EXPECT_EQ(std::vector<int32_t>({highest, length, active}), std::vector<int32_t>({-1, 0, 0}));

    const int32_t first = Emitter();
    const int32_t second = Emitter();
    EXPECT_EQ(std::vector<int32_t>({first, second}), std::vector<int32_t>({0, 1}));
    ASSERT_EQ(QxAL_EmitterFree(first), QxAL_Success);
    // The freed index 0 is handed out again before the table grows, so code that keeps an index
    // after freeing it may find itself talking to a different emitter.
    EXPECT_EQ(Emitter(), first);
    ASSERT_EQ(QxAL_EmitterFree(first), QxAL_Success);
    ASSERT_EQ(QxAL_EngineGetNumEmitters(&highest, &length, &active), QxAL_Success);
    // Entry 0 is free and entry 1 in use: the highest active index is 1, the table still has 2
    // entries, and 1 is active. Freeing does not shorten the table here.
    EXPECT_EQ(std::vector<int32_t>({highest, length, active}), std::vector<int32_t>({1, 2, 1}));

    float x = 0, y = 0, z = 0;
    EXPECT_EQ(QxAL_EmitterGetPosition(first, &x, &y, &z), QxAL_InvalidIndex);
    EXPECT_STREQ(QxAL_GetLastError(), kNoEmitter);
    int32_t mask = 0;
    bool exists = true;
    // The four ways to miss: a freed entry, a negative index, the first index past the end, and
    // one far beyond it.
    for (int32_t index : {first, -1, 2, 400}) {
        // Reset on each round, so that a call that writes nothing cannot pass on the answer of the
        // round before.
        exists = true;
        EXPECT_EQ(QxAL_EmitterExists(index, &exists), QxAL_Success) << index;
        EXPECT_FALSE(exists) << index;
        const QxALResult results[] = {
            QxAL_EmitterFree(index),
            QxAL_EmitterSetPosition(index, 1, 2, 3),
            QxAL_EmitterGetPosition(index, &x, &y, &z),
            QxAL_EmitterSetVelocity(index, 1, 2, 3),
            QxAL_EmitterGetVelocity(index, &x, &y, &z),
            QxAL_EmitterSetFalloff(index, 1, 2, 3),
            QxAL_EmitterGetFalloff(index, &x, &y, &z),
            QxAL_EmitterSetGain(index, 1),
            QxAL_EmitterGetGain(index, &x),
            QxAL_EmitterSetPitch(index, 1),
            QxAL_EmitterGetPitch(index, &x),
            QxAL_EmitterSetListenerMask(index, 1),
            QxAL_EmitterGetListenerMask(index, &mask),
        };
        for (size_t i = 0; i < std::size(results); ++i)
            EXPECT_EQ(results[i], QxAL_InvalidIndex) << "index " << index << " operation " << i;
    }
    exists = false;
    EXPECT_EQ(QxAL_EmitterExists(second, &exists), QxAL_Success);
    EXPECT_TRUE(exists);
    // A null output pointer is refused wherever it stands in the argument list. The row with index
    // -1 shows the order of the checks: the pointer comes before the index, or the result would be
    // QxAL_InvalidIndex.
    const QxALResult nulls[] = {
        QxAL_EmitterCreate(nullptr),
        QxAL_EmitterExists(second, nullptr),
        QxAL_EmitterGetPosition(second, nullptr, &y, &z),
        QxAL_EmitterGetVelocity(second, &x, nullptr, &z),
        QxAL_EmitterGetFalloff(second, &x, &y, nullptr),
        QxAL_EmitterGetGain(second, nullptr),
        QxAL_EmitterGetPitch(second, nullptr),
        QxAL_EmitterGetListenerMask(-1, nullptr),
        QxAL_EngineGetNumEmitters(&highest, nullptr, &active),
    };
    for (size_t i = 0; i < std::size(nulls); ++i) EXPECT_EQ(nulls[i], QxAL_InvalidParameter) << i;
}

TEST_F(EmittersTest, ANewEmitterHasTheDefaultFalloffTheGlobalMaskAndFeedsTheMainBus) {
    // The mask is set before the emitter is created, since a new emitter takes the global mask of
    // that moment.
    ASSERT_EQ(QxAL_ListenerSetGlobalMask(6), QxAL_Success);
    const int32_t index = Emitter();
    float ref = 0, max = 0, factor = 0, gain = 0, pitch = 0;
    int32_t mask = 0;
    ASSERT_EQ(QxAL_EmitterGetFalloff(index, &ref, &max, &factor), QxAL_Success);
    ASSERT_EQ(QxAL_EmitterGetGain(index, &gain), QxAL_Success);
    ASSERT_EQ(QxAL_EmitterGetPitch(index, &pitch), QxAL_Success);
    ASSERT_EQ(QxAL_EmitterGetListenerMask(index, &mask), QxAL_Success);
    EXPECT_EQ(std::vector<float>({ref, max, factor, gain, pitch}),
              std::vector<float>({100.0f, 100000.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(mask, 6);
    AudioMixer* mixer = Mixer_GetBusGraph();
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(Audio_GetEmitter(index)->GetBus(), &mixer->GetMainBus());
    // Comparing the whole list also shows that the emitter is on the bus once and not twice.
    EXPECT_EQ(mixer->GetMainBus().GetEmitters(), std::vector<AudioEmitter*>{Audio_GetEmitter(index)});

    // A reused record starts again from the defaults and the main bus.
    ASSERT_EQ(QxAL_EmitterSetFalloff(index, 1, 2, 3), QxAL_Success);
    ASSERT_EQ(QxAL_EmitterSetPosition(index, 4, 5, 6), QxAL_Success);
    // Leaves the record on another bus before it is freed, so that the last check proves the
    // return to the main bus.
    mixer->RouteEmitter(Audio_GetEmitter(index), mixer->FindBus(mixer->CreateBus()));
    ASSERT_EQ(QxAL_EmitterFree(index), QxAL_Success);
    ASSERT_EQ(Emitter(), index);
    float x = 1, y = 1, z = 1;
    ASSERT_EQ(QxAL_EmitterGetPosition(index, &x, &y, &z), QxAL_Success);
    ASSERT_EQ(QxAL_EmitterGetFalloff(index, &ref, &max, &factor), QxAL_Success);
    EXPECT_EQ(std::vector<float>({x, y, z, ref, max, factor}), std::vector<float>({0, 0, 0, 100, 100000, 1}));
    EXPECT_EQ(Audio_GetEmitter(index)->GetBus(), &mixer->GetMainBus());
}

// Freeing releases the index at once, but the sound needs further blocks to fade and a tick to be
// reported. The voice stays in use until then.
TEST_F(EmittersTest, FreeingAnEmitterFadesItsLoopingSoundOutAndRoutesItBackToTheMainBus) {
    const int32_t index = Emitter();
    AudioMixer* mixer = Mixer_GetBusGraph();
    AudioBus* bus = mixer->FindBus(mixer->CreateBus());
    mixer->RouteEmitter(Audio_GetEmitter(index), bus);
    // The sound loops, so only the free can end it.
    const int32_t id = PlayOn(index, m_level, true);
    ASSERT_GE(id, 400001);
    Render(256);
    // The pointer is fetched beforehand because the lookup gives null once the index is freed. The
    // record itself is still read afterwards.
    AudioEmitter* record = Audio_GetEmitter(index);
    ASSERT_EQ(QxAL_EmitterFree(index), QxAL_Success);
    EXPECT_EQ(SourceState(VoiceOf(id)->source), SOURCE_STOPPING);
    EXPECT_EQ(record->GetBus(), &mixer->GetMainBus());
    EXPECT_TRUE(bus->GetEmitters().empty());
    EXPECT_EQ(Audio_GetEmitter(index), nullptr);
    // The limit of 20 blocks keeps a source that does not stop from hanging the test; the next
    // line then reports it.
    for (int block = 0; block < 20 && SourceState(VoiceOf(id)->source) != AL_STOPPED; ++block) Render(1024);
    EXPECT_EQ(SourceState(VoiceOf(id)->source), AL_STOPPED);
    QxAL_Tick();
    // The closing true marks a sound that was stopped, as opposed to one that ran out.
    EXPECT_EQ(PopEndRecords(), (std::vector<SoundEndRecord>{{id, m_level, true}}));
    EXPECT_FALSE(VoiceOf(id)->inUse);
    EXPECT_EQ(VoiceOf(id)->emitter, nullptr);
}

// Two ways lead from an emitter to its sources: the setters for gain, pitch, falloff and mask
// write through immediately, while position and velocity are only stored and wait for QxAL_Tick.
TEST_F(EmittersTest, GainPitchFalloffAndMaskReachTheSourcesAtOncePositionAndVelocityAtTheNextTick) {
    const int32_t index = Emitter();
    const int32_t id = PlayOn(index, m_level, true);
    ASSERT_GE(id, 400001);
    const int source = VoiceOf(id)->source;
    float value = -5.0f;

    struct GainCase {
        float given, stored;
    };
    // A negative gain and one that is not a number both become 0, in the emitter as well as in the
    // source.
    for (const GainCase& c : {GainCase{-1.0f, 0.0f}, GainCase{std::nanf(""), 0.0f}, GainCase{0.5f, 0.5f}}) {
        ASSERT_EQ(QxAL_EmitterSetGain(index, c.given), QxAL_Success);
        ASSERT_EQ(QxAL_EmitterGetGain(index, &value), QxAL_Success);
        EXPECT_EQ(value, c.stored) << c.given;
        EXPECT_EQ(SourceTargetGain(source), c.stored) << c.given;
    }

    struct PitchCase {
        double given;
        float stored, source;
    };
    // The emitter and the source keep different values. The emitter turns negative and NaN pitches
    // into 0 and otherwise stores the float, so 1e-300 underflows to 0. The source is held between
    // 1/256 and 256: a stored 0 plays at 1/256, and a stored 1000 at 256.
    const PitchCase pitches[] = {
        {0.0, 0.0f, 1.0f / 256.0f},    {-3.0, 0.0f, 1.0f / 256.0f}, {std::nan(""), 0.0f, 1.0f / 256.0f},
        {1e-300, 0.0f, 1.0f / 256.0f}, {2.0, 2.0f, 2.0f},           {1000.0, 1000.0f, 256.0f}};
    for (const PitchCase& c : pitches) {
        ASSERT_EQ(QxAL_EmitterSetPitch(index, c.given), QxAL_Success);
        ASSERT_EQ(QxAL_EmitterGetPitch(index, &value), QxAL_Success);
        EXPECT_EQ(value, c.stored) << c.given;
        EXPECT_EQ(SourceFloat(source, AL_PITCH), c.source) << c.given;
    }

    ASSERT_EQ(QxAL_EmitterSetFalloff(index, 10.0f, 20.0f, 3.0f), QxAL_Success);
    EXPECT_EQ(SourceFloat(source, AL_REFERENCE_DISTANCE), 10.0f);
    EXPECT_EQ(SourceFloat(source, AL_MAX_DISTANCE), 20.0f);
    EXPECT_EQ(SourceFloat(source, AL_ROLLOFF_FACTOR), 3.0f);
    // Stored as given; the source refuses what it cannot use and keeps its values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(QxAL_EmitterSetFalloff(index, nan, std::numeric_limits<float>::infinity(), nan), QxAL_Success);
    float ref = 0, max = 0, factor = 0;
    ASSERT_EQ(QxAL_EmitterGetFalloff(index, &ref, &max, &factor), QxAL_Success);
    EXPECT_TRUE(std::isnan(ref) && std::isinf(max) && std::isnan(factor));
    EXPECT_EQ(SourceFloat(source, AL_REFERENCE_DISTANCE), 10.0f);
    EXPECT_EQ(SourceFloat(source, AL_ROLLOFF_FACTOR), 3.0f);

    ASSERT_EQ(QxAL_EmitterSetListenerMask(index, 2), QxAL_Success);
    EXPECT_EQ(SourceOf(id).listenerMask, 2u);
    EXPECT_EQ(VoiceOf(id)->listenerMask, 2u);
    int32_t mask = 0;
    EXPECT_EQ(QxAL_EmitterGetListenerMask(index, &mask), QxAL_Success);
    EXPECT_EQ(mask, 2);

    ASSERT_EQ(QxAL_EmitterSetPosition(index, 1, 2, 3), QxAL_Success);
    ASSERT_EQ(QxAL_EmitterSetVelocity(index, 4, 5, 6), QxAL_Success);
    // Taken after both setters but before the tick, so it must still show the origin.
    ALsource before = SourceOf(id);
    EXPECT_EQ(std::vector<float>(before.position, before.position + 3), std::vector<float>({0, 0, 0}));
    QxAL_Tick();
    ALsource after = SourceOf(id);
    EXPECT_EQ(std::vector<float>(after.position, after.position + 3), std::vector<float>({1, 2, 3}));
    EXPECT_EQ(std::vector<float>(after.velocity, after.velocity + 3), std::vector<float>({4, 5, 6}));

    // Places and speeds that are not numbers reach the mixer without breaking it.
    ASSERT_EQ(QxAL_EmitterSetPitch(index, 1.0), QxAL_Success);
    ASSERT_EQ(QxAL_EmitterSetFalloff(index, 100.0f, 1000.0f, 1.0f), QxAL_Success);
    ASSERT_EQ(QxAL_EmitterSetPosition(index, nan, std::numeric_limits<float>::infinity(), 0), QxAL_Success);
    ASSERT_EQ(QxAL_EmitterSetVelocity(index, nan, nan, -std::numeric_limits<float>::infinity()),
              QxAL_Success);
    QxAL_Tick();
    for (float sample : Render(256)) EXPECT_TRUE(std::isfinite(sample));
}

// An emitter's list of voices keeps the gap of an ended sound as a null entry, and the next sound
// fills it, so the list does not grow with each play.
TEST_F(EmittersTest, ASecondSoundOnAnEmitterTakesTheEntryOfOneThatEnded) {
    const int32_t index = Emitter();
    AudioEmitter* record = Audio_GetEmitter(index);
    const int32_t blip = PlayOn(index, m_short);
    const int32_t level = PlayOn(index, m_level, true);
    ASSERT_EQ(record->GetInstances().size(), 2u);
    AudioNoise* blipVoice = VoiceOf(blip);
    EXPECT_EQ(record->GetInstances()[0], blipVoice);
    Render(1024);
    QxAL_Tick();
    EXPECT_EQ(record->GetInstances()[0], nullptr) << "the ended sound left its entry";
    // A voice that is free again takes another voice's place first: the first entry is reused.
    const int32_t again = PlayOn(index, m_short);
    EXPECT_EQ(record->GetInstances(), (std::vector<AudioNoise*>{VoiceOf(again), VoiceOf(level)}));

    // The record's own rule: an entry that still names a voice no longer in use is free as well.
    AudioEmitter loose;
    AudioNoise idle, first, second;
    idle.inUse = false;
    first.inUse = second.inUse = true;
    loose.AddInstance(&first);
    // The idle voice takes the second entry, but it is not in use, so adding the next voice
    // overwrites it and the list stays at two.
    loose.AddInstance(&idle);
    loose.AddInstance(&second);
    EXPECT_EQ(loose.GetInstances(), (std::vector<AudioNoise*>{&first, &second}));
    // Both entries now name voices in use, so this one is appended.
    loose.AddInstance(&idle);
    EXPECT_EQ(loose.GetInstances(), (std::vector<AudioNoise*>{&first, &second, &idle}));
    // Set by hand so that the check after the removal shows the link back to the emitter being
    // cleared.
    idle.emitter = &loose;
    // Removal leaves a null in place and does not shift the other entries.
    loose.RemoveInstance(&idle);
    EXPECT_EQ(idle.emitter, nullptr);
    EXPECT_EQ(loose.GetInstances(), (std::vector<AudioNoise*>{&first, &second, nullptr}));
}

TEST_F(EmittersTest, RoutingAnEmitterMovesItsPlayingSoundsToTheBusAtOnce) {
    const int32_t index = Emitter();
    const int32_t id = PlayOn(index, m_level, true);
    AudioMixer* mixer = Mixer_GetBusGraph();
    EXPECT_EQ(SourceOf(id).bus, &mixer->GetMainBus());
    AudioBus* bus = mixer->FindBus(mixer->CreateBus());
    // No tick runs between the routing and the check, so the source itself must have been moved by
    // this call.
    mixer->RouteEmitter(Audio_GetEmitter(index), bus);
    EXPECT_EQ(SourceOf(id).bus, bus);
    // The pointer is not used after this. The emitter's sounds fall back to the main bus and keep
    // no link to the destroyed one.
    mixer->DestroyBus(bus);
    EXPECT_EQ(SourceOf(id).bus, &mixer->GetMainBus());
}

// The refusal shows in the id and the log, not in the result code: PlayOn itself expects
// QxAL_Success here.
TEST_F(EmittersTest, APlayOnAFreedOrUnknownEmitterIsRefused) {
    const int32_t index = Emitter();
    ASSERT_EQ(QxAL_EmitterFree(index), QxAL_Success);
    QxALRecordingHost::TakeLines();
    EXPECT_EQ(PlayOn(index, m_level), -1);
    EXPECT_EQ(PlayOn(17, m_level), -1);
    EXPECT_TRUE(Logged("Error: No emitter found for index 0\n"));
    EXPECT_TRUE(Logged("Error: No emitter found for index 17\n"));
}

// ---- The listener -------------------------------------------------------------------------------

TEST(ListenerBeforeStartTest, TheListenerOperationsNeedARunningLibrary) {
    // This test has no fixture, so it installs the host functions itself and clears them at the
    // end. No library is started in between.
    QxALRecordingHost::Install();
    EXPECT_EQ(QxAL_ListenerSetPosition(0, 1, 2, 3), QxAL_NotInitialised);
    EXPECT_STREQ(QxAL_GetLastError(), "Audio listener has not been initialised\n");
    float gain = 0.0f;
    EXPECT_EQ(QxAL_ListenerGetGain(0, &gain), QxAL_NotInitialised);
    // A null pointer is reported ahead of the missing library, so this check runs first.
    EXPECT_EQ(QxAL_ListenerGetData(0, nullptr), QxAL_InvalidParameter);
    int32_t count = 0;
    // The count does not depend on a running library.
    EXPECT_EQ(QxAL_ListenerGetCount(&count), QxAL_Success);
    EXPECT_EQ(count, 1);
    QxAL_ClearHostFunctions();
}

TEST_F(EmittersTest, TheOneListenerAnswersAtIndexZeroAndReachesTheContext) {
    EXPECT_EQ(QxAL_ListenerSetPosition(1, 1, 2, 3), QxAL_InvalidIndex);
    EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing audio listener\n");
    EXPECT_EQ(QxAL_ListenerGetData(1, nullptr), QxAL_InvalidParameter) << "the pointer is checked first";
    const char* name = nullptr;
    int32_t mask = 0;
    ASSERT_EQ(QxAL_ListenerGetInfo(0, &name, &mask), QxAL_Success);
    EXPECT_STREQ(name, "default");
    EXPECT_EQ(mask, 1);
    EXPECT_EQ(QxAL_ListenerGetInfo(1, &name, &mask), QxAL_InvalidIndex);
    int32_t count = 0;
    EXPECT_EQ(QxAL_ListenerGetCount(&count), QxAL_Success);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(QxAL_ListenerGetCount(nullptr), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_ListenerGetGlobalMask(nullptr), QxAL_InvalidParameter);

    ALCcontext_struct* context = GetCurrentContext();
    // A negative gain is stored as 0, where alListenerf would refuse it with AL_INVALID_VALUE.
    ASSERT_EQ(QxAL_ListenerSetGain(0, -1.0f), QxAL_Success);
    float gain = 5.0f;
    ASSERT_EQ(QxAL_ListenerGetGain(0, &gain), QxAL_Success);
    EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(context->listenerGain, 0.0f) << "the gain reaches the context at once";
    ASSERT_EQ(QxAL_ListenerSetGain(0, 0.5f), QxAL_Success);
    EXPECT_EQ(context->listenerGain, 0.5f);

    ASSERT_EQ(QxAL_ListenerSetPosition(0, 1, 2, 3), QxAL_Success);
    ASSERT_EQ(QxAL_ListenerSetVelocity(0, 4, 5, 6), QxAL_Success);
    ASSERT_EQ(QxAL_ListenerSetOrientation(0, 1, 0, 0, 0, 0, 1), QxAL_Success);
    float data[12] = {};
    ASSERT_EQ(QxAL_ListenerGetData(0, data), QxAL_Success);
    // The twelve floats are position, velocity, the forward direction and the up direction, in
    // that order.
    EXPECT_EQ(std::vector<float>(data, data + 12), std::vector<float>({1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(context->listenerPosition[0], 0.0f) << "the place waits for the tick";
    QxAL_Tick();
    EXPECT_EQ(std::vector<float>(context->listenerPosition, context->listenerPosition + 3),
              std::vector<float>({1, 2, 3}));
    EXPECT_EQ(std::vector<float>(context->listenerVelocity, context->listenerVelocity + 3),
              std::vector<float>({4, 5, 6}));
    EXPECT_EQ(std::vector<float>(context->listenerAt, context->listenerAt + 3),
              std::vector<float>({1, 0, 0}));
    EXPECT_EQ(std::vector<float>(context->listenerUp, context->listenerUp + 3),
              std::vector<float>({0, 0, 1}));

    // The listener goes away with the library, so its gain can no longer be read.
    ASSERT_EQ(QxAL_Quit(), QxAL_Success);
    EXPECT_EQ(QxAL_ListenerGetGain(0, &gain), QxAL_NotInitialised);
}

} // namespace emitters_test
