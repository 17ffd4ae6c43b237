// The group operations of QxAL_Audio.h over the process's group registry (AudioGroup.h).
#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/Audio_Voices.h"

namespace {

constexpr const char* kNoGroup = "Index did not map to an existing audio group\n";

// Every null argument of these operations is reported through here, before the registry is asked
// for anything.
QxALResult NullGroupOut() {
    return QxAL_SetError(QxAL_InvalidParameter, "Audio group out-pointer was null\n");
}

} // namespace

QxALResult QxAL_GroupCreate(const char* name, int32_t* group) {
    // A null name is refused with the out-pointer message too, so that text does not tell which of
    // the two arguments was null.
    if (name == nullptr || group == nullptr) return NullGroupOut();
    AudioGroupManager& groups = Audio_Groups();
    AudioGroup* created = groups.CreateGroup(name);
    if (created == nullptr) return QxAL_SetError(QxAL_Failure, "Failed to create audio group\n");
    // The host may register assets before their group: they join it now, in index order.
    for (AudioAsset* asset : Audio_Table(AudioTable_Assets)) {
        if (asset != nullptr && asset->group == created->id) groups.AddAsset(created, asset);
    }
    *group = created->id;
    return QxAL_Success;
}

QxALResult QxAL_GroupDestroy(int32_t group) {
    // The text goes through "%s" so that it is taken as plain data and not as a format.
    if (!Audio_Groups().DestroyGroup(group)) return QxAL_SetError(QxAL_InvalidIndex, "%s", kNoGroup);
    return QxAL_Success;
}

QxALResult QxAL_GroupLoad(int32_t group, void* data) {
    if (!Audio_Groups().LoadGroup(group, data)) {
        return QxAL_SetError(QxAL_InvalidOperation, "Failed to load audio group\n");
    }
    return QxAL_Success;
}

QxALResult QxAL_GroupUnload(int32_t group) {
    if (!Audio_Groups().UnloadGroup(group)) {
        return QxAL_SetError(QxAL_InvalidOperation, "Failed to unload audio group\n");
    }
    return QxAL_Success;
}

// An unknown group is an error here and leaves the out value untouched.
QxALResult QxAL_GroupGetState(int32_t group, int32_t* state) {
    if (state == nullptr) return NullGroupOut();
    const AudioGroup* found = Audio_Groups().FindGroup(group);
    if (found == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kNoGroup);
    *state = found->state.load();
    return QxAL_Success;
}

QxALResult QxAL_GroupGetLoadProgress(int32_t group, double* percent) {
    // There is no lookup of the group first: whatever the registry gives as progress for this
    // number is passed on with success.
    if (percent == nullptr) return NullGroupOut();
    *percent = Audio_Groups().GetGroupProgress(group);
    return QxAL_Success;
}

// An unknown group is no error here: it gives an empty string and success. Otherwise the pointer
// leads into the group's own string, so the host must copy the name if it needs it after the group
// is destroyed.
QxALResult QxAL_GroupGetName(int32_t group, const char** name) {
    if (name == nullptr) return NullGroupOut();
    const AudioGroup* found = Audio_Groups().FindGroup(group);
    *name = found != nullptr ? found->name.c_str() : "";
    return QxAL_Success;
}

QxALResult QxAL_GroupGetCount(int32_t* count) {
    if (count == nullptr) return NullGroupOut();
    *count = Audio_Groups().GetGroupCount();
    return QxAL_Success;
}

// Counts the group's own asset list, whereas QxAL_GroupGetAssetIds searches the asset table by
// group number and so does not need the group to exist.
QxALResult QxAL_GroupGetAssetCount(int32_t group, int32_t* count) {
    if (count == nullptr) return NullGroupOut();
    const AudioGroup* found = Audio_Groups().FindGroup(group);
    if (found == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kNoGroup);
    *count = static_cast<int32_t>(found->assets.size());
    return QxAL_Success;
}

// Gives table indices in rising order and stops at the capacity without telling that more remain.
// With matches at 0, 3 and 7 and a capacity of 2, it writes 0 and 3 and sets written to 2. A null
// ids is accepted with a capacity of 0, which gives a count of 0, as does a group that matches
// nothing.
QxALResult QxAL_GroupGetAssetIds(int32_t group, int32_t* ids, int32_t capacity, int32_t* written) {
    if (written == nullptr || (ids == nullptr && capacity > 0)) return NullGroupOut();
    const auto& table = Audio_Table(AudioTable_Assets);
    int32_t n = 0;
    for (size_t i = 0; i < table.size() && n < capacity; ++i) {
        if (table[i] != nullptr && table[i]->group == group) ids[n++] = static_cast<int32_t>(i);
    }
    *written = n;
    return QxAL_Success;
}

QxALResult QxAL_GroupSetGain(int32_t group, double milliseconds, float gain) {
    AudioGroup* found = Audio_Groups().FindGroup(group);
    if (found == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kNoGroup);
    Audio_Groups().SetGroupGain(found, milliseconds, gain);
    return QxAL_Success;
}

QxALResult QxAL_GroupGetGain(int32_t group, float* gain) {
    if (gain == nullptr) return NullGroupOut();
    const AudioGroup* found = Audio_Groups().FindGroup(group);
    if (found == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kNoGroup);
    *gain = Audio_Groups().GetGroupGain(found);
    return QxAL_Success;
}

// Voices carry no group number, so each voice in use is traced through its asset to the group. A
// voice whose asset id is not in the table, as well as one of another group, plays on. A number
// that no asset carries stops nothing and still succeeds.
QxALResult QxAL_GroupStopAll(int32_t group) {
    for (AudioNoise* voice : Audio_Voices()) {
        if (!voice->inUse) continue;
        const AudioAsset* asset = Audio_FindAsset(voice->assetId);
        if (asset != nullptr && asset->group == group) Audio_StopSoundNoise(voice, false);
    }
    return QxAL_Success;
}

QxALResult QxAL_GroupPopLoadedEvent(int32_t* group) {
    if (group == nullptr) return NullGroupOut();
    const int32_t id = Audio_Groups().PopLoadedGroup();
    // A negative id means that nothing is waiting. The out value is then left as it was, so the
    // host can call again until it gets QxAL_NoMoreData.
    if (id < 0) return QxAL_NoMoreData;
    *group = id;
    return QxAL_Success;
}

QxALResult QxAL_GroupPopReleasedData(void** data) {
    if (data == nullptr) return NullGroupOut();
    void* block = Audio_Groups().PopFreeBlock();
    // Null marks the empty queue here, as the negative id does for loaded groups, and *data is not
    // written.
    if (block == nullptr) return QxAL_NoMoreData;
    *data = block;
    return QxAL_Success;
}
