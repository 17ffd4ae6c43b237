#include <gtest/gtest.h>

#include "Files/Instance/GC.h"
#include "support/ValueFactory.h"

namespace {

TEST(CollectorHooksTest, ClearedReferencesKeepTheHighestGeneration) {
    g_GCClearedRefHint = -1;
    TestObject young(OBJECT_KIND_PLAIN, 0), old(OBJECT_KIND_PLAIN, 3), middle(OBJECT_KIND_PLAIN, 2);
    GC_NoteReferenceCleared(nullptr);
    EXPECT_EQ(g_GCClearedRefHint, -1);
    GC_NoteReferenceCleared(young.Get());
    EXPECT_EQ(g_GCClearedRefHint, 0);
    GC_NoteReferenceCleared(old.Get());
    GC_NoteReferenceCleared(middle.Get());
    EXPECT_EQ(g_GCClearedRefHint, 3);
    g_GCClearedRefHint = -1;
}

TEST(CollectorHooksTest, WriteContextsArePushedOnlyWhileTheCollectorIsPresent) {
    TestObject a, b;
    ASSERT_FALSE(g_GCActive);
    GC_PushWriteContext(a.Get());
    EXPECT_EQ(GC_GetWriteContext(), nullptr);

    g_GCActive = true;
    GC_PushWriteContext(a.Get());
    GC_PushWriteContext(b.Get());
    GC_PushWriteContext(a.Get()); // grows past its first capacities
    EXPECT_EQ(GC_GetWriteContext(), a.Get());
    GC_PopWriteContext(1);
    EXPECT_EQ(GC_GetWriteContext(), b.Get());
    GC_PopWriteContext(5); // never below empty
    EXPECT_EQ(GC_GetWriteContext(), nullptr);
    GC_PopWriteContext(1);
    GC_PushWriteContext(b.Get());
    EXPECT_EQ(GC_GetWriteContext(), b.Get());
    GC_PopWriteContext(1);
    g_GCActive = false;
}

} // namespace
