/*
 * Enters runs of constant rows into the builtin table through Function_Add, in row order, because
 * that order fixes each builtin's index.
 */
#include "Files/Code/Code_FunctionRows.h"

#include "Files/Value/Error.h"

void Function_AddRows(std::span<const BuiltinRow> rows, BuiltinFunction function) {
    for (const BuiltinRow& row : rows) Function_Add(row.name, function, row.argCount, true);
}

void Function_AddRoutineRows(std::span<const BuiltinRoutineRow> rows) {
    for (const BuiltinRoutineRow& r : rows)
        Function_Add(r.row.name, r.function != nullptr ? r.function : F_NotAvailableYet, r.row.argCount,
                     true);
}

bool BuiltinRowCursor::Add(size_t count) {
    // A run that is too long is refused whole and the cursor stays put, so no partial run shifts
    // later indices.
    if (count > Remaining()) return false;
    Function_AddRows(m_rows.subspan(m_next, count), m_function);
    m_next += count;
    return true;
}

void F_NotAvailableYet(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("%s :: not available yet", Function_GetName(g_CurrentBuiltin));
}
