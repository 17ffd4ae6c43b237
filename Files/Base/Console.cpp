/*
 * Formats messages into fixed buffers and passes them on: TConsole to two optional hooks, a log
 * file and standard output, TErrStreamConsole to a growing string in memory. Callers print through
 * the slots g_MainConsole and g_DebugConsole, whose target can be swapped at run time. Hooks and
 * the message dialog are atomic pointers, so they can be replaced while another thread prints.
 */
#include "Files/Base/Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/ConsoleLogFiles.h"
#include "Platform/MemoryManager.h"
#include "Platform/WindowCaption.h"

namespace {

// Constant-initialised, so lines printed by other modules' static initialisers are not lost.
constinit TConsole s_mainConsole(true);
constinit TConsole s_debugWritingConsole(true);
constinit DummyConsole s_debugDummyConsole;

std::atomic<ConsoleOutputHook> s_outputHook{nullptr};
std::atomic<ConsoleOutputHook> s_debuggerOutputHook{nullptr};
std::atomic<MessageDialogFn> s_messageDialog{nullptr};

// Formats into buffer (size bytes) and answers the length actually held; an encoding error gives "".
size_t FormatInto(char* buffer, size_t size, const char* format, va_list args) {
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf answers the length the whole text would need, so a cut message must be clamped: 25
    // characters into a buffer of 10 hold 9.
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

} // namespace

bool g_OutputFileSet = false;
char* g_pOutputFileName = nullptr;
bool g_DebugOutputFileSet = false;
char* g_pDebugOutputFileName = nullptr;

constinit ConsoleSlot g_MainConsole(&s_mainConsole);
// Debug lines go to the dummy until Console_EnableDebugOutput points the slot at the writing
// console.
constinit ConsoleSlot g_DebugConsole(&s_debugDummyConsole);

void Console_EnableDebugOutput() {
    g_DebugConsole.Set(&s_debugWritingConsole);
}

void Console_SetOutputHook(ConsoleOutputHook hook) {
    // Release here pairs with the acquire loads, so a thread that sees the hook also sees whatever
    // was set up before it was installed.
    s_outputHook.store(hook, std::memory_order_release);
}

ConsoleOutputHook Console_GetOutputHook() {
    return s_outputHook.load(std::memory_order_acquire);
}

void Console_SetDebuggerOutputHook(ConsoleOutputHook hook) {
    s_debuggerOutputHook.store(hook, std::memory_order_release);
}

void TConsole::Output(const char* format, ...) {
    char text[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    size_t len = FormatInto(text, sizeof text, format, args);
    va_end(args);

    // The pointer is loaded once and then called, so clearing the hook in between cannot lead to a
    // null call. Hooks run on the printing thread and receive the text before line ends are
    // changed; one that prints to a TConsole would re-enter this method.
    if (ConsoleOutputHook hook = s_outputHook.load(std::memory_order_acquire)) hook(text);
    if (ConsoleOutputHook hook = s_debuggerOutputHook.load(std::memory_order_acquire)) hook(text);

    const char* fileName = nullptr;
    // The two files do not stand in for each other: a console that selects the debug file writes
    // to no file while that one is unset.
    if (m_debugFileSelector) {
        if (g_DebugOutputFileSet) fileName = g_pDebugOutputFileName;
    } else if (g_OutputFileSet) {
        fileName = g_pOutputFileName;
    }
    // Opened and closed for every message so that the file is complete whenever the runner dies.
    if (fileName != nullptr) {
        if (FILE* f = std::fopen(fileName, "a+")) {
            std::fwrite(text, 1, len, f);
            std::fclose(f);
        }
    }

    // Standard output gets plain line feeds: each CR LF or LF CR pair becomes one LF.
    char out[kMessageBufferSize];
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        // At the last character text[i + 1] is the terminator, so the look-ahead stays inside the
        // buffer. A lone CR passes through unchanged, and CR LF CR LF becomes two line feeds.
        if ((c == '\r' && text[i + 1] == '\n') || (c == '\n' && text[i + 1] == '\r')) {
            out[o++] = '\n';
            ++i;
        } else {
            out[o++] = c;
        }
    }
    std::fwrite(out, 1, o, stdout);
    std::fflush(stdout);
}

TErrStreamConsole::TErrStreamConsole()
    : m_capacity(kInitialCapacity),
      m_text(static_cast<char*>(MemoryManager::Alloc(kInitialCapacity, __FILE__, __LINE__, false))),
      m_length(0) {
    m_text[0] = '\0';
}

TErrStreamConsole::~TErrStreamConsole() {
    MemoryManager::Free(m_text);
}

void TErrStreamConsole::Output(const char* format, ...) {
    char piece[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    size_t len = FormatInto(piece, sizeof piece, format, args);
    va_end(args);

    // Summed in 64 bits so that the limit test below sees the true size instead of a wrapped one.
    uint64_t needed = uint64_t(m_length) + len + 2;
    if (needed >= m_capacity) {
        // The extra 1024 bytes spare a reallocation for every short piece. With capacity 4096,
        // length 4000 and a piece of 200, 4202 are needed and the buffer grows to 5320.
        uint64_t capacity = uint64_t(m_capacity) + len + 1024;
        if (capacity > UINT32_MAX) return; // a report of 4 GB is not a report: drop the piece
        m_text = static_cast<char*>(MemoryManager::Realloc(m_text, capacity, __FILE__, __LINE__));
        m_capacity = static_cast<uint32_t>(capacity);
    }
    // The terminator is copied too, so m_text is a valid string after each call; the next piece
    // overwrites it.
    std::memcpy(m_text + m_length, piece, len + 1);
    m_length += static_cast<uint32_t>(len);
}

void Console_InstallPlatformOutput() {
    // The text goes in as an argument, so percent signs in it are printed and not read as
    // conversions. The slot is read at each call, so a console swapped in later is used.
    g_PlatformOutputCalls.print = [](const char* text) { g_MainConsole->Output("%s", text); };
}

void ShowMessage_SetDialog(MessageDialogFn dialog) {
    s_messageDialog.store(dialog, std::memory_order_release);
}

void ShowMessage(const char* text) {
    if (text == nullptr) text = "";
    // An installed dialog replaces the console line; the text is not printed as well.
    if (MessageDialogFn dialog = s_messageDialog.load(std::memory_order_acquire)) {
        dialog(text);
        return;
    }
    g_MainConsole->Output("ShowMessage: %s\n", text);
}

// The caller's buffer must hold the longest result: in radix 2 that is 32 digits, a sign and the
// terminator, 34 characters.
char* IntToStringRadix(int32_t value, char* buffer, int32_t radix) {
    if (radix < 2 || radix > 36) {
        buffer[0] = '\0';
        return buffer;
    }
    // Indexed by 35 + remainder: the remainder keeps the value's sign, so the most negative value
    // is converted without negating it.
    static const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    char* p = buffer;
    int32_t v = value;
    // The body runs at least once, so 0 gives "0". Digits come out lowest first: -255 in radix 16
    // has remainders -15 and -15, is written as "ff-" and is reversed below to "-ff".
    do {
        *p++ = kDigits[35 + v % radix];
        v /= radix;
    } while (v != 0);
    if (value < 0) *p++ = '-';
    *p = '\0';
    for (char *a = buffer, *b = p - 1; a < b; ++a, --b) {
        char t = *a;
        *a = *b;
        *b = t;
    }
    return buffer;
}
