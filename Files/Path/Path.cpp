/*
 * Turns lists of control points, each with x, y and speed, into polylines that can be sampled by
 * fraction of length, and keeps the table that owns them. Edits change the control points or the
 * settings and then rebuild the derived points with their running distances, so sampling and
 * drawing read only the derived list. The table holds a path and a name per index. Deleting leaves
 * an empty slot and new paths go at the end, so an index stays with its path until the whole table
 * is freed. Changes to the slots invalidate the name index, through which lookups by name go.
 */
#include "Files/Path/Path.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Runner/GameData.h"
#include "Files/Support/AssetNameIndex.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

namespace {

// The two arrays run in parallel and must grow together. A null path marks an empty slot; count
// includes such slots, so it is an upper bound for indices and not the number of paths.
struct PathTable {
    CPath** paths;
    char** names;
    int32_t count;
    int32_t capacity;
};
PathTable s_paths = {nullptr, nullptr, 0, 0};

// Corners of subdivision closer than 4 units are not split further.
constexpr float kSubdivideMinSquared = 16.0f;

// Speed is averaged like a coordinate, so it varies along a curve as smoothly as the position
// does.
PathPoint Mid(const PathPoint& a, const PathPoint& b) {
    return PathPoint{(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.speed + b.speed) / 2.0f};
}

float Clamp01(float t) {
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

int32_t ClampPrecision(int32_t precision) {
    return precision < 0 ? 0 : (precision > PATH_MAX_PRECISION ? PATH_MAX_PRECISION : precision);
}

} // namespace

CPath::~CPath() {
    Clear();
}

// Reads the record at offset at: kind at +4, closed at +8, precision at +12, point count at +16,
// then 12 bytes per point from +20. The word at +0 is the name offset, which PATH_Load reads. On
// failure the path keeps its former contents, because every check comes before Clear.
bool CPath::LoadFromChunk(uint64_t at) {
    const GameDataReader r = GameData_Reader();
    int32_t kind = 0, precision = 0, count = 0;
    uint32_t closed = 0;
    // The sign test must precede the cast, which would turn a negative count into a huge one. The
    // 64-bit product cannot overflow: 3 points need 36 bytes, from +20 up to +56.
    if (!r.I32(at + 4, &kind) || !r.U32(at + 8, &closed) || !r.I32(at + 12, &precision) ||
        !r.I32(at + 16, &count) || count < 0 || !r.Contains(at + 20, uint64_t(count) * 12))
        return false;
    Clear();
    m_kind = kind == 1 ? 1 : 0;
    m_closed = closed != 0;
    // A stored depth outside 0..8 would make the subdivision recurse without bound.
    m_precision = ClampPrecision(precision);
    ReservePoints(count);
    for (int32_t i = 0; i < count; ++i) {
        PathPoint& p = m_pPoints[i];
        const uint64_t point = at + 20 + 12 * uint64_t(i);
        r.F32(point, &p.x);
        r.F32(point + 4, &p.y);
        r.F32(point + 8, &p.speed);
    }
    m_count = count;
    Recompute();
    return true;
}

// Copies control points and settings; the derived points are rebuilt rather than copied. The self
// test matters because Clear would free the very points about to be read.
void CPath::Assign(const CPath& other) {
    if (&other == this) return;
    Clear();
    m_kind = other.m_kind;
    m_closed = other.m_closed;
    m_precision = other.m_precision;
    ReservePoints(other.m_count);
    if (other.m_count > 0) memcpy(m_pPoints, other.m_pPoints, size_t(other.m_count) * sizeof(PathPoint));
    m_count = other.m_count;
    Recompute();
}

// Frees both lists but keeps kind, closed and precision. Pointers and capacities are reset
// together, so the path can be filled again afterwards and the destructor can call this at any
// time.
void CPath::Clear() {
    QX_FREE(m_pPoints);
    QX_FREE(m_pComputed);
    m_pPoints = nullptr;
    m_pComputed = nullptr;
    m_capacity = m_count = 0;
    m_computedCapacity = m_computedCount = 0;
    m_length = 0.0f;
}

// Only ever grows, to exactly n, and leaves m_count alone. The array may move, so pointers into
// m_pPoints must be read again after this call.
void CPath::ReservePoints(int32_t n) {
    if (n <= m_capacity) return;
    m_pPoints = static_cast<PathPoint*>(QX_REALLOC(m_pPoints, uint64_t(n) * sizeof(PathPoint)));
    m_capacity = n;
}

// Returns the index of the new point. Each call rebuilds the whole derived list, so many points
// are cheaper to set through SetPoints, which rebuilds once.
int32_t CPath::AddPoint(float x, float y, float speed) {
    if (m_count == m_capacity) ReservePoints(m_capacity + 6);
    m_pPoints[m_count] = PathPoint{x, y, speed};
    ++m_count;
    Recompute();
    return m_count - 1;
}

// A count of zero or less empties the path but keeps its buffer. The points must not come from
// this path's own array, which may move before the copy and must not overlap it.
void CPath::SetPoints(const PathPoint* points, int32_t count) {
    m_count = 0;
    if (count > 0) {
        ReservePoints(count);
        memcpy(m_pPoints, points, size_t(count) * sizeof(PathPoint));
        m_count = count;
    }
    Recompute();
}

// An index equal to m_count is accepted and appends. Inserting at 1 among 3 points first moves
// points 1 and 2 to places 2 and 3.
void CPath::InsertPoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index > m_count) return;
    if (m_count == m_capacity) ReservePoints(m_count + 6);
    memmove(m_pPoints + index + 1, m_pPoints + index, size_t(m_count - index) * sizeof(PathPoint));
    m_pPoints[index] = PathPoint{x, y, speed};
    ++m_count;
    Recompute();
}

void CPath::ChangePoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index >= m_count) return;
    m_pPoints[index] = PathPoint{x, y, speed};
    Recompute();
}

// Closes the gap by moving the later points down one place; for the last point that moves nothing.
// The capacity stays for later additions.
void CPath::DeletePoint(int32_t index) {
    if (index < 0 || index >= m_count) return;
    memmove(m_pPoints + index, m_pPoints + index + 1, size_t(m_count - index - 1) * sizeof(PathPoint));
    --m_count;
    Recompute();
}

PathPoint CPath::GetPoint(int32_t index) const {
    if (index < 0 || index >= m_count) return PathPoint{0.0f, 0.0f, 0.0f};
    return m_pPoints[index];
}

// Any value but 1 selects straight segments.
void CPath::SetKind(int32_t kind) {
    m_kind = kind == 1 ? 1 : 0;
    Recompute();
}

void CPath::SetClosed(bool closed) {
    m_closed = closed;
    Recompute();
}

void CPath::SetPrecision(int32_t precision) {
    m_precision = ClampPrecision(precision);
    Recompute();
}

// The index counts derived points, not control points, so its range changes with every rebuild.
PathPoint CPath::GetComputed(int32_t i) const {
    if (i < 0 || i >= m_computedCount) return PathPoint{0.0f, 0.0f, 0.0f};
    return PathPoint{m_pComputed[i].x, m_pComputed[i].y, m_pComputed[i].speed};
}

// Capacity grows 0, 8, 24, 56 and so on, and survives rebuilds. The distance is a placeholder
// until Recompute fills it in.
void CPath::AddComputed(const PathPoint& p) {
    if (m_computedCount == m_computedCapacity) {
        const int32_t capacity = m_computedCapacity * 2 + 8;
        m_pComputed = static_cast<Computed*>(QX_REALLOC(m_pComputed, uint64_t(capacity) * sizeof(Computed)));
        m_computedCapacity = capacity;
    }
    m_pComputed[m_computedCount++] = Computed{p.x, p.y, p.speed, 0.0f};
}

// A closed path repeats its first point at the end, so 4 control points give 5 derived ones and
// the closing side counts towards the length.
void CPath::ComputeStraight() {
    if (m_count == 0) return;
    for (int32_t i = 0; i < m_count; ++i) AddComputed(m_pPoints[i]);
    if (m_closed) AddComputed(m_pPoints[0]);
}

// Halves the quadratic curve from s to e with control point c, adding only points strictly between
// the ends. With s (0,0), c (8,0) and e (8,8) the middle m is (6,2). A half is split further while
// its leg to c is longer than 4 units and depth remains, so depth 8 adds at most 255 points and
// depth 0 adds none.
void CPath::Subdivide(const PathPoint& s, const PathPoint& c, const PathPoint& e, int32_t depth) {
    if (depth <= 0) return;
    const PathPoint m{(s.x + 2.0f * c.x + e.x) / 4.0f, (s.y + 2.0f * c.y + e.y) / 4.0f,
                      (s.speed + 2.0f * c.speed + e.speed) / 4.0f};
    const float csx = c.x - s.x, csy = c.y - s.y;
    if (csx * csx + csy * csy > kSubdivideMinSquared) Subdivide(s, Mid(s, c), m, depth - 1);
    // Added between the two halves so that the points come out in order from s to e; Recompute
    // measures distances in list order.
    AddComputed(m);
    const float ecx = e.x - c.x, ecy = e.y - c.y;
    if (ecx * ecx + ecy * ecy > kSubdivideMinSquared) Subdivide(m, Mid(c, e), e, depth - 1);
}

// An open curve starts and ends exactly on its end control points, and with two points is just the
// line between them. A closed one has a span around each control point and starts at the first
// point the subdivision yields, which need not be a control point.
void CPath::ComputeSmooth() {
    const int32_t n = m_count;
    if (n == 0) return;
    if (!m_closed) AddComputed(m_pPoints[0]);
    // Each span is the curve from the middle of one side to the middle of the next, bent towards
    // the control point between them.
    const int32_t spans = m_closed ? n : n - 2;
    // The remainders wrap only for closed paths. An open path of 5 points has 3 spans, the last
    // using points 2, 3 and 4.
    for (int32_t i = 0; i < spans; ++i) {
        const PathPoint& a = m_pPoints[i % n];
        const PathPoint& b = m_pPoints[(i + 1) % n];
        const PathPoint& c = m_pPoints[(i + 2) % n];
        Subdivide(Mid(a, b), b, Mid(b, c), m_precision);
    }
    if (m_closed) {
        // With precision 0 the subdivision yields nothing, so there may be no first point to
        // repeat.
        if (m_computedCount > 0) {
            const Computed first = m_pComputed[0];
            AddComputed(PathPoint{first.x, first.y, first.speed});
        }
    } else {
        AddComputed(m_pPoints[n - 1]);
    }
}

// Must run after any change to points, kind, closed or precision. Each derived point gets its
// distance from the start: straight points (0,0), (3,4), (3,10) get 0, 5 and 11, and the length is
// 11.
void CPath::Recompute() {
    m_computedCount = 0;
    if (m_kind == 1)
        ComputeSmooth();
    else
        ComputeStraight();
    m_length = 0.0f;
    if (m_computedCount == 0) return;
    m_pComputed[0].distance = 0.0f;
    for (int32_t i = 1; i < m_computedCount; ++i) {
        const float dx = m_pComputed[i].x - m_pComputed[i - 1].x;
        const float dy = m_pComputed[i].y - m_pComputed[i - 1].y;
        m_length += std::sqrt(dx * dx + dy * dy);
        m_pComputed[i].distance = m_length;
    }
}

// Finds the point at fraction t of the length, clamped to 0..1. With distances 0, 5 and 11 for
// (0,0), (3,4), (3,10), t = 0.5 gives 5.5, which lies in the second segment at fraction 0.5 / 6,
// so the result is (3, 4.5). An empty path gives the origin with speed 100.
PathPoint CPath::GetPosition(float t) const {
    if (m_computedCount == 0) return PathPoint{0.0f, 0.0f, 100.0f};
    const Computed& first = m_pComputed[0];
    if (m_computedCount == 1 || m_length == 0.0f) return PathPoint{first.x, first.y, first.speed};
    t = Clamp01(t);
    const Computed& last = m_pComputed[m_computedCount - 1];
    if (t == 0.0f) return PathPoint{first.x, first.y, first.speed};
    if (t == 1.0f) return PathPoint{last.x, last.y, last.speed};
    const float d = t * m_length;
    // A linear search from the start. A distance equal to a segment's end moves on to the next
    // one, and the bound keeps i + 1 on a derived point even if rounding puts d at the full
    // length.
    int32_t i = 0;
    while (i < m_computedCount - 2 && !(d < m_pComputed[i + 1].distance)) ++i;
    const Computed& a = m_pComputed[i];
    const Computed& b = m_pComputed[i + 1];
    // Coinciding points make a segment of no length, which would divide by zero below.
    if (b.distance == a.distance) return PathPoint{a.x, a.y, a.speed};
    const float f = (d - a.distance) / (b.distance - a.distance);
    return PathPoint{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.speed + (b.speed - a.speed) * f};
}

void CPath::Reverse() {
    if (m_count < 2) return;
    for (int32_t i = 0, j = m_count - 1; i < j; ++i, --j) {
        const PathPoint t = m_pPoints[i];
        m_pPoints[i] = m_pPoints[j];
        m_pPoints[j] = t;
    }
    Recompute();
}

void CPath::Shift(float dx, float dy) {
    for (int32_t i = 0; i < m_count; ++i) {
        m_pPoints[i].x += dx;
        m_pPoints[i].y += dy;
    }
    Recompute();
}

// Applies f to each control point's offset from the centre of their bounding box, then rebuilds.
// The box is that of the control points, not of the curve, and speeds are untouched. With x from
// 10 to 30 the centre is 20, so Mirror turns the offset -10 into 10 and the point at 10 lands at
// 30.
template <class F> void CPath::TransformAboutCentre(F f) {
    float minX = 100000000.0f, minY = 100000000.0f, maxX = -100000000.0f, maxY = -100000000.0f;
    for (int32_t i = 0; i < m_count; ++i) {
        minX = std::fmin(minX, m_pPoints[i].x);
        maxX = std::fmax(maxX, m_pPoints[i].x);
        minY = std::fmin(minY, m_pPoints[i].y);
        maxY = std::fmax(maxY, m_pPoints[i].y);
    }
    const float cx = m_count > 0 ? (minX + maxX) / 2.0f : 0.0f;
    const float cy = m_count > 0 ? (minY + maxY) / 2.0f : 0.0f;
    for (int32_t i = 0; i < m_count; ++i) {
        float x = m_pPoints[i].x - cx, y = m_pPoints[i].y - cy;
        f(&x, &y);
        m_pPoints[i].x = x + cx;
        m_pPoints[i].y = y + cy;
    }
    Recompute();
}

void CPath::Mirror() {
    TransformAboutCentre([](float* x, float*) { *x = -*x; });
}

void CPath::Flip() {
    TransformAboutCentre([](float*, float* y) { *y = -*y; });
}

// Turns counter-clockwise as seen with y pointing down: at 90 degrees the offset (1,0) becomes
// (0,-1).
void CPath::Rotate(float degrees) {
    const float a = degrees * 3.1415927f / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    TransformAboutCentre([c, s](float* x, float* y) {
        // Both results are computed before either is stored, since each needs the old x and y.
        const float rx = *x * c + *y * s;
        const float ry = *y * c - *x * s;
        *x = rx;
        *y = ry;
    });
}

void CPath::Rescale(float sx, float sy) {
    TransformAboutCentre([sx, sy](float* x, float* y) {
        *x *= sx;
        *y *= sy;
    });
}

// Adds the other path's control points and speeds after this path's own; kind, closed and
// precision stay as they are here.
void CPath::Append(const CPath* other) {
    if (other == nullptr || other->m_count == 0) return;
    const int32_t added = other->m_count; // read first: other may be this path
    ReservePoints(m_count + added);
    // The source pointer is read after the reserve, so a path appended to itself copies from the
    // array's new place.
    memmove(m_pPoints + m_count, other->m_pPoints, size_t(added) * sizeof(PathPoint));
    m_count += added;
    Recompute();
}

// Samples the path about every 4 units, so a length of 100 gives 25 vertices, or 26 when closed. A
// length of 2 or less rounds to none and draws nothing. Unless absolute, the path is moved so that
// its start lies at (x, y).
void CPath::Draw(bool absolute, float x, float y) const {
    if (!absolute) {
        const PathPoint start = GetPosition(0.0f);
        x -= start.x;
        y -= start.y;
    }
    const auto c = int32_t(std::nearbyint(m_length * 0.25f)); // halves to even
    if (c <= 0) return;
    const int32_t e = m_closed ? c + 1 : c;
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    // The stride passed to AllocVertices is the literal 16, so the struct has to match it.
    static_assert(sizeof(Vertex) == 16, "position-and-colour vertices are 16 bytes");
    auto* v = static_cast<Vertex*>(Graphics::AllocVertices(PRIM_LINESTRIP, nullptr, 16, e));
    if (v == nullptr) return;
    const float z = GR_GetDepth();
    const uint32_t colour = GR_Draw_GetColour();
    for (int32_t k = 0; k < e; ++k) {
        const PathPoint p = GetPosition(float(k) / float(e));
        v[k] = Vertex{p.x + x, p.y + y, z, colour};
    }
}

// ---- The table ----

namespace {

// Gives null for an empty slot even while a name is already stored, as between AppendSlot and the
// storing of the path.
const char* LiveNameAt(int32_t index) {
    return Path_Exists(index) ? s_paths.names[index] : nullptr;
}
// Built on first use and held by pointer, so no destructor runs at program exit.
AssetNameIndex& NameIndex() {
    static AssetNameIndex* index = new AssetNameIndex(Path_Count, LiveNameAt);
    return *index;
}

// Appends an empty slot named "__newpath<index>" and returns its index.
int32_t AppendSlot() {
    // Grows by half, or to count + 11 when half adds nothing: 0, 11, 16, 24.
    if (s_paths.count == s_paths.capacity) {
        int32_t capacity = s_paths.capacity + s_paths.capacity / 2;
        if (capacity <= s_paths.count) capacity = s_paths.count + 11;
        s_paths.paths = static_cast<CPath**>(QX_REALLOC(s_paths.paths, uint64_t(capacity) * sizeof(CPath*)));
        s_paths.names = static_cast<char**>(QX_REALLOC(s_paths.names, uint64_t(capacity) * sizeof(char*)));
        s_paths.capacity = capacity;
    }
    // Freed slots are not reused, so a stale index does not come to mean another path. The slot's
    // path is still null on return; the caller has to store one.
    const int32_t index = s_paths.count;
    char name[256];
    snprintf(name, sizeof name, "__newpath%d", index);
    s_paths.paths[index] = nullptr;
    s_paths.names[index] = QxStrDup(name);
    s_paths.count = index + 1;
    NameIndex().Invalidate();
    return index;
}

} // namespace

void Path_InitTable() {
    // A table left by an earlier pass that did not shut down is freed rather than dropped.
    Path_FreeAll();
}

// Every pointer obtained from Path_Get or Path_GetName is invalid afterwards, and new paths start
// again at index 0.
void Path_FreeAll() {
    for (int32_t i = 0; i < s_paths.count; ++i) {
        delete s_paths.paths[i];
        QxFree(s_paths.names[i]);
    }
    QX_FREE(s_paths.paths);
    QX_FREE(s_paths.names);
    s_paths = PathTable{nullptr, nullptr, 0, 0};
    NameIndex().Release();
}

void Path_FreeAll_2() {
    Path_FreeAll();
}

// Replaces the whole table. The data holds a count, then one 32-bit record offset per path, so
// that of path 2 is at +12. A zero offset leaves an empty slot, which keeps later paths at their
// own indices. Any error leaves the table empty.
bool PATH_Load(uint32_t dataOffset, uint32_t size) {
    Path_FreeAll();
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!r.List(dataOffset, size, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nPATH chunk at %u: its list of paths lies outside the chunk\n", dataOffset);
        return false;
    }
    if (count > 0) {
        // Zeroed, because skipped slots must read as empty and a failure part way frees every
        // slot, filled or not.
        s_paths.paths = static_cast<CPath**>(QX_CALLOC(uint64_t(count) * sizeof(CPath*)));
        s_paths.names = static_cast<char**>(QX_CALLOC(uint64_t(count) * sizeof(char*)));
    }
    s_paths.count = s_paths.capacity = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0, nameOffset = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        if (record == 0) continue;
        if (!r.Contains(record, 20)) {
            GameData_SetError("Error on load\nPATH chunk at %u: the record of path %u at %u lies outside the game "
                              "data\n",
                              dataOffset, i, record);
            Path_FreeAll();
            return false;
        }
        const char* name = nullptr;
        if (!r.U32(record, &nameOffset) || (name = r.String(nameOffset)) == nullptr) {
            GameData_SetError("Error on load\nPATH chunk at %u: the name of path %u (record at %u) is not a string of "
                              "the game data\n",
                              dataOffset, i, record);
            Path_FreeAll();
            return false;
        }
        auto* path = new CPath();
        // Stored before its points are loaded, so that Path_FreeAll also frees it when loading
        // fails.
        s_paths.paths[i] = path;
        QxFree(s_paths.names[i]);
        s_paths.names[i] = QxStrDup(name);
        if (!path->LoadFromChunk(record)) {
            GameData_SetError("Error on load\nPATH chunk at %u: path %u (record at %u): its points lie outside the "
                              "game data or their count is negative\n",
                              dataOffset, i, record);
            Path_FreeAll();
            return false;
        }
    }
    NameIndex().Invalidate();
    return true;
}

int32_t Path_Count() {
    return s_paths.count;
}

// The table keeps ownership. The pointer survives growth of the table, which moves only the array
// of pointers, but not the deletion of the path.
CPath* Path_Get(int32_t index) {
    if (index < 0 || index >= s_paths.count) return nullptr;
    return s_paths.paths[index];
}

bool Path_Exists(int32_t index) {
    return Path_Get(index) != nullptr;
}

const char* Path_GetName(int32_t index) {
    if (!Path_Exists(index)) return "<undefined>";
    return s_paths.names[index];
}

int32_t Path_FindByName(const char* name) {
    return NameIndex().Find(name);
}

int32_t Path_FindByName(const char* name, uint32_t hash) {
    return NameIndex().Find(name, hash);
}

void Path_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    NameIndex().ForEachName(visit, context);
}

// Appends in ascending order without clearing what the vector already holds.
void Path_GetIds(std::vector<int32_t>* ids) {
    for (int32_t i = 0; i < s_paths.count; ++i)
        if (s_paths.paths[i] != nullptr) ids->push_back(i);
}

// Skips empty slots: after one of 3 paths is deleted this gives 2 while Path_Count still gives 3.
int32_t Path_CountExisting() {
    int32_t existing = 0;
    for (int32_t i = 0; i < s_paths.count; ++i)
        if (s_paths.paths[i] != nullptr) ++existing;
    return existing;
}

int32_t Path_Add() {
    const int32_t index = AppendSlot();
    s_paths.paths[index] = new CPath();
    return index;
}

// The copy keeps the generated name from AppendSlot, not the source's name. Returns -1 when the
// source does not exist.
int32_t Path_Duplicate(int32_t index) {
    const CPath* source = Path_Get(index);
    if (source == nullptr) return -1;
    const int32_t copy = AppendSlot();
    s_paths.paths[copy] = new CPath();
    // The table may have moved, the path has not.
    s_paths.paths[copy]->Assign(*source);
    return copy;
}

// The target may be an empty slot, which then gets a new path, but it must lie inside the table.
// The source is checked first, so assigning a missing path to itself returns false without raising
// the error.
bool Path_Assign(int32_t target, int32_t source) {
    const CPath* from = Path_Get(source);
    if (from == nullptr || target < 0 || target >= s_paths.count) return false;
    if (target == source) {
        QxError("ERROR: Can not assign a path to itself!");
        return false;
    }
    if (s_paths.paths[target] == nullptr) {
        s_paths.paths[target] = new CPath();
        NameIndex().Invalidate();
    }
    s_paths.paths[target]->Assign(*from);
    return true;
}

// Empties the slot without shrinking the table, so the other paths keep their indices.
bool Path_Delete(int32_t index) {
    if (!Path_Exists(index)) return false;
    delete s_paths.paths[index];
    s_paths.paths[index] = nullptr;
    QxFree(s_paths.names[index]);
    s_paths.names[index] = nullptr;
    NameIndex().Invalidate();
    return true;
}
