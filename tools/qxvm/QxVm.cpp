#include "qxvm/QxVm.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_List.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Exception.h"
#include "Files/Code/RunnerState.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCObjectContainer.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Object/CEvent.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Runner/GameData_Link.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/PlatformPaths.h"
#include "Platform/Thread.h"
#include "qxgame/QxGame.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"

namespace qxvm {
namespace {

Game g_game;
bool g_scriptsLoaded = false; // the script table holds this game's scripts
bool g_loadMadeGlobal = false; // the global object is the one this load made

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

// The data offset and size of the first chunk with the tag in the loaded image (which the passes
// checked); false when there is none.
bool FindChunk(const char* tag, uint32_t* data, uint32_t* size) {
    const GameDataReader r = GameData_Reader();
    for (uint64_t at = 8; r.Contains(at, 8);) {
        uint32_t length = 0;
        r.U32(at + 4, &length);
        if (memcmp(r.base + at, tag, 4) == 0) {
            *data = uint32_t(at + 8);
            *size = length;
            return true;
        }
        at += 8 + uint64_t(length);
    }
    return false;
}

// What the harness keeps of a game the passes loaded: the scripts, the global-initialisation list,
// and a code entry per code record, each checked against the game's tables and prepared.
void KeepLoaded() {
    g_game.headerVersion = g_GameHeader.version;
    uint32_t header = 0, headerSize = 0, name = 0;
    const GameDataReader r = GameData_Reader();
    if (FindChunk("GEN8", &header, &headerSize) && headerSize >= 44 && r.U32(header + 40, &name) && name != 0)
        g_game.projectName = r.String(name);
    g_scriptsLoaded = true;
    for (int32_t i = 0; i < Script_Count(); ++i) {
        const CScript* s = Script_Get(i);
        g_game.scripts.push_back({s != nullptr ? s->m_pName : nullptr, s != nullptr ? s->m_codeIndex : -1});
    }
    for (int32_t i = 0; i < GameData_GlobalScriptCount(); ++i)
        g_game.globs.push_back(GameData_GetGlobalScript(i));
    const VMCodeLimits limits{GameData_StringCount(), g_BuiltinFunctionTable.m_count,
                              int32_t(g_game.scripts.size()), Extension_GetHighestId() + 1};
    // The stack check ran in the chunk pass (GameData_ProcessChunks), which refused the game had any
    // entry failed it.
    for (int32_t i = 0; i < GameData_CodeCount(); ++i) {
        CCode* code = new CCode(i, 0);
        g_game.codes.push_back(code);
        // Code a compiled game carries runs its compiled function; its bytecode never runs.
        if (code->m_pCompiled != nullptr) continue;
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
    g_loadMadeGlobal = g_GlobalObject == nullptr;
    try {
        if (game == nullptr) Fail("Error on load\nno game data\n");
        if (debug != nullptr && debugSize > 0 && !GameData_LoadDebug(debug, debugSize))
            Fail("%s", GameData_GetError());
        // A harness that installed a compiled game's link tables loads as the runner does: the record
        // first, linked around the chunk pass.
        if (g_GameDataCalls.initLinkTables != nullptr) GameData_LoadLinkRecord();
        // The runner's own two passes: header, strings, code records, variables and extensions, then
        // every chunk in file order with the scripts, the function references and the lists.
        if (!GameData_LoadHeaderPass(game, gameSize) || !GameData_ProcessChunks(game, gameSize))
            Fail("%s", GameData_GetError());
        KeepLoaded();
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
    // A game loaded but never run still owns the global object its load made; the next load must not
    // adopt it, since it was made under whatever collector state that game had. A global object the
    // caller installed before the load stays the caller's.
    if (g_loadMadeGlobal && g_GlobalObject != nullptr) FreeObjects();
    g_loadMadeGlobal = false;
    if (g_scriptsLoaded) Script_Free();
    g_scriptsLoaded = false;
    for (CCode* code : g_game.codes) delete code;
    g_game = Game{};
    // The UI layers, the flex panel nodes and the sequence tables go with the game, as at the end of
    // a runner pass: the next game's preparation walks the sequence table.
    UILayer_FreeAll();
    FlexPanel_FreeAll();
    Sequence_Shutdown();
    GameData_Free();
    GameOptions_Reset();
    Extension_Free();
    DLL_FreeTable();
    VM_ShutdownHook();
    Code_Variable_Init(0, 0, 0);
}

void List() {
    tagIConsole& out = *g_MainConsole;
    if (g_game.projectName != nullptr) out.Output(".project %s\n", Quote(g_game.projectName).c_str());
    const GameDataReader r = GameData_Reader();
    uint32_t data = 0, size = 0, word = 0, format = 0;
    // The option flags of the current options format (a negative first word, format 2).
    if (FindChunk("OPTN", &data, &size) && size >= 16 && r.U32(data, &word) && int32_t(word) < 0 &&
        r.U32(data + 4, &format) && format == 2) {
        uint32_t low = 0, high = 0;
        r.U32(data + 8, &low);
        r.U32(data + 12, &high);
        const uint64_t flags = uint64_t(low) | uint64_t(high) << 32;
        std::string bits;
        for (int bit = 0; bit < 64; ++bit)
            if ((flags >> bit) & 1) bits += " " + std::to_string(bit);
        if (!bits.empty()) out.Output(".option%s\n", bits.c_str());
    }
    for (int32_t i = 0; i < GameData_StringCount(); ++i)
        out.Output(".string %s\n", Quote(GameData_GetString(i)).c_str());
    // The variable records as the file holds them (the passes patched the code, not the records).
    if (FindChunk("VARI", &data, &size) && size > 31 && GameData_CurrentCodeLayout()) {
        for (uint64_t record = uint64_t(data) + 12; record + 20 <= uint64_t(data) + size; record += 20) {
            uint32_t name = 0, type = 0, id = 0;
            r.U32(record, &name);
            if (name == 0) break;
            r.U32(record + 4, &type);
            r.U32(record + 8, &id);
            out.Output(".var %s %d %d\n", Quote(r.String(name)).c_str(), int32_t(type), int32_t(id));
        }
    }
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

void FreeObjects() {
    // The tables root their sequences, instances and curves: they let go before everything is
    // disposed of, or they would name freed objects.
    Sequence_Shutdown();
    GC_DisposeAll();
    GC_CollectAllAndDispose();
    GC_DisposeAllForShutdown();
    g_pGCObjectContainer = nullptr;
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

// A debugger link on the loopback port (0: one the system picks, printed by "[DbgServer]%d"), which
// the game waits for before its code runs. Each code entry's name and bytecode address are printed
// ("[DbgCode] NAME ADDRESS") so that a test can place breakpoints.
void StartDebugger(int32_t port) {
    g_GameHeader.debuggerPort = port;
    auto* record = new DebuggerServer();
    Debugger_ServerInit(record, true);
    if (!DbgServer(record)) return;
    for (const CCode* code : Loaded().codes) {
        if (code == nullptr || code->m_pVM == nullptr) continue;
        g_MainConsole->Output(
            "[DbgCode] %s %llu\n", code->m_pName != nullptr ? code->m_pName : "",
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(code->m_pVM->m_pCode)));
    }
}

// The draw of a frame hook's frames without a drawing device: every visible instance gets its Draw
// event in room order, and nothing is drawn.
void HeadlessRoomDraw() {
    if (CurrentRoom == nullptr) return;
    constexpr uint32_t kDrawn = INSTANCE_INACTIVE_MASK | INSTANCE_FLAG_VISIBLE;
    for (CInstance *i = CurrentRoom->m_pActiveFirst, *next; i != nullptr; i = next) {
        next = i->m_pRoomNext;
        if ((i->m_instanceFlags & kDrawn) != INSTANCE_FLAG_VISIBLE) continue;
        PerformEventOnInstance(i, i, EVENT_TYPE_DRAW, DRAW_EVENT_DRAW);
    }
}

// While the harness runs, the frame's parts that need a drawing device (render states, texture
// uploads, the room's drawing) are left out, so that a frame hook that draws runs headless too.
class HeadlessFrameCalls {
public:
    HeadlessFrameCalls() : m_saved(g_FrameCalls) {
        g_FrameCalls.forceApplyRenderStates = nullptr;
        g_FrameCalls.textureLoadUpdate = nullptr;
        g_FrameCalls.roomDraw = &HeadlessRoomDraw;
    }
    ~HeadlessFrameCalls() { g_FrameCalls = m_saved; }
    HeadlessFrameCalls(const HeadlessFrameCalls&) = delete;
    HeadlessFrameCalls& operator=(const HeadlessFrameCalls&) = delete;

private:
    FrameCalls m_saved;
};

std::function<void(int32_t)> s_betweenFrames;

} // namespace

void SetBetweenFrames(std::function<void(int32_t frame)> pause) {
    s_betweenFrames = std::move(pause);
}

int Run(int32_t frames) {
    // The tool plays games without an audio device: the frames' audio steps stay quiet.
    const bool audioWas = g_bAudioDisabled;
    g_bAudioDisabled = true;
    HeadlessFrameCalls headless;
    VM_TopLevelGuard([frames] {
        if (!Script_Prepare()) g_ExitCode = 1;
        // As game preparation does: the sequences' event functions and moments find their scripts.
        Sequence_BindEventFunctions();
        EndFrame();
        if (frames < 0 || g_ExitCode != 0) return;
        // The game starts in its first room, and each frame steps it without drawing, then applies the
        // room change it asked for.
        GameRunning = true;
        Run_StartGame(false);
        EndFrame();
        for (int32_t frame = 0; frame < frames && GameRunning;) {
            // With a debugger link the link is polled between frames, and a paused game holds here.
            if (g_DebuggerServer != nullptr) {
                Debugger_Update();
                if (g_DebugLinkState.paused) {
                    Thread_SleepMs(1);
                    continue;
                }
            }
            // A frame hook (a rollback game's) runs the whole frame, its own collection included;
            // otherwise the frame is the step.
            if (Run_RunFrameHook()) {
                QxNurseryReset();
            } else {
                Run_StepFrame();
                EndFrame();
            }
            ++frame;
            if (Run_ProcessRoomChange()) break;
            if (s_betweenFrames) s_betweenFrames(frame);
        }
        GameRunning = false;
        Run_EndGame();
        Run_PersistentFree();
    });
    FreeObjects();
    g_bAudioDisabled = audioWas;
    return g_ExitCode;
}

int Main(int argc, char** argv) {
    bool list = false;
    const char* path = nullptr;
    bool usage = false;
    int32_t frames = -1;
    int32_t debuggerPort = -1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--list") == 0) {
            list = true;
        } else if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long n = strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || n < 0 || n > 1000000) usage = true;
            frames = int32_t(n);
        } else if (strcmp(argv[i], "--debugger") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long n = strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || n < 0 || n > 65535) usage = true;
            debuggerPort = int32_t(n);
        } else if (path == nullptr)
            path = argv[i];
        else
            usage = true;
    }
    if (usage || path == nullptr) {
        g_MainConsole->Output("usage: qxvm [--list] [--frames N] [--debugger PORT] game.unx\n");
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
    if (list) {
        List();
    } else {
        if (debuggerPort >= 0) StartDebugger(debuggerPort);
        status = Run(frames);
        Debugger_ServerFree(g_DebuggerServer);
    }
    Unload();
    return status;
}

} // namespace qxvm
