// What a caught script error abandons on the VM stack (VM_Unwind.h).
#include "Files/Code/VM_Unwind.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Value/RValue.h"

namespace {

// What the stack check found before one instruction of one code.
struct FoundEntries {
    const uint32_t* code;
    int32_t size;
    int32_t start;
    int32_t tryHook;
    int32_t at;
    bool found;
    std::vector<uint8_t> entries;
    int32_t taken;
};
int32_t s_openScopes = 0;
std::vector<FoundEntries> s_found; // kept while a VMUnwindScope is open

// VM_StackEntriesBefore, through what an open scope kept.
bool EntriesBefore(const uint32_t* code, int32_t size, int32_t start, int32_t tryHook, int32_t at,
                   std::vector<uint8_t>* entries, int32_t* taken) {
    if (s_openScopes == 0) return VM_StackEntriesBefore(code, size, start, tryHook, at, entries, taken);
    for (const FoundEntries& f : s_found) {
        if (f.code == code && f.size == size && f.start == start && f.tryHook == tryHook && f.at == at) {
            *entries = f.entries;
            *taken = f.taken;
            return f.found;
        }
    }
    FoundEntries f{code, size, start, tryHook, at, false, {}, 0};
    f.found = VM_StackEntriesBefore(code, size, start, tryHook, at, &f.entries, &f.taken);
    *entries = f.entries;
    *taken = f.taken;
    s_found.push_back(std::move(f));
    return s_found.back().found;
}

// The bytes of a with-block's state whose top slot is at `at` (VM_Branch.cpp): the next instance, or
// none, above the saved other and self, and in array mode (top slot all ones) the array's end and
// base between.
int32_t WithStateBytes(const uint8_t* at) {
    const uint64_t top = VM_Load<uint64_t>(at);
    if (top == ~uint64_t(0)) return 40;
    return top == 0 ? 24 : 32;
}

int32_t EntryBytes(uint8_t kind) {
    switch (kind) {
    case VM_STACK_RAW4:
        return 4;
    case VM_STACK_RAW8:
    case VM_STACK_STRING:
        return 8;
    default:
        return 16;
    }
}

void ReleaseEntry(uint8_t kind, uint8_t* at) {
    if (kind == VM_STACK_VALUE) {
        VM_ReleaseValueAt(at);
    } else if (kind == VM_STACK_STRING) {
        if (RefString* s = VM_Load<RefString*>(at)) RefString_Release(s);
        VM_Store<RefString*>(at, nullptr);
    }
}

} // namespace

void VM_ReleaseAbandonedValues(VMExec* exec, uint8_t* low, uint8_t* keep) {
    if (exec == nullptr || exec->fp == nullptr || VM_ExecCode(exec) == nullptr ||
        VM_ExecBuffer(exec) == nullptr)
        return;
    uint8_t* const floor = reinterpret_cast<uint8_t*>(exec->fp);
    if (keep == nullptr || keep > floor) keep = floor;
    if (low != nullptr && (low >= keep || low < exec->stackBlock)) return;
    int32_t tryHook = -1;
    if (!Code_Function_Find("@@try_hook@@", &tryHook) || tryHook >= FUNCTION_ID_SCRIPT_BASE) tryHook = -1;
    std::vector<uint8_t> entries;
    int32_t taken = 0;
    const VMBuffer* buffer = VM_ExecBuffer(exec);
    if (!EntriesBefore(buffer->m_pCode, buffer->m_size, VM_ExecCode(exec)->m_offset, tryHook,
                       low != nullptr ? exec->pc : exec->current, &entries, &taken))
        return;
    size_t count = entries.size();
    std::vector<uint8_t*> places(count);
    if (low != nullptr) {
        // The call's answer is not on the stack yet.
        if (count == 0 || entries[count - 1] != VM_STACK_VALUE) return;
        --count;
        uint8_t* at = low;
        for (size_t i = count; i-- > 0;) {
            places[i] = at;
            if (at + 8 > floor) return;
            at += entries[i] == VM_STACK_WITH ? WithStateBytes(at) : EntryBytes(entries[i]);
        }
        // Entries that do not end at the floor are not what lies there: nothing is touched.
        if (at != floor) return;
    } else {
        if (size_t(taken) > count) return;
        count -= size_t(taken);
        uint8_t* at = floor;
        for (size_t i = 0; i < count; ++i) {
            if (entries[i] == VM_STACK_WITH) {
                count = i;
                break;
            }
            at -= EntryBytes(entries[i]);
            if (at < exec->stackBlock) return;
            places[i] = at;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (places[i] + EntryBytes(entries[i]) <= keep) ReleaseEntry(entries[i], places[i]);
    }
}

VMUnwindScope::VMUnwindScope() {
    ++s_openScopes;
}

VMUnwindScope::~VMUnwindScope() {
    if (--s_openScopes > 0) return;
    s_found.clear();
    s_found.shrink_to_fit();
}
