// A struct or array copied into a value without a named container reaches the collector through the
// top write context: an older container remembers the young value, no context records nothing.
#include <gtest/gtest.h>

#include "CollectorFixture.h"
#include "Files/Code/Exception.h"

namespace {

using collector_test::CollectorTest;

enum class Copy { Assign, CopyWithRef };
enum class What { Struct, Array };

struct CopyCase {
    const char* name;
    Copy copy;
    What what;
    bool inContext; // the global object (older than anything new) is the top write context
};

const CopyCase kCases[] = {
    {"assign a struct, no context", Copy::Assign, What::Struct, false},
    {"assign a struct, global context", Copy::Assign, What::Struct, true},
    {"copy a struct, no context", Copy::CopyWithRef, What::Struct, false},
    {"copy a struct, global context", Copy::CopyWithRef, What::Struct, true},
    {"assign an array, no context", Copy::Assign, What::Array, false},
    {"assign an array, global context", Copy::Assign, What::Array, true},
    {"copy an array, no context", Copy::CopyWithRef, What::Array, false},
    {"copy an array, global context", Copy::CopyWithRef, What::Array, true},
};

TEST_F(CollectorTest, ACopiedReferenceIsRememberedOnlyUnderAnOlderWriteContext) {
    for (const CopyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        RValue source = c.what == What::Struct ? ObjectValue(NewStruct()) : ArrayValue(Array_Create());
        QxObjectBase* young = c.what == What::Struct ? source.pObj : source.pArray->m_pOwner;
        ASSERT_NE(young, nullptr);
        ASSERT_LT(young->m_generation, g_GlobalObject->m_generation);
        ASSERT_FALSE(InRememberedSet(young->m_generation, young));

        RValue copy;
        RValue_SetUndefined(&copy);
        {
            GCWriteContextScope context(c.inContext ? g_GlobalObject : nullptr);
            if (c.copy == Copy::Assign) {
                RValue_Assign(&copy, &source);
            } else {
                RValue_CopyWithRef(&copy, &source);
            }
        }
        EXPECT_EQ(InRememberedSet(young->m_generation, young), c.inContext);
        if (c.inContext) {
            for (int32_t g = young->m_generation + 1; g < g_GlobalObject->m_generation; ++g)
                EXPECT_TRUE(InRememberedSet(g, g_GlobalObject)) << g;
        }
        // The copy refers to what the source does.
        EXPECT_EQ(copy.kind, source.kind);
        EXPECT_EQ(copy.v64, source.v64);
        RValue_Destroy(&copy);
        if (c.what == What::Array) RValue_Destroy(&source);
        GC_Collect(4); // nothing holds the value now: the next case starts without it
    }
}

} // namespace
