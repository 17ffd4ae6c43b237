// A fixture that loads the launcher's own game data (compiled_game/launcher.qxs) through the loader's
// passes with the launcher's link tables installed, in a temporary game directory whose process
// extension is the recording fixture library (nothing is started). The tests' variant of the data
// also declares show_question_async in that library. Header-only: the fixture library is known only
// to test programs that depend on it (QX_EXTENSION_FIXTURE_DIR).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GC.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Runner/GameData_Link.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "compiled_game/LinkTables.h"
#include "qxgame/QxGame.h"
#include "support/CaptureStdout.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/ExtensionLibraries.h"

// The launcher data's source text, its font page named by its full path (the build assembles it in
// compiled_game/, the tests wherever they run).
inline std::string LauncherGame_Source() {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    EXPECT_NE(tests, nullptr) << "QX_TEST_SOURCE_DIR is not set";
    const std::string folder = std::string(tests != nullptr ? tests : ".") + "/../compiled_game/";
    std::ifstream in(folder + "launcher.qxs");
    EXPECT_TRUE(in.good()) << "compiled_game/launcher.qxs cannot be read";
    std::stringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    const std::string page = "file=launcher_font.png";
    const size_t at = source.find(page);
    EXPECT_NE(at, std::string::npos) << "the launcher's font page is not named";
    if (at != std::string::npos) source.replace(at, page.size(), "file=" + folder + "launcher_font.png");
    return source;
}

// The tests' variant: the recording library also declares show_question_async.
inline std::string LauncherGame_TestSource() {
    std::string source = LauncherGame_Source();
    const std::string last =
        ".extfunction FreeExecutedProcessStandardOutput 8 12 2 FreeExecutedProcessStandardOutput 2\n";
    const size_t at = source.find(last);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        source.insert(at + last.size(), ".extfunction show_question_async 9 12 2 show_question_async 1\n");
    return source;
}

class LauncherGameTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        Variable_BuiltIn_Init();
        GC_StopThread();
        CollectorGame_Shutdown();
        m_savedInit = g_GameDataCalls.initLinkTables;
        CompiledGame_InstallLinkTables();
        m_library = m_dir.Copy("xprocess_recorder", "libxprocess.so");
    }
    void TearDown() override {
        Unload();
        g_GameDataCalls.initLinkTables = m_savedInit;
        // Loading replaced the variable name map; the one made afresh by the unload stays.
        KeepNameMap();
        ErrorStateFixture::TearDown();
    }

    // Assembles and loads the source through the header pass and the chunk pass; the chunk pass's
    // result (the load error is GameData_GetError()).
    bool Load(const std::string& source) {
        std::string error;
        EXPECT_TRUE(qxgame::Assemble(source, &m_image, &error)) << error;
        CaptureStdout quiet;
        GameData_LoadLinkRecord();
        uint8_t* image = m_image.game.data();
        const uint32_t size = uint32_t(m_image.game.size());
        m_loaded = true;
        const bool loaded = GameData_LoadHeaderPass(image, size) && GameData_ProcessChunks(image, size);
        m_output = quiet.Finish();
        RecorderReset();
        return loaded;
    }
    // Loads the tests' variant and runs the game's script preparation (its global scripts).
    void LoadAndPrepare() {
        ASSERT_TRUE(Load(LauncherGame_TestSource())) << GameData_GetError();
        CaptureStdout quiet;
        EXPECT_TRUE(Script_Prepare());
        m_output += quiet.Finish();
    }
    void Unload() {
        if (!m_loaded) return;
        m_loaded = false;
        CaptureStdout quiet;
        GC_StopThread();
        CollectorGame_Shutdown();
        Script_Free();
        GameData_Free();
        GameOptions_Reset();
        Function_FreeAll();
        Code_Variable_Init(0, 0, 0);
        GameData_FreeLinkRecord();
        Code_SetCompiledFunctions(nullptr, 0);
        g_ppStackTraceHead = nullptr;
        quiet.Finish();
    }

    // The recording library's log since the last reset.
    std::string RecorderLog() const {
        auto log = ExtensionGameDir::Symbol<const char* (*)()>(m_library, "recorder_log");
        EXPECT_NE(log, nullptr);
        return log != nullptr ? log() : "";
    }
    void RecorderReset() const {
        auto reset = ExtensionGameDir::Symbol<void (*)()>(m_library, "recorder_reset");
        if (reset != nullptr) reset();
    }
    void RecorderSetFinished(double finished) const {
        auto set = ExtensionGameDir::Symbol<void (*)(double)>(m_library, "recorder_set_finished");
        ASSERT_NE(set, nullptr);
        set(finished);
    }

    // The global object as the self of a compiled call.
    static CInstance* GlobalSelf() { return reinterpret_cast<CInstance*>(g_GlobalObject); }

    ExtensionGameDir m_dir;
    std::string m_library;
    qxgame::Image m_image;
    std::string m_output;
    bool m_loaded = false;
    bool (*m_savedInit)(CompiledLinkRecord*) = nullptr;
};
