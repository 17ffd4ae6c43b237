/*
 * Keeps the builtin variables as a fixed array of rows plus a hash map from name to row index, and
 * sends reads and writes to the getter or setter of the row an index names. Initialising empties
 * both and then calls the installed registration hook, which appends rows one by one; a row's
 * index is the count at the moment it was added. The map borrows its key text from the rows, so
 * the two are emptied together. The working directory text, cut from the game's path, and a debug
 * printer for values live here too.
 */
#include "Files/Variable/Variable_BuiltIn.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn_Field.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

BuiltinVariableEntry g_BuiltinVariables[BUILTIN_VARIABLE_MAX];
int32_t g_BuiltinVariableCount = 0;
int32_t g_InstanceBuiltinVariableCount = 0;
VariableCalls g_VariableCalls = {};

namespace {

// Name -> index. Keys are the entries' own name copies, which live as long as their rows.
StrIntHashMap* s_nameMap = nullptr;

char* s_workingDirectory = nullptr; // null until Variable_InitWorkingDirectory finds the game's path

const char* const kUnknownBuiltin = "<unknown built-in variable>";
// Applies to each array on its own: one of 31 elements prints 30 and then " ... ", and a nested
// array starts counting afresh.
constexpr int32_t kDebugPrintArrayLimit = 30;

// The map's keys are the entries' names, so it goes with them.
void ClearEntries() {
    delete s_nameMap;
    s_nameMap = nullptr;
    // Covers the whole array and not just the rows below the count, so no row is left pointing at
    // a freed name.
    for (BuiltinVariableEntry& e : g_BuiltinVariables) {
        QX_FREE(e.m_name);
        e = BuiltinVariableEntry{nullptr, nullptr, nullptr, false, BUILTIN_FIELD_NONE, nullptr};
    }
    // With both counts at zero, ValidIndex and Variable_BuiltIn_StoreField refuse every index
    // until rows are added again.
    g_BuiltinVariableCount = 0;
    g_InstanceBuiltinVariableCount = 0;
}

bool ValidIndex(int32_t index) {
    return index >= 0 && index < g_BuiltinVariableCount;
}

} // namespace

void Variable_BuiltIn_Clear() {
    VariableNames_Changed();
    ClearEntries();
    s_nameMap = new StrIntHashMap(8);
}

void Variable_BuiltIn_Init() {
    Variable_BuiltIn_Clear();
    // Runs after the clear, so the first row registered gets index 0.
    if (g_VariableCalls.registerRows != nullptr) g_VariableCalls.registerRows();
}

void Variable_InitWorkingDirectory(const char* gamePath) {
    // A null path leaves the directory unset, so a later call with a real path can still settle
    // it.
    if (s_workingDirectory != nullptr || gamePath == nullptr) return;
    const char* separator = std::strrchr(gamePath, '/');
    // A backslash counts only when the path holds no forward slash: "a/b\c" is cut after "a/".
    if (separator == nullptr) separator = std::strrchr(gamePath, '\\');
    if (separator == nullptr || separator == gamePath) {
        s_workingDirectory = QxStrDup("");
        return;
    }
    // The + 1 keeps the separator: in "/data/game.bin" the last one is at offset 5, so 6
    // characters remain, "/data/".
    std::string directory(gamePath, size_t(separator - gamePath) + 1);
    s_workingDirectory = QxStrDup(directory.c_str());
    const std::string rule(92, '#');
    g_DebugConsole->Output("%s\n", rule.c_str());
    g_DebugConsole->Output("####!!!!$$$$$$ pwd - %s\n", s_workingDirectory);
    g_DebugConsole->Output("%s\n", rule.c_str());
}

const char* Variable_GetWorkingDirectory() {
    return s_workingDirectory;
}

void Variable_ForgetWorkingDirectory() {
    QX_FREE(s_workingDirectory);
    s_workingDirectory = nullptr;
}

void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                          bool) {
    VariableNames_Changed();
    // The count stays as it was on this path, which is how Variable_BuiltIn_AddField notices that
    // its row was not added.
    if (g_BuiltinVariableCount >= BUILTIN_VARIABLE_MAX) {
        ShowMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    if (s_nameMap == nullptr) s_nameMap = new StrIntHashMap(8);
    int32_t index = g_BuiltinVariableCount;
    BuiltinVariableEntry& e = g_BuiltinVariables[index];
    QX_FREE(e.m_name);
    e.m_name = QxStrDup(name);
    e.m_getter = getter;
    e.m_setter = setter;
    e.m_settable = setter != nullptr;
    e.m_fieldKind = BUILTIN_FIELD_NONE;
    e.m_field = nullptr;
    s_nameMap->Insert(e.m_name, index);
    g_BuiltinVariableCount = index + 1;
}

void Variable_BuiltIn_AddField(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                               BuiltinFieldKind kind, float CInstance::*field) {
    // Taken before the add, because the new row lands at the old count.
    const int32_t index = g_BuiltinVariableCount;
    Variable_BuiltIn_Add(name, getter, setter, true);
    if (g_BuiltinVariableCount != index + 1 || field == nullptr) return; // the table was full
    g_BuiltinVariables[index].m_fieldKind = kind;
    g_BuiltinVariables[index].m_field = field;
}

bool Variable_BuiltIn_StoreField(CInstance* self, int32_t index, double value) {
    // Bounded by the instance rows, not by the whole table, so the index of a global row is
    // refused before self is touched.
    if (index < 0 || index >= g_InstanceBuiltinVariableCount) return false;
    return Variable_BuiltIn_StoreFieldOf(self, g_BuiltinVariables[index], value);
}

int32_t Variable_BuiltIn_Find(const char* name) {
    if (s_nameMap == nullptr || name == nullptr) return -1;
    // The map compares the text after a hash match, so names that share a hash stay apart.
    const int32_t* index = s_nameMap->Find(name);
    return index != nullptr ? *index : -1;
}

const char* Variable_BuiltIn_Name(int32_t index) {
    return ValidIndex(index) ? g_BuiltinVariables[index].m_name : kUnknownBuiltin;
}

bool Variable_BuiltIn_Get(CInstance* self, int32_t index, int32_t arrayIndex, RValue* out) {
    // Done before the index check, so a refused index also leaves out unset. Just the kind is
    // overwritten; a payload out still held is not released here.
    out->kind = VALUE_UNSET;
    if (!ValidIndex(index) || g_BuiltinVariables[index].m_getter == nullptr) return false;
    return g_BuiltinVariables[index].m_getter(self, arrayIndex, out);
}

bool Variable_BuiltIn_Set(CInstance* self, int32_t index, int32_t arrayIndex, const RValue* value) {
    if (!ValidIndex(index) || g_BuiltinVariables[index].m_setter == nullptr) return false;
    return g_BuiltinVariables[index].m_setter(self, arrayIndex, value);
}

void Variable_BuiltIn_DumpNames() {
    if (g_BuiltinVariableCount <= 0) return;
    FILE* file = fopen("vnames.txt", "wt");
    if (file == nullptr) return;
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i) {
        const BuiltinVariableEntry& e = g_BuiltinVariables[i];
        fprintf(file, e.m_settable ? "%s\n" : "%s*\n", e.m_name);
    }
    fclose(file);
}

void GlobalVars_Free() {
    // Leaves the name map null: Variable_BuiltIn_Find then gives -1, and a later
    // Variable_BuiltIn_Add makes a new map.
    ClearEntries();
    Variable_Global_FreeMarks();
}

void RValue_DebugPrint(tagIConsole* console, const RValue* value) {
    switch (value->kind) {
    case VALUE_REAL: {
        // The range test has to come before the cast, since converting a double beyond int32 is
        // undefined. 3.0 prints as 3, 3.5 as 3.500000, and 3e9 or NaN fails the range test and
        // takes the %f road.
        double d = value->val;
        // Whole numbers in the int32 range print as integers.
        if (d >= -2147483648.0 && d <= 2147483647.0 && double(int32_t(d)) == d)
            console->Output("%d", int32_t(d));
        else
            console->Output("%f", d);
        break;
    }
    case VALUE_STRING: {
        const char* text = RValue_StringText(value);
        console->Output("\"%s\"", text != nullptr ? text : "");
        break;
    }
    case VALUE_ARRAY: {
        console->Output("{ ");
        const RValueArray* array = value->pArray;
        if (array != nullptr && array->m_pItems != nullptr) {
            int32_t shown = array->m_length < kDebugPrintArrayLimit ? array->m_length : kDebugPrintArrayLimit;
            for (int32_t i = 0; i < shown; ++i) {
                if (i > 0) console->Output(" ,");
                RValue_DebugPrint(console, &array->m_pItems[i]);
            }
            if (array->m_length > kDebugPrintArrayLimit) console->Output(" ... ");
        }
        console->Output(" }");
        break;
    }
    case VALUE_PTR:
        console->Output("%p", value->ptr);
        break;
    case VALUE_UNDEFINED:
        console->Output("undefined");
        break;
    case VALUE_OBJECT:
        console->Output("[[Object %p]]", static_cast<void*>(value->pObj));
        break;
    // A reference prints its 32-bit number alone, without the type of resource it refers to.
    case VALUE_INT32:
    case VALUE_REF:
        console->Output("%d", value->v32);
        break;
    case VALUE_INT64:
        console->Output("%ld", static_cast<long>(value->v64));
        break;
    // A bool keeps its state as a double in val, hence the comparison with 0.0.
    case VALUE_BOOL:
        console->Output(value->val == 0.0 ? "false" : "true");
        break;
    case VALUE_ITERATOR:
        console->Output("iterator");
        break;
    case VALUE_UNSET:
        console->Output("unset");
        break;
    default:
        console->Output("UNKNOWN TYPE!!!");
        break;
    }
}
