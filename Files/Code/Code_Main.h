// Typed argument accessors of builtins. The per-frame nursery and the plain allocation entry points
// they use are the value core's (Files/Value/Allocation.h, included here for their many users).
//
// Every accessor reads argument i of a builtin's argument array. A wrong kind raises the accessor's
// message through QxError (naming g_CurrentBuiltin, the 1-based argument number, the kind found);
// when QxError returns (errors suppressed) the accessor gives its default result.
#pragma once

#include <cstdint>

#include "Files/Value/Allocation.h"

class CInstance;
class QxObjectBase;
struct RValue;
struct RValueArray;

bool QxGetBool(const RValue* args, int32_t i);       // default false
int32_t QxGetInt32(const RValue* args, int32_t i);   // default 0
uint32_t QxGetUint32(const RValue* args, int32_t i); // default 0
int64_t QxGetInt64(const RValue* args, int32_t i);   // default 0
double QxGetReal(const RValue* args, int32_t i);     // default 0.0
float QxGetFloat(const RValue* args, int32_t i);     // default 0.0
// The text of a string argument (owned by the argument); other kinds as text in the nursery.
const char* QxGetString(const RValue* args, int32_t i); // default ""
void* QxGetPtr(const RValue* args, int32_t i);          // default null
intptr_t QxGetPtrOrInt(const RValue* args, int32_t i);  // default -1
// Array arguments only; with requireMutable an immutable array is an error. Messages give the
// 0-based index.
RValueArray* QxGetArray(const RValue* args, int32_t i, bool requireMutable); // default null
// A struct (not an instance).
QxObjectBase* QxGetStruct(const RValue* args, int32_t i); // default null
// A callable argument: a method object as the argument itself, a function index turned into a
// method (held in the nursery). Messages give the 0-based index.
RValue* QxGetMethod(RValue* args, int32_t i, CInstance* self, CInstance* other); // default null
// The index of a reference of the requested type; undefined, a struct or method, or a reference of
// another type give -1 (with a message unless quiet); other kinds are read as QxGetInt32.
int32_t QxGetRefIndex(const RValue* args, int32_t i, int32_t refType, bool quiet);
// QxGetRefIndex, then unless skipCheck: 0 <= index < maximum and, with a table, table[index] not null.
// A failed check gives -1.
int32_t QxGetRefBounded(const RValue* args, int32_t i, int32_t refType, int32_t maximum, void* const* table,
                        bool skipCheck, bool quiet);
// QxGetRefIndex, then unless skipCheck the validator (when given) must accept the index. A failed
// check gives -1.
int32_t QxGetRefValidated(const RValue* args, int32_t i, int32_t refType, bool (*validator)(int32_t),
                          bool skipCheck, bool quiet);

// Raises "%s() must be called in an instance context" unless self is an instance.
void QxErrorNeedsInstance(CInstance* self);
