// Construction and method calls as assembled games run them: `new` through @@NewMVLObject@@, a
// constructor that stores a method into its new struct, and that method read back by a computed
// member and called with callv.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/JS_Construct.h"
#include "Files/Code/JS_Function.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/VMOpsFixture.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Variable/Variable_Global.h"
#include "support/ValueFactory.h"

namespace {

class ConstructionGameTest : public vmops::VMOpsFixture {
protected:
    void SetUp() override {
        VMOpsFixture::SetUp();
        JS_ForgetSharedPrototypes();
        vmprog::Builtin("@@NewMVLObject@@", F_JSNewMVLObject);
        vmprog::Builtin("method", F_Method, 2);
        m_savedGlobal = g_GlobalObject;
        g_GlobalObject = m_global.Get();
        g_JSConstructorCounter = 0;
    }
    void TearDown() override {
        g_GlobalObject = m_savedGlobal;
        EXPECT_EQ(g_JSConstructorCounter, 0);
        VMOpsFixture::TearDown();
        // The shared prototypes hold their members under the ids of the game's name table, which
        // goes with it.
        JS_ForgetSharedPrototypes();
    }

    // The scripts: 0 Point (a constructor storing x = 21 and the method getx), 1 getx (returns
    // self.x). Code 2 constructs a Point and calls its getx; code 3 calls the constructor directly.
    std::string Game() const {
        return ".script mvl_Script_Point point constructor\n"
               ".script mvl_Script_getx getx\n"
               ".code point constructor\n"
               " push.d 21\n conv.d.v\n pop.v.v self.$x$\n"
               " push.d 100001\n conv.d.v\n" +
               Operand("m:undefined") +
               " call.i method 2\n pop.v.v self.$getx$\n"
               " push.d 99\n conv.d.v\n ret.v\n"
               ".code getx\n"
               " push.v self.$x$\n ret.v\n"
               ".code main locals=1\n"
               " push.d 100000\n conv.d.v\n call.i @@NewMVLObject@@ 1\n pop.v.v local.$p$\n"
               // callv: the self value, then the callee p["getx"] read as a computed member
               " push.l.v $p$\n"
               " push.s \"getx\"\n conv.s.v\n push.l.v $p$\n push.v -10.$m$\n"
               " call.v 0\n ret.v\n"
               ".code direct\n"
               " call.i mvl_Script_Point 0\n ret.v\n";
    }

    TestObject m_global;
    QxObjectBase* m_savedGlobal = nullptr;
};

TEST_F(ConstructionGameTest, ANewStructsMethodRunsWithTheStructAsSelf) {
    Load(Game());
    ASSERT_TRUE(Script_Prepare()); // the scripts take their code
    RValue result;
    RValue_SetUndefined(&result);
    ASSERT_EQ(CaptureScriptError([&] { result = Execute(2); }), std::nullopt);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 21.0) << "getx read x of the struct the constructor made";
    RValue_Destroy(&result);

    // The script's method value now lives in the global "Point"; the struct's prototype is the
    // script's static struct, named after the script.
    const RValue* point = m_global.Get()->FindVariable("Point");
    ASSERT_NE(point, nullptr);
    ASSERT_EQ(point->kind, VALUE_OBJECT);
    QxObjectBase* statics = static_cast<CScriptRef*>(point->pObj)->m_pConstructedPrototype;
    ASSERT_NE(statics, nullptr);
    EXPECT_STREQ(statics->m_pClassName, "mvl_Script_Point");

    EXPECT_EQ(ErrorOf(3), "calling a constructor directly - constructors should only be called using new");
}

} // namespace
