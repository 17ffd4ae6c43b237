/*
 * Checks the bytecode lister from its parts to its whole: the names of opcodes and type suffixes,
 * the line made for one instruction, and the listing of a whole buffer sent to a console. The
 * lister fixture sets up the global tables that operands refer to, namely a string, a builtin and
 * a script variable. One hand-made program, kWords, and its expected text, kListing, then serve
 * both the instruction-by-instruction walk and VM_ListCode. The last tests cover a missing operand
 * and an output buffer that is too short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_List.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "support/GameImage.h"

namespace {

// The lister needs the name this is registered under and does not run it.
void ShowDebugMessage(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

TEST(VMOpcodeNameTest, NamesByOpcodeAndBreakSubOperation) {
    // The second argument of VM_OpcodeName matters for opcode 255, so it is 0 here. Two opcodes,
    // 153 and 217, share the name "call", and numbers in the gaps, such as 6 and 185, must read
    // "unknown".
    const std::vector<std::pair<uint32_t, const char*>> names = {
        {5, "popv"},     {7, "conv"},     {8, "mul"},       {9, "div"},       {10, "rem"},
        {11, "mod"},     {12, "add"},     {13, "sub"},      {14, "and"},      {15, "or"},
        {16, "xor"},     {17, "neg"},     {18, "not"},      {19, "shl"},      {20, "shr"},
        {21, "set"},     {69, "pop"},     {128, "pushv"},   {132, "push.i"},  {134, "dup"},
        {153, "call"},   {156, "ret"},    {157, "exit"},    {158, "popz"},    {182, "b"},
        {183, "bt"},     {184, "bf"},     {186, "pushenv"}, {187, "popenv"},  {192, "push"},
        {193, "push.l"}, {194, "push.g"}, {195, "push.b"},  {217, "call"},    {0, "unknown"},
        {6, "unknown"},  {70, "unknown"}, {185, "unknown"}, {254, "unknown"},
    };
    for (const auto& [opcode, name] : names) EXPECT_STREQ(VM_OpcodeName(opcode, 0), name) << opcode;

    const char* const breaks[] = {"pushref",   "isnullish",  "restorearef", "savearef",
                                  "setstatic", "isstaticok", "setowner",    "pushac",
                                  "popaf",     "pushaf",     "chkindex"};
    // The named sub-operations fill 0xFFF5 to 0xFFFF without a gap. The value just below, 0xFFF4,
    // falls back to "break".
    for (uint32_t i = 0; i < 11; ++i) EXPECT_STREQ(VM_OpcodeName(255, 0xFFF5 + i), breaks[i]);
    EXPECT_STREQ(VM_OpcodeName(255, 0x0010), "break");
    EXPECT_STREQ(VM_OpcodeName(255, 0xFFF4), "break");
    EXPECT_STREQ(VM_OpcodeName(255, 0), "break");
}

TEST(VMOpcodeNameTest, TypeSuffixes) {
    // The index is a four-bit type code. Codes 10 to 14 have no suffix, and 15 gives ".e".
    const char* const suffixes[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                      ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    for (uint32_t t = 0; t < 16; ++t) EXPECT_STREQ(VM_TypeSuffix(t), suffixes[t]) << t;
}

// A program whose words are given directly (operands as they are once bound), with the game's
// strings, one builtin and one script variable known.
class ListerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(image_.Load(".code c\n push.s \"hello\"\n", &error)) << error;
        // The table is emptied after the image is loaded, so that show_debug_message gets index 0,
        // the operand of the first call in kWords.
        Function_FreeAll();
        Function_Add("show_debug_message", ShowDebugMessage, 1, false);
        // "score" must be a script variable here, not a builtin row another test registered.
        Variable_BuiltIn_Clear();
        Code_Variable_Init(0, 0, 0);
        // kWords refers to this variable by the number 100000. If linking gave it another number
        // the expected listing would not apply, so the setup stops here.
        ASSERT_EQ(Code_Variable_FindForLink("score"), 100000);
    }
    void TearDown() override {
        Function_FreeAll();
        Code_Variable_Init(0, 0, 0);
    }
    TestGameImage image_;
};

// The top byte of an instruction word is the opcode and the next byte holds the type codes, the
// low half giving the first suffix: 0x4555FFF9 is opcode 69 with types 5 and 5, hence pop.v.v.
// Operand words follow, two for .d and .l with the low word first, and one for the other types
// that have them. Small operands such as the 7 of push.i sit in the low 16 bits.
const std::vector<uint32_t> kWords = {
    0xC0000000, 0,          0x3FF80000, // push.d 1.5
    0x840F0007,                         // push.i.e 7
    0xC005FFFF, 100000,                 // push.v $score$
    0x4555FFF9, 100001,                 // pop.v.v of a variable with no name
    0xD9020001, 0,                      // call.i builtin 0
    0xD9020000, 12345,                  // call.i of an index past the builtin table
    0xC0060000, 1,                      // push.s "hello"
    0x0C220000,                         // add.i.i
    0xB67FFFFE,                         // b back two words
    0xFF02FFF5, 0x05000003,             // pushref.i
    0xFF0F0010,                         // break.e
    0x06000000,                         // no such opcode
    0xC0030000, 0xFFFFFFFE, 0xFFFFFFFF, // push.l -2
    0xC0040000, 1,                      // push.b true
    0xC0010000, 0x3FC00000,             // push.f 1.5
    0x9C050000,                         // ret.v
};

// The columns are the byte offset, the instruction word, the operand bytes in memory order, the
// name and the operand. So 100000, which is 0x000186A0, appears as a0860100. The branch at 0x3c
// goes back two words, or 8 bytes, to 0x34.
const char* const kListing = "[00000000] c0000000 : 000000000000f83f push.d 1.500000\n"
                             "[0000000c] 840f0007 :               push.i.e  7\n"
                             "[00000010] c005ffff : a0860100      push.v    $score$\n"
                             "[00000018] 4555fff9 : a1860100      pop.v.v   $unknown$\n"
                             "[00000020] d9020001 : 00000000      call.i    show_debug_message\n"
                             "[00000028] d9020000 : 39300000      call.i    12345\n"
                             "[00000030] c0060000 : 01000000      push.s    \"hello\"\n"
                             "[00000038] 0c220000 :               add.i.i\n"
                             "[0000003c] b67ffffe :               b.e       0x00000034\n"
                             "[00000040] ff02fff5 : 03000005      pushref.i 83886083\n"
                             "[00000048] ff0f0010 :               break.e\n"
                             "[0000004c] 06000000 :               unknown.d\n"
                             "[00000050] c0030000 : feffffffffffffff push.l -2\n"
                             "[0000005c] c0040000 : 01000000      push.b    true\n"
                             "[00000064] c0010000 : 0000c03f      push.f    1.500000\n"
                             "[0000006c] 9c050000 :               ret.v\n";

TEST_F(ListerTest, EachInstructionIsOneLineWithItsColumnsAndOperandForm) {
    std::string listing;
    char line[256];
    const int32_t size = int32_t(kWords.size() * 4);
    for (int32_t at = 0; at < size;) {
        // The return value is the instruction's length in bytes, operands included, so adding it
        // moves to the next instruction. A wrong length would throw off the lines after it.
        at += VM_ListInstruction(kWords.data(), at, size, line, int32_t(sizeof line));
        listing += line;
    }
    EXPECT_EQ(listing, kListing);
}

TEST_F(ListerTest, ListCodeSendsTheLinesToTheConsole) {
    // The words are copied to a QX_MALLOC block because the buffer takes ownership of the memory
    // it is given.
    auto* words = static_cast<uint32_t*>(QX_MALLOC(kWords.size() * 4));
    std::copy(kWords.begin(), kWords.end(), words);
    VMBuffer buffer(words, int32_t(kWords.size() * 4), 0, 0);
    TErrStreamConsole console;
    VM_ListCode(&buffer, &console);
    EXPECT_STREQ(console.Text(), kListing);
}

TEST_F(ListerTest, AnOperandPastTheEndIsNotRead) {
    const uint32_t words[2] = {0x840F0001, 0xC0000000};
    char line[256];
    // The push.d at offset 4 needs two operand words, but the code ends at 8. The full length of
    // 12 is still returned, which takes a walking loop past the end, and the operand columns stay
    // blank.
    EXPECT_EQ(VM_ListInstruction(words, 4, 8, line, int32_t(sizeof line)), 12);
    EXPECT_STREQ(line, "[00000004] c0000000 :               push.d\n");
}

TEST_F(ListerTest, AShortBufferGetsACutLine) {
    char line[16];
    VM_ListInstruction(kWords.data(), 0, int32_t(kWords.size() * 4), line, int32_t(sizeof line));
    // The 16 bytes hold 15 characters and the terminator.
    EXPECT_STREQ(line, "[00000000] c000");
}

} // namespace
