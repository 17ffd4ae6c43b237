/*
 * Checks how bytecode words are decoded into handler tables, who frees the code and the tables,
 * how the write buffer grows, and which code the validator refuses. PrepareHandlers turns a
 * buffer's words into a list with one handler per instruction and a map from word index to
 * instruction index. Buffers over the same array and size share both through a cache, whose entry
 * goes when the last of them releases it. Most buffer tests put their words at the start of a fake
 * game image, so the same address often holds new code and a stale cache entry would show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Runner/GameData.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"
#include "support/ScriptErrors.h"

namespace vmbuffer_test {

namespace {

// Code lives in a fake game data image, so buffers borrow it (several buffers may share one array).
class VMBufferTest : public ::testing::Test {
protected:
    // The image is counted in words, while GameData_SetImage takes its size in bytes, hence the
    // factor of 4.
    void SetUp() override {
        image_.assign(256, 0);
        GameData_SetImage(reinterpret_cast<uint8_t*>(image_.data()), uint32_t(image_.size() * 4));
    }
    // The hook empties the prepare cache, which outlives a test; later tests expect its count to
    // start at 0.
    void TearDown() override {
        GameData_SetImage(nullptr, 0);
        VM_ShutdownHook();
    }
    // Copies words into the image at word offset at and returns their address.
    uint32_t* Place(std::vector<uint32_t> words, size_t at = 0) {
        // There is no bounds check: at plus the number of words must stay within the 256 of the
        // image. Words from an earlier call at the same place are overwritten, even if a buffer
        // still points at them.
        std::copy(words.begin(), words.end(), image_.begin() + long(at));
        return image_.data() + at;
    }
    // Sized once in SetUp and not resized by the tests, so addresses returned by Place stay valid
    // until the test ends.
    std::vector<uint32_t> image_;
};

// Buffer sizes are in bytes, while the offset map is indexed by words.
int32_t Bytes(size_t words) {
    return int32_t(words * 4);
}

// With no words at all both tables still need one entry: the null that ends the handler list and
// the map's spare 0. Tables sized by the word count alone would have nothing to read at index 0.
TEST_F(VMBufferTest, AnEmptyBufferGetsASpareHandlerAndAOneEntryOffsetMap) {
    VMBuffer buffer(Place({}), 0, 0, 0);
    ASSERT_TRUE(buffer.PrepareHandlers());
    ASSERT_NE(buffer.m_pHandlers, nullptr);
    ASSERT_NE(buffer.m_pOffsetMap, nullptr);
    EXPECT_EQ(buffer.m_pHandlers[0], nullptr);
    EXPECT_EQ(buffer.m_pOffsetMap[0], 0);
}

// The words hold a single instruction with its operands, and expected is the handler at index 0.
struct ChoiceCase {
    const char* what;
    std::vector<uint32_t> words;
    VMHandler expected;
};

TEST_F(VMBufferTest, DecodingChoosesTheHandlerOfEachInstructionForm) {
    // The call rows stand at the edges of the id ranges: 0 to 99999 takes the fast builtin
    // handler, 100000 to 499998 the fast script handler, and 499999, 500000 and negative ids the
    // general DoCall. The fast local pop needs an operand word, both types v and the local scope;
    // changing one of these falls back to Pop. In the same way, extra bits in conv.i.v give
    // DoConv.
    const std::vector<ChoiceCase> cases = {
        {"call.i builtin 0", {0xD9020001, 0}, DoCallBuiltinFast},
        {"call.i builtin 99999", {0xD9020001, 99999}, DoCallBuiltinFast},
        {"call.i script 100000", {0xD9020001, 100000}, DoCallScriptFast},
        {"call.i script 499998", {0xD9020001, 499998}, DoCallScriptFast},
        {"call.i 499999 (script from the stack)", {0xD9020001, 499999}, DoCall},
        {"call.i extension 500000", {0xD9020001, 500000}, DoCall},
        {"call.i negative id", {0xD9020001, 0xFFFFFFFF}, DoCall},
        {"call.i without an operand word", {0x99020001}, DoCall},
        {"callv", {0x99050002}, DoCall},
        {"pop.v.v to a local", {0x4555FFF9, 100000}, DoPopLocalFast},
        {"popv.v.v to a local (no operand)", {0x0555FFF9}, Pop},
        {"pop.v.v to self", {0x4555FFFF, 100000}, Pop},
        {"pop.v.i to a local", {0x4525FFF9, 100000}, Pop},
        {"conv.i.v", {0x07520000}, DoConvIntToVar},
        {"conv.i.v with bits 8-11 set", {0x07520100}, DoConv},
        {"conv.v.i", {0x07250000}, DoConv},
        {"push.i", {0xC0020000, 7}, Push},
        {"pushv", {0x80050000}, Push},
        {"push.l", {0xC1050000, 100000}, DoPushLocal},
        {"push.g", {0xC2050000, 100000}, DoPushGlobal},
        {"push.b", {0xC3050000, 3}, DoPushBuiltin},
        {"push.e", {0x840F0005}, DoPushImmediate},
        {"pop.v.v", {0x45550000, 100000}, Pop},
        {"dup.i", {0x86020000}, DoDup},
        {"mul", {0x08000000}, DoMul},
        {"div", {0x09000000}, DoDiv},
        {"rem", {0x0A000000}, DoRem},
        {"mod", {0x0B000000}, DoMod},
        {"add", {0x0C000000}, DoAdd},
        {"sub", {0x0D000000}, DoSub},
        {"and", {0x0E000000}, DoAnd},
        {"or", {0x0F000000}, DoOr},
        {"xor", {0x10000000}, DoXor},
        {"neg", {0x11000000}, DoNeg},
        {"not", {0x12000000}, DoNot},
        {"shl", {0x13000000}, DoShl},
        {"shr", {0x14000000}, DoShr},
        {"set", {0x15000300}, DoSet},
        {"b", {0xB6000001}, DoBranch},
        {"bt", {0xB7000001}, DoBranchTrue},
        {"bf", {0xB8000001}, DoBranchFalse},
        {"pushenv", {0xBA000001}, DoPushEnv},
        {"popenv", {0xBB7FFFFF}, DoPopEnv},
        {"ret", {0x9C050000}, DoRet},
        {"exit", {0x9D0F0000}, DoExit},
        {"popz", {0x9E050000}, DoPopNull},
        {"break chkindex", {0xFF0FFFFF}, DoPopNull},
        {"break pushref", {0xFF02FFF5, 0x05000003}, DoPopNull},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        VMBuffer buffer(Place(c.words), Bytes(c.words.size()), 0, 0);
        ASSERT_TRUE(buffer.PrepareHandlers());
        EXPECT_EQ(buffer.m_pHandlers[0], c.expected);
        // Operand words get no handler of their own, so the null comes straight after the one
        // instruction.
        EXPECT_EQ(buffer.m_pHandlers[1], nullptr);
        // Each row's code lies at the same address, so its cache entry has to go before the next
        // row, which could otherwise be given this row's tables.
        buffer.ReleasePrepared();
    }
}

TEST_F(VMBufferTest, TheOffsetMapGivesInstructionIndicesAndMinusOneForOperandWords) {
    // push.d 1.0 | push.e 3 | call.i 100000,1 | b +1 | push.l $x$ | pushv
    const std::vector<uint32_t> words = {0xC0000000, 0,          0x3FF00000, 0x840F0003, 0xD9020001,
                                         100000,     0xB6000001, 0xC1050000, 100001,     0x80050000};
    VMBuffer buffer(Place(words), Bytes(words.size()), 0, 0);
    ASSERT_TRUE(buffer.PrepareHandlers());
    // push.d fills words 0 to 2, giving 0, -1, -1. push.e at word 3 is instruction 1, the call at
    // words 4 and 5 is instruction 2, the branch at 6 is 3, push.l at 7 and 8 is 4, and pushv at 9
    // is 5. Ten words thus make an eleven-entry map.
    const std::vector<int32_t> expected = {0, -1, -1, 1, 2, -1, 3, 4, -1, 5, /* spare */ 0};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(buffer.m_pOffsetMap[i], expected[i]) << i;
    const std::vector<VMHandler> handlers = {Push, DoPushImmediate, DoCallScriptFast, DoBranch, DoPushLocal,
                                             Push, nullptr};
    for (size_t i = 0; i < handlers.size(); ++i) EXPECT_EQ(buffer.m_pHandlers[i], handlers[i]) << i;
}

TEST_F(VMBufferTest, MalformedCodeIsRefusedWithoutTablesOrCacheEntries) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int32_t size;
    };
    // In the first row the double starts at byte 4 and needs 12 bytes, so it would end at 16 in a
    // 12-byte buffer. The call in the second row needs 8 bytes and has 4.
    const std::vector<Case> cases = {
        {"a double operand cut short", {0x840F0001, 0xC0000000, 0}, 12},
        {"a call's id past the end", {0xD9020000}, 4},
        {"a size that is not whole words", {0x840F0001, 0x840F0001}, 6},
        {"a negative size", {0x840F0001}, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VMBuffer buffer(Place(c.words), c.size, 0, 0);
        EXPECT_FALSE(buffer.PrepareHandlers());
        // A refusal leaves nothing half built, and the empty cache means no later buffer can
        // borrow a partial decode.
        EXPECT_EQ(buffer.m_pHandlers, nullptr);
        EXPECT_EQ(buffer.m_pOffsetMap, nullptr);
        EXPECT_EQ(VMBuffer_PrepareCacheCount(), 0);
    }
}

TEST_F(VMBufferTest, BuffersOverOneArrayShareTablesThatOutliveEitherOne) {
    uint32_t* code = Place({0x840F0001, 0xD9020001, 7, 0x9C050000});
    auto* first = new VMBuffer(code, 16, 0, 0);
    auto* second = new VMBuffer(code, 16, 0, 0);
    ASSERT_TRUE(first->PrepareHandlers());
    ASSERT_TRUE(second->PrepareHandlers());
    // Equal pointers show that the second buffer borrowed the tables rather than decoding again.
    EXPECT_EQ(first->m_pHandlers, second->m_pHandlers);
    EXPECT_EQ(first->m_pOffsetMap, second->m_pOffsetMap);
    EXPECT_EQ(VMBuffer_PrepareCacheCount(), 1);

    // The buffer that built the tables goes first; the other keeps using them.
    delete first;
    EXPECT_EQ(VMBuffer_PrepareCacheCount(), 1);
    EXPECT_EQ(second->m_pHandlers[0], DoPushImmediate);
    EXPECT_EQ(second->m_pHandlers[1], DoCallBuiltinFast);
    EXPECT_EQ(second->m_pHandlers[2], DoRet);
    // Word 2 is the call's operand, so the ret at word 3 is instruction 2.
    EXPECT_EQ(second->m_pOffsetMap[3], 2);

    // Preparing again after a release borrows the same tables again.
    second->ReleasePrepared();
    // The last buffer using the tables takes the cache entry away with it.
    EXPECT_EQ(VMBuffer_PrepareCacheCount(), 0);
    delete second;
}

TEST_F(VMBufferTest, ANewBufferAtAReleasedAddressGetsTablesOfItsOwnCode) {
    uint32_t* code = Place({0x840F0001, 0x9C050000});
    {
        VMBuffer old(code, 8, 0, 0);
        ASSERT_TRUE(old.PrepareHandlers());
        EXPECT_EQ(old.m_pHandlers[0], DoPushImmediate);
    }
    // The new code has the same address and size as the old, so only the removal of the old entry
    // when its buffer went out of scope keeps DoPushImmediate from being handed out here.
    Place({0xD9020000, 100005});
    VMBuffer fresh(code, 8, 0, 0);
    ASSERT_TRUE(fresh.PrepareHandlers());
    EXPECT_EQ(fresh.m_pHandlers[0], DoCallScriptFast);
    EXPECT_EQ(fresh.m_pHandlers[1], nullptr);
    EXPECT_EQ(fresh.m_pOffsetMap[1], -1);
}

TEST_F(VMBufferTest, AnotherSizeOverTheSameWordsNeverBorrowsTablesBuiltForTheFirst) {
    uint32_t* code = Place({0x840F0001, 0x840F0002, 0x840F0003});
    VMBuffer whole(code, 12, 0, 0);
    VMBuffer part(code, 4, 0, 0);
    ASSERT_TRUE(whole.PrepareHandlers());
    ASSERT_TRUE(part.PrepareHandlers());
    EXPECT_NE(part.m_pHandlers, whole.m_pHandlers);
    // The 4-byte buffer holds one instruction. With the tables of the 12-byte one it would find a
    // handler here and run on past its own end.
    EXPECT_EQ(part.m_pHandlers[1], nullptr);
    part.ReleasePrepared();
    // The cache entry still serves buffers of the first size.
    VMBuffer again(code, 12, 0, 0);
    ASSERT_TRUE(again.PrepareHandlers());
    EXPECT_EQ(again.m_pHandlers, whole.m_pHandlers);
}

TEST_F(VMBufferTest, ShutdownForgetsTheCacheWhileLiveBuffersKeepTheirTables) {
    uint32_t* code = Place({0x840F0001, 0x9C050000});
    VMBuffer before(code, 8, 0, 0);
    ASSERT_TRUE(before.PrepareHandlers());
    VM_ShutdownHook();
    EXPECT_EQ(VMBuffer_PrepareCacheCount(), 0);

    VMBuffer after(code, 8, 0, 0);
    ASSERT_TRUE(after.PrepareHandlers());
    // The old tables are still allocated, so the new ones cannot share their address.
    EXPECT_NE(after.m_pHandlers, before.m_pHandlers);
    EXPECT_EQ(before.m_pHandlers[1], DoRet);
    before.ReleasePrepared();
    // Both buffers have the same address and size, yet releasing the older one must leave the
    // entry that belongs to the newer tables.
    EXPECT_EQ(VMBuffer_PrepareCacheCount(), 1);
    EXPECT_EQ(after.m_pHandlers[1], DoRet);
}

TEST_F(VMBufferTest, CodeInsideTheImageIsBorrowedAndOtherCodeIsOwned) {
    uint32_t* inImage = Place({0x840F0001, 0x9C050000});
    delete new VMBuffer(inImage, 8, 0, 0);
    EXPECT_EQ(inImage[0], 0x840F0001u); // still ours to read

    // Code outside the image becomes the buffer's; the sanitizer build reports it if it leaks.
    auto* owned = static_cast<uint32_t*>(QX_MALLOC(8));
    owned[0] = 0x840F0001;
    owned[1] = 0x9C050000;
    auto* buffer = new VMBuffer(owned, 8, 0, 0);
    ASSERT_TRUE(buffer->PrepareHandlers());
    delete buffer;
}

// A buffer can outlive the image its words lie in (the image forgotten, or another loaded in its
// place): what it borrowed was never its own, so it still frees nothing.
TEST_F(VMBufferTest, ABufferMadeOverTheImageStaysBorrowedAfterTheImageIsForgotten) {
    uint32_t* inImage = Place({0x840F0001, 0x9C050000});
    auto* buffer = new VMBuffer(inImage, 8, 0, 0);
    ASSERT_TRUE(buffer->PrepareHandlers());
    std::vector<uint32_t> other(16, 0);
    // From here on the old words lie outside the current image, so asking at destruction whether
    // the code is borrowed would give the wrong answer; it has to be settled when the buffer is
    // made.
    GameData_SetImage(reinterpret_cast<uint8_t*>(other.data()), uint32_t(other.size() * 4));
    delete buffer; // freeing the old image's words here would corrupt the heap
    EXPECT_EQ(inImage[0], 0x840F0001u);
}

TEST_F(VMBufferTest, TheDebugImageIsBorrowedToo) {
    std::vector<uint32_t> debug = {4, 0, 1, 8, 3};
    ASSERT_TRUE(GameData_LoadDebug(reinterpret_cast<uint8_t*>(debug.data()), uint32_t(debug.size() * 4)));
    // Starts at word 1 and covers the remaining four words, so the address lies inside the debug
    // image and not at its start.
    delete new VMBuffer(debug.data() + 1, 16, 0, 0);
    // Drops the image while the vector still owns the words, which is why they can be read below.
    GameData_Free();
    EXPECT_EQ(debug[1], 0u);
}

TEST(VMWriteBufferTest, WritesGrowByDoublingAndKeepWhatWasWritten) {
    VMWriteBuffer buffer(8);
    EXPECT_EQ(buffer.m_size, 8);
    buffer.Write({1, 2, 3, 4, 5});
    // While writing, m_size is the capacity and Used() the bytes written: five words need 20
    // bytes, so 8 doubles to 16 and then to 32.
    EXPECT_EQ(buffer.m_size, 32);
    EXPECT_EQ(buffer.Used(), 20);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(buffer.m_pCode[i], i + 1);
}

// Doubling 0 gives 0 for ever, so growth needs a smallest step. The exact capacity is left open;
// it only has to hold the two words.
TEST(VMWriteBufferTest, AZeroCapacityBufferStillGrows) {
    VMWriteBuffer buffer(0);
    buffer.WriteInt32(-2);
    buffer.WriteInt32(9);
    ASSERT_GE(buffer.m_size, 8);
    EXPECT_EQ(buffer.m_pCode[0], 0xFFFFFFFEu);
    EXPECT_EQ(buffer.m_pCode[1], 9u);
}

TEST(VMWriteBufferTest, WordWritersPutTheLowWordFirst) {
    VMWriteBuffer buffer(4);
    buffer.WriteDouble(1.5); // 0x3FF8000000000000
    buffer.WriteInt64(0x1122334455667788LL);
    buffer.WriteFloat(1.0f);
    buffer.WriteBool(0x100); // only the low byte counts
    buffer.WriteBool(3);
    // The double gives words 0 and 1, the 64-bit integer words 2 and 3, and the float word 4. The
    // bools take a word each: 0x100 has a zero low byte and gives 0, while 3 is written as 1.
    const std::vector<uint32_t> expected = {0, 0x3FF80000, 0x55667788, 0x11223344, 0x3F800000, 0, 1};
    ASSERT_EQ(buffer.Used(), Bytes(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(buffer.m_pCode[i], expected[i]) << i;
}

TEST(VMWriteBufferTest, GrowingDropsTablesBuiltOverTheOldArray) {
    VMWriteBuffer buffer(4);
    buffer.Write({0x840F0001});
    ASSERT_TRUE(buffer.PrepareHandlers());
    buffer.m_plainArgc = 0; // as a first call of its code notes it
    // The first word filled the 4-byte buffer, so this write has to move to a larger array. Tables
    // and the noted argument count describe the old one, and both must go.
    buffer.Write({0x9C050000});
    EXPECT_EQ(buffer.m_pHandlers, nullptr);
    EXPECT_EQ(buffer.m_plainArgc, INT32_MAX) << "nor is the code entered in place";
    EXPECT_EQ(VMBuffer_PrepareCacheCount(), 0);
    buffer.m_size = buffer.Used(); // run what was written
    ASSERT_TRUE(buffer.PrepareHandlers());
    EXPECT_EQ(buffer.m_pHandlers[1], DoRet);
    buffer.ReleasePrepared();
}

TEST(VMDecodingTest, SizesByType) {
    // The three sizes differ by type: type 5 takes 16 bytes on the stack but 4 as an operand, type
    // 6 takes 8 and 4, and type 7 adds 4 to an instruction's length although its operand size
    // reads as 0.
    const int32_t stack[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t decoded[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t listed[16] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t type = 0; type < 16; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(VM_StackSize(type), stack[type]);
        // Bit 0x40000000 says that an operand follows. Without it, as in the next check, an
        // instruction is 4 bytes whatever its type.
        EXPECT_EQ(VM_InstructionLength(0xC0000000 | (type << 16)), 4 + decoded[type]);
        EXPECT_EQ(VM_InstructionLength(0x80000000 | (type << 16)), 4);
        EXPECT_EQ(VM_OperandSize(type), listed[type]);
    }
    // The offset is the low 23 bits read as a signed number of words: 0x7FFFFF is -1, and
    // 0x400000, with only the sign bit set, is 4194304 - 8388608 = -4194304.
    EXPECT_EQ(VM_BranchOffset(0xB67FFFFF), -1);
    EXPECT_EQ(VM_BranchOffset(0xB6000003), 3);
    EXPECT_EQ(VM_BranchOffset(0xB6400000), -4194304);
}

TEST(VMValidateTest, LoadedCodeIsCheckedBeforeItCanRun) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int32_t start;
        const char* fault; // null: accepted
    };
    // Three strings, ten builtins, two scripts and one extension function, so the highest ids
    // accepted are string 2, builtin 9, call id 100001 for scripts and 500000 for extensions.
    const VMCodeLimits limits{3, 10, 2, 1};
    // In the whole program the branch at word 4 goes 2 ahead to the ret at word 6, and the bf at
    // word 5 goes 3 back to the call at word 2. A target or start exactly at the end is accepted.
    // The end form of popenv must skip the branch check, as its low bits read as an offset would
    // point far before the code. Byte offsets in the messages are word positions times 4.
    const std::vector<Case> cases = {
        {"a whole program", {0xC0060000, 2, 0xD9020001, 9, 0xB6000002, 0xB87FFFFD, 0x9C050000}, 0, nullptr},
        {"a branch to the end", {0xB6000002, 0x9E050000}, 0, nullptr},
        {"a start at the end", {0x9E050000}, 4, nullptr},
        {"the end form of popenv", {0xBBF00000}, 0, nullptr},
        {"script and extension calls within their counts",
         {0xD9020000, 100001, 0xD9020000, 500000},
         0,
         nullptr},
        {"an operand past the end",
         {0x9E050000, 0xC0000000, 0},
         0,
         "instruction c0000000 at 4 runs past the end"},
        {"a start on an operand word", {0xD9020000, 1}, 4, "start offset 4 is not an instruction"},
        {"a start past the end", {0x9E050000}, 8, "start offset 8"},
        {"a string beyond the table", {0xC0060000, 3}, 0, "string 3 at 0 is beyond the string count 3"},
        {"a builtin beyond the table",
         {0xD9020000, 10},
         0,
         "call at 0 of builtin 10 is beyond the builtin count 10"},
        {"a negative function id",
         {0xD9020000, 0xFFFFFFFF},
         0,
         "call at 0 of function -1, which names nothing"},
        {"a script beyond the table", {0xD9020000, 100002}, 0, "script 2 is beyond the script count 2"},
        {"an extension beyond the table",
         {0xD9020000, 500001},
         0,
         "extension function 1 is beyond their count 1"},
        {"a branch into an operand",
         {0xB6000002, 0xD9020000, 1},
         0,
         "branch at 0 to 8 is not an instruction"},
        {"a branch before the code", {0x9E050000, 0xB87FFFFE}, 0, "branch at 4 to -4"},
        {"a branch past the end", {0xB7000002}, 0, "branch at 0 to 8"},
        {"a with-block exit past the end", {0xBA000005, 0x9E050000}, 0, "branch at 0 to 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char message[256] = "";
        const bool ok = VM_ValidateCode(c.words.data(), Bytes(c.words.size()), c.start, limits, message,
                                        int32_t(sizeof message));
        if (c.fault == nullptr) {
            EXPECT_TRUE(ok) << message;
        } else {
            EXPECT_FALSE(ok);
            // Looks for the fault anywhere in the message, so a row may give only the part that
            // matters to it.
            EXPECT_NE(std::string(message).find(c.fault), std::string::npos) << message;
        }
    }
    char message[128];
    const uint32_t word = 0x9E050000;
    // Only one word exists behind the pointer, so a length of 6 has to be refused before a second
    // word is read.
    EXPECT_FALSE(VM_ValidateCode(&word, 6, 0, limits, message, int32_t(sizeof message)));
    EXPECT_STREQ(message, "bytecode length 6 is not a whole number of words");
    // Unknown script and extension counts are not checked.
    const uint32_t calls[] = {0xD9020000, 499998, 0xD9020000, 900000};
    // A count of -1 switches its check off, so script index 399998 and extension index 400000 both
    // pass.
    EXPECT_TRUE(VM_ValidateCode(calls, 16, 0, VMCodeLimits{0, 0, -1, -1}, message, int32_t(sizeof message)));
}

TEST(VMHandlerTableTest, AnInstructionThisRunnerCannotExecuteFailsLoudlyNamingItsHandler) {
    uint8_t stack[16];
    const auto message = CaptureScriptError([&] { VM_UnsupportedInstruction("DoAdd", stack, nullptr); });
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, "DoAdd :: Execution Error - instruction not supported");

    // With errors suppressed the call returns, so its result can be checked: the stack pointer
    // comes back unchanged. Passing stack + 8 tells that apart from a return to the base of the
    // array.
    ScopedSuppressErrors suppressed;
    EXPECT_EQ(VM_UnsupportedInstruction("DoShr", stack + 8, nullptr), stack + 8);
    EXPECT_TRUE(suppressed.Raised());
}

} // namespace

} // namespace vmbuffer_test
