// The timeline table: a slot per timeline index (empty slots hold null) with a parallel name array.
// The chunk pass fills it from the TMLN chunk; loaded names point into the game data image.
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
// The number of slots that hold a timeline.
int32_t TimeLine_CountLoaded();
// The time line at that index; null for an index outside the table or an empty slot.
CTimeLine* TimeLine_Get(int32_t index);
// The timeline's name, "<undefined>" when the timeline does not exist.
const char* TimeLine_GetName(int32_t index);

// Deletes the table with its timelines (names that point into the image are not freed) and leaves
// an empty table. The chunk pass runs it before any chunk is read.
void TimeLine_InitTable();
// The same at shutdown: the table is gone afterwards.
void TimeLine_FreeTable();
// The TMLN chunk: u32 N, then N offsets of timeline records (0: an empty slot). A record: +0 the
// offset of its name (0: none), then the moments read by CTimeLine::LoadFromChunk. False, with a load
// error naming the chunk, for a list outside the chunk, a name offset without a string or a timeline
// whose moments or event records lie outside the image; the table is then empty.
bool TMLN_Load(uint32_t dataOffset, uint32_t size);
