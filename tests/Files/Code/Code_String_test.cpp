// QxSetString: whatever the value held is released and it becomes a new string of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"

TEST(QxSetString, ReplacesAnyValueWithAFreshRecord) {
    RValue shared;
    QxCreateString(&shared, "shared");
    struct Case {
        const char* what;
        RValue before;
        const char* text;
    } cases[] = {
        {"a number", {{.val = 2.5}, 0, VALUE_REAL}, "two and a half"},
        {"undefined", {{.v64 = 0}, 0, VALUE_UNDEFINED}, ""},
        {"a string sharing a record", shared, "own"},
        {"a null text", {{.val = 1}, 0, VALUE_REAL}, nullptr},
    };
    for (Case& c : cases) {
        RValue v = c.before;
        // Copying the struct above took no reference. This adds one, raising the shared record
        // from 1 to 2, so the later release by QxSetString is balanced.
        if (v.kind == VALUE_STRING) RValue_CopyPayload(&v, &c.before);
        QxSetString(&v, c.text);
        ASSERT_EQ(v.kind, VALUE_STRING) << c.what;
        EXPECT_EQ(v.flags, 0) << c.what;
        // A count of 1 shows that the value got a record of its own and did not overwrite the one
        // it shared.
        EXPECT_EQ(v.pRefString->m_refCount.load(), 1) << c.what;
        // A null text still makes a string value with a record; its text pointer stays null and
        // its length is 0.
        if (c.text == nullptr) {
            EXPECT_EQ(v.pRefString->m_text, nullptr) << c.what;
            EXPECT_EQ(v.pRefString->Length(), 0) << c.what;
        } else {
            EXPECT_STREQ(v.pRefString->m_text, c.text) << c.what;
            EXPECT_EQ(v.pRefString->Length(), int32_t(strlen(c.text))) << c.what;
            EXPECT_NE(v.pRefString->m_text, c.text) << c.what << ": a private copy";
        }
        RValue_Destroy(&v);
    }
    EXPECT_EQ(shared.pRefString->m_refCount.load(), 1) << "the shared record lost the replaced reference";
    RValue_Destroy(&shared);
}

// The text may be the value's own: it is copied before the old record goes.
TEST(QxSetString, TakesItsOwnTextSafely) {
    RValue v;
    QxCreateString(&v, "myself");
    // The argument points into the record being replaced, so releasing that record first would
    // leave the copy reading freed memory.
    QxSetString(&v, RValue_StringText(&v));
    EXPECT_STREQ(RValue_StringText(&v), "myself");
    RValue_Destroy(&v);
}
