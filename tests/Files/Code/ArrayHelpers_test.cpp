// The array-building helpers that builtin results share: arrays of reals, of numbers and texts, and
// appending counted copies (the references each element holds are its own).
#include <gtest/gtest.h>

#include <string>

#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace array_helpers_test {

namespace {

// m_value holds the result under test and is released in TearDown, so a test that stops at a
// failed ASSERT still gives its array back.
class ArrayHelpersTest : public ::testing::Test {
protected:
    // Both settings are globals that other tests can change, so each test starts from known
    // values.
    void SetUp() override {
        ArrayCopyOnWrite = true;
        CurrentArrayOwner = 0;
    }
    void TearDown() override {
        RValue_Destroy(&m_value);
        CurrentArrayOwner = 0;
    }
    // Starts as undefined because the helpers release what the result held before, and so need a
    // valid value there.
    RValue m_value = Undefined();
};

TEST_F(ArrayHelpersTest, AnArrayOfRealsHoldsTheNumbersInOrderAndReplacesWhatTheResultHeld) {
    QxCreateString(&m_value, "released first");
    const double numbers[] = {1.5, -2.0, 1e300};
    RValue_MakeArrayOfReals(&m_value, 3, numbers);
    ASSERT_EQ(RValue_ArrayLength(&m_value), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const RValue* item = Array_GetElement(m_value.pArray, i);
        EXPECT_EQ(RValue_Kind(item), VALUE_REAL) << i;
        EXPECT_EQ(item->val, numbers[i]) << i;
    }
}

// Each lap reuses m_value, so the array from the lap before is replaced as well. The null pointer
// is cast so that the three pairs have the same type, which the braced list needs.
TEST_F(ArrayHelpersTest, NoNumbersOrNoCountGiveAnEmptyArray) {
    const double one = 1.0;
    for (auto [count, values] :
         {std::pair{0, &one}, std::pair{-4, &one}, std::pair{3, (const double*)nullptr}}) {
        RValue_MakeArrayOfReals(&m_value, count, values);
        EXPECT_EQ(RValue_Kind(&m_value), VALUE_ARRAY);
        EXPECT_EQ(RValue_ArrayLength(&m_value), 0) << count;
    }
}

// The text decides: the second item also carries 99.0, which is ignored. The new string's first
// reference passes to the array, and a count of 2 would mean that it leaks.
TEST_F(ArrayHelpersTest, ArgsWithATextBecomeStringsAndTheOthersNumbers) {
    const ArrayArg items[] = {{7.0, nullptr}, {99.0, "seven"}, {-0.5, nullptr}};
    Value_MakeArrayFromArgs(&m_value, 3, items);
    ASSERT_EQ(RValue_ArrayLength(&m_value), 3);
    EXPECT_EQ(Array_GetElement(m_value.pArray, 0)->val, 7.0);
    const RValue* text = Array_GetElement(m_value.pArray, 1);
    ASSERT_EQ(RValue_Kind(text), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(text), "seven");
    EXPECT_EQ(text->pRefString->m_refCount.load(), 1) << "the array holds the only reference";
    EXPECT_EQ(Array_GetElement(m_value.pArray, 2)->val, -0.5);
}

// A push shares the string or inner array instead of duplicating it, which the equal pointers
// show. The pushed value keeps its own reference.
TEST_F(ArrayHelpersTest, PushingAStringOrArrayAddsOneReferenceTheArrayOwns) {
    RValue_MakeArrayOfReals(&m_value, 0, nullptr);
    RValue text = Undefined();
    QxCreateString(&text, "kept");
    RValue inner = Undefined();
    const double one = 1.0;
    RValue_MakeArrayOfReals(&inner, 1, &one);
    // Taken before the push, so the check below depends on the increase and not on the count a new
    // array starts with.
    const int32_t innerCount = inner.pArray->m_refCount.load();

    RValue_ArrayPush(&m_value, &text);
    RValue_ArrayPush(&m_value, &inner);
    RValue seven = Real(7.0);
    RValue_ArrayPush(&m_value, &seven);

    ASSERT_EQ(RValue_ArrayLength(&m_value), 3);
    EXPECT_EQ(text.pRefString->m_refCount.load(), 2);
    EXPECT_EQ(Array_GetElement(m_value.pArray, 0)->pRefString, text.pRefString);
    EXPECT_EQ(inner.pArray->m_refCount.load(), innerCount + 1);
    EXPECT_EQ(Array_GetElement(m_value.pArray, 1)->pArray, inner.pArray);
    EXPECT_EQ(Array_GetElement(m_value.pArray, 2)->val, 7.0);
    // Gives up the test's own references. Those held by the array last until TearDown releases
    // m_value.
    RValue_Destroy(&text);
    RValue_Destroy(&inner);
}

// The argument points into the array's own storage, which growing may move. The value must
// therefore be taken before the old storage goes, or the push would read freed memory. Each lap
// pushes the last element, and forty laps give the storage many occasions to move.
TEST_F(ArrayHelpersTest, PushingAnElementOfTheArrayItselfCopiesItWhileTheArrayGrows) {
    const double numbers[] = {4.0};
    RValue_MakeArrayOfReals(&m_value, 1, numbers);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(Array_PushCopy(m_value.pArray, Array_GetElement(m_value.pArray, i)));
    }
    ASSERT_EQ(RValue_ArrayLength(&m_value), 41);
    for (int32_t i = 0; i < 41; ++i) EXPECT_EQ(Array_GetElement(m_value.pArray, i)->val, 4.0) << i;
}

// A length of -1 tells a value that is not an array from an empty array, which gives 0. The push
// leaves the number unchanged and does not turn it into an array.
TEST_F(ArrayHelpersTest, ANonArrayHasNoLengthAndTakesNoPush) {
    RValue number = Real(3.0);
    RValue seven = Real(7.0);
    RValue_ArrayPush(&number, &seven);
    EXPECT_EQ(RValue_Kind(&number), VALUE_REAL);
    EXPECT_EQ(number.val, 3.0);
    EXPECT_EQ(RValue_ArrayLength(&number), -1);
    RValue nothing = Undefined();
    EXPECT_EQ(RValue_ArrayLength(&nothing), -1);
}

TEST_F(ArrayHelpersTest, AnImmutableArrayRefusesAPushAndStaysAsItWas) {
    const double numbers[] = {1.0, 2.0};
    RValue_MakeArrayOfReals(&m_value, 2, numbers);
    m_value.pArray->m_flags |= ARRAY_FLAG_IMMUTABLE;
    RValue seven = Real(7.0);
    // If no error is raised, value_or supplies an empty text and the comparison fails.
    const auto error = CaptureScriptError([&] { Array_PushCopy(m_value.pArray, &seven); });
    EXPECT_EQ(error.value_or(""), "Unable to write to immutable array");
    {
        // When the report returns, the push still does not happen.
        ScopedSuppressErrors quiet;
        EXPECT_FALSE(Array_PushCopy(m_value.pArray, &seven));
    }
    // Checked after both attempts, so neither the raised nor the suppressed error may have let the
    // element in.
    EXPECT_EQ(RValue_ArrayLength(&m_value), 2);
}

} // namespace

} // namespace array_helpers_test
