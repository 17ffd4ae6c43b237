/*
 * Checks the way from a bytecode offset to a source line. Code_FindLineEntry picks the table entry
 * for an offset, and that entry's position, counted in code points, then gives a line number and
 * file name through Code_GetSourceLine or the line's text through Code_GetLineText. Small helpers
 * build the line table and the entries, so each half is tested without compiled code.
 * SourceLines_Free drops what was kept about the texts, and later lookups must still work.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Platform/MemoryManager.h"

namespace {

// A line-table buffer over the pairs (the buffer owns its copy).
VMBuffer* LineTable(const std::vector<LineTableEntry>& pairs) {
    // Each pair takes 8 bytes. The 4 extra bytes keep the allocation from being empty when there
    // are no pairs, and the copy is skipped then because data() may be null.
    auto* words = static_cast<uint32_t*>(QX_MALLOC(pairs.size() * 8 + 4));
    if (!pairs.empty()) memcpy(words, pairs.data(), pairs.size() * 8);
    return new VMBuffer(words, int32_t(pairs.size() * 8), 0, 0);
}

TEST(LineTableTest, TheLastEntryAtOrBeforeTheOffsetIsFound) {
    EXPECT_EQ(Code_FindLineEntry(nullptr, 0), nullptr);
    std::unique_ptr<VMBuffer> none(LineTable({}));
    EXPECT_EQ(Code_FindLineEntry(none.get(), 0), nullptr);

    std::unique_ptr<VMBuffer> late(LineTable({{4, 1}}));
    // The first entry starts at offset 4, so offset 0 has nothing at or before it.
    EXPECT_EQ(Code_FindLineEntry(late.get(), 0), nullptr);
    ASSERT_NE(Code_FindLineEntry(late.get(), 4), nullptr);

    std::unique_ptr<VMBuffer> table(LineTable({{0, 10}, {40, 20}, {120, 30}}));
    // An entry covers the offsets up to the next one: 39 still belongs to the entry at 0, and 5000
    // to the last.
    const std::vector<std::pair<int32_t, int32_t>> cases = {{0, 10},   {39, 10},  {40, 20},
                                                            {100, 20}, {120, 30}, {5000, 30}};
    for (const auto& [offset, position] : cases) {
        const LineTableEntry* e = Code_FindLineEntry(table.get(), offset);
        ASSERT_NE(e, nullptr) << offset;
        EXPECT_EQ(e->position, position) << offset;
    }
}

int32_t LineAt(const char* text, int32_t position, std::string* file = nullptr) {
    LineTableEntry entry{0, position};
    char* name = nullptr;
    // The name comes back as a separate copy that the caller frees, and it stays null where no
    // directive applies, which is reported as an empty string.
    const int32_t line = Code_GetSourceLine(&entry, text, &name);
    if (file != nullptr) *file = name != nullptr ? name : "";
    QxFree(name);
    return line;
}

TEST(SourceLineTest, PositionsInCodePointsGiveLineNumbers) {
    // Each accented letter takes two bytes but counts once, so "c" is position 5 although it is
    // byte 7. A line feed belongs to the line it ends, and position 6, just past the end, gives
    // -1.
    static const char text[] = "a\n\xC3\xA9\xC3\xA9\nc";
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {6, -1}, {-1, -1},
    };
    for (const auto& [position, line] : cases) EXPECT_EQ(LineAt(text, position), line) << position;
    EXPECT_EQ(Code_GetSourceLine(nullptr, text, nullptr), -1);
}

TEST(SourceLineTest, ALineDirectiveRenumbersAndNamesTheLinesAfterIt) {
    // The directive is read from the second byte of the line after a line feed.
    static const char text[] = "one\n #line lib.qxs 10\nnext\nlast\n #line other.qxs 3\nend";
    std::string file;
    EXPECT_EQ(LineAt(text, 1, &file), 1);
    EXPECT_EQ(file, "");
    // Position 6 lies within the directive's own line, which already has the number 10. That makes
    // "next" 11 and "last" 12.
    EXPECT_EQ(LineAt(text, 6, &file), 10);
    EXPECT_EQ(file, "lib.qxs");
    EXPECT_EQ(LineAt(text, 23, &file), 11); // "next"
    EXPECT_EQ(file, "lib.qxs");
    EXPECT_EQ(LineAt(text, 28, &file), 12); // "last"
    EXPECT_EQ(LineAt(text, 52, &file), 4);  // "end"
    EXPECT_EQ(file, "other.qxs");
    LineTableEntry entry{0, 23};
    EXPECT_EQ(Code_GetSourceLine(&entry, text, nullptr), 11); // no copy asked for

    // At the very start of a line it is not where directives are looked for.
    static const char plain[] = "one\n#line lib.qxs 10\nnext";
    EXPECT_EQ(LineAt(plain, 21, &file), 3);
    EXPECT_EQ(file, "");
}

std::string TextAt(const char* text, int32_t position) {
    LineTableEntry entry{0, position};
    return Code_GetLineText(&entry, text);
}

TEST(LineTextTest, TheLineHoldingThePosition) {
    static const char text[] = "first\nsecond line\nthird";
    EXPECT_EQ(TextAt(text, 0), "first");
    EXPECT_EQ(TextAt(text, 5), "first"); // its line feed
    EXPECT_EQ(TextAt(text, 6), "second line");
    EXPECT_EQ(TextAt(text, 20), "third");
    // A position past the end gives the last line here, whereas Code_GetSourceLine answers -1.
    EXPECT_EQ(TextAt(text, 1000), "third");
    EXPECT_STREQ(Code_GetLineText(nullptr, text), "<unknown source line>");
}

TEST(LineTextTest, ALongLineIsCutOnACodePointBoundary) {
    std::string line;
    for (int i = 0; i < 150; ++i) line += "\xC3\xA9"; // 300 bytes of two-byte characters
    const std::string text = "x\n" + line + "\ny";
    const std::string shown = TextAt(text.c_str(), 5);
    EXPECT_LE(shown.size(), 255u);
    // The limit of 255 bytes would split the 128th two-byte character, so the cut falls after 127
    // of them, at 254.
    EXPECT_EQ(shown, line.substr(0, 254));
    std::string three;
    for (int i = 0; i < 100; ++i) three += "\xE2\x82\xAC"; // 300 bytes of three-byte characters
    // Here 85 characters of three bytes fill the 255 bytes exactly, and nothing more is dropped.
    EXPECT_EQ(TextAt(three.c_str(), 0), three.substr(0, 255));
}

TEST(SourceLineTest, SplitTextsAreForgottenAtShutdown) {
    static const char text[] = "a\nb";
    EXPECT_EQ(LineAt(text, 2), 2);
    SourceLines_Free();
    // The second call finds nothing left to release and must be harmless. The lookup after it has
    // to work from the text again.
    SourceLines_Free();
    EXPECT_EQ(LineAt(text, 2), 2);
    SourceLines_Free();
}

} // namespace
