// Gamepad mapping strings: parsing, values through a mapping, writing back and the hardware list.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "support/Environment.h"
#include "support/FileAreas.h"
#include "support/RecordingConsoles.h"

namespace gamepad_mapping_test {

namespace {

// The text form of the bytes spelled out in the lookup test below; change both together.
constexpr const char* kGuid = "03000000aa0000000100000000010000";

// Owns a parsed entry that is not on the hardware list, so the entry goes away when the test
// leaves early through a failed ASSERT. Do not hand its entry to the list, or it would be freed
// twice.
struct Owned {
    GamepadMapping* entry;
    explicit Owned(const std::string& text) : entry(GamepadMapping_Parse(text.c_str())) {}
    ~Owned() { GamepadMapping_Free(entry); }
    // A copy would hold the same pointer, and both destructors would free the entry.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

// The value of target with these raw inputs through the mapping "guid,Pad,<fields>".
float Value(const std::string& fields, int32_t target, std::vector<float> axes,
            std::vector<float> buttons = {}, std::vector<int32_t> hats = {}) {
    Owned m(std::string(kGuid) + ",Pad," + fields);
    EXPECT_NE(m.entry, nullptr) << fields;
    // EXPECT does not stop the function, so it returns before the entry is used. NAN equals no
    // number, so the caller's comparison fails as well.
    if (m.entry == nullptr) return NAN;
    // The counts are the sizes of the vectors, so a case can name a source past the end just by
    // passing fewer values.
    return getMappedPadValueForMappingInput(m.entry, target, axes.data(), int32_t(axes.size()),
                                            buttons.data(), int32_t(buttons.size()), hats.data(),
                                            int32_t(hats.size()));
}

// Finds the target by its name, so the tests do not depend on the order of the target numbers. An
// unknown name gives -1.
int32_t Target(const char* name) {
    for (int32_t t = 0; t < kGamepadTargetCount; ++t) {
        if (std::string(GamepadMapping_TargetName(t)) == name) return t;
    }
    return -1;
}

// The hardware list belongs to the process, so it is emptied on both sides of a test: before, to
// start from nothing, and after, to leave nothing behind. Most tests here parse text, then read
// the entry, its written form or the list. The recording slot catches what the parser prints on
// the main console.
class GamepadMappingTest : public ::testing::Test {
protected:
    void SetUp() override { GamepadMapping_FreeHardware(); }
    void TearDown() override { GamepadMapping_FreeHardware(); }
    RecordingSlot m_console{g_MainConsole};
};

} // namespace

TEST_F(GamepadMappingTest, ValuesThroughAMappingFollowTheTargetsRanges) {
    const struct {
        const char* fields;
        const char* target;
        std::vector<float> axes;
        std::vector<float> buttons;
        std::vector<int32_t> hats;
        float expected;
    } cases[] = {
        {"leftx:a0,", "leftx", {-0.5f}, {}, {}, -0.5f},
        {"leftx:a0,", "leftx", {0.25f}, {}, {}, 0.25f},
        {"+leftx:+a0,-leftx:-a0,", "leftx", {0.7f}, {}, {}, 0.7f},
        {"+leftx:+a0,-leftx:-a0,", "leftx", {-0.3f}, {}, {}, -0.3f},
        {"+leftx:+a0,-leftx:-a0,", "leftx", {0.0f}, {}, {}, 0.0f},
        {"dpup:h0.1,", "dpup", {}, {}, {1}, 1.0f},
        {"dpup:h0.1,", "dpup", {}, {}, {9}, 1.0f},
        {"dpup:h0.1,", "dpup", {}, {}, {2}, 0.0f},
        {"dpup:h0.1,", "dpup", {}, {}, {0}, 0.0f},
        {"a:b1,", "a", {}, {0.0f, 1.0f}, {}, 1.0f},
        // A trigger from a full axis: -1..1 becomes 0..1.
        {"lefttrigger:a2,", "lefttrigger", {0, 0, -1.0f}, {}, {}, 0.0f},
        {"lefttrigger:a2,", "lefttrigger", {0, 0, 0.0f}, {}, {}, 0.5f},
        // A stick half from a button: the negative half goes -1..0.
        {"-lefty:b0,", "lefty", {}, {1.0f}, {}, 0.0f},
        {"-lefty:b0,", "lefty", {}, {0.0f}, {}, -1.0f},
        // Sources beyond the raw counts read 0 and still count.
        {"a:b7,", "a", {}, {1.0f}, {}, 0.0f},
        {"leftx:a9,", "leftx", {0.5f}, {}, {}, -1.0f},
        {"dpup:h3.1,", "dpup", {}, {}, {1}, 0.0f},
        // No source.
        {"a:b0,", "b", {}, {1.0f}, {}, 0.0f},
    };
    // A value is carried from its source's range to its target's. The full axis at 0 gives (0 + 1)
    // / 2 = 0.5 on a trigger, and the button on the negative half of lefty gives 0 - 1 = -1 when
    // up and 0 when held. A hat source tests its bit, so 9, which is 8 + 1, still counts as up. A
    // missing axis puts leftx at its low end of -1, not at the centre.
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(Value(c.fields, Target(c.target), c.axes, c.buttons, c.hats), c.expected)
            << c.fields << " " << c.target;
    }
}

TEST_F(GamepadMappingTest, StringsThatCannotBeReadAreRefusedOrTheirFieldsSkipped) {
    // A line needs a GUID and a name, each closed by a comma; with fewer commas there is no entry
    // at all.
    EXPECT_EQ(GamepadMapping_Parse("03000000aa00,only one comma"), nullptr);
    EXPECT_EQ(GamepadMapping_Parse(""), nullptr);

    const struct {
        const char* fields;
        const char* message; // printed for the skipped field, "" for none
    } cases[] = {
        {"x:z3,a:b0,", "Unable to parse gamepad mapping value - z3"},
        {"x:b99999999999,a:b0,", "Unable to parse gamepad mapping value - b99999999999"},
        {"x:b2147483648,a:b0,", "Unable to parse gamepad mapping value - b2147483648"},
        {"x:b,a:b0,", "Unable to parse gamepad mapping value - b"},
        {"x:h1,a:b0,", "Unable to parse gamepad mapping value - h1"},
        {"x:b3q,a:b0,", "Unable to parse gamepad mapping value - b3q"},
        {"x:,a:b0,", ""},
        {"nothing:b3,a:b0,", ""},
    };
    for (const auto& c : cases) {
        // The console is emptied for each case, since the comparison is with the whole text and an
        // earlier message would spoil it.
        m_console.Clear();
        Owned m(std::string(kGuid) + ",Pad," + c.fields);
        ASSERT_NE(m.entry, nullptr) << c.fields;
        EXPECT_EQ(m_console.Text(), c.message) << c.fields;
        // A field that cannot be read leaves its target unset and costs nothing else: the a:b0
        // after it must still be taken. An empty value and an unknown target name are skipped
        // without a message.
        EXPECT_EQ(m.entry->targets[Target("x")].kind, GAMEPAD_SOURCE_UNSET) << c.fields;
        EXPECT_EQ(m.entry->targets[Target("a")].kind, GAMEPAD_SOURCE_BUTTON)
            << c.fields << ": later fields stay";
    }
    // The largest int32 is still a number; a field without a colon ends the parse.
    Owned edge(std::string(kGuid) + ",Pad,x:b2147483647,a:b1,stop,b:b2,");
    ASSERT_NE(edge.entry, nullptr);
    // This is the last index accepted. One more, 2147483648, is among the refused values above, so
    // the limit must be checked before the number is narrowed to 32 bits.
    EXPECT_EQ(edge.entry->targets[Target("x")].index, 2147483647);
    EXPECT_EQ(edge.entry->targets[Target("a")].index, 1);
    // The field "stop" has no colon, so the parse ends there and b:b2 is not reached, while the
    // targets set before it remain.
    EXPECT_EQ(edge.entry->targets[Target("b")].kind, GAMEPAD_SOURCE_UNSET);
}

TEST_F(GamepadMappingTest, WritingBackGivesTheTargetsInTargetOrderWithTheirMarks) {
    // The fields are given out of target order on purpose, with the platform last. Written back,
    // the platform comes first and the targets follow in their own order, keeping the + for a half
    // and the ~ mark.
    Owned m(std::string(kGuid) + ",My Pad,rightx:a3~,x:b2,+lefty:+a12~,a:b0,dpup:h0.1,platform:android,");
    ASSERT_NE(m.entry, nullptr);
    EXPECT_EQ(GamepadMapping_ToString(m.entry),
              std::string(kGuid) + ",My Pad,platform:android,a:b0,x:b2,dpup:h0.1,+lefty:+a12~,rightx:a3~,");

    const struct {
        const char* platform;
        const char* written;
    } platforms[] = {{"", "linux"},
                     {"platform:LINUX,", "linux"},
                     {"platform:Windows,", "Windows"},
                     {"platform:Mac OS X,", "Mac OS X"},
                     {"platform:beos,", "Windows"}};
    // The name is matched without regard to case and written in one fixed spelling, so LINUX comes
    // back as linux. A line without a platform counts as linux, while a platform the parser does
    // not know comes back as Windows.
    for (const auto& p : platforms) {
        Owned e(std::string(kGuid) + ",P," + p.platform);
        ASSERT_NE(e.entry, nullptr) << p.platform;
        EXPECT_EQ(GamepadMapping_ToString(e.entry), std::string(kGuid) + ",P,platform:" + p.written + ",")
            << p.platform;
    }
}

TEST_F(GamepadMappingTest, TheBuiltInLineIsWrittenBackInTargetOrder) {
    // The result is the number of lines that became entries, so the header line does not count.
    EXPECT_EQ(GamepadMapping_ParseList(kGamepadBuiltinDatabase, kGamepadBuiltinDatabaseLength), 1);
    EXPECT_EQ(m_console.Text(), "") << "the # Linux header is skipped silently";
    const GamepadMapping* entry = GamepadMapping_HardwareList();
    ASSERT_NE(entry, nullptr);
    // The flag marks an entry that came in through the hardware list.
    EXPECT_TRUE(entry->hardware);
    EXPECT_EQ(GamepadMapping_ToString(entry),
              "030000005e0400008e02000020010000,8BitDo Adapter,platform:linux,a:b0,b:b1,x:b2,y:b3,"
              "leftshoulder:b4,rightshoulder:b5,lefttrigger:a2,righttrigger:a5,guide:b8,start:b7,"
              "leftstick:b9,rightstick:b10,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,"
              "lefty:a1,rightx:a3,righty:a4,back:b6,");
    const uint8_t guid[16] = {0x03, 0, 0, 0, 0x5e, 0x04, 0, 0, 0x8e, 0x02, 0, 0, 0x20, 0x01, 0, 0};
    // The lookup hands out the listed entry itself, not a copy, so the pointer is good only until
    // the list is freed.
    EXPECT_EQ(GamepadMapping_FindByGUID(guid), entry);
}

TEST_F(GamepadMappingTest, ListsSkipCommentsAndEmptyLinesAndReportLinesThatDoNotParse) {
    // The text mixes the three line endings: CR LF after the comment, LF after the first entry and
    // a lone CR after the broken line. The last line has no ending at all and must still be taken.
    // The comment holds two commas, so it would pass for an entry if the # were not checked first.
    const std::string text = std::string("# comment, with, commas\r\n\r\n") + kGuid +
                             ",First,a:b0,\nbroken line\r" + kGuid + ",Second,a:b1,";
    EXPECT_EQ(GamepadMapping_ParseList(text.data(), text.size()), 2);
    EXPECT_EQ(m_console.Text(), "Unable to parse mapping string - broken line\n");
    ASSERT_NE(GamepadMapping_HardwareList(), nullptr);
    EXPECT_STREQ(GamepadMapping_HardwareList()->name, "Second") << "newest first";
    EXPECT_STREQ(GamepadMapping_HardwareList()->next->name, "First");

    // Text without a terminator: the length bounds it.
    GamepadMapping_FreeHardware();
    const std::string cut = std::string(kGuid) + ",Cut,a:b0,XXXX";
    // The four X characters lie beyond the length passed in, so the entry must come from the text
    // before them.
    EXPECT_EQ(GamepadMapping_ParseList(cut.data(), cut.size() - 4), 1);
    EXPECT_EQ(GamepadMapping_ToString(GamepadMapping_HardwareList()),
              std::string(kGuid) + ",Cut,platform:linux,a:b0,");
}

TEST_F(GamepadMappingTest, LookupsTakeTheNewestEntryOfThisPlatformIgnoringCase) {
    const uint8_t guid[16] = {0x03, 0, 0, 0, 0xaa, 0, 0, 0, 0x01, 0, 0, 0, 0, 0x01, 0, 0};
    EXPECT_EQ(GamepadMapping_GuidText(guid), kGuid);
    // Three entries share one GUID. The last is the newest but belongs to Windows, so the lookup
    // passes it over. "New" comes next, found although its GUID is written with a capital AA, and
    // it wins over "Old".
    const std::string lines = std::string(kGuid) + ",Old,a:b0,\n" +
                              "03000000AA0000000100000000010000,New,a:b1,\n" + kGuid +
                              ",Windows one,a:b2,platform:Windows,\n";
    GamepadMapping_ParseList(lines.data(), lines.size());
    const GamepadMapping* found = GamepadMapping_FindByGUID(guid);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "New");
    // Only the first byte is given and the rest are 0, which matches none of the three entries.
    const uint8_t other[16] = {0x05};
    EXPECT_EQ(GamepadMapping_FindByGUID(other), nullptr);
}

TEST_F(GamepadMappingTest, UsedButtonsAndAxesMarkWhatTargetsRead) {
    // b40 lies past the six buttons and must not be written. Axis 1 feeds two targets and is
    // marked once, and the hat behind dpup marks neither a button nor an axis.
    Owned m(std::string(kGuid) + ",P,a:b3,b:b40,leftx:a1,-lefty:-a1,dpup:h0.1,righttrigger:a4,");
    ASSERT_NE(m.entry, nullptr);
    // Filling the arrays with 7 shows that the functions also write the zeros, so callers need not
    // clear them first.
    std::vector<uint8_t> buttons(6, 7), axes(5, 7);
    GamepadMapping_UsedButtons(m.entry, buttons.data(), int32_t(buttons.size()));
    GamepadMapping_UsedAxes(m.entry, axes.data(), int32_t(axes.size()));
    EXPECT_EQ(buttons, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(axes, (std::vector<uint8_t>{0, 1, 0, 0, 1}));
}

// Two common pads of the game-controller library's list: an Xbox 360 pad and a DualShock 4 on Linux.
constexpr uint8_t kX360Guid[16] = {0x03, 0, 0, 0, 0x5e, 0x04, 0, 0, 0x8e, 0x02, 0, 0, 0x14, 0x01, 0, 0};
constexpr uint8_t kDualShock4Guid[16] = {0x03, 0, 0, 0, 0x4c, 0x05, 0, 0, 0xc4, 0x05, 0, 0, 0x11, 0x81, 0, 0};

// The order of loading sets the priority, because a new entry goes to the front of the list and a
// lookup takes the first match. The library's lines therefore go in first, then the runner's own
// line, the file and last the variable.
TEST_F(GamepadMappingTest, TheVariableBeatsTheFileWhichBeatsTheBuiltInLines) {
    FileAreas areas;
    const std::string builtinGuid = "030000005e0400008e02000020010000";
    const std::string x360Guid = "030000005e0400008e02000014010000";
    // One GUID is also in the variable and the other is not, so the first shows the variable
    // winning over the file and the second shows the file winning over the library.
    areas.PutBundle("gamecontrollerdb.txt",
                    "# file\n" + builtinGuid + ",From File,a:b5,\n" + x360Guid + ",X360 From File,a:b7,\n");
    const auto saved = GetEnv("SDL_GAMECONTROLLERCONFIG");
    RestoreEnv("SDL_GAMECONTROLLERCONFIG", builtinGuid + ",From Env,a:b6,");
    GamepadMapping_InitHardware();
    // The variable is put back before the first ASSERT, which could leave the test early and let
    // the changed value reach later tests.
    RestoreEnv("SDL_GAMECONTROLLERCONFIG", saved);

    const uint8_t guid[16] = {0x03, 0, 0, 0, 0x5e, 0x04, 0, 0, 0x8e, 0x02, 0, 0, 0x20, 0x01, 0, 0};
    ASSERT_NE(GamepadMapping_FindByGUID(guid), nullptr);
    EXPECT_STREQ(GamepadMapping_FindByGUID(guid)->name, "From Env");
    ASSERT_NE(GamepadMapping_FindByGUID(kX360Guid), nullptr);
    EXPECT_STREQ(GamepadMapping_FindByGUID(kX360Guid)->name, "X360 From File")
        << "the file beats the library";
    std::vector<std::string> names;
    for (const GamepadMapping* e = GamepadMapping_HardwareList(); e != nullptr; e = e->next)
        names.push_back(e->name);
    // The range of four names built next needs at least four elements, so a shorter list has to
    // stop the test here.
    ASSERT_GT(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"From Env", "X360 From File", "From File", "8BitDo Adapter"}));
    const std::string_view libraryLines(kGamepadLibraryDatabase, kGamepadLibraryDatabaseLength);
    // The library's text ends each entry with a newline, so its newlines count its lines. With the
    // four names checked above taken off, the list must hold just that many.
    EXPECT_EQ(names.size() - 4, size_t(std::count(libraryLines.begin(), libraryLines.end(), '\n')))
        << "the rest are the library's lines";

    // The save area's file is read before the bundle's.
    GamepadMapping_FreeHardware();
    // The bundle's file also has two lines, so the count alone would not tell the files apart; the
    // name "Saved 2" does. Both saved lines share a GUID, and the later one wins.
    areas.PutSave("gamecontrollerdb.txt", builtinGuid + ",Saved,a:b1,\n" + builtinGuid + ",Saved 2,a:b2,\n");
    EXPECT_EQ(GamepadMapping_LoadFile("gamecontrollerdb.txt"), 2);
    EXPECT_STREQ(GamepadMapping_FindByGUID(guid)->name, "Saved 2");
    // A file found in neither area adds 0 lines and is not an error.
    EXPECT_EQ(GamepadMapping_LoadFile("missing.txt"), 0);
}

// The built-in lines come from the game-controller library's own list: a few hundred Linux lines that
// map the pads most players own, such as an Xbox 360 pad and a DualShock 4.
TEST_F(GamepadMappingTest, TheBuiltInLinesMapCommonPadsFromTheLibrarysList) {
    const std::string lines(kGamepadLibraryDatabase, kGamepadLibraryDatabaseLength);
    // The length must leave out the terminator, and there must be no zero byte inside the text, or
    // code that goes by the length and code that goes by the terminator would see different lists.
    ASSERT_EQ(lines.size(), strlen(kGamepadLibraryDatabase));
    const size_t count = size_t(std::count(lines.begin(), lines.end(), '\n'));
    EXPECT_GT(count, 200u) << "the build read the library's list (scripts/setup.sh installs the library)";
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at);
        // This has to be an ASSERT: with end at npos, the step to end + 1 would wrap to 0 and the
        // loop would start over without end.
        ASSERT_NE(end, std::string::npos) << "every line ends";
        EXPECT_NE(lines.substr(at, end - at).find(",platform:Linux"), std::string::npos)
            << lines.substr(at, end - at);
        at = end + 1;
    }

    FileAreas areas; // no mapping file in the save area or the bundle
    // A mapping variable set on the machine running the tests would add entries and upset the
    // count below, so it is unset for this test.
    const ScopedVariable noVariable("SDL_GAMECONTROLLERCONFIG", std::nullopt);
    GamepadMapping_InitHardware();
    EXPECT_EQ(m_console.Text().find("Unable to parse"), std::string::npos) << m_console.Text();
    size_t listed = 0;
    for (const GamepadMapping* e = GamepadMapping_HardwareList(); e != nullptr; e = e->next) ++listed;
    EXPECT_EQ(listed, count + 1) << "the library's lines and the runner's own";

    // The expected text is the written form, not the library's own line: the targets stand in
    // target order and the platform is spelled linux, where the library has Linux.
    const struct {
        const uint8_t* guid;
        const char* line;
    } pads[] = {
        {kX360Guid, "030000005e0400008e02000014010000,X360 Controller,platform:linux,a:b0,b:b1,x:b2,y:b3,"
                    "leftshoulder:b4,rightshoulder:b5,lefttrigger:a2,righttrigger:a5,guide:b8,start:b7,"
                    "leftstick:b9,rightstick:b10,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,"
                    "lefty:a1,rightx:a3,righty:a4,back:b6,"},
        {kDualShock4Guid,
         "030000004c050000c405000011810000,PS4 Controller,platform:linux,a:b0,b:b1,x:b3,y:b2,"
         "leftshoulder:b4,rightshoulder:b5,lefttrigger:a2,righttrigger:a5,guide:b10,start:b9,"
         "leftstick:b11,rightstick:b12,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
         "leftx:a0,lefty:a1,rightx:a3,righty:a4,back:b8,"},
    };
    for (const auto& pad : pads) {
        const GamepadMapping* found = GamepadMapping_FindByGUID(pad.guid);
        ASSERT_NE(found, nullptr) << pad.line;
        EXPECT_TRUE(found->hardware);
        EXPECT_EQ(GamepadMapping_ToString(found), pad.line);
    }
    // A pad no list knows stays unmapped.
    const uint8_t unknown[16] = {0x03, 0, 0, 0, 0xee, 0xee, 0, 0, 0xee, 0xee, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(GamepadMapping_FindByGUID(unknown), nullptr);
}

// The builtins are registered again for each game a process loads: the built-in lines are listed once,
// and again only after the list was freed.
TEST_F(GamepadMappingTest, RegisteringAgainListsTheBuiltInLinesOnce) {
    FileAreas areas;
    const ScopedVariable noVariable("SDL_GAMECONTROLLERCONFIG", std::nullopt);
    const auto listed = [] {
        size_t n = 0;
        for (const GamepadMapping* e = GamepadMapping_HardwareList(); e != nullptr; e = e->next) ++n;
        return n;
    };
    // The first call sets the measure. The two after it must add nothing, or the list would grow
    // by a few hundred entries with every game loaded.
    GamepadMapping_InitHardware();
    const size_t once = listed();
    ASSERT_GT(once, 200u);
    GamepadMapping_InitHardware();
    GamepadMapping_InitHardware();
    EXPECT_EQ(listed(), once);
    ASSERT_NE(GamepadMapping_FindByGUID(kX360Guid), nullptr);

    GamepadMapping_FreeHardware();
    EXPECT_EQ(listed(), 0u);
    GamepadMapping_InitHardware();
    // Freeing the list must also reset whatever keeps the lines from being added twice, or pads
    // would stay unmapped from the second start on.
    EXPECT_EQ(listed(), once) << "a freed list gets the built-in lines again";
    EXPECT_NE(GamepadMapping_FindByGUID(kX360Guid), nullptr);
}

TEST_F(GamepadMappingTest, AFileOfAnyLengthIsReadWhole) {
    FileAreas areas;
    std::string text;
    // At about 249 bytes a line, 3000 lines make roughly 747,000 bytes, far more than a small
    // fixed buffer could hold.
    const int32_t lines = 3000;
    for (int32_t i = 0; i < lines; ++i) {
        text += std::string(kGuid) + ",Pad " + std::to_string(i) + " " + std::string(200, 'n') + ",a:b0,\n";
    }
    areas.PutSave("big.txt", text);
    EXPECT_EQ(GamepadMapping_LoadFile("big.txt"), lines);
    ASSERT_NE(GamepadMapping_HardwareList(), nullptr);
    // The newest entry comes from the last line, so finding number 2999 at the front shows that
    // the read reached the end of the file.
    EXPECT_EQ(std::string(GamepadMapping_HardwareList()->name).substr(0, 9), "Pad 2999 ");
}

} // namespace gamepad_mapping_test
