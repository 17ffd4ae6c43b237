// The compiled-code link record: what a game compiled into the runner hands the loader. This build
// carries no compiled game tables yet, so the record stays empty (counts 0, no tables).
#pragma once

#include <cstdint>

struct LinkRecord {
    const uint8_t* image = nullptr; // never used by the loader
    uint32_t imageSize = 0;
    int32_t globalCount = 0;
    int32_t instanceCount = 0;
    int32_t codeCount = 0;
    void** variableLinks = nullptr; // null-terminated
    void** functionLinks = nullptr; // null-terminated
    void* codeTable = nullptr;
    void* runtimeTable = nullptr;
};

// Fills the record with the compiled game's tables.
void mvl_InitLinkTables(LinkRecord* record);
