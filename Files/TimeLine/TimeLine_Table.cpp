#include "Files/TimeLine/TimeLine_Table.h"

TimeLineTable g_TimeLines = {0, nullptr, nullptr};

bool TimeLine_Exists(int32_t index) {
    return index >= 0 && index < g_TimeLines.count && g_TimeLines.slots[index] != nullptr;
}

const char* TimeLine_GetName(int32_t index) {
    if (!TimeLine_Exists(index)) return "<undefined>";
    const char* name = g_TimeLines.names != nullptr ? g_TimeLines.names[index] : nullptr;
    return name != nullptr ? name : "<undefined>";
}

CTimeLine* TimeLine_Get(int32_t index) {
    return TimeLine_Exists(index) ? g_TimeLines.slots[index] : nullptr;
}
