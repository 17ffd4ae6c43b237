// The instruction starts the load-time stack check keeps for long code, and the decoders after it
// (VM_ValidateCode, PrepareHandlers) that take them instead of finding them again: the bits are the
// words' own starts, and words rewritten after the check (as the debugger's breakpoints rewrite
// them) are decoded as they are now, exactly as a copy of them that the check never saw.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Code/VM_Verify.h"
#include "VMOpsFixture.h"

namespace {

class VMCheckedStartsTest : public vmops::VMOpsFixture {
protected:
    // Loads one code entry: a conditional branch over an int32 push (words 0 to 6, laid out as the
    // rewrites below expect), then `padding` pairs that push and drop a number, a double first (from
    // word 7), long enough that the check keeps its starts.
    void LoadEntry(int32_t padding) {
        std::string body = ".code main\n push.i.e 1\n bf y\n push.i 5\n popz.i\ny:\n push.i.e 3\n popz.i\n";
        for (int32_t k = 0; k < padding; ++k)
            body += k % 3 == 0 ? " push.d 2.5\n popz.d\n" : " push.i.e 1\n popz.i\n";
        Load(body + " exit.i\n");
        m_code = GameData_GetCodeBytecode(0, &m_size);
        ASSERT_NE(m_code, nullptr);
        ASSERT_GE(m_size, VM_KEEP_STARTS_FROM);
        const std::vector<uint32_t> head = {0x840F0001u, 0xB8000004u, 0xC0020000u, 5u,
                                            0x9E020000u, 0x840F0003u, 0x9E020000u, 0xC0000000u};
        ASSERT_EQ(std::vector<uint32_t>(m_code, m_code + head.size()), head)
            << "the layout the rewrites expect";
    }

    // The instruction starts of the words as they are, by their lengths, and the end's.
    std::vector<bool> WalkedStarts(const uint32_t* code, int32_t size) const {
        std::vector<bool> starts(size_t(size / 4) + 1, false);
        int32_t pos = 0;
        for (; pos < size; pos += VM_InstructionLength(code[pos / 4])) starts[size_t(pos / 4)] = true;
        if (pos == size) starts[size_t(size / 4)] = true;
        return starts;
    }

    uint32_t* m_code = nullptr;
    int32_t m_size = 0;
};

// The verdict and message of VM_ValidateCode.
std::pair<bool, std::string> Validated(const uint32_t* code, int32_t size) {
    char message[256] = "";
    const bool ok = VM_ValidateCode(code, size, 0, VMCodeLimits{GameData_StringCount(), 100000, -1, -1},
                                    message, int32_t(sizeof message));
    return {ok, ok ? std::string() : std::string(message)};
}

// Everything the handler tables of two prepared buffers hold, entry by entry.
void ExpectSameTables(const VMBuffer& made, const VMBuffer& reference) {
    ASSERT_EQ(made.m_size, reference.m_size);
    const int32_t words = made.m_size / 4;
    int32_t count = 0;
    for (int32_t w = 0; w <= words; ++w) {
        EXPECT_EQ(made.m_pOffsetMap[w], reference.m_pOffsetMap[w]) << "word " << w;
        if (w < words && reference.m_pOffsetMap[w] >= 0) ++count;
    }
    for (int32_t i = 0; i <= count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(made.m_pHandlers[i], reference.m_pHandlers[i]);
        EXPECT_EQ(made.m_pQuick[i].kind, reference.m_pQuick[i].kind);
        EXPECT_EQ(made.m_pQuick[i].aux, reference.m_pQuick[i].aux);
        EXPECT_EQ(made.m_pQuick[i].groupOpWords, reference.m_pQuick[i].groupOpWords);
        EXPECT_EQ(made.m_pQuick[i].groupTest, reference.m_pQuick[i].groupTest);
    }
    EXPECT_EQ(made.m_pQuick[count].kind, VM_QUICK_END);
    EXPECT_EQ(made.m_localSlotCount, reference.m_localSlotCount);
}

// The kept bits are the words' own starts, the end's included and nothing after it, whatever the
// code's length in words is against the 64 words of a bit group (and the 16 taken at a time).
TEST_F(VMCheckedStartsTest, TheKeptStartsAreTheInstructionStartsOfTheCheckedWords) {
    for (const int32_t padding : {520, 521, 527, 533, 600}) {
        SCOPED_TRACE(padding);
        LoadEntry(padding);
        const uint64_t* bits = nullptr;
        ASSERT_TRUE(VM_CheckedStarts(m_code, m_size, &bits));
        const std::vector<bool> starts = WalkedStarts(m_code, m_size);
        const int32_t words = m_size / 4;
        for (int32_t w = 0; w < (words / 64 + 1) * 64; ++w) {
            const bool kept = ((bits[w / 64] >> (w % 64)) & 1) != 0;
            EXPECT_EQ(kept, w <= words && starts[size_t(w)]) << "word " << w << " of " << words;
        }
        // Other words, or the same words under another size, have none.
        const std::vector<uint32_t> copy(m_code, m_code + words);
        EXPECT_FALSE(VM_CheckedStarts(copy.data(), m_size, &bits));
        EXPECT_FALSE(VM_CheckedStarts(m_code, m_size - 4, &bits));
    }
}

// Short code keeps none: its decoders walk it themselves.
TEST_F(VMCheckedStartsTest, ShortCodeKeepsNoStarts) {
    Load(".code main\n push.i.e 1\n popz.i\n exit.i\n");
    int32_t size = 0;
    const uint32_t* code = GameData_GetCodeBytecode(0, &size);
    const uint64_t* bits = nullptr;
    // The fuzz builds keep the starts of any code, so that their small games reach the decoders' use.
    EXPECT_EQ(VM_CheckedStarts(code, size, &bits), size >= VM_KEEP_STARTS_FROM);
    EXPECT_TRUE(Validated(code, size).first);
}

// The decoders over the checked words give what they give over a copy the check never saw: when the
// words are as checked, and when an instruction gained or lost its operand word since (the starts
// after it then differ from the kept ones: fewer, more, or as many at other words).
TEST_F(VMCheckedStartsTest, TheDecodersReadTheWordsAsTheyAreNow) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, uint32_t>> rewrites; // word index, new word
        bool valid;
        const char* fault; // the validation's message when it is not valid
    };
    const Case cases[] = {
        {"the words as checked", {}, true, ""},
        {"the drop before the branch target takes it as its operand",
         {{4, 0xDE020000u}},
         false,
         "branch at 4 to 20 is not an instruction of the code"},
        {"the push before it loses its operand, which becomes an instruction", {{2, 0x80020000u}}, true, ""},
        {"a breakpoint's word over the push", {{2, 0xFFFF0000u}}, true, ""},
        {"two pushes lose their operands: two starts more than kept",
         {{2, 0x80020000u}, {7, 0x80000000u}},
         true,
         ""},
        {"both: as many starts as checked, one of them where the branch lands no more",
         {{2, 0x80020000u}, {4, 0xDE020000u}},
         false,
         "branch at 4 to 20 is not an instruction of the code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEntry(600);
        const uint64_t* bits = nullptr;
        ASSERT_TRUE(VM_CheckedStarts(m_code, m_size, &bits));
        for (const auto& [at, word] : c.rewrites) m_code[at] = word;
        const int32_t words = m_size / 4;
        const std::vector<uint32_t> copy(m_code, m_code + words);

        const std::pair<bool, std::string> checked = Validated(m_code, m_size);
        EXPECT_EQ(checked, Validated(copy.data(), m_size));
        EXPECT_EQ(checked.first, c.valid);
        EXPECT_EQ(checked.second, c.fault);

        // The loader prepared the tables before the rewrite: they go, and the same buffer is prepared
        // again over the words as they are now.
        VMBuffer* buffer = qxvm::Loaded().codes.at(0)->m_pVM;
        buffer->ReleasePrepared();
        ASSERT_TRUE(buffer->PrepareHandlers());
        VMWriteBuffer reference(m_size);
        for (uint32_t word : copy) reference.Write({word});
        ASSERT_TRUE(reference.PrepareHandlers());
        ExpectSameTables(*buffer, reference);
    }
}

} // namespace
