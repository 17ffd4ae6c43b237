// The extension chunk as qxgame writes it, read into packages, files, functions and options, and the
// queries on them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Base/Base64.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Runner/GameData.h"
#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "support/GameImage.h"

namespace {

// Builds small game images from source text, loads their EXTN chunk and checks the packages and
// queries that come out. The fixture owns the image, while the loader fills the globals
// g_ppExtensionPackages and g_ExtensionPackageCount, so a load must come before a query and
// TearDown frees the result. Some tests use package, file and function objects directly, and one
// patches words of a loaded image and loads it again. B64 encodes option values for the source
// text; the encoded text and its end mark must fit in 256 bytes.
std::string B64(const std::string& text) {
    char out[256];
    EXPECT_TRUE(Base64_Encode(text.data(), int32_t(text.size()), out, sizeof out));
    return out;
}

class ExtensionLoadTest : public ::testing::Test {
protected:
    void TearDown() override { Extension_Free(); }

    // Assembles the source and reads its EXTN chunk.
    bool LoadExtensions(const std::string& source) {
        std::string error;
        EXPECT_TRUE(image_.Load(source, &error)) << error;
        const uint32_t data = image_.Chunk("EXTN");
        EXPECT_NE(data, 0u);
        // The chunk's size is the word just before its data. memcpy reads it because a byte offset
        // into the image need not be aligned for a uint32_t.
        uint32_t size;
        memcpy(&size, &image_.game[data - 4], 4);
        return EXTN_Load(image_.game.data() + data, size);
    }
    uint32_t ChunkData() const { return image_.Chunk("EXTN"); }
    // The offset counts from the start of the image, not of the chunk. Nothing checks it, so
    // offset + 4 must not pass the end of the image.
    void Patch(uint32_t offset, uint32_t value) { memcpy(&image_.game[offset], &value, 4); }
    // Loads the chunk again from the patched bytes, with no Extension_Free in between. Tests must
    // fetch packages from g_ppExtensionPackages afresh after each call.
    bool Reload() {
        uint32_t size;
        memcpy(&size, &image_.game[ChunkData() - 4], 4);
        return EXTN_Load(image_.game.data() + ChunkData(), size);
    }

    TestGameImage image_;
};

// The value starts as undefined, so the destructor has something valid to release even when an
// ASSERT leaves the test before a getter has filled it.
struct ValueHolder {
    RValue v;
    ValueHolder() { RValue_SetUndefined(&v); }
    ~ValueHolder() { RValue_Destroy(&v); }
};

// An .extfunction line gives the name, id, kind, return kind and native name, then one kind for
// each argument. Names and ids clash between the packages: alpha is id 0 in the first and 7 in the
// last, and id 1 is beta in the first but delta in the last.
const char* kTwoPackages = R"(
.extension first internal=firstpkg version=1.2.3 text=extra
.extfile libfirst.so init=start final=stop kind=1
.extfunction alpha 0 12 2 alpha_native 1 2
.extfunction beta 1 11 1 beta_native
.extfile second.mvl
.extfunction gamma 2 11 2 gamma_native 2 2 2
.extoption flag VHJ1ZQ== 0
.extabsent
.extension second
.extfile libsecond.so
.extfunction alpha 7 12 2 other_alpha
.extfunction delta 1 12 2 delta_second 1
)";

TEST_F(ExtensionLoadTest, PackagesFilesFunctionsAndOptionsKeepChunkOrder) {
    ASSERT_TRUE(LoadExtensions(kTwoPackages));
    // The .extabsent entry takes a place of its own, so two real packages give a count of 3.
    ASSERT_EQ(g_ExtensionPackageCount, 3);
    const CExtensionPackage* first = g_ppExtensionPackages[0];
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->m_pName, "first");
    EXPECT_STREQ(first->m_pInternalName, "firstpkg");
    EXPECT_STREQ(first->m_pVersion, "1.2.3");
    EXPECT_STREQ(first->m_pAdditionalText, "extra");
    ASSERT_EQ(first->m_fileCount, 2);
    const CExtensionFile* file = first->GetFile(0);
    EXPECT_STREQ(file->m_pFileName, "libfirst.so");
    EXPECT_STREQ(file->m_pInitFunction, "start");
    EXPECT_STREQ(file->m_pFinalFunction, "stop");
    EXPECT_EQ(file->m_kind, 1);
    ASSERT_EQ(file->m_functionCount, 2);
    const CExtensionFunction* alpha = file->GetFunction(0);
    EXPECT_STREQ(alpha->m_pName, "alpha");
    EXPECT_STREQ(alpha->m_pExternalName, "alpha_native");
    EXPECT_EQ(alpha->m_id, 0);
    EXPECT_EQ(alpha->m_kind, 12);
    EXPECT_EQ(alpha->m_returnKind, 2);
    EXPECT_EQ(alpha->m_argCount, 2);
    EXPECT_EQ(ExtensionFunction_GetArgType(alpha, 0), 1);
    EXPECT_EQ(ExtensionFunction_GetArgType(alpha, 1), 2);
    // beta lists no argument kinds, which loads as a count of 0, not as the -1 of a function that
    // was never filled.
    EXPECT_EQ(file->GetFunction(1)->m_argCount, 0);
    EXPECT_EQ(file->GetFunction(1)->m_returnKind, 1);
    // The file has two functions, so index 2 is the first one past the end and gives null.
    EXPECT_EQ(file->GetFunction(2), nullptr);
    EXPECT_STREQ(first->GetFile(1)->GetFunction(0)->m_pName, "gamma");
    // A file given no init or final function has null texts.
    EXPECT_EQ(first->GetFile(1)->m_pInitFunction, nullptr);
    ASSERT_EQ(first->m_optionCount, 1);
    EXPECT_STREQ(first->GetOption(0)->m_pName, "flag");
    // The absent package stays as a null entry, so code that walks the table must test each
    // pointer. Dropping it would move "second" from index 2 to 1.
    EXPECT_EQ(g_ppExtensionPackages[1], nullptr);
    EXPECT_STREQ(g_ppExtensionPackages[2]->m_pName, "second");
}

TEST_F(ExtensionLoadTest, SearchesSkipTheAbsentPackageAndPreferTheEarlierOne) {
    ASSERT_TRUE(LoadExtensions(kTwoPackages));
    EXPECT_EQ(Extension_Find("first"), 0);
    EXPECT_EQ(Extension_Find("second"), 2);
    EXPECT_EQ(Extension_Find("missing"), -1);
    // "alpha" exists in both packages: the first package's id wins.
    EXPECT_EQ(Extension_FindFunctionId("alpha"), 0);
    // delta shares id 1 with beta. Looking up its name gives 1, but looking up id 1 leads to beta,
    // so a name and an id do not always lead back to each other.
    EXPECT_EQ(Extension_FindFunctionId("delta"), 1);
    EXPECT_EQ(Extension_FindFunctionId("nothing"), -1);
    // Id 1 is "beta" (no arguments) in the first package: the search ends there.
    EXPECT_EQ(Extension_GetFunctionArgCount(1), 0);
    // gamma has the argument kinds 2 2 2, hence 3.
    EXPECT_EQ(Extension_GetFunctionArgCount(2), 3);
    EXPECT_EQ(Extension_GetFunctionArgCount(7), 0);
    // An unknown id gives -100, which cannot be mistaken for a function with no arguments, whose
    // count is 0.
    EXPECT_EQ(Extension_GetFunctionArgCount(99), -100);
    // Id 7 is found only in the last package, past the null entry. The result is the function's
    // own name, not its native name "other_alpha".
    EXPECT_STREQ(Extension_GetFunctionName(7), "alpha");
    EXPECT_STREQ(Extension_GetFunctionName(1), "beta");
    EXPECT_EQ(Extension_GetFunctionName(99), nullptr);
}

TEST_F(ExtensionLoadTest, MoreThanSixteenArgumentKindsKeepTheFirstSixteenAndTheStoredCount) {
    ASSERT_TRUE(LoadExtensions(R"(
.extension wide
.extfile libwide.so
.extfunction many 0 12 2 many 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 5
)"));
    const CExtensionFunction* f = g_ppExtensionPackages[0]->GetFile(0)->GetFunction(0);
    // The source lists sixteen kinds of 1 and then a 5. The count stays 17 although only 16 kinds
    // are kept, so a loop up to m_argCount must read kinds through ExtensionFunction_GetArgType,
    // which answers 2 for index 16 instead of the lost 5.
    EXPECT_EQ(f->m_argCount, 17);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(ExtensionFunction_GetArgType(f, i), 1) << i;
    // Outside 0..15 (negative included) the kind reads as a real and cannot be set.
    EXPECT_EQ(ExtensionFunction_GetArgType(f, 16), 2);
    EXPECT_EQ(ExtensionFunction_GetArgType(f, -1), 2);
}

TEST_F(ExtensionLoadTest, ANeverFilledPackageIsNamedTempAndANumberBelow999) {
    for (int i = 0; i < 50; ++i) {
        CExtensionPackage package;
        // The pointer belongs to the package, which is destroyed at the end of each pass, so the
        // name is only used inside the loop.
        const char* name = package.m_pInternalName;
        ASSERT_EQ(strncmp(name, "temp", 4), 0) << name;
        char* end = nullptr;
        const long n = strtol(name + 4, &end, 10);
        // strtol stops at the first character that is not part of the number, so an end mark here
        // shows that nothing follows it.
        EXPECT_EQ(*end, '\0') << name;
        EXPECT_GE(n, 0);
        EXPECT_LT(n, 999);
    }
}

TEST_F(ExtensionLoadTest, ResizingDestroysTheTailAndMakesEmptyEntries) {
    CExtensionFile file;
    file.ResizeFunctions(3);
    file.GetFunction(2)->SetName("kept?");
    file.ResizeFunctions(2);
    // Shrinking from 3 to 2 puts index 2 out of range at once.
    EXPECT_EQ(file.GetFunction(2), nullptr);
    file.ResizeFunctions(4);
    // Growing again must build a new entry at index 2. If the old one were merely hidden by the
    // smaller count, its name "kept?" would come back here.
    EXPECT_EQ(file.GetFunction(2)->m_pName, nullptr);
    EXPECT_EQ(file.GetFunction(3)->m_argCount, -1);
    // A negative size is treated as zero: the count and the capacity both drop to 0.
    file.ResizeFunctions(-5);
    EXPECT_EQ(file.m_functionCount, 0);
    EXPECT_EQ(file.m_functionCapacity, 0);
}

TEST_F(ExtensionLoadTest, AssignmentCopiesTextsAndNumbersButNotThePackage) {
    // Declared before the functions, so it is destroyed after them and a.m_pPackage never points
    // to a dead package.
    CExtensionPackage package;
    CExtensionFunction a;
    a.SetName("n");
    a.SetExternalName("x");
    a.SetSpareText("s");
    a.m_id = 4;
    a.m_kind = 12;
    a.m_argCount = 1;
    ExtensionFunction_SetArgType(&a, 0, 1);
    a.m_pPackage = &package;
    CExtensionFunction b;
    b = a;
    EXPECT_STREQ(b.m_pName, "n");
    // The texts are equal but the pointers differ: b holds its own copy, so changing or destroying
    // one function leaves the other's name intact.
    EXPECT_NE(b.m_pName, a.m_pName);
    EXPECT_STREQ(b.m_pExternalName, "x");
    EXPECT_STREQ(b.m_pSpareText, "s");
    EXPECT_EQ(b.m_id, 4);
    EXPECT_EQ(b.m_kind, 12);
    EXPECT_EQ(ExtensionFunction_GetArgType(&b, 0), 1);
    // The link to the owning package is left out of the copy, so b keeps the null it was built
    // with.
    EXPECT_EQ(b.m_pPackage, nullptr);
}

TEST_F(ExtensionLoadTest, OptionsDecodeByKind) {
    // The number after each value is the option's kind: 0 gives a bool, 1 a real, 2 a string, and
    // the unknown 7 gives undefined. A name that is not in the list gives undefined too.
    const std::string source = ".extension opts\n.extoption T " + B64("True") + " 0\n.extoption t " +
                               B64("true") + " 0\n.extoption r " + B64("0.1") + " 1\n.extoption s " +
                               B64("hello there") + " 2\n.extoption odd " + B64("x") + " 7\n";
    ASSERT_TRUE(LoadExtensions(source));
    struct Row {
        const char* name;
        int32_t kind;
        double real;
        const char* text;
    } rows[] = {
        {"T", VALUE_BOOL, 1.0, nullptr},          {"t", VALUE_BOOL, 0.0, nullptr},
        {"r", VALUE_REAL, double(0.1f), nullptr}, {"s", VALUE_STRING, 0.0, "hello there"},
        {"odd", VALUE_UNDEFINED, 0.0, nullptr},   {"absent", VALUE_UNDEFINED, 0.0, nullptr},
    };
    for (const Row& row : rows) {
        ValueHolder out;
        Extension_GetOptionValue(0, row.name, &out.v);
        // The kind is asserted first because the checks below read the value as a string or a
        // number according to it.
        ASSERT_EQ(RValue_Kind(&out.v), row.kind) << row.name;
        if (row.text != nullptr) {
            EXPECT_STREQ(RValue_StringText(&out.v), row.text);
        } else if (row.kind != VALUE_UNDEFINED) {
            // An exact comparison works here: 1.0 and 0.0 have no rounding, and the expected real
            // went through the same narrowing to float.
            EXPECT_EQ(out.v.val, row.real) << row.name;
        }
    }
    // Single precision, widened: not the double 0.1.
    ValueHolder real;
    Extension_GetOptionValue(0, "r", &real.v);
    EXPECT_NE(real.v.val, 0.1);
    EXPECT_NEAR(real.v.val, 0.100000001490116, 1e-15);

    ValueHolder count;
    // The count covers all five options, including "odd", whose kind does not decode.
    Extension_GetOptionCount(0, &count.v);
    EXPECT_EQ(count.v.val, 5.0);
    ValueHolder version;
    // The source gives this package no version, yet the result is still a string and not
    // undefined.
    Extension_GetVersion(0, &version.v);
    EXPECT_EQ(RValue_Kind(&version.v), VALUE_STRING);
}

TEST_F(ExtensionLoadTest, OptionStructAndNamesFollowOptionOrder) {
    const std::string source = ".extension opts\n.extoption b " + B64("2.5") + " 1\n.extoption a " +
                               B64("x") + " 2\n.extoption c " + B64("True") + " 0\n";
    ASSERT_TRUE(LoadExtensions(source));
    ValueHolder names;
    Extension_GetOptionNames(0, &names.v);
    ASSERT_EQ(RValue_Kind(&names.v), VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(names.v.pArray), 3);
    // The order is that of the source, not the alphabet.
    const char* expected[] = {"b", "a", "c"};
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_STREQ(RValue_StringText(Array_GetElement(names.v.pArray, i)), expected[i]);

    ValueHolder options;
    Extension_GetOptions(0, &options.v);
    ASSERT_EQ(RValue_Kind(&options.v), VALUE_OBJECT);
    // The struct belongs to the value in options, so s is only used while that holder lives.
    QxObjectBase* s = options.v.pObj;
    ASSERT_NE(s->FindVariable("b"), nullptr);
    // 2.5 is exact in single precision, so unlike 0.1 it survives the trip through float
    // unchanged.
    EXPECT_EQ(s->FindVariable("b")->val, 2.5);
    EXPECT_STREQ(RValue_StringText(s->FindVariable("a")), "x");
    EXPECT_EQ(RValue_Kind(s->FindVariable("c")), VALUE_BOOL);
}

TEST_F(ExtensionLoadTest, BadPackageIndicesGiveUndefined) {
    ASSERT_TRUE(LoadExtensions(kTwoPackages));
    // Three packages make 0 to 2 valid, so 3 is the first index past the end.
    for (int32_t index : {-1, 3, 1000}) {
        ValueHolder v;
        // A real is put in first so that a getter which returned without writing would be caught
        // by the check on the kind.
        RValue_SetReal(&v.v, 5.0);
        Extension_GetVersion(index, &v.v);
        EXPECT_EQ(RValue_Kind(&v.v), VALUE_UNDEFINED) << index;
        RValue_SetReal(&v.v, 5.0);
        Extension_GetOptionCount(index, &v.v);
        EXPECT_EQ(RValue_Kind(&v.v), VALUE_UNDEFINED) << index;
        Extension_GetOptions(index, &v.v);
        EXPECT_EQ(RValue_Kind(&v.v), VALUE_UNDEFINED) << index;
        Extension_GetOptionNames(index, &v.v);
        EXPECT_EQ(RValue_Kind(&v.v), VALUE_UNDEFINED) << index;
        Extension_GetOptionValue(index, "flag", &v.v);
        EXPECT_EQ(RValue_Kind(&v.v), VALUE_UNDEFINED) << index;
    }
    // The absent package counts: its index is valid, its queries give nothing.
    EXPECT_EQ(Extension_GetCallStyle(-1), EXTENSION_CALL_NONE);
    // An existing package can also answer EXTENSION_CALL_NONE, so this result alone does not tell
    // a bad index from a good one.
    EXPECT_EQ(Extension_GetCallStyle(0), EXTENSION_CALL_NONE);
}

TEST_F(ExtensionLoadTest, HostileCountsAndOffsetsAreAbsentNotAllocated) {
    ASSERT_TRUE(LoadExtensions(kTwoPackages));
    const uint32_t data = ChunkData();
    uint32_t package;
    // The words followed here are offsets from the start of the image: the word at data + 4 leads
    // to the first package, whose words at 16 and 20 lead to its file and option lists. Each list
    // begins with a count, so the first file's offset is at files + 4.
    memcpy(&package, &image_.game[data + 4], 4);
    uint32_t files;
    memcpy(&files, &image_.game[package + 16], 4);
    uint32_t options;
    memcpy(&options, &image_.game[package + 20], 4);
    uint32_t file0;
    memcpy(&file0, &image_.game[files + 4], 4);

    // A file list claiming 2^31 files: an empty list, nothing allocated for it.
    Patch(files, 0x80000000u);
    ASSERT_TRUE(Reload());
    EXPECT_EQ(g_ppExtensionPackages[0]->m_fileCount, 0);
    // The true count goes back in, so that the next check meets only its own bad word.
    Patch(files, 2);
    // A function count beyond the chunk's words.
    Patch(file0 + 16, 0x7FFFFFFFu);
    ASSERT_TRUE(Reload());
    EXPECT_EQ(g_ppExtensionPackages[0]->GetFile(0)->m_functionCount, 0);
    Patch(file0 + 16, 2);
    // An option list and a text outside the image.
    Patch(options, 0xFFFFFFF0u);
    Patch(package + 4, uint32_t(image_.game.size()) + 100);
    ASSERT_TRUE(Reload());
    EXPECT_EQ(g_ppExtensionPackages[0]->m_optionCount, 0);
    // A text that cannot be read becomes null, and the package still loads without it.
    EXPECT_EQ(g_ppExtensionPackages[0]->m_pName, nullptr);
    // A package record outside the image leaves an empty package.
    Patch(data + 4, 0xFFFFFF00u);
    ASSERT_TRUE(Reload());
    // An unreadable record gives an empty package, while .extabsent gives a null entry, so the two
    // cases stay distinct.
    ASSERT_NE(g_ppExtensionPackages[0], nullptr);
    EXPECT_EQ(g_ppExtensionPackages[0]->m_fileCount, 0);
    // A package count that does not fit the chunk loads nothing.
    Patch(data, 0x40000000u);
    EXPECT_FALSE(Reload());
    // The load before this one left three packages; a failed load must not leave them in the
    // table.
    EXPECT_EQ(g_ExtensionPackageCount, 0);
    EXPECT_NE(strstr(GameData_GetError(), "EXTN"), nullptr);
}

} // namespace
