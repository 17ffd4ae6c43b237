// Deep copies: what is new and what is shared at each depth, values reached twice and cycles,
// function objects rebound to the copy, statics kept, refused values, and hostile depths and
// chains.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Misc_Clone.h"
#include "Files/Function/Function_Misc_Variable.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueGraph.h"
#include "support/ValueMakers.h"

namespace {

// The instance test compares the whole console text with this, trailing newline included, so a
// second print or a changed ending fails it too.
const char* const kShallowLine =
    "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n";

// Builds the value by hand and takes no reference, so the object must be kept alive by something
// else, such as m_graphs or an InstanceWorld.
RValue ObjectValue(QxObjectBase* object) {
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Fixture whose helpers build source values and register them, together with the copies made from
// them, in m_graphs. Tests can therefore compare raw pointers freely, since nothing registered is
// freed before TearDown unless a test calls FreeAll itself.
class CloneTest : public ErrorStateFixture {
protected:
    // The pending count is checked after each test, so a copy that ends early without emptying its
    // bookkeeping fails here even when the test itself passed. The graphs go before the base
    // fixture is torn down.
    void TearDown() override {
        EXPECT_EQ(VariableClone_PendingEntries(), 0);
        m_graphs.FreeAll();
        ErrorStateFixture::TearDown();
    }

    // The copy of the value (depth given unless negative); it is freed with the test.
    RValue Clone(const RValue& source, std::optional<double> depth = std::nullopt) {
        // Without a depth the builtin receives a single argument and applies its own default. A
        // negative depth such as -5 is passed on unchanged.
        std::vector<RValue> args{source};
        if (depth.has_value()) args.push_back(Real(*depth));
        RValue copy = CallBuiltin(F_VariableClone, std::move(args));
        m_graphs.Keep(copy);
        return copy;
    }

    // An array of the values (each copied in with its reference), freed with the test.
    RValue Array(std::vector<RValue> items) {
        RValue v;
        v.pArray = Array_Create();
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        for (size_t i = 0; i < items.size(); ++i) {
            Array_SetElement(&v, &items[i], nullptr, int32_t(i));
            // The array holds its own reference to the string by now, so the local one is dropped.
            // Other kinds are not released here; nested arrays and structs made by the helpers are
            // already registered with m_graphs.
            if (RValue_Kind(&items[i]) == VALUE_STRING) RValue_Destroy(&items[i]);
        }
        m_graphs.Keep(v);
        return v;
    }
    QxObjectBase* Struct() {
        RValue v;
        RValue_SetUndefined(&v);
        JS_NewObject(v, nullptr, nullptr, 0, nullptr);
        m_graphs.KeepObject(v.pObj);
        return v.pObj;
    }
    static void Set(QxObjectBase* object, const char* name, RValue value) {
        object->SetVariable(Code_Variable_FindOrAdd(name), ARRAY_INDEX_NONE, &value);
        // Same rule as in Array: the member keeps its own string reference and the caller's is
        // given up, so a string passed to Set must not be used afterwards.
        if (RValue_Kind(&value) == VALUE_STRING) RValue_Destroy(&value);
    }
    static const RValue& Member(QxObjectBase* object, const char* name) {
        // An absent member yields this unset value, so a check on the kind fails cleanly instead
        // of following a null slot. It is static because the function returns a reference.
        static const RValue missing = OfKind(VALUE_UNSET);
        const RValue* slot = object->FindSlot(Code_Variable_FindOrAdd(name));
        return slot != nullptr ? *slot : missing;
    }
    // A method bound to the object.
    RValue Method(QxObjectBase* bound) {
        RValue v;
        RValue_NewScriptRef(&v);
        auto* method = static_cast<CScriptRef*>(v.pObj);
        method->m_pClassName = "method";
        // The binding is what the rebinding test inspects: it stays on this object or moves to the
        // copy, depending on whether the object is part of the cloned value.
        method->m_boundSelf = ObjectValue(bound);
        m_graphs.KeepObject(method);
        return v;
    }
    // Checks neither kind nor range, so the value must already be known to be an array with more
    // than i items.
    static const RValue& Item(const RValue& array, int32_t i) { return array.pArray->m_pItems[i]; }

    ValueGraphs m_graphs;
};

TEST_F(CloneTest, NumbersAndStringsComeBackEqual) {
    RValue number = Clone(Real(2.5));
    EXPECT_EQ(RValue_Kind(&number), VALUE_REAL);
    EXPECT_EQ(number.val, 2.5);
    // The call releases its string argument; the copy holds a reference of its own.
    EXPECT_EQ(TakeText(Clone(Str("copied text"))), "copied text");
    RValue flag = Clone(Bool(true));
    EXPECT_EQ(RValue_Kind(&flag), VALUE_BOOL);
}

// [[1, [2]]] at depths 128, 1 and 0: which levels are new.
TEST_F(CloneTest, ArraysAreNewDownToTheDepthAndSharedBelowIt) {
    // Built from the inside out, with each array kept in a variable so that its pointer can be
    // compared with the one found at the same place in the copy.
    const RValue innermost = Array({Real(2)});
    const RValue middle = Array({Real(1), innermost});
    const RValue top = Array({middle});
    struct Case {
        std::optional<double> depth;
        bool middleNew, innermostNew;
    };
    // The top array counts as level 0 and is new in every case. With depth 1, middle (level 1) is
    // new while innermost (level 2) is shared; depth 2 reaches innermost as well.
    const Case cases[] = {{std::nullopt, true, true}, {2, true, true}, {1, true, false}, {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth.has_value() ? std::to_string(*c.depth) : "default");
        RValue copy = Clone(top, c.depth);
        ASSERT_EQ(RValue_Kind(&copy), VALUE_ARRAY);
        EXPECT_NE(copy.pArray, top.pArray);
        const RValue& m = Item(copy, 0);
        EXPECT_EQ(m.pArray != middle.pArray, c.middleNew);
        const RValue& i = Item(m, 1);
        EXPECT_EQ(i.pArray != innermost.pArray, c.innermostNew);
        EXPECT_EQ(Item(m, 0).val, 1.0);
        EXPECT_EQ(Item(i, 0).val, 2.0);
    }
}

// Equal pointers show that the struct and the array held as members are shared, not merely equal
// in content.
TEST_F(CloneTest, DepthZeroMakesTheTopStructNewAndSharesItsMembers) {
    QxObjectBase* inner = Struct();
    QxObjectBase* s = Struct();
    Set(s, "var_clone_inner", ObjectValue(inner));
    Set(s, "var_clone_list", Array({Real(1)}));
    RValue copy = Clone(ObjectValue(s), 0);
    ASSERT_EQ(RValue_Kind(&copy), VALUE_OBJECT);
    EXPECT_NE(copy.pObj, s);
    EXPECT_EQ(Member(copy.pObj, "var_clone_inner").pObj, inner);
    EXPECT_EQ(Member(copy.pObj, "var_clone_list").pArray, Member(s, "var_clone_list").pArray);
    // A negative depth copies the same way.
    RValue again = Clone(ObjectValue(s), -5);
    EXPECT_NE(again.pObj, s);
    EXPECT_EQ(Member(again.pObj, "var_clone_inner").pObj, inner);
}

TEST_F(CloneTest, AValueReachedTwiceIsCopiedOnceAndCyclesCloseOnTheCopy) {
    const RValue inner = Array({Real(7)});
    const RValue pair = Array({inner, inner});
    RValue copy = Clone(pair);
    const RValue& first = Item(copy, 0);
    EXPECT_NE(first.pArray, inner.pArray);
    // Both slots of the source hold one array, so both slots of the copy must hold one new array.
    // Two separate copies would have equal contents but fail here.
    EXPECT_EQ(Item(copy, 1).pArray, first.pArray);
    EXPECT_EQ(Item(first, 0).val, 7.0);

    QxObjectBase* s = Struct();
    Set(s, "var_clone_me", ObjectValue(s));
    Set(s, "var_clone_n", Real(3));
    RValue self = Clone(ObjectValue(s));
    EXPECT_NE(self.pObj, s);
    // The member must point to the new struct itself, neither back to s nor to a second copy one
    // level further down.
    EXPECT_EQ(Member(self.pObj, "var_clone_me").pObj, self.pObj);
    EXPECT_EQ(Member(self.pObj, "var_clone_n").val, 3.0);
}

TEST_F(CloneTest, MethodsBoundInsideFollowTheCopyAndOthersKeepTheirBinding) {
    QxObjectBase* outside = Struct();
    QxObjectBase* s = Struct();
    const RValue own = Method(s);
    const RValue foreign = Method(outside);
    Set(s, "var_clone_own", own);
    Set(s, "var_clone_foreign", foreign);
    QxObjectBase* nested = Struct();
    // This method sits in the nested struct but is bound to the outer one, so rebinding has to
    // look up the bound object among everything copied, not just the struct that holds the method.
    Set(nested, "var_clone_up", Method(s));
    Set(s, "var_clone_nested", ObjectValue(nested));

    RValue copy = Clone(ObjectValue(s));
    const RValue& ownCopy = Member(copy.pObj, "var_clone_own");
    ASSERT_EQ(RValue_Kind(&ownCopy), VALUE_OBJECT);
    EXPECT_NE(ownCopy.pObj, own.pObj);
    EXPECT_EQ(static_cast<CScriptRef*>(ownCopy.pObj)->m_boundSelf.pObj, copy.pObj);
    EXPECT_EQ(std::strcmp(ownCopy.pObj->m_pClassName, "method"), 0);
    const RValue& foreignCopy = Member(copy.pObj, "var_clone_foreign");
    // The method object is copied, yet outside is reached only through its binding, so it is not
    // cloned and the binding stays.
    EXPECT_EQ(static_cast<CScriptRef*>(foreignCopy.pObj)->m_boundSelf.pObj, outside);
    const RValue& up = Member(Member(copy.pObj, "var_clone_nested").pObj, "var_clone_up");
    EXPECT_EQ(static_cast<CScriptRef*>(up.pObj)->m_boundSelf.pObj, copy.pObj);
    // The source is untouched.
    EXPECT_EQ(static_cast<CScriptRef*>(own.pObj)->m_boundSelf.pObj, s);
}

TEST_F(CloneTest, ACopyKeepsItsClassNameAndStatics) {
    QxObjectBase* statics = Struct();
    QxObjectBase* s = Struct();
    s->m_pClassName = "Point";
    s->m_pPrototype = statics;
    RValue copy = Clone(ObjectValue(s));
    EXPECT_STREQ(copy.pObj->m_pClassName, "Point");
    // The statics object is attached by pointer and stays the same one, so source and copy go on
    // sharing their statics.
    EXPECT_EQ(copy.pObj->m_pPrototype, statics);
}

TEST_F(CloneTest, InstancesAreSharedWithALineOnTheMainConsole) {
    InstanceWorld world;
    CInstance* instance = world.AddInstance(world.AddObject(0, "obj_cloned"), 100001);
    RecordingSlot console(g_MainConsole);
    const RValue holder = Array({ObjectValue(instance)});
    RValue copy = Clone(holder);
    EXPECT_NE(copy.pArray, holder.pArray);
    EXPECT_EQ(Item(copy, 0).pObj, static_cast<QxObjectBase*>(instance));
    EXPECT_EQ(console.Text(), kShallowLine);
    // The world is local and is destroyed when the test body ends, which is before TearDown.
    // Values that refer to the instance have to go first; TearDown then calls FreeAll again with
    // these already gone.
    m_graphs.FreeAll(); // while the instance still exists
}

// A refused value anywhere in the value ends the copy with its error, and the next copy starts clean.
TEST_F(CloneTest, RefusedValuesRaiseAndLeaveNothingBehind) {
    // Allocated directly because Struct() makes an ordinary struct; the prototype kind is what
    // gets this one refused.
    QxObjectBase* statics = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
    m_graphs.KeepObject(statics);
    RValue unsetItem = OfKind(VALUE_UNSET);
    struct Case {
        const char* what;
        RValue value;
        const char* message;
    };
    // The nested cases put the refused value beside or below arrays that can be copied, so the
    // error has to come out from inside a larger value and not just from the argument itself.
    const Case cases[] = {
        {"static struct", ObjectValue(statics), "variable_clone(): Unable to clone a static structure"},
        {"static struct inside", Array({Real(1), Array({ObjectValue(statics)})}),
         "variable_clone(): Unable to clone a static structure"},
        {"unset", unsetItem, "variable_clone :: argument is unset"},
        {"unset inside", Array({Array({Real(1)}), unsetItem}), "variable_clone :: argument is unset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CaptureScriptError([&] { Clone(c.value); }), std::optional<std::string>(c.message));
        EXPECT_EQ(VariableClone_PendingEntries(), 0);
        // A follow-up copy with a repeated array exercises the record of copied values straight
        // after the error: both slots must hold the same new array.
        const RValue shared = Array({Real(4)});
        RValue copy = Clone(Array({shared, shared}));
        EXPECT_NE(Item(copy, 0).pArray, shared.pArray);
        EXPECT_EQ(Item(copy, 0).pArray, Item(copy, 1).pArray);
    }
    // Calls the builtin directly with no arguments, since Clone always passes at least one. The
    // error is the same as for an unset value.
    EXPECT_EQ(CaptureScriptError([] {
                  RValue result;
                  RValue_SetUndefined(&result);
                  F_VariableClone(result, nullptr, nullptr, 0, nullptr);
              }),
              std::optional<std::string>("variable_clone :: argument is unset"));
}

TEST_F(CloneTest, AHugeDepthReservesOnlyWhatTheValueNeeds) {
    RValue copy = Clone(Array({Real(1), Array({Real(2)})}), 2147483647.0);
    EXPECT_EQ(Item(Item(copy, 1), 0).val, 2.0);
    // The depth is the largest 32-bit signed integer, while the value holds just two arrays. The
    // bound ties the map's size to the value, not to the depth asked for.
    EXPECT_LE(VariableClone_LastMapCapacity(), 64);
}

// A chain far deeper than the native stack could follow by recursion.
TEST_F(CloneTest, AChainOfThreeHundredThousandArraysIsCopiedWhole) {
    constexpr int32_t kLinks = 300000;
    // The chain grows outward: this array holding -1 is the innermost, and each pass wraps the
    // chain so far in a new one-item array.
    RValue chain = Array({Real(-1)});
    for (int32_t i = 0; i < kLinks; ++i) {
        RValue link;
        link.pArray = Array_Create();
        link.flags = 0;
        link.kind = VALUE_ARRAY;
        Array_SetElement(&link, &chain, nullptr, 0);
        chain = link;
    }
    // The links made in the loop are not registered one by one; they are reachable through the
    // outermost array kept here.
    m_graphs.Keep(chain);
    RValue copy = Clone(chain, 2147483647.0);
    int32_t depth = 0;
    const RValue* source = &chain;
    const RValue* at = &copy;
    // Source and copy are walked in step by a loop, as recursion here would hit the same stack
    // limit. The first shared level stops the test and reports its depth.
    while (RValue_Kind(at) == VALUE_ARRAY) {
        ASSERT_NE(at->pArray, source->pArray) << depth;
        source = &Item(*source, 0);
        at = &Item(*at, 0);
        ++depth;
    }
    // 300000 wrapping arrays plus the innermost one give 300001 levels before the walk meets the
    // number.
    EXPECT_EQ(depth, kLinks + 1);
    EXPECT_EQ(at->val, -1.0);
}

} // namespace
