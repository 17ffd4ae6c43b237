// Returns from called scripts in assembled games, whose codes the load-time check proves so that they
// run in the release loop: a return of a plain argument, of a local or of a value pops the frame in
// place, and everything that return does not cover takes the push and the return's own steps. The
// caller finds its self and other, its locals and its stack as it left them either way, and the
// arguments the callee was given are released.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Code/VM.h"
#include "Files/Function/Function_Array.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptMethod.h"
#include "VMOpsFixture.h"
#include "support/InstanceWorld.h"

namespace vm_return_game_test {

struct ReturnCase {
    const char* what;
    std::string source; // the game; main (the last code) is run with the fixture's self and other
    double expected;    // main's number
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.what;
}

// The programs read their arguments by name.
class VMReturnGameTest : public vmops::VMArgumentsFixture, public ::testing::WithParamInterface<ReturnCase> {
protected:
    // Runs the loaded main with the profiler on from the start or not, and checks the number it
    // returns and the calls the profiler counted for code 0, every mark it opened closed.
    void ExpectProfiledRun(bool onAtStart, double number, int64_t calls, const char* what) {
        Profiler_ClearMarks();
        g_ProfilerEnabled = onAtStart;
        RValue r = Execute(1);
        g_ProfilerEnabled = false;
        EXPECT_EQ(r.kind, VALUE_REAL) << what;
        if (r.kind == VALUE_REAL) {
            EXPECT_EQ(r.val, number) << what;
        }
        RValue_Destroy(&r);
        EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, qxvm::Loaded().codes.at(0)->m_index).calls, calls)
            << what;
        EXPECT_EQ(Profiler_Depth(), 0) << what << ": every mark that opened closed";
        Profiler_ClearMarks();
    }
};

void SetNumber(QxObjectBase* object, const char* name, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    RValue_Assign(object->GetOrCreateSlot(Code_Variable_Find(name)), &v);
}

TEST_P(VMReturnGameTest, TheCallerGoesOnWithItsOwnStateAndTheReturnedValue) {
    const ReturnCase& c = GetParam();
    // The method case binds a script to a struct by name.
    int32_t id = -1;
    if (!Code_Function_Find("method", &id)) Function_Add("method", F_Method, 2, true);
    // A sentinel under the call comes back only when the return left the caller's stack as it was.
    std::string source = c.source;
    for (size_t at = source.find("MAKE"); at != std::string::npos; at = source.find("MAKE"))
        source.replace(at, 4, m_make);
    Load(".var argument0 builtin\n.var argument1 builtin\n.var mark self\n" + source);
    ASSERT_TRUE(Script_Prepare());
    InstanceWorld world;
    CObject* object = world.AddObject(0, "obj");
    CInstance* self = world.AddInstance(object, 100000, INSTANCE_FLAG_CREATED);
    CInstance* other = world.AddInstance(object, 100001, INSTANCE_FLAG_CREATED);
    SetNumber(self, "mark", 1);
    SetNumber(other, "mark", 2);
    const int32_t main = int32_t(qxvm::Loaded().codes.size()) - 1;
    RValue r;
    RValue_SetUndefined(&r);
    const std::optional<std::string> error = CaptureScriptError([&] { r = Execute(main, self, other); });
    EXPECT_FALSE(error.has_value()) << c.what << ": " << error.value_or("");
    EXPECT_EQ(r.kind, VALUE_REAL) << c.what;
    if (r.kind == VALUE_REAL) {
        EXPECT_EQ(r.val, c.expected) << c.what;
    }
    RValue_Destroy(&r);
}

// main: 40 under the call's value (a sentinel), the call, then 100 * the value + the sentinel + self's
// mark * 1000 (1 for self, 2 if other had stayed in its place).
std::string Main(const std::string& call) {
    return ".code main\n push.i.e 40\n conv.i.v\n" + call +
           " push.i.e 100\n conv.i.v\n mul.v.v\n add.v.v\n push.v self.$mark$\n push.i 1000\n conv.i.v\n"
           " mul.v.v\n add.v.v\n ret.v\n";
}

INSTANTIATE_TEST_SUITE_P(
    Returns, VMReturnGameTest,
    ::testing::Values(
        ReturnCase{"the only argument, plain",
                   ".code id args=1\n push.v arg.$argument0$\n ret.v\n" +
                       Main(" push.i.e 5\n conv.i.v\n call.i id 1\n") + ".script id id\n",
                   1540},
        // A plain value that is no number: returned in its slot all the same.
        ReturnCase{"the only argument, a 64-bit integer",
                   ".code id args=1\n push.v arg.$argument0$\n ret.v\n" +
                       Main(" push.l 6\n conv.l.v\n call.i id 1\n") + ".script id id\n",
                   1640},
        ReturnCase{"the second of two arguments, both plain",
                   ".code second args=2\n push.v arg.$argument1$\n ret.v\n" +
                       Main(" push.i.e 6\n conv.i.v\n push.i.e 5\n conv.i.v\n call.i second 2\n") +
                       ".script second second\n",
                   1640},
        // The kept string's reference is the fixture's check that the argument was released.
        ReturnCase{"a plain argument beside a string, which is released",
                   ".code second args=2\n push.v arg.$argument1$\n ret.v\n" +
                       Main(" push.i.e 7\n conv.i.v\n push.s \"kept:text\"\n conv.s.v\n call.i MAKE 1\n"
                            " call.i second 2\n") +
                       ".script second second\n",
                   1740},
        ReturnCase{"an argument that holds a string: the push and the return as their own steps",
                   ".code first args=1\n push.v arg.$argument0$\n ret.v\n" +
                       Main(" push.s \"kept:text\"\n conv.s.v\n call.i MAKE 1\n call.i first 1\n"
                            " popz.v\n push.i.e 4\n conv.i.v\n") +
                       ".script first first\n",
                   1440},
        ReturnCase{"an argument past the call's count, padded undefined",
                   ".code second args=2\n push.v arg.$argument1$\n ret.v\n" +
                       Main(" push.i.e 3\n conv.i.v\n call.i second 1\n popz.v\n push.i.e 1\n conv.i.v\n") +
                       ".script second second\n",
                   1140},
        ReturnCase{"a local",
                   ".var n local\n.code keep args=1 locals=1\n push.v arg.$argument0$\n pop.v.v local.$n$\n"
                   " push.l.v $n$\n ret.v\n" +
                       Main(" push.i.e 8\n conv.i.v\n call.i keep 1\n") + ".script keep keep\n",
                   1840},
        ReturnCase{"a value worked out",
                   ".code twice args=1\n push.v arg.$argument0$\n push.i.e 2\n mul.i.v\n ret.v\n" +
                       Main(" push.i.e 4\n conv.i.v\n call.i twice 1\n") + ".script twice twice\n",
                   1840},
        ReturnCase{"from inside a with-block over other: the caller's self and other come back",
                   ".code inner args=1\n push.i.e -2\n pushenv inner_end\nbody:\n push.v arg.$argument0$\n"
                   " ret.v\ninner_end:\n popenv body\n push.i.e 0\n conv.i.v\n ret.v\n" +
                       Main(" push.i.e 9\n conv.i.v\n call.i inner 1\n") + ".script inner inner\n",
                   1940},
        ReturnCase{"a call inside the caller's with-block over other, whose self takes the value",
                   ".code id args=1\n push.v arg.$argument0$\n ret.v\n" +
                       Main(" push.i.e -2\n pushenv outer_end\nouter:\n push.i.e 3\n conv.i.v\n call.i id 1\n"
                            " pop.v.v self.$mark$\nouter_end:\n popenv outer\n push.i.e 3\n conv.i.v\n"
                            " call.i id 1\n") +
                       ".script id id\n",
                   1340},
        ReturnCase{
            "a method of a struct, which runs on the struct as self",
            ".var step self\n.var p local\n.code step args=1\n push.v self.$mark$\n"
            " push.v arg.$argument0$\n add.v.v\n ret.v\n"
            ".code setup locals=1\n call.i @@NewObject@@ 0\n pop.v.v local.$p$\n push.i.e 30\n"
            " conv.i.v\n push.l.v $p$\n pop.v.v stacktop.$mark$\n push.d 100000\n conv.d.v\n"
            " push.l.v $p$\n call.i method 2\n push.l.v $p$\n pop.v.v stacktop.$step$\n push.l.v $p$\n"
            " ret.v\n"
            ".code main locals=1\n push.i.e 40\n conv.i.v\n call.i setup 0\n pop.v.v local.$p$\n"
            " push.i.e 2\n conv.i.v\n push.l.v $p$\n push.l.v $p$\n push.v stacktop.$step$\n call.v 1\n"
            " push.i.e 100\n conv.i.v\n mul.v.v\n add.v.v\n push.v self.$mark$\n push.i 1000\n"
            " conv.i.v\n mul.v.v\n add.v.v\n ret.v\n.script step step\n.script setup setup\n",
            4240}),
    [](const ::testing::TestParamInfo<ReturnCase>& info) { return "case" + std::to_string(info.index); });

// A script call remembers what its id resolved to. Whatever changes what the id names resolves it
// again: here the script table changing under it (its entries freed, with their codes, and another
// added), the code named then being one that was not proven (the call takes the handler's road).
TEST_F(VMReturnGameTest, ACallResolvesItsScriptAgainOnceTheTableChanges) {
    Load(".var argument0 builtin\n.code id args=1\n push.v arg.$argument0$\n ret.v\n"
         ".code main\n push.i.e 5\n conv.i.v\n call.i id 1\n ret.v\n.script id id\n");
    ASSERT_TRUE(Script_Prepare());
    struct Step {
        const char* what;
        double expected;
    } const steps[] = {{"the loaded script, first resolved", 5},
                       {"the loaded script, as remembered", 5},
                       {"a script added in its place, not proven", 50},
                       {"that script, as remembered", 50},
                       {"another script added in its place", 500}};
    int32_t step = 0;
    for (const Step& s : steps) {
        if (step == 2 || step == 4) {
            // Script 0 is now one of the test's own, which returns 50 or 500 (the scripts freed take
            // their codes with them).
            Script_Free();
            const int32_t value = step == 2 ? 50 : 500;
            vmprog::AddScript("id",
                              vmprog::MakeCode({vmprog::PushE(value), vmprog::kConvIV, vmprog::kRetV}, 1));
        }
        RValue r = Execute(1);
        EXPECT_EQ(r.kind, VALUE_REAL) << s.what;
        if (r.kind == VALUE_REAL) {
            EXPECT_EQ(r.val, s.expected) << s.what;
        }
        RValue_Destroy(&r);
        ++step;
    }
}

// The instance the array-owner probe compares the current owner with.
QxObjectBase* g_ownerExpected = nullptr;

// 1 when the current array owner is g_ownerExpected, else 0.
void F_OwnerIsExpected(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result,
                   CurrentArrayOwner == int64_t(reinterpret_cast<intptr_t>(g_ownerExpected)) ? 1 : 0);
}

struct OwnerCase {
    const char* what;
    const char* callee; // the code "callee", one argument; its return pops its frame in place
};

// A callee that changes the array owner itself (the set-owner instruction, the builtin), directly or
// below a call of its own, gives its caller back the caller's self as the owner when it returns; one
// that leaves the owner alone returns without setting it.
TEST_F(VMReturnGameTest, TheCallerFindsItsSelfAsTheArrayOwnerAfterAReturn) {
    int32_t id = -1;
    if (!Code_Function_Find("owner_is_expected", &id))
        Function_Add("owner_is_expected", F_OwnerIsExpected, 0, true);
    if (!Code_Function_Find("@@array_set_owner@@", &id))
        Function_Add("@@array_set_owner@@", F_ArraySetOwner, 1, true);
    const OwnerCase cases[] = {
        {"no change", " push.v arg.$argument0$\n ret.v\n"},
        {"the set-owner instruction", " push.i 77\n setowner\n push.v arg.$argument0$\n ret.v\n"},
        {"the builtin", " push.i.e 77\n conv.i.v\n call.i @@array_set_owner@@ 1\n popz.v\n"
                        " push.v arg.$argument0$\n ret.v\n"},
        {"the builtin, then a call that returns in place",
         " push.i.e 77\n conv.i.v\n call.i @@array_set_owner@@ 1\n popz.v\n push.v arg.$argument0$\n"
         " call.i id 1\n ret.v\n"},
        {"a value returned after the set-owner instruction",
         " push.i 77\n setowner\n push.v arg.$argument0$\n push.i.e 1\n mul.i.v\n ret.v\n"},
    };
    for (const OwnerCase& c : cases) {
        Load(std::string(".var argument0 builtin\n.code id args=1\n push.v arg.$argument0$\n ret.v\n"
                         ".code callee args=1\n") +
             c.callee +
             ".code main\n push.i.e 5\n conv.i.v\n call.i callee 1\n call.i owner_is_expected 0\n"
             " push.i.e 10\n conv.i.v\n mul.v.v\n add.v.v\n ret.v\n.script id id\n.script callee callee\n");
        ASSERT_TRUE(Script_Prepare()) << c.what;
        InstanceWorld world;
        CObject* object = world.AddObject(0, "obj");
        CInstance* self = world.AddInstance(object, 100000, INSTANCE_FLAG_CREATED);
        g_ownerExpected = self;
        RValue r;
        RValue_SetUndefined(&r);
        const std::optional<std::string> error = CaptureScriptError([&] { r = Execute(2, self, self); });
        g_ownerExpected = nullptr;
        EXPECT_FALSE(error.has_value()) << c.what << ": " << error.value_or("");
        EXPECT_EQ(r.kind, VALUE_REAL) << c.what;
        // The callee's 5 and 10 for the owner found.
        if (r.kind == VALUE_REAL) {
            EXPECT_EQ(r.val, 15) << c.what;
        }
        RValue_Destroy(&r);
    }
}

// A method of a struct called from a code that runs on two instances of its own: the method runs on
// the struct, and whichever way its return pops its frame, the caller goes on with its own self and
// other and with its self as the array owner. main, run twice (the first call of a code takes the
// handler's road, the second the call in place): the returned value * 100 + self's mark * 1000 (1) +
// other's mark * 10000 (2) + 1 for the owner found; the struct's mark is 30.
TEST_F(VMReturnGameTest, AMethodsReturnGivesTheCallerItsSelfOtherAndArrayOwnerBack) {
    int32_t id = -1;
    if (!Code_Function_Find("method", &id)) Function_Add("method", F_Method, 2, true);
    if (!Code_Function_Find("owner_is_expected", &id))
        Function_Add("owner_is_expected", F_OwnerIsExpected, 0, true);
    struct Case {
        const char* what;
        const char* step;   // the method's code, with its header
        const char* pushed; // main's arguments, pushed before the struct and its member
        int32_t argc;
        double expected;
    } const cases[] = {
        {"the only argument", ".code step args=1\n push.v arg.$argument0$\n ret.v\n",
         " push.i.e 3\n conv.i.v\n", 1, 21301},
        {"the second of two arguments", ".code step args=2\n push.v arg.$argument1$\n ret.v\n",
         " push.i.e 4\n conv.i.v\n push.i.e 3\n conv.i.v\n", 2, 21401},
        {"a local",
         ".var n local\n.code step args=1 locals=1\n push.v arg.$argument0$\n pop.v.v local.$n$\n"
         " push.l.v $n$\n ret.v\n",
         " push.i.e 3\n conv.i.v\n", 1, 21301},
        {"a value worked out", ".code step args=1\n push.v arg.$argument0$\n push.i.e 2\n mul.i.v\n ret.v\n",
         " push.i.e 3\n conv.i.v\n", 1, 21601},
        {"the struct's own mark", ".code step args=1\n push.v self.$mark$\n ret.v\n",
         " push.i.e 3\n conv.i.v\n", 1, 24001},
        // The owner changed inside the method: the return's road for a frame that owns more.
        {"the only argument after the set-owner instruction",
         ".code step args=1\n push.i 77\n setowner\n push.v arg.$argument0$\n ret.v\n",
         " push.i.e 3\n conv.i.v\n", 1, 21301},
    };
    for (const Case& c : cases) {
        Load(std::string(".var argument0 builtin\n.var argument1 builtin\n.var mark self\n.var step self\n"
                         ".var p local\n") +
             c.step +
             ".code setup locals=1\n call.i @@NewObject@@ 0\n pop.v.v local.$p$\n push.i.e 30\n conv.i.v\n"
             " push.l.v $p$\n pop.v.v stacktop.$mark$\n push.d 100000\n conv.d.v\n push.l.v $p$\n"
             " call.i method 2\n push.l.v $p$\n pop.v.v stacktop.$step$\n push.l.v $p$\n ret.v\n"
             ".code main locals=1\n call.i setup 0\n pop.v.v local.$p$\n" +
             c.pushed + " push.l.v $p$\n push.l.v $p$\n push.v stacktop.$step$\n call.v " +
             std::to_string(c.argc) +
             "\n push.i.e 100\n conv.i.v\n mul.v.v\n push.v self.$mark$\n push.i 1000\n conv.i.v\n mul.v.v\n"
             " add.v.v\n push.v other.$mark$\n push.i 10000\n conv.i.v\n mul.v.v\n add.v.v\n"
             " call.i owner_is_expected 0\n add.v.v\n ret.v\n.script step step\n.script setup setup\n");
        ASSERT_TRUE(Script_Prepare()) << c.what;
        InstanceWorld world;
        CObject* object = world.AddObject(0, "obj");
        CInstance* self = world.AddInstance(object, 100000, INSTANCE_FLAG_CREATED);
        CInstance* other = world.AddInstance(object, 100001, INSTANCE_FLAG_CREATED);
        SetNumber(self, "mark", 1);
        SetNumber(other, "mark", 2);
        g_ownerExpected = self;
        for (int32_t run = 0; run < 2; ++run) {
            RValue r;
            RValue_SetUndefined(&r);
            const std::optional<std::string> error = CaptureScriptError([&] { r = Execute(2, self, other); });
            EXPECT_FALSE(error.has_value()) << c.what << ", run " << run << ": " << error.value_or("");
            EXPECT_EQ(r.kind, VALUE_REAL) << c.what << ", run " << run;
            if (r.kind == VALUE_REAL) {
                EXPECT_EQ(r.val, c.expected) << c.what << ", run " << run;
            }
            RValue_Destroy(&r);
        }
        g_ownerExpected = nullptr;
    }
}

// Switches the profiler on, as a game's debugger may between two calls.
void F_ProfilerOn(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_ProfilerEnabled = true;
    RValue_SetUndefined(&result);
}

// A call made while the profiler records opens the callee's mark and its return closes it, whether
// the profiler was on when the code started or was switched on just before the calls; a call made
// while it is off opens none. (The first call of a code takes the full road; the second is the one
// that could run in place.)
TEST_F(VMReturnGameTest, ACallWhileTheProfilerRecordsOpensAndClosesItsMark) {
    int32_t id = -1;
    if (!Code_Function_Find("profiler_on", &id)) Function_Add("profiler_on", F_ProfilerOn, 0, true);
    struct Case {
        const char* what;
        bool onAtStart;
        const char* beforeCalls; // main's instructions before its two calls of id
        int64_t calls;           // id's calls the profiler counts
    } const cases[] = {
        {"off", false, "", 0},
        {"on from the start", true, "", 2},
        {"switched on before the calls", false, " call.i profiler_on 0\n popz.v\n", 2},
    };
    for (const Case& c : cases) {
        Load(std::string(".var argument0 builtin\n.code id args=1\n push.v arg.$argument0$\n ret.v\n"
                         ".code main\n") +
             c.beforeCalls +
             " push.i.e 4\n conv.i.v\n call.i id 1\n popz.v\n push.i.e 5\n conv.i.v\n call.i id 1\n"
             " ret.v\n.script id id\n");
        ASSERT_TRUE(Script_Prepare()) << c.what;
        ExpectProfiledRun(c.onAtStart, 5, c.calls, c.what);
    }
}

// The same for a method of a struct, called through a local holding the struct (the member read and
// the call in one step) and through a local holding the method itself.
TEST_F(VMReturnGameTest, AMethodCallWhileTheProfilerRecordsOpensAndClosesItsMark) {
    int32_t id = -1;
    if (!Code_Function_Find("method", &id)) Function_Add("method", F_Method, 2, true);
    if (!Code_Function_Find("profiler_on", &id)) Function_Add("profiler_on", F_ProfilerOn, 0, true);
    struct Case {
        const char* what;
        bool onAtStart;
        const char* beforeCalls; // main's instructions before its two calls of the method
        const char* callee;      // main's pushes of the callee and its self value for call.v 1
        int64_t calls;           // the method's calls the profiler counts
    } const cases[] = {
        {"off, through the struct", false, "", " push.l.v $p$\n push.l.v $p$\n push.v stacktop.$step$\n", 0},
        {"on from the start, through the struct", true, "",
         " push.l.v $p$\n push.l.v $p$\n push.v stacktop.$step$\n", 2},
        {"switched on before the calls, through the struct", false, " call.i profiler_on 0\n popz.v\n",
         " push.l.v $p$\n push.l.v $p$\n push.v stacktop.$step$\n", 2},
        {"on from the start, through the method", true, "", " push.l.v $p$\n push.l.v $f$\n", 2},
        {"switched on before the calls, through the method", false, " call.i profiler_on 0\n popz.v\n",
         " push.l.v $p$\n push.l.v $f$\n", 2},
    };
    for (const Case& c : cases) {
        const std::string call = std::string(" push.i.e 4\n conv.i.v\n") + c.callee + " call.v 1\n";
        Load(std::string(".var argument0 builtin\n.var step self\n.var p local\n.var f local\n"
                         ".code step args=1\n push.v arg.$argument0$\n ret.v\n"
                         ".code main locals=2\n call.i @@NewObject@@ 0\n pop.v.v local.$p$\n push.d 100000\n"
                         " conv.d.v\n push.l.v $p$\n call.i method 2\n pop.v.v local.$f$\n push.l.v $f$\n"
                         " push.l.v $p$\n pop.v.v stacktop.$step$\n") +
             c.beforeCalls + call + " popz.v\n" + call + " ret.v\n.script step step\n");
        ASSERT_TRUE(Script_Prepare()) << c.what;
        ExpectProfiledRun(c.onAtStart, 4, c.calls, c.what);
    }
}

// The code whose proof the probe below takes away, as the load-time check does when it changes one.
CCode* g_proofTaken = nullptr;

void F_TakeProof(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_proofTaken->m_maxStackDepth = -1;
    g_proofTaken->m_pVM->ForgetEntry();
    RValue_SetUndefined(&result);
}

// A caller whose proof is taken away while its callee runs goes on after the return in place at its
// next instruction, in the checking loop, for every kind of return that pops in place.
TEST_F(VMReturnGameTest, ACallerThatLostItsProofWhileItsCalleeRanGoesOnAtItsNextInstruction) {
    int32_t id = -1;
    if (!Code_Function_Find("take_proof", &id)) Function_Add("take_proof", F_TakeProof, 0, true);
    struct Case {
        const char* what;
        const char* callee; // the code "callee"; its arguments 5 and 6 (5 alone for one argument)
        const char* call;   // main's call of it
        double expected;    // 40 + 100 * the value returned
    } const cases[] = {
        {"the only argument",
         ".code callee args=1\n call.i take_proof 0\n popz.v\n push.v arg.$argument0$\n ret.v\n",
         " push.i.e 5\n conv.i.v\n call.i callee 1\n", 540},
        {"the second of two arguments",
         ".code callee args=2\n call.i take_proof 0\n popz.v\n push.v arg.$argument1$\n ret.v\n",
         " push.i.e 6\n conv.i.v\n push.i.e 5\n conv.i.v\n call.i callee 2\n", 640},
        {"a local",
         ".var n local\n.code callee args=1 locals=1\n push.v arg.$argument0$\n pop.v.v local.$n$\n"
         " call.i take_proof 0\n popz.v\n push.l.v $n$\n ret.v\n",
         " push.i.e 5\n conv.i.v\n call.i callee 1\n", 540},
        {"a value worked out",
         ".code callee args=1\n call.i take_proof 0\n popz.v\n push.v arg.$argument0$\n push.i.e 2\n"
         " mul.i.v\n ret.v\n",
         " push.i.e 5\n conv.i.v\n call.i callee 1\n", 1040},
    };
    for (const Case& c : cases) {
        Load(std::string(".var argument0 builtin\n.var argument1 builtin\n") + c.callee +
             ".code main\n push.i.e 40\n conv.i.v\n" + c.call +
             " push.i.e 100\n conv.i.v\n mul.v.v\n add.v.v\n ret.v\n.script callee callee\n");
        ASSERT_TRUE(Script_Prepare()) << c.what;
        CCode* const main = qxvm::Loaded().codes.at(1);
        // Both run in the release loop until the probe: the return is the proven loop's.
        ASSERT_GE(main->m_maxStackDepth, 0) << c.what;
        ASSERT_GE(qxvm::Loaded().codes.at(0)->m_maxStackDepth, 0) << c.what;
        g_proofTaken = main;
        RValue r;
        RValue_SetUndefined(&r);
        const std::optional<std::string> error = CaptureScriptError([&] { r = Execute(1); });
        g_proofTaken = nullptr;
        EXPECT_FALSE(error.has_value()) << c.what << ": " << error.value_or("");
        EXPECT_EQ(r.kind, VALUE_REAL) << c.what;
        if (r.kind == VALUE_REAL) {
            EXPECT_EQ(r.val, c.expected) << c.what;
        }
        RValue_Destroy(&r);
        EXPECT_EQ(main->m_maxStackDepth, -1) << c.what << ": the probe ran";
    }
}

// Writes a try record's address into the running frame's record without the frame owning it, as the
// stack keeps the address of a freed record after a return from inside a try: the next frame pushed
// in the same place finds it there.
void F_LeaveTryRecord(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    VMFrameIO::Set(g_CurrentVMExec->fp, offsetof(VMFrame, tryRecord),
                   reinterpret_cast<JSTryRecord*>(uintptr_t(64)));
    RValue_SetUndefined(&result);
}
// 1 when the running frame has no try record, else 0.
void F_NoTryRecord(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(
        &result,
        VMFrameIO::Get<JSTryRecord*>(g_CurrentVMExec->fp, offsetof(VMFrame, tryRecord)) == nullptr ? 1 : 0);
}

// A frame starts with no try record whatever lay where it is pushed, on each of the push's roads: a
// callee that names no local and keeps none, and one that keeps its locals in its local values. Each
// is called twice after a callee that left an address there (the first call of a code takes the
// handler's road, the second is pushed in place).
TEST_F(VMReturnGameTest, AFramePushedWhereAnotherLayStartsWithNoTryRecord) {
    int32_t id = -1;
    if (!Code_Function_Find("leave_try_record", &id))
        Function_Add("leave_try_record", F_LeaveTryRecord, 0, true);
    if (!Code_Function_Find("no_try_record", &id)) Function_Add("no_try_record", F_NoTryRecord, 0, true);
    const struct Case {
        const char* what;
        const char* callee; // the code "callee", one argument, returning no_try_record's answer
    } cases[] = {
        {"no local", ".code callee args=1\n call.i no_try_record 0\n ret.v\n"},
        {"a local in the local values",
         ".var n local\n.code callee args=1 locals=1\n push.v arg.$argument0$\n pop.v.v local.$n$\n"
         " call.i no_try_record 0\n push.l.v $n$\n add.v.v\n ret.v\n"},
    };
    for (const Case& c : cases) {
        // main: leaves(1), callee(0), twice; the sum of the callee's answers (each 1 plus its argument).
        Load(
            std::string(".var argument0 builtin\n.code leaves args=1\n call.i leave_try_record 0\n ret.v\n") +
            c.callee +
            ".code main\n push.i.e 1\n conv.i.v\n call.i leaves 1\n popz.v\n push.i.e 0\n conv.i.v\n"
            " call.i callee 1\n push.i.e 1\n conv.i.v\n call.i leaves 1\n popz.v\n push.i.e 0\n conv.i.v\n"
            " call.i callee 1\n add.v.v\n ret.v\n.script leaves leaves\n.script callee callee\n");
        ASSERT_TRUE(Script_Prepare()) << c.what;
        RValue r;
        RValue_SetUndefined(&r);
        const std::optional<std::string> error = CaptureScriptError([&] { r = Execute(2); });
        EXPECT_FALSE(error.has_value()) << c.what << ": " << error.value_or("");
        EXPECT_EQ(r.kind, VALUE_REAL) << c.what;
        if (r.kind == VALUE_REAL) {
            EXPECT_EQ(r.val, 2) << c.what;
        }
        RValue_Destroy(&r);
    }
}

} // namespace vm_return_game_test
