#include "support/AssembledGameFixture.h"

#include "Files/Code/Code_Function.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Value/JS_Object.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "qxvm/QxVm.h"
#include "support/CaptureStdout.h"
#include "support/FunctionTables.h"

namespace {

void ClearScriptsQuietly() {
    CaptureStdout quiet; // the script table reports its release
    TestFunctionTables_Clear();
    quiet.Finish();
}

} // namespace

void AssembledGameFixture::SetUp() {
    ErrorStateFixture::SetUp();
    Function_FreeAll();
    ClearScriptsQuietly();
    // An instance made outside a game caches a shared prototype that the game's load lets go.
    JS_ForgetSharedPrototypes();
    // The runner's builtin variable rows (async_load among them).
    Variable_BuiltIn_Init();
    // A game starts with no asynchronous requests: one left by an earlier test would be delivered in
    // this game with a map index that now names one of its maps.
    Async_FreeAll();
}

void AssembledGameFixture::TearDown() {
    UnloadGame();
    JS_ForgetSharedPrototypes();
    KeepNameMap();
    Function_FreeAll();
    ClearScriptsQuietly();
    ErrorStateFixture::TearDown();
}

int AssembledGameFixture::RunGame(const std::string& source, int32_t frames) {
    std::string error;
    EXPECT_TRUE(qxgame::Assemble(source, &m_image, &error)) << error;
    CaptureStdout out;
    EXPECT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error)) << error;
    qxvm::SetBetweenFrames(m_betweenFrames);
    const int status = qxvm::Run(frames);
    qxvm::SetBetweenFrames(nullptr);
    m_output = out.Finish();
    return status;
}

void AssembledGameFixture::UnloadGame() {
    CaptureStdout quiet;
    qxvm::Unload();
    quiet.Finish();
}
