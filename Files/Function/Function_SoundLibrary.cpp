// The Sound family's builtins for listeners, emitters, buffer sounds, play queues, recording, sync
// groups, streams, buses and effects. Each reads its arguments with the typed accessors and calls one
// wrapper of the audio interface; the buffer, queue and stream checks live in those wrappers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_SoundRoutines.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Sound/AudioStructs.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// The listener used by the builtins that take no listener argument: position, velocity,
// orientation and audio_master_gain. Their audio_listener_set_ and audio_set_master_gain
// counterparts let the script name one.
constexpr int32_t kDefaultListener = 0;

// Turns an object pointer from the library into a script value. The fields are written directly,
// so pointer, flags and kind must all be set: a kind left over from before would make the pointer
// be read as something else.
void SetObjectOrUndefined(RValue& result, QxObjectBase* object) {
    // A null pointer becomes undefined, so a script never gets an object value with nothing behind
    // it.
    if (object == nullptr) {
        RValue_SetUndefined(&result);
        return;
    }
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// A struct argument that must be of one object kind: any other struct raises the accessor's
// argument-type error, so a plain struct is never taken for a library object.
QxObjectBase* StructOfKind(const RValue* args, int32_t i, int32_t kind, const char* expecting) {
    // Returns the object or null, so callers must test the result before using it. On null from
    // the accessor it adds no message of its own.
    QxObjectBase* object = QxGetStruct(args, i);
    if (object == nullptr) return nullptr;
    if (object->m_objectKind == kind) return object;
    // Script authors count arguments from 1, hence i + 1: argument 0 of audio_bus_get_emitters is
    // reported as "argument 1 incorrect type (struct) expecting a AudioBus". With no current
    // builtin, the text "Unknown Function" stands in for the name.
    QxError("%s argument %d incorrect type (%s) expecting a %s",
            g_CurrentBuiltin != nullptr ? g_CurrentBuiltin->m_name : "Unknown Function", i + 1, "struct",
            expecting);
    return nullptr;
}

// The static_cast does no check at run time. It is valid because StructOfKind lets through only an
// object whose kind is OBJECT_KIND_AUDIO_BUS, or null, which stays null.
AudioBusStruct* BusArgument(const RValue* args, int32_t i) {
    return static_cast<AudioBusStruct*>(StructOfKind(args, i, OBJECT_KIND_AUDIO_BUS, "AudioBus"));
}

// A buffer argument: a buffer reference's index or a number; undefined, structs and references of
// other types read as -1, which the wrappers report as an invalid buffer id.
int32_t BufferArgument(const RValue* args, int32_t i) {
    // The true asks for the lenient reading, in contrast to the sound argument in
    // F_AudioPlayInSyncGroup, which passes false and raises an error.
    return QxGetRefIndex(args, i, REFTYPE_BUFFER, true);
}

// The library hands out the position only as a whole, so all three numbers are fetched and one is
// returned. component must be 0, 1 or 2, as it indexes v directly.
void EmitterPositionComponent(RValue& result, const RValue* args, int component) {
    float v[3];
    Audio_EmitterGetPosition(QxGetInt32(args, 0), &v[0], &v[1], &v[2]);
    RValue_SetReal(&result, double(v[component]));
}

// The velocity twin of EmitterPositionComponent, with the same limits on component.
void EmitterVelocityComponent(RValue& result, const RValue* args, int component) {
    float v[3];
    Audio_EmitterGetVelocity(QxGetInt32(args, 0), &v[0], &v[1], &v[2]);
    RValue_SetReal(&result, double(v[component]));
}

} // namespace

// ---- Listeners and masks -------------------------------------------------------------------------

void F_AudioListenerPosition(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Three arguments, all coordinates. In F_AudioListenerSetPosition the same coordinates sit one
    // index higher, because the listener comes first.
    Audio_ListenerSetPosition(kDefaultListener, QxGetFloat(args, 0), QxGetFloat(args, 1),
                              QxGetFloat(args, 2));
}
void F_AudioListenerVelocity(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_ListenerSetVelocity(kDefaultListener, QxGetFloat(args, 0), QxGetFloat(args, 1),
                              QxGetFloat(args, 2));
}
void F_AudioListenerOrientation(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The six numbers are passed on in the order given, with no scaling or normalising here.
    Audio_ListenerSetOrientation(kDefaultListener, QxGetFloat(args, 0), QxGetFloat(args, 1),
                                 QxGetFloat(args, 2), QxGetFloat(args, 3), QxGetFloat(args, 4),
                                 QxGetFloat(args, 5));
}
void F_AudioListenerSetPosition(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Argument 0 selects the listener and the coordinates start at argument 1, which is why the
    // table gives this builtin 4 arguments and audio_listener_position 3.
    Audio_ListenerSetPosition(QxGetInt32(args, 0), QxGetFloat(args, 1), QxGetFloat(args, 2),
                              QxGetFloat(args, 3));
}
void F_AudioListenerSetVelocity(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_ListenerSetVelocity(QxGetInt32(args, 0), QxGetFloat(args, 1), QxGetFloat(args, 2),
                              QxGetFloat(args, 3));
}
void F_AudioListenerSetOrientation(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_ListenerSetOrientation(QxGetInt32(args, 0), QxGetFloat(args, 1), QxGetFloat(args, 2),
                                 QxGetFloat(args, 3), QxGetFloat(args, 4), QxGetFloat(args, 5),
                                 QxGetFloat(args, 6));
}
void F_AudioListenerGetData(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetInt32(&result, Audio_ListenerGetData(QxGetInt32(args, 0)));
}
void F_AudioMasterGain(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The master gain is the gain of the default listener, not a separate setting:
    // audio_set_master_gain with listener 0 changes the same value.
    Audio_ListenerSetGain(kDefaultListener, float(QxGetReal(args, 0)));
}
void F_AudioSetMasterGain(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The gain is read as a double and then narrowed to the float the wrapper takes. There is no
    // clamp at this point.
    Audio_ListenerSetGain(QxGetInt32(args, 0), float(QxGetReal(args, 1)));
}
void F_AudioGetMasterGain(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Audio_ListenerGetGain(QxGetInt32(args, 0))));
}
void F_AudioGetListenerCount(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, double(Audio_ListenerGetCount()));
}
void F_AudioGetListenerInfo(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Audio_ListenerGetInfo(QxGetInt32(args, 0))));
}
void F_AudioGetListenerMask(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Masks come back as signed 32-bit integers, so a mask with bit 31 set reads as a negative
    // number in the script. The bits are unchanged.
    RValue_SetInt32(&result, Audio_ListenerGetGlobalMask());
}
void F_AudioSetListenerMask(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Read unsigned and reinterpreted as signed, so that all 32 bits can be used. The mask setters
    // for sounds and emitters do the same, and the getters return the same bits.
    Audio_ListenerSetGlobalMask(int32_t(QxGetUint32(args, 0)));
}
void F_AudioSoundGetListenerMask(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetInt32(&result, Audio_SoundGetListenerMask(QxGetInt32(args, 0)));
}
void F_AudioSoundSetListenerMask(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The sound is read before the mask, which keeps argument errors in order whatever order the
    // compiler picks for evaluating a call's arguments.
    const int32_t sound = QxGetInt32(args, 0);
    Audio_SoundSetListenerMask(sound, int32_t(QxGetUint32(args, 1)));
}

// ---- Emitters and falloff --------------------------------------------------------------------------

void F_AudioEmitterCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The script holds the emitter as a plain integer and not as a typed reference, so the other
    // emitter builtins read it back with QxGetInt32.
    RValue_SetInt32(&result, Audio_EmitterCreate());
}
void F_AudioEmitterFree(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_EmitterFree(QxGetInt32(args, 0));
}
void F_AudioEmitterExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // F_AudioPlaySoundOn asks the same library question before it takes over an emitter's listener
    // mask.
    RValue_SetBool(&result, Audio_EmitterExists(QxGetInt32(args, 0)));
}
void F_AudioEmitterGetX(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The x, y and z getters differ only in this last number. Each makes a full position query, so
    // reading all three costs three library calls.
    EmitterPositionComponent(result, args, 0);
}
void F_AudioEmitterGetY(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    EmitterPositionComponent(result, args, 1);
}
void F_AudioEmitterGetZ(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    EmitterPositionComponent(result, args, 2);
}
void F_AudioEmitterPosition(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_EmitterSetPosition(QxGetInt32(args, 0), QxGetFloat(args, 1), QxGetFloat(args, 2),
                             QxGetFloat(args, 3));
}
void F_AudioEmitterGetVx(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Same scheme as the position getters, but through the velocity helper; 0, 1 and 2 stand for
    // vx, vy and vz.
    EmitterVelocityComponent(result, args, 0);
}
void F_AudioEmitterGetVy(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    EmitterVelocityComponent(result, args, 1);
}
void F_AudioEmitterGetVz(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    EmitterVelocityComponent(result, args, 2);
}
void F_AudioEmitterVelocity(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_EmitterSetVelocity(QxGetInt32(args, 0), QxGetFloat(args, 1), QxGetFloat(args, 2),
                             QxGetFloat(args, 3));
}
void F_AudioEmitterFalloff(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_EmitterSetFalloff(QxGetInt32(args, 0), QxGetFloat(args, 1), QxGetFloat(args, 2),
                            QxGetFloat(args, 3));
}
void F_AudioEmitterGetGain(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Audio_EmitterGetGain(QxGetInt32(args, 0))));
}
void F_AudioEmitterGain(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Gain is narrowed to float here, while the pitch setter below passes its double on unchanged,
    // following the types of the two wrappers.
    Audio_EmitterSetGain(QxGetInt32(args, 0), float(QxGetReal(args, 1)));
}
void F_AudioEmitterGetPitch(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Audio_EmitterGetPitch(QxGetInt32(args, 0))));
}
void F_AudioEmitterPitch(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_EmitterSetPitch(QxGetInt32(args, 0), QxGetReal(args, 1));
}
void F_AudioEmitterGetListenerMask(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // This is also the mask that audio_play_sound_on starts from, so a change made with
    // F_AudioEmitterSetListenerMask affects later plays on this emitter that name no mask.
    RValue_SetInt32(&result, Audio_EmitterGetListenerMask(QxGetInt32(args, 0)));
}
void F_AudioEmitterSetListenerMask(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t emitter = QxGetInt32(args, 0);
    Audio_EmitterSetListenerMask(emitter, int32_t(QxGetUint32(args, 1)));
}
void F_AudioEmitterGetBus(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // An emitter for which the library returns no bus gives undefined, by way of
    // SetObjectOrUndefined.
    SetObjectOrUndefined(result, Audio_EmitterGetBus(QxGetInt32(args, 0)));
}
void F_AudioEmitterBus(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t emitter = QxGetInt32(args, 0);
    AudioBusStruct* bus = BusArgument(args, 1);
    // With null, BusArgument has refused the value, and the emitter keeps the bus it had.
    if (bus != nullptr) Audio_EmitterSetBus(emitter, bus);
    // Set on both paths, so the script can't tell from the result whether the bus was changed.
    RValue_SetUndefined(&result);
}
void F_AudioFalloffSetModel(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_EngineSetFalloffModel(QxGetInt32(args, 0));
}

// ---- Buffer sounds, play queues and recording ------------------------------------------------------

void F_AudioCreateBufferSound(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Each argument goes into a local first, so they are read strictly from 0 to 5 and the first
    // bad one is reported first. Inside the call the order would be up to the compiler.
    const int32_t buffer = BufferArgument(args, 0);
    const int32_t format = QxGetInt32(args, 1);
    const int32_t rate = QxGetInt32(args, 2);
    const int32_t offset = QxGetInt32(args, 3);
    const int32_t length = QxGetInt32(args, 4);
    const int32_t channels = QxGetInt32(args, 5);
    // The result is a sound reference, so the play builtins take it like any other sound. No test
    // is made here: whatever index the wrapper returns, also one for a failure, is put into the
    // reference.
    RValue_SetRef(&result, REFTYPE_SOUND,
                  Audio_BufferSoundCreate(buffer, format, rate, offset, length, channels));
}
void F_AudioFreeBufferSound(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The wrapper answers with a number and the script with a yes or no: any value other than -1
    // counts as true.
    RValue_SetBool(&result, Audio_BufferSoundFree(QxGetInt32(args, 0)) != -1);
}
void F_AudioCreatePlayQueue(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // As with buffer sounds, the locals fix the reading order. The wrapper takes the three values
    // in the same order as the script gives them.
    const int32_t format = QxGetInt32(args, 0);
    const int32_t rate = QxGetInt32(args, 1);
    const int32_t channels = QxGetInt32(args, 2);
    // Scripts learn when their buffers are free again from the play-queue events.
    RValue_SetInt32(&result, Audio_QueueCreate(format, rate, channels, true));
}
void F_AudioFreePlayQueue(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(&result, Audio_QueueFree(QxGetInt32(args, 0)));
}
void F_AudioQueueSound(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t queue = QxGetInt32(args, 0);
    // The buffer is argument 1 here, after the queue, while in F_AudioCreateBufferSound it is
    // argument 0.
    const int32_t buffer = BufferArgument(args, 1);
    const int32_t offset = QxGetInt32(args, 2);
    const int32_t length = QxGetInt32(args, 3);
    // The null pointer is the wrapper's second parameter. The script names its data by the buffer
    // index instead, together with an offset and a length.
    RValue_SetInt32(&result, Audio_QueueBuffer(queue, nullptr, buffer, offset, length));
}
void F_AudioStartRecording(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetInt32(&result, Audio_InputStart(QxGetInt32(args, 0)));
}
void F_AudioStopRecording(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetInt32(&result, Audio_InputStop(QxGetInt32(args, 0)));
}
void F_AudioGetRecorderCount(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // A live wallpaper never records, so the library is not even asked for its devices.
    RValue_SetInt32(&result, g_bWallpaper ? 0 : Audio_InputGetCount());
}
void F_AudioGetRecorderInfo(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Kept in a local because it is used twice: to ask for the name and, as a double, for the
    // map's "index" entry.
    const int32_t device = QxGetInt32(args, 0);
    const char* name = Audio_InputGetInfo(device);
    // Stays -1 unless the device turns out to be known, and is then the value inside the returned
    // reference.
    int32_t map = -1;
    // An unknown device shows by this text in place of a name, so the contents have to be
    // compared, not the pointers. For a known one, the map gets 5 entries, each given as key,
    // number and text; where the text is null, the number is the value.
    if (std::strcmp(name, "<undefined>") != 0) {
        // Every device records as the library delivers it: 16-bit signed mono at 16 kHz.
        map = DsMap_CreateFromPairs(5, "name", 0.0, name, "index", double(device), nullptr, "data_format",
                                    4.0, nullptr, "sample_rate", 16000.0, nullptr, "channels", 0.0, nullptr);
    }
    // The result is a map reference on both paths. For an unknown device it holds -1, so a script
    // has to test it before reading entries.
    RValue_SetRef(&result, REFTYPE_DS_MAP, map);
}

// ---- Sync groups, streams, buses and effects -------------------------------------------------------

void F_AudioCreateSyncGroup(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The argument is read as a number and compared with 0, so 1 gives true while 0 and negative
    // numbers give false.
    RValue_SetInt32(&result, Audio_SyncGroupCreate(QxGetInt32(args, 0) > 0));
}
void F_AudioDestroySyncGroup(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_SyncGroupFree(QxGetInt32(args, 0));
}
void F_AudioPlayInSyncGroup(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t group = QxGetInt32(args, 0);
    // Takes a sound the same way as the play builtins do: a reference or a number, with the
    // accessor's type error for anything else.
    const int32_t sound = QxGetRefIndex(args, 1, REFTYPE_SOUND, false);
    RValue_SetInt32(&result, Audio_SyncGroupAddSound(group, sound));
}
void F_AudioStartSyncGroup(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_SyncGroupPlay(QxGetInt32(args, 0));
}
void F_AudioPauseSyncGroup(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_SyncGroupPause(QxGetInt32(args, 0));
}
void F_AudioResumeSyncGroup(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_SyncGroupResume(QxGetInt32(args, 0));
}
void F_AudioStopSyncGroup(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Audio_SyncGroupStop(QxGetInt32(args, 0));
}
void F_AudioSyncGroupGetTrackPos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Audio_SyncGroupGetPlaybackPosition(QxGetInt32(args, 0))));
}
void F_AudioSyncGroupDebug(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Does no work: the argument is not read and the script gets undefined. The builtin still
    // needs its row, since dropping it would shift the index of every builtin after it.
    RValue_SetUndefined(&result);
}
void F_AudioSyncGroupIsPlaying(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(&result, Audio_SyncGroupIsPlaying(QxGetInt32(args, 0)));
}
void F_AudioSyncGroupIsPaused(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(&result, Audio_SyncGroupIsPaused(QxGetInt32(args, 0)));
}
void F_AudioCreateStream(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Like a buffer sound, a stream comes back as a sound reference, so it can go straight to
    // audio_play_sound. An index the wrapper returns for failure is wrapped in the same way.
    RValue_SetRef(&result, REFTYPE_SOUND, Audio_StreamCreate(QxGetString(args, 0)));
}
void F_AudioDestroyStream(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The wrapper's number is passed through as a real, while F_AudioFreeBufferSound turns its
    // number into a bool.
    RValue_SetReal(&result, double(Audio_StreamFree(QxGetInt32(args, 0))));
}
void F_AudioBusCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // If the library gives no bus, the script gets undefined and not an object.
    SetObjectOrUndefined(result, Audio_BusCreate());
}
void F_AudioEffectCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Registered with a count of -1, so the lower limit has to be checked here before argument 0
    // is read. Arguments after the second are ignored.
    if (argc < 1) {
        QxError("audio_effect_create requires at least 1 argument");
        return;
    }
    const int32_t type = QxGetInt32(args, 0);
    // Null tells Audio_EffectStructCreate that the script gave no parameters.
    RValue* parameters = nullptr;
    if (argc >= 2) {
        // Any struct may carry the parameters; anything else is refused before it is read.
        if (QxGetStruct(args, 1) == nullptr) return;
        // QxGetStruct was called only as a check; the script value itself is passed on, not the
        // object pointer.
        parameters = &args[1];
    }
    SetObjectOrUndefined(result, Audio_EffectStructCreate(type, parameters));
}
void F_AudioBusGetEmitters(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // A null bus does not end the function: the id list stays empty and the script still gets an
    // array.
    AudioBusStruct* bus = BusArgument(args, 0);
    std::vector<int32_t> ids;
    if (bus != nullptr) Audio_BusGetEmitterIds(bus, &ids);
    // The array helper takes doubles, so the ids are converted first. A double holds every 32-bit
    // integer exactly, so no id changes.
    std::vector<double> reals(ids.begin(), ids.end());
    RValue_MakeArrayOfReals(&result, int32_t(reals.size()), reals.data());
}
void F_AudioBusClearEmitters(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The declaration in the condition limits bus to this one call; on null nothing is cleared.
    if (AudioBusStruct* bus = BusArgument(args, 0)) Audio_BusClearEmitters(bus);
    // Reached whether or not the bus was accepted, as in F_AudioEmitterBus.
    RValue_SetUndefined(&result);
}
