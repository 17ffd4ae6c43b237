// A fixture for tests that assemble a small game and run it through the runner's own loading passes
// and frames (qxvm), with builtins of their own beside the runner's: each test starts with an empty
// builtin table (the load registers the runner's families after the test's own builtins), no
// scripts, the runner's builtin variable rows and no shared prototypes, and leaves them so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qxgame/QxGame.h"
#include "support/ErrorStateFixture.h"

class AssembledGameFixture : public ErrorStateFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Assembles the game (failing the test when it does not assemble or load), loads it and runs it
    // for that many frames without drawing (-1: only its preparation), calling m_betweenFrames (when
    // set) after each frame with the number of frames run; the run's status. What the load and the
    // run print is kept in m_output.
    int RunGame(const std::string& source, int32_t frames);
    // Forgets the loaded game (quietly: the script table reports its release).
    void UnloadGame();

    qxgame::Image m_image;
    std::string m_output;
    std::function<void(int32_t frame)> m_betweenFrames;
};
