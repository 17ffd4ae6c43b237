// Branches, duplication and with-blocks of the virtual machine, on small bytecode programs and on the
// handlers themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Exception.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Instance/Instance.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"
#include "support/ValueFactory.h"

using namespace vmprog;

namespace vm_branch_test {

constexpr uint32_t Branch(uint32_t opcode, int32_t words) {
    return (opcode << 24) | (uint32_t(words) & 0x7FFFFF);
}
constexpr uint32_t B(int32_t words) {
    return Branch(0xB6, words);
}
constexpr uint32_t Bt(int32_t words) {
    return Branch(0xB7, words);
}
constexpr uint32_t Bf(int32_t words) {
    return Branch(0xB8, words);
}
constexpr uint32_t PushEnv(int32_t words) {
    return Branch(0xBA, words);
}
constexpr uint32_t PushEnvStruct(int32_t words) {
    return Branch(0xBA, words) | 0x800000;
}
constexpr uint32_t PopEnv(int32_t words) {
    return Branch(0xBB, words);
}
constexpr uint32_t kPopEnvExit = 0xBBF00000u;
constexpr uint32_t kPushI = 0xC0020000u; // push.i, followed by the value word
constexpr uint32_t kPushB = 0xC0040000u; // push.b, followed by the value word
constexpr uint32_t kPushD = 0xC0000000u; // push.d, followed by two words
constexpr uint32_t kPopzL = 0x9E030000u;
constexpr uint32_t kSetLtIV = 0x15520100u; // set.i.v lt: the value below < the int32 on top
constexpr uint32_t kAddIV = 0x0C520000u;   // add.i.v
constexpr uint32_t Dup(uint32_t type, uint32_t immediate) {
    return 0x86000000u | (type << 16) | immediate;
}

using SelfOther = std::pair<QxObjectBase*, QxObjectBase*>;
SelfOther SO(QxObjectBase* self, QxObjectBase* other) {
    return {self, other};
}

// What a body saw: self and other at each call of the recording builtin.
std::vector<std::pair<QxObjectBase*, QxObjectBase*>> g_seen;
void Seen(RValue& result, CInstance* self, CInstance* other, int32_t, RValue*) {
    g_seen.emplace_back(reinterpret_cast<QxObjectBase*>(self), reinterpret_cast<QxObjectBase*>(other));
    RValue_SetUndefined(&result);
}

// The counting loop's condition: an int32 value whose low word is the flag "the count is reached".
int32_t g_count = 0;
int32_t g_limit = 0;
void CountReached(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    ++g_count;
    RValue_SetInt32(&result, g_count >= g_limit ? 1 : 0);
}

// Keeps the number it is given as the count.
void KeepCount(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_count = argc > 0 && args[0].kind == VALUE_REAL ? int32_t(args[0].val) : -2;
    RValue_SetUndefined(&result);
}

// The value a with over a stack value (-9) or a struct takes: set by the test.
RValue g_value = {{0.0}, 0, VALUE_UNDEFINED};
void TheValue(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_CopyWithRef(&result, &g_value);
}

void Raise(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("raised inside a with-block");
}

// A try record on the running frame, as the try hook of compiled try blocks makes one: catch at
// g_catchOffset, the stack restarting where the hook's call began.
int32_t g_catchOffset = -1;
void TryHook(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    VMExec* e = g_CurrentVMExec;
    uint8_t* top = VM_StackTop(e);
    auto* record = new JSTryRecord{VM_FrameGetTry(e->fp),
                                   e->self,
                                   e->other,
                                   int32_t(top - reinterpret_cast<uint8_t*>(args)),
                                   g_catchOffset,
                                   -1,
                                   VM_CurrentArgCount(),
                                   int32_t(top - reinterpret_cast<uint8_t*>(VM_CurrentArgs())),
                                   0};
    VM_FrameSetTry(e->fp, record);
    RValue_SetUndefined(&result);
}

class VMBranchTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_seen = uint32_t(Builtin("branch_test_seen", Seen));
        m_count = uint32_t(Builtin("branch_test_count_reached", CountReached));
        m_keep = uint32_t(Builtin("branch_test_keep_count", KeepCount));
        m_value = uint32_t(Builtin("branch_test_value", TheValue));
        m_raise = uint32_t(Builtin("branch_test_raise", Raise));
        m_try = uint32_t(Builtin("branch_test_try", TryHook));
        g_seen.clear();
        Script_Free();
        m_poolUsed = VM_StackPool_UsedCount();
        // Arrays keep their sharing count only while copy-on-write is on (the game default).
        m_savedCopyOnWrite = ArrayCopyOnWrite;
        ArrayCopyOnWrite = true;
    }
    void TearDown() override {
        Script_Free();
        RValue_Destroy(&g_value);
        RValue_SetUndefined(&g_value);
        EXPECT_EQ(VM_StackPool_UsedCount(), m_poolUsed);
        EXPECT_EQ(g_CurrentVMExec, nullptr);
        ArrayCopyOnWrite = m_savedCopyOnWrite;
        ErrorStateFixture::TearDown();
    }

    RValue Run(const std::vector<uint32_t>& words, QxObjectBase* self = nullptr,
               QxObjectBase* other = nullptr) {
        CCode* code = MakeCode(words);
        struct Free {
            CCode* code;
            ~Free() { delete code; }
        } free{code};
        RValue result;
        RValue_SetUndefined(&result);
        VM::Exec(code, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), &result,
                 nullptr, 0, nullptr);
        return result;
    }

    // with (target) { seen() } then seen() once more after the block.
    std::vector<uint32_t> WithProgram(int32_t target) {
        //  0 push.i T; 8 pushenv ->24; 12 call seen; 20 popz.v; 24 popenv ->12; 28 call seen; 36 popz.v;
        // 40 push.e 0; 44 conv; 48 ret.v
        return {kPushI,   uint32_t(target), PushEnv(4), CallI(0), m_seen,  kPopzV, PopEnv(-3),
                CallI(0), m_seen,           kPopzV,     PushE(0), kConvIV, kRetV};
    }
    // The selves the body saw, and checks that the call after the block saw self and other as before.
    std::vector<QxObjectBase*> BodySelves(QxObjectBase* self, QxObjectBase* other) {
        std::vector<QxObjectBase*> selves;
        EXPECT_FALSE(g_seen.empty());
        if (g_seen.empty()) return selves;
        EXPECT_EQ(g_seen.back(), std::make_pair(self, other)) << "self and other are back after the block";
        for (size_t i = 0; i + 1 < g_seen.size(); ++i) {
            selves.push_back(g_seen[i].first);
            EXPECT_EQ(g_seen[i].second, self) << "other is the self that entered the block";
        }
        return selves;
    }
    std::vector<QxObjectBase*> RunWith(int32_t target, QxObjectBase* self, QxObjectBase* other = nullptr) {
        g_seen.clear();
        RValue r = Run(WithProgram(target), self, other);
        EXPECT_EQ(r.kind, VALUE_REAL);
        return BodySelves(self, other);
    }

    uint32_t m_seen = 0, m_count = 0, m_keep = 0, m_value = 0, m_raise = 0, m_try = 0;
    int32_t m_poolUsed = 0;
    bool m_savedCopyOnWrite = true;
};

// ---------------------------------------------------------------------------------------------
// Branches

// A handler-level execution over prepared code, the branch at `current`.
struct BranchAt {
    explicit BranchAt(const std::vector<uint32_t>& words) : code(MakeCode(words)) {
        EXPECT_TRUE(code->m_pVM->PrepareHandlers());
        memset(&exec, 0, sizeof exec);
        // The running frame's record lies above its 64 bytes of values.
        exec.fp = reinterpret_cast<VMFrame*>(stack + 64);
        VM_FrameSetBuffer(exec.fp, code->m_pVM);
    }
    ~BranchAt() { delete code; }
    CCode* code;
    VMExec exec;
    alignas(16) uint8_t stack[64 + sizeof(VMFrame)] = {};
};

TEST_F(VMBranchTest, BranchTargetsComeFromTheOffsetMap) {
    //  0 push.d (3 words); 12 push.i (2 words); 20 b; 24 push.e; 28 b
    BranchAt at({kPushD, 0, 0, kPushI, 5, B(-5), PushE(1), B(-1)});
    struct Case {
        int32_t current;
        uint32_t word;
        int32_t pc;
        int32_t index;
    };
    for (const Case& c : {Case{28, B(-1), 24, 3},  // -1: the word before the branch
                          Case{20, B(-5), 0, 0},   // back over operand words to the first instruction
                          Case{20, B(-2), 12, 1},  // to the instruction after a 3-word one
                          Case{0, B(8), 32, 0}}) { // to the end of the code (the spare entry)
        at.exec.current = c.current;
        at.exec.pc = c.current + 4;
        DoBranch(c.word, at.stack, nullptr, &at.exec);
        EXPECT_EQ(at.exec.pc, c.pc) << "branch at " << c.current;
        EXPECT_EQ(at.exec.nextIndex, c.index) << "branch at " << c.current;
    }
    // Into an operand word or out of the code: a script error, the position unchanged.
    for (uint32_t word : {B(-4), B(-7), B(9)}) {
        at.exec.current = 20;
        at.exec.pc = 24;
        EXPECT_TRUE(CaptureScriptError([&] { DoBranch(word, at.stack, nullptr, &at.exec); }).has_value());
        EXPECT_EQ(at.exec.pc, 24);
    }
}

TEST_F(VMBranchTest, DecodingFindsEachBranchTargetInTheOffsetMapOnce) {
    //  0 push.d (3 words); 12 push.i (2 words); 20 b ->0; 24 push.e; 28 b ->24; 32 b ->36 (the end)
    BranchAt at({kPushD, 0, 0, kPushI, 5, B(-5), PushE(1), B(-1), B(1)});
    const VMQuickEntry* quick = at.code->m_pVM->m_pQuick;
    EXPECT_EQ(VM_BranchTargetIndexAt(quick, 2), 0);
    EXPECT_EQ(VM_BranchTargetIndexAt(quick, 4), 3);
    // The end: one past the last instruction, where the end's own kind lies.
    EXPECT_EQ(VM_BranchTargetIndexAt(quick, 5), 6);
    EXPECT_EQ(quick[6].kind, VM_QUICK_END);
    // Into an operand word, before the code or past its end: none, and the run raises the branch
    // handler's error on each of b, bt and bf (the bool pushed first).
    //  0 push.i 5 (2 words); 8 push.b 1 (2 words); 16 the branch; 20 ret.v
    for (int32_t offset : {-3, -5, 3}) {
        for (uint32_t opcode : {0xB6u, 0xB7u, 0xB8u}) {
            const std::vector<uint32_t> words = {kPushI, 5, kPushB, opcode == 0xB8u ? 0u : 1u, Branch(opcode, offset),
                                                 kRetV};
            BranchAt bad(words);
            EXPECT_EQ(VM_BranchTargetIndexAt(bad.code->m_pVM->m_pQuick, 2), -1) << offset;
            const std::optional<std::string> error = CaptureScriptError([&] {
                RValue r = Run(words);
                RValue_Destroy(&r);
            });
            ASSERT_TRUE(error.has_value()) << std::hex << opcode << " by " << std::dec << offset;
            EXPECT_NE(error->find("not an instruction of the code"), std::string::npos) << *error;
        }
    }
}

TEST_F(VMBranchTest, ABranchOverOperandWordsRunsTheRightInstruction) {
    //  0 b ->28; 4 push.d 1.0; 16 push.i 5; 24 ret.v; 28 push.e 7; 32 conv; 36 ret.v
    RValue r = Run({B(7), kPushD, 0, 0x3FF00000u, kPushI, 5, kRetV, PushE(7), kConvIV, kRetV});
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, 7.0);
}

TEST_F(VMBranchTest, ABranchToTheCodesEndEndsTheRun) {
    // call seen; popz.v; then a branch to the end over push.e 7; conv; ret.v: b, bt over a bool, and
    // a comparison fused with its bt. The body runs once and nothing after the branch runs.
    const std::vector<std::vector<uint32_t>> branches = {
        {B(4)}, {kPushB, 1, Bt(4)}, {PushE(1), kConvIV, kPushI, 5, kSetLtIV, Bt(4)}};
    for (const std::vector<uint32_t>& branch : branches) {
        std::vector<uint32_t> words = {CallI(0), m_seen, kPopzV};
        words.insert(words.end(), branch.begin(), branch.end());
        words.insert(words.end(), {PushE(7), kConvIV, kRetV});
        g_seen.clear();
        RValue r = Run(words);
        EXPECT_EQ(g_seen.size(), 1u) << branch.size();
        EXPECT_EQ(r.kind, VALUE_UNDEFINED) << branch.size();
        RValue_Destroy(&r);
    }
}

TEST_F(VMBranchTest, ConditionalBranchesPopAFourByteBool) {
    // push.e 42 (a sentinel); push.b V; bt/bf ->taken. Not taken: popz.i; push.e 1; conv; ret.v.
    // Taken: conv; ret.v -- the sentinel comes back only when exactly four bytes were popped.
    struct Case {
        uint32_t opcode;
        uint32_t value;
        double result;
    };
    for (const Case& c : {Case{0xB7, 1, 42}, Case{0xB7, 0, 1}, Case{0xB7, 0x100, 42}, Case{0xB8, 0, 42},
                          Case{0xB8, 1, 1}, Case{0xB8, 0x80000000u, 1}}) {
        //  0 push.e; 4 push.b V; 12 branch ->36; 16 popz.i; 20 push.e 1; 24 conv; 28 ret.v; 32 (pad) ret.v;
        // 36 conv; 40 ret.v
        RValue r = Run({PushE(42), kPushB, c.value, Branch(c.opcode, 6), kPopzI, PushE(1), kConvIV, kRetV,
                        kRetV, kConvIV, kRetV});
        EXPECT_EQ(r.kind, VALUE_REAL);
        EXPECT_EQ(r.val, c.result) << std::hex << c.opcode << " of " << c.value;
    }
    // Nothing to pop: a script error, never a read of the frame.
    EXPECT_TRUE(CaptureScriptError([&] { Run({Bt(2), kRetV}); }).has_value());
}

TEST_F(VMBranchTest, AMillionIterationCountingLoop) {
    // The counter stays on the stack: dup it, compare with the limit, bf out, add one, b back. A
    // sentinel below it comes back only if every iteration left the stack where it found it.
    //  0 push.e 42; 4 push.e 0; 8 conv; 12 L: dup.v 0; 16 push.i N; 24 set.i.v lt; 28 bf ->44;
    // 32 push.e 1; 36 add.i.v; 40 b ->12; 44 call seen_count 1; 52 popz.v; 56 conv; 60 ret.v
    g_count = -1;
    RValue r = Run({PushE(42), PushE(0), kConvIV, Dup(5, 0), kPushI, 1000000, kSetLtIV, Bf(4), PushE(1),
                    kAddIV, B(-7), CallI(1), m_keep, kPopzV, kConvIV, kRetV});
    EXPECT_EQ(g_count, 1000000);
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, 42.0);

    // The same with the condition a builtin's int32 value: bt pops its low word.
    //  0 push.e 42; 4 L: call count_reached; 12 bf ->32; 16 popz.l; 20 popz.i; 24 conv; 28 ret.v;
    // 32 popz.l; 36 popz.i; 40 b ->4
    g_count = 0;
    g_limit = 1000000;
    r = Run({PushE(42), CallI(0), m_count, Bf(5), kPopzL, kPopzI, kConvIV, kRetV, kPopzL, kPopzI, B(-9)});
    EXPECT_EQ(g_count, 1000000);
    EXPECT_EQ(r.val, 42.0);
}

// ---------------------------------------------------------------------------------------------
// Duplication (handler level: a stack of raw slots under a frame at its top)

struct DupStack {
    DupStack() {
        memset(&exec, 0, sizeof exec);
        exec.stackBlock = block;
        exec.stackSize = sizeof block;
        exec.fp = reinterpret_cast<VMFrame*>(block + sizeof block);
        sp = block + sizeof block;
    }
    template <class T> void Push(T v) {
        sp -= sizeof v;
        memcpy(sp, &v, sizeof v);
    }
    void PushValue(const RValue& v) {
        sp -= 16;
        VM_StoreValue(sp, v);
    }
    template <class T> T At(int32_t offset) const { return VM_Load<T>(sp + offset); }
    VMExec exec;
    alignas(16) uint8_t block[4096];
    uint8_t* sp;
};

TEST_F(VMBranchTest, DupOfValuesSharesTheirPayloadWithOneReferenceEach) {
    TestArray array;
    TestObject object;
    RValue string;
    QxCreateString(&string, "shared");
    RValue values[] = {string, array.Value(), object.Value()};
    for (RValue& v : values) {
        DupStack s;
        s.PushValue(v);
        uint8_t* sp = DoDup(Dup(5, 0), s.sp, nullptr, &s.exec);
        ASSERT_EQ(sp, s.sp - 16) << "one value more";
        const RValue top = VM_LoadValue(sp);
        const RValue below = VM_LoadValue(sp + 16);
        EXPECT_EQ(top.kind, v.kind);
        EXPECT_EQ(top.ptr, below.ptr) << "the same " << RValue_KindName(&v);
        if (v.kind == VALUE_STRING) {
            EXPECT_EQ(v.pRefString->m_refCount.load(), 2);
        }
        if (v.kind == VALUE_ARRAY) {
            EXPECT_EQ(v.pArray->m_refCount.load(), 2);
        }
        VM_ReleaseValueAt(sp);
    }
    EXPECT_EQ(string.pRefString->m_refCount.load(), 1);
    EXPECT_EQ(array.Get()->m_refCount.load(), 1);
    RValue_Destroy(&string);
}

TEST_F(VMBranchTest, DupCopiesTheTopItemsBelowThemselves) {
    DupStack s;
    s.Push<int32_t>(3); // deepest
    s.Push<int32_t>(2);
    s.Push<int32_t>(1);
    uint8_t* sp = DoDup(Dup(2, 1), s.sp, nullptr, &s.exec); // count 1: the top two
    ASSERT_EQ(sp, s.sp - 8);
    const std::vector<int32_t> expected = {1, 2, 1, 2, 3};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(VM_Load<int32_t>(sp + i * 4), expected[size_t(i)]);

    DupStack d;
    d.Push<double>(2.5);
    sp = DoDup(Dup(0, 0), d.sp, nullptr, &d.exec);
    EXPECT_EQ(sp, d.sp - 8);
    EXPECT_EQ(VM_Load<double>(sp), 2.5);

    // Strings: a new record holding a copy of each text.
    DupStack t;
    RValue a, b;
    QxCreateString(&a, "a");
    QxCreateString(&b, "b");
    t.Push(a.pRefString);
    t.Push(b.pRefString);
    sp = DoDup(Dup(6, 1), t.sp, nullptr, &t.exec);
    ASSERT_EQ(sp, t.sp - 16);
    RefString* copies[2] = {VM_Load<RefString*>(sp), VM_Load<RefString*>(sp + 8)};
    EXPECT_NE(copies[0], b.pRefString);
    EXPECT_NE(copies[1], a.pRefString);
    EXPECT_STREQ(copies[0]->m_text, "b");
    EXPECT_STREQ(copies[1]->m_text, "a");
    EXPECT_EQ(a.pRefString->m_refCount.load(), 1);
    for (RefString* c : copies) RefString_Release(c);
    RValue_Destroy(&a);
    RValue_Destroy(&b);

    // A type byte above 6 does nothing; more than the stack holds is a script error.
    EXPECT_EQ(DoDup(Dup(7, 0), s.sp, nullptr, &s.exec), s.sp);
    EXPECT_EQ(DoDup(0x86F00000u, s.sp, nullptr, &s.exec), s.sp);
    EXPECT_TRUE(CaptureScriptError([&] { DoDup(Dup(2, 3), s.sp, nullptr, &s.exec); }).has_value());
}

TEST_F(VMBranchTest, DupSwapMovesTheTopItemsBelowTheNext) {
    // a = 2 items moved below b = 3: 1 2 | 3 4 5 6  ->  3 4 5 | 1 2 6
    DupStack s;
    for (int32_t v = 6; v >= 1; --v) s.Push<int32_t>(v);
    uint8_t* sp = DoDup(Dup(2, 0x8000 | (3 << 11) | 2), s.sp, nullptr, &s.exec);
    ASSERT_EQ(sp, s.sp);
    const std::vector<int32_t> expected = {3, 4, 5, 1, 2, 6};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(s.At<int32_t>(i * 4), expected[size_t(i)]);

    DupStack v;
    RValue x, y;
    RValue_SetReal(&x, 1);
    RValue_SetInt32(&y, 2);
    v.PushValue(y);
    v.PushValue(x);
    DoDup(Dup(5, 0x8000 | (1 << 11) | 1), v.sp, nullptr, &v.exec);
    EXPECT_EQ(VM_LoadValue(v.sp).kind, VALUE_INT32);
    EXPECT_EQ(VM_LoadValue(v.sp + 16).kind, VALUE_REAL);

    for (uint32_t type : {0u, 1u, 3u, 4u, 6u}) {
        std::optional<std::string> error =
            CaptureScriptError([&] { DoDup(Dup(type, 0x8000 | (1 << 11) | 1), s.sp, nullptr, &s.exec); });
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(
            error->find("Argument type " + std::to_string(type) + " currently unhandled by DoDup swap mode"),
            std::string::npos)
            << *error;
    }
}

// ---------------------------------------------------------------------------------------------
// With-blocks

constexpr uint32_t kCreated = INSTANCE_FLAG_CREATED;

TEST_F(VMBranchTest, WithOverAllInstances) {
    InstanceWorld world;
    CObject* obj = world.AddObject(0, "obj");
    CInstance* self = world.AddInstance(obj, 100000, kCreated);
    CInstance* other = world.AddInstance(obj, 100099, kCreated, true, false);
    CInstance* a = world.AddInstance(obj, 100001, kCreated);
    EXPECT_EQ(RunWith(-3, self, other), (std::vector<QxObjectBase*>{self, a})) << "two: first, then second";
    CInstance* b = world.AddInstance(obj, 100002, kCreated);
    CInstance* c = world.AddInstance(obj, 100003, kCreated);
    EXPECT_EQ(RunWith(-3, self, other), (std::vector<QxObjectBase*>{c, b, a, self})) << "last first";

    // Only instances whose flags masked with 0x100007 are 4 take part.
    struct Flag {
        uint32_t flags;
        bool runs;
    };
    for (const Flag& f : {Flag{0, false}, Flag{kCreated | 0x1, false}, Flag{kCreated | 0x2, false},
                          Flag{kCreated | 0x100000, false}, Flag{kCreated | 0x10 | 0x200000, true}}) {
        b->m_instanceFlags = f.flags;
        const std::vector<QxObjectBase*> expected =
            f.runs ? std::vector<QxObjectBase*>{c, b, a, self} : std::vector<QxObjectBase*>{c, a, self};
        EXPECT_EQ(RunWith(-3, self, other), expected) << std::hex << f.flags;
    }
}

TEST_F(VMBranchTest, WithOverAnObjectTakesItsInstancesAndThePendingOnesEachOnce) {
    InstanceWorld world;
    CObject* parent = world.AddObject(0, "parent");
    CObject* child = world.AddObject(1, "child", parent);
    CObject* unrelated = world.AddObject(2, "unrelated");
    CInstance* a = world.AddInstance(parent, 100001, kCreated);
    CInstance* b = world.AddInstance(parent, 100002, kCreated);
    CInstance* self = world.AddInstance(unrelated, 100010, kCreated);
    EXPECT_EQ(RunWith(0, self), (std::vector<QxObjectBase*>{a, b}));
    // A also pending: with two, the order they were first found.
    InstanceList_Add(&g_PendingRelinkInstances, a);
    EXPECT_EQ(RunWith(0, self), (std::vector<QxObjectBase*>{a, b}));
    // With three, the set's order (A moved to its end) from the last back: A, C, B.
    CInstance* c = world.AddInstance(parent, 100003, kCreated);
    EXPECT_EQ(RunWith(0, self), (std::vector<QxObjectBase*>{a, c, b}));
    // A pending instance of a child object counts; one of an unrelated object or inactive does not.
    // (Being reactivated, they are still on the room's deactivated list, off their objects' lists.)
    const uint32_t reactivated = kCreated | INSTANCE_FLAG_ON_INACTIVE_LIST;
    CInstance* d = world.AddInstance(child, 100004, reactivated, false, false);
    CInstance* e = world.AddInstance(unrelated, 100005, reactivated, false, false);
    CInstance* f = world.AddInstance(child, 100006, reactivated | 0x2, false, false);
    for (CInstance* i : {d, e, f}) InstanceList_Add(&g_PendingDeactivationInstances, i);
    EXPECT_EQ(RunWith(0, self), (std::vector<QxObjectBase*>{d, a, c, b}));
    EXPECT_EQ(RunWith(1, self), (std::vector<QxObjectBase*>{d}));
    for (CInstance* i : {a, b, c, d, e, f, self})
        EXPECT_EQ(i->m_withLink.owner, nullptr) << "the set is emptied";

    // No active instance, or no such object: the body never runs.
    for (CInstance* i : {a, b, c, d}) i->m_instanceFlags = 0;
    EXPECT_EQ(RunWith(0, self), std::vector<QxObjectBase*>{});
    EXPECT_EQ(RunWith(77, self), std::vector<QxObjectBase*>{});
}

TEST_F(VMBranchTest, WithOverSelfOtherIdsAndTheTargetsThatSkip) {
    InstanceWorld world;
    CObject* obj = world.AddObject(0, "obj");
    CInstance* self = world.AddInstance(obj, 100001, kCreated);
    CInstance* other = world.AddInstance(obj, 100002, kCreated);
    CInstance* target = world.AddInstance(obj, 100003, kCreated);
    CInstance* gone = world.AddInstance(obj, 100004, kCreated | 0x1);
    (void)gone;
    struct Case {
        int32_t target;
        std::vector<std::pair<QxObjectBase*, QxObjectBase*>> body; // self and other in the body
    };
    for (const Case& c : std::vector<Case>{{-1, {{self, self}}},
                                           {-6, {{self, self}}},
                                           {-2, {{other, self}}},
                                           {100003, {{target, self}}},
                                           {100004, {}},
                                           {100077, {}},
                                           {-4, {}},
                                           {-8, {}},
                                           {-100, {}}}) {
        g_seen.clear();
        Run(WithProgram(c.target), self, other);
        ASSERT_EQ(g_seen.size(), c.body.size() + 1) << c.target;
        for (size_t i = 0; i < c.body.size(); ++i) EXPECT_EQ(g_seen[i], c.body[i]) << c.target;
        EXPECT_EQ(g_seen.back(), SO(self, other)) << c.target;
    }
    for (int32_t bad : {-5, -7}) {
        std::optional<std::string> error = CaptureScriptError([&] { Run(WithProgram(bad), self, other); });
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find(bad == -5 ? "Cannot use global in with statement"
                                        : "Cannot use local in with statement"),
                  std::string::npos)
            << *error;
    }
}

TEST_F(VMBranchTest, WithOverAStackValueOrAStruct) {
    InstanceWorld world;
    CObject* obj = world.AddObject(0, "obj");
    CInstance* self = world.AddInstance(obj, 100001, kCreated);
    CInstance* target = world.AddInstance(obj, 100002, kCreated);
    CInstance* one = world.AddInstance(world.AddObject(1, "one"), 100004, kCreated);
    TestObject structure;
    TestArray array;

    // -9: call value; push.e -9; pushenv; body; popenv; ...
    auto program = [&](bool structMode) {
        //  0 call value; 8 push.e -9 (or nothing in struct mode); pushenv ->popenv; call seen; popz; popenv;
        //  ...
        std::vector<uint32_t> words = {CallI(0), m_value};
        if (!structMode) words.push_back(PushE(-9));
        words.insert(words.end(), {structMode ? PushEnvStruct(4) : PushEnv(4), CallI(0), m_seen, kPopzV,
                                   PopEnv(-3), CallI(0), m_seen, kPopzV, PushE(0), kConvIV, kRetV});
        return words;
    };
    RValue text;
    QxCreateString(&text, "100002");
    struct Case {
        RValue value;
        QxObjectBase* body; // null: the body does not run
    };
    RValue real, i32, i64, boolean, ref, undefined, object;
    RValue_SetReal(&real, 100002);
    RValue_SetInt32(&i32, 100002);
    RValue_SetInt64(&i64, 100002);
    RValue_SetBool(&boolean, true);
    RValue_SetRef(&ref, REFTYPE_INSTANCE, 100002);
    RValue_SetUndefined(&undefined);
    object = structure.Value();
    for (const Case& c :
         {Case{real, target}, Case{text, target}, Case{i32, target}, Case{i64, target}, Case{boolean, one},
          Case{ref, target}, Case{undefined, nullptr}, Case{object, structure.Get()}}) {
        RValue_Assign(&g_value, &c.value);
        g_seen.clear();
        Run(program(false), self);
        ASSERT_EQ(g_seen.size(), c.body != nullptr ? 2u : 1u) << RValue_KindName(&c.value);
        if (c.body != nullptr) {
            EXPECT_EQ(g_seen[0], SO(c.body, self));
        }
        EXPECT_EQ(g_seen.back().first, self);
    }
    RValue_Assign(&g_value, &undefined);
    EXPECT_EQ(text.pRefString->m_refCount.load(), 1) << "the popped string was released";
    RValue_Destroy(&text);

    RValue arrayValue = array.Value();
    RValue_Assign(&g_value, &arrayValue);
    std::optional<std::string> error = CaptureScriptError([&] { Run(program(false), self); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("invalid with reference"), std::string::npos) << *error;

    // Struct mode: once, with self the struct and other the previous self.
    RValue_Assign(&g_value, &object);
    g_seen.clear();
    Run(program(true), self);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], SO(structure.Get(), self));
    EXPECT_EQ(g_seen[1].first, self);
    // A non-object: "FOo", the value dropped (its reference released).
    RValue word;
    QxCreateString(&word, "not a struct");
    RValue_Assign(&g_value, &word);
    error = CaptureScriptError([&] { Run(program(true), self); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("FOo"), std::string::npos) << *error;
    RValue_Assign(&g_value, &undefined);
    EXPECT_EQ(word.pRefString->m_refCount.load(), 1);
    RValue_Destroy(&word);
}

TEST_F(VMBranchTest, LeavingAWithBlockEarlyRestoresSelfAndOther) {
    InstanceWorld world;
    CObject* obj = world.AddObject(0, "obj");
    CInstance* self = world.AddInstance(obj, 100000, kCreated, true, false);
    CInstance* other = world.AddInstance(obj, 100099, kCreated, true, false);
    std::vector<CInstance*> in;
    for (int32_t id = 100001; id <= 100004; ++id) in.push_back(world.AddInstance(obj, id, kCreated));
    //  0 push.i -3; 8 pushenv ->32; 12 call seen; 20 popz.v; 24 popenv-exit; 28 b ->36; 32 popenv ->12;
    // 36 call seen; 44 popz.v; 48 push.e 0; 52 conv; 56 ret.v
    for (size_t k : {1u, 2u, 4u}) {
        for (size_t i = 0; i < in.size(); ++i) in[i]->m_instanceFlags = i < k ? kCreated : 0;
        g_seen.clear();
        Run({kPushI, uint32_t(-3), PushEnv(6), CallI(0), m_seen, kPopzV, kPopEnvExit, B(2), PopEnv(-5),
             CallI(0), m_seen, kPopzV, PushE(0), kConvIV, kRetV},
            self, other);
        ASSERT_EQ(g_seen.size(), 2u) << k;
        EXPECT_EQ(g_seen[0].first, k >= 3 ? in[k - 1] : in[0]);
        EXPECT_EQ(g_seen[1], SO(self, other)) << k;
    }
}

TEST_F(VMBranchTest, ErrorsAndReturnsLeavingAWithBlockFreeItsArray) {
    // The sanitizer build's leak check proves the arrays of these blocks over four instances are freed.
    InstanceWorld world;
    CObject* obj = world.AddObject(0, "obj");
    CInstance* self = world.AddInstance(obj, 100000, kCreated, true, false);
    for (int32_t id = 100001; id <= 100004; ++id) world.AddInstance(obj, id, kCreated);

    // An error leaving the execution from inside nested blocks.
    std::optional<std::string> error = CaptureScriptError([&] {
        Run({kPushI, uint32_t(-3), PushEnv(8), kPushI, uint32_t(-3), PushEnv(4), CallI(0), m_raise, kPopzV,
             PopEnv(-3), PopEnv(-7), PushE(0), kConvIV, kRetV},
            self);
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("raised inside a with-block"), std::string::npos);

    // A called script returning from inside a block.
    const int32_t s =
        AddScript("returns_inside", MakeCode({kPushI, uint32_t(-3), PushEnv(2), kExit, PopEnv(-1)}));
    g_seen.clear();
    Run({CallI(0), uint32_t(100000 + s), kPopzV, CallI(0), m_seen, kPopzV, PushE(0), kConvIV, kRetV}, self);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].first, self) << "the caller's self is its own again";

    // An error caught by a try outside the block: the catch runs with the self and other of the try.
    //  0 call try; 8 popz.v; 12 push.i -3; 20 pushenv ->40; 24 call raise; 32 popz.v; 36 (pad) popz.v;
    // 40 popenv ->24; 44 push.e 0; 48 conv; 52 ret.v; 56 catch: popz.v; 60 call seen; 68 popz.v;
    // 72 push.e 1; 76 conv; 80 ret.v
    g_catchOffset = 56;
    g_seen.clear();
    RValue r = Run({CallI(0), m_try,    kPopzV, kPushI,     uint32_t(-3), PushEnv(5), CallI(0),
                    m_raise,  kPopzV,   kPopzV, PopEnv(-4), PushE(0),     kConvIV,    kRetV,
                    kPopzV,   CallI(0), m_seen, kPopzV,     PushE(1),     kConvIV,    kRetV},
                   self);
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, 1.0) << "the catch block ran";
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], SO(self, nullptr));
    g_JSException.pending = false;
    RValue_Destroy(&g_JSException.exception);
    RValue_SetUndefined(&g_JSException.exception);
}

TEST_F(VMBranchTest, APopEnvWithoutItsBlockIsAScriptError) {
    // Not enough stack, and an array-mode slot naming no array of this execution.
    EXPECT_TRUE(CaptureScriptError([&] { Run({PopEnv(0), kRetV}); }).has_value());
    EXPECT_TRUE(CaptureScriptError([&] {
                    Run({kPushI, 0,           kPushI, 0,           kPushI,    0,    kPushI, 0,
                         kPushI, 0,           kPushI, 0,           kPushI,    0,    kPushI, 0,
                         kPushI, 0xFFFFFFFFu, kPushI, 0xFFFFFFFFu, PopEnv(0), kRetV});
                }).has_value());
}

} // namespace vm_branch_test
