// A fixture for assembled games with sequences and curves: the loaded ones stay in their tables after
// a game (their event bindings name its scripts), so each test starts and leaves them empty.
#pragma once

#include "Files/Sequence/Sequence_Manager.h"
#include "support/AssembledGameFixture.h"

class SequenceGameFixture : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        Sequence_Shutdown();
    }
    void TearDown() override {
        AssembledGameFixture::TearDown();
        Sequence_Shutdown();
    }
};
