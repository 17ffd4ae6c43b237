/*
 * Runs typed commands against the script runtime and prints what comes back. The caller first cuts
 * the line with DebugConsole_SplitArgs; DebugConsole_Execute then looks the first word up as a
 * function, a script and a builtin variable, in that order. Functions and scripts go through
 * RunFunction, which makes values of the other words with DebugConsole_ParseArg and calls
 * script_execute, while variables are read directly. On both paths a script exception is caught,
 * turned into text and its value released.
 */
#include "Files/Debug/DebugConsole.h"

#include <cctype>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Exception.h"
#include "Files/Code/RValue.h"
#include "Files/Code/StringBuilder.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"

namespace {

bool IsConsoleBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string ConsoleTextOf(const RValue* value) {
    StringBuilder builder;
    StringBuilder_AppendRValue(&builder, value);
    return builder.Text();
}

// The index of script_execute in the builtin table: the console calls it by index because the
// function family lives above this layer. -1 until the families are registered.
int32_t ScriptExecuteIndex() {
    const BuiltinFunctionTable& table = g_BuiltinFunctionTable;
    for (int32_t i = 0; i < table.m_count; ++i)
        if (table.m_entries[i].m_name != nullptr && strcmp(table.m_entries[i].m_name, "script_execute") == 0)
            return i;
    return -1;
}

// The member of a thrown struct; null when the value is no struct or lacks it.
const RValue* Member(const RValue* object, const char* name) {
    // A thrown value need not be a struct; both lookups then give null and ScriptErrorText leaves
    // just its prefix and a line feed.
    if (RValue_Kind(object) != VALUE_OBJECT || object->pObj == nullptr) return nullptr;
    return object->pObj->FindVariable(name);
}

// "ERROR : ", the message, a line feed, then each stack line with a line feed.
std::string ScriptErrorText(const RValue* thrown) {
    std::string text = "ERROR : ";
    const RValue* message = Member(thrown, "message");
    if (message != nullptr && RValue_Kind(message) == VALUE_STRING && RValue_StringText(message) != nullptr)
        text += RValue_StringText(message);
    text += "\n";
    const RValue* stack = Member(thrown, "stacktrace");
    if (stack != nullptr && RValue_Kind(stack) == VALUE_ARRAY && stack->pArray != nullptr) {
        const int32_t n = Array_GetLength(stack->pArray);
        for (int32_t i = 0; i < n; ++i) {
            const RValue* line = Array_GetElement(stack->pArray, i);
            if (RValue_Kind(line) == VALUE_STRING && RValue_StringText(line) != nullptr)
                text += RValue_StringText(line);
            // An entry that is not text still gets its line feed, so the output keeps one row per
            // stack entry.
            text += "\n";
        }
    }
    return text;
}

void RunFunction(int32_t id, int32_t argc, char** argv, bool quiet) {
    const int32_t scriptExecute = ScriptExecuteIndex();
    if (scriptExecute < 0) {
        if (!quiet) g_MainConsole->Output("ERROR : unknown command \"%s\"\n", argv[0]);
        return;
    }
    auto* args = static_cast<RValue*>(QX_CALLOC(size_t(argc) * sizeof(RValue)));
    // Each slot has to be valid before the guard below exists and before DebugConsole_ParseArg
    // runs, since both release what a slot holds.
    for (int32_t i = 0; i < argc; ++i) RValue_SetUndefined(&args[i]);
    struct ArgsRelease {
        RValue* args;
        int32_t n;
        ~ArgsRelease() {
            for (int32_t i = 0; i < n; ++i) RValue_Destroy(&args[i]);
            QX_FREE(args);
        }
    } release{args, argc};
    // The slot of the command's name carries the function id: a command with two arguments has
    // argc 3 and passes the id and the two values.
    RValue_SetReal(&args[0], double(id));
    for (int32_t i = 1; i < argc; ++i) DebugConsole_ParseArg(&args[i], argv[i]);

    auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
    // Declared after the argument guard, so the result is destroyed before the arguments are.
    DbgValue result;
    try {
        const BuiltinFunctionEntry& entry = g_BuiltinFunctionTable.m_entries[scriptExecute];
        entry.m_function(result.value, global, global, argc, args);
    } catch (QxMVLException& e) {
        const std::string text = ScriptErrorText(&e.m_value);
        // Released only after the text is built, because the message and stack lines are read out
        // of this value.
        RValue_Destroy(&e.m_value);
        if (!quiet) g_MainConsole->Output("%s", text.c_str());
        return;
    } catch (...) {
        if (!quiet) g_MainConsole->Output("ERROR : unhandled exception");
        return;
    }
    if (!quiet) g_MainConsole->Output("%s\n", ConsoleTextOf(&result.value).c_str());
}

} // namespace

void DebugConsole_Execute(int32_t argc, char** argv, bool quiet) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
    int32_t id = -1;
    // A function hides a script of the same name, and either one hides a builtin variable.
    if (!Code_Function_Find(argv[0], &id)) {
        id = Script_Find(argv[0]);
    }
    if (id >= 0) {
        RunFunction(id, argc, argv, quiet);
        return;
    }
    const int32_t variable = Variable_BuiltIn_Find(argv[0]);
    if (variable < 0) {
        if (!quiet) g_MainConsole->Output("ERROR : unknown command \"%s\"\n", argv[0]);
        return;
    }
    DbgValue value;
    try {
        Variable_BuiltIn_Get(reinterpret_cast<CInstance*>(g_GlobalObject), variable, 0, &value.value);
    } catch (QxMVLException& e) {
        const std::string text = ScriptErrorText(&e.m_value);
        RValue_Destroy(&e.m_value);
        if (!quiet) g_MainConsole->Output("%s", text.c_str());
        return;
    }
    if (!quiet) g_MainConsole->Output("%s\n", ConsoleTextOf(&value.value).c_str());
}

void DebugConsole_SplitArgs(char* line, int32_t capacity, int32_t* count, char*** args) {
    *count = 0;
    *args = nullptr;
    if (line == nullptr || capacity <= 0) return;
    const size_t length = strnlen(line, size_t(capacity));
    if (length == size_t(capacity)) line[capacity - 1] = '\0'; // never read past the buffer
    // First pass counts, second records and ends each argument in place.
    for (int pass = 0; pass < 2; ++pass) {
        // Both passes find the same arguments, because the zeros written in the second land only
        // on blanks already tested. The line say "a b" 3 gives three: say, "a b" with its quotes,
        // and 3.
        int32_t n = 0;
        bool quoted = false, inside = false;
        for (char* p = line; *p != '\0'; ++p) {
            if (!quoted && IsConsoleBlank(*p)) {
                // The loop goes on to test the next byte, so this zero does not end the scan. The
                // last argument may need none, as the line's own zero ends it.
                if (inside && pass == 1) *p = '\0';
                inside = false;
                continue;
            }
            if (!inside) {
                if (pass == 1) (*args)[n] = p;
                ++n;
                inside = true;
            }
            // A quote inside a word counts too, so a"b c"d is one argument.
            if (*p == '"') quoted = !quoted;
        }
        if (pass == 0) {
            // Nothing is allocated for a blank line, so the caller has nothing to free.
            if (n == 0) return;
            *count = n;
            *args = static_cast<char**>(QX_CALLOC(size_t(n) * sizeof(char*)));
        }
    }
}

void DebugConsole_ParseArg(RValue* out, const char* text) {
    RValue_Destroy(out);
    RValue_SetUndefined(out);
    if (text == nullptr) return;
    if (text[0] == '"') {
        const size_t length = strlen(text);
        // A quote left open keeps everything after it.
        const size_t inner = length >= 2 && text[length - 1] == '"' ? length - 2 : length - 1;
        // With both quotes, "ab" is 4 bytes and inner is 2; with the last quote missing it is 3
        // bytes and inner is again 2. A lone quote gives 0, the empty text.
        const std::string body(text + 1, inner);
        QxCreateString(out, body.c_str());
        return;
    }
    if (strcmp(text, "global") == 0) {
        out->kind = VALUE_OBJECT;
        out->flags = 0;
        out->pObj = g_GlobalObject;
        return;
    }
    // Asset names are tried before booleans and numbers, so an asset named true wins over the
    // boolean.
    if (AssetRef_FromName(text, out)) return;
    if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) {
        RValue_SetBool(out, text[0] == 't');
        return;
    }
    double number = 0;
    // Quoted digits never get here, so quotes are the way to pass a number as text.
    if (String_ParseNumber(text, &number)) {
        RValue_SetReal(out, number);
        return;
    }
    QxCreateString(out, text);
}
