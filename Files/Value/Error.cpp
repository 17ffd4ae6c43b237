/*
 * Turns printf-style or ready-made messages into error reports and shows finished reports to the
 * user. Raised text is formatted in QxError and handed to Value_ReportError.
 * Error_ShowAndMaybeAbort displays a report through Error_ShowDialog, records it in the g_Error
 * globals and, when it is fatal, sets the flag that makes later reports return early.
 */
#include "Files/Value/Error.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Files/Base/Console.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "Files/Value/ValueCalls.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformOutput.h"

bool g_ErrorsSuppressed = false;
bool g_ErrorRaised = false;
bool g_ErrorAborting = false;
RefString* g_ErrorLast = nullptr;
bool g_ErrorOccurred = false;
ErrorCalls g_ErrorCalls = {};

namespace {

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

void QxError(const char* format, ...) {
    if (g_ErrorsSuppressed) {
        g_ErrorRaised = true;
        return;
    }
    char buffer[kErrorMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (!g_ErrorsSuppressed) Value_ReportError(buffer, true, false);
}

// The text still goes through QxError's fixed buffer, so anything past 1,023 characters is cut;
// null becomes an empty message.
void QxError_NoArgs(const char* text) {
    QxError("%s", OrEmpty(text));
}

void Error_RaiseText(const char* text) {
    QxError("%s", OrEmpty(text));
}

void Error_InstallPlatformOutput() {
    g_PlatformOutputCalls.raiseError = &Error_RaiseText;
}

void Error_ShowAndMaybeAbort(const char* text, bool fatal) {
    if (g_ErrorAborting) return;
    text = OrEmpty(text);
    if (Value_EveryErrorFatal()) fatal = true;
    if (!Value_Headless()) {
        if (g_ErrorCalls.beforeModalDialog != nullptr) g_ErrorCalls.beforeModalDialog();
        if (Value_ErrorDialogAllowed()) {
            // A fatal error offers no Ignore and its answer is discarded; a non-fatal one becomes
            // fatal when the dialog returns true.
            if (fatal)
                Error_ShowDialog(text, false);
            else
                fatal = Error_ShowDialog(text, true);
        }
    }
    if (g_ErrorCalls.clearInput != nullptr) g_ErrorCalls.clearInput();

    size_t length = strlen(text);
    // Copied before the old record is released, so text may point into the previous g_ErrorLast.
    char* copy = QxStrDup(text);
    RefString* last = new (QX_MALLOC(sizeof(RefString))) RefString{copy, 1, int32_t(length & 0x7FFFFFFF)};
    RefString_Release(g_ErrorLast);
    g_ErrorLast = last;

    if (!g_ErrorsSuppressed) g_MainConsole->Output("ERROR!!! :: %s\n", text);
    g_ErrorOccurred = true;
    if (fatal) {
        g_ErrorAborting = true;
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
    // For "a\tb" this reserves 21 characters after the rule while 9 are written; a lone line break
    // needs two, also under seven.
    size_t capacity = sizeof kRule + 7 * length + 3;
    char* result = static_cast<char*>(QX_MALLOC(capacity));
    // Frees the buffer on every way out, even if the dialog hook throws; the hook can use the text
    // only during its call.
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
        // Three line feeds in a row give two breaks: the first two pair up and the third stands
        // alone.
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

    return g_ErrorCalls.showDialog != nullptr && g_ErrorCalls.showDialog(result, ignoreAllowed);
}

void Runner_ConsoleOutput(const char* format, ...) {
    char buffer[kErrorMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Printed through "%s" so that a percent sign brought in by an argument is not read as a
    // format again.
    g_MainConsole->Output("%s", buffer);
}
