/*
 * Tests command line handling in three layers: joining arguments into one line, splitting a line
 * into tokens, and parsing tokens into global option variables and a parameter list. The parsing
 * tests run a line or a ready-made argument list through the parser, then compare the globals with
 * an expected snapshot or read the parameter list back. Since those globals outlive a parse, a
 * test that compares a whole snapshot depends on the reset before it. Several cases pin down what
 * a second parse clears and what it leaves alone.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/OutputOptions.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Value/Code_String.h"
#include "OptionsFixture.h"
#include "support/CaptureStdout.h"
#include "support/TempDir.h"

namespace {

using Strings = std::vector<std::string>;

// Keeps a null pointer distinct from an empty string, which matters because an option lacking its
// argument stores "" while an unused option leaves null. Building a std::string from null would be
// undefined behaviour.
std::string Str(const char* s) {
    return s != nullptr ? s : "<null>";
}

// Everything a parse can set, in comparable form.
struct OptionState {
    // The initial values are the state expected from a parse that sets nothing after a reset, so a
    // test case states just its differences. Note the ones that are not zero: codeExecution and
    // allowErrorDialog start true, and sleepMargin starts at 10.
    bool debug = false;
    uint32_t overlayMask = 0;
    uint32_t overlayCollapsedMask = 0;
    bool extOff = false;
    bool record = false;
    bool playback = false;
    bool codeExecution = true;
    bool audioDisabled = false;
    bool inAWindow = false;
    bool trace = false;
    bool allowErrorDialog = true;
    bool steam = false;
    bool intel = false;
    bool networkDebug = false;
    bool headless = false;
    bool wallpaper = false;
    int32_t sleepMargin = 10;
    std::string game = "<null>";
    std::string exit = "<null>";
    std::string input = "<null>";
    std::string profileDump = "<null>";
    int32_t profileInterval = 0;
    bool outputSet = false;
    std::string output = "<null>";
    bool debugOutputSet = false;
    std::string debugOutput = "<null>";

    // Compares member by member, so a new field takes part at once, but it must also be filled in
    // Capture or it will stay at its default on both sides.
    bool operator==(const OptionState&) const = default;
};

// Takes a snapshot of the globals. File names are copied into strings, so the result does not
// depend on what a later parse does to the pointers.
OptionState Capture() {
    OptionState s;
    s.debug = g_bDebugMode;
    s.overlayMask = DebugOverlay_WindowMask;
    s.overlayCollapsedMask = DebugOverlay_CollapsedMask;
    s.extOff = g_bExtensionCallsOff;
    s.record = g_bInputRecord;
    s.playback = g_bInputPlayback;
    s.codeExecution = g_bCodeExecution;
    s.audioDisabled = g_bAudioDisabled;
    s.inAWindow = g_bInAWindow;
    s.trace = g_bScriptTrace;
    s.allowErrorDialog = g_bAllowErrorDialog;
    s.steam = g_bSteam;
    s.intel = g_bIntelClear;
    s.networkDebug = g_bNetworkDebug;
    s.headless = g_bHeadless;
    s.wallpaper = g_bWallpaper;
    s.sleepMargin = g_SleepMargin;
    s.game = Str(g_pGameFileName);
    s.exit = Str(g_pExitGameFileName);
    s.input = Str(g_pInputFileName);
    s.profileDump = Str(g_pProfileDumpFileName);
    s.profileInterval = g_ProfileDumpInterval;
    s.outputSet = g_OutputFileSet;
    s.output = Str(g_pOutputFileName);
    s.debugOutputSet = g_DebugOutputFileSet;
    s.debugOutput = Str(g_pDebugOutputFileName);
    return s;
}

// Reads the parameter list back through its public accessors. Each string is a separate allocation
// owned by the caller, so it is copied into the vector first and then released with QxFree.
Strings Params() {
    Strings out;
    for (int32_t i = 0; i < Param_Count(); ++i) {
        char* p = Param_GetString(i);
        out.emplace_back(p);
        QxFree(p);
    }
    return out;
}

} // namespace

// The blank after the last argument is part of the expected result: {"a\"b", "c"} gives a"b c
// followed by one blank. No arguments give an empty line without a blank.
TEST(CommandLineJoin, QuotesOnlyArgumentsWithABlankOrTabAndFollowsEachWithOneBlank) {
    struct Case {
        Strings args;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{"-game", "my game.unx", "-noaudio"}, "-game \"my game.unx\" -noaudio "},
        {{"a\tb"}, "\"a\tb\" "},
        {{"a\"b", "c"}, "a\"b c "}, // a quote alone is not escaped
        {{"", "x"}, " x "},         // an empty argument still gets its blank
        {{"a\nb"}, "a\nb "},        // only blanks and tabs cause quoting
        {{" lead", "trail "}, "\" lead\" \"trail \" "},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandLine_Join(c.args), c.line) << testing::PrintToString(c.args);
}

// Each "-x" takes three characters with its blank, so 500 of them make 1500, and the long argument
// adds 20000 plus one blank, 21501 in total. The tail comparison shows that the long argument was
// not cut.
TEST(CommandLineJoin, KeepsArgumentsOfAnyLengthWhole) {
    Strings args(500, "-x");
    args.push_back(std::string(20000, 'a'));
    std::string line = CommandLine_Join(args);
    EXPECT_EQ(line.size(), 500 * 3 + 20001u);
    EXPECT_EQ(line.substr(line.size() - 20001), std::string(20000, 'a') + " ");
}

// Quotes group text without ending a token, so a"b c"d is the single token ab cd. A pair of quotes
// with nothing inside still yields an empty token, and an unclosed quote runs to the end of the
// line. Bytes of 0x80 and above are negative where char is signed, so a plain signed comparison
// with the blank would wrongly split the UTF-8 case.
TEST(CommandLineTokenise, SplitsOnBlanksAndControlCharactersOutsideQuotes) {
    struct Case {
        const char* line;
        Strings tokens;
    } cases[] = {
        {"a\"b c\"d", {"ab cd"}},
        {"-game \"my game.unx\" -noaudio ", {"-game", "my game.unx", "-noaudio"}},
        {"  \t\r\n-x\x01\x1f y", {"-x", "y"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"open to the end", {"open to the end"}},
        {"\"tab\tinside\"", {"tab\tinside"}},
        {"caf\xc3\xa9 \xe2\x82\xac", {"caf\xc3\xa9", "\xe2\x82\xac"}}, // UTF-8 bytes are not blanks
        {"", {}},
        {"   \t ", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandLine_Tokenise(c.line), c.tokens) << Str(c.line);
    }
}

// The cursor stops directly behind a token, at line + 3 for "one", and the following call skips
// the blanks. At the end of the line the call returns false and also empties the token, so no
// stale text is left in it.
TEST(CommandLineTokenise, NextTokenMovesTheCursorPastEachToken) {
    const char* line = "one \"t w o\"  three";
    const char* cursor = line;
    std::string token;
    ASSERT_TRUE(CommandLine_NextToken(&cursor, &token));
    EXPECT_EQ(token, "one");
    EXPECT_EQ(cursor, line + 3);
    ASSERT_TRUE(CommandLine_NextToken(&cursor, &token));
    EXPECT_EQ(token, "t w o");
    ASSERT_TRUE(CommandLine_NextToken(&cursor, &token));
    EXPECT_EQ(token, "three");
    EXPECT_EQ(*cursor, '\0');
    EXPECT_FALSE(CommandLine_NextToken(&cursor, &token));
    EXPECT_EQ(token, "");
}

using CommandLineParse = OptionsTest;

// Order matters for some options: -debug before -game takes effect, but after -game it is ignored.
// The overlay bits accumulate: 0x40000002 from -debug and 0x40000010 from -audiodebug combine to
// 0x40000012, while the collapsed mask is touched by -debug alone. -record and -playback share one
// input name, so the later name wins although both flags stay set. A sleep margin that is not a
// number becomes 0, not the default 10.
TEST_F(CommandLineParse, EachOptionSetsItsStateAndNothingElse) {
    struct Case {
        const char* line;
        std::function<void(OptionState&)> expect;
    } cases[] = {
        {"-game f -debug", [](OptionState& s) { s.game = "f"; }},
        {"-debug -game f",
         [](OptionState& s) {
             s.debug = true;
             s.overlayMask = s.overlayCollapsedMask = 0x40000002;
             s.game = "f";
         }},
        {"-debug -audiodebug",
         [](OptionState& s) {
             s.debug = true;
             s.overlayMask = 0x40000012;
             s.overlayCollapsedMask = 0x40000002;
         }},
        {"-audiodebug", [](OptionState& s) { s.overlayMask = 0x40000010; }},
        {"-profiledump f", [](OptionState& s) { s.profileDump = "f"; }},
        {"-profiledump dump.csv 250",
         [](OptionState& s) {
             s.profileDump = "dump.csv";
             s.profileInterval = 250;
         }},
        {"-profiledump f.txt 3",
         [](OptionState& s) {
             s.profileDump = "f.txt";
             s.profileInterval = 3;
         }},
        {"-profiledump", [](OptionState& s) { s.profileDump = ""; }},
        {"-record a -playback b",
         [](OptionState& s) {
             s.record = s.playback = true;
             s.input = "b";
         }},
        {"-game", [](OptionState& s) { s.game = ""; }},
        {"-game one -game two", [](OptionState& s) { s.game = "two"; }},
        {"-exit \"next game.unx\"", [](OptionState& s) { s.exit = "next game.unx"; }},
        {"-trace", [](OptionState& s) { s.trace = true; }},
        {"-ext", [](OptionState& s) { s.extOff = true; }},
        {"-noerrors", [](OptionState& s) { s.allowErrorDialog = false; }},
        {"-oldexec", [](OptionState& s) { s.codeExecution = false; }},
        {"-noaudio", [](OptionState& s) { s.audioDisabled = true; }},
        {"-inawindow", [](OptionState& s) { s.inAWindow = true; }},
        {"-steam", [](OptionState& s) { s.steam = true; }},
        {"-intel", [](OptionState& s) { s.intel = true; }},
        {"-networkdebug", [](OptionState& s) { s.networkDebug = true; }},
        {"-headless", [](OptionState& s) { s.headless = true; }},
        {"-wallpaper", [](OptionState& s) { s.wallpaper = true; }},
        {"-sleepmargin 3", [](OptionState& s) { s.sleepMargin = 3; }},
        {"-sleepmargin soon", [](OptionState& s) { s.sleepMargin = 0; }},
        {"-output out.log",
         [](OptionState& s) {
             s.outputSet = true;
             s.output = "out.log";
         }},
        // Options that take an argument swallow it even when it looks like an option.
        {"-monitor -noaudio -dir -headless -minidumpdir -trace -qxdebugpath -steam", [](OptionState&) {}},
        // Accepted without effect, wrong case and unknown tokens change nothing.
        {"-vmtrace -minidump -fullminidump -outputdebugstring -software -vanillaGFX -multivb -novb "
         "-compresstextures -manualvsync -nodirectinput -runTest -nosteamrestart -NOAUDIO -Debug x",
         [](OptionState&) {}},
    };
    // The reset is needed for each case because file names and some flags survive a parse and
    // would leak into the next comparison. Comparing the full state also catches an option that
    // changes something it should not.
    for (const Case& c : cases) {
        ResetAll();
        OptionState expected;
        c.expect(expected);
        Runner_ParseCommandLine(c.line);
        EXPECT_EQ(Capture(), expected) << c.line;
    }
}

TEST_F(CommandLineParse, DebugOutputSwitchesTheDebugConsoleOn) {
    // The two consoles must be different objects before the parse, or the check below would say
    // nothing about the debug console itself.
    ASSERT_NE(g_DebugConsole.Get(), g_MainConsole.Get());
    TempDir dir;
    std::string log = dir.File("run log.txt");
    Runner_ParseCommandLine(("-debugoutput \"" + log + "\"").c_str());
    EXPECT_TRUE(g_DebugOutputFileSet);
    EXPECT_EQ(Str(g_pDebugOutputFileName), log);
    CaptureStdout capture;
    // One call must reach both standard output and the log. The log is read while it is still the
    // debug output, so the text has to be in the file by the time Output returns.
    g_DebugConsole->Output("traced\n");
    EXPECT_EQ(capture.Finish(), "traced\n");
    EXPECT_EQ(ReadWholeFile(log), "traced\n");
}

// Option arguments and unknown tokens are listed along with the options. There is no reset between
// cases, so each parse must replace the previous list rather than append to it. Indices just
// outside the range, -1 and the count, return null.
TEST_F(CommandLineParse, TheParameterListHoldsEveryTokenInOrder) {
    struct Case {
        const char* line;
        Strings params;
    } cases[] = {
        {"-game x -noaudio", {"-game", "x", "-noaudio"}},
        {"unknown -profiledump f 9 \"two words\"", {"unknown", "-profiledump", "f", "9", "two words"}},
        {"-profiledump f", {"-profiledump", "f"}}, // a missing argument adds nothing
    };
    for (const Case& c : cases) {
        Runner_ParseCommandLine(c.line);
        EXPECT_EQ(Params(), c.params) << c.line;
    }
    EXPECT_EQ(Param_GetString(-1), nullptr);
    EXPECT_EQ(Param_GetString(Param_Count()), nullptr);
}

// Changing the first copy must not show in the second, and each one needs its own QxFree.
TEST_F(CommandLineParse, ParameterStringsAreCopiesTheCallerOwns) {
    Runner_ParseCommandLine("-game x");
    char* first = Param_GetString(1);
    first[0] = 'y';
    char* second = Param_GetString(1);
    EXPECT_STREQ(second, "x");
    QxFree(first);
    QxFree(second);
}

TEST_F(CommandLineParse, PerPassFlagsResetWhilePathsAndOtherFlagsPersist) {
    Runner_ParseCommandLine(
        "-noaudio -debug -ext -oldexec -inawindow -record r.rec -audiodebug -trace -noerrors "
        "-headless -game first.unx -exit second.unx");
    // Confirms that the first parse took effect, since otherwise the reset checked below would
    // pass without proving anything.
    ASSERT_TRUE(g_bAudioDisabled);

    // A relaunch carries its arguments over as they are.
    Runner_ParseArguments({"-game", "second.unx"});
    // Flags left at their defaults here, such as debug, record and codeExecution, must have been
    // reset by the second parse, as must both overlay masks. The input name r.rec stays although
    // the record flag is cleared.
    OptionState expected;
    expected.trace = true;
    expected.allowErrorDialog = false;
    expected.headless = true;
    expected.game = "second.unx";
    expected.exit = "second.unx";
    expected.input = "r.rec";
    EXPECT_EQ(Capture(), expected);
    EXPECT_EQ(Params(), (Strings{"-game", "second.unx"}));
}

TEST_F(CommandLineParse, AnEmptyLineOnlyResetsTheFlags) {
    Runner_ParseCommandLine("-noaudio -game g");
    // The cast is needed because a bare nullptr and "" would give the braced list two different
    // element types. The flag is set by hand in each round, as the previous parse cleared it,
    // while the three old parameters must remain.
    for (const char* line : {static_cast<const char*>(nullptr), ""}) {
        g_bAudioDisabled = true;
        Runner_ParseCommandLine(line);
        EXPECT_FALSE(g_bAudioDisabled);
        EXPECT_EQ(Params(), (Strings{"-noaudio", "-game", "g"}));
    }
    g_bAudioDisabled = true;
    Runner_ParseArguments({});
    EXPECT_FALSE(g_bAudioDisabled);
    EXPECT_EQ(Param_Count(), 3);

    // Blanks are not an empty line: they leave an empty parameter list.
    Runner_ParseCommandLine("  ");
    EXPECT_EQ(Param_Count(), 0);
}

// Split as a line, this path would break at its blanks and lose its quotes. Passed as one
// argument, it must arrive unchanged in both the option and the parameter list.
TEST_F(CommandLineParse, ArgumentsAreTakenAsTheyAreWithoutSplittingAgain) {
    std::string path = "/tmp/dir with blanks/a \"quoted\" name.unx";
    Runner_ParseArguments({"-exit", path, "-debug"});
    EXPECT_EQ(Str(g_pExitGameFileName), path);
    EXPECT_TRUE(g_bDebugMode);
    EXPECT_EQ(Params(), (Strings{"-exit", path, "-debug"}));
}

TEST_F(CommandLineParse, LongTokensAndManyTokensAreKeptWhole) {
    std::string huge(20000, 'g');
    Strings args;
    for (int i = 0; i < 499; ++i) args.push_back("-p" + std::to_string(i));
    args.push_back(huge);
    // The blank that the join leaves at the end lets -game be appended directly. That makes 499
    // short tokens, the long one, -game and its argument: 502 parameters.
    std::string line = CommandLine_Join(args) + "-game " + huge;

    Runner_ParseCommandLine(line.c_str());
    Strings params = Params();
    ASSERT_EQ(params.size(), 502u);
    EXPECT_EQ(params[0], "-p0");
    EXPECT_EQ(params[498], "-p498");
    EXPECT_EQ(params[499], huge);
    EXPECT_EQ(params[500], "-game");
    EXPECT_EQ(params[501], huge);
    EXPECT_EQ(Str(g_pGameFileName), huge);

    // The same through ready-made arguments.
    args.push_back("-exit");
    // The blank inside this argument must not split it, so the count is 500 plus 2, again 502.
    args.push_back(huge + " x");
    Runner_ParseArguments(args);
    EXPECT_EQ(Param_Count(), 502);
    EXPECT_EQ(Str(g_pExitGameFileName), huge + " x");
}
