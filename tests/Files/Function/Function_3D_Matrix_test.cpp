// The matrix and light builtins: the matrix stack and its limits, matrix arithmetic against
// independent products, matrix_set's hand-over of view and projection, and the script light table.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Function/Function_3D.h"
#include "Files/Graphics_API/CommonOpenGL/GLLights.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Value/Array.h"
#include "support/BuiltinCall.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

using Matrix = std::vector<double>;

// a x b in the row-vector convention, computed here in double.
Matrix Product(const Matrix& a, const Matrix& b) {
    // Starts from zeros because the inner loop adds up. Elements are row by row, so row r, column
    // c is at r * 4 + c. For T x S the last row is (1 * 2 + 5, 2 * 3 + 6, 3 * 4 + 7, 1) = (7, 12,
    // 19, 1).
    Matrix out(16, 0.0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) out[size_t(r * 4 + c)] += a[size_t(r * 4 + k)] * b[size_t(k * 4 + c)];
    return out;
}

void ExpectNear(const Matrix& got, const Matrix& want, double tolerance, const char* what) {
    // Stops the helper before the loop could read past the shorter matrix, but the calling test
    // goes on. It also catches a builtin that returned no array, since that arrives as an empty
    // matrix.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " element " << i;
}

const Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Scales by 2, 3 and 4, then moves by (5, 6, 7); the translation is in the last row.
const Matrix kS = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
// A quarter turn about z, then a move by (1, 2, 3). Together with S it makes the order of a
// product visible: the last row of S x T starts -5, 7, 10, that of T x S 7, 12, 19.
const Matrix kT = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};

class MatrixBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // The matrix stack, the lights, the ambient colour and the lighting switch are shared by all
    // tests, so they are put back before and after each one. The stack is cleared through its own
    // builtin.
    void Reset() {
        Call("matrix_stack_clear", {});
        Light_Reset();
        g_LightAmbientWord = 0xFF000000u;
        g_LightingSwitch = false;
    }
    RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_3D_Register, "matrix_get", name, std::move(args));
    }
    double CallReal(const char* name, std::vector<RValue> args) {
        return TakeReal(Call(name, std::move(args)));
    }
    // Takes over the value and frees it after copying the numbers out, so the caller must not use
    // it again. Anything but an array gives an empty matrix.
    static Matrix Reals(RValue r) {
        Matrix out;
        if (RValue_Kind(&r) == VALUE_ARRAY)
            for (int32_t i = 0; i < Array_GetLength(r.pArray); ++i)
                out.push_back(Array_GetElement(r.pArray, i)->val);
        RValue_Free(&r);
        return out;
    }
    Matrix CallReals(const char* name, std::vector<RValue> args) {
        return Reals(Call(name, std::move(args)));
    }
    // Returns "" when the call raises nothing. The arguments are copied into the call and the
    // result is thrown away.
    std::string ErrorOf(const char* name, std::vector<RValue> args) {
        return CaptureScriptError([&] {
                   RValue r = Call(name, args);
                   RValue_Free(&r);
               })
            .value_or("");
    }
    // The array stays alive in m_arrays until the fixture goes, so the returned value can be
    // stored in a case table and used later in the test.
    RValue Numbers(const Matrix& values) {
        m_arrays.push_back(std::make_unique<TestArray>());
        RValue array = m_arrays.back()->Value();
        for (size_t i = 0; i < values.size(); ++i) {
            RValue item = Real(values[i]);
            Array_SetElement(&array, &item, nullptr, int32_t(i));
        }
        return array;
    }

    std::vector<std::unique_ptr<TestArray>> m_arrays;
};

TEST_F(MatrixBuiltinsTest, FiftyPushesFitAndTheFiftyFirstIsRefused) {
    // A push without an argument takes a slot too. Checking each of the 50 pins the limit exactly
    // instead of just finding some limit.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(ErrorOf("matrix_stack_push", {}), "") << i;
        ASSERT_EQ(CallReal("matrix_stack_is_empty", {}), 0.0) << i;
    }
    EXPECT_EQ(ErrorOf("matrix_stack_push", {}), "matrix_stack_push() - stack is full");
    // After 49 pops one entry must be left, and one more pop empties the stack. Had the refused
    // push taken a slot, that last pop would not be enough.
    for (int i = 0; i < 49; ++i) Call("matrix_stack_pop", {});
    EXPECT_EQ(CallReal("matrix_stack_is_empty", {}), 0.0);
    Call("matrix_stack_pop", {});
    EXPECT_EQ(CallReal("matrix_stack_is_empty", {}), 1.0);
}

TEST_F(MatrixBuiltinsTest, APushedMatrixMultipliesTheTopBelowIt) {
    Call("matrix_stack_push", {Numbers(kS)});
    // The first push multiplies with the identity at the base, so the top is exactly S and needs
    // no tolerance.
    ExpectNear(CallReals("matrix_stack_top", {}), kS, 0, "S");
    Call("matrix_stack_push", {Numbers(kT)});
    // The new matrix goes on the left: its transform is applied first, then the one already on the
    // stack.
    ExpectNear(CallReals("matrix_stack_top", {}), Product(kT, kS), 1e-6, "T x S");
    Call("matrix_stack_pop", {});
    // Exact again, because popping returns to the stored entry and does not undo a multiplication.
    ExpectNear(CallReals("matrix_stack_top", {}), kS, 0, "back to S");
    // Setting replaces the top outright; a multiplication with the S there would give the product
    // again.
    Call("matrix_stack_set", {Numbers(kT)});
    ExpectNear(CallReals("matrix_stack_top", {}), kT, 0, "set");
}

TEST_F(MatrixBuiltinsTest, ARefusedPushChangesNothing) {
    Call("matrix_stack_push", {Numbers(kS)});
    struct Case {
        RValue argument;
        const char* message;
    };
    // Covers a value that is no array and an array too short for a matrix.
    for (const Case& c : {Case{Real(3), "matrix_stack_push() - argument must be matrix"},
                          Case{Numbers({1, 2, 3}), "matrix_stack_push() - matrix not valid"}}) {
        EXPECT_EQ(ErrorOf("matrix_stack_push", {c.argument}), c.message);
        ExpectNear(CallReals("matrix_stack_top", {}), kS, 0, c.message);
        // One pop must uncover the identity; if the refused push had taken a slot, S would still
        // be there. The push after it restores the starting point for the next case.
        Call("matrix_stack_pop", {});
        ExpectNear(CallReals("matrix_stack_top", {}), kIdentity, 0, c.message);
        Call("matrix_stack_push", {Numbers(kS)});
    }
}

TEST_F(MatrixBuiltinsTest, PoppingAnEmptyStackKeepsTheTopAtTheIdentityBase) {
    // With nothing pushed, this writes S into the base entry itself.
    Call("matrix_stack_set", {Numbers(kS)});
    Call("matrix_stack_pop", {});
    EXPECT_EQ(CallReal("matrix_stack_is_empty", {}), 1.0);
    // The pop put the identity back in place of S. Without that, a changed base would go on
    // multiplying into later pushes.
    ExpectNear(CallReals("matrix_stack_top", {}), kIdentity, 0, "base");
    Call("matrix_stack_pop", {});
    ExpectNear(CallReals("matrix_stack_top", {}), kIdentity, 0, "base again");
}

TEST_F(MatrixBuiltinsTest, MultiplyInverseAndTransformAgainstIndependentArithmetic) {
    ExpectNear(CallReals("matrix_multiply", {Numbers(kS), Numbers(kT)}), Product(kS, kT), 1e-6, "S x T");
    const Matrix inverse = CallReals("matrix_inverse", {Numbers(kS)});
    // Checked by multiplying back, so the expected inverse need not be written out and the
    // builtin's own multiplication is not relied on.
    ExpectNear(Product(inverse, kS), kIdentity, 1e-6, "inverse x S");
    // A matrix of zeros has no inverse; the answer is undefined and not an error.
    RValue none = Call("matrix_inverse", {Numbers(Matrix(16, 0.0))});
    EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);
    RValue_Free(&none);

    EXPECT_EQ(CallReals("matrix_transform_vertex", {Numbers(kIdentity), Real(1), Real(2), Real(3)}),
              (Matrix{1, 2, 3}));
    // With a fourth coordinate the result has four numbers, without one it has three.
    EXPECT_EQ(CallReals("matrix_transform_vertex", {Numbers(kIdentity), Real(1), Real(2), Real(3), Real(0)}),
              (Matrix{1, 2, 3, 0}));
    // (1, 2, 3) through S: scaled, then moved.
    EXPECT_EQ(CallReals("matrix_transform_vertex", {Numbers(kS), Real(1), Real(2), Real(3)}),
              (Matrix{7, 12, 19}));
    // With w = 0 the translation row drops out: only the scaling is left, (1 * 2, 2 * 3, 3 * 4).
    // Leaving w out counts as 1, which is why the call above also adds 5, 6 and 7.
    EXPECT_EQ(CallReals("matrix_transform_vertex", {Numbers(kS), Real(1), Real(2), Real(3), Real(0)}),
              (Matrix{2, 6, 12, 0}));
}

TEST_F(MatrixBuiltinsTest, ShortOrMissingMatricesAreRefused) {
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    // The wrong type and the wrong length have messages of their own, which differ between the
    // builtins. For matrix_set, -1 and 3 lie just outside the accepted kinds, and NaN must be
    // refused by matrix_get before it can serve as an index.
    const std::vector<Case> cases = {
        {"matrix_transform_vertex", {Numbers({1, 0, 0}), Real(1), Real(2), Real(3)}, "Illegal matrix"},
        {"matrix_transform_vertex", {Real(1), Real(1), Real(2), Real(3)}, "Illegal argument type"},
        {"matrix_multiply", {Numbers(kS), Real(2)}, "Illegal argument type expected array"},
        {"matrix_multiply", {Numbers(kS), Numbers({1, 2})}, "Illegal matrix expected array with 16 elements"},
        {"matrix_inverse", {Real(2)}, "matrix_inverse: Illegal argument type expected array"},
        {"matrix_inverse", {Numbers({1})}, "matrix_inverse: Illegal matrix expected array with 16 elements"},
        {"matrix_stack_set", {Real(2)}, "matrix_stack_set() - expects matrix"},
        {"matrix_stack_set", {Numbers({1})}, "matrix_stack_set() - Illegal matrix"},
        {"matrix_set", {Real(3), Numbers(kS)}, "Illegal matrix type"},
        {"matrix_set", {Real(-1), Numbers(kS)}, "Illegal matrix type"},
        {"matrix_set", {Real(2), Real(1)}, "Illegal argument type, expecting matrix"},
        {"matrix_set", {Real(2), Numbers({1, 2})}, "Illegal matrix"},
        {"matrix_get", {Real(NAN)}, "Illegal matrix type"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.name, c.args), c.message) << c.name;
    // The two refused matrix_stack_set calls must not have written part of their argument to the
    // top.
    ExpectNear(CallReals("matrix_stack_top", {}), kIdentity, 0, "stack untouched");
}

TEST_F(MatrixBuiltinsTest, PerspectiveRefusesExactlyZeroSizes) {
    EXPECT_EQ(ErrorOf("matrix_build_projection_perspective", {Real(0), Real(480), Real(1), Real(1000)}),
              "matrix_build_projection_perspective() - can't have width or height of zero");
    EXPECT_EQ(ErrorOf("matrix_build_projection_perspective", {Real(640), Real(0), Real(1), Real(1000)}),
              "matrix_build_projection_perspective() - can't have width or height of zero");
    // Tiny but not zero, so it must be accepted. A check with a tolerance would wrongly turn this
    // width away.
    const Matrix narrow =
        CallReals("matrix_build_projection_perspective", {Real(0.0001), Real(480), Real(1), Real(1000)});
    ASSERT_EQ(narrow.size(), 16u);
    // The expected value is 20000. The tolerance of 1 leaves room for float rounding at that size.
    EXPECT_NEAR(narrow[0], 2.0 * 1 / 0.0001, 1.0); // 2 near / width
    // The version with a field of view has its own message, the same for either zero.
    EXPECT_EQ(ErrorOf("matrix_build_projection_perspective_fov", {Real(0), Real(1.5), Real(1), Real(10)}),
              "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    EXPECT_EQ(ErrorOf("matrix_build_projection_perspective_fov", {Real(60), Real(0), Real(1), Real(10)}),
              "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
}

TEST_F(MatrixBuiltinsTest, BuildFollowsTheRotationFormulas) {
    // Degrees to radians, with pi / 180 cut to about float precision. The builtin takes its angles
    // in degrees: 30, 45 and 60.
    const double a = 30 * 0.017453292, b = 45 * 0.017453292, c = 60 * 0.017453292;
    const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
                 cc = std::cos(c);
    const double sx = 2, sy = 3, sz = 4;
    // Each scale multiplies a whole column of the rotation part, so it applies after the rotation;
    // the last row is the position, unscaled. Element 6, for instance, is -sin(30 degrees) * 4 =
    // -2.
    const Matrix want = {(cb * cc + sa * sb * sc) * sx,
                         (sa * sb * cc - cb * sc) * sy,
                         sb * ca * sz,
                         0,
                         ca * sc * sx,
                         ca * cc * sy,
                         -sa * sz,
                         0,
                         (sa * cb * sc - sb * cc) * sx,
                         (sb * sc + sa * cb * cc) * sy,
                         ca * cb * sz,
                         0,
                         10,
                         20,
                         30,
                         1};
    ExpectNear(CallReals("matrix_build", {Real(10), Real(20), Real(30), Real(30), Real(45), Real(60), Real(2),
                                          Real(3), Real(4)}),
               want, 1e-5, "matrix_build");
    // Two arguments are too few, and the call must raise an error instead of filling in the rest.
    EXPECT_EQ(ErrorOf("matrix_build", {Real(1), Real(2)}), "Illegal argument count or type");
    ExpectNear(CallReals("matrix_build_identity", {}), kIdentity, 0, "identity");
}

TEST_F(MatrixBuiltinsTest, ADirectionalLightIsStoredNegatedAndReportedAsGiven) {
    // The direction (0, 0, -5) is normalised to (0, 0, -1). The script table keeps the opposite,
    // (0, 0, 1), with 1 as its fourth number, and the position is zeroed.
    Call("draw_light_define_direction", {Real(2), Real(0), Real(0), Real(-5), Real(0x336699)});
    const ScriptLightTable& t = g_ScriptLights;
    EXPECT_EQ(Matrix(t.direction[2], t.direction[2] + 4), (Matrix{0, 0, 1, 1}));
    EXPECT_EQ(Matrix(t.position[2], t.position[2] + 4), (Matrix{0, 0, 0, 0}));
    EXPECT_EQ(t.type[2], LIGHT_DIRECTIONAL);
    // The renderer's store gets the normalised direction and the colour.
    EXPECT_EQ(Matrix(g_Lights.position[2], g_Lights.position[2] + 3), (Matrix{0, 0, -1}));
    // The first colour component comes from the low byte of 0x336699, so it is 0x99 / 255 = 0.6.
    EXPECT_FLOAT_EQ(g_Lights.colour[2][0], float(0x99) / 255.0f);
    Call("draw_light_enable", {Real(2), Bool(true)});
    // Seven numbers: enabled, kind (0 here, 1 for a point light), three coordinates, one more
    // number and the colour with a full top byte. The stored direction is negated again, so the
    // script sees (0, 0, -1).
    EXPECT_EQ(CallReals("draw_light_get", {Real(2)}), (Matrix{1, 0, 0, 0, -1, 1, double(0xFF336699u)}));
    // One bit per light, so light 2 alone gives 4.
    EXPECT_EQ(g_Lights.enableMask, 1u << 2);

    Call("draw_light_define_point", {Real(7), Real(1), Real(2), Real(3), Real(40), Real(0x0000FF)});
    // Defining a light does not enable it, so the first number is 0. The sixth is the 40 given
    // above.
    EXPECT_EQ(CallReals("draw_light_get", {Real(7)}), (Matrix{0, 1, 1, 2, 3, 40, double(0xFF0000FFu)}));
    // A point light zeroes its direction, just as a directional one zeroes its position, so the
    // old kind leaves no values behind.
    EXPECT_EQ(Matrix(t.direction[7], t.direction[7] + 4), (Matrix{0, 0, 0, 0}));
}

TEST_F(MatrixBuiltinsTest, AZeroOrNaNDirectionPointsNowhereInsteadOfDividingByZero) {
    // Neither input can be normalised: one has length 0, the other a length of NaN.
    for (double bad : {0.0, double(NAN)}) {
        Call("draw_light_define_direction", {Real(1), Real(bad), Real(0), Real(0), Real(0xFFFFFF)});
        const ScriptLightTable& t = g_ScriptLights;
        // The fourth number is still 1, so the entry is a complete directional light that merely
        // has no direction.
        EXPECT_EQ(Matrix(t.direction[1], t.direction[1] + 4), (Matrix{0, 0, 0, 1})) << bad;
        EXPECT_EQ(Matrix(g_Lights.position[1], g_Lights.position[1] + 3), (Matrix{0, 0, 0})) << bad;
        const Matrix got = CallReals("draw_light_get", {Real(1)});
        ASSERT_EQ(got.size(), 7u);
        // Scripts get these numbers back, so NaN must not slip through in any of the seven.
        for (double v : got) EXPECT_FALSE(std::isnan(v)) << bad;
    }
}

TEST_F(MatrixBuiltinsTest, LightIndicesOutsideZeroToSevenChangeNothing) {
    const char* kRange = "Light index out of range - must be between 0 and 7 (inclusive)";
    EXPECT_EQ(ErrorOf("draw_light_define_direction", {Real(8), Real(1), Real(0), Real(0), Real(1)}), kRange);
    EXPECT_EQ(ErrorOf("draw_light_define_point", {Real(-1), Real(1), Real(0), Real(0), Real(5), Real(1)}),
              kRange);
    // NaN passes neither an "under 0" nor an "over 7" comparison, so it needs to be caught
    // separately from 8 and -1.
    EXPECT_EQ(ErrorOf("draw_light_enable", {Real(NAN), Bool(true)}), kRange);
    EXPECT_EQ(ErrorOf("draw_light_get", {Real(8)}), "draw_light_get() - light index out of range");
    // A freshly constructed table is the reference. Comparing raw bytes covers all its fields, so
    // a write through a bad index that landed in another light would be noticed.
    const ScriptLightTable untouched;
    EXPECT_EQ(std::memcmp(&g_ScriptLights, &untouched, sizeof untouched), 0);
    EXPECT_EQ(g_Lights.enableMask, 0u);
    // The edges are lights.
    EXPECT_EQ(ErrorOf("draw_light_define_point", {Real(0), Real(1), Real(0), Real(0), Real(5), Real(1)}), "");
    // Index 7 is the last light; a range check that was off by one would refuse it.
    EXPECT_EQ(ErrorOf("draw_light_enable", {Real(7), Bool(true)}), "");
}

TEST_F(MatrixBuiltinsTest, AmbientColourAndLightingSwitch) {
    Call("draw_light_define_ambient", {Real(0x204060)});
    EXPECT_EQ(CallReal("draw_light_get_ambient", {}), double(0x204060));
    // The third component comes from the third byte, 0x20, so it is 32 / 255.
    EXPECT_FLOAT_EQ(g_Lights.ambient[2], float(0x20) / 255.0f);
    // Too large for a signed 32-bit integer. Read back as signed it would be -16777216, so the
    // positive number shows that the word is handled as unsigned.
    Call("draw_light_define_ambient", {Real(double(0xFF000000u))});
    EXPECT_EQ(CallReal("draw_light_get_ambient", {}), 4278190080.0);
    Call("draw_set_lighting", {Bool(true)});
    EXPECT_TRUE(g_LightingSwitch);
    // The switch goes to two places, its own global and render state 21, and both must follow.
    EXPECT_EQ(g_RenderStateManager.GetRenderState(21), 1u);
    EXPECT_EQ(CallReal("draw_get_lighting", {}), 1.0);
    Call("draw_set_lighting", {Bool(false)});
    EXPECT_EQ(CallReal("draw_get_lighting", {}), 0.0);
}

TEST_F(MatrixBuiltinsTest, TextureFlushTellsTheDebuggerOnlyWhenTheHeaderAllowsIt) {
    // The header is global; the byte is put back at the end so that later tests see the original
    // value.
    const uint8_t saved = g_GameHeader.debugByte;
    for (uint8_t flag : {uint8_t(0), uint8_t(1)}) {
        g_GameHeader.debugByte = flag;
        // Empties the list in each round, so message 0 can only come from the flush in that round.
        Debug_ClearMessages();
        EXPECT_EQ(CallReal("draw_texture_flush", {}), 0.0);
        // Preset to a value other than the expected 4, so a type that was not filled in would be
        // noticed.
        int32_t type = -1;
        const char* text = Debug_MessageAt(0, &type);
        if (flag == 0) {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, "Flushed all textures");
            EXPECT_EQ(type, 4);
        } else {
            // With the byte set to 1 no message may be recorded. The flush itself gives 0 either
            // way.
            EXPECT_EQ(Debug_MessageCount(), 0);
        }
    }
    g_GameHeader.debugByte = saved;
    Debug_ClearMessages();
    EXPECT_EQ(CallReal("draw_flush", {}), 0.0);
}

// matrix_set on a device: view and projection reach the view-area derivation, flipped on the back
// buffer, as given on a surface.
class MatrixSetTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // After a skip or failure in the base class no device may be started, and that return does
        // not end this function by itself.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
    }
    RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_3D_Register, "matrix_get", name, std::move(args));
    }
    RValue Numbers(const std::vector<double>& values) {
        m_arrays.push_back(std::make_unique<TestArray>());
        RValue array = m_arrays.back()->Value();
        for (size_t i = 0; i < values.size(); ++i) {
            RValue item = Real(values[i]);
            Array_SetElement(&array, &item, nullptr, int32_t(i));
        }
        return array;
    }
    // The view area the derivation gives for these matrices.
    static std::vector<float> AreaFor(const float* view, const float* projection) {
        // Runs the derivation directly, giving a reference that does not pass through matrix_set.
        // It overwrites the global g_ViewArea, so the five numbers are returned as a copy.
        GR_ComputeViewMatrices(view, projection, nullptr, nullptr);
        return {g_ViewArea, g_ViewArea + 5};
    }
    std::vector<std::unique_ptr<TestArray>> m_arrays;
};

TEST_F(MatrixSetTest, TheViewGoesWithTheProjectionFlippedOnTheBackBufferOnly) {
    // An orthographic 2D camera over (100, 50) .. (420, 290), tilted so the flip shows in the angle.
    const float projection[16] = {2.0f / 320, 0, 0, 0, 0, 2.0f / 240, 0, 0, 0, 0, 1.0f / 100, 0, 0, 0, 0, 1};
    // The view moves the camera's centre, ((100 + 420) / 2, (50 + 290) / 2) = (260, 170), towards
    // the origin. The turn is 0.3 radians.
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    const float view[16] = {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, -260, -170, 50, 1};
    // The same projection with only the sign of the y scale changed.
    const float flipped[16] = {2.0f / 320, 0, 0, 0, 0, -2.0f / 240, 0, 0, 0, 0, 1.0f / 100, 0, 0, 0, 0, 1};
    const std::vector<float> onBackBuffer = AreaFor(view, flipped);
    const std::vector<float> onSurface = AreaFor(view, projection);
    // If both areas were equal, the loop below could not tell a flip from no flip.
    ASSERT_NE(onBackBuffer, onSurface);

    // Setting the view derives the area from the projection already in place, so that has to be
    // set first.
    Graphics::SetMatrix(MATRIX_PROJECTION, projection);
    for (int orientation : {1, -1}) {
        g_GLTarget.orientation = orientation;
        // Fills the area with -1 so that values left from AreaFor or the previous round cannot
        // pass for a new result.
        std::fill(g_ViewArea, g_ViewArea + 5, -1.0f);
        RValue r = Call("matrix_set", {Real(0), Numbers(std::vector<double>(view, view + 16))});
        RValue_Free(&r);
        // Orientation 1 stands for the back buffer and needs the flipped projection; -1 stands for
        // a surface and takes it as given.
        EXPECT_EQ(std::vector<float>(g_ViewArea, g_ViewArea + 5), orientation == 1 ? onBackBuffer : onSurface)
            << orientation;
        float stored[16];
        Graphics::GetMatrix(MATRIX_VIEW, stored);
        // The flip belongs to the derivation alone: the stored view must equal the input bit for
        // bit. Its floats survive the way through script doubles because a double holds a float
        // exactly.
        EXPECT_EQ(std::memcmp(stored, view, sizeof stored), 0);
    }
    // The projection goes as it is with the current view.
    g_GLTarget.orientation = 1;
    // Orientation is 1, yet the unflipped area is expected: the flip is applied when the view is
    // set, not when the projection is. The view used is the one left by the loop.
    RValue r = Call("matrix_set", {Real(1), Numbers(std::vector<double>(projection, projection + 16))});
    RValue_Free(&r);
    EXPECT_EQ(std::vector<float>(g_ViewArea, g_ViewArea + 5), onSurface);
    RValue got = Call("matrix_get", {Real(1)});
    ASSERT_EQ(RValue_Kind(&got), VALUE_ARRAY);
    // Compared as floats, the precision the matrix is kept in. The projection must come back
    // unflipped, so element 5 is still positive.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(float(Array_GetElement(got.pArray, i)->val), projection[i]) << i;
    RValue_Free(&got);
}

} // namespace
