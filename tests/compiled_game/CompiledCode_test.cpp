// The helpers every compiled launcher function uses: switch labels, string constants, the in-place
// integer add, array reads and the call of a link the loader could not find.
#include <gtest/gtest.h>

#include <string>

#include "Files/Runner/GameData_Link.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"
#include "compiled_game/CompiledCode.h"
#include "support/ErrorStateFixture.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace compiled_code_test {

class CompiledCodeTest : public ErrorStateFixture {};

// A label gives its number when the value matches, and -1 means that none did. 6.000001 is
// 0.000001 from 6.0 and matches, while 5.9 is 0.1 away and does not. An integer 0 matches the real
// label 0.0, and texts must agree in case.
TEST_F(CompiledCodeTest, ASwitchSelectsTheFirstCaseEqualWithinTheEpsilon) {
    static const CaseLabel numbers[] = {{0.0, 0}, {6.0, 1}, {1.0, 2}};
    static const CaseLabel platforms[] = {{"windows", 0}, {"linux", 1}, {"macosx", 2}};
    const struct {
        RValue value;
        const CaseLabel* labels;
        int32_t expected;
    } cases[] = {
        {Real(6.000001), numbers, 1},  {Real(5.9), numbers, -1},     {Int32(0), numbers, 0},
        {Real(1.000009), numbers, 2},  {Str("linux"), platforms, 1}, {Str("LINUX"), platforms, -1},
        {Str("macosx"), platforms, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CaseLabel_Select(&c.value, c.labels, 3), c.expected);
    }
    // The table is const, so each value is destroyed once through a copy of it, after the last
    // selection that reads it.
    for (const auto& c : cases) {
        RValue v = c.value;
        RValue_Destroy(&v);
    }
    // A larger epsilon widens the match.
    const double saved = g_MathEpsilon;
    // 5.7 is 0.3 from 6.0, now within the epsilon, but 5.7 from the first label. The epsilon is
    // global, so the saved value must go back before the test ends.
    g_MathEpsilon = 0.5;
    const RValue near = Real(5.7);
    EXPECT_EQ(CaseLabel_Select(&near, numbers, 3), 1);
    g_MathEpsilon = saved;
}

TEST_F(CompiledCodeTest, AStringConstantKeepsItsTextThroughAnyNumberOfCopies) {
    static const CompiledStringConst constant("linux");
    for (int32_t i = 0; i < 10000; ++i) {
        RValue copy;
        RValue_SetUndefined(&copy);
        RValue_Assign(&copy, constant.Get());
        RValue_Free(&copy);
    }
    ASSERT_EQ(RValue_Kind(constant.Get()), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(constant.Get()), "linux");
    // Each round adds one reference and gives it back, so only the constant's own is left. A
    // missing release would leave a higher count; one too many could free the text while the
    // constant still points to it.
    EXPECT_EQ(constant.Get()->pRefString->m_refCount.load(), 1);
}

TEST_F(CompiledCodeTest, AddIntByKind) {
    const struct {
        RValue value;
        int32_t kind;
        double expected;
    } cases[] = {
        {Real(1.5), VALUE_REAL, 3.5},
        {Int32(5), VALUE_INT32, 7},
        {Int64(int64_t(1) << 40), VALUE_INT64, double((int64_t(1) << 40) + 2)},
        {Bool(true), VALUE_REAL, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        RValue v = c.value;
        // Real, int32 and int64 keep their kind, while a bool turns into a real: true + 2 is 3.0.
        // The int64 case lies beyond 32 bits, yet below 2 to the 53rd, so its expected double is
        // exact.
        RValue_AddInt(&v, 2);
        EXPECT_EQ(RValue_Kind(&v), c.kind);
        EXPECT_EQ(RValue_ToReal(&v), c.expected);
    }
    LoadedGame(true);
    const struct {
        RValue value;
        const char* error;
    } refused[] = {{Str("7"), "unable to add a number to string"},
                   {Undefined(), "invalid type for += lhs=undefined (type=5), rhs=2 (type=7)"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.error);
        RValue v = r.value;
        EXPECT_EQ(CaptureScriptError([&] { RValue_AddInt(&v, 2); }).value_or("<none>"), r.error);
        RValue_Destroy(&v);
    }
}

TEST_F(CompiledCodeTest, ArrayReadsRefuseWhatIsNoElement) {
    LoadedGame(true);
    RValue array;
    RValue_SetUndefined(&array);
    // Storing into an undefined value makes it an array; it ends up holding 10 and 11, so its
    // valid indices are 0 and 1.
    for (int32_t i = 0; i < 2; ++i) {
        RValue element = Real(10 + i);
        RValue_SetIndexed(&array, &element, nullptr, i);
    }
    const RValue number = Real(3);
    const struct {
        const RValue* value;
        int32_t index;
        const char* error; // null: element index is read
    } cases[] = {
        {&array, 1, nullptr},
        {&array, 2, "index out of bounds request 2 maximum size is 2"},
        {&array, -1, "index out of bounds request -1 maximum size is 2"},
        {&number, 0, "trying to index variable that is not an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // A value that no element holds: a refused read must leave it alone, and a good read of
        // index 1 must replace it with 11.
        RValue out = Real(-7);
        std::optional<std::string> error =
            CaptureScriptError([&] { Compiled_ArrayRead(&out, c.value, c.index); });
        if (c.error == nullptr) {
            EXPECT_FALSE(error.has_value());
            EXPECT_EQ(RValue_ToReal(&out), 11.0);
        } else {
            EXPECT_EQ(error.value_or("<none>"), c.error);
            EXPECT_EQ(RValue_ToReal(&out), -7.0) << "left as it was";
        }
    }
    RValue_Destroy(&array);
}

TEST_F(CompiledCodeTest, ALinkTheLoaderLeftUnfoundIsAnErrorNotACall) {
    LoadedGame(true);
    // An index of -1 marks a link that was not found. The call must raise an error with the link's
    // name instead of using that index.
    const BuiltinLink missing{"no_such_function", -1};
    RValue result = Real(1);
    EXPECT_EQ(
        CaptureScriptError([&] { Compiled_Call(nullptr, nullptr, &result, missing, {}); }).value_or("<none>"),
        "Unable to find function no_such_function");
}

} // namespace compiled_code_test
