// The code, variable and function chunks through both passes: the conversion of older bytecode, the
// binding of variable and function records with their reference chains, and chains from a hostile
// file, which must fail naming the chunk and leave the image as it was.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Code.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "support/FunctionTables.h"
#include "support/GameForm.h"

namespace {

using gameform::Form;
using gameform::HeaderSpec;
using gameform::HeaderWords;

// Instructions that carry references: push.v (a variable), call.i and pushref.i (a function).
constexpr uint32_t kPushV = (uint32_t(VM_OP_PUSH) << 24) | (uint32_t(VM_TYPE_VARIABLE) << 16);
constexpr uint32_t kCall = (uint32_t(VM_OP_CALL) << 24) | (uint32_t(VM_TYPE_INT32) << 16);
constexpr uint32_t kPushRef =
    (uint32_t(VM_OP_BREAK) << 24) | (uint32_t(VM_TYPE_INT32) << 16) | uint32_t(VM_BREAK_PUSHREF);

// Where the parts of a built file lie.
struct Layout {
    uint32_t bytecode = 0;       // offset of the code record's first bytecode word
    std::vector<uint32_t> names; // offsets of the name texts
    uint32_t strings = 0;        // offset of the STRG chunk's data
};

// The VARI and FUNC chunks' words, given where the bytecode and the names lie (empty: no chunk).
using ChunkWords = std::function<std::vector<uint32_t>(const Layout&)>;

struct Spec {
    int version = 17;
    std::vector<std::string> names;
    std::vector<uint32_t> code;
    ChunkWords vari, func;
    int32_t scriptName = -1; // index into names of a script of code 0, -1 none
};

// GEN8, STRG, SCPT (when asked), CODE with one record holding the words, VARI, FUNC.
std::vector<uint8_t> Build(const Spec& s, Layout* layout) {
    Form f;
    HeaderSpec h;
    h.version = s.version;
    f.Words("GEN8", HeaderWords(h));
    Layout l;
    l.strings = f.Next();
    std::vector<std::string> texts = s.names;
    texts.push_back("code0");
    l.names = f.Strings(texts);
    if (s.scriptName >= 0) {
        const uint32_t data = f.Next();
        f.Words("SCPT", {1, data + 8, l.names[size_t(s.scriptName)], 0});
    }
    l.bytecode = gameform::CodeChunk(f, s.version, l.names.back(), s.code);
    if (s.vari) f.Words("VARI", s.vari(l));
    if (s.func) f.Words("FUNC", s.func(l));
    if (layout != nullptr) *layout = l;
    return f.Finish();
}

class GameDataCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_main = g_MainConsole.Get();
        m_debug = g_DebugConsole.Get();
        g_MainConsole.Set(&m_silent);
        g_DebugConsole.Set(&m_silent);
        Variable_BuiltIn_Init();
        // These words are converted and bound, never run: most take values no stack would hold.
        Code_SetLoadStackCheck(false);
    }
    void TearDown() override {
        Code_SetLoadStackCheck(true);
        GameData_Free();
        GameOptions_Reset();
        Script_Init();
        Function_FreeAll();
        TestFunctionTables_Clear();
        Code_Variable_Init(0, 0, 0);
        g_MainConsole.Set(m_main);
        g_DebugConsole.Set(m_debug);
    }
    bool Load(const Spec& s) {
        m_image = Build(s, &m_layout);
        m_before = m_image;
        if (!GameData_LoadHeaderPass(m_image.data(), uint32_t(m_image.size()))) return false;
        return GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size()));
    }
    // Word i of the code record's bytecode as it is now.
    uint32_t Code(size_t i) const {
        uint32_t w = 0;
        memcpy(&w, m_image.data() + m_layout.bytecode + 4 * i, 4);
        return w;
    }
    // The bytecode words that differ from the file as built.
    std::vector<size_t> Changed(size_t words) const {
        std::vector<size_t> out;
        for (size_t i = 0; i < words; ++i)
            if (memcmp(m_image.data() + m_layout.bytecode + 4 * i,
                       m_before.data() + m_layout.bytecode + 4 * i, 4) != 0)
                out.push_back(i);
        return out;
    }
    std::string Error() const { return GameData_GetError(); }

    DummyConsole m_silent;
    tagIConsole* m_main = nullptr;
    tagIConsole* m_debug = nullptr;
    std::vector<uint8_t> m_image, m_before;
    Layout m_layout;
};

// A variable record of the current format.
std::vector<uint32_t> VarRecord(uint32_t name, int32_t type, int32_t id, uint32_t count, uint32_t first) {
    return {name, uint32_t(type), uint32_t(id), count, first};
}

std::vector<uint32_t> VariChunk(const std::vector<std::vector<uint32_t>>& records, uint32_t globals = 0) {
    std::vector<uint32_t> w{globals, uint32_t(records.size()), 0};
    for (const auto& r : records) w.insert(w.end(), r.begin(), r.end());
    w.insert(w.end(), {0, 0, 0, 0, 0}); // the terminating record
    return w;
}

TEST_F(GameDataCodeTest, OlderBytecodeIsConvertedByTheTable) {
    const struct {
        std::vector<uint32_t> in, out;
        const char* what;
    } cases[] = {
        {{0x15000000}, {0x15000500}, "0x15 becomes compare kind 5"},
        {{0x11000000}, {0x15000100}, "0x11 becomes compare kind 1"},
        {{0x16000000}, {0x15000600}, "0x16 becomes compare kind 6"},
        {{0x10000000}, {0x14000000}, "0x10 becomes 20"},
        {{0x1F000000}, {0x1F000000}, "0x1F stays"},
        {{0x02000000}, {0x06000000}, "0x02 becomes 6"},
        {{0xB1001234}, {0xB5000134}, "bits 29-31 kept around a compare"},
        {{0xE1000000, 0x11000000, 0x15000000},
         {0xE5000000, 0x11000000, 0x15000000},
         "a double operand is skipped"},
        {{0x42010000, 0x16000000, 0x02000000},
         {0x46010000, 0x16000000, 0x06000000},
         "a one-word operand is skipped, the next instruction converted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Spec s;
        s.version = 14;
        s.code = c.in;
        ASSERT_TRUE(Load(s)) << Error();
        for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(Code(i), c.out[i]) << "word " << i;
        TearDown();
        SetUp();
    }
}

TEST_F(GameDataCodeTest, AnOperandPastTheEndOfOlderBytecodeFailsBeforeAnyConversion) {
    Spec s;
    s.version = 14;
    s.code = {0x11000000, 0x40000000, 0x12345678}; // a double operand needs two words
    EXPECT_FALSE(Load(s));
    EXPECT_NE(Error().find("CODE chunk"), std::string::npos) << Error();
    EXPECT_TRUE(Changed(3).empty());
}

TEST_F(GameDataCodeTest, CurrentBytecodeIsLeftAsItIs) {
    Spec s;
    s.code = {0x15000000, 0x11000000, 0x10000000};
    ASSERT_TRUE(Load(s)) << Error();
    EXPECT_TRUE(Changed(3).empty());
}

TEST_F(GameDataCodeTest, AShortVariableChunkGivesEmptyTablesAndPatchesNothing) {
    Spec s;
    s.code = {kPushV, 0x00000000};
    s.vari = [](const Layout& l) { return std::vector<uint32_t>{1, 1, 0, l.names[0], 0, 0}; }; // 24 bytes
    Load(s);
    Code_Variable_Init(4, 4, 0);
    ASSERT_GE(g_LinkGlobalNames.m_capacity, 4);
    bool fault = true;
    const uint32_t vari = uint32_t(m_image.size()) - 24;
    EXPECT_FALSE(VARI_Load(vari, 31, &fault));
    EXPECT_FALSE(fault);
    EXPECT_EQ(g_LinkGlobalNames.m_capacity, 0);
    EXPECT_EQ(g_VariableNames.m_capacity, 0);
    EXPECT_TRUE(Changed(2).empty());
}

TEST_F(GameDataCodeTest, AThreeReferenceChainSteppingForwardAndBackPatchesExactlyThoseOperands) {
    // Instructions with operands at words 0, 6 and 3: 0 -> 6 is +24 bytes, 6 -> 3 is -12.
    Spec s;
    s.names = {"my_score_var"};
    s.code = {kPushV,     0xA0000000 | 24, 0x11111111, kPushV,
              0xF8000000, 0x22222222,      kPushV,     0x50000000 | (uint32_t(-12) & 0x0FFFFFFF),
              0x33333333};
    s.vari = [](const Layout& l) { return VariChunk({VarRecord(l.names[0], -1, 0, 3, l.bytecode)}); };
    ASSERT_TRUE(Load(s)) << Error();
    const int32_t id = Code_Variable_FindForLink("my_score_var");
    ASSERT_GE(id, VARIABLE_ID_BASE);
    EXPECT_EQ(Changed(9), (std::vector<size_t>{1, 4, 7}));
    const size_t operands[] = {1, 4, 7};
    for (size_t w : operands) {
        uint32_t before = 0;
        memcpy(&before, m_before.data() + m_layout.bytecode + 4 * w, 4);
        EXPECT_EQ(Code(w), (before & 0xF8000000u) | uint32_t(id)) << "word " << w;
    }
}

TEST_F(GameDataCodeTest, BitTwentyEightIsAFlagInCurrentChainsAndDistanceInOlderOnes) {
    // The operand 0x10000008: in the current format bits 0-27 give +8 and bit 28 is kept; in the older
    // format bits 0-28 give a distance far outside the image.
    std::vector<uint32_t> code = {kPushV, 0x10000008, kPushV, 0x00000000};
    Spec s;
    s.names = {"v"};
    s.code = code;
    s.vari = [](const Layout& l) { return VariChunk({VarRecord(l.names[0], -1, 0, 2, l.bytecode)}); };
    ASSERT_TRUE(Load(s)) << Error();
    EXPECT_EQ(Changed(4), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(Code(1) & 0xF8000000u, 0x10000000u);
    TearDown();
    SetUp();

    s.version = 14;
    s.code = {0x40050000, 0x10000008, 0x40050000, 0x00000000}; // instructions with one-word operands
    // More than 31 bytes of records: two more of the same name without references.
    auto oldChunk = [](uint32_t name, uint32_t count, uint32_t first) {
        return std::vector<uint32_t>{name, count, first, name, 0, 0, name, 0, 0};
    };
    s.vari = [&](const Layout& l) { return oldChunk(l.names[0], 2, l.bytecode); };
    EXPECT_FALSE(Load(s));
    EXPECT_NE(Error().find("VARI chunk"), std::string::npos) << Error();
    TearDown();
    SetUp();

    // A backward step written in bits 0-28 is followed in the older format.
    s.code = {0x40050000, 0x00000000, 0x40050000, 0x1FFFFFF8};
    s.vari = [&](const Layout& l) { return oldChunk(l.names[0], 2, l.bytecode + 8); };
    ASSERT_TRUE(Load(s)) << Error();
    const int32_t id = Code_Variable_FindOrAddGlobal("v");
    EXPECT_EQ(Changed(4), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(Code(1), uint32_t(id));
    EXPECT_EQ(Code(3), 0x18000000u | uint32_t(id));
}

TEST_F(GameDataCodeTest, ABuiltinRecordIsLookedUpAsABuiltinWhateverItsInstanceType) {
    const std::string builtinName = Variable_BuiltIn_Name(0); // the table is made anew for each case
    const char* builtin = builtinName.c_str();
    const struct {
        const char* name;
        int32_t type, id;
    } cases[] = {
        {builtin, -1, -6},
        {builtin, -5, -6},
        // The builtin scope also reaches script variables: such a record links as one.
        {"not_a_builtin", -1, -6},
        {"not_a_builtin", -6, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type) + " " + std::to_string(c.id));
        Spec s;
        s.names = {c.name};
        s.code = {kPushV, 0xA0000000};
        s.vari = [&c](const Layout& l) {
            return VariChunk({VarRecord(l.names[0], c.type, c.id, 1, l.bytecode)});
        };
        ASSERT_TRUE(Load(s)) << Error();
        const int32_t expected = c.name == builtin ? 0 : Code_Variable_Find(c.name);
        EXPECT_GE(expected, c.name == builtin ? 0 : VARIABLE_ID_BASE);
        EXPECT_EQ(Code(1), 0xA0000000u | uint32_t(expected));
        TearDown();
        SetUp();
    }
}

// Kind -6 takes the builtin before a script variable of the same name (one the compiled-code link
// recorded); any other kind takes the script variable.
TEST_F(GameDataCodeTest, TheBuiltinKindPrefersTheBuiltinTable) {
    const std::string name = Variable_BuiltIn_Name(3);
    Code_Variable_Init(0, 0, 0);
    VariableNames_AddGlobal(name.c_str(), VARIABLE_ID_BASE + 5);
    EXPECT_EQ(Code_Variable_FindForLink(name.c_str(), -6), 3);
    EXPECT_EQ(Code_Variable_FindForLink(name.c_str(), -1), VARIABLE_ID_BASE + 5);
    EXPECT_EQ(Code_Variable_FindForLink(name.c_str(), -5), VARIABLE_ID_BASE + 5);
}

void AddBuiltin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

TEST_F(GameDataCodeTest, FunctionReferencesResolveScriptsExtensionsAndBuiltinsAndMarkScriptReferences) {
    Function_Add("first_builtin", AddBuiltin, 0, false);
    Function_Add("second_builtin", AddBuiltin, 0, false);
    const int32_t extension = TestExtensions_AddFunction("ext_fn", 0);
    Spec s;
    s.names = {"my_script", "ext_fn", "second_builtin"};
    s.scriptName = 0;
    // Operands at words 1 (after a pushref, whose low half is 0xFFF5), 3, 5 and 7.
    s.code = {kPushRef, 8, kCall | 2, 0, kCall, 0, kCall | 1, 0};
    s.func = [](const Layout& l) {
        return std::vector<uint32_t>{
            3, l.names[0], 2, l.bytecode + 4, l.names[1], 1, l.bytecode + 20, l.names[2], 1, l.bytecode + 28};
    };
    ASSERT_TRUE(Load(s)) << Error();
    EXPECT_EQ(Code(1), uint32_t(FUNCTION_ID_SCRIPT_BASE) | 0x05000000u);
    EXPECT_EQ(Code(3), uint32_t(FUNCTION_ID_SCRIPT_BASE));
    EXPECT_EQ(Code(5), uint32_t(FUNCTION_ID_EXTENSION_BASE + extension));
    int32_t builtin = -1;
    ASSERT_TRUE(Code_Function_Find("second_builtin", &builtin));
    ASSERT_LT(builtin, g_BuiltinFunctionTable.m_count);
    EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[builtin].m_name, "second_builtin");
    EXPECT_EQ(Code(7), uint32_t(builtin)); // its place in the builtin table
    EXPECT_EQ(Changed(8), (std::vector<size_t>{1, 3, 5, 7}));
}

TEST_F(GameDataCodeTest, AnUnknownFunctionFailsTheLoadWithNothingPatched) {
    Function_Add("known", AddBuiltin, 0, false);
    Spec s;
    s.names = {"known", "unknown_fn"};
    s.code = {kCall, 0, kCall, 0};
    s.func = [](const Layout& l) {
        return std::vector<uint32_t>{2, l.names[0], 1, l.bytecode + 4, l.names[1], 1, l.bytecode + 12};
    };
    EXPECT_FALSE(Load(s));
    EXPECT_EQ(Error(), "Error on load\nUnable to find function unknown_fn\n");
    EXPECT_TRUE(Changed(4).empty());
}

// Chains from a hostile file: each fails naming its chunk, and nothing of the image changes.
TEST_F(GameDataCodeTest, BadChainsAreRefusedBeforeAnyWord) {
    const struct {
        const char* what;
        ChunkWords vari, func;
        const char* message;
    } cases[] = {
        {"variable operand outside the bytecode",
         [](const Layout& l) { return VariChunk({VarRecord(l.names[0], -1, 0, 1, l.strings)}); }, nullptr,
         "VARI chunk: reference 0 of a"},
        {"variable operand not aligned",
         [](const Layout& l) { return VariChunk({VarRecord(l.names[0], -1, 0, 1, l.bytecode + 2)}); },
         nullptr, "VARI chunk: reference 0 of a"},
        {"variable chain stepping out of its code",
         [](const Layout& l) { return VariChunk({VarRecord(l.names[0], -1, 0, 2, l.bytecode + 24)}); },
         nullptr, "VARI chunk: reference 1 of a"},
        {"variable walk longer than its chain",
         [](const Layout& l) { return VariChunk({VarRecord(l.names[0], -1, 0, 3, l.bytecode)}); }, nullptr,
         "VARI chunk: the walk of a runs longer"},
        {"reference counts beyond the bytecode's words",
         [](const Layout& l) {
             return VariChunk({VarRecord(l.names[0], -1, 0, 1, l.bytecode),
                               VarRecord(l.names[1], -1, 1, 8, l.bytecode + 8)});
         },
         nullptr, "exceed the 8 words of bytecode"},
        {"function operand outside the bytecode", nullptr,
         [](const Layout& l) {
             return std::vector<uint32_t>{1, l.names[2], 1, 0xFFFFFFF0};
         },
         "FUNC chunk: reference 0 of f"},
        {"function walk longer than its chain", nullptr,
         [](const Layout& l) {
             return std::vector<uint32_t>{1, l.names[2], 2, l.bytecode + 20};
         },
         "FUNC chunk: the walk of f runs longer"},
        {"function counts beyond the bytecode's words", nullptr,
         [](const Layout& l) {
             return std::vector<uint32_t>{1, l.names[2], 9, l.bytecode + 4};
         },
         "FUNC chunk: the references"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Function_Add("f", AddBuiltin, 0, false);
        Spec s;
        s.names = {"a", "b", "f"};
        // Variable operands at 1 (+8 to 3), 3 (+0: the chain's end) and 7 (a step far outside the
        // image); a call operand at 5 (+0).
        s.code = {kPushV, 0xA0000008, kPushV, 0xA0000000, kCall, 0, kPushV, 0xA0100000};
        s.vari = c.vari;
        s.func = c.func;
        EXPECT_FALSE(Load(s));
        EXPECT_NE(Error().find(c.message), std::string::npos) << Error();
        EXPECT_EQ(m_image, m_before);
        TearDown();
        SetUp();
    }
}

} // namespace
