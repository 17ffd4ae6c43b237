/*
 * Does 4x4 matrix arithmetic on arrays of 16 floats owned by the caller, and wraps single floats
 * into a range. The three-float vector helpers serve the axis rotation and the look-at view, while
 * Identity is the base of the single-axis rotations and the fallback of the projections. Products,
 * transposes and inverses are finished in locals before the destination is written, which is what
 * lets it double as an input. Nothing is kept between calls.
 */
#include "Files/Base/Matrix.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace {

// Pi / 180: 90 degrees becomes about 1.5708 radians.
constexpr float kDegToRad = 0.017453292f;

void Identity(float* out) {
    memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

// Scales v in place to length 1: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
void Normalise(float* v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

// out must be a different array from a and b, since its elements are written while theirs are
// still being read. The order of the operands sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0,
// 1), and swapped gives (0, 0, -1).
void Cross(float* out, const float* a, const float* b) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// With row vectors the product applies a first and then b.
void Matrix_Multiply(float* out, const float* a, const float* b) {
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c) {
            // The four terms are added strictly left to right; another order could round
            // differently and break the bit-for-bit match with Matrix_MultiplySSE.
            float sum = a[4 * row] * b[c];
            sum += a[4 * row + 1] * b[4 + c];
            sum += a[4 * row + 2] * b[8 + c];
            sum += a[4 * row + 3] * b[12 + c];
            r[4 * row + c] = sum;
        }
    memcpy(out, r, sizeof r);
}

void Matrix_MultiplySSE(float* out, const float* a, const float* b) {
    // Unaligned loads, so the arrays need no 16-byte alignment. All of b is in registers before
    // the first store, so out may be b too.
    const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4), b2 = _mm_loadu_ps(b + 8),
                 b3 = _mm_loadu_ps(b + 12);
    // Each row of a is loaded once and its elements spread over the lanes by shuffles; the terms are
    // added in the same order as in Matrix_Multiply, so both give the same bits. All four rows are
    // made before any is stored: out may be a.
    auto times = [&](const float* aRow) {
        const __m128 row = _mm_loadu_ps(aRow);
        // Each two-bit field of a shuffle mask picks one lane, so 0x00, 0x55, 0xAA and 0xFF repeat
        // elements 0, 1, 2 and 3 of the row. Each then scales the row of b with the same number.
        __m128 sum = _mm_mul_ps(_mm_shuffle_ps(row, row, 0x00), b0);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(row, row, 0x55), b1));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(row, row, 0xAA), b2));
        return _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(row, row, 0xFF), b3));
    };
    const __m128 r0 = times(a), r1 = times(a + 4), r2 = times(a + 8), r3 = times(a + 12);
    _mm_storeu_ps(out, r0);
    _mm_storeu_ps(out + 4, r1);
    _mm_storeu_ps(out + 8, r2);
    _mm_storeu_ps(out + 12, r3);
}

void Matrix_Transpose(float* out, const float* m) {
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c) r[4 * row + c] = m[4 * c + row];
    memcpy(out, r, sizeof r);
}

bool Matrix_Invert(float* m) {
    // Adjugate by cofactors, transposed as it is built.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // Row 0 of m times column 0 of the adjugate gives the determinant, reusing cofactors already
    // made. For a diagonal of 2, 2, 2, 1, inv[0] is 4 and det is 8, so element 0 of the inverse is
    // 4 / 8 = 0.5.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // The cofactors went to inv, so m is still intact on this early return.
    if (det == 0.0f) return false;
    const float scale = 1.0f / det;
    for (int i = 0; i < 16; ++i) m[i] = inv[i] * scale;
    return true;
}

// Row 1 becomes (0, c, -s), so 90 degrees takes +y to -z.
void Matrix_BuildRotationX(float* out, float degrees) {
    const float a = degrees * kDegToRad, c = std::cos(a), s = std::sin(a);
    Identity(out);
    out[5] = c;
    out[6] = -s;
    out[9] = s;
    out[10] = c;
}

// Row 0 becomes (c, 0, s), so 90 degrees takes +x to +z.
void Matrix_BuildRotationY(float* out, float degrees) {
    const float a = degrees * kDegToRad, c = std::cos(a), s = std::sin(a);
    Identity(out);
    out[0] = c;
    out[2] = s;
    out[8] = -s;
    out[10] = c;
}

// Row 0 becomes (c, -s, 0), so 90 degrees takes +x to -y.
void Matrix_BuildRotationZ(float* out, float degrees) {
    const float a = degrees * kDegToRad, c = std::cos(a), s = std::sin(a);
    Identity(out);
    out[0] = c;
    out[1] = -s;
    out[4] = s;
    out[5] = c;
}

// Turns the opposite way to the single-axis builders for the same degrees: about (0, 0, 1), 90
// degrees takes +x to +y here.
void Matrix_BuildRotationAxis(float* out, float* axis, float degrees) {
    Normalise(axis);
    const float a = degrees * kDegToRad, c = std::cos(a), s = std::sin(a), t = 1.0f - c;
    const float x = axis[0], y = axis[1], z = axis[2];
    const float r[16] = {t * x * x + c,
                         t * x * y + z * s,
                         t * x * z - y * s,
                         0.0f,
                         t * x * y - z * s,
                         t * y * y + c,
                         t * y * z + x * s,
                         0.0f,
                         t * x * z + y * s,
                         t * y * z - x * s,
                         t * z * z + c,
                         0.0f,
                         0.0f,
                         0.0f,
                         0.0f,
                         1.0f};
    memcpy(out, r, sizeof r);
}

// Needs eye and target to differ and up not to be parallel to the line between them; otherwise a
// zero-length vector can reach Normalise and put NaN in the result.
void Matrix_BuildLookAt(float* out, const float* eye, const float* target, const float* up) {
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalise(z);
    float u[3] = {up[0], up[1], up[2]};
    Normalise(u);
    float x[3], y[3];
    Cross(x, u, z);
    Normalise(x);
    // y is derived again from z and x, so the three axes are perpendicular even when up leans
    // toward the view direction.
    Cross(y, z, x);
    Normalise(y);
    // The axes form the columns, and the last row moves eye to the origin. With eye (0, 0, -10),
    // target at the origin and up (0, 1, 0), element 14 is 10, which puts the target at depth 10.
    const float r[16] = {x[0], y[0], z[0], 0.0f, x[1],         y[1],         z[1],         0.0f,
                         x[2], y[2], z[2], 0.0f, -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1.0f};
    memcpy(out, r, sizeof r);
}

void Matrix_BuildPerspectiveFov(float* out, float fov, float aspect, float nearZ, float farZ) {
    if (fov == 0.0f || aspect == 0.0f || nearZ == farZ) {
        Identity(out);
        return;
    }
    // f scales y directly, so fov is the vertical angle, and aspect is width over height.
    const float f = 1.0f / std::tan(fov / 2.0f);
    memset(out, 0, 16 * sizeof(float));
    out[0] = f / aspect;
    out[5] = f;
    out[10] = farZ / (farZ - nearZ);
    // Copies view z into w, so the later division by w shrinks distant points.
    out[11] = 1.0f;
    // Together with element 10 this maps nearZ to depth 0 and farZ to 1. For 1 and 101 they are
    // -1.01 and 1.01: z = 101 gives 101, which divided by w = 101 is 1.
    out[14] = -nearZ * farZ / (farZ - nearZ);
}

void Matrix_BuildPerspective(float* out, float width, float height, float nearZ, float farZ) {
    if (width == 0.0f || height == 0.0f || nearZ == farZ) {
        Identity(out);
        return;
    }
    memset(out, 0, 16 * sizeof(float));
    // width and height are measured at the near plane: x = width / 2 at z = nearZ gives nearZ, and
    // 1 after the division by w.
    out[0] = 2.0f * nearZ / width;
    out[5] = 2.0f * nearZ / height;
    out[10] = farZ / (farZ - nearZ);
    out[11] = 1.0f;
    out[14] = -nearZ * farZ / (farZ - nearZ);
}

void Matrix_BuildOrtho(float* out, float width, float height, float nearZ, float farZ) {
    if (width == 0.0f || height == 0.0f || nearZ == farZ) {
        Identity(out);
        return;
    }
    memset(out, 0, 16 * sizeof(float));
    out[0] = 2.0f / width;
    out[5] = 2.0f / height;
    out[10] = 1.0f / (farZ - nearZ);
    // Depth is linear and w stays 1: with nearZ 1 and farZ 5, z = 3 gives 0.75 - 0.25 = 0.5.
    out[14] = nearZ / (nearZ - farZ);
    out[15] = 1.0f;
}

float FloatWrapPositive(float value, float range) {
    if (range <= 0.0f || (value >= 0.0f && value < range)) return value;
    const double r = range;
    // The inner fmod keeps the sign of value, adding r lifts a negative remainder, and the outer
    // fmod undoes that lift for the others. With range 4, -1 goes to 3 and stays 3, while 9 goes
    // to 1, 5 and back to 1.
    return float(std::fmod(std::fmod(double(value), r) + r, r));
}
