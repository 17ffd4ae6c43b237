// The profiler's marks: code throughout the runner brackets its work with Profiler_Begin and
// Profiler_End while the profiler records (g_ProfilerEnabled). The brackets build a call tree: a node
// per marker under each parent it was opened in, holding its calls and microseconds. The time spent
// inside Profiler_Begin (the overhead; inside Profiler_End too while the marks read the time-stamp
// counter, Platform/TickClock.h) is taken off every later time stamp of the frame, so the figures
// leave out the profiler's own cost. The run state (Files/Debug/Profiler.h) decides when the
// marks record, totals frames and reports the tree.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Option/ScriptWatch.h"

// Marker categories.
constexpr int32_t PROFILER_BUILTIN = 0;      // id: the builtin's index in the builtin table
constexpr int32_t PROFILER_SCRIPT = 1;       // id: the code entry's index
constexpr int32_t PROFILER_FRAME_PHASES = 6; // id: a runner phase below

// The runner phases (category PROFILER_FRAME_PHASES), named by Profiler_PhaseName. Phases 14, 17,
// 18, 19, 22, 23 and 24 have names but nothing brackets them.
enum ProfilerPhase : int32_t {
    PROFILER_PHASE_HANDLE_COLLISION = 0,      // the step's collision-event pass
    PROFILER_PHASE_COLLISION_INSTANCE = 1,    // one instance-against-instance test
    PROFILER_PHASE_COMPUTE_BOUNDING_BOX = 2,  // an instance's bounding box
    PROFILER_PHASE_PRECISE_COLLISION = 3,     // mask (sprite and tile) tests
    PROFILER_PHASE_HANDLE_STEP = 4,           // Step events
    PROFILER_PHASE_INSTANCE_MOVEMENT = 5,     // motion
    PROFILER_PHASE_PHYSICS_WORLD_UPDATE = 6,  // the physics world's step
    PROFILER_PHASE_UPDATE_ACTIVE_LISTS = 7,   // the deferred removals after each step phase
    PROFILER_PHASE_HANDLE_ALARM = 8,          // alarms
    PROFILER_PHASE_HANDLE_MOUSE = 9,          // mouse events
    PROFILER_PHASE_HANDLE_OTHER = 10,         // boundary (Other) events
    PROFILER_PHASE_PARTICLES_UPDATE_ALL = 11, // particle systems
    PROFILER_PHASE_DRAW_ROOM = 12,            // the room draw
    PROFILER_PHASE_DRAW_THE_ROOM = 13,        // the draw of one view
    PROFILER_PHASE_GRAPHICS_FLUSH = 14,
    PROFILER_PHASE_SPRITE_DRAW = 15,
    PROFILER_PHASE_SPRITE_DRAW_SIMPLE = 16,
    PROFILER_PHASE_SOUND_TICK = 17,
    PROFILER_PHASE_PROCESS_MESSAGES = 18,
    PROFILER_PHASE_MAINLOOP_PROCESS = 19,
    PROFILER_PHASE_ROOM_SPEED_SYNC = 20, // the frame-pacing wait
    PROFILER_PHASE_DO_A_STEP = 21,       // the whole frame (Profiler_BeginFrame)
    PROFILER_PHASE_ROUND_TRIP = 22,
    PROFILER_PHASE_PROFILE_CODE = 23,
    PROFILER_PHASE_TICK_DEBUGGER = 24,
    PROFILER_PHASE_START_FRAME = 25, // the graphics device's frame start
    PROFILER_PHASE_END_FRAME = 26,   // the graphics device's frame end
    PROFILER_PHASE_COUNT = 27,
};
// The phase's name ("HandleCollision" ...), null outside 0 .. PROFILER_PHASE_COUNT - 1.
const char* Profiler_PhaseName(int32_t id);

// Set while the profiler records; every bracket tests it before Profiler_Begin or Profiler_End.
inline constexpr bool& g_ProfilerEnabled = g_ScriptWatch.profiler;

// Opens the marker (category, id) as a child of the current node, made on its first opening there,
// and makes it the current node. Call only after testing g_ProfilerEnabled.
void Profiler_Begin(int32_t category, int32_t id);
// Closes the innermost open marker: one call and its microseconds join its node, this period and in
// all; its parent becomes the current node. Nothing when no marker is open.
void Profiler_End();

// Opens a marker while the profiler records and closes it however the scope ends, so a script error
// that unwinds through it leaves the marker stack balanced. Inline: hot paths open one per call, and
// while the profiler is off it costs one flag test.
class ProfilerMarkScope {
public:
    ProfilerMarkScope(int32_t category, int32_t id) : m_open(g_ProfilerEnabled) {
        if (__builtin_expect(m_open, false)) Profiler_Begin(category, id);
    }
    ~ProfilerMarkScope() {
        if (__builtin_expect(m_open, false)) Profiler_End();
    }
    ProfilerMarkScope(const ProfilerMarkScope&) = delete;
    ProfilerMarkScope& operator=(const ProfilerMarkScope&) = delete;

private:
    bool m_open;
};

// A marker's key: category in the top 4 bits, id in the low 28.
constexpr uint32_t Profiler_Key(int32_t category, int32_t id) {
    return (uint32_t(category) << 28) | (uint32_t(id) & 0x0FFFFFFFu);
}
constexpr int32_t Profiler_KeyCategory(uint32_t key) {
    return int32_t(key >> 28);
}
constexpr int32_t Profiler_KeyId(uint32_t key) {
    return int32_t(key & 0x0FFFFFFFu);
}

// One node of the call tree. Node 0 is the root (key 0); links are node indices, -1 for none.
struct ProfilerNode {
    uint32_t key;
    uint64_t calls;  // this period
    uint64_t micros; // this period
    int32_t firstChild;
    int32_t nextSibling;
    uint32_t microsAll; // since the tree was last cleared
    // The child the last opening under this node found (-1 none): a run of calls tends to open the
    // same markers in the same order every time, so the walk looks at it and at the sibling after it
    // before it starts from the first child. A shortcut only: the node found is the one the walk finds.
    int32_t lastFound;
};

// The node table (at least the root) and its count. The pointer is good until the next Begin,
// AddSample or clear.
const ProfilerNode* Profiler_Nodes(int32_t* count);
// Open markers.
int32_t Profiler_Depth();
// Microseconds of overhead (above) since it was last taken.
int64_t Profiler_Overhead();
// The overhead measured so far, which then starts again at 0.
int64_t Profiler_TakeOverhead();
// The clock with the overhead taken off: the time stamps the marks use.
int64_t Profiler_Now();
// Measures the marks' quick clock once per process (a few milliseconds; later calls cost nothing).
// The run state does it before a recording frame; the first Profiler_Begin does it otherwise.
void Profiler_CalibrateClock();
// Adds one call of micros microseconds to the child (category, id) of the current node, made when
// missing, without opening it.
void Profiler_AddChildSample(int32_t category, int32_t id, int64_t micros);
// Closes nothing and forgets the open markers: the current node becomes the root.
void Profiler_DropOpenMarks();
// Forgets the open markers and reduces the tree to a fresh root; the overhead starts at 0.
void Profiler_ClearMarks();
// Releases the tables (a later Begin makes them again).
void Profiler_FreeMarks();

// A test helper: the calls and microseconds (this period) of every node with that marker, added up.
struct ProfilerTotals {
    int64_t calls;
    int64_t micros;
};
ProfilerTotals Profiler_GetTotals(int32_t category, int32_t id);
