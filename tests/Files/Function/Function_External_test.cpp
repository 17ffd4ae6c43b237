// external_define, external_call and external_free over the native fixture libraries, copied into a
// game directory of the test's own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/ExtensionLibraries.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// Each test gets its own game directory and copy of the library, so opening and freeing it in one
// test does not touch another.
class ExternalTest : public ::testing::Test {
protected:
    // Reads a counter that lives inside the library, which shows whether native code was really
    // entered and not just what the builtin returned.
    int Calls() { return *ExtensionGameDir::Symbol<int*>(m_plain, "fixture_calls"); }

    // external_define("plain.so", function, call type 0, result kind, n, kinds...).
    static std::vector<RValue> DefineArgs(const char* function, double resultKind, const std::vector<double>& kinds,
                                          double n) {
        // The count n is passed apart from the kinds, so a test can make the two disagree.
        std::vector<RValue> args = {Str("plain.so"), Str(function), Real(0), Real(resultKind), Real(n)};
        for (double k : kinds) args.push_back(Real(k));
        return args;
    }
    // Printed output is swallowed so that expected failures do not clutter the log. The id is
    // written only if the call returned without raising.
    static std::optional<std::string> DefineError(const char* function, const std::vector<double>& kinds, double n,
                                                  double* id = nullptr) {
        CaptureStdout quiet;
        return CaptureScriptError([&] {
            const double r = TakeReal(CallBuiltin(F_ExternalDefine, DefineArgs(function, 0, kinds, n)));
            if (id != nullptr) *id = r;
        });
    }

    ExtensionGameDir m_dir;
    // Must stay below m_dir: members are initialised in the order they are declared, and the copy
    // needs the directory.
    std::string m_plain = m_dir.Copy("plain", "plain.so");
};

TEST_F(ExternalTest, DefineChecksItsCountsAndKinds) {
    const std::vector<double> sixteen(16, 0.0);
    const std::vector<double> seventeen(17, 0.0);
    const struct {
        const char* function;
        std::vector<double> kinds;
        double n;
        std::optional<std::string> error;
    } cases[] = {
        {"f__r", {}, 0, std::nullopt},
        {"f__r", {0}, 0, "Wrong number of arguments to external_define()"},
        {"f_d_r", {}, 1, "Wrong number of arguments to external_define()"},
        {"f_sd_r", {1, 0}, 2, std::nullopt},
        {"r16_r", sixteen, 16, std::nullopt},
        {"r16_r", seventeen, 17, "DLL functions can have at most 16 arguments"},
        {"r5_r", {0, 0, 1, 0, 0}, 5, "DLL functions with more than 4 arguments cannot have string arguments"},
        {"r5_r", {0, 0, 0, 0, 0}, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        // Starts below zero, so the check for a usable id fails unless the call wrote one.
        double id = -2;
        EXPECT_EQ(DefineError(c.function, c.kinds, c.n, &id), c.error) << c.function << " n=" << c.n;
        if (!c.error) {
            EXPECT_GE(id, 0.0) << c.function;
        }
    }
    // Even the count is left out here, and the message is the same as for a mismatch.
    const auto error = CaptureScriptError([] { CallBuiltin(F_ExternalDefine, {Str("a"), Str("b"), Real(0), Real(0)}); });
    EXPECT_EQ(error, "Wrong number of arguments to external_define()");
}

TEST_F(ExternalTest, AMissingFunctionRaisesAfterTheLayersLine) {
    CaptureStdout capture;
    const auto error = CaptureScriptError(
        [] { TakeReal(CallBuiltin(F_ExternalDefine, DefineArgs("no_such_function", 0, {0}, 1))); });
    // The output is taken before the checks so that the capture has ended when a failure is
    // reported.
    const std::string printed = capture.Finish();
    EXPECT_EQ(error, "Error defining an external function.");
    EXPECT_NE(printed.find("Could not find function \"no_such_function\""), std::string::npos) << printed;
}

TEST_F(ExternalTest, DefineCallAndFree) {
    const double id = TakeReal(CallBuiltin(F_ExternalDefine, DefineArgs("f_dd_r", 0, {0, 0}, 2)));
    ASSERT_GE(id, 0.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_ExternalDefine, DefineArgs("f_dd_r", 0, {0, 0}, 2))), id)
        << "the same library and function give the same id";

    const int before = Calls();
    // 2 * 31 + 3 = 65; the unequal weights would expose swapped arguments.
    EXPECT_EQ(TakeReal(CallBuiltin(F_ExternalCall, {Real(id), Real(2), Real(3)})), 2.0 * 31 + 3);
    EXPECT_EQ(Calls(), before + 1);
    // An unknown id gives -1 and a wrong number of arguments gives 0. The unchanged counter below
    // shows that neither call reached the library.
    EXPECT_EQ(TakeReal(CallBuiltin(F_ExternalCall, {Real(-1), Real(2), Real(3)})), -1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_ExternalCall, {Real(id), Real(2)})), 0.0) << "a wrong argument count";
    EXPECT_EQ(Calls(), before + 1);

    const double text = TakeReal(CallBuiltin(F_ExternalDefine, DefineArgs("f_s_s", 1, {1}, 1)));
    ASSERT_GE(text, 0.0);
    // The string result arrives as text: 97 + 98, the codes of a and b, is 195.
    EXPECT_EQ(TakeText(CallBuiltin(F_ExternalCall, {Real(text), Str("ab")})), "195");

    // Takes the library's name, not an id, and closes it; the id defined from it then gives 0 when
    // called, not the -1 of an id that never existed.
    CallBuiltin(F_ExternalFree, {Str("plain.so")});
    EXPECT_FALSE(ExtensionGameDir::IsOpen(m_plain));
    EXPECT_EQ(TakeReal(CallBuiltin(F_ExternalCall, {Real(id), Real(2), Real(3)})), 0.0);
}

// Only bare names found in the game or program directory are opened.
TEST_F(ExternalTest, LibrariesNamedByPathAreNotOpened) {
    // The function and its counts are those that succeed under the bare name plain.so in the first
    // test, so the path is the only reason for the refusal.
    for (const std::string& library : {m_plain, std::string("../plain.so")}) {
        CaptureStdout quiet;
        std::vector<RValue> args = {Str(library.c_str()), Str("f__r"), Real(0), Real(0), Real(0)};
        EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_ExternalDefine, args); }),
                  "Error defining an external function.")
            << library;
    }
}

} // namespace
