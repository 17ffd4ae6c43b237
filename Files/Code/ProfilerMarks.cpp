#include "Files/Code/ProfilerMarks.h"

#include <algorithm>

#include "Platform/MemoryManager.h"
#include "Platform/TickClock.h"

namespace {

constexpr const char* kPhaseNames[PROFILER_PHASE_COUNT] = {
    "HandleCollision",
    "Collision_Instance",
    "Compute_BoundingBox",
    "PreciseCollision",
    "HandleStep",
    "HandleInstanceMovement",
    "PhysicsWorldUpdate",
    "UpdateActiveLists",
    "HandleAlarm",
    "HandleMouse",
    "HandleOther",
    "ParticleSystem_UpdateAll",
    "DrawRoom",
    "DrawTheRoom",
    "GraphicsFlush",
    "SpriteDraw",
    "SpriteDrawSimple",
    "SoundTick",
    "ProcessMessages",
    "Mainloop_Process",
    "RoomSpeedSync",
    "DoAStep",
    "RoundTrip",
    "ProfileCode",
    "TickDebugger",
    "Start_Frame",
    "End_Frame",
};

struct OpenMark {
    int32_t category;
    int32_t id;
    int32_t node;
    int64_t start; // runner-clock microseconds, the overhead taken off
};

// The stack starts with room for 10 markers and grows by 10; the tree starts with room for 128 nodes
// and doubles.
constexpr int32_t kStackStart = 10;
constexpr int32_t kStackStep = 10;
constexpr int32_t kNodesStart = 128;

struct Marks {
    OpenMark* stack = nullptr;
    int32_t depth = 0;
    int32_t stackCapacity = 0;
    ProfilerNode* nodes = nullptr;
    int32_t nodeCount = 0;
    int32_t nodeCapacity = 0;
    int32_t current = 0;
    // Ticks (Platform/TickClock.h: a few cycles' read of the time-stamp counter where it is usable,
    // so that the clock is not most of a mark's cost) spent inside Profiler_Begin, and inside
    // Profiler_End with the counter; counted on the scale of that epoch.
    int64_t overhead = 0;
    uint32_t scaleEpoch = ~0u;
};
Marks s_marks;

// The clock's scale changed (or was never measured): the overhead counted on the old one is dropped.
[[gnu::noinline, gnu::cold]] void ChangeScale() {
    TickClock_Calibrate();
    s_marks.overhead = 0;
    s_marks.scaleEpoch = g_TickScale.epoch;
}
inline void FollowScale() {
    if (__builtin_expect(s_marks.scaleEpoch != g_TickScale.epoch, false)) ChangeScale();
}

constexpr ProfilerNode kFreshNode(uint32_t key) {
    return ProfilerNode{key, 0, 0, -1, -1, 0, -1};
}

// Makes room for one more node; a table never made starts with its root.
[[gnu::noinline, gnu::cold]] void GrowNodes() {
    const int32_t capacity = s_marks.nodeCapacity == 0 ? kNodesStart : s_marks.nodeCapacity * 2;
    s_marks.nodes =
        static_cast<ProfilerNode*>(QX_REALLOC(s_marks.nodes, uint64_t(capacity) * sizeof(ProfilerNode)));
    s_marks.nodeCapacity = capacity;
    if (s_marks.nodeCount == 0) {
        s_marks.nodes[0] = kFreshNode(0);
        s_marks.nodeCount = 1;
        s_marks.current = 0;
    }
}

[[gnu::noinline, gnu::cold]] void GrowStack() {
    const int32_t capacity = s_marks.stackCapacity == 0 ? kStackStart : s_marks.stackCapacity + kStackStep;
    s_marks.stack = static_cast<OpenMark*>(QX_REALLOC(s_marks.stack, uint64_t(capacity) * sizeof(OpenMark)));
    s_marks.stackCapacity = capacity;
}

// The child of the current node with that key, appended (first child, or after the last child
// visited) when it has none. The child found last under the node and the sibling after it are looked
// at first (keys are unique among siblings, so either one that matches is the walk's answer).
inline int32_t FindOrAddChild(uint32_t key) {
    if (__builtin_expect(s_marks.nodeCount == 0, false)) GrowNodes();
    ProfilerNode* nodes = s_marks.nodes;
    ProfilerNode& parent = nodes[s_marks.current];
    if (const int32_t hint = parent.lastFound; hint >= 0) {
        if (nodes[hint].key == key) return hint;
        const int32_t next = nodes[hint].nextSibling;
        if (next >= 0 && nodes[next].key == key) {
            parent.lastFound = next;
            return next;
        }
    }
    int32_t child = parent.firstChild;
    int32_t last = -1;
    while (child >= 0) {
        if (nodes[child].key == key) {
            parent.lastFound = child;
            return child;
        }
        last = child;
        child = nodes[child].nextSibling;
    }
    if (__builtin_expect(s_marks.nodeCount == s_marks.nodeCapacity, false)) {
        GrowNodes();
        nodes = s_marks.nodes;
    }
    const int32_t added = s_marks.nodeCount++;
    nodes[added] = kFreshNode(key);
    if (last < 0)
        nodes[s_marks.current].firstChild = added;
    else
        nodes[last].nextSibling = added;
    nodes[s_marks.current].lastFound = added;
    return added;
}

} // namespace

const char* Profiler_PhaseName(int32_t id) {
    return id >= 0 && id < PROFILER_PHASE_COUNT ? kPhaseNames[id] : nullptr;
}

void Profiler_Begin(int32_t category, int32_t id) {
    FollowScale();
    const int64_t t0 = TickClock_Now();
    const int32_t node = FindOrAddChild(Profiler_Key(category, id));
    s_marks.current = node;
    if (__builtin_expect(s_marks.depth == s_marks.stackCapacity, false)) GrowStack();
    OpenMark& mark = s_marks.stack[s_marks.depth++];
    mark.category = category;
    mark.id = id;
    mark.node = node;
    const int64_t t1 = TickClock_Now();
    s_marks.overhead += t1 - t0;
    mark.start = TickClock_Micros(t1 - s_marks.overhead);
}

void Profiler_End() {
    if (s_marks.depth == 0) return;
    FollowScale();
    const OpenMark& mark = s_marks.stack[--s_marks.depth];
    const int64_t t2 = TickClock_Now();
    // A mark never counts backwards (the counters of two cores can disagree by a little).
    const auto elapsed = uint32_t(std::max<int64_t>(TickClock_Micros(t2 - s_marks.overhead) - mark.start, 0));
    ProfilerNode& node = s_marks.nodes[mark.node];
    ++node.calls;
    node.micros += elapsed;
    node.microsAll += elapsed;
    s_marks.current = s_marks.depth > 0 ? s_marks.stack[s_marks.depth - 1].node : 0;
    // With the quick clock, reading it once more is cheap enough to leave this function's own time
    // out of the enclosing markers' and the frame's as well.
    if (g_TickScale.counter) s_marks.overhead += TickClock_Now() - t2;
}

const ProfilerNode* Profiler_Nodes(int32_t* count) {
    if (s_marks.nodeCount == 0) GrowNodes();
    *count = s_marks.nodeCount;
    return s_marks.nodes;
}

int32_t Profiler_Depth() {
    return s_marks.depth;
}

int64_t Profiler_Overhead() {
    FollowScale();
    return TickClock_Length(s_marks.overhead);
}

int64_t Profiler_TakeOverhead() {
    FollowScale();
    const int64_t overhead = TickClock_Length(s_marks.overhead);
    s_marks.overhead = 0;
    return overhead;
}

int64_t Profiler_Now() {
    FollowScale();
    return TickClock_Micros(TickClock_Now() - s_marks.overhead);
}

void Profiler_CalibrateClock() {
    TickClock_Calibrate();
}

void Profiler_AddChildSample(int32_t category, int32_t id, int64_t micros) {
    ProfilerNode& node = s_marks.nodes[FindOrAddChild(Profiler_Key(category, id))];
    ++node.calls;
    node.micros += uint64_t(micros);
    node.microsAll += uint32_t(micros);
}

void Profiler_DropOpenMarks() {
    s_marks.depth = 0;
    s_marks.current = 0;
}

void Profiler_ClearMarks() {
    s_marks.depth = 0;
    s_marks.current = 0;
    s_marks.overhead = 0;
    if (s_marks.nodeCount == 0) GrowNodes();
    s_marks.nodes[0] = kFreshNode(0);
    s_marks.nodeCount = 1;
}

void Profiler_FreeMarks() {
    QX_FREE(s_marks.stack);
    QX_FREE(s_marks.nodes);
    s_marks = Marks{};
}

ProfilerTotals Profiler_GetTotals(int32_t category, int32_t id) {
    ProfilerTotals totals{0, 0};
    const uint32_t key = Profiler_Key(category, id);
    for (int32_t i = 1; i < s_marks.nodeCount; ++i) {
        if (s_marks.nodes[i].key != key) continue;
        totals.calls += int64_t(s_marks.nodes[i].calls);
        totals.micros += int64_t(s_marks.nodes[i].micros);
    }
    return totals;
}
