// One step of the room's sequences: 200 sequence instances on one layer (and, to show the cost of
// the nodes' memory apart, 10 whose nodes stay in the caches), each playing a sequence of 40
// tracks (38 graphic tracks with 30 keys and a position sub-track of 30 keys, one group track, and one
// nested-sequence track), whose nested sequence has the same shape and nests a third one, so each
// instance walks 120 tracks. Built through the classes' constructors, headless, 1,000 steps a
// benchmark iteration. Beside it in the same run, the peer: a hand-written loop over plain arrays doing
// the same work per track (the key search of the graphic keys, the two binary searches and lerps of the
// position, the node matrix build and its product with the parent's).
//
// Counters: "us_per_step" (one Sequence_UpdateRoom), "large_bytes_per_step" (memory manager large-block
// bytes made during the timed steps, after warm-up), "pool_bytes_per_step" (pool bytes taken and not
// given back) and "objects_per_step" (collector objects made, read from the change counter that every
// new sequence object advances; only the first run, where no key changes, can show 0). The second
// benchmark changes one key a step, so that the point caches of that track rebuild and every track
// asks its keys once whether they changed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "Files/Base/Matrix.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Parameters.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

constexpr int32_t kTracks = 40;
constexpr int32_t kKeys = 30;
constexpr int32_t kDepth = 3; // the played sequence and two nested levels
constexpr int32_t kSteps = 1000;
constexpr float kLength = 60.0f;

// The position keys' values, the same in both contenders.
float KeyValue(int32_t track, int32_t key, int32_t channel) {
    return float((track * 7 + key * 3 + channel * 5) % 23);
}

CSequenceRealTrack* PositionTrack(int32_t t) {
    auto* track = new CSequenceRealTrack();
    track->m_subType = SEQUENCE_PARAM_POSITION;
    track->m_interpolation = 1;
    for (int32_t k = 0; k < kKeys; ++k) {
        KeyChannelMap<CRealTrackKey*>* map = KeyChannelMap_Create<CRealTrackKey*>();
        for (int32_t c = 0; c < 2; ++c) {
            auto* data = new CRealTrackKey();
            data->m_channel = c;
            data->m_value = KeyValue(t, k, c);
            map->Insert(c, data);
        }
        KeyframeStore_AddKeyframe(track->Keys(), false, false, map, float(k) * 2.0f, 1.0f);
    }
    return track;
}

CSequenceGraphicTrack* GraphicTrack(int32_t t) {
    auto* track = new CSequenceGraphicTrack();
    for (int32_t k = 0; k < kKeys; ++k) {
        KeyChannelMap<CGraphicTrackKey*>* map = KeyChannelMap_Create<CGraphicTrackKey*>();
        auto* data = new CGraphicTrackKey();
        data->m_channel = 0;
        map->Insert(0, data);
        KeyframeStore_AddKeyframe(track->Keys(), false, false, map, float(k) * 2.0f, 2.0f);
    }
    track->InsertSubTrack(PositionTrack(t));
    return track;
}

// A sequence of 40 tracks whose last track plays the nested sequence (when there is one) over its
// whole length.
CSequence* MakeSequence(CSequence* nested) {
    CSequence* sequence = Sequence_Add();
    sequence->m_length = kLength;
    sequence->m_playbackMode = SEQUENCE_PLAYBACK_LOOP;
    sequence->m_playbackSpeed = 30.0f;
    auto* nestedTrack = new CSequenceSequenceTrack();
    if (nested != nullptr) {
        KeyChannelMap<CSequenceTrackKey*>* map = KeyChannelMap_Create<CSequenceTrackKey*>();
        auto* data = new CSequenceTrackKey();
        data->m_channel = 0;
        data->m_sequence = nested->m_index;
        map->Insert(0, data);
        KeyframeStore_AddKeyframe(nestedTrack->Keys(), true, false, map, 0.0f, kLength);
    }
    sequence->InsertTrack(nestedTrack);
    sequence->InsertTrack(SequenceTrack_Create(TRACK_GROUP));
    for (int32_t t = 0; t < kTracks - 2; ++t) sequence->InsertTrack(GraphicTrack(t));
    return sequence;
}

struct Scene {
    CRoom* room = nullptr;
    CSequence* top = nullptr;
    CSequenceRealTrack* changing = nullptr; // a position track of the played sequence
};

// The scene of that many instances, built on first use and kept.
Scene& TheScene(int32_t instances) {
    static std::map<int32_t, Scene> scenes;
    Scene& scene = scenes[instances];
    if (scene.room != nullptr) return scene;
    GameSpeed_SetFPS(60.0);
    CSequence* nested = nullptr;
    for (int32_t level = 0; level < kDepth; ++level) nested = MakeSequence(nested);
    scene.top = nested;
    scene.changing = static_cast<CSequenceRealTrack*>(scene.top->m_pFirstTrack->m_pFirstSubTrack);
    scene.room = new CRoom();
    CLayer* layer = Layer_Create(scene.room, 0, "sequences", LayerKind_Room);
    for (int32_t i = 0; i < instances; ++i) {
        CLayerSequenceElement* element = Layer_AllocSequenceElement();
        element->m_sequenceIndex = scene.top->m_index;
        element->m_x = float(i);
        Layer_AddElement(scene.room, layer, element, false);
        scene.room->AddSequenceElement(element->m_id);
        SequenceElement_CreateInstance(scene.room, element);
    }
    return scene;
}

int64_t s_largeBytes = 0;
void* CountingAlloc(size_t size, bool clear) {
    s_largeBytes += int64_t(size);
    return clear ? calloc(1, size) : malloc(size);
}

void RunRoomSteps(benchmark::State& state, bool changeKeys) {
    Scene& scene = TheScene(int32_t(state.range(0)));
    for (int32_t i = 0; i < 10; ++i) Sequence_UpdateRoom(&g_SequenceManager, scene.room); // warm-up
    auto* keys = static_cast<CKeyFrameStore<CRealTrackKey*>*>(scene.changing->m_pKeyframes);
    int64_t steps = 0, largeBytes = 0, poolBytes = 0, objects = 0;
    float nudge = 0.0f;
    for (auto _ : state) {
        s_largeBytes = 0;
        MemoryManager::SetSystemAllocator(&CountingAlloc, &free);
        const int64_t poolBefore = MemoryManager::GetPoolMemory();
        const int64_t counterBefore = SequenceChangeCounter;
        for (int32_t s = 0; s < kSteps; ++s) {
            if (changeKeys) {
                Keyframe<CRealTrackKey*>* keyframe = keys->m_ppKeys[s % kKeys];
                (*keyframe->m_pChannelMap->Find(0))->m_value += (nudge = 0.5f - nudge);
                keyframe->MarkChanged();
            }
            Sequence_UpdateRoom(&g_SequenceManager, scene.room);
        }
        objects += SequenceChangeCounter - counterBefore - (changeKeys ? kSteps : 0);
        poolBytes += poolBefore - MemoryManager::GetPoolMemory();
        MemoryManager::SetSystemAllocator(nullptr, nullptr);
        largeBytes += s_largeBytes;
        steps += kSteps;
    }
    state.counters["us_per_step"] =
        benchmark::Counter(double(steps) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["large_bytes_per_step"] = double(largeBytes) / double(steps);
    state.counters["pool_bytes_per_step"] = double(poolBytes) / double(steps);
    state.counters["objects_per_step"] = double(objects) / double(steps);
}

void BM_Sequence_UpdateRoom(benchmark::State& state) {
    RunRoomSteps(state, false);
}
BENCHMARK(BM_Sequence_UpdateRoom)->Arg(200)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Sequence_UpdateRoomKeyChangedEachStep(benchmark::State& state) {
    RunRoomSteps(state, true);
}
BENCHMARK(BM_Sequence_UpdateRoomKeyChangedEachStep)->Arg(200)->Arg(10)->Unit(benchmark::kMillisecond);

// ---- The peer: the same work over plain arrays ----

struct PlainTrack {
    float keyFrames[kKeys];   // graphic keys, length 2 each
    float pointFrames[kKeys]; // position points
    float xs[kKeys];
    float ys[kKeys];
    float rotation = 0.0f; // as the tracks' nodes have them
    float scale = 1.0f;
};

struct PlainScene {
    std::vector<PlainTrack> tracks; // kTracks per level
    std::vector<float> heads;       // per instance
    std::vector<float> worlds;      // 16 floats per instance and track
};

// The last of the kKeys frames at or before x (0 when none).
int32_t LastAtOrBefore(const float* frames, float x) {
    int32_t lo = 0, hi = kKeys;
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        if (frames[mid] <= x) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

float Lerp(const PlainTrack& t, const float* values, float x) {
    if (x <= t.pointFrames[0]) return values[0];
    if (x >= t.pointFrames[kKeys - 1]) return values[kKeys - 1];
    const int32_t lo = LastAtOrBefore(t.pointFrames, x);
    const float u = (x - t.pointFrames[lo]) / (t.pointFrames[lo + 1] - t.pointFrames[lo]);
    return (1.0f - u) * values[lo] + u * values[lo + 1];
}

int32_t FindKey(const PlainTrack& t, float x) {
    const int32_t lo = LastAtOrBefore(t.keyFrames, x);
    return t.keyFrames[lo] <= x && x < t.keyFrames[lo] + 2.0f ? lo : -1;
}

void BM_Sequence_PlainArrays(benchmark::State& state) {
    const int32_t instances = int32_t(state.range(0));
    PlainScene scene;
    scene.tracks.resize(size_t(kTracks));
    for (int32_t t = 0; t < kTracks; ++t) {
        for (int32_t k = 0; k < kKeys; ++k) {
            scene.tracks[size_t(t)].keyFrames[k] = float(k) * 2.0f;
            scene.tracks[size_t(t)].pointFrames[k] = float(k) * 2.0f;
            scene.tracks[size_t(t)].xs[k] = KeyValue(t, k, 0);
            scene.tracks[size_t(t)].ys[k] = KeyValue(t, k, 1);
        }
    }
    scene.heads.assign(size_t(instances), 0.0f);
    scene.worlds.assign(size_t(instances) * size_t(kTracks * kDepth) * 16, 0.0f);
    int64_t steps = 0;
    int32_t keysFound = 0;
    for (auto _ : state) {
        for (int32_t s = 0; s < kSteps; ++s) {
            for (int32_t i = 0; i < instances; ++i) {
                float& head = scene.heads[size_t(i)];
                head = std::fmod(head + 0.5f, kLength);
                float parent[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i), 0, 0, 1};
                for (int32_t level = 0; level < kDepth; ++level) {
                    float* worlds =
                        &scene.worlds[(size_t(i) * size_t(kTracks * kDepth) + size_t(level * kTracks)) * 16];
                    for (int32_t t = 0; t < kTracks; ++t) {
                        const PlainTrack& track = scene.tracks[size_t(t)];
                        keysFound += FindKey(track, head) >= 0 ? 1 : 0;
                        const float x = Lerp(track, track.xs, head);
                        const float y = Lerp(track, track.ys, head);
                        // The node's matrix from its values (scale, rotation, position).
                        float c = 1.0f, sn = 0.0f;
                        if (track.rotation != 0.0f) {
                            c = std::cos(track.rotation * 0.017453292f);
                            sn = std::sin(track.rotation * 0.017453292f);
                        }
                        const float local[16] = {track.scale * c,
                                                 track.scale * -sn,
                                                 0,
                                                 0,
                                                 track.scale * sn,
                                                 track.scale * c,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 1,
                                                 0,
                                                 x,
                                                 y,
                                                 0,
                                                 1};
                        Matrix_Multiply(worlds + 16 * t, local, parent);
                    }
                    for (int32_t e = 0; e < 16; ++e) parent[e] = worlds[16 * (kTracks - 1) + e];
                }
            }
        }
        steps += kSteps;
        benchmark::DoNotOptimize(scene.worlds.data());
        benchmark::DoNotOptimize(keysFound);
    }
    state.counters["us_per_step"] =
        benchmark::Counter(double(steps) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Sequence_PlainArrays)->Arg(200)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace
