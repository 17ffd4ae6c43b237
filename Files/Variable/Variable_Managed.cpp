/*
 * Holds the switch, the nesting depth and the latest reason as plain globals; a null reason raises
 * the depth but keeps the earlier text.
 */
#include "Files/Variable/Variable_Managed.h"

bool g_ManagedObjectCheck = false;
int32_t g_ManagedReadOnlyDepth = 0;
const char* g_ManagedReadOnlyReason = "No error";

void Variable_SetManagedObjectCheck(bool on) {
    g_ManagedObjectCheck = on;
}

void Variable_ManagedReadOnly_Push(const char* reason) {
    ++g_ManagedReadOnlyDepth;
    if (reason != nullptr) g_ManagedReadOnlyReason = reason;
}

void Variable_ManagedReadOnly_Pop() {
    if (g_ManagedReadOnlyDepth > 0) --g_ManagedReadOnlyDepth;
}
