#include "Files/Instance/GC.h"

#include "Files/Instance/QxObjectBase.h"
#include "Platform/MemoryManager.h"

bool g_GCActive = false;
int32_t g_GCClearedRefHint = -1;

namespace {
QxObjectBase** s_writeContext = nullptr;
int32_t s_writeContextCount = 0;
int32_t s_writeContextCapacity = 0;
} // namespace

void GC_WriteBarrier(QxObjectBase* /*container*/, QxObjectBase* /*value*/) {
    // Remembered sets and incremental marking belong to the generational collector, which is not
    // built in yet (g_GCActive stays false): without it a store needs no bookkeeping.
}

void GC_NoteReferenceCleared(QxObjectBase* object) {
    if (object == nullptr) return;
    if (object->m_generation > g_GCClearedRefHint) g_GCClearedRefHint = object->m_generation;
}

void GC_PushWriteContext(QxObjectBase* object) {
    if (!g_GCActive) return;
    if (s_writeContextCount >= s_writeContextCapacity) {
        int32_t capacity = s_writeContextCapacity == 0 ? 1 : s_writeContextCapacity * 2;
        s_writeContext = static_cast<QxObjectBase**>(
            QX_REALLOC(s_writeContext, uint64_t(capacity) * sizeof(QxObjectBase*)));
        s_writeContextCapacity = capacity;
    }
    s_writeContext[s_writeContextCount++] = object;
}

void GC_PopWriteContext(int32_t n) {
    s_writeContextCount = n >= s_writeContextCount ? 0 : s_writeContextCount - (n > 0 ? n : 0);
}

QxObjectBase* GC_GetWriteContext() {
    return s_writeContextCount > 0 ? s_writeContext[s_writeContextCount - 1] : nullptr;
}
