// How the network fuzz targets cut an input into reads: each piece is led by its two-byte
// little-endian length (cut short at the end of the input); a last lone byte is a read of its own.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename Read>
void Fuzz_ForEachRead(const uint8_t* data, size_t size, Read read) {
    size_t at = 0;
    while (at < size) {
        size_t piece = 1;
        if (at + 2 <= size) {
            piece = size_t(data[at]) | (size_t(data[at + 1]) << 8);
            at += 2;
        }
        if (piece > size - at) piece = size - at;
        read(data + at, piece);
        at += piece;
    }
}
