// Test entry point: starts the memory manager the way the runner does before anything else runs.
#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"

int main(int argc, char** argv) {
    MemoryManager_Start();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
