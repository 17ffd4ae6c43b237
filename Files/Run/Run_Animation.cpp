/*
 * Moves an instance's animation on by one of two routes. For a plain sprite the image index is the
 * state: it is advanced and wrapped by the frame count. For a sequence-driven sprite the head time
 * is the state, and the index is read back from the sprite-frames track after every move. A script
 * may still write the index, so the step first compares the two and, where they differ, converts
 * the index to a head time before advancing.
 */
#include "Files/Run/Run_Animation.h"

#include <cmath>

#include "Files/Base/Matrix.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Instance/Instance.h"
#include "Files/Run/Run_Event.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Timing.h"

namespace {

void PerformAnimationEnd(CInstance* instance) {
    CInstance::PerformEvent(instance, instance, instance->m_objectIndex, EVENT_TYPE_OTHER,
                            EVENT_OTHER_ANIMATION_END, false);
}

// Null both without a sprite and for a sprite that has no sequence.
CSequence* SequenceOf(const CInstance* instance) {
    const CSprite* sprite = Sprite_Get(instance->m_spriteIndex);
    return sprite != nullptr ? sprite->m_pSequence : nullptr;
}

} // namespace

void Instance_AdvanceAnimation(CInstance* instance) {
    const CSprite* sprite = Sprite_Get(instance->m_spriteIndex);
    if (sprite == nullptr) {
        instance->m_imageIndex += instance->m_imageSpeed;
    } else if (sprite->m_pSequence != nullptr) {
        const CSequence* sequence = sprite->m_pSequence;
        const CSequenceSpriteFramesTrack* track = Sequence_GetSpriteFramesTrack(sequence);
        // An image index that no longer matches the head was written by a script: the head moves to it.
        if (track != nullptr && track->GetKeyframeCount() >= 1 &&
            std::fabs(double(track->EvaluateFrame(instance->m_sequenceTime)) - instance->m_imageIndex) >
                g_MathEpsilon)
            Instance_SetSequenceTime(instance, true,
                                     Instance_ImageIndexToSequenceTime(instance, instance->m_imageIndex));
        // A speed of 30 per second at a game speed of 60 moves the head by 0.5 a step, before the
        // instance's own two factors.
        double rate = sequence->m_playbackSpeed;
        if (sequence->m_playbackSpeedType == PLAYBACK_SPEED_PER_SECOND) rate /= GameSpeed_GetFPS();
        Instance_SetSequenceTime(instance, false,
                                 float(instance->m_sequenceTime + double(instance->m_animationSpeedFactor) *
                                                                      instance->m_imageSpeed * rate));
        // The head has already been wrapped and its Animation End raised, so the frame-count wrap
        // below must not run as well.
        return;
    } else if (sprite->m_playbackSpeedType == PLAYBACK_SPEED_PER_GAME_FRAME) {
        instance->m_imageIndex += instance->m_imageSpeed * sprite->m_playbackSpeed;
    } else {
        const double fps = GameSpeed_GetFPS();
        // At game speed 0 the index stays put instead of being divided by 0.
        if (fps != 0.0)
            instance->m_imageIndex =
                float(instance->m_imageIndex + sprite->m_playbackSpeed / fps * instance->m_imageSpeed);
    }

    // One wrap per step, however far the index ran.
    const float n = instance->GetImageNumber();
    // With 4 frames, 5.5 becomes 1.5 and -0.25 becomes 3.75, while 9.5 only comes down to 5.5 and
    // wraps again next step. The wrapped frames take the opposite change, so their sum with the
    // index is unaffected by a wrap. The event runs last and sees the wrapped index.
    if (instance->m_imageIndex >= n) {
        instance->m_wrappedFrames += n;
        instance->m_imageIndex -= n;
        PerformAnimationEnd(instance);
    } else if (instance->m_imageIndex < 0.0f) {
        instance->m_wrappedFrames -= n;
        instance->m_imageIndex += n;
        PerformAnimationEnd(instance);
    }
}

void Instance_SetSequenceTime(CInstance* instance, bool fromScript, float t) {
    // Kept in a local because the message search below needs the start of the move after the field
    // has been overwritten.
    const float previous = instance->m_sequenceTime;
    instance->m_sequenceTimePrevious = previous;
    instance->m_sequenceTime = t;
    CSequence* sequence = SequenceOf(instance);
    const float delta = instance->m_animationSpeedFactor * instance->m_imageSpeed;
    // A separate copy, since the wrap receives it by pointer and can turn it; `delta` keeps the
    // size of the step for the message search.
    float direction = delta;
    bool finished = false, wrapped = false;
    // Wrapping comes before the track is evaluated, so the image index is taken from the wrapped
    // head, not from the raw `t`.
    Sequence_WrapHeadPosition(sequence, &instance->m_sequenceTime, &direction, &finished, &wrapped);
    if (const CSequenceSpriteFramesTrack* track = Sequence_GetSpriteFramesTrack(sequence))
        instance->m_imageIndex = track->EvaluateFrame(instance->m_sequenceTime);
    // The messages the head passed, for an instance placed on a layer; a script that moves the head
    // sends none. The head moves |delta| times the sequence's own speed per step, so that is the scale
    // the search's bounce test measures a step by.
    if (!fromScript && sequence != nullptr && sequence->m_playbackSpeed != 0.0f &&
        sequence->m_pMessageStore->m_keyCount > 0 && CurrentRoom != nullptr &&
        CurrentRoom->m_pInstanceElementMap != nullptr) {
        if (CLayerInstanceElement** element = CurrentRoom->m_pInstanceElementMap->Find(instance->m_id))
            Sprite_CollectBroadcastMessages(sequence, (*element)->m_id, GameSpeed_GetFPS(), std::fabs(delta),
                                            direction, previous, instance->m_sequenceTime);
    }
    // Raised after the head, the index and the messages are settled, because the event's code may
    // change the instance.
    if (wrapped) PerformAnimationEnd(instance);
}

bool Animation_SequenceFrameHead(int32_t spriteIndex, float frame, float* head) {
    const CSprite* sprite = Sprite_Get(spriteIndex);
    const CSequenceSpriteFramesTrack* track =
        sprite != nullptr ? Sequence_GetSpriteFramesTrack(sprite->m_pSequence) : nullptr;
    const int32_t k = track != nullptr ? track->GetKeyframeCount() : 0;
    if (k <= 0) return false;
    // With 4 keys, frame 5.5 wraps to 1.5: key 1, halfway in. If that key starts at 10 and lasts
    // 4, the head is 12.
    const float f = FloatWrapPositive(frame, float(k));
    auto i = int32_t(f);
    // A NaN frame, or one that wraps to the key count in float rounding, takes the nearest key.
    if (!(i >= 0)) i = 0;
    if (i > k - 1) i = k - 1;
    const Keyframe<CSpriteFramesTrackKey*>* key = track->GetKey(i);
    *head = key->m_frame + (f - float(i)) * key->m_length;
    return true;
}

float Instance_ImageIndexToSequenceTime(CInstance* instance, float index) {
    const CSequenceSpriteFramesTrack* track = Sequence_GetSpriteFramesTrack(SequenceOf(instance));
    const int32_t k = track != nullptr ? track->GetKeyframeCount() : 0;
    if (k <= 0 || !std::isfinite(index)) return index;
    // Below one image there is no fraction of the images to take (the division would be by 0).
    const float images = instance->GetImageNumber();
    if (!(images >= 1.0f)) return index;
    // Goes by the share of the images, so the key count may differ from the image count: index 5
    // of 8 images is 0.625, which over 4 keys gives 2.5, the middle of key 2. A negative index
    // counts from the end: -2 of 8 becomes 0.75, the start of key 3.
    double f = double(index) / std::trunc(double(images));
    f -= std::trunc(f);
    if (f < 0.0) f += 1.0;
    const double p = double(k) * f;
    auto i = int32_t(p);
    double r = p - i;
    // A position that rounding left just short of a key, such as 2.9999999, is taken as the start
    // of that key, so the previous image is not shown. This can step past the last key, hence the
    // clamp after it.
    if (r + g_MathEpsilon >= 1.0) {
        i += 1;
        r = 0.0;
    }
    if (i > k - 1) i = k - 1;
    if (i < 0) i = 0;
    const Keyframe<CSpriteFramesTrackKey*>* key = track->GetKey(i);
    return float(key->m_frame + r * key->m_length);
}
