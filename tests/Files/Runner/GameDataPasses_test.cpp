// The two passes over game data files built here chunk by chunk: the header across its versions, the
// options and language chunks, the chunk table's dispatch and log lines, and a table of corrupt files
// that must each fail with a message naming the chunk. The texture pages have their own tests
// (tests/Files/Graphics).
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/LoadSave.h"
#include "Files/Language/Language.h"
#include "Files/Object/Object_Table.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Support/Json.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/PlatformPaths.h"
#include "Platform/Timing.h"
#include "support/GameForm.h"
#include "support/GamePassesFixture.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"

namespace {

using gameform::Form;
using gameform::HeaderSpec;
using gameform::HeaderWords;

// Builds the data of an options chunk in its current format. Word 0 holds the marker 0xFFFFFFFF,
// word 1 the format version, words 2 and 3 the low and high halves of the flags, word 5 the window
// colour and word 15 the number of constants. The constants follow from byte 64 as name and value
// string offsets, so pairs must hold an even number of words. Tests that patch bytes 60 and 64 of
// a loaded chunk rely on these positions.
std::vector<uint32_t> OptionWords(uint64_t flags, uint32_t colour, const std::vector<uint32_t>& pairs) {
    std::vector<uint32_t> w(16, 0);
    w[0] = 0xFFFFFFFF;
    w[1] = 2;
    w[2] = uint32_t(flags);
    w[3] = uint32_t(flags >> 32);
    w[5] = colour;
    w[15] = uint32_t(pairs.size() / 2);
    w.insert(w.end(), pairs.begin(), pairs.end());
    return w;
}

// Ties the shared fixture to the log. Load leaves the file in the image, so a test can patch the
// bytes there and call a single chunk's loader again with the offset that Words returned.
class GameDataPassesTest : public GamePassesFixture {
protected:
    // Being a reference, it follows the recorded text as it grows, so a search after Load sees
    // what that Load printed.
    const std::string& m_log = m_consoles.Text(); // what both consoles printed
};

TEST_F(GameDataPassesTest, ChunksAreProcessedInOrderWithOneLineEach) {
    Form f;
    auto s = f.Strings({"proj", "Shown"});
    HeaderSpec h;
    h.project = s[0];
    h.display = s[1];
    f.Words("GEN8", HeaderWords(h));
    f.Words("OPTN", OptionWords(0, 0, {}));
    f.Words("LANG", {0, 0, 0});
    f.Words("TPAG", {0});
    f.Words("TXTR", {0});
    f.Words("GLOB", {0});
    f.Words("FEAT", {0});
    f.Words("SPRT", {});
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    // Starting the search at this marker keeps lines printed earlier in the load out of the order
    // check.
    const size_t start = m_log.find("initialise everything!");
    ASSERT_NE(start, std::string::npos) << m_log;
    size_t at = start;
    for (const char* tag : {"STRG", "GEN8", "OPTN", "LANG", "TPAG", "TXTR", "GLOB", "FEAT", "SPRT"}) {
        // Each search begins where the previous tag was found, so a tag logged too early is missed
        // and the assertion below reports it. The tags all differ, so the same line cannot match
        // twice.
        at = m_log.find(std::string("Process Chunk: ") + tag + "   ", at);
        ASSERT_NE(at, std::string::npos) << tag << " missing in order:\n" << m_log;
    }
    // A chunk with no data still gets its line and is processed, with a size of 0.
    EXPECT_NE(m_log.find("Process Chunk: SPRT   0  (0.00MB)\n"), std::string::npos);
    EXPECT_LT(m_log.find("Get Header Information\n"), m_log.find("InitMVLFunctions\n"));
    EXPECT_STREQ(Game_GetProjectName(), "proj");
    EXPECT_STREQ(GameHeader_DisplayName(), "Shown");
    EXPECT_STREQ(GameHeader_ConfigName(), "Default");
    EXPECT_EQ(g_GameHeader.gameId, 77);
    EXPECT_EQ(GameHeader_DebugMode(), 0);
}

// What a load must give for one header version. display and fps say whether the layout carries the
// display name and the frame rate. Where it lacks the feature flags or the port, the expected
// values are -1 and 0.
struct VersionCase {
    int version;
    bool display;
    int64_t feature;
    int32_t port;
    bool fps;
};

// The same HeaderSpec is written for each version, so the differences come only from how the
// layout is built and read. The name appears from version 10, the feature flags from 12, and the
// port and frame rate from 14.
TEST_F(GameDataPassesTest, HeaderFieldsFollowTheVersionLayout) {
    const VersionCase cases[] = {
        {8, false, -1, 0, false},
        {9, false, -1, 0, false},
        {10, true, -1, 0, false},
        {11, true, -1, 0, false},
        {12, true, 0x2200000011, 0, false},
        {13, true, 0x2200000011, 0, false},
        {14, true, 0x2200000011, 6502, true},
        {17, true, 0x2200000011, 6502, true},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.version);
        Form f;
        auto s = f.Strings({"p", "Disp"});
        HeaderSpec h;
        h.version = c.version;
        h.project = s[0];
        h.display = s[1];
        h.rooms = {4, 2, 9};
        h.fps = 42.0f;
        f.Words("GEN8", HeaderWords(h));
        // Clears the speed left by the previous case. Without this, version 17 could pass on the
        // 42 that version 14 had set, without reading its own frame rate.
        GameSpeed_SetFPS(0.0);
        ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
        EXPECT_EQ(g_GameHeader.version, c.version);
        EXPECT_STREQ(GameHeader_DisplayName(), c.display ? "Disp" : "");
        EXPECT_EQ(g_GameHeader.featureFlags, c.feature);
        EXPECT_EQ(g_GameHeader.debuggerPort, c.port);
        ASSERT_EQ(g_RoomOrder.count, 3);
        EXPECT_EQ(g_RoomOrder.indices[0], 4);
        EXPECT_EQ(g_RoomOrder.indices[2], 9);
        EXPECT_EQ(Room_GetLastInstanceId(), 100000);
        EXPECT_EQ(g_GameHeader.width, 640);
        EXPECT_EQ(g_GameHeader.frameRate, c.fps ? 42.0 : 0.0);
        // A header without a frame rate gives a game speed of 30, although the header's own
        // frameRate stays 0.
        EXPECT_EQ(GameSpeed_GetFPS(), c.fps ? 42.0 : 30.0);
        // The fixture cleans up once per test, so each turn of the loop must drop its game data
        // and functions itself before the next Load.
        GameData_Free();
        Function_FreeAll();
    }
}

// The word holding the room count moves back as fields are added ahead of it. The rows agree with
// the fields tested above: version 10 moves it by one word, from 25 to 26, for the display name's
// offset, and version 12 by two, from 28 to 30, for the 64-bit feature flags.
TEST_F(GameDataPassesTest, RoomOrderCountWordByVersion) {
    const std::pair<int, int> table[] = {{7, 11},  {8, 25},  {9, 25},  {10, 26}, {11, 28},
                                         {12, 30}, {13, 31}, {14, 32}, {17, 32}};
    for (auto [version, word] : table) EXPECT_EQ(GameHeader_RoomOrderWord(version), word) << version;
}

TEST_F(GameDataPassesTest, InAWindowClearsFullScreenInBothPassesAndInTheOptions) {
    g_bInAWindow = true;
    Form f;
    HeaderSpec h;
    // Bit 0 is the full-screen flag in the header as well as in the options below. 0x83 must come
    // out as 0x82: that bit is cleared and the other two are kept.
    h.flags = 0x83;
    f.Words("GEN8", HeaderWords(h));
    f.Words("OPTN", OptionWords(1, 0, {}));
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    EXPECT_EQ(g_GameHeader.infoFlags, 0x82u);
    EXPECT_FALSE(g_GameOptions.fullscreen);
}

TEST_F(GameDataPassesTest, OptionBit30LetsJsonTextCarryTrailingCharacters) {
    // Set to the opposite of the expected result, so that the false below can only come from the
    // chunk. The flag is global, so the test sets it back to true at the end.
    Json_RejectTrailing = true;
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    f.Words("OPTN", OptionWords(uint64_t(1) << 30, 0, {}));
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    EXPECT_FALSE(Json_RejectTrailing);
    Json_RejectTrailing = true;
}

TEST_F(GameDataPassesTest, OptionBit33ClearMakesTheAudioLibrarysErrorsRaise) {
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    f.Words("OPTN", OptionWords(0, 0, {}));
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    EXPECT_TRUE(g_GameOptions.audioThrowOnError);
}

TEST_F(GameDataPassesTest, OptionBit33SetLeavesTheAudioLibrarysErrorsPrinted) {
    // Starts from true so that the load has to clear it. Bit 33 lies in the upper half of the
    // flags, as bit 1 of word 3, so this also shows that the second flag word is read.
    g_GameOptions.audioThrowOnError = true;
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    f.Words("OPTN", OptionWords(uint64_t(1) << 33, 0, {}));
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    EXPECT_FALSE(g_GameOptions.audioThrowOnError);
}

TEST_F(GameDataPassesTest, OptionBit28TurnsTheFileSandboxOffExceptForAWallpaper) {
    const bool savedWallpaper = g_bWallpaper;
    g_bWallpaper = false;
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    // The chunk's data offset is kept because the options are read a second time below, from the
    // same image.
    const uint32_t optn = f.Words("OPTN", OptionWords(uint64_t(1) << 28, 0, {}));
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    char out[kLoadSavePathMax];
    EXPECT_TRUE(g_SandboxDisabled);
    // With the sandbox off, the path comes back unchanged, with its parent directory step and its
    // capitals.
    EXPECT_EQ(LoadSave_SavePath(out, sizeof out, "../Keep.TXT"), 0);
    EXPECT_STREQ(out, "../Keep.TXT");

    g_bWallpaper = true;
    bool fault = false;
    // Only the wallpaper flag has changed since the load; the chunk still has bit 28 set. The size
    // of 64 covers the 16 fixed words, as there are no constants.
    ASSERT_TRUE(OPTN_Load(optn, 64, &fault));
    EXPECT_FALSE(g_SandboxDisabled);
    EXPECT_EQ(LoadSave_SavePath(out, sizeof out, "../Keep.TXT"), -1);
    // These flags are global and outlive the test, so they are put back for the tests that follow.
    g_bWallpaper = savedWallpaper;
    g_GameOptions.fileNamesAsGiven = false;
}

// Constants whose names the options know set a field and are not stored; others are kept as name
// and value text. Of the four pairs here, SleepMargin, DrawColour and VersionMajor each set a
// field, which leaves Custom as the one kept constant.
TEST_F(GameDataPassesTest, OptionsChunkFormatsAndConstants) {
    Form f;
    auto s = f.Strings(
        {"@@SleepMargin", "7", "@@DrawColour", "0xFF0000", "16711680", "Custom", "v", "@@VersionMajor", "3"});
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    const uint32_t optn =
        f.Words("OPTN", OptionWords(0, 0x123456, {s[0], s[1], s[2], s[3], s[5], s[6], s[7], s[8]}));
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    EXPECT_EQ(g_SleepMargin, 7);
    EXPECT_EQ(g_GameOptions.drawColour, 0xFF0000u);
    EXPECT_EQ(g_GameOptions.windowColour, 0x123456u);
    EXPECT_EQ(g_GameOptions.versionMajor, 3);
    ASSERT_EQ(g_GameOptions.constantCount, 1);
    EXPECT_STREQ(g_GameOptions.constantNames[0], "Custom");
    EXPECT_STREQ(g_GameOptions.constantValues[0], "v");
    EXPECT_FALSE(g_GameOptions.showCursor); // bit 4 clear

    // The same colour written in decimal; only the two handled constants keep no copies.
    uint32_t pairs[4] = {s[0], s[1], s[2], s[4]};
    // The chunk is rewritten in place: two pairs from byte 64 and the count 2 in word 15, at byte
    // 60. The string offsets stay valid because the image has not moved. 16711680 is 255 * 65536,
    // the same value as 0xFF0000.
    memcpy(m_image.data() + optn + 64, pairs, sizeof pairs);
    memcpy(m_image.data() + optn + 60, "\x02\0\0\0", 4);
    bool fault = false;
    // The size passed is the 64 fixed bytes plus two pairs of 8 bytes.
    ASSERT_TRUE(OPTN_Load(optn, 64 + 16, &fault));
    EXPECT_EQ(g_GameOptions.drawColour, 0xFF0000u);
    // The second read must also drop the Custom entry kept by the first one, so the count returns
    // to 0 and the name table to null.
    EXPECT_EQ(g_GameOptions.constantCount, 0);
    EXPECT_EQ(g_GameOptions.constantNames, nullptr);

    // An older format reads nothing; another format version is refused without a fault.
    g_GameOptions.windowColour = 1;
    // Without 0xFFFFFFFF in word 0 the chunk counts as the older format. It is accepted, but the
    // window colour stays at the 1 set above and does not become the 0x123456 still in the chunk.
    memcpy(m_image.data() + optn, "\x01\0\0\0", 4);
    EXPECT_TRUE(OPTN_Load(optn, 64, &fault));
    // Restores the marker but gives format version 3 in word 1. The loader returns false and
    // leaves the fault flag clear, so a caller can tell an unsupported format from a damaged
    // chunk.
    memcpy(m_image.data() + optn, "\xff\xff\xff\xff\x03\0\0\0", 8);
    EXPECT_FALSE(OPTN_Load(optn, 64, &fault));
    EXPECT_FALSE(fault);
    EXPECT_EQ(g_GameOptions.windowColour, 1u);
}

// Every value is first set to the opposite of its default, so an assertion below fails if the
// reset misses that field. Some of these flags are separate globals outside g_GameOptions, and the
// reset has to cover them too.
TEST_F(GameDataPassesTest, ResetRestoresDefaultsAndAllowsTheErrorDialog) {
    g_bAllowErrorDialog = false;
    g_GameOptions.showCursor = false;
    g_GameOptions.bit9 = false;
    g_GameOptions.windowColour = 0;
    // The flags the options chunk sets outside the options, as a game's chunk leaves them.
    g_OptionEveryErrorFatal = true;
    g_OptionBoundMethodSeesCaller = true;
    ArrayCopyOnWrite = false;
    StrictNumberParse = false;
    Json_RejectTrailing = false;
    GameOptions_Reset();
    EXPECT_TRUE(g_GameOptions.showCursor);
    EXPECT_TRUE(g_GameOptions.bit9);
    EXPECT_EQ(g_GameOptions.windowColour, 0xFFFFFFu);
    EXPECT_TRUE(g_bAllowErrorDialog);
    EXPECT_FALSE(g_OptionEveryErrorFatal);
    EXPECT_FALSE(g_OptionBoundMethodSeesCaller);
    EXPECT_TRUE(ArrayCopyOnWrite);
    EXPECT_TRUE(StrictNumberParse);
    EXPECT_TRUE(Json_RejectTrailing);
}

TEST_F(GameDataPassesTest, LanguagesAreBuiltOnlyWithLanguagesAndTexts) {
    Form f;
    auto s = f.Strings({"k0", "k1", "k2", "English", "GB", "Hello", "Bye", "Oui"});
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    const uint32_t lang =
        f.Words("LANG", {0, 2, 3, s[0], s[1], s[2], s[3], s[4], s[5], s[6], 0, s[3], 0, s[7], s[7], s[7]});
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    ASSERT_EQ(g_Languages.languageCount, 2);
    EXPECT_EQ(g_Languages.current, 0);
    EXPECT_STREQ(g_Languages.keys[2], "k2");
    EXPECT_STREQ(g_Languages.languages[0].texts[1], "Bye");
    EXPECT_EQ(g_Languages.languages[0].texts[2], nullptr);
    EXPECT_EQ(g_Languages.languages[1].region, nullptr);
    EXPECT_STREQ(g_Languages.languages[1].texts[0], "Oui");

    memcpy(m_image.data() + lang + 8, "\0\0\0\0", 4); // E = 0
    // With no texts per language the call still succeeds, but it discards the tables of the first
    // load and leaves no current language.
    ASSERT_TRUE(LANG_Load(lang, 64));
    EXPECT_EQ(g_Languages.current, -1);
    EXPECT_EQ(g_Languages.languages, nullptr);
}

TEST_F(GameDataPassesTest, ListsAreKept) {
    Form f;
    auto s = f.Strings({"feature-a"});
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    f.Words("MVEN", {2, 9, 4});
    // The second feature has offset 0, which still counts as an entry but reads back as null.
    f.Words("FEAT", {2, s[0], 0});
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    ASSERT_EQ(GameData_GameEndScriptCount(), 2);
    EXPECT_EQ(GameData_GetGameEndScript(1), 4);
    // An index past the end gives -1 and reads nothing beyond the list.
    EXPECT_EQ(GameData_GetGameEndScript(2), -1);
    ASSERT_EQ(GameData_FeatureCount(), 2);
    EXPECT_STREQ(GameData_GetFeature(0), "feature-a");
    EXPECT_EQ(GameData_GetFeature(1), nullptr);
}

TEST_F(GameDataPassesTest, UnknownNineAndHeaderOnlyTags) {
    {
        Form f;
        f.Words("GEN8", HeaderWords(HeaderSpec{}));
        f.Words("ABCD", {1});
        f.Words("NINE", {1});
        f.Words("GLOB", {0});
        EXPECT_FALSE(Load(f.Finish()));
        int32_t value = 0;
        // The log shows the tag's four bytes as a number too, so the test copies them into an
        // int32_t in the machine's own byte order to get the same value.
        memcpy(&value, "ABCD", 4);
        const size_t unknown = m_log.find("unknown Chunk ABCD:" + std::to_string(value) + "\n");
        ASSERT_NE(unknown, std::string::npos) << m_log;
        // The unknown tag comes before GLOB in the file but is reported after it: an unknown chunk
        // does not stop the pass, and the failure is raised once the other chunks are done.
        EXPECT_GT(unknown, m_log.find("Process Chunk: GLOB"));
        EXPECT_NE(m_log.find("Nine-slice resource type not handled yet\n"), std::string::npos);
        GameData_Free();
        Function_FreeAll();
    }
    {
        Form f;
        f.Words("GEN7", HeaderWords(HeaderSpec{}));
        EXPECT_FALSE(Load(f.Finish()));
        EXPECT_TRUE(g_GameHeader.read); // the header pass accepted it
        GameData_Free();
        Function_FreeAll();
    }
    Form empty;
    std::vector<uint8_t> eight = empty.Finish();
    // A file of just the 8-byte form header has no chunks to walk, and this pass succeeds on it.
    // The missing header chunk is an error of the whole load, tested in the table below.
    EXPECT_TRUE(GameData_ProcessChunks(eight.data(), uint32_t(eight.size())));
}

// Each corrupt file fails in one of the passes with a message naming the chunk (or the file's size).
struct CorruptCase {
    const char* name;
    std::vector<uint8_t> (*build)();
    const char* message;
};

// Adds a default header chunk to f, so that a case reaches its own fault and does not stop at the
// missing header.
std::vector<uint8_t> Valid(Form& f) {
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    return {};
}

// Overwrites four bytes at a byte offset counted from the start of the file. The file is taken by
// value, so the caller's copy is unchanged; at + 4 must not exceed its size.
std::vector<uint8_t> WithPatch(std::vector<uint8_t> file, size_t at, uint32_t value) {
    memcpy(file.data() + at, &value, 4);
    return file;
}

// A two-word code (push.v) with one variable record: count references from the bytecode + first.
std::vector<uint8_t> OneVariableChain(uint32_t count, uint32_t first) {
    Form f;
    Valid(f);
    const auto names = f.Strings({"c", "v"});
    const uint32_t code = gameform::CodeChunk(f, 17, names[0], {0xC0050000, 0xA0000000});
    // Three leading words come first, then the variable's record: name, -1, 0, the number of
    // references and the file offset of the first one.
    f.Words("VARI", {0, 1, 0, names[1], uint32_t(-1), 0, count, code + first, 0, 0, 0, 0, 0});
    return f.Finish();
}

// An OBJT chunk at base with one object (current layout) whose one event record points at an action
// record giving the code index; the name and action offsets are taken as given (0: the action record
// that follows).
std::vector<uint32_t> OneObject(uint32_t base, uint32_t name, uint32_t action, int32_t code) {
    // Offsets are bytes from the start of the file, so base must be the data offset the chunk will
    // get, which Form::Next returns before the chunk is added. The object starts at base + 8, its
    // name, and its fixed part runs up to word 22.
    std::vector<uint32_t> w{1, base + 8, name};
    w.resize(w.size() + 20, 0);
    w[9] = w[10] = uint32_t(-1); // parent and mask
    // These are words 23 to 29. Word 24 points at base + 100, which is word 25; word 26 points at
    // base + 108, which is word 27, the event record. That record's third word, 29, holds the
    // action offset, by default base + 120, the word right after it.
    const uint32_t tail[] = {1, base + 100, 1, base + 108, 0, 0, action != 0 ? action : base + 120};
    w.insert(w.end(), std::begin(tail), std::end(tail));
    w.resize(w.size() + 8, 0);
    // Eight zero words come first, so the code index is word 38 of the chunk, 32 bytes into the
    // action record.
    w.push_back(uint32_t(code));
    return w;
}

// A TMLN chunk at base with one time line of one moment whose event record names the action record.
std::vector<uint32_t> OneTimeLine(uint32_t base, uint32_t name, uint32_t action) {
    // The time line starts at base + 8 with its name and a moment count of 1. The moment's second
    // word points at base + 24, which is word 6, the event record whose second word is the action
    // offset.
    return {1, base + 8, name, 1, 0, base + 24, 0, action};
}

const CorruptCase kCorrupt[] = {
    {"form size",
     [] {
         Form f;
         Valid(f);
         auto b = f.Finish();
         // The size field should leave out the 8 bytes of the form header, so the full file size
         // is 8 too large.
         return WithPatch(b, 4, uint32_t(b.size()));
     },
     "unexpected size"},
    {"truncated chunk header",
     [] {
         Form f;
         Valid(f);
         auto b = f.Finish();
         b.resize(b.size() + 4, 'X');
         // The form size is corrected to include the four stray bytes. The size check therefore
         // passes, and the walk reaches half of an 8-byte chunk header.
         return WithPatch(b, 4, uint32_t(b.size() - 8));
     },
     "chunk header at"},
    {"chunk past the end",
     [] {
         Form f;
         Valid(f);
         const uint32_t at = f.Words("GLOB", {0});
         auto b = f.Finish();
         // Words returns the offset of the chunk's data, and the size word lies just before it.
         // GLOB now claims 100 bytes where the file has 4.
         return WithPatch(b, at - 4, 100);
     },
     "GLOB chunk at"},
    {"list count beyond its chunk",
     [] {
         Form f;
         Valid(f);
         // The count is chosen to wrap: 0x40000001 * 4 is 0x100000004, which is 4 in 32 bits and
         // would match the single entry present. The check has to hold without that overflow.
         f.Words("MVEN", {0x40000001, 1});
         return f.Finish();
     },
     "MVEN chunk at"},
    {"asset list offset outside",
     [] {
         Form f;
         Valid(f);
         f.Words("SPRT", {1, 0x7FFFFFF0});
         return f.Finish();
     },
     "SPRT chunk at"},
    {"feature outside",
     [] {
         Form f;
         Valid(f);
         f.Words("FEAT", {1, 0xFFFFFF00});
         return f.Finish();
     },
     "FEAT chunk at"},
    {"string without its end",
     [] {
         Form f;
         Valid(f);
         auto b = f.Finish();
         const uint32_t at = uint32_t(b.size()) - 4;
         memset(b.data() + at, 'x', 4);
         // The header's data starts at 16, after the 8-byte form header and the 8-byte chunk
         // header, and its word 2 is a string offset. It now points at the last four bytes, all
         // 'x', so no terminating zero comes before the file ends.
         return WithPatch(b, 16 + 4 * 2, at);
     },
     "GEN8 chunk at"},
    {"texture-page entry outside",
     [] {
         Form f;
         Valid(f);
         // Next is the data offset this chunk is about to get, so the entry offset falls on the
         // chunk's own size word, four bytes ahead of its data.
         f.Words("TPAG", {1, f.Next() - 8 + 4});
         return f.Finish();
     },
     "TPAG chunk at"},
    {"texture page outside",
     [] {
         Form f;
         Valid(f);
         f.Words("TXTR", {1, 0xFFFFFFF0});
         return f.Finish();
     },
     "TXTR chunk at"},
    {"language tables overflow",
     [] {
         Form f;
         Valid(f);
         // Both counts are 2^30, so their product 2^60 has 32 zero low bits. A table size worked
         // out in 32 bits would come to 0 and seem to fit.
         f.Words("LANG", {0, 0x40000000, 0x40000000});
         return f.Finish();
     },
     "LANG chunk at"},
    {"short header",
     [] {
         Form f;
         f.Words("GEN8", {17u << 8, 0, 0});
         return f.Finish();
     },
     "GEN8 chunk at"},
    {"room order past the header",
     [] {
         Form f;
         auto w = HeaderWords(HeaderSpec{});
         // Word 32 holds the room count from version 14 on. The count now claims 1000 rooms, far
         // more than the words that follow it.
         w[32] = 1000;
         f.Words("GEN8", w);
         return f.Finish();
     },
     "GEN8 chunk at"},
    {"no header",
     [] {
         Form f;
         f.Words("GLOB", {0});
         return f.Finish();
     },
     "no header chunk"},
    {"two headers",
     [] {
         Form f;
         Valid(f);
         Valid(f);
         return f.Finish();
     },
     "second header chunk"},
    {"window width 0",
     [] {
         Form f;
         HeaderSpec h;
         h.width = 0;
         f.Words("GEN8", HeaderWords(h));
         return f.Finish();
     },
     "window size"},
    {"frame rate not finite",
     [] {
         Form f;
         HeaderSpec h;
         // A NaN makes every ordered comparison false, so a simple test for a rate below or above
         // a limit would let it through.
         h.fps = std::nanf("");
         f.Words("GEN8", HeaderWords(h));
         return f.Finish();
     },
     "frame rate"},
    {"a variable count above the limit",
     [] {
         Form f;
         Valid(f);
         // The third count is one above the limit of 2^20 = 1048576. The message must give all
         // three counts.
         f.Words("VARI", {1000, 0, (1u << 20) + 1, 0, 0, 0, 0, 0});
         return f.Finish();
     },
     "variable counts 1000, 0 and 1048577 exceed the limit of 1048576\n"},
    {"variable reference outside the bytecode", [] { return OneVariableChain(1, 4); },
     "VARI chunk: reference 0 of v"},
    {"function chain longer than its references",
     [] {
         Form f;
         Valid(f);
         // Registers the function the chunk names. The functions are freed after each case, so it
         // has to be added here, just before the file is loaded.
         Function_Add("f", nullptr, 0, false);
         const auto names = f.Strings({"c", "f"});
         const uint32_t code = gameform::CodeChunk(f, 17, names[0], {0xD9020000, 0, 0xD9020000, 0});
         // The record gives the name, a count of 3 and the position of the first call's operand,
         // four bytes into the code. The bytecode holds only two calls, but three references are
         // fewer than its four words, so the fault shows up in the walk itself.
         f.Words("FUNC", {1, names[1], 3, code + 4});
         return f.Finish();
     },
     "FUNC chunk: the walk of f runs longer"},
    {"reference counts beyond the bytecode", [] { return OneVariableChain(3, 0); },
     "exceed the 2 words of bytecode"},
    {"older bytecode operand past its code",
     [] {
         Form f;
         HeaderSpec h;
         h.version = 14;
         f.Words("GEN8", HeaderWords(h));
         const auto names = f.Strings({"c"});
         gameform::CodeChunk(f, 14, names[0], {0x11000000, 0x40000000});
         return f.Finish();
     },
     "CODE chunk: the operand"},
    {"a code chunk ahead of a header that reads it in the older layout",
     [] {
         Form f;
         const auto names = f.Strings({"c"});
         // The code is laid out for version 17 and read before the header is known. The header
         // then asks for the version 14 layout, and the load must refuse the pair, as the code has
         // already been read the other way.
         gameform::CodeChunk(f, 17, names[0], {0x11000000, 0x40000000});
         HeaderSpec h;
         h.version = 14;
         f.Words("GEN8", HeaderWords(h));
         return f.Finish();
     },
     "header version 14 gives the CODE chunk read before it another layout"},
    {"object action record outside",
     [] {
         Form f;
         Valid(f);
         f.Words("OBJT", OneObject(f.Next(), 0, 0xFFFFFF00, -1));
         return f.Finish();
     },
     "OBJT chunk at"},
    {"object code index beyond the code chunk",
     [] {
         Form f;
         Valid(f);
         f.Words("CODE", {0});
         // The code chunk has no entries, so even index 0 is out of range. An index of -1 means no
         // code and is accepted, as the test of the whole files shows.
         f.Words("OBJT", OneObject(f.Next(), 0, 0, 0));
         return f.Finish();
     },
     "OBJT chunk at"},
    {"object name without a string",
     [] {
         Form f;
         Valid(f);
         f.Words("OBJT", OneObject(f.Next(), 0xFFFFFFF0, 0, -1));
         return f.Finish();
     },
     "OBJT chunk at"},
    {"time line action record outside",
     [] {
         Form f;
         Valid(f);
         f.Words("TMLN", OneTimeLine(f.Next(), 0, 0xFFFFFF00));
         return f.Finish();
     },
     "TMLN chunk at"},
    {"time line name without a string",
     [] {
         Form f;
         Valid(f);
         f.Words("TMLN", OneTimeLine(f.Next(), 0xFFFFFFF0, 0));
         return f.Finish();
     },
     "TMLN chunk at"},
};

// One fixture serves the whole table, so the data and functions of each failed load are freed
// before the next case.
TEST_F(GameDataPassesTest, CorruptFilesFailWithAMessageNamingTheFault) {
    for (const CorruptCase& c : kCorrupt) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Load(c.build()));
        EXPECT_NE(std::string(GameData_GetError()).find(c.message), std::string::npos) << GameData_GetError();
        GameData_Free();
        Function_FreeAll();
    }
}

// A control for the corrupt cases: the same builders with valid offsets must load, which shows
// that those cases fail because of the one value they change and not because of a mistake in the
// layout.
TEST_F(GameDataPassesTest, TheObjectAndTimeLineOfTheCorruptCasesLoadWhenWhole) {
    Form f;
    Valid(f);
    f.Words("CODE", {0});
    f.Words("OBJT", OneObject(f.Next(), 0, 0, -1));
    f.Words("TMLN", OneTimeLine(f.Next(), 0, 0));
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    ASSERT_NE(Object_Get(0), nullptr);
    EXPECT_NE(Object_Get(0)->FindEvent(0, 0), nullptr);
    ASSERT_NE(TimeLine_Get(0), nullptr);
    EXPECT_EQ(TimeLine_Get(0)->GetMomentCount(), 1);
    GameData_Free();
    EXPECT_EQ(Object_Get(0), nullptr) << "the loaded objects go with the game data";
    EXPECT_EQ(TimeLine_Get(0), nullptr);
}

TEST_F(GameDataPassesTest, ACodeChunkAheadOfTheHeaderLoadsWhenBothReadOneLayout) {
    Form f;
    const auto names = f.Strings({"c"});
    // The counterpart of the corrupt case with a version 14 header: the chunk order is the same,
    // but the header agrees with the layout the code was read in.
    gameform::CodeChunk(f, 17, names[0], {0x9D000000});
    Valid(f);
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    ASSERT_EQ(GameData_CodeCount(), 1);
    int32_t length = 0;
    ASSERT_NE(GameData_GetCodeBytecode(0, &length), nullptr);
    // The length is in bytes: one word of bytecode gives 4.
    EXPECT_EQ(length, 4);
}

// An extension of any length is replaced, and a name without one gets the new extension added.
// Only a dot after the last slash counts, so the dot in /my.dir stays.
TEST(GameDataDebugFileTest, NameReplacesTheExtensionOfTheFileOnlyOrAppends) {
    EXPECT_EQ(GameData_DebugFileName("/g/game.unx"), "/g/game.qxdebug");
    EXPECT_EQ(GameData_DebugFileName("/g/game.x"), "/g/game.qxdebug");
    EXPECT_EQ(GameData_DebugFileName("/g/game"), "/g/game.qxdebug");
    EXPECT_EQ(GameData_DebugFileName("/my.dir/game"), "/my.dir/game.qxdebug");
}

// Runs the whole load from disk, with the game, its options.ini and its debug file in a temporary
// directory that is also set as the game directory.
class RunnerLoadGameTest : public GameDataPassesTest {
protected:
    void SetUp() override {
        GameDataPassesTest::SetUp();
        Platform_SetGameDirectory(m_dir.Path().c_str());
    }
    void TearDown() override {
        Options_SetPath(&g_pGameFileName, nullptr);
        QxFree(g_pGameFileName);
        // With the path null again, a later test starts with no game chosen, which
        // NoGamePathFailsBeforeReadingAnything depends on.
        g_pGameFileName = nullptr;
        Platform_SetGameDirectory(nullptr);
        // Loading the game settled the working directory; the next test's game settles its own.
        Variable_ForgetWorkingDirectory();
        g_bDebugMode = false;
        g_bScriptTrace = false;
        DebugOverlay_WindowMask = 0;
        GameDataPassesTest::TearDown();
    }
    TempDir m_dir;
};

TEST_F(RunnerLoadGameTest, ReadsTheGameWithItsOptionsAndDebugFiles) {
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    const std::vector<uint8_t> game = f.Finish();
    WriteWholeFile(m_dir.File("game.unx"), std::string(game.begin(), game.end()));
    WriteWholeFile(m_dir.File("options.ini"), "[Linux]\nDebug=1\nTrace=1\nDisplayName=From Ini\n");
    Form d;
    // The debug file has the same chunk form as a game. Four words make the 16 bytes shown in the
    // log line checked below.
    d.Words("DBGI", {1, 0, 1, 0});
    const std::vector<uint8_t> debug = d.Finish();
    // The loader is never given this name; it finds the file by replacing the extension of
    // game.unx.
    WriteWholeFile(m_dir.File("game.qxdebug"), std::string(debug.begin(), debug.end()));
    Options_SetPath(&g_pGameFileName, m_dir.File("game.unx").c_str());

    ASSERT_TRUE(RunnerLoadGame()) << m_log;
    EXPECT_EQ(GameData_ImageSize(), game.size());
    EXPECT_NE(m_log.find("INIFile " + m_dir.File("options.ini") + " Exists, loading....\n"),
              std::string::npos)
        << m_log;
    EXPECT_NE(m_log.find("INI DisplayName=From Ini\n"), std::string::npos);
    EXPECT_NE(m_log.find("Process Chunk: DBGI   16\n"), std::string::npos);
    EXPECT_NE(m_log.find("Loaded File " + m_dir.File("game.unx") + "(" + std::to_string(game.size()) + ")\n"),
              std::string::npos);
    EXPECT_TRUE(g_bDebugMode);
    EXPECT_EQ(DebugOverlay_WindowMask, kDebugOverlayMaskDebug);
    EXPECT_TRUE(g_bScriptTrace);
    // The header pass runs again over the image in memory, and the display name from options.ini
    // must still take the place of the header's own.
    ASSERT_TRUE(GameData_LoadHeaderPass(GameData_ImageBase(), GameData_ImageSize()));
    EXPECT_STREQ(GameHeader_DisplayName(), "From Ini");
}

TEST_F(RunnerLoadGameTest, OptionsNamesMatchWithCaseAndTheFirstKeyWins) {
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    const std::vector<uint8_t> game = f.Finish();
    WriteWholeFile(m_dir.File("game.unx"), std::string(game.begin(), game.end()));
    // Each line tests one rule. [linux] is not the section [Linux], and debug is not the key
    // Debug, so debug mode stays off. The text after the semicolon is not part of the value, so
    // Trace is 1, and the later Trace=0 does not replace it.
    WriteWholeFile(m_dir.File("options.ini"), "[linux]\nDebug=1\n[Linux]\nTrace=1 ; on\nTrace=0\ndebug=1\n");
    Options_SetPath(&g_pGameFileName, m_dir.File("game.unx").c_str());
    ASSERT_TRUE(RunnerLoadGame()) << m_log;
    EXPECT_FALSE(g_bDebugMode) << "neither [linux] nor debug is the option";
    EXPECT_TRUE(g_bScriptTrace);
}

TEST_F(RunnerLoadGameTest, AMissingFileIsReportedAndFails) {
    Options_SetPath(&g_pGameFileName, m_dir.File("absent.unx").c_str());
    EXPECT_FALSE(RunnerLoadGame());
    EXPECT_NE(m_log.find("FAILED to load File"), std::string::npos) << m_log;
    EXPECT_NE(m_log.find("ShowMessage: Unable to find game!!: " + m_dir.File("absent.unx")),
              std::string::npos)
        << m_log;
    EXPECT_FALSE(g_bDebugMode); // no options file: defaults stay
}

} // namespace

namespace {

TEST_F(RunnerLoadGameTest, NoGamePathFailsBeforeReadingAnything) {
    EXPECT_FALSE(RunnerLoadGame());
    EXPECT_EQ(GameData_ImageBase(), nullptr);
    EXPECT_EQ(m_log.find("Reading File"), std::string::npos) << m_log;
}

TEST_F(RunnerLoadGameTest, APreGraphicsLibraryListWithNoLoadableFileIsReported) {
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    const std::vector<uint8_t> game = f.Finish();
    WriteWholeFile(m_dir.File("game.unx"), std::string(game.begin(), game.end()));
    WriteWholeFile(m_dir.File("options.ini"),
                   "[Other]\nPreGraphicsInitFile=missing.so|../escape.so\nPreGraphicsInitArg=hello\n");
    Options_SetPath(&g_pGameFileName, m_dir.File("game.unx").c_str());
    // A library that cannot be loaded is only reported; the game itself still loads.
    ASSERT_TRUE(RunnerLoadGame());
    EXPECT_NE(m_log.find("Failed to initialized extension, tried files: missing.so|../escape.so.\n"),
              std::string::npos)
        << m_log;
}

} // namespace

namespace {

// What the stand-in chunk loader saw: the first word of the chunk's data and its size.
struct SeenChunk {
    uint32_t firstWord;
    uint32_t size;
};
std::vector<SeenChunk> g_seenChunks;
bool g_standInResult = true;

// Takes the place of a runtime chunk loader and records each call. It copies the first word out of
// the loaded image, so the chunk needs at least four bytes. When told to refuse, it sets its own
// error text, which the tests expect to get back unchanged.
bool StandInLoader(uint32_t dataOffset, uint32_t dataSize) {
    uint32_t word = 0;
    memcpy(&word, GameData_ImageBase() + dataOffset, 4);
    g_seenChunks.push_back({word, dataSize});
    if (!g_standInResult) GameData_SetError("Error on load\nstand-in refused the chunk\n");
    return g_standInResult;
}

// The runtime's loaders are registered again whatever the test did.
class ChunkLoaderRegistrationTest : public GameDataPassesTest {
protected:
    void TearDown() override {
        GameData_RegisterChunkLoaders();
        g_standInResult = true;
        GameDataPassesTest::TearDown();
    }
    // The chunk under test has two words, 8 bytes, and is followed by GLOB. Whether GLOB shows up
    // in the log tells if the pass went on after it.
    std::vector<uint8_t> GameWith(const char* tag) {
        Form f;
        f.Words("GEN8", HeaderWords(HeaderSpec{}));
        f.Words(tag, {0xC0DE0001u, 7});
        f.Words("GLOB", {0});
        return f.Finish();
    }
};

TEST_F(ChunkLoaderRegistrationTest, TheOwnersChunksReadThroughTheRegisteredLoaderOrAreUnknownWithoutOne) {
    for (const char* tag : {"TMLN", "OBJT", "UILR", "TPAG", "TXTR", "SPRT"}) {
        SCOPED_TRACE(tag);
        // Registered: the loader gets the chunk's data, and a refusal stops the pass with its message.
        ASSERT_TRUE(GameData_RegisterChunkLoader(tag, &StandInLoader));
        for (bool accept : {true, false}) {
            g_seenChunks.clear();
            g_standInResult = accept;
            // The log is cleared before each load; otherwise the GLOB line of an accepted load
            // would still be found after a refused one.
            m_consoles.Clear();
            EXPECT_EQ(Load(GameWith(tag)), accept) << GameData_GetError();
            // One call per load: the header pass, which walks the same file first, must not call
            // the registered loader.
            ASSERT_EQ(g_seenChunks.size(), 1u);
            EXPECT_EQ(g_seenChunks[0].firstWord, 0xC0DE0001u);
            EXPECT_EQ(g_seenChunks[0].size, 8u);
            EXPECT_EQ(m_log.find("Process Chunk: GLOB") != std::string::npos, accept) << m_log;
            if (!accept) {
                EXPECT_STREQ(GameData_GetError(), "Error on load\nstand-in refused the chunk\n");
            }
            GameData_Free();
            Function_FreeAll();
        }
        // Taken back: the tag is an unknown chunk, reported after the others loaded.
        g_standInResult = true;
        g_seenChunks.clear();
        // Registering null removes the loader and counts as a success. The tag is then treated
        // like any unknown one, and the load fails only after GLOB has been processed.
        ASSERT_TRUE(GameData_RegisterChunkLoader(tag, nullptr));
        m_consoles.Clear();
        EXPECT_FALSE(Load(GameWith(tag)));
        EXPECT_TRUE(g_seenChunks.empty());
        int32_t value = 0;
        memcpy(&value, tag, 4);
        const std::string line = std::string("unknown Chunk ") + tag + ":" + std::to_string(value) + "\n";
        const size_t unknown = m_log.find(line);
        ASSERT_NE(unknown, std::string::npos) << m_log;
        EXPECT_GT(unknown, m_log.find("Process Chunk: GLOB"));
        EXPECT_EQ(std::string(GameData_GetError()), "Error on load\n" + line);
        GameData_Free();
        Function_FreeAll();
    }
}

TEST_F(ChunkLoaderRegistrationTest, OnlyTheOwnersTagsTakeARegisteredLoader) {
    // A tag must match one of the owner's exactly: chunks the loader reads itself, unlisted tags,
    // and names that are too short, too long or empty are all refused.
    for (const char* tag : {"GEN8", "CODE", "BGND", "ABCD", "OBJ", "OBJTX", ""}) {
        SCOPED_TRACE(tag);
        EXPECT_FALSE(GameData_RegisterChunkLoader(tag, &StandInLoader));
    }
    EXPECT_FALSE(GameData_RegisterChunkLoader(nullptr, &StandInLoader));
    // A refused registration changed nothing: the header chunk still reads as the header and an
    // unlisted tag is still unknown.
    g_seenChunks.clear();
    EXPECT_FALSE(Load(GameWith("ABCD")));
    EXPECT_TRUE(g_seenChunks.empty());
    EXPECT_EQ(g_GameHeader.gameId, 77);
    EXPECT_NE(m_log.find("unknown Chunk ABCD:"), std::string::npos) << m_log;
}

// Without the runtime's calls the loader neither registers builtins nor keeps a room order, and it
// reads no file; it still loads what is its own.
TEST_F(GameDataPassesTest, WithoutTheRuntimesCallsTheHeaderPassKeepsOnlyItsOwnRecord) {
    // Functions left over from an earlier load would make the search for game_end below succeed,
    // so the table is emptied first.
    Function_FreeAll();
    const GameDataCalls saved = g_GameDataCalls;
    const RoomOrder savedOrder = g_RoomOrder;
    int32_t order[2] = {5, 6};
    // A recognisable room order in a local array. If the pass leaves it alone, both the count and
    // the pointer are the same afterwards.
    g_RoomOrder = {2, order};
    g_GameDataCalls = {};
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    f.Words("GLOB", {0});
    const bool loaded = Load(f.Finish());
    const RoomOrder after = g_RoomOrder;
    int32_t id = -1;
    const bool registered = Code_Function_Find("game_end", &id);
    // The results are copied first and the globals restored before any check, so the room order
    // does not go on pointing at the local array once the test ends, and later tests have the
    // runtime's calls again.
    g_GameDataCalls = saved;
    g_RoomOrder = savedOrder;
    EXPECT_TRUE(loaded) << GameData_GetError();
    EXPECT_EQ(g_GameHeader.gameId, 77);
    EXPECT_NE(m_log.find("InitMVLFunctions\n"), std::string::npos);
    EXPECT_EQ(m_log.find("Game.."), std::string::npos) << m_log;
    EXPECT_FALSE(registered);
    EXPECT_EQ(after.count, 2);
    EXPECT_EQ(after.indices, order);
}

} // namespace
