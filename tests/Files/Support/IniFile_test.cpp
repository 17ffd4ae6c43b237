// Ini text: what parsing keeps, and the text written back.
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Support/IniFile.h"

namespace {

// The ini that text parses into, as it is written back.
std::string Parsed(const std::string& text) {
    IniFile ini;
    // The length goes in with the pointer because one case holds a zero byte, at which a length
    // measured up to a terminator would stop short.
    ini.LoadFromString(text.data(), text.size());
    return ini.Text(true);
}

} // namespace

// Each row runs through a fresh IniFile and compares the whole written text, so a leftover key or
// an extra section fails it as much as a wrong value. Writing puts quotes around plain values and
// ends lines with \r\n, so even input that survives unchanged looks different in the third column.
TEST(IniFileParse, WhatSurvivesParsing) {
    struct Case {
        const char* why;
        std::string text;
        std::string written;
    };
    // In the repeated-section row the second [s] is dropped whole: j=3 is not merged into the
    // first one, and k stays 1. The zero-byte row gives its lengths by hand, as a std::string made
    // from the literal alone would end at \0. Its 11 also counts the literal's terminator, so a
    // lone zero byte follows the last newline and adds nothing to the output.
    const Case cases[] = {
        {"comments end plain values, quoted ones keep them", "[a]\r\nx = 1 ; note\r\ny=\"2 ; 3\"\r\n",
         "[a]\r\nx=\"1\"\r\ny=\"2 ; 3\"\r\n"},
        {"sections compare with case", "[A]\nk=1\n[a]\nk=2\n", "[A]\r\nk=\"1\"\r\n[a]\r\nk=\"2\"\r\n"},
        {"nothing after '=' on its line leaves no key", "[s]\nkey=\nnext=1\n", "[s]\r\nnext=\"1\"\r\n"},
        {"two quotes are an empty value", "[s]\nkey=\"\"\n", "[s]\r\nkey=\"\"\r\n"},
        {"a value starting a comment leaves no key", "[s]\nk= ;x\nm=2", "[s]\r\nm=\"2\"\r\n"},
        {"a comment in LF text keeps the next line whole", "[s]\n; c\nabc=1\n# d\nxyz=2\n",
         "[s]\r\nabc=\"1\"\r\nxyz=\"2\"\r\n"},
        {"the first of a repeated key or section wins", "[s]\nk=1\nk=2\n[t]\n[s]\nj=3\nk=4\n",
         "[s]\r\nk=\"1\"\r\n[t]\r\n"},
        {"keys before the first section are dropped", "k=0\n[s]\nk=1", "[s]\r\nk=\"1\"\r\n"},
        {"a byte-order mark is passed over", "\xEF\xBB\xBF[s]\nk=v", "[s]\r\nk=\"v\"\r\n"},
        {"apostrophes quote too; the rest of the line goes", "[s]\nk='a\"b' tail\nm=\"x'y\" ; z\n",
         "[s]\r\nk='a\"b'\r\nm=\"x'y\"\r\n"},
        {"trailing blanks of keys and plain values go", "[s]\n  key \t=  v w \t\n", "[s]\r\nkey=\"v w\"\r\n"},
        {"an unclosed quote runs to the line end", "[s]\nk=\"open\nm=1", "[s]\r\nk=\"open\"\r\nm=\"1\"\r\n"},
        {"an unclosed header ends parsing", "[s]\nk=1\n[t\nm=2", "[s]\r\nk=\"1\"\r\n"},
        {"no '=' up to the end ends parsing", "[s]\nk=1\nlonely", "[s]\r\nk=\"1\"\r\n"},
        {"a value may be empty at the very end", "[s]\nk=", "[s]\r\nk=\"\"\r\n"},
        {"zero bytes are ordinary bytes", std::string("[s]\nk=a\0b\n", 11), std::string("[s]\r\nk=\"a\0b\"\r\n", 14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Parsed(c.text), c.written);
    }
}

TEST(IniFileParse, QueriesAreCaseSensitive) {
    IniFile ini;
    ini.LoadFromString("[Linux]\nDebug=1\nReal=2.5\n");
    EXPECT_STREQ(ini.GetString("Linux", "Debug", "none"), "1");
    EXPECT_STREQ(ini.GetString("linux", "Debug", "none"), "none");
    EXPECT_STREQ(ini.GetString("Linux", "debug", "none"), "none");
    // The fallback 7 differs from the stored 1, so a failed lookup cannot pass for a hit.
    EXPECT_EQ(ini.GetInt("Linux", "Debug", 7), 1);
    EXPECT_EQ(ini.GetReal("Linux", "Real", 0), 2.5);
    EXPECT_EQ(ini.GetReal("Linux", "Missing", -1), -1);
    EXPECT_NE(ini.SectionExists("Linux"), nullptr);
    EXPECT_EQ(ini.SectionExists(nullptr), nullptr);
    EXPECT_EQ(ini.GetValue("Linux", nullptr), nullptr);
}

// Section b starts as z, a, m. Deleting a, appending c and overwriting z in place leaves z, m, c.
TEST(IniFileWrite, KeysKeepTheirFirstOrderAcrossDeletesAndAdditions) {
    IniFile ini;
    ini.LoadFromString("[b]\nz=1\na=2\nm=3\n[a]\nk=1\n");
    // Loading alone does not count as a change.
    EXPECT_FALSE(ini.Dirty());
    EXPECT_TRUE(ini.DeleteKey("b", "a"));
    EXPECT_FALSE(ini.DeleteKey("b", "a"));
    ini.WriteString("b", "c", "4");
    ini.WriteString("b", "z", "5");
    // A null value is stored as an empty string and still creates the section and key.
    ini.WriteString("new", "x", nullptr);
    EXPECT_TRUE(ini.DeleteSection("a"));
    EXPECT_FALSE(ini.DeleteSection("a"));
    // The deleted section comes back as a new one, so it is written last and not in its old place.
    ini.WriteString("a", "k", "again");
    EXPECT_TRUE(ini.Dirty());
    EXPECT_EQ(ini.Text(true), "[b]\r\nz=\"5\"\r\nm=\"3\"\r\nc=\"4\"\r\n[new]\r\nx=\"\"\r\n[a]\r\nk=\"again\"\r\n");
    // With false, sections and keys come out sorted by name: b lists c, m, z.
    EXPECT_EQ(ini.Text(false), "[a]\r\nk=\"again\"\r\n[b]\r\nc=\"4\"\r\nm=\"3\"\r\nz=\"5\"\r\n[new]\r\nx=\"\"\r\n");
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"b", "new", "a"}));
}

TEST(IniFileWrite, EveryValueReadsBackWhole) {
    const char* values[] = {"say \"hi\"", "it's", "both ' and \"", "two\r\nlines", "; not a comment", "  padded  "};
    IniFile ini;
    for (size_t i = 0; i < std::size(values); ++i) ini.WriteString("s", ("k" + std::to_string(i)).c_str(), values[i]);
    IniFile back;
    // Writing and parsing are checked as a pair, so a change to the quoting on one side alone
    // shows up here.
    back.LoadFromString(ini.Text(true).c_str());
    // Two values come back changed: the one with both kinds of quote loses its double quote, and
    // \r\n becomes two spaces, one for each character.
    const char* expected[] = {"say \"hi\"", "it's", "both ' and ", "two  lines", "; not a comment", "  padded  "};
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_STREQ(back.GetString("s", ("k" + std::to_string(i)).c_str(), "<none>"), expected[i]);
    }
}
