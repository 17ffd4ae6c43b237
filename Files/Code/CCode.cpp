// Code entries, the creation-code table, the code execution entry and the method prototypes.
#include <cstring>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "Files/Code/ScriptTable.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Option/CommandLineOptions.h"
#include "Platform/MemoryManager.h"

// Head of a singly linked list of live entries. The constructor pushes onto its front and the
// destructor takes the entry out again, and g_TotalCodeBlocks moves with both.
CCode* g_pFirstCode = nullptr;
int32_t g_TotalCodeBlocks = 0;
CodeTable g_CodeTable = {nullptr, 0, 0};

namespace {

// A non-null pointer here switches the CCode constructor from bytecode records to compiled
// functions, even when the count beside it is 0.
const CompiledFunctionRecord* g_compiledFunctions = nullptr;
int32_t g_compiledFunctionCount = 0;
bool g_argumentRelative = false;

// A null text matches nothing, which the constructor relies on: an entry whose index lies past the
// compiled table still has no name when it is tested.
bool StartsWith(const char* text, const char* prefix) {
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

// A compiled event function: (self, other).
typedef void (*CompiledEventFunction)(CInstance* self, CInstance* other);

} // namespace

// A null table or a negative count is stored as count 0, so the checks against the count turn
// every index away.
void Code_SetCompiledFunctions(const CompiledFunctionRecord* table, int32_t count) {
    g_compiledFunctions = table;
    g_compiledFunctionCount = table != nullptr && count > 0 ? count : 0;
}

bool Code_HasCompiledFunctions() {
    return g_compiledFunctions != nullptr;
}

int32_t Code_CompiledFunctionCount() {
    return g_compiledFunctionCount;
}

const CompiledFunctionRecord* Code_GetCompiledFunction(int32_t index) {
    // The unsigned casts let one compare refuse both ends: index -1 becomes 4294967295, which is
    // never below the count.
    return g_compiledFunctions != nullptr && uint32_t(index) < uint32_t(g_compiledFunctionCount)
               ? &g_compiledFunctions[index]
               : nullptr;
}

CCode::CCode(int32_t codeId, uint8_t kindByte) {
    // Bit 31 of the id is a flag, not part of the index. Id 0x80000005 gives index 5, and the bit
    // itself goes into m_codeFlags further down.
    m_index = codeId & 0x7FFFFFFF;
    int32_t topFlags = 0;
    if (g_compiledFunctions != nullptr) {
        // An index past the compiled table names no function: the entry runs nothing.
        if (m_index < g_compiledFunctionCount) {
            m_pCompiled = &g_compiledFunctions[m_index];
            m_pName = m_pCompiled->m_pName;
        }
        m_pText = "";
        // For compiled code the offset holds no position. It records which signature the function
        // has, and Code_ExecuteBody picks the call by it through IsCompiledScript.
        m_offset = StartsWith(m_pName, "mvl_Script") || StartsWith(m_pName, "mvl_GlobalScript") ? 1 : 0;
    } else if (m_index < GameData_CodeCount()) {
        const uint32_t* record = GameData_GetCodeEntry(m_index);
        int32_t length = 0;
        uint32_t* bytecode = GameData_GetCodeBytecode(m_index, &length);
        m_pName = GameData_Reader().String(record[0]);
        m_pText = GameData_HasCodeTexts() ? GameData_GetCodeText(m_index) : nullptr;
        // The older layout has no counts: its word 2 is already bytecode, which the buffer still
        // receives as the counts word.
        const uint32_t packed = record[2];
        // The counts word packs locals in bits 0 to 15, arguments in bits 16 to 28 and flags in
        // bits 29 to 31. For example, 0x40020003 gives 3 locals, 2 arguments and top flags 2,
        // which is CODE_FLAG_KEEPS_LOCALS.
        if (GameData_CurrentCodeLayout()) {
            m_offset = int32_t(record[4]);
            m_localsCount = int32_t(packed & 0xFFFF);
            m_argCount = int32_t((packed >> 16) & 0x1FFF);
            topFlags = int32_t(packed >> 29);
        }
        // The buffer receives the upper half of the word unmasked, flag bits included: for
        // 0x40020003 that is 0x4002, while m_argCount holds 2.
        m_pVM = new VMBuffer(bytecode, length, packed & 0xFFFF, int32_t(packed >> 16));
        m_maxStackDepth = GameData_CodeStackDepth(m_index);
        m_stackChecked = true;
        if (const uint32_t* lines = GameData_GetCodeRecord(m_index))
            m_pVMDebugInfo = new VMBuffer(const_cast<uint32_t*>(lines + 1), int32_t(lines[0] * 4), 0, 0);
    } else {
        m_pText = "";
    }
    // The two parts cannot collide: topFlags is at most 7, and the constructor flag is bit 31
    // alone.
    m_codeFlags = (codeId & CODE_FLAG_CONSTRUCTOR) | topFlags;
    m_pTextCopy = m_pText;
    m_kind = kindByte + 1;
    m_pNext = g_pFirstCode;
    g_pFirstCode = this;
    ++g_TotalCodeBlocks;
}

// Only the two buffers belong to the entry. Its name, texts and compiled record are borrowed and
// stay untouched.
CCode::~CCode() {
    // (Call sites that resolved a script to this code resolve it again.)
    VM_ForgetCallSites();
    if (!m_unlinked) {
        // Walking the address of each link, rather than the entries, lets the head and a middle
        // entry be removed by the same assignment, with no special case for g_pFirstCode.
        for (CCode** link = &g_pFirstCode; *link != nullptr; link = &(*link)->m_pNext) {
            if (*link == this) {
                *link = m_pNext;
                --g_TotalCodeBlocks;
                break;
            }
        }
        m_unlinked = true;
    }
    delete m_pVM;
    delete m_pVMDebugInfo;
}

// The entry's own cached prototype is tried first, then the static struct of the script that runs
// this code, and only then is a new prototype made. The script's struct is not cached here, so
// that path looks the script up on each call.
QxObjectBase* CCode::GetMethodPrototype() {
    if (m_pMethodPrototype != nullptr) return m_pMethodPrototype;
    // A script's code shares its script's static struct.
    if (CScript* script = Script_FindByCode(this)) return Script_StaticStructOf(script);
    m_pMethodPrototype = JS_CreateMethodPrototype();
    return m_pMethodPrototype;
}

// The object is registered as a collector root before it is returned, because GetMethodPrototype
// then keeps it only as a plain pointer in a CCode, which is not itself an object of the script
// heap.
QxObjectBase* JS_CreateMethodPrototype() {
    QxObjectBase* prototype = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    prototype->m_pPrototype = JS_GetObjectPrototype();
    prototype->m_pClassName = "[[Method]]";
    prototype->m_flags |= OBJECT_FLAG_STRUCT;
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
    GC_AddRoot(prototype);
    return prototype;
}

QxObjectBase* Code_GetLiveMethodPrototype(int32_t codeIndex) {
    // Several entries can carry the same index, since each Code_Add makes a new CCode. The list
    // runs newest first, so the latest one answers.
    for (CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext)
        if (code->m_index == codeIndex) return code->GetMethodPrototype();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The creation-code table

int32_t Code_Add(int32_t codeId, uint8_t kindByte) {
    if (g_CodeTable.m_count >= g_CodeTable.m_capacity) {
        // The first allocation takes room for the game's whole code list; later ones grow by half,
        // rounded up, so 5 becomes 8. The arithmetic is 64-bit, so tripling the old capacity
        // cannot overflow.
        int64_t capacity = g_CodeTable.m_capacity == 0 ? int64_t(GameData_CodeCount())
                                                       : (int64_t(g_CodeTable.m_capacity) * 3 + 1) / 2;
        // A game without code records still gets room for the entry being added.
        if (capacity <= g_CodeTable.m_count) capacity = int64_t(g_CodeTable.m_count) + 1;
        // Keeps the array's byte size within int32 range: with 8-byte pointers, at most 268435455
        // entries.
        if (capacity > INT32_MAX / int64_t(sizeof(CCode*))) return -1;
        auto* items =
            static_cast<CCode**>(QX_REALLOC(g_CodeTable.m_items, uint64_t(capacity) * sizeof(CCode*)));
        // The table's pointer and capacity change only after this test, so a failed growth leaves
        // both as they were.
        if (items == nullptr) return -1;
        g_CodeTable.m_items = items;
        g_CodeTable.m_capacity = int32_t(capacity);
    }
    CCode* code = nullptr;
    if (codeId != -1 && (g_compiledFunctions != nullptr || GameData_HasCode()))
        code = new CCode(codeId, kindByte);
    // A null entry is stored too and takes up a slot, so the returned index is valid even for
    // codeId -1 and Code_Get then answers null for it.
    g_CodeTable.m_items[g_CodeTable.m_count] = code;
    return g_CodeTable.m_count++;
}

CCode* Code_Get(int32_t index) {
    if (index < 0 || index >= g_CodeTable.m_count) return nullptr;
    return g_CodeTable.m_items[index];
}

const char* Code_GetText(const CCode* code) {
    return code != nullptr ? code->m_pText : nullptr;
}

void CodeTable_Free() {
    // Each delete also unlinks the entry from the global list. Null slots are harmless to delete.
    for (int32_t i = 0; i < g_CodeTable.m_count; ++i) delete g_CodeTable.m_items[i];
    QX_FREE(g_CodeTable.m_items);
    g_CodeTable = {nullptr, 0, 0};
}

// ---------------------------------------------------------------------------------------------
// Running code

bool Code_ExecuteBody(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag) {
    // This test comes before the error flag is cleared, so with execution switched off
    // g_ErrorRaised keeps its value. A null code, tested afterwards, does clear it.
    if (!g_bCodeExecution) return true;
    g_ErrorRaised = false;
    if (code == nullptr) return true;
    if (code->m_pCompiled != nullptr) {
        ScriptFunction function = code->m_pCompiled->m_pFunction;
        if (function == nullptr) return true;
        // A compiled script writes its value into result and is given zero arguments. An event
        // function takes only self and other, so result stays as the caller left it. Calling
        // through the wrong signature would be undefined behaviour, hence the cast back to the
        // event type.
        if (code->IsCompiledScript()) {
            function(self, other, *result, 0, nullptr);
        } else {
            // Event functions are stored in the same record type as scripts.
            reinterpret_cast<CompiledEventFunction>(reinterpret_cast<void (*)()>(function))(self, other);
        }
    } else if (code->m_pVM != nullptr && code->m_pVM->m_size > 0) {
        // The running script's arguments (argument_count, argument0 ...) go on to the code.
        ProfilerMarkScope mark(PROFILER_SCRIPT, code->m_index);
        VM::Exec(code, self, other, result, nullptr, VM_CurrentArgCount(), VM_CurrentArgs());
    }
    return true;
}

// Reports true whatever the body does, so callers cannot learn from the return value whether any
// code ran.
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag) {
    Code_ExecuteBody(self, other, code, result, flag);
    return true;
}

bool Code_GetArgumentRelative() {
    return g_argumentRelative;
}

void Code_SetArgumentRelative(int32_t value) {
    g_argumentRelative = value == 1;
}

void JS_FunctionToString(RValue* result, QxObjectBase* functionObject) {
    const char* name = nullptr;
    if (functionObject != nullptr && functionObject->m_objectKind == OBJECT_KIND_METHOD) {
        // The downcast is valid only because the object kind was tested just before.
        const CScript* script = static_cast<CScriptRef*>(functionObject)->m_pScript;
        // A script with an empty name counts as unnamed, so the text is plain "function" without a
        // trailing space.
        if (script != nullptr && script->m_pName != nullptr && script->m_pName[0] != '\0')
            name = script->m_pName;
    }
    if (name == nullptr) {
        QxCreateString(result, "function");
        return;
    }
    StringBuilder text;
    StringBuilder_AppendText(&text, "function ");
    StringBuilder_AppendText(&text, name);
    QxCreateString(result, text.Text());
}
