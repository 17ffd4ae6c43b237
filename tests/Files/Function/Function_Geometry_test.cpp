// The geometry builtins over their edge cases: inclusive bounds, reversed corners, the triangle
// test's open edge B-C, degenerate triangles, touching shapes.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Function/Function_Geometry.h"
#include "support/BuiltinCall.h"
#include "support/ValueMakers.h"

namespace function_geometry_test {

// Feeds points, rectangles, circles and triangles to the geometry builtins and compares the number
// each gives back. A table row holds a label, a builtin, its arguments and the wanted result; Call
// wraps the arguments as reals in the order given, runs the builtin and unwraps its real result.
// The containment tests answer 0 or 1, while the rectangle tests can also answer 2 for a partial
// overlap. A last test calls the triangle function directly, without script values. The tests keep
// no state between them.
double Call(BuiltinFunction f, const std::vector<double>& numbers) {
    std::vector<RValue> args;
    for (double n : numbers) args.push_back(Real(n));
    return TakeReal(CallBuiltin(f, args));
}

// One row of the table. The length of args varies with the builtin, from five numbers for a point
// in a circle to ten for a rectangle in a triangle.
struct Case {
    const char* what;
    BuiltinFunction f;
    std::vector<double> args;
    double want;
};

TEST(GeometryBuiltins, Table) {
    // Arguments start with the shape being tested and end with the shape it is tested against. The
    // numbers are chosen to land exactly on a boundary or just off it: (3, 4) against radius 5
    // gives 9 + 16 = 25, on the circle, while (3, 4.01) gives 25.0801, outside. For rectangles 1
    // means the first lies wholly within the second, so identical ones give 1, and a destination
    // inside the source gives 2.
    const Case cases[] = {
        {"point in rectangle: inside", F_PointInRectangle, {5, 5, 0, 0, 10, 10}, 1},
        {"point in rectangle: on the right edge", F_PointInRectangle, {10, 5, 0, 0, 10, 10}, 1},
        {"point in rectangle: just past it", F_PointInRectangle, {10.001, 5, 0, 0, 10, 10}, 0},
        {"point in rectangle: x1 > x2 holds nothing", F_PointInRectangle, {5, 5, 10, 0, 0, 10}, 0},
        {"point in rectangle: nor its corner", F_PointInRectangle, {10, 0, 10, 0, 0, 10}, 0},
        {"point in rectangle: y1 > y2 holds nothing", F_PointInRectangle, {5, 5, 0, 10, 10, 0}, 0},
        {"point in circle: on the circle", F_PointInCircle, {3, 4, 0, 0, 5}, 1},
        {"point in circle: outside", F_PointInCircle, {3, 4.01, 0, 0, 5}, 0},
        {"point in triangle: vertex A", F_PointInTriangle, {0, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"point in triangle: vertex B", F_PointInTriangle, {10, 0, 0, 0, 10, 0, 0, 10}, 0},
        {"point in triangle: vertex C", F_PointInTriangle, {0, 10, 0, 0, 10, 0, 0, 10}, 0},
        {"point in triangle: on A-B", F_PointInTriangle, {5, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"point in triangle: on B-C", F_PointInTriangle, {5, 5, 0, 0, 10, 0, 0, 10}, 0},
        {"point in triangle: inside", F_PointInTriangle, {2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"point in triangle: outside", F_PointInTriangle, {-1, 2, 0, 0, 10, 0, 0, 10}, 0},
        {"point in triangle: degenerate", F_PointInTriangle, {5, 0, 0, 0, 10, 0, 20, 0}, 0},
        {"point in triangle: a point triangle", F_PointInTriangle, {1, 1, 1, 1, 1, 1, 1, 1}, 0},
        {"rectangle in rectangle: destination inside the source", F_RectangleInRectangle,
         {0, 0, 10, 10, 2, 2, 8, 8}, 2},
        {"rectangle in rectangle: identical", F_RectangleInRectangle, {0, 0, 10, 10, 0, 0, 10, 10}, 1},
        {"rectangle in rectangle: source inside, corners reversed", F_RectangleInRectangle,
         {8, 8, 2, 2, 10, 10, 0, 0}, 1},
        {"rectangle in rectangle: a shared edge", F_RectangleInRectangle, {0, 0, 10, 10, 10, 0, 20, 10}, 2},
        {"rectangle in rectangle: crossing", F_RectangleInRectangle, {0, 4, 10, 6, 4, 0, 6, 10}, 2},
        {"rectangle in rectangle: apart", F_RectangleInRectangle, {0, 0, 10, 10, 10.5, 0, 20, 10}, 0},
        {"rectangle in triangle: inside", F_RectangleInTriangle, {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"rectangle in triangle: some corners inside", F_RectangleInTriangle, {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2},
        {"rectangle in triangle: triangle inside the rectangle", F_RectangleInTriangle,
         {-5, -5, 20, 20, 0, 0, 10, 0, 0, 10}, 2},
        {"rectangle in triangle: touching along the open edge", F_RectangleInTriangle,
         {-5, 2, 0, 6, 10, 10, 0, 0, 0, 10}, 0},
        {"rectangle in triangle: apart across the slope", F_RectangleInTriangle,
         {6, 6, 9, 9, 0, 0, 10, 0, 0, 10}, 0},
        {"rectangle in circle: apart", F_RectangleInCircle, {10, 10, 20, 20, 0, 0, 5}, 0},
        {"rectangle in circle: inside", F_RectangleInCircle, {-1, -1, 1, 1, 0, 0, 5}, 1},
        {"rectangle in circle: overlapping", F_RectangleInCircle, {0, 0, 10, 10, 0, 0, 5}, 2},
        {"rectangle in circle: circle inside the rectangle", F_RectangleInCircle, {-10, -10, 10, 10, 0, 0, 5}, 2},
        {"rectangle in circle: corner on the circle", F_RectangleInCircle, {3, 4, 10, 10, 0, 0, 5}, 2},
    };
    // Exact comparison works because the results are the small whole numbers 0, 1 and 2. The label
    // is printed on failure, as the loop gives no other hint of the row.
    for (const Case& c : cases) EXPECT_EQ(Call(c.f, c.args), c.want) << c.what;
}

TEST(GeometryBuiltins, TheTriangleTestIsThePlainFunction) {
    // The point comes first, then A, B and C. The slope from (10, 0) to (0, 10) is the line x + y
    // = 10, so (1, 1) with sum 2 is inside and (6, 6) with sum 12 is beyond it.
    EXPECT_TRUE(Geometry_PointInTriangle(1, 1, 0, 0, 10, 0, 0, 10));
    EXPECT_FALSE(Geometry_PointInTriangle(6, 6, 0, 0, 10, 0, 0, 10));
    // Wound the other way, A stays closed and B-C open.
    EXPECT_TRUE(Geometry_PointInTriangle(0, 0, 0, 0, 0, 10, 10, 0));
    // With B at (0, 10), this point is on A-B, which still counts as inside.
    EXPECT_TRUE(Geometry_PointInTriangle(0, 5, 0, 0, 0, 10, 10, 0));
    // 5 + 5 = 10 puts the point on B-C, which is left out in this winding too.
    EXPECT_FALSE(Geometry_PointInTriangle(5, 5, 0, 0, 0, 10, 10, 0));
}

} // namespace function_geometry_test
