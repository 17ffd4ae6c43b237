// A fixture for the sequence and curve builtins over an assembled game's data: the game is loaded
// through the loader's passes into empty sequence and curve tables, without the shared prototypes (the
// load lets go of them, so the structs get their own), and both are emptied and forgotten again after
// the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Value/JS_Object.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"

class SequenceTablesFixture : public GamePassesFixture {
protected:
    void SetUp() override {
        GamePassesFixture::SetUp();
        JS_ForgetSharedPrototypes();
        Sequence_Shutdown();
    }
    void TearDown() override {
        Sequence_Shutdown();
        GamePassesFixture::TearDown();
        JS_ForgetSharedPrototypes();
    }
    // Assembles the qxgame source and loads it (a test failure when either fails).
    void LoadAssembled(const char* source) {
        const std::string game = AssembledGameData(source);
        ASSERT_FALSE(game.empty());
        ASSERT_TRUE(Load(std::vector<uint8_t>(game.begin(), game.end()))) << GameData_GetError();
    }
};
