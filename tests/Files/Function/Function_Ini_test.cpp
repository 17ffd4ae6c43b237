// The ini builtins over a save area and a bundle of the test's own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Function/Function_Ini.h"
#include "Files/Support/IniFile.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/FileAreas.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// Runs the ini builtins against temporary save and bundle folders and checks both the values
// returned and the files left behind. The builtins share one current ini: opening sets it, reads
// and writes work on it in memory, and closing it, opening another or a flush command writes it to
// the save area. Because that ini outlives a test, the fixture discards it before and after each
// one. Call, Text and Num run a builtin and drop its result or unwrap it as text or a number.
class IniBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override { Ini_Discard(); }
    void TearDown() override { Ini_Discard(); }

    static void Call(BuiltinFunction f, std::vector<RValue> args) {
        RValue r = CallBuiltin(f, std::move(args));
        // The result is freed here because this helper hands nothing back; Text and Num pass
        // theirs to a Take function.
        RValue_Free(&r);
    }
    static std::string Text(BuiltinFunction f, std::vector<RValue> args) {
        return TakeText(CallBuiltin(f, std::move(args)));
    }
    static double Num(BuiltinFunction f, std::vector<RValue> args) { return TakeReal(CallBuiltin(f, std::move(args))); }

    FileAreas m_areas;
};

} // namespace

TEST_F(IniBuiltinsTest, AWrittenRealIsClosedIntoTheSaveArea) {
    Call(F_IniOpen, {Str("Settings.INI")});
    Call(F_IniWriteReal, {Str("s"), Str("k"), Real(1.5)});
    EXPECT_EQ(m_areas.ReadSave("settings.ini"), "<missing>") << "changes stay in memory until a flush";
    // Closing returns the same text it writes: values are quoted, lines end in CR LF, and 1.5 is
    // written with six decimals. The file name comes out in lower case although it was opened as
    // "Settings.INI".
    EXPECT_EQ(Text(F_IniClose, {}), "[s]\r\nk=\"1.500000\"\r\n");
    EXPECT_EQ(m_areas.ReadSave("settings.ini"), "[s]\r\nk=\"1.500000\"\r\n");
    EXPECT_EQ(Text(F_IniClose, {}), "") << "nothing open";

    Call(F_IniOpen, {Str("settings.ini")});
    EXPECT_EQ(Num(F_IniReadReal, {Str("s"), Str("k"), Real(0)}), 1.5);
    EXPECT_EQ(Text(F_IniReadString, {Str("s"), Str("k"), Str("")}), "1.500000");
    // A default that is not a string is still returned as text, so the real 2 gives "2".
    EXPECT_EQ(Text(F_IniReadString, {Str("s"), Str("none"), Real(2)}), "2");
    EXPECT_EQ(Text(F_IniReadString, {Str("s"), Str("none"), Str("dflt")}), "dflt");
    // Section names are case-sensitive: "S" does not find "s", and the default -1 comes back.
    EXPECT_EQ(Num(F_IniReadReal, {Str("S"), Str("k"), Real(-1)}), -1);
}

TEST_F(IniBuiltinsTest, AHugeRealIsWrittenWhole) {
    Call(F_IniOpenFromString, {Str("")});
    Call(F_IniWriteReal, {Str("s"), Str("big"), Real(1e300)});
    const std::string value = Text(F_IniReadString, {Str("s"), Str("big"), Str("")});
    // 1e300 has 301 digits before the point, and ".000000" adds 7, so 308 characters show that no
    // fixed-size limit cut the number short.
    EXPECT_EQ(value.size(), 301u + 7u);
    EXPECT_EQ(value.substr(0, 2), "10");
    EXPECT_EQ(value.substr(value.size() - 7), ".000000");
}

TEST_F(IniBuiltinsTest, OpeningWithAnEmptyNameKeepsTheCurrentIni) {
    // An ini opened from a string serves as the current one, so a changed or lost current ini
    // would make the read below return its empty default.
    Call(F_IniOpenFromString, {Str("[a]\nb=c\n")});
    Call(F_IniOpen, {Str("")});
    EXPECT_EQ(Text(F_IniReadString, {Str("a"), Str("b"), Str("")}), "c");
}

TEST_F(IniBuiltinsTest, TheSaveAreaCopyIsReadBeforeTheBundleCopy) {
    m_areas.PutBundle("game.ini", "[a]\nfrom=bundle\n");
    Call(F_IniOpen, {Str("game.ini")});
    EXPECT_EQ(Text(F_IniReadString, {Str("a"), Str("from"), Str("")}), "bundle");
    Call(F_IniWriteString, {Str("a"), Str("from"), Str("save")});
    Call(F_IniOpen, {Str("game.ini")}); // the previous one is written back first
    EXPECT_EQ(Text(F_IniReadString, {Str("a"), Str("from"), Str("")}), "save");
    // The write went to the save area, which the second open read first; the bundle copy keeps its
    // original text.
    EXPECT_EQ(m_areas.ReadBundle("game.ini"), "[a]\nfrom=bundle\n");
}

TEST_F(IniBuiltinsTest, FlushNowWritesAtOnceAndStoresNothing) {
    Call(F_IniOpen, {Str("now.ini")});
    Call(F_IniWriteString, {Str("a"), Str("b"), Str("c")});
    // This section and key act as a command: the value NOW writes the current ini out while it
    // stays open, so no close is needed before the file is read.
    Call(F_IniWriteString, {Str("SYSTEM_COMMAND"), Str("INI_FILE_FLUSH"), Str("NOW")});
    EXPECT_EQ(m_areas.ReadSave("now.ini"), "[a]\r\nb=\"c\"\r\n");
    EXPECT_EQ(Num(F_IniSectionExists, {Str("SYSTEM_COMMAND")}), 0);
    // Another value under the command key is not stored either, so the pair can't be used for
    // ordinary data.
    Call(F_IniWriteString, {Str("SYSTEM_COMMAND"), Str("INI_FILE_FLUSH"), Str("LATER")});
    EXPECT_EQ(Num(F_IniKeyExists, {Str("SYSTEM_COMMAND"), Str("INI_FILE_FLUSH")}), 0);
}

TEST_F(IniBuiltinsTest, KeysAndSectionsAreTestedAndDeleted) {
    Call(F_IniOpenFromString, {Str("[a]\nx=1\ny=2\n[b]\nz=3\n")});
    EXPECT_EQ(Num(F_IniKeyExists, {Str("a"), Str("x")}), 1);
    // Key names are case-sensitive like section names, so "X" is not "x".
    EXPECT_EQ(Num(F_IniKeyExists, {Str("a"), Str("X")}), 0);
    Call(F_IniKeyDelete, {Str("a"), Str("x")});
    Call(F_IniSectionDelete, {Str("b")});
    EXPECT_EQ(Num(F_IniKeyExists, {Str("a"), Str("x")}), 0);
    EXPECT_EQ(Num(F_IniSectionExists, {Str("b")}), 0);
    // Section b is gone with its key, and y, read without quotes, is written back with them.
    EXPECT_EQ(Text(F_IniClose, {}), "[a]\r\ny=\"2\"\r\n");
}

TEST_F(IniBuiltinsTest, WithoutACurrentIniEachBuiltinRaises) {
    struct Case {
        BuiltinFunction f;
        const char* message;
    };
    const Case cases[] = {
        {F_IniReadString, "Trying to read from undefined INI file"},
        {F_IniReadReal, "Trying to read from undefined INI file"},
        {F_IniKeyExists, "Trying to read from undefined INI file"},
        {F_IniSectionExists, "Trying to read from undefined INI file"},
        {F_IniWriteString, "Trying to write to undefined INI file"},
        {F_IniWriteReal, "Trying to write to undefined INI file"},
        {F_IniKeyDelete, "Trying to change undefined INI file"},
        {F_IniSectionDelete, "Trying to change undefined INI file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The same three arguments serve every builtin in the table, whatever number it uses, as
        // the missing ini is reported for each of them.
        EXPECT_EQ(CaptureScriptError([&] { Call(c.f, {Str("s"), Str("k"), Real(4)}); }), c.message);
    }
    ScopedSuppressErrors quiet;
    // With errors suppressed the read carries on and returns the caller's default, 4 here and 9
    // from the plain function below.
    EXPECT_EQ(Num(F_IniReadReal, {Str("s"), Str("k"), Real(4)}), 4);
    EXPECT_EQ(Ini_ReadReal("s", "k", 9), 9);
    EXPECT_TRUE(quiet.Raised());
}

TEST_F(IniBuiltinsTest, NamesThatClimbOutOfTheSaveAreaAreNeitherReadNorWritten) {
    m_areas.PutSave("sub/ok.ini", "[a]\nb=inside\n");
    // The name is opened, written to and closed like any other; the check that follows shows that
    // no file appeared outside the save area.
    Ini_Open("../outside.ini");
    Call(F_IniWriteString, {Str("a"), Str("b"), Str("c")});
    Call(F_IniClose, {});
    EXPECT_EQ(m_areas.ReadSave("../outside.ini"), "<missing>");
    // Backslashes and capitals are brought to the stored form, so this finds "sub/ok.ini".
    Ini_Open("Sub\\OK.ini");
    EXPECT_EQ(Text(F_IniReadString, {Str("a"), Str("b"), Str("")}), "inside");
}
