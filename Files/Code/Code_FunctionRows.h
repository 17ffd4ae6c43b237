// Registration from constant tables: a family whose builtins share one routine lists them as rows of
// name and argument count, in registration order, and enters the rows in one call. Builtins whose
// subsystem has not arrived yet are registered this way too, bound to F_NotAvailableYet, so that they
// hold their indices from the start: bytecode and compiled code call builtins by index, so a builtin
// that joined later would move every builtin after it.
#pragma once

#include <cstdint>
#include <span>

#include "Files/Code/Code_Function.h"

class CInstance;
struct RValue;

// A builtin's name (a literal: the table does not own it) and argument count (-1: any number).
struct BuiltinRow {
    const char* name;
    int32_t argCount;
};

// Appends one entry per row, in the rows' order, each bound to the routine.
void Function_AddRows(std::span<const BuiltinRow> rows, BuiltinFunction function);

// A row with its own routine (a null routine: F_NotAvailableYet), for a family whose builtins each
// have their own.
struct BuiltinRoutineRow {
    BuiltinRow row;
    BuiltinFunction function;
};

// Appends one entry per row, in the rows' order, each bound to its routine.
void Function_AddRoutineRows(std::span<const BuiltinRoutineRow> rows);

// Hands out consecutive runs of one table, for a family whose table is split into runs by other
// builtins. Registering past the table's end is a programming error: nothing is registered then and
// Add returns false, so the family's golden table check fails at once.
class BuiltinRowCursor {
public:
    BuiltinRowCursor(std::span<const BuiltinRow> rows, BuiltinFunction function)
        : m_rows(rows), m_function(function) {}
    // Registers the next count rows.
    bool Add(size_t count);
    // The rows not registered yet.
    size_t Remaining() const { return m_rows.size() - m_next; }

private:
    std::span<const BuiltinRow> m_rows;
    BuiltinFunction m_function;
    size_t m_next = 0;
};

// The routine of a builtin whose subsystem has not arrived: raises "%s :: not available yet" with the
// running builtin's name (g_CurrentBuiltin; "Unknown Function" when called outside a builtin call) and
// leaves the result as it was. It is never a silent success.
void F_NotAvailableYet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
