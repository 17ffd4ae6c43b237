/*
 * Turns pairs of GLSL sources into linked OpenGL programs and sets their uniforms. Each program is
 * a record in a growing list, its index serves as its id, and linking fills its sampler, uniform
 * and attribute tables; the setters name a uniform by its place in the uniform table of the active
 * program. A switch takes two steps: ShaderManager_SetPending notes the id and
 * ShaderManager_ApplyPending makes it active. Records keep their sources, so after
 * ShaderManager_DeleteGLObjects a call to ShaderManager_Reapply can link them again under the same
 * ids. ShaderManager_Free releases memory only, so GL objects must be deleted before it.
 */
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"
#include "Files/Value/Code_String.h"

ShaderManagerState g_ShaderManager;

namespace {

// Owns the records. An id is an index into this list, and no function removes a single record, so
// ids stay valid until ShaderManager_Free.
ShaderProgram** s_programs = nullptr;
int32_t s_programCount = 0;
int32_t s_programCapacity = 0;

// Link stores the location of name i in uniforms[i], so the order here must follow the SU_
// constants that index the same array.
constexpr const char* kStandardUniformNames[SU_COUNT] = {
    "mv_Matrices",
    "mv_BaseTexture",
    "mv_LightingEnabled",
    "mv_VS_FogEnabled",
    "mv_FogStart",
    "mv_RcpFogRange",
    "mv_PS_FogEnabled",
    "mv_FogColour",
    "mv_AlphaTestEnabled",
    "mv_AlphaRefValue",
    "u_LightEnv.ambientcol",
    "u_LightEnv.m_dirLights_dir",
    "u_LightEnv.m_dirLights_diffusecol",
    "u_LightEnv.m_pointLights_posrange",
    "u_LightEnv.m_pointLights_diffusecol",
};

// The driver's log is read into this many bytes when it reports a length of 1 or less.
constexpr GLint kDefaultLogLength = 1024;
// Names of active uniforms are read into this many bytes.
constexpr GLsizei kUniformNameLength = 128;

const char kNoShaderObject[] = "Could not create GL shader object\n";
const char kNoProgramObject[] = "Could not create GL program object\n";

// Takes the pointer by reference and nulls it, so freeing the same field twice does nothing the
// second time.
void FreeText(char*& text) {
    if (text != nullptr) QX_FREE(text);
    text = nullptr;
}

// A count of 0 still allocates one element. The memory is only zero-filled and no constructor
// runs, so a type with other defaults must be assigned before use.
template <class T> T* AllocArray(int32_t count) {
    return static_cast<T*>(QX_CALLOC(sizeof(T) * static_cast<size_t>(count > 0 ? count : 1)));
}

template <class T> void FreeArray(T*& items) {
    if (items != nullptr) QX_FREE(items);
    items = nullptr;
}

// Replaces the caller's text, so *errorOut must be null or a memory-manager block on entry; the
// caller owns the copy left there. A null errorOut means the caller wants no text.
void StoreError(char** errorOut, const char* text) {
    if (errorOut == nullptr) return;
    g_MainConsole->Output("Copying error %s\n", text);
    if (*errorOut != nullptr) QX_FREE(*errorOut);
    *errorOut = QxStrDup(text);
}

// Reads a shader's or a program's info log into a memory-manager block.
char* ReadLog(GLuint object, bool isProgram) {
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) length = kDefaultLogLength;
    // The extra byte leaves room for a terminator even when the driver fills all length bytes.
    char* log = static_cast<char*>(QX_CALLOC(static_cast<size_t>(length) + 1));
    GLsizei written = 0;
    if (isProgram)
        glGetProgramInfoLog(object, length, &written, log);
    else
        glGetShaderInfoLog(object, length, &written, log);
    // A written count equal to length lands on the extra byte; a count outside 0..length gives an
    // empty string instead of a write out of bounds.
    log[written >= 0 && written <= length ? written : 0] = '\0';
    return log;
}

// Compiles one stage. Returns the shader object, or 0 on failure (logged and stored).
GLuint CompileStage(GLenum stage, const char* source, char** errorOut) {
    GLuint shader = glCreateShader(stage);
    if (shader == 0) {
        StoreError(errorOut, kNoShaderObject);
        return 0;
    }
    // The null length array makes GL read up to the terminator, so source must be null-terminated.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return shader;

    // The log belongs to the shader object, so it has to be read before the object is deleted
    // below.
    char* log = ReadLog(shader, false);
    g_MainConsole->Output("Error compiling shader:\n%s\n", log);
    g_MainConsole->Output("\n%s\n", source);
    StoreError(errorOut, log);
    QX_FREE(log);
    glDeleteShader(shader);
    return 0;
}

// Releases whatever subset of the three objects the record holds and marks them absent, so a
// half-linked record can be passed and a repeated call does nothing. Sources and tables stay for a
// later relink.
void DeleteGLObjects(ShaderProgram* p) {
    if (p->program != kNoGLObject) {
        // GL only flags a program for deletion while it is in use, and its name may be handed out
        // again later. Switching to 0 first frees it at once and keeps the cached name from
        // matching a new program by accident.
        if (g_ShaderManager.currentGLProgram == p->program) ShaderManager_UseProgram(0);
        glDeleteProgram(p->program);
    }
    if (p->vertexShader != kNoGLObject) glDeleteShader(p->vertexShader);
    if (p->fragmentShader != kNoGLObject) glDeleteShader(p->fragmentShader);
    p->program = kNoGLObject;
    p->vertexShader = kNoGLObject;
    p->fragmentShader = kNoGLObject;
}

// Frees only what linking produces. The attribute names and their count stay, because
// BuildAttributeTable reads them on the next link. The counts must return to 0, since BuildTables
// appends from them.
void FreeTables(ShaderProgram* p) {
    for (int32_t i = 0; i < p->samplerCount; ++i) FreeText(p->samplers[i].name);
    FreeArray(p->samplers);
    p->samplerCount = 0;
    for (int32_t i = 0; i < p->uniformCount; ++i) FreeText(p->uniformTable[i].name);
    FreeArray(p->uniformTable);
    p->uniformCount = 0;
    FreeArray(p->attribLocations);
    FreeArray(p->attribUsages);
    FreeArray(p->attribUsageIndices);
}

// Frees the record and everything it owns; its GL objects must be gone already.
void DestroyRecord(ShaderProgram* p) {
    FreeTables(p);
    for (int32_t i = 0; i < p->attribCount; ++i) FreeText(p->attribNames[i]);
    FreeArray(p->attribNames);
    FreeText(p->vertexSource);
    FreeText(p->fragmentSource);
    delete p;
}

// Components are the rows of one column, and columns is 1 for anything but a matrix. A vec3 gives
// 3 * 1 = 3 floats per element and a mat3 gives 3 * 3 = 9. Types not listed take the shape of a
// four-component vector.
void ShapeOf(GLenum type, ShaderUniform& u) {
    u.type = type;
    u.columns = 1;
    switch (type) {
    case GL_FLOAT:
    case GL_INT:
    case GL_BOOL:
        u.components = 1;
        break;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
        u.components = 2;
        break;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
        u.components = 3;
        break;
    case GL_FLOAT_VEC4:
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
        u.components = 4;
        break;
    case GL_FLOAT_MAT2:
        u.components = 2;
        u.columns = 2;
        break;
    case GL_FLOAT_MAT3:
        u.components = 3;
        u.columns = 3;
        break;
    case GL_FLOAT_MAT4:
        u.components = 4;
        u.columns = 4;
        break;
    default:
        u.components = 4;
        break;
    }
    u.floatsPerElement = u.components * u.columns;
}

// The sampler and uniform tables, with the program current for the duration. Each 2D sampler is
// bound to its stage here, once. The program current before is current again afterwards, so that
// a program made while another is active leaves that one in use.
void BuildTables(ShaderProgram* p) {
    GLuint program = p->program;
    uint32_t previous = g_ShaderManager.currentGLProgram;
    ShaderManager_UseProgram(program);
    GLint active = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
    if (active < 0) active = 0;

    char name[kUniformNameLength];
    int32_t samplers = 0;
    int32_t uniforms = 0;
    bool hasBaseTexture = false;
    // The first pass only counts, so that the tables can be allocated at their final size. It must
    // also find mv_BaseTexture before stages are given out, because GL may list it after other
    // samplers. Cube samplers go into neither table.
    for (GLint i = 0; i < active; ++i) {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), kUniformNameLength, nullptr, &size, &type, name);
        if (type == GL_SAMPLER_2D) {
            ++samplers;
            if (std::strcmp(name, "mv_BaseTexture") == 0) hasBaseTexture = true;
        } else if (type != GL_SAMPLER_CUBE) {
            ++uniforms;
        }
    }

    p->samplers = AllocArray<ShaderSampler>(samplers);
    p->uniformTable = AllocArray<ShaderUniform>(uniforms);
    // Stage 0 is reserved for mv_BaseTexture when the program has it. Samplers listed as A,
    // mv_BaseTexture, B get stages 1, 0, 2; without mv_BaseTexture, A and B get 0 and 1.
    int32_t nextStage = hasBaseTexture ? 1 : 0;
    for (GLint i = 0; i < active; ++i) {
        GLint size = 0;
        GLenum type = 0;
        name[0] = '\0';
        glGetActiveUniform(program, static_cast<GLuint>(i), kUniformNameLength, nullptr, &size, &type, name);
        if (type == GL_SAMPLER_CUBE) continue;
        // The index i of an active uniform is not its location, so the location is looked up by
        // name. It is -1 for a built-in uniform, and GL silently ignores uniform calls on -1.
        GLint location = glGetUniformLocation(program, name);
        if (type == GL_SAMPLER_2D) {
            if (p->samplerCount >= samplers) continue;
            ShaderSampler& s = p->samplers[p->samplerCount++];
            s.name = QxStrDup(name);
            s.location = location;
            s.stage = std::strcmp(name, "mv_BaseTexture") == 0 ? 0 : nextStage++;
            // Writes to the program in use, which is why the program was made current above.
            glUniform1i(location, s.stage);
        } else {
            if (p->uniformCount >= uniforms) continue;
            ShaderUniform& u = p->uniformTable[p->uniformCount++];
            // The block was only zero-filled, so the record's declared defaults are put in place
            // first.
            u = ShaderUniform();
            u.name = QxStrDup(name);
            u.location = location;
            // GL reports 1 here for a uniform that is not an array; the array setters clamp to
            // this size.
            u.arraySize = size;
            ShapeOf(type, u);
        }
    }
    ShaderManager_UseProgram(previous);
}

void BuildAttributeTable(ShaderProgram* p) {
    int32_t n = p->attribCount;
    if (n <= 0) return;
    p->attribLocations = AllocArray<int32_t>(n);
    p->attribUsages = AllocArray<int32_t>(n);
    p->attribUsageIndices = AllocArray<int32_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        // Holds -1 for a name the linked program does not use; the entry stays so that positions
        // match the caller's list.
        p->attribLocations[i] = glGetAttribLocation(p->program, p->attribNames[i]);
        p->attribUsages[i] = Shader_AttributeUsage(p->attribNames[i]);
        // Counts the earlier attributes with the same usage. For in_Position, in_TextureCoord,
        // in_Colour, in_TextureCoord1 the indices are 0, 0, 0, 1, as the last name also counts as
        // a texture coordinate.
        int32_t same = 0;
        for (int32_t j = 0; j < i; ++j)
            if (p->attribUsages[j] == p->attribUsages[i]) ++same;
        p->attribUsageIndices[i] = same;
    }
}

// Compiles both stages and links them into the record. On failure the record keeps whatever GL
// objects it got (the caller deletes them).
bool Link(ShaderProgram* p, char** errorOut, uint8_t* fragmentFailed) {
    // Cleared first and set only when the fragment stage fails, so it stays 0 after a vertex,
    // program creation or link failure.
    if (fragmentFailed != nullptr) *fragmentFailed = 0;
    GLuint vs = CompileStage(GL_VERTEX_SHADER, p->vertexSource, errorOut);
    if (vs == 0) return false;
    // Stored at once, so that the caller's DeleteGLObjects finds the shader if a later step fails.
    p->vertexShader = vs;
    GLuint fs = CompileStage(GL_FRAGMENT_SHADER, p->fragmentSource, errorOut);
    if (fs == 0) {
        if (fragmentFailed != nullptr) *fragmentFailed = 1;
        return false;
    }
    p->fragmentShader = fs;
    GLuint program = glCreateProgram();
    if (program == 0) {
        StoreError(errorOut, kNoProgramObject);
        return false;
    }
    p->program = program;
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        char* log = ReadLog(program, true);
        g_MainConsole->Output("Error linking program:\n%s\n", log);
        StoreError(errorOut, log);
        QX_FREE(log);
        return false;
    }

    p->attribPosition = glGetAttribLocation(program, "in_Position");
    p->attribNormal = glGetAttribLocation(program, "in_Normal");
    p->attribTexCoord = glGetAttribLocation(program, "in_TextureCoord");
    p->attribColour = glGetAttribLocation(program, "in_Colour");
    for (int32_t i = 0; i < SU_COUNT; ++i) p->uniforms[i] = glGetUniformLocation(program, kStandardUniformNames[i]);
    // On a relink the record still holds the tables of its former program. They must go first, or
    // the new entries would be appended to the old counts.
    FreeTables(p);
    BuildTables(p);
    BuildAttributeTable(p);
    // A freshly linked program has no matrices yet. The value -1 reads as 4294967295 in the
    // unsigned compare of ShaderManager_UploadMatrices, so the next call uploads them.
    p->matrixSerial = -1;
    return true;
}

// Real to int as a cast would, without the cast's undefined cases.
GLint TruncateToInt(double v) {
    // Only NaN differs from itself, and it becomes 0. Values beyond the int range are clamped, and
    // the rest lose their fraction towards zero, so -2.7 gives -2.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<GLint>(v);
}

// The active program and its uniform index, or null when the setter must refuse.
ShaderProgram* Target(int32_t index) {
    // Needed because the check below only tests the upper bound. With activeId at -1 the lookup
    // yields null, so every index is refused.
    if (index < 0) return nullptr;
    ShaderProgram* p = ShaderManager_ActiveProgram();
    if (p == nullptr || index >= p->uniformCount || p->program == kNoGLObject) return nullptr;
    return p;
}

// For the setters that flush first. A pending program becomes active in the flush, so the target is
// taken after it: a value set just after a switch belongs to the new program, whatever the old one
// had at that index.
ShaderProgram* FlushAndTarget(int32_t index) {
    // Vertices already batched must be drawn with the old uniform value, so the batch goes out
    // before the change. With no switch pending and no valid target there is nothing to change,
    // and the batch is left whole.
    if (g_ShaderManager.pendingChanged || Target(index) != nullptr) Graphics::FlushBatch();
    return Target(index);
}

// The elements argument counts array elements, not floats: 2 elements of a vec3 read 6 values from
// v.
void SendVector(const ShaderUniform& u, GLsizei elements, const GLfloat* v) {
    switch (u.components) {
    case 1: glUniform1fv(u.location, elements, v); break;
    case 2: glUniform2fv(u.location, elements, v); break;
    case 3: glUniform3fv(u.location, elements, v); break;
    default: glUniform4fv(u.location, elements, v); break;
    }
}

// SetArray picks between the two overloads through its value type, so integer data goes through
// the integer calls.
void SendVector(const ShaderUniform& u, GLsizei elements, const GLint* v) {
    switch (u.components) {
    case 1: glUniform1iv(u.location, elements, v); break;
    case 2: glUniform2iv(u.location, elements, v); break;
    case 3: glUniform3iv(u.location, elements, v); break;
    default: glUniform4iv(u.location, elements, v); break;
    }
}

void SendMatrix(const ShaderUniform& u, GLsizei elements, const GLfloat* v) {
    // GL_FALSE means no transposing, so the values must be in column-major order.
    switch (u.columns) {
    case 2: glUniformMatrix2fv(u.location, elements, GL_FALSE, v); break;
    case 3: glUniformMatrix3fv(u.location, elements, GL_FALSE, v); break;
    default: glUniformMatrix4fv(u.location, elements, GL_FALSE, v); break;
    }
}

bool IsMatrix(const ShaderUniform& u) {
    return u.type == GL_FLOAT_MAT2 || u.type == GL_FLOAT_MAT3 || u.type == GL_FLOAT_MAT4;
}

// Whole elements of whatever the setter was given, copied into a zero-padded scratch so that a
// partial last element is sent whole without reading past the caller's values.
template <class T> class ElementScratch {
public:
    // Five values for 2 elements of 3 give a total of 6: five are copied and the sixth becomes 0.
    // A count of 0 never touches values, so null is allowed with it.
    ElementScratch(const T* values, int32_t count, int32_t elements, int32_t perElement) {
        size_t total = static_cast<size_t>(elements) * static_cast<size_t>(perElement);
        // Up to 64 values, such as four mat4, live inside the object and need no allocation.
        m_data = total <= kInline ? m_inline : static_cast<T*>(QX_MALLOC(total * sizeof(T)));
        size_t given = static_cast<size_t>(count) < total ? static_cast<size_t>(count) : total;
        if (given > 0) std::memcpy(m_data, values, given * sizeof(T));
        for (size_t i = given; i < total; ++i) m_data[i] = T(0);
    }
    ~ElementScratch() {
        // The pointer itself tells whether the data was allocated.
        if (m_data != m_inline) QX_FREE(m_data);
    }
    // A copy would point into the other object's inline array or free the same block twice.
    ElementScratch(const ElementScratch&) = delete;
    ElementScratch& operator=(const ElementScratch&) = delete;
    T* Data() { return m_data; }

private:
    static constexpr size_t kInline = 64;
    T m_inline[kInline];
    T* m_data;
};

// The number of elements an array setter sends for count values on u (at most its array size).
int32_t ArrayElements(const ShaderUniform& u, int32_t count) {
    // For a vec3 array of size 4, whole is 12. A count of 5 is below it and rounds up to (5 + 2) /
    // 3 = 2 elements; 14 gives 14 / 3 = 4; 20 gives 6, which is cut to 4. The 64-bit arithmetic
    // keeps the products and the rounding from overflowing.
    int64_t c = u.components > 0 ? u.components : 1;
    int64_t whole = static_cast<int64_t>(u.components) * u.columns * u.arraySize;
    int64_t elements = count < whole ? (count + c - 1) / c : count / c;
    if (elements > u.arraySize) elements = u.arraySize;
    return static_cast<int32_t>(elements);
}

// Returns false only when there is no target. An empty or null input on a valid uniform sends
// nothing and still counts as success.
template <class T> bool SetArray(ShaderProgram* p, int32_t index, int32_t count, const T* values) {
    if (p == nullptr) return false;
    if (count <= 0 || values == nullptr) return true;
    const ShaderUniform& u = p->uniformTable[index];
    ShaderManager_UseProgram(p->program);
    if (IsMatrix(u)) {
        // Matrices are never padded: only complete ones are sent, so 20 values on a mat4 send one
        // and 15 send none.
        int32_t elements = count / u.floatsPerElement;
        if (elements > u.arraySize) elements = u.arraySize;
        if (elements <= 0) return true;
        size_t total = static_cast<size_t>(elements) * u.floatsPerElement;
        // GL takes these matrices as floats, so the scratch starts zeroed and each value is
        // converted into it, whether T is int or float.
        ElementScratch<GLfloat> scratch(nullptr, 0, elements, u.floatsPerElement);
        for (size_t i = 0; i < total; ++i) scratch.Data()[i] = static_cast<GLfloat>(values[i]);
        SendMatrix(u, elements, scratch.Data());
        return true;
    }
    int32_t elements = ArrayElements(u, count);
    if (elements <= 0) return true;
    ElementScratch<T> scratch(values, count, elements, u.components);
    SendVector(u, elements, scratch.Data());
    return true;
}

} // namespace

int32_t Shader_AttributeUsage(const char* name) {
    if (std::strcmp(name, "in_Position") == 0) return USAGE_POSITION;
    if (std::strcmp(name, "in_Normal") == 0) return USAGE_NORMAL;
    // in_Colour, in_Color, and either followed by 0..16.
    const char* rest = nullptr;
    // Only the colour names may carry a number. Position and normal must match exactly, so
    // in_Position1 falls through to the texture coordinate usage, as does any unknown name.
    if (std::strncmp(name, "in_Colour", 9) == 0)
        rest = name + 9;
    else if (std::strncmp(name, "in_Color", 8) == 0)
        rest = name + 8;
    if (rest != nullptr) {
        if (rest[0] == '\0') return USAGE_COLOUR;
        if (rest[0] >= '0' && rest[0] <= '9' && rest[1] == '\0') return USAGE_COLOUR;
        // Accepts 10 to 16 with nothing after them: in_Colour16 is a colour, while in_Colour17 and
        // in_Colour01 are texture coordinates.
        if (rest[0] == '1' && rest[1] >= '0' && rest[1] <= '6' && rest[2] == '\0') return USAGE_COLOUR;
    }
    return USAGE_TEXCOORD;
}

// Returns the new id, or -1 on failure. Null or empty sources fail without any error text.
// Everything passed in is copied, so the caller may free its strings, and the copies serve later
// relinks.
int32_t ShaderManager_CreateProgram(const char* vertexSource, const char* fragmentSource, char** errorOut,
                                    uint8_t* fragmentFailed, int32_t attribCount, const char* const* attribNames) {
    if (fragmentFailed != nullptr) *fragmentFailed = 0;
    if (vertexSource == nullptr || fragmentSource == nullptr || vertexSource[0] == '\0' || fragmentSource[0] == '\0')
        return -1;

    ShaderProgram* p = new ShaderProgram();
    p->vertexSource = QxStrDup(vertexSource);
    p->fragmentSource = QxStrDup(fragmentSource);
    if (attribNames != nullptr && attribCount > 0) {
        p->attribNames = AllocArray<char*>(attribCount);
        // A null name becomes an empty one, so the remaining names keep their positions.
        for (int32_t i = 0; i < attribCount; ++i)
            p->attribNames[i] = QxStrDup(attribNames[i] != nullptr ? attribNames[i] : "");
        p->attribCount = attribCount;
    }
    // The record joins the list only after a successful link, so a failed one never takes an id.
    // GL objects are deleted before the record, since DestroyRecord would lose their names.
    if (!Link(p, errorOut, fragmentFailed) ||
        !cArray_Push(s_programs, s_programCount, s_programCapacity, p, 16)) {
        DeleteGLObjects(p);
        DestroyRecord(p);
        return -1;
    }
    return s_programCount - 1;
}

// Any id outside the list gives null, including the -1 that stands for no program.
ShaderProgram* ShaderManager_GetProgram(int32_t id) {
    if (id < 0 || id >= s_programCount) return nullptr;
    return s_programs[id];
}

ShaderProgram* ShaderManager_ActiveProgram() {
    return ShaderManager_GetProgram(g_ShaderManager.activeId);
}

int32_t ShaderManager_ProgramCount() {
    return s_programCount;
}

// Makes no GL call. With 2 active, asking for 5 marks a change, and asking for 2 again before it
// is applied clears the mark, so no switch happens.
void ShaderManager_SetPending(int32_t id) {
    ShaderManagerState& s = g_ShaderManager;
    if (id == s.pendingId) return;
    s.pendingChanged = id != s.activeId;
    s.pendingId = id;
}

void ShaderManager_ApplyPending() {
    ShaderManagerState& s = g_ShaderManager;
    if (!s.pendingChanged) return;
    s.pendingChanged = false;
    ShaderProgram* p = ShaderManager_GetProgram(s.pendingId);
    // An id without a record leaves no active program, but GL's current program is not touched.
    if (p == nullptr) {
        s.activeId = -1;
        return;
    }
    s.activeId = s.pendingId;
    // A program whose objects were lost is made current by ShaderManager_Reapply once relinked.
    if (p->program != kNoGLObject) ShaderManager_UseProgram(p->program);
}

// Relinks the records that have no program, from their stored sources and under their old ids. A
// record that fails stays in the list without GL objects and is tried again on the next call.
void ShaderManager_Reapply() {
    ShaderManagerState& s = g_ShaderManager;
    for (int32_t i = 0; i < s_programCount; ++i) {
        ShaderProgram* p = s_programs[i];
        if (p->program != kNoGLObject) continue;
        // A record without a program may still hold shader objects, which Link would overwrite and
        // leak.
        DeleteGLObjects(p);
        if (!Link(p, nullptr, nullptr)) DeleteGLObjects(p);
    }
    // The active id survives the loss of the GL objects, so the same program is put back in use if
    // it linked; otherwise no program is active.
    ShaderProgram* active = ShaderManager_ActiveProgram();
    if (active != nullptr && active->program != kNoGLObject)
        ShaderManager_UseProgram(active->program);
    else
        s.activeId = -1;
    // A switch that was requested but not yet applied is dropped here.
    s.pendingId = s.activeId;
    s.pendingChanged = false;
}

// Skips the GL call when the program is already in use. The cache holds only as long as every
// glUseProgram is matched by an update of currentGLProgram.
void ShaderManager_UseProgram(uint32_t program) {
    if (program == g_ShaderManager.currentGLProgram) return;
    glUseProgram(program);
    g_ShaderManager.currentGLProgram = program;
}

void ShaderManager_DeleteGLObjects() {
    // Called directly so that GL is reset whatever the cached value says. The records and the
    // active id stay for ShaderManager_Reapply.
    glUseProgram(0);
    g_ShaderManager.currentGLProgram = 0;
    for (int32_t i = 0; i < s_programCount; ++i) DeleteGLObjects(s_programs[i]);
}

// Pointers obtained from ShaderManager_GetProgram dangle afterwards, and ids start again from 0.
void ShaderManager_Free() {
    for (int32_t i = 0; i < s_programCount; ++i) DestroyRecord(s_programs[i]);
    FreeArray(s_programs);
    s_programCount = 0;
    s_programCapacity = 0;
    g_ShaderManager = ShaderManagerState();
}

// Works on the program active now and does not flush, so while a switch is pending the value goes
// to the program still active. Missing components are sent as 0 and extra ones ignored: two values
// on a vec3 send x, y, 0.
bool Shader_SetUniformF(int32_t index, int32_t count, const float* values) {
    ShaderProgram* p = Target(index);
    if (p == nullptr) return false;
    const ShaderUniform& u = p->uniformTable[index];
    GLfloat v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t n = count < u.components ? count : u.components;
    for (int32_t i = 0; i < n && i < 4 && values != nullptr; ++i) v[i] = values[i];
    ShaderManager_UseProgram(p->program);
    SendVector(u, 1, v);
    return true;
}

bool Shader_SetUniformI(int32_t index, int32_t count, const double* values) {
    ShaderProgram* p = FlushAndTarget(index);
    if (p == nullptr) return false;
    const ShaderUniform& u = p->uniformTable[index];
    GLint v[4] = {0, 0, 0, 0};
    int32_t n = count < u.components ? count : u.components;
    // Values arrive as doubles and lose their fraction, with NaN and out-of-range input handled by
    // TruncateToInt.
    for (int32_t i = 0; i < n && i < 4 && values != nullptr; ++i) v[i] = TruncateToInt(values[i]);
    ShaderManager_UseProgram(p->program);
    SendVector(u, 1, v);
    return true;
}

bool Shader_SetUniformFArray(int32_t index, int32_t count, const float* values) {
    return SetArray(Target(index), index, count, values);
}

bool Shader_SetUniformIArray(int32_t index, int32_t count, const int32_t* values) {
    return SetArray(FlushAndTarget(index), index, count, values);
}

// Here elementCount counts matrices, not floats. The values go to GL without a scratch copy, so
// the caller must supply 16 floats for each one sent: 3 elements read 48 floats.
bool Shader_SetUniformMatrixArray(int32_t index, int32_t elementCount, const float* values) {
    ShaderProgram* p = FlushAndTarget(index);
    if (p == nullptr) return false;
    const ShaderUniform& u = p->uniformTable[index];
    if (u.components != 4) return false;
    if (elementCount <= 0 || values == nullptr) return true;
    if (elementCount > u.arraySize) elementCount = u.arraySize;
    ShaderManager_UseProgram(p->program);
    glUniformMatrix4fv(u.location, elementCount, GL_FALSE, values);
    return true;
}

// The program must already be in use, because GL writes uniforms to the current one. Comparing
// serials skips the upload when this program already has the device's latest matrices.
void ShaderManager_UploadMatrices(ShaderProgram* program) {
    const GraphicsDeviceState& d = g_GraphicsDevice;
    if (program == nullptr || static_cast<uint32_t>(program->matrixSerial) == d.matrixSerial) return;
    // Sends MATRIX_COUNT matrices in one call from the first float, relying on the device storing
    // them back to back.
    if (program->uniforms[SU_MATRICES] != -1)
        glUniformMatrix4fv(program->uniforms[SU_MATRICES], MATRIX_COUNT, GL_FALSE, &d.matrices[0][0]);
    // Recorded even when the program has no mv_Matrices, so the next call returns early. The casts
    // to signed and back keep all 32 bits.
    program->matrixSerial = static_cast<int32_t>(d.matrixSerial);
}

void ShaderManager_UploadMatricesToActive() {
    ShaderProgram* p = ShaderManager_ActiveProgram();
    if (p == nullptr || p->program == kNoGLObject) return;
    // Meets the condition of ShaderManager_UploadMatrices that its program be in use.
    ShaderManager_UseProgram(p->program);
    ShaderManager_UploadMatrices(p);
}
