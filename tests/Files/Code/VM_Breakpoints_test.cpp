// The breakpoint table: which locations it accepts, how it keeps them, arming and disarming, and the
// break handler running the saved word in place of the break word.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "support/ErrorStateFixture.h"
#include "support/VMPrograms.h"

using namespace vmprog;

namespace {

constexpr uint32_t PushI(int32_t v) { // pushi: int16 constant as int32, straight to DoPushImmediate
    return 0x840F0000u | (uint32_t(v) & 0xFFFF);
}

class BreakpointTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        VM_ClearBreakpoints();
        VM_SetBreakpointsDisabled(false);
        g_DebuggerState.attached = true;
    }
    void TearDown() override {
        VM_ClearBreakpoints();
        VM_SetBreakpointsDisabled(false);
        g_DebuggerState.attached = false;
        for (CCode* c : m_codes) delete c;
        ErrorStateFixture::TearDown();
    }
    // A live code unit over a copy of the words; its words in place.
    uint32_t* Live(const std::vector<uint32_t>& words) {
        m_codes.push_back(MakeCode(words));
        return m_codes.back()->m_pVM->m_pCode;
    }
    std::vector<CCode*> m_codes;
};

} // namespace

TEST_F(BreakpointTest, OnlyInstructionStartsOfLiveCodeAreAccepted) {
    // pushi; call.i with its operand word; popz.v; exit.
    uint32_t* w = Live({PushI(1), CallI(0), 42, kPopzV, kExit});
    uint32_t stray[4] = {PushI(1), PushI(2), PushI(3), PushI(4)};
    struct Case {
        const char* what;
        uint32_t* location;
        bool accepted;
    } cases[] = {
        {"first instruction", w, true},
        {"an instruction with an operand", w + 1, true},
        {"the operand word", w + 2, false},
        {"the instruction after the operand", w + 3, true},
        {"the last instruction", w + 4, true},
        {"one past the end", w + 5, false},
        {"words no code unit holds", stray, false},
        {"null", nullptr, false},
        {"the free marker", VM_BreakpointFreeLocation(), false},
    };
    for (const Case& c : cases) {
        VM_ClearBreakpoints();
        const int32_t index = VM_AddBreakpoint(c.location, 0, nullptr);
        EXPECT_EQ(index >= 0, c.accepted) << c.what;
        EXPECT_EQ(VM_BreakpointCount(), c.accepted ? 1 : 0) << c.what;
    }
    // A code unit that is gone no longer counts as loaded, and its breakpoints go with it: nothing is
    // written into freed code when the table is disarmed or cleared.
    VM_ClearBreakpoints();
    uint32_t* doomed = Live({PushI(1), kExit});
    ASSERT_GE(VM_AddBreakpoint(doomed, 0, nullptr), 0);
    VM_ArmBreakpoints();
    delete m_codes.back();
    m_codes.pop_back();
    EXPECT_EQ(VM_BreakpointCount(), 0);
    VM_DisarmBreakpoints();
    // Words that outlive the buffer going away get their saved words back.
    uint32_t* kept = Live({PushI(1), PushI(2), kExit});
    ASSERT_GE(VM_AddBreakpoint(kept + 1, 0, nullptr), 0);
    VM_ArmBreakpoints();
    VM_ForgetBreakpointsIn(kept, 8); // the first two words only
    EXPECT_EQ(kept[1], PushI(2));
    EXPECT_EQ(VM_BreakpointCount(), 0);
    VM_DisarmBreakpoints();
    uint32_t* gone = Live({PushI(1), kExit});
    delete m_codes.back();
    m_codes.pop_back();
    EXPECT_EQ(VM_AddBreakpoint(gone, 0, nullptr), -1);
}

TEST_F(BreakpointTest, TheTableKeepsTheFirstEntryOfALocationAndHoldsAtMost255) {
    std::vector<uint32_t> words(300, PushI(1));
    uint32_t* w = Live(words);
    int32_t data1 = 1, data2 = 2;
    ASSERT_EQ(VM_AddBreakpoint(w, 4, &data1), 0);
    EXPECT_EQ(VM_AddBreakpoint(w, 8, &data2), 0) << "the location is already there";
    const VMBreakpoint* b = VM_GetBreakpoint(0);
    EXPECT_EQ(b->data, &data1);
    EXPECT_EQ(b->dataLength, 4);
    EXPECT_EQ(b->savedWord, PushI(1));
    EXPECT_EQ(VM_BreakpointCount(), 1);

    for (int32_t i = 1; i < VM_BREAKPOINT_USABLE; ++i) ASSERT_EQ(VM_AddBreakpoint(w + i, 0, nullptr), i);
    EXPECT_EQ(VM_AddBreakpoint(w + 255, 0, nullptr), -1) << "the 256th entry is never used";
    EXPECT_EQ(VM_GetBreakpoint(255)->location, VM_BreakpointFreeLocation());

    // Removing frees the entry (saved word 0) for the next add; the data block stays the caller's.
    VM_RemoveBreakpoint(w + 7);
    EXPECT_EQ(VM_GetBreakpoint(7)->location, VM_BreakpointFreeLocation());
    EXPECT_EQ(VM_GetBreakpoint(7)->savedWord, 0u);
    VM_RemoveBreakpoint(w + 280); // not in the table: nothing
    EXPECT_EQ(VM_AddBreakpoint(w + 260, 0, nullptr), 7);

    VM_ClearBreakpoints_2();
    EXPECT_EQ(VM_BreakpointCount(), 0);
    for (int32_t i = 0; i < VM_BREAKPOINT_TABLE_SIZE; ++i) {
        EXPECT_EQ(VM_GetBreakpoint(i)->location, VM_BreakpointFreeLocation());
        EXPECT_EQ(VM_GetBreakpoint(i)->savedWord, 0u);
    }
}

TEST_F(BreakpointTest, ArmingWritesTheBreakWordAndDisarmingTheSavedWords) {
    uint32_t* w = Live({PushI(1), CallI(0), 42, PushI(3), kExit});
    ASSERT_GE(VM_AddBreakpoint(w + 1, 0, nullptr), 0);
    VM_ArmBreakpoints();
    EXPECT_EQ(w[1], VM_BREAKPOINT_WORD);
    EXPECT_EQ(w[1], 0xFFFF0000u);
    // While armed, the walk over the code still knows the armed call's operand word.
    EXPECT_EQ(VM_AddBreakpoint(w + 2, 0, nullptr), -1);
    ASSERT_GE(VM_AddBreakpoint(w + 3, 0, nullptr), 0);
    EXPECT_EQ(w[3], VM_BREAKPOINT_WORD) << "added while armed: armed at once";
    EXPECT_EQ(VM_GetBreakpoint(1)->savedWord, PushI(3));
    VM_RemoveBreakpoint(w + 3);
    EXPECT_EQ(w[3], PushI(3)) << "removed while armed: its word is back";

    VM_DisarmBreakpoints();
    EXPECT_EQ(w[1], CallI(0));
    EXPECT_EQ(w[2], 42u);

    VM_SetBreakpointsDisabled(true);
    VM_ArmBreakpoints();
    EXPECT_EQ(w[1], CallI(0)) << "disabled: nothing armed";
    VM_SetBreakpointsDisabled(false);
    g_DebuggerState.attached = false;
    VM_ArmBreakpoints();
    EXPECT_EQ(w[1], CallI(0)) << "no debugger: nothing armed";
    EXPECT_FALSE(VM_BreakpointsArmed());
}

// Clearing the table (start-up, the debugger leaving) puts every saved word back first.
TEST_F(BreakpointTest, ClearingLeavesNoBreakWordInTheCode) {
    uint32_t* w = Live({PushI(1), PushI(2), kExit});
    ASSERT_GE(VM_AddBreakpoint(w, 0, nullptr), 0);
    ASSERT_GE(VM_AddBreakpoint(w + 1, 0, nullptr), 0);
    VM_ArmBreakpoints();
    ASSERT_EQ(w[0], VM_BREAKPOINT_WORD);
    VM_ClearBreakpoints_2();
    EXPECT_EQ(w[0], PushI(1));
    EXPECT_EQ(w[1], PushI(2));
    EXPECT_EQ(VM_BreakpointCount(), 0);
}

TEST_F(BreakpointTest, TheHandlerRunsTheSavedWordAndArmsAgain) {
    uint32_t* w = Live({PushI(1), PushI(7), kExit});
    ASSERT_GE(VM_AddBreakpoint(w + 1, 0, nullptr), 0);
    VM_ArmBreakpoints();

    // The running frame's record lies above its 64 bytes of values.
    uint8_t stack[64 + sizeof(VMFrame)] = {};
    VMExec exec = {};
    exec.fp = reinterpret_cast<VMFrame*>(stack + 64);
    VM_FrameSetBuffer(exec.fp, m_codes.back()->m_pVM);
    exec.current = 4;
    exec.pc = 8;
    uint8_t* sp = VM_BreakpointHit(stack + 64, &exec);
    EXPECT_EQ(sp, stack + 60);
    EXPECT_EQ(VM_Load<int32_t>(sp), 7) << "the saved pushi ran";
    EXPECT_EQ(exec.pc, 8);
    EXPECT_EQ(w[1], VM_BREAKPOINT_WORD) << "armed again";

    // With breakpoints disabled by the debugger the words stay disarmed after the hit.
    VM_SetBreakpointsDisabled(true);
    exec.current = 4;
    VM_BreakpointHit(stack + 64, &exec);
    EXPECT_EQ(w[1], PushI(7));
}

TEST_F(BreakpointTest, TheHandlerArmsAgainWhenTheSavedInstructionFails) {
    // popz.v with nothing on the stack: an execution error, here suppressed.
    uint32_t* w = Live({kPopzV, kExit});
    ASSERT_GE(VM_AddBreakpoint(w, 0, nullptr), 0);
    VM_ArmBreakpoints();
    uint8_t stack[64 + sizeof(VMFrame)] = {};
    VMExec exec = {};
    exec.fp = reinterpret_cast<VMFrame*>(stack + 64);
    VM_FrameSetBuffer(exec.fp, m_codes.back()->m_pVM);
    g_ErrorsSuppressed = true;
    VM_BreakpointHit(stack + 64, &exec);
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(w[0], VM_BREAKPOINT_WORD);

    // A break word at a location the table does not hold is an execution error, not a jump.
    g_ErrorRaised = false;
    Live({VM_BREAKPOINT_WORD, kExit});
    VM_FrameSetBuffer(exec.fp, m_codes.back()->m_pVM);
    exec.current = 0;
    exec.pc = 4;
    VM_BreakpointHit(stack + 64, &exec);
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(exec.pc, VM_ExecCodeSize(&exec)) << "the execution ends";
}

// A breakpoint in running code: the debug loop meets the break word, the saved instruction runs,
// and the result is what the code gives without a breakpoint.
TEST_F(BreakpointTest, CodeRunsThroughAnArmedBreakpoint) {
    CCode* code = MakeCode({PushI(5), kConvIV, kRetV});
    m_codes.push_back(code);
    ASSERT_GE(VM_AddBreakpoint(code->m_pVM->m_pCode, 0, nullptr), 0);
    VM_ArmBreakpoints();
    RValue result;
    RValue_SetUndefined(&result);
    VM::Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(result.kind & KIND_MASK, VALUE_REAL);
    EXPECT_EQ(result.val, 5.0);
    EXPECT_EQ(code->m_pVM->m_pCode[0], VM_BREAKPOINT_WORD);
}

namespace {

void EchoFirst(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) RValue_Assign(&result, &args[0]);
}

} // namespace

// A breakpoint on an instruction with an operand word, and on a call into a script: the saved call
// runs with its operand, and execution goes on after each.
TEST_F(BreakpointTest, BreakpointsOnCallsKeepTheirOperandsAndTheFlow) {
    const int32_t echo = Builtin("test_breakpoint_echo", EchoFirst);
    Script_Free();
    const int32_t s = AddScript("dbg_breakpoint_callee", MakeCode({PushI(6), kConvIV, kRetV}));
    CCode* code = MakeCode({CallI(0), uint32_t(100000 + s), CallI(1), uint32_t(echo), kRetV});
    m_codes.push_back(code);
    uint32_t* w = code->m_pVM->m_pCode;
    ASSERT_GE(VM_AddBreakpoint(w, 0, nullptr), 0);
    ASSERT_GE(VM_AddBreakpoint(w + 2, 0, nullptr), 0);
    VM_ArmBreakpoints();
    RValue result;
    RValue_SetUndefined(&result);
    VM::Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(result.kind & KIND_MASK, VALUE_REAL);
    EXPECT_EQ(result.val, 6.0);
    EXPECT_EQ(w[0], VM_BREAKPOINT_WORD);
    EXPECT_EQ(w[2], VM_BREAKPOINT_WORD);
    Script_Free();
}
