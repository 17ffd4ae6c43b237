/*
 * Checks the Base64 encoder and decoder against small tables of known text, against libcrypto's
 * EVP_EncodeBlock on random bytes, and against destinations that are exact or too short.
 * Destinations are often filled with a marker byte first, so a write beyond the expected end shows
 * as a changed marker. The random generators have fixed seeds, so a failing length fails again
 * with the same bytes. Encoder failures are observed in two ways: through the captured script
 * error, and through a temporary replacement of the platform's error call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

#include "Files/Base/Base64.h"
#include "Platform/PlatformOutput.h"
#include "support/CaptureStdout.h"
#include "support/ScriptErrors.h"

namespace {

// Twice the input plus 8 leaves room at every length: n bytes encode to 4 * ((n + 2) / 3)
// characters and a terminator, so 1 byte needs 5 of 10 and 70 bytes need 97 of 148. Returning the
// buffer as a C string relies on that terminator; without it the 'x' fill would follow the text.
std::string Encode(const std::string& bytes) {
    std::vector<char> out(bytes.size() * 2 + 8, 'x');
    EXPECT_TRUE(Base64_Encode(bytes.data(), int32_t(bytes.size()), out.data(), int32_t(out.size())));
    return out.data();
}

TEST(Base64, EncodeGroupsAndFill) {
    struct Case {
        std::string in, out;
    };
    // The 0xFF 0xFE 0x00 case gives its length explicitly, because a plain literal would end at
    // the zero byte. It also reaches the '/' end of the alphabet: the bits split into 63, 63, 56
    // and 0, giving "//4A".
    for (const Case& c : {Case{"", ""}, Case{"M", "TQ=="}, Case{"Ma", "TWE="}, Case{"Man", "TWFu"},
                          Case{std::string("\xFF\xFE\x00", 3), "//4A"}, Case{"Many h", "TWFueSBo"}}) {
        EXPECT_EQ(Encode(c.in), c.out) << c.in;
    }
}

TEST(Base64, AgreesWithLibcryptoAndRoundTrips) {
    std::mt19937 rng(3);
    for (int n = 0; n < 70; ++n) {
        std::vector<uint8_t> in(static_cast<size_t>(n));
        for (auto& b : in) b = uint8_t(rng());
        // EVP_EncodeBlock writes a terminator after the text, hence the one extra byte.
        std::vector<unsigned char> expected(size_t(4 * ((n + 2) / 3) + 1));
        EVP_EncodeBlock(expected.data(), in.data(), n);
        const std::string encoded = Encode(std::string(in.begin(), in.end()));
        EXPECT_EQ(encoded, reinterpret_cast<char*>(expected.data())) << n;
        EXPECT_EQ(base64_decoded_length(encoded.c_str()), n) << n;
        // The extra byte is for the terminator. It starts as 0xCC, so the zero checked at the end
        // must have been written by the decoder.
        std::vector<uint8_t> back(size_t(n) + 1, 0xCC);
        EXPECT_EQ(Base64_Decode(encoded.c_str(), n + 1, back.data(), true), n);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), back.begin())) << n;
        EXPECT_EQ(back[size_t(n)], 0);
    }
}

TEST(Base64, AgreesWithLibcryptoForEveryShortLengthAndLongInputs) {
    std::vector<int> lengths;
    for (int n = 0; n <= 130; ++n) lengths.push_back(n);
    // The first three lengths leave remainders 0, 1 and 2 when divided by 3, so each kind of
    // padding is met on a long input; the last, 4194303, is again a multiple of 3.
    for (int n : {3 << 20, (3 << 20) + 1, (3 << 20) + 2, (4 << 20) - 1}) lengths.push_back(n);
    std::mt19937 rng(19);
    for (int n : lengths) {
        std::vector<uint8_t> in(static_cast<size_t>(n));
        for (auto& b : in) b = uint8_t(rng());
        const size_t encodedSize = size_t(4 * ((n + 2) / 3));
        std::vector<unsigned char> expected(encodedSize + 1);
        EVP_EncodeBlock(expected.data(), in.data(), n);
        // Exactly the room the encoding needs.
        std::vector<char> encoded(encodedSize + 1, 'x');
        ASSERT_TRUE(Base64_Encode(in.data(), n, encoded.data(), int32_t(encoded.size()))) << n;
        ASSERT_EQ(std::memcmp(encoded.data(), expected.data(), encodedSize + 1), 0) << n;
        // Decoding into exactly n bytes, no terminator: every byte back and nothing beyond.
        std::vector<uint8_t> back(size_t(n) + 8, 0xCC);
        ASSERT_EQ(Base64_Decode(encoded.data(), n, back.data(), false), n) << n;
        ASSERT_TRUE(std::equal(in.begin(), in.end(), back.begin())) << n;
        // Eight spare bytes follow the n decoded ones. The decoder was told the size is n, so they
        // must keep their fill.
        for (size_t i = size_t(n); i < back.size(); ++i) ASSERT_EQ(back[i], 0xCC) << n;
    }
}

TEST(Base64, DecodeStopsAtTheFirstCharacterOutsideTheAlphabetAnywhere) {
    // 12 groups of text; a stop character at each position keeps the whole groups before it and, for
    // a group it ends after 2 or 3 characters, 1 or 2 more bytes.
    std::mt19937 rng(23);
    // 36 bytes are exactly 12 groups of 3, so the 48 characters contain no '=' padding and the
    // only stop character in a text is the one the loop puts there.
    std::vector<uint8_t> in(36);
    for (auto& b : in) b = uint8_t(rng());
    std::vector<char> text(49);
    ASSERT_TRUE(Base64_Encode(in.data(), 36, text.data(), int32_t(text.size())));
    // '\x80' has its top bit set and is negative where char is signed, so it covers a character
    // that must not be used as a signed table index.
    for (char stop : {'!', '=', ' ', '\n', '\x80'}) {
        for (size_t at = 0; at < 48; ++at) {
            std::string cut(text.data(), 48);
            cut[at] = stop;
            // Each whole group of 4 characters before the stop gives 3 bytes. With the stop at 7,
            // one group gives 3 and the three characters after it give 2 more, so 5 are kept; at
            // 5, the single leftover character holds only 6 bits and adds nothing, so 3 are kept.
            const size_t keep = at / 4 * 3 + (at % 4 == 3 ? 2 : at % 4 == 2 ? 1 : 0);
            std::vector<uint8_t> out(64, 0xCC);
            ASSERT_EQ(Base64_Decode(cut.c_str(), 64, out.data(), false), int32_t(keep)) << at << " " << int(stop);
            EXPECT_TRUE(std::equal(in.begin(), in.begin() + std::ptrdiff_t(keep), out.begin())) << at;
            for (size_t i = keep; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << at;
            // A terminator in its place stops the same way.
            const std::string prefix = cut.substr(0, at);
            ASSERT_EQ(Base64_Decode(prefix.c_str(), 64, out.data(), false), int32_t(keep)) << at;
        }
    }
}

TEST(Base64, ShortDestinationRaisesAndWritesNothing) {
    char out[8];
    memset(out, 'x', sizeof out);
    std::optional<std::string> error = CaptureScriptError([&] { Base64_Encode("abcd", 4, out, 8); });
    {
        ScopedSuppressErrors suppressed; // where the raiser returns, the encoder reports failure
        EXPECT_FALSE(Base64_Encode("abcd", 4, out, 8)); // needs 8 + 1
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(error.value_or("<none>"),
              "base64_encode:: error too small a buffer passed in to base64_encode, "
              "encoded size 8, buffer size 8\n");
    // Both failed calls used this buffer, so unchanged fill shows that the size is checked before
    // the first character is written.
    for (char c : out) EXPECT_EQ(c, 'x');
    char exact[9];
    EXPECT_TRUE(Base64_Encode("abcd", 4, exact, 9));
    EXPECT_STREQ(exact, "YWJjZA==");
}

// The encoder sits below the error raiser: its error must reach whatever start-up installed as the
// platform's error call, with the largest sizes formatted whole.
TEST(Base64, ShortDestinationGoesThroughThePlatformErrorCall) {
    // Static, because the replacement error call is a plain function pointer and its lambda cannot
    // capture a local. The list outlives the test, so it is cleared before use.
    static std::vector<std::string> raised;
    raised.clear();
    const PlatformOutputCalls saved = g_PlatformOutputCalls;
    g_PlatformOutputCalls.raiseError = [](const char* text) { raised.emplace_back(text); };
    char out[4];
    const bool shortResult = Base64_Encode("abcd", 4, out, 4);
    std::vector<char> big(16);
    // The source really holds only two bytes, so the call must fail on the sizes before reading
    // its input. The full encoding would take 2863311532 characters, more than an int32_t holds,
    // and the message expected below reports it as 2147483647.
    const bool hugeResult = Base64_Encode("x", INT32_MAX, big.data(), INT32_MIN);
    // Put back before the expectations, so that nothing after this point reports into the test's
    // list.
    g_PlatformOutputCalls = saved;
    EXPECT_FALSE(shortResult);
    EXPECT_FALSE(hugeResult);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0], "base64_encode:: error too small a buffer passed in to base64_encode, "
                         "encoded size 8, buffer size 4\n");
    EXPECT_EQ(raised[1], "base64_encode:: error too small a buffer passed in to base64_encode, "
                         "encoded size 2147483647, buffer size -2147483648\n");
}

TEST(Base64, DecodeWritesOnlyInsideTheDestination) {
    struct Case {
        const char* text;
        int32_t size;
        bool terminate;
        std::string expected; // the destination's bytes; '#' stands for untouched
        int32_t result;
    };
    // Whole groups come before the terminator: "TWFu" into 3 bytes gives "Man" with no zero after
    // it. A partial last group gives way instead: "TWE=" into 2 bytes keeps "M" and a zero, and
    // the result counts 1.
    for (const Case& c : {
             Case{"TWFu", 4, true, std::string("Man\0", 4), 3},
             Case{"TWFu", 3, true, "Man", 3},
             Case{"TWFu", 3, false, "Man", 3},
             Case{"TWE=", 3, true, std::string("Ma\0", 3), 2},
             Case{"TWE=", 2, true, std::string("M\0", 2), 1}, // the partial group leaves room for the end
             Case{"TWE=", 2, false, "Ma", 2},
             Case{"TQ==", 1, true, std::string("\0", 1), 0},
             Case{"TW!u", 4, true, std::string("M\0##", 4), 1}, // "!" ends the input
             Case{"T", 2, true, std::string("\0#", 2), 0},      // one character gives nothing
             Case{"TWFuTWFu", 4, true, "ManM", 4},              // a full group is cut at the end
             Case{"TWFuTWFu", 1, false, "M", 1},
             Case{"TWFuTWFu", 0, true, "", 0},
         }) {
        std::vector<char> buffer(size_t(c.size) + 4, '#');
        EXPECT_EQ(Base64_Decode(c.text, c.size, buffer.data(), c.terminate), c.result)
            << c.text << " " << c.size;
        EXPECT_EQ(std::string(buffer.data(), size_t(c.size)), c.expected) << c.text << " " << c.size;
        for (size_t i = size_t(c.size); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << c.text;
    }
}

TEST(Base64, DecodedLength) {
    struct Case {
        const char* text;
        int32_t length;
    };
    // The last case has no padding: three characters carry 18 bits, which is two whole bytes, the
    // same length as for "TWE=".
    for (const Case& c : {Case{"TWE=", 2}, Case{"TQ==", 1}, Case{"TWFu", 3}, Case{"TWFuTWFu", 6},
                          Case{"TWFuTWE=", 5}, Case{"", 0}, Case{"TWF", 2}}) {
        EXPECT_EQ(base64_decoded_length(c.text), c.length) << c.text;
    }
}

} // namespace
