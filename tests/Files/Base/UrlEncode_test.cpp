/*
 * Checks percent-encoding of C strings and the formatted append of a string builder. Encoded
 * copies the heap result into a std::string and frees it, so the cases compare plain values, with
 * "<null>" for a null result, which empty text gives as well as null text.
 */
#include "Files/Base/UrlEncode.h"

#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Main.h"
#include "Files/Value/StringBuilder.h"

namespace {

std::string Encoded(const char* text) {
    char* e = Url_Encode(text);
    if (e == nullptr) return "<null>";
    std::string s = e;
    QxFree(e);
    return s;
}

TEST(UrlEncode, KeepsUnreservedBytesAndEscapesTheRest) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a%20b"},         {"x/y", "x%2Fy"}, {"\xC3\xA9", "%C3%A9"},
        {"100%", "100%25"},           {"?&=+", "%3F%26%3D%2B"}, {"", "<null>"},   {nullptr, "<null>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Encoded(c.in), c.out) << (c.in ? c.in : "(null)");
}

TEST(UrlEncode, LongTextsGrowTheBuilder) {
    // A slash becomes the three bytes %2F, so 5000 of them give 15000.
    std::string in(5000, '/');
    std::string out = Encoded(in.c_str());
    ASSERT_EQ(out.size(), 15000u);
    EXPECT_EQ(out.substr(0, 6), "%2F%2F");
}

TEST(StringBuilderFormat, AppendsAndReportsTheLength) {
    StringBuilder b;
    EXPECT_EQ(StringBuilder_AppendFormat(&b, "%d-%s", 42, "x"), 4);
    EXPECT_GE(b.m_capacity, 32) << "a first growth is at least 32 bytes";
    // Appending nothing still returns the total length, 4, not the count just added.
    EXPECT_EQ(StringBuilder_AppendFormat(&b, "%s", ""), 4);
    std::string big(100, 'q');
    EXPECT_EQ(StringBuilder_AppendFormat(&b, "%s", big.c_str()), 104);
    EXPECT_EQ(std::string(b.Text()), "42-x" + big);
    EXPECT_GT(b.m_capacity, 104);
}

} // namespace
