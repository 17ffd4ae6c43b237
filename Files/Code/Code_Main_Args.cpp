/*
 * Turns one entry of a builtin's argument array into a C++ value, choosing the conversion by the
 * entry's kind. The number accessors read numeric kinds directly and send objects and digit
 * strings through ConvertAgain, which calls the same accessor on the converted number. The bounded
 * and validated reference readers build on QxGetRefIndex, which itself falls back to QxGetInt32
 * for plain numbers. Error texts take the builtin's name from g_CurrentBuiltin, so that must be
 * set before an accessor runs. Since QxError may return, each error path goes on to return a
 * default.
 */
#include <cstring>

#include "Files/Base/NumberCast.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/JS_Conversion.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/VM_Call.h"
#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"

namespace {

const char* BuiltinName() {
    return Function_GetName(g_CurrentBuiltin);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A string whose text begins with a digit goes to the script number conversion; anything else that
// is a string is a wrong kind.
bool IsDigitString(const RValue* v) {
    // Only the first character decides: "12abc" passes and is left to the script conversion, while
    // "", " 12" and "-5" do not.
    const char* text = RValue_StringText(v);
    return text != nullptr && IsDigit(text[0]);
}

// Low 32 bits of an integer payload (int32, int64, ref).
int32_t Low32(const RValue* v) {
    // Nothing is clamped: an int64 of 4294967301 (2^32 + 5) gives 5.
    return int32_t(uint32_t(uint64_t(v->v64)));
}

// "Converted again": the argument becomes a number through the script conversion and the same
// accessor reads that number.
template <typename T, typename Accessor>
T ConvertAgain(const RValue* v, bool keepInt64, Accessor accessor, T fallback) {
    // The local starts as a valid real so that the conversion has a proper value to write over.
    // The accessor then reads it as a one-element array, hence index 0. A conversion that threw
    // gives the fallback without calling the accessor. QxGetInt64 alone passes keepInt64 as true;
    // a double holds every integer exactly only up to 2^53.
    RValue number;
    RValue_SetReal(&number, 0.0);
    if (JS_ToNumber(&number, v, keepInt64) == JS_CONVERT_THROWN) return fallback;
    return accessor(&number, 0);
}

// Every object is given to the conversion, but a string only when it starts with a digit.
// Undefined values, arrays and pointers are refused, so the accessors report them as a wrong kind.
bool ConvertsAsNumber(const RValue* v, int32_t kind) {
    return kind == VALUE_OBJECT || (kind == VALUE_STRING && IsDigitString(v));
}

void WrongKind(const RValue* v, int32_t i, const char* expecting) {
    QxError("%s argument %d incorrect type (%s) %s", BuiltinName(), i + 1, RValue_KindName(v), expecting);
}

} // namespace

bool QxGetBool(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
        // Reals need more than one half: 0.5 and -1 are false, 0.6 is true.
        return v->val > 0.5;
    case VALUE_BOOL:
        return v->val != 0.0;
    case VALUE_INT32:
    case VALUE_REF:
        // Zero and negative values are false, and so is a reference with index 0.
        return v->v32 > 0;
    case VALUE_INT64:
        return v->v64 > 0;
    case VALUE_PTR:
    case VALUE_OBJECT:
        return v->ptr != nullptr;
    case VALUE_UNDEFINED:
        return false;
    default:
        // Strings and arrays end here too; the text "true" is not converted.
        WrongKind(v, i, "expecting a Boolean (QxGB)");
        return false;
    }
}

int32_t QxGetInt32(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    int32_t kind = v->kind & KIND_MASK;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Truncating to 64 bits first lets large numbers wrap instead of overflowing the cast:
        // 4294967297.0 gives 1 and 4000000000.0 gives -294967296.
        return int32_t(uint32_t(uint64_t(Double_TruncToInt64(v->val))));
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        return Low32(v);
    default:
        if (ConvertsAsNumber(v, kind)) return ConvertAgain<int32_t>(v, false, QxGetInt32, 0);
        WrongKind(v, i, "expecting a Number (QxGI32)");
        return 0;
    }
}

uint32_t QxGetUint32(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    int32_t kind = v->kind & KIND_MASK;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Negative numbers keep their 32-bit two's complement; zero and above the low 32 bits of the
        // 64-bit truncation, so that 4,000,000,000 stays itself.
        if (v->val < 0) return uint32_t(Double_TruncToInt32(v->val));
        return uint32_t(uint64_t(Double_TruncToInt64(v->val)));
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        // The bits are reinterpreted, so an int32 of -1 becomes 4294967295.
        return uint32_t(Low32(v));
    default:
        if (ConvertsAsNumber(v, kind)) return ConvertAgain<uint32_t>(v, false, QxGetUint32, 0u);
        WrongKind(v, i, "expecting a Number (QxGU32)");
        return 0;
    }
}

int64_t QxGetInt64(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    int32_t kind = v->kind & KIND_MASK;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Double_TruncToInt64(v->val);
    case VALUE_INT32:
    case VALUE_REF:
        // Reading v32 extends the sign and leaves out whatever a reference keeps in the upper half
        // of its payload.
        return v->v32;
    case VALUE_INT64:
        return v->v64;
    default:
        if (ConvertsAsNumber(v, kind)) return ConvertAgain<int64_t>(v, true, QxGetInt64, 0);
        WrongKind(v, i, "expecting a Number");
        return 0;
    }
}

double QxGetReal(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    int32_t kind = v->kind & KIND_MASK;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_INT32:
    case VALUE_REF:
        return double(v->v32);
    case VALUE_INT64:
        // Beyond 2^53 the nearest double is returned: 9007199254740993 becomes 9007199254740992.
        return double(v->v64);
    default:
        if (ConvertsAsNumber(v, kind)) return ConvertAgain<double>(v, false, QxGetReal, 0.0);
        WrongKind(v, i, "expecting a Number (QxGR)");
        return 0.0;
    }
}

float QxGetFloat(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    int32_t kind = v->kind & KIND_MASK;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Double_ToFloat(v->val);
    case VALUE_INT32:
    case VALUE_REF:
        return float(v->v32);
    case VALUE_INT64:
        return float(v->v64);
    default: {
        // Besides digit strings, a minus sign followed by a digit is accepted here.
        const char* text = kind == VALUE_STRING ? RValue_StringText(v) : nullptr;
        // Looking at text[1] is within bounds because text[0] is a minus sign, so the next byte is
        // at worst the terminator. "-5" is accepted, "-.5" is not.
        bool negative = text != nullptr && text[0] == '-' && IsDigit(text[1]);
        if (ConvertsAsNumber(v, kind) || negative) return ConvertAgain<float>(v, false, QxGetFloat, 0.0f);
        WrongKind(v, i, "expecting a Number (QxGF)");
        return 0.0f;
    }
    }
}

const char* QxGetString(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    switch (v->kind & KIND_MASK) {
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        return text != nullptr ? text : "";
    }
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        ToTextBuffer text(16);
        text.Append(v);
        // The text belongs to the local ToTextBuffer, which ends with this block, so the caller
        // gets a nursery copy. It lasts only as long as the nursery keeps it.
        char* copy = static_cast<char*>(QxNurseryAlloc(text.m_capacity));
        // The extra byte carries the terminator along.
        memcpy(copy, text.m_start, size_t(text.Length()) + 1);
        return copy;
    }
    default:
        WrongKind(v, i, "expecting a String (QxGS)");
        return "";
    }
}

void* QxGetPtr(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    // A null pointer argument and a wrong kind both give null, so the result alone does not tell
    // them apart.
    if ((v->kind & KIND_MASK) == VALUE_PTR) return v->ptr;
    WrongKind(v, i, "expecting a Pointer");
    return nullptr;
}

intptr_t QxGetPtrOrInt(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    // Booleans and strings are refused here, unlike in the number accessors. A genuine -1 looks
    // the same as the failure result.
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
        return intptr_t(Double_TruncToInt64(v->val));
    case VALUE_PTR:
    case VALUE_INT64:
        return intptr_t(v->v64);
    case VALUE_INT32:
    case VALUE_REF:
        return intptr_t(v->v32);
    default:
        WrongKind(v, i, "expecting a Number or Pointer");
        return -1;
    }
}

RValueArray* QxGetArray(const RValue* args, int32_t i, bool requireMutable) {
    const RValue* v = &args[i];
    if ((v->kind & KIND_MASK) != VALUE_ARRAY) {
        QxError("%s :: argument %d is not an array", BuiltinName(), i);
        return nullptr;
    }
    RValueArray* array = v->pArray;
    // An array value with a null pArray passes without a message, so callers must expect null even
    // when no error was raised.
    if (requireMutable && array != nullptr && (array->m_flags & ARRAY_FLAG_IMMUTABLE) != 0) {
        QxError("%s :: argument %d cannot be an immutable array", BuiltinName(), i);
        return nullptr;
    }
    return array;
}

QxObjectBase* QxGetStruct(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    // The kind is compared without KIND_MASK, so a kind word with further bits set is refused.
    // Object kinds other than an instance are let through.
    if (v->kind == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind != OBJECT_KIND_INSTANCE)
        return v->pObj;
    WrongKind(v, i, "needs to be a struct");
    return nullptr;
}

RValue* QxGetMethod(RValue* args, int32_t i, CInstance* self, CInstance* other) {
    RValue* v = &args[i];
    if (!Code_IsCallable(v)) {
        QxError("%s :: argument %d is neither a method or a function", BuiltinName(), i);
        return nullptr;
    }
    // This result points into the caller's argument array and is valid only as long as that array
    // is.
    if (v->kind == VALUE_OBJECT) return v;
    // A function index becomes a method through the builtin `method`; the value lives in the nursery.
    RValue methodArgs[2];
    // The two arguments for F_Method are an undefined value and the function index.
    RValue_SetUndefined(&methodArgs[0]);
    RValue_SetInt32(&methodArgs[1], RValue_ToInt32(v));
    RValue* method = QxNurseryAllocValue();
    RValue_SetUndefined(method);
    F_Method(*method, self, other, 2, methodArgs);
    return method;
}

int32_t QxGetRefIndex(const RValue* args, int32_t i, int32_t refType, bool quiet) {
    const RValue* v = &args[i];
    const char* found;
    switch (v->kind & KIND_MASK) {
    case VALUE_REF:
        if (RValue_RefType(v) == refType) return RValue_RefIndex(v);
        found = RefType_GetName(RValue_RefType(v));
        break;
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
        found = RValue_KindName(v);
        break;
    default:
        // A plain number is taken as a bare index with no type check: 3.0 gives 3 for every
        // refType. The quiet flag does not reach this call.
        return QxGetInt32(args, i);
    }
    if (!quiet)
        QxError("%s argument %d incorrect type (%s) expecting a %s", BuiltinName(), i + 1, found,
                RefType_GetName(refType));
    return -1;
}

int32_t QxGetRefBounded(const RValue* args, int32_t i, int32_t refType, int32_t maximum, void* const* table,
                        bool skipCheck, bool quiet) {
    int32_t index = QxGetRefIndex(args, i, refType, quiet);
    // With skipCheck the caller receives the -1 of a failed QxGetRefIndex as well as unchecked
    // indices.
    if (skipCheck) return index;
    // The range is tested before the table is read, so a bad index never touches it. With a
    // maximum of 10 the indices 0 to 9 pass, provided their table entry is set.
    if (index >= 0 && index < maximum && (table == nullptr || table[index] != nullptr)) return index;
    // The index that failed is never handed back: a builtin running with errors suppressed would
    // index its table with it.
    if (!quiet)
        QxError("%s argument %d invalid reference to (%s) - requested %d max is %d", BuiltinName(), i + 1,
                RefType_GetName(refType), index, maximum);
    return -1;
}

int32_t QxGetRefValidated(const RValue* args, int32_t i, int32_t refType, bool (*validator)(int32_t),
                          bool skipCheck, bool quiet) {
    int32_t index = QxGetRefIndex(args, i, refType, quiet);
    // No range test comes first, so the validator is also called with -1 and other negative
    // numbers and must cope with them. Without a validator the index is returned as it is.
    if (validator == nullptr || skipCheck || validator(index)) return index;
    if (!quiet)
        QxError("%s argument %d invalid reference to (%s) - requested %d", BuiltinName(), i + 1,
                RefType_GetName(refType), index);
    return -1;
}

void QxErrorNeedsInstance(CInstance* self) {
    // CInstance derives from QxObjectBase alone, so the base part sits at the same address.
    const QxObjectBase* object = reinterpret_cast<const QxObjectBase*>(self);
    if (object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE) return;
    QxError("%s() must be called in an instance context", BuiltinName());
}
