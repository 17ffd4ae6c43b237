// The Sound family through the builtin table, over the audio library on a test device: registration,
// the play builtins' argument rules, queries, the retired music builtins, buffer sounds and play queues
// with their checks and buffer counts, streams, buses and effects, and the refused results.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/IBuffer.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/Audio_Noise.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/SyncGroup.h"
#include "support/AudioInterfaceFixture.h"
#include "support/FileAreas.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_sound_test {

// Runs sound builtins by name through the registered table and checks three places for each
// outcome: the returned value, the console or error text, and the state left in the audio library
// or the buffer table. Where a test needs sound assets it adds them first, then calls Start(),
// then the builtins. Play results are ids, which VoiceOf turns into the live voice so its fields
// can be compared. Buffers made with KeptBuffer are listed in m_buffers and freed in TearDown,
// before the base fixture takes the audio side down.
class SoundBuiltinTest : public AudioInterfaceTest, protected FamilyCalls<Function_Sound_Register> {
protected:
    // A plain struct with the members given (reals), or with one object member.
    static RValue PlainStruct(std::initializer_list<std::pair<const char*, double>> members) {
        // The members given here are stored as reals, so an index goes in as double(sound). An
        // object member such as position is added by the caller afterwards, through
        // pObj->AddObject.
        RValue made = ObjectOf(QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
        QxStruct_Init(&made);
        for (const auto& [name, value] : members) made.pObj->AddReal(name, value, 7);
        return made;
    }
    // A fixed buffer of size bytes with all of them used; its index.
    static int32_t UsedBuffer(int32_t size, int32_t type = BUFFER_FIXED) {
        const int32_t index = Buffer_Create(size, type, 1);
        // Nothing is written into the buffer, so the used size is set by hand. Without it the
        // sound checks would answer "is empty", which is what the tests get on purpose from a bare
        // Buffer_Create(64, ...).
        if (IBuffer* b = Buffer_Get(index)) b->m_usedSize = size;
        return index;
    }
    // Reads the reference count with no null check, so the index must name a live buffer. A buffer
    // no sound or queue slice uses counts 0 here, not 1.
    static int32_t Count(int32_t buffer) { return Buffer_Get(buffer)->m_refCount; }
    // A result of any number kind (the family answers reals, int32s and bools) as a double.
    static double Number(RValue result) {
        // The conversion comes before the destroy because the value must still be intact when it
        // is read. The caller hands the result over and must not use it again.
        const double d = RValue_ToReal(&result);
        RValue_Destroy(&result);
        return d;
    }
    static double CallNumber(const char* name, std::vector<RValue> args) {
        return Number(Call(name, std::move(args)));
    }
    // The new sound instance's voice (null when nothing played).
    static AudioNoise* VoiceOf(RValue result) {
        // A NaN id becomes null before the cast, since converting NaN to int32_t is undefined
        // behaviour. Other ids, -1 included, go on to the lookup, so callers assert on the pointer
        // before reading a field.
        const double id = TakeReal(result);
        return std::isnan(id) ? nullptr : Audio_FindLiveVoice(int32_t(id));
    }
    void TearDown() override {
        // The tests that keep buffers release their sounds and queue slices first, so the counts
        // are back at 0 when the buffers are freed here.
        for (int32_t b : m_buffers) Buffer_Free(b);
        AudioInterfaceTest::TearDown();
    }
    int32_t KeptBuffer(int32_t size, int32_t type = BUFFER_FIXED) {
        m_buffers.push_back(UsedBuffer(size, type));
        return m_buffers.back();
    }
    // Each index in here is freed once at the end. A test that frees a buffer itself takes it from
    // UsedBuffer instead, so that the same index is not freed twice.
    std::vector<int32_t> m_buffers;
};

// ---- Registration ------------------------------------------------------------------------------------

TEST_F(SoundBuiltinTest, TheFamilyIs117RowsInItsOrderWithFourTakingAnyCount) {
    const BuiltinFunctionEntry* first = RegisteredEntry("audio_listener_position", Function_Sound_Register);
    ASSERT_NE(first, nullptr);
    // Steps through the table by pointer, which relies on the family's rows lying next to each
    // other in registration order. 117 rows put the last at first + 116. A row inserted near the
    // start would shift the names expected at 24, 81 and 116 together, and so show up here.
    const BuiltinFunctionEntry* last = first + 116;
    EXPECT_STREQ(last->m_name, "db_to_lin");
    EXPECT_STREQ(first[24].m_name, "audio_play_sound");
    EXPECT_STREQ(first[81].m_name, "audio_create_buffer_sound");
    EXPECT_EQ(first[81].m_argCount, 6);
    std::vector<std::string> variadic;
    // An argument count of -1 means the table accepts any number, so these builtins have to check
    // the count themselves. Comparing the whole vector fixes both which rows do so and their
    // order.
    for (const BuiltinFunctionEntry* e = first; e <= last; ++e)
        if (e->m_argCount == -1) variadic.push_back(e->m_name);
    EXPECT_EQ(variadic, (std::vector<std::string>{"audio_play_sound", "audio_play_sound_on",
                                                  "audio_play_sound_at", "audio_effect_create"}));
}

// ---- Playing -----------------------------------------------------------------------------------------

TEST_F(SoundBuiltinTest, ThePlayRulesClampGainOffsetAndPitchAndKeepDefaultsForUndefined) {
    const int32_t sound = AddSound("snd_tone", 0, 0);
    Start();
    struct Case {
        const char* name;
        std::vector<RValue> optional; // after sound, priority, loop
        float gain, offset, pitch;
        uint32_t mask;
    };
    // The smallest normal double is far below the smallest float above zero, about 1.4e-45, so
    // this cast gives 0.0f. The voice's float pitch can therefore only be compared with 0, and the
    // exact double is checked on ClampPitch further down.
    const float tiny = float(2.2250738585072014e-308);
    // The optional arguments are gain, offset, pitch and listener mask, in that order, and an
    // undefined one holds its place. {undefined, 0.03, undefined, 6} leaves gain and pitch at 1,
    // sets the offset to 0.03 and the mask to 6. Three required plus four optional make seven;
    // with an eighth argument the builtin falls back to the defaults for all four.
    const std::vector<Case> cases = {
        {"no optional arguments", {}, 1.0f, -1.0f, 1.0f, 1},
        {"a negative gain plays at 0", {Real(-2)}, 0.0f, -1.0f, 1.0f, 1},
        {"a NaN gain plays at 0", {Real(NAN)}, 0.0f, -1.0f, 1.0f, 1},
        {"an offset of exactly -1 stays -1", {Real(0.5), Real(-1)}, 0.5f, -1.0f, 1.0f, 1},
        {"an offset of -0.5 becomes 0", {Real(0.5), Real(-0.5)}, 0.5f, 0.0f, 1.0f, 1},
        {"a pitch of 0 becomes the smallest normal", {Real(1), Real(0.02), Real(0)}, 1.0f, 0.02f, tiny, 1},
        {"a negative pitch too", {Real(1), Real(0.02), Real(-5)}, 1.0f, 0.02f, tiny, 1},
        {"undefined keeps each default",
         {Undefined(), Real(0.03), Undefined(), Real(6)},
         1.0f,
         0.03f,
         1.0f,
         6},
        {"eight arguments ignore every optional one",
         {Real(0.5), Real(0.02), Real(2), Real(6), Real(1)},
         1.0f,
         -1.0f,
         1.0f,
         1},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args = {Ref(REFTYPE_SOUND, sound), Real(3), Bool(false)};
        args.insert(args.end(), c.optional.begin(), c.optional.end());
        AudioNoise* voice = VoiceOf(Call("audio_play_sound", args));
        // The assert stops the test before a null voice is read, and prints the console text
        // because a refused play explains itself there.
        ASSERT_NE(voice, nullptr) << c.name << m_console->Text();
        EXPECT_EQ(voice->gain.Get(), c.gain) << c.name;
        EXPECT_EQ(voice->startOffset, c.offset) << c.name;
        EXPECT_EQ(voice->pitch, c.pitch) << c.name;
        EXPECT_EQ(voice->listenerMask, c.mask) << c.name;
        EXPECT_EQ(voice->priority, 3.0f) << c.name;
    }
    // The request itself keeps the double the float above cannot show.
    EXPECT_EQ(SoundPlayRequest::ClampPitch(0.0), 2.2250738585072014e-308);
    // -1 is also the default that stands for no offset given, so the clamp must let exactly that
    // value through. Other negative offsets, such as -0.5, become 0.
    EXPECT_EQ(SoundPlayRequest::ClampOffset(-1.0), -1.0);
    EXPECT_EQ(SoundPlayRequest::ClampOffset(-0.5), 0.0);
}

// The arguments are strings that no sound or number accessor would accept. If a builtin read even
// one of them before counting, a type error would come out in place of the "requires at least"
// text.
TEST_F(SoundBuiltinTest, TooFewArgumentsRaiseTheFormsMessageBeforeAnythingIsRead) {
    Start();
    const struct {
        const char* builtin;
        int count;
        const char* message;
    } cases[] = {
        {"audio_play_sound", 2, "audio_play_sound requires at least 3 arguments"},
        {"audio_play_sound_on", 3, "audio_play_sound_on requires at least 4 arguments"},
        {"audio_play_sound_at", 8, "audio_play_sound_at requires at least 9 arguments"},
        {"audio_effect_create", 0, "audio_effect_create requires at least 1 argument"},
    };
    for (const auto& c : cases) {
        std::vector<RValue> args;
        for (int i = 0; i < c.count; ++i) args.push_back(Str("not read"));
        EXPECT_EQ(ErrorOf(c.builtin, args), c.message);
    }
    // With three arguments the count check passes and reading begins, so the same builtin now
    // reports the type of its first argument.
    EXPECT_EQ(ErrorOf("audio_play_sound", {Undefined(), Real(0), Bool(false)}),
              "audio_play_sound argument 1 incorrect type (undefined) expecting a sound");
}

TEST_F(SoundBuiltinTest, OnAnEmitterTheEmittersMaskIsTakenAndAMissingEmitterStillAsksToPlay) {
    const int32_t sound = AddSound("snd_tone", 0, 0);
    Start();
    const int32_t emitter = int32_t(CallNumber("audio_emitter_create", {}));
    // The mask is set on the emitter and not on the play call, so the 4 found on the voice can
    // only have come from the emitter; the default would be 1.
    Call("audio_emitter_set_listener_mask", {Real(emitter), Real(4)});
    // The order differs from audio_play_sound: here loop comes before priority, after the emitter
    // and the sound.
    AudioNoise* voice =
        VoiceOf(Call("audio_play_sound_on", {Real(emitter), Real(sound), Bool(false), Real(1)}));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->listenerMask, 4u);
    EXPECT_NE(voice->emitter, nullptr);
    // Undefined gain, offset and pitch are placeholders that let the eighth argument be reached.
    // An explicit mask of 8 wins over the emitter's 4.
    voice = VoiceOf(Call("audio_play_sound_on", {Real(emitter), Real(sound), Bool(false), Real(1),
                                                 Undefined(), Undefined(), Undefined(), Real(8)}));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->listenerMask, 8u);

    // Cleared so that the exact comparison below covers the one refused call and nothing printed
    // earlier.
    m_console->Clear();
    EXPECT_EQ(CallReal("audio_play_sound_on", {Real(77), Real(sound), Bool(false), Real(1)}), -1.0);
    // Only the library's refusal is heard: the interface asked it to play with the default mask.
    EXPECT_EQ(m_console->Text(), "Error: No emitter found for index 77\n");
}

TEST_F(SoundBuiltinTest, PlaySoundExtPrefersTheEmitterAndRefusesANumberWithoutAResult) {
    const int32_t sound = AddSound("snd_tone", 0, 0);
    Start();
    const int32_t emitter = int32_t(CallNumber("audio_emitter_create", {}));
    RValue params =
        PlainStruct({{"sound", double(sound)}, {"emitter", double(emitter)}, {"gain", -1.0}, {"pitch", 2.0}});
    // The struct leaves out most position members, which is accepted. The same position object is
    // then shared by both parameter structs, first beside an emitter, where it is passed over, and
    // then alone.
    RValue position = PlainStruct({{"x", 50.0}, {"falloff_max", 10.0}});
    params.pObj->AddObject("position", position.pObj, 7);
    AudioNoise* voice = VoiceOf(Call("audio_play_sound_ext", {params}));
    ASSERT_NE(voice, nullptr);
    EXPECT_NE(voice->emitter, nullptr);
    EXPECT_EQ(voice->gain.Get(), 0.0f);
    EXPECT_EQ(voice->pitch, 2.0f);

    // With no emitter member the position is used, so the voice has no emitter, and the mask comes
    // from listener_mask.
    RValue placed = PlainStruct({{"sound", double(sound)}, {"listener_mask", 2.0}});
    placed.pObj->AddObject("position", position.pObj, 7);
    voice = VoiceOf(Call("audio_play_sound_ext", {placed}));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->emitter, nullptr);
    EXPECT_EQ(voice->listenerMask, 2u);

    EXPECT_EQ(ErrorOf("audio_play_sound_ext", {Real(sound)}),
              "Error: audio_play_sound_ext -> argument must be a struct");
    // While errors are suppressed the builtin returns instead of stopping at the error, which
    // makes its result visible. It is undefined, not the -1 that audio_play_sound_on gives for a
    // missing emitter.
    ScopedSuppressErrors quiet;
    EXPECT_EQ(DescribeResult(Call("audio_play_sound_ext", {Real(sound)})), "undefined");
    EXPECT_TRUE(quiet.Raised());
}

// ---- Queries, system and retired builtins --------------------------------------------------------------

TEST_F(SoundBuiltinTest, QueriesAnswerForAssetsInstancesAndThingsThatAreNoSound) {
    const int32_t plain = AddSound("snd_plain", 0, 0);
    FileAreas areas;
    areas.PutBundle("music/theme.ogg", "not decoded here");
    const std::string path = areas.Bundle() + "music/theme.ogg";
    const int32_t streamed = AddSound("snd_theme", 0, 1, path.c_str(), 100);
    Start();
    EXPECT_EQ(Result("audio_exists", {Undefined()}), "0");
    EXPECT_EQ(Result("audio_exists", {Ref(REFTYPE_SOUND, plain)}), "1");
    EXPECT_EQ(Result("audio_get_type", {Real(streamed)}), "1");
    EXPECT_EQ(Result("audio_get_type", {Real(plain)}), "0");
    EXPECT_EQ(Result("audio_get_name", {Real(plain)}), "'snd_plain'");
    const double instance = CallReal("audio_play_sound", {Real(plain), Real(0), Bool(false)});
    EXPECT_EQ(Result("audio_sound_get_asset", {Real(instance)}), "ref(sound," + std::to_string(plain) + ")");
    // Checked before the unknown ids are asked about, so the silence is proved for the answers
    // about real assets and instances.
    EXPECT_EQ(m_console->Text(), "");
    EXPECT_EQ(Result("audio_sound_get_asset", {Real(12345)}), "undefined");
    EXPECT_EQ(Result("audio_get_type", {Real(999)}), "-1");
    EXPECT_EQ(Result("audio_system", {}), "int32 1");
    EXPECT_EQ(Result("audio_system_is_initialised", {}), "true");
    EXPECT_EQ(Result("audio_sound_get_audio_group", {Real(plain)}), "int32 0");
    EXPECT_EQ(Result("audio_group_load", {Real(99)}), "false");
    EXPECT_EQ(Result("audio_group_load", {Real(-1)}), "false");
    // Both sounds were added to group 0, so the array has two entries. The texts show the kind of
    // each entry and not its index, so this checks the count and the int32 kind.
    EXPECT_EQ(TakeTexts(Call("audio_group_get_assets", {Real(0)})),
              (std::vector<std::string>{"<int32>", "<int32>"}));

    // The builtin hands the map over to its caller, which is why the test destroys it. A NaN read
    // is taken to mean that the key is missing or holds no number.
    const int32_t map = int32_t(CallNumber("audio_listener_get_data", {Real(0)}));
    for (const char* key :
         {"x", "y", "z", "vx", "vy", "vz", "lookat_x", "lookat_y", "lookat_z", "up_x", "up_y", "up_z"})
        EXPECT_FALSE(std::isnan(DsMapReal(map, key))) << key;
    DsMap_Destroy(map);
    EXPECT_EQ(Result("audio_get_recorder_info", {Real(40)}), "ref(ds_map,-1)");
}

TEST_F(SoundBuiltinTest, EveryRetiredMusicBuiltinSaysSoOnEachCall) {
    Start();
    for (const char* name : {"audio_play_music", "audio_stop_music", "audio_pause_music",
                             "audio_resume_music", "audio_music_is_playing", "audio_music_gain"}) {
        m_console->Clear();
        // Two calls must print two identical lines; a notice given once per run would fail the
        // comparison with line + line.
        for (int i = 0; i < 2; ++i) {
            const std::string result = Result(name, {Real(1), Real(1)});
            EXPECT_EQ(result, std::string(name) == "audio_music_is_playing" ? "false" : "undefined") << name;
        }
        const std::string line = std::string(name) + " :: deprecated function\n";
        EXPECT_EQ(m_console->Text(), line + line);
    }
}

TEST_F(SoundBuiltinTest, WithAudioDisabledEveryBuiltinGivesItsRefusedResultSilently) {
    // Set without Start(), so these results come with no audio engine running.
    g_bAudioDisabled = true;
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* result;
    };
    // The expected text includes the number kind: "-1" is a real and "int32 -1" an integer, so a
    // builtin that changes its return type fails even if the value stays. The two decibel
    // conversions are refused as well: lin_to_db(1) would normally be 0, and here gives -inf.
    const std::vector<Case> cases = {
        {"audio_play_sound", {Real(0), Real(0), Bool(false)}, "-1"},
        {"audio_emitter_create", {}, "int32 -1"},
        {"audio_emitter_get_pitch", {Real(0)}, "1"},
        {"audio_emitter_get_listener_mask", {Real(0)}, "int32 1"},
        {"audio_sound_get_pitch", {Real(0)}, "1"},
        {"audio_sound_length", {Real(0)}, "-1"},
        {"audio_get_name", {Real(0)}, "'<undefined>'"},
        {"audio_group_name", {Real(1)}, "'<undefined>'"},
        {"audio_group_load", {Real(1)}, "false"},
        {"audio_get_type", {Real(0)}, "-1"},
        {"audio_create_play_queue", {Real(4), Real(16000), Real(0)}, "int32 -1"},
        {"audio_create_buffer_sound",
         {Real(0), Real(4), Real(16000), Real(0), Real(2), Real(0)},
         "ref(sound,-1)"},
        {"audio_create_stream", {Str("none.ogg")}, "ref(sound,-1)"},
        {"audio_get_recorder_info", {Real(0)}, "ref(ds_map,-1)"},
        {"audio_listener_get_data", {Real(0)}, "int32 -1"},
        {"audio_bus_create", {}, "undefined"},
        {"audio_effect_create", {Real(0)}, "undefined"},
        {"audio_system_is_available", {}, "false"},
        {"db_to_lin", {Real(6)}, "0"},
        {"lin_to_db", {Real(1)}, "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(Result(c.builtin, c.args), c.result) << c.builtin;
    EXPECT_EQ(m_console->Text(), "");
}

TEST_F(SoundBuiltinTest, AsALiveWallpaperNoRecorderIsCounted) {
    Start();
    g_bWallpaper = true;
    EXPECT_EQ(Result("audio_get_recorder_count", {}), "int32 0");
    // The flag is a global that outlives the test, so it is put back by hand.
    g_bWallpaper = false;
}

// ---- Buffer sounds -------------------------------------------------------------------------------------

TEST_F(SoundBuiltinTest, BufferSoundChecksFireInOrderAndChangeNoCount) {
    Start();
    const int32_t fixed = KeptBuffer(1000);
    const int32_t grow = KeptBuffer(1000, BUFFER_GROW);
    // Created directly so that its used size stays 0, then pushed to the list so that TearDown
    // frees it.
    const int32_t empty = Buffer_Create(64, BUFFER_FIXED, 1);
    m_buffers.push_back(empty);
    const int32_t freed = UsedBuffer(64);
    Buffer_Free(freed);
    struct Case {
        RValue buffer;
        int32_t format, rate, offset, length, channels;
        std::string message;
    };
    const std::string p = "audio_create_buffer_sound: ";
    // Most rows break one check and the later ones too, so the message shows which check runs
    // first. The order is buffer id, type, emptiness, format, rate, offset, range, channels,
    // length. A length of -1 passes the range check and is caught last. INT_MAX - 10 plus 100 does
    // not fit in 32 bits; a wrapped sum would be negative and look in range.
    const std::vector<Case> cases = {
        {Real(9999), 7, 1, -1, -1, 9, p + "invalid buffer id: 9999\n"},
        {Real(freed), 4, 16000, 0, 2, 0, p + "invalid buffer id: " + std::to_string(freed) + "\n"},
        {Undefined(), 4, 16000, 0, 2, 0, p + "invalid buffer id: -1\n"},
        {Ref(REFTYPE_DS_MAP, fixed), 4, 16000, 0, 2, 0, p + "invalid buffer id: -1\n"},
        {Real(grow), 7, 1, -1, -1, 9, p + "unsupported buffer type (buffer_grow)\n"},
        {Real(empty), 7, 1, -1, -1, 9, p + "buffer with index " + std::to_string(empty) + " is empty\n"},
        {Ref(REFTYPE_BUFFER, fixed), 2, 1, -1, -1, 9,
         p + "unsupported format (use buffer_u8 or buffer_s16)\n"},
        {Real(fixed), 4, 7999, -1, -1, 9,
         p + "unsupported sample rate (use a value between 8kHz and 48kHz)\n"},
        {Real(fixed), 4, 48001, -1, -1, 9,
         p + "unsupported sample rate (use a value between 8kHz and 48kHz)\n"},
        {Real(fixed), 4, 16000, -1, -1, 9, p + "offset cannot be a negative value\n"},
        {Real(fixed), 4, 16000, 2, 999, 9,
         p + "not enough data in buffer to create sound with offset 2 length 999"},
        {Real(fixed), 4, 16000, INT_MAX - 10, 100, 0,
         p + "not enough data in buffer to create sound with offset 2147483637 length 100"},
        {Real(fixed), 4, 16000, 0, 2, 3, p + "channels should be audio_mono, audio_stereo, or audio_3d"},
        {Real(fixed), 4, 16000, 0, -1, 9, p + "channels should be audio_mono, audio_stereo, or audio_3d"},
        {Real(fixed), 4, 16000, 0, -1, -1, p + "channels should be audio_mono, audio_stereo, or audio_3d"},
        {Real(fixed), 4, 16000, 0, -1, 0, p + "length must be greater than zero"},
        {Real(fixed), 4, 16000, 0, INT_MIN, 0, p + "length must be greater than zero"},
    };
    for (const Case& c : cases) {
        // The full text is compared, including whether it ends in a newline, which differs between
        // the checks.
        EXPECT_EQ(ErrorOf("audio_create_buffer_sound", {c.buffer, Real(c.format), Real(c.rate),
                                                        Real(c.offset), Real(c.length), Real(c.channels)}),
                  c.message);
    }
    // A refused sound must not hold its buffer, otherwise the count would never fall back and the
    // buffer could not be deleted by a script.
    EXPECT_EQ(Count(fixed), 0);
    EXPECT_EQ(Count(grow), 0);
}

TEST_F(SoundBuiltinTest, BufferSoundEdgesAreAcceptedAndEachSoundHoldsItsBuffer) {
    Start();
    const int32_t buffer = KeptBuffer(1000);
    struct Case {
        int32_t rate, offset, length;
    };
    // The limits themselves are allowed: 8000 and 48000 as rates, and ranges that end exactly at
    // the used size, as 998 + 2 = 1000 does.
    const Case accepted[] = {{8000, 0, 1000}, {48000, 998, 2}, {22050, 500, 500}};
    std::vector<double> sounds;
    for (const Case& c : accepted) {
        const std::string made =
            Result("audio_create_buffer_sound",
                   {Real(buffer), Real(4), Real(c.rate), Real(c.offset), Real(c.length), Real(0)});
        // rfind with position 0 is a prefix test. The id begins at character 10, after
        // "ref(sound,", and std::stod stops at the closing bracket.
        ASSERT_EQ(made.rfind("ref(sound,1000", 0), 0u) << made;
        sounds.push_back(std::stod(made.substr(10)));
    }
    EXPECT_EQ(Count(buffer), 3);
    EXPECT_EQ(
        ErrorOf("audio_create_buffer_sound",
                {Real(buffer), Real(1), Real(8000), Real(999), Real(2), Real(0)}),
        "audio_create_buffer_sound: not enough data in buffer to create sound with offset 999 length 2");
    // The buffer family refuses to free memory the library still reads.
    EXPECT_EQ(CaptureScriptError([&] {
                  RValue r = CallRegistered(Function_Buffer_Register, "buffer_delete", "buffer_delete",
                                            {Real(buffer)});
                  RValue_Free(&r);
              }).value_or(""),
              "Cannot delete buffer, it's in use by 3 others");
    EXPECT_EQ(Result("audio_free_buffer_sound", {Real(sounds[0])}), "true");
    EXPECT_EQ(Count(buffer), 2);
    // Freeing the same sound again answers false and must leave the count at 2; a second decrement
    // would take away a hold that belongs to another sound.
    EXPECT_EQ(Result("audio_free_buffer_sound", {Real(sounds[0])}), "false");
    EXPECT_EQ(Count(buffer), 2);
    for (size_t i = 1; i < sounds.size(); ++i) Call("audio_free_buffer_sound", {Real(sounds[i])});
    EXPECT_EQ(Count(buffer), 0);
}

// ---- Play queues ------------------------------------------------------------------------------------------

TEST_F(SoundBuiltinTest, PlayQueueChecksRaiseTheirTextsAndLeaveNoSlice) {
    Start();
    const std::string c = "audio_create_play_queue: ";
    // Here the channels are checked first, then the rate, then the format, unlike for buffer
    // sounds. Format 7 is wrong in all four calls but is reported only when the other two values
    // are right.
    EXPECT_EQ(ErrorOf("audio_create_play_queue", {Real(7), Real(1), Real(3)}),
              c + "channels should be audio_mono, audio_stereo, or audio_3d");
    EXPECT_EQ(ErrorOf("audio_create_play_queue", {Real(7), Real(1), Real(-1)}),
              c + "channels should be audio_mono, audio_stereo, or audio_3d");
    EXPECT_EQ(ErrorOf("audio_create_play_queue", {Real(7), Real(7999), Real(0)}),
              c + "unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    EXPECT_EQ(ErrorOf("audio_create_play_queue", {Real(7), Real(48000), Real(0)}),
              c + "unsupported format (use buffer_u8 or buffer_s16)");
    const double queue = CallNumber("audio_create_play_queue", {Real(4), Real(16000), Real(0)});
    ASSERT_GE(queue, 200000.0);

    const int32_t fixed = KeptBuffer(1000);
    const int32_t grow = KeptBuffer(1000, BUFFER_GROW);
    const int32_t empty = Buffer_Create(64, BUFFER_FIXED, 1);
    m_buffers.push_back(empty);
    const std::string q = "audio_queue_sound: ";
    struct Case {
        RValue buffer;
        int32_t offset, length;
        std::string message;
    };
    // The order is buffer id, type, emptiness, offset, range, length. 1 + 1000 is one byte past
    // the 1000 used, and INT_MAX + INT_MAX would wrap to -2 in 32 bits, so the range has to be
    // compared without overflow.
    const std::vector<Case> cases = {
        {Real(5000), -1, -1, q + "invalid buffer id: 5000\n"},
        {Real(grow), -1, -1, q + "unsupported buffer type (buffer_grow)\n"},
        {Real(empty), -1, -1, q + "buffer with index " + std::to_string(empty) + " is empty\n"},
        {Real(fixed), -1, -1, q + "offset cannot be a negative value\n"},
        {Real(fixed), 1, 1000, q + "not enough data in buffer to queue sound with offset 1 and length 1000"},
        {Real(fixed), INT_MAX, INT_MAX,
         q + "not enough data in buffer to queue sound with offset 2147483647 and length 2147483647"},
        {Real(fixed), 10, 0, q + "length must be greater than zero"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(ErrorOf("audio_queue_sound", {Real(queue), k.buffer, Real(k.offset), Real(k.length)}),
                  k.message);
    }
    EXPECT_EQ(Count(fixed), 0);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int32_t slices = -1;
    EXPECT_EQ(QxAL_QueueGetNumBuffers(int32_t(queue), &slices), QxAL_Success);
    EXPECT_EQ(slices, 0);
}

TEST_F(SoundBuiltinTest, FreeingAQueueQueuesItsSlicesEventsBeforeItReturns) {
    Start();
    const double queue = CallNumber("audio_create_play_queue", {Real(4), Real(16000), Real(0)});
    const int32_t buffer = KeptBuffer(4800);
    const double voice = CallNumber("audio_queue_sound", {Real(queue), Real(buffer), Real(0), Real(2400)});
    EXPECT_GE(voice, 400001.0);
    // The second slice joins the voice the first one started, so the same id comes back. The
    // buffer may be given as a plain index or as a reference.
    EXPECT_EQ(
        CallNumber("audio_queue_sound", {Real(queue), Ref(REFTYPE_BUFFER, buffer), Real(2400), Real(2400)}),
        voice);
    // The hold is counted per slice and not per buffer: two slices of 2400 bytes from one buffer
    // of 4800 count 2, and freeing the queue drops both at once.
    EXPECT_EQ(Count(buffer), 2);
    EXPECT_EQ(Result("audio_free_play_queue", {Real(queue)}), "true");
    EXPECT_EQ(Count(buffer), 0);
    // Events reach the test only when pumped. There is one for each slice, and queue_shutdown
    // tells a script that the slice ended because its queue was freed.
    const std::vector<RecordedAudioEvent> events = Pump();
    ASSERT_EQ(events.size(), 2u);
    for (const RecordedAudioEvent& e : events) {
        EXPECT_EQ(e.subtype, ASYNC_EVENT_AUDIO_PLAYBACK);
        EXPECT_EQ(e.values.at("queue_shutdown"), "1");
        EXPECT_EQ(e.values.at("buffer_id"), std::to_string(buffer));
    }
    EXPECT_EQ(Result("audio_free_play_queue", {Real(queue)}), "false");
}

// ---- Sync groups, streams, buses and effects ------------------------------------------------------------

TEST_F(SoundBuiltinTest, ASyncGroupLoopsOnlyAboveZero) {
    Start();
    // 0.5 is greater than 0 yet does not loop, while 1 does, so the argument counts as a whole
    // number and not as true or false.
    for (const auto& [given, loops] : {std::pair{0.5, false}, std::pair{1.0, true}, std::pair{0.0, false}}) {
        const double group = CallNumber("audio_create_sync_group", {Real(given)});
        ASSERT_GE(group, 0.0);
        SyncGroup** slot = AudioEngine_GetSyncGroupSlot(int32_t(group));
        ASSERT_TRUE(slot != nullptr && *slot != nullptr);
        EXPECT_EQ((*slot)->IsLooping(), loops) << given;
        Call("audio_destroy_sync_group", {Real(group)});
    }
}

TEST_F(SoundBuiltinTest, AStreamIsTakenFromTheSaveAreaFirstAndAMissingOneIsAnError) {
    FileAreas areas;
    Start();
    areas.PutBundle("theme.ogg", "bundle");
    // The same name exists in both areas, so the path the library reports shows which one was
    // chosen.
    areas.PutSave("theme.ogg", "save");
    const std::string made = Result("audio_create_stream", {Str("theme.ogg")});
    ASSERT_EQ(made.rfind("ref(sound,3000", 0), 0u) << made << m_console->Text();
    const int32_t id = std::stoi(made.substr(10));
    const char* path = nullptr;
    ASSERT_EQ(QxAL_AudioGetStreamPath(id, &path), QxAL_Success);
    // The path is copied into a string and compared while the stream still exists; it is destroyed
    // only afterwards.
    EXPECT_EQ(std::string(path), areas.Save() + "theme.ogg");
    EXPECT_EQ(Result("audio_destroy_stream", {Real(id)}), "1");

    EXPECT_EQ(ErrorOf("audio_create_stream", {Str("gone.ogg")}),
              "audio_create_stream: could not find file 'gone.ogg'\n");
    ScopedSuppressErrors quiet;
    EXPECT_EQ(Result("audio_create_stream", {Str("gone.ogg")}), "ref(sound,-1)");
}

TEST_F(SoundBuiltinTest, BusBuiltinsTakeOnlyBusStructsAndEffectsAnyParameterStruct) {
    Start();
    const int32_t emitter = int32_t(CallNumber("audio_emitter_create", {}));
    // The member is named like one a bus might have, but the builtins go by the object's kind and
    // refuse it. The same struct is accepted below as effect parameters.
    RValue plain = PlainStruct({{"bypass", 0.0}});
    const struct {
        const char* builtin;
        std::vector<RValue> args;
        const char* message;
    } refused[] = {
        {"audio_emitter_bus",
         {Real(emitter), plain},
         "audio_emitter_bus argument 2 incorrect type (struct) expecting a AudioBus"},
        {"audio_bus_get_emitters",
         {plain},
         "audio_bus_get_emitters argument 1 incorrect type (struct) expecting a AudioBus"},
        {"audio_bus_clear_emitters",
         {plain},
         "audio_bus_clear_emitters argument 1 incorrect type (struct) expecting a AudioBus"},
    };
    for (const auto& r : refused) EXPECT_EQ(ErrorOf(r.builtin, r.args), r.message);
    RValue effect = Call("audio_effect_create", {Real(6), plain});
    ASSERT_EQ(RValue_Kind(&effect), VALUE_OBJECT);
    EXPECT_EQ(effect.pObj->m_objectKind, OBJECT_KIND_AUDIO_EFFECT);
    EXPECT_NE(ErrorOf("audio_emitter_bus", {Real(emitter), effect}), "");
    EXPECT_NE(ErrorOf("audio_effect_create", {Real(6), Real(3)}), "");
    // A type number the builtin does not accept gives undefined, whereas a wrong kind of second
    // argument raises an error.
    EXPECT_EQ(Result("audio_effect_create", {Real(12)}), "undefined");

    RValue bus = Call("audio_bus_create", {});
    ASSERT_EQ(RValue_Kind(&bus), VALUE_OBJECT);
    EXPECT_EQ(Result("audio_emitter_bus", {Real(emitter), bus}), "undefined");
    EXPECT_EQ(TakeTexts(Call("audio_bus_get_emitters", {bus})), (std::vector<std::string>{"<number>"}));
    RValue routed = Call("audio_emitter_get_bus", {Real(emitter)});
    // Compares the object pointers: the emitter must give back the very bus it was given and not a
    // copy, or changes a script makes through it would be lost.
    EXPECT_EQ(routed.pObj, bus.pObj);
    Call("audio_bus_clear_emitters", {bus});
    EXPECT_TRUE(TakeTexts(Call("audio_bus_get_emitters", {bus})).empty());
}

} // namespace function_sound_test
