#include "Files/Path/Path.h"

#include <cmath>
#include <cstdio>

#include "Files/Code/Code_String.h"
#include "Platform/MemoryManager.h"

namespace {

struct PathTable {
    CPath** paths;
    char** names;
    int32_t count;
    int32_t capacity;
};
PathTable s_paths = {nullptr, nullptr, 0, 0};

} // namespace

CPath::~CPath() {
    QX_FREE(m_pPoints);
    QX_FREE(m_pComputed);
}

int32_t CPath::AddPoint(float x, float y, float speed) {
    if (m_count == m_capacity) {
        const int32_t capacity = m_capacity + 6;
        m_pPoints = static_cast<PathPoint*>(QX_REALLOC(m_pPoints, uint64_t(capacity) * sizeof(PathPoint)));
        m_capacity = capacity;
    }
    m_pPoints[m_count] = PathPoint{x, y, speed};
    ++m_count;
    Recompute();
    return m_count - 1;
}

void CPath::SetClosed(bool closed) {
    m_closed = closed;
    Recompute();
}

void CPath::Recompute() {
    // A straight path: the control points in order, a closed one back to its first point.
    const int32_t needed = m_count + (m_closed && m_count > 0 ? 1 : 0);
    if (needed > m_computedCapacity) {
        m_pComputed = static_cast<Computed*>(QX_REALLOC(m_pComputed, uint64_t(needed) * sizeof(Computed)));
        m_computedCapacity = needed;
    }
    m_computedCount = 0;
    for (int32_t i = 0; i < needed; ++i) {
        const PathPoint& p = m_pPoints[i < m_count ? i : 0];
        m_pComputed[m_computedCount++] = Computed{p.x, p.y, p.speed, 0.0f};
    }
    m_length = 0.0f;
    for (int32_t i = 1; i < m_computedCount; ++i) {
        const float dx = m_pComputed[i].x - m_pComputed[i - 1].x;
        const float dy = m_pComputed[i].y - m_pComputed[i - 1].y;
        m_length += std::sqrt(dx * dx + dy * dy);
        m_pComputed[i].distance = m_length;
    }
}

PathPoint CPath::GetPosition(float t) const {
    if (m_computedCount == 0) return PathPoint{0.0f, 0.0f, 100.0f};
    const Computed& first = m_pComputed[0];
    if (m_computedCount == 1 || m_length == 0.0f) return PathPoint{first.x, first.y, first.speed};
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const Computed& last = m_pComputed[m_computedCount - 1];
    if (t == 0.0f) return PathPoint{first.x, first.y, first.speed};
    if (t == 1.0f) return PathPoint{last.x, last.y, last.speed};
    const float d = t * m_length;
    int32_t i = 0;
    while (i < m_computedCount - 2 && !(d < m_pComputed[i + 1].distance)) ++i;
    const Computed& a = m_pComputed[i];
    const Computed& b = m_pComputed[i + 1];
    if (b.distance == a.distance) return PathPoint{a.x, a.y, a.speed};
    const float f = (d - a.distance) / (b.distance - a.distance);
    return PathPoint{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.speed + (b.speed - a.speed) * f};
}

CPath* Path_Get(int32_t index) {
    if (index < 0 || index >= s_paths.count) return nullptr;
    return s_paths.paths[index];
}

bool Path_Exists(int32_t index) {
    return Path_Get(index) != nullptr;
}

int32_t Path_Add() {
    if (s_paths.count == s_paths.capacity) {
        int32_t capacity = s_paths.capacity + s_paths.capacity / 2;
        if (capacity <= s_paths.count) capacity = s_paths.count + 11;
        s_paths.paths = static_cast<CPath**>(QX_REALLOC(s_paths.paths, uint64_t(capacity) * sizeof(CPath*)));
        s_paths.names = static_cast<char**>(QX_REALLOC(s_paths.names, uint64_t(capacity) * sizeof(char*)));
        s_paths.capacity = capacity;
    }
    const int32_t index = s_paths.count;
    char name[256];
    snprintf(name, sizeof name, "__newpath%d", index);
    s_paths.paths[index] = new CPath();
    s_paths.names[index] = QxStrDup(name);
    s_paths.count = index + 1;
    return index;
}

const char* Path_GetName(int32_t index) {
    if (!Path_Exists(index)) return "<undefined>";
    return s_paths.names[index];
}

void Path_FreeAll() {
    for (int32_t i = 0; i < s_paths.count; ++i) {
        delete s_paths.paths[i];
        QxFree(s_paths.names[i]);
    }
    QX_FREE(s_paths.paths);
    QX_FREE(s_paths.names);
    s_paths = PathTable{nullptr, nullptr, 0, 0};
}
