// The collector's interface to the value runtime: the write barrier, the write-context stack and the
// cleared-reference hint.
//
// The generational collector itself is not part of the runtime yet; until it is, the collector is
// absent (g_GCActive false) and these take the paths the collector's absence gives them.
#pragma once

#include <cstdint>

class QxObjectBase;

// "Collector present": nothing of the collector runs while it is false.
extern bool g_GCActive;
// The highest generation of an object whose reference was overwritten with undefined since the
// collector last chose how far to collect (-1 none).
extern int32_t g_GCClearedRefHint;

// After a reference to value has been stored inside container.
void GC_WriteBarrier(QxObjectBase* container, QxObjectBase* value);
// A reference to the object was overwritten with undefined; null is ignored.
void GC_NoteReferenceCleared(QxObjectBase* object);

// The containers that receive references while values are copied without an explicit container.
void GC_PushWriteContext(QxObjectBase* object); // only while the collector is present
void GC_PopWriteContext(int32_t n);             // never below empty
QxObjectBase* GC_GetWriteContext();             // the top, null when empty
