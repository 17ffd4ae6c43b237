/*
 * Checks the global read-only depth and reason across nested scopes and a thrown exception. Both
 * globals outlive a test, so a test must leave them at their defaults.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Files/Variable/Variable_Managed.h"

namespace {

TEST(ManagedObjects, TheCheckStartsOffWithNoReason) {
    EXPECT_FALSE(g_ManagedObjectCheck);
    EXPECT_EQ(g_ManagedReadOnlyDepth, 0);
    EXPECT_STREQ(g_ManagedReadOnlyReason, "No error");
}

TEST(ManagedObjects, TheReadOnlyScopeIsLoweredWhenAnErrorUnwinds) {
    const char* reason = "Managed object can't be changed during the draw event";
    try {
        ManagedReadOnlyScope outer(reason);
        EXPECT_EQ(g_ManagedReadOnlyDepth, 1);
        {
            ManagedReadOnlyScope inner(nullptr); // keeps the reason
            EXPECT_EQ(g_ManagedReadOnlyDepth, 2);
            EXPECT_STREQ(g_ManagedReadOnlyReason, reason);
        }
        throw std::runtime_error("script error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(g_ManagedReadOnlyDepth, 0);
    EXPECT_STREQ(g_ManagedReadOnlyReason, reason);
    // One pop too many: at depth 0 it must stay 0, not reach -1.
    Variable_ManagedReadOnly_Pop();
    EXPECT_EQ(g_ManagedReadOnlyDepth, 0);
    // Unwinding lowers the depth but keeps the reason, so the default text the first test expects
    // is restored by hand.
    g_ManagedReadOnlyReason = "No error";
}

} // namespace
