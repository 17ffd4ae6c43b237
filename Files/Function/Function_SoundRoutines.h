// The routines of the Sound family's second half (Function_SoundLibrary.cpp: listeners, emitters,
// buffer sounds, play queues, recording, sync groups, streams, buses and effects), which the family's
// table in Function_Sound.cpp enters in their places. Only the two files of the family include it.
#pragma once

#include <cstdint>

// Gives the sound routines one shared signature, so that a single table can hold pointers to them.
// A local macro writes each declaration from its name alone and is undefined again after the last
// one, so it does not leak into the including file. A routine receives its arguments as a count
// and an array and hands its value back through result, since the return type is void.
class CInstance;
// An incomplete type is enough here because RValue appears only behind a reference or a pointer. A
// file that reads or writes its members needs the full definition.
struct RValue;

// The parameter list lives only here, so a change to it reaches all the declarations at once, and
// the definitions and the table's pointer type must follow. The macro leaves out the semicolon,
// which each use supplies: QX_SOUND_ROUTINE(F_AudioEmitterGetX); becomes a plain prototype of
// F_AudioEmitterGetX. A definition whose parameters differ would be a separate overload, and the
// declared one would fail to link.
#define QX_SOUND_ROUTINE(name)                                                                               \
    void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

QX_SOUND_ROUTINE(F_AudioListenerPosition);
QX_SOUND_ROUTINE(F_AudioListenerVelocity);
QX_SOUND_ROUTINE(F_AudioListenerOrientation);
QX_SOUND_ROUTINE(F_AudioListenerSetPosition);
QX_SOUND_ROUTINE(F_AudioListenerSetVelocity);
QX_SOUND_ROUTINE(F_AudioListenerSetOrientation);
QX_SOUND_ROUTINE(F_AudioListenerGetData);
QX_SOUND_ROUTINE(F_AudioMasterGain);
QX_SOUND_ROUTINE(F_AudioSetMasterGain);
QX_SOUND_ROUTINE(F_AudioGetMasterGain);
QX_SOUND_ROUTINE(F_AudioGetListenerCount);
QX_SOUND_ROUTINE(F_AudioGetListenerInfo);
QX_SOUND_ROUTINE(F_AudioGetListenerMask);
QX_SOUND_ROUTINE(F_AudioSetListenerMask);
QX_SOUND_ROUTINE(F_AudioSoundGetListenerMask);
QX_SOUND_ROUTINE(F_AudioSoundSetListenerMask);

QX_SOUND_ROUTINE(F_AudioEmitterCreate);
QX_SOUND_ROUTINE(F_AudioEmitterFree);
QX_SOUND_ROUTINE(F_AudioEmitterExists);
QX_SOUND_ROUTINE(F_AudioEmitterGetX);
QX_SOUND_ROUTINE(F_AudioEmitterGetY);
QX_SOUND_ROUTINE(F_AudioEmitterGetZ);
QX_SOUND_ROUTINE(F_AudioEmitterPosition);
QX_SOUND_ROUTINE(F_AudioEmitterGetVx);
QX_SOUND_ROUTINE(F_AudioEmitterGetVy);
QX_SOUND_ROUTINE(F_AudioEmitterGetVz);
QX_SOUND_ROUTINE(F_AudioEmitterVelocity);
QX_SOUND_ROUTINE(F_AudioEmitterFalloff);
QX_SOUND_ROUTINE(F_AudioEmitterGetGain);
QX_SOUND_ROUTINE(F_AudioEmitterGain);
QX_SOUND_ROUTINE(F_AudioEmitterGetPitch);
QX_SOUND_ROUTINE(F_AudioEmitterPitch);
QX_SOUND_ROUTINE(F_AudioEmitterGetListenerMask);
QX_SOUND_ROUTINE(F_AudioEmitterSetListenerMask);
QX_SOUND_ROUTINE(F_AudioEmitterGetBus);
QX_SOUND_ROUTINE(F_AudioEmitterBus);
QX_SOUND_ROUTINE(F_AudioFalloffSetModel);

QX_SOUND_ROUTINE(F_AudioCreateBufferSound);
QX_SOUND_ROUTINE(F_AudioFreeBufferSound);
QX_SOUND_ROUTINE(F_AudioCreatePlayQueue);
QX_SOUND_ROUTINE(F_AudioFreePlayQueue);
QX_SOUND_ROUTINE(F_AudioQueueSound);
QX_SOUND_ROUTINE(F_AudioStartRecording);
QX_SOUND_ROUTINE(F_AudioStopRecording);
QX_SOUND_ROUTINE(F_AudioGetRecorderCount);
QX_SOUND_ROUTINE(F_AudioGetRecorderInfo);

QX_SOUND_ROUTINE(F_AudioCreateSyncGroup);
QX_SOUND_ROUTINE(F_AudioDestroySyncGroup);
QX_SOUND_ROUTINE(F_AudioPlayInSyncGroup);
QX_SOUND_ROUTINE(F_AudioStartSyncGroup);
QX_SOUND_ROUTINE(F_AudioPauseSyncGroup);
QX_SOUND_ROUTINE(F_AudioResumeSyncGroup);
QX_SOUND_ROUTINE(F_AudioStopSyncGroup);
QX_SOUND_ROUTINE(F_AudioSyncGroupGetTrackPos);
QX_SOUND_ROUTINE(F_AudioSyncGroupDebug);
QX_SOUND_ROUTINE(F_AudioSyncGroupIsPlaying);
QX_SOUND_ROUTINE(F_AudioSyncGroupIsPaused);
QX_SOUND_ROUTINE(F_AudioCreateStream);
QX_SOUND_ROUTINE(F_AudioDestroyStream);
QX_SOUND_ROUTINE(F_AudioBusCreate);
QX_SOUND_ROUTINE(F_AudioEffectCreate);
QX_SOUND_ROUTINE(F_AudioBusGetEmitters);
QX_SOUND_ROUTINE(F_AudioBusClearEmitters);

#undef QX_SOUND_ROUTINE
