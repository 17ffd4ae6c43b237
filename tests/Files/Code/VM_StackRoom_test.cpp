// A frame of checked code reserves the depth the load-time check proved for it when it is entered, on
// every road into code (the execution's first frame, the in-place script call, a call that pads its
// arguments), so that its instructions need not check the stack's room one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "VMOpsFixture.h"

namespace {

struct RoomSeen {
    int64_t room = -1;  // bytes between the running frame's floor and the stack block's start
    int32_t depth = -2; // the running code's proven depth
};
RoomSeen s_seen;

// Called first thing by the deep code: what its frame has below it.
void Probe(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const VMExec* exec = g_CurrentVMExec;
    s_seen.room = reinterpret_cast<const uint8_t*>(exec->fp) - exec->stackBlock;
    s_seen.depth = VM_ExecCode(exec)->m_maxStackDepth;
    RValue_SetReal(&result, 0);
}

constexpr int32_t kValues = 1500; // 24,000 bytes of values: more than a fresh stack block holds

// deep: probes its room, pushes kValues ones and adds them up.
std::string DeepCode(const std::string& probe, int32_t args) {
    std::string s = ".code deep args=" + std::to_string(args) + "\n call.i " + probe + " 0\n popz.v\n";
    for (int32_t k = 0; k < kValues; ++k) s += " push.i.e 1\n conv.i.v\n";
    for (int32_t k = 1; k < kValues; ++k) s += " add.v.v\n";
    return s + " ret.v\n";
}

struct Road {
    const char* name;
    int32_t deepArgs;  // deep's argument count
    std::string main;  // the code run first; empty: deep itself
};

void PrintTo(const Road& road, std::ostream* os) {
    *os << road.name;
}

class VMStackRoomTest : public vmops::VMOpsFixture, public ::testing::WithParamInterface<Road> {};

TEST_P(VMStackRoomTest, TheFrameReservesItsProvenDepth) {
    const Road& road = GetParam();
    const std::string probe = std::to_string(vmprog::Builtin("vmroom_probe", Probe, 0));
    std::string source = DeepCode(probe, road.deepArgs);
    if (!road.main.empty()) source += road.main + ".script deep deep\n";
    Load(source);
    ASSERT_TRUE(Script_Prepare());
    const int32_t index = road.main.empty() ? 0 : 1;
    const int32_t depth = qxvm::Loaded().codes.at(0)->m_maxStackDepth;
    ASSERT_GE(depth, kValues * 16) << "the deep code was checked at load";
    s_seen = RoomSeen();
    RValue result = Execute(index);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, double(kValues));
    RValue_Destroy(&result);
    EXPECT_EQ(s_seen.depth, depth);
    EXPECT_GE(s_seen.room, int64_t(depth) + VM_STACK_MARGIN) << road.name;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, VMStackRoomTest,
    ::testing::Values(Road{"the execution's first frame", 0, ""},
                      // A few values on the caller's stack first, so that the call starts lower.
                      Road{"an in-place script call", 0,
                           ".code main\n push.i.e 3\n conv.i.v\n push.i.e 4\n conv.i.v\n call.i deep 0\n"
                           " add.v.v\n add.v.v\n push.i.e 7\n conv.i.v\n sub.v.v\n ret.v\n"},
                      Road{"a call that pads its arguments", 2, ".code main\n call.i deep 0\n ret.v\n"},
                      Road{"a deep call inside a deep call", 0,
                           ".code main\n call.i deep 0\n call.i deep 0\n add.v.v\n push.i.e 2\n conv.i.v\n"
                           " div.v.v\n ret.v\n"}),
    [](const ::testing::TestParamInfo<Road>& info) { return "road" + std::to_string(info.index); });

class VMUncheckedRoomTest : public vmops::VMOpsFixture {};

// Code that the check never saw (built directly) still grows the stack as it pushes.
TEST_F(VMUncheckedRoomTest, UncheckedCodeGrowsAsItPushes) {
    std::vector<uint32_t> words;
    for (int32_t k = 0; k < kValues; ++k) {
        words.push_back(0x840F0001u); // push.i.e 1
        words.push_back(0x07520000u); // conv.i.v
    }
    for (int32_t k = 1; k < kValues; ++k) words.push_back(0x0C550000u); // add.v.v
    words.push_back(0x9C050000u);                                        // ret.v
    CCode* code = vmprog::MakeCode(words, 0, 0, 0, "unchecked");
    EXPECT_EQ(code->m_maxStackDepth, -1);
    RValue result;
    RValue_SetUndefined(&result);
    Code_ExecuteBody(nullptr, nullptr, code, &result, 0);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, double(kValues));
    RValue_Destroy(&result);
    delete code;
}

// Code built directly is checked on its first entry: code the check proves gets its depth (and so
// the proven loop), code it cannot prove stays unproven and runs with the checks, which report what
// it does wrong; the words are left as they were either way. Each runs twice, the second time with
// its first entry's verdict.
TEST_F(VMUncheckedRoomTest, BuiltCodeIsCheckedOnItsFirstEntry) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int32_t depth;     // the depth the first entry leaves, -1 unproven
        bool error;        // the run raises a script error
    };
    const Case cases[] = {
        {"a constant returned", {0x840F0007u, 0x07520000u, 0x9C050000u}, 16, false},
        {"two constants added", {0x840F0007u, 0x07520000u, 0x840F0001u, 0x07520000u, 0x0C550000u, 0x9C050000u}, 32,
         false},
        // popz.v of a value that was never pushed: the check refuses it, the run reports it.
        {"a discard below the floor", {0x9E050000u, 0x840F0007u, 0x07520000u, 0x9C050000u}, -1, true},
        // A breakpoint's word stands for an instruction the check does not see (here no breakpoint
        // was set, which its run reports).
        {"a breakpoint word", {0xFFFF0000u, 0x840F0007u, 0x07520000u, 0x9C050000u}, -1, true},
    };
    for (const Case& c : cases) {
        CCode* code = vmprog::MakeCode(c.words, 0, 0, 0, "built");
        EXPECT_FALSE(code->m_stackChecked) << c.what;
        EXPECT_EQ(code->m_maxStackDepth, -1) << c.what;
        for (int32_t run = 0; run < 2; ++run) {
            const std::optional<std::string> error = CaptureScriptError([&] {
                RValue result;
                RValue_SetUndefined(&result);
                Code_ExecuteBody(nullptr, nullptr, code, &result, 0);
                RValue_Destroy(&result);
            });
            EXPECT_EQ(error.has_value(), c.error) << c.what << ": " << error.value_or("");
            EXPECT_TRUE(code->m_stackChecked) << c.what;
            EXPECT_EQ(code->m_maxStackDepth, c.depth) << c.what;
        }
        EXPECT_EQ(std::vector<uint32_t>(code->m_pVM->m_pCode, code->m_pVM->m_pCode + c.words.size()), c.words)
            << c.what;
        delete code;
    }
}

// The least room a frame of the recursion below found under its proven depth.
int64_t s_leastRoom = INT64_MAX;

void RoomProbe(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const VMExec* exec = g_CurrentVMExec;
    const int64_t room =
        reinterpret_cast<const uint8_t*>(exec->fp) - exec->stackBlock - VM_ExecCode(exec)->m_maxStackDepth;
    if (room < s_leastRoom) s_leastRoom = room;
    RValue_SetReal(&result, 0);
}

class VMRecursionRoomTest : public vmops::VMArgumentsFixture {};

// A recursion walks its frames down to the stack block's start, a call in place at each level: every
// frame, the ones the calls push as the block runs out included, keeps the margin below its proven
// depth (a call that would leave less takes the handler's road, which grows the stack first).
TEST_F(VMRecursionRoomTest, EveryFrameKeepsTheMarginBelowItsDepth) {
    const std::string probe = std::to_string(vmprog::Builtin("vmroom_least", RoomProbe, 0));
    constexpr int32_t kLevels = 3000; // some 290,000 bytes of frames and arguments
    Load(
        ".var argument0 builtin\n.code rec args=1\n call.i " + probe +
        " 0\n popz.v\n push.v arg.$argument0$\n push.i.e 1\n set.i.v lt\n bf deeper\n push.i.e 0\n conv.i.v\n"
        " ret.v\ndeeper:\n push.v arg.$argument0$\n push.i.e 1\n sub.i.v\n call.i rec 1\n push.i.e 1\n"
        " add.i.v\n ret.v\n.code main\n push.i " +
        std::to_string(kLevels) + "\n conv.i.v\n call.i rec 1\n ret.v\n.script rec rec\n");
    ASSERT_TRUE(Script_Prepare());
    ASSERT_GE(qxvm::Loaded().codes.at(0)->m_maxStackDepth, 0) << "the recursion runs in the proven loop";
    s_leastRoom = INT64_MAX;
    RValue result = Execute(1);
    EXPECT_EQ(result.kind, VALUE_REAL);
    if (result.kind == VALUE_REAL) {
        EXPECT_EQ(result.val, double(kLevels));
    }
    RValue_Destroy(&result);
    EXPECT_GE(s_leastRoom, VM_STACK_MARGIN);
}

} // namespace
