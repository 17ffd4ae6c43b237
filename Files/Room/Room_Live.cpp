/*
 * Holds two global stores: room copies looked up by index with a bounds check, and carried
 * instances in two parallel arrays, where the same position gives an instance and its layer name.
 * Appending and resetting size both arrays through one helper. Resetting and freeing release the
 * names first, while the count still covers them.
 */
#include "Files/Room/Room_Live.h"

#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

std::vector<CRoom*> LiveRoomTable;
CarriedInstanceList CarriedInstances = {nullptr, nullptr, 0, 0};

CRoom* LiveRoomTable_Get(int32_t index) {
    if (index < 0 || size_t(index) >= LiveRoomTable.size()) return nullptr;
    return LiveRoomTable[size_t(index)];
}

void LiveRoomTable_Free() {
    for (CRoom*& room : LiveRoomTable) {
        if (room == nullptr) continue;
        // A kept room's instances go with it (left to the collector while it runs).
        room->DeleteActiveInstances();
        room->DeleteInactiveInstances();
        delete room;
        room = nullptr;
    }
    // Swapping with an empty temporary also gives back the vector's storage, which clear() would
    // keep.
    std::vector<CRoom*>().swap(LiveRoomTable);
}

namespace {

void FreeNames() {
    for (int32_t i = 0; i < CarriedInstances.m_count; ++i) {
        QxFree(CarriedInstances.m_pLayerNames[i]);
        CarriedInstances.m_pLayerNames[i] = nullptr;
    }
}

// Leaves m_count alone and new entries uninitialised, so only positions below m_count may be read.
void Resize(int32_t capacity) {
    CarriedInstanceList& list = CarriedInstances;
    list.m_pItems = static_cast<CInstance**>(QX_REALLOC(list.m_pItems, uint64_t(capacity) * sizeof(CInstance*)));
    list.m_pLayerNames = static_cast<char**>(QX_REALLOC(list.m_pLayerNames, uint64_t(capacity) * sizeof(char*)));
    list.m_capacity = capacity;
}

} // namespace

void CarriedInstances_Reset(int32_t capacity) {
    // Must come before the count is zeroed and the arrays possibly shrink, or the name copies
    // would leak.
    FreeNames();
    CarriedInstances.m_count = 0;
    Resize(capacity < 1 ? 1 : capacity);
}

void CarriedInstances_Append(CInstance* instance, const char* layerName) {
    CarriedInstanceList& list = CarriedInstances;
    // With count and capacity both 5, this resizes to 10; an emptied list (0 and 0) gets 5.
    if (list.m_count >= list.m_capacity || list.m_pItems == nullptr) Resize(list.m_count + 5);
    list.m_pItems[list.m_count] = instance;
    list.m_pLayerNames[list.m_count] = layerName != nullptr ? QxStrDup(layerName) : nullptr;
    ++list.m_count;
}

void CarriedInstances_Free() {
    FreeNames();
    QX_FREE(CarriedInstances.m_pItems);
    QX_FREE(CarriedInstances.m_pLayerNames);
    CarriedInstances = {nullptr, nullptr, 0, 0};
}

bool CarriedInstances_HoldsId(int32_t id) {
    for (int32_t k = 0; k < CarriedInstances.m_count; ++k) {
        const CInstance* instance = CarriedInstances.m_pItems[k];
        if (instance != nullptr && instance->m_id == id) return true;
    }
    return false;
}
