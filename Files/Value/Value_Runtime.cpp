/*
 * Makes fresh object values, turns asset names into references through g_LibraryCalls, and resets
 * cached state at shutdown. The hook table starts empty, so lookups find nothing and
 * initialisation does nothing until it is filled.
 */
#include "Files/Value/Value_Runtime.h"

#include "Files/Value/CScriptRef.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

int32_t g_ObjectDefaultSlotCount = 0;

IdHashMap<QxObjectBase*>* g_StaticStructCache = nullptr;

LibraryCalls g_LibraryCalls = {};

void RValue_NewObject(RValue* value) {
    value->pObj =
        QxObjectBase_Alloc(uint32_t(g_ObjectDefaultSlotCount), VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    value->flags = 0;
    value->kind = VALUE_OBJECT;
}

void RValue_NewScriptRef(RValue* value) {
    value->pObj = new CScriptRef(uint32_t(g_ObjectDefaultSlotCount), VALUE_UNSET);
    value->flags = 0;
    value->kind = VALUE_OBJECT;
}

bool AssetRef_FromName(const char* name, RValue* value) {
    RValue_Destroy(value);
    // Storing -1 before the lookup means the failure path can simply return.
    RValue_SetReal(value, -1.0);
    int32_t kind = -1;
    const int32_t index = name != nullptr && g_LibraryCalls.assetFindByName != nullptr
                              ? g_LibraryCalls.assetFindByName(name, &kind)
                              : -1;
    if (index < 0) return false;
    // The lookup reports a kind counted from the object type: kind 0 gives REFTYPE_OBJECT, kind 2
    // gives REFTYPE_OBJECT + 2.
    RValue_SetRef(value, REFTYPE_OBJECT + kind, index);
    return true;
}

void Runner_InitStubs() {
    if (g_LibraryCalls.initHook != nullptr) g_LibraryCalls.initHook();
}

void Code_ShutdownHook() {
    // Objects cached here are freed with every other object at shutdown; a restart in the same
    // process must not be handed them again.
    delete g_StaticStructCache;
    // Deleting null is harmless, so a repeated shutdown is too.
    g_StaticStructCache = nullptr;
    JS_ForgetSharedPrototypes();
}
