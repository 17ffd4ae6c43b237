// event_data: the ds_map of the event being run when that event carries one (a gesture, a sequence or
// sprite message), else -1. Whoever raises such an event sets it around the event and puts -1 back.
// Main thread only.
#pragma once

#include <cstdint>

extern int32_t g_EventDataMap;

// event_data for the length of one event that hands a map to scripts: the previous value comes back
// afterwards, however the event ends, and the map made for the event is destroyed (under "DsMutex")
// only when its slot still holds that very map (the script may have destroyed it, and a new map may
// have taken the slot).
class EventDataMapScope {
public:
    explicit EventDataMapScope(int32_t map);
    ~EventDataMapScope();
    EventDataMapScope(const EventDataMapScope&) = delete;
    EventDataMapScope& operator=(const EventDataMapScope&) = delete;

private:
    int32_t m_map;
    int32_t m_previous;
    const void* m_object;
    uint64_t m_serial;
};
