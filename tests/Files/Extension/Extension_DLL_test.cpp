// Native libraries and the native function table, over the fixture libraries copied into a temporary
// game directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/CaptureStdout.h"
#include "support/ExtensionLibraries.h"

namespace {

// The fold every plain fixture function computes: h = h * 31 + argument (a text: the sum of its
// bytes; a null text: -1).
double Fold(const std::vector<double>& reals, const std::vector<const char*>& texts,
            const std::string& kinds) {
    // Each step multiplies the earlier sum by 31, so swapping two arguments changes the result: 1
    // then 2 gives 33, 2 then 1 gives 63. A real 7 followed by a null text gives 7 * 31 - 1 = 216.
    double h = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
        double a;
        if (kinds[i] == 'd') {
            // Both vectors are indexed by argument position, so each needs one entry per kind, and
            // the entry of the other kind goes unread.
            a = reals[i];
        } else if (texts[i] == nullptr) {
            a = -1;
        } else {
            a = 0;
            // Bytes are added as unsigned so that characters above 127 do not count as negative
            // where char is signed; "AB" gives 65 + 66 = 131.
            for (const char* p = texts[i]; *p != 0; ++p) a += static_cast<unsigned char>(*p);
        }
        h = h * 31 + a;
    }
    return h;
}

std::string AsText(double h) {
    char text[64];
    // Seventeen significant digits tell any two doubles apart, so equal texts mean equal results;
    // the fixture functions that return text have to print in the same format.
    snprintf(text, sizeof text, "%.17g", h);
    return text;
}

// Owns the argument values of a test. Entries start undefined, so the destructor can release each
// one, strings included, whether or not the test filled it.
struct Values {
    std::vector<RValue> v;
    explicit Values(size_t n) : v(n) {
        for (RValue& r : v) RValue_SetUndefined(&r);
    }
    ~Values() {
        for (RValue& r : v) RValue_Destroy(&r);
    }
    RValue* Data() { return v.data(); }
};

// The same ownership for the one value a call writes its result into.
struct Result {
    RValue v;
    Result() { RValue_SetUndefined(&v); }
    ~Result() { RValue_Destroy(&v); }
};

// Gives each test its own game directory holding plain.so. Functions are registered with
// DLL_Define or DefineShape, called by index through DLL_Call, and checked against Fold and the
// call counters the libraries keep.
class ExtensionDLLTest : public ::testing::Test {
protected:
    // Resets the global switch even when a failed ASSERT leaves a test early, so calls are not
    // still turned off in the next test.
    void TearDown() override { g_bExtensionCallsOff = false; }

    // The counter is a variable inside the library, so a function of plain.so has to be defined,
    // and the library still open, when this is read.
    int Calls() { return *ExtensionGameDir::Symbol<int*>(m_plain, "fixture_calls"); }

    // Defines a plain fixture function by its shape: its name is f_<kinds>_<r|s> (r<N>_ for more
    // than 4 reals).
    int32_t DefineShape(const std::string& kinds, bool text) {
        // "ds" with a real result gives f_ds_r, no parameters with a text result gives f__s, and
        // five reals with a real result give r5_r.
        std::string name = kinds.size() > 4 ? "r" + std::to_string(kinds.size()) + "_" : "f_" + kinds + "_";
        name += text ? "s" : "r";
        std::vector<int32_t> k;
        // Argument kinds are 1 for a text and 0 for a real; the result kind uses the same codes.
        for (char c : kinds) k.push_back(c == 's' ? 1 : 0);
        return DLL_Define("plain.so", name.c_str(), DLL_CALL_PLAIN_1, int32_t(k.size()), k.data(), text);
    }

    ExtensionGameDir m_dir;
    // Must stay below m_dir, since members are initialised in declaration order and this one
    // copies into that directory.
    std::string m_plain = m_dir.Copy("plain", "plain.so");
};

TEST_F(ExtensionDLLTest, EveryPlainShapeFoldsItsArgumentsInOrder) {
    std::vector<std::string> shapes;
    for (int n = 0; n <= 4; ++n) {
        // Bit i of the mask makes argument i a text, so two arguments with mask 2 give "ds".
        // Lengths 0 to 4 give 1 + 2 + 4 + 8 + 16 = 31 shapes.
        for (int mask = 0; mask < (1 << n); ++mask) {
            std::string kinds;
            for (int i = 0; i < n; ++i) kinds += (mask >> i) & 1 ? 's' : 'd';
            shapes.push_back(kinds);
        }
    }
    // Above four parameters a plain function can take just reals, up to 16 of them. These 12
    // shapes bring the total to 43, each called with both result kinds: 86 calls.
    for (int n = 5; n <= 16; ++n) shapes.push_back(std::string(size_t(n), 'd'));
    int expectedCalls = 0;
    for (const std::string& kinds : shapes) {
        for (bool text : {false, true}) {
            const int32_t index = DefineShape(kinds, text);
            ASSERT_GE(index, 0) << kinds;
            Values args(kinds.size());
            std::vector<double> reals(kinds.size());
            std::vector<std::string> owned(kinds.size());
            std::vector<const char*> texts(kinds.size());
            for (size_t i = 0; i < kinds.size(); ++i) {
                if (kinds[i] == 'd') {
                    // Gives -1.75, -0.5, 0.75 and so on: both signs, and fractions a double holds
                    // exactly.
                    reals[i] = 1.25 * double(i + 1) - 3.0;
                    RValue_SetReal(&args.v[i], reals[i]);
                } else {
                    owned[i] = "arg" + std::to_string(i * 7);
                    // The pointer stays valid because owned got its full size beforehand and this
                    // entry is not changed again.
                    texts[i] = owned[i].c_str();
                    QxCreateString(&args.v[i], texts[i]);
                }
            }
            Result result;
            DLL_Call(nullptr, nullptr, index, int32_t(kinds.size()), args.Data(), &result.v);
            ++expectedCalls;
            const double expected = Fold(reals, texts, kinds);
            if (text) {
                ASSERT_EQ(RValue_Kind(&result.v), VALUE_STRING) << kinds;
                EXPECT_EQ(RValue_StringText(&result.v), AsText(expected)) << kinds;
            } else {
                ASSERT_EQ(RValue_Kind(&result.v), VALUE_REAL) << kinds;
                EXPECT_EQ(result.v.val, expected) << kinds;
            }
        }
    }
    EXPECT_EQ(Calls(), expectedCalls);
}

TEST_F(ExtensionDLLTest, ArgumentsOfOtherKindsPassAsTheirRealOrTextSlot) {
    // Slot 0 is a real and slot 1 a text.
    const int32_t dd = DefineShape("ds", false);
    Values args(2);
    // A real slot reads int32, int64, bool and ref through the accessor; a text slot given a number
    // passes a null text (-1 in the fold).
    struct Row {
        // Puts a value in the real slot; the field below is the number the function must then
        // receive. A string or an undefined value reads as 0.
        void (*set)(RValue*);
        double real;
    } rows[] = {
        {[](RValue* v) { RValue_SetInt32(v, 7); }, 7.0},
        {[](RValue* v) { RValue_SetInt64(v, 1LL << 40); }, double(1LL << 40)},
        {[](RValue* v) { RValue_SetBool(v, true); }, 1.0},
        {[](RValue* v) { QxCreateString(v, "no number"); }, 0.0},
        {[](RValue* v) { RValue_SetUndefined(v); }, 0.0},
    };
    for (const Row& row : rows) {
        // Released before being overwritten, as the previous row may have left a string here.
        RValue_Destroy(&args.v[0]);
        row.set(&args.v[0]);
        RValue_Destroy(&args.v[1]);
        RValue_SetReal(&args.v[1], 3.0);
        Result result;
        DLL_Call(nullptr, nullptr, dd, 2, args.Data(), &result.v);
        // The number 3 in the text slot arrives as a null text, so the bool row gives 1 * 31 - 1 =
        // 30.
        EXPECT_EQ(result.v.val, row.real * 31 - 1);
    }
    // A ptr value passes its payload as the text.
    static const char kText[] = "AB";
    RValue_Destroy(&args.v[1]);
    args.v[1].ptr = const_cast<char*>(kText);
    args.v[1].flags = 0;
    args.v[1].kind = VALUE_PTR;
    RValue_Destroy(&args.v[0]);
    RValue_SetReal(&args.v[0], 1.0);
    Result result;
    DLL_Call(nullptr, nullptr, dd, 2, args.Data(), &result.v);
    EXPECT_EQ(result.v.val, 31.0 + 'A' + 'B');
}

TEST_F(ExtensionDLLTest, NothingIsCalledForAWrongCountABadIndexOrUnderTheExtOption) {
    const int32_t index = DefineShape("dd", false);
    const int32_t nullText = DLL_Define("plain.so", "null_text", DLL_CALL_PLAIN_0, 0, nullptr, true);
    ASSERT_GE(nullText, 0);
    Values args(3);
    for (RValue& v : args.v) RValue_SetReal(&v, 2.0);
    const int before = Calls();
    for (int32_t argc : {0, 1, 3}) {
        Result result;
        // A leftover string shows that a refused call still overwrites its result, with the real
        // 0.
        QxCreateString(&result.v, "previous");
        DLL_Call(nullptr, nullptr, index, argc, args.Data(), &result.v);
        EXPECT_EQ(RValue_Kind(&result.v), VALUE_REAL);
        EXPECT_EQ(result.v.val, 0.0);
    }
    // One index below the table, one past its end and one far beyond it; the call gives 0 and the
    // lookup gives null for each.
    for (int32_t bad : {-1, DLL_GetFunctionCount() + 100, 1 << 30}) {
        Result result;
        DLL_Call(nullptr, nullptr, bad, 2, args.Data(), &result.v);
        EXPECT_EQ(result.v.val, 0.0);
        EXPECT_EQ(DLL_GetFunction(bad), nullptr);
    }
    g_bExtensionCallsOff = true;
    Result off;
    DLL_Call(nullptr, nullptr, index, 2, args.Data(), &off.v);
    EXPECT_EQ(off.v.val, 0.0);
    EXPECT_EQ(Calls(), before);
    g_bExtensionCallsOff = false;
    // A null text result becomes the empty string.
    Result empty;
    DLL_Call(nullptr, nullptr, nullText, 0, nullptr, &empty.v);
    ASSERT_EQ(RValue_Kind(&empty.v), VALUE_STRING);
    // The text of an empty string value may be null, and EXPECT_STREQ treats null and "" as
    // different.
    EXPECT_STREQ(RValue_StringText(&empty.v) != nullptr ? RValue_StringText(&empty.v) : "", "");
    EXPECT_EQ(Calls(), before + 1);
}

TEST_F(ExtensionDLLTest, BuiltinSignatureFunctionsGetEveryValueEvenUnderTheExtOption) {
    m_dir.Copy("builtin", "builtin.so");
    // Seventeen text parameters would break both rules for plain functions: at most 16, and all
    // numbers when there are more than four.
    std::vector<int32_t> kinds(17, 1);
    // Found only under its builtin-signature name: neither parameter limit applies.
    const int32_t index = DLL_Define("builtin.so", "sum_values", DLL_CALL_PLAIN_0, 17, kinds.data(), false);
    ASSERT_GE(index, 0);
    // The record takes its call kind from the symbol that was found, not from the DLL_CALL_PLAIN_0
    // asked for.
    EXPECT_EQ(DLL_GetFunction(index)->m_callKind, DLL_CALL_BUILTIN);
    auto calls = ExtensionGameDir::Symbol<int (*)()>(m_dir.File("builtin.so"), "fixture_builtin_calls");
    ASSERT_NE(calls, nullptr);
    // The switch that stops plain functions has no effect on this kind, so both passes expect the
    // same sum.
    for (bool off : {false, true}) {
        g_bExtensionCallsOff = off;
        Values args(3);
        RValue_SetReal(&args.v[0], 1.5);
        QxCreateString(&args.v[1], "skipped");
        RValue_SetReal(&args.v[2], 2.0);
        Result result;
        const int before = calls();
        DLL_Call(nullptr, nullptr, index, 3, args.Data(), &result.v);
        // 1000 * 3 values passed + 1.5 + 2.0, the text being skipped; the count is the 3 passed,
        // not the 17 declared.
        EXPECT_EQ(result.v.val, 3003.5);
        EXPECT_EQ(calls(), before + 1);
    }
}

// A builtin-signature function may read the values its declared count promises without counting
// them: a call passing fewer lends them padded with undefined ones, and the function keeps the call's
// count. A count no call could pass is refused when the function is defined.
TEST_F(ExtensionDLLTest, BuiltinSignatureFunctionsCalledWithFewerValuesThanDeclaredReadUndefined) {
    m_dir.Copy("builtin", "builtin.so");
    std::vector<int32_t> kinds(17, 0);
    const int32_t index = DLL_Define("builtin.so", "read_three", DLL_CALL_PLAIN_0, 3, kinds.data(), false);
    ASSERT_GE(index, 0);
    // With one value passed, positions 1 and 2 are undefined and give 1000 + 10 + 100 = 1110; with
    // none passed, 1 + 10 + 100 = 111.
    const struct {
        int32_t argc;
        double found; // 1000 x argc + 10^i for each undefined one of the three
    } cases[] = {{0, 111}, {1, 1110}, {2, 2100}, {3, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argc);
        // Exactly argc values (none at all for 0): a read past them is caught by the sanitizer build.
        std::unique_ptr<RValue[]> args(c.argc > 0 ? new RValue[size_t(c.argc)] : nullptr);
        for (int32_t i = 0; i < c.argc; ++i) RValue_SetReal(&args[size_t(i)], i);
        Result result;
        DLL_Call(nullptr, nullptr, index, c.argc, args.get(), &result.v);
        EXPECT_EQ(result.v.val, c.found);
    }

    CaptureStdout capture;
    // 0x10000 is 65536, one above the limit. The kinds array holds just 17 entries, so the count
    // has to be refused before the kinds are read.
    EXPECT_EQ(DLL_Define("builtin.so", "sum_values", DLL_CALL_PLAIN_0, 0x10000, kinds.data(), false), -1);
    EXPECT_NE(capture.Finish().find("ERROR :: Extension function sum_values has too many parameters (limit "
                                    "65535) - has 65536"),
              std::string::npos);
}

TEST_F(ExtensionDLLTest, AMissingNameOpensAPatternVariantButFilesUnderTheNameGiven) {
    m_dir.Copy("plain", "libfoo.so");
    const int32_t kinds[1] = {0};
    const int32_t index = DLL_Define("foo.so", "f_d_r", DLL_CALL_PLAIN_0, 1, kinds, false);
    ASSERT_GE(index, 0);
    // The record keeps the path asked for, while the file open in the process is libfoo.so; the
    // next definition under foo.so then finds the same library.
    EXPECT_EQ(std::string(DLL_GetFunction(index)->m_pLibraryPath), m_dir.File("foo.so"));
    EXPECT_TRUE(ExtensionGameDir::IsOpen(m_dir.File("libfoo.so")));
    // A second function of the library shares the handle.
    const int32_t second = DLL_Define("foo.so", "f__r", DLL_CALL_PLAIN_0, 0, kinds, false);
    ASSERT_GE(second, 0);
    EXPECT_EQ(DLL_GetFunction(second)->m_pHandle, DLL_GetFunction(index)->m_pHandle);

    // Without a '.' only the name itself is tried.
    m_dir.Copy("plain", "libbar.so");
    CaptureStdout capture;
    EXPECT_EQ(DLL_Define("bar", "f__r", DLL_CALL_PLAIN_0, 0, kinds, false), -1);
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("dlopen(" + m_dir.File("bar") + ") failed with error: \""), std::string::npos) << out;
    EXPECT_FALSE(ExtensionGameDir::IsOpen(m_dir.File("libbar.so")));
}

TEST_F(ExtensionDLLTest, NamesThatLeaveTheGameDirectoryOrDoNotFitAreRefused) {
    // A library one level up and one in a subdirectory: neither may be reached.
    const std::string parent = m_dir.Copy("plain", "up.so");
    std::filesystem::create_directory(m_dir.File("sub"));
    m_dir.Copy("plain", "sub/in.so");
    const std::string longName = std::string(1100, 'x') + ".so";
    const std::string patternLong = std::string(1015, 'y') + ".so"; // fits alone, not after the directory
    // Names with a directory part, a name starting with two dots, an absolute path, names that are
    // too long and an empty name all end in the message of a failed open.
    for (const std::string& name : {std::string("sub/in.so"), std::string("../up.so"), std::string("..so"),
                                    std::string("/tmp/in.so"), longName, patternLong, std::string("")}) {
        CaptureStdout capture;
        EXPECT_EQ(DLL_Define(name.c_str(), "f__r", DLL_CALL_PLAIN_0, 0, nullptr, false), -1) << name;
        EXPECT_NE(capture.Finish().find("failed with error"), std::string::npos) << name;
    }
    EXPECT_FALSE(ExtensionGameDir::IsOpen(m_dir.File("sub/in.so")));
    char path[kLibraryPathSize];
    EXPECT_FALSE(Library_ResolvePath(longName.c_str(), path, sizeof path));
    // On failure the buffer holds an empty string, so a caller cannot pick up a path that was cut
    // short.
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(Library_ResolvePath("plain.so", path, sizeof path));
    EXPECT_EQ(std::string(path), m_plain);
    // A mangled symbol name that does not fit its buffer finds nothing.
    int32_t kind = 0;
    void* handle = dlopen(m_plain.c_str(), RTLD_NOW);
    EXPECT_EQ(Library_FindSymbol(handle, std::string(600, 'z').c_str(), &kind), nullptr);
    // Balances the dlopen above, which the test made itself and no function record owns.
    dlclose(handle);
}

TEST_F(ExtensionDLLTest, DefinitionLimitsAndMissingFunctionsAreReported) {
    std::vector<int32_t> reals(17, 0);
    // One text among five parameters is enough for the definition to be refused.
    std::vector<int32_t> mixed = {0, 0, 1, 0, 0};
    struct Row {
        const char* name;
        int32_t argc;
        const int32_t* kinds;
        const char* message;
    } rows[] = {
        {"r16_r", 17, reals.data(),
         "ERROR :: Extension function r16_r has too many parameters (limit 16) - has 17\n"},
        {"r5_r", 5, mixed.data(),
         "ERROR :: Extension function r5_r has more than 4 parameters and they are not all numbers\n"},
        {"nope", 2, mixed.data() + 1, nullptr},
    };
    // The last row starts one entry into mixed, so its two kinds are 0 and 1, printed as [0, 1].
    // Its message contains the library's path, so it is built here and not in the table.
    for (const Row& row : rows) {
        CaptureStdout capture;
        EXPECT_EQ(DLL_Define("plain.so", row.name, DLL_CALL_PLAIN_0, row.argc, row.kinds, false), -1)
            << row.name;
        const std::string expected =
            row.message != nullptr
                ? std::string(row.message)
                : "Could not find function \"nope\" in \"" + m_plain + "\" with argument types [0, 1].\n";
        EXPECT_EQ(capture.Finish(), expected);
    }
    // Without kinds (the initialiser lookup) a missing symbol is silent.
    CaptureStdout capture;
    char path[kLibraryPathSize];
    void* handle = Library_Load("plain.so", path);
    EXPECT_EQ(DLL_DefineInLibrary(handle, path, "absent", DLL_CALL_PLAIN_0, 0, nullptr, false), -1);
    EXPECT_EQ(DLL_DefineInLibrary(nullptr, path, "f__r", DLL_CALL_PLAIN_0, 0, nullptr, false), -1);
    EXPECT_EQ(capture.Finish(), "");
}

TEST_F(ExtensionDLLTest, RedefiningReplacesKindsCountAndResultButKeepsAddressAndCallKind) {
    const int32_t kinds[2] = {0, 1};
    const int32_t first = DLL_Define("plain.so", "f_ds_r", DLL_CALL_PLAIN_1, 2, kinds, false);
    ASSERT_GE(first, 0);
    void* address = DLL_GetFunction(first)->m_pFunction;
    const int32_t other[1] = {1};
    // Same library and name, but a different call kind, count, kinds and result. The existing
    // record is updated in place, so an index already handed out stays valid.
    const int32_t again = DLL_Define("plain.so", "f_ds_r", DLL_CALL_PLAIN_0, 1, other, true);
    EXPECT_EQ(again, first);
    const DLL_RFunction* f = DLL_GetFunction(first);
    EXPECT_EQ(f->m_argCount, 1);
    EXPECT_EQ(f->m_argKinds[0], 1);
    EXPECT_EQ(f->m_resultKind, 1);
    EXPECT_EQ(f->m_pFunction, address);
    EXPECT_EQ(f->m_callKind, DLL_CALL_PLAIN_1);
    EXPECT_EQ(DLL_GetFunctionCount(), 1);
}

TEST_F(ExtensionDLLTest, FreeingALibraryClosesItOnceAndDisablesEveryRecord) {
    const int32_t a = DefineShape("d", false);
    const int32_t b = DefineShape("dd", false);
    ASSERT_TRUE(ExtensionGameDir::IsOpen(m_plain));
    int* calls = ExtensionGameDir::Symbol<int*>(m_plain, "fixture_calls");
    ASSERT_NE(calls, nullptr);
    // Unloads the library, so the calls pointer above must not be read after this.
    DLL_Free("plain.so");
    // Opened once, closed once: no reference is left.
    EXPECT_FALSE(ExtensionGameDir::IsOpen(m_plain));
    Values args(2);
    RValue_SetReal(&args.v[0], 1.0);
    RValue_SetReal(&args.v[1], 1.0);
    // Had the functions still run, the results would be 1 and 1 * 31 + 1 = 32, so 0 shows that
    // neither did.
    for (auto [index, argc] : {std::pair{a, 1}, std::pair{b, 2}}) {
        Result result;
        DLL_Call(nullptr, nullptr, index, argc, args.Data(), &result.v);
        EXPECT_EQ(result.v.val, 0.0);
        // The records stay at their indexes with the handle cleared.
        EXPECT_EQ(DLL_GetFunction(index)->m_pHandle, nullptr);
    }
    // Defining again opens the library afresh.
    EXPECT_GE(DefineShape("ddd", false), 0);
    EXPECT_TRUE(ExtensionGameDir::IsOpen(m_plain));
}

TEST_F(ExtensionDLLTest, ARegisterCallbacksFunctionGetsTheFourRunnerFunctionsWhenDefined) {
    const std::string lib = m_dir.Copy("callbacks", "callbacks.so");
    // Defining the function is enough to have it called; the test never goes through DLL_Call.
    ASSERT_GE(DLL_Define("callbacks.so", "MyRegisterCallbacks", DLL_CALL_PLAIN_0, 4, nullptr, false), 0);
    auto callback = ExtensionGameDir::Symbol<void* (*)(int)>(lib, "fixture_callback");
    auto calls = ExtensionGameDir::Symbol<int (*)()>(lib, "fixture_register_calls");
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(calls(), 1);
    // The library hands back the pointers by position, so these four checks also fix their order:
    // async event call, map creation, adding a real, adding a string.
    EXPECT_EQ(callback(0), reinterpret_cast<void*>(&CreateAsyncEventWithDSMap));
    EXPECT_EQ(callback(1), reinterpret_cast<void*>(&DsMap_CreateFromPairs));
    EXPECT_EQ(callback(2), reinterpret_cast<void*>(&DsMap_AddReal));
    EXPECT_EQ(callback(3), reinterpret_cast<void*>(&DsMap_AddString));
}

int32_t RecordAsyncEvent(int32_t, int32_t) {
    return 0;
}

// The async event call a library is handed is whatever the runtime installed in the extension core's
// hook table; without one the library's RegisterCallbacks function is not called at all.
TEST_F(ExtensionDLLTest, ARegisterCallbacksFunctionGetsTheInstalledAsyncEventCall) {
    struct Case {
        int32_t (*installed)(int32_t, int32_t);
        int expectedCalls;
    } cases[] = {{&RecordAsyncEvent, 1}, {nullptr, 0}};
    // The table is global and other tests need its installed calls, so it is saved whole before
    // one entry is replaced.
    const ExtensionCalls saved = g_ExtensionCalls;
    int n = 0;
    for (const Case& c : cases) {
        // A new file name per case loads a separate library, with its own counters and no record
        // from the earlier case.
        const std::string name = "callbacks" + std::to_string(n++) + ".so";
        const std::string lib = m_dir.Copy("callbacks", name);
        g_ExtensionCalls.createAsyncEventWithDSMap = c.installed;
        const int32_t index =
            DLL_Define(name.c_str(), "MyRegisterCallbacks", DLL_CALL_PLAIN_0, 4, nullptr, false);
        // Restored before an ASSERT can leave the test.
        g_ExtensionCalls = saved;
        // Without the hook the definition still succeeds; just the registration call is left out.
        ASSERT_GE(index, 0) << name;
        auto callback = ExtensionGameDir::Symbol<void* (*)(int)>(lib, "fixture_callback");
        auto calls = ExtensionGameDir::Symbol<int (*)()>(lib, "fixture_register_calls");
        ASSERT_NE(calls, nullptr) << name;
        EXPECT_EQ(calls(), c.expectedCalls) << name;
        EXPECT_EQ(callback(0), c.expectedCalls ? reinterpret_cast<void*>(c.installed) : nullptr) << name;
    }
}

TEST_F(ExtensionDLLTest, ThePreGraphicsHookCallsTheFirstBundleLibraryThatExists) {
    const std::string lib = m_dir.Copy("pregfx", "pregfx.so");
    {
        CaptureStdout capture;
        // The missing file and the empty piece between the two bars are passed over without a
        // message, and the search stops at pregfx.so.
        Extension_LoadFromFileList("absent.so||pregfx.so|plain.so", "PreGraphicsInitialisation",
                                   "the argument");
        EXPECT_EQ(capture.Finish(), "");
    }
    auto argument = ExtensionGameDir::Symbol<const char* (*)()>(lib, "fixture_pregfx_argument");
    auto calls = ExtensionGameDir::Symbol<int (*)()>(lib, "fixture_pregfx_calls");
    ASSERT_NE(argument, nullptr);
    EXPECT_STREQ(argument(), "the argument");
    EXPECT_EQ(calls(), 1);
    {
        CaptureStdout capture;
        // With no existing file in the list, the message repeats the list as it was given.
        Extension_LoadFromFileList("none.so|other.so", "PreGraphicsInitialisation", "");
        EXPECT_EQ(capture.Finish(), "Failed to initialized extension, tried files: none.so|other.so.\n");
    }
    {
        // The first existing piece is used even when it lacks the entry.
        CaptureStdout capture;
        Extension_LoadFromFileList("plain.so|pregfx.so", "PreGraphicsInitialisation", "x");
        // The entry is looked up with one text parameter, hence the types [1].
        EXPECT_EQ(capture.Finish(), "Could not find function \"PreGraphicsInitialisation\" in \"" + m_plain +
                                        "\" with argument types [1].\n");
        // Still the one call from the first block: pregfx.so was not tried as a fallback.
        EXPECT_EQ(calls(), 1);
    }
}

} // namespace
