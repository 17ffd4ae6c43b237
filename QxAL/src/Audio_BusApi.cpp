// The checked entries into the bus graph, the effect registry, the engine's sync groups and the
// engine-wide queries. Each checks its out-pointer, then the mixer or engine, then the handle, and
// only then acts.
#include <cmath>
#include <memory>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioEmitter.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Audio_Emitters.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/Effects/EQEffect.h"
#include "QxAL/src/OutputDevice.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

using namespace QxOpenAL;

namespace {

// The kBus messages are handed to QxAL_SetError as the argument of a "%s" format, so a percent
// sign added to one of them would be printed and not read as a conversion.
constexpr const char* kBusNullParameter = "A given parameter was nullptr\n";
constexpr const char* kBusNoMixer = "Audio mixer has not been initialised\n";
constexpr const char* kBusNoBus = "Handle did not map to an existing audio bus\n";
constexpr const char* kBusNoEffect = "Handle did not map to an existing audio effect\n";
constexpr const char* kBusNoEmitter = "Index did not map to an existing audio emitter\n";
constexpr const char* kBusNoSyncGroup = "Index did not map to an existing audio sync group\n";
constexpr const char* kBusNoDebug = "Debug mode is not enabled\n";
// Parameter 0 is the bypass switch and 1 the gain, for the getter and the setter alike. A new
// parameter needs a branch in both, since either one refuses a number it has no branch for.
constexpr int32_t kBusParamBypass = 0;
constexpr int32_t kBusParamGain = 1;

QxALResult BusNull() {
    return QxAL_SetError(QxAL_InvalidParameter, "%s", kBusNullParameter);
}

QxALResult BusNoMixer() {
    return QxAL_SetError(QxAL_NotInitialised, "%s", kBusNoMixer);
}

// The mixer and the bus of a handle: 2 without a mixer, 5 for an unknown bus.
QxALResult FindBusOf(int32_t handle, AudioMixer** mixer, AudioBus** bus) {
    *mixer = Audio_GetMixer();
    // *bus is not written on this path, so callers start it as nullptr and use it only after
    // QxAL_Success.
    if (*mixer == nullptr) return BusNoMixer();
    *bus = (*mixer)->FindBus(handle);
    // By now *mixer is set although the call fails; callers return the result at once and use
    // neither pointer.
    if (*bus == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kBusNoBus);
    return QxAL_Success;
}

// Reads the entry out of the engine's slot. A null entry means that no group lives at the index,
// and the callers here test for it before they touch the group.
SyncGroup* SyncGroupAt(int32_t index) {
    return *AudioEngine_GetSyncGroupSlot(index);
}

QxALResult NoSyncGroup() {
    return QxAL_SetError(QxAL_InvalidIndex, "%s", kBusNoSyncGroup);
}

// Runs the group's own operation (its refusals are logged by the group).
QxALResult OnSyncGroup(int32_t index, void (SyncGroup::*step)()) {
    SyncGroup* group = SyncGroupAt(index);
    if (group == nullptr) return NoSyncGroup();
    (group->*step)();
    // The step returns void, so this result says only that the index named a group. A group that
    // refused the step still gives QxAL_Success.
    return QxAL_Success;
}

// Which of the debug window's state codes a core source state is.
int32_t DebugStateCode(int state) {
    // Standard AL states and the core's own waiting and stopping states are folded into one small
    // range. A state without a case, AL_STOPPED among them, comes out as 5.
    switch (state) {
    case AL_INITIAL:
        return 0;
    case SOURCE_WAITING:
        return 1;
    case AL_PLAYING:
        return 2;
    case AL_PAUSED:
        return 3;
    case SOURCE_STOPPING:
        return 4;
    default:
        return 5;
    }
}

// Flattens one source into a record of plain values, with -1 standing for a missing buffer or sync
// master. It reads live source fields and takes no lock itself, so the caller has to hold the
// context's lock, as QxAL_EngineGetDebugInfo does.
void FillDebugRecord(const ALsource& source, QxALDebugVoiceInfo* record) {
    const ALbuffer* buffer = source.currentBuffer;
    record->source = source.id;
    record->bufferId = buffer != nullptr ? buffer->id : -1;
    // A name of size 0 or 1 counts as no name, so such a buffer shows "none" just as a source
    // without a buffer does.
    record->bufferName = buffer != nullptr && buffer->name.size() > 1 ? buffer->name.data() : "none";
    record->syncSource = source.syncMaster != nullptr ? source.syncMaster->id : -1;
    record->numQueued = source.queuedCount;
    // The gain becomes an integer with 1.0 mapped to 65535, and the cast drops the fraction: 0.5
    // gives 32767.5 and is stored as 32767.
    record->gain = static_cast<int32_t>(source.targetGain * 65535.0f);
    record->position = static_cast<int32_t>(source.readPosition);
    // The fraction of the buffer already read: frame 22050 of 88200 gives 0.25. The test on
    // frameCount keeps an empty buffer from dividing by zero and reports 0 for it.
    record->progress = buffer != nullptr && buffer->frameCount > 0
                           ? static_cast<float>(source.readPosition) / static_cast<float>(buffer->frameCount)
                           : 0.0f;
    record->state = DebugStateCode(source.state);
}

} // namespace

// ---- Buses --------------------------------------------------------------------------------------

QxALResult QxAL_BusCreate(int32_t* bus) {
    // Both refusals come before the write, so a failed call leaves the caller's handle as it was.
    if (bus == nullptr) return BusNull();
    AudioMixer* mixer = Audio_GetMixer();
    if (mixer == nullptr) return BusNoMixer();
    *bus = mixer->CreateBus();
    return QxAL_Success;
}

QxALResult QxAL_BusDestroy(int32_t bus) {
    // Handle 0 is refused before the mixer is looked at, so destroying it is an error even when
    // there is no mixer. Without a mixer handle 3 gives QxAL_Success; with one, it gives
    // QxAL_InvalidIndex if no such bus exists.
    if (bus == 0) return QxAL_SetError(QxAL_InvalidOperation, "Cannot free main audio bus\n");
    // Buses go with the mixer, so there is nothing left to destroy without one.
    if (Audio_GetMixer() == nullptr) return QxAL_Success;
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    mixer->DestroyBus(found);
    return QxAL_Success;
}

// Both parameters travel as a double, so the bypass flag is read as 1.0 or 0.0.
QxALResult QxAL_BusGetParameter(int32_t bus, int32_t parameter, double* value) {
    if (value == nullptr) return BusNull();
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    if (parameter == kBusParamGain) {
        *value = found->GetGain();
    } else if (parameter == kBusParamBypass) {
        *value = found->GetBypass() ? 1.0 : 0.0;
    } else {
        // *value has not been written on this path; the caller must look at the result before
        // using it.
        return QxAL_SetError(QxAL_InvalidOperation, "Attempted to get unknown bus parameter\n");
    }
    return QxAL_Success;
}

QxALResult QxAL_BusSetParameter(int32_t bus, int32_t parameter, double value) {
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    if (parameter == kBusParamGain) {
        found->SetGain(static_cast<float>(value));
    } else if (parameter == kBusParamBypass) {
        // Anything but zero switches the bypass on, so 0.5, -1 and NaN all count as true, and a
        // later read gives back a plain flag and not the number that was passed.
        found->SetBypass(value != 0.0);
    } else {
        return QxAL_SetError(QxAL_InvalidOperation, "Attempted to set unknown bus parameter\n");
    }
    return QxAL_Success;
}

// An empty slot is not an error: the call succeeds and *effect is -1, so callers must tell -1 from
// a real effect handle.
QxALResult QxAL_BusGetEffect(int32_t bus, int32_t slot, int32_t* effect) {
    if (effect == nullptr) return BusNull();
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    // The shared pointer keeps the effect alive until its id has been read, even if the slot lets
    // go of it in the meantime.
    const std::shared_ptr<AudioEffect> held = found->GetSlot(slot);
    *effect = held != nullptr ? held->GetId() : -1;
    return QxAL_Success;
}

QxALResult QxAL_BusSetEffect(int32_t bus, int32_t slot, int32_t effect) {
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    std::shared_ptr<AudioEffect> held = mixer->FindEffect(effect);
    // A handle that maps to nothing is refused and does not empty the slot. Emptying is the work
    // of QxAL_BusClearEffect, which passes nullptr to the same SetSlot.
    if (held == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kBusNoEffect);
    found->SetSlot(slot, std::move(held));
    return QxAL_Success;
}

QxALResult QxAL_BusClearEffect(int32_t bus, int32_t slot) {
    // The mixer is tested here, ahead of the slot, although FindBusOf tests it again. This fixes
    // which error wins: no mixer comes first, then a bad slot, then an unknown bus. Slot 9 on an
    // unknown bus therefore reports QxAL_InvalidValue.
    if (Audio_GetMixer() == nullptr) return BusNoMixer();
    // A negative slot is as non-existent as one above 7.
    if (slot < 0 || slot >= AudioBus::kSlots)
        return QxAL_SetError(QxAL_InvalidValue, "Attempted to clear a non-existent effect slot\n");
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    // This has to be read before the slot is cleared, because afterwards a filled slot and an
    // empty one look the same.
    const bool wasEmpty = found->GetSlot(slot) == nullptr;
    found->SetSlot(slot, nullptr);
    // The slot is empty whichever way the call ends. The error only tells the caller that there
    // was nothing to remove.
    if (wasEmpty) return QxAL_SetError(QxAL_InvalidOperation, "Attempted to clear an empty bus slot\n");
    return QxAL_Success;
}

QxALResult QxAL_BusGetEmitterCount(int32_t bus, int32_t* count) {
    if (count == nullptr) return BusNull();
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    *count = static_cast<int32_t>(found->GetEmitters().size());
    return QxAL_Success;
}

// Collects the ids by walking the emitter table and comparing each emitter's bus, not by reading
// the bus's own list, because the caller needs table indices. The ids therefore come out in
// ascending order.
QxALResult QxAL_BusGetEmitterIds(int32_t bus, int32_t* ids, int32_t capacity, int32_t* written) {
    // A null ids is accepted with a capacity of 0; the loop below then stores nothing and the call
    // succeeds with *written at 0.
    if (written == nullptr || (ids == nullptr && capacity > 0)) return BusNull();
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    // Only length is used, as the bound of the walk. The other two are passed because
    // QxAL_EngineGetNumEmitters refuses null pointers.
    int32_t highest = -1, length = 0, active = 0;
    QxAL_EngineGetNumEmitters(&highest, &length, &active);
    *written = 0;
    // With emitters 0, 2 and 5 on the bus and a capacity of 2, ids receives 0 and 2 and *written
    // ends at 2. The rest is left out without an error, so a *written equal to capacity may mean
    // that there are more.
    for (int32_t index = 0; index < length && *written < capacity; ++index) {
        const AudioEmitter* emitter = Audio_GetEmitter(index);
        // Audio_GetEmitter gives null for a freed record, so gaps in the table are passed over.
        if (emitter != nullptr && emitter->GetBus() == found) ids[(*written)++] = index;
    }
    return QxAL_Success;
}

QxALResult QxAL_BusClearEmitters(int32_t bus) {
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    // Cleared emitters are sent to the main bus, so the main bus itself has nowhere to send its
    // own. The test compares the bus objects and not the handle with 0.
    if (found == &mixer->GetMainBus())
        return QxAL_SetError(QxAL_InvalidOperation, "Cannot clear emitters on the main audio bus\n");
    // Routing changes the bus's list, so the routing walks a copy.
    const std::vector<AudioEmitter*> routed = found->GetEmitters();
    for (AudioEmitter* emitter : routed) mixer->RouteEmitterToMain(emitter);
    return QxAL_Success;
}

QxALResult QxAL_EmitterSetBus(int32_t emitter, int32_t bus) {
    AudioMixer* mixer = nullptr;
    AudioBus* found = nullptr;
    // The bus is checked before the emitter, so when both are wrong the caller hears about the
    // bus.
    if (QxALResult result = FindBusOf(bus, &mixer, &found); result != QxAL_Success) return result;
    AudioEmitter* record = Audio_GetEmitter(emitter);
    if (record == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kBusNoEmitter);
    mixer->RouteEmitter(record, found);
    return QxAL_Success;
}

// Needs no mixer: the answer comes from the emitter's own record.
QxALResult QxAL_EmitterGetBus(int32_t emitter, int32_t* bus) {
    if (bus == nullptr) return BusNull();
    const AudioEmitter* record = Audio_GetEmitter(emitter);
    if (record == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kBusNoEmitter);
    // An emitter can exist without a bus. That is reported as a bus error, and *bus keeps its old
    // value.
    if (record->GetBus() == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kBusNoBus);
    *bus = record->GetBus()->GetId();
    return QxAL_Success;
}

// ---- Effects ------------------------------------------------------------------------------------

QxALResult QxAL_EffectCreate(int32_t type, const double* params, int32_t* effect) {
    if (effect == nullptr) return BusNull();
    AudioMixer* mixer = Audio_GetMixer();
    if (mixer == nullptr) return BusNoMixer();
    // The mixing thread would run whatever is registered: an unknown type registers nothing.
    if (type < 0 || type >= AudioEffectCode_Count)
        return QxAL_SetError(QxAL_InvalidValue, "Value does not map to an audio effect type\n");
    const int32_t id = mixer->CreateEffect(type, params);
    // The mixer can still refuse a type that passed the range test. Its negative id is reported as
    // the same error and never reaches the caller as a handle.
    if (id < 0) return QxAL_SetError(QxAL_InvalidValue, "Value does not map to an audio effect type\n");
    *effect = id;
    return QxAL_Success;
}

// Succeeds in every case. An unknown effect or a missing mixer is not reported, so callers may
// free during shutdown without checking first.
QxALResult QxAL_EffectFree(int32_t effect) {
    if (AudioMixer* mixer = Audio_GetMixer()) mixer->DestroyEffect(effect);
    return QxAL_Success;
}

QxALResult QxAL_EffectSetParameter(int32_t effect, int32_t parameter, double value) {
    AudioMixer* mixer = Audio_GetMixer();
    if (mixer == nullptr) return BusNoMixer();
    // This reference holds the effect for the length of the SetParam call, so its removal from the
    // registry meanwhile cannot destroy it under the call.
    const std::shared_ptr<AudioEffect> found = mixer->FindEffect(effect);
    if (found == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kBusNoEffect);
    found->SetParam(static_cast<uint32_t>(parameter), value);
    return QxAL_Success;
}

QxALResult QxAL_EffectSetEQBand(int32_t equaliser, int32_t band, int32_t effect) {
    AudioMixer* mixer = Audio_GetMixer();
    if (mixer == nullptr) return BusNoMixer();
    // dynamic_cast turns a null pointer into null, so an unknown handle and an effect that is not
    // an equaliser both end in the same "no effect" error.
    auto* eq = dynamic_cast<EQEffect*>(mixer->FindEffect(equaliser).get());
    if (eq == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kBusNoEffect);
    if (band < 0 || band >= EQEffect::kBands)
        return QxAL_SetError(QxAL_InvalidValue, "Attempted to set a non-existent EQ band\n");
    eq->SetBand(band, mixer->FindEffect(effect));
    return QxAL_Success;
}

// ---- Sync groups --------------------------------------------------------------------------------

QxALResult QxAL_SyncGroupCreate(bool looping, int32_t* index) {
    if (index == nullptr) return BusNull();
    if (AudioEngine_Get() == nullptr)
        return QxAL_SetError(QxAL_NotInitialised, "Audio engine has not been initialised\n");
    *index = AudioEngine_CreateSyncGroup(looping);
    return QxAL_Success;
}

QxALResult QxAL_SyncGroupFree(int32_t index) {
    if (SyncGroupAt(index) == nullptr) return NoSyncGroup();
    AudioEngine_FreeSyncGroup(index);
    return QxAL_Success;
}

// Two kinds of group meet here: the audio group the asset belongs to, which must be loaded, and
// the sync group the asset joins. The asset is checked first, then its audio group, then the sync
// group, and the first failure decides the error.
QxALResult QxAL_SyncGroupAddSound(int32_t index, int32_t asset, int32_t* track) {
    if (track == nullptr) return BusNull();
    const AudioAsset* record = Audio_FindAsset(asset);
    if (record == nullptr)
        return QxAL_SetError(QxAL_InvalidIndex, "Index did not map to an existing audio asset\n");
    if (!Audio_Groups().IsGroupLoaded(record->group))
        return QxAL_SetError(QxAL_InvalidOperation, "Audio group for asset has not been loaded\n");
    SyncGroup* group = SyncGroupAt(index);
    if (group == nullptr) return NoSyncGroup();
    // The new track is the last one, so its number is the count after adding, less one: a group
    // that held two tracks now counts 3 and *track is 2.
    group->AddAsset(asset);
    *track = group->GetTrackCount() - 1;
    return QxAL_Success;
}

// Play, Stop, Pause and Resume differ only in the member function they pass; the index check and
// the result are shared in OnSyncGroup.
QxALResult QxAL_SyncGroupPlay(int32_t index) {
    return OnSyncGroup(index, &SyncGroup::Play);
}

QxALResult QxAL_SyncGroupStop(int32_t index) {
    return OnSyncGroup(index, &SyncGroup::Stop);
}

QxALResult QxAL_SyncGroupPause(int32_t index) {
    return OnSyncGroup(index, &SyncGroup::Pause);
}

QxALResult QxAL_SyncGroupResume(int32_t index) {
    return OnSyncGroup(index, &SyncGroup::Resume);
}

QxALResult QxAL_SyncGroupGetPlaybackPosition(int32_t index, float* seconds) {
    if (seconds == nullptr) return BusNull();
    const SyncGroup* group = SyncGroupAt(index);
    if (group == nullptr) return NoSyncGroup();
    *seconds = group->GetPlaybackPosition();
    return QxAL_Success;
}

// A paused group counts as playing. For such a group this call and QxAL_SyncGroupIsPaused both
// give true, so to ask whether sound is advancing a caller needs both answers.
QxALResult QxAL_SyncGroupIsPlaying(int32_t index, bool* playing) {
    if (playing == nullptr) return BusNull();
    const SyncGroup* group = SyncGroupAt(index);
    if (group == nullptr) return NoSyncGroup();
    *playing = group->GetState() == SyncGroup_Playing || group->GetState() == SyncGroup_Paused;
    return QxAL_Success;
}

QxALResult QxAL_SyncGroupIsPaused(int32_t index, bool* paused) {
    if (paused == nullptr) return BusNull();
    const SyncGroup* group = SyncGroupAt(index);
    if (group == nullptr) return NoSyncGroup();
    *paused = group->GetState() == SyncGroup_Paused;
    return QxAL_Success;
}

// ---- Engine queries -----------------------------------------------------------------------------

QxALResult QxAL_EngineGetSampleRate(int32_t* rate) {
    if (rate == nullptr) return BusNull();
    // The rate is that of the device behind the current context. A missing context and a context
    // without a device give the same error.
    ALCcontext_struct* context = GetCurrentContext();
    const ALCdevice_struct* device = context != nullptr ? GetContextDevice(context) : nullptr;
    if (device == nullptr)
        return QxAL_SetError(QxAL_NotInitialised, "Audio output device has not been initialised\n");
    *rate = static_cast<int32_t>(device->Frequency);
    return QxAL_Success;
}

// The answer is true with or without a running engine or mixer; only a null pointer makes the call
// fail.
QxALResult QxAL_EngineIsAvailable(bool* available) {
    if (available == nullptr) return BusNull();
    *available = true;
    return QxAL_Success;
}

QxALResult QxAL_EngineSetDebugMode(bool on) {
    AudioEngine_SetDebugMode(on);
    return QxAL_Success;
}

QxALResult QxAL_EngineAcquireDebugSignal(QxALDebugSignal* signal) {
    if (signal == nullptr) return BusNull();
    if (!AudioEngine_GetDebugMode()) return QxAL_SetError(QxAL_InvalidOperation, "%s", kBusNoDebug);
    // There may be no block to hand out. The call then still succeeds, with null samples and zero
    // counts, so the caller has to test samples and not only the result.
    const AudioBuffer* block = AudioEngine_AcquireDebugSignal();
    // samples points into the block's own memory, as nothing is copied here. The block's width is
    // its channel count and its height its frame count.
    signal->samples = block != nullptr ? block->GetData() : nullptr;
    signal->channels = block != nullptr ? block->GetWidth() : 0;
    signal->frames = block != nullptr ? block->GetHeight() : 0;
    return QxAL_Success;
}

QxALResult QxAL_EngineReleaseDebugSignal() {
    // Releasing needs debug mode just as acquiring does. A caller who holds a signal has to
    // release it before switching the mode off, or this call refuses.
    if (!AudioEngine_GetDebugMode()) return QxAL_SetError(QxAL_InvalidOperation, "%s", kBusNoDebug);
    AudioEngine_ReleaseDebugSignal();
    return QxAL_Success;
}

QxALResult QxAL_EngineGetDebugInfoCount(int32_t* count) {
    if (count == nullptr) return BusNull();
    ALCcontext_struct* context = GetCurrentContext();
    if (context == nullptr)
        return QxAL_SetError(QxAL_NotInitialised, "Audio context has not been initialised\n");
    // The lock keeps the source list still while its size is read. It ends with the call, so the
    // count may be out of date by the time QxAL_EngineGetDebugInfo runs, which is why that call
    // takes its own capacity.
    QxALLockGuard hold(context->lock);
    *count = static_cast<int32_t>(context->sources.size());
    return QxAL_Success;
}

QxALResult QxAL_EngineGetDebugInfo(QxALDebugVoiceInfo* records, int32_t capacity, int32_t* written) {
    if (written == nullptr || (records == nullptr && capacity > 0)) return BusNull();
    ALCcontext_struct* context = GetCurrentContext();
    if (context == nullptr)
        return QxAL_SetError(QxAL_NotInitialised, "The audio context has not been initialised\n");
    // Held over the whole copy, so sources cannot join or leave the list half way through the
    // walk.
    QxALLockGuard hold(context->lock);
    *written = 0;
    for (const ALsource* source : context->sources) {
        // Tested before the record is indexed, so a capacity of 0 or less writes nothing and never
        // touches a null records.
        if (*written >= capacity) break;
        FillDebugRecord(*source, &records[(*written)++]);
    }
    return QxAL_Success;
}

// Amplitude ratio to decibels: 1 gives 0, 10 gives 20 and 0.5 gives about -6.02. An x of 0 yields
// minus infinity and a negative one NaN, both with QxAL_Success.
QxALResult QxAL_LinToDb(double x, double* db) {
    if (db == nullptr) return BusNull();
    *db = 20.0 * std::log10(x);
    return QxAL_Success;
}

// The inverse of QxAL_LinToDb: 0 gives 1, 20 gives 10 and -6 gives about 0.501. The result is not
// negative for any real x.
QxALResult QxAL_DbToLin(double x, double* linear) {
    if (linear == nullptr) return BusNull();
    *linear = std::pow(10.0, x / 20.0);
    return QxAL_Success;
}
