#include "Files/Code/ProfilerMarks.h"

#include <map>
#include <utility>
#include <vector>

#include "Platform/Timing.h"

bool g_ProfilerEnabled = false;

namespace {
struct Mark {
    int32_t category;
    int32_t id;
    int64_t start;
};
std::vector<Mark>& Marks() {
    static auto* marks = new std::vector<Mark>();
    return *marks;
}
std::map<std::pair<int32_t, int32_t>, ProfilerTotals>& Totals() {
    static auto* totals = new std::map<std::pair<int32_t, int32_t>, ProfilerTotals>();
    return *totals;
}
} // namespace

void Profiler_Begin(int32_t category, int32_t id) {
    Marks().push_back({category, id, Timing_NowMicros()});
}

void Profiler_End() {
    if (Marks().empty()) return;
    const Mark mark = Marks().back();
    Marks().pop_back();
    ProfilerTotals& totals = Totals()[{mark.category, mark.id}];
    ++totals.calls;
    totals.micros += Timing_NowMicros() - mark.start;
}

ProfilerTotals Profiler_GetTotals(int32_t category, int32_t id) {
    auto it = Totals().find({category, id});
    return it == Totals().end() ? ProfilerTotals{0, 0} : it->second;
}

int32_t Profiler_Depth() {
    return int32_t(Marks().size());
}

void Profiler_DropOpenMarks() {
    Marks().clear();
}

void Profiler_Reset() {
    Marks().clear();
    Totals().clear();
}
