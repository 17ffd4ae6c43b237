// The geometry builtins: pure tests of points and rectangles against rectangles, circles and
// triangles. Point tests answer 0 or 1; shape tests 0 (apart), 1 (inside) or 2 (overlapping).
// Rectangle and circle tests work in single precision, the triangle test in double.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// The triangle test of P against A = (x1, y1), B = (x2, y2), C = (x3, y3): with E = C - A, F = B - A
// and W = P - A, u = (ff ew - ef fw) / d and v = (ee fw - ef ew) / d for d = ee ff - ef^2; inside when
// u >= 0, v >= 0 and u + v < 1. Points on the edges A-B and A-C are inside, points on B-C are not; a
// degenerate triangle (d = 0) contains nothing.
bool Geometry_PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3);

// px, py, x1, y1, x2, y2: 1 when x1 <= px <= x2 and y1 <= py <= y2.
void F_PointInRectangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// px, py, cx, cy, r: 1 when the distance is at most r.
void F_PointInCircle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// px, py, x1, y1, x2, y2, x3, y3: Geometry_PointInTriangle.
void F_PointInTriangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sx1, sy1, sx2, sy2, dx1, dy1, dx2, dy2 (corners in any order, bounds inclusive): 1 when the source
// lies in the destination, 2 when the two otherwise meet, 0 when apart.
void F_RectangleInRectangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sx1, sy1, sx2, sy2, x1, y1, x2, y2, x3, y3: 1 when every corner passes the triangle test, 2 when some
// do or the shapes overlap (separating axes; touching counts as apart), else 0.
void F_RectangleInTriangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sx1, sy1, sx2, sy2, cx, cy, r: 0 when the rectangle's point nearest the centre lies outside the
// circle, 1 when every corner lies within it, else 2. The corners are not reordered.
void F_RectangleInCircle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
