// The operator, conversion and comparison handlers, one table row per (operator, operand types, kinds):
// each row is a small assembled game whose result is checked by kind and value, or whose error is
// checked by its exact message. A sentinel pushed below the operands proves that each result takes
// exactly the stack room of its type.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"
#include "VMOpsFixture.h"

namespace vm_arith_test {

// Checks the virtual machine's arithmetic, bitwise, comparison and conversion instructions by
// running tiny games built from table rows. The row builders fill in what a row expects, Body
// turns its operands and operator into assembler lines, and RunRows loads and runs them, taking an
// empty ret as the sign that the row expects an error. Operands are pushed left first, so the
// right one is on top and its type comes first in the instruction: a left int32 and a right double
// make "rem.d.i". A second fixture runs operand pairs twice, once as loaded and once through the
// general handler, and compares the outcomes. Every Load replaces the game before it, so code
// indexes only refer to the latest one.
struct Row {
    std::string left, right; // operand shorthands (VMOpsFixture::Operand); right may be empty for unary rows
    std::string op;          // the instruction, e.g. "add.v.v" or "shr.i.l #-1"
    std::string ret;         // type suffix of the result; empty for an error row
    int32_t kind = 0;
    int64_t i = 0;    // int32 and int64 results
    double d = 0;     // real and bool results
    std::string text; // string results, or the error message
};

// The expected number travels as int64_t even for int32 rows; RunRows compares it with the 32-bit
// field of the result, so it has to be written as the signed value an int32 would hold.
Row Int32(std::string l, std::string r, std::string op, std::string ret, int64_t v) {
    return {std::move(l), std::move(r), std::move(op), std::move(ret), VALUE_INT32, v, 0, ""};
}
Row Int64(std::string l, std::string r, std::string op, std::string ret, int64_t v) {
    return {std::move(l), std::move(r), std::move(op), std::move(ret), VALUE_INT64, v, 0, ""};
}
// Also used for results returned as a raw float ("f"): such a return comes back as a real value,
// so one builder serves the suffixes d, f and v.
Row Real(std::string l, std::string r, std::string op, std::string ret, double v) {
    return {std::move(l), std::move(r), std::move(op), std::move(ret), VALUE_REAL, 0, v, ""};
}
// The value goes into d and not i, because a bool-kinded result keeps its number in the double
// field. It need not be 0 or 1: negating a whole bool of 1 expects a bool that holds -1.
Row Bool(std::string l, std::string r, std::string op, std::string ret, double v) {
    return {std::move(l), std::move(r), std::move(op), std::move(ret), VALUE_BOOL, 0, v, ""};
}
Row Text(std::string l, std::string r, std::string op, std::string ret, std::string v) {
    return {std::move(l), std::move(r), std::move(op), std::move(ret), VALUE_STRING, 0, 0, std::move(v)};
}
// Leaves ret empty, which is what sends the row down the error path of RunRows. The kind and
// number fields are unused there; only the message counts, and it is compared whole.
Row Error(std::string l, std::string r, std::string op, std::string message) {
    return {std::move(l), std::move(r), std::move(op), "", 0, 0, 0, std::move(message)};
}

// Names a row in failure output in reading order, left, operator, right, although the instruction
// itself lists the right operand's type first.
std::string Describe(const Row& row) {
    return row.left + " " + row.op + " " + row.right;
}

class VMArithTest : public vmops::VMOpsFixture {
protected:
    // Pushes the sentinel first so that it lies below both operands. An operator that takes or
    // leaves too many bytes shifts what a later pop finds there. With an empty right the operator
    // directly follows the left operand, as unary instructions need.
    std::string Body(const Row& row) const {
        std::string s = " push.i 12345\n" + Operand(row.left);
        if (!row.right.empty()) s += Operand(row.right);
        return s + " " + row.op + "\n";
    }
    // Runs every row: value rows as two codes (the result; the sentinel after discarding the result),
    // error rows as one.
    void RunRows(const std::vector<Row>& rows) {
        // Each row gets a game of its own, so a failed row leaves nothing on the stack for the
        // next one, and the trace names the row in every failure below it.
        for (const Row& row : rows) {
            SCOPED_TRACE(Describe(row));
            if (row.ret.empty()) {
                // The error ends the code at the operator; the exit after it (which takes nothing
                // from the stack) only closes the code for the load-time stack check.
                Load(".code t\n" + Body(row) + " exit.i\n");
                // Compared as an optional, so a row that raises no error at all fails too, instead
                // of being taken for an empty message.
                EXPECT_EQ(ErrorOf(0), std::optional<std::string>(row.text));
                continue;
            }
            // Code t returns the operator's result with the row's type. Code u discards a value of
            // that same type and returns the int32 beneath it. If the real result were wider or
            // narrower than ret says, u would read part of the result or miss the sentinel.
            Load(".code t\n" + Body(row) + " ret." + row.ret + "\n.code u\n" + Body(row) + " popz." +
                 row.ret + "\n ret.i\n");
            RValue r = Execute(0);
            EXPECT_EQ(r.kind, row.kind);
            switch (row.kind) {
            case VALUE_INT32:
                EXPECT_EQ(r.v32, row.i);
                break;
            case VALUE_INT64:
                EXPECT_EQ(r.v64, row.i);
                break;
            case VALUE_STRING:
                ASSERT_NE(r.pRefString, nullptr);
                EXPECT_STREQ(RValue_StringText(&r) != nullptr ? RValue_StringText(&r) : "", row.text.c_str());
                EXPECT_EQ(r.pRefString->m_refCount.load(), 1) << "a new string with one reference";
                break;
            default:
                // NaN never equals itself, so an expected NaN has to be tested by class and not by
                // value.
                if (std::isnan(row.d)) {
                    EXPECT_TRUE(std::isnan(r.val)) << r.val;
                } else {
                    EXPECT_EQ(r.val, row.d);
                    // The equality above cannot tell -0.0 from 0.0, and rows such as negating 0
                    // depend on the difference.
                    EXPECT_EQ(std::signbit(r.val), std::signbit(row.d)) << "sign of " << r.val;
                }
                break;
            }
            // Drops the result's reference before the second code runs. For string rows the count
            // was checked as 1 just before, so this frees the string.
            RValue_Destroy(&r);
            RValue sentinel = Execute(1);
            EXPECT_EQ(sentinel.kind, VALUE_INT32);
            EXPECT_EQ(sentinel.v32, 12345) << "the result took the stack room of its type";
        }
    }
};

// Assembler text rather than a shorthand: it matches no prefix in Operand, which passes it through
// and adds the final newline. Dividing two raw doubles by zero raises no error, so 0/0 leaves a
// NaN on the stack as a double, and the constant below gets infinity from 1/0 in the same way.
const std::string kNaN = " push.d 0\n push.d 0\n div.d.d";
const std::string kInf = " push.d 1\n push.d 0\n div.d.d";

TEST_F(VMArithTest, Division) {
    RunRows({
        Int32("i:7", "i:2", "div.i.i", "i", 3),
        Real("d:7", "d:2", "div.d.d", "d", 3.5),
        Real("i:7", "d:2.5", "rem.d.i", "d", 3),
        Real("d:7", "d:2.5", "rem.d.d", "d", 3),
        Int64("d:7.9", "l:2", "rem.l.d", "l", 3),
        Error("i:7", "d:0.5", "rem.d.i", "DoRem :: Divide by zero"),
        Error("d:7", "d:-0.9", "rem.d.d", "DoRem :: Divide by zero"),
        Real("d:7.5", "i:2", "mod.i.d", "d", 1.5),
        Real("d:-7.5", "d:2", "mod.d.d", "d", -1.5),
        Int32("i:-7", "i:2", "mod.i.i", "i", -1),
        Error("d:7.5", "d:0.00000000001", "mod.d.d", "DoMod :: Divide by zero"),
        Error("i:7", "i:0", "mod.i.i", "DoMod :: Divide by zero"),
        Error("l:7", "l:0", "mod.l.l", "DoMod :: Divide by zero"),
        Error("i:7", "i:0", "div.i.i", "DoDiv :: Divide by zero"),
        Error("i:7", "l:0", "div.l.i", "DoDiv :: Divide by zero"),
        Error("l:7", "i:0", "div.i.l", "DoDiv :: Divide by zero"),
        Error("l:7", "l:0", "rem.l.l", "DoRem :: Divide by zero"),
        Real("d:7", "d:0", "div.d.d", "d", INFINITY),
        Real("d:-7", "i:0", "div.i.d", "d", -INFINITY),
        Int64("i:7", "l:2", "div.l.i", "l", 3),
        Real("vl:7", "v:2", "div.v.v", "v", 3.5),
    });
}

// In C++ the most negative integer divided by -1 overflows, and on common processors the divide
// instruction faults. The rows want the wrapped quotient, which is the same number again, and a
// remainder of 0. Beside an int64 divisor the int32 is widened first, so -2147483648 / -1 fits and
// gives 2147483648. The last row shows that rem on doubles wraps as int64 too.
TEST_F(VMArithTest, TheMostNegativeIntegerByMinusOneWrapsInsteadOfTrapping) {
    const std::string min32 = "i:-2147483648", min64 = "l:-9223372036854775808";
    RunRows({
        Int32(min32, "i:-1", "div.i.i", "i", INT32_MIN),
        Int32(min32, "i:-1", "rem.i.i", "i", INT32_MIN),
        Int32(min32, "i:-1", "mod.i.i", "i", 0),
        Int64(min64, "l:-1", "div.l.l", "l", INT64_MIN),
        Int64(min64, "l:-1", "rem.l.l", "l", INT64_MIN),
        Int64(min64, "l:-1", "mod.l.l", "l", 0),
        Int64(min64, "i:-1", "div.i.l", "l", INT64_MIN),
        Int64(min64, "i:-1", "mod.i.l", "l", 0),
        Int64(min32, "l:-1", "div.l.i", "l", 2147483648LL),
        Int64("m:int64:-9223372036854775808", "m:int32:-1", "rem.v.v", "v", INT64_MIN),
        Real("d:-9223372036854775808", "d:-1", "rem.d.d", "d", -9223372036854775808.0),
    });
}

// Pins which kind wins. Two int32 kinds stay int32, an int64 on either side makes int64, and a
// real makes the result real, so adding raw 3 to a whole int32 4 differs in kind from adding it to
// a whole real 4. Overflow wraps in the result's width: 2147483647 + 1 is INT32_MIN, and 65536 x
// 65536 = 2^32 leaves 0 in 32 bits.
TEST_F(VMArithTest, ResultForm) {
    RunRows({
        Int32("m:int32:3", "m:int32:4", "add.v.v", "v", 7),
        Int64("m:int32:3", "vl:4", "add.v.v", "v", 7),
        Int64("vl:4", "m:int32:3", "sub.v.v", "v", 1),
        Int32("i:3", "i:4", "add.i.i", "i", 7),
        Int32("i:3", "m:int32:4", "mul.v.i", "v", 12),
        Real("i:3", "v:4", "add.v.i", "v", 7),
        Real("v:3", "i:4", "sub.i.v", "v", -1),
        Real("v:0.5", "v:0.25", "mul.v.v", "v", 0.125),
        Real("vb:1", "v:2", "add.v.v", "v", 3),
        Int64("l:5", "i:4", "sub.i.l", "l", 1),
        Int32("i:2147483647", "i:1", "add.i.i", "i", INT32_MIN),
        Int32("m:int32:-2147483648", "i:1", "sub.i.v", "v", INT32_MAX),
        Int64("l:9223372036854775807", "l:1", "add.l.l", "l", INT64_MIN),
        Int32("i:65536", "i:65536", "mul.i.i", "i", 0),
    });
}

// The spacing of each message is part of the expectation, so "DoSub::" and "DoAdd ::" are both
// meant literally. Order matters for strings: a string on the left of mul with a count on the
// right has no rule, while the reverse order repeats the string. A left string added to a raw
// int32 has none either, though sub with the same types parses it.
TEST_F(VMArithTest, PairsWithoutARuleAreTheHandlersExecutionError) {
    RunRows({
        Error("f:1", "f:2", "add.f.f", "DoAdd :: Execution Error"),
        Error("b:1", "i:2", "sub.i.b", "DoSub:: Execution Error"),
        Error("vs:ab", "i:2", "add.i.v", "DoAdd :: Execution Error"),
        Error("vs:ab", "i:3", "mul.i.v", "DoMul :: Execution Error"),
        Error("l:3", "vs:ab", "mul.v.l", "DoMul :: Execution Error"),
        Error("s:ab", "i:3", "mul.i.s", "DoMul :: Execution Error"),
        Error("f:1", "i:2", "div.i.f", "DoDiv :: Execution Error"),
        Error("b:1", "i:2", "and.i.b", "DoAnd :: Execution Error"),
        Error("d:1", "b:1", "xor.b.d", "DoXor :: Execution Error"),
        Error("b:1", "i:2", "shl.i.b", "DoShl :: Execution Error"),
        Error("i:1", "i:2", "add.i.u", "DoAdd :: Execution Error"),
    });
}

// Two strings join; a number on the left of add makes the string a number, with the fraction
// dropped: 1.5 + "2.9" expects 1.5 + 2 = 3.5. For mul the left side is a repeat count, cut to a
// whole number (3.9 repeats three times), and zero or negative counts give an empty string. The
// other operators parse the string in full. The last rows show that the error names the type the
// string was parsed as, float or int64.
TEST_F(VMArithTest, Strings) {
    RunRows({
        Text("vs:ab", "vs:cd", "add.v.v", "v", "abcd"),
        Text("s:ab", "s:cd", "add.s.s", "s", "abcd"),
        Text("vs:", "vs:", "add.v.v", "v", ""),
        Real("d:1.5", "vs:2.9", "add.v.d", "v", 3.5),
        Int32("i:1", "s:41", "add.s.i", "i", 42),
        Int64("l:1", "vs:41", "add.v.l", "v", 42),
        Text("i:3", "vs:ab", "mul.v.i", "v", "ababab"),
        Text("v:3.9", "vs:ab", "mul.v.v", "v", "ababab"),
        Text("i:0", "vs:ab", "mul.v.i", "v", ""),
        Text("i:-2", "s:ab", "mul.s.i", "s", ""),
        Real("vs:10", "i:4", "sub.i.v", "v", 6),
        Real("s:9", "d:2", "div.d.s", "d", 4.5),
        Real("i:12", "s:5", "mod.s.i", "d", 2),
        Real("s:6", "s:3", "and.s.s", "d", 2),
        Error("vs:abc", "i:1", "sub.i.v", "unable to convert string \"abc\" to float"),
        Error("d:1", "vs:xyz", "add.v.d", "unable to convert string \"xyz\" to float"),
        Error("i:1", "vs:xyz", "add.v.i", "unable to convert string \"xyz\" to int64"),
    });
}

// The second row covers the other way a length can go wrong: 2147483647 x 2 is 4294967294, which
// still fits an unsigned 32-bit number but reads as -2 in a signed one. The message must carry the
// full product, so the length has to be computed in 64 bits.
TEST_F(VMArithTest, RepetitionBeyondTheLargestStringIsAScriptErrorNotAShortBuffer) {
    // 1,073,741,825 x 4 bytes is 4,294,967,300: 4 once cut to 32 bits.
    RunRows({
        Error("i:1073741825", "vs:abcd", "mul.v.i", "unable to allocate a string of 4294967300 bytes"),
        Error("i:2147483647", "vs:ab", "mul.v.i", "unable to allocate a string of 4294967294 bytes"),
    });
}

// Covers results, comparisons, conversions and errors, since each leaves the handler by its own
// way out and each must release the string operands. A missed release leaves the count above 1;
// releasing twice brings it below 1 and would free a string the test still holds.
TEST_F(VMArithTest, EveryStringOperandLosesTheStacksReference) {
    // The kept string is held once by the test; each row must leave exactly that reference.
    const std::string kept = "m:kept:12";
    // Rows go to RunRows one at a time so that the count can be read after each; in one batch, a
    // leak in one row could not be told from a leak in another. A value row runs its operator
    // twice, so a single missed release shows up as two extra references.
    for (const Row& row : std::vector<Row>{
             Text(kept, kept, "add.v.v", "v", "1212"),
             Text("i:2", kept, "mul.v.i", "v", "1212"),
             Real(kept, "i:2", "sub.i.v", "v", 10),
             Real(kept, "", "neg.v", "v", -12),
             Real(kept, "", "not.v", "v", -13),
             Real(kept, "", "conv.v.d", "d", 12),
             Bool(kept, "v:12", "set.v.v eq", "b", 1),
             Bool(kept, kept, "set.v.v eq", "b", 1),
             Error(kept, "m:array", "add.v.v", "DoAdd :1: illegal array use"),
             Error("vs:x", kept, "sub.v.v", "unable to convert string \"x\" to float"),
         }) {
        RunRows({row});
        // The string is created by the first "kept:" operand that runs, so a null here means no
        // operand was ever made. The check is fatal because the next line reads through the
        // pointer.
        ASSERT_NE(vmops::g_kept, nullptr);
        EXPECT_EQ(vmops::g_kept->m_refCount.load(), 1) << Describe(row);
    }
}

// In most of these messages :1: means the right operand, which is on top of the stack, and :2: the
// left one. shl gives no number for an array on its right. mul names neither handler nor side, and
// words the same operand differently by side: an array on the right is "illegal array use", on the
// left "Variable is malformed". The texts are pinned as they stand, so unifying them in the
// handlers breaks rows here.
TEST_F(VMArithTest, OperandMessagesByKindAndSide) {
    RunRows({
        Error("v:1", "m:array", "add.v.v", "DoAdd :1: illegal array use"),
        Error("v:1", "m:ptr", "add.v.v", "DoAdd :1: illegal pointer use"),
        Error("m:undefined", "v:1", "add.v.v", "DoAdd :2: undefined value"),
        Error("m:null", "v:1", "add.v.v", "DoAdd :2: Malformed variable"),
        Error("v:1", "m:unset", "sub.v.v", "DoSub :1: Malformed variable"),
        Error("m:ptr", "i:1", "div.i.v", "DoDiv :2: illegal pointer use"),
        Error("i:1", "m:undefined", "rem.v.i", "DoRem :1: undefined value"),
        Error("m:array", "v:1", "mod.v.v", "DoMod :2: illegal array use"),
        Error("v:1", "m:array", "and.v.v", "DoAnd :1: illegal array use"),
        Error("m:iterator", "v:1", "or.v.v", "DoOr :2: Malformed variable"),
        Error("v:1", "m:ptr", "xor.v.v", "DoXor :1: illegal pointer use"),
        Error("v:1", "m:array", "shl.v.v", "DoShl :: illegal array use"),
        Error("m:array", "v:1", "shl.v.v", "DoShl :2: illegal array use"),
        Error("v:1", "m:undefined", "shr.v.v", "DoShr :1: undefined value"),
        Error("v:1", "m:array", "mul.v.v", "illegal array use"),
        Error("v:1", "m:ptr", "mul.v.v", "illegal pointer use"),
        Error("v:1", "m:undefined", "mul.v.v", "undefined value"),
        Error("v:1", "m:null", "mul.v.v", "Variable is malformed"),
        Error("m:array", "v:1", "mul.v.v", "Variable is malformed"),
        Error("m:ptr", "v:1", "mul.v.v", "illegal pointer use"),
        Error("m:undefined", "v:1", "mul.v.v", "undefined value"),
    });
}

TEST_F(VMArithTest, Compare) {
    const std::string sum = " push.d 0.1\n push.d 0.2\n add.d.d";
    RunRows({
        Int32(sum, "d:0.3", "set.d.d eq", "i", 1),
        Int32(sum, "d:0.3", "set.d.d ne", "i", 0),
        Int32("v:1", "v:1.000001", "set.v.v lt", "i", 0),
        Int32("v:1", "v:1.001", "set.v.v lt", "i", 1),
        Int32("v:1", "i:1", "set.i.v le", "i", 1),
        Int32("v:2", "i:1", "set.i.v ge", "i", 1),
        Int32("i:2", "l:3", "set.l.i lt", "i", 1),
        Int32("b:1", "d:1", "set.d.b eq", "i", 1),
        Int32("f:2.5", "d:2.5", "set.d.f eq", "i", 1),
        Int32("m:ref:5", "i:5", "set.i.v eq", "i", 1),
        Int32("l:-9223372036854775808", "l:1", "set.l.l lt", "i", 1),
        Int32("l:9223372036854775807", "l:-1", "set.l.l gt", "i", 1),
        Int32(kNaN, kNaN, "set.d.d eq", "i", 0),
        Int32(kNaN, kNaN, "set.d.d ne", "i", 1),
        Int32(kNaN, kNaN, "set.d.d gt", "i", 1),
        Int32(kInf, kInf, "set.d.d eq", "i", 1),
        Int32(kInf, "d:1", "set.d.d gt", "i", 1),
        Int32("vs:abc", "v:1", "set.v.v eq", "i", 0),
        Int32("vs:abc", "v:1", "set.v.v ne", "i", 1),
        Int32("vs:2", "i:2", "set.i.v eq", "i", 1),
        Int32("vs:TRUE", "b:1", "set.b.v eq", "i", 1),
        Int32("vs:abc", "vs:abd", "set.v.v lt", "i", 1),
        Int32("vs:abc", "vs:abc", "set.v.v eq", "i", 1),
        Int32("vs:abc", "s:ab", "set.s.v ne", "i", 1),
        Int32("vs:b", "vs:a", "set.v.v ge", "i", 1),
        Int32("m:undefined", "m:undefined", "set.v.v eq", "i", 1),
        Int32("m:undefined", "v:0", "set.v.v eq", "i", 0),
        Int32("m:undefined", "v:0", "set.v.v ne", "i", 1),
        Int32("m:same", "m:same", "set.v.v eq", "i", 1),
        Int32("m:array", "m:array", "set.v.v eq", "i", 0),
        Int32("m:array", "m:array", "set.v.v ne", "i", 1),
        Int32("v:1", "v:1", "set.v.v #0x0", "i", 0),
        Error("vs:abc", "v:1", "set.v.v lt", "unable to convert string \"abc\" to float"),
        Error("vs:abc", "i:1", "set.i.v gt", "unable to convert string \"abc\" to int64"),
        Error("m:same", "m:same", "set.v.v lt", "illegal array use"),
    });
}

// With a NaN on just one side even ne gives 0, unlike the two-NaN rows in Compare, where ne and gt
// give 1. Code that derives ne by inverting eq would break this.
TEST_F(VMArithTest, OneNaNFailsEverySixTests) {
    std::vector<Row> rows;
    for (const char* kind : {"lt", "le", "eq", "ne", "ge", "gt"}) {
        // The NaN is on the left as a raw double here and on the right beside a whole value in the
        // next row, so both sides and two operand forms are covered for each test.
        rows.push_back(Int32(kNaN, "d:1", std::string("set.d.d ") + kind, "i", 0));
        rows.push_back(Int32("v:1", kNaN, std::string("set.d.v ") + kind, "i", 0));
    }
    RunRows(rows);
}

TEST_F(VMArithTest, TheEpsilonIsTheMathEpsilon) {
    // The epsilon is a global that later tests compare with, so it must be put back. A fatal
    // assertion within RunRows returns only from the function it is in, so the restoring line at
    // the end is still reached.
    const double saved = g_MathEpsilon;
    g_MathEpsilon = 0.5;
    // With 0.5 in force, 1 and 1.4 differ by 0.4 and count as equal, while 1 and 1.6 differ by 0.6
    // and are ordered. Under the usual epsilon the first row would fail, which proves the handlers
    // read the global at run time.
    RunRows({Int32("v:1", "v:1.4", "set.v.v eq", "i", 1), Int32("d:1", "d:1.6", "set.d.d lt", "i", 1)});
    g_MathEpsilon = saved;
}

// Plain shr keeps the sign on integers, and the #-1 form shifts in zeros: -8 is 0xFFFFFFF8 and
// becomes 0x7FFFFFFC. With a double operand the shifted bits are read as unsigned: -4 comes out as
// 2^64 - 4, or 2^32 - 4 when the left side is an int32. Counts wrap at the operand's width, so 33
// acts as 1 on an int32 and 65 as 1 on an int64. Two bools combine by truth, so 2 and 1 give 1,
// where the bitwise result would be 0.
TEST_F(VMArithTest, Bits) {
    RunRows({
        Int32("i:-8", "i:1", "shr.i.i", "i", -4),
        Int32("i:-8", "i:1", "shr.i.i #-1", "i", 0x7FFFFFFC),
        Int64("l:-8", "i:1", "shr.i.l #-1", "l", 0x7FFFFFFFFFFFFFFC),
        Int64("l:-8", "i:1", "shr.i.l", "l", -4),
        Real("d:-8", "i:1", "shr.i.d", "d", 18446744073709551612.0),
        Real("i:-8", "d:1", "shr.d.i", "d", 4294967292.0),
        Int32("i:1", "i:33", "shl.i.i", "i", 2),
        Int32("i:-8", "i:33", "shr.i.i", "i", -4),
        Int64("l:1", "i:65", "shl.i.l", "l", 2),
        Int64("i:1", "l:40", "shl.l.i", "l", 1LL << 40),
        Real("i:1", "d:31", "shl.d.i", "d", -2147483648.0),
        Real("d:3", "d:2", "shl.d.d", "d", 12),
        Int32("m:int32:6", "m:int32:3", "and.v.v", "v", 2),
        Int32("i:6", "i:3", "or.i.i", "i", 7),
        Int32("i:6", "i:3", "xor.i.i", "i", 5),
        Int64("l:6", "d:3.9", "and.d.l", "l", 2),
        Real("d:6.9", "i:3", "or.i.d", "d", 7),
        Bool("b:2", "b:1", "and.b.b", "b", 1),
        Bool("b:0", "b:1", "xor.b.b", "b", 1),
        Bool("b:1", "b:1", "xor.b.b", "b", 0),
        Real("d:4", "b:1", "or.b.d", "d", 5),
        Real("d:4", "b:2", "or.b.d", "d", 4),
        Real("d:6", "b:2", "and.b.d", "d", 2),
    });
}

// A whole value keeps its kind, so negating a bool of 1 gives a bool of -1 and not.v gives the
// bitwise -2; only a raw bool is inverted logically, to an int32 0 or 1. Fractions are cut before
// not: 5.7 becomes 5, then -6. A raw string operand leaves a whole value behind, hence "v" as the
// return type of neg.s and not.s. Negating the most negative int32 gives the same number again.
TEST_F(VMArithTest, Unary) {
    RunRows({
        Real("d:0", "", "neg.d", "d", -0.0),
        Real("d:-0", "", "neg.d", "d", 0.0),
        Real("f:1.5", "", "neg.f", "f", -1.5),
        Int32("i:-2147483648", "", "neg.i", "i", INT32_MIN),
        Int64("l:5", "", "neg.l", "l", -5),
        Real("v:3", "", "neg.v", "v", -3),
        Bool("vb:1", "", "neg.v", "v", -1),
        Int32("m:int32:5", "", "neg.v", "v", -5),
        Int64("vl:5", "", "neg.v", "v", -5),
        Real("vs:2.5", "", "neg.v", "v", -2.5),
        Real("s:2.5", "", "neg.s", "v", -2.5),
        Error("m:array", "", "neg.v", "DoNeg :1: illegal array use"),
        Error("m:ptr", "", "neg.v", "DoNeg :1: illegal pointer use"),
        Error("m:undefined", "", "neg.v", "DoNeg :1: undefined value"),
        Error("m:ref:1", "", "neg.v", "DoNeg :1: illegal reference use"),
        Error("m:null", "", "neg.v", "DoNeg :1: Malformed variable"),
        Error("s:x", "", "neg.s", "unable to convert string \"x\" to float"),
        Bool("vb:1", "", "not.v", "v", -2),
        Real("v:5.7", "", "not.v", "v", -6),
        Int32("b:1", "", "not.b", "i", 0),
        Int32("b:0", "", "not.b", "i", 1),
        Int32("i:0", "", "not.i", "i", -1),
        Int64("l:0", "", "not.l", "l", -1),
        Real("d:5", "", "not.d", "d", -6),
        Real("f:5.5", "", "not.f", "f", -6),
        Int32("m:int32:0", "", "not.v", "v", -1),
        Real("s:7", "", "not.s", "v", -8),
        Error("m:array", "", "not.v", "DoNot :: illegal array use"),
        Error("m:undefined", "", "not.v", "DoNot :: Malformed variable"),
    });
}

// A conversion to bool leaves an int32 on the stack, so those rows return "i". Undefined and null
// convert to a false bool but are errors as numbers. conv.v.v is not a plain copy: bool and int32
// kinds become real, while int64 stays. A raw float loses its fraction on the way to a double,
// 2.75 giving 2, but keeps it on the way to a whole value. int64 to int32 keeps the low 32 bits,
// so 4294967297 = 2^32 + 1 gives 1.
TEST_F(VMArithTest, Conv) {
    RunRows({
        Error("m:unset", "", "conv.v.d", "DoConv :1: Could not find variable"),
        Error("m:undefined", "", "conv.v.d", "DoConv :1: illegal undefined/null use"),
        Error("m:null", "", "conv.v.i", "DoConv :1: illegal undefined/null use"),
        Error("m:array", "", "conv.v.d", "DoConv :1: illegal array use"),
        Error("m:iterator", "", "conv.v.d", "DoConv :1: Malformed variable"),
        Error("s:abc", "", "conv.s.d", "unable to convert string \"abc\" to float"),
        Error("s:abc", "", "conv.s.b", "unable to convert string \"abc\" to bool"),
        Error("s:1.5", "", "conv.s.l", "unable to convert string \"1.5\" to int64"),
        Int32("m:undefined", "", "conv.v.b", "i", 0),
        Int32("m:null", "", "conv.v.b", "i", 0),
        Int32("s:TRUE", "", "conv.s.b", "i", 1),
        Int32("s:false", "", "conv.s.b", "i", 0),
        Int32("s:0.6", "", "conv.s.b", "i", 1),
        Real("vb:1", "", "conv.v.v", "v", 1),
        Real("m:int32:5", "", "conv.v.v", "v", 5),
        Int64("m:ref:5", "", "conv.v.l", "l", 5),
        Int64("vl:5", "", "conv.v.v", "v", 5),
        Text("i:42", "", "conv.i.s", "s", "42"),
        Text("i:0", "", "conv.i.s", "s", "0"),
        Text("i:-7", "", "conv.i.s", "s", "-7"),
        Text("i:-2147483648", "", "conv.i.s", "s", "-2147483648"),
        Text("i:2147483647", "", "conv.i.s", "s", "2147483647"),
        Text("l:9223372036854775807", "", "conv.l.s", "s", "9223372036854775807"),
        Text("d:0.1", "", "conv.d.s", "s", "0.1"),
        Text("d:1e20", "", "conv.d.s", "s", "1e+20"),
        Text("l:-9223372036854775808", "", "conv.l.s", "s", "-9223372036854775808"),
        Text("b:1", "", "conv.b.s", "s", "true"),
        Text("vs:keep", "", "conv.v.s", "s", "keep"),
        Text("s:moved", "", "conv.s.v", "v", "moved"),
        Int32("d:-2.9", "", "conv.d.i", "i", -2),
        // A whole number to int32 (an array index), which the dispatch loop runs in place: truncated
        // toward zero, INT32_MIN beyond the range and for NaN; other kinds through the handler.
        Int32("v:-2.9", "", "conv.v.i", "i", -2),
        Int32("v:2147483647.9", "", "conv.v.i", "i", 2147483647),
        Int32("v:-2147483648.9", "", "conv.v.i", "i", INT32_MIN),
        Int32("v:3e10", "", "conv.v.i", "i", INT32_MIN),
        Int32(kNaN + "\n conv.d.v", "", "conv.v.i", "i", INT32_MIN),
        Int32("vb:1", "", "conv.v.i", "i", 1),
        Int32("vs:12", "", "conv.v.i", "i", 12),
        Int32("m:int32:-7", "", "conv.v.i", "i", -7),
        Int32("l:4294967297", "", "conv.l.i", "i", 1),
        Int64("i:-3", "", "conv.i.l", "l", -3),
        Int32("d:0.6", "", "conv.d.b", "i", 1),
        Int32("i:0", "", "conv.i.b", "i", 0),
        Int32("s:12", "", "conv.s.i", "i", 12),
        Real("s:2.5", "", "conv.s.d", "d", 2.5),
        Real("i:7", "", "conv.i.d", "d", 7),
        Real("f:2.75", "", "conv.f.d", "d", 2),
        Real("d:2.5", "", "conv.d.f", "f", 2.5),
        Real("i:7", "", "conv.i.v", "v", 7),
        Bool("b:1", "", "conv.b.v", "v", 1),
        Real("f:0.5", "", "conv.f.v", "v", 0.5),
    });
}

// Suppressed errors end the code at its next instruction; what the handler leaves is harmless.
TEST_F(VMArithTest, SuppressedErrorsEndTheCodeWithoutTouchingAnythingBeyondTheStack) {
    // Error is used only to carry the operands and the operator; the message stays empty because
    // nothing here compares it.
    for (const Row& row : std::vector<Row>{
             Error("vs:abc", "i:1", "sub.i.v", ""),
             Error("i:7", "i:0", "div.i.i", ""),
             Error("v:1", "m:array", "add.v.v", ""),
             Error("m:unset", "", "conv.v.d", ""),
             Error("vs:ab", "i:3", "mul.i.v", ""),
         }) {
        SCOPED_TRACE(Describe(row));
        // The text pushed after the operator is a tripwire: if the code went on past the error, it
        // would return a string, and no row could produce that kind otherwise.
        Load(".code t\n" + Body(row) + " push.s \"after\"\n ret.s\n");
        // Created after Load and destroyed at the end of each round, so errors are suppressed only
        // while the row runs and Raised tells about this row alone.
        ScopedSuppressErrors suppress;
        RValue r = Execute(0);
        EXPECT_TRUE(suppress.Raised());
        EXPECT_NE(r.kind, VALUE_STRING) << "the code did not go on after the error";
        RValue_Destroy(&r);
    }
}

// With the error shown instead of thrown, the conversion error returns and the handler goes on to its
// own execution error, which (shown, not thrown) ends the process.
TEST_F(VMArithTest, AStringThatDoesNotParseThenRaisesTheHandlersStringError) {
    Load(".code t\n" + Operand("vs:abc") + Operand("i:1") + " sub.i.v\n ret.v\n");
    LoadedGame(false);
    // The statement runs in a child process, because it is expected to end with exit code 255. The
    // test library matches the pattern against the child's standard error only, so standard output
    // is redirected there first. Nothing the child changes reaches this process, which is why the
    // game can still be unloaded normally afterwards.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Execute(0);
        },
        ::testing::ExitedWithCode(255), "unable to convert string \"abc\" to float");
    LoadedGame(true);
}

// The common pairs of the operators (numbers in whole values, raw doubles and int32s, any two of them)
// are decided before the general conversion road, by the handlers and in place by the dispatch loop.
// Each must give what that road gives: the same bits of the same kind, the same error for a zero
// divisor, the same stack room. Every pair of operand forms runs over values that reach the rules'
// edges (negative and signed zero operands, divisors that truncate to zero, beyond int32 or int64, the
// most negative int32 by -1, NaN and infinities), once as loaded and once with every instruction
// through its handler and every operator through the general road alone.
class VMArithPairsTest : public VMArithTest {
protected:
    // What one code left: its error, or the bits of the value it returned.
    struct Outcome {
        // When an error is set, the other fields keep their defaults, so two outcomes with the
        // same error also agree in kind, flags and bits.
        std::optional<std::string> error;
        int32_t kind = -1;
        int32_t flags = 0;
        // The raw eight bytes of the value, so that -0.0 against 0.0, or two NaNs with different
        // bits, count as a difference that comparing doubles would hide or misjudge.
        uint64_t bits = 0;
    };

    // The operand lines that push value in form 'v' (a whole number), 'd' or 'i'.
    static std::string Push(char form, double value) {
        std::string line;
        // Neither NaN nor the infinities are written as constants; a division of raw doubles by
        // zero produces them. This and the next branch ignore form 'i', so int32 operands must be
        // finite, and within the int32 range for the cast further down.
        if (std::isnan(value)) {
            line = " push.d 0\n push.d 0\n div.d.d\n";
        } else if (std::isinf(value)) {
            line = std::string(" push.d ") + (value < 0 ? "-1" : "1") + "\n push.d 0\n div.d.d\n";
        } else if (form == 'i') {
            return " push.i " + std::to_string(int32_t(value)) + "\n";
        } else {
            char text[64];
            // Seventeen significant digits are enough to read back exactly the same double, and
            // the sign of -0.0 is printed too, so the program works on the very value of the
            // table.
            snprintf(text, sizeof text, " push.d %.17g\n", value);
            line = text;
        }
        return form == 'v' ? line + " conv.d.v\n" : line;
    }

    // Every instruction of the loaded codes through its handler, and every operator through the
    // general road alone.
    static void GeneralRoadOnly() {
        // Acts on the codes loaded at this moment, so it has to follow Load and be repeated after
        // the next one. The lambda captures nothing because HandlersOnly takes a plain function
        // pointer.
        HandlersOnly([](VMHandler handler) {
            for (VMHandler op : {DoAdd, DoSub, DoMul, DoDiv, DoRem, DoMod})
                if (handler == op) return VMHandler(DoArithGeneral);
            // Pushes, conversions and returns keep their own handlers, so the two runs differ only
            // in how the operators are decided and in whether the dispatch loop runs instructions
            // in place.
            return handler;
        });
    }

    std::vector<Outcome> RunAll(size_t count) {
        std::vector<Outcome> outcomes;
        for (size_t i = 0; i < count; ++i) {
            Outcome out;
            RValue r;
            // Set before the call because an error leaves the assignment inside the lambda undone;
            // the value destroyed at the end of the round is then a plain undefined.
            RValue_SetUndefined(&r);
            out.error = CaptureScriptError([&] { r = Execute(int32_t(i)); });
            if (!out.error) {
                out.kind = r.kind;
                out.flags = r.flags;
                memcpy(&out.bits, &r.val, 8);
            }
            RValue_Destroy(&r);
            outcomes.push_back(out);
        }
        return outcomes;
    }

    // Runs op (e.g. "mod") with every left value in form leftForm and every right value in form
    // rightForm, as loaded and by the general road; both must agree, code by code. Gives how many of
    // the pairs raised an error (a zero divisor), so that a table that never reached one is noticed.
    int32_t ExpectPairsAgree(const std::string& op, char leftForm, const std::vector<double>& lefts,
                             char rightForm, const std::vector<double>& rights) {
        // Works out the operator's result type: a whole value on either side gives a whole value,
        // otherwise a double on either side gives a double, and only two int32s give an int32. A
        // wrong suffix would make ret and popz take the wrong number of bytes.
        const bool whole = leftForm == 'v' || rightForm == 'v';
        const bool real = leftForm != 'i' || rightForm != 'i';
        const std::string ret = whole ? "v" : real ? "d" : "i";
        const std::string instruction = op + "." + rightForm + "." + leftForm;
        // All pairs go into one game, so a table of 20 by 20 values needs one load for its 800
        // codes. Pair k has its result code at index 2k and its sentinel code at 2k + 1, which the
        // comparison loop relies on.
        std::string source;
        std::vector<std::string> names;
        for (double l : lefts) {
            for (double r : rights) {
                char name[160];
                snprintf(name, sizeof name, "%.17g %s %.17g", l, instruction.c_str(), r);
                const std::string body = " push.i 12345\n" + Push(leftForm, l) + Push(rightForm, r) + " " +
                                         instruction + "\n";
                // The result, then the sentinel below it: the result took exactly its type's room.
                source += ".code t" + std::to_string(names.size()) + "\n" + body + " ret." + ret + "\n";
                source += ".code u" + std::to_string(names.size()) + "\n" + body + " popz." + ret +
                          "\n ret.i\n";
                names.push_back(name);
            }
        }
        Load(source);
        const std::vector<Outcome> loaded = RunAll(names.size() * 2);
        // Must come after the first run: it changes the loaded codes in place, and nothing turns
        // them back before the next Load.
        GeneralRoadOnly();
        const std::vector<Outcome> general = RunAll(names.size() * 2);
        int32_t errors = 0;
        for (size_t i = 0; i < names.size() * 2; ++i) {
            const std::string& what = names[i / 2] + (i % 2 == 0 ? "" : " (its sentinel)");
            EXPECT_EQ(loaded[i].error, general[i].error) << what;
            EXPECT_EQ(loaded[i].kind, general[i].kind) << what;
            EXPECT_EQ(loaded[i].flags, general[i].flags) << what;
            EXPECT_EQ(loaded[i].bits, general[i].bits) << what;
            if (i % 2 == 1 && !general[i].error) {
                // The sentinel is an int32, which fills only the low four bytes of the value, so
                // the upper half is masked off. Agreement alone would not do here, since both
                // roads could misjudge the stack room in the same way.
                EXPECT_EQ(general[i].bits & 0xFFFFFFFFu, 12345u) << what;
            }
            // Counts codes, not pairs: a zero divisor stops both the result code and the sentinel
            // code, so it adds two. The caller only asks whether the sum is zero.
            if (general[i].error) ++errors;
        }
        return errors;
    }
};

TEST_F(VMArithPairsTest, TheCommonPairsGiveWhatTheGeneralRoadGivesBitForBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Whole numbers on both sides of 2^31 (where mod leaves the library's remainder), and of both signs
    // (a zero remainder keeps the left side's).
    const std::vector<double> reals = {7.5,  -7.5,         2,          -0.0,          0.5,          -0.9,
                                       1e-11, -1,          6,          -6,            3,            3e9,
                                       -2147483648.0, 2147483648.0, 2147483647.0, -2147483647.0, 9.3e18,
                                       nan,   inf,          -inf};
    // Kept apart from the reals because form 'i' casts to int32: NaN, infinities, 3e9 or 9.3e18
    // have no int32 value. The 0 here is what brings div to its error, as that needs two integer
    // operands.
    const std::vector<double> ints = {7, -7, 0, 1, -1, -2147483648.0, 2147483647};
    for (const char* op : {"add", "sub", "mul", "div", "rem", "mod"}) {
        SCOPED_TRACE(op);
        // Only these three can meet a zero divisor. For the other operators the error count must
        // stay at exactly zero, so a pair that fails alike on both roads is still noticed.
        const bool divides = std::string(op) == "div" || std::string(op) == "rem" || std::string(op) == "mod";
        int32_t errors = 0;
        for (char left : {'v', 'd', 'i'}) {
            for (char right : {'v', 'd', 'i'}) {
                errors += ExpectPairsAgree(op, left, left == 'i' ? ints : reals, right, right == 'i' ? ints : reals);
            }
        }
        if (divides) {
            EXPECT_GT(errors, 0) << "the table reaches a zero divisor";
        } else {
            EXPECT_EQ(errors, 0);
        }
    }
}

TEST_F(VMArithPairsTest, OperandsThatAreNoRealNumberTakeTheGeneralRoad) {
    // Whole values of other kinds beside a number: the pairs leave them to the general road, which
    // must still decide them as before (an int32-kinded or int64-kinded result, a parsed string, a
    // bool's rule, an operand error).
    for (const char* op : {"add", "mul", "rem", "mod"}) {
        SCOPED_TRACE(op);
        // These stand on the left as whole values, with the number on the right in each of its
        // three forms. The number "i:0" also brings rem and mod to a zero divisor beside a left
        // side that is not real.
        for (const char* other : {"m:int32:-7", "m:int64:-9", "vb:1", "vs:6", "m:undefined"}) {
            for (const char* number : {"v:2", "d:2", "i:2", "i:0"}) {
                // The shorthand's first letter doubles as the type letter of the instruction, so
                // "d:2" gives "add.d.v".
                const char form = number[0];
                const std::string instruction = std::string(op) + "." + form + ".v";
                const std::string body = " push.i 12345\n" + Operand(other) + Operand(number) + " " + instruction + "\n";
                // One code per game, so RunAll(1) covers it. The number below the operands is
                // pushed as in the other tables, but only the result is compared here.
                Load(".code t\n" + body + " ret.v\n");
                const std::vector<Outcome> loaded = RunAll(1);
                GeneralRoadOnly();
                const std::vector<Outcome> general = RunAll(1);
                const std::string what = std::string(other) + " " + instruction + " " + number;
                EXPECT_EQ(loaded[0].error, general[0].error) << what;
                EXPECT_EQ(loaded[0].kind, general[0].kind) << what;
                EXPECT_EQ(loaded[0].bits, general[0].bits) << what;
            }
        }
    }
}

} // namespace vm_arith_test
