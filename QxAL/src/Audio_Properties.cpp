// Gain, pitch, listener mask, playback position and loop region of assets and sound instances.
#include <cfloat>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

using namespace QxOpenAL;

namespace {

constexpr const char* kPropertyNoAsset = "Index did not map to an existing audio asset\n";
constexpr const char* kPropertyNoInstance = "Index did not map to an existing sound instance\n";
constexpr const char* kPropertyLostAsset = "Sound instance did not map to a valid audio asset\n";
constexpr const char* kPropertyQueueLoop = "Audio queues do not support looping operations\n";

QxALResult PropertyNoAsset() {
    return QxAL_SetError(QxAL_InvalidIndex, "%s", kPropertyNoAsset);
}

QxALResult PropertyNoInstance() {
    return QxAL_SetError(QxAL_InvalidInstance, "%s", kPropertyNoInstance);
}

// The instance itself is live here and only its assetId finds nothing, so this is a plain failure
// and not one of the two codes for a bad id.
QxALResult PropertyLostAsset() {
    return QxAL_SetError(QxAL_Failure, "%s", kPropertyLostAsset);
}

QxALResult PropertyNullOut() {
    return QxAL_SetError(QxAL_InvalidParameter, "A given parameter was nullptr\n");
}

// A source holds one final gain, the product of emitter, asset, own and group gain, so the whole
// product is sent again when one factor changes. An asset gain of 0.5 and an own gain of 0.4, with
// the others at 1, send 0.2.
void PushGain(const AudioNoise* voice) {
    alSourcef(voice->source, AL_GAIN, voice->ComputeGain());
    QXAL_CHECK_AL_ERROR("Setting source gain");
}

// The clip in ComputePitch applies to the product sent to the source, not to the stored factors.
// With no emitter, asset pitch 2 times own pitch 3 sends 6 for an uncompressed voice and 4 for a
// compressed one.
void PushPitch(const AudioNoise* voice) {
    alSourcef(voice->source, AL_PITCH, voice->ComputePitch());
    QXAL_CHECK_AL_ERROR("Setting source pitch");
}

// A voice keeps its assetId after its sound ends, so the inUse test is needed to pass over idle
// voices; those fading out are left alone too. The step runs while the voice list is being walked
// and must not add or remove voices.
template <typename Step> void ForAssetLiveVoices(int32_t assetId, Step step) {
    for (AudioNoise* voice : Audio_Voices()) {
        if (voice->assetId == assetId && voice->inUse && !voice->stopping) step(voice);
    }
}

// The live voice of an instance id whose asset still exists: 6 without the voice, 1 without the asset.
QxALResult InstanceWithAsset(int32_t id, AudioNoise** voice, AudioAsset** asset) {
    *voice = Audio_FindLiveVoice(id);
    if (*voice == nullptr) return PropertyNoInstance();
    *asset = Audio_FindAsset((*voice)->assetId);
    // The voice has already been written at this point, so callers may use the two outputs only
    // after QxAL_Success.
    if (*asset == nullptr) return PropertyLostAsset();
    return QxAL_Success;
}

// The live voice of an instance whose loop may change: 6, 1 as above, 5 for a play queue's.
QxALResult LoopVoice(int32_t id, AudioNoise** voice) {
    AudioAsset* asset = nullptr;
    if (QxALResult result = InstanceWithAsset(id, voice, &asset); result != QxAL_Success) return result;
    // The queue test reads the voice's assetId, because the id given is a sound id and does not
    // tell what the sound plays.
    if (Audio_IsQueueId((*voice)->assetId)) return QxAL_SetError(QxAL_InvalidIndex, "%s", kPropertyQueueLoop);
    return QxAL_Success;
}

// A failed query and an unknown duration both come back as -1, so callers need only one test for
// either.
double AssetDurationOf(int32_t id) {
    float duration = -1.0f;
    if (QxAL_AudioGetDuration(id, &duration) != QxAL_Success) return -1.0;
    return duration;
}

// The asset a loop point is set on: 5 for a missing asset or a queue, 1 without a valid duration.
QxALResult LoopAsset(int32_t id, AudioAsset** asset, double* duration) {
    *asset = Audio_FindAsset(id);
    if (*asset == nullptr) return PropertyNoAsset();
    if (Audio_IsQueueId(id)) return QxAL_SetError(QxAL_InvalidIndex, "%s", kPropertyQueueLoop);
    *duration = AssetDurationOf(id);
    // The negated comparison refuses NaN together with 0 and -1, so the clipping that follows gets
    // a real upper limit.
    if (!(*duration > 0.0)) return QxAL_SetError(QxAL_Failure, "Audio asset did not have a valid duration\n");
    return QxAL_Success;
}

// Reads a value of the live voice of an instance id (6 without one) or of the asset of an asset id (5
// without one).
template <typename T, typename FromVoice, typename FromAsset>
QxALResult ReadProperty(int32_t id, T* out, FromVoice fromVoice, FromAsset fromAsset) {
    if (out == nullptr) return PropertyNullOut();
    // The id's range alone picks the branch. The id of a sound that has ended therefore gives the
    // instance error and never falls through to an asset. On each error the output is left
    // unwritten.
    if (Audio_IsInstanceId(id)) {
        const AudioNoise* voice = Audio_FindLiveVoice(id);
        if (voice == nullptr) return PropertyNoInstance();
        *out = fromVoice(*voice);
        return QxAL_Success;
    }
    const AudioAsset* asset = Audio_FindAsset(id);
    if (asset == nullptr) return PropertyNoAsset();
    *out = fromAsset(*asset);
    return QxAL_Success;
}

} // namespace

// An unknown asset is ignored without an error, so a caller that must report one looks it up
// first, as QxAL_AudioSetGain does.
void setGainForSoundImmediate(int32_t assetId, float gain) {
    AudioAsset* asset = Audio_FindAsset(assetId);
    if (asset == nullptr) return;
    // The stored gain has to change before the push, because ComputeGain reads it back from the
    // asset for each voice.
    asset->gain.Set(0.0, gain);
    ForAssetLiveVoices(assetId, PushGain);
}

void setGainForNoiseImmediate(AudioNoise* voice, float gain) {
    voice->gain.Set(0.0, gain);
    PushGain(voice);
}

// ---- Gain ---------------------------------------------------------------------------------------

QxALResult QxAL_AudioGetGain(int32_t id, float* gain) {
    return ReadProperty(
        id, gain, [](const AudioNoise& voice) { return voice.gain.Get(); },
        [](const AudioAsset& asset) { return asset.gain.Get(); });
}

QxALResult QxAL_AudioSetGain(int32_t id, double milliseconds, float gain) {
    // NaN fails the comparison and is silenced with the negative gains.
    if (!(gain > 0.0f)) gain = 0.0f;
    if (Audio_IsInstanceId(id)) {
        AudioNoise* voice = Audio_FindLiveVoice(id);
        if (voice == nullptr) return PropertyNoInstance();
        // Only a time of exactly 0 reaches the source within this call. With any other time the
        // GainFade gets the new target and nothing is pushed here; the asset branch below works
        // the same way.
        if (milliseconds != 0.0) {
            voice->gain.Set(milliseconds, gain);
        } else {
            setGainForNoiseImmediate(voice, gain);
        }
        return QxAL_Success;
    }
    AudioAsset* asset = Audio_FindAsset(id);
    if (asset == nullptr) return PropertyNoAsset();
    if (milliseconds != 0.0) {
        asset->gain.Set(milliseconds, gain);
    } else {
        setGainForSoundImmediate(id, gain);
    }
    return QxAL_Success;
}

// ---- Pitch --------------------------------------------------------------------------------------

QxALResult QxAL_AudioGetPitch(int32_t id, float* pitch) {
    return ReadProperty(
        id, pitch, [](const AudioNoise& voice) { return voice.pitch; },
        [](const AudioAsset& asset) { return asset.pitch; });
}

QxALResult QxAL_AudioSetPitch(int32_t id, float pitch) {
    // Zero, negative and NaN pitches are stored as FLT_MIN, which keeps the factor positive.
    // ComputePitch still bounds what is heard: a request for 0 with the other factors at 1 plays
    // at 1/256.
    if (!(pitch > FLT_MIN)) pitch = FLT_MIN;
    if (Audio_IsInstanceId(id)) {
        AudioNoise* voice = Audio_FindLiveVoice(id);
        if (voice == nullptr) return PropertyNoInstance();
        voice->pitch = pitch;
        PushPitch(voice);
        return QxAL_Success;
    }
    AudioAsset* asset = Audio_FindAsset(id);
    if (asset == nullptr) return PropertyNoAsset();
    asset->pitch = pitch;
    // The asset's pitch is one factor in each voice's product, so the live voices are computed
    // anew; their own pitch stays as it was.
    ForAssetLiveVoices(id, PushPitch);
    return QxAL_Success;
}

// ---- Listener mask ------------------------------------------------------------------------------

QxALResult QxAL_AudioGetListenerMask(int32_t id, int32_t* mask) {
    if (mask == nullptr) return PropertyNullOut();
    if (!Audio_IsInstanceId(id)) return QxAL_Success;
    const AudioNoise* voice = Audio_FindLiveVoice(id);
    if (voice == nullptr) return PropertyNoInstance();
    *mask = static_cast<int32_t>(voice->listenerMask);
    return QxAL_Success;
}

QxALResult QxAL_AudioSetListenerMask(int32_t id, int32_t mask) {
    AudioNoise* voice = Audio_IsInstanceId(id) ? Audio_FindLiveVoice(id) : nullptr;
    if (voice == nullptr) return PropertyNoInstance();
    voice->listenerMask = static_cast<uint32_t>(mask);
    // The stored mask is handed over by PlayVoiceSource at the next play or resume, so a source
    // that is already playing has to be told directly.
    SetSourceListenerMask(voice->source, voice->listenerMask);
    QXAL_CHECK_AL_ERROR("Setting source listener mask");
    return QxAL_Success;
}

// ---- Playback position --------------------------------------------------------------------------

QxALResult QxAL_AudioGetPlaybackPosition(int32_t id, float* seconds) {
    if (seconds == nullptr) return PropertyNullOut();
    const AudioNoise* voice = nullptr;
    if (Audio_IsQueueId(id)) {
        // The first voice bound to the queue that is not fading out answers. inUse is not tested,
        // so a voice that holds the queue's id without playing answers too.
        for (const AudioNoise* candidate : Audio_Voices()) {
            if (candidate->assetId == id && !candidate->stopping) {
                voice = candidate;
                break;
            }
        }
        if (voice == nullptr) return PropertyNoInstance();
    } else if (Audio_IsInstanceId(id)) {
        voice = Audio_FindLiveVoice(id);
        if (voice == nullptr) return PropertyNoInstance();
    } else {
        if (id < 0) return PropertyNoInstance();
        const AudioAsset* asset = Audio_FindAsset(id);
        if (asset == nullptr) return PropertyNoAsset();
        *seconds = asset->startOffset;
        return QxAL_Success;
    }
    if (Audio_FindAsset(voice->assetId) == nullptr) return PropertyLostAsset();
    int state = AL_INITIAL;
    alGetSourcei(voice->source, AL_SOURCE_STATE, &state);
    QXAL_CHECK_AL_ERROR("Getting source state");
    // For a waiting source the start offset stands in for the source's own: the instance's value,
    // or the asset's when that is exactly -1.
    if (state == SOURCE_WAITING) {
        *seconds = voice->GetStartOffset();
        return QxAL_Success;
    }
    float offset = 0.0f;
    alGetSourcef(voice->source, AL_SEC_OFFSET, &offset);
    QXAL_CHECK_AL_ERROR("Getting source offset");
    *seconds = offset;
    return QxAL_Success;
}

QxALResult QxAL_AudioSetPlaybackPosition(int32_t id, float seconds) {
    if (!(seconds > 0.0f)) seconds = 0.0f;
    if (Audio_IsInstanceId(id)) {
        AudioNoise* voice = nullptr;
        AudioAsset* asset = nullptr;
        if (QxALResult result = InstanceWithAsset(id, &voice, &asset); result != QxAL_Success) return result;
        // Kept because the position of a waiting source is reported from this field. The value is
        // at least 0 here, so it cannot be taken for the -1 that selects the asset's offset.
        voice->startOffset = seconds;
        // A stream's position belongs to its decoder: the source's buffers are invalidated first
        // and the seek is sent afterwards, so that audio decoded for the old position is dropped
        // before the new arrives. A buffered sound takes the offset directly on its source.
        if (asset->streamed != 0 || asset->compressed != 0) {
            SourceRestartStream(voice->source);
            QXAL_CHECK_AL_ERROR("Invalidating source buffers");
            AudioEngine_SendDecodeMessage(voice->soundId, DecodeCommand_Seek,
                                          DecodeCommand::Seconds(DecodeCommand_Seek, seconds).value);
        } else {
            alSourcef(voice->source, AL_SEC_OFFSET, seconds);
            QXAL_CHECK_AL_ERROR("Setting source offset");
        }
        return QxAL_Success;
    }
    if (Audio_IsQueueId(id)) {
        return QxAL_SetError(QxAL_InvalidIndex, "Audio queues do not support seek operations\n");
    }
    AudioAsset* asset = Audio_FindAsset(id);
    if (asset == nullptr) return PropertyNoAsset();
    // An unknown duration (-1) refuses every position.
    if (!(static_cast<double>(seconds) < AssetDurationOf(id))) {
        return QxAL_SetError(QxAL_InvalidValue,
                             "Audio playback position cannot be greater than its duration\n");
    }
    // No playing voice is moved. The value is what GetStartOffset falls back to for an instance
    // whose offset is exactly -1.
    asset->startOffset = seconds;
    return QxAL_Success;
}

// ---- Loops --------------------------------------------------------------------------------------

QxALResult QxAL_LoopGetState(int32_t id, bool* looping) {
    if (looping == nullptr) return PropertyNullOut();
    *looping = false;
    const AudioNoise* voice = Audio_IsInstanceId(id) ? Audio_FindLiveVoice(id) : nullptr;
    if (voice == nullptr) return PropertyNoInstance();
    *looping = voice->IsLooping();
    return QxAL_Success;
}

QxALResult QxAL_LoopSetState(int32_t id, bool looping) {
    if (!Audio_IsInstanceId(id)) return PropertyNoInstance();
    AudioNoise* voice = nullptr;
    const QxALResult result = LoopVoice(id, &voice);
    if (result == QxAL_Success) voice->SetLoopState(looping);
    return result;
}

QxALResult QxAL_LoopGetStart(int32_t id, double* seconds) {
    return ReadProperty(
        id, seconds, [](const AudioNoise& voice) { return voice.GetLoopStart(); },
        [](const AudioAsset& asset) { return asset.loopStart; });
}

QxALResult QxAL_LoopGetEnd(int32_t id, double* seconds) {
    return ReadProperty(
        id, seconds, [](const AudioNoise& voice) { return voice.GetLoopEnd(); },
        [](const AudioAsset& asset) { return asset.loopEnd; });
}

QxALResult QxAL_LoopSetStart(int32_t id, double seconds) {
    if (Audio_IsInstanceId(id)) {
        AudioNoise* voice = nullptr;
        const QxALResult result = LoopVoice(id, &voice);
        // This changes one sound only; the asset's loop start and its other voices keep their
        // values.
        if (result == QxAL_Success) voice->SetLoopStart(seconds);
        return result;
    }
    AudioAsset* asset = nullptr;
    double duration = -1.0;
    if (QxALResult result = LoopAsset(id, &asset, &duration); result != QxAL_Success) return result;
    // An end of 0 or less counts as not set, and the duration takes its place as the limit. With a
    // duration of 10, a start of 12 becomes 10 when the end is 0, and 4 when the end is 4.
    const double start = Audio_ClipLoopStart(seconds, asset->loopEnd > 0.0 ? asset->loopEnd : duration);
    asset->loopStart = start;
    // Each voice of the asset is offered the value, and SetLoopStart ignores those that are idle
    // or stopping. Sounds started later take the loop points from the asset, so the assignment
    // above covers them.
    for (AudioNoise* voice : Audio_Voices()) {
        if (voice->assetId == id) voice->SetLoopStart(start);
    }
    return QxAL_Success;
}

QxALResult QxAL_LoopSetEnd(int32_t id, double seconds) {
    if (Audio_IsInstanceId(id)) {
        AudioNoise* voice = nullptr;
        const QxALResult result = LoopVoice(id, &voice);
        if (result == QxAL_Success) voice->SetLoopEnd(seconds);
        return result;
    }
    AudioAsset* asset = nullptr;
    double duration = -1.0;
    if (QxALResult result = LoopAsset(id, &asset, &duration); result != QxAL_Success) return result;
    // The loop start is the floor only for an end above 0. With a start of 2 and a duration of 10,
    // an end of 1 becomes 2, 12 becomes 10, and 0 stays 0, which leaves later starts limited by
    // the duration alone.
    const double end = Audio_ClipLoopEnd(seconds, asset->loopStart, duration);
    asset->loopEnd = end;
    for (AudioNoise* voice : Audio_Voices()) {
        if (voice->assetId == id) voice->SetLoopEnd(end);
    }
    return QxAL_Success;
}
