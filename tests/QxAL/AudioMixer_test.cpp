/*
 * Drives an audio mixer from its sample buffer up to a filtered two-tone signal. The mixing tests
 * follow one cycle: PrepareBuffers sizes and clears the bus buffers, the test writes samples
 * straight into them, and Mix runs the buses and adds the result to the caller's output. Samples
 * therefore go in between the two calls, and the next block starts with a new PrepareBuffers. The
 * smaller tests use values that floats hold exactly, so their results are compared without a
 * tolerance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Effects/Biquad.h"
#include "support/QxALEffects.h"

namespace {

class AudioMixerTest : public QxALEffectTest {};

// Fills a bus's buffer (after PrepareBuffers) with a constant.
void Fill(AudioBus& bus, float value) {
    AudioBuffer& buffer = bus.GetBuffer();
    std::fill_n(buffer.GetData(), size_t(buffer.GetWidth()) * buffer.GetHeight(), value);
}

} // namespace

TEST_F(AudioMixerTest, ABufferKeepsItsBlockWhenItShrinksZeroesWhatItUsesAndBoundsItsReadsAndWrites) {
    AudioBuffer buffer;
    EXPECT_EQ(buffer.GetData(), nullptr);
    buffer.Resize(2, 512);
    std::fill_n(buffer.GetData(), 1024, 3.0f);
    const float* block = buffer.GetData();
    // 2 x 256 = 512 samples are now in use out of the 1024 allocated, so block[512] is the first
    // one that must still hold 3.0.
    buffer.Resize(2, 256);
    EXPECT_EQ(buffer.GetData(), block) << "the same block";
    EXPECT_EQ(buffer.GetCapacityHeight(), 512);
    EXPECT_EQ(std::count(block, block + 512, 0.0f), 512) << "512 samples zeroed";
    EXPECT_EQ(block[512], 3.0f) << "the rest not touched";
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 1);

    buffer.Resize(0, -5);
    EXPECT_EQ(buffer.GetWidth(), 1);
    EXPECT_EQ(buffer.GetHeight(), 1);
    buffer.Resize(3, 4);
    EXPECT_NE(buffer.GetCapacityWidth(), 2) << "a wider buffer took a new block";
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 1) << "and freed the old one";

    struct Case {
        int32_t x, y;
        bool inside;
    };
    // Valid positions are x 0 to 2 and y 0 to 3. Unchecked, (3, 0) would land on index 3, which is
    // sample (0, 1) of the same block, while (0, 4) would be index 12, one past the end.
    const Case cases[] = {{0, 0, true},   {2, 3, true},  {3, 0, false},
                          {-1, 0, false}, {0, 4, false}, {0, -1, false}};
    for (const Case& c : cases) {
        buffer.Set(c.x, c.y, 7.0f);
        EXPECT_EQ(buffer.Get(c.x, c.y), c.inside ? 7.0f : 0.0f) << c.x << "," << c.y;
    }
    EXPECT_EQ(std::count(buffer.GetData(), buffer.GetData() + 12, 7.0f), 2)
        << "writes outside changed nothing";
    EXPECT_EQ(buffer.GetData()[2 + 3 * 3], 7.0f) << "interleaved: (c, f) at c + f x width";
}

TEST_F(AudioMixerTest, BusIdsStartAtZeroForEachMixerAndAreNeverReused) {
    const int64_t mutexes = QxALRecordingHost::LiveMutexes();
    // The second round starts again at 0, which a counter shared between mixers would fail.
    for (int round = 0; round < 2; ++round) {
        AudioMixer mixer;
        EXPECT_EQ(QxALRecordingHost::LiveMutexes(), mutexes + 1) << "the bus-graph lock";
        EXPECT_EQ(mixer.GetMainBus().GetId(), 0);
        EXPECT_EQ(mixer.CreateBus(), 1);
        EXPECT_EQ(mixer.CreateBus(), 2);
        mixer.DestroyBus(mixer.FindBus(1));
        EXPECT_EQ(mixer.FindBus(1), nullptr);
        // Id 1 is free again, yet the next bus gets 3, so an old id cannot come to mean a new bus.
        EXPECT_EQ(mixer.CreateBus(), 3);
        EXPECT_EQ(mixer.FindBus(0), &mixer.GetMainBus());
        EXPECT_EQ(mixer.FindBus(3)->GetId(), 3);
        mixer.DestroyBus(&mixer.GetMainBus()); // refused
        mixer.DestroyBus(nullptr);
        EXPECT_EQ(mixer.FindBus(0), &mixer.GetMainBus());
    }
    EXPECT_EQ(QxALRecordingHost::LiveMutexes(), mutexes);
}

TEST_F(AudioMixerTest, MixSumsProcessedBusesIntoTheMainBusAndTheMainBusIntoTheOutputWithoutClipping) {
    AudioMixer mixer;
    AudioBus& quiet = *mixer.FindBus(mixer.CreateBus()); // no emitter: not processed
    AudioBus& routed = *mixer.FindBus(mixer.CreateBus());
    AudioBus& bypassed = *mixer.FindBus(mixer.CreateBus());
    AudioEmitter a, b;
    mixer.RouteEmitter(&a, &routed);
    mixer.RouteEmitter(&b, &bypassed);
    // A gain of 0 and a bitcrusher would both change this bus, so its 0.25 reaching the main bus
    // intact shows that a bus without emitters is summed as it stands.
    quiet.SetGain(0.0);
    routed.SetGain(0.5);
    bypassed.SetGain(0.0);
    bypassed.SetBypass(true);
    std::shared_ptr<AudioEffect> crush = MakeEffect(AudioEffectCode_Bitcrusher, {{1, 0.5}});
    quiet.SetSlot(0, crush);
    // The gain effect's parameter 1 is set to 0. This or the bus gain of 0 would silence the bus,
    // so the 0.125 arriving shows that bypass skips both.
    bypassed.SetSlot(7, MakeEffect(AudioEffectCode_Gain, {{1, 0}}));
    mixer.GetMainBus().SetGain(2.0);

    mixer.PrepareBuffers(4, 2, 16);
    EXPECT_EQ(mixer.GetBuffer().GetWidth(), 4);
    EXPECT_EQ(mixer.GetBuffer().GetHeight(), 16);
    Fill(quiet, 0.25f);
    Fill(routed, 0.5f);
    Fill(bypassed, 0.125f);
    Fill(mixer.GetMainBus(), 0.0625f);
    // Starting at 0.5 instead of 0 tells adding to the output from overwriting it.
    std::vector<float> output(32, 0.5f);
    mixer.Mix(output.data(), 2, 16);
    // main = 2 x (0.0625 + 0.25 + 0.5 x 0.5 + 0.125) = 1.375; output = 0.5 + 1.375.
    for (float v : output) ASSERT_EQ(v, 1.875f);
    EXPECT_EQ(quiet.GetBuffer().Get(0, 0), 0.25f) << "the quiet bus's effects did not run";

    mixer.PrepareBuffers(4, 2, 16);
    for (float& v : output) v = 0.0f;
    // The other buses are not refilled: 2 x 0.75 = 1.5 comes out only if PrepareBuffers cleared
    // what the first cycle left in them.
    Fill(mixer.GetMainBus(), 0.75f);
    mixer.Mix(output.data(), 2, 16);
    EXPECT_EQ(output[0], 1.5f) << "1.5 stays 1.5";
}

TEST_F(AudioMixerTest, DestroyingABusMovesItsEmittersToTheMainBusAndRoutingKeepsOneEntryPerEmitter) {
    AudioMixer mixer;
    AudioBus& bus = *mixer.FindBus(mixer.CreateBus());
    AudioEmitter a, b;
    mixer.RouteEmitterToMain(&a);
    mixer.RouteEmitter(&a, &bus);
    // Routing again to the same bus must not list a twice, and the later calls with a null emitter
    // or null bus change nothing.
    mixer.RouteEmitter(&a, &bus);
    mixer.RouteEmitter(&b, &bus);
    mixer.RouteEmitter(nullptr, &bus);
    mixer.RouteEmitter(&b, nullptr);
    EXPECT_EQ(bus.GetEmitters(), (std::vector<AudioEmitter*>{&a, &b}));
    EXPECT_TRUE(mixer.GetMainBus().GetEmitters().empty()) << "a left the main bus";
    EXPECT_EQ(a.GetBus(), &bus);

    // The checks after this go through the main bus and the emitters, since bus refers to a
    // destroyed object.
    mixer.DestroyBus(&bus);
    EXPECT_EQ(mixer.GetMainBus().GetEmitters(), (std::vector<AudioEmitter*>{&a, &b}));
    EXPECT_EQ(a.GetBus(), &mixer.GetMainBus());
    EXPECT_EQ(b.GetBus(), &mixer.GetMainBus());
}

TEST_F(AudioMixerTest, TheRegistryGivesHandlesMeaningWhileSlotsKeepTheirEffectsAlive) {
    AudioMixer mixer;
    EXPECT_EQ(mixer.CreateEffect(12, nullptr), -1);
    EXPECT_EQ(mixer.CreateEffect(-1, nullptr), -1);
    std::vector<double> half = EffectParams(AudioEffectCode_Gain, {{1, 0.5}});
    const int32_t id = mixer.CreateEffect(AudioEffectCode_Gain, half.data());
    EXPECT_EQ(mixer.FindEffect(-1), nullptr) << "nothing was registered for a refused type";
    ASSERT_NE(mixer.FindEffect(id), nullptr);
    EXPECT_EQ(mixer.FindEffect(id)->GetId(), id);

    AudioBus& main = mixer.GetMainBus();
    main.SetSlot(2, mixer.FindEffect(id));
    main.SetSlot(8, mixer.FindEffect(id));
    EXPECT_EQ(main.GetSlot(8), nullptr);
    mixer.DestroyEffect(id);
    mixer.DestroyEffect(id); // already gone
    EXPECT_EQ(mixer.FindEffect(id), nullptr);
    ASSERT_NE(main.GetSlot(2), nullptr) << "the slot still holds it";

    std::vector<float> output(8, 0.0f);
    mixer.PrepareBuffers(1, 2, 4);
    Fill(main, 1.0f);
    mixer.Mix(output.data(), 2, 4);
    EXPECT_EQ(output[0], 0.5f) << "and it still processes";
    main.SetSlot(2, nullptr);
    mixer.PrepareBuffers(1, 2, 4);
    Fill(main, 1.0f);
    // Mix adds to what is there, so the first result has to be cleared.
    std::fill(output.begin(), output.end(), 0.0f);
    mixer.Mix(output.data(), 2, 4);
    EXPECT_EQ(output[0], 1.0f) << "until the slot is cleared";
}

TEST_F(AudioMixerTest, PrepareEffectsGivesEveryRegisteredEffectAndLaterOnesTheDevicesFormat) {
    AudioMixer mixer;
    const int32_t before = mixer.CreateEffect(AudioEffectCode_LPF2, nullptr);
    const int32_t other = mixer.CreateEffect(AudioEffectCode_PeakEQ, nullptr);
    // The cast is unchecked: it relies on these effect types being built as BiquadEffect.
    EXPECT_EQ(static_cast<BiquadEffect&>(*mixer.FindEffect(before)).GetSampleRate(), 0) << "no device yet";
    mixer.PrepareEffects({44100, 2});
    EXPECT_EQ(static_cast<BiquadEffect&>(*mixer.FindEffect(before)).GetSampleRate(), 44100);
    EXPECT_EQ(static_cast<BiquadEffect&>(*mixer.FindEffect(other)).GetSampleRate(), 44100);
    // Created after PrepareEffects, so the mixer must have kept the format to hand it on.
    const int32_t after = mixer.CreateEffect(AudioEffectCode_HPF2, nullptr);
    EXPECT_EQ(static_cast<BiquadEffect&>(*mixer.FindEffect(after)).GetSampleRate(), 44100);
}

TEST_F(AudioMixerTest, EndToEndALowPassAndHalfGainOnTheMainBusGiveEachToneItsLevel) {
    AudioMixer mixer;
    mixer.PrepareEffects({48000, 2});
    std::vector<double> params = EffectParams(AudioEffectCode_LPF2, {{1, 2000}});
    const int32_t lpf = mixer.CreateEffect(AudioEffectCode_LPF2, params.data());
    mixer.GetMainBus().SetSlot(0, mixer.FindEffect(lpf));
    mixer.GetMainBus().SetGain(0.5);

    // 94 blocks of 1024 frames, slightly more than the 96000 measured. Those 96000 are two seconds
    // at 48000 Hz and hold whole cycles of both tones, 2000 and 16000.
    const int32_t frames = 96256, block = 1024;
    std::vector<float> low = Sine(1000, 0.4, 2, frames), high = Sine(8000, 0.4, 2, frames);
    std::vector<float> output(size_t(frames) * 2, 0.0f);
    for (int32_t f = 0; f < frames; f += block) {
        mixer.PrepareBuffers(2, 2, block);
        float* in = mixer.GetMainBus().GetBuffer().GetData();
        for (int32_t i = 0; i < block * 2; ++i) in[i] = low[size_t(f) * 2 + i] + high[size_t(f) * 2 + i];
        mixer.Mix(output.data() + size_t(f) * 2, 2, block);
    }
    // The standard second-order low-pass design, worked out here apart from the effect, for a 2000
    // Hz cutoff at 48000 Hz. The test sets only the cutoff, so q has to match the value the effect
    // runs with.
    const double q = 1.5, w0 = 6.2831854820251465 * 2000 / 48000, cs = std::cos(w0),
                 alpha = std::sin(w0) / (2 * q);
    const double a0 = 1 + alpha;
    for (int32_t channel = 0; channel < 2; ++channel) {
        for (double hz : {1000.0, 8000.0}) {
            const double expected = 0.5 * BiquadMagnitude((1 - cs) / 2 / a0, (1 - cs) / a0, (1 - cs) / 2 / a0,
                                                          -2 * cs / a0, (1 - alpha) / a0, hz, 48000);
            // Dividing by the input amplitude 0.4 turns the level into a gain that can be compared
            // with the filter's magnitude.
            const double measured = Amplitude(output, channel, 2, hz, 48000, 96000) / 0.4;
            EXPECT_NEAR(Decibels(measured), Decibels(expected), 0.05) << hz << " Hz on channel " << channel;
        }
    }
}
