#include "Files/Sequence/Sequence_Manager.h"

#include <cstdlib>
#include <cstring>

#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Value/GC.h"
#include "Platform/MemoryManager.h"

SequenceManager g_SequenceManager;
AnimCurveTable g_AnimCurveTable;

namespace {

// One asset table's three fields, as the shared slot operations see them.
template <class T> struct SlotTable {
    T**& items;
    int32_t& count;
    int32_t& capacity;
};

SlotTable<CSequence> Sequences() {
    return {g_SequenceManager.m_pSequences, g_SequenceManager.m_sequenceCount,
            g_SequenceManager.m_sequenceCapacity};
}
SlotTable<CSequenceInstance> Instances() {
    return {g_SequenceManager.m_pInstances, g_SequenceManager.m_instanceCount,
            g_SequenceManager.m_instanceCapacity};
}
SlotTable<CAnimCurve> Curves() {
    return {g_AnimCurveTable.m_pCurves, g_AnimCurveTable.m_count, g_AnimCurveTable.m_capacity};
}

template <class T> T* SlotAt(const SlotTable<T>& table, int32_t index) {
    return index >= 0 && index < table.capacity ? table.items[index] : nullptr;
}

// Stores a new object in the lowest empty slot (growing first when full) and roots it; with no
// empty slot (the count out of step with the slots) the object is deleted and null returned.
template <class T> T* AddToTable(const SlotTable<T>& table, T* object) {
    if (table.count == table.capacity) {
        Sequence_RegisterStaticCleanup();
        const int32_t old = table.capacity;
        table.capacity = old == 0 ? 1 : old * 2;
        table.items = static_cast<T**>(QX_REALLOC(table.items, uint64_t(table.capacity) * sizeof(T*)));
        for (int32_t i = old; i < table.capacity; ++i) table.items[i] = nullptr;
    }
    for (int32_t i = 0; i < table.capacity; ++i) {
        if (table.items[i] != nullptr) continue;
        table.items[i] = object;
        object->m_index = i;
        ++table.count;
        GC_AddRoot(object);
        return object;
    }
    delete object;
    return nullptr;
}

// Clears the lowest slot holding the object; true when one did.
template <class T> bool ClearSlot(const SlotTable<T>& table, const QxObjectBase* object) {
    for (int32_t i = 0; i < table.capacity; ++i) {
        if (table.items[i] == object) {
            table.items[i] = nullptr;
            return true;
        }
    }
    return false;
}

template <class T> bool Contains(const SlotTable<T>& table, const QxObjectBase* object) {
    if (object == nullptr) return false;
    for (int32_t i = 0; i < table.capacity; ++i)
        if (table.items[i] == object) return true;
    return false;
}

template <class T> int32_t FindNamed(const SlotTable<T>& table, const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < table.capacity; ++i) {
        const T* item = table.items[i];
        if (item != nullptr && item->m_pName != nullptr && std::strcmp(item->m_pName, name) == 0) return i;
    }
    return -1;
}

template <class T> void ReleaseTable(const SlotTable<T>& table) {
    for (int32_t i = 0; i < table.capacity; ++i)
        if (table.items[i] != nullptr) GC_RemoveRoot(table.items[i]);
    QX_FREE(table.items);
    table.items = nullptr;
    table.count = 0;
    table.capacity = 0;
}

} // namespace

IdHashMap<QxObjectBase*>* SequenceTrackRegistry() {
    if (g_SequenceManager.m_pTrackRegistry == nullptr) {
        Sequence_RegisterStaticCleanup();
        g_SequenceManager.m_pTrackRegistry = new IdHashMap<QxObjectBase*>();
    }
    return g_SequenceManager.m_pTrackRegistry;
}

CSequence* Sequence_Add() {
    return AddToTable(Sequences(), new CSequence());
}

CSequence* Sequence_Get(int32_t index) {
    return SlotAt(Sequences(), index);
}

bool Sequence_Exists(int32_t index) {
    return Sequence_Get(index) != nullptr;
}

int32_t Sequence_FindIndex(const char* name) {
    return FindNamed(Sequences(), name);
}

void Sequence_Destroy(CSequence* sequence) {
    if (sequence == nullptr) return;
    // Only a sequence the table held leaves it: the count stays the number of filled slots.
    const SlotTable<CSequence> table = Sequences();
    if (!ClearSlot(table, sequence)) return;
    --table.count;
    GC_RemoveRoot(sequence);
}

bool Sequence_ContainsObject(const QxObjectBase* object) {
    return Contains(Sequences(), object);
}

CSequenceInstance* SequenceInstance_Create() {
    return AddToTable(Instances(), new CSequenceInstance());
}

CSequenceInstance* SequenceInstance_Get(int32_t index) {
    return SlotAt(Instances(), index);
}

void SequenceInstance_Destroy(CSequenceInstance* instance) {
    if (instance == nullptr) return;
    SequenceInstance_ReleaseInstances(instance);
    SequenceInstance_StopAudio(instance);
    SequenceInstance_DestroyParticleSystems(instance);
    const SlotTable<CSequenceInstance> table = Instances();
    if (!ClearSlot(table, instance)) return;
    --table.count;
    GC_RemoveRoot(instance);
}

CAnimCurve* AnimCurve_Create() {
    return AddToTable(Curves(), new CAnimCurve());
}

CAnimCurve* AnimCurve_Get(int32_t index) {
    return SlotAt(Curves(), index);
}

bool AnimCurve_Exists(int32_t index) {
    return AnimCurve_Get(index) != nullptr;
}

int32_t AnimCurve_FindIndex(const char* name) {
    return FindNamed(Curves(), name);
}

void AnimCurve_Destroy(CAnimCurve* curve) {
    if (curve == nullptr) return;
    const SlotTable<CAnimCurve> table = Curves();
    if (!ClearSlot(table, curve)) return;
    --table.count;
    GC_RemoveRoot(curve);
}

bool AnimCurve_ContainsObject(const QxObjectBase* object) {
    return Contains(Curves(), object);
}

void AnimCurve_Forget(CAnimCurve* curve) {
    const SlotTable<CAnimCurve> table = Curves();
    if (ClearSlot(table, curve)) --table.count;
}

void Sequence_Shutdown() {
    // What the queues name goes with the tables.
    g_SequenceManager.m_messages.count = 0;
    g_SequenceManager.m_moments.count = 0;
    g_SequenceManager.m_spriteMessages.count = 0;
    // The particle systems an instance's particle tracks made are its own, as at its destruction:
    // left to the particle table they would outlive the instance, unowned. The runner frees the
    // particle table first; then none of the ids names a system any more and nothing is destroyed.
    const SlotTable<CSequenceInstance> instances = Instances();
    for (int32_t i = 0; i < instances.capacity; ++i)
        SequenceInstance_DestroyParticleSystems(instances.items[i]);
    ReleaseTable(Sequences());
    ReleaseTable(Instances());
    ReleaseTable(Curves());
}

namespace {

void FreeStatics() {
    QX_FREE(g_SequenceManager.m_pSequences);
    QX_FREE(g_SequenceManager.m_pInstances);
    QX_FREE(g_AnimCurveTable.m_pCurves);
    QX_FREE(g_SequenceManager.m_pPath);
    QX_FREE(g_SequenceManager.m_messages.items);
    QX_FREE(g_SequenceManager.m_moments.items);
    QX_FREE(g_SequenceManager.m_spriteMessages.items);
    delete g_SequenceManager.m_pTrackRegistry;
    g_SequenceManager = SequenceManager{};
    g_AnimCurveTable = AnimCurveTable{};
}

} // namespace

void Sequence_RegisterStaticCleanup() {
    static const bool registered = [] { return std::atexit(FreeStatics) == 0; }();
    (void)registered;
}
