/*
 * Runs builtins with made arguments and turns their results into plain C++ values a test can
 * compare. Ownership passes along the chain: CallBuiltin releases string arguments and hands its
 * result to the caller, and TakeText, TakeReal, TakeTexts and DescribeResult destroy the value
 * they read. A result may therefore go to just one of them; TextOf and NumbersOf only look.
 */
#include "support/BuiltinCall.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Code_String.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"

namespace {

std::string TextOf(const RValue* v) {
    if ((v->kind & KIND_MASK) != VALUE_STRING) return std::string("<") + RValue_KindName(v) + ">";
    const char* text = RValue_StringText(v);
    return text != nullptr ? text : "";
}

} // namespace

// registerFamily runs only when the first search fails, so asking again for a registered name does
// not register the family twice.
const BuiltinFunctionEntry* RegisteredEntry(const char* name, void (*registerFamily)()) {
    auto find = [name]() -> const BuiltinFunctionEntry* {
        for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
            if (std::string(g_BuiltinFunctionTable.m_entries[i].m_name) == name)
                return &g_BuiltinFunctionTable.m_entries[i];
        return nullptr;
    };
    if (find() == nullptr) registerFamily();
    return find();
}

RValue CallBuiltin(BuiltinFunction f, std::vector<RValue> args, CInstance* self) {
    RValue result;
    RValue_SetUndefined(&result);
    // The release sits in a local object's destructor, so it runs on a normal return and on a
    // throw alike.
    struct Release {
        std::vector<RValue>& args;
        ~Release() {
            for (RValue& a : args) {
                if (RValue_Kind(&a) == VALUE_STRING) RValue_Destroy(&a);
            }
        }
    } release{args};
    // A builtin may set its result before it raises an error; the error still unwinds past it.
    try {
        f(result, self, self, int32_t(args.size()), args.data());
    } catch (...) {
        RValue_Destroy(&result);
        throw;
    }
    return result;
}

CaughtCall CallCatching(BuiltinFunction f, std::vector<RValue> args) {
    CaughtCall caught;
    // Stays -2 when the builtin throws, because the assignment in the lambda is then never
    // reached.
    RValue_SetReal(&caught.result, -2);
    caught.error = CaptureScriptError([&] { caught.result = CallBuiltin(f, args); });
    return caught;
}

SuppressedCall CallSuppressedWithNoArguments(BuiltinFunction f) {
    ScopedSuppressErrors suppressed;
    RValue result;
    RValue_SetUndefined(&result);
    f(result, nullptr, nullptr, 0, nullptr);
    const bool raised = suppressed.Raised();
    return {raised, DescribeResult(result)};
}

std::string TakeText(RValue result) {
    std::string text = TextOf(&result);
    RValue_Destroy(&result);
    return text;
}

double TakeReal(RValue result) {
    // NaN compares unequal to everything, itself included, so a result of the wrong kind fails an
    // equality check instead of passing as 0.
    const double d = (result.kind & KIND_MASK) == VALUE_REAL ? result.val : std::numeric_limits<double>::quiet_NaN();
    RValue_Destroy(&result);
    return d;
}

// The forms keep kinds apart: a real 5 gives 5, an int32 5 gives int32 5, and a string 5 gives '5'
// in quotes.
std::string DescribeResult(RValue result) {
    char text[96];
    std::string out;
    switch (RValue_Kind(&result)) {
    case VALUE_REAL:
        std::snprintf(text, sizeof text, "%g", result.val);
        out = text;
        break;
    case VALUE_STRING:
        out = "'" + TextOf(&result) + "'";
        break;
    case VALUE_INT32:
        std::snprintf(text, sizeof text, "int32 %d", result.v32);
        out = text;
        break;
    case VALUE_BOOL:
        out = result.val != 0.0 ? "true" : "false";
        break;
    case VALUE_REF:
        std::snprintf(text, sizeof text, "ref(%s,%d)", RefType_GetName(RValue_RefType(&result)),
                      RValue_RefIndex(&result));
        out = text;
        break;
    case VALUE_UNDEFINED:
        out = "undefined";
        break;
    default:
        out = std::string("<") + RValue_KindName(&result) + ">";
    }
    RValue_Destroy(&result);
    return out;
}

// A null pointer gives an empty list, as an empty array does; a lone real 2.5 gives one element,
// 2.5.
std::vector<double> NumbersOf(const RValue* value) {
    std::vector<double> out;
    if (value == nullptr) return out;
    if (RValue_Kind(value) != VALUE_ARRAY) return {RValue_ToReal(value)};
    for (int32_t k = 0; k < value->pArray->m_length; ++k)
        out.push_back(RValue_ToReal(&value->pArray->m_pItems[k]));
    return out;
}

std::vector<std::string> TakeTexts(RValue result) {
    std::vector<std::string> texts;
    // An array kind with no array behind it is reported the same way, while an empty array gives
    // an empty list.
    if ((result.kind & KIND_MASK) != VALUE_ARRAY || result.pArray == nullptr) {
        texts.push_back("<not an array>");
    } else {
        for (int32_t i = 0; i < Array_GetLength(result.pArray); ++i)
            texts.push_back(TextOf(Array_GetElement(result.pArray, i)));
    }
    RValue_Destroy(&result);
    return texts;
}

// Writes indices 0 to texts.size() - 1; no later element is touched.
void FillStrings(TestArray* array, const std::vector<std::string>& texts) {
    RValue slot = array->Value();
    for (size_t i = 0; i < texts.size(); ++i) {
        RValue text;
        QxCreateString(&text, texts[i].c_str());
        Array_SetElement(&slot, &text, nullptr, int32_t(i));
        RValue_Destroy(&text);
    }
}
