// The instructions the dispatch loop runs in place (a variable, an int32 constant and an operator or
// comparison as one group; a comparison with the conditional branch after it) against the same
// programs with the groups broken apart, where every instruction takes its own step. Both must agree
// on the value, its kind and any error, and the grouped form must give the number the rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Exception.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Option/ScriptWatch.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Function/Function_Misc_Variable.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/GC.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "VMOpsFixture.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// Where the variable of a group lives.
enum class Source { Argument, Local, Global };

class VMQuickTest : public vmops::VMArgumentsFixture {
protected:
    void SetUp() override {
        VMArgumentsFixture::SetUp();
        m_savedGlobal = g_GlobalObject;
        g_GlobalObject = m_global.Get();
    }
    void TearDown() override {
        g_GlobalObject = m_savedGlobal;
        VMArgumentsFixture::TearDown();
    }

    // What a run left: the result (a number, or -1 with the kind), or the error raised.
    struct Outcome {
        int32_t kind = -1;
        double number = 0;
        std::optional<std::string> error;
    };
    // general: every instruction takes its handler, as the in-place steps must agree with.
    Outcome RunMain(const std::string& source, bool general = false) {
        Load(source);
        // The scripts get their code.
        EXPECT_TRUE(Script_Prepare());
        if (general) ClearQuickKinds();
        Outcome out;
        out.error = ErrorOf(MainIndex());
        if (out.error) return out;
        RValue r = Execute(MainIndex());
        out.kind = r.kind & KIND_MASK;
        out.number = out.kind == VALUE_REAL || out.kind == VALUE_INT64 || out.kind == VALUE_BOOL
                         ? (out.kind == VALUE_INT64 ? double(r.v64) : r.val)
                         : -1;
        RValue_Destroy(&r);
        return out;
    }
    // Two runs of one program agree: the error, the kind and the number (NaN with NaN).
    static void ExpectSame(const Outcome& got, const Outcome& want, const std::string& where) {
        EXPECT_EQ(got.error, want.error) << where;
        EXPECT_EQ(got.kind, want.kind) << where;
        if (std::isnan(want.number))
            EXPECT_TRUE(std::isnan(got.number)) << where;
        else
            EXPECT_EQ(got.number, want.number) << where;
    }
    // Marks every instruction of the loaded codes as one the dispatch loop hands to its handler.
    static void ClearQuickKinds() { HandlersOnly(); }
    int32_t MainIndex() const {
        const auto& codes = qxvm::Loaded().codes;
        for (size_t i = 0; i < codes.size(); ++i)
            if (codes[i]->m_pName != nullptr && std::string(codes[i]->m_pName) == "main") return int32_t(i);
        return 0;
    }
    // Runs the program by its handlers and then with its quick kinds, each from a fresh shared array:
    // both give the same outcome and leave the fixture's array alike, and main was decoded with every
    // group of `groups`.
    void ExpectGroupsAgreeWithHandlers(const std::string& source, std::initializer_list<VMQuickKind> groups,
                                       const std::string& where);

    // A program that puts `value` (an operand spec of the fixture) in a variable of the source, then
    // runs `push variable; push constant; body` where body holds the operator lines. split 1: a branch
    // to the next line goes after the variable's push, so that no group forms (a comparison still
    // meets its conditional branch); split 2: such a branch goes between every two instructions.
    std::string Program(Source source, const std::string& value, const std::string& constant,
                        const std::string& body, int split) {
        int label = 0;
        auto breakHere = [&](int level) {
            if (split < level) return std::string();
            const std::string name = "split" + std::to_string(label++);
            return " b " + name + "\n" + name + ":\n";
        };
        std::string group;
        switch (source) {
        case Source::Argument:
            group = " push.v arg.$argument0$\n";
            break;
        case Source::Local:
            group = " push.l.v $x$\n";
            break;
        case Source::Global:
            group = " push.g.v $x$\n";
            break;
        }
        group += breakHere(1) + " " + constant + "\n" + breakHere(2);
        // The body's own lines: a split goes after its first (the operator) as well.
        const size_t firstEnd = body.find('\n');
        group += body.substr(0, firstEnd + 1) + breakHere(2) + body.substr(firstEnd + 1);

        if (source == Source::Argument) {
            return ".var argument0 builtin\n.code f args=1\n" + group + ".code main\n" + Operand(value) +
                   " call.i f 1\n ret.v\n.script f f\n";
        }
        const std::string scope = source == Source::Local ? "local" : "global";
        return ".var x " + scope + "\n.code main locals=1\n" + Operand(value) + " pop.v.v " + scope +
               ".$x$\n" + group;
    }

    TestObject m_global;
    QxObjectBase* m_savedGlobal = nullptr;
};

// The operators of a group, each ending the program with its value.
const char* const kArithmetic[] = {"add.i.v\n ret.v\n", "sub.i.v\n ret.v\n", "mul.i.v\n ret.v\n",
                                   "div.i.v\n ret.v\n"};

// A comparison of the kind, alone (its bool made a value) or feeding a branch; 1 when the test held.
std::string Comparison(const std::string& kind, const std::string& branch) {
    if (branch.empty()) return " set.i.v " + kind + "\n conv.b.v\n ret.v\n";
    const bool onTrue = branch == "bt";
    return " set.i.v " + kind + "\n " + branch + " taken\n push.i.e " + (onTrue ? "0" : "1") +
           "\n conv.i.v\n ret.v\ntaken:\n push.i.e " + (onTrue ? "1" : "0") + "\n conv.i.v\n ret.v\n";
}

// Whether decoding gave kind to an instruction of any loaded code.
bool SomeCodeHasQuickKind(uint8_t kind) {
    for (CCode* code : qxvm::Loaded().codes) {
        VMBuffer* buffer = code != nullptr ? code->m_pVM : nullptr;
        if (buffer == nullptr || !buffer->PrepareHandlers()) continue;
        for (int32_t w = 0; w < buffer->m_size / 4; ++w)
            if (buffer->m_pOffsetMap[w] >= 0 && buffer->m_pQuick[buffer->m_pOffsetMap[w]].kind == kind)
                return true;
    }
    return false;
}

TEST_F(VMQuickTest, GroupsAgreeWithTheirInstructionsOneByOne) {
    const char* const values[] = {"v:7.5", "v:-3",    "v:nan",     "v:inf",       "vl:9",
                                  "vb:1",  "vs:text", "m:int32:4", "m:undefined", "m:array"};
    const char* const constants[] = {"push.i.e 3", "push.i 100000", "push.i.e -2"};
    const char* const kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    for (Source source : {Source::Argument, Source::Local, Source::Global}) {
        for (const char* value : values) {
            for (const char* constant : constants) {
                auto check = [&](const std::string& body) {
                    const Outcome split = RunMain(Program(source, value, constant, body, 2));
                    for (int level : {0, 1}) {
                        const Outcome grouped = RunMain(Program(source, value, constant, body, level));
                        const std::string where = std::string("source ") + std::to_string(int(source)) +
                                                  ", " + value + ", " + constant + ", split " +
                                                  std::to_string(level) + ", " + body;
                        // A local's or an argument's comparison fused with its branch is the
                        // compare-branch kind's, whole.
                        const bool branches =
                            body.find(" bf ") != std::string::npos || body.find(" bt ") != std::string::npos;
                        const uint8_t compareBranch = source == Source::Local
                                                          ? VM_QUICK_LOCAL_COMPARE_BRANCH
                                                          : VM_QUICK_ARGUMENT_COMPARE_BRANCH;
                        if (source != Source::Global)
                            EXPECT_EQ(SomeCodeHasQuickKind(compareBranch), level == 0 && branches) << where;
                        EXPECT_EQ(grouped.error, split.error) << where;
                        EXPECT_EQ(grouped.kind, split.kind) << where;
                        if (std::isnan(split.number))
                            EXPECT_TRUE(std::isnan(grouped.number)) << where;
                        else
                            EXPECT_EQ(grouped.number, split.number) << where;
                    }
                };
                for (const char* op : kArithmetic) check(op);
                for (const char* kind : kinds)
                    for (const char* branch : {"", "bf", "bt"}) check(Comparison(kind, branch));
            }
        }
    }
}

TEST_F(VMQuickTest, GroupedComparisonsKeepTheRulesForNaNAndTheTolerance) {
    // NaN against a number: every test fails; an infinity compares as the largest number. Values
    // within the tolerance of the constant are equal to it.
    struct Case {
        const char* value;
        const char* kind;
        double held;
    };
    for (const Case& c :
         {Case{"v:nan", "lt", 0}, Case{"v:nan", "ge", 0}, Case{"v:nan", "ne", 0}, Case{"v:nan", "eq", 0},
          Case{"v:inf", "gt", 1}, Case{"v:-inf", "lt", 1}, Case{"v:3.0000000000001", "eq", 1},
          Case{"v:3.0000000000001", "gt", 0}, Case{"v:2.5", "lt", 1}, Case{"v:3", "le", 1}}) {
        for (const char* branch : {"", "bf", "bt"}) {
            for (Source source : {Source::Argument, Source::Local, Source::Global}) {
                const Outcome out =
                    RunMain(Program(source, c.value, "push.i.e 3", Comparison(c.kind, branch), 0));
                EXPECT_FALSE(out.error.has_value()) << *out.error;
                EXPECT_EQ(out.number, c.held) << c.value << " " << c.kind << " 3, " << branch << " source "
                                              << int(source) << " kind " << out.kind;
            }
        }
    }
}

TEST_F(VMQuickTest, BranchesIntoAndOutOfGroupsLandOnTheirInstruction) {
    // A branch to the end of the code leaves the value below as the result; a branch into the middle
    // of a group runs the rest of the group on its own; a group's branch back to its own start loops.
    const Outcome toEnd = RunMain(R"(
.var x local
.code main locals=1
    push.i.e 2
    conv.i.v
    pop.v.v local.$x$
    push.i.e 42
    conv.i.v
    push.l.v $x$
    push.i.e 3
    set.i.v lt
    bt end
    popz.v
    push.i.e 7
    conv.i.v
end:
)");
    EXPECT_FALSE(toEnd.error.has_value());
    EXPECT_EQ(toEnd.number, 42.0);

    const Outcome intoMiddle = RunMain(R"(
.var x local
.code main locals=1
    push.i.e 9
    conv.i.v
    pop.v.v local.$x$
    push.i.e 5
    conv.i.v
    b middle
    push.l.v $x$
middle:
    push.i.e 3
    sub.i.v
    ret.v
)");
    EXPECT_FALSE(intoMiddle.error.has_value());
    EXPECT_EQ(intoMiddle.number, 2.0) << "the stacked 5, not the local 9, met the constant";

    const Outcome loop = RunMain(R"(
.var x local
.code main locals=1
    push.i.e 0
    conv.i.v
    pop.v.v local.$x$
again:
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local.$x$
    push.l.v $x$
    push.i 1000
    set.i.v lt
    bt again
    push.l.v $x$
    ret.v
)");
    EXPECT_FALSE(loop.error.has_value());
    EXPECT_EQ(loop.number, 1000.0);
}

// The kinds decoding gave main's instructions, in order.
std::vector<uint8_t> MainQuickKinds(CCode* main) {
    std::vector<uint8_t> kinds;
    VMBuffer* buffer = main != nullptr ? main->m_pVM : nullptr;
    if (buffer == nullptr || !buffer->PrepareHandlers()) return kinds;
    for (int32_t w = 0; w < buffer->m_size / 4; ++w)
        if (buffer->m_pOffsetMap[w] >= 0) kinds.push_back(buffer->m_pQuick[buffer->m_pOffsetMap[w]].kind);
    return kinds;
}

TEST_F(VMQuickTest, ALocalUpdatedByAConstantAgreesWithItsInstructionsOneByOne) {
    // push.l x, a constant, an operator and pop.v.v back into x run as one step: against every
    // instruction by its handler, for numbers and for what is not one, into x or into another local,
    // with the frame's locals in its local values or in a Locals object already made (a string stored
    // first makes it), and with x never set.
    const char* const values[] = {"v:7.5", "v:-3", "v:nan", "vl:9", "vb:1", "vs:text", "m:int32:4", "m:undefined", ""};
    const char* const constants[] = {"push.i.e 3", "push.i 100000"};
    const char* const ops[] = {"add.i.v", "sub.i.v", "mul.i.v", "div.i.v"};
    for (const char* value : values) {
        for (const char* constant : constants) {
            for (const char* op : ops) {
                for (const char* target : {"x", "y"}) {
                    for (bool made : {false, true}) {
                        std::string source = ".var x local\n.var y local\n.var z local\n.code main locals=3\n";
                        if (made) source += " push.s \"s\"\n conv.s.v\n pop.v.v local.$z$\n";
                        if (*value != '\0') source += Operand(value) + " pop.v.v local.$x$\n";
                        source += " push.l.v $x$\n " + std::string(constant) + "\n " + op + "\n pop.v.v local.$" +
                                  target + "$\n push.l.v $" + target + "$\n ret.v\n";
                        const std::string where = std::string(value) + ", " + constant + ", " + op + " into " +
                                                  target + (made ? ", Locals object made" : "");
                        const Outcome want = RunMain(source, true);
                        const Outcome got = RunMain(source);
                        const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
                        const bool update = std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_LOCAL_UPDATE)) !=
                                            kinds.end();
                        // An addition of a push.e constant is the increment's kind.
                        const bool increment = std::find(kinds.begin(), kinds.end(),
                                                         uint8_t(VM_QUICK_LOCAL_INCREMENT)) != kinds.end();
                        const bool added =
                            std::string(op) == "add.i.v" && std::string(constant) == "push.i.e 3";
                        EXPECT_EQ(update, std::string(target) == "x" && !added) << where;
                        EXPECT_EQ(increment, std::string(target) == "x" && added) << where;
                        ExpectSame(got, want, where);
                    }
                }
            }
        }
    }
}

TEST_F(VMQuickTest, PushVOfALocalAgreesWithItsInstructionsOneByOne) {
    // push.v local.<name> takes push.l's kinds and groups: against every instruction by its handler,
    // for every kind of value (a counted one, a struct and an unset local read by the handler's
    // general read, whose errors differ from push.l's), read alone, in a local-constant group, a
    // compare-branch, an increment, a sum of two reads and returned at once from a called script,
    // with the frame's locals in its local values or in a Locals object already made.
    const char* const values[] = {"v:7.5", "v:nan", "vl:9",          "vb:1",        "vs:text",  "m:int32:4",
                                  "m:undefined", "m:null", "m:list:1,2", "m:struct", "m:ptr", ""};
    struct Shape {
        const char* what;
        const char* lines; // after x is set; main returns what they leave
        VMQuickKind kind;  // the kind decoding gives the first push
    };
    const Shape shapes[] = {
        {"alone", " push.v local.$x$\n ret.v\n", VM_QUICK_RETURN_LOCAL},
        {"with a constant", " push.v local.$x$\n push.i.e 3\n add.i.v\n ret.v\n", VM_QUICK_LOCAL_CONSTANT},
        {"compared", " push.v local.$x$\n push.i.e 3\n set.i.v lt\n bf no\n push.i.e 1\n conv.i.v\n ret.v\nno:\n"
                     " push.i.e 0\n conv.i.v\n ret.v\n",
         VM_QUICK_LOCAL_COMPARE_BRANCH},
        {"incremented", " push.v local.$x$\n push.i.e 1\n add.i.v\n pop.v.v local.$x$\n push.v local.$x$\n ret.v\n",
         VM_QUICK_LOCAL_INCREMENT},
        {"summed", " push.v local.$x$\n push.v local.$x$\n add.v.v\n ret.v\n", VM_QUICK_PUSH_LOCAL},
        {"returned by a callee", " call.i f 0\n ret.v\n", VM_QUICK_NONE},
    };
    for (const char* value : values) {
        for (const Shape& shape : shapes) {
            for (bool made : {false, true}) {
                const std::string set = (made ? std::string(" push.s \"s\"\n conv.s.v\n pop.v.v local.$z$\n") : "") +
                                        (*value != '\0' ? Operand(value) + " pop.v.v local.$x$\n" : "");
                std::string source = ".var x local\n.var z local\n";
                if (shape.kind == VM_QUICK_NONE)
                    source += ".code f locals=2\n" + set + " push.v local.$x$\n ret.v\n.code main\n" + shape.lines +
                              ".script f f\n";
                else
                    source += ".code main locals=2\n" + set + shape.lines;
                const std::string where = std::string(value) + ", " + shape.what + (made ? ", Locals object made" : "");
                const Outcome want = RunMain(source, true);
                const Outcome got = RunMain(source);
                if (shape.kind != VM_QUICK_NONE) {
                    const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
                    EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(shape.kind)), kinds.end()) << where;
                } else {
                    EXPECT_TRUE(SomeCodeHasQuickKind(VM_QUICK_RETURN_LOCAL)) << where;
                }
                ExpectSame(got, want, where);
            }
        }
    }
}

TEST_F(VMQuickTest, AStoreThroughTheObjectOnTheStackAgreesWithTheGeneralStore) {
    // pop.v.v stacktop.<name> stores a number over a number in place, and push.v stacktop.<name> reads
    // a member in place: against the handlers, for what the member held (a number, a string,
    // nothing), the value stored (numbers and what is not one) and what the object is (a struct, an
    // array, undefined, a number naming no instance), the object pushed from a local at once (the
    // push and the member's read or store one group, read through push.l or push.v) or with a branch
    // between them (each its own step); the member is read back through the same object.
    const char* const before[] = {"v:5", "vs:old", "m:list:3", ""};
    const char* const stored[] = {"v:7", "v:nan", "vl:9", "vs:new", "m:list:1,2", "m:undefined", "m:struct"};
    const char* const targets[] = {"m:struct", "m:list:1", "m:undefined", "v:123456"};
    const char* const pushes[] = {" push.l.v $p$\n", " push.v local.$p$\n", " push.l.v $p$\n b next@\nnext@:\n"};
    for (const char* target : targets) {
        for (const char* first : before) {
            for (const char* value : stored) {
                for (const char* push : pushes) {
                    int label = 0;
                    auto object = [&] {
                        std::string lines = push;
                        for (size_t at; (at = lines.find('@')) != std::string::npos;)
                            lines.replace(at, 1, std::to_string(label));
                        ++label;
                        return lines;
                    };
                    std::string source = ".var p local\n.var k self\n.code main locals=1\n" + Operand(target) +
                                         " pop.v.v local.$p$\n";
                    if (*first != '\0') source += Operand(first) + object() + " pop.v.v stacktop.$k$\n";
                    source += Operand(value) + object() + " pop.v.v stacktop.$k$\n" + object() +
                              " push.v stacktop.$k$\n ret.v\n";
                    const bool split = std::string(push).find(" b ") != std::string::npos;
                    const std::string where = std::string(target) + ": " + first + " then " + value + " by" + push;
                    const Outcome want = RunMain(source, true);
                    const Outcome got = RunMain(source);
                    const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
                    auto has = [&](VMQuickKind kind) {
                        return std::find(kinds.begin(), kinds.end(), uint8_t(kind)) != kinds.end();
                    };
                    EXPECT_TRUE(has(VM_QUICK_POP_MEMBER)) << where;
                    EXPECT_TRUE(has(VM_QUICK_PUSH_MEMBER)) << where;
                    EXPECT_EQ(has(VM_QUICK_LOCAL_MEMBER_STORE), !split) << where;
                    EXPECT_EQ(has(VM_QUICK_LOCAL_MEMBER), !split) << where;
                    ExpectSame(got, want, where);
                    if (std::string(target) == "m:struct" && std::string(value) == "v:7") {
                        EXPECT_FALSE(got.error.has_value()) << where << ": " << got.error.value_or("");
                        EXPECT_EQ(got.number, 7) << where;
                    }
                }
            }
        }
    }
}

TEST_F(VMQuickTest, ADiscardedValueAgreesWithTheHandler) {
    // popz.v drops a set value that holds nothing to release in place: against the handler, for
    // numbers, the plain kinds, a struct, counted values (released by the handler) and an unset value
    // (an error); what is left below it is returned.
    const char* const values[] = {"v:7", "vl:9", "vb:1", "m:int32:4", "m:undefined", "m:null", "m:struct",
                                  "vs:text", "m:list:1,2", "m:unset"};
    for (const char* value : values) {
        const std::string source = ".code main\n push.i.e 5\n conv.i.v\n" + Operand(value) + " popz.v\n ret.v\n";
        const Outcome want = RunMain(source, true);
        const Outcome got = RunMain(source);
        const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_POPZ_VALUE)), kinds.end()) << value;
        ExpectSame(got, want, value);
        if (std::string(value) != "m:unset") {
            EXPECT_EQ(got.number, 5) << value;
        }
    }
}

TEST_F(VMQuickTest, AnIntegerConstantMadeAValueAgreesWithItsInstructionsOneByOne) {
    // push.i.e of an int16 then conv.i.v run as one step: against the handlers, for the
    // int16's edges, the value alone and as an operand (below and above another), and with a branch
    // landing on the conv (whose own step then runs on the int32 a push left).
    const char* const constants[] = {"0", "-1", "7", "32767", "-32768"};
    const char* const pushes[] = {"push.i.e"};
    struct Shape {
        const char* what;
        const char* lines; // @ stands for the constant's push
    };
    const Shape shapes[] = {
        {"alone", " @\n conv.i.v\n ret.v\n"},
        {"below", " @\n conv.i.v\n push.d 0.5\n conv.d.v\n sub.v.v\n ret.v\n"},
        {"above", " push.d 0.5\n conv.d.v\n @\n conv.i.v\n sub.v.v\n ret.v\n"},
        {"a branch onto the conv", " @\n b there\nthere:\n conv.i.v\n ret.v\n"},
    };
    for (const char* constant : constants) {
        for (const char* push : pushes) {
            for (const Shape& shape : shapes) {
                std::string lines = shape.lines;
                lines.replace(lines.find('@'), 1, std::string(push) + " " + constant);
                const std::string source = ".code main\n" + lines;
                const std::string where = std::string(push) + " " + constant + ", " + shape.what;
                const Outcome want = RunMain(source, true);
                const Outcome got = RunMain(source);
                const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
                const bool fused =
                    std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_PUSH_INT_VALUE)) != kinds.end();
                EXPECT_EQ(fused, std::string(shape.what) != "a branch onto the conv") << where;
                ExpectSame(got, want, where);
                EXPECT_FALSE(got.error.has_value()) << where;
                EXPECT_EQ(got.kind, VALUE_REAL) << where;
            }
        }
    }
}

TEST_F(VMQuickTest, AnInstancesBuiltinVariablesReadAndWrittenByNameRunTheirGetterAndSetter) {
    // push.v and pop.v.v of self's and other's builtin variables: a number stored runs the setter (the
    // speed follows hspeed), a read runs the getter, a read-only one is refused with the general
    // store's error, and a string goes through the general store; every instruction by its handler
    // and with its quick kinds alike.
    struct Case {
        const char* what;
        const char* lines;
        double number; // the result when no error
        const char* error; // a part of the error's message, or null
    };
    const Case cases[] = {
        {"self's x read", " push.v self.$x$\n ret.v\n", 3, nullptr},
        {"other's y read", " push.v other.$y$\n ret.v\n", 40, nullptr},
        {"x stored and read", " push.d 7.5\n conv.d.v\n pop.v.v self.$x$\n push.v self.$x$\n ret.v\n", 7.5, nullptr},
        {"other's x stored", " push.d 9\n conv.d.v\n pop.v.v other.$x$\n push.v other.$x$\n ret.v\n", 9, nullptr},
        {"hspeed's setter", " push.d -2\n conv.d.v\n pop.v.v self.$hspeed$\n push.v self.$speed$\n ret.v\n", 2, nullptr},
        {"a read-only store", " push.d 5\n conv.d.v\n pop.v.v self.$id$\n push.v self.$x$\n ret.v\n", 0,
         "unable to set built in variable id"},
        {"a string stored", " push.s \"a\"\n conv.s.v\n pop.v.v self.$x$\n push.v self.$x$\n ret.v\n", 0, nullptr},
    };
    // The whole builtin table (the fixture's holds the argument variables alone; its end clears it).
    Variable_BuiltIn_Clear();
    Variable_BuiltIn_Init();
    for (const Case& c : cases) {
        for (bool general : {true, false}) {
            CInstance* self = new CInstance(3, 4, 100201, -1, false);
            CInstance* other = new CInstance(30, 40, 100202, -1, false);
            Load(std::string(".var x self\n.var y self\n.var hspeed self\n.var speed self\n.var id self\n"
                             ".code main\n") +
                 c.lines);
            if (general) ClearQuickKinds();
            const std::string where = std::string(c.what) + (general ? ", by the handlers" : "");
            std::optional<std::string> error;
            RValue r;
            RValue_SetUndefined(&r);
            error = CaptureScriptError([&] {
                RValue_SetUndefined(&r);
                Code_ExecuteBody(self, other, qxvm::Loaded().codes.at(size_t(MainIndex())), &r, 0);
            });
            if (c.error != nullptr) {
                EXPECT_NE(error.value_or("").find(c.error), std::string::npos) << where << ": " << error.value_or("");
            } else if (std::string(c.what) != "a string stored") {
                EXPECT_FALSE(error.has_value()) << where << ": " << error.value_or("");
                EXPECT_EQ(r.kind, VALUE_REAL) << where;
                EXPECT_DOUBLE_EQ(r.val, c.number) << where;
            }
            RValue_Destroy(&r);
            delete self;
            delete other;
            Collision_ResetTrees();
        }
    }
}

TEST_F(VMQuickTest, ALocalAddedToTheValueOnTopAgreesWithItsInstructionsOneByOne) {
    // push.l.v x (or push.v local.x) and add.v.v run as one step when both are numbers: against every
    // instruction by its handler, for numbers, NaN, the other plain kinds, two strings (joined) and an
    // unset local, the local read by either push. (A string beside another kind is an error that
    // abandons the string on the stack: no pair here raises one.)
    const char* const tops[] = {"v:1.5", "v:nan", "vl:9", "m:int32:4", "m:undefined", "vs:a"};
    const char* const locals[] = {"v:2.25", "v:-0", "v:nan", "vb:1", "", "vs:b"};
    const char* const pushes[] = {" push.l.v $x$\n", " push.v local.$x$\n"};
    for (const char* top : tops) {
        for (const char* local : locals) {
            if ((std::string(top) == "vs:a") != (std::string(local) == "vs:b")) continue;
            for (const char* push : pushes) {
                std::string source = ".var x local\n.code main locals=1\n";
                if (*local != '\0') source += Operand(local) + " pop.v.v local.$x$\n";
                source += Operand(top) + push + " add.v.v\n ret.v\n";
                const std::string where = std::string(top) + " + " + local + " by" + push;
                const Outcome want = RunMain(source, true);
                const Outcome got = RunMain(source);
                const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
                EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_LOCAL_ADD)), kinds.end()) << where;
                ExpectSame(got, want, where);
            }
        }
    }
}

TEST_F(VMQuickTest, AnArgumentStoredIntoALocalAgreesWithItsInstructionsOneByOne) {
    // push.v of an argument and pop.v.v of it into a local run as one step: against every instruction
    // by its handler, for numbers and for what is not one, with the frame's locals in its local values
    // or in a Locals object already made, and then read back through the local.
    const char* const values[] = {"v:7.5", "v:-3", "v:nan", "vl:9", "vb:1", "vs:text", "m:int32:4", "m:undefined", "m:array"};
    for (const char* value : values) {
        for (bool made : {false, true}) {
            std::string source = ".var argument0 builtin\n.var x local\n.var z local\n.code f args=1 locals=2\n";
            if (made) source += " push.s \"s\"\n conv.s.v\n pop.v.v local.$z$\n";
            source += " push.v arg.$argument0$\n pop.v.v local.$x$\n push.l.v $x$\n ret.v\n.code main\n" +
                      Operand(value) + " call.i f 1\n ret.v\n.script f f\n";
            const std::string where = std::string(value) + (made ? ", Locals object made" : "");
            const Outcome want = RunMain(source, true);
            const Outcome got = RunMain(source);
            bool fused = false;
            for (CCode* code : qxvm::Loaded().codes) {
                if (code->m_pName == nullptr || std::string(code->m_pName) != "f") continue;
                const std::vector<uint8_t> kinds = MainQuickKinds(code);
                fused = std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_ARGUMENT_TO_LOCAL)) != kinds.end();
            }
            EXPECT_TRUE(fused) << where;
            ExpectSame(got, want, where);
        }
    }
}

TEST_F(VMQuickTest, AnArgumentStoredIntoALocalKeepsEveryReferenceRight) {
    // The kept string's references are counted by the fixture. A string argument stored into a frame
    // that keeps its locals in its own values, whose Locals object a later store then makes from
    // them; and a number argument stored over a local that holds the string in a Locals object made
    // before, the local read once since (so that the frame has found it). Each as its instructions
    // one by one would leave it: the string returned, or the number with the string let go.
    const std::string head = ".var argument0 builtin\n.var x local\n.var z local\n.code f args=1 locals=2\n";
    const std::string tail = " push.l.v $x$\n ret.v\n.code main\n@ARG@ call.i f 1\n ret.v\n.script f f\n";
    struct Case {
        const char* what;
        std::string body; // f's code before it returns x
        const char* argument;
        int32_t kind;
    } cases[] = {
        {"a string into the frame's own values",
         " push.v arg.$argument0$\n pop.v.v local.$x$\n push.s \"s\"\n conv.s.v\n pop.v.v local.$z$\n",
         "m:kept:argument", VALUE_STRING},
        {"a number over a string in a Locals object",
         Operand("m:kept:local") + " pop.v.v local.$x$\n push.l.v $x$\n popz.v\n push.v arg.$argument0$\n" +
             " pop.v.v local.$x$\n",
         "v:5", VALUE_REAL},
    };
    for (const Case& c : cases) {
        std::string source = head + c.body + tail;
        source.replace(source.find("@ARG@"), 5, Operand(c.argument));
        const Outcome want = RunMain(source, true);
        const Outcome got = RunMain(source);
        ExpectSame(got, want, c.what);
        EXPECT_EQ(got.kind, c.kind) << c.what;
        ASSERT_NE(vmops::g_kept, nullptr);
        EXPECT_EQ(vmops::g_kept->m_refCount.load(), 1) << c.what << ": only the test holds the string";
    }
}

TEST_F(VMQuickTest, ArgumentsStoredIntoLocalsGoWhereTheirNumbersSay) {
    // Two arguments into two locals crosswise, and an argument the call did not pass (the code takes
    // one): each local gets its own, as the instructions one by one would give it.
    const std::string source = R"(.var argument0 builtin
.var argument1 builtin
.var x local
.var y local
.code f args=2 locals=2
    push.v arg.$argument1$
    pop.v.v local.$x$
    push.v arg.$argument0$
    pop.v.v local.$y$
    push.l.v $x$
    push.i.e 10
    mul.i.v
    push.l.v $y$
    add.v.v
    ret.v
.code g args=1 locals=1
    push.v arg.$argument1$
    pop.v.v local.$x$
    push.l.v $x$
    ret.v
.code main
    push.i.e 3
    conv.i.v
    push.i.e 4
    conv.i.v
    call.i f 2
    push.i.e 5
    conv.i.v
    call.i g 1
    popz.v
    ret.v
.script f f
.script g g
)";
    std::string crosswise = source;
    const std::string call = "    push.i.e 5\n    conv.i.v\n    call.i g 1\n    popz.v\n";
    crosswise.erase(crosswise.find(call), call.size());
    for (const std::string& program : {source, crosswise}) {
        const Outcome want = RunMain(program, true);
        ExpectSame(RunMain(program), want, program);
    }
    // (3 and 4 as the two arguments, whichever is the first: 10 times the second, plus the first.)
    const Outcome sum = RunMain(crosswise);
    EXPECT_FALSE(sum.error.has_value());
    EXPECT_TRUE(sum.number == 34.0 || sum.number == 43.0) << sum.number;
}

// Whether the entry of the code the script "f" runs noted the store of its first instruction pair, as
// its calls left it (the tables and their notes are let go when the execution ends).
bool g_entryStoreSeen = false;
void F_SeeEntryStore(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    for (int32_t k = 0; k < g_ScriptCount; ++k) {
        const CScript* script = g_ppScripts[k];
        if (script != nullptr && std::string(script->m_pName) == "f" && script->m_pCode != nullptr)
            g_entryStoreSeen = script->m_pCode->m_pVM->m_entryStoreFrom != 0;
    }
    RValue_SetReal(&result, 0);
}

TEST_F(VMQuickTest, ACalleeThatStoresAnArgumentFirstIsEnteredAfterTheStoreAsItsInstructionsLeaveIt) {
    // A callee whose first two instructions store one of its arguments into a local has that store
    // made as its frame is pushed in place, and starts after it, while the argument is a number: by a
    // script call and by both method call roads (the local-method group, and call.v with a number as
    // the self value), for numbers and for what is not one, against every instruction by its handler.
    // Each callee is called three times (its first call notes its entry), and its entry must note the
    // store exactly when the argument stored is one that the code takes and the local one it claims.
    vmprog::Builtin("method", F_Method, 2);
    const std::string seeEntry = std::to_string(vmprog::Builtin("entry_store_see", F_SeeEntryStore, 0));
    struct Callee {
        const char* what;
        const char* code; // f's code (args and locals on its line), which stores one argument first
        bool noted;       // f's entry notes the store
    };
    const Callee callees[] = {
        {"the second argument into the second local",
         ".code f args=2 locals=2\n push.v arg.$argument1$\n pop.v.v local.$y$\n push.v arg.$argument0$\n"
         " pop.v.v local.$x$\n push.l.v $x$\n push.i.e 10\n mul.i.v\n push.l.v $y$\n add.v.v\n ret.v\n",
         true},
        {"the first argument into the first local",
         ".code f args=2 locals=2\n push.v arg.$argument0$\n pop.v.v local.$x$\n push.l.v $x$\n ret.v\n",
         true},
        {"an argument the code does not take",
         ".code f args=1 locals=2\n push.v arg.$argument1$\n pop.v.v local.$y$\n push.l.v $y$\n ret.v\n",
         false},
        {"an argument into a local the frame never claims (a Locals object's)",
         ".code f args=2 locals=2\n push.v arg.$argument1$\n pop.v.v local.$y$\n push.l.v $y$\n ret.v\n",
         true},
    };
    struct Road {
        const char* what;
        const char* call; // main's loop body: calls f with 3 and the value, leaving its result
    };
    const Road roads[] = {
        {"a script call", " push.l.v $v$\n push.i.e 3\n conv.i.v\n call.i f 2\n"},
        {"the local-method group", " push.l.v $v$\n push.i.e 3\n conv.i.v\n push.l.v $p$\n push.l.v $p$\n "
                                   "push.v stacktop.$step$\n call.v 2\n"},
        {"call.v with a number as self", " push.l.v $v$\n push.i.e 3\n conv.i.v\n push.i.e -1\n conv.i.v\n "
                                         "push.l.v $p$\n push.v stacktop.$step$\n"
                                         " call.v 2\n"},
    };
    const char* const values[] = {"v:7.5", "v:nan", "vs:text", "m:int32:4", "m:undefined", "m:kept:argument"};
    for (const Callee& callee : callees) {
        for (const Road& road : roads) {
            for (const char* value : values) {
                std::string source =
                    ".var argument0 builtin\n.var argument1 builtin\n.var x local\n.var y local\n"
                    ".var p local\n.var v local\n.var i local\n.var s local\n.var step self\n";
                source += callee.code;
                source += ".code main locals=4\n" + Operand("m:struct") + " pop.v.v local.$p$\n" +
                          " push.d 100000\n conv.d.v\n push.l.v $p$\n call.i method 2\n push.l.v $p$\n" +
                          " pop.v.v stacktop.$step$\n" + Operand(value) + " pop.v.v local.$v$\n" +
                          " push.i.e 0\n conv.i.v\n pop.v.v local.$i$\nloop:\n push.l.v $i$\n push.i.e 3\n"
                          " set.i.v lt\n bf done\n" +
                          road.call +
                          " pop.v.v local.$s$\n push.l.v $i$\n push.i.e 1\n add.i.v\n pop.v.v local.$i$\n"
                          " b loop\ndone:\n call.i " +
                          seeEntry +
                          " 0\n popz.v\n push.l.v $s$\n ret.v\n"
                          ".script f f\n";
                const std::string where = std::string(callee.what) + ", " + road.what + ", " + value;
                const Outcome want = RunMain(source, true);
                g_entryStoreSeen = false;
                // (The last callee runs with one cache entry left, too few for its two: its frames make
                // their Locals objects, and the store is left to its instructions.)
                const bool full = std::string(callee.what).find("never claims") != std::string::npos;
                RValue** const saved = g_VMLocalCacheTop;
                if (full) g_VMLocalCacheTop = g_VMLocalCache + VM_LOCAL_CACHE_SIZE - 1;
                const Outcome got = RunMain(source);
                g_VMLocalCacheTop = saved;
                ExpectSame(got, want, where);
                // (A run that stops at an error does not reach the look.)
                if (!got.error.has_value()) EXPECT_EQ(g_entryStoreSeen, callee.noted) << where;
                if (std::string(value) == "v:7.5" || std::string(value) == "m:int32:4") {
                    EXPECT_FALSE(got.error.has_value()) << where << ": " << got.error.value_or("");
                    if (std::string(value) == "v:7.5") EXPECT_EQ(got.kind, VALUE_REAL) << where;
                }
                if (vmops::g_kept != nullptr)
                    EXPECT_EQ(vmops::g_kept->m_refCount.load(), 1)
                        << where << ": only the test holds the string";
            }
        }
    }
}

// Where the running code stood when the builtin was called (the position an error raised by it
// reports), as a number.
void F_WhereCalled(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, g_CurrentVMExec != nullptr ? double(g_CurrentVMExec->current) : -1.0);
}
// Switches the script trace over on every call (its message goes to the log).
void F_FlipTrace(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_ScriptWatch.scriptTrace = !g_ScriptWatch.scriptTrace;
    RValue_SetReal(&result, 0);
}

TEST_F(VMQuickTest, ACalleeEnteredAfterItsArgumentStoreRunsAsWhenItsPairRuns) {
    // Callees that start by storing their argument into a local, where the rest of the code could
    // tell a store made at the push from the pair's own step: recursion (each frame its own local),
    // a loop back to the start (the pair then runs as instructions), the position the third
    // instruction reports, a fault there, and the trace switched on and off between calls. Each runs
    // with the store made at the push, against the same calls with no local value to claim (the pair
    // runs in the loop) and against every instruction by its handler.
    vmprog::Builtin("method", F_Method, 2);
    const std::string where = std::to_string(vmprog::Builtin("where_called", F_WhereCalled, 0));
    const std::string flip = std::to_string(vmprog::Builtin("flip_trace", F_FlipTrace, 0));
    const std::string seeEntry = std::to_string(vmprog::Builtin("entry_store_see", F_SeeEntryStore, 0));
    struct Callee {
        const char* what;
        std::string code; // f's code, which stores its argument first
        bool flipsTrace;  // main switches the trace before each call
    };
    const std::string fib = ".code f args=1 locals=1\n push.v arg.$argument0$\n pop.v.v local.$x$\n"
                            " push.l.v $x$\n push.i.e 2\n set.i.v lt\n bf deeper\n push.l.v $x$\n ret.v\n"
                            "deeper:\n push.l.v $x$\n push.i.e 1\n sub.i.v\n call.i f 1\n push.l.v $x$\n"
                            " push.i.e 2\n sub.i.v\n call.i f 1\n add.v.v\n ret.v\n";
    const Callee callees[] = {
        {"recursion", fib, false},
        {"recursion with the trace switched between calls", fib, true},
        {"a loop back to the start",
         ".code f args=1 locals=1\ntop:\n push.v arg.$argument0$\n pop.v.v local.$x$\n push.g.v $c$\n"
         " push.i.e 1\n add.i.v\n pop.v.v global.$c$\n push.g.v $c$\n push.i.e 7\n set.i.v lt\n bf out\n"
         " b top\nout:\n push.l.v $x$\n push.g.v $c$\n add.v.v\n ret.v\n",
         false},
        {"the position a builtin called third sees",
         ".code f args=1 locals=1\n push.v arg.$argument0$\n pop.v.v local.$x$\n call.i " + where +
             " 0\n push.l.v $x$\n add.v.v\n ret.v\n",
         false},
        {"a fault in the third instruction",
         ".code f args=1 locals=2\n push.v arg.$argument0$\n pop.v.v local.$x$\n push.l.v $y$\n ret.v\n",
         false},
    };
    const char* const values[] = {"v:9", "v:2.5", "vs:text", "m:int32:4"};
    for (const Callee& callee : callees) {
        for (const char* value : values) {
            std::string source = ".var argument0 builtin\n.var x local\n.var y local\n.var v local\n"
                                 ".var i local\n.var s local\n.var c global\n";
            source += callee.code;
            source += ".code main locals=3\n push.i.e 0\n conv.i.v\n pop.v.v global.$c$\n" + Operand(value) +
                      " pop.v.v local.$v$\n push.i.e 0\n conv.i.v\n pop.v.v local.$i$\nloop:\n push.l.v $i$\n"
                      " push.i.e 3\n set.i.v lt\n bf done\n" +
                      (callee.flipsTrace ? " call.i " + flip + " 0\n popz.v\n" : std::string()) +
                      " push.i.e 0\n conv.i.v\n pop.v.v global.$c$\n push.l.v $v$\n call.i f 1\n"
                      " pop.v.v local.$s$\n push.l.v $i$\n push.i.e 1\n add.i.v\n pop.v.v local.$i$\n"
                      " b loop\ndone:\n call.i " +
                      seeEntry + " 0\n popz.v\n push.l.v $s$\n ret.v\n.script f f\n";
            const std::string what = std::string(callee.what) + ", " + value;
            const bool savedTrace = g_ScriptWatch.scriptTrace;
            const Outcome handlers = RunMain(source, true);
            g_ScriptWatch.scriptTrace = savedTrace;
            // No cache entry left for f's local: its frames make their Locals objects and the pair
            // runs as the loop's own step.
            RValue** const savedTop = g_VMLocalCacheTop;
            g_VMLocalCacheTop = g_VMLocalCache + VM_LOCAL_CACHE_SIZE;
            const Outcome paired = RunMain(source);
            g_VMLocalCacheTop = savedTop;
            g_ScriptWatch.scriptTrace = savedTrace;
            g_entryStoreSeen = false;
            const Outcome got = RunMain(source);
            g_ScriptWatch.scriptTrace = savedTrace;
            ExpectSame(got, paired, what + " (against the pair's step)");
            ExpectSame(got, handlers, what + " (against the handlers)");
            if (!got.error.has_value()) EXPECT_TRUE(g_entryStoreSeen) << what;
        }
    }
}

// Stops of the debugger's break loop: where each was.
std::vector<int32_t> g_stops;
int32_t RecordStop() {
    g_stops.push_back(g_DebuggerState.stoppedAt);
    return 0;
}

TEST_F(VMQuickTest, BreakpointsOnACalleesArgumentStoreStopOnEveryCall) {
    // With a debugger attached, breakpoints on both instructions of a callee's first pair (a store of
    // its argument into a local, which the in-place call would make at the push) stop on each of the
    // three calls, and the callee's result is the one it gives without them.
    const std::string source =
        ".var argument0 builtin\n.var x local\n.var i local\n.var s local\n"
        ".code f args=1 locals=1\n push.v arg.$argument0$\n pop.v.v local.$x$\n push.l.v $x$\n push.i.e 2\n"
        " mul.i.v\n ret.v\n"
        ".code main locals=2\n push.i.e 0\n conv.i.v\n pop.v.v local.$s$\n push.i.e 0\n conv.i.v\n"
        " pop.v.v local.$i$\nloop:\n push.l.v $i$\n push.i.e 3\n set.i.v lt\n bf done\n push.l.v $i$\n"
        " call.i f 1\n push.l.v $s$\n add.v.v\n pop.v.v local.$s$\n push.l.v $i$\n push.i.e 1\n add.i.v\n"
        " pop.v.v local.$i$\n b loop\ndone:\n push.l.v $s$\n ret.v\n.script f f\n";
    const Outcome plain = RunMain(source);
    ASSERT_FALSE(plain.error.has_value()) << *plain.error;
    EXPECT_EQ(plain.number, 6.0);

    Load(source);
    ASSERT_TRUE(Script_Prepare());
    CCode* f = nullptr;
    for (int32_t k = 0; k < g_ScriptCount; ++k)
        if (g_ppScripts[k] != nullptr && std::string(g_ppScripts[k]->m_pName) == "f")
            f = g_ppScripts[k]->m_pCode;
    ASSERT_NE(f, nullptr);
    uint32_t* const first = f->m_pVM->m_pCode + (f->m_offset >> 2);
    uint32_t* const second = first + 2; // after the argument push and its operand word
    const DebuggerCalls savedCalls = g_DebuggerCalls;
    g_DebuggerCalls.breakLoop = RecordStop;
    g_DebuggerState.attached = true;
    VM_ClearBreakpoints();
    VM_SetBreakpointsDisabled(false);
    ASSERT_GE(VM_AddBreakpoint(first, 0, nullptr), 0);
    ASSERT_GE(VM_AddBreakpoint(second, 0, nullptr), 0);
    VM_ArmBreakpoints();
    g_stops.clear();
    RValue r = Execute(MainIndex());
    VM_ClearBreakpoints();
    g_DebuggerState.attached = false;
    g_DebuggerCalls = savedCalls;
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 6.0);
    RValue_Destroy(&r);
    const int32_t at = f->m_offset;
    EXPECT_EQ(g_stops, (std::vector<int32_t>{at, at + 8, at, at + 8, at, at + 8}));
}

TEST_F(VMQuickTest, ALocalUpdateEntersAtItsStoreAndLoopsAsItsInstructions) {
    // A branch to the update's store runs the store alone (the stacked 2.5 goes into x); the update
    // then runs whole on the next pass; a counter stepped by 3 ends at the first value past 1000.
    const char* const programs[][2] = {
        {R"(.var x local
.var y local
.code main locals=2
    push.i.e 10
    conv.i.v
    pop.v.v local.$x$
    push.i.e 0
    conv.i.v
    pop.v.v local.$y$
    push.d 2.5
    conv.d.v
    b store
again:
    push.l.v $x$
    push.i.e 1
    add.i.v
store:
    pop.v.v local.$x$
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local.$y$
    push.l.v $y$
    push.i.e 2
    set.i.v lt
    bt again
    push.l.v $x$
    ret.v
)",
         "3.5"},
        {R"(.var x local
.code main locals=1
    push.i.e 0
    conv.i.v
    pop.v.v local.$x$
loop:
    push.l.v $x$
    push.i 1000
    set.i.v lt
    bf done
    push.l.v $x$
    push.i.e 3
    add.i.v
    pop.v.v local.$x$
    b loop
done:
    push.l.v $x$
    ret.v
)",
         "1002"}};
    for (const auto& program : programs) {
        for (bool general : {false, true}) {
            const Outcome out = RunMain(program[0], general);
            EXPECT_FALSE(out.error.has_value()) << *out.error;
            EXPECT_EQ(out.kind, VALUE_REAL);
            EXPECT_EQ(out.number, std::stod(program[1])) << program[0] << (general ? " by the handlers" : "");
        }
    }
}

TEST_F(VMQuickTest, CodeRunningOffItsEndStopsAfterItsLastStepOnEveryRoad) {
    // The last instruction of the code is a push, a conversion, an operator, a local's update or a
    // call; the loop stops there (a called script that runs off its end returns 0), in place and by
    // the handlers alike.
    struct Case {
        const char* what;
        const char* source;
        double want;
    };
    const Case cases[] = {
        {"a conversion", ".code main\n push.i.e 5\n conv.i.v\n", 5},
        {"an operator", ".code main\n push.i.e 5\n conv.i.v\n push.i.e 2\n conv.i.v\n mul.v.v\n", 10},
        {"a local's update in a called script", R"(.var argument0 builtin
.var x local
.code f args=1 locals=1
    push.v arg.$argument0$
    pop.v.v local.$x$
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local.$x$
.code main
    push.i.e 4
    conv.i.v
    call.i f 1
    ret.v
.script f f
)",
         0},
        {"a call", R"(.var argument0 builtin
.code f args=1
    push.v arg.$argument0$
    push.i.e 3
    add.i.v
    ret.v
.code main
    push.i.e 4
    conv.i.v
    call.i f 1
.script f f
)",
         7},
    };
    for (const Case& c : cases) {
        for (bool general : {false, true}) {
            const Outcome out = RunMain(c.source, general);
            EXPECT_FALSE(out.error.has_value()) << c.what << ": " << *out.error;
            EXPECT_EQ(out.number, c.want) << c.what << (general ? " by the handlers" : "");
        }
    }
}

TEST_F(VMQuickTest, AnArgumentReturnedAtOnceGivesTheSameOnEveryRoad) {
    // push.v of an argument followed by ret.v runs as one step in a called script; at the top level
    // (nothing to return to) the push and the return run on their own. Each program's outcome must be
    // that of the same program with every instruction run by its handler.
    struct Case {
        const char* what;
        const char* source;
        int32_t kind;
        double number;
    } cases[] = {
        {"the top level, an undefined argument", R"(.var argument0 builtin
.code main args=1
    push.v arg.$argument0$
    ret.v
)",
         VALUE_UNDEFINED, -1},
        {"a recursion's base case", R"(.var argument0 builtin
.code fib args=1
    push.v arg.$argument0$
    push.i.e 2
    set.i.v lt
    bf recurse
    push.v arg.$argument0$
    ret.v
recurse:
    push.v arg.$argument0$
    push.i.e 1
    sub.i.v
    call.i fib 1
    push.v arg.$argument0$
    push.i.e 2
    sub.i.v
    call.i fib 1
    add.v.v
    ret.v
.code main
    push.i.e 10
    conv.i.v
    call.i fib 1
    ret.v
.script fib fib
)",
         VALUE_REAL, 55},
        {"a string argument, returned by the return's own step", R"(.var argument0 builtin
.code f args=1
    push.v arg.$argument0$
    ret.v
.code main
    push.s "text"
    conv.s.v
    call.i f 1
    ret.v
.script f f
)",
         VALUE_STRING, -1},
    };
    for (const Case& c : cases) {
        const Outcome quick = RunMain(c.source);
        ExpectSame(quick, RunMain(c.source, true), c.what);
        EXPECT_FALSE(quick.error.has_value()) << c.what;
        EXPECT_EQ(quick.kind, c.kind) << c.what;
        EXPECT_EQ(quick.number, c.number) << c.what;
    }
}

TEST_F(VMQuickTest, ALocalReturnedAtOnceGivesTheSameOnEveryRoad) {
    // push.l.v of a local followed by ret.v runs as one step in a called script when the local holds
    // a plain value; a string, an unset local and the top level take the push and the return on
    // their own. Each program's outcome must be that of the same program run by the handlers.
    struct Case {
        const char* what;
        const char* source;
        int32_t kind;
        double number;
        bool error;
    } cases[] = {
        {"a recursion's base case", R"(.var argument0 builtin
.var n local
.code fib args=1 locals=1
    push.v arg.$argument0$
    pop.v.v local.$n$
    push.l.v $n$
    push.i.e 2
    set.i.v lt
    bf recurse
    push.l.v $n$
    ret.v
recurse:
    push.l.v $n$
    push.i.e 1
    sub.i.v
    call.i fib 1
    push.l.v $n$
    push.i.e 2
    sub.i.v
    call.i fib 1
    add.v.v
    ret.v
.code main
    push.i.e 10
    conv.i.v
    call.i fib 1
    ret.v
.script fib fib
)",
         VALUE_REAL, 55, false},
        {"a string local, returned by the return's own step", R"(.var t local
.code f locals=1
    push.s "text"
    conv.s.v
    pop.v.v local.$t$
    push.l.v $t$
    ret.v
.code main
    call.i f 0
    ret.v
.script f f
)",
         VALUE_STRING, -1, false},
        {"an unset local", R"(.var t local
.code f locals=1
    push.l.v $t$
    ret.v
.code main
    call.i f 0
    ret.v
.script f f
)",
         -1, -1, true},
        {"the top level", R"(.var t local
.code main locals=1
    push.i.e 7
    conv.i.v
    pop.v.v local.$t$
    push.l.v $t$
    ret.v
)",
         VALUE_REAL, 7, false},
    };
    for (const Case& c : cases) {
        const Outcome quick = RunMain(c.source);
        bool grouped = false;
        for (CCode* code : qxvm::Loaded().codes) {
            const std::vector<uint8_t> kinds = MainQuickKinds(code);
            grouped = grouped || std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_RETURN_LOCAL)) != kinds.end();
        }
        EXPECT_TRUE(grouped) << c.what;
        ExpectSame(quick, RunMain(c.source, true), c.what);
        EXPECT_EQ(quick.error.has_value(), c.error) << c.what;
        if (c.error) continue;
        EXPECT_EQ(quick.kind, c.kind) << c.what;
        EXPECT_EQ(quick.number, c.number) << c.what;
    }
}

TEST_F(VMQuickTest, ScriptCallsAgreeWithTheGeneralCall) {
    // Calls the dispatch loop switches in place (a callee given all its arguments) and those it leaves
    // to VM_CallScript (a callee padded with undefined): the value the callee
    // returns, the caller's arguments and locals after the return, and every error must be those of
    // the same program with every call and return taken by its handler.
    const char* const values[] = {"v:7.5", "vl:9", "vb:1", "vs:text", "m:int32:4", "m:undefined", "m:array"};
    const char* const programs[] = {
        // The callee returns its argument; the caller's own argument and local are intact afterwards.
        R"(.var argument0 builtin
.var x local
.code f args=1
    push.v arg.$argument0$
    ret.v
.code g args=1 locals=1
    push.v arg.$argument0$
    pop.v.v local.$x$
    push.l.v $x$
    call.i f 1
    popz.v
    push.l.v $x$
    push.v arg.$argument0$
    call.i f 1
    add.v.v
    ret.v
.code main
@VALUE@    call.i g 1
    ret.v
.script f f
.script g g
)",
        // A callee declaring two arguments gets the second as undefined; its locals are its own.
        R"(.var argument0 builtin
.var argument1 builtin
.var x local
.code f args=2 locals=1
    push.v arg.$argument1$
    pop.v.v local.$x$
    push.v arg.$argument0$
    ret.v
.code main locals=1
@VALUE@    pop.v.v local.$x$
    push.l.v $x$
    call.i f 1
    popz.v
    push.l.v $x$
    ret.v
.script f f
)",
        // Recursion to depth 40 through a local, then the value: frames pushed and popped in place.
        R"(.var argument0 builtin
.var argument1 builtin
.var n local
.code f args=2 locals=1
    push.v arg.$argument0$
    pop.v.v local.$n$
    push.l.v $n$
    push.i.e 1
    set.i.v lt
    bf deeper
    push.v arg.$argument1$
    ret.v
deeper:
    push.v arg.$argument1$
    push.l.v $n$
    push.i.e 1
    sub.i.v
    call.i f 2
    ret.v
.code main
@VALUE@    push.i.e 40
    conv.i.v
    call.i f 2
    ret.v
.script f f
)",
    };
    for (const char* program : programs) {
        for (const char* value : values) {
            std::string source = program;
            source.replace(source.find("@VALUE@"), 7, Operand(value));
            const Outcome general = RunMain(source, true);
            const Outcome inPlace = RunMain(source);
            ExpectSame(inPlace, general, std::string(value) + " in\n" + source);
        }
    }
    // The in-place road gives what the program means.
    std::string deep = programs[2];
    deep.replace(deep.find("@VALUE@"), 7, Operand("v:7.5"));
    const Outcome out = RunMain(deep);
    EXPECT_FALSE(out.error.has_value()) << *out.error;
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.number, 7.5);
}

TEST_F(VMQuickTest, AMethodCallOnALocalStructAgreesWithItsInstructionsOneByOne) {
    // push.l.v p, push.l.v p, push.v stacktop.step and call.v 1 run as one step when p holds a struct
    // whose own member is a plain function object: against every instruction by its handler, for
    // members bound to p, unbound (p is then self) and bound to another struct, a callee that takes
    // more arguments than the call gives, members that are no function, and locals that are no
    // struct or hold none. The call runs three times in a loop (the first call of a script notes its
    // entry, the later ones switch in place); the callee adds self.k (10 in p, 20 in q) to its
    // argument.
    vmprog::Builtin("method", F_Method, 2);
    struct Case {
        const char* what;
        const char* p;      // the local p, or "struct" for a struct with k = 10
        const char* member; // the lines leaving p.step's value on the stack
        bool plain;         // the group runs in place
        double result;      // the sum of the three calls (when no error)
    };
    const Case cases[] = {
        {"bound to p", "struct", " push.d 100000\n conv.d.v\n push.l.v $p$\n call.i method 2\n", true, 33},
        {"unbound", "struct", " push.d 100000\n conv.d.v\n@UNDEFINED@ call.i method 2\n", true, 33},
        {"bound to q", "struct", " push.d 100000\n conv.d.v\n push.l.v $q$\n call.i method 2\n", true, 63},
        {"a callee taking two arguments", "struct", " push.d 100001\n conv.d.v\n push.l.v $p$\n call.i method 2\n",
         false, 33},
        // (A number names a builtin function or script by index: -1 names none, whatever the tests
        // before registered.)
        {"a number member", "struct", " push.i.e -1\n conv.i.v\n", false, 0},
        {"a string member", "struct", " push.s \"step\"\n conv.s.v\n", false, 0},
        {"no member", "struct", "", false, 0},
        {"a number in p", "v:5", "", false, 0},
        {"an array in p", "m:list:1,2", "", false, 0},
    };
    for (const Case& c : cases) {
        std::string member = c.member;
        if (const size_t at = member.find("@UNDEFINED@"); at != std::string::npos)
            member.replace(at, 11, Operand("m:undefined"));
        const bool isStruct = std::string(c.p) == "struct";
        std::string source = R"(.var argument0 builtin
.var argument1 builtin
.var p local
.var q local
.var i local
.var s local
.var k self
.var step self
.code step args=1
    push.v arg.$argument0$
    push.v self.$k$
    add.v.v
    ret.v
.code two args=2
    push.v arg.$argument0$
    push.v self.$k$
    add.v.v
    ret.v
.code main locals=4
)";
        source += Operand(isStruct ? "m:struct" : c.p) + " pop.v.v local.$p$\n";
        source += Operand("m:struct") + " pop.v.v local.$q$\n";
        source += " push.i.e 20\n conv.i.v\n push.l.v $q$\n pop.v.v stacktop.$k$\n";
        if (isStruct) source += " push.i.e 10\n conv.i.v\n push.l.v $p$\n pop.v.v stacktop.$k$\n";
        if (!member.empty()) source += member + " push.l.v $p$\n pop.v.v stacktop.$step$\n";
        source += R"( push.i.e 0
    conv.i.v
    pop.v.v local.$s$
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.l.v $i$
    push.i.e 3
    set.i.v lt
    bf done
    push.l.v $i$
    push.l.v $p$
    push.l.v $p$
    push.v stacktop.$step$
    call.v 1
    push.l.v $s$
    add.v.v
    pop.v.v local.$s$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b loop
done:
    push.l.v $s$
    ret.v
.script step step
.script two two
)";
        const Outcome general = RunMain(source, true);
        const Outcome inPlace = RunMain(source);
        const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_LOCAL_METHOD_CALL)), kinds.end())
            << c.what;
        ExpectSame(inPlace, general, c.what);
        if (c.plain || c.result != 0) {
            EXPECT_FALSE(inPlace.error.has_value()) << c.what << ": " << inPlace.error.value_or("");
            EXPECT_EQ(inPlace.kind, VALUE_REAL) << c.what;
            EXPECT_EQ(inPlace.number, c.result) << c.what;
        } else {
            EXPECT_TRUE(inPlace.error.has_value()) << c.what;
        }
    }
}

TEST_F(VMQuickTest, LocalsInAHandedInObjectsSlotArrayAgreeWithTheGeneralHandlers) {
    // Code run with a Locals object handed in whose slot array covers every local it names: its frame
    // remembers the array's slots as it remembers a map's, so the groups that start from a found place
    // (a counter's update and test, a method call on a local's struct, a sum) run in place. Against
    // every instruction by its handler, and against an object too small for the locals (each then
    // lives in its map): the same result and error, and the same value left in each local.
    vmprog::Builtin("method", F_Method, 2);
    const char* const ps[] = {"struct", "v:5", "m:list:1,2"};
    for (const char* p : ps) {
        const bool isStruct = std::string(p) == "struct";
        std::string source = R"(.var argument0 builtin
.var argument1 builtin
.var p local
.var i local
.var s local
.var step self
.code step args=1
    push.v arg.$argument0$
    push.i.e 2
    add.i.v
    ret.v
.code main locals=3
)";
        source += Operand(isStruct ? "m:struct" : p) + " pop.v.v local.$p$\n";
        if (isStruct)
            source += " push.d 100000\n conv.d.v\n push.l.v $p$\n call.i method 2\n push.l.v $p$\n"
                      " pop.v.v stacktop.$step$\n";
        source += R"( push.i.e 0
    conv.i.v
    pop.v.v local.$s$
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.l.v $i$
    push.i.e 4
    set.i.v lt
    bf done
    push.l.v $i$
    push.l.v $p$
    push.l.v $p$
    push.v stacktop.$step$
    call.v 1
    push.l.v $s$
    add.v.v
    pop.v.v local.$s$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b loop
done:
    push.l.v $s$
    ret.v
.script step step
)";
        struct Run {
            Outcome outcome;
            std::vector<std::string> locals; // i and s as the run left them
        };
        // wide: the object's slot array covers the locals' ids; else they live in its map.
        auto run = [&](bool general, bool wide) {
            Load(source);
            EXPECT_TRUE(Script_Prepare());
            if (general) ClearQuickKinds();
            CCode* main = qxvm::Loaded().codes.at(size_t(MainIndex()));
            VMBuffer* buffer = main->m_pVM;
            EXPECT_TRUE(buffer->PrepareHandlers());
            int32_t count = 1;
            for (int32_t k = 0; k < buffer->m_localSlotCount; ++k)
                count = std::max(count, buffer->m_pLocalSlotIds[k] + 1);
            QxObjectBase* locals = Code_CreateLocals(wide ? count : 1);
            for (int32_t k = 0; k < buffer->m_localSlotCount; ++k)
                EXPECT_EQ(buffer->m_pLocalSlotIds[k] < int32_t(locals->m_numSlots), wide) << p;
            Run out;
            RValue r;
            RValue_SetUndefined(&r);
            out.outcome.error = CaptureScriptError([&] { VM::Exec(main, nullptr, nullptr, &r, locals, 0, nullptr); });
            out.outcome.kind = r.kind & KIND_MASK;
            out.outcome.number = out.outcome.kind == VALUE_REAL ? r.val : -1;
            RValue_Destroy(&r);
            for (const char* name : {"i", "s"}) {
                const RValue* slot = VMQuick::SlotOf(locals, Code_Variable_Find(name), false);
                std::ostringstream text;
                if (slot != nullptr) text << (slot->kind & KIND_MASK) << " " << (slot->kind == VALUE_REAL ? slot->val : 0);
                out.locals.push_back(text.str());
            }
            Code_FreeLocals(locals);
            return out;
        };
        const Run byHandlers = run(true, true);
        const Run inPlace = run(false, true);
        const Run inMap = run(false, false);
        ExpectSame(inPlace.outcome, byHandlers.outcome, std::string(p) + ", slot array");
        ExpectSame(inMap.outcome, byHandlers.outcome, std::string(p) + ", map");
        EXPECT_EQ(inPlace.locals, byHandlers.locals) << p;
        EXPECT_EQ(inMap.locals, byHandlers.locals) << p;
        if (isStruct) {
            EXPECT_FALSE(inPlace.outcome.error.has_value()) << inPlace.outcome.error.value_or("");
            EXPECT_EQ(inPlace.outcome.number, 0 + 1 + 2 + 3 + 4 * 2);
            EXPECT_EQ(inPlace.locals, (std::vector<std::string>{std::to_string(VALUE_REAL) + " 4",
                                                                std::to_string(VALUE_REAL) + " 14"}));
        } else {
            EXPECT_TRUE(inPlace.outcome.error.has_value()) << p;
        }
    }
}

// Assembly that sets the locals s and i to 0, runs `body` for i from 0 to 3 with `change` run once
// after the second round, and returns s: how the tests below make a remembered site meet a change.
std::string FourRounds(const std::string& body, const std::string& change) {
    return "    push.i.e 0\n    conv.i.v\n    pop.v.v local.$s$\n    push.i.e 0\n    conv.i.v\n"
           "    pop.v.v local.$i$\nloop:\n    push.l.v $i$\n    push.i.e 4\n    set.i.v lt\n    bf done\n" +
           body + "    push.l.v $i$\n    push.i.e 1\n    set.i.v eq\n    bf next\n" + change +
           "next:\n    push.l.v $i$\n    push.i.e 1\n    add.i.v\n    pop.v.v local.$i$\n    b loop\n"
           "done:\n    push.l.v $s$\n    ret.v\n";
}

// s += p.step(i), through the local p.
constexpr const char* kAddStepOfI =
    "    push.l.v $i$\n    push.l.v $p$\n    push.l.v $p$\n"
    "    push.v stacktop.$step$\n    call.v 1\n    push.l.v $s$\n    add.v.v\n"
    "    pop.v.v local.$s$\n";
// s += p.k; p.k = p.k + 10, through the local p.
constexpr const char* kReadAndBumpK =
    "    push.l.v $p$\n    push.v stacktop.$k$\n    push.l.v $s$\n    add.v.v\n"
    "    pop.v.v local.$s$\n    push.l.v $p$\n    push.v stacktop.$k$\n"
    "    push.i.e 10\n    conv.i.v\n    add.v.v\n    push.l.v $p$\n"
    "    pop.v.v stacktop.$k$\n";

// Swaps the code of the scripts named "step" and "other" (each stays owned by one script).
void F_SwapStepCode(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    CScript* step = nullptr;
    CScript* other = nullptr;
    for (int32_t k = 0; k < g_ScriptCount; ++k) {
        CScript* script = g_ppScripts[k];
        if (script == nullptr) continue;
        if (std::string(script->m_pName) == "step") step = script;
        if (std::string(script->m_pName) == "other") other = script;
    }
    ASSERT_NE(step, nullptr);
    ASSERT_NE(other, nullptr);
    std::swap(step->m_pCode, other->m_pCode);
    RValue_SetReal(&result, 0);
}

TEST_F(VMQuickTest, AMethodCallRunsTheCodeItsScriptHasAtTheCall) {
    // The function object remembers the code its last call in place ran; a script given other code
    // between two calls through the same object runs the new code (both roads): steps 0 and 1 add 1
    // to their argument, steps 2 and 3 (after the swap) add 100.
    vmprog::Builtin("method", F_Method, 2);
    vmprog::Builtin("swap_step_code", F_SwapStepCode, 0);
    const std::string source = R"(.var argument0 builtin
.var p local
.var i local
.var s local
.var step self
.code step args=1
    push.v arg.$argument0$
    push.i.e 1
    add.i.v
    ret.v
.code other args=1
    push.v arg.$argument0$
    push.i.e 100
    add.i.v
    ret.v
.code main locals=3
)" + Operand("m:struct") + R"( pop.v.v local.$p$
    push.d 100000
    conv.d.v
    push.l.v $p$
    call.i method 2
    push.l.v $p$
    pop.v.v stacktop.$step$
)" + FourRounds(kAddStepOfI, "    call.i swap_step_code 0\n    popz.v\n") +
                               R"(.script step step
.script other other
)";
    const Outcome general = RunMain(source, true);
    const Outcome inPlace = RunMain(source);
    ExpectSame(inPlace, general, "swapped code");
    EXPECT_FALSE(inPlace.error.has_value()) << inPlace.error.value_or("");
    EXPECT_EQ(inPlace.kind, VALUE_REAL);
    EXPECT_EQ(inPlace.number, 1 + 2 + 102 + 103);
}

// The index of the script named name, or -1.
int32_t ScriptIndexNamed(const char* name) {
    for (int32_t k = 0; k < g_ScriptCount; ++k)
        if (g_ppScripts[k] != nullptr && std::string(g_ppScripts[k]->m_pName) == name) return k;
    return -1;
}

// Whether the last remake_in_place gave back the freed struct's own object.
bool s_remadeInPlace = false;

// remake_in_place(p): frees the struct p and makes a struct in its place (the object comes back from
// its kind's free list, and its one member's slot from the slot pool, where p's slot went last) whose
// only member, "other", holds an unbound method of the script "other". Gives the new struct.
void F_RemakeInPlace(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxObjectBase* const old = args[0].pObj;
    QxObjectBase::FreeToPool(old, false);
    RValue made;
    RValue_SetUndefined(&made);
    JS_NewObject(made, nullptr, nullptr, 0, nullptr);
    s_remadeInPlace = made.pObj == old;
    RValue methodArgs[2];
    RValue_SetUndefined(&methodArgs[0]);
    RValue_SetReal(&methodArgs[1], 100000 + ScriptIndexNamed("other"));
    RValue method;
    RValue_SetUndefined(&method);
    F_Method(method, nullptr, nullptr, 2, methodArgs);
    Struct_SetProperty(made.pObj, &method, "other", false);
    result = made;
}

TEST_F(VMQuickTest, AMethodCallSiteFindsTheMemberAgainAfterEveryChangeThatCanMoveIt) {
    // The local-method group remembers the slot its member was found at, for the object it was found
    // in. Four calls p.step(i) from one group, with a change after the second: the remembered slot must
    // give way to each (against every instruction by its handler, and the sum or error the program
    // means). step adds 1 to its argument, other adds 100; other is called once first, so that a
    // call of it through a stale slot would run in place rather than fall back to the lookup.
    vmprog::Builtin("method", F_Method, 2);
    vmprog::Builtin("variable_struct_remove", F_VariableRemove, 2);
    vmprog::Builtin("remake_in_place", F_RemakeInPlace, 1);
    struct Case {
        const char* what;
        const char* setup;  // lines run once before the loop (q made there)
        const char* change; // lines run after the second call
        double result;      // the sum of the four calls, or 0: the third call is an error
    };
    const char* const methodOfOther = " push.d 100001\n conv.d.v\n push.l.v $p$\n call.i method 2\n";
    const std::string reassign = std::string(methodOfOther) + " push.l.v $p$\n pop.v.v stacktop.$step$\n";
    const std::string removeAndAdd = std::string(" push.s \"step\"\n conv.s.v\n push.l.v $p$\n") +
                                     " call.i variable_struct_remove 2\n popz.v\n" + methodOfOther +
                                     " push.l.v $p$\n pop.v.v stacktop.$other$\n";
    const std::string qWithOther = " push.d 100001\n conv.d.v\n push.l.v $q$\n call.i method 2\n"
                                   " push.l.v $q$\n pop.v.v stacktop.$step$\n";
    const std::string qShaped = " push.i.e 1\n conv.i.v\n push.l.v $q$\n pop.v.v stacktop.$a$\n"
                                " push.i.e 2\n conv.i.v\n push.l.v $q$\n pop.v.v stacktop.$b$\n" +
                                qWithOther;
    const Case cases[] = {
        {"nothing changed", "", "", 1 + 2 + 3 + 4},
        {"the method reassigned", "", reassign.c_str(), 1 + 2 + 102 + 103},
        {"the member removed, another member made in its slot", "", removeAndAdd.c_str(), 0},
        {"another struct of the same shape in p", qWithOther.c_str(), " push.l.v $q$\n pop.v.v local.$p$\n",
         1 + 2 + 102 + 103},
        {"a struct of another shape in p", qShaped.c_str(), " push.l.v $q$\n pop.v.v local.$p$\n",
         1 + 2 + 102 + 103},
        {"the struct freed and another made in its place", "",
         " push.l.v $p$\n call.i remake_in_place 1\n pop.v.v local.$p$\n", 0},
    };
    for (const Case& c : cases) {
        const std::string source = R"(.var argument0 builtin
.var p local
.var q local
.var i local
.var s local
.var step self
.var other self
.var a self
.var b self
.code step args=1
    push.v arg.$argument0$
    push.i.e 1
    add.i.v
    ret.v
.code other args=1
    push.v arg.$argument0$
    push.i.e 100
    add.i.v
    ret.v
.code main locals=4
)" + Operand("m:struct") + " pop.v.v local.$p$\n" +
                                   Operand("m:struct") + " pop.v.v local.$q$\n" + c.setup +
                                   R"( push.i.e 0
    conv.i.v
    call.i other 1
    popz.v
    push.d 100000
    conv.d.v
    push.l.v $p$
    call.i method 2
    push.l.v $p$
    pop.v.v stacktop.$step$
)" + FourRounds(kAddStepOfI, c.change) +
                                   R"(.script step step
.script other other
)";
        const Outcome general = RunMain(source, true);
        s_remadeInPlace = false;
        const Outcome inPlace = RunMain(source);
        const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_LOCAL_METHOD_CALL)), kinds.end())
            << c.what;
        if (std::string(c.change).find("remake_in_place") != std::string::npos) {
            // (Else the case would not put another struct where the remembered one was.)
            EXPECT_TRUE(s_remadeInPlace) << c.what;
        }
        ExpectSame(inPlace, general, c.what);
        if (c.result != 0) {
            EXPECT_FALSE(inPlace.error.has_value()) << c.what << ": " << inPlace.error.value_or("");
            EXPECT_EQ(inPlace.number, c.result) << c.what;
        } else {
            EXPECT_TRUE(inPlace.error.has_value()) << c.what;
        }
    }
}

// A getter and setter for a member made a property: the getter gives 1000, the setter keeps nothing.
RValue& ThousandGetter(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_SetReal(&result, 1000);
    return result;
}
RValue& IgnoringSetter(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    RValue_SetUndefined(&result);
    return result;
}

// make_k_property(p): p's member "k" is made a property (ThousandGetter, IgnoringSetter) in the slot it
// has, so that nothing moves.
void F_MakeKProperty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxObjectBase* const object = args[0].pObj;
    RValue* const slot = object->FindSlot(Code_Variable_Find("k"));
    ASSERT_NE(slot, nullptr);
    RValue_Free(slot);
    Property_CreateValue(slot, object, ThousandGetter, IgnoringSetter);
    RValue_SetUndefined(&result);
}

TEST_F(VMQuickTest, AMemberSiteOfALocalsStructFindsTheMemberAgainAfterEveryChangeThatCanMoveIt) {
    // The member groups on a local's struct (a read, p.k, and a store, p.k = p.k + 10) remember the slot
    // their member was found at, for the object it was found in. Four rounds from the same groups,
    // with a change after the second: the remembered slot must give way to each (against every
    // instruction by its handler, and the sum or error the program means).
    vmprog::Builtin("variable_struct_remove", F_VariableRemove, 2);
    vmprog::Builtin("remake_in_place", F_RemakeInPlace, 1);
    vmprog::Builtin("make_k_property", F_MakeKProperty, 1);
    struct Case {
        const char* what;
        const char* setup;  // lines run once before the loop (q made there)
        const char* change; // lines run after the second round
        double result;      // the sum of the four reads of p.k, or 0: the third read is an error
    };
    const std::string qWithK = " push.i.e 1000\n conv.i.v\n push.l.v $q$\n pop.v.v stacktop.$k$\n";
    const std::string qShaped = " push.i.e 1\n conv.i.v\n push.l.v $q$\n pop.v.v stacktop.$a$\n"
                                " push.i.e 2\n conv.i.v\n push.l.v $q$\n pop.v.v stacktop.$other$\n" +
                                qWithK;
    const std::string removeAndAdd = " push.s \"k\"\n conv.s.v\n push.l.v $p$\n"
                                     " call.i variable_struct_remove 2\n popz.v\n"
                                     " push.i.e 5\n conv.i.v\n push.l.v $p$\n pop.v.v stacktop.$other$\n"
                                     " push.i.e 100\n conv.i.v\n push.l.v $p$\n pop.v.v stacktop.$k$\n";
    // The remade struct's one member, "other", is given a number: a stale slot would read it as k.
    const std::string remake = " push.l.v $p$\n call.i remake_in_place 1\n pop.v.v local.$p$\n"
                               " push.i.e 7\n conv.i.v\n push.l.v $p$\n pop.v.v stacktop.$other$\n";
    const Case cases[] = {
        {"nothing changed", "", "", 1 + 11 + 21 + 31},
        {"the member removed, another member made, then the member again", "", removeAndAdd.c_str(),
         1 + 11 + 100 + 110},
        {"another struct of the same shape in p", qWithK.c_str(), " push.l.v $q$\n pop.v.v local.$p$\n",
         1 + 11 + 1000 + 1010},
        {"a struct of another shape in p", qShaped.c_str(), " push.l.v $q$\n pop.v.v local.$p$\n",
         1 + 11 + 1000 + 1010},
        {"the struct freed and another made in its place", "", remake.c_str(), 0},
        {"the member made a property in its slot", "", " push.l.v $p$\n call.i make_k_property 1\n popz.v\n",
         1 + 11 + 1000 + 1000},
        {"a number in p", "", " push.i.e 3\n conv.i.v\n pop.v.v local.$p$\n", 0},
    };
    for (const Case& c : cases) {
        const std::string source = R"(.var p local
.var q local
.var i local
.var s local
.var k self
.var other self
.var a self
.code main locals=4
)" + Operand("m:struct") + " pop.v.v local.$p$\n" +
                                   Operand("m:struct") + " pop.v.v local.$q$\n" + c.setup +
                                   R"( push.i.e 1
    conv.i.v
    push.l.v $p$
    pop.v.v stacktop.$k$
)" + FourRounds(kReadAndBumpK, c.change) +
                                   R"(.code other args=1
    push.i.e 0
    conv.i.v
    ret.v
.script other other
)";
        const Outcome general = RunMain(source, true);
        s_remadeInPlace = false;
        const Outcome inPlace = RunMain(source);
        const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_LOCAL_MEMBER)), kinds.end())
            << c.what;
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_LOCAL_MEMBER_STORE)), kinds.end())
            << c.what;
        if (c.change == remake) {
            // (Else the case would not put another struct where the remembered one was.)
            EXPECT_TRUE(s_remadeInPlace) << c.what;
        }
        ExpectSame(inPlace, general, c.what);
        if (c.result != 0) {
            EXPECT_FALSE(inPlace.error.has_value()) << c.what << ": " << inPlace.error.value_or("");
            EXPECT_EQ(inPlace.number, c.result) << c.what;
        } else {
            EXPECT_TRUE(inPlace.error.has_value()) << c.what;
        }
    }
}

TEST_F(VMQuickTest, AMemberUpdatedByALocalAgreesWithItsInstructionsOneByOne) {
    // p.k = p.k + d (push.l.v p, push.v stacktop.k, push.l.v d, add.v.v, push.l.v p, pop.v.v
    // stacktop.k) runs as one step: against every instruction by its handler, three rounds in a loop
    // (the first fills the member's site, the later ones go through it), then p.k returned. What p
    // holds (a struct, undefined, a number), what k holds (numbers, NaN, an int32, a bool, a string,
    // nothing, a property whose getter gives 1000) and what d holds (numbers, infinities, NaN, an int32,
    // a bool, a string, nothing); a store into another member, or through another local, makes no
    // such group.
    vmprog::Builtin("make_k_property", F_MakeKProperty, 1);
    struct Case {
        const char* target;
        const char* member; // "property": 5, then made a property
        const char* by;
    };
    std::vector<Case> cases;
    for (const char* member : {"v:5", "v:nan", "v:-0.5", "m:int32:4", "vb:1", "", "property"})
        for (const char* by : {"v:2.5", "v:-inf", "v:nan", "m:int32:3", "vb:1", ""})
            cases.push_back({"m:struct", member, by});
    // (Strings only with strings: an error leaves the counted copy its push made on the stack.)
    cases.push_back({"m:struct", "vs:old", "vs:x"});
    cases.push_back({"m:undefined", "v:5", "v:2.5"});
    cases.push_back({"v:5", "v:5", "v:2.5"});
    auto program = [this](const Case& c, const char* store) {
        std::string source = ".var p local\n.var q local\n.var d local\n.var n local\n.var k self\n"
                             ".var b self\n.code main locals=4\n" +
                             Operand(c.target) + " pop.v.v local.$p$\n" + Operand("m:struct") +
                             " pop.v.v local.$q$\n";
        const std::string member = std::string(c.member) == "property" ? "v:5" : c.member;
        if (!member.empty()) source += Operand(member) + " push.l.v $p$\n pop.v.v stacktop.$k$\n";
        if (std::string(c.member) == "property")
            source += " push.l.v $p$\n call.i make_k_property 1\n popz.v\n";
        if (*c.by != '\0') source += Operand(c.by) + " pop.v.v local.$d$\n";
        source += " push.i.e 0\n conv.i.v\n pop.v.v local.$n$\n"
                  "loop:\n push.l.v $n$\n push.i.e 3\n set.i.v lt\n bf done\n"
                  " push.l.v $p$\n push.v stacktop.$k$\n push.l.v $d$\n add.v.v\n" +
                  std::string(store) +
                  " push.l.v $n$\n push.i.e 1\n add.i.v\n pop.v.v local.$n$\n b loop\n"
                  "done:\n push.l.v $p$\n push.v stacktop.$k$\n ret.v\n";
        return source;
    };
    for (const Case& c : cases) {
        const std::string where = std::string(c.target) + ".k = " + c.member + " + " + c.by;
        ExpectGroupsAgreeWithHandlers(program(c, " push.l.v $p$\n pop.v.v stacktop.$k$\n"),
                                      {VM_QUICK_LOCAL_MEMBER_UPDATE}, where);
    }
    const Case plain{"m:struct", "v:5", "v:2.5"};
    const Outcome sum = RunMain(program(plain, " push.l.v $p$\n pop.v.v stacktop.$k$\n"));
    EXPECT_FALSE(sum.error.has_value()) << sum.error.value_or("");
    EXPECT_EQ(sum.number, 5 + 3 * 2.5);
    for (const char* store :
         {" push.l.v $p$\n pop.v.v stacktop.$b$\n", " push.l.v $q$\n pop.v.v stacktop.$k$\n"}) {
        RunMain(program(plain, store));
        const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_LOCAL_MEMBER_UPDATE)), kinds.end())
            << store;
        ExpectGroupsAgreeWithHandlers(program(plain, store), {VM_QUICK_LOCAL_MEMBER}, store);
    }
}

TEST_F(VMQuickTest, AMethodCallFromProvenCodeRunsACalleeWithoutItsProofThroughTheChecks) {
    // Proven code enters a method in place only when the method's code was proven too. A method whose
    // code lost its proof (as code the load-time check never saw) is still called, by the handler and
    // in the checking loop, with the same outcome as every instruction by its handler: step adds its
    // argument to 1 and 100 (the self's k), four calls through the local-method group of main.
    vmprog::Builtin("method", F_Method, 2);
    const std::string source = R"(.var argument0 builtin
.var p local
.var i local
.var s local
.var k self
.var step self
.code step args=1
    push.v arg.$argument0$
    push.v self.$k$
    add.v.v
    push.i.e 1
    add.i.v
    ret.v
.code main locals=3
)" + Operand("m:struct") + R"( pop.v.v local.$p$
    push.i.e 100
    conv.i.v
    push.l.v $p$
    pop.v.v stacktop.$k$
    push.d 100000
    conv.d.v
    push.l.v $p$
    call.i method 2
    push.l.v $p$
    pop.v.v stacktop.$step$
    push.i.e 0
    conv.i.v
    pop.v.v local.$s$
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.l.v $i$
    push.i.e 4
    set.i.v lt
    bf done
    push.l.v $i$
    push.l.v $p$
    push.l.v $p$
    push.v stacktop.$step$
    call.v 1
    push.l.v $s$
    add.v.v
    pop.v.v local.$s$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b loop
done:
    push.l.v $s$
    ret.v
.script step step
)";
    const Outcome general = RunMain(source, true);
    for (bool proven : {true, false}) {
        const char* const what = proven ? "the callee proven" : "the callee without its proof";
        Load(source);
        ASSERT_TRUE(Script_Prepare());
        CCode* main = qxvm::Loaded().codes.at(size_t(MainIndex()));
        // (The code the method runs: its script's.)
        CCode* step = nullptr;
        for (int32_t k = 0; k < g_ScriptCount; ++k)
            if (g_ppScripts[k] != nullptr && std::string(g_ppScripts[k]->m_pName) == "step")
                step = g_ppScripts[k]->m_pCode;
        ASSERT_NE(step, nullptr);
        ASSERT_GE(main->m_maxStackDepth, 0) << "main runs in the proven loop";
        ASSERT_GE(step->m_maxStackDepth, 0);
        if (!proven) {
            // As the check's own change of a proof does it: the depth and the entry noted with it.
            step->m_maxStackDepth = -1;
            if (step->m_pVM != nullptr) step->m_pVM->ForgetEntry();
        }
        const std::vector<uint8_t> kinds = MainQuickKinds(main);
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_LOCAL_METHOD_CALL)), kinds.end())
            << what;
        Outcome inPlace;
        inPlace.error = ErrorOf(MainIndex());
        ASSERT_FALSE(inPlace.error.has_value()) << what << ": " << *inPlace.error;
        RValue r = Execute(MainIndex());
        inPlace.kind = r.kind & KIND_MASK;
        inPlace.number = inPlace.kind == VALUE_REAL ? r.val : -1;
        RValue_Destroy(&r);
        ExpectSame(inPlace, general, what);
        EXPECT_EQ(inPlace.kind, VALUE_REAL) << what;
        EXPECT_EQ(inPlace.number, 101 + 102 + 103 + 104) << what;
        // The entry the calls noted again follows the proof.
        ASSERT_NE(step->m_pVM, nullptr);
        EXPECT_EQ(step->m_pVM->m_provenMethodArgc, proven ? 1 : INT32_MAX) << what;
        EXPECT_EQ(step->m_pVM->m_methodArgc, 1) << what;
    }
}

TEST_F(VMQuickTest, LocalsThroughTheSlotCacheAgreeWithLookups) {
    // Locals are found through the running frame's cache entries once looked up. The same programs
    // run four ways: the in-place steps or every instruction by its handler, each with the cache and
    // with no room left in it (every local looked up each time); and with room for some frames only.
    // Value, kind and error must agree everywhere.
    const char* const values[] = {"v:7.5", "vl:9", "vb:1", "vs:text", "m:int32:4", "m:undefined", "m:array"};
    const char* const programs[] = {
        // Stored, read twice, replaced by a number and counted up in place, then the first value back.
        R"(.var x local
.var y local
.code main locals=2
@VALUE@    pop.v.v local.$x$
    push.l.v $x$
    pop.v.v local.$y$
    push.i.e 5
    conv.i.v
    pop.v.v local.$x$
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local.$x$
    push.l.v $x$
    push.i.e 6
    set.i.v eq
    bf wrong
    push.l.v $y$
    ret.v
wrong:
    push.i.e -1
    conv.i.v
    ret.v
)",
        // Each frame of a recursion keeps its own local; a callee without locals in between (it
        // keeps its caller's entries) and the callee's own locals leave the caller's alone.
        R"(.var argument0 builtin
.var argument1 builtin
.var n local
.var v local
.code pass args=2
    push.v arg.$argument1$
    push.v arg.$argument0$
    call.i f 2
    ret.v
.code f args=2 locals=2
    push.v arg.$argument0$
    pop.v.v local.$n$
    push.v arg.$argument1$
    pop.v.v local.$v$
    push.l.v $n$
    push.i.e 1
    set.i.v lt
    bt done
    push.i.e 0
    conv.i.v
    push.l.v $n$
    push.i.e 1
    sub.i.v
    call.i pass 2
    popz.v
done:
    push.l.v $n$
    push.i.e 3
    set.i.v eq
    bf other
    push.l.v $v$
    ret.v
other:
    push.l.v $n$
    ret.v
.code main
@VALUE@    push.i.e 3
    conv.i.v
    call.i f 2
    ret.v
.script f f
.script pass pass
)",
        // A local read before it is set: the error names it, with or without the cache.
        R"(.var x local
.var y local
.code main locals=2
@VALUE@    pop.v.v local.$y$
    push.l.v $x$
    ret.v
)",
        // Two callees one after the other take the same entries: the second finds none of the
        // first's locals there (its own local c may well get the slot the first's a had), and its
        // own unset local b is an error.
        R"(.var a local
.var b local
.var c local
.code first locals=1
@VALUE@    pop.v.v local.$a$
    push.l.v $a$
    ret.v
.code second locals=2
    b start
read:
    push.l.v $b$
    ret.v
start:
    push.i.e 7
    conv.i.v
    pop.v.v local.$c$
    b read
.code main
    call.i first 0
    popz.v
    call.i second 0
    ret.v
.script first first
.script second second
)",
    };
    // Where the cache's free entries start: at the start, with room for one entry, with none.
    RValue** const end = g_VMLocalCache + VM_LOCAL_CACHE_SIZE;
    RValue** const tops[] = {g_VMLocalCacheTop, end - 1, end};
    RValue** const saved = g_VMLocalCacheTop;
    for (const char* program : programs) {
        for (const char* value : values) {
            std::string source = program;
            source.replace(source.find("@VALUE@"), 7, Operand(value));
            g_VMLocalCacheTop = end;
            const Outcome lookedUp = RunMain(source, true);
            for (RValue** top : tops) {
                for (bool general : {false, true}) {
                    g_VMLocalCacheTop = top;
                    const Outcome out = RunMain(source, general);
                    const std::string where = std::string(value) + ", free entries " +
                                              std::to_string(end - top) + (general ? ", handlers" : "") +
                                              " in\n" + source;
                    ExpectSame(out, lookedUp, where);
                    EXPECT_EQ(g_VMLocalCacheTop, top) << "an execution leaves the cache's top as it found it";
                }
            }
        }
    }
    g_VMLocalCacheTop = saved;
    // What the programs mean, through the cache.
    std::string first = programs[0], second = programs[1], unset = programs[2];
    first.replace(first.find("@VALUE@"), 7, Operand("v:7.5"));
    second.replace(second.find("@VALUE@"), 7, Operand("v:2.5"));
    unset.replace(unset.find("@VALUE@"), 7, Operand("v:1"));
    EXPECT_EQ(RunMain(first).number, 7.5);
    EXPECT_EQ(RunMain(second).number, 2.5) << "the outermost frame's locals survived three deeper frames";
    const Outcome error = RunMain(unset);
    ASSERT_TRUE(error.error.has_value());
    EXPECT_NE(error.error->find("local variable x("), std::string::npos) << *error.error;
    EXPECT_NE(error.error->find("not set before reading it"), std::string::npos) << *error.error;
    std::string after = programs[3];
    after.replace(after.find("@VALUE@"), 7, Operand("v:1"));
    const Outcome taken = RunMain(after);
    ASSERT_TRUE(taken.error.has_value()) << "the second callee read the first's local";
    EXPECT_NE(taken.error->find("local variable b("), std::string::npos) << *taken.error;
}

TEST_F(VMQuickTest, AFrameFindsNoEntriesLeftInTheCache) {
    // Whatever an earlier frame left in the entries a new frame takes, the new frame looks its locals
    // up: an unset local is an error, a stored one its own value, and the slot left behind is untouched.
    RValue left;
    RValue_SetReal(&left, 99);
    for (int32_t i = 0; i < 8; ++i) g_VMLocalCache[g_VMLocalCacheTop - g_VMLocalCache + i] = &left;
    const Outcome unset = RunMain(".var x local\n.code main locals=1\n push.l.v $x$\n ret.v\n");
    ASSERT_TRUE(unset.error.has_value());
    EXPECT_NE(unset.error->find("local variable x("), std::string::npos) << *unset.error;
    for (int32_t i = 0; i < 8; ++i) g_VMLocalCache[g_VMLocalCacheTop - g_VMLocalCache + i] = &left;
    const Outcome stored = RunMain(".var x local\n.code main locals=1\n push.i.e 3\n conv.i.v\n"
                                   " pop.v.v local.$x$\n push.l.v $x$\n push.l.v $x$\n add.v.v\n ret.v\n");
    EXPECT_FALSE(stored.error.has_value());
    EXPECT_EQ(stored.number, 6.0);
    EXPECT_EQ(left.kind, VALUE_REAL);
    EXPECT_EQ(left.val, 99.0);
}

// What a new Locals object shows: its slots (kind, flags, payload), its variables, its links and name.
std::string Describe(QxObjectBase* locals) {
    std::string out = std::string(locals->m_pClassName) + " slots " + std::to_string(locals->m_numSlots);
    for (uint32_t i = 0; i < locals->m_numSlots; ++i) {
        const RValue& v = locals->m_pSlots[i];
        out +=
            " [" + std::to_string(v.kind) + " " + std::to_string(v.flags) + " " + std::to_string(v.v64) + "]";
    }
    int32_t variables = 0;
    if (locals->m_pVariables != nullptr)
        locals->m_pVariables->ForEach([&](VariableMap::Entry&) { ++variables; });
    out += " variables " + std::to_string(variables);
    out += locals->FindSlot(100001) == nullptr ? " none" : " found";
    out += locals->m_pPrototype == nullptr && locals->m_pPrev == nullptr ? " unlinked" : " linked";
    out += " kind " + std::to_string(locals->m_objectKind) +
           (locals->m_tableIndex >= 0 ? " listed" : " unlisted");
    return out;
}

TEST_F(VMQuickTest, LocalsObjectsMadeFromWhatFreedOnesLeftAreFresh) {
    // A freed Locals object leaves its slot array and its emptied map for the next one: that one must
    // show what a Locals object made from nothing shows, whatever the freed one held, and the freed
    // one's values must be released exactly once.
    for (int32_t count : {1, 3}) {
        for (const char* value : {"real", "string", "object", "int64", "undefined"}) {
            Code_FreeSpareLocals();
            QxObjectBase* made = Code_CreateLocals(count);
            const std::string fresh = Describe(made);
            RValue text;
            RValue_SetUndefined(&text);
            QxCreateString(&text, "kept text");
            TestObject object;
            RValue held;
            const std::string kind = value;
            if (kind == "real") RValue_SetReal(&held, 2.5);
            if (kind == "string") RValue_CopyWithRef(&held, &text);
            if (kind == "object") held = object.Value();
            if (kind == "int64") RValue_SetInt64(&held, int64_t(1) << 40);
            if (kind == "undefined") RValue_SetUndefined(&held);
            // The value in the last slot of the array and in a local of the map, each with its own
            // reference.
            RValue copy;
            RValue_CopyWithRef(&copy, &held);
            made->m_pSlots[count - 1] = copy;
            RValue_CopyWithRef(made->GetOrCreateSlot(100001), &held);
            RValue_Destroy(&held);
            const int32_t references = text.pRefString->m_refCount.load();
            Code_FreeLocals(made);
            EXPECT_EQ(text.pRefString->m_refCount.load(), kind == "string" ? references - 2 : references)
                << value;

            QxObjectBase* reused = Code_CreateLocals(count);
            EXPECT_EQ(Describe(reused), fresh) << value << ", " << count << " slots";
            // Fewer slots than the spare array holds, then more.
            QxObjectBase* fewer = Code_CreateLocals(1);
            QxObjectBase* more = Code_CreateLocals(count + 2);
            EXPECT_EQ(fewer->m_numSlots, 1u);
            EXPECT_EQ(more->m_numSlots, uint32_t(count + 2));
            for (uint32_t i = 0; i < more->m_numSlots; ++i) EXPECT_EQ(more->m_pSlots[i].kind, VALUE_UNSET);
            Code_FreeLocals(more);
            Code_FreeLocals(fewer);
            Code_FreeLocals(reused);
            RValue_Destroy(&text);
        }
    }
    Code_FreeSpareLocals();
}

namespace {
// What a freed object shows on its kind's free list.
std::string DescribePooled(QxObjectBase* object) {
    return "head " + std::to_string(g_ObjectFreeLists[object->m_objectKind] == object) + " index " +
           std::to_string(object->m_tableIndex) + " generation " + std::to_string(object->m_generation) +
           " slots " + std::to_string(object->m_pSlots != nullptr) + " " +
           std::to_string(object->m_numSlots) + " " + std::to_string(object->m_capacity) + " map " +
           std::to_string(object->m_pVariables != nullptr) + " class " +
           std::to_string(object->m_pClassName != nullptr) + " prototype " +
           std::to_string(object->m_pPrototype != nullptr) + " flags " + std::to_string(object->m_flags) +
           " weak " + std::to_string(object->m_numWeakRefs);
}
} // namespace

TEST_F(VMQuickTest, ALocalsObjectReusedAfterItsFreeHoldsNoneOfItsOldVariables) {
    // Variables in neighbouring map entries, in entries that wrap round the end, and enough of them to
    // grow the map past the size that is kept: each value is released exactly once by the free, the
    // freed object sits on its free list as any freed object does, and the next Locals objects find
    // none of the old variables.
    for (int32_t variables : {0, 1, 3, 4, 7}) { // 0: the object never made a map
        Code_FreeSpareLocals();
        RValue text;
        RValue_SetUndefined(&text);
        QxCreateString(&text, "old local");
        const int32_t before = text.pRefString->m_refCount.load();
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < variables; ++i) ids.push_back(100004 + i); // entries 5, 6, 7, 0, ...
        QxObjectBase* made = Code_CreateLocals(2);
        for (int32_t id : ids) RValue_CopyWithRef(made->GetOrCreateSlot(id), &text);
        RValue_CopyWithRef(&made->m_pSlots[1], &text);
        ASSERT_EQ(text.pRefString->m_refCount.load(), before + variables + 1);
        Code_FreeLocals(made);
        EXPECT_EQ(text.pRefString->m_refCount.load(), before) << variables << " variables";
        const std::string freed = DescribePooled(made);

        // The same object freed by the general free, for comparison.
        QxObjectBase* plain = QxObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_PLAIN, true);
        for (int32_t id : ids) RValue_CopyWithRef(plain->GetOrCreateSlot(id), &text);
        QxObjectBase::FreeToPool(plain, false);
        EXPECT_EQ(freed, DescribePooled(plain)) << variables << " variables";
        EXPECT_EQ(text.pRefString->m_refCount.load(), before);

        for (int32_t round = 0; round < 2; ++round) {
            QxObjectBase* reused = Code_CreateLocals(2);
            for (int32_t id : ids)
                EXPECT_EQ(reused->FindSlot(id), nullptr) << variables << " variables, " << id;
            int32_t held = 0;
            if (reused->m_pVariables != nullptr) {
                reused->m_pVariables->ForEach([&](VariableMap::Entry&) { ++held; });
                EXPECT_EQ(reused->m_pVariables->Count(), 0);
            }
            EXPECT_EQ(held, 0) << variables << " variables";
            for (uint32_t i = 0; i < reused->m_numSlots; ++i)
                EXPECT_EQ(reused->m_pSlots[i].kind, VALUE_UNSET);
            // A variable made now is the only one there.
            RValue_SetReal(reused->GetOrCreateSlot(100004 + variables), 1.0);
            EXPECT_EQ(reused->m_pVariables->Count(), 1);
            Code_FreeLocals(reused);
        }
        RValue_Destroy(&text);
    }
    Code_FreeSpareLocals();
}

TEST_F(VMQuickTest, AFreedLocalsObjectLeavesEveryRememberedSetItWasIn) {
    // A Locals object of each generation, remembered in the sets of the generations up to its own (as
    // the write barrier would leave it) or in none: once freed it is in no set, and the sets keep what
    // else they held.
    ASSERT_TRUE(g_GCActive);
    auto inSet = [](int32_t generation, QxObjectBase* o) {
        const PtrSet<QxObjectBase>* set = g_GCGenerations[generation].m_pRememberedSet;
        return set != nullptr && PtrSet_Contains(set, o);
    };
    TestObject other;
    for (int32_t generation = 0; generation < GC_NUM_GENERATIONS; ++generation) {
        for (bool remembered : {false, true}) {
            const int32_t saved = g_GCAllocGeneration;
            g_GCAllocGeneration = generation;
            QxObjectBase* locals = Code_CreateLocals(1);
            g_GCAllocGeneration = saved;
            ASSERT_EQ(locals->m_generation, generation);
            if (remembered) {
                for (int32_t g = 0; g <= generation; ++g) GC_RememberedSetAdd(g, locals);
                GC_RememberedSetAdd(generation, other.Get());
            }
            Code_FreeLocals(locals);
            for (int32_t g = 0; g < GC_NUM_GENERATIONS; ++g)
                EXPECT_FALSE(inSet(g, locals)) << "generation " << generation << ", set " << g;
            if (remembered) {
                EXPECT_TRUE(inSet(generation, other.Get())) << generation;
                GC_RememberedSetRemove(generation, other.Get());
            }
        }
    }
}

class VMQuickReferenceTest : public VMQuickTest {
protected:
    // The references held on the string or array that main returns, after one run (every instruction
    // by its handler when general); -1 when it returned something else.
    int32_t ReferencesOfResult(const std::string& source, bool general, bool* pushedInPlace) {
        Load(source);
        EXPECT_TRUE(Script_Prepare());
        if (general) ClearQuickKinds();
        *pushedInPlace = false;
        VMBuffer* buffer = qxvm::Loaded().codes.at(size_t(MainIndex()))->m_pVM;
        if (buffer != nullptr && buffer->PrepareHandlers()) {
            for (int32_t w = 0; w < buffer->m_size / 4; ++w) {
                const int32_t index = buffer->m_pOffsetMap[w];
                if (index >= 0 && (buffer->m_pQuick[index].kind == VM_QUICK_PUSH_LOCAL ||
                                   buffer->m_pQuick[index].kind == VM_QUICK_PUSH_GLOBAL))
                    *pushedInPlace = true;
            }
        }
        RValue r = Execute(MainIndex());
        int32_t references = -1;
        if ((r.kind & KIND_MASK) == VALUE_STRING && r.pRefString != nullptr)
            references = r.pRefString->m_refCount.load();
        if ((r.kind & KIND_MASK) == VALUE_ARRAY && r.pArray != nullptr)
            references = r.pArray->m_refCount.load();
        RValue_Destroy(&r);
        return references;
    }
    // Runs main on a Locals object of two slots that the test keeps, and tells what the run left in
    // it: the variables of its map by kind and payload (a string by its text), in slot order, and the
    // result.
    std::string RunOnLocals(const std::string& source, bool general) {
        Load(source);
        EXPECT_TRUE(Script_Prepare());
        if (general) ClearQuickKinds();
        QxObjectBase* locals = Code_CreateLocals(2);
        RValue result;
        RValue_SetUndefined(&result);
        const std::optional<std::string> error = CaptureScriptError([&] {
            VM::Exec(qxvm::Loaded().codes.at(size_t(MainIndex())), nullptr, nullptr, &result, locals, 0,
                     nullptr);
        });
        auto text = [](const RValue& v) {
            const int32_t kind = v.kind & KIND_MASK;
            std::string out = std::to_string(kind) + " ";
            if (kind == VALUE_STRING) return out + RValue_StringText(&v);
            if (kind == VALUE_REAL) {
                std::ostringstream number;
                number << v.val;
                return out + number.str();
            }
            return out + std::to_string(v.v64);
        };
        std::string out;
        if (locals->m_pVariables != nullptr)
            locals->m_pVariables->ForEach([&](VariableMap::Entry& e) { out += "[" + text(*e.value) + "] "; });
        out += "result " + text(result).substr(text(result).find(' ') + 1);
        if (error) out += " error " + *error;
        RValue_Destroy(&result);
        Code_FreeLocals(locals);
        return out;
    }
};

TEST_F(VMQuickReferenceTest, AFirstStoreMakesTheLocalsVariableAsTheGeneralStoreDoes) {
    // A local's first store of a number makes its variable in place; other values still take the
    // general store. Either way the Locals object must end up as when every instruction goes through
    // its handler: the one variable stored, with its value, and nothing for the local never stored.
    for (const char* value : {"v:7.5", "v:-0", "vs:text", "vl:9", "vb:1", "m:int32:4"}) {
        const std::string source = ".var x local\n.var y local\n.code main locals=2\n" + Operand(value) +
                                   " pop.v.v local.$x$\n push.l.v $x$\n ret.v\n";
        const std::string byHandlers = RunOnLocals(source, true);
        const std::string inPlace = RunOnLocals(source, false);
        EXPECT_EQ(inPlace, byHandlers) << value;
        EXPECT_EQ(std::count(byHandlers.begin(), byHandlers.end(), '['), 1) << value << ": " << byHandlers;
    }
    EXPECT_EQ(RunOnLocals(".var x local\n.code main locals=2\n push.d 7.5\n conv.d.v\n pop.v.v local.$x$\n"
                          " push.l.v $x$\n ret.v\n",
                          false),
              "[" + std::to_string(VALUE_REAL) + " 7.5] result 7.5");
}

TEST_F(VMQuickReferenceTest, AStringStoredIntoALocalKeepsOneReferenceThere) {
    // The global string g goes into a local holding each kind of value (or nothing), then the local
    // into itself and into the global h, and then a number over it. g's record is then held by g, h
    // and the result: the local's references were all given back, none twice, on both roads.
    for (const char* before : {"", "v:1", "vs:old", "m:array", "m:struct", "m:undefined", "m:int64:3"}) {
        for (bool general : {false, true}) {
            std::string program = ".var x local\n.var g global\n.var h global\n.code main locals=1\n"
                                  " push.s \"shared text\"\n conv.s.v\n pop.v.v global.$g$\n";
            if (*before != '\0') program += Operand(before) + " pop.v.v local.$x$\n";
            program += " push.g.v $g$\n pop.v.v local.$x$\n push.l.v $x$\n pop.v.v local.$x$\n"
                       " push.l.v $x$\n pop.v.v global.$h$\n push.d 1\n conv.d.v\n pop.v.v local.$x$\n"
                       " push.g.v $g$\n ret.v\n";
            bool inPlace = false;
            EXPECT_EQ(ReferencesOfResult(program, general, &inPlace), 3)
                << (general ? "handlers, " : "in place, ") << "over " << before;
        }
    }
}

TEST_F(VMQuickReferenceTest, AConstantAppendedToALocalAgreesWithTheGeneralJoin) {
    // push.l x, push.s of a constant, add.s.v and pop.v.v back into x run as one step when x holds a
    // string: against every instruction by its handler, over each kind of value x may hold (or none),
    // with an empty constant as well, and into another local (no group then).
    for (const char* before : {"", "vs:ab", "vs:", "v:1", "vl:9", "vb:1", "m:int64:3", "m:undefined"}) {
        for (const char* target : {"x", "y"}) {
            std::string source = ".var x local\n.var y local\n.code main locals=2\n";
            if (*before != '\0') source += Operand(before) + " pop.v.v local.$x$\n";
            source += " push.l.v $x$\n push.s \"yz\"\n add.s.v\n pop.v.v local.$" + std::string(target) +
                      "$\n push.l.v $x$\n push.s \"\"\n add.s.v\n pop.v.v local.$x$\n push.l.v $" + target +
                      "$\n ret.v\n";
            const std::string where = std::string("over ") + before + " into " + target;
            const std::string byHandlers = RunOnLocals(source, true);
            const std::string inPlace = RunOnLocals(source, false);
            EXPECT_EQ(inPlace, byHandlers) << where;
            const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
            EXPECT_EQ(std::count(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_LOCAL_APPEND)),
                      std::string(target) == "x" ? 2 : 1)
                << where;
        }
    }
    const std::string built = RunOnLocals(".var x local\n.code main locals=2\n push.s \"ab\"\n conv.s.v\n"
                                          " pop.v.v local.$x$\n push.l.v $x$\n push.s \"cd\"\n add.s.v\n"
                                          " pop.v.v local.$x$\n push.l.v $x$\n ret.v\n",
                                          false);
    EXPECT_EQ(built, "[" + std::to_string(VALUE_STRING) + " abcd] result abcd");
}

TEST_F(VMQuickReferenceTest, AConstantAppendedToALocalLeavesTheStringItHeldToItsOtherHolders) {
    // x takes the global g's string, then a constant is appended to x: g keeps its text, and its
    // record is held by g and the result alone on both roads (x's reference given back once).
    for (bool general : {false, true}) {
        const std::string program = ".var x local\n.var g global\n.code main locals=1\n"
                                    " push.s \"shared\"\n conv.s.v\n pop.v.v global.$g$\n"
                                    " push.g.v $g$\n pop.v.v local.$x$\n"
                                    " push.l.v $x$\n push.s \"t\"\n add.s.v\n pop.v.v local.$x$\n"
                                    " push.l.v $x$\n push.s \"u\"\n add.s.v\n pop.v.v local.$x$\n"
                                    " push.g.v $g$\n ret.v\n";
        bool inPlace = false;
        EXPECT_EQ(ReferencesOfResult(program, general, &inPlace), 2) << (general ? "handlers" : "in place");
        const std::string left = RunOnLocals(".var x local\n.var g global\n.code main locals=1\n"
                                             " push.s \"shared\"\n conv.s.v\n pop.v.v global.$g$\n"
                                             " push.g.v $g$\n pop.v.v local.$x$\n"
                                             " push.l.v $x$\n push.s \"t\"\n add.s.v\n pop.v.v local.$x$\n"
                                             " push.g.v $g$\n ret.v\n",
                                             general);
        EXPECT_EQ(left, "[" + std::to_string(VALUE_STRING) + " sharedt] result shared") << general;
    }
}

TEST_F(VMQuickReferenceTest, PushesOfCountedValuesTakeTheirReferenceInPlace) {
    // A string or array in a local or a global is pushed in place like a number, with the reference
    // its copy holds taken: two copies kept in globals and the returned one must count as many
    // references as when every push goes through its handler.
    for (Source source : {Source::Local, Source::Global}) {
        for (const char* value : {"vs:text", "m:array"}) {
            const std::string scope = source == Source::Local ? "local" : "global";
            const std::string push = source == Source::Local ? " push.l.v $x$\n" : " push.g.v $x$\n";
            const std::string program =
                ".var x " + scope + "\n.var g global\n.var h global\n.code main locals=1\n" + Operand(value) +
                " pop.v.v " + scope + ".$x$\n" + push + " pop.v.v global.$g$\n" + push +
                " pop.v.v global.$h$\n" + push + " ret.v\n";
            const std::string where = scope + " " + value + " in\n" + program;
            bool inPlace = false;
            const int32_t byHandlers = ReferencesOfResult(program, true, &inPlace);
            EXPECT_FALSE(inPlace) << where;
            const int32_t quick = ReferencesOfResult(program, false, &inPlace);
            EXPECT_TRUE(inPlace) << "the pushes were not run in place: " << where;
            EXPECT_GE(byHandlers, 3) << "the result and the two globals hold it: " << where;
            EXPECT_EQ(quick, byHandlers) << where;
        }
    }
}

} // namespace

namespace {

// Ids whose variables share home cells in a map of 8 cells (hash = id + 1): the later ones of a run
// are displaced past their home, and a removal shifts the run back.
struct HomeCase {
    const char* name;
    std::vector<int32_t> stored;  // made in this order
    std::vector<int32_t> removed; // then removed
    std::vector<int32_t> absent;  // looked up, never stored
};

const HomeCase kHomeCases[] = {
    {"each at home", {100001, 100002, 100003}, {}, {100004, 100009}},
    {"a run sharing one home", {100000, 100008, 100016}, {}, {100024, 100001}},
    {"a run after its home was taken", {100001, 100000, 100008}, {}, {100016}},
    {"the first of a run removed", {100000, 100008, 100016}, {100000}, {100000, 100024}},
    {"the middle of a run removed", {100000, 100008, 100016, 100001}, {100008}, {100008}},
};

} // namespace

TEST(VMQuickSlotOf, AVariableMapSlotIsTheOneTheProbeFindsWhereverItSits) {
    for (const HomeCase& c : kHomeCases) {
        SCOPED_TRACE(c.name);
        QxObjectBase* object = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, true);
        for (int32_t id : c.stored) RValue_SetReal(object->GetOrCreateSlot(id), double(id));
        for (int32_t id : c.removed) {
            RValue* slot = *object->m_pVariables->Find(id);
            ASSERT_TRUE(object->m_pVariables->Remove(id));
            RValue_Destroy(slot);
            RValuePool_Release(slot, nullptr);
        }
        ASSERT_EQ(object->m_pVariables->Capacity(), 8);
        for (int32_t id : c.stored) {
            if (std::find(c.removed.begin(), c.removed.end(), id) != c.removed.end()) continue;
            RValue** probed = object->m_pVariables->Find(id);
            ASSERT_NE(probed, nullptr) << id;
            EXPECT_EQ(VMQuick::MapSlotOf(object->m_pVariables, id), *probed) << id;
            const RValue* slot = VMQuick::SlotOf(object, id, false);
            ASSERT_EQ(slot, *probed) << id;
            EXPECT_EQ(slot->val, double(id));
        }
        // A removed variable is gone for the inline lookup as for the probe, whatever moved into the
        // cells it sat in or was displaced from.
        std::vector<int32_t> gone = c.removed;
        gone.insert(gone.end(), c.absent.begin(), c.absent.end());
        for (int32_t id : gone) {
            ASSERT_EQ(object->m_pVariables->Find(id), nullptr) << id;
            EXPECT_EQ(VMQuick::MapSlotOf(object->m_pVariables, id), nullptr) << id;
            EXPECT_EQ(VMQuick::SlotOf(object, id, false), nullptr) << id;
        }
        QxObjectBase::FreeToPool(object, false);
    }
}

namespace {

// Global reads and writes by the same instructions, run again after the global object's map has
// changed under them: their cells taken by other variables, the map grown and shrunk, a global
// removed. Each outcome lists the result (or error) and what x and y hold afterwards.
class VMQuickGlobalHintTest : public VMQuickTest {
protected:
    static constexpr const char* kProgram = ".var x global\n.var y global\n"
                                            ".code main\n"
                                            " push.g.v $x$\n push.i.e 1\n add.i.v\n pop.v.v global.$y$\n"
                                            " push.g.v $y$\n push.g.v $x$\n push.i.e 2\n mul.i.v\n add.v.v\n"
                                            " pop.v.v global.$y$\n push.g.v $y$\n ret.v\n";

    VariableMap* Map() { return g_GlobalObject != nullptr ? g_GlobalObject->m_pVariables : nullptr; }
    void Set(int32_t id, double value) { RValue_SetReal(g_GlobalObject->GetOrCreateSlot(id), value); }
    void Remove(int32_t id) {
        RValue** found = Map() != nullptr ? Map()->Find(id) : nullptr;
        if (found == nullptr) return;
        RValue* slot = *found;
        // As every removal of a member does before its slot goes back to the pool.
        Variable_GlobalSlotsReleased(g_GlobalObject);
        Map()->Remove(id);
        RValue_Destroy(slot);
        RValuePool_Release(slot, nullptr);
    }
    std::string Held(int32_t id) {
        RValue** found = Map() != nullptr ? Map()->Find(id) : nullptr;
        if (found == nullptr) return "none";
        std::ostringstream out;
        out << (*found)->val;
        return out.str();
    }
    std::string RunOnce(int32_t x, int32_t y) {
        RValue r;
        RValue_SetUndefined(&r);
        const std::optional<std::string> error = CaptureScriptError([&] { r = Execute(MainIndex()); });
        std::ostringstream text;
        if (error)
            text << "error " << *error;
        else
            text << "result " << r.val;
        RValue_Destroy(&r);
        text << " x " << Held(x) << " y " << Held(y);
        return text.str();
    }

    // Runs the program through the same changes of the map; general: every instruction by its handler.
    std::vector<std::string> Sequence(bool general) {
        Load(kProgram);
        EXPECT_TRUE(Script_Prepare());
        if (general) ClearQuickKinds();
        const int32_t x = Code_Variable_Find("x"), y = Code_Variable_Find("y");
        std::vector<std::string> runs;
        Set(x, 1);
        Set(y, 0);
        runs.push_back(RunOnce(x, y));
        // Both removed, their cells taken by variables that share their homes, then made again
        // elsewhere.
        const int32_t capacity = Map()->Capacity();
        Remove(x);
        Remove(y);
        for (int32_t k = 1; k <= 2; ++k) {
            Set(x + k * capacity, -100.0 * k);
            Set(y + k * capacity, -1000.0 * k);
        }
        Set(y, 5);
        Set(x, 10);
        runs.push_back(RunOnce(x, y));
        // The map rehashed larger, then back to its smallest.
        for (int32_t k = 0; k < 40; ++k) Set(900000 + k, k);
        Set(x, 20);
        runs.push_back(RunOnce(x, y));
        for (int32_t k = 0; k < 40; ++k) Remove(900000 + k);
        for (int32_t k = 1; k <= 2; ++k) {
            Remove(x + k * capacity);
            Remove(y + k * capacity);
        }
        Map()->Shrink();
        Set(x, 30);
        runs.push_back(RunOnce(x, y));
        // y gone: its first store makes it again.
        Remove(y);
        runs.push_back(RunOnce(x, y));
        // x gone: its read is the error it always is.
        Remove(x);
        runs.push_back(RunOnce(x, y));
        Set(x, 40);
        runs.push_back(RunOnce(x, y));
        return runs;
    }
};

} // namespace

TEST_F(VMQuickGlobalHintTest, GlobalsReadAndWrittenInPlaceFollowTheirMapThroughEveryChange) {
    const std::vector<std::string> byHandlers = Sequence(true);
    const std::vector<std::string> inPlace = Sequence(false);
    ASSERT_EQ(inPlace.size(), byHandlers.size());
    for (size_t k = 0; k < inPlace.size(); ++k) EXPECT_EQ(inPlace[k], byHandlers[k]) << "run " << k;
    // y = x + 1, then y + 2x: the numbers the rules give.
    EXPECT_EQ(inPlace[0], "result 4 x 1 y 4");
    EXPECT_EQ(inPlace[1], "result 31 x 10 y 31");
    EXPECT_EQ(inPlace[2], "result 61 x 20 y 61");
    EXPECT_EQ(inPlace[3], "result 91 x 30 y 91");
    EXPECT_EQ(inPlace[4], "result 91 x 30 y 91");
    EXPECT_EQ(inPlace[5].rfind("error ", 0), 0u) << inPlace[5];
    EXPECT_EQ(inPlace[6], "result 121 x 40 y 121");
}

namespace {

// A change made to the globals between two runs of the same prepared code, by the roads the runtime
// takes: the global slot table remembered x's and y's slots in the first run, and the second must
// find what the map holds now, exactly as the handlers do.
struct GlobalChange {
    const char* name;
    std::function<void(int32_t x, int32_t y)> apply;
    const char* expected; // the second run's outcome in place (RunOnce's text); "error" for any error
};

class VMQuickGlobalSlotTest : public VMQuickGlobalHintTest {
protected:
    // kProgram with its reads as push.v global.<name> (the read of the global scope by name).
    static constexpr const char* kScopeProgram =
        ".var x global\n.var y global\n"
        ".code main\n"
        " push.v global.$x$\n push.i.e 1\n add.i.v\n pop.v.v global.$y$\n"
        " push.v global.$y$\n push.v global.$x$\n push.i.e 2\n mul.i.v\n add.v.v\n"
        " pop.v.v global.$y$\n push.v global.$y$\n ret.v\n";

    // Runs the program, applies the change, runs it again: the second run's outcome.
    std::string AfterChange(const char* program, const GlobalChange& change, bool general) {
        Load(program);
        EXPECT_TRUE(Script_Prepare());
        if (general) ClearQuickKinds();
        const int32_t x = Code_Variable_Find("x"), y = Code_Variable_Find("y");
        Set(x, 1);
        Set(y, 0);
        EXPECT_EQ(RunOnce(x, y), "result 4 x 1 y 4") << change.name;
        change.apply(x, y);
        return RunOnce(x, y);
    }
    // variable_struct_remove(global, name), as a script calls it.
    static void RemoveByName(QxObjectBase* object, const char* name) {
        RValue args[2];
        args[0].pObj = object;
        args[0].flags = 0;
        args[0].kind = VALUE_OBJECT;
        QxCreateString(&args[1], name);
        RValue result;
        RValue_SetUndefined(&result);
        F_VariableRemove(result, nullptr, nullptr, 2, args);
        RValue_Destroy(&result);
        RValue_Destroy(&args[1]);
    }
};

} // namespace

TEST_F(VMQuickGlobalSlotTest, RememberedGlobalSlotsGiveWayToEveryChangeOfTheGlobals) {
    TestObject other;
    const GlobalChange changes[] = {
        {"nothing changed", [](int32_t, int32_t) {}, "result 4 x 1 y 4"},
        {"x removed by variable_struct_remove", [](int32_t, int32_t) { RemoveByName(g_GlobalObject, "x"); },
         "error"},
        {"x removed, then made again in another slot",
         [this](int32_t x, int32_t) {
             RemoveByName(g_GlobalObject, "x");
             // The pool hands the freed slot to the first new variable: x's new slot is another.
             Set(900001, -5);
             Set(x, 10);
         },
         "result 31 x 10 y 31"},
        {"y removed: the store makes it again", [](int32_t, int32_t) { RemoveByName(g_GlobalObject, "y"); },
         "result 4 x 1 y 4"},
        {"the map grown to many times its size (entries move, slots stay)",
         [this](int32_t x, int32_t) {
             for (int32_t k = 0; k < 200; ++k) Set(900000 + k, k);
             Set(x, 20);
         },
         "result 61 x 20 y 61"},
        {"the map rehashed smaller after removals",
         [this](int32_t x, int32_t) {
             for (int32_t k = 0; k < 40; ++k) Set(900000 + k, k);
             for (int32_t k = 0; k < 40; ++k) Remove(900000 + k);
             Map()->Shrink();
             Set(x, 5);
         },
         "result 16 x 5 y 16"},
        {"the variables freed, as a restart clears the globals",
         [](int32_t, int32_t) { g_GlobalObject->FreeVariables(false, nullptr); }, "error"},
        {"the variables freed with the small map kept",
         [this](int32_t x, int32_t) {
             g_GlobalObject->FreeVariables(true, nullptr);
             Set(x, 6);
         },
         "result 19 x 6 y 19"},
        {"replaced by a copy of another object's variables",
         [&other](int32_t x, int32_t y) {
             RValue_SetReal(other.Get()->GetOrCreateSlot(x), 7);
             RValue_SetReal(other.Get()->GetOrCreateSlot(y), 0);
             g_GlobalObject->CopyVariables(other.Get(), false);
         },
         "result 22 x 7 y 22"},
        {"another object's x merged in",
         [&other](int32_t x, int32_t) {
             other.Get()->FreeVariables(false, nullptr);
             RValue_SetReal(other.Get()->GetOrCreateSlot(x), 8);
             g_GlobalObject->CopyVariables(other.Get(), true);
         },
         "result 25 x 8 y 25"},
        {"another global object",
         [&other](int32_t x, int32_t y) {
             other.Get()->FreeVariables(false, nullptr);
             RValue_SetReal(other.Get()->GetOrCreateSlot(x), 9);
             RValue_SetReal(other.Get()->GetOrCreateSlot(y), 0);
             g_GlobalObject = other.Get();
         },
         "result 28 x 9 y 28"},
        {"no global object", [](int32_t, int32_t) { g_GlobalObject = nullptr; }, "error"},
        {"x holds a string",
         [](int32_t x, int32_t) { QxCreateString(g_GlobalObject->GetOrCreateSlot(x), "s"); }, "error"},
        {"y holds a string: the store replaces it",
         [](int32_t, int32_t y) {
             RValue_Destroy(g_GlobalObject->GetOrCreateSlot(y));
             QxCreateString(g_GlobalObject->GetOrCreateSlot(y), "s");
         },
         "result 4 x 1 y 4"},
    };
    QxObjectBase* const own = g_GlobalObject;
    for (const char* program : {kProgram, kScopeProgram}) {
        SCOPED_TRACE(program == kProgram ? "push.g" : "push.v global.");
        for (const GlobalChange& change : changes) {
            SCOPED_TRACE(change.name);
            std::string outcomes[2];
            for (bool general : {true, false}) {
                g_GlobalObject = own;
                own->FreeVariables(false, nullptr);
                outcomes[general ? 0 : 1] = AfterChange(program, change, general);
            }
            g_GlobalObject = own;
            // The handlers' road and the table's agree, and give what the rules give.
            EXPECT_EQ(outcomes[1], outcomes[0]);
            if (std::string(change.expected) == "error")
                EXPECT_EQ(outcomes[1].rfind("error ", 0), 0u) << outcomes[1];
            else
                EXPECT_EQ(outcomes[1], change.expected);
        }
    }
    other.Get()->FreeVariables(false, nullptr);
}

TEST_F(VMQuickGlobalSlotTest, AGlobalMadeAfterTheCodeRanWithoutItIsFoundByTheNextRun) {
    // The first run finds no x (its read is an error, and nothing is remembered); a global made at
    // run time afterwards is read and written by the same prepared code.
    for (const char* program : {kProgram, kScopeProgram}) {
        for (bool general : {true, false}) {
            SCOPED_TRACE(general ? "handlers" : "in place");
            SCOPED_TRACE(program);
            g_GlobalObject->FreeVariables(false, nullptr);
            Load(program);
            ASSERT_TRUE(Script_Prepare());
            if (general) ClearQuickKinds();
            // In place, the reads are the kinds that find their global by its place.
            VMBuffer* buffer = qxvm::Loaded().codes.at(size_t(MainIndex()))->m_pVM;
            ASSERT_TRUE(buffer != nullptr && buffer->PrepareHandlers());
            const uint8_t read = general               ? VM_QUICK_NONE
                                 : program == kProgram ? VM_QUICK_GLOBAL_CONSTANT
                                                       : VM_QUICK_PUSH_GLOBAL_OWN;
            EXPECT_EQ(buffer->m_pQuick[0].kind, read);
            const int32_t x = Code_Variable_Find("x"), y = Code_Variable_Find("y");
            const std::string first = RunOnce(x, y);
            EXPECT_EQ(first.rfind("error ", 0), 0u) << first;
            Set(x, 2);
            EXPECT_EQ(RunOnce(x, y), "result 7 x 2 y 7");
            Set(x, 3);
            EXPECT_EQ(RunOnce(x, y), "result 10 x 3 y 10");
        }
    }
}

TEST_F(VMQuickTest, LongRunsOfPushesGrowTheStackWhileTheStepsBetweenThemCheckNothing) {
    // Each kind of push run in place, thousands of times in a row before any value is taken off,
    // needs more than the first stack block; then a long run of operators that only take values off.
    // The stack margin is checked after each push and not after the operators: a push that skipped
    // its check would run past the block. Both roads must give the sum the handlers give.
    struct PushCase {
        const char* what;
        const char* push;
        double value;
    };
    const PushCase cases[] = {
        {"local", " push.l.v $x$\n", 1},
        {"global", " push.g.v $g$\n", 2},
        {"local and constant group", " push.l.v $x$\n push.i.e 1\n add.i.v\n", 2},
        {"immediate made a value", " push.e 3\n conv.i.v\n", 3},
        {"double made a value", " push.d 4\n conv.d.v\n", 4},
    };
    for (const PushCase& c : cases) {
        for (int32_t runs : {10, 2500}) {
            std::string program = ".var x local\n.var g global\n.code main locals=1\n"
                                  " push.d 1\n conv.d.v\n pop.v.v local.$x$\n push.d 2\n conv.d.v\n"
                                  " pop.v.v global.$g$\n";
            for (int32_t k = 0; k < runs; ++k) program += c.push;
            for (int32_t k = 0; k < runs - 1; ++k) program += " add.v.v\n";
            program += " ret.v\n";
            const std::string where = std::string(c.what) + ", " + std::to_string(runs) + " pushes";
            const Outcome byHandlers = RunMain(program, true);
            const Outcome inPlace = RunMain(program, false);
            ExpectSame(inPlace, byHandlers, where);
            EXPECT_EQ(inPlace.number, c.value * runs) << where;
            EXPECT_FALSE(inPlace.error.has_value()) << where << ": " << inPlace.error.value_or("");
        }
    }
}

TEST_F(VMQuickTest, AReturnReleasesACountedArgumentWhereverItSits) {
    // A return leaves number arguments where they lie and walks the arguments only when one of them
    // holds a reference. A string taken from a global (a counted copy) as the first, a middle or the
    // last of three arguments, beside numbers, must lose the stack's reference when the callee returns
    // on both roads: the string returned afterwards is then held by the global and the result only.
    for (int32_t position = 0; position < 3; ++position) {
        for (bool general : {false, true}) {
            std::string call;
            for (int32_t k = 0; k < 3; ++k) call += k == position ? " push.g.v $s$\n" : " push.d 1.5\n conv.d.v\n";
            const std::string source = ".var s global\n.code f args=3\n push.i.e 1\n conv.i.v\n ret.v\n"
                                       ".code main\n push.s \"counted text\"\n conv.s.v\n pop.v.v global.$s$\n" +
                                       call + " call.i f 3\n popz.v\n push.g.v $s$\n ret.v\n.script f f\n";
            const std::string where = "string argument " + std::to_string(position) + (general ? ", handlers" : "");
            Load(source);
            ASSERT_TRUE(Script_Prepare()) << where;
            if (general) ClearQuickKinds();
            RValue r = Execute(MainIndex());
            ASSERT_EQ(r.kind & KIND_MASK, VALUE_STRING) << where;
            ASSERT_NE(r.pRefString, nullptr) << where;
            EXPECT_EQ(r.pRefString->m_refCount.load(), 2) << where;
            RValue_Destroy(&r);
        }
    }
}

// The fixture's shared array ("m:same") made anew: the numbers 1, 2 and 3, with room for more, owned
// by a scope other than the running one, so that a store through a second holder must copy it.
void MakeSharedArray() {
    RValue_Destroy(&vmops::g_sameArray);
    vmops::g_sameArray = {{0.0}, 0, VALUE_UNDEFINED};
    for (int32_t k = 0; k < 4; ++k) {
        RValue element;
        RValue_SetReal(&element, k + 1);
        RValue_SetIndexed(&vmops::g_sameArray, &element, nullptr, k);
    }
    ASSERT_EQ(vmops::g_sameArray.kind, VALUE_ARRAY);
    RValueArray* array = vmops::g_sameArray.pArray;
    Array_Resize(array, 3);
    array->m_copyOwner = 12345;
}

TEST_F(VMQuickTest, ElementStoresIntoALocalArrayAgreeWithTheGeneralStore) {
    // pop.v.v local.a[index] runs in place when a number goes over a number of an array the frame may
    // write, or just past its end within the room it has. Against the store by its handler: arrays of
    // three numbers, empty ones, one shared with the fixture (copy-on-write must copy it), a string
    // element, values that are not arrays or not set; numbers, strings and int32s stored; indexes
    // inside, at the end, past it and negative. Each program returns the element read back, or for the
    // shared array the element of the array the fixture still holds.
    const char* const arrays[] = {"m:list:1,2,3", "m:array", "m:same", "list+string", "v:5", "vs:text", ""};
    const char* const values[] = {"v:7.5", "vs:s", "m:int32:4"};
    const int32_t indexes[] = {0, 2, 3, 10, -1};
    for (const char* array : arrays) {
        for (const char* value : values) {
            for (int32_t index : indexes) {
                std::string source = ".var a local\n.code main locals=1\n";
                if (std::string(array) == "list+string") {
                    source += Operand("m:list:1,2,3") + " pop.v.v local.$a$\n" + Operand("vs:old") +
                              " push.i 1\n pop.v.v local.$a$:2\n";
                } else if (*array != '\0') {
                    source += Operand(array) + " pop.v.v local.$a$\n";
                }
                source += Operand(value) + " push.i " + std::to_string(index) + "\n pop.v.v local.$a$:2\n";
                if (std::string(array) == "m:same")
                    source += Operand("m:same") + " pop.v.v local.$a$\n push.i " + std::to_string(index < 0 ? 0 : index % 3) +
                              "\n push.v local.$a$:2\n ret.v\n";
                else
                    source += " push.i " + std::to_string(index) + "\n push.v local.$a$:2\n ret.v\n";
                const std::string where = std::string(array) + ", " + value + " at " + std::to_string(index);
                MakeSharedArray();
                const Outcome want = RunMain(source, true);
                MakeSharedArray();
                const Outcome got = RunMain(source);
                RValue_Destroy(&vmops::g_sameArray);
                vmops::g_sameArray = {{0.0}, 0, VALUE_UNDEFINED};
                const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
                EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(VM_QUICK_POP_LOCAL_ELEMENT)), kinds.end())
                    << where;
                ExpectSame(got, want, where);
            }
        }
    }
}

TEST_F(VMQuickTest, AnArrayFilledInALoopHoldsWhatTheGeneralStoreLeaves) {
    // a[i] = i * 2 for i below 1000 (each store one past the end: the room an earlier growth left, or
    // a growth by the handler), then the sum of the elements and the last one. Run on the general
    // store alone and in place they agree, and both give the rules' numbers.
    const std::string source =
        ".var a local\n.var i local\n.var s local\n.code main locals=3\n"
        " push.i.e 0\n conv.i.v\n pop.v.v local.$i$\n"
        "fill:\n push.l.v $i$\n push.i 1000\n set.i.v lt\n bf filled\n"
        " push.l.v $i$\n push.i.e 2\n mul.i.v\n push.l.v $i$\n conv.v.i\n pop.v.v local.$a$:2\n"
        " push.l.v $i$\n push.i.e 1\n add.i.v\n pop.v.v local.$i$\n b fill\n"
        "filled:\n push.i.e 0\n conv.i.v\n pop.v.v local.$s$\n push.i.e 0\n conv.i.v\n pop.v.v local.$i$\n"
        "sum:\n push.l.v $i$\n push.i 1000\n set.i.v lt\n bf summed\n"
        " push.l.v $s$\n push.l.v $i$\n conv.v.i\n push.v local.$a$:2\n add.v.v\n pop.v.v local.$s$\n"
        " push.l.v $i$\n push.i.e 1\n add.i.v\n pop.v.v local.$i$\n b sum\n"
        "summed:\n push.l.v $s$\n push.i 999\n push.v local.$a$:2\n add.v.v\n ret.v\n";
    const Outcome want = RunMain(source, true);
    const Outcome got = RunMain(source);
    ExpectSame(got, want, "filled in place");
    EXPECT_FALSE(got.error.has_value());
    EXPECT_EQ(got.kind, VALUE_REAL);
    EXPECT_EQ(got.number, 999000.0 + 1998.0);
}

TEST(VMQuickIndex, ALocalsNumberGivesTheIndexTheConversionGives) {
    // The groups that index by a local's number convert it in place: the same int32 as conv.v.i's
    // truncation toward zero, INT32_MIN for NaN, the infinities and numbers out of range.
    const double numbers[] = {0.0,          -0.0,          0.5,           -0.5,          2.9,
                              -2.9,         1e10,          -1e10,         2147483647.0,  2147483647.9,
                              2147483648.0, -2147483648.0, -2147483648.9, -2147483649.0, INFINITY,
                              -INFINITY,    NAN,           1e-300,        99999.99,      4.5e15};
    for (double d : numbers) {
        RValue v;
        RValue_SetReal(&v, d);
        EXPECT_EQ(VMQuick::IndexOf(&v), Double_TruncToInt32(d)) << d;
    }
}

// The lines that put an array spec into a variable (local.$a$ or global.$g$): a made value, a list
// whose element 1 is a string ("list+string"), or nothing ("": the variable never set).
std::string ArrayInto(const std::string& array, const std::string& target,
                      const std::function<std::string(const std::string&)>& operand) {
    if (array.empty()) return "";
    if (array == "list+string")
        return operand("m:list:1,2,3") + " pop.v.v " + target + "\n" + operand("vs:old") +
               " push.i 1\n pop.v.v " + target + ":2\n";
    return operand(array) + " pop.v.v " + target + "\n";
}

// The length and elements of the fixture's shared array, as text.
std::string SharedArrayText() {
    if (vmops::g_sameArray.kind != VALUE_ARRAY || vmops::g_sameArray.pArray == nullptr) return "none";
    const RValueArray* array = vmops::g_sameArray.pArray;
    std::ostringstream out;
    out << array->m_length << ":";
    for (int32_t k = 0; k < array->m_length; ++k) {
        const RValue& e = array->m_pItems[k];
        out << (e.kind & KIND_MASK) << "/" << ((e.kind & KIND_MASK) == VALUE_REAL ? e.val : 0) << ",";
    }
    return out.str();
}

void VMQuickTest::ExpectGroupsAgreeWithHandlers(const std::string& source,
                                                std::initializer_list<VMQuickKind> groups, const std::string& where) {
    MakeSharedArray();
    const Outcome want = RunMain(source, true);
    const std::string wantShared = SharedArrayText();
    MakeSharedArray();
    const Outcome got = RunMain(source);
    const std::string gotShared = SharedArrayText();
    RValue_Destroy(&vmops::g_sameArray);
    vmops::g_sameArray = {{0.0}, 0, VALUE_UNDEFINED};
    const std::vector<uint8_t> kinds = MainQuickKinds(qxvm::Loaded().codes.at(size_t(MainIndex())));
    for (VMQuickKind group : groups)
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint8_t(group)), kinds.end()) << where;
    ExpectSame(got, want, where);
    EXPECT_EQ(gotShared, wantShared) << where;
}

TEST_F(VMQuickTest, ElementReadsIndexedByALocalAgreeWithTheirInstructionsOneByOne) {
    // push.l.v k, conv.v.i and push.v of an element run as one step, and a local's sum with such an
    // element stored back into it (push.l.v s before them, add.v.v and pop.v.v s after) as one more:
    // against every instruction by its handler. Arrays held by a local (the frame then has a Locals
    // object) or by a global (the frame's locals stay in its local values): of numbers, with a string
    // element, empty, shared with the fixture, not arrays, never set. Indexes inside, truncated toward
    // zero, past the end, negative, NaN, infinite and not numbers; sums that are numbers, not numbers,
    // or never set. The groups run three times in a loop: the first round finds the locals by lookup,
    // the later ones through their cache entries.
    auto operand = [this](const std::string& spec) { return Operand(spec); };
    const char* const arrays[] = {"m:list:1,2,3", "list+string", "m:array", "m:same", "v:5", "vs:text", ""};
    const char* const indexes[] = {"v:0",   "v:1",   "v:2.9",  "v:-0.5", "v:-1",      "v:3",
                                   "v:nan", "v:inf", "v:1e10", "vs:1",   "m:int32:1", "vb:1"};
    // A string sum only where the read succeeds: a script error leaves the counted copy its push made
    // on the stack on both roads alike.
    const char* const sums[] = {"v:7.5", "m:int32:4", "vb:1", "vs:s", ""};
    for (const char* holder : {"local", "global"}) {
        const std::string target = std::string(holder) == "local" ? "local.$a$" : "global.$g$";
        for (const char* array : arrays) {
            if (std::string(holder) == "global" &&
                (std::string(array) == "m:array" || std::string(array) == "vs:text"))
                continue;
            for (const char* index : indexes) {
                for (const char* sum : sums) {
                    if (std::string(sum) == "vs:s" &&
                        (std::string(array) != "m:list:1,2,3" || std::string(index) != "v:2.9"))
                        continue;
                    std::string source =
                        ".var a local\n.var k local\n.var s local\n.var n local\n.var g global\n"
                        ".code main locals=4\n" +
                        ArrayInto(array, target, operand) + Operand(index) + " pop.v.v local.$k$\n";
                    if (*sum != '\0') source += Operand(sum) + " pop.v.v local.$s$\n";
                    source += " push.i.e 0\n conv.i.v\n pop.v.v local.$n$\n"
                              "loop:\n push.l.v $n$\n push.i.e 3\n set.i.v lt\n bf done\n"
                              " push.l.v $s$\n push.l.v $k$\n conv.v.i\n push.v " +
                              target +
                              ":2\n add.v.v\n pop.v.v local.$s$\n"
                              " push.l.v $n$\n push.i.e 1\n add.i.v\n pop.v.v local.$n$\n b loop\n"
                              "done:\n push.l.v $k$\n conv.v.i\n push.v " +
                              target + ":2\n push.l.v $s$\n add.v.v\n ret.v\n";
                    const std::string where =
                        std::string(holder) + " " + array + "[" + index + "], sum " + sum;
                    ExpectGroupsAgreeWithHandlers(
                        source, {VM_QUICK_LOCAL_ADD_ELEMENT, VM_QUICK_LOCAL_INDEX_ELEMENT}, where);
                }
            }
        }
    }
}

TEST_F(VMQuickTest, ElementStoresIndexedByALocalAgreeWithTheirInstructionsOneByOne) {
    // A value, then push.l.v k, conv.v.i and pop.v.v into an element of a local's array: the last
    // three as one step, against every instruction by its handler. Arrays of numbers, with a string
    // element, empty, shared with the fixture (the store must copy it), not arrays, never set; numbers,
    // strings and int32s stored; indexes inside, truncated, one past the end (the room a growth left,
    // or a growth), far past it, negative, NaN and not numbers. Three rounds in a loop, each storing
    // at k and moving k on by one; the program returns the element at the first index read back, and
    // the fixture's array must be left alike.
    auto operand = [this](const std::string& spec) { return Operand(spec); };
    const char* const arrays[] = {"m:list:1,2,3", "list+string", "m:array", "m:same", "v:5", ""};
    const char* const values[] = {"v:7.5", "vs:s", "m:int32:4"};
    const char* const indexes[] = {"v:0", "v:1.5", "v:3", "v:10", "v:-1", "v:-0.5", "v:nan", "vs:1"};
    for (const char* array : arrays) {
        for (const char* value : values) {
            for (const char* index : indexes) {
                const std::string source =
                    ".var a local\n.var k local\n.var n local\n.code main locals=3\n" +
                    ArrayInto(array, "local.$a$", operand) + Operand(index) + " pop.v.v local.$k$\n" +
                    " push.i.e 0\n conv.i.v\n pop.v.v local.$n$\n"
                    "loop:\n push.l.v $n$\n push.i.e 3\n set.i.v lt\n bf done\n" +
                    Operand(value) +
                    " push.l.v $k$\n conv.v.i\n pop.v.v local.$a$:2\n"
                    " push.l.v $k$\n push.i.e 1\n add.i.v\n pop.v.v local.$k$\n"
                    " push.l.v $n$\n push.i.e 1\n add.i.v\n pop.v.v local.$n$\n b loop\n"
                    "done:\n push.l.v $k$\n push.i.e 3\n sub.i.v\n conv.v.i\n push.v local.$a$:2\n ret.v\n";
                const std::string where = std::string(array) + "[" + index + "] = " + value;
                ExpectGroupsAgreeWithHandlers(source, {VM_QUICK_LOCAL_INDEX_STORE}, where);
            }
        }
    }
}
