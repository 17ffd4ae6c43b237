// Debug references read and write through to where a value lives: a variable of a struct, an element
// of an array a variable holds, an element chosen by another reference, and chains of these.
#include <memory>

#include <gtest/gtest.h>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Variable/Variable_Access.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace dbg_ref_test {

namespace {

// Builds small graphs of objects, takes integer handles to places in them, and compares what goes
// through a handle with what the objects hold. SetReal and SetArray store values directly, Read
// and Write look the handle up with DbgRef_At on each call, and Element goes around the
// references, so a write is confirmed by a second path. References built from other references
// take the handle of an earlier one, so each chain has to be created from its root outwards.
int32_t Var(const char* name) {
    return Code_Variable_FindOrAdd(name);
}

// With the default index the value becomes the plain variable; with an index it becomes that
// element of the variable's array.
void SetReal(QxObjectBase* object, const char* name, double value, int32_t index = ARRAY_INDEX_NONE) {
    const RValue v = Real(value);
    object->SetVariable(Var(name), index, &v);
}

// The number the reference reads; NaN-free sentinel -12345 when it cannot be read.
double Read(int32_t handle) {
    RValue out = Undefined();
    RValueRelease release(&out);
    // No test here stores -12345, so reading it back can only mean that the reference failed.
    if (!DbgRef_Get(DbgRef_At(handle), &out)) return -12345;
    return RValue_ToReal(&out);
}

bool Write(int32_t handle, double value) {
    const RValue v = Real(value);
    return DbgRef_Set(DbgRef_At(handle), &v);
}

// The element of the variable's array, read straight from the object.
double Element(QxObjectBase* object, const char* name, int32_t index) {
    RValue out = Undefined();
    RValueRelease release(&out);
    // A failed EXPECT does not stop the helper, so after a failure the number returned comes from
    // whatever out holds and means nothing.
    EXPECT_TRUE(Variable_GetValue(object, Var(name), index, &out, false, false));
    return RValue_ToReal(&out);
}

// An array of the given numbers stored in the object's variable.
void SetArray(QxObjectBase* object, const char* name, std::initializer_list<double> values) {
    // Values land at indices 0, 1, 2 and so on, so {0, 10, 20, 30, 40} puts 30 at index 3.
    // Elements past the end of the list are not touched.
    int32_t i = 0;
    for (double v : values) SetReal(object, name, v, i++);
}

} // namespace

TEST(DbgRefTest, ARootFollowsItsVariableAndFailsOnceTheStructIsGone) {
    // Held by pointer so that the struct can be destroyed halfway through the test while its
    // handle is still in use.
    auto holder = std::make_unique<TestObject>();
    SetReal(holder->Get(), "hp", 10);
    const int32_t hp = DbgRef_CreateForObject("hp", holder->Get(), Var("hp"), kDbgRefNoElement);
    EXPECT_EQ(Read(hp), 10);
    SetReal(holder->Get(), "hp", 25);
    EXPECT_EQ(Read(hp), 25) << "no new reference needed";
    EXPECT_TRUE(Write(hp, 7));
    EXPECT_EQ(Element(holder->Get(), "hp", ARRAY_INDEX_NONE), 7);

    // Taken before the struct goes, so the later comparison shows that neither its destruction nor
    // the failed read and write change the number of references.
    const int32_t count = DbgRef_Count();
    holder.reset();
    EXPECT_EQ(Read(hp), -12345);
    EXPECT_FALSE(Write(hp, 1));
    EXPECT_EQ(DbgRef_Count(), count);
    EXPECT_NE(DbgRef_At(hp), nullptr) << "the table keeps the reference";
}

TEST(DbgRefTest, ElementsByFixedIndexAndByIndexReference) {
    TestObject holder;
    SetArray(holder.Get(), "arr", {0, 10, 20, 30, 40});
    SetReal(holder.Get(), "idx", 1);
    const int32_t arr = DbgRef_CreateForObject("arr", holder.Get(), Var("arr"), kDbgRefNoElement);
    const int32_t idx = DbgRef_CreateForObject("idx", holder.Get(), Var("idx"), kDbgRefNoElement);

    // before is what the handle reads from the freshly filled array, and writtenElement is the
    // index where a write through it must land.
    struct Case {
        int32_t handle;
        double before;
        int32_t writtenElement;
    };
    // Four routes to an element: index 3 fixed on the root, index 3 on a child of arr, and two
    // that take the index from idx. As idx holds 1, the last two name element 1, which is 10.
    const int32_t third = DbgRef_CreateForObject("arr", holder.Get(), Var("arr"), 3);
    const int32_t child = DbgRef_CreateFromRefIndex(arr, 3);
    const int32_t byRef = DbgRef_CreateFromRefRef(arr, idx);
    const int32_t rootByRef = DbgRef_CreateForObjectRefIndex("arr", holder.Get(), Var("arr"), idx);
    EXPECT_EQ(DbgRef_At(byRef)->name, "arr@idx");
    const Case cases[] = {{third, 30, 3}, {child, 30, 3}, {byRef, 10, 1}, {rootByRef, 10, 1}};
    double written = 100;
    for (const Case& c : cases) {
        // Refilled for each case, because the case before has overwritten one of the elements.
        SetArray(holder.Get(), "arr", {0, 10, 20, 30, 40});
        EXPECT_EQ(Read(c.handle), c.before) << DbgRef_At(c.handle)->name;
        // The value grows before each write, 101 to 104, so a number left by an earlier case
        // cannot pass for this one.
        EXPECT_TRUE(Write(c.handle, ++written));
        EXPECT_EQ(Element(holder.Get(), "arr", c.writtenElement), written) << DbgRef_At(c.handle)->name;
    }
    // The index reference is followed, not copied.
    SetArray(holder.Get(), "arr", {0, 10, 20, 30, 40});
    // The same two handles must now reach element 2, which holds 20, without being created again.
    SetReal(holder.Get(), "idx", 2);
    EXPECT_EQ(Read(byRef), 20);
    EXPECT_EQ(Read(rootByRef), 20);
}

TEST(DbgRefTest, ChainsReadThroughMembersAndElementsAndFailOnPlainValues) {
    // holder.list[1].stats.hp
    TestObject holder, element, stats;
    SetReal(stats.Get(), "hp", 42);
    RValue statsValue = stats.Value();
    element.Get()->SetVariable(Var("stats"), ARRAY_INDEX_NONE, &statsValue);
    RValue elementValue = element.Value();
    // Element 0 is only a filler number, so that the struct sits at index 1 and a chain that
    // always took the first element would fail.
    SetReal(holder.Get(), "list", 0, 0);
    holder.Get()->SetVariable(Var("list"), 1, &elementValue);
    SetReal(holder.Get(), "number", 3);

    const int32_t list = DbgRef_CreateForObject("list", holder.Get(), Var("list"), kDbgRefNoElement);
    const int32_t second = DbgRef_CreateFromRefIndex(list, 1);
    const int32_t statsRef = DbgRef_CreateFromRefMember(second, Var("stats"), kDbgRefNoElement);
    const int32_t hp = DbgRef_CreateFromRefMember(statsRef, Var("hp"), kDbgRefNoElement);
    EXPECT_EQ(Read(hp), 42);
    EXPECT_TRUE(Write(hp, 43));
    // Read from stats itself, which shows that the chain wrote into the original struct and not
    // into a copy held by the list.
    EXPECT_EQ(Element(stats.Get(), "hp", ARRAY_INDEX_NONE), 43);

    const int32_t number = DbgRef_CreateForObject("number", holder.Get(), Var("number"), kDbgRefNoElement);
    // A plain number has neither elements nor members. The failure is expected when the handle is
    // read or written, not when it is created; the last one uses the number both as the container
    // and as the index.
    const int32_t intoNumber[] = {DbgRef_CreateFromRefIndex(number, 0),
                                  DbgRef_CreateFromRefMember(number, Var("hp"), kDbgRefNoElement),
                                  DbgRef_CreateFromRefRef(number, number)};
    for (int32_t handle : intoNumber) {
        EXPECT_EQ(Read(handle), -12345) << DbgRef_At(handle)->name;
        EXPECT_FALSE(Write(handle, 1)) << DbgRef_At(handle)->name;
    }
    // The output value is a valid one, so only the null reference can make this fail.
    EXPECT_FALSE(DbgRef_Get(nullptr, &statsValue));
    EXPECT_EQ(DbgRef_At(DbgRef_Count()), nullptr) << "a handle at the count names nothing";
}

} // namespace dbg_ref_test
