// The game's shaders: the assets of the SHDR chunk, their table, and the program each one links.
//
// An asset points into the game data image (name, sources, attribute names and data blocks are the
// image's bytes), so the table is emptied before every chunk pass and when the loaded game is freed
// (Shader_FreeTable, the game-data hook freeShaders). The asset owns its error text and its array of
// attribute-name pointers; the table owns the assets. A slot whose record offset is 0 holds no asset.
//
// Record layout (u32 words from the record's start; offsets into the image, 0 for none):
//   0 name, 1 kind (bit 31: a version word follows the attribute list), 2..9 four source pairs (the
//   pair at 4, 5 is the GLSL vertex and fragment source this runner compiles), 10 attribute count n,
//   11..10+n attribute names, then with bit 31 a version word and, for a version above 0, four
//   (block offset, block size) pairs.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

// The record's eight source texts, in record order.
enum ShaderSourceSlot : int32_t {
    SHADER_SOURCE_FIRST_VERTEX = 0,
    SHADER_SOURCE_FIRST_FRAGMENT = 1,
    SHADER_SOURCE_VERTEX = 2,   // compiled
    SHADER_SOURCE_FRAGMENT = 3, // compiled
    SHADER_SOURCE_COUNT = 8,
};

constexpr int32_t kShaderBlockCount = 4;

// The standard uniforms each asset looks up once at load, in this order.
enum ShaderAssetUniform : int32_t {
    SHADER_UNIFORM_MATRICES,
    SHADER_UNIFORM_LIGHTS_DIRECTION,
    SHADER_UNIFORM_LIGHTS_POSRANGE,
    SHADER_UNIFORM_LIGHTS_COLOUR,
    SHADER_UNIFORM_AMBIENT_COLOUR,
    SHADER_UNIFORM_LIGHTING_ENABLED,
    SHADER_UNIFORM_VS_FOG_ENABLED,
    SHADER_UNIFORM_PS_FOG_ENABLED,
    SHADER_UNIFORM_FOG_START,
    SHADER_UNIFORM_RCP_FOG_RANGE,
    SHADER_UNIFORM_FOG_COLOUR,
    SHADER_UNIFORM_ALPHA_TEST_ENABLED,
    SHADER_UNIFORM_ALPHA_REF_VALUE,
    SHADER_UNIFORM_COUNT,
};

// The GLSL names of the uniforms above, in their order.
extern const char* const kShaderAssetUniformNames[SHADER_UNIFORM_COUNT];

// The message stored for a shader that could not be loaded and gave no driver message.
constexpr const char kInvalidShaderText[] = "Invalid shader";

struct ShaderAsset {
    int32_t index = -1;                            // its slot in the table
    const char* name = nullptr;                    // in the image ("" for a record without a name)
    int32_t kind = 0;                              // word 1 without bit 31
    const char* sources[SHADER_SOURCE_COUNT] = {}; // in the image; null for offset 0
    const uint8_t* blocks[kShaderBlockCount] = {}; // in the image; null without them
    int32_t blockSizes[kShaderBlockCount] = {};
    // The driver's message after a failed build, or "Invalid shader" (memory manager, owned by the
    // asset); null while the shader is good.
    char* errorText = nullptr;
    uint8_t fragmentFailed = 0; // 1 when the fragment stage failed to compile
    int32_t attributeCount = 0;
    // attributeCount names in record order (the array is owned by the asset, the texts are the
    // image's; an entry is null for offset 0).
    const char** attributeNames = nullptr;
    int32_t programId = -1;        // -1 until linked or after a failure
    int32_t baseTextureStage = -1; // the stage of its mv_BaseTexture sampler, -1 without one
    // Indices into the program's uniform table (ShaderAssetUniform order), -1 where it has none.
    int32_t uniforms[SHADER_UNIFORM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The table: g_ShaderCount slots, each an asset or null; the game's shader index is the slot.
extern ShaderAsset** g_Shaders;
extern int32_t g_ShaderCount;

// Compiles and links the asset's vertex and fragment source (with its attribute names) and stores the
// program id, -1 on failure, when the message is in errorText (an earlier message is freed first).
// True when it linked.
bool Shader_Load(ShaderAsset* asset);
// The index in the asset program's uniform table of the uniform called name, or -1 (no program,
// or a name the program does not use).
int32_t Shader_GetUniformIndex(const ShaderAsset* asset, const char* name);
// The texture stage of the asset program's 2D sampler called name, or -1.
int32_t Shader_GetSamplerIndex(const ShaderAsset* asset, const char* name);

// Reads the SHDR chunk (its data offset and size in the loaded image) into a new table, built aside:
// the table in use is replaced only once every record has been read, so a corrupt chunk leaves it as
// it was. False, with GameData_SetError ("Error on load\nSHDR chunk at %u: ..."), for a list, record,
// text, attribute list or block that lies outside the image. With a ready device every asset is then
// built (a failure stays in the table with its error text); without one no GL call is made and every
// program is -1.
bool SHDR_Load(uint32_t dataOffset, uint32_t dataSize);
// Frees every asset and the table; no shader is active or pending afterwards (the default programs
// are asked for again). Makes no GL call.
void Shader_FreeTable();

// The asset of index, null outside the table or for an empty slot.
ShaderAsset* Shader_Get(int32_t index);
bool Shader_Exists(int32_t index);
// The first index whose asset is called name (exact, case-sensitive), -1 when none.
int32_t Shader_Find(const char* name);
// The same, for a caller that already holds the name's `HashCString`.
int32_t Shader_Find(const char* name, uint32_t hash);
// Hands visit(context, name) every name the lookup above can answer to (for the asset search's
// directory of every table's names).
void Shader_ForEachName(void (*visit)(void* context, const char* name), void* context);
// Appends the index of every asset, in order.
void Shader_GetIds(std::vector<int32_t>* ids);
// The asset's name, or "<undefined>" outside the table and for an empty slot.
const char* Shader_GetName(int32_t index);

// Installs what the drawing below the shaders asks of the game's shaders (Shader_DrawingCalls.cpp):
// the skeletons' tint calls (g_SkeletonShaderCalls), the pending shader and its uniform lookup, and
// the SDF fonts' shader calls (Font_InstallShaderCalls), the table's lookups, the pending shader, the
// switch (pending, then applied) and the uniform setter.
void Shader_InstallDrawingCalls();
