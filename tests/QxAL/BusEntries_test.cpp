// The checked entries into buses, effects, sync groups and the engine: what each refuses before the
// library starts, the order of its checks, and what it does once they pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Effects/EQEffect.h"
#include "QxAL/src/QxAL_Audio.h"
#include "support/QxALEffects.h"
#include "support/QxALLibrary.h"

namespace bus_entries_test {

// Unlike a fixture that starts the library in SetUp, this one leaves StartLibrary to each test,
// because one test needs the library not yet started and others register their assets first. The
// New helpers need a started library and return -1 after recording a failure if creation is
// refused.
class BusEntriesTest : public QxALLibraryTest {
protected:
    int32_t NewBus() {
        int32_t bus = -1;
        EXPECT_EQ(QxAL_BusCreate(&bus), QxAL_Success);
        return bus;
    }
    // EffectParams supplies the full parameter array for the type, and each override replaces one
    // entry by index, so a test names only the values it cares about.
    int32_t NewEffect(int32_t type, std::initializer_list<ParamOverride> overrides = {}) {
        const std::vector<double> params = EffectParams(type, overrides);
        int32_t effect = -1;
        EXPECT_EQ(QxAL_EffectCreate(type, params.data(), &effect), QxAL_Success) << QxAL_GetLastError();
        return effect;
    }
    int32_t NewEmitter() {
        int32_t emitter = -1;
        EXPECT_EQ(QxAL_EmitterCreate(&emitter), QxAL_Success);
        return emitter;
    }
    // The call under test is made while the arguments are evaluated, so the error text read here
    // is the one it left. Passing a result saved earlier, with other library calls in between,
    // would compare the wrong text.
    void ExpectRefused(QxALResult result, QxALResult code, const char* text, const std::string& what) {
        EXPECT_EQ(result, code) << what;
        EXPECT_STREQ(QxAL_GetLastError(), text) << what;
    }
    // Takes the largest absolute sample over all interleaved channels, and gives 0 for an empty
    // block.
    double Peak(const std::vector<float>& block) {
        double peak = 0.0;
        for (float sample : block) peak = std::max(peak, double(std::fabs(sample)));
        return peak;
    }
};

TEST_F(BusEntriesTest, BeforeTheLibraryStartsEveryMixerEntryIsRefusedAndDestroyAndFreeSucceed) {
    const char* kNoMixer = "Audio mixer has not been initialised\n";
    double value = 0.0;
    int32_t out = 0;
    int32_t written = 0;
    // The calls are wrapped in lambdas so that each runs just before its error text is read; a
    // table of finished results would leave only the last text to check. Several rows also pass
    // arguments that a running library refuses, such as slot 8 and band 9, which shows that the
    // mixer check comes first.
    const std::vector<std::pair<const char*, std::function<QxALResult()>>> entries = {
        {"BusCreate", [&] { return QxAL_BusCreate(&out); }},
        {"BusGetParameter", [&] { return QxAL_BusGetParameter(0, 1, &value); }},
        {"BusSetParameter", [&] { return QxAL_BusSetParameter(0, 1, 0.5); }},
        {"BusGetEffect", [&] { return QxAL_BusGetEffect(0, 0, &out); }},
        {"BusSetEffect", [&] { return QxAL_BusSetEffect(0, 0, 0); }},
        {"BusClearEffect", [&] { return QxAL_BusClearEffect(0, 8); }},
        {"BusGetEmitterCount", [&] { return QxAL_BusGetEmitterCount(0, &out); }},
        {"BusGetEmitterIds", [&] { return QxAL_BusGetEmitterIds(0, &out, 1, &written); }},
        {"BusClearEmitters", [&] { return QxAL_BusClearEmitters(0); }},
        {"EmitterSetBus", [&] { return QxAL_EmitterSetBus(0, 0); }},
        {"EffectCreate", [&] { return QxAL_EffectCreate(2, nullptr, &out); }},
        {"EffectSetParameter", [&] { return QxAL_EffectSetParameter(0, 0, 1.0); }},
        {"EffectSetEQBand", [&] { return QxAL_EffectSetEQBand(0, 9, 0); }},
    };
    for (const auto& [name, entry] : entries) ExpectRefused(entry(), QxAL_NotInitialised, kNoMixer, name);

    // The main bus is refused with its own reason even without a mixer, so this check comes before
    // the one for the mixer.
    ExpectRefused(QxAL_BusDestroy(0), QxAL_InvalidOperation, "Cannot free main audio bus\n", "main bus");
    // Bus 3 was never created. Without a mixer there is nothing to destroy, and the call counts
    // that as success; once the library runs, an unknown bus is an error.
    EXPECT_EQ(QxAL_BusDestroy(3), QxAL_Success);
    EXPECT_EQ(QxAL_EffectFree(3), QxAL_Success);
    // A missing out-pointer is named before the missing mixer.
    EXPECT_EQ(QxAL_BusCreate(nullptr), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_BusGetParameter(0, 1, nullptr), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_EffectCreate(2, nullptr, nullptr), QxAL_InvalidParameter);

    // These entries depend on different parts of the engine, and each names the part it misses:
    // the output device, the context or the engine.
    ExpectRefused(QxAL_EngineGetSampleRate(&out), QxAL_NotInitialised,
                  "Audio output device has not been initialised\n", "sample rate");
    ExpectRefused(QxAL_EngineGetDebugInfoCount(&out), QxAL_NotInitialised,
                  "Audio context has not been initialised\n", "debug count");
    QxALDebugVoiceInfo record{};
    ExpectRefused(QxAL_EngineGetDebugInfo(&record, 1, &written), QxAL_NotInitialised,
                  "The audio context has not been initialised\n", "debug info");
    ExpectRefused(QxAL_SyncGroupCreate(false, &out), QxAL_NotInitialised,
                  "Audio engine has not been initialised\n", "sync group");
}

TEST_F(BusEntriesTest, EffectSlotsAndParametersOfABus) {
    StartLibrary();
    const int32_t bus = NewBus();
    // Bus 0 is the main bus, so the first one created gets 1.
    EXPECT_EQ(bus, 1);
    const int32_t effect = NewEffect(AudioEffectCode_Gain);
    ExpectRefused(QxAL_BusClearEffect(bus, 8), QxAL_InvalidValue,
                  "Attempted to clear a non-existent effect slot\n", "slot 8");
    // Both arguments are wrong here, and the text names the slot.
    ExpectRefused(QxAL_BusClearEffect(99, 8), QxAL_InvalidValue,
                  "Attempted to clear a non-existent effect slot\n", "the slot is checked before the bus");
    ExpectRefused(QxAL_BusClearEffect(bus, 3), QxAL_InvalidOperation,
                  "Attempted to clear an empty bus slot\n", "empty slot");
    // Slot 3 is filled, read and emptied in turn, so the -1 read afterwards is the result of the
    // clear and not a slot that was empty all along.
    EXPECT_EQ(QxAL_BusSetEffect(bus, 3, effect), QxAL_Success);
    int32_t held = -1;
    EXPECT_EQ(QxAL_BusGetEffect(bus, 3, &held), QxAL_Success);
    EXPECT_EQ(held, effect);
    EXPECT_EQ(QxAL_BusClearEffect(bus, 3), QxAL_Success);
    EXPECT_EQ(QxAL_BusGetEffect(bus, 3, &held), QxAL_Success);
    EXPECT_EQ(held, -1);
    // Setting and clearing treat a bad slot differently: QxAL_BusClearEffect refuses slot 8, while
    // setting slot 9 succeeds without storing anything, and reading it gives -1 as for an empty
    // slot.
    EXPECT_EQ(QxAL_BusSetEffect(bus, 9, effect), QxAL_Success) << "a slot past the eight is ignored";
    EXPECT_EQ(QxAL_BusGetEffect(bus, 9, &held), QxAL_Success);
    EXPECT_EQ(held, -1);
    ExpectRefused(QxAL_BusSetEffect(bus, 0, effect + 100), QxAL_InvalidIndex,
                  "Handle did not map to an existing audio effect\n", "unknown effect");

    double value = -1.0;
    ExpectRefused(QxAL_BusGetParameter(bus, 2, &value), QxAL_InvalidOperation,
                  "Attempted to get unknown bus parameter\n", "get 2");
    ExpectRefused(QxAL_BusSetParameter(bus, 2, 1.0), QxAL_InvalidOperation,
                  "Attempted to set unknown bus parameter\n", "set 2");
    struct Case {
        int32_t parameter;
        double set, read;
    };
    // Parameter 0 behaves as a switch: any non-zero value, 5.0 or -0.25 alike, reads back as 1.
    // Parameter 1 is held as a float, so 0.1 comes back as the double nearest to 0.1f, about
    // 0.1000000015, and 2.0 shows that it is not capped at 1.
    const Case cases[] = {
        {0, 5.0, 1.0}, {0, 0.0, 0.0}, {0, -0.25, 1.0}, {1, 0.1, double(0.1f)}, {1, 2.0, 2.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(QxAL_BusSetParameter(bus, c.parameter, c.set), QxAL_Success);
        EXPECT_EQ(QxAL_BusGetParameter(bus, c.parameter, &value), QxAL_Success);
        // Exact comparison is intended, since the expected values already include the rounding to
        // float.
        EXPECT_EQ(value, c.read) << c.parameter << " set to " << c.set;
    }

    // 2 is the index just past the only created bus, so it catches a bound that is off by one.
    for (int32_t unknown : {-1, 2, 99}) {
        const std::string what = "bus " + std::to_string(unknown);
        const char* kNoBus = "Handle did not map to an existing audio bus\n";
        ExpectRefused(QxAL_BusGetParameter(unknown, 1, &value), QxAL_InvalidIndex, kNoBus, what);
        ExpectRefused(QxAL_BusSetEffect(unknown, 0, effect), QxAL_InvalidIndex, kNoBus, what);
        ExpectRefused(QxAL_BusDestroy(unknown), QxAL_InvalidIndex, kNoBus, what);
    }
    EXPECT_EQ(QxAL_BusDestroy(bus), QxAL_Success);
    // A destroyed bus is unknown from then on, so destroying it twice is an error, in contrast to
    // freeing an effect twice.
    EXPECT_EQ(QxAL_BusDestroy(bus), QxAL_InvalidIndex);
    ExpectRefused(QxAL_BusDestroy(0), QxAL_InvalidOperation, "Cannot free main audio bus\n", "main bus");
}

TEST_F(BusEntriesTest, EmittersMoveBetweenBusesAndAreListedInTableOrder) {
    StartLibrary();
    const int32_t bus = NewBus();
    // The three are created from left to right, which fixes their order in the emitter table.
    const int32_t first = NewEmitter(), second = NewEmitter(), third = NewEmitter();
    // The third is moved before the first, so a list kept in order of arrival would give {third,
    // first} and fail the check below.
    EXPECT_EQ(QxAL_EmitterSetBus(third, bus), QxAL_Success);
    EXPECT_EQ(QxAL_EmitterSetBus(first, bus), QxAL_Success);
    int32_t ids[4] = {-1, -1, -1, -1};
    int32_t written = 0;
    EXPECT_EQ(QxAL_BusGetEmitterIds(bus, ids, 4, &written), QxAL_Success);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + written), (std::vector<int32_t>{first, third}));
    int32_t count = 0;
    EXPECT_EQ(QxAL_BusGetEmitterCount(bus, &count), QxAL_Success);
    EXPECT_EQ(count, 2);
    // Two emitters are on the bus but the array holds one. The call succeeds and gives no sign
    // that the list was cut, so a caller must size its array from QxAL_BusGetEmitterCount.
    EXPECT_EQ(QxAL_BusGetEmitterIds(bus, ids, 1, &written), QxAL_Success);
    EXPECT_EQ(written, 1) << "no more than the array holds";
    int32_t on = -1;
    EXPECT_EQ(QxAL_EmitterGetBus(third, &on), QxAL_Success);
    EXPECT_EQ(on, bus);
    // An emitter that was never moved is on the main bus.
    EXPECT_EQ(QxAL_EmitterGetBus(second, &on), QxAL_Success);
    EXPECT_EQ(on, 0);

    // A freed emitter goes back to the main bus; it is no longer listed.
    EXPECT_EQ(QxAL_EmitterFree(first), QxAL_Success);
    EXPECT_EQ(QxAL_BusGetEmitterIds(bus, ids, 4, &written), QxAL_Success);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + written), (std::vector<int32_t>{third}));
    const char* kNoEmitter = "Index did not map to an existing audio emitter\n";
    ExpectRefused(QxAL_EmitterSetBus(first, bus), QxAL_InvalidIndex, kNoEmitter, "freed emitter");
    ExpectRefused(QxAL_EmitterGetBus(first, &on), QxAL_InvalidIndex, kNoEmitter, "freed emitter");
    // The emitter is already freed, yet the missing pointer is what gets reported, so the pointer
    // is checked first.
    EXPECT_EQ(QxAL_EmitterGetBus(first, nullptr), QxAL_InvalidParameter);
    ExpectRefused(QxAL_EmitterSetBus(second, 7), QxAL_InvalidIndex,
                  "Handle did not map to an existing audio bus\n", "the bus is checked before the emitter");

    ExpectRefused(QxAL_BusClearEmitters(0), QxAL_InvalidOperation,
                  "Cannot clear emitters on the main audio bus\n", "main bus");
    // Clearing a bus moves its emitters to the main bus and does not free them: the third still
    // answers below, with bus 0. The main bus has nowhere to send its own, hence the refusal
    // above.
    EXPECT_EQ(QxAL_BusClearEmitters(bus), QxAL_Success);
    EXPECT_EQ(QxAL_BusGetEmitterCount(bus, &count), QxAL_Success);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QxAL_EmitterGetBus(third, &on), QxAL_Success);
    EXPECT_EQ(on, 0);
}

TEST_F(BusEntriesTest, EffectHandlesTypesAndEqualiserBands) {
    StartLibrary();
    int32_t effect = -1;
    for (int32_t type : {-1, 12, 1000}) {
        ExpectRefused(QxAL_EffectCreate(type, nullptr, &effect), QxAL_InvalidValue,
                      "Value does not map to an audio effect type\n", std::to_string(type));
        // A refused type leaves the output at its starting value.
        EXPECT_EQ(effect, -1);
    }
    const int32_t eq = NewEffect(AudioEffectCode_EQ);
    const int32_t band = NewEffect(AudioEffectCode_PeakEQ);
    const int32_t gain = NewEffect(AudioEffectCode_Gain);
    // The raw pointer does not own the effect. It stays usable because the mixer holds the
    // equaliser and this test never frees it. The cast gives null if the handle led to another
    // kind of effect.
    auto* equaliser = dynamic_cast<EQEffect*>(Audio_GetMixer()->FindEffect(eq).get());
    ASSERT_NE(equaliser, nullptr);
    EXPECT_EQ(QxAL_EffectSetEQBand(eq, 2, band), QxAL_Success);
    EXPECT_EQ(equaliser->GetBand(2), Audio_GetMixer()->FindEffect(band));
    // The two values just outside the range 0 to 7. They are tried with a different effect, so a
    // write that went through would not go unnoticed as the same band set again.
    for (int32_t outside : {-1, 8}) {
        ExpectRefused(QxAL_EffectSetEQBand(eq, outside, gain), QxAL_InvalidValue,
                      "Attempted to set a non-existent EQ band\n", std::to_string(outside));
    }
    EXPECT_EQ(equaliser->GetBand(2), Audio_GetMixer()->FindEffect(band)) << "a refused band changes nothing";
    const char* kNoEffect = "Handle did not map to an existing audio effect\n";
    // The gain effect does exist, but a handle to anything other than an equaliser gets the same
    // answer as an unknown one.
    ExpectRefused(QxAL_EffectSetEQBand(gain, 0, band), QxAL_InvalidIndex, kNoEffect, "not an equaliser");
    ExpectRefused(QxAL_EffectSetEQBand(eq + 100, 0, band), QxAL_InvalidIndex, kNoEffect, "unknown equaliser");
    // The two handles are treated differently: an unknown equaliser is refused, while an unknown
    // band effect succeeds and empties the band. This must be band 2, the one filled above, for
    // the null below to prove anything.
    EXPECT_EQ(QxAL_EffectSetEQBand(eq, 2, band + 100), QxAL_Success);
    EXPECT_EQ(equaliser->GetBand(2), nullptr) << "an unknown band handle empties the band";
    ExpectRefused(QxAL_EffectSetParameter(eq + 100, 0, 1.0), QxAL_InvalidIndex, kNoEffect, "unknown effect");
    EXPECT_EQ(QxAL_EffectFree(band), QxAL_Success);
    // Freeing an effect that is already gone still succeeds, though using its handle afterwards
    // does not.
    EXPECT_EQ(QxAL_EffectFree(band), QxAL_Success);
    ExpectRefused(QxAL_EffectSetParameter(band, 0, 1.0), QxAL_InvalidIndex, kNoEffect, "freed effect");
}

TEST_F(BusEntriesTest, AParameterSetReachesTheEffectsNextBlock) {
    // The asset is registered before the library starts; the tests here that play a sound all keep
    // this order.
    const int32_t tone = AddWavAsset("snd_tone", SineSamples(1000.0, 48000, 48000, 16000.0), 48000);
    StartLibrary();
    // Parameter 1 is the gain, set to 0 here, and parameter 0 is the bypass switch used further
    // down.
    const int32_t mute = NewEffect(AudioEffectCode_Gain, {{1, 0.0}});
    ASSERT_EQ(QxAL_BusSetEffect(0, 0, mute), QxAL_Success);
    ASSERT_GE(Play(tone), 0);
    // One block is rendered and dropped, so the silence measured next belongs to a voice that is
    // already running and not to one yet to start.
    Render(512);
    EXPECT_LT(Peak(Render(512)), 1e-6) << "the gain effect holds the main bus silent";
    // Bypassing the effect lets the next block through.
    EXPECT_EQ(QxAL_EffectSetParameter(mute, 0, 1.0), QxAL_Success);
    // Only the bypass changed between the two measurements, and the voice was never restarted.
    // Sound here therefore means that the new value reached the effect already sitting on the bus.
    EXPECT_GT(Peak(Render(512)), 0.2);
}

TEST_F(BusEntriesTest, SyncGroupEntriesCheckTheAssetThenTheGroup) {
    const int32_t tone = AddWavAsset("snd_tone", SineSamples(440.0, 48000, 48000), 48000);
    int32_t other = -1;
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_music", &other), QxAL_Success);
    // The asset is put in the group created just above, which this test never loads, so the asset
    // exists but cannot be used.
    const QxALAssetDesc desc{"snd_unloaded", nullptr, 0, 1.0f, other, 0, 1.0f};
    int32_t unloaded = -1;
    ASSERT_EQ(QxAL_AudioCreate(&desc, &unloaded), QxAL_Success);
    StartLibrary();

    int32_t group = -1;
    EXPECT_EQ(QxAL_SyncGroupCreate(false, nullptr), QxAL_InvalidParameter);
    ASSERT_EQ(QxAL_SyncGroupCreate(false, &group), QxAL_Success);
    int32_t track = -1;
    // Both the asset and the group index 77 are unusable here, and the answer names the asset.
    ExpectRefused(QxAL_SyncGroupAddSound(77, unloaded, &track), QxAL_InvalidOperation,
                  "Audio group for asset has not been loaded\n", "before the group index is looked at");
    ExpectRefused(QxAL_SyncGroupAddSound(group, 5000, &track), QxAL_InvalidIndex,
                  "Index did not map to an existing audio asset\n", "missing asset");
    const char* kNoGroup = "Index did not map to an existing audio sync group\n";
    bool flag = false;
    float seconds = -1.0f;
    // The asset and the output pointers are all valid in this loop, so the group index is the only
    // thing left to refuse.
    for (int32_t wrong : {-1, 77}) {
        const std::string what = "index " + std::to_string(wrong);
        ExpectRefused(QxAL_SyncGroupAddSound(wrong, tone, &track), QxAL_InvalidIndex, kNoGroup, what);
        ExpectRefused(QxAL_SyncGroupPlay(wrong), QxAL_InvalidIndex, kNoGroup, what);
        ExpectRefused(QxAL_SyncGroupIsPlaying(wrong, &flag), QxAL_InvalidIndex, kNoGroup, what);
        ExpectRefused(QxAL_SyncGroupGetPlaybackPosition(wrong, &seconds), QxAL_InvalidIndex, kNoGroup, what);
        ExpectRefused(QxAL_SyncGroupFree(wrong), QxAL_InvalidIndex, kNoGroup, what);
    }
    ASSERT_EQ(QxAL_SyncGroupAddSound(group, tone, &track), QxAL_Success);
    EXPECT_EQ(track, 0);
    // The same asset may be added twice; it becomes a second track and does not return the first
    // one's number.
    ASSERT_EQ(QxAL_SyncGroupAddSound(group, tone, &track), QxAL_Success);
    EXPECT_EQ(track, 1);

    struct Step {
        const char* what;
        std::function<QxALResult()> action;
        bool playing, paused;
    };
    // The steps build on each other and must stay in this order: each action starts from the state
    // the one before it left. A paused group still counts as playing, so a caller has to ask both
    // questions to tell the two apart.
    const Step steps[] = {
        {"stopped", [] { return QxAL_Success; }, false, false},
        {"playing", [&] { return QxAL_SyncGroupPlay(group); }, true, false},
        {"paused", [&] { return QxAL_SyncGroupPause(group); }, true, true},
        {"resumed", [&] { return QxAL_SyncGroupResume(group); }, true, false},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.action(), QxAL_Success) << step.what;
        // A block and a tick follow each action, so the state is read after the mixer and the
        // update have both had a turn.
        Render(256);
        QxAL_Tick();
        EXPECT_EQ(QxAL_SyncGroupIsPlaying(group, &flag), QxAL_Success);
        EXPECT_EQ(flag, step.playing) << step.what;
        EXPECT_EQ(QxAL_SyncGroupIsPaused(group, &flag), QxAL_Success);
        EXPECT_EQ(flag, step.paused) << step.what;
    }
    EXPECT_EQ(QxAL_SyncGroupGetPlaybackPosition(group, &seconds), QxAL_Success);
    // Read while the group is still running; the blocks rendered after play and after resume have
    // moved the position off 0.
    EXPECT_GT(seconds, 0.0f);
    EXPECT_EQ(QxAL_SyncGroupIsPaused(group, nullptr), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_SyncGroupStop(group), QxAL_Success);
    EXPECT_EQ(QxAL_SyncGroupFree(group), QxAL_Success);
    EXPECT_EQ(QxAL_SyncGroupFree(group), QxAL_InvalidIndex);
}

TEST_F(BusEntriesTest, EngineQueriesAndTheDebugWindowsSignalAndRecords) {
    const int32_t tone = AddWavAsset("snd_tone", SineSamples(1000.0, 48000, 48000, 16000.0), 48000);
    StartLibrary();
    int32_t rate = 0;
    EXPECT_EQ(QxAL_EngineGetSampleRate(&rate), QxAL_Success);
    EXPECT_EQ(rate, 48000);
    bool available = false;
    EXPECT_EQ(QxAL_EngineIsAvailable(&available), QxAL_Success);
    EXPECT_TRUE(available);
    EXPECT_EQ(QxAL_EngineIsAvailable(nullptr), QxAL_InvalidParameter);

    QxALDebugSignal signal{};
    ExpectRefused(QxAL_EngineAcquireDebugSignal(&signal), QxAL_InvalidOperation,
                  "Debug mode is not enabled\n", "acquire");
    ExpectRefused(QxAL_EngineReleaseDebugSignal(), QxAL_InvalidOperation, "Debug mode is not enabled\n",
                  "release");
    EXPECT_EQ(QxAL_EngineSetDebugMode(true), QxAL_Success);
    // Debug mode has to be on for this check, otherwise the call could be refused for that reason
    // instead of the missing pointer.
    EXPECT_EQ(QxAL_EngineAcquireDebugSignal(nullptr), QxAL_InvalidParameter);

    const int32_t instance = Play(tone);
    ASSERT_GE(instance, 0);
    // The gain of 0.5 is set before the first block is mixed and shows up in the voice's record
    // further down.
    ASSERT_EQ(QxAL_AudioSetGain(instance, 0.0, 0.5f), QxAL_Success);
    const int source = VoiceOf(instance)->source;
    int32_t count = 0;
    ASSERT_EQ(QxAL_EngineGetDebugInfoCount(&count), QxAL_Success);
    // At least two voices are needed: one for the tone and one idle voice to inspect later.
    ASSERT_GT(count, 1);
    std::vector<QxALDebugVoiceInfo> records(static_cast<size_t>(count));
    int32_t written = 0;
    // Refills the shared records array on each call and returns a pointer into it, or null if no
    // record has that source. The array is never resized, so old pointers stay valid, but the next
    // call overwrites what they point at. Check one record before asking for another.
    auto recordOf = [&](int id) -> const QxALDebugVoiceInfo* {
        EXPECT_EQ(QxAL_EngineGetDebugInfo(records.data(), count, &written), QxAL_Success);
        EXPECT_EQ(written, count);
        for (const QxALDebugVoiceInfo& record : records)
            if (record.source == id) return &record;
        return nullptr;
    };
    const QxALDebugVoiceInfo* pending = recordOf(source);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->state, 1) << "played, not yet mixed";

    // 480 frames is 10 ms at 48,000 Hz, and the position and progress checks below rest on this
    // number.
    const std::vector<float> block = Render(480);
    ASSERT_EQ(QxAL_EngineAcquireDebugSignal(&signal), QxAL_Success);
    EXPECT_EQ(signal.channels, 2);
    ASSERT_EQ(signal.frames, 480);
    // 480 frames of two channels make 960 samples. They are compared before the release, while the
    // signal is still held.
    EXPECT_EQ(std::vector<float>(signal.samples, signal.samples + 960), block)
        << "the block the device mixed";
    EXPECT_EQ(QxAL_EngineReleaseDebugSignal(), QxAL_Success);

    const QxALDebugVoiceInfo* playing = recordOf(source);
    ASSERT_NE(playing, nullptr);
    EXPECT_EQ(playing->state, 2);
    EXPECT_STREQ(playing->bufferName, "snd_tone");
    EXPECT_GT(playing->bufferId, 0);
    // 0.5 x 65,535 = 32,767.5, and the fraction is dropped, not rounded up.
    EXPECT_EQ(playing->gain, 32767) << "0.5 x 65,535, truncated";
    EXPECT_EQ(playing->position, 480);
    // The asset is 48,000 samples long, so 480 of them come to 0.01.
    EXPECT_FLOAT_EQ(playing->progress, 480.0f / 48000.0f);
    EXPECT_EQ(playing->syncSource, -1);
    const QxALDebugVoiceInfo* idle = nullptr;
    // Searches the records left by the last recordOf call and takes the first voice other than the
    // tone's. Nothing else was played, so that voice shows the values of one never used.
    for (const QxALDebugVoiceInfo& record : records)
        if (record.source != source && idle == nullptr) idle = &record;
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->bufferId, -1);
    EXPECT_STREQ(idle->bufferName, "none");
    EXPECT_EQ(idle->progress, 0.0f);
    EXPECT_EQ(idle->state, 0);

    ASSERT_EQ(QxAL_AudioPause(instance), QxAL_Success);
    // The states run 1 waiting for its first block, 2 playing, 3 paused, 4 fading out and 5
    // stopped, with 0 for a voice that has not been used.
    EXPECT_EQ(recordOf(source)->state, 3);
    ASSERT_EQ(QxAL_AudioResume(instance), QxAL_Success);
    // A short block after the resume has the voice sounding again, so that the stop has something
    // to fade.
    Render(64);
    ASSERT_EQ(QxAL_AudioStop(instance), QxAL_Success);
    EXPECT_EQ(recordOf(source)->state, 4) << "fading out";
    // 10 x 256 = 2560 frames, about 53 ms, which is long enough for the fade to finish.
    for (int i = 0; i < 10; ++i) Render(256);
    EXPECT_EQ(recordOf(source)->state, 5);
    // The array has room for more records, but the call is told 1 and must go by that number.
    EXPECT_EQ(QxAL_EngineGetDebugInfo(records.data(), 1, &written), QxAL_Success);
    EXPECT_EQ(written, 1) << "no more records than the array holds";
    EXPECT_EQ(QxAL_EngineGetDebugInfo(nullptr, 1, &written), QxAL_InvalidParameter);
}

TEST_F(BusEntriesTest, DecibelConversions) {
    struct Case {
        double in;
        // A plain function pointer is enough, because the two lambdas below capture nothing and
        // convert to one.
        double (*convert)(double);
        double expected;
    };
    auto toDb = [](double x) {
        double out = 0.0;
        EXPECT_EQ(QxAL_LinToDb(x, &out), QxAL_Success);
        return out;
    };
    auto toLin = [](double x) {
        double out = 0.0;
        EXPECT_EQ(QxAL_DbToLin(x, &out), QxAL_Success);
        return out;
    };
    // A linear value x is 20 x log10(x) decibels: 10 gives 20 and 1 gives 0. The other way, -6 dB
    // is 10^(-6 / 20), about 0.50118723, close to but not exactly one half.
    const Case cases[] = {{1.0, toDb, 0.0}, {10.0, toDb, 20.0}, {-6.0, toLin, 0.50118723}, {0.0, toLin, 1.0}};
    for (const Case& c : cases) EXPECT_NEAR(c.convert(c.in), c.expected, 1e-8) << c.in;
    // Kept out of the table because EXPECT_NEAR cannot match infinities: their difference is not a
    // number, and the comparison would fail.
    EXPECT_EQ(toDb(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(QxAL_LinToDb(1.0, nullptr), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_DbToLin(1.0, nullptr), QxAL_InvalidParameter);
}

} // namespace bus_entries_test
