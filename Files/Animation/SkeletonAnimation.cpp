/*
 * Drives one skeleton through its animations: builds the runtime objects over shared skeleton
 * data, starts and queries tracks, and turns a frame number and a placement into bone transforms
 * and bounds. Callers count in frames and the runtime in seconds. ApplyPose joins the two: it
 * compares the asked frame with the stored one, moves the animation state by the difference and
 * applies it to the skeleton. Functions that change a track without changing the frame set the
 * dirty flag, which the next ApplyPose acts on and clears. Event keys passed on the way arrive in
 * EventListener, which needs the current instance set beforehand.
 */
#include "Files/Animation/SkeletonAnimation.h"

#include <cmath>
#include <cstring>

#include "Files/Animation/SkeletonBounds.h"
#include "Files/Animation/SkeletonSkin.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Base/Console.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/IO/EventData.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Timing.h"

SkeletonEventCalls g_SkeletonEventCalls = {nullptr};

namespace {

// In frames: numbers no further apart than this count as the same frame, so rounding alone does
// not cause a new pose.
constexpr float kFrameEpsilon = 0.00001f;

void PerformOther(CInstance* instance, int32_t subtype) {
    if (g_SkeletonEventCalls.performOther != nullptr) g_SkeletonEventCalls.performOther(instance, subtype);
}

SkTrackEntry* Track(const SkeletonAnimation* a, int32_t track) {
    if (a == nullptr || a->state == nullptr || track < 0) return nullptr;
    return SkAnimationState_getCurrent(a->state, track);
}

// An entry playing an animation (the empty animation of a cleared track counts as none).
const SkAnimation* Playing(const SkTrackEntry* e) {
    return e != nullptr && e->animation != nullptr && e->animation != SkAnimation_empty() ? e->animation : nullptr;
}

// Brings value into the range from 0 up to, but not including, length. fmod keeps the sign of its
// first argument, hence the added length and the second fmod: -5 in 30 gives -5, then 25. A length
// of zero or less returns value as it is.
float WrapInto(float value, float length) {
    if (length <= 0.0f || (value >= 0.0f && value < length)) return value;
    return std::fmod(std::fmod(value, length) + length, length);
}

const SkAnimation* FindAnimation(const SkeletonAnimation* a, const char* name, bool warn) {
    const SkAnimation* animation =
        a != nullptr && a->data != nullptr && name != nullptr ? SkSkeletonData_findAnimation(a->data, name) : nullptr;
    if (animation == nullptr && warn)
        g_MainConsole->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
    return animation;
}

// Plays every track backwards by -dt seconds (dt < 0): each entry's mixing chain first, innermost
// first, then the entry, wrapping a looping track from its end and stopping a one-shot one at 0.
void RewindMixingFrom(SkTrackEntry* e, float dt) {
    // The entry being mixed out runs at its own timeScale and stops at 0 without wrapping. mixTime
    // grows by the size of the step, so a blend still moves towards its end while time runs
    // backwards.
    SkTrackEntry* from = e->mixingFrom;
    if (from == nullptr) return;
    RewindMixingFrom(from, dt);
    from->trackTime = std::max(0.0f, from->timeScale * dt + from->trackTime);
    e->mixTime += std::fabs(dt);
}

void Rewind(SkAnimationState* state, float dt) {
    for (int32_t i = 0; i < state->tracksCount; ++i) {
        SkTrackEntry* e = state->tracks[i];
        if (e == nullptr) continue;
        e->trackTime += dt;
        RewindMixingFrom(e, dt);
        if (e->trackTime < 0.0f) {
            const float duration = e->animation != nullptr ? e->animation->duration : 0.0f;
            // A looping track at 0.1 s stepped by -0.3 s lands on -0.2 s and, with a duration of 1
            // s, becomes 0.8 s. fmod covers steps longer than a whole loop, and the duration test
            // keeps a zero divisor away from it.
            e->trackTime = e->loop && duration > 0.0f ? duration - std::fmod(-e->trackTime, duration) : 0.0f;
        }
    }
}

} // namespace

double SkeletonAnimation_FrameRate(const CSprite* sprite) {
    if (sprite != nullptr && sprite->GetPlaybackSpeedType() != PLAYBACK_SPEED_PER_GAME_FRAME)
        return sprite->GetPlaybackSpeed();
    return GameSpeed_GetFPS();
}

// Overwrites the struct without releasing what it held, so one in use has to go through
// SkeletonAnimation_Free first.
void SkeletonAnimation_Init(SkeletonAnimation* a, const SkeletonSpriteData* d) {
    *a = SkeletonAnimation();
    if (d != nullptr && d->data != nullptr) SkeletonAnimation_InitFromData(a, d->data);
}

void SkeletonAnimation_InitFromData(SkeletonAnimation* a, SkSkeletonData* data) {
    a->data = data;
    if (data == nullptr) return;
    a->skeleton = SkSkeleton_create(data);
    if (a->skeleton == nullptr) return;
    a->stateData = SkAnimationStateData_create(data);
    if (a->stateData == nullptr) return;
    a->state = SkAnimationState_create(a->stateData);
    if (a->state == nullptr) return;
    a->state->rendererObject = a;
    a->state->listener = &SkeletonAnimation_EventListener;
    if (data->animationsCount > 0) SkeletonAnimation_SetTrackAnimation(a, nullptr, 0, true, nullptr);
    SkeletonAnimation_SetSkinByName(a, nullptr);
    a->bounds = SkSkeletonBounds_create();
}

// Accepts a half-built skeleton, as InitFromData leaves after a failed step. Pointers and count
// are reset, so a second call finds nothing to release.
void SkeletonAnimation_Free(SkeletonAnimation* a) {
    if (a->heldSkin != nullptr) {
        // The skeleton lets go of the skin before the reference is given up, since Release may
        // drop the last one.
        if (a->skeleton != nullptr) a->skeleton->skin = nullptr;
        a->heldSkin->Release();
        a->heldSkin = nullptr;
    }
    if (a->state != nullptr) {
        SkAnimationState_dispose(a->state);
        SkAnimationStateData_dispose(a->stateData);
    } else if (a->stateData != nullptr) {
        SkAnimationStateData_dispose(a->stateData);
    }
    a->state = nullptr;
    a->stateData = nullptr;
    if (a->skeleton != nullptr) {
        if (a->bounds != nullptr) SkSkeletonBounds_dispose(a->bounds);
        SkSkeleton_dispose(a->skeleton);
    } else if (a->bounds != nullptr) {
        SkSkeletonBounds_dispose(a->bounds);
    }
    a->bounds = nullptr;
    a->skeleton = nullptr;
    // Slots could still point at these attachments, so they are disposed after the skeleton. Entry
    // i of both arrays belongs together.
    for (int32_t i = 0; i < a->customCount; ++i) {
        SkeletonSkin_DisposePrivateAtlas(a->customAtlases[i]);
        SkAttachment_dispose(&a->customAttachments[i]->super);
    }
    delete[] a->customAttachments;
    delete[] a->customAtlases;
    a->customAttachments = nullptr;
    a->customAtlases = nullptr;
    a->customCount = 0;
}

// False covers several outcomes: a failure, a track other than 0, and a cut on track 0. A failed
// call leaves the track as it was, because the name is looked up before anything changes. True
// means the new entry has a mix time, and the stored frame is then left alone.
bool SkeletonAnimation_SetTrackAnimation(SkeletonAnimation* a, const char* name, int32_t track, bool loop,
                                         CInstance* instance) {
    if (a == nullptr || a->data == nullptr || a->state == nullptr || track < 0) return false;
    if (name == nullptr && track == 0) {
        if (a->data->animationsCount == 0) return false;
        name = a->data->animations[0]->name;
    }
    const SkAnimation* animation = FindAnimation(a, name, false);
    if (animation == nullptr) return false;
    const SkAnimation* previous = Playing(SkAnimationState_getCurrent(a->state, track));
    if (previous != nullptr && SkAnimationStateData_getMix(a->stateData, previous, animation) == 0.0f) {
        SkAnimationState_setEmptyAnimation(a->state, track, 0.0f);
        // A paused instance would otherwise keep showing the old pose until it moves.
        if (instance != nullptr && instance->m_imageSpeed == 0.0f) SkAnimationState_update(a->state, 0.001f);
    }
    SkTrackEntry* entry = SkAnimationState_setAnimation(a->state, track, animation, loop);
    if (track != 0) return false;
    a->currentAnimation = animation;
    if (entry == nullptr || entry->mixDuration == 0.0f) {
        // Without the dirty flag, a skeleton already at frame 0 in the same place would count as
        // unchanged and go on showing the old animation.
        a->frame = 0.0f;
        a->dirty = true;
        return false;
    }
    return true;
}

bool SkeletonAnimation_SetAnimation(SkeletonAnimation* a, const char* name, bool loop, CInstance* instance) {
    return SkeletonAnimation_SetTrackAnimation(a, name, 0, loop, instance);
}

float SkeletonAnimation_SetMix(SkeletonAnimation* a, const char* from, const char* to, float duration) {
    if (a != nullptr && a->stateData != nullptr && from != nullptr && to != nullptr)
        SkAnimationStateData_setMixByName(a->stateData, from, to, duration);
    return duration;
}

void SkeletonAnimation_ClearTrack(SkeletonAnimation* a, int32_t track, bool reset, float mix) {
    if (a == nullptr || a->state == nullptr || track < 0 || track >= a->state->tracksCount) return;
    // With reset, the track mixes out to the empty animation over the given time; without it, the
    // entry is removed and mix has no effect.
    if (reset)
        SkAnimationState_setEmptyAnimation(a->state, track, mix);
    else
        SkAnimationState_clearTrack(a->state, track);
}

std::string SkeletonAnimation_GetTrackAnimationName(const SkeletonAnimation* a, int32_t track) {
    const SkAnimation* animation = Playing(Track(a, track));
    return animation != nullptr && animation->name != nullptr ? animation->name : "";
}

// Counts at the sprite's own rate, the one ApplyPose steps by: 2 s at 15 frames per second are 30
// frames. The track-frame functions below use the truncated game speed instead, so their numbers
// can differ from these.
float SkeletonAnimation_GetDurationFrames(const SkeletonAnimation* a, const CSprite* sprite, int32_t track) {
    const SkAnimation* animation = Playing(Track(a, track));
    if (animation == nullptr) return 0.0f;
    return float(double(animation->duration) * SkeletonAnimation_FrameRate(sprite));
}

float SkeletonAnimation_GetTrackFrame(const SkeletonAnimation* a, int32_t track) {
    const float fps = std::trunc(float(GameSpeed_GetFPS()));
    const SkTrackEntry* e = Track(a, track);
    if (fps <= 0.0f || Playing(e) == nullptr) return 0.0f;
    // Track time can exceed the duration, hence the wrap: 2.5 s into a 2 s animation at a game
    // speed of 60 is 150 in 120, so frame 30.
    return WrapInto(e->trackTime * fps, fps * e->animation->duration);
}

// The reverse of GetTrackFrame: frame 150 of a 2 s animation at 60 wraps to 30 and sets 0.5 s. The
// stored frame stays, so the dirty flag is what makes ApplyPose show the new time when it is asked
// for the same frame again.
void SkeletonAnimation_SetTrackFrame(SkeletonAnimation* a, int32_t track, float frame) {
    const float fps = std::trunc(float(GameSpeed_GetFPS()));
    SkTrackEntry* e = Track(a, track);
    if (fps <= 0.0f || Playing(e) == nullptr) return;
    e->trackTime = WrapInto(frame, e->animation->duration * fps) / fps;
    a->dirty = true;
}

bool SkeletonAnimation_IsTrackLooping(const SkeletonAnimation* a, int32_t track) {
    const SkTrackEntry* e = Track(a, track);
    return Playing(e) != nullptr && e->loop;
}

bool SkeletonAnimation_IsTrackFinished(const SkeletonAnimation* a, int32_t track) {
    const SkTrackEntry* e = Track(a, track);
    // The entry is tested directly instead of through Playing, so an empty animation on the track
    // is judged by its own loop flag and duration.
    return e != nullptr && e->animation != nullptr && !e->loop && e->trackTime >= e->animation->duration;
}

float SkeletonAnimation_GetAnimationDuration(const SkeletonAnimation* a, const char* name) {
    const SkAnimation* animation = FindAnimation(a, name, true);
    return animation != nullptr ? animation->duration : 0.0f;
}

float SkeletonAnimation_GetAnimationFrames(const SkeletonAnimation* a, const char* name) {
    const SkAnimation* animation = FindAnimation(a, name, true);
    if (animation == nullptr) return 0.0f;
    // Rounds to the nearest whole frame: 0.51 s at 60 is 30.6, plus 0.5 is 31.1, cut to 31.
    return std::trunc(std::trunc(float(GameSpeed_GetFPS())) * animation->duration + 0.5f);
}

std::vector<float> SkeletonAnimation_GetEventFrames(const SkeletonAnimation* a, const char* animationName,
                                                    const char* event) {
    std::vector<float> frames;
    const SkAnimation* animation = FindAnimation(a, animationName, true);
    if (animation == nullptr) return frames;
    if (animation->timelinesCount == 0) {
        g_MainConsole->Output("WARNING: Animation \"%s\" has no timelines\n", animationName);
        return frames;
    }
    const SkTimeline* events = nullptr;
    for (int32_t i = 0; i < animation->timelinesCount && events == nullptr; ++i)
        if (animation->timelines[i]->type == SK_TIMELINE_EVENT) events = animation->timelines[i];
    if (events == nullptr) {
        g_MainConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", animationName);
        return frames;
    }
    const float fps = float(GameSpeed_GetFPS());
    for (int32_t k = 0; k < events->frameCount; ++k) {
        const SkEvent* key = events->events[k];
        if (key != nullptr && key->data != nullptr && key->data->name != nullptr && event != nullptr &&
            std::strcmp(key->data->name, event) == 0)
            frames.push_back(key->time * fps);
    }
    if (frames.empty())
        g_MainConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                              event != nullptr ? event : "", animationName);
    return frames;
}

bool SkeletonAnimation_ApplyPose(SkeletonAnimation* a, CInstance* instance, const CSprite* sprite, float frame,
                                 float x, float y, float xscale, float yscale, float angle) {
    if (a == nullptr || a->skeleton == nullptr) return false;
    SkSkeleton* skeleton = a->skeleton;
    // The angle is compared with its own stored copy because the skeleton is not turned by it. The
    // negated equality makes a NaN angle count as a change.
    const bool changed = std::fabs(a->frame - frame) > kFrameEpsilon || a->dirty || x != skeleton->x ||
                         y != skeleton->y || xscale != skeleton->scaleX || yscale != skeleton->scaleY ||
                         !(angle == a->angle);
    if (changed && a->state != nullptr) {
        if (instance != nullptr && sprite == nullptr) sprite = Sprite_Get(instance->m_spriteIndex);
        const float duration = SkeletonAnimation_GetDurationFrames(a, sprite, 0);
        const float stored = a->frame;
        // With no length on track 0, frames cannot be turned into a place in the animation. A
        // dirty pose takes a fixed step of one second instead, and the stored frame is left alone.
        if (duration == 0.0f && a->dirty) {
            SkAnimationState_update(a->state, 1.0f);
        } else if (std::fabs(frame - stored) <= kFrameEpsilon) {
            if (frame == stored && a->dirty) SkAnimationState_update(a->state, 0.0f);
        } else {
            int32_t direction = 0;
            // A step of half the animation or more does not show which way it plays, so it is
            // recorded as 0.
            if (std::fabs(frame - stored) < duration / 2.0f) direction = frame > stored ? 1 : -1;
            float from = stored, to = frame;
            // Carrying on across the loop's end should take the short way. In 30 frames, going
            // from 28 to 2 after a forward step makes to 32, a step of 4 and not -26. Going from 2
            // to 28 after a backward step makes from 32, a step of -4.
            if (stored < frame && a->direction < 0) from = stored + duration;
            if (stored > frame && a->direction >= 1) to = frame + duration;
            float dt = float(double(to - from) * (1.0 / SkeletonAnimation_FrameRate(sprite)));
            if (dt < 0.0f) {
                // Backward time is applied to the entries by hand; the state then gets a step of
                // 0, so its own update still runs.
                Rewind(a->state, dt);
                dt = 0.0f;
            }
            SkAnimationState_update(a->state, dt);
            a->frame = duration > 0.0f ? WrapInto(frame, duration) : frame;
            a->direction = direction;
        }
        SkAnimationState_apply(a->state, skeleton);
        skeleton->x = x;
        skeleton->y = y;
        skeleton->scaleX = xscale;
        skeleton->scaleY = yscale;
        a->angle = angle;
        a->dirty = false;
    }
    if (!changed && instance == nullptr) return false;
    // Scripts may move bones between the animation and the world transforms.
    if (instance != nullptr && instance->m_objectKind == OBJECT_KIND_INSTANCE)
        PerformOther(instance, EVENT_OTHER_ANIMATION_UPDATE);
    SkSkeleton_updateWorldTransform(skeleton);
    if (a->bounds != nullptr) {
        SkSkeletonBounds_update(a->bounds, skeleton, true);
        // The update above rebuilds the polygons unturned, so the angle is applied afresh and does
        // not add up from pose to pose.
        if (a->angle != 0.0f) SkeletonBounds_Rotate(a->bounds, -a->angle, skeleton->x, skeleton->y);
    }
    return changed;
}

void SkeletonAnimation_SyncFromInstance(SkeletonAnimation* a, CInstance* instance) {
    // The wrapped frames keep a loop from looking like a jump back. With a duration of 30, stored
    // frame 29, index 1 and 30 wrapped frames, the frame is 31: a step of 2, after which ApplyPose
    // stores 1. Clearing them prevents a second count.
    const float frame = instance->GetImageIndex() + instance->m_wrappedFrames;
    instance->m_wrappedFrames = 0.0f;
    SkeletonCurrentInstanceScope current(instance);
    // The null instance keeps the Animation Update event from running and lets an unchanged pose
    // return early. The sprite must then be passed, as it sets the frame rate.
    SkeletonAnimation_ApplyPose(a, nullptr, Sprite_Get(instance->m_spriteIndex), frame, instance->m_x, instance->m_y,
                                instance->m_imageXScale, instance->m_imageYScale, instance->m_imageAngle);
}

void SkeletonAnimation_EventListener(SkAnimationState* /*state*/, SkEventType type, SkTrackEntry* entry,
                                     SkEvent* event) {
    if (type != SK_EVENT_EVENT || event == nullptr || event->data == nullptr) return;
    CInstance* instance = g_SkeletonCurrentInstance;
    if (instance == nullptr) return;
    const SkEventData* data = event->data;
    const char* text = event->stringValue != nullptr ? event->stringValue
                       : data->stringValue != nullptr ? data->stringValue
                                                      : "";
    const int32_t map = DsMap_CreateFromPairs(
        5, "name", 0.0, data->name != nullptr ? data->name : "", "track",
        double(entry != nullptr ? entry->trackIndex : 0), nullptr, "integer", double(event->intValue), nullptr,
        "float", double(event->floatValue), nullptr, "string", 0.0, text);
    // The scope has to last until the event returns, since the event reads the map while it runs.
    EventDataMapScope scope(map);
    PerformOther(instance, EVENT_OTHER_ANIMATION_EVENT);
}

void SkeletonAnimation_CopyFrom(SkeletonAnimation* a, const SkeletonAnimation* source) {
    SkeletonAnimation_InitFromData(a, source->data);
    if (a->skeleton == nullptr || source->skeleton == nullptr) return;
    if (source->state != nullptr)
        for (int32_t t = 0; t < source->state->tracksCount; ++t) {
            // Tracks are started afresh by name; the pose at the end moves them on to the source's
            // frame.
            const SkAnimation* animation = Playing(source->state->tracks[t]);
            if (animation != nullptr) SkeletonAnimation_SetTrackAnimation(a, animation->name, t, true, nullptr);
        }
    if (source->heldSkin != nullptr) {
        SkeletonAnimation_SetSkinObject(a, source->heldSkin);
    } else {
        const SkSkin* skin = source->skeleton->skin;
        SkeletonAnimation_SetSkinByName(a, skin != nullptr && skin->name != nullptr ? skin->name : "");
    }
    // Custom attachments must exist before the slots below ask for them by name.
    for (int32_t i = 0; i < source->customCount; ++i) {
        const SkRegionAttachment* r = source->customAttachments[i];
        const SkAtlasRegion* region = source->customAtlases[i]->regions;
        if (r->super.type != SK_ATTACHMENT_REGION || region == nullptr) continue;
        const float colour[4] = {r->colour.r, r->colour.g, r->colour.b, r->colour.a};
        SkeletonAnimation_CreateCustomAttachment(a, region->name, region->page->name,
                                                 SkeletonPage_TextureIndex(region->page), region->width,
                                                 region->height, region->u, region->v, region->u2, region->v2, r->x,
                                                 r->y, r->scaleX, r->scaleY, r->rotation, colour, false);
    }
    for (int32_t s = 0; s < source->skeleton->slotsCount; ++s) {
        const SkSlot* slot = source->skeleton->slots[s];
        if (slot->attachment != nullptr)
            SkeletonAnimation_SetAttachment(a, slot->data->name, slot->attachment->name, false);
    }
    // Copied after the tracks are set, so these mix times do not blend the starting animation into
    // the source's.
    if (source->stateData != nullptr)
        for (int32_t m = 0; m < source->stateData->mixesCount; ++m) {
            const SkAnimationStateData::Mix& mix = source->stateData->mixes[m];
            SkAnimationStateData_setMix(a->stateData, mix.from, mix.to, mix.duration);
        }
    a->drawCollision = source->drawCollision;
    a->skeleton->x = -source->skeleton->x;
    const SkBone* root = source->skeleton->root;
    SkeletonAnimation_ApplyPose(a, nullptr, nullptr, source->frame, source->skeleton->x, source->skeleton->y,
                                root != nullptr ? root->scaleX : 1.0f, root != nullptr ? root->scaleY : 1.0f,
                                source->angle);
    // The move to the source's frame says nothing about the way of play. Left in place, its
    // direction could make the next step look like one across the loop's end.
    a->direction = 0;
    a->dirty = false;
}
