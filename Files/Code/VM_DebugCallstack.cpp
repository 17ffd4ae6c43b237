/*
 * Turns the chain of stack-trace records into a script array of strings, walking it twice: once to
 * count the records, once to format them. The array is sized between the walks, so the second only
 * fills elements that already exist.
 */
#include "Files/Code/VM_DebugCallstack.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Code/StackTrace.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

void F_DebugGetCallstack(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    int32_t maximum = argc > 0 ? QxGetInt32(args, 0) : kCallstackDefaultDepth;
    if (maximum < 0) maximum = 0;
    int32_t depth = 0;
    for (StackTraceRecord* r = StackTrace_Head(); r != nullptr; r = r->next) ++depth;
    // With 3 records and a maximum of 2, n is 2: elements 0 and 1 take the two innermost records
    // and element 2 the number 0.
    const int32_t n = maximum < depth ? maximum : depth;

    RValue_Free(&result);
    RValueArray* array = Array_Create();
    result.pArray = array;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // Writing the last element first sizes the array; growth fills the others with the number 0.
    RValue zero;
    RValue_SetReal(&zero, 0.0);
    Array_SetElement(&result, &zero, nullptr, n);

    StackTraceRecord* record = StackTrace_Head();
    for (int32_t k = 0; k < n; ++k, record = record->next) {
        const char* name = record->name != nullptr ? record->name : "";
        RValue* element = Array_GetElement(array, k);
        if (record->line < 0) {
            QxSetString(element, name);
            continue;
        }
        char line[24];
        // The stored line counts from 0, so 11 becomes ":12". The 24 bytes added to the name's
        // length below cover this suffix and the NUL.
        std::snprintf(line, sizeof line, ":%lld", static_cast<long long>(record->line) + 1);
        char* text = static_cast<char*>(QX_MALLOC(strlen(name) + sizeof line));
        std::strcpy(text, name);
        std::strcat(text, line);
        QxSetString(element, text);
        QxFree(text);
    }
}

const char* VM_GetCallstackText() {
    return "";
}
