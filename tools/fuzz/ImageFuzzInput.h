// One input of the image decoder fuzz targets, shared with the test that replays their seeds and
// kept findings: the bytes go through the format's header reader and decoder (both forms where
// there are two), and the two must agree on the size.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ImageFuzzFormat { Png, Jpeg, Gif, Qoif, Dds, Raw };

// The format of a seed or finding folder's name ("png", "jpeg", "gif", "qoif", "dds", "raw");
// false for any other.
bool ImageFuzz_FormatByName(const char* name, ImageFuzzFormat* format);
// True when the decoder accepted the input. Aborts when the header reader and the decoder disagree.
bool ImageFuzz_OneInput(ImageFuzzFormat format, const uint8_t* data, size_t size);
