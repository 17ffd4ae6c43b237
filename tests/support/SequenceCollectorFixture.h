// A fixture for collector tests of the sequence subsystem: a loaded collector game with the collector
// on and empty sequence tables, emptied again after the test.
#pragma once

#include <gtest/gtest.h>

#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Value/GC.h"
#include "support/CollectorGame.h"

class SequenceCollectorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CollectorGame_ForgetLeftovers();
        GC_SetEnabled(true);
        CollectorGame_Load(16, false);
        Sequence_Shutdown();
    }
    void TearDown() override {
        Sequence_Shutdown();
        CollectorGame_Shutdown();
    }
};
