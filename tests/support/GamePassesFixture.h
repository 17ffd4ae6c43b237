// A fixture for tests that run the loader's two passes over a game data file: the file is copied
// into the fixture (the loaded tables point into it), both consoles are recorded, and tear-down
// frees the loaded game, the options and the builtin table, so each test starts from none.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData.h"
#include "support/RecordingConsoles.h"

class GamePassesFixture : public ::testing::Test {
protected:
    void SetUp() override { g_bInAWindow = false; }
    void TearDown() override {
        GameData_Free();
        GameOptions_Reset();
        Function_FreeAll();
        g_bInAWindow = false;
    }
    // Both passes over a copy of the file, kept alive by the fixture.
    bool Load(const std::vector<uint8_t>& file) {
        m_image = file;
        if (!GameData_LoadHeaderPass(m_image.data(), uint32_t(m_image.size()))) return false;
        return GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size()));
    }

    RecordingConsoles m_consoles;
    std::vector<uint8_t> m_image;
};
