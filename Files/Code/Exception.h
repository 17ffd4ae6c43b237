// Script exceptions: a script error travels as one native exception, QxMVLException, from where it is
// raised to the innermost script try block or to a top-level guard that reports it and ends the
// process.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class QxObjectBase;

// The thrown script value. Thrown by value and copied bit for bit when it is re-thrown; whoever
// catches it last owns the value's reference. For a runtime error the value is an object holding a
// struct of class "QxMVLException" with the members "message", "longMessage", "script", "line" and
// "stacktrace".
class QxMVLException {
public:
    RValue m_value;
};

// Clears out and stores into it the struct of a runtime error: message and longMessage (the report),
// the innermost script's name, the source line (0 without one) and the stack lines, innermost first
// ("stacktrace" is the number 0 when there are none). self and other serve only the struct's
// creation. Each stack-line text (a memory-manager block) is released once copied and its slot
// cleared.
void QxMVLException_Create(RValue* out, QxObjectBase* self, QxObjectBase* other, const char* message,
                           const char* longMessage, const char* script, int32_t line, char** stackLines,
                           int32_t count);

// dst becomes a copy of src: strings, arrays and objects take a reference; every other kind is copied
// as it is (a copied pointer value never owns its object).
void RValue_CopyWithRef(RValue* dst, const RValue* src);

// A callee's own copies of a call's arguments: each copied with RValue_CopyWithRef, so the callee may
// change or release them without touching the caller's values. The copies (whatever the callee left
// in them) are released and their block freed when the scope ends, by return or by a script exception
// unwinding through it. Up to 16 copies live in the guard itself; a negative count is none.
class RValueCopies {
public:
    // From an array of n values, or from n pointers to values.
    RValueCopies(const RValue* values, int32_t n);
    RValueCopies(RValue* const* values, int32_t n);
    ~RValueCopies();
    RValueCopies(const RValueCopies&) = delete;
    RValueCopies& operator=(const RValueCopies&) = delete;
    RValue* Get() { return m_values; }

private:
    explicit RValueCopies(int32_t n);

    static constexpr int32_t kLocal = 16;
    RValue* m_values;
    int32_t m_count = 0; // copies made so far, the ones to release
    RValue m_local[kLocal];
};

// The report of an exception that no script caught; never returns. The game's unhandled-exception
// handler, when one is installed and callable, is called with the value and its result (an int32)
// becomes the exit status. Otherwise, or when the handler raises in turn, the report (between two
// rules of 92 '#' for a runtime error, else the value's text) is shown as a fatal error and the
// process exits with status 1.
[[noreturn]] void VM_UnhandledException(const RValue* value);

// The top-level guard of the runner's entry points (start-up, runner initialisation, game end,
// shutdown, frame pacing, per-instance event dispatch, tools): runs body and hands a QxMVLException
// that escapes it to VM_UnhandledException.
template <class Body> void VM_TopLevelGuard(Body&& body) {
    try {
        body();
    } catch (QxMVLException& e) {
        VM_UnhandledException(&e.m_value);
    }
}
