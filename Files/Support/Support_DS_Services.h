// The data-structure services native extensions reach through the runner interface: plain C values in
// (indices, texts, numbers), either handed to the ds builtin that does the work or applied to the
// container directly under "DsMutex".
//
// Extensions may call from threads of their own. A script error must not unwind through such a
// thread, so there a handle that names no structure is refused with the builtin's message on the main
// console instead of a raise, and nothing changes. On the main thread the builtin raises as usual.
// A builtin whose family is not registered is not called (its service does nothing).
#pragma once

#include <cstdint>

struct RValue;

// Locked adds: under "DsMutex", key (a string) -> value with the map's add, only when the key is
// absent. False when the key was present or the index names no live map.
bool DsMap_AddRealLocked(int32_t map, const char* key, double value);
bool DsMap_AddStringLocked(int32_t map, const char* key, const char* text);
bool DsMap_AddInt64Locked(int32_t map, const char* key, int64_t value);
bool DsMap_AddValueLocked(int32_t map, const char* key, const RValue* value);
bool DsMap_AddRealRealLocked(int32_t map, double key, double value);
bool DsMap_AddRealStringLocked(int32_t map, double key, const char* text);
// The same with any key; an index that names no live map raises "Data structure with index %d, does
// not exist" and gives false.
bool DsMap_AddLocked(int32_t map, const RValue* key, const RValue* value);

// Through the builtins: ds_list_create / ds_map_create (the new index, -1 when the family is absent),
// ds_map_add_list, ds_map_clear, ds_list_clear.
int32_t DsList_CreateIndex();
int32_t DsMap_CreateIndex();
void DsMap_AddListIndex(int32_t map, const char* key, int32_t list);
void DsMap_ClearIndex(int32_t map);
void DsList_ClearIndex(int32_t list);
// Under "DsMutex": appends the map index as a number to the list (resolved as ds_list_add resolves
// it) and marks it with the map mark.
void DsList_AddMapIndex(int32_t list, int32_t map);
// ds_map_add of key -> value (int as a real, real, int64, text, pointer, a copy of a value).
void DsMap_AddInt(int32_t map, const char* key, int32_t value);
void DsMap_AddDouble(int32_t map, const char* key, double value);
void DsMap_AddInt64(int32_t map, const char* key, int64_t value);
void DsMap_AddText(int32_t map, const char* key, const char* text);
void DsMap_AddPointer(int32_t map, const char* key, void* pointer);
void DsMap_AddValueByName(int32_t map, const char* key, const RValue* value);
// Resolve the list ("Data structure with index does not exist." for a bad index) and append, without
// the lock: a caller on another thread must not use them while scripts run on that list.
void DsList_AddInt64(int32_t list, int64_t value);
void DsList_AddInt(int32_t list, int32_t value);
void DsList_AddDouble(int32_t list, double value);
void DsList_AddText(int32_t list, const char* text);
// Through ds_list_find_value: the element's text when it is a string (valid while the element is
// stored), else null; the element's payload read as a real.
const char* DsList_GetText(int32_t list, int32_t position);
double DsList_GetReal(int32_t list, int32_t position);
// The list's size; "Data structure with index does not exist." and 0 for a bad index.
int32_t DsList_SizeByIndex(int32_t list);
