// One input of the JSON fuzz target, shared with the test that replays its seeds and kept findings:
// the bytes (made zero-terminated) go through json_parse's conversion (with and without keeping
// strings), json_decode's map building and the map-from-text service; whatever they build is
// converted back to text and then released.
#pragma once

#include <cstddef>
#include <cstdint>

// True when json_parse's conversion accepts the text.
bool JsonFuzz_OneInput(const uint8_t* data, size_t size);
