/*
 * Keeps registered objects reachable by queuing them for marking when the container itself is
 * traversed. The constructor enters it in the object table; Free and Clear both release its
 * variables and then delete it.
 */
#include "Files/Value/GCObjectContainer.h"

#include "Files/Value/GC.h"

GCObjectContainer::GCObjectContainer() : QxObjectBase(0, VALUE_UNSET), m_pRoots(new RootSet()) {
    m_objectKind = OBJECT_KIND_CONTAINER;
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
}

GCObjectContainer::~GCObjectContainer() {
    // Instances freed later in the same sweep still ask the root container to let them go.
    if (g_pGCObjectContainer == this) g_pGCObjectContainer = nullptr;
    delete m_pRoots;
    m_pRoots = nullptr;
}

bool GCObjectContainer::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    // When the base traversal declines, no member is queued. Members are queued as non-roots, so
    // the marking limit still applies to them.
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    m_pRoots->ForEach([](RootSet::Entry& e) { GC_MarkObject(e.value, false); });
    return true;
}

void GCObjectContainer::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

void GCObjectContainer::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}
