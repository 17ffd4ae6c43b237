/*
 * Turns script errors into values that can be thrown and reported, and gives callers owned copies
 * of such values. The creator builds an error struct and hands it out through a reference-taking
 * copy, the same copy the argument guard uses for a call's arguments. An exception that reaches
 * the top goes first to the installed handler, whose result becomes the exit status. Without a
 * callable handler, or when the handler raises, control falls to the default report, which formats
 * the struct or converts the plain value to text, shows it and exits with status 1.
 */
#include "Files/Code/Exception.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RunnerState.h"
#include "Files/Code/VM_Call.h"
#include "Files/Code/JS_Callable.h"
#include "Files/Code/JS_Conversion.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"
#include "Platform/MemoryManager.h"

namespace {

const char kRule[] =
    "############################################################################################";
// sizeof counts the terminating zero, so the array is 93 bytes for 92 characters.
static_assert(sizeof kRule - 1 == 92, "the report's rule is 92 characters");

// A value released when it goes out of scope.
struct ScopedValue {
    // Starts undefined, so the destructor has a valid value to release even when nothing was ever
    // stored or an exception unwinds first.
    RValue value;
    ScopedValue() { RValue_SetUndefined(&value); }
    ~ScopedValue() { RValue_Destroy(&value); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
};

// Scripts can throw values of other kinds, so the kind, the object pointer and the class name are
// each tested before the text compare. The prototype's name has brackets around it and does not
// match.
bool IsRuntimeErrorStruct(const RValue* v) {
    return (v->kind & KIND_MASK) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_pClassName != nullptr &&
           strcmp(v->pObj->m_pClassName, "QxMVLException") == 0;
}

// The text of a string value, else "".
const char* TextOf(const RValue* v) {
    // Accepts null so that FindVariable's result can be passed straight in: a missing member, or
    // one that is not a string, prints as nothing.
    if (v == nullptr || (v->kind & KIND_MASK) != VALUE_STRING) return "";
    const char* text = RValue_StringText(v);
    return text != nullptr ? text : "";
}

// Appends a text of any length.
void ExceptionAppendLong(TErrStreamConsole* console, const char* text) {
    // Half the message buffer leaves each formatted piece room to fit. With pieces of 512 bytes, a
    // text of 1,200 would go out as 512, 512 and 176.
    constexpr size_t kPiece = TErrStreamConsole::kMessageBufferSize / 2;
    size_t n = strlen(text);
    for (size_t i = 0; i < n; i += kPiece) {
        int len = int(n - i < kPiece ? n - i : kPiece);
        // The text is passed as an argument, so a percent sign in it is not read as a format. The
        // precision bounds the piece, which has no terminator of its own.
        console->Output("%.*s", len, text + i);
    }
}

// The default report: shown as a fatal error, then the process ends with status 1.
[[noreturn]] void ReportAndExit(const RValue* value) {
    {
        // Lives in an inner block so that the report is destroyed before the process is asked to
        // exit.
        TErrStreamConsole report;
        if (IsRuntimeErrorStruct(value)) {
            QxObjectBase* object = value->pObj;
            report.Output("%s\n", kRule);
            ExceptionAppendLong(&report, TextOf(object->FindVariable("longMessage")));
            report.Output("%s\n", kRule);
            const RValue* trace = object->FindVariable("stacktrace");
            // The member is the number 0 when the error had no stack lines, so its kind is tested
            // before the array is touched.
            if (trace != nullptr && (trace->kind & KIND_MASK) == VALUE_ARRAY && trace->pArray != nullptr) {
                const RValueArray* lines = trace->pArray;
                for (int32_t i = 0; i < lines->m_length; ++i) {
                    ExceptionAppendLong(&report, TextOf(&lines->m_pItems[i]));
                    report.Output("\n");
                }
            }
        } else {
            // A thrown value that is not a runtime error is reported as its string form. If the
            // conversion fails, only the newline is written.
            ScopedValue text;
            if (JS_ToString(&text.value, value) == JS_CONVERT_OK)
                ExceptionAppendLong(&report, TextOf(&text.value));
            report.Output("\n");
        }
        Error_ShowAndMaybeAbort(report.Text(), true);
    }
    Runner_ExitProcess(1);
}

} // namespace

void QxMVLException_Create(RValue* out, QxObjectBase* self, QxObjectBase* other, const char* message,
                           const char* longMessage, const char* script, int32_t line, char** stackLines,
                           int32_t count) {
    // Whatever out held is overwritten without being released, so the caller must not pass a value
    // that still owns something.
    memset(out, 0, sizeof *out);
    // Holds the struct while it is filled; an exception on the way releases it and leaves out
    // zeroed.
    ScopedValue object;
    JS_NewObject(object.value, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), 0,
                 nullptr);
    QxObjectBase* error = object.value.pObj;

    // A prototype of its own, whose "toString" prints the struct's members.
    QxObjectBase* prototype =
        QxObjectBase_Alloc(uint32_t(g_ObjectDefaultSlotCount), VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
    // Ends the prototype chain here, so lookups go from the error to this object and no further.
    prototype->m_pPrototype = nullptr;
    prototype->m_pClassName = "[[QxMVLException]]";
    prototype->m_flags |= OBJECT_FLAG_STRUCT;
    prototype->AddObject("toString", JS_NewNativeFunction(JS_StructToString, 0, false), PROPERTY_INTERNAL);
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;

    error->m_pClassName = "QxMVLException";
    error->m_pPrototype = prototype;
    // The prototype pointer was stored directly into the error, so the collector has to be told
    // about the new reference.
    GC_WriteBarrier(error, prototype);

    error->AddString("message", message != nullptr ? message : "", PROPERTY_DEFAULT);
    error->AddString("longMessage", longMessage != nullptr ? longMessage : "", PROPERTY_DEFAULT);
    error->AddString("script", script != nullptr ? script : "", PROPERTY_DEFAULT);
    error->AddReal("line", double(line), PROPERTY_DEFAULT);
    // With count 3 the indices written are 2, 1, 0, and index 0 ends up holding the innermost
    // line.
    if (count > 0) {
        ScopedValue trace;
        // Filled from the last index down: the first write makes the array its full length.
        for (int32_t i = count - 1; i >= 0; --i) {
            ScopedValue text;
            QxCreateString(&text.value, stackLines[i] != nullptr ? stackLines[i] : "");
            // The slot is cleared before the block is freed, so the caller's array never holds a
            // dangling pointer. Slots not yet reached still belong to the caller.
            char* copied = stackLines[i];
            stackLines[i] = nullptr;
            QX_FREE(copied);
            RValue_SetIndexed(&trace.value, &text.value, error, i);
        }
        error->AddRValue("stacktrace", &trace.value, PROPERTY_DEFAULT);
    } else {
        error->AddReal("stacktrace", 0.0, PROPERTY_DEFAULT);
    }
    // out takes its own reference here; the guard then drops the one it held.
    RValue_CopyWithRef(out, &object.value);
}

// The old contents of dst are overwritten, not released: dst must be raw storage or hold nothing
// that needs releasing.
void RValue_CopyWithRef(RValue* dst, const RValue* src) {
    dst->kind = src->kind;
    dst->flags = src->flags;
    if (Kind_IsReference(src->kind)) {
        RValue_CopyPayload(dst, src);
    } else {
        dst->v64 = src->v64;
        // Two values releasing one owned object would free it twice.
        if ((src->kind & KIND_MASK) == VALUE_PTR) dst->flags &= ~RVALUE_FLAG_OWNED;
    }
}

// Only chooses the storage and copies nothing: 16 values stay in the guard, 17 take a heap block.
// A negative n also picks the local array, and the copy loops then run zero times.
RValueCopies::RValueCopies(int32_t n)
    : m_values(n <= kLocal ? m_local : static_cast<RValue*>(QX_MALLOC(uint64_t(n) * sizeof(RValue)))) {}

RValueCopies::RValueCopies(const RValue* values, int32_t n) : RValueCopies(n) {
    // The count rises only after a copy is complete. Because the delegated constructor has already
    // finished, an exception in this loop still runs the destructor, which releases exactly the
    // copies made.
    for (; m_count < n; ++m_count) RValue_CopyWithRef(&m_values[m_count], &values[m_count]);
}

RValueCopies::RValueCopies(RValue* const* values, int32_t n) : RValueCopies(n) {
    for (; m_count < n; ++m_count) RValue_CopyWithRef(&m_values[m_count], values[m_count]);
}

RValueCopies::~RValueCopies() {
    for (int32_t i = 0; i < m_count; ++i) RValue_Destroy(&m_values[i]);
    // Comparing the pointer with the local array tells whether a block was allocated.
    if (m_values != m_local) QX_FREE(m_values);
}

void VM_UnhandledException(const RValue* value) {
    RValue* handler = &g_UnhandledExceptionHandler;
    if (JS_IsCallable(handler)) {
        try {
            ScopedValue result;
            // Preset to 1, so a call that leaves the result untouched yields exit status 1.
            RValue_SetReal(&result.value, 1.0);
            ScopedValue argument;
            // The handler works on its own copy, so the original value stays intact for whoever
            // holds it.
            RValue_CopyWithRef(&argument.value, value);
            RValue* args[1] = {&argument.value};
            // Self and other are the global object, which the game loader makes (none before it).
            Code_CallMethodValue(nullptr, nullptr, &result.value, 1, handler, args);
            // From here an error in converting the result sets a flag instead of throwing, which
            // keeps it out of the catch below. The flag is not restored because the process is
            // ending.
            g_ErrorsSuppressed = true;
            int32_t status = RValue_ToInt32(&result.value);
            Runner_ExitProcess(status);
        } catch (QxMVLException& raised) {
            // The handler raised in turn: that error is reported the default way.
            ReportAndExit(&raised.m_value);
        }
    }
    // Reached when no callable handler is installed.
    ReportAndExit(value);
}
