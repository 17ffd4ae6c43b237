/*
 * Builds, abandons or tears down the collector's global state around a test. Loading fills the
 * generation numbers, the global object and the container; the other two functions are two ways
 * out of that state. One unhooks the objects from the table and keeps them allocated, the other
 * runs collections and empties the pools.
 */
#include "support/CollectorGame.h"

#include <vector>

#include "Files/Value/GC.h"
#include "Files/Value/GCObjectContainer.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"

void CollectorGame_Load(uint32_t variableCount, bool startThread) {
    for (int32_t g = 0; g < GC_NUM_GENERATIONS; ++g) g_GCGenerations[g].m_number = g;
    // Objects made from here on are allocated in generation 4, until the last line switches back
    // to 0.
    g_GCAllocGeneration = 4;
    QxObjectBase* global = QxObjectBase_Alloc(variableCount, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    global->m_pPrototype = JS_GetObjectPrototype();
    GC_WriteBarrier(global, global->m_pPrototype);
    g_GlobalObject = global;
    g_GlobalScopeObject = global;
    auto* container = new GCObjectContainer();
    g_pGCObjectContainer = container;
    global->AddObject("@@ObjectContainer@@", container, 0);
    // With the collector inactive startThread has no effect.
    if (g_GCActive) {
        GC_RememberedSetAdd(4, global);
        if (startThread) GC_StartThread();
    }
    g_GCAllocGeneration = 0;
}

void CollectorGame_ForgetLeftovers() {
    // Never freed: the objects stay reachable from here until the process ends.
    static std::vector<QxObjectBase*>* kept = new std::vector<QxObjectBase*>();
    for (int32_t i = 0; i < g_ObjectTable.m_capacity; ++i) {
        if (QxObjectBase* o = g_ObjectTable.m_pObjects[i]) {
            ObjectTable_ReleaseIndex(&g_ObjectTable, i);
            // The object must not keep an index whose slot a later object may take.
            o->m_tableIndex = -1;
            kept->push_back(o);
        }
    }
    for (GCGeneration& g : g_GCGenerations) GCGeneration_Init(&g);
    GC_MarkQueueClear();
    JS_ForgetSharedPrototypes();
    g_GlobalObject = nullptr;
    g_GlobalScopeObject = nullptr;
    g_pGCObjectContainer = nullptr;
}

void CollectorGame_Shutdown() {
    GC_DisposeAll();
    GC_CollectAllAndDispose();
    GC_DisposeAllForShutdown();
    // Both pointers are cleared first, so the last collection runs without a container or global
    // object.
    g_pGCObjectContainer = nullptr;
    g_GlobalObject = nullptr;
    GC_CollectAllAndDispose();
    ObjectPool_FreeAll();
}
