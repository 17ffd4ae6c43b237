/*
 * Moves groups of sounds through loading and unloading, with the loading normally on a thread of
 * its own. LoadGroup lists a group's assets and hands them to the loader, which prepares them and
 * raises the done flag; UpdateGroups sees the flag and makes the group loaded. UnloadGroup only
 * stops the sounds, and a later UpdateGroups releases the samples once the group is idle. Finished
 * ids and released data blocks wait in two queues until they are popped. Neither change completes
 * unless UpdateGroups keeps being called.
 */
#include "QxAL/src/AudioGroup.h"

#include <algorithm>

#include "QxAL/src/AudioAsset.h"

namespace {

void PrepareList(const std::vector<AudioAsset*>& assets) {
    for (AudioAsset* asset : assets) Prepare(asset);
}

void GroupLoaderThread(void* argument) {
    auto* group = static_cast<AudioGroup*>(argument);
    PrepareList(group->toLoad);
    // Set last: UpdateGroups takes it to mean that the whole list is prepared.
    group->done.store(true);
}

} // namespace

const char* AudioGroup_StateName(int32_t state) {
    switch (state) {
    case AudioGroup_Unloaded:
        return "Unloaded";
    case AudioGroup_Loading:
        return "Loading...";
    case AudioGroup_Loaded:
        return "Loaded";
    case AudioGroup_Unloading:
        return "Unloading...";
    default:
        return "Unknown";
    }
}

AudioGroupManager& Audio_Groups() {
    // Allocated on the heap so that no destructor runs at exit, when other static objects may
    // still use the registry.
    static auto* manager = new AudioGroupManager;
    return *manager;
}

AudioGroupManager::~AudioGroupManager() {
    DestroyAll();
}

AudioGroup* AudioGroupManager::CreateGroup(const char* name) {
    if (m_groups.count(m_nextId) != 0) return nullptr;
    auto* group = new AudioGroup;
    group->id = m_nextId;
    group->name = name != nullptr ? name : "";
    m_groups[m_nextId] = group;
    ++m_nextId;
    return group;
}

void AudioGroupManager::ReleaseData(AudioGroup* group) {
    // Samples are released before the block is queued, because the host may free a block as soon
    // as it has popped it.
    for (AudioAsset* asset : group->assets) Audio_ReleaseSamples(asset);
    if (group->data != nullptr) m_freeBlocks.push_back(group->data);
    group->data = nullptr;
}

bool AudioGroupManager::DestroyGroup(int32_t id) {
    auto found = m_groups.find(id);
    if (found == m_groups.end()) return false;
    AudioGroup* group = found->second;
    m_groups.erase(found);
    // The loader prepares the group's assets: it ends before their samples are released.
    QxALThread_Join(&group->loader);
    if (group->data != nullptr) ReleaseData(group);
    // Has to come before the delete, since the fade is a member of the group.
    GainFade_Remove(&group->gain);
    delete group;
    return true;
}

void AudioGroupManager::DestroyAll() {
    while (!m_groups.empty()) DestroyGroup(m_groups.begin()->first);
    m_nextId = 0;
    // Loaded events name ids that may be handed out again; released blocks still go back to the host.
    m_loaded.clear();
}

AudioGroup* AudioGroupManager::FindGroup(int32_t id) const {
    auto found = m_groups.find(id);
    return found != m_groups.end() ? found->second : nullptr;
}

const char* AudioGroupManager::GetGroupName(int32_t id) const {
    const AudioGroup* group = FindGroup(id);
    return group != nullptr ? group->name.c_str() : "<undefined>";
}

void AudioGroupManager::AddAsset(AudioGroup* group, AudioAsset* asset) {
    const int32_t state = group->state.load();
    // The loader's list was fixed when the load began, so an asset that arrives later would
    // otherwise stay unprepared.
    if (state == AudioGroup_Loading || state == AudioGroup_Loaded) Prepare(asset);
    group->assets.push_back(asset);
}

void AudioGroupManager::RemoveAsset(AudioGroup* group, AudioAsset* asset) {
    // The loader walks toLoad without a lock, so it must have ended before entries are erased.
    WaitForLoader(group->id);
    auto& assets = group->assets;
    assets.erase(std::remove(assets.begin(), assets.end(), asset), assets.end());
    auto& toLoad = group->toLoad;
    toLoad.erase(std::remove(toLoad.begin(), toLoad.end(), asset), toLoad.end());
}

void AudioGroupManager::WaitForLoader(int32_t id) {
    AudioGroup* group = FindGroup(id);
    if (group != nullptr && group->state.load() == AudioGroup_Loading) QxALThread_Join(&group->loader);
}

void AudioGroupManager::JoinLoaders() {
    for (auto& [id, group] : m_groups) QxALThread_Join(&group->loader);
}

bool AudioGroupManager::LoadGroup(int32_t id, void* data) {
    AudioGroup* group = FindGroup(id);
    if (id == 0 || group == nullptr || group->assets.empty() || group->state.load() != AudioGroup_Unloaded) {
        return false;
    }
    SetGroupState(group, AudioGroup_Loading);
    group->data = data;
    group->progress.store(0);
    // Cleared before the thread starts; a flag left from an earlier load would make the next
    // UpdateGroups call the group loaded too soon.
    group->done.store(false);
    QxALThread_Join(&group->loader);
    // The loader works through a copy in asset index order, so an asset added while it runs (prepared
    // by AddAsset on this thread) cannot move the list under it.
    group->toLoad.clear();
    for (AudioAsset* asset : Audio_Table(AudioTable_Assets)) {
        if (asset != nullptr && asset->group == id) group->toLoad.push_back(asset);
    }
    if (QxALThread_Start(&group->loader, GroupLoaderThread, group) != 0) {
        QxAL_Log(QxALLog_Warning, "Warning: Audio group %d is loaded without a thread of its own\n", id);
        // Run here, the loader function still only sets the done flag, so the group becomes loaded
        // in UpdateGroups as it does with a thread.
        GroupLoaderThread(group);
    }
    group->threaded = true;
    return true;
}

bool AudioGroupManager::UnloadGroup(int32_t id) {
    AudioGroup* group = FindGroup(id);
    if (id == 0 || group == nullptr || group->state.load() != AudioGroup_Loaded) return false;
    SetGroupState(group, AudioGroup_Unloading);
    QxAL_GroupStopAll(id);
    return true;
}

bool AudioGroupManager::IsGroupLoaded(int32_t id) const {
    if (id == 0) return true;
    const AudioGroup* group = FindGroup(id);
    return group != nullptr && group->state.load() == AudioGroup_Loaded;
}

int32_t AudioGroupManager::GetGroupProgress(int32_t id) const {
    if (id == 0) return 100;
    const AudioGroup* group = FindGroup(id);
    if (group == nullptr) return 0;
    switch (group->state.load()) {
    case AudioGroup_Loaded:
        return 100;
    case AudioGroup_Loading:
        return group->progress.load();
    default:
        return 0;
    }
}

float AudioGroupManager::GetGroupGain(const AudioGroup* group) const {
    return group->gain.Get();
}

void AudioGroupManager::SetGroupGain(AudioGroup* group, double milliseconds, float gain) {
    // With 0.0 as the first argument, std::max also turns a NaN time into 0.0.
    group->gain.Set(std::max(0.0, milliseconds), gain > 0.0f ? gain : 0.0f);
}

void AudioGroupManager::SetGroupState(AudioGroup* group, int32_t state) {
    // Keeps a repeated call from queueing a loaded group's id twice.
    if (group->state.load() == state) return;
    group->state.store(state);
    QxAL_Log(QxALLog_Note, "Audio group %d -> %s\n", group->id, AudioGroup_StateName(state));
    if (state == AudioGroup_Loaded) {
        QxALThread_Join(&group->loader);
        m_loaded.push_back(group->id);
    }
}

// The state is read once per group, so a group takes at most one step a call. Group 0 has its gain
// faded and nothing more.
void AudioGroupManager::UpdateGroups() {
    for (auto& [id, group] : m_groups) {
        group->gain.Update();
        if (id == 0) continue;
        const int32_t state = group->state.load();
        if (state == AudioGroup_Loading && group->done.load()) {
            SetGroupState(group, AudioGroup_Loaded);
        } else if (state == AudioGroup_Unloading && Audio_GroupIsIdle(id)) {
            // While the group is unloading, LoadGroup refuses it, so its data pointer cannot be
            // replaced before the old block is queued here.
            ReleaseData(group);
            SetGroupState(group, AudioGroup_Unloaded);
        }
    }
}

int32_t AudioGroupManager::PopLoadedGroup() {
    if (m_loaded.empty()) return -1;
    const int32_t id = m_loaded.front();
    m_loaded.pop_front();
    return id;
}

void* AudioGroupManager::PopFreeBlock() {
    if (m_freeBlocks.empty()) return nullptr;
    void* block = m_freeBlocks.front();
    m_freeBlocks.pop_front();
    return block;
}
