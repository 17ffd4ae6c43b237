/*
 * Keeps a time line as two parallel vectors: entry i of m_times is the step, entry i of m_actions
 * the word to run there. Loading and adding extend both together, and clearing one moment shifts
 * both but shortens neither, so the indexes stay paired. The low bit of a word tells owned CEvent
 * pointers from script references, so a word has to pass through DeleteAction before it is
 * dropped. The two binary searches depend on ascending steps.
 */
#include "Files/TimeLine/TimeLine.h"

#include <algorithm>
#include <cstddef>

#include "Files/Object/CEvent.h"
#include "Files/Runner/GameData.h"

TimeLineCalls g_TimeLineCalls = {nullptr, nullptr, nullptr};

namespace {

// Relies on a CEvent having an even address, which its alignment gives. Script 5 becomes the word
// 11, which is odd and so is not deleted.
bool IsEventAction(uintptr_t word) {
    return word != 0 && (word & 1u) == 0;
}

// Deletes the action when it is an event; a script reference is only a number.
void DeleteAction(uintptr_t word) {
    if (IsEventAction(word)) delete reinterpret_cast<CEvent*>(word);
}

} // namespace

CTimeLine::~CTimeLine() {
    Clear();
}

void CTimeLine::Clear() {
    for (uintptr_t word : m_actions) DeleteAction(word);
    m_actions.clear();
    m_times.clear();
}

bool CTimeLine::LoadFromChunk(const uint8_t* record) {
    Clear();
    const GameDataReader reader = GameData_Reader();
    const uint64_t at = uint64_t(record - reader.base);
    int32_t count = 0;
    // A negative count is refused before it is widened to uint64_t, where -1 would become a huge
    // size. Three moments need 24 bytes starting at at + 8.
    if (!GameData_Contains(record) || !reader.I32(at + 4, &count) || count < 0 ||
        !reader.Contains(at + 8, uint64_t(count) * 8)) {
        GameData_SetError("Time line record at %llu: its moments lie outside the game data",
                          static_cast<unsigned long long>(at));
        return false;
    }
    m_actions.reserve(size_t(count));
    m_times.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        int32_t time = 0;
        uint32_t eventOffset = 0;
        reader.I32(at + 8 + 8 * uint64_t(i), &time);
        reader.U32(at + 12 + 8 * uint64_t(i), &eventOffset);
        if (eventOffset != 0 && !reader.Contains(eventOffset, 8)) {
            GameData_SetError("Time line record at %llu: the event record of moment %d at %u lies outside the "
                              "game data",
                              static_cast<unsigned long long>(at), i, eventOffset);
            Clear();
            return false;
        }
        auto* event = new CEvent();
        // The event is stored before it loads, so that Clear deletes it too when its own record
        // fails.
        m_times.push_back(time);
        m_actions.push_back(reinterpret_cast<uintptr_t>(event));
        if (eventOffset != 0 && !event->LoadFromChunk(reader.base + eventOffset)) {
            Clear();
            return false;
        }
    }
    return true;
}

bool CTimeLine::Prepare() {
    if (g_TimeLineCalls.setEventType != nullptr) g_TimeLineCalls.setEventType(EVENT_TYPE_TIMELINE);
    for (size_t i = 0; i < m_actions.size(); ++i) {
        if (g_TimeLineCalls.setEventSubtype != nullptr) g_TimeLineCalls.setEventSubtype(m_times[i]);
        if (IsEventAction(m_actions[i]) && !reinterpret_cast<const CEvent*>(m_actions[i])->IsValid()) return false;
    }
    return true;
}

int32_t CTimeLine::AddMoment(int32_t t, int32_t script) {
    // Scans for the sorted place: with steps 10, 20 and 40, t = 30 stops at index 2 and step 40
    // moves to index 3.
    size_t i = 0;
    while (i < m_times.size() && m_times[i] < t) ++i;
    if (i < m_times.size() && m_times[i] == t) return int32_t(i);
    m_times.insert(m_times.begin() + std::ptrdiff_t(i), t);
    m_actions.insert(m_actions.begin() + std::ptrdiff_t(i), TimeLine_ScriptAction(script));
    return int32_t(i);
}

int32_t CTimeLine::InsertMomentIndex(int32_t t, int32_t script) {
    const int32_t at = FindMoment(t);
    if (at < 0) return AddMoment(t, script);
    uintptr_t& action = m_actions[size_t(at)];
    // The old event has to go before its word is overwritten, since the word is the time line's
    // pointer to it.
    DeleteAction(action);
    action = TimeLine_ScriptAction(script);
    return at;
}

void CTimeLine::ClearMoment(int32_t t) {
    if (m_actions.empty()) return;
    int32_t at = FindFirstMomentAtOrAfter(double(t));
    // A step past the end gives the moment count, which is no valid index. The last moment is
    // taken instead, and its smaller step then fails the comparison below.
    if (at >= GetMomentCount()) at = GetMomentCount() - 1;
    if (m_times[size_t(at)] != t) return;
    DeleteAction(m_actions[size_t(at)]);
    const size_t last = m_actions.size() - 1;
    // Steps 10, 20, 30 with actions A, B, C become steps 20, 30, 30 with B, C, 0 when step 10 is
    // cleared. Without the final 0, C would be owned by two moments and deleted twice.
    for (size_t i = size_t(at); i < last; ++i) {
        m_actions[i] = m_actions[i + 1];
        m_times[i] = m_times[i + 1];
    }
    m_actions[last] = 0; // the last step stays, with nothing to run
}

int32_t CTimeLine::GetMomentTime(int32_t i) const {
    return i >= 0 && i < GetMomentCount() ? m_times[size_t(i)] : 0;
}

uintptr_t CTimeLine::GetMomentEvent(int32_t i) const {
    return i >= 0 && i < GetMomentCount() ? m_actions[size_t(i)] : 0;
}

int32_t CTimeLine::FindMoment(int32_t t) const {
    for (size_t i = 0; i < m_times.size(); ++i)
        if (m_times[i] == t) return int32_t(i);
    return -1;
}

int32_t CTimeLine::FindFirstMomentAtOrAfter(double x) const {
    // Steps ascend: the first not below x.
    auto at = std::partition_point(m_times.begin(), m_times.end(), [x](int32_t t) { return double(t) < x; });
    return int32_t(at - m_times.begin());
}

int32_t CTimeLine::FindLastMomentAtOrBefore(double x) const {
    // Finds the first step above x and goes one back: for steps 10, 20, 20, an x of 20 gives 3 - 1
    // = 2 and an x of 5 gives 0 - 1 = -1.
    auto after = std::partition_point(m_times.begin(), m_times.end(), [x](int32_t t) { return double(t) <= x; });
    return int32_t(after - m_times.begin()) - 1;
}
