// Animations: timelines of keys with their curves, applied to a skeleton with a weight.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "SkeletonRuntime/SkInternal.h"

// Evaluates keyed timelines and writes the results into a skeleton's bones, slots and draw order.
// SkAnimation_apply brings the time into the loop and hands each timeline to ApplyTimeline, which
// finds the key, interpolates and blends by alpha; event timelines only add to a list.
// SkAnimation_fadeToSetup goes the other way and pulls toward the setup pose what a second
// animation does not key. It compares sorted property lists, so SkAnimation_indexProperties must
// run once an animation's timelines are in place. The dispose functions free a timeline along with
// the names, orders and events it owns.
void SkTimeline_dispose(SkTimeline* timeline) {
    if (timeline == nullptr) return;
    for (int32_t i = 0; i < timeline->frameCount; ++i) {
        // The three arrays are optional, depending on what the timeline keys. Their elements go
        // first, while the arrays that hold the pointers still exist.
        if (timeline->attachmentNames != nullptr) Sk_free(timeline->attachmentNames[i]);
        if (timeline->drawOrders != nullptr) Sk_free(timeline->drawOrders[i]);
        if (timeline->events != nullptr) SkEvent_dispose(timeline->events[i]);
    }
    Sk_free(timeline->attachmentNames);
    Sk_free(timeline->drawOrders);
    Sk_free(timeline->events);
    Sk_free(timeline->frames);
    Sk_free(timeline->curves);
    QX_FREE(timeline);
}

void SkAnimation_dispose(SkAnimation* animation) {
    if (animation == nullptr) return;
    Sk_free(animation->properties);
    // The animation owns its timelines, so no pointer to one of them, or to an event inside it,
    // may be used after this.
    for (int32_t i = 0; i < animation->timelinesCount; ++i) SkTimeline_dispose(animation->timelines[i]);
    Sk_free(animation->timelines);
    Sk_free(animation->name);
    QX_FREE(animation);
}

void SkEventList_free(SkEventList* list) {
    // Only the array of pointers is freed. The events belong to their timelines, which dispose of
    // them.
    Sk_free(list->items);
    *list = {};
}

namespace {

// A cubic Bezier in one dimension: p0 at t = 0, p3 at t = 1, with p1 and p2 pulling in between.
// BezierValue calls it once for times and once for values.
float Cubic(float p0, float p1, float p2, float p3, float t) {
    const float u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// The curve's value at time between keys (t0, v0) and (t1, v1). The reader keeps the control points'
// times within [t0, t1], so the time along the curve only grows and bisection finds it.
float BezierValue(const SkCurve& curve, float t0, float v0, float t1, float v1, float time) {
    float low = 0, high = 1;
    // Each round halves the interval of the curve parameter, so 24 rounds narrow it to about 6e-8,
    // near the precision of a float around 1. The fixed count also bounds the work whatever the
    // control points are.
    for (int32_t i = 0; i < 24; ++i) {
        const float mid = (low + high) / 2;
        if (Cubic(t0, curve.cx1, curve.cx2, t1, mid) < time) {
            low = mid;
        } else {
            high = mid;
        }
    }
    // The parameter found on the time axis is put into the value axis, which gives the curve's
    // height at that time.
    return Cubic(v0, curve.cy1, curve.cy2, v1, (low + high) / 2);
}

// The last key at or before time (the caller made sure time is not before the first).
int32_t KeyAt(const SkTimeline* timeline, float time) {
    // A frame is frameEntries floats wide, its time first and its values after it, so the time of
    // key k is at k * entries.
    const int32_t entries = timeline->frameEntries;
    int32_t low = 0, high = timeline->frameCount - 1;
    while (low < high) {
        // Rounded up, because low = mid must make progress: with low 2 and high 3, rounding down
        // would give 2 again and never end. For key times 0, 1, 2 and time 1.5, mid is 1, then 2,
        // which is too late, and key 1 remains.
        const int32_t mid = (low + high + 1) / 2;
        if (timeline->frames[mid * entries] <= time) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}

// Value v of the timeline at time, interpolated from key to the key after it by the curve stored
// for that key and value.
float ValueBetween(const SkTimeline* timeline, int32_t key, float time, int32_t v) {
    const int32_t entries = timeline->frameEntries;
    const float* frame = &timeline->frames[key * entries];
    // Past the last key its value holds; there is no next frame to read.
    if (key + 1 >= timeline->frameCount) return frame[1 + v];
    const float* next = frame + entries;
    // Curves are laid out per key and then per value, without a slot for the time: with 3 entries,
    // key 2 and value 1 use curve 5.
    const SkCurve& curve = timeline->curves[key * (entries - 1) + v];
    switch (curve.type) {
    case SK_CURVE_STEPPED:
        return frame[1 + v];
    case SK_CURVE_BEZIER:
        return BezierValue(curve, frame[0], frame[1 + v], next[0], next[1 + v], time);
    case SK_CURVE_LINEAR:
        break;
    }
    const float span = next[0] - frame[0];
    // Two keys at the same time would divide by zero; t = 0 then takes the earlier key's value.
    const float t = span > 0 ? (time - frame[0]) / span : 0;
    return frame[1 + v] + (next[1 + v] - frame[1 + v]) * t;
}

// Into [-180, 180]. Rotations are read within 1e7 degrees, so the turn count fits an int32 and the
// cast rounds without a library call on every mixed bone.
float WrapDegrees(float degrees) {
    // 270 degrees are 0.75 turns; adding 0.5 and cutting the fraction gives 1, so the result is
    // -90. The half takes the sign of turns because the cast cuts toward zero: -270 becomes 90.
    const float turns = degrees / 360;
    // A rotation set from outside the reader may be anything: only a sane one takes the quick road.
    if (!(std::fabs(turns) < 1e9f)) return std::remainder(degrees, 360.0f);
    return degrees - 360 * static_cast<float>(static_cast<int32_t>(turns + (turns >= 0 ? 0.5f : -0.5f)));
}

// alpha 0 keeps from and alpha 1 arrives at to: from 10 toward 20 by 0.25 is 12.5.
float Toward(float from, float to, float alpha) {
    return from + (to - from) * alpha;
}

void ApplyColour(SkColour* colour, const SkColour& setup, const float* target, float alpha,
                 SkMixBlend blend) {
    // SK_MIX_SETUP starts from the setup colour and forgets the slot's present one; the other
    // blends start from what is there, so they build on an earlier pose.
    const SkColour base = blend == SK_MIX_SETUP ? setup : *colour;
    colour->r = Toward(base.r, target[0], alpha);
    colour->g = Toward(base.g, target[1], alpha);
    colour->b = Toward(base.b, target[2], alpha);
    colour->a = Toward(base.a, target[3], alpha);
}

void SetupDrawOrder(SkSkeleton* skeleton) {
    // Only the order array is rewritten. The slots array keeps its setup order, which is what key
    // orders index into.
    for (int32_t i = 0; i < skeleton->slotsCount; ++i) skeleton->drawOrder[i] = skeleton->slots[i];
}

void SetupAttachment(SkSkeleton* skeleton, SkSlot* slot) {
    const char* name = slot->data->attachmentName;
    // A slot without a name in its setup data shows nothing, so the attachment is cleared rather
    // than left from an earlier pose.
    slot->attachment =
        name != nullptr ? SkSkeleton_getAttachmentForSlotIndex(skeleton, slot->data->index, name) : nullptr;
}

// One value pair's timeline on a bone: translate, scale and shear.
void ApplyPair(const SkTimeline* timeline, SkBone* bone, int32_t key, float time, float alpha,
               SkMixBlend blend) {
    const SkBoneData* setup = bone->data;
    const float vx = ValueBetween(timeline, key, time, 0), vy = ValueBetween(timeline, key, time, 1);
    float *x, *y;
    float sx, sy, tx, ty;
    switch (timeline->type) {
    case SK_TIMELINE_TRANSLATE:
        // Keys hold offsets from the setup pose: a setup x of 10 and a key of 5 aim at 15. sx and
        // sy remain as the base for SK_MIX_SETUP.
        x = &bone->x, y = &bone->y, sx = setup->x, sy = setup->y, tx = sx + vx, ty = sy + vy;
        break;
    case SK_TIMELINE_SCALE:
        // Scale keys are factors, not offsets: a setup scale of 2 and a key of 1.5 aim at 3, and a
        // key of 1 leaves the setup scale.
        x = &bone->scaleX, y = &bone->scaleY, sx = setup->scaleX, sy = setup->scaleY, tx = sx * vx,
        ty = sy * vy;
        break;
    default:
        x = &bone->shearX, y = &bone->shearY, sx = setup->shearX, sy = setup->shearY, tx = sx + vx,
        ty = sy + vy;
        break;
    }
    *x = Toward(blend == SK_MIX_SETUP ? sx : *x, tx, alpha);
    *y = Toward(blend == SK_MIX_SETUP ? sy : *y, ty, alpha);
}

// Number of n >= 0 with keyTime + n x duration <= time (one at most when not looping).
int64_t Crossings(float keyTime, float time, float duration, bool loop) {
    // For a key at 0.5 in a loop of 1 second, time 2.5 gives 3 crossings, at 0.5, 1.5 and 2.5.
    // CollectEvents subtracts the count at the last time from this one.
    if (time < keyTime) return 0;
    if (!loop || duration <= 0) return 1;
    // A tiny duration makes the loop count huge; the caller tells a key at most 64 times anyway.
    const double loops = std::floor((static_cast<double>(time) - keyTime) / duration);
    // Limited before the cast, since a double too large for int64_t has no defined conversion.
    return loops < 1e6 ? static_cast<int64_t>(loops) + 1 : 1000001;
}

void AddEvent(SkEventList* list, SkEvent* event) {
    // Room for one more pointer is made before the write. The list borrows the event, so the
    // animation must outlive the list's use.
    Sk_grow(reinterpret_cast<void**>(&list->items), &list->capacity, list->count + 1, sizeof(SkEvent*));
    list->items[list->count++] = event;
}

void CollectEvents(const SkTimeline* timeline, float lastTime, float time, float duration, bool loop,
                   SkEventList* events) {
    // Event frames are a time alone, so the key index is also the index into frames.
    for (int32_t i = 0; i < timeline->frameCount; ++i) {
        const float keyTime = timeline->frames[i];
        // The span excludes lastTime and includes time, so a key on the border between two updates
        // is told once. A negative lastTime means not applied yet, which lets a key at 0 count in
        // the first update.
        int64_t n = Crossings(keyTime, time, duration, loop) -
                    (lastTime < 0 ? 0 : Crossings(keyTime, lastTime, duration, loop));
        // An update spanning many loops still tells each key a bounded number of times.
        if (n > 64) n = 64;
        // When time has gone backwards n is zero or negative, and nothing is added.
        for (; n > 0; --n) AddEvent(events, timeline->events[i]);
    }
}

void ApplyTimeline(const SkTimeline* timeline, SkSkeleton* skeleton, float time, float alpha,
                   SkMixBlend blend) {
    // The count is tested first because an empty timeline has no frames[0]. KeyAt may only be
    // called when this is false.
    const bool before = timeline->frameCount == 0 || time < timeline->frames[0];
    switch (timeline->type) {
    case SK_TIMELINE_ROTATE: {
        SkBone* bone = skeleton->bones[timeline->index];
        if (before) {
            // Before the first key the timeline has no value. With SK_MIX_SETUP the bone goes back
            // to its setup pose; otherwise the pose from an earlier animation or track stays.
            if (blend == SK_MIX_SETUP) bone->rotation = bone->data->rotation;
            return;
        }
        const float target = bone->data->rotation + ValueBetween(timeline, KeyAt(timeline, time), time, 0);
        if (blend == SK_MIX_SETUP) {
            // Not wrapped: the target is the setup rotation plus the keyed value, so a key of 720
            // degrees keeps both its turns.
            bone->rotation = Toward(bone->data->rotation, target, alpha);
        } else {
            // The present rotation may come from another animation, so the short way is taken:
            // from 170 to -170 the difference of -340 wraps to 20, and half the weight gives 180.
            bone->rotation += WrapDegrees(target - bone->rotation) * alpha;
        }
        return;
    }
    case SK_TIMELINE_TRANSLATE:
    case SK_TIMELINE_SCALE:
    case SK_TIMELINE_SHEAR: {
        SkBone* bone = skeleton->bones[timeline->index];
        if (before) {
            if (blend != SK_MIX_SETUP) return;
            const SkBoneData* setup = bone->data;
            if (timeline->type == SK_TIMELINE_TRANSLATE) bone->x = setup->x, bone->y = setup->y;
            if (timeline->type == SK_TIMELINE_SCALE)
                bone->scaleX = setup->scaleX, bone->scaleY = setup->scaleY;
            if (timeline->type == SK_TIMELINE_SHEAR)
                bone->shearX = setup->shearX, bone->shearY = setup->shearY;
            return;
        }
        ApplyPair(timeline, bone, KeyAt(timeline, time), time, alpha, blend);
        return;
    }
    case SK_TIMELINE_ATTACHMENT: {
        SkSlot* slot = skeleton->slots[timeline->index];
        if (before) {
            if (blend == SK_MIX_SETUP) SetupAttachment(skeleton, slot);
            return;
        }
        // Attachments cannot be blended, so alpha has no say: the key's name applies at any
        // weight. A null name hides the slot's attachment.
        const char* name = timeline->attachmentNames[KeyAt(timeline, time)];
        slot->attachment =
            name != nullptr ? SkSkeleton_getAttachmentForSlotIndex(skeleton, timeline->index, name) : nullptr;
        return;
    }
    case SK_TIMELINE_COLOUR:
    case SK_TIMELINE_TWO_COLOUR: {
        SkSlot* slot = skeleton->slots[timeline->index];
        const SkSlotData* setup = slot->data;
        if (before) {
            if (blend != SK_MIX_SETUP) return;
            slot->colour = setup->colour;
            if (slot->darkColour != nullptr && setup->darkColour != nullptr)
                *slot->darkColour = *setup->darkColour;
            return;
        }
        const int32_t key = KeyAt(timeline, time);
        // Room for the widest case, two colours: four values for the light colour and three for
        // the dark one.
        float target[7];
        for (int32_t v = 0; v < timeline->frameEntries - 1; ++v)
            target[v] = ValueBetween(timeline, key, time, v);
        ApplyColour(&slot->colour, setup->colour, target, alpha, blend);
        if (timeline->type == SK_TIMELINE_TWO_COLOUR && slot->darkColour != nullptr &&
            setup->darkColour != nullptr) {
            // The dark colour's keys carry no alpha, so 1 fills the fourth place that ApplyColour
            // reads.
            const float dark[4] = {target[4], target[5], target[6], 1};
            ApplyColour(slot->darkColour, *setup->darkColour, dark, alpha, blend);
        }
        return;
    }
    case SK_TIMELINE_DRAW_ORDER: {
        if (before) {
            if (blend == SK_MIX_SETUP) SetupDrawOrder(skeleton);
            return;
        }
        const int32_t* order = timeline->drawOrders[KeyAt(timeline, time)];
        // A key without an order stands for the setup order.
        if (order == nullptr) {
            SetupDrawOrder(skeleton);
            return;
        }
        // Each entry of order is an index into the setup-ordered slots, so order needs slotsCount
        // valid entries.
        for (int32_t i = 0; i < skeleton->slotsCount; ++i) skeleton->drawOrder[i] = skeleton->slots[order[i]];
        return;
    }
    case SK_TIMELINE_EVENT:
        // SkAnimation_apply sends event timelines to CollectEvents instead.
        return;
    }
}

// What a timeline drives, so that two timelines of different animations can be matched.
int64_t PropertyOf(const SkTimeline* timeline) {
    SkTimelineType type = timeline->type;
    // Both kinds drive the slot's colour, so they share one property and match each other across
    // animations.
    if (type == SK_TIMELINE_TWO_COLOUR) type = SK_TIMELINE_COLOUR;
    // Type in the high half, index in the low half. The cast to uint32_t keeps a negative index
    // from spreading its sign bits over the type.
    return (static_cast<int64_t>(type) << 32) | static_cast<uint32_t>(timeline->index);
}

bool Keys(const SkAnimation* animation, int64_t property) {
    if (animation == nullptr) return false;
    // Finds the first property not less than the one sought; this needs the sorted list from
    // SkAnimation_indexProperties. Without an animation nothing is keyed.
    int32_t low = 0, high = animation->propertiesCount;
    while (low < high) {
        const int32_t mid = (low + high) / 2;
        if (animation->properties[mid] < property) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low < animation->propertiesCount && animation->properties[low] == property;
}

// Moves what the timeline drives from its present state toward setup by alpha. The timeline's keys
// are not read, only its type and index.
void FadeTimeline(const SkTimeline* timeline, SkSkeleton* skeleton, float alpha) {
    switch (timeline->type) {
    case SK_TIMELINE_ROTATE: {
        SkBone* bone = skeleton->bones[timeline->index];
        bone->rotation += WrapDegrees(bone->data->rotation - bone->rotation) * alpha;
        return;
    }
    case SK_TIMELINE_TRANSLATE: {
        SkBone* bone = skeleton->bones[timeline->index];
        bone->x = Toward(bone->x, bone->data->x, alpha);
        bone->y = Toward(bone->y, bone->data->y, alpha);
        return;
    }
    case SK_TIMELINE_SCALE: {
        SkBone* bone = skeleton->bones[timeline->index];
        bone->scaleX = Toward(bone->scaleX, bone->data->scaleX, alpha);
        bone->scaleY = Toward(bone->scaleY, bone->data->scaleY, alpha);
        return;
    }
    case SK_TIMELINE_SHEAR: {
        SkBone* bone = skeleton->bones[timeline->index];
        bone->shearX = Toward(bone->shearX, bone->data->shearX, alpha);
        bone->shearY = Toward(bone->shearY, bone->data->shearY, alpha);
        return;
    }
    case SK_TIMELINE_COLOUR:
    case SK_TIMELINE_TWO_COLOUR: {
        SkSlot* slot = skeleton->slots[timeline->index];
        const SkColour& c = slot->data->colour;
        const float setup[4] = {c.r, c.g, c.b, c.a};
        // SK_MIX_REPLACE starts from the slot's present colour. With SK_MIX_SETUP both ends would
        // be the setup colour, and the fade would jump there at once.
        ApplyColour(&slot->colour, c, setup, alpha, SK_MIX_REPLACE);
        if (slot->darkColour != nullptr && slot->data->darkColour != nullptr) {
            const SkColour& d = *slot->data->darkColour;
            const float dark[4] = {d.r, d.g, d.b, d.a};
            ApplyColour(slot->darkColour, d, dark, alpha, SK_MIX_REPLACE);
        }
        return;
    }
    case SK_TIMELINE_ATTACHMENT:
    case SK_TIMELINE_DRAW_ORDER:
    case SK_TIMELINE_EVENT:
        // Shown or not: nothing to fade. The setup pose returns once the mix is over.
        if (alpha >= 1 && timeline->type == SK_TIMELINE_ATTACHMENT) {
            SetupAttachment(skeleton, skeleton->slots[timeline->index]);
        } else if (alpha >= 1 && timeline->type == SK_TIMELINE_DRAW_ORDER) {
            SetupDrawOrder(skeleton);
        }
        return;
    }
}

} // namespace

float SkTimeline_valueAt(const SkTimeline* timeline, float time, int32_t v) {
    // v counts values without the time, hence the limit of frameEntries - 1.
    if (timeline->frameCount == 0 || v < 0 || v >= timeline->frameEntries - 1) return 0;
    // Before the first key its value is returned, unlike ApplyTimeline, which leaves the keys out
    // until then.
    if (time < timeline->frames[0]) return timeline->frames[1 + v];
    return ValueBetween(timeline, KeyAt(timeline, time), time, v);
}

void SkAnimation_apply(const SkAnimation* animation, SkSkeleton* skeleton, float lastTime, float time,
                       bool loop, SkEventList* events, float alpha, SkMixBlend blend) {
    const float duration = animation->duration;
    float at = time;
    if (loop && duration > 0) {
        at = std::fmod(time, duration);
        // fmod keeps the sign of time: -0.25 in a loop of 1 gives -0.25, which becomes 0.75.
        if (at < 0) at += duration;
    }
    for (int32_t i = 0; i < animation->timelinesCount; ++i) {
        const SkTimeline* timeline = animation->timelines[i];
        if (timeline->type == SK_TIMELINE_EVENT) {
            // Events get the unwrapped time, since loop crossings are counted from it; the pose
            // timelines below get the wrapped one.
            if (events != nullptr) CollectEvents(timeline, lastTime, time, duration, loop, events);
            continue;
        }
        ApplyTimeline(timeline, skeleton, at, alpha, blend);
    }
}

namespace {
// Whether other keys every property animation keys (both lists sorted): then nothing fades, the
// usual case of a mix between two animations of the same bones.
bool KeysAllOf(const SkAnimation* other, const SkAnimation* animation) {
    if (other == nullptr) return animation->propertiesCount == 0;
    // j only moves forward, so both lists are walked once. It stays on a match, which lets a
    // property that animation lists twice match the same entry again.
    int32_t j = 0;
    for (int32_t i = 0; i < animation->propertiesCount; ++i) {
        const int64_t property = animation->properties[i];
        while (j < other->propertiesCount && other->properties[j] < property) ++j;
        if (j == other->propertiesCount || other->properties[j] != property) return false;
    }
    return true;
}
} // namespace

void SkAnimation_fadeToSetup(const SkAnimation* animation, const SkAnimation* other, SkSkeleton* skeleton,
                             float alpha) {
    if (animation == nullptr || KeysAllOf(other, animation)) return;
    for (int32_t i = 0; i < animation->timelinesCount; ++i) {
        const SkTimeline* timeline = animation->timelines[i];
        // A property that other keys is left alone, because other's own pose already decides it.
        if (!Keys(other, PropertyOf(timeline))) FadeTimeline(timeline, skeleton, alpha);
    }
}

void SkAnimation_indexProperties(SkAnimation* animation) {
    // The old list goes first, so this can run again after the timelines have changed.
    Sk_free(animation->properties);
    const int32_t n = animation->timelinesCount;
    animation->properties = SK_NEW_ARRAY(int64_t, n);
    animation->propertiesCount = n;
    for (int32_t i = 0; i < n; ++i) animation->properties[i] = PropertyOf(animation->timelines[i]);
    // Keys searches this list by halves and KeysAllOf walks it in step with another; both give
    // wrong answers on unsorted properties.
    std::sort(animation->properties, animation->properties + n);
}
