// The Sound family's playback, control, query, group and system builtins, the retired music builtins,
// and the family's registration table.
#include "Files/Function/Function_Sound.h"

#include <cstdint>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_SoundRoutines.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// ---- The play builtins -----------------------------------------------------------------------------

// A positional play form: its name, its count range, its request kind and where its optional
// arguments (gain, offset, pitch, listener mask) begin.
struct PlayForm {
    // Raised through QxError when a call brings fewer arguments than minimum. It names the
    // builtin, so each form carries its own text.
    const char* shortMessage;
    // Besides being the lower limit, this is the index of the first optional argument: required
    // ones fill 0 to minimum - 1. With minimum 3, gain sits at index 3.
    int32_t minimum;
    // In each of the three forms this is minimum + 4, one place for each optional argument.
    // ReadOptionalPlayArguments relies on that, since its last switch case takes whatever offset
    // is left.
    int32_t maximum;
    // Copied into the request by StartPlayRequest. The form with kind 2 fills in an emitter, the
    // one with kind 1 a position and falloff, and the one with kind 0 neither.
    int32_t kind;
};

// Required arguments are 0 to 2, so gain is argument 3, offset 4, pitch 5 and listener mask 6.
constexpr PlayForm kPlaySound = {"audio_play_sound requires at least 3 arguments", 3, 7, 0};
// The emitter in front moves everything by one: the optional arguments run from index 4 to 7.
constexpr PlayForm kPlaySoundOn = {"audio_play_sound_on requires at least 4 arguments", 4, 8, 2};
// Position, falloff, loop and priority bring the required count to 9, so the optional arguments
// run from index 9 to 12.
constexpr PlayForm kPlaySoundAt = {"audio_play_sound_at requires at least 9 arguments", 9, 13, 1};

// The sound to play: a sound reference's index or a number (not validated here); anything else is the
// accessor's type error.
int32_t PlaySoundArgument(const RValue* args, int32_t i) {
    // The last argument picks the strict reading. F_AudioExists passes true there instead, because
    // it wants a negative index to test rather than an error.
    return QxGetRefIndex(args, i, REFTYPE_SOUND, false);
}

// The optional arguments, read only when the count lies within the form's range, from the last one
// given down to gain; an undefined one keeps its default.
void ReadOptionalPlayArguments(SoundPlayRequest* request, const PlayForm& form, int32_t argc,
                               const RValue* args) {
    // One argument too many drops the whole optional set: audio_play_sound with 8 arguments keeps
    // the request's values for gain, offset, pitch and mask, although the first 7 arguments are in
    // their usual places.
    if (argc > form.maximum) return;
    // With exactly minimum arguments the loop body never runs. For audio_play_sound with 5
    // arguments it reads index 4 (offset), then index 3 (gain).
    for (int32_t i = argc - 1; i >= form.minimum; --i) {
        // Lets a script give a later argument without choosing the earlier ones, for example a
        // pitch with undefined for gain and offset.
        if (RValue_Kind(&args[i]) == VALUE_UNDEFINED) continue;
        // Subtracting minimum turns the index into an offset shared by the three forms. For
        // audio_play_sound_at, argument 11 gives 11 - 9 = 2, the pitch.
        switch (i - form.minimum) {
        case 0:
            // Gain, offset and pitch each pass through the request's own clamp before they are
            // stored, so the raw script number never reaches the request from here.
            request->gain = SoundPlayRequest::ClampGain(QxGetReal(args, i));
            break;
        case 1:
            request->offset = SoundPlayRequest::ClampOffset(QxGetReal(args, i));
            break;
        case 2:
            request->pitch = SoundPlayRequest::ClampPitch(QxGetReal(args, i));
            break;
        default:
            // Only offset 3 gets here, as argc is at most minimum + 4. The mask is read unsigned
            // and then stored as a signed value with the same 32 bits, so 0x80000000 becomes a
            // negative number that still has just bit 31 set.
            request->listenerMask = int32_t(QxGetUint32(args, i));
            break;
        }
    }
}

// Raises the form's message when too few arguments came; else a request of the form's kind.
bool StartPlayRequest(SoundPlayRequest* request, const PlayForm& form, int32_t argc) {
    // The play builtins are registered with a count of -1, so this is where too few arguments are
    // caught. It has to run before any argument is read, or the reads would go past the end of
    // args.
    if (argc < form.minimum) {
        // The callers return at once on false, so nothing is played and result is left as it was
        // handed in.
        QxError("%s", form.shortMessage);
        return false;
    }
    // Init comes before the kind and before the builtins write their own fields, so it cannot undo
    // them, and whatever a form leaves alone keeps its initial value.
    request->Init();
    request->kind = form.kind;
    return true;
}

// The shared end of the three positional play builtins. The required fields must be in the request
// already: the optional arguments are laid over them, and only then is the request handed to the
// library.
void FinishPlay(RValue& result, SoundPlayRequest* request, const PlayForm& form, int32_t argc,
                const RValue* args) {
    ReadOptionalPlayArguments(request, form, argc, args);
    // The script gets whatever number Audio_SoundPlay returns, widened to a real.
    RValue_SetReal(&result, double(Audio_SoundPlay(*request)));
}

// Runs in the three steps common to the positional forms: StartPlayRequest checks the count and
// sets the kind, the body reads the required arguments, and FinishPlay adds the optional ones and
// plays.
void F_AudioPlaySound(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SoundPlayRequest request;
    if (!StartPlayRequest(&request, kPlaySound, argc)) return;
    request.sound = PlaySoundArgument(args, 0);
    // Here priority comes before loop. audio_play_sound_on and audio_play_sound_at take loop
    // first, so these lines can't be copied between the builtins without changing the indices.
    request.priority = QxGetReal(args, 1);
    request.loop = QxGetBool(args, 2);
    FinishPlay(result, &request, kPlaySound, argc, args);
}

// As F_AudioPlaySound, but the emitter takes argument 0 and the sound moves to argument 1. The
// emitter also supplies a listener mask before the optional arguments are read.
void F_AudioPlaySoundOn(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SoundPlayRequest request;
    if (!StartPlayRequest(&request, kPlaySoundOn, argc)) return;
    request.emitter = QxGetInt32(args, 0);
    request.sound = PlaySoundArgument(args, 1);
    request.loop = QxGetBool(args, 2);
    request.priority = QxGetReal(args, 3);
    // The emitter's own listeners hear it unless the call names others; a missing emitter keeps the
    // default and the library reports it when asked to play.
    if (Audio_EmitterExists(request.emitter))
        request.listenerMask = Audio_EmitterGetListenerMask(request.emitter);
    // This has to follow the emitter's mask. An explicit mask in argument 7 (4 + 3) then replaces
    // it, while a missing or undefined one leaves the emitter's mask in place.
    FinishPlay(result, &request, kPlaySoundOn, argc, args);
}

// The longest form: arguments 1 to 3 are the position, 4 to 6 the falloff, 7 is loop and 8 the
// priority. It sets no emitter, and no listener mask unless argument 12 gives one.
void F_AudioPlaySoundAt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SoundPlayRequest request;
    if (!StartPlayRequest(&request, kPlaySoundAt, argc)) return;
    request.sound = PlaySoundArgument(args, 0);
    request.x = QxGetFloat(args, 1);
    request.y = QxGetFloat(args, 2);
    request.z = QxGetFloat(args, 3);
    request.falloffRef = QxGetFloat(args, 4);
    request.falloffMax = QxGetFloat(args, 5);
    request.falloffFactor = QxGetFloat(args, 6);
    request.loop = QxGetBool(args, 7);
    request.priority = QxGetReal(args, 8);
    FinishPlay(result, &request, kPlaySoundAt, argc, args);
}

// Takes all its settings from one struct. The table registers it with exactly one argument, so it
// needs no count check and does not go through StartPlayRequest.
void F_AudioPlaySoundExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const RValue& params = args[0];
    // The kind is tested first because pObj only means something for an object value. An instance
    // is also held as an object, so it needs its own test to be refused.
    if (params.kind != VALUE_OBJECT || params.pObj == nullptr ||
        params.pObj->m_objectKind == OBJECT_KIND_INSTANCE) {
        QxError("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    SoundPlayRequest request;
    // Init gives FromStruct the same starting values as the positional forms have. In the other
    // order it would wipe out what the struct set.
    request.Init();
    request.FromStruct(params.pObj);
    // The request goes to the library by the same call as in FinishPlay, so the script gets the
    // same kind of number back.
    RValue_SetReal(&result, double(Audio_SoundPlay(request)));
}

// ---- Control and queries ---------------------------------------------------------------------------

void F_AudioStopSound(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_SoundStop(QxGetInt32(args, 0));
}
void F_AudioPauseSound(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_SoundPause(QxGetInt32(args, 0));
}
void F_AudioResumeSound(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_SoundResume(QxGetInt32(args, 0));
}
void F_AudioStopAll(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    // Unlike F_AudioStopSound this takes no argument, and the way of stopping is fixed here for
    // every script call.
    Audio_SoundStopAll(false); // the library fades them out
}
void F_AudioPauseAll(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Audio_SoundPauseAll();
}
void F_AudioResumeAll(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Audio_SoundResumeAll();
}
void F_AudioIsPlaying(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // This and the other is/exists queries for sounds answer with the reals 1 and 0, while the
    // group queries below give a bool value. Changing one to the other changes the type a script
    // sees.
    RValue_SetReal(&result, Audio_SoundIsPlaying(QxGetInt32(args, 0)) ? 1.0 : 0.0);
}
void F_AudioIsPaused(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, Audio_SoundIsPaused(QxGetInt32(args, 0)) ? 1.0 : 0.0);
}
void F_AudioExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Asking after something that is no sound is a plain "no", never an error.
    const int32_t sound = QxGetRefIndex(args, 0, REFTYPE_SOUND, true);
    // The index is tested before the library is asked, so an argument that is no sound, which
    // reads as negative, is answered with 0 without a library call.
    RValue_SetReal(&result, sound >= 0 && Audio_SoundExists(sound) ? 1.0 : 0.0);
}
void F_AudioSoundIsPlayable(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Asks the same library question as audio_exists, but reads the argument as a plain integer
    // and leaves it to the library to judge negative numbers.
    RValue_SetReal(&result, Audio_SoundExists(QxGetInt32(args, 0)) ? 1.0 : 0.0);
}
void F_AudioGetType(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The library answers with storage flags, or -1 when it has no type to give. The script sees 1
    // for streamed, 0 for anything else and -1 for no type.
    const int32_t storage = Audio_SoundGetType(QxGetInt32(args, 0));
    double type = -1.0;
    // The test against -1 must come first: -1 has all bits set, so the flag test alone would
    // report it as streamed.
    if (storage != -1) type = (storage & QxALStorage_Streamed) != 0 ? 1.0 : 0.0;
    RValue_SetReal(&result, type);
}
void F_AudioGetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxCreateString(&result, Audio_SoundGetName(QxGetInt32(args, 0)));
}
void F_AudioSoundGetAsset(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t asset = Audio_SoundGetIdFromVoice(QxGetInt32(args, 0));
    // A sound is handed back as a typed reference, which PlaySoundArgument accepts again. With no
    // sound behind the number the script gets undefined, not a reference holding -1.
    if (asset == -1)
        RValue_SetUndefined(&result);
    else
        RValue_SetRef(&result, REFTYPE_SOUND, asset);
}
void F_AudioSoundLength(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Audio_SoundGetDuration(QxGetInt32(args, 0))));
}
void F_AudioSoundGain(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The script's order is sound, gain, time, but the wrapper takes the time before the gain, so
    // the last two change places in the call.
    const int32_t sound = QxGetInt32(args, 0);
    const float gain = QxGetFloat(args, 1);
    // The time is read as an integer and widened to the double the wrapper takes. Gain is passed
    // on without SoundPlayRequest::ClampGain, which is used only on the way into a play request.
    Audio_SoundSetGain(sound, double(QxGetInt32(args, 2)), gain);
}
void F_AudioSoundPitch(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Reading the sound into a local first fixes the order. C++ leaves open which call argument is
    // evaluated first, so with both reads inside the call, a bad second argument could be reported
    // before a bad first one.
    const int32_t sound = QxGetInt32(args, 0);
    Audio_SoundSetPitch(sound, QxGetFloat(args, 1));
}
void F_AudioSoundGetGain(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The library's single-precision value is widened for the script, so a gain set as 0.1 may
    // read back as about 0.100000001.
    RValue_SetReal(&result, double(Audio_SoundGetGain(QxGetInt32(args, 0))));
}
void F_AudioSoundGetPitch(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Audio_SoundGetPitch(QxGetInt32(args, 0))));
}
void F_AudioSoundSetTrackPosition(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The sound is read before the position, as in F_AudioSoundPitch, so that errors come up in
    // argument order.
    const int32_t sound = QxGetInt32(args, 0);
    // The position goes through a float, so it carries about seven significant digits. The loop
    // points below are read as doubles.
    Audio_SoundSetPlaybackPosition(sound, QxGetFloat(args, 1));
}
void F_AudioSoundGetTrackPosition(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Audio_SoundGetPlaybackPosition(QxGetInt32(args, 0))));
}
void F_AudioSoundLoop(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t sound = QxGetInt32(args, 0);
    Audio_LoopSetState(sound, QxGetBool(args, 1));
}
void F_AudioSoundGetLoop(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // This getter gives a bool value, matching the bool that F_AudioSoundLoop reads. The loop
    // start and end getters give reals.
    RValue_SetBool(&result, Audio_LoopGetState(QxGetInt32(args, 0)));
}
void F_AudioSoundLoopStart(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t sound = QxGetInt32(args, 0);
    // Passed on in double precision and without comparing it with the loop end. Start and end are
    // set by separate calls, so a script may change them in either order.
    Audio_LoopSetStart(sound, QxGetReal(args, 1));
}
void F_AudioSoundGetLoopStart(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, Audio_LoopGetStart(QxGetInt32(args, 0)));
}
void F_AudioSoundLoopEnd(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t sound = QxGetInt32(args, 0);
    Audio_LoopSetEnd(sound, QxGetReal(args, 1));
}
void F_AudioSoundGetLoopEnd(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, Audio_LoopGetEnd(QxGetInt32(args, 0)));
}

// ---- Audio groups ----------------------------------------------------------------------------------

void F_AudioGroupLoad(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The result is the wrapper's own yes or no to the request. Whether the group is ready is a
    // separate question, put through F_AudioGroupIsLoaded or F_AudioGroupLoadProgress.
    RValue_SetBool(&result, Audio_GroupLoad(QxGetInt32(args, 0)));
}
void F_AudioGroupUnload(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(&result, Audio_GroupUnload(QxGetInt32(args, 0)));
}
void F_AudioGroupIsLoaded(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(&result, Audio_GroupIsLoaded(QxGetInt32(args, 0)));
}
void F_AudioGroupLoadProgress(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, Audio_GroupGetLoadProgress(QxGetInt32(args, 0)));
}
void F_AudioGroupName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxCreateString(&result, Audio_GroupGetName(QxGetInt32(args, 0)));
}
void F_AudioGroupStopAll(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_GroupStopAll(QxGetInt32(args, 0));
}
void F_AudioGroupSetGain(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Same argument order and same exchange of time and gain as in F_AudioSoundGain, with a group
    // in place of the sound.
    const int32_t group = QxGetInt32(args, 0);
    const float gain = QxGetFloat(args, 1);
    Audio_GroupSetGain(group, double(QxGetInt32(args, 2)), gain);
}
void F_AudioGroupGetGain(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Audio_GroupGetGain(QxGetInt32(args, 0))));
}
void F_AudioGroupGetAssets(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The ids are first collected in a local vector, so their number is known before the script
    // array is filled.
    std::vector<int32_t> ids;
    Audio_GroupGetAssetIds(QxGetInt32(args, 0), &ids);
    // result becomes an empty array before anything else can end the function, so a group without
    // assets gives a script an array of length 0 to loop over, not undefined.
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    // The empty test has to come first, since size() - 1 would otherwise ask for index -1. Asking
    // for the last element up front, index 4 for 5 ids, settles the array's length before the
    // loop. If that element can't be had, the function stops there.
    if (ids.empty() || RValue_ArrayElementForWrite(&result, int32_t(ids.size()) - 1) == nullptr) return;
    for (size_t i = 0; i < ids.size(); ++i) {
        // A new value for each round, so nothing from the previous element is carried over. The
        // elements are stored as 32-bit integers, although the array was begun with the helper for
        // reals.
        RValue item;
        RValue_SetInt32(&item, ids[i]);
        Array_SetElement(&result, &item, nullptr, int32_t(i));
    }
}
void F_AudioSoundGetAudioGroup(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetInt32(&result, Audio_SoundGetGroupId(QxGetInt32(args, 0)));
}

// ---- System and options ----------------------------------------------------------------------------

void F_AudioSystem(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // A fixed answer that does not depend on the engine. Use F_AudioSystemIsAvailable for the
    // engine's actual state.
    RValue_SetInt32(&result, 1);
}
void F_AudioSystemIsAvailable(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(&result, Audio_EngineIsAvailable());
}
void F_AudioSystemIsInitialised(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Also fixed: no engine call is made, so a script that waits for this to become true goes on
    // at once.
    RValue_SetBool(&result, true);
}
void F_AudioChannelNum(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_EngineSetNumVoices(QxGetInt32(args, 0));
}
void F_AudioThrowOnError(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_SetThrowOnError(QxGetBool(args, 0));
}
void F_AudioDebug(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_EngineSetDebugMode(QxGetBool(args, 0));
}
void F_LinToDb(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Both conversions stay in double precision from argument to result, and they touch neither a
    // sound nor the engine.
    RValue_SetReal(&result, Audio_LinToDb(QxGetReal(args, 0)));
}
void F_DbToLin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, Audio_DbToLin(QxGetReal(args, 0)));
}

// ---- Retired music builtins: they only say so, every time --------------------------------------------

template <const char* Line> void F_RetiredMusic(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    // The line is passed as an argument to "%s" and not as the format itself, so a percent sign in
    // it would be printed as it stands. result is left alone and the arguments are not read.
    g_MainConsole->Output("%s", Line);
}
// These are named arrays because a template argument must be an object with a fixed address; a
// string literal is not allowed there. Each array gives its own instance of F_RetiredMusic, so one
// body serves five table rows.
constexpr char kPlayMusicLine[] = "audio_play_music :: deprecated function\n";
constexpr char kStopMusicLine[] = "audio_stop_music :: deprecated function\n";
constexpr char kPauseMusicLine[] = "audio_pause_music :: deprecated function\n";
constexpr char kResumeMusicLine[] = "audio_resume_music :: deprecated function\n";
constexpr char kMusicGainLine[] = "audio_music_gain :: deprecated function\n";

// Separate from the F_RetiredMusic template because a script reads this result: it needs a
// definite false, not an untouched value.
void F_AudioMusicIsPlaying(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_MainConsole->Output("audio_music_is_playing :: deprecated function\n");
    RValue_SetBool(&result, false);
}

// The family in registration order: compiled code calls builtins by index, so this order is an
// interface. -1: any number of arguments.
constexpr BuiltinRoutineRow kSoundRows[] = {
    {{"audio_listener_position", 3}, F_AudioListenerPosition},
    {{"audio_listener_velocity", 3}, F_AudioListenerVelocity},
    {{"audio_listener_orientation", 6}, F_AudioListenerOrientation},
    {{"audio_emitter_create", 0}, F_AudioEmitterCreate},
    {{"audio_emitter_free", 1}, F_AudioEmitterFree},
    {{"audio_emitter_exists", 1}, F_AudioEmitterExists},
    {{"audio_emitter_get_x", 1}, F_AudioEmitterGetX},
    {{"audio_emitter_get_y", 1}, F_AudioEmitterGetY},
    {{"audio_emitter_get_z", 1}, F_AudioEmitterGetZ},
    {{"audio_emitter_position", 4}, F_AudioEmitterPosition},
    {{"audio_emitter_get_vx", 1}, F_AudioEmitterGetVx},
    {{"audio_emitter_get_vy", 1}, F_AudioEmitterGetVy},
    {{"audio_emitter_get_vz", 1}, F_AudioEmitterGetVz},
    {{"audio_emitter_velocity", 4}, F_AudioEmitterVelocity},
    {{"audio_emitter_falloff", 4}, F_AudioEmitterFalloff},
    {{"audio_emitter_get_gain", 1}, F_AudioEmitterGetGain},
    {{"audio_emitter_gain", 2}, F_AudioEmitterGain},
    {{"audio_emitter_get_pitch", 1}, F_AudioEmitterGetPitch},
    {{"audio_emitter_pitch", 2}, F_AudioEmitterPitch},
    {{"audio_emitter_get_listener_mask", 1}, F_AudioEmitterGetListenerMask},
    {{"audio_emitter_set_listener_mask", 2}, F_AudioEmitterSetListenerMask},
    {{"audio_emitter_get_bus", 1}, F_AudioEmitterGetBus},
    {{"audio_emitter_bus", 2}, F_AudioEmitterBus},
    {{"audio_system", 0}, F_AudioSystem},
    {{"audio_play_sound", -1}, F_AudioPlaySound},
    {{"audio_play_sound_on", -1}, F_AudioPlaySoundOn},
    {{"audio_play_sound_at", -1}, F_AudioPlaySoundAt},
    {{"audio_play_sound_ext", 1}, F_AudioPlaySoundExt},
    {{"audio_falloff_set_model", 1}, F_AudioFalloffSetModel},
    {{"audio_stop_sound", 1}, F_AudioStopSound},
    {{"audio_pause_sound", 1}, F_AudioPauseSound},
    {{"audio_resume_sound", 1}, F_AudioResumeSound},
    {{"audio_pause_all", 0}, F_AudioPauseAll},
    {{"audio_resume_all", 0}, F_AudioResumeAll},
    {{"audio_is_playing", 1}, F_AudioIsPlaying},
    {{"audio_is_paused", 1}, F_AudioIsPaused},
    {{"audio_exists", 1}, F_AudioExists},
    {{"audio_system_is_available", 0}, F_AudioSystemIsAvailable},
    {{"audio_system_is_initialised", 0}, F_AudioSystemIsInitialised},
    {{"audio_sound_is_playable", 1}, F_AudioSoundIsPlayable},
    {{"audio_master_gain", 1}, F_AudioMasterGain},
    {{"audio_get_type", 1}, F_AudioGetType},
    {{"audio_channel_num", 1}, F_AudioChannelNum},
    {{"audio_play_music", 2}, F_RetiredMusic<kPlayMusicLine>},
    {{"audio_stop_music", 0}, F_RetiredMusic<kStopMusicLine>},
    {{"audio_pause_music", 0}, F_RetiredMusic<kPauseMusicLine>},
    {{"audio_resume_music", 0}, F_RetiredMusic<kResumeMusicLine>},
    {{"audio_music_is_playing", 0}, F_AudioMusicIsPlaying},
    {{"audio_music_gain", 2}, F_RetiredMusic<kMusicGainLine>},
    {{"audio_sound_gain", 3}, F_AudioSoundGain},
    {{"audio_sound_pitch", 2}, F_AudioSoundPitch},
    {{"audio_stop_all", 0}, F_AudioStopAll},
    {{"audio_sound_length", 1}, F_AudioSoundLength},
    {{"audio_listener_set_position", 4}, F_AudioListenerSetPosition},
    {{"audio_listener_set_velocity", 4}, F_AudioListenerSetVelocity},
    {{"audio_listener_set_orientation", 7}, F_AudioListenerSetOrientation},
    {{"audio_listener_get_data", 1}, F_AudioListenerGetData},
    {{"audio_set_master_gain", 2}, F_AudioSetMasterGain},
    {{"audio_get_master_gain", 1}, F_AudioGetMasterGain},
    {{"audio_sound_get_gain", 1}, F_AudioSoundGetGain},
    {{"audio_sound_get_pitch", 1}, F_AudioSoundGetPitch},
    {{"audio_get_name", 1}, F_AudioGetName},
    {{"audio_sound_get_asset", 1}, F_AudioSoundGetAsset},
    {{"audio_sound_set_track_position", 2}, F_AudioSoundSetTrackPosition},
    {{"audio_sound_get_track_position", 1}, F_AudioSoundGetTrackPosition},
    {{"audio_sound_loop", 2}, F_AudioSoundLoop},
    {{"audio_sound_get_loop", 1}, F_AudioSoundGetLoop},
    {{"audio_sound_loop_start", 2}, F_AudioSoundLoopStart},
    {{"audio_sound_get_loop_start", 1}, F_AudioSoundGetLoopStart},
    {{"audio_sound_loop_end", 2}, F_AudioSoundLoopEnd},
    {{"audio_sound_get_loop_end", 1}, F_AudioSoundGetLoopEnd},
    {{"audio_group_load", 1}, F_AudioGroupLoad},
    {{"audio_group_unload", 1}, F_AudioGroupUnload},
    {{"audio_group_is_loaded", 1}, F_AudioGroupIsLoaded},
    {{"audio_group_load_progress", 1}, F_AudioGroupLoadProgress},
    {{"audio_group_name", 1}, F_AudioGroupName},
    {{"audio_group_stop_all", 1}, F_AudioGroupStopAll},
    {{"audio_group_set_gain", 3}, F_AudioGroupSetGain},
    {{"audio_group_get_gain", 1}, F_AudioGroupGetGain},
    {{"audio_group_get_assets", 1}, F_AudioGroupGetAssets},
    {{"audio_sound_get_audio_group", 1}, F_AudioSoundGetAudioGroup},
    {{"audio_create_buffer_sound", 6}, F_AudioCreateBufferSound},
    {{"audio_free_buffer_sound", 1}, F_AudioFreeBufferSound},
    {{"audio_create_play_queue", 3}, F_AudioCreatePlayQueue},
    {{"audio_free_play_queue", 1}, F_AudioFreePlayQueue},
    {{"audio_queue_sound", 4}, F_AudioQueueSound},
    {{"audio_start_recording", 1}, F_AudioStartRecording},
    {{"audio_stop_recording", 1}, F_AudioStopRecording},
    {{"audio_get_recorder_count", 0}, F_AudioGetRecorderCount},
    {{"audio_get_recorder_info", 1}, F_AudioGetRecorderInfo},
    {{"audio_sound_get_listener_mask", 1}, F_AudioSoundGetListenerMask},
    {{"audio_sound_set_listener_mask", 2}, F_AudioSoundSetListenerMask},
    {{"audio_get_listener_mask", 0}, F_AudioGetListenerMask},
    {{"audio_set_listener_mask", 1}, F_AudioSetListenerMask},
    {{"audio_get_listener_info", 1}, F_AudioGetListenerInfo},
    {{"audio_get_listener_count", 0}, F_AudioGetListenerCount},
    {{"audio_create_sync_group", 1}, F_AudioCreateSyncGroup},
    {{"audio_destroy_sync_group", 1}, F_AudioDestroySyncGroup},
    {{"audio_play_in_sync_group", 4}, F_AudioPlayInSyncGroup},
    {{"audio_start_sync_group", 1}, F_AudioStartSyncGroup},
    {{"audio_pause_sync_group", 1}, F_AudioPauseSyncGroup},
    {{"audio_resume_sync_group", 1}, F_AudioResumeSyncGroup},
    {{"audio_stop_sync_group", 1}, F_AudioStopSyncGroup},
    {{"audio_sync_group_get_track_pos", 1}, F_AudioSyncGroupGetTrackPos},
    {{"audio_sync_group_debug", 1}, F_AudioSyncGroupDebug},
    {{"audio_sync_group_is_playing", 1}, F_AudioSyncGroupIsPlaying},
    {{"audio_sync_group_is_paused", 1}, F_AudioSyncGroupIsPaused},
    {{"audio_create_stream", 1}, F_AudioCreateStream},
    {{"audio_destroy_stream", 1}, F_AudioDestroyStream},
    {{"audio_bus_create", 0}, F_AudioBusCreate},
    {{"audio_effect_create", -1}, F_AudioEffectCreate},
    {{"audio_bus_get_emitters", 1}, F_AudioBusGetEmitters},
    {{"audio_bus_clear_emitters", 1}, F_AudioBusClearEmitters},
    {{"audio_debug", 1}, F_AudioDebug},
    {{"audio_throw_on_error", 1}, F_AudioThrowOnError},
    {{"lin_to_db", 1}, F_LinToDb},
    {{"db_to_lin", 1}, F_DbToLin},
};
// Stops the build when a row is added or dropped by mistake. It checks the number only: two rows
// that have changed places still pass, and compiled code would then call the wrong builtin.
static_assert(sizeof(kSoundRows) / sizeof(kSoundRows[0]) == 117, "the Sound family has 117 builtins");

} // namespace

void Function_Sound_Register() {
    // Passes the whole array, so the rows are added in table order. The place of this call among
    // the other families' registrations matters as well, as the indices follow from the order of
    // adding.
    Function_AddRoutineRows(kSoundRows);
}
