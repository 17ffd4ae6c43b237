#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Effects/EQEffect.h"
#include "support/QxALEffects.h"

namespace {

using EffectsMtTest = QxALEffectTest;

} // namespace

// A thread standing for the device mixes blocks through a bus holding one effect of every type while
// the game thread sets their parameters, moves the equaliser's bands and the bus gain. Under
// ThreadSanitizer this shows that no field is shared without an atomic; everywhere it shows that the
// output stays finite and every block is mixed.
TEST_F(EffectsMtTest, ParametersSetWhileTheMixingThreadProcessesBlocksRaceOnNothing) {
    AudioMixer mixer;
    mixer.PrepareEffects({48000, 2});
    AudioBus& bus = *mixer.FindBus(mixer.CreateBus());
    AudioEmitter emitter;
    mixer.RouteEmitter(&emitter, &bus);
    std::vector<int32_t> ids;
    for (int32_t type = 0; type < AudioEffectCode_Count; ++type)
        ids.push_back(mixer.CreateEffect(type, nullptr));
    // Eight slots: the types other than the equaliser's bands go in turn into the bus and the main bus.
    for (int32_t type = 0; type < 8; ++type) bus.SetSlot(type, mixer.FindEffect(ids[type]));
    mixer.GetMainBus().SetSlot(0, mixer.FindEffect(ids[AudioEffectCode_EQ]));
    mixer.GetMainBus().SetSlot(1, mixer.FindEffect(ids[AudioEffectCode_Compressor]));
    auto& eq = static_cast<EQEffect&>(*mixer.FindEffect(ids[AudioEffectCode_EQ]));

    constexpr int kBlocks = 400;
    std::atomic<int> mixed{0};
    std::atomic<bool> finite{true};
    std::thread device([&] {
        std::vector<float> noise = Noise(21, 0.5, 2, 256);
        std::vector<float> output(512);
        for (int block = 0; block < kBlocks; ++block) {
            mixer.PrepareBuffers(2, 2, 256);
            AudioBuffer& in = bus.GetBuffer();
            std::copy(noise.begin(), noise.end(), in.GetData());
            std::fill(output.begin(), output.end(), 0.0f);
            mixer.Mix(output.data(), 2, 256);
            for (float v : output) {
                if (!std::isfinite(v)) finite = false;
            }
            mixed.fetch_add(1);
        }
    });
    for (int round = 0; mixed.load() < kBlocks; ++round) {
        const double t = (round % 100) / 100.0;
        for (int32_t type = 0; type < AudioEffectCode_Count; ++type) {
            std::shared_ptr<AudioEffect> effect = mixer.FindEffect(ids[type]);
            for (int32_t index = 0; index < AudioEffect_ParamCount(type); ++index) {
                effect->SetParam(uint32_t(index), index == 0
                                                      ? (round % 2) * 0.5
                                                      : AudioEffect_ParamDefault(type, index) * (0.5 + t));
            }
        }
        eq.SetBand(round % 8, round % 3 == 0 ? nullptr : mixer.FindEffect(ids[AudioEffectCode_PeakEQ]));
        bus.SetGain(0.5 + t);
        bus.SetBypass(round % 5 == 0);
        std::this_thread::yield();
    }
    device.join();
    EXPECT_EQ(mixed.load(), kBlocks);
    EXPECT_TRUE(finite.load());
}
