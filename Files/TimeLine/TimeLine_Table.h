// The timeline table: a slot per timeline index (empty slots hold null) with a parallel name array.
#pragma once

#include <cstdint>

class CTimeLine;

struct TimeLineTable {
    int32_t count;      // slots, empty ones included
    CTimeLine** slots;  // count entries
    const char** names; // count entries, null for no name
};
extern TimeLineTable g_TimeLines;

bool TimeLine_Exists(int32_t index);
// The time line at that index; null for an index outside the table or an empty slot.
CTimeLine* TimeLine_Get(int32_t index);
// The timeline's name, "<undefined>" when the timeline does not exist.
const char* TimeLine_GetName(int32_t index);
