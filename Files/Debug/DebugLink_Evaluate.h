// Code blocks a debugger sends to be run in the game: watch expressions and breakpoint conditions,
// compiled by the debugger into bytecode with tables of the places where the game's own variable and
// function ids, and the block's string table, are to be written in.
//
// A block, in order: the expression's text (a request string); u32 n and n bytes of bytecode; u32
// variable groups, each a name, u32 m and m pairs {u32 variable kind, u32 byte offset o} (the id of
// the name replaces the low 27 bits of the word at o + 4); u32 function groups, each a name, u32 m and
// m offsets o (the word at o + 4 becomes the function's id); u32 string count and the strings (the
// code's string table while it runs); u32 p and p offsets o (the word at o - 4 becomes 0xC0070000).
//
// The bytecode comes from outside the game, so before it runs every patch must name a whole word
// inside the code, and the patched code must pass the loader's operand check (VM_ValidateCode) and
// stack check (VM_VerifyStack); a block that does not is refused and never runs. Blocks run only for a
// debugger logged in to the loopback-only server.
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread.
#pragma once

#include <cstdint>

class CCode;
class DebugRequest;
struct RValue;

// What reading a block gave.
enum class DebugBlockRead {
    kReady,      // read, patched and checked: it may run
    kUnresolved, // read, but a variable name has no id here: not evaluable, nothing runs
    kRefused,    // malformed, past the request, or failing a check: nothing runs
};

// A read block: its code entry, made once the block is ready, and the string table it brings.
class DebugCodeBlock {
public:
    DebugCodeBlock() = default;
    ~DebugCodeBlock();
    DebugCodeBlock(const DebugCodeBlock&) = delete;
    DebugCodeBlock& operator=(const DebugCodeBlock&) = delete;

    // Reads the block at the request's position (the request moves past it, or fails).
    DebugBlockRead Read(DebugRequest& request);
    // Evaluates a ready block into value (released first): false when it is not ready, no debugger
    // is logged in to the started server, or the run raised an error; value is then the string
    // "Unable to evaluate".
    bool Evaluate(RValue* value);

private:
    CCode* m_code = nullptr;
    const char** m_strings = nullptr; // the texts point into the request
    int32_t m_stringCount = 0;
    bool m_ready = false;
};

// The text a watch or condition answers with when it cannot be evaluated.
constexpr const char kDebugUnableToEvaluate[] = "Unable to evaluate";

// Runs code as a "watch" frame into value (released first): self, other and locals are those of the
// script frame the game is stopped in, else a placeholder instance and new locals. Script errors and
// bad-reference reports are suppressed and the step cleared for the run; the error settings, the
// error flag and the step come back however the run ends. False, with value the string
// "Unable to evaluate", when the run raised an error.
bool Debug_EvaluateCode(CCode* code, RValue* value);

// A breakpoint's condition: the block in length bytes of data, evaluated; *value its number. False
// when the block is refused, cannot be evaluated or no debugger is logged in (the machine then
// stops). Installed as the machine's DebuggerCalls.readCodeBlock.
bool DebugLink_ReadCodeBlock(const void* data, int32_t length, double* value);
