// Encoder of the runner's QOI-derived page format, for test fixtures, benchmarks and fuzz seeds.
//
// "fioq": a 12-byte header (magic, u16 width, u16 height, u32 total size) and the operation stream
// the decoder reads: index hits, one- and two-byte runs, 8-, 16- and 24-bit signed differences and
// per-channel literals, each chosen when it is the shortest that fits. "2zoq": the same image
// packed with bzip2 after a header whose size word is the unpacked size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodes width x height RGBA pixels (sides 1..65535). Empty when the sizes do not fit.
std::vector<uint8_t> Qoif_Encode(const uint8_t* rgba, int width, int height);
// The "2zoq" form of the same image; empty when the sizes do not fit or bzip2 fails.
std::vector<uint8_t> Qoif_EncodePacked(const uint8_t* rgba, int width, int height);
