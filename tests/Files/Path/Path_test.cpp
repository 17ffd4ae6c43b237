// Straight paths: the computed polyline, its length and the point at a fraction of it, and the table
// that instances find paths in.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Path/Path.h"

namespace {

// A position is found by walking t x length along the sides. For the triangle t = 0.5 is
// 170.710678 units: 100 use up the first side and 70.710678 remain on the second, giving (100,
// 70.710678).
TEST(PathTest, PositionsAlongStraightPaths) {
    struct Point {
        float x, y, speed;
    };
    struct Case {
        const char* what;
        std::vector<Point> points;
        bool closed;
        // A path with one point or none has length 0, so t cannot select anything. One point
        // answers itself; without points the answer is (0, 0) with speed 100. The repeated point
        // makes a side of length 0, which must be passed over without dividing by it.
        float length, t, x, y, speed;
    } cases[] = {
        {"closed triangle, halfway",
         {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}},
         true,
         341.421356f,
         0.5f,
         100,
         70.710678f,
         100},
        {"closed triangle, at the end it is back at the start",
         {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}},
         true,
         341.421356f,
         1,
         0,
         0,
         100},
        {"open, speeds interpolate", {{0, 0, 100}, {100, 0, 200}}, false, 100, 0.5f, 50, 0, 150},
        {"t is clamped below", {{0, 0, 100}, {100, 0, 200}}, false, 100, -3, 0, 0, 100},
        {"t is clamped above", {{0, 0, 100}, {100, 0, 200}}, false, 100, 7, 100, 0, 200},
        {"one point, every position is that point", {{7, 8, 50}}, false, 0, 0.7f, 7, 8, 50},
        {"no points", {}, false, 0, 0.5f, 0, 0, 100},
        {"a repeated point adds no length",
         {{0, 0, 100}, {0, 0, 100}, {0, 40, 100}},
         false,
         40,
         0.25f,
         0,
         10,
         100},
    };
    for (const Case& c : cases) {
        CPath path;
        path.SetClosed(c.closed);
        for (const Point& p : c.points) path.AddPoint(p.x, p.y, p.speed);
        EXPECT_NEAR(path.GetLength(), c.length, 1e-3) << c.what;
        const PathPoint at = path.GetPosition(c.t);
        EXPECT_NEAR(at.x, c.x, 1e-3) << c.what;
        EXPECT_NEAR(at.y, c.y, 1e-3) << c.what;
        EXPECT_NEAR(at.speed, c.speed, 1e-3) << c.what;
    }
}

// Runs without a fixture, so it relies on an empty table at the start and has to free the table
// itself.
TEST(PathTest, TheTableNamesNewPathsByIndexAndAnswersNullOutsideIt) {
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_EQ(Path_Add(), 1);
    EXPECT_STREQ(Path_GetName(1), "__newpath1");
    EXPECT_NE(Path_Get(0), nullptr);
    EXPECT_EQ(Path_Get(0)->GetNumber(), 0);
    EXPECT_TRUE(Path_Get(0)->GetClosed()) << "a new path is closed";
    // With two paths added, 2 is the first index past the end.
    for (int32_t index : {-1, 2, 1000}) {
        EXPECT_EQ(Path_Get(index), nullptr) << index;
        EXPECT_FALSE(Path_Exists(index)) << index;
        EXPECT_STREQ(Path_GetName(index), "<undefined>") << index;
    }
    // Indices have to stay consecutive while the storage grows.
    for (int32_t i = 2; i < 40; ++i) EXPECT_EQ(Path_Add(), i); // the table grows
    EXPECT_STREQ(Path_GetName(39), "__newpath39");
    Path_FreeAll();
    EXPECT_EQ(Path_Get(0), nullptr);
    EXPECT_EQ(Path_Add(), 0);
    // Leaves the global table empty for tests that run later in the same process.
    Path_FreeAll();
}

} // namespace
