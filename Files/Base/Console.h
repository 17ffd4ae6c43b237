// The runner's consoles: every log, trace and error line is printed through one of them.
//
// g_MainConsole writes to standard output (and to the -debugoutput file when one is named);
// g_DebugConsole discards everything until -debugoutput switches it to the main console's behaviour.
// Print with g_MainConsole->Output("fmt", ...) from any thread; no lock is taken, each message is
// written with a single call.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/PlatformOutput.h"

// The interface shared by every console.
class tagIConsole {
public:
    constexpr tagIConsole() = default;
    virtual ~tagIConsole() = default;
    // True for every console of this runner.
    virtual bool IsAvailable() const { return true; }
    // printf-like: formats one message and sends it to this console's destination.
    virtual void Output(const char* format, ...) QX_PRINTF_FORMAT(2, 3) = 0;

    tagIConsole(const tagIConsole&) = delete;
    tagIConsole& operator=(const tagIConsole&) = delete;
};

// Standard output plus a log file. With the file selector set the file is the -debugoutput file,
// with it clear the -output file (no console of the runner is made that way).
class TConsole : public tagIConsole {
public:
    // Messages are formatted into this many bytes; longer ones are cut to one byte less.
    static constexpr int kMessageBufferSize = 4096;

    constexpr explicit TConsole(bool debugFileSelector) : m_debugFileSelector(debugFileSelector) {}
    void Output(const char* format, ...) override QX_PRINTF_FORMAT(2, 3);

private:
    uint8_t m_debugFileSelector;
};

// Discards everything.
class DummyConsole : public tagIConsole {
public:
    constexpr DummyConsole() = default;
    void Output(const char*, ...) override QX_PRINTF_FORMAT(2, 3) {}
};

// Collects formatted text in memory (error reports); the owner reads Text() afterwards.
// One object is used by one thread at a time.
class TErrStreamConsole : public tagIConsole {
public:
    static constexpr uint32_t kInitialCapacity = 102400;
    // Each message is formatted into this many bytes; longer ones are cut to one byte less.
    static constexpr int kMessageBufferSize = 16384;

    TErrStreamConsole();
    ~TErrStreamConsole() override;
    void Output(const char* format, ...) override QX_PRINTF_FORMAT(2, 3);

    const char* Text() const { return m_text; }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }

private:
    uint32_t m_capacity;
    char* m_text;
    uint32_t m_length; // strlen(m_text), kept so appending does not rescan the text
};

// A process-wide console slot: points at the console object currently in force. Reads and the one
// switch of the debug console are atomic, so any thread may print while options are parsed.
class ConsoleSlot {
public:
    constexpr explicit ConsoleSlot(tagIConsole* console) : m_console(console) {}
    tagIConsole* operator->() const noexcept { return m_console.load(std::memory_order_acquire); }
    tagIConsole& operator*() const noexcept { return *m_console.load(std::memory_order_acquire); }
    tagIConsole* Get() const noexcept { return m_console.load(std::memory_order_acquire); }
    void Set(tagIConsole* console) noexcept { m_console.store(console, std::memory_order_release); }

    ConsoleSlot(const ConsoleSlot&) = delete;
    ConsoleSlot& operator=(const ConsoleSlot&) = delete;

private:
    std::atomic<tagIConsole*> m_console;
};

// The main console: a TConsole with its file selector set, usable from static initialisation on.
extern ConsoleSlot g_MainConsole;
// The debug console: a DummyConsole until Console_EnableDebugOutput.
extern ConsoleSlot g_DebugConsole;

// Gives the debug console the main console's behaviour (a TConsole with its file selector set), so
// start-up trace lines reach standard output and the -debugoutput file. Option parsing calls it for
// -debugoutput; it stays in force across in-process restarts.
void Console_EnableDebugOutput();

// Makes the platform layer's messages (Platform_Print) go to the main console. Start-up calls it
// before anything else; so does the tests' main.
void Console_InstallPlatformOutput();

// Receives every formatted TConsole message (the debug overlay's log window installs one).
// May be called from any thread that prints.
typedef void (*ConsoleOutputHook)(const char* text);
void Console_SetOutputHook(ConsoleOutputHook hook);
ConsoleOutputHook Console_GetOutputHook();
// A second receiver of every formatted message: the debugger link's capture of the console output,
// installed while its server record is enabled. May be called from any thread that prints.
void Console_SetDebuggerOutputHook(ConsoleOutputHook hook);

// Shows text in the platform's modal message dialog (under the window's caption) and returns when
// the dialog closes. The window layer installs it once its dialog object exists and removes it
// (null) when the window goes; while none is installed ShowMessage prints to the main console.
typedef void (*MessageDialogFn)(const char* text);
void ShowMessage_SetDialog(MessageDialogFn dialog);

// Shows a message to the user: in the installed message dialog, else as "ShowMessage: <text>\n" on
// the main console.
void ShowMessage(const char* text);

// Writes value in radix (2..36; digits above 9 are lower-case letters) into buffer, most
// significant digit first, with a leading '-' when negative; any other radix writes "".
// buffer must hold kIntToStringRadixBufferSize bytes. Returns buffer.
constexpr int kIntToStringRadixBufferSize = 34;
char* IntToStringRadix(int32_t value, char* buffer, int32_t radix);
