/*
 * Script debugging builtins: they print messages, switch overlay parts on or off, and answer named
 * debug queries with a struct. The message builtins turn their arguments into one text and hand it
 * to PrintAndQueue, which writes it to the main console and, when the header's debug byte allows,
 * also queues it for the debugger. The overlay builtins only set bits and clamped values in the
 * shared DebugOverlay globals. F_DebugEvent creates the result struct first, then DebugEventQuery
 * matches the name against a table and either flips a global switch, fills the struct or prints a
 * listing.
 */
#include "Files/Function/Function_Debug.h"

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "Files/Code/VM.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugSwitches.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Function/Function_String.h"
#include "Files/Value/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Platform/MemoryManager.h"

namespace {

// These bits are used in both DebugOverlay_WindowMask and DebugOverlay_CollapsedMask, so one value
// names the same part in each.
constexpr uint32_t kOverlayOpen = 0x40000000u;
constexpr uint32_t kOverlayFps = 0x2u;
constexpr uint32_t kOverlayLog = 0x4u;

// Debug texts longer than this are written in pieces of one byte less.
constexpr int64_t kDebugLineBytes = 1024;

// A debugByte of zero turns queueing on; a nonzero one leaves the console as the only output.
bool DebuggerQueueOn() {
    return g_GameHeader.debugByte == 0;
}

// The text must end in a null, because the last piece is printed with %s and not by length. A
// 1024-byte text goes out whole; 1025 bytes give a piece of 1023 and a rest of 2. The loop stops
// at 1023 or fewer, so the rest is never empty and the newline comes once, after it.
void PrintDebugText(const char* text, int64_t length) {
    if (length > kDebugLineBytes) {
        while (length > kDebugLineBytes - 1) {
            g_MainConsole->Output("%.*s", int(kDebugLineBytes - 1), text);
            text += kDebugLineBytes - 1;
            length -= kDebugLineBytes - 1;
        }
    }
    g_MainConsole->Output("%s\n", text);
}

// Script text is passed as an argument to "%s" and never as the format, so percent signs in it are
// printed as they are.
void PrintAndQueue(const char* text) {
    PrintDebugText(text, int64_t(strlen(text)));
    if (DebuggerQueueOn()) Debug_QueueMessage(1, "%s", text);
}

bool IsString(const RValue* value) {
    return value->kind == VALUE_STRING;
}

bool IsUndefined(const RValue* value) {
    return RValue_Kind(value) == VALUE_UNDEFINED;
}

// The target must already hold a struct, since pObj is used unchecked; F_DebugEvent creates it
// before any figure is added. The value is stored as a 64-bit integer, not converted to a real.
void AddInt64(RValue* target, const char* name, int64_t value) {
    RValue member;
    RValue_SetInt64(&member, value);
    target->pObj->AddRValue(name, &member, PROPERTY_DEFAULT);
}

// ---- debug_event ----

// Live entries, highest live index and allocated table size of one kind of resource.
struct ResourceCount {
    int32_t count;
    int32_t maxIndex;
    int32_t allocated;
};

// The figures of a table whose owner counts it: live entries, highest live index, slots handed out.
template <int32_t (*Count)(int32_t* maxIndex, int32_t* allocated)> ResourceCount TableFigures() {
    // The counting function is a template argument, so each use becomes a plain function without
    // parameters that fits TableRow::figures. Count has to write both outputs, because figures
    // starts uninitialised.
    ResourceCount figures;
    figures.count = Count(&figures.maxIndex, &figures.allocated);
    return figures;
}

// A table whose owner answers only its live count.
template <int32_t (*Count)()> ResourceCount LoadedFigures() {
    // The -1 and 0 are fillers. The rows using this have a null maxName, so neither value reaches
    // the struct or the console.
    return ResourceCount{Count(), -1, 0};
}

// The kinds whose owners are not part of this runtime yet (vertex buffers, surfaces,
// time sources, sprites, paths, fonts) report an empty table.
ResourceCount EmptyTable() {
    return ResourceCount{0, -1, 0};
}

ResourceCount AudioEmitterFigures() {
    ResourceCount figures{0, -1, 0};
    // The engine is asked for its emitters only while audio is running; in any other state the
    // empty figures are returned.
    if (Audio_GetState() != AUDIO_STATE_RUNNING) return figures;
    figures.count = Audio_EngineGetNumEmitters(&figures.maxIndex, &figures.allocated);
    return figures;
}

// When maxName is set, allocatedName and line must be set too, and line must take three ints in
// the order count, highest index, allocated size. countName is both the struct member's name and
// the key by which kCountLines finds the count.
struct TableRow {
    const char* countName;
    const char* maxName;       // null: only the count is stored, and printed later (kCountLines)
    const char* allocatedName;
    const char* line;
    ResourceCount (*figures)();
};

// The row order is the order in which members are added and full lines are printed. A row with a
// null maxName is printed only if kCountLines has an entry with the same countName.
constexpr TableRow kTableRows[] = {
    {"listCount", "listMaxIndex", "listArrayAllocatedSize", "DS Lists: %d (Max Index %d Allocated Size %d)\n",
     TableFigures<DsList_Count>},
    {"mapCount", "mapMaxIndex", "mapArrayAllocatedSize", "DS Maps: %d (Max Index %d Allocated Size %d)\n",
     TableFigures<DsMap_Count>},
    {"queueCount", "queueMaxIndex", "queueArrayAllocatedSize",
     "DS Queues: %d (Max Index %d Allocated Size %d)\n", TableFigures<DsQueue_Count>},
    {"gridCount", "gridMaxIndex", "gridArrayAllocatedSize", "DS Grids: %d (Max Index %d Allocated Size %d)\n",
     TableFigures<DsGrid_Count>},
    {"priorityCount", "priorityMaxIndex", "priorityArrayAllocatedSize",
     "DS Priority: %d (Max Index %d Allocated Size %d)\n", TableFigures<DsPriority_Count>},
    {"stackCount", "stackMaxIndex", "stackArrayAllocatedSize",
     "DS Stacks: %d (Max Index %d Allocated Size %d)\n", TableFigures<DsStack_Count>},
    {"mpGridCount", "mpGridMaxIndex", "mpGridArrayAllocatedSize",
     "MPGrids : %d (Max Index %d Allocated Size %d)\n", TableFigures<MPGrid_CountSlots>},
    {"bufferCount", "bufferMaxIndex", "bufferArrayAllocatedSize",
     "Buffers : %d (Max Index %d Allocated Size %d)\n", TableFigures<Buffer_CountLive>},
    {"vertexBufferCount", "vertexBufferMaxIndex", "vertexBufferArrayAllocatedSize",
     "VertexBuffers : %d (Max Index %d Allocated Size %d)\n", EmptyTable},
    {"surfaceCount", nullptr, nullptr, nullptr, EmptyTable},
    {"audioEmitterCount", "audioEmitterMaxIndex", "audioEmitterArrayAllocatedSize",
     "Audio Emitters : %d (Max Index %d Allocated Size %d)\n", AudioEmitterFigures},
    {"partSystemCount", "partSystemMaxIndex", "partSystemArrayAllocatedSize",
     "Particle Systems : %d (Max Index %d Allocated Size %d)\n", TableFigures<ParticleSystems_CountLive>},
    {"partEmitterCount", nullptr, nullptr, nullptr, LoadedFigures<ParticleEmitters_CountLive>},
    {"partTypeCount", "partTypeMaxIndex", "partTypeArrayAllocatedSize",
     "Particle Types : %d (Max Index %d Allocated Size %d)\n", TableFigures<ParticleTypes_CountLive>},
    {"timeSourceCount", nullptr, nullptr, nullptr, EmptyTable},
    {"spriteCount", nullptr, nullptr, nullptr, EmptyTable},
    {"pathCount", nullptr, nullptr, nullptr, EmptyTable},
    {"fontCount", nullptr, nullptr, nullptr, EmptyTable},
    {"roomCount", nullptr, nullptr, nullptr, LoadedFigures<Room_CountLoaded>},
    {"timelineCount", nullptr, nullptr, nullptr, LoadedFigures<TimeLine_CountLoaded>},
};
constexpr int32_t kTableRowCount = int32_t(sizeof kTableRows / sizeof kTableRows[0]);

// The kinds counted without their table figures, printed after the others in this order.
struct CountLine {
    const char* countName;
    const char* line;
};
constexpr CountLine kCountLines[] = {
    {"surfaceCount", "Surfaces: %d\n"},
    {"partEmitterCount", "Particle Emitters: %d\n"},
    {"timeSourceCount", "Time Sources: %d\n"},
    {"spriteCount", "Sprites: %d\n"},
    {"pathCount", "Paths: %d\n"},
    {"fontCount", "Fonts: %d\n"},
    {"roomCount", "Rooms: %d\n"},
    {"timelineCount", "Timelines: %d\n"},
};

// The struct members are added whether or not quiet is set; quiet holds back only the console
// lines.
void ResourceReport(RValue* result, bool quiet) {
    if (!quiet) g_MainConsole->Output("Resource Counts\n");
    // Each kind is counted once; the later lines print the counts taken here.
    int32_t counts[kTableRowCount];
    for (int32_t i = 0; i < kTableRowCount; ++i) {
        const TableRow& row = kTableRows[i];
        // Asks the owner once and keeps the count under the row's index, so the struct and both
        // kinds of console line agree. The count of rooms, for example, lands in counts[18] and is
        // read from there by the "Rooms" line.
        const ResourceCount figures = row.figures();
        counts[i] = figures.count;
        AddNumber(result, row.countName, figures.count);
        if (row.maxName == nullptr) continue;
        AddNumber(result, row.maxName, figures.maxIndex);
        AddNumber(result, row.allocatedName, figures.allocated);
        if (!quiet) g_MainConsole->Output(row.line, figures.count, figures.maxIndex, figures.allocated);
    }
    if (!quiet) {
        for (const CountLine& line : kCountLines) {
            int32_t count = 0;
            for (int32_t i = 0; i < kTableRowCount; ++i)
                if (std::strcmp(kTableRows[i].countName, line.countName) == 0) count = counts[i];
            g_MainConsole->Output(line.line, count);
        }
    }
    // Without a current room the struct has no instanceCount member at all, rather than one
    // holding 0.
    if (CurrentRoom != nullptr) {
        AddNumber(result, "instanceCount", CurrentRoom->m_instanceCount);
        if (!quiet) g_MainConsole->Output("Instances: %d\n", CurrentRoom->m_instanceCount);
    }
}

// Callback for MemoryManager::DumpUsage. The user pointer must be the result RValue that
// DebugEventQuery passes along with it, already holding a struct.
void AddMemoryFigure(void* user, const char* name, int64_t value) {
    AddInt64(static_cast<RValue*>(user), name, value);
}

// Prints only and adds nothing to the result struct; it also takes no quiet flag, so the listing
// appears even for a quiet query. The number shown is the position in the room's active list,
// counted from 0, not an instance id.
void InstanceList() {
    if (CurrentRoom == nullptr) return;
    int32_t n = 0;
    for (CInstance* instance = CurrentRoom->m_pActiveFirst; instance != nullptr;
         instance = instance->m_pRoomNext) {
        const CObject* object = instance->m_pObject;
        if (object != nullptr)
            g_MainConsole->Output("Instance %d of type %s\n", n,
                                  object->m_pName != nullptr ? object->m_pName : "");
        else
            g_MainConsole->Output("Instance %d of unknown type \n", n);
        ++n;
    }
}

enum DebugEventAction {
    kDumpMemory,
    kNothing,
    kVMTraceOn,
    kVMTraceOff,
    kBadRefsIgnore,
    kBadRefsCrash,
    kMultithreadGCOn,
    kMultithreadGCOff,
    kOutputDebugOn,
    kOutputDebugOff,
    kBreakOnError,
    kResourceCounts,
    kDumpInstances,
    kGetUsedMem,
};

// Only a prefix is compared, with case, so extra characters after it are ignored: "DumpMemory"
// compares 6, and "DumpMem" matches as well while "Dump" does not. No compared prefix begins
// another, so a name fits at most one row and the row order does not matter. Keep this true when
// adding a row: 15 characters of "MultithreadGCOff" suffice because its 15th, "f", already differs
// from the "n" of "MultithreadGCOn".
struct DebugEventRow {
    const char* name;
    size_t compared; // only this many leading characters are compared
    DebugEventAction action;
};

constexpr DebugEventRow kDebugEvents[] = {
    {"DumpMemory", 6, kDumpMemory},
    {"CheckGLError", 12, kNothing},
    // Recognised so that it is not an unknown name; it does not stop the process.
    {"CrashNow", 8, kNothing},
    {"gg_callback", 11, kNothing},
    {"glDebug", 7, kNothing},
    {"VMTraceOn", 9, kVMTraceOn},
    {"VMTraceOff", 10, kVMTraceOff},
    {"VMBadRefsIgnore", 15, kBadRefsIgnore},
    {"VMBadRefsCrash", 14, kBadRefsCrash},
    {"MultithreadGCOn", 15, kMultithreadGCOn},
    {"MultithreadGCOff", 15, kMultithreadGCOff},
    {"OutputDebugOn", 13, kOutputDebugOn},
    {"OutputDebugOff", 14, kOutputDebugOff},
    {"BreakOnError", 12, kBreakOnError},
    {"ResourceCounts", 14, kResourceCounts},
    {"DumpInstances", 10, kDumpInstances},
    {"GetUsedMem", 10, kGetUsedMem},
};

// Runs the action of the matching row and returns. An unknown or empty name matches none, changes
// nothing and reports no error, so the caller's struct stays empty. The switch actions set
// process-wide globals that last after the call.
void DebugEventQuery(const char* name, RValue* result, bool quiet) {
    for (const DebugEventRow& row : kDebugEvents) {
        // strncmp stops at the end of the shorter text, so short names are never read beyond.
        if (strncmp(name, row.name, row.compared) != 0) continue;
        switch (row.action) {
        case kDumpMemory:
            MemoryManager::DumpUsage(AddMemoryFigure, result, quiet);
            break;
        case kNothing:
            break;
        case kVMTraceOn:
            g_bVMTrace = true;
            break;
        case kVMTraceOff:
            g_bVMTrace = false;
            break;
        case kBadRefsIgnore:
            g_VMIgnoreBadRefs = true;
            break;
        case kBadRefsCrash:
            g_VMIgnoreBadRefs = false;
            break;
        case kMultithreadGCOn:
            GC_SetRequestedBackgroundMode(true);
            break;
        case kMultithreadGCOff:
            GC_SetRequestedBackgroundMode(false);
            break;
        case kOutputDebugOn:
            g_bOutputDebug = true;
            break;
        case kOutputDebugOff:
            g_bOutputDebug = false;
            break;
        case kBreakOnError:
            g_bBreakOnError = true;
            break;
        case kResourceCounts:
            ResourceReport(result, quiet);
            break;
        case kDumpInstances:
            InstanceList();
            break;
        case kGetUsedMem:
            AddNumber(result, "usedMem", -1.0);
            break;
        }
        return;
    }
}

} // namespace

// ---- debug output ----

void Debug_PrintValue(const RValue* value) {
    // Strings skip the conversion buffer and are printed directly; a null text counts as empty.
    if (IsString(value)) {
        const char* text = RValue_StringText(value);
        PrintAndQueue(text != nullptr ? text : "");
        return;
    }
    // Held until printed and queued; released however the conversion ends.
    ToTextBuffer text(256);
    text.Append(value);
    PrintAndQueue(text.m_start);
}

void F_ShowDebugMessage(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // A call without arguments still prints a line, an empty one.
    if (argc <= 0) {
        PrintAndQueue("");
        return;
    }
    // The first argument is a template only if it is a string and more arguments follow. A lone
    // string is printed with its placeholders untouched, and after a first argument of another
    // kind the rest are ignored.
    if (argc >= 2 && IsString(&args[0])) {
        // The template itself is not a value: with argc 3, texts holds args[1] and args[2], so
        // value 0 is the second argument.
        const int32_t count = argc - 1;
        // Pointer-aligned, which the nursery's packed byte requests are not.
        std::vector<const char*> texts(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) texts[size_t(i)] = QxGetString(args, i + 1);
        StringBuilder message;
        String_FormatPlaceholders(&message, RValue_StringText(&args[0]), texts.data(), count);
        PrintAndQueue(message.Text());
        return;
    }
    Debug_PrintValue(&args[0]);
}

void F_ShowDebugMessageExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
        QxError_NoArgs("show_debug_message_ext :: argument 0 is not a string");
        return;
    }
    // The count is tested first so that args[1] is not read when absent, and the null test covers
    // a value of array kind without an array behind it.
    if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY || args[1].pArray == nullptr) {
        QxError_NoArgs("show_debug_message_ext :: argument 1 is not an array");
        return;
    }
    RValueArray* values = args[1].pArray;
    const int32_t count = Array_GetLength(values);
    // The texts may live in the nursery; the pointer array itself needs pointer alignment, which the
    // nursery's packed byte requests do not give.
    std::vector<const char*> texts(size_t(count > 0 ? count : 0));
    // QxGetString takes an argument list and an index, so each element is passed as a list of one
    // with index 0.
    for (int32_t i = 0; i < count; ++i) texts[size_t(i)] = QxGetString(Array_GetElement(values, i), 0);
    StringBuilder message;
    // An empty array is allowed: the template is then formatted with a null list and a count of 0.
    String_FormatPlaceholders(&message, RValue_StringText(&args[0]), texts.empty() ? nullptr : texts.data(), count);
    PrintAndQueue(message.Text());
}

// ---- overlay ----

void F_IsDebugOverlayOpen(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // Only the open bit counts; the FPS or log bit may remain set while the overlay is closed.
    RValue_SetBool(&result, (DebugOverlay_WindowMask & kOverlayOpen) != 0);
}

void F_ShowDebugOverlay(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) return;
    if (QxGetBool(args, 0)) {
        // Opening also selects the FPS part and marks both as collapsed. The second argument is
        // handled later so that it can undo the collapse.
        DebugOverlay_WindowMask |= kOverlayOpen | kOverlayFps;
        DebugOverlay_CollapsedMask |= kOverlayOpen | kOverlayFps;
    } else {
        // Only the open bit is cleared. The FPS and log bits stay, so those parts are selected
        // again at the next opening.
        DebugOverlay_WindowMask &= ~kOverlayOpen;
    }
    // The optional arguments apply even when the first one closes the overlay. Passing undefined
    // skips one: (true, undefined, 2) sets the scale to 2 and leaves the collapse state as the
    // opening set it.
    if (argc >= 2 && !IsUndefined(&args[1])) {
        if (QxGetBool(args, 1))
            DebugOverlay_CollapsedMask |= kOverlayOpen | kOverlayFps;
        else
            DebugOverlay_CollapsedMask &= ~kOverlayFps;
    }
    if (argc >= 3 && !IsUndefined(&args[2])) {
        const double scale = QxGetReal(args, 2);
        // Clamps to 0.5..4: 10 gives 4 and 0.1 gives 0.5. NaN fails every comparison and so ends
        // at 0.5.
        DebugOverlay_Scale = scale > 0.5 && scale < 4.0 ? float(scale) : (scale >= 4.0 ? 4.0f : 0.5f);
    }
    if (argc >= 4 && !IsUndefined(&args[3])) {
        const double alpha = QxGetReal(args, 3);
        // Clamps to 0..1 in the same way: 1.5 gives 1, while negative values and NaN give 0.
        DebugOverlay_Alpha = alpha > 0.0 && alpha < 1.0 ? float(alpha) : (alpha >= 1.0 ? 1.0f : 0.0f);
    }
}

void F_ShowDebugLog(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) return;
    // Showing the log opens the overlay too; hiding it clears only the log bit, so the overlay
    // stays open.
    if (QxGetBool(args, 0))
        DebugOverlay_WindowMask |= kOverlayOpen | kOverlayLog;
    else
        DebugOverlay_WindowMask &= ~kOverlayLog;
}

void F_DebugEvent(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The struct must exist before the query, whose helpers add members to it; a script thus gets
    // a struct back for unknown names as well.
    NewStruct(&result);
    const char* name = argc >= 1 ? QxGetString(args, 0) : "";
    // The quiet flag is read only when exactly two arguments are passed; with any other number the
    // query prints.
    const bool quiet = argc == 2 && QxGetBool(args, 1);
    DebugEventQuery(name, &result, quiet);
    // The name is queued for the debugger after the query, whether or not it was recognised and
    // regardless of quiet.
    if (DebuggerQueueOn()) Debug_QueueMessage(1, "%s", name);
}

// Accepts the call, ignores its arguments and leaves the result untouched.
void F_WindowPostMessage(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// The number is the argument count; -1 is given to the builtins that take a varying number and
// test argc themselves.
void Function_Debug_Register() {
    Function_Add("window_post_message", F_WindowPostMessage, 1, true);
    Function_Add("show_debug_message", F_ShowDebugMessage, -1, true);
    Function_Add("show_debug_message_ext", F_ShowDebugMessageExt, 2, true);
    Function_Add("show_debug_overlay", F_ShowDebugOverlay, -1, true);
    Function_Add("is_debug_overlay_open", F_IsDebugOverlayOpen, 0, true);
    Function_Add("show_debug_log", F_ShowDebugLog, 1, true);
    Function_Add("debug_event", F_DebugEvent, -1, true);
}
