// Whole game files written by qxgame, read the way start-up reads them: RunnerLoadGame, the header
// pass and the chunk pass, with the log lines of each step in order.
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Language/Language.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "qxgame/QxGame.h"
#include "support/FuzzFolders.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"

namespace {

class AssembledGameTest : public ::testing::Test {
protected:
    void TearDown() override {
        GameData_Free();
        GameOptions_Reset();
        Function_FreeAll();
        QxFree(g_pGameFileName);
        g_pGameFileName = nullptr;
        // Loading the game settled the working directory; the next test's game settles its own.
        Variable_ForgetWorkingDirectory();
    }
    // Assembles source into <dir>/game.unx (and its debug file) and makes it the game path.
    void Write(const std::string& source) {
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        m_path = m_dir.File("game.unx");
        ASSERT_TRUE(qxgame::WriteFile(m_path, image.game, &error)) << error;
        if (!image.debug.empty()) {
            ASSERT_TRUE(qxgame::WriteFile(qxgame::DebugFileName(m_path), image.debug, &error)) << error;
        }
        Options_SetPath(&g_pGameFileName, m_path.c_str());
    }
    // The start-up's load steps; false at the first that fails.
    bool LoadAll() {
        if (!RunnerLoadGame()) return false;
        if (!GameData_LoadHeaderPass(GameData_ImageBase(), GameData_ImageSize())) return false;
        return LoadGameData();
    }

    TempDir m_dir;
    std::string m_path;
    RecordingConsoles m_log;
};

TEST_F(AssembledGameTest, EveryStepAndChunkIsLoggedInOrder) {
    Write(R"(
.project "Assembled"
.optconst "@@DrawColour" "255"
.langkeys "hello" "bye"
.language "English" "GB" "Hello" "Bye"
.language "French" "FR" "Bonjour" -
.code init
    exit.i
.glob init
.feature "feat"
.tpag 0
.tpag -1
.texture 16 8
.chunk DAFL
)");
    ASSERT_TRUE(LoadAll()) << m_log.Text();
    EXPECT_TRUE(
        InOrder(m_log.Text(), {"RunnerLoadGame: " + m_path + "\n",
                               "Checking if INIFile exists at " + m_dir.File("options.ini") + "\n",
                               "Reading File " + m_path + "\n", "Loaded File " + m_path + "(",
                               "Get Header Information\n", "InitMVLFunctions\n", "LoadGameData()\n",
                               "initialise everything! ", "Process Chunk: GEN8   ", "Process Chunk: OPTN   ",
                               "Process Chunk: LANG   ", "Process Chunk: STRG   ", "Process Chunk: GLOB   ",
                               "Process Chunk: CODE   ", "Process Chunk: FEAT   ", "Process Chunk: TPAG   ",
                               "Process Chunk: TXTR   ", "Process Chunk: DAFL   0  (0.00MB)\n"}));
    EXPECT_EQ(g_GameOptions.drawColour, 255u);
    ASSERT_EQ(g_Languages.languageCount, 2);
    EXPECT_STREQ(g_Languages.languages[1].texts[0], "Bonjour");
    EXPECT_EQ(g_Languages.languages[1].texts[1], nullptr);
    EXPECT_STREQ(GameData_GetFeature(0), "feat");
    EXPECT_EQ(GameData_GlobalScriptCount(), 1);
    ASSERT_EQ(GameData_TexturePageCount(), 1);
    EXPECT_EQ(GR_Texture_GetEntry(GameData_GetTextureSlot(0))->width, 16);
    EXPECT_NE(m_log.Text().find("what!!!!\n"), std::string::npos); // the -1 entry
}

TEST_F(AssembledGameTest, HeaderVersionsAndRoomOrders) {
    for (int version : {9, 10, 11, 12, 13, 17}) {
        SCOPED_TRACE(version);
        Write(".header " + std::to_string(version) + "\n.project \"v\"\n.rooms 3 1 2\n.fps 30\n.gameid 5\n");
        ASSERT_TRUE(LoadAll()) << m_log.Text();
        EXPECT_EQ(g_GameHeader.version, version);
        EXPECT_EQ(g_GameHeader.gameId, 5);
        ASSERT_EQ(g_RoomOrder.count, 3);
        EXPECT_EQ(g_RoomOrder.indices[0], 3);
        EXPECT_EQ(g_GameHeader.frameRate, version >= 14 ? 30.0 : 0.0);
        EXPECT_STREQ(GameHeader_DisplayName(), version >= 10 ? "v" : "");
        GameData_Free();
        Function_FreeAll();
    }
}

TEST_F(AssembledGameTest, CorruptionModeFailsTheLoad) {
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {".project \"t\"\n.truncate 100\n", "unexpected size"},
        {".project \"t\"\n.patch chunk.GEN8+60 0\n", "window size"},
        {".project \"t\"\n.feature \"f\"\n.patch chunk.FEAT 99\n", "FEAT chunk at"},
        {".project \"t\"\n.chunk ABCD 1\n", "unknown Chunk ABCD:"},
        {".omit GEN8\n", "no header chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Write(c.source);
        EXPECT_FALSE(LoadAll());
        EXPECT_NE((m_log.Text() + GameData_GetError()).find(c.message), std::string::npos) << m_log.Text();
        m_log.Clear();
        GameData_Free();
        Function_FreeAll();
    }
}

TEST_F(AssembledGameTest, VariableAndFunctionReferencesAreLinked) {
    Write(R"(
.project "links"
.var counter global
.code helper
    exit.i
.code init
    call.i helper 0
    popz.v
    push.i 1
    pop.v.i global.$counter$
    push.v global.$counter$
    popz.v
    exit.i
.script helper helper
.glob init
)");
    ASSERT_TRUE(LoadAll()) << m_log.Text();
    int32_t helper = -1;
    ASSERT_TRUE(Code_Function_Find("helper", &helper));
    const int32_t counter = Code_Variable_FindForLink("counter");
    int32_t length = 0;
    const uint32_t* code = GameData_GetCodeBytecode(1, &length);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(int32_t(code[1]), helper); // the call's operand
    // Both references of the variable (pop at word 5, push at word 7) carry its id in bits 0-26.
    EXPECT_EQ(int32_t(code[6] & 0x07FFFFFF), counter);
    EXPECT_EQ(int32_t(code[8] & 0x07FFFFFF), counter);
    EXPECT_EQ(code[6] & 0xF8000000u, code[8] & 0xF8000000u);
}

// The fuzz target's regression files (hostile chains among them) fail the passes with a load error
// each; under AddressSanitizer nothing is read or written outside the image.
TEST_F(AssembledGameTest, FuzzRegressionFilesFailWithALoadError) {
    const std::filesystem::path dir = FuzzRegressionFolder("gamedata");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Findings kept as assembly texts are assembled and replayed by the fuzz inputs' own test; the
        // folders hold other targets' findings.
        if (entry.path().extension() == ".qxs" || entry.is_directory()) continue;
        SCOPED_TRACE(entry.path().string());
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(qxgame::ReadFile(entry.path().string(), &image, &error)) << error;
        const bool loaded = GameData_LoadHeaderPass(image.data(), uint32_t(image.size())) &&
                            GameData_ProcessChunks(image.data(), uint32_t(image.size()));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(std::string(GameData_GetError()).rfind("Error on load\n", 0), 0u) << GameData_GetError();
        GameData_Free();
        Function_FreeAll();
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST_F(AssembledGameTest, TheDebugFileBesideTheGameIsWalked) {
    Write(".project \"d\"\n.code c\n.line 0\n    exit.i\n");
    ASSERT_TRUE(LoadAll()) << m_log.Text();
    EXPECT_NE(m_log.Text().find("Process Chunk: DBGI   "), std::string::npos) << m_log.Text();
    EXPECT_NE(GameData_GetCodeRecord(0), nullptr);
    EXPECT_EQ(GameData_GetCodeRecord(1), nullptr);
    EXPECT_EQ(GameData_GetCodeRecord(-1), nullptr);
}

} // namespace

namespace {

// A room record's name is never 0, and the room loader refuses one without: the assembler refuses a
// nameless room before it writes one, while the empty slot and a named room beside it load.
TEST_F(AssembledGameTest, ANamelessRoomIsRefusedByTheAssemblerWhileAnEmptySlotLoads) {
    const struct {
        const char* second;
        const char* error; // null: the game assembles and loads
    } cases[] = {
        {".room -\n", "line 3: a room needs a name (.roomempty makes an empty room slot)"},
        {".room - width=320 caption=c\n",
         "line 3: a room needs a name (.roomempty makes an empty room slot)"},
        {".roomempty\n", nullptr},
        {".room rm_b\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string source = std::string(".project \"r\"\n.room rm_a\n") + c.second;
        qxgame::Image image;
        std::string error;
        if (c.error != nullptr) {
            EXPECT_FALSE(qxgame::Assemble(source, &image, &error));
            EXPECT_EQ(error, c.error);
            continue;
        }
        Write(source);
        ASSERT_TRUE(LoadAll()) << m_log.Text() << GameData_GetError();
        ASSERT_EQ(Room_Count(), 2);
        EXPECT_STREQ(Room_GetName(0), "rm_a");
        EXPECT_EQ(Room_Exists(1), c.second == std::string(".room rm_b\n"));
        GameData_Free();
        Function_FreeAll();
    }
}

TEST_F(AssembledGameTest, RoomSlotsLoadAndAReloadStartsFromAnEmptyTable) {
    Write(".project \"r\"\n.rooms 0 2\n.room rm_a\n.roomempty\n.room rm_c\n");
    ASSERT_TRUE(LoadAll()) << m_log.Text();
    EXPECT_EQ(Room_Count(), 3);
    EXPECT_STREQ(Room_GetName(0), "rm_a");
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_TRUE(Room_Exists(2));
    EXPECT_STREQ(Room_GetName(2), "rm_c");
    // A relaunch frees the game; its next game has no ROOM chunk: nothing of the first table survives.
    GameData_Free();
    Function_FreeAll();
    EXPECT_EQ(Room_Count(), 0);
    Write(".project \"r\"\n");
    ASSERT_TRUE(LoadAll()) << m_log.Text();
    EXPECT_EQ(Room_Count(), 0);
    EXPECT_EQ(g_RoomOrder.count, 0);
}

} // namespace
