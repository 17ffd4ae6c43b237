// The loader's steps on the compiled-code link record, around the chunk pass of an assembled game:
// the globals linked before the chunks, the global-variables object, the names and ids after them,
// and the collector's allocation generation throughout.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCObjectContainer.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Link.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Runner/Runner.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "qxgame/QxGame.h"
#include "support/CollectorGame.h"
#include "support/SilentConsoles.h"

namespace {

void LinkProbe(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// Two scripts (ids 100000 and 100001) and the variable chunk of a bytecode game.
const char* const kSource = R"(
.code first
    exit.i
.code second
    exit.i
.script scr_first first
.script scr_second second
)";

class GameDataLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Variable_BuiltIn_Init();
        // Earlier loads in this process leave their global object; these loads start without one.
        GC_StopThread();
        CollectorGame_Shutdown();
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(kSource, &m_image, &error)) << error;
    }
    void TearDown() override {
        GC_StopThread();
        CollectorGame_Shutdown();
        GameData_Free();
        GameOptions_Reset();
        Script_Init();
        Function_FreeAll();
        Code_Variable_Init(0, 0, 0);
    }
    // The loader's steps with the test's tables in the kept record; the result of the chunk pass.
    bool Load(int32_t ownNames, int32_t capacity) {
        GameData_LoadLinkRecord();
        CompiledLinkRecord* record = GameData_LinkRecord();
        record->ownNameCount = ownNames;
        record->nameTableCapacity = capacity;
        record->functionCount = int32_t(m_functions.size());
        record->variableLinks = m_variablePointers.data();
        record->builtinLinks = m_builtinPointers.data();
        record->functionTable = m_functions.data();
        uint8_t* image = m_image.game.data();
        const uint32_t size = uint32_t(m_image.game.size());
        if (!GameData_LoadHeaderPass(image, size)) return false;
        // Builtins of the test's own, registered after the runner's.
        Function_Add("test_link_probe_a", LinkProbe, 0, false);
        Function_Add("test_link_probe_b", LinkProbe, 0, false);
        return GameData_ProcessChunks(image, size);
    }

    qxgame::Image m_image;
    SilentConsoles m_silent;

    VariableLink m_alpha{"lk_alpha", -1}, m_beta{"lk_beta", -1}, m_instance{"lk_instance", 100004};
    VariableLink m_builtinVariable{"room_speed", -1};
    std::vector<VariableLink*> m_variablePointers{&m_alpha, &m_beta, &m_instance, &m_builtinVariable, nullptr};
    BuiltinLink m_probeA{"test_link_probe_a", 0}, m_probeB{"test_link_probe_b", 0}, m_script{"scr_second", 0};
    std::vector<BuiltinLink*> m_builtinPointers{&m_probeA, &m_probeB, &m_script, nullptr};
    CompiledFunctionId m_ids[3] = {{"scr_second", 100000}, {"builtin zero", 100001}, {"nothing", 100002}};
    std::vector<CompiledFunctionRecord> m_functions;
};

TEST_F(GameDataLinkTest, IdsLandInTheLinksAndNamesInTheTables) {
    const char* builtinZero = nullptr;
    InitMVLFunctions();
    BuiltinFunction routine = nullptr;
    int32_t argCount = 0;
    ASSERT_TRUE(Function_Get(0, &builtinZero, &routine, &argCount));
    m_functions = {{"scr_second", nullptr, &m_ids[0]},
                   {builtinZero, nullptr, &m_ids[1]},
                   {"nothing_has_this_name", nullptr, &m_ids[2]},
                   {"scr_first", nullptr, nullptr}};
    Function_FreeAll();
    ASSERT_TRUE(Load(2, 6)) << GameData_GetError();

    // The globals, linked before the chunks in link order.
    EXPECT_EQ(m_alpha.id, 100000);
    EXPECT_EQ(m_beta.id, 100001);
    ASSERT_EQ(g_LinkGlobalNames.m_count, 2);
    EXPECT_STREQ(g_LinkGlobalNames.m_items[0], "lk_alpha");
    EXPECT_STREQ(g_LinkGlobalNames.m_items[1], "lk_beta");
    EXPECT_STREQ(Code_Variable_GetName(100001), "lk_beta");
    // The compiled code's own instance variable keeps its id; its name fills both tables at its slot.
    EXPECT_EQ(m_instance.id, 100004);
    ASSERT_GE(g_VariableNames.m_count, 5);
    ASSERT_GE(g_OldVariableNames.m_count, 5);
    EXPECT_STREQ(g_VariableNames.m_items[4], "lk_instance");
    EXPECT_STREQ(g_OldVariableNames.m_items[4], "lk_instance");
    EXPECT_EQ(Code_Variable_Lookup("lk_instance"), 100004);
    EXPECT_EQ(m_builtinVariable.id, Variable_BuiltIn_Find("room_speed"));
    EXPECT_GE(m_builtinVariable.id, 0);

    // Builtins by their table index, scripts from 100000.
    EXPECT_EQ(m_probeA.index, g_BuiltinFunctionTable.m_count - 2);
    EXPECT_EQ(m_probeB.index, g_BuiltinFunctionTable.m_count - 1);
    EXPECT_EQ(m_script.index, 100001);

    // Function ids change only for a result above 0.
    EXPECT_EQ(m_ids[0].id, 100001);
    EXPECT_EQ(m_ids[1].id, 100001) << "builtin 0 leaves the preset id";
    EXPECT_EQ(m_ids[2].id, 100002) << "an unknown name leaves the preset id";
}

TEST_F(GameDataLinkTest, AFunctionLinkThatFindsNothingRefusesTheLoad) {
    // Compiled code calls a link by the id found: -1 would index no table. The first unknown name is
    // reported; the other links are still linked.
    BuiltinLink unknown{"no_such_function", 0}, later{"no_such_either", 0};
    m_builtinPointers = {&m_probeA, &unknown, &m_script, &later, nullptr};
    EXPECT_FALSE(Load(0, 0));
    EXPECT_STREQ(GameData_GetError(), "Error on load\nUnable to find function no_such_function\n");
    EXPECT_EQ(unknown.index, -1);
    EXPECT_EQ(later.index, -1);
    EXPECT_EQ(m_script.index, 100001);
    EXPECT_EQ(g_GCAllocGeneration, 0);
}

TEST_F(GameDataLinkTest, TheGlobalObjectIsMadeInGenerationFourWithItsRootContainer) {
    const struct {
        int32_t ownNames, capacity;
        uint32_t slots;
    } cases[] = {{2, 6, 6}, {2, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        ASSERT_TRUE(Load(c.ownNames, c.capacity)) << GameData_GetError();
        ASSERT_NE(g_GlobalObject, nullptr);
        EXPECT_EQ(g_GlobalScopeObject, g_GlobalObject);
        EXPECT_EQ(g_GlobalObject->m_numSlots, c.slots);
        EXPECT_EQ(g_GlobalVariableCount, c.ownNames);
        const RValue* member = g_GlobalObject->FindVariable("@@ObjectContainer@@");
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->pObj, static_cast<QxObjectBase*>(g_pGCObjectContainer));
        // Born while the chunks were read; ordinary objects are born in generation 0 again.
        EXPECT_EQ(g_GlobalObject->m_generation, 4);
        EXPECT_EQ(g_pGCObjectContainer->m_generation, 4);
        EXPECT_EQ(g_GCAllocGeneration, 0);
        EXPECT_TRUE(GC_IsThreadRunning());
        GC_StopThread();
        CollectorGame_Shutdown();
        GameData_Free();
        Function_FreeAll();
    }
}

TEST_F(GameDataLinkTest, AChunkPassThatFailsEndsInGenerationZero) {
    // A list whose count runs past its chunk fails the pass inside the walk.
    m_image.game.insert(m_image.game.end(), {'M', 'V', 'E', 'N', 8, 0, 0, 0, 1, 0, 0, 0x40, 1, 0, 0, 0});
    const uint32_t formSize = uint32_t(m_image.game.size() - 8);
    memcpy(m_image.game.data() + 4, &formSize, 4);
    EXPECT_FALSE(Load(0, 0));
    EXPECT_EQ(g_GCAllocGeneration, 0);
    ASSERT_NE(g_GlobalObject, nullptr);
    EXPECT_EQ(g_GlobalObject->m_numSlots, 0u);
}

TEST_F(GameDataLinkTest, ABytecodeGameKeepsTheVariablesOfItsVariableChunk) {
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(".var counter global\n.var speed self\n.varcounts 1 2 0\n.code init\n push.i 1\n"
                                 " pop.v.i global.$counter$\n exit.i\n",
                                 &m_image, &error))
        << error;
    GameData_LoadLinkRecord();
    GameData_LinkRecord()->variableLinks = nullptr;
    uint8_t* image = m_image.game.data();
    const uint32_t size = uint32_t(m_image.game.size());
    ASSERT_TRUE(GameData_LoadHeaderPass(image, size)) << GameData_GetError();
    const int32_t counter = Code_Variable_Lookup("counter");
    ASSERT_GE(counter, 100000);
    ASSERT_TRUE(GameData_ProcessChunks(image, size)) << GameData_GetError();
    EXPECT_EQ(Code_Variable_Lookup("counter"), counter);
    ASSERT_NE(g_GlobalObject, nullptr);
    EXPECT_EQ(g_GlobalObject->m_numSlots, 2u) << "sized by the variable chunk's counts";
    EXPECT_EQ(g_GlobalVariableCount, 1);
}

} // namespace
