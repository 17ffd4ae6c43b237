/*
 * Turns a runtime error into a report, then into an exception or a dialog. QxError and VM_Error
 * format the message for Error_ReportRuntimeError, which gathers the event, source line and stack
 * trace and throws once the variable tables exist. Before that, or when told not to throw, it goes
 * on to Error_ShowAndMaybeAbort, which shows, logs and records the text and may request the end of
 * the game. While errors are suppressed, the two entry points report nothing and leave
 * g_ErrorRaised set. The hooks in g_ErrorCalls are optional and tested before use.
 */
#include "Files/Code/Error.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Lines.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Exception.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RunnerState.h"
#include "Files/Code/StackTrace.h"
#include "Files/Code/VM.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformOutput.h"

bool g_ErrorsSuppressed = false;
// Nothing here clears it, so a caller that suppresses errors has to reset it before the attempt it
// wants to test.
bool g_ErrorRaised = false;
// Set by the first fatal error; from then on Error_ShowAndMaybeAbort returns at once, so errors
// that follow show no further dialog.
bool g_ErrorAborting = false;
// The text of the last error shown, as a record that holds its own copy and one reference;
// replacing it releases the previous record.
RefString* g_ErrorLast = nullptr;
bool g_ErrorOccurred = false;
ErrorCalls g_ErrorCalls = {};

namespace {

constexpr int32_t kHeaderSize = 32768;

// The stack lines of a report; whatever has not been handed on is freed when the report is done
// (also when it unwinds).
struct StackLines {
    char** lines = nullptr;
    int32_t count = 0;

    StackLines() = default;
    // A copy would free the same lines twice.
    StackLines(const StackLines&) = delete;
    StackLines& operator=(const StackLines&) = delete;
    ~StackLines() {
        for (int32_t i = 0; i < count; ++i) QX_FREE(lines[i]);
        QX_FREE(lines);
    }
};

// One line per record, innermost first: the name alone for a negative line, else "name (line N)".
void CollectStackLines(StackTraceRecord* head, StackLines* out) {
    // The first pass only counts, so the pointer array is allocated once. An empty trace leaves
    // lines null and count 0.
    int32_t n = 0;
    for (StackTraceRecord* r = head; r != nullptr; r = r->next) ++n;
    if (n == 0) return;
    out->lines = static_cast<char**>(QX_CALLOC(uint64_t(n) * sizeof(char*)));
    for (StackTraceRecord* r = head; r != nullptr && out->count < n; r = r->next) {
        const char* name = r->name != nullptr ? r->name : "";
        if (r->line < 0) {
            out->lines[out->count] = QxStrDup(name);
        } else {
            int len = snprintf(nullptr, 0, "%s (line %d)", name, r->line);
            char* line = static_cast<char*>(QX_MALLOC(uint64_t(len) + 1));
            snprintf(line, size_t(len) + 1, "%s (line %d)", name, r->line);
            out->lines[out->count] = line;
        }
        // Raised only after the line is stored, so the destructor sees filled entries only.
        ++out->count;
    }
}

// The number the name ends in, 0 when it ends in no digit.
int32_t TrailingNumber(const char* name) {
    size_t n = strlen(name);
    size_t start = n;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    int64_t value = 0;
    for (size_t i = start; i < n; ++i) {
        value = value * 10 + (name[i] - '0');
        // Testing after each digit keeps the 64-bit value from overflowing however long the digit
        // run is; "ab120" gives 120, and anything above INT32_MAX gives INT32_MAX.
        if (value > INT32_MAX) return INT32_MAX;
    }
    return int32_t(value);
}

// Appends text of any length (a console formats each piece into a fixed buffer).
void AppendLong(TErrStreamConsole* console, const char* text) {
    constexpr size_t kPiece = TErrStreamConsole::kMessageBufferSize / 2;
    size_t n = strlen(text);
    for (size_t i = 0; i < n; i += kPiece) {
        // The last piece may be shorter. The precision in the format stops the output after len
        // characters, since a piece has no zero of its own.
        int len = int(n - i < kPiece ? n - i : kPiece);
        console->Output("%.*s", len, text + i);
    }
}

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

void QxError(const char* format, ...) {
    if (g_ErrorsSuppressed) {
        g_ErrorRaised = true;
        return;
    }
    // vsnprintf cuts a longer message to kErrorMessageSize - 1 characters.
    char buffer[kErrorMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (!g_ErrorsSuppressed) Error_ReportRuntimeError(buffer, true, false);
}

void QxError_NoArgs(const char* text) {
    // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    QxError("%s", OrEmpty(text));
}

void Error_RaiseText(const char* text) {
    QxError("%s", OrEmpty(text));
}

void Error_InstallPlatformOutput() {
    // From here on an error raised by platform code ends in QxError, and so may throw through the
    // platform code that raised it.
    g_PlatformOutputCalls.raiseError = &Error_RaiseText;
}

void VM_Error(VMExec* exec, const char* format, ...) {
    // Set whether or not errors are suppressed, unlike in QxError.
    g_ErrorRaised = true;
    if (g_ErrorsSuppressed) {
        // The dispatch loop ends at its next test.
        if (exec != nullptr) {
            exec->pc = VM_ExecCodeSize(exec);
            exec->depth = 0;
        }
        return;
    }
    char buffer[kErrorMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (!g_ErrorsSuppressed) Error_ReportRuntimeError(buffer, true, false);
    // Shown rather than thrown: whatever the user chose, the virtual machine cannot go on.
    Runner_ExitProcess(-1);
}

// Everything is collected before the choice between throwing and showing, since both use the
// report. The fatal argument matters only when the error is shown; a thrown exception does not
// carry it. With noThrow set the call returns normally after showing.
void Error_ReportRuntimeError(const char* message, bool fatal, bool noThrow) {
    VMExec* exec = g_CurrentVMExec;
    // A frame without its marker means the VM stack is corrupt: nothing read from it can be trusted.
    // Frames sit wherever the stack's byte depth put them, so the marker is read without assuming alignment.
    if (exec != nullptr && exec->fp != nullptr) {
        decltype(VMFrame::marker) marker;
        memcpy(&marker, reinterpret_cast<const uint8_t*>(exec->fp) + offsetof(VMFrame, marker), sizeof marker);
        if (marker != VM_FRAME_MARKER) abort();
    }

    message = OrEmpty(message);
    ErrorEventPlace place;
    if (g_ErrorCalls.describeEvent != nullptr) g_ErrorCalls.describeEvent(&place);
    // Index 0 is reported as action 1. If the code's name starts with mvl_Object, the number at
    // its end replaces this below, so a name ending in _12 reports action 12.
    int32_t action = place.actionIndex + 1;
    int32_t line = 0;
    const LineTableEntry* entry = nullptr;
    VMBuffer* const lineTable = VM_ExecLineTable(exec);
    if (lineTable != nullptr) {
        // The entry is kept because the report later prints the text of the same source line.
        entry = Code_FindLineEntry(lineTable, exec->current);
        char* codeName = nullptr;
        line = Code_GetSourceLine(entry, VM_ExecSource(exec), &codeName);
        if (codeName != nullptr) {
            if (strncmp(codeName, "mvl_Object", 10) == 0) action = TrailingNumber(codeName);
            QxFree(codeName);
        }
    }

    StackTraceRecord* head = StackTrace_Head();
    // The innermost record names the place of the error; with an empty trace the name of the
    // running code stands in for it.
    const char* scriptName = head != nullptr ? head->name : nullptr;
    StackLines stack;
    CollectStackLines(head, &stack);

    char* header = static_cast<char*>(QX_CALLOC(kHeaderSize));
    // A guard frees the header because the throw below leaves the function early.
    struct FreeHeader {
        char* p;
        ~FreeHeader() { QX_FREE(p); }
    } freeHeader{header};
    const char* name = OrEmpty(place.name);
    if (place.kind == ERROR_EVENT_TIMELINE) {
        snprintf(header, kHeaderSize, "ERROR in action number %d\nat time step%d of time line %s:\n%s",
                 action, place.step, name, message);
    } else if (place.kind == ERROR_EVENT_ROOM_CREATION) {
        snprintf(header, kHeaderSize, "FATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", name,
                 message);
    } else {
        snprintf(header, kHeaderSize, "ERROR in action number %d\nof %s for object %s:\n%s", action,
                 place.description, name, message);
    }

    TErrStreamConsole report;
    // The header can be far longer than one Output call can format, so it is appended in pieces.
    AppendLong(&report, header);
    report.Output("\n");
    if (exec != nullptr) {
        const char* codeName = OrEmpty(VM_ExecName(exec));
        if (lineTable != nullptr) {
            const char* where = scriptName != nullptr ? scriptName : codeName;
            report.Output(" at %s (line %d) - ", where, line);
            AppendLong(&report, Code_GetLineText(entry, VM_ExecSource(exec)));
            report.Output("\n");
        } else {
            report.Output("at %s\n", codeName);
        }
    }

    // The variable tables exist once the game data's variable chunk is loaded.
    if (g_VariableNameMap != nullptr && !noThrow) {
        // The first name available is used: the innermost trace record, then the running code,
        // then a fixed word.
        const char* script = scriptName != nullptr                      ? scriptName
                             : VM_ExecName(exec) != nullptr ? VM_ExecName(exec)
                                                            : "unknown";
        QxMVLException exception;
        // Without a running virtual machine there is no self or other to pass, and the report adds
        // nothing but a line break to the header, so the header itself is used.
        QxMVLException_Create(&exception.m_value, exec != nullptr ? exec->self : nullptr,
                              exec != nullptr ? exec->other : nullptr, message,
                              exec != nullptr ? report.Text() : header, script, line, stack.lines,
                              stack.count);
        throw exception;
    }
    Error_ShowAndMaybeAbort(report.Text(), fatal);
}

void Error_ShowAndMaybeAbort(const char* text, bool fatal) {
    if (g_ErrorAborting) return;
    text = OrEmpty(text);
    // This comes before the dialog, so that with the option set the user is not offered to ignore
    // the error.
    if (g_OptionEveryErrorFatal) fatal = true;
    // A headless run skips the dialog but still logs and records the text below.
    if (!g_bHeadless) {
        if (g_ErrorCalls.beforeModalDialog != nullptr) g_ErrorCalls.beforeModalDialog();
        if (g_bAllowErrorDialog) {
            // A fatal error ignores the dialog's answer. For any other error the answer decides:
            // true makes it fatal, false lets the game go on.
            if (fatal)
                Error_ShowDialog(text, false);
            else
                fatal = Error_ShowDialog(text, true);
        }
    }
    if (g_ErrorCalls.clearInput != nullptr) g_ErrorCalls.clearInput();

    size_t length = strlen(text);
    char* copy = QxStrDup(text);
    // The mask keeps bit 31 clear, since that bit marks a record that does not own its text and
    // this one owns its copy.
    RefString* last = new (QX_MALLOC(sizeof(RefString))) RefString{copy, 1, int32_t(length & 0x7FFFFFFF)};
    RefString_Release(g_ErrorLast);
    g_ErrorLast = last;

    if (!g_ErrorsSuppressed) g_MainConsole->Output("ERROR!!! :: %s\n", text);
    g_ErrorOccurred = true;
    if (fatal) {
        g_ErrorAborting = true;
        // The end is only requested here: the function returns to its caller, which must be able
        // to carry on until the pending room is handled.
        PendingRoom = ROOM_PENDING_FATAL_END;
        if (g_ErrorCalls.quitAudio != nullptr) g_ErrorCalls.quitAudio();
    }
}

bool Error_ShowDialog(const char* text, bool ignoreAllowed) {
    if (g_ErrorCalls.beforeModalDialog != nullptr) g_ErrorCalls.beforeModalDialog();
    text = OrEmpty(text);
    static const char kRule[] = "\r\n___________________________________________\r\n";
    // Room for the worst case (every character a tab of seven blanks), so nothing is cut.
    size_t length = strlen(text);
    // A tab grows to seven characters and a lone line break to two, so seven per character covers
    // any mix. sizeof kRule already counts a terminating zero.
    size_t capacity = sizeof kRule + 7 * length + 3;
    char* result = static_cast<char*>(QX_MALLOC(capacity));
    struct FreeResult {
        char* p;
        ~FreeResult() { QX_FREE(p); }
    } freeResult{result};

    char* out = result;
    memcpy(out, kRule, sizeof kRule - 1);
    out += sizeof kRule - 1;
    // The current line is built in place: appending it to the result is a no-op.
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        // Three line feeds in a row come out as two breaks: the first two form a pair and the
        // third stands alone.
        if (c == '\r' || c == '\n') {
            *out++ = '\r';
            *out++ = '\n';
            // A pair of line-break characters of any kind makes one break.
            if (i + 1 < length && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
        } else if (c == '\t') {
            memset(out, ' ', 7);
            out += 7;
        } else {
            *out++ = c;
        }
    }
    *out = '\0';

    // Without a dialog hook the answer is false, so an error that was not fatal stays so.
    return g_ErrorCalls.showDialog != nullptr && g_ErrorCalls.showDialog(result, ignoreAllowed);
}

void Runner_ConsoleOutput(const char* format, ...) {
    char buffer[kErrorMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The finished text is passed as an argument, so percent signs that came in through the values
    // are not read as a format again.
    g_MainConsole->Output("%s", buffer);
}
