/*
 * Publishes a map for one event, restoring the previous one on exit so that scopes nest.
 */
#include "Files/IO/EventData.h"

#include "Files/Support/Support_Data_Structures.h"

int32_t g_EventDataMap = -1;

EventDataMapScope::EventDataMapScope(int32_t map) : m_map(map), m_previous(g_EventDataMap) {
    const CDS_Map* object = DsMap_Get(map);
    m_object = object;
    // The serial tells a new map at a reused address from the old one.
    m_serial = object != nullptr ? object->serial : 0;
    g_EventDataMap = map;
}

EventDataMapScope::~EventDataMapScope() {
    DsMutex_Lock();
    const CDS_Map* now = DsMap_Get(m_map);
    if (now != nullptr && now == m_object && now->serial == m_serial) DsMap_Destroy(m_map);
    DsMutex_Unlock();
    g_EventDataMap = m_previous;
}
