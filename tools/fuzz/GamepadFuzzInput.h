// One input of the gamepad fuzz target, shared with the test that replays its kept findings. The bytes
// before the first zero byte are a mapping file: every line is parsed into the hardware list, each entry
// written back and parsed again (the text must come back the same) and every target evaluated over raw
// values. The next 12 bytes are the minimum, maximum and flat of every absolute axis of a device that
// reports every key and axis code, and the rest is that device's event stream, read in pieces that cut
// records; every raw value must stay in its range.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of mapping lines the input added.
int32_t GamepadFuzz_OneInput(const uint8_t* data, size_t size);
