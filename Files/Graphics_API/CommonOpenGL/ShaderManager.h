// Every GLSL program of the renderer: compiling and linking, the locations of the standard
// attributes and uniforms, the sampler and uniform tables through which scripts address uniforms by
// index, the attribute table that binds vertex-format elements by usage, and the active program.
//
// The game's shaders, the default programs and the effect shaders all come in through
// ShaderManager_CreateProgram. A program's id is its index in the program table: stable for the
// table's life and never reused. -1 means "no user program: the default programs decide".
//
// The GLSL interface a shader relies on (names fixed):
//   attributes  in_Position (usage 1), in_Colour / in_Colour0..16 / in_Color / in_Color0..16
//               (usage 2), in_Normal (usage 3), in_TextureCoord and any other name (usage 4)
//   uniforms    mv_Matrices (mat4[5]: view, projection, world, world-view, world-view-projection),
//               mv_BaseTexture (sampler2D, always stage 0), mv_LightingEnabled, mv_VS_FogEnabled,
//               mv_FogStart, mv_RcpFogRange, mv_PS_FogEnabled, mv_FogColour, mv_AlphaTestEnabled,
//               mv_AlphaRefValue, u_LightEnv.{ambientcol, m_dirLights_dir, m_dirLights_diffusecol,
//               m_pointLights_posrange, m_pointLights_diffusecol}
//
// Compile and link failures never stop the runner: the driver's text is logged on the main console
// and stored in the caller's error slot; the program id is -1 and the caller draws with the default
// programs. Main thread only (the thread that owns the GL context).
#pragma once

#include <cstdint>

// A GL object that does not exist (never made, failed, or deleted with its record kept).
constexpr uint32_t kNoGLObject = 0xFFFFFFFFu;

// Attribute usages (shared with vertex-format elements).
enum ShaderUsage : int32_t {
    USAGE_POSITION = 1,
    USAGE_COLOUR = 2,
    USAGE_NORMAL = 3,
    USAGE_TEXCOORD = 4,
};

// The standard uniforms, in the order of ShaderProgram::uniforms.
enum ShaderStandardUniform : int32_t {
    SU_MATRICES,
    SU_BASE_TEXTURE,
    SU_LIGHTING_ENABLED,
    SU_VS_FOG_ENABLED,
    SU_FOG_START,
    SU_RCP_FOG_RANGE,
    SU_PS_FOG_ENABLED,
    SU_FOG_COLOUR,
    SU_ALPHA_TEST_ENABLED,
    SU_ALPHA_REF_VALUE,
    SU_LIGHT_AMBIENT,
    SU_LIGHT_DIR,
    SU_LIGHT_DIR_COLOUR,
    SU_LIGHT_POINT_POSRANGE,
    SU_LIGHT_POINT_COLOUR,
    SU_COUNT,
};

// One entry of a program's uniform table (every active uniform that is not a 2D or cube sampler).
struct ShaderUniform {
    char* name = nullptr; // owned (memory manager); as the driver reports it ("arr[0]" for arrays)
    int32_t location = -1;
    uint32_t type = 0x8B52; // GL_FLOAT_VEC4
    // 1 for float, int and bool; 2, 3 or 4 for vectors and for mat2, mat3, mat4; 4 for other types.
    int32_t components = 4;
    int32_t columns = 1;          // 2, 3, 4 for mat2, mat3, mat4, else 1
    int32_t floatsPerElement = 4; // components x columns
    int32_t arraySize = 1;        // as the driver reports it
};

// One entry of a program's sampler table (every active 2D sampler).
struct ShaderSampler {
    char* name = nullptr; // owned (memory manager)
    int32_t location = -1;
    int32_t stage = 0;
};

// One linked program. Owned by the program table; every pointer member is owned by the record.
struct ShaderProgram {
    uint32_t vertexShader = kNoGLObject;
    uint32_t fragmentShader = kNoGLObject;
    uint32_t program = kNoGLObject; // kNoGLObject while not linked or after DeleteGLObjects
    // Kept so the program can be linked again after its GL objects were lost.
    char* vertexSource = nullptr;
    char* fragmentSource = nullptr;

    ShaderSampler* samplers = nullptr;
    int32_t samplerCount = 0;

    // Standard attribute locations, -1 when the program does not use them.
    int32_t attribPosition = -1;
    int32_t attribNormal = -1;
    int32_t attribTexCoord = -1;
    int32_t attribColour = -1;

    // The attribute table, from the caller's attribute-name list, in the list's order: location
    // (-1 when unused), usage and usage index (how many earlier names have the same usage).
    char** attribNames = nullptr;
    int32_t* attribLocations = nullptr;
    int32_t* attribUsages = nullptr;
    int32_t* attribUsageIndices = nullptr;
    int32_t attribCount = 0;

    // Standard uniform locations (ShaderStandardUniform order), -1 when absent.
    int32_t uniforms[SU_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    ShaderUniform* uniformTable = nullptr;
    int32_t uniformCount = 0;

    // The device's matrix serial last uploaded to mv_Matrices; -1 before the first upload.
    int32_t matrixSerial = -1;
};

// Which program is active, which one the game asked for, and the GL program last made current.
struct ShaderManagerState {
    int32_t activeId = -1;
    int32_t pendingId = -1;
    bool pendingChanged = false;
    uint32_t currentGLProgram = 0;
};

extern ShaderManagerState g_ShaderManager;

// The usage of an attribute name (1 position, 2 colour, 3 normal, 4 anything else).
int32_t Shader_AttributeUsage(const char* name);

// Compiles and links a program from the two sources and appends it to the table; returns its id, or
// -1. A null or empty source is refused before any GL call. errorOut (may be null) receives a
// memory-manager copy of the driver's message on failure, owned by the caller (a text already in
// the slot is freed first); fragmentFailed (may be null) becomes 1 only when the fragment stage did
// not compile. attribNames (attribCount names, may be null) builds the attribute table.
int32_t ShaderManager_CreateProgram(const char* vertexSource, const char* fragmentSource, char** errorOut,
                                    uint8_t* fragmentFailed, int32_t attribCount, const char* const* attribNames);
// The program of id, or null for an id outside the table.
ShaderProgram* ShaderManager_GetProgram(int32_t id);
// The active user program, or null while the default programs decide.
ShaderProgram* ShaderManager_ActiveProgram();
// Number of programs in the table.
int32_t ShaderManager_ProgramCount();

// Makes id (or -1) pending; nothing reaches GL until ShaderManager_ApplyPending.
void ShaderManager_SetPending(int32_t id);
// Run by every batch flush: a changed pending id becomes active (an id outside the table makes the
// active id -1) and its program current.
void ShaderManager_ApplyPending();
// Device start and context restore: links again every program whose GL objects were lost, makes
// the active program current again (or the active id -1), and settles the pending id on it.
void ShaderManager_Reapply();
// glUseProgram only when program differs from the one last made current.
void ShaderManager_UseProgram(uint32_t program);
// glUseProgram(0) and deletes every program and shader object; the records stay.
void ShaderManager_DeleteGLObjects();
// Destroys every record and the table and forgets the active and pending ids. Makes no GL call:
// delete the GL objects first while the context is current.
void ShaderManager_Free();

// Uniform setters, addressed by index into the active user program's uniform table. Each returns
// false with no GL call when the index is negative or beyond the table or no user program is
// active. The integer and matrix setters flush the batch first (so a pending program change
// applies); the float setters do not: their callers flush.
//
// Up to 4 values, clipped to the uniform's components; missing components are sent as 0.
bool Shader_SetUniformF(int32_t index, int32_t count, const float* values);
// As Shader_SetUniformF; the reals are truncated towards zero (saturating at the int range, NaN 0).
bool Shader_SetUniformI(int32_t index, int32_t count, const double* values);
// count values. A vector uniform of c components gets count / c elements, rounded up while the
// values do not fill the whole array (the last element's missing components are 0), at most the
// array size; a matrix uniform gets whole elements only (none: nothing sent, true). Never reads
// beyond values[count - 1].
bool Shader_SetUniformFArray(int32_t index, int32_t count, const float* values);
bool Shader_SetUniformIArray(int32_t index, int32_t count, const int32_t* values);
// elementCount mat4 elements (16 floats each, at most the array size) to a uniform of 4 components;
// false for another.
bool Shader_SetUniformMatrixArray(int32_t index, int32_t elementCount, const float* values);

// Uploads the device's five matrices to the active user program's mv_Matrices (nothing without
// one) and records the serial.
void ShaderManager_UploadMatricesToActive();
// Uploads the five matrices to program's mv_Matrices when its recorded serial differs from the
// device's. The program must be current.
void ShaderManager_UploadMatrices(ShaderProgram* program);

namespace Graphics {
// The answer of the shaders-are-supported query: always true.
inline bool ShadersSupported() {
    return true;
}
} // namespace Graphics
