// Tracks of animations, mixed from one entry to the next, and the mix durations between pairs.
#include <cmath>
#include <cstring>

#include "SkeletonRuntime/SkInternal.h"

namespace {
// Shared by every state: it never changes.
SkTimeline* const kNoTimelines[1] = {nullptr};
// No duration, timelines or properties: applying it poses nothing, and mixing to it lets
// everything keyed before fade to setup. Its name and array are static, so it must not reach
// SkAnimation_dispose.
const SkAnimation kEmpty = {const_cast<char*>("<empty>"), 0, 0, const_cast<SkTimeline**>(kNoTimelines), 0, nullptr};
} // namespace

const SkAnimation* SkAnimation_empty() {
    return &kEmpty;
}

SkAnimationStateData* SkAnimationStateData_create(SkSkeletonData* data) {
    SkAnimationStateData* stateData = SK_NEW(SkAnimationStateData);
    // Borrowed, not owned: SkAnimationStateData_dispose leaves the skeleton data alone, and
    // lookups by name need it alive.
    stateData->skeletonData = data;
    return stateData;
}

void SkAnimationStateData_dispose(SkAnimationStateData* stateData) {
    if (stateData == nullptr) return;
    Sk_free(stateData->mixes);
    QX_FREE(stateData);
}

void SkAnimationStateData_setMix(SkAnimationStateData* stateData, const SkAnimation* from,
                                 const SkAnimation* to, float duration) {
    for (int32_t i = 0; i < stateData->mixesCount; ++i) {
        SkAnimationStateData::Mix& mix = stateData->mixes[i];
        // The pair is ordered and compared by pointer, so walk to run and run to walk have
        // separate durations. Setting a pair again overwrites it, which keeps one entry per pair.
        if (mix.from == from && mix.to == to) {
            mix.duration = duration;
            return;
        }
    }
    Sk_grow(reinterpret_cast<void**>(&stateData->mixes), &stateData->mixesCapacity, stateData->mixesCount + 1,
            sizeof(SkAnimationStateData::Mix));
    stateData->mixes[stateData->mixesCount++] = {from, to, duration};
}

bool SkAnimationStateData_setMixByName(SkAnimationStateData* stateData, const char* fromName,
                                       const char* toName, float duration) {
    const SkAnimation* from = SkSkeletonData_findAnimation(stateData->skeletonData, fromName);
    const SkAnimation* to = SkSkeletonData_findAnimation(stateData->skeletonData, toName);
    // Both names must be found before anything is stored, so a failure leaves the mixes as they
    // were.
    if (from == nullptr || to == nullptr) return false;
    SkAnimationStateData_setMix(stateData, from, to, duration);
    return true;
}

float SkAnimationStateData_getMix(const SkAnimationStateData* stateData, const SkAnimation* from,
                                  const SkAnimation* to) {
    for (int32_t i = 0; i < stateData->mixesCount; ++i) {
        const SkAnimationStateData::Mix& mix = stateData->mixes[i];
        if (mix.from == from && mix.to == to) return mix.duration;
    }
    // Pairs that were not set use the common default.
    return stateData->defaultMix;
}

namespace {

void Tell(SkAnimationState* state, SkEventType type, SkTrackEntry* entry, SkEvent* event = nullptr) {
    // Runs in the middle of the caller's work. The entry is valid during the call, but after
    // SK_EVENT_DISPOSE it is freed.
    if (state->listener != nullptr) state->listener(state, type, entry, event);
}

// Frees the entry and every entry it mixes from, telling the listener of each.
void DisposeChain(SkAnimationState* state, SkTrackEntry* entry, bool ended) {
    while (entry != nullptr) {
        // Read before the entry is freed, since the chain is linked through it. A null entry skips
        // the loop, so empty tracks may be passed.
        SkTrackEntry* from = entry->mixingFrom;
        if (ended) Tell(state, SK_EVENT_END, entry);
        Tell(state, SK_EVENT_DISPOSE, entry);
        QX_FREE(entry);
        entry = from;
    }
}

float AnimationTime(const SkTrackEntry* entry) {
    const float duration = entry->animation->duration;
    if (duration <= 0) return 0;
    if (entry->loop) return std::fmod(entry->trackTime, duration);
    // Without looping the time stops at the end, so the last pose holds: track time 3 in a 2
    // second animation gives 2.
    return entry->trackTime < duration ? entry->trackTime : duration;
}

void UpdateEntry(SkAnimationState* state, SkTrackEntry* entry, float delta) {
    const float before = entry->trackTime;
    entry->trackTime += delta * entry->timeScale;
    const float duration = entry->animation->duration;
    if (duration > 0 && entry->animation != &kEmpty) {
        const bool completes = entry->loop
                                   ? std::floor(entry->trackTime / duration) > std::floor(before / duration)
                                   : (before < duration && entry->trackTime >= duration);
        if (completes) Tell(state, SK_EVENT_COMPLETE, entry);
    }
    SkTrackEntry* from = entry->mixingFrom;
    if (from == nullptr) return;
    // The entry mixed from keeps playing during the mix, and a mix further down the chain advances
    // first.
    UpdateEntry(state, from, delta);
    // The mix runs on the state's time; the entry's own timeScale does not stretch it.
    entry->mixTime += delta;
    if (entry->mixTime >= entry->mixDuration) {
        // Unlinked before the chain is freed, so the entry holds no pointer to freed entries while
        // the listener runs.
        entry->mixingFrom = nullptr;
        for (const SkTrackEntry* e = from; e != nullptr && entry->fadingOutCount < 4; e = e->mixingFrom) {
            // The animations are kept because the entries are about to go. The next ApplyEntry
            // puts what they alone keyed fully back to setup; at most four are remembered.
            entry->fadingOut[entry->fadingOutCount++] = e->animation;
        }
        DisposeChain(state, from, true);
    }
}

float MixOf(const SkTrackEntry* entry) {
    // No mix means full weight, and the division below needs a duration above 0. At 0.1 of 0.4
    // seconds the weight is 0.25.
    if (entry->mixDuration <= 0) return 1;
    const float mix = entry->mixTime / entry->mixDuration;
    return mix < 1 ? mix : 1;
}

// Every animation an entry mixes from fades toward setup where the entry's own animation keys nothing.
void FadeUnkeyed(const SkTrackEntry* from, const SkAnimation* to, SkSkeleton* skeleton, float alpha) {
    for (; from != nullptr; from = from->mixingFrom)
        SkAnimation_fadeToSetup(from->animation, to, skeleton, alpha);
}

void ApplyEntry(SkAnimationState* state, SkTrackEntry* entry, SkSkeleton* skeleton, SkMixBlend blend,
                SkEventList* events) {
    // A looping entry passes its unwrapped track time, because SkAnimation_apply wraps it for the
    // pose and needs the whole value to count event crossings.
    const float time = entry->loop ? entry->trackTime : AnimationTime(entry);
    if (entry->mixingFrom != nullptr) {
        // The pose mixed from first, without its events; then this entry's pose by the mix's weight.
        ApplyEntry(state, entry->mixingFrom, skeleton, blend, nullptr);
        const float mix = MixOf(entry);
        SkAnimation_apply(entry->animation, skeleton, entry->animationLast, time, entry->loop, events, mix,
                          SK_MIX_REPLACE);
        // After the entry's own pose, and by the same weight, so that unkeyed properties reach
        // setup just as the mix completes.
        FadeUnkeyed(entry->mixingFrom, entry->animation, skeleton, mix);
    } else {
        SkAnimation_apply(entry->animation, skeleton, entry->animationLast, time, entry->loop, events, 1,
                          blend);
        // One pass at full weight finishes the fades that the last update cut short, then the list
        // is emptied.
        for (int32_t i = 0; i < entry->fadingOutCount; ++i) {
            SkAnimation_fadeToSetup(entry->fadingOut[i], entry->animation, skeleton, 1);
        }
        entry->fadingOutCount = 0;
    }
    // The next apply counts events from here. Entries being mixed from move on too, though their
    // events are not collected.
    entry->animationLast = time;
}

SkTrackEntry* NewEntry(int32_t trackIndex, const SkAnimation* animation, bool loop) {
    SkTrackEntry* entry = SK_NEW(SkTrackEntry);
    entry->animation = animation;
    entry->trackIndex = trackIndex;
    entry->loop = loop;
    entry->timeScale = 1;
    // Below any valid time, which marks the entry as not applied yet and lets events keyed at 0 be
    // told.
    entry->animationLast = -1;
    return entry;
}

} // namespace

SkAnimationState* SkAnimationState_create(SkAnimationStateData* data) {
    SkAnimationState* state = SK_NEW(SkAnimationState);
    state->data = data;
    state->timeScale = 1;
    return state;
}

void SkAnimationState_dispose(SkAnimationState* state) {
    if (state == nullptr) return;
    // No end is told here, only the disposal of each entry. The state's data is not freed.
    for (int32_t i = 0; i < state->tracksCount; ++i) DisposeChain(state, state->tracks[i], false);
    Sk_free(state->tracks);
    QX_FREE(state);
}

void SkAnimationState_update(SkAnimationState* state, float delta) {
    // The state's timeScale covers all tracks, and each entry's own scale comes on top of it. Only
    // clocks and mixes move here; the skeleton changes in SkAnimationState_apply.
    delta *= state->timeScale;
    for (int32_t i = 0; i < state->tracksCount; ++i) {
        if (state->tracks[i] != nullptr) UpdateEntry(state, state->tracks[i], delta);
    }
}

void SkAnimationState_apply(SkAnimationState* state, SkSkeleton* skeleton) {
    SkEventList events{};
    // A listener's error may unwind through here (a script error in the event it ran): the list goes
    // either way.
    struct Release {
        SkEventList* list;
        ~Release() { SkEventList_free(list); }
    } release{&events};
    for (int32_t i = 0; i < state->tracksCount; ++i) {
        SkTrackEntry* entry = state->tracks[i];
        if (entry == nullptr) continue;
        // Emptied for each track, while the array keeps its capacity.
        events.count = 0;
        // Track 0 starts from the setup pose and higher tracks go over what lies below. Events are
        // told only after the track's pose is complete.
        ApplyEntry(state, entry, skeleton, i == 0 ? SK_MIX_SETUP : SK_MIX_REPLACE, &events);
        // The listener may change the tracks: the entry is looked up again for each event.
        for (int32_t e = 0; e < events.count && i < state->tracksCount && state->tracks[i] == entry; ++e) {
            Tell(state, SK_EVENT_EVENT, entry, events.items[e]);
        }
    }
}

namespace {

// Starts animation on the track, mixing from the current entry for mix seconds (null: the state
// data's duration for the pair); a mix of 0 lets the current entry go at once.
SkTrackEntry* Begin(SkAnimationState* state, int32_t trackIndex, const SkAnimation* animation, bool loop,
                    const float* mix) {
    if (trackIndex < 0 || animation == nullptr) return nullptr;
    if (trackIndex >= state->tracksCount) {
        state->tracks = static_cast<SkTrackEntry**>(
            QX_REALLOC(state->tracks, sizeof(SkTrackEntry*) * static_cast<uint64_t>(trackIndex + 1)));
        // Tracks skipped over must be null, since update, apply and dispose look at each one.
        for (int32_t i = state->tracksCount; i <= trackIndex; ++i) state->tracks[i] = nullptr;
        state->tracksCount = trackIndex + 1;
    }
    SkTrackEntry* entry = NewEntry(trackIndex, animation, loop);
    SkTrackEntry* current = state->tracks[trackIndex];
    if (current != nullptr) {
        Tell(state, SK_EVENT_INTERRUPT, current);
        // Settled while current still exists, since the pair lookup reads its animation.
        entry->mixDuration =
            mix != nullptr ? *mix : SkAnimationStateData_getMix(state->data, current->animation, animation);
        if (entry->mixDuration > 0) {
            // The new entry takes over current with whatever it still mixes from, so interrupting
            // a mix makes the chain longer instead of cutting it.
            entry->mixingFrom = current;
        } else {
            entry->mixDuration = 0;
            DisposeChain(state, current, true);
        }
    }
    // Stored before the start is told, so a listener asking for the current entry gets the new
    // one.
    state->tracks[trackIndex] = entry;
    Tell(state, SK_EVENT_START, entry);
    return entry;
}

} // namespace

SkTrackEntry* SkAnimationState_setAnimation(SkAnimationState* state, int32_t trackIndex,
                                            const SkAnimation* animation, bool loop) {
    return Begin(state, trackIndex, animation, loop, nullptr);
}

SkTrackEntry* SkAnimationState_setAnimationByName(SkAnimationState* state, int32_t trackIndex,
                                                  const char* name, bool loop) {
    const SkAnimation* animation = SkSkeletonData_findAnimation(state->data->skeletonData, name);
    // An unknown name leaves the track playing what it had.
    return animation != nullptr ? SkAnimationState_setAnimation(state, trackIndex, animation, loop) : nullptr;
}

SkTrackEntry* SkAnimationState_setEmptyAnimation(SkAnimationState* state, int32_t trackIndex,
                                                 float mixDuration) {
    // The negated test turns NaN into 0 as well as negative durations.
    if (!(mixDuration >= 0)) mixDuration = 0;
    return Begin(state, trackIndex, &kEmpty, false, &mixDuration);
}

void SkAnimationState_clearTrack(SkAnimationState* state, int32_t trackIndex) {
    if (trackIndex < 0 || trackIndex >= state->tracksCount) return;
    // Only entries go; no skeleton is touched, so it keeps the pose last applied.
    DisposeChain(state, state->tracks[trackIndex], true);
    state->tracks[trackIndex] = nullptr;
}

void SkAnimationState_clearTracks(SkAnimationState* state) {
    // tracksCount stays the same, so the emptied tracks are ready for reuse.
    for (int32_t i = 0; i < state->tracksCount; ++i) SkAnimationState_clearTrack(state, i);
}

SkTrackEntry* SkAnimationState_getCurrent(const SkAnimationState* state, int32_t trackIndex) {
    // Null means an empty track as well as an index out of range. The entry returned stays owned
    // by the state and is valid until its disposal is told.
    if (trackIndex < 0 || trackIndex >= state->tracksCount) return nullptr;
    return state->tracks[trackIndex];
}
