// Stores made by called code reach the collector: an object made inside a call and stored into an
// old object's member survives the young collections that run during and after the call.
#include <gtest/gtest.h>

#include <memory>

#include "CollectorFixture.h"
#include "Files/Code/JS_Function.h"

namespace {

using collector_test::CollectorTest;

QxObjectBase* s_made = nullptr;
std::unique_ptr<AliveWatch> s_watch;

// Makes a struct, assigns it to self's member "tMade", then lets a young collection run.
void MakeAndStore(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    RValue made;
    RValue_SetUndefined(&made);
    JS_NewObject(made, nullptr, nullptr, 0, nullptr);
    s_made = made.pObj;
    s_watch = std::make_unique<AliveWatch>(s_made);
    Struct_SetProperty(reinterpret_cast<QxObjectBase*>(self), &made, "tMade", false);
    GC_Collect(0);
    RValue_SetReal(&result, 1);
}

TEST_F(CollectorTest, AnObjectStoredByACalledFunctionSurvivesCollectionsDuringAndAfterTheCall) {
    g_GCAllocGeneration = 4;
    QxObjectBase* holder = NewStruct();
    g_GCAllocGeneration = 0;
    KeepInGlobal("tHolder", holder);
    CScriptRef* function = JS_NewNativeFunction(MakeAndStore, 0, false);
    KeepInGlobal("tFunction", function);
    RValue result;
    RValue_SetUndefined(&result);
    ASSERT_EQ(Method_Invoke(holder, holder, &result, function, 0, nullptr), METHOD_DONE);
    ASSERT_NE(s_made, nullptr);
    EXPECT_TRUE(s_watch->Alive()) << "a collection inside the call";
    for (int32_t depth : {0, 1, 0, 2}) {
        GC_Collect(depth);
        EXPECT_TRUE(s_watch->Alive()) << "depth " << depth;
    }
    EXPECT_EQ(holder->FindVariable("tMade")->pObj, s_made);
    s_watch.reset();
}

} // namespace
