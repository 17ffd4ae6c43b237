// The extension table's lookups used by the function registry.
#pragma once

#include <cstdint>

// Id of the first extension function with that name (packages, files, functions in order), -1 when
// none. The function registry adds 500,000.
int32_t Extension_FindFunctionId(const char* name);
// Argument count of the extension function with that id; -100 when no package has it.
int32_t Extension_GetFunctionArgCount(int32_t id);

class CInstance;
struct RValue;

// Call kinds of extension functions: a native library function, or a routine with the builtin
// signature.
constexpr int32_t EXTENSION_CALL_NATIVE = 0;
constexpr int32_t EXTENSION_CALL_BUILTIN = 2;

// The highest extension function id of the loaded packages, -1 while none is loaded.
int32_t Extension_GetHighestId();
// The call kind and native-table index of extension function id; false when no package has it.
bool Extension_GetFunctionCallInfo(int32_t id, int32_t* kind, int32_t* nativeIndex);
// Calls extension function id (0-based) of call kind 0 through DLL_Call and returns true; any other
// kind, a negative id or one above the highest calls nothing and returns false.
bool Extension_Call(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                    RValue* result);
// Extension_Call for a function identifier (500,000 + id).
bool Extension_CallById(CInstance* self, CInstance* other, int32_t functionId, int32_t argc, RValue* args,
                        RValue* result);
// Calls record index of the native function table; result becomes real 0 first and stays so when
// nothing is called (no such record, or its library was freed).
void DLL_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result);
