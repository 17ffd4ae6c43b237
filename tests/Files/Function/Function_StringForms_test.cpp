// The string builtins' byte-offset roads for text known to be ASCII or well-formed UTF-8 give what
// the general road, which steps sequence by sequence, gives for the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_String.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/ValueMakers.h"

namespace function_string_forms_test {

namespace {

// The bytes in a record of their own block, where the class is kept once asked (texts of 32 bytes and
// more) or worked out at each call (shorter ones).
RValue Kept(const std::string& bytes) {
    RValue v = Str("");
    EXPECT_TRUE(RefString_AppendText(&v, bytes.data(), int32_t(bytes.size())));
    return v;
}

// The bytes in a block the record takes over: a long text there has no class, so the builtins take
// the general road for it.
RValue Taken(const std::string& bytes) {
    char* copy = static_cast<char*>(QX_MALLOC(bytes.size() + 1));
    memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    RValue v;
    RValue_SetUndefined(&v);
    QxSetStringOwned(&v, copy, int32_t(bytes.size()));
    return v;
}

// Another reference to a string value, for a call that releases its arguments.
RValue Share(const RValue& v) {
    RValue copy;
    copy.kind = v.kind;
    copy.flags = v.flags;
    RValue_CopyPayload(&copy, &v);
    return copy;
}

// A builtin's result as text: the number, the text, or the array's texts joined by '|'.
std::string Outcome(RValue result) {
    if ((result.kind & KIND_MASK) == VALUE_REAL) return std::to_string(TakeReal(result));
    if ((result.kind & KIND_MASK) == VALUE_ARRAY) {
        std::string joined = "[";
        for (const std::string& t : TakeTexts(result)) joined += testing::PrintToString(t) + "|";
        return joined + "]";
    }
    return testing::PrintToString(TakeText(result));
}

// One call: the builtin, the place of the text among its arguments, and the other arguments (texts
// made for the call, or numbers).
struct Call {
    const char* name;
    BuiltinFunction f;
    int textAt;
    std::vector<std::string> texts; // the other text arguments, in order
    std::vector<double> numbers;    // then the numbers
};

RValue CallWith(const Call& c, RValue text) {
    std::vector<RValue> args;
    size_t nextText = 0;
    const size_t count = 1 + c.texts.size() + c.numbers.size();
    for (size_t i = 0; i < count; ++i) {
        if (int(i) == c.textAt)
            args.push_back(text);
        else if (nextText < c.texts.size())
            args.push_back(Str(c.texts[nextText++].c_str()));
        else
            args.push_back(Real(c.numbers[i - 1 - c.texts.size()]));
    }
    return CallBuiltin(c.f, std::move(args));
}

// The texts searched: ASCII, well-formed mixed, and the malformed ones that must keep to the general
// road, each long enough for its class to be kept; the needles found at their starts, ends and between
// multi-byte characters.
std::vector<std::string> Haystacks() {
    const std::string ascii = "the quick brown fox, jumps over the lazy dog; abc abc XYZ";
    const std::string mixed = "h\xc3\xa9llo w\xc3\xb6rld \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 abc\xc3\xa9"
                              "\xc3\xa9 caf\xc3\xa9 XYZ";
    return {
        ascii,
        ascii + ascii + ascii,
        "abc" + ascii,
        mixed,
        mixed + mixed,
        "\xc3\xa9" + mixed + "\xf0\x9f\x98\x80",
        "\xe6\x97\xa5" + std::string(40, 'a') + "\xe6\x97\xa5",
        std::string(64, 'a'),
        // Long enough for whole blocks of the wide search before the end, and a needle's first
        // character met forty times before the needle is.
        mixed + mixed + mixed + mixed + mixed + mixed + mixed + mixed + mixed + mixed + "Z",
        [] {
            std::string t;
            for (int i = 0; i < 40; ++i) t += "\xc3\xa9" "b";
            return t + "\xc3\xa9Z";
        }(),
        // Malformed: a stray continuation byte first, a cut sequence last, bytes no sequence begins
        // with, a NUL inside.
        "\xa9" + mixed,
        mixed + "\xe2\x82",
        ascii + "\xff\xfe" + ascii,
        mixed + std::string(1, '\0') + mixed,
        ascii + std::string(1, '\0') + "abc",
    };
}

std::vector<Call> Calls() {
    const char* const needles[] = {"",         "a",  "abc",      "XYZ", "\xc3\xa9", "\xa9", "\xc3",
                                   "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xff", "zz not there", "\xc3\xa9Z", "XYZZ",
                                   "the quick brown fox, jumps over the lazy dog; abc abc XYZ and more"};
    std::vector<Call> calls;
    for (const char* n : needles) {
        calls.push_back({"string_pos", F_StringPos, 1, {n}, {}});
        calls.push_back({"string_count", F_StringCount, 1, {n}, {}});
        calls.push_back({"string_last_pos", F_StringLastPos, 1, {n}, {}});
        for (double start : {-1.0, 0.0, 1.0, 2.0, 5.0, 31.0, 33.0, 58.0, 1000.0})
            calls.push_back({"string_pos_ext", F_StringPosExt, 1, {n}, {start}});
        calls.push_back({"string_split", F_StringSplit, 0, {n}, {}});
        calls.push_back({"string_split", F_StringSplit, 0, {n}, {1.0}});
        calls.push_back({"string_split", F_StringSplit, 0, {n}, {0.0, 2.0}});
    }
    calls.push_back({"string_length", F_StringLength, 0, {}, {}});
    for (double i : {-5.0, 0.0, 1.0, 2.0, 3.0, 10.0, 31.0, 32.0, 33.0, 57.0, 58.0, 59.0, 1000.0}) {
        calls.push_back({"string_char_at", F_StringCharAt, 0, {}, {i}});
        for (double n : {-1.0, 0.0, 1.0, 3.0, 40.0, 100000.0})
            calls.push_back({"string_copy", F_StringCopy, 0, {}, {i, n}});
    }
    return calls;
}

std::string Label(const Call& c, const std::string& text) {
    std::string label = std::string(c.name) + " on " + testing::PrintToString(text);
    for (const std::string& t : c.texts) label += " with " + testing::PrintToString(t);
    for (double d : c.numbers) label += " " + std::to_string(d);
    return label;
}

TEST(StringForms, KnownTextGivesWhatTheGeneralRoadGives) {
    for (const std::string& text : Haystacks()) {
        ASSERT_GE(text.size(), 32u);
        // The general road is taken for the text in a block of its own...
        RValue general = Taken(text);
        ASSERT_EQ(RefString_TextClass(general.pRefString), UTF8_TEXT_UNKNOWN);
        // ... and the byte-offset one for the same bytes in the record's block, where it applies.
        RValue known = Kept(text);
        ASSERT_EQ(RefString_TextClass(known.pRefString), Utf8_Classify(text.data(), text.data() + text.size()));
        for (const Call& c : Calls()) {
            const std::string expected = Outcome(CallWith(c, Share(general)));
            ASSERT_EQ(Outcome(CallWith(c, Share(known))), expected) << Label(c, text);
        }
        RValue_Destroy(&general);
        RValue_Destroy(&known);
    }
}

TEST(StringForms, PositionsOnKnownTextCountCharactersBeforeTheHit) {
    // Results spelled out, so that both roads cannot be wrong together.
    const std::string mixed = std::string(30, 'a') + "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80!" + "b\xc3\xa9";
    struct Case {
        const char* needle;
        double pos;
        double count;
    };
    for (const Case& c : {Case{"!", 34, 1}, Case{"\xc3\xa9", 31, 2}, Case{"\xa9", 0, 0}, Case{"\x97", 0, 0},
                          Case{"a", 1, 30}, Case{"b\xc3\xa9", 35, 1}, Case{"\xf0\x9f\x98\x80", 33, 1}}) {
        RValue text = Kept(mixed);
        ASSERT_EQ(RefString_TextClass(text.pRefString), UTF8_TEXT_WELL_FORMED);
        EXPECT_EQ(TakeReal(CallBuiltin(F_StringPos, {Str(c.needle), Share(text)})), c.pos) << c.needle;
        EXPECT_EQ(TakeReal(CallBuiltin(F_StringCount, {Str(c.needle), text})), c.count) << c.needle;
    }
    RValue text = Kept(mixed);
    EXPECT_EQ(TakeReal(CallBuiltin(F_StringLength, {text})), 36);
}

// Well-formed mixed text of about `bytes` bytes without '!' or '?'.
std::string LongMixed(size_t bytes) {
    std::string t;
    while (t.size() < bytes) t += "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 x ";
    return t;
}

TEST(StringForms, LongKnownTextCountsPlacesFromItsNearestMark) {
    constexpr int64_t kSpan = int64_t(1) << REFSTRING_MARK_SHIFT;
    const std::string base = LongMixed(size_t(3 * kSpan + 5000));
    // Places in the first span, on and around marks, before and after the half-way points (counted
    // forward and back), and at the very end.
    const int64_t places[] = {0,
                              10,
                              kSpan - 2,
                              kSpan - 1,
                              kSpan,
                              kSpan + 1,
                              kSpan + kSpan / 2 - 1,
                              kSpan + kSpan / 2,
                              2 * kSpan - 3,
                              2 * kSpan + 100,
                              3 * kSpan,
                              3 * kSpan + 4000,
                              int64_t(base.size())};
    for (const char* needle : {"!", "!?"}) {
        for (int64_t at : places) {
            // (Put in at the sequence start at or before the place, so the text stays well formed.)
            while (at > 0 && at < int64_t(base.size()) && (uint8_t(base[size_t(at)]) & 0xC0) == 0x80) --at;
            const std::string text = base.substr(0, size_t(at)) + needle + base.substr(size_t(at));
            RValue general = Taken(text);
            RValue known = Kept(text);
            ASSERT_EQ(RefString_TextClass(known.pRefString), UTF8_TEXT_WELL_FORMED);
            double expected = 1;
            for (int64_t i = 0; i < at; ++i) expected += (uint8_t(text[size_t(i)]) & 0xC0) != 0x80;
            // Twice: the first asking makes the marks, the second reads them.
            for (int round = 0; round < 2; ++round) {
                EXPECT_EQ(TakeReal(CallBuiltin(F_StringPos, {Str(needle), Share(known)})), expected)
                    << needle << " at " << at;
            }
            EXPECT_EQ(TakeReal(CallBuiltin(F_StringPos, {Str(needle), Share(general)})), expected)
                << needle << " at " << at;
            // A needle the text lacks, and one beginning with a continuation byte.
            EXPECT_EQ(TakeReal(CallBuiltin(F_StringPos, {Str("!!!"), Share(known)})), 0);
            EXPECT_EQ(TakeReal(CallBuiltin(F_StringPos, {Str("\xa9"), Share(known)})), 0);
            RValue_Destroy(&general);
            RValue_Destroy(&known);
        }
    }
}

TEST(StringForms, LongKnownTextFindsEveryPlaceWhetherOrNotItsMarksAreMade) {
    constexpr int64_t kSpan = int64_t(1) << REFSTRING_MARK_SHIFT;
    const std::string base = LongMixed(size_t(2 * kSpan + 3000));
    struct Case {
        const char* needle;
        int64_t at;
    };
    // Places before, across and past the first mark, for needles whose first byte is rare and for ones
    // whose first bytes occur all through the text (more misses than the byte-by-byte search takes
    // before it goes over to its linear road), and needles of the text's own words, found at their
    // first occurrence rather than where they were put in.
    const Case cases[] = {
        {"!", 3},
        {"!", kSpan - 1},
        {"!?", kSpan - 1},
        {"!???????", kSpan - 3},
        {"\xc3\xa9!", kSpan / 2},
        {"\xc3\xa9!", kSpan - 2},
        {"\xc3\xa9!", kSpan + 9},
        {"x !", 2 * kSpan + 2500},
        {"\xe6\x97\xa5\xe6\x9c\xac !", kSpan + 700},
        {"caf\xc3\xa9", kSpan + 5},
        {"\xf0\x9f\x98\x80 x", 2 * kSpan},
    };
    for (const Case& c : cases) {
        int64_t at = c.at;
        while (at > 0 && (uint8_t(base[size_t(at)]) & 0xC0) == 0x80) --at;
        const std::string text = base.substr(0, size_t(at)) + c.needle + base.substr(size_t(at)) + "?";
        RValue general = Taken(text);
        const double expected = TakeReal(CallBuiltin(F_StringPos, {Str(c.needle), Share(general)}));
        ASSERT_GT(expected, 0) << c.needle << " at " << at;
        // The place asked first, when the text has no marks yet; then again after a search for the
        // "?" at the very end has made them.
        RValue known = Kept(text);
        ASSERT_EQ(RefString_TextClass(known.pRefString), UTF8_TEXT_WELL_FORMED);
        EXPECT_EQ(TakeReal(CallBuiltin(F_StringPos, {Str(c.needle), Share(known)})), expected)
            << c.needle << " at " << at << ", no marks";
        EXPECT_EQ(TakeReal(CallBuiltin(F_StringPos, {Str("?"), Share(known)})),
                  TakeReal(CallBuiltin(F_StringPos, {Str("?"), Share(general)})));
        EXPECT_EQ(TakeReal(CallBuiltin(F_StringPos, {Str(c.needle), Share(known)})), expected)
            << c.needle << " at " << at << ", marks made";
        RValue_Destroy(&general);
        RValue_Destroy(&known);
    }
}

TEST(StringForms, ContinuationBytesBeforeAPlaceComeFromMarksOnlyWhereTheTextKeepsThem) {
    constexpr int64_t kSpan = int64_t(1) << REFSTRING_MARK_SHIFT;
    const std::string text = LongMixed(size_t(2 * kSpan + 77));
    RValue known = Kept(text);
    const int64_t size = int64_t(text.size());
    for (const int64_t at : {int64_t(0), int64_t(1), kSpan / 2, kSpan / 2 + 1, kSpan, kSpan + 5,
                             2 * kSpan - 1, 2 * kSpan, size - 1, size}) {
        EXPECT_EQ(RefString_ContinuationBefore(known.pRefString, at),
                  Utf8_CountContinuation(text.data(), text.data() + at))
            << at;
    }
    // Outside the text; text too short, ASCII, malformed or not in the record's block: no marks.
    EXPECT_EQ(RefString_ContinuationBefore(known.pRefString, -1), -1);
    EXPECT_EQ(RefString_ContinuationBefore(known.pRefString, size + 1), -1);
    RValue shorter = Kept(LongMixed(size_t(kSpan - 100)));
    RValue ascii = Kept(std::string(size_t(kSpan + 10), 'a'));
    RValue malformed = Kept(text + "\xe2\x82");
    RValue taken = Taken(text);
    for (const RValue* v : {&shorter, &ascii, &malformed, &taken})
        EXPECT_EQ(RefString_ContinuationBefore(v->pRefString, 10), -1);
    for (RValue* v : {&known, &shorter, &ascii, &malformed, &taken}) RValue_Destroy(v);
}

TEST(StringForms, AJoinKnowsItsClassOnlyWhereBothPartsKeepTheirs) {
    const std::string ascii(40, 'a');
    const std::string mixed = std::string(38, 'b') + "\xc3\xa9";
    const std::string cutLead = std::string(39, 'c') + "\xc3";
    const std::string cutRest = "\xa9" + std::string(39, 'd');
    struct Case {
        std::string left, right;
    };
    // A cut sequence mended by the join, a sound one broken by it, and the kinds that stay.
    for (const Case& c : {Case{ascii, ascii}, Case{ascii, mixed}, Case{mixed, ascii}, Case{cutLead, cutRest},
                          Case{mixed, cutRest}, Case{cutLead, ascii}, Case{"", mixed}, Case{"x", "y"}}) {
        RValue left = Kept(c.left);
        RValue right = Kept(c.right);
        // Both asked first, so that their classes are kept.
        RefString_TextClass(left.pRefString);
        RefString_TextClass(right.pRefString);
        RefString_Concat(&left, &right);
        const std::string joined = c.left + c.right;
        EXPECT_EQ(RefString_TextClass(left.pRefString), Utf8_Classify(joined.data(), joined.data() + joined.size()))
            << testing::PrintToString(joined);
        // The length a join keeps with its class is its parts' together (the general count where
        // the join's class is left to be asked).
        EXPECT_EQ(TakeReal(CallBuiltin(F_StringLength, {Share(left)})), double(Utf8_Length(joined.c_str())))
            << testing::PrintToString(joined);
        RValue_Destroy(&left);
        RValue_Destroy(&right);
    }
}

} // namespace

} // namespace function_string_forms_test
