// The gpu builtins of the "3D" family: single render states, blending, fog, the sampler states of
// the eight stages, the renderer values outside the state manager, and the whole state saved on the
// manager's stack or exchanged as a ds_map.
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/NumberCast.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// Every read and write of a render or sampler state in these builtins goes through this one
// accessor, so they all work on the same global manager. The drawing depth, sprite culling and the
// scissor are globals of their own and don't pass through here.
RenderStateManager& States() {
    return g_RenderStateManager;
}

// The old value is freed before the number is written because result may already hold something.
// Builtins call this twice as a rule: once for the answer a failed call gives, then again for the
// real answer, so it must work on a result that was set a moment ago.
void GpuSetReal(RValue& result, double value) {
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

// Callers set their preset result first and then return at once when this is false. A call with
// the wrong number of arguments therefore reports its message, changes no state and leaves the
// preset as its answer.
bool CountIs(int32_t argc, int32_t count, const char* message) {
    if (argc == count) return true;
    QxError_NoArgs(message);
    return false;
}

// The manager holds each state as 32 bits, so float states such as fog distances and mip bias
// travel as their bit pattern and not as a converted number: 1.0f becomes 0x3F800000, where a
// plain cast would give 1. memcpy is the well-defined way to do this in C++.
uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The inverse of FloatBits: 0x3F800000 gives 1.0f again, with no rounding in either direction. Use
// it on a state only if the setter wrote that state through FloatBits, otherwise a small integer
// turns into a tiny meaningless float.
float BitsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The array an argument holds with exactly (or, with atLeast, at least) count elements; null otherwise.
RValueArray* ArrayOf(RValue* arg, int32_t count, bool atLeast) {
    // The kind must be tested before pArray is read, because the payload means something else for
    // other kinds. The null test then covers an array value without storage, which callers treat
    // like an array of the wrong length.
    if (RValue_Kind(arg) != VALUE_ARRAY || arg->pArray == nullptr) return nullptr;
    const int32_t length = Array_GetLength(arg->pArray);
    return (atLeast ? length >= count : length == count) ? arg->pArray : nullptr;
}

// The values of a setter that takes n numbers or one array of n (at least n with atLeast): pointers
// to the n values, or false after the builtin's message.
bool Values(int32_t argc, RValue* args, int32_t n, bool atLeast, const char* countMessage,
            const char* arrayMessage, RValue** out) {
    // The plain form is tested first. All callers pass n as 2 or 4, so a single argument can only
    // mean the array form; with n equal to 1 the two forms could not be told apart.
    if (argc == n) {
        for (int32_t i = 0; i < n; ++i) out[i] = &args[i];
        return true;
    }
    if (argc != 1) {
        QxError_NoArgs(countMessage);
        return false;
    }
    // A single argument that is no array and an array of the wrong length give the same array
    // message. With n = 4 and atLeast false, an array of 5 is refused; with n = 2 and atLeast true
    // it is accepted and its last 3 elements are ignored.
    RValueArray* array = ArrayOf(&args[0], n, atLeast);
    if (array == nullptr) {
        QxError_NoArgs(arrayMessage);
        return false;
    }
    // The pointers lead into the array itself, as the ones above lead into args. They are meant
    // for use within the current call only, and out must have room for n of them.
    for (int32_t i = 0; i < n; ++i) out[i] = Array_GetElement(array, i);
    return true;
}

// ---- Single render states ----------------------------------------------------------------------

enum class Read { Int, Bool, CmpFunc, StencilOp };

// One row drives both F_StateSet and F_StateGet for a state. How the argument is read and how the
// answer is shaped are independent: gpu_set_blendenable reads an integer, so 5 is passed on as 5,
// yet its getter answers 1 because oneZero is set.
struct StateBuiltin {
    int32_t state;
    Read read;
    bool oneZero; // the getter answers 1 or 0
    const char* setMessage;
    const char* getMessage;
};

// The row order is tied to StateRow below, which indexes this table at compile time. The first
// number of a row is the manager's state number and has nothing to do with the row's position: row
// 0 is state 25, row 9 is state 1.
constexpr StateBuiltin kStates[] = {
    {25, Read::Bool, true, "gpu_set_stencil_enable() - should be passed a single parameter",
     "gpu_get_stencil_enable() - shouldn't take any arguments"},
    {29, Read::CmpFunc, false, "gpu_set_stencil_func() - should be given a single parameter",
     "gpu_get_stencil_func() - shouldn't take any arguments"},
    {30, Read::Int, false, "gpu_set_stencil_ref() - should be given a single parameter",
     "gpu_get_stencil_ref() - shouldn't take any arguments"},
    {31, Read::Int, false, "gpu_set_stencil_read_mask() - should be given a single parameter",
     "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
    {32, Read::Int, false, "gpu_set_stencil_write_mask() - should be given a single parameter",
     "gpu_get_stencil_write_mask() - shouldn't take any arguments"},
    {26, Read::StencilOp, false, "gpu_set_stencil_fail() - should be passed a single parameter",
     "gpu_get_stencil_fail() - shouldn't take any arguments"},
    {27, Read::StencilOp, false, "gpu_set_stencil_depth_fail() - should be passed a single parameter",
     "gpu_get_stencil_depth_fail() - shouldn't take any arguments"},
    {28, Read::StencilOp, false, "gpu_set_stencil_pass() - should be passed a single parameter",
     "gpu_get_stencil_pass() - shouldn't take any arguments"},
    {12, Read::Int, true,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_blendenable() - shouldn't take any arguments"},
    {1, Read::Int, true,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_ztestenable() - shouldn't take any arguments"},
    {9, Read::Int, false, "gpu_set_zfunc() - should be passed a single parameter",
     "gpu_get_zfunc() - shouldn't take any arguments"},
    {4, Read::Bool, true,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {8, Read::Int, false, "gpu_set_cullmode() - should be passed a single parameter",
     "gpu_get_cullmode() - shouldn't take any arguments"},
    {5, Read::Bool, true,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {10, Read::Int, false,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)",
     "gpu_get_alphatestref() - shouldn't take any arguments"},
};
// Each name is the position of its row in kStates, so a row added, removed or moved there needs
// the same change here. A mismatch still compiles and makes a builtin work on another state with
// another builtin's messages.
enum StateRow {
    kStencilEnable,
    kStencilFunc,
    kStencilRef,
    kStencilReadMask,
    kStencilWriteMask,
    kStencilFail,
    kStencilDepthFail,
    kStencilPass,
    kBlendEnable,
    kZTestEnable,
    kZFunc,
    kZWriteEnable,
    kCullMode,
    kAlphaTestEnable,
    kAlphaTestRef,
};

// Row is a template parameter because a builtin is a bare function pointer with no room for extra
// data; every row gets its own instance for the registration table. The result is -1 whether the
// state was set or not.
template <int Row> void F_StateSet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const StateBuiltin& b = kStates[Row];
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 1, b.setMessage)) return;
    uint32_t value = 0;
    if (b.read == Read::Bool) {
        value = QxGetBool(args, 0) ? 1 : 0;
    } else {
        const int32_t n = QxGetInt32(args, 0);
        // The range tests come before SetRenderState, so a refused value leaves the old state in
        // place. Both accept 1 to 8; only the message differs. The Int rows have no such test and
        // pass their number on as it is.
        if (b.read == Read::CmpFunc && (n < 1 || n > 8)) {
            QxError_NoArgs("Invalid argument cmp_func - should be one of the cmpfunc_* constants");
            return;
        }
        if (b.read == Read::StencilOp && (n < 1 || n > 8)) {
            QxError_NoArgs("Invalid argument stencil_op - should be one of the stencilop_* constants");
            return;
        }
        // A negative number wraps to the unsigned value with the same bits: a mask of -1 becomes
        // 0xFFFFFFFF, that is, all 32 bits set.
        value = uint32_t(n);
    }
    States().SetRenderState(b.state, value);
}

// The preset of 0 is the answer after a wrong argument count. Without oneZero the state is widened
// as an unsigned number, so 0xFFFFFFFF reads as 4294967295 and not as -1.
template <int Row> void F_StateGet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    const StateBuiltin& b = kStates[Row];
    GpuSetReal(result, 0.0);
    if (!CountIs(argc, 0, b.getMessage)) return;
    const uint32_t value = States().GetRenderState(b.state);
    GpuSetReal(result, b.oneZero ? (value != 0 ? 1.0 : 0.0) : double(value));
}

// ---- Renderer values ---------------------------------------------------------------------------

void F_SetDepth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 1, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"))
        return;
    // The depth is kept as a float, so F_GetDepth returns the rounded number: 0.1 reads back as
    // about 0.100000001. Scripts that compare the depth they set with the one they get must allow
    // for this.
    g_DrawDepth = Double_ToFloat(QxGetReal(args, 0));
}

void F_GetDepth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    GpuSetReal(result, 0.0);
    if (!CountIs(argc, 0, "gpu_get_depth() - shouldn't take any arguments")) return;
    GpuSetReal(result, double(g_DrawDepth));
}

// The renderer keeps whether sprites may be culled; scripts speak of the same switch.
void F_SetSpriteCull(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 1, "gpu_set_sprite_cull() - should be given a single parameter")) return;
    g_SpriteCullEnabled = QxGetBool(args, 0);
}

void F_GetSpriteCull(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    GpuSetReal(result, 0.0);
    if (!CountIs(argc, 0, "gpu_get_sprite_cull() - shouldn't take any arguments")) return;
    GpuSetReal(result, g_SpriteCullEnabled ? 1.0 : 0.0);
}

void F_SetFog(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    RValue* v[4];
    if (!Values(argc, args, 4, false,
                "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                "gpu_set_fog() - invalid array (must be 4 values)", v))
        return;
    // Each v[i] points at a single value, so it is handed over as an argument list whose element 0
    // is wanted. All four values are converted before the first state is written, which keeps
    // reading the arguments apart from changing state.
    const int32_t enable = QxGetInt32(v[0], 0);
    const int32_t colour = QxGetInt32(v[1], 0);
    const float start = QxGetFloat(v[2], 0);
    const float end = QxGetFloat(v[3], 0);
    States().SetRenderState(13, uint32_t(enable));
    // Turning fog off touches state 13 alone. Colour, start and end keep their last values and
    // F_GetFog goes on reporting them.
    if (enable == 0) return;
    // The alpha of the script colour is replaced by 255. Start and end are stored as float bits,
    // so F_GetFog must undo that with BitsFloat; the colour is an ordinary integer state.
    States().SetRenderState(15, GR_ColourWithAlpha(uint32_t(colour), 255));
    States().SetRenderState(17, FloatBits(start));
    States().SetRenderState(18, FloatBits(end));
}

void F_GetFog(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The order is the one F_SetFog takes: enable, colour, start, end. Enable is reduced to 1 or
    // 0, while the colour is the stored state, after GR_ColourWithAlpha has worked on it. The
    // argument count is not checked here, unlike in most getters.
    const double values[4] = {
        States().GetRenderState(13) != 0 ? 1.0 : 0.0, double(States().GetRenderState(15)),
        double(BitsFloat(States().GetRenderState(17))), double(BitsFloat(States().GetRenderState(18)))};
    Array_SetReals(&result, values, 4);
}

// ---- Blending ----------------------------------------------------------------------------------

void SetFactors(uint32_t source, uint32_t destination, uint32_t sourceAlpha, uint32_t destinationAlpha,
                uint32_t separate) {
    // The alpha factors are written even when separate is 0. Setters without alpha arguments pass
    // the colour pair twice, which keeps states 34 and 35 equal to 6 and 7; F_GetBlendMode depends
    // on that to recognise a mode.
    States().SetRenderState(6, source);
    States().SetRenderState(7, destination);
    States().SetRenderState(34, sourceAlpha);
    States().SetRenderState(35, destinationAlpha);
    States().SetRenderState(33, separate);
}

// Script blend equations 1..5 and the manager's equation codes.
uint32_t EquationCode(int32_t script) {
    // The index is the script number less one: 2 gives code 4 and 5 gives code 2. Numbers outside
    // 1 to 5 fall back to code 0, which is script equation 1, so a bad argument selects the first
    // equation and raises no error.
    static constexpr uint32_t kCodes[] = {0, 4, 1, 3, 2};
    return script >= 1 && script <= 5 ? kCodes[script - 1] : 0;
}
double EquationScript(uint32_t code) {
    // This must stay the exact inverse of kCodes. Script equation 4 is stored as code 3, and entry
    // 3 here is 4 again. A code above 4 reads as equation 1, matching the fallback in
    // EquationCode.
    static constexpr double kScripts[] = {1, 3, 5, 4, 2};
    return code <= 4 ? kScripts[code] : 1.0;
}

void F_SetBlendMode(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 1, "gpu_set_blendmode() - should be passed a single parameter")) return;
    struct Mode {
        uint32_t source, destination, equation;
    };
    // The row is the script's mode number. The equation column holds manager codes, not script
    // numbers: code 3 in row 4 is script equation 4, and code 2 in row 5 is script equation 5.
    // Factors go to the manager in the numbering scripts use, without translation.
    static constexpr Mode kModes[] = {{5, 6, 0}, {5, 2, 0}, {5, 4, 0}, {1, 4, 0}, {2, 2, 3}, {5, 2, 2}};
    const int32_t mode = QxGetInt32(args, 0);
    // A mode outside 0 to 5 is treated as mode 0, giving factors 5 and 6 with equation code 0. The
    // test also keeps the index inside the table.
    const Mode& m = kModes[mode >= 0 && mode <= 5 ? mode : 0];
    SetFactors(m.source, m.destination, m.source, m.destination, 0);
    // The equation is written for colour and alpha in every mode, so going from mode 4 back to
    // mode 0 also undoes the equation and not only the factors.
    States().SetRenderState(36, m.equation);
    States().SetRenderState(37, m.equation);
}

void F_SetBlendModeExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    RValue* v[2];
    // This is the one setter that accepts an array longer than it needs; the first two elements
    // count. It changes factors and the separate switch but leaves the equations in states 36 and
    // 37 alone.
    if (!Values(argc, args, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
                "gpu_set_blendmode_ext() - invalid array (must be 2 values)", v))
        return;
    const uint32_t source = uint32_t(QxGetInt32(v[0], 0));
    const uint32_t destination = uint32_t(QxGetInt32(v[1], 0));
    SetFactors(source, destination, source, destination, 0);
}

void F_SetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    RValue* v[4];
    if (!Values(argc, args, 4, false, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", v))
        return;
    uint32_t f[4];
    for (int i = 0; i < 4; ++i) f[i] = uint32_t(QxGetInt32(v[i], 0));
    // The array or argument order is source, destination, source alpha, destination alpha, as
    // SetFactors takes them. The final 1 in state 33 marks the alpha pair as separate; the setters
    // with a single pair write 0 there.
    SetFactors(f[0], f[1], f[2], f[3], 1);
}

void F_SetBlendEquation(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 1, "gpu_set_blendequation() - should be passed a single parameter")) return;
    const uint32_t code = EquationCode(QxGetInt32(args, 0));
    // One equation serves colour and alpha, so both states get the same code. State 33 is shared
    // with the blend factors: this call clears it, and the separate-alpha form below sets it,
    // whatever the factor setters wrote before.
    States().SetRenderState(36, code);
    States().SetRenderState(37, code);
    States().SetRenderState(33, 0);
}

void F_SetBlendEquationSepAlpha(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 2, "gpu_set_blendequation_sepalpha() - should be passed two parameters")) return;
    // Both numbers are translated separately, so one bad number falls back to equation 1 without
    // affecting the other: (3, 9) stores codes 1 and 0.
    const uint32_t colour = EquationCode(QxGetInt32(args, 0));
    const uint32_t alpha = EquationCode(QxGetInt32(args, 1));
    States().SetRenderState(36, colour);
    States().SetRenderState(37, alpha);
    States().SetRenderState(33, 1);
}

void F_SetColourWriteEnable(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    RValue* v[4];
    if (!Values(argc, args, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
                "gpu_set_colourwriteenable() - invalid array (must be 4 values)", v))
        return;
    // Four on/off values are packed into one state, the first in bit 0. The arguments (1, 1, 1, 0)
    // give 1 + 2 + 4 = 7, and any nonzero number counts as on. F_GetColourWriteEnable unpacks in
    // the same order.
    uint32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (QxGetInt32(v[i], 0) != 0) mask |= 1u << i;
    States().SetRenderState(24, mask);
}

void F_GetBlendMode(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 0, "gpu_get_blendmode() - shouldn't take any arguments")) return;
    const uint32_t source = States().GetRenderState(6), destination = States().GetRenderState(7);
    // A single mode number can only describe equal factors for colour and alpha, so a differing
    // alpha pair ends here with the preset -1. After separate factors of 5, 6, 1, 6, for example,
    // source 5 and source alpha 1 differ.
    if (source != States().GetRenderState(34) || destination != States().GetRenderState(35)) return;
    struct Pair {
        uint32_t source, destination;
    };
    // The rows repeat the factor pairs of modes 0 to 3 in F_SetBlendMode and must change with
    // them. Their pairs differ from each other, so at most one row matches; a pair that is not
    // listed leaves the answer at -1.
    static constexpr Pair kModes[] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};
    for (int mode = 0; mode < 4; ++mode)
        if (kModes[mode].source == source && kModes[mode].destination == destination)
            GpuSetReal(result, mode);
}

// A getter of render states as an array (result preset -1).
template <int Count>
void StatesArray(RValue& result, int32_t argc, const char* message, const int (&states)[Count]) {
    // Count is deduced from the braced list at the call, so {6, 7} makes a two-element answer and
    // the array follows the order of the list. A wrong argument count leaves the number -1 instead
    // of an array.
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 0, message)) return;
    double values[Count];
    for (int i = 0; i < Count; ++i) values[i] = double(States().GetRenderState(states[i]));
    Array_SetReals(&result, values, Count);
}

void F_GetBlendModeExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    StatesArray(result, argc, "gpu_get_blendmode_ext() - shouldn't take any arguments", {6, 7});
}

void F_GetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    StatesArray(result, argc, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments",
                {6, 7, 34, 35});
}

// State is the manager's state number itself, not a table row as in F_StateGet. The message is
// chosen at compile time, and its last branch takes every other number, so a further instance
// would need a branch of its own.
template <int State> void F_GetBlendFactor(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    static constexpr const char* kMessage =
        State == 6    ? "gpu_get_blendmode_src() - shouldn't take any arguments"
        : State == 7  ? "gpu_get_blendmode_dest() - shouldn't take any arguments"
        : State == 34 ? "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"
                      : "gpu_get_blendmode_destalpha() - shouldn't take any arguments";
    GpuSetReal(result, 0.0);
    if (!CountIs(argc, 0, kMessage)) return;
    GpuSetReal(result, double(States().GetRenderState(State)));
}

void F_GetBlendEquation(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    GpuSetReal(result, 0.0);
    if (!CountIs(argc, 0, "gpu_get_blendequation() - shouldn't take any arguments")) return;
    // The colour equation in state 36 stands for both. Where colour and alpha were set apart,
    // F_GetBlendEquationSepAlpha is the getter that shows the second one.
    GpuSetReal(result, EquationScript(States().GetRenderState(36)));
}

void F_GetBlendEquationSepAlpha(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 0, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments")) return;
    const double values[2] = {EquationScript(States().GetRenderState(36)),
                              EquationScript(States().GetRenderState(37))};
    Array_SetReals(&result, values, 2);
}

void F_GetColourWriteEnable(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    GpuSetReal(result, 0.0);
    if (!CountIs(argc, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
    const uint32_t mask = States().GetRenderState(24);
    double values[4];
    // Bit i becomes element i, so a mask of 7 gives [1, 1, 1, 0]. That array can be passed
    // straight back to F_SetColourWriteEnable.
    for (int i = 0; i < 4; ++i) values[i] = (mask >> i) & 1u ? 1.0 : 0.0;
    Array_SetReals(&result, values, 4);
}

// ---- Sampler states ----------------------------------------------------------------------------

enum class SamplerValue { Filter, Repeat, Int, Float, Aniso };

// One row serves four builtins: set and get, each for all stages or for one named stage. The
// setters write every state listed in states, while the getters read only the first, which assumes
// the pair is kept equal.
struct SamplerBuiltin {
    int32_t states[2]; // the second -1 when one state
    SamplerValue value;
    // This is what the getters answer when the argument count is wrong or the stage does not
    // exist. It is 0 for the two on/off rows and -1 for the rest.
    double getPreset;
    const char* messages[4]; // setter, _ext setter, getter, _ext getter
};

// Rows are picked by SamplerRow, so both orders must stay in step. Filter covers states 0 and 1,
// and repeat covers states 2 and 3; kSamplerKeys lists those four separately, so a state map can
// set the halves of a pair to different values.
constexpr SamplerBuiltin kSamplers[] = {
    {{0, 1},
     SamplerValue::Filter,
     0.0,
     {"gpu_set_texfilter() - should be passed a single parameter",
      "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)",
      "gpu_get_texfilter() - shouldn't take any arguments",
      "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"}},
    {{2, 3},
     SamplerValue::Repeat,
     0.0,
     {"gpu_set_texrepeat() - should be passed a single parameter",
      "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)",
      "gpu_get_texrepeat() - shouldn't take any arguments",
      "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"}},
    {{4, -1},
     SamplerValue::Int,
     -1.0,
     {"gpu_set_texmipfilter() - should be passed a single parameter",
      "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
      "gpu_get_texmipfilter() - shouldn't take any arguments",
      "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"}},
    {{7, -1},
     SamplerValue::Float,
     -1.0,
     {"gpu_set_texmipbias() - should be passed a single parameter",
      "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
      "gpu_get_texmipbias() - shouldn't take any parameters",
      "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"}},
    {{5, -1},
     SamplerValue::Float,
     -1.0,
     {"gpu_set_texminmip() - should be passed a single parameter",
      "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
      "gpu_get_texminmip() - shouldn't take any parameters",
      "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"}},
    {{6, -1},
     SamplerValue::Float,
     -1.0,
     {"gpu_set_texmaxmip() - should be passed a single parameter",
      "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
      "gpu_get_texmaxmip() - shouldn't take any parameters",
      "gpu_get_texmaxmip_ext() - should take stage index"}},
    {{8, -1},
     SamplerValue::Aniso,
     -1.0,
     {"gpu_set_texmaxaniso() - should be passed a single parameter",
      "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
      "gpu_get_texmaxaniso() - shouldn't take any parameters",
      "gpu_get_texmaxaniso_ext() - should take stage index"}},
    {{9, -1},
     SamplerValue::Int,
     -1.0,
     {"gpu_set_texmipenable() - should be passed a single parameter",
      "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
      "gpu_get_texmipenable() - shouldn't take any parameters",
      "gpu_get_texmipenable_ext() - should take stage index"}},
};
// These are row positions in kSamplers, not sampler state numbers: kMipBias is row 3 but its state
// is 7. The number goes into the templates below as Row.
enum SamplerRow { kFilter, kRepeat, kMipFilter, kMipBias, kMinMip, kMaxMip, kMaxAniso, kMipEnable };

// The state value an argument asks for; false (printed) for an anisotropy outside 1 to 16.
bool SamplerValueOf(const SamplerBuiltin& b, RValue* args, int32_t i, uint32_t* out) {
    switch (b.value) {
    case SamplerValue::Filter:
        *out = QxGetBool(args, i) ? 1 : 0;
        return true;
    // Repeat is stored inverted: true becomes 0 and false becomes 1. SamplerResult turns it round
    // again, so the two must be changed together.
    case SamplerValue::Repeat:
        *out = QxGetBool(args, i) ? 0 : 1;
        return true;
    case SamplerValue::Float:
        *out = FloatBits(QxGetFloat(args, i));
        return true;
    case SamplerValue::Aniso: {
        const int32_t n = QxGetInt32(args, i);
        // The check comes before out is written, so a refused value never reaches the manager.
        // Unlike the other argument failures here it prints to the console and does not raise an
        // error through QxError_NoArgs.
        if (n < 1 || n > 16) {
            g_MainConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
            return false;
        }
        *out = uint32_t(n);
        return true;
    }
    // Int leaves the switch for the shared tail below, which takes the number as it is, without a
    // range check.
    case SamplerValue::Int:
        break;
    }
    *out = uint32_t(QxGetInt32(args, i));
    return true;
}

void SetSampler(const SamplerBuiltin& b, int32_t sampler, uint32_t value) {
    // A row with a single state has -1 in the second place, and the sign test skips it. Without
    // the test, -1 would be passed on as a state number.
    for (int32_t state : b.states)
        if (state >= 0) States().SetSamplerState(sampler, state, value);
}

double SamplerResult(const SamplerBuiltin& b, int32_t sampler) {
    // For a paired row the second state is not looked at. If a state map gave magfilter0 the value
    // 1 and minfilter0 the value 0, the filter getter answers 1 for stage 0.
    const uint32_t value = States().GetSamplerState(sampler, b.states[0]);
    switch (b.value) {
    case SamplerValue::Filter:
        return value == 1 ? 1.0 : 0.0;
    case SamplerValue::Repeat:
        return value == 0 ? 1.0 : 0.0;
    case SamplerValue::Float:
        return double(BitsFloat(value));
    default:
        return double(value);
    }
}

template <int Row> void F_SamplerSet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const SamplerBuiltin& b = kSamplers[Row];
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 1, b.messages[0])) return;
    uint32_t value = 0;
    if (!SamplerValueOf(b, args, 0, &value)) return;
    // The value was converted once before the loop, so a refused anisotropy leaves every stage
    // unchanged and its message is printed once, not per stage.
    for (int32_t sampler = 0; sampler < kSamplerCount; ++sampler) SetSampler(b, sampler, value);
}

template <int Row> void F_SamplerSetExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const SamplerBuiltin& b = kSamplers[Row];
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 2, b.messages[1])) return;
    uint32_t value = 0;
    // The value is argument 1 and is converted before the stage in argument 0. An anisotropy of 20
    // is therefore reported even when the stage is out of range too.
    if (!SamplerValueOf(b, args, 1, &value)) return;
    const int32_t stage = QxGetInt32(args, 0);
    // A stage outside the valid range is ignored without a message; the answer is -1 in either
    // case, so a script can't tell the difference.
    if (stage >= 0 && stage < kSamplerCount) SetSampler(b, stage, value);
}

template <int Row> void F_SamplerGet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    const SamplerBuiltin& b = kSamplers[Row];
    GpuSetReal(result, b.getPreset);
    if (!CountIs(argc, 0, b.messages[2])) return;
    // Stage 0 answers for all stages. This holds after the setter without a stage, but once the
    // _ext setter has changed single stages, F_SamplerGetExt is needed to see them.
    GpuSetReal(result, SamplerResult(b, 0));
}

template <int Row> void F_SamplerGetExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const SamplerBuiltin& b = kSamplers[Row];
    GpuSetReal(result, b.getPreset);
    if (!CountIs(argc, 1, b.messages[3])) return;
    const int32_t stage = QxGetInt32(args, 0);
    // An invalid stage keeps the row's preset: 0 for filter and repeat, where it looks the same as
    // off, and -1 for the others.
    if (stage >= 0 && stage < kSamplerCount) GpuSetReal(result, SamplerResult(b, stage));
}

// ---- The whole state ---------------------------------------------------------------------------

struct StateKey {
    // For a render state this is the full map key. For a sampler state it is only the stem, to
    // which the stage number is added, as in mipbias3.
    const char* key;
    int32_t state;
    bool isFloat;
};
// F_GetState writes these keys and ApplyEntry reads them, so a row added here works in both
// directions. The isFloat flag must agree with how the setter stores the state; fogstart and
// fogend are the two float states. The key alphatestfunc reaches state 11, which has no builtin of
// its own in this family.
constexpr StateKey kRenderKeys[] = {
    {"blendenable", 12, false},
    {"ztestenable", 1, false},
    {"zfunc", 9, false},
    {"zwriteenable", 4, false},
    {"fogenable", 13, false},
    {"fogcolor", 15, false},
    {"fogstart", 17, true},
    {"fogend", 18, true},
    {"cullmode", 8, false},
    {"srcblend", 6, false},
    {"destblend", 7, false},
    {"srcblendalpha", 34, false},
    {"destblendalpha", 35, false},
    {"sepalphaenable", 33, false},
    {"colorwriteenable", 24, false},
    {"alphatestenable", 5, false},
    {"alphatestref", 10, false},
    {"alphatestfunc", 11, false},
    {"stencilenable", 25, false},
    {"stencilfunc", 29, false},
    {"stencilref", 30, false},
    {"stencilreadmask", 31, false},
    {"stencilwritemask", 32, false},
    {"stencilfail", 26, false},
    {"stencilzfail", 27, false},
    {"stencilpass", 28, false},
};
// No stem may be the beginning of another, because ApplyEntry settles on the first stem that
// matches. The values are raw states, so addressu and addressv hold 0 where gpu_get_texrepeat
// answers 1.
constexpr StateKey kSamplerKeys[] = {
    {"magfilter", 0, false}, {"minfilter", 1, false}, {"mipfilter", 4, false}, {"addressu", 2, false},
    {"addressv", 3, false},  {"mipmip", 5, true},     {"maxmip", 6, true},     {"mipbias", 7, true},
    {"maxaniso", 8, false},  {"mipenable", 9, false},
};

// Map values are the stored numbers, without the reshaping the single getters do: a blend
// equation, a flag or a repeat state is not translated. Only float states are turned back from
// bits, so that the map shows 0.5 and not 1056964608.
double Exported(uint32_t value, bool isFloat) {
    return isFloat ? double(BitsFloat(value)) : double(value);
}

// The result is left as the caller prepared it, and the arguments are not looked at. Each push is
// meant to be paired with a later gpu_pop_state, since the saved state stays on the manager's
// stack until then.
void F_PushState(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    States().PushState();
}

void F_PopState(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    States().PopState(false);
}

void F_GetState(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The lock is taken before the map is created and held until the function returns, so another
    // thread that uses the mutex can't see or change the map while it is being filled.
    DsMutexLock lock;
    // Each call makes a new map, and its index is the answer. Nothing here destroys it, so a
    // script that calls this every frame has to destroy the maps itself.
    const int32_t map = DsMap_CreateFromPairs(0);
    for (const StateKey& k : kRenderKeys)
        DsMap_AddReal(map, k.key, Exported(States().GetRenderState(k.state), k.isFloat));
    char key[32];
    for (const StateKey& k : kSamplerKeys) {
        for (int32_t sampler = 0; sampler < kSamplerCount; ++sampler) {
            // The stage follows the stem directly, from magfilter0 up to mipenable7 with eight
            // stages. The longest stem has 9 characters, so with one digit and the terminator 11
            // of the 32 bytes are used.
            std::snprintf(key, sizeof key, "%s%d", k.key, sampler);
            DsMap_AddReal(map, key, Exported(States().GetSamplerState(sampler, k.state), k.isFloat));
        }
    }
    GpuSetReal(result, map);
}

// The sampler a key's suffix names: one to nine decimal digits and nothing else; -1 otherwise.
int32_t SamplerSuffix(const char* suffix) {
    int64_t n = 0;
    int32_t digits = 0;
    for (const char* p = suffix; *p != '\0'; ++p) {
        // The digit count is tested before n grows, so the largest result is 999999999, which fits
        // an int32_t. Leading zeros are accepted: "07" gives 7.
        if (*p < '0' || *p > '9' || ++digits > 9) return -1;
        n = n * 10 + (*p - '0');
    }
    // A bare stem such as "magfilter" has no digits and must give -1. Returning the 0 left in n
    // would make it set stage 0.
    return digits == 0 ? -1 : int32_t(n);
}

// The number a stored value holds; false for values that are no number (they set nothing).
bool StoredNumber(const RValue* v, double* out) {
    switch (RValue_Kind(v)) {
    // Reals and booleans share a case because both keep their number in val. The integer kinds
    // have fields of their own; a 64-bit integer beyond 2 to the power 53 may lose its lowest
    // digits in the double.
    case VALUE_REAL:
    case VALUE_BOOL:
        *out = v->val;
        return true;
    case VALUE_INT32:
        *out = double(v->v32);
        return true;
    case VALUE_INT64:
        *out = double(v->v64);
        return true;
    default:
        return false;
    }
}

// A float state keeps the float's bits; any other the number truncated to 32 bits (NaN and values
// out of range give what the conversion instruction gives, never undefined behaviour).
uint32_t StoredState(double number, bool isFloat) {
    // 2.9 becomes 2, and -1 becomes 0xFFFFFFFF. Going through a signed 64-bit integer keeps the
    // full unsigned 32-bit range, so 4294967295 exported by F_GetState returns to the same bits,
    // which it would not fit if converted to an int32_t.
    return isFloat ? FloatBits(Double_ToFloat(number)) : uint32_t(uint64_t(Double_TruncToInt64(number)));
}

void ApplyEntry(const char* key, double number) {
    if (key == nullptr) return;
    // Render keys must match in full, and they are tried before the sampler stems. Unknown keys
    // fall through both loops and are ignored, so a map may carry entries of the script's own.
    for (const StateKey& k : kRenderKeys) {
        if (std::strcmp(key, k.key) == 0) {
            States().SetRenderState(k.state, StoredState(number, k.isFloat));
            return;
        }
    }
    for (const StateKey& k : kSamplerKeys) {
        const size_t length = std::strlen(k.key);
        // Only the stem is compared here; the rest of the key goes to SamplerSuffix. For
        // "mipbias3" the stem takes 7 characters and "3" is left, which selects stage 3.
        if (std::strncmp(key, k.key, length) != 0) continue;
        const int32_t sampler = SamplerSuffix(key + length);
        if (sampler >= 0 && sampler < kSamplerCount)
            States().SetSamplerState(sampler, k.state, StoredState(number, k.isFloat));
        // The stem has matched, so the search ends even if the suffix was bad or the stage too
        // high. Since no other stem can fit the same key, going on would find nothing.
        return;
    }
}

void F_SetState(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GpuSetReal(result, -1.0);
    if (!CountIs(argc, 1, "gpu_set_state() - wrong number of arguments - should take ds_map")) return;
    const int32_t id = QxGetInt32(args, 0);
    // The flag carries the outcome out of the locked block, so that the error below is raised only
    // after the lock has been released.
    bool found = false;
    {
        DsMutexLock lock;
        if (CDS_Map* map = DsMap_Get(id)) {
            found = true;
            // Only the states named in the map change; the rest keep their values, and an empty
            // map is valid and changes nothing. Entries are applied in the map's own order, which
            // doesn't matter for the keys F_GetState writes because each names a different state.
            for (RValue* key = map->FindFirst(); key != nullptr; key = map->FindNext(key)) {
                // Number keys and the like are skipped before their text is asked for. Values that
                // are no number are passed over below in the same quiet way, so one odd entry does
                // not stop the others.
                if (RValue_Kind(key) != VALUE_STRING) continue;
                const DsMapElement* element = map->Find(key);
                double number = 0.0;
                if (element != nullptr && StoredNumber(&element->value, &number))
                    ApplyEntry(RValue_StringText(key), number);
            }
        }
    }
    if (!found) QxError_NoArgs("gpu_set_state() - ds_map index is invalid");
}

void F_GetScissor(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The old value has to be freed before the struct takes its place. The member names are the
    // ones F_SetScissor looks for, so the answer of this builtin can be passed back to it
    // unchanged.
    RValue_Free(&result);
    NewStruct(&result);
    static constexpr const char* kNames[] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) AddNumber(&result, kNames[i], g_GLTarget.scissor[i]);
}

// A struct with all of x, y, w and h, or four numbers; anything less changes nothing.
void F_SetScissor(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    int32_t r[4];
    // The struct form is tried first, whatever the argument count. If a member is missing the call
    // ends there, even when four or more arguments were given.
    if (argc >= 1 && RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj != nullptr) {
        static constexpr const char* kNames[] = {"x", "y", "w", "h"};
        for (int i = 0; i < 4; ++i) {
            RValue* member = args[0].pObj->FindVariable(kNames[i]);
            // The values collect in r and are applied after the last one is found, so a struct
            // without h does not leave a half-changed rectangle.
            if (member == nullptr) return;
            r[i] = QxGetInt32(member, 0);
        }
    } else if (argc >= 4) {
        for (int i = 0; i < 4; ++i) r[i] = QxGetInt32(args, i);
    } else {
        return;
    }
    // Drawing already collected in the batch belongs to the old rectangle, so it must be flushed
    // before the scissor changes. In the opposite order those earlier shapes would be clipped by
    // the new rectangle.
    Graphics::FlushBatch();
    Graphics::SetScissor(r[0], r[1], r[2], r[3]);
}

// The order here is the registration order. Two names may share a routine: gpu_set_texfilter and
// gpu_set_tex_filter run the same instance, as do both spellings of colour. The setters that take
// either numbers or an array are registered with -1, since their count varies; they check it
// themselves through Values.
constexpr Function3DEntry kGpuEntries[] = {
    {"gpu_set_sprite_cull", F_SetSpriteCull, 1},
    {"gpu_set_stencil_enable", F_StateSet<kStencilEnable>, 1},
    {"gpu_set_stencil_func", F_StateSet<kStencilFunc>, 1},
    {"gpu_set_stencil_ref", F_StateSet<kStencilRef>, 1},
    {"gpu_set_stencil_read_mask", F_StateSet<kStencilReadMask>, 1},
    {"gpu_set_stencil_write_mask", F_StateSet<kStencilWriteMask>, 1},
    {"gpu_set_stencil_fail", F_StateSet<kStencilFail>, 1},
    {"gpu_set_stencil_depth_fail", F_StateSet<kStencilDepthFail>, 1},
    {"gpu_set_stencil_pass", F_StateSet<kStencilPass>, 1},
    {"gpu_set_blendenable", F_StateSet<kBlendEnable>, 1},
    {"gpu_set_depth", F_SetDepth, 1},
    {"gpu_set_ztestenable", F_StateSet<kZTestEnable>, 1},
    {"gpu_set_zfunc", F_StateSet<kZFunc>, 1},
    {"gpu_set_zwriteenable", F_StateSet<kZWriteEnable>, 1},
    {"gpu_set_fog", F_SetFog, -1},
    {"gpu_set_cullmode", F_StateSet<kCullMode>, 1},
    {"gpu_set_blendmode", F_SetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_SetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_SetBlendModeExtSepAlpha, -1},
    {"gpu_set_blendequation", F_SetBlendEquation, 1},
    {"gpu_set_blendequation_sepalpha", F_SetBlendEquationSepAlpha, 2},
    {"gpu_set_colorwriteenable", F_SetColourWriteEnable, -1},
    {"gpu_set_colourwriteenable", F_SetColourWriteEnable, -1},
    {"gpu_set_alphatestenable", F_StateSet<kAlphaTestEnable>, 1},
    {"gpu_set_alphatestref", F_StateSet<kAlphaTestRef>, 1},
    {"gpu_set_texfilter", F_SamplerSet<kFilter>, 1},
    {"gpu_set_texfilter_ext", F_SamplerSetExt<kFilter>, 2},
    {"gpu_set_texrepeat", F_SamplerSet<kRepeat>, 1},
    {"gpu_set_texrepeat_ext", F_SamplerSetExt<kRepeat>, 2},
    {"gpu_set_tex_filter", F_SamplerSet<kFilter>, 1},
    {"gpu_set_tex_filter_ext", F_SamplerSetExt<kFilter>, 2},
    {"gpu_set_tex_repeat", F_SamplerSet<kRepeat>, 1},
    {"gpu_set_tex_repeat_ext", F_SamplerSetExt<kRepeat>, 2},
    {"gpu_set_tex_mip_filter", F_SamplerSet<kMipFilter>, 1},
    {"gpu_set_tex_mip_filter_ext", F_SamplerSetExt<kMipFilter>, 2},
    {"gpu_set_tex_mip_bias", F_SamplerSet<kMipBias>, 1},
    {"gpu_set_tex_mip_bias_ext", F_SamplerSetExt<kMipBias>, 2},
    {"gpu_set_tex_min_mip", F_SamplerSet<kMinMip>, 1},
    {"gpu_set_tex_min_mip_ext", F_SamplerSetExt<kMinMip>, 2},
    {"gpu_set_tex_max_mip", F_SamplerSet<kMaxMip>, 1},
    {"gpu_set_tex_max_mip_ext", F_SamplerSetExt<kMaxMip>, 2},
    {"gpu_set_tex_max_aniso", F_SamplerSet<kMaxAniso>, 1},
    {"gpu_set_tex_max_aniso_ext", F_SamplerSetExt<kMaxAniso>, 2},
    {"gpu_set_tex_mip_enable", F_SamplerSet<kMipEnable>, 1},
    {"gpu_set_tex_mip_enable_ext", F_SamplerSetExt<kMipEnable>, 2},
    {"gpu_get_sprite_cull", F_GetSpriteCull, 0},
    {"gpu_get_stencil_enable", F_StateGet<kStencilEnable>, 0},
    {"gpu_get_stencil_func", F_StateGet<kStencilFunc>, 0},
    {"gpu_get_stencil_ref", F_StateGet<kStencilRef>, 0},
    {"gpu_get_stencil_read_mask", F_StateGet<kStencilReadMask>, 0},
    {"gpu_get_stencil_write_mask", F_StateGet<kStencilWriteMask>, 0},
    {"gpu_get_stencil_fail", F_StateGet<kStencilFail>, 0},
    {"gpu_get_stencil_depth_fail", F_StateGet<kStencilDepthFail>, 0},
    {"gpu_get_stencil_pass", F_StateGet<kStencilPass>, 0},
    {"gpu_get_blendenable", F_StateGet<kBlendEnable>, 0},
    {"gpu_get_depth", F_GetDepth, 0},
    {"gpu_get_ztestenable", F_StateGet<kZTestEnable>, 0},
    {"gpu_get_zfunc", F_StateGet<kZFunc>, 0},
    {"gpu_get_zwriteenable", F_StateGet<kZWriteEnable>, 0},
    {"gpu_get_fog", F_GetFog, 0},
    {"gpu_get_cullmode", F_StateGet<kCullMode>, 0},
    {"gpu_get_blendmode", F_GetBlendMode, 0},
    {"gpu_get_blendmode_ext", F_GetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GetBlendModeExtSepAlpha, 0},
    {"gpu_get_blendmode_src", F_GetBlendFactor<6>, 0},
    {"gpu_get_blendmode_dest", F_GetBlendFactor<7>, 0},
    {"gpu_get_blendmode_srcalpha", F_GetBlendFactor<34>, 0},
    {"gpu_get_blendmode_destalpha", F_GetBlendFactor<35>, 0},
    {"gpu_get_blendequation", F_GetBlendEquation, 0},
    {"gpu_get_blendequation_sepalpha", F_GetBlendEquationSepAlpha, 0},
    {"gpu_get_colorwriteenable", F_GetColourWriteEnable, 0},
    {"gpu_get_colourwriteenable", F_GetColourWriteEnable, 0},
    {"gpu_get_alphatestenable", F_StateGet<kAlphaTestEnable>, 0},
    {"gpu_get_alphatestref", F_StateGet<kAlphaTestRef>, 0},
    {"gpu_get_texfilter", F_SamplerGet<kFilter>, 0},
    {"gpu_get_texfilter_ext", F_SamplerGetExt<kFilter>, 1},
    {"gpu_get_texrepeat", F_SamplerGet<kRepeat>, 0},
    {"gpu_get_texrepeat_ext", F_SamplerGetExt<kRepeat>, 1},
    {"gpu_get_tex_filter", F_SamplerGet<kFilter>, 0},
    {"gpu_get_tex_filter_ext", F_SamplerGetExt<kFilter>, 1},
    {"gpu_get_tex_repeat", F_SamplerGet<kRepeat>, 0},
    {"gpu_get_tex_repeat_ext", F_SamplerGetExt<kRepeat>, 1},
    {"gpu_get_tex_mip_filter", F_SamplerGet<kMipFilter>, 0},
    {"gpu_get_tex_mip_filter_ext", F_SamplerGetExt<kMipFilter>, 1},
    {"gpu_get_tex_mip_bias", F_SamplerGet<kMipBias>, 0},
    {"gpu_get_tex_mip_bias_ext", F_SamplerGetExt<kMipBias>, 1},
    {"gpu_get_tex_min_mip", F_SamplerGet<kMinMip>, 0},
    {"gpu_get_tex_min_mip_ext", F_SamplerGetExt<kMinMip>, 1},
    {"gpu_get_tex_max_mip", F_SamplerGet<kMaxMip>, 0},
    {"gpu_get_tex_max_mip_ext", F_SamplerGetExt<kMaxMip>, 1},
    {"gpu_get_tex_max_aniso", F_SamplerGet<kMaxAniso>, 0},
    {"gpu_get_tex_max_aniso_ext", F_SamplerGetExt<kMaxAniso>, 1},
    {"gpu_get_tex_mip_enable", F_SamplerGet<kMipEnable>, 0},
    {"gpu_get_tex_mip_enable_ext", F_SamplerGetExt<kMipEnable>, 1},
    {"gpu_push_state", F_PushState, 0},
    {"gpu_pop_state", F_PopState, 0},
    {"gpu_get_state", F_GetState, 0},
    {"gpu_set_state", F_SetState, 1},
    {"gpu_set_scissor", F_SetScissor, -1},
    {"gpu_get_scissor", F_GetScissor, 0},
};

} // namespace

// The count is derived from the table, so adding an entry needs no second change here. The pointer
// leads to constant static data: the caller may keep it and must not free it.
const Function3DEntry* Function_3D_GpuEntries(int32_t* count) {
    *count = int32_t(sizeof kGpuEntries / sizeof kGpuEntries[0]);
    return kGpuEntries;
}
