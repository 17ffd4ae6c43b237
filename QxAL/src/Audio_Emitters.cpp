// The emitter table and its operations, the listener's operations and the falloff model.
#include "QxAL/src/Audio_Emitters.h"

#include <cfloat>

#include "QxAL/src/AudioEmitter.h"
#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Audio_Falloff.h"
#include "QxAL/src/Audio_Listener.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/Mixer.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

using namespace QxOpenAL;

namespace {

// Records stay where they are made until the library quits, so an index names one record for good.
std::vector<AudioEmitter*> g_emitterTable;

// Passed to the QxAL_CheckALError calls below as the place of the error, next to a function name
// written out by hand. Renaming a function means changing its text in those calls too.
constexpr const char* kEmitterFile = "/QxAL/src/Audio_Emitters.cpp";
constexpr const char* kEmitterNullParameter = "A given parameter was nullptr\n";

QxALResult EmitterNullParameter() {
    return QxAL_SetError(QxAL_InvalidParameter, "%s", kEmitterNullParameter);
}

QxALResult NoSuchEmitter() {
    return QxAL_SetError(QxAL_InvalidIndex, "Index did not map to an existing audio emitter\n");
}

// A voice counts only while it is in use and not on its way out, so settings made on an emitter
// leave a stopping voice as it is. Null is accepted because an emitter's list can hold emptied
// entries.
bool LiveVoice(const AudioNoise* voice) {
    return voice != nullptr && voice->inUse && !voice->stopping;
}

// Applies the step to the source of every live voice in the emitter's list.
template <typename Step> void ForEmitterVoices(const AudioEmitter& emitter, Step step) {
    // The walk runs over the emitter's own list, so a step must not add, release or stop voices.
    // Code that does so walks a copy, as QxAL_EmitterFree does.
    for (AudioNoise* voice : emitter.GetInstances()) {
        if (LiveVoice(voice)) step(voice);
    }
}

// Listener checks in their order: a null out-pointer, no listener, an index other than 0.
QxALResult CheckListener(int32_t index, bool outMissing) {
    // The caller evaluates its own null test and passes the outcome, which lets one function serve
    // calls with different out-pointers. Setters have none and pass false.
    if (outMissing) return EmitterNullParameter();
    if (Audio_GetListener() == nullptr)
        return QxAL_SetError(QxAL_NotInitialised, "Audio listener has not been initialised\n");
    if (index != 0)
        return QxAL_SetError(QxAL_InvalidIndex, "Index did not map to an existing audio listener\n");
    // The listener functions use this result directly as a condition, so they rely on QxAL_Success
    // being zero.
    return QxAL_Success;
}

// Gains below 0 and NaN are silence.
float NonNegativeGain(float gain) {
    // The form of the comparison matters: NaN > 0 is false and gives 0, whereas testing gain < 0
    // and returning gain otherwise would let NaN through.
    return gain > 0.0f ? gain : 0.0f;
}

} // namespace

// The one lookup the emitter calls go through. It yields null for an index outside the table and
// also for a record that has been freed, so a freed index behaves as if it had never existed until
// QxAL_EmitterCreate reuses it.
AudioEmitter* Audio_GetEmitter(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_emitterTable.size()) return nullptr;
    AudioEmitter* emitter = g_emitterTable[static_cast<size_t>(index)];
    return emitter != nullptr && emitter->active ? emitter : nullptr;
}

// Carries the stored positions and velocities over to the AL sources. It walks the voices and not
// the emitters, so an emitter with nothing sounding costs no AL call, and one with three live
// voices has its values sent three times.
void Audio_UpdateEmitterSources() {
    for (AudioNoise* voice : Audio_Voices()) {
        // A voice that was not started on an emitter has no record to follow and keeps whatever
        // position its source has.
        if (!LiveVoice(voice) || voice->emitter == nullptr) continue;
        const AudioEmitter& emitter = *voice->emitter;
        alSource3f(voice->source, AL_POSITION, emitter.position[0], emitter.position[1], emitter.position[2]);
        QxAL_CheckALError("Setting source position", kEmitterFile, "UpdateEmitters", __LINE__);
        alSource3f(voice->source, AL_VELOCITY, emitter.velocity[0], emitter.velocity[1], emitter.velocity[2]);
        QxAL_CheckALError("Setting source velocity", kEmitterFile, "UpdateEmitters", __LINE__);
    }
}

// Deletes the records, active or not, so an AudioEmitter pointer kept from before is dead after
// this call.
void Audio_FreeEmitters() {
    for (AudioEmitter* emitter : g_emitterTable) {
        if (emitter == nullptr) continue;
        // The bus graph may outlive the table (a test's own mixer): it must not keep the record.
        if (AudioBus* bus = emitter->GetBus()) bus->RemoveEmitter(emitter);
        delete emitter;
    }
    // Without this the table would keep deleted pointers, which Audio_GetEmitter would then read.
    // The next emitter created starts again at index 0.
    g_emitterTable.clear();
}

// ---- Emitters -----------------------------------------------------------------------------------

QxALResult QxAL_EmitterCreate(int32_t* index) {
    if (index == nullptr) return EmitterNullParameter();
    AudioMixer* mixer = Mixer_GetBusGraph();
    // The first inactive record is reused before the table grows. If 0, 1 and 2 exist and 1 has
    // been freed, the next call returns 1, so an index kept after QxAL_EmitterFree may later name
    // a different emitter.
    for (size_t i = 0; i < g_emitterTable.size(); ++i) {
        AudioEmitter* emitter = g_emitterTable[i];
        if (emitter == nullptr || emitter->active) continue;
        // Reset runs before the record becomes active, so it is not found through Audio_GetEmitter
        // while it still carries its former settings.
        emitter->Reset(mixer);
        emitter->active = true;
        *index = static_cast<int32_t>(i);
        return QxAL_Success;
    }
    // Reached only when the table has no inactive record left. The new record goes to the end, so
    // existing indices do not shift.
    auto* emitter = new AudioEmitter;
    emitter->Construct(mixer);
    emitter->active = true;
    g_emitterTable.push_back(emitter);
    *index = static_cast<int32_t>(g_emitterTable.size() - 1);
    return QxAL_Success;
}

// Frees the index but not the memory: the voices are stopped, the record is sent to the main bus
// and marked inactive, and it waits in the table for reuse.
QxALResult QxAL_EmitterFree(int32_t index) {
    AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    // Stopping may release a voice at once, which empties its entry: walk a copy.
    const std::vector<AudioNoise*> voices = emitter->GetInstances();
    for (AudioNoise* voice : voices) {
        // A voice that is already stopping is left to finish and is not stopped a second time.
        if (LiveVoice(voice)) Audio_StopSoundNoise(voice, false);
    }
    if (AudioMixer* mixer = Mixer_GetBusGraph()) mixer->RouteEmitterToMain(emitter);
    // From here on Audio_GetEmitter hides the record and QxAL_EmitterCreate may hand it out again.
    emitter->active = false;
    return QxAL_Success;
}

// An unknown index is an answer here and not an error: the call succeeds with false.
QxALResult QxAL_EmitterExists(int32_t index, bool* exists) {
    if (exists == nullptr) return EmitterNullParameter();
    *exists = Audio_GetEmitter(index) != nullptr;
    return QxAL_Success;
}

// Only the record changes. Sources that are playing hear of the move when
// Audio_UpdateEmitterSources next runs, unlike gain, pitch, falloff and listener mask, which are
// pushed to them at once.
QxALResult QxAL_EmitterSetPosition(int32_t index, float x, float y, float z) {
    AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    emitter->position[0] = x;
    emitter->position[1] = y;
    emitter->position[2] = z;
    return QxAL_Success;
}

QxALResult QxAL_EmitterGetPosition(int32_t index, float* x, float* y, float* z) {
    // All three pointers are tested before anything is written, so a refused call never leaves a
    // half-filled position.
    if (x == nullptr || y == nullptr || z == nullptr) return EmitterNullParameter();
    const AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    *x = emitter->position[0];
    *y = emitter->position[1];
    *z = emitter->position[2];
    return QxAL_Success;
}

QxALResult QxAL_EmitterSetVelocity(int32_t index, float x, float y, float z) {
    AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    emitter->velocity[0] = x;
    emitter->velocity[1] = y;
    emitter->velocity[2] = z;
    return QxAL_Success;
}

QxALResult QxAL_EmitterGetVelocity(int32_t index, float* x, float* y, float* z) {
    if (x == nullptr || y == nullptr || z == nullptr) return EmitterNullParameter();
    const AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    *x = emitter->velocity[0];
    *y = emitter->velocity[1];
    *z = emitter->velocity[2];
    return QxAL_Success;
}

QxALResult QxAL_EmitterSetFalloff(int32_t index, float reference, float maximum, float factor) {
    AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    // The record keeps the values for QxAL_EmitterGetFalloff, and the loop below gives the same
    // three to the sources that are live now.
    emitter->referenceDistance = reference;
    emitter->maxDistance = maximum;
    emitter->rolloffFactor = factor;
    ForEmitterVoices(*emitter, [&](AudioNoise* voice) {
        alSourcef(voice->source, AL_REFERENCE_DISTANCE, reference);
        // The error check follows each AL call separately, so a report names the property that was
        // refused and not just the group of three.
        QxAL_CheckALError("Setting source reference distance", kEmitterFile, "QxAL_EmitterSetFalloff",
                          __LINE__);
        alSourcef(voice->source, AL_MAX_DISTANCE, maximum);
        QxAL_CheckALError("Setting source max distance", kEmitterFile, "QxAL_EmitterSetFalloff", __LINE__);
        alSourcef(voice->source, AL_ROLLOFF_FACTOR, factor);
        QxAL_CheckALError("Setting source rolloff factor", kEmitterFile, "QxAL_EmitterSetFalloff", __LINE__);
    });
    return QxAL_Success;
}

QxALResult QxAL_EmitterGetFalloff(int32_t index, float* reference, float* maximum, float* factor) {
    if (reference == nullptr || maximum == nullptr || factor == nullptr) return EmitterNullParameter();
    const AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    *reference = emitter->referenceDistance;
    *maximum = emitter->maxDistance;
    *factor = emitter->rolloffFactor;
    return QxAL_Success;
}

QxALResult QxAL_EmitterSetGain(int32_t index, float gain) {
    AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    // The record is set before the loop because ComputeGain takes no argument: it can take the new
    // gain into account only from what is already stored.
    emitter->gain = NonNegativeGain(gain);
    ForEmitterVoices(*emitter, [](AudioNoise* voice) {
        // The source gets the voice's computed gain and not the emitter's raw value, so a source's
        // AL_GAIN need not equal what QxAL_EmitterGetGain returns.
        alSourcef(voice->source, AL_GAIN, voice->ComputeGain());
        QxAL_CheckALError("Setting source gain", kEmitterFile, "QxAL_EmitterSetGain", __LINE__);
    });
    return QxAL_Success;
}

QxALResult QxAL_EmitterGetGain(int32_t index, float* gain) {
    if (gain == nullptr) return EmitterNullParameter();
    const AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    *gain = emitter->gain;
    return QxAL_Success;
}

// Pitches of 0 or less do not fail. Passing -1 stores the floor, which reads back as 0 through
// QxAL_EmitterGetPitch, while 1.5 is kept as 1.5.
QxALResult QxAL_EmitterSetPitch(int32_t index, double pitch) {
    AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    // NaN fails the comparison and is raised with the rest; the floor itself is 0 as a float.
    emitter->pitch = static_cast<float>(pitch >= DBL_MIN ? pitch : DBL_MIN);
    ForEmitterVoices(*emitter, [](AudioNoise* voice) {
        // As with the gain, the voice works out its own value after the record has been updated.
        alSourcef(voice->source, AL_PITCH, voice->ComputePitch());
        QxAL_CheckALError("Setting source pitch", kEmitterFile, "QxAL_EmitterSetPitch", __LINE__);
    });
    return QxAL_Success;
}

QxALResult QxAL_EmitterGetPitch(int32_t index, float* pitch) {
    if (pitch == nullptr) return EmitterNullParameter();
    const AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    *pitch = emitter->pitch;
    return QxAL_Success;
}

QxALResult QxAL_EmitterSetListenerMask(int32_t index, int32_t mask) {
    AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    // The bits are kept unsigned and cast back in the getter, so a mask of -1 sets all 32 bits and
    // is read back as -1.
    emitter->listenerMask = static_cast<uint32_t>(mask);
    ForEmitterVoices(*emitter, [&](AudioNoise* voice) {
        // The mask is held in three places: the emitter, the voice and the source. Changing only
        // some of them would let them disagree.
        voice->listenerMask = emitter->listenerMask;
        SetSourceListenerMask(voice->source, emitter->listenerMask);
        QxAL_CheckALError("Setting source listener mask", kEmitterFile, "QxAL_EmitterSetListenerMask",
                          __LINE__);
    });
    return QxAL_Success;
}

QxALResult QxAL_EmitterGetListenerMask(int32_t index, int32_t* mask) {
    if (mask == nullptr) return EmitterNullParameter();
    const AudioEmitter* emitter = Audio_GetEmitter(index);
    if (emitter == nullptr) return NoSuchEmitter();
    *mask = static_cast<int32_t>(emitter->listenerMask);
    return QxAL_Success;
}

// highest and length count freed records too, while active leaves them out. With three emitters
// made and the last one freed the answers are 2, 3 and 2; for an empty table they are -1, 0 and 0.
// To visit all emitters, walk up to length and test each index.
QxALResult QxAL_EngineGetNumEmitters(int32_t* highest, int32_t* length, int32_t* active) {
    if (highest == nullptr || length == nullptr || active == nullptr) return EmitterNullParameter();
    *highest = -1;
    *active = 0;
    for (size_t i = 0; i < g_emitterTable.size(); ++i) {
        if (g_emitterTable[i] == nullptr) continue;
        *highest = static_cast<int32_t>(i);
        if (g_emitterTable[i]->active) ++*active;
    }
    *length = static_cast<int32_t>(g_emitterTable.size());
    return QxAL_Success;
}

// ---- The listener -------------------------------------------------------------------------------

QxALResult QxAL_ListenerSetPosition(int32_t index, float x, float y, float z) {
    // The check also guarantees a listener, which is why the next call uses Audio_GetListener
    // without a test of its own.
    if (QxALResult result = CheckListener(index, false)) return result;
    Audio_GetListener()->SetPosition(x, y, z);
    return QxAL_Success;
}

QxALResult QxAL_ListenerSetVelocity(int32_t index, float x, float y, float z) {
    if (QxALResult result = CheckListener(index, false)) return result;
    Audio_GetListener()->SetVelocity(x, y, z);
    return QxAL_Success;
}

QxALResult QxAL_ListenerSetOrientation(int32_t index, float atX, float atY, float atZ, float upX, float upY,
                                       float upZ) {
    if (QxALResult result = CheckListener(index, false)) return result;
    Audio_GetListener()->SetOrientation(atX, atY, atZ, upX, upY, upZ);
    return QxAL_Success;
}

QxALResult QxAL_ListenerSetGain(int32_t index, float gain) {
    if (QxALResult result = CheckListener(index, false)) return result;
    // The clamp comes first, so the listener is not handed a negative or NaN gain.
    Audio_GetListener()->SetGain(NonNegativeGain(gain));
    return QxAL_Success;
}

QxALResult QxAL_ListenerGetGain(int32_t index, float* gain) {
    if (QxALResult result = CheckListener(index, gain == nullptr)) return result;
    *gain = Audio_GetListener()->GetGain();
    return QxAL_Success;
}

// No size is passed, so the caller's array must have room for everything the listener's GetData
// writes.
QxALResult QxAL_ListenerGetData(int32_t index, float* data) {
    if (QxALResult result = CheckListener(index, data == nullptr)) return result;
    Audio_GetListener()->GetData(data);
    return QxAL_Success;
}

// The name and the mask are fixed. name receives the address of a string literal, so the caller
// must not free or change it.
QxALResult QxAL_ListenerGetInfo(int32_t index, const char** name, int32_t* mask) {
    if (QxALResult result = CheckListener(index, name == nullptr || mask == nullptr)) return result;
    *name = "default";
    *mask = 1;
    return QxAL_Success;
}

// The count is 1 even before a listener has been set up, so it does not tell whether the other
// listener calls will succeed.
QxALResult QxAL_ListenerGetCount(int32_t* count) {
    if (count == nullptr) return EmitterNullParameter();
    *count = 1;
    return QxAL_Success;
}

QxALResult QxAL_ListenerGetGlobalMask(int32_t* mask) {
    if (mask == nullptr) return EmitterNullParameter();
    *mask = static_cast<int32_t>(Audio_GetGlobalListenerMask());
    return QxAL_Success;
}

// Applies to no particular listener, so it takes no index and works without one being set up. The
// mask crosses the interface as signed and is held unsigned, as for emitters.
QxALResult QxAL_ListenerSetGlobalMask(int32_t mask) {
    Audio_SetGlobalListenerMask(static_cast<uint32_t>(mask));
    return QxAL_Success;
}

// ---- Falloff ------------------------------------------------------------------------------------

QxALResult QxAL_EngineSetFalloffModel(int32_t model) {
    // Both ends are valid, which makes nine models from 0 to 8. A refused number leaves the
    // current model in force.
    if (model < 0 || model > 8)
        return QxAL_SetError(QxAL_InvalidValue, "Value does not map to an audio falloff model\n");
    // Must come before the alDistanceModel call: Audio_GetDistanceModel takes no argument, so it
    // can reflect the new choice only once that choice is stored.
    Audio_SetFalloffModel(model);
    alDistanceModel(Audio_GetDistanceModel());
    QxAL_CheckALError("Setting distance model", kEmitterFile, "QxAL_EngineSetFalloffModel", __LINE__);
    return QxAL_Success;
}
