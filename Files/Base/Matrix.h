// 4x4 float matrices shared by the renderer, cameras, sprites, sequences, skeletons, particles and
// the matrix builtins.
//
// A matrix is 16 floats stored row by row: element (r, c) is entry 4r + c. Points are row vectors
// multiplied from the left, so translation sits in row 3. Products are computed in float in a fixed
// order (the build turns off FMA contraction), so the SSE product equals the plain one bit for bit.
// Output matrices may be the same as inputs.
#pragma once

// out = a x b, element by element.
void Matrix_Multiply(float* out, const float* a, const float* b);
// The same product four lanes at a time.
void Matrix_MultiplySSE(float* out, const float* a, const float* b);
void Matrix_Transpose(float* out, const float* m);
// Replaces m by its inverse; false (m unchanged) when the determinant is exactly 0.
bool Matrix_Invert(float* m);

// Rotations by degrees about one axis.
void Matrix_BuildRotationX(float* out, float degrees);
void Matrix_BuildRotationY(float* out, float degrees);
void Matrix_BuildRotationZ(float* out, float degrees);
// Rotation about an axis of three floats, which is normalised in place (a zero axis gives non-finite
// elements).
void Matrix_BuildRotationAxis(float* out, float* axis, float degrees);
// Left-handed view matrix from three-float eye, target and up vectors.
void Matrix_BuildLookAt(float* out, const float* eye, const float* target, const float* up);
// Projections; each gives the identity when a size (or the field of view) is 0 or near equals far.
void Matrix_BuildPerspectiveFov(float* out, float fovRadians, float aspect, float nearZ, float farZ);
void Matrix_BuildPerspective(float* out, float width, float height, float nearZ, float farZ);
void Matrix_BuildOrtho(float* out, float width, float height, float nearZ, float farZ);

// Wraps image and frame indices into [0, range): the value itself when range is 0 or less or the
// value already lies inside.
float FloatWrapPositive(float value, float range);
