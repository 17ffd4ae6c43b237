// One input of the ini fuzz target, shared with the test that replays its seeds and kept findings:
// the bytes are parsed as ini text, every section and key is read back, the text is written and that
// text parsed again.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of keys the input parsed into.
size_t IniFuzz_OneInput(const uint8_t* data, size_t size);
