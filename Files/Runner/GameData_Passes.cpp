// The two passes over the game data image, the chunk table, the lists the loader keeps, and the
// finding and reading of the game file with its options and debug files.
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Value/Code_String.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Language/Language.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Runner/GameData_Code.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Runner/GameData_Link.h"
#include "Files/Runner/GameData_Internal.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/IniFile.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

uint8_t* s_ownedImage = nullptr;
uint8_t* s_debugImage = nullptr;
IniFile* s_ini = nullptr;
std::string s_optionsPath;

const uint32_t* s_gameEndScripts = nullptr;
int32_t s_gameEndScriptCount = 0;
std::vector<const char*> s_features;

// Asset chunks whose owners read them later: their checked record lists.
struct AssetList {
    char tag[5];
    uint32_t dataOffset = 0;
    int32_t count = 0;
};
std::vector<AssetList> s_assetLists;
bool s_unknownChunks = false; // the last chunk pass failed only on unknown tags (already printed)

void ForgetLists() {
    s_gameEndScripts = nullptr;
    s_gameEndScriptCount = 0;
    std::vector<const char*>().swap(s_features);
    if (g_GameDataCalls.forgetTexturePages != nullptr) g_GameDataCalls.forgetTexturePages();
    std::vector<AssetList>().swap(s_assetLists);
}

// A chunk's tag as text: non-printing bytes become '?'.
void TagText(const uint8_t* at, char out[5]) {
    for (int i = 0; i < 4; ++i) out[i] = (at[i] >= 0x20 && at[i] < 0x7F) ? char(at[i]) : '?';
    out[4] = '\0';
}

struct ChunkView {
    char tag[5];
    int32_t tagValue = 0;
    uint32_t data = 0;
    uint32_t size = 0;
};

// Walks the chunks from offset 8; every header and every chunk's data must lie inside the image.
template <typename F> bool WalkChunks(const GameDataReader& r, F&& visit) {
    for (uint64_t at = 8; at < r.size;) {
        if (!r.Contains(at, 8)) {
            GameData_SetError(
                "Error on load\nchunk header at %llu runs past the end of the game data (%u bytes)\n",
                static_cast<unsigned long long>(at), r.size);
            return false;
        }
        ChunkView c;
        TagText(r.base + at, c.tag);
        memcpy(&c.tagValue, r.base + at, 4);
        r.U32(at + 4, &c.size);
        if (!r.Contains(at + 8, c.size)) {
            GameData_SetError(
                "Error on load\n%s chunk at %llu: %u bytes run past the end of the game data (%u "
                "bytes)\n",
                c.tag, static_cast<unsigned long long>(at), c.size, r.size);
            return false;
        }
        c.data = uint32_t(at + 8);
        at += 8 + uint64_t(c.size);
        if (!visit(c)) return false;
    }
    return true;
}

bool FormSizeMatches(const uint8_t* image, uint32_t size) {
    const GameDataReader r{image, size};
    uint32_t formSize = 0;
    if (size >= 8 && r.U32(4, &formSize) && formSize == size - 8) return true;
    GameData_SetError("Error attempting to load wad file with unexpected size %d szFORM %d\n", int32_t(size),
                      int32_t(formSize));
    return false;
}

bool Is(const ChunkView& c, const char* tag) {
    return memcmp(c.tag, tag, 4) == 0;
}

// Checks an asset chunk's record list (count and offsets inside the chunk, every record offset inside
// the image) and keeps it for the chunk's owner. With a version word the list starts after it.
bool KeepListAfter(const ChunkView& c, uint32_t skip) {
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    const uint32_t listOffset = c.data + skip;
    if (c.size < skip || !r.List(listOffset, c.size - skip, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\n%s chunk at %u: its list of records lies outside the chunk\n",
                          c.tag, c.data);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        r.U32(uint64_t(listOffset) + 4 + 4 * uint64_t(i), &offset);
        if (offset != 0 && !r.Contains(offset, 4)) {
            GameData_SetError("Error on load\n%s chunk at %u: record %u at %u lies outside the game data\n",
                              c.tag, c.data, i, offset);
            return false;
        }
    }
    AssetList list;
    memcpy(list.tag, c.tag, 5);
    list.dataOffset = listOffset;
    list.count = int32_t(count);
    s_assetLists.push_back(list);
    return true;
}

bool KeepAssetList(const ChunkView& c) {
    return KeepListAfter(c, 0);
}

// The particle chunks open with a version word the runner does not read.
bool KeepVersionedAssetList(const ChunkView& c) {
    return KeepListAfter(c, 4);
}

typedef bool (*ChunkLoader)(const ChunkView& c);

// The chunks whose owners live above the loader: each reads through the loader its owner registered.
enum RegisteredChunk : int32_t {
    REGISTERED_TMLN,
    REGISTERED_OBJT,
    REGISTERED_UILR,
    REGISTERED_EMBI,
    REGISTERED_TPAG,
    REGISTERED_TXTR,
    REGISTERED_SPRT,
    REGISTERED_TGIN,
    REGISTERED_ROOM,
    REGISTERED_PATH,
    REGISTERED_FONT,
    REGISTERED_TAGS,
    REGISTERED_SHDR,
    REGISTERED_FEDS,
    REGISTERED_ACRV,
    REGISTERED_SEQN,
    REGISTERED_SOND,
    REGISTERED_AGRP,
    REGISTERED_AUDO,
    REGISTERED_CHUNK_COUNT,
    NOT_REGISTERED = -1
};
GameDataChunkLoad s_registeredLoaders[REGISTERED_CHUNK_COUNT] = {};

struct ChunkEntry {
    const char* tag;
    ChunkLoader load;                    // null: ignored in the chunk pass (unless registered)
    int32_t registered = NOT_REGISTERED; // the registered loader's slot
};

bool LoadOptions(const ChunkView& c) {
    bool fault = false;
    OPTN_Load(c.data, c.size, &fault);
    return !fault; // an unknown format version is ignored
}

bool LoadNine(const ChunkView&) {
    g_MainConsole->Output("Nine-slice resource type not handled yet\n");
    return true;
}

bool LoadScripts(const ChunkView& c) {
    return SCPT_Load(GameData_ImageBase() + c.data, c.size);
}

const ChunkEntry kChunkTable[] = {
    {"GEN8", [](const ChunkView& c) { return GEN8_Load(c.data, c.size); }},
    {"OPTN", LoadOptions},
    {"LANG", [](const ChunkView& c) { return LANG_Load(c.data, c.size); }},
    {"EXTN", nullptr},
    {"SOND", nullptr, REGISTERED_SOND},
    {"AGRP", nullptr, REGISTERED_AGRP},
    {"SPRT", nullptr, REGISTERED_SPRT},
    {"BGND", KeepAssetList},
    {"PATH", nullptr, REGISTERED_PATH},
    {"SCPT", LoadScripts},
    {"GLOB", [](const ChunkView& c) { return GameData_LoadGlobalScripts(c.data, c.size); }},
    {"MVEN", [](const ChunkView& c) { return GameData_LoadGameEndScripts(c.data, c.size); }},
    {"SHDR", nullptr, REGISTERED_SHDR},
    {"FONT", nullptr, REGISTERED_FONT},
    {"TMLN", nullptr, REGISTERED_TMLN},
    {"OBJT", nullptr, REGISTERED_OBJT},
    {"FEAT", [](const ChunkView& c) { return FEAT_Load(c.data, c.size); }},
    {"ACRV", nullptr, REGISTERED_ACRV},
    {"SEQN", nullptr, REGISTERED_SEQN},
    {"TAGS", nullptr, REGISTERED_TAGS},
    {"ROOM", nullptr, REGISTERED_ROOM},
    {"UILR", nullptr, REGISTERED_UILR},
    {"DAFL", nullptr},
    {"EMBI", nullptr, REGISTERED_EMBI},
    {"TPAG", nullptr, REGISTERED_TPAG},
    {"TGIN", nullptr, REGISTERED_TGIN},
    {"CODE", [](const ChunkView& c) { return Code_Load(c.data, c.size); }},
    {"VARI", nullptr},
    {"FUNC", [](const ChunkView& c) { return FUNC_Load(c.data, c.size); }},
    {"FEDS", nullptr, REGISTERED_FEDS},
    {"STRG", nullptr},
    {"TXTR", nullptr, REGISTERED_TXTR},
    {"AUDO", nullptr, REGISTERED_AUDO},
    {"PSEM", KeepVersionedAssetList},
    {"PSYS", KeepVersionedAssetList},
    {"NINE", LoadNine},
    {"HELP", nullptr},
    {"RASP", nullptr},
    {"PSPS", nullptr},
    {"STAT", nullptr},
};

// The table's entry for the chunk; null for a tag it does not list and for one whose owner registered
// no loader (both are unknown chunks).
const ChunkEntry* FindChunk(const ChunkView& c) {
    for (const ChunkEntry& e : kChunkTable) {
        if (!Is(c, e.tag)) continue;
        if (e.registered != NOT_REGISTERED && s_registeredLoaders[e.registered] == nullptr) return nullptr;
        return &e;
    }
    return nullptr;
}

bool LoadChunk(const ChunkEntry& entry, const ChunkView& c) {
    if (entry.registered != NOT_REGISTERED) return s_registeredLoaders[entry.registered](c.data, c.size);
    return entry.load == nullptr || entry.load(c);
}

// The offset of a u32 list's entries: count and entries inside the chunk.
bool CheckedList(const char* tag, uint32_t data, uint32_t size, uint32_t* count) {
    const GameDataReader r = GameData_Reader();
    if (!r.List(data, size, count) || *count > INT32_MAX) {
        GameData_SetError("Error on load\n%s chunk at %u: its list lies outside the chunk\n", tag, data);
        return false;
    }
    return true;
}

} // namespace

bool GameData_RegisterChunkLoader(const char* tag, GameDataChunkLoad load) {
    if (tag == nullptr) return false;
    for (const ChunkEntry& e : kChunkTable) {
        if (e.registered == NOT_REGISTERED || strncmp(e.tag, tag, 5) != 0) continue;
        s_registeredLoaders[e.registered] = load;
        return true;
    }
    return false;
}

void GameData_FreeLoaded() {
    ForgetLists();
    if (g_GameDataCalls.freeSounds != nullptr) g_GameDataCalls.freeSounds();
    // Sprites point into the image: they go before it.
    if (g_GameDataCalls.freeSprites != nullptr) g_GameDataCalls.freeSprites();
    if (g_GameDataCalls.freeFonts != nullptr) g_GameDataCalls.freeFonts();
    if (g_GameDataCalls.freeShaders != nullptr) g_GameDataCalls.freeShaders();
    if (g_GameDataCalls.freeTimeLines != nullptr) g_GameDataCalls.freeTimeLines();
    if (g_GameDataCalls.freePaths != nullptr) g_GameDataCalls.freePaths();
    if (g_GameDataCalls.freeTags != nullptr) g_GameDataCalls.freeTags();
    if (g_GameDataCalls.freeRooms != nullptr) g_GameDataCalls.freeRooms();
    if (g_GameDataCalls.freeObjects != nullptr) g_GameDataCalls.freeObjects();
    GameHeader_Free();
    GameOptions_FreeConstants();
    Language_Free();
    if (g_GameDataCalls.freeTextures != nullptr) g_GameDataCalls.freeTextures();
    QxFree(s_ownedImage);
    s_ownedImage = nullptr;
    QxFree(s_debugImage);
    s_debugImage = nullptr;
    delete s_ini;
    s_ini = nullptr;
    GameData_FreeLinkRecord();
    s_optionsPath.clear();
}

void GameData_Free() {
    GameData_FreeLoaded();
    GameData_ForgetImage();
}

void GameData_TakeImage(uint8_t* base, uint32_t size) {
    if (s_ownedImage != base) QxFree(s_ownedImage);
    s_ownedImage = base;
    GameData_SetImage(base, size);
}

const char* GameData_OptionsPath() {
    return s_optionsPath.c_str();
}

std::string GameData_DebugFileName(const char* gamePath) {
    std::string name = gamePath != nullptr ? gamePath : "";
    // Only a '.' in the file's own name starts its extension.
    const size_t dot = name.rfind('.');
    const size_t slash = name.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
    return name + ".qxdebug";
}

bool GameData_LoadHeaderPass(uint8_t* image, uint32_t size) {
    GameData_SetImage(image, size);
    GameData_SetVariableCounts(0, 0, 0);
    // Code records of an earlier image must not be read against this one.
    GameData_ForgetCode();
    if (image == nullptr) {
        GameData_SetError("Error on load\nno game data\n");
        return false;
    }
    if (!FormSizeMatches(image, size)) return false;
    const GameDataReader r = GameData_Reader();
    const bool walked = WalkChunks(r, [](const ChunkView& c) {
        if (c.size == 0) return true;
        if (Is(c, "GEN7") || Is(c, "GEN8") || Is(c, "GENL")) return GameData_ReadHeader(c.data, c.size);
        if (Is(c, "CODE")) {
            g_DebugConsole->Output("Code_Load()\n");
            return GameData_LoadCode(c.data, c.size);
        }
        if (Is(c, "STRG")) {
            g_DebugConsole->Output("ID_STRG\n");
            return GameData_LoadStrings(c.data, c.size);
        }
        if (Is(c, "VARI")) {
            g_DebugConsole->Output("VARI_Load()\n");
            return VARI_Load(c.data, c.size);
        }
        if (Is(c, "EXTN")) {
            if (!EXTN_Load(GameData_ImageBase() + c.data, c.size)) return false;
            if (g_GameDataCalls.loadExtensions != nullptr) g_GameDataCalls.loadExtensions();
        }
        return true;
    });
    if (!walked) return false;
    if (!g_GameHeader.read) {
        GameData_SetError("Error on load\nthe game data has no header chunk\n");
        return false;
    }
    return true;
}

bool GameData_ProcessChunks(uint8_t* image, uint32_t size) {
    g_DebugConsole->Output("initialise everything! %p, %u\n", static_cast<void*>(image), size);
    // Tables are emptied before loading, so a relaunch starts clean.
    const GameDataCalls& calls = g_GameDataCalls;
    if (calls.freeSprites != nullptr) calls.freeSprites();
    if (calls.freeFonts != nullptr) calls.freeFonts();
    if (calls.freeShaders != nullptr) calls.freeShaders();
    Script_Init();
    GameOptions_Reset();
    Language_Free();
    if (calls.freeTextures != nullptr) calls.freeTextures();
    if (calls.initTimeLines != nullptr) calls.initTimeLines();
    if (calls.initPaths != nullptr) calls.initPaths();
    if (calls.freeTags != nullptr) calls.freeTags();
    if (calls.initObjects != nullptr) calls.initObjects();
    if (calls.startRooms != nullptr) calls.startRooms();
    ForgetLists();
    GameData_LinkBeforeChunks();
    // However the pass ends, new objects are born in generation 0 afterwards.
    struct GenerationScope {
        ~GenerationScope() { GameData_LinkEndGeneration(); }
    } generation;
    if (image == nullptr) {
        GameData_SetError("Error on load\nno game data\n");
        return false;
    }
    // A size mismatch was already reported by the header pass; nothing is loaded from such a file.
    if (!FormSizeMatches(image, size)) return false;
    GameData_SetImage(image, size);
    std::string unknown;
    s_unknownChunks = false;
    const bool walked = WalkChunks(GameData_Reader(), [&unknown](const ChunkView& c) {
        g_DebugConsole->Output("Process Chunk: %s   %u  (%4.2fMB)\n", c.tag, c.size,
                               double(float(c.size) * (1.0f / 1048576.0f)));
        if (c.size == 0) return true;
        const ChunkEntry* entry = FindChunk(c);
        if (entry == nullptr) {
            char line[64];
            snprintf(line, sizeof line, "unknown Chunk %s:%d\n", c.tag, c.tagValue);
            unknown += line;
            return true;
        }
        return LoadChunk(*entry, c);
    });
    if (!walked) return false;
    // Bytecode can run only once its stack use is proven: after the older layout's conversion and
    // the binding of its references, which both rewrite it.
    if (!Code_VerifyLoaded()) return false;
    if (!GameData_LinkAfterChunks()) return false;
    if (!unknown.empty()) {
        g_MainConsole->Output("%s", unknown.c_str());
        GameData_SetError("Error on load\n%s", unknown.c_str());
        s_unknownChunks = true;
        return false;
    }
    return true;
}

bool LoadGameData() {
    g_DebugConsole->Output("LoadGameData()\n");
    if (GameData_ProcessChunks(GameData_ImageBase(), GameData_ImageSize())) return true;
    // Unknown tags were printed already.
    if (!s_unknownChunks) g_MainConsole->Output("%s", GameData_GetError());
    return false;
}

namespace {

bool BundleFileExists(const char* name) {
    return g_GameDataCalls.bundleFileExists != nullptr && g_GameDataCalls.bundleFileExists(name);
}

// A file beside the game: read as the path names it (the game path was resolved and is the user's own
// choice), else through the bundle's mapping.
uint8_t* ReadBeside(const std::string& path, int32_t* length) {
    const GameDataCalls& calls = g_GameDataCalls;
    uint8_t* bytes = calls.readFile != nullptr ? calls.readFile(path.c_str(), length) : nullptr;
    if (bytes == nullptr && BundleFileExists(path.c_str()) && calls.readBundleFile != nullptr)
        bytes = calls.readBundleFile(path.c_str(), length);
    return bytes;
}

} // namespace

bool RunnerLoadGame() {
    g_DebugConsole->Output("RunnerLoadGame: %s\n", g_pGameFileName != nullptr ? g_pGameFileName : "");
    GameData_LoadLinkRecord();

    if (g_pGameFileName == nullptr || g_pGameFileName[0] == '\0') {
        // No platform query finds a game on this platform.
        g_MainConsole->Output("No game file was given\n");
        return false;
    }
    // The game path is read as it is; the bundle and save-area mappings (which lower-case names and
    // turn blanks into '_') are only the fallback, so a game in a folder with blanks or capitals loads.
    const std::string gamePath = g_pGameFileName;
    // working_directory: the game file's folder (kept when a directory is already set).
    Variable_InitWorkingDirectory(gamePath.c_str());
    g_DebugConsole->Output("RunnerLoadGame() - %s\n", gamePath.c_str());
    g_DebugConsole->Output("QxG Game launching. Game file: %s\n", gamePath.c_str());

    // options.ini beside the game file.
    size_t slash = gamePath.rfind('/');
    if (slash == std::string::npos) slash = gamePath.rfind('\\');
    delete s_ini;
    s_ini = nullptr;
    if (slash != std::string::npos) {
        s_optionsPath = gamePath.substr(0, slash) + "/options.ini";
        g_DebugConsole->Output("Checking if INIFile exists at %s\n", s_optionsPath.c_str());
        int32_t length = 0;
        uint8_t* text = ReadBeside(s_optionsPath, &length);
        if (text != nullptr) {
            g_MainConsole->Output("INIFile %s Exists, loading....\n", s_optionsPath.c_str());
            s_ini = new IniFile();
            s_ini->LoadFromString(reinterpret_cast<const char*>(text), size_t(length));
            QxFree(text);
        }
    }
    if (g_GameDataCalls.loadInputOptions != nullptr) g_GameDataCalls.loadInputOptions(s_ini);
    Runner_ReadLinuxIniOptions(s_ini);

    // The debug file beside the game file.
    QxFree(s_debugImage);
    s_debugImage = nullptr;
    GameData_LoadDebug(nullptr, 0);
    int32_t debugLength = 0;
    s_debugImage = ReadBeside(GameData_DebugFileName(gamePath.c_str()), &debugLength);
    if (s_debugImage != nullptr && !GameData_LoadDebug(s_debugImage, uint32_t(debugLength)))
        g_MainConsole->Output("%s", GameData_GetError());

    g_DebugConsole->Output("Reading File %s\n", gamePath.c_str());
    int32_t length = 0;
    uint8_t* image = ReadBeside(gamePath, &length);
    if (image == nullptr && !BundleFileExists(gamePath.c_str()) && g_GameDataCalls.readSaveFile != nullptr)
        image = g_GameDataCalls.readSaveFile(gamePath.c_str(), &length);
    if (image == nullptr) {
        g_MainConsole->Output("FAILED to load File %s\n", gamePath.c_str());
        char message[1024];
        snprintf(message, sizeof message, "Unable to find game!!: %s", gamePath.c_str());
        ShowMessage(message);
        return false;
    }
    g_DebugConsole->Output("Loaded File %s(%d)\n", gamePath.c_str(), length);
    GameData_TakeImage(image, uint32_t(length));
    return true;
}

// ---- Lists ----

bool GameData_LoadGameEndScripts(uint32_t dataOffset, uint32_t dataSize) {
    uint32_t count = 0;
    if (!CheckedList("MVEN", dataOffset, dataSize, &count)) return false;
    s_gameEndScripts = GameData_Reader().Words(uint64_t(dataOffset) + 4, count);
    if (s_gameEndScripts == nullptr && count > 0) {
        GameData_SetError("Error on load\nMVEN chunk at %u: its list is not word-aligned\n", dataOffset);
        return false;
    }
    s_gameEndScriptCount = int32_t(count);
    return true;
}

int32_t GameData_GameEndScriptCount() {
    return s_gameEndScriptCount;
}

int32_t GameData_GetGameEndScript(int32_t index) {
    return uint32_t(index) < uint32_t(s_gameEndScriptCount) ? int32_t(s_gameEndScripts[index]) : -1;
}

bool FEAT_Load(uint32_t dataOffset, uint32_t dataSize) {
    uint32_t count = 0;
    if (!CheckedList("FEAT", dataOffset, dataSize, &count)) return false;
    const GameDataReader r = GameData_Reader();
    std::vector<const char*> names(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &offset);
        if (offset == 0) continue;
        names[i] = r.String(offset);
        if (names[i] == nullptr) {
            GameData_SetError(
                "Error on load\nFEAT chunk at %u: feature %u at %u is not a string of the game data\n",
                dataOffset, i, offset);
            return false;
        }
    }
    s_features.swap(names);
    return true;
}

int32_t GameData_FeatureCount() {
    return int32_t(s_features.size());
}

const char* GameData_GetFeature(int32_t index) {
    return uint32_t(index) < s_features.size() ? s_features[size_t(index)] : nullptr;
}

bool GameData_GetAssetList(const char* tag, uint32_t* dataOffset, int32_t* count) {
    for (const AssetList& list : s_assetLists) {
        if (strncmp(list.tag, tag, 4) != 0) continue;
        *dataOffset = list.dataOffset;
        *count = list.count;
        return true;
    }
    return false;
}
