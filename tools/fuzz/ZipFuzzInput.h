// One input of the zip fuzz target, shared with the test that replays its seeds and kept findings:
// the bytes are opened as an archive held in a buffer (with and without the consistency check), every
// entry is read (inflated and raw, at most 4 MiB each), a small entry is added and the archive is
// closed into an output buffer, which must then open again as a consistent archive.
#pragma once

#include <cstddef>
#include <cstdint>

// What one input did.
struct ZipFuzzResult {
    bool opened = false;  // the input opened as an archive
    int64_t entries = 0;  // its entries
    bool rewritten = false; // closed into the output buffer, and that reopened with every entry
};

ZipFuzzResult ZipFuzz_OneInput(const uint8_t* data, size_t size);
