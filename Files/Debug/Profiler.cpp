/*
 * Keeps the state around the marker tree: whether markers record, how long frames and steps took,
 * and where reports go. Each pass runs Profiler_ApplyState, then the frame between
 * Profiler_BeginFrame and Profiler_EndFrame, then Profiler_RecordFrame, which adds the frame and
 * may write a periodic report. One static Profiler holds everything, and g_ProfilerEnabled is the
 * switch the marks see. The text report leaves totals and tree as they are, so it grows over the
 * run, while sending to the debugger link clears both and starts a new period.
 */
#include "Files/Debug/Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

constexpr int32_t kRunnerOsType = 6;
// Indexed by operating-system type, so the order of the entries must not change.
constexpr const char* kPlatformNames[] = {
    "Win32", "MacOSX",         "PSP",         "iOS", "Android", "Symbian", "Linux", "WindowsPhone",
    "Tizen", "Windows8Native", "WiiU",        "3DS", "PSVita",  "BB10",    "PS4",   "XboxOne",
    "PS3",   "Xbox360",        "Windows UWP",
};
// A save-area form of the dump name longer than this is refused rather than cut.
constexpr size_t kDumpPathMax = 1024;
// Each report line is formatted into at most this many characters before its newline.
constexpr size_t kDumpLineMax = 1022;
// The debugger link's encoding of a marker: id + category x this.
constexpr uint32_t kEncodedCategoryStep = 100000;

// passStart means something only while passStarted is set, and lastDump only while
// dumpTimerStarted is set. builtinCount and codeCount are taken in Profiler_Start and bound the
// ids that get a name.
struct Profiler {
    ProfilerRunState state{false, false, false, false, nullptr, false, 0};
    ProfilerFrameTotals totals{0, 0, 0, 0};
    bool passStarted = false;
    int64_t passStart = 0;
    int64_t frameStart = 0;
    int64_t lastStepMicros = 0;
    int64_t lastFrameOverhead = 0;
    bool dumpTimerStarted = false;
    int64_t lastDump = 0;
    int32_t builtinCount = 0;
    int32_t codeCount = 0;
    const char** codeNames = nullptr; // by code index, made at the first report; names not owned
};
Profiler s_profiler;

bool HasDirectoryPart(const char* path) {
    return std::strchr(path, '/') != nullptr;
}

// The code names by index, from the live code list.
void BuildCodeNames() {
    Profiler& p = s_profiler;
    // The table is built once and kept until Profiler_Free, so code added to the list after the
    // first report gets no name from it.
    if (p.codeNames != nullptr || p.codeCount <= 0) return;
    p.codeNames = static_cast<const char**>(QX_CALLOC(uint64_t(p.codeCount) * sizeof(const char*)));
    for (const CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext) {
        if (code->m_index >= 0 && code->m_index < p.codeCount) p.codeNames[code->m_index] = code->m_pName;
    }
}

// The name the report gives a marker, into out (at most size - 1 characters).
void MarkerName(uint32_t key, char* out, size_t size) {
    const Profiler& p = s_profiler;
    const int32_t category = Profiler_KeyCategory(key);
    const int32_t id = Profiler_KeyId(key);
    const char* name = nullptr;
    // Checked against both the count at start and the present count, so an id is never read past
    // the end of the table as it now stands.
    if (category == PROFILER_BUILTIN && id < p.builtinCount && id < g_BuiltinFunctionTable.m_count) {
        name = g_BuiltinFunctionTable.m_entries[id].m_name;
    } else if (category == PROFILER_SCRIPT && id < p.codeCount && p.codeNames != nullptr) {
        name = p.codeNames[id];
    } else if (category == PROFILER_FRAME_PHASES && Profiler_PhaseName(id) != nullptr) {
        std::snprintf(out, size, "[%s]", Profiler_PhaseName(id));
        return;
    }
    // An id out of range, an unnamed entry or an unknown category still gets a line, shown as
    // "<?>".
    std::snprintf(out, size, "%s", name != nullptr ? name : "<?>");
}

struct DumpEntry {
    uint32_t key;
    uint64_t calls;
    uint64_t micros;
};

// Every node but the root, one entry per marker (the nodes of a marker under several parents added
// up), the most time first.
std::vector<DumpEntry> FlattenTree() {
    int32_t count = 0;
    const ProfilerNode* nodes = Profiler_Nodes(&count);
    std::vector<DumpEntry> entries;
    std::unordered_map<uint32_t, size_t> byKey;
    for (int32_t i = 1; i < count; ++i) {
        // entries.size() is the index the marker will have if it is new; for a known key
        // try_emplace keeps the old index. With nodes A, B, A the third finds index 0, and its
        // calls and time join the first entry.
        auto [it, added] = byKey.try_emplace(nodes[i].key, entries.size());
        if (added) entries.push_back({nodes[i].key, 0, 0});
        entries[it->second].calls += nodes[i].calls;
        entries[it->second].micros += nodes[i].micros;
    }
    // Stable, so markers with equal time keep the order in which the tree first lists them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DumpEntry& a, const DumpEntry& b) { return a.micros > b.micros; });
    return entries;
}

// Formats one line into at most kDumpLineMax characters and writes it with its newline.
[[gnu::format(printf, 2, 3)]] void DumpLine(FILE* file, const char* format, ...) {
    char line[kDumpLineMax + 1];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer line and still terminates it, so the newline below is written even
    // after a cut.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, file);
    std::fputc('\n', file);
}

void WriteReport(FILE* file) {
    const Profiler& p = s_profiler;
    const int32_t frames = p.totals.frames;
    // Milliseconds in single precision, as the report has always shown them; no frames give 0
    // averages rather than a division by zero.
    const float frameMs = float(double(p.totals.frameMicros) / 1000.0);
    const float stepMs = float(double(p.totals.stepMicros) / 1000.0);
    // The newline in this format comes on top of the one DumpLine adds, which leaves a blank line
    // under the title.
    DumpLine(file, "%s (%s)\n", g_pGameFileName != nullptr ? g_pGameFileName : "",
             Profiler_PlatformName(kRunnerOsType));
    DumpLine(file, "%-30s %d", "Frame Count:", frames);
    // The cast drops the fraction: 1999.7 ms is shown as 1999.
    DumpLine(file, "%-30s %d", "Frame total ms:", int32_t(frameMs));
    DumpLine(file, "%-30s %.2f",
             "Average frame time(ms):", double(frames > 0 ? frameMs / float(frames) : 0.0f));
    DumpLine(file, "%-30s %.2f",
             "Average step time(ms):", double(frames > 0 ? stepMs / float(frames) : 0.0f));
    DumpLine(file, "%s", "");
    DumpLine(file, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    const double milli = double(0.001f);
    char name[kDumpLineMax + 1];
    for (const DumpEntry& e : FlattenTree()) {
        MarkerName(e.key, name, sizeof name);
        // Microseconds are averaged first, then scaled to milliseconds. With 50000 microseconds,
        // 100 frames and 200 calls, the line shows 0.500 per frame, 0.250 per call and 2.000 calls
        // per frame.
        const float msPerFrame = frames > 0 ? float(double(e.micros) / double(frames) * milli) : 0.0f;
        const float msPerCall = e.calls > 0 ? float(double(e.micros) / double(e.calls) * milli) : 0.0f;
        const float callsPerFrame = frames > 0 ? float(double(e.calls) / double(frames)) : 0.0f;
        DumpLine(file, "%-50s %-12.3f %-12.3f %.3f", name, double(msPerFrame), double(msPerCall),
                 double(callsPerFrame));
    }
}

// Each value travels as a real RValue, and type tells the buffer how to store it. A double holds
// every 32-bit integer exactly, so counts and keys lose nothing on the way.
void WriteNumber(IBuffer* buffer, int32_t type, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    buffer->Write(type, &v);
}

// The pass start is left alone, so the next recording pass still adds the whole time since the
// previous one to the wall time.
void ClearTotals() {
    s_profiler.totals = ProfilerFrameTotals{0, 0, 0, 0};
    s_profiler.lastStepMicros = 0;
}

} // namespace

const ProfilerRunState& Profiler_GetRunState() {
    return s_profiler.state;
}

ProfilerFrameTotals Profiler_GetFrameTotals() {
    return s_profiler.totals;
}

const char* Profiler_PlatformName(int32_t osType) {
    constexpr int32_t count = int32_t(sizeof kPlatformNames / sizeof kPlatformNames[0]);
    return osType >= 0 && osType < count ? kPlatformNames[osType] : "?";
}

void Profiler_Start(const char* dumpPath, int32_t intervalSeconds) {
    // Releases the path and names of an earlier setup, which the state assignment below would
    // otherwise lose.
    Profiler_Free();
    Profiler& p = s_profiler;
    p.state = ProfilerRunState{true, false, false, false, nullptr, false, intervalSeconds};
    ClearTotals();
    p.passStarted = false;
    p.passStart = 0;
    p.frameStart = 0;
    p.lastFrameOverhead = 0;
    p.dumpTimerStarted = false;
    p.lastDump = 0;
    Profiler_ClearMarks();
    g_ProfilerEnabled = false;
    p.builtinCount = g_BuiltinFunctionTable.m_count;
    // The larger of the two counts, so that indices from either source fit in the name table.
    p.codeCount = std::max(GameData_CodeCount(), Code_CompiledFunctionCount());
    if (dumpPath == nullptr) return;
    p.state.enabled = true;
    if (HasDirectoryPart(dumpPath)) {
        p.state.dumpPath = QxStrDup(dumpPath);
        p.state.dumpPathUsable = true;
        return;
    }
    char mapped[kDumpPathMax];
    // 0 means the save-area path fitted into mapped.
    if (LoadSave_SavePath(mapped, sizeof mapped, dumpPath) == 0) {
        p.state.dumpPath = QxStrDup(mapped);
        p.state.dumpPathUsable = true;
    } else {
        // Kept for the messages only: a name that does not fit is never cut to another file's.
        p.state.dumpPath = QxStrDup(dumpPath);
    }
}

void Profiler_ApplyState() {
    Profiler& p = s_profiler;
    if (!p.state.enabled) {
        g_ProfilerEnabled = false;
        p.passStarted = false;
        return;
    }
    // Set again on each pass, so a pause or resume requested during a frame takes full effect
    // here.
    g_ProfilerEnabled = !p.state.paused;
    if (p.state.paused) {
        p.passStarted = false;
        return;
    }
    p.state.frameInProgress = true;
    Profiler_CalibrateClock();
    // Taken before the new frame begins, so the value belongs to the frame that has just ended.
    p.lastFrameOverhead = Profiler_TakeOverhead();
    Profiler_DropOpenMarks();
    const int64_t now = Timing_NowMicros();
    // Only when the previous pass recorded too. A paused or disabled pass clears passStarted, so
    // the time spent stopped never enters the wall time.
    if (p.passStarted) p.totals.wallMicros += now - p.passStart;
    p.passStart = now;
    p.passStarted = true;
}

int64_t Profiler_LastFrameOverhead() {
    return s_profiler.lastFrameOverhead;
}

void Profiler_BeginFrame() {
    // Read before the marker opens, and read again in Profiler_EndFrame after it closes, so the
    // step time encloses the whole marker.
    s_profiler.frameStart = Profiler_Now();
    s_profiler.lastStepMicros = 0;
    Profiler_Begin(PROFILER_FRAME_PHASES, PROFILER_PHASE_DO_A_STEP);
}

void Profiler_EndFrame() {
    Profiler_End();
    s_profiler.lastStepMicros = Profiler_Now() - s_profiler.frameStart;
    s_profiler.totals.stepMicros += s_profiler.lastStepMicros;
}

void Profiler_RecordFrame() {
    Profiler& p = s_profiler;
    // Cleared even when recording was stopped in mid-frame; otherwise Profiler_WriteToBuffer would
    // go on answering that a frame is in progress.
    p.state.frameInProgress = false;
    if (!g_ProfilerEnabled) return;
    ++p.totals.frames;
    const int64_t now = Timing_NowMicros();
    // From the pass start to now, less the measured overhead: a start at 1000, now at 17600 and
    // 100 of overhead add 16500.
    p.totals.frameMicros += now - p.passStart - Profiler_Overhead();
    if (p.state.dumpPath == nullptr || p.state.dumpInterval <= 0) return;
    if (!p.dumpTimerStarted) {
        p.dumpTimerStarted = true;
        p.lastDump = now;
    } else if (now - p.lastDump > int64_t(p.state.dumpInterval) * 1000000) {
        Profiler_Dump();
        // Uses the time read before the report was written, so the writing itself counts toward
        // the next interval.
        p.lastDump = now;
    }
}

void Profiler_Dump() {
    const ProfilerRunState& s = s_profiler.state;
    if (s.dumpPath == nullptr) return;
    g_MainConsole->Output("Dumping profile data to %s\n", s.dumpPath);
    // An unusable path is never opened; it takes the same failure branch as a file that fopen
    // refuses.
    FILE* file = s.dumpPathUsable ? std::fopen(s.dumpPath, "w") : nullptr;
    if (file == nullptr) {
        g_MainConsole->Output("...FAILED to open file\n");
        return;
    }
    BuildCodeNames();
    WriteReport(file);
    std::fclose(file);
}

void Profiler_FinishDump() {
    if (s_profiler.state.initialised && s_profiler.state.dumpPath != nullptr) Profiler_Dump();
}

void Profiler_WriteToBuffer(IBuffer* buffer) {
    if (buffer == nullptr) return;
    Profiler& p = s_profiler;
    if (p.state.frameInProgress || p.totals.frames == 0) {
        WriteNumber(buffer, BUFFER_S32, 0);
        return;
    }
    WriteNumber(buffer, BUFFER_S32, p.totals.frames);
    WriteNumber(buffer, BUFFER_F32, double(p.totals.frameMicros));
    WriteNumber(buffer, BUFFER_F32, double(p.totals.stepMicros));
    WriteNumber(buffer, BUFFER_F32, double(p.totals.wallMicros));
    int32_t count = 0;
    const ProfilerNode* nodes = Profiler_Nodes(&count);
    WriteNumber(buffer, BUFFER_S32, count);
    for (int32_t i = 0; i < count; ++i) {
        const ProfilerNode& n = nodes[i];
        // Category 2 with id 37 becomes 200037. The two can be told apart again only while ids
        // stay below the step.
        const uint32_t encoded =
            uint32_t(Profiler_KeyId(n.key)) + uint32_t(Profiler_KeyCategory(n.key)) * kEncodedCategoryStep;
        WriteNumber(buffer, BUFFER_U32, encoded);
        // Only the low 32 bits of the 64-bit calls and time are sent, so larger values wrap.
        WriteNumber(buffer, BUFFER_U32, double(uint32_t(n.calls)));
        WriteNumber(buffer, BUFFER_U32, double(uint32_t(n.micros)));
        // The links are sent unchanged as they stand in the node array, so all nodes must go out
        // in array order, including the root that the text report skips.
        WriteNumber(buffer, BUFFER_S32, n.firstChild);
        WriteNumber(buffer, BUFFER_S32, n.nextSibling);
    }
    WriteNumber(buffer, BUFFER_U32, 0); // no per-frame samples follow
    ClearTotals();
    Profiler_ClearMarks();
}

void Profiler_RequestState(bool paused) {
    s_profiler.state.paused = paused;
    // Only switches off. Switching on is left to Profiler_ApplyState, so that recording begins at
    // a pass start with passStart freshly taken.
    if (paused) g_ProfilerEnabled = false;
}

void Profiler_SetEnabled(bool enabled) {
    s_profiler.state.enabled = enabled;
    if (!enabled) g_ProfilerEnabled = false;
}

void Profiler_Reset() {
    ClearTotals();
    Profiler_ClearMarks();
}

void Profiler_AddSample(int32_t category, int32_t id, int64_t micros) {
    Profiler_AddChildSample(category, id, micros);
}

void Profiler_Free() {
    Profiler& p = s_profiler;
    // Stops the marks before the tree they write to is released, and does so even when nothing was
    // set up.
    g_ProfilerEnabled = false;
    if (!p.state.initialised) return;
    QxFree(const_cast<char*>(p.state.dumpPath));
    QX_FREE(p.codeNames);
    // Null makes BuildCodeNames build a new table after the next Profiler_Start.
    p.codeNames = nullptr;
    // Clears initialised too, so a second call returns early and frees nothing twice.
    p.state = ProfilerRunState{false, false, false, false, nullptr, false, 0};
    Profiler_FreeMarks();
}
