// The high-score table and its file in a save area of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Run/HighScore.h"
#include "support/CaptureStdout.h"
#include "support/FileAreas.h"

namespace {

// Drives the high-score table through adding, saving, loading and clearing, and compares it with
// expected places and with file images put together byte by byte. U32 writes a number low byte
// first; Record builds one slot from it and File wraps the slots in a header. The table, its
// changed flag and its loaded-once state outlive a single test, so the fixture frees and resets
// them before each one. Saving and loading go through the fixture's own save area, where tests
// also plant damaged files or read back what was written.
std::string U32(uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// A slot record as the file holds it.
std::string Record(const std::string& name, int32_t score) {
    // The stored length leaves out the padding: "abcde" is written as length 5, 8 bytes of name
    // and fill, then the score, 16 bytes in all. An empty name needs no fill and makes an 8-byte
    // record.
    std::string r = U32(uint32_t(name.size())) + name;
    while ((r.size() - 4) % 4 != 0) r += char(0xF0);
    return r + U32(uint32_t(score));
}

// "HISC", the stored length (the body's length + 8 unless given) and the body.
std::string File(const std::string& body, int64_t stored = -1) {
    // The 8 added bytes are the tag and the length field itself. Any negative value selects the
    // computed length, so a test can state a false length of zero or more.
    return "HISC" + U32(uint32_t(stored < 0 ? int64_t(body.size()) + 8 : stored)) + body;
}

class HighScoreTest : public ::testing::Test {
protected:
    // Free leaves slots without names and with score 0; Reset then puts the "<nobody>" entries in.
    // Tests that want truly unnamed slots call Free again without Reset.
    void SetUp() override {
        HighScore_Free();
        HighScore_Reset();
    }
    void TearDown() override { HighScore_Free(); }

    // Fills the table with the scores, best first, named n1, n2, ...
    static void Fill(const std::vector<int32_t>& scores) {
        // Names match places only for scores given in descending order. Equal scores also keep
        // their order, since a new score goes behind those it equals.
        for (size_t i = 0; i < scores.size(); ++i) HighScore_Add(("n" + std::to_string(i + 1)).c_str(), scores[i]);
    }
    static std::vector<int32_t> Scores() {
        std::vector<int32_t> s;
        for (int32_t place = 1; place <= HIGHSCORE_SLOTS; ++place) s.push_back(HighScore_GetValue(place));
        return s;
    }
    static std::vector<std::string> Names() {
        std::vector<std::string> s;
        for (int32_t place = 1; place <= HIGHSCORE_SLOTS; ++place) s.push_back(HighScore_GetName(place));
        return s;
    }

    FileAreas m_areas;
};

// Places count from 1, so 0 and 11 are the nearest invalid ones. The name for an invalid place is
// an empty string, not null.
TEST_F(HighScoreTest, ATableStartsWithNobodyAndPlacesOutsideOneToTenAnswerNothing) {
    EXPECT_EQ(Scores(), std::vector<int32_t>(10, 0));
    EXPECT_EQ(Names(), std::vector<std::string>(10, "<nobody>"));
    for (int32_t place : {0, -1, 11, 1 << 30}) {
        EXPECT_EQ(HighScore_GetValue(place), 0) << place;
        EXPECT_STREQ(HighScore_GetName(place), "") << place;
    }
}

// A score needs a strictly lower one to displace. With ten fives a further 5 finds none, so
// neither the table nor the changed flag may move.
TEST_F(HighScoreTest, AScoreEqualToEveryStoredScoreChangesNothing) {
    Fill(std::vector<int32_t>(10, 5));
    HighScore_Save(); // clears the changed flag
    HighScore_Add("same", 5);
    EXPECT_FALSE(HighScore_Changed());
    EXPECT_EQ(Scores(), std::vector<int32_t>(10, 5));
    for (const std::string& name : Names()) EXPECT_NE(name, "same");
}

// LastPosition counts from 0 while GetName and GetValue count from 1: the 11 lands at position 9,
// which is place 10, and pushes out the 10. The 500 then shifts everything down and the 11 drops
// out in turn.
TEST_F(HighScoreTest, AScoreGoesBeforeTheFirstStrictlyLowerOneAndTheTenthDropsOut) {
    Fill({100, 90, 80, 70, 60, 50, 40, 30, 20, 10});
    HighScore_Add("eleven", 11);
    EXPECT_TRUE(HighScore_Changed());
    EXPECT_EQ(HighScore_LastPosition(), 9);
    EXPECT_EQ(Scores(), (std::vector<int32_t>{100, 90, 80, 70, 60, 50, 40, 30, 20, 11}));
    EXPECT_STREQ(HighScore_GetName(10), "eleven");
    HighScore_Add("best", 500);
    EXPECT_EQ(HighScore_LastPosition(), 0);
    EXPECT_EQ(Scores(), (std::vector<int32_t>{500, 100, 90, 80, 70, 60, 50, 40, 30, 20}));
    EXPECT_STREQ(HighScore_GetName(1), "best");
    EXPECT_STREQ(HighScore_GetName(2), "n1");
}

TEST_F(HighScoreTest, TheFileHoldsEachNamePaddedToFourBytesAndEveryScore) {
    HighScore_Free(); // no names at all
    HighScore_Add("abcde", 7);
    HighScore_Add("", 5);
    HighScore_Add(nullptr, 3);
    HighScore_Save();
    std::string body = Record("abcde", 7) + Record("", 5) + Record("", 3);
    // The seven unused slots are written too, so the file holds ten records whatever the number of
    // scores. A null name is stored just like an empty one.
    for (int i = 3; i < 10; ++i) body += Record("", 0);
    EXPECT_EQ(m_areas.ReadSave("hiscore.dat"), File(body));
    // The 5-byte name: length 5, the bytes, three 0xF0.
    EXPECT_EQ(body.substr(0, 12), U32(5) + "abcde\xF0\xF0\xF0");
    EXPECT_FALSE(HighScore_Changed());
}

TEST_F(HighScoreTest, SavedScoresLoadBackAndAnUnnamedSlotKeepsItsScore) {
    Fill({300, 200});
    HighScore_Add(nullptr, 250);
    HighScore_Save();
    const auto scores = Scores();
    // Names() builds a std::string from each result, so GetName must give a non-null pointer even
    // for the slot added with a null name.
    const auto names = Names();
    HighScore_Free();
    HighScore_Load();
    EXPECT_EQ(Scores(), scores);
    EXPECT_EQ(Names(), names);
    EXPECT_EQ(HighScore_GetValue(2), 250);
    // Saving what was loaded loses nothing.
    HighScore_Add("x", 1);
    HighScore_Save();
    HighScore_Free();
    HighScore_Load();
    EXPECT_EQ(HighScore_GetValue(2), 250);
    EXPECT_EQ(HighScore_GetValue(4), 1);
}

TEST_F(HighScoreTest, BadFilesKeepTheSlotsReadCompletelyAndReadNothingPastTheirEnd) {
    std::string nine;
    for (int i = 2; i < 10; ++i) nine += Record("r", i);
    const std::string two = Record("first", 111) + Record("second", 222);
    // A stored length beyond the file rejects it whole, and one of 20 leaves 12 body bytes, too
    // few for the 16-byte first record. A name length over 256 empties that slot and ends the
    // reading. The length 0xFFFFFFFD matters because rounding it up to a multiple of four in 32
    // bits wraps to 0, which would slip past a plain bounds test.
    const struct {
        const char* what;
        std::string file;
        std::vector<int32_t> scores;   // places 1 and 2 afterwards
        std::vector<std::string> names;
    } cases[] = {
        {"foreign", "XXXX" + U32(8), {0, 0}, {"<nobody>", "<nobody>"}},
        {"truncated header", "HIS", {0, 0}, {"<nobody>", "<nobody>"}},
        {"stored length beyond the file", File(two, 4096), {0, 0}, {"<nobody>", "<nobody>"}},
        {"record past the end", File(two + U32(4) + "ab"), {111, 222}, {"first", "second"}},
        {"score past the end", File(Record("first", 111) + U32(2) + "ab\xF0\xF0" + "\x01"), {111, 0},
         {"first", "<nobody>"}},
        {"name above 256", File(Record("first", 111) + U32(257) + std::string(260, 'a') + U32(9)), {111, 0},
         {"first", ""}},
        {"name length near 4 GiB", File(Record("first", 111) + U32(0xFFFFFFFDu) + U32(1)), {111, 0},
         {"first", ""}},
        {"stored length shorter than the records", File(two, 8 + 12), {0, 0}, {"<nobody>", "<nobody>"}},
    };
    // Freeing and resetting before each file means a slot that still shows "<nobody>" was not
    // touched by this load.
    for (const auto& c : cases) {
        HighScore_Free();
        HighScore_Reset();
        m_areas.PutSave("hiscore.dat", c.file);
        HighScore_Load();
        EXPECT_EQ(HighScore_GetValue(1), c.scores[0]) << c.what;
        EXPECT_EQ(HighScore_GetValue(2), c.scores[1]) << c.what;
        EXPECT_EQ(HighScore_GetName(1), c.names[0]) << c.what;
        EXPECT_EQ(HighScore_GetName(2), c.names[1]) << c.what;
        EXPECT_EQ(HighScore_GetValue(3), 0) << c.what << ": later slots keep theirs";
    }
}

// Clearing counts as the first use, so the later LoadOnce must not bring the stored 999 back.
TEST_F(HighScoreTest, ClearingFirstMeansTheFileIsNeverRead) {
    m_areas.PutSave("hiscore.dat", File(Record("stored", 999) + Record("", 0)));
    HighScore_Clear();
    HighScore_LoadOnce();
    EXPECT_EQ(HighScore_GetValue(1), 0);
    EXPECT_STREQ(HighScore_GetName(1), "<nobody>");

    // Without the clear the first use reads it, once.
    HighScore_Free();
    HighScore_Reset();
    HighScore_LoadOnce();
    EXPECT_EQ(HighScore_GetValue(1), 999);
    HighScore_Add("later", 5000);
    // A second read would put 999 back at place 1 and lose the new 5000.
    HighScore_LoadOnce();
    EXPECT_EQ(HighScore_GetValue(1), 5000);
}

// Putting a file below hiscore.dat makes that name a directory, so opening it for writing fails.
// The message is matched only up to the colon, as the reason after it depends on the platform. The
// changed flag is cleared even though nothing was written.
TEST_F(HighScoreTest, AFileThatCannotBeWrittenIsReportedWithItsPath) {
    // A directory where the file should be.
    m_areas.PutSave("hiscore.dat/blocker", "x");
    HighScore_Add("someone", 10);
    CaptureStdout capture;
    HighScore_Save();
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("Could not write the high scores to " + m_areas.Save() + "hiscore.dat: "), std::string::npos)
        << out;
    EXPECT_FALSE(HighScore_Changed());
}

} // namespace
