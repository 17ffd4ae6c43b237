// Audio groups: the sounds of the game are packed into groups, group 0 always there, the others loaded
// on request from their own data blocks (on a loader thread per group) and unloaded again. The registry
// keeps each group's state machine, its gain fade, and two queues through which the host learns which
// groups finished loading and which data blocks it may free.
//
// States: 0 unloaded -> (LoadGroup) 1 loading -> (loader done, seen by UpdateGroups) 2 loaded ->
// (UnloadGroup) 3 unloading -> (no sound of it plays, seen by UpdateGroups) 0 unloaded. Group 0 never
// goes through it and always counts as loaded. Each change is logged at level 5 as
// "Audio group %d -> %s\n" with "Unloaded", "Loading...", "Loaded" or "Unloading...".
//
// Ownership: the registry owns its groups; a group owns neither its assets (the asset tables do) nor
// its data block (the host's, handed back through PopFreeBlock).
//
// Threads: everything runs on the game thread except the loader thread, which prepares a copy of the
// group's asset list taken when the load starts and then sets the done flag; the done flag and the
// progress are atomics. A loader thread is joined before its group is reloaded or destroyed, so none
// outlives its group, and before the library's context is destroyed, so none outlives the context.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "QxAL/src/GainFade.h"
#include "QxAL/src/QxALInternal.h"

struct AudioAsset;

enum AudioGroupState : int32_t {
    AudioGroup_Unloaded = 0,
    AudioGroup_Loading = 1,
    AudioGroup_Loaded = 2,
    AudioGroup_Unloading = 3,
};

struct AudioGroup {
    AudioGroup() { gain.Init(1.0f); }

    std::atomic<int32_t> state{AudioGroup_Unloaded};
    int32_t id = 0;
    std::atomic<int32_t> progress{0};
    bool threaded = false;
    std::atomic<bool> done{false};
    void* data = nullptr;
    std::string name;
    QxALThread loader = nullptr;
    std::vector<AudioAsset*> assets; // in the order they were added
    std::vector<AudioAsset*> toLoad; // the loader thread's copy, in asset index order
    GainFade gain;
};

class AudioGroupManager {
public:
    AudioGroupManager() = default;
    ~AudioGroupManager();
    AudioGroupManager(const AudioGroupManager&) = delete;
    AudioGroupManager& operator=(const AudioGroupManager&) = delete;

    // A new unloaded group with the next id and gain 1; null when that id is taken.
    AudioGroup* CreateGroup(const char* name);
    // Joins its loader thread, hands a data block it still holds to the free queue (its assets'
    // buffers freed first) and deletes it; false for a missing group.
    bool DestroyGroup(int32_t id);
    // Destroys every group; ids start again at 0 and the loaded queue empties (its ids would name the
    // next groups); released blocks stay queued for the host.
    void DestroyAll();
    AudioGroup* FindGroup(int32_t id) const;
    // The name, or "<undefined>" for a missing group.
    const char* GetGroupName(int32_t id) const;
    int32_t GetGroupCount() const { return static_cast<int32_t>(m_groups.size()); }
    // A loading or loaded group prepares the asset at once; then it joins the list.
    void AddAsset(AudioGroup* group, AudioAsset* asset);
    // Waits for a loader that still prepares the group's assets, so that the asset can go.
    void RemoveAsset(AudioGroup* group, AudioAsset* asset);
    // Joins the loader of a loading group (a missing or idle group: nothing), so that the caller may
    // change the records the loader reads; the next tick still sees the group done.
    void WaitForLoader(int32_t id);
    // Joins every group's loader thread; the groups keep their states (a finished loader has set its
    // done flag, so the next tick still sees its group loaded). The library's quit calls it before the
    // context goes: a loader makes its buffers in the current context under the context's lock.
    void JoinLoaders();
    // False for group 0, a missing group, one without assets or one that is not unloaded. Otherwise the
    // group is loading with the block, progress 0 and the done flag clear, and a loader thread (the one
    // before joined) prepares its assets; a thread that cannot start leaves the work to this call.
    bool LoadGroup(int32_t id, void* data);
    // False for group 0, a missing group or one that is not loaded; otherwise it is unloading and its
    // sounds are stopped.
    bool UnloadGroup(int32_t id);
    bool IsGroupLoaded(int32_t id) const;
    // 100 for group 0 and a loaded group, the stored progress while loading, else 0.
    int32_t GetGroupProgress(int32_t id) const;
    float GetGroupGain(const AudioGroup* group) const;
    // Times below 0 count as 0, gains below 0 (and NaN) as 0.
    void SetGroupGain(AudioGroup* group, double milliseconds, float gain);
    // Nothing when the state is the same; otherwise it is stored and logged, and a group that is now
    // loaded has its loader joined and its id queued for PopLoadedGroup.
    void SetGroupState(AudioGroup* group, int32_t state);
    // The tick: every group's fade moves; a loading group whose loader is done becomes loaded; an
    // unloading one that is idle frees its assets' samples, queues its block and becomes unloaded.
    void UpdateGroups();
    // The oldest loaded group's id, or -1.
    int32_t PopLoadedGroup();
    // The oldest released block, or null.
    void* PopFreeBlock();

private:
    void ReleaseData(AudioGroup* group);

    std::map<int32_t, AudioGroup*> m_groups;
    int32_t m_nextId = 0;
    std::deque<int32_t> m_loaded;
    std::deque<void*> m_freeBlocks;
};

// The process's one registry, made at first use and never destroyed (the host's game data registers
// into it before the library starts).
AudioGroupManager& Audio_Groups();

// The names of the states, as the log lines give them; "Unknown" for any other value.
const char* AudioGroup_StateName(int32_t state);
