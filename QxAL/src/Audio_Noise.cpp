/*
 * Turns a play request into parameters, decides whether it may play, and runs the voice that plays
 * it. The PlayParams functions fill an AudioPlayParams, PlayParams_Check refuses or passes it, and
 * Start copies it into a voice and ends in ConfigureSource, which writes everything to the voice's
 * core source. That source must already be assigned, since Start does not choose one. Gain and
 * pitch are products of the voice's own value and those of its asset and emitter, and for gain
 * also the group. Later loop changes go to the decoder for compressed sounds and straight to the
 * source for others.
 */
#include "QxAL/src/Audio_Noise.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioEmitter.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/Audio_Emitters.h"
#include "QxAL/src/Audio_Falloff.h"
#include "QxAL/src/Mixer.h"
#include "QxAL/src/AudioMixer.h"

using namespace QxOpenAL;

namespace {

// Atomic, so calls from different threads get different ids. The value before the step is
// returned, which makes 400001 the first id.
std::atomic<int32_t> g_nextSoundId{400001};

// The configuration's checks name this file as the library's own sources do, wherever it was built.
constexpr const char* kNoiseFile = "/QxAL/src/Audio_Noise.cpp";

void CheckNoiseStep(const char* step, const char* function, int line) {
    QxAL_CheckALError(step, kNoiseFile, function, line);
}
// A macro rather than a plain call, so that __LINE__ is the line of the step being checked and not
// one shared line inside CheckNoiseStep.
#define QXAL_NOISE_CHECK(step, function) CheckNoiseStep((step), (function), __LINE__)

// The range is half open: kAudioQueueBase is itself a queue id, kAudioStreamBase is not.
bool IsQueueId(int32_t assetId) {
    return assetId >= kAudioQueueBase && assetId < kAudioStreamBase;
}

// The asset's duration, or none (a negative value) when it is not known.
double AssetDuration(int32_t assetId) {
    const AudioAsset* asset = Audio_FindAsset(assetId);
    return asset != nullptr ? asset->info.duration : -1.0;
}

} // namespace

void PlayParams_Init(AudioPlayParams* params, int32_t assetId) {
    *params = AudioPlayParams{};
    params->kind = 0;
    params->referenceDistance = 0.0f;
    params->maxDistance = 1.0f;
    params->rolloffFactor = 1.0f;
    // May be null. The id is kept beside it, so queue ids can still be told apart and
    // PlayParams_Check can refuse a missing asset.
    params->asset = Audio_FindAsset(assetId);
    params->assetId = assetId;
    params->listenerMask = 1;
}

void PlayParams_InitAsset(AudioPlayParams* params, int32_t assetId, bool loop, float priority) {
    PlayParams_Init(params, assetId);
    params->loop = loop;
    params->priority = priority;
}

void PlayParams_FromRequest(AudioPlayParams* params, const SoundPlayRequest& request) {
    PlayParams_Init(params, request.sound);
    params->kind = request.kind;
    // The index is kept even when no emitter is found for it, because PlayParams_Check names it in
    // its log line.
    params->emitterIndex = request.emitter;
    // Only a play on an emitter takes its record, and only an active one.
    params->emitter = request.kind == 2 ? Audio_GetEmitter(request.emitter) : nullptr;
    params->priority = static_cast<float>(request.priority);
    params->loop = request.loop;
    params->gain = static_cast<float>(request.gain);
    params->offset = static_cast<float>(request.offset);
    params->pitch = static_cast<float>(request.pitch);
    params->listenerMask = static_cast<uint32_t>(request.listenerMask);
    params->x = request.x;
    params->y = request.y;
    params->z = request.z;
    params->referenceDistance = request.falloffRef;
    params->maxDistance = request.falloffMax;
    params->rolloffFactor = request.falloffFactor;
}

// True means that the play must be refused. A missing asset is refused without a log line, and
// this test has to come first because the group test reads the asset.
bool PlayParams_Check(const AudioPlayParams& params) {
    if (params.asset == nullptr) return true;
    if (!Audio_Groups().IsGroupLoaded(params.asset->group)) {
        QxAL_Log(QxALLog_Error, "Error: Audio group for %s (%d) is not loaded\n", params.asset->name.c_str(),
                 params.asset->group);
        return true;
    }
    if (params.kind == 2) {
        if (params.emitter == nullptr) {
            QxAL_Log(QxALLog_Error, "Error: No emitter found for index %d\n", params.emitterIndex);
            return true;
        }
        if (!params.emitter->active) {
            QxAL_Log(QxALLog_Error, "Error: Emitter %d is inactive\n", params.emitterIndex);
            return true;
        }
    }
    return false;
}

int32_t Audio_NextSoundId() {
    return g_nextSoundId.fetch_add(1);
}

// Puts the voice back to its idle values, with no source and no sound. The emitter pointer is
// merely cleared and the emitter is not told, so a voice in an emitter's list must be taken out of
// it separately. The global listener mask is read at this moment, and Start later replaces it with
// the mask of the play.
void AudioNoise::Init() {
    inUse = false;
    stopping = false;
    compressed = false;
    sourceIndex = -1;
    source = 0;
    soundId = 0;
    assetId = 0;
    priority = 1.0f;
    loop = false;
    gain.Init(1.0f);
    startOffset = 0.0f;
    pitch = 1.0f;
    listenerMask = Audio_GetGlobalListenerMask();
    emitter = nullptr;
    loopStart = 0.0;
    loopEnd = 0.0;
}

// The fields are set before ConfigureSource because it reads offset, gain, pitch, bus, mask and
// loop points back from the voice as well as from the parameters. Each start takes a new sound id,
// even on a voice that is used again.
void AudioNoise::Start(const AudioPlayParams& params) {
    stopping = false;
    soundId = Audio_NextSoundId();
    assetId = params.assetId;
    priority = params.priority;
    pitch = params.pitch;
    startOffset = params.offset;
    listenerMask = params.listenerMask;
    emitter = params.emitter;
    // Queues do not loop, whatever the request says.
    loop = IsQueueId(params.assetId) ? false : params.loop;
    gain.Set(0.0, params.gain);
    const AudioAsset* asset = params.asset;
    compressed = asset != nullptr && asset->compressed != 0;
    loopStart = asset != nullptr ? asset->loopStart : 0.0;
    loopEnd = asset != nullptr ? asset->loopEnd : 0.0;
    if (params.kind == 2 && emitter != nullptr) emitter->AddInstance(this);
    ConfigureSource(this, params);
}

// Multiplies the factors without limiting the result: an emitter at 0.5, an asset at 0.8, a voice
// at 1 and a group at 0.5 give 0.2. An unknown asset leaves out both its own factor and its
// group's, as the group is found through the asset.
float AudioNoise::ComputeGain() const {
    float result = emitter != nullptr ? emitter->gain : 1.0f;
    const AudioAsset* asset = Audio_FindAsset(assetId);
    if (asset != nullptr) {
        result *= asset->gain.Get();
    }
    result *= gain.Get();
    if (asset != nullptr) {
        if (const AudioGroup* group = Audio_Groups().FindGroup(asset->group)) result *= group->gain.Get();
    }
    return result;
}

float AudioNoise::ComputePitch() const {
    const AudioAsset* asset = Audio_FindAsset(assetId);
    const float product =
        (asset != nullptr ? asset->pitch : 1.0f) * pitch * (emitter != nullptr ? emitter->pitch : 1.0f);
    // The floor below is 1/256, the counterpart of the upper limit of 256. With an asset pitch of
    // 2 and a voice pitch of 3 the product is 6, which a compressed sound lowers to 4 and another
    // sound keeps.
    const float limit = compressed ? 4.0f : 256.0f;
    // NaN fails both comparisons and is raised to the floor with the others below it.
    const float raised = product >= 0.00390625f ? product : 0.00390625f;
    const float result = std::min(raised, limit);
    // NaN differs from everything, so a NaN product is also logged as clipped.
    if (result != product) {
        QxAL_Log(QxALLog_Warning, "Warning: Source pitch was clipped to %f\n", static_cast<double>(result));
        if (result == 4.0f && compressed) {
            QxAL_Log(QxALLog_Info,
                     "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
        }
    }
    return result;
}

float AudioNoise::GetStartOffset() const {
    // Exactly -1 stands for "use the asset's own offset"; any other value, including 0, is taken
    // as given.
    if (startOffset != -1.0f) return startOffset;
    const AudioAsset* asset = Audio_FindAsset(assetId);
    return asset != nullptr ? asset->startOffset : 0.0f;
}

// A voice on an emitter follows the emitter's bus and any other goes to the main bus. Without a
// bus graph, a voice that has no emitter gets null.
AudioBus* AudioNoise::GetBus() const {
    if (emitter != nullptr) return emitter->GetBus();
    AudioMixer* mixer = Mixer_GetBusGraph();
    return mixer != nullptr ? &mixer->GetMainBus() : nullptr;
}

void AudioNoise::SetLoopState(bool looping) {
    if (!IsValid()) return;
    loop = looping;
    // ConfigureSource keeps looping off on the source of a compressed sound, so its loop state has
    // to reach the decoder instead, addressed by sound id.
    if (compressed) {
        AudioEngine_SendDecodeMessage(soundId, DecodeCommand_Loop, looping ? 1 : 0);
        return;
    }
    alSourcei(source, AL_LOOPING, looping ? 1 : 0);
    QXAL_NOISE_CHECK("Setting source loop state", "SetLoopState");
}

double Audio_ClipLoopStart(double seconds, double end) {
    // Written as a negated comparison so that NaN is caught along with negative values and becomes
    // 0.
    if (!(seconds >= 0.0)) {
        QxAL_Log(QxALLog_Warning, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n",
                 0.0, seconds);
        return 0.0;
    }
    // An asset whose duration is not known sets no upper limit.
    if (end >= 0.0 && seconds > end) {
        QxAL_Log(
            QxALLog_Warning,
            "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n",
            seconds, end, end);
        return end;
    }
    return seconds;
}

double Audio_ClipLoopEnd(double seconds, double start, double duration) {
    // NaN is taken as 0: the end of the sound.
    const double x = std::isnan(seconds) ? 0.0 : seconds;
    // An end of 0 means the end of the sound and must be let through even when the loop starts
    // later. With a start of 3, an end of 0 stays 0, an end of 2 is raised to 3, and an end of -1
    // becomes 0. With a duration of 10, an end of 12 becomes 10.
    const double floor = x <= 0.0 ? 0.0 : start;
    if (x < floor) {
        QxAL_Log(QxALLog_Warning,
                 "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n",
                 x, floor, floor);
        return floor;
    }
    if (duration >= 0.0 && x > duration) {
        QxAL_Log(QxALLog_Warning,
                 "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", x,
                 duration);
        return duration;
    }
    return x;
}

void AudioNoise::SetLoopStart(double seconds) {
    if (!IsValid()) return;
    // A loop end of 0 stands for the end of the sound, so the limit is then the duration, or none
    // when the asset is unknown and gives -1.
    const double result = Audio_ClipLoopStart(seconds, loopEnd > 0.0 ? loopEnd : AssetDuration(assetId));
    loopStart = result;
    if (compressed) {
        AudioEngine_SendDecodeMessage(soundId, DecodeCommand_LoopStart,
                                      DecodeCommand::Seconds(DecodeCommand_LoopStart, result).value);
        return;
    }
    SetSourceLoopPoint(source, SOURCE_LOOP_START_SEC, result);
    QXAL_NOISE_CHECK("Setting source loop start", "SetLoopStart");
}

// The new end is clipped against the present start, and SetLoopStart clips against the present
// end, so the order of the two calls matters. To move a loop from 1-2 to 5-6, set the end first:
// with the start first, 5 would be cut to 2. To move it back, set the start first.
void AudioNoise::SetLoopEnd(double seconds) {
    if (!IsValid()) return;
    const double result = Audio_ClipLoopEnd(seconds, loopStart, AssetDuration(assetId));
    loopEnd = result;
    if (compressed) {
        AudioEngine_SendDecodeMessage(soundId, DecodeCommand_LoopEnd,
                                      DecodeCommand::Seconds(DecodeCommand_LoopEnd, result).value);
        return;
    }
    SetSourceLoopPoint(source, SOURCE_LOOP_END_SEC, result);
    QXAL_NOISE_CHECK("Setting source loop end", "SetLoopEnd");
}

// Writes the source in two parts: first what depends on the kind of sound (compressed, queue or
// plain buffer), then gain, pitch, bus and placement, which depend on the play.
void ConfigureSource(AudioNoise* noise, const AudioPlayParams& params) {
    constexpr const char* kFunction = "ConfigureSource";
    const int id = noise->source;
    const AudioAsset* asset = params.asset;
    if (asset != nullptr && asset->compressed != 0) {
        alSourcei(id, AL_SOURCE_TYPE, AL_STREAMING);
        QXAL_NOISE_CHECK("Setting source type", kFunction);
        // Looping is the decoder's work for a compressed sound, and the source starts without a
        // buffer of its own.
        alSourcei(id, AL_LOOPING, 0);
        QXAL_NOISE_CHECK("Setting source loop state", kFunction);
        alSourcei(id, AL_BUFFER, 0);
        QXAL_NOISE_CHECK("Setting source buffer", kFunction);
        alSourcei(id, SOURCE_BUFFER_NOTIFY, 0);
        QXAL_NOISE_CHECK("Setting buffer notifications", kFunction);
    } else if (IsQueueId(params.assetId)) {
        alSourcei(id, AL_SOURCE_TYPE, AL_STREAMING);
        QXAL_NOISE_CHECK("Setting source type", kFunction);
        // Queues are the one case that turns buffer notifications on; the other two switch them
        // off, so a setting left on the source does not carry over.
        alSourcei(id, SOURCE_BUFFER_NOTIFY, 1);
        QXAL_NOISE_CHECK("Setting buffer notifications", kFunction);
    } else {
        alSourcei(id, AL_SOURCE_TYPE, AL_STATIC);
        QXAL_NOISE_CHECK("Setting source type", kFunction);
        // The buffer is set before the offset and the loop points, since those are positions in
        // its sound.
        alSourcei(id, AL_BUFFER, asset != nullptr ? asset->coreBuffer : 0);
        QXAL_NOISE_CHECK("Setting source buffer", kFunction);
        alSourcef(id, AL_SEC_OFFSET, noise->GetStartOffset());
        QXAL_NOISE_CHECK("Setting source offset", kFunction);
        alSourcei(id, AL_LOOPING, params.loop ? 1 : 0);
        QXAL_NOISE_CHECK("Setting source loop state", kFunction);
        SetSourceLoopPoint(id, SOURCE_LOOP_START_SEC, noise->loopStart);
        QXAL_NOISE_CHECK("Setting source loop start", kFunction);
        SetSourceLoopPoint(id, SOURCE_LOOP_END_SEC, noise->loopEnd);
        QXAL_NOISE_CHECK("Setting source loop end", kFunction);
        alSourcei(id, SOURCE_BUFFER_NOTIFY, 0);
        QXAL_NOISE_CHECK("Setting buffer notifications", kFunction);
    }
    alSourcef(id, AL_GAIN, noise->ComputeGain());
    QXAL_NOISE_CHECK("Setting source gain", kFunction);
    alSourcef(id, AL_PITCH, noise->ComputePitch());
    QXAL_NOISE_CHECK("Setting source pitch", kFunction);
    SetSourcePointer(id, SOURCE_BUS, noise->GetBus());
    QXAL_NOISE_CHECK("Setting source bus", kFunction);
    SetPlayListenerMask(noise->listenerMask);

    const AudioEmitter* emitter = params.emitter;
    if (params.kind == 0) {
        alSourcef(id, AL_MAX_DISTANCE, 100000.0f);
        QXAL_NOISE_CHECK("Setting source max distance", kFunction);
        // Relative to the listener at position 0, the sound stays at the listener wherever it
        // moves. The return below skips the reference distance, rolloff and distance model.
        alSourcei(id, AL_SOURCE_RELATIVE, 1);
        QXAL_NOISE_CHECK("Setting source relativity", kFunction);
        alSource3f(id, AL_POSITION, 0.0f, 0.0f, 0.0f);
        QXAL_NOISE_CHECK("Setting source position", kFunction);
        alSource3f(id, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        QXAL_NOISE_CHECK("Setting source velocity", kFunction);
        return;
    }
    // Kind 1 takes its place from the parameters and kind 2 from its emitter. Any other kind, or
    // kind 2 without an emitter, leaves the source's placement as it is.
    if (params.kind != 1 && !(params.kind == 2 && emitter != nullptr)) return;
    const bool onEmitter = params.kind == 2;
    alSourcef(id, AL_MAX_DISTANCE, onEmitter ? emitter->maxDistance : params.maxDistance);
    QXAL_NOISE_CHECK("Setting source max distance", kFunction);
    // Written out because a source last used for a kind 0 play would otherwise still be relative
    // to the listener.
    alSourcei(id, AL_SOURCE_RELATIVE, 0);
    QXAL_NOISE_CHECK("Setting source relativity", kFunction);
    if (onEmitter) {
        alSource3f(id, AL_POSITION, emitter->position[0], emitter->position[1], emitter->position[2]);
    } else {
        alSource3f(id, AL_POSITION, params.x, params.y, params.z);
    }
    QXAL_NOISE_CHECK("Setting source position", kFunction);
    if (onEmitter) {
        alSource3f(id, AL_VELOCITY, emitter->velocity[0], emitter->velocity[1], emitter->velocity[2]);
    } else {
        alSource3f(id, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    }
    QXAL_NOISE_CHECK("Setting source velocity", kFunction);
    alSourcef(id, AL_REFERENCE_DISTANCE, onEmitter ? emitter->referenceDistance : params.referenceDistance);
    QXAL_NOISE_CHECK("Setting source reference distance", kFunction);
    alSourcef(id, AL_ROLLOFF_FACTOR, onEmitter ? emitter->rolloffFactor : params.rolloffFactor);
    QXAL_NOISE_CHECK("Setting source rolloff factor", kFunction);
    // The falloff model is read when the voice is configured, so the model set at that moment is
    // the one this source receives.
    alSourcei(id, AL_DISTANCE_MODEL, Audio_GetDistanceModel());
    QXAL_NOISE_CHECK("Setting source distance model", kFunction);
}

// Hands over the voice's own gain alone; the gains of its asset and group, which ComputeGain also
// reads, are not touched.
void RemoveFades(AudioNoise* noise) {
    GainFade_Remove(&noise->gain);
}

#undef QXAL_NOISE_CHECK
