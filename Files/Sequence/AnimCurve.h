// Animation curves: a named set of channels, each a function from a position in [0, 1] to a value,
// given by control points and an interpolation type (linear, centripetal Catmull-Rom or cubic
// Bezier). A channel evaluates from a sampled polyline (its point cache) that is rebuilt only when a
// point, the type or the iteration count changed. All three classes are collector objects and
// script structs ("AnimationCurve", "AnimationCurveChannel", "CurvePoint"). Main thread only; the
// Catmull-Rom rebuild shares one scratch list, so rebuilding is not reentrant.
#pragma once

#include <cstdint>

#include "Files/Sequence/Sequence_Object.h"

constexpr int32_t ANIMCURVE_LINEAR = 0;
constexpr int32_t ANIMCURVE_CATMULL_ROM = 1;
constexpr int32_t ANIMCURVE_BEZIER = 2;

// The most points a channel's cache may hold. A Catmull-Rom channel samples its iterations once per
// span, a Bezier channel twice; a count from a damaged file or a script beyond this would take
// gigabytes (and, for Bezier, overflow the doubled count), so such a channel caches only its last
// point, as one with no iterations does, and says why.
constexpr int64_t kAnimCurveMaxCachedPoints = int64_t(1) << 24;

class CCurvePoint : public CSequenceBaseClass {
public:
    CCurvePoint(); // all six values 0

    float m_posx = 0.0f;
    float m_value = 0.0f;
    float m_inHandleX = 0.0f, m_inHandleY = 0.0f;   // Bezier handle before the point (offset)
    float m_outHandleX = 0.0f, m_outHandleY = 0.0f; // Bezier handle after the point (offset)
};

struct CurveCachePoint {
    float x;
    float y;
};

class CAnimCurveChannel : public CSequenceBaseClass {
public:
    CAnimCurveChannel();           // linear, 16 iterations, no points, empty cache
    ~CAnimCurveChannel() override; // frees the name, the point array and the cache (not the points)
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Rebuilds the cache when a point is newer than the channel (checked once per counter value).
    void Refresh() override;

    // The value at position x (limited to [0, 1]): the cached polyline's segment around x, the first or
    // last segment extended beyond the ends. With no cached point 0, with one its value.
    float Evaluate(float x);
    // Rebuilds the cache from the points by type; fewer than two points on a Catmull-Rom or Bezier
    // channel print why on the main console and leave the cache empty, more samples than
    // kAnimCurveMaxCachedPoints print why and cache the last point.
    void RebuildCache();
    // Brings the cache up to date and hands it out.
    const CurveCachePoint* GetCachedPoints(int32_t* count);

    // Replaces the points (each stored with the write barrier); the cache is emptied, the channel
    // marked changed. Null entries are not allowed.
    void SetPoints(CCurvePoint* const* points, int32_t count);
    void SetType(int32_t type);
    void SetIterations(int32_t iterations);
    void EmptyCache() { m_cachedCount = 0; }
    int32_t CachedCount() const { return m_cachedCount; }

    char* m_pName = nullptr; // owned
    int32_t m_type = ANIMCURVE_LINEAR;
    int32_t m_iterations = 16;
    int32_t m_pointCount = 0;
    CCurvePoint** m_pPoints = nullptr; // owned array; the points are the collector's
    int32_t m_cachedCount = 0;
    int32_t m_cachedCapacity = 0;
    CurveCachePoint* m_pCached = nullptr;

private:
    void EnsureCache();
    void AppendCached(float x, float y);
    void RebuildCatmullRom();
    void RebuildBezier();
    bool RefuseOversizedCache(int32_t samplesPerIteration);
};

class CAnimCurve : public CSequenceBaseClass {
public:
    CAnimCurve(); // outside the table (index -1), no name, no channels
    ~CAnimCurve() override;
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // A curve the collector frees leaves the curve table first.
    void Free(bool flag) override;
    void ReleaseWeakRefs() override;
    // Raises the curve's version to that of any channel changed since.
    void Refresh() override;

    // Replaces the channels (each stored with the write barrier) and marks the curve changed.
    void SetChannels(CAnimCurveChannel* const* channels, int32_t count);

    int32_t m_index = -1;
    char* m_pName = nullptr; // owned
    int32_t m_channelCount = 0;
    CAnimCurveChannel** m_pChannels = nullptr; // owned array; the channels are the collector's
    bool m_createdInIDE = false;
};

// The curve behind a value: an object of kind 11, else null.
CAnimCurve* AnimCurve_FromValue(const RValue* value);
