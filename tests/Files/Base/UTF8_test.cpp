#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/UTF8.h"

namespace {

TEST(Utf8, DecodeByLeadByte) {
    struct Case {
        const char* bytes;
        uint32_t codePoint;
        int advance;
    };
    for (const Case& c : {
             Case{"A", 0x41, 1},
             Case{"\xC3\xA9", 0xE9, 2},
             Case{"\xE2\x82\xAC", 0x20AC, 3},
             Case{"\xF0\x9F\x98\x80", 0x1F600, 4},
             Case{"\xFF\x80\x80", 0xF000, 3}, // 0xF8-0xFF are 3-byte leads
             Case{"\x80\x41", 0x01, 2},       // a stray continuation byte leads 2 bytes
             Case{"\xE2\x41\x42", 0x2042, 3}, // following bytes are not validated
             Case{"", 0, 1},                  // the terminator itself decodes as 0
             Case{"\xE2", 0x2000, 1},         // a NUL inside a sequence ends it there
             Case{"\xF0\x9F", 0x1F000, 2},
             Case{"\xC3", 0xC0, 1},
         }) {
        const char* p = c.bytes;
        EXPECT_EQ(Utf8_DecodeChar(&p), c.codePoint) << c.bytes;
        EXPECT_EQ(p - c.bytes, c.advance) << c.bytes;
        EXPECT_EQ(Utf8_DecodeCharAt(c.bytes), c.codePoint);
        const char* q = c.bytes;
        EXPECT_EQ(Utf8_Next(&q), c.bytes + c.advance);
    }
    EXPECT_EQ(Utf8_LeadSize("\xFF"), 3);
    EXPECT_EQ(Utf8_LeadSize("\xF4"), 4);
}

TEST(Utf8, LoopsOverTruncatedTextStopAtTheTerminator) {
    // The lead byte announces more bytes than the text holds; the bytes behind the terminator must
    // never be read (a separate allocation of exactly the text makes AddressSanitizer watch).
    for (const char* text : {"ab\xF0", "\xE2\x82", "x\xC3"}) {
        std::vector<char> exact(text, text + strlen(text) + 1);
        const char* p = exact.data();
        int count = 0;
        while (Utf8_DecodeChar(&p) != 0) ++count;
        // The loop ends on the terminator (or on a cut sequence whose bits are all zero) and never
        // moves further than one past it.
        EXPECT_LE(p, exact.data() + exact.size()) << text;
        EXPECT_LE(count, 2);
        p = exact.data();
        while (*p != 0) Utf8_Next(&p);
        EXPECT_EQ(p, exact.data() + exact.size() - 1);
    }
}

TEST(Utf8, EncodeAndCharSize) {
    struct Case {
        uint32_t codePoint;
        int size;
        const char* bytes;
    };
    for (const Case& c : {Case{0x7F, 1, "\x7F"}, Case{0x80, 2, "\xC2\x80"}, Case{0x7FF, 2, "\xDF\xBF"},
                          Case{0x800, 3, "\xE0\xA0\x80"}, Case{0xFFFF, 3, "\xEF\xBF\xBF"},
                          Case{0x10000, 4, "\xF0\x90\x80\x80"}, Case{0x10FFFF, 4, "\xF4\x8F\xBF\xBF"}}) {
        EXPECT_EQ(Utf8_CharSize(c.codePoint), c.size) << c.codePoint;
        char buffer[8] = {};
        EXPECT_EQ(Utf8_EncodeCharToBuffer(buffer, c.codePoint), c.size);
        EXPECT_STREQ(buffer, c.bytes);
        char* out = buffer;
        Utf8_EncodeChar(&out, c.codePoint);
        EXPECT_EQ(out - buffer, c.size);
        EXPECT_EQ(Utf8_DecodeCharAt(buffer), c.codePoint);
    }
}

TEST(Utf8, LengthCountsCodePointsAtEveryAlignment) {
    const std::string base =
        "h\xC3\xA9llo \xE2\x82\xAC\xF0\x9F\x98\x80 w\xC3\xB6rld and some plain ascii text";
    const int64_t expected = 40;
    alignas(8) char buffer[128];
    for (size_t offset = 0; offset < 8; ++offset) {
        memcpy(buffer + offset, base.c_str(), base.size() + 1);
        EXPECT_EQ(Utf8_Length(buffer + offset), expected) << offset;
    }
    EXPECT_EQ(Utf8_Length("\xE2\x82\xAC\x41"), 2);
    EXPECT_EQ(Utf8_Length(""), 0);
    char copy[128];
    EXPECT_EQ(Utf8_Copy(copy, base.c_str()), copy);
    EXPECT_EQ(base, copy);
}

TEST(Utf8, Comparisons) {
    EXPECT_EQ(Utf8_CompareNoCase("ABC", "abc"), 0);
    EXPECT_LT(Utf8_Compare("ABC", "abc"), 0);
    EXPECT_EQ(Utf8_Compare("abc", "abc"), 0);
    EXPECT_EQ(Utf8_Compare("ab", "abc"), -'c');
    EXPECT_EQ(Utf8_Compare("\xE2\x82\xAC", "\xC3\xA9"), 0x20AC - 0xE9);
    // No-case result is the difference of the original code points.
    EXPECT_EQ(Utf8_CompareNoCase("a", "B"), 'a' - 'B');
    struct Case {
        const char *a, *b;
        int32_t n;
        int32_t expected;
    };
    for (const Case& c :
         {Case{"ax", "ay", 1, 0}, Case{"ax", "ay", 0, 0}, Case{"ax", "ay", 2, 'x' - 'y'},
          Case{"abc", "abd", 2, 0}, Case{"abc", "xbc", 3, 'a' - 'x'}, Case{"a", "abc", 3, -'b'}}) {
        EXPECT_EQ(Utf8_CompareN(c.a, c.b, c.n), c.expected) << c.a << " " << c.b << " " << c.n;
    }
}

TEST(Utf8, FindSubstringAndLastOf) {
    const char* text = "h\xC3\xA9llo w\xC3\xB6rld w\xC3\xB6";
    EXPECT_EQ(Utf8_FindSubstring(text, "w\xC3\xB6"), text + 7);
    EXPECT_EQ(Utf8_FindSubstring(text, "h"), text);
    EXPECT_EQ(Utf8_FindSubstring(text, "w\xC3\xB6x"), nullptr);
    EXPECT_EQ(Utf8_FindSubstring("ab", "abc"), nullptr);
    EXPECT_EQ(Utf8_FindSubstring(text, ""), nullptr);

    const char* path = "dir\\sub/file\\name.txt";
    EXPECT_EQ(Utf8_FindLastOf(path, '/', '\\'), path + 12);
    EXPECT_EQ(Utf8_FindLastOf(path, '/', '/'), path + 7);
    EXPECT_EQ(Utf8_FindLastOf("none", '/', '\\'), nullptr);
    EXPECT_EQ(Utf8_FindLastOf("", '/', '\\'), nullptr);
}

TEST(Utf8, IsSpace) {
    struct Case {
        const char* text;
        bool space;
    };
    for (const Case& c :
         {Case{"\t", true}, Case{"\r", true}, Case{" ", true}, Case{"\xC2\x85", true}, Case{"\xC2\xA0", true},
          Case{"\xE2\x80\x8D", true}, Case{"\xE2\x80\x8E", false}, Case{"\xE3\x80\x80", true},
          Case{"\xEF\xBB\xBF", true}, Case{"a", false}, Case{"\x0E", false}, Case{"", false}}) {
        EXPECT_EQ(Utf8_IsSpace(c.text), c.space) << int(uint8_t(c.text[0]));
    }
}

} // namespace

namespace {

// Stepping by Utf8_Next one sequence at a time, the way the counted steps must agree with.
const char* SlowStepTo(const char* p, const char* target, const char* end, int64_t* count) {
    while (p < target && p < end) {
        Utf8_Next(&p);
        ++*count;
    }
    return p;
}

const char* SlowStepN(const char* p, const char* end, int64_t n, int64_t* count) {
    while (*count < n && p < end) {
        Utf8_Next(&p);
        ++*count;
    }
    return p;
}

// Texts made of well-formed characters and of stray, cut and invalid bytes, in runs long enough for
// the word-at-a-time counting to take part.
std::vector<std::string> SteppingTexts() {
    const char* const pieces[] = {"a", "bcdefgh", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x80",
                                  "\xbf", "\xc3", "\xe2\x82", "\xf0\x9f", "\xff", "\xf8", "\xfe\x80\x80"};
    // Long ASCII runs around a character, a stray byte and a cut sequence.
    std::vector<std::string> texts = {"", "abc", std::string(40, 'x'),
                                      std::string(150, 'a') + "\xc3\xa9" + std::string(100, 'b'),
                                      std::string(70, 'x') + "\xff" + std::string(131, 'y'),
                                      std::string(96, 'z') + "\xe2\x82" + std::string(64, 'w') + "\xf0"};
    uint32_t seed = 12345;
    for (int t = 0; t < 300; ++t) {
        std::string text;
        const int count = int(seed % (t % 2 == 0 ? 40 : 120));
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Mostly well-formed pieces, so that long valid runs occur.
            const uint32_t pick = (seed >> 16) % 100;
            text += pieces[pick < 85 ? pick % 5 : 5 + pick % 8];
        }
        seed = seed * 1103515245u + 12345u;
        texts.push_back(text);
    }
    return texts;
}

// Every width of word the counting has (the wider ones only where the processor has them).
class Utf8Stepping : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { Utf8_UseWordBytes(GetParam()); }
    void TearDown() override { Utf8_UseWordBytes(64); }
};

INSTANTIATE_TEST_SUITE_P(WordWidths, Utf8Stepping, ::testing::Values(16, 32, 64));

TEST_P(Utf8Stepping, CountedSteppingAgreesWithSteppingOneSequenceAtATime) {
    for (const std::string& text : SteppingTexts()) {
        const char* begin = text.c_str();
        const char* end = begin + text.size();
        int64_t notContinuation = 0;
        for (char c : text) notContinuation += (uint8_t(c) & 0xC0) != 0x80;
        ASSERT_EQ(Utf8_Length(begin), notContinuation) << testing::PrintToString(text);
        for (size_t t = 0; t <= text.size() + 1; ++t) {
            int64_t fast = 0, slow = 0;
            const char* target = begin + std::min(t, text.size());
            const char* a = Utf8_StepTo(begin, target, end, &fast);
            const char* b = SlowStepTo(begin, target, end, &slow);
            ASSERT_EQ(a - begin, b - begin) << testing::PrintToString(text) << " to " << t;
            ASSERT_EQ(fast, slow) << testing::PrintToString(text) << " to " << t;
        }
        for (int64_t n = 0; n <= int64_t(text.size()) + 1; ++n) {
            int64_t fast = 0, slow = 0;
            const char* a = Utf8_StepN(begin, end, n, &fast);
            const char* b = SlowStepN(begin, end, n, &slow);
            ASSERT_EQ(a - begin, b - begin) << testing::PrintToString(text) << " n " << n;
            ASSERT_EQ(fast, slow) << testing::PrintToString(text) << " n " << n;
        }
    }
}

// The class of a text read sequence by sequence: a NUL, a continuation byte where a sequence should
// start, or a lead without all its continuation bytes before the end makes it other.
Utf8TextClass SlowClass(const std::string& text) {
    bool ascii = true;
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = uint8_t(text[i]);
        if (b == 0 || (b & 0xC0) == 0x80) return UTF8_TEXT_OTHER;
        if (b >= 0x80) ascii = false;
        const size_t length = size_t(Utf8_LeadSize(text.c_str() + i));
        for (size_t k = 1; k < length; ++k)
            if (i + k >= text.size() || (uint8_t(text[i + k]) & 0xC0) != 0x80) return UTF8_TEXT_OTHER;
        i += length;
    }
    return ascii ? UTF8_TEXT_ASCII : UTF8_TEXT_WELL_FORMED;
}

TEST_P(Utf8Stepping, ClassesAndContinuationCountsAgreeWithReadingSequenceBySequence) {
    std::vector<std::string> texts = SteppingTexts();
    // A NUL in ASCII and in well-formed text, early and late; runs long enough for the counters to be
    // summed more than once on the way.
    texts.push_back(std::string(100, 'a') + '\0' + std::string(100, 'b'));
    texts.push_back("\xc3\xa9" + std::string(300, 'a') + '\0');
    std::string big;
    while (big.size() < 40000) big += "na\xc3\xafve \xe6\x97\xa5\xf0\x9f\x98\x80 plain ";
    texts.push_back(big);
    texts.push_back(big + "\xe2\x82");
    texts.push_back(std::string(20000, 'q'));
    texts.push_back(std::string(20000, 'q') + "\xc3\xa9");
    for (const std::string& text : texts) {
        int64_t continuation = 0;
        for (char c : text) continuation += (uint8_t(c) & 0xC0) == 0x80;
        // Every start, so that the wide words meet the text at every alignment and both counters
        // and the ASCII skip see their ends.
        for (size_t from = 0; from < std::min<size_t>(text.size(), 40); ++from) {
            const std::string rest = text.substr(from);
            const char* begin = text.c_str() + from;
            const char* end = text.c_str() + text.size();
            ASSERT_EQ(Utf8_Classify(begin, end), SlowClass(rest)) << testing::PrintToString(rest);
            int64_t sequences = -7;
            const Utf8TextClass c = Utf8_ClassifyCounting(begin, end, &sequences);
            ASSERT_EQ(c, SlowClass(rest)) << testing::PrintToString(rest);
            // Known forms have one sequence per byte that is no continuation byte; other text is
            // left uncounted.
            ASSERT_EQ(sequences, c == UTF8_TEXT_OTHER ? -7 : int64_t(rest.size()) - continuation)
                << testing::PrintToString(rest);
            ASSERT_EQ(Utf8_CountContinuation(begin, end), continuation) << testing::PrintToString(rest);
            // A byte of the text's own (its last, one near its start) and one it lacks.
            for (const char wanted : {text.back(), text[std::min<size_t>(text.size() - 1, from + 3)], char(0x7F)}) {
                const char* hit = static_cast<const char*>(memchr(begin, wanted, size_t(end - begin)));
                int64_t before = 0;
                for (const char* q = begin; q < (hit != nullptr ? hit : end); ++q) before += (uint8_t(*q) & 0xC0) == 0x80;
                int64_t counted = 5;
                ASSERT_EQ(Utf8_FindByteCounting(begin, end, wanted, &counted), hit) << testing::PrintToString(rest);
                ASSERT_EQ(counted, 5 + before) << testing::PrintToString(rest);
            }
            if ((uint8_t(text[from]) & 0xC0) == 0x80) --continuation;
        }
    }
    EXPECT_EQ(Utf8_Classify("", ""), UTF8_TEXT_ASCII);
    EXPECT_EQ(Utf8_CountContinuation("", ""), 0);
}

TEST_P(Utf8Stepping, AByteFoundAnywhereInTheWordsGetsTheContinuationBytesBeforeIt) {
    // Mixed text without the byte looked for; long enough for the counters to be summed on the way.
    std::string base;
    while (base.size() < 33000) base += "\xc3\xa9x\xe6\x97\xa5 ";
    // Places in the first and second word of a step, on their edges, and after the first sum.
    for (const size_t at :
         {0, 1, 31, 32, 63, 64, 65, 100, 127, 128, 129, 255, 256, 32639, 32640, 32641, 32700}) {
        const std::string text = base.substr(0, at) + "!" + base.substr(at);
        int64_t before = 0;
        for (size_t i = 0; i < at; ++i) before += (uint8_t(text[i]) & 0xC0) == 0x80;
        int64_t counted = 3;
        const char* begin = text.c_str();
        ASSERT_EQ(Utf8_FindByteCounting(begin, begin + text.size(), '!', &counted), begin + at)
            << "at " << at;
        ASSERT_EQ(counted, 3 + before) << "at " << at;
    }
}

TEST_P(Utf8Stepping, SequencesOnTheEdgesOfWordsAreSteppedAndClassifiedAsOneByOne) {
    // One sequence (or a stray or cut one, or a NUL) put at each place around the edges of 16-, 32-,
    // 64- and 256-byte steps, in ASCII and in mixed text, so that a lead's continuation bytes run into
    // the next word by every count, and a word opens on bytes the last one still owed, or on bytes it
    // did not owe.
    struct Piece {
        std::string bytes;
        const char* what;
    };
    const Piece pieces[] = {
        {"\xc3\xa9", "2-byte"},         {"\xe2\x82\xac", "3-byte"},
        {"\xf0\x9f\x98\x80", "4-byte"}, {"\xef\xbf\xbd\xf0\x9f\x98\x80", "3- then 4-byte"},
        {"\x80", "stray continuation"}, {"\xe2\x82", "cut 3-byte"},
        {"\xf0\x9f\x98", "cut 4-byte"}, {"\xc3\xa9\xa9", "2-byte and a continuation too many"},
        {std::string(1, '\0'), "NUL"},  {std::string(1, '\x7f'), "DEL"}};
    const std::string fills[] = {std::string(600, 'a'), [] {
                                     std::string t;
                                     while (t.size() < 600) t += std::string("\xc3\xa9") + 'b';
                                     return t;
                                 }()};
    for (const std::string& fill : fills) {
        for (const Piece& piece : pieces) {
            for (const size_t at : {13, 14,  15,  16,  29,  30,  31,  32,  61,  62,  63,  64,
                                    65, 125, 126, 127, 128, 255, 256, 257, 300, 511, 512, 599}) {
                size_t place = at;
                while (place > 0 && (uint8_t(fill[place]) & 0xC0) == 0x80) --place;
                const std::string text = fill.substr(0, place) + piece.bytes + fill.substr(place);
                const char* begin = text.c_str();
                const char* end = begin + text.size();
                const std::string label = std::string(piece.what) + " at " + std::to_string(place);
                int64_t sequences = -1;
                const Utf8TextClass c = Utf8_ClassifyCounting(begin, end, &sequences);
                ASSERT_EQ(c, SlowClass(text)) << label;
                if (c != UTF8_TEXT_OTHER) {
                    int64_t slow = 0;
                    SlowStepTo(begin, end, end, &slow);
                    ASSERT_EQ(sequences, slow) << label;
                }
                // Every target and count around the words the piece is in, a sample of the others.
                for (size_t t = 0; t <= text.size(); ++t) {
                    if (t + 70 < place || t > place + 140) {
                        if (t % 17 != 0 && t != text.size()) continue;
                    }
                    int64_t fast = 0, slow = 0;
                    ASSERT_EQ(Utf8_StepTo(begin, begin + t, end, &fast) - begin,
                              SlowStepTo(begin, begin + t, end, &slow) - begin)
                        << label << " to " << t;
                    ASSERT_EQ(fast, slow) << label << " to " << t;
                    fast = slow = 0;
                    ASSERT_EQ(Utf8_StepN(begin, end, int64_t(t), &fast) - begin,
                              SlowStepN(begin, end, int64_t(t), &slow) - begin)
                        << label << " n " << t;
                    ASSERT_EQ(fast, slow) << label << " n " << t;
                }
            }
        }
    }
}

TEST(Utf8, NextBeforeStopsAtTheEnd) {
    const char text[] = "a\xf0\x9f";
    const char* end = text + 3;
    EXPECT_EQ(Utf8_NextBefore(text, end), text + 1);
    EXPECT_EQ(Utf8_NextBefore(text + 1, end), end);
    EXPECT_EQ(Utf8_NextBefore(text + 2, end), end);
}

} // namespace
