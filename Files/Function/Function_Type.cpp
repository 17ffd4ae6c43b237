/*
 * Tests the kind of a value, converts values, and reads handle text back into references. Most
 * kind tests compare the kind field alone; those that need a number read it through QuietRead,
 * which hides the error state of the read. F_HandleParse splits its text into a type name and an
 * index, then asks Handle_IsValid, which passes the question to whichever table owns that type.
 * The builtins work out their answer before they release the result, so an argument is still
 * intact while it is read.
 */
#include "Files/Function/Function_Type.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/JS_Callable.h"
#include "Files/Code/VM_Call.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/VertexBuffer.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Particle/Particle_Tables.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/TimeSource.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kNoone = -4;
// The lowest index that Handle_IsValid accepts for an instance, apart from kNoone.
constexpr int32_t kFirstInstanceId = 100000;

void SetBoolResult(RValue& result, bool b) {
    RValue_Destroy(&result);
    RValue_SetBool(&result, b);
}

// Reads a real with the error raiser only noting errors, and puts back both the suppression and the
// raised flag however the read ends: a kind test never reports anything.
class QuietRead {
public:
    QuietRead() : m_raised(g_ErrorRaised) {}
    ~QuietRead() { g_ErrorRaised = m_raised; }
    // A copy would put the saved flag back a second time, at a moment of its own.
    QuietRead(const QuietRead&) = delete;
    QuietRead& operator=(const QuietRead&) = delete;

    double Real(const RValue* value) {
        // Suppression ends with this call, while the raised flag is put back only when the
        // QuietRead object goes.
        ErrorsSuppressedScope suppressed;
        return QxGetReal(value, 0);
    }

private:
    bool m_raised;
};

// Strings are judged by whether they parse: "12" gives false, "abc" gives true, and so does a
// string without text. The kinds that have no number are answered before the quiet read.
bool NaNTest(const RValue* value) {
    if (RValue_Kind(value) == VALUE_STRING) {
        const char* text = RValue_StringText(value);
        if (text == nullptr) return true;
        double parsed = 0.0;
        return !String_ParseNumber(text, &parsed);
    }
    if (value->kind == VALUE_ARRAY || value->kind == VALUE_UNDEFINED || value->kind == VALUE_OBJECT) return true;
    QuietRead read;
    return std::isnan(read.Real(value));
}

// A slot of a pool of containers that holds one (the pool's slot array read under "DsMutex").
template <class T> bool PoolHolds(T** (*getPool)(int32_t*), int32_t index) {
    // The lock covers both fetching the array and looking into the slot, so the pool cannot change
    // between the two. There is no lower bound check: the index must not be negative, which
    // Handle_IsValid ensures.
    DsMutex_Lock();
    int32_t used = 0;
    T** pool = getPool(&used);
    const bool holds = pool != nullptr && index < used && pool[index] != nullptr;
    DsMutex_Unlock();
    return holds;
}

bool DataStructureExists(int32_t refType, int32_t index) {
    switch (refType) {
    case REFTYPE_DS_LIST: return DsList_Find(index) != nullptr;
    case REFTYPE_DS_MAP: return PoolHolds(DsMap_GetPool, index);
    case REFTYPE_DS_GRID: return PoolHolds(DsGrid_GetPool, index);
    case REFTYPE_DS_QUEUE: return PoolHolds(DsQueue_GetPool, index);
    case REFTYPE_DS_STACK: return PoolHolds(DsStack_GetPool, index);
    case REFTYPE_DS_PRIORITY: return PoolHolds(DsPriority_GetPool, index);
    default: return false;
    }
}

// Gives the size of the buffer table, not the number of live buffers, so it serves as an upper
// bound for an index.
int32_t BufferSlots() {
    int32_t last = -1, allocated = 0;
    Buffer_CountLive(&last, &allocated);
    return allocated;
}

// Lets F_HandleParse tell a written number from an asset name once ReadDecimal has returned 0.
bool IsSignOrDigit(char c) {
    return c == '+' || c == '-' || (c >= '0' && c <= '9');
}

// The decimal integer at the start of [word, word + length): an optional sign, then digits up to the
// first other character. False when the number does not fit in an int32.
bool ReadDecimal(const char* word, size_t length, int32_t* out) {
    // Text without digits is not a failure: "" and "abc" both give 0 and true, and "12abc" gives
    // 12. On false, out is left unwritten.
    size_t at = 0;
    bool negative = false;
    if (at < length && (word[at] == '+' || word[at] == '-')) negative = word[at++] == '-';
    int64_t magnitude = 0;
    for (; at < length && word[at] >= '0' && word[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + (word[at] - '0');
        // Stops long before the 64-bit value could overflow. One more than INT32_MAX is let
        // through so that "-2147483648" works; the same digits without the minus are refused by
        // the range check below.
        if (magnitude > int64_t(INT32_MAX) + 1) return false;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    *out = int32_t(value);
    return true;
}

} // namespace

// ---- kind tests ----

void F_IsBool(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, args[0].kind == VALUE_BOOL);
}

// Only the real kind counts; integers give false here and true in F_IsNumeric.
void F_IsReal(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, args[0].kind == VALUE_REAL);
}

void F_IsNumeric(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t kind = RValue_Kind(&args[0]);
    SetBoolResult(result, kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                              kind == VALUE_BOOL || kind == VALUE_REF);
}

void F_IsString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, args[0].kind == VALUE_STRING);
}

void F_IsArray(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, args[0].kind == VALUE_ARRAY);
}

void F_IsUndefined(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, args[0].kind == VALUE_UNDEFINED);
}

void F_IsInt32(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, args[0].kind == VALUE_INT32);
}

void F_IsInt64(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, args[0].kind == VALUE_INT64);
}

void F_IsPtr(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, args[0].kind == VALUE_PTR);
}

void F_IsStruct(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const RValue& v = args[0];
    // The null test must come before m_objectKind is read.
    SetBoolResult(result, v.kind == VALUE_OBJECT && v.pObj != nullptr &&
                              v.pObj->m_objectKind != OBJECT_KIND_INSTANCE);
}

void F_IsMethod(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The kind is tested first: JS_IsCallable reports kinds it does not expect.
    SetBoolResult(result, args[0].kind == VALUE_OBJECT && JS_IsCallable(&args[0]));
}

void F_IsCallable(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, Code_IsCallable(&args[0]));
}

void F_IsHandle(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, RValue_Kind(&args[0]) == VALUE_REF);
}

void F_IsNaN(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetBoolResult(result, NaNTest(&args[0]));
}

void F_IsInfinity(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    double d;
    {
        // The inner block ends the quiet read, and restores the raised flag, before the result is
        // touched.
        QuietRead read;
        d = read.Real(&args[0]);
    }
    RValue_Destroy(&result);
    RValue_SetBool(&result, false);
    // Only the number is overwritten and the kind stays bool, so minus infinity gives a bool
    // holding -1.
    if (std::isinf(d)) result.val = d > 0 ? 1.0 : -1.0;
}

// ---- conversions ----

void F_Real(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The conversion may raise, so it runs while the result is still untouched.
    const double d = args[0].kind == VALUE_REAL ? args[0].val : RValue_ToReal(&args[0]);
    RValue_Destroy(&result);
    RValue_SetReal(&result, d);
}

void F_Bool(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const bool b = RValue_ToBool(&args[0]);
    SetBoolResult(result, b);
}

void F_Int64(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int64_t n = RValue_ToInt64(&args[0]);
    RValue_Destroy(&result);
    RValue_SetInt64(&result, n);
}

void F_Ptr(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const intptr_t p = RValue_ToPointer(&args[0]);
    RValue_Destroy(&result);
    result.ptr = reinterpret_cast<void*>(p);
    result.flags = 0;
    result.kind = VALUE_PTR;
}

bool Handle_IsValid(int32_t refType, int32_t index) {
    if (refType == REFTYPE_INSTANCE) {
        // Tested ahead of the range, which would refuse -4.
        if (index == kNoone) return true;
        // Only the range is tested, no instance is looked up: with a last id of 100250, 100100 is
        // valid and 99999 is not.
        return index >= kFirstInstanceId && index <= Room_GetLastInstanceId();
    }
    // The top byte of a reference type selects the group and the low 24 bits the type within it:
    // 0x01000005 would split into group 1 and asset kind 5.
    const uint32_t group = uint32_t(refType) >> 24;
    // Other groups are accepted here before the index is looked at.
    if (group != 0x01 && group != 0x02 && group != 0x04 && group != 0x08) return true;
    // Every table is indexed from 0: a negative index names nothing.
    if (index < 0) return false;
    if (group == 0x01) return Asset_GetName(index, refType & 0xFFFFFF) != nullptr;
    if (group == 0x02) return DataStructureExists(refType, index);
    switch (refType) {
    // The cases that compare with a count or slot number only show that the index lies inside the
    // table; the vertex buffer, vertex format and time source cases look up the entry itself.
    case REFTYPE_DBGREF: return index < DbgRef_Count();
    case REFTYPE_PARTICLE_SYSTEM_INSTANCE: return index < ParticleSystem_Count();
    case REFTYPE_PARTICLE_TYPE: return index < ParticleType_Count();
    case REFTYPE_BUFFER: return index < BufferSlots();
    case REFTYPE_VERTEX_BUFFER: return VertexBuffer_Get(index) != nullptr;
    case REFTYPE_VERTEX_FORMAT: return VertexFormat_Get(index) != nullptr;
    case REFTYPE_SURFACE: return index < GR_Surface_CountSlots();
    case REFTYPE_TIME_SOURCE: return TimeSource_Exists(index);
    default: return true;
    }
}

void F_HandleParse(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The text is read as text whatever its kind; a string is read in place.
    ToTextBuffer converted(256);
    // Points either into the argument or into converted, which is why that buffer is declared
    // outside the branch and lives to the end of the function. For "ref ds_map 3" the steps below
    // find the name "ds_map", then the word "3", then index 3.
    const char* text;
    if (RValue_Kind(&args[0]) == VALUE_STRING) {
        text = RValue_StringText(&args[0]);
    } else {
        converted.Append(&args[0]);
        text = converted.m_start;
    }
    // This and the other early returns leave the result as the caller set it.
    if (text == nullptr || std::strncmp(text, "ref ", 4) != 0) return;

    const char* typeName = text + 4;
    const char* typeEnd = std::strchr(typeName, ' ');
    if (typeEnd == nullptr) return;
    char name[64];
    const size_t nameLength = size_t(typeEnd - typeName);
    // The name needs room for its terminator, so 63 characters is the longest accepted.
    if (nameLength >= sizeof name) return;
    std::memcpy(name, typeName, nameLength);
    name[nameLength] = '\0';
    const int32_t refType = RefType_FromName(name);
    if (refType == -1) return;

    const char* word = typeEnd + 1;
    // The word ends at the next blank, and anything after it is ignored.
    const size_t wordLength = std::strcspn(word, " ");
    int32_t index = 0;
    bool inRange = ReadDecimal(word, wordLength, &index);
    const uint32_t group = uint32_t(refType) >> 24;
    // Index 0 is ambiguous, since a name also reads as 0. The first character decides: "0" stays a
    // number, while a word starting with neither sign nor digit is looked up as a name.
    if (inRange && index == 0 && (wordLength == 0 || !IsSignOrDigit(word[0])) && group == 0x01) {
        // An asset type names its asset: look the name up among assets of that kind.
        const std::string assetName(word, wordLength);
        int32_t kind = -1;
        const int32_t found = Asset_FindByName(assetName.c_str(), &kind);
        // A name that belongs to an asset of another kind counts as not found.
        index = (found >= 0 && kind == (refType & 0xFFFFFF)) ? found : -1;
    }
    // A number that did not fit leaves index at 0, so inRange must be tested first or entry 0
    // would be taken for it.
    const bool valid = inRange && Handle_IsValid(refType, index);
    RValue_Destroy(&result);
    RValue_SetRef(&result, refType, valid ? index : (refType == REFTYPE_INSTANCE ? kNoone : -1));
}

// ---- direct forms ----

double Direct_real_quiet(const RValue* value) {
    QuietRead read;
    return read.Real(value);
}

bool Direct_is_nan(const RValue* value) {
    return NaNTest(value);
}

char* Direct_string_new(const RValue* value) {
    ToTextBuffer text(256);
    text.Append(value);
    // Length leaves out the terminator, so one byte more is allocated and copied. The copy is
    // needed because the text buffer is local to this function.
    const size_t length = size_t(text.Length());
    char* copy = static_cast<char*>(QX_MALLOC(uint64_t(length) + 1));
    std::memcpy(copy, text.m_start, length + 1);
    return copy;
}
