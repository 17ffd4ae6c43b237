// Paths: control points with a speed factor each, followed by instances and filled by the motion
// planners. From the control points a path computes a polyline with the distance of each point from
// the start, so that the point at any fraction 0..1 of the length is found by interpolation. A path is
// straight (the polyline through its control points) or smooth (a curve made by subdividing the
// spans between control-point midpoints), open or closed.
//
// Every change of the control points, kind, closed flag or precision rebuilds the computed points
// and the length before it returns. The path table owns its paths and their names (names from the
// game data are copied). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct PathPoint {
    float x;
    float y;
    float speed; // percent of the instance's path speed, 100 = normal
};

// The deepest smooth subdivision: a span gives at most 2^8 - 1 points.
constexpr int32_t PATH_MAX_PRECISION = 8;

class CPath {
public:
    // No points, straight, closed, precision 4, length 0.
    CPath() = default;
    ~CPath();
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    // Reads a path record at offset `at` of the loaded game data image: +4 kind (1 smooth, anything
    // else straight), +8 closed (non-zero), +12 precision (held within 0..8), +16 the point count n,
    // then n points {f32 x, f32 y, f32 speed}. False, with the path unchanged, when n is negative or
    // the record runs past the image.
    bool LoadFromChunk(uint64_t at);
    // Becomes a copy of other's kind, closed flag, precision and control points.
    void Assign(const CPath& other);
    // Frees both point lists: no points and length 0 (kind, closed flag and precision stay).
    void Clear();

    // Appends a control point and returns its index.
    int32_t AddPoint(float x, float y, float speed);
    // Replaces the control points with count points (none for count 0 or less), rebuilding once: a
    // route of many points is written without a rebuild per point.
    void SetPoints(const PathPoint* points, int32_t count);
    // Inserts a control point before index (index = count appends); nothing for an index outside
    // 0..count.
    void InsertPoint(int32_t index, float x, float y, float speed);
    // Replaces, or removes, control point index; nothing for an index outside 0..count - 1.
    void ChangePoint(int32_t index, float x, float y, float speed);
    void DeletePoint(int32_t index);
    // Control point index, all zeros for an index outside 0..count - 1.
    PathPoint GetPoint(int32_t index) const;

    // 0 straight or 1 smooth; any other kind is stored as 0.
    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    // The smooth subdivision depth, held within 0..8.
    void SetPrecision(int32_t precision);
    int32_t GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int32_t GetPrecision() const { return m_precision; }
    int32_t GetNumber() const { return m_count; }
    float GetLength() const { return m_length; }

    // The point at fraction t (clamped to 0..1) of the length, with its interpolated speed factor.
    // No points: (0, 0) at speed 100; one point or no length: the first point.
    PathPoint GetPosition(float t) const;
    float GetX(float t) const { return GetPosition(t).x; }
    float GetY(float t) const { return GetPosition(t).y; }
    float GetSpeed(float t) const { return GetPosition(t).speed; }

    // The control points in reverse order.
    void Reverse();
    // Moves every control point by (dx, dy).
    void Shift(float dx, float dy);
    // About the centre of the control points' bounding box: x negated, y negated, turned by degrees
    // (counter-clockwise on screen), scaled.
    void Mirror();
    void Flip();
    void Rotate(float degrees);
    void Rescale(float sx, float sy);
    // Appends other's control points (other may be this path: its points are then doubled). Nothing
    // for null or a path without points.
    void Append(const CPath* other);
    // Draws the path as a line strip through the batcher, at the current draw depth and colour: at
    // (x, y) as it stands when absolute, else moved so that it starts at (x, y). A vertex per 4 units
    // of length (one more when closed), none for a path shorter than 2.
    void Draw(bool absolute, float x, float y) const;

    // The computed polyline, for callers that walk it.
    int32_t GetComputedCount() const { return m_computedCount; }
    PathPoint GetComputed(int32_t i) const;

private:
    struct Computed {
        float x, y, speed, distance;
    };
    // Rebuilds the computed points and the length after any change.
    void Recompute();
    void ComputeStraight();
    void ComputeSmooth();
    void Subdivide(const PathPoint& s, const PathPoint& c, const PathPoint& e, int32_t depth);
    void AddComputed(const PathPoint& p);
    // Room for at least n control points.
    void ReservePoints(int32_t n);
    // Moves every control point by minus the box centre, applies f, and moves them back.
    template <class F> void TransformAboutCentre(F f);

    PathPoint* m_pPoints = nullptr; // m_capacity entries, m_count used
    int32_t m_capacity = 0;
    int32_t m_count = 0;
    Computed* m_pComputed = nullptr; // m_computedCapacity entries, m_computedCount used
    int32_t m_computedCapacity = 0;
    int32_t m_computedCount = 0;
    int32_t m_kind = 0;
    bool m_closed = true;
    int32_t m_precision = 4;
    float m_length = 0.0f;
};

// The table: a slot per path index, empty slots null.
// Empties the table at runner start-up.
void Path_InitTable();
// Deletes every path and name and empties the table: at shutdown (Path_FreeAll) and before the chunk
// pass reads a game (Path_FreeAll_2).
void Path_FreeAll();
void Path_FreeAll_2();
// The PATH chunk: u32 N, then N offsets of path records (0: an empty slot), each read by
// CPath::LoadFromChunk with its name (+0, the offset of its characters) copied. False, with a load
// error naming the chunk and the slot and an empty table, for a list outside the chunk, a record or
// name outside the image, a negative point count or points past the image.
bool PATH_Load(uint32_t dataOffset, uint32_t size);

// Slots, empty ones included.
int32_t Path_Count();
// The path with that index, or null when out of range or empty.
CPath* Path_Get(int32_t index);
bool Path_Exists(int32_t index);
// The name of the path, "<undefined>" when there is none; null for a path that has no name.
const char* Path_GetName(int32_t index);
// The lowest index of an existing path with that name (byte for byte), -1 when none.
int32_t Path_FindByName(const char* name);
// The same, for a caller that already holds the name's `HashCString`.
int32_t Path_FindByName(const char* name, uint32_t hash);
// Hands visit(context, name) every name the lookup above can answer to (for the asset search's
// directory of every table's names).
void Path_ForEachName(void (*visit)(void* context, const char* name), void* context);
// Appends the index of every existing path, ascending.
void Path_GetIds(std::vector<int32_t>* ids);
// The number of slots that hold a path.
int32_t Path_CountExisting();
// Appends a slot holding a new empty path named "__newpath<index>" and returns the index.
int32_t Path_Add();
// Appends a slot, named as Path_Add names it, holding a copy of path index; -1 when that path does
// not exist.
int32_t Path_Duplicate(int32_t index);
// Makes path target a copy of path source; an empty target slot gets a new path first (without a
// name). False for a missing source or a target outside the table; a target equal to the source
// raises "ERROR: Can not assign a path to itself!" and gives false.
bool Path_Assign(int32_t target, int32_t source);
// Deletes the path and its name and leaves the slot empty; no other slot moves. False for a missing
// path.
bool Path_Delete(int32_t index);
