// The managed-object rule of rollback sessions: while the check is on, instances of managed objects
// may not change during the phases the session marks read-only, and may not be given references to
// unmanaged instances. The session switches the check and raises the read-only depth; variable
// writes consult them. Main thread only.
#pragma once

#include <cstdint>

// On while a rollback session runs.
extern bool g_ManagedObjectCheck;
// Above 0 while managed objects must not change.
extern int32_t g_ManagedReadOnlyDepth;
// Why they must not change; "No error" until a session first gives a reason.
extern const char* g_ManagedReadOnlyReason;

void Variable_SetManagedObjectCheck(bool on);
// Raises the read-only depth with the reason (a text that lives for the process, such as a literal).
void Variable_ManagedReadOnly_Push(const char* reason);
// Lowers it again (never below 0); the reason stays.
void Variable_ManagedReadOnly_Pop();

// The read-only depth raised for one scope, lowered however the scope ends.
class ManagedReadOnlyScope {
public:
    explicit ManagedReadOnlyScope(const char* reason) { Variable_ManagedReadOnly_Push(reason); }
    ~ManagedReadOnlyScope() { Variable_ManagedReadOnly_Pop(); }
    ManagedReadOnlyScope(const ManagedReadOnlyScope&) = delete;
    ManagedReadOnlyScope& operator=(const ManagedReadOnlyScope&) = delete;
};
