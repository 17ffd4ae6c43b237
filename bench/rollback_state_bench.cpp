// Saving and loading a rollback frame, which a session does after every simulated frame (and on every
// rollback): rooms of 200 and 1,000 managed instances with 20 variables each (numbers, strings, a
// struct all of them share and an array of their own), beside memcpy of the same blob in the same run
// (the peer: what copying the state could cost at least) and the session library's checksum of it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCObjectContainer.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "multiplayer/RollbackState.h"
#include "multiplayer/lib/sync.h"
#include "support/BenchCollector.h"

namespace {

// A room of managed instances and the frame saved from it, made for one benchmark and gone after it.
class ManagedRoom {
public:
    explicit ManagedRoom(int32_t count) {
        benchcode::LoadCollectorRoots();
        m_object = new CObject(0, "obj_managed");
        m_object->m_flags = COBJECT_FLAG_MANAGED;
        Object_Add(m_object);
        m_internal = new CObject(1, "__QxInternalObject__1");
        Object_Add(m_internal);
        g_InternalObjectIndex = 1;
        CurrentRoom = &m_room;
        QxObjectBase* shared = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        shared->SetRealById(Code_Variable_FindOrAdd("hp"), 100, PROPERTY_DEFAULT);
        for (int32_t i = 0; i < count; ++i) {
            auto* instance = new CInstance(float(i), float(i % 17), 100001 + i, 0, true);
            instance->m_instanceFlags |= INSTANCE_FLAG_CREATED;
            m_room.AddInstance(instance);
            for (int32_t v = 0; v < 14; ++v)
                instance->SetRealById(Code_Variable_FindOrAdd(("n" + std::to_string(v)).c_str()), i * 0.5 + v,
                                      PROPERTY_DEFAULT);
            for (int32_t v = 0; v < 4; ++v)
                instance->SetStringById(Code_Variable_FindOrAdd(("s" + std::to_string(v)).c_str()),
                                        ("name " + std::to_string(i)).c_str(), PROPERTY_DEFAULT);
            instance->SetObjectById(Code_Variable_FindOrAdd("shared"), shared, PROPERTY_DEFAULT);
            RValue list;
            list.pArray = Array_Create();
            list.flags = 0;
            list.kind = VALUE_ARRAY;
            for (int32_t k = 0; k < 8; ++k) {
                RValue item;
                RValue_SetReal(&item, k);
                Array_PushCopy(list.pArray, &item);
            }
            instance->SetRValueById(Code_Variable_FindOrAdd("list"), &list, PROPERTY_DEFAULT);
            RValue_Destroy(&list); // the instance's array is its own, as a game's would be
            m_instances.push_back(instance);
        }
        uint8_t *state = nullptr, *ids = nullptr;
        int32_t size = 0, idSize = 0;
        SaveState(&state, &size, &ids, &idSize);
        m_state.assign(state, state + size);
        m_ids.assign(ids, ids + idSize);
        RollbackState_FreeBuffer(state);
        RollbackState_FreeBuffer(ids);
    }
    ~ManagedRoom() {
        m_room.DeleteActiveInstances();
        // The instances, their arrays and the struct go while their object still exists.
        GC_Collect(GC_NUM_GENERATIONS - 1);
        CurrentRoom = nullptr;
        ObjectLists_Free();
        Object_Clear();
        delete m_object;
        delete m_internal;
    }
    ManagedRoom(const ManagedRoom&) = delete;
    ManagedRoom& operator=(const ManagedRoom&) = delete;

    const std::vector<uint8_t>& State() const { return m_state; }
    // Whether saving the room now gives the blob and id list saved when it was made.
    bool SavesAsBefore() const {
        uint8_t *state = nullptr, *ids = nullptr;
        int32_t size = 0, idSize = 0;
        if (!SaveState(&state, &size, &ids, &idSize)) return false;
        const bool same = std::vector<uint8_t>(state, state + size) == m_state &&
                          std::vector<uint8_t>(ids, ids + idSize) == m_ids;
        RollbackState_FreeBuffer(state);
        RollbackState_FreeBuffer(ids);
        return same;
    }
    const std::vector<uint8_t>& Ids() const { return m_ids; }

private:
    CRoom m_room;
    CObject* m_object = nullptr;
    CObject* m_internal = nullptr;
    std::vector<CInstance*> m_instances;
    std::vector<uint8_t> m_state;
    std::vector<uint8_t> m_ids;
};

void BM_RollbackState_Save(benchmark::State& state) {
    ManagedRoom room(int32_t(state.range(0)));
    for (auto _ : state) {
        uint8_t *blob = nullptr, *ids = nullptr;
        int32_t size = 0, idSize = 0;
        benchmark::DoNotOptimize(SaveState(&blob, &size, &ids, &idSize));
        RollbackState_FreeBuffer(blob);
        RollbackState_FreeBuffer(ids);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(room.State().size()));
    state.counters["blob_bytes"] = double(room.State().size());
}
BENCHMARK(BM_RollbackState_Save)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RollbackState_Load(benchmark::State& state) {
    ManagedRoom room(int32_t(state.range(0)));
    const std::vector<uint8_t>& blob = room.State();
    const std::vector<uint8_t>& ids = room.Ids();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LoadState(blob.data(), int32_t(blob.size()), ids.data(), int32_t(ids.size())));
        // A load reads each instance's numbers back into the array the instance holds, but makes the
        // struct they share anew, and the one it replaces is garbage. A game collects its garbage once
        // a frame, so it is let go as a frame lets it go, outside the timed load: otherwise every load
        // would take fresh memory, which no game that collects does.
        state.PauseTiming();
        GC_Collect(-1); // the collector chooses how far to go, as a frame lets it
        state.ResumeTiming();
    }
    // The loads and collections must have left the room as it was saved: a collector that freed a
    // live array, or a load that lost a value, shows here as a different blob.
    if (!room.SavesAsBefore()) state.SkipWithError("the room after the loads saves other bytes");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_RollbackState_Load)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RollbackState_Checksum(benchmark::State& state) {
    ManagedRoom room(int32_t(state.range(0)));
    const std::vector<uint8_t>& blob = room.State();
    for (auto _ : state) benchmark::DoNotOptimize(rollback::StateChecksum(blob.data(), blob.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_RollbackState_Checksum)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The peer: the same blob copied once.
void BM_RollbackState_Memcpy(benchmark::State& state) {
    ManagedRoom room(int32_t(state.range(0)));
    const std::vector<uint8_t>& blob = room.State();
    std::vector<uint8_t> copy(blob.size());
    for (auto _ : state) {
        memcpy(copy.data(), blob.data(), blob.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_RollbackState_Memcpy)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
