// The event builtins in assembled games run by the virtual machine: which code each call runs and on
// which instance, what it gives back, the climb of event_inherited, the delivery of
// event_perform_async at the next asynchronous pass, the nesting limit caught by a script and the
// run it ends through event_perform; and the entry points of compiled code against their builtins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "Files/Function/Function_Event.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Event.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/AssembledGameFixture.h"
#include "support/BuiltinCall.h"
#include "support/DeathTestSharing.h"
#include "support/ErrorStateFixture.h"
#include "support/GameAssembly.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

using gameasm::Call;
using gameasm::Code;
using gameasm::Discard;
using gameasm::Push;

// note(expression)
std::string Note(const std::string& expression) {
    // The expression must leave one value on the stack: the call takes it as its single argument,
    // and popz.v drops the undefined that note gives back. The stack is level again, so these
    // pieces can be strung together in any number.
    return expression + " call.i note 1\n popz.v\n";
}
// The leading quote marks the text as a string literal, the same notation the entry calls use for
// their kind names.
std::string NoteText(const std::string& text) {
    return Note(Push("'" + text));
}
// try { body } catch (e) { caught(e) }
std::string TryCatch(const std::string& label, const std::string& body) {
    // The handler calls whatever builtin is registered as caught: CaughtBuiltin in the fixture's
    // games, LeaveBuiltin in the death test's child. The same script text can therefore record a
    // catch or end the process.
    return gameasm::TryCatch(label, body, "caught");
}

// ---- what the games' test builtins saw ----

std::vector<std::string> g_notes;

// Gives "@2" for an instance of object 2 and "@-" for null or a self that is not an instance. The
// kind is read through the base class first, because m_objectIndex exists only when self really is
// a CInstance.
std::string ObjectOf(CInstance* self) {
    const QxObjectBase* object = self;
    if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return "@-";
    return "@" + std::to_string(self->m_objectIndex);
}

// Reals and booleans share one form, so true and 1.0 both come out as "1"; a note cannot tell them
// apart, and tests that care about the kind use CallNamed instead.
std::string Shown(const RValue& v) {
    switch (RValue_Kind(&v)) {
    case VALUE_STRING:
        return RValue_StringText(&v);
    case VALUE_REAL:
    case VALUE_BOOL: {
        char text[32];
        snprintf(text, sizeof text, "%g", v.val);
        return text;
    }
    case VALUE_UNDEFINED:
        return "undefined";
    default:
        // A kind without a text form is still named, so an unexpected value shows up in the failed
        // comparison.
        return "<kind " + std::to_string(RValue_Kind(&v)) + ">";
    }
}

// note(value): the value as text and the object of self.
void NoteBuiltin(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // Notes are kept in the order they ran. An event started inside an argument notes itself
    // before the outer note does, which is why "base u0@2" comes ahead of the "1@2" for the call's
    // result.
    g_notes.push_back((argc > 0 ? Shown(args[0]) : "") + ObjectOf(self));
    RValue_SetUndefined(&result);
}

// entry(kind, a, b, c): the entry point of compiled code that matches the builtin, noted as "=result".
void EntryBuiltin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const std::string kind = argc > 0 ? RValue_StringText(&args[0]) : "";
    // Reads a numeric argument with its fraction cut off; an argument that was not passed reads as
    // 0.
    auto n = [&](int32_t i) { return argc > i ? int32_t(args[i].val) : 0; };
    // An unknown kind leaves this value, so a misspelt name in a test game is noted as "=-1"
    // rather than as a believable 0 or 1.
    double r = -1;
    if (kind == "inherited") {
        r = Event_Inherited(self, other);
    } else if (kind == "perform") {
        r = Event_Perform(self, other, n(1), n(2));
    } else if (kind == "user") {
        r = Event_PerformUser(self, other, n(1));
    } else if (kind == "object") {
        r = Event_PerformObject(self, other, n(1), n(2), n(3));
    } else if (kind == "user_of") {
        // User event n(2) on the first instance of object n(1), with self as other.
        CInstance* target = nullptr;
        // The second condition ends the walk at the first match. Without a match target stays
        // null, and Event_PerformUser then gives false.
        for (CInstance* i = CurrentRoom->m_pActiveFirst; i != nullptr && target == nullptr; i = i->m_pRoomNext) {
            if (i->m_objectIndex == n(1)) target = i;
        }
        r = Event_PerformUser(target, self, n(2));
    } else if (kind == "async") {
        // The counter has to be read before the call, because the id given back is compared with
        // what the counter held when the request was made. The result is noted as 1 for a match,
        // so expected notes need not know the id itself.
        const int32_t expected = g_AsyncRequestId;
        r = Event_PerformAsync(nullptr, nullptr, n(1), n(2)) == expected ? 1 : 0;
    }
    // The "=" keeps an entry point's result apart from values written by note. The number is
    // wrapped as a real so that Shown formats it like the others: a true result reads "=1@2".
    g_notes.push_back("=" + Shown(RValue{{r}, 0, VALUE_REAL}) + ObjectOf(self));
    RValue_SetUndefined(&result);
}

// caught(e): the message and where the dispatch stands while the catch runs.
struct Catch {
    std::string message;
    // Copied from Event_GetDepth and g_EventContext while the handler is still running; after the
    // run the chain has unwound and these values are gone.
    int32_t depth, type, subtype, object;
    bool argumentRelative;
};
std::vector<Catch> g_catches;
// Records an entry even when the caught value is no object or has no string message; the message
// is then empty, so the number of entries still equals the number of catches.
void CaughtBuiltin(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    std::string message;
    if (argc > 0 && RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj != nullptr) {
        // The variable may be absent, hence the null check before its kind is read.
        const RValue* m = args[0].pObj->FindVariable("message");
        if (m != nullptr && RValue_Kind(m) == VALUE_STRING) message = RValue_StringText(m);
    }
    g_catches.push_back({message, Event_GetDepth(), g_EventContext.type, g_EventContext.subtype,
                         g_EventContext.objectIndex, Code_GetArgumentRelative()});
    RValue_SetUndefined(&result);
}
// where(): the same without a message, noted.
void WhereBuiltin(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The whole state goes into one string, so comparing two notes compares depth, event, object
    // and the argument-relative flag at once.
    g_notes.push_back("depth " + std::to_string(Event_GetDepth()) + " event " + std::to_string(g_EventContext.type) +
                      "," + std::to_string(g_EventContext.subtype) + " object " +
                      std::to_string(g_EventContext.objectIndex) + " relative " +
                      std::to_string(Code_GetArgumentRelative()));
    RValue_SetUndefined(&result);
}
// leave(): ends the process with status 3 (a catch that must never run).
void LeaveBuiltin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    // _exit skips exit handlers and static destructors, so nothing that runs on the way out can
    // replace status 3.
    _exit(3);
}

// These names must be registered before a game that calls them is run. The count of -1 goes with
// entry because its calls pass from one to four arguments, depending on the kind.
void AddTestBuiltins() {
    Function_Add("note", NoteBuiltin, 1, false);
    Function_Add("entry", EntryBuiltin, -1, false);
    Function_Add("caught", CaughtBuiltin, 1, false);
    Function_Add("where", WhereBuiltin, 0, false);
    Function_Add("leave", LeaveBuiltin, 0, false);
}

// Runs assembled games with the recording builtins in place. The records are globals that outlive
// a test, so SetUp empties them; a test that runs several games must also clear g_notes between
// runs.
class EventGameTest : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        AddTestBuiltins();
        g_notes.clear();
        g_catches.clear();
    }
    // With 0 frames the room starts and Create events run but no Step does; tests that need Steps
    // or the asynchronous pass ask for one or more frames. Gives the run's status, 0 for a normal
    // end.
    int Run(const std::string& source, int32_t frames) { return RunGame(source, frames); }
};

// Objects 0 (base), 1 (mid, parent base), 2 (child, parent mid) and 3 (other, no parent); a room with
// one child and one other instance. createBody runs in the child's Create event.
std::string FamilyGame(const std::string& createBody) {
    // User event n is event 7 with subtype 10 + n, so ".event 7 11" is user event 1. That one
    // exists at all three levels of the chain; user event 0 only at the base, 3 at child and mid
    // but not the base, and 2 only on the unrelated object. These gaps are what the tests rely on.
    // Objects are numbered by the order of their .object lines.
    return Code("BaseU0", NoteText("base u0")) + Code("BaseO30", NoteText("base o30")) +
           Code("BaseU1", NoteText("base u1") + Discard(Call("event_inherited"))) +
           Code("MidU1", NoteText("mid u1") + Discard(Call("event_inherited"))) +
           Code("MidU3", NoteText("mid u3") + Discard(Call("entry", {"'inherited"}))) +
           Code("ChildU1", NoteText("child u1") + Discard(Call("event_inherited"))) +
           Code("ChildU3", NoteText("child u3") + Discard(Call("entry", {"'inherited"}))) +
           Code("OtherU2", NoteText("other u2")) + Code("ChildCreate", createBody) +
           ".object obj_base\n.event 7 10 BaseU0\n.event 7 30 BaseO30\n.event 7 11 BaseU1\n"
           ".object obj_mid parent=0\n.event 7 11 MidU1\n.event 7 13 MidU3\n"
           ".object obj_child parent=1\n.event 0 0 ChildCreate\n.event 7 11 ChildU1\n.event 7 13 ChildU3\n"
           ".object obj_other\n.event 7 12 OtherU2\n"
           ".room rm_family\n.instance 0 0 3 100001\n.instance 0 0 2 100002\n.rooms 0\n";
}

// Every case puts its body in the child's Create event, so a passing note ends in "@2" even when
// the code belongs to another object: inheritance and event_perform_object change the code, not
// self.
TEST_F(EventGameTest, EachCallRunsTheCodeItNamesOnSelf) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> notes;
    };
    // In the first case neither the child nor mid has user event 0, so the search climbs to the
    // base: its code notes "base u0@2", then the outer note writes the true result as "1@2". In
    // the climbing case each level notes itself before calling event_inherited, which gives child,
    // mid, base; the call made in the base finds no parent and adds nothing.
    const Case cases[] = {
        {"event_perform runs the inherited user event and gives true", Note(Call("event_perform", {"7", "10"})),
         {"base u0@2", "1@2"}},
        {"event_user(0) runs the same code and writes no result", Note(Call("event_user", {"0"})),
         {"base u0@2", "undefined@2"}},
        {"event_user(20) is Other subtype 30", Discard(Call("event_user", {"20"})), {"base o30@2"}},
        {"an event no object in the chain has runs nothing, still dispatched",
         Note(Call("event_perform", {"7", "99"})) + Note(Call("event_perform_object", {"3", "7", "99"})),
         {"1@2", "1@2"}},
        {"event_perform_object runs another object's code on self",
         Note(Call("event_perform_object", {"3", "7", "12"})), {"other u2@2", "1@2"}},
        {"event_inherited climbs one level per call and stops at an object without a parent",
         Discard(Call("event_user", {"1"})), {"child u1@2", "mid u1@2", "base u1@2"}},
        {"a user event self's own object lacks, and an object that does not exist",
         Note(Call("event_user", {"2"})) + Note(Call("event_perform_object", {"77", "7", "12"})),
         {"undefined@2", "1@2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing before and unloading after makes each case start with no notes and no loaded
        // game, so one case cannot supply another's expected output.
        g_notes.clear();
        EXPECT_EQ(Run(FamilyGame(c.body), 0), 0) << m_output;
        EXPECT_EQ(g_notes, c.notes);
        // The run's status alone is not enough here: the test also requires that no script error
        // was flagged along the way.
        EXPECT_FALSE(g_ErrorOccurred) << m_output;
        UnloadGame();
    }
}

// Runs each event twice, once through the builtin and once through its entry point, and expects
// the same code to run. The results are noted differently: note writes "1@2", entry writes "=1@2".
TEST_F(EventGameTest, TheEntryPointsOfCompiledCodeGiveWhatTheirBuiltinsGive) {
    struct Case {
        const char* what;
        std::string builtin, entry;
        std::vector<std::string> builtinNotes, entryNotes;
    };
    // The user case discards the builtin's result because event_user writes none, while its entry
    // point does return one. The climbing case needs two events, since the inherited call sits in
    // the event code: user event 1 uses the builtin and 3 uses the entry point. The base lacks
    // user event 3, so mid's call runs nothing yet gives 1, noted before the child's own 1.
    const Case cases[] = {
        {"perform", Note(Call("event_perform", {"7", "10"})), Discard(Call("entry", {"'perform", "7", "10"})),
         {"base u0@2", "1@2"}, {"base u0@2", "=1@2"}},
        {"perform without an event", Note(Call("event_perform", {"8", "0"})),
         Discard(Call("entry", {"'perform", "8", "0"})), {"1@2"}, {"=1@2"}},
        {"user", Discard(Call("event_user", {"20"})), Discard(Call("entry", {"'user", "20"})), {"base o30@2"},
         {"base o30@2", "=1@2"}},
        {"object", Note(Call("event_perform_object", {"3", "7", "12"})),
         Discard(Call("entry", {"'object", "3", "7", "12"})), {"other u2@2", "1@2"}, {"other u2@2", "=1@2"}},
        {"inherited, climbing", Discard(Call("event_user", {"1"})), Discard(Call("event_user", {"3"})),
         {"child u1@2", "mid u1@2", "base u1@2"}, {"child u3@2", "mid u3@2", "=1@2", "=1@2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_notes.clear();
        EXPECT_EQ(Run(FamilyGame(c.builtin), 0), 0) << m_output;
        EXPECT_EQ(g_notes, c.builtinNotes);
        // The first game must go before the second is loaded, and the notes are emptied so that
        // the entry point's run is judged alone.
        UnloadGame();
        g_notes.clear();
        EXPECT_EQ(Run(FamilyGame(c.entry), 0), 0) << m_output;
        EXPECT_EQ(g_notes, c.entryNotes);
        UnloadGame();
    }
}

TEST_F(EventGameTest, EventPerformUserActsOnTheInstanceItIsGiven) {
    // The child asks for user event 2 of the other instance (object 3): its code runs on that instance.
    EXPECT_EQ(Run(FamilyGame(Discard(Call("entry", {"'user_of", "3", "2"}))), 0), 0) << m_output;
    // The suffixes are the point: "@3" shows the event ran with the target as self, and "@2" that
    // the child is self again once the call has returned.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"other u2@3", "=1@2"}));
}

TEST_F(EventGameTest, AsyncEventsReachEveryInstanceWithTheMapAsAsyncLoadAndTheMapGoesAfterwards) {
    // obj_source (0) posts a map {"k": 5} in its Create and checks in each Step that the map exists;
    // obj_receiver (1) notes async_load's "k" in its Async Save-Load event; obj_none (2) has none.
    const std::string game =
        ".var m global\n.varcounts 1 0 0\n" +
        Code("SourceCreate", Call("ds_map_create") + " pop.v.v global.$m$\n" +
                                 Discard(Call("ds_map_add", {"global.$m$", "'k", "5"})) +
                                 Note(Call("event_perform_async", {"72", "global.$m$"}))) +
        Code("SourceStep", Note(Call("ds_exists", {"global.$m$", "1"}))) +
        Code("ReceiverAsync", Note(Call("ds_map_find_value", {"builtin.$async_load$", "'k"}))) +
        ".object obj_source\n.event 0 0 SourceCreate\n.event 3 0 SourceStep\n"
        ".object obj_receiver\n.event 7 72 ReceiverAsync\n.object obj_none\n"
        ".room rm_async\n.instance 0 0 0 100001\n.instance 0 0 1 100002\n.instance 0 0 2 100003\n"
        ".instance 0 0 1 100004\n.rooms 0\n";
    // Two frames are needed to see both sides of the delivery. Create notes "undefined@0", as the
    // builtin gives no value; the first Step still finds the map, "1@0"; both receivers then read
    // 5 from it; the second Step finds it gone, "0@0". That the second receiver also reads 5 shows
    // the map lasts until the whole pass is done.
    EXPECT_EQ(Run(game, 2), 0) << m_output;
    EXPECT_EQ(g_notes, (std::vector<std::string>{"undefined@0", "1@0", "5@1", "5@1", "0@0"}));
    // No map is current once the delivery is over.
    EXPECT_EQ(g_AsyncLoadMap, -1);
}

// No map is made here and -1 is passed in its place, so the test covers the returned id alone; the
// note "=1@0" means the id equalled the counter's value before the call.
TEST_F(EventGameTest, EventPerformAsyncGivesTheQueuedRequestsIdToCompiledCode) {
    const std::string game = Code("Create", Discard(Call("entry", {"'async", "72", "-1"}))) +
                             ".object obj_a\n.event 0 0 Create\n.room rm\n.instance 0 0 0 100001\n.rooms 0\n";
    // One frame lets the queued request go through an asynchronous pass too, which must cope with
    // the missing map.
    EXPECT_EQ(Run(game, 1), 0) << m_output;
    EXPECT_EQ(g_notes, (std::vector<std::string>{"=1@0"}));
}

// Uses event_perform_object because its depth failure can be caught by a script; the same failure
// through event_perform ends the run, as the next test shows.
TEST_F(EventGameTest, ACaughtRecursionFailureLeavesTheDispatchAsItWas) {
    // User event 0 calls itself through event_perform_object inside a try; the Create event starts the
    // chain and notes where the dispatch stands before and after.
    const std::string game = Code("User0", NoteText("level") + TryCatch("handler", Discard(Call(
                                                                  "event_perform_object", {"0", "7", "10"})))) +
                             Code("Create", Discard(Call("where")) +
                                                Discard(Call("event_perform_object", {"0", "7", "10"})) +
                                                Discard(Call("where"))) +
                             ".object obj_loop\n.event 0 0 Create\n.event 7 10 User0\n"
                             ".room rm\n.instance 0 0 0 100001\n.rooms 0\n";
    EXPECT_EQ(Run(game, 0), 0) << m_output;
    // The Create event is the first level: 31 user events run, the dispatch of a 32nd is refused.
    ASSERT_EQ(g_notes.size(), 33u);
    // The size is asserted first because front and back are undefined on an empty vector. With the
    // limit at 32 the count is 1 where note + 31 levels + 1 where note = 33.
    EXPECT_EQ(g_notes.front(), g_notes.back()) << "the dispatch is back where it was before the chain";
    EXPECT_EQ(std::count(g_notes.begin(), g_notes.end(), "level@0"), EVENT_MAX_DEPTH - 1);
    // Every level has its own try, but only the innermost sees the failure; once it is handled,
    // the outer calls return normally and their handlers stay idle.
    ASSERT_EQ(g_catches.size(), 1u);
    EXPECT_EQ(g_catches[0].message,
              "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    // The refused dispatch is not counted: the handler runs in the innermost user event, at level
    // 32, and the context still names that event and object.
    EXPECT_EQ(g_catches[0].depth, EVENT_MAX_DEPTH);
    EXPECT_EQ(g_catches[0].type, EVENT_TYPE_OTHER);
    EXPECT_EQ(g_catches[0].subtype, EVENT_OTHER_USER0);
    EXPECT_EQ(g_catches[0].object, 0);
    // The Create event itself has been left as well, so no level stays counted after the run.
    EXPECT_EQ(Event_GetDepth(), 0);
}

// The run ends the process, so it happens in a death test's child. Status 1 with the message means
// the failure went past the script's try; status 3 would mean the handler had run.
TEST_F(EventGameTest, ARecursionFailureThroughEventPerformEndsTheRunPastTheScriptsTry) {
    SharedTempDir dir{"QX_EVENT_RECURSION_DIR"}; // shared with the death test's child
    const std::string game =
        Code("User0", TryCatch("handler", Discard(Call("event_perform", {"7", "10"})))) +
        Code("Create", Discard(Call("event_perform", {"7", "10"}))) +
        ".object obj_loop\n.event 0 0 Create\n.event 7 10 User0\n.room rm\n.instance 0 0 0 100001\n.rooms 0\n";
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(game, &image, &error)) << error;
    // In the threadsafe style the child starts the test again from the top, so it assembles and
    // writes this file too; the shared directory gives both processes the same path.
    std::string path = dir.File("loop.unx");
    ASSERT_TRUE(qxgame::WriteFile(path, image.game, &error)) << error;
    auto run = [&path] {
        // A catch that ran would end the child with status 3.
        Function_FreeAll();
        // Registered under the handler's name after the table was emptied, so the script's catch
        // reaches LeaveBuiltin and not the recorder added in SetUp.
        Function_Add("caught", LeaveBuiltin, 1, false);
        // Death tests match their pattern against standard error only, so whatever the runner
        // prints to standard output is sent there.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::vector<std::string> args = {"qxvm", "--frames", "1", path};
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which must stay alive and unchanged until
        // Main returns.
        for (std::string& a : args) argv.push_back(a.data());
        exit(qxvm::Main(int(argv.size()), argv.data()));
    };
    // Has to be set before EXPECT_EXIT, which reads the style when it starts the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
        "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
}

// ---- targets that are not instances, arguments ----

// The registered entry of the builtin (the event builtins are registered when missing).
const BuiltinFunctionEntry* Entry(const char* name) {
    return RegisteredEntry(name, Function_Event_Register);
}

// Calls the builtin as the virtual machine does (the current builtin named); the error it raised, if
// any, and the result kind and value.
struct Outcome {
    // Empty when the call came back without raising an error.
    std::optional<std::string> error;
    // Stays VALUE_UNSET when the call raised, since no result was read.
    int32_t kind;
    double value;
};
// Works without a game: the builtin is called directly, with its error caught and its result taken
// apart.
Outcome CallNamed(const char* name, std::vector<RValue> args, CInstance* self) {
    const BuiltinFunctionEntry* entry = Entry(name);
    // EXPECT is used because the ASSERT macros cannot stand in a function that returns a value.
    EXPECT_NE(entry, nullptr) << name;
    // Error messages carry the name of the current builtin, so the scope must cover the whole
    // call.
    CurrentBuiltinScope scope(entry);
    Outcome outcome{std::nullopt, VALUE_UNSET, 0.0};
    outcome.error = CaptureScriptError([&] {
        RValue result = CallBuiltin(entry->m_function, args, self);
        outcome.kind = RValue_Kind(&result);
        // NaN compares unequal to everything, itself included, so a check on the value cannot pass
        // by accident when the result is not a number.
        outcome.value = outcome.kind == VALUE_BOOL || outcome.kind == VALUE_REAL ? result.val : NAN;
        // The result is released here, after its kind and value were copied out.
        RValue_Destroy(&result);
    });
    return outcome;
}

class EventTargetTest : public ErrorStateFixture {};

TEST_F(EventTargetTest, EventInheritedOutsideAnyEventOrWithAStructAsSelfIsRefused) {
    InstanceWorld world;
    world.AddObject(0, "obj_parent");
    CObject* child = world.AddObject(1, "obj_child");
    // Without a parent event_inherited would have nowhere to climb, and the accepted call below
    // would prove less.
    child->m_parentIndex = 0;
    CInstance* instance = world.AddInstance(child, 100001, INSTANCE_FLAG_CREATED);
    TestObject structSelf;
    // Builtins take self as CInstance* even when it is a struct, so the cast imitates a call made
    // from a struct's method.
    CInstance* asSelf = reinterpret_cast<CInstance*>(structSelf.Get());
    const std::string refused = "Attempt to dispatch event on non-instance object";

    // The context names user event 0 but no object whose event is running, and the climb needs
    // that object as its starting point.
    g_EventContext = {EVENT_TYPE_OTHER, EVENT_OTHER_USER0, 0, -1, -1};
    EXPECT_EQ(CallNamed("event_inherited", {}, instance).error, refused) << "outside any event";
    // Now the climb goes from object 1 to its parent 0. The parent has no events, and that is no
    // error. The context stays valid for the struct calls below, so their refusal can come only
    // from the kind of self.
    g_EventContext.objectIndex = 1;
    EXPECT_EQ(CallNamed("event_inherited", {}, instance).error, std::nullopt) << "inside the child's event";
    EXPECT_EQ(CallNamed("event_inherited", {}, asSelf).error, refused) << "a struct as self";
    EXPECT_EQ(CallNamed("event_perform_object", {Real(0), Real(7), Real(10)}, asSelf).error, refused);
}

// Null differs from a struct as self: nothing is raised, and the result is false. On a real
// instance an event that no object has still gives true.
TEST_F(EventTargetTest, ANullSelfIsNotDispatchedTo) {
    InstanceWorld world;
    world.AddObject(0, "obj_a");
    struct Case {
        const char* name;
        std::vector<RValue> args;
    };
    const Case cases[] = {{"event_perform", {Real(7), Real(10)}},
                          {"event_perform_object", {Real(0), Real(7), Real(10)}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = CallNamed(c.name, c.args, nullptr);
        EXPECT_EQ(o.error, std::nullopt);
        EXPECT_EQ(o.kind, VALUE_BOOL);
        EXPECT_EQ(o.value, 0.0);
    }
    // event_user writes no result, so only the absence of an error can be checked; the entry point
    // on the next line supplies the false.
    EXPECT_EQ(CallNamed("event_user", {Real(0)}, nullptr).error, std::nullopt);
    EXPECT_FALSE(Event_PerformUser(nullptr, nullptr, 0));
}

TEST_F(EventTargetTest, MissingAndWrongArgumentsGiveTheAccessorsMessages) {
    InstanceWorld world;
    // Self is a proper instance, so an error can come only from the arguments.
    CInstance* instance = world.AddInstance(world.AddObject(0, "obj_a"), 100001, INSTANCE_FLAG_CREATED);
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    // Messages count arguments from 1, and a missing one reads as undefined: event_perform with 7
    // alone complains about argument 2. In the event_perform_object case the arguments around "x"
    // are valid, so the string is the one named.
    const Case cases[] = {
        {"event_perform", {Real(7)}, "event_perform argument 2 incorrect type (undefined) expecting a Number (QxGI32)"},
        {"event_user", {}, "event_user argument 1 incorrect type (undefined) expecting a Number (QxGI32)"},
        {"event_perform_object", {Real(0), Str("x"), Real(1)},
         "event_perform_object argument 2 incorrect type (string) expecting a Number (QxGI32)"},
        {"event_perform_async", {Real(72)},
         "event_perform_async argument 2 incorrect type (undefined) expecting a Number (QxGI32)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CallNamed(c.name, c.args, instance).error, c.message);
    }
}

} // namespace
