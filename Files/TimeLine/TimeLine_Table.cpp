#include "Files/TimeLine/TimeLine_Table.h"

#include <cstdint>
#include <string>

#include "Files/Runner/GameData.h"
#include "Files/TimeLine/TimeLine.h"

TimeLineTable g_TimeLines = {0, nullptr, nullptr};

bool TimeLine_Exists(int32_t index) {
    return index >= 0 && index < g_TimeLines.count && g_TimeLines.slots[index] != nullptr;
}

int32_t TimeLine_CountLoaded() {
    int32_t loaded = 0;
    for (int32_t i = 0; i < g_TimeLines.count; ++i)
        if (g_TimeLines.slots[i] != nullptr) ++loaded;
    return loaded;
}

const char* TimeLine_GetName(int32_t index) {
    if (!TimeLine_Exists(index)) return "<undefined>";
    const char* name = g_TimeLines.names != nullptr ? g_TimeLines.names[index] : nullptr;
    return name != nullptr ? name : "<undefined>";
}

CTimeLine* TimeLine_Get(int32_t index) {
    return TimeLine_Exists(index) ? g_TimeLines.slots[index] : nullptr;
}

void TimeLine_FreeTable() {
    for (int32_t i = 0; i < g_TimeLines.count; ++i) delete g_TimeLines.slots[i];
    delete[] g_TimeLines.slots;
    delete[] g_TimeLines.names;
    g_TimeLines = {0, nullptr, nullptr};
}

void TimeLine_InitTable() {
    TimeLine_FreeTable();
}

bool TMLN_Load(uint32_t dataOffset, uint32_t size) {
    TimeLine_InitTable();
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!r.List(dataOffset, size, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nTMLN chunk at %u: its list of time lines lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    g_TimeLines = {int32_t(count), new CTimeLine*[count](), new const char*[count]()};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0, nameOffset = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        if (record == 0) continue;
        const char* name = nullptr;
        if (!r.U32(record, &nameOffset) || (nameOffset != 0 && (name = r.String(nameOffset)) == nullptr)) {
            GameData_SetError(
                "Error on load\nTMLN chunk at %u: the name of time line %u (record at %u) is not a string of "
                "the game data\n",
                dataOffset, i, record);
            TimeLine_InitTable();
            return false;
        }
        auto* timeline = new CTimeLine();
        g_TimeLines.slots[i] = timeline;
        g_TimeLines.names[i] = name;
        if (!timeline->LoadFromChunk(r.base + record)) {
            const std::string cause = GameData_GetError();
            GameData_SetError("Error on load\nTMLN chunk at %u: time line %u: %s\n", dataOffset, i, cause.c_str());
            TimeLine_InitTable();
            return false;
        }
    }
    return true;
}
