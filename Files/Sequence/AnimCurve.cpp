/*
 * Implements keyframe curves that scripts can read and edit, and turns their control points into a
 * sorted polyline that can be sampled cheaply. Script writes arrive through the property
 * functions, which check the value and pass it to a setter; the setter stores it and marks the
 * object changed. Evaluate then brings the polyline up to date through EnsureCache, which compares
 * the global change counter and the points' versions with the channel's own, and searches the
 * result. Versions travel upward from point to channel to curve, so pending edits below must be
 * taken in before an object marks itself changed.
 */
#include "Files/Sequence/AnimCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// One prototype cell per class, shared by its instances: the constructors pass the cell's address
// both to the registration and to the struct setup.
QxObjectBase* s_pointPrototype = nullptr;
QxObjectBase* s_channelPrototype = nullptr;
QxObjectBase* s_curvePrototype = nullptr;

// The padded control list of the Catmull-Rom rebuild: one growing buffer shared by every rebuild.
CurveCachePoint* s_scratch = nullptr;
// Counted in entries, not bytes. It grows when a channel needs more than any before it and is not
// lowered again here.
int32_t s_scratchCapacity = 0;

// This cast and the two below check nothing, so self must already be an object of the matching
// class when a property function runs.
CCurvePoint* PointOf(CInstance* self) {
    return reinterpret_cast<CCurvePoint*>(self);
}
CAnimCurveChannel* ChannelOf(CInstance* self) {
    return reinterpret_cast<CAnimCurveChannel*>(self);
}
CAnimCurve* CurveOf(CInstance* self) {
    return reinterpret_cast<CAnimCurve*>(self);
}

// The old content of result is released before the string is created. An object without a name
// reads as an empty string, not as undefined.
void CurveText(RValue& result, const char* text) {
    RValue_Destroy(&result);
    QxCreateString(&result, text != nullptr ? text : "");
}

// Replaces an owned name with a copy of the value's text.
void ReplaceCurveName(char** name, const RValue* value) {
    // The copy is made before the old name is freed, so the order holds even if the value's text
    // were the old name itself.
    char* copy = QxStrDup(QxGetString(value, 0));
    QxFree(*name);
    *name = copy;
}

// Generates a getter and setter for one float field. A getter finds the array index in args[0],
// while a setter has the new value there and the index in args[1]. These are scalar properties, so
// an index is refused and neither the field nor the result is touched. The setter marks the point
// changed, which is how a channel holding it learns that its cache is stale.
#define POINT_FLOAT_PROPERTY(Name, field)                                                                    \
    RValue& Get##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {                 \
        if (!SequenceProperty_RefuseIndex(args[0])) RValue_SetReal(&result, double(PointOf(self)->field));   \
        return result;                                                                                       \
    }                                                                                                        \
    RValue& Set##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {                 \
        if (SequenceProperty_RefuseIndex(args[1])) return result;                                            \
        CCurvePoint* point = PointOf(self);                                                                  \
        point->field = float(RValue_ToReal(args[0]));                                                        \
        point->MarkChanged();                                                                                \
        return result;                                                                                       \
    }
POINT_FLOAT_PROPERTY(PosX, m_posx)
POINT_FLOAT_PROPERTY(Value, m_value)
#undef POINT_FLOAT_PROPERTY

const QxStructPropertyRow kPointProperties[] = {
    {"posx", GetPosX, SetPosX},
    {"value", GetValue, SetValue},
};

RValue& GetChannelName(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) CurveText(result, ChannelOf(self)->m_pName);
    return result;
}
// The name has no influence on the sampled points, so unlike the type and iteration setters this
// one keeps the cache.
RValue& SetChannelName(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    CAnimCurveChannel* channel = ChannelOf(self);
    ReplaceCurveName(&channel->m_pName, args[0]);
    int32_t count = 0;
    // Called for its effect, not for the count: a point edit still waiting is taken into the cache
    // now. If the channel's version were raised first, that older edit could look already handled
    // and EnsureCache would keep a stale polyline.
    channel->GetCachedPoints(&count);
    channel->MarkChanged();
    return result;
}

RValue& GetChannelType(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) RValue_SetReal(&result, double(ChannelOf(self)->m_type));
    return result;
}
// The number is passed on without a range check; SetType stores it and RebuildCache decides what
// an unknown type means.
RValue& SetChannelType(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1])) ChannelOf(self)->SetType(RValue_ToInt32(args[0]));
    return result;
}

RValue& GetChannelIterations(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0]))
        RValue_SetReal(&result, double(ChannelOf(self)->m_iterations));
    return result;
}
RValue& SetChannelIterations(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1])) ChannelOf(self)->SetIterations(RValue_ToInt32(args[0]));
    return result;
}

// An array property of objects: whole, a new array of them; with an index, that one, or the
// out-of-range error.
template <class T>
void ReadObjectList(RValue& result, const RValue* indexValue, T* const* items, int32_t count) {
    // The "no index" marker is tested before the range, so it selects the whole array, while
    // another negative index ends in the error below.
    const int32_t index = SequenceProperty_Index(indexValue);
    if (index != ARRAY_INDEX_NONE) {
        if (index < 0 || index >= count) {
            QxError("Trying to access entry %d in an array with %d elements", index, count);
            return;
        }
        SequenceProperty_SetObject(result, items[index]);
        return;
    }
    RValue_Destroy(&result);
    // Starts from an empty array and pushes one reference per item, so an object without points or
    // channels gives an array of length 0. Changing that array in a script does not change the
    // object's own list; it has to be assigned back.
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        RValue element;
        element.pObj = items[i];
        element.flags = 0;
        element.kind = VALUE_OBJECT;
        RValue_ArrayPush(&result, &element);
    }
}

// The objects of kind `kind` in a whole-array write, or false (nothing changed) after the matching
// refusal. A value that is not an array, or an array without its record, is ignored (false, no error).
template <class T>
bool TakeObjectList(const RValue* value, int32_t kind, const char* property, const char* notOne, T*** out,
                    int32_t* outCount) {
    if (RValue_Kind(value) != VALUE_ARRAY || value->pArray == nullptr) return false;
    RValueArray* array = value->pArray;
    const int32_t length = Array_GetLength(array);
    if (length > 0 && array->m_pItems == nullptr) {
        QxError("Invalid array passed to %s property", property);
        return false;
    }
    // The whole array is checked before anything is allocated, so a refusal has nothing to free
    // and leaves the outputs untouched. For example, three entries with a wrong one in the middle
    // report entry 1 and the old list stays in place.
    for (int32_t i = 0; i < length; ++i) {
        QxObjectBase* object = SequenceProperty_Object(Array_GetElement(array, i));
        if (object == nullptr || object->m_objectKind != kind) {
            QxError(notOne, i);
            return false;
        }
    }
    // On success the caller owns this temporary array and must release it with QX_FREE. An empty
    // script array is valid and gives null with a count of 0, which clears the list.
    T** items = length > 0 ? static_cast<T**>(QX_MALLOC(uint64_t(length) * sizeof(T*))) : nullptr;
    for (int32_t i = 0; i < length; ++i) items[i] = static_cast<T*>(Array_GetElement(array, i)->pObj);
    *out = items;
    *outCount = length;
    return true;
}

RValue& GetChannelPoints(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    const CAnimCurveChannel* channel = ChannelOf(self);
    ReadObjectList(result, args[0], channel->m_pPoints, channel->m_pointCount);
    return result;
}
// Takes whole arrays and refuses a single-element write. SetPoints makes its own copy of the
// pointers, which is why the temporary array is freed straight afterwards.
RValue& SetChannelPoints(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_Index(args[1]) != ARRAY_INDEX_NONE) {
        QxError("Can't currently set an individual element of the points property");
        return result;
    }
    CCurvePoint** points = nullptr;
    int32_t count = 0;
    if (!TakeObjectList(args[0], OBJECT_KIND_CURVE_POINT, "points",
                        "Entry %d in array passed to points property is not a point", &points, &count))
        return result;
    ChannelOf(self)->SetPoints(points, count);
    QX_FREE(points);
    return result;
}

const QxStructPropertyRow kChannelProperties[] = {
    {"name", GetChannelName, SetChannelName},
    {"type", GetChannelType, SetChannelType},
    {"iterations", GetChannelIterations, SetChannelIterations},
    {"points", GetChannelPoints, SetChannelPoints},
};

RValue& GetCurveName(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) CurveText(result, CurveOf(self)->m_pName);
    return result;
}
RValue& SetCurveName(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    CAnimCurve* curve = CurveOf(self);
    ReplaceCurveName(&curve->m_pName, args[0]);
    curve->IsChangedSince(curve->m_version);
    curve->MarkChanged();
    return result;
}

RValue& GetCurveChannels(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    const CAnimCurve* curve = CurveOf(self);
    ReadObjectList(result, args[0], curve->m_pChannels, curve->m_channelCount);
    return result;
}
// Mirrors SetChannelPoints for a curve's channels: a refused array leaves the curve unchanged, and
// the temporary list is freed once SetChannels has copied it.
RValue& SetCurveChannels(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_Index(args[1]) != ARRAY_INDEX_NONE) {
        QxError("Can't currently set an individual element of the channels property");
        return result;
    }
    CAnimCurveChannel** channels = nullptr;
    int32_t count = 0;
    if (!TakeObjectList(args[0], OBJECT_KIND_ANIMCURVE_CHANNEL, "channels",
                        "Entry %d in array passed to channels property is not an animation curve channel",
                        &channels, &count))
        return result;
    CurveOf(self)->SetChannels(channels, count);
    QX_FREE(channels);
    return result;
}

const QxStructPropertyRow kCurveProperties[] = {
    {"name", GetCurveName, SetCurveName},
    {"channels", GetCurveChannels, SetCurveChannels},
};

// Takes the table by array reference so that its length is deduced at compile time; adding a row
// needs no count to be updated, and a plain pointer would not compile.
template <size_t N> int32_t RowCount(const QxStructPropertyRow (&)[N]) {
    return int32_t(N);
}

} // namespace

// The kind set here is what TakeObjectList compares before it casts, so a point without it could
// not be assigned to a channel.
CCurvePoint::CCurvePoint() {
    m_objectKind = OBJECT_KIND_CURVE_POINT;
    QxStruct_RegisterClassCell(&s_pointPrototype);
    QxStruct_InitWithPrototype(this, &s_pointPrototype, "CurvePoint", "CurvePointPrototype", kPointProperties,
                               RowCount(kPointProperties));
}

CAnimCurveChannel::CAnimCurveChannel() {
    m_objectKind = OBJECT_KIND_ANIMCURVE_CHANNEL;
    QxStruct_RegisterClassCell(&s_channelPrototype);
    QxStruct_InitWithPrototype(this, &s_channelPrototype, "AnimationCurveChannel",
                               "AnimationCurveChannelPrototype", kChannelProperties,
                               RowCount(kChannelProperties));
}

CAnimCurveChannel::~CAnimCurveChannel() {
    QxFree(m_pName);
    QX_FREE(m_pPoints);
    QX_FREE(m_pCached);
}

// The point array is plain memory, so the points are reached by the collector through this loop.
// When the base class returns false, the points are not visited and the false is passed on.
bool CAnimCurveChannel::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    for (int32_t i = 0; i < m_pointCount; ++i)
        if (m_pPoints[i] != nullptr) GC_MarkObject(m_pPoints[i], false);
    return true;
}

// Copies the list before freeing the old one, so passing the channel's own m_pPoints is allowed.
// The caller keeps ownership of the array it passed. Emptying the cache forces a rebuild at the
// next use whatever the stamps say, which matters because a newly assigned point may be older than
// the channel.
void CAnimCurveChannel::SetPoints(CCurvePoint* const* points, int32_t count) {
    CCurvePoint** copy =
        count > 0 ? static_cast<CCurvePoint**>(QX_MALLOC(uint64_t(count) * sizeof(CCurvePoint*))) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        copy[i] = points[i];
        GC_WriteBarrier(this, points[i]);
    }
    QX_FREE(m_pPoints);
    m_pPoints = copy;
    m_pointCount = count;
    EmptyCache();
    MarkChanged();
}

// Any number is stored; a type other than Catmull-Rom or Bezier takes the default branch of
// RebuildCache and is sampled as linear. The cache must go because the points' versions do not
// show that the type changed.
void CAnimCurveChannel::SetType(int32_t type) {
    m_type = type;
    EmptyCache();
    MarkChanged();
}

// Zero and negative counts are stored as they are. The curved types then cache just the last
// point, so they evaluate to a constant; a linear channel does not use the count.
void CAnimCurveChannel::SetIterations(int32_t iterations) {
    m_iterations = iterations;
    EmptyCache();
    MarkChanged();
}

// Capacity doubles (1, 2, 4, 8, ...), which keeps long rebuilds from reallocating per sample. The
// buffer may move here, so a pointer from GetCachedPoints must not be held across a rebuild.
void CAnimCurveChannel::AppendCached(float x, float y) {
    if (m_cachedCount == m_cachedCapacity) {
        m_cachedCapacity = m_cachedCapacity == 0 ? 1 : m_cachedCapacity * 2;
        m_pCached = static_cast<CurveCachePoint*>(
            QX_REALLOC(m_pCached, uint64_t(m_cachedCapacity) * sizeof(CurveCachePoint)));
    }
    m_pCached[m_cachedCount++] = {x, y};
}

void CAnimCurveChannel::RebuildCache() {
    // Resets the count but keeps the memory, since the branches below append from the start and
    // usually need a similar size again.
    m_cachedCount = 0;
    switch (m_type) {
    case ANIMCURVE_CATMULL_ROM:
        RebuildCatmullRom();
        break;
    case ANIMCURVE_BEZIER:
        RebuildBezier();
        break;
    default:
        for (int32_t i = 0; i < m_pointCount; ++i) AppendCached(m_pPoints[i]->m_posx, m_pPoints[i]->m_value);
        break;
    }
    // Lifts the channel to its newest point's version, so the next EnsureCache does not take the
    // same edit for a new one. Using the maximum means the version never drops, even if the points
    // are older than the channel.
    for (int32_t i = 0; i < m_pointCount; ++i) m_version = std::max(m_version, m_pPoints[i]->m_version);
}

namespace {

// The centripetal knot step between two points: the square root of their distance (0.1 when they
// coincide).
double KnotStep(const CurveCachePoint& a, const CurveCachePoint& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    float d2 = dx * dx + dy * dy;
    if (d2 == 0.0f) d2 = 0.0001f;
    return std::pow(double(d2), 0.25);
}

CurveCachePoint Blend(const CurveCachePoint& a, double wa, const CurveCachePoint& b, double wb) {
    return {float(double(a.x) * wa + double(b.x) * wb), float(double(a.y) * wa + double(b.y) * wb)};
}

} // namespace

// Samples each span between neighbouring points with the curve through four control points, using
// knots spaced by KnotStep. Values are shifted and scaled for the computation and restored when a
// sample is stored.
void CAnimCurveChannel::RebuildCatmullRom() {
    const int32_t n = m_pointCount;
    if (n < 2) {
        g_MainConsole->Output(
            "Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required");
        return;
    }
    float lo = 3.4028235e38f, hi = 1.1754944e-38f;
    for (int32_t i = 0; i < n; ++i) {
        lo = std::min(lo, m_pPoints[i]->m_value);
        hi = std::max(hi, m_pPoints[i]->m_value);
    }
    // Knot steps depend on distance in both axes, so a wide value range would swamp the positions;
    // values 10 and 30 become 0 and 1. A range of 1 or less is not stretched, so 0.2 and 0.6
    // become 0 and 0.4, and a flat curve does not divide by zero.
    float range = hi - lo;
    if (range <= 1.0f) range = 1.0f;
    const float inverse = 1.0f / range;
    // Two extra entries hold the padding at both ends. AppendCached reallocates the cache and not
    // this list, so the references into it stay valid during the loops below.
    if (s_scratchCapacity < n + 2) {
        s_scratchCapacity = n + 2;
        s_scratch = static_cast<CurveCachePoint*>(
            QX_REALLOC(s_scratch, uint64_t(s_scratchCapacity) * sizeof(CurveCachePoint)));
    }
    CurveCachePoint* c = s_scratch;
    for (int32_t k = 1; k <= n; ++k)
        c[k] = {m_pPoints[k - 1]->m_posx, (m_pPoints[k - 1]->m_value - lo) * inverse};
    // The first and last spans lack an outer neighbour, so the end points are doubled. KnotStep
    // gives the coinciding pair a small positive step.
    c[0] = c[1];
    c[n + 1] = c[n];
    // On refusal the single fallback point is already in the cache, so nothing more may be
    // appended.
    if (RefuseOversizedCache(1)) return;
    const int32_t iterations = m_iterations;
    // Span s runs from p1 to p2, with p0 and p3 shaping the tangents. With 3 points, s is 0 and 1
    // and the entries used are c[0] to c[4], the full padded list.
    for (int32_t s = 0; s <= n - 2; ++s) {
        const CurveCachePoint &p0 = c[s], &p1 = c[s + 1], &p2 = c[s + 2], &p3 = c[s + 3];
        const double t0 = 0.0;
        const double t1 = t0 + KnotStep(p0, p1);
        const double t2 = t1 + KnotStep(p1, p2);
        const double t3 = t2 + KnotStep(p2, p3);
        float lower = p1.x;
        for (int32_t j = 0; j < iterations; ++j) {
            // t starts at p1 and stops one step short of p2, because p2 is the first sample of the
            // next span. Three points at 16 iterations therefore give 2 * 16 samples plus the
            // final point, 33 in all.
            const double t = t1 + double(j) * (t2 - t1) / double(iterations);
            const CurveCachePoint a1 = Blend(p0, (t1 - t) / (t1 - t0), p1, (t - t0) / (t1 - t0));
            const CurveCachePoint a2 = Blend(p1, (t2 - t) / (t2 - t1), p2, (t - t1) / (t2 - t1));
            const CurveCachePoint a3 = Blend(p2, (t3 - t) / (t3 - t2), p3, (t - t2) / (t3 - t2));
            const CurveCachePoint b1 = Blend(a1, (t2 - t) / (t2 - t0), a2, (t - t0) / (t2 - t0));
            const CurveCachePoint b2 = Blend(a2, (t3 - t) / (t3 - t1), a3, (t - t1) / (t3 - t1));
            const CurveCachePoint q = Blend(b1, (t2 - t) / (t2 - t1), b2, (t - t1) / (t2 - t1));
            // The curve can swing backwards or past p2 in x. Holding x between the previous sample
            // and p2.x keeps it from decreasing when the points are in order, which the binary
            // search in Evaluate relies on.
            float x = std::max(q.x, lower);
            x = std::min(x, p2.x);
            lower = x;
            // Undoes the scaling: with lo 10 and range 20, a computed 0.5 is stored as 20.
            AppendCached(x, q.y * range + lo);
        }
    }
    // No span samples its own end, so the last point is added here, straight from the source and
    // free of scaling error.
    AppendCached(m_pPoints[n - 1]->m_posx, m_pPoints[n - 1]->m_value);
}

void CAnimCurveChannel::RebuildBezier() {
    const int32_t n = m_pointCount;
    if (n < 2) {
        g_MainConsole->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
        return;
    }
    // Must come before the doubling below: it bounds a positive iteration count, so that 2 *
    // m_iterations fits in 32 bits.
    if (RefuseOversizedCache(2)) return;
    const int32_t m = 2 * m_iterations;
    // The test on m skips the loop for zero or negative iterations, before step would divide by m.
    for (int32_t s = 0; s <= n - 2 && m > 0; ++s) {
        const CCurvePoint* a = m_pPoints[s];
        const CCurvePoint* b = m_pPoints[s + 1];
        const float p0x = a->m_posx, p0y = a->m_value;
        // Handles are offsets from their own point: a span uses the outgoing handle of its start
        // and the incoming handle of its end. With zero handles the inner control points fall on
        // the ends.
        const float p1x = p0x + a->m_outHandleX, p1y = p0y + a->m_outHandleY;
        const float p2x = b->m_posx + b->m_inHandleX, p2y = b->m_value + b->m_inHandleY;
        const float p3x = b->m_posx, p3y = b->m_value;
        const float step = 1.0f / float(m);
        for (int32_t k = 0; k < m; ++k) {
            // u covers 0 up to but not including 1; for m = 4 it is 0, 0.25, 0.5 and 0.75. At 0.5
            // the weights are 0.125, 0.375, 0.375 and 0.125, which add up to 1.
            const float u = float(k) * step, v = 1.0f - u;
            const float w0 = v * v * v, w1 = 3.0f * v * v * u, w2 = 3.0f * v * u * u, w3 = u * u * u;
            AppendCached(w0 * p0x + w1 * p1x + w2 * p2x + w3 * p3x,
                         w0 * p0y + w1 * p1y + w2 * p2y + w3 * p3y);
        }
    }
    AppendCached(m_pPoints[n - 1]->m_posx, m_pPoints[n - 1]->m_value);
}

// Needs at least one point, which both callers ensure by returning early below two. The product is
// formed in 64 bits so that large counts cannot wrap below the limit. Three Bezier points at 16
// iterations count as 2 * 2 * 16 = 64 samples.
bool CAnimCurveChannel::RefuseOversizedCache(int32_t samplesPerIteration) {
    const int64_t samples =
        int64_t(m_pointCount - 1) * int64_t(samplesPerIteration) * int64_t(std::max(m_iterations, 0));
    if (samples <= kAnimCurveMaxCachedPoints) return false;
    g_MainConsole->Output("Cannot evaluate animation curve channel \"%s\": %d points at %d iterations are "
                          "more than %lld samples",
                          m_pName != nullptr ? m_pName : "", m_pointCount, m_iterations,
                          static_cast<long long>(kAnimCurveMaxCachedPoints));
    // One cached point makes Evaluate return a constant. It also keeps the cache non-empty, so
    // EnsureCache does not retry and print the message again at each call.
    AppendCached(m_pPoints[m_pointCount - 1]->m_posx, m_pPoints[m_pointCount - 1]->m_value);
    return true;
}

// An empty cache is rebuilt without looking at the stamp. Otherwise the points are examined once
// per value of the change counter, and the first newer point triggers a full rebuild.
void CAnimCurveChannel::EnsureCache() {
    if (m_cachedCount == 0) {
        RebuildCache();
        return;
    }
    if (m_checkStamp >= SequenceChangeCounter) return;
    m_checkStamp = SequenceChangeCounter;
    for (int32_t i = 0; i < m_pointCount; ++i) {
        if (m_pPoints[i]->IsChangedSince(m_version)) {
            RebuildCache();
            return;
        }
    }
}

// Setting the stamp one below the counter gets past the early return in EnsureCache, so the points
// are compared even if the stamp was current.
void CAnimCurveChannel::Refresh() {
    // IsChangedSince sets the check stamp itself after this; the cache check must still run.
    m_checkStamp = SequenceChangeCounter - 1;
    EnsureCache();
}

// The array stays the channel's and holds until the next rebuild. With a count of 0 the pointer
// may be null.
const CurveCachePoint* CAnimCurveChannel::GetCachedPoints(int32_t* count) {
    EnsureCache();
    *count = m_cachedCount;
    return m_pCached;
}

float CAnimCurveChannel::Evaluate(float x) {
    // The common case, a cache checked at this counter value already, costs two compares.
    if (m_cachedCount == 0 || m_checkStamp < SequenceChangeCounter) EnsureCache();
    const int32_t c = m_cachedCount;
    if (c == 0) return 0.0f;
    const CurveCachePoint* k = m_pCached;
    if (c == 1) return k[0].y;
    x = std::clamp(x, 0.0f, 1.0f);
    // Narrows to neighbouring entries with lo + 1 == hi, so k[lo + 1] exists. For positions 0,
    // 0.25, 0.5, 0.75, 1 and x = 0.6, mid 2 moves lo to 2, mid 3 moves hi to 3, and the segment is
    // 2 to 3. Two entries skip the loop.
    int32_t lo = 0, hi = c - 1, mid = hi / 2;
    while (mid != lo) {
        if (k[mid].x > x) {
            hi = mid;
        } else {
            lo = mid;
        }
        mid = (lo + hi) / 2;
    }
    const CurveCachePoint& a = k[lo];
    const CurveCachePoint& b = k[lo + 1];
    // Samples may share a position, for instance after the clamping in the Catmull-Rom rebuild;
    // this avoids dividing by zero. Otherwise, between (0.5, 10) and (0.75, 20), x = 0.6 gives 14.
    if (a.x == b.x) return a.y;
    return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

CAnimCurve::CAnimCurve() {
    m_objectKind = OBJECT_KIND_ANIMCURVE;
    QxStruct_RegisterClassCell(&s_curvePrototype);
    QxStruct_InitWithPrototype(this, &s_curvePrototype, "AnimationCurve", "AnimationCurvePrototype",
                               kCurveProperties, RowCount(kCurveProperties));
}

// Frees the pointer array but not the channels, which belong to the collector and may be shared
// with another curve.
CAnimCurve::~CAnimCurve() {
    QxFree(m_pName);
    QX_FREE(m_pChannels);
}

bool CAnimCurve::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    for (int32_t i = 0; i < m_channelCount; ++i)
        if (m_pChannels[i] != nullptr) GC_MarkObject(m_pChannels[i], false);
    return true;
}

// Leaves the table before the base class runs, so the table is not left with a pointer to a freed
// curve.
void CAnimCurve::Free(bool flag) {
    AnimCurve_Forget(this);
    CSequenceBaseClass::Free(flag);
}

void CAnimCurve::ReleaseWeakRefs() {
    AnimCurve_Forget(this);
    QxObjectBase::ReleaseWeakRefs();
}

// Asks each channel in turn, against a version that rises as newer channels are found. From
// version 5, channels at 4, 9 and 7 leave the curve at 9.
void CAnimCurve::Refresh() {
    for (int32_t i = 0; i < m_channelCount; ++i)
        if (m_pChannels[i]->IsChangedSince(m_version))
            m_version = std::max(m_version, m_pChannels[i]->m_version);
}

// Same order as SetPoints: copy, then free, so the curve's own list may be passed in.
void CAnimCurve::SetChannels(CAnimCurveChannel* const* channels, int32_t count) {
    CAnimCurveChannel** copy =
        count > 0 ? static_cast<CAnimCurveChannel**>(QX_MALLOC(uint64_t(count) * sizeof(CAnimCurveChannel*)))
                  : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        copy[i] = channels[i];
        GC_WriteBarrier(this, channels[i]);
    }
    QX_FREE(m_pChannels);
    m_pChannels = copy;
    m_channelCount = count;
    // The result is dropped on purpose; the call lets the curve take in the versions of its new
    // channels before it marks itself changed.
    IsChangedSince(m_version);
    MarkChanged();
}

// The kind is compared before the cast, so an object of another class gives null and not a wrongly
// typed pointer.
CAnimCurve* AnimCurve_FromValue(const RValue* value) {
    QxObjectBase* object = SequenceProperty_Object(value);
    return object != nullptr && object->m_objectKind == OBJECT_KIND_ANIMCURVE
               ? static_cast<CAnimCurve*>(object)
               : nullptr;
}
