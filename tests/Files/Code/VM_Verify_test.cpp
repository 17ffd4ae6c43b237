// The load-time stack check of bytecode: hand-made code entries, each with the fault it must be
// refused for (or the depth it proves), and the run-time refusal of the forms it marks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_Verify.h"
#include "VMOpsFixture.h"

namespace vm_verify_test {

namespace {

// Instruction words.
constexpr uint32_t PushE(int32_t v) { // push.i.e v (int16 immediate)
    return 0x840F0000u | (uint32_t(v) & 0xFFFF);
}
constexpr uint32_t kPushI = 0xC0020000u;    // push.i with its operand word
constexpr uint32_t kPushD = 0xC0000000u;    // push.d with two operand words
constexpr uint32_t kPushV = 0xC0050000u;    // push.v with a reference word (scope in the immediate)
constexpr uint32_t kConvIV = 0x07520000u;   // conv.i.v
constexpr uint32_t kConvVI = 0x07250000u;   // conv.v.i
constexpr uint32_t kAddII = 0x0C220000u;    // add.i.i
constexpr uint32_t kAddVV = 0x0C550000u;    // add.v.v
constexpr uint32_t kPopzV = 0x9E050000u;    // popz.v
constexpr uint32_t kPopzI = 0x9E020000u;    // popz.i
constexpr uint32_t kRetV = 0x9C050000u;     // ret.v
constexpr uint32_t kExit = 0x9D020000u;     // exit.i
constexpr uint32_t kCall = 0xD9020000u;     // call.i with the argument count in the immediate
constexpr uint32_t kCallV = 0x99050000u;    // call.v
constexpr uint32_t kDupV = 0x86050000u;     // dup.v (count - 1 in the immediate)
constexpr uint32_t kDupI = 0x86020000u;     // dup.i
constexpr uint32_t kSetII = 0x15220100u;    // set.i.i lt
constexpr uint32_t kSetVV = 0x15550100u;    // set.v.v lt
constexpr uint32_t kPopVV = 0x4555FFFFu;    // pop.v.v into self's variable, with a reference word
constexpr uint32_t kPushenv = 0xBA000000u;  // pushenv (word offset in bits 0-22)
constexpr uint32_t kPopenv = 0xBB000000u;   // popenv
constexpr uint32_t kPopenvEnd = 0xBBF00000u; // popenv that leaves the block
constexpr uint32_t Branch(uint32_t op, int32_t words) {
    return op | (uint32_t(words) & 0x7FFFFF);
}
constexpr uint32_t kB = 0xB6000000u, kBt = 0xB7000000u, kBf = 0xB8000000u;
// A variable reference: no index, the instance taken from the stack, id 100000.
constexpr uint32_t kRefStackScope = VM_VARREF_NO_INDEX | 100000u;
// The same with the instance in the immediate field.
constexpr uint32_t kRefImmediate = VM_VARREF_NO_INDEX | VM_VARREF_IMMEDIATE_SCOPE | 100000u;
constexpr int32_t kTryHook = 7;

struct Verified {
    bool ok;
    VMStackProof proof;
};

Verified Verify(std::vector<uint32_t>& words, std::vector<int32_t> starts = {0}) {
    Verified v{};
    v.ok = VM_VerifyStack(words.data(), int32_t(words.size() * 4), starts.data(), int32_t(starts.size()),
                          kTryHook, &v.proof);
    return v;
}

struct BadCase {
    const char* what;
    std::vector<uint32_t> words;
    int32_t offset;     // where the check stops
    const char* reason; // part of its message
};

TEST(VMVerifyTest, HandMadeCodeEntriesAreRefusedWhereTheirFaultLies) {
    const BadCase cases[] = {
        {"a discard with nothing pushed pops below the frame", {kPopzV, kExit}, 0, "below the frame's floor"},
        {"an int32 discarded as a whole value (the corrupting mutation)",
         {PushE(1), PushE(2), kPopzV, kExit},
         8,
         "takes a value where the stack holds a 4-byte number"},
        {"an operator over values that were never pushed as values",
         {PushE(1), PushE(2), PushE(3), PushE(4), kAddVV, kExit},
         16,
         "takes a value where the stack holds a 4-byte number"},
        {"a branch to the end and the fall into it both leave a number on top",
         {PushE(3), PushE(0), Branch(kBt, 2), 0x11070000u /* neg.ds: no effect */},
         16,
         "the code ends with a 4-byte number on top of the stack"},
        {"branches that meet at different depths",
         {PushE(1), Branch(kBf, 2), PushE(7), kExit},
         12,
         "different stack depths (0 and 4 bytes"},
        {"a loop whose body pushes on every turn", {PushE(1), Branch(kB, -1), kExit}, 0, "different stack depths"},
        {"paths that meet with the same depth in different entries",
         {PushE(1), Branch(kBf, 5), kPushD, 0, 0, Branch(kB, 3), PushE(1), PushE(2), kExit},
         32,
         "different entries"},
        {"a call with more arguments than pushed",
         {PushE(1), kConvIV, kCall | 2, 0, kPopzV, kExit},
         8,
         "calls with 2 arguments where the stack holds 1 entries"},
        {"a call of a value without its self value",
         {PushE(1), kConvIV, kCallV | 0, kPopzV, kExit},
         8,
         "calls with 2 values"},
        {"a with-loop whose body leaves a value behind",
         {PushE(-1), Branch(kPushenv, 2), PushE(1), Branch(kPopenv, -1), kExit},
         12,
         "different stack depths"},
        {"a with-block ended with a value over its state",
         {PushE(-1), Branch(kPushenv, 3), PushE(1), kPopenvEnd, Branch(kPopenv, -2), kExit},
         12,
         "a with-block ends with 4-byte number on top of its state"},
        {"a popenv with no block open", {Branch(kPopenv, 0), kExit}, 0, "no state"},
        {"a dup of more bytes than the stack holds",
         {PushE(1), kConvIV, kDupV | 1, kExit},
         8,
         "duplicates 32 bytes of a stack of 16 bytes"},
        {"a dup that copies a value as raw bytes",
         {PushE(1), kConvIV, kDupI | 3, kExit},
         8,
         "duplicates a value as type 2"},
        {"a dup that cuts an entry",
         {kPushD, 0, 0, kDupI, kExit},
         12,
         "cut a stack entry"},
        {"code that runs off its end with a raw number on top", {PushE(1)}, 4, "ends with a 4-byte number"},
        {"a return of a value where an int32 lies", {PushE(1), kRetV}, 4, "reads a value"},
        {"a variable read whose instance is not on the stack", {kPushV, kRefStackScope, kExit}, 0,
         "below the frame's floor"},
        {"a stack-top read with no value below its scope",
         {PushE(-9), kPushV, kRefStackScope, kExit},
         4,
         "below the frame's floor"},
        {"a branch into an operand word", {kPushI, 5, Branch(kB, -1), kExit}, 8, "not an instruction"},
        {"a try whose catch target is computed",
         {PushE(-1), kConvIV, PushE(1), PushE(1), kAddII, kConvIV, kCall | 2, uint32_t(kTryHook), kPopzV, kExit},
         24,
         "not a constant"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words = c.words;
        const Verified v = Verify(words);
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.proof.failOffset, c.offset) << v.proof.message;
        EXPECT_NE(std::string(v.proof.message).find(c.reason), std::string::npos) << v.proof.message;
    }
}

struct GoodCase {
    const char* what;
    std::vector<uint32_t> words;
    int32_t maxDepth;
};

TEST(VMVerifyTest, WellFormedCodeIsProvenWithItsGreatestDepth) {
    const GoodCase cases[] = {
        {"nothing at all", {}, 0},
        {"two values added and returned", {PushE(1), kConvIV, PushE(2), kConvIV, kAddVV, kRetV}, 32},
        {"a counting loop: the condition is consumed on every turn",
         {PushE(0), kConvIV, kPopzV, PushE(1), PushE(2), kSetII, Branch(kBt, -3), kExit},
         16},
        {"a with-block whose body is balanced",
         {PushE(-1), Branch(kPushenv, 4), PushE(1), kConvIV, kPopzV, Branch(kPopenv, -3), kExit},
         56},
        {"a with-block left early",
         {PushE(-1), Branch(kPushenv, 3), kPopenvEnd, Branch(kB, 2), Branch(kPopenv, -2), kExit},
         40},
        {"a stack-top read whose scope is pushed as a constant",
         {PushE(5), kConvIV, PushE(-9), kPushV, kRefStackScope, kRetV},
         20},
        {"a dup of two int32s and a swap of values",
         {PushE(1), PushE(2), kDupI | 1, kPopzI, kPopzI, kPopzI, kPopzI, kExit},
         16},
        {"a try whose catch resumes with the thrown value",
         {PushE(-1), kConvIV, kPushI, 40, kConvIV, kCall | 2, uint32_t(kTryHook), kPopzV, kExit, kExit, kPopzV,
          kExit},
         32},
        {"code that runs off its end with a value on top", {PushE(3), kConvIV}, 16},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words = c.words;
        const Verified v = Verify(words);
        EXPECT_TRUE(v.ok) << v.proof.message << " at " << v.proof.failOffset;
        EXPECT_EQ(v.proof.maxDepth, c.maxDepth);
    }
}

// A catch target must meet the stack the try had: a catch also reached by falling into it with
// another depth is refused at the catch.
TEST(VMVerifyTest, ACatchTargetReachedWithAnotherShapeIsRefused) {
    std::vector<uint32_t> words = {PushE(-1), kConvIV, kPushI,   36,     kConvIV, kCall | 2,
                                   uint32_t(kTryHook), kPopzV, PushE(1), kPopzV, kExit};
    const Verified v = Verify(words);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.proof.failOffset, 36) << v.proof.message;
}

// Entries that share bytecode are checked from all their starts at once.
TEST(VMVerifyTest, EveryStartOffsetIsAnEntryWithAnEmptyStack) {
    std::vector<uint32_t> again = {PushE(1), kConvIV, kPopzV, kExit};
    const Verified fromPop = Verify(again, {0, 8});
    EXPECT_FALSE(fromPop.ok);
    EXPECT_EQ(fromPop.proof.failOffset, 8);
    std::vector<uint32_t> third = {PushE(1), kConvIV, kPopzV, kExit};
    EXPECT_TRUE(Verify(third, {0, 12}).ok);
    std::vector<uint32_t> fourth = {PushE(1), kConvIV, kPopzV, kExit};
    const Verified inside = Verify(fourth, {0, 2});
    EXPECT_FALSE(inside.ok);
}

// Where the instance of a stack-scope access (or a with-block's target) is not a constant, the check
// marks the word so that the handler refuses the two scopes that would take unproven values; where it
// is a constant, any mark the file carried is taken away.
TEST(VMVerifyTest, TheFormsWhoseInstanceIsNotAConstantAreMarked) {
    std::vector<uint32_t> unknown = {kPushV, kRefImmediate, kConvVI, kPushV, kRefStackScope, kPopzV, kExit};
    ASSERT_TRUE(Verify(unknown).ok);
    EXPECT_NE(unknown[4] & VM_VARREF_STACK_SCOPE_UNPROVEN, 0u);

    std::vector<uint32_t> constant = {PushE(3), kPushV, kRefStackScope | VM_VARREF_STACK_SCOPE_UNPROVEN, kPopzV,
                                      kExit};
    ASSERT_TRUE(Verify(constant).ok);
    EXPECT_EQ(constant[2] & VM_VARREF_STACK_SCOPE_UNPROVEN, 0u);

    std::vector<uint32_t> with = {kPushV, kRefImmediate, kConvVI, Branch(kPushenv, 1), Branch(kPopenv, 0), kExit};
    ASSERT_TRUE(Verify(with).ok);
    EXPECT_EQ(with[3] & VM_PUSHENV_TARGET_PROVEN, 0u);
    std::vector<uint32_t> withConstant = {PushE(-1), Branch(kPushenv, 1) & ~VM_PUSHENV_TARGET_PROVEN,
                                          Branch(kPopenv, 0), kExit};
    ASSERT_TRUE(Verify(withConstant).ok);
    EXPECT_NE(withConstant[1] & VM_PUSHENV_TARGET_PROVEN, 0u);
}

// Falling into a label a branch reached before: the code after it is walked from what both paths
// know, so a stack-scope access there is marked unless both pushed constants that are no scope.
TEST(VMVerifyTest, AFallIntoALabelIsWalkedWithWhatBothPathsKnow) {
    constexpr uint32_t kNegV = 0x11050000u; // neg.v: a value for a value
    struct Case {
        const char* what;
        std::vector<uint32_t> before; // what the branch (bt, then the fall) leaves on the stack
        std::vector<uint32_t> fall;   // what the fall then leaves in its place
        bool marked;
    };
    const Case cases[] = {
        {"the branch left a number not known, the fall a constant", {PushE(7), kConvIV, kConvVI}, {PushE(1)}, true},
        {"the branch left a constant, the fall a number not known", {PushE(1)}, {PushE(7), kConvIV, kConvVI}, true},
        {"both left constants that are no scope", {PushE(1)}, {PushE(2)}, false},
        {"both left the same constant", {PushE(4)}, {PushE(4)}, false},
        {"the branch left the stack-top scope, the fall a constant", {PushE(-9)}, {PushE(2)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // [value] before, 0, bt L, popz.i, fall, L: push.v with its instance from the stack, ret.v
        std::vector<uint32_t> words = {PushE(5), kConvIV, kNegV};
        words.insert(words.end(), c.before.begin(), c.before.end());
        words.push_back(PushE(0));
        const size_t bt = words.size();
        words.push_back(0);
        words.push_back(kPopzI);
        words.insert(words.end(), c.fall.begin(), c.fall.end());
        const size_t label = words.size();
        words[bt] = Branch(kBt, int32_t(label - bt));
        words.push_back(kPushV);
        words.push_back(kRefStackScope);
        words.push_back(kRetV);
        const Verified v = Verify(words);
        ASSERT_TRUE(v.ok) << v.proof.message << " at " << v.proof.failOffset;
        EXPECT_EQ((words[label + 1] & VM_VARREF_STACK_SCOPE_UNPROVEN) != 0, c.marked);
    }
}

// The check keeps its memory from one code entry to the next: what it finds for an entry (its
// outcome, depth, offset, reason and the words it marks) is the same whichever entries, larger or
// smaller, good or bad, were checked before it.
TEST(VMVerifyTest, EachCheckIsIndependentOfTheChecksBeforeIt) {
    std::vector<std::vector<uint32_t>> entries = {
        {kPushV, kRefImmediate, kConvVI, kPushV, kRefStackScope, kPopzV, kExit}, // marks word 4
        {PushE(1), PushE(2), kPopzI, kPopzI, kExit, kExit, kExit},               // no label, no mark
        {PushE(1), kPopzV, kExit},                                               // a bad entry
        {PushE(0), Branch(kBf, 3), PushE(1), kPopzI, PushE(7), kPopzI, kExit},    // a join
        {PushE(1), kConvIV, PushE(2), kConvIV, kAddVV, kRetV},
    };
    {
        std::vector<uint32_t> big;
        for (int k = 0; k < 3000; ++k) {
            big.push_back(PushE(1));
            big.push_back(kConvIV);
        }
        for (int k = 0; k < 3000; ++k) big.push_back(kPopzV);
        big.push_back(kExit);
        entries.push_back(big);
    }
    struct Outcome {
        bool ok;
        int32_t depth, failOffset;
        std::string message;
        std::vector<uint32_t> words;
        bool operator==(const Outcome&) const = default;
    };
    auto check = [](std::vector<uint32_t> words) {
        const Verified v = Verify(words);
        return Outcome{v.ok, v.proof.maxDepth, v.proof.failOffset, v.proof.message, words};
    };
    std::vector<Outcome> forward;
    for (const auto& words : entries) forward.push_back(check(words));
    EXPECT_TRUE(forward[0].ok);
    EXPECT_NE(forward[0].words[4] & VM_VARREF_STACK_SCOPE_UNPROVEN, 0u);
    EXPECT_EQ(forward[1].words, entries[1]);
    EXPECT_FALSE(forward[2].ok);
    EXPECT_EQ(forward[5].depth, 3000 * 16);
    for (size_t n = entries.size(); n > 0; --n) {
        EXPECT_EQ(check(entries[n - 1]), forward[n - 1]) << "entry " << n - 1 << " checked after others";
        EXPECT_EQ(check(entries[n - 1]), forward[n - 1]) << "entry " << n - 1 << " checked twice";
    }
}

// The depth before each instruction the walk reached, in both walks (the table of fixed effects and
// the step-by-step reference); operand words, unreached words and the end hold -1.
TEST(VMVerifyTest, TheDepthBeforeEachInstructionIsRecorded) {
    constexpr uint32_t kPopzD = 0x9E000000u; // popz.d
    const std::vector<uint32_t> words = {
        PushE(0), Branch(kBf, 3), PushE(1), kPopzI,  // 0, 4, 8, 12
        kPushD, 0, 0, kPopzD, kExit,                  // 16 (with two operand words), 28, 32
        PushE(5), kExit,                              // 36, 40: never reached
    };
    const std::vector<int32_t> expected = {0, 4, 0, 4, 0, -1, -1, 8, 0, -1, -1, -1};
    for (const bool stepByStep : {false, true}) {
        SCOPED_TRACE(stepByStep ? "step by step" : "by the table");
        std::vector<uint32_t> code = words;
        const int32_t start = 0;
        VMStackProof proof;
        std::vector<int32_t> depths;
        ASSERT_TRUE(VM_VerifyStackDepths(code.data(), int32_t(code.size() * 4), &start, 1, kTryHook, stepByStep,
                                         &proof, &depths))
            << proof.message;
        EXPECT_EQ(depths, expected);
        EXPECT_EQ(proof.maxDepth, 8);
    }
}

// The entries before an instruction, from the floor up, and how many of the top ones it takes, as a
// caught error's resume reads them; an operand word or an instruction no path reaches has none, and
// the code's words stay as they were.
TEST(VMVerifyTest, TheEntriesBeforeAnInstructionAndWhatItTakes) {
    constexpr uint32_t kPopzD = 0x9E000000u; // popz.d
    const std::vector<uint32_t> words = {
        kCall | 0, 11,   // 0: a value
        kPushD, 0, 0,    // 8: a double
        kPopzD,          // 20
        kCall | 0, 11,   // 24: a second value
        kAddVV,          // 32
        kPopzV,          // 36
        kExit,           // 40
        PushE(5), kExit, // 44, 48: never reached
    };
    constexpr uint8_t V = VM_STACK_VALUE, D = VM_STACK_RAW8;
    struct Case {
        int32_t at;
        bool found;
        std::vector<uint8_t> entries;
        int32_t taken;
    };
    const Case cases[] = {
        {0, true, {}, 0},     {8, true, {V}, 0},   {20, true, {V, D}, 1}, {24, true, {V}, 0},
        {32, true, {V, V}, 2}, {36, true, {V}, 1}, {40, true, {}, 0},     {4, false, {}, 0},
        {44, false, {}, 0},
    };
    std::vector<uint32_t> code = words;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        std::vector<uint8_t> entries;
        int32_t taken = -1;
        ASSERT_EQ(VM_StackEntriesBefore(code.data(), int32_t(code.size() * 4), 0, kTryHook, c.at, &entries, &taken),
                  c.found);
        if (!c.found) continue;
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(taken, c.taken);
    }
    EXPECT_EQ(code, words);
}

// A hostile entry cannot make the check slow or large: the depth is bounded.
TEST(VMVerifyTest, AStackGrowingWithoutBoundIsRefused) {
    std::vector<uint32_t> words(20000, PushE(1));
    words.push_back(kExit);
    const Verified v = Verify(words);
    EXPECT_FALSE(v.ok);
    EXPECT_NE(std::string(v.proof.message).find("grows beyond"), std::string::npos) << v.proof.message;
}

// Long code whose operand words look like instructions of other lengths, so that going through it
// from anywhere but its start lands on words where no instruction starts: every instruction is
// balanced by the next (the stack is empty between pairs), and the code ends with exit.
struct LongCode {
    std::vector<uint32_t> words;
    std::vector<bool> starts; // by word
    std::vector<bool> empty;  // by word: an instruction that starts with the stack empty
};

struct LongCase {
    const char* what;
    uint32_t seed;
    std::vector<uint32_t> operands;
    uint32_t kinds; // of the pairs: 1 push.i.e, 2 push.i, 4 push.d
    int32_t lead;   // push.i.e pairs before them, which move where the pieces the check cuts begin
};

LongCode MakeLongCode(const LongCase& c, int32_t minWords) {
    constexpr uint32_t kPopzD = 0x9E000000u; // popz.d
    LongCode code;
    const auto add = [&code](std::initializer_list<uint32_t> instruction, bool start, bool empty) {
        code.words.insert(code.words.end(), instruction.begin(), instruction.end());
        for (size_t i = 0; i < instruction.size(); ++i) {
            code.starts.push_back(start && i == 0);
            code.empty.push_back(empty && i == 0);
        }
    };
    for (int32_t i = 0; i < c.lead; ++i) {
        add({PushE(i)}, true, true);
        add({kPopzI}, true, false);
    }
    uint32_t state = c.seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    while (int32_t(code.words.size()) < minWords) {
        const uint32_t a = c.operands[next() % c.operands.size()], b = c.operands[next() % c.operands.size()];
        const uint32_t kind = next() % 3;
        if ((c.kinds & (1u << kind)) == 0) continue;
        switch (kind) {
        case 0:
            add({PushE(int32_t(next() % 100))}, true, true);
            add({kPopzI}, true, false);
            break;
        case 1:
            add({kPushI, a}, true, true);
            add({kPopzI}, true, false);
            break;
        default:
            add({kPushD, a, b}, true, true);
            add({kPopzD}, true, false);
            break;
        }
    }
    add({kExit}, true, true);
    return code;
}

// Operand words that read as instructions: with two operand words, one, a branch, the end of a path.
const std::vector<uint32_t> kLookAlikes = {kPushD, kPushI, Branch(kB, -1), Branch(kBt, 2), kExit, PushE(1)};

const LongCase kLongCases[] = {
    {"operands of every look", 1, kLookAlikes, 7, 0},
    {"operands of every look, another order", 77, kLookAlikes, 7, 1},
    {"every operand reads as a push of a double", 5, {kPushD}, 7, 0},
    // A run from inside one of these never lands on an instruction.
    {"push.i whose operand reads as a push of a double", 5, {kPushD}, 2, 0},
    {"push.i whose operand reads as a push of a double, after a pair", 5, {kPushD}, 2, 1},
    {"push.i whose operand reads as a push of a double, after two pairs", 5, {kPushD}, 2, 2},
    {"every operand reads as a branch back into the code", 9, {Branch(kB, -3), Branch(kBf, -100)}, 7, 0},
};

// The check goes through long code in pieces from guessed starts: whatever the operand words look like,
// every instruction and only those is walked.
TEST(VMVerifyTest, LongCodeIsWalkedAtEveryInstructionAndNowhereElse) {
    for (const LongCase& c : kLongCases) {
        SCOPED_TRACE(c.what);
        LongCode code = MakeLongCode(c, 3000);
        const int32_t start = 0;
        VMStackProof proof;
        std::vector<int32_t> depths;
        ASSERT_TRUE(VM_VerifyStackDepths(code.words.data(), int32_t(code.words.size() * 4), &start, 1, kTryHook,
                                         false, &proof, &depths))
            << proof.message << " at " << proof.failOffset;
        for (size_t i = 0; i < code.words.size(); ++i) {
            ASSERT_EQ(depths[i] >= 0, code.starts[i]) << "word " << i;
            if (code.starts[i]) {
                ASSERT_EQ(depths[i] == 0, code.empty[i]) << "word " << i;
            }
        }
        EXPECT_EQ(proof.maxDepth, (c.kinds & 4) != 0 ? 8 : 4);
    }
}

// A branch into long code, from its start forward or from its end back, is taken only to an
// instruction: one to an operand word is refused, whatever the word looks like.
TEST(VMVerifyTest, ABranchIntoLongCodeLandsOnlyOnItsInstructions) {
    for (const LongCase& c : kLongCases) {
        SCOPED_TRACE(c.what);
        const LongCode code = MakeLongCode(c, 1200);
        const int32_t n = int32_t(code.words.size()); // the exit is the last word
        for (const bool forward : {true, false}) {
            for (int32_t to = 0; to < n - 1; ++to) {
                // Forward: a bt over two leading words; back: a b just before the exit.
                std::vector<uint32_t> words;
                int32_t from, target;
                if (forward) {
                    words = {PushE(0), Branch(kBt, to + 1)};
                    words.insert(words.end(), code.words.begin(), code.words.end());
                    from = 1;
                    target = to + 2;
                } else {
                    words.assign(code.words.begin(), code.words.end() - 1);
                    words.push_back(Branch(kB, to - (n - 1)));
                    words.push_back(kExit);
                    from = n - 1;
                    target = to;
                }
                const Verified v = Verify(words);
                if (code.starts[size_t(to)] && code.empty[size_t(to)]) {
                    ASSERT_TRUE(v.ok) << "to word " << to << ": " << v.proof.message;
                } else if (code.starts[size_t(to)]) {
                    ASSERT_FALSE(v.ok) << "to word " << to;
                    ASSERT_NE(std::string(v.proof.message).find("different stack depths"), std::string::npos)
                        << "to word " << to << ": " << v.proof.message;
                } else {
                    ASSERT_FALSE(v.ok) << "to word " << to;
                    EXPECT_EQ(v.proof.failOffset, from * 4);
                    ASSERT_EQ(std::string(v.proof.message),
                              "branches to " + std::to_string(target * 4) + ", which is not an instruction of the code")
                        << "to word " << to;
                }
            }
        }
    }
}

// Only long code's last instruction can run past its end, and it is refused at its own offset.
TEST(VMVerifyTest, LongCodeWhoseLastOperandRunsPastItsEndIsRefused) {
    for (const LongCase& c : kLongCases) {
        for (const uint32_t last : {kPushI, kPushD}) {
            SCOPED_TRACE(c.what);
            LongCode code = MakeLongCode(c, 2000);
            code.words.back() = last; // in place of the exit, its operand words missing
            const Verified v = Verify(code.words);
            ASSERT_FALSE(v.ok);
            EXPECT_EQ(v.proof.failOffset, int32_t(code.words.size() - 1) * 4);
            EXPECT_STREQ(v.proof.message, "the instruction's operand runs past the end of the code");
        }
    }
}

struct OnePassCase {
    const char* what;
    std::vector<uint32_t> words;
    std::vector<int32_t> starts;
    bool onePass; // the single pass proves it by itself
};

const OnePassCase kOnePassCases[] = {
    // Code the single pass covers.
    {"straight code", {PushE(1), kConvIV, kPopzV, kExit}, {0}, true},
    {"paths that meet forward, their constants merged",
     {PushE(1), Branch(kBf, 3), PushE(2), Branch(kB, 2), PushE(3), kPopzI, kExit},
     {0},
     true},
    {"a loop of statements back to the start", {PushE(1), Branch(kBf, 2), Branch(kB, -2), kExit}, {0}, true},
    {"a loop back to an unlabelled instruction, empty at both ends",
     {PushE(1), kPopzI, PushE(1), Branch(kBt, -1), kExit},
     {0},
     true},
    {"a branch to the end", {PushE(1), kConvIV, PushE(0), Branch(kBt, 2), kExit}, {0}, true},
    {"code no path reaches, stepped over", {Branch(kB, 4), kPushD, 0, 0, kExit}, {0}, true},
    {"several starts", {PushE(1), kPopzI, kExit, PushE(2), kPopzI, kExit}, {0, 12}, true},
    {"a start no path falls into", {kExit, PushE(2), kPopzI, kExit}, {4}, true},
    {"an access whose instance comes from the stack, marked",
     {PushE(5), kPushV, kRefStackScope, kPopzV, kExit},
     {0},
     true},
    {"an access whose instance is not a constant, marked",
     {PushE(1), PushE(2), kAddII, kPushV, kRefStackScope, kPopzV, kExit},
     {0},
     true},
    {"a call and a dup through the general rules",
     {PushE(1), kConvIV, kDupV, kCall | 2, 0, kPopzV, kExit},
     {0},
     true},
    {"a sum stored at once",
     {kPushV, kRefImmediate, kPushV, kRefImmediate, kAddVV, kPopVV, kRefImmediate, kExit},
     {0},
     true},
    {"a comparison taken by a branch at once",
     {kPushV, kRefImmediate, kPushV, kRefImmediate, kSetVV, Branch(kBf, 2), kExit, kExit},
     {0},
     true},
    {"a comparison taken by a branch whose paths meet over a number",
     {kPushV, kRefImmediate, kPushV, kRefImmediate, kSetVV, Branch(kBt, 3), PushE(1), Branch(kB, 2), PushE(2),
      kPopzI, kExit},
     {0},
     true},
    // Code it leaves to the walk from label to label.
    {"a loop over an entry left on the stack", {PushE(1), Branch(kB, 0)}, {0}, false},
    {"a loop back to an instruction walked over an entry",
     {PushE(1), kPopzI, PushE(1), Branch(kBt, -2), kExit},
     {0},
     false},
    {"a loop back into code no path fell into", {Branch(kB, 2), kExit, Branch(kB, -1)}, {0}, false},
    {"a with-block", {PushE(-1), Branch(kPushenv, 3), kPopenvEnd, Branch(kPopenv, -1), kExit}, {0}, false},
    {"paths that meet with a scope constant on one of them",
     {PushE(0), Branch(kBf, 3), PushE(-9), Branch(kB, 2), PushE(1), kPopzI, kExit},
     {0},
     false},
    {"a pop below the frame", {kPopzV, kExit}, {0}, false},
    {"paths that meet at different depths", {PushE(1), Branch(kBf, 2), PushE(7), kExit}, {0}, false},
    {"a branch into an operand word", {Branch(kB, 2), kPushI, 5, kExit}, {0}, false},
    {"a branch past the end", {Branch(kB, 5), kExit}, {0}, false},
    {"a start inside an instruction", {kPushI, 5, kExit}, {4}, false},
    {"a start that is no word of the code", {kExit}, {2}, false},
    {"an operand running past the end, on no path", {kExit, kPushD, 0}, {0}, false},
    {"an operand running past the end, on a path", {PushE(1), kPopzI, kPushI}, {0}, false},
    {"a number left on top at the end", {PushE(3)}, {0}, false},
    {"a pop below the frame after a sum stored at once",
     {kPushV, kRefImmediate, kPushV, kRefImmediate, kAddVV, kPopVV, kRefImmediate, kPopzV, kExit},
     {0},
     false},
    {"a pop below the frame after a comparison taken by a branch",
     {kPushV, kRefImmediate, kPushV, kRefImmediate, kSetVV, Branch(kBf, 3), kPopzV, kExit, kExit},
     {0},
     false},
    {"a comparison's branch target reached with a number left",
     {PushE(1), kPushV, kRefImmediate, kPushV, kRefImmediate, kSetVV, Branch(kBf, 2), kPopzI, kExit},
     {0},
     false},
    {"a with-block ended with its state under a number",
     {PushE(-1), Branch(kPushenv, 3), PushE(1), kPopenvEnd, Branch(kPopenv, -2), kExit},
     {0},
     false},
};

// The check goes through the code it covers once, in the order of its words, and leaves the rest to
// the walk from label to label, which works out every code the same way whichever road the check
// took: the same verdict, depth, failing offset and reason, and the same marked words.
TEST(VMVerifyTest, TheSinglePassProvesWhatItCoversAndLeavesTheRestToTheWalk) {
    for (const OnePassCase& c : kOnePassCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> checked = c.words, reference = c.words;
        const int64_t before = VM_OnePassChecks();
        const Verified v = Verify(checked, c.starts);
        EXPECT_EQ(VM_OnePassChecks() - before, c.onePass ? 1 : 0);
        VMStackProof referenceProof;
        std::vector<int32_t> depths;
        const bool referenceOk =
            VM_VerifyStackDepths(reference.data(), int32_t(reference.size() * 4), c.starts.data(),
                                 int32_t(c.starts.size()), kTryHook, true, &referenceProof, &depths);
        EXPECT_EQ(VM_OnePassChecks() - before, c.onePass ? 1 : 0)
            << "the reference walks from label to label";
        EXPECT_EQ(v.ok, referenceOk) << v.proof.message << " / " << referenceProof.message;
        EXPECT_EQ(v.proof.maxDepth, referenceProof.maxDepth);
        EXPECT_EQ(v.proof.failOffset, referenceProof.failOffset);
        EXPECT_STREQ(v.proof.message, referenceProof.message);
        EXPECT_EQ(checked, reference) << "the same words marked";
        if (c.onePass) {
            EXPECT_TRUE(v.ok);
        }
    }
}

// Code keeps its arguments (the native method entry then neither gives them back nor clears its frame)
// only when every instruction stores into nothing but locals and runs no code on its frame: a pop
// into an argument or any other variable, a call, a with-block or a break form anywhere in the words
// refuses it, and so do words that do not end on an instruction.
TEST(VMVerifyTest, CodeKeepsItsArgumentsOnlyWhenNoInstructionCanWriteThem) {
    constexpr uint32_t kPushLocal = 0xC105FFF9u;    // push.l.v of a local, with a reference word
    constexpr uint32_t kPushVLocal = 0xC005FFF9u;   // push.v of a local, with a reference word
    constexpr uint32_t kPopLocal = 0x4555FFF9u;     // pop.v.v into a local, with a reference word
    constexpr uint32_t kPopArgument = 0x4555FFF1u;  // pop.v.v into an argument by its name
    constexpr uint32_t kPopGlobal = 0x4555FFFBu;    // pop.v.v into a global
    constexpr uint32_t kPushArgument = 0xC005FFF1u; // push.v of an argument by its name
    constexpr uint32_t kPushS = 0xC0060000u;        // push.s with its string index
    constexpr uint32_t kRef = 0xA0000000u;          // local (or variable) id 0
    constexpr uint32_t kSetOwner = 0xFFFFFFFBu;     // break: set the array owner
    const struct {
        const char* what;
        std::vector<uint32_t> words;
        bool keeps;
    } cases[] = {
        {"a constant returned", {PushE(2), kConvIV, kRetV}, true},
        {"the int16 constant's push with an operand bit", {0xC00F0002u, kConvIV, kRetV}, true},
        {"a string from the debugger", {0xC0070000u, 0, kPopzV, kExit}, false},
        {"constants of every width, operators and a comparison",
         {kPushD, 0, 0x3FF00000u, kPushI, 5, kConvIV, kAddVV, kPushS, 0, kSetVV, kPopzI, kExit},
         true},
        {"a local stored, read both ways, duplicated and returned",
         {PushE(5), kConvIV, kPopLocal, kRef, kPushLocal, kRef, kPushVLocal, kRef, kDupV, kAddVV, kPopzV,
          kPushLocal, kRef, kRetV},
         true},
        {"a counting loop",
         {PushE(0), kConvIV, kPopzV, PushE(1), PushE(2), kSetII, Branch(kBt, -3), kExit},
         true},
        {"an argument read by its name", {kPushArgument, kRef, kRetV}, false},
        {"an argument stored by its name", {PushE(1), kConvIV, kPopArgument, kRef, kExit}, false},
        {"a global stored", {PushE(1), kConvIV, kPopGlobal, kRef, kExit}, false},
        {"self's variable stored", {PushE(1), kConvIV, kPopVV, kRefImmediate, kExit}, false},
        {"a builtin called", {kCall, 0, kPopzV, kExit}, false},
        {"the try entry called",
         {PushE(-1), kConvIV, kPushI, 40, kConvIV, kCall | 2, uint32_t(kTryHook), kPopzV, kExit},
         false},
        {"a value called", {PushE(1), kConvIV, PushE(1), kConvIV, kCallV, kPopzV, kExit}, false},
        {"a with-block",
         {PushE(-1), Branch(kPushenv, 4), PushE(1), kConvIV, kPopzV, Branch(kPopenv, -3), kExit},
         false},
        {"a break form", {kSetOwner, kExit}, false},
        {"an operand running past the end", {PushE(1), kConvIV, kPopzV, kPushI}, false},
        {"no words at all", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VM_CodeKeepsArguments(c.words.data(), int32_t(c.words.size() * 4)), c.keeps) << c.what;
        // The same instruction anywhere in the words decides it: after a run of forms that keep them.
        std::vector<uint32_t> later = {PushE(3), kConvIV, kPopzV};
        later.insert(later.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(VM_CodeKeepsArguments(later.data(), int32_t(later.size() * 4)), c.keeps || c.words.empty())
            << c.what << ", later in the code";
    }
    const uint32_t words[] = {PushE(2), kConvIV, kRetV};
    EXPECT_FALSE(VM_CodeKeepsArguments(words, 10)) << "a size that is no whole number of words";
    EXPECT_FALSE(VM_CodeKeepsArguments(nullptr, 12));
}

class VMVerifyRunTest : public vmops::VMOpsFixture {};

// At run time a marked access whose instance turns out to be the stack-top scope is a script error,
// not a read of the value below it (which the check never proved to be there).
TEST_F(VMVerifyRunTest, AMarkedStackTopScopeIsAScriptError) {
    Load(".code t\n" + Operand("v:100099") +
         " push.i.e -9\n conv.i.v\n conv.v.i\n push.v $hp$:8\n ret.v\n"
         ".code u\n" +
         Operand("v:100099") + " push.i.e -9\n push.v $hp$:8\n ret.v\n");
    const std::optional<std::string> error = ErrorOf(0);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("<unknown_object>.hp"), std::string::npos) << *error;
    EXPECT_EQ(error->find("100099"), std::string::npos) << "the value below was not read: " << *error;
    // The same read with its scope pushed as a constant takes the value below as its instance.
    const std::string proven = ErrorOf(1).value_or("");
    EXPECT_NE(proven.find("object index 100099"), std::string::npos) << proven;
}

// The code entries carry the depth their check proved.
TEST_F(VMVerifyRunTest, CodeEntriesCarryTheirProvenDepth) {
    Load(".code t\n push.i.e 1\n conv.i.v\n push.i.e 2\n conv.i.v\n add.v.v\n ret.v\n");
    EXPECT_EQ(qxvm::Loaded().codes.at(0)->m_maxStackDepth, 32);
    EXPECT_EQ(GameData_CodeStackDepth(0), 32);
    EXPECT_EQ(GameData_CodeStackDepth(1), -1);
}

} // namespace

} // namespace vm_verify_test
