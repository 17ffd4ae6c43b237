/*
 * Resolves the names a compiled game refers to into runner ids and creates the global object. The
 * steps depend on their order: the link record is filled first, the header pass then stores the
 * variable counts, and one linking step runs before the chunks are read and another after. They
 * share the kept record and the two counts. For a bytecode game the variable loops are skipped,
 * but the global object and the collector's birth generation are still handled here.
 */
#include "Files/Runner/GameData_Link.h"

#include "Files/Code/CCode.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/StackTrace.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCObjectContainer.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Global.h"

namespace {

CompiledLinkRecord* s_record = nullptr;
int32_t s_globalCount = 0;   // the variable chunk's counts
int32_t s_instanceCount = 0;

// A record is also kept for a bytecode game, so a non-null record proves nothing; the variable
// table decides.
bool IsCompiledGame(const CompiledLinkRecord* record) {
    return record != nullptr && record->variableLinks != nullptr;
}

void MakeGlobalObject(int32_t slots) {
    QxObjectBase* global = QxObjectBase_Alloc(uint32_t(slots), VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    global->m_pPrototype = JS_GetObjectPrototype();
    GC_WriteBarrier(global, global->m_pPrototype);
    g_GlobalObject = g_GlobalScopeObject = global;
    auto* container = new GCObjectContainer();
    g_pGCObjectContainer = container;
    global->AddObject("@@ObjectContainer@@", container, 0);
    // The 4 matches the birth generation set before this call, under which the object was
    // allocated. The thread starts last, once the object and its container are in place.
    if (g_GCActive) {
        GC_RememberedSetAdd(4, global);
        GC_StartThread();
    }
}

} // namespace

void GameData_LoadLinkRecord() {
    GameData_FreeLinkRecord();
    // The braces zero each field, so without a fill callback the calls below hand over a null
    // table, count 0 and a null head.
    s_record = new CompiledLinkRecord{};
    if (g_GameDataCalls.initLinkTables != nullptr) g_GameDataCalls.initLinkTables(s_record);
    Code_SetCompiledFunctions(s_record->functionTable, s_record->functionCount);
    g_ppStackTraceHead = s_record->stackTraceHead;
}

CompiledLinkRecord* GameData_LinkRecord() {
    return s_record;
}

void GameData_FreeLinkRecord() {
    // What the record handed code execution goes with it: a game loaded next runs its own code.
    if (s_record != nullptr) {
        Code_SetCompiledFunctions(nullptr, 0);
        // Cleared only while it is still this record's head, so one installed elsewhere survives.
        // The comparison reads the record and must come before the delete.
        if (g_ppStackTraceHead == s_record->stackTraceHead) g_ppStackTraceHead = nullptr;
    }
    delete s_record;
    s_record = nullptr;
}

void GameData_SetVariableCounts(int32_t globals, int32_t instances, int32_t) {
    s_globalCount = globals;
    s_instanceCount = instances;
}

void GameData_LinkBeforeChunks() {
    for (int32_t g = 0; g < GC_NUM_GENERATIONS; ++g) g_GCGenerations[g].m_number = g;
    g_GCAllocGeneration = 4;
    const CompiledLinkRecord* record = s_record;
    int32_t globals = s_globalCount;
    int32_t instances = s_instanceCount;
    // The record's sizes override the chunk's counts, the global one only while no global object
    // exists. With chunk counts 10 and 50, ownNameCount 12 and nameTableCapacity 40, globals
    // becomes 12, instances 40, and a new global object gets 40 slots.
    if (record != nullptr) {
        if (g_GlobalObject == nullptr && record->ownNameCount > 0) globals = record->ownNameCount;
        if (record->nameTableCapacity > 0) instances = record->nameTableCapacity;
    }
    // The bytecode's variables were bound by the header pass; only compiled code starts the tables
    // afresh here, with its own globals first.
    if (IsCompiledGame(record)) {
        Code_Variable_Init(globals, instances, 0);
        // Stops at the null terminator too, since the count can exceed the table's length.
        for (int32_t i = 0; i < globals && record->variableLinks[i] != nullptr; ++i) {
            VariableLink* link = record->variableLinks[i];
            link->id = Code_Variable_FindForLink(link->name);
            VariableNameTable_Append(&g_LinkGlobalNames, link->name);
        }
    }
    g_GlobalVariableCount = globals;
    if (g_GlobalObject == nullptr) MakeGlobalObject(instances > globals ? instances : globals);
}

bool GameData_LinkAfterChunks() {
    const CompiledLinkRecord* record = s_record;
    if (IsCompiledGame(record)) {
        for (VariableLink** at = record->variableLinks; *at != nullptr; ++at) {
            VariableLink* link = *at;
            // An id at or above the base gives the name's table position: with the base at 100000,
            // id 100003 is stored at position 3. A lower id is replaced by a lookup on the name,
            // which may add a global.
            if (link->id >= VARIABLE_ID_BASE) {
                const int32_t position = link->id - VARIABLE_ID_BASE;
                VariableNameTable_StoreAt(&g_OldVariableNames, position, link->name);
                VariableNameTable_StoreAt(&g_VariableNames, position, link->name);
                VariableNames_AddGlobal(link->name, link->id);
            } else {
                link->id = Code_Variable_FindOrAddGlobal(link->name);
            }
        }
    }
    const BuiltinLink* missing = nullptr;
    if (record != nullptr && record->builtinLinks != nullptr) {
        // The lookup stands first in the condition, so links after a miss are still resolved while
        // only the first missing name is kept for the error.
        for (BuiltinLink** at = record->builtinLinks; *at != nullptr; ++at)
            if (!Code_Function_Find((*at)->name, &(*at)->index) && missing == nullptr) missing = *at;
    }
    if (record != nullptr && record->functionTable != nullptr) {
        for (int32_t i = 0; i < record->functionCount; ++i) {
            const CompiledFunctionRecord& entry = record->functionTable[i];
            int32_t id = -1;
            // A name that finds nothing (or builtin 0) keeps the id the compiled code preset.
            if (entry.m_pIdRecord != nullptr && Code_Function_Find(entry.m_pName, &id) && id > 0)
                entry.m_pIdRecord->id = id;
        }
    }
    // Runs ahead of the failure return, so both outcomes restore generation 0; the chunk pass's
    // scope guard repeating it changes nothing.
    GameData_LinkEndGeneration();
    if (missing != nullptr) {
        GameData_SetError("Error on load\nUnable to find function %s\n", missing->name);
        return false;
    }
    return true;
}

void GameData_LinkEndGeneration() {
    g_GCAllocGeneration = 0;
}
