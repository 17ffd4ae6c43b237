#include "Files/Code/VM_Breakpoints.h"

#include "Files/Code/CCode.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Code/VM_ErrorReport.h"
#include "Files/Value/Error.h"

namespace {

VMBreakpoint s_table[VM_BREAKPOINT_TABLE_SIZE];
bool s_armed = false;
bool s_disabled = false;

void ClearTable() {
    for (VMBreakpoint& b : s_table) b = VMBreakpoint{0, VM_BreakpointFreeLocation(), 0, nullptr};
    s_armed = false;
}

// Every entry starts free (a zeroed entry would name the address 0), whether or not start-up clears
// the table first.
[[maybe_unused]] const bool s_tableStartsFree = (ClearTable(), true);

bool Used(const VMBreakpoint& b) {
    return b.location != VM_BreakpointFreeLocation();
}

int32_t Find(const uint32_t* location) {
    for (int32_t i = 0; i < VM_BREAKPOINT_USABLE; ++i)
        if (s_table[i].location == location) return i;
    return -1;
}

// True when location is the first word of an instruction of a live code unit's bytecode. Armed
// locations are walked by their saved words, whose operands the break word does not announce.
bool IsInstructionStart(const uint32_t* location) {
    for (CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext) {
        const VMBuffer* buffer = code->m_pVM;
        if (buffer == nullptr || buffer->m_pCode == nullptr || buffer->m_size <= 0) continue;
        const uint32_t* words = buffer->m_pCode;
        const int32_t count = buffer->m_size / 4;
        if (location < words || location >= words + count) continue;
        int32_t i = 0;
        while (i < count && words + i < location)
            i += VM_InstructionLength(VM_BreakpointOriginalWord(words + i)) / 4;
        if (words + i == location) return true;
    }
    return false;
}

// Arms the table again when the saved instruction has run, however it ends (a script error unwinds
// through it).
struct RearmOnExit {
    ~RearmOnExit() {
        if (!s_disabled) VM_ArmBreakpoints();
    }
};

// A breakpoint stops the game unless its condition evaluates to 0.5 or less; a condition that cannot
// be evaluated stops it too.
bool BreakpointStops(const VMBreakpoint& b) {
    if (b.dataLength <= 0 || b.data == nullptr) return true;
    double value = 0.0;
    if (g_DebuggerCalls.readCodeBlock == nullptr ||
        !g_DebuggerCalls.readCodeBlock(b.data, b.dataLength, &value))
        return true;
    return value > 0.5;
}

} // namespace

// A cleared table leaves no break word behind in the code.
void VM_ClearBreakpoints() {
    VM_DisarmBreakpoints();
    ClearTable();
}

void VM_ClearBreakpoints_2() {
    VM_DisarmBreakpoints();
    ClearTable();
}

int32_t VM_AddBreakpoint(uint32_t* location, int32_t dataLength, void* data) {
    if (location == nullptr || location == VM_BreakpointFreeLocation()) return -1;
    const int32_t existing = Find(location);
    if (existing >= 0) return existing;
    if (!IsInstructionStart(location)) return -1;
    for (int32_t i = 0; i < VM_BREAKPOINT_USABLE; ++i) {
        VMBreakpoint& b = s_table[i];
        if (Used(b)) continue;
        b.location = location;
        b.dataLength = dataLength;
        b.data = data;
        b.savedWord = *location;
        if (s_armed) *location = VM_BREAKPOINT_WORD;
        return i;
    }
    return -1;
}

void VM_RemoveBreakpoint(uint32_t* location) {
    const int32_t index = Find(location);
    if (index < 0) return;
    VMBreakpoint& b = s_table[index];
    if (s_armed) *b.location = b.savedWord;
    b.location = VM_BreakpointFreeLocation();
    b.savedWord = 0;
}

void VM_ForgetBreakpointsIn(const uint32_t* words, int32_t size) {
    if (words == nullptr || size <= 0) return;
    const uint32_t* end = words + size / 4;
    for (int32_t i = 0; i < VM_BREAKPOINT_USABLE; ++i) {
        VMBreakpoint& b = s_table[i];
        if (!Used(b) || b.location < words || b.location >= end) continue;
        // The words are still there (borrowed code may even outlive the buffer): leave no break word.
        if (s_armed) *b.location = b.savedWord;
        b.location = VM_BreakpointFreeLocation();
        b.savedWord = 0;
    }
}

void VM_ArmBreakpoints() {
    // Only the debug loop, which runs while a debugger is attached, knows the break word; the
    // pre-decoded loop would hand it to the original instruction's handler.
    if (s_disabled || !Debugger_IsConnected()) return;
    for (int32_t i = 0; i < VM_BREAKPOINT_USABLE; ++i)
        if (Used(s_table[i])) *s_table[i].location = VM_BREAKPOINT_WORD;
    s_armed = true;
}

void VM_DisarmBreakpoints() {
    if (!s_armed) return;
    for (int32_t i = 0; i < VM_BREAKPOINT_USABLE; ++i)
        if (Used(s_table[i])) *s_table[i].location = s_table[i].savedWord;
    s_armed = false;
}

void VM_SetBreakpointsDisabled(bool disabled) {
    s_disabled = disabled;
}

const VMBreakpoint* VM_GetBreakpoint(int32_t index) {
    if (index < 0 || index >= VM_BREAKPOINT_TABLE_SIZE) return nullptr;
    return &s_table[index];
}

int32_t VM_BreakpointCount() {
    int32_t n = 0;
    for (const VMBreakpoint& b : s_table) n += Used(b) ? 1 : 0;
    return n;
}

bool VM_BreakpointsArmed() {
    return s_armed;
}

uint32_t VM_BreakpointOriginalWord(const uint32_t* location) {
    if (s_armed) {
        const int32_t index = Find(location);
        if (index >= 0) return s_table[index].savedWord;
    }
    return *location;
}

uint8_t* VM_BreakpointHit(uint8_t* sp, VMExec* exec) {
    uint32_t* location = VM_ExecWords(exec) + (exec->current >> 2);
    const int32_t index = Find(location);
    if (index < 0 || s_table[index].savedWord == VM_BREAKPOINT_WORD) {
        VM_Error(exec, "DoBreak :: Execution Error - no breakpoint at %d", exec->current);
        return sp;
    }
    if (!(g_DebuggerState.stoppedExec == exec && g_DebuggerState.stoppedAt == exec->current) &&
        BreakpointStops(s_table[index])) {
        g_DebuggerState.stoppedExec = exec;
        g_DebuggerState.stoppedAt = exec->current;
        if (g_DebuggerCalls.breakLoop != nullptr) g_DebuggerCalls.breakLoop();
    }
    // The break loop may have removed the breakpoint or disarmed the table: the original word is the
    // table's while the location still holds the break word, else the word there.
    const uint32_t saved = *location == VM_BREAKPOINT_WORD ? VM_BreakpointOriginalWord(location) : *location;
    if (saved == VM_BREAKPOINT_WORD) {
        VM_Error(exec, "DoBreak :: Execution Error - no breakpoint at %d", exec->current);
        return sp;
    }
    VM_DisarmBreakpoints();
    RearmOnExit rearm;
    exec->pc = exec->current + VM_InstructionLength(saved);
    return VM_HandlerTable[VM_HandlerIndex(saved)](saved, sp, location + 1, exec);
}
