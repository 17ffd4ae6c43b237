/*
 * Feeds short program texts to qxgame::Assemble in memory and checks the bytes that come out, word
 * by word, against offsets worked out by hand. The path in most tests is the same: assemble a
 * text, lay a View over the image, find a chunk by its tag, then follow the file offsets stored in
 * it to records, names and bytecode. One sample program serves the tests of code, strings,
 * variables, functions, scripts and debug data, so their expected numbers depend on its exact
 * instructions. The later tests write their own small texts for textures, rooms, tags and shaders.
 * Texts with mistakes go through a second helper that returns the error message for comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_List.h"
#include "Files/Code/VM_Bytecode.h"
#include "qxgame/QxGame.h"
#include "support/TempDir.h"

namespace {

// A read-only view of an assembled image for checking its layout.
struct View {
    // Held by reference, not copied, so the image must outlive the View.
    const std::vector<uint8_t>& bytes;

    // The bound is computed in 64 bits because an offset can wrap. ChunkSize of a missing chunk
    // asks for 0 - 4 = 0xFFFFFFFC, and adding 4 in 32 bits would give 0 and pass. A read outside
    // the image fails the test but returns 0, so the checks after it still run. memcpy is used
    // because an offset need not be aligned.
    uint32_t U32(uint32_t at) const {
        EXPECT_LE(uint64_t(at) + 4, bytes.size());
        if (uint64_t(at) + 4 > bytes.size()) return 0;
        uint32_t v;
        memcpy(&v, &bytes[at], 4);
        return v;
    }
    int32_t I32(uint32_t at) const { return int32_t(U32(at)); }
    // Takes the offset of the characters themselves, not of a length before them, and stops at the
    // first zero byte. The offset must lie inside the image, as nothing here checks it.
    std::string Text(uint32_t at) const { return reinterpret_cast<const char*>(&bytes[at]); }
    // Tag -> data offset, in file order.
    std::vector<std::pair<std::string, uint32_t>> Chunks() const {
        std::vector<std::pair<std::string, uint32_t>> chunks;
        // The walk starts at 8, past FORM and its size. Each chunk is a 4-byte tag, a 4-byte size
        // and the data, so the next header is at + 8 + size with no padding assumed between them.
        // An empty chunk still moves the walk on by 8.
        for (uint32_t at = 8; at + 8 <= bytes.size(); at += 8 + U32(at + 4))
            chunks.emplace_back(std::string(reinterpret_cast<const char*>(&bytes[at]), 4), at + 8);
        return chunks;
    }
    // Gives the offset of the data, not of the tag, and the first match wins. A missing chunk is
    // recorded as a failure and gives 0, so the caller goes on with meaningless offsets and may
    // report more failures after the real one.
    uint32_t Chunk(const std::string& tag) const {
        for (const auto& [t, at] : Chunks())
            if (t == tag) return at;
        ADD_FAILURE() << "no chunk " << tag;
        return 0;
    }
    // The size word sits directly before the data, hence the step back by 4.
    uint32_t ChunkSize(const std::string& tag) const { return U32(Chunk(tag) - 4); }
    // The CODE record of code index i.
    uint32_t CodeRecord(uint32_t i) const { return U32(Chunk("CODE") + 4 + 4 * i); }
    // The word at record + 12 is a distance counted from its own position, not a file offset, so
    // that position is added back. This lets two records at different places lead to the same
    // bytecode.
    uint32_t Bytecode(uint32_t i) const { return CodeRecord(i) + 12 + U32(CodeRecord(i) + 12); }
    // The record's length is in bytes and the result is in words, operand words included. Index n
    // is therefore byte 4 * n of the entry: words[8] is the instruction at byte 32 and words[9]
    // its operand.
    std::vector<uint32_t> Words(uint32_t i) const {
        std::vector<uint32_t> words;
        for (uint32_t n = 0; n < U32(CodeRecord(i) + 4); n += 4) words.push_back(U32(Bytecode(i) + n));
        return words;
    }
};

// A failed assembly is recorded with its message but does not stop the test, which goes on with
// whatever the image then holds.
qxgame::Image Assemble(const std::string& text) {
    qxgame::Image image;
    std::string error;
    EXPECT_TRUE(qxgame::Assemble(text, &image, &error)) << error;
    return image;
}

// The counterpart for texts that must be refused: an assembly that succeeds is the failure here.
// The message is returned so that callers can compare it whole or search it for a part.
std::string AssembleError(const std::string& text) {
    qxgame::Image image;
    std::string error;
    EXPECT_FALSE(qxgame::Assemble(text, &image, &error));
    return error;
}

// Byte offsets in main, which the tests below use as plain numbers: push.i.e 0, conv 4, pop 8,
// start and push.v 16, call 24, the two push.s 32 and 40, pushref 48, bf 56, push.i 60, done and
// ret 68. In helper: push.l 0, call 8, exit 16. An instruction with an operand word takes 8 bytes,
// the others 4. Adding or removing one shifts the numbers after it.
const char* const kProgram = R"(
.project "demo"
.option 21 29 32
.var x global
.code main locals=3 args=2 flags=1
.text "a = 1;\nb = 2;"
.line 0
    push.i.e 7          ; an int16 immediate
    conv.i.v
    pop.v.v global.$x$
start:
.line 8
    push.v self.$x$:8
    call.i show_debug_message 1
    push.s "hello"
    push.s "hello"
    pushref.i helper
    bf start
    push.i done
done:
    ret.v
.code helper args=1 constructor
    push.l.v $x$
    call.i show_debug_message 1
    exit.i
.code inner shares=main start=start locals=1
.script helper helper
.glob main
.glob inner
)";

// The FORM size leaves out its own 8-byte header. The sample uses no texture, room, tag or shader
// directive, and no chunk for those appears.
TEST(QxGameTest, ImagesHaveTheChunksInOrderAndAFormSizeOfTheRest) {
    qxgame::Image image = Assemble(kProgram);
    View v{image.game};
    EXPECT_EQ(v.Text(0).substr(0, 4), "FORM");
    EXPECT_EQ(v.U32(4), image.game.size() - 8);
    std::vector<std::string> tags;
    for (const auto& [tag, at] : v.Chunks()) tags.push_back(tag);
    EXPECT_EQ(tags,
              (std::vector<std::string>{"GEN8", "OPTN", "STRG", "SCPT", "GLOB", "CODE", "VARI", "FUNC"}));
}

TEST(QxGameTest, HeaderAndOptionsCarryTheVersionNameFrameRateAndFlags) {
    qxgame::Image image = Assemble(kProgram);
    View v{image.game};
    const uint32_t gen8 = v.Chunk("GEN8");
    // The version is the second byte of word 0, so it is shifted down by 8 and masked; the lowest
    // byte is the debug byte.
    EXPECT_GT((v.U32(gen8) >> 8) & 0xFF, 14u);
    EXPECT_EQ(v.Text(v.U32(gen8 + 40)), "demo");
    EXPECT_EQ(v.U32(gen8 + 32 * 4), 0u); // empty room order
    float fps;
    // The frame rate follows 32 fixed words, the room count and 40 more bytes: 128 + 4 + 40 = 172.
    // With an empty room order that is the last word of the 176-byte chunk; each room listed would
    // push it further on. The bits are copied into a float, not converted.
    uint32_t bits = v.U32(gen8 + 32 * 4 + 4 + 5 * 8);
    memcpy(&fps, &bits, 4);
    EXPECT_EQ(fps, 60.0f);
    EXPECT_EQ(v.ChunkSize("GEN8"), (32 + 1 + 10 + 1) * 4u);

    const uint32_t optn = v.Chunk("OPTN");
    EXPECT_LT(v.I32(optn), 0);
    EXPECT_EQ(v.U32(optn + 4), 2u);
    // The 64 flags are stored as two words, low half first. Options 21 and 29 land in the first
    // word, and option 32 is bit 0 of the second, so the sample proves that the high half is
    // written.
    const uint64_t flags = uint64_t(v.U32(optn + 8)) | uint64_t(v.U32(optn + 12)) << 32;
    EXPECT_EQ(flags, (1ull << 21) | (1ull << 29) | (1ull << 32));
    EXPECT_EQ(v.U32(optn + 60), 0u); // no constants
}

// The game's identity in the header: the debug byte beside the version in word 0, the last instance
// id in word 3, the id in word 5 and the display name in word 25 (the project name when none is
// given).
TEST(QxGameTest, TheHeaderCarriesTheDebugByteTheGameIdAndTheDisplayName) {
    // The rows cover the defaults, ordinary values and the extremes. A negative id is stored as
    // its 32-bit pattern, so -2 reads back as 0xFFFFFFFE.
    const struct {
        const char* directives;
        uint32_t debugByte, gameId;
        const char* display;
        uint32_t lastId;
    } cases[] = {
        {"", 0, 0, "demo", 100000},
        {".debugbyte 1\n.gameid 4321\n.display \"Shown Name\"\n.lastid 100007\n", 1, 4321, "Shown Name", 100007},
        {".debugbyte 0xFF\n.gameid -2\n.lastid -1\n", 0xFF, 0xFFFFFFFEu, "demo", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directives);
        qxgame::Image image = Assemble(std::string(".project \"demo\"\n") + c.directives);
        View v{image.game};
        const uint32_t gen8 = v.Chunk("GEN8");
        EXPECT_EQ(v.U32(gen8) & 0xFF, c.debugByte);
        EXPECT_EQ((v.U32(gen8) >> 8) & 0xFF, 17u);
        EXPECT_EQ(v.U32(gen8 + 5 * 4), c.gameId);
        EXPECT_EQ(v.Text(v.U32(gen8 + 25 * 4)), c.display);
        EXPECT_EQ(v.U32(gen8 + 3 * 4), c.lastId);
    }
    // The refused values are one past the accepted range: 0x80000000 is one more than the largest
    // int32, and 256 is one more than a byte holds.
    EXPECT_NE(AssembleError(".lastid 0x80000000\n").find("last instance id out of range"), std::string::npos);
    EXPECT_NE(AssembleError(".debugbyte 256\n").find("debug byte out of range"), std::string::npos);
}

TEST(QxGameTest, StringRecordsHoldLengthTextAndTerminatorAndNamesPointAtTheText) {
    qxgame::Image image = Assemble(kProgram);
    View v{image.game};
    const uint32_t strg = v.Chunk("STRG");
    const uint32_t count = v.U32(strg);
    std::vector<std::string> strings;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = v.U32(strg + 4 + 4 * i);
        const uint32_t length = v.U32(record);
        // The length does not count the terminator. For "hello" it is 5, and the zero byte is at
        // record + 4 + 5.
        EXPECT_EQ(image.game[record + 4 + length], 0);
        strings.push_back(v.Text(record + 4));
        EXPECT_EQ(strings.back().size(), length);
    }
    // Each text once, in the order of first use.
    EXPECT_EQ(strings, (std::vector<std::string>{"demo", "x", "main", "show_debug_message", "hello", "helper",
                                                 "inner"}));
    // push.s operands index the table.
    const std::vector<uint32_t> words = v.Words(0);
    // Word 8 is the first push.s, at byte 32. Both pushes carry 4, the index of "hello" in the
    // list above, because a repeated text shares one record.
    EXPECT_EQ(words[8], 0xC0060000u);
    EXPECT_EQ(words[9], 4u);
    EXPECT_EQ(words[11], 4u);
    // A name field holds the offset of the characters, four bytes into the string record, while
    // push.s holds a table index. The two kinds of reference are not interchangeable.
    EXPECT_EQ(v.Text(v.U32(v.CodeRecord(1))), "helper");
}

TEST(QxGameTest, CodeRecordsPackCountsAndPointAtTheirBytecode) {
    qxgame::Image image = Assemble(kProgram);
    View v{image.game};
    EXPECT_EQ(v.U32(v.Chunk("CODE")), 3u);
    const uint32_t main = v.CodeRecord(0), helper = v.CodeRecord(1), inner = v.CodeRecord(2);
    EXPECT_EQ(v.Text(v.U32(main)), "main");
    EXPECT_EQ(v.U32(main + 4), 4u * uint32_t(v.Words(0).size()));
    // Locals fill the low 16 bits, the argument count starts at bit 16 and the flags at bit 29, so
    // 3, 2 and 1 pack to 0x20020003.
    EXPECT_EQ(v.U32(main + 8), 3u | (2u << 16) | (1u << 29));
    EXPECT_EQ(v.U32(main + 16), 0u);
    EXPECT_EQ(v.U32(helper + 8), 1u << 16);
    // The sharing entry runs main's words from the label.
    EXPECT_EQ(v.Bytecode(2), v.Bytecode(0));
    // The sharing entry keeps main's full length and the same bytecode start. What sets it apart
    // is the start offset at + 16, which is 16, the byte where the label stands.
    EXPECT_EQ(v.U32(inner + 4), v.U32(main + 4));
    EXPECT_EQ(v.U32(inner + 16), 16u);
    EXPECT_EQ(v.U32(inner + 8), 1u);
    // An int16 immediate sits in the low half of the instruction word, so push.i.e takes no
    // operand word and conv follows at word 1. In conv.i.v the first type, i, is the lower digit
    // of 0x52 and the second, v, the upper.
    EXPECT_EQ(v.Words(0)[0], 0x840F0007u);
    EXPECT_EQ(v.Words(0)[1], 0x07520000u);
}

TEST(QxGameTest, BranchesAndTryTargetsResolveLabels) {
    qxgame::Image image = Assemble(kProgram);
    View v{image.game};
    const std::vector<uint32_t> w = v.Words(0);
    // bf at byte 56 back to start (byte 16): -10 words in bits 0-22.
    ASSERT_EQ(w[14] >> 24, 0xB8u);
    EXPECT_EQ(VM_BranchOffset(w[14]), -10);
    // A label pushed as a value becomes an absolute byte offset in the entry's bytecode, not a
    // distance as in a branch. The operand is 68 because push.i stands at 60 and takes 8 bytes.
    EXPECT_EQ(w[15], 0xC0020000u);
    EXPECT_EQ(w[16], 68u); // the byte offset of done
}

// Walks a chain as the loader does; returns the file offsets visited.
std::vector<uint32_t> WalkVariable(const View& v, uint32_t first, uint32_t count) {
    std::vector<uint32_t> visited;
    uint32_t at = first;
    for (uint32_t i = 0; i < count; ++i) {
        visited.push_back(at);
        // The low 28 bits of the operand word are a signed distance and the top 4 are flags.
        // Shifting left by 4 drops the flags and shifting back extends the sign: 0xA0000008
        // becomes 0x80 and then 8. The distance runs from instruction to instruction, though it is
        // stored in the word after the instruction. The count ends the walk, so the distance in
        // the last link is never followed to a read.
        const int32_t distance = int32_t(v.U32(at + 4) << 4) >> 4;
        at = uint32_t(int64_t(at) + distance);
    }
    return visited;
}

TEST(QxGameTest, VariableRecordsChainEveryReferencingInstructionKeepingItsFlags) {
    qxgame::Image image = Assemble(kProgram);
    View v{image.game};
    const uint32_t vari = v.Chunk("VARI");
    EXPECT_EQ(v.U32(vari), 1u);     // one global
    EXPECT_EQ(v.U32(vari + 4), 0u); // no other variable
    // Three header words, then one record of five words: name, scope, a word not checked here,
    // reference count and first reference.
    EXPECT_EQ(v.ChunkSize("VARI"), 12u + 20u);
    const uint32_t record = vari + 12;
    EXPECT_EQ(v.Text(v.U32(record)), "x");
    EXPECT_EQ(v.I32(record + 4), -5);
    EXPECT_EQ(v.U32(record + 12), 3u);
    const std::vector<uint32_t> refs = WalkVariable(v, v.U32(record + 16), 3);
    const uint32_t main = v.Bytecode(0), helper = v.Bytecode(1);
    // The chain is in file order and crosses from main into helper. All three uses of x hang on
    // the one global record, although their instructions name three different scopes.
    EXPECT_EQ(refs, (std::vector<uint32_t>{main + 8, main + 16, helper}));
    EXPECT_EQ(v.U32(main + 8) & 0xFFFF, 0xFFFBu); // pop to scope global
    // The pop was written without flags and gets 0xA, while the push asked for 8 with its :8
    // suffix. Linking the chain must leave these bits alone, as they share a word with the
    // distance.
    EXPECT_EQ(v.U32(main + 12) >> 28, 0xAu);
    EXPECT_EQ(v.U32(main + 16) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(v.U32(main + 20) >> 28, 0x8u);
    EXPECT_EQ(v.U32(helper) & 0xFFFF, 0xFFF9u); // push.l defaults to local
}

TEST(QxGameTest, FunctionRecordsChainOperandWords) {
    qxgame::Image image = Assemble(kProgram);
    View v{image.game};
    const uint32_t func = v.Chunk("FUNC");
    ASSERT_EQ(v.U32(func), 2u);
    EXPECT_EQ(v.Text(v.U32(func + 4)), "show_debug_message");
    EXPECT_EQ(v.U32(func + 8), 2u);
    const uint32_t main = v.Bytecode(0), helper = v.Bytecode(1);
    uint32_t first = v.U32(func + 12);
    // Function chains start at the operand word, main + 28, and not at the call at main + 24 as a
    // variable chain would. The distances also run from operand word to operand word, which is why
    // the next line adds the first one to its own offset.
    EXPECT_EQ(first, main + 28);
    EXPECT_EQ(first + v.U32(first), helper + 12);
    EXPECT_EQ(v.U32(main + 24), 0xD9020001u); // argument count in the immediate
    // The pushref's operand is the other chain.
    EXPECT_EQ(v.Text(v.U32(func + 16)), "helper");
    // Each function record is three words: name, count and first reference. The second record
    // starts at func + 16, so its first reference is at func + 24.
    EXPECT_EQ(v.U32(func + 24), main + 52);
    EXPECT_EQ(v.U32(main + 48), 0xFF02FFF5u);
}

TEST(QxGameTest, ScriptsCarryTheConstructorBitAndTheGlobListCodeIndices) {
    qxgame::Image image = Assemble(kProgram);
    View v{image.game};
    const uint32_t scpt = v.Chunk("SCPT");
    ASSERT_EQ(v.U32(scpt), 1u);
    const uint32_t record = v.U32(scpt + 4);
    EXPECT_EQ(v.Text(v.U32(record)), "helper");
    // The value is helper's code index, 1, with the top bit set for the constructor mark.
    EXPECT_EQ(v.U32(record + 4), 0x80000001u);
    const uint32_t glob = v.Chunk("GLOB");
    // The list holds main and inner as code indices 0 and 2. Helper has index 1 but was not named
    // by a .glob, so it is skipped.
    EXPECT_EQ(v.U32(glob), 2u);
    EXPECT_EQ(v.U32(glob + 4), 0u);
    EXPECT_EQ(v.U32(glob + 8), 2u);
}

TEST(QxGameTest, TheDebugImageHoldsLineTablesAndCodeTextsByCodeIndex) {
    qxgame::Image image = Assemble(kProgram);
    ASSERT_FALSE(image.debug.empty());
    View d{image.debug};
    EXPECT_EQ(d.U32(4), image.debug.size() - 8);
    const uint32_t dbgi = d.Chunk("DBGI");
    ASSERT_EQ(d.U32(dbgi), 3u);
    // One word per code entry comes first, giving the index of its line table or -1. Inner shares
    // main's bytecode but has no .line of its own, so it gets -1.
    EXPECT_EQ(d.I32(dbgi + 4), 0);
    EXPECT_EQ(d.I32(dbgi + 8), -1);
    EXPECT_EQ(d.I32(dbgi + 12), -1);
    ASSERT_EQ(d.U32(dbgi + 16), 1u);
    const uint32_t record = d.U32(dbgi + 20);
    // The pairs are a byte offset in the bytecode and the value given to .line: (0, 0) and then
    // (16, 8), since the second .line stands at the label start.
    EXPECT_EQ(d.U32(record), 4u); // word count: two pairs
    EXPECT_EQ(d.U32(record + 4), 0u);
    EXPECT_EQ(d.U32(record + 8), 0u);
    EXPECT_EQ(d.U32(record + 12), 16u);
    EXPECT_EQ(d.U32(record + 16), 8u);
    // In the debug image the SCPT chunk holds the source texts, one offset per code entry and 0
    // where no .text was given. It shares just the tag with the script list of the game image.
    const uint32_t texts = d.Chunk("SCPT");
    ASSERT_EQ(d.U32(texts), 3u);
    EXPECT_EQ(d.Text(d.U32(texts + 4)), "a = 1;\nb = 2;");
    EXPECT_EQ(d.U32(texts + 8), 0u);

    // With neither .text nor .line there is nothing to record, and the debug image stays empty.
    qxgame::Image plain = Assemble(".code c\n ret.i\n");
    EXPECT_TRUE(plain.debug.empty());
}

// The listing and patch tests compare two separate assemblies byte for byte, so they rest on this.
TEST(QxGameTest, TheSameTextGivesTheSameBytes) {
    qxgame::Image a = Assemble(kProgram);
    qxgame::Image b = Assemble(kProgram);
    EXPECT_EQ(a.game, b.game);
    EXPECT_EQ(a.debug, b.debug);
}

TEST(QxGameTest, EveryOpcodeNameAndSuffixAssemblesToItsOpcode) {
    struct Case {
        uint32_t word;       // as the lister would print it
        std::string operand; // operand text, if any
    };
    const std::vector<Case> cases = {
        {0x05550000, ""},    {0x07250000, ""},    {0x08220000, ""},    {0x09000000, ""},
        {0x0A000000, ""},    {0x0B000000, ""},    {0x0C550000, ""},    {0x0D000000, ""},
        {0x0E440000, ""},    {0x0F440000, ""},    {0x10440000, ""},    {0x11020000, ""},
        {0x12040000, ""},    {0x13220000, ""},    {0x14220000, ""},    {0x15220000, ""},
        {0x80050000, ""},    {0x840F0000, "0"},   {0x86050000, "0"},   {0x99050000, "0"},
        {0x9C050000, ""},    {0x9D0F0000, ""},    {0x9E050000, ""},    {0xC0030000, "5"},
        {0xC1050000, "$v$"}, {0xC2050000, "$v$"}, {0xC3050000, "$v$"}, {0xD9020000, "f 0"},
        {0x45550000, "$v$"}, {0xC0000000, "1.5"}, {0xC0010000, "2.5"}, {0xC0040000, "true"},
        {0xFF0F0000, ""},    {0xFF0FFFFF, ""},    {0xFF02FFF5, "f"},   {0xFF0FFFF6, ""},
    };
    for (const Case& c : cases) {
        const uint32_t opcode = c.word >> 24;
        // The mnemonic is built with the VM's own name tables, so a name the lister prints and the
        // assembler does not know fails here. 0x07250000, for example, becomes conv.v.i. For
        // opcode 0xFF the low half also has a part in the name, which is why it is passed along.
        std::string mnemonic =
            std::string(VM_OpcodeName(opcode, c.word & 0xFFFF)) + VM_TypeSuffix(VM_FirstType(c.word));
        if (VM_OpcodeHasTwoTypes(opcode)) mnemonic += VM_TypeSuffix(VM_SecondType(c.word));
        SCOPED_TRACE(mnemonic);
        qxgame::Image image = Assemble(".code c\n " + mnemonic + " " + c.operand + "\n");
        View v{image.game};
        const uint32_t word = v.Words(0).at(0);
        // The low half holds scopes, argument counts and immediates that depend on the operand
        // text, so the comparison covers the opcode and the types.
        EXPECT_EQ(word >> 16, c.word >> 16);
    }
}

TEST(QxGameTest, ListingLinesPasteBackToTheSameWords) {
    const char* const written = R"(
.code c
    push.d 0.1
    pop.v.v local.$i$:0
    push.v other.$i$
    call.i show_debug_message 1
    push.s "two words"
    push.i 99999
    b 0
    ret.v
)";
    // The same code as the lister prints it once bound: the word, the operand bytes, names and texts.
    const char* const listed = R"(
.code c
[00000000] c0000000 : 9a9999999999b93f push.d   0.100000
[0000000c] 4555fff9 : 3f000000     pop.v.v   $i$
[00000014] c005fffe : 3f0000a0     push.v    $i$
[0000001c] d9020001 : 00000000     call.i    show_debug_message
[00000024] c0060000 : 07000000     push.s    "two words"
[0000002c] c0020000 : 9f860100     push.i    99999
[00000034] b67ffff3 :              b.e       0x00000000
[00000038] 9c050000 :              ret.v
)";
    // What the printed text leaves out must come from the hex columns. The pop shows a bare $i$,
    // and its scope local is the fff9 in the word; the call's argument count is the last digit of
    // d9020001. The branch word's low 23 bits, 7ffff3, are -13 words, which from byte 52 leads to
    // byte 0. Operand bytes are listed in file order, so 9f860100 is 0x0001869F, or 99999.
    qxgame::Image a = Assemble(written);
    qxgame::Image b = Assemble(listed);
    EXPECT_EQ(View{a.game}.Words(0), View{b.game}.Words(0));
    EXPECT_EQ(a.game, b.game);
}

TEST(QxGameTest, RawModeWritesWhatTheMalformedTestsNeed) {
    const std::string raw = R"(
.code c
    push.i.e 1
    .word 0xC0000000 0x1234
    .length 6
.chunk ABCD 1 2
.chunk ZERO
.omit GLOB
)";
    // The code is 12 bytes long, one instruction and two raw words, yet its record must claim the
    // 6 that .length asks for. The extra chunks go to the end, in the order written.
    qxgame::Image image = Assemble(raw);
    View v{image.game};
    std::vector<std::string> tags;
    for (const auto& [tag, at] : v.Chunks()) tags.push_back(tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"GEN8", "OPTN", "STRG", "SCPT", "CODE", "VARI", "FUNC", "ABCD",
                                              "ZERO"}));
    EXPECT_EQ(v.ChunkSize("ZERO"), 0u);
    EXPECT_EQ(v.U32(v.Chunk("ABCD") + 4), 2u);
    EXPECT_EQ(v.U32(v.CodeRecord(0) + 4), 6u);
    EXPECT_EQ(v.U32(v.Bytecode(0) + 4), 0xC0000000u);
    EXPECT_EQ(v.U32(v.Bytecode(0) + 8), 0x1234u);

    // Patches land on the named places and nowhere else; truncation cuts.
    qxgame::Image patched = Assemble(raw + ".patch entry.c+16 40\n.patch chunk.CODE-4 0x7FFFFFFF\n");
    std::vector<uint8_t> expected = image.game;
    // The places are looked up in the unpatched image, which works because a patch overwrites a
    // word and moves nothing. The patched image could not be walked past CODE, whose size word now
    // claims 0x7FFFFFFF bytes. Since chunk.CODE means the start of the data, -4 is that size word.
    const uint32_t at[2] = {v.CodeRecord(0) + 16, v.Chunk("CODE") - 4};
    const uint32_t values[2] = {40, 0x7FFFFFFF};
    for (int i = 0; i < 2; ++i) memcpy(&expected[at[i]], &values[i], 4);
    EXPECT_EQ(patched.game, expected);
    // Truncation keeps the first 100 bytes as they were, so the FORM size still tells the full
    // length.
    EXPECT_EQ(Assemble(raw + ".truncate 100\n").game,
              std::vector<uint8_t>(image.game.begin(), image.game.begin() + 100));
}

TEST(QxGameTest, TexturePagesEntriesAndEmbeddedImagesCarryEveryField) {
    TempDir dir;
    // The length is given because the text has a zero byte inside; without it the string would end
    // after PAGE. The same holds for the comparison below.
    WriteWholeFile(dir.File("page.bin"), std::string("PAGE\0BYTES", 10));
    // The .embedded lines come before the .tpag lines they refer to, so an entry number may point
    // forward. A dash leaves a field at 0.
    const std::string text = ".embedded \"img_fallbacktexture\" 1\n"
                             ".embedded - -\n"
                             ".tpag 3\n"
                             ".tpag 1 2 3 4 5 6 7 8 9 -10 0\n"
                             ".texture 16 8 \"ab\" scalable mips=3 ingroup=5\n"
                             ".texture 32 4 file=" +
                             dir.File("page.bin") + "\n";
    qxgame::Image image = Assemble(text);
    View v{image.game};
    std::vector<std::string> tags;
    for (const auto& [tag, at] : v.Chunks()) tags.push_back(tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"GEN8", "OPTN", "STRG", "SCPT", "GLOB", "CODE", "VARI", "FUNC",
                                              "EMBI", "TPAG", "TXTR"}));

    // Entries: the ten fields, then the page, as little-endian 16-bit values.
    const uint32_t tpag = v.Chunk("TPAG");
    ASSERT_EQ(v.U32(tpag), 2u);
    const uint32_t second = v.U32(tpag + 8);
    const int16_t expected[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, -10, 0};
    for (int i = 0; i < 11; ++i) {
        int16_t field = 0;
        memcpy(&field, &image.game[second + 2 * uint32_t(i)], 2);
        EXPECT_EQ(field, expected[i]) << i;
    }
    int16_t page = 0;
    // A .tpag with a single operand gives just the page, which is the eleventh 16-bit field and so
    // lies at byte 20.
    memcpy(&page, &image.game[v.U32(tpag + 4) + 20], 2);
    EXPECT_EQ(page, 3);

    // EMBI: version 1, two records; the first names its text and the second entry.
    const uint32_t embi = v.Chunk("EMBI");
    EXPECT_EQ(v.U32(embi), 1u);
    ASSERT_EQ(v.U32(embi + 4), 2u);
    EXPECT_EQ(v.Text(v.U32(embi + 8)), "img_fallbacktexture");
    // The entry is stored as the file offset of its record, not as the number 1 written in the
    // text.
    EXPECT_EQ(v.U32(embi + 12), second);
    EXPECT_EQ(v.U32(embi + 16), 0u);
    EXPECT_EQ(v.U32(embi + 20), 0u);

    // Pages: {flags, levels, size, width, height, index in group, data}.
    const uint32_t txtr = v.Chunk("TXTR");
    const uint32_t first = v.U32(txtr + 4), other = v.U32(txtr + 8);
    const uint32_t words[6] = {1, 3, 2, 16, 8, 5};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(v.U32(first + 4 * i), words[i]) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.game[v.U32(first + 24)]), 2), "ab");
    EXPECT_EQ(v.U32(other), 0u);
    EXPECT_EQ(v.U32(other + 8), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.game[v.U32(other + 24)]), 10),
              std::string("PAGE\0BYTES", 10));

    // The temporary image lives as long as this View because brace initialization of an aggregate
    // extends the life of what its reference member binds to. Giving View a constructor would end
    // that and leave the reference dangling. The version directive alone is enough to make the
    // chunk, with a count of 0.
    View version{Assemble(".embiversion 2\n").game};
    EXPECT_EQ(version.U32(version.Chunk("EMBI")), 2u);
    EXPECT_EQ(version.U32(version.Chunk("EMBI") + 4), 0u);
}

TEST(QxGameTest, TextureGroupsCarryTheirTextsLoadTypeAndFourLists) {
    const std::string text = ".texture 4 4\n"
                             ".texgroup grp dir=pages ext=.png dynamic\n"
                             ".grouptextures 0 3\n.groupsprites 5\n.groupfonts -1 2\n.grouptilesets 9\n"
                             ".grouptextures 4\n"
                             ".texgroup - type=7\n";
    qxgame::Image image = Assemble(text);
    View v{image.game};
    std::vector<std::string> tags;
    for (const auto& [tag, at] : v.Chunks()) tags.push_back(tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"GEN8", "OPTN", "STRG", "SCPT", "GLOB", "CODE", "VARI", "FUNC",
                                              "TGIN", "TXTR"}));
    const uint32_t tgin = v.Chunk("TGIN");
    EXPECT_EQ(v.U32(tgin), 1u);
    ASSERT_EQ(v.U32(tgin + 4), 2u);
    const auto list = [&v](uint32_t at) {
        std::vector<int32_t> items;
        for (uint32_t i = 0; i < v.U32(at); ++i) items.push_back(v.I32(at + 4 + 4 * i));
        return items;
    };
    // {name, directory, extension, load type, texture, sprite, font and tile-set lists}.
    const uint32_t first = v.U32(tgin + 8);
    EXPECT_EQ(v.Text(v.U32(first)), "grp");
    EXPECT_EQ(v.Text(v.U32(first + 4)), "pages");
    EXPECT_EQ(v.Text(v.U32(first + 8)), ".png");
    EXPECT_EQ(v.U32(first + 12), 1u);
    // A list directive given twice adds to its group's list: 0 and 3 from the first line, 4 from
    // the second.
    EXPECT_EQ(list(v.U32(first + 16)), (std::vector<int32_t>{0, 3, 4}));
    EXPECT_EQ(list(v.U32(first + 20)), (std::vector<int32_t>{5}));
    EXPECT_EQ(list(v.U32(first + 24)), (std::vector<int32_t>{-1, 2}));
    EXPECT_EQ(list(v.U32(first + 28)), (std::vector<int32_t>{9}));
    // Texts not given are offset 0; every list is there, empty.
    const uint32_t second = v.U32(tgin + 12);
    for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(v.U32(second + 4 * w), 0u) << w;
    EXPECT_EQ(v.U32(second + 12), 7u);
    for (uint32_t w = 4; w < 8; ++w) EXPECT_EQ(list(v.U32(second + 4 * w)), std::vector<int32_t>{}) << w;
    // Every offset lies inside the chunk.
    for (uint32_t w = 4; w < 8; ++w) {
        EXPECT_GE(v.U32(second + 4 * w), tgin);
        EXPECT_LT(v.U32(second + 4 * w), tgin + v.ChunkSize("TGIN"));
    }

    View version{Assemble(".tginversion 2\n").game};
    EXPECT_EQ(version.U32(version.Chunk("TGIN")), 2u);
    EXPECT_EQ(version.U32(version.Chunk("TGIN") + 4), 0u);
}

// Messages are compared whole, line number included. A name that can be missing, such as a label
// or a .glob target, is reported at the line that uses it.
TEST(QxGameTest, MistakesAreReportedWithTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {".code c\n  frob.i\n", "line 2: unknown instruction frob.i"},
        {".code c\n  b nowhere\n", "line 2: unknown label nowhere"},
        {".code c\n  push.d\n", "line 2: push.d needs an operand"},
        {".code c\n  ret.v 4\n", "line 2: unexpected operand 4"},
        {"  ret.v\n", "line 1: an instruction outside a .code"},
        {".code c\n.code c\n", "line 2: code defined twice: c"},
        {".glob missing\n", "line 1: unknown code missing"},
        {".code c\n  push.s \"open\n", "line 2: unterminated string"},
        {".code c\n  push.v bogus.$x$\n", "line 2: unknown scope in bogus.$x$"},
        {".code c\n  push.i 99999999999\n", "line 2: int32 out of range: 99999999999"},
        {".frob\n", "line 1: unknown directive .frob"},
        {".code c\n  x:\n  x:\n", "line 3: label x defined twice"},
        {".code c\n[zz] 1 :\n", "line 2: malformed listing line"},
        {".omit STRG\n", "line 1: STRG cannot be omitted"},
        {".patch 4000 1\n", "line 1: patch target beyond the image: 4000"},
        {".texture 4 4 shiny\n", "line 1: unknown texture attribute shiny"},
        {".tpag 1 2 3\n", "line 1: .tpag needs 11 operand(s)"},
        {".tpag 1 2 3 4 5 6 7 8 9 10 11 12\n", "line 1: unexpected operand 12"},
        {".tpag 0\n.embedded x 1\n", "line 2: no texture-page entry 1"},
        {".texgroup g shiny\n", "line 1: unknown texture group attribute shiny"},
        {".texgroup\n", "line 1: .texgroup needs 1 operand(s)"},
        {".groupfonts 1\n", "line 1: .groupfonts outside a .texgroup"},
        {".texgroup g\n.grouptextures x\n", "line 2: expected a number for index, got 'x'"},
        {".room a\n.room - width=320\n", "line 2: a room needs a name (.roomempty makes an empty room slot)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AssembleError(c.text), c.error);
    }
}

TEST(QxGameTest, RoomLayersFillTheLayerListWithRecordsEntriesAndEncodedCells) {
    const qxgame::Image image = Assemble(
        ".room rm\n"
        ".layer Tiles 7 4 300 x=2 vspeed=-1 hidden effect=_fx\n"
        ".effectparam 1 tint \"#FF0000FF\"\n"
        ".effectparam 2 tex -\n"
        ".tilemap 3 6 1 5 5 5 5 7 8\n"
        ".layer - 8 3 0\n"
        ".layerelement sprite spr 4 1 2 1.5 1 0xFFFFFFFF 1 0 2 90\n");
    const View v{image.game};
    const uint32_t record = v.U32(v.Chunk("ROOM") + 4);
    // The room record keeps the offset of its layer list at byte 92. The list is a count followed
    // by one record offset per layer.
    const uint32_t list = v.U32(record + 92);
    ASSERT_EQ(v.U32(list), 2u);
    const uint32_t tiles = v.U32(list + 4);
    EXPECT_EQ(v.Text(v.U32(tiles)), "Tiles");
    EXPECT_EQ(v.I32(tiles + 4), 7);
    EXPECT_EQ(v.I32(tiles + 8), 4);
    EXPECT_EQ(v.I32(tiles + 12), 300);
    float x = 0.0f, vspeed = 0.0f;
    const uint32_t xw = v.U32(tiles + 16), vw = v.U32(tiles + 28);
    memcpy(&x, &xw, 4);
    memcpy(&vspeed, &vw, 4);
    EXPECT_EQ(x, 2.0f);
    EXPECT_EQ(vspeed, -1.0f);
    EXPECT_EQ(v.U32(tiles + 32), 0u); // hidden
    EXPECT_EQ(v.U32(tiles + 36), 1u); // effect enabled
    EXPECT_EQ(v.Text(v.U32(tiles + 40)), "_fx");
    ASSERT_EQ(v.U32(tiles + 44), 2u);
    EXPECT_EQ(v.U32(tiles + 48), 1u);
    EXPECT_EQ(v.Text(v.U32(tiles + 52)), "tint");
    EXPECT_EQ(v.Text(v.U32(tiles + 56)), "#FF0000FF");
    // Effect parameters take three words each from + 48: kind, name and value. The second one
    // starts at + 60, so its value, given as a dash, is at + 68.
    EXPECT_EQ(v.U32(tiles + 68), 0u); // no value
    // The contents follow the parameters directly, so their place depends on the parameter count:
    // 48 + 2 * 12 here, and plain 48 for the second layer, which has none.
    const uint32_t contents = tiles + 48 + 24;
    EXPECT_EQ(v.U32(contents), 3u);
    EXPECT_EQ(v.U32(contents + 4), 6u);
    EXPECT_EQ(v.U32(contents + 8), 1u);
    // Four equal cells make a repeat run; the two others one literal run.
    const std::vector<uint8_t> expected = {0x83, 5, 0, 0, 0, 0x02, 7, 0, 0, 0, 8, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(image.game.begin() + contents + 12, image.game.begin() + contents + 12 + 14), expected);

    const uint32_t assets = v.U32(list + 8);
    EXPECT_EQ(v.U32(assets), 0u); // no name
    const uint32_t lists = assets + 48;
    EXPECT_EQ(v.U32(lists), 0u);  // no tiles
    const uint32_t sprites = v.U32(lists + 4);
    ASSERT_EQ(v.U32(sprites), 1u);
    const uint32_t sprite = v.U32(sprites + 4);
    EXPECT_EQ(v.Text(v.U32(sprite)), "spr");
    EXPECT_EQ(v.U32(sprite + 4), 4u);
    EXPECT_EQ(v.U32(sprite + 24), 0xFFFFFFFFu);
    // The kinds of element the layer does not hold get offset 0, not an offset to an empty list.
    for (uint32_t k : {8u, 12u, 16u}) EXPECT_EQ(v.U32(lists + k), 0u);

    EXPECT_NE(AssembleError(".room rm\n.layer L 1 2 0\n.layerelement sprite s 1 0 0 1 1 0 1 0 0 0\n")
                  .find("line 3: a sprite element needs a layer of type 3"),
              std::string::npos);
    EXPECT_NE(AssembleError(".room rm\n.tilemap 0 1 1 0\n").find("line 2: .tilemap outside a .layer"), std::string::npos);
}

TEST(QxGameTest, TagsListEachNameOnceAndARecordPerAsset) {
    qxgame::Image image = Assemble(".tag sprite 3 \"b\" \"a\"\n.tag 13 0x1234567 \"a\"\n.tag room 2\n");
    View v{image.game};
    const uint32_t tags = v.Chunk("TAGS");
    EXPECT_EQ(v.U32(tags), 1u);
    ASSERT_EQ(v.U32(tags + 4), 2u);
    EXPECT_EQ(v.Text(v.U32(tags + 8)), "b");
    EXPECT_EQ(v.Text(v.U32(tags + 12)), "a");
    ASSERT_EQ(v.U32(tags + 16), 3u);
    struct Record {
        uint32_t key;
        std::vector<uint32_t> names; // offsets, the same ones as the name list's
    };
    // The key has the asset kind in the top 8 bits and the asset index in the low 24. The second
    // index, 0x1234567, is too wide for that and loses its top digit, giving 0x0D234567. A kind
    // can be written as a word or a number, and an asset with no tags still gets a record.
    const Record records[] = {{0x01000003u, {v.U32(tags + 8), v.U32(tags + 12)}},
                              {0x0D234567u, {v.U32(tags + 12)}},
                              {0x03000002u, {}}};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t record = v.U32(tags + 20 + 4 * i);
        EXPECT_EQ(v.U32(record), records[i].key) << i;
        ASSERT_EQ(v.U32(record + 4), records[i].names.size()) << i;
        for (uint32_t j = 0; j < records[i].names.size(); ++j)
            EXPECT_EQ(v.U32(record + 8 + 4 * j), records[i].names[j]);
    }
    // The sum is 20 bytes for the version, both counts and two name offsets, 12 for three record
    // offsets, then records of 8 bytes plus 4 per name: 16, 12 and 8.
    EXPECT_EQ(v.ChunkSize("TAGS"), 20u + 12 + 16 + 12 + 8);

    qxgame::Image versioned = Assemble(".tagversion 2\n");
    View w{versioned.game};
    EXPECT_EQ(w.U32(w.Chunk("TAGS")), 2u);
    EXPECT_EQ(w.U32(w.Chunk("TAGS") + 4), 0u);
    EXPECT_NE(AssembleError(".tag sprites 0 \"a\"\n").find("expected a number for asset kind, got 'sprites'"),
              std::string::npos);
    EXPECT_NE(AssembleError(".tag 256 0\n").find("asset kind out of range: 256"), std::string::npos);
    EXPECT_NE(AssembleError(".tag sprite\n").find(".tag needs 2 operand(s)"), std::string::npos);
}

TEST(QxGameTest, TheDebugFileReplacesEverythingFromTheLastDot) {
    EXPECT_EQ(qxgame::DebugFileName("dir/game.unx"), "dir/game.qxdebug");
    // The last dot is looked for in the whole path, so one in a folder name cuts the file name off
    // too. Without a dot the ending is added.
    EXPECT_EQ(qxgame::DebugFileName("a.b/game"), "a.qxdebug");
    EXPECT_EQ(qxgame::DebugFileName("game"), "game.qxdebug");
}

} // namespace

TEST(QxGameTest, ShaderRecordsCarryQuotedSourcesAttributesVersionAndBlocks) {
    TempDir dir;
    const std::string file = dir.File("frag.glsl");
    WriteWholeFile(file, "file source");
    qxgame::Image image = Assemble(".shader a kind=4 vs=\"x, y;\\n\\\"z\\\"\" fsfile=" + file +
                                   " attributes=in_Position:in_Colour\n"
                                   ".shaderempty\n"
                                   ".shader b version=1 blocks=8:0:5:4\n"
                                   ".shader c version=0 blocks=8:8:8:8\n"
                                   ".patch shader.c+4 77\n");
    const View v{image.game};
    const uint32_t shdr = v.Chunk("SHDR");
    ASSERT_EQ(v.U32(shdr), 4u);
    // An empty slot counts among the four shaders and keeps its place in the offset list, so the
    // shaders after it keep their indices.
    EXPECT_EQ(v.U32(shdr + 8), 0u) << "the empty slot";
    const uint32_t a = v.U32(shdr + 4), b = v.U32(shdr + 12), c = v.U32(shdr + 16);
    EXPECT_EQ(v.Text(v.U32(a)), "a");
    EXPECT_EQ(v.U32(a + 4), 4u);
    for (uint32_t w : {2u, 3u, 6u, 7u, 8u, 9u}) EXPECT_EQ(v.U32(a + 4 * w), 0u) << w;
    EXPECT_EQ(v.Text(v.U32(a + 16)), "x, y;\n\"z\"") << "one token, escapes resolved";
    EXPECT_EQ(v.Text(v.U32(a + 20)), "file source");
    ASSERT_EQ(v.U32(a + 40), 2u);
    EXPECT_EQ(v.Text(v.U32(a + 44)), "in_Position");
    EXPECT_EQ(v.Text(v.U32(a + 48)), "in_Colour");
    // Sources not given are offset 0; a version sets bit 31 and follows the (empty) attribute list.
    EXPECT_EQ(v.U32(b + 4), 0x80000001u);
    EXPECT_EQ(v.U32(b + 16), 0u);
    EXPECT_EQ(v.U32(b + 40), 0u);
    EXPECT_EQ(v.U32(b + 44), 1u);
    const uint32_t sizes[4] = {8, 0, 5, 4};
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t offset = v.U32(b + 48 + 8 * k);
        EXPECT_EQ(v.U32(b + 52 + 8 * k), sizes[k]) << k;
        // A block of size 0 has no data and its offset is 0, while a block with a size points at
        // that many zero bytes.
        EXPECT_EQ(offset != 0, sizes[k] != 0) << k;
        for (uint32_t i = 0; i < sizes[k]; ++i) EXPECT_EQ(image.game[offset + i], 0) << k;
    }
    // Version 0 writes the word and no blocks: the next record follows at once; the patch hit c's kind.
    EXPECT_EQ(c, b + 48 + 32 + 8 + 8 + 4) << "blocks padded to whole words";
    // The patch replaces the whole word, so the version bit that shared it with the kind is gone
    // as well.
    EXPECT_EQ(v.U32(c + 4), 77u);
    EXPECT_EQ(v.U32(c + 44), 0u);

    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {".shader a shiny\n", "line 1: unknown shader attribute shiny"},
        {".shader a blocks=1:2\n", "line 1: blocks needs 4 sizes"},
        {".shader a vs=\"open\n", "line 1: unterminated string"},
        {".shaderempty\n.patch shader.a 1\n", "line 2: unknown patch target shader.a"},
    };
    for (const auto& e : cases) EXPECT_EQ(AssembleError(e.text), e.error) << e.text;
}
