/*
 * Turns the shader chunk of a loaded game into a table of assets, links a program for each when a
 * graphics device is ready, and answers lookups by index and by name. SHDR_Load drives the work:
 * ReadRecord fills one asset per record, the finished table replaces the old one through
 * Shader_FreeTable, and BuildAsset then links and looks up uniforms. The functions share g_Shaders
 * and g_ShaderCount, which change together. Name lookups go through one lazily made index that
 * reads the same two globals, so it is released whenever the table goes.
 */
#include "Files/Shader/Shader_Asset.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Support/AssetNameIndex.h"
#include "Platform/MemoryManager.h"

ShaderAsset** g_Shaders = nullptr;
int32_t g_ShaderCount = 0;

// BuildAsset stores the index found for entry u in uniforms[u], so reordering this list without
// the enum would make drawing set the wrong uniforms.
const char* const kShaderAssetUniformNames[SHADER_UNIFORM_COUNT] = {
    "mv_Matrices",        "mv_Lights_Direction", "mv_Lights_PosRange", "mv_Lights_Colour", "mv_AmbientColour",
    "mv_LightingEnabled", "mv_VS_FogEnabled",    "mv_PS_FogEnabled",   "mv_FogStart",      "mv_RcpFogRange",
    "mv_FogColour",       "mv_AlphaTestEnabled", "mv_AlphaRefValue",
};

bool Shader_Load(ShaderAsset* asset) {
    if (asset == nullptr) return false;
    asset->programId = ShaderManager_CreateProgram(
        asset->sources[SHADER_SOURCE_VERTEX], asset->sources[SHADER_SOURCE_FRAGMENT], &asset->errorText,
        &asset->fragmentFailed, asset->attributeCount, asset->attributeNames);
    return asset->programId != -1;
}

int32_t Shader_GetUniformIndex(const ShaderAsset* asset, const char* name) {
    if (asset == nullptr || name == nullptr) return -1;
    const ShaderProgram* p = ShaderManager_GetProgram(asset->programId);
    if (p == nullptr || p->program == kNoGLObject) return -1;
    // GL's location is not a position in the program's table, so the loop translates it: a
    // location of 7 held by the third entry returns 2.
    GLint location = glGetUniformLocation(p->program, name);
    if (location == -1) return -1;
    for (int32_t i = 0; i < p->uniformCount; ++i)
        if (p->uniformTable[i].location == location) return i;
    return -1;
}

int32_t Shader_GetSamplerIndex(const ShaderAsset* asset, const char* name) {
    if (asset == nullptr || name == nullptr) return -1;
    const ShaderProgram* p = ShaderManager_GetProgram(asset->programId);
    if (p == nullptr) return -1;
    // Returns the stage stored with the sampler, not its position in the list; the names were kept
    // with the program, so no GL call is needed here.
    for (int32_t i = 0; i < p->samplerCount; ++i)
        if (std::strcmp(p->samplers[i].name, name) == 0) return p->samplers[i].stage;
    return -1;
}

namespace {

// Record words before the attribute names.
constexpr uint64_t kFixedWords = 11;
// Bit 31 is a flag, not part of the kind: a word of 0x80000001 gives kind 1 and says that a
// version word follows the attribute names.
constexpr uint32_t kVersionedKind = 0x80000000u;

void FreeAsset(ShaderAsset* asset) {
    if (asset == nullptr) return;
    if (asset->errorText != nullptr) QX_FREE(asset->errorText);
    if (asset->attributeNames != nullptr) QX_FREE(asset->attributeNames);
    delete asset;
}

// Accepts null slots and a null table with count 0, so it can also clean up a table that was only
// partly filled.
void FreeAssets(ShaderAsset** table, int32_t count) {
    for (int32_t i = 0; i < count; ++i) FreeAsset(table[i]);
    if (table != nullptr) QX_FREE(table);
}

// The text at offset (null for 0) into *out; false when it is not a terminated text of the image.
bool OptionalText(const GameDataReader& r, uint32_t offset, const char** out) {
    *out = nullptr;
    // Offset 0 counts as success with a null text, so callers must cope with null; ReadRecord
    // turns a missing name into "".
    if (offset == 0) return true;
    *out = r.String(offset);
    return *out != nullptr;
}

// Reads the record at offset into asset; on failure returns the reason for the load error.
const char* ReadRecord(const GameDataReader& r, uint32_t record, ShaderAsset* asset) {
    // This check covers all 44 fixed bytes, which is why the reads below ignore their results.
    if (!r.Contains(record, kFixedWords * 4)) return "lies outside the game data";
    uint32_t words[kFixedWords];
    for (uint64_t w = 0; w < kFixedWords; ++w) r.U32(uint64_t(record) + 4 * w, &words[w]);
    if (!OptionalText(r, words[0], &asset->name)) return "its name is not a text of the game data";
    if (asset->name == nullptr) asset->name = "";
    asset->kind = int32_t(words[1] & ~kVersionedKind);
    for (int32_t s = 0; s < SHADER_SOURCE_COUNT; ++s)
        if (!OptionalText(r, words[2 + s], &asset->sources[s]))
            return "a source is not a text of the game data";

    const uint32_t n = words[10];
    const uint64_t names = uint64_t(record) + kFixedWords * 4;
    // The size is worked out in 64 bits: a count of 0x40000001 passes the first test, and times 4
    // would wrap to 4 in 32 bits.
    if (n > INT32_MAX || !r.Contains(names, uint64_t(n) * 4))
        return "its attribute list lies outside the game data";
    asset->attributeCount = int32_t(n);
    if (n > 0) asset->attributeNames = static_cast<const char**>(QX_CALLOC(sizeof(const char*) * n));
    for (uint32_t a = 0; a < n; ++a) {
        uint32_t offset = 0;
        r.U32(names + 4 * uint64_t(a), &offset);
        if (!OptionalText(r, offset, &asset->attributeNames[a]))
            return "an attribute name is not a text of the game data";
    }

    if ((words[1] & kVersionedKind) == 0) return nullptr;
    // With n = 2 the names start at record + 44, the version word is at record + 52 and the block
    // pairs start at record + 56, 8 bytes each.
    const uint64_t versionAt = names + uint64_t(n) * 4;
    int32_t version = 0;
    if (!r.I32(versionAt, &version)) return "its version word lies outside the game data";
    if (version <= 0) return nullptr;
    for (int32_t b = 0; b < kShaderBlockCount; ++b) {
        uint32_t offset = 0, size = 0;
        if (!r.U32(versionAt + 4 + 8 * uint64_t(b), &offset) ||
            !r.U32(versionAt + 8 + 8 * uint64_t(b), &size))
            return "its blocks lie outside the game data";
        // The size is limited even when the offset is 0. Such a block stays null but keeps its
        // recorded size, so test the pointer before using the size.
        if (size > INT32_MAX || (offset != 0 && !r.Contains(offset, size)))
            return "a block lies outside the game data";
        asset->blocks[b] = offset != 0 ? r.base + offset : nullptr;
        asset->blockSizes[b] = int32_t(size);
    }
    return nullptr;
}

// Builds the asset's program and looks up what drawing needs of it. A shader that cannot be loaded
// and has no driver message is reported as invalid.
void BuildAsset(ShaderAsset* asset) {
    if (Shader_Load(asset)) {
        asset->baseTextureStage = Shader_GetSamplerIndex(asset, "mv_BaseTexture");
        for (int32_t u = 0; u < SHADER_UNIFORM_COUNT; ++u)
            asset->uniforms[u] = Shader_GetUniformIndex(asset, kShaderAssetUniformNames[u]);
        return;
    }
    // A message already stored by the build says more than the generic text, so it is kept.
    if (asset->errorText != nullptr) return;
    g_MainConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                          asset->name);
    // sizeof counts the terminator, giving 15 bytes. The text is copied to the heap because
    // FreeAsset hands errorText to QX_FREE.
    const size_t length = sizeof kInvalidShaderText;
    asset->errorText = static_cast<char*>(QX_MALLOC(length));
    std::memcpy(asset->errorText, kInvalidShaderText, length);
}

} // namespace

namespace {
int32_t ShaderCount() {
    return g_ShaderCount;
}
const char* LiveNameAt(int32_t index) {
    return g_Shaders[index] != nullptr ? g_Shaders[index]->name : nullptr;
}
// The table is a global that can be swapped in whole (tests do); each load makes a new array.
uintptr_t TableStamp() {
    return reinterpret_cast<uintptr_t>(g_Shaders);
}
AssetNameIndex& NameIndex() {
    // Made on first use and never deleted, so no destructor runs for it at exit.
    static AssetNameIndex* index =
        new AssetNameIndex(ShaderCount, LiveNameAt, AssetNameIndex::kFirstWins, nullptr, TableStamp);
    return *index;
}
} // namespace

bool SHDR_Load(uint32_t dataOffset, uint32_t dataSize) {
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!r.List(dataOffset, dataSize, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nSHDR chunk at %u: its list of shaders lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    // The zeroed slots matter: empty records stay null, and FreeAssets can walk the whole table
    // after a failure partway.
    ShaderAsset** table =
        count > 0 ? static_cast<ShaderAsset**>(QX_CALLOC(sizeof(ShaderAsset*) * count)) : nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        // The extra 4 skips the count word, so record 2's offset is read at dataOffset + 12.
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        if (record == 0) continue;
        ShaderAsset* asset = new ShaderAsset();
        asset->index = int32_t(i);
        // Stored before the record is read, so that a failure in ReadRecord also frees this asset
        // and its attribute array.
        table[i] = asset;
        if (const char* fault = ReadRecord(r, record, asset)) {
            GameData_SetError("Error on load\nSHDR chunk at %u: record %u at %u: %s\n", dataOffset, i, record,
                              fault);
            FreeAssets(table, int32_t(count));
            return false;
        }
    }
    // Must come before the assignments below, since it frees whatever g_Shaders holds and resets
    // both globals.
    Shader_FreeTable();
    g_Shaders = table;
    g_ShaderCount = int32_t(count);
    if (!g_GraphicsDevice.deviceReady) return true;
    // A shader that fails to build does not fail the load; its slot keeps the asset with programId
    // -1.
    for (int32_t i = 0; i < g_ShaderCount; ++i)
        if (g_Shaders[i] != nullptr) BuildAsset(g_Shaders[i]);
    return true;
}

void Shader_FreeTable() {
    // The selection is dropped first, while the assets are still alive.
    Shader_ForgetSelection();
    FreeAssets(g_Shaders, g_ShaderCount);
    g_Shaders = nullptr;
    g_ShaderCount = 0;
    NameIndex().Release();
}

ShaderAsset* Shader_Get(int32_t index) {
    if (index < 0 || index >= g_ShaderCount) return nullptr;
    return g_Shaders[index];
}

bool Shader_Exists(int32_t index) {
    return Shader_Get(index) != nullptr;
}

int32_t Shader_Find(const char* name) {
    return NameIndex().Find(name);
}

int32_t Shader_Find(const char* name, uint32_t hash) {
    return NameIndex().Find(name, hash);
}

void Shader_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    NameIndex().ForEachName(visit, context);
}

void Shader_GetIds(std::vector<int32_t>* ids) {
    // Appends without clearing ids, and skips empty slots, so the indices may have gaps.
    for (int32_t i = 0; i < g_ShaderCount; ++i)
        if (g_Shaders[i] != nullptr) ids->push_back(i);
}

const char* Shader_GetName(int32_t index) {
    const ShaderAsset* asset = Shader_Get(index);
    // An asset without a name gives "", which keeps it distinct from an empty slot.
    return asset != nullptr ? asset->name : "<undefined>";
}
