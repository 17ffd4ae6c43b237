#include "QxAL/src/GainFade.h"

#include <algorithm>
#include <vector>

#include "QxAL/src/QxALInternal.h"

namespace {

// Newest first. A handful of fades move at once, so a vector beats a linked list here.
// Never destroyed: fades held by process-wide records (the group registry) leave it at exit.
std::vector<GainFade*>& ActiveFades() {
    static auto* fades = new std::vector<GainFade*>;
    return *fades;
}

} // namespace

GainFade::~GainFade() {
    GainFade_Remove(this);
}

void GainFade::Init(float value) {
    m_current = value;
    m_start = value;
    m_target = value;
    m_difference = 0.0f;
    m_startTime = 0;
    m_endTime = 0;
    m_reciprocal = 0.0f;
}

void GainFade::Set(double milliseconds, float target) {
    GainFade_Remove(this);
    const int64_t now = QxAL_Now();
    if (!(milliseconds > 0.0)) {
        m_current = target;
        m_target = target;
        m_endTime = now;
        return;
    }
    const double duration = milliseconds * 1000000.0;
    m_start = m_current;
    m_target = target;
    m_difference = target - m_start;
    m_startTime = now;
    // A duration beyond the clock's range ends at its limit instead of overflowing the end time.
    const double end = static_cast<double>(now) + duration;
    m_endTime = end >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(end);
    m_reciprocal = static_cast<float>(1.0 / duration);
    ActiveFades().insert(ActiveFades().begin(), this);
}

bool GainFade::Update() {
    const int64_t now = QxAL_Now();
    if (now >= m_endTime) {
        m_current = m_target;
        return false;
    }
    const double elapsed = static_cast<double>(now - m_startTime) * m_reciprocal;
    m_current = m_start + m_difference * static_cast<float>(std::min(1.0, std::max(0.0, elapsed)));
    return true;
}

void GainFade_UpdateActive() {
    auto& fades = ActiveFades();
    fades.erase(std::remove_if(fades.begin(), fades.end(), [](GainFade* fade) { return !fade->Update(); }),
                fades.end());
}

void GainFade_Remove(const GainFade* fade) {
    auto& fades = ActiveFades();
    fades.erase(std::remove(fades.begin(), fades.end(), fade), fades.end());
}

bool GainFade_IsActive(const GainFade* fade) {
    const auto& fades = ActiveFades();
    return std::find(fades.begin(), fades.end(), fade) != fades.end();
}

size_t GainFade_ActiveCount() {
    return ActiveFades().size();
}
