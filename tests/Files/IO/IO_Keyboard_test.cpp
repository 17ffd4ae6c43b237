/*
 * Checks how X11-style keysyms and hardware keycodes become key codes, and how key and text events
 * build up g_IOPendingKeyboard. The translation test is a plain table run through IO_TranslateKey.
 * The other tests send events through IO_OnKeyDown, IO_OnKeyUp, IO_OnTextInput or the code-level
 * calls and then read the pending struct directly. That struct is global and outlives a test, so
 * the fixture resets it before and after each one.
 */
#include <string>

#include <gtest/gtest.h>

#include "Files/IO/IO_Main.h"

namespace {

class PendingKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override { IO_ResetKeyboard(); }
    void TearDown() override { IO_ResetKeyboard(); }

    // The length comes from textLength and not from a terminator, so a stale character left inside
    // the counted part would show up. The cast relies on the stored code points being 32 bits
    // wide, like char32_t.
    static std::u32string Typed() {
        const IOPendingKeyboard& k = g_IOPendingKeyboard;
        return std::u32string(reinterpret_cast<const char32_t*>(k.text), size_t(k.textLength));
    }
};

// Zero lies in none of the keycode rows used below, so a code expected together with it has to
// come from the keysym alone.
constexpr unsigned int kNoKeycode = 0;

} // namespace

TEST(KeyTranslation, KeysymsByTheTableAndOtherKeysByTheirKeyboardRow) {
    struct Case {
        unsigned long keysym;
        unsigned int keycode;
        int32_t code;
    } cases[] = {
        {'a', kNoKeycode, 65},
        {'z', kNoKeycode, 90},
        {'A', kNoKeycode, 65},
        {'Z', kNoKeycode, 90},
        {' ', kNoKeycode, 32},
        {'#', kNoKeycode, 222},
        {'\'', kNoKeycode, 192},
        {',', kNoKeycode, 188},
        {'-', kNoKeycode, 189},
        {'.', kNoKeycode, 190},
        {'/', kNoKeycode, 191},
        {';', kNoKeycode, 186},
        {'=', kNoKeycode, 187},
        {'[', kNoKeycode, 219},
        {'\\', kNoKeycode, 220},
        {']', kNoKeycode, 221},
        {'`', kNoKeycode, 223},
        {18, kNoKeycode, 93},
        {0xFF67, kNoKeycode, 93},
        {0xFF08, kNoKeycode, 8},
        {0xFF09, kNoKeycode, 9},
        {0xFF0D, kNoKeycode, 13},
        {0xFF13, kNoKeycode, 19},
        {0xFF1B, kNoKeycode, 27},
        {0xFF50, kNoKeycode, 36},
        {0xFF54, kNoKeycode, 40},
        {0xFF55, kNoKeycode, 33},
        {0xFF57, kNoKeycode, 35},
        {0xFF63, kNoKeycode, 45},
        {0xFFFF, kNoKeycode, 46},
        {0xFFB0, kNoKeycode, 96},
        {0xFFB9, kNoKeycode, 105},
        {0xFF9E, kNoKeycode, 96},
        {0xFF9C, kNoKeycode, 97},
        {0xFF99, kNoKeycode, 98},
        {0xFF9B, kNoKeycode, 99},
        {0xFF96, kNoKeycode, 100},
        {0xFF9D, kNoKeycode, 101},
        {0xFF98, kNoKeycode, 102},
        {0xFF95, kNoKeycode, 103},
        {0xFF97, kNoKeycode, 104},
        {0xFF9A, kNoKeycode, 105},
        {0xFFAA, kNoKeycode, 106},
        {0xFFAB, kNoKeycode, 107},
        {0xFFAD, kNoKeycode, 109},
        {0xFFAF, kNoKeycode, 111},
        {0xFFAE, kNoKeycode, 110},
        {0xFF9F, kNoKeycode, 110},
        {0xFFBE, kNoKeycode, 112},
        {0xFFC7, kNoKeycode, 121},
        {0xFFC8, kNoKeycode, 128},
        {0xFFC9, kNoKeycode, 129},
        {0xFFE1, kNoKeycode, 160},
        {0xFFE2, kNoKeycode, 161},
        {0xFFE3, kNoKeycode, 162},
        {0xFFE4, kNoKeycode, 163},
        {0xFFE9, kNoKeycode, 164},
        {0xFFEA, kNoKeycode, 165},
        {0xFE03, kNoKeycode, 165},
        {0xFFE5, kNoKeycode, 20},
        {0xFFEB, kNoKeycode, 91},
        {0xFFEC, kNoKeycode, 92},
        {0x1008FF12, kNoKeycode, 173},
        {0x1008FF11, kNoKeycode, 174},
        {0x1008FF13, kNoKeycode, 175},
        {0x1008FF17, kNoKeycode, 176},
        {0x1008FF16, kNoKeycode, 177},
        {0x1008FF15, kNoKeycode, 178},
        {0x1008FF14, kNoKeycode, 179},
        // Keysyms outside the table: the keyboard row of the hardware keycode.
        {'!', 10, '1'},
        {'(', 18, '9'},
        {')', 19, '0'},
        {0x6E9, 24, 'Q'},
        {0x6E9, 33, 'P'},
        {0x6E9, 38, 'A'},
        {0x6E9, 46, 'L'},
        {0x6E9, 52, 'Z'},
        {0x6E9, 58, 'M'},
        {0x6E9, 9, 0},
        {0x6E9, 20, 0},
        {0x6E9, 23, 0},
        {0x6E9, 34, 0},
        {0x6E9, 37, 0},
        {0x6E9, 47, 0},
        {0x6E9, 51, 0},
        {0x6E9, 59, 0},
        {0x6E9, 200, 0},
    };
    // The rows are runs of consecutive keycodes. The digit row starts at 10 for '1', so 18 gives
    // '9' and 19 gives '0'; 24 to 33 run from Q to P, 38 to 46 from A to L and 52 to 58 from Z to
    // M. The cases just outside each run, such as 23 and 34, expect 0, which pins both ends.
    for (const Case& c : cases) {
        EXPECT_EQ(IO_TranslateKey(c.keysym, c.keycode), c.code)
            << std::hex << c.keysym << " " << std::dec << c.keycode;
    }
}

TEST_F(PendingKeyboardTest, TheCurrentKeyFallsBackToAKeyStillHeld) {
    const IOPendingKeyboard& k = g_IOPendingKeyboard;
    IO_OnKeyDown('a', 38);
    IO_OnKeyDown('b', 56);
    EXPECT_EQ(k.currentKey, 'B');
    EXPECT_EQ(k.lastKey, 'B');
    IO_OnKeyUp('b', 56);
    // Releasing the current key B hands currentKey back to A, which is still down. lastKey does
    // not follow, and still reads B after both keys are up.
    EXPECT_EQ(k.currentKey, 'A');
    EXPECT_EQ(k.down[int('B')], 0);
    EXPECT_EQ(k.released[int('B')], 1);
    IO_OnKeyUp('a', 38);
    EXPECT_EQ(k.currentKey, 0);
    EXPECT_EQ(k.lastKey, 'B');

    // A key whose fallback was let go first leaves no key current.
    IO_ResetKeyboard();
    IO_OnKeyDown('a', 38);
    IO_OnKeyDown('b', 56);
    // A goes up while B is current, so when B goes up the fallback has to notice that A is no
    // longer held. Without that check currentKey would name a released key.
    IO_OnKeyUp('a', 38);
    IO_OnKeyUp('b', 56);
    EXPECT_EQ(k.currentKey, 0);
}

TEST_F(PendingKeyboardTest, AKeyIsPressedOnlyOnItsFirstDown) {
    const IOPendingKeyboard& k = g_IOPendingKeyboard;
    IO_KeyDownCode(37);
    EXPECT_EQ(k.down[37], 1);
    EXPECT_EQ(k.pressed[37], 1);
    g_IOPendingKeyboard.pressed[37] = 0; // as if the frame took the edge over
    // A repeated down while the key is held, as auto-repeat sends, must not set the pressed edge
    // again.
    IO_KeyDownCode(37);
    EXPECT_EQ(k.pressed[37], 0);
    IO_KeyUpCode(37);
    EXPECT_EQ(k.down[37], 0);
    EXPECT_EQ(k.released[37], 1);
    // Codes outside the table change nothing.
    IO_KeyDownCode(256);
    IO_KeyDownCode(-1);
    // Key 37 was released above, so currentKey was already 0; another value here would mean that
    // 256 or -1 had been taken as a key.
    EXPECT_EQ(k.currentKey, 0);
}

TEST_F(PendingKeyboardTest, TypedTextTakesTheFirstCharacterAndBackSpaceTakesOneOff) {
    const IOPendingKeyboard& k = g_IOPendingKeyboard;
    IO_OnTextInput('a', 38, "a");
    IO_OnTextInput(0xE9, 26, "\xc3\xa9");
    IO_OnTextInput(0x20AC, 26, "\xe2\x82\xac");
    IO_OnTextInput(0x1F600, 0, "\xf0\x9f\x98\x80");
    // The four inputs are 1, 2, 3 and 4 bytes of UTF-8, yet each adds one code point, so
    // textLength is 4 and not 10.
    EXPECT_EQ(Typed(), U"a\u00e9\u20ac\U0001F600");
    EXPECT_EQ(k.lastChar, 0x1F600);
    IO_OnTextInput(0xFFE3, 37, ""); // Control: no character
    EXPECT_EQ(k.textLength, 4);
    EXPECT_EQ(k.lastChar, 0x1F600);
    IO_OnTextInput(0xFF08, 22, "\b");
    EXPECT_EQ(Typed(), U"a\u00e9\u20ac");
    // Taking a character off must also move the terminator: text[3], which held the emoji, is now
    // 0.
    EXPECT_EQ(k.text[k.textLength], 0);
    // Three characters are left for five backspaces, so the length has to stop at 0 and not turn
    // negative.
    for (int i = 0; i < 5; ++i) IO_OnTextInput(0xFF08, 22, "\b");
    EXPECT_EQ(k.textLength, 0);
}

TEST_F(PendingKeyboardTest, TypedTextRestartsWithItsLastCharacterWhenFull) {
    // Only the last of the 1,023 characters is a z. The next input finds the text full and leaves
    // "zb", which shows that the newest old character is carried over and the rest dropped.
    for (int i = 0; i < 1023; ++i) IO_OnTextInput('a', 38, i == 1022 ? "z" : "a");
    EXPECT_EQ(g_IOPendingKeyboard.textLength, 1023);
    IO_OnTextInput('b', 56, "b");
    EXPECT_EQ(Typed(), U"zb");
}

TEST_F(PendingKeyboardTest, ClearingForgetsKeysAndTextButKeepsThePreviousKey) {
    IO_OnKeyDown('a', 38);
    IO_OnKeyDown('b', 56);
    IO_OnTextInput('b', 56, "b");
    IO_Clear();
    const IOPendingKeyboard& k = g_IOPendingKeyboard;
    EXPECT_EQ(k.textLength, 0);
    EXPECT_EQ(k.lastKey, 0);
    EXPECT_EQ(k.currentKey, 0);
    EXPECT_EQ(k.lastChar, 0);
    // The flags are 0 or 1, so the sum is 0 only when all four are clear.
    EXPECT_EQ(k.down[int('A')] + k.down[int('B')] + k.pressed[int('A')] + k.pressed[int('B')], 0);
    EXPECT_EQ(k.previousKey, 'A');
}
