// The profiler over an assembled game run by the virtual machine: a script error thrown through a
// profiled builtin and caught by the script leaves the marker stack balanced, so the next step's
// markers hang where they belong; the report names the game's code and builtins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Profiler.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/AssembledGameFixture.h"
#include "support/CaptureStdout.h"
#include "support/GameAssembly.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"

namespace profiler_game_test {

using gameasm::Call;
using gameasm::Code;
using gameasm::Discard;

int g_thrown = 0;
int g_caught = 0;

void ThrowerBuiltin(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    ++g_thrown;
    RValue_SetUndefined(&result);
    QxError("thrown on purpose");
}
void CaughtBuiltin(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    ++g_caught;
    RValue_SetUndefined(&result);
}

class ProfilerGameTest : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        Function_Add("thrower", ThrowerBuiltin, 0, false);
        Function_Add("caught", CaughtBuiltin, 1, false);
        g_thrown = g_caught = 0;
    }
    void TearDown() override {
        Profiler_Free();
        AssembledGameFixture::TearDown();
    }
};

// Under which marker each node hangs (-1 for the root).
std::vector<int32_t> Parents(const ProfilerNode* nodes, int32_t count) {
    std::vector<int32_t> parent(size_t(count), -1);
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t c = nodes[i].firstChild; c >= 0; c = nodes[c].nextSibling) parent[size_t(c)] = i;
    }
    return parent;
}

TEST_F(ProfilerGameTest, AnErrorCaughtByTheScriptLeavesTheMarkerStackBalanced) {
    const std::string step = gameasm::TryCatch("guard", Discard(Call("thrower")), "caught");
    const std::string source = Code("StepOfTheProfiledObject", step) +
                               ".object obj_profiled\n.event 3 0 StepOfTheProfiledObject\n"
                               ".room rm_profiled\n.instance 0 0 0 100001\n.rooms 0\n";
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(source, &m_image, &error)) << error;
    {
        CaptureStdout quiet;
        ASSERT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error))
            << error;
    }
    TempDir dir;
    const std::string path = dir.File("game.txt");
    Profiler_Start(path.c_str(), 0);
    Profiler_ApplyState();
    ASSERT_TRUE(g_ProfilerEnabled);
    {
        CaptureStdout quiet;
        EXPECT_EQ(qxvm::Run(3), 0);
    }
    EXPECT_EQ(g_thrown, 3);
    EXPECT_EQ(g_caught, 3);
    EXPECT_EQ(Profiler_Depth(), 0);

    // Every step's Step pass hangs off the root, never under the builtin that threw.
    int32_t count = 0;
    const ProfilerNode* nodes = Profiler_Nodes(&count);
    const std::vector<int32_t> parent = Parents(nodes, count);
    const uint32_t stepKey = Profiler_Key(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_STEP);
    const int32_t thrower = [] {
        for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
            if (std::string(g_BuiltinFunctionTable.m_entries[i].m_name) == "thrower") return i;
        return -1;
    }();
    int stepNodes = 0;
    for (int32_t i = 1; i < count; ++i) {
        if (nodes[i].key == stepKey) {
            ++stepNodes;
            EXPECT_EQ(parent[size_t(i)], 0) << "node " << i;
        }
        if (nodes[i].key == Profiler_Key(PROFILER_BUILTIN, thrower)) {
            EXPECT_EQ(nodes[i].firstChild, -1);
        }
    }
    EXPECT_EQ(stepNodes, 1);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_BUILTIN, thrower).calls, 3);

    // The report names the game's code and the builtins it called.
    Profiler_RecordFrame();
    RecordingSlot console(g_MainConsole);
    Profiler_FinishDump();
    const std::string report = ReadWholeFile(path);
    for (const char* name : {"StepOfTheProfiledObject", "thrower ", "caught ", "[HandleStep]"})
        EXPECT_NE(report.find(std::string("\n") + name), std::string::npos) << name << "\n" << report;
    EXPECT_EQ(report.find("<?>"), std::string::npos) << report;
}

} // namespace profiler_game_test
