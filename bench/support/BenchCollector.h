// The global object and the collector's root container, made once as game loading makes them: with
// them what a benchmark's instances hold is reachable from the roots, as in a game, so a collection
// between timed runs frees only what a frame would.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Runtime.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCObjectContainer.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"

namespace benchcode {

inline void LoadCollectorRoots() {
    if (g_GlobalObject != nullptr) return;
    for (int32_t g = 0; g < GC_NUM_GENERATIONS; ++g) g_GCGenerations[g].m_number = g;
    g_GCAllocGeneration = 4;
    g_GlobalObject = QxObjectBase_Alloc(16, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    g_GlobalObject->m_pPrototype = JS_GetObjectPrototype();
    g_pGCObjectContainer = new GCObjectContainer();
    g_GlobalObject->AddObject("@@ObjectContainer@@", g_pGCObjectContainer, 0);
    GC_RememberedSetAdd(4, g_GlobalObject);
    g_GCAllocGeneration = 0;
}

} // namespace benchcode
