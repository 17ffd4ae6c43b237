// Animation-curve channels: the point cache of each interpolation type, evaluation, how changes of
// points, type and iterations reach the cache, and the script properties of points, channels and
// curves with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Sequence/AnimCurve.h"
#include "Files/Value/Array.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/StructProperties.h"
#include "support/ValueMakers.h"

namespace anim_curve_test {

namespace {

struct P {
    float x, y;
};

// Builds a channel the way the tests need it: points first, then type and iterations. The vector
// of pointers is gone when this returns, so the channel can't depend on that array, only on the
// points themselves.
CAnimCurveChannel* Channel(int32_t type, const std::vector<P>& points, int32_t iterations = 16) {
    auto* channel = new CAnimCurveChannel();
    std::vector<CCurvePoint*> made;
    for (const P& p : points) {
        auto* point = new CCurvePoint();
        point->m_posx = p.x;
        point->m_value = p.y;
        made.push_back(point);
    }
    channel->SetPoints(made.data(), int32_t(made.size()));
    channel->SetType(type);
    channel->SetIterations(iterations);
    return channel;
}

// The position is first limited to 0..1, and only then is the line through the points extended.
// With points at 0.2 and 0.8 the slope is 1 / 0.6, so position 1 gives 0.8 / 0.6 = 4/3 and
// position 0 gives -0.2 / 0.6 = -1/3. With points at both ends, -1 and 2 simply give the end
// values.
TEST(AnimCurveEvaluateTest, Cases) {
    struct Case {
        const char* what;
        int32_t type;
        std::vector<P> points;
        float x, expected;
    } cases[] = {
        {"linear inside", ANIMCURVE_LINEAR, {{0, 0}, {1, 10}}, 0.25f, 2.5f},
        {"linear below 0 is limited to 0", ANIMCURVE_LINEAR, {{0, 0}, {1, 10}}, -1.0f, 0.0f},
        {"linear above 1 is limited to 1", ANIMCURVE_LINEAR, {{0, 0}, {1, 10}}, 2.0f, 10.0f},
        {"past the last point the line goes on", ANIMCURVE_LINEAR, {{0.2f, 0}, {0.8f, 1}}, 1.0f, 4.0f / 3.0f},
        {"before the first point the line goes on",
         ANIMCURVE_LINEAR,
         {{0.2f, 0}, {0.8f, 1}},
         0.0f,
         -1.0f / 3.0f},
        {"an unknown type is linear", 7, {{0, 0}, {1, 10}}, 0.5f, 5.0f},
        {"no points give 0", ANIMCURVE_LINEAR, {}, 0.5f, 0.0f},
        {"one point gives its value", ANIMCURVE_LINEAR, {{0.3f, 7}}, 0.9f, 7.0f},
        {"bezier without handles is the straight line", ANIMCURVE_BEZIER, {{0, 0}, {1, 4}}, 0.3f, 1.2f},
    };
    for (const Case& c : cases) {
        CAnimCurveChannel* channel = Channel(c.type, c.points);
        EXPECT_NEAR(channel->Evaluate(c.x), c.expected, 1e-5f) << c.what;
    }
}

// Three points make two spans of 16 samples each, plus the closing last point: 2 * 16 + 1 = 33.
// Entry 16 * i is therefore point i itself, and the curve has to pass through it.
TEST(AnimCurveCacheTest, CatmullRomSamplesEachSpanAndPassesThroughThePoints) {
    const std::vector<P> points = {{0, 0}, {0.5f, 8}, {1, 2}};
    CAnimCurveChannel* channel = Channel(ANIMCURVE_CATMULL_ROM, points);
    int32_t count = 0;
    const CurveCachePoint* cached = channel->GetCachedPoints(&count);
    ASSERT_EQ(count, 33);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(cached[16 * i].x, points[size_t(i)].x, 1e-5f) << i;
        EXPECT_NEAR(cached[16 * i].y, points[size_t(i)].y, 1e-4f) << i;
    }
    // Positions may repeat but must not go backwards along the cache.
    for (int32_t i = 1; i < count; ++i) EXPECT_GE(cached[i].x, cached[i - 1].x) << i;
}

// A Bezier span takes twice the iterations, so a single span gives 2 * 16 + 1 = 33 entries. The
// points (0, 1) and (1, 3) lie on y = 1 + 2x, and each sample must stay on that line.
TEST(AnimCurveCacheTest, BezierWithoutHandlesSamplesTheStraightLine) {
    CAnimCurveChannel* channel = Channel(ANIMCURVE_BEZIER, {{0, 1}, {1, 3}});
    int32_t count = 0;
    const CurveCachePoint* cached = channel->GetCachedPoints(&count);
    ASSERT_EQ(count, 33);
    for (int32_t i = 0; i < count; ++i) EXPECT_NEAR(cached[i].y, 1.0f + 2.0f * cached[i].x, 1e-5f) << i;
}

// The limit applies to spans times iterations. Three points at 8,388,609 iterations need 2 *
// 8,388,609 = 16,777,218 samples, just over 16,777,216. For Bezier, 1 << 30 doubled no longer fits
// a signed 32-bit number. The last row stays below the limit and caches 100,000 samples plus the
// last point.
TEST(AnimCurveCacheTest, TooFewPointsOrIterationsCacheLittle) {
    struct Case {
        const char* what;
        int32_t type;
        std::vector<P> points;
        int32_t iterations;
        int32_t cached;
        const char* printed;
    } cases[] = {
        {"one catmull-rom point",
         ANIMCURVE_CATMULL_ROM,
         {{0, 1}},
         16,
         0,
         "Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"},
        {"one bezier point",
         ANIMCURVE_BEZIER,
         {{0, 1}},
         16,
         0,
         "Cannot evaluate bezier animation curve, a minimum of 2 points is required"},
        {"no iterations", ANIMCURVE_CATMULL_ROM, {{0, 0}, {0.5f, 1}, {1, 0}}, 0, 1, ""},
        {"negative iterations", ANIMCURVE_CATMULL_ROM, {{0, 0}, {0.5f, 1}, {1, 0}}, -3, 1, ""},
        {"negative bezier iterations", ANIMCURVE_BEZIER, {{0, 0}, {1, 1}}, -1, 1, ""},
        // A damaged file or a script can ask for any count: past the limit only the last point is
        // cached, before anything is sampled (and before a Bezier count is doubled past 32 bits).
        {"catmull-rom past the sample limit",
         ANIMCURVE_CATMULL_ROM,
         {{0, 0}, {0.5f, 1}, {1, 0}},
         (1 << 23) + 1,
         1,
         "Cannot evaluate animation curve channel \"\": 3 points at 8388609 iterations are more than "
         "16777216 samples"},
        {"bezier whose doubled count overflows",
         ANIMCURVE_BEZIER,
         {{0, 0}, {1, 1}},
         1 << 30,
         1,
         "Cannot evaluate animation curve channel \"\": 2 points at 1073741824 iterations are more than "
         "16777216 samples"},
        {"many iterations under the limit", ANIMCURVE_CATMULL_ROM, {{0, 0}, {1, 1}}, 100000, 100001, ""},
    };
    for (const Case& c : cases) {
        // A new recorder for each row, made before the channel, so the text compared is what this
        // row alone printed.
        RecordingConsoles consoles;
        CAnimCurveChannel* channel = Channel(c.type, c.points, c.iterations);
        // Starts at a count no cache can have, so the expected 0 proves that the call wrote it.
        int32_t count = -1;
        const CurveCachePoint* cached = channel->GetCachedPoints(&count);
        EXPECT_EQ(count, c.cached) << c.what;
        EXPECT_EQ(consoles.Text(), c.printed) << c.what;
        // A lone cached entry must be the last point, not the first. With a count of 0 there is
        // nothing to read.
        if (count == 1) {
            EXPECT_EQ(cached[0].x, c.points.back().x) << c.what;
        }
    }
}

// The points are deliberately out of order, and the positions lie before, between and beyond them.
// Only finite results are required; no particular value is promised for unsorted points.
TEST(AnimCurveCacheTest, UnsortedPointsStayInsideTheCache) {
    CAnimCurveChannel* channel = Channel(ANIMCURVE_LINEAR, {{1, 5}, {0, 1}, {0.5f, 2}, {0.2f, 9}});
    for (float x : {-1.0f, 0.0f, 0.1f, 0.5f, 0.9f, 1.0f, 2.0f})
        EXPECT_TRUE(std::isfinite(channel->Evaluate(x))) << x;
}

// The first evaluation fills the cache, so the later ones would repeat old answers if the channel
// missed the change. Raising the second value to 20 makes the middle 10. Moving the first point to
// 0.5 leaves a line from (0.5, 0) to (1, 20), which is again 10 at 0.75.
TEST(AnimCurveChangeTest, APointChangeReachesTheNextEvaluationWithoutACallOnTheChannel) {
    CAnimCurveChannel* channel = Channel(ANIMCURVE_LINEAR, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5.0f);
    StructWrite(channel->m_pPoints[1], "value", Real(20));
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10.0f);
    StructWrite(channel->m_pPoints[0], "posx", Real(0.5));
    EXPECT_FLOAT_EQ(channel->Evaluate(0.75f), 10.0f);
}

// A change only empties the cache; the next evaluation or request for the points fills it again
// with the new settings.
TEST(AnimCurveChangeTest, TypeAndIterationsEmptyTheCache) {
    CAnimCurveChannel* channel = Channel(ANIMCURVE_CATMULL_ROM, {{0, 0}, {0.5f, 1}, {1, 0}});
    channel->Evaluate(0.5f);
    EXPECT_EQ(channel->CachedCount(), 33);
    StructWrite(channel, "type", Real(ANIMCURVE_LINEAR));
    EXPECT_EQ(channel->CachedCount(), 0);
    EXPECT_EQ(StructRead(channel, "type").val, double(ANIMCURVE_LINEAR));
    // Fills the cache again, since otherwise the check after the iterations change would pass on a
    // cache that was already empty.
    channel->Evaluate(0.5f);
    StructWrite(channel, "iterations", Real(4));
    EXPECT_EQ(channel->CachedCount(), 0);
    StructWrite(channel, "type", Real(ANIMCURVE_CATMULL_ROM));
    int32_t count = 0;
    channel->GetCachedPoints(&count);
    // Two spans at the new 4 iterations, plus the last point: 2 * 4 + 1 = 9.
    EXPECT_EQ(count, 9);
}

// The change is made two levels down, on a point of a channel of the curve, and the curve is not
// told about it. The version is taken after the channels are set, so that step does not count as a
// change.
TEST(AnimCurveChangeTest, ACurveSeesItsChannelsChange) {
    auto* curve = new CAnimCurve();
    CAnimCurveChannel* channel = Channel(ANIMCURVE_LINEAR, {{0, 0}, {1, 1}});
    curve->SetChannels(&channel, 1);
    const int64_t seen = curve->m_version;
    EXPECT_FALSE(curve->IsChangedSince(seen));
    StructWrite(channel->m_pPoints[0], "value", Real(3));
    EXPECT_TRUE(curve->IsChangedSince(seen));
}

TEST(AnimCurvePropertyTest, PointsAreReadAsNewArraysAndWrittenWhole) {
    CAnimCurveChannel* channel = Channel(ANIMCURVE_LINEAR, {{0, 0}, {1, 1}});
    RValue points = StructRead(channel, "points");
    ASSERT_EQ(RValue_ArrayLength(&points), 2);
    // The array holds the channel's own point objects, not copies, so a script that changes an
    // element changes the curve.
    EXPECT_EQ(Array_GetElementRef(&points, 1)->pObj, channel->m_pPoints[1]);
    RValue one = StructRead(channel, "points", 1);
    EXPECT_EQ(one.pObj, channel->m_pPoints[1]);
    EXPECT_EQ(CaptureScriptError([&] { StructRead(channel, "points", 2); }),
              "Trying to access entry 2 in an array with 2 elements");

    // Remembered to show that a refused write changes nothing. Entry 0 of the mixed array is a
    // valid point and only entry 1 is wrong, so replacing points while still checking would leave
    // the channel half changed.
    CCurvePoint* kept[2] = {channel->m_pPoints[0], channel->m_pPoints[1]};
    RValue mixed = ArrayOfValues({ObjectOf(new CCurvePoint()), Real(5)});
    EXPECT_EQ(CaptureScriptError([&] { StructWrite(channel, "points", mixed); }),
              "Entry 1 in array passed to points property is not a point");
    ASSERT_EQ(channel->m_pointCount, 2);
    EXPECT_EQ(channel->m_pPoints[0], kept[0]);
    EXPECT_EQ(channel->m_pPoints[1], kept[1]);
    // The array itself is acceptable here; it is the index that causes the refusal. Single points
    // are readable by index but not writable.
    EXPECT_EQ(CaptureScriptError([&] { StructWrite(channel, "points", points, 0); }),
              "Can't currently set an individual element of the points property");
    StructWrite(channel, "points", Real(3)); // not an array: ignored
    EXPECT_EQ(channel->m_pointCount, 2);

    auto* fresh = new CCurvePoint();
    fresh->m_value = 4;
    RValue single = ArrayOfValues({ObjectOf(fresh)});
    StructWrite(channel, "points", single);
    ASSERT_EQ(channel->m_pointCount, 1);
    // One point gives its value at any position, so 4 at 0.2 shows that the new array has replaced
    // both old points.
    EXPECT_EQ(channel->Evaluate(0.2f), 4.0f);
    for (RValue* v : {&points, &mixed, &single}) RValue_Destroy(v);
}

TEST(AnimCurvePropertyTest, NamesAndChannelsOfACurve) {
    auto* curve = new CAnimCurve();
    RValue text = Str("ease");
    StructWrite(curve, "name", text);
    // The test gives up its own string before reading the name back, so the curve must hold a
    // reference or a copy of its own.
    RValue_Destroy(&text);
    RValue name = StructRead(curve, "name");
    EXPECT_STREQ(RValue_StringText(&name), "ease");
    RValue_Destroy(&name);
    // The valid channel comes first, so a count still at 0 shows that it was not stored before the
    // bad entry was found.
    RValue channels = ArrayOfValues({ObjectOf(new CAnimCurveChannel()), ObjectOf(new CCurvePoint())});
    EXPECT_EQ(CaptureScriptError([&] { StructWrite(curve, "channels", channels); }),
              "Entry 1 in array passed to channels property is not an animation curve channel");
    EXPECT_EQ(curve->m_channelCount, 0);
    // The name is a single value, so even index 0 is refused.
    EXPECT_EQ(CaptureScriptError([&] { StructRead(curve, "name", 0); }),
              "trying to index a property which is not an array");
    RValue_Destroy(&channels);
}

} // namespace

} // namespace anim_curve_test
