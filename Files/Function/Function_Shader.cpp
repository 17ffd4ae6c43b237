/*
 * Gives scripts the shader builtins: choosing a shader, looking up and setting its uniforms, and
 * reading texture texel sizes. The functions are private to this unit and reach scripts through
 * the table in Function_Shader_Register. A uniform setter checks and converts its values first,
 * then calls PrepareUniforms, and only then hands them to the shader layer, so a refused call
 * neither flushes the batch nor switches the program. Lookups resolve their shader through
 * AssetArg and keep their default result when it gives null.
 */
#include "Files/Function/Function_Shader.h"

#include <vector>

#include "Files/Base/NumberCast.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// The most values a scalar or vector setter sends.
constexpr int32_t kVectorValues = 4;
constexpr int32_t kMatrixFloats = 16;

// A kind the shader reference accessor refuses (it raises the reference error).
bool RefusedAsShader(const RValue* v) {
    // Only tests the kind and raises nothing itself. A reference to another kind of asset is
    // refused, while a real passes here and is left to the accessor.
    const int32_t kind = RValue_Kind(v);
    return kind == VALUE_UNDEFINED || kind == VALUE_OBJECT ||
           (kind == VALUE_REF && RValue_RefType(v) != REFTYPE_SHADER);
}

// The asset argument i names (a shader reference or an index); an index outside the table or an empty
// slot raises the out-of-table reference error. Null after any error.
ShaderAsset* AssetArg(const RValue* args, int32_t i) {
    // The table is passed along with its size so that the accessor can also turn down an index
    // that is in range but whose slot is empty.
    const int32_t index = QxGetRefBounded(args, i, REFTYPE_SHADER, g_ShaderCount,
                                          reinterpret_cast<void* const*>(g_Shaders), false, false);
    return Shader_Get(index);
}

// What every uniform setter does first: the values must reach the program the next draw uses, so
// vertices already batched go with the old values and a program asked for becomes active. With
// nothing batched and nothing pending there is nothing to send (scripts often set many uniforms in a
// row).
void PrepareUniforms() {
    // The flush comes before the pending program is applied, so vertices batched so far are sent
    // before this function switches programs. A batch type of -1 means nothing is batched.
    if (g_Batch.type != -1 || g_ShaderManager.pendingChanged) Graphics::FlushBatch();
    if (g_ShaderChangePending) Shader_ApplyPending();
}

// QxGetFloat and QxGetInt32 with the common case (a real) read in place.
float FloatArg(const RValue* args, int32_t i) {
    return RValue_Kind(&args[i]) == VALUE_REAL ? Double_ToFloat(args[i].val) : QxGetFloat(args, i);
}
int32_t UniformArg(const RValue* args) {
    // Keeps the low 32 bits of the 64-bit value, passing through unsigned types so that the
    // narrowing wraps: -1.0 stays -1 and 4294967298.0 becomes 2.
    return RValue_Kind(&args[0]) == VALUE_REAL ? int32_t(uint32_t(uint64_t(Double_TruncToInt64(args[0].val))))
                                               : QxGetInt32(args, 0);
}

// The array argument i, or null after "Illegal argument type" (not an array) or "Illegal array
// count" (fewer than least elements).
const RValueArray* ArrayArg(const RValue* args, int32_t i, int32_t least) {
    // The kind must be tested before pArray is used, because that member has meaning only for an
    // array value. The array returned still belongs to the argument, so callers must not free it.
    if (RValue_Kind(&args[i]) != VALUE_ARRAY || args[i].pArray == nullptr) {
        QxError("Illegal argument type");
        return nullptr;
    }
    const RValueArray* array = args[i].pArray;
    if (array->m_length < least) {
        QxError("Illegal array count");
        return nullptr;
    }
    return array;
}

// Up to four values after the uniform argument; false after "Illegal argument count" (no arguments).
template <class T, T (*Read)(const RValue*, int32_t)>
bool VectorArgs(int32_t argc, const RValue* args, T* values, int32_t* count) {
    if (argc < 1) {
        QxError("Illegal argument count");
        return false;
    }
    *count = argc - 1 < kVectorValues ? argc - 1 : kVectorValues;
    // Values start at argument 1, after the uniform. With argc 3 two values are read; with argc 7
    // the count stops at 4 and the last two are ignored; with argc 1 the count is 0 and the call
    // still succeeds.
    for (int32_t k = 0; k < *count; ++k) values[k] = Read(args, k + 1);
    return true;
}

void F_ShaderSet(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The kind is tested apart from the accessor because the accessor raises the error but may
    // return when errors are suppressed; the flag then keeps its index from being set as the
    // shader.
    const bool refused = RefusedAsShader(&args[0]);
    const int32_t index = QxGetRefIndex(args, 0, REFTYPE_SHADER, false);
    if (!refused) Shader_Set(index);
}

void F_ShaderGetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (const ShaderAsset* asset = AssetArg(args, 0)) QxCreateString(&result, asset->name);
}

void F_ShaderReset(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Shader_Reset();
}

void F_ShaderCurrent(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Reports the shader asked for, not what the graphics API has active. With none the result is
    // the plain number -1, not a reference.
    if (g_PendingShader != nullptr)
        RValue_SetRef(&result, REFTYPE_SHADER, g_PendingShader->index);
    else
        RValue_SetReal(&result, -1.0);
}

void F_ShaderGetUniform(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const ShaderAsset* asset = AssetArg(args, 0);
    // The name is read only once the shader is found; otherwise -1 stays as the result.
    if (asset != nullptr) RValue_SetReal(&result, Shader_GetUniformIndex(asset, QxGetString(args, 1)));
}

void F_ShaderGetSamplerIndex(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const ShaderAsset* asset = AssetArg(args, 0);
    if (asset != nullptr) RValue_SetReal(&result, Shader_GetSamplerIndex(asset, QxGetString(args, 1)));
}

void F_ShaderSetUniformI(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    double values[kVectorValues] = {};
    int32_t count = 0;
    // Integer uniforms are gathered as doubles, and the conversion to integers is left to
    // Shader_SetUniformI.
    if (!VectorArgs<double, QxGetReal>(argc, args, values, &count)) return;
    PrepareUniforms();
    Shader_SetUniformI(UniformArg(args), count, values);
}

void F_ShaderSetUniformF(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    float values[kVectorValues] = {};
    int32_t count = 0;
    if (!VectorArgs<float, FloatArg>(argc, args, values, &count)) return;
    PrepareUniforms();
    Shader_SetUniformF(UniformArg(args), count, values);
}

void F_ShaderSetUniformIArray(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const RValueArray* array = ArrayArg(args, 1, 1);
    if (array == nullptr) return;
    // ArrayArg has made sure of at least one element, so the vector is never empty when its data
    // is passed on.
    std::vector<int32_t> values(static_cast<size_t>(array->m_length));
    for (int32_t k = 0; k < array->m_length; ++k) values[size_t(k)] = RValue_ToInt32(&array->m_pItems[k]);
    PrepareUniforms();
    Shader_SetUniformIArray(QxGetInt32(args, 0), array->m_length, values.data());
}

void F_ShaderSetUniformFArray(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const RValueArray* array = ArrayArg(args, 1, 1);
    if (array == nullptr) return;
    // Four zeros follow the values, so a partly filled last element reads zeros.
    std::vector<float> values(static_cast<size_t>(array->m_length) + kVectorValues, 0.0f);
    for (int32_t k = 0; k < array->m_length; ++k)
        values[size_t(k)] = float(RValue_ToReal(&array->m_pItems[k]));
    PrepareUniforms();
    // The length passed is the script's own, without the padding. For five values sent to a
    // four-component uniform, the second element takes the fifth value and three of the zeros.
    Shader_SetUniformFArray(QxGetInt32(args, 0), array->m_length, values.data());
}

void F_ShaderSetUniformFBuffer(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 1);
    if (buffer == nullptr) return;
    const int32_t offset = QxGetInt32(args, 2);
    if (offset < 0) {
        QxError("Illegal Buffer Offset %d", offset);
        return;
    }
    const int32_t count = QxGetInt32(args, 3);
    // The offset is in bytes and the count in floats of 4 bytes; 64-bit arithmetic keeps a huge
    // count from wrapping past the test. In a 20-byte buffer, offset 8 with count 3 ends at 20 and
    // passes, while count 4 would end at 24 and is refused. A count of 0 is an error too.
    if (count <= 0 || int64_t(offset) + 4 * int64_t(count) > int64_t(buffer->m_size)) {
        QxError("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    PrepareUniforms();
    std::vector<float> values(static_cast<size_t>(count) + kVectorValues, 0.0f);
    for (int32_t k = 0; k < count; ++k) {
        RValue value;
        // Starts as a real zero, so the conversion below has a defined value to read even if the
        // peek stores nothing.
        RValue_SetReal(&value, 0.0);
        buffer->Peek(offset + 4 * k, BUFFER_F32, &value);
        values[size_t(k)] = float(RValue_ToReal(&value));
    }
    Shader_SetUniformFArray(QxGetInt32(args, 0), count, values.data());
}

void F_ShaderSetUniformMatrix(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    float world[kMatrixFloats];
    // The script names only the uniform; the value sent is the current world matrix, copied before
    // PrepareUniforms so that it is the matrix as it stood at the call.
    Graphics::GetMatrix(MATRIX_WORLD, world);
    PrepareUniforms();
    Shader_SetUniformMatrixArray(QxGetInt32(args, 0), 1, world);
}

void F_ShaderSetUniformMatrixArray(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const RValueArray* array = ArrayArg(args, 1, kMatrixFloats);
    if (array == nullptr) return;
    // Only whole matrices are sent: 40 elements give 40 / 16 = 2 matrices, and the last 8 elements
    // are ignored. ArrayArg required 16 elements, so there is at least one matrix.
    const int32_t matrices = array->m_length / kMatrixFloats;
    std::vector<float> values(static_cast<size_t>(matrices) * kMatrixFloats);
    for (size_t k = 0; k < values.size(); ++k) values[k] = float(RValue_ToReal(&array->m_pItems[k]));
    PrepareUniforms();
    Shader_SetUniformMatrixArray(QxGetInt32(args, 0), matrices, values.data());
}

void F_ShaderIsCompiled(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const ShaderAsset* asset = AssetArg(args, 0);
    // A shader counts as compiled when it carries no error text. One that cannot be found keeps
    // the 0 set above.
    if (asset != nullptr) RValue_SetReal(&result, asset->errorText == nullptr ? 1.0 : 0.0);
}

void F_ShadersAreSupported(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Graphics::ShadersSupported() ? 1.0 : 0.0);
}

void F_TextureSetStage(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // References are refused before the value is read as a pointer or number. The message counts
    // arguments from one, so its argument 2 is args[1].
    if (RValue_Kind(&args[1]) == VALUE_REF) {
        QxError("texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");
        return;
    }
    const int64_t texture = QxGetPtrOrInt(args, 1);
    Shader_SetTextureStage(QxGetInt32(args, 0), texture);
}

// The texture record a "texture index or texture-page entry" argument resolves to, or null.
const TextureEntry* TextureArg(const RValue* args, int32_t i) {
    // A negative index means the value resolves to no texture, and the table is then not asked.
    const int32_t index = GR_Texture_IndexOfValue(QxGetPtrOrInt(args, i));
    return index >= 0 ? GR_Texture_Get(index, true, false, false, true) : nullptr;
}

void F_TextureGetTexelWidth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const TextureEntry* e = TextureArg(args, 0);
    // Without a texture record the size reads as 1.0, so scripts that multiply or divide by it
    // still get a usable number.
    RValue_SetReal(&result, e != nullptr ? e->invTextureWidth : 1.0);
}

void F_TextureGetTexelHeight(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const TextureEntry* e = TextureArg(args, 0);
    RValue_SetReal(&result, e != nullptr ? e->invTextureHeight : 1.0);
}

} // namespace

// The number after each function is its argument count, with -1 for the two setters that take a
// varying count and check argc in VectorArgs. The other functions ignore argc and read fixed
// positions, so the count given here must cover the highest argument each one reads;
// shader_set_uniform_f_buffer reads args[3] and therefore needs 4.
void Function_Shader_Register() {
    Function_Add("shader_set", F_ShaderSet, 1, true);
    Function_Add("shader_get_name", F_ShaderGetName, 1, true);
    Function_Add("shader_reset", F_ShaderReset, 1, true);
    Function_Add("shader_current", F_ShaderCurrent, 0, true);
    Function_Add("shader_get_uniform", F_ShaderGetUniform, 2, true);
    Function_Add("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2, true);
    Function_Add("shader_set_uniform_i", F_ShaderSetUniformI, -1, true);
    Function_Add("shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2, true);
    Function_Add("shader_set_uniform_f", F_ShaderSetUniformF, -1, true);
    Function_Add("shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2, true);
    Function_Add("shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4, true);
    Function_Add("shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1, true);
    Function_Add("shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2, true);
    Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1, true);
    Function_Add("shaders_are_supported", F_ShadersAreSupported, 0, true);
    Function_Add("texture_set_stage", F_TextureSetStage, 2, true);
    Function_Add("texture_get_texel_width", F_TextureGetTexelWidth, 1, true);
    Function_Add("texture_get_texel_height", F_TextureGetTexelHeight, 1, true);
}
