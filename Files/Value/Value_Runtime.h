// Small runtime services of the value core that compiled game code, builtins and extensions call
// directly too: object and function-object values, asset references by name (through the builtin
// library's hook table), the collector's pointer-set shrink, scripts' static-struct cache and two
// lifecycle steps.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

class QxObjectBase;
struct RValue;

// Slot count given to new objects (from the game data header).
extern int32_t g_ObjectDefaultSlotCount;

// value becomes an object value (kind 6) holding a fresh registered object with the default slot
// count and unset slots; the caller initialises it. The previous content is not released.
void RValue_NewObject(RValue* value);
// The same with a new function object (CScriptRef).
void RValue_NewScriptRef(RValue* value);

// value becomes the number -1, or a reference to the asset of that name (true).
bool AssetRef_FromName(const char* name, RValue* value);

// What the value runtime reaches in the builtin library above it (Files/Function): the asset lookup
// by name (Asset_FindByName), its reverse (Asset_GetName) and the library's initialisation hook
// (Builtins_InitHook). The runner installs them at start-up (LibraryCalls_InstallRuntime,
// Files/Function/Function_Builtins.h); a null entry answers as a library without assets: no name is found, no
// asset has a name, and initialisation has nothing to prepare.
struct LibraryCalls {
    int32_t (*assetFindByName)(const char* name, int32_t* kind);
    const char* (*assetGetName)(int32_t index, int32_t kind);
    void (*initHook)();
};
extern LibraryCalls g_LibraryCalls;

// Shrinks a pointer set after a collection to the smallest power of two (at least 16) holding
// count x 5/3 entries, when that is below its capacity; the set's entry callback sees every entry
// at its new place.
template <class T> void PtrSet_Rehash(PtrSet<T>* set) {
    const int32_t t = int32_t(float(set->Count()) * 1.6666666f);
    const int32_t mask = t < 16 ? 15 : int32_t(NextPowerOfTwo(uint32_t(t)) - 1);
    if (mask >= set->Capacity() || mask < 0) return;
    set->Rehash(mask + 1);
    if (auto callback = set->GetEntryCallback()) {
        set->ForEach([callback](typename PtrSet<T>::Entry& e) { callback(&e.key, &e.value); });
    }
}

// A step of runner initialisation: the builtin library's initialisation hook (g_LibraryCalls).
void Runner_InitStubs();
// A step of shutdown: forgets what would not survive an in-process restart (the static-struct cache
// and the shared prototypes, whose objects go with the rest at shutdown).
void Code_ShutdownHook();

// Scripts' static structs by script index (null answers included), made on first use.
extern IdHashMap<QxObjectBase*>* g_StaticStructCache;
