// The array builtins that read, write, measure, compare, create, edit, sort and shuffle arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Math.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Support/DS_SortKeys.h"
#include "support/ScriptErrors.h"
#include "support/SortCases.h"
#include "support/VMPrograms.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// It stands for an element or result that is not a real number. NaN compares unequal even to
// itself, so a wrong kind of value fails every equality check and cannot pass as some expected
// number.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An array value holding a new array of the numbers; arrays inside are made from nested lists with
// Nest. The value holds the only reference, released by the collector with the array.
RValue Numbers(const std::vector<double>& values) {
    // The value starts out undefined, and the first RValue_SetIndexed turns it into an array.
    // Later stores then extend the same array one index at a time.
    RValue v;
    RValue_SetUndefined(&v);
    for (size_t i = 0; i < values.size(); ++i) {
        RValue x = Real(values[i]);
        RValue_SetIndexed(&v, &x, nullptr, int32_t(i));
    }
    // With an empty list the loop stored nothing and the value is still undefined, so an empty
    // array has to be made by hand. Without this step, Numbers({}) would give the builtins no
    // array at all.
    if ((v.kind & KIND_MASK) != VALUE_ARRAY) {
        v.pArray = Array_Create();
        v.flags = 0;
        v.kind = VALUE_ARRAY;
    }
    return v;
}

// The numbers of an array value's elements (NaN for other kinds), or {-999} for no array.
std::vector<double> Read(const RValue& v) {
    // The marker {-999} differs from the empty list, so a test expecting an empty array fails when
    // it gets something that is no array.
    if ((v.kind & KIND_MASK) != VALUE_ARRAY || v.pArray == nullptr) return {-999};
    std::vector<double> out;
    for (int32_t i = 0; i < v.pArray->m_length; ++i) {
        const RValue* e = &v.pArray->m_pItems[i];
        // Only VALUE_REAL counts as a number here. An element of another numeric kind reads as
        // NaN, which lets the tests notice when a builtin changes the kind of what it stores.
        out.push_back((e->kind & KIND_MASK) == VALUE_REAL ? e->val : kNaN);
    }
    return out;
}

// Calls the builtin on these argument values in place (a builtin that replaces its array argument by
// a clone leaves the clone in args). The result is the caller's.
// The table entry of the builtin (registering the family first when it is absent): messages name it.
const BuiltinFunctionEntry* EntryOf(BuiltinFunction f) {
    // The first pass looks through the entries already registered. If the function is not among
    // them, the family is registered and the second pass finds it. A function that belongs to no
    // entry gives null.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
            if (g_BuiltinFunctionTable.m_entries[i].m_function == f) return &g_BuiltinFunctionTable.m_entries[i];
        Function_Math_Register();
    }
    return nullptr;
}

// The builtin runs without a self or other instance and works directly on the elements of the
// vector. The result starts as undefined, so a builtin that sets nothing gives a defined value.
RValue Call(BuiltinFunction f, std::vector<RValue>& args) {
    RValue result;
    RValue_SetUndefined(&result);
    // The scope has to be open during the call: error texts begin with the name of the current
    // builtin, as in "array_push :: ...", and many tests compare the full text.
    CurrentBuiltinScope named(EntryOf(f));
    f(result, nullptr, nullptr, int32_t(args.size()), args.data());
    return result;
}

RValue Call(BuiltinFunction f, std::vector<RValue>&& args) {
    // Inside this function args is a named variable and therefore an lvalue, so the call picks the
    // overload above and does not recurse. A clone left in args is lost with the temporary vector.
    return Call(f, args);
}

// Calls the builtin and releases its result.
void Invoke(BuiltinFunction f, std::vector<RValue>& args) {
    // For calls made only for their effect on the arguments. The result still belongs to the
    // caller and has to be released here.
    RValue r = Call(f, args);
    RValue_Destroy(&r);
}

void Invoke(BuiltinFunction f, std::vector<RValue>&& args) {
    Invoke(f, args);
}

// The arguments come in by value, but a copied array value still points at the same array. A push
// or pop made through the copy is therefore visible in the caller's value, unless the builtin
// clones the array first.
double CallReal(BuiltinFunction f, std::vector<RValue> args) {
    RValue r = Call(f, args);
    // A result of another kind, such as undefined, becomes NaN and so fails whatever number the
    // test expected.
    const double d = (r.kind & KIND_MASK) == VALUE_REAL ? r.val : kNaN;
    RValue_Destroy(&r);
    return d;
}

// Gives the message of the raised error, or nothing if the call went through. The release inside
// the lambda is reached only when the call returned normally.
std::optional<std::string> ErrorOf(BuiltinFunction f, std::vector<RValue> args) {
    return CaptureScriptError([&] {
        RValue r = Call(f, args);
        RValue_Destroy(&r);
    });
}

using Doubles = std::vector<double>;

// ---- script functions the callbacks call ----

void Square(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Only the first argument is used. That is the index when array_create_ext calls it, so three
    // elements become 0, 1, 4, and the element when array_map calls it.
    RValue_SetReal(&result, args[0].val * args[0].val);
}

void Descending(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // A negative answer puts the first argument in front. For 3 and 1 it is 1 - 3 = -2, so the 3
    // comes first and the order is descending.
    RValue_SetReal(&result, args[1].val - args[0].val);
}

// The comparators are plain functions without a context argument, so what they need to reach
// besides their two elements is kept in these globals.
RValue g_inner;          // the array the nesting comparator sorts
RValue g_victim;         // the array the clearing comparator empties
int g_compares = 0;      // comparator calls so far
// The counter is raised before it is compared and starts at 0, so it never equals -1 and the
// default means that no call raises.
int g_raiseAt = -1;      // the call of the raising comparator that raises
int32_t g_descending = -1;

// Each comparison runs a complete sort of g_inner with another comparator before answering for its
// own pair. If the inner sort replaced the comparator of the outer one for good, the outer array
// would come out descending.
void NestingComparator(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    std::vector<RValue> inner = {g_inner, Real(g_descending)};
    RValue r = Call(F_ArraySort, inner);
    RValue_Destroy(&r);
    RValue_SetReal(&result, args[0].val - args[1].val);
}

// The victim is emptied by every comparison while its own sort is running. The arguments must
// therefore be values the sort has kept elsewhere, not slots of the array.
void ClearingComparator(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Array_Resize(g_victim.pArray, 0);
    RValue_SetReal(&result, args[0].val - args[1].val);
}

void RaisingComparator(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // With g_raiseAt at 3, two comparisons are answered normally and the third raises, so the sort
    // is left in the middle of its work.
    if (++g_compares == g_raiseAt) QxError("comparator failed");
    RValue_SetReal(&result, args[0].val - args[1].val);
}

void ContradictingComparator(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The draws 0, 1 and 2 become the answers -1, 0 and 1 whatever the two elements are. The
    // conversion to a signed type comes before the subtraction, so a draw of 0 gives -1 and does
    // not wrap round.
    RValue_SetReal(&result, double(int32_t(Random_Int(3)) - 1));
}

class ArrayBuiltins : public ::testing::Test {
protected:
    // The ownership globals are saved here because tests change them. The script functions are
    // registered for each test, and the numbers they get are what the tests pass to the builtins
    // as callbacks.
    void SetUp() override {
        m_savedCopyOnWrite = ArrayCopyOnWrite;
        m_savedOwner = CurrentArrayOwner;
        m_square = vmprog::Builtin("array_test_square", Square, 1);
        g_descending = vmprog::Builtin("array_test_descending", Descending, 2);
        g_compares = 0;
        g_raiseAt = -1;
    }
    // Restoring the globals keeps one test's owner out of the next. The stack check runs after
    // every test of this fixture, so a sort that leaves its comparator behind is caught even where
    // the test itself does not look for it.
    void TearDown() override {
        ArrayCopyOnWrite = m_savedCopyOnWrite;
        CurrentArrayOwner = m_savedOwner;
        EXPECT_EQ(ArraySortComparatorStack, nullptr);
    }
    int32_t m_square = -1;
    bool m_savedCopyOnWrite = true;
    int64_t m_savedOwner = 0;
};

// Asking for a length never raises in these cases. Undefined, a plain number, a row that is no
// array and a row index out of range all give 0.
TEST_F(ArrayBuiltins, LengthsOfArraysAndOfWhatIsNone) {
    RValue nested = Numbers({0, 3});
    RValue pair = Numbers({1, 2});
    // Element 0 is replaced by the pair, so nested is [[1, 2], 3]. Row 0 then has length 2, while
    // row 1 is the number 3 and has length 0.
    RValue_SetIndexed(&nested, &pair, nullptr, 0);
    EXPECT_EQ(CallReal(F_ArrayLength, {Undefined()}), 0);
    EXPECT_EQ(CallReal(F_ArrayLength, {Real(4)}), 0);
    EXPECT_EQ(CallReal(F_ArrayLength, {Numbers({1, 2, 3})}), 3);
    EXPECT_EQ(CallReal(F_ArrayHeight2D, {Numbers({1, 2})}), 2);
    EXPECT_EQ(CallReal(F_ArrayHeight2D, {Numbers({1, 2}), Real(0)}), 0);
    EXPECT_EQ(CallReal(F_ArrayLength2D, {nested, Real(0)}), 2);
    EXPECT_EQ(CallReal(F_ArrayLength2D, {nested, Real(1)}), 0);
    EXPECT_EQ(CallReal(F_ArrayLength2D, {nested, Real(5)}), 0);
    EXPECT_EQ(CallReal(F_ArrayLength2D, {nested, Real(-1)}), 0);
    EXPECT_EQ(CallReal(F_ArrayLength2D, {Real(1), Real(0)}), 0);
}

// A count of zero or below gives an empty array without an error. With array_create_ext the
// function is called with each index, so squaring gives 0, 1, 4.
TEST_F(ArrayBuiltins, CreateFillsWithZeroOrTheValueOrTheFunctionsResults) {
    RValue made = Call(F_ArrayCreate, {Real(3)});
    EXPECT_EQ(Read(made), (Doubles{0, 0, 0}));
    made = Call(F_ArrayCreate, {Real(0), Real(5)});
    EXPECT_EQ(Read(made), Doubles{});
    made = Call(F_ArrayCreate, {Real(2), Real(5)});
    EXPECT_EQ(Read(made), (Doubles{5, 5}));
    made = Call(F_ArrayCreate, {Real(-4)});
    EXPECT_EQ(Read(made), Doubles{});
    made = Call(F_ArrayCreateExt, {Real(3), Real(m_square)});
    EXPECT_EQ(Read(made), (Doubles{0, 1, 4}));
    made = Call(F_ArrayCreateExt, {Real(0), Real(m_square)});
    EXPECT_EQ(Read(made), Doubles{});
}

// With copy-on-write on, a new array must carry the current owner, or the scope that made it would
// be treated as a stranger at its first write. array_shuffle is included because it also returns a
// new array.
TEST_F(ArrayBuiltins, NewArraysTakeTheCurrentOwner) {
    ArrayCopyOnWrite = true;
    CurrentArrayOwner = 77;
    RValue made = Call(F_ArrayCreate, {Real(1)});
    EXPECT_EQ(made.pArray->m_copyOwner, 77);
    made = Call(F_ArrayShuffle, {Numbers({1, 2})});
    EXPECT_EQ(made.pArray->m_copyOwner, 77);
}

// A negative index counts from the end: -1 in three elements is index 2, so inserting 9 there
// gives {1, 2, 9, 3}. Indexes still below zero become 0, and inserting past the end fills the gap
// with zeros. A negative count for array_delete runs backwards: from index 2 with -2 it removes
// the elements at 2 and 1.
TEST_F(ArrayBuiltins, CopyInsertAndDeleteMoveTheRightElements) {
    const struct {
        const char* what;
        BuiltinFunction f;
        Doubles array;
        std::vector<double> more; // the arguments after the array (copy: dest_index, src, ...)
        Doubles expected;
    } cases[] = {
        {"insert -1", F_ArrayInsert, {1, 2, 3}, {-1, 9}, {1, 2, 9, 3}},
        {"insert 5", F_ArrayInsert, {1, 2, 3}, {5, 9}, {1, 2, 3, 0, 0, 9}},
        {"insert 0 two", F_ArrayInsert, {1, 2}, {0, 7, 8}, {7, 8, 1, 2}},
        {"insert -9", F_ArrayInsert, {1, 2}, {-9, 7}, {7, 1, 2}},
        {"insert end", F_ArrayInsert, {1, 2}, {2, 7}, {1, 2, 7}},
        {"delete 2 -2", F_ArrayDelete, {1, 2, 3, 4}, {2, -2}, {1, 4}},
        {"delete 1 2", F_ArrayDelete, {1, 2, 3, 4}, {1, 2}, {1, 4}},
        {"delete -1 9", F_ArrayDelete, {1, 2, 3, 4}, {-1, 9}, {1, 2, 3}},
        {"delete 0 0", F_ArrayDelete, {1, 2}, {0, 0}, {1, 2}},
        {"delete all", F_ArrayDelete, {1, 2}, {0, 9}, {}},
        {"delete empty", F_ArrayDelete, {}, {0, 1}, {}},
    };
    for (const auto& c : cases) {
        std::vector<RValue> args = {Numbers(c.array)};
        for (double d : c.more) args.push_back(Real(d));
        RValue r = Call(c.f, args);
        RValue_Destroy(&r);
        // The array is read from args[0] and not from a separate variable, so the check holds even
        // if the builtin put a clone there.
        EXPECT_EQ(Read(args[0]), c.expected) << c.what;
    }
    // Source and destination indexes both count from the end when negative, and a negative length
    // reads the source backwards. In the first row, index -1 of {1, 2, 3} with length -2 reads 3
    // and then 2. Writing past the end grows the destination, filling any gap with zeros.
    const struct {
        Doubles dest;
        double destIndex;
        Doubles src;
        double srcIndex, length;
        Doubles expected;
    } copies[] = {
        {{}, 0, {1, 2, 3}, -1, -2, {3, 2}},
        {{9, 9, 9, 9}, 1, {1, 2, 3}, 0, 2, {9, 1, 2, 9}},
        {{9}, 3, {1, 2}, 0, 5, {9, 0, 0, 1, 2}},
        {{9, 9, 9}, -1, {1, 2}, 0, 2, {9, 9, 1, 2}},
        {{9}, 0, {}, 0, 2, {9}},
    };
    for (const auto& c : copies) {
        std::vector<RValue> args = {Numbers(c.dest), Real(c.destIndex), Numbers(c.src), Real(c.srcIndex),
                                    Real(c.length)};
        RValue r = Call(F_ArrayCopy, args);
        RValue_Destroy(&r);
        EXPECT_EQ(Read(args[0]), c.expected) << c.destIndex << " " << c.srcIndex << " " << c.length;
    }
    // Within one array: the source range is read before anything is written.
    RValue same = Numbers({1, 2, 3, 4});
    // Source 0..2 overlaps destination 1..3. Copying element by element from the front would read
    // slots it had just written and end as {1, 1, 1, 1}.
    RValue r = Call(F_ArrayCopy, {same, Real(1), same, Real(0), Real(3)});
    RValue_Destroy(&r);
    EXPECT_EQ(Read(same), (Doubles{1, 1, 2, 3}));
    EXPECT_EQ(ErrorOf(F_ArrayCopy, {Numbers({}), Real(0)}), "array_copy :: takes 5 arguments");
    EXPECT_EQ(ErrorOf(F_ArrayInsert, {Numbers({}), Real(0)}), "array_insert :: takes at least 3 arguments.");
    EXPECT_EQ(ErrorOf(F_ArrayDelete, {Numbers({}), Real(0)}), "array_delete :: takes 3 arguments.");
}

// Pushing, popping and shifting change the array that a names, although each call gets a copy of
// the value, because the copies share one array. Taking an end off {1, 2, 3, 4, 5} on both sides
// leaves {2, 3, 4}.
TEST_F(ArrayBuiltins, EndsArePushedPoppedShiftedAndCopied) {
    RValue a = Numbers({1, 2, 3});
    RValue r = Call(F_ArrayPush, {a, Real(4), Real(5)});
    EXPECT_EQ(Read(a), (Doubles{1, 2, 3, 4, 5}));
    EXPECT_EQ(CallReal(F_ArrayPop, {a}), 5);
    EXPECT_EQ(CallReal(F_ArrayShift, {a}), 1);
    EXPECT_EQ(Read(a), (Doubles{2, 3, 4}));
    EXPECT_EQ(CallReal(F_ArrayFirst, {a}), 2);
    EXPECT_EQ(CallReal(F_ArrayLast, {a}), 4);
    RValue empty = Numbers({});
    // An empty array is no error for these four; the answer is undefined.
    for (BuiltinFunction f : {F_ArrayPop, F_ArrayShift, F_ArrayFirst, F_ArrayLast}) {
        r = Call(f, {empty});
        EXPECT_EQ(r.kind & KIND_MASK, VALUE_UNDEFINED);
    }
    // array_first gives a copy: changing the array afterwards leaves it alone.
    RValue inner = Numbers({7});
    RValue outer = Numbers({0});
    RValue_SetIndexed(&outer, &inner, nullptr, 0);
    r = Call(F_ArrayFirst, {outer});
    ASSERT_EQ(r.kind & KIND_MASK, VALUE_ARRAY);
    RValue replacement = Real(1);
    // Overwriting the slot drops the outer array's hold on the inner one. The result must still
    // read {7} afterwards.
    RValue_SetIndexed(&outer, &replacement, nullptr, 0);
    EXPECT_EQ(Read(r), Doubles{7});
    RValue_Destroy(&r);
}

// A change of the item pointer is counted as a reallocation. Growth by a constant factor needs few
// of them: doubling reaches 10000 after about 14. Growing by one element at a time could move the
// items thousands of times and make a long run of pushes quadratic.
TEST_F(ArrayBuiltins, PushingOneAtATimeGrowsGeometrically) {
    RValue a = Numbers({});
    int moves = 0;
    const RValue* last = nullptr;
    for (int i = 0; i < 10000; ++i) {
        Invoke(F_ArrayPush, {a, Real(i)});
        if (a.pArray->m_pItems != last) ++moves;
        last = a.pArray->m_pItems;
    }
    EXPECT_EQ(a.pArray->m_length, 10000);
    EXPECT_LT(moves, 40);
    EXPECT_EQ(a.pArray->m_pItems[9999].val, 9999);
    // Shrinking and growing again reads 0 in the regrown part.
    RValue r = Call(F_ArrayResize, {a, Real(2)});
    // Before the array was cut to two elements, slots 2 and 3 held the numbers 2 and 3. Growing
    // again must not bring those back, so both read 0.
    r = Call(F_ArrayResize, {a, Real(4)});
    EXPECT_EQ(Read(a), (Doubles{0, 1, 0, 0}));
}

// Elements are compared with the math epsilon, so 1.000001 equals 1 while 1.1 does not, and inner
// arrays are compared by content and not by identity.
TEST_F(ArrayBuiltins, EqualsComparesNestedArraysWithinTheEpsilon) {
    RValue a = Numbers({1, 0});
    RValue b = Numbers({1, 0});
    RValue a2 = Numbers({2});
    RValue b2 = Numbers({2});
    RValue_SetIndexed(&a, &a2, nullptr, 1);
    RValue_SetIndexed(&b, &b2, nullptr, 1);
    EXPECT_EQ(Call(F_ArrayEquals, {a, b}).val, 1);
    EXPECT_EQ(Call(F_ArrayEquals, {Numbers({1.000001}), Numbers({1})}).val, 1);
    EXPECT_EQ(Call(F_ArrayEquals, {Numbers({}), Numbers({})}).val, 1);
    EXPECT_EQ(Call(F_ArrayEquals, {Numbers({1, 2}), Numbers({1})}).val, 0);
    EXPECT_EQ(Call(F_ArrayEquals, {Numbers({1.1}), Numbers({1})}).val, 0);
    // Arrays that hold themselves: the comparison ends.
    RValue x = Numbers({1, 0});
    RValue y = Numbers({1, 0});
    // Element 1 of each array is now the array itself. A plain recursive comparison would descend
    // forever, while here the two shapes count as equal.
    RValue_SetIndexed(&x, &x, nullptr, 1);
    RValue_SetIndexed(&y, &y, nullptr, 1);
    EXPECT_EQ(Call(F_ArrayEquals, {x, y}).val, 1);
    EXPECT_EQ(ErrorOf(F_ArrayEquals, {x}), "array_equals :: takes 2 arguments");
    EXPECT_EQ(ErrorOf(F_ArrayEquals, {Real(1), x}), "array_equals :: argument 0 is not an array");
}

// The second argument chooses the mode: a bool gives the direction, true for ascending, while a
// number names a script function that does the comparing.
TEST_F(ArrayBuiltins, SortOrdersByDirectionOrComparator) {
    RValue a = Numbers({3, 1, 2});
    RValue r = Call(F_ArraySort, {a, Bool(true)});
    EXPECT_EQ(Read(a), (Doubles{1, 2, 3}));
    r = Call(F_ArraySort, {a, Bool(false)});
    EXPECT_EQ(Read(a), (Doubles{3, 2, 1}));
    a = Numbers({3, 1, 2});
    r = Call(F_ArraySort, {a, Real(g_descending)});
    EXPECT_EQ(Read(a), (Doubles{3, 2, 1}));
    // A comparator that itself sorts another array.
    g_inner = Numbers({1, 5, 2});
    const int32_t nesting = vmprog::Builtin("array_test_nesting", NestingComparator, 2);
    a = Numbers({2, 3, 1});
    r = Call(F_ArraySort, {a, Real(nesting)});
    EXPECT_EQ(Read(a), (Doubles{1, 2, 3}));
    EXPECT_EQ(Read(g_inner), (Doubles{5, 2, 1}));
}

// The identities of an array of the values after array_sort by direction, on the key paths or the
// general path.
std::vector<sortcases::Identity> SortedArray(const sortcases::Made& made, bool ascending, bool keyPaths) {
    // The result lists identities instead of numbers, so that two elements that compare equal can
    // still be told apart and their relative order is part of the comparison.
    RValue a;
    RValue_SetUndefined(&a);
    for (size_t i = 0; i < made.Values().size(); ++i) RValue_SetIndexed(&a, &made.Values()[i], nullptr, int32_t(i));
    Ds_SetSortKeyPaths(keyPaths);
    Invoke(F_ArraySort, {a, Bool(ascending)});
    // The key paths are switched on again straight away, so the setting applies to this one sort
    // and the next call starts from the same state.
    Ds_SetSortKeyPaths(true);
    std::vector<sortcases::Identity> out;
    for (int32_t i = 0; i < a.pArray->m_length; ++i) out.push_back(sortcases::IdentityOf(&a.pArray->m_pItems[i]));
    return out;
}

// Restores the math epsilon and the key paths whatever a case set.
struct SortSettings {
    // The epsilon is captured when the object is made, so it must be created before a case changes
    // g_MathEpsilon. The destructor also runs when a failed ASSERT returns early or an error
    // unwinds the test.
    double epsilon = g_MathEpsilon;
    ~SortSettings() {
        g_MathEpsilon = epsilon;
        Ds_SetSortKeyPaths(true);
    }
};

// The key paths are an alternative way to sort by direction and must not be observable. For each
// case the general path gives the reference order, and the key paths must repeat it element for
// element, ties included.
TEST_F(ArrayBuiltins, SortByDirectionOnKeysOrdersExactlyAsTheGeneralPath) {
    SortSettings restore;
    for (const sortcases::Case& c : sortcases::Cases()) {
        // What counts as equal depends on the epsilon, so each case brings its own, and it has to
        // be set before either sort runs.
        g_MathEpsilon = c.precision;
        // Both sorts get the values of this one object. Identities taken from two separately made
        // sets could not be compared.
        sortcases::Made made(c.items);
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ascending ? ", ascending" : ", descending"));
            const std::vector<sortcases::Identity> general = SortedArray(made, ascending, false);
            EXPECT_EQ(SortedArray(made, ascending, true), general);
            // The size check catches a loss of elements that both paths might share and that
            // comparing them with each other would miss.
            EXPECT_EQ(general.size(), c.items.size());
        }
    }
}

// The refusal must not depend on which path would have sorted the array. The elements are read
// afterwards to show that nothing moved before the error was raised.
TEST_F(ArrayBuiltins, SortByDirectionRefusesAnImmutableArrayOnEitherPath) {
    SortSettings restore;
    for (bool keyPaths : {true, false}) {
        SCOPED_TRACE(keyPaths ? "key paths" : "general path");
        RValue a = Numbers({3, 1, 2});
        a.pArray->m_flags |= ARRAY_FLAG_IMMUTABLE;
        Ds_SetSortKeyPaths(keyPaths);
        EXPECT_EQ(ErrorOf(F_ArraySort, {a, Bool(true)}), "array_sort :: argument 0 cannot be an immutable array");
        a.pArray->m_flags &= ~ARRAY_FLAG_IMMUTABLE;
        EXPECT_EQ(Read(a), (Doubles{3, 1, 2}));
    }
}

// Three kinds of badly behaved comparator are covered: one that changes the array, one without any
// consistent order, and one that leaves by an error. In each case no element may be lost or
// duplicated.
TEST_F(ArrayBuiltins, SortSurvivesComparatorsThatChangeContradictOrRaise) {
    // The comparator empties the array being sorted: the sorted snapshot is written back.
    const int32_t clearing = vmprog::Builtin("array_test_clearing", ClearingComparator, 2);
    g_victim = Numbers({4, 3, 2, 1, 0, 9, 8});
    RValue r = Call(F_ArraySort, {g_victim, Real(clearing)});
    EXPECT_EQ(Read(g_victim), (Doubles{0, 1, 2, 3, 4, 8, 9}));
    // Answers that contradict each other still give a permutation.
    Random_SetSeed(3);
    const int32_t contradicting = vmprog::Builtin("array_test_contradicting", ContradictingComparator, 2);
    Doubles values;
    for (int i = 0; i < 200; ++i) values.push_back(i % 17);
    RValue big = Numbers(values);
    r = Call(F_ArraySort, {big, Real(contradicting)});
    Doubles sorted = Read(big);
    // No particular order can be expected from contradictory answers. Sorting both lists and
    // comparing them checks only that the same values, with their repeats from i % 17, are still
    // there.
    std::sort(sorted.begin(), sorted.end());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(sorted, values);
    // A raising comparator unwinds: the array is as it was and the comparator stack is empty.
    const int32_t raising = vmprog::Builtin("array_test_raising", RaisingComparator, 2);
    // The counter was reset in SetUp and only the raising comparator increases it, so the third
    // comparison of the sort below is the one that fails.
    g_raiseAt = 3;
    RValue c = Numbers({5, 4, 3, 2, 1});
    EXPECT_EQ(ErrorOf(F_ArraySort, {c, Real(raising)}), "comparator failed");
    EXPECT_EQ(Read(c), (Doubles{5, 4, 3, 2, 1}));
    // Checked here as well as in TearDown, so that a failure points at the raising comparator.
    EXPECT_EQ(ArraySortComparatorStack, nullptr);
}

TEST_F(ArrayBuiltins, ShufflesKeepTheElementsAndDrawAsSeeded) {
    // A length of -1 from index 0 covers just that one element, so the result is {1} whatever is
    // drawn.
    RValue r = Call(F_ArrayShuffle, {Numbers({1, 2, 3}), Real(0), Real(-1)});
    EXPECT_EQ(Read(r), Doubles{1});
    // Starting at the last element with length -2 takes in 4 and 3. Their order depends on the
    // draws, so the copy is sorted before comparing.
    r = Call(F_ArrayShuffle, {Numbers({1, 2, 3, 4}), Real(-1), Real(-2)});
    Doubles two = Read(r);
    std::sort(two.begin(), two.end());
    EXPECT_EQ(two, (Doubles{3, 4}));
    Doubles ten;
    for (int i = 0; i < 10; ++i) ten.push_back(i);
    // Scripts that set a seed rely on getting the same shuffle every time, so the exact sequence
    // of draws is part of what the builtin promises.
    Random_SetSeed(7);
    r = Call(F_ArrayShuffle, {Numbers(ten)});
    const Doubles drawn = Read(r);
    // The same draws by hand: 8 x count swaps of two positions.
    Random_SetSeed(7);
    Doubles expected = ten;
    // Ten elements give 8 * 10 = 80 swaps. Each takes two draws, and p must be drawn before q; as
    // separate statements they keep that order, which two calls inside one argument list would not
    // guarantee.
    for (int s = 0; s < 80; ++s) {
        const uint32_t p = Random_Int(10);
        const uint32_t q = Random_Int(10);
        std::swap(expected[p], expected[q]);
    }
    EXPECT_EQ(drawn, expected);
    // The check above uses the same generator on both sides and would still pass if Random_Int
    // itself changed. The written-out order fixes the generator too.
    EXPECT_EQ(drawn, (Doubles{1, 6, 7, 9, 2, 0, 5, 3, 4, 8})) << "golden";
    // In place over a span: outside it nothing moves.
    Random_SetSeed(7);
    RValue a = Numbers(ten);
    // Offset 2 with length 5 covers the indexes 2 to 6, so the first two and the last three
    // elements must stay where they are.
    r = Call(F_ArrayShuffleExt, {a, Real(2), Real(5)});
    Doubles after = Read(a);
    EXPECT_EQ(Doubles(after.begin(), after.begin() + 2), (Doubles{0, 1}));
    EXPECT_EQ(Doubles(after.begin() + 7, after.end()), (Doubles{7, 8, 9}));
    // Sorting the whole array afterwards shows that the span still holds the values it started
    // with.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, ten);
}

// Reading at index 3 of three elements raises, while a write past the end is allowed to grow the
// array, as the next test shows. Writing refuses only the negative index. The expected texts are
// compared in full, including their upper and lower case.
TEST_F(ArrayBuiltins, AccessErrorsSayWhatWentWrong) {
    RValue a = Numbers({1, 2, 3});
    RValue result;
    const auto message = CaptureScriptError([&] {
        std::vector<RValue> args = {a, Real(3)};
        result = Call(F_ArrayGet, args);
    });
    EXPECT_EQ(message, "array_get :: Index [3] out of range [3]");
    EXPECT_EQ(CallReal(F_ArrayGet, {a, Real(1)}), 2);
    EXPECT_EQ(ErrorOf(F_ArraySet, {Real(1), Real(0), Real(0)}), "array_set :: argument 0 is not an array");
    EXPECT_EQ(ErrorOf(F_ArraySet, {a, Real(0)}), "array_set :: takes 3 arguments");
    EXPECT_EQ(ErrorOf(F_ArraySet, {a, Real(-1), Real(0)}), "array_set :: variable Index [-1] out of range [3]");
    EXPECT_EQ(ErrorOf(F_ArraySetPre, {a, Real(-2), Real(0)}), "array_set_pre :: variable Index [-2] out of range [3]");
    EXPECT_EQ(ErrorOf(F_ArrayGet2D, {a, Real(0), Real(0)}), "array_get_2D :: first referenced entry is not an array");
    EXPECT_EQ(ErrorOf(F_ArrayGet2D, {a, Real(5), Real(0)}), "array_get_2d :: variable Index [5] out of range [3]");
    EXPECT_EQ(ErrorOf(F_ArraySet2D, {a, Real(0), Real(0)}), "array_set_2d :: takes 4 arguments");
    EXPECT_EQ(ErrorOf(F_ArraySet2D, {Real(0), Real(0), Real(0), Real(1)}), "array_set_2d :: argument 0 is not an array");
    // None of the refused writes may have left a trace in the array.
    EXPECT_EQ(Read(a), (Doubles{1, 2, 3}));
}

// Writing at index 4 of a three-element array extends it and fills slot 3 with 0. The pre form
// returns the value just stored, 6, and the post form the element it replaced, 2.
TEST_F(ArrayBuiltins, SettersStoreAndGiveTheValueOrTheOldElement) {
    RValue a = Numbers({1, 2, 3});
    RValue r = Call(F_ArraySet, {a, Real(4), Real(8)});
    EXPECT_EQ(Read(a), (Doubles{1, 2, 3, 0, 8}));
    EXPECT_EQ(CallReal(F_ArraySetPre, {a, Real(0), Real(6)}), 6);
    EXPECT_EQ(CallReal(F_ArraySetPost, {a, Real(1), Real(7)}), 2);
    EXPECT_EQ(Read(a), (Doubles{6, 7, 3, 0, 8}));
    RValue grid = Numbers({});
    // Writing at [1][2] of an empty array has to build both levels: the outer array grows to two
    // elements, slot 0 holds 0, and slot 1 becomes an array padded to {0, 0, 7}.
    r = Call(F_ArraySet2D, {grid, Real(1), Real(2), Real(7)});
    ASSERT_EQ(grid.pArray->m_length, 2);
    EXPECT_EQ(grid.pArray->m_pItems[0].val, 0);
    EXPECT_EQ(Read(grid.pArray->m_pItems[1]), (Doubles{0, 0, 7}));
    EXPECT_EQ(CallReal(F_ArrayGet2D, {grid, Real(1), Real(2)}), 7);
    EXPECT_EQ(CallReal(F_ArraySet2DPre, {grid, Real(1), Real(0), Real(4)}), 4);
    EXPECT_EQ(CallReal(F_ArraySet2DPost, {grid, Real(1), Real(2), Real(5)}), 7);
    EXPECT_EQ(Read(grid.pArray->m_pItems[1]), (Doubles{4, 0, 5}));
}

TEST_F(ArrayBuiltins, PtrArgumentsAreFollowedOnlyToLiveElements) {
    RValue grid = Numbers({0, 0});
    // The third argument asks for a ptr to the element in place of its value. Writing through it
    // turns element 1, so far a plain 0, into an array inside grid.
    RValue ref = Call(F_ArrayGet, {grid, Real(1), Bool(true)});
    ASSERT_EQ(ref.kind & KIND_MASK, VALUE_PTR);
    RValue r = Call(F_ArraySet, {ref, Real(2), Real(9)});
    EXPECT_EQ(Read(grid.pArray->m_pItems[1]), (Doubles{0, 0, 9}));
    EXPECT_EQ(CallReal(F_ArrayGet, {ref, Real(2)}), 9);
    // A ptr to anything else is refused, never followed.
    RValue local = Numbers({1});
    RValue forged;
    // This ptr leads to a real array value, but one that lives on the C++ stack and is no element
    // of any array. It must be refused even though following it would work.
    forged.ptr = &local;
    forged.flags = 0;
    forged.kind = VALUE_PTR;
    EXPECT_EQ(ErrorOf(F_ArrayGet, {forged, Real(0)}), "array_get :: argument 0 is not an array");
    EXPECT_EQ(ErrorOf(F_ArraySet, {forged, Real(0), Real(1)}), "array_set :: argument 0 is not an array");
    // An address that cannot be read shows that the check never dereferences the ptr to find out
    // what it is: doing so would crash the test instead of raising the expected error.
    forged.ptr = reinterpret_cast<void*>(uintptr_t(0x10));
    EXPECT_EQ(ErrorOf(F_ArrayGet, {forged, Real(0)}), "array_get :: argument 0 is not an array");
    // Once the array shrinks, a ptr kept past its end designates nothing.
    r = Call(F_ArrayResize, {grid, Real(1)});
    EXPECT_EQ(ErrorOf(F_ArrayGet, {ref, Real(0)}), "array_get :: argument 0 is not an array");
}

// The array is marked as owned by 5 and held twice, while the current owner is 9. The push must
// then go to a clone, so the other holder keeps {1, 2}.
TEST_F(ArrayBuiltins, AnArrayOfAnotherScopeIsClonedBeforeAWrite) {
    ArrayCopyOnWrite = true;
    RValue theirs = Numbers({1, 2});
    theirs.pArray->m_copyOwner = 5;
    theirs.pArray->m_refCount.store(2);
    RValueArray* original = theirs.pArray;
    CurrentArrayOwner = 9;
    // The arguments are kept in a named vector because the clone is stored in args[0]. The value
    // theirs still points at the original, so both arrays can be compared afterwards.
    std::vector<RValue> args = {theirs, Real(3)};
    Invoke(F_ArrayPush, args);
    EXPECT_NE(args[0].pArray, original);
    EXPECT_EQ(Read(args[0]), (Doubles{1, 2, 3}));
    EXPECT_EQ(Read(theirs), (Doubles{1, 2}));
}

// Lengths are 32-bit, so sizes beyond that range must be refused before anything is allocated or
// cut off. 2147483648 is one more than the largest int32.
TEST_F(ArrayBuiltins, HugeSizesRaiseTheGrowthErrorAndLeaveTheArray) {
    RValue created;
    const auto message = CaptureScriptError([&] { created = Call(F_ArrayCreate, {Real(1e12)}); });
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("too large"), std::string::npos) << *message;
    RValue a = Numbers({1, 2});
    EXPECT_TRUE(ErrorOf(F_ArrayResize, {a, Real(2147483648.0)}).has_value());
    // The index itself still fits in an int32, but one more element after it would need a length
    // of 2147483648. The sum has to be checked, not just the index; the copy below does the same
    // with two elements.
    EXPECT_TRUE(ErrorOf(F_ArrayInsert, {a, Real(2147483647.0), Real(1)}).has_value());
    EXPECT_TRUE(ErrorOf(F_ArrayCopy, {a, Real(2147483647.0), Numbers({5, 6}), Real(0), Real(2)}).has_value());
    EXPECT_TRUE(ErrorOf(F_ArrayPush, {Real(1), Real(2)}).has_value());
    EXPECT_EQ(Read(a), (Doubles{1, 2}));
}

// The flag is set only after Numbers has filled the array. The push must be refused before it
// grows anything, which the final read confirms.
TEST_F(ArrayBuiltins, ImmutableArraysAreRefusedForWriting) {
    RValue a = Numbers({1, 2});
    a.pArray->m_flags |= ARRAY_FLAG_IMMUTABLE;
    EXPECT_EQ(ErrorOf(F_ArrayPush, {a, Real(3)}), "array_push :: argument 0 cannot be an immutable array");
    a.pArray->m_flags &= ~ARRAY_FLAG_IMMUTABLE;
    EXPECT_EQ(Read(a), (Doubles{1, 2}));
}

TEST_F(ArrayBuiltins, SetOwnerChangesTheCurrentOwner) {
    // The number needs more than 32 bits, so an owner narrowed to an int on its way would not
    // match. TearDown puts the previous owner back.
    Invoke(F_ArraySetOwner, {Int64(123456789012LL)});
    EXPECT_EQ(CurrentArrayOwner, 123456789012LL);
}

// ---- searching, callbacks and set operations ----

std::vector<double> g_visited;
RValue g_shrunk; // the array the shrinking callback empties down to one element

// The callback gets the element and its index. It records the index, not the element, so tests can
// check which positions were visited, in which order, and where the walk stopped.
void IsEven(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    EXPECT_EQ(argc, 2);
    g_visited.push_back(args[1].val);
    RValue_SetBool(&result, std::fmod(args[0].val, 2.0) == 0);
}

void Sum(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Reducing passes one argument more than the other callbacks receive. Only the first two are
    // added, and the third is left unused.
    EXPECT_EQ(argc, 3);
    RValue_SetReal(&result, args[0].val + args[1].val);
}

// It answers true so that a filter, array_all or array_copy_while has no reason of its own to
// stop. If the walk ends after one call, that is because the array became shorter.
void Shrinking(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    g_visited.push_back(args[1].val);
    Array_Resize(g_shrunk.pArray, 1);
    RValue_SetBool(&result, true);
}

void RaisingCallback(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("callback failed");
    RValue_SetBool(&result, true);
}

class ArraySearches : public ArrayBuiltins {
protected:
    // The base SetUp comes first because it registers the functions shared with the sorting tests.
    // g_visited is a global and would otherwise still hold the indexes of the previous test.
    void SetUp() override {
        ArrayBuiltins::SetUp();
        g_visited.clear();
        m_even = vmprog::Builtin("array_test_even", IsEven, 2);
        m_sum = vmprog::Builtin("array_test_sum", Sum, 3);
    }
    int32_t m_even = -1;
    int32_t m_sum = -1;
};

// An array value of the values (taking references); strings made by Str are released by the caller.
RValue Values(std::vector<RValue> values) {
    RValue v = Numbers({});
    for (size_t i = 0; i < values.size(); ++i) RValue_SetIndexed(&v, &values[i], nullptr, int32_t(i));
    return v;
}

// Strings are shown in quotes, so the text "1" and the number 1 give different entries. Reals are
// cut to whole numbers, which is enough for the values used here, and other kinds appear by their
// name.
std::vector<std::string> Kinds(const RValue& v) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < v.pArray->m_length; ++i) {
        const RValue* e = &v.pArray->m_pItems[i];
        if ((e->kind & KIND_MASK) == VALUE_STRING)
            out.push_back(std::string("\"") + RValue_StringText(e) + "\"");
        else if ((e->kind & KIND_MASK) == VALUE_REAL)
            out.push_back(std::to_string(int(e->val)));
        else
            out.push_back(RValue_KindName(e));
    }
    return out;
}

// Searching uses the same epsilon as array_equals. The optional offset and length follow the rules
// of the other builtins: -1 with -3 walks from the last element back to index 0 and finds the 1
// there.
TEST_F(ArraySearches, SearchesFindEqualElementsInTheRange) {
    RValue a = Numbers({1, 2, 3});
    EXPECT_EQ(CallReal(F_ArrayGetIndex, {a, Real(2.000001)}), 1);
    EXPECT_EQ(CallReal(F_ArrayGetIndex, {a, Real(5)}), -1);
    EXPECT_EQ(CallReal(F_ArrayGetIndex, {a, Real(1), Real(1)}), -1);
    EXPECT_EQ(CallReal(F_ArrayGetIndex, {a, Real(1), Real(-1), Real(-3)}), 0);
    EXPECT_EQ(Call(F_ArrayContains, {a, Real(3)}).val, 1);
    EXPECT_EQ(Call(F_ArrayContains, {a, Real(3), Real(0), Real(2)}).val, 0);
    // With true as the third argument every sought value must be present, without regard to
    // repeats, so an empty list is always contained. Without it, a single match is enough.
    EXPECT_EQ(Call(F_ArrayContainsExt, {Numbers({1, 1}), Numbers({1, 2}), Bool(true)}).val, 1);
    EXPECT_EQ(Call(F_ArrayContainsExt, {Numbers({1, 3}), Numbers({1, 2}), Bool(true)}).val, 0);
    EXPECT_EQ(Call(F_ArrayContainsExt, {Numbers({5}), Numbers({}), Bool(true)}).val, 1);
    EXPECT_EQ(Call(F_ArrayContainsExt, {Numbers({5, 2}), Numbers({1, 2})}).val, 1);
    // The range covers only the first element, 1, so the 2 that would have matched lies outside
    // it.
    EXPECT_EQ(Call(F_ArrayContainsExt, {Numbers({5, 2}), Numbers({1, 2}), Bool(false), Real(0), Real(1)}).val, 0);
}

TEST_F(ArraySearches, CallbacksVisitTheRangeInItsOrder) {
    RValue a = Numbers({1, 2, 3});
    // Walking back from the end, index 2 holds 3 and fails, and index 1 holds 2 and matches. The
    // search stops there, which is why index 0 is missing from the visited list. The result is an
    // index of the array, not a step count.
    EXPECT_EQ(CallReal(F_ArrayFindIndex, {a, Real(m_even), Real(-1), Real(-3)}), 1);
    EXPECT_EQ(g_visited, (Doubles{2, 1}));
    g_visited.clear();
    Invoke(F_ArrayForeach, {a, Real(m_even), Real(-1), Real(-3)});
    EXPECT_EQ(g_visited, (Doubles{2, 1, 0}));
    EXPECT_EQ(Call(F_ArrayAny, {a, Real(m_even)}).val, 1);
    EXPECT_EQ(Call(F_ArrayAll, {a, Real(m_even)}).val, 0);
    EXPECT_EQ(Call(F_ArrayAll, {Numbers({2, 4}), Real(m_even)}).val, 1);
    EXPECT_EQ(Call(F_ArrayAny, {Numbers({}), Real(m_even)}).val, 0);
    EXPECT_EQ(CallReal(F_ArrayFindIndex, {Numbers({1, 3}), Real(m_even)}), -1);
    EXPECT_EQ(Read(Call(F_ArrayFilter, {Numbers({1, 2, 3, 4}), Real(m_even)})), (Doubles{2, 4}));
    EXPECT_EQ(Read(Call(F_ArrayMap, {Numbers({1, 2}), Real(m_square)})), (Doubles{1, 4}));
    EXPECT_EQ(Read(Call(F_ArrayMap, {Numbers({1, 2, 3}), Real(m_square), Real(-1), Real(-2)})), (Doubles{9, 4}));
    // Copying ends at the 5, so the even 6 behind it is left out. A filter would have kept it.
    EXPECT_EQ(Read(Call(F_ArrayCopyWhile, {Numbers({2, 4, 5, 6}), Real(m_even)})), (Doubles{2, 4}));
    RValue b = Numbers({1, 2, 3});
    // The in-place form returns how many elements it handled, 2 from offset 1 on, and leaves
    // element 0 alone.
    EXPECT_EQ(CallReal(F_ArrayMapExt, {b, Real(m_square), Real(1)}), 2);
    EXPECT_EQ(Read(b), (Doubles{1, 4, 9}));
    EXPECT_EQ(ErrorOf(F_ArrayMap, {a}), "array_map : requires at least 2 arguments");
    RValue notCallable = Str("no function");
    const auto message = ErrorOf(F_ArrayAny, {a, notCallable});
    RValue_Destroy(&notCallable);
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("is neither a method or a function"), std::string::npos) << *message;
}

// Without an initial value the first element takes its place, so {1, 2, 3} gives 6. With initial
// value 10 and offset 1 the sum is 10 + 2 + 3 = 15. An empty array can only be folded when an
// initial value is given.
TEST_F(ArraySearches, ReduceFoldsWithOrWithoutAnInitialValue) {
    EXPECT_EQ(CallReal(F_ArrayReduce, {Numbers({1, 2, 3}), Real(m_sum)}), 6);
    EXPECT_EQ(CallReal(F_ArrayReduce, {Numbers({}), Real(m_sum), Real(10)}), 10);
    EXPECT_EQ(CallReal(F_ArrayReduce, {Numbers({1, 2, 3}), Real(m_sum), Real(10), Real(1)}), 15);
    EXPECT_EQ(ErrorOf(F_ArrayReduce, {Numbers({}), Real(m_sum)}),
              "array_reduce :: called with both empty array and no initial value");
}

// These forms write their results to the front of the range, return how many there are and keep
// the array's length. Filtering {1, 2, 3, 4} writes 2 and 4 over the first two slots, and the old
// 3 and 4 remain behind them.
TEST_F(ArraySearches, InPlaceFormsWriteBackIntoTheRange) {
    RValue a = Numbers({1, 2, 3, 4});
    EXPECT_EQ(CallReal(F_ArrayFilterExt, {a, Real(m_even)}), 2);
    EXPECT_EQ(Read(a), (Doubles{2, 4, 3, 4}));
    RValue b = Numbers({1, 2, 3, 4, 5});
    EXPECT_EQ(CallReal(F_ArrayReverseExt, {b, Real(1), Real(3)}), 3);
    EXPECT_EQ(Read(b), (Doubles{1, 4, 3, 2, 5}));
    EXPECT_EQ(Read(Call(F_ArrayReverse, {Numbers({1, 2, 3})})), (Doubles{3, 2, 1}));
    // A negative length already reads the range backwards as 3, 2. Reversing that gives {2, 3}.
    EXPECT_EQ(Read(Call(F_ArrayReverse, {Numbers({1, 2, 3}), Real(-1), Real(-2)})), (Doubles{2, 3}));
    RValue c = Numbers({1, 1, 2, 1, 3});
    EXPECT_EQ(CallReal(F_ArrayUniqueExt, {c}), 3);
    EXPECT_EQ(Read(c), (Doubles{1, 2, 3, 1, 3}));
}

// The first callback cuts five elements to one. Each builtin has to compare its position with the
// present length on every step, or it would read elements that are gone.
TEST_F(ArraySearches, CallbacksThatShrinkTheArrayStopAtItsEnd) {
    const int32_t shrinking = vmprog::Builtin("array_test_shrinking", Shrinking, 2);
    const BuiltinFunction walkers[] = {F_ArrayFilter, F_ArrayFilterExt, F_ArrayMap, F_ArrayMapExt,
                                       F_ArrayForeach, F_ArrayCopyWhile, F_ArrayAll};
    for (BuiltinFunction f : walkers) {
        g_visited.clear();
        // The array is made afresh for each builtin, because the previous one left only a single
        // element.
        g_shrunk = Numbers({1, 2, 3, 4, 5});
        Invoke(f, {g_shrunk, Real(shrinking)});
        EXPECT_EQ(g_visited, Doubles{0});
        EXPECT_EQ(g_shrunk.pArray->m_length, 1);
    }
    g_visited.clear();
    g_shrunk = Numbers({1, 2, 3, 4, 5});
    // Backwards the walk starts at index 4, and after the cut the next index, 3, lies past the
    // end. The walk ends there and does not resume at index 0, which still exists.
    Invoke(F_ArrayForeach, {g_shrunk, Real(shrinking), Real(-1), Real(-5)});
    EXPECT_EQ(g_visited, Doubles{4});
}

TEST_F(ArraySearches, ARaisingCallbackUnwindsThroughTheBuiltin) {
    const int32_t raising = vmprog::Builtin("array_test_raising_callback", RaisingCallback, 2);
    for (BuiltinFunction f : {F_ArrayFilterExt, F_ArrayMap, F_ArrayReduce}) {
        RValue a = Numbers({1, 2, 3});
        EXPECT_EQ(ErrorOf(f, {a, Real(raising)}), "callback failed");
        // The in-place filter is included to show that the error leaves the array untouched, and
        // array_reduce to show that folding lets the error through as well.
        EXPECT_EQ(Read(a), (Doubles{1, 2, 3}));
    }
}

// array_unique keeps the first of equal elements in their order. The number 1 and the string "1"
// stay two elements, while the second number 1 is dropped.
TEST_F(ArraySearches, SetsKeepDistinctElementsByHashKeyAndText) {
    RValue one = Str("1");
    RValue unique = Call(F_ArrayUnique, {Values({Real(1), one, Real(1), Undefined()})});
    EXPECT_EQ(Kinds(unique), (std::vector<std::string>{"1", "\"1\"", "undefined"}));
    // An int32 1 and undefined have the same hash key.
    unique = Call(F_ArrayUnique, {Values({Int32(1), Undefined()})});
    EXPECT_EQ(unique.pArray->m_length, 1);
    EXPECT_EQ(Read(Call(F_ArrayUnion, {Numbers({1, 2}), Numbers({2, 3})})), (Doubles{1, 2, 3}));
    // The result follows the order of the first array and drops its repeats, so {1, 2, 2, 3} with
    // {2, 3, 4} gives {2, 3}. With more arrays, an element must occur in each of them.
    EXPECT_EQ(Read(Call(F_ArrayIntersection, {Numbers({1, 2, 2, 3}), Numbers({2, 3, 4})})), (Doubles{2, 3}));
    EXPECT_EQ(Read(Call(F_ArrayIntersection, {Numbers({1, 2, 3}), Numbers({2, 3}), Numbers({3, 3, 2}), Numbers({3})})),
              Doubles{3});
    EXPECT_EQ(Read(Call(F_ArrayConcat, {Numbers({1}), Numbers({}), Numbers({2, 3})})), (Doubles{1, 2, 3}));
    EXPECT_EQ(ErrorOf(F_ArrayConcat, {Numbers({1})}), "array_concat :: needs at least 2 arguments to operate on");
    EXPECT_EQ(ErrorOf(F_ArrayUnion, {Numbers({1})}), "array_union :: needs at least 2 arguments to operate on");
    EXPECT_EQ(ErrorOf(F_ArrayIntersection, {Numbers({1})}),
              "array_intersection :: needs at least 2 arguments to operate on");
    EXPECT_EQ(ErrorOf(F_ArrayUnion, {Numbers({1}), Real(2)}), "array_union :: argument 1 is not an array");
    RValue_Destroy(&one);
}

TEST_F(ArraySearches, StringsWhoseHashesCollideStayApart) {
    // Two different texts with one CRC-32: the hash keys match, the texts do not.
    RValue a = Str("plumless");
    RValue b = Str("buckeroo");
    // The test says something only if the two hashes really are equal, so it stops here if the
    // hash function ever changes.
    ASSERT_EQ(RValue_ToHash(&a), RValue_ToHash(&b));
    RValue unique = Call(F_ArrayUnique, {Values({a, b, a})});
    EXPECT_EQ(Kinds(unique), (std::vector<std::string>{"\"plumless\"", "\"buckeroo\""}));
    RValue_Destroy(&a);
    RValue_Destroy(&b);
}

// The expected list fixes the relative order and the argument counts, with -1 where a builtin
// takes a varying number of arguments. Other entries may stand between the listed ones.
TEST(ArrayRegistration, RegistersTheArrayBuiltinsInTheirOrderWithTheirCounts) {
    const struct {
        const char* name;
        BuiltinFunction function;
        int32_t argCount;
    } expected[] = {
        {"array_length", F_ArrayLength, 1},        {"array_length_1d", F_ArrayLength, 1},
        {"array_length_2d", F_ArrayLength2D, 2},   {"array_height_2d", F_ArrayHeight2D, 1},
        {"array_get", F_ArrayGet, 2},              {"array_set", F_ArraySet, 3},
        {"array_set_pre", F_ArraySetPre, 3},       {"array_set_post", F_ArraySetPost, 3},
        {"array_get_2D", F_ArrayGet2D, 2},         {"array_set_2D", F_ArraySet2D, 3},
        {"array_set_2D_pre", F_ArraySet2DPre, 3},  {"array_set_2D_post", F_ArraySet2DPost, 3},
        {"array_equals", F_ArrayEquals, 2},        {"array_create", F_ArrayCreate, -1},
        {"array_copy", F_ArrayCopy, 5},            {"array_resize", F_ArrayResize, 2},
        {"array_push", F_ArrayPush, -1},           {"array_pop", F_ArrayPop, 1},
        {"array_shift", F_ArrayShift, 1},          {"array_insert", F_ArrayInsert, -1},
        {"array_delete", F_ArrayDelete, 3},        {"array_sort", F_ArraySort, 2},
        {"array_shuffle", F_ArrayShuffle, -1},     {"array_shuffle_ext", F_ArrayShuffleExt, -1},
        {"array_first", F_ArrayFirst, 1},          {"array_last", F_ArrayLast, 1},
        {"array_create_ext", F_ArrayCreateExt, 2}, {"array_find_index", F_ArrayFindIndex, -1},
        {"array_get_index", F_ArrayGetIndex, -1},  {"array_contains", F_ArrayContains, -1},
        {"array_contains_ext", F_ArrayContainsExt, -1}, {"array_any", F_ArrayAny, -1},
        {"array_all", F_ArrayAll, -1},             {"array_foreach", F_ArrayForeach, -1},
        {"array_reduce", F_ArrayReduce, -1},       {"array_filter", F_ArrayFilter, -1},
        {"array_filter_ext", F_ArrayFilterExt, -1}, {"array_map", F_ArrayMap, -1},
        {"array_map_ext", F_ArrayMapExt, -1},      {"array_copy_while", F_ArrayCopyWhile, -1},
        {"array_unique", F_ArrayUnique, -1},       {"array_unique_ext", F_ArrayUniqueExt, -1},
        {"array_reverse", F_ArrayReverse, -1},     {"array_reverse_ext", F_ArrayReverseExt, -1},
        {"array_concat", F_ArrayConcat, -1},       {"array_union", F_ArrayUnion, -1},
        {"array_intersection", F_ArrayIntersection, -1}, {"@@array_set_owner@@", F_ArraySetOwner, 1},
        {"random", nullptr, 1},
    };
    // Earlier tests may already have registered the family through EntryOf. Counting before and
    // after limits the search to the entries added by this call.
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Math_Register();
    const int32_t last = g_BuiltinFunctionTable.m_count;
    // Starting one below the first new entry lets that entry itself satisfy the strict comparison
    // in the loop.
    int32_t previous = first - 1;
    for (const auto& e : expected) {
        int32_t at = -1;
        for (int32_t i = first; i < last && at < 0; ++i)
            if (std::string(g_BuiltinFunctionTable.m_entries[i].m_name) == e.name) at = i;
        // This must be fatal, since -1 would be used as an index into the table just below.
        ASSERT_GE(at, 0) << e.name;
        EXPECT_GT(at, previous) << e.name << " comes too early";
        previous = at;
        // The entry for random is listed without a function, so only its position after the array
        // builtins and its argument count are checked.
        if (e.function != nullptr) {
            EXPECT_EQ(g_BuiltinFunctionTable.m_entries[at].m_function, e.function) << e.name;
        }
        EXPECT_EQ(g_BuiltinFunctionTable.m_entries[at].m_argCount, e.argCount) << e.name;
    }
}

} // namespace
