// The launcher's link tables as the loader links them from the launcher's game data: the variable ids,
// the function links by the path each name takes, the function table's ids, and a load refused when a
// function link finds nothing.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "compiled_game/LinkTables.h"
#include "LauncherGame.h"

namespace launcher_link_test {

// Loads the launcher's data and compares the filled link tables with the runtime's own lookups of
// the same names. The tables are globals written by a load, so each test reads them only after its
// own Load has returned true, and a test that loads more than once calls Unload between rounds.
// The number ranges tell the kinds apart: below 100000 a builtin, from 100000 a launcher variable
// or function, from 500000 an extension function.
class LauncherLinkTest : public LauncherGameTest {};

TEST_F(LauncherLinkTest, TheOwnNamesGetIdsInTableOrderAndTheBuiltinNamesTheirIndices) {
    ASSERT_TRUE(Load(LauncherGame_TestSource())) << GameData_GetError();
    ASSERT_EQ(g_LauncherVars[LV_arg].id, 100000);
    for (int32_t i = 0; i < kLauncherOwnVariables; ++i) {
        EXPECT_EQ(g_LauncherVars[i].id, 100000 + i) << g_LauncherVars[i].name;
        EXPECT_STREQ(Code_Variable_GetName(100000 + i), g_LauncherVars[i].name);
    }
    // The loop would also pass with the names in another order; this fixed number, like the one
    // for LV_arg, ties the enum to its position: LV_wait is entry 30, so 100000 + 30.
    EXPECT_EQ(g_LauncherVars[LV_wait].id, 100030);
    for (int32_t i = kLauncherOwnVariables; i < LV_COUNT; ++i) {
        const int32_t index = Variable_BuiltIn_Find(g_LauncherVars[i].name);
        // Checked before the comparison so that a name the runtime doesn't know cannot pass by
        // both sides holding the same negative value.
        EXPECT_GE(index, 0) << g_LauncherVars[i].name;
        EXPECT_EQ(g_LauncherVars[i].id, index) << g_LauncherVars[i].name;
    }
}

TEST_F(LauncherLinkTest, EachFunctionLinkTakesItsPath) {
    const struct {
        const char* variant;
        bool questionDeclared;
    } variants[] = {{"tests' data", true}, {"launcher's data", false}};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.variant);
        ASSERT_TRUE(Load(v.questionDeclared ? LauncherGame_TestSource() : LauncherGame_Source()))
            << GameData_GetError();
        for (const BuiltinLink& link : g_LauncherFns) {
            SCOPED_TRACE(link.name);
            const std::string name = link.name;
            // Only show_question_async changes its path between the two rounds; the other names
            // must resolve the same way with either data.
            const bool extension = name == "linux_shell_execute" || name == "execute_shell_simple_raw" ||
                                   name.find("Process") != std::string::npos ||
                                   (name == "show_question_async" && v.questionDeclared);
            if (extension) {
                // The lower bound guards the subscript below: link 500003 reads slot 3, while a
                // smaller number would index before the table.
                ASSERT_GE(link.index, 500000);
                const CExtensionFunction* function = g_ppExtensionFunctionById[link.index - 500000];
                ASSERT_NE(function, nullptr);
                EXPECT_EQ(std::string(function->m_pName), name);
            } else {
                // A runner builtin, show_question_async included when the extension does not declare it.
                ASSERT_GE(link.index, 0);
                ASSERT_LT(link.index, 100000);
                const char* found = nullptr;
                BuiltinFunction routine = nullptr;
                int32_t argCount = 0;
                ASSERT_TRUE(Function_Get(link.index, &found, &routine, &argCount));
                EXPECT_EQ(std::string(found), name);
            }
        }
        // Ends this round's load so that the second variant is linked from its own data.
        Unload();
    }
}

TEST_F(LauncherLinkTest, FunctionsNamedByAScriptTakeItsIdAndTheOthersKeepTheirPosition) {
    ASSERT_TRUE(Load(LauncherGame_TestSource())) << GameData_GetError();
    for (int32_t i = 0; i < kLauncherFunctionCount; ++i) {
        const CompiledFunctionRecord& entry = g_LauncherFunctions[i];
        SCOPED_TRACE(entry.m_pName);
        const int32_t script = Script_FindIndex(entry.m_pName);
        ASSERT_NE(entry.m_pIdRecord, nullptr);
        // Both cases count from 100000 but by different indices: a name that is script 2 of the
        // data gets 100002 wherever it stands in the table, and a name that is no script at
        // position 40 gets 100040.
        EXPECT_EQ(entry.m_pIdRecord->id, script >= 0 ? 100000 + script : 100000 + i);
        // Every script of the data is one of the table's script functions.
        EXPECT_EQ(script >= 0, std::string(entry.m_pName).rfind("mvl_Script_", 0) == 0);
    }
}

TEST_F(LauncherLinkTest, ALibraryFunctionTheDataDoesNotDeclareRefusesTheLoad) {
    const char* const removed[] = {"ProcessExecuteAsync", "linux_shell_execute",
                                   "ExecutedProcessReadFromStandardOutput"};
    for (const char* name : removed) {
        SCOPED_TRACE(name);
        std::string source = LauncherGame_Source();
        // The space after the name keeps a longer name with the same beginning from matching.
        const size_t at = source.find(std::string(".extfunction ") + name + " ");
        ASSERT_NE(at, std::string::npos);
        // Removes the whole line with its newline. On a last line without one, npos + 1 wraps to 0
        // and the count becomes huge, which erase cuts at the end of the text.
        source.erase(at, source.find('\n', at) + 1 - at);
        EXPECT_FALSE(Load(source));
        EXPECT_EQ(std::string(GameData_GetError()),
                  std::string("Error on load\nUnable to find function ") + name + "\n");
        Unload();
    }
}

} // namespace launcher_link_test
