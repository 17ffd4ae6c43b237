// Effect and bus structs: clamping and rounding of their properties, the effects array of a bus, the
// equaliser's bands, and what the collector's freeing does to the library.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Files/Sound/AudioStructs.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/Effects/Dynamics.h"
#include "support/AliveWatch.h"
#include "support/AudioInterfaceFixture.h"
#include "support/ScriptErrors.h"
#include "support/StructProperties.h"
#include "support/ValueMakers.h"

namespace audio_structs_test {

// Drives the audio effect and bus structs as a script would, creating them, writing members and
// reading them back, and compares what a read returns with the struct's raw parameter array and
// with what the sound library reports. Each test calls Start before it touches a struct, and the
// test that varies the output rate stops and resets the interface after each round. In the
// parameter arrays checked here, slot 0 is bypass and slot 1 is gain. The last test runs the
// collector and follows a bus from its struct down to its library handle.
class AudioStructsTest : public AudioInterfaceTest {
protected:
    // A plain struct with the members given (numbers).
    static RValue Params(std::initializer_list<std::pair<const char*, double>> members) {
        RValue made = ObjectOf(QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
        QxStruct_Init(&made);
        for (const auto& [name, value] : members) made.pObj->AddReal(name, value, 7);
        return made;
    }
    static double Read(QxObjectBase* object, const char* name) {
        RValue v = StructRead(object, name);
        // The number is taken before the value is destroyed. A member that reads as a boolean
        // comes out as 0 or 1 here, so use StructRead directly when the kind matters.
        const double d = RValue_ToReal(&v);
        RValue_Destroy(&v);
        return d;
    }
    // The downcast is unchecked, so it holds only while Audio_GetMainBus returns an
    // AudioBusStruct.
    static AudioBusStruct* MainBus() { return static_cast<AudioBusStruct*>(Audio_GetMainBus()); }
};

TEST_F(AudioStructsTest, ParametersAreClampedFlooredAndRoundedToSinglePrecision) {
    Start();
    // One value for each rule: 20.7 is floored to 20, a resolution of 1 is raised to 2, and a mix
    // of 2 is cut to 1.
    RValue given = Params({{"factor", 20.7}, {"resolution", 1.0}, {"mix", 2.0}});
    AudioEffectStruct* crusher = Audio_EffectStructCreate(0, &given);
    ASSERT_NE(crusher, nullptr);
    EXPECT_EQ(Read(crusher, "factor"), 20.0);
    EXPECT_EQ(Read(crusher, "resolution"), 2.0);
    EXPECT_EQ(Read(crusher, "mix"), 1.0);
    AudioEffectStruct* plain = Audio_EffectStructCreate(0, nullptr);
    struct Case {
        const char* name;
        double value;
    };
    // With no parameters the type's defaults apply. 0.8 has no exact float, so the exact
    // comparison with 0.800000011920929 passes only if the default went through single precision.
    for (const Case& c : {Case{"bypass", 0.0}, Case{"gain", 1.0}, Case{"factor", 20.0},
                          Case{"resolution", 8.0}, Case{"mix", 0.800000011920929}})
        EXPECT_EQ(Read(plain, c.name), c.value) << c.name;
    EXPECT_EQ(Read(Audio_EffectStructCreate(1, nullptr), "mix"), 0.3499999940395355);

    StructWrite(plain, "gain", Real(0.1));
    // The rounding happens on storing, so the array already holds the float nearest to 0.1 and not
    // the double that was written.
    EXPECT_EQ(plain->GetParamArray()[1], 0.10000000149011612);
    EXPECT_EQ(Read(plain, "gain"), 0.10000000149011612);
    RValue text = Str("true");
    StructWrite(plain, "bypass", text);
    RValue_Destroy(&text);
    EXPECT_EQ(plain->GetParamArray()[0], 1.0);
    // A written bypass is rounded to a truth value: 0.2 gives 0 and 0.7 gives 1.
    StructWrite(plain, "bypass", Real(0.2));
    EXPECT_EQ(plain->GetParamArray()[0], 0.0);
    StructWrite(plain, "bypass", Real(0.7));
    EXPECT_EQ(plain->GetParamArray()[0], 1.0);
    // The same 0.7 passed at creation gives 0, unlike the write above. Creation and writing
    // convert differently, so merging the two conversions would change one of these results.
    RValue loose = Params({{"bypass", 0.7}});
    EXPECT_EQ(Audio_EffectStructCreate(2, &loose)->GetParamArray()[0], 0.0);
    // Writing the type raises nothing and changes nothing; it keeps the value chosen at creation.
    StructWrite(plain, "type", Real(5.0));
    EXPECT_EQ(Read(plain, "type"), 0.0);

    AudioEffectStruct* tremolo = Audio_EffectStructCreate(6, nullptr);
    StructWrite(tremolo, "shape", Real(2.9));
    EXPECT_EQ(Read(tremolo, "shape"), 2.0);
    StructWrite(tremolo, "shape", Real(7.0));
    EXPECT_EQ(Read(tremolo, "shape"), 4.0);
    // NaN compares false against both ends of a range, so an ordinary pair of limit checks need
    // not catch it. The stored result must be 0.
    StructWrite(tremolo, "rate", Real(NAN));
    EXPECT_EQ(Read(tremolo, "rate"), 0.0);
    // A type number outside the known effects gives a null struct, on either side of the range.
    EXPECT_EQ(Audio_EffectStructCreate(12, nullptr), nullptr);
    EXPECT_EQ(Audio_EffectStructCreate(-1, nullptr), nullptr);
}

TEST_F(AudioStructsTest, AFiltersCutoffStaysBelowTheOutputsLimit) {
    struct Case {
        int32_t rate;
        double written;
        double stored;
    };
    // The upper limit is 0.45 of the output rate: 48000 gives 21600 and 44100 gives 19845. A
    // cutoff of 5 is raised to the lower limit, 10.
    for (const Case& c :
         {Case{48000, 30000.0, 21600.0}, Case{44100, 30000.0, 19845.0}, Case{48000, 5.0, 10.0}}) {
        SCOPED_TRACE(c.rate);
        // Set before Start, so that the interface comes up at this rate.
        s_deviceRate = c.rate;
        Start();
        AudioEffectStruct* hpf = Audio_EffectStructCreate(3, nullptr);
        StructWrite(hpf, "cutoff", Real(c.written));
        EXPECT_EQ(Read(hpf, "cutoff"), c.stored);
        // The next round needs a fresh interface at its own rate, so this one is stopped and its
        // state reset.
        Audio_Quit();
        Audio_ResetForTest();
    }
}

TEST_F(AudioStructsTest, ABussGainIsStoredAsWrittenAndReadBackFromTheLibrary) {
    Start();
    AudioBusStruct* bus = MainBus();
    StructWrite(bus, "gain", Real(0.1));
    // Unlike an effect, a bus keeps the double exactly as written. The read below differs because
    // the library answers it, in single precision.
    EXPECT_EQ(bus->GetParamArray()[1], 0.1);
    EXPECT_EQ(Read(bus, "gain"), 0.10000000149011612);
    StructWrite(bus, "bypass", Real(0.7));
    RValue bypass = StructRead(bus, "bypass");
    EXPECT_EQ(RValue_Kind(&bypass), VALUE_BOOL);
    EXPECT_EQ(RValue_ToReal(&bypass), 1.0);
}

TEST_F(AudioStructsTest, TheEffectsArrayRefusesWhatItCannotHold) {
    Start();
    AudioBusStruct* bus = MainBus();
    struct Case {
        // Held as a callable so that the access runs inside CaptureScriptError and not while the
        // table is built.
        std::function<void()> access;
        const char* error;
    };
    const Case cases[] = {
        {[&] {
             RValue v = StructRead(bus, "effects", 8);
             RValue_Destroy(&v);
         },
         "Invalid index 8 for array of size 8."},
        {[&] { StructWrite(bus, "effects", Undefined(), 9); }, "Invalid index 9 for array of size 8."},
        {[&] { StructWrite(bus, "effects", Real(1.0)); },
         "Cannot overwrite Struct.AudioBus.effects - access elements by index."},
        {[&] { StructWrite(bus, "effects", Real(5.0), 0); },
         "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> raised = CaptureScriptError(c.access);
        ASSERT_TRUE(raised.has_value()) << c.error;
        EXPECT_EQ(*raised, c.error);
    }
    // A negative index is not an error: it reads as undefined and a write to it passes quietly. It
    // also differs from giving no index, which reads the whole array.
    RValue below = StructRead(bus, "effects", -1);
    EXPECT_EQ(RValue_Kind(&below), VALUE_UNDEFINED);
    EXPECT_FALSE(CaptureScriptError([&] { StructWrite(bus, "effects", Undefined(), -1); }).has_value());
}

TEST_F(AudioStructsTest, OneStructInTwoSlotsFeedsBothLibraryEffectsAndClearingOneKeepsTheOther) {
    Start();
    AudioBusStruct* bus = MainBus();
    AudioEffectStruct* gain = Audio_EffectStructCreate(2, nullptr);
    // Each slot that takes the struct makes its own library effect, and the struct lists the
    // handles in the order of assignment.
    StructWrite(bus, "effects", ObjectOf(gain), 0);
    StructWrite(bus, "effects", ObjectOf(gain), 1);
    ASSERT_EQ(gain->GetHandleCount(), 2);
    int32_t inSlot[2] = {-1, -1};
    for (int32_t k = 0; k < 2; ++k) ASSERT_EQ(QxAL_BusGetEffect(0, k, &inSlot[k]), QxAL_Success);
    EXPECT_EQ(inSlot[0], gain->GetHandles()[0]);
    EXPECT_EQ(inSlot[1], gain->GetHandles()[1]);
    StructWrite(gain, "gain", Real(0.25));
    for (int32_t k = 0; k < 2; ++k) {
        // The cast gives null both for an unknown handle and for an effect of another class, so
        // the assertion covers both.
        const auto effect = std::dynamic_pointer_cast<GainEffect>(Audio_GetMixer()->FindEffect(inSlot[k]));
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->GetGain(), 0.25);
    }
    StructWrite(bus, "effects", Undefined(), 0);
    // Started at 0 so that the -1 expected for the cleared slot must have come from the library.
    int32_t after[2] = {0, 0};
    for (int32_t k = 0; k < 2; ++k) ASSERT_EQ(QxAL_BusGetEffect(0, k, &after[k]), QxAL_Success);
    EXPECT_EQ(after[0], -1);
    EXPECT_EQ(after[1], inSlot[1]);
    // Clearing slot 0 drops only that slot's handle, and the one left moves to the front of the
    // list.
    ASSERT_EQ(gain->GetHandleCount(), 1);
    EXPECT_EQ(gain->GetHandles()[0], inSlot[1]);

    // Each read of the whole member builds a new array of 8, with undefined in empty slots. The
    // elements still point to the same effect struct.
    RValue first = StructRead(bus, "effects");
    RValue second = StructRead(bus, "effects");
    ASSERT_EQ(RValue_Kind(&first), VALUE_ARRAY);
    EXPECT_NE(first.pArray, second.pArray);
    EXPECT_EQ(Array_GetLength(first.pArray), 8);
    EXPECT_EQ(RValue_Kind(Array_GetElement(first.pArray, 0)), VALUE_UNDEFINED);
    EXPECT_EQ(Array_GetElement(first.pArray, 1)->pObj, gain);
    RValue_Destroy(&first);
    RValue_Destroy(&second);
}

TEST_F(AudioStructsTest, AnEqualiserFromItsTypeIsShapedAndFromAnEmptyStructFlat) {
    Start();
    auto* shaped = static_cast<EQEffectStruct*>(Audio_EffectStructCreate(10, nullptr));
    // An empty struct is not the same as no struct: null takes the shaped defaults, while an empty
    // struct leaves the bands flat.
    RValue empty = Params({});
    auto* flat = static_cast<EQEffectStruct*>(Audio_EffectStructCreate(10, &empty));
    struct Band {
        const char* name;
        double frequency;
        double shapedDb;
    };
    const Band bands[] = {{"loshelf", 200, 12}, {"eq1", 500, -24}, {"eq2", 1000, 0},
                          {"eq3", 2000, 0},     {"eq4", 3000, 0},  {"hishelf", 5000, 18}};
    for (const Band& b : bands) {
        SCOPED_TRACE(b.name);
        RValue band = StructRead(shaped, b.name);
        ASSERT_EQ(RValue_Kind(&band), VALUE_OBJECT);
        EXPECT_EQ(Read(band.pObj, "freq"), b.frequency);
        // Bands store gain as a linear factor, so it is turned into decibels here: 12 dB is a
        // factor of about 3.98, and a flat band's 1.0 is 0 dB.
        EXPECT_NEAR(20.0 * std::log10(Read(band.pObj, "gain")), b.shapedDb, 1e-5);
        RValue flatBand = StructRead(flat, b.name);
        EXPECT_NEAR(Read(flatBand.pObj, "gain"), 1.0, 1e-6);
    }
    RValue locut = StructRead(shaped, "locut");
    RValue hicut = StructRead(shaped, "hicut");
    // Both cuts rest at the ends of the cutoff range, 10 and 0.45 of a 48000 Hz output.
    EXPECT_EQ(Read(locut.pObj, "cutoff"), 10.0);
    EXPECT_EQ(Read(hicut.pObj, "cutoff"), 21600.0);
}

TEST_F(AudioStructsTest, ACollectedBusDestroysItsLibraryBusWhileTheMainBusSurvives) {
    Start();
    AudioBusStruct* bus = Audio_BusCreate();
    ASSERT_NE(bus, nullptr);
    // Copied now because the struct is gone after the collection. Handle 0 belongs to the main
    // bus, hence the check below.
    const int32_t handle = bus->GetHandle();
    ASSERT_NE(handle, 0);
    EXPECT_EQ(AudioBus_FindStruct(handle), bus);
    // The watches must not keep their objects alive, or the collection below could not free the
    // bus. Only a local pointer refers to it, which the collector does not count as a reference.
    AliveWatch busAlive(bus), mainAlive(Audio_GetMainBus());
    GC_CollectAll();
    EXPECT_FALSE(busAlive.Alive());
    EXPECT_TRUE(mainAlive.Alive());
    EXPECT_EQ(AudioBus_FindStruct(handle), nullptr);
    double gain = 0.0;
    EXPECT_NE(QxAL_BusGetParameter(handle, 1, &gain), QxAL_Success);
    EXPECT_EQ(m_console->Text(), "");
}

} // namespace audio_structs_test
