// A script frame's locals without a Locals object: numbers stored and read in place make none, and
// anything that asks for the frame's locals (a general store or read, the debugger, an error leaving
// the frames) sees the same values as if the object had been made at the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/QxObjectBase.h"
#include "VMOpsFixture.h"
#include "support/MemoryBuffer.h"

namespace vm_frame_locals_test {

namespace {

// What the probe builtin saw at the deepest frame.
int32_t g_objectsAtProbe = -1;
std::vector<uint8_t> g_callStack;
std::vector<uint8_t> g_execution;

std::vector<uint8_t> Written(const std::function<void(IBuffer*)>& write) {
    TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
    write(&buffer);
    return buffer.Bytes();
}

void Probe(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_objectsAtProbe = g_ObjectTable.m_count;
    RValue_SetReal(&result, 0.0);
}

// What the debugger is sent about the running execution and its frames.
void DumpFrames(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_callStack = Written([](IBuffer* b) { VMDebug_WriteCallStack(b, g_CurrentVMExec, true); });
    g_execution = Written([](IBuffer* b) { VMDebug_WriteExecution(b, VMDEBUG_LOCALS); });
    RValue_SetReal(&result, 0.0);
}

// What the running frame had at the probe: its cache entries, whether its Locals object was pending,
// and whether it had one.
struct FrameSeen {
    int32_t entries = -1;
    bool pending = false;
    bool object = false;
};
FrameSeen g_frameSeen;

void SeeFrame(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const VMExec* exec = g_CurrentVMExec;
    g_frameSeen = {exec->localCount, VM_ExecLocalsBorrowed(exec) == VM_LOCALS_PENDING,
                   VM_ExecLocalsObject(exec) != nullptr};
    RValue_SetReal(&result, 0.0);
}

void Throw(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxMVLException e;
    RValue_SetReal(&e.m_value, 13);
    throw e;
}

// f(n) = n < 1 ? 0 : n + g(n - 1), g the same: each keeps n and the callee's result in locals and
// reads them after the call. @F@ and @G@ go into each frame before its call (g's extra local t is
// where a frame stores something other than a number), @BASE@ into the deepest frame.
const char* const kRecursion = R"(.var argument0 builtin
.var n local
.var r local
.var t local
.code f args=1 locals=2
    push.v arg.$argument0$
    pop.v.v local.$n$
    push.l.v $n$
    push.i.e 1
    set.i.v lt
    bf recurse
@BASE@    push.i.e 0
    conv.i.v
    ret.v
recurse:
@F@    push.l.v $n$
    push.i.e 1
    sub.i.v
    call.i g 1
    pop.v.v local.$r$
    push.l.v $n$
    push.l.v $r$
    add.v.v
    ret.v
.code g args=1 locals=3
    push.v arg.$argument0$
    pop.v.v local.$n$
    push.l.v $n$
    push.i.e 1
    set.i.v lt
    bf recurse
@BASE@    push.i.e 0
    conv.i.v
    ret.v
recurse:
@G@    push.l.v $n$
    push.i.e 1
    sub.i.v
    call.i f 1
    pop.v.v local.$r$
    push.l.v $n$
    push.l.v $r$
    add.v.v
    ret.v
.code main
    push.i @DEPTH@
    conv.i.v
    call.i f 1
    ret.v
.script f f
.script g g
)";

class VMFrameLocalsTest : public vmops::VMArgumentsFixture {
protected:
    void SetUp() override {
        VMArgumentsFixture::SetUp();
        m_probe = std::to_string(vmprog::Builtin("frame_locals_probe", Probe, 0));
        m_dump = std::to_string(vmprog::Builtin("frame_locals_dump", DumpFrames, 0));
        m_throw = std::to_string(vmprog::Builtin("frame_locals_throw", Throw, 0));
        m_savedTop = g_VMLocalCacheTop;
        g_objectsAtProbe = -1;
    }
    void TearDown() override {
        g_VMLocalCacheTop = m_savedTop;
        g_callStack.clear();
        g_execution.clear();
        VMArgumentsFixture::TearDown();
    }

    // The recursion program with its holes filled.
    static std::string Recursion(int32_t depth, const std::string& f, const std::string& g,
                                 const std::string& base) {
        std::string source = kRecursion;
        auto fill = [&](const std::string& hole, const std::string& with) {
            for (size_t at; (at = source.find(hole)) != std::string::npos;)
                source.replace(at, hole.size(), with);
        };
        fill("@F@", f);
        fill("@G@", g);
        fill("@BASE@", base);
        fill("@DEPTH@", std::to_string(depth));
        return source;
    }
    // Loads the program and runs main; the number it returned (-1 for another kind). A script error
    // fails the test.
    double RunMain(const std::string& source) {
        Load(source);
        EXPECT_TRUE(Script_Prepare());
        return RunLoaded();
    }
    // Runs main of the loaded program again.
    double RunLoaded() {
        double number = -2;
        const std::optional<std::string> error = CaptureScriptError([&] {
            RValue r = Execute(MainIndex());
            number = r.kind == VALUE_REAL ? r.val : -1;
            RValue_Destroy(&r);
        });
        EXPECT_FALSE(error.has_value()) << *error;
        return number;
    }
    static int32_t MainIndex() {
        const auto& codes = qxvm::Loaded().codes;
        for (size_t i = 0; i < codes.size(); ++i)
            if (codes[i]->m_pName != nullptr && std::string(codes[i]->m_pName) == "main") return int32_t(i);
        return 0;
    }
    // A store of a string into g's local t: a general store, which needs the frame's Locals object.
    static std::string StoreText() { return " push.s \"text\"\n conv.s.v\n pop.v.v local.$t$\n"; }

    std::string m_probe, m_dump, m_throw;
    RValue** m_savedTop = nullptr;
};

double SumTo(int32_t n) {
    return double(n) * double(n + 1) / 2;
}

TEST_F(VMFrameLocalsTest, FramesThatKeepOnlyNumbersInLocalsMakeNoObjects) {
    // The objects alive at the deepest frame do not grow with the depth while the frames keep numbers
    // in their locals; a frame that stores a string makes its Locals object, and only that frame.
    const std::string probe = " call.i " + m_probe + " 0\n popz.v\n";
    struct Case {
        const char* what;
        std::string g;  // what each g frame does before its call
        int32_t perTwo; // objects per two frames (one f, one g)
    } cases[] = {
        {"numbers only", "", 0},
        {"each g frame stores a string", StoreText(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> seen;
        for (int32_t depth : {2, 42}) {
            // Each load starts its own objects: the count is taken from where the loaded game begins.
            Load(Recursion(depth, "", c.g, probe));
            ASSERT_TRUE(Script_Prepare());
            const int32_t before = g_ObjectTable.m_count;
            EXPECT_EQ(RunLoaded(), SumTo(depth));
            seen.push_back(g_objectsAtProbe - before);
        }
        EXPECT_EQ(seen[1] - seen[0], 20 * c.perTwo) << "forty frames more";
    }
}

TEST_F(VMFrameLocalsTest, DeepRecursionKeepsEachFramesLocalsAsTheStackGrowsAndTheCacheRunsOut) {
    // Thousands of frames grow the stack (moved to larger blocks while the frames hold their locals);
    // tens of thousands of frames (two or three local slots each) pass the end of the local slot
    // cache, after which each frame makes its Locals object at the call. The frames between keep
    // strings in some locals, so that frames with and without an object alternate. Every frame reads
    // its own n and r after its callee returned, so a value lost or mixed up changes the sum.
    struct Case {
        int32_t depth;
        bool strings;
    } cases[] = {{3, false}, {3, true}, {3000, false}, {3000, true}, {50000, false}, {50000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.strings ? " frames, with strings" : " frames"));
        EXPECT_EQ(RunMain(Recursion(c.depth, "", c.strings ? StoreText() : "", "")), SumTo(c.depth));
        EXPECT_EQ(g_VMLocalCacheTop, m_savedTop) << "the execution gives the cache back";
    }
}

TEST_F(VMFrameLocalsTest, ACalledFrameKeepsItsLocalsInItsValuesOnlyWhileItsEntriesFitTheCache) {
    // f's two locals, called from main (which has none) with the cache's free entries from three down
    // to none: its entries are claimed and its Locals object left pending while both fit, else it has
    // none and makes its object at the call. Either way it adds its two numbers.
    const std::string see = std::to_string(vmprog::Builtin("frame_locals_see", SeeFrame, 0));
    const std::string source = ".var x local\n.var y local\n.code f locals=2\n push.i.e 3\n conv.i.v\n"
                               " pop.v.v local.$x$\n push.i.e 4\n conv.i.v\n pop.v.v local.$y$\n call.i " +
                               see + " 0\n popz.v\n push.l.v $x$\n push.l.v $y$\n add.v.v\n ret.v\n" +
                               ".code main\n call.i f 0\n ret.v\n.script f f\n";
    Load(source);
    ASSERT_TRUE(Script_Prepare());
    RValue** const end = g_VMLocalCache + VM_LOCAL_CACHE_SIZE;
    for (int32_t free : {3, 2, 1, 0}) {
        SCOPED_TRACE(std::to_string(free) + " free entries");
        // (A second run takes the road its call noted the first time.)
        for (int32_t run = 0; run < 2; ++run) {
            g_VMLocalCacheTop = end - free;
            g_frameSeen = {};
            EXPECT_EQ(RunLoaded(), 7.0);
            EXPECT_EQ(g_VMLocalCacheTop, end - free) << "the execution gives the cache back";
            const bool fits = free >= 2;
            EXPECT_EQ(g_frameSeen.entries, fits ? 2 : 0);
            EXPECT_EQ(g_frameSeen.pending, fits);
            EXPECT_EQ(g_frameSeen.object, !fits);
        }
    }
    g_VMLocalCacheTop = m_savedTop;
}

TEST_F(VMFrameLocalsTest, TheDebuggerSeesTheLocalsOfEveryFrame) {
    // At the deepest frame the debugger is sent the call stack and the running frame's locals. What
    // it sees must be what it sees when every frame made its Locals object at the call (no room left
    // in the local slot cache); and the frames, whose objects the debugger made, then finish with
    // their own values.
    const std::string dump = " call.i " + m_dump + " 0\n popz.v\n";
    const std::string source = Recursion(5, "", StoreText(), dump);
    const double sum = RunMain(source);
    EXPECT_EQ(sum, SumTo(5));
    const std::vector<uint8_t> callStack = g_callStack, execution = g_execution;

    g_VMLocalCacheTop = g_VMLocalCache + VM_LOCAL_CACHE_SIZE;
    EXPECT_EQ(RunLoaded(), SumTo(5));
    g_VMLocalCacheTop = m_savedTop;
    EXPECT_EQ(callStack, g_callStack);
    EXPECT_EQ(execution, g_execution);

    // The Locals objects the debugger made for the callers are theirs: each goes at its frame's return.
    const int32_t objects = g_ObjectTable.m_count;
    EXPECT_EQ(RunLoaded(), SumTo(5));
    EXPECT_EQ(g_ObjectTable.m_count, objects) << "every Locals object the debugger made is freed";

    // Each caller's n is there as a whole number (type 0, then the double), and the strings of the g
    // frames; the running frame's locals are listed.
    for (int32_t n = 1; n <= 5; ++n) {
        const double value = n;
        std::vector<uint8_t> bytes(12, 0);
        memcpy(bytes.data() + 4, &value, 8);
        EXPECT_NE(std::search(callStack.begin(), callStack.end(), bytes.begin(), bytes.end()),
                  callStack.end())
            << "the value " << n;
    }
    const std::string text = "text";
    EXPECT_NE(std::search(callStack.begin(), callStack.end(), text.begin(), text.end()), callStack.end());
    uint32_t listed = 0;
    // After the code address, the program counter and the null self and other references (8 bytes
    // each): the count of the running frame's locals.
    ASSERT_GE(execution.size(), 32u);
    memcpy(&listed, execution.data() + 28, 4);
    EXPECT_GE(listed, 1u) << "the running frame's n";
}

TEST_F(VMFrameLocalsTest, AnErrorFromADeepCallLeavesNoLocalsBehind) {
    // The error comes from the deepest of many frames, some with Locals objects holding a string kept
    // by the test (checked by the fixture: back to the test's own reference), some without: every
    // object goes, and the next run finds the cache as it was.
    const std::string keep = Operand("m:kept:held by a local") + " pop.v.v local.$t$\n";
    const std::string raise = " call.i " + m_throw + " 0\n popz.v\n";
    for (int32_t depth : {1, 2, 40, 3000}) {
        SCOPED_TRACE(depth);
        Load(Recursion(depth, "", keep, raise));
        ASSERT_TRUE(Script_Prepare());
        const int32_t objects = g_ObjectTable.m_count;
        try {
            RValue r;
            RValue_SetUndefined(&r);
            VM::Exec(qxvm::Loaded().codes.at(size_t(MainIndex())), nullptr, nullptr, &r, nullptr, 0, nullptr);
            RValue_Destroy(&r);
            ADD_FAILURE() << "the error should leave the execution";
        } catch (QxMVLException& e) {
            EXPECT_EQ(e.m_value.val, 13.0);
            RValue_Destroy(&e.m_value);
        }
        EXPECT_EQ(g_ObjectTable.m_count, objects) << "every Locals object made is freed";
        EXPECT_EQ(g_CurrentVMExec, nullptr);
        EXPECT_EQ(g_VMLocalCacheTop, m_savedTop);
        EXPECT_EQ(RunMain(Recursion(depth, "", "", "")), SumTo(depth)) << "a run after it";
    }
}

} // namespace

} // namespace vm_frame_locals_test
