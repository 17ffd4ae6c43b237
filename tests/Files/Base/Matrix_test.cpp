/*
 * Checks the matrix functions on arrays of 16 floats stored row by row, with points as row vectors
 * multiplied from the left, so a translation sits in elements 12 to 14. The plain product is
 * checked by hand-worked numbers and then serves as the reference for the SSE product and for the
 * inverse. Comparisons are exact where both sides should do the same arithmetic, and use a
 * tolerance where rounding may differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "Files/Base/Matrix.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void RandomMatrix(std::mt19937& rng, float* m) {
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    for (int i = 0; i < 16; ++i) m[i] = d(rng);
}

// Row vector times matrix.
void Transform(float* out, const float* v, const float* m) {
    // Element (row, column) is m[4 * row + column], so v[3] = 1 brings in the translation row and
    // v[3] = 0 would leave it out.
    for (int c = 0; c < 4; ++c) out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + v[3] * m[12 + c];
}

TEST(Matrix, MultiplyIsRowTimesColumn) {
    float a[16], b[16], out[16];
    for (int i = 0; i < 16; ++i) a[i] = float(i + 1), b[i] = float(16 - i);
    Matrix_Multiply(out, a, b);
    // Row 1 of a is 5 6 7 8, column 2 of b is 14 10 6 2.
    EXPECT_EQ(out[4 * 1 + 2], 5 * 14 + 6 * 10 + 7 * 6 + 8 * 2);
    // A translation in row 3 moves a point given as a row vector.
    float t[16];
    memcpy(t, kIdentity, sizeof t);
    // The point (1, 1, 1) moves by (3, 4, 5) to (4, 5, 6).
    t[12] = 3, t[13] = 4, t[14] = 5;
    const float p[4] = {1, 1, 1, 1};
    float moved[4];
    Transform(moved, p, t);
    EXPECT_EQ(moved[0], 4);
    EXPECT_EQ(moved[2], 6);
}

TEST(Matrix, SSEProductEqualsThePlainOneBitForBit) {
    std::mt19937 rng(11);
    for (int k = 0; k < 2000; ++k) {
        float a[16], b[16], plain[16], sse[16];
        RandomMatrix(rng, a);
        RandomMatrix(rng, b);
        Matrix_Multiply(plain, a, b);
        Matrix_MultiplySSE(sse, a, b);
        // memcmp is stricter than comparing floats: it tells 0 from -0 and allows no rounding
        // difference, so both products must add their terms in an equivalent order.
        ASSERT_EQ(memcmp(plain, sse, sizeof plain), 0) << k;
        // In place, on either side.
        float inA[16], inB[16];
        memcpy(inA, a, sizeof a);
        memcpy(inB, b, sizeof b);
        Matrix_MultiplySSE(inA, inA, b);
        Matrix_Multiply(inB, a, inB);
        ASSERT_EQ(memcmp(inA, plain, sizeof plain), 0);
        ASSERT_EQ(memcmp(inB, plain, sizeof plain), 0);
    }
}

// Matrices as the sequence nodes make them hold signed zeros (a scale times -sin 0) and may hold
// infinities or NaN from a script: the two products must still agree on every bit, the sign of a zero
// included (it decides an angle read back with atan2). Two NaNs count as equal whatever their payload.
TEST(Matrix, SSEProductAgreesOnSignedZerosInfinitiesAndNaN) {
    const float kValues[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.5f, INFINITY, -INFINITY, NAN};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, 7), sparse(0, 3);
    for (int k = 0; k < 4000; ++k) {
        float a[16], b[16], plain[16], sse[16];
        for (int i = 0; i < 16; ++i) {
            // Mostly zeros of either sign and ones, as transform matrices are.
            a[i] = sparse(rng) == 0 ? kValues[pick(rng)] : kValues[i % 5 == 0 ? 2 : sparse(rng) % 2];
            b[i] = sparse(rng) == 0 ? kValues[pick(rng)] : kValues[i % 5 == 0 ? 2 : sparse(rng) % 2];
        }
        Matrix_Multiply(plain, a, b);
        Matrix_MultiplySSE(sse, a, b);
        for (int i = 0; i < 16; ++i) {
            if (std::isnan(plain[i]) && std::isnan(sse[i])) continue;
            ASSERT_EQ(memcmp(&plain[i], &sse[i], sizeof(float)), 0) << k << " element " << i;
        }
    }
}

TEST(Matrix, Transpose) {
    float m[16], t[16];
    for (int i = 0; i < 16; ++i) m[i] = float(i);
    Matrix_Transpose(t, m);
    EXPECT_EQ(t[1], 4);
    EXPECT_EQ(t[4 * 3 + 2], 11);
    // Source and destination are the same array here, so a transpose that overwrote elements
    // before reading them would fail.
    Matrix_Transpose(m, m);
    EXPECT_EQ(memcmp(m, t, sizeof m), 0);
}

TEST(Matrix, InvertGivesTheInverseOrRefusesASingularMatrix) {
    std::mt19937 rng(5);
    for (int k = 0; k < 200; ++k) {
        float m[16], inv[16], product[16];
        RandomMatrix(rng, m);
        memcpy(inv, m, sizeof m);
        ASSERT_TRUE(Matrix_Invert(inv));
        Matrix_Multiply(product, m, inv);
        // The tolerance leaves room for the rounding error of the inversion, which grows when a
        // random matrix is close to singular.
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], kIdentity[i], 2e-3f) << k << " " << i;
    }
    float id[16];
    memcpy(id, kIdentity, sizeof id);
    ASSERT_TRUE(Matrix_Invert(id));
    EXPECT_EQ(memcmp(id, kIdentity, sizeof id), 0);

    float singular[16];
    RandomMatrix(rng, singular);
    // A zero row 2 makes the determinant zero whatever the other rows hold. The comparison below
    // also requires that a refused matrix is left unchanged, since the inversion works in place.
    singular[8] = singular[9] = singular[10] = singular[11] = 0.0f;
    float before[16];
    memcpy(before, singular, sizeof before);
    EXPECT_FALSE(Matrix_Invert(singular));
    EXPECT_EQ(memcmp(singular, before, sizeof before), 0);
}

TEST(Matrix, Rotations) {
    float r[16], out[4];
    const float x[4] = {1, 0, 0, 1};
    Matrix_BuildRotationZ(r, 90.0f);
    Transform(out, x, r);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    // With row vectors, a positive angle about z turns the x axis towards -y.
    EXPECT_NEAR(out[1], -1.0f, 1e-6f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 1.0f);

    Matrix_BuildRotationX(r, 30.0f);
    // The exact comparisons below rely on the builders using this same float factor from degrees
    // to radians and the same float cosine and sine.
    const float c = std::cos(30.0f * 0.017453292f), s = std::sin(30.0f * 0.017453292f);
    EXPECT_EQ(r[5], c);
    EXPECT_EQ(r[6], -s);
    EXPECT_EQ(r[9], s);
    EXPECT_EQ(r[0], 1.0f);
    Matrix_BuildRotationY(r, 30.0f);
    // The signs look swapped against the X builder but give the same sense of rotation: element 8
    // (z to x) is the cyclic counterpart of element 6 (y to z), and both hold -s.
    EXPECT_EQ(r[2], s);
    EXPECT_EQ(r[8], -s);

    // About the z axis (given unnormalised, and normalised in place) as BuildRotationZ.
    float axis[3] = {0, 0, 5};
    float viaAxis[16], viaZ[16];
    Matrix_BuildRotationAxis(viaAxis, axis, 37.0f);
    EXPECT_EQ(axis[2], 1.0f);
    Matrix_BuildRotationZ(viaZ, 37.0f);
    // The axis form is the transpose convention of the single-axis builders for z.
    EXPECT_NEAR(viaAxis[1], viaZ[4], 1e-6f);
    EXPECT_NEAR(viaAxis[4], viaZ[1], 1e-6f);
    EXPECT_NEAR(viaAxis[0], viaZ[0], 1e-6f);

    float zero[3] = {0, 0, 0};
    // A zero axis has no direction to normalise; the result is not finite, and no identity matrix
    // is substituted, so callers must rule this case out themselves.
    Matrix_BuildRotationAxis(r, zero, 10.0f);
    EXPECT_FALSE(std::isfinite(r[0]));
}

TEST(Matrix, LookAtMapsTheEyeToTheOriginAndTheTargetOntoZ) {
    // Target minus eye is (3, 4, 0), of length 5, so the target must land at (0, 0, 5). The up
    // vector has length 2 to show that it need not be normalised.
    const float eye[3] = {1, 2, 3}, target[3] = {4, 6, 3}, up[3] = {0, 0, 2};
    float view[16];
    Matrix_BuildLookAt(view, eye, target, up);
    const float e[4] = {eye[0], eye[1], eye[2], 1}, t[4] = {target[0], target[1], target[2], 1};
    float out[4];
    Transform(out, e, view);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-5f);
    Transform(out, t, view);
    EXPECT_NEAR(out[0], 0.0f, 1e-5f);
    EXPECT_NEAR(out[1], 0.0f, 1e-5f);
    EXPECT_NEAR(out[2], 5.0f, 1e-5f); // distance from eye to target
    EXPECT_EQ(view[3], 0.0f);
    EXPECT_EQ(view[15], 1.0f);
}

TEST(Matrix, ProjectionsAndTheirIdentityCases) {
    float m[16];
    struct Degenerate {
        int which;
        float a, b, n, f;
    };
    for (const Degenerate& d :
         {Degenerate{0, 1, 1, 5, 5}, Degenerate{0, 0, 1, 1, 5}, Degenerate{0, 1, 0, 1, 5},
          Degenerate{1, 0, 1, 1, 5}, Degenerate{1, 1, 1, 2, 2}, Degenerate{2, 1, 0, 1, 5},
          Degenerate{2, 1, 1, 3, 3}}) {
        // The filler makes sure the identity is really written, not left over from an earlier
        // case. Each case has either a zero angle, aspect or size, or equal near and far
        // distances.
        memset(m, 0x55, sizeof m);
        if (d.which == 0) Matrix_BuildPerspectiveFov(m, d.a, d.b, d.n, d.f);
        if (d.which == 1) Matrix_BuildPerspective(m, d.a, d.b, d.n, d.f);
        if (d.which == 2) Matrix_BuildOrtho(m, d.a, d.b, d.n, d.f);
        EXPECT_EQ(memcmp(m, kIdentity, sizeof m), 0) << d.which;
    }

    Matrix_BuildPerspectiveFov(m, 1.5707964f, 2.0f, 1.0f, 11.0f);
    const float f = 1.0f / std::tan(1.5707964f / 2.0f);
    EXPECT_EQ(m[0], f / 2.0f);
    EXPECT_EQ(m[5], f);
    // With near 1 and far 11, depth 1 gives 1.1 - 1.1 = 0 and depth 11 gives 12.1 - 1.1 = 11.
    // Element 11 copies the depth into w, so after the division these become 0 and 1.
    EXPECT_EQ(m[10], 11.0f / 10.0f);
    EXPECT_EQ(m[11], 1.0f);
    EXPECT_EQ(m[14], -11.0f / 10.0f);
    EXPECT_EQ(m[15], 0.0f);

    Matrix_BuildPerspective(m, 4.0f, 2.0f, 1.0f, 11.0f);
    // Width and height are measured at the near plane: 2 * 1 / 4 = 0.5 and 2 * 1 / 2 = 1.
    EXPECT_EQ(m[0], 0.5f);
    EXPECT_EQ(m[5], 1.0f);
    EXPECT_EQ(m[14], -1.1f);

    Matrix_BuildOrtho(m, 4.0f, 2.0f, 1.0f, 11.0f);
    EXPECT_EQ(m[0], 0.5f);
    EXPECT_EQ(m[5], 1.0f);
    // Depth is scaled by 1 / (11 - 1) and shifted by -1 / 10, so 1 maps to 0 and 11 to 1 without a
    // division by w.
    EXPECT_EQ(m[10], 0.1f);
    EXPECT_EQ(m[14], -0.1f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_EQ(m[11], 0.0f);
}

TEST(Matrix, FloatWrapPositive) {
    struct Case {
        float value, range, expected;
    };
    // The result lies from 0 up to but not including the range, so 4 in a range of 4 gives 0. A
    // zero or negative range returns the value unchanged.
    for (const Case& c : {Case{-1, 4, 3}, Case{5, 4, 1}, Case{2, 4, 2}, Case{-1, 0, -1}, Case{4, 4, 0},
                          Case{-8, 4, 0}, Case{7, -2, 7}, Case{-0.5f, 4, 3.5f}, Case{10.25f, 2.5f, 0.25f}}) {
        EXPECT_EQ(FloatWrapPositive(c.value, c.range), c.expected) << c.value << " " << c.range;
    }
}

} // namespace
