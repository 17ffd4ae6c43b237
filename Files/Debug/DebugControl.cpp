/*
 * Builds debug controls, each with an id drawn from the shared counter.
 */
#include "Files/Debug/DebugControl.h"

#include "Files/Debug/DbgRef.h"

namespace {
int32_t s_nextControlId = 0;
} // namespace

int32_t DbgControl_NextId() {
    return s_nextControlId++;
}

// A null label falls back to the reference's name, then to empty text, so m_label is never built
// from null.
DBGControl::DBGControl(const char* label, const DbgRef* ref, bool singleColumn)
    : m_singleColumn(singleColumn), m_id(DbgControl_NextId()), m_label(label != nullptr ? label
                                                                       : ref != nullptr ? ref->name.c_str()
                                                                                        : ""),
      m_ref(ref) {}
