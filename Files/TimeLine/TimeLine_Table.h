// The timeline table: a slot per timeline index (empty slots hold null) with a parallel name array.
// The chunk pass fills it from the TMLN chunk; loaded names point into the game data image and are
// never freed, names of timelines added at run time are the table's own copies. The slot count and
// the name array's length are always equal. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CTimeLine;

struct TimeLineTable {
    int32_t count;         // slots, empty ones included
    CTimeLine** slots;     // count entries
    const char** names;    // count entries, null for no name
    bool* owned = nullptr; // count entries: the name is the table's copy; null: no name is
};
extern TimeLineTable g_TimeLines;

// The number of slots, empty ones included.
int32_t TimeLine_Count();
bool TimeLine_Exists(int32_t index);
// The number of slots that hold a timeline.
int32_t TimeLine_CountLoaded();
// The time line at that index; null for an index outside the table or an empty slot.
CTimeLine* TimeLine_Get(int32_t index);
// The timeline's name, "<undefined>" when the timeline does not exist.
const char* TimeLine_GetName(int32_t index);
// The lowest index of an existing timeline whose name equals name byte for byte; -1 when none.
int32_t TimeLine_FindByName(const char* name);
// The same, for a caller that already holds the name's `HashCString`.
int32_t TimeLine_FindByName(const char* name, uint32_t hash);
// Hands visit(context, name) every name the lookup above can answer to (for the asset search's
// directory of every table's names).
void TimeLine_ForEachName(void (*visit)(void* context, const char* name), void* context);
// Appends the index of every existing timeline, ascending.
void TimeLine_GetIds(std::vector<int32_t>* ids);

// Prepares every existing timeline in index order, the current event's object set to its index;
// false at the first that fails.
bool TimeLine_PrepareAll();
// Appends an empty timeline named "__newtimeline<index>" and returns its index.
int32_t TimeLine_Add();
// Deletes the timeline: every later timeline moves down one slot with its name, the last slot and
// name become empty and the slot count stays. False, nothing changed, for a missing timeline.
bool TimeLine_Delete(int32_t index);
// The per-step hook of the time lines; it has nothing to do.
void TimeLine_StepHook();

// Deletes the table with its timelines and owned names and leaves an empty table. The chunk pass
// runs it before any chunk is read.
void TimeLine_InitTable();
// The same at shutdown: the table is gone afterwards; a second call finds nothing to do.
void TimeLine_FreeTable();
void TimeLine_Shutdown();
// The TMLN chunk: u32 N, then N offsets of timeline records (0: an empty slot). A record: +0 the
// offset of its name (0: none), then the moments read by CTimeLine::LoadFromChunk. False, with a load
// error naming the chunk and the slot, for a list outside the chunk, a record or name outside the
// image, a negative moment count or moments and event records outside the image; the table is then
// empty.
bool TMLN_Load(uint32_t dataOffset, uint32_t size);
