#include "qxvm/QxVm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_List.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCObjectContainer.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Option/GameOptions.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Linux/PlatformPaths.h"
#include "qxgame/QxGame.h"

namespace qxvm {
namespace {

struct VariableRecord {
    const char* name;
    int32_t instanceType;
    int32_t id;
};

Game g_game;
std::vector<VariableRecord> g_variables;
uint64_t g_optionFlags = 0;
bool g_hasOptions = false;
bool g_scriptsLoaded = false; // the script table holds this game's scripts
uint32_t g_globalSlots = 0;   // the larger of the global and instance variable counts

// Load faults carry their message up to Load.
struct LoadError {
    std::string message;
};

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Fail(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw LoadError{buffer};
}

struct Chunk {
    uint32_t data = 0;
    uint32_t size = 0;
    bool present = false;
};

// Every tag the game data may carry; this loader reads some and passes over the rest.
bool KnownTag(const char* tag) {
    static const char* const tags[] = {"GEN7", "GEN8", "GENL", "OPTN", "LANG", "EXTN", "SOND", "AGRP", "SPRT",
                                       "BGND", "PATH", "SCPT", "GLOB", "MVEN", "SHDR", "FONT", "TMLN", "OBJT",
                                       "FEAT", "ACRV", "SEQN", "TAGS", "ROOM", "UILR", "DAFL", "EMBI", "TPAG",
                                       "TGIN", "CODE", "VARI", "FUNC", "FEDS", "STRG", "TXTR", "AUDO", "PSEM",
                                       "PSYS", "NINE", "HELP", "RASP", "PSPS", "STAT"};
    for (const char* t : tags)
        if (memcmp(t, tag, 4) == 0) return true;
    return false;
}

class Loader {
public:
    Loader(uint8_t* base, uint32_t size) : m_base(base), m_r{base, size}, m_words(size / 4) {}

    void Run();

private:
    uint32_t U32(uint64_t at) const {
        uint32_t v = 0;
        if (!m_r.U32(at, &v))
            Fail("Error on load\nread of 4 bytes at %llu outside the game data\n", (unsigned long long)at);
        return v;
    }
    void Put(uint64_t at, uint32_t v) { memcpy(m_base + at, &v, 4); }
    bool IsStart(int64_t at) const {
        return at >= 0 && (at & 3) == 0 && at / 4 < int64_t(m_words) && m_starts[size_t(at / 4)];
    }

    void Walk();
    void Header();
    void Options();
    void MarkInstructions();
    void BindVariables();
    void BindFunctions();
    void KeepScripts();
    void KeepGlobs();
    void MakeCodes();

    uint8_t* m_base;
    GameDataReader m_r;
    uint32_t m_words;
    std::vector<uint8_t> m_starts;  // per word of the image: an instruction starts there
    std::vector<uint8_t> m_visited; // per word of the image: a reference chain patched it
    Chunk m_gen8, m_optn, m_strg, m_code, m_vari, m_func, m_scpt, m_glob, m_extn;
};

void Loader::Run() {
    uint32_t formSize = 0;
    if (m_r.size < 8 || !m_r.U32(4, &formSize) || formSize != m_r.size - 8)
        Fail("Error attempting to load wad file with unexpected size %d szFORM %d\n", int32_t(m_r.size),
             int32_t(formSize));
    GameData_SetImage(m_base, m_r.size);
    Walk();
    Header();
    Options();
    // Extensions bind before function references, which may name extension functions.
    if (m_extn.present) {
        if (!EXTN_Load(m_base + m_extn.data, m_extn.size)) Fail("%s", GameData_GetError());
        Extension_LoadAll();
    }
    if (m_strg.present && !GameData_LoadStrings(m_strg.data, m_strg.size)) Fail("%s", GameData_GetError());
    if (m_code.present && !GameData_LoadCode(m_code.data, m_code.size)) Fail("%s", GameData_GetError());
    MarkInstructions();
    BindVariables();
    // Function references bind to scripts by name: the script table is loaded first.
    KeepScripts();
    BindFunctions();
    KeepGlobs();
    MakeCodes();
}

void Loader::Walk() {
    std::string unknown;
    for (uint64_t at = 8; at < m_r.size;) {
        if (!m_r.Contains(at, 8))
            Fail("Error on load\nchunk header at %llu runs past the end of the game data\n",
                 (unsigned long long)at);
        const char* tag = reinterpret_cast<const char*>(m_base + at);
        const uint32_t size = U32(at + 4);
        if (!m_r.Contains(at + 8, size))
            Fail("Error on load\nchunk %.4s at %llu: %u bytes run past the end of the game data (%u bytes)\n",
                 tag, (unsigned long long)at, size, m_r.size);
        const Chunk chunk{uint32_t(at + 8), size, true};
        at += 8 + uint64_t(size);
        if (size == 0) continue;
        if (!KnownTag(tag)) {
            char line[64];
            int32_t value;
            memcpy(&value, tag, 4);
            snprintf(line, sizeof line, "unknown Chunk %.4s:%d\n", tag, value);
            unknown += line;
            continue;
        }
        Chunk* slot = memcmp(tag, "GEN8", 4) == 0   ? &m_gen8
                      : memcmp(tag, "OPTN", 4) == 0 ? &m_optn
                      : memcmp(tag, "STRG", 4) == 0 ? &m_strg
                      : memcmp(tag, "CODE", 4) == 0 ? &m_code
                      : memcmp(tag, "VARI", 4) == 0 ? &m_vari
                      : memcmp(tag, "FUNC", 4) == 0 ? &m_func
                      : memcmp(tag, "SCPT", 4) == 0 ? &m_scpt
                      : memcmp(tag, "GLOB", 4) == 0 ? &m_glob
                      : memcmp(tag, "EXTN", 4) == 0 ? &m_extn
                                                    : nullptr;
        if (slot != nullptr && !slot->present) *slot = chunk;
    }
    if (!unknown.empty()) Fail("%s", unknown.c_str());
}

void Loader::Header() {
    if (!m_gen8.present || m_gen8.size < 4) Fail("Error on load\nno GEN8 header chunk\n");
    g_game.headerVersion = m_base[m_gen8.data + 1];
    if (g_game.headerVersion <= 14)
        Fail("Error on load\nheader version %d: bytecode of version 14 or older is not read by this loader\n",
             g_game.headerVersion);
    GameData_SetCurrentCodeLayout(true);
    g_VariableNamesNewFormat = true;
    if (m_gen8.size >= 44) {
        const uint32_t name = U32(m_gen8.data + 40);
        if (name != 0) {
            g_game.projectName = m_r.String(name);
            if (g_game.projectName == nullptr)
                Fail("Error on load\nproject name at %u lies outside the game data\n", name);
        }
    }
}

void Loader::Options() {
    if (!m_optn.present || m_optn.size < 16) return;
    if (int32_t(U32(m_optn.data)) >= 0 || U32(m_optn.data + 4) != 2) return;
    const uint64_t flags = uint64_t(U32(m_optn.data + 8)) | uint64_t(U32(m_optn.data + 12)) << 32;
    g_optionFlags = flags;
    g_hasOptions = true;
    g_OptionEveryErrorFatal = (flags >> 21) & 1;
    ArrayCopyOnWrite = (flags >> 29) & 1;
    StrictNumberParse = ((flags >> 31) & 1) == 0;
}

void Loader::MarkInstructions() {
    m_starts.assign(m_words, 0);
    m_visited.assign(m_words, 0);
    for (int32_t i = 0; i < GameData_CodeCount(); ++i) {
        int32_t length = 0;
        const uint32_t* code = GameData_GetCodeBytecode(i, &length);
        const size_t first = size_t(reinterpret_cast<const uint8_t*>(code) - m_base) / 4;
        for (int32_t pos = 0; pos < length;) {
            const uint32_t word = code[pos / 4];
            const int32_t size = VM_InstructionLength(word);
            if (size > length - pos)
                Fail("Error on load\ncode %s: instruction %08x at %d runs past the end of its %d bytes\n",
                     m_r.String(GameData_GetCodeEntry(i)[0]), word, pos, length);
            m_starts[first + size_t(pos / 4)] = 1;
            pos += size;
        }
    }
}

void Loader::BindVariables() {
    if (!m_vari.present || m_vari.size <= 31) {
        Code_Variable_Init(0, 0, 0);
        return;
    }
    // The counts size the variable tables: none can exceed the records the chunk holds.
    const uint32_t records = uint32_t((uint64_t(m_vari.size) - 12) / 20);
    const uint32_t globals = U32(m_vari.data), instances = U32(m_vari.data + 4), third = U32(m_vari.data + 8);
    if (globals > records || instances > records || third > records)
        Fail("Error on load\nvariable counts %u, %u and %u exceed the %u variable records\n", globals,
             instances, third, records);
    Code_Variable_Init(int32_t(globals), int32_t((uint64_t(m_vari.size) + 7) / 20), int32_t(third));
    g_globalSlots = globals > instances ? globals : instances;
    const uint64_t end = uint64_t(m_vari.data) + m_vari.size;
    for (uint64_t record = uint64_t(m_vari.data) + 12; record + 20 <= end; record += 20) {
        const uint32_t nameOffset = U32(record);
        if (nameOffset == 0) break;
        const char* name = m_r.String(nameOffset);
        if (name == nullptr)
            Fail("Error on load\nvariable name at %u lies outside the game data\n", nameOffset);
        const int32_t id = Code_Variable_FindForLink(name);
        if (id < 0) Fail("Error on load\nUnable to find variable %s\n", name);
        g_variables.push_back({name, int32_t(U32(record + 4)), int32_t(U32(record + 8))});

        const uint32_t count = U32(record + 12);
        int64_t at = U32(record + 16);
        for (uint32_t k = 0; k < count; ++k) {
            if (!IsStart(at))
                Fail("Error on load\nreference %u of variable %s at %lld is not an instruction of the code\n",
                     k, name, (long long)at);
            const uint32_t word = U32(uint64_t(at));
            const uint32_t opcode = VM_Opcode(word);
            const bool access = opcode == VM_OP_PUSH || opcode == VM_OP_PUSHLOC || opcode == VM_OP_PUSHGLB ||
                                opcode == VM_OP_PUSHBLTN || opcode == VM_OP_POP;
            // A pop of first type .i takes its value from the top of the stack: still a variable access.
            const bool variable = VM_FirstType(word) == VM_TYPE_VARIABLE ||
                                  (opcode == VM_OP_POP && VM_FirstType(word) == VM_TYPE_INT32);
            if (!access || (word & VM_WORD_HAS_OPERAND) == 0 || !variable)
                Fail("Error on load\nreference %u of variable %s at %lld is not a variable access\n", k, name,
                     (long long)at);
            const size_t operandWord = size_t(at / 4) + 1;
            if (m_visited[operandWord])
                Fail("Error on load\nthe references of variable %s loop at %lld\n", name, (long long)at);
            m_visited[operandWord] = 1;
            const uint32_t operand = U32(uint64_t(at) + 4);
            Put(uint64_t(at) + 4, (operand & 0xF8000000u) | (uint32_t(id) & VM_VARREF_ID_MASK));
            at += int32_t(operand << 4) >> 4; // bits 0-27, signed
        }
    }
}

void Loader::BindFunctions() {
    if (!m_func.present) return;
    uint32_t count = 0;
    if (m_func.size < 4 || !m_r.U32(m_func.data, &count) ||
        uint64_t(count) > (uint64_t(m_func.size) - 4) / 12)
        Fail("Error on load\nfunction record list lies outside its chunk\n");
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t record = uint64_t(m_func.data) + 4 + 12 * uint64_t(i);
        const uint32_t nameOffset = U32(record);
        const char* name = m_r.String(nameOffset);
        if (name == nullptr)
            Fail("Error on load\nfunction name at %u lies outside the game data\n", nameOffset);
        int32_t id = -1;
        if (!Code_Function_Find(name, &id) || id < 0)
            Fail("Error on load\nUnable to find function %s\n", name);

        const uint32_t references = U32(record + 4);
        int64_t at = U32(record + 8);
        for (uint32_t k = 0; k < references; ++k) {
            const uint32_t word = IsStart(at - 4) ? U32(uint64_t(at - 4)) : 0;
            const bool call = VM_Opcode(word) == VM_OP_CALL && VM_FirstType(word) == VM_TYPE_INT32;
            const bool pushref = VM_Opcode(word) == VM_OP_BREAK && VM_Immediate(word) == VM_BREAK_PUSHREF &&
                                 VM_FirstType(word) == VM_TYPE_INT32;
            if (!call && !pushref)
                Fail("Error on load\nreference %u of function %s at %lld is not the operand of a call or "
                     "pushref\n",
                     k, name, (long long)at);
            if (m_visited[size_t(at / 4)])
                Fail("Error on load\nthe references of function %s loop at %lld\n", name, (long long)at);
            m_visited[size_t(at / 4)] = 1;
            const int32_t distance = int32_t(U32(uint64_t(at)));
            Put(uint64_t(at), pushref ? uint32_t(id) | VM_PUSHREF_SCRIPT_TYPE : uint32_t(id));
            at += distance;
        }
    }
}

void Loader::KeepScripts() {
    if (!m_scpt.present) return;
    g_scriptsLoaded = true;
    if (!SCPT_Load(m_base + m_scpt.data, m_scpt.size)) Fail("%s", GameData_GetError());
    for (int32_t i = 0; i < Script_Count(); ++i) {
        const CScript* s = Script_Get(i);
        g_game.scripts.push_back({s != nullptr ? s->m_pName : nullptr, s != nullptr ? s->m_codeIndex : -1});
    }
}

void Loader::KeepGlobs() {
    if (!m_glob.present) return;
    if (!GameData_LoadGlobalScripts(m_glob.data, m_glob.size)) Fail("%s", GameData_GetError());
    for (int32_t i = 0; i < GameData_GlobalScriptCount(); ++i)
        g_game.globs.push_back(GameData_GetGlobalScript(i));
}

void Loader::MakeCodes() {
    const VMCodeLimits limits{GameData_StringCount(), g_BuiltinFunctionTable.m_count,
                              int32_t(g_game.scripts.size()), Extension_GetHighestId() + 1};
    for (int32_t i = 0; i < GameData_CodeCount(); ++i) {
        CCode* code = new CCode(i, 0);
        g_game.codes.push_back(code);
        if (code->m_pVM == nullptr) Fail("Error on load\ncode %d has no bytecode\n", i);
        char message[512];
        if (!VM_ValidateCode(code->m_pVM->m_pCode, code->m_pVM->m_size, code->m_offset, limits, message,
                             int32_t(sizeof message)))
            Fail("Error on load\ncode %s: %s\n", code->m_pName, message);
        if (!code->m_pVM->PrepareHandlers())
            Fail("Error on load\ncode %s cannot be prepared\n", code->m_pName);
    }
}

// The text as a qxgame string: quoted, with escapes.
std::string Quote(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

} // namespace

bool Load(uint8_t* game, uint32_t gameSize, uint8_t* debug, uint32_t debugSize, std::string* error) {
    Unload();
    try {
        if (game == nullptr) Fail("Error on load\nno game data\n");
        Loader loader(game, gameSize);
        if (debug != nullptr && debugSize > 0 && !GameData_LoadDebug(debug, debugSize))
            Fail("%s", GameData_GetError());
        loader.Run();
        return true;
    } catch (const LoadError& e) {
        if (error != nullptr) *error = e.message;
        Unload();
        return false;
    }
}

const Game& Loaded() {
    return g_game;
}

void Unload() {
    if (g_scriptsLoaded) Script_Free();
    g_scriptsLoaded = false;
    g_globalSlots = 0;
    for (CCode* code : g_game.codes) delete code;
    g_game = Game{};
    g_variables.clear();
    g_optionFlags = 0;
    g_hasOptions = false;
    GameData_Free();
    Extension_Free();
    DLL_FreeTable();
    VM_ShutdownHook();
    Code_Variable_Init(0, 0, 0);
}

void List() {
    tagIConsole& out = *g_MainConsole;
    if (g_game.projectName != nullptr) out.Output(".project %s\n", Quote(g_game.projectName).c_str());
    if (g_hasOptions) {
        std::string bits;
        for (int bit = 0; bit < 64; ++bit)
            if ((g_optionFlags >> bit) & 1) bits += " " + std::to_string(bit);
        if (!bits.empty()) out.Output(".option%s\n", bits.c_str());
    }
    for (int32_t i = 0; i < GameData_StringCount(); ++i)
        out.Output(".string %s\n", Quote(GameData_GetString(i)).c_str());
    for (const VariableRecord& v : g_variables)
        out.Output(".var %s %d %d\n", Quote(v.name).c_str(), v.instanceType, v.id);
    for (size_t i = 0; i < g_game.codes.size(); ++i) {
        const CCode* code = g_game.codes[i];
        const uint32_t packed = GameData_GetCodeEntry(int32_t(i))[2];
        std::string attributes = " locals=" + std::to_string(packed & 0xFFFF) +
                                 " args=" + std::to_string((packed >> 16) & 0x1FFF) +
                                 " flags=" + std::to_string(packed >> 29);
        const CCode* owner = nullptr;
        for (size_t j = 0; j < i && owner == nullptr; ++j)
            if (g_game.codes[j]->m_pVM->m_pCode == code->m_pVM->m_pCode) owner = g_game.codes[j];
        if (owner != nullptr) {
            out.Output(".code %s shares=%s start=%d%s\n", Quote(code->m_pName).c_str(),
                       Quote(owner->m_pName).c_str(), code->m_offset, attributes.c_str());
            continue;
        }
        out.Output(".code %s%s%s\n", Quote(code->m_pName).c_str(), attributes.c_str(),
                   code->m_offset != 0 ? (" start=" + std::to_string(code->m_offset)).c_str() : "");
        VM_ListCode(code->m_pVM, g_MainConsole.Get());
    }
    for (const Script& s : g_game.scripts) {
        if (s.name == nullptr) continue;
        out.Output(".script %s %s%s\n", Quote(s.name).c_str(),
                   Quote(g_game.codes[size_t(s.codeId & 0x7FFFFFFF)]->m_pName).c_str(),
                   s.codeId < 0 ? " constructor" : "");
    }
    for (int32_t id : g_game.globs)
        out.Output(".glob %s\n", Quote(g_game.codes[size_t(id)]->m_pName).c_str());
}

void MakeGlobalObject() {
    for (int32_t g = 0; g < GC_NUM_GENERATIONS; ++g) g_GCGenerations[g].m_number = g;
    g_GCAllocGeneration = 4;
    QxObjectBase* global = QxObjectBase_Alloc(g_globalSlots, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    global->m_pPrototype = JS_GetObjectPrototype();
    GC_WriteBarrier(global, global->m_pPrototype);
    g_pGlobalObject = g_pGlobalScopeObject = global;
    g_GlobalObject = g_GlobalScopeObject = global;
    auto* container = new GCObjectContainer();
    g_pGCObjectContainer = container;
    global->AddObject("@@ObjectContainer@@", container, 0);
    if (g_GCActive) GC_RememberedSetAdd(4, global);
    g_GCAllocGeneration = 0;
}

void FreeObjects() {
    GC_DisposeAll();
    GC_CollectAllAndDispose();
    GC_DisposeAllForShutdown();
    g_pGCObjectContainer = nullptr;
    g_pGlobalObject = g_pGlobalScopeObject = nullptr;
    g_GlobalObject = g_GlobalScopeObject = nullptr;
    GC_CollectAllAndDispose();
    ObjectPool_FreeAll();
}

namespace {

// The end of a frame: the frame's collection unless a room change is pending, then the nursery of
// argument conversions is emptied.
void EndFrame() {
    if (PendingRoom == ROOM_PENDING_NONE) GC_Collect(-1);
    QxNurseryReset();
}

} // namespace

int Run() {
    MakeGlobalObject();
    VM_TopLevelGuard([] {
        if (!Script_Prepare()) g_ExitCode = 1;
        EndFrame();
    });
    FreeObjects();
    return g_ExitCode;
}

int Main(int argc, char** argv) {
    bool list = false;
    const char* path = nullptr;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--list") == 0)
            list = true;
        else if (path == nullptr)
            path = argv[i];
        else
            usage = true;
    }
    if (usage || path == nullptr) {
        g_MainConsole->Output("usage: qxvm [--list] game.unx\n");
        return 2;
    }
    // Native extension libraries are found beside the game file.
    const char* slash = strrchr(path, '/');
    Platform_SetGameDirectory(slash != nullptr ? std::string(path, size_t(slash - path) + 1).c_str() : "./");
    // The images stay in memory while the game is loaded.
    static std::vector<uint8_t> game, debug;
    std::string error;
    if (!qxgame::ReadFile(path, &game, &error)) {
        g_MainConsole->Output("Unable to find game!!: %s\n", path);
        return 1;
    }
    std::string ignored;
    if (!qxgame::ReadFile(qxgame::DebugFileName(path), &debug, &ignored)) debug.clear();
    if (game.size() > UINT32_MAX || debug.size() > UINT32_MAX) {
        g_MainConsole->Output("Error on load\nthe game data is too large\n");
        return 1;
    }
    if (!Load(game.data(), uint32_t(game.size()), debug.empty() ? nullptr : debug.data(),
              uint32_t(debug.size()), &error)) {
        g_MainConsole->Output("%s", error.c_str());
        return 1;
    }
    int status = 0;
    if (list)
        List();
    else
        status = Run();
    Unload();
    return status;
}

} // namespace qxvm
