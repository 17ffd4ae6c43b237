// The matrix and light builtins of the "3D" family and the family's registration. Matrices reach
// scripts as arrays of 16 reals, row by row, translation in elements 12 to 14.
#include "Files/Function/Function_3D.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Matrix.h"
#include "Files/Base/NumberCast.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLLights.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// The base plus 50 pushed entries, so top runs from 0 to 50.
constexpr int32_t kMatrixStackEntries = 51;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Entry 0 is the base; the top entry is the one at top.
struct MatrixStack {
    float entries[kMatrixStackEntries][16];
    int32_t top = 0;
};
MatrixStack s_matrixStack;

void SetBaseIdentity() {
    std::memcpy(s_matrixStack.entries[0], kIdentity, sizeof kIdentity);
}

// Releases whatever the result held before it becomes a real, so an earlier array or string is not
// leaked.
void ThreeDSetReal(RValue& result, double value) {
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

// The local buffer holds 16 values, so count must not exceed that; the vertex transform passes 3
// or 4.
void MatrixResult(RValue& result, const float* m, int32_t count = 16) {
    double values[16];
    for (int32_t i = 0; i < count; ++i) values[i] = double(m[i]);
    Array_SetReals(&result, values, count);
}

// The 16 elements of an array argument (other kinds converted as reals); false when the value is
// no array (*notArray) or has another length.
bool ReadMatrix(RValue* value, float* out, bool* notArray) {
    *notArray = RValue_Kind(value) != VALUE_ARRAY || value->pArray == nullptr;
    // On a failure nothing is written to out, so callers have to return before using it. *notArray
    // lets them tell a wrong kind from a wrong length in their message.
    if (*notArray || Array_GetLength(value->pArray) != 16) return false;
    for (int32_t i = 0; i < 16; ++i) {
        const RValue* element = Array_GetElement(value->pArray, i);
        out[i] = Double_ToFloat(RValue_Kind(element) == VALUE_REAL ? element->val : RValue_ToReal(element));
    }
    return true;
}

// An index argument; a NaN names no index, so it is refused as one out of range would be.
int32_t IndexArg(RValue* args, int32_t i) {
    // The -1 fails the range check of the matrix types and light slots alike, so the caller's own
    // error is raised.
    if (RValue_Kind(&args[i]) == VALUE_REAL && std::isnan(args[i].val)) return -1;
    return QxGetInt32(args, i);
}

bool MatrixType(RValue* args, int32_t* type) {
    *type = IndexArg(args, 0);
    // Relies on the matrix constants being consecutive from MATRIX_VIEW to MATRIX_WORLD. On false
    // the error has already been raised and the caller just returns.
    if (*type >= MATRIX_VIEW && *type <= MATRIX_WORLD) return true;
    QxError_NoArgs("Illegal matrix type");
    return false;
}

// ---- Renderer matrices -------------------------------------------------------------------------

void F_MatrixGet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t type = 0;
    if (!MatrixType(args, &type)) return;
    float m[16];
    Graphics::GetMatrix(type, m);
    MatrixResult(result, m);
}

// Sets one renderer matrix. After a change of view or projection the data derived from the two
// together is recomputed, so the one that was not passed in is read back from the renderer.
void F_MatrixSet(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t type = 0;
    if (!MatrixType(args, &type)) return;
    float m[16];
    bool notArray = false;
    if (!ReadMatrix(&args[1], m, &notArray)) {
        QxError_NoArgs(notArray ? "Illegal argument type, expecting matrix" : "Illegal matrix");
        return;
    }
    // The world matrix plays no part in the view area, so nothing has to be derived again.
    if (type == MATRIX_WORLD) {
        Graphics::SetMatrix(MATRIX_WORLD, m);
        return;
    }
    float view[16], projection[16];
    if (type == MATRIX_VIEW) {
        Graphics::SetMatrix(MATRIX_VIEW, m);
        std::memcpy(view, m, sizeof view);
        Graphics::GetMatrix(MATRIX_PROJECTION, projection);
        // The back buffer's y runs downwards: the view area is derived as the renderer draws it.
        if (GLFramebuffer_GetOrientation() != -1) {
            static constexpr float kFlipY[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            // The output is also the first operand, so Matrix_Multiply must cope with the two
            // being the same array. The flip goes into the local copy; the renderer's projection
            // stays as it is.
            Matrix_Multiply(projection, projection, kFlipY);
        }
    } else {
        Graphics::SetMatrix(MATRIX_PROJECTION, m);
        Graphics::GetMatrix(MATRIX_VIEW, view);
        std::memcpy(projection, m, sizeof projection);
    }
    GR_ComputeViewMatrices(view, projection, nullptr, nullptr);
}

// ---- Building matrices -------------------------------------------------------------------------

void F_MatrixBuildIdentity(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    MatrixResult(result, kIdentity);
}

// Arguments 0 to 2 are the translation, 3 to 5 the angles in degrees about x, y and z, and 6 to 8
// the scale.
void F_MatrixBuild(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 9) {
        QxError_NoArgs("Illegal argument count or type");
        return;
    }
    float v[9];
    for (int32_t i = 0; i < 9; ++i) v[i] = QxGetFloat(args, i);
    const float a = v[3] * kDegreesToRadians, b = v[4] * kDegreesToRadians, c = v[5] * kDegreesToRadians;
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
                cc = std::cos(c);
    const float sx = v[6], sy = v[7], sz = v[8];
    // A vertex is a row vector multiplied from the left. It is turned about y, then x, then z,
    // then scaled and last moved. As each scale factor multiplies a column, it acts along the axes
    // after the rotation: with a z angle of 90 and scales 2, 3, 1, the point (1, 0, 0) turns to
    // (0, -1, 0) and ends at (0, -3, 0). Changing the order of the factors would change the result
    // for existing scripts.
    const float m[16] = {(cb * cc + sa * sb * sc) * sx,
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
                         v[0],
                         v[1],
                         v[2],
                         1};
    MatrixResult(result, m);
}

void F_MatrixBuildLookAt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    float v[9];
    for (int32_t i = 0; i < 9; ++i) v[i] = QxGetFloat(args, i);
    float m[16];
    // The nine numbers are three vectors of three, passed as pointers into the one array.
    Matrix_BuildLookAt(m, v, v + 3, v + 6);
    MatrixResult(result, m);
}

void F_MatrixBuildOrtho(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    float m[16];
    Matrix_BuildOrtho(m, QxGetFloat(args, 0), QxGetFloat(args, 1), QxGetFloat(args, 2), QxGetFloat(args, 3));
    MatrixResult(result, m);
}

void F_MatrixBuildPerspective(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float width = QxGetFloat(args, 0), height = QxGetFloat(args, 1);
    // Exact zero is refused before the builder runs; a negative width or height is passed on.
    if (width == 0.0f || height == 0.0f) {
        QxError_NoArgs("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    float m[16];
    Matrix_BuildPerspective(m, width, height, QxGetFloat(args, 2), QxGetFloat(args, 3));
    MatrixResult(result, m);
}

void F_MatrixBuildPerspectiveFov(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float fov = QxGetFloat(args, 0), aspect = QxGetFloat(args, 1);
    if (fov == 0.0f || aspect == 0.0f) {
        QxError_NoArgs("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    float m[16];
    // Scripts give the angle in degrees and the builder gets radians: 90 becomes about 1.5708. The
    // aspect and the last two arguments go through unchanged.
    Matrix_BuildPerspectiveFov(m, fov * kDegreesToRadians, aspect, QxGetFloat(args, 2), QxGetFloat(args, 3));
    MatrixResult(result, m);
}

// ---- Matrix arithmetic -------------------------------------------------------------------------

void F_MatrixMultiply(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 2) {
        QxError("Illegal argument count expected 2 got %d", argc);
        return;
    }
    // Both kinds are checked before either array is read, so that a wrong type and a wrong length
    // give different errors.
    if (RValue_Kind(&args[0]) != VALUE_ARRAY || RValue_Kind(&args[1]) != VALUE_ARRAY) {
        QxError_NoArgs("Illegal argument type expected array");
        return;
    }
    float a[16], b[16];
    bool notArray = false;
    // The operands are copied into locals first, so passing the same array twice is no problem.
    if (!ReadMatrix(&args[0], a, &notArray) || !ReadMatrix(&args[1], b, &notArray)) {
        QxError_NoArgs("Illegal matrix expected array with 16 elements");
        return;
    }
    float m[16];
    Matrix_Multiply(m, a, b);
    MatrixResult(result, m);
}

// The vertex through the matrix: with w (five arguments) all four components, else the point's
// three.
void F_MatrixTransformVertex(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    float m[16];
    bool notArray = false;
    if (!ReadMatrix(&args[0], m, &notArray)) {
        QxError_NoArgs(notArray ? "Illegal argument type" : "Illegal matrix");
        return;
    }
    const float x = QxGetFloat(args, 1), y = QxGetFloat(args, 2), z = QxGetFloat(args, 3);
    // The fifth argument is optional. With a translation of (10, 20, 30) and no rotation, (1, 2,
    // 3) gives (11, 22, 33); with w = 0 the translation drops out and the result is (1, 2, 3, 0).
    // There is no division by w, so a script using a projection has to do that itself.
    if (argc >= 5) {
        const float w = QxGetFloat(args, 4);
        const float out[4] = {
            x * m[0] + y * m[4] + z * m[8] + w * m[12], x * m[1] + y * m[5] + z * m[9] + w * m[13],
            x * m[2] + y * m[6] + z * m[10] + w * m[14], x * m[3] + y * m[7] + z * m[11] + w * m[15]};
        MatrixResult(result, out, 4);
        return;
    }
    const float out[3] = {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                          x * m[2] + y * m[6] + z * m[10] + m[14]};
    MatrixResult(result, out, 3);
}

void F_MatrixInverse(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) {
        QxError("matrix_inverse: Illegal argument count expected 1 got %d", argc);
        return;
    }
    float m[16];
    bool notArray = false;
    if (!ReadMatrix(&args[0], m, &notArray)) {
        QxError_NoArgs(notArray ? "matrix_inverse: Illegal argument type expected array"
                                : "matrix_inverse: Illegal matrix expected array with 16 elements");
        return;
    }
    // Works in place on the local copy, so the script's array is unchanged. A matrix without an
    // inverse raises no error: the result is undefined, which the script can test for.
    if (!Matrix_Invert(m)) {
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        return;
    }
    MatrixResult(result, m);
}

// ---- Flushes -----------------------------------------------------------------------------------

void F_DrawFlush(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    Graphics::FlushBatch();
    ThreeDSetReal(result, 0.0);
}

void F_DrawTextureFlush(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The pending batch goes out first, since what it holds may still need the textures about to
    // be flushed.
    Graphics::FlushBatch();
    GR_Texture_FlushAll(false);
    if (g_GameHeader.debugByte == 0) Debug_QueueMessage(4, "Flushed all textures");
    ThreeDSetReal(result, 0.0);
}

// ---- The matrix stack --------------------------------------------------------------------------

// The argument is checked before the top grows, so that a refused push leaves the stack as it was.
void F_MatrixStackPush(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    MatrixStack& s = s_matrixStack;
    // At top == 50 there is no entry left to write to, so the push is refused before anything
    // changes.
    if (s.top >= kMatrixStackEntries - 1) {
        QxError_NoArgs("matrix_stack_push() - stack is full");
        return;
    }
    float pushed[16];
    if (argc >= 1) {
        bool notArray = false;
        if (!ReadMatrix(&args[0], pushed, &notArray)) {
            QxError_NoArgs(notArray ? "matrix_stack_push() - argument must be matrix"
                                    : "matrix_stack_push() - matrix not valid");
            return;
        }
        // Each entry holds the product with those below it, so the top is the whole transform and
        // a pop needs no inverse. The product goes to the free entry above, leaving the parent
        // intact.
        Matrix_Multiply(s.entries[s.top + 1], pushed, s.entries[s.top]);
    } else {
        // A push without an argument repeats the top, which a script can then replace and later
        // pop back.
        std::memcpy(s.entries[s.top + 1], s.entries[s.top], sizeof pushed);
    }
    ++s.top;
}

// Popping the base raises no error but resets it to the identity, which also discards a matrix put
// there by matrix_stack_set.
void F_MatrixStackPop(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    MatrixStack& s = s_matrixStack;
    if (s.top > 0) {
        --s.top;
        return;
    }
    SetBaseIdentity();
}

void F_MatrixStackSet(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    float m[16];
    // Starts as true because ReadMatrix is skipped when the count is wrong.
    bool notArray = true;
    if (argc != 1 || !ReadMatrix(&args[0], m, &notArray)) {
        QxError_NoArgs(argc != 1 || notArray ? "matrix_stack_set() - expects matrix"
                                             : "matrix_stack_set() - Illegal matrix");
        return;
    }
    // Replaces the top as given, without multiplying by the entry below; the depth does not
    // change.
    std::memcpy(s_matrixStack.entries[s_matrixStack.top], m, sizeof m);
}

void F_MatrixStackClear(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    // Entries above the base keep their old values, which does no harm because a push writes an
    // entry before top reaches it.
    s_matrixStack.top = 0;
    SetBaseIdentity();
}

void F_MatrixStackTop(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    MatrixResult(result, s_matrixStack.entries[s_matrixStack.top]);
}

void F_MatrixStackIsEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Empty means that nothing is pushed; the base may still hold something other than the
    // identity.
    ThreeDSetReal(result, s_matrixStack.top == 0 ? 1.0 : 0.0);
}

// ---- Lights ------------------------------------------------------------------------------------

bool LightIndex(RValue* args, int32_t* index) {
    *index = IndexArg(args, 0);
    if (*index >= 0 && *index < kLightSlots) return true;
    QxError_NoArgs("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
}

void SetColour(float* out, uint32_t colour) {
    // The lowest byte goes to out[0], the next to out[1], the third to out[2]: 0x0000FF gives (1,
    // 0, 0, 1). The top byte of the colour is ignored, as alpha is fixed at 1.
    for (int i = 0; i < 3; ++i) out[i] = float((colour >> (8 * i)) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

void SetVec4(float* out, float x, float y, float z, float w) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

void F_LightDefineAmbient(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The word is stored as an unsigned value, so draw_light_get_ambient returns -1 as 4294967295.
    g_LightAmbientWord = uint32_t(QxGetInt32(args, 0));
    Light_DefineAmbient(g_LightAmbientWord);
}

// A direction of no length (or not a number) has nothing to normalise: the light points nowhere,
// (0, 0, 0), rather than along a NaN vector.
void F_LightDefineDirection(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t index = 0;
    if (!LightIndex(args, &index)) return;
    float n[3] = {QxGetFloat(args, 1), QxGetFloat(args, 2), QxGetFloat(args, 3)};
    const uint32_t colour = uint32_t(QxGetInt32(args, 4));
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). Components so large that their squares
    // overflow give an infinite length and also end as (0, 0, 0).
    for (float& c : n) c = length > 0.0f && std::isfinite(length) ? c / length : 0.0f;
    ScriptLightTable& t = g_ScriptLights;
    // The table keeps the direction negated, while the renderer call below gets it as given.
    // F_LightGet negates it again, so the two must be changed together.
    SetVec4(t.direction[index], -n[0], -n[1], -n[2], 1.0f);
    // Clears what an earlier point light may have left in this slot.
    SetVec4(t.position[index], 0, 0, 0, 0);
    SetColour(t.colour[index], colour);
    t.type[index] = LIGHT_DIRECTIONAL;
    Light_DefineDirection(index, GR_ColourWithAlpha(colour, 255), n[0], n[1], n[2]);
}

void F_LightDefinePoint(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t index = 0;
    if (!LightIndex(args, &index)) return;
    const float x = QxGetFloat(args, 1), y = QxGetFloat(args, 2), z = QxGetFloat(args, 3),
                range = QxGetFloat(args, 4);
    const uint32_t colour = uint32_t(QxGetInt32(args, 5));
    ScriptLightTable& t = g_ScriptLights;
    SetVec4(t.direction[index], 0, 0, 0, 0);
    // The range travels as the fourth component of the position, which is where F_LightGet reads
    // it.
    SetVec4(t.position[index], x, y, z, range);
    SetColour(t.colour[index], colour);
    t.type[index] = LIGHT_POINT;
    Light_DefinePoint(index, GR_ColourWithAlpha(colour, 255), x, y, z, range);
}

void F_LightEnable(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t index = 0;
    if (!LightIndex(args, &index)) return;
    const bool enable = QxGetBool(args, 1);
    // The flag is separate from the definition: defining a light leaves this entry alone, and
    // switching it here keeps its colour, type and position.
    g_ScriptLights.enabled[index] = enable ? 1.0f : 0.0f;
    Light_Enable(index, enable);
}

void F_SetLighting(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The switch is remembered here because draw_get_lighting answers from this variable without
    // asking the renderer.
    g_LightingSwitch = QxGetBool(args, 0);
    GR_SetLightingEnable(g_LightingSwitch);
}

void F_GetLighting(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    ThreeDSetReal(result, g_LightingSwitch ? 1.0 : 0.0);
}

void F_LightGetAmbient(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    ThreeDSetReal(result, double(g_LightAmbientWord));
}

// A colour byte from its float: in range and finite, else 0.
uint32_t ColourByte(float c) {
    const float scaled = c * 255.0f;
    // The range is tested before the conversion, since converting a float outside the target's
    // range is undefined in C++. A NaN fails both comparisons and gives 0. Fractions are cut off:
    // 0.5 becomes 127.
    return scaled >= 0.0f && scaled < 256.0f ? uint32_t(scaled) : 0u;
}

// Returns seven reals: the enabled flag, the type, four numbers of position and range or of
// direction, and the colour. The index is checked here rather than by LightIndex because the error
// text differs.
void F_LightGet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) {
        QxError_NoArgs("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const int32_t index = IndexArg(args, 0);
    if (index < 0 || index >= kLightSlots) {
        QxError_NoArgs("draw_light_get() - light index out of range");
        return;
    }
    const ScriptLightTable& t = g_ScriptLights;
    const float* c = t.colour[index];
    const uint32_t colour =
        ColourByte(c[0]) | ColourByte(c[1]) << 8 | ColourByte(c[2]) << 16 | ColourByte(c[3]) << 24;
    double values[7] = {double(t.enabled[index]), double(t.type[index])};
    if (t.type[index] == LIGHT_POINT) {
        for (int i = 0; i < 4; ++i) values[2 + i] = double(t.position[index][i]);
    } else {
        for (int i = 0; i < 3; ++i) values[2 + i] = -double(t.direction[index][i]);
        // Fills the place that holds the range of a point light, so that the colour is at index 6
        // for both types.
        values[5] = 1.0;
    }
    // The colour includes the alpha byte: a light defined with 0x0000FF has alpha 1 in the table
    // and comes back as 0xFF0000FF, which is 4278190335.
    values[6] = double(colour);
    Array_SetReals(&result, values, 7);
}

// The number is not an upper limit for every entry: matrix_transform_vertex also takes a fifth
// argument and matrix_stack_push an optional first, and both look at argc to find out.
constexpr Function3DEntry kMatrixEntries[] = {
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, 9},
    {"matrix_build_lookat", F_MatrixBuildLookAt, 9},
    {"matrix_build_projection_ortho", F_MatrixBuildOrtho, 4},
    {"matrix_build_projection_perspective", F_MatrixBuildPerspective, 4},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildPerspectiveFov, 4},
    {"matrix_multiply", F_MatrixMultiply, 2},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
    {"matrix_inverse", F_MatrixInverse, 1},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
    {"draw_flush", F_DrawFlush, 0},
    {"matrix_stack_push", F_MatrixStackPush, 0},
    {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},
    {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_top", F_MatrixStackTop, 0},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},
};

constexpr Function3DEntry kLightEntries[] = {
    {"draw_light_define_ambient", F_LightDefineAmbient, 1},
    {"draw_light_define_direction", F_LightDefineDirection, 5},
    {"draw_light_define_point", F_LightDefinePoint, 6},
    {"draw_light_enable", F_LightEnable, 2},
    {"draw_set_lighting", F_SetLighting, 1},
    {"draw_light_get_ambient", F_LightGetAmbient, 0},
    {"draw_light_get", F_LightGet, 1},
    {"draw_get_lighting", F_GetLighting, 0},
};

void AddAll(const Function3DEntry* entries, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        Function_Add(entries[i].name, entries[i].function, entries[i].argCount, true);
}

} // namespace

void Function_3D_Register() {
    AddAll(kMatrixEntries, int32_t(sizeof kMatrixEntries / sizeof kMatrixEntries[0]));
    int32_t gpuCount = 0;
    const Function3DEntry* gpu = Function_3D_GpuEntries(&gpuCount);
    AddAll(gpu, gpuCount);
    AddAll(kLightEntries, int32_t(sizeof kLightEntries / sizeof kLightEntries[0]));
    // The stack starts as static storage full of zeros. Without this the base would be a zero
    // matrix, and every product pushed onto it would be zero as well.
    SetBaseIdentity();
}
