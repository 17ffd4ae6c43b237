// Filling "{i}" placeholders of a format with texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Function/Function_String.h"
#include "Files/Value/StringBuilder.h"

namespace {

std::string Format(const char* format, std::vector<const char*> texts) {
    StringBuilder out;
    String_FormatPlaceholders(&out, format, texts.data(), int32_t(texts.size()));
    return out.Text();
}

struct FormatCase {
    const char* format;
    std::vector<const char*> texts;
    const char* expected;
};

TEST(StringFormatPlaceholders, FillsKnownPlaceholdersAndKeepsTheRest) {
    const FormatCase cases[] = {
        {"{0}{1}{0}", {"a", "b"}, "aba"},
        {"{{0}}", {"x"}, "{0}"},
        {"{5}", {"a", "b", "c"}, "{5}"},
        {"{0} + {1} = {2}", {"2", "3", "5"}, "2 + 3 = 5"},
        {"{1}{0}", {"a", "b"}, "ba"},
        // No texts: the format as it is, doubled braces too.
        {"{{0}} {0}", {}, "{{0}} {0}"},
        // Multi-byte characters beside braces and placeholders survive whole.
        {"\xc3\xa9{0}\xe2\x82\xac}", {"\xe6\x97\xa5"}, "\xc3\xa9\xe6\x97\xa5\xe2\x82\xac}"},
        {"{\xc3\xa9}", {"a"}, "{\xc3\xa9}"},
        // A lone brace, an unclosed placeholder and a leading zero are copied.
        {"{ } {0 {00} {01}", {"a", "b"}, "{ } {0 {00} {01}"},
        {"}}{{", {"a"}, "}{"},
        {"{10}{1}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten1"},
        {"{0}", {"{1}"}, "{1}"},
        {"", {"a"}, ""},
        {"{99999999999999999999}", {"a"}, "{99999999999999999999}"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(Format(c.format, c.texts), c.expected) << c.format;
}

TEST(StringFormatPlaceholders, NullTextsCountAsEmpty) {
    EXPECT_EQ(Format("[{0}]", {nullptr}), "[]");
    EXPECT_EQ(Format(nullptr, {"a"}), "");
}

TEST(StringFormatPlaceholders, LongResultsGrowTheText) {
    const std::string big(5000, 'q');
    std::string format;
    for (int i = 0; i < 40; ++i) format += "{0}|";
    const std::string result = Format(format.c_str(), {big.c_str()});
    ASSERT_EQ(result.size(), 40u * 5001u);
    EXPECT_EQ(result.substr(5000, 2), "|q");
}

} // namespace
