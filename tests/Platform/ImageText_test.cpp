#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "Platform/ImageText.h"

namespace {

const char kConstantText[] = "constant_member_name";
char g_writableText[] = "writable_member_name";
char g_zeroedText[32];

int Function() {
    return 1;
}

// Only what the program's own image holds read-only counts: its constants and code. Anything that
// can be written, or freed, or that the image does not hold, does not, whatever it contains.
TEST(ImageTextTest, OnlyTheProgramsReadOnlyImageCounts) {
    char onStack[] = "stack_member_name";
    std::unique_ptr<char[]> onHeap(new char[32]);
    std::strcpy(onHeap.get(), "heap_member_name");
    struct Case {
        const char* what;
        const void* address;
        bool readOnly;
    };
    const Case cases[] = {
        {"a string literal", "step", true},
        {"a constant array", kConstantText, true},
        {"the constant's last byte", kConstantText + sizeof kConstantText - 1, true},
        {"a function's code", reinterpret_cast<const void*>(&Function), true},
        {"an initialised writable array", g_writableText, false},
        {"a zeroed writable array", g_zeroedText, false},
        {"the stack", onStack, false},
        {"the heap", onHeap.get(), false},
        {"the environment", std::getenv("PATH") != nullptr ? std::getenv("PATH") : onStack, false},
        {"null", nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Platform_InReadOnlyImage(c.address), c.readOnly) << c.what;
}

} // namespace
