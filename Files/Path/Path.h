// Paths: control points with a speed factor each, followed by instances. From the control points a
// path computes a polyline with the distance of each point from the start, so that the point at any
// fraction 0..1 of the length is found by interpolation.
//
// Only straight paths (a polyline through the control points, closed or open) and the table that
// instances look paths up in are here so far; smooth paths, loading from the game data and the path
// builtins come with the paths themselves. Main thread only.
#pragma once

#include <cstdint>

struct PathPoint {
    float x;
    float y;
    float speed; // percent of the instance's path speed, 100 = normal
};

class CPath {
public:
    CPath() = default;
    ~CPath();
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    // Appends a control point and returns its index.
    int32_t AddPoint(float x, float y, float speed);
    void SetClosed(bool closed);
    bool GetClosed() const { return m_closed; }
    int32_t GetNumber() const { return m_count; }
    float GetLength() const { return m_length; }
    // The point at fraction t (clamped to 0..1) of the length, with its interpolated speed factor.
    // No points: (0, 0) at speed 100; one point or no length: the first point.
    PathPoint GetPosition(float t) const;
    float GetX(float t) const { return GetPosition(t).x; }
    float GetY(float t) const { return GetPosition(t).y; }

private:
    struct Computed {
        float x, y, speed, distance;
    };
    // Rebuilds the computed points and the length after any change.
    void Recompute();

    PathPoint* m_pPoints = nullptr; // m_capacity entries, m_count used
    int32_t m_capacity = 0;
    int32_t m_count = 0;
    Computed* m_pComputed = nullptr; // m_computedCapacity entries, m_computedCount used
    int32_t m_computedCapacity = 0;
    int32_t m_computedCount = 0;
    bool m_closed = true;
    float m_length = 0.0f;
};

// The path with that index, or null when out of range or empty.
CPath* Path_Get(int32_t index);
bool Path_Exists(int32_t index);
// Appends a slot holding a new empty path named "__newpath<index>" and returns the index.
int32_t Path_Add();
// The name of the path, or "<undefined>" when there is none.
const char* Path_GetName(int32_t index);
// Deletes every path and empties the table.
void Path_FreeAll();
