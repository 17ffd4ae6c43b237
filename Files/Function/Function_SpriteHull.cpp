#include "Files/Function/Function_SpriteHull.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Instance/Instance.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

constexpr float kHullPivotAngle = 8.0f;
constexpr float kHullSameRowAngle = -6.2831855f;

// A box edge as a pixel column or row inside 0..last; what is no number counts as 0. int64 so that
// no float converts out of range.
int64_t HullEdge(float v, int64_t last) {
    if (!(v >= 0.0f)) return std::isnan(v) ? 0 : -1;
    return v > float(last) ? last + 1 : int64_t(v);
}

// Step 2: two points per row with opaque pixels, the rows from the bottom of the box up.
std::vector<HullPoint> ScanRows(const CBitmap32& bitmap, float left, float top, float right, float bottom) {
    std::vector<HullPoint> points;
    const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
    const CBitmap32::PixelBuffer buffer = bitmap.GetPixelBuffer();
    if (!bitmap.valid || w <= 0 || h <= 0 || buffer.pixels == nullptr ||
        int64_t(buffer.byteSize) < int64_t(w) * h * 4)
        return points;
    // The box of a sprite may be set by a script beyond its bitmap: only the part inside is scanned.
    const int64_t x0 = std::max<int64_t>(HullEdge(left, w - 1), 0);
    const int64_t x1 = std::min<int64_t>(HullEdge(right, w - 1), w - 1);
    const int64_t y0 = std::max<int64_t>(HullEdge(top, h - 1), 0);
    const int64_t y1 = std::min<int64_t>(HullEdge(bottom, h - 1), h - 1);
    for (int64_t row = y1; row >= y0; --row) {
        const uint32_t* pixels = buffer.pixels + row * w;
        int64_t leftmost = -1, rightmost = -1;
        for (int64_t col = x0; col <= x1; ++col) {
            if ((pixels[col] >> 24) == 0) continue;
            if (leftmost < 0) leftmost = col;
            rightmost = col;
        }
        if (leftmost < 0) continue;
        if (rightmost != leftmost) points.push_back({float(rightmost), float(row), 0.0f});
        points.push_back({float(leftmost), float(row), 0.0f});
    }
    return points;
}

float HullDistance2(const HullPoint& a, const HullPoint& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}

// Steps 3 to 6: sorted by angle round the pivot, then the turns that are not strictly one way dropped.
std::vector<HullPoint> GrahamScan(std::vector<HullPoint> points) {
    const HullPoint pivot = points[0];
    points[0].angle = kHullPivotAngle;
    for (size_t i = 1; i < points.size(); ++i) {
        HullPoint& p = points[i];
        const float dy = p.y - pivot.y;
        p.angle = dy != 0.0f ? float(std::atan2(double(dy), double(p.x - pivot.x))) : kHullSameRowAngle;
    }
    // Equal angles lie on one ray from the pivot: the nearer comes first, so that the farther, a corner,
    // replaces it.
    std::sort(points.begin(), points.end(), [&pivot](const HullPoint& a, const HullPoint& b) {
        if (a.angle != b.angle) return a.angle > b.angle;
        return HullDistance2(pivot, a) < HullDistance2(pivot, b);
    });
    std::vector<HullPoint> hull;
    for (const HullPoint& c : points) {
        while (hull.size() >= 2) {
            const HullPoint& a = hull[hull.size() - 2];
            const HullPoint& b = hull.back();
            const float cross = (b.x - a.x) * (c.y - b.y) - (c.x - b.x) * (b.y - a.y);
            if (cross < 0.0f) break;
            hull.pop_back();
        }
        hull.push_back(c);
    }
    return hull;
}

// Step 7: the shortest edge (the first of equals) becomes one point at its midpoint until few enough
// remain; edge i joins point i and the next, the last edge closes the polygon.
void ReduceHull(std::vector<HullPoint>* hull, size_t maxPoints) {
    std::vector<HullPoint>& p = *hull;
    auto edge = [&p](size_t i) { return HullDistance2(p[i], p[(i + 1) % p.size()]); };
    std::vector<float> lengths(p.size());
    for (size_t i = 0; i < p.size(); ++i) lengths[i] = edge(i);
    while (p.size() > maxPoints) {
        const size_t n = p.size();
        const size_t c = size_t(std::min_element(lengths.begin(), lengths.end()) - lengths.begin());
        size_t merged = 0;
        if (c + 1 < n) {
            p[c].x = (p[c].x + p[c + 1].x) * 0.5f;
            p[c].y = (p[c].y + p[c + 1].y) * 0.5f;
            p.erase(p.begin() + std::ptrdiff_t(c + 1));
            lengths.erase(lengths.begin() + std::ptrdiff_t(c + 1));
            merged = c;
        } else {
            p[n - 1].x = (p[n - 1].x + p[0].x) * 0.5f;
            p[n - 1].y = (p[n - 1].y + p[0].y) * 0.5f;
            p.erase(p.begin());
            lengths.erase(lengths.begin());
            merged = n - 2;
        }
        const size_t before = (merged + p.size() - 1) % p.size();
        lengths[before] = edge(before);
        lengths[merged] = edge(merged);
    }
}

} // namespace

std::vector<HullPoint> SpriteHull_Compute(const CBitmap32& bitmap, float left, float top, float right,
                                          float bottom, int32_t maxPoints) {
    std::vector<HullPoint> points = ScanRows(bitmap, left, top, right, bottom);
    if (points.empty()) return points;
    std::vector<HullPoint> hull = GrahamScan(std::move(points));
    if (maxPoints > 0 && hull.size() > size_t(maxPoints)) ReduceHull(&hull, size_t(maxPoints));
    return hull;
}

void F_SpriteGetConvexHull(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1 && argc != 2) {
        QxError("sprite_get_convex_hull takes 1 or 2 parameters, called with %d\n", argc);
        return;
    }
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    CSprite* sprite = Sprite_Get(QxGetRefValidated(args, 0, REFTYPE_SPRITE, nullptr, false, false));
    const int32_t maxPoints = argc == 2 ? QxGetInt32(args, 1) : -1;
    if (sprite == nullptr) return;
    if (sprite->m_ppBitmaps == nullptr || sprite->m_bitmapCount <= 0) sprite->GenerateFrameBitmaps();
    if (sprite->m_ppBitmaps == nullptr || sprite->m_bitmapCount <= 0 || sprite->m_ppBitmaps[0] == nullptr)
        return;
    const std::vector<HullPoint> hull =
        SpriteHull_Compute(*sprite->m_ppBitmaps[0], sprite->m_bboxLeft, sprite->m_bboxTop,
                           sprite->m_bboxRight, sprite->m_bboxBottom, maxPoints);
    std::vector<double> coordinates;
    coordinates.reserve(hull.size() * 2);
    for (const HullPoint& p : hull) {
        coordinates.push_back(p.x);
        coordinates.push_back(p.y);
    }
    RValue_MakeArrayOfReals(&result, int32_t(coordinates.size()), coordinates.data());
}

namespace {

bool IsRefOfType(const RValue& v, int32_t type) {
    return RValue_Kind(&v) == VALUE_REF && RValue_RefType(&v) == type;
}

bool IsAbsent(const RValue* args, int32_t argc, int32_t i) {
    return i >= argc || RValue_Kind(&args[i]) == VALUE_UNDEFINED;
}

// The element a trailing number names; a negative one names none.
int32_t ElementArg(const RValue* args, int32_t i) {
    const int32_t index = QxGetInt32(args, i);
    return index < 0 ? kDbgRefNoElement : index;
}

// The forms whose first argument is a debug reference.
int32_t CreateFromDbgRef(const RValue* a, int32_t argc) {
    const int32_t parent = RValue_RefIndex(&a[0]);
    if (IsAbsent(a, argc, 1)) return DbgRef_CreateFromRefIndex(parent, kDbgRefNoElement);
    if (RValue_Kind(&a[1]) == VALUE_STRING) {
        const int32_t id = Code_Variable_FindOrAdd(QxGetString(a, 1));
        const int32_t element = IsAbsent(a, argc, 2) ? kDbgRefNoElement : ElementArg(a, 2);
        return DbgRef_CreateFromRefMember(parent, id, element);
    }
    if (RValue_Kind(&a[1]) == VALUE_REF) {
        if (RValue_RefType(&a[1]) != REFTYPE_DBGREF) {
            QxError("argument 1 invalid handle, expecting dbgref got %s",
                    RefType_GetName(RValue_RefType(&a[1])));
            return -1;
        }
        return DbgRef_CreateFromRefRef(parent, RValue_RefIndex(&a[1]));
    }
    const int32_t element = IsAbsent(a, argc, 2) ? ElementArg(a, 1) : ElementArg(a, 2);
    return DbgRef_CreateFromRefIndex(parent, element);
}

// The struct or instance the first argument names: itself, or the first instance an id, an object
// index or an instance or object reference selects.
QxObjectBase* RefTarget(const RValue* a, CInstance* self, CInstance* other) {
    if (RValue_Kind(&a[0]) == VALUE_OBJECT) return a[0].pObj;
    const int32_t target = RValue_Kind(&a[0]) == VALUE_REF ? RValue_RefIndex(&a[0]) : QxGetInt32(a, 0);
    return Instance_FindFirstForTarget(self, other, target);
}

} // namespace

void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    RValue_SetRef(&result, REFTYPE_DBGREF, -1);
    bool fromDbgRef = IsRefOfType(a[0], REFTYPE_DBGREF);
    if (RValue_Kind(&a[0]) == VALUE_REF && !fromDbgRef && !IsRefOfType(a[0], REFTYPE_INSTANCE) &&
        !IsRefOfType(a[0], REFTYPE_OBJECT)) {
        // Ignored, the error leaves the handle to be taken as an instance id.
        QxError("argument 0 invalid handle, expecting dbgref got %s", RefType_GetName(RValue_RefType(&a[0])));
    }
    int32_t created = -1;
    if (fromDbgRef) {
        created = CreateFromDbgRef(a, argc);
    } else {
        QxObjectBase* target = RefTarget(a, self, other);
        if (target == nullptr) {
            QxError("Unable to create a ref");
            return;
        }
        const char* name = "";
        int32_t id = -1;
        if (RValue_Kind(&a[1]) == VALUE_STRING) {
            name = QxGetString(a, 1);
            id = Code_Variable_FindOrAdd(name);
        } else {
            id = QxGetInt32(a, 1);
            const char* known = Code_Variable_GetName(id);
            name = known != nullptr ? known : "";
        }
        if (IsAbsent(a, argc, 2)) {
            created = DbgRef_CreateForObject(name, target, id, kDbgRefNoElement);
        } else if (IsRefOfType(a[2], REFTYPE_DBGREF)) {
            created = DbgRef_CreateForObjectRefIndex(name, target, id, RValue_RefIndex(&a[2]));
        } else {
            created = DbgRef_CreateForObject(name, target, id, QxGetInt32(a, 2));
        }
    }
    RValue_SetRef(&result, REFTYPE_DBGREF, created);
}

namespace {

constexpr BuiltinRoutineRow kReferenceRows[] = {
    {{"ref_create", -1}, F_RefCreate},
};

} // namespace

void Function_SpriteHull_RegisterReferences() {
    Function_AddRoutineRows(kReferenceRows);
}
