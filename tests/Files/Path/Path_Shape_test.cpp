// Smooth paths, kind and precision, the point edits and the transformations of the control points.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Path/Path.h"

namespace {

struct P {
    float x, y;
};

// Reads back the polyline the path worked out and drops the speeds, so that ExpectPoints can
// compare it with plain coordinate pairs.
std::vector<P> Computed(const CPath& path) {
    std::vector<P> points;
    for (int32_t i = 0; i < path.GetComputedCount(); ++i) points.push_back({path.GetComputed(i).x, path.GetComputed(i).y});
    return points;
}

// Reads the points as they were entered, where Computed reads what the path made of them. Checking
// both tells a wrong edit from a wrong recompute.
std::vector<P> Controls(const CPath& path) {
    std::vector<P> points;
    for (int32_t i = 0; i < path.GetNumber(); ++i) points.push_back({path.GetPoint(i).x, path.GetPoint(i).y});
    return points;
}

void ExpectPoints(const std::vector<P>& actual, const std::vector<P>& expected, const char* what) {
    // A size mismatch returns from this helper only, before the loop can index past the shorter
    // list; the calling test goes on with its next row.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-3) << what << " point " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-3) << what << " point " << i;
    }
}

void Fill(CPath* path, const std::vector<P>& points) {
    for (const P& p : points) path->AddPoint(p.x, p.y, 100.0f);
}

// A span runs from the middle of one side to the middle of the next, pulled towards the control
// point between them. For the corner the sides' middles are (50, 0) and (100, 50), so the point is
// ((50 + 2 x 100 + 100) / 4, (0 + 0 + 50) / 4) = (87.5, 12.5). Precision 2 splits both halves once
// more, giving three points. An open path also keeps its two end points; a closed one has a span
// per control point and repeats its first computed point.
TEST(PathShapeTest, SmoothPathsAreTheMidpointsOfSubdividedSpans) {
    const std::vector<P> corner = {{0, 0}, {100, 0}, {100, 100}};
    struct Case {
        const char* what;
        std::vector<P> controls;
        bool closed;
        int32_t precision;
        std::vector<P> computed;
    } cases[] = {
        {"open, precision 1", corner, false, 1, {{0, 0}, {87.5f, 12.5f}, {100, 100}}},
        {"open, precision 2",
         corner,
         false,
         2,
         {{0, 0}, {71.875f, 3.125f}, {87.5f, 12.5f}, {96.875f, 28.125f}, {100, 100}}},
        {"open, precision 0: only the ends", corner, false, 0, {{0, 0}, {100, 100}}},
        {"closed, precision 0: nothing", corner, true, 0, {}},
        {"closed, precision 1: a midpoint per span, back to the first",
         corner,
         true,
         1,
         {{87.5f, 12.5f}, {87.5f, 75}, {25, 12.5f}, {87.5f, 12.5f}}},
        {"two points: no span", {{0, 0}, {100, 0}}, false, 4, {{0, 0}, {100, 0}}},
        {"sides under 4 units are not split further", {{0, 0}, {2, 0}, {2, 2}}, false, 8, {{0, 0}, {1.75f, 0.25f}, {2, 2}}},
        {"no points", {}, true, 4, {}},
    };
    // The settings go in while the path is still empty, so the list compared is the one left by
    // the last AddPoint, or by the setters alone in the row without points.
    for (const Case& c : cases) {
        CPath path;
        path.SetKind(1);
        path.SetClosed(c.closed);
        path.SetPrecision(c.precision);
        Fill(&path, c.controls);
        ExpectPoints(Computed(path), c.computed, c.what);
    }
}

TEST(PathShapeTest, SpeedsAreSubdividedLikePositions) {
    CPath path;
    path.SetKind(1);
    path.SetClosed(false);
    path.SetPrecision(1);
    path.AddPoint(0, 0, 100);
    path.AddPoint(100, 0, 200);
    path.AddPoint(100, 100, 300);
    // Index 0 is the untouched first control point, so index 1 is the single midpoint that
    // precision 1 yields. The 150 and 250 are the speeds halfway along the two sides.
    EXPECT_FLOAT_EQ(path.GetComputed(1).speed, 200.0f); // (150 + 2 x 200 + 250) / 4
}

TEST(PathShapeTest, KindAndPrecisionAreHeldToWhatTheSubdivisionTakes) {
    // Kind 2 comes right after kind 1, so the 0 expected there shows that an unknown kind falls
    // back to straight and does not keep the kind set before.
    const int32_t kinds[][2] = {{0, 0}, {1, 1}, {2, 0}, {-1, 0}};
    // Values are clamped to 0..8 and not refused: -3 follows a row that left 8 behind and still
    // has to give 0.
    const int32_t precisions[][2] = {{12, 8}, {-3, 0}, {5, 5}, {8, 8}, {0, 0}, {INT32_MIN, 0}, {INT32_MAX, 8}};
    CPath path;
    for (const auto& k : kinds) {
        path.SetKind(k[0]);
        EXPECT_EQ(path.GetKind(), k[1]) << k[0];
    }
    for (const auto& p : precisions) {
        path.SetPrecision(p[0]);
        EXPECT_EQ(path.GetPrecision(), p[1]) << p[0];
    }
    CPath fresh;
    EXPECT_EQ(fresh.GetPrecision(), 4);
    EXPECT_EQ(fresh.GetKind(), 0);
    EXPECT_TRUE(fresh.GetClosed());
}

// The centre is that of the bounding box, not the average of the points, which would be (66.7,
// 16.7). Rotating by 90 takes an offset (dx, dy) from the centre to (dy, -dx): (0, 0) lies at
// (-50, -25), turns to (-25, 50) and lands on (25, 75).
TEST(PathShapeTest, TransformationsWorkAboutTheCentreOfTheControlPoints) {
    // The box of (0, 0), (100, 0), (100, 50) has its centre at (50, 25).
    const std::vector<P> start = {{0, 0}, {100, 0}, {100, 50}};
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; an operation
        // that needs outside values would not convert to it.
        void (*apply)(CPath*);
        std::vector<P> points;
    } cases[] = {
        {"mirror", [](CPath* p) { p->Mirror(); }, {{100, 0}, {0, 0}, {0, 50}}},
        {"flip", [](CPath* p) { p->Flip(); }, {{0, 50}, {100, 50}, {100, 0}}},
        {"rotate 90", [](CPath* p) { p->Rotate(90); }, {{25, 75}, {25, -25}, {75, -25}}},
        {"rotate 360", [](CPath* p) { p->Rotate(360); }, {{0, 0}, {100, 0}, {100, 50}}},
        {"rescale", [](CPath* p) { p->Rescale(2, 0.5f); }, {{-50, 12.5f}, {150, 12.5f}, {150, 37.5f}}},
        {"shift", [](CPath* p) { p->Shift(3, -4); }, {{3, -4}, {103, -4}, {103, 46}}},
        {"reverse", [](CPath* p) { p->Reverse(); }, {{100, 50}, {100, 0}, {0, 0}}},
        {"append to itself", [](CPath* p) { p->Append(p); },
         {{0, 0}, {100, 0}, {100, 50}, {0, 0}, {100, 0}, {100, 50}}},
        {"append nothing", [](CPath* p) { p->Append(nullptr); }, {{0, 0}, {100, 0}, {100, 50}}},
    };
    for (const Case& c : cases) {
        CPath path;
        // On an open straight path the computed points are the control points themselves, which
        // lets one expected list serve both checks below.
        path.SetClosed(false);
        Fill(&path, start);
        // In the row that appends the path to itself, source and target are the same object, so
        // the operation has to stop at the three points it started with while its own list grows.
        c.apply(&path);
        ExpectPoints(Controls(path), c.points, c.what);
        ExpectPoints(Computed(path), c.points, c.what); // recomputed before the operation returned
    }
}

// The start path has two sides of 10, length 20. Inserting accepts an index equal to the point
// count, which appends, while changing needs an existing index; outside these ranges the edit is
// ignored.
TEST(PathShapeTest, PointEditsOutsideThePointsChangeNothing) {
    struct Case {
        const char* what;
        void (*apply)(CPath*);
        std::vector<P> points;
        float length;
    } cases[] = {
        {"insert first", [](CPath* p) { p->InsertPoint(0, 0, -10, 100); }, {{0, -10}, {0, 0}, {10, 0}, {10, 10}}, 30},
        {"insert at the end", [](CPath* p) { p->InsertPoint(3, 20, 10, 100); }, {{0, 0}, {10, 0}, {10, 10}, {20, 10}}, 30},
        {"insert before -1", [](CPath* p) { p->InsertPoint(-1, 5, 5, 100); }, {{0, 0}, {10, 0}, {10, 10}}, 20},
        {"insert past the end", [](CPath* p) { p->InsertPoint(4, 5, 5, 100); }, {{0, 0}, {10, 0}, {10, 10}}, 20},
        {"change", [](CPath* p) { p->ChangePoint(2, 10, 30, 100); }, {{0, 0}, {10, 0}, {10, 30}}, 40},
        {"change past the end", [](CPath* p) { p->ChangePoint(3, 1, 1, 100); }, {{0, 0}, {10, 0}, {10, 10}}, 20},
        {"delete", [](CPath* p) { p->DeletePoint(1); }, {{0, 0}, {10, 10}}, 14.142136f},
        {"delete -1", [](CPath* p) { p->DeletePoint(-1); }, {{0, 0}, {10, 0}, {10, 10}}, 20},
        {"clear", [](CPath* p) { p->Clear(); }, {}, 0},
    };
    for (const Case& c : cases) {
        CPath path;
        path.SetClosed(false);
        Fill(&path, {{0, 0}, {10, 0}, {10, 10}});
        c.apply(&path);
        ExpectPoints(Controls(path), c.points, c.what);
        // The length comes from the recomputed polyline, so it catches an edit that altered the
        // control points without refreshing the rest. Deleting the corner leaves the diagonal,
        // sqrt(200) = 14.142136.
        EXPECT_NEAR(path.GetLength(), c.length, 1e-4) << c.what;
    }
    CPath path;
    for (int i = 0; i < 20; ++i) path.InsertPoint(0, float(i), 0, 100); // the store grows as it fills
    EXPECT_EQ(path.GetNumber(), 20);
    // Inserting at 0 pushes the earlier points back, so the last one added, 19, ends up in front
    // and the first, 0, at the end.
    EXPECT_EQ(path.GetPoint(0).x, 19.0f);
    EXPECT_EQ(path.GetPoint(19).x, 0.0f);
    path.Clear();
    path.AddPoint(1, 2, 3);
    // Index 1 is just past the single point left. Before the Clear it held x 18 and speed 100, so
    // reading a leftover would show up as a value that is not zero.
    for (int32_t index : {-1, 1}) {
        const PathPoint p = path.GetPoint(index);
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_EQ(p.speed, 0.0f);
    }
}

TEST(PathShapeTest, AssignCopiesKindClosedPrecisionAndPoints) {
    CPath source;
    source.SetKind(1);
    source.SetClosed(false);
    source.SetPrecision(2);
    Fill(&source, {{0, 0}, {100, 0}, {100, 100}});
    CPath target;
    // The target starts with a point and default settings of its own, so Assign has to replace
    // what is there; adding to it would give four control points.
    Fill(&target, {{5, 5}});
    target.Assign(source);
    EXPECT_EQ(target.GetKind(), 1);
    EXPECT_FALSE(target.GetClosed());
    EXPECT_EQ(target.GetPrecision(), 2);
    ExpectPoints(Controls(target), Controls(source), "controls");
    ExpectPoints(Computed(target), Computed(source), "computed");
    EXPECT_EQ(target.GetLength(), source.GetLength());
}

} // namespace
