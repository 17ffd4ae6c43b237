// A user event in an assembled game that raises itself again and catches the refused dispatch in a
// script try block: the level that catches finds its own dispatch whole, and so does everything
// outside the event.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/CCode.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Object/Object.h"
#include "Files/Run/Run_Event.h"
#include "../Code/VMOpsFixture.h"
#include "support/InstanceWorld.h"

namespace {

// Counts calls of the raising builtin, the refused one included.
int32_t g_levels = 0;
int32_t g_catches = 0;
std::string g_caught;
// The start values differ from what the test expects at the catch, so a handler that did not run
// cannot pass unnoticed.
int32_t g_depthAtCatch = -1, g_typeAtCatch = -1, g_objectAtCatch = -1;
bool g_relativeAtCatch = true;

// event_user(0) as the builtin does it: the user event of the instance's own object.
void EventUser0(RValue& result, CInstance* self, CInstance* other, int32_t, RValue*) {
    // Counted before the dispatch: the 32nd call is refused, yet it counts. The refusal leaves
    // through PerformEvent as an error, so that call does not get to set its result.
    ++g_levels;
    CInstance::PerformEvent(self, other, self->m_objectIndex, EVENT_TYPE_OTHER, EVENT_OTHER_USER0, false);
    RValue_SetUndefined(&result);
}

// Receives the caught value.
void Caught(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ++g_catches;
    g_depthAtCatch = Event_GetDepth();
    g_typeAtCatch = g_EventContext.type;
    g_objectAtCatch = g_EventContext.objectIndex;
    g_relativeAtCatch = Code_GetArgumentRelative();
    // The kind and the pointer are checked before the message is read. A value of another shape
    // leaves g_caught empty and fails the comparison later.
    if (argc > 0 && RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj != nullptr) {
        const RValue* message = args[0].pObj->FindVariable("message");
        if (message != nullptr && RValue_Kind(message) == VALUE_STRING) g_caught = RValue_StringText(message);
    }
    RValue_SetUndefined(&result);
}

// Runs real bytecode with the try hooks and the two test builtins registered, in a loaded game
// whose errors are thrown, which the script's catch needs.
class DispatchGameTest : public vmops::VMOpsFixture {
protected:
    void SetUp() override {
        VMOpsFixture::SetUp();
        LoadedGame(true);
        vmprog::Builtin("@@try_hook@@", F_JSTryHook, 2);
        vmprog::Builtin("@@try_unhook@@", F_JSTryUnhook, 0);
        vmprog::Builtin("@@finish_catch@@", F_JSFinishCatch, 0);
        vmprog::Builtin("test_event_user0", EventUser0, 0);
        vmprog::Builtin("test_caught", Caught, 1);
        g_levels = g_catches = 0;
        g_caught.clear();
    }
    void TearDown() override {
        g_JSException.pending = false;
        g_JSException.unwinding = false;
        // The value is destroyed first and then set to undefined, so that the global does not keep
        // a reference to what was released.
        RValue_Destroy(&g_JSException.exception);
        RValue_SetUndefined(&g_JSException.exception);
        Code_SetArgumentRelative(0);
        VMOpsFixture::TearDown();
    }
};

// The 32nd level catches the error and exits normally. The 31 levels outside it see an ordinary
// return, take the path that unhooks and exit, which is why one catch is expected and not 32.
TEST_F(DispatchGameTest, ACaughtRecursionErrorLeavesTheDepthTheEventAndArgumentRelativeAsTheyWere) {
    // try { event_user(0) } catch (e) { test_caught(e) }
    Load(R"(
.code user0
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    call.i test_event_user0 0
    popz.v
    call.i @@try_unhook@@ 0
    popz.v
    exit.i
catch:
    call.i @@try_unhook@@ 0
    popz.v
    call.i test_caught 1
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    exit.i
)");
    InstanceWorld world;
    CObject* object = world.AddObject(3, "obj_user");
    object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_USER0, qxvm::Loaded().codes.at(0));
    CInstance* instance = world.AddInstance(object, 100001, INSTANCE_FLAG_CREATED);
    // Type and subtype get different values that no real event has, so a field left over from the
    // event or restored into the wrong place shows up.
    g_EventContext = {-1, -2, 0, -1, -1};
    // Set outside the event so that both halves can be seen: false at the catch shows the
    // clearing, true at the end the restoring.
    Code_SetArgumentRelative(1);

    // The error is caught inside the script, so the outermost dispatch counts as having run and
    // answers true.
    EXPECT_TRUE(PerformEventOnInstance(instance, instance, EVENT_TYPE_OTHER, EVENT_OTHER_USER0));
    EXPECT_EQ(g_levels, EVENT_MAX_DEPTH) << "32 levels ran and each asked for one more";
    EXPECT_EQ(g_catches, 1);
    EXPECT_EQ(g_caught,
              "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    EXPECT_EQ(g_depthAtCatch, EVENT_MAX_DEPTH);
    EXPECT_EQ(g_typeAtCatch, EVENT_TYPE_OTHER);
    EXPECT_EQ(g_objectAtCatch, 3);
    EXPECT_FALSE(g_relativeAtCatch);
    EXPECT_EQ(Event_GetDepth(), 0);
    EXPECT_EQ(g_EventContext.type, -1);
    EXPECT_EQ(g_EventContext.subtype, -2);
    EXPECT_EQ(g_EventContext.objectIndex, -1);
    EXPECT_TRUE(Code_GetArgumentRelative());
}

} // namespace
